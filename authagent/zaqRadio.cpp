// The agent's table of at most three radios: AP radios with their security
// set-up, group key machine and rekey timer, and bridge radios.
#include <string.h>

#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "hvxSsmIe.h"
#include "zaqAgent.h"
#include "zaqGroupKeyFsm.h"
#include "zaqStation.h"

namespace {

// Brings radios up and down and renews their group keys. An AP radio passes from radioEnable
// through the static WEP check, which decides between the default WEP key and derived keys, to the
// group key machine and then to the settings encoded for the MAC; a bridge radio stops after
// radioEnable. The functions share the entries of gZaq.radios, whose keys, machine and timer
// belong to the entry and must be released before it is zeroed. The timer and disassociations both
// rekey through zaqUpdateGroupKey.
enum : uint32_t {
    QBX_CFG_WEP_DEFAULT_KEY_1 = 12,
    QBX_CFG_WEP_DEFAULT_KEYID = 16,
    QBX_CFG_SHARED_AUTH_ENABLED = 65,
    QBX_CFG_OPEN_AUTH_ENABLED = 66,
    QBX_CFG_PRIVACY_ENABLED = 69,
};

// An item is three 32-bit words: id, value length in bytes, value. The first failed append ends
// it, leaving the words before it in the packet.
int appendIntItem(tHvxAsfPacket *packet, uint32_t id, uint32_t value)
{
    int rc = hvxAsfPacketAppend32(packet, id);
    if (rc >= 0)
        rc = hvxAsfPacketAppend32(packet, 4);
    if (rc >= 0)
        rc = hvxAsfPacketAppend32(packet, value);
    return rc < 0 ? rc : 0;
}

// An unset or out-of-range device index falls back to device 0, so callers need not check it;
// radioId itself must already be in range.
const tZaqRadioDevice &deviceOf(unsigned radioId)
{
    int32_t d = gZaq.radios[radioId].deviceIndex;
    return gZaq.radioDevices[d >= 0 && d < ZAQ_MAX_RADIOS ? d : 0];
}

} // namespace

const char *zaqPaeRoleStr(int role)
{
    switch (role) {
    case PAE_INVALID: return "PAE_INVALID";
    case PAE_AUTHENTICATOR: return "PAE_AUTHENTICATOR";
    case PAE_SUPPLICANT: return "PAE_SUPPLICANT";
    default: return "(unknown)";
    }
}

// Returns the key length and points *gtk into the radio's own packet, so the caller must not free
// it or use it after that key is replaced. With no key the result is -1, though *index is still
// set.
int zaqRadioCurrentGroupKey(unsigned radioId, const char *idWord, uint32_t *index, uint8_t **gtk)
{
    const tZaqRadio &radio = gZaq.radios[radioId];
    *index = radio.groupKeyId;
    *gtk = nullptr;
    int len = *index < ZAQ_GROUP_KEY_SLOTS && radio.groupKeys[*index]
                  ? hvxAsfPacketGetBytes(radio.groupKeys[*index], gtk)
                  : 0;
    if (len <= 0) {
        ZLOG(3, "Group key is not yet set on radio %d, %s %d!", (int)radioId, idWord, (int)*index);
        return -1;
    }
    return len;
}

void freeRadioGroupKeys(tZaqRadio *radio)
{
    radio->groupCipher = -1;
    groupKeyFsmFree(radio->groupKeyFsm);
    radio->groupKeyFsm = nullptr;
    if (radio->rekeyTimer)
        zaqTimerFree(radio->rekeyTimer);
    radio->rekeyTimer = nullptr;
    for (auto &key : radio->groupKeys) {
        zaqFreeKeyPacket(key);
        key = nullptr;
    }
}

void clearRadio(unsigned radioId)
{
    if (radioId > ZAQ_MAX_RADIO_ID)
        return;
    tZaqRadio &radio = gZaq.radios[radioId];
    // The release has to come before the memset, which would otherwise lose the entry's pointers
    // to its keys, machine and timer.
    freeRadioGroupKeys(&radio);
    memset(&radio, 0, sizeof radio);
    radio.deviceIndex = -1;
    radio.ifIndex = -1;
    memset(gZaq.radioStats[radioId], 0, sizeof gZaq.radioStats[radioId]);
}

