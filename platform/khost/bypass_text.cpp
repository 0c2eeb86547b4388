// The bypass file's text and the parser of what is written to it, apart
// from the host so that a fuzz target can take them alone.
#include <cstdio>

#include "bypass.h"

namespace khost {

std::string BypassFiles::render(const std::string& radio, uint32_t word) {
  // the label fills the first 32 characters of the second line exactly
  char line2[64];
  std::snprintf(line2, sizeof line2, "%-32.32s%08x\n", "bypass word (dscp2tcid 0x20<<24)", word);
  return radio + " bypass control\n" + line2;
}

bool BypassFiles::parseWrite(const std::string& text, uint8_t* top) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  if (t.empty() || t.size() > 2) return false;
  unsigned v = 0;
  for (char c : t) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + unsigned(d);
  }
  *top = uint8_t(v);
  return true;
}

}  // namespace khost
