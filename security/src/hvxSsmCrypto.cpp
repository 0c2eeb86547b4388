// Digests, HMAC, AES key wrap, RC4 key encryption, random bytes, replay counters.
#include "hvxSsmCrypto.h"

#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rc4.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ssmLog.h"

int hvxSsmSha1(const uint8_t *a, size_t aLen, const uint8_t *b, size_t bLen, uint8_t digest[20])
{
    SHA_CTX c;
    SHA1_Init(&c);
    if (aLen) SHA1_Update(&c, a, aLen);
    if (bLen) SHA1_Update(&c, b, bLen);
    SHA1_Final(digest, &c);
    return 0;
}

int hvxSsmMd5(const uint8_t *a, size_t aLen, const uint8_t *b, size_t bLen, uint8_t digest[16])
{
    MD5_CTX c;
    MD5_Init(&c);
    if (aLen) MD5_Update(&c, a, aLen);
    if (bLen) MD5_Update(&c, b, bLen);
    MD5_Final(digest, &c);
    return 0;
}

namespace {

using DigestFn = int (*)(const uint8_t *, size_t, const uint8_t *, size_t, uint8_t *);

// RFC 2104 with block size 64 for both digests.
void hmac(DigestFn h, size_t l, const uint8_t *text, size_t textLen, const uint8_t *key,
          size_t keyLen, uint8_t *digest)
{
    uint8_t keyDigest[20];
    if (keyLen > 64) {
        h(key, keyLen, nullptr, 0, keyDigest);
        key = keyDigest;
        keyLen = l;
    }
    uint8_t ipad[64] = {}, opad[64] = {};
    if (keyLen) {
        memcpy(ipad, key, keyLen);
        memcpy(opad, key, keyLen);
    }
    for (int i = 0; i < 64; i++) {
        ipad[i] ^= 0x36;
        opad[i] ^= 0x5c;
    }
    h(ipad, 64, text, textLen, digest);
    h(opad, 64, digest, l, digest);
}

} // namespace

int hvxSsmHmacSha1(const uint8_t *text, size_t textLen, const uint8_t *key, size_t keyLen,
                   uint8_t digest[20])
{
    hmac(hvxSsmSha1, 20, text, textLen, key, keyLen, digest);
    return 0;
}

int hvxSsmHmacMd5(const uint8_t *text, size_t textLen, const uint8_t *key, size_t keyLen,
                  uint8_t digest[16])
{
    hmac(hvxSsmMd5, 16, text, textLen, key, keyLen, digest);
    return 0;
}

namespace {

// The key schedule of one direction, logged under the caller's name when it
// fails: the same text for both directions.
bool aesSchedule(const char *caller, const uint8_t *kek, size_t kekLen, bool decrypt, AES_KEY *k)
{
    int bits = (int)(kekLen * 8);
    int rc = decrypt ? AES_set_decrypt_key(kek, bits, k) : AES_set_encrypt_key(kek, bits, k);
    if (rc != 0) {
        SSM_LOGF(3, caller, "AES_set_encrypt_key returned %d", rc);
        return false;
    }
    return true;
}

// One AES block of a followed by r under a schedule already built.
void aesBlock(const AES_KEY &k, const uint8_t a[8], const uint8_t r[8], uint8_t out[16], bool decrypt)
{
    uint8_t in[16];
    memcpy(in, a, 8);
    memcpy(in + 8, r, 8);
    if (decrypt)
        AES_decrypt(in, out, &k);
    else
        AES_encrypt(in, out, &k);
}

int aesOnce(const char *caller, const uint8_t *kek, size_t kekLen, const uint8_t a[8], const uint8_t r[8],
            uint8_t out[16], bool decrypt)
{
    AES_KEY k;
    if (!aesSchedule(caller, kek, kekLen, decrypt, &k))
        return -1;
    aesBlock(k, a, r, out, decrypt);
    OPENSSL_cleanse(&k, sizeof k);
    return 0;
}

} // namespace

