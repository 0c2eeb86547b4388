// Run-time changes of the agent's configuration and radio table.
#include "zaqRunTimeOps.h"

#include <string.h>

#include <cstdio>

#include "zaqAgent.h"

namespace {

// A null or unknown name gives a negative index and thus null, so callers need a single test for
// both.
tZaqRadioDevice *deviceNamed(const char *name)
{
    int d = name ? findRadioDevice(name) : -3;
    return d >= 0 && d < ZAQ_MAX_RADIOS ? &gZaq.radioDevices[d] : nullptr;
}

// Keys are numbered 1 to 4 and the number indexes the arrays directly, so 0 is refused.
bool keyIndexOk(int keyIndex) { return keyIndex >= 1 && keyIndex <= 4; }

} // namespace

int zaqSetWepKey(const char *name, int keyIndex, const uint8_t *key, int length)
{
    tZaqRadioDevice *dev = deviceNamed(name);
    if (!dev || !keyIndexOk(keyIndex) || !key || length < 0 || length > ZAQ_WEP_KEY_MAX)
        return -3;
    // Before the system is configured the length may still change, so another length is accepted
    // then and fitted below.
    if (gZaq.sysConfigured && length != dev->wepKeyLen)
        return ZAQ_RC_WEP_KEY_LEN;
    // An all-zero key is refused. So is an empty one, because the loop does not run and the flag
    // stays true.
    bool zero = true;
    for (int i = 0; i < length; i++)
        zero = zero && key[i] == 0;
    if (zero)
        return ZAQ_RC_WEP_KEY_TEXT;
    int n = dev->wepKeyLen <= (int)ZAQ_WEP_KEY_MAX ? dev->wepKeyLen : (int)ZAQ_WEP_KEY_MAX;
    // Clearing first removes the tail of a longer earlier key. With a key length of 13, a 5-byte
    // key is followed by 8 zero bytes; with a key length of 5, just the first 5 bytes of a longer
    // key are kept.
    memset(dev->wepKey[keyIndex], 0, sizeof dev->wepKey[keyIndex]);
    memcpy(dev->wepKey[keyIndex], key, (size_t)(length < n ? length : n));
    dev->keyPresent[keyIndex] = 1;
    return 0;
}

// The buffer must have room for the device's key length. A missing key gives zeros and still
// returns 0, so callers that need to tell the difference ask zaqIsWepKeyPresent.
int zaqGetWepKey(const char *name, int keyIndex, uint8_t *buffer)
{
    tZaqRadioDevice *dev = deviceNamed(name);
    if (!dev || !keyIndexOk(keyIndex) || !buffer)
        return -3;
    int n = dev->wepKeyLen <= (int)ZAQ_WEP_KEY_MAX ? dev->wepKeyLen : (int)ZAQ_WEP_KEY_MAX;
    if (dev->keyPresent[keyIndex])
        memcpy(buffer, dev->wepKey[keyIndex], (size_t)n);
    else
        memset(buffer, 0, (size_t)n);
    return 0;
}

int zaqClearWepKey(const char *name, int keyIndex)
{
    tZaqRadioDevice *dev = deviceNamed(name);
    if (!dev || !keyIndexOk(keyIndex))
        return -3;
    // The presence flag alone decides: zaqGetWepKey returns zeros from now on.
    dev->keyPresent[keyIndex] = 0;
    return 0;
}

int zaqIsAnyWepKeyPresent(const char *name)
{
    const tZaqRadioDevice *dev = deviceNamed(name);
    if (!dev)
        return 0;
    for (int k = 1; k <= 4; k++)
        if (dev->keyPresent[k])
            return 1;
    return 0;
}

int zaqIsWepKeyPresent(const char *name, int keyIndex)
{
    const tZaqRadioDevice *dev = deviceNamed(name);
    return dev && keyIndexOk(keyIndex) ? (int)dev->keyPresent[keyIndex] : 0;
}

int zaqSetWepDefaultKey(const char *name, int value)
{
    tZaqRadioDevice *dev = deviceNamed(name);
    if (!dev)
        return -3;
    dev->wepDefaultKey = (uint8_t)value;
    return 0;
}

int zaqGetWepDefaultKey(const char *name, int *value)
{
    const tZaqRadioDevice *dev = deviceNamed(name);
    if (!dev || !value)
        return -3;
    *value = dev->wepDefaultKey;
    return 0;
}

int zaqSetWepKeyLen(const char *name, int length)
{
    tZaqRadioDevice *dev = deviceNamed(name);
    if (!dev || (length != 5 && length != 13))
        return -3;
    // Returning early keeps the stored keys when the same length is set again on a configured
    // system.
    if (dev->wepKeyLen == length)
        return 0;
    dev->wepKeyLen = (uint8_t)length;
    // Keys of the other length no longer fit a configured system.
    if (gZaq.sysConfigured)
        for (int k = 1; k <= 4; k++)
            dev->keyPresent[k] = 0;
    return 0;
}

int zaqGetWepKeyLen(const char *name)
{
    const tZaqRadioDevice *dev = deviceNamed(name);
    return dev ? dev->wepKeyLen : -3;
}

