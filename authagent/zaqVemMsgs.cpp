// The agent's side of its message family with the radio manager: the
// connection, the encoders of what the agent writes and the handlers of the
// radio messages it reads.
#include <string.h>
#include <sys/socket.h>

#include <cerrno>
#include <new>

#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "hvxSsmIe.h"
#include "hvxSsmKeyBlock.h"
#include "zaqAgent.h"
#include "zaqStation.h"

namespace {

// The socket and its connected state are tracked apart: a failed send or a restart of the peer
// clears gVemConnected alone, and the open socket is connected again on the next use.
tHvxAsfIpc *gVemConn;
bool gVemConnected;
// Reused buffers, one for each of these message types. A new message of the same type overwrites
// the last one, so two sends of one type must not overlap.
tHvxAsfPacket *gStaAuthRspPacket;
tHvxAsfPacket *gStaAuthIndPacket;
tHvxAsfPacket *gStaDisassocCnfPacket;
tHvxAsfPacket *gStaUnAuthReqPacket;

constexpr uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr int kVemPacketSize = 1514;
// Space left free in front of the payload, because the encoders write the body first and then
// prepend the header, and in one case further fields, whose values are known only at the end.
constexpr int kVemHeadroom = 64;

// Gives the caller a packet of its own, to be released with hvxAsfPacketFree unless it is stored
// in one of the kept pointers.
int newVemPacket(tHvxAsfPacket **packet)
{
    int rc = hvxAsfPacketAllocateExplicit(packet, kVemPacketSize, kVemHeadroom);
    if (rc < 0)
        ZLOG(3, "Could not allocate packet to send to VEM!");
    return rc;
}

// One packet per message type, kept for the life of the process.
int keptVemPacket(tHvxAsfPacket **kept)
{
    if (!*kept && newVemPacket(kept) < 0)
        return -2;
    // Winds the packet back to empty with its headroom restored; without this a second message
    // would be appended behind the first.
    hvxAsfPacketResetAt(*kept, kVemHeadroom);
    return 0;
}

// The station's temporal key for the key block; none for open and shared-key stations.
int staKey(const tZaqStaContext *ctx, const uint8_t **key)
{
    *key = nullptr;
    if (ctx->authType != HVX_SSM_AUTH_LEG_EAP && ctx->authType != HVX_SSM_AUTH_RSN_PSK &&
        ctx->authType != HVX_SSM_AUTH_RSN_EAP)
        return 0;
    *key = ctx->ptk + 32;
    // The PTK begins with the 16-byte KCK and the 16-byte KEK, so the temporal key starts at
    // offset 32. The pointer refers into the context itself, which must therefore outlive its use;
    // the pairwise cipher decides how many bytes count.
    return (int)zaqCipherKeyLen(ctx->pairwiseCipher);
}

} // namespace

// Opens the socket once and connects it when needed. If the connect fails, the socket is kept and
// the next call retries only the connect. *out is written on success alone.
int getVemConn(tHvxAsfIpc **out)
{
    if (!gVemConnected) {
        if (!gVemConn) {
            // From the server's socket: vem believes only the port the agent published.
            gVemConn = gZaqServerConn ? hvxAsfIpcOpenShared(gZaqServerConn)
                                      : hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
            if (!gVemConn) {
                ZLOG(3, "hvxAsfIpcOpen failed for vemConn - %s", strerror(errno));
                return -1;
            }
        }
        if (hvxAsfIpcConnect(gVemConn, "127.0.0.1", ZAQ_PROG_ID_VEM, ZAQ_INSTANCE) < 0) {
            ZLOG(3, "Cannot connect to VEM - %s", strerror(errno));
            return -1;
        }
        gVemConnected = true;
    }
    *out = gVemConn;
    return 0;
}

// Leaves the socket open, so the next zaqSendVemMessage connects it again through getVemConn.
void zaqVemDisconnect(void)
{
    gVemConnected = false;
}

// Sends one finished packet and leaves its ownership with the caller, which is what lets the kept
// packets be reused. Returns 0 when the whole message went out and -1 otherwise; nothing is
// retried here.
int zaqSendVemMessage(tHvxAsfPacket *packet)
{
    uint8_t *bytes = nullptr;
    int len = hvxAsfPacketGetBytes(packet, &bytes);
    if (gZaq.logLevel > 5)
        ZLOG_KEY(7, "AA-->VEM: %s", hvxAsfHexStr(bytes, (uint32_t)len)); // key blocks travel in it
    tHvxAsfIpc *conn = nullptr;
    if (getVemConn(&conn) < 0)
        return -1;
    int sent = hvxAsfIpcSend(conn, bytes, len);
    // Covers both an error, where sent is negative, and a short write. Either way this message is
    // given up and the connection is marked down, so the next send begins with a new connect.
    if (sent < len) {
        if (sent < 0)
            ZLOG(4, "Write to VEM returned %d due to %s!", sent, strerror(errno));
        else
            ZLOG(4, "Write to VEM sent only %d bytes instead of %d!", sent, len);
        gVemConnected = false;
        return -1;
    }
    return 0;
}

