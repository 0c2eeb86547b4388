// PMKSA cache: eight PMK security associations in a ring, found by PMKID.
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "zaqStation.h"

namespace {

tZaqPmkSa gCache[ZAQ_PMKSA_ENTRIES];
unsigned gNextSlot;
// Lifetime of a PMKSA made without a session timeout (the usual 12 hours).
constexpr uint32_t kDefaultLifetimeSecs = 43200;

unsigned long nowSecs(unsigned long ticks)
{
    long perSec = hvxAsfTimerTicksPerSecond();
    return perSec > 0 ? ticks / (unsigned long)perSec : ticks;
}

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
    zaqFreeKeyPacket(entry->pmk);
    zaqFreeKeyPacket(entry->sendKey);
    free(entry->userName);
    free(entry->groupName);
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
    // A station back with this PMK is the same user in the same group: the
    // radio manager's group policy must not change on a reassociation.
    if ((ctx->userName && !(entry->userName = strdup(ctx->userName))) ||
        (ctx->groupName && !(entry->groupName = strdup(ctx->groupName))))
        return -2;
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
    entry.createdTicks = hvxAsfTimerGetTicks();
    entry.lifetime = ctx->sessionTimeout ? ctx->sessionTimeout : kDefaultLifetimeSecs;
    rc = zaqFillPmkSa(&entry, ctx);
    if (rc < 0) {
        zaqFreeKeyPacket(entry.pmk);
        zaqFreeKeyPacket(entry.sendKey);
        free(entry.userName);
        free(entry.groupName);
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
    // The session the PMKSA was made for goes on, with what is left of it:
    // a reassociation does not restart the server's Session-Timeout.
    unsigned long age = nowSecs(hvxAsfTimerGetTicks()) - nowSecs(entry->createdTicks);
    ctx->cachedSessionTimeout = age < entry->lifetime ? entry->lifetime - (uint32_t)age : 1;
    zaqFreeKeyPacket(ctx->cachedPmk);
    zaqFreeKeyPacket(ctx->cachedSendKey);
    ctx->cachedPmk = ctx->cachedSendKey = nullptr;
    int rc = hvxAsfPacketClone(entry->pmk, &ctx->cachedPmk);
    if (rc < 0)
        return rc;
    if (entry->sendKey) {
        rc = hvxAsfPacketClone(entry->sendKey, &ctx->cachedSendKey);
        if (rc < 0)
            return rc;
    }
    for (auto [from, to] : {std::pair{entry->userName, &ctx->userName}, std::pair{entry->groupName, &ctx->groupName}}) {
        free(*to);
        *to = from ? strdup(from) : nullptr;
        if (from && !*to)
            return -2;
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
    if (ctx->cachedSessionTimeout)
        ctx->sessionTimeout = ctx->cachedSessionTimeout;
    ctx->cachedSessionTimeout = 0;
    zaqFreeKeyPacket(ctx->pmk);
    ctx->pmk = ctx->cachedPmk;
    ctx->cachedPmk = nullptr;
    if (ctx->cachedSendKey) {
        zaqFreeKeyPacket(ctx->sendKey);
        ctx->sendKey = ctx->cachedSendKey;
        ctx->cachedSendKey = nullptr;
    }
    return 0;
}

int zaqPmkSaUsableFor(tZaqPmkSa *entry, const tZaqStaContext *ctx)
{
    if (!entry || !ctx)
        return -4;
    // A PMKID travels in clear in association requests: another station
    // naming it must not be given this station's keys.
    if (memcmp(entry->staMac, ctx->staMac, 6) != 0) {
        ZLOG(5, "PMKSA (ID %s) was not made for STA %s; ignored", hvxAsfHexStr(entry->pmkId, ZAQ_PMKID_LEN),
             zaqStaMacStr(ctx));
        return -1;
    }
    // The authentication behind a PMKSA ends with its session: past that it
    // must be made afresh, not kept alive by reassociating.
    unsigned long age = nowSecs(hvxAsfTimerGetTicks()) - nowSecs(entry->createdTicks);
    if (age >= entry->lifetime) {
        ZLOG(5, "PMKSA (ID %s) of STA %s expired after %u secs", hvxAsfHexStr(entry->pmkId, ZAQ_PMKID_LEN),
             zaqStaMacStr(ctx), (unsigned)entry->lifetime);
        zaqFreePmkSaContext(entry);
        return -2;
    }
    return 0;
}
