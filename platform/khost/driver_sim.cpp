// The driver and MAC simulator of the kernel host: the driver's
// registration answer and EAPOL transmission to stations; every message is
// traced.
#include <cstdio>
#include <cstring>

#include "khost.h"

namespace khost {

constexpr uint16_t CCD_ID_DRV = 17;
constexpr uint16_t DRV_REG_REQ = 0x0001;
constexpr uint16_t DRV_REG_RSP = 0x0002;
constexpr uint16_t DRV_EAPOL_TX_REQ = 0x0004;
constexpr size_t kEapolTxMax = 3000;  // the agent's message buffer holds 3028 bytes

std::vector<uint8_t> DriverSim::reply(const uint8_t* req, uint16_t family, uint16_t msgType,
                                      const std::vector<uint8_t>& body) {
  std::vector<uint8_t> m(24 + body.size());
  uint32_t len = uint32_t(m.size());
  std::memcpy(&m[0], &len, 4);
  std::memcpy(&m[4], req + 4, 16);
  std::memcpy(&m[4], &family, 2);
  m[20] = uint8_t(msgType >> 8);
  m[21] = uint8_t(msgType);
  uint16_t ml = uint16_t(4 + body.size());
  m[22] = uint8_t(ml >> 8);
  m[23] = uint8_t(ml);
  std::memcpy(&m[24], body.data(), body.size());
  return m;
}

DriverSim::DriverSim() {
  // Registration for channel 17 or 19: answered on channel 17 with the
  // channel registered, in host order.
  on(CCD_ID_DRV, DRV_REG_REQ, [](Host& h, const uint8_t* m, size_t len, uint32_t from) {
    if (len < 32) {
      h.trace("drv DRV_REG_REQ too short, ignored");
      return;
    }
    uint32_t channel;
    std::memcpy(&channel, m + 24, 4);
    std::vector<uint8_t> body(4);
    std::memcpy(body.data(), &channel, 4);
    std::vector<uint8_t> r = reply(m, CCD_ID_DRV, DRV_REG_RSP, body);
    h.trace("drv registered channel " + std::to_string(channel) + " for port " + std::to_string(from));
    h.nlSend(r.data(), r.size(), from, 0);
  });
  // One EAPOL frame for one station of radio devIndex: the whole Ethernet
  // frame follows the message header; msgLen counts it plus 4.
  on(CCD_ID_DRV, DRV_EAPOL_TX_REQ, [](Host& h, const uint8_t* m, size_t len, uint32_t) {
    size_t msgLen = size_t(m[22] << 8 | m[23]);
    if (msgLen < 4 + 14 || 20 + msgLen > len || msgLen - 4 > kEapolTxMax) {
      h.trace("drv DRV_EAPOL_TX_REQ with message length " + std::to_string(msgLen) + " in " +
              std::to_string(len) + " bytes, dropped");
      return;
    }
    uint32_t devIndex;
    std::memcpy(&devIndex, m + 16, 4);
    h.eapolToStation(devIndex, m + 24, msgLen - 4);
  });
}

void DriverSim::receive(Host& h, const uint8_t* msg, size_t len, uint32_t from) {
  if (len < 24) {
    h.trace("drv message shorter than its header, dropped");
    return;
  }
  uint16_t family;
  std::memcpy(&family, msg + 4, 2);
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

}  // namespace khost
