/* The authentication agent's process-wide state, its records and the
 * functions its modules offer each other. */
#ifndef ZAQ_AGENT_H
#define ZAQ_AGENT_H

#include <stddef.h>
#include <stdint.h>

#include "hvxAsf.h"

/* Every agent log line carries the caller's function name. The level is
 * checked before any argument is evaluated, so a filtered line formats no
 * hex text. A line that shows key material uses ZLOG_KEY, which cleanses the
 * framework's shared hex buffer once the line is written. */
#define ZLOG(level, ...)                                                                                    \
    do {                                                                                                    \
        if ((level) <= hvxAsfLogGetLevel())                                                                 \
            hvxAsfLogMsg((level), (const char *)0, 0, __func__, __VA_ARGS__);                               \
    } while (0)
#define ZLOG_KEY(level, ...)                                                                                \
    do {                                                                                                    \
        if ((level) <= hvxAsfLogGetLevel()) {                                                               \
            hvxAsfLogMsg((level), (const char *)0, 0, __func__, __VA_ARGS__);                               \
            hvxAsfHexClear();                                                                               \
        }                                                                                                   \
    } while (0)

enum {
    ZAQ_MAX_RADIOS = 3,
    ZAQ_MAX_RADIO_ID = 2,
    ZAQ_IFNAME_LEN = 16,
    ZAQ_MAX_SSID_LEN = 32,
    ZAQ_WEP_KEY_MAX = 13,
    ZAQ_MAX_ZONES = 20,
    ZAQ_MAX_ZONE_SERVERS = 10,
    ZAQ_MAX_SSIDS = 1,
    ZAQ_GROUP_KEY_SLOTS = 4,
    ZAQ_STATS_COUNTERS = 13,
};

enum {
    ZAQ_PROG_ID_BASE = 5000000,
    ZAQ_PROG_ID_VEM = 5000002,
    ZAQ_PROG_ID_ZAQ = 5000003,
    HVX_PROG_ID_EVNOT = 5000009,
    ZAQ_INSTANCE = 1001,
};

/* Agent events: one numbering for the queue and every machine. */
enum tZaqEvent {
    eZAQ_EV_EAPOL_RX = 0,
    eZAQ_EV_RADIUS_RX = 1,
    eZAQ_EV_IPC_RX = 2,
    eZAQ_EV_AUTH_TIMER = 3,
    eZAQ_EV_BACKEND_TIMER = 4,
    eZAQ_EV_RADIUS_TIMER = 6,
    eZAQ_EV_REAUTH_TIMER = 7,
    eZAQ_EV_SESSION_TIMER = 8,
    eZAQ_EV_EAPOL_START_ALT = 9,
    eZAQ_EV_EAPOL_START = 10,
    eZAQ_EV_EAP_RESP_ID = 11,
    eZAQ_EV_REAUTH = 12,
    eZAQ_EV_BACKEND_START = 13,
    eZAQ_EV_AUTH_SUCCESS = 14,
    eZAQ_EV_AUTH_FAIL = 15,
    eZAQ_EV_BACKEND_ABORT = 16,
    eZAQ_EV_BACKEND_TIMEOUT = 17,
    eZAQ_EV_EAP_REQUEST = 18,
    eZAQ_EV_EAP_RESPONSE = 19,
    eZAQ_EV_RSN_TIMER = 24,
    eZAQ_EV_RSN_START = 25,
    eZAQ_EV_EAPOL_KEY = 26,
    eZAQ_EV_RSN_DISCONNECT = 27,
    eZAQ_EV_MIC_FAILURE = 28,
    eZAQ_EV_PMK_READY = 29,
    eZAQ_EV_RSN_REKEY = 30,
    eZAQ_EV_GROUP_TIMER = 32,
    eZAQ_EV_GROUP_REKEY = 33,
    eZAQ_EV_GROUP_ALL_STA_UPDATED = 34,
    eZAQ_EV_GROUP_INIT = 38,
};

