// Building RADIUS answers for tests with OpenSSL directly, apart from the
// code under test.
#ifndef HVX_SSM_RAD_TEST_UTIL_H
#define HVX_SSM_RAD_TEST_UTIL_H

#include <openssl/hmac.h>
#include <openssl/md5.h>

#include <string>

#include "testUtil.h"

inline Bytes attr(int type, const Bytes &value)
{
    Bytes a{(uint8_t)type, (uint8_t)(value.size() + 2)};
    return cat(a, value);
}

// Code, identifier, attributes; maAt is the index of a Message-Authenticator
// to insert among the attributes (-1 for none).
inline Bytes signedAnswer(int code, int id, std::vector<Bytes> attrs, const Bytes &reqAuth,
                          const std::string &secret, int maAt)
{
    if (maAt >= 0) attrs.insert(attrs.begin() + maAt, attr(80, Bytes(16, 0)));
    Bytes m{(uint8_t)code, (uint8_t)id, 0, 0};
    m = cat(m, reqAuth);
    size_t maOff = 0;
    for (size_t i = 0; i < attrs.size(); i++) {
        if ((int)i == maAt) maOff = m.size() + 2;
        m = cat(m, attrs[i]);
    }
    m[2] = (uint8_t)(m.size() >> 8);
    m[3] = (uint8_t)m.size();
    if (maAt >= 0) {
        unsigned int l = 0;
        HMAC(EVP_md5(), secret.data(), (int)secret.size(), m.data(), m.size(), m.data() + maOff, &l);
    }
    Bytes toHash = cat(m, str(secret));
    MD5(toHash.data(), toHash.size(), m.data() + 4);
    return m;
}

// RFC 2548 section 2.4.2: salt, then the key (length byte first, padded)
// hidden with MD5(secret + Request Authenticator + salt) chaining.
inline Bytes mppeValue(const Bytes &plainWithLen, const Bytes &reqAuth, const std::string &secret,
                       uint8_t saltHi)
{
    Bytes salt{(uint8_t)(0x80 | saltHi), 0x01};
    Bytes out = salt;
    Bytes prev = cat(reqAuth, salt);
    for (size_t off = 0; off < plainWithLen.size(); off += 16) {
        Bytes in = cat(str(secret), prev);
        uint8_t b[16];
        MD5(in.data(), in.size(), b);
        Bytes c(16);
        for (int i = 0; i < 16; i++) c[i] = plainWithLen[off + i] ^ b[i];
        out = cat(out, c);
        prev = c;
    }
    return out;
}

inline Bytes msVendor(int type, const Bytes &value)
{
    Bytes v{0, 0, 0x01, 0x37, (uint8_t)type, (uint8_t)(value.size() + 2)};
    return attr(26, cat(v, value));
}

#endif
