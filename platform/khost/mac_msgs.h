// The wire layouts of the driver (channel 17) and MAC software (channel 19)
// as the simulator reads and writes them: one place for every message body
// the kernel host exchanges with the radio manager on those channels.  The
// radio manager has its own codecs; nothing of it is used here, so a layout
// fault on either side shows in the tests as a disagreement.
//
// Message bodies are big-endian unless noted; the netlink header in front of
// them (length, channel, flags, seq, pid, devIndex in host order, then
// msgType and msgLen big-endian) is written by the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace khost::mac {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t CCD_ID_DRV = 17;
constexpr uint16_t CCD_ID_KNS = 18;
constexpr uint16_t CCD_ID_MAC = 19;

// Driver, channel 17.
constexpr uint16_t DRV_REG_REQ = 0x0001;
constexpr uint16_t DRV_REG_RSP = 0x0002;
constexpr uint16_t DRV_EAPOL_TX_REQ = 0x0004;
constexpr uint16_t RRM_DEVICE_IND = 0x0900;
constexpr uint16_t DRV_ENABLE_REQ = 0x0901;
constexpr uint16_t DRV_ENABLE_RSP = 0x0902;
constexpr uint16_t DRV_DISABLE_REQ = 0x0903;
constexpr uint16_t DRV_DISABLE_RSP = 0x0904;

// MAC software, channel 19.
constexpr uint16_t QBX_CFG_DNLD_REQ = 0x1101;
constexpr uint16_t QBX_CFG_DNLD_CNF = 0x1102;
constexpr uint16_t QBX_CFG_SET_CNF = 0x1104;
constexpr uint16_t QBX_CFG_RAD_STATS_RSP = 0x1108;
constexpr uint16_t QBX_CFG_STA_STATS_RSP = 0x1109;
constexpr uint16_t QBX_CFG_DNLD_RSP = 0x1180;
constexpr uint16_t QBX_CFG_SET_REQ = 0x1182;
constexpr uint16_t QBX_CFG_RAD_STATS_REQ = 0x1186;
constexpr uint16_t QBX_CFG_STA_STATS_REQ = 0x1187;
constexpr uint16_t QBX_SME_START_REQ = 0x1200;
constexpr uint16_t QBX_SME_SET_CONTEXT_REQ = 0x1206;
constexpr uint16_t QBX_SME_SET_CONTEXT_RSP = 0x1207;
constexpr uint16_t QBX_SME_DISASSOC_REQ = 0x120C;
constexpr uint16_t QBX_SME_DISASSOC_RSP = 0x120D;
constexpr uint16_t QBX_SME_DISASSOC_IND = 0x120E;
constexpr uint16_t QBX_SME_DISASSOC_CNF = 0x120F;
constexpr uint16_t QBX_SME_START_BSS_REQ = 0x1214;
constexpr uint16_t QBX_SME_START_BSS_RSP = 0x1215;
constexpr uint16_t QBX_SME_ASSOC_IND = 0x1217;
constexpr uint16_t QBX_SME_ASSOC_CNF = 0x1218;
constexpr uint16_t QBX_SME_REASSOC_IND = 0x1219;
constexpr uint16_t QBX_SME_REASSOC_CNF = 0x121A;
constexpr uint16_t QBX_SME_SWITCH_CHANNEL_REQ = 0x121B;
constexpr uint16_t QBX_SME_STOP_BSS_REQ = 0x121D;
constexpr uint16_t QBX_SME_STOP_BSS_RSP = 0x121E;
constexpr uint16_t QBX_SME_MEASUREMENT_REQ = 0x122B;
constexpr uint16_t QBX_SME_MEASUREMENT_RSP = 0x122C;
constexpr uint16_t QBX_SME_MEASUREMENT_IND = 0x122D;
constexpr uint16_t QBX_SME_MIC_FAILURE_IND = 0x123B;
constexpr uint16_t QBX_SME_SWITCH_CHANNEL_CB_REQ = 0x1245;
constexpr uint16_t QBX_SME_SWITCH_SEC_CHANNEL_REQ = 0x1247;

constexpr size_t kRadCounters = 81;
constexpr size_t kStaCounters = 31;