// Key blocks carry their own cipher numbering. The WPA forms of WEP share the codes of the plain
// ones, and a value outside the list becomes 5: the cipher -1 that zaqSendStaAuthRspWithFailure
// passes is encoded that way.
uint32_t cipherToKeyBlockCode(int cipher)
{
    switch (cipher) {
    case HVX_SSM_CIPHER_NONE: return 0;
    case HVX_SSM_CIPHER_WEP40: case HVX_SSM_CIPHER_WPA_WEP40: return 1;
    case HVX_SSM_CIPHER_WEP104: case HVX_SSM_CIPHER_WPA_WEP104: return 2;
    case HVX_SSM_CIPHER_TKIP: return 3;
    case HVX_SSM_CIPHER_AES: return 4;
    default: return 5;
    }
}

// Appends one key block to the packet. The mac serves the log alone and is not encoded. On failure
// the packet must not be sent, since the message would lack a field.
int appendKey(tHvxAsfPacket *packet, uint8_t keyId, bool pairwise, bool flag, bool forStation, const uint8_t *key,
              int keyLen, const uint8_t *mac, int cipher)
{
    // A null key or a length of zero or less both mean an empty block, so one test of keyLen is
    // enough from here on.
    if (!key || keyLen <= 0)
        keyLen = 0;
    tHvxKeyBlock kb{};
    kb.cipherCode = cipherToKeyBlockCode(cipher);
    // For an empty block the count, id, flags and length all stay zero from the initialiser; the
    // cipher code is still filled in.
    if (keyLen) {
        kb.keyCount = 1;
        kb.keyId = keyId;
        kb.pairwise = pairwise ? 1 : 0;
        kb.flags = flag ? HVX_KEY_BLOCK_FLAGS : 0;
        kb.forStation = forStation ? 1 : 0;
        kb.keyLen = (uint16_t)keyLen;
        kb.key = key;
    }
    // The size must be known beforehand because the space is reserved before encoding. A 16-byte
    // key takes 2 + HVX_KEY_BLOCK_FIXED + 16 bytes, an empty block 2 + HVX_KEY_BLOCK_NO_KEY.
    int size = 2 + (keyLen ? HVX_KEY_BLOCK_FIXED + keyLen : HVX_KEY_BLOCK_NO_KEY);
    uint8_t *tail = nullptr;
    // Fetched before the packet is extended, so that it points to the start of the new space and
    // not to its end.
    hvxAsfPacketGetTail(packet, &tail);
    int rc = hvxAsfPacketExtendTail(packet, size);
    if (rc < 0)
        return rc;
    // The encoder must fill exactly the reserved space. Otherwise the reservation is taken back,
    // so that no half-written block stays in the packet.
    if (hvxSsmPutKeyBlock(tail, size, &kb) != size) {
        hvxAsfPacketTrimTail(packet, size);
        return -1;
    }
    if (gZaq.logLevel > 5) {
        ZLOG(6, "Encoding %s%s key for %s %s: id=%d, cipher=%s, len=%d", keyLen ? "" : "empty ",
             pairwise ? "PAIRWISE" : "GROUP", forStation ? "STA" : "BP Radio", hvxAsfHexStr(mac, 6), keyId,
             hvxSsmCipherStr(cipher), keyLen);
        if (keyLen)
            ZLOG_KEY(6, "Key bytes: %s", hvxAsfHexStr(key, (uint32_t)keyLen));
    }
    return 0;
}

// Writes a 16-bit length and then the characters without a terminator: "guest" becomes the length
// 5 and five bytes. Null and empty text both become a lone zero length, so the field is present in
// either case.
int appendText(tHvxAsfPacket *packet, const char *text)
{
    if (!packet)
        return -4;
    uint16_t len = text ? (uint16_t)strlen(text) : 0;
    int rc = hvxAsfPacketAppend16(packet, len);
    if (rc >= 0 && len)
        rc = hvxAsfPacketAppendBytes(packet, reinterpret_cast<const uint8_t *>(text), len);
    return rc < 0 ? rc : 0;
}

// The two EAP types carry a user identity; for the others null makes appendText write an empty
// field.
const char *userIdForAuthType(const char *userId, int authType)
{
    return authType == HVX_SSM_AUTH_LEG_EAP || authType == HVX_SSM_AUTH_RSN_EAP ? userId : nullptr;
}

