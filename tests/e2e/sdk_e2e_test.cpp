// The SDK configuration library against the real daemons: khost (kns, the
// driver and MAC simulator), zaq and vem as processes in the test's own
// namespaces (tests/e2e/vem_stack.h), the library linked into the test.
// What the library writes is what the daemons read; its commit makes both
// reload; its queries are answered by the real radio manager; its driver
// settings go through the simulated driver's bypass file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "hvxSdkAppsIf.h"
#include "vem_stack.h"

namespace {

using namespace vemstack;

const char* kSta = "02:00:00:00:02:01";
const char* kStaBare = "020000000201";
const uint8_t kStaMac[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};

// khost's radio: country "US ", channels 1 to 11 and 36 to 48.
const std::vector<uint8_t> kChannels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 36, 40, 44, 48};

std::string ifIndexOf(const std::string& dev) { return readFile("/sys/class/net/" + dev + "/ifindex"); }

// ---- The files written by the library, read by the daemons ----

// The factory copies hold only what the radio setters check against; every
// value the daemons act on is set through the library.
class SdkFiles : public Stack {
 protected:
  void writeFiles() override {
    std::ofstream(rooted("/etc/vemDefaults.orig")) << "# factory radio defaults\n"
                                                      "radio0.bandType=0\nERPFlag=1\nrateAdaptType=1\nfixedRate=0\n"
                                                      "radioStandardExt=1\nchannelBondingMode=0\n"
                                                      "countryCode=\"US \"\n";
    std::ofstream(rooted("/etc/1x.conf.orig")) << "# factory security: nothing chosen\n";
    std::ofstream(rooted("/var/qbxCfgAp.bin"), std::ios::binary) << "QBX";
  }