// The message's name for traces ("fam=N type=0x...." when unknown), and the
// type of a name or of a hex number ("0x1215"); 0 when neither.
std::string msgName(uint16_t family, uint16_t type);
uint16_t msgTypeOf(const std::string& nameOrHex, uint16_t* family);

// Reads big-endian fields, refusing to pass the end: once a read fails every
// later one fails too and ok() is false.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  size_t left() const { return ok_ ? n_ - off_ : 0; }
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  Bytes bytes(size_t n);

 private:
  bool need(size_t k);
  const uint8_t* p_;
  size_t n_, off_ = 0;
  bool ok_ = true;
};

class Writer {
 public:
  Writer& u8(uint8_t v);
  Writer& u16(uint16_t v);
  Writer& u32(uint32_t v);
  Writer& bytes(const Bytes& b);
  Writer& zeros(size_t n);
  const Bytes& out() const { return b_; }

 private:
  Bytes b_;
};

// ---- the driver's messages ----

struct DeviceInd {
  uint32_t deviceType = 1;  // 1 a radio, other values the Ethernet device
  uint16_t deviceId = 0;
  uint16_t ifIndex = 0;
  std::string ifName;  // at most 15 bytes go out, NUL-padded to 16
  uint32_t state = 1;
  Bytes mac = Bytes(6);
  // radio only
  uint8_t extAntFlag = 0;
  std::string countryCode = "US ";  // 3 bytes
  uint32_t devEvent = 0;
  uint16_t productId = 1, boardRevId = 1, boardMajorRevId = 1, boardMinorRevId = 0;
  uint8_t numTxChain = 2, numRxChain = 2, productBands = 1, chnBondAllowed = 1;
  std::vector<std::pair<uint8_t, int8_t>> channels;  // all go out; numChan is their count (mod 256)
};
Bytes deviceIndBody(const DeviceInd& d);
// DRV_ENABLE_RSP, DRV_DISABLE_RSP: {u32 status, u16 radio id}.
Bytes enableRspBody(uint32_t status, uint16_t radio);
// DRV_ENABLE_REQ, DRV_DISABLE_REQ: {u16 radio id}.
std::optional<uint16_t> parseRadioReq(const uint8_t* b, size_t n, std::string* why);
// QBX_CFG_DNLD_RSP: the image, whole and unread.
std::optional<Bytes> parseImage(const uint8_t* b, size_t n, std::string* why);

// ---- configuration ----

struct CfgItem {
  uint32_t id = 0;
  Bytes value;  // `length` bytes, padding dropped
};
// A QBX_CFG_SET_REQ list; nullopt with *why when an item runs past the body.
std::optional<std::vector<CfgItem>> parseCfgList(const uint8_t* b, size_t n, std::string* why);
// QBX_CFG_DNLD_CNF, QBX_CFG_SET_CNF, and the SME answers {u32 status}.
Bytes statusBody(uint32_t status);

// ---- station management ----

struct StartBssReq {
  uint32_t bssType = 0;
  std::string ssid;
  uint8_t channel = 0;
  uint32_t secChanPos = 0;
  uint8_t cellSizeMaxPower = 0;
  Bytes rsnIe;
  uint32_t dot11Mode = 0;
  Bytes rates;
  std::vector<std::string> ssids;
};
std::optional<StartBssReq> parseStartBssReq(const uint8_t* b, size_t n, std::string* why);

struct SetContextReq {
  Bytes mac;
  uint16_t aid = 0;
  Bytes block;  // the key block after its u16 length
};
std::optional<SetContextReq> parseSetContextReq(const uint8_t* b, size_t n, std::string* why);

// The agent's key block as the MAC reads it.
struct KeyBlock {
  uint32_t cipher = 0;
  uint8_t count = 0, keyId = 0, pairwise = 0, forStation = 0;
  uint32_t flags = 0;
  Bytes key;
};
std::optional<KeyBlock> parseKeyBlock(const Bytes& block, std::string* why);

struct AssocCnf {
  Bytes mac, bssid;
  uint32_t status = 0;
  uint16_t aid = 0;
  uint8_t channel = 0;
};
std::optional<AssocCnf> parseAssocCnf(const uint8_t* b, size_t n, std::string* why);

struct DisassocReq {
  Bytes mac;
  uint16_t reason = 0, aid = 0, staIndex = 0;
};
std::optional<DisassocReq> parseDisassocReq(const uint8_t* b, size_t n, std::string* why);

