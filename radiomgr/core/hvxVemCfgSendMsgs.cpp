// MAC configuration requests on channel 19: the configuration image and
// the configuration set, written into bounded buffers.
#include "hvxVemCfgSendMsgs.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "hvxVemRadContext.h"

namespace {

// Writes items into a fixed buffer; once one does not fit, nothing more is
// written and the list is refused as a whole.
struct CfgWriter {
    // The buffer is borrowed and cap must be its true size. len counts the bytes written so far
    // and stays at the end of the last entry that fitted.
    uint8_t *out = nullptr;
    int cap = 0;
    int len = 0;
    bool overflow = false;
    int level = 7;

    bool room(int n)
    {
        // Comparing with the space left avoids a sum that could overflow. The flag sticks: with 10
        // bytes left a 12-byte item is refused, and so is an 8-byte one after it, so the list
        // never has a gap in the middle.
        if (overflow || n > cap - len) {
            overflow = true;
            return false;
        }
        return true;
    }
    void item(uint32_t id, const uint8_t *value, uint32_t length)
    {
        // Rounds the value up to a multiple of four: 6 becomes 8, 3 becomes 4, 0 stays 0. With the
        // 8 bytes of id and length, a 6-byte address takes 16 bytes in the list.
        int padded = (int)((length + 3) & ~3u);
        if (!room(8 + padded))
            return;
        uint8_t *p = out + len;
        p = hvxAsfPut32(p, id);
        // The length written is the unpadded one, so a reader has to round it up itself to find
        // the next item.
        p = hvxAsfPut32(p, length);
        // An empty item may come with a null value, which memcpy must not be given even for zero
        // bytes.
        if (length)
            memcpy(p, value, length);
        memset(p + length, 0, (size_t)(padded - (int)length));
        len += 8 + padded;
    }
    void raw(const uint8_t *bytes, int n)
    {
        // The bytes go in without id, length or padding, so they must already be whole items or
        // whatever follows is misread. An empty block is skipped and does not count as overflow.
        if (n <= 0 || !room(n))
            return;
        memcpy(out + len, bytes, (size_t)n);
        len += n;
    }
};

void putCfgInt(CfgWriter &w, uint32_t id, const char *name, int32_t value)
{
    // A setting that is not configured is left out of the list altogether rather than sent with a
    // placeholder value.
    if (value == HVX_VEM_NOT_CONFIGURED)
        return;
    uint8_t v[4];
    hvxAsfPut32(v, (uint32_t)value);
    w.item(id, v, 4);
    VEM_LOG(w.level, "Int Type: %s, Val: %d", name, value);
}

void putCfgEdca(CfgWriter &w, uint32_t id, const char *name, const uint8_t *bytes)
{
    w.item(id, bytes, HVX_VEM_EDCA_LEN);
    VEM_LOG(w.level, "Int Type: %s, Val: %s", name, hvxAsfHexStr(bytes, HVX_VEM_EDCA_LEN));
}

void putCfgTriplets(CfgWriter &w, uint32_t id, const tHvxVemTriplet *t, int n)
{
    uint8_t bytes[3 * HVX_VEM_MAX_TRIPLETS];
    // Keeps the copy inside bytes; triplets past the limit are dropped. Two triplets make a 6-byte
    // value, and none still makes an item, of length 0.
    if (n > HVX_VEM_MAX_TRIPLETS)
        n = HVX_VEM_MAX_TRIPLETS;
    for (int i = 0; i < n; i++) {
        bytes[3 * i] = t[i].firstChannel;
        bytes[3 * i + 1] = t[i].numChannels;
        bytes[3 * i + 2] = (uint8_t)t[i].maxPower;
    }
    w.item(id, bytes, (uint32_t)(3 * n));
}

// Used for logging only. The order must follow both the ids counted up from
// QBX_CFG_EDCA_HVX_ACBK_LOCAL and the rows of radio->edcaParams, because one index serves all
// three.
const char *const kEdcaNames[HVX_VEM_NUM_EDCA] = {
    "QBX_CFG_EDCA_HVX_ACBK_LOCAL", "QBX_CFG_EDCA_HVX_ACBE_LOCAL", "QBX_CFG_EDCA_HVX_ACVI_LOCAL",
    "QBX_CFG_EDCA_HVX_ACVO_LOCAL", "QBX_CFG_EDCA_HVX_ACBK",       "QBX_CFG_EDCA_HVX_ACBE",
    "QBX_CFG_EDCA_HVX_ACVI",       "QBX_CFG_EDCA_HVX_ACVO",       "QBX_CFG_EDCA_WME_ACBK_LOCAL",
    "QBX_CFG_EDCA_WME_ACBE_LOCAL", "QBX_CFG_EDCA_WME_ACVI_LOCAL", "QBX_CFG_EDCA_WME_ACVO_LOCAL",
    "QBX_CFG_EDCA_WME_ACBK",       "QBX_CFG_EDCA_WME_ACBE",       "QBX_CFG_EDCA_WME_ACVI",
    "QBX_CFG_EDCA_WME_ACVO",
};

// The macro turns the id's own name into the log text, so the two cannot drift apart.
#define CFG_INT(w, id, value) putCfgInt(w, id, #id, value)

void putCfgCommon(CfgWriter &w, tHvxVemNodeContext *node, tHvxVemRadContext *radio)
{
    w.item(QBX_CFG_STA_ID, radio->bssid, 6);
    VEM_LOG(w.level, "Mac Type: %s, Addr: %s", "QBX_CFG_STA_ID", hvxAsfHexStr(radio->bssid, 6));
    CFG_INT(w, QBX_CFG_FRAGMENTATION_THRESHOLD, radio->fragThPeriod);
    CFG_INT(w, QBX_CFG_RTS_THRESHOLD, radio->rtsThPeriod);
    CFG_INT(w, QBX_CFG_SHORT_RETRY_LIMIT, radio->shortRetryLimit);
    CFG_INT(w, QBX_CFG_LONG_RETRY_LIMIT, radio->longRetryLimit);
    CFG_INT(w, QBX_CFG_DYNAMIC_THRESHOLD_ZERO, radio->retryThreshold0);
    CFG_INT(w, QBX_CFG_DYNAMIC_THRESHOLD_ONE, radio->retryThreshold1);
    CFG_INT(w, QBX_CFG_ADMIT_POLICY, radio->adminControlPolicy);
    CFG_INT(w, QBX_CFG_ADMIT_BWFACTOR, radio->adminBandwidthFactor);
    CFG_INT(w, QBX_CFG_PACKET_CONCAT_MODE, radio->concatenationMode);
    CFG_INT(w, QBX_CFG_COMPRESSION_MODE, radio->compressionMode);
    CFG_INT(w, QBX_CFG_CHANNEL_BONDING_MODE, radio->channelBondingMode);
    CFG_INT(w, QBX_CFG_REVERSE_FCS_ENABLE, radio->reverseFcsFlag);
    CFG_INT(w, QBX_CFG_STANDARD_BLOCK_ACK_MODE, radio->stdBlockAckMode);
    CFG_INT(w, QBX_CFG_11H_ENABLED, radio->spectrumManagementFlag);
    CFG_INT(w, QBX_CFG_RDET_FLAG, radio->radarDetectFlag);
    CFG_INT(w, QBX_CFG_LOCAL_POWER_CONSTRAINT, radio->localPowerConstraint);
    CFG_INT(w, QBX_CFG_QOS_ENABLED, radio->QoSFlag);
    CFG_INT(w, QBX_CFG_HCF_ENABLED, radio->QoSType);
    // The inner cast takes the low byte as signed before widening: 0xC4 goes out as -60, not 196.
    CFG_INT(w, QBX_CFG_ED_THRESHOLD, (int32_t)(int8_t)radio->energyDetectTh);
    CFG_INT(w, QBX_CFG_RATE_ADAPTATION_TYPE, radio->rateAdaptType);
    CFG_INT(w, QBX_CFG_PROPRATEADJUST_ENABLED, radio->propRateAdjustEnabled);
    CFG_INT(w, QBX_CFG_PROPRATEADJUST_PERIOD, radio->propRateAdjustPeriod);
    CFG_INT(w, QBX_CFG_NONHVX_SINGLEANT_ENABLED, radio->nonHvxSingleAntEnabled);
    CFG_INT(w, QBX_CFG_FIXED_RATE, radio->fixedRate);
    CFG_INT(w, QBX_CFG_BROADCAST_RATE_AG, radio->broadcastRateAG);
    CFG_INT(w, QBX_CFG_BROADCAST_RATE_G, radio->broadcastRateG);
    CFG_INT(w, QBX_CFG_BROADCAST_RATE_B, radio->broadcastRateB);
    // Adding i to the first id works only while the EDCA ids stay consecutive.
    for (int i = 0; i < HVX_VEM_NUM_EDCA; i++)
        putCfgEdca(w, (uint32_t)(QBX_CFG_EDCA_HVX_ACBK_LOCAL + i), kEdcaNames[i], radio->edcaParams[i]);
    if (radio->enchRatesFlag != 0) {
        w.item(QBX_CFG_PROPRIETARY_OPERATIONAL_RATE_SET, radio->enchRates, 3);
        VEM_LOG(w.level, "Type: %s, Rate: %s", "QBX_CFG_PROPRIETARY_OPERATIONAL_RATE_SET",
                hvxAsfHexStr(radio->enchRates, 3));
    } else {
        // Disabled rates are sent as an item with an empty value, not left out, so the MAC is
        // still told about the setting.
        w.item(QBX_CFG_PROPRIETARY_OPERATIONAL_RATE_SET, nullptr, 0);
        VEM_LOG(w.level, "Type: %s, Prop rate disable", "QBX_CFG_PROPRIETARY_OPERATIONAL_RATE_SET");
    }
    CFG_INT(w, QBX_CFG_MIMO_ENABLED, radio->mimoFlag);
    w.item(QBX_CFG_EXTENDED_OPERATIONAL_RATE_SET, radio->dot11gRates, 8);
    VEM_LOG(w.level, "Type: %s, Rate: %s", "QBX_CFG_EXTENDED_OPERATIONAL_RATE_SET", hvxAsfHexStr(radio->dot11gRates, 8));
    CFG_INT(w, QBX_CFG_PROPRIETARY_HVX_FEATURES_ENABLED, radio->radioProprietaryExt);
    // Density 0 picks the low threshold and 2 the high one; 1 and every other value fall to the
    // medium one. The density itself is sent as well, right after it.
    int32_t defer = node->networkDensity == 0   ? node->deferThLow
                    : node->networkDensity == 2 ? node->deferThHigh
                                                : node->deferThMedium;
    CFG_INT(w, QBX_CFG_DEFER_THRESHOLD, defer);
    CFG_INT(w, QBX_CFG_NETWORK_DENSITY, node->networkDensity);
    CFG_INT(w, QBX_CFG_PROXIMITY, node->proximity);
    CFG_INT(w, QBX_CFG_ACK_POLICY, radio->ackMode);
    CFG_INT(w, QBX_CFG_SHORT_PREAMBLE, radio->shortPreambleFlag);
    CFG_INT(w, QBX_CFG_WME_ENABLED, radio->wmeEnabledFlag);
    CFG_INT(w, QBX_CFG_EDCA_PROFILE, radio->edcaProfile);
    CFG_INT(w, QBX_CFG_DYNAMIC_PROFILE_SWITCHING, radio->dynamicProfileSelection);
    CFG_INT(w, QBX_CFG_11D_ENABLED, node->worldModeSupport);
    // Three characters without a terminator; item pads them to four bytes.
    w.item(QBX_CFG_COUNTRY_CODE, reinterpret_cast<const uint8_t *>(radio->countryCode), 3);
    VEM_LOG(w.level, "Type: %s, Code: %c%c%c", "QBX_CFG_COUNTRY_CODE", radio->countryCode[0], radio->countryCode[1],
            radio->countryCode[2]);
    putCfgTriplets(w, QBX_CFG_COUNTRY_TRIPLETS_24G, radio->countryInfo24.triplets24, radio->countryInfo24.numTriplets24);
    putCfgTriplets(w, QBX_CFG_COUNTRY_TRIPLETS_5G, radio->countryInfo5.triplets5, radio->countryInfo5.numTriplets5);
}

void putCfgAp(CfgWriter &w, tHvxVemRadContext *radio)
{
    CFG_INT(w, QBX_CFG_BEACON_INTERVAL, radio->beaconPeriod);
    CFG_INT(w, QBX_CFG_DTIM_PERIOD, radio->dtimPeriod);
    // Bounds the read of secCfg by its maximum, whatever length was stored.
    uint32_t secLen = radio->secCfgLen > HVX_VEM_SEC_CFG_MAX ? HVX_VEM_SEC_CFG_MAX : radio->secCfgLen;
    if (secLen) {
        // This block comes from the authentication agent already in item form, hence raw instead
        // of item, which would wrap it in a second header.
        w.raw(radio->secCfg, (int)secLen);
        VEM_LOG(w.level, "Auth Agent-->Mac Config: %d;%s", (int)secLen, hvxAsfHexStr(radio->secCfg, secLen));
    }
    CFG_INT(w, QBX_CFG_11G_PROTECTION_ENABLED, radio->dot11gProtection);
    CFG_INT(w, QBX_CFG_11G_SHORT_PREAMBLE_ENABLED, radio->dot11gShortPreamble);
    CFG_INT(w, QBX_CFG_11G_SHORT_SLOT_TIME_ENABLED, radio->dot11gShortSlotTime);
    // RSN is reported as 1 only when the standard extension is on and the AP has an element to
    // show; either one missing gives 0.
    CFG_INT(w, QBX_CFG_RSN_ENABLED, radio->radioStandardExt != 0 && radio->apIeLen > 0 ? 1 : 0);
}

} // namespace

