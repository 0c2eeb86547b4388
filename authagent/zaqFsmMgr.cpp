// State-machine manager: gives every station machine its callbacks, reports
// stations authorised or refused to the radio manager, hands new group keys
// to the stations of a radio and routes the stations' EAPOL-Key frames.
#include <stdlib.h>
#include <string.h>

#include "hvxAsfHashTable.h"
#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "hvxSsmIe.h"
#include "zaqAclLookupFsm.h"
#include "zaqAuthRsnFsm.h"
#include "zaqAuthRsnGroupKeyFsm.h"
#include "zaqEapAuth.h"
#include "zaqGroupKeyFsm.h"
#include "zaqStation.h"

// Stations keyed by MAC address. zaqFsmMgrInit creates the table on its first run, and later runs
// keep it.
extern tHvxAsfHashTable *gZaqStaTable;

namespace {

// One counter for every legacy RC4 key descriptor sent, to any station.
uint32_t gLegacyPrefix;
// The counter sent is eight bytes, with gLegacyPrefix in the upper four and this in the lower
// four. A prefix of 0 means that one has yet to be drawn, so a random value of 0 is drawn again.
uint32_t gLegacySeq;

void nextLegacyReplayCounter(uint8_t out[8])
{
    while (gLegacyPrefix == 0) {
        uint8_t r[4];
        if (hvxSsmGetRandomBytes(r, 4) < 0)
            break;
        gLegacyPrefix = hvxAsfGet32(r);
    }
    gLegacySeq++;
    hvxAsfPut32(out, gLegacyPrefix);
    hvxAsfPut32(out + 4, gLegacySeq);
    // Once sequence 0xFFFFFFFF is written both halves are cleared, so the next descriptor draws a
    // prefix and starts at 1. Otherwise the sequence would wrap under the same prefix and repeat
    // counters already used.
    if (gLegacySeq == 0xFFFFFFFFu) {
        gLegacySeq = 0;
        gLegacyPrefix = 0;
    }
}

// timerEvent must be a tHvxZaqTimerEvent record, since eventDispatcher casts it to that. No
// machine runs here; it runs when the queue is handled, after the check for deleted timers.
void postTimerEvent(uint32_t event, void *timerEvent)
{
    if (timerEvent && hvxAsfEventQPost(gZaqEventQ, event, timerEvent) < 0)
        ZLOG(3, "Could not post timer event %d", (int)event);
}

} // namespace

void postRsnTimerEvent(void *timerEvent) { postTimerEvent(eZAQ_EV_RSN_TIMER, timerEvent); }
void postGroupKeyTimerEvent(void *timerEvent) { postTimerEvent(eZAQ_EV_GROUP_TIMER, timerEvent); }
void postReAuthTimerEvent(void *timerEvent) { postTimerEvent(eZAQ_EV_REAUTH_TIMER, timerEvent); }
void postSessionTimerEvent(void *timerEvent) { postTimerEvent(eZAQ_EV_SESSION_TIMER, timerEvent); }

int zaqFsmMgrInit(void)
{
    if (!gZaqStaTable) {
        int rc = hvxAsfHashTableInit(&gZaqStaTable, ZAQ_STA_BUCKETS, hvxAsfHashCmpMacAddr, hvxAsfHashMacAddr);
        if (rc < 0) {
            gZaqStaTable = nullptr;
            ZLOG(3, "Could not allocate hashtable for ctx in zaqFsmMgrInit!");
            return rc;
        }
    }
    zaqFreeAllPmkSa();
    backendFsmInit();
    // The callback tables are static because the machines are given their addresses. They are
    // filled by position, so entries must follow the order of the struct's fields.
    static const tAclLookupFsmCallbacks acl = {zaqTxRadiusAclReq, zaqStaAuthenticated, zaqDisconnectSta};
    aclLookupFsmInit(&acl);
    static const tGroupKeyFsmCallbacks group = {zaqGetDefaultWepKeyId, copyWepKeyToGroupKey,
                                                updateAllStaForGroupKey};
    groupKeyFsmInit(&group);
    authFsmInit(nullptr);
    static const tAuthRsnFsmCallbacks rsn = {authGetPmk,       zaqTxEapolToSta,  zaqRsnAuthorized,
                                             zaqDisconnectSta, postRsnTimerEvent, zaqCheckForMicFailureCounterMeasures};
    authRsnFsmInit(nullptr, &rsn);
    static const tAuthRsnGroupKeyFsmCallbacks gk = {zaqTxEapolToSta,        zaqGroupKeyEstablished,
                                                    zaqDisconnectSta,       postGroupKeyTimerEvent,
                                                    zaqCheckForMicFailureCounterMeasures, zaqUpdateGroupKey};
    authRsnGroupKeyFsmInit(nullptr, &gk);
    return 0;
}

