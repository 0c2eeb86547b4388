// Outside bytes the agent parses: kernel-module frame indications and the
// radio manager's radio and station requests.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "hvxAsf.h"
#include "zaqAgent.h"

// Runs one input through three parsers, first as a raw message, then as a fresh packet for each
// request decoder, and traps if a decoder reports success with a name or element length over its
// limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4000)
        return 0;
    std::vector<uint8_t> msg(data, data + size);
    const uint8_t *frame = nullptr;
    int frameLen = 0;
    if (zaqParseNlFrameInd(msg.data(), (int)msg.size(), &frame, &frameLen) == 0 && frame) {
        // Volatile keeps the compiler from dropping the reads, so a returned pointer or length
        // that reaches outside msg is really touched here.
        volatile uint8_t sink = 0;
        for (int i = 0; i < frameLen; i++)
            sink = sink ^ frame[i];
    }
    for (int which = 0; which < 2; which++) {
        // Empty input allocates one byte but appends none, so the decoders also meet a packet
        // without data.
        tHvxAsfPacket *p = nullptr;
        if (hvxAsfPacketAllocateExplicit(&p, size ? (uint32_t)size : 1, 0) < 0)
            return 0;
        if (size)
            hvxAsfPacketAppendBytes(p, data, (int)size);
        if (which == 0) {
            tZaqVemRadioReq req;
            if (zaqDecodeVemRadioReq(p, &req) == 0 && strlen(req.ifName) > ZAQ_IFNAME_LEN)
                __builtin_trap();
        } else {
            tZaqVemStaAuthReq req;
            if (zaqDecodeVemStaAuthReq(p, &req) == 0 && req.ieLen > sizeof req.ie)
                __builtin_trap();
        }
        hvxAsfPacketFree(p);
    }
    return 0;
}
