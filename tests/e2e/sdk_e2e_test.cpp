// The SDK configuration library against the real daemons: khost (kns, the
// driver and MAC simulator), zaq and vem as processes in the test's own
// namespaces (tests/e2e/vem_stack.h), the library linked into the test.
// What the library writes is what the daemons read; its commit makes both
// reload; its queries are answered by the real radio manager; its driver
// settings go through the simulated driver's bypass file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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

  ASSERT_NO_FATAL_FAILURE(startStack());
  // zaq logs its text keys as it reads them, and the security mode
  for (const char* line : {"Config key radiusServer.1 => 127.0.0.1", "Config key radiusSecret.1 => first-secret",
                           "Read security mode: [0x8008{wpa2, tcids=1  rsn-psk }/0x0040{aes }]"})
    EXPECT_TRUE(waitFor([&] { return zaqSays(line); }, 3000)) << line;

  // vem started on the library's file: the AP came up with its SSID on a
  // channel of vem's own choice.
  ASSERT_TRUE(waitFor([&] { return radioUp(); }, 20000)) << ctl("radio show");
  EXPECT_EQ(bss()["ssid"], "sdk-first");
  // The channel is checked against the radio's own list, which the library
  // asks vem for: so it is set once vem runs, then committed.
  tHvxSdkChannelParam ch{0, 6, 0, 0, 0};
  ASSERT_TRUE(waitFor([&] { return hvxSdkSetChannelParam(&ch) == 0; }, 5000));
  ASSERT_EQ(ctl("msgs clear"), "");
  ASSERT_EQ(hvxSdkCommitAll(), 0);
  ASSERT_TRUE(waitFor([&] { return reloaded(); }, 20000)) << ctl("radio show");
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
  ASSERT_TRUE(waitFor([&] { return reloaded(); }, 20000)) << ctl("radio show");
  EXPECT_EQ(bss()["ssid"], "sdk-second");
  // the AP was stopped and started again, the station of the old BSS is gone
  std::string m = ctl("msgs");
  EXPECT_NE(m.find("rx QBX_SME_STOP_BSS_REQ"), std::string::npos) << m;
  EXPECT_LT(m.find("rx QBX_SME_STOP_BSS_REQ"), m.find("rx QBX_SME_START_BSS_REQ"));
  EXPECT_EQ(ctl("proc fil_auth_in").find(kStaBare), std::string::npos);
  EXPECT_EQ(bss()["ie"].substr(0, 2), "dd") << "WPA element: " << bss()["ie"];
  std::string after = readFile(zaqLog).substr(zaqMark);
  for (const char* line : {"zaqResetConfig: Will clear all configuration", "Config key radiusSecret.1 => second-secret",
                           "Read security mode: [0x4008{wpa rsn-psk }/0x0020{tkip }]"})
    EXPECT_NE(after.find(line), std::string::npos) << line << "\n" << tail(after, 40);
  ASSERT_EQ(hvxSdkGetRadioParam(&radios), 0);
  EXPECT_STREQ(radios.radio[0].ssid, "sdk-second");
  EXPECT_TRUE(join("02:00:00:00:02:02", "sdk-second", "second pass phrase", "wpa", "tkip"));
}

}  // namespace
