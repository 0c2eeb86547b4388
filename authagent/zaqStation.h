/* The agent's station side: station contexts and their table, the
 * state-machine manager and its callbacks, the PMKSA cache, TKIP
 * countermeasures, and what the radio, transport and message code needs of
 * it. The 802.1X and RADIUS side is in zaqEapAuth.h. */
#ifndef ZAQ_STATION_H
#define ZAQ_STATION_H

#include "hvxEapol.h"
#include "hvxSsmCrypto.h"
#include "zaqAgent.h"

struct authFsm;
struct backendFsm;
struct authRsnFsm;
struct authRsnGroupKeyFsm;
struct aclLookupFsm;
struct tHvxRadMsg;

enum { ZAQ_PTK_LEN = 80, ZAQ_PMKID_LEN = 16, ZAQ_STA_BUCKETS = 25, ZAQ_PMKSA_ENTRIES = 8 };

/* assocState */
enum { ZAQ_ASSOC_NEW = 0, ZAQ_ASSOC_AUTHORIZED = 1, ZAQ_ASSOC_COMPLETE = 2 };

typedef struct tZaqStaContext {
    uint16_t aid;
    uint8_t staMac[6];
    uint32_t bpInd;
    char *userName;
    char *groupName;
    uint16_t radioId;
    uint8_t bssid[6];
    char ssid[ZAQ_MAX_SSID_LEN + 1];
    tZaqSsidConfig *ssidCfg;
    struct authFsm *authFsm;
    struct backendFsm *backendFsm;
    struct authRsnFsm *rsnFsm;
    struct authRsnGroupKeyFsm *rsnGroupKeyFsm;
    struct aclLookupFsm *aclLookupFsm;
    uint8_t ptk[ZAQ_PTK_LEN];
    tHvxAsfPacket *pmk;
    tHvxAsfPacket *sendKey;
    uint8_t keyId;
    uint32_t sessionTimeout;
    tHvxAsfTimer *reAuthTimer;
    tHvxAsfTimer *sessionTimer;
    uint32_t authType;
    uint32_t rsnWpa2;
    uint32_t pairwiseCipher;
    tHvxAsfPacket *staIe;
    tHvxAsfPacket *eapMsg;
    uint8_t eapId;
    tHvxAsfPacket *lastEapReq;
    uint8_t lastEapReqId;
    struct tHvxRadMsg *radiusReq;
    uint8_t radiusTries;
    tHvxAsfTimer *radiusTimer;
    tHvxAsfPacket *radiusState;
    uint32_t assocState;
    uint32_t firstAuth;
    tHvxSsmReplayCtr *localReplayCtr;
    tHvxSsmReplayCtr *peerReplayCtr;
    uint32_t peerReplaySeen;
    uint8_t pmkIdCount;
    uint8_t pmkId[ZAQ_PMKID_LEN];
    uint32_t pmkSaRestored;
    tHvxAsfPacket *cachedPmk;
    tHvxAsfPacket *cachedSendKey;
    uint8_t cachedKeyId;
    uint32_t cachedSessionTimeout; /* seconds left of the cached PMKSA's session */
} tZaqStaContext;

/* TKIP MIC failure record in the agent's decoded form. */
typedef struct tHvxMicFailureInfo {
    uint8_t addr1[6];
    uint8_t staMac[6];
    uint8_t addr3[6];
    uint32_t multicast;
    uint8_t iv;
    uint8_t keyId;
    uint8_t tsc[6];
} tHvxMicFailureInfo;

/* Event data of eZAQ_EV_EAPOL_KEY: the parsed descriptor and the whole frame. */
typedef struct tZaqEapolKeyEvent {
    tHvxEapolRsnKeyDesc *desc;
    tHvxAsfPacket *packet;
    int descType;
} tZaqEapolKeyEvent;

/* PMKSA cache entry. */
typedef struct tZaqPmkSa {
    uint32_t inUse;
    uint8_t pmkId[ZAQ_PMKID_LEN];
    uint8_t staMac[6];
    tHvxAsfPacket *pmk;
    tHvxAsfPacket *sendKey;
    uint8_t keyId;
    unsigned long createdTicks; /* framework clock when cached */
    uint32_t lifetime;          /* seconds: the station's session timeout */
    char *userName;             /* the 802.1X identity and RADIUS group the PMK was made for */
    char *groupName;
} tZaqPmkSa;

/* ---- station contexts and the station table ---- */
int zaqCreateStaContext(tZaqStaContext **ctx, uint16_t aid, const uint8_t *staMac, uint32_t bpInd,
                        uint16_t radioId, const uint8_t *bssid, unsigned ssidLen, const uint8_t *ssid,
                        uint32_t authAlg, unsigned ieLen, const uint8_t *ie);
