// The agent's static configuration: the key=value file, the management
// address of "eth1" and the radio devices listed in /proc/net/dev.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hvxAsfDict.h"
#include "hvxAsfPacket.h"
#include "hvxAsfPlatform.h"
#include "hvxAsfUtils.h"
#include "hvxSsmIe.h"
#include "zaqAgent.h"
#include "zaqEapAuth.h"
#include "zaqStation.h"

// Loads the agent's settings from a key=value file into the global gZaq and answers lookups on
// them. zaqInitConfig runs one load in a fixed order: the radio list comes first, because building
// it clears the devices that the WEP keys then go into, and the security mode comes before the
// SSID's pre-shared key, which may take PSK out of it again. zaqResetConfig frees what gZaq owns,
// zeroes it and loads again from the remembered start-up path. The last derived PMK lives outside
// gZaq, so it survives a reset. Zone names become zone pointers in zaqResolveAuthZoneNames, a step
// the load does not run itself.
tZaqAgentState gZaq;
// The pointer can be changed: initAllRadioConfig opens whatever path it names at the time of the
// call.
const char *gZaqProcNetDev = "/proc/net/dev";
// Counts real PBKDF2 runs; a passphrase answered from gPskCache leaves it unchanged.
unsigned gZaqPskDerivations;

namespace {

constexpr const char *kDefaultConfigPath = "/var/1x.conf";
constexpr int kPmkLen = 32;

// The path given at start-up, read again by every reset.
std::string gStartupPath;

// Last passphrase derivation, kept across resets. Passphrase and SSID are
// compared apart, so two pairs whose concatenations agree never share a PMK.
struct PskCache {
    // Stays false until the first derivation, so the empty strings below are not taken for a
    // cached pair.
    bool valid = false;
    std::string passphrase;
    std::string ssid;
    uint8_t pmk[kPmkLen] = {};
} gPskCache;

// value starts as the default, so the caller gets a defined number even when the dictionary call
// fails without writing one.
int getInt(tHvxAsfDict *dict, const char *key, int def)
{
    int value = def;
    hvxAsfDictGetInt(dict, key, &value, def);
    return value;
}

int getBool(tHvxAsfDict *dict, const char *key, int def)
{
    int value = def;
    hvxAsfDictGetBool(dict, key, &value, def);
    return value;
}

// The address is in network byte order. Loopback is the answer when no socket can be opened or
// eth1 has no IPv4 address, so the caller needs no error path.
uint32_t eth1Address()
{
    uint32_t addr = htonl(INADDR_LOOPBACK);
    int sd = socket(AF_INET, SOCK_DGRAM, 0);
    if (sd < 0)
        return addr;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    // The copy stops one short of IFNAMSIZ; with the memset before it, the name is terminated
    // whatever its length.
    strncpy(ifr.ifr_name, "eth1", IFNAMSIZ - 1);
    if (ioctl(sd, SIOCGIFADDR, &ifr) == 0 && ifr.ifr_addr.sa_family == AF_INET)
        addr = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr)->sin_addr.s_addr;
    close(sd);
    return addr;
}

// Called when the file's wpaPsk cannot be used. It changes only the PSK bit of the mode
// getSecModesFromDict built, so EAP or open access set there stays allowed.
void forbidPsk()
{
    hvxSsmSecModeSetAuthType(&gZaq.secMode, HVX_SSM_AUTH_RSN_PSK, 0);
    ZLOG(5, "New security mode: %s", hvxSsmSecModeStr(gZaq.secMode));
}

