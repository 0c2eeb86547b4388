/* Radio persona machine: runs a radio as an AP, bounds its start and stop
 * with timers and restarts it after resets and failures. */
#include "hvxVemAaSendMsgs.h"
#include "hvxVemLimSendMsgs.h"
#include "hvxVemRadMisc.h"

namespace {

int radId(tHvxVemEventArgs *arg)
{
    return getEventArgsRadId(arg);
}

// Ends the life of the argument: callers return at once and must not touch it afterwards. The 0 it
// returns is passed on as the handler's own result.
int logFree(tHvxVemEventArgs *arg, int level, const char *name)
{
    HVX_ASF_LOGF(level, "Radio (%d), %s - State %s", radId(arg), name, getRadStateName(arg));
    freeEventArgs(arg);
    return 0;
}

// Catches a start-timer expiry in any state but RAD_WF_AP_STT. The argument is freed on the
// condition that the cancel call gave a result of 0 or more, and the state stays as it is.
int defRadApSttTmr(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "Radio (%d), %s Timer Expired - State %s", radId(arg), "defRadApSttTmr", getRadStateName(arg));
    freeEventArgsIf(arg, cancelRadApSttTmr(arg) >= 0);
    return 0;
}

int defRadApStpTmr(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "Radio (%d), %s Timer Expired - State %s", radId(arg), "defRadApStpTmr", getRadStateName(arg));
    freeEventArgsIf(arg, cancelRadApStpTmr(arg) >= 0);
    return 0;
}

// Fills the row of the end marker that follows the timer events, so that the table has no empty
// cell there.
int defRadMaxTmrs(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "Radio (%d), %s Should not be here - State %s", radId(arg), "defRadMaxTmrs",
                 getRadStateName(arg));
    freeEventArgs(arg);
    return 0;
}

int defRadSetPersAp(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, 6, "defRadSetPersAp");
}

int defRadApSttScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, 3, "defRadApSttScss");
}

int defRadApSttFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, 3, "defRadApSttFail");
}

int defRadApStpRsp(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, 3, "defRadApStpRsp");
}

int defRadRdrDetInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, 6, "defRadRdrDetInd");
}

int defRadBcastKeyInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, 3, "defRadBcastKeyInd");
}

int defRadSetCntxRsp(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, 3, "defRadSetCntxRsp");
}

int defRadRstPers(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, 3, "defRadRstPers");
}

/* Stop the AP: the tear-down machine takes the argument, the stop timer
 * bounds it. */
void stopAp(tHvxVemEventArgs *arg)
{
    // The new state is set while the argument is still ours; after the request is posted it
    // belongs to the tear-down machine.
    chgRadState(arg, RAD_WF_AP_STP);
    // The copy has to be made before the request gives the original away. If there is no copy, the
    // stop goes ahead without a timer.
    tHvxVemEventArgs *timerArg = vemCopyArgs(arg);
    sendApStpReq(arg);
    if (timerArg != nullptr)
        startRadApStpTmrWith(timerArg);
    freeEventArgsIf(arg, 0);
}

/* Start the AP: the bring-up machine takes the argument, the start timer
 * bounds it. */
void startAp(tHvxVemEventArgs *arg)
{
    chgRadState(arg, RAD_WF_AP_STT);
    tHvxVemEventArgs *timerArg = vemCopyArgs(arg);
    sendApSttReq(arg);
    if (timerArg != nullptr)
        startRadApSttTmrWith(timerArg);
    freeEventArgsIf(arg, 0);
}

/* The AP is down: an enabled radio tries again in 30 s, as after any failed
 * start; a disabled one keeps no persona. */
void retryIfEnabled(tHvxVemEventArgs *arg)
{
    // Does not free the argument: both callers do so after the call. They also move to RAD_INIT
    // first, the state in which a set-persona event starts the AP.
    if (vemArgRadio(arg)->adminStatus == 1) {
        chgRadPersonaAp(arg);
        startNodeR0SttFailTmr(arg);
    } else if (vemArgRadio(arg)->curPersona != eVEM_UNKNOWN) {
        chgRadPersonaUnknown(arg);
    }
}

