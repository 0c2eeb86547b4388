/* Channel-selection and DFS machine: the channel at bring-up (fixed, kept
 * or measured), the channel availability check on radar channels, periodic
 * re-selection, channel switches and the fall-back to 20 MHz. */
#include "hvxVemLimSendMsgs.h"
#include "hvxVemRadMisc.h"

namespace {

// Decides which channel a radio's AP comes up on and when it moves later. An event enters through
// processRadChlSelEvent, and the table picks a handler by event and current state; the handler
// sets the next state, arms timers and sends requests. selectChannel leaves its choice in the
// radio context, and applySelectedChannel or verdict acts on it. An event argument is either freed
// by its handler or passed on with the selection result, while timers hold copies of their own. A
// radar check leaves the state alone, so the state tells whether bring-up or a running AP waits
// for it.
int radId(tHvxVemEventArgs *arg)
{
    return getEventArgsRadId(arg);
}

// Selection type 2 pins the configured channel, so a periodic run could not find a different
// primary; it is ruled out here together with a cleared flag or disabled measurements.
bool periodicDfsAllowed(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    return radio->periodicDfsFlag != 0 && arg->nodeCtx->measurementDisabled == 0 && radio->channelSelectionType != 2;
}

// The state is left as it is on purpose of the table: in WF_DFS_MEAS a quiet timer ends in the
// bring-up verdict, in INIT or WF_PRD_DFS_TMR it ends in a switch request. The argument stays with
// the caller.
void startRadarCheck(tHvxVemEventArgs *arg)
{
    vemArgRadio(arg)->measMode = 4;
    sendSttMeasReq(arg);
    startRadChlSelRdrDetTmr(arg);
}

/* After a re-selection while the AP runs. */
void applySelectedChannel(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    // curChannel already holds the new choice, but the radio is not told to switch yet. The
    // request goes out from rdrDetTmrSwitch once the check ends without radar.
    if (radio->radarDetectFlag != 0 && isRadarChannel(arg, radio->curChannel)) {
        startRadarCheck(arg);
        return;
    }
    // A change in either half counts: going from 6/2 to 6/0 keeps the primary and still needs a
    // switch, while 6/2 to 6/2 sends nothing.
    if (radio->curChannel != radio->prevChannel || radio->curSecondaryChannel != radio->prevSecondaryChannel) {
        sendSwitchChannelReq(arg);
        chgRadChlSelState(arg, RADCHLSEL_WF_SWCH_CHL_RSP);
        startRadChlSelSwchChlTmr(arg);
        return;
    }
    // Nothing to switch, so the machine only arms the timer for the next periodic run.
    if (periodicDfsAllowed(arg)) {
        startRadChlSelPrdDfsTmr(arg);
        chgRadChlSelState(arg, RADCHLSEL_WF_PRD_DFS_TMR);
    }
}

/* The station machine's request to fall back to 20 MHz; true when handled
 * (the argument is then freed). */
bool dropSecondaryChannel(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio->dropSecondaryPending != 1)
        return false;
    // Cleared before the switch is sent, so one request drops the secondary channel once.
    radio->dropSecondaryPending = 0;
    // The old pair is saved because the switch timeout handler compares it with the new one. From
    // 6/2 this leaves previous 6/2 and current 6/0, which that handler recognises as a mere drop
    // of the secondary.
    radio->prevChannel = radio->curChannel;
    radio->prevSecondaryChannel = radio->curSecondaryChannel;
    radio->curSecondaryChannel = 0;
    sendSwitchChannelReq(arg);
    chgRadChlSelState(arg, RADCHLSEL_WF_SWCH_CHL_RSP);
    startRadChlSelSwchChlTmr(arg);
    freeEventArgs(arg);
    return true;
}

// Used once a switch has been answered: the machine either waits for the next periodic run or
// parks in INIT, the state that accepts new selection, DFS and switch requests.
void periodicOrIdle(tHvxVemEventArgs *arg)
{
    if (periodicDfsAllowed(arg)) {
        startRadChlSelPrdDfsTmr(arg);
        chgRadChlSelState(arg, RADCHLSEL_WF_PRD_DFS_TMR);
    } else {
        chgRadChlSelState(arg, RADCHLSEL_INIT);
    }
}

