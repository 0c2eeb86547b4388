// Value checks and conversions: channel numbers, rate texts and codes, basic
// rate sets, pre-shared keys, WEP keys, country codes.
#include <cctype>
#include <cstring>
#include <strings.h>

#include "hvxSdkInternal.h"

namespace {

struct RateRow {
    const char *mbps;
    const char *code;
};

// Up to 54 the code is twice the rate (5.5 gives 11), but later rows break that pattern (72 gives
// 1), so codes must be looked up, not computed. Each text has at most four characters, so the
// five-character compares and copies below include the terminator; a longer entry would be copied
// without one.
constexpr RateRow kRates[] = {
    {"1", "2"},     {"2", "4"},      {"5.5", "11"},   {"11", "22"},    {"6", "12"},     {"9", "18"},
    {"12", "24"},   {"18", "36"},    {"24", "48"},    {"36", "72"},    {"48", "96"},    {"54", "108"},
    {"72", "1"},    {"96", "3"},     {"108", "5"},    {"42", "1000"},  {"84", "1001"},  {"126", "1002"},
    {"144", "1003"}, {"168", "1004"}, {"192", "1005"}, {"216", "1006"}, {"240", "1007"},
};
static_assert(sizeof kRates / sizeof kRates[0] == 23);

// The three arrays run in parallel by index. A plain code is twice the rate in hex, and the basic
// code adds 0x80: 6 gives 0C and 8C, 54 gives 6C and EC. The 11b arrays follow the same scheme, so
// 5.5 gives 0B and 8B.
constexpr const char *kAgRates[] = {"6", "9", "12", "18", "24", "36", "48", "54"};
constexpr const char *kAgPlain[] = {"0C", "12", "18", "24", "30", "48", "60", "6C"};
constexpr const char *kAgBasic[] = {"8C", "92", "98", "A4", "B0", "C8", "E0", "EC"};
constexpr const char *kBRates[] = {"1", "2", "5.5", "11"};
constexpr const char *kBPlain[] = {"02", "04", "0B", "16"};
constexpr const char *kBBasic[] = {"82", "84", "8B", "96"};

// The compare ends at a terminator, so an n that reaches past the shorter text tells "1" from "11"
// instead of accepting a prefix.
bool sameText(const char *a, const char *b, size_t n) { return std::strncmp(a, b, n) == 0; }

// Splits text in place at any of seps, calling f on each non-empty word;
// stops when f returns false.
template <typename F> bool eachWord(char *text, const char *seps, F &&f)
{
    // Separators are overwritten with terminators, so the text must be writable, and afterwards it
    // reads as its first word only. A caller that validates a list and then converts it needs a
    // fresh copy for the second call.
    char *save = nullptr;
    for (char *w = strtok_r(text, seps, &save); w != nullptr; w = strtok_r(nullptr, seps, &save))
        if (!f(w))
            return false;
    // A text without words also ends here, so an empty basic rate list counts as valid while a
    // null one does not.
    return true;
}

template <size_t N> bool basicSetValid(char *list, const char *const (&rates)[N])
{
    if (list == nullptr)
        return false;
    return eachWord(list, " ", [&](char *w) {
        for (const char *r : rates)
            if (sameText(w, r, 3))
                return true;
        return false;
    });
}

// Writes a code for every rate in the table, listed or not; the list only decides which take the
// basic form. For 11a/g, "6 12" gives "8C:12:98:24:30:48:60:6C". The output needs 3 * N bytes: 24
// for 11a/g, 12 for 11b.
template <size_t N>
void basicSetToCodes(char *out, char *list, const char *const (&rates)[N], const char *const (&plain)[N],
                     const char *const (&basic)[N])
{
    // Marking by index first keeps the output in table order and makes duplicates in the list
    // harmless.
    bool mark[N] = {};
    if (list != nullptr)
        eachWord(list, " ", [&](char *w) {
            for (size_t i = 0; i < N; i++)
                if (sameText(w, rates[i], 3))
                    mark[i] = true;
            // Unknown words are skipped rather than ending the walk; rejecting them is left to
            // basicSetValid.
            return true;
        });
    out[0] = '\0';
    for (size_t i = 0; i < N; i++) {
        if (i)
            std::strcat(out, ":");
        std::strcat(out, mark[i] ? basic[i] : plain[i]);
    }
}

// The cast matters where char is signed, as isxdigit is undefined for negative values other than
// EOF.
bool isHex(char c) { return std::isxdigit((unsigned char)c) != 0; }

} // namespace