int validRadSetPersApInit(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(6, "Radio (%d), %s - State %s", radId(arg), "validRadSetPersApInit", getRadStateName(arg));
    if (vemArgRadio(arg)->adminStatus != 1) {
        /* Whatever asked for it, a disabled radio stays down. */
        HVX_ASF_LOGF(5, "Radio (%d) is administratively disabled, AP not started", radId(arg));
        // The radio stays in RAD_INIT, because startAp, which would change the state, is not
        // reached.
        chgRadPersonaUnknown(arg);
        freeEventArgs(arg);
        return 0;
    }
    // The persona must be AP before the start: validRadApSttScssWfApStt stops an AP that comes up
    // under any other persona.
    chgRadPersonaAp(arg);
    startAp(arg);
    return 0;
}

// A request for an AP during the stop is only noted in the persona. When the stop response
// arrives, validRadApStpRspWfApStp finds eVEM_AP and starts the AP at once if the radio is
// enabled.
int validRadSetPersApWfApStp(tHvxVemEventArgs *arg, int32_t next)
{
    HVX_ASF_LOGF(6, "Radio (%d), %s - State %s", radId(arg), "validRadSetPersApWfApStp", getRadStateName(arg));
    chgRadPersonaAp(arg);
    chgRadState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadApSttTmrWfApStt(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "Radio (%d), %s Timer Expired - State %s", radId(arg), "validRadApSttTmrWfApStt",
                 getRadStateName(arg));
    cancelRadApSttTmr(arg);
    freeRadTimers(arg);
    // The reset comes before stopAp posts its request, since the tear-down machine acts on a stop
    // request only in RADDSBAP_INIT and drops it in its other states.
    resetRadSubStates(arg);
    // With the persona unknown, the stop response leads to RAD_INIT and the delayed retry instead
    // of an immediate restart.
    chgRadPersonaUnknown(arg);
    stopAp(arg);
    return 0;
}

// Here the bring-up has reported its own end, so unlike the timeout case it is enough to stop the
// start timer before tearing down.
int validRadApSttFailWfApStt(tHvxVemEventArgs *arg, int32_t)
{
    stopRadApSttTmr(arg);
    chgRadPersonaUnknown(arg);
    stopAp(arg);
    return 0;
}

int validRadApSttScssWfApStt(tHvxVemEventArgs *arg, int32_t)
{
    stopRadApSttTmr(arg);
    tHvxVemRadContext *radio = vemArgRadio(arg);
    tHvxVemNodeContext *node = arg->nodeCtx;
    if (radio->curPersona != eVEM_AP) {
        // The agent is told first, because stopAp gives the argument away.
        sendAaApDsbInd(arg);
        stopAp(arg);
        return 0;
    }
    int index = 0;
    // The persona is left at AP on purpose of the restart: once the stop response arrives, an
    // enabled radio starts again without the 30 s wait.
    if (radio->radarDetectFlag != 0 && isChlInRadarList(arg, radio->curChannel, &index)) {
        stopAp(arg);
        return 0;
    }
    setRadOpEnabled(arg);
    sendAaApEnbInd(arg);
    if (node->measurementDisabled == 0) {
        if (radio->channelSelectionType != 2 && (radio->randomFirstDfs != 0 || radio->periodicDfsFlag != 0)) {
            // The jitter is drawn from 1 up to a fifth of the period. An unset timer counts as
            // 60000, giving 1 to 12000; a timer of 1800 gives 1 to 360.
            uint32_t period = radio->periodicDfsTmr != 0 ? static_cast<uint32_t>(radio->periodicDfsTmr) : 60000u;
            radio->prdDfsJitter = getRandRange(1, static_cast<int32_t>(period * 20u / 100u));
            sendSttPrdDfsReq(arg);
        }
        radio->measMode = 1;
        sendSttMeasReq(arg);
    }
    chgRadState(arg, RAD_AP_ENB);
    freeEventArgs(arg);
    return 0;
}

