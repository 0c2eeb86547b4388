// The radio manager's UDP server: system requests, the agent's messages and
// the SDK's management requests with their replies.
#include "hvxVemSrvHandler.h"

#include <errno.h>
#include <linux/netlink.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "hvxVemAaSendMsgs.h"
#include "hvxVemCfgSendMsgs.h"
#include "hvxVemLimSendMsgs.h"
#include "hvxVemNmRadInfo.h"
#include "hvxVemReader.h"
#include "hvxVemStaContext.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Index into node->nodeTimers. statsPending reads this slot right after startNodeCfgReqTmr to
// learn whether the timer exists, so the number has to stay the slot that function fills.
constexpr int kTimerCfgReq = 2; // NODECFG_REQ_TMR's slot

void put16(Bytes &b, uint16_t v)
{
    uint8_t t[2];
    hvxAsfPut16(t, v);
    b.insert(b.end(), t, t + 2);
}

void put32(Bytes &b, uint32_t v)
{
    uint8_t t[4];
    hvxAsfPut32(t, v);
    b.insert(b.end(), t, t + 4);
}

// The class goes into the upper 16 bits of the type word and the tag into the lower 16, so a tag
// must fit 16 bits or it would spill into the class. The length counts the item's own header: a
// 4-byte value is announced as 10.
void putTtlv(Bytes &b, uint32_t cls, uint32_t tag, const uint8_t *value, uint16_t len)
{
    put32(b, cls << 16 | tag);
    put16(b, (uint16_t)(len + HVX_ASF_TTLV_HDR_LEN));
    b.insert(b.end(), value, value + len);
}

void putTtlv16(Bytes &b, uint32_t tag, uint16_t v)
{
    uint8_t t[2];
    hvxAsfPut16(t, v);
    putTtlv(b, 2, tag, t, 2);
}

void putTtlv32(Bytes &b, uint32_t tag, uint32_t v)
{
    uint8_t t[4];
    hvxAsfPut32(t, v);
    putTtlv(b, 3, tag, t, 4);
}

// Frames the body as a management message and sends it to the client.
int reply(tHvxAsfIpc *client, uint16_t type, const Bytes &body, const char *name)
{
    Bytes msg;
    put16(msg, type);
    // The length covers the type and length fields too, so an empty body is announced as 4.
    put16(msg, (uint16_t)(4 + body.size()));
    msg.insert(msg.end(), body.begin(), body.end());
    if (vemIpcSend(client, msg.data(), (int)msg.size()) != 0) {
        VEM_LOG(3, "sendVemReqMsg error");
        return -1;
    }
    VEM_LOG(6, "<---Send %s", name);
    return 0;
}

// One TTLV item of a request, bounded by the body: its class must be one
// the protocol uses, its length at least 6 and within the body, and its
// value as long as its class needs.
struct Item {
    uint32_t cls;
    uint32_t tag;
    const uint8_t *value;
    int valueLen;
};

// On success the reader stands at the next item. The value is not copied: item->value points into
// the request body and is valid just as long as that body.
bool nextItem(tHvxVemReader *r, Item *item)
{
    if (vemLeft(r) < HVX_ASF_TTLV_HDR_LEN) {
        VEM_LOG(3, "TTLV item of %d bytes is too short", vemLeft(r));
        return false;
    }
    uint32_t type = 0;
    uint16_t len = 0;
    // The results of these two reads can be ignored because the check above has made sure that the
    // whole item header is there.
    vemGet32(r, &type);
    vemGet16(r, &len);
    // The lower bound is tested first: a length of 5 would give a value length of -1, which passes
    // the comparison with the bytes left. With 10 announced, 4 bytes must still be there.
    if (len < HVX_ASF_TTLV_HDR_LEN || len - HVX_ASF_TTLV_HDR_LEN > vemLeft(r)) {
        VEM_LOG(3, "TTLV item 0x%x of length %d does not fit the message", type, len);
        return false;
    }
    item->cls = type >> 16;
    item->tag = type & 0xFFFF;
    item->value = r->pos;
    item->valueLen = len - HVX_ASF_TTLV_HDR_LEN;
    // Classes 2, 3 and 12 carry a 16-bit number, a 32-bit number and a MAC address. Another class
    // gets a minimum of 0 and is let through even with an empty value, so callers check valueLen
    // or the class before they read the value.
    int need = item->cls == 2 ? 2 : item->cls == 3 ? 4 : item->cls == 12 ? 6 : 0;
    if (item->valueLen < need) {
        VEM_LOG(3, "TTLV item 0x%x of length %d is too short for its class", type, len);
        return false;
    }
    r->pos += item->valueLen;
    return true;
}

// Reads the first two bytes whatever the item's class. A shorter value gives 0, which looks the
// same as a real 0, so callers that care test the length or class beforehand.
uint16_t itemU16(const Item &it) { return it.valueLen >= 2 ? hvxAsfGet16(it.value) : 0; }

// Asks each radio's hash table in slot order and returns the first hit, or null when no radio
// knows the address. The context still belongs to the radio's table, so the caller must not free
// it.
tHvxVemStaContext *findStaByMac(tHvxVemNodeContext *node, const uint8_t mac[6])
{
    for (int i = 0; i < node->numRadios && i < HVX_VEM_MAX_RADIOS; i++) {
        tHvxVemRadContext *radio = node->radios[i];
        void *value = nullptr;
        if (radio && radio->staHashTable && hvxAsfHashTableLookup(radio->staHashTable, mac, &value) == 0 && value)
            return static_cast<tHvxVemStaContext *>(value);
    }
    return nullptr;
}

