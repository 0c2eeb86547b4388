// Codecs of the simulated driver and MAC software's messages (mac_msgs.h).
#include "mac_msgs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace khost::mac {

namespace {

// Translates between message structures and the big-endian bodies the simulated driver and MAC
// exchange. Each parse function wraps the input in a Reader, pulls fields in wire order and,
// except for the image and the configuration list, ends in done(), which turns one failed read
// into nullopt. Each body function appends fields to a Writer and returns a copy of its buffer.
// Field order in these functions is the layout itself, so reordering two calls changes the
// message. The name table at the top serves lookups in both directions, from family and type to
// text and back.
struct Name {
  uint16_t family, type;
  const char* name;
};

constexpr Name kNames[] = {
    {17, DRV_REG_REQ, "DRV_REG_REQ"},
    {17, DRV_REG_RSP, "DRV_REG_RSP"},
    {17, DRV_EAPOL_TX_REQ, "DRV_EAPOL_TX_REQ"},
    {17, RRM_DEVICE_IND, "RRM_DEVICE_IND"},
    {17, DRV_ENABLE_REQ, "DRV_ENABLE_REQ"},
    {17, DRV_ENABLE_RSP, "DRV_ENABLE_RSP"},
    {17, DRV_DISABLE_REQ, "DRV_DISABLE_REQ"},
    {17, DRV_DISABLE_RSP, "DRV_DISABLE_RSP"},
    {18, 0x1300, "eNS_FIL_SET_IFC_SPEC_REQ"},
    {18, 0x1301, "eNS_FIL_SET_IFC_SPEC_RSP"},
    {18, 0x1302, "eNS_FIL_DEL_IFC_SPEC_REQ"},
    {18, 0x1303, "eNS_FIL_DEL_IFC_SPEC_RSP"},
    {18, 0x1304, "eNS_FIL_SET_PROTO_SPEC_REQ"},
    {18, 0x1305, "eNS_FIL_SET_PROTO_SPEC_RSP"},
    {18, 0x1306, "eNS_FIL_DEL_PROTO_SPEC_REQ"},
    {18, 0x1307, "eNS_FIL_DEL_PROTO_SPEC_RSP"},
    {18, 0x1308, "eNS_FIL_SET_AUTH_SPEC_REQ"},
    {18, 0x1309, "eNS_FIL_SET_AUTH_SPEC_RSP"},
    {18, 0x130A, "eNS_FIL_DEL_AUTH_SPEC_REQ"},
    {18, 0x130B, "eNS_FIL_DEL_AUTH_SPEC_RSP"},
    {18, 0x130C, "eNS_FIL_CLR_PROTO_STATS_REQ"},
    {18, 0x130D, "eNS_FIL_CLR_PROTO_STATS_RSP"},
    {18, 0x1310, "eNS_FIL_FRAME_IND"},
    {19, QBX_CFG_DNLD_REQ, "QBX_CFG_DNLD_REQ"},
    {19, QBX_CFG_DNLD_CNF, "QBX_CFG_DNLD_CNF"},
    {19, QBX_CFG_SET_CNF, "QBX_CFG_SET_CNF"},
    {19, QBX_CFG_RAD_STATS_RSP, "QBX_CFG_RAD_STATS_RSP"},
    {19, QBX_CFG_STA_STATS_RSP, "QBX_CFG_STA_STATS_RSP"},
    {19, QBX_CFG_DNLD_RSP, "QBX_CFG_DNLD_RSP"},
    {19, QBX_CFG_SET_REQ, "QBX_CFG_SET_REQ"},
    {19, QBX_CFG_RAD_STATS_REQ, "QBX_CFG_RAD_STATS_REQ"},
    {19, QBX_CFG_STA_STATS_REQ, "QBX_CFG_STA_STATS_REQ"},
    {19, QBX_SME_START_REQ, "QBX_SME_START_REQ"},
    {19, QBX_SME_SET_CONTEXT_REQ, "QBX_SME_SET_CONTEXT_REQ"},
    {19, QBX_SME_SET_CONTEXT_RSP, "QBX_SME_SET_CONTEXT_RSP"},
    {19, QBX_SME_DISASSOC_REQ, "QBX_SME_DISASSOC_REQ"},
    {19, QBX_SME_DISASSOC_RSP, "QBX_SME_DISASSOC_RSP"},
    {19, QBX_SME_DISASSOC_IND, "QBX_SME_DISASSOC_IND"},
    {19, QBX_SME_DISASSOC_CNF, "QBX_SME_DISASSOC_CNF"},
    {19, QBX_SME_START_BSS_REQ, "QBX_SME_START_BSS_REQ"},
    {19, QBX_SME_START_BSS_RSP, "QBX_SME_START_BSS_RSP"},
    {19, QBX_SME_ASSOC_IND, "QBX_SME_ASSOC_IND"},
    {19, QBX_SME_ASSOC_CNF, "QBX_SME_ASSOC_CNF"},
    {19, QBX_SME_REASSOC_IND, "QBX_SME_REASSOC_IND"},
    {19, QBX_SME_REASSOC_CNF, "QBX_SME_REASSOC_CNF"},
    {19, QBX_SME_SWITCH_CHANNEL_REQ, "QBX_SME_SWITCH_CHANNEL_REQ"},
    {19, QBX_SME_STOP_BSS_REQ, "QBX_SME_STOP_BSS_REQ"},
    {19, QBX_SME_STOP_BSS_RSP, "QBX_SME_STOP_BSS_RSP"},
    {19, QBX_SME_MEASUREMENT_REQ, "QBX_SME_MEASUREMENT_REQ"},
    {19, QBX_SME_MEASUREMENT_RSP, "QBX_SME_MEASUREMENT_RSP"},
    {19, QBX_SME_MEASUREMENT_IND, "QBX_SME_MEASUREMENT_IND"},
    {19, QBX_SME_MIC_FAILURE_IND, "QBX_SME_MIC_FAILURE_IND"},
    {19, QBX_SME_SWITCH_CHANNEL_CB_REQ, "QBX_SME_SWITCH_CHANNEL_CB_REQ"},
    {19, QBX_SME_SWITCH_SEC_CHANNEL_REQ, "QBX_SME_SWITCH_SEC_CHANNEL_REQ"},
};

// One check at the end is enough because a Reader failure sticks: reads after it give zeros or
// empty bytes, and the half-filled v is dropped here. Bytes left over after the last field are not
// an error. why may be null.
template <class T>
std::optional<T> done(Reader& r, T v, std::string* why, const char* what) {
  if (r.ok()) return v;
  if (why) *why = std::string(what) + " shorter than its fields";
  return std::nullopt;
}

// Writes exactly n words whatever the vector's size, so the body keeps its fixed length. With n =
// 31 and 2 counters given, 29 zeros follow; counters beyond n are dropped.
void putCounters(Writer& w, const std::vector<uint32_t>& c, size_t n) {
  for (size_t i = 0; i < n; i++) w.u32(i < c.size() ? c[i] : 0);
}

void putCounted(Writer& w, const std::string& s) {
  w.u8(uint8_t(s.size()));
  w.bytes(Bytes(s.begin(), s.end()));
}

}  // namespace

