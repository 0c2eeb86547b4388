// Readers of /var/vemDefaults: node-wide settings, per-radio settings with
// their rules, the regulatory class and the 802.11d country triplets.
#include "hvxVemDefaults.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "hvxVemRadContext.h"

namespace {

// Fills the node and radio contexts from the defaults file, giving each missing key a built-in
// value. readNodeDefaults should run before readRadDefaults: the radio pass uses
// nodeConfigWireless and measurementDisabled, and may clear the latter. Each pass opens its own
// dictionary, which DictPtr frees on every return path. The radio pass reads raw values, corrects
// them against the radio's abilities, then settles the country code and ends in
// setRegulatoryClass, which derives the class and calls buildCountryTriplets to turn the driver's
// channel list into country triplets.
struct DictCloser {
    void operator()(tHvxAsfDict *d) const { hvxAsfDictFree(d); }
};
using DictPtr = std::unique_ptr<tHvxAsfDict, DictCloser>;

// Opens the defaults file; none (after the log line) when it cannot be read.
DictPtr openDefaults()
{
    char path[512];
    tHvxAsfDict *dict = nullptr;
    if (hvxAsfDictCreate(vemRootPath(HVX_VEM_DEFAULTS_FILE, path, sizeof path), &dict) != 0 || !dict) {
        VEM_LOG(3, "Unable to read VEM Defaults file %s", HVX_VEM_DEFAULTS_FILE);
        if (dict)
            hvxAsfDictFree(dict);
        return nullptr;
    }
    return DictPtr(dict);
}

int getInt(tHvxAsfDict *dict, const char *key, int def)
{
    // Preset to the default, so the result is defined even if the lookup leaves v unwritten.
    int v = def;
    hvxAsfDictGetInt(dict, key, &v, def);
    return v;
}

// A colon-separated byte list into exactly `n` bytes (missing ones zero).
void getBytes(tHvxAsfDict *dict, const char *key, const char *def, uint8_t *out, int n)
{
    // n must not exceed 64, the size of tmp, because the final copy reads n bytes from it whatever
    // the length of the text.
    const char *text = nullptr;
    hvxAsfDictGetString(dict, key, &text, def);
    if (!text)
        text = def;
    uint8_t tmp[64] = {};
    tVemWipeOnExit wipeTmp{tmp, sizeof tmp}; // the bytes may be a key
    hvxAsfAscii2Hex(text, tmp, n);
    memcpy(out, tmp, (size_t)n);
}

// Longest text value the list splitters take.
constexpr size_t kMaxListText = 255;

// Row i fills edcaParams[i], and the configuration items 147 to 162 follow the same key order, so
// rows must not be moved. The second column is the value used when the key is absent.
const char *const kEdcaKeys[HVX_VEM_NUM_EDCA][2] = {
    {"edcaHvxAcbkLocal", "00:07:00:0f:03:ff:00:00:1f:03:ff:00:00:0f:03:ff:00"},
    {"edcaHvxAcbeLocal", "00:02:00:0f:03:ff:64:00:1f:03:ff:64:00:0f:03:ff:c8"},
    {"edcaHvxAcviLocal", "00:02:00:07:00:0f:c8:00:0f:00:1f:bc:00:07:00:0f:c8"},
    {"edcaHvxAcvoLocal", "00:02:00:03:00:07:64:00:07:00:0f:66:00:03:00:07:64"},
    {"edcaHvxAcbk", "00:07:00:0f:03:ff:00:00:1f:03:ff:00:00:0f:03:ff:00"},
    {"edcaHvxAcbe", "00:02:00:0f:03:ff:64:00:1f:03:ff:64:00:0f:03:ff:c8"},
    {"edcaHvxAcvi", "00:02:00:07:00:0f:c8:00:0f:00:1f:bc:00:07:00:0f:c8"},
    {"edcaHvxAcvo", "00:02:00:03:00:07:64:00:07:00:0f:66:00:03:00:07:64"},
    {"edcaWmeAcbkLocal", "00:07:00:0f:03:ff:00:00:1f:03:ff:00:00:0f:03:ff:00"},
    {"edcaWmeAcbeLocal", "00:03:00:0f:00:3f:00:00:1f:00:7f:00:00:0f:00:3f:00"},
    {"edcaWmeAcviLocal", "00:01:00:07:00:0f:5e:00:0f:00:1f:bc:00:07:00:0f:5e"},
    {"edcaWmeAcvoLocal", "00:01:00:03:00:07:2f:00:07:00:0f:66:00:03:00:07:2f"},
    {"edcaWmeAcbk", "00:07:00:0f:03:ff:00:00:1f:03:ff:00:00:0f:03:ff:00"},
    {"edcaWmeAcbe", "00:03:00:0f:03:ff:00:00:1f:03:ff:00:00:0f:03:ff:00"},
    {"edcaWmeAcvi", "00:02:00:07:00:0f:5e:00:0f:00:1f:bc:00:07:00:0f:5e"},
    {"edcaWmeAcvo", "00:02:00:03:00:07:2f:00:07:00:0f:66:00:03:00:07:2f"},
};

// Rebuilds the list from nothing, so a reload never mixes old and new entries, and an overlong
// value leaves it empty. Each entry has three bytes and at most two are copied after the memset,
// so it stays a terminated string. Empty items are skipped: "US,,JP" gives two entries.
void readOverrideList(tHvxVemNodeContext *node, tHvxAsfDict *dict)
{
    const char *text = nullptr;
    hvxAsfDictGetString(dict, "countryCodeOverRideList", &text, "US,JP");
    node->numCountryCodeOverRide = 0;
    memset(node->countryCodeOverRideList, 0, sizeof node->countryCodeOverRideList);
    if (!text)
        return;
    if (strlen(text) > kMaxListText) {
        VEM_LOG(3, "Ignoring %s, value too long", "countryCodeOverRideList");
        return;
    }
    const char *p = text;
    while (*p && node->numCountryCodeOverRide < HVX_VEM_MAX_OVERRIDES) {
        const char *comma = strchr(p, ',');
        size_t n = comma ? (size_t)(comma - p) : strlen(p);
        if (n > 0) {
            char *entry = node->countryCodeOverRideList[node->numCountryCodeOverRide++];
            memcpy(entry, p, n < 2 ? n : 2); // two letters; longer entries are cut
        }
        if (!comma)
            break;
        p = comma + 1;
    }
}

// Parses decimal numbers between commas and ignores what follows a number up to the next comma.
// "36,x,40" and "36abc,40" both give 36 and 40. The old list is cleared first, so an absent, empty
// or overlong value leaves no channels, and reading stops once HVX_VEM_MAX_CHANNEL_LIST entries
// are stored.
void readChannelList(tHvxVemRadContext *radio, tHvxAsfDict *dict, const char *key)
{
    const char *text = nullptr;
    hvxAsfDictGetString(dict, key, &text, "");
    radio->numChannelList = 0;
    memset(radio->channelList, 0, sizeof radio->channelList);
    if (!text || !*text)
        return;
    if (strlen(text) > kMaxListText) {
        VEM_LOG(3, "Ignoring %s, value too long", key);
        return;
    }
    const char *p = text;
    while (*p && radio->numChannelList < HVX_VEM_MAX_CHANNEL_LIST) {
        char *next = nullptr;
        long ch = strtol(p, &next, 10);
        if (next == p) { // not a number: skip to the next comma
            const char *comma = strchr(p, ',');
            if (!comma)
                break;
            p = comma + 1;
            continue;
        }
        radio->channelList[radio->numChannelList++] = (uint8_t)ch;
        p = next;
        while (*p && *p != ',')
            p++;
        if (*p == ',')
            p++;
    }
}

// One regulatory class: codes holds two-letter country codes parted by single spaces, the layout
// the scan in vemRegClassOf relies on. A band1 of 1 makes setRegulatoryClass force bandType to 1.
struct RegClassRow {
    int cls;
    int band1;
    const char *codes;
};

const RegClassRow kRegClasses[] = {
    {0, 0, "US AU HK CA CO"},
    {1, 0, "SG"},
    {2, 0, "MX"},
    {3, 0, "AR"},
    {4, 0, "KR"},
    {5, 0, "BR UA UY"},
    {6, 0,
     "CN AL AN BY BE BA BG HR CZ DK EE FI DE GI HU IS IT LV LT LU MK MT MD MC NL NO PL PT RO RU SM SK SI SW GB VA "
     "YU"},
    {7, 0, "FR"},
    {8, 0, "IE LI"},
    {9, 0, "CH"},
    {10, 1, "ES"},
    {11, 0, "JP"},
    {12, 0, "TH"},
    {13, 0, "IL"},
    {14, 0, "JO"},
    {15, 0, "AT"},
    {16, 1, "GR"},
};

} // namespace

