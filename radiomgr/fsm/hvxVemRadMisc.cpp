/* The radio context: creation, lookups, personae and status, the reset entry,
 * bridge membership, the driver's reset marker, the local security
 * configuration, and the radio persona machine's timers. */
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hvxVemCfgSendMsgs.h"
#include "hvxVemDefaults.h"
#include "hvxVemDrvSendMsgs.h"
#include "hvxVemRadMisc.h"

#ifndef SIOCDEVPRIVATE
// Fallback for headers that lack the first device-private ioctl number of Linux; radUpdateBridge
// needs it to talk to the bridge.
#define SIOCDEVPRIVATE 0x89F0
#endif

namespace {

/* Radio contexts made for b/g-only products since start; never decreased. */
int gBgRadios = 0;

// Runs when the AP start timer fires. The data pointer is the argument copy given at the start,
// and radTmrExpiry has it posted as eRAD_AP_STT_TMR.
void radApSttTmrCb(void *data)
{
    radTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eRAD_AP_STT_TMR);
}

void radApStpTmrCb(void *data)
{
    radTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eRAD_AP_STP_TMR);
}

const char *personaEnumName(int persona)
{
    switch (persona) {
    case eVEM_AP:
        return "eVEM_AP";
    case eVEM_BP:
        return "eVEM_BP";
    default:
        return "eVEM_UNKNOWN";
    }
}

const char *personaShortName(int persona)
{
    switch (persona) {
    case eVEM_AP:
        return "Ap";
    case eVEM_BP:
        return "Bp";
    default:
        return "Unknown";
    }
}

} // namespace

// The row order must match the timer indexes in the event ids: row 0 for the start timer and row 1
// for the stop timer. The duration of row 0 is overwritten by startRadApSttTmrWith at each start,
// while row 1 keeps its 10000.
tHvxVemFsmTimer radTimerTable[VEM_RAD_NUM_TMRS] = {
    {radApSttTmrCb, 10000, "RADAP_STT_TMR"},
    {radApStpTmrCb, 10000, "RADAP_STP_TMR"},
};

// Finds the radio an event belongs to through the node's table. It returns null for missing
// arguments, a missing node, an index outside 0 to HVX_VEM_MAX_RADIOS - 1, or an empty slot. Many
// callers here use the result unchecked, so they must be given arguments that name an existing
// radio.
tHvxVemRadContext *vemArgRadio(tHvxVemEventArgs *arg)
{
    if (arg == nullptr || arg->nodeCtx == nullptr || arg->radioIdx < 0 || arg->radioIdx >= HVX_VEM_MAX_RADIOS)
        return nullptr;
    return arg->nodeCtx->radios[arg->radioIdx];
}

// Falls back to the raw index when there is no context, so that log lines can still name the
// radio. The arguments themselves must not be null.
int getEventArgsRadId(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    return radio ? radio->radioId : arg->radioIdx;
}

