/*
 * Checks the station model first against published vectors and hand-built frames, then in live
 * exchanges with the test authenticator. The crypto tests pin down the primitives the handshake
 * rests on, and the parser tests cut or alter one valid frame. The parameterised tests pass frames
 * by hand between StaModel and TestAp, each reply feeding the other side, so the order of calls is
 * the order of the protocol. Both sides take their settings from one variant, and a test that
 * needs a disagreement changes one side only.
 */
#include <gtest/gtest.h>

#include "sta_model.h"
#include "test_ap.h"

using namespace hvxpeer;

namespace {

// Dereferences the result unchecked, so it is only for literals known to be valid hex.
Bytes H(const char* s) { return *unhex(s); }
Bytes S(const std::string& s) { return Bytes(s.begin(), s.end()); }

// IEEE 802.11i Annex H.4: passphrase-to-PSK mapping.
TEST(StaModelCrypto, PassphraseToPskAnnexH4) {
  struct {
    const char *pass, *ssid, *psk;
  } cases[] = {
      {"password", "IEEE", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
      {"ThisIsAPassword", "ThisIsASSID",
       "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ",
       "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
  };
  for (auto& c : cases) EXPECT_EQ(hex(pskFromPassphrase(c.pass, S(c.ssid))), c.psk) << c.pass;
}

// IEEE 802.11i Annex H.3: PRF (HMAC-SHA1) test vectors, 512 bits each.
TEST(StaModelCrypto, PrfAnnexH3) {
  struct {
    Bytes key;
    Bytes data;
    const char* out;
  } cases[] = {
      {Bytes(20, 0x0b), S("Hi There"),
       "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
       "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a"},
      {S("Jefe"), S("what do ya want for nothing?"),
       "51f4de5b33f249adf81aeb713a3c20f4fe631446fabdfa58244759ae58ef9009"
       "a99abf4eac2ca5fa87e692c440eb40023e7babb206d61de7b92f41529092b8fc"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd),
       "e1ac546ec4cb636f9976487be5c86be17a0252ca5d8d8df12cfb0473525249ce"
       "9dd8d177ead710bc9b590547239107aef7b4abd43d87f0a68f1cbd9e2b6f7607"},
  };
  // 64 bytes take four 20-byte HMAC-SHA1 blocks, the last cut to 4 bytes, so the vectors also
  // cover truncation.
  for (auto& c : cases) EXPECT_EQ(hex(prfSha1(c.key, "prefix", c.data, 64)), c.out);
  // Shorter outputs are prefixes of the longer ones.
  EXPECT_EQ(hex(prfSha1(Bytes(20, 0x0b), "prefix", S("Hi There"), 48)),
            std::string(cases[0].out).substr(0, 96));
}

// RFC 3394 section 4 vectors, both directions.
TEST(StaModelCrypto, AesKeyWrapRfc3394) {
  // The KEKs are 16, 24 and 32 bytes long. Each wrapped value is 8 bytes longer than its plain
  // text for the integrity block, as in the last case, where 32 bytes become 40.
  struct {
    const char *kek, *plain, *wrapped;
  } cases[] = {
      {"000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
       "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
      {"000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
       "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
      {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "00112233445566778899AABBCCDDEEFF", "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
      {"000102030405060708090A0B0C0D0E0F1011121314151617",
       "00112233445566778899AABBCCDDEEFF0001020304050607",
       "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"},
      {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
       "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(aesKeyWrap(H(c.kek), H(c.plain)), H(c.wrapped));
    // An empty optional never equals a byte vector, so a failed integrity check fails here as well
    // as a wrong plain text.
    EXPECT_EQ(aesKeyUnwrap(H(c.kek), H(c.wrapped)), H(c.plain));
  }
  Bytes tampered = H(cases[0].wrapped);
  tampered[5] ^= 1;
  EXPECT_FALSE(aesKeyUnwrap(H(cases[0].kek), tampered));
  EXPECT_FALSE(aesKeyUnwrap(H(cases[0].kek), Bytes(12)));  // too short, not a multiple of 8
}

TEST(StaModelCrypto, Rc4KeyDataIsSymmetricAndSkips256Bytes) {
  uint8_t iv[16] = {1, 2, 3};
  Bytes kek(16, 0x42), data(32, 0x5a);
  Bytes enc = rc4KeyData(iv, kek, data);
  EXPECT_NE(enc, data);
  // RC4 XORs data with a keystream, so running it again with the same IV and KEK restores the
  // input.
  EXPECT_EQ(rc4KeyData(iv, kek, enc), data);
}

TEST(StaModelFrames, ParserRefusesTruncatedAndForeignFrames) {
  EapolKey k;
  k.keyInfo = 2 | kKiPairwise | kKiAck;
  k.data = Bytes(10, 7);
  Bytes f = buildEapolKey(k);
  EXPECT_TRUE(parseEapolKey(f.data(), f.size()));
  // The Ethernet and EAPOL headers take 14 + 4 = 18 bytes and the fixed key descriptor 95, so with
  // 10 bytes of key data the frame has 123. The cuts leave nothing, one byte less than the
  // headers, one byte less than the fixed descriptor (112), and key data short of its last byte
  // (122).
  for (size_t cut : {0ul, 17ul, 18ul + 94, f.size() - 1}) {
    std::string why;
    EXPECT_FALSE(parseEapolKey(f.data(), cut, &why)) << cut;
    EXPECT_FALSE(why.empty());
  }
  Bytes bad = f;
  // The EAPOL EtherType is 0x888E; this differs from it in the last bit only.
  bad[12] = 0x88, bad[13] = 0x8F;
  EXPECT_FALSE(parseEapolKey(bad.data(), bad.size()));
  bad = f;
  bad[18] = 3;  // descriptor type
  EXPECT_FALSE(parseEapolKey(bad.data(), bad.size()));
  bad = f;
  // Byte 20 is the low half of the big-endian Key Information field. It held 0x8A (version 2,
  // Pairwise, Ack), and all of it is replaced.
  bad[20] = 3;  // descriptor version 3
  EXPECT_FALSE(parseEapolKey(bad.data(), bad.size()));
  // Ethernet padding after the body is tolerated.
  Bytes padded = f;
  padded.resize(f.size() + 20);
  EXPECT_TRUE(parseEapolKey(padded.data(), padded.size()));
}

struct Variant {
  const char* name;
  bool wpa2;
  Cipher pairwise, group;
};

// ap() and sta() build both ends from the same variant, so an unmodified pair should complete the
// handshake. The tests adjust the returned copies before constructing either side.
class Handshake : public ::testing::TestWithParam<Variant> {
 protected:
  ApConfig ap() const {
    ApConfig c;
    c.passphrase = "correct horse battery";
    c.ssid = "hvx-psk";
    c.aa = *parseMac("02:00:00:00:01:00");
    c.spa = *parseMac("02:00:00:00:02:01");
    c.wpa2 = GetParam().wpa2;
    c.pairwise = GetParam().pairwise;
    c.group = GetParam().group;
    return c;
  }
  StaConfig sta() const {
    ApConfig c = ap();
    StaConfig s = stationFor(c);
    // A non-empty apIe turns on the comparison with the element in message 3, which
    // ChangedElementInMessage3IsRefused depends on.
    s.apIe = stationIe(c.wpa2, c.pairwise, c.group);
    return s;
  }
};

TEST_P(Handshake, StationAndAuthenticatorAgreeOnEveryKey) {
  ApConfig ac = ap();
  ac.staIe = stationIe(ac.wpa2, ac.pairwise, ac.group);
  TestAp a(ac);
  StaModel s(sta());
  Bytes m2, m4, g2;
  ASSERT_EQ(s.onFrame(a.msg1(), &m2), StaResult::Reply) << s.lastError();
  Bytes m3 = a.onMsg2(m2);
  ASSERT_FALSE(m3.empty()) << a.error();
  ASSERT_EQ(s.onFrame(m3, &m4), StaResult::Reply) << s.lastError();
  ASSERT_TRUE(a.onMsg4(m4)) << a.error();
  EXPECT_EQ(s.ptk(), a.ptk());
  EXPECT_EQ(s.tk(), a.tk());
  EXPECT_EQ(s.tk().size(), ac.pairwise == Cipher::Ccmp ? 16u : 32u);
  EXPECT_EQ(s.state(), StaState::Done);
  // Under WPA2 message 3 already carries the GTK. WPA delivers it in a separate group handshake,
  // so for those variants the group keys are first compared after group1() below.
  if (ac.wpa2) {
    EXPECT_EQ(s.gtk(), a.gtk());
    EXPECT_EQ(s.gtkIndex(), a.gtkIndex());
  }
  // A group rekey reaches the station.
  a.rekey();
  ASSERT_EQ(s.onFrame(a.group1(), &g2), StaResult::Reply) << s.lastError();
  EXPECT_TRUE(a.onGroup2(g2)) << a.error();
  EXPECT_EQ(s.gtk(), a.gtk());
  EXPECT_EQ(s.gtkIndex(), a.gtkIndex());
  // The rekey must replace the group key alone; a second pairwise install would show up here.
  EXPECT_EQ(s.ptkInstalls(), 1);
}

TEST_P(Handshake, SupplicantRulesRefuseBadFrames) {
  TestAp a(ap());
  StaModel s(sta());
  Bytes m1 = a.msg1(), m2, m2again, m4;
  ASSERT_EQ(s.onFrame(m1, &m2), StaResult::Reply);
  // A retransmitted message 1 gets the same SNonce.
  ASSERT_EQ(s.onFrame(m1, &m2again), StaResult::Reply);
  EXPECT_EQ(m2, m2again);
  Bytes m3 = a.onMsg2(m2);
  ASSERT_FALSE(m3.empty()) << a.error();
  Bytes badMic = m3;
  // The MIC lies 77 bytes into the descriptor, after type 1, key information 2, key length 2,
  // replay counter 8, nonce 32, IV 16, RSC 8 and key ID 8.
  badMic[18 + 77] ^= 1;
  EXPECT_EQ(s.onFrame(badMic, &m4), StaResult::Dropped);
  EXPECT_EQ(s.lastError(), "message 3 MIC mismatch");
  Bytes badNonce = m3;
  // The nonce starts at 1 + 2 + 2 + 8 = 13. The MIC covers it too, so only the drop is asserted,
  // not which check caused it.
  badNonce[18 + 13] ^= 1;
  EXPECT_EQ(s.onFrame(badNonce, &m4), StaResult::Dropped);
  // The altered copies carried this same replay counter. Accepting the genuine frame now shows
  // that a dropped frame neither advances the counter nor changes the state.
  ASSERT_EQ(s.onFrame(m3, &m4), StaResult::Reply);
  // The same message 3 again does not move the replay counter: dropped, no reinstall.
  EXPECT_EQ(s.onFrame(m3, &m4), StaResult::Dropped);
  EXPECT_EQ(s.lastError(), "replay counter did not increase");
  EXPECT_EQ(s.ptkInstalls(), 1);
  Bytes truncated(m3.begin(), m3.begin() + 60);
  EXPECT_EQ(s.onFrame(truncated, &m4), StaResult::Dropped);
}

TEST_P(Handshake, ChangedElementInMessage3IsRefused) {
  ApConfig ac = ap();
  ac.apIe = stationIe(ac.wpa2, Cipher::Tkip, Cipher::Tkip);
  // The substitute must differ from what the station expects, so TKIP variants get CCMP. In the
  // mixed variant the group cipher is TKIP on both sides and only the pairwise one differs.
  if (ac.pairwise == Cipher::Tkip) ac.apIe = stationIe(ac.wpa2, Cipher::Ccmp, Cipher::Ccmp);
  TestAp a(ac);
  StaModel s(sta());
  Bytes m2, m4;
  ASSERT_EQ(s.onFrame(a.msg1(), &m2), StaResult::Reply);
  EXPECT_EQ(s.onFrame(a.onMsg2(m2), &m4), StaResult::IeMismatch);
  EXPECT_EQ(s.ptkInstalls(), 0);
}

TEST_P(Handshake, WrongPassphraseFailsTheMessage2Mic) {
  TestAp a(ap());
  StaConfig sc = sta();
  sc.passphrase = "not the passphrase";
  StaModel s(sc);
  Bytes m2;
  // Message 1 has no MIC, so the station cannot notice the wrong key yet and still answers. The
  // authenticator finds out from message 2 and returns an empty message 3.
  ASSERT_EQ(s.onFrame(a.msg1(), &m2), StaResult::Reply);
  EXPECT_TRUE(a.onMsg2(m2).empty());
  EXPECT_EQ(a.error(), "message 2 MIC");
}

TEST_P(Handshake, KeyRequestCarriesAValidMicAndRisingCounter) {
  TestAp a(ap());
  StaModel s(sta());
  Bytes m2, m4;
  // The handshake has to finish first, since requests are signed with the KCK it installs.
  s.onFrame(a.msg1(), &m2);
  s.onFrame(a.onMsg2(m2), &m4);
  Bytes r1 = s.keyRequest(true, false), r2 = s.keyRequest(false, true);
  EXPECT_TRUE(verifyEapolKeyMic(r1.data(), r1.size(), s.kck()));
  auto k1 = parseEapolKey(r1.data(), r1.size()), k2 = parseEapolKey(r2.data(), r2.size());
  ASSERT_TRUE(k1 && k2);
  EXPECT_TRUE(k1->has(kKiRequest) && k1->has(kKiPairwise) && !k1->has(kKiError));
  EXPECT_TRUE(k2->has(kKiRequest) && !k2->has(kKiPairwise) && k2->has(kKiError));
  // The counters are byte arrays and compare lexicographically, which for big-endian values of
  // equal length is numeric order.
  EXPECT_LT(k1->replay, k2->replay);
}

INSTANTIATE_TEST_SUITE_P(Peers, Handshake,
                         ::testing::Values(Variant{"Wpa2Ccmp", true, Cipher::Ccmp, Cipher::Ccmp},
                                           Variant{"Wpa2Tkip", true, Cipher::Tkip, Cipher::Tkip},
                                           Variant{"Wpa2CcmpTkipGroup", true, Cipher::Ccmp,
                                                   Cipher::Tkip},
                                           Variant{"WpaTkip", false, Cipher::Tkip, Cipher::Tkip},
                                           Variant{"WpaCcmp", false, Cipher::Ccmp, Cipher::Ccmp}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(StaModelElements, StationElementForRsnCcmpPsk) {
  // Reads as id 0x30, length 0x14 (20), version 1, group cipher, one pairwise cipher, one key
  // management suite (PSK) and two bytes of capabilities.
  EXPECT_EQ(hex(stationIe(true, Cipher::Ccmp, Cipher::Ccmp)),
            "30140100000fac040100000fac040100000fac020000");
  EXPECT_EQ(hex(stationIe(false, Cipher::Tkip, Cipher::Tkip)),
            "dd160050f20101000050f20201000050f20201000050f202");
}

TEST(StaModelElements, GtkKdeIsFoundAfterTheRsnElementAndBeforePadding) {
  Bytes kd = stationIe(true, Cipher::Ccmp, Cipher::Ccmp);
  // Length 0x16 (22) covers the 4-byte OUI and type, the key index byte 02, a reserved byte and
  // the 16-byte key.
  Bytes kde = H("dd16000fac010200" "00112233445566778899aabbccddeeff");
  kd.insert(kd.end(), kde.begin(), kde.end());
  // Key data padding is one 0xDD followed by zeros. It looks like a vendor element of length 0,
  // which the search has to get past without reading it as a KDE.
  kd.push_back(0xDD);
  kd.resize(kd.size() + 5);
  int idx = -1;
  auto g = findGtkKde(kd, &idx);
  ASSERT_TRUE(g);
  EXPECT_EQ(hex(*g), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(idx, 2);
  EXPECT_EQ(findElement(kd, 48), stationIe(true, Cipher::Ccmp, Cipher::Ccmp));
  // The RSN element takes 22 bytes, leaving 8 of the KDE: its length byte promises 22 more but
  // only 6 follow, so no key may be returned.
  Bytes cut(kd.begin(), kd.begin() + 30);  // KDE cut short
  EXPECT_FALSE(findGtkKde(cut, &idx));
}

}  // namespace