/* Message types on the agent's UDP socket. */
enum {
    SYS_LOG_LEVEL_REQ = 0x0030,
    VEM_AA_RADIO_SEC_CFG_REQ = 0x0600,
    VEM_AA_RADIO_SEC_CFG_RSP = 0x0601,
    VEM_AA_RADIO_ENABLE_IND = 0x0602,
    VEM_AA_RADIO_DISABLE_IND = 0x0603,
    VEM_AA_BROADCAST_KEY_IND = 0x0604,
    VEM_AA_STA_AUTH_REQ = 0x0606,
    VEM_AA_STA_AUTH_RSP = 0x0607,
    VEM_AA_STA_AUTH_IND = 0x0608,
    VEM_AA_STA_AUTH_CNF = 0x0609,
    VEM_AA_STA_DISASSOC_IND = 0x060A,
    VEM_AA_STA_DISASSOC_CNF = 0x060B,
    VEM_AA_STA_UNAUTHORIZE_REQ = 0x060C,
    VEM_AA_RST_ALL_RAD_IND = 0x0616,
    VEM_AA_RADIO_RESET_IND = 0x0617,
    VEM_AA_MIC_FAILURE_IND = 0x0618,
    MGMT_IP_AVAIL = 0x1601,
    SYSCONFIG_START = 0x1605,
    SYSCONFIG_COMPLETE = 0x1606,
    SYS_READY = 0x1607,
    SYSCONFIG_DONE = 0x160B,
    STA_ASC_AUTH_IND = 0x1909,
    eZAQ_NM_AUTH_COMMIT_GLOBAL_REQ = 0x2902,
    EVNOT_REG_REQ = 0x8235,
};

/* Kernel-module and driver netlink messages the agent uses. */
enum {
    HVX_NL_FAMILY_DRV = 17,
    HVX_NL_FAMILY_KNS = 18,
    DRV_EAPOL_TX_REQ = 4,
    eNS_FIL_SET_PROTO_SPEC_REQ = 0x1304,
    eNS_FIL_SET_PROTO_SPEC_RSP = 0x1305,
    eNS_FIL_FRAME_IND = 0x1310,
    eNS_FIL_DIR_IN = 0,
    eNS_FIL_POLICY_QUEUE = 3,
    ZAQ_NL_MSG_MAX = 3000,
    ZAQ_NL_FRAME_MAX = 2920,
    ZAQ_NL_PROTO_SPEC_LEN = 76,
    ZAQ_NL_FRAME_ITEM_OFF = 76,
    ZAQ_NL_FRAME_IND_MIN = 84,
    ZAQ_ETH_P_EAPOL = 0x888E,
};

/* PAE roles of a radio. */
enum { PAE_INVALID = 0, PAE_AUTHENTICATOR = 1, PAE_SUPPLICANT = 2 };

/* TKIP countermeasure states. */
enum { ZAQ_TKIP_IDLE = 0, ZAQ_TKIP_WINDOW = 1, MIC_FAILURE_LOCKOUT = 2 };

typedef struct tZaqRadioDevice {
    char ifName[ZAQ_IFNAME_LEN + 1];
    uint32_t keyPresent[5];
    uint8_t wepKey[5][ZAQ_WEP_KEY_MAX];
    uint8_t wepKeyLen;
    uint8_t wepDefaultKey;
} tZaqRadioDevice;

typedef struct tZaqRadiusServer {
    char *address;
    uint16_t port;
    char *secret;
    uint8_t secretLen;
    tHvxAsfIpc *conn; /* the relay's socket towards this server */
} tZaqRadiusServer;

typedef struct tZaqAuthZone {
    char *name;
    uint8_t numServers;
    uint8_t curServer;
    uint8_t maxTries;
    uint32_t timeout;
    tZaqRadiusServer servers[ZAQ_MAX_ZONE_SERVERS];
} tZaqAuthZone;