int validRadApStpTmrWfApStp(tHvxVemEventArgs *arg, int32_t next)
{
    HVX_ASF_LOGF(3, "Radio (%d), %s Timer Expired - State %s", radId(arg), "validRadApStpTmrWfApStp",
                 getRadStateName(arg));
    cancelRadApStpTmr(arg);
    freeRadTimers(arg);
    resetRadSubStates(arg);
    vemArgRadio(arg)->resetReason = RAD_RESET_GENERIC;
    chgRadState(arg, next);
    // Even if an AP was requested during the stop, a stop that timed out is followed by the
    // delayed retry, not by a direct start.
    retryIfEnabled(arg);
    freeEventArgs(arg);
    return 0;
}

int validRadApStpRspWfApStp(tHvxVemEventArgs *arg, int32_t)
{
    stopRadApStpTmr(arg);
    tHvxVemRadContext *radio = vemArgRadio(arg);
    /* The reason is rewritten for the next stop; remember a driver reset for
     * the channel choice of the restart. */
    radio->keepChannel = radio->resetReason == RAD_RESET_BY_DRIVER ? 1 : 0;
    // After reason 535 keepChannel is 1, after any other it is 0, so a 1 from an earlier stop does
    // not linger. Both end with reason 911.
    radio->resetReason = RAD_RESET_GENERIC;
    // The persona is still AP after a stop for radar at start-up, or if a set-persona event came
    // during the stop. startAp takes the argument, hence the return without freeing it.
    if (radio->curPersona == eVEM_AP && radio->adminStatus == 1) {
        startAp(arg);
        return 0;
    }
    chgRadState(arg, RAD_INIT);
    retryIfEnabled(arg);
    freeEventArgs(arg);
    return 0;
}

int resetAndStop(tHvxVemEventArgs *arg)
{
    freeRadTimers(arg);
    resetRadSubStates(arg);
    chgRadPersonaUnknown(arg);
    stopAp(arg);
    return 0;
}

int validRadRstPersWfApStt(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(5, "Radio (%d), %s - State %s", radId(arg), "validRadRstPersWfApStt", getRadStateName(arg));
    return resetAndStop(arg);
}