int setStaAuthAndEncTypes(tZaqStaContext *ctx, tZaqSsidConfig *ssidCfg, uint32_t authAlg, unsigned ieLen,
                          const uint8_t *ie);
int checkRadiusSettingsForNewSta(tZaqStaContext *ctx);
int createInitialStaFsm(tZaqStaContext *ctx);
int zaqFindStaContext(tZaqStaContext **ctx, const uint8_t *mac);
int insertStaContext(tZaqStaContext *ctx);
int zaqReinsertStaContext(tZaqStaContext *ctx);
int zaqRemoveStaContext(tZaqStaContext **ctx, const uint8_t *mac);
int zaqFreeStaContext(tZaqStaContext *ctx);
/* Frees every station context of a radio; nothing is sent. */
int zaqFreeAllStaOfRadio(unsigned radioId);
/* Every station context of the table (or of one radio when radioId >= 0),
 * collected before anyone acts on them. */
int collectStaOfRadio(int radioId, tZaqStaContext ***list, int *count);
int zaqStaCount(void);
int zaqSetStaUserName(tZaqStaContext *ctx, const char *name, unsigned len);
int zaqSetStaRadiusState(tZaqStaContext *ctx, const uint8_t *data, unsigned len);
int zaqSetStaEapMsg(tZaqStaContext *ctx, tHvxAsfPacket *packet);
int zaqSetStaLastEapReq(tZaqStaContext *ctx, tHvxAsfPacket *packet);
/* Starts a timer a station's progress waits for. A start the framework
 * refuses (all its timers running) is logged as ending the station's attempt
 * and returned: the caller then disconnects the station, since nothing else
 * would ever move it on. */
int zaqStartStaTimer(const tZaqStaContext *ctx, tHvxAsfTimer *timer, uint32_t seconds, const char *name);
int setupReAuthTimer(tZaqStaContext *ctx, uint32_t seconds);
int setupSessionCleanupTimeout(tZaqStaContext *ctx, uint32_t seconds);
int zaqReAuthTimerExpired(void *owner);
int zaqSessionTimerExpired(void *owner);
int zaqResolveSsidNames(void);
const char *zaqStaMacStr(const tZaqStaContext *ctx);
const char *zaqStaUserStr(const tZaqStaContext *ctx);
const char *zaqSsidStr(const uint8_t *bytes, unsigned len);
const char *zaqStaKindStr(const tZaqStaContext *ctx);

/* ---- EAPOL-Key replay counters of the handshake machines ---- */
/* Keeps the counter of one more transmission of the message now awaited; when
 * all slots are used the oldest gives way. */
void zaqRememberSentCounter(uint8_t (*sent)[8], uint8_t *count, unsigned slots, const uint8_t ctr[8]);
/* 0 when an answer names one of the counters sent; a replay failure otherwise.
 * kind ("pw" or "grp") and frame name the exchange in the log lines. */
int checkLocalReplayCounter(tZaqStaContext *ctx, const uint8_t (*sent)[8], unsigned count,
                               const tHvxEapolRsnKeyDesc *desc, const char *kind, const char *frame);
/* 0 when a station's request carries a counter above the last one verified. */
int checkPeerReplayCounter(tZaqStaContext *ctx, const tHvxEapolRsnKeyDesc *desc, const char *kind);

/* ---- state-machine manager ---- */
int zaqFsmMgrInit(void);
int authGetPmk(tZaqStaContext *ctx);
int zaqTxEapolToSta(tZaqStaContext *ctx, tHvxAsfPacket *packet);
int zaqRsnAuthorized(tZaqStaContext *ctx, const uint8_t *rsc);
int zaqStaAuthenticated(tZaqStaContext *ctx);
int zaqStartKeyMgmt(tZaqStaContext *ctx);
int zaqAuthorizeSta(tZaqStaContext *ctx);
int zaqDisconnectSta(tZaqStaContext *ctx);
int zaqSwitchFromLegacyEapToAcl(tZaqStaContext *ctx);
int zaqGroupKeyEstablished(tZaqStaContext *ctx);
int zaqCreateStaGroupKeyFsm(tZaqStaContext *ctx);
void postRsnTimerEvent(void *timerEvent);
void postGroupKeyTimerEvent(void *timerEvent);
void postReAuthTimerEvent(void *timerEvent);
void postSessionTimerEvent(void *timerEvent);
int authLegacy8021xKeyMgmt(tZaqStaContext *ctx);
int authLegacy8021xGroupKeyMgmt(tZaqStaContext *ctx);
int zaqSendLegacyKeyDesc(tZaqStaContext *ctx, const uint8_t *iv, const uint8_t *key, unsigned keyLen,
                         const uint8_t *signKey, unsigned signKeyLen, int unicast, uint8_t keyIndex);
