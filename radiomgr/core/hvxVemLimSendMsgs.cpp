// MAC station-management requests on channel 19.
#include "hvxVemLimSendMsgs.h"

#include <linux/netlink.h>
#include <string.h>

#include "hvxVemAaSendMsgs.h"
#include "hvxVemStaContext.h"

namespace {

// Builds the bodies of requests and confirmations to the MAC and sends them over netlink. A sender
// takes the radio or station context from the event arguments, reserves header room in a stack
// buffer, and moves a write pointer through the body in wire order. The final pointer position
// gives the body length, so a field added to a message also needs room in that buffer. sendLim
// checks the node and passes the message to vemNlSend; sendSwitchChannelReq calls vemNlSend
// itself. Most senders only read the context, but the measurement request also writes its computed
// values back into the radio.
const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Sends the body written at buf + 24 after logging the request's name.
int sendLim(tHvxVemNodeContext *node, uint8_t *buf, uint32_t devIndex, uint16_t type, uint8_t *end, const char *name,
            int level = 6)
{
    // The length is the distance from the end of the header room to the write pointer, so a
    // 12-byte body gives 12 whatever the buffer size.
    uint32_t bodyLen = (uint32_t)(end - (buf + HVX_NL_MSG_HDR_LEN));
    // The address is fetched only to test that the node has a usable IPC handle; it is not passed
    // on. A null node or handle ends in -1 before anything is logged as sent.
    const struct sockaddr_nl *snl = node && node->nlIpc ? hvxAsfIpcGetSnl(node->nlIpc) : nullptr;
    if (!snl) {
        VEM_LOG(3, "Snl Get Error");
        return -1;
    }
    VEM_LOG(level, "<---Send %s", name);
    return vemNlSend(node, buf, CCD_ID_MAC, devIndex, type, bodyLen);
}

// Encodes where the secondary channel lies: 0 for none, 1 below the primary, 2 above it. Primary
// 36 with secondary 40 gives 2; primary 40 with secondary 36 gives 1.
uint32_t secChanPos(int primary, int secondary)
{
    if (secondary == 0)
        return 0;
    return secondary > primary ? 2 : 1;
}

// ctx carries no type of its own, so this cast and the one in staOf rely on the caller knowing
// which context the event holds. Null arguments give a null result, which callers test.
tHvxVemRadContext *radioOf(tHvxVemEventArgs *args) { return args ? static_cast<tHvxVemRadContext *>(args->ctx) : nullptr; }
tHvxVemStaContext *staOf(tHvxVemEventArgs *args) { return args ? static_cast<tHvxVemStaContext *>(args->ctx) : nullptr; }

} // namespace

// A zero length still writes the two length bytes, so the fields after it keep their place, and
// bytes may then be null because it is never read.
uint8_t *putIeRecord(uint8_t *pos, const uint8_t *bytes, uint16_t len)
{
    pos = hvxAsfPut16(pos, len);
    if (len)
        memcpy(pos, bytes, len);
    return pos + len;
}

uint8_t *putByteList(uint8_t *pos, const uint8_t *bytes, uint8_t count)
{
    *pos++ = count;
    if (count)
        memcpy(pos, bytes, count);
    return pos + count;
}

// The first byte at counted is the count and the data follow it. No limit is applied here: the
// caller needs count bytes readable after it and count + 1 bytes free at pos.
uint8_t *copyCountedBytes(uint8_t *pos, const uint8_t *counted)
{
    return putByteList(pos, counted + 1, counted[0]);
}

uint8_t *copy2Bytes(uint8_t *pos, const uint8_t *from)
{
    memcpy(pos, from, 2);
    return pos + 2;
}

