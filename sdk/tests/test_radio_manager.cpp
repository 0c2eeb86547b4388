// Requests to the radio manager against a stand-in that answers with
// layouts built here byte by byte: radio information and the regulatory
// rules built on it, radio and station lists, statistics, disassociation,
// administrative status; daemons absent and silent; commits and the signs
// that a daemon took them; the WME setter and the DSCP mapping through the
// driver's bypass file; the QoS mode.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/sock_diag.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstddef>
#include <csignal>
#include <sstream>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <memory>

#include "held_by_nobody.h"
#include "proc_stage.h"
#include "sdk_test_util.h"

namespace {

using namespace sdktest;

const uint8_t kStaMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kBssid[6] = {0x00, 0x0a, 0xf5, 0x01, 0x02, 0x03};

// Answers by request type; requests of other types get nothing.
class Vem {
public:
    std::map<uint16_t, std::vector<Bytes>> answers;
    FakePeer peer{5000002, [this](const Bytes &req) {
                      std::lock_guard<std::mutex> g(mu);
                      auto it = answers.find(typeOf(req));
                      return it == answers.end() ? std::vector<Bytes>{} : it->second;
                  }};
    std::mutex mu;
    // The answer to requests of that type.
    void answer(uint16_t requestType, Bytes a)
    {
        std::lock_guard<std::mutex> g(mu);
        answers[requestType] = {std::move(a)};
    }
};

Bytes radioInfoAnswer(std::initializer_list<RadioInfoRecord> records)
{
    Bytes body;
    for (const auto &r : records)
        radioInfo(body, r);
    return message(0x0109, body);
}

Bytes listAnswer(uint16_t type, const Bytes &items)
{
    Bytes body;
    put32(body, 20000);
    body.insert(body.end(), items.begin(), items.end());
    return message(type, body);
}

Bytes oneRadioItems(uint16_t ifIndex, const std::string &name, const std::string &ssid, bool secondary)
{
    Bytes b;
    itemU16(b, 1, ifIndex);
    itemText(b, 2, name);
    itemU32(b, 3, 1);
    itemU32(b, 8, 1);
    itemU32(b, 4, 36);
    if (secondary)
        itemU32(b, 11, 40);
    itemText(b, 5, ssid);
    itemU32(b, 6, 1);
    itemMac(b, 7, kBssid);
    return b;
}

class RadioManager : public SdkFiles {
protected:
    void SetUp() override
    {
        SdkFiles::SetUp();
        hvxSdkSetAnswerWindowMs(2000);
    }
};

// ---- Radio information and the regulatory rules ----

TEST_F(RadioManager, RadioInfoTwoRecords)
{
    Vem vem;
    RadioInfoRecord a, b;
    a.channels = channels({{1, 11}, {36, 48}});
    b.country = "FR ";
    b.rssi = -90;
    b.channels = {149, 153};
    vem.answer(0x0108, radioInfoAnswer({a, b}));
    tHvxSdkRadioInfo info[2] = {};
    ASSERT_EQ(0, hvxSdkGetRadioInfo(info));
    EXPECT_EQ(2u, info[0].numRadios);
    EXPECT_EQ(0, std::memcmp("US ", info[0].countryCode, 3));
    EXPECT_EQ(0x1234, info[0].productId);
    EXPECT_EQ(4, info[0].boardMinorRevId);
    EXPECT_EQ(7u, info[0].totalStaAssociated);
    EXPECT_EQ(-42, info[0].operChanRssi);
    EXPECT_EQ(30, info[0].channelUtilizations);
    EXPECT_EQ(15, info[0].numChan);
    EXPECT_EQ(48, info[0].channels[14]);
    EXPECT_EQ(-90, info[1].operChanRssi);
    EXPECT_EQ(153, info[1].channels[1]);
    // The request: {0x0108, 8, transaction id 20000}; a second call asks again.
    ASSERT_EQ(0, hvxSdkGetRadioInfo(info));
    auto got = vem.peer.received();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ((Bytes{0x01, 0x08, 0x00, 0x08, 0x00, 0x00, 0x4e, 0x20}), got[0]);
}

TEST_F(RadioManager, RadioInfoBounds)
{
    Vem vem;
    RadioInfoRecord r;
    r.channels = channels({{1, 14}});
    tHvxSdkRadioInfo info[2];

    // A third record does not fit the caller's two.
    vem.answer(0x0108, radioInfoAnswer({r, r, r}));
    std::memset(info, 0xAB, sizeof info);
    EXPECT_EQ(0, hvxSdkGetRadioInfo(info));
    EXPECT_EQ(2u, info[0].numRadios);

    // 60 channels: 1, with the record before it filled.
    Bytes body;
    radioInfo(body, r);
    RadioInfoRecord big;
    big.channels.assign(60, 36);
    radioInfo(body, big);
    vem.answer(0x0108, message(0x0109, body));
    EXPECT_EQ(1, hvxSdkGetRadioInfo(info));
    EXPECT_EQ(14, info[0].numChan);

    // A record cut short (header or channels) is not used.
    for (size_t cut : {10u, 29u + 5u}) {
        Bytes one;
        radioInfo(one, r);
        one.resize(cut);
        Bytes withGood;
        radioInfo(withGood, r);
        withGood.insert(withGood.end(), one.begin(), one.end());
        vem.answer(0x0108, message(0x0109, withGood));
        std::memset(info, 0, sizeof info);
        EXPECT_EQ(0, hvxSdkGetRadioInfo(info)) << cut;
        EXPECT_EQ(1u, info[0].numRadios) << cut;
        EXPECT_EQ(0, info[1].numChan) << cut;
    }
}

// The radio information is asked once per process; later changes of the
// radio manager's answer are not seen.
TEST_F(RadioManager, CacheFilledOnce)
{
    Vem vem;
    RadioInfoRecord r;
    r.country = "DE ";
    r.bands = 0;
    vem.answer(0x0108, radioInfoAnswer({r}));
    char cc[3];
    ASSERT_EQ(0, getRadioCountryCode(0, cc));
    EXPECT_EQ(0, std::memcmp("DE ", cc, 3));
    r.country = "FR ";
    vem.answer(0x0108, radioInfoAnswer({r}));
    ASSERT_EQ(0, getRadioCountryCode(0, cc));
    EXPECT_EQ(0, std::memcmp("DE ", cc, 3));
    EXPECT_EQ(1, isBgRadioProductBand(1)); // the product's bands are radio 0's
    EXPECT_EQ(1u, vem.peer.received().size());
}

// A first request that failed or found no radio is not kept: the next query
// asks again, so a radio manager that comes up later is seen as it is.
TEST_F(RadioManager, FailedFirstAnswerNotCached)
{
    hvxSdkSetAnswerWindowMs(300);
    RadioInfoRecord dual;
    dual.country = "JP ";
    dual.bands = 1;
    dual.channels = channels({{1, 13}, {36, 48}});
    RadioInfoRecord tooMany;
    tooMany.channels.assign(60, 36);
    struct {
        const char *name;
        bool running;
        bool answers;
        Bytes first;
        tHvxSdkRc rc;
    } const cases[] = {
        {"radio manager absent", false, false, {}, 48},
        {"silent", true, false, {}, 0},
        {"no record", true, true, radioInfoAnswer({}), 0},
        {"60 channels", true, true, radioInfoAnswer({tooMany}), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hvxSdkTestResetRadioInfoCache();
        char cc[3];
        {
            std::unique_ptr<Vem> vem(c.running ? new Vem : nullptr);
            if (c.answers)
                vem->answer(0x0108, c.first);
            EXPECT_EQ(c.rc, getRadioCountryCode(0, cc));
        }
        Vem vem;
        vem.answer(0x0108, radioInfoAnswer({dual}));
        ASSERT_EQ(0, getRadioCountryCode(0, cc));
        EXPECT_EQ(0, std::memcmp("JP ", cc, 3));
        EXPECT_EQ(0, isBgRadioProductBand(0)) << "a dual-band radio";
        writeFile(kVem, "ERPFlag=1\nrateAdaptType=0\nfixedRate=12\n");
        tHvxSdkRadioValue band{0, 0};
        EXPECT_EQ(0, hvxSdkSetChannelSet(&band));
        tHvxSdkRegChanList list{};
        ASSERT_EQ(0, readChannelList(&list));
        EXPECT_EQ(13, list.numChan24);
        EXPECT_EQ(4, list.numChan5);
        EXPECT_EQ(1u, vem.peer.received().size()) << "kept once it was had";
    }
}

TEST_F(RadioManager, RegulatoryDomains)
{
    struct {
        const char *country;
        uint32_t domain;
    } const cases[] = {{"USI", 0}, {"FR ", 5}, {"SE ", 0}, {"SW ", 4}, {"JP ", 10}, {"GB ", 4}, {"TH ", 15}};
    Vem vem;
    for (const auto &c : cases) {
        RadioInfoRecord r;
        r.country = c.country;
        r.channels = channels({{1, 11}});
        vem.answer(0x0108, radioInfoAnswer({r}));
        hvxSdkTestResetRadioInfoCache();
        writeFile(kVem, "ERPFlag=1\n");
        tHvxSdkRegChanList list{};
        ASSERT_EQ(0, readChannelList(&list)) << c.country;
        EXPECT_EQ(c.domain, list.regDomain) << c.country;
    }
}

TEST_F(RadioManager, JapanChannel14)
{
    Vem vem;
    RadioInfoRecord r;
    r.country = "JP ";
    r.channels = channels({{1, 14}, {36, 64}});
    vem.answer(0x0108, radioInfoAnswer({r}));
    for (int erp : {1, 0}) {
        hvxSdkTestResetRadioInfoCache();
        writeFile(kVem, "ERPFlag=" + std::to_string(erp) + "\n");
        tHvxSdkRegChanList list{};
        ASSERT_EQ(0, readChannelList(&list));
        EXPECT_EQ(erp ? 13 : 14, list.numChan24);
        EXPECT_EQ(8, list.numChan5);
        EXPECT_EQ(erp ? 0 : 1, validChannelRegDomain(&list, 14, 1));
        EXPECT_EQ(1, validChannelRegDomain(&list, 13, 1));
        EXPECT_EQ(0, validChannelRegDomain(&list, 36, 1));
        EXPECT_EQ(1, validChannelRegDomain(&list, 36, 0));
        EXPECT_EQ(0, validChannelRegDomain(&list, 36, 5));
    }
    writeFile(kVem, "other=1\n");
    tHvxSdkRegChanList list{};
    EXPECT_EQ(42, readChannelList(&list)); // ERPFlag absent
}

// Fixed channels against the radio's own lists, the product and the rate.
TEST_F(RadioManager, FixedChannelRules)
{
    const std::string base = "ERPFlag=1\nradio0.bandType=0\nrateAdaptType=0\nfixedRate=12\nperiodicDfsFlag=1\n"
                             "measurementDisabled=0\nradio0.channelSelectionType=3\n";
    struct {
        const char *name;
        const char *country;
        std::vector<uint8_t> chans;
        uint8_t bands;
        std::vector<std::string> edits;
        tHvxSdkChannelParam p;
        tHvxSdkRc rc;
    } const cases[] = {
        {"36 with 40", "US ", channels({{1, 11}, {36, 48}}), 1, {}, {0, 36, 40, 0, 0}, 0},
        {"36 not in list", "US ", channels({{1, 11}}), 1, {}, {0, 36, 0, 0, 0}, 87},
        {"secondary not in list", "US ", channels({{1, 11}, {36, 36}}), 1, {}, {0, 36, 40, 0, 0}, 87},
        {"5 GHz channel, band 2.4", "US ", channels({{1, 11}, {36, 48}}), 1, {"radio0.bandType=1"},
         {0, 36, 0, 0, 0}, 87},
        {"b/g product, 36", "US ", channels({{1, 11}, {36, 48}}), 0, {}, {0, 36, 0, 0, 0}, 92},
        {"b/g product, 13", "US ", channels({{1, 13}}), 0, {}, {0, 13, 0, 0, 0}, 0},
        {"JP 14 with 14 listed", "JP ", channels({{1, 14}}), 1, {}, {0, 14, 0, 0, 0}, 87},
        {"JP 14 with a short list", "JP ", {1, 6, 14}, 1, {}, {0, 14, 0, 0, 0}, 64},
        {"JP 14, 802.11b only", "JP ", channels({{1, 14}}), 1, {"ERPFlag=0"}, {0, 14, 0, 0, 0}, 0},
        {"US 14", "US ", channels({{1, 14}}), 1, {}, {0, 14, 0, 0, 0}, 0},
        {"fixed b rate above 14", "US ", channels({{1, 11}, {36, 48}}), 1, {"fixedRate=22"}, {0, 36, 0, 0, 0}, 69},
        {"b rate under adaptation", "US ", channels({{1, 11}, {36, 48}}), 1, {"fixedRate=22", "rateAdaptType=1"},
         {0, 36, 0, 0, 0}, 0},
        {"band absent", "US ", channels({{1, 11}}), 1, {"radio0.bandType"}, {0, 6, 0, 0, 0}, 42},
    };
    Vem vem;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RadioInfoRecord r;
        r.country = c.country;
        r.channels = c.chans;
        r.bands = c.bands;
        vem.answer(0x0108, radioInfoAnswer({r}));
        hvxSdkTestResetRadioInfoCache();
        std::string start = join(edited(base, c.edits));
        writeFile(kVem, start);
        EXPECT_EQ(c.rc, hvxSdkSetChannelParam(&c.p));
        if (c.rc != 0) {
            EXPECT_EQ(start, readFile(kVem));
            continue;
        }
        char sel[64], ch[64], sec[64];
        std::snprintf(sel, sizeof sel, "radio0.channelSelectionType=2");
        std::snprintf(ch, sizeof ch, "radio0.configuredChannel=%u", c.p.channel);
        std::snprintf(sec, sizeof sec, "radio0.configuredSecondaryChannel=%u", c.p.secondaryChannel);
        EXPECT_EQ(join(edited(start, {sel, ch, sec, "periodicDfsFlag=0", "measurementDisabled=1"})),
                  join(lineSet(readFile(kVem))));
        tHvxSdkChannelParam back{0, 0, 0, 7, 7};
        ASSERT_EQ(0, hvxSdkGetChannelParam(&back));
        EXPECT_EQ(c.p.channel, back.channel);
        EXPECT_EQ(c.p.secondaryChannel, back.secondaryChannel);
        EXPECT_EQ(7u, back.autoSelMode);
    }
}

TEST_F(RadioManager, ProductAndCountryRulesOfOneValueSetters)
{
    Vem vem;
    RadioInfoRecord bg;
    bg.bands = 0;
    bg.country = "JP ";
    bg.channels = channels({{1, 14}});
    vem.answer(0x0108, radioInfoAnswer({bg}));
    const std::string base = "rateAdaptType=0\nfixedRate=12\nradioStandardExt=1\nradio0.channelSelectionType=2\n"
                             "radio0.configuredChannel=14\n";
    struct {
        const char *name;
        tHvxSdkRc (*fn)(const tHvxSdkRadioValue *);
        uint32_t value;
        tHvxSdkRc rc;
    } const cases[] = {
        {"band any on b/g", hvxSdkSetChannelSet, 0, 93},
        {"band 5 GHz on b/g", hvxSdkSetChannelSet, 2, 93},
        {"band 2.4 on b/g", hvxSdkSetChannelSet, 1, 0},
        {"persona any on b/g", hvxSdkSetRadioPersona, 0, 94},
        {"persona AP on b/g", hvxSdkSetRadioPersona, 1, 0},
        {"b/g mode with JP channel 14", hvxSdkSet24GhzMode, 1, 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hvxSdkTestResetRadioInfoCache();
        writeFile(kVem, base);
        tHvxSdkRadioValue rv{0, c.value};
        EXPECT_EQ(c.rc, c.fn(&rv));
    }
    // Automatic selection: the channel is not looked at.
    writeFile(kVem, base + "radio0.channelSelectionType=3\n");
    tHvxSdkRadioValue rv{0, 1};
    EXPECT_EQ(0, hvxSdkSet24GhzMode(&rv));

    tHvxSdkWorldMode w{};
    writeFile(kVem, "worldModeSupport=1\ncountryCodeFlag=0\n");
    ASSERT_EQ(0, hvxSdkGetWorldMode(&w));
    EXPECT_STREQ("JP", w.countryCode);
    writeFile(kVem, "worldModeSupport=0\ncountryCodeFlag=1\ncountryCode=\"DE \"\n");
    ASSERT_EQ(0, hvxSdkGetWorldMode(&w));
    EXPECT_STREQ("DE", w.countryCode);
    EXPECT_EQ(0u, w.multiDomainEnabled);
}

// ---- Radio and station lists ----

TEST_F(RadioManager, RadioList)
{
    Vem vem;
    tHvxSdkRadioParamList list;
    std::memset(&list, 0, sizeof list);
    list.radio[0].secondaryFreq = 99;
    vem.answer(0x0100, listAnswer(0x0101, oneRadioItems(5, "wlan0", "HvxNet", false)));
    ASSERT_EQ(0, hvxSdkGetRadioParam(&list));
    EXPECT_EQ(1u, list.numRadios);
    EXPECT_EQ(5u, list.radio[0].ifIndex);
    EXPECT_STREQ("wlan0", list.radio[0].ifcName);
    EXPECT_EQ(36u, list.radio[0].freq);
    EXPECT_EQ(99u, list.radio[0].secondaryFreq);
    EXPECT_STREQ("HvxNet", list.radio[0].ssid);
    EXPECT_EQ(1u, list.radio[0].persona);
    EXPECT_EQ(1u, list.radio[0].adminStatus);
    EXPECT_STREQ("00:0a:f5:01:02:03", list.radio[0].bssid);
    EXPECT_EQ((Bytes{0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x4e, 0x20}), vem.peer.received().at(0));

    // Overlong texts are cut and terminated; an empty text gives "".
    Bytes items = oneRadioItems(6, std::string(40, 'i'), std::string(60, 's'), true);
    itemText(items, 2, "");
    Bytes second = oneRadioItems(7, "wlan1", "", true);
    items.insert(items.end(), second.begin(), second.end());
    vem.answer(0x0100, listAnswer(0x0101, items));
    std::memset(&list, 0x55, sizeof list);
    ASSERT_EQ(0, hvxSdkGetRadioParam(&list));
    EXPECT_EQ(2u, list.numRadios);
    EXPECT_STREQ("", list.radio[0].ifcName);
    EXPECT_EQ(32u, std::strlen(list.radio[0].ssid));
    EXPECT_EQ(40u, list.radio[1].secondaryFreq);
    EXPECT_STREQ("", list.radio[1].ssid);

    // An answer of 8 bytes lists no radio.
    vem.answer(0x0100, listAnswer(0x0101, {}));
    list.numRadios = 9;
    ASSERT_EQ(0, hvxSdkGetRadioParam(&list));
    EXPECT_EQ(0u, list.numRadios);
}

TEST_F(RadioManager, RadioListRefusals)
{
    Vem vem;
    auto three = [] {
        Bytes b;
        for (uint16_t i = 0; i < 3; i++) {
            Bytes r = oneRadioItems(i, "wlan", "s", false);
            b.insert(b.end(), r.begin(), r.end());
        }
        return b;
    };
    Bytes tag9 = oneRadioItems(1, "wlan0", "s", false);
    itemU16(tag9, 9, 0);
    Bytes fieldFirst;
    itemU32(fieldFirst, 4, 36);
    Bytes shortLen = oneRadioItems(1, "wlan0", "s", false);
    put32(shortLen, 0x30004);
    put16(shortLen, 5);
    Bytes pastEnd = oneRadioItems(1, "wlan0", "s", false);
    put32(pastEnd, 0x80005);
    put16(pastEnd, 200);
    pastEnd.push_back('x');
    Bytes classShort = oneRadioItems(1, "wlan0", "s", false);
    put32(classShort, 0x30004);
    put16(classShort, 8); // a u32 needs 10
    put16(classShort, 0);
    Bytes truncatedHead = oneRadioItems(1, "wlan0", "s", false);
    truncatedHead.push_back(0);
    const struct {
        const char *name;
        Bytes answer;
    } cases[] = {
        {"three radios", listAnswer(0x0101, three())},
        {"tag 9", listAnswer(0x0101, tag9)},
        {"field before the first radio", listAnswer(0x0101, fieldFirst)},
        {"length below 6", listAnswer(0x0101, shortLen)},
        {"length past the datagram", listAnswer(0x0101, pastEnd)},
        {"too short for its class", listAnswer(0x0101, classShort)},
        {"stray byte", listAnswer(0x0101, truncatedHead)},
        {"no transaction id", message(0x0101, {0, 0})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vem.answer(0x0100, c.answer);
        tHvxSdkRadioParamList list;
        std::memset(&list, 0, sizeof list);
        list.numRadios = 77;
        EXPECT_EQ(48, hvxSdkGetRadioParam(&list));
        EXPECT_EQ(77u, list.numRadios);
    }
}

TEST_F(RadioManager, StationList)
{
    Vem vem;
    auto stations = [](int n) {
        Bytes b;
        for (int i = 0; i < n; i++) {
            itemU16(b, 1, 5);
            uint8_t mac[6] = {0x02, 0, 0, 0, uint8_t(i >> 8), uint8_t(i)};
            itemMac(b, 7, mac);
        }
        return b;
    };
    auto list = std::make_unique<tHvxSdkStationParamList>();
    vem.answer(0x0102, listAnswer(0x0103, stations(2)));
    ASSERT_EQ(0, hvxSdkGetStationParam(list.get()));
    EXPECT_EQ(2u, list->numStations);
    EXPECT_STREQ("02:00:00:00:00:01", list->sta[1].macAddr);
    EXPECT_EQ(5u, list->sta[1].ifIndex);

    vem.answer(0x0102, listAnswer(0x0103, stations(256)));
    ASSERT_EQ(0, hvxSdkGetStationParam(list.get()));
    EXPECT_EQ(256u, list->numStations);

    // More than 256 never writes past the list.
    vem.answer(0x0102, listAnswer(0x0103, stations(300)));
    list->numStations = 0;
    EXPECT_EQ(48, hvxSdkGetStationParam(list.get()));
    EXPECT_EQ(0u, list->numStations);

    Bytes other = stations(1);
    itemU32(other, 3, 1);
    vem.answer(0x0102, listAnswer(0x0103, other));
    EXPECT_EQ(48, hvxSdkGetStationParam(list.get()));
}

// ---- Statistics, disassociation, administrative status ----

TEST_F(RadioManager, Statistics)
{
    Vem vem;
    char line[128];
    std::snprintf(line, sizeof line, "%-20s%12ld %-20s%12ld\n", "tx1Mbps", 17L, "tx2Mbps", 3L);
    std::string text = std::string("Transmit\n") + line;
    vem.answer(0x010F, message(0x0110, Bytes(text.begin(), text.end())));
    auto stats = std::make_unique<tHvxSdkRadioStats>();
    stats->radioId = 1;
    ASSERT_EQ(0, hvxSdkGetRadioStats(stats.get()));
    EXPECT_EQ(text, stats->text);
    EXPECT_EQ(17, getStatsFieldValue("tx1Mbps", stats->text));
    EXPECT_EQ((Bytes{0x01, 0x0f, 0x00, 0x06, 0x00, 0x01}), vem.peer.received().at(0));

    const std::string err = "Invalid Station MAC-Address\n";
    vem.answer(0x0111, message(0x0000, Bytes(err.begin(), err.end())));
    auto sta = std::make_unique<tHvxSdkStaStats>();
    sta->radioId = 0;
    std::memcpy(sta->staMacAddr, kStaMac, 6);
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, hvxSdkGetStaStats(sta.get()));
    EXPECT_EQ(err, testing::internal::GetCapturedStdout());
    EXPECT_EQ(err, sta->text);
    EXPECT_EQ((Bytes{0x01, 0x11, 0x00, 0x0c, 0x00, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55}),
              vem.peer.received().at(1));

    // A text as long as the datagram allows is cut to the buffer and ended.
    vem.answer(0x010F, message(0x0110, Bytes(15000, 'b')));
    ASSERT_EQ(0, hvxSdkGetRadioStats(stats.get()));
    EXPECT_EQ(15000u, std::strlen(stats->text));
}

TEST_F(RadioManager, DisassociationAndAdminStatus)
{
    Vem vem;
    Bytes items;
    itemMac(items, 7, kStaMac);
    itemU32(items, 10, 3);
    vem.answer(0x0104, listAnswer(0x0105, items));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, sendDisAssocReq(kStaMac));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Recv: (30) 01:05:00:1e:00:00:4e:20:00:0c:00:07:00:0c:02:11:22:33:44:55"));
    EXPECT_NE(std::string::npos, out.find("macAddr 02:11:22:33:44:55\n"));
    EXPECT_NE(std::string::npos, out.find("Result Code 3\n"));
    EXPECT_EQ((Bytes{0x01, 0x04, 0x00, 0x14, 0x00, 0x00, 0x4e, 0x20, 0x00, 0x0c, 0x00, 0x07, 0x00, 0x0c, 0x02, 0x11,
                     0x22, 0x33, 0x44, 0x55}),
              vem.peer.received().at(0));

    // The administrative-status setter stores, then asks the radio manager.
    Bytes result;
    itemU32(result, 10, 1);
    vem.answer(0x0106, listAnswer(0x0107, result));
    writeFile(kVem, "radio1.adminStatus=1\n");
    tHvxSdkRadioValue rv{1, 0};
    EXPECT_EQ(0, hvxSdkSetAdminStatus(&rv)); // a refusal by the radio manager is no failure here
    EXPECT_EQ("radio1.adminStatus=0\n", readFile(kVem));
    EXPECT_EQ((Bytes{0x01, 0x06, 0x00, 0x18, 0x00, 0x00, 0x4e, 0x20, 0x00, 0x02, 0x00, 0x09, 0x00, 0x08, 0x00, 0x01,
                     0x00, 0x02, 0x00, 0x08, 0x00, 0x08, 0x00, 0x00}),
              vem.peer.received().at(1));
    rv.value = 2;
    EXPECT_EQ(47, hvxSdkSetAdminStatus(&rv));
    Bytes wrong;
    itemU32(wrong, 8, 1);
    vem.answer(0x0106, listAnswer(0x0107, wrong));
    EXPECT_EQ(48, sendAdminSetReq(0, 1));
}

// ---- Daemons absent or silent ----

TEST_F(RadioManager, DaemonsAbsent)
{
    tHvxSdkRadioParamList list{};
    EXPECT_EQ(48, hvxSdkGetRadioParam(&list));
    auto sta = std::make_unique<tHvxSdkStationParamList>();
    EXPECT_EQ(48, hvxSdkGetStationParam(sta.get()));
    tHvxSdkRadioInfo info[2];
    EXPECT_EQ(48, hvxSdkGetRadioInfo(info));
    auto stats = std::make_unique<tHvxSdkRadioStats>();
    EXPECT_EQ(48, hvxSdkGetRadioStats(stats.get()));
    EXPECT_EQ(48, sendDisAssocReq(kStaMac));
    EXPECT_EQ(48, sendAdminSetReq(0, 1));
    EXPECT_EQ(57, sendAuthCommitGlobalReq(0x2902));

    // The administrative status is stored even when it cannot be sent.
    writeFile(kVem, "radio0.adminStatus=1\n");
    tHvxSdkRadioValue rv{0, 0};
    EXPECT_EQ(48, hvxSdkSetAdminStatus(&rv));
    EXPECT_EQ("radio0.adminStatus=0\n", readFile(kVem));

    // The cache: every query fails with 48 while there is nobody to ask,
    // and the product bands cannot be read.
    char cc[3];
    EXPECT_EQ(48, getRadioCountryCode(0, cc));
    EXPECT_EQ(48, getRadioCountryCode(0, cc));
    EXPECT_EQ(0, isBgRadioProductBand(0));
}

TEST_F(RadioManager, SilentDaemon)
{
    hvxSdkSetAnswerWindowMs(200);
    Vem vem; // answers nothing
    tHvxSdkRadioParamList list{};
    list.numRadios = 5;
    list.radio[0].freq = 11;
    EXPECT_EQ(0, hvxSdkGetRadioParam(&list));
    EXPECT_EQ(0u, list.numRadios);
    EXPECT_EQ(11u, list.radio[0].freq);
    auto stats = std::make_unique<tHvxSdkRadioStats>();
    std::strcpy(stats->text, "as it was");
    EXPECT_EQ(0, hvxSdkGetRadioStats(stats.get()));
    EXPECT_STREQ("as it was", stats->text);
    tHvxSdkRadioInfo info[2] = {};
    info[0].numRadios = 3;
    EXPECT_EQ(0, hvxSdkGetRadioInfo(info));
    EXPECT_EQ(0u, info[0].numRadios);
    EXPECT_EQ(0, sendAdminSetReq(0, 1));
    EXPECT_EQ(0, sendDisAssocReq(kStaMac));
    EXPECT_EQ(5u, vem.peer.received().size());
}

// ---- Commits and the signs that they were taken ----

// A commit has no answer, so it keeps its socket until the daemon shows
// that it read it: vem by answering a radio information request sent after
// it on the same socket, zaq by having taken it off its socket. A daemon
// that shows neither makes the commit fail rather than pass for applied;
// one that is not running is only logged.
TEST_F(RadioManager, CommitsWaitUntilTaken)
{
    writeFile(kAa, "openAccessEnabled=true\nwpaEnabled=false\nwepEnabled=false\n");
    {
        Vem vem;
        vem.answer(0x0108, radioInfoAnswer({}));
        FakePeer zaq(5000003, [](const Bytes &) { return std::vector<Bytes>{}; });
        EXPECT_EQ(0, hvxSdkCommitAll());
        ASSERT_EQ(2u, vem.peer.received().size()); // the answer came
        EXPECT_EQ(0x010A, typeOf(vem.peer.received()[0]));
        EXPECT_EQ(0x0108, typeOf(vem.peer.received()[1]));
        ASSERT_TRUE(zaq.waitFor(1));
        EXPECT_EQ(0x2902, typeOf(zaq.received()[0]));
        EXPECT_EQ(0, hvxSdkCommitRadio());
    }
    {
        hvxSdkSetAnswerWindowMs(300); // a commit waits for its sign as long as for an answer
        Vem vem; // answers nothing
        uint16_t port = 0;
        int stuck = hvxtest::markedLoopbackSocket(&port); // a zaq that reads nothing
        ASSERT_GE(stuck, 0) << std::strerror(errno);
        hvxAsfPmSet(5000003, 1001, 17, port);
        EXPECT_EQ(48, hvxSdkCommitRadio());
        EXPECT_EQ(57, hvxSdkCommitAll());
        EXPECT_EQ(57, sendAuthCommitGlobalReq(0x2902));
        hvxAsfPmUnSet(5000003, 1001, 17);
        close(stuck);
    }
    EXPECT_EQ(0, hvxSdkCommitAll()); // neither daemon runs
}

// A commit counts as applied only by a sign from the very socket that the
// lookup before the send found. A zaq whose socket closes between that
// lookup and the sign, before the send (the commit goes to whatever is on
// the port then) or after it (the commit went down with the socket), with
// nothing on its port next or a user's socket that reads what it gets,
// fails the commit with the agent's code.
TEST_F(RadioManager, CommitToASocketGoneIsNotApplied)
{
    writeFile(kAa, "openAccessEnabled=true\nwpaEnabled=false\nwepEnabled=false\n");
    hvxSdkSetAnswerWindowMs(2000);
    struct Case {
        const char *when;
        const char *stagedAt; // the mark's last read before the send, the wait's first after it
        bool user;
    } cases[] = {
        {"before the send", "/proc/net/snmp", false},
        {"before the send", "/proc/net/snmp", true},
        {"after the send", "/proc/net/softnet_stat", false},
        {"after the send", "/proc/net/softnet_stat", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("closed ") + c.when + (c.user ? ", then a user's socket on the port" : ""));
        uint16_t port = 0;
        int zaq = hvxtest::markedLoopbackSocket(&port);
        ASSERT_GE(zaq, 0) << std::strerror(errno);
        hvxAsfPmSet(5000003, 1001, 17, port);
        std::unique_ptr<hvxtest::HeldByNobody> user;
        tHvxSdkRc rc;
        {
            hvxtest::ProcStage stage(c.stagedAt, [&] {
                close(zaq);
                zaq = -1;
                if (c.user)
                    user = hvxtest::nobodyReadingOnPort(port);
            });
            rc = hvxSdkCommitAll();
            ASSERT_TRUE(hvxtest::ProcStage::ran()) << "zaq's socket never closed";
        }
        if (c.user) {
            ASSERT_TRUE(user->took()) << "nobody could not bind the port";
        }
        EXPECT_EQ(57, rc);
        hvxAsfPmUnSet(5000003, 1001, 17);
    }
}

// A commit whose datagram zaq's full queue dropped is not applied, though
// the queue is seen empty afterwards: zaq's socket is full of root's own
// marked datagrams, as long as the commit, and zaq reads them all only once
// the commit was sent.
TEST_F(RadioManager, CommitDroppedByAFullQueueIsNotApplied)
{
    writeFile(kAa, "openAccessEnabled=true\nwpaEnabled=false\nwepEnabled=false\n");
    hvxSdkSetAnswerWindowMs(2000);
    uint16_t port = 0;
    int zaq = hvxtest::markedLoopbackSocket(&port);
    int filler = hvxtest::markedLoopbackSocket();
    ASSERT_GE(zaq, 0) << std::strerror(errno);
    ASSERT_GE(filler, 0) << std::strerror(errno);
    int small = 1; // the smallest queue the kernel gives: a few datagrams
    ASSERT_EQ(0, setsockopt(zaq, SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    auto drops = [&] {
        uint32_t mem[SK_MEMINFO_VARS] = {};
        socklen_t len = sizeof mem;
        getsockopt(zaq, SOL_SOCKET, SO_MEMINFO, mem, &len);
        return mem[SK_MEMINFO_DROPS];
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t fill[4] = {0x00, 0x00, 0x00, 0x04}; // the commit's length: neither fits once one is dropped
    // Full once it dropped one: nothing is read, so the next is dropped too.
    for (int i = 0; i < 1000 && drops() == 0; i++)
        hvxAsfIpcSendTo(filler, fill, sizeof fill, &to);
    ASSERT_GT(drops(), 0u) << "the queue never filled";
    hvxAsfPmSet(5000003, 1001, 17, port);
    std::vector<Bytes> read;
    tHvxSdkRc rc;
    {
        hvxtest::ProcStage stage("/proc/net/softnet_stat", [&] {
            uint8_t buf[64];
            for (int n; (n = hvxAsfIpcRecvFrom(zaq, buf, sizeof buf, MSG_DONTWAIT, nullptr)) >= 0;)
                read.emplace_back(buf, buf + n);
        });
        rc = hvxSdkCommitAll();
        ASSERT_TRUE(hvxtest::ProcStage::ran()) << "zaq never read its queue";
    }
    EXPECT_EQ(57, rc);
    EXPECT_FALSE(read.empty());
    for (const Bytes &m : read)
        EXPECT_EQ(Bytes(fill, fill + sizeof fill), m) << "the commit was not dropped";
    hvxAsfPmUnSet(5000003, 1001, 17);
    close(filler);
    close(zaq);
}

// ---- Commits that could not be sent ----

// A system call that fails with err: every call, or with arg >= 0 only the
// calls whose argument of that index has `value` in its low 32 bits (the
// sendto of a datagram to a daemon, not that of the socket listing).
struct Denial {
    long nr;
    int err;
    int arg = -1;
    uint32_t value = 0;
};

// The result of `commit` run in a child whose listed system calls fail with
// their error, and the library's log lines it wrote.
struct ChildCommit {
    int rc;
    std::string log;
};
ChildCommit commitInChild(tHvxSdkRc (*commit)(), const std::vector<Denial> &deny = {})
{
    int out[2];
    if (pipe(out) != 0)
        return {-1, "no pipe"};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 2);
        close(out[0]);
        hvxAsfLogInit("sdk", 7, 1);
        std::vector<sock_filter> prog;
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "an argument's low word comes first");
        for (const Denial &d : deny) {
            const bool byArg = d.arg >= 0;
            prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
            prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)d.nr, 0, (uint8_t)(byArg ? 3 : 1)));
            if (byArg) {
                prog.push_back(
                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, (uint32_t)(offsetof(seccomp_data, args) + 8 * (size_t)d.arg)));
                prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, d.value, 0, 1));
            }
            prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t)d.err));
        }
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        sock_fprog fprog = {(unsigned short)prog.size(), prog.data()};
        if (!deny.empty() &&
            (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0))
            _exit(200);
        _exit(commit());
    }
    close(out[1]);
    std::string log;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        log.append(buf, (size_t)n);
    close(out[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return {-1, log};
    return {WEXITSTATUS(status), log};
}

tHvxSdkRc commitAll() { return hvxSdkCommitAll(); }
tHvxSdkRc commitRadio() { return hvxSdkCommitRadio(); }

// The namespace's ephemeral ports, narrowed and then every one held: no
// socket can take one, as a local user may arrange. Put back as it was at
// the end of the scope.
struct EphemeralPortsHeld {
    std::string range;
    std::vector<int> held;
    EphemeralPortsHeld()
    {
        range = readWhole("/proc/sys/net/ipv4/ip_local_port_range");
        std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << "40000 40009";
        for (int p = 40000; p <= 40009; p++) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)p);
            if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                held.push_back(fd);
            else
                close(fd); // a peer of the test's took it
        }
    }
    ~EphemeralPortsHeld()
    {
        for (int fd : held)
            close(fd);
        std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << range;
    }
    static std::string readWhole(const char *path)
    {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

int gProcDenied;
int deniedProcText(const char *, char *, int)
{
    errno = gProcDenied;
    return -1;
}

// Only a daemon that is not running may miss a commit and the commit still
// pass: nothing published for it, or no socket on the port published.
// Every other step that fails before the send (the socket, its mark, the
// listing of the sockets on the published port, a user's socket there, the
// drops that could not be read, the send) fails the commit with the
// daemon's code, and the log names the step and its error; neither daemon
// gets anything.
TEST_F(RadioManager, CommitNotSentIsNotApplied)
{
    writeFile(kAa, "openAccessEnabled=true\nwpaEnabled=false\nwepEnabled=false\n");
    struct Case {
        const char *what;
        std::vector<Denial> deny;
        const char *line;
    };
    auto check = [](const Case &c) {
        SCOPED_TRACE(c.what);
        ChildCommit radio = commitInChild(commitRadio, c.deny), all = commitInChild(commitAll, c.deny);
        EXPECT_EQ(48, radio.rc) << radio.log;
        EXPECT_EQ(57, all.rc) << all.log;
        EXPECT_NE(std::string::npos, radio.log.find(c.line)) << radio.log;
        EXPECT_NE(std::string::npos, all.log.find(c.line)) << all.log;
        EXPECT_NE(std::string::npos, radio.log.find("Commit request to the radio manager failed")) << radio.log;
        EXPECT_NE(std::string::npos, all.log.find("Commit request to the authentication agent failed")) << all.log;
    };
    {
        Vem vem;
        FakePeer zaq(5000003, [](const Bytes &) { return std::vector<Bytes>{}; });
        for (const Case &c :
             {Case{"the send fails", {{SYS_sendto, ENOBUFS, 5, sizeof(sockaddr_in)}, {SYS_sendmsg, ENOBUFS}},
                   "IPC Send failed: No buffer space available"},
              Case{"the sockets on the published port cannot be listed", {{SYS_socket, EMFILE, 0, AF_NETLINK}},
                   "IPC Connect failed: Too many open files"},
              Case{"no socket can be opened", {{SYS_socket, EMFILE}}, "IPC Open failed: Too many open files"},
              Case{"the socket cannot be marked", {{SYS_setsockopt, EPERM, 2, SO_MARK}},
                   "IPC Open failed: Operation not permitted"},
              Case{"no port is free to bind", {{SYS_bind, EADDRINUSE}}, "IPC Open failed: Address already in use"}})
            check(c);
        EXPECT_TRUE(vem.peer.received().empty());
        EXPECT_TRUE(zaq.received().empty());
    }
    {
        // The port published for both, held by a user.
        hvxtest::HeldByNobody user([] {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(40002);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        });
        ASSERT_TRUE(user.took());
        hvxAsfPmSet(5000002, 1001, 17, 40002);
        hvxAsfPmSet(5000003, 1001, 17, 40002);
        check({"a user's socket is on the published port", {}, "IPC Connect failed: Permission denied"});
    }
    // Published ports on which nothing is bound: not running.
    hvxAsfPmSet(5000002, 1001, 17, 40003);
    hvxAsfPmSet(5000003, 1001, 17, 40003);
    {
        ChildCommit radio = commitInChild(commitRadio), all = commitInChild(commitAll);
        EXPECT_EQ(0, radio.rc) << radio.log;
        EXPECT_EQ(0, all.rc) << all.log;
        EXPECT_NE(std::string::npos, all.log.find("Not sending to port 40003 published for program 5000003: no socket "
                                                  "is bound on it"))
            << all.log;
        EXPECT_NE(std::string::npos, all.log.find("Commit request to the authentication agent not sent: it is not "
                                                  "running"))
            << all.log;
        // The same when not even a socket of the caller's could be bound
        // (every ephemeral port held): the daemons are not running.
        ChildCommit radioNoPort = commitInChild(commitRadio, {{SYS_bind, EADDRINUSE}}),
                    allNoPort = commitInChild(commitAll, {{SYS_bind, EADDRINUSE}});
        EXPECT_EQ(0, radioNoPort.rc) << radioNoPort.log;
        EXPECT_EQ(0, allNoPort.rc) << allNoPort.log;
        EXPECT_NE(std::string::npos, radioNoPort.log.find("Commit request to the radio manager not sent: it is not "
                                                          "running"))
            << radioNoPort.log;
    }
    hvxAsfPmUnSet(5000002, 1001, 17);
    hvxAsfPmUnSet(5000003, 1001, 17);
    {
        Vem vem;
        FakePeer zaq(5000003, [](const Bytes &) { return std::vector<Bytes>{}; });
        {
            gProcDenied = EACCES;
            hvxAsfIpcSetProcReader(deniedProcText);
            check({"the drops so far cannot be read", {},
                   "not sent: the drops at its socket so far cannot be read: Permission denied"});
            hvxAsfIpcSetProcReader(nullptr);
        }
        {
            EphemeralPortsHeld held;
            check({"every ephemeral port is held", {}, "IPC Open failed: Address already in use"});
        }
        EXPECT_TRUE(vem.peer.received().empty());
        EXPECT_TRUE(zaq.received().empty());
    }
    // Nothing published: neither daemon runs, and the commit passes.
    ChildCommit radio = commitInChild(commitRadio), all = commitInChild(commitAll);
    EXPECT_EQ(0, radio.rc) << radio.log;
    EXPECT_EQ(0, all.rc) << all.log;
    EXPECT_NE(std::string::npos, radio.log.find("Commit request to the radio manager not sent: it is not running"))
        << radio.log;
}

// ---- WME, the DSCP mapping and the QoS mode ----

const std::string kBypass = "/proc/net/drivers/wlan0/bypass";

void writeBypass(const std::string &word)
{
    mkdir(rooted("/proc/net/drivers/wlan0").c_str(), 0755);
    writeFile(kBypass, "flags    mask     default  value\n"
                       "0x000000 0x000000 0x000000 0x00 " + word + "\n");
}

TEST_F(RadioManager, BypassWord)
{
    struct {
        const char *word;
        uint32_t value;
        const char *written;   // after enabling
        const char *disabled;  // after disabling
        const char *shown;
    } const cases[] = {
        {"20000000", 1, "20", "0", "enabled"},
        {"00000020", 1, "20", "0", "disabled"},
        {"00000000", 1, "20", "0", "disabled"},
        {"ffffffff", 1, "ff", "df", "enabled"},
        {"5f000000", 1, "7f", "5f", "disabled"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        writeBypass(c.word);
        tHvxSdkRadioValue rv{0, 0};
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, hvxSdkGetDscp2TcidEnable(&rv));
        EXPECT_EQ(std::string("DSCP to TCID default mapping is ") + c.shown + "\n",
                  testing::internal::GetCapturedStdout());
        rv.value = 1;
        EXPECT_EQ(0, hvxSdkSetDscp2TcidEnable(&rv));
        EXPECT_EQ(c.written, readFile(kBypass));
        writeBypass(c.word);
        rv.value = 0;
        EXPECT_EQ(0, hvxSdkSetDscp2TcidEnable(&rv));
        EXPECT_EQ(c.disabled, readFile(kBypass));
    }
    tHvxSdkRadioValue rv{0, 2};
    EXPECT_EQ(38, hvxSdkSetDscp2TcidEnable(&rv));
    rv = {1, 1};
    EXPECT_EQ(8, hvxSdkSetDscp2TcidEnable(&rv)); // no wlan1
    EXPECT_FALSE(exists("/proc/net/drivers/wlan1/bypass"));

    // A file of one line, or a second line without a word, is refused and
    // left as it was.
    for (const std::string &bad : std::vector<std::string>{"only one line\n", "header\nshort\n", "header\n" + std::string(32, ' ') + "zz\n",
                                  "header\n" + std::string(32, '.') + "123456789\n", std::string("")}) {
        SCOPED_TRACE(bad);
        writeFile(kBypass, bad);
        rv = {0, 1};
        EXPECT_EQ(8, hvxSdkSetDscp2TcidEnable(&rv));
        EXPECT_EQ(bad, readFile(kBypass));
        EXPECT_EQ(8, hvxSdkGetDscp2TcidEnable(&rv));
    }
}

TEST_F(RadioManager, WmeSwitchesTheMappingOn)
{
    writeFile(kVem, "radioStandardExt=1\nwmeEnabledFlag=0\nQoSFlag=1\n");
    writeBypass("00000000");
    tHvxSdkRadioValue rv{0, 1};
    EXPECT_EQ(0, hvxSdkSetWme(&rv));
    EXPECT_EQ("20", readFile(kBypass));
    EXPECT_EQ(join(lineSet("radioStandardExt=1\nwmeEnabledFlag=1\nQoSFlag=1\n")), join(lineSet(readFile(kVem))));

    // Switching WME off leaves the mapping alone.
    writeBypass("20000000");
    rv.value = 0;
    EXPECT_EQ(0, hvxSdkSetWme(&rv));
    EXPECT_NE(std::string::npos, readFile(kBypass).find("20000000"));

    // No driver file: WME is stored all the same, the result is 8.
    removeFile(kBypass);
    rv.value = 1;
    EXPECT_EQ(8, hvxSdkSetWme(&rv));
    EXPECT_NE(std::string::npos, readFile(kVem).find("wmeEnabledFlag=1"));
}

TEST_F(RadioManager, QosMode)
{
    writeBypass("00000000");
    const std::string base = "radioStandardExt=0\nwmeEnabledFlag=0\nQoSFlag=0\nedcaProfile=0\nackMode=0\n";
    struct {
        uint32_t mode;
        std::vector<std::string> after;
        tHvxSdkRc rc;
    } const sets[] = {
        {0, {}, 0},
        {1, {"radioStandardExt=1", "wmeEnabledFlag=1", "QoSFlag=1", "edcaProfile=1"}, 0},
        {2, {"radioStandardExt=1", "wmeEnabledFlag=1", "QoSFlag=1", "edcaProfile=1"}, 0},
        {3, {"radioStandardExt=1", "wmeEnabledFlag=1", "QoSFlag=1", "edcaProfile=0"}, 0},
        {4, {}, 104},
    };
    for (const auto &c : sets) {
        SCOPED_TRACE(c.mode);
        writeBypass("00000000"); // the driver shows its file anew after each write
        writeFile(kVem, base);
        tHvxSdkRadioValue rv{0, c.mode};
        EXPECT_EQ(c.rc, hvxSdkSetQoSMode(&rv));
        EXPECT_EQ(join(edited(base, c.after)), join(lineSet(readFile(kVem))));
    }

    struct {
        const char *file;
        tHvxSdkRc rc;
        uint32_t mode;
    } const gets[] = {
        {"wmeEnabledFlag=1\nQoSFlag=1\nedcaProfile=1\ndynamicProfileSelection=0\n", 0, 1},
        {"wmeEnabledFlag=1\nQoSFlag=1\nedcaProfile=1\ndynamicProfileSelection=3\n", 0, 2},
        {"wmeEnabledFlag=1\nQoSFlag=1\nedcaProfile=1\n", 0, 1},
        {"wmeEnabledFlag=1\nQoSFlag=1\nedcaProfile=0\ndynamicProfileSelection=9\n", 0, 3},
        {"wmeEnabledFlag=0\nQoSFlag=0\nedcaProfile=0\n", 0, 0},
        {"QoSFlag=0\nedcaProfile=0\n", 105, 99},                // WME unreadable counts as on
        {"wmeEnabledFlag=0\nQoSFlag=0\nedcaProfile=1\n", 105, 99},
        {"", 0, 3},                                              // every default: WME, QoS on, maker's profile
    };
    for (const auto &c : gets) {
        SCOPED_TRACE(c.file);
        writeFile(kVem, c.file);
        tHvxSdkRadioValue rv{0, 99};
        EXPECT_EQ(c.rc, hvxSdkGetQoSMode(&rv));
        EXPECT_EQ(c.mode, rv.value);
    }
}

} // namespace
