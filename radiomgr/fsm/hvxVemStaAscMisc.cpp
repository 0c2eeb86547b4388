/* Station association machine: its state family and timers. */
#include "hvxVemStaMisc.h"

namespace {

// Holds the association machine's state access and its three timers. Each station has its own
// timer slots, while durations, names and callbacks come from one table shared by all stations. An
// expiring timer's callback turns its data back into the event argument and posts the matching
// timer event, so the expiry is handled as an ordinary event of the machine. Starting gives the
// argument to the timer, and stopping takes it back and frees it.
void staAscAuthTmrCb(void *data)
{
    staAscTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eSTAASC_AUTH_TMR);
}

void staAscCntxTmrCb(void *data)
{
    staAscTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eSTAASC_CNTX_TMR);
}

void staAscAthrzTmrCb(void *data)
{
    staAscTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eSTAASC_ATHRZ_TMR);
}

} // namespace

// Indexed by VEM_EVENT_INDEX of the timer events, so the rows must keep the order authorisation,
// context, data path. It is not const because two of the start functions write their duration into
// it.
tHvxVemFsmTimer staAscTimerTable[VEM_STAASC_NUM_TMRS] = {
    {staAscAuthTmrCb, 10000, "STAASCAUTH_TMR"},
    {staAscCntxTmrCb, 10000, "STAASCCNTX_TMR"},
    {staAscAthrzTmrCb, 10000, "STAASCATHRZ_TMR"},
};

namespace {

// Indexed by state number. A new state needs its name here at the same position, as a missing last
// name would compile and leave a null pointer.
constexpr std::array<const char *, STAASC_NUM_STATES> kStaAscStateNames = {
    "STAASC_INIT", "STAASC_WF_AUTH_RSP", "STAASC_WF_CNTX_RSP", "STAASC_WF_ATHRZ_RSP"};

} // namespace

const char *staAscStateNameOf(int state)
{
    return vemStateName(kStaAscStateNames, state);
}

int getStaAscState(tHvxVemEventArgs *arg)
{
    tHvxVemStaContext *sta = vemCheckStaArg(arg);
    return sta ? sta->staAscState : -1;
}

void chgStaAscState(tHvxVemEventArgs *arg, int state)
{
    // The field is stored as 8 bits, so -1 would turn into 255; a negative state is refused and
    // the old one stays.
    if (state < 0) {
        HVX_ASF_LOGF(3, "Invalid State in %s", "chgStaAscState");
        return;
    }
    vemArgSta(arg)->staAscState = static_cast<uint8_t>(state);
    HVX_ASF_LOGF(6, "Changing Station (%d, %d) Assoc State to %s - D(%d), E(%d)", arg->radioIdx, arg->aid,
                 staAscStateNameOf(state), VEM_D_COUNT(arg->nodeCtx), VEM_E_COUNT(arg->nodeCtx));
}

const char *getStaAscStateName(tHvxVemEventArgs *arg)
{
    tHvxVemStaContext *sta = vemArgSta(arg);
    return staAscStateNameOf(sta ? sta->staAscState : -1);
}

/* ---- Timers ---- */

int startStaAscTmr(tHvxAsfTimer **slots, uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmTmrStart("StaAsc", slots, VEM_STAASC_NUM_TMRS, VEM_EVENT_INDEX(eventId), staAscTimerTable, arg);
}

// Hands back the argument the timer held, and the caller has to free it.
tHvxVemEventArgs *stopStaAscTmr(tHvxAsfTimer **slots, uint32_t eventId)
{
    return vemFsmTmrStop(slots, VEM_STAASC_NUM_TMRS, VEM_EVENT_INDEX(eventId));
}

int cancelStaAscTmr(tHvxAsfTimer **slots, uint32_t eventId)
{
    return vemFsmTmrCancel(slots, VEM_STAASC_NUM_TMRS, VEM_EVENT_INDEX(eventId));
}

void staAscTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId)
{
    // sendStaAscTmrEvent is passed as the function that posts the event.
    vemFsmTmrExpiry(arg, eventId, 5, sendStaAscTmrEvent);
}

int sendStaAscTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId)
{
    return vemPost(arg, eventId);
}

namespace {

/* The current argument becomes the timer's. */
void startStaTimer(tHvxVemEventArgs *arg, uint32_t eventId)
{
    vemFsmTmrStartOwned(arg, startStaAscTmr, vemArgSta(arg)->staAscTimers, eventId);
}

} // namespace

void startStaAscAuthTmr(tHvxVemEventArgs *arg)
{
    // Overwrites the 10000 of the shared table at every start, so a change to the table's initial
    // value has no effect on this timer.
    staAscTimerTable[0].duration = 20000;
    startStaTimer(arg, eSTAASC_AUTH_TMR);
}

void stopStaAscAuthTmr(tHvxVemEventArgs *arg)
{
    // Frees what the timer held, not arg, which stays with the caller.
    freeEventArgs(stopStaAscTmr(vemArgSta(arg)->staAscTimers, eSTAASC_AUTH_TMR));
}

int cancelStaAscAuthTmr(tHvxVemEventArgs *arg)
{
    // Unlike the stop, this passes on the current argument, since in an expiry event that is the
    // timer's own.
    return vemFsmTmrCancelFor(vemArgSta(arg)->staAscTimers, VEM_STAASC_NUM_TMRS, VEM_EVENT_INDEX(eSTAASC_AUTH_TMR), arg);
}

void startStaAscCntxTmr(tHvxVemEventArgs *arg)
{
    // The only one of the three starts that uses the duration as written in the table.
    startStaTimer(arg, eSTAASC_CNTX_TMR);
}

void stopStaAscCntxTmr(tHvxVemEventArgs *arg)
{
    freeEventArgs(stopStaAscTmr(vemArgSta(arg)->staAscTimers, eSTAASC_CNTX_TMR));
}

int cancelStaAscCntxTmr(tHvxVemEventArgs *arg)
{
    return vemFsmTmrCancelFor(vemArgSta(arg)->staAscTimers, VEM_STAASC_NUM_TMRS, VEM_EVENT_INDEX(eSTAASC_CNTX_TMR), arg);
}

void startStaAscAthrzTmr(tHvxVemEventArgs *arg)
{
    // Index 2 is the data path timer's row, and moving rows in the table would change another
    // timer's duration.
    staAscTimerTable[2].duration = 20000;
    startStaTimer(arg, eSTAASC_ATHRZ_TMR);
}

void stopStaAscAthrzTmr(tHvxVemEventArgs *arg)
{
    freeEventArgs(stopStaAscTmr(vemArgSta(arg)->staAscTimers, eSTAASC_ATHRZ_TMR));
}

int cancelStaAscAthrzTmr(tHvxVemEventArgs *arg)
{
    return vemFsmTmrCancelFor(vemArgSta(arg)->staAscTimers, VEM_STAASC_NUM_TMRS, VEM_EVENT_INDEX(eSTAASC_ATHRZ_TMR), arg);
}