int encodeApRsnIe(tHvxAsfPacket *packet)
{
    // The element is rebuilt from the current security mode on each call. The pointer is cleared
    // straight after the free, because the steps below may leave it unset, when neither RSN type
    // is allowed or the allocation fails.
    hvxAsfPacketFree(gZaq.apIe);
    gZaq.apIe = nullptr;
    if (hvxSsmIsAuthTypeAllowed(gZaq.secMode, HVX_SSM_AUTH_RSN_EAP) ||
        hvxSsmIsAuthTypeAllowed(gZaq.secMode, HVX_SSM_AUTH_RSN_PSK)) {
        uint8_t ie[96];
        int len = hvxSsmGenRsnSuiteList(gZaq.secMode, ie);
        if (len > 0 && hvxAsfPacketAllocateExplicit(&gZaq.apIe, (uint32_t)len, 0) >= 0)
            hvxAsfPacketAppendBytes(gZaq.apIe, ie, len);
    }
    uint8_t *ie = nullptr;
    int len = gZaq.apIe ? hvxAsfPacketGetBytes(gZaq.apIe, &ie) : 0;
    if (len > 0) {
        ZLOG(5, "AP side IE of len %d for secMode %.8x: %s", len, gZaq.secMode, hvxAsfHexStr(ie, (uint32_t)len));
        int rc = hvxAsfPacketAppend16(packet, (uint16_t)len);
        if (rc >= 0)
            rc = hvxAsfPacketAppendBytes(packet, ie, len);
        return rc < 0 ? rc : 0;
    }
    ZLOG(5, "AP side IE is NULL for secMode %.8x", gZaq.secMode);
    // The length field is written even without an element, since the security mode follows it in
    // the message and the reader would otherwise take that for the length.
    int rc = hvxAsfPacketAppend16(packet, 0);
    return rc < 0 ? rc : 0;
}

// Message body in order: radio id, BSSID, length of the security items, the items, the element
// with its length, and the security mode. During the TKIP lockout no reply is sent and the result
// is -1.
int sendRadioSecCfgRsp(unsigned radioId, const char *ifName, const uint8_t *bssid)
{
    if (gZaq.tkipState == MIC_FAILURE_LOCKOUT) {
        ZLOG(5,
             "TKIP ctr measures LOCKOUT - ignoring security config request from VEM where secMode %s for AP radio {%d, %s, %s}",
             hvxSsmSecModeStr(gZaq.secMode), (int)radioId, ifName, hvxAsfHexStr(bssid, 6));
        return -1;
    }
    ZLOG(5, "Sending security config with secMode %s for AP radio {%d, %s, %s}", hvxSsmSecModeStr(gZaq.secMode),
         (int)radioId, ifName, hvxAsfHexStr(bssid, 6));
    tHvxAsfPacket *packet = nullptr;
    int rc = newVemPacket(&packet);
    if (rc < 0)
        return rc;
    rc = setupApRadioSecurity(radioId, ifName, bssid, packet);
    if (rc >= 0) {
        // Measured while the packet holds nothing but what setupApRadioSecurity wrote. With 40
        // bytes of items the prefix is 40; taken after the next steps it would also count the
        // element and the mode.
        int itemsLen = hvxAsfPacketGetLen(packet);
        rc = hvxAsfPacketPrepend16(packet, (uint16_t)itemsLen);
        if (rc >= 0) rc = encodeApRsnIe(packet);
        if (rc >= 0) rc = hvxAsfPacketAppend32(packet, gZaq.secMode);
        // Prepending builds the front backwards: the BSSID goes on before the radio id so that the
        // id ends up ahead of it, and the header comes last.
        if (rc >= 0) rc = hvxAsfPacketPrependBytes(packet, bssid, 6);
        if (rc >= 0) rc = hvxAsfPacketPrepend16(packet, (uint16_t)radioId);
        if (rc >= 0) rc = hvxAsfPacketPrependHdr(packet, VEM_AA_RADIO_SEC_CFG_RSP);
        if (rc >= 0) {
            rc = zaqSendVemMessage(packet);
            if (rc < 0)
                ZLOG(4, "Failed to send VEM_AA_RADIO_SEC_CFG_RSP for radio {%d, %s, %s}", (int)radioId, ifName,
                     hvxAsfHexStr(bssid, 6));
        }
    }
    hvxAsfPacketFree(packet);
    return rc < 0 ? rc : 0;
}

