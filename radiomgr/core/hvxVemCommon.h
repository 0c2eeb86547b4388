/* The radio manager's process-wide context, its event arguments and pool,
 * netlink framing and the small helpers every vem module shares. */
#ifndef HVX_VEM_COMMON_H
#define HVX_VEM_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "hvxAsf.h"

/* Program ids and the instance under which daemons publish their port. */
#define HVX_PROG_ID_BASE 5000000u
#define HVX_PROG_ID_VEM 5000002u
#define HVX_PROG_ID_ZAQ 5000003u
#define HVX_PROG_INSTANCE 1001

/* Netlink channels (netlink header type). */
#define CCD_ID_DRV 17
#define CCD_ID_KNS 18
#define CCD_ID_MAC 19

#define HVX_VEM_NUM_EVENT_ARGS 1024
#define HVX_VEM_STALE_ARG_SECS 240u
#define HVX_VEM_MAX_RADIOS 1
#define HVX_VEM_GUARD 0xDEADBEEFu
#define HVX_VEM_NUM_NODE_TIMERS 3
#define HVX_VEM_MAX_OVERRIDES 16
#define HVX_VEM_NOT_CONFIGURED (-999)

/* Netlink framing: 16-byte netlink header and the radio word in host order,
 * then the big-endian message header and body. */
#define HVX_NL_HDR_LEN 20
#define HVX_NL_MSG_HDR_LEN 24

typedef struct tHvxNlMsg {
    uint32_t len;
    uint16_t type;
    uint16_t flags;
    uint32_t seq;
    uint32_t pid;
    uint32_t devIndex;
    uint16_t msgType; /* big-endian on the wire */
    uint16_t msgLen;  /* big-endian on the wire: 4 + body length */
} tHvxNlMsg;

typedef struct tHvxVemRadContext tHvxVemRadContext;
typedef struct tHvxVemStaContext tHvxVemStaContext;
typedef struct tHvxVemNodeContext tHvxVemNodeContext;

/* Event id = machine id << 16 | event index. */
typedef uint32_t tHvxVemEventIdWord;

/* One argument of the pool. The machines name the node and object fields
 * nodeCtx/objCtx; both names designate the same storage. */
typedef struct tHvxVemEventArgs {
    int32_t inUse;
    uint32_t allocTime;
    int32_t timerOwned;
    union {
        tHvxVemNodeContext *node;
        tHvxVemNodeContext *nodeCtx;
    };
    union {
        void *ctx;
        void *objCtx;
    };
    int32_t radioIdx;
    int32_t aid;
    uint8_t staMac[6];
    void *data;
    int32_t dataLen;
} tHvxVemEventArgs;

/* The one block of the process. Fields marked (node machine) are kept by
 * the state machines. */
struct tHvxVemNodeContext {
    tHvxAsfIpc *srvIpc;
    tHvxAsfIpc *nlIpc;
    tHvxAsfIpc *aaIpc;
    union {
        tHvxAsfIpc *nmStatsClient;
        tHvxAsfIpc *nmClient;
    };
    uint16_t numRadios;
    union {
        uint8_t nodeFlags; /* bit 0 eth0 up, bit 1 radio up (node machine) */
        uint8_t linkFlags;
    };
    int32_t cfgDebug;
    int32_t numRadioResets;
    int32_t nodeConfigWireless;
    int8_t minimumRssiThreshold;
    int8_t maximumRssiThreshold;
    int8_t minimumNeighborBssRssiThreshold;
    int8_t maximumNeighborBssRssiThreshold;
    int32_t minRssi, maxRssi, minCount, maxCount, rssiWeight, countWeight, cbSwitch;
    int32_t nodeReady;
    union {
        int32_t nodeInitDone;
        int32_t initCmpDone;
    };
    uint8_t nodeState;
    volatile int32_t stopFlag;
    int32_t worldModeSupport, nodeConfigType, networkDensity, proximity, deferThLow, deferThMedium, deferThHigh;
    uint8_t apNameLen;
    char apName[21];
    int32_t measurementDisabled;
    tHvxAsfEventQ *vemEventQ;
    int32_t numEventArgs;
    int32_t numDataBufs;
    int32_t numEventArgsCleaned;
    int32_t maxAssoc;
    int32_t totalAssoc, numAssoc;
    int32_t nlBurstMsgs, nlBursts;
    uint32_t nodeSignA;
    int32_t countryCodeOverRideFlag;
    int32_t numCountryCodeOverRide;
    char countryCodeOverRideList[HVX_VEM_MAX_OVERRIDES][3];
    int32_t radarAgingFlag, aaPresentFlag, aaEncryptType;
    uint8_t wepDefaultKey;
    uint16_t wepKeyLen;
    uint8_t wepKey[13];
    /* Pending statistics request: the cookie sent to the MAC, the
     * connection's own serial, so a late answer is never written to a
     * connection that replaced a closed one at the same address. */
    uint32_t nmStatsCookie;
    uint32_t header;
    tHvxAsfTimer *nodeTimers[HVX_VEM_NUM_NODE_TIMERS];
    uint32_t footer;
    tHvxVemRadContext *radios[HVX_VEM_MAX_RADIOS];
    uint32_t nodeSignB;
    int32_t eventArgsIdx;
    tHvxVemEventArgs eventArgs[HVX_VEM_NUM_EVENT_ARGS];
    uint32_t nodeSignC;
};