// Compares only the first two characters, without regard to case. A country in no row gets class
// 0, the same as US, so the result cannot tell an unknown code from a listed one. forceBand1 may
// be null.
int vemRegClassOf(const char code[2], int *forceBand1)
{
    char up[2] = {(char)toupper((unsigned char)code[0]), (char)toupper((unsigned char)code[1])};
    if (forceBand1)
        *forceBand1 = 0;
    for (const RegClassRow &row : kRegClasses) {
        // Steps 3 characters over a code and its space. In "BR UA UY" the scan stands at 0, 3 and
        // 6; at 6 the third character is the terminator, so the row ends there.
        for (const char *c = row.codes; c[0] && c[1]; c += (c[2] ? 3 : 2)) {
            if (c[0] == up[0] && c[1] == up[1]) {
                if (forceBand1)
                    *forceBand1 = row.band1;
                return row.cls;
            }
            if (!c[2])
                break;
        }
    }
    return 0;
}

// Returns -1 before touching any field when the file cannot be opened, so the node keeps its
// earlier settings.
int readNodeDefaults(tHvxVemNodeContext *node)
{
    DictPtr dict = openDefaults();
    if (!dict)
        return -1;
    tHvxAsfDict *d = dict.get();
    node->nodeConfigType = getInt(d, "nodeConfigType", 0);
    // readRadDefaults uses this flag to turn a configured persona of 0 into 1.
    if (node->nodeConfigType == 1)
        node->nodeConfigWireless = 1;
    node->minimumRssiThreshold = (int8_t)getInt(d, "minimumRssiThreshold", 100);
    node->maximumRssiThreshold = (int8_t)getInt(d, "maximumRssiThreshold", 110);
    node->minimumNeighborBssRssiThreshold = (int8_t)getInt(d, "minimumNeighborBssRssiThreshold", -40);
    node->maximumNeighborBssRssiThreshold = (int8_t)getInt(d, "maximumNeighborBssRssiThreshold", -34);
    node->minRssi = getInt(d, "minRssi", -85);
    node->maxRssi = getInt(d, "maxRssi", -45);
    node->minCount = getInt(d, "minCount", 0);
    node->maxCount = getInt(d, "maxCount", 60);
    node->rssiWeight = getInt(d, "rssiWeight", 20);
    node->countWeight = getInt(d, "countWeight", 20);
    node->cbSwitch = getInt(d, "cbSwitch", 2000000);
    node->networkDensity = getInt(d, "networkDensity", 0);
    node->proximity = getInt(d, "proximity", 0);
    node->deferThLow = getInt(d, "deferThLow", 80);
    node->deferThMedium = getInt(d, "deferThMedium", 75);
    node->deferThHigh = getInt(d, "deferThHigh", 70);
    node->measurementDisabled = getInt(d, "measurementDisabled", 1);
    node->cfgDebug = getInt(d, "cfgDebug", 0);
    node->worldModeSupport = getInt(d, "worldModeSupport", 1);
    node->countryCodeOverRideFlag = getInt(d, "countryCodeOverRideFlag", 0);
    readOverrideList(node, d);
    node->radarAgingFlag = getInt(d, "radarAgingFlag", 1);
    node->aaPresentFlag = getInt(d, "aaPresentFlag", 0);
    if (node->aaPresentFlag != 0 && node->aaPresentFlag != 1) {
        // Nothing secures a radio under any other value: its bring-up would stall.
        VEM_LOG(3, "Ignoring bad value (%d) for %s, using %d", node->aaPresentFlag, "aaPresentFlag", 0);
        node->aaPresentFlag = 0;
    }
    // A static key the file no longer configures does not stay behind.
    OPENSSL_cleanse(node->wepKey, sizeof node->wepKey);
    node->wepKeyLen = 0;
    if (node->aaPresentFlag == 1) {
        node->aaEncryptType = getInt(d, "aaEncryptType", 0);
        if (node->aaEncryptType == 1) {
            int len = getInt(d, "wepKeyLen", 13);
            // The cast to unsigned makes a negative length large, so it is capped as well: 5 stays
            // 5, while 20 and -1 both become 13. The cap matches the size of wepKey.
            node->wepKeyLen = (uint16_t)len > 13 ? 13 : (uint16_t)len;
            node->wepDefaultKey = (uint8_t)getInt(d, "wepDefaultKey", 1);
            getBytes(d, "wepKey.1", "5c:31:a7:02:e9:44:8b:1f:70:c6:2d:93:0e", node->wepKey, 13);
        }
    }
    return 0;
}