// Fills pmk with 32 bytes from PBKDF2-HMAC-SHA1, the SSID being the salt and 4096 the rounds. That
// is slow on purpose in the WPA standard, so an unchanged passphrase and SSID are answered from
// gPskCache, which spares the cost on a reset.
void derivePassphrasePmk(const char *pass, size_t passLen, const char *ssid, uint8_t *pmk)
{
    // The lengths are compared before memcmp, which would otherwise read past the shorter
    // passphrase.
    if (gPskCache.valid && gPskCache.passphrase.size() == passLen &&
        memcmp(gPskCache.passphrase.data(), pass, passLen) == 0 && gPskCache.ssid == ssid) {
        memcpy(pmk, gPskCache.pmk, kPmkLen);
        return;
    }
    PKCS5_PBKDF2_HMAC_SHA1(pass, (int)passLen, reinterpret_cast<const unsigned char *>(ssid), (int)strlen(ssid),
                           4096, kPmkLen, pmk);
    gZaqPskDerivations++;
    gPskCache.valid = true;
    gPskCache.passphrase.assign(pass, passLen);
    gPskCache.ssid = ssid;
    memcpy(gPskCache.pmk, pmk, kPmkLen);
}

} // namespace

namespace {

// getString's work; a secret's line says only whether it is set.
int readString(tHvxAsfDict *dict, const char *key, char **out, const char *def, bool secret)
{
    auto shown = [secret](const char *value) { return !secret ? value : value[0] ? "set" : "not set"; };
    const char *value = nullptr;
    // No default is passed to the dictionary, so a key that is absent can be told from one that is
    // present; the default is handled further down.
    if (hvxAsfDictGetString(dict, key, &value, nullptr) >= 0 && value) {
        // The value is copied because zaqInitConfig frees the dictionary while gZaq goes on using
        // the text. The caller owns the copy and releases it with free.
        char *copy = strdup(value);
        if (!copy)
            return -2;
        *out = copy;
        ZLOG(7, "Config key %s => %s", key, shown(copy));
        return 0;
    }
    // The default is handed back as the caller's own pointer, not as a copy, so it must not be
    // freed. A caller that needs an owned text has to duplicate it, as getRadiusSettingsFromDict
    // does for the secret.
    if (def) {
        *out = const_cast<char *>(def);
        ZLOG(7, "Config key %s => %s (default)", key, shown(def));
        return 0;
    }
    ZLOG(7, "Key %s not provided in config file", key);
    // Neither this return nor the -2 above writes *out, so the caller's initial value stands.
    return -1;
}

// A UDP port: a value outside 1..65535 would be cut to another port.
uint16_t getPort(tHvxAsfDict *dict, const char *key, uint16_t def)
{
    int value = getInt(dict, key, def);
    // Without this check 67348 would become 67348 - 65536 = 1812 in the cast, a valid but
    // different port. Text that reads as 0 also falls to the default.
    if (value >= 1 && value <= 65535)
        return (uint16_t)value;
    // The text is fetched again so that the log shows what the operator wrote and not the number
    // it was read as.
    const char *text = nullptr;
    hvxAsfDictGetString(dict, key, &text, nullptr);
    ZLOG(4, "Config key %s => %s is outside 1..65535: taken as %d", key, text ? text : "", def);
    return def;
}

// Whether the file has a line "key=" with nothing after the '=': the
// dictionary keeps no mapping for it, so it reads as if the key were absent.
// Lines are taken as the dictionary takes them.
bool writtenEmpty(const char *path, const char *key)
{
    // A file that cannot be opened counts as having no such line.
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    bool found = false;
    std::string line;
    bool tooLong = false; // the dictionary skips such a line whole
    // The end of the file is handled like a newline, so a last line without one is still examined
    // before the loop ends.
    for (int c = fgetc(f);; c = fgetc(f)) {
        if (c != '\n' && c != EOF) {
            if (line.size() < HVX_ASF_DICT_LINE_MAX)
                line += (char)c;
            else
                tooLong = true;
            continue;
        }
        // The first '=' must also be the last character. "radiusRequireMsgAuth=" has 21 characters
        // and its '=' at index 20, so it passes; in "a=b=" the first '=' is at 1 and not at 3, so
        // it does not.
        if (!tooLong && !line.empty() && line[0] != '#' && line.find('=') == line.size() - 1) {
            line.pop_back();
            // Blanks around the key are trimmed before the comparison, so "key =" matches as well.
            if (strcmp(trimWhiteSpace(line.data()), key) == 0)
                found = true;
        }
        if (c == EOF)
            break;
        line.clear();
        tooLong = false;
    }
    fclose(f);
    return found;
}

// Only "false" lifts the need for signed answers; any other value keeps it,
// and one that is not "true" either is said, so that an operator who wrote 0
// or FALSE for an old server learns why its answers are dropped.
void warnRequireMsgAuthNotUnderstood(tHvxAsfDict *dict, const char *path)
{
    constexpr const char *kKey = "radiusRequireMsgAuth";
    const char *text = nullptr;
    if (hvxAsfDictGetString(dict, kKey, &text, nullptr) < 0 || !text) {
        // A key that is absent altogether is normal and stays silent; only one written with an
        // empty value goes on to the warning.
        if (!writtenEmpty(path, kKey))
            return;
        text = "";
    }
    if (strcmp(text, "true") != 0 && strcmp(text, "false") != 0)
        ZLOG(4, "Config key %s => \"%s\" is not understood (true or false): signed RADIUS answers stay required", kKey,
             text);
}

} // namespace

