/* MAC station management on netlink channel 19: the decoded records of the
 * MAC's indications, their receivers (hvxVemLimRecvMsgs) and the requests
 * the radio manager sends (hvxVemLimSendMsgs). */
#ifndef HVX_VEM_LIM_SEND_MSGS_H
#define HVX_VEM_LIM_SEND_MSGS_H

#include <stdint.h>

#include "hvxVemCommon.h"

enum {
    QBX_SME_START_REQ = 0x1200,
    QBX_SME_SET_CONTEXT_REQ = 0x1206,
    QBX_SME_SET_CONTEXT_RSP = 0x1207,
    QBX_SME_DISASSOC_REQ = 0x120C,
    QBX_SME_DISASSOC_RSP = 0x120D,
    QBX_SME_DISASSOC_IND = 0x120E,
    QBX_SME_DISASSOC_CNF = 0x120F,
    QBX_SME_START_BSS_REQ = 0x1214,
    QBX_SME_START_BSS_RSP = 0x1215,
    QBX_SME_ASSOC_IND = 0x1217,
    QBX_SME_ASSOC_CNF = 0x1218,
    QBX_SME_REASSOC_IND = 0x1219,
    QBX_SME_REASSOC_CNF = 0x121A,
    QBX_SME_SWITCH_CHANNEL_REQ = 0x121B,
    QBX_SME_STOP_BSS_REQ = 0x121D,
    QBX_SME_STOP_BSS_RSP = 0x121E,
    QBX_SME_MEASUREMENT_REQ = 0x122B,
    QBX_SME_MEASUREMENT_RSP = 0x122C,
    QBX_SME_MEASUREMENT_IND = 0x122D,
    QBX_SME_MIC_FAILURE_IND = 0x123B,
    QBX_SME_SWITCH_CHANNEL_CB_REQ = 0x1245,
    QBX_SME_SWITCH_SEC_CHANNEL_REQ = 0x1247,
};

#define HVX_VEM_MAX_SSID_LEN 32
#define HVX_VEM_MAX_RSN_IE_LEN 255
#define HVX_VEM_MAX_RATES 12
#define HVX_VEM_MAX_BYTE_LIST 64
#define HVX_VEM_MAX_BSS 127
#define HVX_VEM_BSS_ARRAY 128
#define HVX_VEM_MAX_MEAS_CHAN 63
#define HVX_VEM_MAX_WDS_PATH 8
#define HVX_VEM_NUM_RAD_STATS 81
#define HVX_VEM_NUM_STA_STATS 31

/* Largest wire forms (bytes) of the records and of the biggest messages the
 * MAC sends: a full measurement report outgrows a full reassociation
 * indication, so it bounds every message received on netlink. */
#define HVX_VEM_BSS_DESCR_MAX                                                                                        \
    (24 + 2 * (1 + HVX_VEM_MAX_SSID_LEN) + 2 + HVX_VEM_MAX_RSN_IE_LEN + 4 + 2 + 2 * (1 + HVX_VEM_MAX_RATES))
#define HVX_VEM_WDS_INFO_MAX (15 + 6 * HVX_VEM_MAX_WDS_PATH)
#define HVX_VEM_REASSOC_IND_MAX                                                                                      \
    (12 + 2 + 2 + 5 * 4 + 4 + 4 + HVX_VEM_MAX_BSS * HVX_VEM_BSS_DESCR_MAX + 1 + HVX_VEM_MAX_SSID_LEN + 2 +             \
     HVX_VEM_MAX_RSN_IE_LEN + 2 + 4 + 1 + 4 + 2 + 1 + HVX_VEM_MAX_BYTE_LIST)
#define HVX_VEM_MEAS_IND_MAX                                                                                         \
    (4 + 4 + 1 + 2 * HVX_VEM_MAX_MEAS_CHAN + 4 + HVX_VEM_MAX_BSS * (HVX_VEM_BSS_DESCR_MAX + 2 + HVX_VEM_WDS_INFO_MAX))
#define HVX_VEM_NL_MSG_LEN_MAX (4 + HVX_VEM_MEAS_IND_MAX)

typedef struct tHvxVemLoad {
    uint16_t staCount;
    uint16_t chanUtil;
} tHvxVemLoad;

typedef struct tHvxVemSsidRec {
    uint8_t len;
    uint8_t bytes[HVX_VEM_MAX_SSID_LEN];
} tHvxVemSsidRec;

typedef struct tHvxVemIeRec {
    uint16_t len;
    uint8_t bytes[HVX_VEM_MAX_RSN_IE_LEN];
} tHvxVemIeRec;

typedef struct tHvxVemRateSet {
    uint8_t count;
    uint8_t rates[HVX_VEM_MAX_RATES];
} tHvxVemRateSet;

