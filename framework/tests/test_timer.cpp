/*
 * Runs the timer module mostly on a tick counter that the tests move by hand, so long durations
 * pass without waiting. A test starts timers, advances the counter and runs an expiry pass; the
 * callbacks add names to a shared list, whose order is then checked. Later tests use the real
 * interval timer, where SIGALRM runs the pass inside the dispatcher's wait and the callbacks post
 * events that must be processed before a name appears. The last test runs in a child process on
 * the scaled system clock.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "hvxAsfEvent.h"
#include "hvxAsfIpc.h"
#include "hvxAsfTimer.h"
#include "test_support.h"

namespace {
// Current tick of the fake clock. The fixture declares 100 ticks per second, so one tick is 10 ms.
unsigned long gNow;
unsigned long fakeTicks() { return gNow; }

std::vector<std::string> gFired;
void fire(void *name) { gFired.emplace_back(static_cast<const char *>(name)); }

class Timers : public testing::Test {
protected:
    // The globals outlive a single test, so the list and the clock are reset before each one.
    void SetUp() override
    {
        gFired.clear();
        gNow = 1000;
        hvxAsfTimerSetTickSource(fakeTicks, 100);
        hvxAsfTimerInit(HVX_ASF_TIMER_POLLED);
    }
    // Frees the timers while the fake clock is still in place, then goes back to polled mode,
    // since a test may have switched to signals, and finally gives up the fake tick source.
    void TearDown() override
    {
        for (tHvxAsfTimer *t : made_)
            hvxAsfTimerFree(t);
        hvxAsfTimerInit(HVX_ASF_TIMER_POLLED);
        hvxAsfTimerSetTickSource(nullptr, 0);
    }
    // The timer is recorded in made_ so that TearDown frees it. The name must outlive the timer,
    // because its pointer is what the callback receives.
    tHvxAsfTimer *start(const char *name, uint32_t ms)
    {
        tHvxAsfTimer *t = hvxAsfTimerCreate(fire, (void *)name);
        made_.push_back(t);
        hvxAsfTimerSetDuration(t, ms);
        EXPECT_EQ(0, hvxAsfTimerStart(t));
        return t;
    }
    // Whole ticks only: the division drops anything under 10 ms, so the tests pass multiples of
    // ten.
    void advanceMs(unsigned long ms) { gNow += ms / 10; }
    std::vector<tHvxAsfTimer *> made_;
};
} // namespace

TEST_F(Timers, DueTimersRunLatestDueFirst)
{
    start("100ms", 100);
    start("200ms", 200);
    start("300ms", 300);
    advanceMs(250);
    hvxAsfTimerExpire(0);
    // At 250 ms two timers are due, and the one with the later expiry runs first. The third runs
    // at exactly 300 ms, so a timer is due on its expiry tick and not one after it.
    EXPECT_EQ((std::vector<std::string>{"200ms", "100ms"}), gFired);
    advanceMs(50);
    hvxAsfTimerExpire(0);
    EXPECT_EQ("300ms", gFired.back());
}

TEST_F(Timers, EqualExpiriesLatestStartedFirstInList)
{
    tHvxAsfTimer *a = start("first", 500);
    tHvxAsfTimer *b = start("second", 500);
    EXPECT_EQ(b->next, a); // the later start sits in front
    advanceMs(500);
    hvxAsfTimerExpire(0);
    // Popped from the stack: the list's last due runs first.
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), gFired);
}

TEST_F(Timers, RestartForgetsOldExpiry)
{
    tHvxAsfTimer *t = start("t", 1000);
    advanceMs(800);
    ASSERT_EQ(0, hvxAsfTimerStart(t));
    advanceMs(800);
    // The first start would have expired at 1000 ms. The restart at 800 moves that to 1800, so at
    // 1600 nothing may fire and 200 ms remain.
    hvxAsfTimerExpire(0);
    EXPECT_TRUE(gFired.empty());
    EXPECT_EQ(200, hvxAsfTimerRemaining(t));
    advanceMs(200);
    hvxAsfTimerExpire(0);
    EXPECT_EQ(1u, gFired.size());
    EXPECT_EQ(HVX_ASF_TIMER_EXPIRED, t->state);
    EXPECT_EQ(0, hvxAsfTimerRemaining(t));
}

TEST_F(Timers, LongTimersWithoutWaiting)
{
    tHvxAsfTimer *t = start("300s", 300000);
    EXPECT_EQ(300000, hvxAsfTimerRemaining(t));
    // 299990 ms is one tick short of the expiry.
    advanceMs(299990);
    hvxAsfTimerExpire(0);
    EXPECT_TRUE(gFired.empty());
    advanceMs(10);
    hvxAsfTimerExpire(0);
    EXPECT_EQ(1u, gFired.size());
}

TEST_F(Timers, RefusalsAndStopStates)
{
    logToConsole();
    tHvxAsfTimer *t = hvxAsfTimerCreate(fire, (void *)"x");
    made_.push_back(t);
    StderrCapture cap;
    // A new timer has no duration yet, so starting it is refused.
    EXPECT_EQ(-1, hvxAsfTimerStart(t));
    EXPECT_NE(std::string::npos, cap.text().find("Null Duration"));
    EXPECT_EQ(-1, hvxAsfTimerStop(t));
    EXPECT_NE(std::string::npos, cap.text().find("Timer is not running"));
    EXPECT_EQ(-1, hvxAsfTimerStart(nullptr));
    EXPECT_NE(std::string::npos, cap.text().find("Null Timer"));
    hvxAsfTimerSetDuration(t, 1500);
    ASSERT_EQ(0, hvxAsfTimerStart(t));
    EXPECT_EQ(1500, hvxAsfTimerRemaining(t));
    EXPECT_EQ(0, hvxAsfTimerStop(t));
    EXPECT_EQ(HVX_ASF_TIMER_STOPPED, t->state);
    // A stopped timer reports 0 even though its 1500 ms had not run out.
    EXPECT_EQ(0, hvxAsfTimerRemaining(t));
    EXPECT_EQ((void *)"x", hvxAsfTimerGetData(t));
}

TEST_F(Timers, AtMost2000Running)
{
    logToConsole(3);
    for (int i = 0; i < HVX_ASF_TIMER_MAX; i++)
        start("n", 1000 + i);
    tHvxAsfTimer *extra = hvxAsfTimerCreate(fire, (void *)"extra");
    made_.push_back(extra);
    // Shorter than the running timers, so the refusal comes from their number and not from the
    // order of expiry.
    hvxAsfTimerSetDuration(extra, 10);
    StderrCapture cap;
    EXPECT_EQ(-1, hvxAsfTimerStart(extra));
    EXPECT_NE(std::string::npos, cap.text().find("Max Timers (2000)"));
    tHvxAsfTimerStats s;
    hvxAsfTimerGetStats(&s);
    EXPECT_EQ(2000, s.activeTimers);
}

TEST_F(Timers, ClockStaysMonotonicAcrossTickWrap)
{
    // Sixteen ticks below 2^32. Reaching 0x10 takes 16 + 16 = 32 ticks, or 320 ms, which leaves 18
    // of the timer's 50 ticks, or 180 ms; 0x10 + 18 is 0x22, the tick at which it fires.
    gNow = 0xFFFFFFF0ul;
    tHvxAsfTimeVal before, after;
    hvxAsfTimerGetTime(&before);
    tHvxAsfTimer *t = start("across", 500); // 50 ticks: due after the counter wraps
    gNow = 0x10;                            // 32 ticks later, past the wrap
    hvxAsfTimerGetTime(&after);
    tHvxAsfTimeVal d;
    EXPECT_EQ(1, hvxAsfTimerSubTime(&after, &before, &d));
    EXPECT_EQ(0, d.sec);
    EXPECT_EQ(320000, d.usec);
    hvxAsfTimerExpire(0);
    EXPECT_TRUE(gFired.empty());
    EXPECT_EQ(180, hvxAsfTimerRemaining(t));
    gNow = 0x22;
    hvxAsfTimerExpire(0);
    EXPECT_EQ(1u, gFired.size());
    tHvxAsfTimerStats s;
    hvxAsfTimerGetStats(&s);
    EXPECT_EQ(1, s.wrapAround);
}

TEST_F(Timers, SubTimeBorrows)
{
    tHvxAsfTimeVal a{5, 100}, b{4, 200}, r;
    // 100 - 200 is negative, so a second is borrowed: 1000100 - 200 = 999900 microseconds and 5 -
    // 1 - 4 = 0 seconds. The result is 1 here and 0 when the difference would be negative.
    EXPECT_EQ(1, hvxAsfTimerSubTime(&a, &b, &r));
    EXPECT_EQ(0, r.sec);
    EXPECT_EQ(999900, r.usec);
    EXPECT_EQ(0, hvxAsfTimerSubTime(&b, &a, &r));
}

namespace {
tHvxAsfTimer *gVictim;
void freeVictim(void *)
{
    gFired.emplace_back("killer");
    hvxAsfTimerFree(gVictim);
    gVictim = nullptr;
}
} // namespace

TEST_F(Timers, CallbackMayFreeAnotherTimerOfTheSamePass)
{
    // Not added to made_, because the killer's callback frees it and TearDown would free it a
    // second time.
    gVictim = hvxAsfTimerCreate(fire, (void *)"victim");
    hvxAsfTimerSetDuration(gVictim, 100);
    hvxAsfTimerStart(gVictim);
    tHvxAsfTimer *killer = hvxAsfTimerCreate(freeVictim, nullptr);
    made_.push_back(killer);
    hvxAsfTimerSetDuration(killer, 200);
    hvxAsfTimerStart(killer);
    advanceMs(300);
    hvxAsfTimerExpire(0); // killer runs first and frees the victim, still due
    EXPECT_EQ((std::vector<std::string>{"killer"}), gFired);
}

namespace {
tHvxAsfEventQ *gQ;
// Runs in the expiry pass and just queues the name; gFired grows later, when the queue is
// processed and onEvent is called.
void postExpiry(void *name) { hvxAsfEventQPost(gQ, 7, name); }
void onEvent(uint32_t, void *name) { gFired.emplace_back(static_cast<const char *>(name)); }
} // namespace

TEST_F(Timers, SignalModeExpiriesBecomeEventsInTheDispatcherWait)
{
    gQ = hvxAsfEventQCreate(onEvent);
    hvxAsfTimerInit(HVX_ASF_TIMER_SIGNAL);
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_TRUE(sigismember(&now, SIGALRM)); // blocked outside the wait

    tHvxAsfTimer *t = hvxAsfTimerCreate(postExpiry, (void *)"10s");
    made_.push_back(t);
    hvxAsfTimerSetDuration(t, 10000);
    ASSERT_EQ(0, hvxAsfTimerStart(t));
    itimerval armed{};
    getitimer(ITIMER_REAL, &armed);
    // The real timer is already counting down from 10 s, so the check leaves some slack.
    EXPECT_GT(armed.it_value.tv_sec, 8); // armed for the list head

    advanceMs(10000); // due on the tick clock: re-arming falls back to 10 ms
    hvxAsfTimerArm();
    tHvxAsfTimerStats s;
    hvxAsfTimerGetStats(&s);
    EXPECT_EQ(1, s.defaultTimeoutSet);
    // The signal is held until the wait; it is not lost meanwhile.
    usleep(30000);
    EXPECT_TRUE(gFired.empty());
    hvxAsfIpcSetBlockingSelect();
    EXPECT_EQ(0, hvxAsfIpcDispatch()); // returns when SIGALRM has run the pass
    // The pass has only queued the event; processing the queue is what records the name.
    EXPECT_EQ(0, hvxAsfEventQProcess(gQ));
    EXPECT_EQ((std::vector<std::string>{"10s"}), gFired);

    // The last running timer stopped: the interval timer is disarmed.
    ASSERT_EQ(0, hvxAsfTimerStart(t));
    ASSERT_EQ(0, hvxAsfTimerStop(t));
    getitimer(ITIMER_REAL, &armed);
    // An interval timer is off when both fields of its value are zero.
    EXPECT_EQ(0, armed.it_value.tv_sec);
    EXPECT_EQ(0, armed.it_value.tv_usec);
    hvxAsfEventQFree(gQ);
}

// HVX_CLOCK_SCALE speeds the system clock for process tests: a 30 s timer is
// armed for 30 ms and falls due in the dispatcher's wait.  The child of the
// death test is a fresh run of this program, so it reads the variable anew.
static void scaledClockChild()
{
    hvxAsfTimerSetTickSource(nullptr, 0);
    bool ok = hvxAsfTimerTicksPerSecond() == 1000;
    gQ = hvxAsfEventQCreate(onEvent);
    hvxAsfTimerInit(HVX_ASF_TIMER_SIGNAL);
    tHvxAsfTimer *t = hvxAsfTimerCreate(postExpiry, (void *)"30s");
    hvxAsfTimerSetDuration(t, 30000);
    ok = ok && hvxAsfTimerStart(t) == 0;
    itimerval armed{};
    getitimer(ITIMER_REAL, &armed);
    // 30 s divided by 1000 is 30 ms; the limit allows one more millisecond.
    ok = ok && armed.it_value.tv_sec == 0 && armed.it_value.tv_usec <= 31000;
    timeval t0{};
    timeval t1{};
    gettimeofday(&t0, nullptr);
    hvxAsfIpcSetBlockingSelect();
    // Dispatches and processes until the name has arrived, since one return of the wait need not
    // mean that the timer's event is there.
    while (gFired.empty() && hvxAsfIpcDispatch() == 0)
        hvxAsfEventQProcess(gQ);
    gettimeofday(&t1, nullptr);
    // Unscaled, the timer would need 30 s, so a limit of under 3 leaves ample room on a slow
    // machine and still shows the scaling.
    ok = ok && gFired.size() == 1 && t1.tv_sec - t0.tv_sec < 3;
    // The exit code carries the result to the parent's EXPECT_EXIT; _exit skips the exit handlers.
    _exit(ok ? 0 : 1);
}

TEST(ClockScale, ScaledSystemClockBringsLongTimersForward)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("HVX_CLOCK_SCALE", "1000", 1);
    EXPECT_EXIT(scaledClockChild(), testing::ExitedWithCode(0), "");
    unsetenv("HVX_CLOCK_SCALE");
}
