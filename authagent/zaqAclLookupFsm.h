/* MAC-ACL lookup machine: lets an open, shared-key or pre-shared-key station
 * through at once, or after the RADIUS server's verdict on its address. */
#ifndef ZAQ_ACL_LOOKUP_FSM_H
#define ZAQ_ACL_LOOKUP_FSM_H

#include "zaqStation.h"

enum tAclLookupFsmState { ACL_INIT = 0, ACL_LOOKUP = 1, ACL_ACCEPTED = 2, ACL_REJECTED = 3, ACL_NUM_STATES };

typedef struct aclLookupFsm {
    uint8_t state;
    tZaqStaContext *ctx;
    uint8_t accept;
    uint8_t reject;
    uint8_t reAuth;
} aclLookupFsm;

typedef struct tAclLookupFsmCallbacks {
    int (*sendLookup)(tZaqStaContext *ctx);
    int (*startKeyMgmt)(tZaqStaContext *ctx);
    int (*disconnect)(tZaqStaContext *ctx);
} tAclLookupFsmCallbacks;

int aclLookupFsmInit(const tAclLookupFsmCallbacks *callbacks);
int aclLookupFsmCreate(tZaqStaContext *ctx);
int aclLookupFsmFree(tZaqStaContext *ctx);
int aclLookupFsmProcessEvent(aclLookupFsm *fsm, int event);
int markStaAsGuest(aclLookupFsm *fsm, const char *reason);

#endif
