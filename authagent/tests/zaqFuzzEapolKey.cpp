// Arbitrary EAPOL frames to a station in each handshake state. The first
// input byte picks the state (four-way: awaiting message 2, awaiting message
// 4, done; group-key: awaiting message 2, established) and whether the
// harness gives the frame the replay counter the agent expects and a valid
// MIC, so the machines' checks past the MIC are reached too. The station is
// brought to its state by the independent station model.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "zaqStaHarness.h"


using namespace zaqharness;

namespace {
constexpr uint8_t kSta[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (zaqharness::setUp(), true);
    (void)ready;
    if (size < 1 || size > 1500)
        return 0;
    int state = data[0] % 5;
    bool fixReplay = data[0] & 0x10, sign = data[0] & 0x20, wpa = data[0] & 0x40;
    hvxpeer::StaConfig cfg = staConfig(kSta, !wpa);
    hvxpeer::StaModel sta(cfg);
    Bytes ie = hvxpeer::stationIe(cfg.wpa2, cfg.pairwise, cfg.group);
    gSent.clear();
    tZaqStaContext *ctx = nullptr;
    if (associate(kSta, 1, ie) == 0) {
        if (state >= 1)
            answerAll(sta); // message 2
        if (state >= 2)
            answerAll(sta); // message 4
        if (state >= 3 && zaqFindStaContext(&ctx, kSta) == 0)
            zaqCreateStaGroupKeyFsm(ctx);
        if (state >= 4)
            answerAll(sta); // group message 2
        Bytes frame(kBssid, kBssid + 6);
        frame.insert(frame.end(), kSta, kSta + 6);
        frame.push_back(0x88);
        frame.push_back(0x8E);
        frame.insert(frame.end(), data + 1, data + size);
        if (frame.size() >= 14 + 4 + 95 && zaqFindStaContext(&ctx, kSta) == 0) {
            if (fixReplay && !gSent.empty() && gSent.back().size() >= 31)
                memcpy(&frame[23], &gSent.back()[23], 8);
            if (sign) {
                memset(&frame[14 + 81], 0, 16);
                int version = frame[14 + 6] & 7;
                Bytes kck(ctx->ptk, ctx->ptk + 16);
                Bytes mic = hvxpeer::eapolKeyMic(version == 1 ? 1 : 2, kck, &frame[14], frame.size() - 14);
                if (mic.size() >= 16)
                    memcpy(&frame[14 + 81], mic.data(), 16);
            }
        }
        deliver(frame);
    }
    forgetStations();
    return 0;
}