// Sends the group key in the radio's current slot. A bad radio id, a bad slot or a missing or
// empty key gives -3 before a packet is allocated.
int zaqSetGroupKey(uint16_t radioId)
{
    if (radioId > ZAQ_MAX_RADIO_ID)
        return -3;
    tZaqRadio &radio = gZaq.radios[radioId];
    uint32_t keyId = radio.groupKeyId;
    if (keyId >= ZAQ_GROUP_KEY_SLOTS) {
        ZLOG(4, "Group key for radio %d is set to invalid id %d", radioId, (int)keyId);
        return -3;
    }
    uint8_t *key = nullptr;
    int keyLen = 0;
    // An authenticator radio with static WEP skips the lookup. The key then stays null with length
    // 0, and appendKey writes an empty block instead of the call failing.
    if (!(radio.paeRole == PAE_AUTHENTICATOR && radio.staticWep)) {
        if (!radio.groupKeys[keyId]) {
            ZLOG(4, "Group key on radio %d is still NULL!", radioId);
            return -3;
        }
        keyLen = hvxAsfPacketGetBytes(radio.groupKeys[keyId], &key);
        if (keyLen <= 0) {
            ZLOG(4, "Group key length for radio %d is invalid (%d)", radioId, keyLen);
            return -3;
        }
    }
    tHvxAsfPacket *packet = nullptr;
    int rc = newVemPacket(&packet);
    if (rc < 0)
        return rc;
    rc = hvxAsfPacketAppend16(packet, radioId);
    // The block is marked as meant for stations when this radio is the authenticator, and for the
    // radio itself otherwise.
    if (rc >= 0)
        rc = appendKey(packet, (uint8_t)keyId, false, true, radio.paeRole == PAE_AUTHENTICATOR, key, keyLen,
                       kBroadcast, radio.groupCipher);
    if (rc >= 0)
        rc = hvxAsfPacketPrependHdr(packet, VEM_AA_BROADCAST_KEY_IND);
    if (rc >= 0) {
        rc = zaqSendVemMessage(packet);
        if (rc < 0)
            ZLOG(4, "Failed to send VEM_AA_BROADCAST_KEY_IND for radioId %d", radioId);
    }
    hvxAsfPacketFree(packet);
    return rc;
}

// Shared encoder for accepting and refusing a station; status 0 is what the success path sends.
// The fields run association id, address, radio id, status, key block, group, cipher, auth type,
// user. The association id leads here, while the other station messages put the radio id first.
int sendStaAuthRsp(uint16_t aid, uint16_t radioId, const uint8_t *mac, uint32_t status, uint8_t keyId,
                   const uint8_t *key, int keyLen, int cipher, int authType, const char *userId, const char *group)
{
    if (!gStaAuthRspPacket && newVemPacket(&gStaAuthRspPacket) < 0)
        return -2;
    tHvxAsfPacket *packet = gStaAuthRspPacket;
    hvxAsfPacketResetAt(packet, kVemHeadroom);
    int rc = hvxAsfPacketAppend16(packet, aid);
    if (rc >= 0) rc = hvxAsfPacketAppendBytes(packet, mac, 6);
    if (rc >= 0) rc = hvxAsfPacketAppend16(packet, radioId);
    if (rc >= 0) rc = hvxAsfPacketAppend32(packet, status);
    if (rc >= 0) rc = appendKey(packet, keyId, true, true, true, key, keyLen, mac, cipher);
    if (rc >= 0) rc = appendText(packet, group);
    if (rc >= 0) rc = hvxAsfPacketAppend32(packet, (uint32_t)cipher);
    if (rc >= 0) rc = hvxAsfPacketAppend32(packet, (uint32_t)authType);
    if (rc >= 0) rc = appendText(packet, userIdForAuthType(userId, authType));
    if (rc >= 0) rc = hvxAsfPacketPrependHdr(packet, VEM_AA_STA_AUTH_RSP);
    if (rc >= 0) {
        rc = zaqSendVemMessage(packet);
        if (rc < 0)
            ZLOG(4, "Failed to send VEM_AA_STA_AUTH_RSP of status %d for STA %s!", (int)status, hvxAsfHexStr(mac, 6));
    }
    return rc < 0 ? rc : 0;
}

// A refusal carries no key, no group and no user; the user id passed in appears in the log alone.
// Cipher and auth type are sent as -1, that is 0xffffffff on the wire.
int zaqSendStaAuthRspWithFailure(uint16_t aid, uint16_t radioId, const uint8_t *mac, const char *userId, int status)
{
    ZLOG(6, "*** UNAUTHORIZE link to STA %s, (aid %d, radio %d, user %s) due to error code %d ***",
         hvxAsfHexStr(mac, 6), aid, radioId, userId ? userId : "", status);
    return sendStaAuthRsp(aid, radioId, mac, (uint32_t)status, 0, nullptr, 0, -1, -1, nullptr, nullptr);
}

// Decodes the fields shared by the configuration request and the enable indication. The request is
// zeroed first, so after a failure the fields not reached read as zero.
int zaqDecodeVemRadioReq(tHvxAsfPacket *packet, tZaqVemRadioReq *req)
{
    memset(req, 0, sizeof *req);
    int rc = hvxAsfPacketGet16(packet, &req->radioId);
    if (rc < 0)
        return rc;
    uint8_t *name = nullptr;
    rc = hvxAsfPacketPullBytes(packet, ZAQ_IFNAME_LEN, &name);
    if (rc < 0)
        return rc;
    memcpy(req->ifName, name, ZAQ_IFNAME_LEN);
    // The name has a fixed width on the wire and may fill it completely, so the terminator goes
    // into the extra byte behind it.
    req->ifName[ZAQ_IFNAME_LEN] = '\0';
    rc = hvxAsfPacketGetMacAddr(packet, req->bssid);
    return rc < 0 ? rc : 0;
}

int zaqVemRadioSecCfgReq(tHvxAsfPacket *packet)
{
    tZaqVemRadioReq req;
    int rc = zaqDecodeVemRadioReq(packet, &req);
    if (rc < 0)
        return rc;
    return sendRadioSecCfgRsp(req.radioId, req.ifName, req.bssid);
}

