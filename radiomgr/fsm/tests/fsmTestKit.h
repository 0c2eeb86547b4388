// A radio manager without its sockets' peers: a real node context read from
// a temporary HVX_ROOT, the real event queue and dispatch, the framework's
// clock seam, a netlink socket standing for the driver, the MAC and the
// kernel module, and a UDP socket standing for the authentication agent.
#pragma once

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../framework/tests/test_support.h"
#include "hvxVemCommon.h"
#include "hvxVemDrvSendMsgs.h"
#include "hvxVemFsm.h"
#include "hvxVemRadContext.h"
#include "hvxVemStaContext.h"

namespace fsmtest {

using Bytes = std::vector<uint8_t>;

inline unsigned long gTicks = 1000;
inline unsigned long fakeTicks() { return gTicks; }

struct Msg {
    uint16_t type = 0;
    Bytes body; // after the 4-byte message header
};

inline uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

class FsmKit {
public:
    explicit FsmKit(const std::string &defaults = "", bool openPeers = true)
    {
        char tmpl[] = "/tmp/vemfsmXXXXXX";
        root = mkdtemp(tmpl);
        std::filesystem::create_directories(root + "/var");
        std::filesystem::create_directories(root + "/proc/net/drivers");
        setenv("HVX_ROOT", root.c_str(), 1);
        writeFile("/var/vemDefaults", defaults);
        writeFile("/var/qbxCfgAp.bin", "CFGIMAGE");
        logToConsole(7);
        hvxAsfTimerSetTickSource(fakeTicks, 100);
        hvxAsfTimerInit(HVX_ASF_TIMER_POLLED);
        node = static_cast<tHvxVemNodeContext *>(calloc(1, sizeof(tHvxVemNodeContext)));
        initNodeContext(node);
        node->vemEventQ = hvxAsfEventQCreate(vemProcessEvent);
        gVemNode = node;
        if (openPeers) {
            openNetlink();
            openAgent();
        }
    }
    ~FsmKit()
    {
        drain();
        for (int i = 0; i < HVX_VEM_MAX_RADIOS; i++)
            freeRadContext(node, i);
        freeNodeTimers(node);
        drain();
        hvxAsfEventQFree(node->vemEventQ);
        if (node->nlIpc)
            hvxAsfIpcClose(node->nlIpc);
        if (node->aaIpc)
            hvxAsfIpcClose(node->aaIpc);
        if (nlFd >= 0)
            close(nlFd);
        if (aaFd >= 0)
            close(aaFd);
        gVemNode = nullptr;
        free(node);
        std::filesystem::remove_all(root);
        unsetenv("HVX_ROOT");
        unsetenv("HVX_NL_PEER");
        hvxAsfTimerSetTickSource(nullptr, 0);
    }