// Transaction id and optional radio filter of the two list requests; false
// when an item is malformed.
bool parseListReq(const uint8_t *body, int bodyLen, uint32_t *transId, int *filter)
{
    *transId = 0;
    *filter = -1;
    // The defaults set above stand when there is nothing to parse: transaction id 0 and filter -1,
    // which both list answers take as "all radios".
    if (bodyLen < 5)
        return true;
    tHvxVemReader r = vemReader(body, bodyLen);
    vemGet32(&r, transId);
    if (vemLeft(&r) < 5)
        return true;
    Item it;
    if (!nextItem(&r, &it))
        return false;
    // An item of another tag or class is logged and skipped, so the request is answered as if it
    // had no filter. A broken item is different: it returns false, and the callers then match no
    // radio.
    if (it.tag == eVEM_NM_TLV_IF_INDEX && it.cls == 2)
        *filter = itemU16(it);
    else
        VEM_LOG(6, "Unknown type 0x%x", it.cls << 16 | it.tag);
    return true;
}

// Reports a damaged guard word and nothing more; the request is still carried out.
void logGuard(const char *name, uint32_t value)
{
    if (value != HVX_VEM_GUARD)
        VEM_LOG(5, "%s 0%x", name, value);
}

void radListRsp(tHvxVemNodeContext *node, tHvxAsfIpc *client, uint32_t transId, int filter)
{
    Bytes b;
    put32(b, transId);
    // The loop is bounded by the array size as well as by numRadios, and slots may be null, so
    // numRadios is not a count of live radios.
    for (int i = 0; i < node->numRadios && i < HVX_VEM_MAX_RADIOS; i++) {
        tHvxVemRadContext *radio = node->radios[i];
        if (!radio)
            continue;
        tHvxVemEventArgs tmp{};
        tmp.ctx = radio;
        tmp.node = node;
        VEM_LOG(5, " --->%s Radio (%d) State - %s", "radListRsp", radio->radioId, getRadStateName(&tmp));
        logGuard("--->radContext->header", radio->header);
        logGuard("--->radContext->footer", radio->footer);
        logGuard("--->radContext->radSignA", radio->radSignA);
        logGuard("--->radContext->radSignB", radio->radSignB);
        logGuard("--->radContext->radSignC", radio->radSignC);
        // The filter is tested after the logging above, so a list request logs the state and guard
        // words of every radio even when it asks for one. The value is compared with radioId,
        // while the item below carries ifIndex.
        if (filter >= 0 && filter != radio->radioId)
            continue;
        putTtlv16(b, eVEM_NM_TLV_IF_INDEX, radio->ifIndex);
        putTtlv(b, 8, eVEM_NM_TLV_IFC_NAME, reinterpret_cast<const uint8_t *>(radio->ifName),
                (uint16_t)strnlen(radio->ifName, sizeof radio->ifName));
        putTtlv32(b, eVEM_NM_TLV_OP_STATUS, (uint32_t)radio->opStatus);
        putTtlv32(b, eVEM_NM_TLV_ADMIN_STATUS, (uint32_t)radio->adminStatus);
        putTtlv32(b, eVEM_NM_TLV_FREQ, (uint32_t)radio->curChannel);
        // The secondary channel is sent as the primary plus or minus 4, with the stored value
        // deciding just the side. With primary 40, a stored 36 gives 36 and a stored 44 gives 44.
        // A stored 0 means there is none, and the item is left out.
        if (radio->curSecondaryChannel != 0)
            putTtlv32(b, eVEM_NM_TLV_SEC_FREQ,
                      (uint32_t)(radio->curSecondaryChannel < radio->curChannel ? radio->curChannel - 4
                                                                              : radio->curChannel + 4));
        // Without a configured SSID the item is still sent, with an empty value, so the client
        // sees the same sequence of items for each radio. The length is capped at 32 before it is
        // used to copy.
        uint8_t ssidLen = radio->numSsid ? radio->ssidTable[0].ssidLen : 0;
        putTtlv(b, 8, eVEM_NM_TLV_SSID, radio->ssidTable[0].ssid, ssidLen > 32 ? 32 : ssidLen);
        putTtlv32(b, eVEM_NM_TLV_PERSONA, (uint32_t)radio->curPersona);
        putTtlv(b, 12, eVEM_NM_TLV_MAC_ADDR, radio->bssid, 6);
    }
    reply(client, eVEM_NM_RAD_LIST_RSP, b, "radListRsp");
}

void radListReq(tHvxVemNodeContext *node, tHvxAsfIpc *client, const uint8_t *body, int bodyLen)
{
    VEM_LOG(5, "--->Rcvd %s Data (%d) Event (%d) Clean (%d)", "radListReq", node->numDataBufs - 1, node->numEventArgs,
            node->numEventArgsCleaned);
    logGuard("--->NodeContext->nodeSignA", node->nodeSignA);
    logGuard("--->NodeContext->nodeSignB", node->nodeSignB);
    logGuard("--->NodeContext->header", node->header);
    logGuard("--->NodeContext->footer", node->footer);
    logGuard("--->NodeContext->nodeSignC", node->nodeSignC);
    uint32_t transId;
    int filter;
    // The id read before the broken item is kept, so the client still gets an answer it can match,
    // with no radios in it.
    if (!parseListReq(body, bodyLen, &transId, &filter))
        filter = 0x10000; // a malformed filter matches no radio
    radListRsp(node, client, transId, filter);
}

void staListRsp(tHvxVemNodeContext *node, tHvxAsfIpc *client, uint32_t transId, int filter)
{
    Bytes b;
    put32(b, transId);
    for (int i = 0; i < node->numRadios && i < HVX_VEM_MAX_RADIOS; i++) {
        tHvxVemRadContext *radio = node->radios[i];
        if (!radio || (filter >= 0 && filter != radio->radioId))
            continue;
        // The table is indexed by AID and sparse, so the whole range is walked. Stations that have
        // not reached STA_ASC_AUTH are left out of the list.
        for (int aid = 0; aid < VEM_MAX_STA_AID; aid++) {
            tHvxVemStaContext *sta = radio->staAidTable[aid];
            if (!sta || sta->staState != STA_ASC_AUTH)
                continue;
            // Each station adds a pair of items, interface first and then address, 8 + 12 = 20
            // bytes. The interface is repeated for each station, so no pair depends on an earlier
            // one.
            putTtlv16(b, eVEM_NM_TLV_IF_INDEX, radio->ifIndex);
            putTtlv(b, 12, eVEM_NM_TLV_MAC_ADDR, sta->staMac, 6);
        }
    }
    reply(client, eVEM_NM_STA_LIST_RSP, b, "staListRsp");
}

