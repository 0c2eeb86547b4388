// MAC station-management indications and answers on channel 19: bounded
// decoders, the association admission and the events they post.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "hvxSsmIe.h"
#include "hvxVemLimSendMsgs.h"
#include "hvxVemLocalMacAcl.h"
#include "hvxVemNsSendMsgs.h"
#include "hvxVemReader.h"
#include "hvxVemStaContext.h"

// ---- decoders ----

static int decodeCountedU8(tHvxVemReader *in, uint8_t *len, uint8_t *out, int max, const char *line)
{
    if (vemGet8(in, len))
        return -1;
    // The bound is checked before any byte is copied, because out has room for max bytes only. A
    // refused count stays in *len, so callers must go by the result and not by the record.
    if (*len > max) {
        VEM_LOG(3, line, *len);
        return vemFail(in);
    }
    return vemGetBytes(in, out, *len);
}

int decodeSsid(tHvxVemReader *in, tHvxVemSsidRec *ssid)
{
    return decodeCountedU8(in, &ssid->len, ssid->bytes, HVX_VEM_MAX_SSID_LEN, "Invalid SSID Length - %d");
}

// An access point name uses the SSID record and its limit; only the log text differs.
int decodeApName(tHvxVemReader *in, tHvxVemSsidRec *name)
{
    return decodeCountedU8(in, &name->len, name->bytes, HVX_VEM_MAX_SSID_LEN, "Invalid AP Name length - %d");
}

// Does the work of decodeCountedU8 by hand, since the length here is 16 bits wide on the wire.
int decodeRsnIe(tHvxVemReader *in, tHvxVemIeRec *ie)
{
    if (vemGet16(in, &ie->len))
        return -1;
    if (ie->len > HVX_VEM_MAX_RSN_IE_LEN) {
        VEM_LOG(3, "Invalid RSN IE Length - %d", ie->len);
        return vemFail(in);
    }
    return vemGetBytes(in, ie->bytes, ie->len);
}

int decodeRateSet(tHvxVemReader *in, tHvxVemRateSet *rates)
{
    return decodeCountedU8(in, &rates->count, rates->rates, HVX_VEM_MAX_RATES, "Invalid numRates - %d");
}

int decodeLoad(tHvxVemReader *in, tHvxVemLoad *load)
{
    if (vemGet16(in, &load->staCount) || vemGet16(in, &load->chanUtil))
        return -1;
    return 0;
}

int decodeByteList(tHvxVemReader *in, tHvxVemByteList *list)
{
    return decodeCountedU8(in, &list->count, list->bytes, HVX_VEM_MAX_BYTE_LIST, "Invalid Num Channels - %d");
}

// The order of the calls is the wire order, and || stops at the first field that fails, so a short
// description leaves the rest of the record as it was. Moving a call changes which bytes each
// field gets.
int decodeBssDescr(tHvxVemReader *in, tHvxVemBssDescr *bss)
{
    uint8_t rssi = 0;
    if (vemGetBytes(in, bss->bssid, 6) || vemGet8(in, &bss->channel) || vemGet8(in, &bss->bssByte) ||
        vemGet32(in, &bss->bssWord1) || vemGet32(in, &bss->bssWord2) || vemGet8(in, &bss->snr) ||
        vemGet8(in, &rssi) || vemGet16(in, &bss->dataCount) || decodeLoad(in, &bss->load) ||
        decodeSsid(in, &bss->ssid) || decodeApName(in, &bss->apName) || decodeRsnIe(in, &bss->rsnIe) ||
        vemGet32(in, &bss->bssWord3) || vemGet16(in, &bss->bssShort) || decodeRateSet(in, &bss->rates1) ||
        decodeRateSet(in, &bss->rates2))
        return -1;
    // The wire byte is taken as two's complement: 0xC4 is 196 unsigned and becomes 196 - 256 =
    // -60.
    bss->rssi = (int8_t)rssi;
    return 0;
}