typedef struct tZaqSsidConfig {
    char ssid[ZAQ_MAX_SSID_LEN + 1];
    char zoneName[1];
    tZaqAuthZone *zone;
    uint8_t pmk[32];
    uint16_t pskLen;
    uint32_t macAclLookup;
    uint32_t guestAccess;
} tZaqSsidConfig;

typedef struct tZaqGroupAttrDescr {
    uint8_t attrType;
    uint32_t vendorId;
    uint8_t vendorType;
    uint8_t isText;
} tZaqGroupAttrDescr;

struct groupKeyFsm;

typedef struct tZaqRadio {
    uint32_t configured;
    uint8_t bssid[6];
    int32_t deviceIndex;
    int32_t ifIndex;
    uint32_t paeRole;
    uint32_t staticWep;
    int32_t groupCipher;
    struct groupKeyFsm *groupKeyFsm;
    tHvxAsfTimer *rekeyTimer;
    tHvxAsfPacket *groupKeys[ZAQ_GROUP_KEY_SLOTS];
    uint32_t groupKeyId;
    uint8_t gnonce[32];
} tZaqRadio;

typedef struct tZaqAuthFsmCfg {
    uint16_t quietPeriod;
    uint8_t reAuthMax;
    uint16_t txPeriod;
} tZaqAuthFsmCfg;

typedef struct tZaqBackendFsmCfg {
    uint16_t suppTimeout;
    uint16_t serverTimeout;
    uint8_t maxReq;
} tZaqBackendFsmCfg;

/* Everything a configuration reset throws away (zeroed whole). */
typedef struct tZaqAgentState {
    uint32_t numRadioDevices;
    tZaqRadioDevice radioDevices[ZAQ_MAX_RADIOS];
    tZaqRadio radios[ZAQ_MAX_RADIOS];
    uint32_t radioStats[ZAQ_MAX_RADIOS][2][ZAQ_STATS_COUNTERS];

    uint32_t sessionTimeout;
    uint32_t groupKeyTimeout;
    int32_t groupKeyUpdateOnDisassoc;
    tZaqAuthFsmCfg authFsmCfg;
    tZaqBackendFsmCfg backendFsmCfg;
    uint8_t radiusMaxTries;
    uint32_t radiusTimeout;
    /* Accept, Reject and Challenge must carry a Message-Authenticator. */
    int32_t radiusRequireMsgAuth;
    int8_t overridingAuthType;
    int8_t overridingAuthTypeForBp;
    int32_t dynamicWepEnabled;
    int32_t ctrMeasuresAllowed;
    int32_t wpaEnabled;
    int32_t wepEnabled;
    int32_t openAccessEnabled;
    uint8_t macAuthType;
    uint8_t wpaAuthTypes;
    uint8_t wpaEncTypes;
    uint32_t mixedIeMode;
    uint32_t rsnCapTcIds;
    uint32_t secMode;

    uint32_t numSsids;
    tZaqSsidConfig ssids[ZAQ_MAX_SSIDS];
    uint32_t numZones;
    tZaqAuthZone zones[ZAQ_MAX_ZONES];
    tZaqAuthZone defaultZone;
    tZaqGroupAttrDescr groupAttr;

    uint32_t mgmtIpAddr; /* network byte order */
    uint32_t mgmtIpMask;
    char *mgmtIpText;
    int32_t zoneSelection;
    int32_t tkipState;
    tHvxAsfTimer *tkipTimer;
    uint8_t lastGroupTscSet; /* TSC of the last group-frame failure a station reported */
    uint8_t lastGroupTsc[6];
    int32_t sysConfigured;
    int32_t logLevel; /* gates the costly diagnostics */

    tHvxAsfPacket *apIe; /* last AP information element sent to the radio manager */
} tZaqAgentState;

extern tZaqAgentState gZaq;

