// A scripted authenticator for testing the station peers: it builds the
// four-way and group-key messages from the same textbook derivations and
// checks the station's answers. It is deliberately tiny: no timers, no
// retries, one station.
#pragma once

#include "sta_model.h"

namespace hvxpeer {

struct ApConfig {
  std::string passphrase;
  std::string ssid;
  Mac aa{}, spa{};
  bool wpa2 = true;
  Cipher pairwise = Cipher::Ccmp;
  Cipher group = Cipher::Ccmp;
  Bytes apIe;          // element in message 3; empty: stationIe(wpa2, pairwise, group)
  Bytes staIe;         // element expected in message 2; empty: not checked
  Bytes gtk;           // empty: derived from a random GMK
  int gtkIndex = 1;
};

// The station that joins an AP of this configuration: the same passphrase,
// network, addresses, protocol and ciphers.
inline StaConfig stationFor(const ApConfig& c) {
  StaConfig s;
  s.passphrase = c.passphrase;
  s.ssid = c.ssid;
  s.aa = c.aa;
  s.spa = c.spa;
  s.wpa2 = c.wpa2;
  s.pairwise = c.pairwise;
  s.group = c.group;
  return s;
}

class TestAp {
 public:
  explicit TestAp(ApConfig cfg);
  Bytes msg1();
  // Checks message 2 (replay counter, MIC, element) and returns message 3;
  // empty with error() set on failure.
  Bytes onMsg2(const Bytes& frame);
  bool onMsg4(const Bytes& frame);
  Bytes group1();
  bool onGroup2(const Bytes& frame);
  // Replaces the GTK (a rekey) with the next index.
  void rekey();

  const Bytes& pmk() const { return pmk_; }
  const Bytes& ptk() const { return ptk_; }
  Bytes tk() const { return Bytes(ptk_.begin() + 32, ptk_.end()); }
  const Bytes& gtk() const { return cfg_.gtk; }
  int gtkIndex() const { return cfg_.gtkIndex; }
  const Bytes& staIeSeen() const { return staIeSeen_; }
  const std::string& error() const { return err_; }

 private:
  EapolKey base(uint16_t keyInfo);
  Bytes fail(std::string why) {
    err_ = std::move(why);
    return {};
  }
  bool refuse(std::string why) {
    err_ = std::move(why);
    return false;
  }
  int version() const { return cfg_.pairwise == Cipher::Ccmp ? 2 : 1; }
  size_t tkLen(Cipher c) const { return c == Cipher::Ccmp ? 16 : 32; }

  ApConfig cfg_;
  Bytes pmk_, ptk_, anonce_, gnonce_, staIeSeen_;
  uint64_t replay_ = 0;
  std::string err_;
};

}  // namespace hvxpeer
