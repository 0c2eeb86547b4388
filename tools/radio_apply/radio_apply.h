/* radio_apply: applies the device's NVRAM wireless settings (the wl_ keys)
 * to both configuration files through the SDK library, resets them to the
 * factory files, or switches radio 0 on or off. */
#ifndef HVX_RADIO_APPLY_H
#define HVX_RADIO_APPLY_H

#include "hvxSdkAppsIf.h"

/* Reads the wl_ keys and stores them with the SDK setters, in order. 0, a
 * negative code naming the first missing key (-3 also for a bad channel
 * list), 88 for a MAC access list count beyond the list, 90 for an
 * incomplete list, 91 for a failed allocation, or the failing setter's
 * result. Every step before a failure stays stored; nothing is committed. */
int do_radio_apply(void);

/* The NVRAM key name followed by index (the plain name for index -1) as a
 * MAC address text: its first 12 characters as six pairs joined by ":". */
void getNvramMacAddr(const char *name, int index, char out[18]);

/* The text of a result code: the table entry for 1 to 115, else "". */
const char *getHvxSdkRcStr(int rc);

/* The program: one command word; the exit status. */
int radioApplyMain(int argc, char **argv);

#endif