int zaqVemRadioEnableInd(tHvxAsfPacket *packet)
{
    tZaqVemRadioReq req;
    int rc = zaqDecodeVemRadioReq(packet, &req);
    if (rc < 0)
        return rc;
    // An id beyond the table is dropped quietly with 0; the check has to precede the radios[]
    // access below.
    if (req.radioId > ZAQ_MAX_RADIO_ID)
        return 0;
    tZaqRadio &radio = gZaq.radios[req.radioId];
    // A radio that is not configured, or is configured in another role, takes the second branch
    // and is set up as a BP radio.
    if (radio.configured && radio.paeRole == PAE_AUTHENTICATOR) {
        ZLOG(5, "Will setup EAPOL filters for AP radio {%d, %s, %s}", req.radioId, req.ifName,
             hvxAsfHexStr(req.bssid, 6));
        zaqStartEapolForRadio(req.radioId, req.ifName, req.bssid);
        uint32_t sm = gZaq.secMode;
        // A group key is needed when RSN or WEP is allowed. For a mode with neither, no key is
        // sent and no rekey timer is started.
        if (hvxSsmIsAuthTypeAllowed(sm, HVX_SSM_AUTH_RSN_EAP) || hvxSsmIsAuthTypeAllowed(sm, HVX_SSM_AUTH_RSN_PSK) ||
            hvxSsmIsCipherAllowed(sm, HVX_SSM_CIPHER_WEP104) || hvxSsmIsCipherAllowed(sm, HVX_SSM_CIPHER_WEP40)) {
            zaqSetGroupKey(req.radioId);
            zaqStartGroupKeyTimer(req.radioId);
        }
    } else {
        ZLOG(5, "Will enable BP radio {%d, %s, %s} and setup EAPOL filters", req.radioId, req.ifName,
             hvxAsfHexStr(req.bssid, 6));
        setupBpRadio(req.radioId, req.ifName, req.bssid);
        zaqStartEapolForRadio(req.radioId, req.ifName, req.bssid);
    }
    return 0;
}

int zaqVemRadioDisableInd(tHvxAsfPacket *packet)
{
    uint16_t radioId = 0;
    uint8_t bssid[6];
    // Both fields are read before anything is done, so a truncated message disables nothing.
    int rc = hvxAsfPacketGet16(packet, &radioId);
    if (rc >= 0)
        rc = hvxAsfPacketGetMacAddr(packet, bssid);
    if (rc < 0)
        return rc;
    ZLOG(5, "Will DISABLE Radio {%d, %s}", radioId, hvxAsfHexStr(bssid, 6));
    return zaqRadioDisable(radioId, bssid);
}

// Reads the fields in wire order and stops at the first failure. An element too long for the
// buffer gives -3 after all earlier fields and ieLen have been filled, and zaqVemStaAuthReq relies
// on that.
int zaqDecodeVemStaAuthReq(tHvxAsfPacket *packet, tZaqVemStaAuthReq *req)
{
    memset(req, 0, sizeof *req);
    int rc = hvxAsfPacketGet16(packet, &req->aid);
    if (rc >= 0) rc = hvxAsfPacketGetMacAddr(packet, req->staMac);
    if (rc >= 0) rc = hvxAsfPacketGet32(packet, &req->authAlg);
    if (rc >= 0) rc = hvxAsfPacketGet16(packet, &req->radioId);
    if (rc >= 0) rc = hvxAsfPacketGetMacAddr(packet, req->bssid);
    if (rc >= 0) rc = hvxAsfPacketGet8(packet, &req->bpInd);
    if (rc >= 0) rc = hvxAsfPacketGet8(packet, &req->ssidLen);
    uint8_t *bytes = nullptr;
    if (rc >= 0 && req->ssidLen) {
        rc = hvxAsfPacketPullBytes(packet, req->ssidLen, &bytes);
        if (rc >= 0)
            memcpy(req->ssid, bytes, req->ssidLen);
    }
    if (rc >= 0) rc = hvxAsfPacketGet16(packet, &req->ieLen);
    if (rc >= 0 && req->ieLen) {
        // Compared before the pull, so that an oversized length is told apart from a message that
        // is merely cut short.
        if (req->ieLen > sizeof req->ie)
            return -3;
        rc = hvxAsfPacketPullBytes(packet, req->ieLen, &bytes);
        if (rc >= 0)
            memcpy(req->ie, bytes, req->ieLen);
    }
    return rc < 0 ? rc : 0;
}