int zaqTxEapolToSta(tZaqStaContext *ctx, tHvxAsfPacket *packet)
{
    if (!ctx || !packet)
        return -4;
    return zaqTxEapol(packet, ctx->radioId);
}

// Makes sure ctx->pmk is present, then reports PMK_READY to the RSN machine. For EAP the key must
// have been stored beforehand; for PSK it is copied from the SSID's settings. Being a callback of
// that same machine, this can re-enter it, so its state may have moved on by the return.
int authGetPmk(tZaqStaContext *ctx)
{
    if (ctx->authType == HVX_SSM_AUTH_RSN_EAP) {
        if (!ctx->pmk) {
            ZLOG(4, "NULL PMK for STA %s doing EAP based authentication!", zaqStaMacStr(ctx));
            return -1;
        }
    } else if (ctx->authType == HVX_SSM_AUTH_RSN_PSK) {
        const tZaqSsidConfig *cfg = ctx->ssidCfg;
        if (!cfg || cfg->pskLen == 0) {
            ZLOG(3, "NULL PSK for STA %s doing WPA-PSK authentication on SSID %s!", zaqStaMacStr(ctx), ctx->ssid);
            return -1;
        }
        tHvxAsfPacket *pmk = nullptr;
        int rc = hvxAsfPacketAllocateExplicit(&pmk, cfg->pskLen, 0);
        if (rc < 0 || !pmk)
            return rc < 0 ? rc : -2;
        hvxAsfPacketAppendBytes(pmk, cfg->pmk, cfg->pskLen);
        // The old key is released only once the new packet exists, so a failed allocation leaves
        // the station with the key it had.
        zaqFreeKeyPacket(ctx->pmk);
        ctx->pmk = pmk;
        if (gZaq.logLevel > 6)
            ZLOG_KEY(7, "Setting pmk for aid %d on radio %d: %s", ctx->aid, ctx->radioId,
                 hvxAsfHexStr(cfg->pmk, cfg->pskLen));
    }
    authRsnFsmProcessEvent(ctx->rsnFsm, eZAQ_EV_PMK_READY, nullptr);
    return 0;
}

int zaqRsnAuthorized(tZaqStaContext *ctx, const uint8_t *)
{
    return zaqAuthorizeSta(ctx);
}

int zaqStaAuthenticated(tZaqStaContext *ctx)
{
    return zaqStartKeyMgmt(ctx);
}

// RSN stations get a machine on the first call and a rekey on later ones; they are authorised
// afterwards through zaqRsnAuthorized. Legacy EAP stations are handed their WEP keys and
// authorised in the same call, and other types are authorised directly. A failure can free ctx, so
// callers must not rely on it afterwards.
int zaqStartKeyMgmt(tZaqStaContext *ctx)
{
    switch (ctx->authType) {
    case HVX_SSM_AUTH_RSN_PSK:
    case HVX_SSM_AUTH_RSN_EAP:
        if (!ctx->rsnFsm) {
            int rc = authRsnFsmCreate(ctx, ctx->authType == HVX_SSM_AUTH_RSN_PSK ? 1 : 0);
            if (rc < 0)
                return rc;
            authRsnFsmProcessEvent(ctx->rsnFsm, eZAQ_EV_RSN_START, nullptr);
        } else {
            authRsnFsmProcessEvent(ctx->rsnFsm, eZAQ_EV_RSN_REKEY, nullptr);
        }
        return 0;
    case HVX_SSM_AUTH_LEG_EAP:
        authLegacy8021xKeyMgmt(ctx);
        return zaqAuthorizeSta(ctx);
    default:
        return zaqAuthorizeSta(ctx);
    }
}

