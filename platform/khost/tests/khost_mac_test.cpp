// The driver and MAC simulator as the radio manager meets it: a scripted
// radio manager (this test) registers, is told of the radio and "eth0",
// enables the radio with its configuration download, sets the
// configuration, measures, starts the BSS, installs keys, confirms
// associations of the host's stations, disassociates them and takes the
// radio down again.  The bytes are written and read here at the offsets of
// the message layouts, independently of the simulator's own codecs.
#include <cstdio>
#include <fstream>

#include "khost_fixture.h"
#include "sta_model.h"

namespace {

using Bytes = std::vector<uint8_t>;
using hvxpeer::get16;
using hvxpeer::get32;
using hvxpeer::put16;
using hvxpeer::put32;

const Bytes kBssid = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
const char* kStaA = "02:00:00:00:02:01";
const char* kStaB = "02:00:00:00:02:02";
const Bytes kStaAMac = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};
const Bytes kStaBMac = {0x02, 0x00, 0x00, 0x00, 0x02, 0x02};

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes slice(const Bytes& b, size_t off, size_t n) {
  if (off + n > b.size()) return {};
  return Bytes(b.begin() + long(off), b.begin() + long(off + n));
}
void append(Bytes& b, const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }

// A key block of the agent: length, cipher, one key.
Bytes keyBlock(uint32_t cipher, bool pairwise, const Bytes& key) {
  Bytes b;
  put32(b, cipher);
  b.push_back(1);
  b.push_back(pairwise ? 0 : 1);  // key id
  b.push_back(pairwise ? 1 : 0);
  put32(b, 2);
  b.resize(b.size() + 8, 0);
  b.push_back(1);
  put16(b, uint16_t(key.size()));
  append(b, key);
  Bytes out;
  put16(out, uint16_t(b.size()));
  append(out, b);
  return out;
}

// The namespace's real wlan0 (a veth end) lends khost its address and index.
class MacSimTest : public KhostTest {
 protected:
  std::vector<std::string> interfaces() override { return {"wlan0"}; }

  void SetUp() override {
    system("ip link del wlan0 2>/dev/null");
    ASSERT_EQ(system("ip link add wlan0 address 02:00:00:00:01:00 type veth peer name wlan0p"), 0);
    KhostTest::SetUp();
  }

  // A message to the simulator on channel 17 or 19, for radio 0.
  void toSim(uint16_t family, uint16_t type, const Bytes& body) { send(nl(family, type, body, 0)); }

  struct Msg {
    uint16_t family = 0, type = 0;
    uint32_t devIndex = 0;
    Bytes body;
  };
  // The next message; type 0 when none comes within the wait.
  Msg next(int waitMs = 5000) {
    pollfd p{fd, POLLIN, 0};
    Msg m;
    if (poll(&p, 1, waitMs) != 1) return m;
    Bytes b(65536);
    ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    if (n < 24) return m;
    b.resize(size_t(n));
    uint32_t len;
    std::memcpy(&len, &b[0], 4);
    EXPECT_EQ(len, b.size());
    std::memcpy(&m.family, &b[4], 2);
    std::memcpy(&m.devIndex, &b[16], 4);
    m.type = get16(b, 20);
    EXPECT_EQ(size_t(get16(b, 22)), b.size() - 20) << "msgLen counts the message header and body";
    m.body.assign(b.begin() + 24, b.end());
    return m;
  }
  Msg expect(uint16_t family, uint16_t type) {
    Msg m = next();
    EXPECT_EQ(m.family, family);
    EXPECT_EQ(m.type, type) << std::hex << "got 0x" << m.type << " wanted 0x" << type;
    return m;
  }
  bool quiet() { return next(200).type == 0; }

  void registerBoth() {
    for (uint32_t channel : {17u, 19u}) {
      Bytes body(8);
      std::memcpy(&body[0], &channel, 4);
      std::memcpy(&body[4], &myPid, 4);
      send(nl(17, 0x0001, body, 1));
      Msg r = expect(17, 0x0002);
      ASSERT_EQ(r.body.size(), 4u);
      uint32_t got;
      std::memcpy(&got, r.body.data(), 4);
      EXPECT_EQ(got, channel);
    }
  }

  std::string field(const std::string& show, const std::string& key) {
    size_t p = show.compare(0, key.size() + 1, key + " ") == 0 ? 0 : show.find("\n" + key + " ");
    if (p == std::string::npos) return "<none>";
    if (p) p++;
    size_t e = show.find('\n', p);
    return show.substr(p + key.size() + 1, e - p - key.size() - 1);
  }

