// EAP relay: a station's EAP responses become Access-Requests, the server's
// EAP requests go to the station, and a checked answer gives the station its
// PMK, group and session timeout. The MAC-ACL lookup request lives here too.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "hvxEap.h"
#include "hvxEapol.h"
#include "hvxSsmIe.h"
#include "zaqAclLookupFsm.h"
#include "zaqEapAuth.h"

// Carries EAP between stations and the RADIUS server. A station's frame enters at
// zaqAuthEapHandler, which checks it, keeps it as ctx->eapMsg and posts an event to a state
// machine; zaqTxRadiusEapResp sends that message to the server. The answer enters at
// radiusEapHandler, which puts the server's message in ctx->eapMsg and posts the next event;
// zaqTxEapReq sends it on. Shared state sits in the station context: lastEapReq is the frame to
// repeat, lastEapReqId the identifier an answer must carry. MAC-ACL lookups use zaqTxRadiusAclReq
// and radiusAclHandler, without EAP.
tZaqEapCounters gZaqEapCounters;

namespace {

// Free room left in front of a server's EAP message, so that the link headers can be written
// before it later. It must not fall below kEthEapolHdr.
constexpr int kEapHeadroom = 274;
// 14 bytes of Ethernet header and 4 of EAPOL header in front of the EAP packet.
constexpr int kEthEapolHdr = 18;
constexpr uint32_t kFramedMtu = 1287;
constexpr uint32_t kNasPortType = 19;
// Bounds of a Session-Timeout from the server: a re-authentication at least
// a minute apart, and a timer the framework can hold.
constexpr uint32_t kMinSessionTimeout = 60;
// 2147483647 / 1000 = 2147483 seconds, so the value in milliseconds still fits a signed 32-bit
// number.
constexpr uint32_t kMaxSessionTimeout = 0x7FFFFFFFu / 1000;

// All EAPOL frames of the relay leave through this pointer; zaqEapRelaySetTx replaces it and never
// leaves it null.
tZaqEapolTx gTx = zaqTxEapolToSta;

// radio statistics counters used here
enum { kStatReqRelayed = 0, kStatReqIdSent = 1, kStatRespRelayed = 2, kStatRespIdRcvd = 3 };

// A radio number outside the table is not counted, which keeps the index within radioStats.
void countRadio(const tZaqStaContext *ctx, int which)
{
    if (ctx->radioId < ZAQ_MAX_RADIOS)
        gZaq.radioStats[ctx->radioId][0][which]++;
}

const char *zoneNameOf(const tZaqStaContext *ctx)
{
    tZaqAuthZone *zone = zaqStaZone(ctx);
    return zone && zone->name ? zone->name : "";
}

// For log lines: a station without a zone, or a zone without a current server, gives an empty host
// and port 0, so callers can print the result unchecked.
void currentServerOf(const tZaqStaContext *ctx, const char **host, int *port)
{
    tZaqAuthZone *zone = zaqStaZone(ctx);
    *host = "";
    *port = 0;
    if (zone && zone->curServer < zone->numServers) {
        *host = zone->servers[zone->curServer].address ? zone->servers[zone->curServer].address : "";
        *port = zone->servers[zone->curServer].port;
    }
}

// Builds and sends the short EAP-Success or EAP-Failure. It carries ctx->eapId, which must be set
// before the call; see answerEapId. The packet is freed here whether or not sending worked.
int sendEapolEap(tZaqStaContext *ctx, uint8_t code)
{
    tHvxAsfPacket *p = nullptr;
    int rc = hvxAsfPacketAllocateExplicit(&p, 64, 32);
    if (rc < 0)
        return rc;
    rc = code == EAP_CODE_SUCCESS ? hvxEapWriteSuccess(p, ctx->eapId) : hvxEapWriteFailure(p, ctx->eapId);
    if (rc >= 0)
        rc = hvxEapolWriteEapPacket(p, ctx->staMac, ctx->bssid);
    if (rc >= 0)
        rc = gTx(ctx, p);
    hvxAsfPacketFree(p);
    return rc < 0 ? rc : 0;
}

// Sends a request protected for the station's current server and makes it
// the station's pending request; on any failure the request is released here.
int sendAndStore(tZaqStaContext *ctx, tHvxRadMsg *req, tZaqRadiusServer **used)
{
    tHvxAsfIpc *handle = nullptr;
    tZaqRadiusServer *server = nullptr;
    // The connection comes first because it decides the server, and the request is protected with
    // that server's secret.
    int rc = getRadiusConn(ctx, &handle, &server);
    if (rc < 0)
        return rc;
    // Protection covers the finished request, so attributes must be added before this point.
    rc = hvxRadProtectRequest(req, reinterpret_cast<const uint8_t *>(server->secret ? server->secret : ""),
                              server->secretLen);
    if (rc < 0)
        return rc;
    rc = sendRadiusRequest(req, handle);
    if (rc < 0)
        return rc;
    *used = server;
    // Stored only once it is sent, so an unsent request is never left waiting for an answer.
    return zaqStoreRadiusContext(ctx, req);
}

int newRequest(tHvxRadMsg **req)
{
    int id = hvxRadNextId();
    if (id < 0)
        return id;
    return hvxRadCreateRequest(req, HVX_RAD_CODE_ACCESS_REQUEST, (uint8_t)id);
}

// The identifier of the EAP-Success or EAP-Failure that ends the exchange: a
// supplicant takes only one that answers its last response, which is what the
// server's own Success or Failure carries.
void answerEapId(tZaqStaContext *ctx, const uint8_t *eap, int eapLen)
{
    // The length is tested first because eap is null when the answer has no EAP message; eapId
    // then keeps the identifier of the station's last response. A Success with identifier 7 sets
    // eapId to 7, and sendEapolEap writes 7 to the station.
    if (eapLen >= 4 && (eap[0] == EAP_CODE_SUCCESS || eap[0] == EAP_CODE_FAILURE))
        ctx->eapId = eap[1];
}

// The group of an Access-Accept: false, logged, when the configured attribute
// is there but cannot be read (an absent one is no fault). withServer: the
// line names the server and zone.
bool groupReadable(tZaqStaContext *ctx, tHvxRadMsg *response, bool withServer)
{
    int rc = extractGroupFromRadius(ctx, response);
    // Both absence codes count as readable: one means the attribute is not in the answer, the
    // other that the vendor's attributes lack the configured type or that the value is empty.
    if (rc == 0 || rc == HVX_RAD_RC_ATTR_NOT_FOUND || rc == HVX_SSM_RC_GROUP_ATTR_ABSENT)
        return true;
    const tZaqGroupAttrDescr &d = gZaq.groupAttr;
    const char *kind = d.isText ? "string" : "integer";
    if (withServer) {
        const char *host;
        int port;
        currentServerOf(ctx, &host, &port);
        ZLOG(4, "Could not correctly read configured group attribute {%d, %d, %d, %s} sent by radius server %s:%d in "
                "zone %s",
             d.attrType, (int)d.vendorId, d.vendorType, kind, host, port, zoneNameOf(ctx));
    } else {
        ZLOG(4, "Could not correctly read configured group attribute {%d, %d, %d, %s}", d.attrType, (int)d.vendorId,
             d.vendorType, kind);
    }
    return false;
}

// RADIUS integer attributes are exactly four bytes long.
int addU32(tHvxRadMsg *req, int type, uint32_t value)
{
    uint8_t b[4];
    hvxAsfPut32(b, value);
    return hvxRadAddAttr(req, type, 4, b);
}

} // namespace