std::string msgName(uint16_t family, uint16_t type) {
  for (const Name& n : kNames)
    if (n.family == family && n.type == type) return n.name;
  // The longest text, "fam=65535 type=0xffff", is 21 characters, so it fits with its terminator.
  char t[32];
  std::snprintf(t, sizeof t, "fam=%u type=0x%04x", family, type);
  return t;
}

// Table names are tried first, then hex with a 0x prefix. 0 means no match, which is why a hex
// value of 0 is refused too. family is written only on success and may be null.
uint16_t msgTypeOf(const std::string& s, uint16_t* family) {
  for (const Name& n : kNames)
    if (s == n.name) {
      if (family) *family = n.family;
      return n.type;
    }
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str() + 2, &end, 16);
    if (*end == '\0' && v > 0 && v <= 0xffff) {
      // A bare number carries no family, so its range picks one: 0x0901 gives 17, 0x1000 to 0x10ff
      // give 0, 0x1304 gives 18, and the rest, such as 0x1215, give 19.
      if (family) *family = v < 0x1000 ? 17 : v < 0x1100 ? 0 : (v >= 0x1300 && v < 0x1400) ? 18 : 19;
      return uint16_t(v);
    }
  }
  return 0;
}

bool Reader::need(size_t k) {
  // off_ never exceeds n_, so the subtraction cannot wrap, whereas off_ + k could for a huge k.
  // ok_ is never set back to true, which makes the first failure final.
  if (!ok_ || n_ - off_ < k) ok_ = false;
  return ok_;
}
uint8_t Reader::u8() { return need(1) ? p_[off_++] : 0; }
uint16_t Reader::u16() {
  if (!need(2)) return 0;
  uint16_t v = uint16_t(p_[off_] << 8 | p_[off_ + 1]);
  off_ += 2;
  return v;
}
uint32_t Reader::u32() {
  // The high half is read in its own statement because both reads move off_, and operand order
  // within one expression is not something to rely on.
  uint32_t hi = u16();
  return hi << 16 | u16();
}
Bytes Reader::bytes(size_t n) {
  // The check comes before the copy, so an oversized length from the wire allocates nothing. An
  // empty result can mean a zero length or a failure; ok() tells them apart.
  if (!need(n)) return {};
  Bytes b(p_ + off_, p_ + off_ + n);
  off_ += n;
  return b;
}