int decodeBssList(tHvxVemReader *in, uint32_t *numBss, tHvxVemBssDescr *bssArray)
{
    if (vemGet32(in, numBss))
        return -1;
    if (*numBss > HVX_VEM_MAX_BSS) {
        // The count is cleared before failing, so a caller that still looks at the record finds no
        // entries instead of more than the array holds.
        VEM_LOG(3, "Invalid numBss - %ld", (long)*numBss);
        *numBss = 0;
        return vemFail(in);
    }
    for (uint32_t i = 0; i < *numBss; i++) {
        if (decodeBssDescr(in, &bssArray[i]))
            return -1;
    }
    return 0;
}

// What follows the addresses is the same for association and reassociation, so both decoders end
// here. The BSS descriptions go to the caller's array while their number goes into ind.
static int decodeAssocTail(tHvxVemReader *in, tHvxVemSmeAssocInd *ind, tHvxVemBssDescr *bssArray)
{
    if (vemGet16(in, &ind->aid) || vemGet16(in, &ind->staIndex) || vemGet32(in, &ind->assocWord1) ||
        vemGet32(in, &ind->bpInd) || vemGet32(in, &ind->assocWord2) || vemGet32(in, &ind->assocWord3) ||
        vemGet32(in, &ind->authType) || decodeLoad(in, &ind->load) || decodeBssList(in, &ind->numBss, bssArray) ||
        decodeSsid(in, &ind->ssid) || decodeRsnIe(in, &ind->rsnIe) || vemGet16(in, &ind->assocFlags) ||
        vemGet32(in, &ind->dot11bSta) || vemGet8(in, &ind->assocByte) || vemGet32(in, &ind->optPresent))
        return -1;
    // The optional fields are on the wire only when the word before them is not 0; otherwise they
    // keep the zeros of the caller's memset.
    if (ind->optPresent &&
        (vemGet8(in, &ind->optByte1) || vemGet8(in, &ind->optByte2) || decodeByteList(in, &ind->optList)))
        return -1;
    return 0;
}

// The record is cleared first because assocInd uses staMac and aid even after a failed decode, to
// address the refusal. A field that was not reached must then read as 0 and not as data of the
// previous station, the record being reused scratch.
int decodeSmeAssocInd(tHvxVemReader *in, tHvxVemSmeAssocInd *ind, tHvxVemBssDescr *bssArray)
{
    memset(ind, 0, sizeof *ind);
    if (vemGetBytes(in, ind->staMac, 6))
        return -1;
    return decodeAssocTail(in, ind, bssArray);
}

// Differs from the association form by the six bytes of the previous access point address between
// the station address and the AID.
int decodeSmeReAssocInd(tHvxVemReader *in, tHvxVemSmeAssocInd *ind, tHvxVemBssDescr *bssArray)
{
    memset(ind, 0, sizeof *ind);
    if (vemGetBytes(in, ind->staMac, 6) || vemGetBytes(in, ind->prevApMac, 6))
        return -1;
    return decodeAssocTail(in, ind, bssArray);
}

int decodeWdsInfo(tHvxVemReader *in, tHvxVemWdsInfo *wds)
{
    if (vemGet16(in, &wds->wdsShort) || vemGet32(in, &wds->wdsWord1) || vemGet32(in, &wds->wdsWord2) ||
        vemGet8(in, &wds->wdsByte1) || vemGet8(in, &wds->wdsByte2) || vemGet16(in, &wds->wdsShort2) ||
        vemGet8(in, &wds->numPath))
        return -1;
    // Keeps the copy below inside path: each entry takes six bytes, so 3 entries read 18.
    if (wds->numPath > HVX_VEM_MAX_WDS_PATH) {
        VEM_LOG(3, "Invalid numPath - %d", wds->numPath);
        return vemFail(in);
    }
    return vemGetBytes(in, wds->path, 6 * wds->numPath);
}

int decodeMeasChanList(tHvxVemReader *in, tHvxVemMeasReport *report)
{
    if (vemGet8(in, &report->numChan))
        return -1;
    if (report->numChan > HVX_VEM_MAX_MEAS_CHAN) {
        VEM_LOG(3, "Invalid numChan - %d", report->numChan);
        return vemFail(in);
    }
    for (int i = 0; i < report->numChan; i++) {
        uint8_t rssi = 0;
        if (vemGet8(in, &report->chans[i].channel) || vemGet8(in, &rssi))
            return -1;
        report->chans[i].rssi = (int8_t)rssi;
    }
    return 0;
}

