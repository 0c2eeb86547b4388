/* Node machine: decides from the link flags, init completion and the radio's
 * administrative status whether the radio should run as an AP. */
#include "hvxVemFsmEngine.h"
#include "hvxVemNodeMisc.h"
#include "hvxVemSrvHandler.h"
#include "hvxVemAaSendMsgs.h"

namespace {

// Turns link, administrative and timer events into a node state and persona requests for the
// radio. processNodeEvent picks the handler by event and current state; a link or administrative
// handler first records the change, then, where its state calls for it, runs the evaluation that
// requests or resets the persona, and gives the argument back last. That order matters, because
// the evaluation reads what was just recorded. The handlers ignore the next state passed in from
// the table and change the state themselves through chgNodeState.
const char *stateName(tHvxVemEventArgs *arg)
{
    return getNodeStateName(arg);
}

/* A disable leaves the radio down: a start retry still waiting goes too. */
void disableRadio(tHvxVemEventArgs *arg)
{
    setRadAdminDisabled(arg);
    // Only a retry held for this radio is stopped; one waiting for another radio keeps its timer.
    stopNodeR0SttFailTmr(arg);
}

int defNodeR0SttFailTmr(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "%s Timer Expired - State %s", "defNodeR0SttFailTmr", stateName(arg));
    // A negative rc means the slot no longer holds a timer with this argument, and the argument is
    // then not given back here.
    int rc = cancelNodeR0SttFailTmr(arg);
    freeEventArgsIf(arg, rc >= 0);
    return 0;
}

/* The start-fail timer requests the AP persona again. */
int validNodeR0SttFailTmr(tHvxVemEventArgs *arg)
{
    HVX_ASF_LOGF(3, "Radio 0 Start Fail Timer Expired - State %s", stateName(arg));
    // The callee tests persona, administrative status and radio state itself, so an expiry that
    // comes after the radio has started requests nothing.
    setPersonaForRadio(arg);
    cancelNodeR0SttFailTmr(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeR0SttFailTmrWired(tHvxVemEventArgs *arg, int32_t)
{
    return validNodeR0SttFailTmr(arg);
}

int validNodeR0SttFailTmrWless(tHvxVemEventArgs *arg, int32_t)
{
    return validNodeR0SttFailTmr(arg);
}

int validNodeR0SttFailTmrDsb(tHvxVemEventArgs *arg, int32_t)
{
    return validNodeR0SttFailTmr(arg);
}

int defNodeRdrAgeTmr(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(6, "Node %s Timer Expired - State %s", "defNodeRdrAgeTmr", stateName(arg));
    int occupied = cancelNodeRdrAgeTmr(arg) >= 0;
    tHvxVemNodeContext *node = arg->nodeCtx;
    for (int i = 0; i < node->numRadios && i < HVX_VEM_MAX_RADIOS; i++)
        if (node->radios[i] != nullptr)
            saveRadarList(node->radios[i]);
    // The timer is one-shot from this handler's view: each expiry starts the next round. This has
    // to come before the argument is released, because the new timer's argument takes its radio
    // index and AID from it.
    startNodeRdrAgeTmr(arg);
    freeEventArgsIf(arg, occupied);
    return 0;
}

int defNodeCfgReqTmr(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "Config Request Timer Expired");
    // If the request's timer was stopped after this expiry was queued, its argument was released
    // with it. The cancel then finds no match, and neither the client nor the argument may be
    // touched.
    if (cancelNodeCfgReqTmr(arg) < 0)
        return 0;
    tHvxVemNodeContext *node = arg->nodeCtx;
    if (node->nmClient != nullptr) {
        sendNmStatsErrRsp(node->nmClient, "System Error (Timeout)\n");
        vemCloseStatsClient(node);
    }
    freeEventArgs(arg);
    return 0;
}

// Fills the row of the marker between timer events and ordinary events, so that the event numbers
// index the table without a gap.
int defNodeMaxTmrs(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "%s Should not be here - State %s", "defNodeMaxTmrs", stateName(arg));
    freeEventArgs(arg);
    return 0;
}

int validNodeInitCmpInit(tHvxVemEventArgs *arg, int32_t)
{
    tHvxVemNodeContext *node = arg->nodeCtx;
    sendVemInitCmp(arg);
    node->initCmpDone = 1;
    // Has to be set before enrlFlgRsp below, which answers NODE_DSB for a node that is not ready.
    node->nodeReady = 1;
    if (node->radarAgingFlag != 0) {
        bool radar = false;
        for (int i = 0; i < node->numRadios && i < HVX_VEM_MAX_RADIOS; i++)
            if (node->radios[i] != nullptr && node->radios[i]->radarDetectFlag != 0)
                radar = true;
        if (radar)
            startNodeRdrAgeTmr(arg);
    }
    // Link events seen in NODE_INIT only set flags, and this is where they take effect. With both
    // links up (flags 3) and radio 0 enabled, the node goes straight to NODE_WIRED.
    chgNodeState(arg, enrlFlgRsp(arg));
    freeEventArgs(arg);
    return 0;
}