/* The verdict to the AP bring-up machine; the argument travels with it. */
void verdict(tHvxVemEventArgs *arg)
{
    // The state is changed first because the argument is needed for it and is given away by the
    // send. Callers must not free or read the argument after this.
    chgRadChlSelState(arg, RADCHLSEL_INIT);
    sendSelChlScss(arg);
}

// Shared body for events that mean nothing in the current state: they are logged and dropped, not
// queued, and the state stays. The free comes last because the log line reads the argument.
int logFree(tHvxVemEventArgs *arg, const char *name)
{
    HVX_ASF_LOGF(3, "Radio (%d) %s - State %s", radId(arg), name, getRadChlSelStateName(arg));
    freeEventArgs(arg);
    return 0;
}

// Takes the cancel function of the timer that fired. Its result decides the ownership: zero or
// more frees the argument here, a negative value leaves it alone.
int logTimer(tHvxVemEventArgs *arg, const char *name, int (*cancel)(tHvxVemEventArgs *))
{
    HVX_ASF_LOGF(3, "Radio (%d) %s Timer Expired - State %s", radId(arg), name, getRadChlSelStateName(arg));
    freeEventArgsIf(arg, cancel(arg) >= 0);
    return 0;
}

// The default timer handlers differ in the logged name and in the cancel function. The two must
// belong to the same timer, or an expiry would cancel a different one.
int defRadChlSelPrdDfsTmr(tHvxVemEventArgs *arg, int32_t)
{
    return logTimer(arg, "defRadChlSelPrdDfsTmr", cancelRadChlSelPrdDfsTmr);
}

int defRadChlSelSttChlSelTmr(tHvxVemEventArgs *arg, int32_t)
{
    return logTimer(arg, "defRadChlSelSttChlSelTmr", cancelRadChlSelSttChlSelTmr);
}

int defRadChlSelSwchChlTmr(tHvxVemEventArgs *arg, int32_t)
{
    return logTimer(arg, "defRadChlSelSwchChlTmr", cancelRadChlSelSwchChlTmr);
}

int defRadChlSelRdrDetTmr(tHvxVemEventArgs *arg, int32_t)
{
    return logTimer(arg, "defRadChlSelRdrDetTmr", cancelRadChlSelRdrDetTmr);
}

// Fills the row that separates the timer events from the message events. No timer belongs to it,
// so there is nothing to cancel.
int defRadChlSelMaxTmrs(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "Radio (%d) %s Should not be here - State %s", radId(arg), "defRadChlSelMaxTmrs",
                 getRadChlSelStateName(arg));
    freeEventArgs(arg);
    return 0;
}

// A selection request outside INIT is dropped, so a second one cannot restart a measurement that
// is already under way.
int defRadChlSelSelChlReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadChlSelSelChlReq");
}

// Catches a report that comes after the select timer has already produced a verdict, since the
// state is then no longer WF_DFS_MEAS.
int defRadChlSelDfsMeasInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadChlSelDfsMeasInd");
}

int defRadChlSelNmDfsReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadChlSelNmDfsReq");
}

int defRadChlSelSttPrdDfsReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadChlSelSttPrdDfsReq");
}

int defRadChlSelStpPrdDfsReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadChlSelStpPrdDfsReq");
}

// Catches a late success after the switch timer has run out and the machine has moved on.
int defRadChlSelSwchChlScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadChlSelSwchChlScss");
}

int defRadChlSelSwchChlFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadChlSelSwchChlFail");
}

int defRadChlSelRdrDetInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadChlSelRdrDetInd");
}

int defRadChlSelSwchChlReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadChlSelSwchChlReq");
}

/* ---- Bring-up ---- */

