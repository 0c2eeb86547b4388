// The agent's one event queue, its timers and the routing of every
// received frame and message to the code that handles it.
#include <limits.h>
#include <string.h>

#include <new>
#include <unordered_set>

#include "hvxAsfHashTable.h"
#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "hvxEapol.h"
#include "zaqAgent.h"
#include "zaqAuthRsnFsm.h"
#include "zaqAuthRsnGroupKeyFsm.h"
#include "zaqStation.h"

// Timer callbacks post their records here and eventDispatcher handles them later. A timer or
// socket can go away in between, so the dispatcher checks an event against the two sets below
// before it uses what the event points to.
tHvxAsfEventQ *gZaqEventQ;

namespace {

constexpr uint32_t kDeletedTimerBuckets = 113;
// Holds the addresses of timer records, each as both key and value. The records are freed right
// after they are entered, so an entry may be compared but not dereferenced.
tHvxAsfHashTable *gDeletedTimers;
// Handles closed since the last drain; the addresses are only compared.
std::unordered_set<const void *> gClosedHandles;

int createDeletedTimerSet()
{
    int rc = hvxAsfHashTableInit(&gDeletedTimers, kDeletedTimerBuckets, cmpTimerEvent, hashTimerEvent);
    if (rc < 0) {
        gDeletedTimers = nullptr;
        ZLOG(3, "Cannot allocate hashtable to store deleted timers");
    }
    return rc;
}

} // namespace

// Orders by address alone, since a key may point to freed memory. Comparing instead of subtracting
// avoids squeezing a pointer-sized difference into an int.
int cmpTimerEvent(const void *a, const void *b)
{
    uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// A bucket count of 0 falls back to 113, which avoids a division by zero; address 1000 would then
// land in bucket 96, as 8 * 113 is 904.
uint32_t hashTimerEvent(const void *a, uint32_t buckets)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a) % (buckets ? buckets : kDeletedTimerBuckets));
}

// Forgets the timers and handles freed during the last drain. A set always
// exists afterwards, so a timer freed on the next pass is still recorded.
int zaqClearDeletedTimersList(void)
{
    gClosedHandles.clear();
    // An empty set is kept, so a pass that freed no timer costs no allocation. Old entries have to
    // go, because a new record may get the address of a freed one and its events would then be
    // dropped.
    if (gDeletedTimers && hvxAsfHashTableGetCount(gDeletedTimers) == 0)
        return 0;
    if (gDeletedTimers) {
        hvxAsfHashTableFree(gDeletedTimers, nullptr);
        gDeletedTimers = nullptr;
    }
    return createDeletedTimerSet();
}

int zaqMarkTimerDeleted(tHvxZaqTimerEvent *record)
{
    if (!gDeletedTimers && createDeletedTimerSet() < 0) {
        ZLOG(3, "Cannot store timer event %p in table of deleted timers", (void *)record);
        return -2;
    }
    void *old = nullptr;
    int rc = hvxAsfHashTableInsert(gDeletedTimers, record, record, &old);
    if (rc < 0)
        ZLOG(3, "Cannot store timer event %p in table of deleted timers", (void *)record);
    return rc;
}

// Looks only at the address, so it may be asked about a record that has already been deleted.
int zaqIsTimerDeleted(const tHvxZaqTimerEvent *record)
{
    void *value = nullptr;
    return gDeletedTimers && hvxAsfHashTableLookup(gDeletedTimers, record, &value) == 0 ? 1 : 0;
}

int zaqMarkHandleClosed(const tHvxAsfIpc *handle)
{
    if (handle)
        gClosedHandles.insert(handle);
    return 0;
}

int zaqIsHandleClosed(const tHvxAsfIpc *handle)
{
    return gClosedHandles.count(handle) ? 1 : 0;
}

int zaqEventMgrInit(void)
{
    if (!gZaqEventQ) {
        gZaqEventQ = hvxAsfEventQCreate(eventDispatcher);
        if (!gZaqEventQ)
            return -2;
    }
    hvxAsfTimerInit(HVX_ASF_TIMER_POLLED);
    return zaqClearDeletedTimersList();
}