/* Passes a new group key to every station machine of the radio. */
int zaqGroupRekeyStationsOfRadio(unsigned radioId);

/* ---- PMKSA cache ---- */
int zaqCachePmkSa(tZaqStaContext *ctx);
int zaqStorePmkSa(tZaqPmkSa *entry);
int zaqFillPmkSa(tZaqPmkSa *entry, const tZaqStaContext *ctx);
int zaqFreePmkSaContext(tZaqPmkSa *entry);
int zaqFreeAllPmkSa(void);
int zaqFindPmkSa(tZaqPmkSa **entry, const uint8_t *pmkId);
int zaqRestorePmkSa(tZaqStaContext *ctx, const tZaqPmkSa *entry);
int zaqApplyRestoredPmkSa(tZaqStaContext *ctx);
int cmpPmkId(const uint8_t *a, const uint8_t *b);
/* 0 when the entry may serve this station: made for its address and still
 * within its lifetime (an expired entry is freed). */
int zaqPmkSaUsableFor(tZaqPmkSa *entry, const tZaqStaContext *ctx);

/* ---- TKIP countermeasures ---- */
/* 1 when a MIC failure on a frame of the station (unicast, or group-addressed
 * when multicast is set) names a TKIP key; for no station, when TKIP is
 * offered at all. Only such failures count towards the countermeasures. */
int zaqMicFailureOnTkipKey(const tZaqStaContext *ctx, uint32_t multicast);
int zaqAuthMicFailureInd(unsigned radioId, tHvxMicFailureInfo *record);
int zaqCheckForMicFailureCounterMeasures(unsigned radioId, tHvxMicFailureInfo *record);
void firstTkipMicFailureDetected(void);
void startTkipCounterMeasures(void);
void resetMicFailureState(void *timerEvent);

/* ---- 802.11i pairwise derivation ---- */
int zaqPtkExpand(uint8_t *out, int bits, tHvxAsfPacket *pmk, const uint8_t *aa, const uint8_t *spa,
                 const uint8_t *anonce, const uint8_t *snonce);
int zaqPmkId(const uint8_t *aa, const uint8_t *spa, const uint8_t *pmk, unsigned pmkLen, uint8_t *out);

/* ---- EAPOL frames of a station (packet stays the caller's) ---- */
int zaqAuthEapHandler(int radioId, tHvxAsfPacket *packet, const uint8_t *src);
int authEapolStartHandler(int radioId, const uint8_t *src);
int authEapolKeyHandler(int radioId, tHvxAsfPacket *packet, const uint8_t *src);

/* ---- station messages to and from the radio manager ---- */
int zaqSendStaAuthRspWithSuccess(tZaqStaContext *ctx);
int zaqSendStaAuthInd(tZaqStaContext *ctx);
int zaqSendStaUnAuthReq(tZaqStaContext *ctx);
int zaqSendStaDisassocCnf(uint16_t radioId, uint16_t aid, const uint8_t *mac, uint32_t status);
int zaqSendRadioResetIndWithReason(uint16_t radioId, uint32_t reason);
int zaqSendRadioResetInd(void);
int zaqVemStaDisassocInd(tHvxAsfPacket *packet);
int zaqVemMicFailureInd(tHvxAsfPacket *packet);
int zaqEvNotStaAssocComplete(tHvxAsfPacket *packet);

/* ---- 802.1X authenticator, backend and RADIUS relay (zaqEapAuth.h) ---- */
int zaqInitRadius(void);
int zaqResetRadiusConnectionsInZone(tZaqAuthZone *zone);
int zaqResetAllRadiusConnections(void);
/* Takes the record and its packet. */
void zaqRadiusHandler(tHvxZaqIpcEvent *record);
int zaqRadiusTimerExpired(void *owner);
int zaqClearRadiusContext(tZaqStaContext *ctx);
int zaqTxRadiusAclReq(tZaqStaContext *ctx);
int authFsmCreate(tZaqStaContext *ctx);
int authFsmFree(tZaqStaContext *ctx);
int authFsmProcessEvent(void *owner, int event);
int backendFsmFree(tZaqStaContext *ctx);
int backendFsmProcessEvent(void *owner, int event);

#endif
