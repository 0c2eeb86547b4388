/* Radio-enable machine: interface out of the bridge, driver enable, the
 * MAC's configuration download, then the interface back in the bridge. */
#include "hvxVemCfgSendMsgs.h"
#include "hvxVemDrvSendMsgs.h"
#include "hvxVemRadMisc.h"

namespace {

// Drops an event that the current state does not expect: it is logged with the handler's name, its
// arguments are freed and the state stays as it is.
int logFree(tHvxVemEventArgs *arg, const char *name)
{
    HVX_ASF_LOGF(3, "Radio %d, %s - State %s", getEventArgsRadId(arg), name, getRadEnbStateName(arg));
    freeEventArgs(arg);
    return 0;
}

int defRadEnbRadEnbReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbRadEnbReq");
}

int defRadEnbCfgDnldReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbCfgDnldReq");
}

int defRadEnbCfgDnldScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbCfgDnldScss");
}

int defRadEnbCfgDnldFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbCfgDnldFail");
}

int defRadEnbDrvEnbScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbDrvEnbScss");
}

int defRadEnbDrvEnbFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defRadEnbDrvEnbFail");
}

int validRadEnbRadEnbReqInit(tHvxVemEventArgs *arg, int32_t next)
{
    // The interface is taken down and out of the bridge before the driver is asked to enable the
    // radio; validRadEnbDrvEnbScssWfRadEnbRsp puts it back.
    radUpdateBridge(arg, 0);
    sendDrvEnableReq(arg);
    chgRadEnbState(arg, next);
    freeEventArgs(arg);
    return 0;
}

// The driver enable leads to a configuration download, which the MAC asks for. This answers that
// request and then waits for the confirmation.
int validRadEnbCfgDnldReqWfCfgDnldReq(tHvxVemEventArgs *arg, int32_t next)
{
    sendCfgDnldRsp(arg);
    chgRadEnbState(arg, next);
    freeEventArgs(arg);
    return 0;
}

// Only moves the state: the downloaded configuration is confirmed, but the result of the driver
// enable is still to come.
int validRadEnbCfgDnldScssWfCfgDnldCnf(tHvxVemEventArgs *arg, int32_t next)
{
    chgRadEnbState(arg, next);
    freeEventArgs(arg);
    return 0;
}

// Ends the enable early. The interface stays out of the bridge, and since the machine is back in
// INIT, a driver answer that comes later is logged and dropped.
int validRadEnbCfgDnldFailWfCfgDnldCnf(tHvxVemEventArgs *arg, int32_t next)
{
    chgRadEnbState(arg, next);
    sendRadEnbFail(arg);
    return 0;
}

int validRadEnbDrvEnbScssWfRadEnbRsp(tHvxVemEventArgs *arg, int32_t next)
{
    // The interface is up and in the bridge before success is reported. The bridge update also
    // needs the arguments, which go along with sendRadEnbScss.
    radUpdateBridge(arg, 1);
    chgRadEnbState(arg, next);
    sendRadEnbScss(arg);
    return 0;
}

int validRadEnbDrvEnbFailWfRadEnbRsp(tHvxVemEventArgs *arg, int32_t next)
{
    chgRadEnbState(arg, next);
    sendRadEnbFail(arg);
    return 0;
}

// Stands in the cells of the default handlers, which ignore their next-state parameter and leave
// the state unchanged.
constexpr int32_t N = VEM_FSM_NEXT_NONE;

// Rows are events and columns are states, in the order INIT, WF_CFG_DNLD_REQ, WF_CFG_DNLD_CNF,
// WF_RAD_ENB_RSP. Both orders must match the enums. A good run walks the columns from left to
// right and returns to INIT; either failure event also ends in INIT.
constexpr tVemFsmTable<vemFsmNumEvents(eRADENB_NUM_EVENTS_END), RADENB_NUM_STATES> kRadEnbTable = {{
    /* eRADENB_RAD_ENB_REQ */
    {{{validRadEnbRadEnbReqInit, RADENB_WF_CFG_DNLD_REQ},
      {defRadEnbRadEnbReq, N},
      {defRadEnbRadEnbReq, N},
      {defRadEnbRadEnbReq, N}}},
    /* eRADENB_CFG_DNLD_REQ */
    {{{defRadEnbCfgDnldReq, N},
      {validRadEnbCfgDnldReqWfCfgDnldReq, RADENB_WF_CFG_DNLD_CNF},
      {defRadEnbCfgDnldReq, N},
      {defRadEnbCfgDnldReq, N}}},
    /* eRADENB_CFG_DNLD_SCSS */
    {{{defRadEnbCfgDnldScss, N},
      {defRadEnbCfgDnldScss, N},
      {validRadEnbCfgDnldScssWfCfgDnldCnf, RADENB_WF_RAD_ENB_RSP},
      {defRadEnbCfgDnldScss, N}}},
    /* eRADENB_CFG_DNLD_FAIL */
    {{{defRadEnbCfgDnldFail, N},
      {defRadEnbCfgDnldFail, N},
      {validRadEnbCfgDnldFailWfCfgDnldCnf, RADENB_INIT},
      {defRadEnbCfgDnldFail, N}}},
    /* eRADENB_DRV_ENB_SCSS */
    {{{defRadEnbDrvEnbScss, N},
      {defRadEnbDrvEnbScss, N},
      {defRadEnbDrvEnbScss, N},
      {validRadEnbDrvEnbScssWfRadEnbRsp, RADENB_INIT}}},
    /* eRADENB_DRV_ENB_FAIL */
    {{{defRadEnbDrvEnbFail, N},
      {defRadEnbDrvEnbFail, N},
      {defRadEnbDrvEnbFail, N},
      {validRadEnbDrvEnbFailWfRadEnbRsp, RADENB_INIT}}},
}};
static_assert(vemFsmTableComplete(kRadEnbTable), "every cell of the radio-enable table is filled");

} // namespace

// Entry for radio-enable events: the current state picks the column of kRadEnbTable and the event
// the row.
int processRadEnbEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_RADENB, kRadEnbTable, getRadEnbState, eventId, arg);
}
