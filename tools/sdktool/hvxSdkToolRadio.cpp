// Radio parameter records, broadcast rates, EDCA parameters and DFS weights.
#include "hvxSdkTool.h"

#include "hvxAsfLog.h"

#include <cstdio>
#include <cstring>

namespace hvxsdktool {

namespace {

// A radio's record as its getter fills it: N must be 4, argument 1 names
// the radio. 0, 24, or the getter's failure (logged).
template <class Record>
tHvxSdkRc readRadio(const Line &l, tHvxSdkRc (*getter)(Record *), const char *name, Record &p)
{
    // N is the length of the whole line: "hvxsdktool -g rte 0" has 4 words. has(1) is still
    // needed, since "hvxsdktool -g -g rte" also has 4 but nothing after the keyword; num() would
    // then turn the missing argument into radio 0.
    if (l.n() != 4 || !l.has(1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    // The caller's record may be uninitialised. It is cleared first, then the radio number goes in
    // as the getter's input.
    p = Record{};
    p.radioId = unum(l.arg(1));
    tHvxSdkRc rc = getter(&p);
    return rc != 0 ? HVX_TOOL_FAILED(name, rc) : 0;
}
// Passes the getter together with its own name as text, so the logged name cannot drift from the
// function called.
#define READ_RADIO(line, getter, record) readRadio((line), getter, #getter, (record))

// Prints either autoAdaptType or the rate and never both, so the rate text of an automatic record
// stays hidden. The radio_apply tests compare this output literally.
tHvxSdkRc getRte(const Line &l)
{
    tHvxSdkRateParam p;
    if (tHvxSdkRc rc = READ_RADIO(l, hvxSdkGetRateParam, p))
        return rc;
    std::puts("--- Rate ---");
    std::printf("ackMode: %d\n", static_cast<int>(p.ackMode));
    if (p.autoAdaptType != 0)
        std::printf("autoAdaptType: %d\n", static_cast<int>(p.autoAdaptType));
    else
        printField("rate: %s\n", p.rate, sizeof p.rate);
    return 0;
}

// Takes radio, ackMode and autoAdaptType (6 words), or the same with a rate text (7 words).
tHvxSdkRc setRte(const Line &l)
{
    if ((l.n() != 6 && l.n() != 7) || !l.has(l.n() == 7 ? 4 : 3))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkRateParam p{};
    p.radioId = unum(l.arg(1));
    p.ackMode = unum(l.arg(2));
    p.autoAdaptType = unum(l.arg(3));
    // A fixed rate needs its text, so the short form is accepted only with automatic adaptation
    // on.
    if (l.n() == 6 && p.autoAdaptType == 0)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    // A text too long for the field is refused here with the library's own code and is not cut
    // short; the library is not called.
    if (l.n() == 7 && !copyText(p.rate, sizeof p.rate, l.arg(4)))
        return HVX_TOOL_FAILED("hvxSdkSetRateParam", HVX_SDK_RC_INVALID_RATE_STRING);
    tHvxSdkRc rc = hvxSdkSetRateParam(&p);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetRateParam", rc) : 0;
}

tHvxSdkRc getBrs(const Line &l)
{
    tHvxSdkBasicRateSets p;
    if (tHvxSdkRc rc = READ_RADIO(l, hvxSdkGetBasicRateSetParam, p))
        return rc;
    std::puts("--- Basic Rate Set ---");
    printField("dot11aRateSet: %s\n", p.dot11aRateSet, sizeof p.dot11aRateSet);
    printField("dot11bRateSet: %s\n", p.dot11bRateSet, sizeof p.dot11bRateSet);
    printField("dot11gRateSet: %s\n", p.dot11gRateSet, sizeof p.dot11gRateSet);
    return 0;
}

// Sets one rate set per call, chosen by the mode argument, whereas getBrs shows the three sets
// together. That is why the two use different records.
tHvxSdkRc setBrs(const Line &l)
{
    if (l.n() != 6 || !l.has(3))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkBasicRateSetParam p{};
    p.radioId = unum(l.arg(1));
    p.mode = unum(l.arg(2));
    // copyText() empties the field when the text does not fit, so going on would hand the library
    // an empty rate set.
    if (!copyText(p.rateSet, sizeof p.rateSet, l.arg(3)))
        return HVX_TOOL_FAILED("hvxSdkSetBasicRateSetParam", HVX_SDK_RC_INVALID_RATE_SET_STRING);
    tHvxSdkRc rc = hvxSdkSetBasicRateSetParam(&p);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetBasicRateSetParam", rc) : 0;
}

tHvxSdkRc getBec(const Line &l)
{
    tHvxSdkBeaconParam p;
    if (tHvxSdkRc rc = READ_RADIO(l, hvxSdkGetBeaconParam, p))
        return rc;
    std::puts("--- Beacon ---");
    std::printf("beaconPeriod: %dmSecs\n", static_cast<int>(p.beaconPeriod));
    std::printf("dtimCount: %d\n", static_cast<int>(p.dtimPeriod));
    return 0;
}

// Both values must be given, as the record starts from zeros and not from the stored settings. A
// wrong word count is also reported on standard output.
tHvxSdkRc setBec(const Line &l)
{
    if (l.n() != 6 || !l.has(3)) {
        std::puts("Incorrect number of arguments");
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    }
    tHvxSdkBeaconParam p{};
    p.radioId = unum(l.arg(1));
    p.beaconPeriod = unum(l.arg(2));
    p.dtimPeriod = unum(l.arg(3));
    tHvxSdkRc rc = hvxSdkSetBeaconParam(&p);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetBeaconParam", rc) : 0;
}

tHvxSdkRc getMac(const Line &l)
{
    tHvxSdkDot11MacParam p;
    if (tHvxSdkRc rc = READ_RADIO(l, hvxSdkGetDot11MacParam, p))
        return rc;
    std::puts("--- DOT11 MAC ---");
    std::printf("fragThreshold: %d\n", static_cast<int>(p.fragThreshold));
    std::printf("rtsThreshold: %d\n", static_cast<int>(p.rtsThreshold));
    std::printf("shortRetryLimit: %d\n", static_cast<int>(p.shortRetryLimit));
    std::printf("longRetryLimit: %d\n", static_cast<int>(p.longRetryLimit));
    std::printf("retryThreshold0: %d\n", static_cast<int>(p.retryThreshold0));
    std::printf("retryThreshold1: %d\n", static_cast<int>(p.retryThreshold1));
    return 0;
}

// Reads the radio's current record, changes the fields given and writes it all back. With 8 words
// the two retry thresholds keep their stored values; with 10 they are replaced as well. Nine words
// are refused, so one threshold cannot be set alone.
tHvxSdkRc setMac(const Line &l)
{
    if ((l.n() != 8 && l.n() != 10) || !l.has(l.n() == 10 ? 7 : 5))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkDot11MacParam p{};
    p.radioId = unum(l.arg(1));
    // Has to run before the assignments below, because the getter fills the same record.
    tHvxSdkRc rc = hvxSdkGetDot11MacParam(&p);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetDot11MacParam", rc);
    p.fragThreshold = unum(l.arg(2));
    p.rtsThreshold = unum(l.arg(3));
    p.shortRetryLimit = unum(l.arg(4));
    p.longRetryLimit = unum(l.arg(5));
    if (l.n() == 10) {
        p.retryThreshold0 = unum(l.arg(6));
        p.retryThreshold1 = unum(l.arg(7));
    }
    rc = hvxSdkSetDot11MacParam(&p);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetDot11MacParam", rc) : 0;
}

// Channel 0 means that the radio picks its channel itself, and then the selection mode is shown.
// Otherwise the fixed channel is printed, as a pair if there is a secondary one. The period
// appears for periodic selection only.
tHvxSdkRc getChn(const Line &l)
{
    tHvxSdkChannelParam p;
    if (tHvxSdkRc rc = READ_RADIO(l, hvxSdkGetChannelParam, p))
        return rc;
    std::puts("--- Channel ---");
    if (p.channel != 0 && p.secondaryChannel != 0) {
        std::printf("Primary : %d\n", static_cast<int>(p.channel));
        std::printf("Secondary : %d\n", static_cast<int>(p.secondaryChannel));
    } else if (p.channel != 0) {
        std::printf("channel: %d\n", static_cast<int>(p.channel));
    } else {
        std::puts("channel: DFS");
        if (p.autoSelMode == 0) {
            std::printf("autoSelMode: %s\n", "startup");
        } else if (p.autoSelMode == 1) {
            std::printf("autoSelMode: %s\n", "periodic");
            std::printf("chanSelPeriod: %dminutes\n", static_cast<int>(p.chanSelPeriod));
        }
    }
    return 0;
}

// The word count decides the meaning of the third argument: "-s chn 0 6" sets a channel, "-s chn 0
// 6 10" adds a secondary one, and from 7 words on, as in "-s chn 0 0 1 30", arguments 3 and 4 are
// the selection mode and its period.
tHvxSdkRc setChn(const Line &l)
{
    if (l.n() < 5 || !l.has(2))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    // Starts from zeros and not from the stored record, so a channel given without a secondary one
    // passes 0 for the latter.
    tHvxSdkChannelParam p{};
    p.radioId = unum(l.arg(1));
    p.channel = unum(l.arg(2));
    if (l.n() <= 6) {
        // Channel 0 asks for automatic selection, which needs a mode and a period, so it is
        // accepted in the long form only.
        if (p.channel == 0) {
            std::printf("Invalid channel %d\n", 0);
            return HVX_SDK_RC_INVALID_NUM_ARGS;
        }
        if (l.n() == 6) {
            if (!l.has(3))
                return HVX_SDK_RC_INVALID_NUM_ARGS;
            p.secondaryChannel = unum(l.arg(3));
        }
    } else {
        if (!l.has(4))
            return HVX_SDK_RC_INVALID_NUM_ARGS;
        p.autoSelMode = unum(l.arg(3));
        p.chanSelPeriod = num(l.arg(4));
    }
    tHvxSdkRc rc = hvxSdkSetChannelParam(&p);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetChannelParam", rc) : 0;
}

// World mode is not kept per radio here: the command takes no argument, so N must be 3 and
// readRadio() does not fit.
tHvxSdkRc getWom(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkWorldMode p{};
    tHvxSdkRc rc = hvxSdkGetWorldMode(&p);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetWorldMode", rc);
    std::puts("--- World Mode ---");
    std::printf("multiDomainEnabled: %s\n", p.multiDomainEnabled != 0 ? "yes" : "no");
    printField("countryCode: %s\n", p.countryCode, sizeof p.countryCode);
    return 0;
}

tHvxSdkRc setWom(const Line &l)
{
    if ((l.n() != 4 && l.n() != 5) || !l.has(1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkWorldMode p{};
    p.multiDomainEnabled = unum(l.arg(1));
    tHvxSdkRc rc = hvxSdkSetWorldMode(&p);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetWorldMode", rc) : 0;
}

// The three broadcast rates differ in their operations, texts and codes.
struct Bcast {
    // The two names serve the failure log lines; they must match the functions beside them.
    const char *getterName;
    tHvxSdkRc (*getter)(tHvxSdkRadioValue *);
    const char *setterName;
    tHvxSdkRc (*setter)(const tHvxSdkRadioValue *);
    // Returned for a typed rate that has no code, and also for a stored code that has no rate.
    tHvxSdkRc invalid;
    const char *heading;
    // A printf format that receives exactly one int.
    const char *line;
    const char *invalidText;
};

constexpr Bcast kAG = {
    "hvxSdkGetBroadcastRateAG", hvxSdkGetBroadcastRateAG, "hvxSdkSetBroadcastRateAG", hvxSdkSetBroadcastRateAG,
    HVX_SDK_RC_INVALID_BCAST_RATE_AG, "--- Broadcast Rate for 11a or pure 11g ---", "AG Rate: %d\n",
    "Invalid broadcast rate for 11A, pure 11G specified!\nThe valid rates are -\nFor 802.11A: - 6, 9, 12, 18, 24, "
    "36, 48 or 54 \nFor 802.11G: - 1, 2, 5(for 5.5), 6, 9, 11, 12, 18, 24, 36, 48 or 54 \nFor Enhanced Rates: - 72, "
    "96, 108, 42, 84, 126, 144, 168, 192, 216, or 240 \n"};
constexpr Bcast kG = {
    "hvxSdkGetBroadcastRateG", hvxSdkGetBroadcastRateG, "hvxSdkSetBroadcastRateG", hvxSdkSetBroadcastRateG,
    HVX_SDK_RC_INVALID_BCAST_RATE_G, "--- Broadcast Rate for mixed 11b/g ---", "G Rate: %d\n",
    "Invalid broadcast rate for mixed 11B/G specified!\nThe valid rates are -\nFor 802.11B: - 1, 2, 5(for 5.5) or "
    "11\nFor 802.11G: - 1, 2, 5(for 5.5), 6, 9, 11, 12, 18, 24, 36, 48 or 54\nFor Enhanced Rates: - 72, 96, 108, 42, "
    "84, 126, 144, 168, 192, 216, or 240 \n"};
// setBcast() recognises this entry by its address, so it has to be passed by reference; a copy
// would be sent down the path of the other two.
constexpr Bcast kB = {
    "hvxSdkGetBroadcastRateB", hvxSdkGetBroadcastRateB, "hvxSdkSetBroadcastRateB", hvxSdkSetBroadcastRateB,
    HVX_SDK_RC_INVALID_BCAST_RATE_B, "--- Broadcast Rate for pure 11b ---", "B Rate: %d\n",
    "Invalid broadcast rate for pure 11B specified!\nThe valid rates are -\nFor 802.11B: - 1, 2, 5(for 5.5) or 11\n"};

// Reads the stored code and shows it as a rate in Mbit/s, in whole numbers, where 5 stands for
// 5.5.
tHvxSdkRc getBcast(const Line &l, const Bcast &b)
{
    if (l.n() != 4 || !l.has(1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkRadioValue rv{unum(l.arg(1)), 0};
    tHvxSdkRc rc = b.getter(&rv);
    if (rc != 0)
        return HVX_TOOL_FAILED(b.getterName, rc);
    // 0 marks "no such rate": a stored code that converts to nothing is reported as the entry's
    // invalid rate, and the heading is not printed.
    int32_t mbps = 0;
    convertIntToExtBroadcastRate(rv.value, &mbps);
    if (mbps == 0)
        return HVX_TOOL_FAILED(b.getterName, b.invalid);
    std::puts(b.heading);
    std::printf(b.line, static_cast<int>(mbps));
    return 0;
}

// Turns the typed rate into the stored code, and refuses it before the library is called if there
// is none.
tHvxSdkRc setBcast(const Line &l, const Bcast &b)
{
    if (l.n() != 5 || !l.has(2))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkRadioValue rv{unum(l.arg(1)), 0};
    int mbps = num(l.arg(2));
    int32_t code = 0;
    // Pure 11b allows four rates, so it has its own table. The codes count steps of 0.5 Mbit/s: 1
    // gives 2, 2 gives 4 and 11 gives 22. Typing 5.5 works as well, since num() stops at the point
    // and returns 5, which gives 11.
    if (&b == &kB) {
        switch (mbps) {
        case 1: code = 2; break;
        case 2: code = 4; break;
        case 5: code = 11; break;
        case 11: code = 22; break;
        default: break;
        }
    } else {
        convertExtToIntBroadcastRate(static_cast<uint32_t>(mbps), &code);
    }
    if (code == 0) {
        // The list of valid rates goes to the log; on standard output the user gets the result
        // line for the returned code.
        toolLog(__LINE__, "%s", b.invalidText);
        return b.invalid;
    }
    rv.value = static_cast<uint32_t>(code);
    tHvxSdkRc rc = b.setter(&rv);
    return rc != 0 ? HVX_TOOL_FAILED(b.setterName, rc) : 0;
}

// A keyword's function takes nothing but the command line, so these six bind the descriptor to it.
tHvxSdkRc getBcastAG(const Line &l) { return getBcast(l, kAG); }
tHvxSdkRc getBcastG(const Line &l) { return getBcast(l, kG); }
tHvxSdkRc getBcastB(const Line &l) { return getBcast(l, kB); }
tHvxSdkRc setBcastAG(const Line &l) { return setBcast(l, kAG); }
tHvxSdkRc setBcastG(const Line &l) { return setBcast(l, kG); }
tHvxSdkRc setBcastB(const Line &l) { return setBcast(l, kB); }

struct EdcaService {
    const char *name;
    const char *wmeKey;
    const char *hvxKey;
};

// The index is the service number that is typed and printed, so the order is part of the command's
// interface: 0 to 3 are the local services, 4 to 7 the broadcast ones. The limit 7 in the two
// functions below depends on this size.
constexpr EdcaService kServices[8] = {
    {"Local Background", "edcaWmeAcbkLocal", "edcaHvxAcbkLocal"},
    {"Local Best Effort", "edcaWmeAcbeLocal", "edcaHvxAcbeLocal"},
    {"Local Video", "edcaWmeAcviLocal", "edcaHvxAcviLocal"},
    {"Local Voice", "edcaWmeAcvoLocal", "edcaHvxAcvoLocal"},
    {"Broadcast Backgroud", "edcaWmeAcbk", "edcaHvxAcbk"},
    {"Broadcast Best Effort", "edcaWmeAcbe", "edcaHvxAcbe"},
    {"Broadcast Video", "edcaWmeAcvi", "edcaHvxAcvi"},
    {"Broadcast Voice", "edcaWmeAcvo", "edcaHvxAcvo"},
};

// Shows all eight services, or the one named by a second argument, from the parameter set of the
// profile the radio is using.
tHvxSdkRc getEdcaParam(const Line &l)
{
    if ((l.n() != 4 && l.n() != 5) || !l.has(l.n() == 5 ? 2 : 1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    uint32_t radio = unum(l.arg(1));
    tHvxSdkRadioValue profile{radio, 0};
    tHvxSdkRc rc = hvxSdkGetEdcaProfile(&profile);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetEdcaProfile", rc);
    // The profile picks which of the two keys of a service is read, so the same service number
    // gives other values after a profile change.
    bool wmm = profile.value != 0;
    std::puts(wmm ? "--- WMM EDCA ---" : "--- Halvix EDCA ---");
    int first = 0, last = 7;
    if (l.n() == 5) {
        first = last = num(l.arg(2));
        // The heading is already out at this point; an unknown service number adds nothing to it
        // and still counts as success.
        if (first < 0 || first > 7)
            return 0;
    }
    for (int s = first; s <= last; ++s) {
        // A new record for each service: radio and key name go in, the numbers come out. If a
        // later service fails, those before it have already been printed.
        tHvxSdkEdcaParams p{};
        p.radioId = radio;
        copyText(p.name, sizeof p.name, wmm ? kServices[s].wmeKey : kServices[s].hvxKey);
        rc = hvxSdkGetEdcaParams(&p);
        if (rc != 0)
            return HVX_TOOL_FAILED("hvxSdkGetEdcaParams", rc);
        std::printf("Service %d(%s):\n", s, kServices[s].name);
        std::printf("AIFSN: %d\n", p.aifsn);
        std::printf("CWMIN for 11A: %d\n", p.cwMin11a);
        std::printf("CWMAX for 11A: %d\n", p.cwMax11a);
        std::printf("TXOP Limit for 11A: %d\n", p.txopLimit11a);
        std::printf("CWMIN for 11B: %d\n", p.cwMin11b);
        std::printf("CWMAX for 11B: %d\n", p.cwMax11b);
        std::printf("TXOP Limit for 11B: %d\n", p.txopLimit11b);
        std::printf("CWMIN for 11G: %d\n", p.cwMin11g);
        std::printf("CWMAX for 11G: %d\n", p.cwMax11g);
        std::printf("TXOP Limit for 11G: %d\n\n", p.txopLimit11g);
    }
    return 0;
}

// Arguments are radio, service, mode, CWMIN, CWMAX and TXOP limit. They go into the set of the
// profile in use, for one service and one of the three modes.
tHvxSdkRc setEdcaParam(const Line &l)
{
    if (l.n() != 9 || !l.has(6))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    uint32_t radio = unum(l.arg(1));
    tHvxSdkRadioValue profile{radio, 0};
    tHvxSdkRc rc = hvxSdkGetEdcaProfile(&profile);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetEdcaProfile", rc);
    int s = num(l.arg(2));
    // Checked before the number is used as an index into kServices.
    if (s < 0 || s > 7)
        return HVX_SDK_RC_INVALID_ARGS;
    tHvxSdkEdcaParams p{};
    p.radioId = radio;
    copyText(p.name, sizeof p.name, profile.value != 0 ? kServices[s].wmeKey : kServices[s].hvxKey);
    // The stored record is read first because one mode's three values are replaced; AIFSN and the
    // other two modes must be written back unchanged.
    rc = hvxSdkGetEdcaParams(&p);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetEdcaParams", rc);
    // The casts keep the low bits, 16 for the window sizes and 8 for the TXOP limit: 300 typed as
    // a limit becomes 44.
    auto cwMin = static_cast<uint16_t>(num(l.arg(4)));
    auto cwMax = static_cast<uint16_t>(num(l.arg(5)));
    auto txop = static_cast<uint8_t>(num(l.arg(6)));
    // 0 selects 11a and 1 selects 11b; any other number goes to 11g.
    switch (num(l.arg(3))) {
    case 0:
        p.cwMin11a = cwMin, p.cwMax11a = cwMax, p.txopLimit11a = txop;
        break;
    case 1:
        p.cwMin11b = cwMin, p.cwMax11b = cwMax, p.txopLimit11b = txop;
        break;
    default:
        p.cwMin11g = cwMin, p.cwMax11g = cwMax, p.txopLimit11g = txop;
        break;
    }
    rc = hvxSdkSetEdcaParams(&p);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetEdcaParams", rc) : 0;
}

tHvxSdkRc getDfs(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkDfsParams p{};
    tHvxSdkRc rc = hvxSdkGetDfs(&p);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetDfs", rc);
    std::puts("--- DFS Params ---");
    std::printf("cbSwitch:    %d\n", p.cbSwitch);
    std::printf("rssiWeight:  %d\n", p.rssiWeight);
    std::printf("countWeight: %d\n", p.countWeight);
    std::printf("minRssi:     %d\n", p.minRssi);
    std::printf("maxRssi:     %d\n", p.maxRssi);
    std::printf("minCount:    %d\n", p.minCount);
    std::printf("maxCount:    %d\n", p.maxCount);
    return 0;
}

// Takes one to seven values and fills the fields from the first on; a field cannot be skipped to
// reach a later one.
tHvxSdkRc setDfs(const Line &l)
{
    if (l.n() < 4 || !l.has(1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkDfsParams p{};
    // The current values come first, so fields without an argument are written back as they were.
    tHvxSdkRc rc = hvxSdkGetDfs(&p);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetDfs", rc);
    // Fields in argument order; the signal-strength limits are typed
    // positive and stored negated.
    int32_t *fields[] = {&p.cbSwitch, &p.rssiWeight, &p.countWeight, &p.minRssi,
                         &p.maxRssi,  &p.minCount,   &p.maxCount};
    // Ends at the last argument given. "hvxsdktool -s dfs 1 2" has 5 words, so i = 1 and i = 2
    // pass and i = 3 would need 6.
    for (int i = 1; i <= 7 && l.n() >= 3 + i && l.has(i); ++i) {
        // Arguments 4 and 5 change sign: 70 is stored as -70, and getDfs prints it that way.
        // Subtracting as unsigned keeps the negation defined even for the lowest int, whose
        // positive counterpart does not exist.
        int v = num(l.arg(i));
        *fields[i - 1] = (i == 4 || i == 5) ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
    }
    rc = hvxSdkSetDfs(&p);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetDfs", rc) : 0;
}

constexpr Keyword kRadioGet[] = {
    {"rte", getRte}, {"brs", getBrs}, {"bec", getBec}, {"mac", getMac}, {"chn", getChn}, {"wom", getWom},
    {"bcastAG", getBcastAG}, {"bcastG", getBcastG}, {"bcastB", getBcastB}, {"edcaParam", getEdcaParam},
    {"dfs", getDfs},
};
// Holds the same keywords as the table above; the option letter alone decides whether a word shows
// or sets.
constexpr Keyword kRadioSet[] = {
    {"rte", setRte}, {"brs", setBrs}, {"bec", setBec}, {"mac", setMac}, {"chn", setChn}, {"wom", setWom},
    {"bcastAG", setBcastAG}, {"bcastG", setBcastG}, {"bcastB", setBcastB}, {"edcaParam", setEdcaParam},
    {"dfs", setDfs},
};

} // namespace

// Any other letter, 'a' included, gets an empty span, so the lookup finds nothing here. The
// returned spans point at arrays that live as long as the program.
std::span<const Keyword> radioCommands(char option)
{
    if (option == 'g')
        return kRadioGet;
    if (option == 's')
        return kRadioSet;
    return {};
}

} // namespace hvxsdktool
