// One-shot timers over the tick clock.
//
// Signal mode keeps SIGALRM blocked at all times except while the
// dispatcher waits (pselect with SIGALRM unblocked). The handler, and so the
// expiry pass and its callbacks, therefore only ever interrupts that wait,
// never a malloc, a log line or a list change of the main loop; and an
// expiry that falls due while the main loop works stays pending until the
// next wait, atomically, so none is lost between the drain and the wait.
#include "hvxAsfTimer.h"

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "hvxAsfLog.h"

#define LOGF(level, ...) hvxAsfLogMsg((level), __FILE__, __LINE__, nullptr, __VA_ARGS__)

namespace {

tHvxAsfTimer *gHead;
tHvxAsfTimer *gPending; // due timers of the pass now running their callbacks
int gCount;
int gPolled = 1;
int gSignalMode;
pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
tHvxAsfTimerStats gStats;

// HVX_CLOCK_SCALE=N (2..10000), for process tests only: the system clock
// runs N times faster (milliseconds of the monotonic clock times N), and
// SIGALRM is armed for a 1/N share of the time left, so a 30 s timer falls
// due after 30/N real seconds.  Unset, the clock is times() as on the device.
unsigned long clockScale()
{
    static unsigned long scale = [] {
        const char *v = std::getenv("HVX_CLOCK_SCALE");
        unsigned long n = v ? std::strtoul(v, nullptr, 10) : 1;
        return n >= 2 && n <= 10000 ? n : 1ul;
    }();
    return scale;
}

unsigned long systemTicks()
{
    if (clockScale() == 1)
        return (unsigned long)times(nullptr);
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
    return (unsigned long)(ms * clockScale());
}
long systemTicksPerSecond() { return clockScale() == 1 ? sysconf(_SC_CLK_TCK) : 1000; }

unsigned long (*gTick)(void) = systemTicks;
long gTicksPerSecond;
uint32_t gLastTick;
uint64_t gWraps;
// Signal mode: the expiry the interval timer was last armed for, so that a
// list change that leaves the first timer in place arms nothing.
bool gArmed;
tHvxAsfTimeVal gArmedFor;
// Whether this thread keeps SIGALRM blocked (hvxAsfTimerInit blocked it
// here): its list changes need no guard, two system calls each.
thread_local bool tAlarmBlocked;

long ticksPerSecond()
{
    if (gTicksPerSecond <= 0)
        gTicksPerSecond = systemTicksPerSecond();
    if (gTicksPerSecond <= 0)
        gTicksPerSecond = 100;
    return gTicksPerSecond;
}

// Blocks SIGALRM in signal mode for the span of one list change.
struct SigGuard {
    sigset_t old;
    bool active;
    SigGuard() : active(gSignalMode != 0 && !tAlarmBlocked)
    {
        if (active) {
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGALRM);
            sigprocmask(SIG_BLOCK, &s, &old);
        }
    }
    ~SigGuard()
    {
        if (active)
            sigprocmask(SIG_SETMASK, &old, nullptr);
    }
};

void addTime(const tHvxAsfTimeVal &a, const tHvxAsfTimeVal &b, tHvxAsfTimeVal *r)
{
    r->sec = a.sec + b.sec;
    r->usec = a.usec + b.usec;
    if (r->usec > 999999) {
        r->usec -= 1000000;
        r->sec += 1;
        gStats.secsWrapAround++;
    }
}

bool notLater(const tHvxAsfTimeVal &a, const tHvxAsfTimeVal &b)
{
    return a.sec < b.sec || (a.sec == b.sec && a.usec <= b.usec);
}

void unlinkRunning(tHvxAsfTimer *t)
{
    for (tHvxAsfTimer **pp = &gHead; *pp; pp = &(*pp)->next) {
        if (*pp == t) {
            *pp = t->next;
            t->next = nullptr;
            gCount--;
            return;
        }
    }
}

