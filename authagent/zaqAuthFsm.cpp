// IEEE 802.1X authenticator (PAE) of an EAP station: EAPOL-Start, the
// identity request, the backend exchange, then key management; a station
// with a cached PMKSA goes straight to key management.
#include <string.h>

#include <array>
#include <new>

#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "hvxSsmIe.h"
#include "zaqEapAuth.h"

namespace {

// Indexed by the state value, so the order of the names has to follow the enum: DISCONNECTED_PAE
// stands at 0 and AUTHENTICATED at 6.
constexpr std::array<const char *, AUTH_NUM_STATES> kStateNames = {
    "DISCONNECTED_PAE", "UNUSED", "HELD", "CONNECTING", "AUTHENTICATING", "ABORTING", "AUTHENTICATED"};
static_assert(kStateNames.size() == AUTH_NUM_STATES, "every state is named");
// An std::array given too few initializers fills the rest with null, so a size check alone would
// not notice a missing name; a non-null last entry shows that none was left out.
static_assert(kStateNames[AUTH_AUTHENTICATED] != nullptr, "the last state is named");

// EAPOL-Starts of stations not yet known: a station's start and the radio
// manager's request for it travel on two sockets and may arrive either way.
struct EarlyStart {
    uint8_t mac[6];
    int radioId;
    // Time of the newest EAPOL-Start. Zero marks a slot never filled, which both searches pass
    // over.
    unsigned long ticks;
    // Set once the start has been handed to a station. The slot then matches no search until it is
    // overwritten.
    bool used;
};
constexpr unsigned kEarlyStarts = 16;
constexpr unsigned long kEarlyStartSecs = 5;
std::array<EarlyStart, kEarlyStarts> gEarly;

tAuthFsmCallbacks gCallbacks = {zaqStaAuthenticated, zaqDisconnectSta, zaqSwitchFromLegacyEapToAcl};
// Next slot to overwrite, in turn and whatever its age: with 16 slots, the 17th new entry replaces
// the first.
unsigned gEarlyNext;

// Expiry is read from the remaining time, not from the timer event. An event that arrives after
// the timer was restarted therefore changes nothing.
bool timerRunning(const authFsm *fsm)
{
    return fsm->timer && hvxAsfTimerRemaining(fsm->timer) > 0;
}

uint32_t atLeastOne(uint32_t seconds)
{
    return seconds ? seconds : 1;
}

// Declared early because enterAborting runs the next transition itself.
int checkTransition(authFsm *fsm);

// Waits txPeriod seconds; a wait that cannot start ends the station, which
// frees this machine. Negative then.
int startTimer(authFsm *fsm)
{
    if (zaqStartStaTimer(fsm->ctx, fsm->timer, atLeastOne(fsm->txPeriod), "AuthFsm.timer") >= 0)
        return 0;
    // After this the machine is gone, so a caller that gets the negative value may only return.
    gCallbacks.disconnect(fsm->ctx);
    return -1;
}

int enterConnecting(authFsm *fsm)
{
    fsm->state = AUTH_CONNECTING;
    // The flags that led here are consumed. Left set, eapolStart or reAuth would send another
    // identity request at the next event.
    fsm->eapolStart = fsm->reAuth = fsm->respId = 0;
    zaqTimerStop(fsm->timer);
    zaqTxReqId(fsm->ctx);
    fsm->reqCount++;
    return startTimer(fsm);
}

int enterHeld(authFsm *fsm)
{
    fsm->state = AUTH_HELD;
    tZaqStaContext *ctx = fsm->ctx;
    // The EAP-Failure has to go out first, while the station context still exists.
    zaqTxEapFailure(ctx);
    gCallbacks.disconnect(ctx); // frees the machine
    return 0;
}

int enterAuthenticating(authFsm *fsm)
{
    fsm->state = AUTH_AUTHENTICATING;
    // Drops results that arrived outside this state, such as a late failure of an earlier
    // exchange, before the backend starts anew.
    fsm->success = fsm->fail = fsm->backendTimeout = 0;
    zaqTimerStop(fsm->timer);
    return backendFsmStart(fsm->ctx);
}

int enterAuthenticated(authFsm *fsm)
{
    fsm->state = AUTH_AUTHENTICATED;
    // A later reauthentication gets the full number of identity requests again.
    fsm->reqCount = 0;
    fsm->ctx->eapId++;
    return gCallbacks.startKeyMgmt(fsm->ctx);
}

int enterAborting(authFsm *fsm)
{
    fsm->state = AUTH_ABORTING;
    backendFsmAbort(fsm->ctx);
    fsm->ctx->eapId++;
    // ABORTING is only passed through: this check leads straight to CONNECTING. reqCount is kept,
    // so aborted rounds count towards reAuthMax.
    return checkTransition(fsm);
}

int enterDisconnected(authFsm *fsm)
{
    fsm->state = AUTH_DISCONNECTED_PAE;
    fsm->ctx->eapId = 0;
    fsm->reqCount = 0;
    // Together with the reset above, the first identifier in use is 1.
    fsm->ctx->eapId++;
    return startTimer(fsm);
}

// Decides the next step from the state and the flags set by authFsmProcessEvent. Several branches
// can end the station, so fsm must not be used after the call unless the caller knows it survived.
int checkTransition(authFsm *fsm)
{
    tZaqStaContext *ctx = fsm->ctx;
    switch (fsm->state) {
    case AUTH_DISCONNECTED_PAE:
        // Tested before the timer, so an EAPOL-Start cuts the wait short.
        if (fsm->eapolStart)
            return enterConnecting(fsm);
        if (timerRunning(fsm))
            return 0;
        // EAPOL-Start is optional for a supplicant: an RSN station that
        // sent none is asked for its identity all the same.
        if (ctx->authType == HVX_SSM_AUTH_RSN_EAP) {
            ZLOG(6, "No EAPOL-Start from STA %s within %d secs; asking for its identity", zaqStaMacStr(ctx),
                 fsm->txPeriod);
            return enterConnecting(fsm);
        }
        return gCallbacks.noEapolStart(ctx);
    case AUTH_CONNECTING:
        // An identity that arrives after the last permitted request still counts, because it is
        // tested before the limit.
        if (fsm->respId)
            return enterAuthenticating(fsm);
        // reqCount was raised with each request sent. With reAuthMax 3, three requests go out and
        // the expiry after the third ends the attempt.
        if (fsm->reqCount >= fsm->reAuthMax) {
            ZLOG(5, "Failed to receive EAP-ID from STA %s where authType is %s", zaqStaMacStr(ctx),
                 hvxSsmAuthTypeStr((int)ctx->authType));
            return enterHeld(fsm);
        }
        if (!timerRunning(fsm) || fsm->eapolStart || fsm->reAuth)
            return enterConnecting(fsm);
        return 0;
    case AUTH_AUTHENTICATING:
        if (fsm->success)
            return enterAuthenticated(fsm);
        if (fsm->fail)
            return enterHeld(fsm);
        if (fsm->reAuth || fsm->eapolStart || fsm->backendTimeout)
            return enterAborting(fsm);
        return 0;
    case AUTH_HELD:
    case AUTH_ABORTING:
        return enterConnecting(fsm);
    case AUTH_AUTHENTICATED:
        if (fsm->eapolStart || fsm->reAuth)
            return enterConnecting(fsm);
        return 0;
    default:
        ZLOG(7, "Illegal state for AuthFsm: %d", fsm->state);
        return -1;
    }
}

} // namespace