// Decodes into the first free slot and raises numBssWds only after the whole entry is read, so a
// failure leaves the count at the complete entries. With 4 stored, slot 4 is filled and the count
// becomes 5.
int appendMeasBssWds(tHvxVemReader *in, tHvxVemMeasReport *report)
{
    uint32_t n = report->numBssWds;
    if (n >= HVX_VEM_MAX_BSS) {
        VEM_LOG(3, "Invalid numBssWds - %ld", (long)n + 1);
        return vemFail(in);
    }
    // An entry without WDS data skips the decode below, so its record must not show what an
    // earlier report left in this slot.
    memset(&report->wds[n], 0, sizeof report->wds[n]);
    if (decodeBssDescr(in, &report->bss[n]) || vemGet16(in, &report->wds[n].numWds))
        return -1;
    if (report->wds[n].numWds && decodeWdsInfo(in, &report->wds[n].wds))
        return -1;
    report->numBssWds = n + 1;
    return 0;
}

int decodeMeasBssWdsList(tHvxVemReader *in, tHvxVemMeasReport *report)
{
    uint32_t count;
    // appendMeasBssWds adds at numBssWds, so the list must start from 0, also when the count
    // cannot be read.
    report->numBssWds = 0;
    if (vemGet32(in, &count))
        return -1;
    if (count > HVX_VEM_MAX_BSS) {
        VEM_LOG(3, "Invalid numBssWds - %ld", (long)count);
        return vemFail(in);
    }
    for (uint32_t i = 0; i < count; i++) {
        if (appendMeasBssWds(in, report))
            return -1;
    }
    return 0;
}

int decodeMeasInd(tHvxVemReader *in, tHvxVemMeasReport *report)
{
    // Cleared before anything can fail, since smeMeasurementInd reuses the report and an early
    // stop must not pass the old lists off as new.
    report->numChan = 0;
    report->numBssWds = 0;
    if (vemGet32(in, &report->measPeriod) || decodeLoad(in, &report->load) || decodeMeasChanList(in, report) ||
        decodeMeasBssWdsList(in, report))
        return -1;
    return 0;
}

static int decodeCounters(tHvxVemReader *in, uint32_t *counters, int n)
{
    for (int i = 0; i < n; i++) {
        if (vemGet32(in, &counters[i]))
            return -1;
    }
    return 0;
}

// Statistics are plain 32-bit counters in a row; the station form differs in their number alone.
int decodeRadStats(tHvxVemReader *in, uint32_t counters[HVX_VEM_NUM_RAD_STATS])
{
    return decodeCounters(in, counters, HVX_VEM_NUM_RAD_STATS);
}

int decodeStaStats(tHvxVemReader *in, uint32_t counters[HVX_VEM_NUM_STA_STATS])
{
    return decodeCounters(in, counters, HVX_VEM_NUM_STA_STATS);
}

int decodeDisassocInd(tHvxVemReader *in, tHvxVemSmeDisassocInd *ind)
{
    if (vemGet32(in, &ind->disassocCode) || vemGetBytes(in, ind->staMac, 6) || vemGet16(in, &ind->aid) ||
        decodeStaStats(in, ind->counters))
        return -1;
    return 0;
}

// Address first, then status and AID. In decodeDisassocInd the code comes before the address, so
// the two chains are not interchangeable.
int decodeDisassocRsp(tHvxVemReader *in, tHvxVemSmeDisassocRsp *rsp)
{
    if (vemGetBytes(in, rsp->staMac, 6) || vemGet32(in, &rsp->status) || vemGet16(in, &rsp->aid) ||
        decodeStaStats(in, rsp->counters))
        return -1;
    return 0;
}

int decodeSetContextRsp(tHvxVemReader *in, tHvxVemSmeSetContextRsp *rsp)
{
    if (vemGetBytes(in, rsp->staMac, 6) || vemGet32(in, &rsp->status) || vemGet16(in, &rsp->aid))
        return -1;
    return 0;
}

