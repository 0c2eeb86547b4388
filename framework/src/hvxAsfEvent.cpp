// Event queues. Posts from timer callbacks in signal mode arrive only while
// the main loop waits in the dispatcher (see hvxAsfTimer), never in the
// middle of a post or a drain, so the list needs no further guard.
#include "hvxAsfEvent.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hvxAsfLog.h"

// Appends events to a linked list under a mutex and hands them, in posting order, to the queue's
// handler. Processing detaches the whole list while it holds the lock and calls the handler after
// releasing it, so a handler can post to its own queue. It repeats until as many events were
// consumed as produced. A queue does not wait by default; once made blocking, processing sleeps on
// a condition variable that a successful post signals.
#define LOGF(level, ...) hvxAsfLogMsg((level), __FILE__, __LINE__, nullptr, __VA_ARGS__)

extern "C" tHvxAsfEvent *hvxAsfEventCreate(uint32_t type, void *data)
{
    auto *e = static_cast<tHvxAsfEvent *>(std::malloc(sizeof(tHvxAsfEvent)));
    if (e == nullptr) {
        LOGF(3, "Error(%d):Malloc error", errno);
        return nullptr;
    }
    e->type = type;
    e->data = data;
    e->next = nullptr;
    return e;
}

// Releases the record only; what data points to is left alone.
extern "C" void hvxAsfEventFree(tHvxAsfEvent *event) { std::free(event); }

extern "C" tHvxAsfEventQ *hvxAsfEventQCreate(tHvxAsfEventHandler handler)
{
    auto *q = static_cast<tHvxAsfEventQ *>(std::calloc(1, sizeof(tHvxAsfEventQ)));
    if (q == nullptr) {
        LOGF(3, "Error(%d):Malloc error", errno);
        return nullptr;
    }
    q->handler = handler;
    int rc = pthread_mutex_init(&q->mutex, nullptr);
    if (rc != 0) {
        LOGF(3, "Error(%d):Mutex error", rc);
        std::free(q);
        return nullptr;
    }
    return q;
}

extern "C" int hvxAsfEventQPost(tHvxAsfEventQ *q, uint32_t type, void *data)
{
    if (q == nullptr)
        return -1;
    int rc = pthread_mutex_lock(&q->mutex);
    if (rc != 0) {
        LOGF(3, "Error(%d):Mutex error", rc);
        return -1;
    }
    tHvxAsfEvent *e = hvxAsfEventCreate(type, data);
    if (e == nullptr) {
        pthread_mutex_unlock(&q->mutex);
        return -1;
    }
    // queued counts events that no drain has taken yet, so those already detached for the handler
    // do not use up the limit. After a refused post, data never reaches the handler.
    if (q->queued >= HVX_ASF_EVENTQ_MAX) {
        LOGF(3, "EventQ:0x%x, Max Events(%d) Reached,  Produced %d, Consumed %d, Retry %d, Entered %d, Processed %d, Failed %d",
             (unsigned)(uintptr_t)q, q->queued, q->produced, q->consumed, q->retries, q->entered, q->processed,
             q->waitFailures);
        hvxAsfEventFree(e);
        pthread_mutex_unlock(&q->mutex);
        return -1;
    }
    if (q->head == nullptr) {
        q->head = q->tail = e;
        q->queued = 0;
    } else {
        q->tail->next = e;
        q->tail = e;
    }
    q->queued++;
    q->produced++;
    // Signalled with the mutex held, so a waiter cannot find head empty and then miss the signal
    // before it sleeps.
    if (q->blocking)
        pthread_cond_signal(&q->cond);
    rc = pthread_mutex_unlock(&q->mutex);
    if (rc != 0)
        LOGF(3, "Error(%d):Mutex error", rc);
    return 0;
}

extern "C" int hvxAsfEventQProcess(tHvxAsfEventQ *q)
{
    if (q == nullptr)
        return -1;
    for (;;) {
        q->entered++;
        int rc = pthread_mutex_lock(&q->mutex);
        if (rc != 0) {
            LOGF(3, "Error(%d):Mutex error", rc);
            return -1;
        }
        if (q->blocking) {
            // Tested in a loop because pthread_cond_wait may return with the list still empty.
            while (q->head == nullptr) {
                rc = pthread_cond_wait(&q->cond, &q->mutex);
                if (rc != 0) {
                    LOGF(3, "Error(%d):Condition error", rc);
                    q->waitFailures++;
                    pthread_mutex_unlock(&q->mutex);
                    return -1;
                }
            }
        }
        q->processed++;
        tHvxAsfEvent *e = q->head;
        // With the list cut off, posts made by the handler start a new one and do not touch the
        // nodes walked below.
        q->head = q->tail = nullptr;
        q->queued = 0;
        pthread_mutex_unlock(&q->mutex);
        while (e != nullptr) {
            q->consumed++;
            if (q->handler)
                q->handler(e->type, e->data);
            tHvxAsfEvent *next = e->next;
            hvxAsfEventFree(e);
            e = next;
        }
        // Take two events whose first handler call posts a third: the first pass ends with
        // consumed 2 and produced 3, so retries goes up and a second pass takes the third.
        if (q->consumed == q->produced)
            return 0;
        q->retries++;
    }
}

extern "C" void hvxAsfEventQPrintStats(tHvxAsfEventQ *q, const char *name)
{
    if (q == nullptr)
        return;
    LOGF(5, "%15s:  prod %8d, cons %8d, retry %8d, count %4d, entry %8d, process %8d, fail %4d", name ? name : "",
         q->produced, q->consumed, q->retries, q->queued, q->entered, q->processed, q->waitFailures);
}

// No other thread may still post to q or wait on it, since the mutex and condition variable are
// destroyed before the list is released.
extern "C" void hvxAsfEventQFree(tHvxAsfEventQ *q)
{
    if (q == nullptr)
        return;
    int rc;
    if (q->blocking && (rc = pthread_cond_destroy(&q->cond)) != 0)
        LOGF(3, "Error(%d):Condition error", rc);
    if ((rc = pthread_mutex_destroy(&q->mutex)) != 0)
        LOGF(3, "Error(%d):Mutex error", rc);
    // Events still queued are not delivered, but their records are released.
    for (tHvxAsfEvent *e = q->head; e != nullptr;) {
        tHvxAsfEvent *next = e->next;
        hvxAsfEventFree(e);
        e = next;
    }
    std::free(q);
}

extern "C" void hvxAsfEventQSetBlocking(tHvxAsfEventQ *q)
{
    if (q == nullptr)
        return;
    int rc = pthread_cond_init(&q->cond, nullptr);
    if (rc != 0) {
        LOGF(3, "Error(%d):Condition error", rc);
        return;
    }
    q->blockingThread = pthread_self();
    // Set only after the condition variable exists, since posting, signalling and freeing use this
    // flag to decide whether to touch it.
    q->blocking = 1;
}

extern "C" void hvxAsfEventQSignal(tHvxAsfEventQ *q)
{
    if (q == nullptr || !q->blocking)
        return;
    pthread_mutex_lock(&q->mutex);
    pthread_cond_signal(&q->cond);
    pthread_mutex_unlock(&q->mutex);
}
