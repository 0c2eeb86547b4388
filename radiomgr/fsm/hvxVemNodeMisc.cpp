/* Node context set-up, the node evaluation, band assignment, the three
 * node-wide timers and the node machine's state family. */
#include <string.h>

#include "hvxVemDefaults.h"
#include "hvxVemNodeMisc.h"

namespace {

// Holds the node's link flags, decides from them and radio 0 which persona to request, and runs
// the node-wide timers. Each timer gets an argument of its own; its callback posts that argument
// as an event, and the event's handler cancels the timer by matching the same pointer. The
// evaluation functions request or reset personas and return a state, but leave it to the caller to
// store it with chgNodeState. initNodeContext has to run first, since it clears the slots and
// writes the guard words that freeNodeTimers looks at.
void nodeR0SttFailTmrCb(void *data);
void nodeRdrAgeTmrCb(void *data);
void nodeCfgReqTmrCb(void *data);

} // namespace

// Indexed by timer event and not const, because two start functions write their own duration just
// before starting. The start-fail timer thus runs with 30000 and the radar age timer with 180000;
// only the config request timer uses the 10000 given here.
tHvxVemFsmTimer nodeTimerTable[VEM_NODE_NUM_TMRS] = {
    {nodeR0SttFailTmrCb, 10000, "NODER0_STT_FAIL_TMR"},
    {nodeRdrAgeTmrCb, 10000, "NODERDR_AGE_TMR"},
    {nodeCfgReqTmrCb, 10000, "NODECFG_REQ_TMR"},
};

namespace {

void nodeR0SttFailTmrCb(void *data)
{
    nodeTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eNODE_R0_STT_FAIL_TMR);
}

void nodeRdrAgeTmrCb(void *data)
{
    nodeTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eNODE_RDR_AGE_TMR);
}

void nodeCfgReqTmrCb(void *data)
{
    nodeTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eNODE_CFG_REQ_TMR);
}

/* Starts node timer `id` with a fresh timer-owned argument. */
void startNodeTimerWith(tHvxVemNodeContext *node, unsigned id, tHvxVemEventArgs *fresh)
{
    // Ownership of the argument passes on with this call, which also releases it if the timer
    // can't run, so callers need no failure path.
    vemFsmTmrStartOwned(fresh, startNodeTmr, node->nodeTimers, id);
}

const char *bandName(int band)
{
    switch (band) {
    case 1:
        return "2.4 GHz Band";
    case 2:
        return "5 GHz Band";
    case 3:
        return "2.4 GHz and 5 GHz Band";
    default:
        return "";
    }
}

} // namespace

int initNodeContext(tHvxVemNodeContext *node)
{
    // Wipes the timer slots too, so it must not run on a context whose timers are still active:
    // their pointers would be lost.
    memset(node, 0, sizeof(*node));
    node->header = VEM_GUARD_WORD;
    node->footer = VEM_GUARD_WORD;
    node->nodeSignA = VEM_GUARD_WORD;
    node->nodeSignB = VEM_GUARD_WORD;
    node->nodeSignC = VEM_GUARD_WORD;
    int rc = readNodeDefaults(node);
    // Set after the defaults are read, so this value wins over whatever they put there. It is set
    // even when reading fails and -1 is returned.
    node->maxAssoc = 128;
    return rc < 0 ? -1 : 0;
}

void freeNodeTimers(tHvxVemNodeContext *node)
{
    if (node->header != VEM_GUARD_WORD && node->footer != VEM_GUARD_WORD) {
        HVX_ASF_LOGF(3, "Node Timer Area is no good");
        return;
    }
    for (unsigned i = 0; i < VEM_NODE_NUM_TMRS; i++) {
        if (node->nodeTimers[i] == nullptr)
            continue;
        HVX_ASF_LOGF(6, "Node Timers - Freeing Timer %s", nodeTimerTable[i].name);
        // Stopping hands back the argument the timer held and empties the slot; the argument has
        // to be released here, or it would stay out of the pool.
        freeEventArgs(stopNodeTmr(node->nodeTimers, i));
    }
}

/* ---- Node timer family ---- */

int startNodeTmr(tHvxAsfTimer **slots, uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmTmrStart("Node", slots, VEM_NODE_NUM_TMRS, VEM_EVENT_INDEX(eventId), nodeTimerTable, arg);
}

tHvxVemEventArgs *stopNodeTmr(tHvxAsfTimer **slots, uint32_t eventId)
{
    return vemFsmTmrStop(slots, VEM_NODE_NUM_TMRS, VEM_EVENT_INDEX(eventId));
}

