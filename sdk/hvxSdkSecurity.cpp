// Security modes, keys, SSID, timeouts, RADIUS servers and the MAC access
// list: the settings of /var/1x.conf (the SSID also in /var/vemDefaults).
#include <cstdio>
#include <cstring>
#include <string>

#include "hvxSdkInternal.h"

using namespace hvxsdk;

namespace {

// Reads one of the mode flags that must be readable for a mode change.
bool readFlag(const DictFile &f, const char *key, int *on, const char *logText)
{
    // An unreadable flag is kept apart from one that reads as off. Callers stop with a dictionary
    // error in the first case, so a mode is never enabled while the state of a conflicting one is
    // unknown.
    return f.requireBool(key, on, logText);
}

} // namespace

// ---- Open access ----

extern "C" tHvxSdkRc hvxSdkSetSecModeOpen(uint32_t enable)
{
    // Open access, WEP and WPA exclude each other. Enabling one does not switch the others off:
    // the caller must first disable whichever is active.
    if (enable > 1) {
        SDKLOG(3, "Invalid BOOLEAN value %d", (int)enable);
        return HVX_SDK_RC_INVALID_BOOLEAN;
    }
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    // The conflict checks apply only to enabling. Disabling skips them, so it still works when the
    // other flags cannot be read.
    if (enable == 1) {
        int wep = 0, wpa = 0;
        if (!readFlag(f, "wepEnabled", &wep, "Unable to read wepEnabledfrom dictionary"))
            return HVX_SDK_RC_DICT_READ_ERROR;
        if (wep) {
            SDKLOG(3, "WEP must not be enabled");
            return HVX_SDK_RC_WEP_ENABLED;
        }
        if (!readFlag(f, "wpaEnabled", &wpa, "Unable to read wpaEnabled from dictionary"))
            return HVX_SDK_RC_DICT_READ_ERROR;
        if (wpa) {
            SDKLOG(3, "WPA must not be enabled");
            return HVX_SDK_RC_WPA_ENABLED;
        }
    }
    RETURN_IF(f.setBool("openAccessEnabled", enable == 1));
    // The file is written only here, after the checks and the change have succeeded.
    return f.save();
}

// Reports the stored flag alone, and leaves *enabled untouched when the file or the flag cannot be
// read.
extern "C" tHvxSdkRc hvxSdkGetSecModeOpen(uint32_t *enabled)
{
    RETURN_IF(checkPointer(enabled));
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    int on = 0;
    if (!readFlag(f, "openAccessEnabled", &on, "Unable to read openAccessEnabled from dictionary"))
        return HVX_SDK_RC_DICT_READ_ERROR;
    *enabled = (uint32_t)on;
    return HVX_SDK_RC_SUCCESS;
}

// ---- WPA ----

extern "C" tHvxSdkRc hvxSdkSetSecModeWpa(uint32_t mode, uint32_t authType, uint32_t encType)
{
    // Mode 0 turns WPA off, and 1 to 3 turn it on and are stored as mixedIeMode. One argument
    // therefore feeds two settings, which hvxSdkGetSecModeWpa() joins again.
    if (mode > 3) {
        SDKLOG(3, "Invalid WPA mode value %d", (int)mode);
        return HVX_SDK_RC_INVALID_SEC_WPA_MODE;
    }
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    // Switching off ignores authType and encType and leaves their stored values in place, along
    // with mixedIeMode. Only wpaEnabled decides whether they count.
    if (mode == 0) {
        RETURN_IF(f.setBool("wpaEnabled", false));
        return f.save();
    }
    // The conflicting modes are tested before the remaining arguments, so a call with both an
    // active WEP mode and a bad encType reports the WEP conflict.
    int open = 0, wep = 0;
    if (!readFlag(f, "openAccessEnabled", &open, "Unable to read openAccessEnabled dictionary"))
        return HVX_SDK_RC_DICT_READ_ERROR;
    if (open) {
        SDKLOG(3, "OPEN must not be enabled");
        return HVX_SDK_RC_OPEN_SEC_MODE_ENABLED;
    }
    if (!readFlag(f, "wepEnabled", &wep, "Unable to read wepEnabled dictionary"))
        return HVX_SDK_RC_DICT_READ_ERROR;
    if (wep) {
        SDKLOG(3, "WEP must not be enabled");
        return HVX_SDK_RC_WEP_ENABLED;
    }
    if (authType > 1) {
        SDKLOG(3, "Invalid authType %d", (int)authType);
        return HVX_SDK_RC_INVALID_SEC_AUTH_TYPE;
    }
    if (encType > 2) {
        SDKLOG(3, "Invalid encType %d", (int)encType);
        return HVX_SDK_RC_INVALID_SEC_ENC_TYPE;
    }
    // Four settings describe one mode, and a failure in any of them returns before save(), so the
    // file does not receive a partial set.
    RETURN_IF(f.setBool("wpaEnabled", true));
    RETURN_IF(f.setInt("wpaAuthTypes", authType));
    RETURN_IF(f.setInt("wpaEncTypes", encType));
    RETURN_IF(f.setInt("mixedIeMode", mode));
    return f.save();
}

