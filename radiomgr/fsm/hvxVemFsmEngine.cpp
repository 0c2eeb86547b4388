/* The engine shared by the eleven machines: the dispatch table, the timer
 * family over a machine's slots, posting and the argument checks. */
#include "hvxVemFsmEngine.h"

#include <string.h>

// Gives the machines one implementation of timers, event posting and argument checks, so that a
// machine supplies only its own slots and timer table. An event argument is handed to a timer as
// its data, is posted with the event when the timer expires, and is matched against the slot when
// the handler cancels the timer. The timerOwned mark follows that path: it is set before an owned
// start and cleared by a failed start, a restart or a matching cancel. The two check functions
// refuse arguments that no longer fit their radio or station.
const tHvxVemFsmProcess vemFsmProcessTable[eVEM_FSM_MAX] = {
    processNodeEvent,     processRadEvent,       processRadEnbEvent, processRadEnbApEvent,
    processRadDsbEvent,   processRadDsbApEvent,  processRadChlSelEvent, processRadMeasEvent,
    processStaEvent,      processStaAscEvent,    processStaDascEvent,
};

void vemLogMallocError(void)
{
    HVX_ASF_LOGF(3, "Error(%d):Malloc error", errno);
}

int vemFsmTmrStart(const char *family, tHvxAsfTimer **slots, unsigned numSlots, unsigned id,
                   const tHvxVemFsmTimer *table, tHvxVemEventArgs *arg)
{
    if (id >= numSlots)
        return -1;
    if (slots[id] != nullptr) {
        /* Leaving the old timer would leak the argument it owns for good:
         * the pool never reclaims a timer-owned argument. */
        HVX_ASF_LOGF(3, "%s - Restarting Timer %s, releasing its argument", family, table[id].name);
        // Stopping also empties the slot, so a failed create below leaves no pointer to a freed
        // timer. When the timer is restarted with the argument it already carries, that argument
        // is kept.
        tHvxVemEventArgs *old = vemFsmTmrStop(slots, numSlots, id);
        if (old != nullptr && old != arg) {
            old->timerOwned = 0;
            freeEventArgs(old);
        }
    }
    tHvxAsfTimer *timer = hvxAsfTimerCreate(table[id].callback, arg);
    if (timer == nullptr) {
        vemLogMallocError();
        return -1;
    }
    slots[id] = timer;
    hvxAsfTimerSetDuration(timer, table[id].duration);
    // A failing start leaves the timer in its slot, unlike a failed create; the caller has to
    // clean up, as vemFsmTmrStartOwned does.
    return hvxAsfTimerStart(timer);
}

tHvxVemEventArgs *vemFsmTmrStop(tHvxAsfTimer **slots, unsigned numSlots, unsigned id)
{
    if (id >= numSlots || slots[id] == nullptr)
        return nullptr;
    tHvxAsfTimer *timer = slots[id];
    hvxAsfTimerStop(timer);
    // The argument is reached through the timer, so it has to be read before the free. The caller
    // takes it over, still marked as it was.
    tHvxVemEventArgs *arg = static_cast<tHvxVemEventArgs *>(hvxAsfTimerGetData(timer));
    hvxAsfTimerFree(timer);
    slots[id] = nullptr;
    return arg;
}

// Frees the timer but neither returns nor releases its argument, so the caller must already hold
// it, as an expiry handler does.
int vemFsmTmrCancel(tHvxAsfTimer **slots, unsigned numSlots, unsigned id)
{
    if (id >= numSlots || slots[id] == nullptr)
        return -1;
    hvxAsfTimerFree(slots[id]);
    slots[id] = nullptr;
    return 0;
}

int vemFsmTmrCancelFor(tHvxAsfTimer **slots, unsigned numSlots, unsigned id, tHvxVemEventArgs *arg)
{
    if (id >= numSlots || slots[id] == nullptr || hvxAsfTimerGetData(slots[id]) != arg)
        return -1;
    arg->timerOwned = 0;
    return vemFsmTmrCancel(slots, numSlots, id);
}

void vemFsmTmrStartOwned(tHvxVemEventArgs *arg, int (*start)(tHvxAsfTimer **, uint32_t, tHvxVemEventArgs *),
                         tHvxAsfTimer **slots, uint32_t eventId)
{
    arg->timerOwned = 1;
    if (start(slots, eventId, arg) != 0) {
        unsigned id = VEM_EVENT_INDEX(eventId);
        // After a failed start the timer still sits in the slot, after a failed create the slot is
        // empty. Comparing the argument removes the first and skips the second.
        if (slots[id] != nullptr && hvxAsfTimerGetData(slots[id]) == arg) {
            hvxAsfTimerFree(slots[id]);
            slots[id] = nullptr;
        }
        arg->timerOwned = 0;
        freeEventArgs(arg);
    }
}

void vemFsmTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId, int notValidLevel,
                     int (*send)(tHvxVemEventArgs *, uint32_t))
{
    // Dropping the expiry here keeps an argument that is no longer in use out of the event queue.
    if (arg == nullptr || arg->inUse != 1) {
        HVX_ASF_LOGF(notValidLevel, "Timer not valid for (%d)", static_cast<int>(eventId));
        return;
    }
    send(arg, eventId);
}

// Copies only what identifies the object. The timerOwned mark is not taken over, so a copy meant
// for a timer gets it from vemFsmTmrStartOwned. The caller owns the copy and has to handle null.
tHvxVemEventArgs *vemCopyArgs(tHvxVemEventArgs *arg)
{
    tHvxVemEventArgs *fresh = allocEventArgs(arg->nodeCtx);
    if (fresh == nullptr) {
        vemLogMallocError();
        return nullptr;
    }
    fresh->objCtx = arg->objCtx;
    fresh->radioIdx = arg->radioIdx;
    fresh->aid = arg->aid;
    memcpy(fresh->staMac, arg->staMac, sizeof(fresh->staMac));
    return fresh;
}

int vemPost(tHvxVemEventArgs *arg, uint32_t eventId)
{
    vemPostEvent(arg->nodeCtx, eventId, arg);
    return 0;
}

// The caller keeps arg and still has to release it, since just the copy goes into the queue. On -1
// nothing was posted.
int vemPostNew(tHvxVemEventArgs *arg, uint32_t eventId)
{
    tHvxVemEventArgs *fresh = vemCopyArgs(arg);
    if (fresh == nullptr)
        return -1;
    vemPostEvent(fresh->nodeCtx, eventId, fresh);
    return 0;
}

tHvxVemRadContext *vemCheckRadioArg(tHvxVemEventArgs *arg)
{
    if (arg == nullptr || arg->inUse != 1) {
        HVX_ASF_LOGF(3, "Stale EventArg-0x%lx", reinterpret_cast<unsigned long>(arg));
        return nullptr;
    }
    tHvxVemNodeContext *node = arg->nodeCtx;
    // The index must fit both the node's radio count and the array: with numRadios 2, index 2 is
    // refused even if the array is larger.
    if (node == nullptr || arg->radioIdx < 0 || arg->radioIdx >= node->numRadios ||
        arg->radioIdx >= HVX_VEM_MAX_RADIOS) {
        HVX_ASF_LOGF(3, "Invalid Radio(%d)", arg->radioIdx);
        return nullptr;
    }
    tHvxVemRadContext *radio = node->radios[arg->radioIdx];
    if (radio == nullptr) {
        HVX_ASF_LOGF(3, "Null Radio Context (%d)", arg->radioIdx);
        return nullptr;
    }
    // A valid index is not enough: the slot may meanwhile hold another radio context than the one
    // the argument was made for.
    if (arg->objCtx != radio) {
        HVX_ASF_LOGF(3, "Invalid Radio Context (0x%lx)", reinterpret_cast<unsigned long>(arg->objCtx));
        return nullptr;
    }
    return radio;
}

tHvxVemStaContext *vemCheckStaArg(tHvxVemEventArgs *arg)
{
    if (arg == nullptr || arg->inUse != 1) {
        HVX_ASF_LOGF(5, "Stale EventArg-0x%lx", reinterpret_cast<unsigned long>(arg));
        return nullptr;
    }
    tHvxVemNodeContext *node = arg->nodeCtx;
    if (node == nullptr || arg->radioIdx < 0 || arg->radioIdx >= node->numRadios ||
        arg->radioIdx >= HVX_VEM_MAX_RADIOS || arg->aid < VEM_MIN_STA_AID || arg->aid >= VEM_MAX_STA_AID) {
        HVX_ASF_LOGF(5, "Invalid Radio(%d)/Aid(%d)", arg->radioIdx, arg->aid);
        return nullptr;
    }
    tHvxVemRadContext *radio = node->radios[arg->radioIdx];
    if (radio == nullptr) {
        HVX_ASF_LOGF(5, "Null Radio Context (%d)", arg->radioIdx);
        return nullptr;
    }
    tHvxVemStaContext *sta = radio->staAidTable[arg->aid];
    if (sta == nullptr) {
        HVX_ASF_LOGF(5, "Null Station Context (%d)", arg->aid);
        return nullptr;
    }
    if (arg->objCtx != sta) {
        HVX_ASF_LOGF(5, "Invalid Station Context (0x%lx)", reinterpret_cast<unsigned long>(arg->objCtx));
        return nullptr;
    }
    // The context pointer can still match while the station's address has changed, so the address
    // is compared as well.
    if (memcmp(arg->staMac, sta->staMac, 6) != 0) {
        HVX_ASF_LOGF(5, "Invalid MacAddr (%s)", hvxAsfHexStr(arg->staMac, 6));
        return nullptr;
    }
    return sta;
}
