// radio_apply as a process: NVRAM fixtures in, configuration files and the
// daemons' datagrams out (fake_vem in the port map plays the daemons).
#include "ns_harness.h"
#include "nvram.h"

#include <algorithm>
#include <filesystem>

namespace {

using namespace nsh;
using Keys = std::vector<std::pair<std::string, std::string>>;

// A complete NVRAM fixture: WPA-PSK, channel 3 of 1 to 11, a fixed rate.
const Keys kPsk = {
    {"wl_ap_density", "1"},
    {"wl_chan_list", "1 2 3 4 5 6 7 8 9 10 11"},
    {"wl_channel", "3"},
    {"wl_closed", "1"},
    {"wl_wme", "1"},
    {"wl_rate", "54000000"},
    {"wl_wme_no_ack", "0"},
    {"wl_frag", "2000"},
    {"wl_rts", "2300"},
    {"wl_bcn", "200"},
    {"wl_dtim", "3"},
    {"wl_gmode", "1"},
    {"wl_gmode_protection_x", "1"},
    {"wl_rateset", "all"},
    {"wl_ssid", "hvx lab"},
    {"wl_auth_mode", "psk"},
    {"wl_wep_x", "0"},
    {"wl_crypto", "tkip+aes"},
    {"wl_wpa_gtk_rekey", "3600"},
    {"wl_wpa_psk", "correct horse battery"},
    {"wl_macmode", "disabled"},
    {"wl_macnum_x", "0"},
};

// Overlays changes on a copy of base, one entry at a time: a known key gets the new value in
// place, an unknown key is appended, and the value "-" removes the key. So with(kPsk,
// {{"wl_crypto", "-"}}) is the WPA-PSK fixture without wl_crypto, while kPsk itself stays as it
// was.
Keys with(Keys base, const Keys &changes)
{
    for (const auto &change : changes) {
        const std::string &k = change.first, &v = change.second;
        auto it = std::find_if(base.begin(), base.end(), [&](auto &p) { return p.first == k; });
        // "-" is a marker and not a value, so a fixture cannot store a plain dash through this
        // function. Removing a key that base does not hold changes nothing. An empty string is an
        // ordinary value and keeps the key.
        if (v == "-") {
            if (it != base.end())
                base.erase(it);
        } else if (it != base.end()) {
            it->second = v;
        } else {
            // An appended key is found by later entries of the same list, so when a key is named
            // twice the last entry wins.
            base.emplace_back(k, v);
        }
    }
    return base;
}

// Gives each test an empty NVRAM directory, factory configuration files and a fresh log mark, then
// runs the real binary and reads back what it left. Tests that loop over cases call SetUp() again
// by hand, because gtest runs it once per test and not once per case.
class RadioApply : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Syslog::get(); }
    void SetUp() override
    {
        // Must stay ahead of the removal: with an empty root() the path below would be /nvram of
        // the machine itself.
        ASSERT_FALSE(root().empty());
        std::error_code ec;
        // nvram() sets keys and deletes none, so a key left by the previous case would otherwise
        // still be there when a case needs it absent. A directory that does not exist yet is no
        // error for remove_all.
        std::filesystem::remove_all(root() + "/nvram", ec);
        ASSERT_FALSE(ec) << ec.message();
        factoryFiles();
        // Comes last, so that log checks start from the state the test is given and not from its
        // preparation.
        Syslog::get().mark();
    }
    // Stores the given keys on top of what NVRAM already holds; only SetUp() empties it. It
    // returns void because ASSERT_EQ leaves the function with a bare return.
    void nvram(const Keys &keys)
    {
        for (auto &[k, v] : keys)
            ASSERT_EQ(nvram_set(k.c_str(), v.c_str()), 0) << k;
    }
    // Runs the binary with exactly one word, by default the one that applies the NVRAM settings.
    // The bypass file is written before each run, so a second apply() in one test needs no SetUp()
    // in between.
    Result apply(const std::string &word = "apply_nvram")
    {
        driverBypassFile();
        return run({env("HVX_BIN") + "/radio_apply", word});
    }
    // Parses the file anew on each call and returns a copy, so a map taken before a run does not
    // show what that run changed.
    std::map<std::string, std::string> vem() { return dict(root() + "/var/vemDefaults"); }
    std::map<std::string, std::string> aa() { return dict(root() + "/var/1x.conf"); }
    // Looks for a whole received line, at any position; the order of the datagrams is not checked.
    static bool got(const std::string &line)
    {
        auto r = FakeVem::received();
        return std::find(r.begin(), r.end(), line) != r.end();
    }
    // The commit reached both daemons; its halves, each as received.
    static std::pair<bool, bool> commitHalves()
    {
        auto r = FakeVem::received();
        auto has = [&](const char *line) { return std::find(r.begin(), r.end(), line) != r.end(); };
        return {has("vem 0x010a"), has("zaq 0x2902")};
    }
    // True only when both halves arrived. False can still mean that one of them did, so a test
    // that must rule out both looks at commitHalves() itself.
    static bool committed()
    {
        auto [toVem, toZaq] = commitHalves();
        return toVem && toZaq;
    }
};

