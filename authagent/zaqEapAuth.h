/* IEEE 802.1X for EAP stations: the authenticator (PAE) and backend machines,
 * the EAP relay between a station and the RADIUS server, and the RADIUS relay
 * that carries its Access-Requests (retransmission, server zones). */
#ifndef ZAQ_EAP_AUTH_H
#define ZAQ_EAP_AUTH_H

#include "hvxRad.h"
#include "zaqStation.h"

enum tAuthFsmState {
    AUTH_DISCONNECTED_PAE = 0,
    AUTH_UNUSED = 1,
    AUTH_HELD = 2,
    AUTH_CONNECTING = 3,
    AUTH_AUTHENTICATING = 4,
    AUTH_ABORTING = 5,
    AUTH_AUTHENTICATED = 6,
    AUTH_NUM_STATES
};

typedef struct authFsm {
    uint8_t state;
    tZaqStaContext *ctx;
    uint16_t quietPeriod;
    uint8_t reAuthMax;
    uint16_t txPeriod;
    uint8_t eapolStart;
    uint8_t respId;
    uint8_t reAuth;
    uint8_t success;
    uint8_t fail;
    uint8_t backendTimeout;
    uint8_t reqCount;
    tHvxAsfTimer *timer;
} authFsm;

enum tBackendFsmState {
    BE_INITIALIZE = 0,
    BE_REQUEST = 1,
    BE_RESPONSE = 2,
    BE_SUCCESS = 3,
    BE_FAIL = 4,
    BE_TIMEOUT = 5,
    BE_IDLE = 6,
    BE_NUM_STATES
};

typedef struct backendFsm {
    uint8_t state;
    tZaqStaContext *ctx;
    uint16_t suppTimeout;
    uint16_t serverTimeout;
    uint8_t maxReq;
    uint8_t eapResp;
    uint8_t success;
    uint8_t fail;
    uint8_t eapReq;
    uint32_t start;
    uint32_t abort;
    uint8_t reqCount;
    tHvxAsfTimer *timer;
} backendFsm;

/* One pending RADIUS request: the value kept in the request table. */
struct tRadiusContext {
    tHvxRadMsg *request;
    tZaqStaContext *station;
};

/* Longest EAP identity kept as a station's user name. */
enum { ZAQ_USER_NAME_MAX = 64 };
/* The Access-Accept lacks the configured group attribute, or has it empty. */
enum { HVX_SSM_RC_GROUP_ATTR_ABSENT = -1202 };

/* ---- authenticator ---- */
/* What the authenticator asks of the manager; authFsmInit(nullptr) binds the
 * manager's own (zaqStaAuthenticated, zaqDisconnectSta,
 * zaqSwitchFromLegacyEapToAcl). */
typedef struct tAuthFsmCallbacks {
    int (*startKeyMgmt)(tZaqStaContext *ctx);
    int (*disconnect)(tZaqStaContext *ctx);
    int (*noEapolStart)(tZaqStaContext *ctx);
} tAuthFsmCallbacks;
int authFsmInit(const tAuthFsmCallbacks *callbacks);
int authFsmSignalSuccess(tZaqStaContext *ctx);
int authFsmSignalFail(tZaqStaContext *ctx);
int authFsmSignalBackendTimeout(tZaqStaContext *ctx);
void authFsmTimerExpired(void *timerEvent);
/* An EAPOL-Start from a station the agent does not know yet (it can overtake
 * the radio manager's authorisation request): kept for a few seconds and
 * taken by the station's authenticator when it is created. */
void zaqNoteEarlyEapolStart(int radioId, const uint8_t *mac);
int zaqTakeEarlyEapolStart(const tZaqStaContext *ctx);

/* ---- backend ---- */
int backendFsmInit(void);
int backendFsmCreate(tZaqStaContext *ctx);
int backendFsmStart(tZaqStaContext *ctx);
int backendFsmAbort(tZaqStaContext *ctx);
int backendFsmBusy(const tZaqStaContext *ctx);
void backendFsmTimerExpired(void *timerEvent);

/* ---- EAP relay ---- */
/* How EAPOL frames of the relay reach a station (tests capture them). */
typedef int (*tZaqEapolTx)(tZaqStaContext *ctx, tHvxAsfPacket *packet);
void zaqEapRelaySetTx(tZaqEapolTx tx);
/* Sends an 802.1X frame (EAP, legacy key descriptor) to the station through
   the sender set above. */
