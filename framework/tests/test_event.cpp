/*
 * Drives the event queue by posting events and draining them with hvxAsfEventQProcess into
 * handlers that append each type to gSeen. Handlers receive no queue, so repost posts through gQ,
 * which must be set before processing starts. gSeen outlives a test, so tests that compare it
 * clear it first. The tests for the full queue and the statistics never process; they check return
 * codes and the counters in captured log lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hvxAsfEvent.h"
#include "test_support.h"

namespace {
std::vector<uint32_t> gSeen;
tHvxAsfEventQ *gQ;
void record(uint32_t type, void *) { gSeen.push_back(type); }
void repost(uint32_t type, void *)
{
    gSeen.push_back(type);
    // Only type 1 posts again; posting on every type would keep the drain from ending.
    if (type == 1)
        hvxAsfEventQPost(gQ, 2, nullptr);
}
} // namespace

TEST(EventQ, PostingOrder)
{
    gSeen.clear();
    tHvxAsfEventQ *q = hvxAsfEventQCreate(record);
    for (uint32_t t : {3u, 1u, 2u})
        ASSERT_EQ(0, hvxAsfEventQPost(q, t, nullptr));
    EXPECT_EQ(0, hvxAsfEventQProcess(q));
    EXPECT_EQ((std::vector<uint32_t>{3, 1, 2}), gSeen);
    EXPECT_EQ(0, hvxAsfEventQProcess(q)); // empty: returns at once
    // These count calls, not events: the call on the empty queue is the second.
    EXPECT_EQ(2, q->entered);
    EXPECT_EQ(2, q->processed);
    hvxAsfEventQFree(q);
}

TEST(EventQ, HandlerPostsAreDrainedInTheSameCall)
{
    gSeen.clear();
    gQ = hvxAsfEventQCreate(repost);
    hvxAsfEventQPost(gQ, 1, nullptr);
    EXPECT_EQ(0, hvxAsfEventQProcess(gQ));
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), gSeen);
    // One retry, because event 2 arrived while event 1 was being drained.
    EXPECT_EQ(1, gQ->retries);
    EXPECT_EQ(2, gQ->consumed);
    hvxAsfEventQFree(gQ);
}

TEST(EventQ, FullQueueRefusesWithTheMaxLine)
{
    logToConsole();
    tHvxAsfEventQ *q = hvxAsfEventQCreate(record);
    for (int i = 0; i < HVX_ASF_EVENTQ_MAX; i++)
        ASSERT_EQ(0, hvxAsfEventQPost(q, 0, nullptr));
    StderrCapture cap;
    // The 1001st post fails and is not counted: the log still says 1000 produced.
    EXPECT_EQ(-1, hvxAsfEventQPost(q, 0, nullptr));
    EXPECT_NE(std::string::npos, cap.text().find("Max Events(1000) Reached,  Produced 1000, Consumed 0, Retry 0, "
                                                 "Entered 0, Processed 0, Failed 0"));
    EXPECT_EQ(1000, q->queued);
    EXPECT_EQ(-1, hvxAsfEventQPost(nullptr, 0, nullptr));
    hvxAsfEventQFree(q); // queued records are released, not delivered
}

TEST(EventQ, StatsLine)
{
    logToConsole();
    tHvxAsfEventQ *q = hvxAsfEventQCreate(record);
    StderrCapture cap;
    hvxAsfEventQPrintStats(q, "vemEventQ");
    EXPECT_NE(std::string::npos, cap.text().find("      vemEventQ:  prod        0, cons        0, retry        0, "
                                                 "count    0, entry        0, process        0, fail    0\n"));
    hvxAsfEventQFree(q);
}
