/*
 * Implements the station side of the WPA and WPA2 key handshakes, with the key derivation, key
 * wrapping and frame coding it rests on. A received frame is parsed into an EapolKey, checked for
 * type, flags and replay counter, and handed to the handler of message 1, message 3 or group
 * message 1. Message 1 yields a tentative PTK, which becomes the installed one only when message 3
 * proves knowledge of it. The group handshake then relies on that installed PTK. Replies are built
 * by one helper that echoes the request's replay counter and signs with the KCK.
 */
#include "sta_model.h"

#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/rc4.h>

#include <algorithm>
#include <cstring>

namespace hvxpeer {

namespace {

Bytes hmac(const EVP_MD* md, const Bytes& key, const uint8_t* p, size_t n) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int outLen = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), p, n, out, &outLen);
  return Bytes(out, out + outLen);
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void putBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

Bytes randomBytes(size_t n) {
  Bytes b(n);
  RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

bool lessBytes(const uint8_t* a, const uint8_t* b, size_t n) { return std::memcmp(a, b, n) < 0; }

// Key data protection follows the descriptor version, as a supplicant reads it.
std::optional<Bytes> unprotectKeyData(const EapolKey& k, const Bytes& kek) {
  // Version 2 uses AES key wrap, which detects a wrong key. The RC4 of version 1 has no such check
  // and always returns bytes, so there the frame's MIC has to be verified first.
  if (k.version() == 2) return aesKeyUnwrap(kek, k.data);
  return rc4KeyData(k.iv.data(), kek, k.data);
}

}  // namespace

// The HMAC input is label, zero byte, data, counter byte; only the counter changes between rounds.
// Each round gives 20 bytes, so 48 bytes take three rounds (60 bytes, cut to 48) and 64 take four.
Bytes prfSha1(const Bytes& key, std::string_view label, const Bytes& data, size_t len) {
  Bytes buf(label.begin(), label.end());
  buf.push_back(0);
  buf.insert(buf.end(), data.begin(), data.end());
  buf.push_back(0);
  Bytes out;
  for (uint8_t i = 0; out.size() < len; ++i) {
    buf.back() = i;
    Bytes h = hmac(EVP_sha1(), key, buf.data(), buf.size());
    out.insert(out.end(), h.begin(), h.end());
  }
  out.resize(len);
  return out;
}

// The SSID is the salt, so the same passphrase gives another key on another network. The 4096
// rounds and 32 bytes are what WPA prescribes; both ends must use the same.
Bytes pskFromPassphrase(std::string_view passphrase, const Bytes& ssid) {
  Bytes out(32);
  PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()), ssid.data(),
                         static_cast<int>(ssid.size()), 4096, 32, out.data());
  return out;
}

Bytes ptkExpand(const Bytes& pmk, const Mac& aa, const Mac& spa, const Bytes& anonce,
                const Bytes& snonce, size_t len) {
  Bytes data;
  // Addresses and nonces go in smaller first, so both ends derive the same key whichever of them
  // is computing. Both nonces must hold 32 bytes, since the comparison below reads that many.
  const Mac& a1 = lessBytes(aa.data(), spa.data(), 6) ? aa : spa;
  const Mac& a2 = &a1 == &aa ? spa : aa;
  data.insert(data.end(), a1.begin(), a1.end());
  data.insert(data.end(), a2.begin(), a2.end());
  bool anFirst = lessBytes(anonce.data(), snonce.data(), 32);
  const Bytes& n1 = anFirst ? anonce : snonce;
  const Bytes& n2 = anFirst ? snonce : anonce;
  data.insert(data.end(), n1.begin(), n1.end());
  data.insert(data.end(), n2.begin(), n2.end());
  return prfSha1(pmk, "Pairwise key expansion", data, len);
}

Bytes gtkExpand(const Bytes& gmk, const Mac& aa, const Bytes& gnonce, size_t len) {
  Bytes data(aa.begin(), aa.end());
  data.insert(data.end(), gnonce.begin(), gnonce.end());
  return prfSha1(gmk, "Group key expansion", data, len);
}