TEST_F(RadioApply, ArgumentRules)
{
    FakeVem peer;
    std::string bin = env("HVX_BIN") + "/radio_apply";
    // Taken before the first run; the comparison after the loop then covers the four runs
    // together.
    auto factoryVem = vem();
    struct Case {
        std::vector<std::string> words;
        int status;
        const char *log;
    } cases[] = {
        {{bin}, 255, "argc(1) != 2"},
        {{bin, "apply_nvram", "x"}, 255, "argc(3) != 2"},
        {{bin, "APPLY_NVRAM"}, 0, nullptr},
        {{bin, "restore"}, 0, nullptr},
    };
    // argc counts the program name, so {bin} alone is 1 and the accepted count is 2. A right count
    // with an unknown word ends with 0 and logs nothing, and the upper-case row shows that words
    // are matched by case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.size());
        // Without a new mark the argc lines of the first two cases would still be there when the
        // last two expect an empty log.
        Syslog::get().mark();
        Result r = run(c.words);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        if (c.log != nullptr)
            EXPECT_TRUE(Syslog::get().has(c.log));
        else
            EXPECT_TRUE(Syslog::get().since().empty());
    }
    EXPECT_EQ(vem(), factoryVem);
    EXPECT_TRUE(FakeVem::received().empty());
}

// One security mode as a change to kPsk. aa lists just what the mode adds to or overrides in the
// common keys; the test lays it over the factory file to get the full expected content.
struct ModeCase {
    const char *name;
    Keys changes;
    std::map<std::string, std::string> aa; // the whole of /var/1x.conf afterwards
};