Writer& Writer::u8(uint8_t v) {
  b_.push_back(v);
  return *this;
}
// High byte first: 0x1215 goes out as 12 15. u32 builds on this in the same way, high half first.
Writer& Writer::u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
Writer& Writer::u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
Writer& Writer::bytes(const Bytes& b) {
  b_.insert(b_.end(), b.begin(), b.end());
  return *this;
}
Writer& Writer::zeros(size_t n) {
  b_.resize(b_.size() + n, 0);
  return *this;
}

Bytes deviceIndBody(const DeviceInd& d) {
  Writer w;
  w.u32(d.deviceType).u16(d.deviceId).u16(d.ifIndex);
  Bytes name(16, 0);
  // Copying at most 15 bytes into the zeroed 16 keeps the last byte NUL even for a longer name.
  std::memcpy(name.data(), d.ifName.data(), d.ifName.size() < 15 ? d.ifName.size() : 15);
  w.bytes(name).u32(d.state);
  Bytes mac = d.mac;
  mac.resize(6);
  w.bytes(mac);
  // A body for any other device type ends here at 34 bytes. A radio adds 21 more and then two per
  // channel, so three channels make 61.
  if (d.deviceType != 1) return w.out();
  Bytes cc(d.countryCode.begin(), d.countryCode.end());
  // Forces exactly three bytes: "US" gains a blank, and a longer code is cut.
  cc.resize(3, ' ');
  w.u8(d.extAntFlag).bytes(cc).u32(d.devEvent);
  w.u16(d.productId).u16(d.boardRevId).u16(d.boardMajorRevId).u16(d.boardMinorRevId);
  w.u8(d.numTxChain).u8(d.numRxChain).u8(d.productBands).u8(d.chnBondAllowed);
  w.u8(uint8_t(d.channels.size()));
  // The signed power goes out as its two's complement byte, so -3 becomes 0xfd.
  for (auto [ch, pw] : d.channels) w.u8(ch).u8(uint8_t(pw));
  return w.out();
}

// out() refers to the temporary Writer's buffer; returning Bytes by value copies it before the
// temporary dies.
Bytes enableRspBody(uint32_t status, uint16_t radio) { return Writer().u32(status).u16(radio).out(); }

std::optional<uint16_t> parseRadioReq(const uint8_t* b, size_t n, std::string* why) {
  Reader r(b, n);
  uint16_t id = r.u16();
  return done(r, id, why, "radio request");
}

