// Radio settings of /var/vemDefaults: rates, beacon and MAC parameters,
// channels and basic rate sets, radio modes and the rules between them, WME,
// QoS and EDCA, radio flags, world mode, administrative status, advanced
// settings, QoS mode, the driver's DSCP mapping and the DFS weights.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hvxAsfUtils.h"
#include "hvxSdkInternal.h"

using namespace hvxsdk;

namespace {

// ---- The one-value members ----

enum class Check {
    // Marks rows that need no test beyond the range; memberChecks lets them through its default
    // case.
    None,
    Mode24Ghz,
    StdExt,
    StaAccept,
    ChannelSet,
    Persona,
    Dot11gPrtn,
    Wme,
    Dot11Qos,
    BgScanning,
    AdminStatus,
    Concatenation,
    DynamicProfile,
};

// How getMember turns the stored number into the caller's value. Plain copies it and fails when
// the key is absent. BroadcastDefault replaces an absent key or a stored 0 by readDefault and does
// not fail for either. Inverted swaps 0 and 1, for a key that states the opposite of the setting.
enum class Read { Plain, BroadcastDefault, Inverted };

// One row drives both the setter and the getter of a setting: setMember takes the range, error
// code and log texts from it, getMember the read rule. Rules that involve other keys are not data;
// check selects them in code. A new setting needs a row here and a matching HVX_SDK_MEMBER line,
// since member() finds the row by name.
struct Member {
    const char *name;     // for the tables' readers
    const char *key;      // key, or the name after "radio%d." for per-radio keys
    bool perRadio;
    // Because the comparison is unsigned, a caller's -1 arrives as 4294967295 and fails the max
    // test of a 0 to 1 row. The lower bound matters only where min is not 0, as for the period of
    // 100 to 1000.
    uint32_t min, max;    // accepted values, compared unsigned
    tHvxSdkRc badCode;    // out of range
    // May be nullptr only where no value can be out of range, since setMember hands it to the
    // logger as the format.
    const char *badLog;   // "%d" the refused value
    // A text given here is a format whose one argument is the radio id; a text without "%d" just
    // ignores it.
    const char *writeLog; // nullptr: "Unable to write <key> to dictionary"
    const char *readLog;  // nullptr: "Unable to read <key> from config file %s"
    // Picks the rule on related keys. Some rules run in memberChecks with the dictionary loaded,
    // others in setMember before the load or after the save.
    Check check;
    Read read;
    // Read only for Read::BroadcastDefault rows; the others carry a 0 that has no effect.
    int readDefault;      // broadcast-rate getters
};

// As max with a min of 0 it switches the range test off, because no uint32_t exceeds it. That is
// why the row using it can do without a refusal text and carries the success code as badCode.
constexpr uint32_t kAny = 0xFFFFFFFFu;

// One row per one-value pair of the library.
const Member kMembers[] = {
    {"24GhzMode", "ERPFlag", false, 0, 1, HVX_SDK_RC_INVALID_24GHZ_MODE, "Invalid 2.4Ghz mode: %d", nullptr, nullptr,
     Check::Mode24Ghz, Read::Plain, 0},
    {"Dot11StdExt", "radioStandardExt", false, 0, 1, HVX_SDK_RC_INVALID_DOT11_STD_EXT, "Invalid stdExtEnable: %d",
     nullptr, nullptr, Check::StdExt, Read::Plain, 0},
    {"StaAcceptCriteria", "adminDot11bStaFlag", false, 0, 1, HVX_SDK_RC_INVALID_STA_ACCEPT_CRITERIA,
     "Invalid dot11bStaAccept: %d", nullptr, nullptr, Check::StaAccept, Read::Plain, 0},
    {"ChannelSet", "bandType", true, 0, 2, HVX_SDK_RC_INVALID_CHANNEL_SET_BAND, "Invalid band: %d", nullptr, nullptr,
     Check::ChannelSet, Read::Plain, 0},
    {"RadioPersona", "persona", true, 0, 2, HVX_SDK_RC_INVALID_RADIO_PERSONA, "Invalid radio persona: %d", nullptr,
     nullptr, Check::Persona, Read::Plain, 0},
    {"Dot11gPrtn", "dot11gProtection", false, 0, 1, HVX_SDK_RC_INVALID_DOT11G_PRTN, "Invalid prtnEnable: %d",
     nullptr, nullptr, Check::Dot11gPrtn, Read::Plain, 0},
    {"PreambleType", "shortPreambleFlag", false, 0, 1, HVX_SDK_RC_INVALID_PREAMBLE_TYPE,
     "Invalid preamble type: %d", nullptr, nullptr, Check::None, Read::Plain, 0},
    {"RadioProprietaryExt", "radioProprietaryExt", false, 0, 1, HVX_SDK_RC_INVALID_ADMIN_STATUS,
     "Invalid proprietary rates enable %d", nullptr, nullptr, Check::None, Read::Plain, 0},
    {"Wme", "wmeEnabledFlag", false, 0, 1, HVX_SDK_RC_INVALID_WME_ENABLE, "Invalid wmeEnable: %d", nullptr, nullptr,
     Check::Wme, Read::Plain, 0},
    {"Dot11Qos", "QoSFlag", false, 0, 1, HVX_SDK_RC_INVALID_DOT11_QOS, "Invalid qosEnable: %d", nullptr, nullptr,
     Check::Dot11Qos, Read::Plain, 0},
    {"NwkDensity", "networkDensity", false, 0, 2, HVX_SDK_RC_INVALID_NWK_DENSITY, "Invalid nwkDensityType: %d",
     nullptr, nullptr, Check::None, Read::Plain, 0},
    {"SuppressSsid", "suppressSSIDFlag", false, 0, 1, HVX_SDK_RC_INVALID_STA_ACCEPT_CRITERIA,
     "Invalid suppressSsid: %d", nullptr, nullptr, Check::None, Read::Plain, 0},
    {"BgScanning", "measurementDisabled", false, 0, 1, HVX_SDK_RC_INVALID_BG_SCANNING,
     "Invalid bgScanningEnable: %d", nullptr, nullptr, Check::BgScanning, Read::Inverted, 0},
    {"EnhancedRates", "enchRatesFlag", false, 0, 1, HVX_SDK_RC_INVALID_ADMIN_STATUS,
     "Invalid enhanced rates enable %d", nullptr, nullptr, Check::None, Read::Plain, 0},
    {"Mimo", "mimoFlag", false, 0, 1, HVX_SDK_RC_INVALID_ADMIN_STATUS, "Invalid mimo enable %d", nullptr, nullptr,
     Check::None, Read::Plain, 0},
    {"AdminStatus", "adminStatus", true, 0, 1, HVX_SDK_RC_INVALID_ADMIN_STATUS, "Invalid adminStatus %d", nullptr,
     "Unable to read adminStatus from config file %s", Check::AdminStatus, Read::Plain, 0},
    {"Proximity", "proximity", false, 0, 1, HVX_SDK_RC_INVALID_ADMIN_STATUS, "Invalid proximity enable %d",
     "Unable to write radio%d proximity to dictionary", nullptr, Check::None, Read::Plain, 0},
    {"SpectrumMgmt", "spectrumManagementFlag", false, 0, 1, HVX_SDK_RC_INVALID_SPECTRUM_MGMT,
     "Invalid spectrumMgntFlag: %d", "Unable to write spectrumMgntFlag to dictionary",
     "Unable to read spectrumMgntFlag from config file %s", Check::None, Read::Plain, 0},
    {"RadarDetect", "radarDetectFlag", false, 0, 1, HVX_SDK_RC_INVALID_RADAR_DETECT, "Invalid radarDetectFlag: %d",
     nullptr, nullptr, Check::None, Read::Plain, 0},
    {"PropRateAdjust", "propRateAdjustEnabled", false, 0, 1, HVX_SDK_RC_INVALID_PROP_RATE_ADJUST,
     "Invalid propRateAdjustEnabled %d", nullptr, nullptr, Check::None, Read::Plain, 0},
    {"PropRateAdjustPeriod", "propRateAdjustPeriod", false, 100, 1000, HVX_SDK_RC_INVALID_PROP_RATE_ADJUST_PERIOD,
     "Prop Rate Adjustment Period out of range", nullptr, nullptr, Check::None, Read::Plain, 0},
    {"NonHvxSingleAnt", "nonHvxSingleAntEnabled", false, 0, 1, HVX_SDK_RC_INVALID_NON_HVX_SINGLE_ANT,
     "Invalid nonHvxSingleAntEnabled %d", nullptr, nullptr, Check::None, Read::Plain, 0},
    {"BroadcastRateAG", "broadcastRateAG", false, 0, 2000, HVX_SDK_RC_INVALID_BCAST_RATE_AG,
     "Invalid broadcastRateAG %d", nullptr, nullptr, Check::None, Read::BroadcastDefault, 12},
    {"BroadcastRateG", "broadcastRateG", false, 0, kAny, HVX_SDK_RC_SUCCESS, nullptr, nullptr, nullptr, Check::None,
     Read::BroadcastDefault, 2},
    {"BroadcastRateB", "broadcastRateB", false, 0, 255, HVX_SDK_RC_INVALID_BCAST_RATE_B, "Invalid broadcastRateB %d",
     nullptr, nullptr, Check::None, Read::BroadcastDefault, 2},
    {"EdcaProfile", "edcaProfile", false, 0, 1, HVX_SDK_RC_INVALID_EDCA_PROFILE, "Invalid edcaProfile %d", nullptr,
     nullptr, Check::None, Read::Plain, 0},
    {"ConcatenationMode", "concatenationMode", false, 0, 3, HVX_SDK_RC_INVALID_CONCATENATION_MODE,
     "Invalid concatenationMode %d", nullptr, nullptr, Check::Concatenation, Read::Plain, 0},
    {"CompressionMode", "compressionMode", false, 0, 3, HVX_SDK_RC_INVALID_COMPRESSION_MODE,
     "Invalid compressionMode %d", nullptr, nullptr, Check::None, Read::Plain, 0},
    {"ChannelBondingMode", "channelBondingMode", false, 0, 4, HVX_SDK_RC_INVALID_CHANNEL_BONDING_MODE,
     "Invalid channelBondingMode %d", nullptr, nullptr, Check::None, Read::Plain, 0},
    {"ReverseFcs", "reverseFcsFlag", false, 0, 1, HVX_SDK_RC_INVALID_REVERSE_FCS, "Invalid reverseFcsFlag %d",
     nullptr, nullptr, Check::None, Read::Plain, 0},
    {"DynamicProfileSelect", "dynamicProfileSelection", false, 0, 255, HVX_SDK_RC_INVALID_DYNAMIC_PROFILE,
     "Invalid dynamicProfileSelect %d", nullptr, nullptr, Check::DynamicProfile, Read::Plain, 0},
};

// Linear search with an exact, case-sensitive comparison. A name without a row stops the process
// at the first call, not at build time, so a macro line and its row have to be added together.
const Member &member(const char *name)
{
    for (const Member &m : kMembers)
        if (std::strcmp(m.name, name) == 0)
            return m;
    __builtin_trap(); // every caller names a row of the table
}

// Builds the dictionary key of a row. Rows that are not per radio give the same key for each
// radio, so setting them through radio 0 or radio 1 changes one shared value.
std::string keyOf(const Member &m, uint32_t radioId) { return m.perRadio ? radioKey(radioId, m.key) : m.key; }

// Changes the loaded dictionary only; the caller has to call f.save() afterwards. Rows without
// their own text go through f.setInt, the others write directly so that their own message is
// logged.
tHvxSdkRc writeMember(DictFile &f, const Member &m, uint32_t radioId, long value)
{
    std::string key = keyOf(m, radioId);
    if (m.writeLog == nullptr)
        return f.setInt(key.c_str(), value);
    // The longest 64-bit value, -9223372036854775808, takes 20 characters and a terminator, so 24
    // bytes hold any long.
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    if (hvxAsfDictSetString(f.dict(), key.c_str(), text) != 0) {
        SDKLOG(3, m.writeLog, (int)radioId);
        return HVX_SDK_RC_DICT_WRITE_ERROR;
    }
    return HVX_SDK_RC_SUCCESS;
}

// Checks of a member that read related keys; run with the file open.
tHvxSdkRc memberChecks(const Member &m, DictFile &f, const tHvxSdkRadioValue &rv)
{
    // The new value is not in the dictionary yet, so f still shows the old state of the key being
    // set. A refusal returns before setMember writes or saves anything. A related key that cannot
    // be read also fails the call, because each rule needs its real value.
    int v = 0, w = 0;
    switch (m.check) {
    case Check::Mode24Ghz:
        // Going to 1 depends on the standard extensions; going to 0 depends on the fixed rate and
        // on which stations are accepted. The two directions therefore read different keys.
        if (rv.value == 1) {
            RETURN_IF(f.need("radioStandardExt", &v));
            if (v == 0) {
                SDKLOG(3, "Standard extensions must be on");
                return HVX_SDK_RC_STD_EXT_NOT_ENABLED;
            }
            // The configured channel counts only under selection type 2, which
            // hvxSdkSetChannelParam writes for a fixed channel. Channel 14 together with ERPFlag 1
            // is refused for country JP here, and that function refuses the same pair when the
            // channel is set second, so the order of the two calls does not matter.
            RETURN_IF(f.need(radioKey(rv.radioId, "channelSelectionType").c_str(), &v));
            if (v == 2) {
                RETURN_IF(f.need(radioKey(rv.radioId, "configuredChannel").c_str(), &w));
                if (w == 14) {
                    char cc[3];
                    tHvxSdkRc rc = getRadioCountryCode(rv.radioId, cc);
                    if (rc != HVX_SDK_RC_SUCCESS) {
                        SDKLOG(3, "getRadioCountryCode() failed");
                        return rc;
                    }
                    if (cc[0] == 'J' && cc[1] == 'P') {
                        SDKLOG(3, "Channel 14 invalid for 802.11g mode in Japan");
                        return HVX_SDK_RC_CHANNEL_14_JAPAN_11G;
                    }
                }
            }
        } else {
            // A rate left over from the faster mode would not fit 802.11b only, so it has to be
            // changed before the mode is.
            RETURN_IF(f.need("fixedRate", &v));
            if (isFixedRateCode11ag(v)) {
                SDKLOG(3, "Fixed rate must not be set to 802.11a/g rates");
                return HVX_SDK_RC_FIXED_RATE_IS_11AG;
            }
            // Keeps ERPFlag 0 and adminDot11bStaFlag 0 from being stored together, which would
            // shut out the only stations the mode serves. With both keys now 1 and 0, the caller
            // must first set StaAcceptCriteria to 1 and then 24GhzMode to 0. The StaAccept case
            // guards the same pair from its side.
            RETURN_IF(f.need("adminDot11bStaFlag", &v));
            if (v == 0) {
                SDKLOG(3, "802.11b ONLY mode: must not reject 802.11b stations");
                return HVX_SDK_RC_11B_ONLY_REJECTS_11B_STA;
            }
        }
        return HVX_SDK_RC_SUCCESS;
    case Check::StaAccept:
        // Only turning 802.11b stations away has conditions; accepting them is possible in either
        // mode.
        if (rv.value == 0) {
            RETURN_IF(f.need("radioStandardExt", &v));
            if (v == 0) {
                SDKLOG(3, "Standard extensions must be on");
                return HVX_SDK_RC_STD_EXT_NOT_ENABLED;
            }
            RETURN_IF(f.need("ERPFlag", &v));
            if (v == 0) {
                SDKLOG(3, "2.4Ghz mode must not 802.11b only");
                return HVX_SDK_RC_24GHZ_MODE_IS_11B_ONLY;
            }
        }
        return HVX_SDK_RC_SUCCESS;
    case Check::ChannelSet:
        // On a product for which isBgRadioProductBand holds, band 1 is the only one accepted. The
        // test needs no key, so it comes before the reads.
        if (rv.value != 1 && isBgRadioProductBand(rv.radioId)) {
            SDKLOG(3, "Any and 5Ghz bands are invalid for b/g only radio product");
            return HVX_SDK_RC_INVALID_BAND_BG_PRODUCT;
        }
        RETURN_IF(f.need("rateAdaptType", &v));
        RETURN_IF(f.need("fixedRate", &w));
        // fixedRate applies only while rateAdaptType is 0. With adaptation on, hvxSdkSetRateParam
        // stores a fixedRate of 0 and there is nothing to compare. Both keys are read before the
        // test, so a missing one fails the call even for band 1.
        if (rv.value != 1 && v == 0 && isFixedRateCode11b(w)) {
            SDKLOG(3, "Fixed rate must not be set to 802.11b rates");
            return HVX_SDK_RC_FIXED_RATE_IS_11B;
        }
        return HVX_SDK_RC_SUCCESS;
    case Check::Persona:
        if (rv.value == 0 && isBgRadioProductBand(rv.radioId)) {
            SDKLOG(3, "Persona ANY is invalid for b/g only radio product");
            return HVX_SDK_RC_INVALID_PERSONA_BG_PRODUCT;
        }
        return HVX_SDK_RC_SUCCESS;
    case Check::Wme:
    case Check::Dot11Qos:
        // Both flags depend on the standard extensions when turned on. Turned off, they share a
        // duty: the last one to go takes the acknowledgement mode with it.
        if (rv.value == 1) {
            RETURN_IF(f.need("radioStandardExt", &v));
            if (v == 0) {
                SDKLOG(3, "Standard extensions must be on");
                return HVX_SDK_RC_STD_EXT_NOT_ENABLED;
            }
        } else {
            // Without WME and 802.11 QoS only immediate acknowledgement.
            RETURN_IF(f.need(m.check == Check::Wme ? "QoSFlag" : "wmeEnabledFlag", &v));
            // The flag read is the other one of the pair, as the one being set still holds its old
            // value. With QoSFlag 0, setting Wme to 0 also puts ackMode to 0 in the same save;
            // with QoSFlag 1, ackMode stays. This keeps the rule hvxSdkSetRateParam applies, that
            // a non-zero ackMode needs one of the two on.
            if (v == 0)
                RETURN_IF(f.setInt("ackMode", 0));
        }
        return HVX_SDK_RC_SUCCESS;
    case Check::BgScanning:
        // Periodic DFS may not run with scanning off. hvxSdkSetChannelParam changes
        // periodicDfsFlag and measurementDisabled together and so keeps to the same rule.
        if (rv.value == 0) {
            RETURN_IF(f.need("periodicDfsFlag", &v));
            if (v == 1) {
                SDKLOG(3, "Periodic DFS must not be enabled");
                return HVX_SDK_RC_PERIODIC_DFS_ENABLED;
            }
        }
        return HVX_SDK_RC_SUCCESS;
    default:
        return HVX_SDK_RC_SUCCESS;
    }
}

// Shared body of the generated setters. It works in a fixed order: record and range, rules that
// use other public getters, then load, check, write and save, and last the steps outside the file.
// An error up to the save leaves the stored settings as they were; an error after it does not undo
// them.
tHvxSdkRc setMember(const char *name, const tHvxSdkRadioValue *rv)
{
    const Member &m = member(name);
    // The radio id is evaluated before checkRecord runs, hence the test for null in the argument.
    // The lines below use rv freely and rely on checkRecord to have refused a null pointer.
    RETURN_IF(checkRecord(rv, rv ? rv->radioId : 0));
    if (rv->value < m.min || rv->value > m.max) {
        SDKLOG(3, m.badLog, (int)rv->value);
        return m.badCode;
    }
    // Only switching concatenation on conflicts with WEP, so mode 0 skips the question. It is
    // asked through the public getter, before this function loads its own dictionary.
    if (m.check == Check::Concatenation && rv->value != 0) {
        uint32_t wep = 0, keyLen = 0, keyId = 0;
        // Only wep decides here. The key length, key id and four key buffers are there because the
        // getter fills them all in one call.
        char k1[27], k2[27], k3[27], k4[27];
        tHvxSdkRc rc = hvxSdkGetSecModeWep(&wep, &keyLen, &keyId, k1, k2, k3, k4);
        if (rc != HVX_SDK_RC_SUCCESS) {
            SDKLOG(3, "Unable to determine WEP configuration");
            return rc;
        }
        if (wep) {
            SDKLOG(3, "Cannot enable CONCATENATION when WEP security is also enabled");
            return HVX_SDK_RC_CONCATENATION_WITH_WEP;
        }
    }
    if (m.check == Check::DynamicProfile) {
        // Both features must be on for whatever value is being set, 0 included. An unreadable
        // state counts as a refusal, not as off.
        tHvxSdkRadioValue wme{rv->radioId, 0}, qos{rv->radioId, 0};
        if (hvxSdkGetWme(&wme) != HVX_SDK_RC_SUCCESS) {
            SDKLOG(3, "Unable to determine WME state! Dynamic Profile Select cannot be set.");
            return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
        }
        if (hvxSdkGetDot11Qos(&qos) != HVX_SDK_RC_SUCCESS) {
            SDKLOG(3, "Unable to determine 802.11 QoS state! Dynamic Profile Select cannot be set.");
            return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
        }
        if (wme.value == 0 || qos.value == 0) {
            SDKLOG(3, "WME/WMM is %s and 802.11 QoS is %s. Dynamic Profile Select can be set only if both are enabled.",
                   wme.value ? "enabled" : "disabled", qos.value ? "enabled" : "disabled");
            // With both off, WME is reported first. With WME 1 and QoS 0 the caller gets
            // HVX_SDK_RC_DOT11_QOS_NOT_ENABLED.
            return wme.value == 0 ? HVX_SDK_RC_WME_NOT_ENABLED : HVX_SDK_RC_DOT11_QOS_NOT_ENABLED;
        }
    }
    {
        // The block ends the life of f before the driver and the VEM are addressed below, so those
        // steps run after the save and with no dictionary object left open here.
        DictFile f(SdkFile::VemDefaults);
        RETURN_IF(f.load());
        RETURN_IF(memberChecks(m, f, *rv));
        // An inverted row stores scanning 1 as measurementDisabled 0 and scanning 0 as 1. Other
        // values pass through int32_t: a BroadcastRateG of 4294967295 is stored as -1, and the
        // cast in getMember turns it back into 4294967295.
        long stored = m.read == Read::Inverted ? (rv->value ? 0 : 1) : (long)(int32_t)rv->value;
        RETURN_IF(writeMember(f, m, rv->radioId, stored));
        // Switching the extensions off also resets what depends on them: ERPFlag, WME and QoS go
        // to 0 and 802.11b stations are accepted again. These are the states memberChecks would
        // refuse to set without the extensions. All of it goes out in the one save below, so the
        // file does not hold half of the change.
        if (m.check == Check::StdExt && rv->value == 0) {
            RETURN_IF(f.setInt("ERPFlag", 0));
            RETURN_IF(f.setInt("wmeEnabledFlag", 0));
            RETURN_IF(f.setInt("QoSFlag", 0));
            RETURN_IF(f.setInt("adminDot11bStaFlag", 1));
        }
        // The short slot time follows the protection setting with the same number, in the same
        // save.
        if (m.check == Check::Dot11gPrtn)
            RETURN_IF(f.setInt("dot11gShortSlotTime", rv->value));
        RETURN_IF(f.save());
    }
    // The DSCP mapping lives in the driver's proc file, not in the dictionary, so it needs this
    // second step. If it fails, the caller gets the error although wmeEnabledFlag 1 is already
    // saved. Turning WME off leaves the mapping as it is.
    if (m.check == Check::Wme && rv->value == 1) {
        tHvxSdkRadioValue dscp{rv->radioId, 1};
        tHvxSdkRc rc = hvxSdkSetDscp2TcidEnable(&dscp);
        if (rc != HVX_SDK_RC_SUCCESS) {
            SDKLOG(3, "Successfully able to enable WME, but failed to enable DSCP-TCID mapping\n");
            return rc;
        }
    }
    // The status is both stored and sent to the VEM. The save comes first, so a failed request
    // returns an error with the new status already in the file.
    if (m.check == Check::AdminStatus) {
        if (sendAdminSetReq((uint16_t)rv->radioId, (uint16_t)rv->value) != HVX_SDK_RC_SUCCESS) {
            SDKLOG(3, "Failed to send admin state request to VEM");
            return HVX_SDK_RC_VEM_REQUEST_FAILED;
        }
    }
    return HVX_SDK_RC_SUCCESS;
}

// Shared body of the generated getters: loads the dictionary afresh on each call, reads the one
// key and applies the row's Read rule. When the key is missing for a Plain or Inverted row,
// rv->value keeps what the caller had in it.
tHvxSdkRc getMember(const char *name, tHvxSdkRadioValue *rv)
{
    const Member &m = member(name);
    RETURN_IF(checkRecord(rv, rv ? rv->radioId : 0));
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    std::string key = keyOf(m, rv->radioId);
    int v = 0;
    bool present = f.getInt(key.c_str(), &v);
    switch (m.read) {
    case Read::BroadcastDefault:
        // A stored 0 is treated like a missing key. For BroadcastRateAG both give 12, while a
        // stored 24 is returned as 24.
        rv->value = (uint32_t)(present && v != 0 ? v : m.readDefault);
        return HVX_SDK_RC_SUCCESS;
    case Read::Inverted:
        if (!present)
            break;
        if (v == 1)
            rv->value = 0;
        else if (v == 0)
            rv->value = 1;
        return HVX_SDK_RC_SUCCESS;
    case Read::Plain:
        if (!present)
            break;
        rv->value = (uint32_t)v;
        return HVX_SDK_RC_SUCCESS;
    }
    // Reached only through the two breaks above, that is, when a key without a default is missing.
    if (m.readLog != nullptr)
        SDKLOG(3, m.readLog, f.path().c_str());
    else
        SDKLOG(3, "Unable to read %s from config file %s", m.key, f.path().c_str());
    return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
}

} // namespace