// A null tx restores the normal sender.
void zaqEapRelaySetTx(tZaqEapolTx tx)
{
    gTx = tx ? tx : zaqTxEapolToSta;
}

// Uses the same replaceable sender as the EAP frames, so frames built elsewhere take the same way
// out.
int zaqEapRelayTx(tZaqStaContext *ctx, tHvxAsfPacket *packet)
{
    return gTx(ctx, packet);
}

int zaqTxEapSuccess(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    hvxAsfLogMsg(6, nullptr, 0, "zaqTxEapSuccess", "  Sending EAP-SUCCESS to STA %s", zaqStaColonMacStr(ctx));
    return sendEapolEap(ctx, EAP_CODE_SUCCESS);
}

int zaqTxEapFailure(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    hvxAsfLogMsg(6, nullptr, 0, "zaqTxEapFailure", "  Sending EAP-FAILURE to STA %s", zaqStaColonMacStr(ctx));
    return sendEapolEap(ctx, EAP_CODE_FAILURE);
}

// Sends the stored frame again unchanged. Its link headers are already in place and its identifier
// is still lastEapReqId, so an answer to either copy is accepted.
int zaqAuthReTxLastEapolPacket(tZaqStaContext *ctx)
{
    if (!ctx || !ctx->lastEapReq)
        return -4;
    int rc = gTx(ctx, ctx->lastEapReq);
    if (rc < 0)
        ZLOG(4, "Could not retransmit EAP-Request to STA %s on radio %d: %s", hvxAsfHexStr(ctx->staMac, 6),
             ctx->radioId, strerror(errno));
    return rc;
}

