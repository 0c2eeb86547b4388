// The run-time operations on the agent's configuration and radio table, each
// with its effect on what the agent then does (runs in zaqUnitTest's
// namespaces: wlan0 exists).
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hvxAsf.h"
#include "zaqAgent.h"
#include "zaqRunTimeOps.h"
#include "zaqTestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;
const uint8_t kBssid[6] = {2, 0, 0, 0, 0, 1};

class RunTimeOps : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        hvxAsfLogInit("AA", 7, 0);
        // the radio device the tests name (also made by the other suites of this program)
        system("ip link add wlan0 type veth peer name wlpeer0 2>/dev/null; ip link set wlan0 up");
        zaqEventMgrInit();
    }
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        for (unsigned i = 0; i < ZAQ_MAX_RADIOS; i++)
            clearRadio(i);
        freeAuthZone(&gZaq.defaultZone);
        hvxAsfPacketFree(gZaq.apIe);
        memset(&gZaq, 0, sizeof gZaq);
    }
    static void load(const std::string &text)
    {
        reset();
        ASSERT_EQ(0, zaqInitConfig(zaqWriteFile("ops.conf", text).c_str()));
    }
    // Radio 0 set up as an AP on wlan0; the MAC configuration items it got.
    static Bytes enableAp()
    {
        tHvxAsfPacket *p = nullptr;
        hvxAsfPacketAllocateExplicit(&p, 512, 0);
        Bytes items;
        if (setupApRadioSecurity(0, "wlan0", kBssid, p) == 0) {
            uint8_t *b = nullptr;
            int n = hvxAsfPacketGetBytes(p, &b);
            items.assign(b, b + n);
        }
        hvxAsfPacketFree(p);
        return items;
    }
    // Value of MAC configuration item id, or -1 when absent.
    static long item(const Bytes &items, uint32_t id)
    {
        for (size_t o = 0; o + 8 <= items.size();) {
            uint32_t t = hvxAsfGet32(&items[o]), len = hvxAsfGet32(&items[o + 4]);
            if (t == id && len >= 4 && o + 12 <= items.size())
                return (long)hvxAsfGet32(&items[o + 8]);
            o += 8 + ((len + 3) & ~3u);
        }
        return -1;
    }
};

const char *kWep = "openAccessEnabled=false\nwepEnabled=true\nwepKeyLen=5\nwepKey.1=01:02:03:04:05\nwepDefaultKey=1\n";

TEST_F(RunTimeOps, WepKeysChangeWhatTheRadioIsGiven)
{
    load(kWep);
    EXPECT_EQ(1, zaqIsRadioDeviceKnown("wlan0"));
    EXPECT_EQ(0, zaqIsRadioDeviceKnown("nosuch0"));
    EXPECT_EQ(5, zaqGetWepKeyLen("wlan0"));
    EXPECT_EQ(-3, zaqGetWepKeyLen("nosuch0"));
    EXPECT_EQ(1, zaqIsWepKeyPresent("wlan0", 1));
    EXPECT_EQ(0, zaqIsWepKeyPresent("wlan0", 2));
    EXPECT_EQ(0, zaqIsWepKeyPresent("wlan0", 5));

    // Key 3 set and made the default: the radio's static WEP items carry it.
    const uint8_t k3[5] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
    EXPECT_EQ(0, zaqSetWepKey("wlan0", 3, k3, 5));
    EXPECT_EQ(0, zaqSetWepDefaultKey("wlan0", 3));
    int def = 0;
    EXPECT_EQ(0, zaqGetWepDefaultKey("wlan0", &def));
    EXPECT_EQ(3, def);
    uint8_t out[13];
    EXPECT_EQ(0, zaqGetWepKey("wlan0", 3, out));
    EXPECT_EQ(Bytes(k3, k3 + 5), Bytes(out, out + 5));
    Bytes items = enableAp();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(2, item(items, 16)); // default key id 3 - 1
    EXPECT_EQ(1, gZaq.radios[0].staticWep);
    clearRadio(0);

    // Refusals change nothing.
    const uint8_t zero[5] = {};
    EXPECT_EQ(-3, zaqSetWepKey("wlan0", 0, k3, 5));
    EXPECT_EQ(-3, zaqSetWepKey("wlan0", 5, k3, 5));
    EXPECT_EQ(-3, zaqSetWepKey("nosuch0", 1, k3, 5));
    EXPECT_EQ(-3, zaqSetWepKey("wlan0", 1, k3, 14));
    EXPECT_EQ(ZAQ_RC_WEP_KEY_TEXT, zaqSetWepKey("wlan0", 2, zero, 5));
    EXPECT_EQ(0, zaqIsWepKeyPresent("wlan0", 2));
    gZaq.sysConfigured = 1;
    EXPECT_EQ(ZAQ_RC_WEP_KEY_LEN, zaqSetWepKey("wlan0", 2, k3, 4));
    gZaq.sysConfigured = 0;
    // A short key is padded, never read past its end.
    const uint8_t two[2] = {7, 8};
    EXPECT_EQ(0, zaqSetWepKey("wlan0", 2, two, 2));
    EXPECT_EQ(0, zaqGetWepKey("wlan0", 2, out));
    EXPECT_EQ((Bytes{7, 8, 0, 0, 0}), Bytes(out, out + 5));

    // Cleared keys read as zeros; with no key left the radio has no static WEP.
    EXPECT_EQ(0, zaqClearWepKey("wlan0", 3));
    EXPECT_EQ(0, zaqGetWepKey("wlan0", 3, out));
    EXPECT_EQ(Bytes(5, 0), Bytes(out, out + 5));
    EXPECT_EQ(-3, zaqClearWepKey("wlan0", 9));
    for (int k : {1, 2})
        zaqClearWepKey("wlan0", k);
    EXPECT_EQ(0, zaqIsAnyWepKeyPresent("wlan0"));
    EXPECT_EQ(0, zaqIsAnyWepKeyPresent("nosuch0"));
    items = enableAp();
    EXPECT_EQ(0, gZaq.radios[0].staticWep);
    EXPECT_EQ(-1, item(items, 16));
    EXPECT_EQ(1, item(items, 66));
}