// Generates the exported pair for one row. The name is both pasted into the function names and
// turned into the text that member() looks up, so it must match the row letter for letter.
// setMember calls some of these functions further up, which works because their declarations are
// already visible there.
#define HVX_SDK_MEMBER(name)                                                                                      \
    extern "C" tHvxSdkRc hvxSdkSet##name(const tHvxSdkRadioValue *rv) { return setMember(#name, rv); }           \
    extern "C" tHvxSdkRc hvxSdkGet##name(tHvxSdkRadioValue *rv) { return getMember(#name, rv); }
// The leading digit is allowed because the name is only pasted and quoted: hvxSdkSet and 24GhzMode
// join to one valid identifier.
HVX_SDK_MEMBER(24GhzMode)
HVX_SDK_MEMBER(Dot11StdExt)
HVX_SDK_MEMBER(StaAcceptCriteria)
HVX_SDK_MEMBER(ChannelSet)
HVX_SDK_MEMBER(RadioPersona)
HVX_SDK_MEMBER(Dot11gPrtn)
HVX_SDK_MEMBER(PreambleType)
HVX_SDK_MEMBER(RadioProprietaryExt)
HVX_SDK_MEMBER(Wme)
HVX_SDK_MEMBER(Dot11Qos)
HVX_SDK_MEMBER(NwkDensity)
HVX_SDK_MEMBER(SuppressSsid)
HVX_SDK_MEMBER(BgScanning)
HVX_SDK_MEMBER(EnhancedRates)
HVX_SDK_MEMBER(Mimo)
HVX_SDK_MEMBER(AdminStatus)
HVX_SDK_MEMBER(Proximity)
HVX_SDK_MEMBER(SpectrumMgmt)
HVX_SDK_MEMBER(RadarDetect)
HVX_SDK_MEMBER(PropRateAdjust)
HVX_SDK_MEMBER(PropRateAdjustPeriod)
HVX_SDK_MEMBER(NonHvxSingleAnt)
HVX_SDK_MEMBER(BroadcastRateAG)
HVX_SDK_MEMBER(BroadcastRateG)
HVX_SDK_MEMBER(BroadcastRateB)
HVX_SDK_MEMBER(EdcaProfile)
HVX_SDK_MEMBER(ConcatenationMode)
HVX_SDK_MEMBER(CompressionMode)
HVX_SDK_MEMBER(ChannelBondingMode)
HVX_SDK_MEMBER(ReverseFcs)
HVX_SDK_MEMBER(DynamicProfileSelect)
#undef HVX_SDK_MEMBER

