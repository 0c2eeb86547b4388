// hvxsdktool as a process, in tables of cases: the command line, standard
// output exactly, the exit status, and the files and datagrams afterwards.
// fake_vem in the port map plays the daemons' management side.
#include "ns_harness.h"

#include "hvxSdkAppsIf.h"

#include <algorithm>
#include <functional>

namespace {

using namespace nsh;
using Words = std::vector<std::string>;

// Runs the program with no words once per test process and keeps its output in a function static.
// Later callers get the same text, whatever has happened to the files since.
std::string help()
{
    // The help text is checked line by line in HelpText below; here it is
    // what the program prints for itself.
    static std::string text = run({env("HVX_BIN") + "/hvxsdktool"}).out;
    return text;
}

// Builds the expected refusal line from the library's own text for the code. A row with rc(24)
// therefore pins the number and the line's layout, and follows the library if the wording is
// changed there.
std::string rc(int code)
{
    return "Result code " + std::to_string(code) + ": " + hvxSdkRcText(code) + "\n";
}

// An aggregate filled by position. The two maps have defaults, so a row may stop after out. The
// exit status is not a column because check() expects 0 for every row, refused commands included.
struct Case {
    const char *name;
    // Run in order on fresh factory files, with only their exit status looked at. Their printed
    // output is not compared with anything.
    std::vector<Words> before; // tool calls that prepare the files
    Words words;               // the call under test (after the program name)
    std::string out;
    // Only the keys named here are compared, so a row says nothing about other keys the call may
    // have changed.
    std::map<std::string, std::string> vem = {}; // keys of /var/vemDefaults afterwards
    std::map<std::string, std::string> aa = {};  // keys of /var/1x.conf afterwards
};

class SdkTool : public ::testing::Test {
protected:
    // Fetches the shared log object before the first test, so that it exists before the fixture
    // starts any tool process.
    static void SetUpTestSuite() { Syslog::get(); }
    // Restores the factory files and then marks the log, in that order, so that later dumps leave
    // out anything logged earlier. Besides the framework's call before each test, check() and some
    // test bodies call this by hand to start again from factory settings.
    void SetUp() override
    {
        ASSERT_FALSE(root().empty());
        factoryFiles();
        Syslog::get().mark();
    }
    // The words follow the program name unchanged, one list element for each argument. A text with
    // a blank, such as "hvx lab" or "1 2", is thus a single word to the tool. The bypass file is
    // written again before every run.
    static Result tool(const Words &words)
    {
        driverBypassFile();
        Words all{env("HVX_BIN") + "/hvxsdktool"};
        all.insert(all.end(), words.begin(), words.end());
        return run(all);
    }
    // Writes a setting straight into a file, which allows values that the tool's own configure
    // commands might refuse. A missing file is treated as empty and so gets created.
    static void set(const std::string &file, const std::string &key, const std::string &value)
    {
        std::string path = root() + "/var/" + file;
        std::string text = slurp(path).value_or("");
        // The line is appended, and no earlier line for the key is removed. If the factory file
        // already has the key, the result depends on the reader letting the later line win. The
        // existing text must end in a newline, or the new key would be joined to its last line.
        text += key + "=" + value + "\n";
        spit(path, text);
    }
    // Plays one row: factory files, preparation, the call under test, then its output, status and
    // stored keys. A failed preparation returns from this function only, so the caller's loop
    // still goes on to the next row.
    void check(const Case &c)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const Words &w : c.before)
            ASSERT_EQ(tool(w).status, 0);
        // A second mark after the preparation, so that the dump shown on a mismatch holds only
        // messages from the call under test.
        Syslog::get().mark();
        Result r = tool(c.words);
        EXPECT_EQ(r.out, c.out) << Syslog::get().dump();
        // A command refused with a result code still exits with 0, and the refusal is seen only in
        // the output. The status 1 case, a call without any words, is tested separately in
        // FrameRules.
        EXPECT_EQ(r.status, 0);
        auto v = dict(root() + "/var/vemDefaults");
        // Indexing with v[k] gives an empty text for a key that is absent, so a missing key fails
        // against any non-empty expected value. The expected texts include the quotes that the
        // file holds, as in "\"factory\"".
        for (auto &[k, val] : c.vem)
            EXPECT_EQ(v[k], val) << k;
        auto a = dict(root() + "/var/1x.conf");
        for (auto &[k, val] : c.aa)
            EXPECT_EQ(a[k], val) << k;
    }
};