// All three pointers are required even when WPA is off, although in that case only *mode is
// written.
extern "C" tHvxSdkRc hvxSdkGetSecModeWpa(uint32_t *mode, uint32_t *authType, uint32_t *encType)
{
    if (mode == nullptr || authType == nullptr || encType == nullptr) {
        SDKLOG(3, "NULL pointer");
        return HVX_SDK_RC_NULL_POINTER;
    }
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    int on = 0;
    if (!readFlag(f, "wpaEnabled", &on, "Unable to read wpaEnabled from dictionary"))
        return HVX_SDK_RC_DICT_READ_ERROR;
    // The stored mixedIeMode may still hold the last active mode, so the flag is consulted first
    // and 0 reported without reading it.
    if (!on) {
        *mode = 0;
        return HVX_SDK_RC_SUCCESS;
    }
    int mixed = 1, auth = 0, enc = 0;
    // A missing mixedIeMode falls back to 1, unlike the authentication and encryption types below,
    // whose absence is an error. By then *mode has been written, so outputs count only when the
    // call succeeds.
    if (!f.getInt("mixedIeMode", &mixed)) {
        SDKLOG(4, "Unable to read mixedIeMode from dictionary, using 1");
        mixed = 1;
    }
    *mode = (uint32_t)mixed;
    if (!f.getInt("wpaAuthTypes", &auth)) {
        SDKLOG(3, "Unable to read wpaAuthTypes from config file %s", f.path().c_str());
        return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
    }
    *authType = (uint32_t)auth;
    if (!f.getInt("wpaEncTypes", &enc)) {
        SDKLOG(3, "Unable to read wpaEncTypes from config file %s", f.path().c_str());
        return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
    }
    *encType = (uint32_t)enc;
    return HVX_SDK_RC_SUCCESS;
}

// ---- Pre-shared key ----

extern "C" tHvxSdkRc hvxSdkSetWpaPsk(const char *key)
{
    // WPA must already be enabled, so hvxSdkSetSecModeWpa() has to come first, even when the key
    // is only to be removed.
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    int wpa = 0;
    if (!readFlag(f, "wpaEnabled", &wpa, "Unable to read wpaEnabled from dictionary"))
        return HVX_SDK_RC_DICT_READ_ERROR;
    if (!wpa) {
        SDKLOG(3, "WPA must be enabled");
        return HVX_SDK_RC_WPA_MODE_NOT_ENABLED;
    }
    // A null key means delete the stored one. An empty string does not: it fails the length check
    // further down.
    if (key == nullptr) {
        if (f.remove("wpaPsk") != 0) {
            SDKLOG(3, "Unable to delete wpaPsk from dictionary");
            return HVX_SDK_RC_DICT_WRITE_ERROR;
        }
        return f.save();
    }
    size_t n = std::strlen(key);
    // The length decides how the key is read. Exactly 64 characters is a raw key, and 8 to 63 is a
    // pass phrase, so 64 can never be a pass phrase. A 7-character or 65-character key is refused
    // before its characters are examined.
    if (n == 64) {
        if (!isRawPskKeyStrValid(key)) {
            SDKLOG(3, "Invalid raw PSK key %s", key);
            return HVX_SDK_RC_INVALID_SEC_RAW_PSK_KEY;
        }
    } else {
        if (n < 8 || n > 63) {
            SDKLOG(3, "Invalid raw PSK key %s", key);
            return HVX_SDK_RC_INVALID_SEC_RAW_PSK_KEY;
        }
        if (!isPskKeyStrValid(key)) {
            SDKLOG(3, "Invalid PSK key %s", key);
            return HVX_SDK_RC_INVALID_PASS_PHRASE;
        }
    }
    RETURN_IF(f.setQuoted("wpaPsk", key, HVX_SDK_RC_INVALID_PASS_PHRASE));
    return f.save();
}

