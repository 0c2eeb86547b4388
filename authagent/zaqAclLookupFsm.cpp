// MAC-ACL lookup machine. With the SSID's RADIUS MAC access list off every
// station passes at once; with it on the station waits for the RADIUS verdict.
#include "zaqAclLookupFsm.h"

#include <stdlib.h>
#include <string.h>

#include <array>
#include <new>

#include "hvxSsmIe.h"

namespace {

// Shared by all instances and empty until aclLookupFsmInit() fills it. That must happen before the
// first aclLookupFsmCreate(), which may call any of the three at once.
tAclLookupFsmCallbacks gCallbacks;

constexpr std::array<const char *, ACL_NUM_STATES> kStateNames = {"ACL_INIT", "ACL_LOOKUP", "ACL_ACCEPTED",
                                                                   "ACL_REJECTED"};
static_assert(kStateNames.size() == ACL_NUM_STATES, "every state is named");

const char *kGuestGroup = "__GUEST_group__";

// A station without an SSID configuration counts as having the list off.
bool listOn(const aclLookupFsm *fsm)
{
    return fsm->ctx->ssidCfg && fsm->ctx->ssidCfg->macAclLookup;
}

// Declared early because enterLookup() and checkTransition() call each other.
int checkTransition(aclLookupFsm *fsm);

int enterLookup(aclLookupFsm *fsm)
{
    fsm->state = ACL_LOOKUP;
    // Verdicts of an earlier round are dropped, or a re-authentication would be settled by the old
    // answer.
    fsm->accept = 0;
    fsm->reject = 0;
    int rc = gCallbacks.sendLookup(fsm->ctx);
    if (rc >= 0)
        return rc;
    // A lookup that was not sent has no retransmission timer that could end
    // the wait: no answer will come, and the station is refused (or let in
    // as a guest) now instead of waiting for ever.
    ZLOG(4, "MAC-ACL lookup for STA %s could not be sent (%d)", zaqStaMacStr(fsm->ctx), rc);
    fsm->reject = 1;
    return checkTransition(fsm);
}

int enterAccepted(aclLookupFsm *fsm)
{
    fsm->state = ACL_ACCEPTED;
    // Cleared on entry, or the next event in this state would start another round.
    fsm->reAuth = 0;
    return gCallbacks.startKeyMgmt(fsm->ctx);
}

int enterRejected(aclLookupFsm *fsm)
{
    fsm->state = ACL_REJECTED;
    // The state is set beforehand because fsm may not be touched after this call; the callers up
    // the chain return without reading it.
    gCallbacks.disconnect(fsm->ctx); // frees the instance
    return 0;
}

int checkTransition(aclLookupFsm *fsm)
{
    switch (fsm->state) {
    case ACL_INIT:
        if (listOn(fsm))
            return enterLookup(fsm);
        // The result is ignored: with the list off, a station that does not qualify as a guest
        // passes too.
        markStaAsGuest(fsm, "MAC ACL is off");
        return enterAccepted(fsm);
    case ACL_LOOKUP:
        // Checked before reject, so acceptance wins if both flags are set.
        if (fsm->accept)
            return enterAccepted(fsm);
        if (fsm->reject)
            return markStaAsGuest(fsm, "RADIUS authentication did not succeed!") == 0 ? enterAccepted(fsm)
                                                                                     : enterRejected(fsm);
        return 0;
    case ACL_ACCEPTED:
        if (fsm->reAuth)
            return listOn(fsm) ? enterLookup(fsm) : enterAccepted(fsm);
        return 0;
    case ACL_REJECTED:
        return 0;
    default:
        ZLOG(7, "Illegal state for ACL lookup Fsm: %d", fsm->state);
        return -1;
    }
}

} // namespace

int aclLookupFsmInit(const tAclLookupFsmCallbacks *callbacks)
{
    // A null argument keeps the table set earlier.
    if (callbacks)
        gCallbacks = *callbacks;
    return 0;
}

int markStaAsGuest(aclLookupFsm *fsm, const char *reason)
{
    tZaqStaContext *ctx = fsm->ctx;
    // Only open stations without a cipher, on an SSID with guest access, qualify.
    if (!ctx->ssidCfg || !ctx->ssidCfg->guestAccess || ctx->authType != HVX_SSM_AUTH_OPEN ||
        ctx->pairwiseCipher != HVX_SSM_CIPHER_NONE)
        return -1;
    ZLOG(6, "STA %s will be a treated as a guest - %s", zaqStaMacStr(ctx), reason);
    // Copied before the old name is freed, so running out of memory leaves the station's group as
    // it was.
    char *group = strdup(kGuestGroup);
    if (!group)
        return -2;
    free(ctx->groupName);
    ctx->groupName = group;
    return 0;
}

int aclLookupFsmCreate(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    if (ctx->authType != HVX_SSM_AUTH_OPEN && ctx->authType != HVX_SSM_AUTH_SH_KEY &&
        ctx->authType != HVX_SSM_AUTH_RSN_PSK) {
        ZLOG(4, "Attempting ACL lookup for invalid authType %d!", (int)ctx->authType);
        return -3;
    }
    auto *fsm = new (std::nothrow) aclLookupFsm();
    if (!fsm) {
        ZLOG(3, "Could not allocate ACL lookup FSM");
        return -2;
    }
    fsm->ctx = ctx;
    fsm->state = ACL_INIT;
    // Linked before the first transition, which can already end in a disconnect that frees the
    // instance through the context.
    ctx->aclLookupFsm = fsm;
    checkTransition(fsm);
    return 0;
}

int aclLookupFsmFree(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    // Deleting null does nothing, so a second call is harmless.
    delete ctx->aclLookupFsm;
    ctx->aclLookupFsm = nullptr;
    return 0;
}

int aclLookupFsmProcessEvent(aclLookupFsm *fsm, int event)
{
    if (!fsm)
        return -4;
    switch (event) {
    case eZAQ_EV_REAUTH: fsm->reAuth = 1; break;
    case eZAQ_EV_AUTH_SUCCESS: fsm->accept = 1; break;
    case eZAQ_EV_AUTH_FAIL: fsm->reject = 1; break;
    default:
        ZLOG(7, "Unknown event for ACL lookup Fsm: %d", event);
        return -3;
    }
    // May free fsm, so a fixed 0 is returned: the event was taken, whatever the outcome.
    checkTransition(fsm);
    return 0;
}
