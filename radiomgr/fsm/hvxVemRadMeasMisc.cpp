/* Measurement machine: its state family. */
#include "hvxVemRadMisc.h"

namespace {

// Indexed by state number, in the order of the columns of kRadMeasTable, so that state 2 is logged
// as RADMEAS_ACTIVE.
constexpr std::array<const char *, RADMEAS_NUM_STATES> kRadMeasStateNames = {"RADMEAS_INIT", "RADMEAS_WF_MEAS_RSP",
                                                                              "RADMEAS_ACTIVE"};

} // namespace

int getRadMeasState(tHvxVemEventArgs *arg)
{
    return vemGetRadioState(arg, &tHvxVemRadContext::radMeasState);
}

// Changes the measurement state only; no request goes to the MAC from here, that is up to the
// handlers.
void chgRadMeasState(tHvxVemEventArgs *arg, int state)
{
    vemChgRadioState(arg, state, &tHvxVemRadContext::radMeasState, kRadMeasStateNames, "chgRadMeasState", "Measurement ");
}

const char *getRadMeasStateName(tHvxVemEventArgs *arg)
{
    return vemRadioStateName(arg, &tHvxVemRadContext::radMeasState, kRadMeasStateNames);
}
