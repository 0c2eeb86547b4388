// CPU cost of the agent per completed four-way handshake and per group rekey
// of N stations, next to the cryptography alone. The station model's own work
// is left out of the timings (paused), as is the pass-phrase mapping, which is
// done once per configuration and measured apart.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "hvxSsmCrypto.h"
#include "zaqStaHarness.h"

using namespace zaqharness;

namespace {

void ready()
{
    static bool once = (setUp(), true);
    (void)once;
}

void staMac(uint8_t mac[6], int i)
{
    const uint8_t base[6] = {0x02, 0x00, 0x00, 0x01, (uint8_t)(i >> 8), (uint8_t)i};
    memcpy(mac, base, 6);
}

// Association request to authorised station: message 1 out, message 2 in,
// message 3 out, message 4 in and the key report.
void BM_FourWayHandshake(benchmark::State &state)
{
    ready();
    uint8_t mac[6];
    staMac(mac, 1);
    Bytes ie = hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp);
    for (auto _ : state) {
        state.PauseTiming();
        hvxpeer::StaModel sta(staConfig(mac, true));
        state.ResumeTiming();
        associate(mac, 1, ie);
        state.PauseTiming();
        auto m2 = answers(sta);
        state.ResumeTiming();
        for (auto &f : m2)
            deliver(f);
        state.PauseTiming();
        auto m4 = answers(sta);
        state.ResumeTiming();
        for (auto &f : m4)
            deliver(f);
        state.PauseTiming();
        if (sta.state() != hvxpeer::StaState::Done)
            state.SkipWithError("handshake did not complete");
        forgetStations();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FourWayHandshake);

// The same handshake's cryptography alone: PTK expansion, two MIC checks, one
// MIC and the key wrap of the RSN element and the GTK KDE.
void BM_FourWayCryptoOnly(benchmark::State &state)
{
    uint8_t pmk[32] = {1}, aa[6] = {2}, spa[6] = {3}, an[32] = {4}, sn[32] = {5}, ptk[80];
    uint8_t frame[151] = {}, mic[20], keyData[48] = {6};
    tHvxAsfPacket *p = nullptr;
    hvxAsfPacketAllocateExplicit(&p, 32, 0);
    hvxAsfPacketAppendBytes(p, pmk, 32);
    for (auto _ : state) {
        zaqPtkExpand(ptk, 384, p, aa, spa, an, sn);
        hvxSsmHmacSha1(frame + 14, 99, ptk, 16, mic); // message 2
        uint8_t *wrapped = nullptr;
        hvxSsmAesKeyWrap(keyData, sizeof keyData, ptk + 16, 16, &wrapped);
        free(wrapped);
        hvxSsmHmacSha1(frame + 14, 137, ptk, 16, mic); // message 3
        hvxSsmHmacSha1(frame + 14, 99, ptk, 16, mic);  // message 4
        benchmark::DoNotOptimize(mic);
    }
    hvxAsfPacketFree(p);
}
BENCHMARK(BM_FourWayCryptoOnly);

// A rekey of the radio with N associated stations: a new GTK, group message 1
// to each, and each station's message 2 checked.
void BM_GroupRekey(benchmark::State &state)
{
    ready();
    int n = (int)state.range(0);
    std::vector<std::unique_ptr<hvxpeer::StaModel>> stas;
    std::vector<Bytes> macs;
    Bytes ie = hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp);
    for (int i = 0; i < n; i++) {
        uint8_t mac[6];
        staMac(mac, i + 1);
        stas.push_back(std::make_unique<hvxpeer::StaModel>(staConfig(mac, true)));
        macs.emplace_back(mac, mac + 6);
        associate(mac, (uint16_t)(i + 1), ie);
        answerAll(*stas.back());
        answerAll(*stas.back());
        tZaqStaContext *ctx = nullptr;
        zaqFindStaContext(&ctx, mac);
        zaqCreateStaGroupKeyFsm(ctx);
        answerAll(*stas.back());
    }
    for (auto _ : state) {
        rekeyRadio(0);
        state.PauseTiming();
        std::vector<Bytes> sent;
        sent.swap(gSent);
        std::vector<Bytes> replies;
        for (auto &f : sent) {
            auto to = std::find_if(macs.begin(), macs.end(),
                                   [&](const Bytes &m) { return f.size() > 6 && std::equal(m.begin(), m.end(), f.begin()); });
            Bytes reply;
            if (to != macs.end() && stas[(size_t)(to - macs.begin())]->onFrame(f, &reply) == hvxpeer::StaResult::Reply)
                replies.push_back(reply);
        }
        if ((int)replies.size() != n)
            state.SkipWithError("not every station answered");
        state.ResumeTiming();
        for (auto &r : replies)
            deliver(r);
    }
    state.SetItemsProcessed(state.iterations() * n);
    forgetStations();
}
BENCHMARK(BM_GroupRekey)->Arg(1)->Arg(16)->Arg(128);

// One station's share of a rekey, cryptography alone: key wrap, MIC out, MIC in.
void BM_GroupCryptoOnly(benchmark::State &state)
{
    uint8_t kek[16] = {1}, kck[16] = {2}, kde[24] = {3}, frame[127] = {}, mic[20];
    for (auto _ : state) {
        uint8_t *wrapped = nullptr;
        hvxSsmAesKeyWrap(kde, sizeof kde, kek, 16, &wrapped);
        free(wrapped);
        hvxSsmHmacSha1(frame, sizeof frame, kck, 16, mic);
        hvxSsmHmacSha1(frame, 99, kck, 16, mic);
        benchmark::DoNotOptimize(mic);
    }
}
BENCHMARK(BM_GroupCryptoOnly);

// Once per configuration, not per handshake: the pass-phrase to PSK mapping.
void BM_PassphraseToPsk(benchmark::State &state)
{
    Bytes ssid = {'I', 'E', 'E', 'E'};
    for (auto _ : state)
        benchmark::DoNotOptimize(hvxpeer::pskFromPassphrase("password", ssid));
}
BENCHMARK(BM_PassphraseToPsk)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
