/* Station disassociation machine: its state family and timers. */
#include "hvxVemStaMisc.h"

namespace {

// The timer's data is the argument it was started with. Expiry is turned into a posted event, so
// the handler runs from the event queue.
void staDascDisAscTmrCb(void *data)
{
    staDascTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eSTADASC_DIS_ASC_TMR);
}

} // namespace

// Indexed by the event index of the timer, so entries must keep the order of the timer events.
tHvxVemFsmTimer staDascTimerTable[VEM_STADASC_NUM_TMRS] = {
    {staDascDisAscTmrCb, 10000, "STADASCDIS_ASC_TMR"},
};

namespace {

// Indexed by state value, in the order of the state enum.
constexpr std::array<const char *, STADASC_NUM_STATES> kStaDascStateNames = {"STADASC_INIT",
                                                                              "STADASC_WF_DIS_ASC_RSP"};

} // namespace

const char *staDascStateNameOf(int state)
{
    return vemStateName(kStaDascStateNames, state);
}

// Gives -1 when the argument designates no valid station.
int getStaDascState(tHvxVemEventArgs *arg)
{
    tHvxVemStaContext *sta = vemCheckStaArg(arg);
    return sta ? sta->staDascState : -1;
}

void chgStaDascState(tHvxVemEventArgs *arg, int state)
{
    // Refused before the cast to uint8_t, which would store -1 as 255.
    if (state < 0) {
        HVX_ASF_LOGF(3, "Invalid State in %s", "chgStaDascState");
        return;
    }
    vemArgSta(arg)->staDascState = static_cast<uint8_t>(state);
    HVX_ASF_LOGF(6, "Changing Station (%d, %d) Dassoc State to %s - D(%d), E(%d)", arg->radioIdx, arg->aid,
                 staDascStateNameOf(state), VEM_D_COUNT(arg->nodeCtx), VEM_E_COUNT(arg->nodeCtx));
}

// Usable in log lines even without a station: -1 goes to the name lookup.
const char *getStaDascStateName(tHvxVemEventArgs *arg)
{
    tHvxVemStaContext *sta = vemArgSta(arg);
    return staDascStateNameOf(sta ? sta->staDascState : -1);
}

/* ---- Timer ---- */

int startStaDascTmr(tHvxAsfTimer **slots, uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmTmrStart("StaDasc", slots, VEM_STADASC_NUM_TMRS, VEM_EVENT_INDEX(eventId), staDascTimerTable, arg);
}

// Returns the argument the timer held, and the caller takes it over.
tHvxVemEventArgs *stopStaDascTmr(tHvxAsfTimer **slots, uint32_t eventId)
{
    return vemFsmTmrStop(slots, VEM_STADASC_NUM_TMRS, VEM_EVENT_INDEX(eventId));
}

int cancelStaDascTmr(tHvxAsfTimer **slots, uint32_t eventId)
{
    return vemFsmTmrCancel(slots, VEM_STADASC_NUM_TMRS, VEM_EVENT_INDEX(eventId));
}

void staDascTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId)
{
    vemFsmTmrExpiry(arg, eventId, 3, sendStaDascTmrEvent);
}

int sendStaDascTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId)
{
    return vemPost(arg, eventId);
}

// The slots live in the station context, so the argument must designate a station.
void startStaDascDisAscTmr(tHvxVemEventArgs *arg)
{
    vemFsmTmrStartOwned(arg, startStaDascTmr, vemArgSta(arg)->staDascTimers, eSTADASC_DIS_ASC_TMR);
}

// Frees the argument that waited with the timer, so this must not be called when that is the
// caller's own.
void stopStaDascDisAscTmr(tHvxVemEventArgs *arg)
{
    freeEventArgs(stopStaDascTmr(vemArgSta(arg)->staDascTimers, eSTADASC_DIS_ASC_TMR));
}

// Leaves the argument with the caller and reports the result, which the default timer handler uses
// to decide on the release.
int cancelStaDascDisAscTmr(tHvxVemEventArgs *arg)
{
    return vemFsmTmrCancelFor(vemArgSta(arg)->staDascTimers, VEM_STADASC_NUM_TMRS, VEM_EVENT_INDEX(eSTADASC_DIS_ASC_TMR), arg);
}
