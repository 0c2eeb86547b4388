// Packet buffers with headroom: encoders put headers in front of a body
// without copying it; decoders consume fields from the front.
#include "hvxAsfPacket.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "hvxAsfIpc.h"
#include "hvxAsfLog.h"
#include "hvxAsfUtils.h"

// Keeps a message as the span from start to end inside one fixed buffer, with free room on both
// sides. Encoders append at the end and prepend headers before the start; decoders read at the
// start and move it forward, so bytes are consumed without being shifted. Each change checks its
// room first and then refreshes the cached length. Failures come back as negative codes: -4 for a
// null argument, -1 or -6 mostly for lack of room or data. A TTLV item of unknown length is
// opened, filled by appends and closed, with its place held in the packet's mark.
#define LOGFN(level, ...) hvxAsfLogMsg((level), nullptr, 0, __func__, __VA_ARGS__)

namespace {
// These rely on buffer <= start <= end <= buffer + size, which the range checks below keep true.
inline int headroom(const tHvxAsfPacket *p) { return (int)(p->start - p->buffer); }
inline int tailroom(const tHvxAsfPacket *p) { return (int)(p->buffer + p->size - p->end); }
// Has to follow every move of start or end, since the decoders test length and not the pointers.
inline void relen(tHvxAsfPacket *p) { p->length = (int)(p->end - p->start); }
} // namespace

extern "C" int hvxAsfPacketAllocateExplicit(tHvxAsfPacket **packet, uint32_t size, uint32_t headroomBytes)
{
    if (packet == nullptr)
        return -4;
    *packet = nullptr;
    // The upper limit leaves space for the rounding below, so that the size still fits a signed
    // int.
    if (size == 0 || size < headroomBytes || size > 0x7FFFFFF0u)
        return -3;
    auto *p = static_cast<tHvxAsfPacket *>(std::calloc(1, sizeof(tHvxAsfPacket)));
    if (p == nullptr) {
        LOGFN(2, "malloc of packet failed!");
        return -2;
    }
    // Rounds up to a multiple of 4 and always adds at least one byte: 5 becomes 8, and 8 becomes
    // 12.
    p->size = (int)((size + 4) & ~3u);
    p->buffer = static_cast<uint8_t *>(std::calloc(1, p->size));
    if (p->buffer == nullptr) {
        LOGFN(2, "malloc of packet buf failed!");
        std::free(p);
        return -2;
    }
    p->start = p->end = p->buffer + headroomBytes;
    p->mark = nullptr;
    p->length = 0;
    *packet = p;
    return 0;
}

extern "C" int hvxAsfPacketAllocate(tHvxAsfPacket **packet)
{
    return hvxAsfPacketAllocateExplicit(packet, HVX_ASF_PACKET_SIZE, HVX_ASF_PACKET_HEADROOM);
}

// Gives the copy the same headroom, so that headers can be put before it as before the original.
// On success the caller owns the copy.
extern "C" int hvxAsfPacketClone(const tHvxAsfPacket *packet, tHvxAsfPacket **copy)
{
    if (packet == nullptr || copy == nullptr)
        return -4;
    // The source's size is already a multiple of 4, so the rounding makes the copy's buffer 4
    // bytes larger.
    int rc = hvxAsfPacketAllocateExplicit(copy, (uint32_t)packet->size, (uint32_t)headroom(packet));
    if (rc != 0)
        return rc;
    tHvxAsfPacket *c = *copy;
    int len = (int)(packet->end - packet->start);
    if (len > tailroom(c)) {
        hvxAsfPacketFree(c);
        *copy = nullptr;
        return -1;
    }
    std::memcpy(c->end, packet->start, len);
    c->end += len;
    relen(c);
    // The mark points into the old buffer, so it is carried over as a distance from start; an item
    // left open can then be closed in the copy.
    if (packet->mark != nullptr)
        c->mark = c->start + (packet->mark - packet->start);
    return 0;
}

extern "C" int hvxAsfPacketFree(tHvxAsfPacket *packet)
{
    if (packet == nullptr)
        return -4;
    std::free(packet->buffer);
    std::free(packet);
    return 0;
}

extern "C" int hvxAsfPacketReset(tHvxAsfPacket *packet)
{
    if (packet == nullptr)
        return -4;
    // Splits the buffer evenly between headroom and tailroom, whatever headroom the packet was
    // allocated with.
    return hvxAsfPacketResetAt(packet, packet->size / 2);
}

extern "C" int hvxAsfPacketResetAt(tHvxAsfPacket *packet, int room)
{
    if (packet == nullptr)
        return -4;
    if (room < 0 || room > packet->size)
        return -3;
    // Only the span is emptied: the old bytes stay in the buffer.
    packet->start = packet->end = packet->buffer + room;
    relen(packet);
    return 0;
}