// Does not look at wpaEnabled, so a key stored earlier can still be read after WPA has been
// switched off.
extern "C" tHvxSdkRc hvxSdkGetWpaPsk(char *key, uint32_t *length)
{
    if (key == nullptr || length == nullptr) {
        SDKLOG(3, "NULL pointer");
        return HVX_SDK_RC_NULL_POINTER;
    }
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    const char *v = nullptr;
    if (!f.getQuoted("wpaPsk", &v)) {
        SDKLOG(3, "Unable to read wpaPsk from dictionary");
        return HVX_SDK_RC_PSK_NOT_SET;
    }
    // The caller's buffer must hold 65 bytes: the longest key of 64 characters and its terminator.
    // The length reported next is that of the copied text, without the terminator.
    std::snprintf(key, 65, "%s", v);
    *length = (uint32_t)std::strlen(key);
    return HVX_SDK_RC_SUCCESS;
}

// ---- WEP ----

extern "C" tHvxSdkRc hvxSdkSetSecModeWep(uint32_t enable, uint32_t keyLen, uint32_t defaultKeyId, const char *key1,
                                         const char *key2, const char *key3, const char *key4)
{
    if (enable > 1) {
        SDKLOG(3, "Invalid BOOLEAN value %d", (int)enable);
        return HVX_SDK_RC_INVALID_BOOLEAN;
    }
    // Disabling clears both WEP flags and checks no other argument. The key length, default key
    // number and keys stay in the file.
    if (enable == 0) {
        DictFile f(SdkFile::AaConf);
        RETURN_IF(f.load());
        RETURN_IF(f.setBool("wepEnabled", false));
        RETURN_IF(f.setBool("dynamicWepEnabled", false));
        return f.save();
    }
    // WEP and concatenation cannot be used together, so this setting is read first. If it cannot
    // be determined, WEP is refused and not enabled on a guess.
    tHvxSdkRadioValue concat{0, 0};
    tHvxSdkRc rc = hvxSdkGetConcatenationMode(&concat);
    if (rc != HVX_SDK_RC_SUCCESS) {
        SDKLOG(3, "Unable to determine Concatenation Mode");
        return rc;
    }
    if (concat.value != 0) {
        SDKLOG(3, "Cannot enable WEP security when CONCATENATION is also enabled");
        return HVX_SDK_RC_WEP_WITH_CONCATENATION;
    }
    // These are key lengths in bytes, as hexadecimal text 10 or 26 digits.
    if (keyLen != 5 && keyLen != 13) {
        SDKLOG(3, "Invalid wepKeyLen %d", (int)keyLen);
        return HVX_SDK_RC_INVALID_WEP_KEY_LEN;
    }
    if (defaultKeyId < 1 || defaultKeyId > 4) {
        SDKLOG(3, "Invalid defaultKeyId %d", (int)defaultKeyId);
        return HVX_SDK_RC_WEP_DEFAULT_KEY_ID_RANGE;
    }
    // Key numbers run from 1 to 4 while the array starts at 0, so default key 2 is keys[1]. Giving
    // no key at all is allowed and selects dynamic WEP; giving some requires the default one to be
    // among them.
    const char *keys[4] = {key1, key2, key3, key4};
    bool anyKey = key1 || key2 || key3 || key4;
    if (anyKey) {
        if (keys[defaultKeyId - 1] == nullptr) {
            SDKLOG(3, "NULL default key");
            return HVX_SDK_RC_WEP_DEFAULT_KEY_MISSING;
        }
        for (int i = 0; i < 4; i++) {
            if (keys[i] == nullptr)
                continue;
            // Each key given must fit the one keyLen that applies to all four. This is settled
            // before the file is opened and before the conversion below writes into a fixed
            // buffer.
            rc = validateWepKeyStr(keyLen, keys[i]);
            if (rc != HVX_SDK_RC_SUCCESS) {
                SDKLOG(3, "Invalid WEP key[%d] %s", i + 1, keys[i]);
                return rc;
            }
        }
    }
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    int open = 0, wpa = 0;
    if (!readFlag(f, "openAccessEnabled", &open, "Unable to read openAccessEnabled dictionary"))
        return HVX_SDK_RC_DICT_READ_ERROR;
    if (open) {
        SDKLOG(3, "OPEN must not be enabled");
        return HVX_SDK_RC_OPEN_SEC_MODE_ENABLED;
    }
    if (!readFlag(f, "wpaEnabled", &wpa, "Unable to read wpaEnabled dictionary"))
        return HVX_SDK_RC_DICT_READ_ERROR;
    if (wpa) {
        SDKLOG(3, "WPA must not be enabled");
        return HVX_SDK_RC_WPA_ENABLED;
    }
    RETURN_IF(f.setBool("wepEnabled", true));
    // Dynamic WEP is exactly the case without static keys, so this flag is written on every
    // enable. Otherwise a value from an earlier call could contradict the keys now stored.
    RETURN_IF(f.setBool("dynamicWepEnabled", !anyKey));
    RETURN_IF(f.setInt("wepKeyLen", keyLen));
    RETURN_IF(f.setInt("wepDefaultKey", defaultKeyId));
    // Keys left out are removed, so that the file holds just this call's set. Passing only key1
    // after an earlier call with all four deletes wepKey.2 to wepKey.4, and dynamic WEP deletes
    // all four.
    for (int i = 0; i < 4; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "wepKey.%d", i + 1);
        if (keys[i] != nullptr) {
            char colon[40];
            convertExtWepKeyStr(colon, keys[i]);
            RETURN_IF(f.setText(name, colon, HVX_SDK_RC_WEP_KEY_NON_HEX));
        } else if (f.remove(name) != 0) {
            SDKLOG(6, "Unable to delete wepkeyArr[i] from dictionary");
        }
    }
    return f.save();
}

