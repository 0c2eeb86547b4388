// The data path: station filtering, EAPOL frames queued to user space as
// frame indications, relay between stations, refused short frames.
#include <gtest/gtest.h>

#include <cstring>

#include "kns_testkit.h"

using namespace knstest;

namespace {

const Bytes kAp = mac("02:00:00:00:00:01");
const Bytes kStaA = mac("00:11:22:33:44:55");
const Bytes kStaB = mac("00:11:22:33:44:66");
const Bytes kBcast = mac("ff:ff:ff:ff:ff:ff");
constexpr uint32_t kAgentPid = 0x1234;

// The agent's 76-byte request: queue EAPOL of radio 0 to its port.
Bytes agentProtoReq() {
  Req r = setProto(uint32_t(-0), "wlan0", 0, 3, kAgentPid, 0, 0, {0x888E});
  r.body.resize(r.body.size() + 4);  // the agent's 4 bytes after the list
  Bytes m = nlmsg(r, kAgentPid);
  EXPECT_EQ(m.size(), 76u);
  return m;
}

std::string ifcLine(const std::string& text) {
  size_t p = text.find('\n');
  return p == std::string::npos ? "" : text.substr(p + 1);
}

TEST(KnsData, StationFilterOpensAndClosesTheDataPath) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  EXPECT_EQ(k.status(setIfc(0x10001, "wlan0", 0, 0, 2)), 0u);
  Bytes data = ethFrame(kAp, kStaA, 0x0800);

  k.rx(k.wlan0, data);
  EXPECT_TRUE(k.up.empty());
  EXPECT_EQ(ifcLine(k.proc("fil_ifc_in")), "           wlan0\taccept /        1\tdiscard/        1\n");

  EXPECT_EQ(k.status(setAuth(2, "wlan0", 0, 1, 0, 0, 0, kStaA)), 0u);
  k.rx(k.wlan0, data);
  ASSERT_EQ(k.up.size(), 1u);
  EXPECT_EQ(k.up[0], data);

  EXPECT_EQ(k.status(delAuth(2, "wlan0", 0, kStaA)), 0u);
  k.rx(k.wlan0, data);
  EXPECT_EQ(k.up.size(), 1u);
  // the relay hook also counted the passed frame's destination, the AP, on the default
  EXPECT_EQ(ifcLine(k.proc("fil_ifc_in")), "           wlan0\taccept /        3\tdiscard/        3\n");

  // another interface without an entry is not filtered and counts nothing
  k.rx(k.wlan1, data);
  EXPECT_EQ(k.up.size(), 2u);
}

