/*
 * Writes and reads capture files in the classic pcap format, keeping only the frame bytes and the
 * link type. Writing builds the whole file in memory, least significant byte first, and stores it
 * in one go. Reading takes either byte order: the magic number settles the order once, and the
 * header and record fields are then decoded with it.
 */
#include "pcap_io.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace hvxpeer {

namespace {
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
uint32_t get32(const uint8_t* p, bool swap) {
  return swap ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
              : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}
}  // namespace

bool writePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& frames,
               uint32_t linkType) {
  std::vector<uint8_t> b;
  put32(b, 0xa1b2c3d4);
  put16(b, 2);
  put16(b, 4);
  put32(b, 0);
  put32(b, 0);
  put32(b, 65535);
  put32(b, linkType);
  uint32_t t = 1700000000;
  for (size_t i = 0; i < frames.size(); ++i) {
    put32(b, t);
    put32(b, static_cast<uint32_t>(i * 1000));  // 1 ms apart, in order
    put32(b, static_cast<uint32_t>(frames[i].size()));
    put32(b, static_cast<uint32_t>(frames[i].size()));
    b.insert(b.end(), frames[i].begin(), frames[i].end());
  }
  File f(std::fopen(path.c_str(), "wb"));
  return f && std::fwrite(b.data(), 1, b.size(), f.get()) == b.size();
}

bool readPcap(const std::string& path, std::vector<std::vector<uint8_t>>* frames,
              uint32_t* linkType) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  uint8_t h[24];
  if (std::fread(h, 1, 24, f.get()) != 24) return false;
  bool swap;
  // The second pattern of each pair is the magic of captures with nanosecond timestamps;
  // timestamps are skipped here, so both kinds read alike.
  if (std::memcmp(h, "\xd4\xc3\xb2\xa1", 4) == 0 || std::memcmp(h, "\x4d\x3c\xb2\xa1", 4) == 0)
    swap = false;
  else if (std::memcmp(h, "\xa1\xb2\xc3\xd4", 4) == 0 || std::memcmp(h, "\xa1\xb2\x3c\x4d", 4) == 0)
    swap = true;
  else
    return false;
  if (linkType) *linkType = get32(h + 20, swap);
  // Cleared only after the header is accepted; a failure further down leaves the frames read so
  // far in the caller's vector.
  frames->clear();
  uint8_t r[16];
  while (std::fread(r, 1, 16, f.get()) == 16) {
    uint32_t n = get32(r + 8, swap);
    // Bounds the allocation below, as the length comes straight from the file.
    if (n > 262144) return false;
    std::vector<uint8_t> fr(n);
    if (n && std::fread(fr.data(), 1, n, f.get()) != n) return false;
    frames->push_back(std::move(fr));
  }
  return true;
}

}  // namespace hvxpeer