// ---- Rate, beacon and 802.11 MAC parameters ----

extern "C" tHvxSdkRc hvxSdkSetRateParam(const tHvxSdkRateParam *p)
{
    // Stores either rate adaptation or a fixed rate, never both: one of fixedRate and
    // rateAdaptType is set to 0 whenever the other is chosen. ackMode goes into the dictionary
    // before the rate is checked, but a refused rate returns without f.save().
    RETURN_IF(checkRecord(p, p ? p->radioId : 0));
    if (p->ackMode > 3) {
        SDKLOG(3, "Invalid ackMode");
        return HVX_SDK_RC_INVALID_ACK_MODE;
    }
    if (p->autoAdaptType > 2) {
        SDKLOG(3, "Invalid autoAdaptType");
        return HVX_SDK_RC_INVALID_AUTO_ADAPT_TYPE;
    }
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    // Mode 1, sending without acknowledgement, is accepted only with a fixed rate. An ackMode of 1
    // with autoAdaptType 2 is refused here, whatever the file holds.
    if (p->ackMode == 1 && p->autoAdaptType != 0) {
        SDKLOG(3, "Ack mode cannot be set to NO_ACK when rate adaptation is ON");
        return HVX_SDK_RC_NO_ACK_WITH_AUTO_ADAPT;
    }
    // Any mode but 0 needs QoSFlag or wmeEnabledFlag; one of them is enough. The setters of those
    // flags put ackMode back to 0 when the second one is turned off.
    if (p->ackMode != 0) {
        int qos = 0, wme = 0;
        RETURN_IF(f.need("QoSFlag", &qos));
        RETURN_IF(f.need("wmeEnabledFlag", &wme));
        if (qos == 0 && wme == 0) {
            SDKLOG(3, "Ack mode must be set to IMM_ACK when 802.11 QoS and WMM-QoS are disabled");
            return HVX_SDK_RC_ACK_MODE_NEEDS_QOS;
        }
    }
    RETURN_IF(f.setInt("ackMode", p->ackMode));
    // Under adaptation p->rate is not looked at, so the caller may leave it unset.
    if (p->autoAdaptType != 0) {
        RETURN_IF(f.setInt("fixedRate", 0));
        RETURN_IF(f.setInt("rateAdaptType", p->autoAdaptType));
        return f.save();
    }
    // The buffer is zeroed and longer than the record's field, so the text is terminated even when
    // the caller fills the field without a NUL. It must stay longer if the field grows.
    char rate[6] = {};
    std::memcpy(rate, p->rate, sizeof p->rate);
    if (!isRateStringValid(rate)) {
        SDKLOG(3, "Invalid rate");
        return HVX_SDK_RC_INVALID_RATE_STRING;
    }
    int band = 0;
    RETURN_IF(f.need(radioKey(p->radioId, "bandType").c_str(), &band));
    // Band 2 takes no 802.11b rate. Band 1 takes nothing else while ERPFlag is 0. Band 0 meets
    // neither test, so each valid rate passes.
    if (band == 2 && isRateString11b(rate)) {
        SDKLOG(3, "802.11b rates are invalid in 5Ghz band");
        return HVX_SDK_RC_11B_RATE_IN_5GHZ;
    }
    if (band == 1) {
        int erp = 0;
        RETURN_IF(f.need("ERPFlag", &erp));
        if (erp == 0 && !isRateString11b(rate)) {
            SDKLOG(3, "802.11b rates ONLY in 802.11b ONLY mode");
            return HVX_SDK_RC_11B_ONLY_NEEDS_11B_RATE;
        }
    }
    // The file keeps the internal code of the rate, not the text the caller uses;
    // hvxSdkGetRateParam converts it back.
    char code[6] = {};
    convertExtToIntRateStr(code, rate);
    RETURN_IF(f.setText("fixedRate", code, HVX_SDK_RC_INVALID_RATE_STRING));
    RETURN_IF(f.setInt("rateAdaptType", 0));
    return f.save();
}

