// PMKSA cache: eight PMK security associations in a ring, found by PMKID.
#include <openssl/crypto.h>
#include <string.h>

#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "zaqStation.h"

namespace {

tZaqPmkSa gCache[ZAQ_PMKSA_ENTRIES];
unsigned gNextSlot;

} // namespace

int cmpPmkId(const uint8_t *a, const uint8_t *b)
{
    return memcmp(a, b, ZAQ_PMKID_LEN);
}

int zaqFreePmkSaContext(tZaqPmkSa *entry)
{
    if (!entry)
        return -4;
    if (!entry->inUse)
        return 0;
    ZLOG(7, "Freeing context for PMKSA %s for...", hvxAsfHexStr(entry->pmkId, ZAQ_PMKID_LEN));
    ZLOG(7, "...STA %s", hvxAsfHexStr(entry->staMac, 6));
    hvxAsfPacketFree(entry->pmk);
    hvxAsfPacketFree(entry->sendKey);
    OPENSSL_cleanse(entry, sizeof *entry);
    memset(entry, 0, sizeof *entry);
    return 0;
}

int zaqFreeAllPmkSa(void)
{
    for (auto &entry : gCache)
        zaqFreePmkSaContext(&entry);
    gNextSlot = 0;
    return 0;
}

int zaqStorePmkSa(tZaqPmkSa *entry)
{
    if (!entry)
        return -4;
    tZaqPmkSa &slot = gCache[gNextSlot];
    zaqFreePmkSaContext(&slot);
    slot = *entry;
    slot.inUse = 1;
    gNextSlot = (gNextSlot + 1) % ZAQ_PMKSA_ENTRIES;
    return 0;
}

int zaqFillPmkSa(tZaqPmkSa *entry, const tZaqStaContext *ctx)
{
    entry->keyId = ctx->keyId;
    if (!ctx->pmk)
        return -1;
    int rc = hvxAsfPacketClone(ctx->pmk, &entry->pmk);
    if (rc < 0)
        return rc;
    if (ctx->sendKey) {
        rc = hvxAsfPacketClone(ctx->sendKey, &entry->sendKey);
        if (rc < 0)
            return rc;
    }
    return 0;
}

int zaqCachePmkSa(tZaqStaContext *ctx)
{
    if (!ctx || !ctx->pmk)
        return -4;
    uint8_t *pmk = nullptr;
    int pmkLen = hvxAsfPacketGetBytes(ctx->pmk, &pmk);
    tZaqPmkSa entry = {};
    int rc = zaqPmkId(ctx->bssid, ctx->staMac, pmk, (unsigned)(pmkLen > 0 ? pmkLen : 0), entry.pmkId);
    if (rc < 0)
        return rc;
    memcpy(entry.staMac, ctx->staMac, 6);
    rc = zaqFillPmkSa(&entry, ctx);
    if (rc < 0) {
        hvxAsfPacketFree(entry.pmk);
        hvxAsfPacketFree(entry.sendKey);
        return rc;
    }
    ZLOG(7, "Caching the PMKSA (ID %s) for...", hvxAsfHexStr(entry.pmkId, ZAQ_PMKID_LEN));
    ZLOG(7, "...STA %s", zaqStaMacStr(ctx));
    return zaqStorePmkSa(&entry);
}

int zaqFindPmkSa(tZaqPmkSa **entry, const uint8_t *pmkId)
{
    for (auto &slot : gCache) {
        if (cmpPmkId(slot.pmkId, pmkId) == 0) {
            *entry = &slot;
            return 0;
        }
    }
    *entry = nullptr;
    return -1;
}

int zaqRestorePmkSa(tZaqStaContext *ctx, const tZaqPmkSa *entry)
{
    if (!ctx || !entry)
        return -4;
    ctx->cachedKeyId = entry->keyId;
    if (!entry->pmk)
        return -1;
    hvxAsfPacketFree(ctx->cachedPmk);
    hvxAsfPacketFree(ctx->cachedSendKey);
    ctx->cachedPmk = ctx->cachedSendKey = nullptr;
    int rc = hvxAsfPacketClone(entry->pmk, &ctx->cachedPmk);
    if (rc < 0)
        return rc;
    if (entry->sendKey) {
        rc = hvxAsfPacketClone(entry->sendKey, &ctx->cachedSendKey);
        if (rc < 0)
            return rc;
    }
    return 0;
}

int zaqApplyRestoredPmkSa(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    ctx->keyId = ctx->cachedKeyId;
    if (!ctx->cachedPmk)
        return -1;
    hvxAsfPacketFree(ctx->pmk);
    ctx->pmk = ctx->cachedPmk;
    ctx->cachedPmk = nullptr;
    if (ctx->cachedSendKey) {
        hvxAsfPacketFree(ctx->sendKey);
        ctx->sendKey = ctx->cachedSendKey;
        ctx->cachedSendKey = nullptr;
    }
    return 0;
}
