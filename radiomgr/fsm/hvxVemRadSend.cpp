/* How the radio machines reach each other: each operation posts one event,
 * either with the current argument (it travels on) or with a fresh copy. */
#include "hvxVemRadMisc.h"

// Turns requests and results passed between the radio machines into events. With vemPost the
// argument leaves with the event, so the caller must not use or free it afterwards; with
// vemPostNew the caller keeps its own. The enable and disable results are passed on only for an AP
// persona, and otherwise the argument is freed here.
int sendApSttReq(tHvxVemEventArgs *arg)
{
    return vemPost(arg, eRADENBAP_AP_STT_REQ);
}

int sendApStpReq(tHvxVemEventArgs *arg)
{
    setRadOpDisabled(arg);
    // sendRadDsbRsp checks this field later; without it the disable response would be dropped
    // instead of reaching the AP tear-down.
    vemArgRadio(arg)->prevPersona = eVEM_AP;
    return vemPost(arg, eRADDSBAP_AP_STP_REQ);
}

int sendSwchChlReq(tHvxVemEventArgs *arg)
{
    return vemPost(arg, eRADCHLSEL_SWCH_CHL_REQ);
}

int sendRadEnbReq(tHvxVemEventArgs *arg)
{
    return vemPost(arg, eRADENB_RAD_ENB_REQ);
}

// Takes the argument on both paths, by posting or by freeing it, so callers treat it the same
// whatever the persona.
int sendRadEnbScss(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio == nullptr || radio->curPersona != eVEM_AP) {
        /* Nobody waits for the result: the argument ends here. */
        freeEventArgs(arg);
        return 0;
    }
    return vemPost(arg, eRADENBAP_RAD_ENB_SCSS);
}

int sendRadEnbFail(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio == nullptr || radio->curPersona != eVEM_AP) {
        freeEventArgs(arg);
        return 0;
    }
    return vemPost(arg, eRADENBAP_RAD_ENB_FAIL);
}

int sendRadDsbReq(tHvxVemEventArgs *arg)
{
    return vemPost(arg, eRADDSB_RAD_DSB_REQ);
}

// Tests prevPersona where the enable results test curPersona: the value was recorded by
// sendApStpReq when the stop began.
int sendRadDsbRsp(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio == nullptr || radio->prevPersona != eVEM_AP) {
        HVX_ASF_LOGF(4, "Unknown Previous persona %d\n", radio ? radio->prevPersona : -1);
        freeEventArgs(arg);
        return 0;
    }
    return vemPost(arg, eRADDSBAP_RAD_DSB_RSP);
}

int sendSttMeasReq(tHvxVemEventArgs *arg)
{
    vemPostNew(arg, eRADMEAS_STT_MEAS_REQ);
    return 0;
}

int sendDfsMeasInd(tHvxVemEventArgs *arg)
{
    vemPostNew(arg, eRADCHLSEL_DFS_MEAS_IND);
    return 0;
}

int sendSttPrdDfsReq(tHvxVemEventArgs *arg)
{
    vemPostNew(arg, eRADCHLSEL_STT_PRD_DFS_REQ);
    return 0;
}

int sendApSttScss(tHvxVemEventArgs *arg)
{
    return vemPost(arg, eRAD_AP_STT_SCSS);
}

int sendApSttFail(tHvxVemEventArgs *arg)
{
    return vemPost(arg, eRAD_AP_STT_FAIL);
}

int sendApStpRsp(tHvxVemEventArgs *arg)
{
    return vemPost(arg, eRAD_AP_STP_RSP);
}

int sendSelChlReq(tHvxVemEventArgs *arg)
{
    return vemPost(arg, eRADCHLSEL_SEL_CHL_REQ);
}

int sendSelChlScss(tHvxVemEventArgs *arg)
{
    // Cleared before the event is posted, and only on success; sendSelChlFail leaves the flag as
    // it was.
    vemArgRadio(arg)->chlSelStartup = 0;
    return vemPost(arg, eRADENBAP_SEL_CHL_SCSS);
}

int sendSelChlFail(tHvxVemEventArgs *arg)
{
    return vemPost(arg, eRADENBAP_SEL_CHL_FAIL);
}