typedef struct tHvxVemByteList {
    uint8_t count;
    uint8_t bytes[HVX_VEM_MAX_BYTE_LIST];
} tHvxVemByteList;

/* One BSS description (association and measurement indications). */
typedef struct tHvxVemBssDescr {
    uint8_t bssid[6];
    uint8_t channel;
    uint8_t bssByte;
    uint32_t bssWord1;
    uint32_t bssWord2;
    uint8_t snr;
    int8_t rssi;
    uint16_t dataCount;
    tHvxVemLoad load;
    tHvxVemSsidRec ssid;
    tHvxVemSsidRec apName;
    tHvxVemIeRec rsnIe;
    uint32_t bssWord3;
    uint16_t bssShort;
    tHvxVemRateSet rates1;
    tHvxVemRateSet rates2;
} tHvxVemBssDescr;

typedef struct tHvxVemWdsInfo {
    uint16_t wdsShort;
    uint32_t wdsWord1;
    uint32_t wdsWord2;
    uint8_t wdsByte1;
    uint8_t wdsByte2;
    uint16_t wdsShort2;
    uint8_t numPath;
    uint8_t path[HVX_VEM_MAX_WDS_PATH][6];
} tHvxVemWdsInfo;

/* The WDS part of one neighbour entry of a measurement report. */
typedef struct tHvxVemMeasWds {
    uint16_t numWds;
    tHvxVemWdsInfo wds;
} tHvxVemMeasWds;

typedef struct tHvxVemMeasChan {
    uint8_t channel;
    int8_t rssi;
} tHvxVemMeasChan;

/* A decoded (re)association indication. */
typedef struct tHvxVemSmeAssocInd {
    uint8_t staMac[6];
    uint8_t prevApMac[6]; /* reassociation only */
    uint16_t aid;
    uint16_t staIndex;    /* the u16 after the AID ("assocWord" of the station context) */
    uint32_t assocWord1;
    uint32_t bpInd;
    uint32_t assocWord2;
    uint32_t assocWord3;
    uint32_t authType;    /* 802.11 algorithm: 0 open, 1 shared key ("authAlg") */
    tHvxVemLoad load;
    uint32_t numBss;
    tHvxVemSsidRec ssid;
    tHvxVemIeRec rsnIe;
    uint16_t assocFlags;  /* capability information ("capInfo") */
    uint32_t dot11bSta;
    uint8_t assocByte;    /* channel-bonding flag ("cbFlag") */
    uint32_t optPresent;
    uint8_t optByte1;     /* power capability min */
    uint8_t optByte2;     /* power capability max */
    tHvxVemByteList optList; /* supported channels */
} tHvxVemSmeAssocInd;

/* The MAC's station answers and indications, decoded. */
typedef struct tHvxVemSmeDisassocInd {
    uint32_t disassocCode; /* the MAC's; not used */
    uint8_t staMac[6];
    uint16_t aid;
    uint32_t counters[HVX_VEM_NUM_STA_STATS];
} tHvxVemSmeDisassocInd;

typedef struct tHvxVemSmeDisassocRsp {
    uint8_t staMac[6];
    uint32_t status; /* not used */
    uint16_t aid;
    uint32_t counters[HVX_VEM_NUM_STA_STATS];
} tHvxVemSmeDisassocRsp;

typedef struct tHvxVemSmeSetContextRsp {
    uint8_t staMac[6];
    uint32_t status; /* 0 success */
    uint16_t aid;    /* 0 for the broadcast key */
} tHvxVemSmeSetContextRsp;

/* A decoded measurement report, stored whole into the radio once it
 * decoded whole. */
typedef struct tHvxVemMeasReport {
    uint32_t measPeriod;
    tHvxVemLoad load;
    uint8_t numChan;
    tHvxVemMeasChan chans[HVX_VEM_MAX_MEAS_CHAN];
    uint32_t numBssWds;
    tHvxVemBssDescr bss[HVX_VEM_MAX_BSS];
    tHvxVemMeasWds wds[HVX_VEM_MAX_BSS];
} tHvxVemMeasReport;

/* A bounded reader over received bytes: every get fails once past the end. */
typedef struct tHvxVemReader {
    const uint8_t *pos;
    const uint8_t *end;
} tHvxVemReader;