// Returns -1 when the station was disconnected, and ctx is then freed. Re-authentication is set at
// three quarters of the session: a timeout of 3600 gives 900 * 3 = 2700. Dividing first keeps the
// product from exceeding the timeout, so it cannot overflow.
int zaqAuthorizeSta(tZaqStaContext *ctx)
{
    // The session is bounded before the station is let in: one whose
    // re-authentication timer cannot run would stay for good.
    if (setupReAuthTimer(ctx, ctx->sessionTimeout / 4 * 3) < 0) {
        zaqDisconnectSta(ctx);
        return -1;
    }
    // The first success answers the radio manager's pending request; later ones have no request to
    // answer and go out as an indication.
    if (ctx->firstAuth) {
        ctx->firstAuth = 0;
        zaqSendStaAuthRspWithSuccess(ctx);
    } else {
        zaqSendStaAuthInd(ctx);
    }
    return 0;
}

// The radio manager is told first, because the messages are built from ctx, which is freed at the
// end. The caller must not touch ctx after a return of 0.
int zaqDisconnectSta(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    if (ctx->firstAuth)
        zaqSendStaAuthRspWithFailure(ctx->aid, ctx->radioId, ctx->staMac, zaqStaUserStr(ctx), 3);
    else
        zaqSendStaUnAuthReq(ctx);
    tZaqStaContext *inTable = nullptr;
    // The entry is removed only if it is this very context. Another one may be stored under the
    // same MAC address, and removing by address alone would throw that one out.
    if (zaqFindStaContext(&inTable, ctx->staMac) == 0 && inTable == ctx)
        zaqRemoveStaContext(&inTable, ctx->staMac);
    zaqFreeStaContext(ctx);
    return 0;
}

// With static WEP on the radio, a legacy EAP station drops its 802.1X machine, becomes an open
// station and goes through the ACL lookup. Otherwise it is disconnected, and -3 tells the caller
// that ctx is gone.
int zaqSwitchFromLegacyEapToAcl(tZaqStaContext *ctx)
{
    if (!ctx || !ctx->authFsm)
        return -4;
    const tZaqRadio &radio = gZaq.radios[ctx->radioId];
    if (ctx->authType == HVX_SSM_AUTH_LEG_EAP && radio.staticWep) {
        authFsmFree(ctx);
        int d = radio.deviceIndex;
        const tZaqRadioDevice &dev = gZaq.radioDevices[d >= 0 && d < ZAQ_MAX_RADIOS ? d : 0];
        ctx->authType = HVX_SSM_AUTH_OPEN;
        // A WEP key of 5 bytes is 40 bits, hence WEP40; any other length is taken as WEP104.
        ctx->pairwiseCipher = dev.wepKeyLen == 5 ? HVX_SSM_CIPHER_WEP40 : HVX_SSM_CIPHER_WEP104;
        return aclLookupFsmCreate(ctx);
    }
    if (ctx->authType == HVX_SSM_AUTH_LEG_EAP)
        ZLOG(4, "STA %s (aid %d, radio %d) cannot get authorized.secMode=%s, 802.1X has no response, and staticWep=%d",
             zaqStaMacStr(ctx), ctx->aid, ctx->radioId, hvxSsmSecModeStr(gZaq.secMode), (int)radio.staticWep);
    else
        ZLOG(4, "STA %s (aid %d, radio %d) did not send EAPOL-Start where authType is %s", zaqStaMacStr(ctx),
             ctx->aid, ctx->radioId, hvxSsmAuthTypeStr((int)ctx->authType));
    zaqDisconnectSta(ctx);
    return -3;
}

int zaqGroupKeyEstablished(tZaqStaContext *)
{
    return 0;
}