// Entry point for EAP frames from stations. Frames that fail a check are dropped before the
// station's state is touched, so a stray or repeated frame cannot disturb a running exchange.
// Returns -4 without a packet, -1 for the wrong radio and -3 for the other refusals.
int zaqAuthEapHandler(int radioId, tHvxAsfPacket *packet, const uint8_t *src)
{
    if (!packet)
        return -4;
    if (hvxAsfPacketTrimHead(packet, kEthEapolHdr) < 0) {
        ZLOG(6, "Could not parse EAP message from STA!");
        return -3;
    }
    uint8_t *hdr = nullptr, *idp = nullptr;
    int n = hvxEapParse(packet, &hdr, &idp);
    if (n < 0) {
        ZLOG(6, "Could not parse EAP message from STA!");
        return -3;
    }
    // n counts the type byte and the data behind it. With n at 0 there is no type byte, and
    // reading hdr[4] below would pass the end of the message.
    if (n == 0) {
        ZLOG(6, "Got EAP message from STA with no payload!");
        return -3;
    }
    if (gZaq.logLevel > 5)
        hvxAsfLogMsg(6, nullptr, 0, nullptr, " rx:   EAP : %s", hvxEapHdrStr(hdr));
    // Only responses are relayed; a station has no business sending requests or results to the
    // authenticator.
    if (hdr[0] != EAP_CODE_RESPONSE) {
        ZLOG(6, "Got message from STA that is not EAP-RESPONSE!");
        return -3;
    }
    tZaqStaContext *ctx = nullptr;
    if (zaqFindStaContext(&ctx, src) < 0 || !ctx) {
        ZLOG(4, "Found no context for STA %s!", hvxAsfHexStr(src, 6));
        return -3;
    }
    if (ctx->radioId != radioId) {
        ZLOG(6, "Received packet for STA %s on radio %d instead of %d!", zaqStaColonMacStr(ctx), radioId, ctx->radioId);
        return -1;
    }
    // A station without this state machine does not use EAP, and the code below reads its state.
    if (!ctx->authFsm) {
        ZLOG(6, "Ignoring EAP message from STA %s, which does not authenticate with EAP", zaqStaColonMacStr(ctx));
        return -3;
    }
    uint8_t id = *idp;
    // An answer must carry the identifier of the last request sent. This drops late answers to
    // earlier requests.
    if (id != ctx->lastEapReqId) {
        ZLOG(6, "Ignoring message from STA %s with EAP ID %d while expecting %d!", zaqStaColonMacStr(ctx), id,
             ctx->lastEapReqId);
        return -3;
    }
    // The answer to the last request is already with the server: this one
    // answers a repeat of it. Taken, it would stand for the answer to the
    // server's next request before the station has seen that request.
    if (ctx->authFsm->state == AUTH_AUTHENTICATING && ctx->backendFsm && ctx->backendFsm->state == BE_RESPONSE) {
        ZLOG(6, "Ignoring repeated response from STA %s with EAP ID %d: its answer is with the RADIUS server",
             zaqStaColonMacStr(ctx), id);
        return -3;
    }
    int type = hdr[4];
    if (type == EAP_TYPE_IDENTITY) {
        // One byte less than n, for the type. The identity "bob" gives n = 4 and len = 3, with the
        // text at hdr + 5.
        int len = n - 1;
        if (len <= 0) {
            ZLOG(6, "Received Resp/Id without user-name!");
            return -3;
        }
        // The identity becomes the RADIUS User-Name as it is: a longer one,
        // or one with a NUL inside, would name another user once cut.
        if (len > ZAQ_USER_NAME_MAX || memchr(hdr + 5, 0, (size_t)len)) {
            ZLOG(4, "Refusing EAP identity of %d bytes from STA %s: longer than %d bytes or not text", len,
                 zaqStaColonMacStr(ctx), ZAQ_USER_NAME_MAX);
            return -3;
        }
        // The identity names the user only while the agent asks for it (or
        // the server does): afterwards it would rename a station whose
        // accepted authentication used another.
        uint8_t state = ctx->authFsm->state;
        if (state != AUTH_CONNECTING && state != AUTH_AUTHENTICATING) {
            ZLOG(4, "Ignoring EAP-Response/Identity from STA %s outside an authentication (state %d); user stays %s",
                 hvxAsfHexStr(ctx->staMac, 6), (int)state, zaqStaUserStr(ctx));
            return -3;
        }
    }
    // The message is stored before any event is posted, because zaqTxRadiusEapResp takes the
    // response from ctx->eapMsg.
    int rc = zaqSetStaEapMsg(ctx, packet);
    if (rc < 0)
        return rc;
    // Kept for the closing EAP-Success or EAP-Failure, which must answer this response if the
    // server's answer brings no identifier of its own.
    ctx->eapId = id;
    // An identity asked for by the server, inside its exchange, goes to the
    // server like any response; only the agent's own request starts one.
    if (type == EAP_TYPE_IDENTITY && ctx->authFsm->state != AUTH_AUTHENTICATING)
        return processEapRespId(ctx, hdr + 5, n - 1);
    return processEapResp(ctx);
}

// Starts an authentication from the answer to the agent's own identity request. identity is
// counted bytes and not terminated, so length is checked here again and passed along.
int processEapRespId(tZaqStaContext *ctx, const uint8_t *identity, int length)
{
    countRadio(ctx, kStatRespIdRcvd);
    if (length <= 0 || length > ZAQ_USER_NAME_MAX)
        return -3;
    // The name must be set before the event: zaqTxRadiusEapResp refuses to send for a station
    // without one.
    int rc = zaqSetStaUserName(ctx, reinterpret_cast<const char *>(identity), (unsigned)length);
    if (rc < 0)
        return rc;
    ZLOG(6, "Got username \"%s\" from STA %s", ctx->userName, zaqStaColonMacStr(ctx));
    return authFsmProcessEvent(ctx->authFsm, eZAQ_EV_EAP_RESP_ID);
}

// Hands the stored response to the backend machine. A station without that machine gets -4, though
// the radio counter has moved by then.
int processEapResp(tZaqStaContext *ctx)
{
    countRadio(ctx, kStatRespRelayed);
    if (!ctx->backendFsm)
        return -4;
    return backendFsmProcessEvent(ctx->backendFsm, eZAQ_EV_EAP_RESPONSE);
}

