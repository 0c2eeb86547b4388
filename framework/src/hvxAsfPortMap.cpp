// Shared-memory port map: program id and instance -> loopback port.
#include "hvxAsfPortMap.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "hvxAsfLog.h"
#include "hvxAsfMisc.h"
#include "hvxAsfTimer.h"

#define LOGF(level, ...) hvxAsfLogMsg((level), __FILE__, __LINE__, nullptr, __VA_ARGS__)

static_assert(sizeof(tHvxAsfPortMapSlot) == HVX_ASF_PM_SLOT_LEN, "slot layout");
static_assert(sizeof(tHvxAsfPortMap) == HVX_ASF_PM_SIZE, "segment layout");

namespace {

bool validArgs(uint32_t programId, int protocol)
{
    return programId - HVX_ASF_PM_BASE_ID < HVX_ASF_PM_SLOTS &&
           (protocol == HVX_ASF_PM_PROTO_UDP || protocol == HVX_ASF_PM_PROTO_TCP);
}

uint8_t *portField(tHvxAsfPortMapEntry *e, int protocol)
{
    return protocol == HVX_ASF_PM_PROTO_UDP ? e->udpPort : e->tcpPort;
}

// The entry of the instance in the slot, or NULL.
tHvxAsfPortMapEntry *findEntry(tHvxAsfPortMapSlot *slot, uint32_t instance)
{
    uint32_t count = hvxAsfGet32(slot->count);
    for (uint32_t i = 0; i < count && i < HVX_ASF_PM_ENTRIES; i++) {
        if (hvxAsfGet32(slot->entry[i].instance) == instance)
            return &slot->entry[i];
    }
    return nullptr;
}

// How long the map keeps taking its key from segments of others: a process
// that makes one again whenever it is gone wins most races, but not for long.
constexpr long kTakeMs = 5000;

// The map's key, from the same file for every process.
key_t mapKey()
{
    static key_t key = ftok("/dev/null", 'l');
    return key;
}

// What the system says of the segment belongs to this process's user, who
// made it, and to no one else, and has the map's size.
bool ownedAlone(const shmid_ds &ds)
{
    uid_t me = geteuid();
    return ds.shm_perm.uid == me && ds.shm_perm.cuid == me && (ds.shm_perm.mode & 077) == 0 &&
           ds.shm_segsz == HVX_ASF_PM_SIZE;
}

// The segment went away before we looked at it or removed it.
bool gone(int err) { return err == ENOENT || err == EINVAL || err == EIDRM; }

long msSince(unsigned long start)
{
    return (long)((hvxAsfTimerGetTicks() - start) * 1000 / (unsigned long)hvxAsfTimerTicksPerSecond());
}

// The map's segment, ours alone, made when missing; -1 after a logged
// failure. *created says whether this call made it.
int mapSegment(bool *created)
{
    key_t key = mapKey();
    if (key == (key_t)-1) {
        LOGF(2, "Error(%d): Cannot Get Key", errno);
        errno = EIO; // not ENOENT, which says the map holds nothing for a program
        return -1;
    }
    // The map tells the daemons where to send keys and whom to believe:
    // only its owner may read or write it.
    *created = false;
    unsigned long start = hvxAsfTimerGetTicks();
    int tries = 0, removed = 0, meanwhile = 0, err = 0, id = -1;
    long ms = 0;
    shmid_ds first{}; // the first segment of someone else's we saw
    bool foreign = false;
    for (;;) {
        tries++;
        id = shmget(key, HVX_ASF_PM_SIZE, IPC_CREAT | IPC_EXCL | 0600);
        if (id >= 0) {
            *created = true;
            break;
        }
        err = errno;
        if (err != EEXIST)
            break;
        ms = msSince(start);
        if (ms >= kTakeMs)
            break;
        // Size 0 finds a segment of any size: one too small for the map
        // must not keep ours from being made.
        int other = shmget(key, 0, 0);
        shmid_ds ds{};
        if (other < 0 || shmctl(other, IPC_STAT, &ds) != 0) {
            err = errno;
            if (!gone(err))
                break;
            meanwhile++;
            continue;
        }
        if (ownedAlone(ds)) {
            id = other;
            break;
        }
        if (!foreign)
            first = ds;
        foreign = true;
        // Made by someone else, open to others or of another size: not
        // ours to trust. Only its owner or root can remove it; then a map of
        // our own takes the key, unless someone is quicker again: nothing
        // may stand between the removal and the next create.
        if (shmctl(other, IPC_RMID, nullptr) != 0) {
            err = errno;
            if (!gone(err))
                break;
            meanwhile++;
            continue;
        }
        removed++;
    }
    bool took = id >= 0, gaveUp = !took && err == EEXIST;
    if ((took && tries > 1) || gaveUp) {
        char whose[64] = "";
        if (foreign)
            std::snprintf(whose, sizeof whose, "of uid %d (mode %03o, %lu bytes) ", (int)first.shm_perm.uid,
                          first.shm_perm.mode & 0777, (unsigned long)first.shm_segsz);
        if (took)
            ms = msSince(start);
        const char *what = took ? (foreign ? "replaced after" : "taken after")
                                : (foreign ? "not replaced: gave up after" : "not taken: gave up after");
        LOGF(2, "Port Map Memory %s%s %d %s in %ld ms (%d removed, %d removed meanwhile)", whose, what, tries,
             tries == 1 ? "try" : "tries", ms, removed, meanwhile);
    }
    if (!took) {
        LOGF(2, "Error(%d): Cannot Access Shared Memory", err);
        errno = err;
    }
    return took ? id : -1;
}

tHvxAsfPortMap *attachSegment(int id, bool created)
{
    void *addr = shmat(id, nullptr, 0);
    if (addr == (void *)-1) {
        LOGF(2, "Error(%d): Cannot Attach to Shared Memory", errno); // errno kept
        return nullptr;
    }
    // A new segment comes zero-filled from the system. It is not cleared
    // here: another program may already have attached it and published its
    // port between our create and our attach.
    if (created)
        LOGF(5, "!!!! Initializing Port Map Memory !!!!");
    return static_cast<tHvxAsfPortMap *>(addr);
}

// Lookups run for every message between the daemons: they keep one
// attachment, and ask whether the key still names its segment once a
// second (only root or the map's owner can remove it), or at once when
// `check`.
std::mutex gLookupMutex;
int gLookupId = -1;
tHvxAsfPortMap *gLookupMap;
long gLookupCheckedAt = -1;

tHvxAsfPortMap *lookupMap(bool check)
{
    key_t key = mapKey();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    if (gLookupMap != nullptr && !check && now.tv_sec == gLookupCheckedAt)
        return gLookupMap;
    gLookupCheckedAt = now.tv_sec;
    if (gLookupMap != nullptr && key != (key_t)-1 && shmget(key, 0, 0) == gLookupId)
        return gLookupMap;
    if (gLookupMap != nullptr)
        shmdt(gLookupMap);
    gLookupMap = nullptr;
    gLookupId = -1;
    bool created = false;
    int id = mapSegment(&created);
    tHvxAsfPortMap *map = id < 0 ? nullptr : attachSegment(id, created);
    if (map != nullptr) {
        gLookupMap = map;
        gLookupId = id;
    }
    return map;
}

} // namespace

