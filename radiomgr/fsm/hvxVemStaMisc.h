/* Station machines' internals shared by their sources. */
#ifndef HVX_VEM_STA_MISC_H
#define HVX_VEM_STA_MISC_H

#include "hvxVemFsmEngine.h"

const char *staStateNameOf(int state);
const char *staAscStateNameOf(int state);
const char *staDascStateNameOf(int state);

/* Association machine timers: the current argument becomes the timer's. */
void startStaAscAuthTmr(tHvxVemEventArgs *arg);
void stopStaAscAuthTmr(tHvxVemEventArgs *arg);
int cancelStaAscAuthTmr(tHvxVemEventArgs *arg);
void startStaAscCntxTmr(tHvxVemEventArgs *arg);
void stopStaAscCntxTmr(tHvxVemEventArgs *arg);
int cancelStaAscCntxTmr(tHvxVemEventArgs *arg);
void startStaAscAthrzTmr(tHvxVemEventArgs *arg);
void stopStaAscAthrzTmr(tHvxVemEventArgs *arg);
int cancelStaAscAthrzTmr(tHvxVemEventArgs *arg);

/* Disassociation machine timer. */
void startStaDascDisAscTmr(tHvxVemEventArgs *arg);
void stopStaDascDisAscTmr(tHvxVemEventArgs *arg);
int cancelStaDascDisAscTmr(tHvxVemEventArgs *arg);

/* Posts between the station machines (the argument travels on). */
int sendStaAscScss(tHvxVemEventArgs *arg);
int sendStaAscFail(tHvxVemEventArgs *arg);
int sendStaDisAscDone(tHvxVemEventArgs *arg);

#endif