int decodeBytePairShorts(tHvxVemReader *in, uint8_t *byte, uint16_t *short1, uint16_t *short2)
{
    return vemGet8(in, byte) || vemGet16(in, short1) || vemGet16(in, short2) ? -1 : 0;
}

int copy3Bytes(tHvxVemReader *in, uint8_t out[3]) { return vemGetBytes(in, out, 3); }

// ---- handlers ----

namespace {

// Scratch of the association handlers: the decoded record and up to 128 BSS
// descriptions, too large for the stack and never kept.
struct AssocScratch {
    tHvxVemSmeAssocInd ind;
    tHvxVemBssDescr bss[HVX_VEM_BSS_ARRAY];
};

AssocScratch &assocScratch()
{
    // Made on the first call and kept for the life of the process. Each association overwrites it,
    // so a pointer into it is of no use once its handler has returned.
    static std::unique_ptr<AssocScratch> s(new AssocScratch());
    return *s;
}

tHvxVemMeasReport &measScratch()
{
    // One report buffer, reused by every measurement indication; decoding goes here first so that
    // the radio context is written only from a complete report.
    static std::unique_ptr<tHvxVemMeasReport> s(new tHvxVemMeasReport());
    return *s;
}

// Logs the arrival before the allocation, so a message shows in the log even if no block can be
// had. The caller owns the block until it frees or posts it.
tHvxVemEventArgs *takeArgs(tHvxVemNodeContext *node, const char *name)
{
    VEM_LOG(6, "--->Rcvd %s", name);
    tHvxVemEventArgs *args = allocEventArgs(node);
    if (!args)
        VEM_LOG(3, "Error(%d):Malloc error", errno);
    return args;
}

std::string ssidText(const uint8_t *bytes, int len)
{
    return std::string(reinterpret_cast<const char *>(bytes), (size_t)len);
}

int assocInd(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen, bool reassoc)
{
    const char *name = reassoc ? "smeReAssocInd" : "smeAssocInd";
    uint16_t cnfType = reassoc ? QBX_SME_REASSOC_CNF : QBX_SME_ASSOC_CNF;
    tHvxVemEventArgs *args = takeArgs(node, name);
    // Without a block no event can be posted, but the request can still be answered, so the
    // refusal is built straight from the body.
    if (!args) {
        refuseAssocInd(node, radioIdx, reassoc ? QBX_SME_REASSOC_IND : QBX_SME_ASSOC_IND, body, bodyLen);
        return 0;
    }
    args->radioIdx = radioIdx;
    if (radioIdx < 0 || radioIdx >= node->numRadios) {
        VEM_LOG(3, "Invalid radioId %d", radioIdx);
        freeEventArgs(args);
        return 0;
    }
    AssocScratch &s = assocScratch();
    tHvxVemReader r = vemReader(body, bodyLen);
    int rc = reassoc ? decodeSmeReAssocInd(&r, &s.ind, s.bss) : decodeSmeAssocInd(&r, &s.ind, s.bss);
    if (rc != 0) {
        VEM_LOG(3, "%s malformed (%d bytes), refused", name, bodyLen);
        // A malformed request is answered with 500, while a bad radio index above and the state
        // checks below end without a confirm.
        sendAssocCnf(node, cnfType, radioIdx, s.ind.staMac, s.ind.aid, 500);
        freeEventArgs(args);
        return 0;
    }
    tHvxVemSmeAssocInd &ind = s.ind;
    tHvxVemRadContext *radio = vemRadioAt(node, radioIdx);
    // Used only as a marker: a non-null value, even an empty text, drops the request after its own
    // log line.
    const char *refusal = nullptr;
    if (!radio) {
        VEM_LOG(3, "No Radio(%d) Context Found", radioIdx);
        refusal = "";
    } else if (radio->opStatus != 1) {
        VEM_LOG(3, "Station (%d, %d), Radio is disabled", radioIdx, ind.aid);
        refusal = "";
    } else if (radio->curPersona != eVEM_AP) {
        VEM_LOG(3, "Station (%d, %d), Radio not AP persona", radioIdx, ind.aid);
        refusal = "";
    } else if (ind.aid >= VEM_MAX_STA_AID || ind.aid < VEM_MIN_STA_AID) {
        // Below 2 no station could ever be found again: dropped like 256 and above.
        VEM_LOG(3, "Invalid aid %d", ind.aid);
        refusal = "";
    }
    if (refusal) {
        freeEventArgs(args);
        return 0;
    }
    if (reassoc)
        VEM_LOG(6, "Previously associated BssId - %s", hvxAsfHexStr(ind.prevApMac, 6));
    // Looked up before removeOlderStations, which may take the address out of the table;
    // afterwards the answer would no longer tell whether an earlier instance had existed. The
    // lookup returns 0 when the address is found.
    void *known = nullptr;
    bool addressKnown =
        radio->staHashTable && hvxAsfHashTableLookup(radio->staHashTable, ind.staMac, &known) == 0;
    int older = removeOlderStations(node, radioIdx, ind.aid, ind.staMac);
    // On a refusal checkStaAdmission has already sent the confirm, so only the block is left to
    // release.
    if (!checkStaAdmission(node, radio, radioIdx, ind.aid, &ind.ssid, &ind.rsnIe, cnfType, ind.bpInd, ind.staMac,
                           ind.authType, (uint8_t)ind.dot11bSta)) {
        freeEventArgs(args);
        return 0;
    }
    if (initStaContext(args, &ind, s.bss, older > 0 ? 1 : 0, reassoc ? 1 : 0) != 0)
        return 0; // the argument is already released
    tHvxVemStaContext *sta = static_cast<tHvxVemStaContext *>(args->ctx);
    // A station that names this radio's own BSSID as its previous access point has not moved, so
    // the reassociation mark is taken back.
    if (reassoc && sta && memcmp(ind.prevApMac, radio->bssid, 6) == 0)
        sta->reassoc = 0;
    // An accept entry left in the kernel module from an earlier life of this
    // address (a daemon restart, a lost answer) must not open the new
    // association: its frames wait for its own authorisation. The removal
    // of an older instance of the address has already deleted it.
    if (!addressKnown)
        sendNsFilReq(args, eNS_FIL_DEL_AUTH_SPEC_REQ, 0);
    // The confirm goes out before the event is posted, so the MAC has its answer ahead of whatever
    // the event sets off for this station.
    if (reassoc)
        sendStaReAssocCnf(args, 0);
    else
        sendStaAssocCnf(args, 0);
    return vemPostEvent(node, reassoc ? eSTA_RE_ASC_IND : eSTA_ASC_IND, args) == 0 ? 1 : 0;
}

// The station a MAC message names by radio and AID, when it still has the
// address the message names; none after the log line. `mismatchLine` takes
// (radio, AID, received address); without it the indication's form
// (stored address, received address) is logged.
tHvxVemStaContext *namedSta(tHvxVemNodeContext *node, int radioIdx, uint16_t aid, const uint8_t mac[6],
                            const char *mismatchLine)
{
    if (aid >= VEM_MAX_STA_AID) {
        VEM_LOG(3, "Invalid aid %d", aid);
        return nullptr;
    }
    tHvxVemStaContext *sta = getStaContext(node, radioIdx, aid);
    if (!sta) {
        VEM_LOG(3, "No STA(%d) Context Found in Radio(%d)", aid, radioIdx);
        return nullptr;
    }
    // An AID can pass to another station. A late message for one that has left could otherwise act
    // on the newcomer that now holds the same AID.
    if (memcmp(sta->staMac, mac, 6) != 0) {
        if (mismatchLine) {
            VEM_LOG(3, mismatchLine, radioIdx, aid, hvxAsfHexStr(mac, 6));
        } else {
            // Copied into a string first, so the log line does not rest on two results of
            // hvxAsfHexStr being valid at the same time.
            std::string stored = hvxAsfHexStr(sta->staMac, 6);
            VEM_LOG(3, "Station mismatch, %s,%s", stored.c_str(), hvxAsfHexStr(mac, 6));
        }
        return nullptr;
    }
    return sta;
}

// Fills the block from the stored context rather than the message, after namedSta has shown that
// both mean the same station.
void designateSta(tHvxVemEventArgs *args, tHvxVemStaContext *sta)
{
    args->ctx = sta;
    args->radioIdx = sta->radioId;
    args->aid = sta->aid;
    memcpy(args->staMac, sta->staMac, 6);
}

} // namespace