int zaqAllocTimerEvent(tHvxAsfTimer *timer, void *owner, tHvxZaqTimerEvent **record)
{
    auto *r = new (std::nothrow) tHvxZaqTimerEvent{timer, owner};
    if (!r)
        return -2;
    *record = r;
    return 0;
}

// The framework takes the callback's data at creation, before the timer exists, so the record is
// made with a null timer that is filled in afterwards. The dispatcher later finds the owner
// through this record, which lives until zaqTimerFree.
tHvxAsfTimer *zaqTimerCreate(tHvxAsfTimerCallback callback, void *owner)
{
    tHvxZaqTimerEvent *record = nullptr;
    if (zaqAllocTimerEvent(nullptr, owner, &record) < 0) {
        ZLOG(3, "Could not allocate timer event data!");
        return nullptr;
    }
    tHvxAsfTimer *timer = hvxAsfTimerCreate(callback, record);
    if (!timer) {
        ZLOG(3, "Could not allocate ASF timer!");
        delete record;
        return nullptr;
    }
    record->timer = timer;
    return timer;
}

// Accepts only timers made by zaqTimerCreate, because the timer's data is deleted as a
// tHvxZaqTimerEvent. The record is fetched first, as it can be reached only through the timer.
int zaqTimerFree(tHvxAsfTimer *timer)
{
    if (!timer)
        return -4;
    auto *record = static_cast<tHvxZaqTimerEvent *>(hvxAsfTimerGetData(timer));
    // Recorded before the memory goes, so a queued event of it is dropped.
    zaqMarkTimerDeleted(record);
    delete record;
    return hvxAsfTimerFree(timer);
}

int zaqTimerStart(tHvxAsfTimer *timer, uint32_t seconds)
{
    if (!timer)
        return -4;
    // Durations whose milliseconds overflow the framework's counters are cut
    // to the longest one it can hold and report (about 24 days).
    if (seconds > ZAQ_TIMER_MAX_SECS)
        seconds = ZAQ_TIMER_MAX_SECS;
    // 30 seconds become 30000 ms. Without the cut, 3000000 seconds, almost 35 days, would give
    // 3000000000 ms, more than a signed 32-bit counter holds.
    hvxAsfTimerSetDuration(timer, seconds * 1000u);
    return hvxAsfTimerStart(timer);
}

int zaqTimerStop(tHvxAsfTimer *timer)
{
    if (!timer)
        return -4;
    // A timer with no time left is not running, so there is nothing to stop and that counts as
    // success.
    if (hvxAsfTimerRemaining(timer) > 0)
        return hvxAsfTimerStop(timer);
    return 0;
}

