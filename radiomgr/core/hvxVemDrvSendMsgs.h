/* Wireless driver messages on netlink channel 17: registration, the device
 * indication and radio enable/disable. */
#ifndef HVX_VEM_DRV_SEND_MSGS_H
#define HVX_VEM_DRV_SEND_MSGS_H

#include <stdint.h>

#include "hvxVemCommon.h"
#include "hvxVemRadContext.h" /* tHvxVemChanPower */

enum {
    DRV_REG_REQ = 0x0001,
    DRV_REG_RSP = 0x0002,
    RRM_DEVICE_IND = 0x0900,
    DRV_ENABLE_REQ = 0x0901,
    DRV_ENABLE_RSP = 0x0902,
    DRV_DISABLE_REQ = 0x0903,
    DRV_DISABLE_RSP = 0x0904,
};

#define HVX_VEM_MAX_DRV_CHAN 59
#define HVX_VEM_DEVICE_RADIO 1

/* RRM_DEVICE_IND decoded; the radio-only fields only for a radio. */
typedef struct tHvxVemDeviceInd {
    uint32_t deviceType;
    uint16_t deviceId;
    uint16_t ifIndex;
    char ifName[17]; /* always terminated */
    uint32_t state;
    uint8_t macAddr[6];
    uint8_t extAntFlag;
    char countryCode[3];
    uint32_t devEvent;
    uint16_t productId, boardRevId, boardMajorRevId, boardMinorRevId;
    uint8_t numTxChain, numRxChain, productBands, chnBondAllowed;
    uint8_t numChan;
    tHvxVemChanPower chanList[HVX_VEM_MAX_DRV_CHAN];
} tHvxVemDeviceInd;

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 after a log line (short body, too many channels). */
int decodeDeviceInd(tHvxVemDeviceInd *ind, const uint8_t *body, int bodyLen);
void rrmDeviceInd(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
void driverEnableRsp(uint32_t devIndex, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
void driverDisableRsp(uint32_t devIndex, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int sendDrvEnableReq(tHvxVemEventArgs *args);
int sendDrvDisableReq(tHvxVemEventArgs *args);
int sendDrvRegReq(tHvxAsfIpc *nlIpc, uint32_t channel);
void drvRegRsp(tHvxVemNodeContext *node, const uint8_t *msg, int msgLen);

#ifdef __cplusplus
}
#endif

#endif
