// The netlink receive loop: one message at a time, checked against the bytes
// that arrived, dispatched by channel and message type.
#include "hvxVemNlHandler.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "hvxVemAaSendMsgs.h"
#include "hvxVemCfgSendMsgs.h"
#include "hvxVemDrvSendMsgs.h"
#include "hvxVemLimSendMsgs.h"
#include "hvxVemNsSendMsgs.h"
#include "hvxVemSrvHandler.h"

namespace {

// Receive room for any length the u16 msgLen can state, so an oversized
// message arrives whole and is refused by its length, not cut.
constexpr int kNlRecvRoom = HVX_NL_HDR_LEN + 0xFFFF + 1;
// The length limit must admit the largest reassociation indication plus the 4 bytes of type and
// length that msgLen also counts, and must itself fit the 16-bit msgLen.
static_assert(HVX_VEM_NL_MSG_LEN_MAX >= 4 + HVX_VEM_REASSOC_IND_MAX && HVX_VEM_NL_MSG_LEN_MAX <= 0xFFFF);

// The header fields of one message, decoded. body points into the caller's receive buffer, so a
// view is valid only until the next message is read into that buffer.
struct NlView {
    uint32_t seq;
    uint16_t channel;
    uint32_t devIndex;
    uint16_t msgType;
    uint16_t msgLen;
    const uint8_t *body;
    int bodyLen;
};

// Checks no lengths: the caller must already hold HVX_NL_MSG_HDR_LEN bytes, and body may be read
// only after msgLen has been compared with what arrived.
NlView viewOf(const uint8_t *msg)
{
    tHvxNlMsg hdr;
    // Copied rather than cast, so msg needs no particular alignment.
    memcpy(&hdr, msg, HVX_NL_HDR_LEN);
    NlView v{};
    v.seq = hdr.seq;
    v.channel = hdr.type;
    v.devIndex = hdr.devIndex;
    v.msgType = hvxAsfGet16(msg + 20);
    v.msgLen = hvxAsfGet16(msg + 22);
    v.body = msg + HVX_NL_MSG_HDR_LEN;
    // msgLen includes its own 2 bytes and the 2 of the type: 12 means a body of 8. Below 4 the
    // result is negative, which is why the dispatcher refuses such lengths.
    v.bodyLen = (int)v.msgLen - 4;
    return v;
}

} // namespace

int vemDispatchNlMsg(tHvxVemNodeContext *node, const uint8_t *msg, int received)
{
    // Must come before viewOf, which reads the whole fixed header.
    if (received < HVX_NL_MSG_HDR_LEN) {
        VEM_LOG(3, "Netlink message of %d bytes is too short", received);
        return -1;
    }
    NlView v = viewOf(msg);
    // msgLen is counted from the end of the netlink header, so a message stating 100 needs
    // HVX_NL_HDR_LEN + 100 bytes received. Extra bytes behind it are tolerated, and the handlers
    // see only the stated length.
    if (v.msgLen > HVX_VEM_NL_MSG_LEN_MAX || v.msgLen < 4 || HVX_NL_HDR_LEN + (int)v.msgLen > received) {
        VEM_LOG(3, "Message type 0x%x Length is incorrect-%d(%d)", v.msgType, received - HVX_NL_HDR_LEN, v.msgLen);
        // The MAC holds a station until its indication is confirmed.
        if (v.channel == CCD_ID_MAC && (v.msgType == QBX_SME_ASSOC_IND || v.msgType == QBX_SME_REASSOC_IND))
            refuseAssocInd(node, (int)v.devIndex, v.msgType, v.body, received - HVX_NL_MSG_HDR_LEN);
        return -1;
    }
    switch (v.channel) {
    case CCD_ID_DRV:
        nlFerolMsg(node, msg, received);
        break;
    case CCD_ID_KNS:
        nlKnsMsg(node, msg, received);
        break;
    case CCD_ID_MAC:
        nlMacSwMsg(node, msg, received);
        break;
    // An unknown channel still returns 0; -1 is kept for messages that fail the length checks.
    default:
        VEM_LOG(3, "%s No action taken", "vemProcessNl");
        break;
    }
    return 0;
}

// Registered by vemMain for the netlink link. It takes messages until none is waiting, so one
// wake-up can serve a whole burst; the events posted meanwhile are processed after it returns to
// the main loop.
void vemProcessNl(void *user)
{
    tHvxVemNodeContext *node = static_cast<tHvxVemNodeContext *>(user);
    // One receive buffer serves the whole burst: each message is handled
    // before the next is read into it.
    uint8_t *buf = static_cast<uint8_t *>(vemMalloc(node, kNlRecvRoom));
    // Nothing has been received at this point, so the message stays queued in the socket.
    if (!buf) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        return;
    }
    for (;;) {
        int n = hvxAsfIpcRecv(node->nlIpc, buf, kNlRecvRoom);
        if (n == 0) {
            VEM_LOG(3, "IPC Recv failed: an empty datagram");
            break;
        }
        if (n < 0) {
            // A full receive queue drops what the kernel side sent: those
            // answers and indications will never come.
            int err = errno;
            VEM_LOG(3, "IPC Recv failed: %s%s", strerror(err), err == ENOBUFS ? ": netlink messages were lost" : "");
            break;
        }
        // The result is not used: a refused message does not end the burst.
        vemDispatchNlMsg(node, buf, n);
        // nlIpc is looked at again because a handler ran in between. The check keeps the loop from
        // calling receive with nothing waiting.
        if (!node->nlIpc || hvxAsfIpcCheck(node->nlIpc, 1) != 1) {
            node->nlBursts++;
            break;
        }
        // Counts the messages that had another one behind them: a burst of three adds 2 here and 1
        // to nlBursts. A burst ended by a receive error does not add to nlBursts.
        node->nlBurstMsgs++;
    }
    vemFree(node, buf);
}

