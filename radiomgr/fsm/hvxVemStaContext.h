/* One associated station of an AP radio, indexed by AID in the radio's
 * staAidTable and by address in its staHashTable. */
#ifndef HVX_VEM_STA_CONTEXT_H
#define HVX_VEM_STA_CONTEXT_H

#include <stdint.h>

#include "hvxVemRadContext.h"

#define VEM_MIN_STA_AID 2
#define VEM_MAX_USER_ID 64
#define VEM_MAX_GROUP 32
#define VEM_MAX_SUPP_CHAN 64

typedef struct tHvxVemStaContext {
    uint8_t aid;
    uint8_t bpInd;
    uint8_t radioId;
    uint8_t dot11bSta;
    uint16_t capInfo; /* the indication's association flags */
    uint8_t cbFlag;   /* the indication's byte after dot11bSta */
    uint16_t assocWord; /* the u16 after the AID (the MAC's station index) */
    uint8_t assocWord1Low;
    uint8_t assocWord2Low;
    uint32_t assocWord3;
    uint32_t authAlg; /* IEEE 802.11 authentication algorithm */
    uint32_t cipher;
    uint32_t authType; /* the agent's authentication type */
    uint8_t staMac[6];
    uint8_t ssidLen;
    uint8_t ssid[32];
    uint8_t prevApMac[6];
    uint8_t reassoc;
    uint8_t assocCounted;
    uint8_t pwrCapMin, pwrCapMax;
    uint8_t numSuppChanBytes;
    uint8_t suppChan[VEM_MAX_SUPP_CHAN];
    uint8_t staState;
    uint8_t staAscState;
    uint8_t staDascState;
    uint16_t disassocReason;
    uint16_t userIdLen;
    uint8_t userId[VEM_MAX_USER_ID];
    uint16_t groupLen;
    uint8_t group[VEM_MAX_GROUP];
    uint32_t keyBlockLen;
    uint8_t keyBlock[VEM_KEY_BLOCK_MAX];
    uint32_t numBss;
    tHvxVemBssDescr *bssList;
    uint16_t ieLen;
    uint8_t rsnIe[255];
    tHvxAsfTimer *staAscTimers[VEM_STAASC_NUM_TMRS];
    tHvxAsfTimer *staDascTimers[VEM_STADASC_NUM_TMRS];
} tHvxVemStaContext;

/* The argument's radioIdx selects the radio; on 0 the argument designates
 * the new station, on -1 it has been freed. */
int initStaContext(tHvxVemEventArgs *arg, const tHvxVemSmeAssocInd *ind, const tHvxVemBssDescr *bssList,
                   int olderRemoved, int reassoc);
tHvxVemStaContext *getStaContext(tHvxVemNodeContext *node, int radioIdx, int aid);
int cleanUpStaContext(tHvxVemEventArgs *arg);
int cleanUpAllStaContexts(tHvxVemEventArgs *arg);
void freeStaTimers(tHvxVemEventArgs *arg);
void logStaAssoc(tHvxVemEventArgs *arg, int assoc);
void setStaStaticKeyBlock(tHvxVemEventArgs *arg);

/* Removes the older station(s) of a radio that a new (re)association with
 * this AID and address replaces: filter deleted in kns, the agent told, the
 * context freed. Returns how many were removed. */
int removeOlderStations(tHvxVemNodeContext *node, int radioIdx, int aid, const uint8_t *mac);

#endif
