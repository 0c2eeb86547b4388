/* AP bring-up machine: radio enable, security configuration, MAC
 * configuration, channel choice, start BSS and the kernel-module interface
 * entry, each step moved on only by its answer. */
#include "hvxVemAaSendMsgs.h"
#include "hvxVemCfgSendMsgs.h"
#include "hvxVemLimSendMsgs.h"
#include "hvxVemNsSendMsgs.h"
#include "hvxVemRadMisc.h"

namespace {

// Common end for an answer or request that the current state does not expect. It frees the
// arguments and changes no state, so a late or repeated answer cannot move the bring-up on.
int logFree(tHvxVemEventArgs *arg, const char *name)
{
    HVX_ASF_LOGF(3, "Radio %d, %s - State %s", getEventArgsRadId(arg), name, getRadEnbApStateName(arg));
    freeEventArgs(arg);
    return 0;
}

int defRadEnbApApSttReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbApApSttReq");
}

int defRadEnbApRadEnbScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbApRadEnbScss");
}

int defRadEnbApRadEnbFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbApRadEnbFail");
}

int defRadEnbApSecCfgScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbApSecCfgScss");
}

int defRadEnbApSecCfgFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbApSecCfgFail");
}

/* A configuration-set answer outside the bring-up is common: no log. */
int defRadEnbApSetMacCfgScss(tHvxVemEventArgs *arg, int32_t)
{
    freeEventArgs(arg);
    return 0;
}

int defRadEnbApSetMacCfgFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbApSetMacCfgFail");
}

int defRadEnbApSelChlScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbApSelChlScss");
}

int defRadEnbApSelChlFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbApSelChlFail");
}

int defRadEnbApSmeSttBssScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbApSmeSttBssScss");
}

int defRadEnbApSmeSttBssFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbApSmeSttBssFail");
}

int defRadEnbApAddLnPtScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbApAddLnPtScss");
}

int defRadEnbApAddLnPtFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbApAddLnPtFail");
}

/* One failure line, then the failure to the radio persona machine. */
int failStep(tHvxVemEventArgs *arg, const char *what, int32_t next)
{
    HVX_ASF_LOGF(3, "%s Failed for Radio (%d), State %s", what, getEventArgsRadId(arg), getRadEnbApStateName(arg));
    // The log line above reads the old state name, so the change comes after it. The send comes
    // last because the arguments go along with it and are not freed here.
    chgRadEnbApState(arg, next);
    sendApSttFail(arg);
    return 0;
}

// The state is changed before the request goes out, because the arguments are passed on with
// sendRadEnbReq and must not be used afterwards.
int validRadEnbApApSttReqInit(tHvxVemEventArgs *arg, int32_t next)
{
    chgRadEnbApState(arg, next);
    sendRadEnbReq(arg);
    return 0;
}

// Chooses where the security configuration comes from, so the table gives no fixed next state and
// the parameter is ignored. With aaPresentFlag 1 it is built locally and sent to the MAC at once,
// which skips RADENBAP_WF_SEC_CFG. With a value other than 1 or 2 it is requested, and the
// bring-up waits in RADENBAP_WF_SEC_CFG for the answer.
int validRadEnbApRadEnbScssWfRadEnb(tHvxVemEventArgs *arg, int32_t)
{
    int32_t aaPresent = arg->nodeCtx->aaPresentFlag;
    if (aaPresent == 1) {
        // Has to run before sendCfgSetReq, since it fills the radio's secCfg, secCfgLen and
        // secMode for this bring-up.
        buildLocalSecCfg(arg);
        sendCfgSetReq(arg);
        chgRadEnbApState(arg, RADENBAP_WF_MAC_CFG);
    } else if (aaPresent == 2) {
        chgRadEnbApState(arg, VEM_FSM_NEXT_DECIDE);
    } else {
        sendAaSecCfgReq(arg);
        chgRadEnbApState(arg, RADENBAP_WF_SEC_CFG);
    }
    freeEventArgs(arg);
    return 0;
}

int validRadEnbApRadEnbFailWfRadEnb(tHvxVemEventArgs *arg, int32_t next)
{
    return failStep(arg, "Radio Enable", next);
}

