// RSN/WPA elements: generation, parsing, admission and texts.
#include <gtest/gtest.h>

#include <cstring>

#include "hvxSsmIe.h"
#include "testUtil.h"

namespace {

// Group CCMP with two pairwise suites, TKIP and CCMP. The element is well formed, so a refusal can
// come only from the rule that a station names a single pairwise suite.
const char *kTwoPairwiseForText =
    "30 18 01 00 00 0F AC 04 02 00 00 0F AC 02 00 0F AC 04 01 00 00 0F AC 02 00 00";

// Returns just the bytes the generator reports. The 0xEE fill makes a counted but unwritten byte
// visible, which a zero fill would hide in fields such as the capabilities.
Bytes gen(uint32_t secMode)
{
    uint8_t out[HVX_SSM_MAX_AP_IE_LEN + 8];
    memset(out, 0xEE, sizeof out);
    int n = hvxSsmGenRsnSuiteList(secMode, out);
    return Bytes(out, out + n);
}

TEST(SsmIe, GeneratedElements)
{
    // In secMode, bit 31 asks for the RSN element and bit 30 for the WPA one, bits 28-29 hold the
    // replay counter value, the rest of the upper half the key management types, and the low bits
    // the ciphers by index. For 0x90080040 the counter value is 1, put in both capability fields:
    // 1 << 2 | 1 << 4 = 0x14. With both mode bits set, the RSN element comes first.
    struct {
        uint32_t secMode;
        const char *ie;
    } cases[] = {
        {0x40080020, "DD 16 00 50 F2 01 01 00 00 50 F2 02 01 00 00 50 F2 02 01 00 00 50 F2 02"},
        {0x80080040, "30 14 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02 00 00"},
        // The capabilities word is little-endian like every IEEE 802.11 field:
        // PTKSA replay counters in bits 2-3, GTKSA in bits 4-5.
        {0x90080040, "30 14 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02 14 00"},
        {0xA0080040, "30 14 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02 28 00"},
        {0xB0080040, "30 14 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02 3C 00"},
        {0xC0180060,
         "30 1C 01 00 00 0F AC 02 02 00 00 0F AC 02 00 0F AC 04 02 00 00 0F AC 01 00 0F AC 02 00 00"
         "DD 1E 00 50 F2 01 01 00 00 50 F2 02 02 00 00 50 F2 02 00 50 F2 04 02 00 00 50 F2 01 00 50 F2 02"},
        // WPA2 with tkip and aes: TKIP before CCMP whatever order the bits were set in.
        {0x80100060, "30 18 01 00 00 0F AC 02 02 00 00 0F AC 02 00 0F AC 04 01 00 00 0F AC 01 00 00"},
        // WPA with aes, tkip and wpa-wep-104: group wpa-wep-104 (lowest index), pairwise TKIP, CCMP, WEP-104.
        {0x40080070, "DD 1E 00 50 F2 01 01 00 00 50 F2 05 03 00 00 50 F2 02 00 50 F2 04 00 50 F2 05 01 00 00 50 F2 02"},
        // wep-40 and tkip: group wep-40 (type 1).
        {0x40080022, "DD 16 00 50 F2 01 01 00 00 50 F2 01 01 00 00 50 F2 02 01 00 00 50 F2 02"},
        // no cipher of 1-6: group aes; no pairwise at all.
        {0x80080001, "30 10 01 00 00 0F AC 04 00 00 01 00 00 0F AC 02 00 00"},
        {0x00080040, ""},
    };
    // An unset mode gives length 0, so gen returns an empty vector that equals the empty text.
    for (auto &c : cases) EXPECT_EQ(gen(c.secMode), hex(c.ie)) << std::hex << c.secMode;
}

TEST(SsmIe, SecModeBuildersAndQueries)
{
    // Starts with all bits set so that the clear has something to remove.
    uint32_t m = 0xFFFFFFFF;
    hvxSsmSecModeClear(&m);
    EXPECT_EQ(0u, m);
    EXPECT_EQ(0, hvxSsmSecModeSetMixedIeMode(&m, 2));
    EXPECT_EQ(0, hvxSsmSecModeSetRsnCapTcIds(&m, 1));
    EXPECT_EQ(0, hvxSsmSecModeSetAuthType(&m, HVX_SSM_AUTH_RSN_PSK, 1));
    EXPECT_EQ(0, hvxSsmSecModeSetCipher(&m, HVX_SSM_CIPHER_AES, 1));
    // Sum of the four setters: 0x80000000 for mode 2, 0x10000000 for counter value 1, 0x00080000
    // for the PSK type and 0x40 for AES. Each adds its bits and keeps those already there.
    EXPECT_EQ(0x90080040u, m);
    // Values out of range are refused before the word is touched: cipher 7 is past the last index
    // 6, and counter value 4 does not fit in two bits. The comparison after these calls would show
    // any stray bit.
    EXPECT_EQ(-3, hvxSsmSecModeSetCipher(&m, 7, 1));
    EXPECT_EQ(-3, hvxSsmSecModeSetMixedIeMode(&m, 0));
    EXPECT_EQ(-3, hvxSsmSecModeSetRsnCapTcIds(&m, 4));
    EXPECT_EQ(-3, hvxSsmSecModeSetAuthType(&m, 5, 1));
    EXPECT_EQ(0x90080040u, m);
    // The queries have no error result; an index out of range simply counts as not allowed,
    // negative ones included.
    EXPECT_EQ(0, hvxSsmIsCipherAllowed(m, 7));
    EXPECT_EQ(0, hvxSsmIsCipherAllowed(m, -1));
    EXPECT_EQ(0, hvxSsmIsAuthTypeAllowed(m, -1));
    EXPECT_EQ(HVX_SSM_CIPHER_AES, hvxSsmGetGroupCipher(0x1)); // bit 0 never counts
}

TEST(SsmIe, Texts)
{
    EXPECT_STREQ("[0x4008{wpa rsn-psk }/0x0020{tkip }]", hvxSsmSecModeStr(0x40080020));
    // The counter field is printed as a number of counters, not as stored: field value 0 reads
    // tcids=1 and, below, 3 reads tcids=8. Mode wpa alone prints none.
    EXPECT_STREQ("[0x8008{wpa2, tcids=1  rsn-psk }/0x0040{aes }]", hvxSsmSecModeStr(0x80080040));
    EXPECT_STREQ("[0x0001{(unknown) open }/0x0001{none }]", hvxSsmSecModeStr(0x00010001));
    EXPECT_STREQ("wpa+wpa2, tcids=8 ", hvxSsmWpaModeStr(0xF0000000));
    EXPECT_STREQ("(unknown)", hvxSsmCipherStr(7));
    EXPECT_STREQ("(unknown)", hvxSsmAuthTypeStr(-1));
    Bytes rsn = hex("30 14 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02 14 00");
    // Capabilities are shown as a 16-bit value, so the wire bytes 14 00 read 0014.
    EXPECT_STREQ("[RSN] grp=aes, pw=aes , auth=rsn-psk , cap=0014, PMKSA IDs=0",
                 hvxSsmIeStr(rsn.data(), (int)rsn.size()));
    // Version 2 makes the parse fail, and its return value becomes the text, so a log line can be
    // made from an element that does not parse.
    Bytes bad = hex("30 02 02 00");
    EXPECT_STREQ("BAD IE (retVal=-3)", hvxSsmIeStr(bad.data(), 4));
    // Seven entries are one more than the list can take. The count is refused as a whole instead
    // of printing the first six.
    int many[7] = {};
    EXPECT_STREQ("ERR: Cipher Suite count 7 is larger than 6", getCipherListStr(7, many));
}

TEST(SsmIe, ParseAcceptsDefaultsCapabilitiesAndPmkIds)
{
    tHvxSsmIeInfo info;
    // The shortest RSN element: just the version. The missing fields get their defaults, which are
    // CCMP for the group and one pairwise suite, and EAP for key management.
    Bytes rsnMin = hex("30 02 01 00");
    // The first argument is the size of the whole element, with the id and length bytes counted: 2
    // + 2 = 4.
    ASSERT_EQ(0, hvxSsmIntParseIe(4, rsnMin.data(), &info));
    EXPECT_EQ(48, info.elementId);
    EXPECT_EQ(HVX_SSM_CIPHER_AES, info.groupCipher);
    EXPECT_EQ(1, info.pairwiseCount);
    EXPECT_EQ(HVX_SSM_CIPHER_AES, info.pairwiseCiphers[0]);
    EXPECT_EQ(HVX_SSM_AUTH_RSN_EAP, info.authTypes[0]);
    EXPECT_EQ(0, info.capabilities);
    EXPECT_EQ(0, info.pmkIdCount);

    // A WPA element has its OUI and type ahead of the version, so its minimum is 8 bytes. Its
    // default ciphers are TKIP, not CCMP.
    Bytes wpaMin = hex("DD 06 00 50 F2 01 01 00");
    ASSERT_EQ(0, hvxSsmIntParseIe(8, wpaMin.data(), &info));
    EXPECT_EQ(HVX_SSM_CIPHER_TKIP, info.groupCipher);
    EXPECT_EQ(HVX_SSM_CIPHER_TKIP, info.pairwiseCiphers[0]);

    // Capabilities and counts little-endian, one PMKID, unknown suite type 3 read as -1.
    Bytes pmk = hex("30 2A 01 00 00 0F AC 02 02 00 00 0F AC 03 00 0F AC 04 01 00 00 0F AC 02 34 12"
                    "01 00 000102030405060708090a0b0c0d0e0f");
    ASSERT_EQ(0, hvxSsmIntParseIe((int)pmk.size(), pmk.data(), &info));
    // The unknown suite still takes its place in the list, so the indexes follow the order on the
    // wire and the count stays 2.
    EXPECT_EQ(2, info.pairwiseCount);
    EXPECT_EQ(-1, info.pairwiseCiphers[0]);
    EXPECT_EQ(HVX_SSM_CIPHER_AES, info.pairwiseCiphers[1]);
    EXPECT_EQ(0x1234, info.capabilities);
    EXPECT_EQ(1, info.pmkIdCount);
    EXPECT_EQ(Bytes(info.pmkIds[0], info.pmkIds[0] + 16), seq(0, 15));

    // A PMKID count with no PMKID behind it (2 bytes left) is no PMKID field.
    Bytes cnt = hex("30 16 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02 00 00 01 00");
    ASSERT_EQ(0, hvxSsmIntParseIe((int)cnt.size(), cnt.data(), &info));
    EXPECT_EQ(0, info.pmkIdCount);

    // A length byte smaller than the bytes given: the element ends at its own
    // length, and what follows (the next element's bytes) is not read into it.
    Bytes shortLen = hex("30 02 01 00 00 0F AC 02 01 00 00 0F AC 02 01 00 00 0F AC 01");
    ASSERT_EQ(0, hvxSsmIntParseIe((int)shortLen.size(), shortLen.data(), &info));
    EXPECT_EQ(HVX_SSM_CIPHER_AES, info.groupCipher);
    EXPECT_EQ(HVX_SSM_CIPHER_AES, info.pairwiseCiphers[0]);
    EXPECT_EQ(HVX_SSM_AUTH_RSN_EAP, info.authTypes[0]);
    // An RSN element followed by a WPA element: capabilities and PMKIDs of
    // the first are absent, not taken from the second's bytes.
    Bytes pair = cat(hex("30 14 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02 00 00"),
                     hex("DD 16 00 50 F2 01 01 00 00 50 F2 02 01 00 00 50 F2 02 01 00 00 50 F2 02"));
    ASSERT_EQ(0, hvxSsmIntParseIe((int)pair.size(), pair.data(), &info));
    EXPECT_EQ(0, info.capabilities);
    EXPECT_EQ(0, info.pmkIdCount);
    // Length 0x12 ends the element right after the key management suite. Reading on would take DD
    // 16 for capabilities, giving 0x16DD instead of 0.
    Bytes noCaps = cat(hex("30 12 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02"),
                       hex("DD 16 00 50 F2 01 01 00 00 50 F2 02 01 00 00 50 F2 02 01 00 00 50 F2 02"));
    ASSERT_EQ(0, hvxSsmIntParseIe((int)noCaps.size(), noCaps.data(), &info));
    EXPECT_EQ(0, info.capabilities);
    EXPECT_EQ(0, info.pmkIdCount);
    // A length byte that ends one byte short of a PMKID: too short for the
    // PMKID field, so none, even though the next byte given would complete it.
    Bytes cutPmkId = hex("30 25 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02 00 00 01 00"
                         "000102030405060708090a0b0c0d0e DD");
    ASSERT_EQ(0, hvxSsmIntParseIe((int)cutPmkId.size(), cutPmkId.data(), &info));
    EXPECT_EQ(0, info.pmkIdCount);
}

TEST(SsmIe, ParseRefusals)
{
    // The return value -1 marks a suite selector, OUI or PMKID that could not be read or matched;
    // -3 marks a refused id, length, version, count or OUI type. In the log texts, retVal=-6 means
    // the element ran out of bytes, byte1 is the low byte of a count or version and byte0 the high
    // one. The count 07 00 therefore logs byte1=7, and 01 01 logs byte0=1.
    struct {
        const char *name, *ie;
        int rc;
        const char *text;
    } cases[] = {
        {"empty", "", -3, "hvxSsmIntParseIe: Rejecting: Could not get IE id from  (retVal=-6, id=0)"},
        {"wrong id", "31 02 01 00", -3, "Rejecting: Could not get IE id from 31:02:01:00 (retVal=0, id=31)"},
        {"length past the end", "30 05 01 00", -3,
         "readAndCheckLength: Rejecting: Encoded length does not seem right in 30:05:01:00"},
        {"no length", "30", -3, "Rejecting: Encoded length does not seem right in 30"},
        {"version 2", "30 02 02 00", -3,
         "readVersionNumber: Rejecting: Encoded IE version does not seem right (retVal = 0, byte1=2) in 30:02:02:00"},
        {"version second byte", "30 02 01 01", -3,
         "Rejecting: Encoded IE version seems incorrect (retVal=0, byte0=1) in 30:02:01:01"},
        {"ends after group", "30 06 01 00 00 0F AC 04", -3,
         "readSuitesAndCapabilities: Rejecting IE: PW cipher count not right (retVal=-6, byte1=0) in"},
        {"length ends after group, more bytes given", "30 06 01 00 00 0F AC 04 01 00 00 0F AC 04", -3,
         "Rejecting IE: PW cipher count not right (retVal=-6, byte1=0) in"},
        {"group OUI of WPA in RSN", "30 06 01 00 00 50 F2 04", -1,
         "readSuiteEntry: Rejecting IE: Could not get group cipher OUI from"},
        {"group type missing", "30 05 01 00 00 0F AC", -1,
         "Rejecting IE: Could not get group cipher from"},
        {"pairwise count 0", "30 08 01 00 00 0F AC 04 00 00", -3,
         "Rejecting IE: PW cipher count not right (retVal=0, byte1=0)"},
        {"pairwise count 7", "30 08 01 00 00 0F AC 04 07 00", -3,
         "Rejecting IE: PW cipher count not right (retVal=0, byte1=7)"},
        {"pairwise count high byte", "30 08 01 00 00 0F AC 04 01 01", -3,
         "Rejecting IE: PW cipher count seems incorrect (retVal=0, byte0=1)"},
        {"pairwise selector missing", "30 0A 01 00 00 0F AC 04 01 00 00 0F", -1,
         "Rejecting IE: Could not get pairwise cipher OUI from"},
        {"AKM count high byte", "30 0E 01 00 00 0F AC 04 01 00 00 0F AC 04 01 01", -3,
         "Rejecting IE: Auth type count not right (retVal=0, byte0=1)"},
        {"AKM count 0", "30 0E 01 00 00 0F AC 04 01 00 00 0F AC 04 00 00", -3,
         "Rejecting IE: Auth type count not right (retVal=0, byte1=0)"},
        {"PMKID count high byte",
         "30 26 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02 00 00 01 01"
         "000102030405060708090a0b0c0d0e0f",
         -3, "Rejecting IE: PMK SA ID count not right (retVal=0, byte0=1)"},
        {"PMKID count 2 with one PMKID",
         "30 26 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02 00 00 02 00"
         "000102030405060708090a0b0c0d0e0f",
         -1, "readPmkIdEntry: Rejecting IE: Could not get PMKID from"},
        {"PMKID count 7",
         "30 26 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02 00 00 07 00"
         "000102030405060708090a0b0c0d0e0f",
         -3, "Rejecting IE: PMK SA ID count not right (retVal=0, byte1=7)"},
        {"WPA OUI wrong", "DD 06 00 50 F3 01 01 00", -1,
         "readOuiVersionNumber: Rejecting IE: Could not read WPA OUI vers from dd:06:00:50:f3:01:01:00"},
        {"WPA OUI type 2", "DD 06 00 50 F2 02 01 00", -3,
         "Rejecting IE: WPA OUI vers is not 1 in dd:06:00:50:f2:02:01:00"},
        {"WPA without OUI type", "DD 03 00 50 F2", -1, "Rejecting IE: Could not get WPA from dd:03:00:50:f2"},
    };
    for (auto &c : cases) {
        Bytes ie = hex(c.ie);
        tHvxSsmIeInfo info;
        // An empty vector may return a null data pointer, and null has its own result, -4. The
        // empty string gives a valid pointer with length 0, so the case reaches the id check.
        const uint8_t *bytes = ie.empty() ? (const uint8_t *)"" : ie.data();
        testing::internal::CaptureStderr();
        int rc = hvxSsmIntParseIe((int)ie.size(), bytes, &info);
        // Ends the capture for this case, so the text searched next holds no lines from an earlier
        // one.
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.rc, rc) << c.name;
        // A substring search: the table may leave out the function name or the dumped bytes.
        EXPECT_NE(std::string::npos, log.find(c.text)) << c.name << "\n" << log;
    }
    tHvxSsmIeInfo info;
    EXPECT_EQ(-4, hvxSsmIntParseIe(4, nullptr, &info));
    Bytes two = hex(kTwoPairwiseForText);
    uint8_t id;
    int g, p, a, n;
    testing::internal::CaptureStderr();
    // The general parser accepts up to six pairwise suites, but a station has to choose one. This
    // wrapper adds that rule, so 2 is refused although the element is well formed.
    EXPECT_EQ(-3, hvxSsmIntParseStaRsnIe((int)two.size(), two.data(), &id, &g, &p, &a, &n, nullptr));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                     "hvxSsmIntParseStaRsnIe: Rejecting STA IE: #pairwise suites 2 should be 1 in 30:18"));
}

