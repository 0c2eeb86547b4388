// Messages from the radio manager to the authentication agent.
#include "hvxVemAaSendMsgs.h"

#include <string.h>
#include <sys/socket.h>

#include <vector>

#include "hvxVemStaContext.h"

// Builds the messages the radio manager sends to the authentication agent and puts them on one
// loopback datagram connection per node. A sender writes its body into a zeroed buffer, leaving
// the first four bytes free, and passes the body length to sendFramed, which fills those bytes and
// hands the whole to vemSendAaMsg. The connection is kept in node->aaIpc and opened by the first
// message that needs it, so node->srvIpc must be set up before then.
int vemSendAaMsg(tHvxVemNodeContext *node, const uint8_t *msg, int length)
{
    if (!node)
        return -1;
    if (!node->aaIpc) {
        // From the server's socket: the agent believes only the port vem published.
        node->aaIpc = vemIpcOpenConnect(node->srvIpc, HVX_ASF_IPC_INET, SOCK_DGRAM, "localhost",
                                        (int)HVX_PROG_ID_ZAQ, HVX_PROG_INSTANCE);
        if (!node->aaIpc)
            return -1;
    }
    // A failed send drops the connection, so the next message opens a new one. The message that
    // failed is not tried again.
    if (vemIpcSend(node->aaIpc, msg, length) != 0) {
        hvxAsfIpcClose(node->aaIpc);
        node->aaIpc = nullptr;
        return -1;
    }
    return 0;
}

namespace {

// Frames and sends one message whose body was written at msg + 4.
int sendFramed(tHvxVemNodeContext *node, uint8_t *msg, uint16_t type, int bodyLen, const char *name)
{
    hvxAsfPut16(msg, type);
    // The length field counts the header too: the 8 body bytes of sendAaApDsbInd give 12.
    hvxAsfPut16(msg + 2, (uint16_t)(4 + bodyLen));
    if (vemSendAaMsg(node, msg, 4 + bodyLen) != 0) {
        VEM_LOG(3, "vemSendAaMsg error");
        return -1;
    }
    VEM_LOG(6, "<---Send %s", name);
    return 0;
}

// The cast is unchecked: ctx must be a radio context here and a station context in staOf. Null
// args and null ctx both come out as null.
tHvxVemRadContext *radioOf(tHvxVemEventArgs *args) { return args ? static_cast<tHvxVemRadContext *>(args->ctx) : nullptr; }
tHvxVemStaContext *staOf(tHvxVemEventArgs *args) { return args ? static_cast<tHvxVemStaContext *>(args->ctx) : nullptr; }

tHvxVemRadContext *radioOfSta(tHvxVemNodeContext *node, const tHvxVemStaContext *sta)
{
    if (!node || sta->radioId >= node->numRadios || sta->radioId >= HVX_VEM_MAX_RADIOS)
        return nullptr;
    return node->radios[sta->radioId];
}

int sendRadioMsg(tHvxVemEventArgs *args, uint16_t type, bool withName, const char *name)
{
    tHvxVemRadContext *radio = radioOf(args);
    if (!radio)
        return -1;
    // 4 header, 2 radio id, 16 name and 6 BSSID bytes; without the name only 12 of the 28 are
    // sent.
    uint8_t msg[28] = {};
    uint8_t *p = hvxAsfPut16(msg + 4, radio->radioId);
    if (withName) {
        // A shorter name is padded by the zeroed buffer, while one of 16 characters goes out
        // without a terminator.
        memcpy(p, radio->ifName, strnlen(radio->ifName, 16));
        p += 16;
    }
    memcpy(p, radio->bssid, 6);
    p += 6;
    return sendFramed(args->node, msg, type, (int)(p - msg) - 4, name);
}

} // namespace

uint8_t *putSsidRecord(uint8_t *pos, uint8_t len, const uint8_t *ssid) { return putByteList(pos, ssid, len); }

int sendAaSecCfgReq(tHvxVemEventArgs *args) { return sendRadioMsg(args, VEM_AA_RADIO_SEC_CFG_REQ, true, "sendAaSecCfgReq"); }
int sendAaApEnbInd(tHvxVemEventArgs *args) { return sendRadioMsg(args, VEM_AA_RADIO_ENABLE_IND, true, "sendAaApEnbInd"); }
int sendAaApDsbInd(tHvxVemEventArgs *args) { return sendRadioMsg(args, VEM_AA_RADIO_DISABLE_IND, false, "sendAaApDsbInd"); }