// Covers how a whole command line is read: several commands in one call, unknown keywords, and
// which result is printed at the end.
TEST_F(SdkTool, FrameRules)
{
    FakeVem peer;
    // Without this guard, a program that printed nothing would pass the comparison below, because
    // both sides would be empty.
    ASSERT_FALSE(help().empty());
    Result none = tool({});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, help());

    std::string version = std::string("HVX SDK Version: ") + hvxSdkGetVersion() + "\n";
    // The rows show that words are counted over the whole line and that only the last command's
    // result is reported. "-g wme 0" works alone, but gives 24 once other words follow or precede
    // it. With "-g ver" after it the 24 is cleared and only the version appears; with "-g ver"
    // before it, the version is followed by the 24. For the two help rows the stored keys tell
    // whether the first command ran: the channel became 3, while the SSID stayed "factory".
    const Case cases[] = {
        {"-g help", {}, {"-g", "help"}, help()},
        {"a configure command before help runs, its result is not printed", {}, {"-s", "chn", "0", "3", "-g", "help"},
         help(), {{"radio0.configuredChannel", "3"}}},
        {"a command refused for the count before help", {}, {"-s", "ssid", "x", "-g", "help"}, help(),
         {{"ssId", "\"factory\""}}},
        {"-h alone", {}, {"-h"}, rc(40)},
        {"-g without a word", {}, {"-g"}, rc(40)},
        {"-g with no keyword", {}, {"-g", "nosuch"}, rc(40)},
        {"no option at all", {}, {"wme"}, rc(40)},
        {"keywords are case-sensitive", {}, {"-g", "WME", "0"}, rc(40)},
        {"-a with a -g keyword", {}, {"-a", "wme", "0"}, rc(40)},
        {"version", {}, {"-g", "ver"}, version},
        {"version checks no count", {}, {"-g", "ver", "a", "b"}, version},
        {"two show commands on one line", {}, {"-g", "wme", "0", "-g", "wme", "0"}, rc(24)},
        {"a later success clears an earlier failure", {}, {"-g", "wme", "0", "-g", "ver"},
         version},
        {"the last command's failure", {}, {"-g", "ver", "-g", "wme", "0"}, version + rc(24)},
        {"library refusal", {}, {"-g", "wme", "2"}, rc(3)},
        {"code 116 has no text", {}, {"-s", "mac", "0", "2000", "2300", "6", "6", "300", "4"}, rc(116)},
    };
    for (const Case &c : cases)
        check(c);
}

TEST_F(SdkTool, HelpText)
{
    std::string h = help();
    // The opening text is exactly 29 characters long, counting its leading blank, the blank before
    // each newline and both newlines. The length has to change together with the literal.
    EXPECT_EQ(h.substr(0, 29), " \n--- Get/Show commands --- \n");
    EXPECT_NE(h.find("\n-g 24m {radioId}; Show 802.11 2.4Ghz mode parameters \n"), std::string::npos);
    EXPECT_NE(h.find("\n--- Set/Configure commands --- \n"), std::string::npos);
    EXPECT_NE(h.find("\n --- Action commands --- \n"), std::string::npos);
    const std::string tail = "\n-a rstdef; Reset to defaults \n\n";
    // The tail is cut off by its own length, so it must be the very end of the text. Help text
    // shorter than the tail would make the subtraction wrap, and substr would then throw.
    EXPECT_EQ(h.substr(h.size() - tail.size()), tail);
    // Counts every newline, blank lines included. Adding or removing a help line anywhere means
    // changing this number, even when the headings above still match.
    EXPECT_EQ(std::count(h.begin(), h.end(), '\n'), 110);
}

TEST_F(SdkTool, OneValueSettings)
{
    FakeVem peer;
    // Rows with an empty preparation show the factory value, and the others show that a configure
    // command reached the file and was read back by a second process. The stored key is checked as
    // well where it is given, such as adm 0 ending up as radio0.adminStatus=0.
    const Case cases[] = {
        {"wme on", {{"-s", "wme", "0", "1"}}, {"-g", "wme", "0"}, "--- WME ---\nenabled: yes\n",
         {{"wmeEnabledFlag", "1"}}},
        {"wme on radio 1", {{"-s", "wme", "1", "1"}}, {"-g", "wme", "1"}, "--- WME ---\nenabled: yes\n"},
        {"set needs its value", {}, {"-s", "wme", "0"}, rc(24)},
        {"admin status", {{"-s", "adm", "0", "0"}}, {"-g", "adm", "0"}, "--- Radio admin status ---\nadminStatus: disable\n",
         {{"radio0.adminStatus", "0"}}},
        {"2.4 GHz mode", {}, {"-g", "24m", "0"}, "--- 2.4Ghz Mode ---\nmode: 802.11b/g\n"},
        {"preamble", {}, {"-g", "pre", "0"}, "--- Preamble Type ---\npreambleType: short\n"},
        {"density", {{"-s", "ndn", "0", "2"}}, {"-g", "ndn", "0"}, "--- Network density ---\ntype: high\n"},
        {"edca profile", {{"-s", "edca", "0", "1"}}, {"-g", "edca", "0"}, "--- EDCA Profile in use ---\nProfile: WMM\n"},
        {"qos mode out of range", {}, {"-s", "qosmode", "0", "4"}, rc(104)},
        {"bonding", {}, {"-g", "bond", "0"}, "--- ChannelBonding Mode in use ---\nMode: Disable\n"},
        {"reverse fcs", {}, {"-g", "rfcs", "0"}, "--- Reverse FCS ---\nState: Disable\n"},
        {"nasa", {}, {"-g", "nasa", "0"}, "--- Non-Halvix Single Antenna Transmit ---\nenabled: no\n"},
        {"period", {}, {"-g", "prap", "0"}, "--- Proprietary Rate Adjustment Period ---\nPeriod: 100\n"},
    };
    for (const Case &c : cases)
        check(c);

    // Stored values the names do not cover.
    struct Stored {
        // These values are put into the file directly, to show what the getters print for them. An
        // unknown number may give a heading with no value line (bandType 5), an "Invalid" text
        // (persona 5) or a fallback name (concatenationMode 9). A stored -1 is printed as an
        // unsigned 32-bit number, 4294967295.
        const char *key, *value, *keyword, *out;
    } stored[] = {
        {"radio0.bandType", "5", "chnset", "--- Channel Set ---\n"},
        {"radio0.persona", "5", "persona", "--- Radio Persona ---\npersona: Invalid persona\n"},
        {"dynamicProfileSelection", "7", "dynprof", "--- Dynamic Profile in use ---\nProfile: Dynamic Profile selection is OFF\n"},
        {"propRateAdjustPeriod", "-1", "prap", "--- Proprietary Rate Adjustment Period ---\nPeriod: 4294967295\n"},
        {"concatenationMode", "9", "concat", "--- Concatenation Mode in use ---\nMode: Ignore\n"},
    };
    for (const Stored &s : stored) {
        SCOPED_TRACE(s.keyword);
        // Must come before set(), because it puts the factory files back and would wipe out the
        // line that set() appends.
        SetUp();
        set("vemDefaults", s.key, s.value);
        Result r = tool({"-g", s.keyword, "0"});
        EXPECT_EQ(r.out, s.out) << Syslog::get().dump();
    }
}