extern "C" int hvxAsfPacketGetLen(tHvxAsfPacket *packet) { return packet ? packet->length : -4; }

// Hands out a pointer into the packet's buffer, not a copy; it ends with the packet.
extern "C" int hvxAsfPacketGetBytes(tHvxAsfPacket *packet, uint8_t **data)
{
    if (packet == nullptr || data == nullptr)
        return -4;
    *data = packet->start;
    return packet->length;
}

// For a caller that writes at the end itself: check the tailroom, write, then count the bytes in
// with hvxAsfPacketExtendTail.
extern "C" int hvxAsfPacketGetTail(tHvxAsfPacket *packet, uint8_t **tail)
{
    if (packet == nullptr || tail == nullptr)
        return -4;
    *tail = packet->end;
    return 0;
}

extern "C" int hvxAsfPacketCheckHeadroom(tHvxAsfPacket *packet, int n)
{
    // A negative n is refused as well, so that a caller's bad count cannot move a pointer the
    // wrong way.
    return (packet != nullptr && n >= 0 && n <= headroom(packet)) ? 0 : -1;
}

extern "C" int hvxAsfPacketCheckTailroom(tHvxAsfPacket *packet, int n)
{
    return (packet != nullptr && n >= 0 && n <= tailroom(packet)) ? 0 : -1;
}

extern "C" int hvxAsfPacketExtendHead(tHvxAsfPacket *packet, int n)
{
    if (packet == nullptr)
        return -4;
    if (hvxAsfPacketCheckHeadroom(packet, n) != 0)
        return -1;
    // The bytes taken in are whatever the buffer held there, and the caller has to fill them.
    packet->start -= n;
    relen(packet);
    return 0;
}

extern "C" int hvxAsfPacketExtendTail(tHvxAsfPacket *packet, int n)
{
    if (packet == nullptr)
        return -4;
    if (hvxAsfPacketCheckTailroom(packet, n) != 0)
        return -1;
    packet->end += n;
    relen(packet);
    return 0;
}

extern "C" int hvxAsfPacketTrimHead(tHvxAsfPacket *packet, int n)
{
    if (packet == nullptr)
        return -4;
    if (n < 0 || packet->length < n)
        return -1;
    // Trimmed bytes become headroom and can be taken back with hvxAsfPacketExtendHead until
    // something is prepended over them.
    packet->start += n;
    relen(packet);
    return 0;
}

extern "C" int hvxAsfPacketTrimTail(tHvxAsfPacket *packet, int n)
{
    if (packet == nullptr)
        return -4;
    if (n < 0 || packet->length < n)
        return -1;
    packet->end -= n;
    relen(packet);
    return 0;
}

extern "C" int hvxAsfPacketAppendBytes(tHvxAsfPacket *packet, const uint8_t *bytes, int n)
{
    if (packet == nullptr)
        return -4;
    // Tested before the bytes pointer, so with both at fault the answer is -1 and not -4.
    if (hvxAsfPacketCheckTailroom(packet, n) != 0)
        return -1;
    if (bytes == nullptr)
        return -4;
    std::memcpy(packet->end, bytes, n);
    packet->end += n;
    relen(packet);
    return 0;
}

extern "C" int hvxAsfPacketPrependBytes(tHvxAsfPacket *packet, const uint8_t *bytes, int n)
{
    if (packet == nullptr)
        return -4;
    if (hvxAsfPacketCheckHeadroom(packet, n) != 0)
        return -1;
    if (bytes == nullptr)
        return -4;
    packet->start -= n;
    // memmove, so the source may be bytes of this same packet that overlap the new start.
    std::memmove(packet->start, bytes, n);
    relen(packet);
    return 0;
}

// Consumes n bytes without copying them: *bytes points into the buffer and holds only until a
// later prepend overwrites that space or the packet is freed.
extern "C" int hvxAsfPacketPullBytes(tHvxAsfPacket *packet, int n, uint8_t **bytes)
{
    if (packet == nullptr || bytes == nullptr)
        return -4;
    if (n < 0 || packet->length < n)
        return -6;
    *bytes = packet->start;
    packet->start += n;
    relen(packet);
    return 0;
}

extern "C" const char *hvxAsfPacketHexStr(const tHvxAsfPacket *packet)
{
    if (packet == nullptr)
        return hvxAsfHexStr(nullptr, 0);
    return hvxAsfHexStr(packet->start, (uint32_t)(packet->end - packet->start));
}

extern "C" int hvxAsfPacketGetLastIndex(tHvxAsfPacket *packet) { return packet ? packet->size - 1 : -4; }