TEST(KnsData, EapolBecomesFrameIndicationForEveryAlignment) {
  for (unsigned headroom = 100; headroom < 104; headroom++) {
    for (int byStation = 0; byStation < 2; byStation++) {
      SCOPED_TRACE("headroom " + std::to_string(headroom) + (byStation ? " station" : " protocol"));
      Kernel k;
      ASSERT_EQ(k.load(), 0);
      k.send(setIfc(0x10001, "wlan0", 0, 0, 2));
      if (byStation) {
        ASSERT_EQ(k.status(setAuth(9, "wlan0", 0, 3, kAgentPid, 7, 0xabcdef01, kStaA)), 0u);
      } else {
        k.sendRaw(agentProtoReq());
      }
      k.sent.clear();
      Bytes eapol = ethFrame(kAp, kStaA, 0x888E, 95);
      k.rx(k.wlan0, eapol, headroom);
      EXPECT_TRUE(k.up.empty());
      ASSERT_EQ(k.sent.size(), 1u);
      const Sent& s = k.sent[0];
      const Bytes& m = s.msg;
      EXPECT_EQ(s.pid, kAgentPid);
      EXPECT_EQ(s.group, byStation ? 7u : 0u);
      size_t tlv = byStation ? 74 : 76;
      unsigned fill = headroom & 3;  // buffers start 16-byte aligned
      ASSERT_EQ(m.size(), tlv + 8 + fill + eapol.size());
      EXPECT_EQ(host32(m, 0), m.size());
      uint16_t nltype;
      std::memcpy(&nltype, &m[4], 2);
      EXPECT_EQ(nltype, 18);
      EXPECT_EQ(Bytes(m.begin() + 6, m.begin() + 12), Bytes(6, 0));  // flags, seq
      EXPECT_EQ(host32(m, 12), kAgentPid);
      EXPECT_EQ(host32(m, 16), 0u);
      EXPECT_EQ(get16(m, 20), 0x1310);
      EXPECT_EQ(get16(m, 22), 4);
      // filter TLV: the request that would create the filter
      EXPECT_EQ(get16(m, 24), byStation ? 0x1308 : 0x1304);
      EXPECT_EQ(get16(m, 26), byStation ? 50 : 52);
      EXPECT_EQ(get32(m, 28), byStation ? 0xabcdef01u : 0u);  // transId = usrData
      Bytes name(m.begin() + 32, m.begin() + 48);
      EXPECT_EQ(name, Bytes({'w', 'l', 'a', 'n', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
      EXPECT_EQ(get32(m, 48), 0u);
      EXPECT_EQ(get32(m, 52), 3u);
      EXPECT_EQ(get32(m, 56), kAgentPid);
      EXPECT_EQ(get32(m, 60), byStation ? 7u : 0u);
      EXPECT_EQ(get32(m, 64), byStation ? 0xabcdef01u : 0u);
      if (byStation) {
        EXPECT_EQ(Bytes(m.begin() + 68, m.begin() + 74), kStaA);
      } else {
        EXPECT_EQ(get32(m, 68), 0x888Eu);
        EXPECT_EQ(get32(m, 72), 0u);
      }
      // frame TLV
      EXPECT_EQ(get16(m, tlv), 0x1310);
      EXPECT_EQ(get16(m, tlv + 2), 8);
      EXPECT_EQ(get16(m, tlv + 4), eapol.size());
      EXPECT_EQ(get16(m, tlv + 6), 8 + fill);
      EXPECT_EQ(Bytes(m.begin() + tlv + 8, m.begin() + tlv + 8 + fill), Bytes(fill, 0));
      EXPECT_EQ(Bytes(m.begin() + tlv + 8 + fill, m.end()), eapol);
      // counted in the protocol stage only
      std::string filt = k.proc(byStation ? "fil_auth_in" : "fil_proto_in");
      EXPECT_NE(filt.find("        1\n"), std::string::npos) << filt;
    }
  }
}

TEST(KnsData, EapolPassesWhileOtherTrafficIsHeldBack) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  ASSERT_EQ(k.status(port8021x(1, "wlan0", kAgentPid, 0, 0)), 0u);
  k.sent.clear();
  k.rx(k.wlan0, ethFrame(kAp, kStaA, 0x0800));
  k.rx(k.wlan0, ethFrame(kAp, kStaA, 0x888E));
  EXPECT_TRUE(k.up.empty());
  ASSERT_EQ(k.sent.size(), 1u);
  EXPECT_EQ(ifcLine(k.proc("fil_ifc_in")), "           wlan0\taccept /        1\tdiscard/        1\n");
  EXPECT_EQ(ifcLine(ifcLine(k.proc("fil_proto_in"))),
            "\t    888e\tqueue        1234        0        0        1\n");
}

// Sends that fail (nobody holds the agent's port) cost the module nothing:
// the answer and the queued frame are the channel's either way, and the
// next frame is queued as before.
TEST(KnsData, FailedSendsLeaveNothingBehind) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  k.sendError = -ECONNREFUSED;
  EXPECT_EQ(k.status(port8021x(1, "wlan0", kAgentPid, 0, 0)), 0u);
  k.sent.clear();
  k.rx(k.wlan0, ethFrame(kAp, kStaA, 0x888E));
  EXPECT_EQ(k.sent.size(), 1u);
  k.sendError = 0;
  k.rx(k.wlan0, ethFrame(kAp, kStaA, 0x888E));
  EXPECT_EQ(k.sent.size(), 2u);
  EXPECT_TRUE(k.up.empty());
}

TEST(KnsData, ProtocolStageDecidesAlone) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  k.send(setIfc(1, "wlan0", 0, 2, 1));  // protocols discarded by default, stations accepted
  k.send(setProto(1, "wlan0", 0, 1, 0, 0, 0, {0x0806}));
  k.rx(k.wlan0, ethFrame(kAp, kStaA, 0x0800));
  k.rx(k.wlan0, ethFrame(kAp, kStaA, 0x0806));
  ASSERT_EQ(k.up.size(), 1u);
  EXPECT_EQ(get16(k.up[0], 12), 0x0806);
  // the passed frame counts twice on the station default: sender inbound, AP as relay destination
  EXPECT_EQ(ifcLine(k.proc("fil_ifc_in")), "           wlan0\tdiscard/        1\taccept /        2\n");

  // a VLAN-tagged IPv4 frame is judged as IPv4
  k.send(setIfc(1, "wlan0", 0, 1, 1));
  k.send(setProto(1, "wlan0", 0, 2, 0, 0, 0, {0x0800}));
  Bytes tagged = ethFrame(kAp, kStaA, 0x8100, 0);
  put16(tagged, 5);
  put16(tagged, 0x0800);
  tagged.resize(60, 0x45);
  k.rx(k.wlan0, tagged);
  EXPECT_EQ(k.up.size(), 1u);
  // a station filter with policy 0 follows the station default
  k.send(setIfc(1, "wlan0", 0, 1, 2));
  k.send(setAuth(1, "wlan0", 0, 0, 0, 0, 0, kStaA));
  k.rx(k.wlan0, ethFrame(kAp, kStaA, 0x0806));
  EXPECT_EQ(k.up.size(), 1u);
}

