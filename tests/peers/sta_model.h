// Station-side model of the WPA/WPA2-PSK handshakes, written from the IEEE
// 802.11i frame layouts and key hierarchy with OpenSSL primitives only, so
// that it can judge the authenticator's frames without sharing its code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvxpeer {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

enum class Cipher { Tkip, Ccmp };

// Key Information bits.
constexpr uint16_t kKiVersionMask = 0x0007;
constexpr uint16_t kKiPairwise = 0x0008;
constexpr uint16_t kKiIndexMask = 0x0030;
constexpr uint16_t kKiInstall = 0x0040;
constexpr uint16_t kKiAck = 0x0080;
constexpr uint16_t kKiMic = 0x0100;
constexpr uint16_t kKiSecure = 0x0200;
constexpr uint16_t kKiError = 0x0400;
constexpr uint16_t kKiRequest = 0x0800;
constexpr uint16_t kKiEncData = 0x1000;

constexpr uint8_t kDescRsn = 2;
constexpr uint8_t kDescWpa = 254;

// ---- crypto, all through OpenSSL ----
// IEEE 802.11i PRF over HMAC-SHA1; returns `len` bytes.
Bytes prfSha1(const Bytes& key, std::string_view label, const Bytes& data, size_t len);
// Passphrase-to-PSK mapping: PBKDF2-SHA1, 4096 iterations, 32 bytes.
Bytes pskFromPassphrase(std::string_view passphrase, const Bytes& ssid);
// Pairwise key expansion; min/max ordering of addresses and nonces is done here.
Bytes ptkExpand(const Bytes& pmk, const Mac& aa, const Mac& spa, const Bytes& anonce,
                const Bytes& snonce, size_t len);
Bytes gtkExpand(const Bytes& gmk, const Mac& aa, const Bytes& gnonce, size_t len);
Bytes pmkId(const Bytes& pmk, const Mac& aa, const Mac& spa);
// RFC 3394 with the default IV; unwrap returns nullopt when the check fails.
Bytes aesKeyWrap(const Bytes& kek, const Bytes& plain);
std::optional<Bytes> aesKeyUnwrap(const Bytes& kek, const Bytes& wrapped);
// RC4 keyed by IV||KEK with the first 256 keystream bytes discarded (symmetric).
Bytes rc4KeyData(const uint8_t iv[16], const Bytes& kek, const Bytes& data);
// EAPOL-Key MIC over `eapol` (from the EAPOL header on, MIC field zeroed):
// version 1 HMAC-MD5, version 2 HMAC-SHA1 cut to 16 bytes.
Bytes eapolKeyMic(int version, const Bytes& kck, const uint8_t* eapol, size_t len);

// ---- frames ----
struct EapolKey {
  Mac dst{}, src{};
  uint8_t descType = kDescRsn;
  uint16_t keyInfo = 0;
  uint16_t keyLen = 0;
  std::array<uint8_t, 8> replay{};
  std::array<uint8_t, 32> nonce{};
  std::array<uint8_t, 16> iv{};
  std::array<uint8_t, 8> rsc{};
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 16> mic{};
  Bytes data;
  int version() const { return keyInfo & kKiVersionMask; }
  bool has(uint16_t bit) const { return (keyInfo & bit) != 0; }
};

// Parses a whole Ethernet frame; nullopt (with *why set) when it is not a
// well-formed EAPOL-Key frame of descriptor type 2 or 254.
std::optional<EapolKey> parseEapolKey(const uint8_t* frame, size_t len, std::string* why = nullptr);
// Builds the whole Ethernet frame; with a KCK the MIC is computed by the
// frame's descriptor version and written in place.
Bytes buildEapolKey(const EapolKey& k, const Bytes& kck = {});
// Checks the MIC of a whole Ethernet frame.
bool verifyEapolKeyMic(const uint8_t* frame, size_t len, const Bytes& kck);

// The station's own RSN (proto RSN, PSK) or WPA (vendor element) element.
Bytes stationIe(bool wpa2, Cipher pairwise, Cipher group);
// Finds the GTK KDE in decrypted RSN key data; sets index and returns the key.
std::optional<Bytes> findGtkKde(const Bytes& keyData, int* index);
// First element with the given id in key data (RSN 48, WPA vendor 221).
std::optional<Bytes> findElement(const Bytes& keyData, uint8_t id);