// Station elements for the admission table.
const char *kRsnPskCcmp = "30 14 01 00 00 0F AC 04 01 00 00 0F AC 04 01 00 00 0F AC 02 00 00";
// Suites stand in the order group, pairwise, key management, and the last byte of each selector
// gives its type. Here 02, 02, 02 read TKIP, TKIP, PSK; in the next element 02, 04, 01 read TKIP,
// CCMP, EAP.
const char *kRsnPskTkipGrpTkip = "30 14 01 00 00 0F AC 02 01 00 00 0F AC 02 01 00 00 0F AC 02 00 00";
const char *kRsnEapCcmpGrpTkip = "30 14 01 00 00 0F AC 02 01 00 00 0F AC 04 01 00 00 0F AC 01 00 00";
const char *kRsnPskCcmpGrpTkip = "30 14 01 00 00 0F AC 02 01 00 00 0F AC 04 01 00 00 0F AC 02 00 00";
// The WPA elements use the same type numbers under OUI 00 50 F2, but stop after key management
// with no capabilities word.
const char *kWpaPskTkip = "DD 16 00 50 F2 01 01 00 00 50 F2 02 01 00 00 50 F2 02 01 00 00 50 F2 02";
const char *kWpaPskCcmpGrpTkip = "DD 16 00 50 F2 01 01 00 00 50 F2 02 01 00 00 50 F2 04 01 00 00 50 F2 02";
const char *kRsnTwoPairwise =
    "30 18 01 00 00 0F AC 04 02 00 00 0F AC 02 00 0F AC 04 01 00 00 0F AC 02 00 00";