TEST(KnsData, OutboundFiltersOnDestination) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  k.send(setIfc(1, "wlan0", 1, 0, 2));
  k.send(setAuth(1, "wlan0", 1, 1, 0, 0, 0, kStaB));
  k.tx(k.wlan0, ethFrame(kStaA, kAp, 0x0800));
  k.tx(k.wlan0, ethFrame(kStaB, kAp, 0x0800));
  ASSERT_EQ(k.wire.size(), 1u);
  EXPECT_EQ(Bytes(k.wire[0].second.begin(), k.wire[0].second.begin() + 6), kStaB);
}

// Frames too short for their header, or without room for an indication,
// are dropped and counted; nothing is read or written outside them.
TEST(KnsData, ShortFramesAndMissingHeadroomAreDropped) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  k.send(setIfc(1, "wlan0", 0, 0, 1));
  k.send(setProto(1, "wlan0", 0, 3, kAgentPid, 0, 0, {0x888E}));
  kns_fil_drops = {};
  k.sent.clear();
  struct {
    Bytes frame;
    unsigned headroom;
  } cases[] = {
      {Bytes(kAp.begin(), kAp.end()), 128},                              // 6 bytes
      {Bytes(13, 0x42), 128},                                            // one short of a header
      {[] { Bytes f = ethFrame(kAp, kStaA, 0x8100, 2); return f; }(), 128},  // tag cut short
      {[] { Bytes f = ethFrame(kAp, kStaA, 0x0040, 3); f[14] = 0xaa; f[15] = 0xaa; f[16] = 3; return f; }(), 128},
  };
  for (auto& c : cases) k.rx(k.wlan0, c.frame, c.headroom);
  EXPECT_TRUE(k.up.empty());
  EXPECT_EQ(kns_fil_drops.short_frames, 4u);
  // 83: fill 3, needs 87
  for (unsigned headroom : {0u, 20u, 83u}) k.rx(k.wlan0, ethFrame(kAp, kStaA, 0x888E), headroom);
  EXPECT_EQ(kns_fil_drops.no_headroom, 3u);
  EXPECT_TRUE(k.sent.empty());
}

namespace {
int freeFrame(sk_buff* skb) {
  kfree_skb(skb);
  return 0;
}
int countLines(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}
}  // namespace

