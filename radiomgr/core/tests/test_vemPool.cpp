// The event-argument pool: round-robin slots, the 240 s stale rule on the
// framework's clock seam, timer-owned arguments, and event routing.
#include <gtest/gtest.h>

#include "vemTestKit.h"

using namespace vemtest;

namespace {

// The count is shared by the tests in this file and is not reset between them, so they should
// depend on elapsed ticks, not on absolute values.
unsigned long gTicks = 1000;
unsigned long fakeTicks() { return gTicks; }

struct PoolTest : ::testing::Test {
    Kit kit;
    // The rate of 100 matches the factor in advanceSeconds, so advancing 240 s adds 24000 ticks;
    // change both together.
    void SetUp() override { hvxAsfTimerSetTickSource(fakeTicks, 100); }
    void TearDown() override
    {
        // Walks every slot, in use or not, which relies on freeing an idle slot being harmless.
        for (auto &a : kit.node->eventArgs)
            freeEventArgs(&a);
        hvxAsfTimerSetTickSource(nullptr, 0);
    }
    void advanceSeconds(unsigned s) { gTicks += 100ul * s; }
};

TEST_F(PoolTest, TakenSlotIsInitialised)
{
    tHvxVemEventArgs *a = allocEventArgs(kit.node);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->inUse, 1);
    EXPECT_EQ(a->node, kit.node);
    EXPECT_EQ(a->nodeCtx, kit.node);
    EXPECT_EQ(a->ctx, nullptr);
    EXPECT_EQ(a->radioIdx, -1);
    EXPECT_EQ(a->aid, -1);
    EXPECT_EQ(kit.node->numEventArgs, 1);
    // The buffer is counted on the node and goes with its slot: the single freeEventArgs below
    // brings both counters back to 0.
    a->data = vemMalloc(kit.node, 10);
    EXPECT_EQ(kit.node->numDataBufs, 1);
    freeEventArgs(a);
    EXPECT_EQ(kit.node->numDataBufs, 0);
    EXPECT_EQ(kit.node->numEventArgs, 0);
    EXPECT_EQ(a->inUse, 0);
    freeEventArgs(a); // a second free changes nothing
    EXPECT_EQ(kit.node->numEventArgs, 0);
}

TEST_F(PoolTest, FullPoolGivesNoneUntilStaleSlotsAreReclaimed)
{
    for (int i = 0; i < HVX_VEM_NUM_EVENT_ARGS; i++)
        ASSERT_NE(allocEventArgs(kit.node), nullptr) << i;
    EXPECT_EQ(allocEventArgs(kit.node), nullptr);
    // Three of them held by timers, the rest plain.
    kit.node->eventArgs[5].timerOwned = 1;
    kit.node->eventArgs[6].timerOwned = 1;
    kit.node->eventArgs[7].timerOwned = 1;
    advanceSeconds(240);
    EXPECT_EQ(allocEventArgs(kit.node), nullptr); // exactly 240 s is not stale
    EXPECT_EQ(kit.node->numEventArgsCleaned, 0);
    // Now 241 s old, the slots are past the limit.
    advanceSeconds(1);
    StderrCapture cap;
    EXPECT_EQ(allocEventArgs(kit.node), nullptr); // reclaims, takes none
    // The three timer-owned slots are just as old but are passed over, hence the minus 3.
    EXPECT_EQ(kit.node->numEventArgsCleaned, HVX_VEM_NUM_EVENT_ARGS - 3);
    EXPECT_NE(cap.text().find("Cleaning up - EveArgs"), std::string::npos);
    EXPECT_EQ(kit.node->eventArgs[5].inUse, 1);
    tHvxVemEventArgs *a = allocEventArgs(kit.node);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->timerOwned, 0);
}

TEST_F(PoolTest, StackArgumentIsNeverFreed)
{
    tHvxVemEventArgs tmp{};
    tmp.node = kit.node;
    // A non-null pointer to non-heap memory, so the unchanged value afterwards shows that neither
    // call released or cleared it.
    tmp.data = &tmp;
    freeEventArgs(&tmp);
    freeEventArgsIf(&tmp, 1);
    EXPECT_EQ(tmp.data, &tmp);
}

TEST_F(PoolTest, UnknownMachineIsLoggedAndFreed)
{
    tHvxVemEventArgs *a = allocEventArgs(kit.node);
    StderrCapture cap;
    // The call takes over the argument even when no machine matches; reading it afterwards works
    // because the slot belongs to the node's pool.
    vemProcessEvent(0x000B0000, a);
    EXPECT_EQ(a->inUse, 0);
    EXPECT_NE(cap.text().find("-->Unknown Event 0xb0000"), std::string::npos);
}

TEST(RandRange, CoversTheWholeRange)
{
    srandom(1);
    // Both start outside 1 to 6, so the first draw replaces both: a 4 gives lo = 4 and hi = 4.
    int lo = 1 << 30, hi = -1;
    for (int i = 0; i < 200000; i++) {
        int v = getRandRange(1, 6);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 6);
    for (int i = 0; i < 1000; i++) {
        int v = getRandRange(1, 60000);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 60000);
    }
    EXPECT_EQ(getRandRange(5, 5), 5);
}

} // namespace
