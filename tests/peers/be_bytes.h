// Big-endian writers and readers for the byte strings tests build and check
// (netlink requests, radio-manager messages, filter specs).
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace hvxpeer
