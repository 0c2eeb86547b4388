// Radio information from the radio manager, its per-process cache and the
// regulatory channel lists built on it.
#include <cstring>
#include <vector>

#include "hvxAsfMisc.h"
#include "hvxSdkInternal.h"
#include "hvxVemNmRadInfo.h"

namespace {

// One entry per radio, filled by getSingleRadioInfo() and shared by the country code, product band
// and channel list queries below. gFetched tells whether the entries may be reused, so the two
// must change together. The total number of radios sits in entry 0 alone.
tHvxSdkRadioInfo gCache[HVX_SDK_MAX_RADIOS];
bool gFetched = false;

struct DomainRow {
    uint32_t domain;
    const char *codes[40];
};

// Domain 0's own codes first, then domains 1 to 15; any code not listed is 0.
const DomainRow kDomains[] = {
    {0, {"US", "CA", "CO"}},
    {1, {"MX"}},
    {2, {"AR"}},
    {3, {"BR"}},
    {4, {"AL", "AN", "BY", "BA", "BG", "HR", "CZ", "DK", "EE", "FI", "DE", "GI", "GR", "HU", "IS", "IE", "IT",
         "LV", "LI", "LT", "LU", "MK", "MT", "MD", "MC", "NL", "NO", "PL", "PT", "RO", "RU", "SM", "SK", "SI",
         "SW", "UA", "GB", "VA", "YU"}},
    {5, {"FR"}},
    {6, {"AT"}},
    {7, {"BE"}},
    {8, {"ES"}},
    {9, {"CH"}},
    {10, {"JP"}},
    {11, {"SG"}},
    {12, {"IL"}},
    {13, {"CN"}},
    {14, {"JO"}},
    {15, {"TH"}},
};

// Compares just the first two characters, so the third byte of the country code has no influence:
// "JP" followed by any byte gives 10. The unused tail of each row is null, which the loop skips.
uint32_t regDomainOf(const char code[3])
{
    for (const DomainRow &row : kDomains)
        for (const char *c : row.codes)
            if (c != nullptr && code[0] == c[0] && code[1] == c[1])
                return row.domain;
    return 0;
}

bool inList(const uint8_t *list, unsigned count, uint32_t channel)
{
    for (unsigned i = 0; i < count; i++)
        if (list[i] == channel)
            return true;
    return false;
}

// Splits the radio's channels, in the order reported, into the 2.4 GHz
// list (1 to 14) and the 5 GHz list, each kept within its 30 entries.
void extChanList(const tHvxSdkRadioInfo &r, int erp, tHvxSdkRegChanList *list)
{
    // The counts double as write positions, so both must start at zero before the loop.
    // list->regDomain must already be set, because the last step reads it.
    list->numChan24 = 0;
    list->numChan5 = 0;
    for (unsigned i = 0; i < r.numChan && i < HVX_SDK_MAX_CHANNELS; i++) {
        uint8_t ch = r.channels[i];
        if (ch <= 14) {
            if (list->numChan24 < sizeof list->chan24)
                list->chan24[list->numChan24++] = ch;
        } else if (list->numChan5 < sizeof list->chan5) {
            list->chan5[list->numChan5++] = ch;
        }
    }
    // Japan in 802.11b/g mode: the fourteenth 2.4 GHz channel is not allowed.
    if (list->regDomain == 10 && erp == 1 && list->numChan24 == 14)
        list->numChan24 = 13;
}

} // namespace

