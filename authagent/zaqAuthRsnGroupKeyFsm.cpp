// Group-key handshake machine. Every message 1, retransmissions included, is
// built anew with the next replay counter. A transmission that cannot be
// built or sent still counts and arms the retry timer, so a station never
// silently stops receiving group keys; a frame whose MIC does not verify is
// dropped without touching the station.
#include "zaqAuthRsnGroupKeyFsm.h"

#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <new>

#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "hvxSsmIe.h"

namespace {

// Delivers the radio's group key to a station and waits for a MIC-protected answer.
// authRsnGroupKeyFsmProcessEvent records an event as a flag or passes on its frame, and
// checkTransition picks the next state and runs its entry action, which may call another or
// re-enter the machine through a callback. buildMsg1 encrypts the key under the station's ptk and
// notes the replay counter that the answer must name. authRsnGroupKeyFsmInit has to run before the
// first create, because creation sends through gCallbacks at once. Disconnecting frees the
// instance, so code that may reach it returns without touching fsm again.
tAuthRsnGroupKeyFsmCallbacks gCallbacks;
// Seconds to wait after each send. With three sends, a silent station is disconnected after about
// 15 seconds.
uint32_t gRetransmitSecs = 5;
// Equal to the number of slots in sentCtrs, so every counter sent in one exchange can be kept.
uint32_t gMaxSends = ZAQ_GK_MAX_SENDS;

constexpr int kEapolSize = 512;
constexpr int kEapolHeadroom = 274;
// Room for the 8-byte KDE header and a 32-byte TKIP key. It is a multiple of 8, so rounding up for
// AES key wrap stays within the buffer.
constexpr int kMaterialMax = 40;

// Indexed by state value, so the order must follow tAuthRsnGroupKeyFsmState.
constexpr std::array<const char *, GK_NUM_STATES> kStateNames = {
    "GK_IDLE", "REKEY_NEGO", "REKEY_ESTABLISHED", "UNUSED", "GROUP_MIC_FAILURE", "SEND_NEW_KEY", "KEY_ERROR"};
static_assert(kStateNames.size() == GK_NUM_STATES, "every state is named");

int checkTransition(authRsnGroupKeyFsm *fsm, tZaqEapolKeyEvent *frame);
int gotoStateKeyError(authRsnGroupKeyFsm *fsm);

int descType(const tZaqStaContext *ctx)
{
    return ctx->rsnWpa2 ? EAPOL_KEY_DESC_RSN : EAPOL_KEY_DESC_WPA;
}

// The first 16 bytes of ptk are the MIC key; the next 16 encrypt key data in buildMsg1. A nonzero
// result makes checkTransition return with state and timer as they were, so a pending exchange
// goes on waiting.
int checkMic(authRsnGroupKeyFsm *fsm, tZaqEapolKeyEvent *frame)
{
    tZaqStaContext *ctx = fsm->ctx;
    int rc = hvxEapolKeyCheckMic(frame->packet, EAPOL_KEY_DESC_WPA, frame->desc, ctx->ptk, 16);
    if (rc != 0) {
        ZLOG(5, "%s %s (aid %d, radio %d, user %s) on ssid %s with authType %s failed EAPOL-MIC check in group key exchange!",
             zaqStaKindStr(ctx), zaqStaMacStr(ctx), ctx->aid, ctx->radioId, zaqStaUserStr(ctx), ctx->ssid,
             hvxSsmAuthTypeStr((int)ctx->authType));
        ZLOG(5, "Dropping group EAPOL-Key frame of STA %s; its keys and association are kept", zaqStaMacStr(ctx));
    }
    return rc;
}

// Key material of group message 1: the GTK, in a KDE for WPA2.
int getGroupKeyEncapsulation(authRsnGroupKeyFsm *fsm, uint8_t material[kMaterialMax], int *len)
{
    tZaqStaContext *ctx = fsm->ctx;
    const tZaqRadio &radio = gZaq.radios[ctx->radioId];
    uint32_t index = 0;
    uint8_t *gtk = nullptr;
    int gtkLen = zaqRadioCurrentGroupKey(ctx->radioId, "id", &index, &gtk);
    if (gtkLen < 0)
        return -1;
    // The KDE adds 8 bytes: a 16-byte key needs 24, a 32-byte key exactly 40.
    int need = ctx->rsnWpa2 ? gtkLen + 8 : gtkLen;
    if (need > kMaterialMax) {
        ZLOG(3, "Cannot encode group key encapsulation of len %d and cipher type %s to send to %s %s (aid %d, radio %d, user %s)",
             need, hvxSsmCipherStr(radio.groupCipher), zaqStaKindStr(ctx), zaqStaMacStr(ctx), ctx->aid,
             ctx->radioId, zaqStaUserStr(ctx));
        return -1;
    }
    // Zeroed first because the AES branch of buildMsg1 may encrypt a few bytes past len as
    // padding.
    memset(material, 0, kMaterialMax);
    if (ctx->rsnWpa2) {
        // The length byte counts what follows it: OUI (3), data type (1), key id (1), reserved (1)
        // and the key. A 16-byte key gives 22, for 24 bytes in total.
        const uint8_t head[8] = {0xDD, (uint8_t)(gtkLen + 6), 0x00, 0x0F, 0xAC, 0x01, (uint8_t)(index & 3), 0};
        memcpy(material, head, sizeof head);
        memcpy(material + 8, gtk, (size_t)gtkLen);
    } else {
        memcpy(material, gtk, (size_t)gtkLen);
    }
    *len = need;
    if (gZaq.logLevel > 5) {
        ZLOG(7, "Will encrypt and send group key to STA %s: cipher=%s, len=%d", zaqStaMacStr(ctx),
             hvxSsmCipherStr(radio.groupCipher), gtkLen);
        ZLOG_KEY(7, "Group Key Bytes: %s", hvxAsfHexStr(gtk, (uint32_t)gtkLen));
    }
    return 0;
}

// Fills desc and writes the finished frame into lastEapol. When it fails before the memset, desc
// is left uninitialized, so the caller may read desc only on success.
int buildMsg1(authRsnGroupKeyFsm *fsm, tHvxEapolRsnKeyDesc *desc)
{
    tZaqStaContext *ctx = fsm->ctx;
    const tZaqRadio &radio = gZaq.radios[ctx->radioId];
    uint8_t material[kMaterialMax];
    int len = 0;
    int rc = getGroupKeyEncapsulation(fsm, material, &len);
    if (rc < 0)
        return rc;
    // The plain GTK leaves this frame only once it is encrypted.
    struct Wipe {
        uint8_t *p;
        ~Wipe() { OPENSSL_cleanse(p, kMaterialMax); }
    } wipe{material};
    memset(desc, 0, sizeof *desc);
    const uint8_t *kek = ctx->ptk + 16;
    uint8_t *keyData = nullptr;
    // The descriptor version, and with it the key data's protection, follows
    // the pairwise cipher as in message 3: a supplicant checks the version
    // against its pairwise cipher, whatever the group cipher.
    if (ctx->pairwiseCipher == HVX_SSM_CIPHER_AES) {
        desc->version = 2;
        // AES key wrap takes whole 8-byte blocks and adds one of its own. A length of 13 is padded
        // to 16 and yields 24 bytes of key data; 24 stays 24 and yields 32.
        int padded = (len + 7) / 8 * 8;
        if (padded > kMaterialMax) {
            ZLOG(3, "Cannot encode group key encapsulation of len %d and cipher type %s to send to %s %s (aid %d, radio %d, user %s)",
                 len, hvxSsmCipherStr(radio.groupCipher), zaqStaKindStr(ctx), zaqStaMacStr(ctx), ctx->aid,
                 ctx->radioId, zaqStaUserStr(ctx));
            return -1;
        }
        rc = hvxSsmAesKeyWrap(material, (size_t)padded, kek, 16, &keyData);
        if (rc < 0)
            return rc;
        desc->keyLength = (uint16_t)padded;
        desc->keyDataLength = (uint16_t)(padded + 8);
    } else {
        desc->version = 1;
        // RC4 is keyed with the IV and the KEK, so no IV may repeat under one KEK. The first 12
        // bytes are random per instance and the last 4 count the frames. RC4 keeps the length, so
        // no padding is needed.
        fsm->ivCount++;
        memcpy(desc->keyIv, fsm->iv, 12);
        hvxAsfPut32(desc->keyIv + 12, fsm->ivCount);
        rc = hvxSsmRc4EncryptKeyData(material, (size_t)len, desc->keyIv, kek, &keyData);
        if (rc < 0)
            return rc;
        desc->keyLength = (uint16_t)len;
        desc->keyDataLength = (uint16_t)len;
    }
    desc->keyData = keyData;
    // Type 0 marks a group key frame, and keyAck asks the station to answer with message 2.
    desc->keyType = 0;
    desc->keyIndex = (int)(radio.groupKeyId & 3);
    desc->keyAck = 1;
    desc->keyMic = 1;
    desc->secure = 1;
    desc->encKeyData = 1;
    memcpy(desc->keyNonce, radio.gnonce, 32);
    hvxAsfPacketResetAt(fsm->lastEapol, kEapolHeadroom);
    // The counter must be in the descriptor before the frame is written, because the MIC covers
    // it. It is remembered only if writing succeeded, so an answer can match only a frame that was
    // really built.
    rc = hvxSsmReplayCtrNext(ctx->localReplayCtr, desc->replayCounter);
    if (rc >= 0)
        rc = hvxEapolWriteKey(fsm->lastEapol, ctx->staMac, ctx->bssid, descType(ctx), desc, ctx->ptk, 16);
    if (rc >= 0)
        zaqRememberSentCounter(fsm->sentCtrs, &fsm->sentCtrCount, ZAQ_GK_MAX_SENDS, desc->replayCounter);
    free(keyData);
    // The caller may still log desc, which must not point at the freed key data.
    desc->keyData = nullptr;
    return rc < 0 ? rc : 0;
}

// ---- entry actions ----

int gotoStateRekeyNego(authRsnGroupKeyFsm *fsm)
{
    fsm->state = REKEY_NEGO;
    tHvxEapolRsnKeyDesc desc;
    int rc = buildMsg1(fsm, &desc);
    if (rc >= 0) {
        rc = gCallbacks.sendEapol(fsm->ctx, fsm->lastEapol);
        if (gZaq.logLevel > 5)
            hvxEapolKeyLogDesc(descType(fsm->ctx), &desc);
    }
    if (rc < 0)
        ZLOG(4, "Could not send Group EAPOL-Key Msg1 to %s (%d); will try again", zaqStaMacStr(fsm->ctx), rc);
    // Counted and timed either way, so a failure is retried and ends in time.
    fsm->sendCount++;
    hvxAsfPacketResetAt(fsm->lastEapol, kEapolHeadroom);
    // Without a running timer nothing would trigger the retry, so the station is given up here.
    // The instance is gone afterwards.
    if (zaqStartStaTimer(fsm->ctx, fsm->rekeyTimer, gRetransmitSecs, "AuthRsnGroupKeyFsm.rekeyTimer") < 0)
        return gotoStateKeyError(fsm);
    return rc < 0 ? rc : 0;
}

// The rekey flag stays set throughout the exchange and has to be cleared here, or the next event
// would start another one. Dropping the sent counters frees their slots for the next exchange.
int gotoStateRekeyEstablished(authRsnGroupKeyFsm *fsm)
{
    fsm->state = REKEY_ESTABLISHED;
    fsm->sendCount = 0;
    fsm->rekey = 0;
    fsm->sentCtrCount = 0;
    hvxAsfPacketResetAt(fsm->lastEapol, kEapolHeadroom);
    gCallbacks.established(fsm->ctx);
    return 0;
}

int gotoStateSendNewKey(authRsnGroupKeyFsm *fsm)
{
    // The state has to be set before updateGroupKey, since the nested rekey event is dispatched on
    // it and starts the new exchange from SEND_NEW_KEY. That exchange may even end the station, so
    // fsm is not read after the call.
    fsm->state = SEND_NEW_KEY;
    hvxAsfPacketResetAt(fsm->lastEapol, kEapolHeadroom);
    tZaqStaContext *ctx = fsm->ctx;
    unsigned radioId = ctx->radioId;
    ZLOG(5, "%s %s has requested change in group key for radio %d", zaqStaKindStr(ctx), zaqStaMacStr(ctx),
         (int)radioId);
    // The radio's rekey reaches this machine again before the call returns.
    gCallbacks.updateGroupKey(radioId);
    return 0;
}

int gotoStateGroupMicFailure(authRsnGroupKeyFsm *fsm, tHvxMicFailureInfo *record)
{
    fsm->state = GROUP_MIC_FAILURE;
    // Zero lets the machine move on at once to SEND_NEW_KEY. On another result fsm is not touched
    // again.
    if (gCallbacks.micFailure(fsm->ctx->radioId, record) == 0)
        return checkTransition(fsm, nullptr);
    return 0;
}

int gotoStateKeyError(authRsnGroupKeyFsm *fsm)
{
    fsm->state = KEY_ERROR;
    gCallbacks.disconnect(fsm->ctx); // frees the instance
    return 0;
}

// Runs one step for the current state. The frame is non-null only for an EAPOL-Key event; timer
// and rekey events are told apart by the timer's remaining time and the rekey flag.
int checkTransition(authRsnGroupKeyFsm *fsm, tZaqEapolKeyEvent *frame)
{
    if (frame)
        fsm->eapolKey = 0;
    tZaqStaContext *ctx = fsm->ctx;
    switch (fsm->state) {
    case GK_IDLE:
        return gotoStateRekeyNego(fsm);
    case REKEY_NEGO:
        if (frame) {
            // The answer must name a counter sent in this exchange. A mismatch is ignored and
            // leaves the timer running, so the retry still comes.
            if (checkLocalReplayCounter(fsm->ctx, fsm->sentCtrs, fsm->sentCtrCount, frame->desc, "grp",
                                           "grp EAPOL-KEY") < 0)
                return 0;
            int rc = checkMic(fsm, frame);
            if (rc != 0)
                return rc;
            return gotoStateRekeyEstablished(fsm);
        }
        // Keeps an event other than the expiry, such as a rekey, from causing an early resend.
        if (fsm->rekeyTimer && hvxAsfTimerRemaining(fsm->rekeyTimer) > 0)
            return 0;
        // sendCount already includes the first send: with a limit of 3, expiries at counts 1 and 2
        // resend, and the one at 3 disconnects.
        if (fsm->sendCount < gMaxSends) {
            ZLOG(6, "Retransmitting Group EAPOL-Key Msg1 to %s", zaqStaMacStr(ctx));
            return gotoStateRekeyNego(fsm);
        }
        ZLOG(5, "Failed to recv Group EAPOL-Key Msg2 from %s. Disconnecting...", zaqStaMacStr(ctx));
        return gotoStateKeyError(fsm);
    case REKEY_ESTABLISHED:
        if (fsm->rekey) {
            fsm->sendCount = 0;
            return gotoStateRekeyNego(fsm);
        }
        if (frame) {
            const tHvxEapolRsnKeyDesc *desc = frame->desc;
            if (!desc)
                return -4;
            // A repeated message 2 arriving after the exchange has no request bit and ends here.
            if (!desc->request)
                return 0;
            if (checkPeerReplayCounter(fsm->ctx, desc, "grp") < 0)
                return 0;
            int rc = checkMic(fsm, frame);
            if (rc != 0)
                return rc;
            // Stored only after the MIC has verified, so a frame that fails the check cannot
            // advance the station's counter.
            ctx->peerReplaySeen = 1;
            hvxSsmReplayCtrSet(ctx->peerReplayCtr, desc->replayCounter);
            if (desc->error && !zaqMicFailureOnTkipKey(ctx, 1)) {
                // Only TKIP group frames carry Michael; see the pairwise twin.
                ZLOG(4, "Ignoring group MIC failure report of STA %s: the group cipher of radio %d is %s",
                     zaqStaMacStr(ctx), ctx->radioId, hvxSsmCipherStr(gZaq.radios[ctx->radioId].groupCipher));
                return gotoStateSendNewKey(fsm);
            }
            if (desc->error) {
                tHvxMicFailureInfo record = {};
                // A group frame is transmitted by the access point, so bssid goes into staMac and
                // the reporting station into addr3.
                memcpy(record.staMac, ctx->bssid, 6);
                memcpy(record.addr3, ctx->staMac, 6);
                record.multicast = 1;
                memcpy(record.tsc, desc->keyRsc, 6);
                return gotoStateGroupMicFailure(fsm, &record);
            }
            return gotoStateSendNewKey(fsm);
        }
        // gotoStateRekeyEstablished does not stop rekeyTimer; a late expiry arrives here and
        // changes nothing.
        return 0;
    case GROUP_MIC_FAILURE:
        return gotoStateSendNewKey(fsm);
    case SEND_NEW_KEY:
        if (fsm->rekey) {
            fsm->sendCount = 0;
            return gotoStateRekeyNego(fsm);
        }
        return 0;
    default:
        ZLOG(7, "Illegal state for AuthRsnGroupKeyFsm: %d", fsm->state);
        return -1;
    }
}

void freeInstance(authRsnGroupKeyFsm *fsm)
{
    if (fsm->rekeyTimer)
        zaqTimerFree(fsm->rekeyTimer);
    hvxAsfPacketFree(fsm->lastEapol);
    delete fsm;
}

} // namespace

