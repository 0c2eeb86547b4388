/* One radio: what the driver reported, its settings, personae, the state
 * bytes and timer slots of its seven machines, measurement results, channel
 * lists, the radar-detected list and its station tables. Also the node
 * machine's services that the core calls at start and stop. */
#ifndef HVX_VEM_RAD_CONTEXT_H
#define HVX_VEM_RAD_CONTEXT_H

#include <stdint.h>

#include "hvxAsfHashTable.h"
#include "hvxAsfTimer.h"
#include "hvxSsmKeyBlock.h"
#include "hvxVemCommon.h"
#include "hvxVemDefaults.h"
#include "hvxVemFsm.h"
#include "hvxVemLimSendMsgs.h"

typedef struct tHvxVemDeviceInd tHvxVemDeviceInd;

#define VEM_MAX_DRV_CHANNELS 59
#define VEM_MAX_CANDIDATES 64
#define VEM_MAX_RADAR_ENTRIES 64
#define VEM_MAX_STA_AID 256
#define VEM_SEC_CFG_MAX 512
#define VEM_AP_IE_MAX 255
#define VEM_KEY_BLOCK_MAX 512

/* The station's and the radio's key blocks, and the message that hands one
 * to the MAC, are sized by VEM_KEY_BLOCK_MAX; the decoder takes blocks up to
 * the shared limit. */
#ifdef __cplusplus
static_assert(VEM_KEY_BLOCK_MAX >= HVX_KEY_BLOCK_MAX, "vem's key block storage is smaller than a key block");
#endif

/* Personae. */
enum { eVEM_UNKNOWN = 0, eVEM_AP = 1, eVEM_BP = 2 };

/* Radio reset reasons. */
#define RAD_RESET_BY_DRIVER 535
#define RAD_RESET_BY_AA 540
#define RAD_RESET_GENERIC 911

/* One radar detection. */
typedef struct tHvxVemRadarEntry {
    int32_t detectTime; /* clock ticks, 100 per second on the device */
    uint8_t channel;
    uint16_t radarParam1;
    uint16_t radarParam2;
} tHvxVemRadarEntry;

typedef struct tHvxVemChanPower {
    uint8_t channel;
    uint8_t power;
} tHvxVemChanPower;

/* Values of the last measurement request, kept for the record. */
typedef struct tHvxVemMeasReq {
    uint32_t periodicMeas;
    uint32_t involveStas;
    uint32_t scanType;
    uint8_t scanPeriodicity;
    uint32_t radarCheck;
    uint32_t shortTermPeriod;
    uint32_t longTermPeriod;
    uint32_t scanDuration;
    uint32_t longScanDuration;
    uint32_t measIndPeriod;
} tHvxVemMeasReq;