int defNodeInitCmp(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "%s - State %s", "defNodeInitCmp", stateName(arg));
    freeEventArgs(arg);
    return 0;
}

int validNodeEthUpInit(tHvxVemEventArgs *arg, int32_t)
{
    setNodeEthUp(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeEthUpWired(tHvxVemEventArgs *arg, int32_t)
{
    setNodeEthUp(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeEthUpWless(tHvxVemEventArgs *arg, int32_t)
{
    setNodeEthUp(arg);
    chgNodeState(arg, ethUpWless(arg));
    freeEventArgs(arg);
    return 0;
}

int validNodeEthUpDsb(tHvxVemEventArgs *arg, int32_t)
{
    setNodeEthUp(arg);
    // With the radio link already up, the flags go from 2 to 3 and an enabled radio takes the node
    // to NODE_WIRED; with flags 1 it stays in NODE_DSB.
    chgNodeState(arg, ethUpDsb(arg));
    freeEventArgs(arg);
    return 0;
}

int validNodeEthDwnInit(tHvxVemEventArgs *arg, int32_t)
{
    clrNodeEthUp(arg);
    freeEventArgs(arg);
    return 0;
}

/* "eth0" going down leaves a running AP and the state alone. */
int validNodeEthDwnWired(tHvxVemEventArgs *arg, int32_t)
{
    clrNodeEthUp(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeEthDwnWless(tHvxVemEventArgs *arg, int32_t)
{
    clrNodeEthUp(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeEthDwnDsb(tHvxVemEventArgs *arg, int32_t)
{
    clrNodeEthUp(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeRadUpInit(tHvxVemEventArgs *arg, int32_t)
{
    setNodeRadUp(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeRadUpWired(tHvxVemEventArgs *arg, int32_t)
{
    setNodeRadUp(arg);
    // Run for its persona request only: the returned state is dropped and the node stays in
    // NODE_WIRED.
    radUpWired(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeRadUpWless(tHvxVemEventArgs *arg, int32_t)
{
    setNodeRadUp(arg);
    enrlFlgRsp(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeRadUpDsb(tHvxVemEventArgs *arg, int32_t)
{
    setNodeRadUp(arg);
    chgNodeState(arg, radUpDsb(arg));
    freeEventArgs(arg);
    return 0;
}

int validNodeRadDwnInit(tHvxVemEventArgs *arg, int32_t)
{
    clrNodeRadUp(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeRadDwnWired(tHvxVemEventArgs *arg, int32_t)
{
    // Clearing the flag first turns 3 into 1, for which the evaluation returns NODE_DSB and asks
    // for no new persona. With the flag still set it could request a start right after the reset.
    clrNodeRadUp(arg);
    chgNodeState(arg, radDownWired(arg));
    freeEventArgs(arg);
    return 0;
}

int validNodeRadDwnWless(tHvxVemEventArgs *arg, int32_t)
{
    clrNodeRadUp(arg);
    chgNodeState(arg, radDownWless(arg));
    freeEventArgs(arg);
    return 0;
}

int validNodeRadDwnDsb(tHvxVemEventArgs *arg, int32_t)
{
    clrNodeRadUp(arg);
    // The result can be dropped: without the radio flag the evaluation returns NODE_DSB, which is
    // already the state.
    radDownDsb(arg);
    freeEventArgs(arg);
    return 0;
}

// Used in NODE_INIT, where recording the status is enough; the evaluation at init completion picks
// it up.
int defNodeRadNmEnb(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "%s - State %s", "defNodeRadNmEnb", stateName(arg));
    setRadAdminEnabled(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeRadNmEnbWired(tHvxVemEventArgs *arg, int32_t)
{
    setRadAdminEnabled(arg);
    radUpWired(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeRadNmEnbWless(tHvxVemEventArgs *arg, int32_t)
{
    setRadAdminEnabled(arg);
    enrlFlgRsp(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeRadNmEnbDsb(tHvxVemEventArgs *arg, int32_t)
{
    // The evaluation reads adminStatus, so the status has to be updated before it runs.
    setRadAdminEnabled(arg);
    chgNodeState(arg, radUpDsb(arg));
    freeEventArgs(arg);
    return 0;
}

// Serves NODE_INIT and NODE_WLESS. It records the status and drops a waiting retry, but sends no
// persona reset and leaves the state alone.
int defNodeRadNmDsb(tHvxVemEventArgs *arg, int32_t)
{
    HVX_ASF_LOGF(3, "%s - State %s", "defNodeRadNmDsb", stateName(arg));
    disableRadio(arg);
    freeEventArgs(arg);
    return 0;
}

int validNodeRadNmDsbWired(tHvxVemEventArgs *arg, int32_t)
{
    disableRadio(arg);
    // The radio link flag stays set here, so it is the administrative status that makes the
    // evaluation return NODE_DSB.
    chgNodeState(arg, radDownWired(arg));
    freeEventArgs(arg);
    return 0;
}

int validNodeRadNmDsbDsb(tHvxVemEventArgs *arg, int32_t)
{
    disableRadio(arg);
    // The reset is needed even in NODE_DSB, because with flags 2 the radio runs as an AP while the
    // node counts as disabled.
    radDownDsb(arg);
    freeEventArgs(arg);
    return 0;
}

// D marks a cell whose handler works out the state at run time, N a row's default cell.
constexpr int32_t D = VEM_FSM_NEXT_DECIDE;
constexpr int32_t N = VEM_FSM_NEXT_NONE;

// Rows follow the event numbers and columns the states NODE_INIT, NODE_WIRED, NODE_WLESS,
// NODE_DSB. For example, eNODE_ETH_UP is row 5, and in NODE_WIRED (column 1) it runs
// validNodeEthUpWired. A new event or state needs its row or column at the matching position.
constexpr tVemFsmTable<vemFsmNumEvents(eNODE_NUM_EVENTS_END), NODE_NUM_STATES> kNodeTable = {{
    /* eNODE_R0_STT_FAIL_TMR */
    {{{defNodeR0SttFailTmr, N},
      {validNodeR0SttFailTmrWired, NODE_WIRED},
      {validNodeR0SttFailTmrWless, NODE_WLESS},
      {validNodeR0SttFailTmrDsb, NODE_DSB}}},
    /* eNODE_RDR_AGE_TMR */
    {{{defNodeRdrAgeTmr, N}, {defNodeRdrAgeTmr, N}, {defNodeRdrAgeTmr, N}, {defNodeRdrAgeTmr, N}}},
    /* eNODE_CFG_REQ_TMR */
    {{{defNodeCfgReqTmr, N}, {defNodeCfgReqTmr, N}, {defNodeCfgReqTmr, N}, {defNodeCfgReqTmr, N}}},
    /* eNODE_MAX_TMRS */
    {{{defNodeMaxTmrs, N}, {defNodeMaxTmrs, N}, {defNodeMaxTmrs, N}, {defNodeMaxTmrs, N}}},
    /* eNODE_INIT_CMP */
    {{{validNodeInitCmpInit, D}, {defNodeInitCmp, N}, {defNodeInitCmp, N}, {defNodeInitCmp, N}}},
    /* eNODE_ETH_UP */
    {{{validNodeEthUpInit, NODE_INIT},
      {validNodeEthUpWired, NODE_WIRED},
      {validNodeEthUpWless, D},
      {validNodeEthUpDsb, D}}},
    /* eNODE_ETH_DWN */
    {{{validNodeEthDwnInit, NODE_INIT},
      {validNodeEthDwnWired, D},
      {validNodeEthDwnWless, NODE_WLESS},
      {validNodeEthDwnDsb, NODE_DSB}}},
    /* eNODE_RAD_UP */
    {{{validNodeRadUpInit, NODE_INIT},
      {validNodeRadUpWired, NODE_WIRED},
      {validNodeRadUpWless, D},
      {validNodeRadUpDsb, D}}},
    /* eNODE_RAD_DWN */
    {{{validNodeRadDwnInit, NODE_INIT},
      {validNodeRadDwnWired, D},
      {validNodeRadDwnWless, NODE_DSB},
      {validNodeRadDwnDsb, NODE_DSB}}},
    /* eNODE_RAD_NM_ENB */
    {{{defNodeRadNmEnb, N}, {validNodeRadNmEnbWired, NODE_WIRED}, {validNodeRadNmEnbWless, D}, {validNodeRadNmEnbDsb, D}}},
    /* eNODE_RAD_NM_DSB */
    {{{defNodeRadNmDsb, N}, {validNodeRadNmDsbWired, D}, {defNodeRadNmDsb, N}, {validNodeRadNmDsbDsb, NODE_DSB}}},
}};
// Catches a forgotten cell at compile time, since its handler would be null. It can't detect rows
// or columns in the wrong order.
static_assert(vemFsmTableComplete(kNodeTable), "every cell of the node table is filled");

} // namespace

// Returns -1 without running a handler when the argument is stale or the event is outside this
// machine. The argument is then not released here.
int processNodeEvent(uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmProcess(eVEM_FSM_NODE, kNodeTable, getNodeState, eventId, arg);
}
