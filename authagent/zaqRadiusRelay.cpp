// RADIUS relay: one socket per server of a zone, at most one pending request
// per station with its retransmission timer, answers matched by Identifier
// and checked with the shared secret before they reach the station, and the
// round-robin switch of a zone whose server stopped answering.
//
// A pending request belongs to its station alone (ctx->radiusReq); the
// request table only points at it. Whoever ends the wait (answer, give-up,
// a new request, the station's end) takes the table entry out first and then
// releases the request once.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <new>
#include <vector>

#include "hvxAsfHashTable.h"
#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "hvxSsmIe.h"
#include "zaqAclLookupFsm.h"
#include "zaqEapAuth.h"

namespace {

// Bounds of the agent-wide retransmission settings: a request is sent at
// least once, and a timer is neither zero nor longer than a minute.
constexpr uint32_t kMaxRadiusTimeout = 60;
// With both settings at their upper bounds a request waits through 10 timer periods of 60 seconds,
// so a station is held for at most about 600 seconds before the relay gives up.
constexpr uint8_t kMaxRadiusTries = 10;
// Caps one wakeup, so a steady stream of answers cannot keep the agent from its other work;
// datagrams beyond the 64th stay in the socket.
constexpr int kMaxReadsPerWakeup = 64;
// At most one line a while about dropped unsigned answers: a flood of them
// must not flood the log.
constexpr unsigned kUnsignedAnswerLineSecs = 10;
// Its window outlives a configuration reset, or every commit would open a
// new one.
tHvxAsfLogLimit gUnsignedAnswerLine;
// Room for the answers of every pending Identifier at once.
constexpr int kRadiusRcvBuf = 1 << 20;

// The setting is stored unchecked and bounded here at each use, so a changed value counts from the
// next timer start. A setting of 0 gives 1 second, 90 gives 60.
uint32_t radiusTimeoutSecs()
{
    uint32_t t = gZaq.radiusTimeout;
    if (t < 1)
        return 1;
    return t > kMaxRadiusTimeout ? kMaxRadiusTimeout : t;
}

// The first transmission counts as a try. A setting of 0 therefore becomes 1, which means one send
// and no retransmission: the first expiry already gives up.
uint8_t radiusMaxTries()
{
    uint8_t n = gZaq.radiusMaxTries;
    if (n < 1)
        return 1;
    return n > kMaxRadiusTries ? kMaxRadiusTries : n;
}

// Gives an empty string instead of null, so the result can go straight to a %s.
const char *zoneName(const tZaqAuthZone *zone)
{
    return zone && zone->name ? zone->name : "";
}

// The index is checked on every use because the server list may be shorter than when curServer was
// set: index 2 in a zone that now has one server gives null, not a stale entry.
tZaqRadiusServer *currentServer(tZaqAuthZone *zone)
{
    if (!zone || zone->curServer >= zone->numServers)
        return nullptr;
    return &zone->servers[zone->curServer];
}

// Takes the table entry of this very request out and frees its record.
void dropTableEntry(tHvxRadMsg *request)
{
    tHvxAsfHashTable *table = hvxRadGetRequestTable();
    if (!table || !request)
        return;
    tRadiusContext *context = nullptr;
    // The lookup goes by the message, so it could find an entry that another request holds.
    // Comparing the pointers keeps that other station's entry in the table.
    if (hvxRadFindPendingRequest(request, &context) != 0 || !context || context->request != request)
        return;
    void *value = nullptr;
    // The table hands back the record it stored, which hvxRadStoreRequestContext allocated. Only
    // that record is deleted here; the request stays with the caller.
    hvxAsfHashTableRemove(table, request, &value);
    delete static_cast<tRadiusContext *>(value);
}

void closeZoneSockets(tZaqAuthZone *zone)
{
    // Closes the sockets of all servers in the zone, not just the current one, since a switch to
    // the next server leaves the earlier socket open.
    for (unsigned i = 0; i < zone->numServers && i < ZAQ_MAX_ZONE_SERVERS; i++) {
        tZaqRadiusServer &server = zone->servers[i];
        if (!server.conn)
            continue;
        zaqMarkHandleClosed(server.conn); // queued datagrams of it are dropped
        // The descriptor leaves the event loop before it is closed; otherwise the loop could watch
        // a closed descriptor, or one the system has since given to another socket. The null
        // pointer afterwards makes getRadiusConn open a new one.
        hvxAsfIpcUnSetFd(server.conn);
        hvxAsfIpcClose(server.conn);
        server.conn = nullptr;
    }
}

// What the relay calls back, set by zaqRadiusRegisterCallbacks.
struct {
    // Preset to the relay's own functions, so the pointers can be called before any registration.
    tHvxAsfTimerCallback timer = zaqRadiusTimerCallback;
    tZaqRadiusSendOp send = sendRadiusRequest;
    tZaqRadiusUnreachableOp unreachable = unreachableRadiusServer;
} gRelayOps;

// An answer dropped for carrying no Message-Authenticator: a line, unless
// one was written in the last kUnsignedAnswerLineSecs; the next line counts
// the ones dropped in between.
void logUnsignedAnswer(int code, int id, const char *peer, int peerPort)
{
    uint32_t held = 0;
    if (!hvxAsfLogLimitPass(&gUnsignedAnswerLine, kUnsignedAnswerLineSecs, &held))
        return;
    // The longest text is 42 characters, with a ten-digit count, so it fits with its terminator.
    // It stays empty when no line was held back.
    char more[48] = "";
    if (held)
        snprintf(more, sizeof more, " (and %u more since the last line)", held);
    ZLOG(4, "RADIUS %s (RAD ID=%d) from %s:%d carries no Message-Authenticator: dropped%s. A server that cannot "
            "sign its answers needs radiusRequireMsgAuth=false.",
         zaqRadiusCodeStr(code), id, peer, peerPort, more);
}

// The default zone lives outside the array and is visited last. The callback cannot end the walk,
// so one that looks for a single zone has to ignore the calls after its match.
template <typename F> void forEachZone(F f)
{
    for (uint32_t i = 0; i < gZaq.numZones && i < ZAQ_MAX_ZONES; i++)
        f(&gZaq.zones[i]);
    f(&gZaq.defaultZone);
}

} // namespace

