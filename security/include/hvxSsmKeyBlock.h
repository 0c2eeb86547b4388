/* The key block that carries one key from the agent through the radio
 * manager to the MAC. On the wire, big-endian:
 *   u16 block length: the bytes after it, 5 without a key, 22 + key length with one
 *   u32 cipher code: 0 none, 1 WEP-40, 2 WEP-104, 3 TKIP, 4 AES, 5 any other
 *   u8  key count: 0 or 1; the block ends here when 0
 *   u8  key id, u8 pairwise, u32 flags, 8 reserved zero bytes, u8 for station,
 *   u16 key length, then the key.
 * The radio manager keeps the block as it came and hands it on unchanged. */
#ifndef HVX_SSM_KEY_BLOCK_H
#define HVX_SSM_KEY_BLOCK_H

#include <stdint.h>

#define HVX_KEY_BLOCK_MAX 511   /* bytes after the length field */
#define HVX_KEY_BLOCK_NO_KEY 5  /* cipher code and key count */
#define HVX_KEY_BLOCK_FIXED 22  /* bytes after the length field up to the key */
#define HVX_KEY_BLOCK_FLAGS 2   /* the flags word every writer sets */

typedef struct tHvxKeyBlock {
    uint16_t blockLen;   /* set by the writer */
    uint32_t cipherCode;
    uint8_t keyCount;    /* 0: the fields below are not written */
    uint8_t keyId;
    uint8_t pairwise;
    uint32_t flags;
    uint8_t forStation;
    uint16_t keyLen;
    const uint8_t *key;  /* keyLen bytes, not owned: the block holds no copy */
} tHvxKeyBlock;

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the block at out, its length field first, in at most cap bytes;
 * sets blockLen. The bytes written, or -1 (nothing written) when the block
 * does not fit cap or HVX_KEY_BLOCK_MAX. */
int hvxSsmPutKeyBlock(uint8_t *out, int cap, tHvxKeyBlock *kb);

#ifdef __cplusplus
}
#endif

#endif