TEST_F(RadioApply, EachSecurityModeGivesItsFilesAndACommit)
{
    const std::map<std::string, std::string> common = {
        {"ssid", "\"hvx lab\""}, {"dynamicWepEnabled", "false"}, {"macAuthType", "0"}, {"localMacAcl", "0"}};
    // The WEP row leaves wl_wpa_gtk_rekey at 3600 in NVRAM and still expects groupKeyTimeout 0, so
    // the key has no effect on that path. Its ten hex digits give wepKeyLen 5 and are stored as
    // colon-separated pairs. In the WPA rows "tkip+aes" becomes wpaEncTypes 2 and "aes" becomes 0.
    const ModeCase cases[] = {
        {"open",
         {{"wl_auth_mode", "open"}, {"wl_wep_x", "0"}, {"wl_crypto", "-"}, {"wl_wpa_psk", "-"}, {"wl_wpa_gtk_rekey", "-"}},
         {{"openAccessEnabled", "true"}, {"wpaEnabled", "false"}, {"wepEnabled", "false"},
          {"sessionTimeout", "0"}, {"groupKeyTimeout", "0"}}},
        {"shared WEP-40",
         {{"wl_auth_mode", "shared"}, {"wl_wep_x", "1"}, {"wl_key", "2"}, {"wl_key1", "0102030405"},
          {"wl_key2", "a1a2a3a4a5"}, {"wl_crypto", "-"}, {"wl_wpa_psk", "-"}},
         {{"openAccessEnabled", "false"}, {"wpaEnabled", "false"}, {"wepEnabled", "true"}, {"wepKeyLen", "5"},
          {"wepDefaultKey", "2"}, {"wepKey.1", "01:02:03:04:05"}, {"wepKey.2", "a1:a2:a3:a4:a5"},
          {"macAuthType", "2"}, {"sessionTimeout", "0"}, {"groupKeyTimeout", "0"}}},
        {"WPA-PSK",
         {},
         {{"openAccessEnabled", "false"}, {"wpaEnabled", "true"}, {"wepEnabled", "false"}, {"wpaAuthTypes", "1"},
          {"wpaEncTypes", "2"}, {"mixedIeMode", "3"}, {"wpaPsk", "\"correct horse battery\""},
          {"sessionTimeout", "28800"}, {"groupKeyTimeout", "3600"}}},
        {"WPA with RADIUS",
         {{"wl_auth_mode", "wpa"}, {"wl_crypto", "aes"}, {"wl_wpa_psk", "-"}, {"wl_radius_ipaddr", "127.0.0.1"},
          {"wl_radius_port", "1812"}, {"wl_radius_key", "testing123"}},
         {{"openAccessEnabled", "false"}, {"wpaEnabled", "true"}, {"wepEnabled", "false"}, {"wpaAuthTypes", "0"},
          {"wpaEncTypes", "0"}, {"mixedIeMode", "3"}, {"sessionTimeout", "28800"}, {"groupKeyTimeout", "3600"},
          {"radiusServer.1", "127.0.0.1"}, {"radiusPort.1", "1812"}, {"radiusSecret.1", "testing123"},
          {"radiusTimeout", "3600"}, {"radiusMaxTries", "3"}}},
    };
    FakeVem peer;
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each mode has to start from factory files: the library refuses some changes while the
        // previous mode is still on, as the WEP after WPA case further down shows.
        SetUp();
        FakeVem::forget();
        nvram(with(kPsk, c.changes));
        Result r = apply();
        EXPECT_EQ(r.status, 0) << Syslog::get().dump();
        EXPECT_EQ(r.out, "");
        auto expect = common;
        // Assignment lets a mode override a common key: shared WEP-40 turns macAuthType from 0
        // into 2.
        for (auto &[k, v] : c.aa)
            expect[k] = v;
        // The whole of /var/1x.conf: the factory keys with the mode's own.
        auto whole = dict(root() + "/etc/1x.conf.orig");
        for (auto &[k, v] : expect)
            whole[k] = v;
        // Comparing whole maps also catches a key that the run changed or added without being
        // expected to.
        EXPECT_EQ(aa(), whole);
        // A copy, so the [] lookups below do not touch the file. A key that is missing there reads
        // as an empty string and fails its comparison.
        auto v = vem();
        EXPECT_EQ(v["ssId"], "\"hvx lab\"");
        EXPECT_EQ(v["networkDensity"], "1");
        EXPECT_EQ(v["radio0.configuredChannel"], "3");
        // The secondary channel is derived and has no key of its own: 3 + 4 = 7, which is inside
        // the list's 1 to 11.
        EXPECT_EQ(v["radio0.configuredSecondaryChannel"], "7");
        EXPECT_EQ(v["suppressSSIDFlag"], "1");
        EXPECT_EQ(v["QoSFlag"], "1");
        EXPECT_EQ(v["wmeEnabledFlag"], "1");
        EXPECT_EQ(v["rateAdaptType"], "0");
        EXPECT_EQ(v["fragThPeriod"], "2000");
        EXPECT_EQ(v["rtsThPeriod"], "2300");
        // Neither retry limit comes from a key of the fixture; 6 is expected whatever the mode.
        EXPECT_EQ(v["shortRetryLimit"], "6");
        EXPECT_EQ(v["longRetryLimit"], "6");
        EXPECT_EQ(v["beaconPeriod"], "200");
        EXPECT_EQ(v["dtimPeriod"], "3");
        EXPECT_EQ(v["dot11gProtection"], "1");
        EXPECT_EQ(v["worldModeSupport"], "0");
        EXPECT_TRUE(committed());
        EXPECT_EQ(v["concatenationMode"], "0");
    }
}

