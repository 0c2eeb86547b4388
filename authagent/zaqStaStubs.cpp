// The IEEE 802.1X authenticator, backend machine and RADIUS relay, reduced to
// what a pre-shared-key agent needs: no EAP station is ever created (its
// creation fails, so the radio manager gets a refusal), no MAC-ACL lookup
// request can be sent, and RADIUS datagrams are dropped. Replaced whole when
// the 802.1X side arrives.
#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "zaqStation.h"

int zaqInitRadius(void) { return 0; }

int zaqResetRadiusConnectionsInZone(tZaqAuthZone *zone)
{
    if (!zone)
        return -4;
    zone->curServer = 0;
    return 0;
}

int zaqResetAllRadiusConnections(void)
{
    for (uint32_t i = 0; i < gZaq.numZones; i++)
        zaqResetRadiusConnectionsInZone(&gZaq.zones[i]);
    return zaqResetRadiusConnectionsInZone(&gZaq.defaultZone);
}

void zaqRadiusHandler(tHvxZaqIpcEvent *record)
{
    if (!record)
        return;
    hvxAsfPacketFree(record->packet);
    delete record;
}

int zaqRadiusTimerExpired(void *) { return -1; }
int zaqClearRadiusContext(tZaqStaContext *ctx) { return ctx ? 0 : -4; }

int zaqTxRadiusAclReq(tZaqStaContext *ctx)
{
    ZLOG(4, "No RADIUS relay to look up STA %s", zaqStaMacStr(ctx));
    return -1;
}

int authFsmCreate(tZaqStaContext *ctx)
{
    ZLOG(4, "No 802.1X authenticator for STA %s with authType %d", zaqStaMacStr(ctx), (int)ctx->authType);
    return -1;
}

int authFsmFree(tZaqStaContext *ctx) { return ctx ? 0 : -4; }
int authFsmProcessEvent(void *, int) { return -1; }
int backendFsmFree(tZaqStaContext *ctx) { return ctx ? 0 : -4; }
int backendFsmProcessEvent(void *, int) { return -1; }

int zaqAuthEapHandler(int, tHvxAsfPacket *, const uint8_t *src)
{
    ZLOG(6, "Found no context for STA %s!", hvxAsfHexStr(src, 6));
    return -1;
}