// Reads only as far as the AID, 8 bytes for an association and 14 for a reassociation, so it can
// also answer bodies whose later part is damaged. With fewer bytes there is no one to answer, and
// the result is -1.
int refuseAssocInd(tHvxVemNodeContext *node, int radioIdx, uint16_t indType, const uint8_t *body, int bodyLen)
{
    bool reassoc = indType == QBX_SME_REASSOC_IND;
    tHvxVemReader r = vemReader(body, bodyLen);
    uint8_t mac[6], prevAp[6];
    uint16_t aid;
    if (vemGetBytes(&r, mac, 6) || (reassoc && vemGetBytes(&r, prevAp, 6)) || vemGet16(&r, &aid)) {
        VEM_LOG(3, "%s of %d bytes names no station, not answered", reassoc ? "smeReAssocInd" : "smeAssocInd",
                bodyLen);
        return -1;
    }
    return sendAssocCnf(node, reassoc ? QBX_SME_REASSOC_CNF : QBX_SME_ASSOC_CNF, radioIdx, mac, aid, 500);
}

int checkStaAdmission(tHvxVemNodeContext *node, tHvxVemRadContext *radio, int radioIdx, int aid,
                      const tHvxVemSsidRec *ssid, const tHvxVemIeRec *rsnIe, uint16_t cnfType, uint32_t bpInd,
                      const uint8_t staMac[6], uint32_t authType, uint8_t dot11bSta)
{
    char mac[20];
    // Kept in a local buffer because hvxAsfHexStr is called again for the security element before
    // this text is logged.
    snprintf(mac, sizeof mac, "%s", hvxAsfHexStr(staMac, 6));
    std::string wanted = ssidText(ssid->bytes, ssid->len);
    uint32_t status = 0;
    if (node->numAssoc >= node->maxAssoc) {
        VEM_LOG(3, "Station (%d, %d) %s, Max Associations reached, Count %d, Max %d", radioIdx, aid, mac,
                node->numAssoc, node->maxAssoc);
        status = 514;
    }
    if (!status) {
        bool match = false;
        int n = radio->numSsid > HVX_VEM_MAX_SSIDS ? HVX_VEM_MAX_SSIDS : radio->numSsid;
        for (int i = 0; i < n && !match; i++) {
            const tHvxVemSsidEntry &e = radio->ssidTable[i];
            if (memcmp(e.ssid, "Any", 3) == 0)
                match = true;
            else if (e.ssidLen == ssid->len && memcmp(e.ssid, ssid->bytes, ssid->len) == 0)
                match = true;
        }
        // A station with bpInd 1 may leave its SSID empty; any other station must match a table
        // entry.
        if (!match && !(bpInd == 1 && ssid->len == 0)) {
            VEM_LOG(3, "Station (%d, %d) %s, SSID %s registry not found", radioIdx, aid, mac, wanted.c_str());
            status = 514;
        }
    }
    if (!status &&
        !hvxSsmCheckStaSecurity(radio->secMode, (int)authType, (uint8_t)rsnIe->len, rsnIe->bytes, (int)bpInd)) {
        std::string ie = hvxAsfHexStr(rsnIe->bytes, rsnIe->len);
        VEM_LOG(3, "Station (%d, %d) %s, Auth Type %d, IE:%s not allowed for Sec mode %s", radioIdx, aid, mac,
                (int)authType, ie.c_str(), hvxSsmSecModeStr(radio->secMode));
        status = 514;
    }
    if (!status && !hvxSsmLookupLocalMacAcl(staMac)) {
        VEM_LOG(3, "Station (%d, %d) %s, MAC-ACL lookup failed, ssId %s", radioIdx, aid, mac, wanted.c_str());
        status = 514;
    }
    // Refused only if all four hold: bpInd is not 1, the channel is below 15, adminDot11bStaFlag
    // is 0 and dot11bSta is 1. On channel 6 with the flag at 0 such a station gets status 18; on
    // channel 36 it passes.
    if (!status && !(bpInd == 1 || radio->curChannel >= 15 || radio->adminDot11bStaFlag != 0 || dot11bSta != 1)) {
        VEM_LOG(3, "Station (%d, %d) %s, 11b STAs not allowed", radioIdx, aid, mac);
        status = 18;
    }
    if (!status)
        return 1;
    sendAssocCnf(node, cnfType, radioIdx, staMac, (uint16_t)aid, status);
    return 0;
}