// An existing machine is freed first, so a station has at most one. Stations without RSN need
// none, which counts as success.
int zaqCreateStaGroupKeyFsm(tZaqStaContext *ctx)
{
    if (ctx->authType != HVX_SSM_AUTH_RSN_PSK && ctx->authType != HVX_SSM_AUTH_RSN_EAP)
        return 0;
    if (ctx->rsnGroupKeyFsm)
        authRsnGroupKeyFsmFree(ctx);
    return authRsnGroupKeyFsmCreate(ctx);
}

// ---- legacy IEEE 802.1X keys (dynamic WEP) ----

int zaqSendLegacyKeyDesc(tZaqStaContext *ctx, const uint8_t *iv, const uint8_t *key, unsigned keyLen,
                         const uint8_t *signKey, unsigned signKeyLen, int unicast, uint8_t keyIndex)
{
    tHvxEapolRc4KeyDesc desc = {};
    desc.keyLength = (uint16_t)keyLen;
    nextLegacyReplayCounter(desc.replayCounter);
    memcpy(desc.keyIv, iv, 16);
    desc.unicast = unicast;
    desc.keyIndex = keyIndex;
    // A null key, as authLegacy8021xKeyMgmt passes, leaves the key material out: the descriptor
    // then gives only the length and slot of a key the station derives itself.
    desc.key = const_cast<uint8_t *>(key);
    tHvxAsfPacket *packet = nullptr;
    int rc = hvxAsfPacketAllocateExplicit(&packet, keyLen + 330, 256);
    if (rc < 0)
        return rc;
    rc = hvxEapolWriteKey(packet, ctx->staMac, ctx->bssid, EAPOL_KEY_DESC_RC4, &desc, signKey, (int)signKeyLen);
    if (rc >= 0) {
        rc = zaqEapRelayTx(ctx, packet);
        if (rc >= 0 && gZaq.logLevel > 5)
            hvxEapolKeyLogDesc(EAPOL_KEY_DESC_RC4, &desc);
    }
    hvxAsfPacketFree(packet);
    return rc < 0 ? rc : 0;
}

// sendKey signs the descriptor and pmk encrypts the group key, so if either is missing nothing is
// sent and the error is returned.
int authLegacy8021xGroupKeyMgmt(tZaqStaContext *ctx)
{
    uint8_t *signKey = nullptr, *pmk = nullptr;
    int signLen = ctx->sendKey ? hvxAsfPacketGetBytes(ctx->sendKey, &signKey) : -4;
    int pmkLen = ctx->pmk ? hvxAsfPacketGetBytes(ctx->pmk, &pmk) : -4;
    if (signLen < 0 || pmkLen < 0)
        return signLen < 0 ? signLen : pmkLen;
    const tZaqRadio &radio = gZaq.radios[ctx->radioId];
    uint32_t index = 0;
    uint8_t *gtk = nullptr;
    int gtkLen = zaqRadioCurrentGroupKey(ctx->radioId, "key id", &index, &gtk);
    if (gtkLen < 0)
        return -1;
    int keyLen = (int)zaqCipherKeyLen((uint32_t)radio.groupCipher);
    // The key must be exactly as long as the group cipher asks. keyLen also serves below as the
    // length of the encrypted key, which holds because RC4 output is as long as its input.
    if (gtkLen != keyLen) {
        ZLOG(4, "Got group key of len %d while expecting %d to user cipher %s with STA %s (aid %d, radio %d, user %s)",
             gtkLen, keyLen, hvxSsmCipherStr(radio.groupCipher), zaqStaMacStr(ctx), ctx->aid, ctx->radioId,
             zaqStaUserStr(ctx));
        return -1;
    }
    if (gZaq.logLevel > 5) {
        ZLOG(7, "Encrypting group key in legacy RC4 desc for STA %s: cipher=%s, len=%d", zaqStaMacStr(ctx),
             hvxSsmCipherStr(radio.groupCipher), gtkLen);
        ZLOG_KEY(7, "Group Key Bytes: %s", hvxAsfHexStr(gtk, (uint32_t)gtkLen));
    }
    // Each descriptor gets a fresh IV, as RC4 would otherwise repeat its key stream under the same
    // pmk. The IV travels in the descriptor so that the station can decrypt.
    uint8_t iv[16];
    int rc = hvxSsmGetRandomBytes(iv, sizeof iv);
    if (rc < 0)
        return rc;
    uint8_t *enc = nullptr;
    rc = hvxSsmRc4EncryptLegacyKey(gtk, (size_t)gtkLen, iv, pmk, (size_t)pmkLen, &enc);
    if (rc < 0)
        return rc;
    rc = zaqSendLegacyKeyDesc(ctx, iv, enc, (unsigned)keyLen, signKey, (unsigned)signLen, 0, (uint8_t)index);
    free(enc);
    return rc;
}