  void setWpaPsk(uint32_t mode, uint32_t enc, const char* ssid, const char* pass, const char* secret) {
    ASSERT_EQ(hvxSdkSetSsid(ssid), 0);
    tHvxSdkRadiusServer server{};
    std::snprintf(server.serverName, sizeof server.serverName, "127.0.0.1");
    server.port = 1812;
    std::snprintf(server.secret, sizeof server.secret, "%s", secret);
    ASSERT_EQ(hvxSdkSetRadiusConf(3, 3, 0, 1, &server), 0);
    ASSERT_EQ(hvxSdkSetSecModeOpen(0), 0);
    ASSERT_EQ(hvxSdkSetSecModeWep(0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(hvxSdkSetSecModeWpa(mode, 1, enc), 0);
    ASSERT_EQ(hvxSdkSetWpaPsk(pass), 0);
  }
  // Since the message record was cleared: the AP was stopped, started again
  // and keyed with zaq's new group key.
  bool reloaded() {
    std::string m = "\n" + ctl("msgs");
    size_t stop = m.find("\nrx QBX_SME_STOP_BSS_REQ");
    return stop != std::string::npos &&
           m.find("\ntx QBX_SME_SET_CONTEXT_RSP dev=0 ffffffffffff", stop) != std::string::npos && radioUp();
  }
};

// Files written only by the library (the reset's copies, then the setters)
// are read by zaq (its "Config key" lines) and by vem (the fields of its
// radio list); a commit makes zaq reset its radios and vem tear the AP down
// and bring it up with the new SSID and security, in the MAC's BSS.
TEST_F(SdkFiles, DaemonsReadWhatTheLibraryWritesAndReloadOnCommit) {
  ASSERT_EQ(hvxSdkResetToDefaults(), 0);
  ASSERT_NO_FATAL_FAILURE(setWpaPsk(2, 0, "sdk-first", "first pass phrase", "first-secret"));
  tHvxSdkRadioValue persona{0, 1};
  ASSERT_EQ(hvxSdkSetRadioPersona(&persona), 0);
  // both working files are the library's saves: the factory comments are gone
  EXPECT_EQ(readFile(rooted("/var/vemDefaults")).find('#'), std::string::npos);
  EXPECT_EQ(readFile(rooted("/var/1x.conf")).find('#'), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(startStack());
  // zaq logs its text keys as it reads them, and the security mode
  // the secret only as set: the file holds it, the log never
  EXPECT_NE(readFile(rooted("/var/1x.conf")).find("radiusSecret.1=first-secret\n"), std::string::npos);
  for (const char* line : {"Config key radiusServer.1 => 127.0.0.1", "Config key radiusSecret.1 => set",
                           "Read security mode: [0x8008{wpa2, tcids=1  rsn-psk }/0x0040{aes }]"})
    EXPECT_TRUE(waitUntil("zaq's line " + std::string(line), [&] { return zaqSays(line); })) << line;

  // vem started on the library's file: the AP came up with its SSID on a
  // channel of vem's own choice.
  ASSERT_TRUE(radioComesUp()) << ctl("radio show");
  EXPECT_EQ(bss()["ssid"], "sdk-first");
  // The channel is checked against the radio's own list, which the library
  // asks vem for: so it is set once vem runs, then committed.
  tHvxSdkChannelParam ch{0, 6, 0, 0, 0};
  ASSERT_EQ(hvxSdkSetChannelParam(&ch), 0);
  ASSERT_EQ(ctl("msgs clear"), "");
  ASSERT_EQ(hvxSdkCommitAll(), 0);
  ASSERT_TRUE(waitUntil("the radio reloaded", [&] { return reloaded(); })) << ctl("radio show");
  EXPECT_EQ(bss()["ssid"], "sdk-first");
  auto b = bss();
  EXPECT_EQ(b["channel"], "6");
  EXPECT_EQ(b["ie"].substr(0, 4), "3014") << "WPA2 element: " << b["ie"];

  // vem's view through the management interface
  tHvxSdkRadioParamList radios{};
  ASSERT_EQ(hvxSdkGetRadioParam(&radios), 0);
  ASSERT_EQ(radios.numRadios, 1u);
  EXPECT_STREQ(radios.radio[0].ssid, "sdk-first");
  EXPECT_STREQ(radios.radio[0].ifcName, "wlan0");
  EXPECT_EQ(radios.radio[0].persona, 1u);
  EXPECT_EQ(radios.radio[0].freq, 6u);
  EXPECT_EQ(radios.radio[0].adminStatus, 1u);
  EXPECT_STREQ(radios.radio[0].bssid, kBssid);
  EXPECT_TRUE(join(kSta, "sdk-first", "first pass phrase"));

  // A second change: another SSID, WPA with TKIP, another pass phrase.
  ASSERT_NO_FATAL_FAILURE(setWpaPsk(1, 1, "sdk-second", "second pass phrase", "second-secret"));
  size_t zaqMark = readFile(zaqLog).size();
  ASSERT_EQ(ctl("msgs clear"), "");
  ASSERT_EQ(hvxSdkCommitAll(), 0);
  ASSERT_TRUE(waitUntil("the radio reloaded", [&] { return reloaded(); })) << ctl("radio show");
  EXPECT_EQ(bss()["ssid"], "sdk-second");
  // the AP was stopped and started again, the station of the old BSS is gone
  std::string m = ctl("msgs");
  EXPECT_NE(m.find("rx QBX_SME_STOP_BSS_REQ"), std::string::npos) << m;
  EXPECT_LT(m.find("rx QBX_SME_STOP_BSS_REQ"), m.find("rx QBX_SME_START_BSS_REQ"));
  EXPECT_EQ(ctl("proc fil_auth_in").find(kStaBare), std::string::npos);
  EXPECT_EQ(bss()["ie"].substr(0, 2), "dd") << "WPA element: " << bss()["ie"];
  std::string after = readFile(zaqLog).substr(zaqMark);
  EXPECT_NE(readFile(rooted("/var/1x.conf")).find("radiusSecret.1=second-secret\n"), std::string::npos);
  EXPECT_EQ(readFile(zaqLog).find("-secret"), std::string::npos);
  for (const char* line : {"zaqResetConfig: Will clear all configuration", "Config key radiusSecret.1 => set",
                           "Read security mode: [0x4008{wpa rsn-psk }/0x0020{tkip }]"})
    EXPECT_NE(after.find(line), std::string::npos) << line << "\n" << tail(after, 40);
  ASSERT_EQ(hvxSdkGetRadioParam(&radios), 0);
  EXPECT_STREQ(radios.radio[0].ssid, "sdk-second");
  EXPECT_TRUE(join("02:00:00:00:02:02", "sdk-second", "second pass phrase", "wpa", "tkip"));

  // A commit whose check fails (WPA-PSK without a key) tells neither daemon.
  ASSERT_EQ(hvxSdkSetWpaPsk(nullptr), 0);
  zaqMark = readFile(zaqLog).size();
  ASSERT_EQ(ctl("msgs clear"), "");
  EXPECT_EQ(hvxSdkCommitAll(), HVX_SDK_RC_PSK_NOT_SET);
  EXPECT_EQ(hvxSdkCommitRadio(), 0) << "the radio-only commit checks nothing";
  ASSERT_TRUE(waitUntil("the radio reloaded", [&] { return reloaded(); })) << ctl("msgs");
  EXPECT_EQ(readFile(zaqLog).find("zaqResetConfig", zaqMark), std::string::npos) << "zaq was told to reload";
  EXPECT_EQ(count(ctl("msgs"), "rx QBX_SME_STOP_BSS_REQ"), 1u) << "one reload, the radio commit's";
}


// ---- Queries to the running radio manager ----

// The stack on files of the test's own: WPA2-PSK on channel 6.
class SdkQueries : public Stack {
 protected:
  void writeFiles() override {
    std::ofstream(rooted("/var/vemDefaults"))
        << "radio0.persona=1\nradio0.adminStatus=1\nradio0.channelSelectionType=2\nradio0.configuredChannel=6\n"
           "radio0.configuredSecondaryChannel=0\nradio0.bandType=0\nchannelBondingMode=0\nERPFlag=1\n"
           "radioStandardExt=1\nQoSFlag=1\n"
           "ssId=\"sdk-query\"\ncountryCode=\"US \"\n";
    std::ofstream(rooted("/var/1x.conf")) << "wpaEnabled=true\nopenAccessEnabled=false\nwepEnabled=false\n"
                                             "wpaAuthTypes=1\nwpaEncTypes=0\nmixedIeMode=2\n"
                                             "wpaPsk=\"query pass phrase\"\nssid=\"sdk-query\"\n";
    std::ofstream(rooted("/var/qbxCfgAp.bin"), std::ios::binary) << "QBX";
  }
  void up(const std::string& scale = "") {
    ASSERT_NO_FATAL_FAILURE(startStack(scale));
    ASSERT_TRUE(radioComesUp()) << ctl("radio show");
    ASSERT_TRUE(waitUntil("the radio enabled in vem's radio list", [&] { return opStatus() == 1; }))
        << "vem took the key answer";
  }
  // The radio's operational status in vem's radio list; -1 without one.
  int opStatus() {
    tHvxSdkRadioParamList l{};
    return hvxSdkGetRadioParam(&l) == 0 && l.numRadios == 1 ? int(l.radio[0].opStatus) : -1;
  }
  ::testing::AssertionResult joined() { return join(kSta, "sdk-query", "query pass phrase"); }
  size_t infoRequests() { return count(readFile(vemLog), "--->Rcvd radInfoReq"); }
};

// The radio information as the driver reported it to vem; the regulatory
// channel lists built from it; the cache asked once per process.
TEST_F(SdkQueries, RadioInformationAndRegulatoryChannels) {
  // before vem runs: every query fails with 48
  tHvxSdkRadioParamList none{};
  EXPECT_EQ(hvxSdkGetRadioParam(&none), HVX_SDK_RC_VEM_REQUEST_FAILED);
  auto noStats = std::make_unique<tHvxSdkRadioStats>();
  EXPECT_EQ(hvxSdkGetRadioStats(noStats.get()), HVX_SDK_RC_VEM_REQUEST_FAILED);
  EXPECT_EQ(sendRadCommitGlobalReq(0x010A), HVX_SDK_RC_VEM_REQUEST_FAILED);
  EXPECT_EQ(sendAuthCommitGlobalReq(0x2902), HVX_SDK_RC_AA_REQUEST_FAILED);
  ASSERT_NO_FATAL_FAILURE(up());
  tHvxSdkRadioInfo info[HVX_SDK_MAX_RADIOS];
  std::memset(info, 0, sizeof info);
  ASSERT_EQ(hvxSdkGetRadioInfo(info), 0);
  ASSERT_EQ(info[0].numRadios, 1u);
  EXPECT_EQ(std::string(info[0].countryCode, 3), "US ");
  EXPECT_EQ(std::vector<uint8_t>(info[0].channels, info[0].channels + info[0].numChan), kChannels);
  EXPECT_EQ(info[0].productBands, 1);
  EXPECT_EQ(info[0].numTxChain, 2);
  EXPECT_EQ(info[0].numRxChain, 2);
  EXPECT_EQ(info[0].chnBondAllowed, 1);
  EXPECT_EQ(infoRequests(), 1u);

  tHvxSdkRegChanList list{};
  list.radioId = 0;
  ASSERT_EQ(readChannelList(&list), 0);
  EXPECT_EQ(list.regDomain, 0u);
  EXPECT_EQ(std::vector<uint8_t>(list.chan24, list.chan24 + list.numChan24),
            std::vector<uint8_t>(kChannels.begin(), kChannels.begin() + 11));
  EXPECT_EQ(std::vector<uint8_t>(list.chan5, list.chan5 + list.numChan5),
            std::vector<uint8_t>(kChannels.begin() + 11, kChannels.end()));
  EXPECT_TRUE(validChannelRegDomain(&list, 6, 1));
  EXPECT_FALSE(validChannelRegDomain(&list, 6, 2));
  EXPECT_FALSE(validChannelRegDomain(&list, 12, 0)) << "channel 12 is not among the radio's";
  char cc[3];
  ASSERT_EQ(getRadioCountryCode(0, cc), 0);
  EXPECT_EQ(std::string(cc, 3), "US ");
  EXPECT_EQ(isBgRadioProductBand(0), 0);
  ASSERT_EQ(readChannelList(&list), 0);
  // the cache was filled once; a direct request asks again
  EXPECT_EQ(infoRequests(), 2u);
  ASSERT_EQ(hvxSdkGetRadioInfo(info), 0);
  EXPECT_TRUE(waitUntil("a third radio information request to vem", [&] { return infoRequests() == 3u; }))
      << infoRequests();

  // A channel setter checks against the radio's list: 12 is refused, 11 stored.
  tHvxSdkChannelParam ch{0, 12, 0, 0, 0};
  EXPECT_EQ(hvxSdkSetChannelParam(&ch), HVX_SDK_RC_INVALID_CHANNEL_REG_DOMAIN);
  EXPECT_EQ(infoRequests(), 3u);
}

// The cache holds the radio as it was at the first query of the process:
// vem started again on a radio now set to Japan is seen by a direct request,
// not through the cache.
TEST_F(SdkQueries, RadioInformationCachedForTheProcess) {
  ASSERT_NO_FATAL_FAILURE(up());
  char cc[3];
  ASSERT_EQ(getRadioCountryCode(0, cc), 0);
  EXPECT_EQ(std::string(cc, 3), "US ");
  finish(vem, SIGTERM);
  ASSERT_EQ(ctl("drv set country JP"), "");
  vem = start({env("HVX_BIN") + "/vem", "-d", "-c", "-v", "7"}, vemLog);
  tHvxSdkRadioInfo info[HVX_SDK_MAX_RADIOS]{};
  ASSERT_TRUE(
      waitUntil("vem's radio information", [&] { return hvxSdkGetRadioInfo(info) == 0 && info[0].numRadios == 1; }));
  EXPECT_EQ(std::string(info[0].countryCode, 3), "JP ");
  ASSERT_EQ(getRadioCountryCode(0, cc), 0);
  EXPECT_EQ(std::string(cc, 3), "US ") << "the cache is filled once per process";
  tHvxSdkRegChanList list{};
  ASSERT_EQ(readChannelList(&list), 0);
  EXPECT_EQ(list.regDomain, 0u);
}

// A radio in Japan with channels 1 to 14 in 802.11b/g mode: channel 14 is
// not allowed; the domain number is Japan's.
TEST_F(SdkQueries, JapanRadioLosesChannel14InBgMode) {
  ASSERT_EQ(ctl("drv set country JP"), "");
  ASSERT_EQ(ctl("drv set channels 1:20,2:20,3:20,4:20,5:20,6:20,7:20,8:20,9:20,10:20,11:20,12:20,13:20,14:20,36:17,64:17"), "");
  ASSERT_NO_FATAL_FAILURE(startStack());
  tHvxSdkRegChanList list{};
  ASSERT_TRUE(waitUntil("vem's radio information", [&] {
    tHvxSdkRadioInfo info[HVX_SDK_MAX_RADIOS]{};
    return hvxSdkGetRadioInfo(info) == 0 && info[0].numRadios == 1;
  }));
  ASSERT_EQ(readChannelList(&list), 0);
  EXPECT_EQ(list.regDomain, 10u);
  EXPECT_EQ(list.numChan24, 13);
  EXPECT_EQ(list.numChan5, 2);
  EXPECT_TRUE(validChannelRegDomain(&list, 13, 1));
  EXPECT_FALSE(validChannelRegDomain(&list, 14, 1));
}

// The radio and station lists, and the statistics texts of the radio and of
// a station, with the radio manager's error texts.
TEST_F(SdkQueries, ListsAndStatistics) {
  ASSERT_NO_FATAL_FAILURE(up());
  tHvxSdkRadioParamList radios{};
  radios.radio[0].secondaryFreq = 4242;  // no secondary channel: the field keeps what it held
  ASSERT_EQ(hvxSdkGetRadioParam(&radios), 0);
  ASSERT_EQ(radios.numRadios, 1u);
  const tHvxSdkRadioParam& r = radios.radio[0];
  EXPECT_EQ(std::to_string(r.ifIndex) + "\n", ifIndexOf("wlan0"));
  EXPECT_STREQ(r.ifcName, "wlan0");
  EXPECT_EQ(r.opStatus, 1u);
  EXPECT_EQ(r.adminStatus, 1u);
  EXPECT_EQ(r.freq, 6u);
  EXPECT_EQ(r.secondaryFreq, 4242u);
  EXPECT_STREQ(r.ssid, "sdk-query");
  EXPECT_EQ(r.persona, 1u);
  EXPECT_STREQ(r.bssid, kBssid);

  auto stations = std::make_unique<tHvxSdkStationParamList>();
  ASSERT_EQ(hvxSdkGetStationParam(stations.get()), 0);
  EXPECT_EQ(stations->numStations, 0u);
  ASSERT_TRUE(joined());
  // kns opens the station before vem hears of it: vem lists it after.
  ASSERT_TRUE(waitUntil("the station in vem's list", [&] {
    return hvxSdkGetStationParam(stations.get()) == 0 && stations->numStations == 1;
  })) << stations->numStations;
  EXPECT_STREQ(stations->sta[0].macAddr, kSta);
  EXPECT_EQ(stations->sta[0].ifIndex, r.ifIndex);

  // The MAC's counters as vem writes them: the radio's start at 1000, the
  // station's at 2000, in the order of their names.
  auto rs = std::make_unique<tHvxSdkRadioStats>();
  rs->radioId = 0;
  ASSERT_EQ(hvxSdkGetRadioStats(rs.get()), 0);
  EXPECT_EQ(getStatsFieldValue("tx1Mbps", rs->text), 1000) << rs->text;
  EXPECT_EQ(getStatsFieldValue("xmitBeacons", rs->text), 1029);
  EXPECT_EQ(getStatsFieldValue("rx1Mbps", rs->text), 1040);
  EXPECT_EQ(getStatsFieldValue("rxExpanPktCntLo", rs->text), 1080);
  EXPECT_EQ(getStatsFieldValue("tx1", rs->text), -1);
  auto ss = std::make_unique<tHvxSdkStaStats>();
  ss->radioId = 0;
  std::memcpy(ss->staMacAddr, kStaMac, 6);
  ASSERT_EQ(hvxSdkGetStaStats(ss.get()), 0);
  EXPECT_EQ(getStatsFieldValue("sentAesBlksUcastHi", ss->text), 2000) << ss->text;
  EXPECT_EQ(getStatsFieldValue("expanPktRxCntLo", ss->text), 2030);
  EXPECT_TRUE(msgSeen("rx QBX_CFG_STA_STATS_REQ"));

  // the radio manager's refusals come back as its texts, result 1
  rs->radioId = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(hvxSdkGetRadioStats(rs.get()), HVX_SDK_RC_ERROR);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid radio\n");
  EXPECT_STREQ(rs->text, "Invalid radio\n");
  ss->staMacAddr[5] = 0x99;
  EXPECT_EQ(hvxSdkGetStaStats(ss.get()), HVX_SDK_RC_ERROR);
  EXPECT_STREQ(ss->text, "Invalid Station MAC-Address\n");
  ASSERT_EQ(ctl("answer QBX_CFG_RAD_STATS_RSP refuse"), "");
  rs->radioId = 0;
  EXPECT_EQ(hvxSdkGetRadioStats(rs.get()), HVX_SDK_RC_ERROR);
  EXPECT_STREQ(rs->text, "System Error (MAC)\n");
}

// A radio bonded to a secondary channel: the radio list carries it.
class SdkBonded : public SdkQueries {
 protected:
  void writeFiles() override {
    SdkQueries::writeFiles();
    std::string d = readFile(rooted("/var/vemDefaults"));
    for (auto [from, to] : {std::pair{"channelBondingMode=0\n", "channelBondingMode=1\n"},
                            std::pair{"configuredSecondaryChannel=0\n", "configuredSecondaryChannel=10\n"}})
      d.replace(d.find(from), std::strlen(from), to);
    std::ofstream(rooted("/var/vemDefaults")) << d;
  }
};

TEST_F(SdkBonded, RadioListCarriesTheSecondaryChannel) {
  ASSERT_NO_FATAL_FAILURE(up());
  ASSERT_EQ(bss()["secondary"], "10") << ctl("radio show");
  tHvxSdkRadioParamList radios{};
  ASSERT_EQ(hvxSdkGetRadioParam(&radios), 0);
  ASSERT_EQ(radios.numRadios, 1u);
  EXPECT_EQ(radios.radio[0].freq, 6u);
  EXPECT_EQ(radios.radio[0].secondaryFreq, 10u);
  EXPECT_STREQ(radios.radio[0].ssid, "sdk-query");
}

// One statistics request at a time: a second one while the MAC has not
// answered the first is refused; the first ends with vem's time-out text.
// vem's clock runs 10 times faster: its 10 s limit is a second, ample time
// for the second request to meet the first one pending.
TEST_F(SdkQueries, StatisticsOneAtATimeAndTimeout) {
  ASSERT_NO_FATAL_FAILURE(up("10"));
  ASSERT_EQ(ctl("answer QBX_CFG_RAD_STATS_RSP silent"), "");
  auto first = std::make_unique<tHvxSdkRadioStats>();
  auto second = std::make_unique<tHvxSdkRadioStats>();
  first->radioId = second->radioId = 0;
  tHvxSdkRc firstRc = -1;
  std::thread t([&] { firstRc = hvxSdkGetRadioStats(first.get()); });
  bool pending =
      bool(waitUntil("vem's statistics request to the MAC", [&] { return msgSeen("rx QBX_CFG_RAD_STATS_REQ"); }));
  tHvxSdkRc secondRc = hvxSdkGetRadioStats(second.get());
  t.join();
  ASSERT_TRUE(pending);
  EXPECT_EQ(secondRc, HVX_SDK_RC_ERROR);
  EXPECT_STREQ(second->text, "Only one request allowed at a time\n");
  EXPECT_EQ(firstRc, HVX_SDK_RC_ERROR);
  EXPECT_STREQ(first->text, "System Error (Timeout)\n");
  // the slot is free again once the MAC answers
  ASSERT_EQ(ctl("answer QBX_CFG_RAD_STATS_RSP normal"), "");
  EXPECT_EQ(hvxSdkGetRadioStats(first.get()), 0);
  EXPECT_EQ(getStatsFieldValue("tx2Mbps", first->text), 1001);
}

// Disassociation of a station: it leaves the MAC and kns and the station
// list; an unknown station is answered with result 3.  The administrative
// status: 0 takes the radio down (its statistics are refused meanwhile), 1
// brings it back.
TEST_F(SdkQueries, DisassociationAndAdministrativeStatus) {
  ASSERT_NO_FATAL_FAILURE(up());
  ASSERT_TRUE(joined());
  testing::internal::CaptureStdout();
  EXPECT_EQ(sendDisAssocReq(kStaMac), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(std::string("macAddr ") + kSta + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Result Code 0\n"), std::string::npos) << out;
  EXPECT_TRUE(waitUntil("the station gone from kns", [&] {
    return ctl("proc fil_auth_in").find(kStaBare) == std::string::npos;
  })) << ctl("proc fil_auth_in");
  EXPECT_TRUE(waitUntil("the station gone from the MAC", [&] {
    return fields(ctl(std::string("sta show ") + kSta))["mac_state"] == "left";
  })) << ctl(std::string("sta show ") + kSta);
  EXPECT_TRUE(msgSeen("rx QBX_SME_DISASSOC_REQ"));
  auto stations = std::make_unique<tHvxSdkStationParamList>();
  EXPECT_TRUE(waitUntil("no station in vem's list",
                        [&] { return hvxSdkGetStationParam(stations.get()) == 0 && stations->numStations == 0; }));
  testing::internal::CaptureStdout();
  EXPECT_EQ(sendDisAssocReq(kStaMac), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Result Code 3\n"), std::string::npos) << out;

  // administrative status 0: stored, and vem takes the radio down
  ASSERT_EQ(ctl("msgs clear"), "");
  tHvxSdkRadioValue down{0, 0};
  EXPECT_EQ(hvxSdkSetAdminStatus(&down), 0);
  EXPECT_NE(readFile(rooted("/var/vemDefaults")).find("radio0.adminStatus=0\n"), std::string::npos);
  EXPECT_TRUE(waitUntil("the radio disabled in the driver", [&] { return msgSeen("tx DRV_DISABLE_RSP"); }))
      << ctl("msgs");
  EXPECT_TRUE(msgSeen("rx QBX_SME_STOP_BSS_REQ"));
  EXPECT_NE(bss()["bss"], "up");
  EXPECT_TRUE(waitUntil("the radio disabled in vem's radio list", [&] { return opStatus() == 0; }));
  tHvxSdkRadioParamList radios{};
  ASSERT_EQ(hvxSdkGetRadioParam(&radios), 0);
  EXPECT_EQ(radios.radio[0].adminStatus, 0u);
  auto rs = std::make_unique<tHvxSdkRadioStats>();
  rs->radioId = 0;
  EXPECT_EQ(hvxSdkGetRadioStats(rs.get()), HVX_SDK_RC_ERROR);
  EXPECT_STREQ(rs->text, "Invalid radio state\n");
  // ... and 1 brings it back
  tHvxSdkRadioValue upAgain{0, 1};
  EXPECT_EQ(hvxSdkSetAdminStatus(&upAgain), 0);
  EXPECT_TRUE(radioComesUp()) << ctl("radio show");
  EXPECT_TRUE(waitUntil("the radio enabled in vem's radio list", [&] { return opStatus() == 1; }));
  ASSERT_EQ(hvxSdkGetRadioParam(&radios), 0);
  EXPECT_EQ(radios.radio[0].adminStatus, 1u);
  EXPECT_TRUE(joined());
}

// ---- The driver's bypass file ----

class SdkBypass : public SdkQueries {
 protected:
  std::string show() { return ctl("bypass wlan0"); }
};

// WME switched on sets the driver's DSCP-to-TCID mapping flag (bit 0x20 of
// the word's top byte, the rest of that byte kept); the mapping switched
// off clears it; the QoS modes go through the same setters.  A malformed
// file is refused and left as it is; a radio without a driver file gives 8.
TEST_F(SdkBypass, WmeAndDscpMappingThroughTheDriverFile) {
  const std::string path = rooted("/proc/net/drivers/wlan0/bypass");
  auto file = [&](const char* word) {
    return std::string("wlan0 bypass control\nbypass word (dscp2tcid 0x20<<24)") + word + "\n";
  };
  ASSERT_EQ(readFile(path), file("0c00001f"));
  tHvxSdkRadioValue rv{0, 0};
  auto state = [&] {
    testing::internal::CaptureStdout();
    tHvxSdkRc rc = hvxSdkGetDscp2TcidEnable(&rv);
    std::string out = testing::internal::GetCapturedStdout();
    return rc == 0 ? out : "rc " + std::to_string(rc);
  };
  EXPECT_EQ(state(), "DSCP to TCID default mapping is disabled\n");

  // WME on: stored, and the driver took the flag
  tHvxSdkRadioValue on{0, 1};
  ASSERT_EQ(hvxSdkSetWme(&on), 0);
  EXPECT_NE(readFile(rooted("/var/vemDefaults")).find("wmeEnabledFlag=1\n"), std::string::npos);
  EXPECT_TRUE(waitUntil("the driver's bypass word 2c00001f", [&] { return readFile(path) == file("2c00001f"); }))
      << readFile(path);
  EXPECT_EQ(show(), "wlan0 word 2c00001f dscp2tcid 1 writes 1 refused 0 last 2c\n");
  EXPECT_EQ(state(), "DSCP to TCID default mapping is enabled\n");

  // the mapping off on its own; WME off leaves it as it is
  tHvxSdkRadioValue off{0, 0};
  ASSERT_EQ(hvxSdkSetDscp2TcidEnable(&off), 0);
  EXPECT_TRUE(waitUntil("the driver's bypass word 0c00001f", [&] { return readFile(path) == file("0c00001f"); }))
      << readFile(path);
  EXPECT_EQ(show(), "wlan0 word 0c00001f dscp2tcid 0 writes 2 refused 0 last c\n");
  ASSERT_EQ(hvxSdkSetWme(&off), 0);
  EXPECT_EQ(readFile(path), file("0c00001f"));

  // a word whose top byte is all ones: disabling writes df
  ASSERT_EQ(ctl("bypass set wlan0 ffffffff"), "");
  ASSERT_EQ(hvxSdkSetDscp2TcidEnable(&off), 0);
  EXPECT_TRUE(waitUntil("the driver's bypass word dfffffff", [&] { return readFile(path) == file("dfffffff"); }))
      << readFile(path);

  // QoS mode 2 (WMM standard) switches WME on and with it the mapping
  tHvxSdkRadioValue mode{0, 2};
  ASSERT_EQ(hvxSdkSetQoSMode(&mode), 0);
  EXPECT_TRUE(waitUntil("the driver's bypass word ffffffff", [&] { return readFile(path) == file("ffffffff"); }))
      << readFile(path);
  tHvxSdkRadioValue got{0, 9};
  ASSERT_EQ(hvxSdkGetQoSMode(&got), 0);
  EXPECT_EQ(got.value, 1u) << "WMM with dynamic profile selection 0 reads as auto";

  // A file of one line, or whose word does not parse, is refused and kept.
  for (const char* raw : {"0c", "77 6c 61 6e 30 0a 7a 7a 7a"}) {
    std::string hexText = raw;
    hexText.erase(std::remove(hexText.begin(), hexText.end(), ' '), hexText.end());
    ASSERT_EQ(ctl("bypass raw wlan0 " + hexText), "");
    std::string before = readFile(path);
    EXPECT_EQ(hvxSdkSetDscp2TcidEnable(&on), HVX_SDK_RC_CONFIG_FILE_WRITE_ERROR) << raw;
    EXPECT_EQ(state(), "rc 8");
    EXPECT_EQ(readFile(path), before);
  }
  ASSERT_EQ(ctl("bypass set wlan0 0c00001f"), "");
  // the second radio has no driver file: WME is stored, the mapping fails
  tHvxSdkRadioValue radio1{1, 1};
  EXPECT_EQ(hvxSdkSetWme(&radio1), HVX_SDK_RC_CONFIG_FILE_WRITE_ERROR);
  EXPECT_NE(readFile(rooted("/var/vemDefaults")).find("wmeEnabledFlag=1\n"), std::string::npos);
  EXPECT_EQ(show(), "wlan0 word 0c00001f dscp2tcid 0 writes 4 refused 0 last ff\n");
  // what the driver cannot read as a byte is refused, the word kept
  std::ofstream(path) << "zz";
  EXPECT_TRUE(waitUntil("the driver's bypass word 0c00001f", [&] { return readFile(path) == file("0c00001f"); }))
      << readFile(path);
  EXPECT_EQ(show(), "wlan0 word 0c00001f dscp2tcid 0 writes 4 refused 1 last ff\n");
}

}  // namespace