// Asks the station for its identity, with its SSID as the text of the request. The frame is not
// kept as lastEapReq, so a repeat is built anew by another call.
int zaqTxReqId(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    // A stored server request means a new round: the identifier moves on so that late answers to
    // that request no longer match, and the old frame is dropped. Without one, a repeated identity
    // request keeps its identifier, and an answer to the earlier copy still counts.
    if (ctx->lastEapReq) {
        ctx->eapId++;
        zaqSetStaLastEapReq(ctx, nullptr);
    }
    tHvxAsfPacket *p = nullptr;
    int rc = hvxAsfPacketAllocateExplicit(&p, 311, 278);
    if (rc < 0)
        return rc;
    rc = hvxEapWriteReqIdentity(p, ctx->eapId, reinterpret_cast<const uint8_t *>(ctx->ssid),
                                (uint16_t)strlen(ctx->ssid));
    if (rc >= 0)
        rc = hvxEapolWriteEapPacket(p, ctx->staMac, ctx->bssid);
    if (rc >= 0) {
        ZLOG(6, "  Sending EAP-REQUEST/Id to STA %s", zaqStaColonMacStr(ctx));
        rc = gTx(ctx, p);
    }
    // The expected identifier changes only after a successful send; if sending fails, answers to
    // the previous request still match.
    if (rc >= 0) {
        ctx->lastEapReqId = ctx->eapId;
        countRadio(ctx, kStatReqIdSent);
    }
    hvxAsfPacketFree(p);
    return rc < 0 ? rc : 0;
}

// Sends the server's request held in ctx->eapMsg, or repeats the last one. After a success the
// frame has moved to lastEapReq, so the next call repeats it until radiusEapHandler clears it for
// a new request.
int zaqTxEapReq(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    if (ctx->lastEapReq) {
        ZLOG(6, "Resending EAP-REQUEST to STA %s", zaqStaColonMacStr(ctx));
        return zaqAuthReTxLastEapolPacket(ctx);
    }
    if (!ctx->eapMsg) {
        ZLOG(3, "No EAP message available to transmit to STA %s!", zaqStaColonMacStr(ctx));
        return -3;
    }
    tHvxAsfPacket *frame = ctx->eapMsg;
    // Writes the link headers into the free room that radiusEapHandler left in front of the
    // message.
    int rc = hvxEapolWriteEapPacket(frame, ctx->staMac, ctx->bssid);
    if (rc < 0)
        return rc;
    ZLOG(6, "  Sending EAP-REQUEST to STA %s", zaqStaColonMacStr(ctx));
    rc = gTx(ctx, frame);
    if (rc < 0) {
        // The frame stays the station's EAP message, its header stripped again.
        hvxAsfPacketTrimHead(frame, kEthEapolHdr);
        return rc;
    }
    gZaqEapCounters.relayedRequests++;
    // Cleared before the frame is handed to lastEapReq, so that only one of the two fields owns
    // it.
    ctx->eapMsg = nullptr;
    zaqSetStaLastEapReq(ctx, frame);
    ctx->lastEapReqId = ctx->eapId;
    countRadio(ctx, kStatReqRelayed);
    return 0;
}

// Builds an Access-Request around the response in ctx->eapMsg and sends it to the station's
// current server. The message stays in ctx->eapMsg, so the same response can be sent again. Needs
// a user name; without one it returns -4, and without a message -3.
int zaqTxRadiusEapResp(tZaqStaContext *ctx)
{
    if (!ctx || !ctx->userName)
        return -4;
    if (!ctx->eapMsg)
        return -3;
    uint8_t *eap = nullptr;
    int eapLen = hvxAsfPacketGetBytes(ctx->eapMsg, &eap);
    tHvxRadMsg *req = nullptr;
    int rc = newRequest(&req);
    if (rc < 0)
        return rc;
    // Six pairs of hex digits and five dashes make 17 characters, plus the terminator.
    char calling[18];
    const uint8_t *m = ctx->staMac;
    snprintf(calling, sizeof calling, "%.2x-%.2x-%.2x-%.2x-%.2x-%.2x", m[0], m[1], m[2], m[3], m[4], m[5]);
    tZaqRadiusServer *server = nullptr;
    if (eapLen <= 0) {
        ZLOG(6, "Disregarding eapMessage of len %d!", 0);
        rc = -3;
    } else {
        // From here each step runs only if rc is still good, so the first failure skips the rest
        // and the single clean-up below handles them all.
        rc = hvxRadAddAttr(req, HVX_RAD_ATTR_USER_NAME, (int)strlen(ctx->userName), ctx->userName);
        if (rc >= 0)
            rc = hvxRadAddAttr(req, 31, 17, calling);
        if (rc >= 0)
            rc = hvxRadAddAttr(req, HVX_RAD_ATTR_EAP_MESSAGE, eapLen, eap);
        if (rc >= 0)
            rc = addU32(req, 12, kFramedMtu);
        if (rc >= 0)
            rc = hvxRadAddAttr(req, HVX_RAD_ATTR_NAS_IP_ADDRESS, 4, &gZaq.mgmtIpAddr);
        if (rc >= 0)
            rc = addU32(req, 5, ctx->radioId);
        if (rc >= 0)
            rc = addU32(req, 61, kNasPortType);
        // The State of the last Access-Challenge has to go back unchanged; the server uses it to
        // find the exchange this response belongs to.
        uint8_t *state = nullptr;
        int stateLen = ctx->radiusState ? hvxAsfPacketGetBytes(ctx->radiusState, &state) : 0;
        if (rc >= 0 && stateLen > 0)
            rc = hvxRadAddAttr(req, HVX_RAD_ATTR_STATE, stateLen, state);
        if (rc >= 0)
            rc = sendAndStore(ctx, req, &server);
    }
    if (rc < 0) {
        ZLOG(4, "Failed to send RADIUS request for STA %s", zaqStaColonMacStr(ctx));
        // Storing can fail after the request has already become the station's pending one. Then
        // the station owns it, and only a request it does not hold is freed here.
        if (ctx->radiusReq != req)
            hvxRadFree(req);
        return rc;
    }
    // A State answers one challenge only, so it is dropped once sent. After a failure it is kept,
    // as the next attempt needs it.
    if (ctx->radiusState)
        zaqSetStaRadiusState(ctx, nullptr, 0);
    zaqLogTxRadiusEapReq(ctx, server, HVX_RAD_CODE_ACCESS_REQUEST, hvxRadGetId(req), eap);
    return 0;
}

