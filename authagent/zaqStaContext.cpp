// Station contexts and the station table: one context per station the radio
// manager asked the agent to authorise, found by MAC address.
#include <limits.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <new>
#include <vector>

#include "hvxAsfHashTable.h"
#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "hvxSsmIe.h"
#include "zaqAclLookupFsm.h"
#include "zaqAuthRsnFsm.h"
#include "zaqAuthRsnGroupKeyFsm.h"
#include "zaqStation.h"

// Builds, indexes, times and tears down the record that the agent's state machines work on for a
// station. zaqCreateStaContext fills a context, finds its SSID record, settles authentication type
// and cipher, puts the context into gZaqStaTable and then starts its first state machine, which
// may end the station before the call returns. A context in the table has to be taken out or
// displaced before zaqFreeStaContext releases it, because the free does not touch the table. A
// re-authentication timer and a shorter cleanup timer bound the session. The text helpers return
// static buffers, so their result lasts only until the next call.
tHvxAsfHashTable *gZaqStaTable;

namespace {

// Fixed capacity of the radiusState packet; zaqSetStaRadiusState refuses anything longer, so the
// packet never has to grow.
constexpr unsigned kRadiusStateMax = 1024;
// Longest duration whose remaining time the framework can report, in seconds.
constexpr uint32_t kTimerMaxSecs = INT32_MAX / 1000;

// Brings a duration into 1..2147483 seconds (INT32_MAX / 1000), so that its milliseconds still fit
// a signed 32-bit value. 0 becomes 1, 3600 stays, and 3000000 becomes 2147483.
uint32_t clampTimerSecs(uint32_t seconds)
{
    if (seconds < 1)
        return 1;
    return seconds > kTimerMaxSecs ? kTimerMaxSecs : seconds;
}

// Derives the WEP cipher from the key length of the device behind the radio: 5 gives WEP40, any
// other length WEP104. radioId indexes gZaq.radios unchecked, so callers pass one that is already
// in range.
uint32_t wepByKeyLength(uint16_t radioId)
{
    int d = gZaq.radios[radioId].deviceIndex;
    // A radio without a valid device index falls back to device 0, which keeps the array access in
    // bounds.
    const tZaqRadioDevice &dev = gZaq.radioDevices[d >= 0 && d < ZAQ_MAX_RADIOS ? d : 0];
    return dev.wepKeyLen == 5 ? HVX_SSM_CIPHER_WEP40 : HVX_SSM_CIPHER_WEP104;
}

// Gives the cipher that goes with gZaq.overridingAuthType, where no station element is consulted.
// An unknown type yields -1.
int zaqCipherForAuthType(uint16_t radioId, int authType)
{
    uint32_t sm = gZaq.secMode;
    switch (authType) {
    case HVX_SSM_AUTH_OPEN: return HVX_SSM_CIPHER_NONE;
    case HVX_SSM_AUTH_SH_KEY:
        // With static WEP the cipher must match the length of the configured key. Otherwise
        // secMode decides, and WEP40 wins when both WEP ciphers are allowed.
        if (gZaq.radios[radioId].staticWep)
            return (int)wepByKeyLength(radioId);
        return hvxSsmIsCipherAllowed(sm, HVX_SSM_CIPHER_WEP40) ? HVX_SSM_CIPHER_WEP40 : HVX_SSM_CIPHER_WEP104;
    case HVX_SSM_AUTH_LEG_EAP:
        return hvxSsmIsCipherAllowed(sm, HVX_SSM_CIPHER_WEP40) ? HVX_SSM_CIPHER_WEP40 : HVX_SSM_CIPHER_WEP104;
    case HVX_SSM_AUTH_RSN_PSK: return HVX_SSM_CIPHER_TKIP;
    case HVX_SSM_AUTH_RSN_EAP: return HVX_SSM_CIPHER_AES;
    default: return -1;
    }
}

bool tableReady()
{
    return gZaqStaTable != nullptr;
}

} // namespace