int authLegacy8021xKeyMgmt(tZaqStaContext *ctx)
{
    uint8_t *signKey = nullptr, *pmk = nullptr;
    int pmkLen = ctx->pmk ? hvxAsfPacketGetBytes(ctx->pmk, &pmk) : -4;
    int signLen = ctx->sendKey ? hvxAsfPacketGetBytes(ctx->sendKey, &signKey) : -4;
    if (pmkLen < 0 || signLen < 0)
        return pmkLen < 0 ? pmkLen : signLen;
    int keyLen = (int)zaqCipherKeyLen(ctx->pairwiseCipher);
    if (pmkLen < keyLen) {
        ZLOG(4, "Got pmk (MS-MPPE-Receive-Key) of len %d while expecting at least %d to user cipher %s with STA %s (aid %d, radio %d, user %s)",
             pmkLen, keyLen, hvxSsmCipherStr((int)ctx->pairwiseCipher), zaqStaMacStr(ctx), ctx->aid, ctx->radioId,
             zaqStaUserStr(ctx));
        return -1;
    }
    // The unicast WEP key is the start of the pmk: WEP40 takes 5 bytes and leaves the rest unused.
    // Offset 32 is where an RSN pairwise key has its temporal key, after two 16-byte keys.
    memcpy(ctx->ptk + 32, pmk, (size_t)keyLen);
    // Keeps the two keys in different WEP slots: with the group key in slot 0, the unicast key
    // goes to slot 1.
    if (gZaq.radios[ctx->radioId].groupKeyId == 0)
        ctx->keyId = 1;
    static const uint8_t kZeroIv[16] = {};
    int rc = zaqSendLegacyKeyDesc(ctx, kZeroIv, nullptr, (unsigned)keyLen, signKey, (unsigned)signLen, 1, ctx->keyId);
    if (rc < 0)
        return rc;
    // The group key follows only after the unicast descriptor was sent.
    return authLegacy8021xGroupKeyMgmt(ctx);
}

// ---- group-key distribution ----

int zaqGroupRekeyStationsOfRadio(unsigned radioId)
{
    // The stations are gathered first, because handling one may disconnect it and change the table
    // during a walk. The array is freed at the end, not the contexts in it.
    tZaqStaContext **list = nullptr;
    int count = 0;
    int rc = collectStaOfRadio((int)radioId, &list, &count);
    if (rc < 0)
        return rc;
    for (int i = 0; i < count; i++) {
        tZaqStaContext *ctx = list[i];
        bool rsn = ctx->authType == HVX_SSM_AUTH_RSN_PSK || ctx->authType == HVX_SSM_AUTH_RSN_EAP;
        // An RSN station without a group key machine falls to the last branch and is only logged.
        if (rsn && ctx->rsnGroupKeyFsm) {
            ZLOG(6, "Will trigger RSN group key exchange for STA %s  with authType %s", zaqStaMacStr(ctx),
                 hvxSsmAuthTypeStr((int)ctx->authType));
            authRsnGroupKeyFsmProcessEvent(ctx->rsnGroupKeyFsm, eZAQ_EV_GROUP_REKEY, nullptr);
        } else if (ctx->authType == HVX_SSM_AUTH_LEG_EAP) {
            ZLOG(6, "Will send legacy 802.1x group key update for STA %s  with authType %s", zaqStaMacStr(ctx),
                 hvxSsmAuthTypeStr((int)ctx->authType));
            authLegacy8021xGroupKeyMgmt(ctx);
        } else {
            ZLOG(6, "No group key update to send to STA %s  with authType %s", zaqStaMacStr(ctx),
                 hvxSsmAuthTypeStr((int)ctx->authType));
        }
    }
    free(list);
    return 0;
}