// On success *out is either a heap copy of the configured value or the def pointer itself;
// readString's result does not say which.
int getString(tHvxAsfDict *dict, const char *key, char **out, const char *def)
{
    return readString(dict, key, out, def, false);
}

// Reads 2 * n characters and writes n bytes. A text that is too short fails with -3 at its
// terminator. Bytes before a bad character are already written by then, so the caller must discard
// out on error.
int pskHexToBytes(uint8_t *out, const char *text, unsigned n)
{
    if (!out || !text)
        return -4;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (unsigned i = 0; i < n; i++) {
        int hi = nibble(text[2 * i]);
        // The second character is read only if the first was a hex digit; this keeps the read from
        // passing the terminating NUL.
        int lo = hi < 0 ? -1 : nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return -3;
        // For example "4f" gives hi = 4 and lo = 15, so 4 << 4 | 15 = 0x4f.
        out[i] = (uint8_t)(hi << 4 | lo);
    }
    return 0;
}

// index runs from 1 to 4 and is used as it is in wepKey and keyPresent, so slot 0 is not filled
// here. Returns -1 for an absent key and -3 for one of the wrong length.
int getWepKeyFromDict(tHvxAsfDict *dict, int index, const char *key, int keyLen)
{
    const char *value = nullptr;
    if (hvxAsfDictGetString(dict, key, &value, nullptr) < 0 || !value)
        return -1;
    uint8_t bytes[ZAQ_WEP_KEY_MAX];
    int n = hvxAsfAscii2Hex(value, bytes, ZAQ_WEP_KEY_MAX);
    // With keyLen 13 a value must convert to 13 bytes, that is 26 hex digits. A 10-digit key gives
    // 5 and is refused, so the stored keys all have the length in wepKeyLen.
    if (n != keyLen) {
        ZLOG(4, "Ignoring WEP key %d. Should be %d hex chars instead of %d", index, 2 * keyLen, n);
        return -3;
    }
    // The key goes into every device slot, used or not, so all radios share one key set.
    for (auto &dev : gZaq.radioDevices) {
        memcpy(dev.wepKey[index], bytes, (size_t)keyLen);
        dev.keyPresent[index] = 1;
    }
    ZLOG(5, "Read WEP key %d of len %d", index, keyLen * 8);
    return 0;
}