// Creates the context for a device the driver has reported and points arg at it. Returns -1 for an
// id out of range or a slot already in use, -2 when memory runs out and 0 on success. Unreadable
// defaults still count as success, but leave settingsRead at 0.
int initRadContext(tHvxVemEventArgs *arg, const tHvxVemDeviceInd *ind)
{
    tHvxVemNodeContext *node = arg->nodeCtx;
    int idx = ind->deviceId;
    if (idx < 0 || idx >= HVX_VEM_MAX_RADIOS) {
        HVX_ASF_LOGF(3, "Invalid deviceId %d", idx);
        return -1;
    }
    if (node->radios[idx] != nullptr) {
        HVX_ASF_LOGF(3, "Context not NULL, Radio %d", idx);
        return -1;
    }
    // Zeroed memory matters: it puts the state machines in state 0 and leaves the timer slots
    // null, which freeRadTimers takes as not running.
    auto *radio = static_cast<tHvxVemRadContext *>(calloc(1, sizeof(tHvxVemRadContext)));
    if (radio == nullptr) {
        vemLogMallocError();
        return -2;
    }
    radio->header = VEM_GUARD_WORD;
    radio->footer = VEM_GUARD_WORD;
    radio->radioId = static_cast<uint8_t>(idx);
    radio->ifIndex = ind->ifIndex;
    memcpy(radio->ifName, ind->ifName, sizeof(radio->ifName));
    // The copied name may fill the whole array, so the last byte is forced to zero.
    radio->ifName[sizeof(radio->ifName) - 1] = '\0';
    radio->extAntFlag = ind->extAntFlag;
    memcpy(radio->drvCountryCode, ind->countryCode, 3);
    memcpy(radio->countryCode, ind->countryCode, 3);
    memcpy(radio->bssid, ind->macAddr, 6);
    radio->productId = ind->productId;
    radio->boardRevId = ind->boardRevId;
    radio->boardMajorRevId = ind->boardMajorRevId;
    radio->boardMinorRevId = ind->boardMinorRevId;
    radio->numTxChain = ind->numTxChain;
    radio->numRxChain = ind->numRxChain;
    radio->productBands = ind->productBands;
    radio->chnBondAllowed = ind->chnBondAllowed;
    // The driver's count is capped before it is used as the copy length, so chanList cannot be
    // overrun; a larger report loses its last channels.
    radio->numChan = ind->numChan > VEM_MAX_DRV_CHANNELS ? VEM_MAX_DRV_CHANNELS : ind->numChan;
    memcpy(radio->chanList, ind->chanList, radio->numChan * sizeof(tHvxVemChanPower));

    node->radios[idx] = radio;
    radio->adminCfgAllowed = 1;
    if (isBgRadio(radio)) {
        radio->cfgPersona = eVEM_AP;
        radio->bandType = 1;
        // The first such radio raises the count to 1 and passes; the second raises it to 2 and is
        // held disabled, as are those after it.
        if (++gBgRadios >= 2) {
            /* Only the first b/g-only radio may be enabled. */
            radio->adminStatus = 0;
            radio->adminCfgAllowed = 0;
        }
    }
    // These marks must be set before readRadDefaults, or they would wipe out the values it has
    // read. A setting that it leaves alone stays marked as not configured.
    radio->beaconPeriod = radio->dtimPeriod = radio->fragThPeriod = radio->rtsThPeriod = HVX_VEM_NOT_CONFIGURED;
    radio->shortRetryLimit = radio->longRetryLimit = HVX_VEM_NOT_CONFIGURED;
    radio->retryThreshold0 = radio->retryThreshold1 = radio->ERPFlag = HVX_VEM_NOT_CONFIGURED;
    radio->spectrumManagementFlag = radio->QoSFlag = radio->QoSType = HVX_VEM_NOT_CONFIGURED;
    radio->rateAdaptType = radio->fixedRate = radio->enchRatesFlag = radio->mimoFlag = HVX_VEM_NOT_CONFIGURED;
    radio->deferTh = radio->radioProprietaryExt = HVX_VEM_NOT_CONFIGURED;
    radio->settingsRead = readRadDefaults(node, radio) == 0;
    if (!radio->settingsRead)
        HVX_ASF_LOGF(3, "Radio (%d) held down until %s can be read", idx, HVX_VEM_DEFAULTS_FILE);

    radio->numNeighbourBss = 0;
    radio->numMeasChannels = 0;
    radio->measDuration = 10000;
    radio->chlSelStartup = 1;
    radio->randomFirstDfs = 1;
    // A failed table does not fail the creation; the null pointer tells freeRadContext that there
    // is nothing to release.
    if (hvxAsfHashTableInit(&radio->staHashTable, 256, hvxAsfHashCmpMacAddr, hvxAsfHashMacAddr) != 0)
        radio->staHashTable = nullptr;
    // Nothing earlier in this function sets the flag, so the test has to come after
    // readRadDefaults.
    if (radio->radarDetectFlag != 0) {
        loadRadarList(radio);
        radio->radarDetected = 0;
    }
    radio->radSignA = radio->radSignB = radio->radSignC = VEM_GUARD_WORD;

    // From here on arg refers to the new radio, so the caller can go on with the same event.
    arg->objCtx = radio;
    arg->radioIdx = radio->radioId;
    node->numRadios++;
    HVX_ASF_LOGF(6, "Created Radio Context for Radio %d", idx);
    return 0;
}

