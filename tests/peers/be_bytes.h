// Big-endian writers and readers for the byte strings tests build and check
// (netlink requests, radio-manager messages, filter specs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace hvxpeer {

inline void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, uint16_t(v >> 16));
  put16(b, uint16_t(v));
}
inline uint16_t get16(const std::vector<uint8_t>& b, size_t off) {
  return uint16_t(b.at(off) << 8 | b.at(off + 1));
}
inline uint32_t get32(const std::vector<uint8_t>& b, size_t off) {
  return uint32_t(get16(b, off)) << 16 | get16(b, off + 2);
}

// Head of every kns filter request: transId, the interface name in 16 bytes
// (NUL-padded; no NUL when it is 16 long), direction.
inline std::vector<uint8_t> knsFilHead(uint32_t transId, const std::string& ifName, uint32_t dir) {
  std::vector<uint8_t> b;
  put32(b, transId);
  b.resize(b.size() + 16, 0);
  std::memcpy(&b[4], ifName.data(), ifName.size() < 16 ? ifName.size() : 16);
  put32(b, dir);
  return b;
}

// A netlink datagram carrying one module message: the netlink header and the
// device index in host order, then {u16 type; u16 length} big-endian and the
// body. msgLenAdjust changes the message's length word only; `tail` zero bytes
// after the body count in the netlink length only.
inline std::vector<uint8_t> nlModuleMessage(uint16_t family, uint16_t flags, uint32_t seq, uint32_t pid,
                                            uint32_t devIndex, uint16_t type, const std::vector<uint8_t>& body,
                                            int msgLenAdjust = 0, size_t tail = 0) {
  std::vector<uint8_t> m(20, 0);
  uint32_t len = uint32_t(24 + body.size() + tail);
  std::memcpy(&m[0], &len, 4);
  std::memcpy(&m[4], &family, 2);
  std::memcpy(&m[6], &flags, 2);
  std::memcpy(&m[8], &seq, 4);
  std::memcpy(&m[12], &pid, 4);
  std::memcpy(&m[16], &devIndex, 4);
  put16(m, type);
  put16(m, uint16_t(4 + body.size() + msgLenAdjust));
  m.insert(m.end(), body.begin(), body.end());
  m.resize(m.size() + tail, 0);
  return m;
}

}  // namespace hvxpeer