// Each key in the order it is read: the exit status, its log line, no
// commit, and what the steps before it stored.
struct MissingCase {
    // Key to leave out or to store empty.
    const char *key;
    // The negative code as the log prints it; the process exit status carries just its low 8 bits.
    int code;
    // A key can be missed only on a path that reads it, so the RADIUS and WEP rows switch the mode
    // here.
    Keys extra;                // other keys of the fixture for this path
    const char *storedKey;     // a key of /var/vemDefaults or /var/1x.conf
    const char *storedValue;   // as the steps before the failure left it
};

const Keys kWep = {{"wl_auth_mode", "shared"}, {"wl_wep_x", "1"}, {"wl_key", "1"}, {"wl_key1", "0102030405"}};
const Keys kRadius = {{"wl_auth_mode", "wpa"}, {"wl_radius_ipaddr", "127.0.0.1"}, {"wl_radius_port", "1812"},
                      {"wl_radius_key", "testing123"}};
// Neighbouring rows often expect the same stored value because their keys are read first and
// stored together: without wl_frag or without wl_rts, the last thing stored is still the rate. The
// first row expects networkDensity at 0, since nothing has been stored by then. Settings stored
// before a failure stay in the files; there is no rollback.
const MissingCase kMissing[] = {
    {"wl_ap_density", -2, {}, "networkDensity", "0"},
    {"wl_chan_list", -3, {}, "networkDensity", "1"},
    {"wl_channel", -4, {}, "networkDensity", "1"},
    {"wl_closed", -5, {}, "radio0.configuredChannel", "3"},
    {"wl_wme", -6, {}, "suppressSSIDFlag", "1"},
    {"wl_rate", -7, {}, "wmeEnabledFlag", "1"},
    {"wl_wme_no_ack", -8, {{"wl_rate", "0"}}, "wmeEnabledFlag", "1"},
    {"wl_frag", -9, {}, "rateAdaptType", "0"},
    {"wl_rts", -10, {}, "rateAdaptType", "0"},
    {"wl_bcn", -11, {}, "fragThPeriod", "2000"},
    {"wl_dtim", -12, {}, "fragThPeriod", "2000"},
    {"wl_gmode", -13, {}, "beaconPeriod", "200"},
    {"wl_gmode_protection_x", -14, {}, "beaconPeriod", "200"},
    {"wl_rateset", -15, {}, "dot11gProtection", "1"},
    {"wl_ssid", -16, {}, "dot11gProtection", "1"},
    {"wl_auth_mode", -17, {}, "ssId", "\"hvx lab\""},
    {"wl_wep_x", -18, {}, "ssId", "\"hvx lab\""},
    {"wl_key", -19, kWep, "macAuthType", "2"},
    {"wl_crypto", -24, {}, "openAccessEnabled", "false"},
    {"wl_wpa_gtk_rekey", -25, {}, "wpaEnabled", "true"},
    {"wl_radius_ipaddr", -26, kRadius, "sessionTimeout", "28800"},
    {"wl_radius_port", -27, kRadius, "sessionTimeout", "28800"},
    {"wl_radius_key", -28, kRadius, "sessionTimeout", "28800"},
    {"wl_wpa_psk", -29, {}, "sessionTimeout", "28800"},
    {"wl_macmode", -30, {}, "wpaPsk", "\"correct horse battery\""},
    {"wl_macnum_x", -31, {}, "wpaPsk", "\"correct horse battery\""},
};

// One test per key, run in shards of the table (tools/radio_apply/CMakeLists.txt).
// One stand-in for all the keys of this process; each test forgets
// what the one before sent it.
class RadioApplyMissing : public WithSharedFakeVem<RadioApply>, public ::testing::WithParamInterface<MissingCase> {};