typedef struct tHvxVemRadContext {
    uint8_t radioId;
    uint16_t ifIndex;
    uint16_t productId, boardRevId, boardMajorRevId, boardMinorRevId;
    uint8_t numTxChain, numRxChain;
    uint8_t productBands;
    uint8_t chnBondAllowed;
    uint8_t numChan;
    tHvxVemChanPower chanList[VEM_MAX_DRV_CHANNELS];
    uint16_t numSta, numAssocSta, numNonCbSta;
    int32_t dropSecondaryPending;
    int32_t opStatus;
    int32_t cfgPersona;
    int32_t curPersona;
    int32_t prevPersona;
    uint8_t bssid[6];
    int32_t extAntFlag;
    tHvxAsfHashTable *staHashTable;

    /* Measurement. */
    int32_t measMode; /* 0 selection scan, 1/3 background, 4 availability check */
    int32_t measDuration;
    tHvxVemMeasReq measReq;

    /* Settings of the defaults file, fields named after their keys. */
    HVX_VEM_RAD_INT_KEYS(HVX_VEM_DECLARE_INT_FIELD)
    /* 1 once the settings were read from the file: the radio is held down
     * until then. */
    int32_t settingsRead;
    int32_t adminStatus;
    int32_t adminCfgAllowed;
    int32_t bandType;
    int32_t assignedBand;
    int32_t channelSelectionType, configuredChannel, configuredSecondaryChannel;
    int32_t prdDfsJitter;
    uint8_t enchRates[3];
    uint8_t dot11bRates[4], dot11gRates[8], dot11aRates[8];
    uint8_t edcaParams[HVX_VEM_NUM_EDCA][HVX_VEM_EDCA_LEN];
    uint32_t secMode;
    uint8_t numSsid;
    tHvxVemSsidEntry ssidTable[HVX_VEM_MAX_SSIDS];

    uint16_t apIeLen;
    uint8_t apIe[VEM_AP_IE_MAX];
    int32_t chlSelStartup; /* 1 until a channel is chosen after a (re)configuration */
    int32_t randomFirstDfs;
    int32_t curChannel, curSecondaryChannel, prevChannel, prevSecondaryChannel;
    int8_t curChannelRssi;
    int32_t regClass;
    int32_t radarDetected;
    int32_t resetReason;
    /* The last AP stop was for a driver reset: the bring-up that follows
     * keeps the channel the radio ran on. */
    int32_t keepChannel;
    int32_t resetCount;

    uint8_t radState, radEnbState, radEnbApState, radDsbState, radDsbApState, radMeasState, radChlSelState;

    uint32_t header;
    tHvxAsfTimer *radTimers[VEM_RAD_NUM_TMRS];
    tHvxAsfTimer *radDsbApTimers[VEM_RADDSBAP_NUM_TMRS];
    tHvxAsfTimer *radChlSelTimers[VEM_RADCHLSEL_NUM_TMRS];
    uint32_t footer;

    char drvCountryCode[3];
    char countryCode[3];
    char ifName[16];

    /* Last measurement report. */
    uint16_t numMeasChannels;
    uint32_t measPeriod;
    uint16_t numStas;             /* the report's station count */
    uint16_t channelUtilizations; /* the report's channel utilisation */
    tHvxVemMeasChan measChannels[HVX_VEM_MAX_MEAS_CHAN];

    uint32_t secCfgLen;
    uint8_t secCfg[VEM_SEC_CFG_MAX];
    uint16_t bcastKeyLen;
    uint8_t bcastKey[VEM_KEY_BLOCK_MAX];

    uint32_t radSignA;
    uint16_t numNeighbourBss;
    tHvxVemBssDescr neighbourBss[HVX_VEM_MAX_BSS];
    tHvxVemMeasWds neighbourWds[HVX_VEM_MAX_BSS];
    uint32_t radSignB;

    /* The 802.11d country information of each band, built from the
     * driver's channel list: a count, then the triplets. */
    struct {
        uint8_t numTriplets24;
        tHvxVemTriplet triplets24[HVX_VEM_MAX_TRIPLETS];
    } countryInfo24;
    struct {
        uint8_t numTriplets5;
        tHvxVemTriplet triplets5[HVX_VEM_MAX_TRIPLETS];
    } countryInfo5;
    uint8_t numChannelList;
    uint8_t channelList[HVX_VEM_MAX_CHANNEL_LIST];
    uint8_t numCandidates;
    uint8_t candidates[VEM_MAX_CANDIDATES];
    uint8_t numFilteredCandidates;
    uint8_t filteredCandidates[VEM_MAX_CANDIDATES];

    uint8_t numRadarEntries;
    tHvxVemRadarEntry radarList[VEM_MAX_RADAR_ENTRIES];
    uint32_t radSignC;

    tHvxVemStaContext *staAidTable[VEM_MAX_STA_AID];
} tHvxVemRadContext;

/* ---- Node machine services called by the core ---- */
int initNodeContext(tHvxVemNodeContext *node);
void freeNodeTimers(tHvxVemNodeContext *node);
int enrlFlgRsp(tHvxVemEventArgs *arg);
void sendNodeInitCmp(tHvxVemNodeContext *node);
void startNodeCfgReqTmr(tHvxVemNodeContext *node);
void stopNodeCfgReqTmr(tHvxVemNodeContext *node);

