/* Per-radio group key machine: chooses the radio's group cipher, makes its
 * group key and replaces it on every rekey. */
#ifndef ZAQ_GROUP_KEY_FSM_H
#define ZAQ_GROUP_KEY_FSM_H

#include <stdint.h>

enum tGroupKeyFsmState {
    GROUP_KEY_INIT = 0,
    DEFAULT_WEP_KEY = 1,
    SET_NEW_GROUP_KEY = 2,
    GROUP_KEY_READY = 3,
    GROUP_KEY_NUM_STATES
};

typedef struct groupKeyFsm {
    uint8_t state;
    uint32_t radioId;
    uint32_t keyIndex;
    uint32_t otherIndex;
    uint8_t rekeyRequested;
    uint8_t allStationsUpdated;
    uint8_t derivedKeys;
} groupKeyFsm;

/* Callbacks, in table order. */
typedef struct tGroupKeyFsmCallbacks {
    int (*defaultWepKeyId)(unsigned radioId);
    int (*copyWepKeyToGroupKey)(unsigned radioId);
    int (*updateAllStations)(unsigned radioId);
} tGroupKeyFsmCallbacks;

int groupKeyFsmInit(const tGroupKeyFsmCallbacks *callbacks);
int groupKeyFsmCreate(groupKeyFsm **out, uint32_t radioId, uint8_t derivedKeys);
int groupKeyFsmFree(groupKeyFsm *fsm);
int groupKeyFsmProcessEvent(groupKeyFsm *fsm, int event);
int deriveGtkAtIndex1(groupKeyFsm *fsm);
const char *groupKeyFsmStateStr(int state);

#endif