namespace hvxsdk {

// Clearing the flag makes the next getSingleRadioInfo() ask the radio manager again. The records
// are zeroed too, so nothing from the earlier answer can show through.
void resetRadioInfoCache()
{
    std::memset(gCache, 0, sizeof gCache);
    gFetched = false;
}

static_assert(HVX_SDK_MAX_CHANNELS == VEM_NM_RAD_INFO_MAX_CHAN, "a record's channels fit the caller's");

// Walks the body record by record, each one telling through "used" how far to advance. A cut-off
// record ends the walk but keeps those before it, whereas a bad channel count fails the whole call
// and leaves info[0].numRadios unset. An empty or negative length gives success with zero radios.
tHvxSdkRc decodeRadioInfo(const uint8_t *body, int len, tHvxSdkRadioInfo info[HVX_SDK_MAX_RADIOS])
{
    size_t left = len > 0 ? (size_t)len : 0;
    const uint8_t *p = body;
    uint32_t count = 0;
    while (left > 0) {
        // Checked before parsing, since info[count] would lie past the caller's array once every
        // slot is filled.
        if (count == HVX_SDK_MAX_RADIOS) {
            SDKLOG(4, "Radio information holds more than %d records; the rest is ignored", HVX_SDK_MAX_RADIOS);
            break;
        }
        tVemNmRadInfo w;
        size_t used = 0;
        int rc = vemNmRadInfoGet(p, left, &w, &used);
        if (rc == VEM_NM_RAD_INFO_SHORT_HEAD) {
            SDKLOG(3, "Radio information record cut short: %u bytes", (unsigned)left);
            break;
        }
        if (rc == VEM_NM_RAD_INFO_BAD_NUM_CHAN) {
            SDKLOG(3, "Invalid numChan %d in radio information", p[28]);
            return HVX_SDK_RC_ERROR;
        }
        if (rc != VEM_NM_RAD_INFO_OK) {
            SDKLOG(3, "Radio information record cut short: %u bytes for %d channels", (unsigned)left, p[28]);
            break;
        }
        tHvxSdkRadioInfo &r = info[count];
        std::memcpy(r.countryCode, w.countryCode, 3);
        r.productId = w.productId;
        r.boardRevId = w.boardRevId;
        r.boardMajorRevId = w.boardMajorRevId;
        r.boardMinorRevId = w.boardMinorRevId;
        r.totalStaAssociated = w.totalStaAssociated;
        r.operChanRssi = w.operChanRssi;
        r.numStas = w.numStas;
        r.channelUtilizations = w.channelUtilizations;
        r.extAntFlag = w.extAntFlag;
        r.numTxChain = w.numTxChain;
        r.numRxChain = w.numRxChain;
        r.productBands = w.productBands;
        r.chnBondAllowed = w.chnBondAllowed;
        r.numChan = w.numChan;
        // Copies w.numChan entries; later slots of r.channels keep what the caller had there, so
        // readers must stop at numChan.
        std::memcpy(r.channels, w.channels, w.numChan);
        p += used;
        left -= used;
        count++;
    }
    // Written last, when the number of complete records is known. The same field in the other
    // entries is left alone.
    info[0].numRadios = count;
    return HVX_SDK_RC_SUCCESS;
}

} // namespace hvxsdk

using namespace hvxsdk;

extern "C" void hvxSdkTestResetRadioInfoCache(void) { resetRadioInfoCache(); }

// The array must have room for HVX_SDK_MAX_RADIOS records, as no size is passed. The result is not
// cached here; getSingleRadioInfo() does that by passing its own array.
extern "C" tHvxSdkRc hvxSdkGetRadioInfo(tHvxSdkRadioInfo info[HVX_SDK_MAX_RADIOS])
{
    RETURN_IF(checkPointer(info));
    std::vector<uint8_t> answer;
    int n = -1;
    RETURN_IF(askVem(eVEM_NM_RAD_INFO_REQ, answer, &n));
    // A negative length with a successful return code means there was no answer, which is reported
    // as zero radios and not as an error.
    if (n < 0) {
        info[0].numRadios = 0;
        return HVX_SDK_RC_SUCCESS;
    }
    return decodeRadioInfo(answer.data() + HVX_ASF_MSG_HDR_LEN, n - HVX_ASF_MSG_HDR_LEN, info);
}

// The first successful query that names a radio serves later calls for every radio. An index
// within the array but beyond the radios reported still succeeds and yields a zeroed record.
extern "C" tHvxSdkRc getSingleRadioInfo(uint32_t radio, tHvxSdkRadioInfo *out)
{
    if (out == nullptr)
        return HVX_SDK_RC_NULL_POINTER;
    if (!gFetched) {
        // Kept for the process only once it names a radio: an answer that
        // failed, or none at all, would otherwise read as a radio without
        // channels on a 2.4 GHz-only product for every later query.
        tHvxSdkRc rc = hvxSdkGetRadioInfo(gCache);
        if (rc != HVX_SDK_RC_SUCCESS) {
            // Decoding may have filled some records before it failed, so they are wiped to keep
            // half an answer out of the cache.
            std::memset(gCache, 0, sizeof gCache);
            SDKLOG(3, "getRadioInfo() failed");
            return rc;
        }
        gFetched = gCache[0].numRadios > 0;
    }
    if (radio >= HVX_SDK_MAX_RADIOS)
        return HVX_SDK_RC_INVALID_RADIO_ID;
    const tHvxSdkRadioInfo &c = gCache[radio];
    // The caller's own numRadios is put back after the copy, because the cached value is the total
    // in entry 0 and not a property of this radio.
    uint32_t keep = out->numRadios;
    *out = c;
    out->numRadios = keep;
    return HVX_SDK_RC_SUCCESS;
}

