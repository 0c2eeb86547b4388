/* Wire conventions shared by every message: big-endian field helpers,
 * the 4-byte message header and TTLV items. */
#ifndef HVX_ASF_MISC_H
#define HVX_ASF_MISC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tHvxAsfIpc;

typedef struct tHvxAsfMsgHdr {
    uint16_t type;   /* message type */
    uint16_t length; /* whole message, header included */
} tHvxAsfMsgHdr;

#define HVX_ASF_MSG_HDR_LEN 4
#define HVX_ASF_TTLV_HDR_LEN 6

/* A decoded TTLV item. */
typedef struct tHvxAsfStructTtlv {
    uint32_t type;   /* class << 16 | tag */
    uint16_t length; /* item length, header included */
    void *value;     /* allocated, or NULL */
} tHvxAsfStructTtlv;

typedef uint32_t tHvxAsfLpHdr;

#define HVX_ASF_TTLV_CLASS(type) ((uint32_t)(type) >> 16)
#define HVX_ASF_TTLV_TAG(type) ((uint32_t)(type)&0xFFFFu)

uint32_t hvxAsfGet32(const uint8_t *p);
uint16_t hvxAsfGet16(const uint8_t *p);
uint8_t *hvxAsfPut32(uint8_t *p, uint32_t v);
uint8_t *hvxAsfPut16(uint8_t *p, uint16_t v);

void hvxAsfNtohHdr(tHvxAsfMsgHdr *header);
void hvxAsfHtonHdr(tHvxAsfMsgHdr *header);

/* Writes one item (length field = valueLength + 6); the caller makes sure it fits. */
uint8_t *hvxAsfPutTtlv(uint8_t *out, uint32_t type, uint16_t valueLength, const void *value);
uint8_t *hvxAsfPutStructTtlv(uint8_t *out, const tHvxAsfStructTtlv *item);

/* Decodes the item at in. The length field must be at least 6 and large
 * enough for the value its class implies; otherwise the item is refused with
 * a log line, *itemLength is set to 0 and NULL is returned. NULL with
 * *itemLength set to the item's length means no memory was left. The caller
 * checks that the item lies within the message, or uses the checked form. */
tHvxAsfStructTtlv *hvxAsfGetStructTtlv(const uint8_t *in, int *itemLength);
/* Same, refusing also an item that runs past the available bytes. */
tHvxAsfStructTtlv *hvxAsfGetStructTtlvChecked(const uint8_t *in, int available, int *itemLength);
void hvxAsfFreeStructTtlv(tHvxAsfStructTtlv *item);
int hvxAsfClearStructTtlv(tHvxAsfStructTtlv *item);
int hvxAsfSetStructTtlvStr(tHvxAsfStructTtlv *item, uint32_t type, const char *text);
/* Raw copy of the value whatever the class; -1 no memory, -3 length below 6. */
int hvxAsfGetRawStructTtlv(const uint8_t *in, tHvxAsfStructTtlv *item);

int hvxAsfEncodeLpHdr(uint32_t *word, int more, int sequence);
int hvxAsfDecodeLpHdr(uint32_t word, int *more, int *sequence);
int hvxAsfSendFragmented(struct tHvxAsfIpc *ipc, uint8_t *message, int length);

#ifdef __cplusplus
}
#endif

#endif