extern "C" tHvxSdkRc hvxSdkGetRateParam(tHvxSdkRateParam *p)
{
    // Fields are filled as their keys are read. If a later key is missing, the call fails with the
    // earlier fields already overwritten, so callers should use the record only after success.
    RETURN_IF(checkRecord(p, p ? p->radioId : 0));
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    int v = 0;
    RETURN_IF(f.need("ackMode", &v));
    p->ackMode = (uint32_t)v;
    RETURN_IF(f.need("rateAdaptType", &v));
    p->autoAdaptType = (uint32_t)v;
    const char *code = nullptr;
    if (!f.getText("fixedRate", &code)) {
        SDKLOG(3, "Unable to read fixedRate from config file %s", f.path().c_str());
        return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
    }
    // A code outside the rate table (0 under rate adaptation) gives "".
    char rate[6] = {};
    convertIntToExtRateStr(rate, code);
    // Copies the whole width of the field, zeros included. A text that fills the field has no
    // terminator, which is the form the setter accepts too.
    std::memcpy(p->rate, rate, sizeof p->rate);
    return HVX_SDK_RC_SUCCESS;
}

extern "C" tHvxSdkRc hvxSdkSetBeaconParam(const tHvxSdkBeaconParam *p)
{
    // Both periods are tested before the file is loaded, so a bad dtimPeriod does not leave a new
    // beaconPeriod behind. 65535 is the largest 16-bit number; 0 is accepted for both.
    RETURN_IF(checkRecord(p, p ? p->radioId : 0));
    if (p->beaconPeriod > 65535) {
        SDKLOG(3, "Beacon period out of range");
        return HVX_SDK_RC_INVALID_BEACON_PERIOD;
    }
    if (p->dtimPeriod > 65535) {
        SDKLOG(3, "DTIM period out of range");
        return HVX_SDK_RC_INVALID_DTIM_PERIOD;
    }
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    RETURN_IF(f.setInt("beaconPeriod", p->beaconPeriod));
    RETURN_IF(f.setInt("dtimPeriod", p->dtimPeriod));
    return f.save();
}