int radioEnable(unsigned radioId, const char *ifName, const uint8_t *bssid, int paeRole)
{
    if (radioId > ZAQ_MAX_RADIO_ID) {
        ZLOG(3, "radioId %d to enable is out of range [0, %d]!", (int)radioId, ZAQ_MAX_RADIO_ID);
        return -3;
    }
    int device = findRadioDevice(ifName);
    if (device < 0) {
        ZLOG(3, "radio device %s to enable is unknown!", ifName);
        return -3;
    }
    int ifIndex = zaqGetIfNum(ifName);
    if (ifIndex <= 0) {
        ZLOG(3, "radio interface %s to enable is unknown!", ifName);
        return -3;
    }
    tZaqRadio &radio = gZaq.radios[radioId];
    // The range and interface checks come first, so an unknown interface leaves a running radio
    // untouched.
    if (radio.configured) {
        ZLOG(3, "radioId %d is already configured! Will automatically disable it first then enable it.",
             (int)radioId);
        int rc = zaqRadioDisable(radioId, bssid);
        if (rc < 0) {
            ZLOG(3, "Could not disable radioId %d when duplicate  config arrived!", (int)radioId);
            return rc;
        }
    }
    freeRadioGroupKeys(&radio);
    memset(&radio, 0, sizeof radio);
    radio.configured = 1;
    memcpy(radio.bssid, bssid, 6);
    radio.deviceIndex = device;
    radio.ifIndex = ifIndex;
    radio.paeRole = (uint32_t)paeRole;
    return 0;
}

int zaqRadioDisable(unsigned radioId, const uint8_t *bssid)
{
    if (radioId > ZAQ_MAX_RADIO_ID) {
        ZLOG(3, "radioId %d to disable is out of range [0, %d]!", (int)radioId, ZAQ_MAX_RADIO_ID);
        return -3;
    }
    if (!gZaq.radios[radioId].configured) {
        ZLOG(3, "radioId %d to disable is not yet configured!", (int)radioId);
        return -3;
    }
    // Stations go first, while the radio's entry is still filled; the role is read here because
    // clearRadio wipes it.
    if (gZaq.radios[radioId].paeRole == PAE_AUTHENTICATOR)
        zaqFreeAllStaOfRadio(radioId);
    // bssid must not point into the radio's entry, since clearRadio zeroes that before the EAPOL
    // shutdown uses it.
    clearRadio(radioId);
    zaqShutdownEapolForRadio((int)radioId, bssid);
    return 0;
}

void zaqDisableAllRadios(void)
{
    for (unsigned i = 0; i < ZAQ_MAX_RADIOS; i++) {
        if (gZaq.radios[i].configured) {
            uint8_t bssid[6]; // the radio's own copy goes with it
            memcpy(bssid, gZaq.radios[i].bssid, 6);
            zaqRadioDisable(i, bssid);
        }
    }
}

// Static WEP needs a default key id from 1 to 4, that key present, and a length whose cipher
// secMode allows. A 13-byte key with only WEP-40 allowed leaves staticWep at 0, and the radio gets
// derived keys instead.
int checkStaticWepConfiguration(unsigned radioId)
{
    tZaqRadio &radio = gZaq.radios[radioId];
    radio.staticWep = 0;
    const tZaqRadioDevice &dev = deviceOf(radioId);
    int k = dev.wepDefaultKey;
    int present = (k >= 1 && k <= 4) ? (int)dev.keyPresent[k] : 0;
    ZLOG(6, "Radio %d: secMode=%.8x, defaultKeyIndex=%d, wepKeyPresent[%d]=%d", (int)radioId, gZaq.secMode, k, k,
         present);
    if (k >= 1 && k <= 4 && present) {
        int wep40 = hvxSsmIsCipherAllowed(gZaq.secMode, HVX_SSM_CIPHER_WEP40) ? 1 : 0;
        int wep104 = hvxSsmIsCipherAllowed(gZaq.secMode, HVX_SSM_CIPHER_WEP104) ? 1 : 0;
        ZLOG(6, "Radio %d: wepKeyLen=%d, wep40Allowed=%d, wep104Allowed=%d", (int)radioId, dev.wepKeyLen, wep40,
             wep104);
        if ((dev.wepKeyLen == 5 && wep40) || (dev.wepKeyLen == 13 && wep104))
            radio.staticWep = 1;
    }
    return 0;
}