int smeAssocInd(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    return assocInd(radioIdx, node, body, bodyLen, false);
}

int smeReAssocInd(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    return assocInd(radioIdx, node, body, bodyLen, true);
}

// Finds the station by AID and address and leaves the rest to the event. Returns 1 once the event
// is posted and -1 in the other cases.
int smeDisAssocInd(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = takeArgs(node, "smeDisAssocInd");
    if (!args)
        return -1;
    tHvxVemReader r = vemReader(body, bodyLen);
    tHvxVemSmeDisassocInd m;
    if (decodeDisassocInd(&r, &m)) {
        VEM_LOG(3, "%s malformed (%d bytes)", "smeDisAssocInd", bodyLen);
        freeEventArgs(args);
        return -1;
    }
    tHvxVemStaContext *sta = namedSta(node, radioIdx, m.aid, m.staMac, nullptr);
    if (!sta) {
        freeEventArgs(args);
        return -1;
    }
    designateSta(args, sta);
    // Set before the post, so the event's handling cannot find a reason left from earlier.
    sta->disassocReason = 0;
    return vemPostEvent(node, eSTA_DIS_ASC_IND, args) == 0 ? 1 : -1;
}

int smeSetContextRsp(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = takeArgs(node, "smeSetContextRsp");
    if (!args)
        return -1;
    tHvxVemReader r = vemReader(body, bodyLen);
    tHvxVemSmeSetContextRsp m;
    if (decodeSetContextRsp(&r, &m)) {
        VEM_LOG(3, "%s malformed (%d bytes)", "smeSetContextRsp", bodyLen);
        freeEventArgs(args);
        return -1;
    }
    // The answer to a broadcast context belongs to no station, so there is none to look up and no
    // event to post.
    if (m.aid == 0) {
        VEM_LOG(6, "Ignoring BroadCast Context Response for Radio (%d)", radioIdx);
        freeEventArgs(args);
        return -1;
    }
    tHvxVemStaContext *sta = namedSta(node, radioIdx, m.aid, m.staMac, "Mac Addr mismatch for STA(%d, %d) Mac - %s");
    if (!sta) {
        freeEventArgs(args);
        return -1;
    }
    designateSta(args, sta);
    if (m.status != 0)
        VEM_LOG(5, "Set Context Failed - STA(%d, %d) Result Code %d", radioIdx, m.aid, (int)m.status);
    // A failure is an event too, so the state machine hears of both outcomes.
    return vemPostEvent(node, m.status == 0 ? eSTAASC_CNTX_SCSS : eSTAASC_CNTX_FAIL, args) == 0 ? 1 : -1;
}

