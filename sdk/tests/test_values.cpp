// Result texts, value checks and conversions.
#include <cstring>
#include <string>

#include "hvxSdkInternal.h"
#include "sdk_test_util.h"

namespace {

// Codes with no text of their own, here 0, -1, 116, 117 and 500, must give an empty string and not
// a null pointer or a neighbour's text. 1 and 115 pin the first and last filled entries.
TEST(ResultTexts, TableEndsAndSharedCodes)
{
    struct {
        tHvxSdkRc rc;
        const char *text;
    } const cases[] = {
        {0, ""},
        {-1, ""},
        {116, ""},
        {117, ""},
        {500, ""},
        {1, "Error"},
        {7, "Error in reading configuration file"},
        {25, "Error in writing to dictionary"},
        {47, "Invalid radio administrative status"},
        {48, "Failed to send request to radio mgt module(VEM)"},
        {57, "Failed to send request to authorization agent module(AA)"},
        {58, "Failed to copy configuration file"},
        {102, "Invalid broadcast rate for pure 11B specified!\nThe valid rates are -\nFor 802.11B: - 1, 2, 5(for 5.5) or 11"},
        {100, "Invalid broadcast rate for 11A or pure 11G specified!\nThe valid rates are - \nFor 802.11A/G: 1, 2, "
              "5(for 5.5), 6, 9, 11, 12, 18, 24, 36, 48, 54 \nFor Enhanced Rate: 42, 72, 84, 96, 108, 126, 144, 168, "
              "192, 216, 240"},
        {115, "Cannot enable CONCATENATION when WEP security is also enabled"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.text, hvxSdkRcText(c.rc)) << c.rc;
    // The raw table holds a placeholder in slot 0 while the lookup above gives "" for code 0, so
    // the lookup is not plain indexing.
    EXPECT_STREQ("Not defined", hvxSdkRcStr[0]);
    // 117 is a named code and still has an empty text, so an empty text does not mean the code is
    // unknown.
    EXPECT_EQ(117, HVX_SDK_RC_INVALID_RETRY_THRESHOLD1);
}

TEST(ChannelNumbers, AcceptedAndRefused)
{
    for (uint32_t c : {1u, 14u, 34u, 36u, 48u, 52u, 64u, 100u, 140u, 149u, 161u})
        EXPECT_EQ(1, isChannelNumValid(c)) << c;
    // 50 lies between the accepted 48 and 52, so a simple range check would fail here; 0xFFFFFFFF
    // is what -1 becomes as uint32_t.
    for (uint32_t c : {0u, 15u, 32u, 50u, 68u, 144u, 145u, 165u, 0xFFFFFFFFu})
        EXPECT_EQ(0, isChannelNumValid(c)) << c;
    EXPECT_EQ(1, isChanNum11b(14));
    EXPECT_EQ(0, isChanNum11b(36));
}

TEST(Rates, TextsAndCodes)
{
    // Ordinary codes count units of 500 kb/s, so 5.5 gives 11 and 54 gives 108. The enhanced rates
    // break that rule: 72 gives 1, not 144, and 240 gives 1007.
    struct {
        const char *in;
        const char *code;
    } const toCode[] = {{"5.5", "11"}, {"54", "108"}, {"72", "1"}, {"240", "1007"}, {"1", "2"}};
    for (const auto &c : toCode) {
        // The filler makes an untouched buffer fail the comparison; six bytes hold the longest
        // code, "1007", with its terminator.
        char out[6] = "XXXXX";
        convertExtToIntRateStr(out, c.in);
        EXPECT_STREQ(c.code, out) << c.in;
    }
    struct {
        const char *code;
        const char *mbps;
    } const toMbps[] = {{"96", "48"}, {"1", "72"}, {"1007", "240"}};
    for (const auto &c : toMbps) {
        char out[6] = "XXXXX";
        convertIntToExtRateStr(out, c.code);
        EXPECT_STREQ(c.mbps, out) << c.code;
    }
    // A rate that is not known, such as 7, leaves the output as it was, so a caller cannot tell
    // failure from the buffer unless it set it beforehand.
    char out[6] = "keep";
    convertExtToIntRateStr(out, "7");
    EXPECT_STREQ("keep", out);
    EXPECT_EQ(1, isRateStringValid("5.5"));
    EXPECT_EQ(0, isRateStringValid("5"));
    EXPECT_EQ(1, isRateString11b("11"));
    EXPECT_EQ(0, isRateString11b("6"));
    // These checks take codes, not Mb/s: 2 means 1 Mb/s, while 1 is the enhanced code for 72.
    EXPECT_EQ(1, isFixedRateCode11b(2));
    EXPECT_EQ(0, isFixedRateCode11b(1));
    EXPECT_EQ(1, isFixedRateCode11ag(108));
    EXPECT_EQ(0, isFixedRateCode11ag(1000));
}

TEST(BasicRateSets, ConversionsBothWays)
{
    // Each output byte is a rate in 500 kb/s units, with 0x80 added when the rate is basic: 6 Mb/s
    // is 12, or 0C, and becomes 8C. All rates of the mode appear in ascending order whatever the
    // input order; repeats count once and unknown words are skipped.
    struct {
        int mode; // 0 a/g, 1 b
        const char *list;
        const char *codes;
    } const cases[] = {
        {0, "6 12 24", "8C:12:98:24:B0:48:60:6C"},
        {0, "", "0C:12:18:24:30:48:60:6C"},
        {0, "6 6 54 bogus", "8C:12:18:24:30:48:60:EC"},
        {1, "1 2", "82:84:0B:16"},
        {1, "11 5.5", "02:04:8B:96"},
    };
    for (const auto &c : cases) {
        // The converters get a writable copy, which keeps the table's literals out of their reach.
        // Eight codes with colons need 23 characters and a terminator, so 32 bytes suffice.
        char list[64], out[32];
        std::strcpy(list, c.list);
        if (c.mode == 0)
            convertExtDot11agBasicRateSetStr(out, list);
        else
            convertExtDot11bBasicRateSetStr(out, list);
        EXPECT_STREQ(c.codes, out) << c.list;
    }
    // Only codes with the top bit set come back as rates, so 02:04:0B:16 yields an empty list.
    struct {
        const char *codes;
        const char *list;
    } const back[] = {
        {"82:84:8B:96", "1 2 5.5 11"}, {"8C:12:98:24:B0:48:60:6C", "6 12 24"}, {"02:04:0B:16", ""},
        {"8c:ec", ""}, // lower case is not a basic code
    };
    for (const auto &c : back) {
        char codes[64], out[64];
        std::strcpy(codes, c.codes);
        convertIntBasicRateSetStr(out, codes);
        EXPECT_STREQ(c.list, out) << c.codes;
    }
    // One foreign rate spoils a list, as 6 does for 11b; order does not matter, and a list of
    // blanks passes for a/g.
    char l1[] = "1 6", l2[] = "11 5.5", l3[] = "   ", l4[] = "54 9";
    EXPECT_EQ(0, isDot11bBasicRateSetValid(l1));
    EXPECT_EQ(1, isDot11bBasicRateSetValid(l2));
    EXPECT_EQ(1, isDot11agBasicRateSetValid(l3));
    EXPECT_EQ(1, isDot11agBasicRateSetValid(l4));
}

TEST(Keys, PskWepAndCountry)
{
    EXPECT_EQ(1, isRawPskKeyStrValid(std::string(64, 'a').c_str()));
    EXPECT_EQ(0, isRawPskKeyStrValid((std::string(63, 'a') + "g").c_str()));
    EXPECT_EQ(1, isPskKeyStrValid(""));
    EXPECT_EQ(0, isPskKeyStrValid("pass\tword"));
    EXPECT_EQ(0, isPskKeyStrValid("pass\x7fword"));
    EXPECT_EQ(0, isPskKeyStrValid("line\nbreak"));

    // len counts key bytes and the string has two hex digits for each, so 5 needs 10 digits and 13
    // needs 26.
    struct {
        uint32_t len;
        const char *key;
        tHvxSdkRc rc;
    } const wep[] = {
        {5, "012345678", HVX_SDK_RC_INVALID_WEP_KEY_STR_LEN},
        {5, "012345678g", HVX_SDK_RC_WEP_KEY_NON_HEX},
        {5, "0123456789", HVX_SDK_RC_SUCCESS},
        {13, "0123456789", HVX_SDK_RC_INVALID_WEP_KEY_STR_LEN},
        {13, "0123456789abcdef0123456789", HVX_SDK_RC_SUCCESS},
    };
    for (const auto &c : wep)
        EXPECT_EQ(c.rc, validateWepKeyStr(c.len, c.key)) << c.key;

    char out[40];
    // Digits are paired with their case kept, so 12 digits become six groups.
    convertExtWepKeyStr(out, "0123456789aB");
    EXPECT_STREQ("01:23:45:67:89:aB", out);
    char colon[] = "01:23:45:67:89";
    convertIntWepKeyStr(out, colon);
    EXPECT_STREQ("0123456789", out);
    convertIntWepKeyStr(out, nullptr);
    EXPECT_STREQ("", out);

    EXPECT_EQ(1, isCountryCodeValid("fi"));
    EXPECT_EQ(1, isCountryCodeValid("US"));
    EXPECT_EQ(0, isCountryCodeValid("USI"));
    // EE and SG are well-formed two-letter codes and still refused, so shape alone does not
    // decide.
    EXPECT_EQ(0, isCountryCodeValid("EE"));
    EXPECT_EQ(0, isCountryCodeValid("SG"));
    EXPECT_EQ(0, isCountryCodeValid(nullptr));
}

TEST(BroadcastRates, ConversionsAreInverse)
{
    // The numbers overlap between the two scales: 108 as a code means 54 Mb/s, but 108 Mb/s has
    // code 5. Here 5 Mb/s stands for 5.5, hence code 11.
    struct {
        uint32_t mbps;
        int32_t code;
    } const cases[] = {{5, 11}, {1, 2}, {54, 108}, {108, 5}, {72, 1}, {42, 1000}, {240, 1007}};
    for (const auto &c : cases) {
        int32_t v = -1;
        convertExtToIntBroadcastRate(c.mbps, &v);
        EXPECT_EQ(c.code, v) << c.mbps;
        convertIntToExtBroadcastRate((uint32_t)c.code, &v);
        EXPECT_EQ((int32_t)c.mbps, v) << c.code;
    }
    int32_t v = -1;
    // Unlike the string converters, these write 0 for an unknown value instead of leaving the
    // output alone.
    convertExtToIntBroadcastRate(7, &v);
    EXPECT_EQ(0, v);
    convertIntToExtBroadcastRate(13, &v);
    EXPECT_EQ(0, v);
}

TEST(Stats, FieldLookup)
{
    char text[256];
    std::snprintf(text, sizeof text, "Transmit\n%-20s%12ld %-20s%12ld\n", "tx1Mbps", 17L, "tx2Mbps", 4L);
    EXPECT_EQ(17, getStatsFieldValue("tx1Mbps", text));
    EXPECT_EQ(4, getStatsFieldValue("tx2Mbps", text));
    // A prefix of a field name must not match, or tx1 would return the value of tx1Mbps.
    EXPECT_EQ(-1, getStatsFieldValue("tx1", text));
    EXPECT_EQ(-1, getStatsFieldValue("rx1Mbps", text));
    EXPECT_EQ(-1, getStatsFieldValue("Transmit", text)); // no number after it
}

TEST(Version, FourDottedNumbers)
{
    const char *v = hvxSdkGetVersion();
    unsigned a, b, c, d;
    char tail;
    // The trailing %c would raise the count to 5 if anything followed the fourth number, so 4
    // proves the string ends there.
    EXPECT_EQ(4, std::sscanf(v, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail));
    // This compares pointers: repeated calls must return the same storage.
    EXPECT_EQ(v, hvxSdkGetVersion());
}

} // namespace

namespace {

// The answer window is 20 s unless a test shortens it; checked without
// waiting it out.
TEST(AnswerWindow, DefaultAndTestSeam)
{
    unsetenv("HVX_SDK_ANSWER_MS");
    hvxSdkSetAnswerWindowMs(0);
    EXPECT_EQ(20000, hvxsdk::answerWindowMs());
    setenv("HVX_SDK_ANSWER_MS", "150", 1);
    EXPECT_EQ(150, hvxsdk::answerWindowMs());
    // Refused values fall back to the default of 20000 and are not clamped. The variable is read
    // at each call, since every change shows at once.
    for (const char *bad : {"0", "-5", "25000", "12x", ""}) {
        setenv("HVX_SDK_ANSWER_MS", bad, 1);
        EXPECT_EQ(20000, hvxsdk::answerWindowMs()) << bad;
    }
    hvxSdkSetAnswerWindowMs(300);
    EXPECT_EQ(300, hvxsdk::answerWindowMs());
    // Zero withdraws the override; without this and the unsetenv, later tests in the same process
    // would inherit the short window.
    hvxSdkSetAnswerWindowMs(0);
    unsetenv("HVX_SDK_ANSWER_MS");
}

} // namespace
