/* What the agent's radio, transport and message code needs of the station
 * side (station table, state-machine manager, PMKSA cache, RADIUS relay,
 * TKIP countermeasures). zaqStaStubs.cpp stands in until that side is built. */
#ifndef ZAQ_STATION_H
#define ZAQ_STATION_H

#include "zaqAgent.h"

/* State-machine manager: station table, PMKSA cache, machine callback tables. */
int zaqFsmMgrInit(void);
/* RADIUS relay set-up, first step of zaqInitConnections. */
int zaqInitRadius(void);
/* Frees every station context of a radio; nothing is sent. */
int zaqFreeAllStaOfRadio(unsigned radioId);
int zaqFreeAllPmkSa(void);
int zaqResetRadiusConnectionsInZone(tZaqAuthZone *zone);
int zaqResetAllRadiusConnections(void);
/* Takes the record and its packet. */
void zaqRadiusHandler(tHvxZaqIpcEvent *record);

/* Timer events and machines of a station (owner as the timer was created). */
int authFsmProcessEvent(void *owner, int event);
int backendFsmProcessEvent(void *owner, int event);
int zaqRadiusTimerExpired(void *owner);
int zaqReAuthTimerExpired(void *owner);
int zaqSessionTimerExpired(void *owner);
int authRsnFsmProcessEvent(void *owner, int event);
int authRsnGroupKeyFsmProcessEvent(void *owner, int event);

/* EAPOL frames of a station (packet stays the caller's). */
int zaqAuthEapHandler(int radioId, tHvxAsfPacket *packet, const uint8_t *src);
int authEapolStartHandler(int radioId, const uint8_t *src);
int authEapolKeyHandler(int radioId, tHvxAsfPacket *packet, const uint8_t *src);

/* Creates the station of an authorisation request and starts its authentication. */
int zaqCreateStaContext(const tZaqVemStaAuthReq *req);
/* Passes a new group key to every station machine of the radio. */
int zaqGroupRekeyStationsOfRadio(unsigned radioId);

/* Station messages from the radio manager. */
int zaqVemStaDisassocInd(tHvxAsfPacket *packet);
int zaqVemMicFailureInd(tHvxAsfPacket *packet);
int zaqEvNotStaAssocComplete(tHvxAsfPacket *packet);

#endif