// Asks the server about a station by its address alone. The request has no EAP message, so the
// answer is handled by radiusAclHandler and not by the EAP path.
int zaqTxRadiusAclReq(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    // Any request still pending for the station is cleared first, so that an answer to an earlier
    // one is not taken for this lookup.
    int rc = zaqClearRadiusContext(ctx);
    if (rc < 0)
        return rc;
    static char name[13];
    const uint8_t *m = ctx->staMac;
    // Twelve lower-case hex digits without separators: 00:1A:2B:3C:4D:5E becomes "001a2b3c4d5e".
    // The text serves as user name and as password, so the server's entry must have this form in
    // both.
    snprintf(name, sizeof name, "%.2x%.2x%.2x%.2x%.2x%.2x", m[0], m[1], m[2], m[3], m[4], m[5]);
    tHvxRadMsg *req = nullptr;
    rc = newRequest(&req);
    if (rc < 0)
        return rc;
    const char *mac = zaqStaColonMacStr(ctx);
    rc = hvxRadAddAttr(req, HVX_RAD_ATTR_USER_NAME, 12, name);
    if (rc < 0)
        ZLOG(4, "Could not add user name attribute for ACL lookup: %s", mac);
    if (rc >= 0 && (rc = hvxRadAddAttr(req, HVX_RAD_ATTR_USER_PASSWORD, 12, name)) < 0)
        ZLOG(4, "Could not add user pwd attribute for ACL lookup: %s", mac);
    if (rc >= 0)
        rc = hvxRadAddAttr(req, HVX_RAD_ATTR_NAS_IP_ADDRESS, 4, &gZaq.mgmtIpAddr);
    if (rc >= 0)
        rc = addU32(req, 5, ctx->radioId);
    if (rc >= 0 && (rc = addU32(req, 61, kNasPortType)) < 0)
        ZLOG(4, "Could not add NAS PortType attribute for ACL lookup: %s", mac);
    tZaqRadiusServer *server = nullptr;
    if (rc >= 0) {
        tHvxAsfIpc *handle = nullptr;
        // Connection, protection, sending and storing keep this order: the server found first
        // supplies the secret, and the secret must be applied to the complete request before it
        // leaves.
        rc = getRadiusConn(ctx, &handle, &server);
        if (rc >= 0 &&
            (rc = hvxRadProtectRequest(req, reinterpret_cast<const uint8_t *>(server->secret ? server->secret : ""),
                                       server->secretLen)) < 0)
            ZLOG(4, "Could not protect ACL lookup for: %s", mac);
        if (rc >= 0 && (rc = sendRadiusRequest(req, handle)) < 0)
            ZLOG(4, "Could not send ACL lookup for: %s", mac);
        if (rc >= 0 && (rc = zaqStoreRadiusContext(ctx, req)) < 0)
            ZLOG(4, "Could not store RADIUS context for %s", mac);
    }
    if (rc < 0) {
        hvxRadFree(req);
        return rc;
    }
    zaqLogTxRadiusAclReq(ctx, server, HVX_RAD_CODE_ACCESS_REQUEST, hvxRadGetId(req));
    return 0;
}

void zaqLogTxRadiusEapReq(const tZaqStaContext *ctx, const tZaqRadiusServer *server, int code, int identifier,
                          const uint8_t *eapPacket)
{
    // The level is tested before the texts are built, so a quiet log costs nothing here.
    if (gZaq.logLevel <= 5 || !ctx || !server)
        return;
    hvxAsfLogMsg(6, nullptr, 0, nullptr, " tx: RADIUS: Server=%s:%d [%s], STA=%s, RAD CODE=%d, RAD ID=%d",
                 server->address, server->port, zoneNameOf(ctx), zaqStaColonMacStr(ctx), code, identifier);
    if (eapPacket)
        hvxAsfLogMsg(6, nullptr, 0, nullptr, " tx:   EAP : %s", hvxEapHdrStr(eapPacket));
}