// Returns the list's length in bytes, or -1 if any entry did not fit; out then holds only the
// front part and must not be used. The common items come first, and the AP items follow for that
// persona alone.
int vemBuildCfgSetList(tHvxVemNodeContext *node, tHvxVemRadContext *radio, uint8_t *out, int cap)
{
    CfgWriter w;
    w.out = out;
    w.cap = cap;
    w.level = node->cfgDebug == 1 ? 3 : 7;
    putCfgCommon(w, node, radio);
    if (radio->curPersona == eVEM_AP)
        putCfgAp(w, radio);
    return w.overflow ? -1 : w.len;
}

int sendCfgSetReq(tHvxVemEventArgs *args)
{
    tHvxVemRadContext *radio = args ? static_cast<tHvxVemRadContext *>(args->ctx) : nullptr;
    // Null args leave radio null, so the first test also guards the read of args->node. The
    // argument is not freed here and stays with the caller.
    if (!radio || !args->node)
        return -1;
    tHvxVemNodeContext *node = args->node;
    int level = node->cfgDebug == 1 ? 3 : 7;
    uint8_t buf[HVX_NL_MSG_HDR_LEN + HVX_VEM_CFG_SET_MAX];
    tVemWipeOnExit wipeBuf{buf, sizeof buf}; // the security items hold static WEP keys
    // The list is built behind the space kept for the message header, so buf goes to vemNlSend
    // without another copy. len counts the list alone, not the header.
    int len = vemBuildCfgSetList(node, radio, buf + HVX_NL_MSG_HDR_LEN, HVX_VEM_CFG_SET_MAX);
    if (len < 0) {
        // Never send a cut list: the MAC would run with half a configuration.
        VEM_LOG(3, "Radio (%d) Configuration set does not fit %d bytes, not sent", radio->radioId,
                HVX_VEM_CFG_SET_MAX);
        return -1;
    }
    VEM_LOG(level, "Type - %s", "QBX_CFG_SET_REQ");
    VEM_LOG(level, "Length - %d", len);
    if (vemNlSend(node, buf, CCD_ID_MAC, radio->radioId, QBX_CFG_SET_REQ, (uint32_t)len) != 0)
        return -1;
    VEM_LOG(6, "<---Send %s", "sendCfgSetReq");
    return 0;
}

