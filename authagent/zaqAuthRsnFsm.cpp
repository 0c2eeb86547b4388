// Four-way handshake machine. Besides the exchange itself it keeps the
// authenticator-side rules learnt from the key-reinstallation attacks: every
// handshake draws a fresh ANonce, every transmission (retransmissions too)
// carries a replay counter never used before, the PTK is replaced only by one
// whose MIC has verified, and the key is reported once, after a verified
// message 4. A frame whose MIC does not verify is dropped and changes nothing.
#include "zaqAuthRsnFsm.h"

#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <new>

#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "hvxSsmIe.h"

namespace {

// Starts out with null pointers, and the calls do not test them. authRsnFsmInit must supply a set
// before the first instance is created, since creation already uses the timer callback.
tAuthRsnFsmCallbacks gCallbacks;
uint32_t gRetransmitSecs = 1;
uint32_t gRetransmitLimit = 3;

constexpr int kEapolSize = 512;
// Space left free in front of the frame. The allocation and every reset of lastEapol have to use
// the same value.
constexpr int kEapolHeadroom = 274;
// Upper limit for the key data of message 3 including padding; buildRsnKeyData checks it before it
// pads.
constexpr int kKeyDataWorkSize = 1024;

constexpr std::array<const char *, RSN_NUM_STATES> kStateNames = {
    "DISCONNECTED",   "UNUSED",           "INITIALIZE",    "AUTHENTICATION", "AUTHENTICATION2",
    "INIT_PSK",       "INIT_PMK",         "PTK_START",     "PTK_CALC_NEGO",  "PTK_INIT_NEGO_TX",
    "PTK_INIT_DONE",  "KEY_REQUEST",      "MIC_FAILURE",   "REKEY"};
static_assert(kStateNames.size() == RSN_NUM_STATES, "every state is named");
// Too few names would leave null entries at the end, which this catches at compile time.
static_assert(kStateNames[RSN_REKEY] != nullptr, "the last state is named");

// The address of the instance freed last. A callback that re-enters the
// machine may end the station; its caller then leaves the instance alone.
uintptr_t gLastFreed;

// Entry actions and this function call each other, so a single event can run through several
// states before control returns.
int checkTransition(authRsnFsm *fsm, tZaqEapolKeyEvent *frame, tHvxMicFailureInfo *mic);

// Called before the transitions that apply in every state, where it is not known which of the
// three timers is running.
void stopTimers(authRsnFsm *fsm)
{
    zaqTimerStop(fsm->pskTimer);
    zaqTimerStop(fsm->msg2Timer);
    zaqTimerStop(fsm->msg4Timer);
}

// A timer that has run out and one that was stopped look the same here; the states that ask start
// their timer on entry.
bool timerRunning(tHvxAsfTimer *timer)
{
    return timer && hvxAsfTimerRemaining(timer) > 0;
}

// A new handshake: no answer to earlier messages counts any more.
void forgetSentCounters(authRsnFsm *fsm)
{
    fsm->sentCtrCount = 0;
}

// Writes only to out and leaves the PTK of the station alone, so the caller can try a nonce that
// nobody has vouched for yet. Returns -3 for an unsupported cipher and -4 without a PMK.
int derivePtk(authRsnFsm *fsm, const uint8_t snonce[32], uint8_t out[ZAQ_PTK_LEN])
{
    tZaqStaContext *ctx = fsm->ctx;
    int bits;
    switch (ctx->pairwiseCipher) {
    // TKIP needs 64 bytes: 16 each for the KCK, the KEK and the temporal key, and 16 for the two
    // Michael keys. The other ciphers carry no Michael keys and manage with 48.
    case HVX_SSM_CIPHER_TKIP: bits = 512; break;
    case HVX_SSM_CIPHER_WEP40:
    case HVX_SSM_CIPHER_WEP104:
    case HVX_SSM_CIPHER_AES: bits = 384; break;
    default:
        ZLOG(4, "Cannot generate PTK for STA %s for invalid algorithm %d", zaqStaMacStr(ctx),
             (int)ctx->pairwiseCipher);
        return -3;
    }
    if (!ctx->pmk)
        return -4;
    // A 384-bit key fills only 48 bytes, yet the caller copies the whole buffer; clearing it keeps
    // stack contents out of the rest.
    memset(out, 0, ZAQ_PTK_LEN);
    return zaqPtkExpand(out, bits, ctx->pmk, ctx->bssid, ctx->staMac, fsm->anonce, snonce);
}

// The MIC of a received frame under the given KCK; 0 when it verifies.
int checkMic(authRsnFsm *fsm, tZaqEapolKeyEvent *frame, const uint8_t *kck)
{
    int rc = hvxEapolKeyCheckMic(frame->packet, EAPOL_KEY_DESC_WPA, frame->desc, kck, 16);
    if (rc != 0) {
        tZaqStaContext *ctx = fsm->ctx;
        ZLOG(5, "%s %s (aid %d, radio %d, user %s) on ssid %s with authType %s failed EAPOL-MIC check in pairwise key exchange!",
             zaqStaKindStr(ctx), zaqStaMacStr(ctx), ctx->aid, ctx->radioId, zaqStaUserStr(ctx), ctx->ssid,
             hvxSsmAuthTypeStr((int)ctx->authType));
        // A forged frame must not end anyone's association: drop it alone.
        ZLOG(5, "Dropping EAPOL-Key frame of STA %s in state %s; its keys and association are kept",
             zaqStaMacStr(ctx), kStateNames[fsm->state]);
    }
    return rc;
}

// Fields that messages 1 and 3 have in common. The caller adds the flags and key data of its own
// message.
void initDesc(authRsnFsm *fsm, tHvxEapolRsnKeyDesc *desc)
{
    memset(desc, 0, sizeof *desc);
    // The version fixes both the MIC and the key data encryption: 2 means HMAC-SHA1 and AES key
    // wrap, 1 means HMAC-MD5 and RC4. buildRsnKeyData follows the same field.
    desc->version = fsm->ctx->pairwiseCipher == HVX_SSM_CIPHER_AES ? 2 : 1;
    desc->keyType = 1;
    desc->keyAck = 1;
    desc->keyLength = (uint16_t)zaqCipherKeyLen(fsm->ctx->pairwiseCipher);
    // Message 3 repeats the nonce of message 1, since both sides derived the PTK from it. It may
    // therefore change only when a new handshake starts.
    memcpy(desc->keyNonce, fsm->anonce, 32);
}

// Builds the frame in lastEapol and gives it the next replay counter. With a null kck the frame
// goes out without a MIC, as message 1 must, because the station has no PTK yet.
int writeFrame(authRsnFsm *fsm, tHvxEapolRsnKeyDesc *desc, const uint8_t *kck)
{
    tZaqStaContext *ctx = fsm->ctx;
    hvxAsfPacketResetAt(fsm->lastEapol, kEapolHeadroom);
    // Advanced before the frame is written. If writing fails, that counter value is simply skipped
    // and not used again.
    int rc = hvxSsmReplayCtrNext(ctx->localReplayCtr, desc->replayCounter);
    if (rc < 0)
        return rc;
    rc = hvxEapolWriteKey(fsm->lastEapol, ctx->staMac, ctx->bssid,
                          ctx->rsnWpa2 ? EAPOL_KEY_DESC_RSN : EAPOL_KEY_DESC_WPA, desc, kck, kck ? 16 : 0);
    if (rc < 0)
        return rc;
    // Remembered only once the frame exists. A reply is checked against this list, so an answer to
    // an earlier transmission can still be accepted after a resend.
    zaqRememberSentCounter(fsm->sentCtrs, &fsm->sentCtrCount, ZAQ_RSN_MAX_SENDS, desc->replayCounter);
    return 0;
}

int buildMsg1(authRsnFsm *fsm, tHvxEapolRsnKeyDesc *desc)
{
    initDesc(fsm, desc);
    // Six bytes of head and then the PMKID. The length byte 0x14 is 20, the whole 22 bytes less
    // the two for type and length.
    uint8_t kde[22] = {0xDD, 0x14, 0x00, 0x0F, 0xAC, 0x04};
    if (fsm->ctx->pmkSaRestored) {
        memcpy(kde + 6, fsm->ctx->pmkId, ZAQ_PMKID_LEN);
        desc->keyData = kde;
        desc->keyDataLength = sizeof kde;
    }
    int rc = writeFrame(fsm, desc, nullptr);
    // kde lives only in this function, while the caller goes on to use desc for logging.
    desc->keyData = nullptr;
    return rc;
}

// The AP's elements as one packet: RSN first, WPA second (either may be absent).
int apElement(uint8_t id, const uint8_t **element, int *len)
{
    uint8_t *ie = nullptr;
    int total = gZaq.apIe ? hvxAsfPacketGetBytes(gZaq.apIe, &ie) : 0;
    // An element is two bytes of id and length plus its body: a length byte of 20 needs 22 bytes
    // in the packet.
    if (total < 2 || ie[1] + 2 > total)
        return -1;
    int first = ie[1] + 2;
    if (ie[0] == id) {
        *element = ie;
        *len = first;
        return 0;
    }
    // An RSN element is looked for at the front only. For the second element the bounds are
    // checked again: with 46 bytes in all and a first element of 22, a length byte above 22 is
    // refused.
    if (id == HVX_SSM_IE_RSN || total < first + 2 || ie[first + 1] + 2 > total - first)
        return -1;
    *element = ie + first;
    *len = ie[first + 1] + 2;
    return 0;
}

// Appends the GTK KDE of the station's radio; -1 when the radio has no key yet.
int zaqAppendGroupKeyForRsn(tZaqStaContext *ctx, tHvxAsfPacket *work)
{
    uint32_t index = 0;
    uint8_t *gtk = nullptr;
    int gtkLen = zaqRadioCurrentGroupKey(ctx->radioId, "id", &index, &gtk);
    if (gtkLen < 0)
        return -1;
    if (gZaq.logLevel > 5)
        ZLOG_KEY(7, "Will encapsulate group key bytes %s", hvxAsfHexStr(gtk, (uint32_t)gtkLen));
    // The length byte counts what follows it: four bytes of OUI and type, two of key id and
    // reserved bits, and the key. A 16-byte GTK gives 22, or 24 bytes in all. The key id has two
    // bits, hence the mask.
    const uint8_t head[8] = {0xDD, (uint8_t)(gtkLen + 6), 0x00, 0x0F, 0xAC, 0x01, (uint8_t)(index & 3), 0};
    int rc = hvxAsfPacketAppendBytes(work, head, sizeof head);
    if (rc >= 0)
        rc = hvxAsfPacketAppendBytes(work, gtk, gtkLen);
    return rc < 0 ? rc : 0;
}

// RSN key data of message 3: the AP's RSN element and the GTK KDE, encrypted
// by the frame's descriptor version as every supplicant decrypts it: AES key
// wrap for version 2, RC4 for version 1.
int buildRsnKeyData(authRsnFsm *fsm, tHvxEapolRsnKeyDesc *desc, uint8_t **out, int *outLen)
{
    tZaqStaContext *ctx = fsm->ctx;
    // Allocated once and shared by all stations, so two builds must never overlap.
    static tHvxAsfPacket *work;
    if (!work && hvxAsfPacketAllocateExplicit(&work, kKeyDataWorkSize + 10, 10) < 0)
        return -2;
    hvxAsfPacketResetAt(work, 10);
    // The plain GTK stays in the shared work packet no longer than this call.
    struct Wipe {
        tHvxAsfPacket *p;
        // A destructor, so that the packet is wiped on every way out, the error returns included.
        ~Wipe() { zaqWipePacket(p); }
    } wipe{work};
    const uint8_t *rsnIe = nullptr;
    int rsnLen = 0;
    if (apElement(HVX_SSM_IE_RSN, &rsnIe, &rsnLen) < 0) {
        ZLOG(3, "AP side RSN IE is not set for radio %d; cannot build EAPOL-Key Msg3 for STA %s", ctx->radioId,
             zaqStaMacStr(ctx));
        return -1;
    }
    ZLOG(5, "rsnIe will be sent: %s", hvxAsfHexStr(rsnIe, (uint32_t)rsnLen));
    int rc = hvxAsfPacketAppendBytes(work, rsnIe, rsnLen);
    if (rc < 0)
        return rc;
    rc = zaqAppendGroupKeyForRsn(ctx, work);
    ZLOG(5, "retVal=%d", rc);
    if (rc < 0)
        return rc;
    uint8_t *data = nullptr;
    int len = hvxAsfPacketGetBytes(work, &data);
    ZLOG_KEY(5, "Encoded RSN IE and group key: %s", hvxAsfHexStr(data, (uint32_t)len));
    // Bytes 16 to 31 of the PTK are the KEK; the first 16 are the KCK used for the MIC.
    const uint8_t *kek = ctx->ptk + 16;
    if (desc->version == 2) {
        ZLOG(5, "AES Key Wrap invoked. groupKeyLen = %d", len);
        // AES key wrap takes whole blocks of eight bytes. A 22-byte element and a 24-byte GTK KDE
        // make 46, so two bytes are added; a length of 48 needs none.
        int padLen = (8 - len % 8) % 8;
        ZLOG(5, "Before AES Key Wrap: padLen = %d", padLen);
        if (len + padLen > kKeyDataWorkSize) {
            const tZaqRadio &radio = gZaq.radios[ctx->radioId];
            ZLOG(3, "Cannot encode group key encapsulation of len %d and cipher type %s to send to %s %s (aid %d, radio %d, user %s)",
                 len, hvxSsmCipherStr(radio.groupCipher), zaqStaKindStr(ctx), zaqStaMacStr(ctx), ctx->aid,
                 ctx->radioId, zaqStaUserStr(ctx));
            return -1;
        }
        if (padLen) {
            // Padding is one 0xDD byte followed by zeros, so the receiver can tell it from another
            // KDE.
            static const uint8_t kPad[8] = {0xDD};
            rc = hvxAsfPacketAppendBytes(work, kPad, padLen);
            if (rc < 0)
                return rc;
            // Fetched again, because the length has changed and the append may have moved the
            // data.
            len = hvxAsfPacketGetBytes(work, &data);
        }
        ZLOG(5, "Before AES Key Wrap: padded groupKeyLen = %d", len);
        uint8_t *wrapped = nullptr;
        // The wrapped form is eight bytes longer than its input: 48 bytes become 56.
        rc = hvxSsmAesKeyWrap(data, (size_t)len, kek, 16, &wrapped);
        if (rc < 0)
            return rc;
        *out = wrapped;
        *outLen = len + 8;
        ZLOG(5, "After AES Key Wrap: padded (and encrypted) groupKeyLen = %d", *outLen);
        return 0;
    }
    ZLOG(5, "RC4 Key Wrap invoked. groupKeyLen = %d", len);
    rc = hvxSsmGetRandomBytes(desc->keyIv, 16);
    if (rc < 0)
        return rc;
    desc->keyIv[12] = desc->keyIv[13] = desc->keyIv[14] = 0;
    // The IV is sent in the descriptor, so it has to be final before the encryption below uses it.
    desc->keyIv[15] = 1;
    uint8_t *enc = nullptr;
    // RC4 is a stream cipher, so the length stays the same and no padding is needed.
    rc = hvxSsmRc4EncryptKeyData(data, (size_t)len, desc->keyIv, kek, &enc);
    if (rc < 0)
        return rc;
    *out = enc;
    *outLen = len;
    return 0;
}

int buildMsg3(authRsnFsm *fsm, tHvxEapolRsnKeyDesc *desc)
{
    tZaqStaContext *ctx = fsm->ctx;
    initDesc(fsm, desc);
    desc->install = 1;
    desc->keyMic = 1;
    ZLOG(6, "fsm->ctx->rsnWpa2=%d", (int)ctx->rsnWpa2);
    // Stays null on the WPA path, where the key data points into the shared AP element packet and
    // must not be freed.
    uint8_t *owned = nullptr;
    if (!ctx->rsnWpa2) {
        const uint8_t *wpaIe = nullptr;
        int len = 0;
        if (apElement(HVX_SSM_IE_WPA, &wpaIe, &len) < 0) {
            ZLOG(3, "AP side WPA IE is not set for radio %d; cannot build EAPOL-Key Msg3 for STA %s",
                 ctx->radioId, zaqStaMacStr(ctx));
            return -1;
        }
        ZLOG(5, "rsnIe will be sent (from packet): %s", hvxAsfHexStr(wpaIe, (uint32_t)len));
        // The cast only fits the field type; the bytes still belong to gZaq.apIe. WPA gets its
        // element unencrypted and without a group key.
        desc->keyData = const_cast<uint8_t *>(wpaIe);
        desc->keyDataLength = (uint16_t)len;
    } else {
        desc->secure = 1;
        desc->encKeyData = 1;
        int len = 0;
        int rc = buildRsnKeyData(fsm, desc, &owned, &len);
        if (rc < 0)
            return rc;
        desc->keyData = owned;
        desc->keyDataLength = (uint16_t)len;
    }
    // writeFrame uses the first 16 bytes of the PTK as the KCK.
    int rc = writeFrame(fsm, desc, ctx->ptk);
    // Cleared before the buffer is freed, because sendLast may still log the descriptor.
    desc->keyData = nullptr;
    free(owned);
    return rc;
}

// A failed send is not acted on by the callers: they start the timer all the same, and its expiry
// leads to a resend.
int sendLast(authRsnFsm *fsm, tHvxEapolRsnKeyDesc *desc)
{
    int rc = gCallbacks.sendEapol(fsm->ctx, fsm->lastEapol);
    if (gZaq.logLevel > 5)
        hvxEapolKeyLogDesc(fsm->ctx->rsnWpa2 ? EAPOL_KEY_DESC_RSN : EAPOL_KEY_DESC_WPA, desc);
    return rc;
}

// ---- entry actions ----

int gotoStateDisconnected(authRsnFsm *fsm)
{
    fsm->state = RSN_DISCONNECTED;
    // Callers return directly after this function, as fsm no longer exists.
    gCallbacks.disconnect(fsm->ctx); // frees the instance
    return 0;
}

int gotoStateAuthentication(authRsnFsm *fsm)
{
    fsm->state = RSN_AUTHENTICATION;
    // Must be cleared before the check, which tests start ahead of the state and would otherwise
    // come back here without end.
    fsm->start = 0;
    return checkTransition(fsm, nullptr, nullptr);
}

int gotoStateAuthentication2(authRsnFsm *fsm)
{
    fsm->state = RSN_AUTHENTICATION2;
    int rc = hvxSsmGetRandomBytes(fsm->anonce, 32);
    if (rc < 0)
        return rc;
    fsm->sendCount = 0;
    // Cleared for the same reason as start above: the check tests rekey before it looks at the
    // state.
    fsm->rekey = 0;
    // An earlier PMK does not count any more; the next state asks for one again.
    fsm->pmkReady = 0;
    forgetSentCounters(fsm);
    return checkTransition(fsm, nullptr, nullptr);
}

int gotoStateInitPsk(authRsnFsm *fsm)
{
    fsm->state = RSN_INIT_PSK;
    // Reset first, since memory is reused: an instance freed long ago may have had the same
    // address as this one.
    gLastFreed = 0;
    gCallbacks.getPmk(fsm->ctx); // may already send message 1, or end the station
    if (gLastFreed == reinterpret_cast<uintptr_t>(fsm))
        return 0;
    fsm->sendCount = 0;
    // The PSK timer waits for a PMK that has not come; once the machine moved
    // on it would only fire later as a stray timer event.
    if (fsm->state == RSN_INIT_PSK &&
        zaqStartStaTimer(fsm->ctx, fsm->pskTimer, gRetransmitSecs, "AuthRsnFsm.pskTimer") < 0)
        return gotoStateDisconnected(fsm);
    return 0;
}

// Without a PSK there is no timer here; the machine waits for the PMK event. Nothing touches fsm
// after the callback, which may have moved the machine on or ended the station.
int gotoStateInitPmk(authRsnFsm *fsm)
{
    fsm->state = RSN_INIT_PMK;
    gCallbacks.getPmk(fsm->ctx);
    return 0;
}

// Used for the first message 1 and for each resend. The ANonce stays the same within a handshake,
// so a reply to any of the copies yields the same PTK; only the replay counter differs.
int gotoStatePtkStart(authRsnFsm *fsm)
{
    fsm->state = RSN_PTK_START;
    tHvxEapolRsnKeyDesc desc;
    int rc = buildMsg1(fsm, &desc);
    if (rc < 0)
        return rc;
    sendLast(fsm, &desc);
    fsm->sendCount++;
    if (zaqStartStaTimer(fsm->ctx, fsm->msg2Timer, gRetransmitSecs, "AuthRsnFsm.msg2Timer") < 0)
        return gotoStateDisconnected(fsm);
    return 0;
}

int gotoStatePtkCalcNego(authRsnFsm *fsm, tZaqEapolKeyEvent *frame)
{
    fsm->state = RSN_PTK_CALC_NEGO;
    // Message 3 gets its own count of transmissions.
    fsm->sendCount = 0;
    hvxAsfPacketResetAt(fsm->lastEapol, kEapolHeadroom);
    // With the counters of message 1 gone, a repeated message 2 cannot pass as message 4.
    forgetSentCounters(fsm);
    return checkTransition(fsm, frame, nullptr);
}

// Used for the first message 3 and for resends. The frame is built anew each time, because a new
// replay counter also needs a new MIC.
int gotoStatePtkInitNegoTx(authRsnFsm *fsm)
{
    fsm->state = RSN_PTK_INIT_NEGO_TX;
    ZLOG(6, "fsm->lastEapol=%p", (void *)fsm->lastEapol);
    tHvxEapolRsnKeyDesc desc;
    int rc = buildMsg3(fsm, &desc);
    if (rc < 0)
        return rc;
    sendLast(fsm, &desc);
    fsm->sendCount++;
    if (zaqStartStaTimer(fsm->ctx, fsm->msg4Timer, gRetransmitSecs, "AuthRsnFsm.msg4Timer") < 0)
        return gotoStateDisconnected(fsm);
    return 0;
}

int gotoStatePtkInitDone(authRsnFsm *fsm, tZaqEapolKeyEvent *frame)
{
    fsm->state = RSN_PTK_INIT_DONE;
    // All changes to the instance come before the callback, after which it may no longer exist.
    forgetSentCounters(fsm);
    hvxAsfPacketResetAt(fsm->lastEapol, kEapolHeadroom);
    int rc = gCallbacks.authorized(fsm->ctx, frame->desc->keyRsc); // may end the station
    return rc < 0 ? rc : 0;
}

int gotoStateKeyRequest(authRsnFsm *fsm, tZaqEapolKeyEvent *frame)
{
    fsm->state = RSN_KEY_REQUEST;
    // Reached only after the MIC of the request has verified, so a forged frame cannot push the
    // counter forward and lock out the station.
    hvxSsmReplayCtrSet(fsm->ctx->peerReplayCtr, frame->desc->replayCounter);
    return checkTransition(fsm, frame, nullptr);
}

int gotoStateMicFailure(authRsnFsm *fsm, tHvxMicFailureInfo *record)
{
    fsm->state = RSN_MIC_FAILURE;
    fsm->micFailure = 0;
    // Zero lets the machine go on to REKEY and a new handshake. On any other value fsm is left
    // alone.
    if (gCallbacks.micFailure(fsm->ctx->radioId, record) == 0)
        return checkTransition(fsm, nullptr, nullptr);
    return 0;
}

// A new handshake on an established station: fresh ANonce, fresh count.
int newHandshake(authRsnFsm *fsm)
{
    // The PMK is kept and not asked for again. The PTK in the context also stays until message 2
    // of the new handshake has verified.
    int rc = hvxSsmGetRandomBytes(fsm->anonce, 32);
    if (rc < 0)
        return rc;
    fsm->sendCount = 0;
    forgetSentCounters(fsm);
    return gotoStatePtkStart(fsm);
}

int gotoStateRekey(authRsnFsm *fsm)
{
    fsm->state = RSN_REKEY;
    return checkTransition(fsm, nullptr, nullptr);
}

// Runs the machine after an event. frame and mic are null unless the event brought them.
// disconnect, start and rekey come first, in that order and in every state; only then does the
// state decide. A start, for example, runs through AUTHENTICATION and AUTHENTICATION2 to INIT_PSK
// or INIT_PMK in one call.
int checkTransition(authRsnFsm *fsm, tZaqEapolKeyEvent *frame, tHvxMicFailureInfo *mic)
{
    if (fsm->disconnect) {
        stopTimers(fsm);
        return gotoStateDisconnected(fsm);
    }
    if (fsm->start) {
        stopTimers(fsm);
        return gotoStateAuthentication(fsm);
    }
    if (fsm->rekey) {
        stopTimers(fsm);
        return gotoStateAuthentication2(fsm);
    }
    if (frame)
        fsm->eapolKey = 0; // consumed with its frame, handled or not
    tZaqStaContext *ctx = fsm->ctx;
    switch (fsm->state) {
    // Waits for the start flag, which is handled above.
    case RSN_INITIALIZE:
        return 0;
    case RSN_AUTHENTICATION:
        return gotoStateAuthentication2(fsm);
    case RSN_AUTHENTICATION2:
        return fsm->psk ? gotoStateInitPsk(fsm) : gotoStateInitPmk(fsm);
    case RSN_INIT_PSK:
        // Tested before the timer, so a PMK that arrives just as the time runs out is still used.
        if (fsm->pmkReady) {
            zaqTimerStop(fsm->pskTimer);
            return gotoStatePtkStart(fsm);
        }
        if (timerRunning(fsm->pskTimer))
            return 0;
        ZLOG(6, "Could not get PSK for STA %s. Disconnecting...", zaqStaMacStr(ctx));
        return gotoStateDisconnected(fsm);
    case RSN_INIT_PMK:
        return fsm->pmkReady ? gotoStatePtkStart(fsm) : 0;
    case RSN_PTK_START: {
        if (frame) {
            // The cheap test comes first: a frame that answers none of the remembered
            // transmissions is dropped before any key is derived.
            if (checkLocalReplayCounter(fsm->ctx, fsm->sentCtrs, fsm->sentCtrCount, frame->desc, "pw",
                                           "pw EAPOL-KEY resp") < 0)
                return 0;
            uint8_t tptk[ZAQ_PTK_LEN];
            // The nonce in this frame is not yet authenticated, so the key goes into a local
            // buffer until the MIC has been checked with it.
            int rc = derivePtk(fsm, frame->desc->keyNonce, tptk);
            if (rc < 0)
                return rc;
            rc = checkMic(fsm, frame, tptk);
            if (rc == 0)
                memcpy(ctx->ptk, tptk, sizeof tptk);
            // Wiped whether the MIC verified or not. A plain memset before the end of the scope
            // could be optimized away.
            OPENSSL_cleanse(tptk, sizeof tptk);
            if (rc != 0)
                return rc;
            zaqTimerStop(fsm->msg2Timer); // message 2 is in: no resend of message 1
            return gotoStatePtkCalcNego(fsm, frame);
        }
        if (timerRunning(fsm->msg2Timer))
            return 0;
        // The first send sets sendCount to 1. With a limit of 3, expiries at 1, 2 and 3 each
        // resend, and the one at 4 disconnects: four transmissions in all.
        if (fsm->sendCount > gRetransmitLimit) {
            ZLOG(5, "Failed to recv EAPOL-Key Msg2 from %s. Disconnecting...", zaqStaMacStr(ctx));
            return gotoStateDisconnected(fsm);
        }
        ZLOG(6, "Retransmitting EAPOL-Key Msg1 to %s", zaqStaMacStr(ctx));
        return gotoStatePtkStart(fsm);
    }
    case RSN_PTK_CALC_NEGO: {
        uint8_t *ie = nullptr;
        int ieLen = ctx->staIe ? hvxAsfPacketGetBytes(ctx->staIe, &ie) : 0;
        const tHvxEapolRsnKeyDesc *desc = frame ? frame->desc : nullptr;
        // Message 2 must repeat the element the station showed before. A difference can mean that
        // the earlier one, which no MIC covered, was altered to obtain a weaker cipher. The
        // lengths are compared first, so memcmp stays within both buffers.
        if (!desc || desc->keyDataLength != ieLen || (ieLen && memcmp(desc->keyData, ie, (size_t)ieLen) != 0)) {
            ZLOG(5, "STA %s on radio %d sent inconsistent RSN IE!", zaqStaMacStr(ctx), ctx->radioId);
            return gotoStateDisconnected(fsm);
        }
        return gotoStatePtkInitNegoTx(fsm);
    }
    case RSN_PTK_INIT_NEGO_TX:
        if (frame) {
            if (checkLocalReplayCounter(fsm->ctx, fsm->sentCtrs, fsm->sentCtrCount, frame->desc, "pw",
                                           "pw EAPOL-KEY resp") < 0)
                return 0;
            // This PTK was proved by message 2, so message 4 needs no new derivation.
            int rc = checkMic(fsm, frame, ctx->ptk);
            if (rc != 0)
                return rc;
            zaqTimerStop(fsm->msg4Timer); // message 4 is in: no resend of message 3
            return gotoStatePtkInitDone(fsm, frame);
        }
        if (timerRunning(fsm->msg4Timer))
            return 0;
        if (fsm->sendCount > gRetransmitLimit) {
            ZLOG(5, "Failed to recv EAPOL-Key Msg4 from %s. Disconnecting...", zaqStaMacStr(ctx));
            return gotoStateDisconnected(fsm);
        }
        ZLOG(6, "Retransmitting EAPOL-Key Msg3 to %s", zaqStaMacStr(ctx));
        return gotoStatePtkInitNegoTx(fsm);
    case RSN_PTK_INIT_DONE:
        if (frame) {
            // Without the request bit it is no new request, perhaps a repeated message 4, and it
            // is ignored.
            if (!frame->desc->request)
                return 0;
            // A request is not an answer, so it carries the station's own counter and is checked
            // against that instead of the list of sent ones.
            if (checkPeerReplayCounter(fsm->ctx, frame->desc, "pw") < 0)
                return 0;
            int rc = checkMic(fsm, frame, ctx->ptk);
            if (rc != 0)
                return rc;
            // Set only after the MIC has verified.
            ctx->peerReplaySeen = 1;
            return gotoStateKeyRequest(fsm, frame);
        }
        if (fsm->micFailure)
            return gotoStateMicFailure(fsm, mic);
        return 0;
    case RSN_KEY_REQUEST:
        if (frame && frame->desc->error && !zaqMicFailureOnTkipKey(ctx, 0)) {
            // Michael guards TKIP frames only: a report about another key is
            // no failure, and counting it would let any station reset every
            // radio. The station still gets the new handshake it asked for.
            ZLOG(4, "Ignoring MIC failure report of STA %s whose pairwise cipher is %s", zaqStaMacStr(ctx),
                 hvxSsmCipherStr((int)ctx->pairwiseCipher));
            return newHandshake(fsm);
        }
        if (frame && frame->desc->error) {
            // Lives on this stack frame, so the pointer is good only for the duration of the
            // callback.
            tHvxMicFailureInfo record = {};
            memcpy(record.staMac, ctx->bssid, 6);
            memcpy(record.addr3, ctx->staMac, 6);
            record.multicast = 0;
            memcpy(record.tsc, frame->desc->keyRsc, 6);
            return gotoStateMicFailure(fsm, &record);
        }
        // A request without the error bit simply asks for new keys.
        return newHandshake(fsm);
    case RSN_MIC_FAILURE:
        return gotoStateRekey(fsm);
    case RSN_REKEY:
        return newHandshake(fsm);
    default:
        ZLOG(7, "Nothing to do in this state for AuthRsnFsm: %d", fsm->state);
        return -1;
    }
}

// Also cleans up an instance whose creation stopped half way, hence the tests for missing timers.
// It does not clear the link in the station context; authRsnFsmFree does that.
void freeInstance(authRsnFsm *fsm)
{
    if (fsm->pskTimer)
        zaqTimerFree(fsm->pskTimer);
    if (fsm->msg2Timer)
        zaqTimerFree(fsm->msg2Timer);
    if (fsm->msg4Timer)
        zaqTimerFree(fsm->msg4Timer);
    hvxAsfPacketFree(fsm->lastEapol);
    OPENSSL_cleanse(fsm->anonce, sizeof fsm->anonce);
    // Lets gotoStateInitPsk notice that its callback ended the station. Only the address is
    // compared; it is never followed.
    gLastFreed = reinterpret_cast<uintptr_t>(fsm);
    delete fsm;
}

} // namespace

