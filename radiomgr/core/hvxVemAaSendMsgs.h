/* Messages between the radio manager and the authentication agent (UDP on
 * loopback, framed {u16 type, u16 length}). */
#ifndef HVX_VEM_AA_SEND_MSGS_H
#define HVX_VEM_AA_SEND_MSGS_H

#include <stdint.h>

#include "hvxSsmKeyBlock.h"
#include "hvxVemCommon.h"
#include "hvxVemLimSendMsgs.h"

enum {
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
    VEM_AA_STA_UNAUTHORIZE_RSP = 0x060D,
    VEM_AA_RST_ALL_RAD_IND = 0x0616,
    VEM_AA_RADIO_RESET_IND = 0x0617,
    VEM_AA_MIC_FAILURE_IND = 0x0618,
    SYS_READY = 0x1607,
    STA_ASC_AUTH_IND = 0x1909,
};

#define HVX_VEM_MAX_KEY_BLOCK HVX_KEY_BLOCK_MAX
#define HVX_VEM_MAX_AP_IE 254
#define HVX_VEM_MAX_GROUP 31   /* kept of the agent's group text */
#define HVX_VEM_MAX_USER_ID 63 /* kept of the agent's user id */
#define HVX_VEM_MIC_FAILURE_LEN 30

/* A counted field of a received body, seen where it lies: valid while the
 * body is. */
typedef struct tHvxVemBytes {
    uint16_t len;
    const uint8_t *bytes;
} tHvxVemBytes;

/* The agent's messages as their decoders see them. */
typedef struct tHvxVemRadSecCfgRsp {
    uint16_t radioId;
    uint8_t bssid[6];
    tHvxVemBytes cfg; /* tQbxCfgParam items */
    tHvxVemBytes ie;  /* the AP's RSN/WPA element */
    uint32_t secMode;
} tHvxVemRadSecCfgRsp;

typedef struct tHvxVemBroadcastKey {
    uint16_t radioId;
    tHvxVemBytes keyBlock; /* the bytes after the block's length field */
} tHvxVemBroadcastKey;

typedef struct tHvxVemStaAuthRsp {
    uint16_t aid;
    uint8_t staMac[6];
    uint16_t radioId;
    uint32_t status;
    tHvxVemBytes keyBlock;
    tHvxVemBytes group;  /* its first HVX_VEM_MAX_GROUP bytes at most */
    uint32_t cipher;
    uint32_t authType;
    tHvxVemBytes userId; /* its first HVX_VEM_MAX_USER_ID bytes at most */
} tHvxVemStaAuthRsp;

typedef struct tHvxVemStaAuthInd {
    uint16_t radioId;
    uint16_t aid;
    uint8_t staMac[6];
    tHvxVemBytes keyBlock;
} tHvxVemStaAuthInd;

typedef struct tHvxVemStaUnAuthReq {
    uint16_t radioId;
    uint16_t aid;
    uint8_t staMac[6];
} tHvxVemStaUnAuthReq;

typedef struct tHvxVemStaDisassocCnf {
    uint16_t radioId;
    uint16_t aid;
    uint8_t staMac[6];
    uint32_t status;
} tHvxVemStaDisassocCnf;

#ifdef __cplusplus
extern "C" {
#endif

int vemSendAaMsg(tHvxVemNodeContext *node, const uint8_t *msg, int length);
/* Senders: 0 or -1 (already logged; callers need not look). */
int sendAaSecCfgReq(tHvxVemEventArgs *args);
int sendAaApEnbInd(tHvxVemEventArgs *args);
int sendAaApDsbInd(tHvxVemEventArgs *args);
int sendStaAuthReq(tHvxVemEventArgs *args);
int sendStaAuthCnf(tHvxVemEventArgs *args);
int sendAaDisassocInd(tHvxVemEventArgs *args, int radioWide);
int sendingStaUnAuthRsp(tHvxVemNodeContext *node, uint16_t radioId, uint16_t aid, const uint8_t staMac[6],
                        uint32_t status);
int sendStaUnAuthRspOk(tHvxVemEventArgs *args);
int sendVemInitCmp(tHvxVemEventArgs *args);
int sendStaAscAuthInd(tHvxVemEventArgs *args);
int sendMicFailureInd(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
uint8_t *putSsidRecord(uint8_t *pos, uint8_t len, const uint8_t *ssid);

/* Decoders of the agent's messages: 0, or -1 after logging the broken
 * bound or the short body. The counted fields are views into the body. */
int decodeRadSecCfgRsp(tHvxVemReader *in, tHvxVemRadSecCfgRsp *msg);
int decodeBroadcastKey(tHvxVemReader *in, tHvxVemBroadcastKey *msg);
int decodeStaAuthRsp(tHvxVemReader *in, tHvxVemStaAuthRsp *msg);
int decodeStaAuthInd(tHvxVemReader *in, tHvxVemStaAuthInd *msg);
int decodeStaUnAuthReq(tHvxVemReader *in, tHvxVemStaUnAuthReq *msg);
int decodeStaDisassocCnf(tHvxVemReader *in, tHvxVemStaDisassocCnf *msg);
int decodeKeyBlock(tHvxVemReader *in, tHvxVemBytes *block);
/* The group text and the user id: taken at any length the body holds, their
 * first HVX_VEM_MAX_GROUP and HVX_VEM_MAX_USER_ID bytes kept. */
int decodeGroup(tHvxVemReader *in, tHvxVemBytes *group);
int decodeUserId(tHvxVemReader *in, tHvxVemBytes *userId);

/* Receivers (node, body, body length). */
int aaRadSecCfgRsp(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int aaBroadcastKey(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int aaStaAuthRsp(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int aaStaAuthInd(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int aaStaUnAuthReq(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int aaRstAllRadInd(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int aaRstRadInd(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
/* VEM_AA_STA_DISASSOC_CNF: finds the station and lets it be (the dispatcher
 * ignores the message); 1 found, -1 not. */
int aaStaDisassocCnf(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);

#ifdef __cplusplus
}
#endif

#endif