void eventDispatcher(uint32_t type, void *data)
{
    if (!data)
        return;
    switch (type) {
    case eZAQ_EV_EAPOL_RX:
        eapolHandler(static_cast<tHvxAsfPacket *>(data));
        return;
    case eZAQ_EV_RADIUS_RX: {
        auto *record = static_cast<tHvxZaqIpcEvent *>(data);
        // The handle is only compared by address, as its memory may be gone. The handler is not
        // called on this path, so packet and record are released here.
        if (zaqIsHandleClosed(record->handle)) {
            // The socket went away after the datagram was queued.
            hvxAsfPacketFree(record->packet);
            delete record;
            return;
        }
        zaqRadiusHandler(record);
        return;
    }
    case eZAQ_EV_IPC_RX:
        ipcHandler(static_cast<tHvxAsfPacket *>(data));
        return;
    case eZAQ_EV_AUTH_TIMER:
    case eZAQ_EV_BACKEND_TIMER:
    case eZAQ_EV_RADIUS_TIMER:
    case eZAQ_EV_REAUTH_TIMER:
    case eZAQ_EV_SESSION_TIMER:
    case eZAQ_EV_RSN_TIMER:
    case eZAQ_EV_GROUP_TIMER: {
        auto *record = static_cast<tHvxZaqTimerEvent *>(data);
        // This check must come before the record is read: zaqTimerFree may have deleted it while
        // its event was waiting, and record->owner would then come from freed memory.
        if (zaqIsTimerDeleted(record))
            return;
        // Read before the handler runs, as a handler may free the timer and the record with it.
        void *owner = record->owner;
        switch (type) {
        case eZAQ_EV_AUTH_TIMER: authFsmProcessEvent(owner, eZAQ_EV_AUTH_TIMER); break;
        case eZAQ_EV_BACKEND_TIMER: backendFsmProcessEvent(owner, eZAQ_EV_BACKEND_TIMER); break;
        case eZAQ_EV_RADIUS_TIMER: zaqRadiusTimerExpired(owner); break;
        case eZAQ_EV_REAUTH_TIMER: zaqReAuthTimerExpired(owner); break;
        case eZAQ_EV_SESSION_TIMER: zaqSessionTimerExpired(owner); break;
        case eZAQ_EV_RSN_TIMER:
            authRsnFsmProcessEvent(static_cast<authRsnFsm *>(owner), eZAQ_EV_RSN_TIMER, nullptr);
            break;
        // Only eZAQ_EV_GROUP_TIMER can get here: the outer case lets in seven timer types and the
        // other six are handled above.
        default:
            authRsnGroupKeyFsmProcessEvent(static_cast<authRsnGroupKeyFsm *>(owner), eZAQ_EV_GROUP_TIMER, nullptr);
            break;
        }
        return;
    }
    default:
        ZLOG(6, "Unknown event for AuthAgent: %d", (int)type);
        return;
    }
}

int authEapolHandler(int radioId, tHvxAsfPacket *packet, const uint8_t *, const uint8_t *src, int packetType)
{
    switch (packetType) {
    case 0: return zaqAuthEapHandler(radioId, packet, src);
    case 1: return authEapolStartHandler(radioId, src);
    case 2: return 0; // EAPOL-Logoff changes nothing
    case 3: return authEapolKeyHandler(radioId, packet, src);
    default:
        ZLOG(6, "EAPOL type not implemented: %.2x", packetType);
        return -3;
    }
}

// Owns the packet and frees it on the bad-frame path and the normal one, whatever the handler
// returned. The handlers below it only borrow the packet.
void eapolHandler(tHvxAsfPacket *packet)
{
    uint8_t *dstp = nullptr, *srcp = nullptr, *typep = nullptr;
    int len = hvxAsfPacketGetLen(packet);
    int rc = hvxEapolParse(packet, &dstp, &srcp, &typep);
    if (rc < 0) {
        uint8_t *bytes = nullptr;
        hvxAsfPacketGetBytes(packet, &bytes);
        ZLOG(3, "Received bad EAPOL message of len %d (status=%d): %s", len, rc,
             hvxAsfHexStr(bytes, (uint32_t)len));
        hvxAsfPacketFree(packet);
        return;
    }
    uint8_t dst[6], src[6];
    // The parser returns pointers, not copies, so addresses and type are copied out before the
    // packet is handed to a handler.
    memcpy(dst, dstp, 6);
    memcpy(src, srcp, 6);
    int packetType = *typep;
    if (gZaq.logLevel > 5) {
        uint8_t *bytes = nullptr;
        hvxAsfPacketGetBytes(packet, &bytes);
        hvxAsfLogMsg(6, nullptr, 0, nullptr, " rx: EAPOL : %s", hvxEapolHdrStr(bytes));
    }
    int radioId = -1;
    // A frame goes on only if its destination belongs to one of the radios and that radio acts as
    // authenticator; otherwise it is logged and dropped.
    if (findRadioByBssid(dst, &radioId) < 0) {
        ZLOG(6, "Got EAPOL frame for an unknown radio MAC address - %s!", hvxAsfHexStr(dst, 6));
    } else if (gZaq.radios[radioId].paeRole != PAE_AUTHENTICATOR) {
        ZLOG(6, "Got EAPOL frame for local MAC address %s but radio %d is not yet configured correctly (paeRole=%d)!",
             hvxAsfHexStr(dst, 6), radioId, (int)gZaq.radios[radioId].paeRole);
    } else {
        authEapolHandler(radioId, packet, dst, src, packetType);
    }
    hvxAsfPacketFree(packet);
}

