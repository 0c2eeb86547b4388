/* What the node machine posts: init completion and the persona requests to
 * the radio persona machine. */
#include "hvxVemNodeMisc.h"

void sendNodeInitCmp(tHvxVemNodeContext *node)
{
    tHvxVemEventArgs *arg = allocEventArgs(node);
    if (arg == nullptr) {
        vemLogMallocError();
        return;
    }
    vemPostEvent(node, eNODE_INIT_CMP, arg);
}

int sendSetPersonaAp(tHvxVemEventArgs *arg, tHvxVemRadContext *)
{
    HVX_ASF_LOGF(6, "Radio (%d) %s", arg->radioIdx, "sendSetPersonaAp");
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio != nullptr && radio->chlSelStartup == 1)
        assignRadioBand(arg);
    /* The reset is queued first, so the persona machine always handles it
     * before the AP request. */
    sendResetPersona(arg);
    return vemPostNew(arg, eRAD_SET_PERS_AP);
}

int sendResetPersona(tHvxVemEventArgs *arg)
{
    HVX_ASF_LOGF(6, "Radio (%d) %s", arg->radioIdx, "sendResetPersona");
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio == nullptr || radio->curPersona == eVEM_UNKNOWN) {
        HVX_ASF_LOGF(6, "Radio (%d) No Reset Performed", arg->radioIdx);
        return -1;
    }
    return vemPostNew(arg, eRAD_RST_PERS);
}

int sendSetPersonaBp(tHvxVemEventArgs *)
{
    return 0;
}
