/* Engine pieces shared by the machine sources: the table type with its
 * compile-time checks, the generic process step, the timer family and the
 * argument helpers. Private to radiomgr/fsm. */
#ifndef HVX_VEM_FSM_ENGINE_H
#define HVX_VEM_FSM_ENGINE_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include <array>

#include "hvxAsf.h"
#include "hvxVemCommon.h"
#include "hvxVemFsm.h"
#include "hvxVemRadContext.h"
#include "hvxVemStaContext.h"

template <size_t E, size_t S> using tVemFsmTable = std::array<std::array<tHvxVemFsmEntry, S>, E>;

/* Every cell has a handler and a next state inside the machine or one of
 * the two markers; all default cells of one event row share one handler. */
template <size_t E, size_t S> constexpr bool vemFsmTableComplete(const tVemFsmTable<E, S> &table)
{
    for (const auto &row : table) {
        tHvxVemFsmHandler def = nullptr;
        for (const auto &cell : row) {
            if (cell.handler == nullptr)
                return false;
            if (cell.nextState < VEM_FSM_NEXT_NONE || cell.nextState >= static_cast<int32_t>(S))
                return false;
            if (cell.nextState == VEM_FSM_NEXT_NONE) {
                if (def != nullptr && def != cell.handler)
                    return false;
                def = cell.handler;
            }
        }
    }
    return true;
}

/* A table row: the working cell at state `s`, the row's default handler in
 * every other state. */
template <size_t S>
constexpr std::array<tHvxVemFsmEntry, S> vemFsmRow(tHvxVemFsmHandler def, int s, tHvxVemFsmHandler valid, int32_t next)
{
    std::array<tHvxVemFsmEntry, S> cells{};
    for (auto &cell : cells)
        cell = {def, VEM_FSM_NEXT_NONE};
    cells[static_cast<size_t>(s)] = {valid, next};
    return cells;
}

/* A row with no working cell. */
template <size_t S> constexpr std::array<tHvxVemFsmEntry, S> vemFsmDefRow(tHvxVemFsmHandler def)
{
    std::array<tHvxVemFsmEntry, S> cells{};
    for (auto &cell : cells)
        cell = {def, VEM_FSM_NEXT_NONE};
    return cells;
}

/* Number of events of a machine from its end marker. */
constexpr size_t vemFsmNumEvents(uint32_t endMarker)
{
    return VEM_EVENT_INDEX(endMarker);
}

/* Dispatch: range checks, then one table lookup. */
template <size_t E, size_t S>
inline int vemFsmProcess(uint32_t machine, const tVemFsmTable<E, S> &table, int (*getState)(tHvxVemEventArgs *),
                         uint32_t eventId, tHvxVemEventArgs *arg)
{
    int state = getState(arg);
    if (static_cast<unsigned>(state) >= S)
        return -1;
    uint32_t base = machine << 16;
    if (eventId < base || eventId > base + E - 1)
        return -1;
    const tHvxVemFsmEntry &entry = table[eventId - base][static_cast<size_t>(state)];
    entry.handler(arg, entry.nextState);
    return 0;
}

/* Generic timer family over one machine's slots and timer table. */
int vemFsmTmrStart(const char *family, tHvxAsfTimer **slots, unsigned numSlots, unsigned id,
                   const tHvxVemFsmTimer *table, tHvxVemEventArgs *arg);
tHvxVemEventArgs *vemFsmTmrStop(tHvxAsfTimer **slots, unsigned numSlots, unsigned id);
int vemFsmTmrCancel(tHvxAsfTimer **slots, unsigned numSlots, unsigned id);
/* Cancel from the timer's own expiry event: only the timer that carried
 * this argument is cancelled, and only then does the argument stop being
 * timer-owned; -1 when the slot holds no such timer (the argument may then
 * belong to somebody else and is left alone). */
