// Per-radio group key machine. A static-WEP radio keeps its default WEP
// key as group key; every other radio derives a fresh GTK at each rekey,
// alternating key indexes 1 and 2, and has it pushed to its stations.
#include "zaqGroupKeyFsm.h"

#include <openssl/crypto.h>
#include <string.h>

#include <array>
#include <new>

#include "hvxAsfPacket.h"
#include "hvxSsmCrypto.h"
#include "hvxSsmIe.h"
#include "zaqAgent.h"

namespace {

// Steps a radio's machine when an event arrives: the event sets a flag, and the current state
// decides whether that flag causes a move. Creation only picks the cipher; the first key comes
// with the init event. Making a derived key swaps the two key indexes, fills the radio's slot and
// calls out to update the stations, and that call may feed an event back into the same machine
// before it returns. The callback table is shared by all machines, while keys, nonce and cipher
// live in gZaq.
tGroupKeyFsmCallbacks gCallbacks = {zaqGetDefaultWepKeyId, copyWepKeyToGroupKey, updateAllStaForGroupKey};

constexpr std::array<const char *, GROUP_KEY_NUM_STATES> kStateNames = {
    "GROUP_KEY_INIT", "DEFAULT_WEP_KEY", "SET_NEW_GROUP_KEY", "GROUP_KEY_READY"};
static_assert(kStateNames.size() == GROUP_KEY_NUM_STATES, "every state is named");

void enterInit(groupKeyFsm *fsm)
{
    fsm->state = GROUP_KEY_INIT;
    // The first entry to SET_NEW_GROUP_KEY swaps these before deriving, so the first key lands at
    // index 1, the second at 2 and the third at 1 again.
    fsm->keyIndex = 2;
    fsm->otherIndex = 1;
    fsm->rekeyRequested = 0;
    fsm->allStationsUpdated = 0;
    tZaqRadio &radio = gZaq.radios[fsm->radioId];
    if (!fsm->derivedKeys) {
        const tZaqRadioDevice &dev = gZaq.radioDevices[radio.deviceIndex >= 0 ? radio.deviceIndex : 0];
        radio.groupCipher = dev.wepKeyLen == 13 ? HVX_SSM_CIPHER_WEP104 : HVX_SSM_CIPHER_WEP40;
    } else {
        radio.groupCipher = hvxSsmGetGroupCipher(gZaq.secMode);
    }
}

void enterDefaultWepKey(groupKeyFsm *fsm)
{
    fsm->state = DEFAULT_WEP_KEY;
    fsm->keyIndex = (uint32_t)(gCallbacks.defaultWepKeyId(fsm->radioId) - 1);
    gCallbacks.copyWepKeyToGroupKey(fsm->radioId);
}

void enterSetNewGroupKey(groupKeyFsm *fsm)
{
    // The state has to change before the callback below: updateAllStaForGroupKey reports
    // completion from inside it, and checkTransition acts on that report only in this state.
    fsm->state = SET_NEW_GROUP_KEY;
    uint32_t t = fsm->keyIndex;
    fsm->keyIndex = fsm->otherIndex;
    fsm->otherIndex = t;
    hvxSsmGetRandomBytes(gZaq.radios[fsm->radioId].gnonce, 32);
    deriveGtkAtIndex1(fsm);
    gCallbacks.updateAllStations(fsm->radioId);
}

void enterGroupKeyReady(groupKeyFsm *fsm)
{
    fsm->state = GROUP_KEY_READY;
    // A report left set here would let the next rekey end early, before its stations are updated.
    fsm->rekeyRequested = 0;
    fsm->allStationsUpdated = 0;
}

int checkTransition(groupKeyFsm *fsm)
{
    switch (fsm->state) {
    case GROUP_KEY_INIT:
        if (fsm->derivedKeys)
            enterSetNewGroupKey(fsm);
        else
            enterDefaultWepKey(fsm);
        return 0;
    case DEFAULT_WEP_KEY:
        ZLOG(7, "Staying in state DEFAULT_WEP_KEY!");
        return 0;
    case SET_NEW_GROUP_KEY:
        if (fsm->allStationsUpdated)
            enterGroupKeyReady(fsm);
        return 0;
    case GROUP_KEY_READY:
        if (fsm->rekeyRequested)
            enterSetNewGroupKey(fsm);
        return 0;
    default:
        ZLOG(7, "Illegal state for Group Key Fsm: %d", fsm->state);
        return -1;
    }
}

} // namespace