int initApGroupKey(unsigned radioId, bool withTimer)
{
    ZLOG(6, "Creating the group key FSM for radio %d", (int)radioId);
    tZaqRadio &radio = gZaq.radios[radioId];
    // The machine is stored in the radio's entry before the init event, because the station update
    // inside that event looks it up there to report completion. withTimer doubles as derivedKeys:
    // only derived keys are renewed.
    int rc = groupKeyFsmCreate(&radio.groupKeyFsm, radioId, withTimer ? 1 : 0);
    if (rc == 0)
        groupKeyFsmProcessEvent(radio.groupKeyFsm, eZAQ_EV_GROUP_INIT);
    else
        ZLOG(4, "Could not create group key FSM for radioId %d.", (int)radioId);
    if (withTimer) {
        // Created but not started; zaqStartGroupKeyTimer arms it. The entry's address is handed
        // over as the owner, which zaqGroupKeyTimerExpired reads back.
        radio.rekeyTimer = zaqTimerCreate(zaqGroupKeyTimerExpired, &radio);
        if (!radio.rekeyTimer)
            return -2;
    }
    return rc;
}

int encodeWepKeyForMacCfg(tHvxAsfPacket *packet, unsigned radioId, int keyIndex, uint32_t itemId)
{
    const tZaqRadioDevice &dev = deviceOf(radioId);
    if (!dev.keyPresent[keyIndex])
        return -3;
    int rc = hvxAsfPacketAppend32(packet, itemId);
    if (rc >= 0)
        rc = hvxAsfPacketAppend32(packet, dev.wepKeyLen);
    if (rc < 0)
        return rc;
    ZLOG_KEY(6, "Encoding for MAC: WEP_DEFAULT_KEY index %d of len %d - %s", keyIndex, dev.wepKeyLen,
         hvxAsfHexStr(dev.wepKey[keyIndex], dev.wepKeyLen));
    // Three more bytes bring either WEP key length to whole words, 5 + 3 = 8 and 13 + 3 = 16,
    // while the length written above counts the key alone.
    static const uint8_t kPad[3] = {0, 0, 0};
    rc = hvxAsfPacketAppendBytes(packet, dev.wepKey[keyIndex], dev.wepKeyLen);
    if (rc >= 0)
        rc = hvxAsfPacketAppendBytes(packet, kPad, 3);
    return rc < 0 ? rc : 0;
}

int encodeStaticWepMacCfg(unsigned radioId, tHvxAsfPacket *packet)
{
    if (!gZaq.radios[radioId].staticWep) {
        int rc = appendIntItem(packet, QBX_CFG_SHARED_AUTH_ENABLED, 0);
        return rc < 0 ? rc : appendIntItem(packet, QBX_CFG_OPEN_AUTH_ENABLED, 1);
    }
    const tZaqRadioDevice &dev = deviceOf(radioId);
    ZLOG(6, "Encoding for MAC: WEP_DEFAULT_KEYID=%d", dev.wepDefaultKey - 1);
    int rc = appendIntItem(packet, QBX_CFG_WEP_DEFAULT_KEYID, (uint32_t)(dev.wepDefaultKey - 1));
    for (int k = 1; k <= 4 && rc >= 0; k++)
        if (dev.keyPresent[k])
            rc = encodeWepKeyForMacCfg(packet, radioId, k, QBX_CFG_WEP_DEFAULT_KEY_1 - 1 + (uint32_t)k);
    if (rc < 0)
        return rc;
    ZLOG(6, "Encoding for MAC: macAuthType=%d", gZaq.macAuthType);
    // macAuthType 0 turns on both methods, 1 open alone and 2 shared alone; other values turn both
    // off.
    bool shared = gZaq.macAuthType == 0 || gZaq.macAuthType == 2;
    bool open = gZaq.macAuthType == 0 || gZaq.macAuthType == 1;
    ZLOG(6, shared ? "Enabling shared" : "Disabling shared");
    rc = appendIntItem(packet, QBX_CFG_SHARED_AUTH_ENABLED, shared ? 1 : 0);
    if (rc < 0)
        return rc;
    ZLOG(6, open ? "Enabling open" : "Disabling open");
    return appendIntItem(packet, QBX_CFG_OPEN_AUTH_ENABLED, open ? 1 : 0);
}