// ---- EAPOL frames from stations ----

namespace {

// On a radio mismatch *ctx is already set, so callers must go by the return value, not the
// pointer.
int findStaOfRadio(int radioId, const uint8_t *src, int level, tZaqStaContext **ctx)
{
    if (zaqFindStaContext(ctx, src) < 0 || !*ctx) {
        ZLOG(level, "Found no context for STA %s!", hvxAsfHexStr(src, 6));
        return -1;
    }
    if ((*ctx)->radioId != radioId) {
        ZLOG(level, "Received packet for STA %s on radio %d instead of %d!", hvxAsfHexStr(src, 6), radioId,
             (*ctx)->radioId);
        return -1;
    }
    return 0;
}

} // namespace

int authEapolStartHandler(int radioId, const uint8_t *src)
{
    tZaqStaContext *ctx = nullptr;
    if (zaqFindStaContext(&ctx, src) < 0 || !ctx) {
        // The radio manager's request for this station may still be on its way.
        zaqNoteEarlyEapolStart(radioId, src);
        return 0;
    }
    if (findStaOfRadio(radioId, src, 6, &ctx) < 0)
        return -1;
    if (ctx->authFsm)
        return authFsmProcessEvent(ctx->authFsm, eZAQ_EV_EAPOL_START);
    // A PSK station has no 802.1X exchange to start, so its frame is accepted and ignored.
    if (ctx->authType == HVX_SSM_AUTH_RSN_PSK)
        return 0;
    ZLOG(7, "STA %s is of internal authType %d but doesn't have authFsm!", zaqStaMacStr(ctx), (int)ctx->authType);
    return -1;
}

// After a successful parse each outcome sets rc and runs on to the end instead of returning, so
// that the parsed record is freed.
int authEapolKeyHandler(int radioId, tHvxAsfPacket *packet, const uint8_t *src)
{
    int descType = 0;
    void *record = nullptr;
    int rc = hvxEapolParseKey(packet, &descType, &record);
    if (rc < 0)
        return rc;
    if (gZaq.logLevel > 5)
        hvxEapolKeyLogDesc(descType, record);
    tZaqStaContext *ctx = nullptr;
    if (findStaOfRadio(radioId, src, 4, &ctx) < 0) {
        rc = -1;
    } else if (descType == EAPOL_KEY_DESC_RSN || descType == EAPOL_KEY_DESC_WPA) {
        auto *desc = static_cast<tHvxEapolRsnKeyDesc *>(record);
        if (!ctx->rsnFsm) {
            ZLOG(4, "Got unexpected RSN Key message from STA %s!", zaqStaMacStr(ctx));
            rc = -1;
        } else {
            // The event lives on the stack and desc is freed below, so a machine must copy
            // whatever it needs after the call.
            tZaqEapolKeyEvent event = {desc, packet, descType};
            // The key type bit is set in pairwise handshake frames and clear in group handshake
            // frames, which picks the machine.
            if (desc->keyType)
                rc = authRsnFsmProcessEvent(ctx->rsnFsm, eZAQ_EV_EAPOL_KEY, &event);
            else
                rc = authRsnGroupKeyFsmProcessEvent(ctx->rsnGroupKeyFsm, eZAQ_EV_EAPOL_KEY, &event);
        }
    } else {
        ZLOG(4, "Got unexpected legacy 802.1x RC4 Key message from STA %s!", zaqStaMacStr(ctx));
        rc = -1;
    }
    hvxEapolKeyFreeDesc(descType, record);
    return rc;
}
