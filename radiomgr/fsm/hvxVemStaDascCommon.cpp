/* Station disassociation machine: ends one station's association with the
 * agent, the MAC and the kernel module, then reports it done. */
#include "hvxVemAaSendMsgs.h"
#include "hvxVemLimSendMsgs.h"
#include "hvxVemNsSendMsgs.h"
#include "hvxVemStaMisc.h"

namespace {

/* IEEE 802.11 reason code: unspecified. */
constexpr int kReasonUnspecified = 1;

// Shared body of the defaults for events that don't fit the current state. It only logs and
// releases the argument: state and a running timer stay as they are, and nobody is sent an answer.
int logFree(tHvxVemEventArgs *arg, const char *name)
{
    HVX_ASF_LOGF(3, "Station (%d, %d), %s - State %s", arg->radioIdx, arg->aid, name, getStaDascStateName(arg));
    freeEventArgs(arg);
    return 0;
}

// Unlike the other defaults, this one makes the release depend on the cancel result, because a
// timer event's argument may still be tied to the timer slot.
int defStaDascDisAscTmr(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "Station (%d, %d), %s Timer Expired - State %s", arg->radioIdx, arg->aid, "defStaDascDisAscTmr",
                 getStaDascStateName(arg));
    freeEventArgsIf(arg, cancelStaDascDisAscTmr(arg) >= 0);
    return 0;
}

// Fills both cells of the row that sits between the timer event and the message events.
int defStaDascMaxTmrs(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "Station (%d, %d), %s Should not be here - State %s", arg->radioIdx, arg->aid,
                 "defStaDascMaxTmrs", getStaDascStateName(arg));
    freeEventArgs(arg);
    return 0;
}

/* The departure row's default: both of its cells do work, so no cell
 * reaches it. */
int defStaDascDisAscInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaDascDisAscInd");
}

// Reached in STADASC_INIT, when no answer is awaited, such as one that comes after the timer has
// already ended the wait.
int defStaDascDisAscRsp(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaDascDisAscRsp");
}

// Reached while the MAC's answer is still awaited. The agent gets no response to this second
// request from here.
int defStaDascAaUnAuthReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaDascAaUnAuthReq");
}

int defStaDascIappAddInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaDascIappAddInd");
}

int defStaDascIappMoveInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaDascIappMoveInd");
}

int defStaDascNmDisAscReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaDascNmDisAscReq");
}

// A request made during a running disassociation is dropped, so the MAC is asked once and the
// first timer keeps running.
int defStaDascDisAscReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaDascDisAscReq");
}

int defStaDascAscFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaDascAscFail");
}

/* Done: the filter goes, then the station machine frees the context. */
int done(tHvxVemEventArgs *arg, int32_t next)
{
    // The filter request still needs the argument, so it precedes the post below.
    sendNsFilReq(arg, eNS_FIL_DEL_AUTH_SPEC_REQ, 0);
    chgStaDascState(arg, next);
    // The post hands the argument on to the station machine. It has to be the last use here, and
    // the argument isn't freed.
    sendStaDisAscDone(arg);
    return 0;
}

// The MAC reported the departure itself, so it is sent a confirmation instead of a request. With
// no answer to wait for, no timer starts and the machine stays in STADASC_INIT.
int validStaDascDisAscIndInit(tHvxVemEventArgs *arg, int32_t next)
{
    sendSmeDisassocCnf(arg, 0);
    sendNsFilReq(arg, eNS_FIL_DEL_AUTH_SPEC_REQ, 0);
    sendAaDisassocInd(arg, 0);
    chgStaDascState(arg, next);
    sendStaDisAscDone(arg);
    return 0;
}

// The agent asked for this, so it gets a response and no disassociation indication, which is the
// difference from requestDisassoc.
int validStaDascAaUnAuthReqInit(tHvxVemEventArgs *arg, int32_t next)
{
    sendStaUnAuthRspOk(arg);
    sendSmeDisassocReq(arg, kReasonUnspecified, 0);
    chgStaDascState(arg, next);
    startStaDascDisAscTmr(arg);
    return 0;
}

/* The radio manager ends the association: agent told, MAC asked. */
int requestDisassoc(tHvxVemEventArgs *arg, int32_t next)
{
    sendAaDisassocInd(arg, 0);
    sendSmeDisassocReq(arg, kReasonUnspecified, 0);
    chgStaDascState(arg, next);
    // Started last because the argument goes to the timer. If the MAC never answers, the expiry
    // finishes the job.
    startStaDascDisAscTmr(arg);
    return 0;
}