// Pointers are checked one at a time as each value is needed. With WEP off only "enabled" has to
// be valid; with WEP on all seven do, and an error halfway leaves the earlier outputs already
// written.
extern "C" tHvxSdkRc hvxSdkGetSecModeWep(uint32_t *enabled, uint32_t *keyLen, uint32_t *defaultKeyId, char *key1,
                                         char *key2, char *key3, char *key4)
{
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    int on = 0;
    if (!readFlag(f, "wepEnabled", &on, "Unable to read wepEnabled dictionary"))
        return HVX_SDK_RC_DICT_READ_ERROR;
    if (enabled == nullptr)
        return HVX_SDK_RC_NULL_POINTER;
    if (!on) {
        *enabled = 0;
        return HVX_SDK_RC_SUCCESS;
    }
    *enabled = 1;
    int v = 0;
    if (keyLen == nullptr)
        return HVX_SDK_RC_NULL_POINTER;
    if (!f.getInt("wepKeyLen", &v)) {
        SDKLOG(3, "Unable to read wepKeyLen dictionary");
        return HVX_SDK_RC_DICT_READ_ERROR;
    }
    *keyLen = (uint32_t)v;
    if (defaultKeyId == nullptr)
        return HVX_SDK_RC_NULL_POINTER;
    if (!f.getInt("wepDefaultKey", &v)) {
        SDKLOG(3, "Unable to read wepDefaultKey dictionary");
        return HVX_SDK_RC_DICT_READ_ERROR;
    }
    *defaultKeyId = (uint32_t)v;
    char *keys[4] = {key1, key2, key3, key4};
    for (int i = 0; i < 4; i++) {
        if (keys[i] == nullptr)
            return HVX_SDK_RC_NULL_POINTER;
        char name[16];
        std::snprintf(name, sizeof name, "wepKey.%d", i + 1);
        const char *stored = nullptr;
        // Emptied first, so a key that is not in the file comes back as an empty string and not as
        // whatever the buffer held.
        keys[i][0] = '\0';
        if (f.getText(name, &stored)) {
            // The stored text may be longer than any key: converted on a
            // copy, then cut to the 26 digits the caller's buffer holds.
            char copy[HVX_ASF_DICT_LINE_MAX + 1];
            char plain[HVX_ASF_DICT_LINE_MAX + 1];
            std::snprintf(copy, sizeof copy, "%s", stored);
            convertIntWepKeyStr(plain, copy);
            // Each key buffer must have 27 bytes, for 26 digits and the terminator.
            std::snprintf(keys[i], 27, "%.26s", plain);
        }
    }
    return HVX_SDK_RC_SUCCESS;
}