void staListReq(tHvxVemNodeContext *node, tHvxAsfIpc *client, const uint8_t *body, int bodyLen)
{
    VEM_LOG(6, "--->Rcvd %s", "staListReq");
    uint32_t transId;
    int filter;
    // One above the largest 16-bit filter, so a malformed request gets an answer with no stations
    // instead of the full list.
    if (!parseListReq(body, bodyLen, &transId, &filter))
        filter = 0x10000;
    staListRsp(node, client, transId, filter);
}

void nmDisAscRsp(tHvxAsfIpc *client, uint32_t transId, const uint8_t *mac, int macLen, uint32_t result)
{
    Bytes b;
    put32(b, transId);
    putTtlv(b, 12, eVEM_NM_TLV_MAC_ADDR, mac, (uint16_t)macLen);
    putTtlv32(b, eVEM_NM_TLV_RESULT_CODE, result);
    reply(client, eVEM_NM_DIS_ASC_RSP, b, "nmDisAscRsp");
}

// Looks the station up by address and hands the work to the event queue. Each path sends exactly
// one answer: result 3 for a refusal, 0 once the event is queued. A 0 therefore does not say that
// the station is already gone.
void nmDisAscReq(tHvxVemNodeContext *node, tHvxAsfIpc *client, const uint8_t *body, int bodyLen)
{
    VEM_LOG(6, "--->Rcvd %s", "nmDisAscReq");
    // These are six ASCII '0' characters, bytes 0x30, not a binary zero address. They fill the
    // address item of the answers given when the request held no usable address.
    static const uint8_t kZeroText[6] = {'0', '0', '0', '0', '0', '0'};
    if (bodyLen < 5) {
        VEM_LOG(7, "Invalid Request %s", "nmDisAscReq");
        nmDisAscRsp(client, 0, kZeroText, 6, 3);
        return;
    }
    tHvxVemReader r = vemReader(body, bodyLen);
    uint32_t transId;
    vemGet32(&r, &transId);
    uint8_t mac[6] = {};
    // With fewer than 5 bytes after the id there is no item to read and mac stays all zero.
    // Exactly 5 bytes enter the branch and are refused by nextItem, whose header alone takes 6.
    if (vemLeft(&r) >= 5) {
        Item it;
        if (!nextItem(&r, &it)) {
            nmDisAscRsp(client, transId, kZeroText, 6, 3);
            return;
        }
        // The class is not compared, so the length has to be checked here: nextItem asks for 6
        // bytes just for class 12, and the memcpy below needs them for any class.
        if (it.tag != eVEM_NM_TLV_MAC_ADDR || it.valueLen < 6) {
            VEM_LOG(6, "Unknown type 0x%x", it.cls << 16 | it.tag);
            nmDisAscRsp(client, transId, kZeroText, 6, 3);
            return;
        }
        memcpy(mac, it.value, 6);
    }
    tHvxVemStaContext *sta = findStaByMac(node, mac);
    if (!sta) {
        VEM_LOG(6, "Station instance not found in HashTable");
        nmDisAscRsp(client, transId, mac, 6, 3);
        return;
    }
    tHvxVemEventArgs *args = allocEventArgs(node);
    if (!args) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        nmDisAscRsp(client, transId, mac, 6, 3);
        return;
    }
    // The event carries the radio index, AID and address beside the context pointer. They are
    // taken from the station's own context, not from the request.
    args->ctx = sta;
    args->radioIdx = sta->radioId;
    args->aid = sta->aid;
    memcpy(args->staMac, sta->staMac, 6);
    if (vemPostEvent(node, eSTA_NM_DIS_ASC_REQ, args) != 0) {
        nmDisAscRsp(client, transId, mac, 6, 3);
        return;
    }
    nmDisAscRsp(client, transId, mac, 6, 0);
}

void radAdminSetRsp(tHvxAsfIpc *client, uint32_t transId, uint32_t result)
{
    Bytes b;
    put32(b, transId);
    putTtlv32(b, eVEM_NM_TLV_RESULT_CODE, result);
    reply(client, eVEM_NM_RAD_ADMIN_SET_RSP, b, "radAdminSetRsp");
}

// Items may come in any order, and a repeated tag overrides the earlier one. Result 1 means
// refused; 0 means that the request was accepted, not that the radio has already changed state.
void radAdminSetReq(tHvxVemNodeContext *node, tHvxAsfIpc *client, const uint8_t *body, int bodyLen)
{
    VEM_LOG(5, "--->Rcvd %s", "radAdminSetReq");
    uint32_t transId = 0;
    // -1 marks an item that was not sent. It cannot come from the wire, since itemU16 yields 0 to
    // 65535.
    int status = -1, radioIdx = -1;
    bool malformed = false;
    if (bodyLen >= 5) {
        tHvxVemReader r = vemReader(body, bodyLen);
        vemGet32(&r, &transId);
        while (vemLeft(&r) > 0) {
            Item it;
            if (!nextItem(&r, &it)) {
                // A broken item spoils the whole request. Values read before it are not applied,
                // because the malformed test below refuses before anything is changed.
                malformed = true;
                break;
            }
            if (it.tag == eVEM_NM_TLV_ADMIN_STATUS && it.valueLen >= 2)
                status = itemU16(it);
            else if (it.tag == eVEM_NM_TLV_RADIO_ID && it.valueLen >= 2)
                radioIdx = itemU16(it);
            else
                VEM_LOG(3, "Unknown type 0x%x", it.cls << 16 | it.tag);
        }
    }
    tHvxVemRadContext *radio = vemRadioAt(node, radioIdx);
    // A disable is news while the radio is not down, whatever its status says.
    bool unchanged = radio && status == radio->adminStatus && !(status == 0 && radio->radState != RAD_INIT);
    if (malformed || !radio || unchanged) {
        radAdminSetRsp(client, transId, 1);
        return;
    }
    // Any status other than 0 or 1 posts no event: it just sets chlSelStartup and reports success.
    // A request that names a radio but has no status item ends here too, with status still -1.
    if (status != 0 && status != 1) {
        radio->chlSelStartup = 1;
        radAdminSetRsp(client, transId, 0);
        return;
    }
    tHvxVemEventArgs *args = allocEventArgs(node);
    if (!args) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        radAdminSetRsp(client, transId, 1);
        return;
    }
    args->ctx = radio;
    args->radioIdx = radio->radioId;
    // Set before the event is posted, so that whatever handles the event finds it already set.
    radio->chlSelStartup = 1;
    vemPostEvent(node, status == 1 ? eNODE_RAD_NM_ENB : eNODE_RAD_NM_DSB, args);
    radAdminSetRsp(client, transId, 0);
}