// Reads the WEP keys and the access flags, then builds gZaq.secMode from them. It must run after
// initAllRadioConfig, which zeroes the devices, and before getSsidSettingsFromDict, which tests
// and may narrow the mode.
int getSecModesFromDict(tHvxAsfDict *dict)
{
    int keyLen = getInt(dict, "wepKeyLen", 13);
    if (keyLen != 5 && keyLen != 13)
        keyLen = 13;
    for (auto &dev : gZaq.radioDevices)
        dev.wepKeyLen = (uint8_t)keyLen;
    int taken = 0;
    for (int i = 1; i <= 4; i++) {
        char key[16];
        snprintf(key, sizeof key, "wepKey.%d", i);
        if (getWepKeyFromDict(dict, i, key, keyLen) == 0)
            taken++;
    }
    int defaultKey = 1;
    if (taken) {
        defaultKey = getInt(dict, "wepDefaultKey", 1);
        // An index outside 1..4 falls back to 1, so wepDefaultKey=7 selects key 1.
        if (defaultKey < 1 || defaultKey > 4)
            defaultKey = 1;
        // Device 0 can speak for the others because getWepKeyFromDict gives each device the same
        // keys. An absent default key is only logged; the index is kept.
        if (!gZaq.radioDevices[0].keyPresent[defaultKey])
            ZLOG(4, "No WEP key provided for default WEP key index %d!", defaultKey);
        else
            ZLOG(5, "Read WEP default key id: %d", defaultKey);
    }
    for (auto &dev : gZaq.radioDevices)
        dev.wepDefaultKey = (uint8_t)defaultKey;

    gZaq.dynamicWepEnabled = getBool(dict, "dynamicWepEnabled", 1);
    gZaq.wpaEnabled = getBool(dict, "wpaEnabled", 0);
    gZaq.wepEnabled = getBool(dict, "wepEnabled", 0);
    gZaq.macAuthType = (uint8_t)getInt(dict, "macAuthType", 0);
    gZaq.openAccessEnabled = getBool(dict, "openAccessEnabled", 1);
    gZaq.wpaAuthTypes = (uint8_t)getInt(dict, "wpaAuthTypes", 1);
    gZaq.wpaEncTypes = (uint8_t)getInt(dict, "wpaEncTypes", 0);

    // Cleared first because the calls below only add to the mode; without it, permissions from an
    // earlier load would remain.
    hvxSsmSecModeClear(&gZaq.secMode);
    gZaq.mixedIeMode = (uint32_t)getInt(dict, "mixedIeMode", 1);
    hvxSsmSecModeSetMixedIeMode(&gZaq.secMode, (int)gZaq.mixedIeMode);
    gZaq.rsnCapTcIds = (uint32_t)getInt(dict, "rsnCapTcIds", 0);
    hvxSsmSecModeSetRsnCapTcIds(&gZaq.secMode, (int)gZaq.rsnCapTcIds);

    // The mode collects one authentication choice and one cipher choice. With wpaEnabled on and
    // the defaults 1 and 0 it allows PSK with AES; an unknown number is logged and adds nothing.
    if (gZaq.wpaEnabled) {
        switch (gZaq.wpaAuthTypes) {
        case 0: hvxSsmSecModeSetAuthType(&gZaq.secMode, HVX_SSM_AUTH_RSN_EAP, 1); break;
        case 1: hvxSsmSecModeSetAuthType(&gZaq.secMode, HVX_SSM_AUTH_RSN_PSK, 1); break;
        case 2:
            hvxSsmSecModeSetAuthType(&gZaq.secMode, HVX_SSM_AUTH_RSN_EAP, 1);
            hvxSsmSecModeSetAuthType(&gZaq.secMode, HVX_SSM_AUTH_RSN_PSK, 1);
            break;
        default: ZLOG(4, "Unknown default value for WPA Auth Types: %d", gZaq.wpaAuthTypes); break;
        }
        switch (gZaq.wpaEncTypes) {
        case 0: hvxSsmSecModeSetCipher(&gZaq.secMode, HVX_SSM_CIPHER_AES, 1); break;
        case 1: hvxSsmSecModeSetCipher(&gZaq.secMode, HVX_SSM_CIPHER_TKIP, 1); break;
        case 2:
            hvxSsmSecModeSetCipher(&gZaq.secMode, HVX_SSM_CIPHER_AES, 1);
            hvxSsmSecModeSetCipher(&gZaq.secMode, HVX_SSM_CIPHER_TKIP, 1);
            break;
        default: ZLOG(4, "Unknown default value for WPA Enc Types: %d", gZaq.wpaEncTypes); break;
        }
    }
    // Open access wins over WEP: wepEnabled is set to 0 even if the file turned it on. What WPA
    // added above stays, so a mode can allow PSK with AES and open access together.
    if (gZaq.openAccessEnabled) {
        gZaq.wepEnabled = 0;
        hvxSsmSecModeSetAuthType(&gZaq.secMode, HVX_SSM_AUTH_OPEN, 1);
        hvxSsmSecModeSetCipher(&gZaq.secMode, HVX_SSM_CIPHER_NONE, 1);
    } else if (gZaq.wepEnabled) {
        hvxSsmSecModeSetAuthType(&gZaq.secMode, HVX_SSM_AUTH_OPEN, 1);
        hvxSsmSecModeSetAuthType(&gZaq.secMode, HVX_SSM_AUTH_SH_KEY, 1);
        hvxSsmSecModeSetAuthType(&gZaq.secMode, HVX_SSM_AUTH_LEG_EAP, 1);
        // The cipher follows the key length: 5 bytes are 40 bits, 13 bytes are 104.
        hvxSsmSecModeSetCipher(&gZaq.secMode, keyLen == 5 ? HVX_SSM_CIPHER_WEP40 : HVX_SSM_CIPHER_WEP104, 1);
    }
    ZLOG(5, "Read security mode: %s", hvxSsmSecModeStr(gZaq.secMode));
    return 0;
}

