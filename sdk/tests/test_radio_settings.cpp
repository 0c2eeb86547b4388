// Settings of /var/vemDefaults: one table of cases per group of setters,
// each case starting from one known file and comparing the saved file line
// by line, byte for byte.
#include <cstring>
#include <functional>

#include "sdk_test_util.h"

namespace {

using namespace sdktest;

// The starting state opens most gates: standard extensions, b/g mode, WME and QoS are on, so a
// case closes only the gate it tests. A fixed rate is stored as twice its Mb/s figure: 12 here
// stands for 6 Mb/s, an a/g rate, which is why a case about b rates first sets 2 (1 Mb/s) or 22
// (11 Mb/s). Changing a value here shifts the meaning of every case that does not override it.
const std::string kBase = "radioStandardExt=1\n"
                          "ERPFlag=1\n"
                          "adminDot11bStaFlag=1\n"
                          "wmeEnabledFlag=1\n"
                          "QoSFlag=1\n"
                          "ackMode=0\n"
                          "rateAdaptType=0\n"
                          "fixedRate=12\n"
                          "radio0.bandType=0\n"
                          "radio1.bandType=0\n"
                          "radio0.channelSelectionType=3\n"
                          "radio0.configuredChannel=0\n"
                          "periodicDfsFlag=0\n"
                          "measurementDisabled=1\n"
                          "concatenationMode=0\n";

// WEP is off here, which the successful concatenation case in the tables relies on; the test that
// needs WEP on writes its own file.
const std::string kAaBase = "openAccessEnabled=true\n"
                            "wpaEnabled=false\n"
                            "wepEnabled=false\n";

// One row of a table. The rows use plain numbers for most return codes, and 0 has to equal
// HVX_SDK_RC_SUCCESS, because run() picks the kind of file check by comparing with that constant.
struct Case {
    const char *name;
    // An edit "key=value" sets a key, while a bare key such as "fixedRate" takes its line out,
    // which is how the cases for absent keys are built.
    std::vector<std::string> before; // edits of kBase before the call
    // std::function rather than a plain function pointer, since many rows capture local helper
    // lambdas such as rate or mac by value.
    std::function<tHvxSdkRc()> call;
    tHvxSdkRc rc;
    // Applied on top of the file as changed by the before edits, not on kBase, so only what the
    // call itself changes belongs here. run() reads it for successful calls alone; in a row with
    // an error code it has no effect.
    std::vector<std::string> after; // edits of the starting file; none: unchanged
};

using Table = std::vector<Case>;

// Calls a setter that takes a radio number and one value. The const parameter type keeps getters
// out, as they write through their pointer. Values are unsigned, so a negative input is passed as
// (uint32_t)-1 and must fail the setter's upper bound.
tHvxSdkRc one(tHvxSdkRc (*fn)(const tHvxSdkRadioValue *), uint32_t radio, uint32_t value)
{
    tHvxSdkRadioValue rv{radio, value};
    return fn(&rv);
}

class RadioSettings : public SdkFiles {
protected:
    // Runs each row against freshly written files, so no row depends on the one before it and rows
    // can be added, removed or reordered. EXPECT is used instead of ASSERT so that one failing row
    // does not hide the rest.
    void run(const Table &table)
    {
        for (const Case &c : table) {
            // Adds the row's name to any failure message; without it, all rows would report the
            // same source lines.
            SCOPED_TRACE(c.name);
            std::string start = join(edited(kBase, c.before));
            writeFile(kVem, start);
            writeFile(kAa, kAaBase);
            // The files have just been replaced, so radio information remembered from an earlier
            // row must not carry over into this call.
            hvxSdkTestResetRadioInfoCache();
            tHvxSdkRc rc = c.call();
            EXPECT_EQ(c.rc, rc) << hvxSdkRcText(rc);
            // Success is checked over the whole file, so a stray change to an unrelated key fails
            // the row just as a missing change does. A refused call is held to the raw text
            // instead, which also catches a rewrite that merely alters the layout.
            if (c.rc == HVX_SDK_RC_SUCCESS)
                EXPECT_EQ(join(edited(start, c.after)), join(lineSet(readFile(kVem))));
            else
                EXPECT_EQ(start, readFile(kVem)) << "a refused call leaves the file as it was";
        }
    }
};

// Radio modes, standard extensions and the rules between them.
TEST_F(RadioSettings, RadioModes)
{
    // The rows pin how the settings limit each other. Mode 0 (b only) is refused with 63 while a
    // fixed a/g rate such as 12 is stored, but passes with fixedRate=0 or 2. Band 0 is refused
    // with 62 for a fixed b rate of 22, yet passes once rateAdaptType is 1, since the fixed rate
    // is then not in use. Turning the extensions off clears ERPFlag, WME and QoS and accepts b
    // stations again; turning them on restores none of these.
    run({
        {"2.4 GHz b/g", {}, [] { return one(hvxSdkSet24GhzMode, 0, 1); }, 0, {"ERPFlag=1"}},
        {"2.4 GHz mode 2", {}, [] { return one(hvxSdkSet24GhzMode, 0, 2); }, 18, {}},
        {"2.4 GHz mode -1", {}, [] { return one(hvxSdkSet24GhzMode, 0, (uint32_t)-1); }, 18, {}},
        {"radio 2", {}, [] { return one(hvxSdkSet24GhzMode, 2, 1); }, 3, {}},
        {"b/g needs extensions", {"radioStandardExt=0"}, [] { return one(hvxSdkSet24GhzMode, 0, 1); }, 59, {}},
        {"b only while ext off", {"radioStandardExt=0", "fixedRate=2"}, [] { return one(hvxSdkSet24GhzMode, 0, 0); }, 0,
         {"ERPFlag=0"}},
        {"b only with fixed a/g rate", {}, [] { return one(hvxSdkSet24GhzMode, 0, 0); }, 63, {}},
        {"b only with rate adaptation", {"fixedRate=0"}, [] { return one(hvxSdkSet24GhzMode, 0, 0); }, 0,
         {"ERPFlag=0"}},
        {"b only while b stations rejected", {"fixedRate=2", "adminDot11bStaFlag=0"},
         [] { return one(hvxSdkSet24GhzMode, 0, 0); }, 71, {}},
        {"b only, fixedRate absent", {"fixedRate"}, [] { return one(hvxSdkSet24GhzMode, 0, 0); }, 42, {}},
        {"std ext off resets", {}, [] { return one(hvxSdkSetDot11StdExt, 1, 0); }, 0,
         {"radioStandardExt=0", "ERPFlag=0", "wmeEnabledFlag=0", "QoSFlag=0", "adminDot11bStaFlag=1"}},
        {"std ext on changes one key", {"radioStandardExt=0", "ERPFlag=0", "wmeEnabledFlag=0", "QoSFlag=0"},
         [] { return one(hvxSdkSetDot11StdExt, 0, 1); }, 0, {"radioStandardExt=1"}},
        {"std ext 2", {}, [] { return one(hvxSdkSetDot11StdExt, 0, 2); }, 53, {}},
        {"reject b stations", {}, [] { return one(hvxSdkSetStaAcceptCriteria, 0, 0); }, 0,
         {"adminDot11bStaFlag=0"}},
        {"reject b stations, ext off", {"radioStandardExt=0"}, [] { return one(hvxSdkSetStaAcceptCriteria, 0, 0); },
         59, {}},
        {"reject b stations in b only", {"ERPFlag=0"}, [] { return one(hvxSdkSetStaAcceptCriteria, 0, 0); }, 60, {}},
        {"accept b stations, ext off", {"radioStandardExt=0", "adminDot11bStaFlag=0"},
         [] { return one(hvxSdkSetStaAcceptCriteria, 0, 1); }, 0, {"adminDot11bStaFlag=1"}},
        {"accept criteria 2", {}, [] { return one(hvxSdkSetStaAcceptCriteria, 0, 2); }, 56, {}},
        {"band 5 GHz radio 1", {}, [] { return one(hvxSdkSetChannelSet, 1, 2); }, 0, {"radio1.bandType=2"}},
        {"band 2.4 GHz with fixed b rate", {"fixedRate=22"}, [] { return one(hvxSdkSetChannelSet, 0, 1); }, 0,
         {"radio0.bandType=1"}},
        {"band any with fixed b rate", {"fixedRate=22"}, [] { return one(hvxSdkSetChannelSet, 0, 0); }, 62, {}},
        {"band any, b rate under adaptation", {"fixedRate=22", "rateAdaptType=1"},
         [] { return one(hvxSdkSetChannelSet, 0, 0); }, 0, {"radio0.bandType=0"}},
        {"band, fixedRate absent", {"fixedRate"}, [] { return one(hvxSdkSetChannelSet, 0, 1); }, 42, {}},
        {"band 3", {}, [] { return one(hvxSdkSetChannelSet, 0, 3); }, 54, {}},
        {"persona AP", {}, [] { return one(hvxSdkSetRadioPersona, 1, 1); }, 0, {"radio1.persona=1"}},
        {"persona 3", {}, [] { return one(hvxSdkSetRadioPersona, 0, 3); }, 76, {}},
        {"11g protection", {}, [] { return one(hvxSdkSetDot11gPrtn, 0, 1); }, 0,
         {"dot11gProtection=1", "dot11gShortSlotTime=1"}},
        {"11g protection 2", {}, [] { return one(hvxSdkSetDot11gPrtn, 0, 2); }, 51, {}},
        {"short preamble", {}, [] { return one(hvxSdkSetPreambleType, 0, 1); }, 0, {"shortPreambleFlag=1"}},
        {"preamble 2", {}, [] { return one(hvxSdkSetPreambleType, 0, 2); }, 17, {}},
        {"proprietary off", {}, [] { return one(hvxSdkSetRadioProprietaryExt, 0, 0); }, 0,
         {"radioProprietaryExt=0"}},
        {"proprietary 2", {}, [] { return one(hvxSdkSetRadioProprietaryExt, 0, 2); }, 47, {}},
    });
}

// WME and 802.11 QoS guard the acknowledgement mode.
TEST_F(RadioSettings, WmeAndQos)
{
    // ackMode falls back to 0 only when the second of the two flags goes off: with ackMode=2,
    // switching WME off keeps the 2 while QoS is on and resets it while QoS is off. The dynamic
    // profile needs both flags, and WME is looked at first: with both off the code is 107, and 108
    // appears only when WME is on.
    run({
        {"WME off, QoS on", {"ackMode=2"}, [] { return one(hvxSdkSetWme, 0, 0); }, 0, {"wmeEnabledFlag=0"}},
        {"WME off, QoS off", {"ackMode=2", "QoSFlag=0"}, [] { return one(hvxSdkSetWme, 0, 0); }, 0,
         {"wmeEnabledFlag=0", "ackMode=0"}},
        {"WME on, ext off", {"radioStandardExt=0"}, [] { return one(hvxSdkSetWme, 0, 1); }, 59, {}},
        {"WME 2", {}, [] { return one(hvxSdkSetWme, 0, 2); }, 49, {}},
        {"QoS off, WME on", {"ackMode=3"}, [] { return one(hvxSdkSetDot11Qos, 0, 0); }, 0, {"QoSFlag=0"}},
        {"QoS off, WME off", {"ackMode=3", "wmeEnabledFlag=0"}, [] { return one(hvxSdkSetDot11Qos, 0, 0); }, 0,
         {"QoSFlag=0", "ackMode=0"}},
        {"QoS on, ext off", {"radioStandardExt=0"}, [] { return one(hvxSdkSetDot11Qos, 0, 1); }, 59, {}},
        {"QoS on", {"QoSFlag=0"}, [] { return one(hvxSdkSetDot11Qos, 1, 1); }, 0, {"QoSFlag=1"}},
        {"QoS 2", {}, [] { return one(hvxSdkSetDot11Qos, 0, 2); }, 52, {}},
        {"dynamic profile 255", {}, [] { return one(hvxSdkSetDynamicProfileSelect, 0, 255); }, 0,
         {"dynamicProfileSelection=255"}},
        {"dynamic profile 256", {}, [] { return one(hvxSdkSetDynamicProfileSelect, 0, 256); }, 106, {}},
        {"dynamic profile, WME off", {"wmeEnabledFlag=0", "QoSFlag=0"},
         [] { return one(hvxSdkSetDynamicProfileSelect, 0, 1); }, 107, {}},
        {"dynamic profile, QoS off", {"QoSFlag=0"}, [] { return one(hvxSdkSetDynamicProfileSelect, 0, 1); }, 108,
         {}},
        {"dynamic profile, WME unknown", {"wmeEnabledFlag"}, [] { return one(hvxSdkSetDynamicProfileSelect, 0, 1); },
         42, {}},
    });
}

// Radio flags, world mode and the advanced settings.
TEST_F(RadioSettings, FlagsAndAdvanced)
{
    // Ranges are probed on both sides of a limit where it matters: period 99 and 1001 fail, 100
    // and 1000 pass. Background scanning is stored inverted, so value 1 writes
    // measurementDisabled=0. It cannot be turned off while periodicDfsFlag is 1, because periodic
    // channel selection keeps measurement enabled.
    run({
        {"density high", {}, [] { return one(hvxSdkSetNwkDensity, 0, 2); }, 0, {"networkDensity=2"}},
        {"density 3", {}, [] { return one(hvxSdkSetNwkDensity, 0, 3); }, 50, {}},
        {"suppress SSID", {}, [] { return one(hvxSdkSetSuppressSsid, 0, 1); }, 0, {"suppressSSIDFlag=1"}},
        {"suppress 2", {}, [] { return one(hvxSdkSetSuppressSsid, 0, 2); }, 56, {}},
        {"scanning on", {}, [] { return one(hvxSdkSetBgScanning, 0, 1); }, 0, {"measurementDisabled=0"}},
        {"scanning off", {"measurementDisabled=0"}, [] { return one(hvxSdkSetBgScanning, 0, 0); }, 0,
         {"measurementDisabled=1"}},
        {"scanning off under periodic DFS", {"periodicDfsFlag=1"}, [] { return one(hvxSdkSetBgScanning, 0, 0); }, 61,
         {}},
        {"scanning 2", {}, [] { return one(hvxSdkSetBgScanning, 0, 2); }, 55, {}},
        {"enhanced rates 2", {}, [] { return one(hvxSdkSetEnhancedRates, 0, 2); }, 47, {}},
        {"mimo off", {}, [] { return one(hvxSdkSetMimo, 0, 0); }, 0, {"mimoFlag=0"}},
        {"mimo 2", {}, [] { return one(hvxSdkSetMimo, 0, 2); }, 47, {}},
        {"proximity on", {}, [] { return one(hvxSdkSetProximity, 1, 1); }, 0, {"proximity=1"}},
        {"proximity 2", {}, [] { return one(hvxSdkSetProximity, 0, 2); }, 47, {}},
        {"spectrum 2", {}, [] { return one(hvxSdkSetSpectrumMgmt, 0, 2); }, 95, {}},
        {"spectrum on", {}, [] { return one(hvxSdkSetSpectrumMgmt, 0, 1); }, 0, {"spectrumManagementFlag=1"}},
        {"radar 2", {}, [] { return one(hvxSdkSetRadarDetect, 0, 2); }, 96, {}},
        {"prop rate adjust 2", {}, [] { return one(hvxSdkSetPropRateAdjust, 0, 2); }, 97, {}},
        {"period 99", {}, [] { return one(hvxSdkSetPropRateAdjustPeriod, 0, 99); }, 98, {}},
        {"period 100", {}, [] { return one(hvxSdkSetPropRateAdjustPeriod, 0, 100); }, 0,
         {"propRateAdjustPeriod=100"}},
        {"period 1000", {}, [] { return one(hvxSdkSetPropRateAdjustPeriod, 0, 1000); }, 0,
         {"propRateAdjustPeriod=1000"}},
        {"period 1001", {}, [] { return one(hvxSdkSetPropRateAdjustPeriod, 0, 1001); }, 98, {}},
        {"single antenna 2", {}, [] { return one(hvxSdkSetNonHvxSingleAnt, 0, 2); }, 99, {}},
        {"bcast AG 2000", {}, [] { return one(hvxSdkSetBroadcastRateAG, 0, 2000); }, 0, {"broadcastRateAG=2000"}},
        {"bcast AG 2001", {}, [] { return one(hvxSdkSetBroadcastRateAG, 0, 2001); }, 100, {}},
        {"bcast B 255", {}, [] { return one(hvxSdkSetBroadcastRateB, 0, 255); }, 0, {"broadcastRateB=255"}},
        {"bcast B 256", {}, [] { return one(hvxSdkSetBroadcastRateB, 0, 256); }, 102, {}},
        {"bcast G 5000", {}, [] { return one(hvxSdkSetBroadcastRateG, 0, 5000); }, 0, {"broadcastRateG=5000"}},
        {"edca profile 2", {}, [] { return one(hvxSdkSetEdcaProfile, 0, 2); }, 103, {}},
        {"concatenation 1", {}, [] { return one(hvxSdkSetConcatenationMode, 0, 1); }, 0, {"concatenationMode=1"}},
        {"concatenation 4", {}, [] { return one(hvxSdkSetConcatenationMode, 0, 4); }, 109, {}},
        {"compression 4", {}, [] { return one(hvxSdkSetCompressionMode, 0, 4); }, 110, {}},
        {"bonding 4", {}, [] { return one(hvxSdkSetChannelBondingMode, 0, 4); }, 0, {"channelBondingMode=4"}},
        {"bonding 5", {}, [] { return one(hvxSdkSetChannelBondingMode, 0, 5); }, 111, {}},
        {"reverse FCS 2", {}, [] { return one(hvxSdkSetReverseFcs, 0, 2); }, 112, {}},
        {"world mode on", {}, [] {
             tHvxSdkWorldMode w{1, ""};
             return hvxSdkSetWorldMode(&w);
         }, 0, {"worldModeSupport=1"}},
        {"world mode 2", {}, [] {
             tHvxSdkWorldMode w{2, ""};
             return hvxSdkSetWorldMode(&w);
         }, 15, {}},
        {"dfs weights", {}, [] {
             // The seven members go to seven keys in declaration order. Negative levels must be
             // saved as signed decimals, and minCount 0 is an ordinary value that has to be
             // written, not skipped.
             tHvxSdkDfsParams d{4000000, 20, 80, -85, -45, 0, 60};
             return hvxSdkSetDfs(&d);
         }, 0, {"cbSwitch=4000000", "rssiWeight=20", "countWeight=80", "minRssi=-85", "maxRssi=-45", "minCount=0",
                "maxCount=60"}},
    });
}

// Concatenation and WEP exclude each other.
TEST_F(RadioSettings, ConcatenationAgainstWep)
{
    // Written by hand instead of through run(), which would put back the WEP-off file before each
    // call.
    writeFile(kVem, kBase);
    writeFile(kAa, "openAccessEnabled=false\nwpaEnabled=false\nwepEnabled=true\nwepKeyLen=5\nwepDefaultKey=1\n");
    EXPECT_EQ(HVX_SDK_RC_CONCATENATION_WITH_WEP, one(hvxSdkSetConcatenationMode, 0, 1));
    EXPECT_EQ(kBase, readFile(kVem));
    // Mode 0 uses no concatenation, so it is accepted although WEP is still on; only nonzero modes
    // conflict.
    EXPECT_EQ(HVX_SDK_RC_SUCCESS, one(hvxSdkSetConcatenationMode, 0, 0));
    // Without the WEP lines the setter cannot rule out a conflict, so it must report a read error
    // rather than assume WEP is off.
    writeFile(kAa, "openAccessEnabled=false\n");
    EXPECT_EQ(HVX_SDK_RC_DICT_READ_ERROR, one(hvxSdkSetConcatenationMode, 0, 2)); // WEP state unreadable
}

// Rate, beacon and MAC parameters.
TEST_F(RadioSettings, RateBeaconMac)
{
    // Takes the acknowledgement mode, the adaptation type and the rate as text. The radio comes
    // last with a default, as a single row needs radio 1.
    auto rate = [](uint32_t ack, uint32_t adapt, const char *r, uint32_t radio = 0) {
        tHvxSdkRateParam p{radio, ack, adapt, {}};
        std::strncpy(p.rate, r, sizeof p.rate);
        return hvxSdkSetRateParam(&p);
    };
    // The arguments are the beacon period, then the DTIM period.
    auto beacon = [](uint32_t b, uint32_t d) {
        tHvxSdkBeaconParam p{0, b, d};
        return hvxSdkSetBeaconParam(&p);
    };
    // The arguments are the fragmentation and RTS thresholds, the short and long retry limits,
    // then retry thresholds 0 and 1. A new row has to keep this order, since all six have the same
    // type and the compiler would not notice a swap.
    auto mac = [](uint32_t frag, uint32_t rts, uint32_t sr, uint32_t lr, uint32_t t0, uint32_t t1) {
        tHvxSdkDot11MacParam p{0, frag, rts, sr, lr, t0, t1};
        return hvxSdkSetDot11MacParam(&p);
    };
    // Rates are saved doubled, so "5.5" becomes 11 and "54" becomes 108; "240" is an exception
    // with its own code, 1007. With adaptation on, the text is not even parsed: "junk" passes and
    // fixedRate becomes 0. Acknowledgement mode 2 needs either WME or QoS, not both. For the retry
    // thresholds, 0 means leave the stored value alone: retryThreshold0=9 survives and no
    // retryThreshold1 line appears, whereas a retry limit of 0 is stored as 0.
    run({
        {"fixed 5.5", {}, [=] { return rate(0, 0, "5.5"); }, 0, {"ackMode=0", "fixedRate=11", "rateAdaptType=0"}},
        {"fixed 240", {}, [=] { return rate(0, 0, "240"); }, 0, {"fixedRate=1007", "rateAdaptType=0"}},
        {"no ack with adaptation", {}, [=] { return rate(1, 2, "54"); }, 65, {}},
        {"no ack fixed", {}, [=] { return rate(1, 0, "54"); }, 0, {"ackMode=1", "fixedRate=108"}},
        {"ack 2 without QoS", {"QoSFlag=0", "wmeEnabledFlag=0"}, [=] { return rate(2, 0, "54"); }, 66, {}},
        {"ack 2 with WME", {"QoSFlag=0"}, [=] { return rate(2, 0, "54"); }, 0, {"ackMode=2", "fixedRate=108"}},
        {"ack 4", {}, [=] { return rate(4, 0, "54"); }, 4, {}},
        {"adapt 3", {}, [=] { return rate(0, 3, "54"); }, 5, {}},
        {"b rate in 5 GHz", {"radio0.bandType=2"}, [=] { return rate(0, 0, "11"); }, 67, {}},
        {"a/g rate in b only", {"radio0.bandType=1", "ERPFlag=0"}, [=] { return rate(0, 0, "6"); }, 68, {}},
        {"b rate in b only", {"radio0.bandType=1", "ERPFlag=0"}, [=] { return rate(0, 0, "1"); }, 0,
         {"fixedRate=2"}},
        {"band 0 takes any", {}, [=] { return rate(0, 0, "11"); }, 0, {"fixedRate=22"}},
        {"adaptation ignores rate", {}, [=] { return rate(0, 1, "junk"); }, 0, {"fixedRate=0", "rateAdaptType=1"}},
        {"bad rate", {}, [=] { return rate(0, 0, "7"); }, 6, {}},
        {"band of radio 1 absent", {"radio1.bandType"}, [=] { return rate(0, 0, "6", 1); }, 42, {}},
        {"beacon 0 and 65535", {}, [=] { return beacon(0, 65535); }, 0, {"beaconPeriod=0", "dtimPeriod=65535"}},
        {"beacon 65536", {}, [=] { return beacon(65536, 1); }, 9, {}},
        {"dtim 65536", {}, [=] { return beacon(100, 65536); }, 10, {}},
        {"mac edges", {}, [=] { return mac(256, 2347, 0, 255, 1, 255); }, 0,
         {"fragThPeriod=256", "rtsThPeriod=2347", "shortRetryLimit=0", "longRetryLimit=255", "retryThreshold0=1",
          "retryThreshold1=255"}},
        {"mac 2346, thresholds kept", {"retryThreshold0=9"}, [=] { return mac(2346, 0, 6, 6, 0, 0); }, 0,
         {"fragThPeriod=2346", "rtsThPeriod=0", "shortRetryLimit=6", "longRetryLimit=6"}},
        {"frag 255", {}, [=] { return mac(255, 0, 0, 0, 0, 0); }, 11, {}},
        {"frag 2347", {}, [=] { return mac(2347, 0, 0, 0, 0, 0); }, 11, {}},
        {"rts 2348", {}, [=] { return mac(256, 2348, 0, 0, 0, 0); }, 12, {}},
        {"rts -1", {}, [=] { return mac(256, (uint32_t)-1, 0, 0, 0, 0); }, 12, {}},
        {"short retry 256", {}, [=] { return mac(256, 0, 256, 0, 0, 0); }, 13, {}},
        {"long retry 256", {}, [=] { return mac(256, 0, 0, 256, 0, 0); }, 14, {}},
        {"threshold0 256", {}, [=] { return mac(256, 0, 0, 0, 256, 0); }, 116, {}},
        {"threshold1 256", {}, [=] { return mac(256, 0, 0, 0, 0, 256); }, 117, {}},
    });
}

// Basic rate sets, EDCA sets and automatic channel selection (no radio
// information needed).
TEST_F(RadioSettings, RateSetsEdcaAutoChannel)
{
    auto basic = [](uint32_t mode, const char *set) {
        tHvxSdkBasicRateSetParam p{0, mode, {}};
        // The last byte is left out of the copy and is already zero from the initializer, so the
        // text stays terminated whatever its length.
        std::strncpy(p.rateSet, set, sizeof p.rateSet - 1);
        return hvxSdkSetBasicRateSetParam(&p);
    };
    // Channel 0 asks for automatic selection. The secondary channel 36 is passed on purpose: the
    // expected file has configuredSecondaryChannel=0, which proves that it is ignored in this
    // mode.
    auto chan = [](uint32_t radio, uint32_t mode, int32_t period) {
        tHvxSdkChannelParam p{radio, 0, 36, mode, period};
        return hvxSdkSetChannelParam(&p);
    };
    // A rate set is saved as one hex byte per rate: twice the Mb/s figure, plus 0x80 if the rate
    // is basic. For "6 12 24", 6 gives 12 = 0x0C and then 8C, while 9 is not listed and stays 12
    // hex. All rates of the mode are written, so an empty set yields the full list without a high
    // bit. Automatic mode 1 turns measurement on and saves the period, even -3; mode 0 turns it
    // off and does not save the period 5.
    run({
        {"a set 6 12 24", {}, [=] { return basic(0, "6 12 24"); }, 0, {"dot11aRates=8C:12:98:24:B0:48:60:6C"}},
        {"b set 1 2", {}, [=] { return basic(1, "1 2"); }, 0, {"dot11bRates=82:84:0B:16"}},
        {"g set empty", {}, [=] { return basic(2, ""); }, 0, {"dot11gRates=0C:12:18:24:30:48:60:6C"}},
        {"a set 5.5", {}, [=] { return basic(0, "5.5"); }, 22, {}},
        {"mode 3", {}, [=] { return basic(3, "6"); }, 21, {}},
        {"edca set", {}, [] {
             // The saved text is 00:02 for aifsn 2, then five bytes each for 11a, 11b and 11g:
             // cwMin and cwMax with the high byte first, then one byte of txopLimit. So 15 is
             // 00:0f, 1023 is 03:ff, 31 is 00:1f, and the unset limits give 00.
             tHvxSdkEdcaParams e{};
             std::strcpy(e.name, "edcaWmeAcbe");
             e.aifsn = 2;
             e.cwMin11a = 15, e.cwMax11a = 1023, e.cwMin11b = 31, e.cwMax11b = 1023, e.cwMin11g = 15,
             e.cwMax11g = 1023;
             return hvxSdkSetEdcaParams(&e);
         }, 0, {"edcaWmeAcbe=00:02:00:0f:03:ff:00:00:1f:03:ff:00:00:0f:03:ff:00"}},
        {"edca name with line break", {}, [] {
             // The name is used as the key in the file, so a line break in it would start a second
             // line and set an unrelated key. The call must be refused before anything is written.
             tHvxSdkEdcaParams e{};
             std::strcpy(e.name, "edca\nradio0.adminStatus");
             return hvxSdkSetEdcaParams(&e);
         }, HVX_SDK_RC_INVALID_ARGS, {}},
        // The file's reader trims a key: " edcaWmeAcbe" would overwrite
        // edcaWmeAcbe behind the caller's back.
        {"edca name with a blank end", {}, [] {
             tHvxSdkEdcaParams e{};
             std::strcpy(e.name, " edcaWmeAcbe");
             return hvxSdkSetEdcaParams(&e);
         }, HVX_SDK_RC_INVALID_ARGS, {}},
        {"auto once", {"periodicDfsFlag=1", "measurementDisabled=0"}, [=] { return chan(0, 0, 5); }, 0,
         {"radio0.configuredChannel=0", "radio0.configuredSecondaryChannel=0", "radio0.channelSelectionType=3",
          "periodicDfsFlag=0", "measurementDisabled=1"}},
        {"auto periodic, period -3", {}, [=] { return chan(1, 1, -3); }, 0,
         {"radio1.configuredChannel=0", "radio1.configuredSecondaryChannel=0", "radio1.channelSelectionType=3",
          "periodicDfsFlag=1", "measurementDisabled=0", "periodicDfsTmr=-3"}},
        {"auto mode 2", {}, [=] { return chan(0, 2, 1); }, 20, {}},
        {"fixed 165", {}, [] {
             tHvxSdkChannelParam p{0, 165, 0, 0, 0};
             return hvxSdkSetChannelParam(&p);
         }, 19, {}},
        {"secondary 44 for 36", {}, [] {
             // Channel 44 lies 8 numbers above 36, too far for a secondary channel.
             tHvxSdkChannelParam p{0, 36, 44, 0, 0};
             return hvxSdkSetChannelParam(&p);
         }, 113, {}},
        {"secondary 32 for 36", {}, [] {
             // Here the distance is 4 but on the lower side, so the direction counts as well as
             // the distance.
             tHvxSdkChannelParam p{0, 36, 32, 0, 0};
             return hvxSdkSetChannelParam(&p);
         }, 113, {}},
    });
}

// Getters: values back, absent keys give their code and fill nothing.
TEST_F(RadioSettings, GettersAndAbsentKeys)
{
    // measurementDisabled now occurs twice, as 1 in kBase and as 7 here, and the later line is the
    // one that counts. Keys such as mimoFlag, broadcastRateAG, the retry thresholds and maxRssi
    // are left out on purpose for the checks below.
    writeFile(kVem, kBase + "dot11aRates=8C:12:98:24:B0:48:60:6C\ndot11bRates=82:84:8B:96\n"
                            "dot11gRates=0C:12:18:24:30:48:60:6C\nmeasurementDisabled=7\n"
                            "edcaHvxAcvo=00:02:00:0f\nfragThPeriod=256\nrtsThPeriod=2347\nshortRetryLimit=6\n"
                            "longRetryLimit=7\nbroadcastRateB=0\ncbSwitch=1\nrssiWeight=2\ncountWeight=3\n"
                            "minRssi=-80\n");
    // 99 is a marker no getter here should return, so finding it afterwards shows that the value
    // was not touched.
    tHvxSdkRadioValue rv{0, 99};
    EXPECT_EQ(0, hvxSdkGetWme(&rv));
    EXPECT_EQ(1u, rv.value);
    // The successful call replaced the marker with 1, so it has to be set again.
    rv.value = 99;
    EXPECT_EQ(42, hvxSdkGetMimo(&rv));
    EXPECT_EQ(99u, rv.value);
    EXPECT_EQ(42, hvxSdkGetPropRateAdjustPeriod(&rv));
    EXPECT_EQ(99u, rv.value);
    EXPECT_EQ(0, hvxSdkGetBgScanning(&rv)); // a stored 7 is neither state
    EXPECT_EQ(99u, rv.value);
    // The key is absent, yet this getter succeeds with a default of 12, unlike the mimo and period
    // getters, which return 42.
    EXPECT_EQ(0, hvxSdkGetBroadcastRateAG(&rv));
    EXPECT_EQ(12u, rv.value);
    EXPECT_EQ(0, hvxSdkGetBroadcastRateB(&rv)); // a stored 0 gives the default too
    EXPECT_EQ(2u, rv.value);
    rv.radioId = 2;
    EXPECT_EQ(3, hvxSdkGetWme(&rv));
    EXPECT_EQ(2, hvxSdkGetWme(nullptr));

    // Only bytes with the high bit set are reported: of 8C:12:98:24:B0 and the rest, 8C, 98 and B0
    // give 6, 12 and 24. For 11b, 8B is 0x80 + 11 and so 5.5. No 11g byte has the bit, which gives
    // an empty text and not an error.
    tHvxSdkBasicRateSets sets{};
    EXPECT_EQ(0, hvxSdkGetBasicRateSetParam(&sets));
    EXPECT_STREQ("6 12 24", sets.dot11aRateSet);
    EXPECT_STREQ("1 2 5.5 11", sets.dot11bRateSet);
    EXPECT_STREQ("", sets.dot11gRateSet);

    tHvxSdkEdcaParams e{};
    std::strcpy(e.name, "edcaHvxAcvo");
    EXPECT_EQ(0, hvxSdkGetEdcaParams(&e));
    EXPECT_EQ(2, e.aifsn);
    EXPECT_EQ(15, e.cwMin11a);
    EXPECT_EQ(0, e.cwMax11g); // bytes the short text lacks
    std::strcpy(e.name, "edcaWmeAcvi");
    // Marks the field, because the earlier call left a 2 that could not be told from a new result.
    e.aifsn = 9;
    EXPECT_EQ(42, hvxSdkGetEdcaParams(&e));
    EXPECT_EQ(9, e.aifsn);

    tHvxSdkDot11MacParam m{};
    EXPECT_EQ(0, hvxSdkGetDot11MacParam(&m));
    EXPECT_EQ(7u, m.longRetryLimit);
    // Neither retry threshold is in the file; the getter supplies 2 and 4 instead of failing.
    EXPECT_EQ(2u, m.retryThreshold0);
    EXPECT_EQ(4u, m.retryThreshold1);

    tHvxSdkRateParam r{0, 9, 9, {}};
    EXPECT_EQ(0, hvxSdkGetRateParam(&r));
    EXPECT_EQ(0u, r.ackMode);
    // The stored 12 is halved to "6". The comparison stops at the terminator, so it also proves
    // that nothing follows the digit.
    EXPECT_EQ(0, std::strncmp(r.rate, "6", 5));

    // The getter fills fields as it goes: minRssi is already -80 when the missing maxRssi ends the
    // call. After an error the struct may hold a mix of old and new values.
    tHvxSdkDfsParams d{-1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(42, hvxSdkGetDfs(&d)); // maxRssi absent
    EXPECT_EQ(-80, d.minRssi);
    EXPECT_EQ(-1, d.maxRssi);

    // Channel 0 means automatic selection, so the secondary channel is left alone, and with
    // periodicDfsFlag=0 so is the period. Neither of their keys is in the file, and the call still
    // succeeds.
    tHvxSdkChannelParam c{0, 77, 77, 77, 77};
    EXPECT_EQ(0, hvxSdkGetChannelParam(&c));
    EXPECT_EQ(0u, c.channel);
    EXPECT_EQ(77u, c.secondaryChannel);
    EXPECT_EQ(0u, c.autoSelMode);
    EXPECT_EQ(77, c.chanSelPeriod);
}

TEST_F(RadioSettings, DfsRoundTrip)
{
    writeFile(kVem, kBase);
    // back starts zeroed and is compared as a whole, so a field lost on the way to the file or
    // back shows up, except for minCount, which is 0 anyway.
    tHvxSdkDfsParams d{4000000, 20, 80, -85, -45, 0, 60}, back{};
    ASSERT_EQ(0, hvxSdkSetDfs(&d));
    ASSERT_EQ(0, hvxSdkGetDfs(&back));
    EXPECT_EQ(0, std::memcmp(&d, &back, sizeof d));
}

TEST_F(RadioSettings, EdcaRoundTrip)
{
    writeFile(kVem, kBase);
    tHvxSdkEdcaParams e{}, back{};
    std::strcpy(e.name, "edcaHvxAcviLocal");
    // The values are picked to expose encoding errors: 0x1234 and 0xfedc show swapped bytes,
    // 0x8000 and 0xffff show sign or width trouble, and 255 is the largest txopLimit that fits its
    // single byte.
    e.aifsn = 7, e.cwMin11a = 0x1234, e.cwMax11a = 0xfedc, e.txopLimit11a = 94, e.cwMin11b = 1, e.cwMax11b = 2,
    e.txopLimit11b = 3, e.cwMin11g = 0x8000, e.cwMax11g = 0xffff, e.txopLimit11g = 255;
    ASSERT_EQ(0, hvxSdkSetEdcaParams(&e));
    // The name selects the entry to read. Both structs start zeroed, so the bytes after the name's
    // terminator match too, which memcmp over the whole struct requires.
    std::strcpy(back.name, e.name);
    ASSERT_EQ(0, hvxSdkGetEdcaParams(&back));
    EXPECT_EQ(0, std::memcmp(&e, &back, sizeof e));
}

// A setter with a bad value returns that value's code even when the file is
// missing; with a good value, 7, and no file appears.
TEST_F(RadioSettings, MissingFile)
{
    // A fragmentation threshold of 1 is below the minimum of 256, so the answer is 11 and not 7:
    // the values are checked before the file is opened.
    tHvxSdkDot11MacParam mac{0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(11, hvxSdkSetDot11MacParam(&mac));
    EXPECT_EQ(7, one(hvxSdkSetMimo, 0, 1));
    tHvxSdkRadioValue rv{0, 0};
    EXPECT_EQ(7, hvxSdkGetMimo(&rv));
    tHvxSdkChannelParam c{0, 165, 0, 0, 0};
    EXPECT_EQ(7, hvxSdkSetChannelParam(&c)); // the file is opened before the channel is checked
    // Checked last so that it covers all the calls above, failed setters as well as the getter.
    EXPECT_FALSE(exists(kVem));
}

} // namespace