/* Start-up settings (hvx8021xAuthAgent). */
typedef struct tZaqOptions {
    const char *configPath;
    int logLevel;
    int daemon;
    int console;
    const char *identity;
} tZaqOptions;
extern tZaqOptions gZaqOptions;
int initOptions(int argc, char **argv);
void printUsage(const char *argv0);
void sigHupHandler(int signal);
extern volatile int gZaqSigHupPending;
/* One pass of the main loop; the loop itself never returns. */
void zaqMainLoopPass(void);

/* Event manager and dispatcher. */
typedef struct tHvxZaqTimerEvent {
    tHvxAsfTimer *timer;
    void *owner;
} tHvxZaqTimerEvent;

typedef struct tHvxZaqIpcEvent {
    tHvxAsfIpc *handle;
    tHvxAsfPacket *packet;
} tHvxZaqIpcEvent;

extern tHvxAsfEventQ *gZaqEventQ;
int zaqEventMgrInit(void);
int zaqClearDeletedTimersList(void);
int zaqMarkTimerDeleted(tHvxZaqTimerEvent *record);
int zaqIsTimerDeleted(const tHvxZaqTimerEvent *record);
int cmpTimerEvent(const void *a, const void *b);
uint32_t hashTimerEvent(const void *a, uint32_t buckets);
/* A socket handle that is being closed: queued events of it are dropped. */
int zaqMarkHandleClosed(const tHvxAsfIpc *handle);
int zaqIsHandleClosed(const tHvxAsfIpc *handle);
int zaqAllocTimerEvent(tHvxAsfTimer *timer, void *owner, tHvxZaqTimerEvent **record);
tHvxAsfTimer *zaqTimerCreate(tHvxAsfTimerCallback callback, void *owner);
int zaqTimerFree(tHvxAsfTimer *timer);
int zaqTimerStart(tHvxAsfTimer *timer, uint32_t seconds);
int zaqTimerStop(tHvxAsfTimer *timer);
void eventDispatcher(uint32_t type, void *data);
void eapolHandler(tHvxAsfPacket *packet);
int authEapolHandler(int radioId, tHvxAsfPacket *packet, const uint8_t *dst, const uint8_t *src,
                     int packetType);
void ipcHandler(tHvxAsfPacket *packet);
int processLogLevelReq(tHvxAsfPacket *packet);

/* EAPOL transport and the UDP server. */
extern tHvxAsfIpc *gZaqServerConn;
extern tHvxAsfIpc *gZaqNetLink;
extern uint32_t gZaqNlPid;
int zaqInitUdpIpc(void);
int zaqInitConnections(void);
int initNetLink(void);
int zaqStartEapolForRadio(int radioId, const char *ifName, const uint8_t *mac);
int initNetLinkForRadio(int radioId, const char *ifName, const uint8_t *mac);
int zaqShutdownEapolForRadio(int radioId, const uint8_t *mac);
int zaqGetIfNum(const char *ifName);
int zaqBuildProtoSpecReq(uint8_t out[ZAQ_NL_PROTO_SPEC_LEN], int radioId, const char *ifName,
                         uint32_t seq, uint32_t pid);
/* Checks one received kernel message; 0 with *frame set (NULL for the filter
 * answer), negative for a refused one. */
int zaqParseNlFrameInd(const uint8_t *msg, int received, const uint8_t **frame, int *frameLen);
int sendEapolPacketOnNetLink(tHvxAsfPacket *packet, int radioId);
int zaqTxEapol(tHvxAsfPacket *packet, int radioId);
void zaqNetLinkRecv(void *handle);
int readEapolPacketFromNetLink(tHvxAsfIpc *handle, tHvxAsfPacket **packet);
void postIpcMessage(void *handle);
int zaqCreateIpcEvent(tHvxZaqIpcEvent **record, tHvxAsfIpc *handle, tHvxAsfPacket *packet);
/* The sender of a received RADIUS datagram: IPv4 address (network order)
 * and port; -4 for a missing argument, -1 without a socket or peer, -3 for a
 * peer that is not IPv4. */