// The reading calls consume nothing when they fail: -6 for too few bytes leaves start where it
// was.
extern "C" int hvxAsfPacketGet8(tHvxAsfPacket *packet, uint8_t *value)
{
    if (packet == nullptr || value == nullptr)
        return -4;
    if (packet->length < 1)
        return -6;
    *value = *packet->start++;
    relen(packet);
    return 0;
}

extern "C" int hvxAsfPacketGet16(tHvxAsfPacket *packet, uint16_t *value)
{
    if (packet == nullptr || value == nullptr)
        return -4;
    if (packet->length < 2)
        return -6;
    *value = hvxAsfGet16(packet->start);
    packet->start += 2;
    relen(packet);
    return 0;
}

extern "C" int hvxAsfPacketGet32(tHvxAsfPacket *packet, uint32_t *value)
{
    if (packet == nullptr || value == nullptr)
        return -4;
    if (packet->length < 4)
        return -6;
    *value = hvxAsfGet32(packet->start);
    packet->start += 4;
    relen(packet);
    return 0;
}

extern "C" int hvxAsfPacketGetMacAddr(tHvxAsfPacket *packet, uint8_t mac[6])
{
    if (packet == nullptr || mac == nullptr)
        return -4;
    if (packet->length < 6)
        return -6;
    std::memcpy(mac, packet->start, 6);
    packet->start += 6;
    relen(packet);
    return 0;
}

extern "C" int hvxAsfPacketPrepend8(tHvxAsfPacket *packet, uint8_t value) { return hvxAsfPacketPrependBytes(packet, &value, 1); }

extern "C" int hvxAsfPacketPrepend16(tHvxAsfPacket *packet, uint16_t value)
{
    uint8_t b[2];
    hvxAsfPut16(b, value);
    return hvxAsfPacketPrependBytes(packet, b, 2);
}

extern "C" int hvxAsfPacketPrepend32(tHvxAsfPacket *packet, uint32_t value)
{
    uint8_t b[4];
    hvxAsfPut32(b, value);
    return hvxAsfPacketPrependBytes(packet, b, 4);
}

extern "C" int hvxAsfPacketAppend8(tHvxAsfPacket *packet, uint8_t value) { return hvxAsfPacketAppendBytes(packet, &value, 1); }

extern "C" int hvxAsfPacketAppend16(tHvxAsfPacket *packet, uint16_t value)
{
    uint8_t b[2];
    hvxAsfPut16(b, value);
    return hvxAsfPacketAppendBytes(packet, b, 2);
}

extern "C" int hvxAsfPacketAppend32(tHvxAsfPacket *packet, uint32_t value)
{
    uint8_t b[4];
    hvxAsfPut32(b, value);
    return hvxAsfPacketAppendBytes(packet, b, 4);
}

extern "C" int hvxAsfPacketPrependHdr(tHvxAsfPacket *packet, uint16_t type)
{
    if (packet == nullptr)
        return -4;
    if (packet->length + 4 > 0xFFFF)
        return -3; // the length field cannot say it
    // Room for all four bytes is checked before the first write, so that a failure cannot leave
    // half a header.
    if (hvxAsfPacketCheckHeadroom(packet, 4) != 0)
        return -1;
    // Prepending works backwards, so the length goes in first and the type ends up before it. A
    // body of 10 bytes gets length 14.
    hvxAsfPacketPrepend16(packet, (uint16_t)(packet->length + 4));
    return hvxAsfPacketPrepend16(packet, type);
}

// Reads the header without consuming it. Bytes after the message are allowed, so a packet may hold
// more than the header's length says.
extern "C" int hvxAsfPacketPeekHdr(tHvxAsfPacket *packet, tHvxAsfMsgHdr *header)
{
    if (packet == nullptr || header == nullptr)
        return -4;
    if (packet->length <= 3)
        return -6;
    uint16_t len = hvxAsfGet16(packet->start + 2);
    // The length counts the header itself: below 4 it cannot be a message,
    // and a reader taking length - 4 as the body would underflow.
    if (len > packet->length || len < HVX_ASF_MSG_HDR_LEN)
        return -6;
    header->type = hvxAsfGet16(packet->start);
    header->length = len;
    return 0;
}

extern "C" int hvxAsfPacketGetHdr(tHvxAsfPacket *packet, tHvxAsfMsgHdr *header)
{
    int rc = hvxAsfPacketPeekHdr(packet, header);
    // Only the header is taken off; the body is header->length - 4 bytes from the new start.
    if (rc == 0)
        hvxAsfPacketTrimHead(packet, 4);
    return rc;
}