TEST_F(RunTimeOps, WepKeyLengthAndTexts)
{
    load(kWep);
    EXPECT_EQ(-3, zaqSetWepKeyLen("wlan0", 8));
    EXPECT_EQ(0, zaqSetWepKeyLen("wlan0", 5)); // unchanged: keys stay
    EXPECT_EQ(1, zaqIsWepKeyPresent("wlan0", 1));
    EXPECT_EQ(0, zaqSetWepKeyLen("wlan0", 13)); // not yet configured: keys stay
    EXPECT_EQ(1, zaqIsWepKeyPresent("wlan0", 1));
    gZaq.sysConfigured = 1;
    EXPECT_EQ(0, zaqSetWepKeyLen("wlan0", 5)); // configured: the keys no longer fit
    EXPECT_EQ(0, zaqIsAnyWepKeyPresent("wlan0"));
    EXPECT_EQ(5, zaqGetWepKeyLen("wlan0"));

    EXPECT_EQ(0, zaqCheckWepKeyText("0123456789"));
    EXPECT_EQ(0, zaqCheckWepKeyText("0123456789abcdefABCDEF0123"));
    EXPECT_EQ(ZAQ_RC_WEP_KEY_LEN, zaqCheckWepKeyText("012345678"));
    EXPECT_EQ(ZAQ_RC_WEP_KEY_LEN, zaqCheckWepKeyText(""));
    EXPECT_EQ(ZAQ_RC_WEP_KEY_TEXT, zaqCheckWepKeyText("01234g6789"));
    uint8_t buf[13];
    int n = 0;
    EXPECT_EQ(1, zaqWepKeyTextToBytes("0aFf10", buf, &n));
    EXPECT_EQ(3, n);
    EXPECT_EQ((Bytes{0x0a, 0xff, 0x10}), Bytes(buf, buf + 3));
    EXPECT_EQ(0, zaqWepKeyTextToBytes("abc", buf, &n));
    EXPECT_EQ(0, zaqWepKeyTextToBytes("zz", buf, &n));
    EXPECT_EQ(0, zaqWepKeyTextToBytes(std::string(28, 'a').c_str(), buf, &n)); // more than 13 bytes
    const uint8_t b[3] = {0xde, 0xad, 0x01};
    EXPECT_STREQ("dead01", zaqBytesToHexText(b, 3));
    EXPECT_STREQ("", zaqBytesToHexText(b, 0));
    EXPECT_EQ(128u, strlen(zaqBytesToHexText(std::vector<uint8_t>(100, 1).data(), 100)));
}

