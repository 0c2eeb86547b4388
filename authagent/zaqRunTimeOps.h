/* Operations the agent offers for run-time changes of its configuration and
 * radio table. Nothing in the system calls them yet: a management path that
 * wants to change a WEP key, a timeout or a radio's PAE role without a
 * configuration reset has them ready. WEP operations name the radio device by
 * its interface name (-3 when it is unknown); results are 0 unless stated. */
#ifndef ZAQ_RUN_TIME_OPS_H
#define ZAQ_RUN_TIME_OPS_H

#include <stdint.h>

/* WEP key results of the text and length checks. */
enum { ZAQ_RC_WEP_KEY_LEN = -1051, ZAQ_RC_WEP_KEY_TEXT = -1052 };

/* Key index 1..4; length at most 13. While the system is configured the
 * length must be the device's WEP key length (-1051); an all-zero key is
 * refused (-1052). A key shorter than the device's key length is padded
 * with zero bytes, never read past its end. */
int zaqSetWepKey(const char *name, int keyIndex, const uint8_t *key, int length);
/* Copies the device's WEP key length of bytes: the key, or zeros when it is absent. */
int zaqGetWepKey(const char *name, int keyIndex, uint8_t *buffer);
int zaqClearWepKey(const char *name, int keyIndex);
int zaqIsAnyWepKeyPresent(const char *name);
int zaqIsWepKeyPresent(const char *name, int keyIndex);
int zaqSetWepDefaultKey(const char *name, int value);
int zaqGetWepDefaultKey(const char *name, int *value);
/* 5 or 13; a new length, while the system is configured, marks keys 1..4 absent. */
int zaqSetWepKeyLen(const char *name, int length);
int zaqGetWepKeyLen(const char *name);
/* 0 for exactly 10 or 26 hexadecimal digits; -1051 another length; -1052 another character. */
int zaqCheckWepKeyText(const char *text);
/* Digit pairs into buffer (room for 13 bytes): 1 with *count set, or 0 for
 * an odd length, a text longer than 26 digits or a character that is no
 * hexadecimal digit. */
int zaqWepKeyTextToBytes(const char *text, uint8_t *buffer, int *count);
/* Lower-case hex text of at most 64 bytes, in one static buffer every call reuses. */
const char *zaqBytesToHexText(const uint8_t *bytes, int count);
int zaqIsRadioDeviceKnown(const char *name);
int zaqSetSessionTimeout(uint32_t seconds);
int zaqSetGroupKeyTimeout(uint32_t seconds);
/* The agent-wide RADIUS retransmit timeout and maximum tries; zones keep theirs. */
int zaqSetRadiusTimeouts(uint32_t timeout, uint8_t maxTries);

/* Radio table. */
int zaqSetPaeRole(unsigned radioId, const uint8_t *bssid, int role);
int zaqGetPaeRoleByBssid(const uint8_t *bssid, int *role);
int zaqGetPaeRoleByIfName(const char *ifName, int *role);
int zaqIsRadioIfConfigured(const char *ifName);
int zaqGetRadioDeviceIndex(unsigned radioId);
/* The static WEP decision of an AP radio made for a bridge radio: sets and
 * returns the radio's static WEP flag (-3 for a radio id out of range). */
int checkStaticWepEnabledForBp(unsigned radioId);

#endif
