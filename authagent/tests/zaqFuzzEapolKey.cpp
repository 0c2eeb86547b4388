// Arbitrary EAPOL frames to a station in each handshake state. The first
// input byte picks the state (four-way: awaiting message 2, awaiting message
// 4, done; group-key: awaiting message 2, established) and whether the
// harness gives the frame the replay counter the agent expects and a valid
// MIC, so the machines' checks past the MIC are reached too. The station is
// brought to its state by the independent station model.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "hvxAsf.h"
#include "sta_model.h"
#include "zaqAgent.h"
#include "zaqAuthRsnFsm.h"
#include "zaqAuthRsnGroupKeyFsm.h"
#include "zaqGroupKeyFsm.h"
#include "zaqStation.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kBssid[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
constexpr uint8_t kSta[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};
std::vector<Bytes> gSent;
Bytes gPmk;

int captureSend(tZaqStaContext *, tHvxAsfPacket *packet)
{
    uint8_t *b = nullptr;
    int n = hvxAsfPacketGetBytes(packet, &b);
    gSent.emplace_back(b, b + n);
    return 0;
}

int quietAuthorized(tZaqStaContext *ctx, const uint8_t *)
{
    ctx->firstAuth = 0;
    ctx->assocState = ZAQ_ASSOC_AUTHORIZED;
    return 0;
}

// Frees the station as the manager does, without messages to a radio manager.
int quietDisconnect(tZaqStaContext *ctx)
{
    tZaqStaContext *removed = nullptr;
    zaqRemoveStaContext(&removed, ctx->staMac);
    zaqFreeStaContext(ctx);
    return 0;
}

int noCountermeasures(unsigned, tHvxMicFailureInfo *) { return 0; }

int rekeyRadio(unsigned radioId)
{
    return groupKeyFsmProcessEvent(gZaq.radios[radioId].groupKeyFsm, eZAQ_EV_GROUP_REKEY);
}

void setUpOnce()
{
    hvxAsfLogInit("fuzz", 0, 0);
    std::string path = "/tmp/zaqfuzz." + std::to_string(getpid()) + ".conf";
    std::ofstream(path) << "wpaEnabled=true\nopenAccessEnabled=false\nmixedIeMode=3\nwpaEncTypes=2\n"
                           "wpaPsk=\"password\"\nssid=\"IEEE\"\n";
    zaqEventMgrInit();
    zaqFsmMgrInit();
    zaqInitConfig(path.c_str());
    unlink(path.c_str());
    gZaq.logLevel = 0;
    tAuthRsnFsmCallbacks rsn = {authGetPmk,      captureSend,       quietAuthorized,
                                quietDisconnect, postRsnTimerEvent, noCountermeasures};
    authRsnFsmInit(nullptr, &rsn);
    tAuthRsnGroupKeyFsmCallbacks gk = {captureSend,      zaqGroupKeyEstablished, quietDisconnect,
                                       postGroupKeyTimerEvent, noCountermeasures, rekeyRadio};
    authRsnGroupKeyFsmInit(nullptr, &gk);
    tZaqRadio &radio = gZaq.radios[0];
    radio.configured = 1;
    memcpy(radio.bssid, kBssid, 6);
    radio.paeRole = PAE_AUTHENTICATOR;
    radio.deviceIndex = 0;
    groupKeyFsmCreate(&radio.groupKeyFsm, 0, 1);
    groupKeyFsmProcessEvent(radio.groupKeyFsm, eZAQ_EV_GROUP_INIT);
    tHvxAsfPacket *p = nullptr;
    hvxAsfPacketAllocateExplicit(&p, 256, 0);
    encodeApRsnIe(p);
    hvxAsfPacketFree(p);
    gPmk.assign(gZaq.ssids[0].pmk, gZaq.ssids[0].pmk + 32);
}

void deliver(const Bytes &frame)
{
    tHvxAsfPacket *p = nullptr;
    if (hvxAsfPacketAllocateExplicit(&p, (uint32_t)frame.size() + 1, 0) < 0)
        return;
    hvxAsfPacketAppendBytes(p, frame.data(), (int)frame.size());
    eapolHandler(p);
}

void answerAll(hvxpeer::StaModel &sta)
{
    std::vector<Bytes> batch;
    batch.swap(gSent);
    for (const Bytes &f : batch) {
        Bytes reply;
        if (sta.onFrame(f, &reply) == hvxpeer::StaResult::Reply)
            deliver(reply);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (setUpOnce(), true);
    (void)ready;
    if (size < 1 || size > 1500)
        return 0;
    int state = data[0] % 5;
    bool fixReplay = data[0] & 0x10, sign = data[0] & 0x20, wpa = data[0] & 0x40;
    hvxpeer::StaConfig cfg;
    cfg.pmk = gPmk;
    cfg.ssid = "IEEE";
    std::copy(kBssid, kBssid + 6, cfg.aa.begin());
    std::copy(kSta, kSta + 6, cfg.spa.begin());
    cfg.wpa2 = !wpa;
    cfg.pairwise = cfg.group = wpa ? hvxpeer::Cipher::Tkip : hvxpeer::Cipher::Ccmp;
    hvxpeer::StaModel sta(cfg);
    Bytes ie = hvxpeer::stationIe(cfg.wpa2, cfg.pairwise, cfg.group);
    gSent.clear();
    tZaqStaContext *ctx = nullptr;
    if (zaqCreateStaContext(&ctx, 1, kSta, 0, 0, kBssid, 4, reinterpret_cast<const uint8_t *>("IEEE"), 0,
                            (unsigned)ie.size(), ie.data()) == 0) {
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
    zaqFreeAllStaOfRadio(0);
    while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
    }
    zaqClearDeletedTimersList();
    gSent.clear();
    return 0;
}