// The array size must match the entries: surplus slots would be null pointers, which
// isCountryCodeValid would hand to strncasecmp.
extern "C" const char *const hvxSdkCountryStrings[HVX_SDK_NUM_COUNTRIES] = {
    "AF", "AL", "DZ", "AS", "AD", "AO", "AI", "AQ", "AG", "AR", "AM", "AW", "AU", "AT", "AZ", "BS", "BH", "BD",
    "BB", "BY", "BE", "BZ", "BJ", "BM", "BT", "BO", "BA", "BW", "BV", "BR", "IO", "BN", "BG", "BF", "BI", "KH",
    "CM", "CA", "CV", "KY", "CF", "TD", "CL", "CN", "CX", "CC", "CO", "KM", "CG", "CD", "CK", "CR", "CI", "HR",
    "CU", "CY", "CZ", "DK", "DM", "DO", "TL", "EC", "EG", "SV", "GQ", "ER", "ET", "FK", "FO", "FJ", "FI", "FR",
    "GF", "PF", "TF", "GA", "GM", "GE", "DE", "GH", "GI", "GR", "GL", "GD", "GP", "GU", "GT", "GN", "GW", "GY",
    "HT", "HM", "VA", "HN", "HK", "HU", "IS", "IN", "ID", "IR", "IQ", "IE", "IL", "IT", "JM", "JP", "JO", "KZ",
    "KE", "KI", "KP", "KR", "KW", "KG", "LA", "LV", "LB", "LS", "LR", "LY", "LI", "LT", "LU", "MO", "MK", "MG",
    "MW", "MY", "MV", "ML", "MT", "MH", "MQ", "MR", "MU", "YT", "MX", "FM", "MD", "MC", "MN", "MS", "MA", "MZ",
    "MM", "NA", "NR", "NP", "NL", "AN", "NC", "NZ", "NI", "NE", "NG", "NU", "NF", "MP", "NO", "OM", "PK", "PW",
    "PS", "PA", "PG", "PY", "PE", "PH", "PN", "PL", "PT", "PR", "QA", "RE", "RO", "RU", "RW", "SH", "KN", "LC",
    "PM", "VC", "WS", "SM", "ST", "SA", "SN", "SC", "SK", "SI", "SB", "SO", "ZA", "GS", "ES", "LK", "SD", "SR",
    "SJ", "SZ", "SE", "CH", "SY", "TW", "TJ", "TZ", "TH", "TG", "TK", "TO", "TT", "TN", "TR", "TM", "TC", "TV",
    "UG", "UA", "AE", "GB", "US", "UM", "UY", "UZ", "VU", "VE", "VN", "VG", "VI", "WF", "EH", "YE", "YU", "ZM",
    "ZW",
};

extern "C" int isChannelNumValid(uint32_t c)
{
    if (c >= 1 && c <= 14)
        return 1;
    // Even numbers only, so both 36, 40, 44, 48 and 34, 38, 42, 46 pass.
    if (c >= 34 && c <= 48 && c % 2 == 0)
        return 1;
    if (c == 52 || c == 56 || c == 60 || c == 64)
        return 1;
    if (c >= 100 && c <= 140 && c % 4 == 0)
        return 1;
    // These leave a remainder of 1 when divided by 4, so the test used for 100 to 140 would not
    // fit them.
    return c == 149 || c == 153 || c == 157 || c == 161;
}

extern "C" int isChanNum11b(uint32_t c) { return c >= 1 && c <= 14; }

extern "C" int isRateStringValid(const char *rate)
{
    if (rate == nullptr)
        return 0;
    for (const RateRow &r : kRates)
        if (sameText(rate, r.mbps, 5))
            return 1;
    return 0;
}

extern "C" int isRateString11b(const char *rate)
{
    if (rate == nullptr)
        return 0;
    for (const char *r : kBRates)
        if (sameText(rate, r, 5))
            return 1;
    return 0;
}

extern "C" void convertExtToIntRateStr(char *out, const char *rate)
{
    if (out == nullptr || rate == nullptr)
        return;
    for (const RateRow &r : kRates)
        if (sameText(rate, r.mbps, 5)) {
            // strncpy pads with zeros, so out must hold five bytes even for a short code. An
            // unknown rate leaves out untouched.
            std::strncpy(out, r.code, 5);
            return;
        }
}

// Rates and codes overlap as texts, so the direction matters: "2" becomes "1" here but "4" in
// convertExtToIntRateStr.
extern "C" void convertIntToExtRateStr(char *out, const char *code)
{
    if (out == nullptr || code == nullptr)
        return;
    for (const RateRow &r : kRates)
        if (sameText(code, r.code, 5)) {
            std::strncpy(out, r.mbps, 5);
            return;
        }
}

extern "C" int isFixedRateCode11b(int code) { return code == 2 || code == 4 || code == 11 || code == 22; }

extern "C" int isFixedRateCode11ag(int code)
{
    switch (code) {
    // The kRates codes for 6 to 54; the codes of the rates from 72 up are refused.
    case 12: case 18: case 24: case 36: case 48: case 72: case 96: case 108: return 1;
    default: return 0;
    }
}