  // Enable with an image; the download and the enable answers in order.
  void enable(const Bytes& image) {
    Bytes radio;
    put16(radio, 0);
    toSim(17, 0x0901, radio);
    expect(19, 0x1101);
    toSim(19, 0x1180, image);
    Msg cnf = expect(19, 0x1102);
    EXPECT_EQ(cnf.body, (Bytes{0, 0, 0, 1}));
    Msg rsp = expect(17, 0x0902);
    EXPECT_EQ(rsp.body, (Bytes{0, 0, 0, 0, 0, 0}));
  }

  Bytes startBss(uint8_t channel, uint32_t secPos, const std::string& ssid, const Bytes& ie) {
    Bytes b;
    put32(b, 1);  // bssType
    b.push_back(uint8_t(ssid.size()));
    append(b, bytesOf(ssid));
    b.push_back(channel);
    put32(b, secPos);
    b.push_back(0);
    b.push_back(20);  // cell size maximum power
    put16(b, 0);
    put16(b, uint16_t(ie.size()));
    append(b, ie);
    put32(b, 2);  // dot11Mode
    b.push_back(4);
    append(b, Bytes{0x82, 0x84, 0x8b, 0x96});
    b.push_back(1);
    b.push_back(uint8_t(ssid.size()));
    append(b, bytesOf(ssid));
    return b;
  }

  Bytes assocCnf(const Bytes& mac, uint32_t status, uint16_t aid) {
    Bytes b = mac;
    put32(b, status);
    put16(b, aid);
    b.resize(b.size() + 7, 0);
    return b;
  }

  Bytes setContext(const Bytes& mac, uint16_t aid, const Bytes& block) {
    Bytes b = mac;
    put16(b, aid);
    append(b, block);
    return b;
  }
};