void zaqNoteEarlyEapolStart(int radioId, const uint8_t *mac)
{
    for (EarlyStart &e : gEarly) {
        // The radio is not compared: a station heard again on another radio keeps its slot, which
        // moves to the newer radio.
        if (!e.used && e.ticks && memcmp(e.mac, mac, 6) == 0) {
            e.radioId = radioId;
            e.ticks = hvxAsfTimerGetTicks();
            return;
        }
    }
    EarlyStart &e = gEarly[gEarlyNext];
    gEarlyNext = (gEarlyNext + 1) % kEarlyStarts;
    memcpy(e.mac, mac, 6);
    e.radioId = radioId;
    e.ticks = hvxAsfTimerGetTicks();
    e.used = false;
    ZLOG(6, "Keeping EAPOL-Start of STA %s until the radio manager announces it", hvxAsfHexStr(mac, 6));
}

int zaqTakeEarlyEapolStart(const tZaqStaContext *ctx)
{
    long perSec = hvxAsfTimerTicksPerSecond();
    unsigned long now = hvxAsfTimerGetTicks();
    for (EarlyStart &e : gEarly) {
        if (e.used || !e.ticks || memcmp(e.mac, ctx->staMac, 6) != 0 || e.radioId != ctx->radioId)
            continue;
        // Spent even if it proves too old below, so one start is never delivered twice.
        e.used = true;
        // Unsigned subtraction gives the right age even after the tick counter has wrapped.
        unsigned long age = now - e.ticks;
        // At 100 ticks per second, an age of up to 500 ticks is accepted.
        return perSec > 0 && age <= kEarlyStartSecs * (unsigned long)perSec ? 1 : 0;
    }
    return 0;
}

int authFsmInit(const tAuthFsmCallbacks *callbacks)
{
    gCallbacks = callbacks ? *callbacks
                           : tAuthFsmCallbacks{zaqStaAuthenticated, zaqDisconnectSta, zaqSwitchFromLegacyEapToAcl};
    return 0;
}

