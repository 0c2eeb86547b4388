// Runs in a private IPC namespace (hvx-ns): the segment is this test's own.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "hvxAsfMisc.h"
#include "hvxAsfPortMap.h"
#include "test_support.h"

namespace {
// Removes the segment so each test starts from a fresh one.
void removeSegment()
{
    int id = shmget(ftok("/dev/null", 'l'), 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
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
        int id = shmget(ftok("/dev/null", 'l'), c.size, IPC_CREAT | 0600);
        ASSERT_GE(id, 0);
        void *kept = shmat(id, nullptr, 0);
        ASSERT_NE((void *)-1, kept);
        shmid_ds ds{};
        ASSERT_EQ(0, shmctl(id, IPC_STAT, &ds));
        ds.shm_perm.uid = c.uid;
        ds.shm_perm.mode = c.mode;
        ASSERT_EQ(0, shmctl(id, IPC_SET, &ds));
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