int zaqCheckWepKeyText(const char *text)
{
    size_t n = text ? strlen(text) : 0;
    // Two hex digits make a byte, so 10 digits stand for a 5-byte key and 26 for 13 bytes. Null
    // counts as length 0 and gives the length error.
    if (n != 10 && n != 26)
        return ZAQ_RC_WEP_KEY_LEN;
    uint8_t scratch[ZAQ_WEP_KEY_MAX];
    // The converted bytes are thrown away; the conversion only shows whether every character is a
    // hex digit.
    return pskHexToBytes(scratch, text, (unsigned)(n / 2)) == 0 ? 0 : ZAQ_RC_WEP_KEY_TEXT;
}

// Returns 1 for success and 0 for failure, unlike the setters here, where 0 is success. The count
// is written on success only.
int zaqWepKeyTextToBytes(const char *text, uint8_t *buffer, int *count)
{
    if (!text || !buffer || !count)
        return 0;
    size_t n = strlen(text);
    if (n % 2 || n > 2 * ZAQ_WEP_KEY_MAX)
        return 0;
    if (pskHexToBytes(buffer, text, (unsigned)(n / 2)) != 0)
        return 0;
    *count = (int)(n / 2);
    return 1;
}

const char *zaqBytesToHexText(const uint8_t *bytes, int count)
{
    static char text[2 * 64 + 1];
    text[0] = '\0';
    if (!bytes || count <= 0)
        return text;
    // Longer input is cut to 64 bytes, which fill the shared buffer with 128 digits and the
    // terminator. The next call overwrites the text.
    if (count > 64)
        count = 64;
    for (int i = 0; i < count; i++)
        snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
}

int zaqIsRadioDeviceKnown(const char *name) { return name && findRadioDevice(name) >= 0 ? 1 : 0; }

int zaqSetSessionTimeout(uint32_t seconds)
{
    gZaq.sessionTimeout = seconds;
    return 0;
}

int zaqSetGroupKeyTimeout(uint32_t seconds)
{
    gZaq.groupKeyTimeout = seconds;
    return 0;
}

int zaqSetRadiusTimeouts(uint32_t timeout, uint8_t maxTries)
{
    // Stored as given; the RADIUS relay applies its bounds when it reads them, so a timeout of 0
    // works as 1 second.
    gZaq.radiusTimeout = timeout;
    gZaq.radiusMaxTries = maxTries;
    return 0;
}

int zaqSetPaeRole(unsigned radioId, const uint8_t *bssid, int role)
{
    if (radioId > ZAQ_MAX_RADIO_ID) {
        ZLOG(3, "radioId %d used for PAE is out of range [0, %d]!", (int)radioId, ZAQ_MAX_RADIO_ID);
        return -3;
    }
    tZaqRadio &radio = gZaq.radios[radioId];
    if (!radio.configured) {
        ZLOG(3, "radioId %d used for PAE is not yet configured!", (int)radioId);
        return -3;
    }
    ZLOG(5, "Radio {%d, %s} will be %s", (int)radioId, bssid ? hvxAsfHexStr(bssid, 6) : "", zaqPaeRoleStr(role));
    // Asking for the role the radio already has is an error, while asking for a different one once
    // a role is set returns 0 and changes nothing.
    if ((int)radio.paeRole == role) {
        ZLOG(4, "radioId %d already acting in %s role. Received request to act in %s role!", (int)radioId,
             zaqPaeRoleStr((int)radio.paeRole), zaqPaeRoleStr(role));
        return -3;
    }
    if (radio.paeRole != PAE_INVALID)
        return 0; // a radio keeps the role it has
    // Only the supplicant role is taken here: an authenticator radio is made
    // by its security set-up, with its machines and keys.
    if (role == PAE_SUPPLICANT)
        radio.paeRole = PAE_SUPPLICANT;
    return 0;
}

int zaqGetPaeRoleByBssid(const uint8_t *bssid, int *role)
{
    if (!bssid || !role)
        return -4;
    for (const tZaqRadio &radio : gZaq.radios) {
        if (memcmp(radio.bssid, bssid, 6) == 0) {
            *role = (int)radio.paeRole;
            return 0;
        }
    }
    return -3;
}

int zaqGetPaeRoleByIfName(const char *ifName, int *role)
{
    if (!ifName || !role)
        return -4;
    int r = findRadioByIfName(ifName);
    // The lookup's own error code is passed on, and the output stays untouched.
    if (r < 0)
        return r;
    *role = (int)gZaq.radios[r].paeRole;
    return 0;
}

int zaqIsRadioIfConfigured(const char *ifName) { return ifName && findRadioByIfName(ifName) >= 0 ? 1 : 0; }

int zaqGetRadioDeviceIndex(unsigned radioId)
{
    if (radioId > ZAQ_MAX_RADIO_ID || !gZaq.radios[radioId].configured)
        return -3;
    return gZaq.radios[radioId].deviceIndex;
}

int checkStaticWepEnabledForBp(unsigned radioId)
{
    if (radioId > ZAQ_MAX_RADIO_ID)
        return -3;
    // Runs before the flag is read, so the result reflects what the check leaves there.
    checkStaticWepConfiguration(radioId);
    return (int)gZaq.radios[radioId].staticWep;
}
