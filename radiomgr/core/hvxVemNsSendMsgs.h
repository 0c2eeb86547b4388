/* Kernel-module link on netlink channel 18: line ports and per-station
 * filters. */
#ifndef HVX_VEM_NS_SEND_MSGS_H
#define HVX_VEM_NS_SEND_MSGS_H

#include <stdint.h>

#include "hvxVemCommon.h"

enum {
    eNS_FIL_SET_IFC_SPEC_REQ = 0x1300,
    eNS_FIL_SET_IFC_SPEC_RSP = 0x1301,
    eNS_FIL_SET_PROTO_SPEC_REQ = 0x1304,
    eNS_FIL_SET_AUTH_SPEC_REQ = 0x1308,
    eNS_FIL_SET_AUTH_SPEC_RSP = 0x1309,
    eNS_FIL_DEL_AUTH_SPEC_REQ = 0x130A,
    eNS_FIL_DEL_AUTH_SPEC_RSP = 0x130B,
};
enum { eNS_FIL_DIR_IN = 0 };
enum { eNS_FIL_POLICY_DEFAULT = 0, eNS_FIL_POLICY_ACCEPT = 1, eNS_FIL_POLICY_DISCARD = 2 };

#ifdef __cplusplus
extern "C" {
#endif

int sendAddLinePortReq(tHvxVemEventArgs *args, int discard);
int sendDelLinePortReq(tHvxVemEventArgs *args);
int sendNsFilReq(tHvxVemEventArgs *args, int msgType, int broadcast);
int sendSetAuthSpecReq(tHvxVemEventArgs *args, int broadcast);
int sendDelAuthSpecReq(tHvxVemEventArgs *args, int broadcast);
void bridgePolicyRsp(uint8_t devIndex, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
void bridgeRsp(uint8_t devIndex, uint16_t msgType, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
/* The station filter requests carry in the netlink sequence number a tag of
 * the station's address; the module echoes it, so an answer is matched by
 * address as well as by AID. Never 0 or 1 (1 is the untagged value). */
uint32_t vemStaSeqTag(const uint8_t mac[6]);
void bridgeRspTagged(uint8_t devIndex, uint16_t msgType, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen,
                     uint32_t seq);
int sendNsmWdsUp(void);
int sendNsmWdsDown(void);

#ifdef __cplusplus
}
#endif

#endif