// Takes a due timer whose callback has not run yet out of the pass, so a
// callback may stop, restart or free any timer of the same pass.
bool unlinkPending(tHvxAsfTimer *t)
{
    for (tHvxAsfTimer **pp = &gPending; *pp; pp = &(*pp)->next) {
        if (*pp == t) {
            *pp = t->next;
            t->next = nullptr;
            return true;
        }
    }
    return false;
}

void onAlarm(int sig) { hvxAsfTimerExpire(sig); }

// Arms the interval timer for the first timer unless it already is.
void armIfMoved()
{
    if (!gSignalMode)
        return;
    if (gHead == nullptr ? !gArmed
                         : gArmed && gHead->expiry.sec == gArmedFor.sec && gHead->expiry.usec == gArmedFor.usec)
        return;
    hvxAsfTimerArm();
}

} // namespace

extern "C" void hvxAsfTimerInitGlobals(void)
{
    gHead = nullptr;
    gPending = nullptr;
    gCount = 0;
    gStats = tHvxAsfTimerStats{};
    gArmed = false;
    gTicksPerSecond = 0;
    ticksPerSecond();
}

extern "C" int hvxAsfTimerInit(int mode)
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGALRM);
    if (gSignalMode) {
        struct itimerval off {};
        setitimer(ITIMER_REAL, &off, nullptr);
    }
    hvxAsfTimerInitGlobals();
    if (mode == HVX_ASF_TIMER_POLLED) {
        if (gSignalMode) {
            signal(SIGALRM, SIG_DFL);
            sigprocmask(SIG_UNBLOCK, &s, nullptr);
            tAlarmBlocked = false;
        }
        gSignalMode = 0;
        gPolled = 1;
        return 1;
    }
    gPolled = 0;
    sigprocmask(SIG_BLOCK, &s, nullptr);
    tAlarmBlocked = true;
    struct sigaction sa {};
    sa.sa_handler = onAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
    gSignalMode = 1;
    return 0;
}

extern "C" int hvxAsfTimerSignalMode(void) { return gSignalMode; }

extern "C" void hvxAsfTimerSetTickSource(unsigned long (*tick)(void), long tps)
{
    SigGuard guard;
    gTick = tick ? tick : systemTicks;
    gTicksPerSecond = tick ? tps : 0;
    ticksPerSecond();
    gLastTick = (uint32_t)gTick();
    gWraps = 0;
    gArmed = false; // armed on the old clock
}

extern "C" unsigned long hvxAsfTimerGetTicks(void) { return gTick(); }

extern "C" long hvxAsfTimerTicksPerSecond(void) { return ticksPerSecond(); }

extern "C" void hvxAsfTimerGetTime(tHvxAsfTimeVal *now)
{
    if (now == nullptr)
        return;
    uint32_t t = (uint32_t)gTick();
    if (t < gLastTick) {
        gWraps++;
        gStats.wrapAround++;
    }
    gLastTick = t;
    uint64_t ticks = (gWraps << 32) | t;
    uint64_t tps = (uint64_t)ticksPerSecond();
    now->sec = (int32_t)(ticks / tps);
    now->usec = (int32_t)((ticks % tps) * 1000000u / tps);
}

extern "C" int hvxAsfTimerSubTime(const tHvxAsfTimeVal *a, const tHvxAsfTimeVal *b, tHvxAsfTimeVal *r)
{
    r->sec = a->sec - b->sec;
    r->usec = a->usec - b->usec;
    if (r->usec < 0) {
        r->usec += 1000000;
        r->sec -= 1;
        gStats.secsWrapUnder++;
    }
    return r->sec >= 0 ? 1 : 0;
}

extern "C" tHvxAsfTimer *hvxAsfTimerCreate(tHvxAsfTimerCallback callback, void *userData)
{
    auto *t = static_cast<tHvxAsfTimer *>(std::calloc(1, sizeof(tHvxAsfTimer)));
    if (t == nullptr) {
        LOGF(3, "Error(%d):Malloc error", errno);
        return nullptr;
    }
    t->callback = callback;
    t->userData = userData;
    t->state = HVX_ASF_TIMER_NEW;
    return t;
}