extern "C" tHvxSdkRc getRadioCountryCode(uint32_t radio, char out[3])
{
    if (out == nullptr)
        return HVX_SDK_RC_NULL_POINTER;
    tHvxSdkRadioInfo r{};
    tHvxSdkRc rc = getSingleRadioInfo(radio, &r);
    if (rc != HVX_SDK_RC_SUCCESS) {
        SDKLOG(3, "getRadioInfo() failed");
        return rc;
    }
    // Exactly three bytes are copied and no terminator is added, so the result must not be treated
    // as a C string.
    std::memcpy(out, r.countryCode, 3);
    return HVX_SDK_RC_SUCCESS;
}

extern "C" tHvxSdkRc getRadioProductBands(uint32_t, uint16_t *out)
{
    if (out == nullptr)
        return HVX_SDK_RC_NULL_POINTER;
    // The product's bands are those of radio 0, whatever radio is asked.
    tHvxSdkRadioInfo r{};
    tHvxSdkRc rc = getSingleRadioInfo(0, &r);
    if (rc != HVX_SDK_RC_SUCCESS) {
        SDKLOG(3, "getRadioInfo() failed");
        return rc;
    }
    *out = r.productBands;
    return HVX_SDK_RC_SUCCESS;
}

// Returns 1 when the product's band value is zero. A failed query returns 0, so 0 alone does not
// prove that the product has other bands.
extern "C" int isBgRadioProductBand(uint32_t radio)
{
    uint16_t bands = 0;
    if (getRadioProductBands(radio, &bands) != HVX_SDK_RC_SUCCESS) {
        SDKLOG(3, "getRadioProductBand() failed");
        return 0;
    }
    return bands == 0 ? 1 : 0;
}

// The caller sets list->radioId; the domain and both channel lists are filled in from it. They are
// written only after every read has succeeded, so an error leaves them as they were.
extern "C" tHvxSdkRc readChannelList(tHvxSdkRegChanList *list)
{
    if (list == nullptr)
        return HVX_SDK_RC_NULL_POINTER;
    DictFile f(SdkFile::VemDefaults);
    if (f.load() != HVX_SDK_RC_SUCCESS)
        return HVX_SDK_RC_CONFIG_FILE_READ_ERROR;
    // Only the low 16 bits of the radio number count: 0x10001 is looked up as radio 1.
    uint32_t radio = (uint32_t)(uint16_t)list->radioId;
    // One read of the radio's record gives its country code and its
    // channels: an answer that is not kept is not asked for twice.
    tHvxSdkRadioInfo r{};
    tHvxSdkRc rc = getSingleRadioInfo(radio, &r);
    if (rc != HVX_SDK_RC_SUCCESS) {
        SDKLOG(3, "getRadioCountryCode() failed");
        return rc;
    }
    const char *cc = r.countryCode;
    int erp = 0;
    if (!f.getInt("ERPFlag", &erp)) {
        SDKLOG(3, "Unable to read ERPFlag from config file %s", f.path().c_str());
        return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
    }
    SDKLOG(6, "CountryCode %c%c%c", cc[0], cc[1], cc[2]);
    // Must come before extChanList(), which tests regDomain for the Japanese channel rule.
    list->regDomain = regDomainOf(cc);
    extChanList(r, erp, list);
    return HVX_SDK_RC_SUCCESS;
}

extern "C" int is24GhzChanValidCfgRegDomain(const tHvxSdkRegChanList *list, uint32_t channel)
{
    // The count comes from a structure the caller can fill, so it is capped at the array's 30
    // entries before the search. A null list makes no channel valid.
    return list != nullptr && inList(list->chan24, list->numChan24 <= 30 ? list->numChan24 : 30, channel);
}

extern "C" int is5GhzChanValidCfgRegDomain(const tHvxSdkRegChanList *list, uint32_t channel)
{
    return list != nullptr && inList(list->chan5, list->numChan5 <= 30 ? list->numChan5 : 30, channel);
}

extern "C" int isChanValidCfgRegDomain(const tHvxSdkRegChanList *list, uint32_t channel)
{
    return is24GhzChanValidCfgRegDomain(list, channel) || is5GhzChanValidCfgRegDomain(list, channel);
}

extern "C" int validChannelRegDomain(const tHvxSdkRegChanList *list, uint32_t channel, uint32_t band)
{
    // Band 1 searches the 2.4 GHz list and band 2 the 5 GHz list, while 0, 3 and 4 accept a
    // channel found in either. With channel 36 only in the 5 GHz list, band 1 gives 0 and band 3
    // gives 1.
    switch (band) {
    case 1: return is24GhzChanValidCfgRegDomain(list, channel);
    case 2: return is5GhzChanValidCfgRegDomain(list, channel);
    case 0: case 3: case 4: return isChanValidCfgRegDomain(list, channel);
    default: return 0;
    }
}