// Every frame a hook drops unread is counted, and a level-3 line names the
// interface, the reason and the count so far, at most ten lines at once and
// then one each 5 s; the /proc texts stay as they are.
TEST(KnsData, HookDropsAreLoggedAtARateLimit) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  k.send(setIfc(1, "wlan0", 0, 0, 1));
  k.send(setProto(1, "wlan0", 0, 3, kAgentPid, 0, 0, {0x888E}));
  const std::string ifcText = k.proc("fil_ifc_in");
  kern_jiffies_advance(60 * HZ);  // a full bucket
  kns_fil_drops = {};
  kern_log_clear();
  k.sent.clear();
  k.rx(k.wlan0, Bytes(13, 0x42));
  k.rx(k.wlan0, ethFrame(kAp, kStaA, 0x888E), 0);
  // a clone of a frame a bridge also floods elsewhere: not rewritten
  Bytes f = ethFrame(kAp, kStaA, 0x888E);
  sk_buff* skb = kern_rx_skb(k.wlan0, f.data(), unsigned(f.size()), 128);
  sk_buff* other = skb_clone(skb, GFP_ATOMIC);
  NF_HOOK(KNS_PF, 0, skb, k.wlan0, nullptr, freeFrame);
  EXPECT_EQ(Bytes(other->mac.raw, other->tail), f);
  kfree_skb(other);
  std::string log = kern_log_text();
  EXPECT_NE(log.find("<3>kns: wlan0: frame dropped: short frame (1 so far)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("<3>kns: wlan0: frame dropped: no headroom (1 so far)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("<3>kns: wlan0: frame dropped: shared buffer (1 so far)\n"), std::string::npos) << log;
  EXPECT_EQ(kns_fil_drops.shared, 1u);
  EXPECT_TRUE(k.sent.empty());
  // a burst: counted whole, logged ten times in all
  for (int i = 0; i < 20; i++) k.rx(k.wlan0, Bytes(13, 0x42));
  EXPECT_EQ(kns_fil_drops.short_frames, 21u);
  log = kern_log_text();
  EXPECT_EQ(countLines(log, "frame dropped"), 10) << log;
  kern_jiffies_advance(5 * HZ);
  k.rx(k.wlan0, Bytes(13, 0x42));
  log = kern_log_text();
  EXPECT_NE(log.find("<3>kns: wlan0: frame dropped: short frame (22 so far)\n"), std::string::npos) << log;
  EXPECT_EQ(k.proc("fil_ifc_in"), ifcText);
}

TEST(KnsData, UnicastBetweenStationsIsRelayed) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  k.send(setIfc(1, "wlan0", 0, 0, 2));
  k.send(setAuth(1, "wlan0", 0, 1, 0, 0, 0, kStaA));
  k.send(setAuth(1, "wlan0", 0, 1, 0, 0, 0, kStaB));
  Bytes f = ethFrame(kStaB, kStaA, 0x0800);
  k.rx(k.wlan0, f);
  EXPECT_TRUE(k.up.empty());
  EXPECT_TRUE(k.wire.empty());
  EXPECT_EQ(wtx_get_stats(tx_dev)->rx_packets, 1u);
  kern_do_softirq();
  ASSERT_EQ(k.wire.size(), 1u);
  EXPECT_EQ(k.wire[0].first, "wlan0");
  EXPECT_EQ(k.wire[0].second, f);
  EXPECT_EQ(wtx_get_stats(tx_dev)->tx_packets, 1u);
  // counted on the sender's filter by the inbound hook and on the receiver's by the relay
  std::string auth = k.proc("fil_auth_in");
  EXPECT_NE(auth.find("001122334455\taccept          0        0        0        1\n"), std::string::npos) << auth;
  EXPECT_NE(auth.find("001122334466\taccept          0        0        0        1\n"), std::string::npos) << auth;

  // to an address without a filter: up the stack, not relayed
  k.send(setIfc(1, "wlan0", 0, 0, 1));
  k.rx(k.wlan0, ethFrame(mac("00:99:99:99:99:99"), kStaA, 0x0800));
  kern_do_softirq();
  EXPECT_EQ(k.up.size(), 1u);
  EXPECT_EQ(k.wire.size(), 1u);
  // to a station whose filter discards: up, not relayed
  k.send(setAuth(1, "wlan0", 0, 2, 0, 0, 0, kStaB));
  k.rx(k.wlan0, f);
  kern_do_softirq();
  EXPECT_EQ(k.up.size(), 2u);
  EXPECT_EQ(k.wire.size(), 1u);
}