extern "C" void hvxAsfTimerSetDuration(tHvxAsfTimer *timer, uint32_t ms)
{
    if (timer == nullptr) {
        LOGF(3, "Null Timer");
        return;
    }
    timer->duration.sec = (int32_t)(ms / 1000);
    timer->duration.usec = (int32_t)((ms % 1000) * 1000);
}

extern "C" void hvxAsfTimerArm(void)
{
    if (!gSignalMode)
        return;
    struct itimerval v {};
    if (gHead != nullptr) {
        tHvxAsfTimeVal now, left;
        hvxAsfTimerGetTime(&now);
        if (hvxAsfTimerSubTime(&gHead->expiry, &now, &left) && (left.sec > 0 || left.usec > 0)) {
            uint64_t us = (uint64_t)left.sec * 1000000u + (uint64_t)left.usec;
            if (gTick == systemTicks)
                us = us / clockScale() + 1;
            v.it_value.tv_sec = (time_t)(us / 1000000u);
            v.it_value.tv_usec = (suseconds_t)(us % 1000000u);
        } else {
            v.it_value.tv_usec = 10000;
            gStats.defaultTimeoutSet++;
        }
    }
    setitimer(ITIMER_REAL, &v, nullptr);
    gArmed = gHead != nullptr;
    if (gArmed)
        gArmedFor = gHead->expiry;
}

extern "C" int hvxAsfTimerStop(tHvxAsfTimer *timer)
{
    if (timer == nullptr) {
        LOGF(3, "Null Timer");
        return -1;
    }
    SigGuard guard;
    int rc = pthread_mutex_lock(&gMutex);
    if (rc != 0) {
        LOGF(3, "Error(%d):Mutex error", rc);
        return -1;
    }
    int result = -1;
    if (timer->state == HVX_ASF_TIMER_RUNNING) {
        unlinkRunning(timer);
        timer->state = HVX_ASF_TIMER_STOPPED;
        armIfMoved();
        result = 0;
    } else if (unlinkPending(timer)) {
        timer->state = HVX_ASF_TIMER_STOPPED; // due, but its callback had not run
        result = 0;
    }
    rc = pthread_mutex_unlock(&gMutex);
    if (rc != 0)
        LOGF(3, "Error(%d):Mutex error", rc);
    if (result != 0)
        LOGF(6, "Timer is not running");
    return result;
}

extern "C" int hvxAsfTimerStart(tHvxAsfTimer *timer)
{
    if (timer == nullptr) {
        LOGF(3, "Null Timer");
        return -1;
    }
    if (timer->duration.sec == 0 && timer->duration.usec == 0) {
        LOGF(3, "Null Duration");
        return -1;
    }
    SigGuard guard;
    int rc = pthread_mutex_lock(&gMutex);
    if (rc != 0) {
        LOGF(3, "Error(%d):Mutex error", rc);
        return -1;
    }
    if (timer->state == HVX_ASF_TIMER_RUNNING) {
        unlinkRunning(timer);
        timer->state = HVX_ASF_TIMER_STOPPED;
    } else {
        unlinkPending(timer);
    }
    if (gCount >= HVX_ASF_TIMER_MAX) {
        armIfMoved();
        pthread_mutex_unlock(&gMutex);
        LOGF(3, "Max Timers (%d)", gCount);
        return -1;
    }
    gCount++;
    tHvxAsfTimeVal now;
    hvxAsfTimerGetTime(&now);
    addTime(now, timer->duration, &timer->expiry);
    timer->state = HVX_ASF_TIMER_RUNNING;
    tHvxAsfTimer **pp = &gHead;
    while (*pp && !notLater(timer->expiry, (*pp)->expiry))
        pp = &(*pp)->next;
    timer->next = *pp;
    *pp = timer;
    armIfMoved();
    rc = pthread_mutex_unlock(&gMutex);
    if (rc != 0)
        LOGF(3, "Error(%d):Mutex error", rc);
    return 0;
}

