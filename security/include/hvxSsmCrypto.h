// Key-protection primitives of the security library: digests, HMAC,
// AES key wrap, RC4 key encryption, random bytes and replay counters.
#ifndef HVX_SSM_CRYPTO_H
#define HVX_SSM_CRYPTO_H

#include <cstddef>
#include <cstdint>

#define HVX_SSM_RC_MIC_FAILURE (-1200)
#define HVX_SSM_RC_REPLAY_FAILURE (-1201)

#define HVX_SSM_SHA1_LEN 20
#define HVX_SSM_MD5_LEN 16

int hvxSsmSha1(const uint8_t *a, size_t aLen, const uint8_t *b, size_t bLen, uint8_t digest[20]);
int hvxSsmMd5(const uint8_t *a, size_t aLen, const uint8_t *b, size_t bLen, uint8_t digest[16]);
int hvxSsmHmacSha1(const uint8_t *text, size_t textLen, const uint8_t *key, size_t keyLen,
                   uint8_t digest[20]);
int hvxSsmHmacMd5(const uint8_t *text, size_t textLen, const uint8_t *key, size_t keyLen,
                  uint8_t digest[16]);

// RFC 3394 with the default IV; results are new buffers released with free().
int hvxSsmAesKeyWrap(const uint8_t *plain, size_t plainLen, const uint8_t *kek, size_t kekLen,
                     uint8_t **out);
int hvxSsmAesKeyUnwrap(const uint8_t *cipher, size_t cipherLen, const uint8_t *kek,
                       size_t kekLen, uint8_t **out);
int aes(const uint8_t *kek, size_t kekLen, const uint8_t a[8], const uint8_t r[8], uint8_t out[16]);
int aes_1(const uint8_t *kek, size_t kekLen, const uint8_t a[8], const uint8_t r[8],
          uint8_t out[16]);
int xorKeyWrapStep(uint8_t a[8], uint32_t t);

// RC4 keyed with iv (16 bytes) followed by the key; symmetric.
int hvxSsmRc4EncryptKeyData(const uint8_t *data, size_t dataLen, const uint8_t iv[16],
                            const uint8_t kek[16], uint8_t **out);
int hvxSsmRc4EncryptLegacyKey(const uint8_t *data, size_t dataLen, const uint8_t iv[16],
                              const uint8_t *key, size_t keyLen, uint8_t **out);
int rc4EncryptWithIv(int noDiscard, const uint8_t *data, size_t dataLen, const uint8_t iv[16],
                     const uint8_t *key, size_t keyLen, uint8_t **out);

// Fills buf completely or fails with -5.
int hvxSsmGetRandomBytes(uint8_t *buf, size_t len);
// Replaces the random source (tests); fill returns 0 when buf is filled
// completely. NULL restores the kernel's generator.
void hvxSsmSetRandomSource(int (*fill)(unsigned char *buf, size_t len));
// Replaces only the kernel's call under the draw (tests of short and
// interrupted reads); call behaves as getrandom(2): bytes written, or -1
// with errno set. NULL restores the system call.
void hvxSsmSetKernelRandomCall(long (*call)(void *buf, size_t len, unsigned flags));

struct tHvxSsmReplayCtr {
    uint8_t length;
    uint8_t *value;
    int32_t count;
};

int hvxSsmReplayCtrCreate(tHvxSsmReplayCtr **out, uint8_t length, int start);
int storeReplayCtrValue(tHvxSsmReplayCtr *ctr);
int hvxSsmReplayCtrNext(tHvxSsmReplayCtr *ctr, uint8_t *out);
int hvxSsmReplayCtrCompare(const tHvxSsmReplayCtr *ctr, const uint8_t *received);
int hvxSsmReplayCtrSet(tHvxSsmReplayCtr *ctr, const uint8_t *received);
int hvxSsmReplayCtrFree(tHvxSsmReplayCtr *ctr);

#endif