int aes(const uint8_t *kek, size_t kekLen, const uint8_t a[8], const uint8_t r[8], uint8_t out[16])
{
    return aesOnce(__func__, kek, kekLen, a, r, out, false);
}

int aes_1(const uint8_t *kek, size_t kekLen, const uint8_t a[8], const uint8_t r[8],
          uint8_t out[16])
{
    return aesOnce(__func__, kek, kekLen, a, r, out, true);
}

int xorKeyWrapStep(uint8_t a[8], uint32_t t)
{
    a[4] ^= (uint8_t)(t >> 24);
    a[5] ^= (uint8_t)(t >> 16);
    a[6] ^= (uint8_t)(t >> 8);
    a[7] ^= (uint8_t)t;
    return 0;
}

static const uint8_t kKeyWrapIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

namespace {

// The library's AES-ECB for a KEK of this length, fetched once: it runs the
// processor's AES instructions where there are some, which the block
// functions above never do (nor the library's own wrap). Null where the
// library has none.
const EVP_CIPHER *ecbCipher(size_t kekLen)
{
    static EVP_CIPHER *const k128 = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    static EVP_CIPHER *const k192 = EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr);
    static EVP_CIPHER *const k256 = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    return kekLen == 16 ? k128 : kekLen == 24 ? k192 : kekLen == 32 ? k256 : nullptr;
}

// The encryptions of a wrap under one KEK: the library's AES-ECB where it
// has it for the KEK's length, its portable AES otherwise.
class WrapBlocks {
public:
    // False, with the line aes() gives, where the KEK is no AES key.
    bool start(const uint8_t *kek, size_t kekLen)
    {
        const EVP_CIPHER *cipher = ecbCipher(kekLen);
        ctx_ = cipher != nullptr ? EVP_CIPHER_CTX_new() : nullptr;
        if (ctx_ != nullptr &&
            (EVP_EncryptInit_ex(ctx_, cipher, nullptr, kek, nullptr) != 1 || EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1)) {
            EVP_CIPHER_CTX_free(ctx_);
            ctx_ = nullptr;
        }
        return ctx_ != nullptr || aesSchedule("aes", kek, kekLen, false, &key_);
    }
    // a followed by r, encrypted into out; false (said) where the library
    // failed, which ECB does not.
    bool encrypt(const uint8_t a[8], const uint8_t r[8], uint8_t out[16])
    {
        if (ctx_ == nullptr) {
            aesBlock(key_, a, r, out, false);
            return true;
        }
        uint8_t in[16];
        memcpy(in, a, 8);
        memcpy(in + 8, r, 8);
        int len = 0;
        if (EVP_EncryptUpdate(ctx_, out, &len, in, sizeof in) == 1 && len == (int)sizeof in)
            return true;
        SSM_LOGF(3, "aes", "EVP_EncryptUpdate failed");
        return false;
    }
    ~WrapBlocks()
    {
        EVP_CIPHER_CTX_free(ctx_); // wipes its key schedule
        OPENSSL_cleanse(&key_, sizeof key_);
    }

private:
    EVP_CIPHER_CTX *ctx_ = nullptr;
    AES_KEY key_{};
};

} // namespace

int hvxSsmAesKeyWrap(const uint8_t *plain, size_t plainLen, const uint8_t *kek, size_t kekLen,
                     uint8_t **out)
{
    if ((!plain && plainLen) || !kek || !out) return -4;
    if (plainLen % 8) return -3;
    size_t n = plainLen / 8;
    uint8_t *res = (uint8_t *)calloc(n + 1, 8);
    if (!res) {
        SSM_LOG(3, "Could not allocate space for R");
        return -2;
    }
    // One key schedule for all 6n blocks, the KEK being the same for each;
    // none for no data, which needs no block.
    WrapBlocks blocks;
    if (n > 0 && !blocks.start(kek, kekLen)) {
        free(res);
        return -1;
    }
    if (plainLen) memcpy(res + 8, plain, plainLen);
    uint8_t a[8], b[16];
    memcpy(a, kKeyWrapIv, 8);
    for (size_t j = 0; j <= 5; j++) {
        for (size_t i = 1; i <= n; i++) {
            uint8_t *r = res + 8 * i;
            if (!blocks.encrypt(a, r, b)) {
                OPENSSL_cleanse(res, 8 * (n + 1));
                free(res);
                return -1;
            }
            memcpy(a, b, 8);
            xorKeyWrapStep(a, (uint32_t)(n * j + i));
            memcpy(r, b + 8, 8);
        }
    }
    OPENSSL_cleanse(b, sizeof b);
    memcpy(res, a, 8);
    *out = res;
    return 0;
}