// ---- Timeouts ----

extern "C" tHvxSdkRc hvxSdkSetSecTimeouts(const tHvxSdkSecTimeouts *t)
{
    // A negative groupKeyTimeout is refused only together with a nonzero sessionTimeout. For
    // example, 0 with -1 is stored, while 3600 with -1 is an error. Zero is accepted for either
    // value.
    RETURN_IF(checkPointer(t));
    if (t->sessionTimeout < 0) {
        SDKLOG(3, "Invalid sessionTimeout %d", t->sessionTimeout);
        return HVX_SDK_RC_INVALID_SESSION_TIMEOUT;
    }
    if (t->groupKeyTimeout < 0 && t->sessionTimeout != 0) {
        SDKLOG(3, "Invalid groupKeyTimeout %d", t->groupKeyTimeout);
        return HVX_SDK_RC_INVALID_GROUP_KEY_TIMEOUT;
    }
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    RETURN_IF(f.setInt("sessionTimeout", t->sessionTimeout));
    RETURN_IF(f.setInt("groupKeyTimeout", t->groupKeyTimeout));
    return f.save();
}

// The fields are filled one after the other, so if groupKeyTimeout cannot be read the structure
// already holds the new sessionTimeout.
extern "C" tHvxSdkRc hvxSdkGetSecTimeouts(tHvxSdkSecTimeouts *t)
{
    RETURN_IF(checkPointer(t));
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    int v = 0;
    if (!f.getInt("sessionTimeout", &v)) {
        SDKLOG(3, "Unable to read sessionTimeout from config file %s", f.path().c_str());
        return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
    }
    t->sessionTimeout = v;
    if (!f.getInt("groupKeyTimeout", &v)) {
        SDKLOG(3, "Unable to read groupKeyTimeout from config file %s", f.path().c_str());
        return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
    }
    t->groupKeyTimeout = v;
    return HVX_SDK_RC_SUCCESS;
}

// ---- Static-WEP authentication type ----

extern "C" tHvxSdkRc hvxSdkSetMacAuth(const tHvxSdkRadioValue *rv)
{
    // The argument is evaluated before checkRecord() runs, so the conditional keeps a null record
    // from being dereferenced on the way in.
    RETURN_IF(checkRecord(rv, rv ? rv->radioId : 0));
    if (rv->value > 2) {
        SDKLOG(3, "Invalid MAC static WEP auth type %d", (int)rv->value);
        return HVX_SDK_RC_INVALID_ADMIN_STATUS;
    }
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    // The key carries no radio number, so there is one value in the file whichever radio the
    // record names.
    RETURN_IF(f.setInt("macAuthType", rv->value));
    return f.save();
}

// The record is input as well as output: radioId must be set by the caller, and only value is
// filled in.
extern "C" tHvxSdkRc hvxSdkGetMacAuth(tHvxSdkRadioValue *rv)
{
    RETURN_IF(checkRecord(rv, rv ? rv->radioId : 0));
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    int v = 0;
    if (!f.getInt("macAuthType", &v)) {
        SDKLOG(3, "Unable to read macAuthType from config file %s", f.path().c_str());
        return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
    }
    rv->value = (uint32_t)v;
    return HVX_SDK_RC_SUCCESS;
}

// ---- SSID ----