int zaqVemStaAuthReq(tHvxAsfPacket *packet)
{
    tZaqVemStaAuthReq req;
    int rc = zaqDecodeVemStaAuthReq(packet, &req);
    // An oversized element is held back here and reported last, because the fields before it are
    // valid. A message with both a bad auth algorithm and a long element is thus reported for the
    // algorithm.
    bool ieTooLong = rc == -3;
    if (rc < 0 && !ieTooLong)
        return rc;
    // Only 0 and 1 pass. Like the other checks before the context is created, a failure here
    // returns an error without answering the station.
    if (req.authAlg >= 2) {
        ZLOG(4, "STA_AUTH_REQ has bad authType %d for STA %s", (int)req.authAlg, hvxAsfHexStr(req.staMac, 6));
        return -3;
    }
    rc = checkRadioConfigured(req.radioId, PAE_AUTHENTICATOR);
    if (rc < 0)
        return rc;
    if (req.ssidLen > ZAQ_MAX_SSID_LEN) {
        ZLOG(4, "STA_AUTH_REQ has bad SSID len: %d", req.ssidLen);
        return -3;
    }
    if (ieTooLong) {
        ZLOG(4, "STA_AUTH_REQ has bad IE len: %d", req.ieLen);
        return -3;
    }
    ZLOG(6, "Got STA_AUTH_REQ: aid=%d, staMac=%s,", req.aid, hvxAsfHexStr(req.staMac, 6));
    ZLOG(6, "authType=%d, bpInd=%d, radio is {%d, %s}", (int)req.authAlg, req.bpInd, req.radioId,
         hvxAsfHexStr(req.bssid, 6));
    ZLOG(6, "SSID len=%d, Peer IE len=%d", req.ssidLen, req.ieLen);
    tZaqStaContext *ctx = nullptr;
    rc = zaqCreateStaContext(&ctx, req.aid, req.staMac, req.bpInd, req.radioId, req.bssid, req.ssidLen, req.ssid,
                             req.authAlg, req.ieLen, req.ie);
    // The one failure in this handler that is answered: the station gets a response with status 3,
    // and the error is still returned to the caller.
    if (rc < 0)
        zaqSendStaAuthRspWithFailure(req.aid, req.radioId, req.staMac, nullptr, 3);
    return rc;
}

int zaqVemSysReady(void)
{
    ZLOG(5, "Received SYSREADY from VEM");
    ZLOG(6, "Will (re)initialize state for configured radios");
    // The radios are taken down first and the connection is marked down last, so the first message
    // after this handler starts with a new connect on the same socket.
    zaqDisableAllRadios();
    ZLOG(6, "Will (re)initialize VEM IPC connection");
    gVemConnected = false;
    return 0;
}

int zaqSendStaAuthRspWithSuccess(tZaqStaContext *ctx)
{
    ZLOG(6, "*** AUTHORIZE link to STA %s (aid %d, radio %d, user %s) ***", zaqStaMacStr(ctx), ctx->aid,
         ctx->radioId, zaqStaUserStr(ctx));
    const uint8_t *key = nullptr;
    int keyLen = staKey(ctx, &key);
    // zaqEvNotStaAssocComplete accepts its indication only in this state. It is set before the
    // send and is not taken back if the send fails.
    ctx->assocState = ZAQ_ASSOC_AUTHORIZED;
    return sendStaAuthRsp(ctx->aid, ctx->radioId, ctx->staMac, 0, ctx->keyId, key, keyLen, (int)ctx->pairwiseCipher,
                          (int)ctx->authType, ctx->userName, ctx->groupName);
}

// Hands over the station's pairwise key under key id 0, or an empty block when staKey finds none.
// Unlike the success response it leaves assocState alone.
int zaqSendStaAuthInd(tZaqStaContext *ctx)
{
    if (keptVemPacket(&gStaAuthIndPacket) < 0)
        return -2;
    tHvxAsfPacket *packet = gStaAuthIndPacket;
    const uint8_t *key = nullptr;
    int keyLen = staKey(ctx, &key);
    int rc = hvxAsfPacketAppend16(packet, ctx->radioId);
    if (rc >= 0) rc = hvxAsfPacketAppend16(packet, ctx->aid);
    if (rc >= 0) rc = hvxAsfPacketAppendBytes(packet, ctx->staMac, 6);
    if (rc >= 0) rc = appendKey(packet, 0, true, true, true, key, keyLen, ctx->staMac, (int)ctx->pairwiseCipher);
    if (rc >= 0) rc = hvxAsfPacketPrependHdr(packet, VEM_AA_STA_AUTH_IND);
    if (rc >= 0) {
        rc = zaqSendVemMessage(packet);
        if (rc < 0)
            ZLOG(4, "Failed to send VEM_AA_STA_AUTH_IND for STA %s!", zaqStaMacStr(ctx));
    }
    return rc < 0 ? rc : 0;
}