int validStaDascIappAddIndInit(tHvxVemEventArgs *arg, int32_t next)
{
    return requestDisassoc(arg, next);
}

int validStaDascIappMoveIndInit(tHvxVemEventArgs *arg, int32_t next)
{
    return requestDisassoc(arg, next);
}

int validStaDascNmDisAscReqInit(tHvxVemEventArgs *arg, int32_t next)
{
    return requestDisassoc(arg, next);
}

int validStaDascDisAscReqInit(tHvxVemEventArgs *arg, int32_t next)
{
    return requestDisassoc(arg, next);
}

int validStaDascAscFailInit(tHvxVemEventArgs *arg, int32_t next)
{
    return requestDisassoc(arg, next);
}

// The response brings its own argument, which done passes on. The one held by the timer is freed
// by the stop.
int validStaDascDisAscRspWfDisAscRsp(tHvxVemEventArgs *arg, int32_t next)
{
    stopStaDascDisAscTmr(arg);
    return done(arg, next);
}

// A departure reported while the answer is awaited counts as that answer. The agent isn't told
// again: it either asked for the disassociation or was told when it began.
int validStaDascDisAscIndWfDisAscRsp(tHvxVemEventArgs *arg, int32_t next)
{
    stopStaDascDisAscTmr(arg);
    return done(arg, next);
}

// No answer came, and the station is finished all the same.
int validStaDascDisAscTmrWfDisAscRsp(tHvxVemEventArgs *arg, int32_t next)
{
    HVX_ASF_LOGF(3, "Timer %s Expired for Station (%d, %d)", "validStaDascDisAscTmrWfDisAscRsp", arg->radioIdx,
                 arg->aid);
    // Cancelled, not stopped: stopStaDascDisAscTmr would free the argument held by the timer,
    // which done still needs.
    cancelStaDascDisAscTmr(arg);
    return done(arg, next);
}

// Builds a row with one working cell, for state s, and the default elsewhere. The response row,
// for example, works in STADASC_WF_DIS_ASC_RSP and logs in STADASC_INIT.
constexpr auto row(tHvxVemFsmHandler def, int s, tHvxVemFsmHandler valid, int32_t next)
{
    return vemFsmRow<STADASC_NUM_STATES>(def, s, valid, next);
}

/* eSTADASC_DIS_ASC_IND: expected in both states. */
constexpr auto disAscIndRow()
{
    auto cells = row(defStaDascDisAscInd, STADASC_INIT, validStaDascDisAscIndInit, STADASC_INIT);
    cells[STADASC_WF_DIS_ASC_RSP] = {validStaDascDisAscIndWfDisAscRsp, STADASC_INIT};
    return cells;
}

// Rows carry no event id, so their order must follow the event enum: the timer first, then the
// end-of-timers marker, then the messages.
constexpr tVemFsmTable<vemFsmNumEvents(eSTADASC_NUM_EVENTS_END), STADASC_NUM_STATES> kStaDascTable = {{
    row(defStaDascDisAscTmr, STADASC_WF_DIS_ASC_RSP, validStaDascDisAscTmrWfDisAscRsp, STADASC_INIT),
    vemFsmDefRow<STADASC_NUM_STATES>(defStaDascMaxTmrs),
    disAscIndRow(),
    row(defStaDascDisAscRsp, STADASC_WF_DIS_ASC_RSP, validStaDascDisAscRspWfDisAscRsp, STADASC_INIT),
    row(defStaDascAaUnAuthReq, STADASC_INIT, validStaDascAaUnAuthReqInit, STADASC_WF_DIS_ASC_RSP),
    row(defStaDascIappAddInd, STADASC_INIT, validStaDascIappAddIndInit, STADASC_WF_DIS_ASC_RSP),
    row(defStaDascIappMoveInd, STADASC_INIT, validStaDascIappMoveIndInit, STADASC_WF_DIS_ASC_RSP),
    row(defStaDascNmDisAscReq, STADASC_INIT, validStaDascNmDisAscReqInit, STADASC_WF_DIS_ASC_RSP),
    row(defStaDascDisAscReq, STADASC_INIT, validStaDascDisAscReqInit, STADASC_WF_DIS_ASC_RSP),
    row(defStaDascAscFail, STADASC_INIT, validStaDascAscFailInit, STADASC_WF_DIS_ASC_RSP),
}};
// A forgotten row or cell stops the build. The order of the rows isn't covered by this check.
static_assert(vemFsmTableComplete(kStaDascTable), "every cell of the station disassociation table is filled");

} // namespace

// The state is read from the station in the argument, so one machine definition serves every
// station.
int processStaDascEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_STADASC, kStaDascTable, getStaDascState, eventId, arg);
}
