// The one-value radio settings: one table row per get/set pair.
#include "hvxSdkTool.h"

#include <array>
#include <cstdio>
#include <utility>

namespace hvxsdktool {

namespace {

// How a value is shown: a text for zero and one for any other value, a list
// of names by value (with a text for other values, or no line), or the
// number itself as unsigned.
enum class Show { Flag, Names, Unsigned, Nothing };

// Drives all one-value radio settings from a single table, so that a setting is a row of data and
// not a pair of handwritten functions. For every row the compiler creates one get and one set
// handler from the templates, and two keyword tables are built from them in row order. At run time
// a handler reads the radio, and for set the value, from the line, calls the row's library
// function and, for get, prints the value as the row's kind demands. The table is checked during
// compilation, so an incomplete row stops the build.
struct ValueRow {
    const char *keyword;
    // The two function names are kept as text only for failure reports.
    const char *getterName;
    tHvxSdkRc (*getter)(tHvxSdkRadioValue *);
    const char *setterName;
    tHvxSdkRc (*setter)(const tHvxSdkRadioValue *);
    // May be null only in a row of kind Nothing, where get prints no heading.
    const char *heading;
    // A printf format with exactly one place to fill: %s for Flag and Names, because a text is
    // passed, and %u for Unsigned.
    const char *line;
    Show show;
    const char *names[4]; // Flag: {zero, non-zero}; Names: by value
    // For Names this must equal the number of texts given. Every value below it is looked up and
    // printed, so a higher number would reach an empty slot.
    int numNames;
    const char *other; // Names: text of any other value, nullptr for no line
};

// Expands to four initialisers in the order of the fields: getter name, getter, setter name,
// setter. The # operator makes the text from the function name itself, so the two cannot drift
// apart.
#define ROW_OPS(get, set) #get, get, #set, set

// The position of a row is its index in the templates below, so a new row gets both handlers
// without further code. For Names the order of the texts is the meaning of the values: in "ndn" 0
// is low, 2 is high and 3 prints "unknown", while "chnset" has no text for other values and prints
// just its heading for 3.
constexpr ValueRow kRows[] = {
    {"adm", ROW_OPS(hvxSdkGetAdminStatus, hvxSdkSetAdminStatus), "--- Radio admin status ---", "adminStatus: %s\n",
     Show::Flag, {"disable", "enable"}, 2, nullptr},
    {"24m", ROW_OPS(hvxSdkGet24GhzMode, hvxSdkSet24GhzMode), "--- 2.4Ghz Mode ---", "mode: %s\n", Show::Flag,
     {"802.11b ONLY", "802.11b/g"}, 2, nullptr},
    {"pre", ROW_OPS(hvxSdkGetPreambleType, hvxSdkSetPreambleType), "--- Preamble Type ---", "preambleType: %s\n",
     Show::Flag, {"long", "short"}, 2, nullptr},
    {"enh", ROW_OPS(hvxSdkGetEnhancedRates, hvxSdkSetEnhancedRates), "--- Enhanced Rates ---",
     "enchRatesFlag: %s\n", Show::Flag, {"disable", "enable"}, 2, nullptr},
    {"mimo", ROW_OPS(hvxSdkGetMimo, hvxSdkSetMimo), "--- MIMO ---", "mimoEnabled: %s\n", Show::Flag,
     {"disable", "enable"}, 2, nullptr},
    {"propext", ROW_OPS(hvxSdkGetRadioProprietaryExt, hvxSdkSetRadioProprietaryExt),
     "--- radio prorietary extensions ---", "radioProprietaryExt: %s\n", Show::Flag, {"disable", "enable"}, 2,
     nullptr},
    {"wme", ROW_OPS(hvxSdkGetWme, hvxSdkSetWme), "--- WME ---", "enabled: %s\n", Show::Flag, {"no", "yes"}, 2,
     nullptr},
    {"ndn", ROW_OPS(hvxSdkGetNwkDensity, hvxSdkSetNwkDensity), "--- Network density ---", "type: %s\n",
     Show::Names, {"low", "medium", "high"}, 3, "unknown"},
    {"gprot", ROW_OPS(hvxSdkGetDot11gPrtn, hvxSdkSetDot11gPrtn), "--- 802.11g protection ---", "enabled: %s\n",
     Show::Flag, {"no", "yes"}, 2, nullptr},
    {"qos", ROW_OPS(hvxSdkGetDot11Qos, hvxSdkSetDot11Qos), "--- 802.11 QoS ---", "enabled: %s\n", Show::Flag,
     {"no", "yes"}, 2, nullptr},
    {"stdext", ROW_OPS(hvxSdkGetDot11StdExt, hvxSdkSetDot11StdExt), "--- 802.11 Standard Extensions ---",
     "enabled: %s\n", Show::Flag, {"no", "yes"}, 2, nullptr},
    {"chnset", ROW_OPS(hvxSdkGetChannelSet, hvxSdkSetChannelSet), "--- Channel Set ---", "band: %s\n",
     Show::Names, {"any", "2.4Ghz", "5Ghz"}, 3, nullptr},
    {"bscan", ROW_OPS(hvxSdkGetBgScanning, hvxSdkSetBgScanning), "--- Background Scanning ---", "enabled: %s\n",
     Show::Flag, {"no", "yes"}, 2, nullptr},
    {"admcrit", ROW_OPS(hvxSdkGetStaAcceptCriteria, hvxSdkSetStaAcceptCriteria),
     "--- 802.11b Station Acceptance Criteria ---", "accept: %s\n", Show::Flag, {"no", "yes"}, 2, nullptr},
    {"supssid", ROW_OPS(hvxSdkGetSuppressSsid, hvxSdkSetSuppressSsid), "--- Suppress SSID in beacon ---",
     "suppress: %s\n", Show::Flag, {"no", "yes"}, 2, nullptr},
    {"persona", ROW_OPS(hvxSdkGetRadioPersona, hvxSdkSetRadioPersona), "--- Radio Persona ---", "persona: %s\n",
     Show::Names, {"Any", "AP", "BP"}, 3, "Invalid persona"},
    {"prox", ROW_OPS(hvxSdkGetProximity, hvxSdkSetProximity), "--- proximity ---", "proximity: %s\n", Show::Flag,
     {"disable", "enable"}, 2, nullptr},
    {"spec", ROW_OPS(hvxSdkGetSpectrumMgmt, hvxSdkSetSpectrumMgmt), "--- Spectrum Management ---", "enabled: %s\n",
     Show::Flag, {"no", "yes"}, 2, nullptr},
    {"rdr", ROW_OPS(hvxSdkGetRadarDetect, hvxSdkSetRadarDetect), "--- Radar Detection ---", "enabled: %s\n",
     Show::Flag, {"no", "yes"}, 2, nullptr},
    {"pras", ROW_OPS(hvxSdkGetPropRateAdjust, hvxSdkSetPropRateAdjust), "--- Proprietary Rate Adjustment ---",
     "enabled: %s\n", Show::Flag, {"no", "yes"}, 2, nullptr},
    {"prap", ROW_OPS(hvxSdkGetPropRateAdjustPeriod, hvxSdkSetPropRateAdjustPeriod),
     "--- Proprietary Rate Adjustment Period ---", "Period: %u\n", Show::Unsigned, {}, 0, nullptr},
    {"nasa", ROW_OPS(hvxSdkGetNonHvxSingleAnt, hvxSdkSetNonHvxSingleAnt),
     "--- Non-Halvix Single Antenna Transmit ---", "enabled: %s\n", Show::Flag, {"no", "yes"}, 2, nullptr},
    // The getter prints the state line itself.
    {"dscp", ROW_OPS(hvxSdkGetDscp2TcidEnable, hvxSdkSetDscp2TcidEnable), nullptr, nullptr, Show::Nothing, {}, 0,
     nullptr},
    {"edca", ROW_OPS(hvxSdkGetEdcaProfile, hvxSdkSetEdcaProfile), "--- EDCA Profile in use ---", "Profile: %s\n",
     Show::Flag, {"Halvix", "WMM"}, 2, nullptr},
    {"qosmode", ROW_OPS(hvxSdkGetQoSMode, hvxSdkSetQoSMode), "--- QoS Mode in use ---", "Mode: %s\n", Show::Names,
     {"Disabled", "Auto", "WMM Standard", "Enhanced"}, 4, nullptr},
    {"dynprof", ROW_OPS(hvxSdkGetDynamicProfileSelect, hvxSdkSetDynamicProfileSelect),
     "--- Dynamic Profile in use ---", "Profile: %s\n", Show::Names, {"Halvix", "WME/WMM"}, 2,
     "Dynamic Profile selection is OFF"},
    {"concat", ROW_OPS(hvxSdkGetConcatenationMode, hvxSdkSetConcatenationMode), "--- Concatenation Mode in use ---",
     "Mode: %s\n", Show::Names, {"Disable", "Enable", "Auto"}, 3, "Ignore"},
    {"compress", ROW_OPS(hvxSdkGetCompressionMode, hvxSdkSetCompressionMode), "--- Compression Mode in use ---",
     "Mode: %s\n", Show::Names, {"Disable", "Enable", "Auto"}, 3, "Ignore"},
    {"bond", ROW_OPS(hvxSdkGetChannelBondingMode, hvxSdkSetChannelBondingMode),
     "--- ChannelBonding Mode in use ---", "Mode: %s\n", Show::Names,
     {"Disable", "Enable", "Enable if no Legacy BSS"}, 3, "Enable if no Legacy Device"},
    {"rfcs", ROW_OPS(hvxSdkGetReverseFcs, hvxSdkSetReverseFcs), "--- Reverse FCS ---", "State: %s\n", Show::Flag,
     {"Disable", "Enable"}, 2, nullptr},
};

constexpr bool rowsComplete()
{
    for (const ValueRow &r : kRows) {
        // A flag picks between two texts, so both must be there.
        if (r.show == Show::Flag && (r.numNames != 2 || r.names[0] == nullptr || r.names[1] == nullptr))
            return false;
        // The upper limit is the number of slots in the names array.
        if (r.show == Show::Names && (r.numNames < 1 || r.numNames > 4))
            return false;
        if (r.show != Show::Nothing && (r.heading == nullptr || r.line == nullptr))
            return false;
    }
    // Ties the table to its expected size. Adding or removing a row breaks the build until this
    // number is changed as well.
    return std::size(kRows) == 30;
}
static_assert(rowsComplete(), "every one-value row needs its heading, line and names");

// The row is a template parameter because a keyword entry stores a plain handler that receives
// only the line. Each instance therefore has its row built in, and the row's kind can be tested
// during compilation.
template <size_t I>
tHvxSdkRc get(const Line &l)
{
    // Each row's getter shows only its own kind: the formats of the other
    // kinds are not compiled for it.
    constexpr const ValueRow &r = kRows[I];
    if (l.n() != 4 || !l.has(1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    // The first word selects the radio. The value starts at 0 and is filled in by the getter
    // through the same object.
    tHvxSdkRadioValue rv{unum(l.arg(1)), 0};
    tHvxSdkRc rc = r.getter(&rv);
    if (rc != 0)
        return HVX_TOOL_FAILED(r.getterName, rc);
    // Kind Nothing has a null heading, which must not reach puts.
    if constexpr (r.show != Show::Nothing)
        std::puts(r.heading);
    if constexpr (r.show == Show::Flag) {
        // Any value other than 0 counts as set, so 1 and 5 both print the second text.
        std::printf(r.line, r.names[rv.value != 0 ? 1 : 0]);
    } else if constexpr (r.show == Show::Names) {
        // The value is unsigned, so this single comparison covers the whole range. In "qosmode",
        // with four names, 3 prints "Enhanced" and 4 prints no line.
        if (rv.value < static_cast<uint32_t>(r.numNames))
            std::printf(r.line, r.names[rv.value]);
        else if (r.other != nullptr)
            std::printf(r.line, r.other);
    } else if constexpr (r.show == Show::Unsigned) {
        std::printf(r.line, rv.value);
    }
    return 0;
}

// Counterpart of get with one more word on the line, hence a count of 5. The value is passed on as
// converted, without a check against the row's names, so the decision on its range lies with the
// library.
template <size_t I>
tHvxSdkRc set(const Line &l)
{
    const ValueRow &r = kRows[I];
    if (l.n() != 5 || !l.has(2))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkRadioValue rv{unum(l.arg(1)), unum(l.arg(2))};
    tHvxSdkRc rc = r.setter(&rv);
    // The library's code is returned through the failure report under the name taken from the row;
    // success prints nothing.
    return rc != 0 ? HVX_TOOL_FAILED(r.setterName, rc) : 0;
}

// Unpacks the indexes into one entry per row, so index 0 becomes "adm" with get<0> and index 1
// becomes "24m" with get<1>. The array size follows from the number of indexes.
template <size_t... I>
constexpr auto getTable(std::index_sequence<I...>)
{
    return std::array<Keyword, sizeof...(I)>{Keyword{kRows[I].keyword, get<I>}...};
}
// Does the same with the set handlers, which gives both tables the same keywords in the same
// order.
template <size_t... I>
constexpr auto setTable(std::index_sequence<I...>)
{
    return std::array<Keyword, sizeof...(I)>{Keyword{kRows[I].keyword, set<I>}...};
}

// Both tables are complete at compile time and need no set-up call before use.
constexpr auto kGets = getTable(std::make_index_sequence<std::size(kRows)>{});
constexpr auto kSets = setTable(std::make_index_sequence<std::size(kRows)>{});

} // namespace

// Lends out the table for 'g' or 's' without copying it. For any other letter the span is empty,
// so a search in it finds no keyword.
std::span<const Keyword> valueCommands(char option)
{
    if (option == 'g')
        return kGets;
    if (option == 's')
        return kSets;
    return {};
}

} // namespace hvxsdktool
