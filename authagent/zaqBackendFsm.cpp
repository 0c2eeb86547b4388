// IEEE 802.1X backend machine of an EAP station: relays the station's
// responses to the RADIUS server and the server's requests to the station,
// resends requests to a silent station and gives a silent server a fixed time.
#include <array>
#include <new>

#include "hvxAsfUtils.h"
#include "hvxSsmIe.h"
#include "zaqEapAuth.h"

namespace {

// Drives one EAP exchange by alternating between BE_RESPONSE, waiting for the server, and
// BE_REQUEST, waiting for the station. backendFsmProcessEvent latches each event as a flag, and
// checkTransition weighs the flags and the single shared timer to choose an entry function, which
// sends, arms the timer or signals the authenticator. The flags of one round are cleared together
// on entering BE_RESPONSE. A failure, a timeout or a timer that cannot start may end the station
// and free the machine, so nothing reads fsm after those calls.
constexpr std::array<const char *, BE_NUM_STATES> kStateNames = {
    "BE_INITIALIZE", "BE_REQUEST", "BE_RESPONSE", "BE_SUCCESS", "BE_FAIL", "BE_TIMEOUT", "BE_IDLE"};
static_assert(kStateNames.size() == BE_NUM_STATES, "every state is named");
// Too few initializers would leave null pointers at the end of the array, so a missing name shows
// up here.
static_assert(kStateNames[BE_IDLE] != nullptr, "the last state is named");

bool timerRunning(const backendFsm *fsm)
{
    return fsm->timer && hvxAsfTimerRemaining(fsm->timer) > 0;
}

// checkTransition takes a timer with no time left as expired, so a configured 0 would let any
// event end the wait. It becomes 1 second instead.
uint32_t atLeastOne(uint32_t seconds)
{
    return seconds ? seconds : 1;
}

const char *ssidOf(const tZaqStaContext *ctx)
{
    return ctx->ssid;
}

int checkTransition(backendFsm *fsm);

// A wait that cannot start ends the station, which frees this machine.
// Negative then.
int startTimer(backendFsm *fsm, uint32_t seconds)
{
    if (zaqStartStaTimer(fsm->ctx, fsm->timer, atLeastOne(seconds), "BackendFsm.timer") >= 0)
        return 0;
    zaqDisconnectSta(fsm->ctx);
    return -1;
}

int enterIdle(backendFsm *fsm)
{
    fsm->state = BE_IDLE;
    // Clearing start here means that a start arriving in the middle of an exchange is dropped. To
    // restart a busy machine, abort it first.
    fsm->start = 0;
    fsm->reqCount = 0;
    if (fsm->ctx->radiusState)
        zaqSetStaRadiusState(fsm->ctx, nullptr, 0);
    return 0;
}

int enterInitialize(backendFsm *fsm)
{
    fsm->state = BE_INITIALIZE;
    // Must be cleared before checkTransition, which tests abort first and would otherwise come
    // straight back here.
    fsm->abort = 0;
    // An abandoned exchange's answer must find nothing to change.
    zaqClearRadiusContext(fsm->ctx);
    return checkTransition(fsm);
}

int enterRequest(backendFsm *fsm)
{
    fsm->state = BE_REQUEST;
    zaqTxEapReq(fsm->ctx);
    // Counts the first send too. With maxReq 3, the request goes out at counts 0, 1 and 2, and the
    // next expiry is a timeout.
    fsm->reqCount++;
    return startTimer(fsm, fsm->suppTimeout);
}

int enterResponse(backendFsm *fsm)
{
    fsm->state = BE_RESPONSE;
    // Cleared before the response is sent, so that only events of the new round can move the
    // machine on.
    fsm->success = fsm->eapReq = fsm->fail = fsm->eapResp = 0;
    zaqTimerStop(fsm->timer);
    // The server's time starts before sending. If the timer fails, the machine is already freed,
    // hence the immediate return.
    if (startTimer(fsm, fsm->serverTimeout) < 0)
        return -1;
    fsm->reqCount = 0;
    return zaqTxRadiusEapResp(fsm->ctx);
}

// EAP-Success goes out before the authenticator starts key management. The
// machine is idle before the authenticator hears of it, since what follows
// may end the station.
int enterSuccess(backendFsm *fsm)
{
    fsm->state = BE_SUCCESS;
    tZaqStaContext *ctx = fsm->ctx;
    zaqTxEapSuccess(ctx);
    zaqTimerStop(fsm->timer);
    enterIdle(fsm);
    authFsmSignalSuccess(ctx);
    return 0;
}

// BE_FAIL and BE_TIMEOUT differ only in the recorded state; the authenticator gets the same signal
// for both.
int enterFail(backendFsm *fsm, uint8_t state)
{
    fsm->state = state;
    zaqTimerStop(fsm->timer);
    authFsmSignalFail(fsm->ctx); // the station is normally gone afterwards
    return 0;
}

int checkTransition(backendFsm *fsm)
{
    tZaqStaContext *ctx = fsm->ctx;
    // Abort outranks failure, and both outrank whatever the current state is waiting for.
    if (fsm->abort)
        return enterInitialize(fsm);
    if (fsm->fail)
        return enterFail(fsm, BE_FAIL);
    switch (fsm->state) {
    case BE_INITIALIZE: return enterIdle(fsm);
    case BE_IDLE: return fsm->start ? enterResponse(fsm) : 0;
    case BE_REQUEST:
        // Tested before the timer, so a response still counts if the time has run out by the
        // moment it is handled.
        if (fsm->eapResp)
            return enterResponse(fsm);
        if (timerRunning(fsm))
            return 0;
        if (fsm->reqCount < fsm->maxReq)
            return enterRequest(fsm);
        ZLOG(5, "STA %s (aid %d, radio %d, user %s) did not respond to EAP-Request in time to complete "
                "authentication of authType %s ",
             zaqStaMacStr(ctx), ctx->aid, ctx->radioId, zaqStaUserStr(ctx), hvxSsmAuthTypeStr((int)ctx->authType));
        return enterFail(fsm, BE_TIMEOUT);
    case BE_RESPONSE:
        if (fsm->eapReq)
            return enterRequest(fsm);
        if (fsm->success)
            return enterSuccess(fsm);
        if (timerRunning(fsm))
            return 0;
        ZLOG(5, "STA %s (aid %d, radio %d, user %s) on SSID %scould not complete its authentication of authType "
                "%s in time because the RADIUS server did not send an EAP request!",
             zaqStaMacStr(ctx), ctx->aid, ctx->radioId, zaqStaUserStr(ctx), ssidOf(ctx),
             hvxSsmAuthTypeStr((int)ctx->authType));
        return enterFail(fsm, BE_TIMEOUT);
    case BE_SUCCESS:
    case BE_FAIL:
    case BE_TIMEOUT: return enterIdle(fsm);
    default:
        ZLOG(7, "Illegal state for BackendFsm: %d", fsm->state);
        return -1;
    }
}

} // namespace