// Type 5 is WEP-104 for both group and pairwise, the suite that secMode holds as cipher bit 4
// (0x10).
const char *kWpaPskWep104 = "DD 16 00 50 F2 01 01 00 00 50 F2 05 01 00 00 50 F2 05 01 00 00 50 F2 02";

TEST(SsmIe, StationAdmission)
{
    // Under a WPA or WPA2 mode the station must use algorithm 0 and bring an element whose group
    // cipher fits the one the access point picks and whose pairwise cipher and key management are
    // allowed. For 0xC0180060 that group is TKIP, the lower of TKIP and AES, so an all-CCMP
    // element is refused while CCMP pairwise with a TKIP group passes. Without those modes an open
    // station must bring no element.
    struct {
        uint32_t secMode;
        int authAlg;
        const char *ie;
        // Set to 1 for a bridge peer, which narrows the allowed pairwise ciphers: the same TKIP
        // element is accepted with 0 and refused with 1.
        int bp;
        int accepted;
    } cases[] = {
        {0x00010001, 0, "", 0, 1},
        {0x00010001, 1, "", 0, 0},
        {0x00010001, 0, kRsnPskCcmp, 0, 0},
        {0x00060004, 0, "", 0, 1},
        {0x00060004, 1, "", 0, 1},
        {0x00060004, 1, kRsnPskCcmp, 0, 1}, // a shared-key station's element is not looked at
        {0x00060004, 0, kRsnPskCcmp, 0, 0},
        {0x40080020, 0, kWpaPskTkip, 0, 1},
        {0x40080020, 0, "", 0, 0},
        {0x40080020, 1, kWpaPskTkip, 0, 0},
        {0x40080020, 0, kWpaPskCcmpGrpTkip, 0, 0},
        {0x40080020, 0, kRsnPskTkipGrpTkip, 0, 1}, // the WPA version takes no part
        {0x80080040, 0, kRsnPskCcmp, 0, 1},
        {0x80080040, 0, "", 0, 0},
        {0x80080040, 1, kRsnPskCcmp, 0, 0},
        {0x80080040, 0, kRsnPskTkipGrpTkip, 0, 0},
        {0x80080040, 0, kRsnPskCcmpGrpTkip, 0, 0},
        {0x80080040, 0, kRsnTwoPairwise, 0, 0},
        {0xC0180060, 0, kRsnEapCcmpGrpTkip, 0, 1},
        {0xC0180060, 0, kRsnPskTkipGrpTkip, 0, 1},
        {0xC0180060, 0, kWpaPskCcmpGrpTkip, 0, 1},
        {0xC0180060, 0, kRsnPskCcmp, 0, 0},
        {0xC0180060, 0, "", 0, 0},
        {0xC0180060, 0, kRsnPskTkipGrpTkip, 1, 0}, // a bridge peer must use AES
        {0xC0180060, 0, kRsnPskCcmpGrpTkip, 1, 1},
        {0x40080010, 0, kWpaPskWep104, 0, 1}, // wpa-wep-104 group against group wpa-wep-104
        {0x40080004, 0, kWpaPskWep104, 0, 0}, // pairwise wpa-wep-104 not allowed under wep-104
        {0x40080014, 0, kWpaPskWep104, 0, 1}, // group wpa-wep-104 stands for wep-104
    };
    for (auto &c : cases) {
        Bytes ie = hex(c.ie);
        // The double negation turns any nonzero answer into 1 for comparison with the table. A
        // station without an element is passed as length 0 with a null pointer.
        EXPECT_EQ(c.accepted, !!hvxSsmCheckStaSecurity(c.secMode, c.authAlg, (uint8_t)ie.size(),
                                                      ie.empty() ? nullptr : ie.data(), c.bp))
            << std::hex << c.secMode << " alg " << c.authAlg << " " << c.ie << " bp " << c.bp;
    }
}

