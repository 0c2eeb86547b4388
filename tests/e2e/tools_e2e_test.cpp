// hvxsdktool and radio_apply as processes against the real daemons: khost
// (kns, the driver and MAC simulator), zaq and vem in the test's own
// namespaces (tests/e2e/vem_stack.h), the factory files of the tools' own
// tests (tools/sdktool/tests/fixtures).  The tools' status and action
// commands are answered by the real vem; what radio_apply applies from the
// NVRAM and commits reaches the MAC's BSS.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "ns_harness.h"
#include "vem_stack.h"

namespace {

using namespace vemstack;

const char* kSta = "02:00:00:00:02:01";
const char* kStaBare = "020000000201";

class Tools : public Stack {
 protected:
  void writeFiles() override {
    nsh::factoryFiles();  // the driver's bypass file is khost's own once it runs
    std::ofstream(rooted("/var/qbxCfgAp.bin"), std::ios::binary) << "QBX";
  }
  // One run of hvxsdktool with the given words; its standard output.
  std::string tool(const std::vector<std::string>& words, int* status = nullptr) {
    std::vector<std::string> argv{env("HVX_BIN") + "/hvxsdktool"};
    argv.insert(argv.end(), words.begin(), words.end());
    nsh::Result r = nsh::run(argv);
    if (status) *status = r.status;
    return r.out;
  }
  int radioApply(const std::string& word) { return nsh::run({env("HVX_BIN") + "/radio_apply", word}).status; }
  void nvram(const std::vector<std::pair<std::string, std::string>>& keys) {
    mkdir(rooted("/nvram").c_str(), 0755);
    for (auto& [k, v] : keys)
      if (v != "-") std::ofstream(rooted("/nvram/" + k), std::ios::binary) << v;
  }
  // Since the message record was cleared: the AP stopped, started again and
  // keyed for the broadcast address (a secured BSS) or started (open).
  bool restarted(bool keyed = true) {
    std::string m = "\n" + ctl("msgs");
    size_t stop = m.find("\nrx QBX_SME_STOP_BSS_REQ");
    if (stop == std::string::npos) return false;
    size_t start = m.find("\ntx QBX_SME_START_BSS_RSP dev=0 00000000", stop);
    if (start == std::string::npos) return false;
    return !keyed || m.find("\ntx QBX_SME_SET_CONTEXT_RSP dev=0 ffffffffffff", start) != std::string::npos;
  }
};

// The status and action commands answered by the real vem: radio
// information, the radio and station lists after a station joined, the
// statistics (with the radio manager's error text), a disassociation, the
// commits, and the administrative status.
TEST_F(Tools, StatusAndActionCommands) {
  // WPA2-PSK through the tool before the daemons start
  for (const std::vector<std::string>& w : std::vector<std::vector<std::string>>{
           {"-s", "ssid", "tool-net"}, {"-s", "wpa", "2", "1", "0"}, {"-s", "psk", "tool pass phrase"}})
    EXPECT_EQ(tool(w), "") << w[1];
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(radioComesUp()) << ctl("radio show");
  EXPECT_EQ(bss()["ssid"], "tool-net");
  ASSERT_TRUE(join(kSta, "tool-net", "tool pass phrase"));
  // kns opens the station before vem hears of it: vem lists it after.
  ASSERT_TRUE(waitUntil("the station in vem's list",
                        [&] { return tool({"-g", "sta"}).find("\nTotal: 1\n") != std::string::npos; }));

  ASSERT_TRUE(waitUntil("the radio enabled in the tool's radio list", [&] {
    return tool({"-g", "rad"}).find("opStatus: enable\n") != std::string::npos;
  }));
  std::string out = tool({"-g", "radinfo"});
  EXPECT_NE(out.find("--- Radio INFO parameters: Total (1) ---\nRadio: wlan0\ncountryCode: US \n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("numChan: 15\n  1: 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  15: 48\n"), std::string::npos) << out;
  out = tool({"-g", "rad"});
  std::string ifIndex = readFile("/sys/class/net/wlan0/ifindex");
  EXPECT_EQ(out, "--- Radio parameters ---\nifIndex: " + ifIndex + "ifcName: wlan0\nopStatus: enable\nadminStatus: enable\n"
                 "freq: 6\nSSID: tool-net\npersona: AP\nBSSID: 02:00:00:00:01:00\n\nTotal: 1\n");
  out = tool({"-g", "sta"});
  EXPECT_EQ(out, "--- Station parameters ---\nifIndex: " + ifIndex + "MAC: " + kSta + "\n\nTotal: 1\n");
  out = tool({"-g", "radstats", "0", "tx1Mbps", "rx54Mbps", "nosuch"});
  EXPECT_EQ(out, "--- Radio Statistics ---\ntx1Mbps                     1000\nrx54Mbps                    1051\n"
                 "Invalid fieldName \"nosuch\"\n");
  out = tool({"-g", "stastats", "0", kSta, "sentAesBlksUcastHi", "nXmitBytes"});
  EXPECT_EQ(out, "--- Station Statistics ---\nsentAesBlksUcastHi          2000\nnXmitBytes                  2024\n");
  out = tool({"-g", "radstats", "0"});
  EXPECT_NE(out.find("Transmit\ntx1Mbps                     1000 tx2Mbps                     1001\n"), std::string::npos)
      << out;
  out = tool({"-g", "radstats", "1"});
  EXPECT_EQ(out, "Invalid radio\nResult code 1: Error\n");

  // disassociation: the station leaves the MAC and kns
  out = tool({"-a", "dis", kSta});
  EXPECT_NE(out.find(std::string("macAddr ") + kSta + "\nResult Code 0\n"), std::string::npos) << out;
  EXPECT_TRUE(waitUntil("the station gone from kns",
                        [&] { return ctl("proc fil_auth_in").find(kStaBare) == std::string::npos; }));
  EXPECT_TRUE(waitUntil("the station gone from the MAC",
                        [&] { return fields(ctl(std::string("sta show ") + kSta))["mac_state"] == "left"; }));
  EXPECT_TRUE(waitUntil("no station in the tool's list", [&] {
    return tool({"-g", "sta"}) == "--- Station parameters ---\n\nTotal: 0\n";
  }));

  // administrative status through the tool: down, then up
  ASSERT_EQ(ctl("msgs clear"), "");
  EXPECT_EQ(tool({"-s", "adm", "0", "0"}), "");
  EXPECT_TRUE(waitUntil("the radio disabled in the driver", [&] { return msgSeen("tx DRV_DISABLE_RSP"); }))
      << ctl("msgs");
  EXPECT_NE(bss()["bss"], "up");
  EXPECT_TRUE(waitUntil("the radio disabled in the tool's radio list", [&] {
    return tool({"-g", "rad"}).find("opStatus: disable\nadminStatus: disable\n") != std::string::npos;
  }));
  EXPECT_EQ(tool({"-s", "adm", "0", "1"}), "");
  EXPECT_TRUE(radioComesUp()) << ctl("radio show");

  // a new SSID and WPA-TKIP, committed: both daemons reload
  for (const std::vector<std::string>& w : std::vector<std::vector<std::string>>{
           {"-s", "ssid", "tool-next"}, {"-s", "wpa", "1", "1", "1"}, {"-s", "psk", "next pass phrase"}})
    EXPECT_EQ(tool(w), "") << w[1];
  size_t zaqMark = readFile(zaqLog).size();
  ASSERT_EQ(ctl("msgs clear"), "");
  EXPECT_EQ(tool({"-s", "cga"}), "Applied commit-all global settings\n");
  ASSERT_TRUE(waitUntil("the radio restarted", [&] { return restarted(); })) << ctl("msgs");
  EXPECT_EQ(bss()["ssid"], "tool-next");
  EXPECT_EQ(bss()["ie"].substr(0, 2), "dd") << bss()["ie"];
  EXPECT_NE(readFile(zaqLog).find("zaqResetConfig: Will clear all configuration", zaqMark), std::string::npos);
  EXPECT_TRUE(join(kSta, "tool-next", "next pass phrase", "wpa", "tkip"));
  // the radio-only commit: vem alone reloads
  zaqMark = readFile(zaqLog).size();
  ASSERT_EQ(ctl("msgs clear"), "");
  EXPECT_EQ(tool({"-s", "cgr"}), "Applied commit radio global settings\n");
  ASSERT_TRUE(waitUntil("the radio restarted", [&] { return restarted(); })) << ctl("msgs");
  EXPECT_EQ(readFile(zaqLog).find("zaqResetConfig", zaqMark), std::string::npos);

  // reset to defaults: the factory files, nothing told; a radio commit then
  // brings the factory SSID up
  ASSERT_EQ(ctl("msgs clear"), "");
  EXPECT_EQ(tool({"-a", "rstdef"}), "Applied reset-to-defaults\nApply commit-all global settings to take effect\n");
  EXPECT_EQ(readFile(rooted("/var/vemDefaults")), readFile(rooted("/etc/vemDefaults.orig")));
  EXPECT_EQ(readFile(rooted("/var/1x.conf")), readFile(rooted("/etc/1x.conf.orig")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(msgSeen("rx QBX_SME_STOP_BSS_REQ"));
  EXPECT_EQ(bss()["ssid"], "tool-next");
  EXPECT_EQ(tool({"-s", "cgr"}), "Applied commit radio global settings\n");
  EXPECT_TRUE(waitUntil("the factory SSID up", [&] { return bss()["bss"] == "up" && bss()["ssid"] == "factory"; }))
      << ctl("radio show");
}

// Settings checked against what vem reports of the radio, then applied by
// a radio commit; the DSCP mapping through the driver's bypass file.
TEST_F(Tools, SettingsCheckedAgainstTheRadioAndApplied) {
  for (const std::vector<std::string>& w : std::vector<std::vector<std::string>>{
           {"-s", "wpa", "2", "1", "0"}, {"-s", "psk", "tool pass phrase"}})
    EXPECT_EQ(tool(w), "") << w[1];
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(radioComesUp()) << ctl("radio show");
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"-s", "chn", "0", "12"}, "Result code 87: Invalid channel in regulatory domain(country info)\n"},
      {{"-s", "chn", "0", "40"}, ""},
      {{"-s", "chn", "0", "11"}, ""},
      {{"-s", "dscp", "0", "1"}, ""},
      {{"-g", "dscp", "0"}, "DSCP to TCID default mapping is enabled\n"},
      {{"-s", "dscp", "0", "0"}, ""},
      {{"-g", "dscp", "0"}, "DSCP to TCID default mapping is disabled\n"},
      {{"-s", "dscp", "1", "1"}, "Result code 8: Error in writing configuration file\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    EXPECT_EQ(tool(c.words), c.out) << line;
    // the driver takes a write (the file is its two lines again) before the
    // next command reads the file
    EXPECT_TRUE(waitUntil("the driver's bypass file whole", [&] {
      return readFile(rooted("/proc/net/drivers/wlan0/bypass")).find('\n') != std::string::npos;
    }));
  }
  EXPECT_EQ(ctl("bypass wlan0"), "wlan0 word 0c00001f dscp2tcid 0 writes 2 refused 0 last c\n");
  EXPECT_EQ(nsh::dict(rooted("/var/vemDefaults"))["radio0.configuredChannel"], "11");
  EXPECT_EQ(bss()["channel"], "6") << "nothing applied before the commit";
  ASSERT_EQ(ctl("msgs clear"), "");
  EXPECT_EQ(tool({"-s", "cgr"}), "Applied commit radio global settings\n");
  ASSERT_TRUE(waitUntil("the radio restarted", [&] { return restarted(); })) << ctl("msgs");
  EXPECT_EQ(bss()["channel"], "11");
}

using Keys = std::vector<std::pair<std::string, std::string>>;

// The NVRAM of the tools' own radio_apply tests: WPA-PSK on channel 3.
const Keys kNvram = {
    {"wl_ap_density", "1"}, {"wl_chan_list", "1 2 3 4 5 6 7 8 9 10 11"}, {"wl_channel", "3"}, {"wl_closed", "0"},
    {"wl_wme", "1"}, {"wl_rate", "0"}, {"wl_wme_no_ack", "0"}, {"wl_frag", "2000"}, {"wl_rts", "2300"},
    {"wl_bcn", "200"}, {"wl_dtim", "3"}, {"wl_gmode", "1"}, {"wl_gmode_protection_x", "1"}, {"wl_rateset", "all"},
    {"wl_ssid", "apply-net"}, {"wl_auth_mode", "psk"}, {"wl_wep_x", "0"}, {"wl_crypto", "tkip+aes"},
    {"wl_wpa_gtk_rekey", "3600"}, {"wl_wpa_psk", "apply pass phrase"}, {"wl_macmode", "disabled"},
    {"wl_macnum_x", "0"},
};

struct ModeCase {
  const char* name;
  Keys changes;          // over kNvram
  const char* iePrefix;  // the AP's element in the BSS, "" for none
  const char* ieHas;     // a suite it lists
  const char* proto;     // a station that joins: "" for none
  const char* cipher;
  const char* group;     // the station's group cipher, "" for its pairwise one
  const char* groupCipher;  // the MAC's group cipher: 0 none, 1 WEP-40, 3 TKIP, 4 CCMP
};

class RadioApplyModes : public Tools, public ::testing::WithParamInterface<ModeCase> {};

// radio_apply apply_nvram for each security mode: the files it writes and
// its commit make zaq and vem reload; the BSS takes the NVRAM's SSID,
// channel and security, and a station of that security joins.
TEST_P(RadioApplyModes, ApplyAndCommitReachTheBss) {
  const ModeCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(waitUntil("the BSS up", [&] { return bss()["bss"] == "up"; })) << ctl("radio show");
  Keys keys = kNvram;
  for (auto& [k, v] : c.changes) {
    bool found = false;
    for (auto& kv : keys)
      if (kv.first == k) kv.second = v, found = true;
    if (!found) keys.emplace_back(k, v);
  }
  nvram(keys);
  ASSERT_EQ(ctl("msgs clear"), "");
  ASSERT_EQ(radioApply("apply_nvram"), 0) << readFile(rooted("/var/1x.conf"));
  bool keyed = std::string(c.groupCipher) != "0";
  ASSERT_TRUE(waitUntil("the radio restarted", [&] { return restarted(keyed); })) << ctl("msgs");
  auto b = bss();
  EXPECT_EQ(b["ssid"], "apply-net");
  EXPECT_EQ(b["channel"], "3");
  EXPECT_EQ(b["ie"].substr(0, std::string(c.iePrefix).size()), c.iePrefix) << b["ie"];
  if (*c.iePrefix == '\0') { EXPECT_EQ(b["ie"], ""); }
  EXPECT_NE(b["ie"].find(c.ieHas), std::string::npos) << b["ie"];
  EXPECT_EQ(b["group_cipher"], c.groupCipher);
  if (*c.proto) { EXPECT_TRUE(join(kSta, "apply-net", "apply pass phrase", c.proto, c.cipher, c.group)); }
  if (std::string(c.name) == "wpa_radius") {
    // zaq shows only that a secret is set; the file holds the one it read.
    EXPECT_TRUE(waitUntil("zaq's line of the secret", [&] { return zaqSays("Config key radiusSecret.1 => set"); }));
    EXPECT_NE(readFile(rooted("/var/1x.conf")).find("radiusSecret.1=testing123\n"), std::string::npos);
    EXPECT_FALSE(zaqSays("testing123"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Security, RadioApplyModes,
    ::testing::Values(ModeCase{"wpa_psk_mixed", {}, "30180100000fac02", "000fac02", "wpa2", "ccmp", "tkip", "3"},
                      ModeCase{"wpa_psk_tkip", {{"wl_crypto", "tkip"}}, "30", "0050f202", "wpa", "tkip", "", "3"},
                      ModeCase{"wpa2_psk_aes", {{"wl_auth_mode", "psk2"}, {"wl_crypto", "aes"}}, "30", "000fac04", "wpa2", "ccmp", "", "4"},
                      ModeCase{"open", {{"wl_auth_mode", "open"}, {"wl_crypto", ""}}, "", "", "", "", "", "0"},
                      ModeCase{"shared_wep40",
                               {{"wl_auth_mode", "shared"}, {"wl_wep_x", "1"}, {"wl_key", "2"}, {"wl_key1", "0102030405"},
                                {"wl_key2", "a1a2a3a4a5"}, {"wl_crypto", ""}},
                               "", "", "", "", "", "1"},
                      ModeCase{"wpa_radius",
                               {{"wl_auth_mode", "wpa"}, {"wl_crypto", "aes"}, {"wl_wpa_psk", "-"},
                                {"wl_radius_ipaddr", "127.0.0.1"}, {"wl_radius_port", "1812"},
                                {"wl_radius_key", "testing123"}},
                               "30", "000fac01", "", "", "", "4"}),
    [](const auto& info) { return std::string(info.param.name); });

// disable_radio and enable_radio: the administrative status reaches vem,
// which takes the radio down and brings it back.
TEST_F(Tools, RadioApplyDisablesAndEnablesTheRadio) {
  for (const std::vector<std::string>& w : std::vector<std::vector<std::string>>{
           {"-s", "wpa", "2", "1", "0"}, {"-s", "psk", "tool pass phrase"}})
    EXPECT_EQ(tool(w), "") << w[1];
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(radioComesUp()) << ctl("radio show");
  ASSERT_EQ(ctl("msgs clear"), "");
  EXPECT_EQ(radioApply("disable_radio"), 0);
  EXPECT_TRUE(waitUntil("the radio disabled in the driver", [&] { return msgSeen("tx DRV_DISABLE_RSP"); }))
      << ctl("msgs");
  EXPECT_TRUE(msgSeen("rx QBX_SME_STOP_BSS_REQ"));
  EXPECT_NE(bss()["bss"], "up");
  EXPECT_TRUE(waitUntil("wlan0 out of br0", [&] { return !inBridge(); }));
  EXPECT_EQ(nsh::dict(rooted("/var/vemDefaults"))["radio0.adminStatus"], "0");
  ASSERT_EQ(ctl("msgs clear"), "");
  EXPECT_EQ(radioApply("enable_radio"), 0);
  EXPECT_TRUE(radioComesUp()) << ctl("radio show");
  EXPECT_TRUE(msgSeen("rx DRV_ENABLE_REQ"));
  EXPECT_EQ(nsh::dict(rooted("/var/vemDefaults"))["radio0.adminStatus"], "1");
  EXPECT_TRUE(join(kSta, "factory", "tool pass phrase"));
}

}  // namespace