void authFsmTimerExpired(void *timerEvent)
{
    // Only posts to the queue; the transition runs later, when the event is processed.
    if (timerEvent && hvxAsfEventQPost(gZaqEventQ, eZAQ_EV_AUTH_TIMER, timerEvent) < 0)
        ZLOG(3, "Could not post timer event %d", (int)eZAQ_EV_AUTH_TIMER);
}

int authFsmCreate(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    auto *fsm = new (std::nothrow) authFsm();
    if (!fsm)
        return -2;
    fsm->ctx = ctx;
    // Linked before the timer is created, so that authFsmFree can release the record if that
    // fails.
    ctx->authFsm = fsm;
    fsm->timer = zaqTimerCreate(authFsmTimerExpired, fsm);
    if (!fsm->timer)
        return -2; // the linked record goes with the station context
    fsm->quietPeriod = gZaq.authFsmCfg.quietPeriod;
    fsm->reAuthMax = gZaq.authFsmCfg.reAuthMax ? gZaq.authFsmCfg.reAuthMax : 1;
    fsm->txPeriod = gZaq.authFsmCfg.txPeriod;
    if (ctx->pmkSaRestored && zaqApplyRestoredPmkSa(ctx) == 0) {
        ZLOG(7, "STA %s is re-auth using cached PMKSA where authType is %s", zaqStaMacStr(ctx),
             hvxSsmAuthTypeStr((int)ctx->authType));
        fsm->state = AUTH_AUTHENTICATED;
        fsm->reqCount = 0;
        ctx->eapId++;
        return gCallbacks.startKeyMgmt(ctx) < 0 ? -1 : 0;
    }
    // No cached key is in use, so message 1 of the handshake must not carry a PMKID; buildMsg1
    // tests this flag.
    ctx->pmkSaRestored = 0;
    if (enterDisconnected(fsm) < 0)
        return 0; // the station has been refused and freed
    if (zaqTakeEarlyEapolStart(ctx)) {
        ZLOG(6, "STA %s sent EAPOL-Start before it was announced; asking for its identity", zaqStaMacStr(ctx));
        fsm->eapolStart = 1;
        // The machine is in DISCONNECTED_PAE, so the flag takes it to CONNECTING at once. The
        // result is ignored, and fsm is not touched again because the station may have ended.
        checkTransition(fsm);
    }
    return 0;
}

int authFsmFree(tZaqStaContext *ctx)
{
    if (!ctx || !ctx->authFsm)
        return -4;
    authFsm *fsm = ctx->authFsm;
    if (fsm->timer)
        zaqTimerFree(fsm->timer);
    delete fsm;
    ctx->authFsm = nullptr;
    return 0;
}

// Turns an event into a flag and runs one check. Flags stay set until an entry action clears them,
// so an event that does not matter in the present state may still be seen later.
int authFsmProcessEvent(void *owner, int event)
{
    auto *fsm = static_cast<authFsm *>(owner);
    if (!fsm || !fsm->ctx)
        return -4;
    switch (event) {
    // Needs no flag, since checkTransition looks at the timer itself.
    case eZAQ_EV_AUTH_TIMER: break;
    case eZAQ_EV_EAPOL_START_ALT:
    case eZAQ_EV_EAPOL_START: fsm->eapolStart = 1; break;
    case eZAQ_EV_EAP_RESP_ID: fsm->respId = 1; break;
    case eZAQ_EV_REAUTH: fsm->reAuth = 1; break;
    case eZAQ_EV_AUTH_SUCCESS: fsm->success = 1; break;
    case eZAQ_EV_AUTH_FAIL: fsm->fail = 1; break;
    case eZAQ_EV_BACKEND_TIMEOUT: fsm->backendTimeout = 1; break;
    default:
        ZLOG(7, "Unknown event for AuthFsm: %d", event);
        return -3;
    }
    int rc = checkTransition(fsm);
    return rc < 0 ? rc : 0;
}

int authFsmSignalSuccess(tZaqStaContext *ctx)
{
    if (!ctx || !ctx->authFsm)
        return -4;
    authFsmProcessEvent(ctx->authFsm, eZAQ_EV_AUTH_SUCCESS);
    return 0;
}

// Returns 0 whatever the machine did. In AUTHENTICATING the failure disconnects the station, so
// the caller must not rely on ctx afterwards.
int authFsmSignalFail(tZaqStaContext *ctx)
{
    if (!ctx || !ctx->authFsm)
        return -4;
    authFsmProcessEvent(ctx->authFsm, eZAQ_EV_AUTH_FAIL);
    return 0;
}

int authFsmSignalBackendTimeout(tZaqStaContext *ctx)
{
    if (!ctx || !ctx->authFsm)
        return -4;
    // Done before the event, which may end the station and take its context along.
    zaqClearRadiusContext(ctx);
    authFsmProcessEvent(ctx->authFsm, eZAQ_EV_BACKEND_TIMEOUT);
    return 0;
}