int encodeApMacCfg(unsigned radioId, tHvxAsfPacket *packet)
{
    if (!packet)
        return -4;
    if (radioId > ZAQ_MAX_RADIO_ID) {
        ZLOG(3, "radioId %d to get keys for is out of range [0, %d]!", (int)radioId, ZAQ_MAX_RADIO_ID);
        return -3;
    }
    if (!gZaq.radios[radioId].configured) {
        ZLOG(3, "radioId %d to get keys for is not yet configured!", (int)radioId);
        return -3;
    }
    int privacy = 0;
    // Privacy is off only when secMode allows both open authentication and no cipher; then the WEP
    // and authentication items are left out too.
    if (!(hvxSsmIsAuthTypeAllowed(gZaq.secMode, HVX_SSM_AUTH_OPEN) &&
          hvxSsmIsCipherAllowed(gZaq.secMode, HVX_SSM_CIPHER_NONE))) {
        privacy = 1;
        int rc = encodeStaticWepMacCfg(radioId, packet);
        if (rc < 0)
            return rc;
    }
    ZLOG(6, "Encoding for MAC: QBX_CFG_PRIVACY_ENABLED=%d", privacy);
    return appendIntItem(packet, QBX_CFG_PRIVACY_ENABLED, (uint32_t)privacy);
}

int setupApRadioSecurity(unsigned radioId, const char *ifName, const uint8_t *bssid, tHvxAsfPacket *packet)
{
    int rc = radioEnable(radioId, ifName, bssid, PAE_AUTHENTICATOR);
    if (rc < 0)
        return rc;
    // This must follow radioEnable, which zeroes staticWep and sets the device index, and come
    // before initApGroupKey, which needs the answer to choose the kind of key.
    rc = checkStaticWepConfiguration(radioId);
    if (rc < 0)
        return rc;
    initApGroupKey(radioId, !gZaq.radios[radioId].staticWep);
    return encodeApMacCfg(radioId, packet);
}

int setupBpRadio(unsigned radioId, const char *ifName, const uint8_t *bssid)
{
    return radioEnable(radioId, ifName, bssid, PAE_SUPPLICANT);
}

int zaqStartGroupKeyTimer(unsigned radioId)
{
    if (radioId > ZAQ_MAX_RADIO_ID)
        return 0;
    tZaqRadio &radio = gZaq.radios[radioId];
    if (!radio.configured || !radio.rekeyTimer)
        return 0;
    // Stopping first means the interval is counted afresh on each call, and that a timeout now set
    // to zero ends a timer already running.
    zaqTimerStop(radio.rekeyTimer);
    // The line says what is in force. An interval of zero or less would
    // rekey on every pass: such a radio keeps its key. A longer interval
    // than the timer holds is cut to the longest it does.
    int configured = (int)gZaq.groupKeyTimeout;
    if (configured <= 0) {
        ZLOG(7, "Radio %d keeps its group key: groupKeyTimeout %d is no positive number of seconds", (int)radioId,
             configured);
        return 0;
    }
    if ((uint32_t)configured > ZAQ_TIMER_MAX_SECS) {
        ZLOG(7, "Starting radio %d group key timer for %u secs (the longest the timer holds)", (int)radioId,
             (unsigned)ZAQ_TIMER_MAX_SECS);
    } else {
        ZLOG(7, "Starting radio %d group key timer for %d secs", (int)radioId, configured);
    }
    zaqTimerStart(radio.rekeyTimer, (uint32_t)configured);
    return 0;
}

void zaqGroupKeyTimerExpired(void *timerEvent)
{
    auto *record = static_cast<tHvxZaqTimerEvent *>(timerEvent);
    if (!record || !record->owner)
        return;
    const auto *owner = static_cast<const tZaqRadio *>(record->owner);
    // The event carries the entry, not its index, so the index is found again by BSSID. A radio
    // that is no longer configured does not match, and nothing is rekeyed.
    int radioId = -1;
    if (findRadioByBssid(owner->bssid, &radioId) >= 0)
        zaqUpdateGroupKey((unsigned)radioId);
}

int zaqUpdateGroupKey(unsigned radioId)
{
    if (radioId > ZAQ_MAX_RADIO_ID)
        return 0;
    tZaqRadio &radio = gZaq.radios[radioId];
    if (!radio.configured || radio.paeRole != PAE_AUTHENTICATOR)
        return 0;
    if (radio.staticWep) {
        ZLOG(4, "Cannot update group key for radio %d when static WEP is enabled!", (int)radioId);
        return -3;
    }
    ZLOG(5, "Will trigger group key update on radio %d", (int)radioId);
    if (radio.groupKeyFsm)
        groupKeyFsmProcessEvent(radio.groupKeyFsm, eZAQ_EV_GROUP_REKEY);
    zaqSetGroupKey((uint16_t)radioId);
    // Restarting here counts the next interval from this rekey, even when a disassociation rather
    // than the timer caused it.
    zaqStartGroupKeyTimer(radioId);
    return 0;
}