// Every one-value pair: the show from the factory files, then a configure
// and the show of what it stored, each on fresh files. One test per pair,
// run in shards of the table (tools/sdktool/CMakeLists.txt).
struct Pair {
    // Also used as the name of the generated test, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *keyword;
    const char *factory; // the value line from the factory files
    std::vector<Words> before;
    const char *value;
    const char *changed; // the value line afterwards
};

// In every row the factory line and the changed line differ, so a configure command that stored
// nothing cannot pass. Only dynprof has preparation: its row turns on wme and qos first, and then
// expects value 1 to select "WME/WMM".
const Pair kPairs[] = {
    {"adm", "adminStatus: enable", {}, "0", "adminStatus: disable"},
    {"24m", "mode: 802.11b/g", {}, "0", "mode: 802.11b ONLY"},
    {"pre", "preambleType: short", {}, "0", "preambleType: long"},
    {"enh", "enchRatesFlag: disable", {}, "1", "enchRatesFlag: enable"},
    {"mimo", "mimoEnabled: disable", {}, "1", "mimoEnabled: enable"},
    {"propext", "radioProprietaryExt: disable", {}, "1", "radioProprietaryExt: enable"},
    {"wme", "enabled: no", {}, "1", "enabled: yes"},
    {"ndn", "type: low", {}, "1", "type: medium"},
    {"gprot", "enabled: no", {}, "1", "enabled: yes"},
    {"qos", "enabled: no", {}, "1", "enabled: yes"},
    {"stdext", "enabled: yes", {}, "0", "enabled: no"},
    {"chnset", "band: any", {}, "1", "band: 2.4Ghz"},
    {"bscan", "enabled: yes", {}, "0", "enabled: no"},
    {"admcrit", "accept: yes", {}, "0", "accept: no"},
    {"supssid", "suppress: no", {}, "1", "suppress: yes"},
    {"persona", "persona: AP", {}, "2", "persona: BP"},
    {"prox", "proximity: disable", {}, "1", "proximity: enable"},
    {"spec", "enabled: no", {}, "1", "enabled: yes"},
    {"rdr", "enabled: no", {}, "1", "enabled: yes"},
    {"pras", "enabled: no", {}, "1", "enabled: yes"},
    {"prap", "Period: 100", {}, "500", "Period: 500"},
    {"nasa", "enabled: no", {}, "1", "enabled: yes"},
    {"edca", "Profile: WMM", {}, "0", "Profile: Halvix"},
    {"dynprof", "Profile: Dynamic Profile selection is OFF", {{"-s", "wme", "0", "1"}, {"-s", "qos", "0", "1"}}, "1",
     "Profile: WME/WMM"},
    {"concat", "Mode: Disable", {}, "2", "Mode: Auto"},
    {"compress", "Mode: Disable", {}, "1", "Mode: Enable"},
    {"bond", "Mode: Disable", {}, "3", "Mode: Enable if no Legacy Device"},
    {"rfcs", "State: Disable", {}, "1", "State: Enable"},
};

// The administrative status is also sent to the radio manager: one
// stand-in for all the pairs of this process.
class SdkToolPair : public WithSharedFakeVem<SdkTool>, public ::testing::WithParamInterface<Pair> {};