int sendStartBssReq(tHvxVemEventArgs *args)
{
    tHvxVemRadContext *radio = radioOf(args);
    if (!radio)
        return -1;
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 64 + 256 + 16 + HVX_VEM_MAX_SSIDS * 33];
    uint8_t *p = buf + HVX_NL_MSG_HDR_LEN;
    p = hvxAsfPut32(p, (uint32_t)radio->radioBssType);
    int numSsid = radio->numSsid > HVX_VEM_MAX_SSIDS ? HVX_VEM_MAX_SSIDS : radio->numSsid;
    // This first SSID record carries a name only when exactly one SSID is configured and
    // suppression is off; otherwise it is empty. The complete list is still written at the end of
    // the body.
    if (numSsid >= 2 || radio->suppressSSIDFlag == 1 || numSsid == 0) {
        p = putSsidRecord(p, 0, nullptr);
    } else {
        uint8_t len = radio->ssidTable[0].ssidLen > 32 ? 32 : radio->ssidTable[0].ssidLen;
        p = putSsidRecord(p, len, radio->ssidTable[0].ssid);
    }
    int channel = radio->curChannel;
    *p++ = (uint8_t)channel;
    p = hvxAsfPut32(p, secChanPos(channel, radio->curSecondaryChannel));
    *p++ = 0;
    *p++ = (uint8_t)radio->cellSizeMaxPower;
    p = hvxAsfPut16(p, 0);
    uint16_t ieLen = radio->apIeLen > VEM_AP_IE_MAX ? VEM_AP_IE_MAX : radio->apIeLen;
    // Without the extension flag or any IE bytes, an empty record is written rather than none, so
    // the fields behind it do not shift.
    if (radio->radioStandardExt != 0 && ieLen > 0)
        p = putIeRecord(p, radio->apIe, ieLen);
    else
        p = putIeRecord(p, nullptr, 0);
    // Mode is 0 above channel 14, 2 on channels up to 13 with ERPFlag set, and 1 otherwise. With
    // ERPFlag set, channel 6 gives 2, channel 14 gives 1 and channel 36 gives 0.
    uint32_t mode = 0;
    if (channel <= 14)
        mode = radio->ERPFlag != 0 && channel != 14 ? 2 : 1;
    p = hvxAsfPut32(p, mode);
    if (channel <= 14)
        p = putByteList(p, radio->dot11bRates, 4);
    else
        p = putByteList(p, radio->dot11aRates, 8);
    *p++ = (uint8_t)numSsid;
    for (int i = 0; i < numSsid; i++) {
        uint8_t len = radio->ssidTable[i].ssidLen > 32 ? 32 : radio->ssidTable[i].ssidLen;
        p = putSsidRecord(p, len, radio->ssidTable[i].ssid);
    }
    return sendLim(args->node, buf, radio->radioId, QBX_SME_START_BSS_REQ, p, "sendStartBssReq", 7);
}

int sendStopBssReq(tHvxVemEventArgs *args)
{
    tHvxVemRadContext *radio = radioOf(args);
    if (!radio)
        return -1;
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 4];
    uint8_t *p = hvxAsfPut32(buf + HVX_NL_MSG_HDR_LEN, (uint32_t)radio->resetReason);
    return sendLim(args->node, buf, radio->radioId, QBX_SME_STOP_BSS_REQ, p, "sendStopBssReq");
}

// form decides how ctx is read: 0 takes it as a station and sends that station's key block, 255
// takes it as a radio and sends the broadcast key with AID 0. A form that does not match the real
// context would read the wrong structure. Other values are logged and refused.
int sendSetContextReq(tHvxVemEventArgs *args, int form)
{
    if (!args || !args->ctx)
        return -1;
    // The 10 bytes beside the key block are the address (6), the AID (2) and the key length (2).
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 10 + VEM_KEY_BLOCK_MAX];
    // The guard is declared right after the buffer that receives key material, so its scope covers
    // every later return, including the one for an invalid form.
    tVemWipeOnExit wipeBuf{buf, sizeof buf};
    uint8_t *p = buf + HVX_NL_MSG_HDR_LEN;
    uint32_t dev;
    if (form == 0) {
        tHvxVemStaContext *sta = staOf(args);
        memcpy(p, sta->staMac, 6);
        p = hvxAsfPut16(p + 6, sta->aid);
        uint16_t len = sta->keyBlockLen > HVX_VEM_MAX_KEY_BLOCK ? HVX_VEM_MAX_KEY_BLOCK : (uint16_t)sta->keyBlockLen;
        p = putIeRecord(p, sta->keyBlock, len);
        dev = sta->radioId;
    } else if (form == 255) {
        tHvxVemRadContext *radio = radioOf(args);
        memcpy(p, kBroadcast, 6);
        p = hvxAsfPut16(p + 6, 0);
        uint16_t len = radio->bcastKeyLen > HVX_VEM_MAX_KEY_BLOCK ? HVX_VEM_MAX_KEY_BLOCK : radio->bcastKeyLen;
        p = putIeRecord(p, radio->bcastKey, len);
        dev = radio->radioId;
    } else {
        VEM_LOG(3, "Invalid Radio Flag %d\n", form);
        return -1;
    }
    return sendLim(args->node, buf, dev, QBX_SME_SET_CONTEXT_REQ, p, "sendSetContextReq");
}

