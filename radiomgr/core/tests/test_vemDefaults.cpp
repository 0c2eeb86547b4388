// The defaults file against the node and radio fields it fills.
#include <gtest/gtest.h>

#include "hvxVemDefaults.h"
#include "vemTestKit.h"

using namespace vemtest;

namespace {

// Each test writes a defaults file, runs the readers and checks the fields they filled. SetUp
// gives the radio two chains on each side and permission to bond channels, because the readers
// switch MIMO and bonding off without them, whatever the file asks for.
struct DefaultsTest : ::testing::Test {
    Kit kit;
    tHvxVemRadContext *radio = nullptr;
    void SetUp() override
    {
        radio = kit.addRadio();
        radio->numTxChain = 2;
        radio->numRxChain = 2;
        radio->productBands = 1;
        radio->chnBondAllowed = 1;
        radio->adminCfgAllowed = 1;
        // The driver's code is the one that applies while the file does not set countryCodeFlag.
        // Both codes are three bytes with no terminator, hence memcpy and the explicit lengths in
        // the comparisons.
        memcpy(radio->drvCountryCode, "USI", 3);
        memcpy(radio->countryCode, "USI", 3);
    }
    void write(const std::string &content) { kit.writeFile("/var/vemDefaults", content); }
    // Each pair is a channel number and its maximum power. The count is stored in one byte and the
    // list is copied without a bound, so a test must stay within chanList.
    void chans(std::vector<std::pair<int, int>> list)
    {
        radio->numChan = (uint8_t)list.size();
        for (size_t i = 0; i < list.size(); i++)
            radio->chanList[i] = {(uint8_t)list[i].first, (uint8_t)list[i].second};
    }
};

TEST_F(DefaultsTest, EmptyFileGivesEveryDefault)
{
    // An empty file is not the same as a missing one: reading succeeds and the fields take their
    // defaults, whereas a missing file returns -1 and leaves the node alone.
    write("");
    ASSERT_EQ(readNodeDefaults(kit.node), 0);
    ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
    EXPECT_EQ(kit.node->minimumRssiThreshold, (int8_t)100);
    EXPECT_EQ(kit.node->maximumNeighborBssRssiThreshold, -34);
    EXPECT_EQ(kit.node->minRssi, -85);
    EXPECT_EQ(kit.node->cbSwitch, 2000000);
    EXPECT_EQ(kit.node->deferThMedium, 75);
    EXPECT_EQ(kit.node->worldModeSupport, 1);
    EXPECT_EQ(kit.node->radarAgingFlag, 1);
    EXPECT_EQ(kit.node->aaPresentFlag, 0);
    EXPECT_EQ(kit.node->numCountryCodeOverRide, 2);
    EXPECT_EQ(std::string(kit.node->countryCodeOverRideList[1], 2), "JP");
    EXPECT_EQ(radio->adminStatus, 1);
    EXPECT_EQ(radio->channelSelectionType, 3);
    EXPECT_EQ(radio->configuredChannel, 149);
    EXPECT_EQ(radio->configuredSecondaryChannel, 153);
    EXPECT_EQ(radio->numChannelList, 0);
    EXPECT_EQ(radio->radioMaxStations, 254);
    EXPECT_EQ(radio->radarDetectTimeout, 62000);
    EXPECT_EQ(radio->periodicDfsTmr, 60000);
    EXPECT_EQ(radio->fragThPeriod, 2000);
    EXPECT_EQ(radio->rtsThPeriod, 2347);
    EXPECT_EQ(radio->beaconPeriod, 100);
    EXPECT_EQ(radio->fixedRate, 12);
    EXPECT_EQ(radio->mimoFlag, 1);
    const uint8_t b[4] = {0x82, 0x84, 0x8B, 0x96};
    EXPECT_EQ(memcmp(radio->dot11bRates, b, 4), 0);
    const uint8_t e[3] = {1, 3, 5};
    EXPECT_EQ(memcmp(radio->enchRates, e, 3), 0);
    EXPECT_EQ(radio->edcaParams[9][1], 0x03); // edcaWmeAcbeLocal differs from the Hvx record
    EXPECT_EQ(radio->edcaParams[15][16], 0x2f);
    ASSERT_EQ(radio->numSsid, 1);
    EXPECT_EQ(std::string((char *)radio->ssidTable[0].ssid, radio->ssidTable[0].ssidLen), "HvxNet");
    EXPECT_EQ(radio->ssidTable[0].ssidWord1, 128);
    EXPECT_EQ(radio->regClass, 0);
}

TEST_F(DefaultsTest, MissingFileIsReportedAndChangesNothing)
{
    // -70 is not the default, which is -85, so a reader that filled in defaults before failing
    // would be noticed.
    kit.node->minRssi = -70;
    StderrCapture cap;
    EXPECT_EQ(readNodeDefaults(kit.node), -1);
    EXPECT_EQ(kit.node->minRssi, -70);
    EXPECT_NE(cap.text().find("Unable to read VEM Defaults file /var/vemDefaults"), std::string::npos);
}

TEST_F(DefaultsTest, PeriodicDfsTimerIsMinutesCappedAtOne)
{
    // The file gives minutes and the field holds milliseconds, with one minute as the ceiling: 5
    // would be 300000 but becomes 60000. Zero stays 0, and a negative value ends at 60000 too.
    for (auto [value, ms] : std::vector<std::pair<std::string, int>>{{"5", 60000}, {"0", 0}, {"1", 60000}, {"-3", 60000}}) {
        write("periodicDfsTmr=" + value + "\n");
        ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
        EXPECT_EQ(radio->periodicDfsTmr, ms) << value;
    }
}

TEST_F(DefaultsTest, RegulatoryClassFromCountryCode)
{
    // Each row gives the code, the regulatory class expected and the band type expected.
    // Lower-case codes find their class as well, a third letter as in "FRI" does not prevent the
    // match, and the unknown "ZZ " gets class 0.
    struct Case {
        const char *code;
        int cls;
        int band;
    } cases[] = {{"jp ", 11, 0}, {"es ", 10, 1}, {"SE ", 0, 0}, {"SW ", 6, 0}, {"gr ", 16, 1}, {"FRI", 7, 0},
                 {"ZZ ", 0, 0}};
    for (const Case &c : cases) {
        write(std::string("countryCodeFlag=1\ncountryCode=\"") + c.code + "\"\n");
        // The band type is cleared for every row because some codes set it to 1; without this the
        // "SE " row would still see the 1 left by "es ".
        radio->bandType = 0;
        ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
        EXPECT_EQ(radio->regClass, c.cls) << c.code;
        EXPECT_EQ(radio->bandType, c.band) << c.code;
        // The code is kept as written, with its case and its trailing blank, even though the class
        // lookup takes "jp " for Japan.
        EXPECT_EQ(std::string(radio->countryCode, 3), c.code);
    }
    // Without the flag the driver's code is in force again.
    write("countryCode=\"JP \"\n");
    ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
    EXPECT_EQ(std::string(radio->countryCode, 3), "USI");
    EXPECT_EQ(radio->regClass, 0);
}

TEST_F(DefaultsTest, CountryTripletsMergeConsecutiveChannelsOfOnePower)
{
    // Channels 1 to 13 at power 20 make one triplet (1, 13, 20). Channels 36 and 40 share power
    // 17, but their numbers are not consecutive, so they stay two triplets of one channel each.
    std::vector<std::pair<int, int>> list;
    for (int c = 1; c <= 13; c++)
        list.push_back({c, 20});
    list.push_back({36, 17});
    list.push_back({40, 17});
    chans(list);
    write("");
    ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
    ASSERT_EQ(radio->countryInfo24.numTriplets24, 1);
    EXPECT_EQ(radio->countryInfo24.triplets24[0].firstChannel, 1);
    EXPECT_EQ(radio->countryInfo24.triplets24[0].numChannels, 13);
    EXPECT_EQ(radio->countryInfo24.triplets24[0].maxPower, 20);
    ASSERT_EQ(radio->countryInfo5.numTriplets5, 2);
    EXPECT_EQ(radio->countryInfo5.triplets5[0].firstChannel, 36);
    EXPECT_EQ(radio->countryInfo5.triplets5[1].firstChannel, 40);
    EXPECT_EQ(radio->countryInfo5.triplets5[1].numChannels, 1);
}

TEST_F(DefaultsTest, JapanCutsFourteenChannelsToThirteenOnlyWithErp)
{
    // Channels 1 to 14 at one power would merge into a single triplet of 14. With code JP and
    // ERPFlag set the triplet is cut to 13 channels; with the flag at 0 all 14 remain.
    std::vector<std::pair<int, int>> list;
    for (int c = 1; c <= 14; c++)
        list.push_back({c, 15});
    chans(list);
    write("countryCodeFlag=1\ncountryCode=\"JP \"\nERPFlag=1\n");
    ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
    EXPECT_EQ(radio->countryInfo24.triplets24[0].numChannels, 13);
    write("countryCodeFlag=1\ncountryCode=\"JP \"\nERPFlag=0\n");
    ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
    EXPECT_EQ(radio->countryInfo24.triplets24[0].numChannels, 14);
}

TEST_F(DefaultsTest, TripletTablesAreCutAtThirty)
{
    // The numbers run from 100 to 216 in steps of two, so they still fit in a byte. Of the 59
    // triplets the first 30 are kept, and the last of those, index 29, starts at 100 + 2 * 29 =
    // 158.
    std::vector<std::pair<int, int>> list;
    for (int i = 0; i < 59; i++)
        list.push_back({100 + 2 * i, 10}); // never consecutive: one triplet each
    chans(list);
    write("");
    ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
    EXPECT_EQ(radio->countryInfo5.numTriplets5, HVX_VEM_MAX_TRIPLETS);
    EXPECT_EQ(radio->countryInfo5.triplets5[29].firstChannel, 158);
}

TEST_F(DefaultsTest, WepKeysOnlyWhenTheRadioManagerSecuresItself)
{
    // The length asked for, 40, is more than the key buffer holds and is cut to 13. Only five key
    // bytes are given, so the rest of the buffer stays zero.
    write("aaPresentFlag=1\naaEncryptType=1\nwepKeyLen=40\nwepKey.1=01:02:03:04:05\n");
    ASSERT_EQ(readNodeDefaults(kit.node), 0);
    EXPECT_EQ(kit.node->wepKeyLen, 13);
    EXPECT_EQ(kit.node->wepKey[4], 5);
    EXPECT_EQ(kit.node->wepKey[5], 0);
    // Key and length are cleared by hand, so the checks after the second read show whether that
    // read stored a key; with aaPresentFlag=0 it must not.
    memset(kit.node->wepKey, 0, 13);
    kit.node->wepKeyLen = 0;
    write("aaPresentFlag=0\naaEncryptType=1\nwepKeyLen=5\nwepKey.1=01:02:03:04:05\n");
    ASSERT_EQ(readNodeDefaults(kit.node), 0);
    EXPECT_EQ(kit.node->wepKeyLen, 0);
    EXPECT_EQ(kit.node->wepKey[0], 0);
}

// Only 0 (the agent secures the radio) and 1 (the radio manager does) mean
// anything; any other value would stall every bring-up, so it is refused
// with a line and the default taken.
TEST_F(DefaultsTest, AaPresentFlagOtherThanZeroOrOneIsRefused)
{
    const struct {
        const char *value;
        int32_t flag;
        bool refused;
    } rows[] = {{"0", 0, false}, {"1", 1, false}, {"2", 0, true}, {"3", 0, true}, {"-1", 0, true}};
    for (const auto &row : rows) {
        // No row expects 9, so a reader that left the flag untouched would fail the row.
        kit.node->aaPresentFlag = 9;
        write(std::string("aaPresentFlag=") + row.value + "\n");
        StderrCapture cap;
        ASSERT_EQ(readNodeDefaults(kit.node), 0);
        EXPECT_EQ(kit.node->aaPresentFlag, row.flag) << row.value;
        // Comparing the search result with `refused` checks both directions: the line must appear
        // for 2, 3 and -1 and must be absent for 0 and 1.
        EXPECT_EQ(cap.text().find("Ignoring bad value (" + std::string(row.value) + ") for aaPresentFlag") !=
                      std::string::npos,
                  row.refused)
            << row.value;
    }
}

// A static key that the file no longer configures does not stay behind in
// the node context.
TEST_F(DefaultsTest, WepKeyIsWipedWhenNoLongerConfigured)
{
    // A key can lose its configuration in two ways: the agent secures the radio, or the radio
    // manager does so with encryption type 0. Both must clear the length and all 13 bytes.
    for (const char *next : {"aaPresentFlag=0\n", "aaPresentFlag=1\naaEncryptType=0\n"}) {
        write("aaPresentFlag=1\naaEncryptType=1\nwepKeyLen=13\nwepKey.1=01:02:03:04:05:06:07:08:09:0a:0b:0c:0d\n");
        ASSERT_EQ(readNodeDefaults(kit.node), 0);
        // The last key byte is checked first, so the zeros found later prove a wipe and not a key
        // that was never stored.
        ASSERT_EQ(kit.node->wepKey[12], 13);
        write(next);
        ASSERT_EQ(readNodeDefaults(kit.node), 0);
        EXPECT_EQ(kit.node->wepKeyLen, 0) << next;
        EXPECT_EQ(Bytes(kit.node->wepKey, kit.node->wepKey + 13), Bytes(13, 0)) << next;
    }
}

TEST_F(DefaultsTest, RadioRules)
{
    // A single transmit chain and a ban on bonding set the hardware limits against the file, which
    // asks for mimoFlag=1 and channelBondingMode=2. The hardware wins both times, with a log line
    // for each.
    radio->numTxChain = 1;
    radio->numRxChain = 2;
    radio->chnBondAllowed = 0;
    write("broadcastRateG=0\nbroadcastRateAG=0\nfixedRate=-5\nmimoFlag=1\nchannelBondingMode=2\n"
          "ssId=\"0123456789012345678901234567890123456789\"\nradio0.channelList=36,40, 44,x,48\n"
          "energyDetectTh=200\n");
    StderrCapture cap;
    ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
    // A rate out of range gets a replacement of its own, which need not be the default:
    // fixedRate=-5 becomes 108, while a file without the key gives 12.
    EXPECT_EQ(radio->broadcastRateG, 2);
    EXPECT_EQ(radio->broadcastRateAG, 12);
    EXPECT_EQ(radio->fixedRate, 108);
    EXPECT_EQ(radio->mimoFlag, 0);
    EXPECT_EQ(radio->channelBondingMode, 0);
    // The configured name has 40 characters and is cut to 32.
    EXPECT_EQ(radio->ssidTable[0].ssidLen, 32);
    // The blank before 44 is accepted and the x is skipped without ending the list, so 36, 40, 44
    // and 48 remain and index 3 holds 48.
    ASSERT_EQ(radio->numChannelList, 4);
    EXPECT_EQ(radio->channelList[3], 48);
    // The field is a signed byte, so 200 is read back as 200 - 256 = -56.
    EXPECT_EQ(radio->energyDetectTh, -56);
    std::string log = cap.text();
    EXPECT_NE(log.find("Radio (0) Disabling CB based on EEPROM"), std::string::npos);
    EXPECT_NE(log.find("Setting mimoFlag to false due to 1 TX chain"), std::string::npos);
}

TEST_F(DefaultsTest, BackgroundScanEnabledByBondingMode)
{
    // The radio's bonding mode changes a field of the node: reading the node defaults leaves
    // measurement disabled, and reading the radio then enables it. The node is therefore read
    // first.
    write("channelBondingMode=2\n");
    ASSERT_EQ(readNodeDefaults(kit.node), 0);
    EXPECT_EQ(kit.node->measurementDisabled, 1);
    ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
    EXPECT_EQ(kit.node->measurementDisabled, 0);
}

TEST_F(DefaultsTest, BgRadioKeepsPersonaAndBandUnlessNamed)
{
    // With productBands at 0, persona 0 and band type 2 from the file are not taken and the
    // earlier values stay, while persona 2 and band type 4 are.
    radio->productBands = 0;
    radio->cfgPersona = 1;
    radio->bandType = 1;
    write("radio0.persona=0\nradio0.bandType=2\n");
    ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
    EXPECT_EQ(radio->cfgPersona, 1);
    EXPECT_EQ(radio->bandType, 1);
    write("radio0.persona=2\nradio0.bandType=4\n");
    ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
    EXPECT_EQ(radio->cfgPersona, 2);
    EXPECT_EQ(radio->bandType, 4);
}

TEST_F(DefaultsTest, OverrideListIsBounded)
{
    // Twenty codes are offered and the table keeps HVX_VEM_MAX_OVERRIDES of them. A stored code
    // has two letters and a zero, so "ABC" becomes "AB\0"; the explicit length of 3 keeps that
    // zero in the expected string.
    std::string list;
    for (int i = 0; i < 20; i++)
        list += (i ? "," : "") + std::string("ABC");
    write("countryCodeOverRideList=" + list + "\n");
    ASSERT_EQ(readNodeDefaults(kit.node), 0);
    EXPECT_EQ(kit.node->numCountryCodeOverRide, HVX_VEM_MAX_OVERRIDES);
    EXPECT_EQ(std::string(kit.node->countryCodeOverRideList[15], 3), std::string("AB\0", 3));
}

} // namespace
