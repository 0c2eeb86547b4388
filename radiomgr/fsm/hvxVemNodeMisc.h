/* Node machine internals shared by its sources. */
#ifndef HVX_VEM_NODE_MISC_H
#define HVX_VEM_NODE_MISC_H

#include "hvxVemFsmEngine.h"

/* Declares the node machine's helpers, nearly all of which take the event argument and return
   either nothing or an int, so node and radio are reached through that argument. assignBothBands
   works on a radio context directly, and getRadSttFailTmrId needs just a radio index. */
void setNodeEthUp(tHvxVemEventArgs *arg);
void clrNodeEthUp(tHvxVemEventArgs *arg);
void setNodeRadUp(tHvxVemEventArgs *arg);
void clrNodeRadUp(tHvxVemEventArgs *arg);
void setNodeReady(tHvxVemEventArgs *arg);

int ethUpWless(tHvxVemEventArgs *arg);
int ethUpDsb(tHvxVemEventArgs *arg);
int radUpWired(tHvxVemEventArgs *arg);
int radUpDsb(tHvxVemEventArgs *arg);
int radDownWired(tHvxVemEventArgs *arg);
int radDownWless(tHvxVemEventArgs *arg);
int radDownDsb(tHvxVemEventArgs *arg);

void setPersonaForRadio(tHvxVemEventArgs *arg);
void assignBothBands(tHvxVemRadContext *radio);
void stopNodeR0SttFailTmr(tHvxVemEventArgs *arg);
int cancelNodeR0SttFailTmr(tHvxVemEventArgs *arg);
int cancelNodeRdrAgeTmr(tHvxVemEventArgs *arg);
int cancelNodeCfgReqTmr(tHvxVemEventArgs *arg);
int getRadSttFailTmrId(int radioIdx);

#endif