// Tears a radio down; an index out of range or an empty slot is ignored. The timers and station
// contexts go first, while the radio can still be found through its slot.
void freeRadContext(tHvxVemNodeContext *node, int radioIdx)
{
    if (node == nullptr || radioIdx < 0 || radioIdx >= HVX_VEM_MAX_RADIOS || node->radios[radioIdx] == nullptr)
        return;
    tHvxVemRadContext *radio = node->radios[radioIdx];
    // The helpers below take event arguments, so a temporary set is built on the stack. It must
    // never be passed to freeEventArgs.
    tHvxVemEventArgs arg;
    memset(&arg, 0, sizeof(arg));
    arg.inUse = 1;
    arg.nodeCtx = node;
    arg.objCtx = radio;
    arg.radioIdx = radioIdx;
    arg.aid = -1;
    freeRadTimers(&arg);
    // Has to run before the slot is cleared, because vemArgRadio looks the radio up there and
    // freeRadTimers returns at once when it finds none.
    cleanUpAllStaContexts(&arg);
    if (radio->staHashTable != nullptr)
        hvxAsfHashTableFree(radio->staHashTable, nullptr);
    // Emptied before the memory is released, so that no lookup through the node can return a freed
    // context.
    node->radios[radioIdx] = nullptr;
    // A plain memset just before free may be removed by the compiler; this wipe is not.
    OPENSSL_cleanse(radio, sizeof *radio); // the broadcast key, the static WEP keys
    free(radio);
}

// Returns the first radio whose six BSSID bytes match, or null. Empty slots are skipped.
tHvxVemRadContext *getRadContextByBssid(tHvxVemNodeContext *node, const uint8_t *mac)
{
    for (int i = 0; i < node->numRadios && i < HVX_VEM_MAX_RADIOS; i++)
        if (node->radios[i] != nullptr && memcmp(node->radios[i]->bssid, mac, 6) == 0)
            return node->radios[i];
    return nullptr;
}

bool isBgRadio(const tHvxVemRadContext *radio)
{
    return radio->productBands == 0;
}

bool isOneTxTwoRxRadio(const tHvxVemRadContext *radio)
{
    return radio->numTxChain == 1 && radio->numRxChain == 2;
}

// Does nothing but log until the node is ready. For an AP radio the reason is stored first and
// sendSetPersonaAp then starts the reset; for eVEM_BP only the reason is stored; with another
// persona no reset is performed.
void radResetRadio(tHvxVemEventArgs *arg, int reason)
{
    HVX_ASF_LOGF(5, "Radio (%d) %s", arg->radioIdx, "radResetRadio");
    if (arg->nodeCtx->nodeReady != 1) {
        HVX_ASF_LOGF(5, "Node is not ready");
        return;
    }
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio != nullptr && radio->curPersona == eVEM_AP) {
        radio->resetReason = reason;
        sendSetPersonaAp(arg, radio);
    } else if (radio != nullptr && radio->curPersona == eVEM_BP) {
        radio->resetReason = reason;
    } else {
        HVX_ASF_LOGF(5, "Radio (%d) No Reset performed", arg->radioIdx);
    }
}