void zaqLogTxRadiusAclReq(const tZaqStaContext *ctx, const tZaqRadiusServer *server, int code, int identifier)
{
    if (gZaq.logLevel <= 5 || !ctx || !server)
        return;
    hvxAsfLogMsg(6, nullptr, 0, nullptr, " tx: RADIUS ACL LOOKUP: Server=%s:%d [%s], STA=%s, RAD CODE=%d, RAD ID=%d",
                 server->address, server->port, zoneNameOf(ctx), zaqStaColonMacStr(ctx), code, identifier);
}

// Writes one line for the operator and changes no state. zaqStaUserStr and currentServerOf supply
// the texts, so a station without a zone or server is logged with an empty host.
int faultLogAccessReject(tZaqStaContext *ctx)
{
    const char *host;
    int port;
    currentServerOf(ctx, &host, &port);
    ZLOG(5, "RADIUS server %s:%d in auth-zone %s rejected STA %s (aid=%d, radio=%d) with user-id %s on SSID %s and "
            "authType %s",
         host, port, zoneNameOf(ctx), zaqStaColonMacStr(ctx), ctx->aid, ctx->radioId, zaqStaUserStr(ctx), ctx->ssid,
         hvxSsmAuthTypeStr((int)ctx->authType));
    return 0;
}

// Takes the station's keys from an Access-Accept. Both MS-MPPE keys must be there, otherwise the
// result is -1 and the station's present keys stay.
int extractPmkFromRadius(tZaqStaContext *ctx, tHvxRadMsg *response)
{
    tHvxAsfPacket *sendKey = nullptr, *recvKey = nullptr;
    hvxRadGetMsMppeKeys(response, &sendKey, &recvKey);
    if (!sendKey || !recvKey)
        return -1;
    tHvxAsfPacket *pmk = nullptr, *server = nullptr;
    // The new keys are cloned, as the originals belong to the response. Both clones are made
    // before the old keys are released, so running out of memory leaves the station with a
    // matching old pair and not with half of a new one.
    if (hvxAsfPacketClone(sendKey, &server) < 0 || hvxAsfPacketClone(recvKey, &pmk) < 0) {
        zaqFreeKeyPacket(server);
        zaqFreeKeyPacket(pmk);
        return -2;
    }
    zaqFreeKeyPacket(ctx->sendKey);
    zaqFreeKeyPacket(ctx->pmk);
    ctx->sendKey = server;
    ctx->pmk = pmk;
    ZLOG(6, "**** AP RECVD KEYS FROM RADIUS ****");
    // The hex texts of the keys are formed only when the level asks for them.
    if (gZaq.logLevel > 6) {
        ZLOG_KEY(7, "* MS-MPPE-Recv-Key (PMK): %s", hvxAsfPacketHexStr(pmk));
        ZLOG_KEY(7, "* MS-MPPE-Send-Key (server key): %s", hvxAsfPacketHexStr(server));
        ZLOG(7, "***********************************");
    }
    return 0;
}

// Finds the configured group attribute and keeps it as text in ctx->groupName. The old name is
// freed first, so after any failure the station has no group and not a stale one. groupReadable
// sorts the result codes into absent and unreadable.
int extractGroupFromRadius(tZaqStaContext *ctx, tHvxRadMsg *response)
{
    free(ctx->groupName);
    ctx->groupName = nullptr;
    const tZaqGroupAttrDescr &d = gZaq.groupAttr;
    const uint8_t *value = nullptr;
    int len = 0, rc = 0;
    if (d.attrType == HVX_RAD_ATTR_VENDOR_SPECIFIC) {
        int types[5], lengths[5];
        const uint8_t *values[5];
        int count = hvxRadGetVendorAttrs(response, d.vendorId, types, lengths, values);
        // A count of 0 leaves rc and len at 0, which the check after this block turns into
        // HVX_SSM_RC_GROUP_ATTR_ABSENT; a negative count is passed on as the error.
        if (count <= 0) {
            rc = count;
        } else {
            rc = HVX_SSM_RC_GROUP_ATTR_ABSENT;
            // The first attribute of the configured vendor type wins; later ones of the same type
            // are not looked at.
            for (int i = 0; i < count; i++)
                if (types[i] == d.vendorType) {
                    value = values[i];
                    len = lengths[i];
                    rc = 0;
                    break;
                }
        }
    } else {
        len = hvxRadGetAttr(response, d.attrType, &value);
        rc = len < 0 ? len : 0;
    }
    // An empty value is treated as absent, so it does not make groupReadable refuse the station.
    if (rc == 0 && len == 0)
        rc = HVX_SSM_RC_GROUP_ATTR_ABSENT;
    char text[256];
    if (rc == 0) {
        if (!d.isText) {
            // The value is read as a 32-bit integer, so another length is refused and not padded
            // or cut.
            if (len != 4) {
                ZLOG(4, "Configured for integer group attribute {%d, %d, %d}, but got len %d", d.attrType,
                     (int)d.vendorId, d.vendorType, len);
                rc = -3;
            } else {
                snprintf(text, sizeof text, "%ld", (long)hvxAsfGet32(value));
            }
        } else {
            // The group is text for the radio manager: it ends at a NUL.
            int n = len < (int)sizeof text - 1 ? len : (int)sizeof text - 1;
            memcpy(text, value, (size_t)n);
            text[n] = '\0';
            // A NUL inside the value, or a value cut to fit the buffer, makes the two lengths
            // differ. The bytes "ab", NUL, "cd" give a strlen of 2 against a len of 5, and the
            // group is refused instead of becoming "ab".
            if ((int)strlen(text) != len) {
                ZLOG(4, "Group attribute for STA %s is not text", zaqStaColonMacStr(ctx));
                rc = -3;
            }
        }
    }
    if (rc == 0) {
        ctx->groupName = strdup(text);
        if (!ctx->groupName)
            rc = -2;
        else
            ZLOG(6, "User %s on STA %s has group %s", zaqStaUserStr(ctx), zaqStaColonMacStr(ctx), ctx->groupName);
    }
    if (rc != 0)
        ZLOG(6, "No HVX_GROUP attribute returned from RADIUS for user: %s on STA %s", zaqStaUserStr(ctx),
             zaqStaColonMacStr(ctx));
    return rc;
}