static_assert(VEM_MAX_DRV_CHANNELS <= VEM_NM_RAD_INFO_MAX_CHAN, "a radio's channels fit its record");

// Sends one record per existing radio, back to back and without a transaction id. With no radios
// the client still gets an answer, with an empty body.
void radInfoReq(tHvxVemNodeContext *node, tHvxAsfIpc *client)
{
    VEM_LOG(6, "--->Rcvd %s", "radInfoReq");
    Bytes b;
    for (int i = 0; i < node->numRadios && i < HVX_VEM_MAX_RADIOS; i++) {
        tHvxVemRadContext *radio = node->radios[i];
        if (!radio)
            continue;
        tVemNmRadInfo r;
        memcpy(r.countryCode, radio->countryCode, 3);
        r.productId = radio->productId;
        r.boardRevId = radio->boardRevId;
        r.boardMajorRevId = radio->boardMajorRevId;
        r.boardMinorRevId = radio->boardMinorRevId;
        r.totalStaAssociated = radio->numAssocSta;
        r.operChanRssi = (int8_t)radio->curChannelRssi;
        r.numStas = radio->numStas;
        r.channelUtilizations = radio->channelUtilizations;
        r.extAntFlag = (uint32_t)radio->extAntFlag;
        r.numTxChain = radio->numTxChain;
        r.numRxChain = radio->numRxChain;
        r.productBands = radio->productBands;
        r.chnBondAllowed = radio->chnBondAllowed;
        // The count is clamped before the loop because it bounds both the read from chanList and
        // the write to r.channels; the static_assert above ties those two sizes together. Entries
        // of r.channels past numChan are left unset.
        r.numChan = radio->numChan > VEM_MAX_DRV_CHANNELS ? VEM_MAX_DRV_CHANNELS : radio->numChan;
        for (int c = 0; c < r.numChan; c++)
            r.channels[c] = radio->chanList[c].channel;
        uint8_t rec[VEM_NM_RAD_INFO_MAX_LEN];
        // vemNmRadInfoPut returns the end of what it wrote, so just the used part of rec is
        // appended. rec has to hold the longest record.
        b.insert(b.end(), rec, vemNmRadInfoPut(rec, &r));
    }
    reply(client, eVEM_NM_RAD_INFO_RSP, b, "eVEM_NM_RAD_INFO_RSP");
}

// The body is a bare 6-byte address, not a TTLV item. A shorter request is dropped without an
// answer, so the client has to rely on its own timeout.
void staInfoReq(tHvxVemNodeContext *node, tHvxAsfIpc *client, const uint8_t *body, int bodyLen)
{
    VEM_LOG(6, "--->Rcvd %s", "staInfoReq");
    if (bodyLen < 6) {
        VEM_LOG(3, "%s of %d bytes dropped", "staInfoReq", bodyLen);
        return;
    }
    Bytes b;
    tHvxVemStaContext *sta = findStaByMac(node, body);
    if (sta) {
        // The answer differs in size: result 0 is followed by the 16-bit radio id, 6 bytes in all,
        // while result 3 stands alone in 4. A reader must look at the result first.
        put32(b, 0);
        put16(b, sta->radioId);
    } else {
        put32(b, 3);
    }
    reply(client, eVEM_NM_STA_INFO_RSP, b, "eVEM_NM_STA_INFO_RSP");
}

// The running timer is the mark of an outstanding statistics request, for radio and station
// requests alike. There is one slot per node, so one request can wait at a time.
bool statsPending(tHvxVemNodeContext *node) { return node->nodeTimers[kTimerCfgReq] != nullptr; }

