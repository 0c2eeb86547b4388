// Requests to the wireless driver on channel 17.
#include "hvxVemDrvSendMsgs.h"

#include <linux/netlink.h>
#include <string.h>

#include "hvxVemRadContext.h"

// Builds and sends the requests to the wireless driver: registration for a channel, and enable or
// disable of the radio in args->ctx. Registration writes its own header and goes out on the given
// socket, whose netlink address must be available; the other two share sendDrvReq and go through
// vemNlSend.
int sendDrvRegReq(tHvxAsfIpc *nlIpc, uint32_t channel)
{
    const struct sockaddr_nl *snl = nlIpc ? hvxAsfIpcGetSnl(nlIpc) : nullptr;
    if (!snl) {
        VEM_LOG(3, "Snl Get Error");
        return -1;
    }
    uint8_t buf[32];
    uint8_t *p = fillNlMsgHdr(buf, sizeof buf, CCD_ID_DRV, 1, 1, snl->nl_pid, 1);
    p = hvxAsfPut16(p, DRV_REG_REQ);
    // Length of the request including its own type and length words: 2 + 2 + 8 = 12.
    p = hvxAsfPut16(p, 12);
    uint32_t words[2] = {channel, snl->nl_pid}; // host order
    memcpy(p, words, sizeof words);
    if (hvxAsfIpcSend(nlIpc, buf, sizeof buf) < 0) {
        VEM_LOG(3, "Send Error");
        return -1;
    }
    return 0;
}

static int sendDrvReq(tHvxVemEventArgs *args, uint16_t type, const char *name)
{
    VEM_LOG(6, "<---Send %s", name);
    tHvxVemRadContext *radio = args ? static_cast<tHvxVemRadContext *>(args->ctx) : nullptr;
    if (!radio)
        return -1;
    uint8_t buf[HVX_NL_MSG_HDR_LEN + 2];
    hvxAsfPut16(buf + HVX_NL_MSG_HDR_LEN, radio->radioId);
    return vemNlSend(args->node, buf, CCD_ID_DRV, radio->radioId, type, 2);
}

int sendDrvEnableReq(tHvxVemEventArgs *args) { return sendDrvReq(args, DRV_ENABLE_REQ, "sendDrvEnableReq"); }

int sendDrvDisableReq(tHvxVemEventArgs *args) { return sendDrvReq(args, DRV_DISABLE_REQ, "sendDrvDisableReq"); }