// Fills the single SSID entry, ssids[0], and its PMK. A wpaPsk that cannot be used does not fail
// the load: PSK is taken out of the security mode and the SSID stays.
int getSsidSettingsFromDict(tHvxAsfDict *dict)
{
    const char *ssid = nullptr;
    if (hvxAsfDictGetDelimitedString(dict, "ssid", &ssid, "HvxNet") < 0 || !ssid)
        return 0;
    gZaq.numSsids = 1;
    tZaqSsidConfig &cfg = gZaq.ssids[0];
    if (strlen(ssid) > ZAQ_MAX_SSID_LEN)
        ZLOG(3, "SSID name %s cannot be more than %d characters! Truncating it!", ssid, ZAQ_MAX_SSID_LEN);
    snprintf(cfg.ssid, sizeof cfg.ssid, "%.32s", ssid);
    // An empty zone name makes lookupAuthZone choose the default zone.
    cfg.zoneName[0] = '\0';

    const char *psk = nullptr;
    int pskLen = hvxAsfDictGetDelimitedString(dict, "wpaPsk", &psk, "");
    // 64 characters are taken as the PMK itself in hex, 8 to 63 as a passphrase that the PMK is
    // derived from.
    if (pskLen >= 8 && pskLen <= 64 && psk) {
        cfg.pskLen = kPmkLen;
        if (pskLen == 64) {
            if (pskHexToBytes(cfg.pmk, psk, kPmkLen) < 0) {
                ZLOG(3, "WPA-PSK of len 64 must only be HEX characters! Disabling WPA-PSK!");
                forbidPsk();
                cfg.pskLen = 0;
                // pskHexToBytes may have written leading bytes before it met the bad character, so
                // the partial key is wiped.
                memset(cfg.pmk, 0, sizeof cfg.pmk);
            }
        } else {
            // The salt is cfg.ssid, the name after any truncation, so the PMK belongs to the SSID
            // the agent really holds.
            derivePassphrasePmk(psk, (size_t)pskLen, cfg.ssid, cfg.pmk);
        }
    } else if (hvxSsmIsAuthTypeAllowed(gZaq.secMode, HVX_SSM_AUTH_RSN_PSK)) {
        ZLOG(3, "Legal WPA-PSK 8 to 64 characters has not been provided! Disabling WPA-PSK!");
        forbidPsk();
    }
    cfg.macAclLookup = (uint32_t)getBool(dict, "radiusMacAclForDefaultSsid", 0);
    // Open stations the server refuses may still join as guests.
    cfg.guestAccess = (uint32_t)getBool(dict, "guestAccessForDefaultSsid", 0);
    ZLOG(5, "Read SSID %s%s%s", cfg.ssid, cfg.pskLen ? " and a WPA pre-shared key" : "",
         cfg.macAclLookup ? " and RADIUS based MAC-ACL lookup" : "");
    return 0;
}

