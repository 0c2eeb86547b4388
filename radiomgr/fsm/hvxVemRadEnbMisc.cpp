/* Radio-enable machine: its state family. */
#include "hvxVemRadMisc.h"

namespace {

// Indexed by state number, in the same order as the columns of kRadEnbTable: state 2 is
// RADENB_WF_CFG_DNLD_CNF.
constexpr std::array<const char *, RADENB_NUM_STATES> kRadEnbStateNames = {
    "RADENB_INIT", "RADENB_WF_CFG_DNLD_REQ", "RADENB_WF_CFG_DNLD_CNF", "RADENB_WF_RAD_ENB_RSP"};

} // namespace

int getRadEnbState(tHvxVemEventArgs *arg)
{
    return vemGetRadioState(arg, &tHvxVemRadContext::radEnbState);
}

// Writes radEnbState only, so the bring-up machine's radEnbApState has to be moved by its own
// handlers.
void chgRadEnbState(tHvxVemEventArgs *arg, int state)
{
    vemChgRadioState(arg, state, &tHvxVemRadContext::radEnbState, kRadEnbStateNames, "chgRadEnbState", "Enable ");
}

const char *getRadEnbStateName(tHvxVemEventArgs *arg)
{
    return vemRadioStateName(arg, &tHvxVemRadContext::radEnbState, kRadEnbStateNames);
}