// A stop is already under way, so no second one is posted. Clearing the persona withdraws an AP
// request noted earlier in the stop: the last event before the response wins.
int validRadRstPersWfApStp(tHvxVemEventArgs *arg, int32_t next)
{
    HVX_ASF_LOGF(6, "Radio (%d), %s - State %s", radId(arg), "validRadRstPersWfApStp", getRadStateName(arg));
    chgRadPersonaUnknown(arg);
    chgRadState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadRstPersApEnb(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(6, "Radio (%d), %s - State %s", radId(arg), "validRadRstPersApEnb", getRadStateName(arg));
    return resetAndStop(arg);
}

int validRadBcastKeyIndApEnb(tHvxVemEventArgs *arg, int32_t next)
{
    sendSetContextReq(arg, 255);
    chgRadState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadSetCntxRspApEnb(tHvxVemEventArgs *arg, int32_t next)
{
    chgRadState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadRdrDetIndApEnb(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(6, "Radio (%d), %s - State %s", radId(arg), "validRadRdrDetIndApEnb", getRadStateName(arg));
    int index = 0;
    // Radar on a channel other than the current one needs no switch, so the event ends here.
    if (!isCurChlInRadarList(arg, &index)) {
        freeEventArgs(arg);
        return 0;
    }
    HVX_ASF_LOGF(5,
                 "RADAR detected on current operating channel! Radio (%d) will try and switch to another "
                 "RADAR-free channel.\n",
                 radId(arg));
    vemArgRadio(arg)->radarDetected = 1;
    // The switch request takes the argument, so it is not freed here. The radio remains in
    // RAD_AP_ENB during the switch.
    sendSwchChlReq(arg);
    freeEventArgsIf(arg, 0);
    return 0;
}

// D marks cells whose handler picks among several next states, N those that leave the state alone.
// Handlers that ignore their second parameter set the state themselves, so the cell's value does
// not force it: validRadSetPersApInit can stay in RAD_INIT.
constexpr int32_t D = VEM_FSM_NEXT_DECIDE;
constexpr int32_t N = VEM_FSM_NEXT_NONE;

// Rows follow the order of the event enum; columns are RAD_INIT, RAD_WF_AP_STT, RAD_WF_AP_STP and
// RAD_AP_ENB. A new event or state needs its row or column at the matching position.
constexpr tVemFsmTable<vemFsmNumEvents(eRAD_NUM_EVENTS_END), RAD_NUM_STATES> kRadTable = {{
    /* eRAD_AP_STT_TMR */
    {{{defRadApSttTmr, N}, {validRadApSttTmrWfApStt, RAD_WF_AP_STP}, {defRadApSttTmr, N}, {defRadApSttTmr, N}}},
    /* eRAD_AP_STP_TMR */
    {{{defRadApStpTmr, N}, {defRadApStpTmr, N}, {validRadApStpTmrWfApStp, RAD_INIT}, {defRadApStpTmr, N}}},
    /* eRAD_MAX_TMRS */
    {{{defRadMaxTmrs, N}, {defRadMaxTmrs, N}, {defRadMaxTmrs, N}, {defRadMaxTmrs, N}}},
    /* eRAD_SET_PERS_AP */
    {{{validRadSetPersApInit, RAD_WF_AP_STT},
      {defRadSetPersAp, N},
      {validRadSetPersApWfApStp, RAD_WF_AP_STP},
      {defRadSetPersAp, N}}},
    /* eRAD_AP_STT_SCSS */
    {{{defRadApSttScss, N}, {validRadApSttScssWfApStt, D}, {defRadApSttScss, N}, {defRadApSttScss, N}}},
    /* eRAD_AP_STT_FAIL */
    {{{defRadApSttFail, N}, {validRadApSttFailWfApStt, RAD_WF_AP_STP}, {defRadApSttFail, N}, {defRadApSttFail, N}}},
    /* eRAD_AP_STP_RSP */
    {{{defRadApStpRsp, N}, {defRadApStpRsp, N}, {validRadApStpRspWfApStp, D}, {defRadApStpRsp, N}}},
    /* eRAD_RDR_DET_IND */
    {{{defRadRdrDetInd, N}, {defRadRdrDetInd, N}, {defRadRdrDetInd, N}, {validRadRdrDetIndApEnb, RAD_AP_ENB}}},
    /* eRAD_BCAST_KEY_IND */
    {{{defRadBcastKeyInd, N}, {defRadBcastKeyInd, N}, {defRadBcastKeyInd, N}, {validRadBcastKeyIndApEnb, RAD_AP_ENB}}},
    /* eRAD_SET_CNTX_RSP */
    {{{defRadSetCntxRsp, N}, {defRadSetCntxRsp, N}, {defRadSetCntxRsp, N}, {validRadSetCntxRspApEnb, RAD_AP_ENB}}},
    /* eRAD_RST_PERS */
    {{{defRadRstPers, N},
      {validRadRstPersWfApStt, RAD_WF_AP_STP},
      {validRadRstPersWfApStp, RAD_WF_AP_STP},
      {validRadRstPersApEnb, RAD_WF_AP_STP}}},
}};
static_assert(vemFsmTableComplete(kRadTable), "every cell of the radio persona table is filled");

} // namespace

int processRadEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_RAD, kRadTable, getRadState, eventId, arg);
}