int zaqEapRelayTx(tZaqStaContext *ctx, tHvxAsfPacket *packet);
int processEapRespId(tZaqStaContext *ctx, const uint8_t *identity, int length);
int processEapResp(tZaqStaContext *ctx);
int zaqTxReqId(tZaqStaContext *ctx);
int zaqTxEapReq(tZaqStaContext *ctx);
int zaqTxEapSuccess(tZaqStaContext *ctx);
int zaqTxEapFailure(tZaqStaContext *ctx);
int zaqAuthReTxLastEapolPacket(tZaqStaContext *ctx);
int zaqTxRadiusEapResp(tZaqStaContext *ctx);
/* The relay's lines for a sent Access-Request (shown above log level 5). */
void zaqLogTxRadiusEapReq(const tZaqStaContext *ctx, const tZaqRadiusServer *server, int code, int identifier,
                          const uint8_t *eapPacket);
void zaqLogTxRadiusAclReq(const tZaqStaContext *ctx, const tZaqRadiusServer *server, int code, int identifier);
int radiusEapHandler(tZaqStaContext *ctx, tHvxRadMsg *response);
int radiusAclHandler(tZaqStaContext *ctx, tHvxRadMsg *response);
int extractPmkFromRadius(tZaqStaContext *ctx, tHvxRadMsg *response);
int extractGroupFromRadius(tZaqStaContext *ctx, tHvxRadMsg *response);
int extractSessionTimeoutFromRadius(tZaqStaContext *ctx, tHvxRadMsg *response);
int faultLogAccessReject(tZaqStaContext *ctx);
/* Counters of the relay, agent-wide. */
typedef struct tZaqEapCounters {
    uint32_t relayedRequests;
    uint32_t challenges;
    uint32_t accepts;
    uint32_t rejects;
} tZaqEapCounters;
extern tZaqEapCounters gZaqEapCounters;

/* ---- RADIUS relay ---- */
typedef int (*tZaqRadiusSendOp)(tHvxRadMsg *request, tHvxAsfIpc *handle);
typedef int (*tZaqRadiusUnreachableOp)(tZaqStaContext *ctx, tZaqAuthZone *zone);
/* Stores the relay's timer callback, send operation and handler of a server
 * that stopped answering, and creates the request table. */
int zaqRadiusRegisterCallbacks(tHvxAsfTimerCallback timer, tZaqRadiusSendOp send,
                               tZaqRadiusUnreachableOp unreachable);
/* The station's address as colon-separated hex (one buffer, reused). */
const char *zaqStaColonMacStr(const tZaqStaContext *ctx);
tZaqAuthZone *zaqStaZone(const tZaqStaContext *ctx);
int getRadiusConn(tZaqStaContext *ctx, tHvxAsfIpc **handle, tZaqRadiusServer **server);
int sendRadiusRequest(tHvxRadMsg *request, tHvxAsfIpc *handle);
void postRadiusMessage(void *handle);
int zaqStoreRadiusContext(tZaqStaContext *ctx, tHvxRadMsg *request);
int hvxRadStoreRequestContext(tZaqStaContext *ctx, tHvxRadMsg *request);
int hvxRadRemoveRequestContext(tZaqStaContext **ctx, tHvxRadMsg **request, tHvxRadMsg *response);
int zaqTakePendingRadiusRequest(tZaqStaContext **ctx, tHvxRadMsg **request, tHvxRadMsg *response);
void zaqRadiusTimerCallback(void *timerEvent);
int unreachableRadiusServer(tZaqStaContext *ctx, tZaqAuthZone *zone);
int zaqNextRadiusServer(tZaqAuthZone *zone);
int zaqResetZoneIfServer(tZaqAuthZone *zone, const char *host);
int zaqResetRadiusConnectionsForServer(const char *host);
int zaqZoneSocketIndex(const tHvxAsfIpc *handle, const tZaqAuthZone *zone);
int zaqFindZoneBySocket(const tHvxAsfIpc *handle, tZaqAuthZone **zone);
const char *zaqRadiusCodeStr(int code);
int zaqRestartPendingRadiusAuths(tZaqAuthZone *zone);
int checkStaPendingAuthForDelete(tZaqStaContext *ctx, const tZaqAuthZone *zone);
/* Logs a warning for every zone whose server has an empty shared secret:
 * its answers cannot be checked and carry no usable keys. */
void zaqWarnEmptyRadiusSecrets(void);

#endif