TEST_F(RunTimeOps, TimeoutsAreTheOnesInForce)
{
    load("openAccessEnabled=false\nwpaEnabled=true\nwpaAuthTypes=1\nwpaPsk=\"password\"\nssid=\"IEEE\"\n");
    EXPECT_EQ(0, zaqSetSessionTimeout(600));
    EXPECT_EQ(600u, gZaq.sessionTimeout);
    EXPECT_EQ(0, zaqSetRadiusTimeouts(7, 2));
    EXPECT_EQ(7u, gZaq.radiusTimeout);
    EXPECT_EQ(2, gZaq.radiusMaxTries);
    // The rekey interval is the one the radio's timer next runs for.
    EXPECT_EQ(0, zaqSetGroupKeyTimeout(45));
    ASSERT_FALSE(enableAp().empty());
    ASSERT_NE(nullptr, gZaq.radios[0].rekeyTimer);
    zaqStartGroupKeyTimer(0);
    EXPECT_EQ(45000, hvxAsfTimerRemaining(gZaq.radios[0].rekeyTimer));
}

TEST_F(RunTimeOps, RadioTable)
{
    load("openAccessEnabled=false\nwpaEnabled=true\nwpaAuthTypes=1\nwpaPsk=\"password\"\nssid=\"IEEE\"\n");
    EXPECT_EQ(0, zaqIsRadioIfConfigured("wlan0"));
    EXPECT_EQ(-3, zaqGetRadioDeviceIndex(0));
    EXPECT_EQ(-3, zaqGetRadioDeviceIndex(7));
    EXPECT_EQ(-3, zaqSetPaeRole(0, kBssid, PAE_SUPPLICANT)); // not configured
    EXPECT_EQ(-3, zaqSetPaeRole(3, kBssid, PAE_SUPPLICANT));
    ASSERT_FALSE(enableAp().empty());
    EXPECT_EQ(1, zaqIsRadioIfConfigured("wlan0"));
    EXPECT_EQ(0, zaqIsRadioIfConfigured("wlan1"));
    EXPECT_EQ(findRadioDevice("wlan0"), zaqGetRadioDeviceIndex(0));
    int role = -1;
    EXPECT_EQ(0, zaqGetPaeRoleByBssid(kBssid, &role));
    EXPECT_EQ(PAE_AUTHENTICATOR, role);
    EXPECT_EQ(0, zaqGetPaeRoleByIfName("wlan0", &role));
    EXPECT_EQ(PAE_AUTHENTICATOR, role);
    const uint8_t other[6] = {2, 0, 0, 0, 0, 9};
    EXPECT_EQ(-3, zaqGetPaeRoleByBssid(other, &role));
    EXPECT_EQ(-3, zaqGetPaeRoleByIfName("wlan1", &role));
    EXPECT_EQ(-4, zaqGetPaeRoleByBssid(nullptr, &role));
    EXPECT_EQ(-4, zaqGetPaeRoleByIfName("wlan0", nullptr));
    // The same role again is refused; another role leaves the radio as it is.
    EXPECT_EQ(-3, zaqSetPaeRole(0, kBssid, PAE_AUTHENTICATOR));
    EXPECT_EQ(0, zaqSetPaeRole(0, kBssid, PAE_SUPPLICANT));
    EXPECT_EQ(PAE_AUTHENTICATOR, (int)gZaq.radios[0].paeRole);
    // A radio with no role takes the supplicant role only; EAPOL frames for
    // it are then refused by the authenticator path.
    gZaq.radios[0].paeRole = PAE_INVALID;
    EXPECT_EQ(0, zaqSetPaeRole(0, kBssid, PAE_AUTHENTICATOR));
    EXPECT_EQ(PAE_INVALID, (int)gZaq.radios[0].paeRole);
    EXPECT_EQ(0, zaqSetPaeRole(0, kBssid, PAE_SUPPLICANT));
    EXPECT_EQ(PAE_SUPPLICANT, (int)gZaq.radios[0].paeRole);
    EXPECT_EQ(-3, checkRadioConfigured(0, PAE_AUTHENTICATOR));
    EXPECT_EQ(0, checkRadioConfigured(0, PAE_SUPPLICANT));
}

TEST_F(RunTimeOps, StaticWepDecisionForABridgeRadio)
{
    load(kWep);
    ASSERT_EQ(0, setupBpRadio(1, "wlan0", kBssid));
    EXPECT_EQ(1, checkStaticWepEnabledForBp(1));
    EXPECT_EQ(1, gZaq.radios[1].staticWep);
    zaqClearWepKey("wlan0", 1);
    EXPECT_EQ(0, checkStaticWepEnabledForBp(1));
    EXPECT_EQ(0, gZaq.radios[1].staticWep);
    EXPECT_EQ(-3, checkStaticWepEnabledForBp(3));
}

} // namespace
