// What another process writes to a bypass file, over arbitrary bytes: the
// parser takes one or two hexadecimal digits (and a line end) and nothing
// else, and a byte it takes is the one the text names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bypass.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  uint8_t top = 0;
  if (khost::BypassFiles::parseWrite(text, &top)) {
    std::string t = text;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    if (t.empty() || t.size() > 2 || std::stoul(t, nullptr, 16) != top) __builtin_trap();
  }
  // the rendered file holds the word after 32 characters of its second line
  uint32_t word = size >= 4 ? uint32_t(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3] : 0;
  std::string file = khost::BypassFiles::render("wlan0", word);
  size_t nl = file.find('\n');
  if (nl == std::string::npos || std::stoul(file.substr(nl + 1 + 32), nullptr, 16) != word) __builtin_trap();
  return 0;
}