int zaqGetRadiusPeer(const tHvxZaqIpcEvent *record, uint32_t *address, uint16_t *port);
int zaqExtractIpv4PeerFromIpc(tHvxAsfIpc *handle, uint32_t *address, uint16_t *port);
void zaqSetMgmtIpAddr(uint32_t address, uint32_t mask);
uint32_t zaqGetMgmtIpAddr(void);

/* Configuration file. */
int zaqInitConfig(const char *path);
int zaqResetConfig(void);
int getString(tHvxAsfDict *dict, const char *key, char **out, const char *def);
int getSecModesFromDict(tHvxAsfDict *dict);
int getWepKeyFromDict(tHvxAsfDict *dict, int index, const char *key, int keyLen);
int getSsidSettingsFromDict(tHvxAsfDict *dict);
int getRadiusSettingsFromDict(tHvxAsfDict *dict);
int initAllRadioConfig(void);
int clearRadioDevice(unsigned index);
int findRadioDevice(const char *name);
int findSsidConfig(const uint8_t *ssid, unsigned len, tZaqSsidConfig **out);
int lookupAuthZone(const char *name, tZaqAuthZone **out);
int zaqResolveAuthZoneNames(void);
int freeAuthZone(tZaqAuthZone *zone);
int pskHexToBytes(uint8_t *out, const char *text, unsigned n);
/* Where /proc/net/dev is read from (tests point it at a file of their own). */
extern const char *gZaqProcNetDev;
/* Counts PBKDF2 runs, so a reset with the same passphrase can be seen to skip it. */
extern unsigned gZaqPskDerivations;

/* Radio table. */
int radioEnable(unsigned radioId, const char *ifName, const uint8_t *bssid, int paeRole);
int zaqRadioDisable(unsigned radioId, const uint8_t *bssid);
/* Disables every configured radio, as the radio manager's disable would. */
void zaqDisableAllRadios(void);
void clearRadio(unsigned radioId);
void freeRadioGroupKeys(tZaqRadio *radio);
int checkStaticWepConfiguration(unsigned radioId);
int initApGroupKey(unsigned radioId, bool withTimer);
int encodeApMacCfg(unsigned radioId, tHvxAsfPacket *packet);
int encodeStaticWepMacCfg(unsigned radioId, tHvxAsfPacket *packet);
int encodeWepKeyForMacCfg(tHvxAsfPacket *packet, unsigned radioId, int keyIndex, uint32_t itemId);
int setupApRadioSecurity(unsigned radioId, const char *ifName, const uint8_t *bssid,
                         tHvxAsfPacket *packet);
int setupBpRadio(unsigned radioId, const char *ifName, const uint8_t *bssid);
int zaqUpdateGroupKey(unsigned radioId);
/* The radio's current group key: its length, bytes and key id; -1, logged
 * (idWord names the id in the line), while the radio has none. */
int zaqRadioCurrentGroupKey(unsigned radioId, const char *idWord, uint32_t *index, uint8_t **gtk);
int zaqStartGroupKeyTimer(unsigned radioId);
/* The longest agent timer: its milliseconds fit the framework's counters. */
#define ZAQ_TIMER_MAX_SECS (INT32_MAX / 1000)
void zaqGroupKeyTimerExpired(void *timerEvent);
int updateGroupKeyOnDisassoc(unsigned radioId);
int checkRadioConfigured(unsigned radioId, int paeRole);
int findRadioByBssid(const uint8_t *bssid, int *radioId);
int findRadioByIfName(const char *ifName);
int zaqGetDefaultWepKeyId(unsigned radioId);
int copyWepKeyToGroupKey(unsigned radioId);
int updateAllStaForGroupKey(unsigned radioId);
const char *zaqPaeRoleStr(int role);