// Cannot fail, so why stays unused; the optional only matches the other parsers' shape. An empty
// body gives an empty image, not nullopt.
std::optional<Bytes> parseImage(const uint8_t* b, size_t n, std::string*) { return Bytes(b, b + n); }

// Each item is a u32 id, a u32 length, the value, then padding to a multiple of four. An empty
// body is a valid empty list. One bad item discards the whole list, including the items already
// read.
std::optional<std::vector<CfgItem>> parseCfgList(const uint8_t* b, size_t n, std::string* why) {
  std::vector<CfgItem> items;
  Reader r(b, n);
  while (r.left() > 0) {
    CfgItem it;
    it.id = r.u32();
    uint32_t len = r.u32();
    // left() is 0 after a failed read, and the length is compared before any byte is taken. The
    // number in the message counts items from 0.
    if (!r.ok() || len > r.left()) {
      if (why) *why = "item " + std::to_string(items.size()) + " runs past the list";
      return std::nullopt;
    }
    it.value = r.bytes(len);
    // Length 5 gives (4 - 1) % 4 = 3 bytes of padding; length 8 gives 4 % 4 = 0, which the outer
    // modulo is there for. The last item needs its padding as well.
    size_t pad = (4 - len % 4) % 4;
    if (pad > r.left()) {
      if (why) *why = "item " + std::to_string(items.size()) + " lacks its padding";
      return std::nullopt;
    }
    r.bytes(pad);
    items.push_back(std::move(it));
  }
  return items;
}

Bytes statusBody(uint32_t status) { return Writer().u32(status).out(); }

std::optional<StartBssReq> parseStartBssReq(const uint8_t* b, size_t n, std::string* why) {
  Reader r(b, n);
  StartBssReq q;
  q.bssType = r.u32();
  // The inner read runs first, so the length byte is consumed before the bytes it counts. The same
  // nesting reads the other counted fields in these parsers.
  Bytes s = r.bytes(r.u8());
  q.ssid.assign(s.begin(), s.end());
  q.channel = r.u8();
  q.secChanPos = r.u32();
  // This byte, and the u16 two reads below, are skipped; the reads must stay so that the following
  // fields line up.
  r.u8();
  q.cellSizeMaxPower = r.u8();
  r.u16();
  q.rsnIe = r.bytes(r.u16());
  q.dot11Mode = r.u32();
  q.rates = r.bytes(r.u8());
  uint8_t numSsid = r.u8();
  // Testing r.ok() ends the loop at the first short read; without it a truncated body could add up
  // to 255 empty names before being rejected.
  for (unsigned i = 0; i < numSsid && r.ok(); i++) {
    Bytes e = r.bytes(r.u8());
    q.ssids.emplace_back(e.begin(), e.end());
  }
  return done(r, q, why, "QBX_SME_START_BSS_REQ");
}

std::optional<SetContextReq> parseSetContextReq(const uint8_t* b, size_t n, std::string* why) {
  Reader r(b, n);
  SetContextReq q;
  q.mac = r.bytes(6);
  q.aid = r.u16();
  // The block is kept raw here; parseKeyBlock reads it separately, so a malformed key block does
  // not make this parse fail.
  q.block = r.bytes(r.u16());
  return done(r, q, why, "QBX_SME_SET_CONTEXT_REQ");
}

std::optional<KeyBlock> parseKeyBlock(const Bytes& block, std::string* why) {
  Reader r(block.data(), block.size());
  KeyBlock k;
  k.cipher = r.u32();
  k.count = r.u8();
  // With a count of 0 the block may end after five bytes and the key fields keep their zero
  // defaults. With more than one key only the first is read, and the rest is left over without an
  // error.
  if (r.ok() && k.count > 0) {
    k.keyId = r.u8();
    k.pairwise = r.u8();
    k.flags = r.u32();
    r.bytes(8);
    k.forStation = r.u8();
    k.key = r.bytes(r.u16());
  }
  return done(r, k, why, "key block");
}