extern "C" tHvxAsfPortMap *hvxAsfAttachPortMapAddr(void)
{
    bool created = false;
    int id = mapSegment(&created);
    return id < 0 ? nullptr : attachSegment(id, created);
}

extern "C" void hvxAsfDetachPortMapAddr(tHvxAsfPortMap *map)
{
    if (map == nullptr || shmdt(map) != 0)
        LOGF(2, "Cannot Detach Shared Memory");
}

extern "C" int hvxAsfPmSet(uint32_t programId, uint32_t instance, int protocol, uint32_t port)
{
    if (!validArgs(programId, protocol))
        return -1;
    std::lock_guard<std::mutex> hold(gLookupMutex);
    tHvxAsfPortMap *map = lookupMap(true);
    if (map == nullptr)
        return -1;
    tHvxAsfPortMapSlot *slot = &map->slot[programId - HVX_ASF_PM_BASE_ID];
    uint32_t count = hvxAsfGet32(slot->count);
    if (count >= HVX_ASF_PM_ENTRIES)
        return -1;
    tHvxAsfPortMapEntry *e = findEntry(slot, instance);
    if (e == nullptr) {
        e = &slot->entry[count];
        hvxAsfPut32(e->instance, instance);
        hvxAsfPut32(portField(e, protocol), port);
        hvxAsfPut32(slot->count, count + 1);
    } else {
        hvxAsfPut32(portField(e, protocol), port);
    }
    return 0;
}

extern "C" int hvxAsfPmUnSet(uint32_t programId, uint32_t instance, int protocol)
{
    if (!validArgs(programId, protocol))
        return -1;
    std::lock_guard<std::mutex> hold(gLookupMutex);
    tHvxAsfPortMap *map = lookupMap(true);
    if (map == nullptr)
        return -1;
    tHvxAsfPortMapEntry *e = findEntry(&map->slot[programId - HVX_ASF_PM_BASE_ID], instance);
    if (e != nullptr)
        hvxAsfPut32(portField(e, protocol), 0);
    return 0;
}

extern "C" int hvxAsfPmGetPort(const char *host, uint32_t programId, uint32_t instance, int protocol)
{
    (void)host; // the map is local to the machine
    if (!validArgs(programId, protocol)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> hold(gLookupMutex);
    tHvxAsfPortMap *map = lookupMap(false);
    if (map == nullptr)
        return -1;
    tHvxAsfPortMapEntry *e = findEntry(&map->slot[programId - HVX_ASF_PM_BASE_ID], instance);
    uint32_t port = e ? hvxAsfGet32(portField(e, protocol)) : 0;
    if (port == 0 || port > 0x7FFFFFFF) {
        errno = ENOENT; // the map holds nothing for the program: it is not running
        return -1;
    }
    return (int)port;
}

extern "C" int hvxAsfPmDump(void)
{
    tHvxAsfPortMap *map = hvxAsfAttachPortMapAddr();
    if (map == nullptr)
        return -1;
    for (uint32_t s = 0; s < HVX_ASF_PM_SLOTS; s++) {
        tHvxAsfPortMapSlot *slot = &map->slot[s];
        for (int i = 0; i < HVX_ASF_PM_ENTRIES; i++) {
            tHvxAsfPortMapEntry *e = &slot->entry[i];
            uint32_t inst = hvxAsfGet32(e->instance), udp = hvxAsfGet32(e->udpPort), tcp = hvxAsfGet32(e->tcpPort);
            if (udp)
                std::printf("%10u %5u %5d %10u\n", HVX_ASF_PM_BASE_ID + s, inst, HVX_ASF_PM_PROTO_UDP, udp);
            if (tcp)
                std::printf("%10u %5u %5d %10u\n", HVX_ASF_PM_BASE_ID + s, inst, HVX_ASF_PM_PROTO_TCP, tcp);
        }
    }
    hvxAsfDetachPortMapAddr(map);
    return 0;
}