// 0 when the client is kept for the MAC's answer, -1 when answered now.
int statsReq(tHvxVemNodeContext *node, tHvxAsfIpc *client, const uint8_t *body, int bodyLen, bool station)
{
    const char *name = station ? "staStatsReq" : "radStatsReq";
    VEM_LOG(6, "--->Rcvd %s", name);
    // A station request is a 2-byte radio index followed by a 6-byte address, hence 8; a radio
    // request is the index alone. Too short a request gets no answer, unlike the refusals below.
    if (bodyLen < (station ? 8 : 2)) {
        VEM_LOG(3, "%s of %d bytes dropped", name, bodyLen);
        return -1;
    }
    // This has to come before anything is changed: a second request would overwrite nmStatsClient
    // and the cookie, and the first client would be neither answered nor closed.
    if (statsPending(node)) {
        VEM_LOG(3, "One config req is already pending");
        sendNmStatsErrRsp(client, "Only one request allowed at a time\n");
        return -1;
    }
    uint16_t radioIdx = hvxAsfGet16(body);
    if (radioIdx >= node->numRadios || radioIdx >= HVX_VEM_MAX_RADIOS) {
        VEM_LOG(3, "Invalid radioId");
        sendNmStatsErrRsp(client, "Invalid radio\n");
        return -1;
    }
    tHvxVemRadContext *radio = node->radios[radioIdx];
    if (!radio) {
        VEM_LOG(3, "Invalid radio context");
        sendNmStatsErrRsp(client, "Invalid radio\n");
        return -1;
    }
    // The MAC is asked about a radio in state RAD_AP_ENB only; in other states the client is told
    // at once.
    if (radio->radState != RAD_AP_ENB) {
        VEM_LOG(3, "Invalid radio state");
        sendNmStatsErrRsp(client, "Invalid radio state\n");
        return -1;
    }
    tHvxVemStaContext *sta = nullptr;
    if (station) {
        void *value = nullptr;
        // The lookup is confined to the radio named in the request, so a station known on another
        // radio is reported as an invalid address.
        if (!radio->staHashTable || hvxAsfHashTableLookup(radio->staHashTable, body + 2, &value) != 0 || !value) {
            VEM_LOG(3, "No STA Context Found for %s", hvxAsfHexStr(body + 2, 6));
            sendNmStatsErrRsp(client, "Invalid Station MAC-Address\n");
            return -1;
        }
        sta = static_cast<tHvxVemStaContext *>(value);
    }
    // The cookie is a serial of our own, never a handle's address: a late
    // answer can then be told from the answer to the pending request.
    uint32_t cookie = ++node->nmStatsCookie;
    // Zero is skipped when the counter wraps: after 0xFFFFFFFF the next cookie is 1.
    if (cookie == 0)
        cookie = ++node->nmStatsCookie;
    // Space for the netlink header is left in front and the body is written behind it. The body is
    // 18 bytes: cookie, a zero word and the AID at 4 bytes each, then a 6-byte address. A change
    // of layout must also change the 18 given to vemNlSend.
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 18];
    uint8_t *p = buf + HVX_NL_MSG_HDR_LEN;
    p = hvxAsfPut32(p, cookie);
    p = hvxAsfPut32(p, 0);
    // A radio request sends AID 0 and the radio's BSSID in the fields where a station request has
    // the station's AID and address.
    p = hvxAsfPut32(p, sta ? sta->aid : 0);
    memcpy(p, sta ? sta->staMac : radio->bssid, 6);
    if (!node->nlIpc || !hvxAsfIpcGetSnl(node->nlIpc)) {
        VEM_LOG(3, "Snl Get Error");
        sendNmStatsErrRsp(client, "System Error\n");
        return -1;
    }
    if (vemNlSend(node, buf, CCD_ID_MAC, radio->radioId, station ? QBX_CFG_STA_STATS_REQ : QBX_CFG_RAD_STATS_REQ,
                  18) != 0) {
        // The MAC never got the request: the client learns it now rather
        // than after waiting out its own timeout.
        sendNmStatsErrRsp(client, "System Error\n");
        return -1;
    }
    // From here the node owns the client, and vemCloseStatsClient closes it later. It is stored
    // only after the send succeeded, so on the refusals above the caller still closes it.
    node->nmStatsClient = client;
    startNodeCfgReqTmr(node);
    if (!statsPending(node)) {
        // Without its timer the request would wait forever, the client never
        // answered and its connection never closed; the MAC's answer is then
        // dropped as not pending.
        VEM_LOG(3, "%s: no timer for the answer, refused", name);
        // Ownership goes back to the caller, which closes the client on -1. Had the pointer
        // stayed, a later vemCloseStatsClient would close the same handle a second time.
        node->nmStatsClient = nullptr;
        sendNmStatsErrRsp(client, "System Error\n");
        return -1;
    }
    VEM_LOG(6, "<---Send %s", name);
    return 0;
}

// The order is that of the counters decodeRadStats fills in: name i labels value i. The first 40
// are transmit counters and the next 41 receive counters, and statsRsp splits the table at 40. A
// name added or removed must move that split as well.
const char *const kRadCounterNames[HVX_VEM_NUM_RAD_STATS] = {
    "tx1Mbps", "tx2Mbps", "tx5_5Mbps", "tx6Mbps", "tx9Mbps", "tx11Mbps", "tx12Mbps", "tx18Mbps", "tx24Mbps",
    "tx36Mbps", "tx48Mbps", "tx54Mbps", "tx72Mbps", "tx96Mbps", "tx108Mbps", "txFragHi", "txFragLo", "txFrameHi",
    "txFrameLo", "txMulticastFrameHi", "txMulticastFrameLo", "txFailedHi", "txFailedLo", "multipleRetryHi",
    "multipleRetryLo", "singleRetryHi", "singleRetryLo", "ackFailureHi", "ackFailureLo", "xmitBeacons",
    "txCbEscPktCntHi", "txCbEscPktCntLo", "txChunksCntHi", "txChunksCntLo", "txCompPktCntHi", "txCompPktCntLo",
    "tx50PerCompPktCntHi", "tx50PerCompPktCntLo", "txExpanPktCntHi", "txExpanPktCntLo",
    "rx1Mbps", "rx2Mbps", "rx5_5Mbps", "rx6Mbps", "rx9Mbps", "rx11Mbps", "rx12Mbps", "rx18Mbps", "rx24Mbps",
    "rx36Mbps", "rx48Mbps", "rx54Mbps", "rx72Mbps", "rx96Mbps", "rx108Mbps", "rxLte64", "rxLte128Gt64",
    "rxLte256Gt128", "rxLte512Gt256", "rxLte1kGt512", "rxLte1518Gt1k", "rxLte2kGt1518", "rxLte4kGt2k", "rxFrag",
    "rxFrame", "fcsError", "rxMulticast", "duplicate", "rtsSuccess", "rtsFailed", "wepUndecryptables", "drops",
    "aesFormatErrUcast", "aesReplaysUcast", "aesDecryptErrUcast", "rxDecompPktCntHi", "rxDecompPktCntLo",
    "rxCompPktCntHi", "rxCompPktCntLo", "rxExpanPktCntHi", "rxExpanPktCntLo",
};

