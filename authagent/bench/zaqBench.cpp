// What a WPA2-PSK four-way handshake costs the agent, next to what it would
// cost at least, and what the mechanisms the agent is built on cost.
//
//   BM_AgentFourWayHandshake  the agent as it runs: each step starts at the
//       event the main loop posts (the radio manager's association request,
//       the station's EAPOL frame) and ends with the answer handed to its
//       socket (message 1 and 3 to the driver's netlink socket, the key
//       report to the radio manager); the station then leaves. The station's
//       frames are computed once beforehand, with the station model, for the
//       agent's nonces (a repeatable random source), so nothing is paused.
//   BM_OpenSslFloor           the same handshake's cryptography and random
//       draws written directly on OpenSSL, the way a lean implementation
//       would: HMAC states keyed once and reused, AES key wrap through EVP
//       (AES-NI), the agent's message sizes and draws.
//   BM_PrescribedMechanisms   the agent's random draws from the kernel's
//       generator, and its reads of the times() clock, as
//       many as one handshake makes.
//
// Run inside hvx-ns (the agent needs a port map and netlink):
//   build/bin/hvx-ns build/bin/zaqBench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/times.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hvxAsf.h"
#include "hvxSsmCrypto.h"
#include "sta_model.h"
#include "vem_peer.h"
#include "zaqAgent.h"
#include "zaqStation.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kBssid = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
const Bytes kSta = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};
const char *kSsid = "hvx-psk";
const char *kPass = "correct horse battery";

// ---- a repeatable random source that counts the draws ----

uint64_t gRandomState;
std::vector<size_t> gDraws; // sizes of the draws, while recording

