// An agent in one process with a WPA/WPA2-PSK radio 0 and its machines
// bound to quiet callbacks: frames the agent sends are kept in zaqHarnessSent,
// nothing goes to a radio manager. Shared by the fuzz target and the benchmark.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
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
#include "zaqTestUtil.h"
#include "marked_socket.h"

namespace zaqharness {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kBssid[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
inline std::vector<Bytes> gSent;
inline Bytes gPmk;

inline int captureSend(tZaqStaContext *, tHvxAsfPacket *packet)
{
    uint8_t *b = nullptr;
    int n = hvxAsfPacketGetBytes(packet, &b);
    gSent.emplace_back(b, b + n);
    return 0;
}

inline int quietAuthorized(tZaqStaContext *ctx, const uint8_t *)
{
    ctx->firstAuth = 0;
    ctx->assocState = ZAQ_ASSOC_AUTHORIZED;
    return 0;
}

// Frees the station as the manager does, without messages to a radio manager.
inline int quietDisconnect(tZaqStaContext *ctx)
{
    tZaqStaContext *removed = nullptr;
    zaqRemoveStaContext(&removed, ctx->staMac);
    zaqFreeStaContext(ctx);
    return 0;
}

inline int noCountermeasures(unsigned, tHvxMicFailureInfo *) { return 0; }

inline int rekeyRadio(unsigned radioId)
{
    return groupKeyFsmProcessEvent(gZaq.radios[radioId].groupKeyFsm, eZAQ_EV_GROUP_REKEY);
}

inline void setUp()
{
    hvxAsfLogInit("zaqharness", 0, 0);
    std::string path = "/tmp/zaqharness." + std::to_string(getpid()) + ".conf";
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

inline hvxpeer::StaConfig staConfig(const uint8_t mac[6], bool wpa2)
{
    hvxpeer::StaConfig cfg;
    cfg.pmk = gPmk;
    cfg.ssid = "IEEE";
    std::copy(kBssid, kBssid + 6, cfg.aa.begin());
    std::copy(mac, mac + 6, cfg.spa.begin());
    cfg.wpa2 = wpa2;
    cfg.pairwise = cfg.group = wpa2 ? hvxpeer::Cipher::Ccmp : hvxpeer::Cipher::Tkip;
    return cfg;
}

inline int associate(const uint8_t mac[6], uint16_t aid, const Bytes &ie)
{
    tZaqStaContext *ctx = nullptr;
    return zaqCreateStaContext(&ctx, aid, mac, 0, 0, kBssid, 4, reinterpret_cast<const uint8_t *>("IEEE"), 0,
                               (unsigned)ie.size(), ie.data());
}

inline void deliver(const Bytes &frame)
{
    tHvxAsfPacket *p = nullptr;
    if (hvxAsfPacketAllocateExplicit(&p, frame.empty() ? 1 : (uint32_t)frame.size(), 0) < 0)
        return;
    hvxAsfPacketAppendBytes(p, frame.data(), (int)frame.size());
    eapolHandler(p);
}

// The station model's answers to what the agent sent, not yet delivered.
inline std::vector<Bytes> answers(hvxpeer::StaModel &sta)
{
    std::vector<Bytes> batch, out;
    batch.swap(gSent);
    for (const Bytes &f : batch) {
        Bytes reply;
        if (sta.onFrame(f, &reply) == hvxpeer::StaResult::Reply)
            out.push_back(reply);
    }
    return out;
}

inline void answerAll(hvxpeer::StaModel &sta)
{
    for (const Bytes &r : answers(sta))
        deliver(r);
}

// An agent in this process for a test on the clock seam: its log (level 7)
// in logPath, the radio interface wlan0, its event queue and machines, the
// tick source (100 ticks a second), and a socket of 127.0.0.1 that plays the
// radio manager, published in the port map; that socket is returned.
inline int startAgentOnClockSeam(const std::string &logPath, unsigned long (*ticks)(void))
{
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
    hvxAsfLogInit("AA", 7, 1);
    system("ip link add wlan0 type veth peer name wlpeer0 2>/dev/null; ip link set wlan0 up");
    hvxAsfTimerSetTickSource(ticks, 100);
    zaqEventMgrInit();
    zaqFsmMgrInit();
    int port = 0;
    int vem = zaqBindLoopbackUdp(&port);
    hvxAsfPmSet(5000002, 1001, 17, port);
    return vem;
}

// Runs the timers that are due as the main loop does: the records freed
// since its last pass are forgotten first, so a new timer whose record took
// a freed one's address is not taken for the freed one. Their events stay
// queued for the caller to handle.
inline void expireDueTimers()
{
    zaqClearDeletedTimersList();
    hvxAsfTimerExpire(0);
}

// Runs the agent's timers for that many seconds of the clock seam whose
// tick counter (100 a second) is *ticks, a tenth of a second at a time.
inline void advanceClock(unsigned long *ticks, unsigned seconds)
{
    for (unsigned i = 0; i < seconds * 10; i++) {
        *ticks += 10;
        expireDueTimers();
        while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
        }
    }
}

// The next datagram on fd (the radio manager's socket) of that message type,
// skipping others; empty when none comes within ms.
inline Bytes recvMsg(int fd, uint16_t type, int ms = 200)
{
    for (;;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, ms) <= 0)
            return {};
        Bytes m(4096);
        ssize_t n = hvxtest::recvAsOwner(fd, m.data(), m.size(), 0);
        m.resize(n > 0 ? (size_t)n : 0);
        if (m.size() >= 4 && hvxAsfGet16(m.data()) == type)
            return m;
    }
}

inline void drainSocket(int fd)
{
    for (;;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0)
            return;
        char b[4096];
        recv(fd, b, sizeof b, 0);
    }
}

// Every timer the framework can run is running while this lives: the next
// start of any timer that is not running fails.
struct AllTimersInUse {
    std::vector<tHvxAsfTimer *> held;
    AllTimersInUse()
    {
        for (;;) {
            tHvxAsfTimer *t = hvxAsfTimerCreate([](void *) {}, nullptr);
            if (!t)
                return;
            hvxAsfTimerSetDuration(t, 3600u * 1000u);
            if (hvxAsfTimerStart(t) < 0) {
                hvxAsfTimerFree(t);
                return;
            }
            held.push_back(t);
        }
    }
    ~AllTimersInUse()
    {
        for (tHvxAsfTimer *t : held)
            hvxAsfTimerFree(t);
    }
    AllTimersInUse(const AllTimersInUse &) = delete;
    AllTimersInUse &operator=(const AllTimersInUse &) = delete;
};

inline void forgetStations()
{
    zaqFreeAllStaOfRadio(0);
    while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
    }
    zaqClearDeletedTimersList();
    gSent.clear();
}

} // namespace zaqharness