std::string hex(const uint8_t* p, size_t n);
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }
std::optional<Bytes> unhex(std::string_view s);
std::optional<Mac> parseMac(std::string_view s);
std::string macStr(const Mac& m);

// ---- the supplicant ----
struct StaConfig {
  std::string passphrase;     // or a 32-byte PSK in `pmk`
  Bytes pmk;
  std::string ssid;
  Mac aa{};                   // BSSID of the authenticator
  Mac spa{};                  // the station's own address
  bool wpa2 = true;           // RSN (descriptor 2) or WPA (descriptor 254)
  Cipher pairwise = Cipher::Ccmp;
  Cipher group = Cipher::Ccmp;
  Bytes ie;                   // element sent in message 2; empty: stationIe()
  Bytes apIe;                 // the AP's element from its beacon; empty: not checked
  std::optional<Bytes> snonce;  // fixed SNonce for reproducible runs
};

enum class StaResult {
  Reply,        // frame accepted, *reply holds the answer
  Dropped,      // frame ignored as a supplicant would (log in lastError())
  IeMismatch,   // message 3 element differs from the beacon's: refuse, reason 17
};

enum class StaState { WaitMsg1, WaitMsg3, Done };

class StaModel {
 public:
  explicit StaModel(StaConfig cfg);

  // Feeds one Ethernet frame from the authenticator.
  StaResult onFrame(const uint8_t* frame, size_t len, Bytes* reply);
  StaResult onFrame(const Bytes& f, Bytes* reply) { return onFrame(f.data(), f.size(), reply); }

  // A key request (Request bit set) with the next request counter, signed
  // with the KCK; `error` makes it a MIC failure report. `rsc` is its Key
  // RSC, the failing frame's TSC in a report; zero as wpa_supplicant sends.
  Bytes keyRequest(bool pairwise, bool error, const std::array<uint8_t, 8>& rsc = {});

  StaState state() const { return state_; }
  const Bytes& pmk() const { return pmk_; }
  const Bytes& ptk() const { return ptk_; }
  Bytes kck() const { return slice(ptk_, 0, 16); }
  Bytes kek() const { return slice(ptk_, 16, 16); }
  Bytes tk() const { return ptk_.size() > 32 ? slice(ptk_, 32, ptk_.size() - 32) : Bytes{}; }
  const Bytes& gtk() const { return gtk_; }
  int gtkIndex() const { return gtkIndex_; }
  const Bytes& anonce() const { return anonce_; }
  const Bytes& snonce() const { return snonce_; }
  const Bytes& ie() const { return cfg_.ie; }
  int ptkInstalls() const { return ptkInstalls_; }
  int gtkInstalls() const { return gtkInstalls_; }
  const std::string& lastError() const { return err_; }

 private:
  // Empty when the key is not there yet (no pairwise key before message 3).
  static Bytes slice(const Bytes& b, size_t off, size_t n) {
    if (off + n > b.size()) return {};
    return Bytes(b.begin() + long(off), b.begin() + long(off + n));
  }
  StaResult drop(std::string why);
  StaResult onMsg1(const EapolKey& k, Bytes* reply);
  StaResult onMsg3(const EapolKey& k, const uint8_t* frame, size_t len, Bytes* reply);
  StaResult onGroup1(const EapolKey& k, const uint8_t* frame, size_t len, Bytes* reply);
  Bytes answer(const EapolKey& k, uint16_t keyInfo, const Bytes& nonce, const Bytes& data,
               const Bytes& kck);
  bool replayOk(const EapolKey& k) const;
  void acceptReplay(const EapolKey& k);

  StaConfig cfg_;
  StaState state_ = StaState::WaitMsg1;
  Bytes pmk_, ptk_, tptk_, anonce_, snonce_, gtk_;
  int gtkIndex_ = -1;
  int ptkInstalls_ = 0, gtkInstalls_ = 0;
  std::optional<std::array<uint8_t, 8>> rxReplay_;
  uint64_t requestCtr_ = 0;
  std::string err_;
};

}  // namespace hvxpeer
