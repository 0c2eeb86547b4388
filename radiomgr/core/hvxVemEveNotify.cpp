// System notifications from the radio manager to the agent: ready after a
// completed start, and a station associated and authorised.
#include <string.h>

#include "hvxVemAaSendMsgs.h"
#include "hvxVemStaContext.h"

// Sends two fixed-size notices to the agent through vemSendAaMsg: one that the start is complete,
// one that names a station. Each begins with a 16-bit type and a 16-bit total length. Both return
// 0 when sent, and -1 when the context they need is absent or the send fails.
int sendVemInitCmp(tHvxVemEventArgs *args)
{
    if (!args || !args->node)
        return -1;
    uint8_t msg[8];
    hvxAsfPut16(msg, SYS_READY);
    hvxAsfPut16(msg + 2, sizeof msg);
    hvxAsfPut32(msg + 4, HVX_PROG_ID_VEM);
    if (vemSendAaMsg(args->node, msg, sizeof msg) != 0) {
        VEM_LOG(3, "vemSendAaMsg error");
        return -1;
    }
    VEM_LOG(6, "<---Send %s", "sendVemInitCmp");
    return 0;
}

int sendStaAscAuthInd(tHvxVemEventArgs *args)
{
    tHvxVemStaContext *sta = args ? static_cast<tHvxVemStaContext *>(args->ctx) : nullptr;
    if (!sta)
        return -1;
    // Zeroed because the fields fill only 2+2+6+4 = 14 of the 16 bytes.
    uint8_t msg[16] = {};
    hvxAsfPut16(msg, STA_ASC_AUTH_IND);
    hvxAsfPut16(msg + 2, sizeof msg);
    memcpy(msg + 4, sta->staMac, 6);
    hvxAsfPut32(msg + 10, sta->bpInd);
    if (vemSendAaMsg(args->node, msg, sizeof msg) != 0) {
        VEM_LOG(3, "vemSendAaMsg error");
        return -1;
    }
    VEM_LOG(6, "<---Send %s", "sendStaAscAuthInd");
    return 0;
}