int backendFsmInit(void)
{
    return 0;
}

// Only queues an event; the machine advances when that event is processed, not inside the timer
// callback.
void backendFsmTimerExpired(void *timerEvent)
{
    if (timerEvent && hvxAsfEventQPost(gZaqEventQ, eZAQ_EV_BACKEND_TIMER, timerEvent) < 0)
        ZLOG(3, "Could not post timer event %d", (int)eZAQ_EV_BACKEND_TIMER);
}

int backendFsmCreate(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    auto *fsm = new (std::nothrow) backendFsm();
    if (!fsm)
        return -2;
    fsm->ctx = ctx;
    ctx->backendFsm = fsm;
    fsm->timer = zaqTimerCreate(backendFsmTimerExpired, fsm);
    if (!fsm->timer)
        return -2;
    fsm->suppTimeout = gZaq.backendFsmCfg.suppTimeout;
    fsm->serverTimeout = gZaq.backendFsmCfg.serverTimeout;
    // The first request is sent without consulting maxReq, so 1 means one send and no resend.
    fsm->maxReq = gZaq.backendFsmCfg.maxReq ? gZaq.backendFsmCfg.maxReq : 1;
    return enterInitialize(fsm);
}

int backendFsmFree(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    backendFsm *fsm = ctx->backendFsm;
    if (!fsm)
        return 0;
    if (fsm->timer)
        zaqTimerFree(fsm->timer);
    delete fsm;
    ctx->backendFsm = nullptr;
    return 0;
}

int backendFsmProcessEvent(void *owner, int event)
{
    auto *fsm = static_cast<backendFsm *>(owner);
    if (!fsm || !fsm->ctx)
        return -4;
    switch (event) {
    case eZAQ_EV_BACKEND_TIMER: break;
    case eZAQ_EV_BACKEND_START: fsm->start = 1; break;
    case eZAQ_EV_AUTH_SUCCESS: fsm->success = 1; break;
    case eZAQ_EV_AUTH_FAIL: fsm->fail = 1; break;
    case eZAQ_EV_BACKEND_ABORT: fsm->abort = 1; break;
    case eZAQ_EV_EAP_REQUEST: fsm->eapReq = 1; break;
    case eZAQ_EV_EAP_RESPONSE: fsm->eapResp = 1; break;
    default:
        ZLOG(7, "Unknown event for BackendFsm: %d", event);
        return -3;
    }
    // May free fsm, so only the result is used afterwards.
    int rc = checkTransition(fsm);
    return rc < 0 ? rc : 0;
}

int backendFsmStart(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    if (!ctx->backendFsm) {
        int rc = backendFsmCreate(ctx);
        if (rc < 0)
            return rc;
    }
    // The result is dropped, so 0 means the start was delivered, not that the exchange is under
    // way.
    backendFsmProcessEvent(ctx->backendFsm, eZAQ_EV_BACKEND_START);
    return 0;
}

// Returns the machine to BE_IDLE within the call unless a failure is pending, after which
// backendFsmStart takes effect again.
int backendFsmAbort(tZaqStaContext *ctx)
{
    if (!ctx || !ctx->backendFsm)
        return -4;
    return backendFsmProcessEvent(ctx->backendFsm, eZAQ_EV_BACKEND_ABORT);
}

// A machine resting in BE_FAIL or BE_TIMEOUT still counts as busy; a station without a machine
// does not.
int backendFsmBusy(const tZaqStaContext *ctx)
{
    return ctx && ctx->backendFsm && ctx->backendFsm->state != BE_IDLE ? 1 : 0;
}