int cancelNodeTmr(tHvxAsfTimer **slots, uint32_t eventId)
{
    return vemFsmTmrCancel(slots, VEM_NODE_NUM_TMRS, VEM_EVENT_INDEX(eventId));
}

void nodeTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId)
{
    vemFsmTmrExpiry(arg, eventId, 3, sendNodeTmrEvent);
}

int sendNodeTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId)
{
    // Posts the timer's own argument, not a copy. The cancel functions compare pointers, so a copy
    // would never match the slot.
    return vemPost(arg, eventId);
}

// The same id serves every radio index, so the node has a single start-fail slot. Starting the
// timer for one radio replaces a retry waiting for another.
int getRadSttFailTmrId(int)
{
    return eNODE_R0_STT_FAIL_TMR;
}

void startNodeR0SttFailTmr(tHvxVemEventArgs *arg)
{
    // The timer needs its own copy because the handler releases arg when it is done. Copying comes
    // first, so a failed allocation leaves a running timer as it was.
    tHvxVemEventArgs *fresh = vemCopyArgs(arg);
    if (fresh == nullptr)
        return;
    unsigned id = static_cast<unsigned>(getRadSttFailTmrId(arg->radioIdx));
    // Written before the start, which reads the duration from the table.
    nodeTimerTable[id].duration = 30000;
    HVX_ASF_LOGF(5, "Starting Radio (%d) Start Fail Timer", arg->radioIdx);
    startNodeTimerWith(arg->nodeCtx, id, fresh);
}

void stopNodeR0SttFailTmr(tHvxVemEventArgs *arg)
{
    tHvxVemNodeContext *node = arg->nodeCtx;
    unsigned id = static_cast<unsigned>(getRadSttFailTmrId(arg->radioIdx));
    if (node->nodeTimers[id] == nullptr)
        return;
    auto *held = static_cast<tHvxVemEventArgs *>(hvxAsfTimerGetData(node->nodeTimers[id]));
    // The slot is shared, so the holder's radio is checked: disabling radio 1 must not drop the
    // retry that waits for radio 0.
    if (held != nullptr && held->radioIdx != arg->radioIdx)
        return;
    HVX_ASF_LOGF(5, "Stopping Radio (%d) Start Fail Timer", arg->radioIdx);
    freeEventArgs(stopNodeTmr(node->nodeTimers, id));
}

/* The start-fail retry: only an enabled radio that is down and waits with
 * the AP persona is started again. */
void setPersonaForRadio(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio == nullptr || radio->curPersona != eVEM_AP) {
        // The radio may be null here, in which case the index from the argument is logged instead.
        HVX_ASF_LOGF(3, "Radio, %d Set Persona for unknown persona", radio ? radio->radioId : arg->radioIdx);
        return;
    }
    if (radio->adminStatus != 1) {
        HVX_ASF_LOGF(5, "Radio (%d) is administratively disabled, not restarted", radio->radioId);
        return;
    }
    if (radio->radState != RAD_INIT) {
        HVX_ASF_LOGF(5, "Radio (%d) is already starting or up, not restarted", radio->radioId);
        return;
    }
    sendSetPersonaAp(arg, radio);
}

// Matches on the argument, so a timer started anew after this expiry was queued keeps its slot.
// The argument itself is left to the caller.
int cancelNodeR0SttFailTmr(tHvxVemEventArgs *arg)
{
    return vemFsmTmrCancelFor(arg->nodeCtx->nodeTimers, VEM_NODE_NUM_TMRS, VEM_EVENT_INDEX(eNODE_R0_STT_FAIL_TMR), arg);
}

void startNodeRdrAgeTmr(tHvxVemEventArgs *arg)
{
    HVX_ASF_LOGF(5, "Starting RADAR Age Timer");
    tHvxVemEventArgs *fresh = allocEventArgs(arg->nodeCtx);
    if (fresh == nullptr) {
        vemLogMallocError();
        return;
    }
    // Object context and MAC address are left out: the handler walks all radios of the node and
    // needs neither.
    fresh->radioIdx = arg->radioIdx;
    fresh->aid = arg->aid;
    nodeTimerTable[eNODE_RDR_AGE_TMR].duration = 180000;
    startNodeTimerWith(arg->nodeCtx, eNODE_RDR_AGE_TMR, fresh);
}