// Stops the timers of the three machines that have them and frees the argument copy each one held.
// Empty slots are skipped, so it may be called with some or no timers running.
void freeRadTimers(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio == nullptr)
        return;
    if (radio->header != VEM_GUARD_WORD && radio->footer != VEM_GUARD_WORD) {
        HVX_ASF_LOGF(3, "Radio (%d) Timer Area is no good", radio->radioId);
        return;
    }
    for (unsigned i = 0; i < VEM_RAD_NUM_TMRS; i++) {
        if (radio->radTimers[i] == nullptr)
            continue;
        HVX_ASF_LOGF(3, "Radio (%d) RadTimers - Freeing Timer %s", radio->radioId, radTimerTable[i].name);
        // stopRadTmr returns the timer's own argument copy, which would leak if it were not freed
        // here.
        freeEventArgs(stopRadTmr(radio->radTimers, i));
    }
    for (unsigned i = 0; i < VEM_RADDSBAP_NUM_TMRS; i++) {
        if (radio->radDsbApTimers[i] == nullptr)
            continue;
        HVX_ASF_LOGF(3, "Radio (%d) RadDsbApTimers - Freeing Timer %s", radio->radioId, radDsbApTimerTable[i].name);
        freeEventArgs(stopRadDsbApTmr(radio->radDsbApTimers, i));
    }
    for (unsigned i = 0; i < VEM_RADCHLSEL_NUM_TMRS; i++) {
        if (radio->radChlSelTimers[i] == nullptr)
            continue;
        HVX_ASF_LOGF(3, "Radio (%d) RadChlSelTimers - Freeing Timer %s", radio->radioId,
                     radChlSelTimerTable[i].name);
        // Builds a full event id, with the machine number from bit 16 up and the timer index below
        // it.
        freeEventArgs(stopRadChlSelTmr(radio->radChlSelTimers, i | (eVEM_FSM_RADCHLSEL << 16)));
    }
}

// Puts the six helper machines back to state 0. The states are written directly, so no handler
// runs and no answer is sent. The radio's own radState and the running timers are left alone;
// freeRadTimers deals with the latter.
void resetRadSubStates(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio == nullptr)
        return;
    struct Sub {
        uint8_t *state;
        const char *what;
        const char *(*name)(tHvxVemEventArgs *);
    };
    // Each entry pairs a state field with the function that names it, so a new helper machine
    // needs an entry here to take part in the reset.
    const Sub subs[] = {
        {&radio->radEnbState, "Enb", getRadEnbStateName},       {&radio->radEnbApState, "EnbAp", getRadEnbApStateName},
        {&radio->radDsbState, "Dsb", getRadDsbStateName},       {&radio->radDsbApState, "DsbAp", getRadDsbApStateName},
        {&radio->radMeasState, "Meas", getRadMeasStateName},    {&radio->radChlSelState, "ChlSel", getRadChlSelStateName},
    };
    for (const Sub &sub : subs) {
        if (*sub.state != 0) {
            // The name function reads the live state, so the line has to be logged before the
            // state is cleared.
            HVX_ASF_LOGF(3, "Radio (%d) Resetting %s from %s", radio->radioId, sub.what, sub.name(arg));
            *sub.state = 0;
        }
    }
    radio->dropSecondaryPending = 0;
}

// Changes the field only; the radio is not restarted here. The old persona is logged before it is
// overwritten.
void chgRadPersonaAp(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    HVX_ASF_LOGF(6, "Radio (%d) Changing Persona to AP from %s", radio->radioId, personaEnumName(radio->curPersona));
    radio->curPersona = eVEM_AP;
}

void chgRadPersonaUnknown(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    HVX_ASF_LOGF(6, "Radio (%d) Changing Persona to Unknown from %s", radio->radioId,
                 personaEnumName(radio->curPersona));
    radio->curPersona = eVEM_UNKNOWN;
}

