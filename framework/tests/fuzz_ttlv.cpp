// TTLV items and framed messages from outside bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hvxAsfLog.h"
#include "hvxAsfMisc.h"
#include "hvxAsfPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A walk over items as the SDK decodes a reply.
    int off = 0, len = (int)size;
    while (off < len) {
        int itemLen = 0;
        tHvxAsfStructTtlv *item = hvxAsfGetStructTtlvChecked(data + off, len - off, &itemLen);
        if (item == nullptr)
            break;
        hvxAsfFreeStructTtlv(item);
        off += itemLen;
    }
    // The same bytes as a received message in a packet of their size.
    tHvxAsfPacket *p;
    if (hvxAsfPacketAllocateExplicit(&p, size ? (uint32_t)size : 1, 0) != 0)
        return 0;
    if (hvxAsfPacketAppendBytes(p, data, (int)size) == 0) {
        tHvxAsfMsgHdr h;
        hvxAsfPacketGetHdr(p, &h);
        uint32_t type;
        int vlen;
        void *value;
        while (hvxAsfPacketGetTtlv(p, &type, &vlen, &value) == 0)
            std::free(value);
    }
    hvxAsfPacketFree(p);
    return 0;
}