Bytes pmkId(const Bytes& pmk, const Mac& aa, const Mac& spa) {
  Bytes data{'P', 'M', 'K', ' ', 'N', 'a', 'm', 'e'};
  data.insert(data.end(), aa.begin(), aa.end());
  data.insert(data.end(), spa.begin(), spa.end());
  Bytes h = hmac(EVP_sha1(), pmk, data.data(), data.size());
  // The SHA-1 HMAC is 20 bytes long; a PMKID is its first 16.
  h.resize(16);
  return h;
}

Bytes aesKeyWrap(const Bytes& kek, const Bytes& plain) {
  AES_KEY k;
  AES_set_encrypt_key(kek.data(), static_cast<int>(kek.size() * 8), &k);
  // The wrapped form is 8 bytes longer than the plain one, for the integrity block. OpenSSL
  // refuses input that is shorter than 16 bytes or no multiple of 8, and the result is then empty,
  // so the caller has to pad first.
  Bytes out(plain.size() + 8);
  int n = AES_wrap_key(&k, nullptr, out.data(), plain.data(), static_cast<unsigned>(plain.size()));
  if (n <= 0) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<Bytes> aesKeyUnwrap(const Bytes& kek, const Bytes& wrapped) {
  // The shortest wrapped input is two 8-byte blocks plus the integrity block, 24 bytes. Checking
  // here also keeps the subtraction below from wrapping around.
  if (wrapped.size() < 24 || wrapped.size() % 8 != 0) return std::nullopt;
  AES_KEY k;
  if (AES_set_decrypt_key(kek.data(), static_cast<int>(kek.size() * 8), &k) != 0)
    return std::nullopt;
  Bytes out(wrapped.size() - 8);
  int n = AES_unwrap_key(&k, nullptr, out.data(), wrapped.data(),
                         static_cast<unsigned>(wrapped.size()));
  // Zero means the integrity block did not match: a wrong KEK or altered data.
  if (n <= 0) return std::nullopt;
  return out;
}

// The RC4 key is the IV followed by the KEK. As RC4 only XORs a key stream, the same call both
// protects and recovers the data.
Bytes rc4KeyData(const uint8_t iv[16], const Bytes& kek, const Bytes& data) {
  Bytes key(iv, iv + 16);
  key.insert(key.end(), kek.begin(), kek.end());
  RC4_KEY rc;
  RC4_set_key(&rc, static_cast<int>(key.size()), key.data());
  uint8_t discard[256] = {0};
  // The first 256 bytes of key stream are thrown away, as the standard asks; both ends must skip
  // the same number or the data comes out garbled.
  RC4(&rc, sizeof discard, discard, discard);
  Bytes out(data.size());
  if (!data.empty()) RC4(&rc, data.size(), data.data(), out.data());
  return out;
}

Bytes eapolKeyMic(int version, const Bytes& kck, const uint8_t* eapol, size_t len) {
  // MD5 gives exactly 16 bytes, SHA-1 gives 20 and is cut to 16. The bytes passed in must already
  // have their MIC field zeroed.
  Bytes m = version == 1 ? hmac(EVP_md5(), kck, eapol, len) : hmac(EVP_sha1(), kck, eapol, len);
  m.resize(16);
  return m;
}

std::optional<EapolKey> parseEapolKey(const uint8_t* f, size_t len, std::string* why) {
  auto fail = [&](const char* w) -> std::optional<EapolKey> {
    if (why) *why = w;
    return std::nullopt;
  };
  // 18 is the 14-byte Ethernet header plus the 4-byte EAPOL header. The checks run from the
  // outside in, so no field is read before its presence is known.
  if (len < 18) return fail("shorter than the EAPOL header");
  if (be16(f + 12) != 0x888E) return fail("not ethertype 0x888E");
  if (f[15] != 3) return fail("not an EAPOL-Key frame");
  size_t body = be16(f + 16);
  // A frame may be longer than its body says, since a link can pad it; it may not be shorter.
  if (body + 18 > len) return fail("body length beyond the frame");
  if (body < 95) return fail("descriptor shorter than 95 bytes");
  const uint8_t* d = f + 18;
  EapolKey k;
  std::memcpy(k.dst.data(), f, 6);
  std::memcpy(k.src.data(), f + 6, 6);
  k.descType = d[0];
  if (k.descType != kDescRsn && k.descType != kDescWpa) return fail("unknown descriptor type");
  k.keyInfo = be16(d + 1);
  if (k.version() != 1 && k.version() != 2) return fail("unknown descriptor version");
  k.keyLen = be16(d + 3);
  std::memcpy(k.replay.data(), d + 5, 8);
  std::memcpy(k.nonce.data(), d + 13, 32);
  std::memcpy(k.iv.data(), d + 45, 16);
  std::memcpy(k.rsc.data(), d + 61, 8);
  std::memcpy(k.id.data(), d + 69, 8);
  std::memcpy(k.mic.data(), d + 77, 16);
  size_t dataLen = be16(d + 93);
  // The 95 fixed bytes and the key data must fit the body: 22 bytes of key data need a body of at
  // least 117.
  if (95 + dataLen > body) return fail("key data beyond the body");
  k.data.assign(d + 95, d + 95 + dataLen);
  return k;
}

Bytes buildEapolKey(const EapolKey& k, const Bytes& kck) {
  Bytes f(18 + 95 + k.data.size());
  uint8_t* p = f.data();
  std::memcpy(p, k.dst.data(), 6);
  std::memcpy(p + 6, k.src.data(), 6);
  putBe16(p + 12, 0x888E);
  p[14] = k.descType == kDescRsn ? 2 : 1;  // 802.1X-2004 for RSN, 2001 for WPA
  p[15] = 3;
  putBe16(p + 16, static_cast<uint16_t>(95 + k.data.size()));
  uint8_t* d = p + 18;
  d[0] = k.descType;
  putBe16(d + 1, k.keyInfo);
  putBe16(d + 3, k.keyLen);
  std::memcpy(d + 5, k.replay.data(), 8);
  std::memcpy(d + 13, k.nonce.data(), 32);
  std::memcpy(d + 45, k.iv.data(), 16);
  std::memcpy(d + 61, k.rsc.data(), 8);
  std::memcpy(d + 69, k.id.data(), 8);
  std::memcpy(d + 77, k.mic.data(), 16);
  putBe16(d + 93, static_cast<uint16_t>(k.data.size()));
  if (!k.data.empty()) std::memcpy(d + 95, k.data.data(), k.data.size());
  // An empty KCK leaves the MIC as given in k, which suits message 1. Otherwise the MIC is
  // computed last, over everything from the EAPOL header on with its own field zeroed, so nothing
  // may change in the frame afterwards.
  if (!kck.empty()) {
    std::memset(d + 77, 0, 16);
    Bytes mic = eapolKeyMic(k.version(), kck, p + 14, f.size() - 14);
    std::memcpy(d + 77, mic.data(), 16);
  }
  return f;
}

bool verifyEapolKeyMic(const uint8_t* frame, size_t len, const Bytes& kck) {
  auto k = parseEapolKey(frame, len);
  if (!k || !k->has(kKiMic)) return false;
  // The MIC covers the body as declared, so padding behind it must stay out. The parse above has
  // already shown that this end lies within the frame.
  size_t end = 18 + be16(frame + 16);
  Bytes copy(frame + 14, frame + end);
  // The copy starts at the EAPOL header, so the MIC sits 4 header bytes plus 77 descriptor bytes
  // in.
  std::memset(copy.data() + 4 + 77, 0, 16);
  Bytes mic = eapolKeyMic(k->version(), kck, copy.data(), copy.size());
  return std::memcmp(mic.data(), k->mic.data(), 16) == 0;
}

// One pairwise suite, one group suite and PSK key management. Suite type 4 is CCMP and 2 is TKIP,
// in the RSN form and in the WPA vendor form alike.
Bytes stationIe(bool wpa2, Cipher pairwise, Cipher group) {
  auto suite = [](Cipher c) -> uint8_t { return c == Cipher::Ccmp ? 4 : 2; };
  if (wpa2)
    return {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, suite(group), 0x01, 0x00, 0x00,
            0x0F, 0xAC, suite(pairwise), 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
  return {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, suite(group),
          0x01, 0x00, 0x00, 0x50, 0xF2, suite(pairwise), 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
}

// Walks the id and length pairs and returns the first match with its two header bytes, so it can
// be compared with a beacon's element as it stands. Id 221 is shared by all vendors and by the key
// data entries, so it matches only with the WPA prefix 00 50 F2 01.
std::optional<Bytes> findElement(const Bytes& kd, uint8_t id) {
  for (size_t i = 0; i + 2 <= kd.size();) {
    size_t n = kd[i + 1];
    if (i + 2 + n > kd.size()) return std::nullopt;
    bool wpaVendor = id == 221 && n >= 4 && kd[i + 2] == 0x00 && kd[i + 3] == 0x50 &&
                     kd[i + 4] == 0xF2 && kd[i + 5] == 0x01;
    if (kd[i] == id && (id != 221 || wpaVendor))
      return Bytes(kd.begin() + i, kd.begin() + i + 2 + n);
    if (kd[i] == 0xDD && n == 0) break;  // padding: 0xDD followed by zeros
    i += 2 + n;
  }
  return std::nullopt;
}

std::optional<Bytes> findGtkKde(const Bytes& kd, int* index) {
  for (size_t i = 0; i + 2 <= kd.size();) {
    size_t n = kd[i + 1];
    if (kd[i] == 0xDD && n == 0) break;
    if (i + 2 + n > kd.size()) return std::nullopt;
    if (kd[i] == 0xDD && n >= 6 && kd[i + 2] == 0x00 && kd[i + 3] == 0x0F && kd[i + 4] == 0xAC &&
        kd[i + 5] == 0x01) {
      if (index) *index = kd[i + 6] & 0x03;
      // Four bytes of selector, one with the key index and one reserved precede the key. An entry
      // of length 22 therefore holds a 16-byte GTK, from i + 8 up to i + 24.
      return Bytes(kd.begin() + i + 8, kd.begin() + i + 2 + n);
    }
    i += 2 + n;
  }
  return std::nullopt;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::optional<Bytes> unhex(std::string_view s) {
  auto v = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  // The high digit waiting for its partner, -1 when there is none. One left over at the end means
  // an odd number of digits, which is refused; an empty text gives an empty result.
  int hi = -1;
  for (char c : s) {
    if (c == ':' || c == ' ' || c == '\n' || c == '\r') continue;
    int x = v(c);
    if (x < 0) return std::nullopt;
    if (hi < 0) {
      hi = x;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | x));
      hi = -1;
    }
  }
  if (hi >= 0) return std::nullopt;
  return out;
}

std::optional<Mac> parseMac(std::string_view s) {
  auto b = unhex(s);
  if (!b || b->size() != 6) return std::nullopt;
  Mac m;
  std::copy(b->begin(), b->end(), m.begin());
  return m;
}

std::string macStr(const Mac& m) {
  std::string h = hex(m.data(), 6), s;
  for (size_t i = 0; i < 12; i += 2) {
    if (i) s += ':';
    s += h.substr(i, 2);
  }
  return s;
}

// ---------------------------------------------------------------------------

StaModel::StaModel(StaConfig cfg) : cfg_(std::move(cfg)) {
  Bytes ssid(cfg_.ssid.begin(), cfg_.ssid.end());
  // A PMK in the configuration wins over the passphrase and spares the slow derivation.
  pmk_ = cfg_.pmk.empty() ? pskFromPassphrase(cfg_.passphrase, ssid) : cfg_.pmk;
  if (cfg_.ie.empty()) cfg_.ie = stationIe(cfg_.wpa2, cfg_.pairwise, cfg_.group);
}

StaResult StaModel::drop(std::string why) {
  err_ = std::move(why);
  return StaResult::Dropped;
}

bool StaModel::replayOk(const EapolKey& k) const {
  // The counter is big-endian, so comparing bytes compares numbers. Until a frame has been
  // accepted any value passes; after that it must be strictly larger.
  return !rxReplay_ || std::memcmp(k.replay.data(), rxReplay_->data(), 8) > 0;
}

// Called only once the MIC and the contents have been accepted. Moving the counter earlier would
// let a forged frame with a high value shut out the genuine ones.
void StaModel::acceptReplay(const EapolKey& k) { rxReplay_ = k.replay; }

Bytes StaModel::answer(const EapolKey& k, uint16_t keyInfo, const Bytes& nonce, const Bytes& data,
                       const Bytes& kck) {
  EapolKey r;
  r.dst = k.src;
  r.src = cfg_.spa;
  r.descType = k.descType;
  r.keyInfo = keyInfo;
  // An RSN reply carries key length 0, while a WPA reply repeats the length from the request.
  r.keyLen = k.descType == kDescRsn ? 0 : k.keyLen;
  r.replay = k.replay;
  if (!nonce.empty()) std::copy(nonce.begin(), nonce.end(), r.nonce.begin());
  r.data = data;
  return buildEapolKey(r, kck);
}

StaResult StaModel::onFrame(const uint8_t* frame, size_t len, Bytes* reply) {
  err_.clear();
  std::string why;
  auto k = parseEapolKey(frame, len, &why);
  if (!k) return drop("malformed: " + why);
  if (k->descType != (cfg_.wpa2 ? kDescRsn : kDescWpa)) return drop("descriptor type mismatch");
  if (k->has(kKiRequest)) return drop("request bit set in a frame from the authenticator");
  if (!k->has(kKiAck)) return drop("key ack clear");
  if (!replayOk(*k)) return drop("replay counter did not increase");
  // Message 1 is the one pairwise frame without a MIC, as the station has no PTK to check it with
  // yet.
  if (k->has(kKiPairwise)) {
    if (!k->has(kKiMic)) return onMsg1(*k, reply);
    return onMsg3(*k, frame, len, reply);
  }
  return onGroup1(*k, frame, len, reply);
}

StaResult StaModel::onMsg1(const EapolKey& k, Bytes* reply) {
  if (k.has(kKiInstall)) return drop("message 1 with install set");
  Bytes anonce(k.nonce.begin(), k.nonce.end());
  // A retransmitted message 1 (same ANonce) is answered with the same SNonce.
  if (snonce_.empty() || anonce != anonce_ || state_ == StaState::Done)
    snonce_ = cfg_.snonce ? *cfg_.snonce : randomBytes(32);
  anonce_ = anonce;
  // 16 bytes each of KCK and KEK, then the temporal key: 16 bytes for CCMP, 32 for TKIP with its
  // two Michael keys.
  size_t ptkLen = cfg_.pairwise == Cipher::Tkip ? 64 : 48;
  tptk_ = ptkExpand(pmk_, cfg_.aa, cfg_.spa, anonce_, snonce_, ptkLen);
  uint16_t ki = static_cast<uint16_t>(k.version() | kKiPairwise | kKiMic);
  if (reply) *reply = answer(k, ki, snonce_, cfg_.ie, slice(tptk_, 0, 16));
  // During a rekey the state stays Done and ptk_ stays in use; only tptk_ changes. Message 1 is
  // unauthenticated, so it neither replaces the installed key nor moves the replay counter.
  if (state_ != StaState::Done) state_ = StaState::WaitMsg3;
  return StaResult::Reply;
}

StaResult StaModel::onMsg3(const EapolKey& k, const uint8_t* frame, size_t len, Bytes* reply) {
  if (!k.has(kKiInstall)) return drop("pairwise frame with MIC but without install");
  if (state_ == StaState::WaitMsg1) return drop("message 3 before message 1");
  Bytes anonce(k.nonce.begin(), k.nonce.end());
  if (anonce != anonce_) return drop("message 3 ANonce differs from message 1");
  // A retransmitted message 3 after the keys are in is checked with the PTK.
  bool again = state_ == StaState::Done && tptk_.empty();
  // An empty tptk_ in Done means no new message 1 has come since the install, so the frame repeats
  // the last message 3.
  const Bytes& key = again ? ptk_ : tptk_;
  if (!verifyEapolKeyMic(frame, len, slice(key, 0, 16))) return drop("message 3 MIC mismatch");
  Bytes kd = k.data;
  if (cfg_.wpa2) {
    if (!k.has(kKiEncData)) return drop("RSN message 3 without encrypted key data");
    Bytes kek = slice(key, 16, 16);
    auto plain = unprotectKeyData(k, kek);
    if (!plain) return drop("message 3 key data unwrap failed");
    kd = *plain;
  }
  auto apIe = findElement(kd, cfg_.wpa2 ? 48 : 221);
  if (!apIe) return drop("message 3 carries no element");
  // Compared byte for byte, and only when the expected element is configured. The return comes
  // before acceptReplay, so the refused frame uses up no counter and gets no reply.
  if (!cfg_.apIe.empty() && *apIe != cfg_.apIe) {
    err_ = "message 3 element differs from the beacon's (reason 17)";
    return StaResult::IeMismatch;
  }
  Bytes gtk;
  int idx = -1;
  if (cfg_.wpa2) {
    auto g = findGtkKde(kd, &idx);
    if (!g) return drop("message 3 has no GTK KDE");
    gtk = *g;
  }
  // From here on nothing can fail: all checks come before the first change of counter or keys.
  acceptReplay(k);
  uint16_t ki = static_cast<uint16_t>(k.version() | kKiPairwise | kKiMic |
                                      (k.keyInfo & kKiSecure));
  if (reply) *reply = answer(k, ki, {}, {}, slice(key, 0, 16));
  // A repeated message 3 is answered again, since message 4 may have been lost, but installs
  // nothing, so the counts grow once per handshake and not per copy. Clearing tptk_ is what marks
  // the next copy as a repeat.
  if (!again) {
    ptk_ = tptk_;
    tptk_.clear();
    ++ptkInstalls_;
    if (!gtk.empty() && (gtk != gtk_ || idx != gtkIndex_)) {
      gtk_ = gtk;
      gtkIndex_ = idx;
      ++gtkInstalls_;
    }
  }
  state_ = StaState::Done;
  return StaResult::Reply;
}

StaResult StaModel::onGroup1(const EapolKey& k, const uint8_t* frame, size_t len, Bytes* reply) {
  if (state_ != StaState::Done) return drop("group message 1 before the pairwise keys");
  if (!k.has(kKiMic) || !k.has(kKiSecure)) return drop("group message 1 without MIC or secure");
  if (!verifyEapolKeyMic(frame, len, kck())) return drop("group message 1 MIC mismatch");
  Bytes kek = slice(ptk_, 16, 16);
  std::optional<Bytes> plain = unprotectKeyData(k, kek);
  if (!plain) return drop("group key data unwrap failed");
  Bytes gtk;
  // WPA carries the key index in the key information field. For WPA2 this value is only a start
  // and findGtkKde replaces it with the one from the KDE.
  int idx = (k.keyInfo & kKiIndexMask) >> 4;
  if (cfg_.wpa2) {
    auto g = findGtkKde(*plain, &idx);
    if (!g) return drop("group message 1 has no GTK KDE");
    gtk = *g;
  } else {
    size_t n = k.keyLen;
    // The key data may be longer than the key, so the key length field says how much of it to
    // take.
    if (n == 0 || n > plain->size()) return drop("group key length beyond the key data");
    gtk.assign(plain->begin(), plain->begin() + n);
  }
  acceptReplay(k);
  uint16_t ki = static_cast<uint16_t>(k.version() | kKiMic | kKiSecure |
                                      (cfg_.wpa2 ? 0 : (k.keyInfo & kKiIndexMask)));
  if (reply) *reply = answer(k, ki, {}, {}, kck());
  // The same key under the same index is acknowledged but not counted as another install.
  if (gtk != gtk_ || idx != gtkIndex_) {
    gtk_ = gtk;
    gtkIndex_ = idx;
    ++gtkInstalls_;
  }
  return StaResult::Reply;
}

Bytes StaModel::keyRequest(bool pairwise, bool error, const std::array<uint8_t, 8>& rsc) {
  EapolKey r;
  r.rsc = rsc;
  r.dst = cfg_.aa;
  r.src = cfg_.spa;
  r.descType = cfg_.wpa2 ? kDescRsn : kDescWpa;
  int ver = cfg_.pairwise == Cipher::Ccmp ? 2 : 1;
  r.keyInfo = static_cast<uint16_t>(ver | kKiMic | kKiRequest | (pairwise ? kKiPairwise : 0) |
                                    (error ? kKiError : 0) | (cfg_.wpa2 ? kKiSecure : 0));
  // Requests run on a counter of their own, apart from rxReplay_, which follows the
  // authenticator's frames. It is written big-endian: 258 ends in the bytes 01 02.
  ++requestCtr_;
  for (int i = 0; i < 8; ++i) r.replay[i] = static_cast<uint8_t>(requestCtr_ >> (56 - 8 * i));
  return buildEapolKey(r, kck());
}

}  // namespace hvxpeer