    void writeFile(const std::string &path, const std::string &content)
    {
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
        std::ofstream(root + path, std::ios::binary) << content;
    }
    std::string readFile(const std::string &path)
    {
        std::ifstream in(root + path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void openNetlink()
    {
        nlFd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_USERSOCK);
        ASSERT_GE(nlFd, 0);
        sockaddr_nl a{};
        a.nl_family = AF_NETLINK;
        ASSERT_EQ(bind(nlFd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(nlFd, reinterpret_cast<sockaddr *>(&a), &len);
        setenv("HVX_NL_PEER", std::to_string(a.nl_pid).c_str(), 1);
        node->nlIpc = hvxAsfIpcOpen(HVX_ASF_IPC_NETLINK, SOCK_DGRAM, 0);
        ASSERT_NE(node->nlIpc, nullptr);
        ASSERT_EQ(hvxAsfIpcConnect(node->nlIpc, "localhost", 0, -1), 0);
    }

    void openAgent()
    {
        // Marked as the agent's own: it takes only what carries the system's tag.
        aaFd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(aaFd, 0);
        sockaddr_in a{};
        ASSERT_EQ(hvxAsfIpcBindLoopback(aaFd), 0);
        socklen_t len = sizeof a;
        getsockname(aaFd, reinterpret_cast<sockaddr *>(&a), &len);
        node->aaIpc = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
        ASSERT_NE(node->aaIpc, nullptr);
        ASSERT_EQ(hvxAsfIpcConnect(node->aaIpc, "localhost", ntohs(a.sin_port), -1), 0);
    }

    static std::vector<Msg> recvAll(int fd, size_t headerSkip)
    {
        std::vector<Msg> out;
        if (fd < 0)
            return out;
        for (;;) {
            uint8_t buf[70000];
            // A loopback socket's datagrams carry the system's tag: checked and
            // taken off, as the daemons read them.
            ssize_t n = headerSkip == 0 ? hvxAsfIpcRecvFrom(fd, buf, (int)sizeof buf, MSG_DONTWAIT, nullptr)
                                        : recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                break;
            if ((size_t)n < headerSkip + 4)
                continue;
            Msg m;
            m.type = be16(buf + headerSkip);
            m.body.assign(buf + headerSkip + 4, buf + n);
            out.push_back(m);
        }
        return out;
    }
    // Everything sent to the driver, MAC and kernel module since the last call.
    std::vector<Msg> netlink() { return recvAll(nlFd, 20); }
    // Everything sent to the agent since the last call.
    std::vector<Msg> agent() { return recvAll(aaFd, 0); }
    static std::vector<uint16_t> types(const std::vector<Msg> &msgs)
    {
        std::vector<uint16_t> t;
        for (auto &m : msgs)
            t.push_back(m.type);
        return t;
    }

    void drain() { hvxAsfEventQProcess(node->vemEventQ); }

    // Moves the clock on, fires what fell due and handles the events.
    void advanceMs(unsigned long ms)
    {
        gTicks += ms / 10;
        hvxAsfTimerExpire(0);
        drain();
    }

    // An argument designating the radio, as the core's receivers make one.
    tHvxVemEventArgs *radioArg(int idx = 0)
    {
        tHvxVemEventArgs *a = allocEventArgs(node);
        a->objCtx = node->radios[idx];
        a->radioIdx = idx;
        return a;
    }
    void postRadio(uint32_t id, int idx = 0) { vemPostEvent(node, id, radioArg(idx)); }
    void post(uint32_t id) { vemPostEvent(node, id, allocEventArgs(node)); }

    // The driver's first indication of radio 0 and what the core posts for it.
    tHvxVemRadContext *addRadio(uint8_t productBands = 3)
    {
        tHvxVemDeviceInd ind{};
        ind.deviceType = HVX_VEM_DEVICE_RADIO;
        ind.deviceId = 0;
        ind.ifIndex = 7;
        strcpy(ind.ifName, "vemtestwlan");
        memcpy(ind.macAddr, "\x00\x50\x43\x00\x00\x01", 6);
        memcpy(ind.countryCode, "US ", 3);
        ind.numTxChain = 2;
        ind.numRxChain = 2;
        ind.productBands = productBands;
        ind.chnBondAllowed = 1;
        const uint8_t chans[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 36, 40, 44, 48, 52};
        for (uint8_t c : chans)
            ind.chanList[ind.numChan++] = {c, 20};
        tHvxVemEventArgs *a = allocEventArgs(node);
        EXPECT_EQ(initRadContext(a, &ind), 0);
        vemPostEvent(node, eNODE_RAD_UP, a);
        return node->radios[0];
    }

    // Start-up: radio reported, "eth0" up, the driver's registration answer.
    tHvxVemRadContext *startNode()
    {
        tHvxVemRadContext *r = addRadio();
        post(eNODE_ETH_UP);
        sendNodeInitCmp(node);
        drain();
        return r;
    }

    int freeArgs() const { return HVX_VEM_NUM_EVENT_ARGS - node->numEventArgs; }

    std::string root;
    tHvxVemNodeContext *node = nullptr;
    int nlFd = -1;
    int aaFd = -1;
};

} // namespace fsmtest