int smeDisassocRsp(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = takeArgs(node, "smeDisassocRsp");
    if (!args)
        return -1;
    tHvxVemReader r = vemReader(body, bodyLen);
    tHvxVemSmeDisassocRsp m;
    if (decodeDisassocRsp(&r, &m)) {
        VEM_LOG(3, "%s malformed (%d bytes)", "smeDisassocRsp", bodyLen);
        freeEventArgs(args);
        return -1;
    }
    // AID 0 names no station here; the answer counts as handled with 1, where smeSetContextRsp
    // gives -1.
    if (m.aid == 0) {
        freeEventArgs(args);
        return 1;
    }
    tHvxVemStaContext *sta =
        namedSta(node, radioIdx, m.aid, m.staMac, "Mac Address mismatch for STA(%d, %d) Mac - %s");
    if (!sta) {
        freeEventArgs(args);
        return -1;
    }
    designateSta(args, sta);
    // The event is the same whatever status the message carries.
    return vemPostEvent(node, eSTADASC_DIS_ASC_RSP, args) == 0 ? 1 : -1;
}

// Common path of the radio answers: the radio is looked up, then the leading 32-bit status is read
// and picks one of two events. Bytes after the status are ignored.
static int radioRsp(const char *name, int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen,
                    uint32_t okEvent, uint32_t failEvent)
{
    tHvxVemEventArgs *args = takeArgs(node, name);
    if (!args)
        return -1;
    tHvxVemRadContext *radio = vemRadioAt(node, radioIdx);
    if (!radio) {
        VEM_LOG(3, "No Radio(%d) Context Found", radioIdx);
        freeEventArgs(args);
        return -1;
    }
    tHvxVemReader r = vemReader(body, bodyLen);
    uint32_t status;
    if (vemGet32(&r, &status)) {
        VEM_LOG(3, "%s malformed (%d bytes)", name, bodyLen);
        freeEventArgs(args);
        return -1;
    }
    args->ctx = radio;
    args->radioIdx = radio->radioId;
    return vemPostEvent(node, status == 0 ? okEvent : failEvent, args) == 0 ? 1 : -1;
}