int cancelNodeRdrAgeTmr(tHvxVemEventArgs *arg)
{
    return vemFsmTmrCancelFor(arg->nodeCtx->nodeTimers, VEM_NODE_NUM_TMRS, VEM_EVENT_INDEX(eNODE_RDR_AGE_TMR), arg);
}

// Takes the node directly, and the argument names no radio or station. A request timer that is
// still running is replaced and its argument released.
void startNodeCfgReqTmr(tHvxVemNodeContext *node)
{
    HVX_ASF_LOGF(6, "Starting Config Req Timer");
    tHvxVemEventArgs *fresh = allocEventArgs(node);
    if (fresh == nullptr) {
        vemLogMallocError();
        return;
    }
    startNodeTimerWith(node, eNODE_CFG_REQ_TMR, fresh);
}

void stopNodeCfgReqTmr(tHvxVemNodeContext *node)
{
    // The handler of an expiry already queued then finds no matching timer and leaves the client
    // alone.
    freeEventArgs(stopNodeTmr(node->nodeTimers, eNODE_CFG_REQ_TMR));
}

int cancelNodeCfgReqTmr(tHvxVemEventArgs *arg)
{
    return vemFsmTmrCancelFor(arg->nodeCtx->nodeTimers, VEM_NODE_NUM_TMRS, VEM_EVENT_INDEX(eNODE_CFG_REQ_TMR), arg);
}

/* ---- Flags and evaluation ---- */

void setNodeEthUp(tHvxVemEventArgs *arg)
{
    // Bit 1 stands for "eth0" and bit 2 for the radio link, so 3 means both are up. The evaluation
    // compares the whole byte, so a further bit stored here would make its tests for 2 and 3 fail.
    arg->nodeCtx->linkFlags |= 1;
}

void clrNodeEthUp(tHvxVemEventArgs *arg)
{
    arg->nodeCtx->linkFlags &= static_cast<uint8_t>(~1u);
}

void setNodeRadUp(tHvxVemEventArgs *arg)
{
    arg->nodeCtx->linkFlags |= 2;
}

void clrNodeRadUp(tHvxVemEventArgs *arg)
{
    // Leaves the other link's bit alone: 3 becomes 1, and 2 becomes 0.
    arg->nodeCtx->linkFlags &= static_cast<uint8_t>(~2u);
}

void setNodeReady(tHvxVemEventArgs *arg)
{
    arg->nodeCtx->nodeReady = 1;
}

// Looks at radio 0 only and returns the state that fits, without storing it. It can also point arg
// at that radio and send a persona request, so calling it is not a mere query, and each call may
// send again.
int enrlFlgRsp(tHvxVemEventArgs *arg)
{
    tHvxVemNodeContext *node = arg->nodeCtx;
    HVX_ASF_LOGF(5, "%s", "enrlFlgRsp");
    if (node->nodeReady != 1) {
        HVX_ASF_LOGF(5, "Node is not ready");
        return NODE_DSB;
    }
    tHvxVemRadContext *radio = node->numRadios > 0 ? node->radios[0] : nullptr;
    uint8_t flags = node->linkFlags;
    if (flags == 0 || radio == nullptr)
        return NODE_DSB;
    if (flags == 2) {
        /* The AP runs without "eth0", the node stays disabled. */
        arg->objCtx = radio;
        if (radio->adminStatus == 1) {
            arg->radioIdx = radio->radioId;
            if (radio->cfgPersona == eVEM_BP)
                sendSetPersonaBp(arg);
            else
                sendSetPersonaAp(arg, radio);
        }
        return NODE_DSB;
    }
    // A disabled radio with both links up ends in NODE_DSB without a request, just as flags 1
    // does, where only "eth0" is up.
    if (flags == 3 && radio->adminStatus == 1) {
        // The argument may come from an event that named no radio. It is pointed at radio 0 before
        // the send, because sendSetPersonaBp gets nothing but the argument.
        arg->objCtx = radio;
        arg->radioIdx = radio->radioId;
        if (radio->cfgPersona == eVEM_BP)
            sendSetPersonaBp(arg);
        else
            sendSetPersonaAp(arg, radio);
        return NODE_WIRED;
    }
    return NODE_DSB;
}

namespace {

// Shared by the link-up cases, which differ only in the logged name. The caller decides whether
// the returned state is stored.
int evaluate(tHvxVemEventArgs *arg, const char *name)
{
    HVX_ASF_LOGF(6, "%s", name);
    return enrlFlgRsp(arg);
}

// Resets the radio named by the argument, then evaluates radio 0. The caller must have cleared the
// link flag or disabled the radio first, or the evaluation could request the persona that was just
// reset.
int evaluateDown(tHvxVemEventArgs *arg, const char *name)
{
    HVX_ASF_LOGF(6, "%s", name);
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio != nullptr) {
        // Stored before the send, since the call below is given only the argument and no reason.
        radio->resetReason = RAD_RESET_GENERIC;
        sendResetPersona(arg);
    }
    return enrlFlgRsp(arg);
}

} // namespace

