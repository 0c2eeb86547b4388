// The key block's writer, shared by the agent and the radio manager.
#include "hvxSsmKeyBlock.h"

#include <string.h>

#include "hvxAsfMisc.h"

// Writes a key block as a 16-bit body length and then the body, which ends after the key-present
// byte when keyCount is 0. Returns the bytes written, or -1 with out and kb untouched.
int hvxSsmPutKeyBlock(uint8_t *out, int cap, tHvxKeyBlock *kb)
{
    if (!out || !kb)
        return -1;
    bool withKey = kb->keyCount != 0;
    int blockLen = withKey ? HVX_KEY_BLOCK_FIXED + kb->keyLen : HVX_KEY_BLOCK_NO_KEY;
    // The length field does not count its own two bytes, hence 2 + blockLen.
    if (blockLen > HVX_KEY_BLOCK_MAX || 2 + blockLen > cap || (withKey && kb->keyLen && !kb->key))
        return -1;
    kb->blockLen = (uint16_t)blockLen;
    uint8_t *p = hvxAsfPut16(out, kb->blockLen);
    p = hvxAsfPut32(p, kb->cipherCode);
    *p++ = withKey ? 1 : 0;
    if (withKey) {
        *p++ = kb->keyId;
        *p++ = kb->pairwise;
        p = hvxAsfPut32(p, kb->flags);
        memset(p, 0, 8);
        p += 8;
        *p++ = kb->forStation;
        p = hvxAsfPut16(p, kb->keyLen);
        if (kb->keyLen)
            memcpy(p, kb->key, kb->keyLen);
    }
    return 2 + blockLen;
}