// The log line shows the persona and channels, so these should be set before the call. A secondary
// channel of 0 means there is none, and only the primary is printed.
void setRadOpEnabled(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    radio->opStatus = 1;
    if (radio->curSecondaryChannel != 0)
        HVX_ASF_LOGF(5, "Radio (%d) %s Persona is %s - Enabled, Chan(%d, %d)", radio->radioId,
                     hvxAsfHexStr(radio->bssid, 6), personaShortName(radio->curPersona), radio->curChannel,
                     radio->curSecondaryChannel);
    else
        HVX_ASF_LOGF(5, "Radio (%d) %s Persona is %s - Enabled, Chan(%d)", radio->radioId,
                     hvxAsfHexStr(radio->bssid, 6), personaShortName(radio->curPersona), radio->curChannel);
}

void setRadOpDisabled(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    radio->opStatus = 0;
    HVX_ASF_LOGF(5, "Radio (%d) Operational Status is Disabled", radio->radioId);
}

// A missing radio is ignored here, unlike in the operational setters above, which need an existing
// one.
void setRadAdminEnabled(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio != nullptr)
        radio->adminStatus = 1;
}

void setRadAdminDisabled(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio != nullptr)
        radio->adminStatus = 0;
}

// Brings the interface up and adds it to br0 when up is 1; any other value takes it down and
// removes it. Errors are logged and not returned. If no socket can be opened or the flags cannot
// be read, the bridge is left as it was.
void radUpdateBridge(tHvxVemEventArgs *arg, int up)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    int sd = socket(AF_INET, SOCK_DGRAM, 0);
    if (sd < 0) {
        HVX_ASF_LOGF(3, "Error(%d):Ioctl error", errno);
        return;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", radio->ifName);
    // SIOCSIFFLAGS replaces the whole flag word, so the present flags are read first and only
    // IFF_UP is changed.
    if (ioctl(sd, SIOCGIFFLAGS, &ifr) < 0) {
        HVX_ASF_LOGF(3, "Error(%d):Ioctl error", errno);
        close(sd);
        return;
    }
    if (up == 1)
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    else
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
    if (ioctl(sd, SIOCSIFFLAGS, &ifr) < 0)
        HVX_ASF_LOGF(3, "Error(%d):Ioctl error", errno);

    // Arguments of the old Linux bridge ioctl: command 4 adds an interface and 5 removes it,
    // followed by the interface index. The array must stay alive until the call below, as ifr_data
    // only points to it.
    unsigned long args[4] = {up == 1 ? 4ul : 5ul, radio->ifIndex, up == 1 ? 1ul : 0ul, 0};
    struct ifreq br;
    memset(&br, 0, sizeof(br));
    snprintf(br.ifr_name, sizeof(br.ifr_name), "%s", "br0");
    br.ifr_data = reinterpret_cast<char *>(args);
    (void)ioctl(sd, SIOCDEVPRIVATE, &br);
    HVX_ASF_LOGF(6, "Radio (%d) %s (%d) %s", radio->radioId, radio->ifName, radio->ifIndex,
                 up == 1 ? "Adding to Bridge" : "Removing from Bridge");
    close(sd);
}

// Writes the radio's number and the flag on one line, for example "0 1" for radio 0 in reset. With
// a flag other than 0, the MAC addresses of the stations in STA_ASC_AUTH follow, one to a line. If
// the file cannot be opened, this is logged and nothing is written.
void radWriteInReset(tHvxVemEventArgs *arg, int flag)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    static const char kPath[] = "/proc/net/drivers/radioInReset";
    char path[512];
    FILE *fp = fopen(vemRootPath(kPath, path, sizeof(path)), "w");
    if (fp == nullptr) {
        HVX_ASF_LOGF(3, "Unable to Open file \"%s\"", kPath);
        return;
    }
    fprintf(fp, "%d %d\n", radio->radioId, flag);
    if (flag != 0) {
        for (int aid = 0; aid < VEM_MAX_STA_AID; aid++) {
            tHvxVemStaContext *sta = radio->staAidTable[aid];
            if (sta != nullptr && sta->staState == STA_ASC_AUTH)
                fprintf(fp, "%s\n", hvxAsfHexStr(sta->staMac, 6));
        }
    }
    fclose(fp);
}

