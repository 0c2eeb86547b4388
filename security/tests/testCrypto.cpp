// Key-protection primitives against published vectors.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "hvxSsmCrypto.h"
#include "testUtil.h"

namespace {

struct HmacCase {
    Bytes key, data;
    const char *md5, *sha1;
};

// RFC 2202 sections 2 and 3 (test cases 1-4, 6, 7; keys of 16/20, 4, 25 and 80 bytes).
std::vector<HmacCase> rfc2202()
{
    return {
        {fill(16, 0x0b), str("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d", nullptr},
        {fill(20, 0x0b), str("Hi There"), nullptr, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {str("Jefe"), str("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {fill(16, 0xaa), fill(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6", nullptr},
        {fill(20, 0xaa), fill(50, 0xdd), nullptr, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {seq(1, 25), fill(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79",
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {fill(80, 0xaa), str("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {fill(80, 0xaa),
         str("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
}

TEST(SsmHmac, Rfc2202Vectors)
{
    for (auto &c : rfc2202()) {
        uint8_t d[20];
        if (c.md5) {
            hvxSsmHmacMd5(c.data.data(), c.data.size(), c.key.data(), c.key.size(), d);
            EXPECT_EQ(Bytes(d, d + 16), hex(c.md5)) << "key len " << c.key.size();
        }
        if (c.sha1) {
            hvxSsmHmacSha1(c.data.data(), c.data.size(), c.key.data(), c.key.size(), d);
            EXPECT_EQ(Bytes(d, d + 20), hex(c.sha1)) << "key len " << c.key.size();
        }
    }
}

TEST(SsmHmac, KeyOf64BytesIsUsedAsItIsAnd65IsHashed)
{
    // A 65-byte key equals its 20-byte digest used as key; a 64-byte one does not.
    Bytes k65 = fill(65, 0x42), k64 = fill(64, 0x42), text = str("abc");
    uint8_t kd[20], a[20], b[20], c[20];
    hvxSsmSha1(k65.data(), k65.size(), nullptr, 0, kd);
    hvxSsmHmacSha1(text.data(), text.size(), k65.data(), k65.size(), a);
    hvxSsmHmacSha1(text.data(), text.size(), kd, 20, b);
    EXPECT_EQ(0, memcmp(a, b, 20));
    hvxSsmSha1(k64.data(), k64.size(), nullptr, 0, kd);
    hvxSsmHmacSha1(text.data(), text.size(), k64.data(), k64.size(), a);
    hvxSsmHmacSha1(text.data(), text.size(), kd, 20, c);
    EXPECT_NE(0, memcmp(a, c, 20));
}

// IEEE 802.11i PRF: HMAC-SHA1(K, A || 0 || B || i) concatenated.
Bytes prf(const Bytes &k, const std::string &a, const Bytes &b, size_t n)
{
    Bytes out;
    for (uint8_t i = 0; out.size() < n; i++) {
        Bytes t = str(a);
        t.push_back(0);
        t.insert(t.end(), b.begin(), b.end());
        t.push_back(i);
        uint8_t d[20];
        hvxSsmHmacSha1(t.data(), t.size(), k.data(), k.size(), d);
        out.insert(out.end(), d, d + 20);
    }
    out.resize(n);
    return out;
}

// PBKDF2-HMAC-SHA1(passphrase, ssid, 4096, 32): the passphrase-to-PSK mapping.
Bytes psk(const std::string &pass, const std::string &ssid)
{
    Bytes out;
    for (uint8_t blk = 1; out.size() < 32; blk++) {
        Bytes u = str(ssid);
        u.insert(u.end(), {0, 0, 0, blk});
        uint8_t d[20], acc[20] = {};
        for (int i = 0; i < 4096; i++) {
            hvxSsmHmacSha1(u.data(), u.size(), (const uint8_t *)pass.data(), pass.size(), d);
            for (int j = 0; j < 20; j++) acc[j] ^= d[j];
            u.assign(d, d + 20);
        }
        out.insert(out.end(), acc, acc + 20);
    }
    out.resize(32);
    return out;
}

TEST(SsmHmac, Ieee80211iAnnexHPrfAndPassphraseVectors)
{
    EXPECT_EQ(prf(fill(20, 0x0b), "prefix", str("Hi There"), 64),
              hex("bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
                  "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a"));
    EXPECT_EQ(prf(str("Jefe"), "prefix", str("what do ya want for nothing?"), 64),
              hex("51f4de5b33f249adf81aeb713a3c20f4fe631446fabdfa58244759ae58ef9009"
                  "a99abf4eac2ca5fa87e692c440eb40023e7babb206d61de7b92f41529092b8fc"));
    EXPECT_EQ(psk("password", "IEEE"),
              hex("f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"));
    EXPECT_EQ(psk("ThisIsAPassword", "ThisIsASSID"),
              hex("0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"));
    EXPECT_EQ(psk(std::string(32, 'a'), std::string(32, 'Z')),
              hex("becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"));
}

struct WrapCase {
    Bytes kek, data;
    const char *wrapped;
};

TEST(SsmKeyWrap, Rfc3394Vectors)
{
    Bytes d128 = hex("00112233445566778899AABBCCDDEEFF");
    Bytes d192 = hex("00112233445566778899AABBCCDDEEFF0001020304050607");
    Bytes d256 = hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
    WrapCase cases[] = {
        {seq(0, 15), d128, "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
        {seq(0, 23), d128, "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
        {seq(0, 31), d128, "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
        {seq(0, 23), d192, "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"},
        {seq(0, 31), d192, "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"},
        {seq(0, 31), d256,
         "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
    };
    for (auto &c : cases) {
        uint8_t *out = nullptr;
        ASSERT_EQ(0, hvxSsmAesKeyWrap(c.data.data(), c.data.size(), c.kek.data(), c.kek.size(), &out));
        EXPECT_EQ(Bytes(out, out + c.data.size() + 8), hex(c.wrapped));
        free(out);
        Bytes w = hex(c.wrapped);
        ASSERT_EQ(0, hvxSsmAesKeyUnwrap(w.data(), w.size(), c.kek.data(), c.kek.size(), &out));
        EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0));
        EXPECT_EQ(Bytes(out + 8, out + w.size()), c.data);
        free(out);
    }
}

TEST(SsmKeyWrap, RefusalsAndEdges)
{
    Bytes kek = seq(0, 15), data = fill(24, 1);
    uint8_t *out = (uint8_t *)0x1;
    EXPECT_EQ(-3, hvxSsmAesKeyWrap(data.data(), 20, kek.data(), 16, &out));
    EXPECT_EQ((uint8_t *)0x1, out);
    ASSERT_EQ(0, hvxSsmAesKeyWrap(data.data(), 0, kek.data(), 16, &out));
    EXPECT_EQ(Bytes(out, out + 8), fill(8, 0xA6));
    free(out);
    EXPECT_EQ(-1, hvxSsmAesKeyWrap(data.data(), 16, kek.data(), 15, &out)); // no such AES key
    // Unwrap: too short to hold an integrity value and key data, not a multiple of 8.
    out = (uint8_t *)0x1;
    for (size_t len : {0, 8, 12, 20}) EXPECT_EQ(-3, hvxSsmAesKeyUnwrap(data.data(), len, kek.data(), 16, &out)) << len;
    Bytes w = hex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5");
    Bytes wrongKek = seq(1, 16);
    EXPECT_EQ(HVX_SSM_RC_MIC_FAILURE, hvxSsmAesKeyUnwrap(w.data(), w.size(), wrongKek.data(), 16, &out));
    EXPECT_EQ((uint8_t *)0x1, out);
}

TEST(SsmRc4, Rfc6229KeystreamsWithAndWithoutDiscard)
{
    // Zero data gives the keystream. Legacy: the 16-byte IV alone is the
    // 128-bit key 0102..10 (RFC 6229 offset 0). Key data: IV 0102..10 and KEK
    // 1112..20 form the 256-bit key 0102..20, 256 bytes discarded (offset 256).
    Bytes zero(16, 0), iv = seq(1, 16), kek = seq(17, 32);
    uint8_t *out = nullptr;
    ASSERT_EQ(0, hvxSsmRc4EncryptLegacyKey(zero.data(), 16, iv.data(), nullptr, 0, &out));
    EXPECT_EQ(Bytes(out, out + 16), hex("9ac7cc9a609d1ef7b2932899cde41b97"));
    free(out);
    ASSERT_EQ(0, hvxSsmRc4EncryptLegacyKey(zero.data(), 16, iv.data(), kek.data(), 16, &out));
    EXPECT_EQ(Bytes(out, out + 16), hex("eaa6bd25880bf93d3f5d1e4ca2611d91"));
    free(out);
    ASSERT_EQ(0, hvxSsmRc4EncryptKeyData(zero.data(), 16, iv.data(), kek.data(), &out));
    EXPECT_EQ(Bytes(out, out + 16), hex("02e1e7056b0f623900496422943e97b6"));
    // Symmetric: applied again it gives the data back.
    uint8_t *back = nullptr;
    ASSERT_EQ(0, hvxSsmRc4EncryptKeyData(out, 16, iv.data(), kek.data(), &back));
    EXPECT_EQ(Bytes(back, back + 16), zero);
    free(out);
    free(back);
}

int gFillCalls;
int fixedFill(unsigned char *buf, size_t len)
{
    gFillCalls++;
    for (size_t i = 0; i < len; i++) buf[i] = (unsigned char)(0xA0 + i);
    return 0;
}
int failingFill(unsigned char *, size_t)
{
    return -1;
}

TEST(SsmRandom, SourceCanBeReplacedAndFailureIsReported)
{
    uint8_t b[40] = {};
    ASSERT_EQ(0, hvxSsmGetRandomBytes(b, sizeof b)); // /dev/urandom, filled completely
    hvxSsmSetRandomSource(fixedFill);
    ASSERT_EQ(0, hvxSsmGetRandomBytes(b, 4));
    EXPECT_EQ(Bytes(b, b + 4), hex("a0a1a2a3"));
    hvxSsmSetRandomSource(failingFill);
    EXPECT_EQ(-5, hvxSsmGetRandomBytes(b, 4));
    hvxSsmSetRandomSource(nullptr);
}

// Every byte of the buffer is written, and none past it: a byte left
// unwritten keeps the marker through all eight draws, which a drawn byte does
// with odds of 2^-64.
TEST(SsmRandom, DrawsFillTheWholeBufferAtEverySize)
{
    const uint8_t marker = 0x5a;
    const size_t guard = 16;
    for (size_t len : {1, 31, 32, 255, 256, 257, 511, 4096, 65537}) {
        SCOPED_TRACE(len);
        std::vector<bool> written(len);
        for (int draw = 0; draw < 8; draw++) {
            Bytes b(len + guard, marker);
            ASSERT_EQ(0, hvxSsmGetRandomBytes(b.data(), len));
            for (size_t i = 0; i < len; i++)
                if (b[i] != marker) written[i] = true;
            ASSERT_EQ(Bytes(b.begin() + len, b.end()), fill(guard, marker)) << "written past the end";
        }
        for (size_t i = 0; i < len; i++) ASSERT_TRUE(written[i]) << "byte " << i << " never written";
    }
}

struct Denial {
    long nr;
    int err;
};

// Draws len bytes in a child whose listed system calls fail with their error;
// returns the draw's result as the child's exit status shows it (0 or -5).
int drawInChildDenying(const std::vector<Denial> &deny, size_t len)
{
    pid_t pid = fork();
    if (pid < 0) return -100;
    if (pid == 0) {
        std::vector<sock_filter> prog = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
        for (const Denial &d : deny) {
            prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)d.nr, 0, 1));
            prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t)d.err));
        }
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        sock_fprog fprog = {(unsigned short)prog.size(), prog.data()};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0)
            _exit(100);
        static uint8_t buf[4096];
        _exit(-hvxSsmGetRandomBytes(buf, len));
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -101;
    return -WEXITSTATUS(status);
}

// A draw opens no file, so it works where no file can be opened; a failing
// generator is a failed draw; a kernel without the generator's call is read
// through /dev/urandom.
TEST(SsmRandom, DrawsOpenNoFileAndReportTheKernelsFailure)
{
    std::vector<Denial> noOpen = {{SYS_openat, EACCES}};
#ifdef SYS_open
    noOpen.push_back({SYS_open, EACCES});
#endif
#ifdef SYS_openat2
    noOpen.push_back({SYS_openat2, EACCES});
#endif
    std::vector<Denial> oldKernelNoOpen = noOpen;
    oldKernelNoOpen.push_back({SYS_getrandom, ENOSYS});
    struct {
        const char *what;
        std::vector<Denial> deny;
        int rc;
    } cases[] = {
        {"no file can be opened", noOpen, 0},
        {"the generator fails", {{SYS_getrandom, EIO}}, -5},
        {"a kernel without getrandom", {{SYS_getrandom, ENOSYS}}, 0},
        {"a kernel without getrandom where no file can be opened", oldKernelNoOpen, -5},
    };
    for (auto &c : cases)
        for (size_t len : {1, 32, 257, 4096}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << len << " bytes");
            EXPECT_EQ(c.rc, drawInChildDenying(c.deny, len));
        }
}

// A kernel that hands out at most 7 bytes a call, from a stream of its own
// in which no byte is 0, and is interrupted by a signal once, at the second
// call.
int gKernelCalls;
size_t gKernelDrawn;
uint8_t kernelStreamByte(size_t k) { return (uint8_t)(1 + k % 251); }
long shortKernelCall(void *buf, size_t len, unsigned)
{
    if (gKernelCalls++ == 1) {
        errno = EINTR;
        return -1;
    }
    size_t n = std::min<size_t>(len, 7);
    for (size_t i = 0; i < n; i++) static_cast<uint8_t *>(buf)[i] = kernelStreamByte(gKernelDrawn++);
    return (long)n;
}

// The kernel may return fewer bytes than asked or be interrupted: the draw
// asks again for the rest until the buffer holds the stream's bytes in
// order, and writes nothing past it.
TEST(SsmRandom, ShortAndInterruptedKernelReadsAreDrawnAgainUntilFull)
{
    struct Restore {
        ~Restore() { hvxSsmSetKernelRandomCall(nullptr); }
    } restore;
    hvxSsmSetKernelRandomCall(shortKernelCall);
    const size_t guard = 16;
    struct {
        size_t len;
        int calls; // reads of 7 bytes at most, and the interrupted one
    } cases[] = {{1, 1}, {7, 1}, {8, 3}, {32, 6}, {257, 38}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.len << " bytes");
        gKernelCalls = 0;
        gKernelDrawn = 0;
        Bytes b(c.len + guard, 0);
        EXPECT_EQ(0, hvxSsmGetRandomBytes(b.data(), c.len));
        Bytes expect(c.len + guard, 0);
        for (size_t i = 0; i < c.len; i++) expect[i] = kernelStreamByte(i);
        EXPECT_EQ(expect, b) << "the buffer is not the kernel's bytes in order, up to its end";
        EXPECT_EQ(c.calls, gKernelCalls);
    }
}

Bytes next(tHvxSsmReplayCtr *c)
{
    Bytes v(c->length);
    EXPECT_EQ(0, hvxSsmReplayCtrNext(c, v.data()));
    return v;
}

TEST(SsmReplayCtr, StartValuesIncrementsAndCompare)
{
    tHvxSsmReplayCtr *c = nullptr;
    ASSERT_EQ(0, hvxSsmReplayCtrCreate(&c, 8, 0));
    EXPECT_EQ(next(c), hex("0000000000000000"));
    EXPECT_EQ(next(c), hex("0000000000000001"));
    hvxSsmReplayCtrFree(c);

    ASSERT_EQ(0, hvxSsmReplayCtrCreate(&c, 8, 5));
    EXPECT_EQ(next(c), hex("0000000000000005"));
    Bytes six = hex("0000000000000006"), five = hex("0000000000000005");
    EXPECT_LT(hvxSsmReplayCtrCompare(c, six.data()), 0);
    EXPECT_EQ(hvxSsmReplayCtrCompare(c, five.data()), 0);
    hvxSsmReplayCtrFree(c);

    hvxSsmSetRandomSource(fixedFill);
    ASSERT_EQ(0, hvxSsmReplayCtrCreate(&c, 8, -1));
    hvxSsmSetRandomSource(nullptr);
    EXPECT_EQ(next(c), hex("a0a1a2a300000001"));
    EXPECT_EQ(next(c), hex("a0a1a2a300000002"));
    hvxSsmReplayCtrFree(c);

    // count 3 after three increments from start 1; Set keeps the count.
    ASSERT_EQ(0, hvxSsmReplayCtrCreate(&c, 8, 1));
    next(c), next(c), next(c);
    Bytes v = hex("0000000700000009");
    hvxSsmReplayCtrSet(c, v.data());
    EXPECT_EQ(next(c), hex("0000000700000004"));
    hvxSsmReplayCtrFree(c);

    ASSERT_EQ(0, hvxSsmReplayCtrCreate(&c, 2, 0x12345));
    EXPECT_EQ(next(c), hex("2345"));
    hvxSsmReplayCtrFree(c);

    ASSERT_EQ(0, hvxSsmReplayCtrCreate(&c, 8, 0));
    c->count = -2;
    EXPECT_EQ(next(c), hex("00000000ffffffff"));
    Bytes lead = hex("11223344ffffffff");
    hvxSsmReplayCtrSet(c, lead.data());
    EXPECT_EQ(next(c), hex("1122334400000000")); // no carry into the leading bytes
    hvxSsmReplayCtrFree(c);
    EXPECT_EQ(-4, hvxSsmReplayCtrFree(nullptr));
}

} // namespace

// A key schedule that cannot be built is logged under the function that
// failed: aes for encryption, aes_1 for decryption.
// The block functions, which a wrap falls back on where the library has no
// AES-ECB for its KEK: FIPS-197's AES-128 example, both ways.
TEST(SsmAes, BlockFunctionsGiveFips197Example)
{
    Bytes key = seq(0, 15), plain = hex("00112233445566778899aabbccddeeff"), cipher = hex("69c4e0d86a7b0430d8cdb78070b4c55a");
    uint8_t out[16];
    ASSERT_EQ(0, aes(key.data(), key.size(), plain.data(), plain.data() + 8, out));
    EXPECT_EQ(Bytes(out, out + 16), cipher);
    ASSERT_EQ(0, aes_1(key.data(), key.size(), cipher.data(), cipher.data() + 8, out));
    EXPECT_EQ(Bytes(out, out + 16), plain);
}

TEST(SsmAes, KeyScheduleFailureNamesItsFunction)
{
    uint8_t kek[5] = {}, a[8] = {}, r[8] = {}, out[16];
    struct {
        int (*fn)(const uint8_t *, size_t, const uint8_t *, const uint8_t *, uint8_t *);
        const char *line;
    } cases[] = {{aes, "aes: AES_set_encrypt_key returned -2"}, {aes_1, "aes_1: AES_set_encrypt_key returned -2"}};
    for (auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, c.fn(kek, sizeof kek, a, r, out));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
    }
}
