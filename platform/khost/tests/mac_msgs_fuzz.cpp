// The simulator's readers of the radio manager's requests, over arbitrary
// bodies: every reader stops at the end of the body, and what it reads is
// bounded by it.
#include <cstddef>
#include <cstdint>

#include "mac_msgs.h"

using namespace khost::mac;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* b = data + 1;
  size_t n = size - 1;
  std::string why;
  switch (data[0] % 11) {
    case 0:
      parseRadioReq(b, n, &why);
      break;
    case 1:
      if (auto l = parseCfgList(b, n, &why)) {
        size_t sum = 0;
        for (const CfgItem& it : *l) sum += 8 + it.value.size();
        if (sum > n) __builtin_trap();
      }
      break;
    case 2:
      if (auto q = parseStartBssReq(b, n, &why); q && q->ssids.size() > 255) __builtin_trap();
      break;
    case 3:
      if (auto q = parseSetContextReq(b, n, &why)) parseKeyBlock(q->block, &why);
      break;
    case 4:
      parseAssocCnf(b, n, &why);
      break;
    case 5:
      parseDisassocReq(b, n, &why);
      break;
    case 6:
      parseDisassocCnf(b, n, &why);
      break;
    case 7:
      parseSwitchReq(b, n, &why);
      break;
    case 8:
      parseMeasReq(b, n, &why);
      break;
    case 9:
      parseStatsReq(b, n, &why);
      break;
    default:
      parseStopBssReq(b, n, &why);
      break;
  }
  return 0;
}
