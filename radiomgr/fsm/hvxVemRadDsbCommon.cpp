/* Radio-disable machine: switches the radio off in the driver and takes its
 * interface down and out of the bridge. */
#include "hvxVemDrvSendMsgs.h"
#include "hvxVemRadMisc.h"

namespace {

// Common end for an event that arrives in a state that does not expect it: the handler and state
// are logged, the arguments freed and the state left alone.
int logFreeDsb(tHvxVemEventArgs *arg, const char *name)
{
    HVX_ASF_LOGF(3, "Radio %d, %s - State %s", getEventArgsRadId(arg), name, getRadDsbStateName(arg));
    freeEventArgs(arg);
    return 0;
}

int defRadDsbRadDsbReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFreeDsb(arg, "defRadDsbRadDsbReq");
}

int defRadDsbDrvDsbRsp(tHvxVemEventArgs *arg, int32_t)
{
    return logFreeDsb(arg, "defRadDsbDrvDsbRsp");
}

// The arguments are still needed for the state change after the driver request, so they are freed
// here at the end.
int validRadDsbRadDsbReqInit(tHvxVemEventArgs *arg, int32_t next)
{
    sendDrvDisableReq(arg);
    chgRadDsbState(arg, next);
    freeEventArgs(arg);
    return 0;
}

// sendRadDsbRsp comes last because the arguments go along with the answer: they are not freed
// here, and nothing may use them after the send.
int validRadDsbDrvDsbRspWfDrvDsbRsp(tHvxVemEventArgs *arg, int32_t next)
{
    radUpdateBridge(arg, 0);
    chgRadDsbState(arg, next);
    sendRadDsbRsp(arg);
    return 0;
}

// Rows follow the event order. Each event has one state that accepts it, so a request goes INIT to
// WF_DRV_DSB_RSP and the driver's answer leads back to INIT.
constexpr tVemFsmTable<vemFsmNumEvents(eRADDSB_NUM_EVENTS_END), RADDSB_NUM_STATES> kRadDsbTable = {{
    vemFsmRow<RADDSB_NUM_STATES>(defRadDsbRadDsbReq, RADDSB_INIT, validRadDsbRadDsbReqInit, RADDSB_WF_DRV_DSB_RSP),
    vemFsmRow<RADDSB_NUM_STATES>(defRadDsbDrvDsbRsp, RADDSB_WF_DRV_DSB_RSP, validRadDsbDrvDsbRspWfDrvDsbRsp, RADDSB_INIT),
}};
static_assert(vemFsmTableComplete(kRadDsbTable), "every cell of the radio-disable table is filled");

} // namespace

int processRadDsbEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_RADDSB, kRadDsbTable, getRadDsbState, eventId, arg);
}