/* Messages to and from the radio manager. */
int zaqSendVemMessage(tHvxAsfPacket *packet);
int getVemConn(tHvxAsfIpc **out);
void zaqVemDisconnect(void);
int sendRadioSecCfgRsp(unsigned radioId, const char *ifName, const uint8_t *bssid);
int encodeApRsnIe(tHvxAsfPacket *packet);
int zaqSetGroupKey(uint16_t radioId);
int appendKey(tHvxAsfPacket *packet, uint8_t keyId, bool pairwise, bool flag, bool forStation,
              const uint8_t *key, int keyLen, const uint8_t *mac, int cipher);
int appendText(tHvxAsfPacket *packet, const char *text);
const char *userIdForAuthType(const char *userId, int authType);
uint32_t cipherToKeyBlockCode(int cipher);
int sendStaAuthRsp(uint16_t aid, uint16_t radioId, const uint8_t *mac, uint32_t status, uint8_t keyId,
                   const uint8_t *key, int keyLen, int cipher, int authType, const char *userId,
                   const char *group);
int zaqSendStaAuthRspWithFailure(uint16_t aid, uint16_t radioId, const uint8_t *mac,
                                 const char *userId, int status);
int zaqVemRadioSecCfgReq(tHvxAsfPacket *packet);
int zaqVemRadioEnableInd(tHvxAsfPacket *packet);
int zaqVemRadioDisableInd(tHvxAsfPacket *packet);
int zaqVemStaAuthReq(tHvxAsfPacket *packet);
int zaqVemSysReady(void);

/* Body of 0x0600 and 0x0602. */
typedef struct tZaqVemRadioReq {
    uint16_t radioId;
    char ifName[ZAQ_IFNAME_LEN + 1];
    uint8_t bssid[6];
} tZaqVemRadioReq;
int zaqDecodeVemRadioReq(tHvxAsfPacket *packet, tZaqVemRadioReq *req);

/* Body of 0x0606. */
typedef struct tZaqVemStaAuthReq {
    uint16_t aid;
    uint8_t staMac[6];
    uint32_t authAlg;
    uint16_t radioId;
    uint8_t bssid[6];
    uint8_t bpInd;
    uint8_t ssidLen;
    uint8_t ssid[255];
    uint16_t ieLen;
    uint8_t ie[257];
} tZaqVemStaAuthReq;
int zaqDecodeVemStaAuthReq(tHvxAsfPacket *packet, tZaqVemStaAuthReq *req);

/* Event notifier and system messages. */
int zaqEvNotMgmtIpAvail(tHvxAsfPacket *packet);
int zaqEvNotSysConfigStart(tHvxAsfPacket *packet);
int zaqEvNotSysConfigComplete(tHvxAsfPacket *packet);
int zaqEvNotSysReady(tHvxAsfPacket *packet);
int zaqSysConfigDone(void);
int zaqSendEvNotMessage(tHvxAsfPacket *packet);
int zaqSendEvNotifierReg(void);
int encodeEvNotRegistration(tHvxAsfPacket *packet);
int encodeSysReady(tHvxAsfPacket *packet);

/* 802.11i group key derivation. */
int zaqPrfSha1(uint8_t *out, int bits, const uint8_t *key, uint8_t keyLen, const uint8_t *label,
               uint8_t labelLen, const uint8_t *data, uint8_t dataLen);
int zaqGtkExpand(uint8_t *out, int bits, const uint8_t gmk[16], const uint8_t aa[6],
                 const uint8_t gnonce[32]);
uint32_t zaqCipherKeyLen(uint32_t cipher);
/* Key material is overwritten before its memory goes back: a wiped packet
 * keeps its length with every byte zero. */
int zaqWipePacket(tHvxAsfPacket *packet);
int zaqFreeKeyPacket(tHvxAsfPacket *packet);

#endif
