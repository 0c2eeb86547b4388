/* Group-key handshake machine: delivers the radio's group key to one WPA or
 * WPA2 station and serves the station's group-key requests. */
#ifndef ZAQ_AUTH_RSN_GROUP_KEY_FSM_H
#define ZAQ_AUTH_RSN_GROUP_KEY_FSM_H

#include "zaqStation.h"

enum tAuthRsnGroupKeyFsmState {
    GK_IDLE = 0,
    REKEY_NEGO = 1,
    REKEY_ESTABLISHED = 2,
    GK_UNUSED = 3,
    GROUP_MIC_FAILURE = 4,
    SEND_NEW_KEY = 5,
    KEY_ERROR = 6,
    GK_NUM_STATES
};

enum { ZAQ_GK_MAX_SENDS = 3 };

typedef struct authRsnGroupKeyFsm {
    uint8_t state;
    tZaqStaContext *ctx;
    uint8_t iv[16];
    uint32_t ivCount;
    uint8_t rekey;
    uint8_t eapolKey;
    uint8_t sendCount;
    tHvxAsfPacket *lastEapol;
    tHvxAsfTimer *rekeyTimer;
    /* Replay counters of the messages 1 of the current exchange. */
    uint8_t sentCtrs[ZAQ_GK_MAX_SENDS][8];
    uint8_t sentCtrCount;
} authRsnGroupKeyFsm;

typedef struct tAuthRsnGroupKeyFsmCallbacks {
    int (*sendEapol)(tZaqStaContext *ctx, tHvxAsfPacket *packet);
    int (*established)(tZaqStaContext *ctx);
    int (*disconnect)(tZaqStaContext *ctx);
    void (*timer)(void *timerEvent);
    int (*micFailure)(unsigned radioId, tHvxMicFailureInfo *record);
    int (*updateGroupKey)(unsigned radioId);
} tAuthRsnGroupKeyFsmCallbacks;

int authRsnGroupKeyFsmInit(void *unused, const tAuthRsnGroupKeyFsmCallbacks *callbacks);
int authRsnGroupKeyFsmCreate(tZaqStaContext *ctx);
int authRsnGroupKeyFsmFree(tZaqStaContext *ctx);
int authRsnGroupKeyFsmProcessEvent(authRsnGroupKeyFsm *fsm, int event, void *data);
const char *authRsnGroupKeyFsmStateStr(int state);

#endif