extern "C" int isDot11agBasicRateSetValid(char *list) { return basicSetValid(list, kAgRates) ? 1 : 0; }
extern "C" int isDot11bBasicRateSetValid(char *list) { return basicSetValid(list, kBRates) ? 1 : 0; }

extern "C" void convertExtDot11agBasicRateSetStr(char *out, char *list)
{
    if (out != nullptr)
        basicSetToCodes(out, list, kAgRates, kAgPlain, kAgBasic);
}

extern "C" void convertExtDot11bBasicRateSetStr(char *out, char *list)
{
    if (out != nullptr)
        basicSetToCodes(out, list, kBRates, kBPlain, kBBasic);
}

// Keeps only rates whose code has the basic form, so "8C:12:98:24" becomes "6 12". The codes text
// is split in place and is consumed by the call.
extern "C" void convertIntBasicRateSetStr(char *out, char *codes)
{
    if (out == nullptr)
        return;
    out[0] = '\0';
    if (codes == nullptr)
        return;
    eachWord(codes, ":", [&](char *g) {
        // The 11a/g and 11b basic codes share no value, so one group can match in only one of the
        // two tables.
        for (size_t i = 0; i < 8; i++)
            if (sameText(g, kAgBasic[i], 3)) {
                std::strcat(out, kAgRates[i]);
                std::strcat(out, " ");
                return true;
            }
        for (size_t i = 0; i < 4; i++)
            if (sameText(g, kBBasic[i], 3)) {
                std::strcat(out, kBRates[i]);
                std::strcat(out, " ");
                return true;
            }
        return true;
    });
    // Each match appended a trailing space, which is cut here; with no match the length is zero
    // and there is nothing to cut.
    size_t n = std::strlen(out);
    if (n > 0)
        out[n - 1] = '\0';
}

extern "C" int isRawPskKeyStrValid(const char *key)
{
    if (key == nullptr)
        return 0;
    // A terminator is not a hex digit, so a key shorter than 64 characters fails there and is not
    // read further.
    for (int i = 0; i < 64; i++)
        if (!isHex(key[i]))
            return 0;
    return 1;
}

extern "C" int isPskKeyStrValid(const char *key)
{
    if (key == nullptr)
        return 0;
    // Accepts printable ASCII, space included. Length is not judged, so an empty key passes.
    for (const unsigned char *p = (const unsigned char *)key; *p; p++)
        if (*p < 32 || *p > 126)
            return 0;
    return 1;
}

extern "C" tHvxSdkRc validateWepKeyStr(uint32_t keyLen, const char *key)
{
    if (key == nullptr)
        return HVX_SDK_RC_NULL_POINTER;
    size_t n = std::strlen(key);
    // keyLen counts bytes at two hex digits each, so 5 requires 10 characters. Length is checked
    // before content, so a key wrong in both ways reports the length error.
    if (n != 2 * (size_t)keyLen) {
        SDKLOG(3, "Invalid number of characters %d in wep key %s", (int)n, key);
        return HVX_SDK_RC_INVALID_WEP_KEY_STR_LEN;
    }
    for (size_t i = 0; i < n; i++)
        if (!isHex(key[i]))
            return HVX_SDK_RC_WEP_KEY_NON_HEX;
    return HVX_SDK_RC_SUCCESS;
}

extern "C" void convertExtWepKeyStr(char *out, const char *key)
{
    if (out == nullptr)
        return;
    char *o = out;
    if (key != nullptr) {
        size_t n = std::strlen(key);
        // Puts a colon between digit pairs: "0102030405" becomes "01:02:03:04:05", which takes 15
        // bytes with the terminator.
        for (size_t i = 0; i < n; i += 2) {
            if (i)
                *o++ = ':';
            *o++ = key[i];
            // With an odd number of characters the last group has just one, and this keeps the
            // terminator from being copied as a digit.
            if (i + 1 < n)
                *o++ = key[i + 1];
        }
    }
    *o = '\0';
}

extern "C" void convertIntWepKeyStr(char *out, char *key)
{
    if (out == nullptr)
        return;
    // Clearing out before key is read means the two must be separate buffers; a shared one would
    // be emptied first.
    out[0] = '\0';
    if (key == nullptr)
        return;
    char *o = out;
    eachWord(key, ":", [&](char *g) {
        *o++ = g[0];
        // Each group gives at most two characters, and anything beyond them is dropped.
        if (g[1] != '\0')
            *o++ = g[1];
        return true;
    });
    *o = '\0';
}

extern "C" int isCountryCodeValid(const char *code)
{
    if (code == nullptr) {
        SDKLOG(3, "NULL Pointer");
        return 0;
    }
    // Comparing three characters includes the terminator, so "us" matches in either case while
    // "USA" and "US " with a trailing blank do not.
    for (const char *c : hvxSdkCountryStrings)
        if (strncasecmp(code, c, 3) == 0)
            return 1;
    return 0;
}