// Twelve hex digits plus the terminator fill the 13 bytes exactly. Two calls in one log statement
// share the buffer, so the MACs of two different stations cannot be printed together this way. A
// null context gives an empty text.
const char *zaqStaMacStr(const tZaqStaContext *ctx)
{
    static char text[13];
    if (!ctx) {
        text[0] = '\0';
        return text;
    }
    const uint8_t *m = ctx->staMac;
    snprintf(text, sizeof text, "%.2x%.2x%.2x%.2x%.2x%.2x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

// Falls back to the MAC text while no user name is set, and then returns the same static buffer as
// zaqStaMacStr.
const char *zaqStaUserStr(const tZaqStaContext *ctx)
{
    return ctx && ctx->userName ? ctx->userName : zaqStaMacStr(ctx);
}

// Turns counted SSID bytes into a terminated text. Longer input is cut to ZAQ_MAX_SSID_LEN, and
// with len 0 the bytes pointer is not read.
const char *zaqSsidStr(const uint8_t *bytes, unsigned len)
{
    static char text[ZAQ_MAX_SSID_LEN + 1];
    if (len > ZAQ_MAX_SSID_LEN)
        len = ZAQ_MAX_SSID_LEN;
    if (len)
        memcpy(text, bytes, len);
    text[len] = '\0';
    return text;
}

const char *zaqStaKindStr(const tZaqStaContext *ctx)
{
    return ctx && ctx->bpInd ? "BP" : "STA";
}

void zaqRememberSentCounter(uint8_t (*sent)[8], uint8_t *count, unsigned slots, const uint8_t ctr[8])
{
    // With 4 slots all used, entries 1..3 move down to 0..2, the count drops to 3 and the new
    // counter lands in slot 3, so the count is 4 again. slots must be at least 1 and no more than
    // the array holds.
    if (*count == slots) {
        memmove(sent[0], sent[1], sizeof sent[0] * (slots - 1));
        (*count)--;
    }
    memcpy(sent[(*count)++], ctr, 8);
}

// Compares with each counter still remembered, not just the latest, so an answer to an earlier
// transmission is accepted after a retransmission. The ordering against localReplayCtr only picks
// the word "greater" or "old" for the log.
int checkLocalReplayCounter(tZaqStaContext *ctx, const uint8_t (*sent)[8], unsigned count,
                               const tHvxEapolRsnKeyDesc *desc, const char *kind, const char *frame)
{
    for (unsigned i = 0; i < count; i++)
        if (memcmp(sent[i], desc->replayCounter, 8) == 0)
            return 0;
    if (gZaq.logLevel > 5) {
        int cmp = hvxSsmReplayCtrCompare(ctx->localReplayCtr, desc->replayCounter);
        ZLOG(5, "AP radio %d, STA %s, aid %d sent %s EAPOL-Key resp with %s replay counter", ctx->radioId,
             zaqStaMacStr(ctx), ctx->aid, kind, cmp < 0 ? "greater" : "old");
        ZLOG(7, "AP radio %d, STA aid %d sent back bad replay ctr %s in %s", ctx->radioId, ctx->aid,
             hvxAsfHexStr(desc->replayCounter, 8), frame);
    }
    return HVX_SSM_RC_REPLAY_FAILURE;
}

int checkPeerReplayCounter(tZaqStaContext *ctx, const tHvxEapolRsnKeyDesc *desc, const char *kind)
{
    // The counter has to be strictly greater: with 7 verified last, 8 passes while 7 and 6 fail.
    // Before the first verified request peerReplaySeen is 0 and any counter passes. Nothing is
    // stored here, so a request whose MIC later fails cannot advance the counter.
    if (!ctx->peerReplaySeen || hvxSsmReplayCtrCompare(ctx->peerReplayCtr, desc->replayCounter) < 0)
        return 0; // the request is marked seen once its MIC has verified
    if (gZaq.logLevel > 5) {
        ZLOG(5, "AP radio %d, STA %s, aid %d sent %s EAPOL-Key req with old replay counter", ctx->radioId,
             zaqStaMacStr(ctx), ctx->aid, kind);
        ZLOG(7, "AP radio %d, STA aid %d sent back bad replay ctr %s in %s EAPOL-KEY req", ctx->radioId, ctx->aid,
             hvxAsfHexStr(desc->replayCounter, 8), kind);
    }
    return HVX_SSM_RC_REPLAY_FAILURE;
}

// Returns a pointer to the context the table still holds; the caller must not free it without
// removing it first. On a negative result the pointer is null.
int zaqFindStaContext(tZaqStaContext **ctx, const uint8_t *mac)
{
    *ctx = nullptr;
    if (!tableReady())
        return -4;
    void *value = nullptr;
    int rc = hvxAsfHashTableLookup(gZaqStaTable, mac, &value);
    if (rc < 0)
        return rc;
    *ctx = static_cast<tZaqStaContext *>(value);
    return 0;
}

// Files the context under its MAC. A context that was stored there before comes back from the
// insert and is freed here, so a station that associates again does not leave its old state
// behind.
int insertStaContext(tZaqStaContext *ctx)
{
    if (!tableReady())
        return -4;
    void *old = nullptr;
    int rc = hvxAsfHashTableInsert(gZaqStaTable, ctx->staMac, ctx, &old);
    // The comparison with ctx keeps zaqReinsertStaContext from freeing the very context it is
    // putting back.
    if (old && old != ctx) {
        auto *previous = static_cast<tZaqStaContext *>(old);
        ZLOG(6, "STA %s seems to have a previous ctx in hashtable.Will delete that context.", zaqStaMacStr(ctx));
        zaqFreeStaContext(previous);
    }
    return rc < 0 ? rc : 0;
}

int zaqReinsertStaContext(tZaqStaContext *ctx)
{
    return insertStaContext(ctx);
}

// Takes the context out of the table without freeing it; from here on the caller owns it.
int zaqRemoveStaContext(tZaqStaContext **ctx, const uint8_t *mac)
{
    *ctx = nullptr;
    if (!tableReady())
        return -4;
    void *value = nullptr;
    int rc = hvxAsfHashTableRemove(gZaqStaTable, mac, &value);
    if (rc < 0)
        return rc;
    *ctx = static_cast<tZaqStaContext *>(value);
    return 0;
}

// Releases what the context owns: packets, machines, timers, names, keys and counters. It also
// serves contexts that were only partly built. ssidCfg is left alone because the record belongs to
// the configuration and is shared by the stations of that SSID.
int zaqFreeStaContext(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    // Logged first, since the user name it prints is freed further down.
    ZLOG(6, "Freeing context for STA %s (aid %d, radio %d, user %s)", zaqStaMacStr(ctx), ctx->aid, ctx->radioId,
         zaqStaUserStr(ctx));
    zaqClearRadiusContext(ctx);
    hvxAsfPacketFree(ctx->radiusState);
    if (ctx->radiusTimer)
        zaqTimerFree(ctx->radiusTimer);
    hvxAsfPacketFree(ctx->eapMsg);
    hvxAsfPacketFree(ctx->lastEapReq);
    authFsmFree(ctx);
    backendFsmFree(ctx);
    authRsnFsmFree(ctx);
    authRsnGroupKeyFsmFree(ctx);
    aclLookupFsmFree(ctx);
    hvxAsfPacketFree(ctx->staIe);
    free(ctx->userName);
    free(ctx->groupName);
    if (ctx->reAuthTimer)
        zaqTimerFree(ctx->reAuthTimer);
    if (ctx->sessionTimer)
        zaqTimerFree(ctx->sessionTimer);
    zaqFreeKeyPacket(ctx->pmk);
    zaqFreeKeyPacket(ctx->sendKey);
    zaqFreeKeyPacket(ctx->cachedPmk);
    zaqFreeKeyPacket(ctx->cachedSendKey);
    hvxSsmReplayCtrFree(ctx->localReplayCtr);
    hvxSsmReplayCtrFree(ctx->peerReplayCtr);
    // The pairwise keys lie inside the context itself, so they are wiped before its memory is
    // given back. OPENSSL_cleanse is used because a compiler may drop a plain memset on memory
    // about to be freed.
    OPENSSL_cleanse(ctx->ptk, sizeof ctx->ptk);
    delete ctx;
    return 0;
}

int zaqStaCount(void)
{
    return tableReady() ? hvxAsfHashTableGetCount(gZaqStaTable) : 0;
}

// Takes a snapshot of pointers, so that callers can remove stations while walking it without
// disturbing a table iteration. The caller frees the list but not the contexts through it. No
// table or an empty table gives 0 with a null list; if stations exist but none match, the list is
// allocated and count is 0.
int collectStaOfRadio(int radioId, tZaqStaContext ***list, int *count)
{
    *list = nullptr;
    *count = 0;
    if (!tableReady())
        return 0;
    tHvxAsfHashIterator it = {};
    int rc = hvxAsfHashTableGetIterator(gZaqStaTable, &it);
    if (rc < 0)
        return rc == -2 ? -2 : rc;
    if (it.count == 0) {
        free(it.values);
        return 0;
    }
    // Sized for the whole table, as the number of matches is not known before the loop.
    auto **out = static_cast<tZaqStaContext **>(calloc(it.count, sizeof(tZaqStaContext *)));
    if (!out) {
        free(it.values);
        return -2;
    }
    int n = 0;
    for (uint32_t i = 0; i < it.count; i++) {
        auto *ctx = static_cast<tZaqStaContext *>(it.values[i]);
        if (radioId < 0 || ctx->radioId == radioId)
            out[n++] = ctx;
    }
    free(it.values);
    *list = out;
    *count = n;
    return 0;
}

int zaqFreeAllStaOfRadio(unsigned radioId)
{
    tZaqStaContext **list = nullptr;
    int count = 0;
    int rc = collectStaOfRadio((int)radioId, &list, &count);
    if (rc < 0)
        return rc;
    for (int i = 0; i < count; i++) {
        tZaqStaContext *removed = nullptr;
        // Removal comes before the free, so the table never points at released memory and staMac
        // is read while the context still exists.
        zaqRemoveStaContext(&removed, list[i]->staMac);
        zaqFreeStaContext(list[i]);
    }
    free(list);
    return 0;
}

// name is counted and needs no terminator. The old name is freed only after the copy is complete,
// so a failed allocation leaves it in place.
int zaqSetStaUserName(tZaqStaContext *ctx, const char *name, unsigned len)
{
    char *copy = static_cast<char *>(malloc(len + 1));
    if (!copy)
        return -2;
    if (len)
        memcpy(copy, name, len);
    copy[len] = '\0';
    free(ctx->userName);
    ctx->userName = copy;
    return 0;
}

int zaqSetStaRadiusState(tZaqStaContext *ctx, const uint8_t *data, unsigned len)
{
    if (len > kRadiusStateMax)
        return -3;
    // The packet is allocated once at full capacity and reused for later values; a length of 0
    // leaves it present but empty.
    if (!ctx->radiusState) {
        int rc = hvxAsfPacketAllocateExplicit(&ctx->radiusState, kRadiusStateMax, 0);
        if (rc < 0 || !ctx->radiusState)
            return -2;
    }
    hvxAsfPacketResetAt(ctx->radiusState, 0);
    if (len)
        return hvxAsfPacketAppendBytes(ctx->radiusState, data, (int)len) < 0 ? -2 : 0;
    return 0;
}

// Stores a clone, so the caller keeps its own packet. A null packet just clears the stored
// message.
int zaqSetStaEapMsg(tZaqStaContext *ctx, tHvxAsfPacket *packet)
{
    hvxAsfPacketFree(ctx->eapMsg);
    ctx->eapMsg = nullptr;
    if (!packet)
        return 0;
    return hvxAsfPacketClone(packet, &ctx->eapMsg);
}

// Takes over the packet itself, unlike zaqSetStaEapMsg, so the caller must not free it afterwards.
int zaqSetStaLastEapReq(tZaqStaContext *ctx, tHvxAsfPacket *packet)
{
    hvxAsfPacketFree(ctx->lastEapReq);
    ctx->lastEapReq = packet;
    return 0;
}

int zaqStartStaTimer(const tZaqStaContext *ctx, tHvxAsfTimer *timer, uint32_t seconds, const char *name)
{
    int rc = zaqTimerStart(timer, seconds);
    if (rc < 0)
        ZLOG(3, "Could not start %s of STA %s (aid %d, radio %d): ending its authentication", name,
             zaqStaMacStr(ctx), ctx->aid, ctx->radioId);
    return rc;
}

// Begins a new session period. Stopping the cleanup timer as well cancels the deadline set by the
// previous expiry, which would otherwise disconnect a station that has just re-authenticated.
int setupReAuthTimer(tZaqStaContext *ctx, uint32_t seconds)
{
    zaqTimerStop(ctx->reAuthTimer);
    zaqTimerStop(ctx->sessionTimer);
    if (!ctx->reAuthTimer) {
        ctx->reAuthTimer = zaqTimerCreate(postReAuthTimerEvent, ctx);
        if (!ctx->reAuthTimer) {
            ZLOG(3, "Could not create re-auth timer: %s!", strerror(errno));
            return -2;
        }
    }
    return zaqStartStaTimer(ctx, ctx->reAuthTimer, clampTimerSecs(seconds), "re-auth timer");
}

// Sets the deadline after which zaqSessionTimerExpired disconnects the station. The timer is
// created on first use and kept for later periods.
int setupSessionCleanupTimeout(tZaqStaContext *ctx, uint32_t seconds)
{
    if (!ctx->sessionTimer) {
        ctx->sessionTimer = zaqTimerCreate(postSessionTimerEvent, ctx);
        if (!ctx->sessionTimer) {
            ZLOG(3, "Could not create session cleanup timer: %s!", strerror(errno));
            return -2;
        }
    }
    return zaqStartStaTimer(ctx, ctx->sessionTimer, clampTimerSecs(seconds), "session cleanup timer");
}

// Starts re-authentication and gives it a quarter of the session timeout to finish: 3600 seconds
// allow 900, while a timeout of 3 divides to 0 and is raised to 1.
int zaqReAuthTimerExpired(void *owner)
{
    auto *ctx = static_cast<tZaqStaContext *>(owner);
    if (!ctx)
        return -4;
    // Without the cleanup timer a failed re-authentication would leave the
    // station connected past its session.
    if (setupSessionCleanupTimeout(ctx, ctx->sessionTimeout / 4) < 0)
        return zaqDisconnectSta(ctx);
    // The split matches createInitialStaFsm, so the event goes to the kind of machine that first
    // handled this authentication type.
    switch (ctx->authType) {
    case HVX_SSM_AUTH_OPEN:
    case HVX_SSM_AUTH_SH_KEY:
    case HVX_SSM_AUTH_RSN_PSK:
        return aclLookupFsmProcessEvent(ctx->aclLookupFsm, eZAQ_EV_REAUTH);
    default:
        if (!ctx->authFsm)
            return -4;
        return authFsmProcessEvent(ctx->authFsm, eZAQ_EV_REAUTH);
    }
}

int zaqSessionTimerExpired(void *owner)
{
    auto *ctx = static_cast<tZaqStaContext *>(owner);
    if (!ctx)
        return -4;
    return zaqDisconnectSta(ctx);
}

// Makes sure a station that needs RADIUS has an authentication zone. Stations that use neither EAP
// nor MAC-ACL lookup pass at once, as do those with bpInd set. A zone found by name is kept in the
// SSID record, so later stations of that SSID skip the lookup.
int checkRadiusSettingsForNewSta(tZaqStaContext *ctx)
{
    bool eap = ctx->authType == HVX_SSM_AUTH_LEG_EAP || ctx->authType == HVX_SSM_AUTH_RSN_EAP;
    tZaqSsidConfig *cfg = ctx->ssidCfg;
    bool acl = cfg && cfg->macAclLookup;
    if ((!eap && !acl) || ctx->bpInd || !cfg || cfg->zone)
        return 0;
    if (lookupAuthZone(cfg->zoneName, &cfg->zone) >= 0)
        return 0;
    cfg->zone = nullptr;
    // Without a zone, legacy EAP cannot run, but a radio with static WEP can still serve the
    // station. It is therefore changed to open authentication with the WEP cipher of the device's
    // key length, and admission goes on.
    if (ctx->authType == HVX_SSM_AUTH_LEG_EAP && gZaq.radios[ctx->radioId].staticWep) {
        ZLOG(4, "Switching legacy 802.1x to open + static wep because zone %s for SSID %s is not defined",
             cfg->zoneName, cfg->ssid);
        ctx->authType = HVX_SSM_AUTH_OPEN;
        ctx->pairwiseCipher = wepByKeyLength(ctx->radioId);
        return 0;
    }
    if (ctx->authType == HVX_SSM_AUTH_LEG_EAP) {
        ZLOG(4, "STA %s might have attempted legacy 802.1X authentication on SSID %s but auth-zone %s is not defined",
             zaqStaMacStr(ctx), cfg->ssid, cfg->zoneName);
        return -1;
    }
    if (ctx->authType == HVX_SSM_AUTH_RSN_EAP) {
        ZLOG(4, "STA %s attempted WPA EAP authentication on SSID %s but zone %s was not defined for this SSID.",
             zaqStaMacStr(ctx), cfg->ssid, cfg->zoneName);
        return -1;
    }
    ZLOG(4, "SSID %s needs MAC-ACL lookup but zone %s is not defined!", cfg->ssid, cfg->zoneName);
    return -1;
}

// Chooses authentication type and cipher in a fixed order: the configured override, then shared
// key (authAlg 1), then open system (authAlg 0) with an information element, then open system
// without one. Any other authAlg gives -3.
int setStaAuthAndEncTypes(tZaqStaContext *ctx, tZaqSsidConfig *ssidCfg, uint32_t authAlg, unsigned ieLen,
                          const uint8_t *ie)
{
    uint32_t sm = gZaq.secMode;
    int authType = -1, cipher = -1;
    if (gZaq.overridingAuthType >= 0) {
        authType = gZaq.overridingAuthType;
        cipher = zaqCipherForAuthType(ctx->radioId, authType);
    } else if (authAlg == 1) {
        if (hvxSsmIsAuthTypeAllowed(sm, HVX_SSM_AUTH_OPEN) && hvxSsmIsCipherAllowed(sm, HVX_SSM_CIPHER_NONE)) {
            ZLOG(4, "Should not have admitted STA %s with shared-key auth since open-access is allowed at secMode %s!",
                 zaqStaMacStr(ctx), hvxSsmSecModeStr(sm));
            return -3;
        }
        authType = HVX_SSM_AUTH_SH_KEY;
        cipher = (int)wepByKeyLength(ctx->radioId);
    } else if (authAlg == 0 && ieLen) {
        uint8_t id = 0;
        int group = 0, pmkIdCount = 0;
        uint8_t pmkId[ZAQ_PMKID_LEN] = {};
        int rc = hvxSsmIntParseStaRsnIe((int)ieLen, ie, &id, &group, &cipher, &authType, &pmkIdCount, pmkId);
        if (rc != 0) {
            ZLOG(6, "Couldn't parse RSN IE sent by STA %s", zaqStaMacStr(ctx));
            return rc;
        }
        // The element's id tells the two generations apart: HVX_SSM_IE_WPA means WPA, any other id
        // counts as WPA2.
        ctx->rsnWpa2 = id != HVX_SSM_IE_WPA ? 1 : 0;
        // The station must take what this AP offers: keys for a cipher or
        // key management the AP does not allow would be a downgrade.
        bool rsnCipher = cipher == HVX_SSM_CIPHER_TKIP || cipher == HVX_SSM_CIPHER_AES;
        // A WPA2 element must name TKIP or AES, so one that names a WEP cipher is refused even
        // where secMode allows WEP. Stations with bpInd set skip this whole check.
        if (!ctx->bpInd && (!hvxSsmIsAuthTypeAllowed(sm, authType) || !hvxSsmIsCipherAllowed(sm, cipher) ||
                            (ctx->rsnWpa2 && !rsnCipher))) {
            ZLOG(4, "STA %s chose authType %d with pairwise cipher %d, which secMode %.8x does not offer",
                 zaqStaMacStr(ctx), authType, cipher, sm);
            return -3;
        }
        // Cleared first, so that an element without a PMKID leaves no earlier id or restored mark
        // in the context.
        ctx->pmkIdCount = 0;
        ctx->pmkSaRestored = 0;
        if (pmkIdCount > 0) {
            ZLOG(7, "STA %s with authType %s is suggesting...", zaqStaMacStr(ctx), hvxSsmAuthTypeStr(authType));
            ZLOG(7, "...PMKSA Id %s", hvxAsfHexStr(pmkId, ZAQ_PMKID_LEN));
            ctx->pmkIdCount = (uint8_t)pmkIdCount;
            memcpy(ctx->pmkId, pmkId, ZAQ_PMKID_LEN);
            tZaqPmkSa *entry = nullptr;
            // A cache miss is no error: pmkSaRestored stays 0 and admission continues.
            // zaqPmkSaUsableFor may free an expired entry, so entry is not used again after it
            // fails.
            if (zaqFindPmkSa(&entry, pmkId) < 0 || (entry->inUse && zaqPmkSaUsableFor(entry, ctx) < 0)) {
                ZLOG(7, "PMKSA (ID %s) NOT found in cache!", hvxAsfHexStr(pmkId, ZAQ_PMKID_LEN));
            } else {
                ZLOG(7, "PMKSA (ID %s) found in cache!", hvxAsfHexStr(pmkId, ZAQ_PMKID_LEN));
                if (zaqRestorePmkSa(ctx, entry) == 0) {
                    ZLOG(7, "PMKSA (ID %s) retrieved from cache!", hvxAsfHexStr(pmkId, ZAQ_PMKID_LEN));
                    ctx->pmkSaRestored = 1;
                } else {
                    ZLOG(7, "PMKSA (ID %s) cannot be retrieved from cache!", hvxAsfHexStr(pmkId, ZAQ_PMKID_LEN));
                }
            }
        }
        // Without a configured key the handshake has nothing to derive from, so the station is
        // refused here, before any machine is created.
        if (authType == HVX_SSM_AUTH_RSN_PSK && (!ssidCfg || ssidCfg->pskLen == 0)) {
            ZLOG(4, "STA %s (aid %d, radio %d) attempted to do WPA-PSK authentication on SSID %s which has no PSK set",
                 zaqStaMacStr(ctx), ctx->aid, ctx->radioId, ctx->ssid);
            return -1;
        }
    } else if (authAlg == 0) {
        // No element was sent, so the agent's settings decide: plain open access if secMode allows
        // it, else legacy EAP when dynamic WEP is on, else open authentication with static WEP. In
        // that last case a device key length of 13 gives OPEN with WEP104.
        if (hvxSsmIsAuthTypeAllowed(sm, HVX_SSM_AUTH_OPEN) && hvxSsmIsCipherAllowed(sm, HVX_SSM_CIPHER_NONE)) {
            authType = HVX_SSM_AUTH_OPEN;
            cipher = HVX_SSM_CIPHER_NONE;
        } else if (gZaq.dynamicWepEnabled) {
            authType = HVX_SSM_AUTH_LEG_EAP;
            cipher = hvxSsmIsCipherAllowed(sm, HVX_SSM_CIPHER_WEP40) ? HVX_SSM_CIPHER_WEP40 : HVX_SSM_CIPHER_WEP104;
        } else {
            authType = HVX_SSM_AUTH_OPEN;
            cipher = (int)wepByKeyLength(ctx->radioId);
        }
    } else {
        ZLOG(4, "Illegal MAC level auth type: %d", (int)authAlg);
        return -3;
    }
    // Written only once every check above has passed. checkRadiusSettingsForNewSta reads both
    // fields and may still replace them, so it has to run last.
    ctx->authType = (uint32_t)authType;
    ctx->pairwiseCipher = (uint32_t)cipher;
    return checkRadiusSettingsForNewSta(ctx);
}

// The types without EAP begin with the MAC-ACL lookup machine, the EAP types with the
// authenticator.
int createInitialStaFsm(tZaqStaContext *ctx)
{
    switch (ctx->authType) {
    case HVX_SSM_AUTH_OPEN:
    case HVX_SSM_AUTH_SH_KEY:
    case HVX_SSM_AUTH_RSN_PSK:
        return aclLookupFsmCreate(ctx);
    case HVX_SSM_AUTH_LEG_EAP:
    case HVX_SSM_AUTH_RSN_EAP:
        return authFsmCreate(ctx);
    default:
        return -1;
    }
}

// Returns 0 even when the first machine has already refused the station, so success must be judged
// by *out, which is null in that case. Negative results mean that no context was kept.
int zaqCreateStaContext(tZaqStaContext **out, uint16_t aid, const uint8_t *staMac, uint32_t bpInd,
                        uint16_t radioId, const uint8_t *bssid, unsigned ssidLen, const uint8_t *ssid,
                        uint32_t authAlg, unsigned ieLen, const uint8_t *ie)
{
    if (out)
        *out = nullptr;
    // The ssidLen limit also keeps the terminator written below inside ctx->ssid.
    if (!staMac || !bssid || radioId > ZAQ_MAX_RADIO_ID || ssidLen > ZAQ_MAX_SSID_LEN)
        return -4;
    // The empty parentheses zero all fields, so every pointer starts null and zaqFreeStaContext
    // can be called at any later failure.
    auto *ctx = new (std::nothrow) tZaqStaContext();
    if (!ctx)
        return -2;
    ctx->aid = aid;
    memcpy(ctx->staMac, staMac, 6);
    ctx->bpInd = bpInd;
    ctx->radioId = radioId;
    memcpy(ctx->bssid, bssid, 6);
    if (ssidLen)
        memcpy(ctx->ssid, ssid, ssidLen);
    ctx->ssid[ssidLen] = '\0';
    int rc = findSsidConfig(ssid, ssidLen, &ctx->ssidCfg);
    if (rc < 0) {
        ZLOG(4, "Could not find config for SSID %s!", ctx->ssid);
        zaqFreeStaContext(ctx);
        return rc;
    }
    // Until the insert below succeeds, the context is known only here, so failures free it
    // directly without a table removal.
    rc = setStaAuthAndEncTypes(ctx, ctx->ssidCfg, authAlg, ieLen, ie);
    if (rc < 0) {
        zaqFreeStaContext(ctx);
        return rc;
    }
    if (ieLen) {
        rc = hvxAsfPacketAllocateExplicit(&ctx->staIe, ieLen, 0);
        if (rc < 0 || hvxAsfPacketAppendBytes(ctx->staIe, ie, (int)ieLen) < 0) {
            zaqFreeStaContext(ctx);
            // An allocation failure keeps its own code; a failed append is reported as -2.
            return rc < 0 ? rc : -2;
        }
    }
    ctx->firstAuth = 1;
    ctx->sessionTimeout = gZaq.sessionTimeout;
    // Must come before the first machine starts, because the steps after it use the table to find
    // out whether the station survived.
    rc = insertStaContext(ctx);
    if (rc < 0) {
        ZLOG(6, "Could not add new STA ctx for %s to hashtable.Deleting ctx for this STA.", zaqStaMacStr(ctx));
        zaqFreeStaContext(ctx);
        return rc;
    }
    // The machine may free ctx, so the MAC is copied to the stack and ctx is not touched after
    // createInitialStaFsm.
    uint8_t mac[6];
    memcpy(mac, staMac, 6);
    rc = createInitialStaFsm(ctx);
    if (rc < 0) {
        // A machine that ended the station has refused and freed it already.
        tZaqStaContext *removed = nullptr;
        zaqRemoveStaContext(&removed, mac);
        if (!removed)
            return 0;
        zaqFreeStaContext(removed);
        return rc;
    }
    // The station's first steps may already have refused it (and freed it).
    tZaqStaContext *kept = nullptr;
    if (out && zaqFindStaContext(&kept, mac) == 0)
        *out = kept;
    return 0;
}

// Points the station at the SSID record of its SSID text; without one the
// station is left without (negative).
static int updateSsidPtr(tZaqStaContext *ctx)
{
    // The lookup goes into a local variable, and a failure sets ssidCfg to null so that the
    // station does not keep a pointer to a record that is gone.
    tZaqSsidConfig *cfg = nullptr;
    if (findSsidConfig(reinterpret_cast<const uint8_t *>(ctx->ssid), (unsigned)strlen(ctx->ssid), &cfg) < 0) {
        ZLOG(4, "Could not find config for SSID %s for STA %s (aid %d, radio %d, user %s)", ctx->ssid,
             zaqStaMacStr(ctx), ctx->aid, ctx->radioId, zaqStaUserStr(ctx));
        ctx->ssidCfg = nullptr;
        return -1;
    }
    ctx->ssidCfg = cfg;
    return 0;
}

// Points all stations at the current SSID records and disconnects those whose SSID no longer has
// one. It works on a collected list because disconnecting can change the table.
int zaqResolveSsidNames(void)
{
    tZaqStaContext **list = nullptr;
    int count = 0;
    int rc = collectStaOfRadio(-1, &list, &count);
    if (rc < 0)
        return rc;
    for (int i = 0; i < count; i++)
        if (updateSsidPtr(list[i]) < 0)
            zaqDisconnectSta(list[i]);
    free(list);
    return 0;
}
