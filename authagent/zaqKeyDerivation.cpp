// IEEE 802.11i key expansion over HMAC-SHA1, as the authenticator uses it.
#include <openssl/crypto.h>
#include <string.h>

#include <vector>

#include "hvxAsfPacket.h"
#include "hvxSsmCrypto.h"
#include "zaqAgent.h"
#include "zaqStation.h"

// Stretches a key into longer key material and looks after the packets that hold keys. zaqPrfSha1
// hashes label, zero byte, data and a counter once per 20 output bytes; the GTK and PTK expansions
// only lay out the data for it. It rounds bits up to whole blocks and does not cut the last one,
// so out must have room for them: 512 bits take (512 + 159) / 160 = 4 rounds and 80 bytes. Key
// packets are wiped before they are freed.
int zaqPrfSha1(uint8_t *out, int bits, const uint8_t *key, uint8_t keyLen, const uint8_t *label, uint8_t labelLen,
               const uint8_t *data, uint8_t dataLen)
{
    std::vector<uint8_t> work((size_t)labelLen + dataLen + 2, 0);
    memcpy(work.data(), label, labelLen);
    work[labelLen] = 0;
    if (dataLen)
        memcpy(work.data() + labelLen + 1, data, dataLen);
    uint8_t &counter = work.back();
    int rounds = (bits + 159) / 160;
    for (int i = 0; i < rounds; i++) {
        counter = (uint8_t)i;
        hvxSsmHmacSha1(work.data(), (int)work.size(), key, keyLen, out + 20 * i);
    }
    return 0;
}

int zaqGtkExpand(uint8_t *out, int bits, const uint8_t gmk[16], const uint8_t aa[6], const uint8_t gnonce[32])
{
    static const char kLabel[] = "Group key expansion";
    uint8_t data[38];
    memcpy(data, aa, 6);
    memcpy(data + 6, gnonce, 32);
    return zaqPrfSha1(out, bits, gmk, 16, reinterpret_cast<const uint8_t *>(kLabel), sizeof kLabel - 1, data,
                      sizeof data);
}

// Lengths are in bytes; an unknown cipher gives 0.
uint32_t zaqCipherKeyLen(uint32_t cipher)
{
    switch (cipher) {
    case 1: case 3: return 5;   // wep-40, wpa-wep-40
    case 2: case 4: return 13;  // wep-104, wpa-wep-104
    case 5: return 32;          // tkip
    case 6: return 16;          // aes
    default: return 0;
    }
}

int zaqPtkExpand(uint8_t *out, int bits, tHvxAsfPacket *pmk, const uint8_t *aa, const uint8_t *spa,
                 const uint8_t *anonce, const uint8_t *snonce)
{
    static const char kLabel[] = "Pairwise key expansion";
    uint8_t *key = nullptr;
    int keyLen = hvxAsfPacketGetBytes(pmk, &key);
    if (keyLen < 0)
        return keyLen;
    // zaqPrfSha1 takes the length as a uint8_t, where 256 would wrap to 0.
    if (keyLen > 255)
        keyLen = 255;
    uint8_t data[76];
    // Address and nonce pairs go in smaller first, so that authenticator and station hash the same
    // 76 bytes whichever side does the sum.
    bool aaFirst = memcmp(aa, spa, 6) < 0;
    memcpy(data, aaFirst ? aa : spa, 6);
    memcpy(data + 6, aaFirst ? spa : aa, 6);
    bool anonceFirst = memcmp(anonce, snonce, 32) < 0;
    memcpy(data + 12, anonceFirst ? anonce : snonce, 32);
    memcpy(data + 44, anonceFirst ? snonce : anonce, 32);
    return zaqPrfSha1(out, bits, key, (uint8_t)keyLen, reinterpret_cast<const uint8_t *>(kLabel), sizeof kLabel - 1,
                      data, sizeof data);
}

int zaqPmkId(const uint8_t *aa, const uint8_t *spa, const uint8_t *pmk, unsigned pmkLen, uint8_t *out)
{
    if (!aa || !spa || !out)
        return -4;
    uint8_t data[20] = {'P', 'M', 'K', ' ', 'N', 'a', 'm', 'e'};
    memcpy(data + 8, aa, 6);
    memcpy(data + 14, spa, 6);
    uint8_t digest[20];
    if (hvxSsmHmacSha1(data, sizeof data, pmk, pmkLen, digest) != 0) {
        ZLOG(4, "HMAC-SHA1-128 computation failed!");
        return -1;
    }
    // The PMKID is the first 16 of the digest's 20 bytes.
    memcpy(out, digest, 16);
    return 0;
}

int zaqWipePacket(tHvxAsfPacket *packet)
{
    if (!packet)
        return -4;
    uint8_t *bytes = nullptr;
    int len = hvxAsfPacketGetBytes(packet, &bytes);
    if (len > 0)
        OPENSSL_cleanse(bytes, (size_t)len);
    return 0;
}

// Null is refused without harm, so callers can pass an empty key slot unchecked.
int zaqFreeKeyPacket(tHvxAsfPacket *packet)
{
    if (!packet)
        return -4;
    zaqWipePacket(packet);
    return hvxAsfPacketFree(packet);
}