int vemFsmTmrCancelFor(tHvxAsfTimer **slots, unsigned numSlots, unsigned id, tHvxVemEventArgs *arg);
/* Starts a machine timer that owns arg (the argument is marked timer-owned);
 * a timer that cannot run gives the argument back to the pool, since nothing
 * else would ever reclaim it. */
void vemFsmTmrStartOwned(tHvxVemEventArgs *arg, int (*start)(tHvxAsfTimer **, uint32_t, tHvxVemEventArgs *),
                         tHvxAsfTimer **slots, uint32_t eventId);
/* Expiry entry: posts the timer event through the machine's post when the
 * argument is still in use. */
void vemFsmTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId, int notValidLevel,
                     int (*send)(tHvxVemEventArgs *, uint32_t));

/* A fresh argument copying what designates the object (radio or station). */
tHvxVemEventArgs *vemCopyArgs(tHvxVemEventArgs *arg);
/* Posts (event, argument); the argument travels on. */
int vemPost(tHvxVemEventArgs *arg, uint32_t eventId);
/* Posts with a fresh copy of the argument; logs a failed allocation. */
int vemPostNew(tHvxVemEventArgs *arg, uint32_t eventId);
void vemLogMallocError(void);

/* Radio checks of a radio machine's state query; the radio or nullptr. */
tHvxVemRadContext *vemCheckRadioArg(tHvxVemEventArgs *arg);
/* Station checks of a station machine's state query; the station or nullptr. */
tHvxVemStaContext *vemCheckStaArg(tHvxVemEventArgs *arg);

inline tHvxVemStaContext *vemArgSta(tHvxVemEventArgs *arg)
{
    return static_cast<tHvxVemStaContext *>(arg->objCtx);
}

inline tHvxVemRadContext *vemStaRadio(tHvxVemEventArgs *arg)
{
    tHvxVemNodeContext *node = arg->nodeCtx;
    if (node == nullptr || arg->radioIdx < 0 || arg->radioIdx >= HVX_VEM_MAX_RADIOS)
        return nullptr;
    return node->radios[arg->radioIdx];
}

/* The node's counters of data buffers (D) and arguments (E) in use. */
#define VEM_D_COUNT(node) ((node) ? (node)->numDataBufs : 0)
#define VEM_E_COUNT(node) ((node) ? (node)->numEventArgs : 0)

/* A machine's state name by index, "UNKNOWN" past the table. */
template <size_t S> inline const char *vemStateName(const std::array<const char *, S> &names, int state)
{
    return static_cast<unsigned>(state) < S ? names[static_cast<size_t>(state)] : "UNKNOWN";
}

tHvxVemRadContext *vemArgRadio(tHvxVemEventArgs *arg);

/* The state family of a radio machine over its state byte `field`:
 * query (with the radio checks), change (logged as "Changing Radio(%d)
 * <what>State to %s") and name. */
using tVemRadStateField = uint8_t tHvxVemRadContext::*;

inline int vemGetRadioState(tHvxVemEventArgs *arg, tVemRadStateField field)
{
    tHvxVemRadContext *radio = vemCheckRadioArg(arg);
    return radio ? radio->*field : -1;
}

template <size_t S>
inline void vemChgRadioState(tHvxVemEventArgs *arg, int state, tVemRadStateField field,
                             const std::array<const char *, S> &names, const char *function, const char *what)
{
    if (state < 0) {
        HVX_ASF_LOGF(3, "Invalid State in %s", function);
        return;
    }
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio == nullptr)
        return;
    radio->*field = static_cast<uint8_t>(state);
    HVX_ASF_LOGF(6, "Changing Radio(%d) %sState to %s - D(%d), E(%d)", radio->radioId, what, vemStateName(names, state),
                 VEM_D_COUNT(arg->nodeCtx), VEM_E_COUNT(arg->nodeCtx));
}

template <size_t S>
inline const char *vemRadioStateName(tHvxVemEventArgs *arg, tVemRadStateField field,
                                     const std::array<const char *, S> &names)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    return vemStateName(names, radio ? radio->*field : -1);
}

#endif