namespace {

// Writes the id, the length and then the value, filled up with zeros to a multiple of four. The
// length field holds the unpadded size: a 5-byte value is stored with length 5, takes 8 bytes and
// makes the item 16 bytes long. Returns the position for the next item; the caller must make sure
// there is room.
uint8_t *putItem(uint8_t *pos, uint32_t id, uint32_t len, const uint8_t *value)
{
    pos = hvxAsfPut32(pos, id);
    pos = hvxAsfPut32(pos, len);
    uint32_t padded = (len + 3u) & ~3u;
    memset(pos, 0, padded);
    memcpy(pos, value, len);
    return pos + padded;
}

// A word item always takes 12 bytes: id, length 4 and the value, written by the same hvxAsfPut32
// as the other two words.
uint8_t *putWordItem(uint8_t *pos, uint32_t id, uint32_t value)
{
    uint8_t bytes[4];
    hvxAsfPut32(bytes, value);
    return putItem(pos, id, 4, bytes);
}

} // namespace

// Builds the security items in the radio's secCfg from the node's settings and returns the chosen
// secMode. With aaEncryptType 1 there are four word items and the key: a 5-byte key gives 4 x 12 +
// 16 = 64 bytes. Otherwise a single item turns privacy off and secCfgLen is 12.
uint32_t buildLocalSecCfg(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    tHvxVemNodeContext *node = arg->nodeCtx;
    OPENSSL_cleanse(radio->secCfg, sizeof radio->secCfg); // no key of an earlier build stays behind
    uint8_t *start = radio->secCfg;
    uint8_t *pos = start;
    if (node->aaEncryptType == 1) {
        // Capped at the size of the key array, so that putItem does not read past its end.
        uint32_t keyLen = node->wepKeyLen > sizeof(node->wepKey) ? sizeof(node->wepKey) : node->wepKeyLen;
        // The node counts keys from 1 and the item from 0, so default key 1 is sent as 0.
        pos = putWordItem(pos, QBX_CFG_WEP_DEFAULT_KEYID, static_cast<uint32_t>(node->wepDefaultKey) - 1u);
        pos = putItem(pos, QBX_CFG_WEP_DEFAULT_KEY_1, keyLen, node->wepKey);
        pos = putWordItem(pos, QBX_CFG_SHARED_AUTH_ENABLED, 1);
        pos = putWordItem(pos, QBX_CFG_OPEN_AUTH_ENABLED, 1);
        pos = putWordItem(pos, QBX_CFG_PRIVACY_ENABLED, 1);
        radio->secMode = 0x60004;
    } else {
        pos = putWordItem(pos, QBX_CFG_PRIVACY_ENABLED, 0);
        radio->secMode = 0x10001;
    }
    radio->secCfgLen = static_cast<uint32_t>(pos - start);
    // No information element belongs to a locally built configuration, so a length left from an
    // earlier one is cleared.
    radio->apIeLen = 0;
    return radio->secMode;
}

/* ---- Radio persona machine timers ---- */

int startRadTmr(tHvxAsfTimer **slots, uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmTmrStart("Rad", slots, VEM_RAD_NUM_TMRS, VEM_EVENT_INDEX(eventId), radTimerTable, arg);
}

// Takes the timer out of its slot and returns its arguments, which the caller has to free.
tHvxVemEventArgs *stopRadTmr(tHvxAsfTimer **slots, uint32_t eventId)
{
    return vemFsmTmrStop(slots, VEM_RAD_NUM_TMRS, VEM_EVENT_INDEX(eventId));
}

int cancelRadTmr(tHvxAsfTimer **slots, uint32_t eventId)
{
    return vemFsmTmrCancel(slots, VEM_RAD_NUM_TMRS, VEM_EVENT_INDEX(eventId));
}

