/* Station machine: follows one station from its association to the end of
 * its disassociation, handing the work to the association and
 * disassociation machines and counting the station once authorised. */
#include <errno.h>

#include "hvxVemAaSendMsgs.h"
#include "hvxVemLimSendMsgs.h"
#include "hvxVemNsSendMsgs.h"
#include "hvxVemStaMisc.h"

namespace {

// Follows each station through four states: idle, associating, authorised and disassociating.
// Indications and requests mostly change the state and pass the argument on to the association or
// disassociation machine, which later reports success, failure or completion back as an event.
// Success updates the node and radio counters and may trigger a channel switch, while completion
// of the disassociation cleans up the station context. Events that do not fit the state are logged
// and freed.
int logFree(tHvxVemEventArgs *arg, const char *name)
{
    HVX_ASF_LOGF(5, "Station (%d, %d), %s - State %s", arg->radioIdx, arg->aid, name, getStaStateName(arg));
    freeEventArgs(arg);
    return 0;
}

// Each default handler exists to put its own name in the log.
int defStaAscInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAscInd");
}

int defStaReAscInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaReAscInd");
}

int defStaDisAscInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaDisAscInd");
}

int defStaAaUnAuthReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAaUnAuthReq");
}

int defStaAaStaAuthInd(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAaStaAuthInd");
}

int defStaNmDisAscReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaNmDisAscReq");
}

int defStaDisAscReq(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaDisAscReq");
}

int defStaAscScss(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAscScss");
}

int defStaAscFail(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaAscFail");
}

int defStaDisAscDone(tHvxVemEventArgs *arg, int32_t)
{
    return logFree(arg, "defStaDisAscDone");
}

/* State first, then the event that carries the argument on. */
int forward(tHvxVemEventArgs *arg, int32_t next, uint32_t eventId)
{
    // The association machine reads this state to detect a leaving station, so it has to be set
    // before the event goes out. After the post the argument belongs to the event and must not be
    // freed here.
    chgStaState(arg, next);
    vemPost(arg, eventId);
    return 0;
}

int validStaAscIndInit(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTAASC_ASC_IND);
}

// A station may come back before its disassociation has ended. The state then leaves
// STA_DIS_ASC_PRGS, so a completion event arriving later meets defStaDisAscDone and does not clean
// up the context in use again.
int validStaAscIndDisAscPrgs(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTAASC_ASC_IND);
}

int validStaAscIndAscAuth(tHvxVemEventArgs *arg, int32_t next)
{
    // The data path opened for the previous association is closed first, so the station has to
    // pass the whole sequence again.
    sendNsFilReq(arg, eNS_FIL_DEL_AUTH_SPEC_REQ, 0);
    return forward(arg, next, eSTAASC_ASC_IND);
}

int validStaReAscIndInit(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTAASC_RE_ASC_IND);
}

int validStaReAscIndDisAscPrgs(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTAASC_RE_ASC_IND);
}

int validStaReAscIndAscAuth(tHvxVemEventArgs *arg, int32_t next)
{
    sendNsFilReq(arg, eNS_FIL_DEL_AUTH_SPEC_REQ, 0);
    return forward(arg, next, eSTAASC_RE_ASC_IND);
}

int validStaDisAscIndAscAuthPrgs(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTADASC_DIS_ASC_IND);
}

int validStaDisAscIndAscAuth(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTADASC_DIS_ASC_IND);
}

// A repeated indication is still passed on while the station is leaving, whereas the three kinds
// of disassociation request are dropped in that state.
int validStaDisAscIndDisAscPrgs(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTADASC_DIS_ASC_IND);
}

int validStaAaUnAuthReqAscAuthPrgs(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTADASC_AA_UN_AUTH_REQ);
}

int validStaAaUnAuthReqAscAuth(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTADASC_AA_UN_AUTH_REQ);
}

// The station stays authorised: the agent gets its confirmation and the MAC a new key context.
// Neither send takes the argument, so it is freed here.
int validStaAaStaAuthIndAscAuth(tHvxVemEventArgs *arg, int32_t)
{
    sendStaAuthCnf(arg);
    sendSetContextReq(arg, 0);
    freeEventArgs(arg);
    return 0;
}

int validStaNmDisAscReqAscAuthPrgs(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTADASC_NM_DIS_ASC_REQ);
}

int validStaNmDisAscReqAscAuth(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTADASC_NM_DIS_ASC_REQ);
}

int validStaDisAscReqAscAuthPrgs(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTADASC_DIS_ASC_REQ);
}

int validStaDisAscReqAscAuth(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTADASC_DIS_ASC_REQ);
}

int validStaAscScssAscAuthPrgs(tHvxVemEventArgs *arg, int32_t next)
{
    tHvxVemStaContext *sta = vemArgSta(arg);
    tHvxVemNodeContext *node = arg->nodeCtx;
    tHvxVemRadContext *radio = vemStaRadio(arg);
    chgStaState(arg, next);
    logStaAssoc(arg, 1);
    node->totalAssoc++;
    // Logs at the 100th, 200th and every further hundredth association.
    if (node->totalAssoc % 100 == 0)
        HVX_ASF_LOGF(3, "Total Assoc Count %d", node->totalAssoc);
    // Marks this station as included in the counters.
    sta->assocCounted = 1;
    sendStaAscAuthInd(arg);
    node->numAssoc++;
    if (sta->cbFlag == 0) {
        radio->numNonCbSta++;
        // Testing for exactly 1 makes the request go out when the count rises from 0 to 1, not
        // again for the second such station. It also needs bonding mode 3 and a secondary channel
        // in use.
        if (radio->numNonCbSta == 1 && radio->channelBondingMode == 3 && radio->curSecondaryChannel != 0) {
            /* The first station without channel bonding: drop to 20 MHz. */
            tHvxVemEventArgs *radArg = allocEventArgs(node);
            // A failed allocation skips only the channel switch; the station's association is
            // completed all the same.
            if (radArg == nullptr) {
                HVX_ASF_LOGF(3, "Error(%d):Malloc error", errno);
            } else {
                // The switch request concerns the radio, so it needs an argument of its own with
                // the radio as object; the station's argument is freed at the end of this handler.
                radArg->objCtx = radio;
                radArg->radioIdx = radio->radioId;
                // Set before the request is posted, so the flag is already there when the event is
                // handled.
                radio->dropSecondaryPending = 1;
                sendSwchChlReq(radArg);
            }
        }
    }
    // Stations with bpInd 1 are left out of the radio's count, though the node's numAssoc above
    // includes them.
    if (sta->bpInd != 1)
        radio->numAssocSta++;
    freeEventArgs(arg);
    return 0;
}