const char *authRsnFsmStateStr(int state)
{
    // Any value outside the table, negative ones included, gets a fixed text.
    return state >= 0 && state < RSN_NUM_STATES ? kStateNames[(size_t)state] : "(unknown)";
}

int authRsnFsmInit(void *, const tAuthRsnFsmCallbacks *callbacks)
{
    // A null pointer keeps the callbacks already set.
    if (callbacks)
        gCallbacks = *callbacks;
    gRetransmitSecs = 1;
    gRetransmitLimit = 3;
    return 0;
}

int authRsnFsmCreate(tZaqStaContext *ctx, uint32_t psk)
{
    if (!ctx)
        return -4;
    auto *fsm = new (std::nothrow) authRsnFsm();
    if (!fsm) {
        ZLOG(3, "Could not allocate Auth RSN Key FSM");
        return -2;
    }
    fsm->ctx = ctx;
    fsm->psk = psk;
    const char *failed = nullptr;
    // The chain stops at the first failure. Members not reached are still null, as the instance
    // was value-initialized.
    if (!(fsm->pskTimer = zaqTimerCreate(gCallbacks.timer, fsm)))
        failed = "Could not allocate AuthRsnFsm.pskTimer";
    else if (!(fsm->msg2Timer = zaqTimerCreate(gCallbacks.timer, fsm)))
        failed = "Could not allocate AuthRsnFsm.msg2Timer";
    else if (!(fsm->msg4Timer = zaqTimerCreate(gCallbacks.timer, fsm)))
        failed = "Could not allocate AuthRsnFsm.msg4Timer";
    else if (hvxAsfPacketAllocateExplicit(&fsm->lastEapol, kEapolSize, kEapolHeadroom) < 0)
        failed = "Could not allocate AuthRsnFsm.lastEapol";
    if (failed) {
        ZLOG(3, "%s", failed);
        freeInstance(fsm);
        return -2;
    }
    // INITIALIZE: the station's replay counters start with the machine.
    fsm->state = RSN_INITIALIZE;
    hvxSsmReplayCtrFree(ctx->localReplayCtr);
    hvxSsmReplayCtrFree(ctx->peerReplayCtr);
    // Cleared at once, so that a failure below leaves no pointer to freed counters in the context.
    ctx->localReplayCtr = ctx->peerReplayCtr = nullptr;
    ctx->peerReplaySeen = 0;
    if (hvxSsmReplayCtrCreate(&ctx->localReplayCtr, 8, -1) < 0 ||
        hvxSsmReplayCtrCreate(&ctx->peerReplayCtr, 8, 0) < 0) {
        freeInstance(fsm);
        return -2;
    }
    // Linked last: a failed creation leaves no half-built machine behind. The new one stays in
    // INITIALIZE until a start event arrives.
    ctx->rsnFsm = fsm;
    return 0;
}

