/* Radio machines' internals shared by their sources. */
#ifndef HVX_VEM_RAD_MISC_H
#define HVX_VEM_RAD_MISC_H

#include "hvxVemFsmEngine.h"

/* Radio persona machine timers: start (with a fresh argument made by the
 * caller or from the current one), stop (frees the timer's argument),
 * cancel (inside the expiry event). */
void startRadApSttTmr(tHvxVemEventArgs *arg);
void startRadApSttTmrWith(tHvxVemEventArgs *fresh);
void stopRadApSttTmr(tHvxVemEventArgs *arg);
int cancelRadApSttTmr(tHvxVemEventArgs *arg);
void startRadApStpTmr(tHvxVemEventArgs *arg);
void startRadApStpTmrWith(tHvxVemEventArgs *fresh);
void stopRadApStpTmr(tHvxVemEventArgs *arg);
int cancelRadApStpTmr(tHvxVemEventArgs *arg);

/* AP tear-down timer. */
void startRadDsbApStpBssRspTmr(tHvxVemEventArgs *arg);
void stopRadDsbApStpBssRspTmr(tHvxVemEventArgs *arg);
int cancelRadDsbApStpBssRspTmr(tHvxVemEventArgs *arg);

/* Channel-selection timers. */
void startRadChlSelPrdDfsTmr(tHvxVemEventArgs *arg);
void stopRadChlSelPrdDfsTmr(tHvxVemEventArgs *arg);
int cancelRadChlSelPrdDfsTmr(tHvxVemEventArgs *arg);
void startRadChlSelSttChlSelTmr(tHvxVemEventArgs *arg);
void stopRadChlSelSttChlSelTmr(tHvxVemEventArgs *arg);
int cancelRadChlSelSttChlSelTmr(tHvxVemEventArgs *arg);
void startRadChlSelSwchChlTmr(tHvxVemEventArgs *arg);
void stopRadChlSelSwchChlTmr(tHvxVemEventArgs *arg);
int cancelRadChlSelSwchChlTmr(tHvxVemEventArgs *arg);
void startRadChlSelRdrDetTmr(tHvxVemEventArgs *arg);
void stopRadChlSelRdrDetTmr(tHvxVemEventArgs *arg);
int cancelRadChlSelRdrDetTmr(tHvxVemEventArgs *arg);

#endif