// Fills the default zone with at most one server. It overwrites the zone's pointers without
// freeing them, so a reload has to pass through freeAuthZone first, as zaqResetConfig does.
int getRadiusSettingsFromDict(tHvxAsfDict *dict)
{
    tZaqAuthZone &zone = gZaq.defaultZone;
    // On the heap although empty, because freeAuthZone frees the name.
    zone.name = strdup("");
    zone.numServers = 0;
    zone.curServer = 0;
    char *server = nullptr;
    if (getString(dict, "radiusServer.1", &server, nullptr) == 0) {
        zone.numServers = 1;
        zone.servers[0].address = server;
        char *secret = nullptr;
        // The last argument keeps the secret's text out of the log. If the copy fails, secret
        // stays null and its length below becomes 0.
        readString(dict, "radiusSecret.1", &secret, "", true);
        // The zone owns its texts, the default secret included.
        zone.servers[0].secret = (secret && secret[0] == '\0') ? strdup("") : secret;
        zone.servers[0].secretLen = (uint8_t)(zone.servers[0].secret ? strlen(zone.servers[0].secret) : 0);
    }
    int maxTries = getInt(dict, "radiusMaxTries", 3);
    int timeout = getInt(dict, "radiusTimeout", 3);
    zone.maxTries = (uint8_t)maxTries;
    zone.timeout = (uint32_t)timeout;
    gZaq.radiusMaxTries = (uint8_t)maxTries;
    gZaq.radiusTimeout = (uint32_t)timeout;
    zone.servers[0].port = getPort(dict, "radiusPort.1", 1812);
    gZaq.radiusRequireMsgAuth = getBool(dict, "radiusRequireMsgAuth", 1);
    if (!gZaq.radiusRequireMsgAuth)
        ZLOG(4, "radiusRequireMsgAuth is false: unsigned RADIUS answers to MAC-ACL lookups are taken, protected by "
                "their Response Authenticator alone");
    // The group attribute is set to the same values on each load; no key of the file is read for
    // it.
    gZaq.groupAttr = {26, 29873, 1, 1};
    return 0;
}

int clearRadioDevice(unsigned index)
{
    if (index > ZAQ_MAX_RADIO_ID)
        return -3;
    memset(&gZaq.radioDevices[index], 0, sizeof gZaq.radioDevices[index]);
    return 0;
}

// Returns the index of the device with exactly this interface name, or -3.
int findRadioDevice(const char *name)
{
    for (uint32_t i = 0; i < gZaq.numRadioDevices && i < ZAQ_MAX_RADIOS; i++)
        if (strcmp(gZaq.radioDevices[i].ifName, name) == 0)
            return (int)i;
    return -3;
}

// Rebuilds the radio list from the interface table. Entries are filled without gaps from index 0,
// in the order of the table.
int initAllRadioConfig(void)
{
    for (unsigned i = 0; i < ZAQ_MAX_RADIOS; i++) {
        clearRadioDevice(i);
        clearRadio(i);
    }
    FILE *f = fopen(gZaqProcNetDev, "r");
    if (!f) {
        ZLOG(3, "Could not open device config file %s: %s", gZaqProcNetDev, strerror(errno));
        return -1;
    }
    char line[512];
    unsigned found = 0;
    // The first two lines of /proc/net/dev are column headings.
    for (int skip = 0; skip < 2 && fgets(line, sizeof line, f); skip++) {
    }
    while (found < ZAQ_MAX_RADIOS && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = '\0';
        char *name = line;
        while (*name == ' ')
            name++;
        // The last colon ends the name, since the counters after it hold none: "wlan0: 1234" gives
        // "wlan0", and an alias such as "wlan0:1:" keeps its inner colon.
        char *colon = strrchr(name, ':');
        if (!colon) {
            ZLOG(3, "Couldn't parse device config file %s", gZaqProcNetDev);
            fclose(f);
            return -1;
        }
        *colon = '\0';
        // Takes "wlan0" but not "wlan0.100", whose dot marks a sub-interface, nor "eth1".
        if ((strncmp(name, "wlan", 4) == 0 || strncmp(name, "ppd", 3) == 0) && !strchr(name, '.')) {
            snprintf(gZaq.radioDevices[found].ifName, sizeof gZaq.radioDevices[found].ifName, "%.16s", name);
            found++;
        }
    }
    gZaq.numRadioDevices = found;
    fclose(f);
    return 0;
}

