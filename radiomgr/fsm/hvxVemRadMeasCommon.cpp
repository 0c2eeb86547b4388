/* Measurement machine: starts measurements in the MAC and tells the
 * channel selection about reports while it waits for one. */
#include "hvxVemLimSendMsgs.h"
#include "hvxVemRadMisc.h"

namespace {

// Drops an event that the current state does not expect. The level is a parameter because requests
// and indications are logged at 6, while unexpected answers are logged at 3.
int logFree(tHvxVemEventArgs *arg, int level, const char *name)
{
    HVX_ASF_LOGF(level, "Radio %d, %s - State %s", getEventArgsRadId(arg), name, getRadMeasStateName(arg));
    freeEventArgs(arg);
    return 0;
}

int defRadMeasSttMeasReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, 6, "defRadMeasSttMeasReq");
}

int defRadMeasMeasRspScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, 3, "defRadMeasMeasRspScss");
}

int defRadMeasMeasRspFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, 3, "defRadMeasMeasRspFail");
}

int defRadMeasMeasInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, 6, "defRadMeasMeasInd");
}

// Passes a report on only while the channel selection is in RADCHLSEL_WF_DFS_MEAS; at other times
// it is ignored. The caller goes on to use and free the arguments after this call.
void fwdDfsMeasInd(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio->radChlSelState == RADCHLSEL_WF_DFS_MEAS)
        sendDfsMeasInd(arg);
}

// The first request from INIT passes 1 to sendSmeMeasurementReq, while a repeat from ACTIVE passes
// 0. After a failure the machine is in INIT again, so the next request passes 1 once more.
int validRadMeasSttMeasReqInit(tHvxVemEventArgs *arg, int32_t next)
{
    sendSmeMeasurementReq(arg, 1);
    chgRadMeasState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadMeasSttMeasReqActive(tHvxVemEventArgs *arg, int32_t next)
{
    sendSmeMeasurementReq(arg, 0);
    chgRadMeasState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadMeasMeasRspScssWfMeasRsp(tHvxVemEventArgs *arg, int32_t next)
{
    chgRadMeasState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadMeasMeasRspFailWfMeasRsp(tHvxVemEventArgs *arg, int32_t next)
{
    // Logged before the state change so that the line shows the state in which the failure
    // arrived.
    HVX_ASF_LOGF(3, "Radio %d, %s - State %s", getEventArgsRadId(arg), "validRadMeasMeasRspFailWfMeasRsp",
                 getRadMeasStateName(arg));
    chgRadMeasState(arg, next);
    freeEventArgs(arg);
    return 0;
}

// A report that comes before the start is confirmed is consumed without telling the channel
// selection, and the machine goes on waiting.
int validRadMeasMeasIndWfMeasRsp(tHvxVemEventArgs *arg, int32_t next)
{
    chgRadMeasState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadMeasMeasIndActive(tHvxVemEventArgs *arg, int32_t next)
{
    // Must come before the free below, since the report travels in these arguments.
    fwdDfsMeasInd(arg);
    chgRadMeasState(arg, next);
    freeEventArgs(arg);
    return 0;
}

constexpr int32_t N = VEM_FSM_NEXT_NONE;

// Columns are INIT, WF_MEAS_RSP and ACTIVE. The first and last rows are written out because two
// states accept the event, whereas vemFsmRow takes just one. A typical run is INIT, a request to
// WF_MEAS_RSP, success to ACTIVE, then reports that keep it ACTIVE until a new request.
constexpr tVemFsmTable<vemFsmNumEvents(eRADMEAS_NUM_EVENTS_END), RADMEAS_NUM_STATES> kRadMeasTable = {{
    /* eRADMEAS_STT_MEAS_REQ */
    {{{validRadMeasSttMeasReqInit, RADMEAS_WF_MEAS_RSP},
      {defRadMeasSttMeasReq, N},
      {validRadMeasSttMeasReqActive, RADMEAS_WF_MEAS_RSP}}},
    /* eRADMEAS_MEAS_RSP_SCSS */
    vemFsmRow<RADMEAS_NUM_STATES>(defRadMeasMeasRspScss, RADMEAS_WF_MEAS_RSP, validRadMeasMeasRspScssWfMeasRsp,
                                  RADMEAS_ACTIVE),
    /* eRADMEAS_MEAS_RSP_FAIL */
    vemFsmRow<RADMEAS_NUM_STATES>(defRadMeasMeasRspFail, RADMEAS_WF_MEAS_RSP, validRadMeasMeasRspFailWfMeasRsp,
                                  RADMEAS_INIT),
    /* eRADMEAS_MEAS_IND */
    {{{defRadMeasMeasInd, N},
      {validRadMeasMeasIndWfMeasRsp, RADMEAS_WF_MEAS_RSP},
      {validRadMeasMeasIndActive, RADMEAS_ACTIVE}}},
}};
static_assert(vemFsmTableComplete(kRadMeasTable), "every cell of the measurement table is filled");

} // namespace

int processRadMeasEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_RADMEAS, kRadMeasTable, getRadMeasState, eventId, arg);
}