int smeStartBssRsp(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    return radioRsp("smeStartBssRsp", radioIdx, node, body, bodyLen, eRADENBAP_SME_STT_BSS_SCSS,
                    eRADENBAP_SME_STT_BSS_FAIL);
}

// Both events are the same, so a failed stop reaches the state machine just like a good one.
int smeStopBssRsp(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    return radioRsp("smeStopBssRsp", radioIdx, node, body, bodyLen, eRADDSBAP_SME_STP_BSS_RSP,
                    eRADDSBAP_SME_STP_BSS_RSP);
}

int smeMeasurementRsp(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    return radioRsp("smeMeasurementRsp", radioIdx, node, body, bodyLen, eRADMEAS_MEAS_RSP_SCSS,
                    eRADMEAS_MEAS_RSP_FAIL);
}

int smeMeasurementInd(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    VEM_LOG(6, "--->Rcvd %s for Radio (%d); Data (%d) Event(%d)", "smeMeasurementInd", radioIdx, node->numDataBufs,
            node->numEventArgs);
    tHvxVemEventArgs *args = allocEventArgs(node);
    if (!args) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        return -1;
    }
    tHvxVemRadContext *radio = vemRadioAt(node, radioIdx);
    if (!radio) {
        VEM_LOG(3, "No Radio(%d) Context Found", radioIdx);
        freeEventArgs(args);
        return -1;
    }
    tHvxVemMeasReport &rep = measScratch();
    tHvxVemReader r = vemReader(body, bodyLen);
    if (decodeMeasInd(&r, &rep) != 0) {
        // A report that did not decode whole leaves the last good one in place.
        VEM_LOG(3, "%s malformed (%d bytes), report refused", "smeMeasurementInd", bodyLen);
        freeEventArgs(args);
        return -1;
    }
    radio->measPeriod = rep.measPeriod;
    radio->numStas = rep.load.staCount;
    radio->channelUtilizations = rep.load.chanUtil;
    radio->numMeasChannels = rep.numChan;
    // Only the entries in use are copied; older ones behind the new count stay in the array, and
    // numMeasChannels is what rules them out.
    memcpy(radio->measChannels, rep.chans, sizeof(tHvxVemMeasChan) * rep.numChan);
    for (int i = 0; i < rep.numChan; i++) {
        // If the current channel is missing from the report, curChannelRssi keeps its old value;
        // if it is listed twice, the last entry wins.
        if (rep.chans[i].channel == radio->curChannel)
            radio->curChannelRssi = rep.chans[i].rssi;
    }
    radio->numNeighbourBss = (uint16_t)rep.numBssWds;
    // The two arrays are parallel: entry i of neighbourWds belongs to entry i of neighbourBss, so
    // they are copied with the same count.
    memcpy(radio->neighbourBss, rep.bss, sizeof(tHvxVemBssDescr) * rep.numBssWds);
    memcpy(radio->neighbourWds, rep.wds, sizeof(tHvxVemMeasWds) * rep.numBssWds);
    args->ctx = radio;
    args->radioIdx = radio->radioId;
    return vemPostEvent(node, eRADMEAS_MEAS_IND, args) == 0 ? 1 : -1;
}