// Same rule as the radio table: the position ties a name to its value. There are 31 names, an odd
// number, so the last one is printed on a line of its own.
const char *const kStaCounterNames[HVX_VEM_NUM_STA_STATS] = {
    "sentAesBlksUcastHi", "sentAesBlksUcastLo", "recvAesBlksUcastHi", "recvAesBlksUcastLo", "aesFormatErrUcast",
    "aesReplaysUcast", "aesDecryptErrUcast", "singleRetryPkts", "failedTxPkts", "ackTimeouts", "multiRetryPkts",
    "fragTxCntsHi", "fragTxCntsLo", "transmittedPktsHi", "transmittedPktsLo", "phyStatHi", "phyStatLo",
    "uplinkRssi", "uplinkSinr", "uplinkRate", "downlinkRssi", "downlinkSinr", "downlinkRate", "nRcvBytes",
    "nXmitBytes", "chunksTxCntHi", "chunksTxCntLo", "compPktRxCntHi", "compPktRxCntLo", "expanPktRxCntHi",
    "expanPktRxCntLo",
};

// Prints two counters per line. The Hi and Lo halves of a wide counter are printed as separate
// numbers and never joined.
void appendCounters(std::string &text, const char *const *names, const uint32_t *values, int n)
{
    // The longest name in the two tables has 19 characters, so a full line is 20 + 12 + 1 + 20 +
    // 12 + 1 = 66 characters. A name over 20 would widen the column, and snprintf cuts whatever
    // does not fit.
    char line[128];
    for (int i = 0; i < n; i += 2) {
        if (i + 1 < n)
            snprintf(line, sizeof line, "%-20s%12ld %-20s%12ld\n", names[i], (long)values[i], names[i + 1],
                     (long)values[i + 1]);
        else
            snprintf(line, sizeof line, "%-20s%12ld\n", names[i], (long)values[i]);
        text += line;
    }
}

// Takes the MAC's answer to the request statsReq sent, turns the counters into text for the
// waiting client and then closes that client. Answers that are too short or do not match are
// dropped before anything is touched, so the pending request goes on waiting.
void statsRsp(const char *name, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen, bool station)
{
    VEM_LOG(6, "--->Rcvd %s", name);
    tHvxVemReader r = vemReader(body, bodyLen);
    uint32_t result, cookie, spare = 0;
    // One array serves both kinds of answer, so it must stay large enough for the longer of the
    // two counter lists.
    uint32_t counters[HVX_VEM_NUM_RAD_STATS];
    // The reads stop at the first failure. A station answer has one more word before its counters;
    // it is read just to step over it, and without that each counter would be shifted by one.
    bool ok = !vemGet32(&r, &result) && !vemGet32(&r, &cookie) && (!station || !vemGet32(&r, &spare));
    if (!ok) {
        VEM_LOG(3, "%s malformed (%d bytes)", name, bodyLen);
        return;
    }
    if (!statsPending(node) || !node->nmStatsClient || cookie != node->nmStatsCookie) {
        // The client is gone (timeout) or this answers another request.
        VEM_LOG(3, "%s with cookie %u not pending, dropped", name, cookie);
        return;
    }
    // Stopping the timer ends the pending state, so from here on this function alone is
    // responsible for the client. Each path below sends one answer and then closes it.
    stopNodeCfgReqTmr(node);
    tHvxAsfIpc *client = node->nmStatsClient;
    if (result != 0) {
        VEM_LOG(3, "Result failed");
        sendNmStatsErrRsp(client, "System Error (MAC)\n");
        vemCloseStatsClient(node);
        return;
    }
    std::string text;
    if (station) {
        // The text is built only after all counters were decoded, so a truncated answer gives an
        // error message and never a partial table.
        if (decodeStaStats(&r, counters) != 0) {
            VEM_LOG(3, "%s malformed (%d bytes)", name, bodyLen);
            sendNmStatsErrRsp(client, "System Error (MAC)\n");
            vemCloseStatsClient(node);
            return;
        }
        appendCounters(text, kStaCounterNames, counters, HVX_VEM_NUM_STA_STATS);
    } else {
        if (decodeRadStats(&r, counters) != 0) {
            VEM_LOG(3, "%s malformed (%d bytes)", name, bodyLen);
            sendNmStatsErrRsp(client, "System Error (MAC)\n");
            vemCloseStatsClient(node);
            return;
        }
        text = "Transmit\n";
        // 40 fills twenty full lines. The 41 receive counters that follow give twenty lines and a
        // last one with a single counter. Both offsets must match the layout of kRadCounterNames.
        appendCounters(text, kRadCounterNames, counters, 40);
        text += "Receive\n";
        appendCounters(text, kRadCounterNames + 40, counters + 40, 41);
    }
    // The text goes out without a terminating NUL; the message length tells the client where it
    // ends.
    Bytes b(text.begin(), text.end());
    reply(client, station ? eVEM_NM_STA_STATS_RSP : eVEM_NM_RAD_STATS_RSP, b,
          station ? "eVEM_NM_STA_STATS_RSP" : "eVEM_NM_RAD_STATS_RSP");
    // Closed whether or not the reply could be sent, since nothing would try again.
    vemCloseStatsClient(node);
}

} // namespace

// Sends the text without its NUL. It does not close the client: in statsReq that is left to the
// caller by returning -1, while statsRsp calls vemCloseStatsClient.
int sendNmStatsErrRsp(tHvxAsfIpc *client, const char *text)
{
    return reply(client, eVEM_NM_STATS_ERR_RSP, Bytes(text, text + strlen(text)), "eVEM_NM_STATS_ERR_RSP");
}

