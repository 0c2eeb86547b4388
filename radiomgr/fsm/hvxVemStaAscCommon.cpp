/* Station association machine: the agent's authorisation, the key in the
 * MAC and the open data path in the kernel module, each step bounded by
 * its own timer. */
#include "hvxVemAaSendMsgs.h"
#include "hvxVemLimSendMsgs.h"
#include "hvxVemNsSendMsgs.h"
#include "hvxVemStaMisc.h"

namespace {

// Runs a station's association as a chain of requests, each followed by a waiting state with its
// own timer. The usual path asks the agent for authorisation, then sets the key context, then
// opens the data path, and a success at the end is reported to the station machine. A locally
// secured station skips the agent step. A failure or an expired timer in a waiting state returns
// the machine to STAASC_INIT and reports failure. Events that do not fit the current state are
// logged and their argument is freed.
int logFree(tHvxVemEventArgs *arg, const char *name)
{
    HVX_ASF_LOGF(5, "Station (%d, %d), %s - State %s", arg->radioIdx, arg->aid, name, getStaAscStateName(arg));
    freeEventArgs(arg);
    return 0;
}

// For a timer event that arrives in a state no longer waiting for it. The log reads the argument,
// so it has to come before the cancel and the free, and the cancel result decides whether the
// argument is freed here.
int logTimer(tHvxVemEventArgs *arg, const char *name, int (*cancel)(tHvxVemEventArgs *))
{
    HVX_ASF_LOGF(5, "Station (%d, %d), %s Timer Expired - State %s", arg->radioIdx, arg->aid, name,
                 getStaAscStateName(arg));
    freeEventArgsIf(arg, cancel(arg) >= 0);
    return 0;
}

int defStaAscAuthTmr(tHvxVemEventArgs *arg, int32_t)
{
    return logTimer(arg, "defStaAscAuthTmr", cancelStaAscAuthTmr);
}

int defStaAscCntxTmr(tHvxVemEventArgs *arg, int32_t)
{
    return logTimer(arg, "defStaAscCntxTmr", cancelStaAscCntxTmr);
}

int defStaAscAthrzTmr(tHvxVemEventArgs *arg, int32_t)
{
    return logTimer(arg, "defStaAscAthrzTmr", cancelStaAscAthrzTmr);
}

// Fills the table row after the three timers, for which no state has a valid handler.
int defStaAscMaxTmrs(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(5, "Station (%d, %d), %s Should not be here - State %s", arg->radioIdx, arg->aid, "defStaAscMaxTmrs",
                 getStaAscStateName(arg));
    freeEventArgs(arg);
    return 0;
}

int defStaAscAscInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAscAscInd");
}

int defStaAscReAscInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAscReAscInd");
}

int defStaAscAuthScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAscAuthScss");
}

int defStaAscAuthFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAscAuthFail");
}

int defStaAscCntxScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAscCntxScss");
}

int defStaAscCntxFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAscCntxFail");
}

int defStaAscAthrzScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAscAthrzScss");
}

int defStaAscAthrzFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAscAthrzFail");
}

/* Start of the sequence; a reassociation differs in nothing: a locally
 * secured station gets the same static key block either way (an empty
 * block would leave the MAC without a key for it). */
int startSequence(tHvxVemEventArgs *arg)
{
    int32_t aaPresent = arg->nodeCtx->aaPresentFlag;
    // With 1 the key is already known locally, so the machine goes straight to STAASC_WF_CNTX_RSP
    // and never waits for the agent.
    if (aaPresent == 1) {
        // The key block has to be in place before the context request that follows it.
        setStaStaticKeyBlock(arg);
        sendSetContextReq(arg, 0);
        chgStaAscState(arg, STAASC_WF_CNTX_RSP);
        startStaAscCntxTmr(arg);
    } else if (aaPresent == 2) {
        chgStaAscState(arg, VEM_FSM_NEXT_DECIDE);
    } else {
        sendStaAuthReq(arg);
        chgStaAscState(arg, STAASC_WF_AUTH_RSP);
        startStaAscAuthTmr(arg);
    }
    freeEventArgsIf(arg, 0);
    return 0;
}

int validStaAscAscIndInit(tHvxVemEventArgs *arg, int32_t)
{
    return startSequence(arg);
}

