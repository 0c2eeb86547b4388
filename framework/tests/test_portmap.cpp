// Runs in a private IPC namespace (hvx-ns): the segment is this test's own.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "hvxAsfMisc.h"
#include "hvxAsfPortMap.h"
#include "hvxAsfTimer.h"
#include "test_support.h"

namespace {
// Removes the segment so each test starts from a fresh one.
void removeSegment()
{
    int id = shmget(ftok("/dev/null", 'l'), 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

// A segment under the map's key as another user or a careless one would
// make it; its id.
int segmentOf(uid_t uid, unsigned mode, size_t size)
{
    int id = shmget(ftok("/dev/null", 'l'), size, IPC_CREAT | 0600);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return -1;
    ds.shm_perm.uid = uid;
    ds.shm_perm.mode = mode;
    return shmctl(id, IPC_SET, &ds) == 0 ? id : -1;
}

// The map's clock in the tests below. The map reads it before its first try
// and after each try that finds the key taken; at the first such look it
// runs `onLook` and says `laterMs` have passed.
struct {
    int reads;
    void (*onLook)();
    unsigned long laterMs;
} gMapClock;

unsigned long mapClock()
{
    if (++gMapClock.reads == 2 && gMapClock.onLook != nullptr)
        gMapClock.onLook();
    return gMapClock.reads >= 2 ? gMapClock.laterMs : 0;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
        n++;
    return n;
}

uint32_t word(uint32_t offset)
{
    tHvxAsfPortMap *m = hvxAsfAttachPortMapAddr();
    uint32_t v = hvxAsfGet32(reinterpret_cast<uint8_t *>(m) + offset);
    hvxAsfDetachPortMapAddr(m);
    return v;
}
} // namespace

TEST(PortMap, SetGetClearReuse)
{
    removeSegment();
    EXPECT_EQ(0, hvxAsfPmSet(5000003, 1001, 17, 40000));
    EXPECT_EQ(40000, hvxAsfPmGetPort("127.0.0.1", 5000003, 1001, 17));
    EXPECT_EQ(-1, hvxAsfPmGetPort("127.0.0.1", 5000003, 1001, 6));
    EXPECT_EQ(0, hvxAsfPmSet(5000003, 1001, 17, 40001));
    EXPECT_EQ(40001, hvxAsfPmGetPort(nullptr, 5000003, 1001, 17));
    EXPECT_EQ(1u, word(52 * 3));
    EXPECT_EQ(0, hvxAsfPmUnSet(5000003, 1001, 17));
    EXPECT_EQ(-1, hvxAsfPmGetPort(nullptr, 5000003, 1001, 17));
    EXPECT_EQ(1u, word(52 * 3));
    EXPECT_EQ(0, hvxAsfPmUnSet(5000003, 4242, 17)); // absent instance
    EXPECT_EQ(0, hvxAsfPmSet(5000003, 1001, 17, 40002));
    EXPECT_EQ(1u, word(52 * 3));
}

TEST(PortMap, RefusedArguments)
{
    removeSegment();
    struct {
        uint32_t id;
        int proto;
    } cases[] = {{5000029, 17}, {4999999, 17}, {5000003, 1}, {0, 17}};
    for (auto &c : cases) {
        EXPECT_EQ(-1, hvxAsfPmSet(c.id, 1001, c.proto, 1));
        EXPECT_EQ(-1, hvxAsfPmUnSet(c.id, 1001, c.proto));
        EXPECT_EQ(-1, hvxAsfPmGetPort(nullptr, c.id, 1001, c.proto));
    }
    EXPECT_EQ(0, hvxAsfPmSet(5000028, 1, 6, 7)); // the last slot
    EXPECT_EQ(7, hvxAsfPmGetPort(nullptr, 5000028, 1, 6));
}

TEST(PortMap, FourInstancesPerProgram)
{
    removeSegment();
    for (uint32_t i = 1; i <= 4; i++)
        ASSERT_EQ(0, hvxAsfPmSet(5000000, i, 17, 100 + i));
    EXPECT_EQ(-1, hvxAsfPmSet(5000000, 5, 17, 105));
    EXPECT_EQ(-1, hvxAsfPmSet(5000000, 2, 17, 999)); // full slot: no update either
    EXPECT_EQ(102, hvxAsfPmGetPort(nullptr, 5000000, 2, 17));
}

TEST(PortMap, BigEndianLayout)
{
    removeSegment();
    ASSERT_EQ(0, hvxAsfPmSet(5000002, 1001, 17, 0x1234));
    ASSERT_EQ(0, hvxAsfPmSet(5000002, 1001, 6, 0x5678));
    tHvxAsfPortMap *m = hvxAsfAttachPortMapAddr();
    ASSERT_NE(nullptr, m);
    const uint8_t *slot = reinterpret_cast<uint8_t *>(m) + 104;
    const uint8_t expect[16] = {0, 0, 0, 1, 0, 0, 0x03, 0xE9, 0, 0, 0x12, 0x34, 0, 0, 0x56, 0x78};
    EXPECT_EQ(0, memcmp(expect, slot, 16));
    hvxAsfDetachPortMapAddr(m);
    shmid_ds ds{};
    ASSERT_EQ(0, shmctl(shmget(ftok("/dev/null", 'l'), 0, 0), IPC_STAT, &ds));
    EXPECT_EQ(1508u, ds.shm_segsz);
    EXPECT_EQ(0600u, ds.shm_perm.mode & 0777);
}

// A segment under the map's key that another user made, that others may
// open, or of another size (kept attached by its maker), is not used: it is
// replaced by one of our own.
TEST(PortMap, ForeignSegmentIsReplaced)
{
    struct {
        uid_t uid;
        unsigned mode;
        size_t size;
    } cases[] = {{65534, 0600, HVX_ASF_PM_SIZE}, {geteuid(), 0666, HVX_ASF_PM_SIZE}, {65534, 0600, 1},
                 {65534, 0600, 16},            {geteuid(), 0600, 16},             {geteuid(), 0600, 4096}};
    for (auto &c : cases) {
        removeSegment();
        int id = segmentOf(c.uid, c.mode, c.size);
        ASSERT_GE(id, 0);
        void *kept = shmat(id, nullptr, 0);
        ASSERT_NE((void *)-1, kept);
        shmid_ds ds{};
        ASSERT_EQ(0, hvxAsfPmSet(5000002, 1001, 17, 4242)) << c.size;
        int now = shmget(ftok("/dev/null", 'l'), 0, 0);
        EXPECT_NE(id, now);
        ASSERT_EQ(0, shmctl(now, IPC_STAT, &ds));
        EXPECT_EQ(geteuid(), ds.shm_perm.uid);
        EXPECT_EQ(0600u, ds.shm_perm.mode & 0777);
        EXPECT_EQ((size_t)HVX_ASF_PM_SIZE, ds.shm_segsz);
        EXPECT_EQ(4242, hvxAsfPmGetPort(nullptr, 5000002, 1001, 17));
        shmdt(kept);
    }
}

TEST(PortMap, CreationIsAnnouncedOnceAndEntriesSurviveAttachments)
{
    removeSegment();
    logToConsole();
    StderrCapture cap;
    // The first attach creates the segment (and says so) but does not clear
    // it: entries written meanwhile through another attachment survive.
    tHvxAsfPortMap *creator = hvxAsfAttachPortMapAddr();
    ASSERT_NE(nullptr, creator);
    EXPECT_NE(std::string::npos, cap.text().find("!!!! Initializing Port Map Memory !!!!"));
    ASSERT_EQ(0, hvxAsfPmSet(5000009, 1001, 17, 5555));
    hvxAsfDetachPortMapAddr(creator);
    EXPECT_EQ(5555, hvxAsfPmGetPort(nullptr, 5000009, 1001, 17));
    cap.restore();
    StderrCapture again;
    hvxAsfDetachPortMapAddr(hvxAsfAttachPortMapAddr());
    EXPECT_EQ(std::string::npos, again.text().find("Initializing"));
}

// Another user's segment holds the key. The map keeps taking it until a
// deadline on its clock: a segment removed by someone else between our failed
// create and our look at it is tried again; past the deadline the map gives
// up. Either way it says so once, with the tries and the time it took. The
// clock jumps at the map's first look, so no case waits for the deadline.
TEST(PortMap, TakingTheKeyEndsAtADeadline)
{
    struct {
        const char *name;
        void (*onLook)();
        unsigned long laterMs;
        int result;
        const char *says;
    } cases[] = {
        {"removed meanwhile", removeSegment, 0, 0,
         "Port Map Memory taken after 2 tries in 0 ms (0 removed, 1 removed meanwhile)"},
        {"before the deadline", nullptr, 4990, 0,
         "Port Map Memory of uid 65534 (mode 600, 1 bytes) replaced after 2 tries in 4990 ms (1 removed, 0 removed "
         "meanwhile)"},
        {"at the deadline", nullptr, 5000, -1,
         "Port Map Memory not taken: gave up after 1 try in 5000 ms (0 removed, 0 removed meanwhile)"},
    };
    logToConsole();
    for (auto &c : cases) {
        removeSegment();
        int squatted = segmentOf(65534, 0600, 1);
        ASSERT_GE(squatted, 0);
        hvxAsfTimerSetTickSource(mapClock, 1000);
        gMapClock = {0, c.onLook, c.laterMs};
        StderrCapture cap;
        EXPECT_EQ(c.result, hvxAsfPmSet(5000002, 1001, 17, 4242)) << c.name;
        std::string said = cap.text();
        cap.restore();
        hvxAsfTimerSetTickSource(nullptr, 0);
        EXPECT_EQ(1u, count(said, c.says)) << c.name << "\n" << said;
        EXPECT_EQ(1u, count(said, " ms (")) << c.name << "\n" << said;
        EXPECT_EQ(c.result != 0, said.find("Error(17): Cannot Access Shared Memory") != std::string::npos) << said;
        // Given up, the other user's segment is left alone; else ours took its place.
        int now = shmget(ftok("/dev/null", 'l'), 0, 0);
        EXPECT_EQ(c.result != 0, now == squatted) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(4242, hvxAsfPmGetPort(nullptr, 5000002, 1001, 17)) << c.name;
        }
    }
}