// Follows one keyword through four steps that build on each other: the factory value, the change,
// the changed value, and the refusals for a missing value and a missing radio. The files are not
// reset in between.
TEST_P(SdkToolPair, ShowConfigureShow)
{
    const Pair &p = GetParam();
    Result shown = tool({"-g", p.keyword, "0"});
    // The heading is taken from the tool's own output, so the table need not list it, and is
    // reused for the second show. With no newline in the output, find() returns npos, adding 1
    // gives 0 and the heading is empty; the prefix check on the next line then fails.
    std::string heading = shown.out.substr(0, shown.out.find('\n') + 1);
    EXPECT_EQ(heading.rfind("--- ", 0), 0u) << shown.out;
    EXPECT_EQ(shown.out, heading + p.factory + "\n");
    // A successful configure command prints nothing. Comparing with an empty text therefore also
    // catches a refusal, which the exit status would not show.
    for (const Words &w : p.before)
        ASSERT_EQ(tool(w).out, "");
    EXPECT_EQ(tool({"-s", p.keyword, "0", p.value}).out, "") << Syslog::get().dump();
    EXPECT_EQ(tool({"-g", p.keyword, "0"}).out, heading + p.changed + "\n");
    // One word too few for each direction: a configure without its value and a show without its
    // radio. Both must give 24 and not fall back to a default.
    EXPECT_EQ(tool({"-s", p.keyword, "0"}).out, rc(24));
    EXPECT_EQ(tool({"-g", p.keyword}).out, rc(24));
}

// The keyword becomes the last part of the test name, as in
// EveryOneValuePair/SdkToolPair.ShowConfigureShow/wme, so that a single pair can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(EveryOneValuePair, SdkToolPair, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<Pair> &info) { return std::string(info.param.keyword); });