std::optional<AssocCnf> parseAssocCnf(const uint8_t* b, size_t n, std::string* why) {
  Reader r(b, n);
  AssocCnf c;
  c.mac = r.bytes(6);
  c.status = r.u32();
  c.aid = r.u16();
  c.bssid = r.bytes(6);
  c.channel = r.u8();
  return done(r, c, why, "association confirm");
}

std::optional<DisassocReq> parseDisassocReq(const uint8_t* b, size_t n, std::string* why) {
  Reader r(b, n);
  DisassocReq q;
  q.mac = r.bytes(6);
  q.reason = r.u16();
  q.aid = r.u16();
  q.staIndex = r.u16();
  return done(r, q, why, "QBX_SME_DISASSOC_REQ");
}

std::optional<DisassocCnf> parseDisassocCnf(const uint8_t* b, size_t n, std::string* why) {
  Reader r(b, n);
  DisassocCnf c;
  c.mac = r.bytes(6);
  c.status = r.u32();
  c.aid = r.u16();
  return done(r, c, why, "QBX_SME_DISASSOC_CNF");
}

std::optional<SwitchReq> parseSwitchReq(const uint8_t* b, size_t n, std::string* why) {
  Reader r(b, n);
  SwitchReq q;
  q.channel = r.u8();
  q.secChanPos = r.u32();
  q.switchCount = r.u32();
  return done(r, q, why, "channel switch request");
}

std::optional<MeasReq> parseMeasReq(const uint8_t* b, size_t n, std::string* why) {
  Reader r(b, n);
  MeasReq q;
  q.periodicMeas = r.u32();
  q.involveStas = r.u32();
  r.u8();
  q.scanType = r.u32();
  q.scanPeriodicity = r.u8();
  q.radarCheck = r.u32();
  q.shortTermPeriod = r.u32();
  q.longTermPeriod = r.u32();
  q.scanDuration = r.u32();
  q.longScanDuration = r.u32();
  q.measIndPeriod = r.u32();
  // The channel list is counted by the byte at offset 38, so a request with no channels is 39
  // bytes long.
  q.channels = r.bytes(r.u8());
  return done(r, q, why, "QBX_SME_MEASUREMENT_REQ");
}

std::optional<StatsReq> parseStatsReq(const uint8_t* b, size_t n, std::string* why) {
  Reader r(b, n);
  StatsReq q;
  q.cookie = r.u32();
  q.word = r.u32();
  q.aid = r.u32();
  q.mac = r.bytes(6);
  return done(r, q, why, "statistics request");
}

std::optional<StopBssReq> parseStopBssReq(const uint8_t* b, size_t n, std::string* why) {
  Reader r(b, n);
  StopBssReq q;
  q.reason = r.u32();
  return done(r, q, why, "QBX_SME_STOP_BSS_REQ");
}

// Appends one description of variable length; with all strings and lists empty it is 36 bytes. The
// zeros written between fields hold positions in the layout and cannot be dropped. An rssi of -90
// goes out as 0xa6.
void putBssDescr(Writer& w, const BssDescr& d) {
  Bytes bssid = d.bssid;
  bssid.resize(6);
  w.bytes(bssid).u8(d.channel).u8(0).u32(0).u32(0).u8(d.snr).u8(uint8_t(d.rssi)).u16(d.dataCount);
  w.u16(d.stations).u16(d.utilisation);
  putCounted(w, d.ssid);
  putCounted(w, d.apName);
  w.u16(uint16_t(d.rsnIe.size())).bytes(d.rsnIe);
  w.u32(0).u16(0);
  w.u8(uint8_t(d.rates1.size())).bytes(d.rates1);
  w.u8(uint8_t(d.rates2.size())).bytes(d.rates2);
}

