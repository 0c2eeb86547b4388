/* Radio-disable machine: its state family. */
#include "hvxVemRadMisc.h"

namespace {

// Indexed by state number, so a new state needs its name at the same position as in the enum.
constexpr std::array<const char *, RADDSB_NUM_STATES> kRadDsbStateNames = {"RADDSB_INIT", "RADDSB_WF_DRV_DSB_RSP"};

} // namespace

int getRadDsbState(tHvxVemEventArgs *arg)
{
    return vemGetRadioState(arg, &tHvxVemRadContext::radDsbState);
}

// Only stores and logs the new state; the actions that belong to a transition are in the handlers
// of kRadDsbTable.
void chgRadDsbState(tHvxVemEventArgs *arg, int state)
{
    vemChgRadioState(arg, state, &tHvxVemRadContext::radDsbState, kRadDsbStateNames, "chgRadDsbState", "Disable ");
}

const char *getRadDsbStateName(tHvxVemEventArgs *arg)
{
    return vemRadioStateName(arg, &tHvxVemRadContext::radDsbState, kRadDsbStateNames);
}