extern "C" tHvxSdkRc hvxSdkGetBeaconParam(tHvxSdkBeaconParam *p)
{
    RETURN_IF(checkRecord(p, p ? p->radioId : 0));
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    int v = 0;
    RETURN_IF(f.need("beaconPeriod", &v));
    p->beaconPeriod = (uint32_t)v;
    RETURN_IF(f.need("dtimPeriod", &v));
    p->dtimPeriod = (uint32_t)v;
    return HVX_SDK_RC_SUCCESS;
}

extern "C" tHvxSdkRc hvxSdkSetDot11MacParam(const tHvxSdkDot11MacParam *p)
{
    // All six ranges are tested before the load, so the values are saved together or not at all.
    // An RTS threshold of 2347 is one more than the largest fragment threshold, 2346, so no
    // fragment can exceed it.
    RETURN_IF(checkRecord(p, p ? p->radioId : 0));
    if (p->fragThreshold < 256 || p->fragThreshold > 2346) {
        SDKLOG(3, "Fragement threshold out of range");
        return HVX_SDK_RC_INVALID_FRAG_THRESHOLD;
    }
    if (p->rtsThreshold > 2347) {
        SDKLOG(3, "RTS threshold out of range");
        return HVX_SDK_RC_INVALID_RTS_THRESHOLD;
    }
    if (p->shortRetryLimit > 255) {
        SDKLOG(3, "Short retry limit out of range");
        return HVX_SDK_RC_INVALID_SHORT_RETRY_LIMIT;
    }
    if (p->longRetryLimit > 255) {
        SDKLOG(3, "Long retry limit out of range");
        return HVX_SDK_RC_INVALID_LONG_RETRY_LIMIT;
    }
    if (p->retryThreshold0 > 255) {
        SDKLOG(3, "Retry threshold 0 out of range");
        return HVX_SDK_RC_INVALID_RETRY_THRESHOLD0;
    }
    if (p->retryThreshold1 > 255) {
        SDKLOG(3, "Retry threshold 1 out of range");
        return HVX_SDK_RC_INVALID_RETRY_THRESHOLD1;
    }
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    RETURN_IF(f.setInt("fragThPeriod", p->fragThreshold));
    RETURN_IF(f.setInt("rtsThPeriod", p->rtsThreshold));
    RETURN_IF(f.setInt("shortRetryLimit", p->shortRetryLimit));
    RETURN_IF(f.setInt("longRetryLimit", p->longRetryLimit));
    // Zero means "leave as it is" for the two retry thresholds. With a stored retryThreshold0 of
    // 7, a call with 0 keeps the 7; with no stored key none is created, and the getter goes on
    // reporting its default.
    if (p->retryThreshold0 != 0)
        RETURN_IF(f.setInt("retryThreshold0", p->retryThreshold0));
    if (p->retryThreshold1 != 0)
        RETURN_IF(f.setInt("retryThreshold1", p->retryThreshold1));
    return f.save();
}

extern "C" tHvxSdkRc hvxSdkGetDot11MacParam(tHvxSdkDot11MacParam *p)
{
    RETURN_IF(checkRecord(p, p ? p->radioId : 0));
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    int v = 0;
    RETURN_IF(f.need("fragThPeriod", &v));
    p->fragThreshold = (uint32_t)v;
    RETURN_IF(f.need("rtsThPeriod", &v));
    p->rtsThreshold = (uint32_t)v;
    RETURN_IF(f.need("shortRetryLimit", &v));
    p->shortRetryLimit = (uint32_t)v;
    RETURN_IF(f.need("longRetryLimit", &v));
    p->longRetryLimit = (uint32_t)v;
    // These two keys may be absent, because the setter does not write them for a 0. The getter
    // then reports 2 and 4 and logs it at level 4 instead of failing, unlike the four keys above.
    static const struct {
        const char *key;
        int def;
    } kThresholds[] = {{"retryThreshold0", 2}, {"retryThreshold1", 4}};
    // Parallel to kThresholds: entry i of one belongs to entry i of the other.
    uint32_t *out[] = {&p->retryThreshold0, &p->retryThreshold1};
    for (int i = 0; i < 2; i++) {
        if (!f.getInt(kThresholds[i].key, &v)) {
            v = kThresholds[i].def;
            SDKLOG(4, "Unable to read %s from config file %s", kThresholds[i].key, f.path().c_str());
            SDKLOG(4, "Using %d for %s", v, kThresholds[i].key);
        }
        *out[i] = (uint32_t)v;
    }
    return HVX_SDK_RC_SUCCESS;
}

// ---- Channel parameters and basic rate sets ----

extern "C" tHvxSdkRc hvxSdkSetChannelParam(const tHvxSdkChannelParam *p)
{
    // A non-zero channel asks for a fixed channel and 0 asks for automatic selection. The fixed
    // branch tests everything before its first write, going from the plain number to the product,
    // the regulatory domain and the rate. autoSelMode and chanSelPeriod are ignored there.
    RETURN_IF(checkRecord(p, p ? p->radioId : 0));
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    const uint32_t radio = p->radioId;
    std::string selKey = radioKey(radio, "channelSelectionType");
    std::string chKey = radioKey(radio, "configuredChannel");
    std::string secKey = radioKey(radio, "configuredSecondaryChannel");
    if (p->channel != 0) {
        const uint32_t ch = p->channel, sec = p->secondaryChannel;
        if (!isChannelNumValid(ch)) {
            SDKLOG(3, "Invalid channel: %d", (int)ch);
            return HVX_SDK_RC_INVALID_CHANNEL_NUMBER;
        }
        // A secondary channel of 0 means none. Otherwise it must lie exactly 4 away on either
        // side: 36 with 40 passes, 36 with 44 differs by 8 and fails. The larger number is always
        // the one subtracted from, since 36 - 40 would wrap in unsigned arithmetic.
        if (sec != 0 && (!isChannelNumValid(sec) || (ch > sec ? ch - sec : sec - ch) != 4)) {
            SDKLOG(3, "Invalid Secondary channel: %d", (int)sec);
            return HVX_SDK_RC_INVALID_SECONDARY_CHANNEL;
        }
        if (isBgRadioProductBand(radio) && !isChanNum11b(ch)) {
            SDKLOG(3, "Invalid channel for B/G radio product ID");
            return HVX_SDK_RC_INVALID_CHANNEL_BG_PRODUCT;
        }
        int band = 0;
        RETURN_IF(f.need(radioKey(radio, "bandType").c_str(), &band));
        // The permitted channels are read for this radio and then judged together with its
        // configured band. A channel can therefore be a valid number and still be refused here.
        tHvxSdkRegChanList list{};
        list.radioId = (int16_t)radio;
        RETURN_IF(readChannelList(&list));
        if (!validChannelRegDomain(&list, ch, (uint32_t)band)) {
            SDKLOG(3, "Invalid channel %d in regulatory domain", (int)ch);
            return HVX_SDK_RC_INVALID_CHANNEL_REG_DOMAIN;
        }
        if (sec != 0 && !validChannelRegDomain(&list, sec, (uint32_t)band)) {
            SDKLOG(3, "Invalid secondary channel %d in regulatory domain", (int)sec);
            return HVX_SDK_RC_INVALID_CHANNEL_REG_DOMAIN;
        }
        // The other half of the rule in the Mode24Ghz check: there the mode changes while channel
        // 14 is set, here the channel changes while ERPFlag may already be 1.
        if (ch == 14) {
            int erp = 0;
            RETURN_IF(f.need("ERPFlag", &erp));
            char cc[3];
            tHvxSdkRc rc = getRadioCountryCode(radio, cc);
            if (rc != HVX_SDK_RC_SUCCESS) {
                SDKLOG(3, "getRadioCountryCode() failed");
                return rc;
            }
            if (cc[0] == 'J' && cc[1] == 'P' && erp == 1) {
                SDKLOG(3, "Channel 14 invalid for 802.11g mode in Japan");
                return HVX_SDK_RC_CHANNEL_14_JAPAN_11G;
            }
        }
        int adapt = 0, fixed = 0;
        RETURN_IF(f.need("rateAdaptType", &adapt));
        RETURN_IF(f.need("fixedRate", &fixed));
        // A fixed 802.11b rate ties the radio to the 802.11b channels. Under adaptation,
        // rateAdaptType other than 0, the stored rate does not restrict the channel.
        if (adapt == 0 && isFixedRateCode11b(fixed) && !isChanNum11b(ch)) {
            SDKLOG(3, "Invalid channel %d for configured fixed rate %d", (int)ch, fixed);
            return HVX_SDK_RC_INVALID_CHANNEL_FOR_11B_RATE;
        }
        // Type 2 tells hvxSdkGetChannelParam and the Mode24Ghz check that the configured channel
        // is in force. A fixed channel also ends periodic DFS and background measurement. A
        // secondary channel of 0 is written as well and so clears an earlier one.
        RETURN_IF(f.setInt(selKey.c_str(), 2));
        RETURN_IF(f.setInt(chKey.c_str(), ch));
        RETURN_IF(f.setInt(secKey.c_str(), sec));
        RETURN_IF(f.setInt("periodicDfsFlag", 0));
        RETURN_IF(f.setInt("measurementDisabled", 1));
        return f.save();
    }
    if (p->autoSelMode > 1) {
        SDKLOG(3, "Invalid autoSelMode: %d", (int)p->autoSelMode);
        return HVX_SDK_RC_INVALID_AUTO_SEL_MODE;
    }
    // The channels are cleared so that no old number remains beside selection type 3.
    RETURN_IF(f.setInt(chKey.c_str(), 0));
    RETURN_IF(f.setInt(secKey.c_str(), 0));
    RETURN_IF(f.setInt(selKey.c_str(), 3));
    // The two flags move against each other: mode 0 stores periodicDfsFlag 0 and
    // measurementDisabled 1, mode 1 the reverse. Periodic DFS is thus never stored with
    // measurement disabled, the pair the BgScanning check refuses. The period is written only for
    // mode 1; in mode 0 an earlier timer value remains.
    if (p->autoSelMode == 0) {
        RETURN_IF(f.setInt("periodicDfsFlag", 0));
        RETURN_IF(f.setInt("measurementDisabled", 1));
    } else {
        RETURN_IF(f.setInt("measurementDisabled", 0));
        RETURN_IF(f.setInt("periodicDfsFlag", 1));
        RETURN_IF(f.setInt("periodicDfsTmr", p->chanSelPeriod));
    }
    return f.save();
}