// The whole road of one radio and two stations.
TEST_F(MacSimTest, RadioAndStationsRoad) {
  ASSERT_EQ(ctlCmd("drv set country DE"), "");
  ASSERT_EQ(ctlCmd("drv set channels 1:20,6:18,11:20,36:17"), "");
  ASSERT_EQ(ctlCmd("drv set chains 3 2"), "");
  registerBoth();

  // The radio: device 0, the real wlan0's index and address.
  Msg d = expect(17, 0x0900);
  ASSERT_EQ(d.body.size(), 55u + 2 * 4);
  EXPECT_EQ(get32(d.body, 0), 1u);
  EXPECT_EQ(get16(d.body, 4), 0u);
  std::ifstream idx("/sys/class/net/wlan0/ifindex");
  unsigned ifindex = 0;
  idx >> ifindex;
  EXPECT_EQ(get16(d.body, 6), ifindex);
  EXPECT_EQ(slice(d.body, 8, 16), (Bytes{'w', 'l', 'a', 'n', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(get32(d.body, 24), 1u);
  EXPECT_EQ(slice(d.body, 28, 6), kBssid);
  EXPECT_EQ(slice(d.body, 35, 3), bytesOf("DE "));
  EXPECT_EQ(get32(d.body, 38), 0u);
  EXPECT_EQ(d.body[50], 3);  // transmit chains
  EXPECT_EQ(d.body[51], 2);
  EXPECT_EQ(d.body[54], 4);  // channels
  EXPECT_EQ(slice(d.body, 55, 8), (Bytes{1, 20, 6, 18, 11, 20, 36, 17}));
  // The Ethernet device: its common part only.
  Msg e = expect(17, 0x0900);
  ASSERT_EQ(e.body.size(), 34u);
  EXPECT_NE(get32(e.body, 0), 1u);
  EXPECT_EQ(slice(e.body, 8, 5), (Bytes{'e', 't', 'h', '0', 0}));
  EXPECT_EQ(get32(e.body, 24), 1u);

  Bytes image = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x02};
  enable(image);
  std::string show = ctlCmd("radio show");
  EXPECT_EQ(field(show, "enabled"), "1");
  EXPECT_EQ(field(show, "image"), "deadbeef000102");

  // Configuration set: three items, padded.
  Bytes items;
  put32(items, 0);
  put32(items, 6);
  append(items, kBssid);
  put16(items, 0);
  put32(items, 23);
  put32(items, 4);
  put32(items, 2346);
  put32(items, 110);
  put32(items, 3);
  append(items, bytesOf("DE "));
  items.push_back(0);
  toSim(19, 0x1182, items);
  EXPECT_EQ(expect(19, 0x1104).body, (Bytes{0, 0, 0, 1}));
  show = ctlCmd("radio show");
  EXPECT_EQ(field(show, "cfg_items"), "3");
  EXPECT_NE(show.find("cfg 0 020000000100\ncfg 23 0000092a\ncfg 110 444520\n"), std::string::npos) << show;

  // Measurement of 1, 6 and 11: an answer, then the report the test set.
  ASSERT_EQ(ctlCmd("meas period 2000"), "");
  ASSERT_EQ(ctlCmd("meas load 5 30"), "");
  ASSERT_EQ(ctlCmd("meas chan 6 -60"), "");
  ASSERT_EQ(ctlCmd("meas neighbour 02:00:00:00:09:01 11 rssi=-50 snr=25 data=30 stations=4 util=20 ssid=nb"), "");
  Bytes mq;
  for (uint32_t w : {1u, 0u}) put32(mq, w);
  mq.push_back(0);
  put32(mq, 1);
  mq.push_back(50);
  for (uint32_t w : {0u, 100u, 1000u, 120u, 400u, 360u}) put32(mq, w);
  mq.push_back(3);
  append(mq, Bytes{1, 6, 11});
  toSim(19, 0x122B, mq);
  EXPECT_EQ(expect(19, 0x122C).body, (Bytes{0, 0, 0, 0}));
  Msg r = expect(19, 0x122D);
  EXPECT_EQ(get32(r.body, 0), 2000u);
  EXPECT_EQ(get16(r.body, 4), 5u);
  EXPECT_EQ(get16(r.body, 6), 30u);
  EXPECT_EQ(r.body[8], 3);
  EXPECT_EQ(slice(r.body, 9, 6), (Bytes{1, 0xa1, 6, 0xc4, 11, 0xa1}));  // -95, -60, -95
  EXPECT_EQ(get32(r.body, 15), 1u);
  Bytes nb = slice(r.body, 19, r.body.size() - 19);
  ASSERT_GE(nb.size(), 24u + 3 + 1 + 2 + 6 + 2 + 2);
  EXPECT_EQ(slice(nb, 0, 6), (Bytes{2, 0, 0, 0, 9, 1}));
  EXPECT_EQ(nb[6], 11);
  EXPECT_EQ(nb[16], 25);
  EXPECT_EQ(int8_t(nb[17]), -50);
  EXPECT_EQ(get16(nb, 18), 30u);
  EXPECT_EQ(get16(nb, 20), 4u);
  EXPECT_EQ(get16(nb, 22), 20u);
  EXPECT_EQ(slice(nb, 24, 3), (Bytes{2, 'n', 'b'}));
  // then AP name (empty), element (empty), u32, u16, two empty rate sets, numWds 0
  EXPECT_EQ(nb.size(), 27u + 1 + 2 + 4 + 2 + 1 + 1 + 2);
  EXPECT_EQ(field(ctlCmd("radio show"), "meas_channels"), "01060b");

  // Start the BSS on 6 with the secondary channel above.
  Bytes apIe = hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp);
  toSim(19, 0x1214, startBss(6, 2, "hvx-psk", apIe));
  EXPECT_EQ(expect(19, 0x1215).body, (Bytes{0, 0, 0, 0}));
  show = ctlCmd("radio show");
  EXPECT_EQ(field(show, "bss"), "up");
  EXPECT_EQ(field(show, "channel"), "6");
  EXPECT_EQ(field(show, "secondary"), "10");
  EXPECT_EQ(field(show, "ssid"), "hvx-psk");
  EXPECT_EQ(field(show, "ssid_entry"), "hvx-psk");
  EXPECT_EQ(field(show, "ie"), hvxpeer::hex(apIe));
  EXPECT_EQ(field(show, "rates"), "82848b96");

  // The group key for the broadcast address.
  Bytes gtk(16, 0x5a);
  toSim(19, 0x1206, setContext(Bytes(6, 0xff), 0, keyBlock(4, false, gtk)));
  Msg gr = expect(19, 0x1207);
  EXPECT_EQ(gr.body, (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(field(ctlCmd("radio show"), "group_key"), hvxpeer::hex(gtk));

  // A channel switch is not answered; the BSS moves.
  Bytes sw;
  sw.push_back(11);
  put32(sw, 1);
  put32(sw, 10);
  toSim(19, 0x1245, sw);
  EXPECT_TRUE(quiet());
  show = ctlCmd("radio show");
  EXPECT_EQ(field(show, "channel"), "11");
  EXPECT_EQ(field(show, "secondary"), "7");
  EXPECT_EQ(field(show, "last_switch"), "QBX_SME_SWITCH_CHANNEL_CB_REQ");

  // A modelled station associates: aid 2, its SSID and element.
  ASSERT_EQ(ctlCmd(std::string("sta model ") + kStaA + " wlan0 passphrase=correct%20horse%20battery ssid=hvx-psk"), "");
  EXPECT_EQ(ctlCmd(std::string("sta assoc ") + kStaA), "2\n");
  Msg a = expect(19, 0x1217);
  Bytes& ab = a.body;
  EXPECT_EQ(slice(ab, 0, 6), kStaAMac);
  EXPECT_EQ(get16(ab, 6), 2u);
  EXPECT_EQ(get32(ab, 14), 0u);  // not a bridge peer
  EXPECT_EQ(get32(ab, 26), 0u);  // open system
  EXPECT_EQ(get32(ab, 34), 0u);  // no BSS descriptions
  ASSERT_EQ(ab[38], 7);
  EXPECT_EQ(slice(ab, 39, 7), bytesOf("hvx-psk"));
  ASSERT_EQ(get16(ab, 46), apIe.size());
  EXPECT_EQ(slice(ab, 48, apIe.size()), apIe);
  size_t t = 48 + apIe.size();
  EXPECT_EQ(get32(ab, t + 2), 0u);  // not 802.11b only
  EXPECT_EQ(get32(ab, t + 7), 0u);  // no optional fields
  EXPECT_EQ(ab.size(), t + 11);
  EXPECT_EQ(field(ctlCmd(std::string("sta show ") + kStaA), "mac_state"), "indicated");
  toSim(19, 0x1218, assocCnf(kStaAMac, 0, 2));
  EXPECT_EQ(field(ctlCmd(std::string("sta show ") + kStaA), "mac_state"), "associated");

  // A second station gets aid 3; refused, its aid is free again.
  ASSERT_EQ(ctlCmd(std::string("sta add ") + kStaB + " wlan0"), "");
  EXPECT_EQ(ctlCmd(std::string("sta assoc ") + kStaB + " ssid=other ie="), "3\n");
  Msg b2 = expect(19, 0x1217);
  EXPECT_EQ(slice(b2.body, 38, 6), (Bytes{5, 'o', 't', 'h', 'e', 'r'}));
  EXPECT_EQ(get16(b2.body, 44), 0u);
  toSim(19, 0x1218, assocCnf(kStaBMac, 514, 3));
  std::string sb = ctlCmd(std::string("sta show ") + kStaB);
  EXPECT_EQ(field(sb, "mac_state"), "refused");
  EXPECT_EQ(field(sb, "mac_cnf"), "514");
  // It comes back from another AP: a reassociation, aid 3 again.
  EXPECT_EQ(ctlCmd(std::string("sta assoc ") + kStaB + " ssid=hvx-psk prev=02:00:00:00:07:07 b=1"), "3\n");
  Msg re = expect(19, 0x1219);
  EXPECT_EQ(slice(re.body, 0, 6), kStaBMac);
  EXPECT_EQ(slice(re.body, 6, 6), (Bytes{2, 0, 0, 0, 7, 7}));
  EXPECT_EQ(get16(re.body, 12), 3u);
  EXPECT_EQ(get32(re.body, 40), 0u);  // numBss
  size_t rt = 44 + 1 + 7 + 2;
  EXPECT_EQ(get32(re.body, rt + 2), 1u);  // 802.11b only
  toSim(19, 0x121A, assocCnf(kStaBMac, 0, 3));
  EXPECT_EQ(field(ctlCmd(std::string("sta show ") + kStaB), "mac_state"), "associated");

  // The pairwise key, shown next to the station's own; a key for a station
  // the MAC does not know is refused.
  Bytes tk(16, 0x11);
  toSim(19, 0x1206, setContext(kStaAMac, 2, keyBlock(4, true, tk)));
  Msg kr = expect(19, 0x1207);
  EXPECT_EQ(kr.body, (Bytes{2, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 2}));
  std::string sa = ctlCmd(std::string("sta show ") + kStaA);
  EXPECT_EQ(field(sa, "mac_key"), hvxpeer::hex(tk));
  EXPECT_EQ(field(sa, "mac_cipher"), "4");
  toSim(19, 0x1206, setContext(Bytes{2, 0, 0, 0, 9, 9}, 9, keyBlock(4, true, tk)));
  Msg kx = expect(19, 0x1207);
  EXPECT_EQ(get32(kx.body, 6), 1u);

  // Statistics: the cookie comes back.
  Bytes rs;
  put32(rs, 0xc0ffee);
  put32(rs, 0);
  put32(rs, 0);
  append(rs, kBssid);
  toSim(19, 0x1186, rs);
  Msg rsr = expect(19, 0x1108);
  EXPECT_EQ(rsr.body.size(), 8u + 81 * 4);
  EXPECT_EQ(get32(rsr.body, 0), 0u);
  EXPECT_EQ(get32(rsr.body, 4), 0xc0ffeeu);
  Bytes ss;
  put32(ss, 77);
  put32(ss, 0);
  put32(ss, 2);
  append(ss, kStaAMac);
  toSim(19, 0x1187, ss);
  Msg ssr = expect(19, 0x1109);
  ASSERT_EQ(ssr.body.size(), 12u + 31 * 4 + 4 + 6);
  EXPECT_EQ(get32(ssr.body, 4), 77u);
  EXPECT_EQ(slice(ssr.body, ssr.body.size() - 6, 6), kStaAMac);

  // A TKIP MIC failure report of station A.
  ASSERT_EQ(ctlCmd(std::string("sta micfail ") + kStaA), "");
  Msg mf = expect(19, 0x123B);
  ASSERT_EQ(mf.body.size(), 30u);
  EXPECT_EQ(slice(mf.body, 0, 6), kBssid);
  EXPECT_EQ(slice(mf.body, 6, 6), kStaAMac);

  // Station A is disassociated by request, B leaves by itself.
  Bytes dq = kStaAMac;
  put16(dq, 1);
  put16(dq, 2);
  put16(dq, 2);
  toSim(19, 0x120C, dq);
  Msg dr = expect(19, 0x120D);
  ASSERT_EQ(dr.body.size(), 12u + 31 * 4);
  EXPECT_EQ(slice(dr.body, 0, 6), kStaAMac);
  EXPECT_EQ(get32(dr.body, 6), 0u);
  EXPECT_EQ(get16(dr.body, 10), 2u);
  EXPECT_EQ(field(ctlCmd(std::string("sta show ") + kStaA), "mac_state"), "left");
  ASSERT_EQ(ctlCmd(std::string("sta leave ") + kStaB + " code=8"), "");
  Msg di = expect(19, 0x120E);
  ASSERT_EQ(di.body.size(), 12u + 31 * 4);
  EXPECT_EQ(get32(di.body, 0), 8u);
  EXPECT_EQ(slice(di.body, 4, 6), kStaBMac);
  EXPECT_EQ(get16(di.body, 10), 3u);

  // Down: stop the BSS, disable the radio.
  Bytes stop;
  put32(stop, 535);
  toSim(19, 0x121D, stop);
  EXPECT_EQ(expect(19, 0x121E).body, (Bytes{0, 0, 0, 0}));
  show = ctlCmd("radio show");
  EXPECT_EQ(field(show, "bss"), "down");
  EXPECT_EQ(field(show, "group_key"), "");
  EXPECT_EQ(field(show, "stop_reason"), "535");
  Bytes radio;
  put16(radio, 0);
  toSim(17, 0x0903, radio);
  EXPECT_EQ(expect(17, 0x0904).body, (Bytes{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(field(ctlCmd("radio show"), "enabled"), "0");

  // Every message, in order.
  std::string msgs = "\n" + ctlCmd("msgs");
  const char* order[] = {"rx DRV_REG_REQ", "tx DRV_REG_RSP", "rx DRV_REG_REQ", "tx DRV_REG_RSP", "tx RRM_DEVICE_IND",
                         "tx RRM_DEVICE_IND", "rx DRV_ENABLE_REQ", "tx QBX_CFG_DNLD_REQ", "rx QBX_CFG_DNLD_RSP dev=0 deadbeef000102",
                         "tx QBX_CFG_DNLD_CNF", "tx DRV_ENABLE_RSP", "rx QBX_CFG_SET_REQ", "tx QBX_CFG_SET_CNF",
                         "rx QBX_SME_MEASUREMENT_REQ", "tx QBX_SME_MEASUREMENT_RSP", "tx QBX_SME_MEASUREMENT_IND",
                         "rx QBX_SME_START_BSS_REQ", "tx QBX_SME_START_BSS_RSP", "rx QBX_SME_SET_CONTEXT_REQ",
                         "tx QBX_SME_SET_CONTEXT_RSP", "rx QBX_SME_SWITCH_CHANNEL_CB_REQ", "tx QBX_SME_ASSOC_IND",
                         "rx QBX_SME_ASSOC_CNF", "tx QBX_SME_ASSOC_IND", "rx QBX_SME_ASSOC_CNF", "tx QBX_SME_REASSOC_IND",
                         "rx QBX_SME_REASSOC_CNF", "rx QBX_SME_SET_CONTEXT_REQ", "tx QBX_SME_SET_CONTEXT_RSP",
                         "rx QBX_SME_SET_CONTEXT_REQ", "tx QBX_SME_SET_CONTEXT_RSP", "rx QBX_CFG_RAD_STATS_REQ",
                         "tx QBX_CFG_RAD_STATS_RSP", "rx QBX_CFG_STA_STATS_REQ", "tx QBX_CFG_STA_STATS_RSP",
                         "tx QBX_SME_MIC_FAILURE_IND", "rx QBX_SME_DISASSOC_REQ", "tx QBX_SME_DISASSOC_RSP",
                         "tx QBX_SME_DISASSOC_IND", "rx QBX_SME_STOP_BSS_REQ", "tx QBX_SME_STOP_BSS_RSP",
                         "rx DRV_DISABLE_REQ", "tx DRV_DISABLE_RSP"};
  size_t pos = 0;
  for (const char* o : order) {
    size_t at = msgs.find(std::string("\n") + o, pos);
    ASSERT_NE(at, std::string::npos) << o << " missing after position " << pos << " in\n" << msgs;
    pos = at + 1;
  }
}

// Each answer can be made silent, refused or malformed.
TEST_F(MacSimTest, AnswersOnDemand) {
  registerBoth();
  expect(17, 0x0900);
  expect(17, 0x0900);

  // A refused download fails the enable.
  ASSERT_EQ(ctlCmd("answer QBX_CFG_DNLD_CNF refuse"), "");
  Bytes radio;
  put16(radio, 0);
  toSim(17, 0x0901, radio);
  expect(19, 0x1101);
  toSim(19, 0x1180, Bytes{1, 2, 3});
  EXPECT_EQ(expect(19, 0x1102).body, (Bytes{0, 0, 0, 2}));
  EXPECT_EQ(get32(expect(17, 0x0902).body, 0), 1u);
  ASSERT_EQ(ctlCmd("answer QBX_CFG_DNLD_CNF normal"), "");
  // A refused enable with a chosen status.
  ASSERT_EQ(ctlCmd("answer DRV_ENABLE_RSP refuse 9"), "");
  toSim(17, 0x0901, radio);
  expect(19, 0x1101);
  toSim(19, 0x1180, Bytes{1, 2, 3});
  expect(19, 0x1102);
  EXPECT_EQ(expect(17, 0x0902).body, (Bytes{0, 0, 0, 9, 0, 0}));
  ASSERT_EQ(ctlCmd("answer 0x0902 normal"), "");
  // A silent driver: the download happens, the enable is never answered.
  ASSERT_EQ(ctlCmd("answer DRV_ENABLE_RSP silent"), "");
  toSim(17, 0x0901, radio);
  expect(19, 0x1101);
  toSim(19, 0x1180, Bytes{1, 2, 3});
  expect(19, 0x1102);
  EXPECT_TRUE(quiet());
  ASSERT_EQ(ctlCmd("answer DRV_ENABLE_RSP normal"), "");
  enable({7});

  struct Case {
    const char* answer;
    uint16_t reqFamily, req;
    Bytes body;
    uint16_t rsp;
    Bytes refused;  // the answer's body when refused
  };
  Bytes stop;
  put32(stop, 0);
  Bytes meas(4 * 2 + 1 + 4 + 1 + 4 * 6, 0);
  meas.push_back(1);
  meas.push_back(6);
  Bytes cfg;
  put32(cfg, 20);
  put32(cfg, 4);
  put32(cfg, 2347);
  const Case cases[] = {
      {"QBX_CFG_SET_CNF", 19, 0x1182, cfg, 0x1104, {0, 0, 0, 2}},
      {"QBX_SME_START_BSS_RSP", 19, 0x1214, startBss(6, 0, "x", {}), 0x1215, {0, 0, 0, 1}},
      {"QBX_SME_MEASUREMENT_RSP", 19, 0x122B, meas, 0x122C, {0, 0, 0, 1}},
      {"QBX_SME_STOP_BSS_RSP", 19, 0x121D, stop, 0x121E, {0, 0, 0, 1}},
      {"DRV_DISABLE_RSP", 17, 0x0903, radio, 0x0904, {0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_EQ(ctlCmd(std::string("answer ") + c.answer + " silent"), "");
    toSim(c.reqFamily, c.req, c.body);
    EXPECT_TRUE(quiet());
    ASSERT_EQ(ctlCmd(std::string("answer ") + c.answer + " refuse"), "");
    toSim(c.reqFamily, c.req, c.body);
    EXPECT_EQ(expect(c.reqFamily, c.rsp).body, c.refused);
    EXPECT_TRUE(quiet()) << "nothing follows a refusal";
    ASSERT_EQ(ctlCmd(std::string("answer ") + c.answer + " malformed"), "");
    toSim(c.reqFamily, c.req, c.body);
    EXPECT_EQ(expect(c.reqFamily, c.rsp).body.size(), c.refused.size() / 2);
    while (next(200).type != 0) {
    }  // a measurement report follows its (good) answer
    ASSERT_EQ(ctlCmd(std::string("answer ") + c.answer + " normal"), "");
    if (c.req == 0x0903) enable({7});
  }
  // The report after a good measurement answer can be malformed alone.
  ASSERT_EQ(ctlCmd("answer QBX_SME_MEASUREMENT_IND malformed"), "");
  toSim(19, 0x122B, meas);
  expect(19, 0x122C);
  EXPECT_EQ(expect(19, 0x122D).body.size(), (4u + 4 + 1 + 2 + 4) / 2);
  EXPECT_EQ(ctlCmd("answer show"), "QBX_SME_MEASUREMENT_IND malformed\n");

  // The kernel module's answers: refused with a status, or never given.
  Bytes ifc = hvxpeer::knsFilHead(0x10001, "wlan0", 0);
  put32(ifc, 0);
  put32(ifc, 2);
  ASSERT_EQ(ctlCmd("answer eNS_FIL_SET_IFC_SPEC_RSP refuse 7"), "");
  EXPECT_EQ(request(0x1300, ifc), 7u);
  EXPECT_EQ(ctlCmd("proc fil_ifc_in").find("wlan0"), std::string::npos) << "kns never saw the request";
  ASSERT_EQ(ctlCmd("answer eNS_FIL_SET_IFC_SPEC_RSP silent"), "");
  send(nl(18, 0x1300, ifc));
  EXPECT_TRUE(quiet());
  EXPECT_EQ(ctlCmd("answer eNS_FIL_SET_IFC_SPEC_RSP malformed"), "ERROR: ERR kns answers can be silent or refused\n");
  ASSERT_EQ(ctlCmd("answer eNS_FIL_SET_IFC_SPEC_RSP normal"), "");
  EXPECT_EQ(request(0x1300, ifc), 0u);

  // A radio reset reported by the driver.
  ASSERT_EQ(ctlCmd("drv reset"), "");
  Msg r = expect(17, 0x0900);
  EXPECT_EQ(get32(r.body, 38), 1u);
  EXPECT_EQ(ctlCmd("answer NO_SUCH_RSP silent"), "ERROR: ERR unknown message NO_SUCH_RSP\n");
  EXPECT_EQ(ctlCmd("answer DRV_ENABLE_RSP loud"), "ERROR: ERR mode is normal, silent, refuse or malformed\n");
}

// Scripted stations: the fields a test can set in the indication.
TEST_F(MacSimTest, ScriptedAssociations) {
  registerBoth();
  expect(17, 0x0900);
  expect(17, 0x0900);
  ASSERT_EQ(ctlCmd(std::string("sta add ") + kStaA + " wlan0"), "");
  struct Case {
    const char* opts;
    uint16_t aid;
    uint8_t ssidLen;
    uint32_t dot11b, auth;
    size_t size;  // of the body
  } cases[] = {
      {"ssid=abc aid=0", 0, 3, 0, 0, 38 + 4 + 2 + 11},
      {"ssid=abc aid=1 auth=1", 1, 3, 0, 1, 38 + 4 + 2 + 11},
      {"ssid=abc aid=255 b=1", 255, 3, 1, 0, 38 + 4 + 2 + 11},
      {"ssid=abc aid=256", 256, 3, 0, 0, 38 + 4 + 2 + 11},
      {"ssid=abc ssidlen=33", 2, 33, 0, 0, 38 + 4 + 2 + 11},
      {"ssid=abc cut=20", 2, 0, 0, 0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts);
    ASSERT_EQ(ctlCmd(std::string("sta assoc ") + kStaA + " " + c.opts), std::to_string(c.aid) + "\n");
    Msg m = expect(19, 0x1217);
    ASSERT_EQ(m.body.size(), c.size);
    EXPECT_EQ(get16(m.body, 6), c.aid);
    if (c.size < 40) continue;
    EXPECT_EQ(get32(m.body, 26), c.auth);
    EXPECT_EQ(m.body[38], c.ssidLen);
    EXPECT_EQ(get32(m.body, 38 + 4 + 2 + 2), c.dot11b);
  }
  EXPECT_EQ(ctlCmd(std::string("sta assoc ") + kStaA + " colour=blue"), "ERROR: ERR bad option colour=blue\n");
}

// The MAC forgets a station once it is gone, whichever way it went: it
// left, the radio manager disassociated it, its association was refused,
// the BSS stopped.  The host's station keeps the MAC's last view of it for
// "sta show" until the host lets the station go; the MAC's table, which
// its search for a free AID walks, holds only the stations still there.
TEST_F(MacSimTest, StationsThatWentAreForgotten) {
  registerBoth();
  expect(17, 0x0900);
  expect(17, 0x0900);
  ASSERT_EQ(ctlCmd(std::string("sta add ") + kStaA + " wlan0"), "");
  ASSERT_EQ(ctlCmd(std::string("sta assoc ") + kStaA), "2\n");
  expect(19, 0x1217);
  toSim(19, 0x1218, assocCnf(kStaAMac, 0, 2));

  // Stations of fresh addresses come and go beside A, each getting the aid
  // the one before freed.
  struct Way {
    const char* name;
    const char* state;  // the MAC's last view, as "sta show" gives it
  } ways[] = {{"leaves", "left"}, {"disassociated", "left"}, {"refused", "refused"}};
  for (int i = 0; i < 150; i++) {
    const Way& way = ways[i % 3];
    hvxpeer::Mac mac{0x02, 0x00, 0x00, 0x01, uint8_t(i >> 8), uint8_t(i)};
    Bytes macBytes(mac.begin(), mac.end());
    std::string sta = hvxpeer::macStr(mac);
    SCOPED_TRACE(sta + " " + way.name);
    ASSERT_EQ(ctlCmd("sta add " + sta + " wlan0"), "");
    ASSERT_EQ(ctlCmd("sta assoc " + sta), "3\n");
    expect(19, 0x1217);
    if (way.state == std::string("refused")) {
      toSim(19, 0x1218, assocCnf(macBytes, 17, 3));
    } else {
      toSim(19, 0x1218, assocCnf(macBytes, 0, 3));
      ASSERT_EQ(field(ctlCmd("sta show " + sta), "mac_state"), "associated");
      if (i % 3 == 0) {
        ASSERT_EQ(ctlCmd("sta leave " + sta), "");
        expect(19, 0x120E);
      } else {
        Bytes dq = macBytes;
        put16(dq, 1);
        put16(dq, 3);
        put16(dq, 3);
        toSim(19, 0x120C, dq);
        expect(19, 0x120D);
      }
    }
    std::string show = ctlCmd("sta show " + sta);
    ASSERT_EQ(field(show, "mac_state"), way.state);
    EXPECT_EQ(field(show, "mac_aid"), "3");
    if (i < 147) { ASSERT_EQ(ctlCmd("sta del " + sta), ""); }
  }
  std::string show = ctlCmd("radio show");
  EXPECT_EQ(show.substr(show.find("\nstation ") + 1), std::string("station ") + kStaA + " aid 2 associated key \n");

  // The last stations are still the host's: their views stay.  One let go
  // and taken up again is new to the MAC.
  EXPECT_EQ(field(ctlCmd("sta show 02:00:00:01:00:95"), "mac_state"), "refused");
  EXPECT_EQ(field(ctlCmd("sta show 02:00:00:01:00:93"), "mac_state"), "left");
  ASSERT_EQ(ctlCmd("sta del 02:00:00:01:00:93"), "");
  ASSERT_EQ(ctlCmd("sta add 02:00:00:01:00:93 wlan0"), "");
  EXPECT_EQ(field(ctlCmd("sta show 02:00:00:01:00:93"), "mac_state"), "none");
  // A station the MAC no longer holds still leaves with its last aid.
  ASSERT_EQ(ctlCmd("sta leave 02:00:00:01:00:94 code=3"), "");
  EXPECT_EQ(get16(expect(19, 0x120E).body, 10), 3u);

  // The BSS stops: A is gone too, and the table is empty.
  Bytes stop;
  put32(stop, 1);
  toSim(19, 0x121D, stop);
  expect(19, 0x121E);
  EXPECT_EQ(ctlCmd("radio show").find("\nstation "), std::string::npos);
  EXPECT_EQ(field(ctlCmd(std::string("sta show ") + kStaA), "mac_state"), "left");
  ASSERT_EQ(ctlCmd(std::string("sta assoc ") + kStaA), "2\n");
}

// Requests the simulator cannot read are refused with a trace line; the
// next good request is answered.
TEST_F(MacSimTest, ShortRequestsAreRefused) {
  registerBoth();
  expect(17, 0x0900);
  expect(17, 0x0900);
  struct Case {
    uint16_t family, type;
    Bytes body;
  } cases[] = {
      {17, 0x0901, {}},         {17, 0x0903, {0}},           {19, 0x1182, {0, 0, 0, 1, 0, 0, 0, 9, 1}},
      {19, 0x1214, {0, 0, 0, 1, 40}}, {19, 0x1206, {1, 2, 3}}, {19, 0x1218, {1, 2, 3, 4, 5, 6, 0}},
      {19, 0x120C, {1, 2, 3}},  {19, 0x1245, {6, 0}},        {19, 0x122B, {0, 0, 0, 1}},
      {19, 0x1186, {0, 0}},     {19, 0x1187, {0, 0}},        {19, 0x121D, {0}},
  };
  for (const Case& c : cases) toSim(c.family, c.type, c.body);
  for (;;) {
    Msg m = next(300);
    if (m.type == 0) break;
    // a refusal an answer can carry
    if (m.type == 0x0902 || m.type == 0x1104 || m.type == 0x1215 || m.type == 0x122C || m.type == 0x121E) {
      EXPECT_NE(get32(m.body, 0), m.type == 0x1104 ? 1u : 0u) << std::hex << m.type;
    }
  }
  Bytes m = nl(19, 0x1214, {});
  m[22] = 0x10;  // a message length beyond the bytes sent
  send(m);
  std::string trace = ctlCmd("trace");
  for (int i = 0; i < 50 && trace.find("QBX_SME_START_BSS_REQ with message length") == std::string::npos; i++) {
    usleep(20000);
    trace = ctlCmd("trace");
  }
  EXPECT_NE(trace.find("sim QBX_SME_START_BSS_REQ refused: QBX_SME_START_BSS_REQ shorter than its fields"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("sim QBX_SME_START_BSS_REQ with message length 4100 in 24 bytes, dropped"), std::string::npos);
  enable({1});
}

}  // namespace