int sendCfgDnldRsp(tHvxVemEventArgs *args)
{
    tHvxVemRadContext *radio = args ? static_cast<tHvxVemRadContext *>(args->ctx) : nullptr;
    if (!radio || !args->node)
        return -1;
    char path[512];
    const char *file = vemRootPath(HVX_VEM_CFG_IMAGE_PATH, path, sizeof path);
    FILE *f = fopen(file, "rb");
    if (!f) {
        VEM_LOG(3, "Unable to open file %s", HVX_VEM_CFG_IMAGE_PATH);
        return -1;
    }
    // The one byte above the limit tells a file that just fits from one too large: a file of
    // exactly HVX_VEM_CFG_IMAGE_MAX bytes reads as that many and passes, while a longer one reads
    // one more and is refused below.
    std::vector<uint8_t> buf(HVX_NL_MSG_HDR_LEN + HVX_VEM_CFG_IMAGE_MAX + 1);
    size_t size = fread(buf.data() + HVX_NL_MSG_HDR_LEN, 1, HVX_VEM_CFG_IMAGE_MAX + 1, f);
    // Closed before the size is checked, so no return below leaves the file open.
    fclose(f);
    if (size > HVX_VEM_CFG_IMAGE_MAX) {
        // The MAC must never run with a cut image.
        VEM_LOG(3, "File %s larger than %d bytes, not sent", HVX_VEM_CFG_IMAGE_PATH, HVX_VEM_CFG_IMAGE_MAX);
        return -1;
    }
    VEM_LOG(6, "Radio (%d) Sending File %s of size %d", radio->radioId, HVX_VEM_CFG_IMAGE_PATH, (int)size);
    if (vemNlSend(args->node, buf.data(), CCD_ID_MAC, radio->radioId, QBX_CFG_DNLD_RSP, (uint32_t)size) != 0)
        return -1;
    VEM_LOG(6, "<---Send %s", "sendCfgDnldRsp");
    return 0;
}