extern "C" tHvxSdkRc hvxSdkGetChannelParam(tHvxSdkChannelParam *p)
{
    RETURN_IF(checkRecord(p, p ? p->radioId : 0, false));
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    int sel = 0, v = 0;
    RETURN_IF(f.need(radioKey(p->radioId, "channelSelectionType").c_str(), &sel));
    // For a fixed channel only the two channel fields are filled; autoSelMode and chanSelPeriod
    // keep the caller's contents.
    if (sel == 2) {
        RETURN_IF(f.need(radioKey(p->radioId, "configuredChannel").c_str(), &v));
        p->channel = (uint32_t)v;
        RETURN_IF(f.need(radioKey(p->radioId, "configuredSecondaryChannel").c_str(), &v));
        p->secondaryChannel = (uint32_t)v;
        return HVX_SDK_RC_SUCCESS;
    }
    // Channel 0 tells the caller that selection is automatic and that autoSelMode is the field to
    // read. secondaryChannel is not touched here, and chanSelPeriod is set only when periodic DFS
    // is on.
    p->channel = 0;
    RETURN_IF(f.need("periodicDfsFlag", &v));
    p->autoSelMode = (uint32_t)v;
    if (v == 1) {
        RETURN_IF(f.need("periodicDfsTmr", &v));
        p->chanSelPeriod = v;
    }
    return HVX_SDK_RC_SUCCESS;
}

extern "C" tHvxSdkRc hvxSdkSetBasicRateSetParam(const tHvxSdkBasicRateSetParam *p)
{
    // Mode 0 is stored as 802.11a, 1 as 802.11b and 2 as 802.11g. Modes 0 and 2 share the
    // validator and converter and differ only in the key, so each call replaces one set and leaves
    // the other two.
    RETURN_IF(checkRecord(p, p ? p->radioId : 0));
    // One byte longer than the field and zeroed, so a rate set that fills the field still ends in
    // a NUL.
    char copy[sizeof p->rateSet + 1] = {};
    std::memcpy(copy, p->rateSet, sizeof p->rateSet);
    int valid = 0;
    if (p->mode == 0 || p->mode == 2)
        valid = isDot11agBasicRateSetValid(copy);
    else if (p->mode == 1)
        valid = isDot11bBasicRateSetValid(copy);
    else {
        SDKLOG(3, "Invalid 802.11 mode: %d", (int)p->mode);
        return HVX_SDK_RC_INVALID_DOT11_MODE;
    }
    if (!valid) {
        SDKLOG(3, "Invalid basic rate set");
        return HVX_SDK_RC_INVALID_RATE_SET_STRING;
    }
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    // Taken afresh from the caller's record, so the conversion starts from the original text
    // whatever the validator did to its copy.
    std::memcpy(copy, p->rateSet, sizeof p->rateSet);
    char codes[32];
    static const char *const kKeys[] = {"dot11aRates", "dot11bRates", "dot11gRates"};
    if (p->mode == 1)
        convertExtDot11bBasicRateSetStr(codes, copy);
    else
        convertExtDot11agBasicRateSetStr(codes, copy);
    // The mode is a valid index here, because values above 2 were refused above.
    RETURN_IF(f.setText(kKeys[p->mode], codes, HVX_SDK_RC_INVALID_RATE_SET_STRING));
    return f.save();
}

extern "C" tHvxSdkRc hvxSdkGetBasicRateSetParam(tHvxSdkBasicRateSets *p)
{
    RETURN_IF(checkRecord(p, p ? p->radioId : 0, false));
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    // Pairs each key with the record's buffer for it. The first key that cannot be read ends the
    // call, with the sets before it already copied out.
    struct {
        const char *key;
        char *out;
    } sets[] = {{"dot11aRates", p->dot11aRateSet}, {"dot11bRates", p->dot11bRateSet}, {"dot11gRates", p->dot11gRateSet}};
    for (auto &s : sets) {
        const char *stored = nullptr;
        if (!f.getText(s.key, &stored)) {
            SDKLOG(3, "Unable to read %s from config file %s", s.key, f.path().c_str());
            return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
        }
        // A stored text may name more rates than the caller's 64 characters
        // hold: converted on copies, then cut.
        char copy[HVX_ASF_DICT_LINE_MAX + 1];
        // Four times the longest line, because the rate texts written out can be longer than the
        // stored codes.
        char list[4 * HVX_ASF_DICT_LINE_MAX];
        std::snprintf(copy, sizeof copy, "%s", stored);
        convertIntBasicRateSetStr(list, copy);
        // The out pointer no longer carries the size of its field, so 64 is repeated here and has
        // to follow the record if that changes. At most 63 characters and the terminator are
        // written.
        std::snprintf(s.out, 64, "%.63s", list);
    }
    return HVX_SDK_RC_SUCCESS;
}

// ---- EDCA parameters ----

extern "C" tHvxSdkRc hvxSdkSetEdcaParams(const tHvxSdkEdcaParams *p)
{
    // The caller names the key, and the parameters go under it as one hex text. Nothing restricts
    // the name to known profiles; the test below only keeps it from damaging the file's lines.
    RETURN_IF(checkRecord(p, p ? p->radioId : 0));
    char name[sizeof p->name + 1] = {};
    std::memcpy(name, p->name, sizeof p->name);
    // The name becomes a key of the file: it may not break a line, hold the
    // separator, start a comment or have a blank at an end (the reader trims
    // keys, so " edcaWmeAcbe" would land on edcaWmeAcbe).
    if (name[0] == '\0' || std::strpbrk(name, "\r\n=") != nullptr || name[0] == '#' || blankAtAnEnd(name)) {
        SDKLOG(3, "Invalid EDCA key name %s", name);
        return HVX_SDK_RC_INVALID_ARGS;
    }
    // Byte 0 is fixed at 0 and byte 1 is aifsn. Three groups of five bytes follow for 11a, 11b and
    // 11g: cwMin and cwMax with the high byte first, then the TXOP limit. That makes 2 + 3 * 5 =
    // 17 bytes. A cwMin11a of 1023 becomes 03 FF. hvxSdkGetEdcaParams reads by the same positions,
    // so both must change together.
    uint8_t b[17] = {0,
                     p->aifsn,
                     (uint8_t)(p->cwMin11a >> 8), (uint8_t)p->cwMin11a,
                     (uint8_t)(p->cwMax11a >> 8), (uint8_t)p->cwMax11a,
                     p->txopLimit11a,
                     (uint8_t)(p->cwMin11b >> 8), (uint8_t)p->cwMin11b,
                     (uint8_t)(p->cwMax11b >> 8), (uint8_t)p->cwMax11b,
                     p->txopLimit11b,
                     (uint8_t)(p->cwMin11g >> 8), (uint8_t)p->cwMin11g,
                     (uint8_t)(p->cwMax11g >> 8), (uint8_t)p->cwMax11g,
                     p->txopLimit11g};
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    RETURN_IF(f.setText(name, hvxAsfHexStr(b, sizeof b), HVX_SDK_RC_INVALID_ARGS));
    return f.save();
}