TEST_F(SdkTool, RateSetsAndEdca)
{
    // The part of service 3 that two rows have in common. It stops before the 11G lines, because
    // one of those rows changes them and the other shows their factory values.
    const std::string service3 = "Service 3(Local Voice):\nAIFSN: 19\nCWMIN for 11A: 15\nCWMAX for 11A: 1023\n"
                                 "TXOP Limit for 11A: 0\nCWMIN for 11B: 31\nCWMAX for 11B: 1023\nTXOP Limit for 11B: 47\n";
    // Each set names one band and must leave the others alone. Band 1 of brs changes only the 11b
    // rates. Band 2 of service 3 turns the 11G lines from 7, 63 and 94 into 15, 1023 and 47, while
    // everything in service3 stays as it was. After "-s edca 0 0" the same show command prints the
    // other profile, under another heading.
    const Case cases[] = {
        {"basic rate sets", {}, {"-g", "brs", "0"},
         "--- Basic Rate Set ---\ndot11aRateSet: 6 12 24\ndot11bRateSet: 1 2 5.5 11\ndot11gRateSet: 6 12 24\n"},
        {"11b basic rates", {{"-s", "brs", "0", "1", "1 2"}}, {"-g", "brs", "0"},
         "--- Basic Rate Set ---\ndot11aRateSet: 6 12 24\ndot11bRateSet: 1 2\ndot11gRateSet: 6 12 24\n"},
        {"rate set longer than its field", {}, {"-s", "brs", "0", "1", std::string(70, '1')}, rc(22)},
        {"one service", {}, {"-g", "edcaParam", "0", "3"},
         "--- WMM EDCA ---\n" + service3 + "CWMIN for 11G: 7\nCWMAX for 11G: 63\nTXOP Limit for 11G: 94\n\n"},
        {"one band of one service", {{"-s", "edcaParam", "0", "3", "2", "15", "1023", "47"}}, {"-g", "edcaParam", "0", "3"},
         "--- WMM EDCA ---\n" + service3 + "CWMIN for 11G: 15\nCWMAX for 11G: 1023\nTXOP Limit for 11G: 47\n\n",
         {{"edcaWmeAcvoLocal", "00:13:00:0f:03:ff:00:00:1f:03:ff:2f:00:0f:03:ff:2f"}}},
        {"the maker's profile", {{"-s", "edca", "0", "0"}}, {"-g", "edcaParam", "0", "7"},
         "--- Halvix EDCA ---\nService 7(Broadcast Voice):\nAIFSN: 39\nCWMIN for 11A: 15\nCWMAX for 11A: 1023\n"
         "TXOP Limit for 11A: 0\nCWMIN for 11B: 31\nCWMAX for 11B: 1023\nTXOP Limit for 11B: 47\nCWMIN for 11G: 7\n"
         "CWMAX for 11G: 63\nTXOP Limit for 11G: 94\n\n"},
    };
    for (const Case &c : cases)
        check(c);

    // All eight services in order, service 4 named as the tool names it.
    SetUp();
    Result all = tool({"-g", "edcaParam", "0"});
    // One heading line plus eight services of twelve lines makes 97. The twelve are the service
    // name, AIFSN, three lines for each of three bands, and the blank line at the end.
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 1 + 8 * 12);
    EXPECT_NE(all.out.find("Service 4(Broadcast Backgroud):\nAIFSN: 20\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("Service 0(Local Background):\nAIFSN: 16\n"), std::string::npos);
}

// This getter prints a single line without the usual "---" heading. Only the fixed beginning is
// compared, and the rest of the line is left open.
TEST_F(SdkTool, DscpGetterPrintsItsOwnLine)
{
    Result r = tool({"-g", "dscp", "0"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.rfind("DSCP to TCID default mapping is ", 0), 0u) << r.out;
}

TEST_F(SdkTool, RadioParameterCommands)
{
    FakeVem peer;
    // Several rows depend on how one word changes what the others mean. A rate text is required
    // when adaptation is 0 and left out when it is 1. Channel 0 needs a selection mode, so "0"
    // alone is refused but "0 1 30" gives periodic selection every 30 minutes. Some values change
    // form on the way: 5 for bcastB is stored as 11 and shown as 5, and the dfs levels 85 and 45
    // are typed without a sign but shown as -85 and -45. Showing service 8 prints just the
    // heading, while setting it gives 40.
    const Case cases[] = {
        {"rate needs a fixed rate text without adaptation", {}, {"-s", "rte", "0", "0", "0"}, rc(24)},
        {"fixed rate", {{"-s", "rte", "0", "0", "0", "54"}}, {"-g", "rte", "0"}, "--- Rate ---\nackMode: 0\nrate: 54\n",
         {{"rateAdaptType", "0"}}},
        {"rate text longer than its field", {}, {"-s", "rte", "0", "0", "0", "123456"}, rc(6)},
        {"automatic rate", {{"-s", "rte", "0", "0", "1"}}, {"-g", "rte", "0"}, "--- Rate ---\nackMode: 0\nautoAdaptType: 1\n"},
        {"beacon", {{"-s", "bec", "0", "200", "3"}}, {"-g", "bec", "0"}, "--- Beacon ---\nbeaconPeriod: 200mSecs\ndtimCount: 3\n"},
        {"beacon count", {}, {"-s", "bec", "0", "200"}, "Incorrect number of arguments\n" + rc(24)},
        {"mac keeps the retry thresholds", {{"-s", "mac", "0", "2000", "2300", "6", "6"}}, {"-g", "mac", "0"},
         "--- DOT11 MAC ---\nfragThreshold: 2000\nrtsThreshold: 2300\nshortRetryLimit: 6\nlongRetryLimit: 6\n"
         "retryThreshold0: 0\nretryThreshold1: 0\n"},
        {"mac with nine words", {}, {"-s", "mac", "0", "1", "2", "3", "4", "5"}, rc(24)},
        {"channel 0 alone", {}, {"-s", "chn", "0", "0"}, "Invalid channel 0\n" + rc(24)},
        {"periodic selection", {{"-s", "chn", "0", "0", "1", "30"}}, {"-g", "chn", "0"},
         "--- Channel ---\nchannel: DFS\nautoSelMode: periodic\nchanSelPeriod: 30minutes\n"},
        {"fixed channel", {{"-s", "chn", "0", "6"}}, {"-g", "chn", "0"}, "--- Channel ---\nchannel: 6\n"},
        {"primary and secondary", {{"-s", "chn", "0", "3", "7"}}, {"-g", "chn", "0"},
         "--- Channel ---\nPrimary : 3\nSecondary : 7\n"},
        {"world mode", {{"-s", "wom", "1", "US"}}, {"-g", "wom"}, "--- World Mode ---\nmultiDomainEnabled: yes\ncountryCode: US\n"},
        {"11b broadcast rate", {{"-s", "bcastB", "0", "5"}}, {"-g", "bcastB", "0"},
         "--- Broadcast Rate for pure 11b ---\nB Rate: 5\n", {{"broadcastRateB", "11"}}},
        {"11b broadcast rate refused", {}, {"-s", "bcastB", "0", "6"}, rc(102)},
        {"11g broadcast rate", {{"-s", "bcastG", "0", "54"}}, {"-g", "bcastG", "0"},
         "--- Broadcast Rate for mixed 11b/g ---\nG Rate: 54\n"},
        {"11a/g broadcast rate refused", {}, {"-s", "bcastAG", "0", "7"}, rc(100)},
        {"edca service out of range", {}, {"-g", "edcaParam", "0", "8"}, "--- WMM EDCA ---\n"},
        {"edca set service out of range", {}, {"-s", "edcaParam", "0", "8", "0", "1", "2", "3"}, rc(40)},
        {"dfs weights", {{"-s", "dfs", "4000000", "20", "80", "85", "45", "0", "60"}}, {"-g", "dfs"},
         "--- DFS Params ---\ncbSwitch:    4000000\nrssiWeight:  20\ncountWeight: 80\nminRssi:     -85\n"
         "maxRssi:     -45\nminCount:    0\nmaxCount:    60\n"},
    };
    for (const Case &c : cases)
        check(c);
}

TEST_F(SdkTool, SecurityCommands)
{
    FakeVem peer;
    // Two addresses of 17 characters with one blank between them, 35 in all. The short-list row
    // drops the first character, leaving 34 where a count of 2 needs 35, and is refused with 90.
    const std::string twoMacs = "00:11:22:33:44:55 66:77:88:99:aa:bb";
    // Texts that are too long are not all treated alike: an SSID of 40 characters is cut to 32,
    // but a pre-shared key of 70 is refused with 41. Switching wpa, wep or the address list off
    // needs no valid further words, while switching wpa or wep on does. Four NULL keys select
    // dynamic WEP, whereas one real key leaves the others empty. For radsrv the server count must
    // match the triples that follow, so 3 with a single triple gives 24, and 4 is refused with 84
    // for the count itself.
    const Case cases[] = {
        {"ssid", {{"-s", "ssid", "hvx lab"}}, {"-g", "ssid"}, "--- SSID ---\nSSID: hvx lab\nSSID length: 7\n",
         {{"ssId", "\"hvx lab\""}}, {{"ssid", "\"hvx lab\""}}},
        {"long ssid is cut", {{"-s", "ssid", std::string(40, 's')}}, {"-g", "ssid"},
         "--- SSID ---\nSSID: " + std::string(32, 's') + "\nSSID length: 32\n"},
        {"open", {{"-s", "open", "1"}}, {"-g", "open"}, "--- OPEN ---\nenabled: yes\n", {}, {{"openAccessEnabled", "true"}}},
        {"wpa off alone", {}, {"-s", "wpa", "0"}, "", {}, {{"wpaEnabled", "false"}}},
        {"wpa on alone", {}, {"-s", "wpa", "1"}, rc(24)},
        {"wpa2 psk aes", {{"-s", "wpa", "2", "1", "0"}}, {"-g", "wpa"},
         "--- WPA ---\nenabled: yes\nmode: WPA-2\nauthTypes: WPA-PSK\nencTypes: AES-only\n", {},
         {{"wpaEnabled", "true"}, {"mixedIeMode", "2"}}},
        {"psk", {{"-s", "wpa", "3", "1", "2"}, {"-s", "psk", "correct horse battery"}}, {"-g", "psk"},
         "--- WPA PSK ---\nPSK: correct horse battery\nlen: 21\n"},
        {"psk longer than its field", {{"-s", "wpa", "3", "1", "2"}}, {"-s", "psk", std::string(70, 'a')}, rc(41)},
        {"wep on alone", {}, {"-s", "wep", "1"}, "Incorrect number of arguments\n" + rc(24)},
        {"wep off", {}, {"-s", "wep", "0"}, "", {}, {{"wepEnabled", "false"}}},
        {"wep keys", {{"-s", "wep", "1", "5", "1", "0102030405", "NULL", "NULL", "NULL"}}, {"-g", "wep"},
         "--- WEP ---\nenabled: yes\nwepKeyLen: 5\ndefaultKeyId: 1\nkey1: 0102030405\nkey2: \nkey3: \nkey4: \n"},
        {"dynamic wep", {}, {"-s", "wep", "1", "13", "1", "NULL", "NULL", "NULL", "NULL"}, "", {},
         {{"dynamicWepEnabled", "true"}}},
        {"timeouts", {{"-s", "tmr", "3600", "600"}}, {"-g", "tmr"}, "--- Timeouts ---\nsessionTimeout: 3600\ngroupKeyTimeout: 600\n"},
        {"mac auth", {{"-s", "macauth", "0", "2"}}, {"-g", "macauth", "0"},
         "--- Static WEP Auth Type ---\nmacAuthType: shared key\n"},
        {"mac list", {{"-s", "macacl", "1", "2", twoMacs}}, {"-g", "macacl"},
         "--- MAC-ACL ---\nmacAclMode: positive(whitelist)\nnumEntries: 2\nMAC-ACL list:\n00:11:22:33:44:55\n66:77:88:99:aa:bb\n"},
        {"mac list short", {}, {"-s", "macacl", "1", "2", twoMacs.substr(1)}, rc(90)},
        {"mac list count 0", {}, {"-s", "macacl", "1", "0", twoMacs}, rc(88)},
        {"mac list count 257", {}, {"-s", "macacl", "1", "257", twoMacs}, rc(88)},
        {"mac list off ignores the rest", {{"-s", "macacl", "1", "2", twoMacs}, {"-s", "macacl", "0", "5", "x"}},
         {"-g", "macacl"}, "--- MAC-ACL ---\nmacAclMode: disabled\n"},
        {"one radius server", {{"-s", "radsrv", "5", "3", "1", "127.0.0.1", "1812", "testing123"}}, {"-g", "radsrv"},
         "--- RADIUS server parameters ---\nTimeout in seconds: 5\nMaximum Tries: 3\nNumber of servers: 1\n"
         "Server Name: 127.0.0.1\nServer Port: 1812\nServer Shared Secret: testing123\n"},
        {"three radius servers", {}, {"-s", "radsrv", "5", "3", "3", "a", "1", "s", "b", "2", "t", "c", "3", "u"}, ""},
        {"radius server triple incomplete", {}, {"-s", "radsrv", "5", "3", "1", "a", "1"}, rc(24)},
        {"radius line too long", {}, {"-s", "radsrv", "5", "3", "3", "a", "1", "s", "b", "2", "t", "c", "3", "u", "x"},
         rc(24)},
        {"more servers named than given", {}, {"-s", "radsrv", "5", "3", "3", "a", "1", "s"}, rc(24)},
        {"server count beyond three", {}, {"-s", "radsrv", "5", "3", "4", "a", "1", "s"}, rc(84)},
    };
    for (const Case &c : cases)
        check(c);

    SetUp();
    set("1x.conf", "macAuthType", "7");
    // A number without a name is printed along with the word "invalid", so the stored value can
    // still be read from the output.
    EXPECT_EQ(tool({"-g", "macauth", "0"}).out, "--- Static WEP Auth Type ---\nmacAuthType: invalid (7)\n");
}

TEST_F(SdkTool, StatusAndActions)
{
    FakeVem peer;
    std::string radinfo = "--- Radio INFO parameters: Total (1) ---\nRadio: wlan0\ncountryCode: US \nproduct ID: 7\n"
                          "board Rev ID: 2\nboard Major Rev ID: 1\nboard Minor Rev ID: 0\ntotal STA associated: 1\n"
                          "operChanRssi: -40\nnumStas: 1\nchannelUtilizations: 12\nextAntFlag: 0\nnumTxChain: 2\n"
                          "numRxChain: 2\nproductBands: 1\nchnBondAllowed: 0\nnumChan: 11\n";
    for (int j = 1; j <= 11; ++j)
        radinfo += "  " + std::to_string(j) + ": " + std::to_string(j) + "\n";
    radinfo += "\n";
    // Counter names must match in full: "tx1" is refused although "tx1Mbps" exists. An unknown
    // name gets its own line, does not stop the names after it and adds no result code.
    // Disassociating the unknown station likewise reports code 3 inside the printed answer,
    // without the usual "Result code" line. Commit all is refused with 80 on the factory files and
    // accepted once open access is on.
    const Case cases[] = {
        {"radio information", {}, {"-g", "radinfo"}, radinfo},
        {"radio information takes no radio", {}, {"-g", "radinfo", "0"}, rc(24)},
        {"radios", {}, {"-g", "rad"},
         "--- Radio parameters ---\nifIndex: 5\nifcName: wlan0\nopStatus: enable\nadminStatus: enable\nfreq: 6\n"
         "SSID: hvx lab\npersona: AP\nBSSID: 02:00:00:00:01:00\n\nTotal: 1\n"},
        {"stations", {}, {"-g", "sta"}, "--- Station parameters ---\nifIndex: 5\nMAC: 00:11:22:33:44:55\n\nTotal: 1\n"},
        {"radio statistics", {}, {"-g", "radstats", "0"},
         "--- Radio Statistics ---\ntx1Mbps          17\nrx54Mbps         4\n"},
        {"radio counters", {}, {"-g", "radstats", "0", "tx1Mbps", "nosuch", "tx1"},
         "--- Radio Statistics ---\ntx1Mbps                       17\nInvalid fieldName \"nosuch\"\n"
         "Invalid fieldName \"tx1\"\n"},
        {"statistics error text", {}, {"-g", "radstats", "1"}, "Invalid radio\n" + rc(1)},
        {"station statistics need an address", {}, {"-g", "stastats", "0"}, rc(24)},
        {"station statistics", {}, {"-g", "stastats", "0", "00:11:22:33:44:55"},
         "--- Station Statistics ---\ntxFrames         9\nrxFrames         3\n"},
        {"disassociate", {}, {"-a", "dis", "00:11:22:33:44:55"},
         "Recv: (30) 01:05:00:1e:00:00:4e:20:00:0c:00:07:00:0c:00:11:22:33:44:55:00:03:00:0a:00:0a:00:00:00:00\n"
         "macAddr 00:11:22:33:44:55\nResult Code 0\n"},
        {"disassociate an unknown station", {}, {"-a", "dis", "00:11:22:33:44:66"},
         "Recv: (30) 01:05:00:1e:00:00:4e:20:00:0c:00:07:00:0c:00:11:22:33:44:66:00:03:00:0a:00:0a:00:00:00:03\n"
         "macAddr 00:11:22:33:44:66\nResult Code 3\n"},
        {"commit radio", {}, {"-s", "cgr"}, "Applied commit radio global settings\n"},
        {"commit all without a security mode", {}, {"-s", "cga"}, rc(80)},
        {"commit all", {{"-s", "open", "1"}}, {"-s", "cga"}, "Applied commit-all global settings\n"},
    };
    for (const Case &c : cases)
        check(c);
    auto got = FakeVem::received();
    EXPECT_NE(std::find(got.begin(), got.end(), "vem 0x010a"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "zaq 0x2902"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "vem 0x0104 00004e20000c0007000c001122334455"), got.end());

    // Reset to the factory files, nothing committed.
    SetUp();
    // Makes the stored files differ from the factory ones first, since otherwise a reset that did
    // nothing would pass the comparisons below.
    ASSERT_EQ(tool({"-s", "ssid", "changed"}).status, 0);
    // Clears the record after the SSID change and before the reset, so that the final check for an
    // empty record speaks only about the reset.
    std::remove(FakeVem::log().c_str());
    Result r = tool({"-a", "rstdef"});
    EXPECT_EQ(r.out, "Applied reset-to-defaults\nApply commit-all global settings to take effect\n");
    // Compares the whole text of each file, so comments, order and blank lines must come back too,
    // not just the values.
    EXPECT_EQ(slurp(root() + "/var/vemDefaults"), slurp(root() + "/etc/vemDefaults.orig"));
    EXPECT_EQ(slurp(root() + "/var/1x.conf"), slurp(root() + "/etc/1x.conf.orig"));
    EXPECT_TRUE(FakeVem::received().empty());
}

// The real authentication agent re-reads what the tool stored on -s cga.
TEST_F(SdkTool, CommitAllIsActedOnByTheAgent)
{
    FakeVem peer(false, false);
    RealZaq zaq;
    // The key has 64 hexadecimal digits and is accepted, while the 70 characters in
    // SecurityCommands are not. These three calls must print nothing, so that the commit below
    // works on settings known to be stored.
    for (const Words &w : std::vector<Words>{{"-s", "ssid", "lab two"}, {"-s", "wpa", "2", "1", "0"},
                                             {"-s", "psk", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}})
        ASSERT_EQ(tool(w).out, "");
    EXPECT_EQ(tool({"-s", "cga"}).out, "Applied commit-all global settings\n");
    // The agent works in its own time after the tool has ended, so its log is waited for and not
    // read just once. The second text proves that it picked up both the new SSID and the key.
    EXPECT_TRUE(waitForText(RealZaq::log(), "zaqResetConfig: Will clear all configuration"));
    EXPECT_TRUE(waitForText(RealZaq::log(), "Read SSID lab two and a WPA pre-shared key"))
        << slurp(RealZaq::log()).value_or("");
}

// Texts of the radio manager longer than their fields: the library keeps
// them terminated within the field, and the tool prints no byte past it.
TEST_F(SdkTool, FullLengthTextsFromTheRadioManager)
{
    setenv("FAKE_VEM_IFNAME", "abcdefghijklmnopqrstuvwxyz", 1);
    setenv("FAKE_VEM_SSID", std::string(40, 'S').c_str(), 1);
    FakeVem peer;
    unsetenv("FAKE_VEM_IFNAME");
    unsetenv("FAKE_VEM_SSID");
    // The name of 26 letters ends after 16, at "p", and the SSID of 40 characters ends after 32.
    // The lines that follow must be intact, which shows that neither text ran on into its
    // neighbour.
    EXPECT_EQ(tool({"-g", "rad"}).out,
              "--- Radio parameters ---\nifIndex: 5\nifcName: abcdefghijklmnop\nopStatus: enable\nadminStatus: enable\n"
              "freq: 6\nSSID: " + std::string(32, 'S') + "\npersona: AP\nBSSID: 02:00:00:00:01:00\n\nTotal: 1\n");
}

TEST_F(SdkTool, FailuresAreLoggedUnderTheToolsName)
{
    // No radio manager: the request fails and the log names the operation.
    Result r = tool({"-g", "rad"});
    EXPECT_EQ(r.out, rc(48));
    EXPECT_TRUE(Syslog::get().has("hvxSdkGetRadioParam() failed"));
    // Checks every message since the mark, not just the one searched for, so a single line logged
    // under another name fails the test.
    for (const std::string &l : Syslog::get().since())
        EXPECT_EQ(l.rfind(" HVXSDKTOOL: ", 0), 0u) << l;
    // Starts a new stretch of log, so that the search below sees only messages of the second call.
    Syslog::get().mark();
    EXPECT_EQ(tool({"-s", "wme", "0", "7"}).out, rc(49));
    EXPECT_TRUE(Syslog::get().has("hvxSdkSetWme() failed"));
}

// A radio manager that is present but does not answer is reported differently from one that is
// absent. Here the lists come out with a total of 0 and no result code, while the test above gets
// 48 for the same "-g rad".
TEST_F(SdkTool, SilentRadioManagerCountsAsNothingFilledIn)
{
    FakeVem peer(true);
    // Passed on to the tool through the environment. It has to be removed at the end, or later
    // tests in this process would run with it too; the checks in between are EXPECTs, so a
    // mismatch does not skip the removal.
    setenv("HVX_SDK_ANSWER_MS", "200", 1);
    EXPECT_EQ(tool({"-g", "rad"}).out, "--- Radio parameters ---\nTotal: 0\n");
    EXPECT_EQ(tool({"-g", "radinfo"}).out, "--- Radio INFO parameters: Total (0) ---\n");
    EXPECT_EQ(tool({"-g", "radstats", "0", "tx1Mbps"}).out,
              "--- Radio Statistics ---\nInvalid fieldName \"tx1Mbps\"\n");
    unsetenv("HVX_SDK_ANSWER_MS");
}

} // namespace
