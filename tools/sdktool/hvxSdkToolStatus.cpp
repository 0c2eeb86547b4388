// Status queries of the radio manager, version, disassociation, commits and
// the reset to the factory files.
#include "hvxSdkTool.h"

#include "hvxAsfUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hvxsdktool {

namespace {

// Runs the commands that ask for state or trigger an action, each as one handler that checks its
// word count, calls the library and prints the outcome. Large results go into buffers that are
// cleared before each call, and list loops are bounded by the tool's own array sizes, whatever
// count is reported. The two statistics commands share printStats, which prints the raw text or
// picks single counters from it. statusCommands hands out the handlers by option letter, with
// commits among the settings and disruptive actions under a letter of their own.
tHvxSdkRc radinfo(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkRadioInfo info[HVX_SDK_MAX_RADIOS];
    std::memset(info, 0, sizeof info);
    tHvxSdkRc rc = hvxSdkGetRadioInfo(info);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetRadioInfo", rc);
    // The number of radios is read from the first record. The clearing above makes it 0 if the
    // library leaves that record untouched, and then no radio is listed.
    uint32_t total = info[0].numRadios;
    std::printf("--- Radio INFO parameters: Total (%ld) ---\n", static_cast<long>(total));
    // Never more records than the tool holds.
    uint32_t shown = std::min<uint32_t>(total, HVX_SDK_MAX_RADIOS);
    for (uint32_t i = 0; i < shown; ++i) {
        const tHvxSdkRadioInfo &r = info[i];
        std::printf("Radio: wlan%d\n", static_cast<int>(i));
        // The country code is printed as three single characters, so it needs no terminator.
        std::printf("countryCode: %c%c%c\n", r.countryCode[0], r.countryCode[1], r.countryCode[2]);
        std::printf("product ID: %d\n", r.productId);
        std::printf("board Rev ID: %d\n", r.boardRevId);
        std::printf("board Major Rev ID: %d\n", r.boardMajorRevId);
        std::printf("board Minor Rev ID: %d\n", r.boardMinorRevId);
        std::printf("total STA associated: %d\n", static_cast<int>(r.totalStaAssociated));
        std::printf("operChanRssi: %d\n", r.operChanRssi);
        std::printf("numStas: %d\n", r.numStas);
        std::printf("channelUtilizations: %d\n", r.channelUtilizations);
        std::printf("extAntFlag: %d\n", static_cast<int>(r.extAntFlag));
        std::printf("numTxChain: %d\n", r.numTxChain);
        std::printf("numRxChain: %d\n", r.numRxChain);
        std::printf("productBands: %d\n", r.productBands);
        std::printf("chnBondAllowed: %d\n", r.chnBondAllowed);
        std::printf("numChan: %d\n", r.numChan);
        // The channel count comes from the record and is cut to the size of the channel array
        // before it is used as a loop limit.
        int numChan = std::min<int>(r.numChan, HVX_SDK_MAX_CHANNELS);
        // Channels are numbered from 1 for the reader, hence the index j - 1.
        for (int j = 1; j <= numChan; ++j)
            std::printf("  %d: %d\n", j, r.channels[j - 1]);
        std::printf("\n");
    }
    return 0;
}

tHvxSdkRc rad(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkRadioParamList list;
    std::memset(&list, 0, sizeof list);
    tHvxSdkRc rc = hvxSdkGetRadioParam(&list);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetRadioParam", rc);
    std::puts("--- Radio parameters ---");
    // The loop stops at the array size, while the total printed at the end is the count the
    // library reported.
    uint32_t shown = std::min<uint32_t>(list.numRadios, HVX_SDK_MAX_RADIOS);
    for (uint32_t i = 0; i < shown; ++i) {
        const tHvxSdkRadioParam &r = list.radio[i];
        std::printf("ifIndex: %d\n", static_cast<int>(r.ifIndex));
        printField("ifcName: %s\n", r.ifcName, sizeof r.ifcName);
        std::printf("opStatus: %s\n", r.opStatus != 0 ? "enable" : "disable");
        std::printf("adminStatus: %s\n", r.adminStatus != 0 ? "enable" : "disable");
        std::printf("freq: %d\n", static_cast<int>(r.freq));
        // A second frequency of 0 means there is none to show, so the line is left out.
        if (r.secondaryFreq != 0)
            std::printf("secondary freq: %d\n", static_cast<int>(r.secondaryFreq));
        printField("SSID: %s\n", r.ssid, sizeof r.ssid);
        std::printf("persona: %s\n", r.persona == 1 ? "AP" : "BP");
        printField("BSSID: %s\n", r.bssid, sizeof r.bssid);
        std::printf("\n");
    }
    std::printf("Total: %d\n", static_cast<int>(list.numRadios));
    return 0;
}

tHvxSdkRc sta(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    // 256 entries: kept off the stack of a short-lived tool all the same.
    static tHvxSdkStationParamList list;
    // The static list would keep the entries of an earlier call in the same process, so it is
    // cleared each time.
    std::memset(&list, 0, sizeof list);
    tHvxSdkRc rc = hvxSdkGetStationParam(&list);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetStationParam", rc);
    std::puts("--- Station parameters ---");
    uint32_t shown = std::min<uint32_t>(list.numStations, HVX_SDK_MAX_STATIONS);
    for (uint32_t i = 0; i < shown; ++i) {
        std::printf("ifIndex: %d\n", static_cast<int>(list.sta[i].ifIndex));
        printField("MAC: %s\n", list.sta[i].macAddr, sizeof list.sta[i].macAddr);
    }
    std::printf("\nTotal: %d\n", static_cast<int>(list.numStations));
    return 0;
}

// The counter lines of a statistics text, or the whole text.
void printStats(const char *heading, char *text, size_t size, const Line &l, int wholeTextN, int firstName)
{
    // Ends the text inside its buffer before anything reads it, since both fputs and the field
    // search run until a terminator.
    text[size - 1] = '\0';
    std::puts(heading);
    // wholeTextN is the word count of a line without field names: 4 for radstats and 5 for
    // stastats, which also names a station. In that case the text is printed as it came.
    if (l.n() == wholeTextN) {
        std::fputs(text, stdout);
        return;
    }
    // Field names start at firstName, just behind the fixed arguments, and run to the end of the
    // line.
    for (int i = firstName; l.has(i); ++i) {
        const char *name = l.arg(i);
        long value = getStatsFieldValue(name, text);
        // A result of -1 stands for a name that was not found. It is reported and the loop goes
        // on, so one wrong name does not hide the other counters and the command still returns 0.
        if (value == -1)
            std::printf("Invalid fieldName \"%s\"\n", name);
        else
            std::printf("%-20s%12ld\n", name, value);
    }
}

tHvxSdkRc radstats(const Line &l)
{
    if (l.n() < 4 || !l.has(1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    static tHvxSdkRadioStats stats;
    std::memset(&stats, 0, sizeof stats);
    // The structure is both request and reply. The radio must be set after the clearing, which
    // would otherwise wipe it, and before the call.
    stats.radioId = static_cast<uint16_t>(num(l.arg(1)));
    tHvxSdkRc rc = hvxSdkGetRadioStats(&stats);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetRadioStats", rc);
    printStats("--- Radio Statistics ---", stats.text, sizeof stats.text, l, 4, 2);
    return 0;
}

tHvxSdkRc stastats(const Line &l)
{
    if (l.n() < 5 || !l.has(2))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    static tHvxSdkStaStats stats;
    std::memset(&stats, 0, sizeof stats);
    stats.radioId = static_cast<uint16_t>(num(l.arg(1)));
    // The station address is a second part of the request, so it too is written between the
    // clearing and the call.
    hvxAsfStr2MacAddr(l.arg(2), stats.staMacAddr);
    tHvxSdkRc rc = hvxSdkGetStaStats(&stats);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetStaStats", rc);
    printStats("--- Station Statistics ---", stats.text, sizeof stats.text, l, 5, 3);
    return 0;
}

// Takes no notice of the line, so extra words are accepted here, unlike in the other handlers of
// this table.
tHvxSdkRc ver(const Line &)
{
    const char *v = hvxSdkGetVersion();
    // A null version is replaced by an empty text because printing a null pointer with %s is
    // undefined.
    std::printf("HVX SDK Version: %s\n", v != nullptr ? v : "");
    return 0;
}

tHvxSdkRc dis(const Line &l)
{
    if (l.n() != 4 || !l.has(1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0}; // a short address text leaves zeros
    hvxAsfStr2MacAddr(l.arg(1), mac);
    tHvxSdkRc rc = sendDisAssocReq(mac);
    if (rc != 0)
        return HVX_TOOL_FAILED("sendDisAssocReq", rc);
    return 0;
}

// Resets the settings but does not commit them. As the printed hint says, a commit-all must
// follow, which is the separate cga command.
tHvxSdkRc rstdef(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkRc rc = hvxSdkResetToDefaults();
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkResetToDefaults", rc);
    std::puts("Applied reset-to-defaults");
    std::puts("Apply commit-all global settings to take effect");
    return 0;
}

// Commits through the radio call alone; cga below uses the call that commits everything.
tHvxSdkRc cgr(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkRc rc = hvxSdkCommitRadio();
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkCommitRadio", rc);
    std::puts("Applied commit radio global settings");
    return 0;
}

tHvxSdkRc cga(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkRc rc = hvxSdkCommitAll();
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkCommitAll", rc);
    std::puts("Applied commit-all global settings");
    return 0;
}

constexpr Keyword kStatusGet[] = {
    {"radinfo", radinfo}, {"rad", rad}, {"radstats", radstats}, {"sta", sta}, {"stastats", stastats}, {"ver", ver},
};
// Commits are reached through 's', as the step after changing settings.
constexpr Keyword kStatusSet[] = {{"cgr", cgr}, {"cga", cga}};
// Disassociation and the factory reset need the letter 'a', so the same keywords under 'g' or 's'
// find nothing.
constexpr Keyword kStatusAct[] = {{"dis", dis}, {"rstdef", rstdef}};

} // namespace

// Maps 'g', 's' and 'a' to the three tables above. The spans refer to static arrays and stay valid
// after the return, and an unknown letter gives an empty one.
std::span<const Keyword> statusCommands(char option)
{
    if (option == 'g')
        return kStatusGet;
    if (option == 's')
        return kStatusSet;
    if (option == 'a')
        return kStatusAct;
    return {};
}

} // namespace hvxsdktool