int hvxSsmAesKeyUnwrap(const uint8_t *cipher, size_t cipherLen, const uint8_t *kek,
                       size_t kekLen, uint8_t **out)
{
    if (!cipher || !kek || !out) return -4;
    // Below two blocks there is no integrity value and key data to read.
    if (cipherLen % 8 || cipherLen < 16) return -3;
    size_t n = cipherLen / 8 - 1;
    uint8_t *res = (uint8_t *)calloc(n + 1, 8);
    if (!res) {
        SSM_LOG(3, "Could not allocate space for R");
        return -2;
    }
    AES_KEY k;
    if (!aesSchedule("aes_1", kek, kekLen, true, &k)) {
        free(res);
        return -1;
    }
    uint8_t a[8], b[16];
    memcpy(a, cipher, 8);
    memcpy(res + 8, cipher + 8, cipherLen - 8);
    for (size_t j = 6; j-- > 0;) {
        for (size_t i = n; i >= 1; i--) {
            uint8_t *r = res + 8 * i;
            xorKeyWrapStep(a, (uint32_t)(n * j + i));
            aesBlock(k, a, r, b, true);
            memcpy(a, b, 8);
            memcpy(r, b + 8, 8);
        }
    }
    OPENSSL_cleanse(&k, sizeof k);
    OPENSSL_cleanse(b, sizeof b);
    if (memcmp(a, kKeyWrapIv, 8) != 0) {
        free(res);
        return HVX_SSM_RC_MIC_FAILURE;
    }
    *out = res;
    return 0;
}

int rc4EncryptWithIv(int noDiscard, const uint8_t *data, size_t dataLen, const uint8_t iv[16],
                     const uint8_t *key, size_t keyLen, uint8_t **out)
{
    if ((!data && dataLen) || !iv || (!key && keyLen) || !out) return -4;
    uint8_t *res = (uint8_t *)calloc(dataLen ? dataLen : 1, 1);
    if (!res) return -2;
    uint8_t *kbuf = (uint8_t *)malloc(keyLen + 16);
    if (!kbuf) {
        free(res);
        return -4;
    }
    memcpy(kbuf, iv, 16);
    if (keyLen) memcpy(kbuf + 16, key, keyLen);
    RC4_KEY k;
    RC4_set_key(&k, (int)(keyLen + 16), kbuf);
    if (!noDiscard) {
        uint8_t scratch[256] = {};
        RC4(&k, sizeof scratch, scratch, scratch);
    }
    if (dataLen) RC4(&k, dataLen, data, res);
    memset(kbuf, 0, keyLen + 16);
    free(kbuf);
    *out = res;
    return 0;
}

int hvxSsmRc4EncryptKeyData(const uint8_t *data, size_t dataLen, const uint8_t iv[16],
                            const uint8_t kek[16], uint8_t **out)
{
    return rc4EncryptWithIv(0, data, dataLen, iv, kek, 16, out);
}

int hvxSsmRc4EncryptLegacyKey(const uint8_t *data, size_t dataLen, const uint8_t iv[16],
                              const uint8_t *key, size_t keyLen, uint8_t **out)
{
    return rc4EncryptWithIv(1, data, dataLen, iv, key, keyLen, out);
}

static int (*gRandomFill)(unsigned char *, size_t) = nullptr;