#ifdef __cplusplus
extern "C" {
#endif

/* Decoders: 0, or -1 after logging the broken bound or the short message. */
int decodeSmeAssocInd(tHvxVemReader *in, tHvxVemSmeAssocInd *ind, tHvxVemBssDescr *bssArray);
int decodeSmeReAssocInd(tHvxVemReader *in, tHvxVemSmeAssocInd *ind, tHvxVemBssDescr *bssArray);
int decodeBssList(tHvxVemReader *in, uint32_t *numBss, tHvxVemBssDescr *bssArray);
int decodeBssDescr(tHvxVemReader *in, tHvxVemBssDescr *bss);
int decodeSsid(tHvxVemReader *in, tHvxVemSsidRec *ssid);
int decodeApName(tHvxVemReader *in, tHvxVemSsidRec *name);
int decodeRsnIe(tHvxVemReader *in, tHvxVemIeRec *ie);
int decodeRateSet(tHvxVemReader *in, tHvxVemRateSet *rates);
int decodeLoad(tHvxVemReader *in, tHvxVemLoad *load);
int decodeByteList(tHvxVemReader *in, tHvxVemByteList *list);
int decodeMeasInd(tHvxVemReader *in, tHvxVemMeasReport *report);
int decodeMeasChanList(tHvxVemReader *in, tHvxVemMeasReport *report);
int decodeMeasBssWdsList(tHvxVemReader *in, tHvxVemMeasReport *report);
int decodeWdsInfo(tHvxVemReader *in, tHvxVemWdsInfo *wds);
int decodeRadStats(tHvxVemReader *in, uint32_t counters[HVX_VEM_NUM_RAD_STATS]);
int decodeStaStats(tHvxVemReader *in, uint32_t counters[HVX_VEM_NUM_STA_STATS]);
int decodeDisassocInd(tHvxVemReader *in, tHvxVemSmeDisassocInd *ind);
int decodeDisassocRsp(tHvxVemReader *in, tHvxVemSmeDisassocRsp *rsp);
int decodeSetContextRsp(tHvxVemReader *in, tHvxVemSmeSetContextRsp *rsp);
/* One neighbour entry {BSS description; u16 numWds; WDS record when numWds
 * is not 0} added to the report while it holds fewer than HVX_VEM_MAX_BSS. */
int appendMeasBssWds(tHvxVemReader *in, tHvxVemMeasReport *report);
/* Readers no message uses yet: {u8, u16, u16}, and three bytes as they stand. */
int decodeBytePairShorts(tHvxVemReader *in, uint8_t *byte, uint16_t *short1, uint16_t *short2);
int copy3Bytes(tHvxVemReader *in, uint8_t out[3]);

/* Receivers (channel 19): radio index, node, body and its length. */
int smeAssocInd(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int smeReAssocInd(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int smeDisAssocInd(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int smeSetContextRsp(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int smeDisassocRsp(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int smeStartBssRsp(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int smeStopBssRsp(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int smeMeasurementRsp(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int smeMeasurementInd(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);

/* Answers a (re)association indication refused before it was decoded with
 * status 500, for the address and AID it carries; -1 when it is too short to
 * name them. */
int refuseAssocInd(tHvxVemNodeContext *node, int radioIdx, uint16_t indType, const uint8_t *body, int bodyLen);

int checkStaAdmission(tHvxVemNodeContext *node, tHvxVemRadContext *radio, int radioIdx, int aid,
                      const tHvxVemSsidRec *ssid, const tHvxVemIeRec *rsnIe, uint16_t cnfType, uint32_t bpInd,
                      const uint8_t staMac[6], uint32_t authType, uint8_t dot11bSta);

/* Body writers: each writes at pos and returns the position after it. */
uint8_t *putIeRecord(uint8_t *pos, const uint8_t *bytes, uint16_t len);  /* u16 length + bytes */
uint8_t *putByteList(uint8_t *pos, const uint8_t *bytes, uint8_t count); /* u8 count + bytes */
/* Copies of fields as they stand, used by no request yet: a u8 count and
 * that many bytes, and two bytes. */
uint8_t *copyCountedBytes(uint8_t *pos, const uint8_t *counted);
uint8_t *copy2Bytes(uint8_t *pos, const uint8_t *from);

/* Requests: 0 sent, -1 not. */
int sendStartBssReq(tHvxVemEventArgs *args);
int sendStopBssReq(tHvxVemEventArgs *args);
int sendSetContextReq(tHvxVemEventArgs *args, int form);
int sendSmeDisassocReq(tHvxVemEventArgs *args, int reason, int form);
int sendSmeDisassocCnf(tHvxVemEventArgs *args, int form);
int sendSmeMeasurementReq(tHvxVemEventArgs *args, int longScan);
int sendSwitchChannelReq(tHvxVemEventArgs *args);
int sendAssocCnf(tHvxVemNodeContext *node, uint16_t cnfType, int radioIdx, const uint8_t staMac[6], uint16_t aid,
                 uint32_t status);
int sendStaAssocCnf(tHvxVemEventArgs *args, uint32_t status);
int sendStaReAssocCnf(tHvxVemEventArgs *args, uint32_t status);
int sendSmeStartReq(tHvxVemEventArgs *args);

#ifdef __cplusplus
}
#endif

#endif