// A failed association does not return straight to STA_INIT but goes through the disassociation
// machine, and the context is cleaned up when that reports completion.
int validStaAscFailAscAuthPrgs(tHvxVemEventArgs *arg, int32_t next)
{
    return forward(arg, next, eSTADASC_ASC_FAIL);
}

int validStaDisAscDoneDisAscPrgs(tHvxVemEventArgs *arg, int32_t next)
{
    chgStaState(arg, next);
    cleanUpStaContext(arg);
    // Freed last, because the state change and the cleanup both find the station through this
    // argument.
    freeEventArgs(arg);
    return 0;
}

// Used in cells with a default handler, which ignores the next state and leaves the current one
// unchanged.
constexpr int32_t N = VEM_FSM_NEXT_NONE;

// Rows are events and columns are states, in the order STA_INIT, STA_ASC_AUTH_PRGS, STA_ASC_AUTH,
// STA_DIS_ASC_PRGS. For example, STA_ASC_FAIL is not a state but eSTA_ASC_FAIL is an event: in the
// second column it runs validStaAscFailAscAuthPrgs with STA_DIS_ASC_PRGS as next, and elsewhere it
// is dropped. A new state needs a cell in every row written out by hand.
constexpr tVemFsmTable<vemFsmNumEvents(eSTA_NUM_EVENTS_END), STA_NUM_STATES> kStaTable = {{
    /* eSTA_ASC_IND */
    {{{validStaAscIndInit, STA_ASC_AUTH_PRGS},
      {defStaAscInd, N},
      {validStaAscIndAscAuth, STA_ASC_AUTH_PRGS},
      {validStaAscIndDisAscPrgs, STA_ASC_AUTH_PRGS}}},
    /* eSTA_RE_ASC_IND */
    {{{validStaReAscIndInit, STA_ASC_AUTH_PRGS},
      {defStaReAscInd, N},
      {validStaReAscIndAscAuth, STA_ASC_AUTH_PRGS},
      {validStaReAscIndDisAscPrgs, STA_ASC_AUTH_PRGS}}},
    /* eSTA_DIS_ASC_IND */
    {{{defStaDisAscInd, N},
      {validStaDisAscIndAscAuthPrgs, STA_DIS_ASC_PRGS},
      {validStaDisAscIndAscAuth, STA_DIS_ASC_PRGS},
      {validStaDisAscIndDisAscPrgs, STA_DIS_ASC_PRGS}}},
    /* eSTA_AA_UN_AUTH_REQ */
    {{{defStaAaUnAuthReq, N},
      {validStaAaUnAuthReqAscAuthPrgs, STA_DIS_ASC_PRGS},
      {validStaAaUnAuthReqAscAuth, STA_DIS_ASC_PRGS},
      {defStaAaUnAuthReq, N}}},
    /* eSTA_AA_STA_AUTH_IND */
    vemFsmRow<STA_NUM_STATES>(defStaAaStaAuthInd, STA_ASC_AUTH, validStaAaStaAuthIndAscAuth, STA_ASC_AUTH),
    /* eSTA_NM_DIS_ASC_REQ */
    {{{defStaNmDisAscReq, N},
      {validStaNmDisAscReqAscAuthPrgs, STA_DIS_ASC_PRGS},
      {validStaNmDisAscReqAscAuth, STA_DIS_ASC_PRGS},
      {defStaNmDisAscReq, N}}},
    /* eSTA_DIS_ASC_REQ */
    {{{defStaDisAscReq, N},
      {validStaDisAscReqAscAuthPrgs, STA_DIS_ASC_PRGS},
      {validStaDisAscReqAscAuth, STA_DIS_ASC_PRGS},
      {defStaDisAscReq, N}}},
    /* eSTA_ASC_SCSS */
    vemFsmRow<STA_NUM_STATES>(defStaAscScss, STA_ASC_AUTH_PRGS, validStaAscScssAscAuthPrgs, STA_ASC_AUTH),
    /* eSTA_ASC_FAIL */
    vemFsmRow<STA_NUM_STATES>(defStaAscFail, STA_ASC_AUTH_PRGS, validStaAscFailAscAuthPrgs, STA_DIS_ASC_PRGS),
    /* eSTA_DIS_ASC_DONE */
    vemFsmRow<STA_NUM_STATES>(defStaDisAscDone, STA_DIS_ASC_PRGS, validStaDisAscDoneDisAscPrgs, STA_INIT),
}};
// Stops the build if a cell is left empty, for instance after a state or an event is added.
static_assert(vemFsmTableComplete(kStaTable), "every cell of the station table is filled");

} // namespace

// Entry point for the station's events; getStaState supplies the column and eventId the row.
int processStaEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_STA, kStaTable, getStaState, eventId, arg);
}
