// Requests to the kernel module on channel 18: the radio's line port and the
// per-station filters.
#include "hvxVemNsSendMsgs.h"

#include <string.h>

#include "hvxVemStaContext.h"

// Builds the requests that open or close a radio's line port and set or delete station filters,
// and sends them to the kernel module. Each sender fills a stack buffer behind room left for the
// message header: transaction id, interface name in a fixed 16-byte field, direction, then the
// fields of that request. The id and the sequence number come back in the answers, where
// hvxVemNsRecvMsgs.cpp takes them apart, so their layout must change on both sides together.
static uint8_t *putIfName(uint8_t *p, const char *name)
{
    memset(p, 0, 16);
    size_t n = strnlen(name, 16);
    memcpy(p, name, n < 15 ? n : 15); // always terminated for the module
    return p + 16;
}

// Shared by add and delete; low tells their answers apart. The body is 4 + 16 + 3 * 4 = 32 bytes,
// the size given to both the buffer and vemNlSend.
static int sendLinePort(tHvxVemEventArgs *args, uint32_t low, uint32_t staPolicy, const char *name)
{
    tHvxVemRadContext *radio = args ? static_cast<tHvxVemRadContext *>(args->ctx) : nullptr;
    if (!radio)
        return -1;
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 32];
    uint8_t *p = buf + HVX_NL_MSG_HDR_LEN;
    p = hvxAsfPut32(p, (uint32_t)radio->radioId << 16 | low);
    p = putIfName(p, radio->ifName);
    p = hvxAsfPut32(p, eNS_FIL_DIR_IN);
    p = hvxAsfPut32(p, eNS_FIL_POLICY_DEFAULT);
    hvxAsfPut32(p, staPolicy);
    if (vemNlSend(args->node, buf, CCD_ID_KNS, radio->radioId, eNS_FIL_SET_IFC_SPEC_REQ, 32) != 0)
        return -1;
    VEM_LOG(6, "<---Send %s", name);
    return 0;
}

int sendAddLinePortReq(tHvxVemEventArgs *args, int discard)
{
    return sendLinePort(args, 1, discard == 1 ? eNS_FIL_POLICY_DISCARD : eNS_FIL_POLICY_ACCEPT,
                        "sendAddLinePortReq");
}

int sendDelLinePortReq(tHvxVemEventArgs *args) { return sendLinePort(args, 0, eNS_FIL_POLICY_ACCEPT, "sendDelLinePortReq"); }

namespace {
// What a filter request is aimed at. ifName is borrowed from the radio context and must not
// outlive it.
struct FilTarget {
    uint32_t transId;
    const char *ifName;
    uint8_t mac[6];
    int radioIdx;
};

// broadcast decides how args->ctx is read: as a radio context when set, else as a station context.
// The caller must pass the matching kind, since nothing here can tell them apart.
bool targetOf(tHvxVemEventArgs *args, int broadcast, FilTarget *t)
{
    if (!args || !args->ctx || !args->node)
        return false;
    if (broadcast) {
        tHvxVemRadContext *radio = static_cast<tHvxVemRadContext *>(args->ctx);
        // The AID part stays 0: radio 2 gives 0x00020000.
        t->transId = (uint32_t)radio->radioId << 16;
        t->ifName = radio->ifName;
        memset(t->mac, 0xff, 6);
        t->radioIdx = radio->radioId;
        return true;
    }
    tHvxVemStaContext *sta = static_cast<tHvxVemStaContext *>(args->ctx);
    if (sta->radioId >= args->node->numRadios || !args->node->radios[sta->radioId])
        return false;
    // AID 5 on radio 1 gives 0x00010005.
    t->transId = sta->aid | (uint32_t)sta->radioId << 16;
    t->ifName = args->node->radios[sta->radioId]->ifName;
    memcpy(t->mac, sta->staMac, 6);
    t->radioIdx = sta->radioId;
    return true;
}
} // namespace

uint32_t vemStaSeqTag(const uint8_t mac[6])
{
    uint32_t tag = 2166136261u; // FNV-1a over the address
    for (int i = 0; i < 6; i++)
        tag = (tag ^ mac[i]) * 16777619u;
    // 1 is the sequence number of untagged requests, so a hash of 0 becomes 2 and a hash of 1
    // becomes 3.
    return tag <= 1 ? tag + 2 : tag;
}

int sendSetAuthSpecReq(tHvxVemEventArgs *args, int broadcast)
{
    FilTarget t{};
    if (!targetOf(args, broadcast, &t))
        return -1;
    // 4 for the id, 16 for the name, five 4-byte fields and 6 for the address make 46.
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 46];
    uint8_t *p = buf + HVX_NL_MSG_HDR_LEN;
    p = hvxAsfPut32(p, t.transId);
    p = putIfName(p, t.ifName);
    p = hvxAsfPut32(p, eNS_FIL_DIR_IN);
    p = hvxAsfPut32(p, eNS_FIL_POLICY_ACCEPT);
    p = hvxAsfPut32(p, 0);
    p = hvxAsfPut32(p, 0);
    p = hvxAsfPut32(p, 0);
    memcpy(p, t.mac, 6);
    // The tag lets bridgeRspTagged notice an answer meant for an earlier holder of the same AID. A
    // broadcast request names no single station and goes out with 1.
    if (vemNlSendSeq(args->node, buf, CCD_ID_KNS, (uint32_t)t.radioIdx, eNS_FIL_SET_AUTH_SPEC_REQ, 46,
                     broadcast ? 1 : vemStaSeqTag(t.mac)) != 0)
        return -1;
    VEM_LOG(6, "<---Send %s", "sendSetAuthSpecReq");
    return 0;
}

int sendDelAuthSpecReq(tHvxVemEventArgs *args, int broadcast)
{
    FilTarget t{};
    if (!targetOf(args, broadcast, &t))
        return -1;
    // A delete has no policy or zero fields: 4 + 16 + 4 + 6 = 30.
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 30];
    uint8_t *p = buf + HVX_NL_MSG_HDR_LEN;
    p = hvxAsfPut32(p, t.transId);
    p = putIfName(p, t.ifName);
    p = hvxAsfPut32(p, eNS_FIL_DIR_IN);
    memcpy(p, t.mac, 6);
    if (vemNlSendSeq(args->node, buf, CCD_ID_KNS, (uint32_t)t.radioIdx, eNS_FIL_DEL_AUTH_SPEC_REQ, 30,
                     broadcast ? 1 : vemStaSeqTag(t.mac)) != 0)
        return -1;
    VEM_LOG(6, "<---Send %s", "sendDelAuthSpecReq");
    return 0;
}

// 0 says only that msgType is known. The result of the send itself is not passed on; a caller that
// needs it has to call the sender directly.
int sendNsFilReq(tHvxVemEventArgs *args, int msgType, int broadcast)
{
    switch (msgType) {
    case eNS_FIL_SET_AUTH_SPEC_REQ:
        sendSetAuthSpecReq(args, broadcast);
        return 0;
    case eNS_FIL_DEL_AUTH_SPEC_REQ:
        sendDelAuthSpecReq(args, broadcast);
        return 0;
    default:
        VEM_LOG(3, "Unknown MsgType %d", msgType);
        return -1;
    }
}

int sendNsmWdsUp(void)
{
    VEM_LOG(6, "<---Send %s", "sendNsmWdsUp");
    return 0;
}

int sendNsmWdsDown(void)
{
    VEM_LOG(6, "<---Send %s", "sendNsmWdsDown");
    return 0;
}