// Expects radioId and the driver-supplied limits, such as chnBondAllowed and numTxChain, to be set
// already, as the corrections depend on them. Returns -1 with the radio unchanged when the file
// cannot be opened.
int readRadDefaults(tHvxVemNodeContext *node, tHvxVemRadContext *radio)
{
    DictPtr dict = openDefaults();
    if (!dict)
        return -1;
    tHvxAsfDict *d = dict.get();
    int id = radio->radioId;
    char key[64];

    // Without this permission the file has no say and adminStatus keeps its current value.
    if (radio->adminCfgAllowed == 1) {
        snprintf(key, sizeof key, "radio%d.adminStatus", id);
        radio->adminStatus = getInt(d, key, 1);
    }
    snprintf(key, sizeof key, "radio%d.persona", id);
    int persona = getInt(d, key, 0);
    // A persona of 0 becomes 1 on a wireless node. Otherwise, for a radio that isBgRadio accepts,
    // 0 leaves cfgPersona as it was; any other combination stores the file's value.
    if (node->nodeConfigWireless == 1 && persona == 0)
        radio->cfgPersona = 1;
    else if (!(isBgRadio(radio) && persona == 0))
        radio->cfgPersona = persona;
    snprintf(key, sizeof key, "radio%d.channelSelectionType", id);
    radio->channelSelectionType = getInt(d, key, 3);
    snprintf(key, sizeof key, "radio%d.configuredChannel", id);
    radio->configuredChannel = getInt(d, key, 149);
    snprintf(key, sizeof key, "radio%d.configuredSecondaryChannel", id);
    radio->configuredSecondaryChannel = getInt(d, key, 153);
    snprintf(key, sizeof key, "radio%d.bandType", id);
    int band = getInt(d, key, 0);
    // Such a radio takes only 1 or 4; any other value, including the default 0 of an absent key,
    // leaves bandType as it was.
    if (isBgRadio(radio) && band != 1 && band != 4)
        VEM_LOG(5, "Ignoring BandType for Radio %d", id);
    else
        radio->bandType = band;
    snprintf(key, sizeof key, "radio%d.channelList", id);
    readChannelList(radio, d, key);

    // Every integer key that applies to all radios.
#define VEM_READ_INT(field, name, def) radio->field = getInt(d, name, def);
    // Must stay ahead of the corrections below, which change fields in place; reading raw values
    // after them would undo the result.
    HVX_VEM_RAD_INT_KEYS(VEM_READ_INT)
#undef VEM_READ_INT

    // Keys stored narrower on the device.
    radio->radioMaxStations = (uint16_t)radio->radioMaxStations;
    // These casts wrap and do not clamp: 200 becomes -56 as int8_t, and 300 becomes 44 as uint8_t.
    radio->energyDetectTh = (int8_t)radio->energyDetectTh;
    radio->longChannelScanPeriodicity = (uint8_t)radio->longChannelScanPeriodicity;
    radio->pwrCapMinTxPower = (uint8_t)radio->pwrCapMinTxPower;
    radio->pwrCapMaxTxPower = (uint8_t)radio->pwrCapMaxTxPower;

    // Has to precede the next check. With bonding not allowed, a configured mode of 3 becomes 0
    // here and so no longer switches measurement on.
    if (!radio->chnBondAllowed && radio->channelBondingMode != 0) {
        radio->channelBondingMode = 0;
        VEM_LOG(5, "Radio (%d) Disabling CB based on EEPROM", id);
    }
    // Changes a node-wide setting from a radio's pass, so reading the node defaults again
    // afterwards would restore the file's value. The unsigned compare also counts negative modes
    // as 2 or more.
    if ((uint32_t)radio->channelBondingMode >= 2 && node->measurementDisabled == 1) {
        node->measurementDisabled = 0;
        VEM_LOG(5, "Radio (%d) Enabling Background Scan", id);
    }
    if (radio->numTxChain < 2) {
        radio->mimoFlag = 0;
        VEM_LOG(4, "Setting mimoFlag to false due to %d TX chain", radio->numTxChain);
    }
    if (isOneTxTwoRxRadio(radio)) {
        // As unsigned, a negative rate counts as 1002 or more and is replaced too. Rates such as 2
        // and 1001 pass unchanged.
        uint32_t rate = (uint32_t)radio->fixedRate;
        if (rate == 1 || rate == 3 || rate == 5 || rate >= 1002)
            radio->fixedRate = 108;
    }
    // A zero in the file therefore means the built-in rate, for this and the next two fields.
    if (radio->broadcastRateAG == 0)
        radio->broadcastRateAG = 12;
    if (radio->broadcastRateG == 0)
        radio->broadcastRateG = 2;
    if (radio->broadcastRateB == 0)
        radio->broadcastRateB = 2;
    // Reduces the value to 0 or 1 before scaling, which also keeps the product from overflowing. 0
    // stays 0, while 1, 5 and -3 all end as 60000. Applying both steps to 60000 gives 60000 again.
    if ((uint32_t)radio->periodicDfsTmr > 1)
        radio->periodicDfsTmr = 1;
    radio->periodicDfsTmr *= 60000;

    getBytes(d, "enchRates", "01:03:05", radio->enchRates, 3);
    for (int i = 0; i < HVX_VEM_NUM_EDCA; i++)
        getBytes(d, kEdcaKeys[i][0], kEdcaKeys[i][1], radio->edcaParams[i], HVX_VEM_EDCA_LEN);
    getBytes(d, "dot11bRates", "82:84:8B:96", radio->dot11bRates, 4);
    getBytes(d, "dot11gRates", "8C:12:98:24:B0:48:60:6C", radio->dot11gRates, 8);
    getBytes(d, "dot11aRates", "8C:12:98:24:B0:48:60:6C", radio->dot11aRates, 8);

    const char *ssid = nullptr;
    int ssidLen = hvxAsfDictGetDelimitedString(d, "ssId", &ssid, "HvxNet");
    // Only a failed lookup falls back to the default name; a length of 0 is accepted and gives an
    // empty SSID.
    if (ssidLen < 0 || !ssid) {
        ssid = "HvxNet";
        ssidLen = 6;
    }
    // Limits the copy below to what the table entry is meant to hold. The length is kept in
    // ssidLen, so readers should go by it and not by a terminator.
    if (ssidLen > HVX_VEM_MAX_SSID_LEN)
        ssidLen = HVX_VEM_MAX_SSID_LEN;
    memset(radio->ssidTable, 0, sizeof radio->ssidTable);
    radio->numSsid = 1;
    radio->ssidTable[0].ssidLen = (uint8_t)ssidLen;
    memcpy(radio->ssidTable[0].ssid, ssid, (size_t)ssidLen);
    radio->ssidTable[0].ssidWord1 = 128;
    radio->ssidTable[0].ssidWord2 = 0;

    // With the flag at 1 the file decides, and the code is padded or cut to three characters: "US"
    // becomes "US" and a space. Otherwise the driver's code is used if it has one; if not,
    // countryCode keeps its earlier value.
    if (radio->countryCodeFlag == 1) {
        const char *code = nullptr;
        int n = hvxAsfDictGetDelimitedString(d, "countryCode", &code, "USI");
        if (n >= 0 && code) {
            char cc[3] = {' ', ' ', ' '};
            memcpy(cc, code, (size_t)(n < 3 ? n : 3));
            memcpy(radio->countryCode, cc, 3);
        }
    } else if (radio->drvCountryCode[0]) {
        memcpy(radio->countryCode, radio->drvCountryCode, 3);
    }
    // Comes last because it needs the final countryCode and may override the bandType read above.
    setRegulatoryClass(radio);
    return 0;
}