// The value is given in host order for the numeric classes and put in wire order by hvxAsfPutTtlv.
extern "C" int hvxAsfPacketAppendTtlv(tHvxAsfPacket *packet, uint32_t type, uint16_t valueLength, const void *value)
{
    if (packet == nullptr)
        return -4;
    // The length field is a u16 holding value length + 6: a longer value
    // would wrap it and the item would decode as a different one.
    if (valueLength > 0xFFFF - HVX_ASF_TTLV_HDR_LEN)
        return -3;
    if (hvxAsfPacketCheckTailroom(packet, valueLength + HVX_ASF_TTLV_HDR_LEN) != 0)
        return -6;
    packet->end = hvxAsfPutTtlv(packet->end, type, valueLength, value);
    relen(packet);
    return 0;
}

// Takes one item off the front. On success *value is a heap copy that the caller frees, null when
// the item had no value; on failure the packet is left as it was.
extern "C" int hvxAsfPacketGetTtlv(tHvxAsfPacket *packet, uint32_t *type, int *valueLength, void **value)
{
    if (packet == nullptr || type == nullptr || valueLength == nullptr || value == nullptr)
        return -4;
    if (packet->length < HVX_ASF_TTLV_HDR_LEN)
        return -3;
    // The six bytes tested above cover this field. An item running past the packet gives -6, a
    // malformed one -3.
    int len = hvxAsfGet16(packet->start + 4);
    if (len > packet->length)
        return -6;
    if (len < HVX_ASF_TTLV_HDR_LEN)
        return -3;
    int itemLength = 0;
    tHvxAsfStructTtlv *item = hvxAsfGetStructTtlvChecked(packet->start, packet->length, &itemLength);
    if (item == nullptr)
        return itemLength == 0 ? -3 : -2; // refused, or no memory for a well-formed item
    *type = item->type;
    *valueLength = item->length - HVX_ASF_TTLV_HDR_LEN;
    *value = item->value;
    // The value now belongs to the caller; without this, freeing the item would free it too.
    item->value = nullptr;
    hvxAsfFreeStructTtlv(item);
    hvxAsfPacketTrimHead(packet, len);
    return 0;
}

// Starts an item whose length is not yet known. There is one mark, so items cannot be nested:
// opening a second before the first is closed loses the first one's place.
extern "C" int hvxAsfPacketOpenTtlv(tHvxAsfPacket *packet)
{
    if (packet == nullptr)
        return -4;
    if (hvxAsfPacketCheckTailroom(packet, HVX_ASF_TTLV_HDR_LEN) != 0)
        return -1;
    packet->mark = packet->end;
    // Only reserves the header; its bytes mean nothing until hvxAsfPacketCloseTtlv writes them.
    packet->end += HVX_ASF_TTLV_HDR_LEN;
    relen(packet);
    return 0;
}

extern "C" int hvxAsfPacketCloseTtlv(tHvxAsfPacket *packet, uint32_t type)
{
    if (packet == nullptr || packet->mark == nullptr)
        return -4;
    // The length is whatever was appended since the opening, header included: 10 bytes of value
    // give 16. Nothing converts the value here, so it must have been appended in wire order.
    int len = (int)(packet->end - packet->mark);
    // Refuses when the span has been trimmed so far that the item's header is no longer inside it.
    if (len < HVX_ASF_TTLV_HDR_LEN || packet->mark < packet->start)
        return -3;
    if (len > 0xFFFF)
        return -3;
    hvxAsfPut16(hvxAsfPut32(packet->mark, type), (uint16_t)len);
    // Closes the item for good: a second close without an opening returns -4.
    packet->mark = nullptr;
    return len;
}

extern "C" int hvxAsfPacketRecvIpc(tHvxAsfPacket *packet, tHvxAsfIpc *ipc)
{
    if (packet == nullptr || ipc == nullptr)
        return -4;
    int n = hvxAsfIpcRecv(ipc, packet->end, tailroom(packet));
    if (n > 0) {
        packet->end += n;
        relen(packet);
    }
    return n;
}

// Appends what one recv brings, behind what the packet already holds. Returns recv's own result, 0
// for an ended stream or an empty datagram and -1 with errno set, besides -4 and -3 for bad
// arguments.
extern "C" int hvxAsfPacketRecvFd(tHvxAsfPacket *packet, int descriptor)
{
    if (packet == nullptr)
        return -4;
    if (descriptor < 0)
        return -3;
    // The tailroom is the limit, so a datagram longer than that is cut and its rest is lost.
    int n = (int)recv(descriptor, packet->end, tailroom(packet), 0);
    if (n > 0) {
        packet->end += n;
        relen(packet);
    }
    return n;
}
