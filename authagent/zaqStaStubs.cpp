// Station side of the agent, reduced to what a radio-only agent needs:
// there are no stations, so every walk is empty and every station message
// is refused. Replaced whole when the station table and machines arrive.
#include "hvxAsfPacket.h"
#include "zaqStation.h"

int zaqFsmMgrInit(void) { return 0; }
int zaqInitRadius(void) { return 0; }
int zaqFreeAllStaOfRadio(unsigned) { return 0; }
int zaqFreeAllPmkSa(void) { return 0; }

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

int authFsmProcessEvent(void *, int) { return -1; }
int backendFsmProcessEvent(void *, int) { return -1; }
int zaqRadiusTimerExpired(void *) { return -1; }
int zaqReAuthTimerExpired(void *) { return -1; }
int zaqSessionTimerExpired(void *) { return -1; }
int authRsnFsmProcessEvent(void *, int) { return -1; }
int authRsnGroupKeyFsmProcessEvent(void *, int) { return -1; }

int zaqAuthEapHandler(int, tHvxAsfPacket *, const uint8_t *src)
{
    ZLOG(6, "Found no context for STA %s!", hvxAsfHexStr(src, 6));
    return -1;
}

int authEapolStartHandler(int, const uint8_t *src)
{
    ZLOG(6, "Found no context for STA %s!", hvxAsfHexStr(src, 6));
    return -1;
}

int authEapolKeyHandler(int, tHvxAsfPacket *, const uint8_t *src)
{
    ZLOG(4, "Found no context for STA %s!", hvxAsfHexStr(src, 6));
    return -1;
}

int zaqCreateStaContext(const tZaqVemStaAuthReq *) { return -1; }
int zaqGroupRekeyStationsOfRadio(unsigned) { return 0; }

int zaqVemStaDisassocInd(tHvxAsfPacket *) { return -1; }
int zaqVemMicFailureInd(tHvxAsfPacket *) { return -1; }

int zaqEvNotStaAssocComplete(tHvxAsfPacket *packet)
{
    uint8_t mac[6];
    if (hvxAsfPacketGetMacAddr(packet, mac) < 0)
        return -6;
    ZLOG(6, "Found no context for STA %s!", hvxAsfHexStr(mac, 6));
    return -1;
}