// Like the other two channel handlers it decodes the header again and ignores the received length,
// relying on vemDispatchNlMsg to have checked msgLen. Call it only with a message that passed
// there.
void nlFerolMsg(tHvxVemNodeContext *node, const uint8_t *msg, int)
{
    NlView v = viewOf(msg);
    switch (v.msgType) {
    case DRV_REG_RSP:
        // Unlike its neighbours this one gets the message from its netlink header on, with the
        // length to match.
        drvRegRsp(node, msg, HVX_NL_HDR_LEN + v.msgLen);
        break;
    case RRM_DEVICE_IND:
        rrmDeviceInd(node, v.body, v.bodyLen);
        break;
    case DRV_ENABLE_RSP:
        driverEnableRsp(v.devIndex, node, v.body, v.bodyLen);
        break;
    case DRV_DISABLE_RSP:
        driverDisableRsp(v.devIndex, node, v.body, v.bodyLen);
        break;
    default:
        VEM_LOG(3, "%s No action taken", "nlFerolMsg");
        break;
    }
}

void nlKnsMsg(tHvxVemNodeContext *node, const uint8_t *msg, int)
{
    NlView v = viewOf(msg);
    switch (v.msgType) {
    case eNS_FIL_SET_IFC_SPEC_RSP:
        bridgePolicyRsp((uint8_t)v.devIndex, node, v.body, v.bodyLen);
        break;
    // Both answers share one handler, which tells them apart by msgType. The sequence number goes
    // along because it carries the station tag set by the sender.
    case eNS_FIL_SET_AUTH_SPEC_RSP:
    case eNS_FIL_DEL_AUTH_SPEC_RSP:
        bridgeRspTagged((uint8_t)v.devIndex, v.msgType, node, v.body, v.bodyLen, v.seq);
        break;
    default:
        VEM_LOG(3, "%s No action taken", "nlKnsMsg");
        break;
    }
}

void nlMacSwMsg(tHvxVemNodeContext *node, const uint8_t *msg, int)
{
    NlView v = viewOf(msg);
    // Passed on as it arrived, without a comparison with numRadios, so a handler has to expect
    // numbers outside the radio table, negative ones included.
    int radio = (int)v.devIndex;
    switch (v.msgType) {
    case QBX_CFG_DNLD_REQ:
        cfgDnldReq(radio, node, v.body, v.bodyLen);
        break;
    case QBX_CFG_DNLD_CNF:
        cfgDnldCnf(radio, node, v.body, v.bodyLen);
        break;
    case QBX_CFG_SET_CNF:
        cfgSetCnf(radio, node, v.body, v.bodyLen);
        break;
    case QBX_CFG_RAD_STATS_RSP:
        radStatsRsp(radio, node, v.body, v.bodyLen);
        break;
    case QBX_CFG_STA_STATS_RSP:
        staStatsRsp(radio, node, v.body, v.bodyLen);
        break;
    case QBX_SME_SET_CONTEXT_RSP:
        smeSetContextRsp(radio, node, v.body, v.bodyLen);
        break;
    case QBX_SME_DISASSOC_RSP:
        smeDisassocRsp(radio, node, v.body, v.bodyLen);
        break;
    case QBX_SME_DISASSOC_IND:
        smeDisAssocInd(radio, node, v.body, v.bodyLen);
        break;
    case QBX_SME_START_BSS_RSP:
        smeStartBssRsp(radio, node, v.body, v.bodyLen);
        break;
    // Listed so that these answers do not reach the default branch and its log line.
    case 0x1216:
    case 0x122F:
        break; // answers the radio manager does not use
    case QBX_SME_ASSOC_IND:
        smeAssocInd(radio, node, v.body, v.bodyLen);
        break;
    case QBX_SME_REASSOC_IND:
        smeReAssocInd(radio, node, v.body, v.bodyLen);
        break;
    case QBX_SME_STOP_BSS_RSP:
        smeStopBssRsp(radio, node, v.body, v.bodyLen);
        break;
    case QBX_SME_MEASUREMENT_RSP:
        smeMeasurementRsp(radio, node, v.body, v.bodyLen);
        break;
    case QBX_SME_MEASUREMENT_IND:
        smeMeasurementInd(radio, node, v.body, v.bodyLen);
        break;
    case QBX_SME_MIC_FAILURE_IND:
        sendMicFailureInd(radio, node, v.body, v.bodyLen);
        break;
    default:
        VEM_LOG(3, "%s No action taken 0x%x", "nlMacSwMsg", v.msgType);
        break;
    }
}