int zaqSendStaUnAuthReq(tZaqStaContext *ctx)
{
    ZLOG(6, "*** UNAUTHORIZE link to STA %s (aid %d, radio %d, user %s) ***", zaqStaMacStr(ctx), ctx->aid,
         ctx->radioId, zaqStaUserStr(ctx));
    int rc = keptVemPacket(&gStaUnAuthReqPacket);
    if (rc >= 0) {
        tHvxAsfPacket *packet = gStaUnAuthReqPacket;
        rc = hvxAsfPacketAppend16(packet, ctx->radioId);
        if (rc >= 0) rc = hvxAsfPacketAppend16(packet, ctx->aid);
        if (rc >= 0) rc = hvxAsfPacketAppendBytes(packet, ctx->staMac, 6);
        if (rc >= 0) rc = hvxAsfPacketAppend32(packet, 0);
        if (rc >= 0) rc = hvxAsfPacketPrependHdr(packet, VEM_AA_STA_UNAUTHORIZE_REQ);
        if (rc >= 0)
            rc = zaqSendVemMessage(packet);
        if (rc < 0)
            ZLOG(4, "Failed to send VEM_AA_STA_UNAUTHORIZE_REQ for %s!", zaqStaMacStr(ctx));
    }
    // Runs even when the request could not be built or sent, so the group key handling does not
    // depend on the message. The returned code still describes the send.
    updateGroupKeyOnDisassoc(ctx->radioId);
    return rc < 0 ? rc : 0;
}

// The status tells the peer how its disassociation went: zaqVemStaDisassocInd passes 0 when it was
// carried out and 3 when no matching association was found.
int zaqSendStaDisassocCnf(uint16_t radioId, uint16_t aid, const uint8_t *mac, uint32_t status)
{
    if (keptVemPacket(&gStaDisassocCnfPacket) < 0)
        return -2;
    tHvxAsfPacket *packet = gStaDisassocCnfPacket;
    int rc = hvxAsfPacketAppend16(packet, radioId);
    if (rc >= 0) rc = hvxAsfPacketAppend16(packet, aid);
    if (rc >= 0) rc = hvxAsfPacketAppendBytes(packet, mac, 6);
    if (rc >= 0) rc = hvxAsfPacketAppend32(packet, status);
    if (rc >= 0) rc = hvxAsfPacketPrependHdr(packet, VEM_AA_STA_DISASSOC_CNF);
    if (rc >= 0)
        rc = zaqSendVemMessage(packet);
    if (rc < 0)
        ZLOG(4, "Failed to send VEM_AA_STA_DISASSOC_CNF with code %d for %s", (int)status, hvxAsfHexStr(mac, 6));
    return rc < 0 ? rc : 0;
}

// Uses a packet of its own for each call and frees it on the way out. startTkipCounterMeasures
// calls this once for each configured radio and ignores the result, so one failed send does not
// keep the others from being told.
int zaqSendRadioResetIndWithReason(uint16_t radioId, uint32_t reason)
{
    tHvxAsfPacket *packet = nullptr;
    int rc = newVemPacket(&packet);
    if (rc < 0)
        return rc;
    rc = hvxAsfPacketAppend16(packet, radioId);
    if (rc >= 0) rc = hvxAsfPacketAppend32(packet, reason);
    if (rc >= 0) rc = hvxAsfPacketPrependHdr(packet, VEM_AA_RADIO_RESET_IND);
    if (rc >= 0)
        rc = zaqSendVemMessage(packet);
    if (rc < 0)
        ZLOG(4, "Failed to send VEM_AA_RADIO_RESET_IND for radio %d", radioId);
    hvxAsfPacketFree(packet);
    return rc < 0 ? rc : 0;
}

int zaqSendRadioResetInd(void)
{
    tHvxAsfPacket *packet = nullptr;
    int rc = newVemPacket(&packet);
    if (rc < 0)
        return rc;
    // This message has no body: the header, written into the headroom of an empty packet, is all
    // of it.
    rc = hvxAsfPacketPrependHdr(packet, VEM_AA_RST_ALL_RAD_IND);
    if (rc >= 0)
        rc = zaqSendVemMessage(packet);
    if (rc < 0)
        ZLOG(4, "Failed to send VEM_AA_RST_ALL_RAD_IND");
    hvxAsfPacketFree(packet);
    return rc < 0 ? rc : 0;
}

