/* AP bring-up machine: its state family. */
#include "hvxVemRadMisc.h"

namespace {

// Indexed by state number in enum order: state 3 is logged as RADENBAP_WF_MAC_CFG.
constexpr std::array<const char *, RADENBAP_NUM_STATES> kRadEnbApStateNames = {
    "RADENBAP_INIT",       "RADENBAP_WF_RAD_ENB",     "RADENBAP_WF_SEC_CFG",      "RADENBAP_WF_MAC_CFG",
    "RADENBAP_WF_CHL_SEL", "RADENBAP_WF_STT_BSS_RSP", "RADENBAP_WF_ADD_LN_PT_RSP"};

} // namespace

int getRadEnbApState(tHvxVemEventArgs *arg)
{
    return vemGetRadioState(arg, &tHvxVemRadContext::radEnbApState);
}

// Used by the handlers of the bring-up table. It touches radEnbApState alone; the separate
// radio-enable machine keeps its own state in radEnbState.
void chgRadEnbApState(tHvxVemEventArgs *arg, int state)
{
    vemChgRadioState(arg, state, &tHvxVemRadContext::radEnbApState, kRadEnbApStateNames, "chgRadEnbApState", "Enable AP ");
}

const char *getRadEnbApStateName(tHvxVemEventArgs *arg)
{
    return vemRadioStateName(arg, &tHvxVemRadContext::radEnbApState, kRadEnbApStateNames);
}
