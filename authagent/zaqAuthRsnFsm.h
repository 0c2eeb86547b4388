/* Four-way handshake machine: the authenticator's side of the IEEE 802.11i
 * pairwise key exchange for one WPA or WPA2 station. */
#ifndef ZAQ_AUTH_RSN_FSM_H
#define ZAQ_AUTH_RSN_FSM_H

#include "zaqStation.h"

enum tAuthRsnFsmState {
    RSN_DISCONNECTED = 0,
    RSN_UNUSED = 1,
    RSN_INITIALIZE = 2,
    RSN_AUTHENTICATION = 3,
    RSN_AUTHENTICATION2 = 4,
    RSN_INIT_PSK = 5,
    RSN_INIT_PMK = 6,
    RSN_PTK_START = 7,
    RSN_PTK_CALC_NEGO = 8,
    RSN_PTK_INIT_NEGO_TX = 9,
    RSN_PTK_INIT_DONE = 10,
    RSN_KEY_REQUEST = 11,
    RSN_MIC_FAILURE = 12,
    RSN_REKEY = 13,
    RSN_NUM_STATES
};

/* Transmissions of one message: the retry limit plus the first send and the
 * extra message 1 of a pre-shared-key start. */
enum { ZAQ_RSN_MAX_SENDS = 6 };

typedef struct authRsnFsm {
    uint8_t state;
    tZaqStaContext *ctx;
    uint32_t psk;
    uint8_t anonce[32];
    uint8_t start;
    uint8_t eapolKey;
    uint8_t disconnect;
    uint8_t micFailure;
    uint8_t pmkReady;
    uint8_t rekey;
    uint8_t sendCount;
    tHvxAsfPacket *lastEapol;
    tHvxAsfTimer *pskTimer;
    tHvxAsfTimer *msg2Timer;
    tHvxAsfTimer *msg4Timer;
    /* Every transmission carries a replay counter of its own; an answer may
     * name any of those sent for the message now awaited. */
    uint8_t sentCtrs[ZAQ_RSN_MAX_SENDS][8];
    uint8_t sentCtrCount;
} authRsnFsm;

/* Callbacks, in table order. */
typedef struct tAuthRsnFsmCallbacks {
    int (*getPmk)(tZaqStaContext *ctx);
    int (*sendEapol)(tZaqStaContext *ctx, tHvxAsfPacket *packet);
    int (*authorized)(tZaqStaContext *ctx, const uint8_t *rsc);
    int (*disconnect)(tZaqStaContext *ctx);
    void (*timer)(void *timerEvent);
    int (*micFailure)(unsigned radioId, tHvxMicFailureInfo *record);
} tAuthRsnFsmCallbacks;

int authRsnFsmInit(void *unused, const tAuthRsnFsmCallbacks *callbacks);
int authRsnFsmCreate(tZaqStaContext *ctx, uint32_t psk);
int authRsnFsmFree(tZaqStaContext *ctx);
int authRsnFsmProcessEvent(authRsnFsm *fsm, int event, void *data);
const char *authRsnFsmStateStr(int state);

#endif