int validStaAscReAscIndInit(tHvxVemEventArgs *arg, int32_t)
{
    return startSequence(arg);
}

/* A failed step: report to the station machine with this argument. */
int fail(tHvxVemEventArgs *arg, int32_t next)
{
    // The state returns to its resting value before the report, because the report takes the
    // argument away and nothing here may touch it afterwards.
    chgStaAscState(arg, next);
    sendStaAscFail(arg);
    return 0;
}

/* A station whose disassociation has begun gets neither its key in the MAC
 * nor an open data path: the disassociation machine may already have
 * deleted its filter, and an accept sent now would outlive the station.
 * The sequence ends here; the station machine is already ending it. */
bool abandonLeaving(tHvxVemEventArgs *arg, const char *name, void (*stop)(tHvxVemEventArgs *))
{
    // staState belongs to the station machine, which sets STA_DIS_ASC_PRGS before it posts to the
    // disassociation machine. A true result means that the timer is stopped and the argument
    // freed, so the caller must return at once.
    if (vemArgSta(arg)->staState != STA_DIS_ASC_PRGS)
        return false;
    HVX_ASF_LOGF(5, "Station (%d, %d) leaving, %s dropped - State %s", arg->radioIdx, arg->aid, name,
                 getStaAscStateName(arg));
    stop(arg);
    chgStaAscState(arg, STAASC_INIT);
    freeEventArgs(arg);
    return true;
}

int validStaAscAuthScssWfAuthRsp(tHvxVemEventArgs *arg, int32_t next)
{
    if (abandonLeaving(arg, "validStaAscAuthScssWfAuthRsp", stopStaAscAuthTmr))
        return 0;
    // Stopping frees the argument held by the timer, which is a different one from the response's
    // argument in hand.
    stopStaAscAuthTmr(arg);
    sendSetContextReq(arg, 0);
    chgStaAscState(arg, next);
    // The response's argument becomes the new timer's, which is why no free follows.
    startStaAscCntxTmr(arg);
    return 0;
}

int validStaAscAuthFailWfAuthRsp(tHvxVemEventArgs *arg, int32_t next)
{
    HVX_ASF_LOGF(5, "Auth Fail STA(%d, %d), State %s", arg->radioIdx, arg->aid, getStaAscStateName(arg));
    stopStaAscAuthTmr(arg);
    return fail(arg, next);
}

int validStaAscAuthTmrWfAuthRsp(tHvxVemEventArgs *arg, int32_t next)
{
    HVX_ASF_LOGF(5, "Auth Timer Expired STA(%d, %d), State %s", arg->radioIdx, arg->aid, getStaAscStateName(arg));
    // Here the argument in hand is the timer's own, so the timer is cancelled rather than stopped:
    // a stop would free the argument that fail still has to send on.
    cancelStaAscAuthTmr(arg);
    return fail(arg, next);
}

int validStaAscCntxScssWfCntxRsp(tHvxVemEventArgs *arg, int32_t next)
{
    // Checked again at this step, since the disassociation can begin while the MAC is still
    // working on the key.
    if (abandonLeaving(arg, "validStaAscCntxScssWfCntxRsp", stopStaAscCntxTmr))
        return 0;
    stopStaAscCntxTmr(arg);
    // Opens the data path for the station; the station machine sends the matching delete request
    // when an authorised station associates again.
    sendNsFilReq(arg, eNS_FIL_SET_AUTH_SPEC_REQ, 0);
    chgStaAscState(arg, next);
    startStaAscAthrzTmr(arg);
    return 0;
}

int validStaAscCntxFailWfCntxRsp(tHvxVemEventArgs *arg, int32_t next)
{
    HVX_ASF_LOGF(5, "Cntx Fail STA(%d, %d), State %s", arg->radioIdx, arg->aid, getStaAscStateName(arg));
    stopStaAscCntxTmr(arg);
    return fail(arg, next);
}

int validStaAscCntxTmrWfCntxRsp(tHvxVemEventArgs *arg, int32_t next)
{
    HVX_ASF_LOGF(5, "Cntx Timer Expired STA(%d, %d), State %s", arg->radioIdx, arg->aid, getStaAscStateName(arg));
    cancelStaAscCntxTmr(arg);
    return fail(arg, next);
}