TEST(KnsData, GroupFrameCopyIsPrivate) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  Bytes f = ethFrame(kBcast, kStaA, 0x0800);
  // keep the original frame, as the stack above would
  sk_buff* skb = kern_rx_skb(k.wlan0, f.data(), unsigned(f.size()), 64);
  ASSERT_EQ(kns_fil_redistribute(2, &skb, k.wlan0, nullptr, nullptr), unsigned(NF_ACCEPT));
  ASSERT_EQ(tx_dev->qdisc->q.qlen, 1u);
  // the wireless module rewrites the relayed copy's header for the air
  sk_buff* copy = tx_dev->qdisc->q.next;
  ASSERT_NE(kns_encp_8023out(copy), nullptr);
  EXPECT_EQ(Bytes(skb->mac.raw, skb->tail), f);
  kern_do_softirq();
  ASSERT_EQ(k.wire.size(), 1u);
  EXPECT_EQ(k.wire[0].second.size(), f.size() + 8);
  kfree_skb(skb);

  // a frame that the driver marked in its control block is not copied
  skb = kern_rx_skb(k.wlan0, f.data(), unsigned(f.size()), 64);
  skb->cb[3] = 1;
  kns_fil_redistribute(2, &skb, k.wlan0, nullptr, nullptr);
  EXPECT_EQ(tx_dev->qdisc->q.qlen, 0u);
  EXPECT_EQ(Bytes(skb->cb, skb->cb + 32), Bytes(32, 0));
  kfree_skb(skb);
}

TEST(KnsData, NoRedistKeepsFiltering) {
  Kernel k;
  ASSERT_EQ(k.load(1), 0);
  struct kern_census c;
  kern_census(&c);
  EXPECT_EQ(c.hooks - k.base.hooks, 2);
  EXPECT_NE(dev_get_by_name("kns_redist"), nullptr);
  dev_put(tx_dev);
  k.send(setIfc(1, "wlan0", 0, 0, 2));
  k.send(setAuth(1, "wlan0", 0, 1, 0, 0, 0, kStaA));
  k.send(setAuth(1, "wlan0", 0, 1, 0, 0, 0, kStaB));
  k.rx(k.wlan0, ethFrame(kStaB, kStaA, 0x0800));
  k.rx(k.wlan0, ethFrame(kAp, mac("00:00:00:00:00:09"), 0x0800));
  kern_do_softirq();
  EXPECT_EQ(k.up.size(), 1u);
  EXPECT_TRUE(k.wire.empty());
}

// Frames waiting on the relay queue hold their own device; neither closing
// the relay device nor unregistering the interface waits for them.
TEST(KnsData, QueuedRelayFramesDoNotPinDevices) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  k.send(setIfc(1, "wlan1", 0, 0, 1));
  k.send(setAuth(1, "wlan1", 0, 1, 0, 0, 0, kStaB));
  for (int i = 0; i < 5; i++) k.rx(k.wlan1, ethFrame(kStaB, kStaA, 0x0800));
  k.rx(k.wlan1, ethFrame(kBcast, kStaA, 0x0800));
  EXPECT_EQ(tx_dev->qdisc->q.qlen, 6u);
  EXPECT_EQ(kern_host_dev_del(k.wlan1), 0);
  k.wlan1 = kern_host_dev_add("wlan1", nullptr, nullptr);
  struct kern_census c;
  kern_census(&c);
  EXPECT_EQ(c.faults, k.base.faults) << kern_fault_text();
  EXPECT_EQ(c.dev_refs, k.base.dev_refs);
  // and with frames still queued at unload
  k.send(setIfc(1, "wlan0", 0, 0, 1));
  k.send(setAuth(1, "wlan0", 0, 1, 0, 0, 0, kStaB));
  for (int i = 0; i < 3; i++) k.rx(k.wlan0, ethFrame(kStaB, kStaA, 0x0800));
  EXPECT_EQ(tx_dev->qdisc->q.qlen, 3u);
  k.unload();
}