TEST(SsmIe, StationElementAndBridgeElement)
{
    Bytes ie = hex(kRsnTwoPairwise);
    uint8_t id;
    int g, p, a, n;
    uint8_t pmk[16];
    EXPECT_EQ(-3, hvxSsmIntParseStaRsnIe((int)ie.size(), ie.data(), &id, &g, &p, &a, &n, pmk));
    ie = hex(kRsnPskCcmp);
    // The output variables are checked only after this call succeeds; the refusal above says
    // nothing about what it leaves in them.
    ASSERT_EQ(0, hvxSsmIntParseStaRsnIe((int)ie.size(), ie.data(), &id, &g, &p, &a, &n, pmk));
    EXPECT_EQ(48, id);
    EXPECT_EQ(HVX_SSM_CIPHER_AES, p);
    EXPECT_EQ(HVX_SSM_AUTH_RSN_PSK, a);

    uint8_t out[64];
    // This mode yields two elements in a row, 30 bytes of RSN and then 32 of WPA.
    Bytes ap = gen(0xC0180060);
    // A third argument of 0 produces no element, and the length returned is 0.
    EXPECT_EQ(0, hvxSsmGenRsnSuiteForBp(ap.data(), (int)ap.size(), 0, 1, out));
    // Passing 30 offers just the RSN element. The result keeps the access point's TKIP group but
    // cuts two pairwise suites down to CCMP and two key management suites to PSK, giving 22 bytes.
    // The admission table accepts this same element from a bridge peer under the same mode.
    ASSERT_EQ(22, hvxSsmGenRsnSuiteForBp(ap.data(), 30, 3, 1, out));
    EXPECT_EQ(Bytes(out, out + 22), hex(kRsnPskCcmpGrpTkip));
    Bytes wpa = hex(kWpaPskTkip);
    // A fourth argument of 0 selects key management type 1 where 1 selected type 2. The WPA result
    // also gains a zero capabilities word, so the length byte grows from 0x16 to 0x18 and the
    // total from 24 to 26.
    ASSERT_EQ(26, hvxSsmGenRsnSuiteForBp(wpa.data(), (int)wpa.size(), 2, 0, out));
    EXPECT_EQ(Bytes(out, out + 26),
              hex("DD 18 00 50 F2 01 01 00 00 50 F2 02 01 00 00 50 F2 02 01 00 00 50 F2 01 00 00"));
}

} // namespace