// A station that left still knows the group key, so a new one shuts it out of later group traffic.
// The result is 0 even when zaqUpdateGroupKey refuses.
int updateGroupKeyOnDisassoc(unsigned radioId)
{
    if (gZaq.groupKeyUpdateOnDisassoc) {
        ZLOG(7, "Group key update on disassociation is enabled...");
        zaqUpdateGroupKey(radioId);
    }
    return 0;
}

int checkRadioConfigured(unsigned radioId, int paeRole)
{
    if (radioId > ZAQ_MAX_RADIO_ID) {
        ZLOG(3, "radioId %d sent by VEM is out of range [0, %d]!", (int)radioId, ZAQ_MAX_RADIO_ID);
        return -3;
    }
    const tZaqRadio &radio = gZaq.radios[radioId];
    if (!radio.configured) {
        ZLOG(3, "radioId %d used for PAE is not yet configured!", (int)radioId);
        return -3;
    }
    if ((int)radio.paeRole != paeRole) {
        ZLOG(3, "radioId %d persona is %d. Should be %d!", (int)radioId, (int)radio.paeRole, paeRole);
        return -3;
    }
    return 0;
}

// Index 0 is a valid match, so callers must test for a negative result. On failure *radioId is
// left as it was.
int findRadioByBssid(const uint8_t *bssid, int *radioId)
{
    if (!bssid || !radioId)
        return -4;
    for (int i = 0; i < ZAQ_MAX_RADIOS; i++) {
        if (gZaq.radios[i].configured && memcmp(gZaq.radios[i].bssid, bssid, 6) == 0) {
            *radioId = i;
            return i;
        }
    }
    return -3;
}

int findRadioByIfName(const char *ifName)
{
    if (!ifName)
        return -4;
    for (int i = 0; i < ZAQ_MAX_RADIOS; i++) {
        const tZaqRadio &radio = gZaq.radios[i];
        // The index is checked here instead of using deviceOf, whose fallback would let a radio
        // without a device match the name of device 0.
        if (radio.configured && radio.deviceIndex >= 0 && radio.deviceIndex < ZAQ_MAX_RADIOS &&
            strcmp(gZaq.radioDevices[radio.deviceIndex].ifName, ifName) == 0)
            return i;
    }
    return -3;
}

int zaqGetDefaultWepKeyId(unsigned radioId)
{
    return deviceOf(radioId).wepDefaultKey;
}

int copyWepKeyToGroupKey(unsigned radioId)
{
    tZaqRadio &radio = gZaq.radios[radioId];
    const tZaqRadioDevice &dev = deviceOf(radioId);
    int k = dev.wepDefaultKey;
    ZLOG(7, "Copying radio %d WEP key %d to group key", (int)radioId, k);
    if ((dev.wepKeyLen != 13 && dev.wepKeyLen != 5) || k < 1 || k > 4 || !dev.keyPresent[k]) {
        ZLOG(4, "Cannot copy invalid WEP key id %d to group key for radio %d", k, (int)radioId);
        return -3;
    }
    tHvxAsfPacket *key = nullptr;
    int rc = hvxAsfPacketAllocateExplicit(&key, dev.wepKeyLen, 0);
    if (rc < 0 || !key)
        return rc < 0 ? rc : -2;
    hvxAsfPacketAppendBytes(key, dev.wepKey[k], dev.wepKeyLen);
    // The slot is replaced only after the allocation has succeeded. Key id 3 lands in slot 2 with
    // groupKeyId 2, the same index enterDefaultWepKey works out.
    zaqFreeKeyPacket(radio.groupKeys[k - 1]);
    radio.groupKeys[k - 1] = key;
    radio.groupKeyId = (uint32_t)(k - 1);
    return 0;
}

// Called from inside enterSetNewGroupKey, it sends the completion event into the same machine,
// which moves to GROUP_KEY_READY before the outer call returns. If rekeying the stations fails, no
// event is sent and the machine stays in SET_NEW_GROUP_KEY.
int updateAllStaForGroupKey(unsigned radioId)
{
    int rc = zaqGroupRekeyStationsOfRadio(radioId);
    if (rc < 0)
        return rc;
    if (gZaq.radios[radioId].groupKeyFsm)
        groupKeyFsmProcessEvent(gZaq.radios[radioId].groupKeyFsm, eZAQ_EV_GROUP_ALL_STA_UPDATED);
    return 0;
}