int validStaAscAthrzScssWfAthrzRsp(tHvxVemEventArgs *arg, int32_t next)
{
    stopStaAscAthrzTmr(arg);
    // Back in STAASC_INIT before success is reported, so the machine can accept the next
    // association indication.
    chgStaAscState(arg, next);
    sendStaAscScss(arg);
    return 0;
}

int validStaAscAthrzFailWfAthrzRsp(tHvxVemEventArgs *arg, int32_t next)
{
    HVX_ASF_LOGF(5, "Athrz Fail STA(%d, %d), State %s", arg->radioIdx, arg->aid, getStaAscStateName(arg));
    stopStaAscAthrzTmr(arg);
    return fail(arg, next);
}

int validStaAscAthrzTmrWfAthrzRsp(tHvxVemEventArgs *arg, int32_t next)
{
    HVX_ASF_LOGF(5, "Athrz Timer Expired STA(%d, %d), State %s", arg->radioIdx, arg->aid, getStaAscStateName(arg));
    cancelStaAscAthrzTmr(arg);
    return fail(arg, next);
}

// Marks the rows whose handler picks the next state itself, as startSequence does from
// aaPresentFlag.
constexpr int32_t D = VEM_FSM_NEXT_DECIDE;

// Builds the row of an event that is valid in one state only: valid and next go into column s, and
// def fills the other columns.
constexpr auto row(tHvxVemFsmHandler def, int s, tHvxVemFsmHandler valid, int32_t next)
{
    return vemFsmRow<STAASC_NUM_STATES>(def, s, valid, next);
}

// Rows stand in event order, timers first, and columns are states. An authorisation success in
// STAASC_WF_AUTH_RSP runs validStaAscAuthScssWfAuthRsp with STAASC_WF_CNTX_RSP as next; in the
// other three states it reaches defStaAscAuthScss and is dropped.
constexpr tVemFsmTable<vemFsmNumEvents(eSTAASC_NUM_EVENTS_END), STAASC_NUM_STATES> kStaAscTable = {{
    row(defStaAscAuthTmr, STAASC_WF_AUTH_RSP, validStaAscAuthTmrWfAuthRsp, STAASC_INIT),
    row(defStaAscCntxTmr, STAASC_WF_CNTX_RSP, validStaAscCntxTmrWfCntxRsp, STAASC_INIT),
    row(defStaAscAthrzTmr, STAASC_WF_ATHRZ_RSP, validStaAscAthrzTmrWfAthrzRsp, STAASC_INIT),
    vemFsmDefRow<STAASC_NUM_STATES>(defStaAscMaxTmrs),
    row(defStaAscAscInd, STAASC_INIT, validStaAscAscIndInit, D),
    row(defStaAscReAscInd, STAASC_INIT, validStaAscReAscIndInit, D),
    row(defStaAscAuthScss, STAASC_WF_AUTH_RSP, validStaAscAuthScssWfAuthRsp, STAASC_WF_CNTX_RSP),
    row(defStaAscAuthFail, STAASC_WF_AUTH_RSP, validStaAscAuthFailWfAuthRsp, STAASC_INIT),
    row(defStaAscCntxScss, STAASC_WF_CNTX_RSP, validStaAscCntxScssWfCntxRsp, STAASC_WF_ATHRZ_RSP),
    row(defStaAscCntxFail, STAASC_WF_CNTX_RSP, validStaAscCntxFailWfCntxRsp, STAASC_INIT),
    row(defStaAscAthrzScss, STAASC_WF_ATHRZ_RSP, validStaAscAthrzScssWfAthrzRsp, STAASC_INIT),
    row(defStaAscAthrzFail, STAASC_WF_ATHRZ_RSP, validStaAscAthrzFailWfAthrzRsp, STAASC_INIT),
}};
// This proves only that no cell is empty. The handlers share one type, so two swapped rows would
// still compile.
static_assert(vemFsmTableComplete(kStaAscTable), "every cell of the station association table is filled");

} // namespace

// Entry point for the machine's events. The state is read through getStaAscState, which gives -1
// when the argument has no valid station.
int processStaAscEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_STAASC, kStaAscTable, getStaAscState, eventId, arg);
}