// Sets ctx->sessionTimeout from the answer. If the attribute is absent or not four bytes long the
// field keeps its value; both handlers ignore the result, so that alone does not stop a station.
int extractSessionTimeoutFromRadius(tZaqStaContext *ctx, tHvxRadMsg *response)
{
    const uint8_t *value = nullptr;
    int len = hvxRadGetAttr(response, 27, &value);
    const char *mac = zaqStaColonMacStr(ctx);
    if (len >= 0 && len != 4)
        ZLOG(4, "Session-Timeout attribute for STA %s (aid %d, radio %d, userId %s) was of length %d (and not 4)", mac,
             ctx->aid, ctx->radioId, zaqStaUserStr(ctx), len);
    if (len != 4) {
        ZLOG(6, "Could not obtain Session-Timeout attribute from RADIUS for STA %s (aid %d, radio %d, userId %s)",
             zaqStaColonMacStr(ctx), ctx->aid, ctx->radioId, zaqStaUserStr(ctx));
        return len < 0 ? HVX_RAD_RC_ATTR_NOT_FOUND : -3;
    }
    uint32_t secs = hvxAsfGet32(value);
    // Clamped to 60..2147483: a value of 10 becomes 60, and 4294967295 becomes 2147483.
    uint32_t kept = secs < kMinSessionTimeout ? kMinSessionTimeout : (secs > kMaxSessionTimeout ? kMaxSessionTimeout : secs);
    if (kept != secs)
        ZLOG(5, "Session-Timeout of %lu secs for STA %s is out of bounds; using %lu", (unsigned long)secs,
             zaqStaColonMacStr(ctx), (unsigned long)kept);
    ctx->sessionTimeout = kept;
    ZLOG(5, "Obtained Session-Timeout of %lu secs from RADIUS for STA %s (aid %d, radio %d, userId %s)",
         (unsigned long)kept, zaqStaColonMacStr(ctx), ctx->aid, ctx->radioId, zaqStaUserStr(ctx));
    return 0;
}