// ssid is counted bytes without a terminator, so it is copied and terminated before the
// comparison. On -1, *out is left as it was.
int findSsidConfig(const uint8_t *ssid, unsigned len, tZaqSsidConfig **out)
{
    char text[ZAQ_MAX_SSID_LEN + 1];
    if (len > ZAQ_MAX_SSID_LEN)
        len = ZAQ_MAX_SSID_LEN;
    memcpy(text, ssid, len);
    text[len] = '\0';
    for (uint32_t i = 0; i < gZaq.numSsids; i++) {
        if (strcmp(gZaq.ssids[i].ssid, text) == 0) {
            *out = &gZaq.ssids[i];
            return 0;
        }
    }
    return -1;
}

// A null or empty name means the default zone. Other names are searched in gZaq.zones, and -3
// leaves *out untouched.
int lookupAuthZone(const char *name, tZaqAuthZone **out)
{
    if (!name || name[0] == '\0') {
        *out = &gZaq.defaultZone;
        return 0;
    }
    for (uint32_t i = 0; i < gZaq.numZones; i++) {
        if (gZaq.zones[i].name && strcmp(gZaq.zones[i].name, name) == 0) {
            *out = &gZaq.zones[i];
            return 0;
        }
    }
    return -3;
}

// Must run after the SSIDs and zones are in place. An unknown zone name is logged and leaves that
// SSID's zone pointer as it was; the result is 0 either way.
int zaqResolveAuthZoneNames(void)
{
    for (uint32_t i = 0; i < gZaq.numSsids; i++) {
        tZaqSsidConfig &cfg = gZaq.ssids[i];
        ZLOG(7, "Will lookup zone %s for SSID %s!", cfg.zoneName, cfg.ssid);
        if (lookupAuthZone(cfg.zoneName, &cfg.zone) < 0)
            ZLOG(3, "Zone %s for SSID %s is not configured!", cfg.zoneName, cfg.ssid);
    }
    return 0;
}

// Frees the zone's texts but not the zone, which is a member of gZaq. The pointers are nulled and
// the server count set to 0, so a second call frees nothing twice.
int freeAuthZone(tZaqAuthZone *zone)
{
    if (!zone)
        return -4;
    zaqResetRadiusConnectionsInZone(zone);
    free(zone->name);
    zone->name = nullptr;
    for (int i = 0; i < zone->numServers && i < ZAQ_MAX_ZONE_SERVERS; i++) {
        free(zone->servers[i].secret);
        free(zone->servers[i].address);
        zone->servers[i].secret = nullptr;
        zone->servers[i].address = nullptr;
    }
    zone->numServers = 0;
    return 0;
}