// Joins the path that a locally built configuration takes directly: from here both wait in
// RADENBAP_WF_MAC_CFG for the MAC to accept the settings.
int validRadEnbApSecCfgScssWfSecCfg(tHvxVemEventArgs *arg, int32_t next)
{
    sendCfgSetReq(arg);
    chgRadEnbApState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadEnbApSecCfgFailWfSecCfg(tHvxVemEventArgs *arg, int32_t next)
{
    return failStep(arg, "Security Config", next);
}

// Unlike the security step before it, this one passes the arguments on with sendSelChlReq, so the
// state is set first and there is no free.
int validRadEnbApSetMacCfgScssWfMacCfg(tHvxVemEventArgs *arg, int32_t next)
{
    chgRadEnbApState(arg, next);
    sendSelChlReq(arg);
    return 0;
}

int validRadEnbApSetMacCfgFailWfMacCfg(tHvxVemEventArgs *arg, int32_t next)
{
    return failStep(arg, "Mac Config Set", next);
}

// The arguments stay with this handler after sendStartBssReq, so they serve for the state change
// and are then freed here.
int validRadEnbApSelChlScssWfChlSel(tHvxVemEventArgs *arg, int32_t next)
{
    sendStartBssReq(arg);
    chgRadEnbApState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadEnbApSelChlFailWfChlSel(tHvxVemEventArgs *arg, int32_t next)
{
    return failStep(arg, "Channel Select", next);
}

// The BSS is running at this point, but success is reported only after the line port has been
// added, in validRadEnbApAddLnPtScssWfAddLnPtRsp.
int validRadEnbApSmeSttBssScssWfSttBssRsp(tHvxVemEventArgs *arg, int32_t next)
{
    sendAddLinePortReq(arg, 1);
    chgRadEnbApState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadEnbApSmeSttBssFailWfSttBssRsp(tHvxVemEventArgs *arg, int32_t next)
{
    return failStep(arg, "Start BSS", next);
}

// Last step of the bring-up. The machine is back in its INIT state before success is reported, so
// it can take a new start request.
int validRadEnbApAddLnPtScssWfAddLnPtRsp(tHvxVemEventArgs *arg, int32_t next)
{
    chgRadEnbApState(arg, next);
    /* The marker is written before the persona machine runs; the argument
     * is still ours until then. */
    radWriteInReset(arg, 0);
    sendApSttScss(arg);
    return 0;
}

int validRadEnbApAddLnPtFailWfAddLnPtRsp(tHvxVemEventArgs *arg, int32_t next)
{
    return failStep(arg, "Add Line Port", next);
}

// Marks a row whose handler sets the next state itself; validRadEnbApRadEnbScssWfRadEnb is the one
// that does.
constexpr int32_t D = VEM_FSM_NEXT_DECIDE;

// Shortens the table rows: def handles the event in the other states, while valid handles it in
// state s, with next as the state to move to.
constexpr auto row(tHvxVemFsmHandler def, int s, tHvxVemFsmHandler valid, int32_t next)
{
    return vemFsmRow<RADENBAP_NUM_STATES>(def, s, valid, next);
}

// Rows are found by position, so they must stay in event order. Each event is accepted in one
// state only. A full run with a requested security configuration passes INIT, WF_RAD_ENB,
// WF_SEC_CFG, WF_MAC_CFG, WF_CHL_SEL, WF_STT_BSS_RSP, WF_ADD_LN_PT_RSP and INIT again. Every
// failure row leads straight back to INIT.
constexpr tVemFsmTable<vemFsmNumEvents(eRADENBAP_NUM_EVENTS_END), RADENBAP_NUM_STATES> kRadEnbApTable = {{
    row(defRadEnbApApSttReq, RADENBAP_INIT, validRadEnbApApSttReqInit, RADENBAP_WF_RAD_ENB),
    row(defRadEnbApRadEnbScss, RADENBAP_WF_RAD_ENB, validRadEnbApRadEnbScssWfRadEnb, D),
    row(defRadEnbApRadEnbFail, RADENBAP_WF_RAD_ENB, validRadEnbApRadEnbFailWfRadEnb, RADENBAP_INIT),
    row(defRadEnbApSecCfgScss, RADENBAP_WF_SEC_CFG, validRadEnbApSecCfgScssWfSecCfg, RADENBAP_WF_MAC_CFG),
    row(defRadEnbApSecCfgFail, RADENBAP_WF_SEC_CFG, validRadEnbApSecCfgFailWfSecCfg, RADENBAP_INIT),
    row(defRadEnbApSetMacCfgScss, RADENBAP_WF_MAC_CFG, validRadEnbApSetMacCfgScssWfMacCfg, RADENBAP_WF_CHL_SEL),
    row(defRadEnbApSetMacCfgFail, RADENBAP_WF_MAC_CFG, validRadEnbApSetMacCfgFailWfMacCfg, RADENBAP_INIT),
    row(defRadEnbApSelChlScss, RADENBAP_WF_CHL_SEL, validRadEnbApSelChlScssWfChlSel, RADENBAP_WF_STT_BSS_RSP),
    row(defRadEnbApSelChlFail, RADENBAP_WF_CHL_SEL, validRadEnbApSelChlFailWfChlSel, RADENBAP_INIT),
    row(defRadEnbApSmeSttBssScss, RADENBAP_WF_STT_BSS_RSP, validRadEnbApSmeSttBssScssWfSttBssRsp,
        RADENBAP_WF_ADD_LN_PT_RSP),
    row(defRadEnbApSmeSttBssFail, RADENBAP_WF_STT_BSS_RSP, validRadEnbApSmeSttBssFailWfSttBssRsp, RADENBAP_INIT),
    row(defRadEnbApAddLnPtScss, RADENBAP_WF_ADD_LN_PT_RSP, validRadEnbApAddLnPtScssWfAddLnPtRsp, RADENBAP_INIT),
    row(defRadEnbApAddLnPtFail, RADENBAP_WF_ADD_LN_PT_RSP, validRadEnbApAddLnPtFailWfAddLnPtRsp, RADENBAP_INIT),
}};
static_assert(vemFsmTableComplete(kRadEnbApTable), "every cell of the AP bring-up table is filled");

} // namespace

// Entry for bring-up events. getRadEnbApState supplies the table column and the event id the row;
// the handler found there frees the arguments or passes them on.
int processRadEnbApEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_RADENBAP, kRadEnbApTable, getRadEnbApState, eventId, arg);
}
