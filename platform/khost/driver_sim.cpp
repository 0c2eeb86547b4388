// The driver and MAC simulator of the kernel host: one radio (device 0, the
// host's first interface, whose address and interface index are those of
// the namespace's real interface of that name when there is one) and the
// Ethernet device "eth0".  It answers at once on the happy path: the
// registration, the device indications once both channels are registered,
// the enable with its configuration download, the configuration set, the
// measurement with its report, start and stop of the BSS, key installs,
// association confirms, disassociation, statistics and the disable.  Every
// answer can be made silent, refused or malformed; stations associate and
// leave on command.  Layouts: mac_msgs.h.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "khost.h"
#include "mac_msgs.h"

namespace khost {

using namespace mac;

namespace {

constexpr size_t kEapolTxMax = 3000;  // the agent's message buffer holds 3028 bytes
// Compared with the address in a request: with aid 0 it makes a set-context install the group key,
// and in a disassociate request it stands for all the stations held.
const Bytes kBroadcast(6, 0xff);

// "key=value" words; a word without '=' maps to "".
std::map<std::string, std::string> options(const std::vector<std::string>& w, size_t from) {
  // Scans from word `from` on, so callers can skip the command words. A key given twice keeps its
  // last value, and because the map is sorted, callers walk the options in key order, not in the
  // order typed.
  std::map<std::string, std::string> o;
  for (size_t i = from; i < w.size(); i++) {
    // Splits at the first '=' alone, so "ssid=a=b" gives key "ssid" and value "a=b". With no '='
    // the position is npos and substr takes the whole word as the key.
    size_t eq = w[i].find('=');
    o[w[i].substr(0, eq)] = eq == std::string::npos ? "" : w[i].substr(eq + 1);
  }
  return o;
}

// Base 0 lets the text pick its own radix: "16", "0x10" and "020" all give 16. Both bounds are
// included, and *out keeps its old value on failure, which lets callers preset a default.
bool number(const std::string& s, long lo, long hi, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  // *end is the first character strtol did not use, so "12x" fails here instead of passing as 12.
  if (*end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The interface index of a real interface of the namespace, from sysfs.
uint16_t realIfIndex(const std::string& name, int fallback) {
  // A missing interface leaves the stream in a failed state, so the read below fails too and the
  // fallback is taken; an index of 0 or less is treated the same way.
  std::ifstream f("/sys/class/net/" + name + "/ifindex");
  long i = 0;
  return uint16_t(f >> i && i > 0 ? i : fallback);
}

// Makes counters that differ by position: counters(3, 1000) gives 1000, 1001, 1002. The bases used
// below (1000 radio statistics, 2000 station statistics, 3000 disassociate response, 4000
// disassociate indication) show which message a value came from.
std::vector<uint32_t> counters(size_t n, uint32_t base) {
  std::vector<uint32_t> c(n);
  for (size_t i = 0; i < n; i++) c[i] = base + uint32_t(i);
  return c;
}

}  // namespace

// True only for an address of exactly six bytes. *mac may have been written even when the result
// is false, so a caller should pass a scratch buffer and use it only on success.
bool realMac(const std::string& name, std::vector<uint8_t>* mac) {
  std::ifstream f("/sys/class/net/" + name + "/address");
  std::string t;
  return f && std::getline(f, t) && parseHex(t, *mac) && mac->size() == 6;
}

// Builds an answer that echoes the request's header. The layout is 16 bytes of netlink header, the
// device index at 16, the message type at 20, the message length at 22 and the body at 24. The
// request must hold at least 20 bytes; receive and knsIntercept both check for more before this
// runs.
std::vector<uint8_t> DriverSim::reply(const uint8_t* req, uint16_t family, uint16_t msgType,
                                      const std::vector<uint8_t>& body) {
  std::vector<uint8_t> m(24 + body.size());
  uint32_t len = uint32_t(m.size());
  std::memcpy(&m[0], &len, 4);
  // Takes over the netlink type, flags, sequence number, port and device index in one go, so the
  // requester can match the answer to its request.
  std::memcpy(&m[4], req + 4, 16);
  // Has to follow the copy above, which has just put the request's own family in these two bytes.
  std::memcpy(&m[4], &family, 2);
  // The message type and length go high byte first, while the fields before them are in host
  // order.
  m[20] = uint8_t(msgType >> 8);
  m[21] = uint8_t(msgType);
  // The length counts the type and length fields as well as the body: a 4-byte body gives 8 here
  // and 28 for the whole message.
  uint16_t ml = uint16_t(4 + body.size());
  m[22] = uint8_t(ml >> 8);
  m[23] = uint8_t(ml);
  if (!body.empty()) std::memcpy(&m[24], body.data(), body.size());
  return m;
}

// Picks the status for an answer of this type. Each caller passes its own pair, since some
// messages succeed with 0 and others with 1. Silent and malformed modes yield `ok`, so the
// simulator's state still changes as on success and only the answer itself is withheld or cut.
uint32_t DriverSim::statusFor(uint16_t type, uint32_t ok, uint32_t refused) const {
  auto it = answers.find(type);
  if (it == answers.end() || it->second.mode != Mode::Refuse) return ok;
  // A refusal set without a status has 0 here, which stands for the message's usual failing code.
  return it->second.status ? it->second.status : refused;
}

// Traces as a side effect, so it is to be asked once, at the point where the message would go out.
bool DriverSim::silenced(Host& h, uint16_t type) const {
  auto it = answers.find(type);
  if (it == answers.end() || it->second.mode != Mode::Silent) return false;
  h.trace("sim " + msgName(type < 0x1000 ? CCD_ID_DRV : CCD_ID_MAC, type) + " kept back (silent)");
  return true;
}

// Sends a message that is not tied to a request's header: flags and sequence number are 0 and the
// port is the host's own. The configured answer mode is applied here, so handlers pass a full body
// and need not look at the mode. `body` is taken by value because malformed mode shortens it.
void DriverSim::emit(Host& h, uint16_t family, uint16_t type, uint32_t devIndex, Bytes body, uint32_t pid) {
  if (silenced(h, type)) return;
  auto it = answers.find(type);
  if (it != answers.end() && it->second.mode == Mode::Malformed) {
    // cut in half: the message is whole as netlink sees it, its body short
    body.resize(body.size() / 2);
    h.trace("sim " + msgName(family, type) + " sent malformed (" + std::to_string(body.size()) + " body bytes)");
  }
  // Sized after the cut, so both length fields agree with what is sent: a 10-byte body cut to 5
  // gives a message length of 9 and 29 bytes in all.
  Bytes m(24 + body.size());
  uint32_t len = uint32_t(m.size());
  uint16_t flags = 0;
  uint32_t seq = 0;
  std::memcpy(&m[0], &len, 4);
  std::memcpy(&m[4], &family, 2);
  std::memcpy(&m[6], &flags, 2);
  std::memcpy(&m[8], &seq, 4);
  std::memcpy(&m[12], &h.ownPort, 4);
  std::memcpy(&m[16], &devIndex, 4);
  m[20] = uint8_t(type >> 8);
  m[21] = uint8_t(type);
  uint16_t ml = uint16_t(4 + body.size());
  m[22] = uint8_t(ml >> 8);
  m[23] = uint8_t(ml);
  if (!body.empty()) std::memcpy(&m[24], body.data(), body.size());
  // Port 0 means that nobody has registered for this channel; the message is traced and dropped,
  // not sent to port 0.
  if (pid == 0) {
    h.trace("sim " + msgName(family, type) + " has no registered receiver, dropped");
    return;
  }
  h.nlSend(m.data(), m.size(), pid, 0);
}

// Reports the host's first device with the settings made through "drv set". The event is 0 after
// registration, 1 after a reset and 2 after an address change; "drv devind" can send another
// value. Without a device nothing is sent.
void DriverSim::sendDeviceInds(Host& h, uint32_t devEvent) {
  if (h.devices.empty()) return;
  net_device* d = h.devices[0];
  DeviceInd r;
  r.ifName = d->name;
  r.ifIndex = realIfIndex(d->name, d->ifindex);
  r.mac.assign(d->dev_addr, d->dev_addr + 6);
  r.extAntFlag = extAnt;
  r.countryCode = country;
  r.devEvent = devEvent;
  r.numTxChain = txChains;
  r.numRxChain = rxChains;
  r.productBands = bands;
  r.chnBondAllowed = bondAllowed;
  r.channels = channels;
  emit(h, CCD_ID_DRV, RRM_DEVICE_IND, 0, deviceIndBody(r), driverPid());
}

void DriverSim::sendEthInd(Host& h) {
  DeviceInd e;
  e.deviceType = 2;
  e.ifName = ethName;
  e.ifIndex = realIfIndex(ethName, 0);
  e.state = ethState;
  Bytes real;
  // A real interface's address wins over ethMac, so an address given with "drv eth" shows only
  // where no real one can be read.
  e.mac = realMac(ethName, &real) ? real : ethMac;
  emit(h, CCD_ID_DRV, RRM_DEVICE_IND, 0, deviceIndBody(e), driverPid());
}

// Drops the group key and moves each station out of the MAC's list without sending a
// disassociation indication for it. The SSID, channel and rates stay, so "radio show" still prints
// the last BSS's values. Stations are taken from the back, where erasing shifts no others.
void DriverSim::bssDown(Host& h) {
  bssUp = false;
  groupBlock.clear();
  groupKey.clear();
  while (!macStas.empty()) depart(h, &macStas.back(), "left");
}

// The lowest AID from 2 that no station the MAC holds has (a station
// associating anew gives up its own).
uint16_t DriverSim::freeAid() const {
  std::vector<uint16_t> used;
  used.reserve(macStas.size());
  for (const MacSta& s : macStas)
    if (s.state == "indicated" || s.state == "associated") used.push_back(s.aid);
  // The scan below needs ascending order. With 2, 3 and 5 in use, a goes from 2 to 3 to 4, then 5
  // is above it and 4 is returned. Values below 2 and duplicates match neither branch and are
  // passed over.
  std::sort(used.begin(), used.end());
  uint16_t a = 2;
  for (uint16_t u : used)
    if (u == a) a++;
    else if (u > a) break;
  return a;
}

// Takes a station out of the MAC's list and leaves its last record in the host's Station as
// macGone, where staShow and staLeave find it. `s` must point into macStas; afterwards it and
// pointers to later entries no longer refer to the same stations.
void DriverSim::depart(Host& h, MacSta* s, const char* state) {
  s->state = state;
  // The lookup needs the address, so it comes before the record is moved from. The state was set
  // first so that the kept copy carries it.
  auto it = h.stations.find(macText(s->mac.data()));
  if (it != h.stations.end()) it->second.macGone = std::move(*s);
  // The pointer's distance from the start of the vector gives the index to erase, which works only
  // for an element of macStas itself.
  macStas.erase(macStas.begin() + (s - macStas.data()));
}

// The pointer is into the vector, so it holds only until a station is added or removed. Null when
// the MAC holds no such station.
DriverSim::MacSta* DriverSim::findSta(const Bytes& m) {
  for (MacSta& s : macStas)
    if (s.mac == m) return &s;
  return nullptr;
}

// The body, bounded by msgLen and by the bytes received, read by `parse`;
// what cannot be read is traced and, where the request's answer carries a
// status, answered by `bad` with a failing one.
template <class Req>
void DriverSim::onRequest(uint16_t family, uint16_t type, Parser<Req> parse, RequestFn<Req> fn, BadFn bad) {
  // Wraps a typed handler in the raw form the handler table keeps. Parser and callbacks are
  // captured by value because the wrapper outlives this call.
  on(family, type, [family, type, parse, fn, bad](Host& h, const uint8_t* m, size_t len, uint32_t) {
    size_t msgLen = size_t(m[22] << 8 | m[23]);
    // Below 4 the subtraction for the body length would wrap round. The second test keeps the body
    // within the bytes received: message length 8 needs at least 28 bytes. Extra bytes after the
    // message are accepted and ignored.
    if (msgLen < 4 || 20 + msgLen > len) {
      h.trace("sim " + msgName(family, type) + " with message length " + std::to_string(msgLen) + " in " +
              std::to_string(len) + " bytes, dropped");
      return;
    }
    uint32_t dev;
    // Copied bytewise because the buffer need not be aligned for a 32-bit read.
    std::memcpy(&dev, m + 16, 4);
    std::string why;
    std::optional<Req> q = parse(m + 24, msgLen - 4, &why);
    if (!q) {
      refused(h, type, why);
      // `bad` is empty for requests whose answer would need a field that could not be read; those
      // are traced and get no answer.
      if (bad) bad(h, dev);
      return;
    }
    fn(h, *q, dev);
  });
}

DriverSim::DriverSim() {
  // Default channel list, as pairs of channel number and power: 1 to 11 with 20, then 36, 40, 44
  // and 48 with 17. "drv set channels" replaces it whole. The rest of the constructor fills the
  // handler table; those handlers hold `this`, so they act on this very object.
  for (uint8_t c = 1; c <= 11; c++) channels.emplace_back(c, int8_t(20));
  for (uint8_t c : {36, 40, 44, 48}) channels.emplace_back(c, int8_t(17));

  // Registration for channel 17 or 19: answered on channel 17 with the
  // channel registered, in host order.  Once both are registered the driver
  // reports its devices.
  on(CCD_ID_DRV, DRV_REG_REQ, [this](Host& h, const uint8_t* m, size_t len, uint32_t from) {
    // The 24 header bytes plus two 32-bit words, channel and port.
    if (len < 32) {
      h.trace("drv DRV_REG_REQ too short, ignored");
      return;
    }
    uint32_t channel, pid;
    std::memcpy(&channel, m + 24, 4);
    std::memcpy(&pid, m + 28, 4);
    // A request that names no port registers its sender's.
    if (pid == 0) pid = from;
    // A registration for 17 starts a new round (a restarted radio manager):
    // the devices are reported again once 19 follows.
    if (channel == CCD_ID_DRV) reg17 = true, reg19 = false, indsSent = false, pid17 = pid;
    // Registering 19 again updates the port but does not bring a second set of indications, since
    // indsSent stays set until the next registration for 17.
    if (channel == CCD_ID_MAC) reg19 = true, pid19 = pid;
    h.trace("drv registered channel " + std::to_string(channel) + " for port " + std::to_string(from));
    // This answer echoes the request's header and so does not pass through emit; the silent and
    // malformed modes are therefore applied here by hand. The registration above counts even when
    // the answer is kept back.
    if (!silenced(h, DRV_REG_RSP)) {
      std::vector<uint8_t> body(4);
      std::memcpy(body.data(), &channel, 4);
      auto a = answers.find(DRV_REG_RSP);
      // Leaves half of the 4-byte channel; reply then computes lengths that fit the shorter body.
      if (a != answers.end() && a->second.mode == Mode::Malformed) body.resize(2);
      std::vector<uint8_t> r = reply(m, CCD_ID_DRV, DRV_REG_RSP, body);
      h.nlSend(r.data(), r.size(), from, 0);
    }
    // Comes after the response is sent, so the requester sees its registration answered before the
    // first device indication.
    if (reg17 && reg19 && !indsSent) {
      indsSent = true;
      sendDeviceInds(h, 0);
      sendEthInd(h);
    }
  });
  // One EAPOL frame for one station of radio devIndex: the whole Ethernet
  // frame follows the message header; msgLen counts it plus 4.
  on(CCD_ID_DRV, DRV_EAPOL_TX_REQ, [](Host& h, const uint8_t* m, size_t len, uint32_t) {
    size_t msgLen = size_t(m[22] << 8 | m[23]);
    // The least length is 18: the 4 counted header bytes and a 14-byte Ethernet header. The
    // greatest is 3004, which is kEapolTxMax plus the same 4.
    if (msgLen < 4 + 14 || 20 + msgLen > len || msgLen - 4 > kEapolTxMax) {
      h.trace("drv DRV_EAPOL_TX_REQ with message length " + std::to_string(msgLen) + " in " +
              std::to_string(len) + " bytes, dropped");
      return;
    }
    uint32_t devIndex;
    std::memcpy(&devIndex, m + 16, 4);
    h.eapolToStation(devIndex, m + 24, msgLen - 4);
  });

  // Enable: the MAC asks for its configuration; the driver answers once the
  // image is in (after QBX_CFG_DNLD_RSP).
  onRequest<uint16_t>(CCD_ID_DRV, DRV_ENABLE_REQ, parseRadioReq, [this](Host& h, const uint16_t& radio, uint32_t dev) {
    // Only radio 0 is simulated. Another number gets a failing response at once, without a
    // configuration download.
    if (radio != 0) {
      refused(h, DRV_ENABLE_REQ, "no radio " + std::to_string(radio));
      emit(h, CCD_ID_DRV, DRV_ENABLE_RSP, dev, enableRspBody(1, radio), driverPid());
      return;
    }
    // Marks that an enable response is owed. The handler of QBX_CFG_DNLD_RSP sends it, so if the
    // download request is kept silent the enable stays pending until an image arrives.
    enabling = true;
    enables++;
    // The radio manager takes the interface out of its bridge while the
    // radio is enabled; whether it did shows in "radio show".
    bridgedAtEnable = !h.devices.empty() &&
                      access(("/sys/class/net/" + std::string(h.devices[0]->name) + "/brport").c_str(), F_OK) == 0;
    h.trace(std::string("drv enable: interface ") + (bridgedAtEnable ? "in" : "out of") + " a bridge");
    emit(h, CCD_ID_MAC, QBX_CFG_DNLD_REQ, dev, {}, macPid());
  }, [this](Host& h, uint32_t dev) { emit(h, CCD_ID_DRV, DRV_ENABLE_RSP, dev, enableRspBody(1, 0), driverPid()); });

  onRequest<Bytes>(CCD_ID_MAC, QBX_CFG_DNLD_RSP, parseImage, [this](Host& h, const Bytes& img, uint32_t dev) {
    // The image is kept before the status is chosen, so "radio show" has it even when the confirm
    // is set to refuse.
    image = img;
    imageLoaded = true;
    // For this confirm 1 is success and 2 the usual refusal, the reverse sense of the enable
    // response below, where 0 is success.
    uint32_t st = statusFor(QBX_CFG_DNLD_CNF, 1, 2);
    emit(h, CCD_ID_MAC, QBX_CFG_DNLD_CNF, dev, statusBody(st), macPid());
    // An image that arrives with no enable pending is stored and confirmed, and nothing more
    // happens.
    if (!enabling) return;
    enabling = false;
    // without a configuration the enable fails
    uint32_t es = st == 1 ? statusFor(DRV_ENABLE_RSP, 0, 1) : 1;
    // Follows the status, not the delivery: with DRV_ENABLE_RSP silent the status is still 0 and
    // the radio counts as enabled.
    enabled = es == 0;
    emit(h, CCD_ID_DRV, DRV_ENABLE_RSP, dev, enableRspBody(es, 0), driverPid());
  });

  onRequest<uint16_t>(CCD_ID_DRV, DRV_DISABLE_REQ, parseRadioReq, [this](Host& h, const uint16_t& radio, uint32_t dev) {
    uint32_t st = radio == 0 ? statusFor(DRV_DISABLE_RSP, 0, 1) : 1;
    if (st == 0) {
      // Clearing `enabling` as well means that an image arriving after the disable cannot switch
      // the radio back on.
      enabled = enabling = false;
      disables++;
      bssDown(h);
    }
    emit(h, CCD_ID_DRV, DRV_DISABLE_RSP, dev, enableRspBody(st, radio), driverPid());
  });

  onRequest<std::vector<CfgItem>>(
      CCD_ID_MAC, QBX_CFG_SET_REQ, parseCfgList,
      [this](Host& h, const std::vector<CfgItem>& items, uint32_t dev) {
        // Each request replaces the whole list instead of adding to it. This happens before the
        // status is chosen, so a refused set still shows in "radio show".
        cfgItems.clear();
        for (const CfgItem& it : items) cfgItems.emplace_back(it.id, it.value);
        // A readable request gets 1, or 2 by default when set to refuse; one that cannot be read
        // gets 0 from the callback below, so the two failures can be told apart.
        emit(h, CCD_ID_MAC, QBX_CFG_SET_CNF, dev, statusBody(statusFor(QBX_CFG_SET_CNF, 1, 2)), macPid());
      },
      [this](Host& h, uint32_t dev) { emit(h, CCD_ID_MAC, QBX_CFG_SET_CNF, dev, statusBody(0), macPid()); });

  onRequest<MeasReq>(
      CCD_ID_MAC, QBX_SME_MEASUREMENT_REQ, parseMeasReq,
      [this](Host& h, const MeasReq& q, uint32_t dev) {
        uint32_t st = statusFor(QBX_SME_MEASUREMENT_RSP, 0, 1);
        emit(h, CCD_ID_MAC, QBX_SME_MEASUREMENT_RSP, dev, statusBody(st), macPid());
        // a MAC that does not answer does not measure either
        auto a = answers.find(QBX_SME_MEASUREMENT_RSP);
        // Silent mode has to be checked separately because statusFor returns success for it. A
        // malformed response does not stop the measurement; its report still follows.
        if (st != 0 || (a != answers.end() && a->second.mode == Mode::Silent)) return;
        measurements++;
        // Kept beyond this request: sendMeasInd reports on these channels, also when "meas report"
        // asks for another report later.
        lastMeasChannels = q.channels;
        sendMeasInd(h, dev);
      },
      [this](Host& h, uint32_t dev) { emit(h, CCD_ID_MAC, QBX_SME_MEASUREMENT_RSP, dev, statusBody(1), macPid()); });

  onRequest<StartBssReq>(
      CCD_ID_MAC, QBX_SME_START_BSS_REQ, parseStartBssReq,
      [this](Host& h, const StartBssReq& q, uint32_t dev) {
        // Starts as failure, so a radio that is not enabled answers 1 whatever answer mode is set.
        uint32_t st = 1;
        if (!enabled)
          refused(h, QBX_SME_START_BSS_REQ, "radio not enabled");
        else
          st = statusFor(QBX_SME_START_BSS_RSP, 0, 1);
        // The request's parameters are taken over only on success; a refused start leaves the
        // previous BSS values in place.
        if (st == 0) {
          bssUp = true;
          bssType = q.bssType;
          bssSsid = q.ssid;
          channel = q.channel;
          secChanPos = q.secChanPos;
          cellSizeMaxPower = q.cellSizeMaxPower;
          apIe = q.rsnIe;
          dot11Mode = q.dot11Mode;
          rates = q.rates;
          ssids = q.ssids;
          // "radio show" prints "none" again until a switch request arrives for this BSS.
          lastSwitch.clear();
        }
        emit(h, CCD_ID_MAC, QBX_SME_START_BSS_RSP, dev, statusBody(st), macPid());
      },
      [this](Host& h, uint32_t dev) { emit(h, CCD_ID_MAC, QBX_SME_START_BSS_RSP, dev, statusBody(1), macPid()); });

  onRequest<StopBssReq>(
      CCD_ID_MAC, QBX_SME_STOP_BSS_REQ, parseStopBssReq,
      [this](Host& h, const StopBssReq& q, uint32_t dev) {
        uint32_t st = statusFor(QBX_SME_STOP_BSS_RSP, 0, 1);
        if (st == 0) {
          // Stored only when the stop is accepted. The stations then leave with the BSS, and a
          // stop with no BSS up succeeds as well.
          stopReason = q.reason;
          bssDown(h);
        }
        emit(h, CCD_ID_MAC, QBX_SME_STOP_BSS_RSP, dev, statusBody(st), macPid());
      },
      [this](Host& h, uint32_t dev) { emit(h, CCD_ID_MAC, QBX_SME_STOP_BSS_RSP, dev, statusBody(1), macPid()); });

  // Channel switches are not answered.
  for (uint16_t t : {QBX_SME_SWITCH_CHANNEL_REQ, QBX_SME_SWITCH_CHANNEL_CB_REQ, QBX_SME_SWITCH_SEC_CHANNEL_REQ})
    onRequest<SwitchReq>(CCD_ID_MAC, t, parseSwitchReq, [this, t](Host& h, const SwitchReq& q, uint32_t) {
      // Takes effect at once, without waiting for the switch count, which is merely recorded.
      // "radio show" then gives the new channel.
      channel = q.channel;
      secChanPos = q.secChanPos;
      switchCount = q.switchCount;
      lastSwitch = msgName(CCD_ID_MAC, t);
      h.trace("sim switched to channel " + std::to_string(channel) + " secondary position " + std::to_string(secChanPos));
    });

  // The broadcast address with aid 0 installs the group key; an associated
  // station's own key otherwise.  A request the MAC cannot read names no
  // station to answer.
  onRequest<SetContextReq>(CCD_ID_MAC, QBX_SME_SET_CONTEXT_REQ, parseSetContextReq,
                           [this](Host& h, const SetContextReq& q, uint32_t dev) {
    // The key block is parsed before the address is looked at, so an unreadable block fails for
    // the group and for a station alike. Every branch ends in the one response at the bottom,
    // which echoes the address and aid with the status.
    std::string why;
    auto k = parseKeyBlock(q.block, &why);
    uint32_t st = 0;
    MacSta* s = nullptr;
    if (!k) {
      refused(h, QBX_SME_SET_CONTEXT_REQ, why);
      st = 1;
    } else if (q.mac == kBroadcast && q.aid == 0) {
      st = statusFor(QBX_SME_SET_CONTEXT_RSP, 0, 1);
      if (st == 0) {
        groupBlock = q.block;
        groupKey = k->key;
        groupCipher = k->cipher;
        // Counts each accepted install, also one with the same key, so a repeated install shows in
        // the count while the key stays unchanged.
        groupInstalls++;
        h.trace("sim group key " + hexOf(k->key.data(), k->key.size()));
      }
    } else if (!(s = findSta(q.mac)) || s->state != "associated" || s->aid != q.aid) {
      // Address, state and aid must all match: a station that is only indicated cannot be given a
      // key before its association is confirmed.
      refused(h, QBX_SME_SET_CONTEXT_REQ, "no associated station " + macText(q.mac.data()) + " with aid " +
                                              std::to_string(q.aid));
      st = 1;
    } else {
      st = statusFor(QBX_SME_SET_CONTEXT_RSP, 0, 1);
      if (st == 0) {
        // The raw block is kept next to the parsed key and cipher. A new association resets all of
        // them together with the install count.
        s->keyBlock = q.block;
        s->key = k->key;
        s->cipher = k->cipher;
        s->keyInstalls++;
        h.trace("sim station " + macText(q.mac.data()) + " key " + hexOf(k->key.data(), k->key.size()));
      }
    }
    emit(h, CCD_ID_MAC, QBX_SME_SET_CONTEXT_RSP, dev, setContextRspBody(q.mac, st, q.aid), macPid());
  });

  // The confirm decides whether the station stays.
  for (uint16_t t : {QBX_SME_ASSOC_CNF, QBX_SME_REASSOC_CNF})
    onRequest<AssocCnf>(CCD_ID_MAC, t, parseAssocCnf, [this, t](Host& h, const AssocCnf& c, uint32_t) {
      MacSta* s = findSta(c.mac);
      // Only a station waiting for its confirm is accepted. A second confirm finds it
      // "associated", is traced and changes nothing.
      if (!s || s->state != "indicated") {
        h.trace("sim " + msgName(CCD_ID_MAC, t) + " for " + macText(c.mac.data()) + " that is not associating");
        return;
      }
      // A confirm of the wrong kind is noted in the trace but still applied.
      if (s->reassoc != (t == QBX_SME_REASSOC_CNF))
        h.trace("sim " + msgName(CCD_ID_MAC, t) + " answers a " + (s->reassoc ? "reassociation" : "association"));
      s->cnfStatus = c.status;
      s->state = c.status == 0 ? "associated" : "refused";
      h.trace("sim station " + macText(c.mac.data()) + " aid " + std::to_string(c.aid) + " " + s->state + " (status " +
              std::to_string(c.status) + ")");
      // Last, because depart removes the record and `s` must not be used after it.
      if (c.status != 0) depart(h, s, "refused");
    });

  onRequest<DisassocReq>(CCD_ID_MAC, QBX_SME_DISASSOC_REQ, parseDisassocReq,
                         [this](Host& h, const DisassocReq& q, uint32_t dev) {
    uint32_t st = statusFor(QBX_SME_DISASSOC_RSP, 0, 1);
    if (q.mac == kBroadcast) {
      // A refused request leaves the stations where they are. When accepted, the broadcast address
      // empties the list and another address removes just its own station.
      if (st == 0)
        while (!macStas.empty()) depart(h, &macStas.back(), "left");
    } else if (MacSta* s = findSta(q.mac); s && st == 0) {
      depart(h, s, "left");
    }
    h.trace("sim disassociate " + macText(q.mac.data()) + " reason " + std::to_string(q.reason));
    // Sent even when the station is unknown, with the status chosen above and the aid taken from
    // the request.
    emit(h, CCD_ID_MAC, QBX_SME_DISASSOC_RSP, dev, disassocRspBody(q.mac, st, q.aid, counters(kStaCounters, 3000)),
         macPid());
  });
  // Nothing to do for this confirm, but with a handler in place it is not traced as unhandled, and
  // one that cannot be parsed is still reported.
  onRequest<DisassocCnf>(CCD_ID_MAC, QBX_SME_DISASSOC_CNF, parseDisassocCnf, [](Host&, const DisassocCnf&, uint32_t) {});

  // Statistics: a request the MAC cannot read has no cookie to answer with.
  onRequest<StatsReq>(CCD_ID_MAC, QBX_CFG_RAD_STATS_REQ, parseStatsReq, [this](Host& h, const StatsReq& q, uint32_t dev) {
    uint32_t st = statusFor(QBX_CFG_RAD_STATS_RSP, 0, 1);
    emit(h, CCD_ID_MAC, QBX_CFG_RAD_STATS_RSP, dev, radStatsRspBody(st, q.cookie, counters(kRadCounters, 1000)), macPid());
  });
  onRequest<StatsReq>(CCD_ID_MAC, QBX_CFG_STA_STATS_REQ, parseStatsReq, [this](Host& h, const StatsReq& q, uint32_t dev) {
    MacSta* s = findSta(q.mac);
    // A station that is unknown or not yet associated gets 1 whatever answer mode is set; only for
    // an associated one does the configured status count.
    uint32_t st = s && s->state == "associated" ? statusFor(QBX_CFG_STA_STATS_RSP, 0, 1) : 1;
    emit(h, CCD_ID_MAC, QBX_CFG_STA_STATS_RSP, dev, staStatsRspBody(st, q.cookie, q.aid, counters(kStaCounters, 2000), q.mac),
         macPid());
  });
}

// Writes the trace line only; sending a failing answer is left to the caller.
void DriverSim::refused(Host& h, uint16_t type, const std::string& why) {
  h.trace("sim " + msgName(type < 0x1000 ? CCD_ID_DRV : CCD_ID_MAC, type) + " refused: " + why);
}


// Entry for messages to the simulator: finds the handler by family and message type and passes the
// whole message on, header included.
void DriverSim::receive(Host& h, const uint8_t* msg, size_t len, uint32_t from) {
  // Handlers read the header at fixed offsets up to byte 23 without checking again, so this test
  // must stay ahead of the dispatch.
  if (len < 24) {
    h.trace("drv message shorter than its header, dropped");
    return;
  }
  uint16_t family;
  std::memcpy(&family, msg + 4, 2);
  // High byte first, unlike the family above, which is in host order.
  uint16_t type = uint16_t(msg[20] << 8 | msg[21]);
  auto it = handlers.find({family, type});
  if (it == handlers.end()) {
    char line[96];
    std::snprintf(line, sizeof(line), "drv unhandled fam=%u type=0x%04x len=%zu", family, type, len);
    h.trace(line);
    return;
  }
  it->second(h, msg, len, from);
}

// A measurement report over the channels of the last request, from what
// the tests set: per-channel RSSI, the radio's load and the neighbours.
void DriverSim::sendMeasInd(Host& h, uint32_t devIndex) {
  MeasInd r;
  r.measPeriod = measPeriod;
  r.stations = radioStations;
  r.utilisation = radioUtil;
  for (uint8_t c : lastMeasChannels) {
    auto it = chanMeas.find(c);
    // A channel without a value set by "meas chan" is reported at -95.
    r.channels.emplace_back(c, it == chanMeas.end() ? int8_t(-95) : it->second.rssi);
  }
  // All neighbours set are reported, also those on channels that the request did not name.
  for (const Neighbour& nb : neighbours) {
    BssDescr d;
    d.bssid = nb.bssid;
    d.channel = nb.channel;
    d.snr = nb.snr;
    d.rssi = nb.rssi;
    d.dataCount = nb.dataCount;
    d.stations = nb.stations;
    d.utilisation = nb.util;
    d.ssid = nb.ssid;
    r.neighbours.push_back(d);
  }
  emit(h, CCD_ID_MAC, QBX_SME_MEASUREMENT_IND, devIndex, measIndBody(r), macPid());
}

// Lets the answer settings apply to requests meant for kns. True means the request was dealt with
// here and must not be passed on; false leaves it to kns.
bool DriverSim::knsIntercept(Host& h, const uint8_t* m, size_t len, uint32_t from) {
  if (len < 32) return false;
  uint16_t type = uint16_t(m[20] << 8 | m[21]);
  // Settings are stored under the answer's type, which is taken as the request's plus one: a
  // request of type 0x1302 is looked up under 0x1303.
  auto it = answers.find(uint16_t(type + 1));
  if (it == answers.end() || (it->second.mode != Mode::Silent && it->second.mode != Mode::Refuse)) return false;
  std::string name = msgName(CCD_ID_KNS, type);
  if (it->second.mode == Mode::Silent) {
    h.trace("sim " + name + " kept from kns, unanswered (silent)");
    return true;
  }
  // the module's answer form: the request's header, {transId, status}
  Bytes body(m + 24, m + 28);
  // The body starts with the request's first four bytes, the transId, so the caller can pair the
  // refusal with its request. A refusal set without a status gives 1.
  Bytes st = statusBody(it->second.status ? it->second.status : 1);
  body.insert(body.end(), st.begin(), st.end());
  Bytes r = reply(m, CCD_ID_KNS, uint16_t(type + 1), body);
  h.trace("sim " + name + " kept from kns, refused");
  h.nlSend(r.data(), r.size(), from, 0);
  return true;
}

// Associates or reassociates a station. All options are checked before any state changes, so a bad
// one leaves the station as it was. The new record is in place before the indication goes out, so
// the confirm finds it in state "indicated". Returns the aid used.
std::string DriverSim::staAssoc(Host& h, Station& st, const std::vector<std::string>& w, bool& ok) {
  auto o = options(w, 0);
  auto fail = [&](const std::string& why) {
    ok = false;
    return why;
  };
  // Starts from the station's own address, SSID and information element; the options then override
  // single fields.
  AssocInd a;
  a.mac = st.mac;
  a.ssid = st.ssid;
  a.rsnIe = st.assocIe;
  long v = 0;
  // Each branch tests the value along with the key, so a known key with a value out of range, such
  // as "aid=70000", falls through to the "bad option" answer.
  for (auto& [k, val] : o) {
    Bytes b;
    if (k == "ssid") {
      a.ssid = val;
      // Turns "%20" into spaces, since an option is a single word: "My%20Net" becomes "My Net".
      for (size_t i; (i = a.ssid.find("%20")) != std::string::npos;) a.ssid.replace(i, 3, " ");
    } else if (k == "ie" && parseHex(val, b)) {
      a.rsnIe = b;
    } else if (k == "auth" && number(val, 0, 0xffffffffL, &v)) {
      a.authType = uint32_t(v);
    } else if (k == "aid" && number(val, 0, 0xffff, &v)) {
      a.aid = uint16_t(v);
    } else if (k == "b" && number(val, 0, 0xffffffffL, &v)) {
      a.dot11bSta = uint32_t(v);
    } else if (k == "bp" && number(val, 0, 0xffffffffL, &v)) {
      a.bpInd = uint32_t(v);
    } else if (k == "prev" && parseHex(val, b) && b.size() == 6) {
      // Giving a previous access point's address is what makes this a reassociation and selects
      // QBX_SME_REASSOC_IND below.
      a.reassoc = true;
      a.prevApMac = b;
    } else if (k == "ssidlen" && number(val, 0, 255, &v)) {
      a.ssidLenByte = int(v);
    } else if (k == "flags" && number(val, 0, 0xffff, &v)) {
      a.assocFlags = uint16_t(v);
    } else if (k == "word3" && number(val, 0, 0xffffffffL, &v)) {
      a.assocWord3 = uint32_t(v);
    } else if (k == "byte" && number(val, 0, 255, &v)) {
      a.assocByte = uint8_t(v);
    } else if (k == "staindex" && number(val, 0, 0xffff, &v)) {
      a.staIndex = uint16_t(v);
    } else if (k == "cut" && number(val, 0, 4096, &v)) {
    } else {
      return fail("bad option " + k + "=" + val);
    }
  }
  // a new indication stands for the station: its older instance is gone
  MacSta* s = findSta(st.mac);
  // Must come before freeAid, which counts only indicated and associated stations: a lone station
  // that had aid 2 is given 2 again, not 3.
  if (s) s->state = "replaced";
  if (!o.count("aid")) a.aid = freeAid();
  // Follows the aid, so it has to come after the aid has been settled.
  if (!o.count("staindex")) a.staIndex = a.aid;
  a.stations = radioStations;
  a.utilisation = radioUtil;
  Bytes body = assocIndBody(a);
  // "cut=10" leaves the first 10 bytes of the finished body; the minimum keeps a larger number
  // from lengthening it. emit computes the lengths afterwards, so the message is consistent but
  // its body ends early.
  if (o.count("cut")) body.resize(std::min<size_t>(body.size(), size_t(std::stol(o["cut"]))));
  if (!s) {
    // Growing the vector may move its elements, so the pointer is taken again from the new last
    // one.
    macStas.push_back({});
    s = &macStas.back();
  }
  *s = MacSta{};
  // The record left by an earlier departure no longer describes the station. The line above has
  // likewise cleared its old key, install count and confirm status.
  st.macGone.reset();
  s->mac = st.mac;
  s->aid = a.aid;
  s->staIndex = a.staIndex;
  s->reassoc = a.reassoc;
  s->state = "indicated";
  // A supplicant starts its handshakes anew with every association.
  if (st.kind == Station::Model && st.model && st.model->state() != hvxpeer::StaState::WaitMsg1) {
    // Built afresh from its configuration. A model still waiting for the first handshake message
    // has nothing to undo and is kept.
    st.model = std::make_unique<hvxpeer::StaModel>(st.modelCfg);
    h.trace("sim station " + macText(st.mac.data()) + " supplicant restarted for the new association");
  }
  uint16_t type = a.reassoc ? QBX_SME_REASSOC_IND : QBX_SME_ASSOC_IND;
  h.trace("sim station " + macText(st.mac.data()) + (a.reassoc ? " reassociates" : " associates") + " with aid " +
          std::to_string(a.aid));
  emit(h, CCD_ID_MAC, type, 0, body, macPid());
  return std::to_string(a.aid) + "\n";
}

// Makes a station leave by itself and indicates that to the radio manager. An aid given explicitly
// is used as it is, which also allows an indication for a station that never associated.
std::string DriverSim::staLeave(Host& h, Station& st, const std::vector<std::string>& w, bool& ok) {
  auto o = options(w, 0);
  // -1 lies outside the range accepted for the option and so means that no aid was given.
  long code = 0, aid = -1;
  if ((o.count("code") && !number(o["code"], 0, 0xffffffffL, &code)) || (o.count("aid") && !number(o["aid"], 0, 0xffff, &aid))) {
    ok = false;
    return "bad option";
  }
  // A station the MAC no longer holds leaves with its last aid.
  MacSta* s = findSta(st.mac);
  // The live record comes first, then the one kept at departure; null if the station has neither.
  const MacSta* last = s ? s : st.macGone ? &*st.macGone : nullptr;
  if (!last && aid < 0) {
    ok = false;
    return "station never associated";
  }
  // Taken before depart, because `last` may point at the very record that depart removes. With no
  // aid given `last` is not null, as the test above has returned otherwise.
  uint16_t a = aid >= 0 ? uint16_t(aid) : last->aid;
  if (s) depart(h, s, "left");
  emit(h, CCD_ID_MAC, QBX_SME_DISASSOC_IND, 0, disassocIndBody(uint32_t(code), st.mac, a, counters(kStaCounters, 4000)),
       macPid());
  return "";
}

// Only sends the indication; the station and its keys are left as they are.
std::string DriverSim::staMicFailure(Host& h, Station& st, const std::vector<std::string>& w, bool& ok) {
  auto o = options(w, 0);
  long multicast = 0, keyId = 0;
  if ((o.count("multicast") && !number(o["multicast"], 0, 1, &multicast)) ||
      (o.count("keyid") && !number(o["keyid"], 0, 3, &keyId))) {
    ok = false;
    return "bad option";
  }
  // Without a device the BSSID is six zero bytes.
  Bytes bssid = h.devices.empty() ? Bytes(6) : Bytes(h.devices[0]->dev_addr, h.devices[0]->dev_addr + 6);
  emit(h, CCD_ID_MAC, QBX_SME_MIC_FAILURE_IND, 0,
       micFailureBody(bssid, st.mac, uint32_t(multicast), uint8_t(keyId), Bytes{1, 0, 0, 0, 0, 0}), macPid());
  return "";
}

std::string DriverSim::staShow(const Station& st) const {
  // The departed record is a fallback: a live one found in the loop below replaces it.
  const MacSta* view = st.macGone ? &*st.macGone : nullptr;
  for (const MacSta& s : macStas)
    if (s.mac == st.mac) view = &s;
  if (!view) return "mac_state none\n";
  const MacSta& s = *view;
  return "mac_state " + s.state + "\nmac_aid " + std::to_string(s.aid) + "\nmac_cnf " + std::to_string(s.cnfStatus) +
         "\nmac_cipher " + std::to_string(s.cipher) + "\nmac_key " + hexOf(s.key.data(), s.key.size()) +
         "\nmac_key_installs " + std::to_string(s.keyInstalls) + "\n";
}

std::string DriverSim::show(Host& h) const {
  auto line = [](const std::string& k, const std::string& v) { return k + " " + v + "\n"; };
  std::string t;
  t += line("enabled", enabled ? "1" : "0");
  t += line("enables", std::to_string(enables));
  t += line("disables", std::to_string(disables));
  t += line("bridged_at_enable", bridgedAtEnable ? "1" : "0");
  // "none" tells an image that was never loaded from one loaded with length 0.
  t += line("image_len", imageLoaded ? std::to_string(image.size()) : "none");
  t += line("image", hexOf(image.data(), image.size()));
  t += line("cfg_items", std::to_string(cfgItems.size()));
  for (auto& [id, v] : cfgItems) t += "cfg " + std::to_string(id) + " " + hexOf(v.data(), v.size()) + "\n";
  t += line("bss", bssUp ? "up" : "down");
  t += line("bss_type", std::to_string(bssType));
  t += line("channel", std::to_string(channel));
  t += line("sec_chan_pos", std::to_string(secChanPos));
  // Position 2 puts the secondary channel 4 above and 1 puts it 4 below: channel 36 with 2 gives
  // 40, channel 40 with 1 gives 36. Another position prints 0.
  int sec = secChanPos == 2 ? channel + 4 : secChanPos == 1 ? channel - 4 : 0;
  t += line("secondary", std::to_string(sec));
  t += line("last_switch", lastSwitch.empty() ? "none" : lastSwitch);
  t += line("switch_count", std::to_string(switchCount));
  t += line("ssid", bssSsid);
  for (const std::string& s : ssids) t += line("ssid_entry", s);
  t += line("ie", hexOf(apIe.data(), apIe.size()));
  t += line("dot11_mode", std::to_string(dot11Mode));
  t += line("rates", hexOf(rates.data(), rates.size()));
  t += line("cell_power", std::to_string(cellSizeMaxPower));
  t += line("stop_reason", std::to_string(stopReason));
  t += line("group_cipher", std::to_string(groupCipher));
  t += line("group_key", hexOf(groupKey.data(), groupKey.size()));
  t += line("group_installs", std::to_string(groupInstalls));
  t += line("measurements", std::to_string(measurements));
  t += line("meas_channels", hexOf(lastMeasChannels.data(), lastMeasChannels.size()));
  for (const MacSta& s : macStas)
    t += "station " + macText(s.mac.data()) + " aid " + std::to_string(s.aid) + " " + s.state + " key " +
         hexOf(s.key.data(), s.key.size()) + "\n";
  (void)h;
  return t;
}

// drv set country CC | channels CH:PW,... | bands N | chains TX RX | bond N | extant N
// drv devind [EVENT] | drv reset | drv mac MAC | drv eth up|down [MAC]
// answer TYPE normal|silent|malformed|refuse [STATUS] | answer show
// meas period N | meas load STATIONS UTIL | meas chan CH RSSI | meas clear | meas report
// meas neighbour BSSID CH [rssi= snr= data= stations= util= ssid=]
// radio show
std::string DriverSim::command(Host& h, const std::vector<std::string>& w, bool& ok) {
  auto fail = [&](const std::string& why) {
    ok = false;
    return why;
  };
  const std::string& c = w[0];
  // The initial 0 matters: "drv devind" without an event sends this value.
  long v = 0, v2 = 0;
  if (c == "radio" && w.size() == 2 && w[1] == "show") return show(h);
  if (c == "answer" && w.size() == 2 && w[1] == "show") {
    std::string t;
    for (auto& [type, a] : answers) {
      // Indexed by the numeric value of Mode, so the order here has to follow that of the
      // enumeration.
      static const char* names[] = {"normal", "silent", "refuse", "malformed"};
      // The table holds only the type, so the family is worked out from its range: below 0x1000
      // the driver, 0x1300 to 0x13ff kns, the rest the MAC.
      uint16_t fam = type < 0x1000 ? CCD_ID_DRV : (type >= 0x1300 && type < 0x1400) ? CCD_ID_KNS : CCD_ID_MAC;
      t += msgName(fam, type) + " " + names[int(a.mode)] +
           (a.mode == Mode::Refuse ? " " + std::to_string(a.status) : "") + "\n";
    }
    return t;
  }
  if (c == "answer" && (w.size() == 3 || w.size() == 4)) {
    uint16_t fam = 0;
    uint16_t type = msgTypeOf(w[1], &fam);
    if (!type || (fam != CCD_ID_DRV && fam != CCD_ID_MAC && fam != CCD_ID_KNS)) return fail("unknown message " + w[1]);
    // knsIntercept acts on silent and refuse alone, so a malformed setting would have no effect
    // there.
    if (fam == CCD_ID_KNS && w[2] == "malformed") return fail("kns answers can be silent or refused");
    Answer a;
    if (w[2] == "normal") a.mode = Mode::Normal;
    else if (w[2] == "silent") a.mode = Mode::Silent;
    else if (w[2] == "malformed") a.mode = Mode::Malformed;
    else if (w[2] == "refuse") a.mode = Mode::Refuse;
    else return fail("mode is normal, silent, refuse or malformed");
    if (w.size() == 4) {
      // A status goes with refuse only and must be at least 1, because 0 in the table means that
      // none was given.
      if (a.mode != Mode::Refuse || !number(w[3], 1, 0xffffffffL, &v)) return fail("bad status");
      a.status = uint32_t(v);
    }
    // Normal is the absence of an entry, so "answer show" lists only the types that have been
    // changed.
    if (a.mode == Mode::Normal) answers.erase(type);
    else answers[type] = a;
    return "";
  }
  if (c == "drv" && w.size() >= 2) {
    const std::string& s = w[1];
    if (s == "set" && w.size() >= 4) {
      const std::string& k = w[2];
      if (k == "country" && w.size() == 4 && w[3].size() >= 2 && w[3].size() <= 3) {
        country = w[3];
        // Pads a two-letter code to three characters, so "US" is kept as "US " with a space at the
        // end.
        if (country.size() == 2) country += ' ';
        return "";
      }
      if (k == "channels" && w.size() == 4) {
        std::vector<std::pair<uint8_t, int8_t>> list;
        size_t i = 0;
        const std::string& l = w[3];
        // Walks the entries between commas: "36:17,40:15" gives (36, 17) and (40, 15). A comma at
        // the very end is accepted, while an empty entry in the middle fails for want of a colon.
        while (i < l.size()) {
          size_t j = l.find(',', i);
          if (j == std::string::npos) j = l.size();
          std::string e = l.substr(i, j - i);
          size_t colon = e.find(':');
          if (colon == std::string::npos || !number(e.substr(0, colon), 0, 255, &v) ||
              !number(e.substr(colon + 1), -128, 127, &v2))
            return fail("channels are CH:POWER,...");
          list.emplace_back(uint8_t(v), int8_t(v2));
          i = j + 1;
        }
        if (list.size() > 255) return fail("at most 255 channels");
        // Replaced only after every entry has parsed, so a bad list leaves the old one. Like the
        // other "drv set" values it is sent with the next device indication, not by this command.
        channels = list;
        return "";
      }
      // The comma operator stores the value and then yields the empty answer. A value out of range
      // fails the condition and ends at "bad drv set".
      if (k == "bands" && w.size() == 4 && number(w[3], 0, 255, &v)) return bands = uint8_t(v), "";
      if (k == "bond" && w.size() == 4 && number(w[3], 0, 255, &v)) return bondAllowed = uint8_t(v), "";
      if (k == "extant" && w.size() == 4 && number(w[3], 0, 255, &v)) return extAnt = uint8_t(v), "";
      if (k == "chains" && w.size() == 5 && number(w[3], 0, 255, &v) && number(w[4], 0, 255, &v2)) {
        txChains = uint8_t(v);
        rxChains = uint8_t(v2);
        return "";
      }
      return fail("bad drv set");
    }
    if (s == "devind" && w.size() <= 3) {
      if (w.size() == 3 && !number(w[2], 0, 0xffffffffL, &v)) return fail("bad event");
      sendDeviceInds(h, uint32_t(v));
      return "";
    }
    // The driver reports a radio reset: whatever ran on the radio is gone.
    if (s == "reset" && w.size() == 2) {
      // A pending enable is dropped too, so an image that comes in after the reset is stored
      // without enabling the radio.
      enabled = enabling = false;
      bssDown(h);
      sendDeviceInds(h, 1);
      return "";
    }
    if (s == "mac" && w.size() == 3) {
      Bytes m;
      if (!parseHex(w[2], m) || m.size() != 6 || h.devices.empty()) return fail("bad address");
      // Changes the device's own address, then reports it with event 2 so that the radio manager
      // learns of it.
      std::memcpy(h.devices[0]->dev_addr, m.data(), 6);
      sendDeviceInds(h, 2);
      return "";
    }
    if (s == "eth" && (w.size() == 3 || w.size() == 4) && (w[2] == "up" || w[2] == "down")) {
      Bytes m;
      // Checked before anything is stored, so a bad address changes neither the link state nor
      // ethMac.
      if (w.size() == 4 && (!parseHex(w[3], m) || m.size() != 6)) return fail("bad address");
      if (w.size() == 4) ethMac = m;
      ethState = w[2] == "up" ? 1 : 0;
      sendEthInd(h);
      return "";
    }
    return fail("bad drv command");
  }
  if (c == "meas" && w.size() >= 2) {
    const std::string& s = w[1];
    if (s == "clear" && w.size() == 2) {
      // Clears the per-channel values and the neighbours; the period and load set by "meas" stay.
      chanMeas.clear();
      neighbours.clear();
      return "";
    }
    // The MAC's periodic report, now: over the last request's channels.
    if (s == "report" && w.size() == 2) {
      if (lastMeasChannels.empty()) return fail("no measurement requested yet");
      sendMeasInd(h, 0);
      return "";
    }
    if (s == "period" && w.size() == 3 && number(w[2], 0, 0xffffffffL, &v)) return measPeriod = uint32_t(v), "";
    if (s == "load" && w.size() == 4 && number(w[2], 0, 0xffff, &v) && number(w[3], 0, 0xffff, &v2)) {
      radioStations = uint16_t(v);
      radioUtil = uint16_t(v2);
      return "";
    }
    if (s == "chan" && w.size() == 4 && number(w[2], 0, 255, &v) && number(w[3], -128, 127, &v2)) {
      // Creates the channel's entry if there is none. It shows in a report only when the last
      // request named that channel.
      chanMeas[uint8_t(v)].rssi = int8_t(v2);
      return "";
    }
    if (s == "neighbour" && w.size() >= 4) {
      Neighbour nb;
      if (!parseHex(w[2], nb.bssid) || nb.bssid.size() != 6 || !number(w[3], 0, 255, &v)) return fail("bad neighbour");
      nb.channel = uint8_t(v);
      // Options start after the four fixed words. `v` can be used again here because the channel
      // has already been stored.
      for (auto& [k, val] : options(w, 4)) {
        if (k == "rssi" && number(val, -128, 127, &v)) nb.rssi = int8_t(v);
        else if (k == "snr" && number(val, 0, 255, &v)) nb.snr = uint8_t(v);
        else if (k == "data" && number(val, 0, 0xffff, &v)) nb.dataCount = uint16_t(v);
        else if (k == "stations" && number(val, 0, 0xffff, &v)) nb.stations = uint16_t(v);
        else if (k == "util" && number(val, 0, 0xffff, &v)) nb.util = uint16_t(v);
        else if (k == "ssid" && val.size() <= 32) nb.ssid = val;
        else return fail("bad option " + k);
      }
      if (neighbours.size() >= 127) return fail("at most 127 neighbours");
      // Added only once all options are good. A BSSID given twice makes two entries, as nothing
      // looks for an existing one; "meas clear" empties the list.
      neighbours.push_back(nb);
      return "";
    }
    return fail("bad meas command");
  }
  return fail("unknown command");
}

}  // namespace khost