extern "C" tHvxSdkRc hvxSdkSetSsid(const char *ssid)
{
    RETURN_IF(checkPointer(ssid));
    // An SSID is at most 32 bytes, so longer text is silently cut: of 40 characters the first 32
    // are stored and the call succeeds. The line break test looks at the cut copy, so one beyond
    // byte 32 does not matter.
    char cut[33];
    std::snprintf(cut, sizeof cut, "%s", ssid);
    if (holdsLineBreak(cut)) {
        SDKLOG(3, "Invalid SSID: a line break is no SSID character");
        return HVX_SDK_RC_INVALID_SSID_STRING;
    }
    // Both files are loaded and changed before either is saved, so a load or format error in the
    // second leaves the first as it was. The key is spelled "ssId" in one file and "ssid" in the
    // other.
    DictFile vem(SdkFile::VemDefaults);
    RETURN_IF(vem.load());
    RETURN_IF(vem.setQuoted("ssId", cut, HVX_SDK_RC_INVALID_SSID_STRING));
    DictFile aa(SdkFile::AaConf);
    RETURN_IF(aa.load());
    RETURN_IF(aa.setQuoted("ssid", cut, HVX_SDK_RC_INVALID_SSID_STRING));
    // The radio manager announces one file's SSID and the agent derives its
    // key from the other's: both change or neither, so the first file's bytes
    // are kept to put back when the second cannot be saved.
    KeptFile vemBefore(vem.path());
    // Has to happen before vem.save(), as afterwards the old bytes would be gone. If they cannot
    // be kept, nothing is saved.
    if (!vemBefore.keep()) {
        SDKLOG(3, "Unable to read VEM Defaults file %s", vem.path().c_str());
        return HVX_SDK_RC_CONFIG_FILE_READ_ERROR;
    }
    RETURN_IF(vem.save());
    tHvxSdkRc rc = aa.save();
    // The caller gets the second file's save error whether or not the first was restored; a failed
    // restore is only logged.
    if (rc != HVX_SDK_RC_SUCCESS && !vemBefore.putBack())
        SDKLOG(3, "Unable to put back VEM Defaults file %s", vem.path().c_str());
    return rc;
}

// Reads the SSID from the defaults file alone, and does not compare it with the copy in the other
// file.
extern "C" tHvxSdkRc hvxSdkGetSsid(char *ssid, uint32_t *length)
{
    if (ssid == nullptr || length == nullptr) {
        SDKLOG(3, "NULL pointer");
        return HVX_SDK_RC_NULL_POINTER;
    }
    DictFile f(SdkFile::VemDefaults);
    RETURN_IF(f.load());
    const char *v = nullptr;
    if (!f.getQuoted("ssId", &v)) {
        SDKLOG(3, "Unable to read ssId from config file %s", f.path().c_str());
        return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
    }
    size_t n = std::strlen(v);
    // A stored name over 32 bytes is refused, not cut as in hvxSdkSetSsid(). This also bounds the
    // copy below, which with the terminator needs a buffer of 33 bytes.
    if (n > 32) {
        SDKLOG(3, "Invalid SSID length: %d", (int)n);
        return HVX_SDK_RC_INVALID_SSID_LENGTH;
    }
    std::memcpy(ssid, v, n + 1);
    *length = (uint32_t)n;
    return HVX_SDK_RC_SUCCESS;
}

// ---- RADIUS servers ----

extern "C" int isAnyRadiusServerConfigured(struct tHvxAsfDict *dict, int count)
{
    // Looks at the first server only. This fits numCfgRadiusServers(), which also finds none when
    // radiusServer.1 is missing.
    const char *v = nullptr;
    return count > 0 && hvxAsfDictGetString(dict, "radiusServer.1", &v, nullptr) >= 0 && v != nullptr;
}

// Counts without gaps and stops at the first missing number: with servers 1 and 3 stored the
// result is 1. The count pointer is optional, as the same number is returned.
extern "C" int numCfgRadiusServers(struct tHvxAsfDict *dict, int *count)
{
    int n = 0;
    for (int i = 1; i <= 3; i++) {
        char key[24];
        std::snprintf(key, sizeof key, "radiusServer.%d", i);
        const char *v = nullptr;
        if (hvxAsfDictGetString(dict, key, &v, nullptr) < 0 || v == nullptr)
            break;
        n++;
    }
    if (count != nullptr)
        *count = n;
    return n;
}