extern "C" tHvxSdkRc hvxSdkGetEdcaParams(tHvxSdkEdcaParams *p)
{
    // p->name is input: it says which key to read and must be set before the call. A name that is
    // not in the file fails and leaves the parameters untouched.
    RETURN_IF(checkRecord(p, p ? p->radioId : 0));
    char name[sizeof p->name + 1] = {};
    std::memcpy(name, p->name, sizeof p->name);
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    const char *text = nullptr;
    if (!f.getText(name, &text)) {
        SDKLOG(3, "Unable to read %s from config file %s", name, f.path().c_str());
        return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
    }
    // Bytes the stored text lacks read as 0.
    uint8_t b[255] = {};
    // The buffer takes up to 255 bytes, but only the first 17 are used, so a longer stored text
    // does no harm to the fields.
    hvxAsfAscii2Hex(text, b, sizeof b);
    p->aifsn = b[1];
    // Undoes the split made by the setter: bytes 03 and FF give 3 * 256 + 255 = 1023.
    p->cwMin11a = (uint16_t)(b[2] << 8 | b[3]);
    p->cwMax11a = (uint16_t)(b[4] << 8 | b[5]);
    p->txopLimit11a = b[6];
    p->cwMin11b = (uint16_t)(b[7] << 8 | b[8]);
    p->cwMax11b = (uint16_t)(b[9] << 8 | b[10]);
    p->txopLimit11b = b[11];
    p->cwMin11g = (uint16_t)(b[12] << 8 | b[13]);
    p->cwMax11g = (uint16_t)(b[14] << 8 | b[15]);
    p->txopLimit11g = b[16];
    return HVX_SDK_RC_SUCCESS;
}

// ---- World mode ----

extern "C" tHvxSdkRc hvxSdkSetWorldMode(const tHvxSdkWorldMode *p)
{
    // Only the flag is stored. The country code in the record is output of the getter and is
    // ignored here.
    RETURN_IF(checkPointer(p));
    if (p->multiDomainEnabled > 1) {
        SDKLOG(3, "Invalid multiDomainEnabled input");
        return HVX_SDK_RC_INVALID_MULTI_DOMAIN_ENABLED;
    }
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    RETURN_IF(f.setInt("worldModeSupport", p->multiDomainEnabled));
    return f.save();
}

extern "C" tHvxSdkRc hvxSdkGetWorldMode(tHvxSdkWorldMode *p)
{
    RETURN_IF(checkPointer(p));
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    int v = 0, flag = 0;
    RETURN_IF(f.need("worldModeSupport", &v));
    p->multiDomainEnabled = (uint32_t)v;
    RETURN_IF(f.need("countryCodeFlag", &flag));
    char cc[3] = {};
    // With countryCodeFlag 1 the code comes from the file's quoted text. With any other value it
    // is the code of radio 0, as the record names no radio.
    if (flag == 1) {
        const char *text = nullptr;
        if (!f.getQuoted("countryCode", &text)) {
            SDKLOG(3, "Unable to read country code from config file %s", f.path().c_str());
            return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
        }
        // Copies at most two letters into three zeroed bytes, so cc stays terminated, which
        // strncpy alone would not ensure.
        std::strncpy(cc, text, 2);
    } else {
        tHvxSdkRc rc = getRadioCountryCode(0, cc);
        if (rc != HVX_SDK_RC_SUCCESS) {
            SDKLOG(3, "getRadioCountryCode() failed");
            return rc;
        }
    }
    p->countryCode[0] = cc[0];
    p->countryCode[1] = cc[1];
    p->countryCode[2] = '\0';
    return HVX_SDK_RC_SUCCESS;
}

// ---- Broadcast-rate conversions ----

namespace {
// One rate in the two forms used: whole Mbps for callers and the internal code.
struct BcastRate {
    uint32_t mbps;
    int32_t code;
};
// Up to 54 Mbps the code counts half megabits: 6 becomes 12, and 5 becomes 11 because it stands
// for 5.5. The higher rates and 42 have codes of their own that follow no such rule, hence the
// table. Neither column repeats a value, so both directions are unambiguous. The units must not be
// mixed: 108 is the code of 54 Mbps and also a rate whose code is 5.
constexpr BcastRate kBcastRates[] = {
    {1, 2},   {2, 4},   {5, 11},  {6, 12},  {9, 18},  {11, 22},   {12, 24},   {18, 36},   {24, 48},
    {36, 72}, {48, 96}, {54, 108}, {72, 1}, {96, 3},  {108, 5},   {42, 1000}, {84, 1001}, {126, 1002},
    {144, 1003}, {168, 1004}, {192, 1005}, {216, 1006}, {240, 1007},
};
} // namespace

extern "C" void convertExtToIntBroadcastRate(uint32_t rateMbps, int32_t *code)
{
    // A null result pointer makes the call do nothing. A rate not in the table gives 0, which is
    // no code of any entry.
    if (code == nullptr)
        return;
    *code = 0;
    for (const BcastRate &r : kBcastRates)
        if (r.mbps == rateMbps)
            *code = r.code;
}

extern "C" void convertIntToExtBroadcastRate(uint32_t code, int32_t *rateMbps)
{
    if (rateMbps == nullptr)
        return;
    *rateMbps = 0;
    // Scans the same table the other way: 11 gives 5 and 1007 gives 240. An unknown code gives 0.
    for (const BcastRate &r : kBcastRates)
        if ((uint32_t)r.code == code)
            *rateMbps = (int32_t)r.mbps;
}

// ---- QoS mode ----

extern "C" tHvxSdkRc hvxSdkSetQoSMode(const tHvxSdkRadioValue *rv)
{
    // Builds one mode out of up to four separate settings, each of which loads and saves the file
    // by itself. A failure in the middle leaves the earlier ones in force; the log texts say how
    // far it came.
    RETURN_IF(checkRecord(rv, rv ? rv->radioId : 0));
    if (rv->value > 3) {
        SDKLOG(3, "Invalid qosMode %d", (int)rv->value);
        return HVX_SDK_RC_INVALID_QOS_MODE;
    }
    const uint32_t on = rv->value == 0 ? 0 : 1;
    // Modes 1 and 2 use EDCA profile 1, modes 0 and 3 profile 0.
    const uint32_t edca = rv->value == 1 || rv->value == 2 ? 1 : 0;
    tHvxSdkRc rc;
    if (on) {
        // Has to come first, because setMember refuses WME 1 and QoS 1 while radioStandardExt is
        // 0. For mode 0 the extensions are left as they are.
        tHvxSdkRadioValue std{rv->radioId, 1};
        if ((rc = hvxSdkSetDot11StdExt(&std)) != HVX_SDK_RC_SUCCESS) {
            SDKLOG(3, "FAILED to set 802.11 Standard Extension state\n");
            return rc;
        }
    }
    tHvxSdkRadioValue wme{rv->radioId, on}, qos{rv->radioId, on}, prof{rv->radioId, edca};
    if ((rc = hvxSdkSetWme(&wme)) != HVX_SDK_RC_SUCCESS) {
        SDKLOG(3, "FAILED to set WME state\n");
        return rc;
    }
    // For mode 0 this second step is the one that resets ackMode: by now wmeEnabledFlag is stored
    // as 0, so turning QoS off finds both flags off.
    if ((rc = hvxSdkSetDot11Qos(&qos)) != HVX_SDK_RC_SUCCESS) {
        SDKLOG(3, "Successfully able to set WME, but FAILED to set 802.11e QoS state\n");
        return rc;
    }
    if ((rc = hvxSdkSetEdcaProfile(&prof)) != HVX_SDK_RC_SUCCESS) {
        SDKLOG(3, "Successfully able to set WME & QoS, but FAILED to set EDCA Profile\n");
        return rc;
    }
    return HVX_SDK_RC_SUCCESS;
}

