/* Event queues: producers post {type, data}, the main loop drains. */
#ifndef HVX_ASF_EVENT_H
#define HVX_ASF_EVENT_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares an event queue: a linked list of type and data pairs with one handler, counters, and a
   mutex and condition variable for use between threads. The handler is fixed at
   hvxAsfEventQCreate; hvxAsfEventQPost takes events in and hvxAsfEventQProcess works them off. */
#define HVX_ASF_EVENTQ_MAX 1000

typedef void (*tHvxAsfEventHandler)(uint32_t type, void *data);

typedef struct tHvxAsfEvent {
    uint32_t type;
    /* No length or release function goes with this pointer, so poster and handler must agree, by
       type, on what it holds and who frees it. */
    void *data;
    struct tHvxAsfEvent *next;
} tHvxAsfEvent;

typedef struct tHvxAsfEventQ {
    tHvxAsfEventHandler handler;
    int queued;
    int entered;
    int processed;
    int produced;
    int consumed;
    int retries;
    int waitFailures;
    pthread_t blockingThread; /* 0 = not blocking */
    int blocking;
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    tHvxAsfEvent *head;
    tHvxAsfEvent *tail;
} tHvxAsfEventQ;

tHvxAsfEventQ *hvxAsfEventQCreate(tHvxAsfEventHandler handler);
int hvxAsfEventQPost(tHvxAsfEventQ *queue, uint32_t type, void *data);
int hvxAsfEventQProcess(tHvxAsfEventQ *queue);
void hvxAsfEventQPrintStats(tHvxAsfEventQ *queue, const char *name);
void hvxAsfEventQFree(tHvxAsfEventQ *queue);
void hvxAsfEventQSetBlocking(tHvxAsfEventQ *queue);
void hvxAsfEventQSignal(tHvxAsfEventQ *queue);
tHvxAsfEvent *hvxAsfEventCreate(uint32_t type, void *data);
void hvxAsfEventFree(tHvxAsfEvent *event);

#ifdef __cplusplus
}
#endif

#endif