void setRegulatoryClass(tHvxVemRadContext *radio)
{
    char up[3];
    // Only this copy is upper-cased for the lookup; countryCode itself keeps the case it was
    // given.
    for (int i = 0; i < 3; i++) {
        unsigned char c = (unsigned char)radio->countryCode[i];
        up[i] = isalpha(c) ? (char)toupper(c) : (char)c;
    }
    VEM_LOG(5, "Radio (%d) CountryCode %c%c%c", radio->radioId, radio->countryCode[0], radio->countryCode[1],
            radio->countryCode[2]);
    int band1 = 0;
    // regClass must be stored before buildCountryTriplets runs, which tests it for class 11.
    radio->regClass = vemRegClassOf(up, &band1);
    if (band1)
        radio->bandType = 1;
    buildCountryTriplets(radio);
}

// Folds runs of consecutive channels with equal power into triplets of first channel, count and
// power, with channels below 15 in one table and the rest in the other. Channels 1 to 11 at power
// 20 give the single triplet 1, 11, 20, while 36, 40 and 44 give three because their numbers are
// not consecutive. Only neighbours in chanList merge, so the list's order matters: 1, 3, 2 gives
// three triplets.
void buildCountryTriplets(tHvxVemRadContext *radio)
{
    struct Table {
        tHvxVemTriplet *t;
        // Points at the radio's own counter, which is written only after the whole channel list
        // has been walked.
        uint8_t *count;
        int idx;
        // Tells an empty table from one whose first triplet is in use, since idx is 0 in both
        // cases.
        bool open;
    } tables[2] = {{radio->countryInfo24.triplets24, &radio->countryInfo24.numTriplets24, 0, false},
                   {radio->countryInfo5.triplets5, &radio->countryInfo5.numTriplets5, 0, false}};
    memset(radio->countryInfo24.triplets24, 0, sizeof radio->countryInfo24.triplets24);
    memset(radio->countryInfo5.triplets5, 0, sizeof radio->countryInfo5.triplets5);
    // Bounds the walk by the array's capacity in case the reported channel count is larger.
    int n = radio->numChan > VEM_MAX_DRV_CHANNELS ? VEM_MAX_DRV_CHANNELS : radio->numChan;
    for (int i = 0; i < n; i++) {
        uint8_t ch = radio->chanList[i].channel;
        int8_t pw = (int8_t)radio->chanList[i].power;
        Table &tb = tables[ch < 15 ? 0 : 1];
        if (tb.open && i > 0 && ch == (uint8_t)(radio->chanList[i - 1].channel + 1) &&
            pw == (int8_t)radio->chanList[i - 1].power) {
            tb.t[tb.idx].numChannels++;
            continue;
        }
        if (tb.open) {
            if (tb.idx + 1 >= HVX_VEM_MAX_TRIPLETS)
                continue; // the table is full: the list is cut here
            tb.idx++;
        }
        tb.t[tb.idx] = tHvxVemTriplet{ch, 1, pw};
        tb.open = true;
    }
    for (Table &tb : tables)
        *tb.count = tb.open ? (uint8_t)(tb.idx + 1) : 0;
    // For class 11 with ERPFlag set, a first run of channels 1 to 14 is shortened to 1 to 13. If
    // channel 14 has a different power it forms its own triplet, the first run has 13 channels
    // already, and nothing changes.
    if (radio->regClass == 11 && radio->ERPFlag == 1 && radio->countryInfo24.numTriplets24 > 0 &&
        radio->countryInfo24.triplets24[0].numChannels == 14)
        radio->countryInfo24.triplets24[0].numChannels = 13;
}