// Runs each key twice, once absent and once present but empty, and expects the same code, log
// lines and stored values from both.
TEST_P(RadioApplyMissing, EndsTheRunWithItsCode)
{
    const MissingCase &c = GetParam();
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "absent");
        SetUp();
        FakeVem::forget();
        // The inner call must add the extra keys first. kWep brings its own wl_key, so with the
        // order reversed the key under test would be put back.
        nvram(with(with(kPsk, c.extra), {{c.key, empty ? "" : "-"}}));
        if (empty)
            nvram_set(c.key, "");
        Result r = apply();
        // For example -2 & 0xFF is 254 and -31 & 0xFF is 225.
        EXPECT_EQ(r.status, c.code & 0xFF);
        EXPECT_TRUE(Syslog::get().has(std::string("nvram_safe_get(") + c.key + ") empty !!"));
        EXPECT_TRUE(Syslog::get().has("do_radio_apply() failed(" + std::to_string(c.code) + "): "));
        auto v = vem();
        auto x = aa();
        // Looks in /var/vemDefaults first and falls back to /var/1x.conf, so a row need not say
        // which file its key belongs to. A key in neither gives an empty string.
        std::string stored = v.count(c.storedKey) ? v[c.storedKey] : x[c.storedKey];
        EXPECT_EQ(stored, c.storedValue) << c.storedKey;
        // Checked one by one, since a single half sent before the failure would already be wrong
        // and committed() would not show it.
        auto [toVem, toZaq] = commitHalves();
        EXPECT_FALSE(toVem);
        EXPECT_FALSE(toZaq);
    }
}

// The key doubles as the test's name. gtest wants such names unique and made of letters, digits
// and underscores, so a second row for the same key would need another naming scheme.
INSTANTIATE_TEST_SUITE_P(MissingKeysEndTheRunWithTheirCodes, RadioApplyMissing, ::testing::ValuesIn(kMissing),
                         [](const ::testing::TestParamInfo<MissingCase> &info) { return std::string(info.param.key); });

struct ChannelCase {
    const char *list, *channel;
    int status;
    const char *primary, *secondary; // stored afterwards (nullptr: as the factory file)
    const char *log;
};

// The list acts as a range and not as a set: "1 5" accepts channel 3. The secondary is 4 above the
// primary if that fits (6 gives 10), else 4 below (11 gives 7), else 0 (3 within 1 to 5 has
// neither 7 nor -1).
TEST_F(RadioApply, ChannelRules)
{
    // A channel outside the range is logged and becomes 0, and the run still succeeds. A bad range
    // ends the run with 253, the low 8 bits of wl_chan_list's code -3. Words without digits count
    // as 0, hence the min channel message for "x y".
    const ChannelCase cases[] = {
        {"1 2 3 4 5 6 7 8 9 10 11", "6", 0, "6", "10", nullptr},
        {"1 11", "11", 0, "11", "7", nullptr},
        {"1 5", "3", 0, "3", "0", nullptr},
        {"1 11", "0", 0, "0", "0", nullptr},
        {"1 11", "13", 0, "0", "0", "invaild channel selection (13) in wl_chan_list(1 11)"},
        {"6", "6", 253, nullptr, nullptr, "invaild max channel(14) in wl_chan_list(6)"},
        {"0 11", "6", 253, nullptr, nullptr, "invaild min channel(0) in wl_chan_list(0 11)"},
        {"1 15", "6", 253, nullptr, nullptr, "invaild max channel(15) in wl_chan_list(1 15)"},
        {"x y", "6", 253, nullptr, nullptr, "invaild min channel(0) in wl_chan_list(x y)"},
    };
    FakeVem peer;
    for (const ChannelCase &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.channel);
        SetUp();
        nvram(with(kPsk, {{"wl_chan_list", c.list}, {"wl_channel", c.channel}}));
        Result r = apply();
        EXPECT_EQ(r.status, c.status);
        auto v = vem();
        // A null expectation stands for the factory values, 6 and 0: a refused list must leave
        // both channels as they were.
        EXPECT_EQ(v["radio0.configuredChannel"], c.primary != nullptr ? c.primary : "6");
        EXPECT_EQ(v["radio0.configuredSecondaryChannel"], c.secondary != nullptr ? c.secondary : "0");
        if (c.log != nullptr) {
            EXPECT_TRUE(Syslog::get().has(c.log));
        }
    }
}

struct RateCase {
    const char *rate, *noAck, *wme;
    int status;
    const char *show; // hvxsdktool -g rte 0 afterwards
};