struct DisassocCnf {
  Bytes mac;
  uint32_t status = 0;
  uint16_t aid = 0;
};
std::optional<DisassocCnf> parseDisassocCnf(const uint8_t* b, size_t n, std::string* why);

struct SwitchReq {
  uint8_t channel = 0;
  uint32_t secChanPos = 0, switchCount = 0;
};
std::optional<SwitchReq> parseSwitchReq(const uint8_t* b, size_t n, std::string* why);

struct MeasReq {
  uint32_t periodicMeas = 0, involveStas = 0, scanType = 0;
  uint8_t scanPeriodicity = 0;
  uint32_t radarCheck = 0, shortTermPeriod = 0, longTermPeriod = 0, scanDuration = 0, longScanDuration = 0,
           measIndPeriod = 0;
  Bytes channels;
};
std::optional<MeasReq> parseMeasReq(const uint8_t* b, size_t n, std::string* why);

struct StatsReq {
  uint32_t cookie = 0, word = 0, aid = 0;
  Bytes mac;  // the BSSID of a radio request, the station of a station request
};
std::optional<StatsReq> parseStatsReq(const uint8_t* b, size_t n, std::string* why);

struct StopBssReq {
  uint32_t reason = 0;
};
std::optional<StopBssReq> parseStopBssReq(const uint8_t* b, size_t n, std::string* why);

// A neighbouring BSS in a measurement report (and the (re)association
// indication's BSS list, which the simulator sends empty).
struct BssDescr {
  Bytes bssid = Bytes(6);
  uint8_t channel = 0, snr = 0;
  int8_t rssi = -90;
  uint16_t dataCount = 0, stations = 0, utilisation = 0;
  std::string ssid, apName;
  Bytes rsnIe;
  Bytes rates1, rates2;
};
void putBssDescr(Writer& w, const BssDescr& d);

struct AssocInd {
  bool reassoc = false;
  Bytes mac, prevApMac = Bytes(6);
  uint16_t aid = 0, staIndex = 0;
  uint32_t assocWord1 = 0, bpInd = 0, assocWord2 = 0, assocWord3 = 0, authType = 0;
  uint16_t stations = 0, utilisation = 0;
  std::string ssid;
  int ssidLenByte = -1;  // written instead of the SSID's length when >= 0 (a malformed report)
  Bytes rsnIe;
  uint16_t assocFlags = 0;
  uint32_t dot11bSta = 0;
  uint8_t assocByte = 1;
};
Bytes assocIndBody(const AssocInd& a);

struct MeasInd {
  uint32_t measPeriod = 1000;
  uint16_t stations = 0, utilisation = 0;
  std::vector<std::pair<uint8_t, int8_t>> channels;
  std::vector<BssDescr> neighbours;
};
Bytes measIndBody(const MeasInd& m);

// QBX_SME_SET_CONTEXT_RSP {mac, u32 status, u16 aid}.
Bytes setContextRspBody(const Bytes& mac, uint32_t status, uint16_t aid);
// QBX_SME_DISASSOC_IND {u32 code, mac, u16 aid, 31 counters}.
Bytes disassocIndBody(uint32_t code, const Bytes& mac, uint16_t aid, const std::vector<uint32_t>& counters);
// QBX_SME_DISASSOC_RSP {mac, u32 status, u16 aid, 31 counters}.
Bytes disassocRspBody(const Bytes& mac, uint32_t status, uint16_t aid, const std::vector<uint32_t>& counters);
// QBX_CFG_RAD_STATS_RSP {u32 result, u32 cookie, 81 counters}.
Bytes radStatsRspBody(uint32_t result, uint32_t cookie, const std::vector<uint32_t>& counters);
// QBX_CFG_STA_STATS_RSP {u32 result, u32 cookie, u32 aid, 31 counters, u32 0, mac}.
Bytes staStatsRspBody(uint32_t result, uint32_t cookie, uint32_t aid, const std::vector<uint32_t>& counters,
                      const Bytes& mac);
// QBX_SME_MIC_FAILURE_IND, 30 bytes: addr1, station, addr3, u32 multicast, iv, key id, tsc[6].
Bytes micFailureBody(const Bytes& bssid, const Bytes& sta, uint32_t multicast, uint8_t keyId, const Bytes& tsc);

}  // namespace khost::mac
