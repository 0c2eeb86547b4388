// Event-argument pool, counted buffers, event routing and the shared
// send helpers of the radio manager.
#include "hvxVemCommon.h"

#include <errno.h>
#include <linux/netlink.h>
#include <stdlib.h>
#include <string.h>

#include "hvxVemFsm.h"

// Keeps the resources the radio manager's machines share: a fixed pool of event arguments, the
// counted buffers those arguments may carry, and the helpers that send events and netlink
// messages. An argument comes from allocEventArgs, travels through vemPostEvent and the queue to
// vemProcessEvent, and its slot is cleared by freeEventArgs, which also frees its data. The node's
// numEventArgs and numDataBufs follow these steps, so a buffer hung on an argument must come from
// vemMalloc with the same node. Netlink senders put their body at offset 24 and the helpers write
// the headers in front of it.
tHvxVemNodeContext *gVemNode = nullptr;

static uint32_t nowSeconds()
{
    tHvxAsfTimeVal now{};
    hvxAsfTimerGetTime(&now);
    return (uint32_t)now.sec;
}

// Searches round robin from eventArgsIdx and looks at each slot at most once per call. Returns
// nullptr when no slot is free, so callers must check. radioIdx starts at -1 because 0 already
// names the first radio.
tHvxVemEventArgs *allocEventArgs(tHvxVemNodeContext *node)
{
    if (!node)
        return nullptr;
    uint32_t now = nowSeconds();
    for (int probe = 0; probe < HVX_VEM_NUM_EVENT_ARGS; probe++) {
        if (node->eventArgsIdx >= HVX_VEM_NUM_EVENT_ARGS || node->eventArgsIdx < 0)
            node->eventArgsIdx = 0;
        int idx = node->eventArgsIdx;
        tHvxVemEventArgs *slot = &node->eventArgs[idx];
        node->eventArgsIdx++;
        if (!slot->inUse) {
            memset(slot, 0, sizeof(*slot));
            slot->inUse = 1;
            slot->allocTime = now;
            slot->node = node;
            slot->ctx = nullptr;
            slot->radioIdx = -1;
            slot->aid = -1;
            node->numEventArgs++;
            return slot;
        }
        // Unsigned subtraction keeps the age right when the 32-bit seconds wrap. A slot older than
        // 240 seconds is reclaimed unless a timer still holds it. The search then moves on, so the
        // reclaimed slot goes to a later call.
        uint32_t age = now - slot->allocTime;
        if (!slot->timerOwned && age > HVX_VEM_STALE_ARG_SECS) {
            node->numEventArgsCleaned++;
            VEM_LOG(3,
                    "Cleaning up - EveArgs %d, Dirty %d, Diff %d, Node 0x%lx, Context 0x%lx, Radio %d, Aid %d, "
                    "Data 0x%lx, len %d, D (%d), E (%d), C (%d)",
                    idx, slot->inUse, (int)age, (unsigned long)(uintptr_t)slot->node,
                    (unsigned long)(uintptr_t)slot->ctx, slot->radioIdx, slot->aid,
                    (unsigned long)(uintptr_t)slot->data, slot->dataLen, node->numDataBufs, node->numEventArgs - 1,
                    node->numEventArgsCleaned);
            freeEventArgs(slot);
        }
    }
    return nullptr;
}

// Acts only on inUse equal to 1, so freeing a slot twice does nothing as long as the pool has not
// handed it out again.
int freeEventArgs(tHvxVemEventArgs *args)
{
    if (!args || args->inUse != 1)
        return 0;
    // Saved first because the memset below clears args->node, and the counters are still needed
    // after it.
    tHvxVemNodeContext *node = args->node;
    if (args->data) {
        if (node)
            node->numDataBufs--;
        free(args->data);
    }
    memset(args, 0, sizeof(*args));
    if (node) {
        node->numEventArgs--;
        if (node->numEventArgs == 0)
            VEM_LOG(6, "%s Data (%d) Event(%d)", "freeEventArgs", node->numDataBufs, node->numEventArgs);
    }
    return 0;
}

void freeEventArgsIf(tHvxVemEventArgs *args, int flag)
{
    if (flag)
        freeEventArgs(args);
}

void *vemMalloc(tHvxVemNodeContext *node, size_t size)
{
    // malloc(0) may return NULL, which would look like a failed allocation, so at least one byte
    // is requested.
    void *p = malloc(size ? size : 1);
    if (p && node)
        node->numDataBufs++;
    return p;
}

int vemFree(tHvxVemNodeContext *node, void *buffer)
{
    if (!buffer)
        return 0;
    if (node)
        node->numDataBufs--;
    free(buffer);
    return 0;
}

int32_t getRandRange(int32_t low, int32_t high)
{
    if (high <= low)
        return low;
    // Both ends are included: low 5 and high 8 give a span of 4, remainders 0 to 3 and results 5
    // to 8.
    uint32_t span = (uint32_t)((int64_t)high - low + 1);
    return (int32_t)((int64_t)low + (int64_t)((uint32_t)random() % span));
}