// Clearing the pointer makes a second call harmless. The timer is not touched here: while it still
// runs, statsPending stays true and new requests are refused, so callers stop it separately.
void vemCloseStatsClient(tHvxVemNodeContext *node)
{
    if (!node)
        return;
    if (node->nmStatsClient)
        hvxAsfIpcClose(node->nmStatsClient);
    node->nmStatsClient = nullptr;
}

void radStatsRsp(int, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    statsRsp("radStatsRsp", node, body, bodyLen, false);
}

void staStatsRsp(int, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    statsRsp("staStatsRsp", node, body, bodyLen, true);
}

// The return value tells who owns the client, not whether the message succeeded: 0 means that it
// was kept for a later answer, and -1 that the caller must close it. Just the two statistics
// requests can return 0.
int vemSrvHandleMsg(tHvxVemNodeContext *node, tHvxAsfIpc *client, const uint8_t *msg, int length)
{
    if (length < HVX_ASF_MSG_HDR_LEN)
        return -1;
    uint16_t type = hvxAsfGet16(msg);
    const uint8_t *body = msg + HVX_ASF_MSG_HDR_LEN;
    int bodyLen = length - HVX_ASF_MSG_HDR_LEN;
    switch (type) {
    case SYS_LOG_LEVEL_REQ: {
        if (bodyLen < 4) {
            VEM_LOG(3, "%s of %d bytes dropped", "SYS_LOG_LEVEL_REQ", bodyLen);
            break;
        }
        uint32_t level = hvxAsfGet32(body);
        // The level is compared as an unsigned number, so a value such as 0xFFFFFFFF is refused
        // here instead of becoming -1 in the cast below.
        if (level > 7) {
            VEM_LOG(3, "Invalid Log Level %u, refused", level);
            break;
        }
        VEM_LOG(6, "Setting Log Level to %d", (int)level);
        hvxAsfLogSetLevel((int)level);
        break;
    }
    case SYS_SHUTDOWN_REQ: {
        if (bodyLen < 4) {
            VEM_LOG(3, "%s of %d bytes dropped", "SYS_SHUTDOWN_REQ", bodyLen);
            break;
        }
        uint32_t id = hvxAsfGet32(body);
        VEM_LOG(6, "External shutdown for %d", (int)id);
        // Only the flag is set. The message is finished normally, and drain tests the flag before
        // it reads another datagram. An id meant for another program is logged and ignored.
        if (id == HVX_PROG_ID_VEM || id == HVX_PROG_ID_BASE)
            node->stopFlag = 1;
        break;
    }
    case eVEM_NM_RAD_LIST_REQ:
        radListReq(node, client, body, bodyLen);
        break;
    case eVEM_NM_STA_LIST_REQ:
        staListReq(node, client, body, bodyLen);
        break;
    case eVEM_NM_DIS_ASC_REQ:
        nmDisAscReq(node, client, body, bodyLen);
        break;
    case eVEM_NM_RAD_ADMIN_SET_REQ:
        radAdminSetReq(node, client, body, bodyLen);
        break;
    case eVEM_NM_RAD_INFO_REQ:
        radInfoReq(node, client);
        break;
    case eVEM_NM_RAD_COMMIT_GLOBAL_REQ:
        vemReloadConfig(node);
        break;
    case eVEM_NM_STA_INFO_REQ:
        staInfoReq(node, client, body, bodyLen);
        break;
    case eVEM_NM_RAD_STATS_REQ:
        // Returned directly instead of falling to the common -1, because 0 must reach the caller
        // to keep the client open.
        return statsReq(node, client, body, bodyLen, false);
    case eVEM_NM_STA_STATS_REQ:
        return statsReq(node, client, body, bodyLen, true);
    case VEM_AA_RADIO_SEC_CFG_RSP:
        aaRadSecCfgRsp(node, body, bodyLen);
        break;
    case VEM_AA_BROADCAST_KEY_IND:
        aaBroadcastKey(node, body, bodyLen);
        break;
    case VEM_AA_STA_AUTH_RSP:
        aaStaAuthRsp(node, body, bodyLen);
        break;
    case VEM_AA_STA_AUTH_IND:
        aaStaAuthInd(node, body, bodyLen);
        break;
    case VEM_AA_STA_UNAUTHORIZE_REQ:
        aaStaUnAuthReq(node, body, bodyLen);
        break;
    case VEM_AA_RST_ALL_RAD_IND:
        aaRstAllRadInd(node, body, bodyLen);
        break;
    case VEM_AA_RADIO_RESET_IND:
        aaRstRadInd(node, body, bodyLen);
        break;
    case VEM_AA_STA_DISASSOC_CNF:
        VEM_LOG(6, "Ignoring message %d", type);
        break;
    default:
        VEM_LOG(3, "Unknown Msg, no action taken 0x%x", type);
        break;
    }
    // Reached by every message except the statistics requests, including refused and unknown ones:
    // whatever answer they get has been sent by now.
    return -1;
}