// The unnamed third argument is ignored. The matching output of hvxSdkGetRadiusConf() is a
// constant and does not come from the file.
extern "C" tHvxSdkRc hvxSdkSetRadiusConf(int32_t timeout, int32_t maxTries, uint32_t, uint32_t numServers,
                                         const tHvxSdkRadiusServer *servers)
{
    if (timeout < 0) {
        SDKLOG(3, "Invalid timeout value: %d", timeout);
        return HVX_SDK_RC_INVALID_RADIUS_TIMEOUT;
    }
    if (numServers < 1 || numServers > 3) {
        SDKLOG(3, "Invalid numservers value: %d", (int)numServers);
        return HVX_SDK_RC_INVALID_NUM_RADIUS_SERVERS;
    }
    RETURN_IF(checkPointer(servers));
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    RETURN_IF(f.setInt("radiusTimeout", timeout));
    RETURN_IF(f.setInt("radiusMaxTries", maxTries));
    // Names and secrets are checked as each server is reached. A bad third entry returns after the
    // first two were set in the dictionary, but before save(), so the file keeps its old settings.
    for (uint32_t i = 0; i < numServers; i++) {
        const tHvxSdkRadiusServer &s = servers[i];
        char key[32];
        // strnlen() stops at the end of the array, so a name without a terminator is measured
        // without reading past it and then refused by the length test.
        size_t nameLen = strnlen(s.serverName, sizeof s.serverName);
        if (nameLen >= 64) {
            SDKLOG(3, "Invalid length %d for RADIUS server name", (int)nameLen);
            return HVX_SDK_RC_INVALID_RADIUS_SERVER_NAME_LEN;
        }
        std::snprintf(key, sizeof key, "radiusServer.%u", i + 1);
        RETURN_IF(f.setText(key, s.serverName, HVX_SDK_RC_INVALID_RADIUS_SERVER_NAME_LEN));
        std::snprintf(key, sizeof key, "radiusPort.%u", i + 1);
        RETURN_IF(f.setInt(key, s.port));
        size_t secretLen = strnlen(s.secret, sizeof s.secret);
        // An empty secret is refused, while the test above lets an empty server name through to
        // setText().
        if (secretLen == 0 || secretLen > 65) {
            SDKLOG(3, "Invalid length %d for RADIUS server secret", (int)secretLen);
            return HVX_SDK_RC_INVALID_RADIUS_SECRET_LEN;
        }
        std::snprintf(key, sizeof key, "radiusSecret.%u", i + 1);
        RETURN_IF(f.setText(key, s.secret, HVX_SDK_RC_INVALID_RADIUS_SECRET_LEN));
    }
    return f.save();
}

// The array must have three entries whatever number is configured, because the loop below visits
// all of them.
extern "C" tHvxSdkRc hvxSdkGetRadiusConf(int32_t *timeout, int32_t *maxTries, uint32_t *deadtime,
                                         uint32_t *numServers, tHvxSdkRadiusServer servers[3])
{
    if (timeout == nullptr || maxTries == nullptr || deadtime == nullptr || numServers == nullptr ||
        servers == nullptr) {
        SDKLOG(3, "NULL pointer");
        return HVX_SDK_RC_NULL_POINTER;
    }
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    int v = 0;
    if (!f.getInt("radiusTimeout", &v)) {
        SDKLOG(3, "Unable to read radiusTimeout from dictionary");
        return HVX_SDK_RC_DICT_READ_ERROR;
    }
    *timeout = v;
    if (!f.getInt("radiusMaxTries", &v)) {
        SDKLOG(3, "Unable to read radiusMaxTries from dictionary");
        return HVX_SDK_RC_DICT_READ_ERROR;
    }
    *maxTries = v;
    *deadtime = HVX_SDK_RADIUS_DEADTIME;
    int count = 0;
    // Gives the number of consecutive servers from 1. The loop that follows does not depend on it:
    // with servers 1 and 3 stored, numServers is 1 yet servers[2] is filled too.
    numCfgRadiusServers(f.dict(), &count);
    *numServers = (uint32_t)count;
    for (int i = 0; i < 3; i++) {
        char key[32];
        const char *text = nullptr;
        std::snprintf(key, sizeof key, "radiusServer.%d", i + 1);
        // A missing name, port or secret is no error and leaves that field as the caller passed
        // it. Clear the array beforehand to tell missing values from old ones.
        if (f.getText(key, &text))
            std::snprintf(servers[i].serverName, sizeof servers[i].serverName, "%s", text);
        std::snprintf(key, sizeof key, "radiusPort.%d", i + 1);
        if (f.getInt(key, &v))
            servers[i].port = (uint32_t)v;
        std::snprintf(key, sizeof key, "radiusSecret.%d", i + 1);
        if (f.getText(key, &text))
            std::snprintf(servers[i].secret, sizeof servers[i].secret, "%s", text);
    }
    return HVX_SDK_RC_SUCCESS;
}

// ---- MAC access list ----