int zaqVemStaDisassocInd(tHvxAsfPacket *packet)
{
    uint16_t radioId = 0, aid = 0;
    uint8_t mac[6];
    int rc = hvxAsfPacketGet16(packet, &radioId);
    if (rc >= 0) rc = hvxAsfPacketGet16(packet, &aid);
    if (rc >= 0) rc = hvxAsfPacketGetMacAddr(packet, mac);
    if (rc < 0)
        return rc;
    ZLOG(6, "Got STA_DISASSOC_IND: radioId=%d, aid=%d, staMac=%s", radioId, aid, hvxAsfHexStr(mac, 6));
    uint32_t status = 0;
    // The broadcast address stands for all stations of the radio. The association id is then not
    // compared, only echoed in the confirmation.
    if (memcmp(mac, kBroadcast, 6) == 0) {
        ZLOG(5, "Got STA_DISASSOC_IND for all STA's on radio %d", radioId);
        zaqFreeAllStaOfRadio(radioId);
    } else {
        // The station is named by its address; a late message whose
        // association id or radio belongs to an older association leaves
        // the current one alone.
        tZaqStaContext *ctx = nullptr;
        // The context is taken out of the table before it is compared, so from here it must be
        // either freed or put back. If the message names id 5 while the station now holds id 7,
        // the context is reinserted and the confirmation carries status 3.
        if (zaqRemoveStaContext(&ctx, mac) < 0 || !ctx) {
            status = 3;
        } else if (ctx->aid == aid && ctx->radioId == radioId) {
            zaqFreeStaContext(ctx);
            updateGroupKeyOnDisassoc(radioId);
        } else {
            status = 3;
            rc = zaqReinsertStaContext(ctx);
            // A context that cannot be put back would be unreachable, so it is freed. This path
            // returns the error and sends no confirmation.
            if (rc < 0) {
                ZLOG(6, "Could not reinsert STA ctx for %s.Deleting ctx for this STA.", hvxAsfHexStr(mac, 6));
                zaqFreeStaContext(ctx);
                return rc;
            }
        }
    }
    zaqSendStaDisassocCnf(radioId, aid, mac, status);
    return 0;
}

int zaqVemMicFailureInd(tHvxAsfPacket *packet)
{
    uint16_t radioId = 0;
    int rc = hvxAsfPacketGet16(packet, &radioId);
    if (rc < 0)
        return rc;
    // The range check must come before the configured check, which indexes the table with this id.
    if (radioId > ZAQ_MAX_RADIO_ID) {
        ZLOG(3, "radioId %d that had MIC failure is out of range [0, %d]!", radioId, ZAQ_MAX_RADIO_ID);
        return -3;
    }
    if (!gZaq.radios[radioId].configured) {
        ZLOG(3, "radioId %d that had MIC failure is not yet configured!", radioId);
        return -3;
    }
    // Filled on the stack first, so the early returns below have nothing to free.
    tHvxMicFailureInfo info = {};
    uint8_t *bytes = nullptr;
    // Three 6-byte addresses lie back to back: bytes 0 to 5, 6 to 11 and 12 to 17. They are copied
    // out before the next pull reuses the pointer.
    rc = hvxAsfPacketPullBytes(packet, 18, &bytes);
    if (rc < 0)
        return rc;
    memcpy(info.addr1, bytes, 6);
    memcpy(info.staMac, bytes + 6, 6);
    memcpy(info.addr3, bytes + 12, 6);
    rc = hvxAsfPacketGet32(packet, &info.multicast);
    if (rc >= 0) rc = hvxAsfPacketGet8(packet, &info.iv);
    if (rc >= 0) rc = hvxAsfPacketGet8(packet, &info.keyId);
    if (rc >= 0) rc = hvxAsfPacketPullBytes(packet, 6, &bytes);
    if (rc < 0)
        return rc;
    memcpy(info.tsc, bytes, 6);
    if (gZaq.radios[radioId].paeRole != PAE_AUTHENTICATOR) {
        ZLOG(6, "Got MIC failure indication for local radio %d with which is not yet configured correctly (paeRole=%d)!",
             radioId, (int)gZaq.radios[radioId].paeRole);
        return -3;
    }
    // zaqAuthMicFailureInd deletes its record, so it must be given a heap copy and there is no
    // delete here. The non-throwing new turns a lack of memory into -2.
    auto *record = new (std::nothrow) tHvxMicFailureInfo(info);
    if (!record)
        return -2;
    return zaqAuthMicFailureInd(radioId, record);
}

int zaqEvNotStaAssocComplete(tHvxAsfPacket *packet)
{
    uint8_t mac[6];
    uint32_t bpInd = 0;
    int rc = hvxAsfPacketGetMacAddr(packet, mac);
    if (rc >= 0)
        rc = hvxAsfPacketGet32(packet, &bpInd);
    if (rc < 0)
        return rc;
    ZLOG(6, "Got STA_ASC_AUTH_IND from VEM for %s %s", bpInd ? "BP" : "STA", hvxAsfHexStr(mac, 6));
    tZaqStaContext *ctx = nullptr;
    if (zaqFindStaContext(&ctx, mac) < 0 || !ctx) {
        ZLOG(6, "Found no context for STA %s!", hvxAsfHexStr(mac, 6));
        return -1;
    }
    // The indication is valid once after an authorization. A duplicate finds the state already
    // complete and gets -1, so no second group key state machine is created for the station.
    if (ctx->assocState != ZAQ_ASSOC_AUTHORIZED) {
        ZLOG(6, "Ignoring STA_ASC_AUTH_IND because STA %s (aid %d, radio %d, userId %s) is not expecting it!",
             zaqStaMacStr(ctx), ctx->aid, ctx->radioId, zaqStaUserStr(ctx));
        return -1;
    }
    // The state is advanced before the group key machine is created and stays complete even if
    // that creation fails; the caller sees the failure in the return value.
    ctx->assocState = ZAQ_ASSOC_COMPLETE;
    return zaqCreateStaGroupKeyFsm(ctx);
}
