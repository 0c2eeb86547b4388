/* Radio-disable and AP tear-down machines: stop the BSS (at most 3 s), tell
 * the agent, release the kernel module's filters and the stations, switch
 * the radio off in the driver and take it out of the bridge. */
#include <string.h>

#include "hvxVemAaSendMsgs.h"
#include "hvxVemDrvSendMsgs.h"
#include "hvxVemLimSendMsgs.h"
#include "hvxVemNsSendMsgs.h"
#include "hvxVemRadMisc.h"

namespace {

void radDsbApStpBssRspTmrCb(void *data)
{
    radDsbApTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eRADDSBAP_STP_BSS_RSP_TMR);
}

} // namespace

tHvxVemFsmTimer radDsbApTimerTable[VEM_RADDSBAP_NUM_TMRS] = {
    {radDsbApStpBssRspTmrCb, 10000, "RADDSBAPSTP_BSS_RSP_TMR"},
};

namespace {

constexpr std::array<const char *, RADDSB_NUM_STATES> kRadDsbStateNames = {"RADDSB_INIT", "RADDSB_WF_DRV_DSB_RSP"};
constexpr std::array<const char *, RADDSBAP_NUM_STATES> kRadDsbApStateNames = {
    "RADDSBAP_INIT", "RADDSBAP_WF_STP_BSS_RSP", "RADDSBAP_WF_RAD_DSB_RSP"};

/* ---- Radio disable ---- */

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

int validRadDsbRadDsbReqInit(tHvxVemEventArgs *arg, int32_t next)
{
    sendDrvDisableReq(arg);
    chgRadDsbState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadDsbDrvDsbRspWfDrvDsbRsp(tHvxVemEventArgs *arg, int32_t next)
{
    radUpdateBridge(arg, 0);
    chgRadDsbState(arg, next);
    sendRadDsbRsp(arg);
    return 0;
}

constexpr tVemFsmTable<vemFsmNumEvents(eRADDSB_NUM_EVENTS_END), RADDSB_NUM_STATES> kRadDsbTable = {{
    vemFsmRow<RADDSB_NUM_STATES>(defRadDsbRadDsbReq, RADDSB_INIT, validRadDsbRadDsbReqInit, RADDSB_WF_DRV_DSB_RSP),
    vemFsmRow<RADDSB_NUM_STATES>(defRadDsbDrvDsbRsp, RADDSB_WF_DRV_DSB_RSP, validRadDsbDrvDsbRspWfDrvDsbRsp, RADDSB_INIT),
}};
static_assert(vemFsmTableComplete(kRadDsbTable), "every cell of the radio-disable table is filled");

/* ---- AP tear-down ---- */

int logFreeDsbAp(tHvxVemEventArgs *arg, const char *name)
{
    HVX_ASF_LOGF(3, "Radio %d, %s - State %s", getEventArgsRadId(arg), name, getRadDsbApStateName(arg));
    freeEventArgs(arg);
    return 0;
}

int defRadDsbApStpBssRspTmr(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "Radio %d, %s Timer Expired - State %s", getEventArgsRadId(arg), "defRadDsbApStpBssRspTmr",
                 getRadDsbApStateName(arg));
    freeEventArgsIf(arg, cancelRadDsbApStpBssRspTmr(arg) >= 0);
    return 0;
}

int defRadDsbApMaxTmrs(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "Radio %d, %s Should not be here - State %s", getEventArgsRadId(arg), "defRadDsbApMaxTmrs",
                 getRadDsbApStateName(arg));
    freeEventArgs(arg);
    return 0;
}

int defRadDsbApApStpReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFreeDsbAp(arg, "defRadDsbApApStpReq");
}

int defRadDsbApSmeStpBssRsp(tHvxVemEventArgs *arg, int32_t)
{
    return logFreeDsbAp(arg, "defRadDsbApSmeStpBssRsp");
}

int defRadDsbApRadDsbRsp(tHvxVemEventArgs *arg, int32_t)
{
    return logFreeDsbAp(arg, "defRadDsbApRadDsbRsp");
}

/* Deletes every station's accept filter of the radio in the kernel module.
 * The interface entry survives the tear-down, and a filter left in it would
 * let the station's frames through after the next bring-up before it is
 * authorised again. */
void delStationFilters(tHvxVemEventArgs *arg, tHvxVemRadContext *radio)
{
    for (int aid = 0; aid < VEM_MAX_STA_AID; aid++) {
        tHvxVemStaContext *sta = radio->staAidTable[aid];
        if (sta == nullptr)
            continue;
        tHvxVemEventArgs staArg;
        memset(&staArg, 0, sizeof(staArg));
        staArg.inUse = 1;
        staArg.nodeCtx = arg->nodeCtx;
        staArg.objCtx = sta;
        staArg.radioIdx = radio->radioId;
        staArg.aid = sta->aid;
        memcpy(staArg.staMac, sta->staMac, 6);
        sendNsFilReq(&staArg, eNS_FIL_DEL_AUTH_SPEC_REQ, 0);
    }
}

/* After the BSS stopped (or 3 s passed): agent, kernel module, stations,
 * then the radio-disable machine. */