// Uses the same form convention as sendSetContextReq. The broadcast form puts zeros in the AID and
// association word, so both forms give a 12-byte body.
int sendSmeDisassocReq(tHvxVemEventArgs *args, int reason, int form)
{
    if (!args || !args->ctx)
        return -1;
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 12];
    uint8_t *p = buf + HVX_NL_MSG_HDR_LEN;
    uint32_t dev;
    if (form == 0) {
        tHvxVemStaContext *sta = staOf(args);
        memcpy(p, sta->staMac, 6);
        p = hvxAsfPut16(p + 6, (uint16_t)reason);
        p = hvxAsfPut16(p, sta->aid);
        p = hvxAsfPut16(p, sta->assocWord);
        dev = sta->radioId;
    } else if (form == 255) {
        tHvxVemRadContext *radio = radioOf(args);
        memcpy(p, kBroadcast, 6);
        p = hvxAsfPut16(p + 6, (uint16_t)reason);
        p = hvxAsfPut16(p, 0);
        p = hvxAsfPut16(p, 0);
        dev = radio->radioId;
    } else {
        VEM_LOG(3, "Invalid Radio Flag %d\n", form);
        return -1;
    }
    return sendLim(args->node, buf, dev, QBX_SME_DISASSOC_REQ, p, "sendSmeDisassocReq");
}

int sendSmeDisassocCnf(tHvxVemEventArgs *args, int form)
{
    if (form != 0) {
        VEM_LOG(3, "Invalid Radio Flag %d\n", form);
        return -1;
    }
    tHvxVemStaContext *sta = staOf(args);
    if (!sta)
        return -1;
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 12];
    uint8_t *p = buf + HVX_NL_MSG_HDR_LEN;
    memcpy(p, sta->staMac, 6);
    p = hvxAsfPut32(p + 6, 0);
    p = hvxAsfPut16(p, sta->aid);
    return sendLim(args->node, buf, sta->radioId, QBX_SME_DISASSOC_CNF, p, "sendSmeDisassocCnf");
}