const char *authRsnGroupKeyFsmStateStr(int state)
{
    return state >= 0 && state < GK_NUM_STATES ? kStateNames[(size_t)state] : "(unknown)";
}

int authRsnGroupKeyFsmInit(void *, const tAuthRsnGroupKeyFsmCallbacks *callbacks)
{
    if (callbacks)
        gCallbacks = *callbacks;
    gRetransmitSecs = 5;
    gMaxSends = ZAQ_GK_MAX_SENDS;
    return 0;
}

int authRsnGroupKeyFsmCreate(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    auto *fsm = new (std::nothrow) authRsnGroupKeyFsm();
    if (!fsm) {
        ZLOG(3, "Could not allocate Auth RSN Group Key FSM");
        return -2;
    }
    fsm->ctx = ctx;
    if (!(fsm->rekeyTimer = zaqTimerCreate(gCallbacks.timer, fsm))) {
        ZLOG(3, "Could not allocate AuthRsnGroupKeyFsm.rekeyTimer");
        freeInstance(fsm);
        return -2;
    }
    if (hvxAsfPacketAllocateExplicit(&fsm->lastEapol, kEapolSize, kEapolHeadroom) < 0) {
        ZLOG(3, "Could not allocate AuthRsnGroupKeyFsm.lastEapol");
        freeInstance(fsm);
        return -2;
    }
    // Attached before the first message, because a failure there can disconnect the station, which
    // frees the machine.
    ctx->rsnGroupKeyFsm = fsm;
    // GK_IDLE, then at once the first message 1.
    fsm->state = GK_IDLE;
    fsm->sendCount = 0;
    hvxSsmGetRandomBytes(fsm->iv, sizeof fsm->iv);
    fsm->ivCount = 0;
    // The result is dropped: a failed send is retried by the timer, and fsm may already be freed.
    checkTransition(fsm, nullptr);
    return 0;
}

int authRsnGroupKeyFsmFree(tZaqStaContext *ctx)
{
    if (!ctx || !ctx->rsnGroupKeyFsm)
        return -4;
    freeInstance(ctx->rsnGroupKeyFsm);
    ctx->rsnGroupKeyFsm = nullptr;
    return 0;
}

int authRsnGroupKeyFsmProcessEvent(authRsnGroupKeyFsm *fsm, int event, void *data)
{
    if (!fsm)
        return -4;
    tZaqEapolKeyEvent *frame = nullptr;
    switch (event) {
    case eZAQ_EV_EAPOL_KEY:
        frame = static_cast<tZaqEapolKeyEvent *>(data);
        if (!frame || !frame->desc || !frame->packet)
            return -4;
        fsm->eapolKey = 1;
        break;
    case eZAQ_EV_GROUP_TIMER: break;
    // Stays set until an exchange completes, so checkTransition can act on it from
    // REKEY_ESTABLISHED or SEND_NEW_KEY.
    case eZAQ_EV_GROUP_REKEY: fsm->rekey = 1; break;
    default:
        ZLOG(7, "Unknown event for Auth RSN Group Key Fsm: %d", event);
        return -3;
    }
    checkTransition(fsm, frame);
    return 0;
}