int sendStaAuthReq(tHvxVemEventArgs *args)
{
    tHvxVemStaContext *sta = staOf(args);
    if (!sta)
        return -1;
    tHvxVemRadContext *radio = radioOfSta(args->node, sta);
    // The fixed fields take 2 + 6 + 4 + 2 + 6 + 1 = 21 bytes, so 3 of the 24 remain for what the
    // two record writers add to the SSID and the element.
    uint8_t msg[4 + 24 + 32 + 255] = {};
    uint8_t *p = msg + 4;
    p = hvxAsfPut16(p, sta->aid);
    memcpy(p, sta->staMac, 6);
    p += 6;
    p = hvxAsfPut32(p, sta->authAlg);
    p = hvxAsfPut16(p, sta->radioId);
    // With no radio found the BSSID stays zero, but its six bytes are still skipped so that later
    // fields keep their place.
    if (radio)
        memcpy(p, radio->bssid, 6);
    p += 6;
    *p++ = sta->bpInd;
    uint8_t ssidLen = sta->ssidLen > 32 ? 32 : sta->ssidLen;
    p = putSsidRecord(p, ssidLen, sta->ssid);
    // A longer element is cut, not refused; this cap and the SSID's keep the writes inside msg.
    uint16_t ieLen = sta->ieLen > 255 ? 255 : sta->ieLen;
    p = putIeRecord(p, sta->rsnIe, ieLen);
    return sendFramed(args->node, msg, VEM_AA_STA_AUTH_REQ, (int)(p - msg) - 4, "sendStaAuthReq");
}

static int sendStaStatusMsg(tHvxVemNodeContext *node, uint16_t type, uint16_t radioId, uint16_t aid,
                            const uint8_t mac[6], uint32_t status, const char *name)
{
    uint8_t msg[20] = {};
    uint8_t *p = msg + 4;
    p = hvxAsfPut16(p, radioId);
    p = hvxAsfPut16(p, aid);
    memcpy(p, mac, 6);
    p += 6;
    p = hvxAsfPut32(p, status);
    // The two bytes stay zero and count in the length: 4 + 2 + 2 + 6 + 4 + 2 = 20.
    p += 2; // reserved
    return sendFramed(node, msg, type, (int)(p - msg) - 4, name);
}

int sendStaAuthCnf(tHvxVemEventArgs *args)
{
    tHvxVemStaContext *sta = staOf(args);
    if (!sta)
        return -1;
    return sendStaStatusMsg(args->node, VEM_AA_STA_AUTH_CNF, sta->radioId, sta->aid, sta->staMac, 0,
                            "sendStaAuthCnf");
}

int sendingStaUnAuthRsp(tHvxVemNodeContext *node, uint16_t radioId, uint16_t aid, const uint8_t staMac[6],
                        uint32_t status)
{
    return sendStaStatusMsg(node, VEM_AA_STA_UNAUTHORIZE_RSP, radioId, aid, staMac, status, "sendingStaUnAuthRsp");
}

int sendStaUnAuthRspOk(tHvxVemEventArgs *args)
{
    tHvxVemStaContext *sta = staOf(args);
    if (!sta)
        return -1;
    return sendStaStatusMsg(args->node, VEM_AA_STA_UNAUTHORIZE_RSP, sta->radioId, sta->aid, sta->staMac, 0,
                            "sendStaUnAuthRspOk");
}

int sendAaDisassocInd(tHvxVemEventArgs *args, int radioWide)
{
    if (!args || !args->ctx)
        return -1;
    uint8_t msg[14] = {};
    uint8_t *p = msg + 4;
    // The flag must match ctx, since it decides which type ctx is read as. A radio-wide message
    // carries aid 0 and an all-ones MAC address in place of one station's.
    if (radioWide) {
        tHvxVemRadContext *radio = radioOf(args);
        p = hvxAsfPut16(p, radio->radioId);
        p = hvxAsfPut16(p, 0);
        memset(p, 0xff, 6);
    } else {
        tHvxVemStaContext *sta = staOf(args);
        p = hvxAsfPut16(p, sta->radioId);
        p = hvxAsfPut16(p, sta->aid);
        memcpy(p, sta->staMac, 6);
    }
    p += 6;
    return sendFramed(args->node, msg, VEM_AA_STA_DISASSOC_IND, (int)(p - msg) - 4, "sendAaDisassocInd");
}

int sendMicFailureInd(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    VEM_LOG(6, "--->Rcvd %s", "sendMicFailureInd");
    // The 16-bit length must hold header, radio index and body: 65529 + 6 = 65535 is the most that
    // fits.
    if (bodyLen < 0 || bodyLen > 0xFFFF - 6)
        return 0;
    std::vector<uint8_t> msg((size_t)(6 + bodyLen));
    hvxAsfPut16(msg.data() + 4, (uint16_t)radioIdx);
    if (bodyLen)
        memcpy(msg.data() + 6, body, (size_t)bodyLen);
    // Turns the result round: 1 means sent and 0 not sent, unlike the 0 and -1 of the other
    // senders.
    return sendFramed(node, msg.data(), VEM_AA_MIC_FAILURE_IND, 2 + bodyLen, "sendMicFailureInd") == 0 ? 1 : 0;
}