const char *groupKeyFsmStateStr(int state)
{
    return state >= 0 && state < GROUP_KEY_NUM_STATES ? kStateNames[(size_t)state] : "(unknown)";
}

int groupKeyFsmInit(const tGroupKeyFsmCallbacks *callbacks)
{
    if (callbacks)
        gCallbacks = *callbacks;
    return 0;
}

int groupKeyFsmCreate(groupKeyFsm **out, uint32_t radioId, uint8_t derivedKeys)
{
    auto *fsm = new (std::nothrow) groupKeyFsm{};
    // A bad radioId must be caught before enterInit, which indexes gZaq.radios with it. On failure
    // *out is not written.
    if (!fsm || radioId > ZAQ_MAX_RADIO_ID) {
        delete fsm;
        ZLOG(3, "Could not allocate Group Key FSM");
        return -2;
    }
    fsm->radioId = radioId;
    fsm->derivedKeys = derivedKeys;
    enterInit(fsm);
    *out = fsm;
    return 0;
}

int groupKeyFsmFree(groupKeyFsm *fsm)
{
    if (!fsm)
        return -4;
    delete fsm;
    return 0;
}

int groupKeyFsmProcessEvent(groupKeyFsm *fsm, int event)
{
    if (!fsm)
        return -4;
    switch (event) {
    case eZAQ_EV_GROUP_REKEY: fsm->rekeyRequested = 1; break;
    case eZAQ_EV_GROUP_ALL_STA_UPDATED: fsm->allStationsUpdated = 1; break;
    case eZAQ_EV_GROUP_INIT: break;
    default:
        ZLOG(7, "Unknown event for Group Key Fsm: %d", event);
        return -3;
    }
    return checkTransition(fsm);
}

// Fills slot keyIndex, whichever of the two it is, from a new random 16-byte master key, the
// radio's BSSID and its gnonce. The caller must have swapped the indexes and renewed the nonce
// first.
int deriveGtkAtIndex1(groupKeyFsm *fsm)
{
    tZaqRadio &radio = gZaq.radios[fsm->radioId];
    uint8_t gmk[16];
    int rc = hvxSsmGetRandomBytes(gmk, sizeof gmk);
    if (rc < 0)
        return rc;
    int bits;
    switch (radio.groupCipher) {
    case HVX_SSM_CIPHER_WEP40: case HVX_SSM_CIPHER_WPA_WEP40:
    case HVX_SSM_CIPHER_WEP104: case HVX_SSM_CIPHER_WPA_WEP104:
    case HVX_SSM_CIPHER_AES:
        bits = 128;
        break;
    case HVX_SSM_CIPHER_TKIP:
        bits = 256;
        break;
    default:
        ZLOG(4, "Cannot generate group key for radio %d for invalid algorithm %d", (int)fsm->radioId,
             radio.groupCipher);
        return -3;
    }
    // The expansion yields whole 20-byte blocks, 20 bytes for 128 bits and 40 for 256, of which
    // the cipher takes only its key length, such as 5 for WEP-40 or 16 for AES.
    uint32_t keep = zaqCipherKeyLen((uint32_t)radio.groupCipher);
    uint8_t work[80];
    zaqGtkExpand(work, bits, gmk, radio.bssid, radio.gnonce);
    OPENSSL_cleanse(gmk, sizeof gmk);
    tHvxAsfPacket *key = nullptr;
    if (hvxAsfPacketAllocateExplicit(&key, keep, 0) < 0 || !key) {
        OPENSSL_cleanse(work, sizeof work);
        ZLOG(3, "Could not allocate group key");
        return -2;
    }
    hvxAsfPacketAppendBytes(key, work, (int)keep);
    OPENSSL_cleanse(work, sizeof work); // a plain memset here may be optimised away
    // The old key in this slot goes only once its successor is complete, so a failed allocation
    // leaves it in place. The other slot is not touched.
    zaqFreeKeyPacket(radio.groupKeys[fsm->keyIndex]);
    radio.groupKeyId = fsm->keyIndex;
    radio.groupKeys[fsm->keyIndex] = key;
    return 0;
}
