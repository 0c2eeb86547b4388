/*
 * Plays the access point's side of the WPA/WPA2 key handshakes for one station. The constructor
 * settles the PMK and group key. msg1() and onMsg2() then build the pairwise messages, and
 * onMsg4() checks the last answer. onMsg2() derives ptk_, which onMsg4(), group1() and onGroup2()
 * use, so it must come before them. base() raises the shared replay counter for every message
 * built.
 */
#include "test_ap.h"

#include <openssl/rand.h>

#include <cstring>

namespace hvxpeer {

TestAp::TestAp(ApConfig cfg) : cfg_(std::move(cfg)) {
  pmk_ = pskFromPassphrase(cfg_.passphrase, Bytes(cfg_.ssid.begin(), cfg_.ssid.end()));
  if (cfg_.apIe.empty()) cfg_.apIe = stationIe(cfg_.wpa2, cfg_.pairwise, cfg_.group);
  gnonce_.resize(32);
  RAND_bytes(gnonce_.data(), 32);
  if (cfg_.gtk.empty()) {
    Bytes gmk(32);
    RAND_bytes(gmk.data(), 32);
    // gtkExpand mixes in gnonce_, so the nonce must be filled before this point.
    cfg_.gtk = gtkExpand(gmk, cfg_.aa, gnonce_, tkLen(cfg_.group));
  }
}

EapolKey TestAp::base(uint16_t keyInfo) {
  EapolKey k;
  k.dst = cfg_.spa;
  k.src = cfg_.aa;
  k.descType = cfg_.wpa2 ? kDescRsn : kDescWpa;
  k.keyInfo = static_cast<uint16_t>(version() | keyInfo);
  ++replay_;
  // The counter goes out big-endian: the first message carries seven zero bytes and then 1.
  for (int i = 0; i < 8; ++i) k.replay[i] = static_cast<uint8_t>(replay_ >> (56 - 8 * i));
  return k;
}

Bytes TestAp::msg1() {
  anonce_.resize(32);
  RAND_bytes(anonce_.data(), 32);
  EapolKey k = base(kKiPairwise | kKiAck);
  k.keyLen = static_cast<uint16_t>(tkLen(cfg_.pairwise));
  std::copy(anonce_.begin(), anonce_.end(), k.nonce.begin());
  return buildEapolKey(k);
}

// Handing in the same message 2 twice fails the second time, because building message 3 has moved
// replay_ on. Success does not clear err_, so judge by the returned frame.
Bytes TestAp::onMsg2(const Bytes& f) {
  auto m = parseEapolKey(f.data(), f.size());
  if (!m || !m->has(kKiMic) || !m->has(kKiPairwise)) return fail("message 2 malformed");
  uint8_t want[8];
  for (int i = 0; i < 8; ++i) want[i] = static_cast<uint8_t>(replay_ >> (56 - 8 * i));
  if (std::memcmp(m->replay.data(), want, 8) != 0) return fail("message 2 replay counter");
  Bytes snonce(m->nonce.begin(), m->nonce.end());
  // The PTK must exist before the MIC can be checked, since its first 16 bytes are the KCK. CCMP
  // needs 48 bytes: KCK 16, KEK 16, TK 16. TKIP's TK is 32, which makes 64.
  ptk_ = ptkExpand(pmk_, cfg_.aa, cfg_.spa, anonce_, snonce,
                   cfg_.pairwise == Cipher::Ccmp ? 48 : 64);
  Bytes kck(ptk_.begin(), ptk_.begin() + 16), kek(ptk_.begin() + 16, ptk_.begin() + 32);
  if (!verifyEapolKeyMic(f.data(), f.size(), kck)) return fail("message 2 MIC");
  staIeSeen_ = m->data;
  if (!cfg_.staIe.empty() && m->data != cfg_.staIe) return fail("message 2 element");

  EapolKey k = base(kKiPairwise | kKiAck | kKiMic | kKiInstall);
  k.keyLen = static_cast<uint16_t>(tkLen(cfg_.pairwise));
  std::copy(anonce_.begin(), anonce_.end(), k.nonce.begin());
  if (!cfg_.wpa2) {
    k.data = cfg_.apIe;
  } else {
    k.keyInfo |= kKiSecure | kKiEncData;
    Bytes kd = cfg_.apIe;
    // The length byte counts the OUI, type, key index and reserved byte besides the key: a 16-byte
    // GTK gives 22.
    Bytes kde{0xDD, static_cast<uint8_t>(cfg_.gtk.size() + 6), 0x00, 0x0F, 0xAC, 0x01,
              static_cast<uint8_t>(cfg_.gtkIndex & 3), 0x00};
    kde.insert(kde.end(), cfg_.gtk.begin(), cfg_.gtk.end());
    kd.insert(kd.end(), kde.begin(), kde.end());
    if (version() == 2) {
      // AES key wrap takes whole 8-byte blocks. 46 bytes get 0xDD and one zero, making 48.
      if (kd.size() % 8) {
        kd.push_back(0xDD);
        while (kd.size() % 8) kd.push_back(0);
      }
      k.data = aesKeyWrap(kek, kd);
    } else {
      RAND_bytes(k.iv.data(), 16);
      k.data = rc4KeyData(k.iv.data(), kek, kd);
    }
  }
  return buildEapolKey(k, kck);
}

bool TestAp::onMsg4(const Bytes& f) {
  auto m = parseEapolKey(f.data(), f.size());
  if (!m || !m->has(kKiMic) || !m->has(kKiPairwise)) return refuse("message 4 malformed");
  uint8_t want[8];
  for (int i = 0; i < 8; ++i) want[i] = static_cast<uint8_t>(replay_ >> (56 - 8 * i));
  if (std::memcmp(m->replay.data(), want, 8) != 0) return refuse("message 4 replay");
  if (!verifyEapolKeyMic(f.data(), f.size(), Bytes(ptk_.begin(), ptk_.begin() + 16)))
    return refuse("message 4 MIC");
  return true;
}

Bytes TestAp::group1() {
  Bytes kck(ptk_.begin(), ptk_.begin() + 16), kek(ptk_.begin() + 16, ptk_.begin() + 32);
  // The key index also travels in bits 4 and 5 of the key information, so index 2 sets 0x20. Under
  // WPA the key data is the bare GTK, which leaves this as its index.
  EapolKey k = base(kKiAck | kKiMic | kKiSecure | kKiEncData |
                    static_cast<uint16_t>((cfg_.gtkIndex & 3) << 4));
  std::copy(gnonce_.begin(), gnonce_.end(), k.nonce.begin());
  Bytes kd = cfg_.gtk;
  if (cfg_.wpa2) {
    kd = {0xDD, static_cast<uint8_t>(cfg_.gtk.size() + 6), 0x00, 0x0F, 0xAC, 0x01,
          static_cast<uint8_t>(cfg_.gtkIndex & 3), 0x00};
    kd.insert(kd.end(), cfg_.gtk.begin(), cfg_.gtk.end());
  }
  k.keyLen = static_cast<uint16_t>(cfg_.gtk.size());
  if (version() == 2) {
    while (kd.size() % 8) kd.push_back(0);
    k.data = aesKeyWrap(kek, kd);
  } else {
    for (int i = 0; i < 16; ++i) k.iv[i] = static_cast<uint8_t>(replay_ + i);
    k.data = rc4KeyData(k.iv.data(), kek, kd);
  }
  return buildEapolKey(k, kck);
}

bool TestAp::onGroup2(const Bytes& f) {
  auto m = parseEapolKey(f.data(), f.size());
  // Group messages leave the pairwise bit clear, so a message 4 is refused here.
  if (!m || !m->has(kKiMic) || m->has(kKiPairwise)) return refuse("group message 2 malformed");
  if (!verifyEapolKeyMic(f.data(), f.size(), Bytes(ptk_.begin(), ptk_.begin() + 16)))
    return refuse("group message 2 MIC");
  return true;
}

void TestAp::rekey() {
  Bytes gmk(32);
  RAND_bytes(gmk.data(), 32);
  // group1() sends this nonce, so it is renewed together with the key. The station learns of
  // neither until group1() is called.
  RAND_bytes(gnonce_.data(), 32);
  cfg_.gtk = gtkExpand(gmk, cfg_.aa, gnonce_, tkLen(cfg_.group));
  cfg_.gtkIndex = cfg_.gtkIndex == 1 ? 2 : 1;
}

}  // namespace hvxpeer