int validRadChlSelSelChlReqInit(tHvxVemEventArgs *arg, int32_t)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    // The bring-up machine may have been reset while the request was queued. It no longer waits
    // for a channel then, so no verdict is sent.
    if (radio->radEnbApState != RADENBAP_WF_CHL_SEL) {
        HVX_ASF_LOGF(5, "Radio (%d), Enable AP state machine has been reset", radId(arg));
        freeEventArgs(arg);
        return 0;
    }
    /* A driver reset keeps the channel for this one bring-up only. */
    bool keep = (radio->resetReason == RAD_RESET_BY_DRIVER || radio->keepChannel != 0) && radio->curChannel != 0;
    radio->keepChannel = 0;
    buildCandidateList(arg);
    // The fixed channel is tested before the kept one, so a configured channel wins even when the
    // last channel was to be kept.
    if (radio->channelSelectionType == 2) {
        filterCandidateList(arg);
        radio->curChannel = radio->configuredChannel;
        radio->curSecondaryChannel = radio->channelBondingMode != 0 ? radio->configuredSecondaryChannel : 0;
        verdict(arg);
        return 0;
    }
    // The current channel and secondary go out unchanged and no measurement is started. A current
    // channel of 0 never gets here, because keep requires a nonzero one.
    if (keep) {
        verdict(arg);
        return 0;
    }
    filterCandidateList(arg);
    // Nothing is left to measure when the list was empty or all its channels are in the radar
    // list. The failure message takes the argument along, so it is not freed here.
    if (radio->numFilteredCandidates == 0) {
        HVX_ASF_LOGF(5, "Radio (%d) Channel Select Failed with %d channel(s) available", radId(arg), 0);
        chgRadChlSelState(arg, RADCHLSEL_INIT);
        sendSelChlFail(arg);
        return 0;
    }
    // Mode 0 is set for the selection measurement; it must be written before the request, as
    // startRadarCheck may have left 4 from an earlier run.
    radio->measMode = 0;
    sendSttMeasReq(arg);
    // Bounds the wait for the report to 10 seconds. The timer works on its own copy, which is why
    // the argument can be freed below.
    startRadChlSelSttChlSelTmr(arg);
    chgRadChlSelState(arg, RADCHLSEL_WF_DFS_MEAS);
    freeEventArgs(arg);
    return 0;
}

int validRadChlSelDfsMeasIndWfDfsMeas(tHvxVemEventArgs *arg, int32_t)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    HVX_ASF_LOGF(6, "Radio (%d) DFS Meas Ind", radId(arg));
    // The choice must come before the radar test, which looks at the new curChannel.
    selectChannel(arg);
    stopRadChlSelSttChlSelTmr(arg);
    // A radar channel gets no verdict yet. The machine stays in WF_DFS_MEAS, where the radar timer
    // or a radar indication finishes the bring-up.
    if (radio->radarDetectFlag != 0 && isRadarChannel(arg, radio->curChannel)) {
        startRadarCheck(arg);
        freeEventArgs(arg);
        return 0;
    }
    verdict(arg);
    return 0;
}

int validRadChlSelSttChlSelTmrWfDfsMeas(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(5, "Radio (%d) Channel Select Timer Expired", radId(arg));
    cancelRadChlSelSttChlSelTmr(arg);
    // No report came in time, yet a channel is still chosen from the measurement data held in the
    // radio context, so the bring-up machine gets its answer.
    selectChannel(arg);
    verdict(arg);
    return 0;
}

void logNoRadar(tHvxVemEventArgs *arg)
{
    HVX_ASF_LOGF(5, "Radio (%d) RADAR Detect Timer Expired. No RADAR was detected on Channel (%d)\n.", radId(arg),
                 vemArgRadio(arg)->curChannel);
}

// The check ran its full time without a radar indication, so the channel chosen earlier is
// reported unchanged.
int validRadChlSelRdrDetTmrWfDfsMeas(tHvxVemEventArgs *arg, int32_t)
{
    logNoRadar(arg);
    cancelRadChlSelRdrDetTmr(arg);
    verdict(arg);
    return 0;
}

int validRadChlSelRdrDetIndWfDfsMeas(tHvxVemEventArgs *arg, int32_t)
{
    // Stopped before the new choice, because startRadarCheck may start the same timer again for
    // the next channel. The round repeats, still in WF_DFS_MEAS, until a chosen channel is no
    // radar channel or a check stays quiet.
    stopRadChlSelRdrDetTmr(arg);
    selectChannel(arg);
    if (isRadarChannel(arg, vemArgRadio(arg)->curChannel)) {
        startRadarCheck(arg);
        freeEventArgs(arg);
        return 0;
    }
    verdict(arg);
    return 0;
}

