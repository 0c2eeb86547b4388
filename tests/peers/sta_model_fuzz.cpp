// Arbitrary frames from the authenticator's side, to a station in each state.
#include <cstddef>
#include <cstdint>

#include "sta_model.h"
#include "test_ap.h"

using namespace hvxpeer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  StaConfig s;
  s.pmk = Bytes(32, 0x11);
  s.ssid = "fuzz";
  s.aa = {2, 0, 0, 0, 0, 1};
  s.spa = {2, 0, 0, 0, 0, 2};
  s.wpa2 = data[0] & 1;
  s.pairwise = data[0] & 2 ? Cipher::Tkip : Cipher::Ccmp;
  s.snonce = Bytes(32, 0x22);
  StaModel sta(s);
  // Bring the station to the state chosen by the second bit pair.
  Bytes out;
  if (data[0] & 4) {
    EapolKey m1;
    m1.dst = s.spa;
    m1.src = s.aa;
    m1.descType = s.wpa2 ? kDescRsn : kDescWpa;
    m1.keyInfo = static_cast<uint16_t>((s.pairwise == Cipher::Ccmp ? 2 : 1) | kKiPairwise | kKiAck);
    sta.onFrame(buildEapolKey(m1), &out);
  }
  sta.onFrame(data + 1, size - 1, &out);
  Bytes kd(data + 1, data + size);
  int idx;
  findGtkKde(kd, &idx);
  findElement(kd, 48);
  findElement(kd, 221);
  return 0;
}