// A virtual AP interface hands its frames to the radio underneath by
// re-targeting them; the relay's hold on the interface it took must still
// be released on that interface, once.
net_device* gRadio;
int vapXmit(sk_buff* skb, net_device*) {
  skb->dev = gRadio;
  return dev_queue_xmit(skb);
}

TEST(KnsData, RelayedFrameReleasesItsOwnDeviceWhenRetargeted) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  gRadio = k.eth0;
  net_device* vap = alloc_etherdev(0);
  ASSERT_NE(vap, nullptr);
  std::strcpy(vap->name, "vap0");
  vap->tx_queue_len = 0;
  vap->hard_start_xmit = vapXmit;
  rtnl_lock();
  ASSERT_EQ(register_netdevice(vap), 0);
  ASSERT_EQ(dev_open(vap), 0);
  rtnl_unlock();
  k.send(setIfc(1, "vap0", 0, 0, 2));
  k.send(setAuth(1, "vap0", 0, 1, 0, 0, 0, kStaA));
  k.send(setAuth(1, "vap0", 0, 1, 0, 0, 0, kStaB));
  k.rx(vap, ethFrame(kStaB, kStaA, 0x0800));
  kern_do_softirq();
  ASSERT_EQ(k.wire.size(), 1u);
  EXPECT_EQ(k.wire[0].first, "eth0");
  struct kern_census c;
  kern_census(&c);
  EXPECT_EQ(c.faults, k.base.faults) << kern_fault_text();
  EXPECT_EQ(c.dev_refs, k.base.dev_refs);
  EXPECT_EQ(atomic_read(&vap->refcnt), 0);
  rtnl_lock();
  unregister_netdevice(vap);
  rtnl_unlock();
  kfree(vap);
}

TEST(KnsData, RelayDeviceRefusesWhenDown) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  rtnl_lock();
  dev_close(tx_dev);
  rtnl_unlock();
  Bytes f = ethFrame(kStaB, kStaA, 0x0800);
  sk_buff* skb = kern_rx_skb(k.wlan0, f.data(), unsigned(f.size()), 64);
  EXPECT_EQ(wtx_rx(tx_dev, skb), -1);
  rtnl_lock();
  dev_open(tx_dev);
  rtnl_unlock();
}

}  // namespace

// A frame sent on the relay device itself would leave on the relay device
// again and again: it is dropped as a 2.4 kernel drops a dead loop.
TEST(KnsData, FrameSentOnTheRelayDeviceItselfIsDropped) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  kern_log_clear();
  Bytes f = ethFrame(kStaB, kStaA, 0x0800);
  sk_buff* skb = alloc_skb(unsigned(f.size() + 32), GFP_ATOMIC);
  skb_reserve(skb, 32);
  std::memcpy(skb_put(skb, unsigned(f.size())), f.data(), f.size());
  skb->dev = tx_dev;
  dev_queue_xmit(skb);
  kern_do_softirq();
  EXPECT_NE(std::string(kern_log_text()).find("Dead loop on netdevice kns_redist, fix it urgently!\n"),
            std::string::npos)
      << kern_log_text();
  EXPECT_EQ(wtx_get_stats(tx_dev)->tx_packets, 1u);
  EXPECT_TRUE(k.wire.empty());
  // the relay still works afterwards
  k.send(setIfc(1, "wlan0", 0, 0, 2));
  k.send(setAuth(1, "wlan0", 0, 1, 0, 0, 0, kStaA));
  k.send(setAuth(1, "wlan0", 0, 1, 0, 0, 0, kStaB));
  k.rx(k.wlan0, f);
  kern_do_softirq();
  EXPECT_EQ(k.wire.size(), 1u);
}