int processLogLevelReq(tHvxAsfPacket *packet)
{
    uint32_t level = 0;
    int rc = hvxAsfPacketGet32(packet, &level);
    if (rc < 0)
        return rc;
    if (level > 7) { // a negative level arrives as a large unsigned one
        ZLOG(3, "Log level request %d refused: levels are 0 to 7", (int)level);
        return -1;
    }
    ZLOG(6, "Will change log level from %d to %d", hvxAsfLogGetLevel(), (int)level);
    // The level is kept twice, in the log framework and in gZaq.logLevel, which decides whether
    // hex dumps are built. The two must change together.
    hvxAsfLogSetLevel((int)level);
    gZaq.logLevel = (int)level;
    return rc;
}

// Owns the packet: the message handlers read the body from it and must not free it, since it is
// released here on each path.
void ipcHandler(tHvxAsfPacket *packet)
{
    uint8_t *bytes = nullptr;
    int len = hvxAsfPacketGetBytes(packet, &bytes);
    if (hvxAsfLogGetLevel() >= 7)
        ZLOG(7, "Received IPC packet of len %d:\n%s", len, hvxAsfHexStr(bytes, (uint32_t)len));
    tHvxAsfMsgHdr hdr;
    if (hvxAsfPacketGetHdr(packet, &hdr) < 0) {
        hvxAsfPacketFree(packet);
        return;
    }
    // The body ends where the header says, not where the datagram does.
    int extra = hvxAsfPacketGetLen(packet) - (hdr.length - HVX_ASF_MSG_HDR_LEN);
    // If the header announces 8 bytes of body and 12 are left, extra is 4 and those bytes are cut,
    // so a handler cannot read them as fields. A zero or negative extra trims nothing.
    if (extra > 0)
        hvxAsfPacketTrimTail(packet, extra);
    int rc = 0;
    switch (hdr.type) {
    case SYS_LOG_LEVEL_REQ: rc = processLogLevelReq(packet); break;
    case VEM_AA_RADIO_SEC_CFG_REQ: rc = zaqVemRadioSecCfgReq(packet); break;
    case VEM_AA_RADIO_ENABLE_IND: rc = zaqVemRadioEnableInd(packet); break;
    case VEM_AA_RADIO_DISABLE_IND: rc = zaqVemRadioDisableInd(packet); break;
    case VEM_AA_STA_AUTH_REQ: rc = zaqVemStaAuthReq(packet); break;
    case VEM_AA_STA_DISASSOC_IND: rc = zaqVemStaDisassocInd(packet); break;
    case VEM_AA_MIC_FAILURE_IND: rc = zaqVemMicFailureInd(packet); break;
    case MGMT_IP_AVAIL: rc = zaqEvNotMgmtIpAvail(packet); break;
    case SYSCONFIG_START: rc = zaqEvNotSysConfigStart(packet); break;
    case SYSCONFIG_COMPLETE: rc = zaqEvNotSysConfigComplete(packet); break;
    case SYS_READY: rc = zaqEvNotSysReady(packet); break;
    case STA_ASC_AUTH_IND: rc = zaqEvNotStaAssocComplete(packet); break;
    case eZAQ_NM_AUTH_COMMIT_GLOBAL_REQ: rc = zaqResetConfig(); break;
    default:
        ZLOG(6, "IPC Message type %.4x not yet implemented!", hdr.type);
        break;
    }
    if (rc < 0)
        ZLOG(7, "Handler of IPC message type %.4x returned %d", hdr.type, rc);
    hvxAsfPacketFree(packet);
}