// Handles the server's answer to an EAP request. It brings the station context up to date first
// and posts the event to the backend machine last, because the event acts on what is stored here:
// the message, the identifier, the State and the keys.
int radiusEapHandler(tZaqStaContext *ctx, tHvxRadMsg *response)
{
    int code = hvxRadGetCode(response);
    const uint8_t *eap = nullptr;
    int eapLen = hvxRadGetAttr(response, HVX_RAD_ATTR_EAP_MESSAGE, &eap);
    const char *host;
    int port;
    currentServerOf(ctx, &host, &port);
    backendFsm *be = ctx->backendFsm;
    if (!be) {
        ZLOG(5, "RADIUS answer for STA %s, which has no EAP exchange running", zaqStaColonMacStr(ctx));
        return -3;
    }
    // A challenge is relayed only with an EAP request in it: anything else
    // would send the station nothing, or its own response back.
    if (code == HVX_RAD_CODE_ACCESS_CHALLENGE && (eapLen < 5 || eap[0] != EAP_CODE_REQUEST)) {
        ZLOG(4, "Access-Challenge from RADIUS server %s:%d for STA %s carries no EAP request; refused", host, port,
             zaqStaColonMacStr(ctx));
        backendFsmProcessEvent(be, eZAQ_EV_AUTH_FAIL);
        return -3;
    }
    if (eapLen > 0) {
        if (gZaq.logLevel > 5)
            hvxAsfLogMsg(6, nullptr, 0, nullptr, " rx:   EAP : %s", hvxEapHdrStr(eap));
        tHvxAsfPacket *p = nullptr;
        // The room in front lets zaqTxEapReq add the link headers to this same packet.
        if (hvxAsfPacketAllocateExplicit(&p, (uint32_t)(eapLen + kEapHeadroom + 16), kEapHeadroom) < 0) {
            ZLOG(2, "Could not allocate packet to store incoming EAP message from RADIUS server!");
            return -1;
        }
        hvxAsfPacketAppendBytes(p, eap, eapLen);
        // The station's own response is replaced by the server's message, for an accept or a
        // reject too if it carries one.
        hvxAsfPacketFree(ctx->eapMsg);
        ctx->eapMsg = p;
    }
    // Forgets the previous request; otherwise zaqTxEapReq would find it and repeat it instead of
    // sending the new one.
    zaqSetStaLastEapReq(ctx, nullptr);
    switch (code) {
    case HVX_RAD_CODE_ACCESS_CHALLENGE: {
        ZLOG(7, "Got access-challenge for %s!", zaqStaColonMacStr(ctx));
        gZaqEapCounters.challenges++;
        // zaqTxEapReq copies this identifier to lastEapReqId, and the station's next response is
        // checked against it.
        ctx->eapId = eap[1];
        const uint8_t *state = nullptr;
        int stateLen = hvxRadGetAttr(response, HVX_RAD_ATTR_STATE, &state);
        // Stored before the event, ready for the next Access-Request to carry it back.
        if (stateLen > 0)
            zaqSetStaRadiusState(ctx, state, (unsigned)stateLen);
        backendFsmProcessEvent(be, eZAQ_EV_EAP_REQUEST);
        return 0;
    }
    case HVX_RAD_CODE_ACCESS_ACCEPT: {
        ZLOG(7, "Got access-accept for %s!", zaqStaColonMacStr(ctx));
        // Counted on arrival, so an accept that is then refused for its keys or group is in this
        // counter as well. MAC-ACL answers share the accepts and rejects counters.
        gZaqEapCounters.accepts++;
        answerEapId(ctx, eap, eapLen);
        // An accept without both keys ends as a failure, since the station would have no PMK for
        // the key exchange that follows.
        if (extractPmkFromRadius(ctx, response) < 0) {
            ZLOG(4, "STA %s (aid %d, radio %d, userId %s) cannot get authorized because ACCESS-ACCEPT from RADIUS "
                    "server %s:%d in zone %s did not contain legal MS-MPPE keys",
                 zaqStaColonMacStr(ctx), ctx->aid, ctx->radioId, zaqStaUserStr(ctx), host, port, zoneNameOf(ctx));
            backendFsmProcessEvent(be, eZAQ_EV_AUTH_FAIL);
            return -1;
        }
        // An attribute that is there but unreadable refuses the station, while an absent one lets
        // it through without a group.
        if (!groupReadable(ctx, response, true)) {
            backendFsmProcessEvent(be, eZAQ_EV_AUTH_FAIL);
            return 0;
        }
        extractSessionTimeoutFromRadius(ctx, response);
        // Cached once the session timeout is known: it bounds the PMKSA.
        zaqCachePmkSa(ctx);
        backendFsmProcessEvent(be, eZAQ_EV_AUTH_SUCCESS);
        return 0;
    }
    case HVX_RAD_CODE_ACCESS_REJECT:
        gZaqEapCounters.rejects++;
        faultLogAccessReject(ctx);
        // Taken before the event, so that the EAP-Failure sent for it carries the identifier the
        // station expects.
        answerEapId(ctx, eap, eapLen);
        backendFsmProcessEvent(be, eZAQ_EV_AUTH_FAIL);
        return 0;
    default:
        ZLOG(4, "RADIUS type not expected: %d for STA %s from radius server %s:%d in zone %s", code,
             zaqStaColonMacStr(ctx), host, port, zoneNameOf(ctx));
        backendFsmProcessEvent(be, eZAQ_EV_AUTH_FAIL);
        return 0;
    }
}

// Handles the answer to a MAC-ACL lookup. Only accept and reject have a meaning here; any other
// code, an Access-Challenge included, counts as a refusal, because the lookup has no EAP exchange
// to continue. No keys are taken from the answer.
int radiusAclHandler(tZaqStaContext *ctx, tHvxRadMsg *response)
{
    int code = hvxRadGetCode(response);
    aclLookupFsm *fsm = ctx->aclLookupFsm;
    // An answer can arrive after the lookup has gone; it is logged and dropped, with 0 as the
    // result.
    if (!fsm) {
        ZLOG(5, "RADIUS answer for STA %s, which has no MAC-ACL lookup running", zaqStaColonMacStr(ctx));
        return 0;
    }
    const char *host;
    int port;
    currentServerOf(ctx, &host, &port);
    switch (code) {
    case HVX_RAD_CODE_ACCESS_ACCEPT: {
        ZLOG(7, "Got access-accept for %s!", zaqStaColonMacStr(ctx));
        gZaqEapCounters.accepts++;
        groupReadable(ctx, response, false); // a MAC-ACL lookup is accepted all the same
        // Group and timeout are stored before the success event, so the state machine finds them
        // in place.
        extractSessionTimeoutFromRadius(ctx, response);
        aclLookupFsmProcessEvent(fsm, eZAQ_EV_AUTH_SUCCESS);
        return 0;
    }
    case HVX_RAD_CODE_ACCESS_REJECT:
        gZaqEapCounters.rejects++;
        faultLogAccessReject(ctx);
        aclLookupFsmProcessEvent(fsm, eZAQ_EV_AUTH_FAIL);
        return 0;
    default:
        ZLOG(4, "RADIUS type not expected: %d for STA %s from radius server %s:%d in zone %s", code,
             zaqStaColonMacStr(ctx), host, port, zoneNameOf(ctx));
        aclLookupFsmProcessEvent(fsm, eZAQ_EV_AUTH_FAIL);
        return 0;
    }
}