void hvxSsmSetRandomSource(int (*fill)(unsigned char *buf, size_t len))
{
    gRandomFill = fill;
}

// Keys and nonces must never be left partly filled: a draw fills the whole
// buffer or fails.
static int readUrandom(uint8_t *buf, size_t len)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -5;
    size_t got = 0;
    while (got < len) {
        ssize_t r = read(fd, buf + got, len - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(fd);
    return got == len ? 0 : -5;
}

static long kernelRandomCall(void *buf, size_t len, unsigned flags)
{
    return syscall(SYS_getrandom, buf, len, flags);
}

static long (*gKernelRandomCall)(void *, size_t, unsigned) = kernelRandomCall;

void hvxSsmSetKernelRandomCall(long (*call)(void *buf, size_t len, unsigned flags))
{
    gKernelRandomCall = call ? call : kernelRandomCall;
}

// The kernel's generator without a file: with no flags it waits only until
// it has been seeded once after boot, which keys drawn early must wait for,
// and never again. It may return fewer bytes than asked (large requests, a
// signal), so draw until full. Kernels before 3.17 lack the call; there the
// bytes come from /dev/urandom as before.
static int drawFromKernel(uint8_t *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        long r = gKernelRandomCall(buf + got, len - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == ENOSYS) return readUrandom(buf + got, len - got);
        if (r <= 0) return -5;
        got += (size_t)r;
    }
    return 0;
}

int hvxSsmGetRandomBytes(uint8_t *buf, size_t len)
{
    if (!buf && len) return -4;
    if (gRandomFill) return gRandomFill(buf, len) == 0 ? 0 : -5;
    return drawFromKernel(buf, len);
}

int storeReplayCtrValue(tHvxSsmReplayCtr *ctr)
{
    if (!ctr) return -4;
    uint32_t c = (uint32_t)ctr->count;
    int n = ctr->length < 4 ? ctr->length : 4;
    for (int i = 0; i < n; i++) ctr->value[ctr->length - 1 - i] = (uint8_t)(c >> (8 * i));
    return 0;
}

int hvxSsmReplayCtrCreate(tHvxSsmReplayCtr **out, uint8_t length, int start)
{
    if (!out) return -4;
    tHvxSsmReplayCtr *ctr = (tHvxSsmReplayCtr *)calloc(1, sizeof *ctr);
    if (!ctr) return -2;
    ctr->value = (uint8_t *)calloc(length ? length : 1, 1);
    if (!ctr->value) {
        SSM_LOG(3, "Could not allocate internal array for replay ctr!");
        free(ctr);
        return -2;
    }
    ctr->length = length;
    if (start >= 0) {
        ctr->count = (int32_t)((uint32_t)start - 1);
    } else if (length < 5) {
        ctr->count = -1;
    } else {
        hvxSsmGetRandomBytes(ctr->value, length);
        ctr->count = 0;
    }
    *out = ctr;
    return 0;
}

int hvxSsmReplayCtrNext(tHvxSsmReplayCtr *ctr, uint8_t *out)
{
    if (!ctr || !out) return -4;
    ctr->count = (int32_t)((uint32_t)ctr->count + 1);
    storeReplayCtrValue(ctr);
    memcpy(out, ctr->value, ctr->length);
    return 0;
}

int hvxSsmReplayCtrCompare(const tHvxSsmReplayCtr *ctr, const uint8_t *received)
{
    if (!ctr || !received) return -4;
    for (int i = 0; i < ctr->length; i++) {
        if (ctr->value[i] != received[i]) return ctr->value[i] < received[i] ? -1 : 1;
    }
    return 0;
}

int hvxSsmReplayCtrSet(tHvxSsmReplayCtr *ctr, const uint8_t *received)
{
    if (!ctr || !received) return -4;
    memcpy(ctr->value, received, ctr->length);
    return 0;
}

int hvxSsmReplayCtrFree(tHvxSsmReplayCtr *ctr)
{
    if (!ctr) return -4;
    free(ctr->value);
    free(ctr);
    return 0;
}
