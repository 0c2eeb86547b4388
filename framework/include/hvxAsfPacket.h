/* Byte buffers with headroom and tailroom. */
#ifndef HVX_ASF_PACKET_H
#define HVX_ASF_PACKET_H

#include <stdint.h>

#include "hvxAsfMisc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares a byte buffer descriptor and the C functions that allocate it, add, remove and read
   bytes at its ends, and receive into it. The functions share one tHvxAsfPacket passed by pointer,
   so a call works on the fields that earlier calls left there. The allocate and clone prototypes
   take a double pointer for the new packet, while the others take a packet that already exists. */
#define HVX_ASF_PACKET_SIZE 3036
/* Half of the default size: a packet that uses both values has 3036 - 1518 = 1518 bytes after the
   headroom. */
#define HVX_ASF_PACKET_HEADROOM 1518

typedef struct tHvxAsfPacket {
    uint8_t *buffer;
    int size;
    uint8_t *start;
    uint8_t *end;
    uint8_t *mark;
    int length;
} tHvxAsfPacket;

/* Stays an incomplete type here, since the receive prototype needs only a pointer to it. */
struct tHvxAsfIpc;

int hvxAsfPacketAllocateExplicit(tHvxAsfPacket **packet, uint32_t size, uint32_t headroom);
int hvxAsfPacketAllocate(tHvxAsfPacket **packet);
int hvxAsfPacketClone(const tHvxAsfPacket *packet, tHvxAsfPacket **copy);
int hvxAsfPacketFree(tHvxAsfPacket *packet);
int hvxAsfPacketReset(tHvxAsfPacket *packet);
int hvxAsfPacketResetAt(tHvxAsfPacket *packet, int headroom);

int hvxAsfPacketGetLen(tHvxAsfPacket *packet);
int hvxAsfPacketGetBytes(tHvxAsfPacket *packet, uint8_t **data);
int hvxAsfPacketGetTail(tHvxAsfPacket *packet, uint8_t **tail);
int hvxAsfPacketCheckHeadroom(tHvxAsfPacket *packet, int n);
int hvxAsfPacketCheckTailroom(tHvxAsfPacket *packet, int n);
int hvxAsfPacketExtendHead(tHvxAsfPacket *packet, int n);
int hvxAsfPacketExtendTail(tHvxAsfPacket *packet, int n);
int hvxAsfPacketTrimHead(tHvxAsfPacket *packet, int n);
int hvxAsfPacketTrimTail(tHvxAsfPacket *packet, int n);
int hvxAsfPacketAppendBytes(tHvxAsfPacket *packet, const uint8_t *bytes, int n);
int hvxAsfPacketPrependBytes(tHvxAsfPacket *packet, const uint8_t *bytes, int n);
int hvxAsfPacketPullBytes(tHvxAsfPacket *packet, int n, uint8_t **bytes);
const char *hvxAsfPacketHexStr(const tHvxAsfPacket *packet);
int hvxAsfPacketGetLastIndex(tHvxAsfPacket *packet);

int hvxAsfPacketGet8(tHvxAsfPacket *packet, uint8_t *value);
int hvxAsfPacketGet16(tHvxAsfPacket *packet, uint16_t *value);
int hvxAsfPacketGet32(tHvxAsfPacket *packet, uint32_t *value);
/* The array parameter is really a plain pointer, so the compiler does not check that the caller
   passes six bytes of room. */
int hvxAsfPacketGetMacAddr(tHvxAsfPacket *packet, uint8_t mac[6]);
int hvxAsfPacketPrepend8(tHvxAsfPacket *packet, uint8_t value);
int hvxAsfPacketPrepend16(tHvxAsfPacket *packet, uint16_t value);
int hvxAsfPacketPrepend32(tHvxAsfPacket *packet, uint32_t value);
int hvxAsfPacketAppend8(tHvxAsfPacket *packet, uint8_t value);
int hvxAsfPacketAppend16(tHvxAsfPacket *packet, uint16_t value);
int hvxAsfPacketAppend32(tHvxAsfPacket *packet, uint32_t value);

int hvxAsfPacketPrependHdr(tHvxAsfPacket *packet, uint16_t type);
int hvxAsfPacketPeekHdr(tHvxAsfPacket *packet, tHvxAsfMsgHdr *header);
int hvxAsfPacketGetHdr(tHvxAsfPacket *packet, tHvxAsfMsgHdr *header);

/* The length is 16 bits wide, so one call can describe at most 65535 value bytes; a larger
   argument is narrowed on the way in, 65536 becoming 0. */
int hvxAsfPacketAppendTtlv(tHvxAsfPacket *packet, uint32_t type, uint16_t valueLength, const void *value);
int hvxAsfPacketGetTtlv(tHvxAsfPacket *packet, uint32_t *type, int *valueLength, void **value);
int hvxAsfPacketOpenTtlv(tHvxAsfPacket *packet);
int hvxAsfPacketCloseTtlv(tHvxAsfPacket *packet, uint32_t type);

int hvxAsfPacketRecvIpc(tHvxAsfPacket *packet, struct tHvxAsfIpc *ipc);
int hvxAsfPacketRecvFd(tHvxAsfPacket *packet, int descriptor);

#ifdef __cplusplus
}
#endif

#endif