// Shared by both timer callbacks; the event id tells which timer fired and is what sendRadTmrEvent
// posts.
void radTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId)
{
    vemFsmTmrExpiry(arg, eventId, 3, sendRadTmrEvent);
}

int sendRadTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId)
{
    return vemPost(arg, eventId);
}

// Takes over fresh, so the caller must neither free nor use it afterwards. It must name an
// existing radio.
void startRadApSttTmrWith(tHvxVemEventArgs *fresh)
{
    tHvxVemRadContext *radio = vemArgRadio(fresh);
    // A radio with radar detection gets ten times as long to start, 300000 instead of 30000. The
    // row is shared by the radios, so it is set anew at each start.
    radTimerTable[0].duration = radio->radarDetectFlag != 0 ? 300000 : 30000;
    vemFsmTmrStartOwned(fresh, startRadTmr, radio->radTimers, eRAD_AP_STT_TMR);
}

// Copies the arguments because the caller's own set ends with the current event. Without a copy
// the timer is not started.
void startRadApSttTmr(tHvxVemEventArgs *arg)
{
    tHvxVemEventArgs *fresh = vemCopyArgs(arg);
    if (fresh != nullptr)
        startRadApSttTmrWith(fresh);
}

void stopRadApSttTmr(tHvxVemEventArgs *arg)
{
    freeEventArgs(stopRadTmr(vemArgRadio(arg)->radTimers, eRAD_AP_STT_TMR));
}

int cancelRadApSttTmr(tHvxVemEventArgs *arg)
{
    return vemFsmTmrCancelFor(vemArgRadio(arg)->radTimers, VEM_RAD_NUM_TMRS, VEM_EVENT_INDEX(eRAD_AP_STT_TMR), arg);
}

// Takes over fresh as startRadApSttTmrWith does, but uses the fixed duration from the table.
void startRadApStpTmrWith(tHvxVemEventArgs *fresh)
{
    vemFsmTmrStartOwned(fresh, startRadTmr, vemArgRadio(fresh)->radTimers, eRAD_AP_STP_TMR);
}

void startRadApStpTmr(tHvxVemEventArgs *arg)
{
    tHvxVemEventArgs *fresh = vemCopyArgs(arg);
    if (fresh != nullptr)
        startRadApStpTmrWith(fresh);
}

// Frees the argument copy that the stopped timer held; the caller's own arguments are not touched.
void stopRadApStpTmr(tHvxVemEventArgs *arg)
{
    freeEventArgs(stopRadTmr(vemArgRadio(arg)->radTimers, eRAD_AP_STP_TMR));
}

int cancelRadApStpTmr(tHvxVemEventArgs *arg)
{
    return vemFsmTmrCancelFor(vemArgRadio(arg)->radTimers, VEM_RAD_NUM_TMRS, VEM_EVENT_INDEX(eRAD_AP_STP_TMR), arg);
}

/* ---- State family ---- */

namespace {

// Indexed by radState, so the order must follow the state enum: state 3 is logged as RAD_AP_ENB.
constexpr std::array<const char *, RAD_NUM_STATES> kRadStateNames = {"RAD_INIT", "RAD_WF_AP_STT", "RAD_WF_AP_STP",
                                                                      "RAD_AP_ENB"};

} // namespace

int getRadState(tHvxVemEventArgs *arg)
{
    return vemGetRadioState(arg, &tHvxVemRadContext::radState);
}

// Sets the persona machine's own state. The helper machines have separate fields, which
// resetRadSubStates clears.
void chgRadState(tHvxVemEventArgs *arg, int state)
{
    vemChgRadioState(arg, state, &tHvxVemRadContext::radState, kRadStateNames, "chgRadState", "");
}

const char *getRadStateName(tHvxVemEventArgs *arg)
{
    return vemRadioStateName(arg, &tHvxVemRadContext::radState, kRadStateNames);
}