/* Node machine operations used by the radio machines. */
int sendSetPersonaAp(tHvxVemEventArgs *arg, tHvxVemRadContext *radio);
int sendResetPersona(tHvxVemEventArgs *arg);
int sendSetPersonaBp(tHvxVemEventArgs *arg);
void startNodeR0SttFailTmr(tHvxVemEventArgs *arg);
void startNodeRdrAgeTmr(tHvxVemEventArgs *arg);
void assignRadioBand(tHvxVemEventArgs *arg);

/* ---- Radio context ---- */
int initRadContext(tHvxVemEventArgs *arg, const tHvxVemDeviceInd *ind);
/* At stop: the radio's timers, stations, hash table and the context itself. */
void freeRadContext(tHvxVemNodeContext *node, int radioIdx);
tHvxVemRadContext *getRadContextByBssid(tHvxVemNodeContext *node, const uint8_t *mac);
void radResetRadio(tHvxVemEventArgs *arg, int reason);
void freeRadTimers(tHvxVemEventArgs *arg);
bool isBgRadio(const tHvxVemRadContext *radio);
bool isOneTxTwoRxRadio(const tHvxVemRadContext *radio);
int isRadarChannel(tHvxVemEventArgs *arg, int channel);
uint32_t buildLocalSecCfg(tHvxVemEventArgs *arg);

void resetRadSubStates(tHvxVemEventArgs *arg);
void chgRadPersonaAp(tHvxVemEventArgs *arg);
void chgRadPersonaUnknown(tHvxVemEventArgs *arg);
void setRadOpEnabled(tHvxVemEventArgs *arg);
void setRadOpDisabled(tHvxVemEventArgs *arg);
void setRadAdminEnabled(tHvxVemEventArgs *arg);
void setRadAdminDisabled(tHvxVemEventArgs *arg);
int getEventArgsRadId(tHvxVemEventArgs *arg);
void radUpdateBridge(tHvxVemEventArgs *arg, int up);
void radWriteInReset(tHvxVemEventArgs *arg, int flag);
tHvxVemRadContext *vemArgRadio(tHvxVemEventArgs *arg);

/* ---- Radar-detected list ---- */
int loadRadarList(tHvxVemRadContext *radio);
int saveRadarList(tHvxVemRadContext *radio);
int addRadarEntry(tHvxVemEventArgs *arg, int channel, uint16_t radarParam1, uint16_t radarParam2);
int isCurChlInRadarList(tHvxVemEventArgs *arg, int *index);
int isChlInRadarList(tHvxVemEventArgs *arg, int channel, int *index);

/* ---- Channel choice ---- */
void buildCandidateList(tHvxVemEventArgs *arg);
void filterCandidateList(tHvxVemEventArgs *arg);
int selectChannel(tHvxVemEventArgs *arg);
int chooseChannel(tHvxVemEventArgs *arg, int bonded, int dynamic);
int32_t calcDfsWeight(tHvxVemNodeContext *node, int32_t rssi, int32_t count);
uint32_t overlapMask40(int offset);
uint32_t overlapMask20(int offset);

/* ---- Radio posting operations ---- */
int sendApSttReq(tHvxVemEventArgs *arg);
int sendApStpReq(tHvxVemEventArgs *arg);
int sendSwchChlReq(tHvxVemEventArgs *arg);
int sendRadEnbReq(tHvxVemEventArgs *arg);
int sendRadEnbScss(tHvxVemEventArgs *arg);
int sendRadEnbFail(tHvxVemEventArgs *arg);
int sendRadDsbReq(tHvxVemEventArgs *arg);
int sendRadDsbRsp(tHvxVemEventArgs *arg);
int sendSttMeasReq(tHvxVemEventArgs *arg);
int sendDfsMeasInd(tHvxVemEventArgs *arg);
int sendSttPrdDfsReq(tHvxVemEventArgs *arg);
int sendApSttScss(tHvxVemEventArgs *arg);
int sendApSttFail(tHvxVemEventArgs *arg);
int sendApStpRsp(tHvxVemEventArgs *arg);
int sendSelChlReq(tHvxVemEventArgs *arg);
int sendSelChlScss(tHvxVemEventArgs *arg);
int sendSelChlFail(tHvxVemEventArgs *arg);

#endif