// The bpInd flag is tested first, so such a station belongs to the default zone even if it also
// has an SSID configuration. Null means that no zone can be determined, and callers must test for
// it.
tZaqAuthZone *zaqStaZone(const tZaqStaContext *ctx)
{
    if (!ctx)
        return nullptr;
    if (ctx->bpInd)
        return &gZaq.defaultZone;
    return ctx->ssidCfg ? ctx->ssidCfg->zone : nullptr;
}

// All three callbacks are checked before the first is stored, so a refused call changes nothing. A
// failing table set-up, in contrast, leaves the new callbacks in place.
int zaqRadiusRegisterCallbacks(tHvxAsfTimerCallback timer, tZaqRadiusSendOp send,
                               tZaqRadiusUnreachableOp unreachable)
{
    if (!timer || !send || !unreachable)
        return -4;
    gRelayOps.timer = timer;
    gRelayOps.send = send;
    gRelayOps.unreachable = unreachable;
    int rc = hvxRadInitRequestTable();
    return rc < 0 ? rc : 0;
}

int zaqInitRadius(void)
{
    int rc = zaqRadiusRegisterCallbacks(zaqRadiusTimerCallback, sendRadiusRequest, unreachableRadiusServer);
    return rc < 0 ? rc : 0;
}

const char *zaqStaColonMacStr(const tZaqStaContext *ctx)
{
    // One buffer is shared by all calls: the text holds until the next call, so two stations
    // cannot be named in the same log line. Six bytes give 17 characters plus the terminator.
    static char text[18];
    text[0] = '\0';
    if (ctx) {
        const uint8_t *m = ctx->staMac;
        snprintf(text, sizeof text, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    return text;
}

void zaqWarnEmptyRadiusSecrets(void)
{
    forEachZone([](tZaqAuthZone *zone) {
        for (unsigned i = 0; i < zone->numServers && i < ZAQ_MAX_ZONE_SERVERS; i++)
            if (zone->servers[i].secretLen == 0)
                ZLOG(4, "Zone %s: RADIUS server %s:%d has no shared secret; its answers are checked with the empty "
                        "secret, which anyone can forge",
                     zoneName(zone), zone->servers[i].address ? zone->servers[i].address : "",
                     zone->servers[i].port);
    });
}

// Finds the current server of the station's zone and opens its socket on first use; later calls
// reuse it for all stations of the zone. The zone keeps the socket, so the caller must not close
// the handle.
int getRadiusConn(tZaqStaContext *ctx, tHvxAsfIpc **handle, tZaqRadiusServer **server)
{
    *handle = nullptr;
    *server = nullptr;
    tZaqAuthZone *zone = zaqStaZone(ctx);
    if (!zone || zone->numServers == 0) {
        ZLOG(4, "Zone %s is not defined for SSID %s", ctx && ctx->ssidCfg ? ctx->ssidCfg->zoneName : "",
             ctx ? ctx->ssid : "");
        return -1;
    }
    tZaqRadiusServer *s = currentServer(zone);
    if (!s)
        return -1;
    // Stays 0 when the socket is already open, so only a call that opens one can report a connect
    // or option error.
    int rc = 0;
    if (!s->conn) {
        tHvxAsfIpc *h = hvxAsfIpcOpenWithLocalAddr(32, SOCK_DGRAM, 0, gZaq.mgmtIpText);
        if (!h) {
            ZLOG(3, "hvxAsfIpcOpen failed for Zone %s, RADIUS %s:%d, - %s", zoneName(zone), s->address, s->port,
                 strerror(errno));
            return -1;
        }
        // The handle is registered as its own callback argument, which is how postRadiusMessage
        // knows the socket to read.
        hvxAsfIpcSetFd(h, postRadiusMessage, h);
        int rcvBuf = kRadiusRcvBuf;
        // The result is not checked: with a smaller buffer the relay still works, it just loses
        // answers sooner in a burst.
        hvxAsfIpcSetSockOpt(h, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
        // Connecting a datagram socket fixes its peer but exchanges nothing with it, so success
        // does not show that the server is running. A dead server is noticed through the
        // retransmission timer.
        rc = hvxAsfIpcConnect(h, s->address, s->port, -1);
        if (rc < 0) {
            ZLOG(3, "hvxAsfIpcConnect failed for Zone %s, RADIUS %s:%d - %s", zoneName(zone), s->address, s->port,
                 strerror(errno));
        } else {
            int priority = 6;
            rc = hvxAsfIpcSetSockOpt(h, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority);
            if (rc < 0)
                ZLOG(3, "hvxAsfIpcSetSockOpt failed for Zone %s, RADIUS %s:%d - %s", zoneName(zone), s->address,
                     s->port, strerror(errno));
        }
        s->conn = h;
    }
    *handle = s->conn;
    *server = s;
    return rc < 0 ? rc : 0;
}

// Used for the first send and for retransmissions alike. It leaves the request with its owner, and
// a repeat carries the same Identifier, so an answer to any copy matches the one table entry.
// Success returns the send result, which may be above zero.
int sendRadiusRequest(tHvxRadMsg *request, tHvxAsfIpc *handle)
{
    if (!request || !handle)
        return -4;
    const uint8_t *bytes = nullptr;
    int len = hvxRadGetMsg(request, &bytes);
    int rc = hvxAsfIpcSend(handle, bytes, len);
    if (rc < 0) {
        ZLOG(4, "Write to RADIUS socket returned %d due to %s!", rc, strerror(errno));
        return rc;
    }
    return rc;
}

namespace {

// One datagram of the socket into the event queue; false when none was read.
bool readRadiusDatagram(tHvxAsfIpc *h)
{
    tHvxAsfPacket *packet = nullptr;
    if (hvxAsfPacketAllocateExplicit(&packet, HVX_RAD_MAX_PKT_LEN, 0) < 0)
        return false;
    // Three outcomes follow: above zero a datagram was read, zero means an empty read, below zero
    // an error. Only the first can lead to an event.
    int n = hvxAsfPacketRecvIpc(packet, h);
    if (n > 0) {
        tHvxZaqIpcEvent *record = nullptr;
        int rc = zaqCreateIpcEvent(&record, h, packet);
        if (rc < 0) {
            ZLOG(3, "Discarding RADIUS message because zaqCreateIpcEvent failed (%d)", rc);
        } else if (hvxAsfEventQPost(gZaqEventQ, eZAQ_EV_RADIUS_RX, record) < 0) {
            // Deleting the record does not release its packet, so control still goes on to the
            // free below.
            delete record;
        } else {
            // The queued event now carries the packet and zaqRadiusHandler will release it, so
            // this path must leave before the free.
            return true;
        }
    } else if (n < 0) {
        ZLOG(4, "Could not read RADIUS packet: %s", strerror(errno));
    } else {
        ZLOG(6, "Got 0 bytes from RADIUS socket!");
    }
    hvxAsfPacketFree(packet);
    // A datagram that was read but could not be queued still counts as read. It has left the
    // socket, so the caller may go on to the next one.
    return n > 0;
}

} // namespace

// Answers for many stations come in bursts: the socket is read empty (up to
// a bound) so that its receive buffer does not overflow between passes.
void postRadiusMessage(void *handle)
{
    auto *h = static_cast<tHvxAsfIpc *>(handle);
    int fd = hvxAsfIpcGetSock(h);
    for (int i = 0; i < kMaxReadsPerWakeup; i++) {
        if (!readRadiusDatagram(h))
            return;
        // A zero timeout only asks whether more is waiting, so the next read does not block on an
        // empty socket. The first read needs no such question, because the wakeup already
        // announced data.
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN))
            return;
    }
}

int hvxRadStoreRequestContext(tZaqStaContext *ctx, tHvxRadMsg *request)
{
    if (!ctx || !request)
        return -4;
    // The record ties the request to its station, so that an answer, which carries only an
    // Identifier, can be led back to both.
    auto *context = new (std::nothrow) tRadiusContext{request, ctx};
    if (!context) {
        ZLOG(2, "hvxRadStoreRequestContext: Could not allocate tRadiusContext!");
        return -2;
    }
    int rc = insertRequestInTable(request, (uint8_t)hvxRadGetId(request), context);
    // A refused insert leaves the record with this function, so it is freed here. The request is
    // untouched and still the caller's.
    if (rc < 0)
        delete context;
    return rc;
}

// On success the station owns the request; on any error the caller still does and must release it.
// An earlier pending request may be gone even when the new one is refused.
int zaqStoreRadiusContext(tZaqStaContext *ctx, tHvxRadMsg *request)
{
    if (!ctx || !request || !zaqStaZone(ctx))
        return -4;
    if (ctx->radiusReq) {
        ZLOG(7, "Replacing pending RADIUS request id %d with new request id %d for STA %s (aid %d, radio %d, user %s)",
             hvxRadGetId(ctx->radiusReq), hvxRadGetId(request), zaqStaColonMacStr(ctx), ctx->aid, ctx->radioId,
             zaqStaUserStr(ctx));
        // Has to happen before the new timer start, because clearing also stops the station's
        // timer.
        zaqClearRadiusContext(ctx);
    }
    // The timer is created once per station and reused for later requests.
    if (!ctx->radiusTimer) {
        ctx->radiusTimer = zaqTimerCreate(gRelayOps.timer, ctx);
        if (!ctx->radiusTimer) {
            ZLOG(3, "Could not create timer: %s!", strerror(errno));
            return -1;
        }
    }
    // A request whose timer cannot run would wait for ever: refused, like
    // one that could not be sent.
    if (zaqStartStaTimer(ctx, ctx->radiusTimer, radiusTimeoutSecs(), "RADIUS timer") < 0)
        return -1;
    // The station takes the request only once the table holds it, so a
    // refused store leaves the caller its sole owner.
    int rc = hvxRadStoreRequestContext(ctx, request);
    if (rc < 0) {
        // Without a stored request nothing could answer this wait, so the timer started above must
        // not go on running.
        zaqTimerStop(ctx->radiusTimer);
        return rc;
    }
    ctx->radiusReq = request;
    // The first transmission is try 1. With a limit of 3, the first two expiries send tries 2 and
    // 3 and the third expiry gives up.
    ctx->radiusTries = 1;
    return 0;
}

// Can be called at any time: without a pending request it just stops the timer and returns 0.
int zaqClearRadiusContext(tZaqStaContext *ctx)
{
    if (!ctx)
        return -4;
    zaqTimerStop(ctx->radiusTimer);
    tHvxRadMsg *request = ctx->radiusReq;
    if (!request)
        return 0;
    // The station lets go of the request before it is released, so no dangling pointer remains.
    // The release comes last because the table lookup and the log line still read the request.
    ctx->radiusReq = nullptr;
    dropTableEntry(request);
    ZLOG(7, "Deleted pending RADIUS request id %d for STA %s (aid %d, radio %d, user %s)", hvxRadGetId(request),
         zaqStaColonMacStr(ctx), ctx->aid, ctx->radioId, zaqStaUserStr(ctx));
    hvxRadFree(request);
    return 0;
}

// Hands the pending request and its station to the caller, who then owns the request. A caller may
// also pass the pending request itself as the response, which takes it out without the answer
// checks. On every error both outputs are null and the table is unchanged.
int hvxRadRemoveRequestContext(tZaqStaContext **ctx, tHvxRadMsg **request, tHvxRadMsg *response)
{
    if (ctx)
        *ctx = nullptr;
    if (request)
        *request = nullptr;
    if (!response || !ctx || !request)
        return -4;
    tRadiusContext *context = nullptr;
    int rc = hvxRadFindPendingRequest(response, &context);
    if (rc != 0)
        return rc;
    tHvxRadMsg *pending = context->request;
    // The answer is checked while the entry is still in place: one that
    // fails leaves the station waiting, its timer running. An empty secret
    // is checked like any other: it turns nothing off.
    if (pending != response) {
        // Needs the pending request because a Response Authenticator is computed over the Request
        // Authenticator as well as the secret. The secret is the one held by the request, not
        // looked up in the zone.
        rc = hvxRadVerifyResponse(response, pending, pending->secret, pending->secretLength);
        if (rc != 0) {
            ZLOG(6, "Incoming RADIUS response (ID: %d) failed shared-secret based check!", hvxRadGetId(response));
            return rc;
        }
        // A Response Authenticator alone can be forged by an MD5 collision:
        // only the Message-Authenticator makes an answer the server's.
        if (gZaq.radiusRequireMsgAuth && !response->msgAuth)
            return HVX_RAD_RC_NO_MSG_AUTH;
    }
    // The value handed back is the record already known as context, so it is deleted once, after
    // its two pointers have been read.
    void *value = nullptr;
    hvxAsfHashTableRemove(hvxRadGetRequestTable(), pending, &value);
    *ctx = context->station;
    *request = pending;
    delete context;
    return 0;
}

// Adds the station's side to the removal from the table: the link to the request and the timer.
// After a 0 the caller must free the request; after an error the station keeps waiting as before.
int zaqTakePendingRadiusRequest(tZaqStaContext **ctx, tHvxRadMsg **request, tHvxRadMsg *response)
{
    int rc = hvxRadRemoveRequestContext(ctx, request, response);
    if (rc != 0)
        return rc;
    if (!*request || !*ctx)
        return -4;
    // Compared by pointer, so a different request that the station may hold by now is not
    // unlinked.
    if ((*ctx)->radiusReq == *request)
        (*ctx)->radiusReq = nullptr;
    zaqTimerStop((*ctx)->radiusTimer);
    return 0;
}

// Only queues the expiry; the retransmission is decided when the event is handled. An answer can
// therefore arrive between the two, and zaqRadiusTimerExpired has to look at the pending request
// again.
void zaqRadiusTimerCallback(void *timerEvent)
{
    if (timerEvent && hvxAsfEventQPost(gZaqEventQ, eZAQ_EV_RADIUS_TIMER, timerEvent) < 0)
        ZLOG(3, "Could not post timer event %d", (int)eZAQ_EV_RADIUS_TIMER);
}

int zaqRadiusTimerExpired(void *owner)
{
    auto *ctx = static_cast<tZaqStaContext *>(owner);
    tZaqAuthZone *zone = zaqStaZone(ctx);
    if (!zone)
        return -4;
    tZaqRadiusServer *server = currentServer(zone);
    if (!server)
        return -1;
    if (!ctx->radiusReq)
        return 0; // answered or cancelled since the timer fired
    // The count is raised before sending, so a try that fails to go out is used up too and a
    // broken socket cannot prolong the wait.
    if (ctx->radiusTries < radiusMaxTries()) {
        ctx->radiusTries++;
        ZLOG(6, "Retransmitting (at #%d) for pending RADIUS request id %d for STA %s (aid %d, radio %d, user %s) to "
                "server %s in zone %s",
             ctx->radiusTries, hvxRadGetId(ctx->radiusReq), zaqStaColonMacStr(ctx), ctx->aid, ctx->radioId,
             zaqStaUserStr(ctx), server->address, zoneName(zone));
        tHvxAsfIpc *handle = nullptr;
        // A failed connection or send is not fatal here: the timer is started again either way and
        // the next expiry makes another attempt.
        if (getRadiusConn(ctx, &handle, &server) == 0)
            gRelayOps.send(ctx->radiusReq, handle);
        if (zaqStartStaTimer(ctx, ctx->radiusTimer, radiusTimeoutSecs(), "RADIUS timer") < 0)
            return zaqDisconnectSta(ctx);
        return 0;
    }
    gRelayOps.unreachable(ctx, zone); // the station is gone afterwards
    return 0;
}

int unreachableRadiusServer(tZaqStaContext *ctx, tZaqAuthZone *zone)
{
    // Read before the switch, so that the log line names the server that failed and not its
    // successor.
    tZaqRadiusServer *server = currentServer(zone);
    int ifIndex = ctx->radioId < ZAQ_MAX_RADIOS ? gZaq.radios[ctx->radioId].ifIndex : -1;
    ZLOG(5, "RADIUS server %s:%d in zone %s timed out too many times (timeout %d secs, %d tries) for STA %s (aid %d, "
            "radio if %d, user %s) on SSID %s",
         server ? server->address : "", server ? server->port : 0, zoneName(zone), (int)radiusTimeoutSecs(),
         (int)radiusMaxTries(), zaqStaColonMacStr(ctx), ctx->aid, ifIndex, zaqStaUserStr(ctx), ctx->ssid);
    // The switch comes first, so stations that authenticate again after being disconnected are
    // sent to the next server. All waiting stations of the zone are ended, as they share the
    // server; ctx can be among them and must not be used afterwards.
    zaqNextRadiusServer(zone);
    zaqRestartPendingRadiusAuths(zone);
    return 0;
}

int zaqNextRadiusServer(tZaqAuthZone *zone)
{
    if (!zone || zone->numServers == 0)
        return -4;
    // Wraps around: with 3 servers, index 2 becomes (2 + 1) % 3 = 0. A single server follows
    // itself. The check above keeps the divisor from being zero, and the result is a valid index,
    // so currentServer cannot return null below.
    zone->curServer = (uint8_t)((zone->curServer + 1) % zone->numServers);
    tZaqRadiusServer *s = currentServer(zone);
    ZLOG(5, "Zone %s: Switched to Radius server %s:%d.", zoneName(zone), s->address, s->port);
    return 0;
}

int zaqResetRadiusConnectionsInZone(tZaqAuthZone *zone)
{
    if (!zone)
        return -4;
    ZLOG(6, "Will reset all RADIUS server connections in zone %s", zoneName(zone));
    // Sockets go before the stations, so answers still queued from them no longer find a zone and
    // cannot reach a station.
    closeZoneSockets(zone);
    ZLOG(6, "Will restart all pending RADIUS authentications in zone %s", zoneName(zone));
    zaqRestartPendingRadiusAuths(zone);
    // A reset starts the round-robin over at the first server of the list.
    zone->curServer = 0;
    return 0;
}

int zaqResetAllRadiusConnections(void)
{
    forEachZone([](tZaqAuthZone *zone) { zaqResetRadiusConnectionsInZone(zone); });
    return 0;
}

int zaqResetZoneIfServer(tZaqAuthZone *zone, const char *host)
{
    if (!zone || !host)
        return -4;
    for (unsigned i = 0; i < zone->numServers && i < ZAQ_MAX_ZONE_SERVERS; i++) {
        // The match is by text, so a host name and its numeric address count as different. A match
        // on any server resets the whole zone, even if that server is not the current one.
        if (zone->servers[i].address && strcmp(zone->servers[i].address, host) == 0) {
            zaqResetRadiusConnectionsInZone(zone);
            // One reset covers all servers of the zone; going on would repeat it if the host is
            // listed twice.
            break;
        }
    }
    return 0;
}

int zaqResetRadiusConnectionsForServer(const char *host)
{
    forEachZone([host](tZaqAuthZone *zone) { zaqResetZoneIfServer(zone, host); });
    return 0;
}

int zaqZoneSocketIndex(const tHvxAsfIpc *handle, const tZaqAuthZone *zone)
{
    // A null handle must be refused, or it would match the first server whose socket is not open.
    if (!handle || !zone)
        return -4;
    for (unsigned i = 0; i < zone->numServers && i < ZAQ_MAX_ZONE_SERVERS; i++)
        if (zone->servers[i].conn == handle)
            return (int)i;
    return -1;
}

int zaqFindZoneBySocket(const tHvxAsfIpc *handle, tZaqAuthZone **zone)
{
    if (!zone)
        return -4;
    *zone = nullptr;
    int found = -1;
    forEachZone([&](tZaqAuthZone *z) {
        // The walk cannot be stopped, so once a zone is found the remaining calls do nothing and
        // the first match stands.
        if (*zone)
            return;
        int i = zaqZoneSocketIndex(handle, z);
        if (i >= 0) {
            *zone = z;
            found = i;
        }
    });
    return found;
}

const char *zaqRadiusCodeStr(int code)
{
    switch (code) {
    case HVX_RAD_CODE_ACCESS_ACCEPT: return "accept";
    case HVX_RAD_CODE_ACCESS_REJECT: return "reject";
    case HVX_RAD_CODE_ACCESS_CHALLENGE: return "chall.";
    default: return "(unexpected)";
    }
}

// Takes over the event and its packet. The answer is parsed, led from its socket to a zone and
// from its Identifier to a station, checked, and then passed to the station's EAP or ACL handler.
// The request and the answer are released here at the end, so the handlers must not free them.
void zaqRadiusHandler(tHvxZaqIpcEvent *record)
{
    if (!record)
        return;
    tHvxAsfIpc *handle = record->handle;
    tHvxAsfPacket *packet = record->packet;
    uint32_t peerAddr = 0;
    uint16_t peerPort = 0;
    // Not a reason to stop: the peer address is used for log lines only, while the zone is found
    // through the socket.
    if (zaqGetRadiusPeer(record, &peerAddr, &peerPort) < 0)
        ZLOG(3, "Could not obtain IPv4 peer endpoint from RADIUS IPC event!");
    delete record;
    char peer[INET_ADDRSTRLEN];
    // The bytes are printed in memory order, so an address in network order reads correctly on any
    // host byte order.
    const uint8_t *a = reinterpret_cast<const uint8_t *>(&peerAddr);
    snprintf(peer, sizeof peer, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    if (!packet) {
        ZLOG(3, "Could not obtain packet from RADIUS IPC event!");
        return;
    }
    tHvxRadMsg *response = nullptr;
    int rc = hvxRadCreateResponse(&response, packet);
    if (rc != 0) {
        ZLOG(6, "Could not create RADIUS response from packet received from %s:%d (retVal=%d)", peer, peerPort, rc);
        // A failed parse leaves the packet with this function. After a successful one it is
        // released along with the response.
        hvxAsfPacketFree(packet);
        return;
    }
    int code = hvxRadGetCode(response), id = hvxRadGetId(response);
    tZaqAuthZone *zone = nullptr;
    // The socket may have been closed by a reset while this event was queued; its handle then
    // belongs to no zone and the answer is dropped.
    if (zaqFindZoneBySocket(handle, &zone) < 0 || !zone) {
        ZLOG(4, "Could not find open connection to RADIUS server %s:%d!", peer, peerPort);
        ZLOG(4, "Unsolicited or LATE RADIUS response received from %s:%d: RAD CODE=%s, RAD ID=%d", peer, peerPort,
             zaqRadiusCodeStr(code), id);
        hvxRadFree(response);
        return;
    }
    tZaqStaContext *ctx = nullptr;
    tHvxRadMsg *request = nullptr;
    rc = zaqTakePendingRadiusRequest(&ctx, &request, response);
    // In this and the next two branches nothing was taken: request is still null, and the station
    // goes on waiting with its timer running.
    if (rc == HVX_RAD_RC_NO_MSG_AUTH) {
        logUnsignedAnswer(code, id, peer, peerPort);
    } else if (rc == HVX_RAD_RC_BAD_RESP_AUTH || rc == HVX_RAD_RC_BAD_MSG_AUTH) {
        ZLOG(4, "RADIUS response from %s:%d (RAD CODE=%s, RAD ID=%d) failed signature check! (Shared secret may be "
                "incorrect.)",
             peer, peerPort, zaqRadiusCodeStr(code), id);
    } else if (rc != 0) {
        tZaqRadiusServer *s = currentServer(zone);
        ZLOG(4, "Unsolicited or LATE RADIUS response received from %s:%d (RAD CODE=%s, RAD ID=%d)",
             s ? s->address : "", s ? s->port : 0, zaqRadiusCodeStr(code), id);
    } else {
        ZLOG(7, "Dorl: RADIUS Authentication Response: ctx=%lx req=%lx resp=%lx", (unsigned long)(uintptr_t)ctx,
             (unsigned long)(uintptr_t)request, (unsigned long)(uintptr_t)response);
        tZaqAuthZone *staZone = zaqStaZone(ctx);
        // The station's zone may have changed since the request was sent. An answer counts only if
        // it came over a socket of the zone the station belongs to now.
        if (staZone != zone) {
            ZLOG(4, "authZone config failed consistency check for STA %s (aid %d, radio %d) - Ignoring incoming RADIUS "
                    "RESPONSE from %s:%d (RAD CODE=%s, RAD ID=%d)!",
                 zaqStaColonMacStr(ctx), ctx->aid, ctx->radioId, peer, peerPort, zaqRadiusCodeStr(code), id);
            if (staZone)
                ZLOG(4, "STA ctx has zone %s instead of %s!", zoneName(staZone), zoneName(zone));
            else
                ZLOG(4, "STA ctx has NULL zone instead of %s!", zoneName(zone));
        } else {
            if (gZaq.logLevel > 5)
                hvxAsfLogMsg(6, nullptr, 0, nullptr, " rx: RADIUS: Server=%s:%d [%s], STA=%s, RAD CODE=%s, RAD ID=%d",
                             peer, peerPort, zoneName(zone), zaqStaColonMacStr(ctx), zaqRadiusCodeStr(code), id);
            // The station's own authentication type tells what it was waiting for: EAP stations
            // expect the next step of their exchange, while open, shared-key and PSK stations use
            // RADIUS for the ACL lookup.
            switch (ctx->authType) {
            case HVX_SSM_AUTH_LEG_EAP:
            case HVX_SSM_AUTH_RSN_EAP: radiusEapHandler(ctx, response); break;
            case HVX_SSM_AUTH_OPEN:
            case HVX_SSM_AUTH_SH_KEY:
            case HVX_SSM_AUTH_RSN_PSK: radiusAclHandler(ctx, response); break;
            default:
                ZLOG(5, "RADIUS response id %d was not expected for STA %s. Maybe RADIUS timeout needs to be "
                        "increased.",
                     id, zaqStaColonMacStr(ctx));
                break;
            }
        }
        ZLOG(7, "Dorl: RADIUS Authentication Response at error: ctx=%lx req=%lx resp=%lx",
             (unsigned long)(uintptr_t)ctx, (unsigned long)(uintptr_t)request, (unsigned long)(uintptr_t)response);
    }
    // The request is null if none was taken, and the comparison keeps one message from being freed
    // twice.
    if (request && request != response)
        hvxRadFree(request);
    hvxRadFree(response);
}

int checkStaPendingAuthForDelete(tZaqStaContext *ctx, const tZaqAuthZone *zone)
{
    tZaqAuthZone *staZone = nullptr;
    if (ctx->bpInd)
        staZone = &gZaq.defaultZone;
    else if (ctx->ssidCfg && ctx->ssidCfg->zone)
        staZone = ctx->ssidCfg->zone;
    else
        return 0;
    ZLOG(7, "Examining  %s to see if RADIUS reqd in zone %s...", zaqStaColonMacStr(ctx), zoneName(zone));
    if (staZone != zone)
        return 0;
    // A busy EAP exchange is enough by itself. An ACL lookup counts only while a request is
    // pending, so a station whose lookup has been answered is left alone.
    if (backendFsmBusy(ctx) || (ctx->aclLookupFsm && ctx->radiusReq)) {
        ZLOG(7, "Will add %s to list for deletion", zaqStaColonMacStr(ctx));
        return 1;
    }
    return 0;
}

int zaqRestartPendingRadiusAuths(tZaqAuthZone *zone)
{
    ZLOG(7, "Will examine all STA contexts for EAP authentication and ACL lookup in zone %s", zoneName(zone));
    tZaqStaContext **list = nullptr;
    int count = 0;
    // The -1 asks for the stations of all radios, since a zone is not tied to one radio. The array
    // handed back is this function's to free.
    int rc = collectStaOfRadio(-1, &list, &count);
    if (rc < 0)
        return rc;
    // Stations are picked first and disconnected afterwards, so no station is examined after the
    // disconnects have begun. Ending them is the restart: they have to authenticate anew.
    std::vector<tZaqStaContext *> taken;
    for (int i = 0; i < count; i++)
        if (checkStaPendingAuthForDelete(list[i], zone))
            taken.push_back(list[i]);
    free(list);
    for (tZaqStaContext *ctx : taken)
        zaqDisconnectSta(ctx);
    return 0;
}