// wl_rate is in bits per second and the tool shows megabits, so 5500000 reads back as 5.5. A rate
// of 0 selects automatic adaptation, and then no rate line is shown.
TEST_F(RadioApply, RateRules)
{
    const RateCase cases[] = {
        {"54000000", "0", "1", 0, "--- Rate ---\nackMode: 0\nrate: 54\n"},
        {"5500000", "0", "1", 0, "--- Rate ---\nackMode: 0\nrate: 5.5\n"},
        {"0", "0", "1", 0, "--- Rate ---\nackMode: 0\nautoAdaptType: 1\n"},
        {"54000000", "1", "1", 0, "--- Rate ---\nackMode: 1\nrate: 54\n"},
        // No acknowledgement needs 802.11 QoS: refused at the second call.
        {"54000000", "1", "0", 66, "--- Rate ---\nackMode: 0\nrate: 54\n"},
    };
    FakeVem peer;
    for (const RateCase &c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " noack " + c.noAck + " wme " + c.wme);
        SetUp();
        nvram(with(kPsk, {{"wl_rate", c.rate}, {"wl_wme_no_ack", c.noAck}, {"wl_wme", c.wme}}));
        EXPECT_EQ(apply().status, c.status);
        // Reads the result back through hvxsdktool, so the expected texts must match what getRte
        // prints, character for character. In the refused case the rate from the first call is
        // still stored while ackMode remains 0.
        EXPECT_EQ(run({env("HVX_BIN") + "/hvxsdktool", "-g", "rte", "0"}).out, c.show);
    }
}

struct MacCase {
    const char *name;
    Keys keys;
    int status;
    const char *show; // hvxsdktool -g macacl afterwards
    const char *log;
};

// Covers how the count and the entries are judged together, and that a refused list also prevents
// the commit. A null show or log means that the case does not check it.
TEST_F(RadioApply, MacAccessList)
{
    // An entry needs twelve digits. Further ones are ignored, so "00aabbccddeeff" is stored as
    // 00:aa:bb:cc:dd:ee, while ten digits make the list incomplete. The case of the letters is
    // kept. A count of 0 disables the list even when wl_macmode says allow. In the wrapping row,
    // 238609295 x 18 is 4294967310, which leaves 14 in 32 bits.
    const MacCase cases[] = {
        {"allow two",
         {{"wl_macmode", "allow"}, {"wl_macnum_x", "2"}, {"wl_maclist_x0", "001122AABBCC"},
          {"wl_maclist_x1", "00aabbccddeeff"}},
         0, "--- MAC-ACL ---\nmacAclMode: positive(whitelist)\nnumEntries: 2\nMAC-ACL list:\n00:11:22:AA:BB:CC\n00:aa:bb:cc:dd:ee\n",
         nullptr},
        {"deny one",
         {{"wl_macmode", "deny"}, {"wl_macnum_x", "1"}, {"wl_maclist_x0", "020000000100"}},
         0, "--- MAC-ACL ---\nmacAclMode: negative(blacklist)\nnumEntries: 1\nMAC-ACL list:\n02:00:00:00:01:00\n", nullptr},
        {"count 0 clears", {{"wl_macmode", "allow"}, {"wl_macnum_x", "0"}}, 0,
         "--- MAC-ACL ---\nmacAclMode: disabled\n", nullptr},
        {"entry missing",
         {{"wl_macmode", "allow"}, {"wl_macnum_x", "2"}, {"wl_maclist_x0", "001122aabbcc"}}, 90,
         nullptr, "Incomplete MAC-ACL list, failed(90): MAC-ACL incomplete; please set MAC-ACL correctly"},
        {"entry short",
         {{"wl_macmode", "allow"}, {"wl_macnum_x", "1"}, {"wl_maclist_x0", "001122aabb"}}, 90, nullptr,
         "Incomplete MAC-ACL list, failed(90): MAC-ACL incomplete; please set MAC-ACL correctly"},
        // Counts beyond the list are refused before anything is allocated;
        // 238609295 x 18 wraps a 32-bit size to a small number.
        {"count beyond the list", {{"wl_macmode", "allow"}, {"wl_macnum_x", "257"}}, 88, nullptr,
         "Invalid MAC-ACL count(257) in wl_macnum_x, failed(88): Invalid MAC-ACL list count"},
        {"count that wraps", {{"wl_macmode", "deny"}, {"wl_macnum_x", "238609295"}}, 88, nullptr,
         "Invalid MAC-ACL count(238609295) in wl_macnum_x, failed(88): Invalid MAC-ACL list count"},
        {"count beyond 32 bits", {{"wl_macmode", "deny"}, {"wl_macnum_x", "99999999999"}}, 88, nullptr, nullptr},
    };
    FakeVem peer;
    for (const MacCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        FakeVem::forget();
        nvram(with(kPsk, c.keys));
        EXPECT_EQ(apply().status, c.status);
        if (c.show != nullptr) {
            EXPECT_EQ(run({env("HVX_BIN") + "/hvxsdktool", "-g", "macacl"}).out, c.show);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(Syslog::get().has(c.log));
        }
        // Demands the commit on success and its absence on failure, which is why received
        // datagrams are forgotten before each case.
        EXPECT_EQ(committed(), c.status == 0);
    }
}