int sendSmeMeasurementReq(tHvxVemEventArgs *args, int longScan)
{
    tHvxVemRadContext *radio = radioOf(args);
    if (!radio)
        return -1;
    // measMode 1 and 3 select profile 1, 4 selects profile 2, and anything else profile 0.
    int profile = (radio->measMode == 1 || radio->measMode == 3) ? 1 : radio->measMode == 4 ? 2 : 0;
    // m refers to the record inside the radio, so the values computed below stay there after the
    // call, even when sending fails.
    tHvxVemMeasReq &m = radio->measReq;
    uint32_t shortScan;
    // Profile 2 measures only the channels in use. It overwrites the radio's candidate list with
    // the primary and, if there is one, the secondary, so the earlier candidates are lost. This
    // must come before numChan is read.
    if (profile == 2) {
        radio->numFilteredCandidates = 0;
        radio->filteredCandidates[radio->numFilteredCandidates++] = (uint8_t)radio->curChannel;
        if (radio->curSecondaryChannel)
            radio->filteredCandidates[radio->numFilteredCandidates++] = (uint8_t)radio->curSecondaryChannel;
    }
    int numChan = radio->numFilteredCandidates > VEM_MAX_CANDIDATES ? VEM_MAX_CANDIDATES : radio->numFilteredCandidates;
    m.periodicMeas = profile == 2 ? 0 : (uint32_t)radio->periodicMeasFlag;
    m.involveStas = (uint32_t)radio->involveSTAs;
    m.scanType = profile == 2 ? 0 : (uint32_t)radio->scanType;
    if (profile == 0) {
        m.scanPeriodicity = (uint8_t)radio->longChannelScanPeriodicity;
        m.shortTermPeriod = (uint32_t)radio->shortTermMeasPeriod;
        m.longTermPeriod = (uint32_t)radio->longTermAvgPeriod;
    } else {
        m.scanPeriodicity = (uint8_t)(radio->longChannelScanPeriodicity * 10);
        // Profiles 1 and 2 stretch the averaging periods by measMultiFactor: a period of 100 with
        // a factor of 5 is sent as 500.
        m.shortTermPeriod = (uint32_t)radio->shortTermMeasPeriod * (uint32_t)radio->measMultiFactor;
        m.longTermPeriod = (uint32_t)radio->longTermAvgPeriod * (uint32_t)radio->measMultiFactor;
    }
    if (profile == 2) {
        shortScan = (uint32_t)radio->radarDetectTimeout;
        m.longScanDuration = (uint32_t)radio->radarDetectTimeout;
        m.measIndPeriod = 300000;
    } else {
        shortScan = (uint32_t)radio->shortChannelScanDuration;
        m.longScanDuration = (uint32_t)radio->longChannelScanDuration;
        // In profile 0 the indication period covers one long scan of each candidate: 11 channels
        // at 50 give 550. Profile 1 uses the configured periodicity times the factor.
        m.measIndPeriod = profile == 0 ? (uint32_t)numChan * (uint32_t)radio->longChannelScanDuration
                                       : (uint32_t)radio->measIndPeriodicity * (uint32_t)radio->measMultiFactor;
    }
    m.radarCheck = radio->radarDetectFlag && radio->curSecondaryChannel ? 1 : 0;
    VEM_LOG(6, "Radio (%d) Measurement Indication Period %d", radio->radioId, (int)m.measIndPeriod);
    // One radar channel among the candidates is enough to force scan type 0 and lengthen both
    // durations by 100. The break keeps the increase to a single 100 however many radar channels
    // follow, so a short scan of 50 becomes 150.
    if (radio->radarDetectFlag) {
        for (int i = 0; i < numChan; i++) {
            if (isRadarChannel(args, radio->filteredCandidates[i]) == 1) {
                m.scanType = 0;
                shortScan += 100;
                m.longScanDuration += 100;
                break;
            }
        }
    }
    // Chosen after the radar adjustment so that the selected duration includes the extra 100.
    m.scanDuration = longScan == 1 ? m.longScanDuration : shortScan;

    uint8_t buf[HVX_NL_MSG_HDR_LEN + 40 + VEM_MAX_CANDIDATES + 1];
    uint8_t *p = buf + HVX_NL_MSG_HDR_LEN;
    p = hvxAsfPut32(p, m.periodicMeas);
    p = hvxAsfPut32(p, m.involveStas);
    *p++ = 0;
    p = hvxAsfPut32(p, m.scanType);
    *p++ = m.scanPeriodicity;
    p = hvxAsfPut32(p, m.radarCheck);
    p = hvxAsfPut32(p, m.shortTermPeriod);
    p = hvxAsfPut32(p, m.longTermPeriod);
    p = hvxAsfPut32(p, m.scanDuration);
    p = hvxAsfPut32(p, m.longScanDuration);
    p = hvxAsfPut32(p, m.measIndPeriod);
    p = putByteList(p, radio->filteredCandidates, (uint8_t)numChan);
    return sendLim(args->node, buf, radio->radioId, QBX_SME_MEASUREMENT_REQ, p, "sendSmeMeasurementReq");
}

