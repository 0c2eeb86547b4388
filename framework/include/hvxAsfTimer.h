/* One-shot millisecond timers over the tick clock, run from the main loop
 * (polled mode) or from SIGALRM (signal mode). */
#ifndef HVX_ASF_TIMER_H
#define HVX_ASF_TIMER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HVX_ASF_TIMER_MAX 2000
#define HVX_ASF_TIMER_POLLED 1
#define HVX_ASF_TIMER_SIGNAL 0

enum {
    HVX_ASF_TIMER_NEW = 0,
    HVX_ASF_TIMER_STOPPED = 1,
    HVX_ASF_TIMER_RUNNING = 2,
    HVX_ASF_TIMER_EXPIRED = 3
};

typedef struct tHvxAsfTimeVal {
    int32_t sec;
    int32_t usec; /* 0 to 999,999 */
} tHvxAsfTimeVal;

typedef void (*tHvxAsfTimerCallback)(void *userData);

typedef struct tHvxAsfTimer {
    tHvxAsfTimeVal duration;
    tHvxAsfTimeVal expiry;
    tHvxAsfTimerCallback callback;
    void *userData;
    int state;
    struct tHvxAsfTimer *next;
} tHvxAsfTimer;

/* Statistics, as hvxAsfTimerPrintStats shows them. */
typedef struct tHvxAsfTimerStats {
    int timerSignal;
    int signalNoAction;
    int defaultTimeoutSet;
    int wrapAround;
    int secsWrapAround;
    int secsWrapUnder;
    int activeTimers;
} tHvxAsfTimerStats;

int hvxAsfTimerInit(int mode);
void hvxAsfTimerInitGlobals(void);
tHvxAsfTimer *hvxAsfTimerCreate(tHvxAsfTimerCallback callback, void *userData);
void hvxAsfTimerSetDuration(tHvxAsfTimer *timer, uint32_t ms);
int hvxAsfTimerStart(tHvxAsfTimer *timer);
int hvxAsfTimerStop(tHvxAsfTimer *timer);
int hvxAsfTimerFree(tHvxAsfTimer *timer);
void *hvxAsfTimerGetData(tHvxAsfTimer *timer);
int hvxAsfTimerRemaining(tHvxAsfTimer *timer);
void hvxAsfTimerExpire(int signal);
void hvxAsfTimerGetTime(tHvxAsfTimeVal *now);
int hvxAsfTimerSubTime(const tHvxAsfTimeVal *a, const tHvxAsfTimeVal *b, tHvxAsfTimeVal *result);
void hvxAsfTimerArm(void);
unsigned long hvxAsfTimerGetTicks(void);
long hvxAsfTimerTicksPerSecond(void);
void hvxAsfTimerPrintStats(void);
void hvxAsfTimerGetStats(tHvxAsfTimerStats *stats);
/* 1 while signal mode is active: SIGALRM then stays blocked outside the
 * dispatcher's wait, so timer callbacks never interrupt the main loop's work. */
int hvxAsfTimerSignalMode(void);

/* Clock seam: replaces times()/sysconf(_SC_CLK_TCK) (NULL restores them),
 * so tests drive long timers and counter wraps without waiting. */
void hvxAsfTimerSetTickSource(unsigned long (*tick)(void), long ticksPerSecond);

#ifdef __cplusplus
}
#endif

#endif