// Three runs whose order matters: the first two each start from factory files, while the third
// needs the files that the second one left.
TEST_F(RadioApply, AuthenticationWordsChooseThePath)
{
    // Any other word takes the pre-shared-key path and reads no RADIUS key;
    // "wpa" reads the RADIUS keys and not the pre-shared key.
    {
        FakeVem peer;
        nvram(with(kPsk, {{"wl_auth_mode", "psk2"}}));
        EXPECT_EQ(apply().status, 0) << Syslog::get().dump();
        EXPECT_EQ(aa()["wpaAuthTypes"], "1");
    }
    // Clears the pre-shared-key mode and its NVRAM keys before the RADIUS run. There is
    // deliberately no such call before the third block.
    SetUp();
    {
        FakeVem peer;
        nvram(with(kPsk, {{"wl_auth_mode", "wpa"}, {"wl_wpa_psk", "-"}, {"wl_radius_ipaddr", "10.0.0.9"},
                          {"wl_radius_port", "1645"}, {"wl_radius_key", "s3cret"}}));
        EXPECT_EQ(apply().status, 0);
        EXPECT_EQ(aa()["wpaAuthTypes"], "0");
        EXPECT_EQ(aa()["radiusPort.1"], "1645");
    }
    // A mode change on files whose previous mode is still on is refused by
    // the library: WEP while WPA is on gives 45.
    {
        FakeVem peer;
        nvram(with(kPsk, {{"wl_auth_mode", "shared"}, {"wl_wep_x", "1"}, {"wl_key", "1"},
                          {"wl_key1", "0102030405"}}));
        // Drops the log lines of the RADIUS run, since no SetUp() has moved the mark.
        Syslog::get().mark();
        EXPECT_EQ(apply().status, 45) << Syslog::get().dump();
        EXPECT_TRUE(Syslog::get().has("hvxSdkSetSecModeWep(1, 5, 1, 0102030405, , , ) failed(45): WPA must not be enabled"))
            << Syslog::get().dump();
        EXPECT_TRUE(Syslog::get().has("do_radio_apply() failed(45): WPA must not be enabled"));
        EXPECT_FALSE(committed());
    }
}

// Admission is set before the 2.4 GHz mode: rejecting 802.11b stations on
// files still in 802.11b-only mode fails at the admission step.
TEST_F(RadioApply, GmodeFourOnAnElevenBOnlyRadio)
{
    FakeVem peer;
    std::string path = root() + "/var/vemDefaults";
    std::string text = slurp(path).value_or("");
    // Replaces nine characters by nine. Should the factory file lack "ERPFlag=1", find() returns
    // npos and replace() throws, so the test cannot go on with an unprepared file.
    text.replace(text.find("ERPFlag=1"), 9, "ERPFlag=0");
    spit(path, text);
    nvram(with(kPsk, {{"wl_gmode", "4"}}));
    EXPECT_EQ(apply().status, 60);
    EXPECT_TRUE(Syslog::get().has("hvxSdkSetStaAcceptCriteria(0, 0) failed(60): 802.11 2.4Ghz mode must not be 802.11b only"));
    // Both values are those from before the run: the refused admission step stored nothing, and
    // the mode step after it was not reached.
    EXPECT_EQ(vem()["adminDot11bStaFlag"], "1");
    EXPECT_EQ(vem()["ERPFlag"], "0");
    EXPECT_FALSE(committed());
}