int sendSwitchChannelReq(tHvxVemEventArgs *args)
{
    tHvxVemRadContext *radio = radioOf(args);
    if (!radio)
        return -1;
    uint16_t type;
    // The previous channel pair must still hold the old values when this runs, since the request
    // type comes from comparing the two pairs. An unchanged pair sends nothing and returns -1.
    if (radio->curChannel == radio->prevChannel && radio->curSecondaryChannel == radio->prevSecondaryChannel) {
        VEM_LOG(3, "No change to Primary or Secondary");
        return -1;
    }
    // With the primary unchanged, only the secondary can differ here, and that case takes priority
    // over the bonding mode. From 36/40 to 36/0 gives the secondary-channel request; a new primary
    // gives the CB or plain request.
    if (radio->curChannel == radio->prevChannel) {
        type = QBX_SME_SWITCH_SEC_CHANNEL_REQ;
    } else if (radio->channelBondingMode != 0) {
        type = QBX_SME_SWITCH_CHANNEL_CB_REQ;
    } else {
        type = QBX_SME_SWITCH_CHANNEL_REQ;
    }
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 9];
    uint8_t *p = buf + HVX_NL_MSG_HDR_LEN;
    *p++ = (uint8_t)radio->curChannel;
    p = hvxAsfPut32(p, secChanPos(radio->curChannel, radio->curSecondaryChannel));
    // The last word is five times dtimFactor, so a factor of 3 sends 15.
    p = hvxAsfPut32(p, (uint32_t)(5 * radio->dtimFactor));
    // Calling vemNlSend directly lets the send be logged only after it succeeds, whereas sendLim
    // logs beforehand.
    if (vemNlSend(args->node, buf, CCD_ID_MAC, radio->radioId, type, (uint32_t)(p - buf - HVX_NL_MSG_HDR_LEN)) != 0)
        return -1;
    VEM_LOG(6, "<---Send %s", "sendSwitchChannelReq");
    return 0;
}

// Takes plain values instead of event arguments, so a confirmation can be sent without a station
// context. The station wrappers below supply theirs and differ only in the message type.
int sendAssocCnf(tHvxVemNodeContext *node, uint16_t cnfType, int radioIdx, const uint8_t staMac[6], uint16_t aid,
                 uint32_t status)
{
    // The zero fill matters: the last 7 of the 19 body bytes are skipped, not written, and would
    // otherwise send stack contents.
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 19] = {};
    uint8_t *p = buf + HVX_NL_MSG_HDR_LEN;
    memcpy(p, staMac, 6);
    p = hvxAsfPut32(p + 6, status);
    p = hvxAsfPut16(p, aid);
    p += 7; // BSSID and channel: zero
    return sendLim(node, buf, (uint32_t)radioIdx, cnfType, p,
                   "sendAssocCnf");
}

int sendStaAssocCnf(tHvxVemEventArgs *args, uint32_t status)
{
    tHvxVemStaContext *sta = staOf(args);
    if (!sta)
        return -1;
    return sendAssocCnf(args->node, QBX_SME_ASSOC_CNF, sta->radioId, sta->staMac, sta->aid, status);
}

int sendStaReAssocCnf(tHvxVemEventArgs *args, uint32_t status)
{
    tHvxVemStaContext *sta = staOf(args);
    if (!sta)
        return -1;
    return sendAssocCnf(args->node, QBX_SME_REASSOC_CNF, sta->radioId, sta->staMac, sta->aid, status);
}

// The body is two zero words; the radio context supplies only the device index.
int sendSmeStartReq(tHvxVemEventArgs *args)
{
    tHvxVemRadContext *radio = radioOf(args);
    if (!radio)
        return -1;
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 8];
    uint8_t *p = hvxAsfPut32(buf + HVX_NL_MSG_HDR_LEN, 0);
    p = hvxAsfPut32(p, 0);
    return sendLim(args->node, buf, radio->radioId, QBX_SME_START_REQ, p, "sendSmeStartReq");
}