/* ---- Periodic DFS ---- */

int validRadChlSelSttPrdDfsReqInit(tHvxVemEventArgs *arg, int32_t)
{
    // Periodic runs re-select the channel of a running AP, so without one the request is dropped
    // and the state stays INIT.
    if (vemArgRadio(arg)->radState == RAD_AP_ENB) {
        startRadChlSelPrdDfsTmr(arg);
        chgRadChlSelState(arg, RADCHLSEL_WF_PRD_DFS_TMR);
    } else {
        HVX_ASF_LOGF(5, "Radio (%d), AP not enabled", radId(arg));
    }
    freeEventArgs(arg);
    return 0;
}

int validRadChlSelPrdDfsTmrWfPrdDfsTmr(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(5, "Radio (%d) Periodic DFS Timer Expired", radId(arg));
    selectChannel(arg);
    // The expired timer has to be cleared before applySelectedChannel, which may arm the same
    // timer for the next run; in the other order the new one would be cancelled.
    cancelRadChlSelPrdDfsTmr(arg);
    applySelectedChannel(arg);
    freeEventArgs(arg);
    return 0;
}

// The one handler here that reads the next state from the table, where this cell holds
// RADCHLSEL_INIT. The others ignore that parameter and set their state themselves.
int validRadChlSelStpPrdDfsReqWfPrdDfsTmr(tHvxVemEventArgs *arg, int32_t next)
{
    stopRadChlSelPrdDfsTmr(arg);
    chgRadChlSelState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadChlSelNmDfsReqInit(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(5, "Radio (%d) NM DFS Request in INIT", radId(arg));
    if (vemArgRadio(arg)->radState != RAD_AP_ENB) {
        HVX_ASF_LOGF(5, "Radio (%d), AP not enabled", radId(arg));
    } else {
        // Select and apply belong together: the first saves the old channel and the second
        // compares against it to decide on a switch.
        selectChannel(arg);
        applySelectedChannel(arg);
    }
    freeEventArgs(arg);
    return 0;
}

int validRadChlSelNmDfsReqWfPrdDfsTmr(tHvxVemEventArgs *arg, int32_t)
{
    // The request replaces the pending periodic run. Stopping comes first because
    // applySelectedChannel may arm the timer again.
    stopRadChlSelPrdDfsTmr(arg);
    HVX_ASF_LOGF(5, "Radio (%d) NM DFS Request in WF_PRD_DFS_TMR", radId(arg));
    selectChannel(arg);
    applySelectedChannel(arg);
    freeEventArgs(arg);
    return 0;
}

/* ---- Channel availability check and radar while the AP runs ---- */

int rdrDetTmrSwitch(tHvxVemEventArgs *arg)
{
    // Sends the switch that applySelectedChannel held back for the check; curChannel has named the
    // checked channel since then.
    logNoRadar(arg);
    cancelRadChlSelRdrDetTmr(arg);
    sendSwitchChannelReq(arg);
    chgRadChlSelState(arg, RADCHLSEL_WF_SWCH_CHL_RSP);
    startRadChlSelSwchChlTmr(arg);
    freeEventArgs(arg);
    return 0;
}

int validRadChlSelRdrDetTmrInit(tHvxVemEventArgs *arg, int32_t)
{
    return rdrDetTmrSwitch(arg);
}

int validRadChlSelRdrDetTmrWfPrdDfsTmr(tHvxVemEventArgs *arg, int32_t)
{
    return rdrDetTmrSwitch(arg);
}

int validRadChlSelRdrDetIndInit(tHvxVemEventArgs *arg, int32_t)
{
    // The radar timer is stopped first, since the next choice may be a radar channel too and start
    // it again.
    stopRadChlSelRdrDetTmr(arg);
    selectChannel(arg);
    applySelectedChannel(arg);
    freeEventArgs(arg);
    return 0;
}

int validRadChlSelRdrDetIndWfPrdDfsTmr(tHvxVemEventArgs *arg, int32_t)
{
    stopRadChlSelRdrDetTmr(arg);
    selectChannel(arg);
    // Both timers can be running here: a periodic one and the radar check. Each is stopped before
    // applySelectedChannel, which may restart either.
    stopRadChlSelPrdDfsTmr(arg);
    applySelectedChannel(arg);
    freeEventArgs(arg);
    return 0;
}

/* ---- Switch outcome ---- */

int validRadChlSelSwchChlTmrWfSwchChlRsp(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(5, "Radio (%d) Switch Channel Timer Expired in WF_SWCH_CHL_RSP", radId(arg));
    cancelRadChlSelSwchChlTmr(arg);
    tHvxVemRadContext *radio = vemArgRadio(arg);
    // With periodic runs allowed, an unanswered switch costs no reset; the next run simply chooses
    // again.
    if (periodicDfsAllowed(arg)) {
        startRadChlSelPrdDfsTmr(arg);
        chgRadChlSelState(arg, RADCHLSEL_WF_PRD_DFS_TMR);
    } else if (radio->curChannel == radio->prevChannel && radio->curSecondaryChannel == 0 &&
               radio->prevSecondaryChannel != 0) {
        /* Only the secondary channel was dropped: stations keep the primary
         * either way, while a reset would bring the pair back and throw
         * every station off, again for each station without bonding. */
        HVX_ASF_LOGF(5, "Radio (%d) Secondary Channel dropped, Chan(%d)", radId(arg), radio->curChannel);
        chgRadChlSelState(arg, RADCHLSEL_INIT);
    } else {
        // Reached when the primary changed, or when there was no secondary to drop. A move from
        // 1/5 to 11/0 ends here, while 6/2 to 6/0 took the branch above.
        radResetRadio(arg, RAD_RESET_GENERIC);
        chgRadChlSelState(arg, RADCHLSEL_INIT);
    }
    freeEventArgs(arg);
    return 0;
}

int validRadChlSelSwchChlScssWfSwchChlRsp(tHvxVemEventArgs *arg, int32_t)
{
    stopRadChlSelSwchChlTmr(arg);
    tHvxVemRadContext *radio = vemArgRadio(arg);
    // The radar mark is cleared only by a confirmed switch; a timeout or a failed switch leaves it
    // set.
    if (radio->radarDetected == 1) {
        radio->radarDetected = 0;
        HVX_ASF_LOGF(7, "Resetting the RADAR detected flag.");
    }
    periodicOrIdle(arg);
    freeEventArgs(arg);
    return 0;
}

// A reported failure is milder than silence: unlike the timeout handler, this one never resets the
// radio.
int validRadChlSelSwchChlFailWfSwchChlRsp(tHvxVemEventArgs *arg, int32_t)
{
    stopRadChlSelSwchChlTmr(arg);
    periodicOrIdle(arg);
    freeEventArgs(arg);
    return 0;
}

int switchRequest(tHvxVemEventArgs *arg)
{
    // A handled drop has already freed the argument, so this must return at once. Any other switch
    // request runs a full new selection.
    if (dropSecondaryChannel(arg))
        return 0;
    selectChannel(arg);
    applySelectedChannel(arg);
    freeEventArgs(arg);
    return 0;
}

int validRadChlSelSwchChlReqInit(tHvxVemEventArgs *arg, int32_t)
{
    return switchRequest(arg);
}

int validRadChlSelSwchChlReqWfPrdDfsTmr(tHvxVemEventArgs *arg, int32_t)
{
    // Both outcomes of switchRequest leave or restart the periodic wait, so the old timer must be
    // gone before.
    stopRadChlSelPrdDfsTmr(arg);
    return switchRequest(arg);
}

// N marks cells whose handler just drops the event; D marks cells where the handler picks the next
// state at run time.
constexpr int32_t N = VEM_FSM_NEXT_NONE;
constexpr int32_t D = VEM_FSM_NEXT_DECIDE;

// Builds the row of an event that has a real handler in one state s; the default handler serves
// the remaining states.
constexpr auto row(tHvxVemFsmHandler def, int s, tHvxVemFsmHandler valid, int32_t next)
{
    return vemFsmRow<RADCHLSEL_NUM_STATES>(def, s, valid, next);
}

// Rows follow the event order and columns the state order: INIT, WF_DFS_MEAS, WF_PRD_DFS_TMR,
// WF_SWCH_CHL_RSP. A new event or state needs its cells at the matching place. In the radar timer
// row, the second cell gives the bring-up verdict, and the first and third send a switch.
constexpr tVemFsmTable<vemFsmNumEvents(eRADCHLSEL_NUM_EVENTS_END), RADCHLSEL_NUM_STATES> kRadChlSelTable = {{
    row(defRadChlSelPrdDfsTmr, RADCHLSEL_WF_PRD_DFS_TMR, validRadChlSelPrdDfsTmrWfPrdDfsTmr, D),
    row(defRadChlSelSttChlSelTmr, RADCHLSEL_WF_DFS_MEAS, validRadChlSelSttChlSelTmrWfDfsMeas, RADCHLSEL_INIT),
    row(defRadChlSelSwchChlTmr, RADCHLSEL_WF_SWCH_CHL_RSP, validRadChlSelSwchChlTmrWfSwchChlRsp, D),
    /* eRADCHLSEL_RDR_DET_TMR */
    {{{validRadChlSelRdrDetTmrInit, RADCHLSEL_WF_SWCH_CHL_RSP},
      {validRadChlSelRdrDetTmrWfDfsMeas, RADCHLSEL_INIT},
      {validRadChlSelRdrDetTmrWfPrdDfsTmr, RADCHLSEL_WF_SWCH_CHL_RSP},
      {defRadChlSelRdrDetTmr, N}}},
    vemFsmDefRow<RADCHLSEL_NUM_STATES>(defRadChlSelMaxTmrs),
    row(defRadChlSelSelChlReq, RADCHLSEL_INIT, validRadChlSelSelChlReqInit, D),
    row(defRadChlSelDfsMeasInd, RADCHLSEL_WF_DFS_MEAS, validRadChlSelDfsMeasIndWfDfsMeas, D),
    /* eRADCHLSEL_NM_DFS_REQ */
    {{{validRadChlSelNmDfsReqInit, D},
      {defRadChlSelNmDfsReq, N},
      {validRadChlSelNmDfsReqWfPrdDfsTmr, D},
      {defRadChlSelNmDfsReq, N}}},
    row(defRadChlSelSttPrdDfsReq, RADCHLSEL_INIT, validRadChlSelSttPrdDfsReqInit, D),
    row(defRadChlSelStpPrdDfsReq, RADCHLSEL_WF_PRD_DFS_TMR, validRadChlSelStpPrdDfsReqWfPrdDfsTmr, RADCHLSEL_INIT),
    row(defRadChlSelSwchChlScss, RADCHLSEL_WF_SWCH_CHL_RSP, validRadChlSelSwchChlScssWfSwchChlRsp, D),
    row(defRadChlSelSwchChlFail, RADCHLSEL_WF_SWCH_CHL_RSP, validRadChlSelSwchChlFailWfSwchChlRsp, D),
    /* eRADCHLSEL_RDR_DET_IND */
    {{{validRadChlSelRdrDetIndInit, D},
      {validRadChlSelRdrDetIndWfDfsMeas, D},
      {validRadChlSelRdrDetIndWfPrdDfsTmr, D},
      {defRadChlSelRdrDetInd, N}}},
    /* eRADCHLSEL_SWCH_CHL_REQ */
    {{{validRadChlSelSwchChlReqInit, D},
      {defRadChlSelSwchChlReq, N},
      {validRadChlSelSwchChlReqWfPrdDfsTmr, D},
      {defRadChlSelSwchChlReq, N}}},
}};
static_assert(vemFsmTableComplete(kRadChlSelTable), "every cell of the channel-selection table is filled");

} // namespace

// Entry point for this machine's events. The state is read through getRadChlSelState, so the
// handler is chosen by the state of the radio named in the argument.
int processRadChlSelEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_RADCHLSEL, kRadChlSelTable, getRadChlSelState, eventId, arg);
}