extern "C" tHvxSdkRc hvxSdkGetQoSMode(tHvxSdkRadioValue *rv)
{
    RETURN_IF(checkRecord(rv, rv ? rv->radioId : 0));
    // A setting that cannot be read counts as its radio manager default.
    tHvxSdkRadioValue wme{rv->radioId, 1}, qos{rv->radioId, 1}, edca{rv->radioId, 0}, dyn{rv->radioId, 0};
    if (hvxSdkGetWme(&wme) != HVX_SDK_RC_SUCCESS)
        wme.value = 1;
    if (hvxSdkGetDot11Qos(&qos) != HVX_SDK_RC_SUCCESS)
        qos.value = 1;
    if (hvxSdkGetEdcaProfile(&edca) != HVX_SDK_RC_SUCCESS)
        edca.value = 0;
    if (hvxSdkGetDynamicProfileSelect(&dyn) != HVX_SDK_RC_SUCCESS)
        dyn.value = 0;
    // Works the mode out from the four settings, as no key stores it. Modes 1 and 2 differ only in
    // whether the dynamic profile is 0. If none of the settings can be read, the defaults 1, 1, 0,
    // 0 give mode 3. A mixed state such as WME 1 with QoS 0 fits no mode and returns an error with
    // rv->value unchanged.
    uint32_t mode;
    if (edca.value == 1 && wme.value == 1 && qos.value == 1)
        mode = dyn.value == 0 ? 1 : 2;
    else if (edca.value != 1 && wme.value == 1 && qos.value == 1)
        mode = 3;
    else if (edca.value != 1 && wme.value != 1 && qos.value == 0)
        mode = 0;
    else {
        SDKLOG(3,
               "Unknown QoS Mode set on radio ID: %d.\n802.11e QoS: %d, WMM: %d, EDCA: %d, Dynamic Profile: %d",
               (int)rv->radioId, (int)qos.value, (int)wme.value, (int)edca.value, (int)dyn.value);
        return HVX_SDK_RC_UNKNOWN_QOS_MODE;
    }
    rv->value = mode;
    return HVX_SDK_RC_SUCCESS;
}

// ---- The driver's DSCP-to-TCID mapping ----

namespace hvxsdk {

// Radio 0 gives /proc/net/drivers/wlan0/bypass, which then passes through rootedPath. With a
// ten-digit id the text is 39 characters long, so it fits the buffer.
std::string bypassPath(uint32_t radioId)
{
    char fixed[64];
    std::snprintf(fixed, sizeof fixed, "/proc/net/drivers/wlan%u/bypass", radioId);
    return rootedPath(fixed);
}

// Takes the hex word that starts after the first 32 characters of the second line. Needs no
// terminator in text, since len bounds each access. Returns false without touching *word when the
// second line is missing, too short or holds no such number.
bool parseBypass(const char *text, size_t len, uint32_t *word)
{
    // Two lines read as two reads of at most 99 characters; the second is
    // the one that counts.
    size_t at = 0;
    std::string line;
    for (int i = 0; i < 2; i++) {
        if (at >= len)
            return false;
        size_t end = at;
        // A first line longer than 99 characters is split, and its remainder then counts as the
        // second read. For a first line of 150 characters, line ends up holding the last 51 of
        // them.
        while (end < len && end - at < 99 && text[end] != '\n')
            end++;
        line.assign(text + at, end - at);
        at = end < len && text[end] == '\n' ? end + 1 : end;
    }
    // A NUL inside the line would end the C string early and could put the offset of 32 beyond its
    // end. At least 33 characters are needed for anything to stand after the offset.
    if (line.find('\0') != std::string::npos || line.size() <= 32)
        return false;
    const char *w = line.c_str() + 32;
    while (*w == ' ' || *w == '\t')
        w++;
    // strtoull reports overflow through errno only, so errno is cleared first. It would also
    // accept a sign and turn "-1" into a huge number, hence the test of the first character. The
    // type is wider than 32 bits, so the limit is compared explicitly. Text after the digits is
    // ignored.
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(w, &end, 16);
    if (end == w || errno != 0 || v > 0xFFFFFFFFull || *w == '-' || *w == '+')
        return false;
    *word = (uint32_t)v;
    return true;
}

} // namespace hvxsdk

namespace {

// The radio's bypass word, or 8 after a log line.
tHvxSdkRc readBypass(uint32_t radioId, uint32_t *word)
{
    std::string path = bypassPath(radioId);
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        SDKLOG(3, "Unable to write proc file %s", path.c_str());
        return HVX_SDK_RC_CONFIG_FILE_WRITE_ERROR;
    }
    // The parser looks at two pieces of at most 99 characters and their newlines, 200 bytes in
    // all, so the start of the file is enough.
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    // buf has no terminator, so the number of bytes read goes along. An empty read gives n 0 and
    // is reported as malformed.
    if (!parseBypass(buf, n, word)) {
        SDKLOG(3, "Malformed proc file %s: no word after 32 characters of its second line", path.c_str());
        return HVX_SDK_RC_CONFIG_FILE_WRITE_ERROR;
    }
    return HVX_SDK_RC_SUCCESS;
}

} // namespace

extern "C" tHvxSdkRc hvxSdkSetDscp2TcidEnable(const tHvxSdkRadioValue *rv)
{
    RETURN_IF(checkRecord(rv, rv ? rv->radioId : 0));
    if (rv->value > 1) {
        SDKLOG(3, "Invalid hvxSdkSetDscp2TcidEnable %d", (int)rv->value);
        return HVX_SDK_RC_INVALID_BOOLEAN;
    }
    // Reads the present word first so that only one bit changes. Bit 0x20 of the top byte is the
    // switch, the other seven bits are kept, and the top byte alone is written back as hex. From
    // 0x41000000 the top byte is 0x41: value 1 writes "61", value 0 writes "41".
    uint32_t word = 0;
    RETURN_IF(readBypass(rv->radioId, &word));
    uint8_t top = (uint8_t)(word >> 24);
    top = rv->value ? (uint8_t)(top | 0x20) : (uint8_t)(top & ~0x20);
    std::string path = bypassPath(rv->radioId);
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        SDKLOG(3, "Unable to write proc file %s", path.c_str());
        return HVX_SDK_RC_CONFIG_FILE_WRITE_ERROR;
    }
    bool ok = std::fprintf(f, "%x", top) > 0;
    // The output is buffered, so a write error may show only when the stream is closed. fclose
    // stands first in the condition so that the file is closed even when fprintf failed.
    if (std::fclose(f) != 0 || !ok) {
        SDKLOG(3, "Unable to write proc file %s", path.c_str());
        return HVX_SDK_RC_CONFIG_FILE_WRITE_ERROR;
    }
    return HVX_SDK_RC_SUCCESS;
}

extern "C" tHvxSdkRc hvxSdkGetDscp2TcidEnable(tHvxSdkRadioValue *rv)
{
    // rv only supplies the radio id. The answer goes to standard output as a line of text, and
    // rv->value is left as it was.
    RETURN_IF(checkRecord(rv, rv ? rv->radioId : 0));
    uint32_t word = 0;
    RETURN_IF(readBypass(rv->radioId, &word));
    std::printf("DSCP to TCID default mapping is %s\n", (word >> 24) & 0x20 ? "enabled" : "disabled");
    return HVX_SDK_RC_SUCCESS;
}

// ---- DFS channel-selection weights and version ----

namespace {
// The order is shared with the value list in hvxSdkSetDfs and the field list in hvxSdkGetDfs,
// which are matched by position. A new key goes to the same place in all three, and the loop bound
// of 7 in both functions has to grow with them.
const char *const kDfsKeys[] = {"cbSwitch", "rssiWeight", "countWeight", "minRssi", "maxRssi", "minCount", "maxCount"};
}

extern "C" tHvxSdkRc hvxSdkSetDfs(const tHvxSdkDfsParams *p)
{
    // The seven numbers are stored as given, negative ones included, for the whole device and not
    // per radio. They share one save, so a failed write leaves the file with its old set.
    RETURN_IF(checkPointer(p));
    const int32_t values[] = {p->cbSwitch, p->rssiWeight, p->countWeight, p->minRssi,
                              p->maxRssi,  p->minCount,   p->maxCount};
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    for (size_t i = 0; i < 7; i++)
        RETURN_IF(f.setInt(kDfsKeys[i], values[i]));
    return f.save();
}

extern "C" tHvxSdkRc hvxSdkGetDfs(tHvxSdkDfsParams *p)
{
    RETURN_IF(checkPointer(p));
    // Pointers in the order of kDfsKeys. All seven keys are required; a missing one ends the call
    // with the fields before it already replaced.
    int32_t *fields[] = {&p->cbSwitch, &p->rssiWeight, &p->countWeight, &p->minRssi,
                         &p->maxRssi,  &p->minCount,   &p->maxCount};
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    for (size_t i = 0; i < 7; i++) {
        int v = 0;
        RETURN_IF(f.need(kDfsKeys[i], &v));
        *fields[i] = v;
    }
    return HVX_SDK_RC_SUCCESS;
}

// Returns a string literal, which lives as long as the program; callers must neither free nor
// change it.
extern "C" const char *hvxSdkGetVersion(void) { return "1.0.0.1"; }