extern "C" int hvxAsfTimerFree(tHvxAsfTimer *timer)
{
    if (timer == nullptr) {
        LOGF(3, "Null Timer");
        return -1;
    }
    {
        SigGuard guard;
        pthread_mutex_lock(&gMutex);
        if (timer->state == HVX_ASF_TIMER_RUNNING) {
            unlinkRunning(timer);
            armIfMoved();
        } else {
            unlinkPending(timer);
        }
        pthread_mutex_unlock(&gMutex);
    }
    std::free(timer);
    return 0;
}

extern "C" void *hvxAsfTimerGetData(tHvxAsfTimer *timer)
{
    if (timer == nullptr) {
        LOGF(3, "Null Timer");
        return nullptr;
    }
    return timer->userData;
}

extern "C" int hvxAsfTimerRemaining(tHvxAsfTimer *timer)
{
    if (timer == nullptr) {
        LOGF(3, "Null Timer");
        return 0;
    }
    if (timer->state != HVX_ASF_TIMER_RUNNING)
        return 0;
    tHvxAsfTimeVal now, left;
    hvxAsfTimerGetTime(&now);
    if (!hvxAsfTimerSubTime(&timer->expiry, &now, &left))
        return 0;
    return left.sec * 1000 + left.usec / 1000;
}

extern "C" void hvxAsfTimerExpire(int)
{
    gStats.timerSignal++;
    gArmed = false; // the alarm that brought this pass is spent
    if (gHead == nullptr)
        return;
    int rc = pthread_mutex_lock(&gMutex);
    if (rc != 0) {
        LOGF(3, "Error(%d):Mutex error", rc);
        return;
    }
    tHvxAsfTimer *outer = gPending; // a callback may run a nested pass
    gPending = nullptr;
    tHvxAsfTimeVal now;
    hvxAsfTimerGetTime(&now);
    int due = 0;
    while (gHead != nullptr && notLater(gHead->expiry, now)) {
        tHvxAsfTimer *t = gHead;
        gHead = t->next;
        gCount--;
        t->state = HVX_ASF_TIMER_EXPIRED;
        due++;
        t->next = nullptr;
        if (t->callback != nullptr) { // pushed: the latest due is popped first
            t->next = gPending;
            gPending = t;
        }
    }
    rc = pthread_mutex_unlock(&gMutex);
    if (rc != 0) {
        LOGF(3, "Error(%d):Mutex error", rc);
        gPending = outer;
        return;
    }
    if (due == 0)
        gStats.signalNoAction++;
    while (gPending != nullptr) {
        tHvxAsfTimer *t = gPending;
        gPending = t->next;
        t->next = nullptr;
        t->callback(t->userData);
    }
    gPending = outer;
    hvxAsfTimerArm();
}

extern "C" void hvxAsfTimerGetStats(tHvxAsfTimerStats *stats)
{
    if (stats == nullptr)
        return;
    *stats = gStats;
    stats->activeTimers = gCount;
}

extern "C" void hvxAsfTimerPrintStats(void)
{
    std::printf("--- Timer Stats ---\n");
    if (gStats.timerSignal) std::printf("\tTimer Signal        %6d\n", gStats.timerSignal);
    if (gStats.signalNoAction) std::printf("\tSignal No Action    %6d\n", gStats.signalNoAction);
    if (gStats.defaultTimeoutSet) std::printf("\tDefault Timeout Set %6d\n", gStats.defaultTimeoutSet);
    if (gStats.wrapAround) std::printf("\tWrap Around         %6d\n", gStats.wrapAround);
    if (gStats.secsWrapAround) std::printf("\tSecs Wrap Around    %6d\n", gStats.secsWrapAround);
    if (gStats.secsWrapUnder) std::printf("\tSecs Wrap Under     %6d\n", gStats.secsWrapUnder);
    if (gCount) std::printf("\tActive Timers       %6d\n", gCount);
}
