/* AP tear-down machine: stop the BSS (at most 3 s), tell the agent, release
 * the kernel module's filters and the stations, then have the radio switched
 * off and report to the radio persona machine. */
#include <string.h>

#include "hvxVemAaSendMsgs.h"
#include "hvxVemDrvSendMsgs.h"
#include "hvxVemLimSendMsgs.h"
#include "hvxVemNsSendMsgs.h"
#include "hvxVemRadMisc.h"

namespace {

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

int processRadDsbApEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_RADDSBAP, kRadDsbApTable, getRadDsbApState, eventId, arg);
}