// The real authentication agent acts on the commit: it clears its
// configuration and reads the file the library wrote.
TEST_F(RadioApply, TheAgentReadsTheAppliedSettingsOnCommit)
{
    FakeVem peer(false, false);
    RealZaq zaq;
    // Waits until the agent has read its factory settings; applying earlier could mix its start-up
    // with its reaction to the commit.
    ASSERT_TRUE(waitForText(RealZaq::log(), "Read SSID factory"));
    nvram(with(kPsk, {{"wl_crypto", "aes"}}));
    ASSERT_EQ(apply().status, 0);
    EXPECT_TRUE(waitForText(RealZaq::log(), "zaqResetConfig: Will clear all configuration"));
    EXPECT_TRUE(waitForText(RealZaq::log(), "Read security mode: [0xc008{wpa+wpa2, tcids=1  rsn-psk }/0x0040{aes }]"))
        << slurp(RealZaq::log()).value_or("");
    EXPECT_TRUE(waitForText(RealZaq::log(), "Read SSID hvx lab and a WPA pre-shared key"));
    // Only the vem half is looked for here; the agent's own log lines above stand for the other
    // one.
    EXPECT_TRUE(got("vem 0x010a"));
}

TEST_F(RadioApply, RestoreEnableDisable)
{
    FakeVem peer;
    nvram(kPsk);
    ASSERT_EQ(apply().status, 0);
    // Makes sure the run really changed the file, as the comparison after the restore would
    // otherwise prove nothing.
    EXPECT_NE(dict(root() + "/var/vemDefaults"), dict(root() + "/etc/vemDefaults.orig"));
    // The apply above has committed, so its datagrams must go before the check that restoring
    // sends none.
    std::remove(FakeVem::log().c_str());
    Syslog::get().mark();
    EXPECT_EQ(apply("restore_to_def").status, 0);
    EXPECT_TRUE(Syslog::get().has("Restore to default"));
    // Compares the raw text, so the restored files have to equal the factory ones byte for byte
    // and not just key for key.
    EXPECT_EQ(slurp(root() + "/var/vemDefaults"), slurp(root() + "/etc/vemDefaults.orig"));
    EXPECT_EQ(slurp(root() + "/var/1x.conf"), slurp(root() + "/etc/1x.conf.orig"));
    EXPECT_TRUE(FakeVem::received().empty()); // nothing committed

    // The administrative status is stored and sent at once (0x0106 with
    // the radio and status items).
    EXPECT_EQ(apply("disable_radio").status, 0);
    EXPECT_EQ(vem()["radio0.adminStatus"], "0");
    // Adjacent literals join into one line. This datagram and the one for enabling differ in the
    // last four hex digits, 0000 for off and 0001 for on, the same value that is stored in
    // radio0.adminStatus.
    EXPECT_TRUE(got("vem 0x0106 00004e20000200090008000000020008000800" "00"));
    EXPECT_EQ(apply("enable_radio").status, 0);
    EXPECT_EQ(vem()["radio0.adminStatus"], "1");
    EXPECT_TRUE(got("vem 0x0106 00004e200002000900080000000200080008" "0001"));
    EXPECT_TRUE(Syslog::get().has("Disable radio"));
    EXPECT_TRUE(Syslog::get().has("Enable radio"));
}

// No FakeVem is created here, so nobody takes the request, and the library's code 48 becomes the
// exit status.
TEST_F(RadioApply, WithoutTheRadioManagerTheAdminRequestFails)
{
    Syslog::get().mark();
    EXPECT_EQ(apply("disable_radio").status, 48);
    EXPECT_TRUE(Syslog::get().has(
        "hvxSdkSetAdminStatus(0, 0) failed(48): Failed to send request to radio mgt module(VEM)"));
}

} // namespace