Bytes assocIndBody(const AssocInd& a) {
  Writer w;
  Bytes mac = a.mac;
  mac.resize(6);
  w.bytes(mac);
  // Only the reassociation form carries the previous AP's address, which shifts all later fields
  // by six bytes.
  if (a.reassoc) {
    Bytes prev = a.prevApMac;
    prev.resize(6);
    w.bytes(prev);
  }
  w.u16(a.aid).u16(a.staIndex).u32(a.assocWord1).u32(a.bpInd).u32(a.assocWord2).u32(a.assocWord3).u32(a.authType);
  w.u16(a.stations).u16(a.utilisation);
  w.u32(0);  // no BSS descriptions
  // The override changes only the length byte, not the SSID bytes that follow. An SSID of "lab"
  // with ssidLenByte 40 writes 40 and then three bytes, so a reader trusting the length runs into
  // the later fields.
  w.u8(uint8_t(a.ssidLenByte >= 0 ? a.ssidLenByte : int(a.ssid.size())));
  w.bytes(Bytes(a.ssid.begin(), a.ssid.end()));
  w.u16(uint16_t(a.rsnIe.size())).bytes(a.rsnIe);
  w.u16(a.assocFlags).u32(a.dot11bSta).u8(a.assocByte);
  w.u32(0);  // no optional fields
  return w.out();
}

Bytes measIndBody(const MeasInd& m) {
  Writer w;
  w.u32(m.measPeriod).u16(m.stations).u16(m.utilisation);
  w.u8(uint8_t(m.channels.size()));
  for (auto [ch, rssi] : m.channels) w.u8(ch).u8(uint8_t(rssi));
  // The neighbour count takes four bytes, unlike the one-byte channel count above.
  w.u32(uint32_t(m.neighbours.size()));
  for (const BssDescr& d : m.neighbours) {
    putBssDescr(w, d);
    w.u16(0);  // no WDS record
  }
  return w.out();
}

Bytes setContextRspBody(const Bytes& mac, uint32_t status, uint16_t aid) {
  Bytes m = mac;
  m.resize(6);
  return Writer().bytes(m).u32(status).u16(aid).out();
}

// The code comes before the address here, while disassocRspBody puts the address first. Both
// bodies are 12 + 31 * 4 = 136 bytes, so their length does not tell them apart.
Bytes disassocIndBody(uint32_t code, const Bytes& mac, uint16_t aid, const std::vector<uint32_t>& counters) {
  Bytes m = mac;
  m.resize(6);
  Writer w;
  w.u32(code).bytes(m).u16(aid);
  putCounters(w, counters, kStaCounters);
  return w.out();
}

Bytes disassocRspBody(const Bytes& mac, uint32_t status, uint16_t aid, const std::vector<uint32_t>& counters) {
  Bytes m = mac;
  m.resize(6);
  Writer w;
  w.bytes(m).u32(status).u16(aid);
  putCounters(w, counters, kStaCounters);
  return w.out();
}

Bytes radStatsRspBody(uint32_t result, uint32_t cookie, const std::vector<uint32_t>& counters) {
  Writer w;
  w.u32(result).u32(cookie);
  putCounters(w, counters, kRadCounters);
  return w.out();
}

Bytes staStatsRspBody(uint32_t result, uint32_t cookie, uint32_t aid, const std::vector<uint32_t>& counters,
                      const Bytes& mac) {
  // Resizing a copy forces six bytes, so a short or empty address is zero-filled and the body
  // stays at 146 bytes.
  Bytes m = mac;
  m.resize(6);
  Writer w;
  w.u32(result).u32(cookie).u32(aid);
  putCounters(w, counters, kStaCounters);
  w.u32(0).bytes(m);
  return w.out();
}

Bytes micFailureBody(const Bytes& bssid, const Bytes& sta, uint32_t multicast, uint8_t keyId, const Bytes& tsc) {
  Bytes a = bssid, s = sta, t = tsc;
  a.resize(6);
  s.resize(6);
  t.resize(6);
  // The BSSID is written twice, on either side of the station address.
  return Writer().bytes(a).bytes(s).bytes(a).u32(multicast).u8(0).u8(keyId).bytes(t).out();
}

}  // namespace khost::mac