int repeatableRandom(unsigned char *buf, size_t len)
{
    gDraws.push_back(len);
    for (size_t i = 0; i < len; i++) {
        uint64_t z = (gRandomState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        buf[i] = (unsigned char)(z ^ (z >> 31));
    }
    return 0;
}

// ---- the times() clock, counted ----

unsigned long gTimesCalls;
unsigned long countedTimes()
{
    gTimesCalls++;
    return (unsigned long)times(nullptr);
}

// ---- the agent's surroundings: the kernel's netlink socket and the radio
// manager, each drained by a thread of its own ----

struct Surroundings {
    int kernel = -1;
    hvxpeer::VemLink vem;
    std::atomic<bool> draining{false};
    std::atomic<unsigned long> keyReports{0};
    std::thread kernelThread, vemThread;

    bool open()
    {
        kernel = socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK);
        sockaddr_nl me{};
        me.nl_family = AF_NETLINK;
        me.nl_pid = 0x7E000010;
        int big = 8 << 20;
        setsockopt(kernel, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        if (kernel < 0 || bind(kernel, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0)
            return false;
        setenv("HVX_NL_PEER", std::to_string(me.nl_pid).c_str(), 1);
        return vem.open();
    }
    // The next message the agent sent to the kernel, while nothing drains.
    Bytes kernelRecv()
    {
        pollfd p{kernel, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1)
            return {};
        Bytes b(4096);
        ssize_t n = recv(kernel, b.data(), b.size(), 0);
        b.resize(n > 0 ? (size_t)n : 0);
        return b;
    }
    void startDraining()
    {
        // Blocking reads on big buffers, so that no datagram is lost; a
        // short time-out lets the threads see the end.
        int big = 8 << 20;
        timeval tv{0, 50 * 1000};
        for (int fd : {kernel, vem.udpFd()}) {
            setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
        draining = true;
        kernelThread = std::thread([this] {
            char b[4096];
            while (draining)
                recv(kernel, b, sizeof b, 0);
        });
        vemThread = std::thread([this] {
            char b[4096];
            while (draining) {
                ssize_t n = recv(vem.udpFd(), b, sizeof b, 0);
                if (n < 0)
                    continue;
                // a key report with status 0: {type, len, radio, aid, mac, status}
                if (n >= 18 && hvxAsfGet16(reinterpret_cast<uint8_t *>(b)) == hvxpeer::kStaAuthRsp &&
                    hvxAsfGet32(reinterpret_cast<uint8_t *>(b) + 14) == 0)
                    keyReports++;
            }
        });
    }
    void stopDraining()
    {
        draining = false;
        if (kernelThread.joinable())
            kernelThread.join();
        if (vemThread.joinable())
            vemThread.join();
    }
};

Surroundings *gSur;

// The Ethernet frame inside the agent's DRV_EAPOL_TX_REQ.
Bytes frameOfTxReq(const Bytes &msg)
{
    if (msg.size() < 28 || hvxAsfGet16(&msg[20]) != 0x0004)
        return {};
    size_t len = hvxAsfGet16(&msg[22]) - 4u;
    if (24 + len > msg.size())
        return {};
    return Bytes(msg.begin() + 24, msg.begin() + 24 + (long)len);
}

// One event, as the main loop posts it, and the queue run.
void postIpc(uint16_t type, const Bytes &body)
{
    Bytes m = hvxpeer::vemMessage(type, body);
    tHvxAsfPacket *p = nullptr;
    hvxAsfPacketAllocateExplicit(&p, 1514, 0);
    hvxAsfPacketAppendBytes(p, m.data(), (int)m.size());
    hvxAsfEventQPost(gZaqEventQ, eZAQ_EV_IPC_RX, p);
    hvxAsfEventQProcess(gZaqEventQ);
}

void postEapol(const Bytes &frame)
{
    tHvxAsfPacket *p = nullptr;
    hvxAsfPacketAllocateExplicit(&p, (uint32_t)frame.size(), 0);
    hvxAsfPacketAppendBytes(p, frame.data(), (int)frame.size());
    hvxAsfEventQPost(gZaqEventQ, eZAQ_EV_EAPOL_RX, p);
    hvxAsfEventQProcess(gZaqEventQ);
}

struct Handshake {
    Bytes authReq, disassoc, msg2, msg4;
    size_t eapol2 = 0, eapol3 = 0, eapol4 = 0; // EAPOL lengths the MICs cover
    size_t keyData3 = 0;                       // plain key data of message 3, padded
    std::vector<size_t> draws;
    unsigned long timesCalls = 0;
};
Handshake gHs;

bool setUpAgent(std::string *why)
{
    static bool done = false, ok = false;
    if (done)
        return ok;
    done = true;
    hvxAsfLogInit("AA", 3, 0);
    if (system("ip link add wlan0 address 02:00:00:00:01:00 type veth peer name wlpeer0 2>/dev/null;"
               "ip link set wlan0 up") != 0) {
        *why = "cannot create wlan0 (run inside hvx-ns)";
        return false;
    }
    gSur = new Surroundings;
    if (!gSur->open()) {
        *why = "cannot open the kernel's or the radio manager's socket (run inside hvx-ns)";
        return false;
    }
    hvxAsfTimerSetTickSource(countedTimes, sysconf(_SC_CLK_TCK));
    hvxSsmSetRandomSource(repeatableRandom);
    const char *root = getenv("HVX_ROOT");
    std::string conf = std::string(root ? root : "/tmp") + "/bench-1x.conf";
    std::ofstream(conf) << "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=1\nwpaPsk=\"" << kPass
                        << "\"\nssid=\"" << kSsid << "\"\nmixedIeMode=2\nwpaEncTypes=0\n";
    memset(&gZaq, 0, sizeof gZaq);
    if (zaqInitUdpIpc() != 0 || zaqInitConfig(conf.c_str()) != 0 || zaqEventMgrInit() != 0 ||
        zaqInitConnections() != 0 || zaqFsmMgrInit() != 0) {
        *why = "agent start-up failed";
        return false;
    }
    gZaq.logLevel = 3;
    // The radio as the radio manager brings it up.
    postIpc(hvxpeer::kRadioSecCfgReq, hvxpeer::radioBody(0, "wlan0", kBssid));
    postIpc(hvxpeer::kRadioEnableInd, hvxpeer::radioBody(0, "wlan0", kBssid));
    while (!gSur->kernelRecv().empty()) {
    }
    gSur->vem.drainZaq();

    // One handshake with the station model, recorded.
    Bytes ie = hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp);
    gHs.authReq = hvxpeer::staAuthReqBody(1, kSta, 0, kBssid, kSsid, ie);
    gHs.disassoc = {0, 0, 0, 1};
    gHs.disassoc.insert(gHs.disassoc.end(), kSta.begin(), kSta.end());
    hvxpeer::StaConfig cfg;
    cfg.passphrase = kPass;
    cfg.ssid = kSsid;
    std::copy(kBssid.begin(), kBssid.end(), cfg.aa.begin());
    std::copy(kSta.begin(), kSta.end(), cfg.spa.begin());
    cfg.snonce = Bytes(32, 0x5a);
    hvxpeer::StaModel sta(cfg);
    gRandomState = 1;
    gDraws.clear();
    gTimesCalls = 0;
    postIpc(hvxpeer::kStaAuthReq, gHs.authReq);
    Bytes m1 = frameOfTxReq(gSur->kernelRecv());
    if (sta.onFrame(m1, &gHs.msg2) != hvxpeer::StaResult::Reply) {
        *why = "station refused message 1: " + sta.lastError();
        return false;
    }
    postEapol(gHs.msg2);
    Bytes m3 = frameOfTxReq(gSur->kernelRecv());
    if (sta.onFrame(m3, &gHs.msg4) != hvxpeer::StaResult::Reply) {
        *why = "station refused message 3: " + sta.lastError();
        return false;
    }
    postEapol(gHs.msg4);
    postIpc(0x060A, gHs.disassoc);
    zaqClearDeletedTimersList();
    gHs.draws = gDraws;
    gHs.timesCalls = gTimesCalls;
    auto rsp = hvxpeer::parseAuthRsp(gSur->vem.recvZaq(hvxpeer::kStaAuthRsp, 2000));
    if (rsp.status != 0 || rsp.key != sta.tk()) {
        *why = "no key report, or not the station's key";
        return false;
    }
    gHs.eapol2 = gHs.msg2.size() - 14;
    gHs.eapol3 = m3.size() - 14;
    gHs.eapol4 = gHs.msg4.size() - 14;
    gHs.keyData3 = hvxAsfGet16(&m3[14 + 97]) - 8; // wrapped key data less the integrity block
    while (!gSur->kernelRecv().empty()) {
    }
    gSur->vem.drainZaq();
    ok = true;
    return true;
}

void BM_AgentFourWayHandshake(benchmark::State &state)
{
    std::string why;
    if (!setUpAgent(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    unsigned long before = gSur->keyReports;
    gSur->startDraining();
    for (auto _ : state) {
        gRandomState = 1; // the agent draws the nonces the station's frames were made for
        postIpc(hvxpeer::kStaAuthReq, gHs.authReq); // -> message 1 on the netlink socket
        postEapol(gHs.msg2);                        // -> message 3
        postEapol(gHs.msg4);                        // -> key report to the radio manager
        postIpc(0x060A, gHs.disassoc);              // the station leaves
        zaqClearDeletedTimersList();
    }
    // Every handshake must have ended in a key report.
    for (int i = 0; i < 200 && gSur->keyReports - before < (unsigned long)state.iterations(); i++)
        poll(nullptr, 0, 10);
    gSur->stopDraining();
    if (gSur->keyReports - before != (unsigned long)state.iterations())
        state.SkipWithError("a handshake did not end in a key report");
    state.counters["random_draws"] = (double)gHs.draws.size();
    state.counters["times_calls"] = (double)gHs.timesCalls;
}
BENCHMARK(BM_AgentFourWayHandshake)->UseRealTime();

// ---- the floor, on OpenSSL directly ----

void BM_OpenSslFloor(benchmark::State &state)
{
    std::string why;
    if (!setUpAgent(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    Bytes pmk = hvxpeer::pskFromPassphrase(kPass, Bytes(kSsid, kSsid + strlen(kSsid)));
    uint8_t eapol[256] = {}, keyData[64] = {}, wrapped[72], mic[20], ptk[60], nonces[64] = {};
    uint8_t prfData[100] = "Pairwise key expansion";
    unsigned int micLen = 0;
    // Algorithms fetched once; the PMK of a PSK network is every station's,
    // so its HMAC state is keyed once for all handshakes.
    EVP_MD *sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_CIPHER *aesWrap = EVP_CIPHER_fetch(nullptr, "AES-128-WRAP", nullptr);
    HMAC_CTX *prf = HMAC_CTX_new(), *kck = HMAC_CTX_new();
    HMAC_Init_ex(prf, pmk.data(), (int)pmk.size(), sha1, nullptr);
    EVP_CIPHER_CTX *kw = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX_set_flags(kw, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    size_t wrapLen = (gHs.keyData3 + 7) / 8 * 8;
    for (auto _ : state) {
        // the draws the agent makes (ANonce, replay counter start, ...)
        for (size_t n : gHs.draws)
            RAND_bytes(nonces, (int)n);
        // PTK: PRF-SHA1 of 384 bits on the PMK's keyed state
        for (uint8_t i = 0; i < 3; i++) {
            prfData[99] = i;
            HMAC_Init_ex(prf, nullptr, 0, nullptr, nullptr);
            HMAC_Update(prf, prfData, sizeof prfData);
            HMAC_Final(prf, ptk + 20 * i, &micLen);
        }
        // message 2's MIC checked, message 3's written, message 4's checked:
        // the KCK's HMAC state keyed once
        HMAC_Init_ex(kck, ptk, 16, sha1, nullptr);
        for (size_t len : {gHs.eapol2, gHs.eapol3, gHs.eapol4}) {
            HMAC_Init_ex(kck, nullptr, 0, nullptr, nullptr);
            HMAC_Update(kck, eapol, len);
            HMAC_Final(kck, mic, &micLen);
        }
        // message 3's key data wrapped under the KEK
        int outl = 0;
        EVP_EncryptInit_ex(kw, aesWrap, nullptr, ptk + 16, nullptr);
        EVP_EncryptUpdate(kw, wrapped, &outl, keyData, (int)wrapLen);
        benchmark::DoNotOptimize(mic);
        benchmark::DoNotOptimize(wrapped);
    }
    HMAC_CTX_free(prf);
    HMAC_CTX_free(kck);
    EVP_CIPHER_CTX_free(kw);
    EVP_MD_free(sha1);
    EVP_CIPHER_free(aesWrap);
}
BENCHMARK(BM_OpenSslFloor);

// ---- what the prescribed mechanisms cost per handshake ----

void BM_PrescribedMechanisms(benchmark::State &state)
{
    std::string why;
    if (!setUpAgent(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    uint8_t buf[64];
    hvxSsmSetRandomSource(nullptr); // the kernel's generator
    for (auto _ : state) {
        for (size_t n : gHs.draws)
            hvxSsmGetRandomBytes(buf, n);
        for (unsigned long i = 0; i < gHs.timesCalls; i++)
            benchmark::DoNotOptimize(times(nullptr));
    }
    hvxSsmSetRandomSource(repeatableRandom);
    state.counters["random_draws"] = (double)gHs.draws.size();
    state.counters["times_calls"] = (double)gHs.timesCalls;
}
BENCHMARK(BM_PrescribedMechanisms);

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
