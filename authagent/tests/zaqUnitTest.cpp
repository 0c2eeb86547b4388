// Unit tests of the agent's modules. They run in private namespaces (the
// radio table needs a wlan0 interface, the senders a private port map).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "hvxAsf.h"
#include "hvxSsmIe.h"
#include "zaqAgent.h"
#include "zaqGroupKeyFsm.h"
#include "zaqTestUtil.h"

namespace {

// Reads two digits at a time as one byte, so "0b14" gives 0x0b, 0x14; an odd last digit is
// dropped, and std::stoi throws on a pair that does not start with a hex digit.
std::vector<uint8_t> hex(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back((uint8_t)std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Copies the packet's contents out, so the result stays valid after the packet is changed or
// freed. A zero or negative length gives an empty vector.
std::vector<uint8_t> bytes(tHvxAsfPacket *p)
{
    uint8_t *b = nullptr;
    int n = hvxAsfPacketGetBytes(p, &b);
    return std::vector<uint8_t>(b, b + (n > 0 ? n : 0));
}

// Fixture for tests that share the one global gZaq. Since timers, key packets and zone strings
// hang off it by pointer, they are released before the structure is zeroed, and each test starts
// from an empty state.
class Agent : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        hvxAsfLogInit("AA", 7, 0);
        // Runs once for each suite, so again for RadioSetup. By then wlan0 exists and the add
        // fails quietly; the semicolon lets the link still be brought up.
        system("ip link add wlan0 type veth peer name wlpeer0 2>/dev/null; ip link set wlan0 up");
        zaqEventMgrInit();
    }
    void SetUp() override
    {
        // Radios go first: zeroing gZaq would lose the only pointers to their timers and group
        // keys.
        for (unsigned i = 0; i < ZAQ_MAX_RADIOS; i++)
            clearRadio(i);
        memset(&gZaq, 0, sizeof gZaq);
    }
    void TearDown() override
    {
        for (unsigned i = 0; i < ZAQ_MAX_RADIOS; i++)
            clearRadio(i);
        freeAuthZone(&gZaq.defaultZone);
        hvxAsfPacketFree(gZaq.apIe);
        // Cleared because load() and SetUp() work on the same global, and a stale pointer could be
        // freed twice.
        gZaq.apIe = nullptr;
    }
    // Radio 0 enabled as an AP on wlan0 with the loaded configuration; the
    // answer meant for the radio manager is dropped.
    static int enableApRadio0()
    {
        tHvxAsfPacket *p = nullptr;
        int rc = hvxAsfPacketAllocateExplicit(&p, 512, 0);
        if (rc < 0)
            return rc;
        const uint8_t bssid[6] = {2, 0, 0, 0, 0, 1};
        rc = setupApRadioSecurity(0, "wlan0", bssid, p);
        // Freed whether or not the setup succeeded; callers see only the setup's result.
        hvxAsfPacketFree(p);
        return rc;
    }
    // What a configuration reset does before it reads the file again.
    static void load(const std::string &text)
    {
        // Everything gZaq owns is released before the memset below, which also clears the apIe
        // pointer just freed.
        freeAuthZone(&gZaq.defaultZone);
        for (unsigned i = 0; i < ZAQ_MAX_RADIOS; i++)
            clearRadio(i);
        hvxAsfPacketFree(gZaq.apIe);
        memset(&gZaq, 0, sizeof gZaq);
        // A failed ASSERT returns from load() only, not from the calling test, which then goes on
        // with whatever state was read.
        ASSERT_EQ(0, zaqInitConfig(zaqWriteFile("1x.conf", text).c_str()));
    }
};

// IEEE 802.11i H.3 PRF test vectors (first 64 bytes of each).
TEST_F(Agent, PrfMatchesPublishedVectors)
{
    struct Case {
        std::vector<uint8_t> key;
        std::string data;
        std::string expect;
    };
    std::vector<Case> cases = {
        {std::vector<uint8_t>(20, 0x0b), "Hi There",
         "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "51f4de5b33f249adf81aeb713a3c20f4fe631446fabdfa58244759ae58ef9009a99abf4eac2ca5fa87e692c440eb40023e7babb206d61de7b92f41529092b8fc"},
        {std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'),
         "e1ac546ec4cb636f9976487be5c86be17a0252ca5d8d8df12cfb0473525249ce9dd8d177ead710bc9b590547239107aef7b4abd43d87f0a68f1cbd9e2b6f7607"},
    };
    for (const auto &c : cases) {
        // 512 bits are 64 bytes, but the PRF writes whole 20-byte SHA-1 blocks: four of them, 80
        // bytes. A 64-byte buffer would be overrun.
        uint8_t out[80];
        ASSERT_EQ(0, zaqPrfSha1(out, 512, c.key.data(), (uint8_t)c.key.size(),
                                reinterpret_cast<const uint8_t *>("prefix"), 6,
                                reinterpret_cast<const uint8_t *>(c.data.data()), (uint8_t)c.data.size()));
        // Only the 64 bytes asked for are compared; the remaining 16 of the last block are
        // surplus.
        EXPECT_EQ(hex(c.expect), std::vector<uint8_t>(out, out + 64)) << c.data;
    }
}

// Callers must size their buffers in whole blocks: 128 bits are 16 bytes but fill 20, and 384 bits
// are 48 bytes but fill 60. Zero bits write nothing.
TEST_F(Agent, PrfWritesWholeBlocksOnly)
{
    for (auto [bits, written] : std::vector<std::pair<int, int>>{{0, 0}, {128, 20}, {256, 40}, {384, 60}, {512, 80}}) {
        uint8_t out[100];
        memset(out, 0x5a, sizeof out);
        uint8_t key[16] = {1};
        zaqPrfSha1(out, bits, key, 16, reinterpret_cast<const uint8_t *>("x"), 1, nullptr, 0);
        // The first byte after the last block must still hold the fill pattern.
        EXPECT_EQ(0x5a, out[written]) << bits;
        // A genuine output byte can equal 0x5a by chance, so the check fails only if the last two
        // both do. The test for zero comes first to keep the index from going negative.
        EXPECT_TRUE(written == 0 || out[written - 1] != 0x5a || out[written - 2] != 0x5a) << bits;
    }
}

TEST_F(Agent, TemporalKeyLengths)
{
    // The index is the cipher number: 5 needs 32 bytes, 6 needs 16, and the end values 0 and 7
    // give no key at all.
    const uint32_t expect[] = {0, 5, 13, 5, 13, 32, 16, 0};
    for (uint32_t c = 0; c < 8; c++)
        EXPECT_EQ(expect[c], zaqCipherKeyLen(c)) << c;
}

// IEEE 802.11i H.4 pass-phrase to PSK vectors, through the configuration file.
TEST_F(Agent, PassphrasePskMatchesPublishedVectors)
{
    struct Case {
        std::string pass, ssid, pmk;
    };
    const Case cases[] = {
        {"password", "IEEE", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
        {"ThisIsAPassword", "ThisIsASSID", "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6"},
        {std::string(32, 'a'), std::string(32, 'Z'), "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
    };
    for (const auto &c : cases) {
        load("wpaEnabled=true\nopenAccessEnabled=false\nssid=\"" + c.ssid + "\"\nwpaPsk=\"" + c.pass + "\"\n");
        // Asserted before ssids[0] is read, since an unaccepted SSID would leave that entry
        // zeroed.
        ASSERT_EQ(1u, gZaq.numSsids);
        // The length is that of the derived key, 32 bytes, whatever the length of the pass-phrase.
        EXPECT_EQ(32, gZaq.ssids[0].pskLen);
        EXPECT_EQ(hex(c.pmk), std::vector<uint8_t>(gZaq.ssids[0].pmk, gZaq.ssids[0].pmk + 32)) << c.ssid;
    }
}

TEST_F(Agent, PassphraseCacheKeepsPairsApart)
{
    load("ssid=\"IEEE\"\nwpaPsk=\"password\"\n");
    // The counter lives outside gZaq, so it survives resets and is compared with this baseline
    // instead of with zero.
    unsigned runs = gZaqPskDerivations;
    std::vector<uint8_t> first(gZaq.ssids[0].pmk, gZaq.ssids[0].pmk + 32);
    zaqResetConfig();
    EXPECT_EQ(runs, gZaqPskDerivations); // same pair: taken from the cache
    EXPECT_EQ(first, std::vector<uint8_t>(gZaq.ssids[0].pmk, gZaq.ssids[0].pmk + 32));
    // Same concatenation "passwordIEEE", different pair: a new derivation.
    load("ssid=\"dIEEE\"\nwpaPsk=\"passwor\"\n"); // 7 characters: no PSK at all
    load("ssid=\"EEE\"\nwpaPsk=\"passwordI\"\n");
    // Exactly one more run: "passwordI" with "EEE" is derived, while the seven-character "passwor"
    // must not reach the derivation. A cache keyed on the joined text would show no new run here
    // and return the first key.
    EXPECT_EQ(runs + 1, gZaqPskDerivations);
    EXPECT_NE(first, std::vector<uint8_t>(gZaq.ssids[0].pmk, gZaq.ssids[0].pmk + 32));
}

TEST_F(Agent, EmptyFileGivesDefaults)
{
    load("");
    EXPECT_EQ(0x40010001u, gZaq.secMode); // WPA, open, none
    EXPECT_STREQ("HvxNet", gZaq.ssids[0].ssid);
    EXPECT_EQ(0, gZaq.ssids[0].pskLen);
    EXPECT_EQ(0, gZaq.defaultZone.numServers);
    EXPECT_EQ(3600u, gZaq.groupKeyTimeout);
    EXPECT_EQ(28800u, gZaq.sessionTimeout);
    EXPECT_EQ(18, gZaq.authFsmCfg.txPeriod);
    // The default port is filled in although no server is counted above.
    EXPECT_EQ(1812, gZaq.defaultZone.servers[0].port);
    EXPECT_EQ(1, gZaq.ctrMeasuresAllowed);
}

TEST_F(Agent, MissingFileIsRefused)
{
    // The refusal must also leave no SSID behind; SetUp() has zeroed the count.
    EXPECT_LT(zaqInitConfig((zaqTestDir() + "/absent.conf").c_str()), 0);
    EXPECT_EQ(0u, gZaq.numSsids);
}

TEST_F(Agent, ConfigurationValues)
{
    struct Case {
        const char *text;
        uint32_t secMode;
        unsigned ssids;
        uint16_t pskLen;
    };
    // Neighbouring rows mark the limits of a usable PSK: eight characters give 32 bytes and seven
    // give none, and 64 characters ending in "1g" are neither hex nor a pass-phrase. An SSID
    // without quotes yields no SSID entry, yet the security mode is still worked out.
    const Case cases[] = {
        // Garbage lines and unparsable values fall back, never stop the read.
        {"this is not a mapping\n=\nwpaEnabled=yes\nmixedIeMode=9\n", 0x00010001, 1, 0},
        {"wpaEnabled=true\nopenAccessEnabled=false\nmixedIeMode=2\n", 0x80000040, 1, 0}, // no PSK: withdrawn
        {"wpaEnabled=true\nopenAccessEnabled=false\nmixedIeMode=2\nwpaPsk=\"abcdefgh\"\n", 0x80080040, 1, 32},
        {"wpaEnabled=true\nopenAccessEnabled=false\nwpaPsk=\"abcdefg\"\n", 0x40000040, 1, 0},
        {"wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=2\nwpaEncTypes=2\nmixedIeMode=3\nrsnCapTcIds=1\n",
         0xD0100060, 1, 0},
        {"wpaEnabled=true\nopenAccessEnabled=false\nwpaPsk=\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1g\"\n",
         0x40000040, 1, 0},
        {"wepKeyLen=5\nwepKey.2=01:02:03:04:05\nwepDefaultKey=2\nopenAccessEnabled=false\nwepEnabled=true\n",
         0x40070002, 1, 0},
        {"ssid=HvxNet\nwpaEnabled=true\nopenAccessEnabled=false\nwpaPsk=\"abcdefgh\"\n", 0x40080040, 0, 0},
    };
    for (const auto &c : cases) {
        load(c.text);
        EXPECT_EQ(c.secMode, gZaq.secMode) << c.text;
        EXPECT_EQ(c.ssids, gZaq.numSsids) << c.text;
        // Without an SSID there is no entry whose key length could be checked.
        if (c.ssids) {
            EXPECT_EQ(c.pskLen, gZaq.ssids[0].pskLen) << c.text;
        }
    }
}

TEST_F(Agent, WepKeysSsidAndWidths)
{
    // Each setting probes one limit: key 1 lacks the colons and is refused, key 2 has them,
    // default key 7 falls back to 1, and the 40-character SSID is cut to 32.
    load("wepKeyLen=5\nwepKey.1=0102030405\nwepKey.2=01:02:03:04:05\nwepDefaultKey=7\n"
         "ssid=\"0123456789012345678901234567890123456789\"\nauthFsmTxPeriod=70000\n"
         "wpaPsk=\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1F\"\n"
         "radiusServer.1=10.0.0.1\nradiusServer.2=10.0.0.2\n");
    // The loop covers the whole table, not just the first numRadioDevices entries, because the WEP
    // settings are expected in every slot.
    for (const auto &dev : gZaq.radioDevices) {
        EXPECT_EQ(0u, dev.keyPresent[1]);
        EXPECT_EQ(1u, dev.keyPresent[2]);
        EXPECT_EQ(1, dev.wepDefaultKey);
        EXPECT_EQ(5, dev.wepKeyLen);
    }
    EXPECT_EQ(32u, strlen(gZaq.ssids[0].ssid));
    // The period is kept in 16 bits, so 70000 wraps to 70000 - 65536 = 4464.
    EXPECT_EQ(4464, gZaq.authFsmCfg.txPeriod);
    // The last pair is "1F", which shows that upper-case digits are read too and that 64 hex
    // digits are taken as the key itself.
    EXPECT_EQ(0x1f, gZaq.ssids[0].pmk[31]);
    EXPECT_EQ(1, gZaq.defaultZone.numServers);
    EXPECT_STREQ("", gZaq.defaultZone.servers[0].secret);
    EXPECT_EQ(0, gZaq.defaultZone.servers[0].secretLen);
}

TEST_F(Agent, RadioDevicesFromNetDev)
{
    // Two heading lines come first, as in the kernel's own file, and have to be skipped.
    std::string text = "Inter-|   Receive\n face |bytes\n";
    for (const char *n : {"lo", "eth0", "eth1", "br0", "wlan0", "wlan0.1", "ppd0", "wlan1", "wlan2"})
        text += std::string("  ") + n + ": 0 0 0\n";
    const char *saved = gZaqProcNetDev;
    std::string path = zaqWriteFile("netdev", text);
    gZaqProcNetDev = path.c_str();
    EXPECT_EQ(0, initAllRadioConfig());
    // The table has three slots, filled in file order: wlan0, ppd0, wlan1. Neither wlan0.1 nor the
    // wired and bridge names use one up, and wlan2 comes too late, so looking it up gives -3.
    EXPECT_EQ(3u, gZaq.numRadioDevices);
    EXPECT_EQ(0, findRadioDevice("wlan0"));
    EXPECT_EQ(1, findRadioDevice("ppd0"));
    EXPECT_EQ(2, findRadioDevice("wlan1"));
    EXPECT_EQ(-3, findRadioDevice("wlan2"));
    gZaqProcNetDev = path.c_str();
    // Rewrites the file that gZaqProcNetDev already points at; the one line after the headings has
    // no colon.
    zaqWriteFile("netdev", "a\nb\nno colon here\n");
    EXPECT_EQ(-1, initAllRadioConfig());
    // This pointer is not part of gZaq, so no reset restores it, and it would dangle once path is
    // destroyed. The checks above are EXPECTs so that this line is reached even when one fails.
    gZaqProcNetDev = saved;
}

// Frame indications are checked against what the kernel module really sent.
TEST_F(Agent, FrameIndicationBounds)
{
    struct Case {
        int received, len, offset;
        uint16_t type;
        int rc;
        bool frame;
    };
    // A frame starts at 76 + offset and must end within the received bytes. Row one ends at 76 + 8
    // + 60 = 144, all that arrived; row two at 76 + 4 + 2920 = 3000, exactly full. One byte more
    // exceeds the frame maximum, and offset 8 would end at 3004.
    const Case cases[] = {
        {84 + 60, 60, 8, 0x1310, 0, true},
        {3000, 2920, 4, 0x1310, 0, true},
        {3000, 2921, 4, 0x1310, -1, false},
        {3000, 2920, 8, 0x1310, -1, false},  // beyond the 3000-byte message
        {100, 60, 8, 0x1310, -1, false},     // beyond what was received
        {83, 0, 0, 0x1310, -1, false},       // frame item incomplete
        {21, 0, 0, 0x1310, -1, false},       // not even a message type
        {24, 0, 0, 0x1305, 0, false},        // the filter's answer
    };
    for (const auto &c : cases) {
        // The buffer is always full size, so a frame that lies past the received count is still
        // readable memory, and only the return code can show that it was refused.
        std::vector<uint8_t> msg(3000, 0);
        hvxAsfPut16(&msg[20], c.type);
        hvxAsfPut16(&msg[80], (uint16_t)c.len);
        hvxAsfPut16(&msg[82], (uint16_t)c.offset);
        const uint8_t *frame = nullptr;
        int frameLen = -1;
        EXPECT_EQ(c.rc, zaqParseNlFrameInd(msg.data(), c.received, &frame, &frameLen)) << c.received << "/" << c.len;
        EXPECT_EQ(c.frame, frame != nullptr);
        if (frame) {
            EXPECT_EQ(msg.data() + 76 + c.offset, frame);
            EXPECT_EQ(c.len, frameLen);
        }
    }
}

TEST_F(Agent, ProtoSpecRequestLayout)
{
    uint8_t msg[76];
    ASSERT_EQ(0, zaqBuildProtoSpecReq(msg, 2, "wlan0123456789ab", 7, 0x1234));
    uint32_t len, seq, pid, dev;
    uint16_t family;
    // The netlink header and the device number after it are in host byte order, hence the plain
    // copies; the fields from byte 20 on are read with the framework's getters.
    memcpy(&len, msg, 4);
    memcpy(&family, msg + 4, 2);
    memcpy(&seq, msg + 8, 4);
    memcpy(&pid, msg + 12, 4);
    memcpy(&dev, msg + 16, 4);
    EXPECT_EQ(76u, len);
    EXPECT_EQ(18, family);
    EXPECT_EQ(7u, seq);
    EXPECT_EQ(0x1234u, pid);
    EXPECT_EQ(2u, dev);
    EXPECT_EQ(0x1304, hvxAsfGet16(msg + 20));
    // Counts what follows the type and length fields: 76 - 24 = 52.
    EXPECT_EQ(52, hvxAsfGet16(msg + 22));
    EXPECT_EQ(0xFFFFFFFEu, hvxAsfGet32(msg + 24));
    // A 16-character name fills its field with no terminator, so it is compared as raw bytes. One
    // character more is refused below, not cut.
    EXPECT_EQ(0, memcmp(msg + 28, "wlan0123456789ab", 16));
    EXPECT_EQ(3u, hvxAsfGet32(msg + 48));
    EXPECT_EQ(0x1234u, hvxAsfGet32(msg + 52));
    EXPECT_EQ(2u, hvxAsfGet32(msg + 60));
    EXPECT_EQ(0x888Eu, hvxAsfGet32(msg + 64));
    EXPECT_EQ(0u, hvxAsfGet32(msg + 68));
    EXPECT_EQ(-3, zaqBuildProtoSpecReq(msg, 0, "wlan0123456789abc", 0, 0));
}

// A timer freed on the pass right after one that emptied the set must
// still be recorded, or its queued event would reach a freed owner.
TEST_F(Agent, FreedTimersAreRecordedOnEveryPass)
{
    for (int pass = 0; pass < 3; pass++) {
        // Static, so the owner's address stays valid for as long as a queued event might carry it.
        static int owner;
        tHvxAsfTimer *t = zaqTimerCreate([](void *) {}, &owner);
        ASSERT_NE(nullptr, t);
        auto *record = static_cast<tHvxZaqTimerEvent *>(hvxAsfTimerGetData(t));
        // Posted before the timer is freed, which leaves an event in the queue that refers to a
        // dead timer.
        ASSERT_EQ(0, hvxAsfEventQPost(gZaqEventQ, eZAQ_EV_AUTH_TIMER, record));
        ASSERT_EQ(0, zaqTimerFree(t));
        EXPECT_EQ(1, zaqIsTimerDeleted(record)) << pass;
        hvxAsfEventQProcess(gZaqEventQ); // the dispatcher must not follow the freed record
        // The list may be cleared only after the queue has been drained; earlier, the stale event
        // would no longer be recognised.
        zaqClearDeletedTimersList();
    }
}

TEST_F(Agent, EventsOfClosedHandlesAreDropped)
{
    // An invented address that serves only as an identity to compare; following it would crash the
    // test.
    tHvxAsfIpc *h = reinterpret_cast<tHvxAsfIpc *>(0x1000);
    tHvxZaqIpcEvent *record = nullptr;
    tHvxAsfPacket *p = nullptr;
    ASSERT_EQ(0, hvxAsfPacketAllocateExplicit(&p, 16, 0));
    ASSERT_EQ(0, zaqCreateIpcEvent(&record, h, p));
    zaqMarkHandleClosed(h);
    EXPECT_EQ(1, zaqIsHandleClosed(h));
    eventDispatcher(eZAQ_EV_RADIUS_RX, record); // frees record and packet, never touches h
    // The same call also forgets closed handles, so that a new socket given the same address is
    // not taken for a closed one.
    zaqClearDeletedTimersList();
    EXPECT_EQ(0, zaqIsHandleClosed(h));
}

// One configuration and the items expected from it as id and value pairs. Their order matters,
// because the encoded bytes are compared whole.
struct RadioCase {
    const char *name;
    const char *conf;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> items;
    bool staticWep;
    int groupCipher;
};

class RadioSetup : public Agent, public ::testing::WithParamInterface<RadioCase> {};

// Big-endian, as the items are encoded: 69 becomes 0, 0, 0, 69.
std::vector<uint8_t> u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

TEST_P(RadioSetup, ItemsAndGroupKey)
{
    const RadioCase &c = GetParam();
    load(c.conf);
    tHvxAsfPacket *p = nullptr;
    ASSERT_EQ(0, hvxAsfPacketAllocateExplicit(&p, 512, 0));
    const uint8_t bssid[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Called directly instead of through enableApRadio0(), which frees the answer that is examined
    // here.
    ASSERT_EQ(0, setupApRadioSecurity(0, "wlan0", bssid, p));
    std::vector<uint8_t> expect;
    for (const auto &[id, value] : c.items) {
        // Each item is an id, a length and a value, so item 69 with value 1 takes 12 bytes. Item
        // 13 states length 13, but its value fills 16 bytes, three of them zero padding.
        auto a = u32(id), b = u32(id == 13 ? 13 : 4);
        expect.insert(expect.end(), a.begin(), a.end());
        expect.insert(expect.end(), b.begin(), b.end());
        expect.insert(expect.end(), value.begin(), value.end());
    }
    EXPECT_EQ(expect, bytes(p));
    hvxAsfPacketFree(p);
    const tZaqRadio &r = gZaq.radios[0];
    EXPECT_EQ((uint32_t)c.staticWep, r.staticWep);
    EXPECT_EQ(c.groupCipher, r.groupCipher);
    // A static WEP key comes from the configuration and is not rotated, so only the other radios
    // get a rekey timer.
    EXPECT_EQ(!c.staticWep, r.rekeyTimer != nullptr);
    ASSERT_NE(nullptr, r.groupKeys[r.groupKeyId]);
    EXPECT_EQ((int)zaqCipherKeyLen((uint32_t)c.groupCipher), hvxAsfPacketGetLen(r.groupKeys[r.groupKeyId]));
}

// The two WEP rows differ in whether the default key 2 is present. Where only key 1 is set, the
// radio does not count as static WEP and gets a group key of its own, with a timer.
INSTANTIATE_TEST_SUITE_P(
    Agent, RadioSetup,
    ::testing::Values(
        RadioCase{"open", "", {{69, u32(0)}}, false, HVX_SSM_CIPHER_AES},
        RadioCase{"wpa2psk", "wpaEnabled=true\nopenAccessEnabled=false\nmixedIeMode=2\nwpaPsk=\"abcdefgh\"\n",
                  {{65, u32(0)}, {66, u32(1)}, {69, u32(1)}}, false, HVX_SSM_CIPHER_AES},
        RadioCase{"wepkeyabsent", "wepKey.1=01:02:03:04:05:06:07:08:09:0a:0b:0c:0d\nwepDefaultKey=2\n"
                                  "openAccessEnabled=false\nwepEnabled=true\n",
                  {{65, u32(0)}, {66, u32(1)}, {69, u32(1)}}, false, HVX_SSM_CIPHER_WEP104},
        RadioCase{"staticwep", "wepKey.2=01:02:03:04:05:06:07:08:09:0a:0b:0c:0d\nwepDefaultKey=2\n"
                               "openAccessEnabled=false\nwepEnabled=true\nmacAuthType=2\n",
                  {{16, u32(1)}, {13, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 0, 0}}, {65, u32(1)},
                   {66, u32(0)}, {69, u32(1)}},
                  true, HVX_SSM_CIPHER_WEP104}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Agent, GroupKeyAlternatesIndexesAndKeepsPreviousKey)
{
    load("wpaEnabled=true\nopenAccessEnabled=false\nmixedIeMode=2\nwpaEncTypes=2\nwpaPsk=\"abcdefgh\"\n");
    ASSERT_EQ(0, enableApRadio0());
    tZaqRadio &r = gZaq.radios[0];
    EXPECT_EQ(HVX_SSM_CIPHER_TKIP, r.groupCipher);
    EXPECT_EQ(1u, r.groupKeyId);
    // Copied now, because slot 1 is refilled by the second update.
    auto first = bytes(r.groupKeys[1]);
    EXPECT_EQ(32u, first.size());
    EXPECT_EQ(0, zaqUpdateGroupKey(0));
    EXPECT_EQ(2u, r.groupKeyId);
    // The first update writes slot 2 and leaves the previous key whole in slot 1; the next one
    // returns to slot 1 and replaces it.
    EXPECT_EQ(first, bytes(r.groupKeys[1]));
    EXPECT_NE(first, bytes(r.groupKeys[2]));
    EXPECT_EQ(0, zaqUpdateGroupKey(0));
    EXPECT_EQ(1u, r.groupKeyId);
    EXPECT_NE(first, bytes(r.groupKeys[1]));
    EXPECT_EQ(GROUP_KEY_READY, r.groupKeyFsm->state);
}

TEST_F(Agent, StaticWepRadioKeepsDefaultKey)
{
    load("wepKey.3=01:02:03:04:05:06:07:08:09:0a:0b:0c:0d\nwepDefaultKey=3\nopenAccessEnabled=false\nwepEnabled=true\n");
    ASSERT_EQ(0, enableApRadio0());
    tZaqRadio &r = gZaq.radios[0];
    // The file counts WEP keys from 1 and the radio from 0, so default key 3 is id 2.
    EXPECT_EQ(2u, r.groupKeyId);
    EXPECT_EQ(DEFAULT_WEP_KEY, r.groupKeyFsm->state);
    EXPECT_EQ(-3, zaqUpdateGroupKey(0));
    // The machine accepts the rekey event without an error but stays on the configured key,
    // whereas the direct update is refused.
    EXPECT_EQ(0, groupKeyFsmProcessEvent(r.groupKeyFsm, eZAQ_EV_GROUP_REKEY));
    EXPECT_EQ(2u, r.groupKeyId);
}

// At namespace scope, so that the lambda can read it without a capture and still convert to a
// plain function pointer.
unsigned long gFakeTicks = 1000;

TEST_F(Agent, RekeyTimerRunsOnTheClockSeam)
{
    // Installed before the radio is enabled, so its timer is armed on this clock, which runs at
    // 100 ticks a second.
    hvxAsfTimerSetTickSource([] { return gFakeTicks; }, 100);
    load("wpaEnabled=true\nopenAccessEnabled=false\nwpaPsk=\"abcdefgh\"\n");
    ASSERT_EQ(0, enableApRadio0());
    zaqStartGroupKeyTimer(0);
    // The default period is 3600 seconds: after 3599 the key must be unchanged, and the next 100
    // ticks bring the update.
    gFakeTicks += 3599 * 100;
    hvxAsfTimerExpire(0);
    EXPECT_EQ(1u, gZaq.radios[0].groupKeyId);
    gFakeTicks += 100;
    hvxAsfTimerExpire(0);
    EXPECT_EQ(2u, gZaq.radios[0].groupKeyId);
    gFakeTicks += 3600 * 100; // restarted by the update
    hvxAsfTimerExpire(0);
    EXPECT_EQ(1u, gZaq.radios[0].groupKeyId);
    // The radio's timer goes while the fake clock is still in place, so none armed in fake ticks
    // is later measured by another clock.
    clearRadio(0);
    hvxAsfTimerSetTickSource(nullptr, 0);
}

TEST_F(Agent, KeyBlockLayouts)
{
    tHvxAsfPacket *p = nullptr;
    ASSERT_EQ(0, hvxAsfPacketAllocateExplicit(&p, 256, 0));
    uint8_t key[16];
    for (int i = 0; i < 16; i++)
        key[i] = (uint8_t)i;
    const uint8_t mac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    ASSERT_EQ(0, appendKey(p, 1, false, true, true, key, 16, mac, HVX_SSM_CIPHER_AES));
    // The first two bytes give the length of what follows: 22 more header bytes and the 16-byte
    // key make 38. The last two header bytes are the key length.
    std::vector<uint8_t> expect = {0, 38, 0, 0, 0, 4, 1, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 16};
    expect.insert(expect.end(), key, key + 16);
    EXPECT_EQ(expect, bytes(p));
    hvxAsfPacketResetAt(p, 0);
    ASSERT_EQ(0, appendKey(p, 0, true, true, true, nullptr, 0, mac, -1));
    // With no cipher and no key the block stops after the code and key id, five bytes in all,
    // without address or key fields.
    EXPECT_EQ((std::vector<uint8_t>{0, 5, 0, 0, 0, 5, 0}), bytes(p));
    hvxAsfPacketFree(p);
}

TEST_F(Agent, RadioIdsOutOfRangeAreRefused)
{
    const uint8_t bssid[6] = {};
    EXPECT_EQ(-3, radioEnable(3, "wlan0", bssid, PAE_AUTHENTICATOR));
    EXPECT_EQ(-3, zaqRadioDisable(3, bssid));
    EXPECT_EQ(-3, checkRadioConfigured(3, PAE_AUTHENTICATOR));
    // Id 0 is in range but not configured, and disabling it is refused like a bad id, while a
    // group key update for such a radio succeeds without doing anything.
    EXPECT_EQ(-3, zaqRadioDisable(0, bssid));
    EXPECT_EQ(0, zaqUpdateGroupKey(1)); // not configured: nothing to do
}

} // namespace