extern "C" tHvxSdkRc hvxSdkSetMacAclList(const uint32_t *mode, const int32_t *count, const tHvxSdkMacAclEntry *list)
{
    // Mode 0 clears the list and needs neither count nor list, so only the mode pointer is checked
    // up front. Modes 1 and 2 require all three.
    RETURN_IF(checkPointer(mode));
    if (*mode > 2) {
        SDKLOG(3, "Invalid macAcl:%d", (int)*mode);
        return HVX_SDK_RC_INVALID_MAC_ACL_MODE;
    }
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    RETURN_IF(f.setInt("localMacAcl", *mode));
    char key[32];
    if (*mode == 0) {
        // Results of the removals are ignored, and every possible slot is tried instead of
        // trusting the stored count.
        f.remove("localMacAclCount");
        for (int i = 1; i <= HVX_SDK_MAX_MAC_ACL; i++) {
            std::snprintf(key, sizeof key, "localMacAcl.%d", i);
            f.remove(key);
        }
        return f.save();
    }
    if (count == nullptr || list == nullptr) {
        SDKLOG(3, "NULL pointer");
        return HVX_SDK_RC_NULL_POINTER;
    }
    if (*count > HVX_SDK_MAX_MAC_ACL) {
        SDKLOG(3, "Invalid numEntries:%d", *count);
        return HVX_SDK_RC_INVALID_MAC_ACL_COUNT;
    }
    RETURN_IF(f.setInt("localMacAclCount", *count));
    // All slots are cleared before the new ones are written. Otherwise replacing five entries by
    // two would leave localMacAcl.3 to localMacAcl.5 in the file.
    for (int i = 1; i <= HVX_SDK_MAX_MAC_ACL; i++) {
        std::snprintf(key, sizeof key, "localMacAcl.%d", i);
        f.remove(key);
    }
    for (int i = 1; i <= *count; i++) {
        char entry[18];
        // A MAC address as text is 17 characters, six pairs of digits and five separators. Exactly
        // that many are copied and the terminator is added here, so the caller's field need not
        // have one.
        std::memcpy(entry, list[i - 1].macAddr, 17);
        entry[17] = '\0';
        std::snprintf(key, sizeof key, "localMacAcl.%d", i);
        RETURN_IF(f.setText(key, entry, HVX_SDK_RC_INVALID_ARGS));
    }
    return f.save();
}

// No array size is passed, so the list must have room for HVX_SDK_MAX_MAC_ACL entries.
extern "C" tHvxSdkRc hvxSdkGetMacAclList(uint32_t *mode, int32_t *count, tHvxSdkMacAclEntry *list)
{
    if (mode == nullptr || count == nullptr || list == nullptr) {
        SDKLOG(3, "NULL pointer");
        return HVX_SDK_RC_NULL_POINTER;
    }
    DictFile f(SdkFile::AaConf);
    RETURN_IF(f.load());
    int v = 0;
    if (!f.getInt("localMacAcl", &v)) {
        SDKLOG(3, "Unable to read localMacAcl from dictionary");
        return HVX_SDK_RC_DICT_READ_ERROR;
    }
    *mode = (uint32_t)v;
    // For any mode other than 1 or 2 there is no list to report. The call succeeds with *count and
    // the list untouched, so callers must look at *mode first.
    if (v != 1 && v != 2)
        return HVX_SDK_RC_SUCCESS;
    if (!f.getInt("localMacAclCount", &v)) {
        SDKLOG(3, "Unable to read localMacAclCount from dictionary");
        return HVX_SDK_RC_DICT_READ_ERROR;
    }
    *count = v;
    // Keeps the loop within the caller's array. *count already holds the refused number at this
    // point, so it must not be used after an error.
    if (v > HVX_SDK_MAX_MAC_ACL) {
        SDKLOG(3, "Invalid numEntries:%d", v);
        return HVX_SDK_RC_INVALID_MAC_ACL_COUNT;
    }
    for (int i = 1; i <= v; i++) {
        char key[32];
        const char *text = nullptr;
        std::snprintf(key, sizeof key, "localMacAcl.%d", i);
        // The stored count promises an entry for each number up to it, so a gap is an error.
        // Entries before the gap have already been copied out.
        if (!f.getText(key, &text)) {
            SDKLOG(3, "Unable to read localMacAcl.%d from dictionary", i);
            return HVX_SDK_RC_MAC_ACL_INCOMPLETE;
        }
        std::snprintf(list[i - 1].macAddr, sizeof list[i - 1].macAddr, "%s", text);
    }
    return HVX_SDK_RC_SUCCESS;
}