/* The radio a received message names by index; NULL when it names none. */
static inline tHvxVemRadContext *vemRadioAt(tHvxVemNodeContext *node, int idx)
{
    if (idx < 0 || idx >= node->numRadios || idx >= HVX_VEM_MAX_RADIOS)
        return NULL;
    return node->radios[idx];
}

#ifdef __cplusplus
extern "C" {
#endif

/* The one node context of the process (signal handlers reach it here). */
extern tHvxVemNodeContext *gVemNode;

/* Pool and counted buffers. */
tHvxVemEventArgs *allocEventArgs(tHvxVemNodeContext *node);
int freeEventArgs(tHvxVemEventArgs *args);
void freeEventArgsIf(tHvxVemEventArgs *args, int flag);
void *vemMalloc(tHvxVemNodeContext *node, size_t size);
int vemFree(tHvxVemNodeContext *node, void *buffer);
int32_t getRandRange(int32_t low, int32_t high);

/* Queue handler of vemEventQ: routes the event to its machine. */
void vemProcessEvent(uint32_t eventId, void *args);
/* Posts (event id, argument) on vemEventQ; 0 or -1 (argument freed then). */
int vemPostEvent(tHvxVemNodeContext *node, uint32_t eventId, tHvxVemEventArgs *args);
void vemPrintEventQStats(tHvxVemNodeContext *node);

/* UDP links. */
/* from: a server handle whose socket the link sends from, or NULL for a
 * socket of the link's own. */
tHvxAsfIpc *vemIpcOpenConnect(tHvxAsfIpc *from, int domain, int type, const char *host, int portOrProgramId,
                              int instance);
int vemIpcSend(tHvxAsfIpc *ipc, const void *bytes, int length);

/* Netlink framing: writes the first 20 bytes in host order, returns the
 * position of msgType. */
uint8_t *fillNlMsgHdr(uint8_t *buffer, uint32_t totalLength, uint16_t channel, uint16_t flags, uint32_t seq,
                      uint32_t pid, uint32_t devIndex);
/* Frames and sends one netlink message of `bodyLen` body bytes already
 * written at buffer + 24; logs "Snl Get Error" / "Send Error". 0 or -1. */
int vemNlSend(tHvxVemNodeContext *node, uint8_t *buffer, uint16_t channel, uint32_t devIndex, uint16_t msgType,
              uint32_t bodyLen);
/* The same with a sequence number of the caller's (the kernel module echoes
 * it in its answer). */
int vemNlSendSeq(tHvxVemNodeContext *node, uint8_t *buffer, uint16_t channel, uint32_t devIndex, uint16_t msgType,
                 uint32_t bodyLen, uint32_t seq);

/* Start-up and reload (hvxVemMain). */
void vemReloadConfig(tHvxVemNodeContext *node);
int vemMain(int argc, char **argv);

/* Path of a fixed file under the HVX_ROOT seam. */
const char *vemRootPath(const char *path, char *out, size_t outLen);

#ifdef __cplusplus
}
#endif

#define VEM_LOG(level, ...) HVX_ASF_LOGF((level), __VA_ARGS__)

#ifdef __cplusplus
#include <openssl/crypto.h>
#include <string.h>

/* Overwrites a block of key material when its scope ends, whichever way it
 * ends (a plain memset of a dying object may be optimised away; this one
 * is never, and runs the C library's wide stores, where OPENSSL_cleanse
 * writes a word at a time). */
struct tVemWipeOnExit {
    void *block;
    size_t len;
    ~tVemWipeOnExit() { explicit_bzero(block, len); }
};
#endif

#endif