void vemProcessEvent(uint32_t eventId, void *data)
{
    tHvxVemEventArgs *args = static_cast<tHvxVemEventArgs *>(data);
    uint32_t machine = eventId >> 16;
    if (machine < (uint32_t)eVEM_FSM_MAX) {
        // A nonzero result hands the argument back to be freed here; with 0 the machine has kept
        // it and must release it later. Event 0x00020005, for example, goes to table entry 2.
        if (vemFsmProcessTable[machine](eventId, args) != 0)
            freeEventArgs(args);
        return;
    }
    VEM_LOG(3, "-->Unknown Event 0x%x with arg 0x%lx", eventId, (unsigned long)(uintptr_t)args);
    freeEventArgs(args);
}

int vemPostEvent(tHvxVemNodeContext *node, uint32_t eventId, tHvxVemEventArgs *args)
{
    if (!node || !node->vemEventQ || hvxAsfEventQPost(node->vemEventQ, eventId, args) < 0) {
        VEM_LOG(3, "Unable to post event 0x%x", eventId);
        // An argument a timer still holds stays with the timer: its stop or
        // cancel gives it back. Freed here, the slot would point at an
        // argument the pool may hand to someone else.
        if (!args || !args->timerOwned)
            freeEventArgs(args);
        return -1;
    }
    return 0;
}

void vemPrintEventQStats(tHvxVemNodeContext *node)
{
    if (node && node->vemEventQ)
        hvxAsfEventQPrintStats(node->vemEventQ, "vemEventQ");
}

tHvxAsfIpc *vemIpcOpenConnect(tHvxAsfIpc *from, int domain, int type, const char *host, int portOrProgramId,
                              int instance)
{
    tHvxAsfIpc *ipc = from ? hvxAsfIpcOpenShared(from) : hvxAsfIpcOpen(domain, type, 0);
    if (!ipc) {
        VEM_LOG(3, "IPC Open failed");
        return nullptr;
    }
    // On failure the new handle is closed here, so the caller owns a handle only when the result
    // is not null.
    if (hvxAsfIpcConnect(ipc, host, portOrProgramId, instance) != 0) {
        VEM_LOG(3, "IPC Connect failed");
        hvxAsfIpcClose(ipc);
        return nullptr;
    }
    return ipc;
}

int vemIpcSend(tHvxAsfIpc *ipc, const void *bytes, int length)
{
    if (!ipc)
        return -1;
    return hvxAsfIpcSend(ipc, bytes, length) < 0 ? -1 : 0;
}

uint8_t *fillNlMsgHdr(uint8_t *buffer, uint32_t totalLength, uint16_t channel, uint16_t flags, uint32_t seq,
                      uint32_t pid, uint32_t devIndex)
{
    tHvxNlMsg hdr{};
    hdr.len = totalLength;
    hdr.type = channel;
    hdr.flags = flags;
    hdr.seq = seq;
    hdr.pid = pid;
    hdr.devIndex = devIndex;
    // Copies 20 of the struct's 24 bytes; msgType and msgLen are left to the caller because they
    // travel big-endian.
    memcpy(buffer, &hdr, HVX_NL_HDR_LEN);
    return buffer + HVX_NL_HDR_LEN;
}

int vemNlSend(tHvxVemNodeContext *node, uint8_t *buffer, uint16_t channel, uint32_t devIndex, uint16_t msgType,
              uint32_t bodyLen)
{
    return vemNlSendSeq(node, buffer, channel, devIndex, msgType, bodyLen, 1);
}

int vemNlSendSeq(tHvxVemNodeContext *node, uint8_t *buffer, uint16_t channel, uint32_t devIndex, uint16_t msgType,
                 uint32_t bodyLen, uint32_t seq)
{
    const struct sockaddr_nl *snl = node && node->nlIpc ? hvxAsfIpcGetSnl(node->nlIpc) : nullptr;
    if (!snl) {
        VEM_LOG(3, "Snl Get Error");
        return -1;
    }
    // With a body of 8 bytes the netlink length is 32 and msgLen is 12, since msgLen counts only
    // its own 4-byte header and the body.
    uint8_t *p = fillNlMsgHdr(buffer, HVX_NL_MSG_HDR_LEN + bodyLen, channel, 1, seq, snl->nl_pid, devIndex);
    p = hvxAsfPut16(p, msgType);
    hvxAsfPut16(p, (uint16_t)(4 + bodyLen));
    if (hvxAsfIpcSend(node->nlIpc, buffer, (int)(HVX_NL_MSG_HDR_LEN + bodyLen)) < 0) {
        VEM_LOG(3, "Send Error");
        return -1;
    }
    return 0;
}

const char *vemRootPath(const char *path, char *out, size_t outLen)
{
    if (hvxAsfRootPath(path, out, outLen) != 0)
        return path;
    return out;
}