int authRsnFsmFree(tZaqStaContext *ctx)
{
    if (!ctx || !ctx->rsnFsm)
        return -4;
    freeInstance(ctx->rsnFsm);
    ctx->rsnFsm = nullptr;
    return 0;
}

// Sets the flag of the event and runs the machine. Returns -4 for a missing instance or incomplete
// frame and -3 for an unknown event.
int authRsnFsmProcessEvent(authRsnFsm *fsm, int event, void *data)
{
    if (!fsm)
        return -4;
    tZaqEapolKeyEvent *frame = nullptr;
    tHvxMicFailureInfo *mic = nullptr;
    switch (event) {
    case eZAQ_EV_RSN_TIMER: break;
    case eZAQ_EV_RSN_START: fsm->start = 1; break;
    case eZAQ_EV_EAPOL_KEY:
        fsm->eapolKey = 1;
        frame = static_cast<tZaqEapolKeyEvent *>(data);
        if (!frame || !frame->desc || !frame->packet) {
            fsm->eapolKey = 0;
            return -4;
        }
        break;
    case eZAQ_EV_RSN_DISCONNECT: fsm->disconnect = 1; break;
    case eZAQ_EV_MIC_FAILURE:
        mic = static_cast<tHvxMicFailureInfo *>(data);
        if (fsm->state != RSN_PTK_INIT_DONE) {
            // Counted at once: kept as a flag it would go uncounted now and,
            // without its record, start an unasked handshake once this one ends.
            gCallbacks.micFailure(fsm->ctx->radioId, mic);
            return 0;
        }
        // The record travels with this same call, so flag and record reach the transition
        // together.
        fsm->micFailure = 1;
        break;
    case eZAQ_EV_PMK_READY: fsm->pmkReady = 1; break;
    case eZAQ_EV_RSN_REKEY: fsm->rekey = 1; break;
    default:
        ZLOG(7, "Unknown event for Auth RSN Key Fsm: %d", event);
        return -3;
    }
    // The result is dropped, and fsm is not used again because the transition may have freed it.
    checkTransition(fsm, frame, mic);
    return 0;
}