void releaseSteps(tHvxVemEventArgs *arg, int32_t next)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    sendAaApDsbInd(arg);
    delStationFilters(arg, radio);
    sendDelLinePortReq(arg);
    cleanUpAllStaContexts(arg);
    chgRadDsbApState(arg, next);
    sendRadDsbReq(arg);
}

int validRadDsbApApStpReqInit(tHvxVemEventArgs *arg, int32_t next)
{
    radWriteInReset(arg, 1);
    sendStopBssReq(arg);
    startRadDsbApStpBssRspTmr(arg);
    chgRadDsbApState(arg, next);
    freeEventArgs(arg);
    return 0;
}

int validRadDsbApSmeStpBssRspWfStpBssRsp(tHvxVemEventArgs *arg, int32_t next)
{
    stopRadDsbApStpBssRspTmr(arg);
    releaseSteps(arg, next);
    return 0;
}

int validRadDsbApStpBssRspTmrWfStpBssRsp(tHvxVemEventArgs *arg, int32_t next)
{
    HVX_ASF_LOGF(3, "Radio %d, Stop Bss Timer Expired - State %s", getEventArgsRadId(arg), getRadDsbApStateName(arg));
    if (cancelRadDsbApStpBssRspTmr(arg) >= 0)
        releaseSteps(arg, next);
    return 0;
}

int validRadDsbApRadDsbRspWfRadDsbRsp(tHvxVemEventArgs *arg, int32_t next)
{
    chgRadDsbApState(arg, next);
    sendApStpRsp(arg);
    return 0;
}

constexpr auto apRow(tHvxVemFsmHandler def, int s, tHvxVemFsmHandler valid, int32_t next)
{
    return vemFsmRow<RADDSBAP_NUM_STATES>(def, s, valid, next);
}

constexpr tVemFsmTable<vemFsmNumEvents(eRADDSBAP_NUM_EVENTS_END), RADDSBAP_NUM_STATES> kRadDsbApTable = {{
    apRow(defRadDsbApStpBssRspTmr, RADDSBAP_WF_STP_BSS_RSP, validRadDsbApStpBssRspTmrWfStpBssRsp,
          RADDSBAP_WF_RAD_DSB_RSP),
    vemFsmDefRow<RADDSBAP_NUM_STATES>(defRadDsbApMaxTmrs),
    apRow(defRadDsbApApStpReq, RADDSBAP_INIT, validRadDsbApApStpReqInit, RADDSBAP_WF_STP_BSS_RSP),
    apRow(defRadDsbApSmeStpBssRsp, RADDSBAP_WF_STP_BSS_RSP, validRadDsbApSmeStpBssRspWfStpBssRsp,
          RADDSBAP_WF_RAD_DSB_RSP),
    apRow(defRadDsbApRadDsbRsp, RADDSBAP_WF_RAD_DSB_RSP, validRadDsbApRadDsbRspWfRadDsbRsp, RADDSBAP_INIT),
}};
static_assert(vemFsmTableComplete(kRadDsbApTable), "every cell of the AP tear-down table is filled");

} // namespace

int processRadDsbEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_RADDSB, kRadDsbTable, getRadDsbState, eventId, arg);
}

int processRadDsbApEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_RADDSBAP, kRadDsbApTable, getRadDsbApState, eventId, arg);
}

int getRadDsbState(tHvxVemEventArgs *arg)
{
    return vemGetRadioState(arg, &tHvxVemRadContext::radDsbState);
}

void chgRadDsbState(tHvxVemEventArgs *arg, int state)
{
    vemChgRadioState(arg, state, &tHvxVemRadContext::radDsbState, kRadDsbStateNames, "chgRadDsbState", "Disable ");
}

const char *getRadDsbStateName(tHvxVemEventArgs *arg)
{
    return vemRadioStateName(arg, &tHvxVemRadContext::radDsbState, kRadDsbStateNames);
}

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
    vemFsmTmrExpiry(arg, eventId, 3);
}

int sendRadDsbApTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId)
{
    return vemPost(arg, eventId);
}

void startRadDsbApStpBssRspTmr(tHvxVemEventArgs *arg)
{
    tHvxVemEventArgs *fresh = vemCopyArgs(arg);
    if (fresh == nullptr)
        return;
    HVX_ASF_LOGF(6, "Radio (%d) Starting Stop BSS Response Timer", getEventArgsRadId(arg));
    radDsbApTimerTable[0].duration = 3000;
    vemStartRadTimerWith(fresh, startRadDsbApTmr, vemArgRadio(arg)->radDsbApTimers, eRADDSBAP_STP_BSS_RSP_TMR);
}

void stopRadDsbApStpBssRspTmr(tHvxVemEventArgs *arg)
{
    freeEventArgs(stopRadDsbApTmr(vemArgRadio(arg)->radDsbApTimers, eRADDSBAP_STP_BSS_RSP_TMR));
}

int cancelRadDsbApStpBssRspTmr(tHvxVemEventArgs *arg)
{
    return vemFsmTmrCancelFor(vemArgRadio(arg)->radDsbApTimers, VEM_RADDSBAP_NUM_TMRS, VEM_EVENT_INDEX(eRADDSBAP_STP_BSS_RSP_TMR), arg);
}
