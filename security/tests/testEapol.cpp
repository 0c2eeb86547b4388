// EAPOL and EAPOL-Key codec, EAP codec; frames dissected by tshark.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unistd.h>

#include "hvxEap.h"
#include "hvxEapol.h"
#include "hvxSsmCrypto.h"
#include "pcapWriter.h"
#include "testUtil.h"

namespace {

// The writers put kAp first in the frame as the destination and kSta second as the source, so the
// expected frames begin 020000000001 020000000002.
const uint8_t kAp[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t kSta[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// Owns one packet from allocation to free. The destructor frees p, so a Packet must not be copied:
// two owners would free the same packet. Hand the codec the raw p instead.
struct Packet {
    tHvxAsfPacket *p = nullptr;
    // The writers build frames by putting headers in front of the data, so the default leaves a
    // large headroom. Tests that need a refusal pass a small one.
    explicit Packet(uint32_t size = 3036, uint32_t headroom = 1518)
    {
        EXPECT_EQ(0, hvxAsfPacketAllocateExplicit(&p, size, headroom));
    }
    // For parse tests: the packet starts out holding exactly these bytes, as if just received.
    explicit Packet(const Bytes &b) : Packet(3036, 64)
    {
        hvxAsfPacketAppendBytes(p, b.data(), (int)b.size());
    }
    ~Packet() { hvxAsfPacketFree(p); }
    Bytes bytes() const
    {
        uint8_t *d;
        int n = hvxAsfPacketGetBytes(p, &d);
        return Bytes(d, d + n);
    }
};

// Builds the part that the test messages share. The memset leaves every flag clear and the key
// data null with length 0, so a caller sets just what its message needs.
tHvxEapolRsnKeyDesc rsnRecord(int version, uint64_t replay)
{
    tHvxEapolRsnKeyDesc r;
    memset(&r, 0, sizeof r);
    r.version = version;
    r.keyType = 1;
    // Version 2 goes with a 16-byte CCMP key and version 1 with a 32-byte TKIP key; tshark later
    // reads these back as 16 and 32.
    r.keyLength = version == 2 ? 16 : 32;
    // The counter is stored big-endian: i = 0 takes the top byte (shift 56) and i = 7 the lowest
    // (shift 0), so replay 2 ends up as seven zero bytes and 02.
    for (int i = 0; i < 8; i++) r.replayCounter[i] = (uint8_t)(replay >> (56 - 8 * i));
    for (int i = 0; i < 32; i++) r.keyNonce[i] = (uint8_t)(0x40 + i);
    return r;
}

// An empty micKey becomes a null pointer with length 0, which asks for an unsigned frame. The
// result check is an EXPECT because ASSERT cannot be used in a function that returns a value.
Bytes writeKey(int descType, void *record, const Bytes &micKey)
{
    Packet pk;
    int rc = hvxEapolWriteKey(pk.p, kAp, kSta, descType, record,
                              micKey.empty() ? nullptr : micKey.data(), (int)micKey.size());
    EXPECT_EQ(0, rc);
    return pk.bytes();
}

const Bytes kKck = seq(0x60, 0x6f);

// The frames of the tshark test and the malformed table.
struct Frames {
    Bytes msg1, msg3, wpa1, rc4;
    // The initializer runs before the constructor body, so the bytes exist when message 3 is
    // written from them.
    Bytes keyData = seq(0x80, 0x97); // 24 bytes, as an AES-wrapped GTK
    Frames()
    {
        auto m1 = rsnRecord(2, 1);
        m1.keyAck = 1;
        msg1 = writeKey(EAPOL_KEY_DESC_RSN, &m1, {});
        auto m3 = rsnRecord(2, 2);
        // keyMic has to be set together with passing kKck below, since the writer refuses a MIC
        // key when the flag is clear.
        m3.install = m3.keyAck = m3.keyMic = m3.secure = m3.encKeyData = 1;
        m3.keyDataLength = (uint16_t)keyData.size();
        // The record borrows this pointer; keyData must stay alive and unresized until writeKey
        // has returned.
        m3.keyData = keyData.data();
        msg3 = writeKey(EAPOL_KEY_DESC_RSN, &m3, kKck);
        auto w1 = rsnRecord(1, 1);
        w1.keyAck = 1;
        wpa1 = writeKey(EAPOL_KEY_DESC_WPA, &w1, {});
        tHvxEapolRc4KeyDesc r;
        memset(&r, 0, sizeof r);
        r.keyLength = 13;
        // With unicast left 0 by the memset, the key index byte on the wire is plain 0x01.
        r.keyIndex = 1;
        Bytes key = seq(1, 13);
        r.key = key.data();
        for (int i = 0; i < 16; i++) r.keyIv[i] = (uint8_t)i;
        r.replayCounter[7] = 9;
        // This signing key is repeated in the parse test, which must use the same 16 bytes for the
        // MIC to match.
        rc4 = writeKey(EAPOL_KEY_DESC_RC4, &r, seq(0x20, 0x2f));
    }
};

TEST(Eapol, WrittenFramesHaveTheLayout)
{
    Frames f;
    // 14 bytes of Ethernet header, 4 of EAPOL header and a 95-byte descriptor without key data
    // make 113; 95 is the 005f in the length field.
    ASSERT_EQ(113u, f.msg1.size());
    EXPECT_EQ(Bytes(f.msg1.begin(), f.msg1.begin() + 19),
              hex("020000000001 020000000002 888e 01 03 005f 02"));
    EXPECT_EQ(Bytes(f.msg1.begin() + 95, f.msg1.begin() + 111), Bytes(16, 0)); // message 1: no MIC
    ASSERT_EQ(113u + f.keyData.size(), f.msg3.size());
    // The big-endian body length leaves out the 18 header bytes: 137 - 18 = 119 for message 3,
    // which is 95 plus 24 bytes of key data.
    EXPECT_EQ(f.msg3[16] << 8 | f.msg3[17], (int)f.msg3.size() - 18);
    // Key information: version 2, pairwise, install, ack, MIC, secure, encrypted key data.
    EXPECT_EQ(Bytes(f.msg3.begin() + 19, f.msg3.begin() + 21), hex("13ca"));
    // MIC: first 16 bytes of HMAC-SHA1 over the EAPOL frame with a zero MIC field.
    Bytes z = f.msg3;
    // The MIC field sits at offsets 95 to 110. It must be zeroed in a copy before hashing, because
    // the MIC was computed while the field was still zero.
    memset(z.data() + 95, 0, 16);
    unsigned char d[20];
    unsigned int dl = 0;
    // Hashing starts at offset 14, so the Ethernet addresses and type are not covered by the MIC.
    HMAC(EVP_sha1(), kKck.data(), (int)kKck.size(), z.data() + 14, z.size() - 14, d, &dl);
    EXPECT_EQ(Bytes(f.msg3.begin() + 95, f.msg3.begin() + 111), Bytes(d, d + 16));
    // An RC4 descriptor is 44 bytes before the key: 18 + 44 = 62, then the 13 key bytes.
    ASSERT_EQ(62u + 13, f.rc4.size());
    EXPECT_EQ(0x01, f.rc4[45]); // broadcast key, index 1
}

TEST(Eapol, Rc4AndMicWriterRefusals)
{
    // The key pointer stays null while keyLength says 13. That is refused for a broadcast key, but
    // accepted once unicast is set, and the frame then ends at 62 bytes with no key in it.
    tHvxEapolRc4KeyDesc r;
    memset(&r, 0, sizeof r);
    r.keyLength = 13;
    Packet a;
    EXPECT_EQ(-3, hvxEapolWriteKey(a.p, kAp, kSta, EAPOL_KEY_DESC_RC4, &r, kKck.data(), 16));
    r.unicast = 1;
    Packet b;
    EXPECT_EQ(0, hvxEapolWriteKey(b.p, kAp, kSta, EAPOL_KEY_DESC_RC4, &r, kKck.data(), 16));
    EXPECT_EQ(62, hvxAsfPacketGetLen(b.p));
    auto m = rsnRecord(2, 1);
    Packet c;
    // Capture has to begin before the call, as the logger writes to standard error. rsnRecord
    // leaves keyMic clear, which is what makes the writer refuse the key it is given.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, hvxEapolWriteKey(c.p, kAp, kSta, EAPOL_KEY_DESC_RSN, &m, kKck.data(), 16));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                     "MIC key provided but micKeyLen or micFlag is not set!"));
    Packet d;
    // Descriptor type 3 is none of RC4 (1), RSN (2) or WPA (254), so the writer refuses it.
    EXPECT_EQ(-3, hvxEapolWriteKey(d.p, kAp, kSta, 3, &m, nullptr, 0));
}

TEST(Eapol, ParseRoundTripAndMicCheck)
{
    Frames f;
    Packet pk(f.msg3);
    uint8_t *dst, *src, *type;
    // The results point into the packet rather than at copies, so they are valid only while pk
    // lives.
    ASSERT_GE(hvxEapolParse(pk.p, &dst, &src, &type), 0);
    EXPECT_EQ(0, memcmp(src, kSta, 6));
    EXPECT_EQ(EAPOL_TYPE_KEY, *type);
    int descType = 0;
    void *rec = nullptr;
    ASSERT_EQ(0, hvxEapolParseKey(pk.p, &descType, &rec));
    EXPECT_EQ(EAPOL_KEY_DESC_RSN, descType);
    EXPECT_EQ(pk.bytes(), f.msg3); // the frame is whole again
    auto *r = (tHvxEapolRsnKeyDesc *)rec;
    EXPECT_EQ(2, r->version);
    EXPECT_EQ(1, r->install);
    EXPECT_EQ(1, r->encKeyData);
    EXPECT_EQ(Bytes(r->keyData, r->keyData + r->keyDataLength), f.keyData);
    // The RSN record is checked under the WPA descriptor constant on purpose: the MIC check takes
    // that one for both kinds of record and answers -3 to EAPOL_KEY_DESC_RSN.
    EXPECT_EQ(0, hvxEapolKeyCheckMic(pk.p, EAPOL_KEY_DESC_WPA, r, kKck.data(), 16));
    EXPECT_EQ(0, hvxEapolKeyLogDesc(descType, rec));
    // The key parse allocates the record, and the caller must release it with the same descriptor
    // type it was given.
    EXPECT_EQ(0, hvxEapolKeyFreeDesc(descType, rec));

    Packet rc4(f.rc4);
    ASSERT_EQ(0, hvxEapolParseKey(rc4.p, &descType, &rec));
    EXPECT_EQ(EAPOL_KEY_DESC_RC4, descType);
    auto *k = (tHvxEapolRc4KeyDesc *)rec;
    // keyBytesHeld counts the key bytes that the frame really carried, while keyLength is the
    // value the sender declared; read the key by the first.
    EXPECT_EQ(Bytes(k->key, k->key + k->keyBytesHeld), seq(1, 13));
    Bytes sigKey = seq(0x20, 0x2f);
    EXPECT_EQ(0, hvxEapolKeyCheckMic(rc4.p, EAPOL_KEY_DESC_RC4, rec, sigKey.data(), 16));
    k->keyLength = 200; // more than the frame held: the log reads no further
    EXPECT_EQ(0, hvxEapolKeyLogDesc(descType, rec));
    hvxEapolKeyFreeDesc(descType, rec);
}

TEST(Eapol, HeaderParseTrimsPaddingAndAcceptsEmptyBody)
{
    Bytes frame = hex("020000000001 020000000002 888e 01 01 0004 01020304");
    // Short Ethernet frames arrive padded to 60 bytes. The body length of 4 puts the real end at
    // 18 + 4 = 22, so the header parse has to drop the other 38 bytes.
    frame.resize(60, 0);
    Packet pk(frame);
    uint8_t *dst, *src, *type;
    EXPECT_GE(hvxEapolParse(pk.p, &dst, &src, &type), 0);
    EXPECT_EQ(22, hvxAsfPacketGetLen(pk.p));
    Packet empty(hex("020000000001 020000000002 888e 01 01 0000"));
    EXPECT_GE(hvxEapolParse(empty.p, &dst, &src, &type), 0);
    EXPECT_STREQ("DST=02:00:00:00:00:01, SRC=02:00:00:00:00:02, TYPE=START(01) PAYLD LEN=0",
                 hvxEapolHdrStr(dst));
}

// Every malformed frame is refused: the header parse, the key parse or the MIC check.
TEST(Eapol, MalformedFramesAreRefused)
{
    Frames f;
    // Shortens a frame and rewrites the EAPOL length to match, so the header parse accepts it and
    // the refusal comes from the key parse. Cutting to 100 stores 82.
    auto cut = [](Bytes b, size_t n, bool fixLen = true) {
        b.resize(n);
        if (fixLen && n >= 18) {
            b[16] = (uint8_t)((n - 18) >> 8);
            b[17] = (uint8_t)(n - 18);
        }
        return b;
    };
    Bytes badEther = f.msg1;
    badEther[13] = 0x8f;
    Bytes bodyPast = f.msg1;
    // The length goes from 95 to 96 with no byte added, so the body would end one past the packet.
    bodyPast[17] += 1;
    Bytes keyDataPast = f.msg3;
    keyDataPast[112] += 1; // one more byte of key data than the frame holds
    Bytes desc3 = f.msg1;
    desc3[18] = 3;
    Bytes version3 = f.msg1;
    // The version is the low three bits of the second key information byte: 0x8a becomes 0x8b, and
    // the other flags stay as they were.
    version3[20] = (uint8_t)((version3[20] & ~7) | 3);
    Bytes nonceChanged = f.msg3;
    // Offset 40 lies in the nonce (31 to 62), so the frame still parses and just the MIC
    // comparison can notice the change.
    nonceChanged[40] ^= 1;
    Bytes micFlagClear = f.msg3;
    micFlagClear[19] &= (uint8_t)~0x01; // bit 8 (key MIC) is bit 0 of the first byte
    // The last three columns are the expected results of the header parse, key parse and MIC
    // check, in that order. The first nonzero one ends the case, so zeros after it are never
    // compared.
    struct {
        const char *name;
        Bytes frame;
        int parse, parseKey, mic;
    } cases[] = {
        {"17 bytes", Bytes(f.msg1.begin(), f.msg1.begin() + 17), -3, 0, 0},
        {"ethertype 888f", badEther, -3, 0, 0},
        {"body length past the end", bodyPast, -3, 0, 0},
        {"no descriptor", cut(f.msg1, 18), 0, -3, 0},
        {"ends inside the MIC", cut(f.msg1, 100), 0, -6, 0},
        {"ends inside key data length", cut(f.msg1, 112), 0, -6, 0},
        {"key data length past the end", keyDataPast, 0, -6, 0},
        {"descriptor type 3", desc3, 0, -3, 0},
        {"key information version 3", version3, 0, -3, 0},
        {"nonce changed after the MIC", nonceChanged, 0, 0, HVX_SSM_RC_MIC_FAILURE},
        {"MIC flag clear", micFlagClear, 0, 0, -3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Packet pk(c.frame);
        uint8_t *dst, *src, *type;
        int rc = hvxEapolParse(pk.p, &dst, &src, &type);
        if (c.parse) {
            EXPECT_EQ(c.parse, rc);
            continue;
        }
        ASSERT_GE(rc, 0);
        int descType;
        // Starts null so that a refused parse can be shown to hand back no record, which also
        // means there is nothing to free before continue.
        void *rec = nullptr;
        rc = hvxEapolParseKey(pk.p, &descType, &rec);
        if (c.parseKey) {
            EXPECT_EQ(c.parseKey, rc);
            EXPECT_EQ(nullptr, rec);
            continue;
        }
        ASSERT_EQ(0, rc);
        EXPECT_EQ(c.mic, hvxEapolKeyCheckMic(pk.p, EAPOL_KEY_DESC_WPA, rec, kKck.data(), 16));
        hvxEapolKeyFreeDesc(descType, rec);
    }
    Packet pk(f.msg3);
    int descType;
    void *rec;
    ASSERT_EQ(0, hvxEapolParseKey(pk.p, &descType, &rec));
    EXPECT_EQ(-3, hvxEapolKeyCheckMic(pk.p, EAPOL_KEY_DESC_RSN, rec, kKck.data(), 16));
    // The record is complete but this packet stops at byte 100, inside the MIC field, so the check
    // must measure the packet itself and not rely on an earlier parse.
    Packet shortPk(Bytes(f.msg3.begin(), f.msg3.begin() + 100));
    EXPECT_EQ(-6, hvxEapolKeyCheckMic(shortPk.p, EAPOL_KEY_DESC_WPA, rec, kKck.data(), 16));
    hvxEapolKeyFreeDesc(descType, rec);
}

TEST(Eapol, TsharkDissectsTheFramesCleanly)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
    Frames f;
    // A writable array is needed because mkstemp replaces the X characters in place.
    char path[] = "/tmp/hvxssm-eapol-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Removed { // an ASSERT's way out too
        const char *path;
        ~Removed() { unlink(path); }
    } removed{path};
    {
        // The inner scope destroys the writer before tshark opens the file, so the capture is
        // complete when read.
        PcapWriter w(path, 1);
        ASSERT_TRUE(w.ok());
        // The order fixes which output line belongs to which frame when the lines are read below.
        for (auto *fr : {&f.msg1, &f.msg3, &f.wpa1, &f.rc4}) w.add(*fr);
    }
    std::string base = std::string("tshark -n -r ") + path;
    std::string verbose = runCommand(base + " -V 2>&1");
    EXPECT_EQ(std::string::npos, verbose.find("Malformed")) << verbose;
    EXPECT_EQ(std::string::npos, verbose.find("Expert Info (Warning")) << verbose;
    EXPECT_EQ(std::string::npos, verbose.find("Expert Info (Error")) << verbose;
    std::string fields = runCommand(
        base + " -T fields -E separator=, -e eapol.type -e eapol.len -e eapol.keydes.type"
               " -e wlan_rsna_eapol.keydes.key_info -e eapol.keydes.key_len"
               " -e eapol.keydes.replay_counter -e wlan_rsna_eapol.keydes.nonce"
               " -e wlan_rsna_eapol.keydes.mic -e wlan_rsna_eapol.keydes.data_len"
               " -e wlan_rsna_eapol.keydes.data -e eapol.keydes.key_index.number 2>/dev/null");
    std::istringstream lines(fields);
    std::string l1, l3, w1, r1;
    std::getline(lines, l1);
    std::getline(lines, l3);
    std::getline(lines, w1);
    std::getline(lines, r1);
    for (auto *l : {&l1, &l3, &w1, &r1}) std::replace(l->begin(), l->end(), ',', '/');
    std::string nonce = hexText(seq(0x40, 0x5f));
    // Fields come in the order of the -e options; one that the frame lacks is left blank, hence
    // the trailing slashes for absent key data and key index.
    EXPECT_EQ("3/95/2/0x008a/16/1/" + nonce + "/" + std::string(32, '0') + "/0//", l1);
    EXPECT_EQ("3/119/2/0x13ca/16/2/" + nonce + "/" + hexText(Bytes(f.msg3.begin() + 95,
                                                                     f.msg3.begin() + 111)) +
                  "/24/" + hexText(f.keyData) + "/",
              l3);
    EXPECT_EQ("3/95/254/0x0089/32/1/" + nonce + "/" + std::string(32, '0') + "/0//", w1);
    // 57 is 44 descriptor bytes plus 13 key bytes. The RSN fields are blank, leaving key length
    // 13, replay counter 9 and index 1.
    EXPECT_EQ("3/57/1//13/9/////1", r1);
}

TEST(Eap, BuildersAndParse)
{
    Packet s(64, 16);
    ASSERT_EQ(0, hvxEapWriteSuccess(s.p, 7));
    EXPECT_EQ(s.bytes(), hex("03070004"));
    Packet r(64, 16);
    ASSERT_EQ(0, hvxEapWriteReqIdentity(r.p, 1, nullptr, 0));
    EXPECT_EQ(r.bytes(), hex("0101000501"));
    Packet g(64, 16);
    ASSERT_EQ(0, hvxEapWriteReqIdentity(g.p, 1, (const uint8_t *)"hello", 5));
    // The length counts the whole EAP packet: 4 header bytes, 1 type byte and 5 of text give
    // 0x000a.
    EXPECT_EQ(g.bytes(), cat(hex("0101000a01"), str("hello")));
    Packet h(64, 16);
    // EAP codes run from 1 to 4. A refused write must leave the packet empty, which also lets h be
    // used again below.
    EXPECT_EQ(-3, hvxEapWriteHeader(h.p, 5, 1));
    EXPECT_EQ(0, hvxAsfPacketGetLen(h.p));
    // The 4-byte EAP header goes into the headroom, and 2 bytes cannot hold it.
    Packet none(64, 2);
    EXPECT_EQ(-1, hvxEapWriteFailure(none.p, 1)); // no headroom
    EXPECT_EQ(-3, hvxEapWriteRespIdentity(h.p, 1, nullptr, 0));

    // Six bytes are declared and four zeros follow as padding. The parse returns the code, 2 for a
    // response, and trims the packet to 6.
    Packet p(cat(hex("020900060141"), Bytes(4, 0)));
    uint8_t *hdr, *id;
    EXPECT_EQ(2, hvxEapParse(p.p, &hdr, &id));
    EXPECT_EQ(6, hvxAsfPacketGetLen(p.p));
    EXPECT_STREQ("EAP CODE=RESP(02) EAP ID=9, TOTAL LEN=6, TYPE=IDENTITY(01)", hvxEapHdrStr(hdr));
    EXPECT_STREQ("EAP CODE=SUCCESS(03) EAP ID=7, TOTAL LEN=4", hvxEapHdrStr(hex("03070004").data()));
    // In turn: a declared length of 32 with 6 bytes present, fewer bytes than a header, and a
    // declared length of 3, less than the header itself.
    for (const char *bad : {"020900200141", "020900", "02090003"}) {
        Packet b(hex(bad));
        EXPECT_EQ(-3, hvxEapParse(b.p, &hdr, &id)) << bad;
    }
}

} // namespace