int ethUpWless(tHvxVemEventArgs *arg)
{
    return evaluate(arg, "ethUpWless");
}

int ethUpDsb(tHvxVemEventArgs *arg)
{
    return evaluate(arg, "ethUpDsb");
}

int radUpWired(tHvxVemEventArgs *arg)
{
    return evaluate(arg, "radUpWired");
}

int radUpDsb(tHvxVemEventArgs *arg)
{
    return evaluate(arg, "radUpDsb");
}

int radDownWired(tHvxVemEventArgs *arg)
{
    return evaluateDown(arg, "radDownWired");
}

int radDownWless(tHvxVemEventArgs *arg)
{
    return evaluateDown(arg, "radDownWless");
}

int radDownDsb(tHvxVemEventArgs *arg)
{
    return evaluateDown(arg, "radDownDsb");
}

void assignRadioBand(tHvxVemEventArgs *arg)
{
    tHvxVemNodeContext *node = arg->nodeCtx;
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio == nullptr)
        return;
    // Any radio with a band of its own counts, including the one being assigned.
    tHvxVemRadContext *banded = nullptr;
    for (int i = 0; i < node->numRadios && i < HVX_VEM_MAX_RADIOS; i++) {
        if (node->radios[i] != nullptr && node->radios[i]->bandType != 0) {
            banded = node->radios[i];
            break;
        }
    }
    // A radio with its own band keeps it. One without gets 3, both bands, if the node has fewer
    // than three radios or some other radio has a band. For example, with two radios of bandType 2
    // and 0, the first gets 2 and the second 3. With three or more radios and no band on any,
    // assignedBand stays unchanged.
    if (banded != nullptr && radio->bandType != 0) {
        radio->assignedBand = radio->bandType;
        HVX_ASF_LOGF(6, "Radio (%d) assigned to %s", radio->radioId, bandName(radio->assignedBand));
    } else if (banded != nullptr && node->numRadios >= 3) {
        radio->assignedBand = 3;
        HVX_ASF_LOGF(6, "Radio (%d) assigned to %s", radio->radioId, bandName(3));
    } else if (node->numRadios < 3) {
        assignBothBands(radio);
    }
}

void assignBothBands(tHvxVemRadContext *radio)
{
    radio->assignedBand = 3;
    HVX_ASF_LOGF(6, "Radio (%d) assigned to %s Band", radio->radioId, "2.4 GHz and 5 GHz");
}

/* ---- State family ---- */

namespace {

// The order has to follow the state numbers, because the state is the index.
constexpr std::array<const char *, NODE_NUM_STATES> kNodeStateNames = {"NODE_INIT", "NODE_WIRED", "NODE_WLESS",
                                                                        "NODE_DSB"};

} // namespace

// The -1 for an unusable argument is what makes vemFsmProcess refuse the event: cast to unsigned,
// it lies beyond the last state.
int getNodeState(tHvxVemEventArgs *arg)
{
    if (arg == nullptr || arg->inUse != 1 || arg->nodeCtx == nullptr) {
        HVX_ASF_LOGF(3, "Stale EventArg-0x%lx", reinterpret_cast<unsigned long>(arg));
        return -1;
    }
    return arg->nodeCtx->nodeState;
}

void chgNodeState(tHvxVemEventArgs *arg, int state)
{
    // Stored in a byte, -1 would become 255, and from then on the state check would refuse all
    // node events.
    if (state < 0) {
        HVX_ASF_LOGF(3, "Invalid State in %s", "chgNodeState");
        return;
    }
    tHvxVemNodeContext *node = arg->nodeCtx;
    node->nodeState = static_cast<uint8_t>(state);
    HVX_ASF_LOGF(6, "Changing Node state to %s - D(%d), E(%d)", vemStateName(kNodeStateNames, state),
                 VEM_D_COUNT(node), VEM_E_COUNT(node));
}

const char *getNodeStateName(tHvxVemEventArgs *arg)
{
    // An argument without a node gives -1, which vemStateName turns into "UNKNOWN".
    return vemStateName(kNodeStateNames, arg->nodeCtx ? arg->nodeCtx->nodeState : -1);
}
