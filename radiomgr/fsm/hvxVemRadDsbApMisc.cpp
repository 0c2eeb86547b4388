/* AP tear-down machine: its state family and its stop-BSS timer. */
#include "hvxVemRadMisc.h"

namespace {

// Runs when the stop-BSS response timer fires. The data pointer has to be the tHvxVemEventArgs the
// timer was started with; radDsbApTmrExpiry then has it posted as an event through
// sendRadDsbApTmrEvent.
void radDsbApStpBssRspTmrCb(void *data)
{
    radDsbApTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eRADDSBAP_STP_BSS_RSP_TMR);
}

} // namespace

// One row per timer, picked by the index part of the event id. The radios share this table, and
// the 10000 here gives way to the 3000 that startRadDsbApStpBssRspTmr writes before it starts the
// timer.
tHvxVemFsmTimer radDsbApTimerTable[VEM_RADDSBAP_NUM_TMRS] = {
    {radDsbApStpBssRspTmrCb, 10000, "RADDSBAPSTP_BSS_RSP_TMR"},
};

namespace {

// Indexed by state number, so the order must follow the state enum: state 1, for example, is
// logged as RADDSBAP_WF_STP_BSS_RSP.
constexpr std::array<const char *, RADDSBAP_NUM_STATES> kRadDsbApStateNames = {
    "RADDSBAP_INIT", "RADDSBAP_WF_STP_BSS_RSP", "RADDSBAP_WF_RAD_DSB_RSP"};

} // namespace

int getRadDsbApState(tHvxVemEventArgs *arg)
{
    return vemGetRadioState(arg, &tHvxVemRadContext::radDsbApState);
}

void chgRadDsbApState(tHvxVemEventArgs *arg, int state)
{
    vemChgRadioState(arg, state, &tHvxVemRadContext::radDsbApState, kRadDsbApStateNames, "chgRadDsbApState", "Disable Ap ");
}

const char *getRadDsbApStateName(tHvxVemEventArgs *arg)
{
    return vemRadioStateName(arg, &tHvxVemRadContext::radDsbApState, kRadDsbApStateNames);
}

/* ---- AP tear-down timer ---- */

int startRadDsbApTmr(tHvxAsfTimer **slots, uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmTmrStart("RadDsbAp", slots, VEM_RADDSBAP_NUM_TMRS, VEM_EVENT_INDEX(eventId), radDsbApTimerTable,
                          arg);
}

// Hands back the arguments kept with the timer. The caller has to free them, as
// stopRadDsbApStpBssRspTmr does.
tHvxVemEventArgs *stopRadDsbApTmr(tHvxAsfTimer **slots, uint32_t eventId)
{
    return vemFsmTmrStop(slots, VEM_RADDSBAP_NUM_TMRS, VEM_EVENT_INDEX(eventId));
}

int cancelRadDsbApTmr(tHvxAsfTimer **slots, uint32_t eventId)
{
    return vemFsmTmrCancel(slots, VEM_RADDSBAP_NUM_TMRS, VEM_EVENT_INDEX(eventId));
}

void radDsbApTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId)
{
    vemFsmTmrExpiry(arg, eventId, 3, sendRadDsbApTmrEvent);
}

int sendRadDsbApTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId)
{
    return vemPost(arg, eventId);
}

void startRadDsbApStpBssRspTmr(tHvxVemEventArgs *arg)
{
    // The timer outlives the current event, so it gets its own copy of the arguments. When no copy
    // can be made, no timer is started.
    tHvxVemEventArgs *fresh = vemCopyArgs(arg);
    if (fresh == nullptr)
        return;
    HVX_ASF_LOGF(6, "Radio (%d) Starting Stop BSS Response Timer", getEventArgsRadId(arg));
    // Has to be set before the start below, which works from the shared table.
    radDsbApTimerTable[0].duration = 3000;
    vemFsmTmrStartOwned(fresh, startRadDsbApTmr, vemArgRadio(arg)->radDsbApTimers, eRADDSBAP_STP_BSS_RSP_TMR);
}

void stopRadDsbApStpBssRspTmr(tHvxVemEventArgs *arg)
{
    freeEventArgs(stopRadDsbApTmr(vemArgRadio(arg)->radDsbApTimers, eRADDSBAP_STP_BSS_RSP_TMR));
}

int cancelRadDsbApStpBssRspTmr(tHvxVemEventArgs *arg)
{
    return vemFsmTmrCancelFor(vemArgRadio(arg)->radDsbApTimers, VEM_RADDSBAP_NUM_TMRS, VEM_EVENT_INDEX(eRADDSBAP_STP_BSS_RSP_TMR), arg);
}
