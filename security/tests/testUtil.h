// Helpers shared by the security library's tests.
#ifndef HVX_SSM_TEST_UTIL_H
#define HVX_SSM_TEST_UTIL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Everything but hex digits is dropped before pairing, so blanks may stand anywhere, even inside
// an octet. A last odd digit is ignored.
inline Bytes hex(const std::string &s)
{
    Bytes b;
    std::string digits;
    for (char c : s)
        if (isxdigit((unsigned char)c)) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        b.push_back((uint8_t)std::stoi(digits.substr(i, 2), nullptr, 16));
    return b;
}

// Lower-case hex digits of b, no separators.
inline std::string hexText(const Bytes &b)
{
    std::string s;
    char t[3];
    for (auto x : b) {
        snprintf(t, sizeof t, "%02x", x);
        s += t;
    }
    return s;
}

inline Bytes str(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes fill(size_t n, uint8_t v)
{
    return Bytes(n, v);
}

inline Bytes seq(uint8_t from, uint8_t to)
{
    Bytes b;
    // i is an int so that a `to` of 0xff ends the loop; a uint8_t would wrap to 0 and never exceed
    // it. Both ends are included.
    for (int i = from; i <= to; i++) b.push_back((uint8_t)i);
    return b;
}

inline Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

#endif