// path may be null, which selects the default file. On failure to read the file the radio list and
// the management address are already set, and the path is remembered, so a later reset tries the
// same file again.
int zaqInitConfig(const char *path)
{
    char rooted[512];
    gStartupPath = path ? path : "";
    if (!path) {
        // If the rooted path cannot be built, the plain default path is used.
        if (hvxAsfRootPath(kDefaultConfigPath, rooted, sizeof rooted) < 0)
            snprintf(rooted, sizeof rooted, "%s", kDefaultConfigPath);
        path = rooted;
    }
    ZLOG(6, "Reading static configuration from file %s", path);
    gZaq.mgmtIpAddr = eth1Address();
    gZaq.zoneSelection = 0;
    initAllRadioConfig();

    tHvxAsfDict *dict = nullptr;
    int rc = hvxAsfDictCreate(path, &dict);
    if (rc < 0 || !dict) {
        ZLOG(3, "Could not open config file %s", path);
        return rc < 0 ? rc : -1;
    }
    getSecModesFromDict(dict);
    gZaq.overridingAuthType = (int8_t)getInt(dict, "overridingAuthType", -1);
    gZaq.overridingAuthTypeForBp = (int8_t)getInt(dict, "overridingAuthTypeForBp", -1);
    getRadiusSettingsFromDict(dict);
    warnRequireMsgAuthNotUnderstood(dict, path);
    gZaq.sessionTimeout = (uint32_t)getInt(dict, "sessionTimeout", 28800);
    gZaq.groupKeyTimeout = (uint32_t)getInt(dict, "groupKeyTimeout", 3600);
    // The dictionary reads a number's leading digits and 0 for any other text:
    // say so, so that the line of the rekey timer is not a riddle.
    const char *text = nullptr;
    // Only a non-empty value is checked. "3600s" is read as 3600 but strtol stops at the 's', so
    // the warning appears; for "abc" strtol does not move at all and end equals text.
    if (hvxAsfDictGetString(dict, "groupKeyTimeout", &text, nullptr) > 0) {
        char *end = nullptr;
        strtol(text, &end, 10);
        if (end == text || *end != '\0')
            ZLOG(4, "Config key groupKeyTimeout => \"%s\" is no whole number: taken as %d", text,
                 (int)gZaq.groupKeyTimeout);
    }
    gZaq.groupKeyUpdateOnDisassoc = getBool(dict, "groupKeyUpdateOnDisassoc", 0);
    gZaq.authFsmCfg.quietPeriod = (uint16_t)getInt(dict, "authFsmQuietPeriod", 1);
    gZaq.authFsmCfg.reAuthMax = (uint8_t)getInt(dict, "authFsmReAuthMax", 1);
    gZaq.authFsmCfg.txPeriod = (uint16_t)getInt(dict, "authFsmTxPeriod", 18);
    gZaq.backendFsmCfg.suppTimeout = (uint16_t)getInt(dict, "backendFsmSuppTimeout", 2);
    gZaq.backendFsmCfg.serverTimeout = (uint16_t)getInt(dict, "backendFsmServerTimeout", 30);
    gZaq.backendFsmCfg.maxReq = (uint8_t)getInt(dict, "backendFsmMaxReq", 3);
    gZaq.sysConfigured = 0;
    gZaq.tkipState = ZAQ_TKIP_IDLE;
    gZaq.ctrMeasuresAllowed = getBool(dict, "ctrMeasuresAllowed", 1);
    // Needs the security mode from getSecModesFromDict: it asks whether PSK is allowed and may
    // forbid it.
    getSsidSettingsFromDict(dict);
    hvxAsfDictFree(dict);
    zaqWarnEmptyRadiusSecrets();
    return 0;
}

// Tears down and reloads the configuration. The order matters: radios are disabled and owned
// memory is freed while gZaq still holds the pointers, and only then is it zeroed.
int zaqResetConfig(void)
{
    ZLOG(5, "Will clear all configuration");
    zaqDisableAllRadios();
    freeAuthZone(&gZaq.defaultZone);
    for (uint32_t i = 0; i < gZaq.numZones && i < ZAQ_MAX_ZONES; i++)
        freeAuthZone(&gZaq.zones[i]);
    hvxAsfPacketFree(gZaq.apIe);
    gZaq.apIe = nullptr;
    if (gZaq.tkipTimer)
        zaqTimerFree(gZaq.tkipTimer);
    free(gZaq.mgmtIpText);
    memset(&gZaq, 0, sizeof gZaq);
    for (unsigned i = 0; i < ZAQ_MAX_RADIOS; i++)
        clearRadio(i);
    zaqFreeAllPmkSa();
    // An empty remembered path means that none was given at start-up, so null is passed and the
    // default file is looked up again.
    zaqInitConfig(gStartupPath.empty() ? nullptr : gStartupPath.c_str());
    return 0;
}
