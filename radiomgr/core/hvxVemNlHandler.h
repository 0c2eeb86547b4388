/* The netlink receive loop and the per-channel dispatchers. */
#ifndef HVX_VEM_NL_HANDLER_H
#define HVX_VEM_NL_HANDLER_H

#include <stdint.h>

#include "hvxVemCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

void vemProcessNl(void *node);
/* Checks and dispatches one received netlink message (the whole datagram):
 * 0 dispatched, -1 refused with a log line. */
int vemDispatchNlMsg(tHvxVemNodeContext *node, const uint8_t *msg, int received);
void nlFerolMsg(tHvxVemNodeContext *node, const uint8_t *msg, int msgLen);
void nlKnsMsg(tHvxVemNodeContext *node, const uint8_t *msg, int msgLen);
void nlMacSwMsg(tHvxVemNodeContext *node, const uint8_t *msg, int msgLen);

#ifdef __cplusplus
}
#endif

#endif
