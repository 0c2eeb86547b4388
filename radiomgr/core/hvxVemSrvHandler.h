/* The UDP server: system requests, the agent's messages and the SDK's
 * management requests. */
#ifndef HVX_VEM_SRV_HANDLER_H
#define HVX_VEM_SRV_HANDLER_H

#include <stdint.h>

#include "hvxVemCommon.h"

enum {
    eVEM_NM_STATS_ERR_RSP = 0x0000,
    SYS_LOG_LEVEL_REQ = 0x0030,
    SYS_SHUTDOWN_REQ = 0x0040,
    eVEM_NM_RAD_LIST_REQ = 0x0100,
    eVEM_NM_RAD_LIST_RSP = 0x0101,
    eVEM_NM_STA_LIST_REQ = 0x0102,
    eVEM_NM_STA_LIST_RSP = 0x0103,
    eVEM_NM_DIS_ASC_REQ = 0x0104,
    eVEM_NM_DIS_ASC_RSP = 0x0105,
    eVEM_NM_RAD_ADMIN_SET_REQ = 0x0106,
    eVEM_NM_RAD_ADMIN_SET_RSP = 0x0107,
    eVEM_NM_RAD_INFO_REQ = 0x0108,
    eVEM_NM_RAD_INFO_RSP = 0x0109,
    eVEM_NM_RAD_COMMIT_GLOBAL_REQ = 0x010A,
    eVEM_NM_STA_INFO_REQ = 0x010D,
    eVEM_NM_STA_INFO_RSP = 0x010E,
    eVEM_NM_RAD_STATS_REQ = 0x010F,
    eVEM_NM_RAD_STATS_RSP = 0x0110,
    eVEM_NM_STA_STATS_REQ = 0x0111,
    eVEM_NM_STA_STATS_RSP = 0x0112,
};

enum {
    eVEM_NM_TLV_IF_INDEX = 1,
    eVEM_NM_TLV_IFC_NAME = 2,
    eVEM_NM_TLV_OP_STATUS = 3,
    eVEM_NM_TLV_FREQ = 4,
    eVEM_NM_TLV_SSID = 5,
    eVEM_NM_TLV_PERSONA = 6,
    eVEM_NM_TLV_MAC_ADDR = 7,
    eVEM_NM_TLV_ADMIN_STATUS = 8,
    eVEM_NM_TLV_RADIO_ID = 9,
    eVEM_NM_TLV_RESULT_CODE = 10,
    eVEM_NM_TLV_SEC_FREQ = 11,
};

/* Largest datagram the server takes. */
#define HVX_VEM_SRV_RECV_MAX 2048

#ifdef __cplusplus
extern "C" {
#endif

void vemSrvDispatch(void *node);
/* Serves one received datagram from client (exactly `length` bytes).
 * Returns 0 when the client connection is kept for a later answer. */
int vemSrvHandleMsg(tHvxVemNodeContext *node, tHvxAsfIpc *client, const uint8_t *msg, int length);
int sendNmStatsErrRsp(tHvxAsfIpc *client, const char *text);
void radStatsRsp(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
void staStatsRsp(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
/* Closes the pending statistics client, if any (timer expiry and teardown). */
void vemCloseStatsClient(tHvxVemNodeContext *node);

#ifdef __cplusplus
}
#endif

#endif