namespace {

// Seconds between two lines about refused senders: a privileged program
// can send them as fast as it likes.
constexpr unsigned kRefusedLineSecs = 5;
// Datagrams taken per wake-up, so a flood cannot hold off the radio side.
constexpr int kSrvDrainMax = 64;

// Two separate limits, so that a stream of refused senders does not silence the line about dropped
// datagrams, or the reverse.
tHvxAsfLogLimit gRefusedLine, gDroppedLine;
// Datagrams counted but not yet reported. It lives across calls and is cleared only when the line
// is really written, so no count is lost while the limit holds lines back.
uint32_t gDroppedHeld;

// Datagrams the kernel dropped before they were queued (without the
// system's mark), or that found the queue full: counted, a line now and then.
void noteDropped(uint32_t dropped)
{
    gDroppedHeld += dropped;
    uint32_t held = 0;
    // The count is tested first, so a call with nothing to report does not use up the limit. If 5
    // drops are held back and 2 more come later, the next line says 7. The held output is ignored,
    // since it counts lines and not datagrams.
    if (gDroppedHeld && hvxAsfLogLimitPass(&gDroppedLine, kRefusedLineSecs, &held)) {
        VEM_LOG(3, "%u datagrams dropped unread since the last line: without the system's mark, or past a full queue",
                gDroppedHeld);
        gDroppedHeld = 0;
    }
}

// The agent's messages (the 0x06xx family) come only from the agent's own
// socket; system and management requests only from root. Judged from the
// peeked sender alone: a refused datagram costs no allocation and no read.
bool senderAllowed(tHvxAsfIpc *srv, int type)
{
    // The upper byte of the type picks the family: 0x0612 is judged as an agent message, 0x0712 as
    // a root one. In drain the datagram has already been read when this runs, so a refusal saves
    // its handling, not the read.
    bool agent = (type & 0xFF00) == 0x0600;
    int judged = hvxAsfIpcSenderCheck(srv, agent ? HVX_PROG_ID_ZAQ : 0, HVX_PROG_INSTANCE);
    if (judged == 0)
        return true;
    uint32_t held = 0;
    // The limit covers the log line only; the datagram is refused either way. held is the number
    // of lines suppressed since the last one and is added to the text when it is not zero.
    if (hvxAsfLogLimitPass(&gRefusedLine, kRefusedLineSecs, &held)) {
        char more[48] = "";
        if (held)
            snprintf(more, sizeof more, " (and %u more since the last line)", held);
        VEM_LOG(3, "Message 0x%04x refused: %s%s", type,
                judged == -2 ? "its tag is not the system's" : agent ? "not sent by the agent" : "sender is not root",
                more);
    }
    return false;
}

// Handles the datagram just read into buf (n bytes), whose sender was
// allowed, through a handle that answers it.
void handleOne(tHvxVemNodeContext *node, const uint8_t *buf, int n)
{
    // The accepted handle is what replies go through. From here it must either be closed below or
    // be left with the node as nmStatsClient.
    tHvxAsfIpc *client = hvxAsfIpcAccept(node->srvIpc);
    if (!client) {
        VEM_LOG(3, "IPC Accept failed");
        return;
    }
    int type = hvxAsfIpcGetMsgType(client) & 0xFFFF;
    int hdrLen = hvxAsfIpcGetMsgLen(client);
    // -1 has to be caught before the mask below, which would turn it into 65535. The 1514 put in
    // its place is then compared with n like any announced length.
    if (hdrLen == -1) {
        VEM_LOG(3, "Restricting: MsgType = 0x%04x, MsgLen = %d", type, hdrLen);
        hdrLen = 1514;
    }
    hdrLen &= 0xFFFF;
    int keep = -1;
    // The announced length must equal the bytes received, not merely fit in them. The message
    // handlers can therefore take n as the true size, and a header saying 20 on a 24-byte datagram
    // is refused.
    if (n != hdrLen || hdrLen < HVX_ASF_MSG_HDR_LEN)
        VEM_LOG(3, "Message type 0x%x Length is incorrect-%d(%d)", type, n, hdrLen);
    else
        keep = vemSrvHandleMsg(node, client, buf, n);
    // keep starts at -1, so a message refused for its length is closed here too. On 0 the handle
    // now belongs to node->nmStatsClient, and closing it would cut off the client before the MAC
    // answers.
    if (keep != 0)
        hvxAsfIpcClose(client);
}

// Each datagram is read whole once, with its sender, and judged by the
// sender before it is handled. Refused datagrams are dropped, as many as
// wait (up to a bound), so that they cannot fill the queue the agent's
// messages need; the first one allowed is handled, the next on the next
// wake-up.
void drain(tHvxVemNodeContext *node)
{
    // Room for the longest message a header can announce, so that a
    // datagram longer than its header says arrives whole and is refused by
    // the length check.
    constexpr int kRoom = 0xFFFF;
    uint8_t *buf = static_cast<uint8_t *>(vemMalloc(node, kRoom));
    if (!buf) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        return;
    }
    // The conditions are tested again on each pass. Refused datagrams keep the loop going, up to
    // 64 of them, while the first allowed one ends it at the bottom.
    for (int i = 0; i < kSrvDrainMax && node->srvIpc && !node->stopFlag; i++) {
        int n = hvxAsfIpcRecvNext(node->srvIpc, buf, kRoom);
        // Saved at once, because a later call may change errno before it is tested.
        int err = errno;
        if (n < 0 && err != EAGAIN)
            VEM_LOG(3, "IPC Recv failed");
        if (n < 0) // none waits, or one too long for any header was dropped
            break;
        // The type is taken from the server handle, which describes the datagram just read, so
        // this must run before the next receive.
        bool allowed = senderAllowed(node->srvIpc, hvxAsfIpcGetMsgType(node->srvIpc) & 0xFFFF);
        if (allowed)
            handleOne(node, buf, n);
        // The agent's key blocks arrive here: what the read wrote is wiped.
        explicit_bzero(buf, (size_t)n);
        // The break comes after the wipe, so an allowed message is erased as well before the
        // buffer is freed. explicit_bzero is used because a plain memset just before a free may be
        // optimised away.
        if (allowed)
            break;
    }
    vemFree(node, buf);
}

} // namespace

// Entry point for a wake-up of the server socket; user must be the node context. One call handles
// at most one allowed message, and the rest stay queued for later calls.
void vemSrvDispatch(void *user)
{
    tHvxVemNodeContext *node = static_cast<tHvxVemNodeContext *>(user);
    drain(node);
    // Last: what the datagrams just seen say of those dropped before them.
    uint32_t dropped = 0;
    // srvIpc is tested again after the handling above. A dropped count of 0 is passed on too,
    // which gives drops held back earlier a chance to be logged.
    if (node->srvIpc && hvxAsfIpcFilterSenders(node->srvIpc, &dropped) == 0)
        noteDropped(dropped);
}
