// Runs in private namespaces (hvx-ns): loopback, port map and ports are this test's own.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <net/if.h>
#include <linux/if_packet.h>
#include <linux/sock_diag.h>
#include <sched.h>
#include <net/ethernet.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "hvxAsfIpc.h"
#include "hvxAsfIpcKey.h"
#include "hvxAsfIpcSender.h"
#include "hvxAsfMisc.h"
#include "hvxAsfPortMap.h"
#include "hvxAsfUtils.h"
#include "held_by_nobody.h"
#include "proc_stage.h"
#include "test_support.h"

namespace {
tHvxAsfIpc *udp() { return hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0); }

// ip_unprivileged_port_start of this test's network namespace, for a
// scope: what it says must change nothing of who is believed.
struct PortStart {
    explicit PortStart(int start) { set(start); }
    ~PortStart() { set(1024); }
    static void set(int v)
    {
        FILE *f = std::fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "w");
        ASSERT_NE(nullptr, f);
        std::fprintf(f, "%d", v);
        std::fclose(f);
    }
};

// A plain UDP socket of this process (root's) with the system's mark, as a
// root program outside the system (the event notifier) marks its own.
int markedSocket()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint32_t mark = HVX_ASF_IPC_MARK;
    if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends a 4-byte message from `fd` to `to` with one control message (a
// level, a type and its data): the send's result.
ssize_t sendWithControl(int fd, const sockaddr_in &to, int level, int type, const void *data, size_t len)
{
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    iovec iov{(void *)"\x01\x00\x00\x04", 4};
    msghdr mh{};
    mh.msg_name = const_cast<sockaddr_in *>(&to);
    mh.msg_namelen = sizeof to;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = CMSG_SPACE(len);
    cmsghdr *cm = CMSG_FIRSTHDR(&mh);
    cm->cmsg_level = level;
    cm->cmsg_type = type;
    cm->cmsg_len = CMSG_LEN(len);
    std::memcpy(CMSG_DATA(cm), data, len);
    return sendmsg(fd, &mh, 0);
}

// What the kernel dropped at a handle's socket (its filter, a full queue).
uint32_t socketDrops(tHvxAsfIpc *ipc)
{
    uint32_t mem[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof mem;
    getsockopt(hvxAsfIpcGetSock(ipc), SOL_SOCKET, SO_MEMINFO, mem, &len);
    return mem[SK_MEMINFO_DROPS];
}

// Waits (up to 10 s, so a loaded machine gets there too) until the handle's
// socket has dropped `count` datagrams: a datagram sent to it has then met
// its filter, and what was not dropped is queued.
bool awaitDrops(tHvxAsfIpc *ipc, uint32_t count)
{
    for (int i = 0; i < 10000 && socketDrops(ipc) < count; i++)
        usleep(1000);
    return socketDrops(ipc) >= count;
}


void sendTo(tHvxAsfIpc *to, const void *data, int len)
{
    tHvxAsfIpc *tx = udp();
    ASSERT_EQ(0, hvxAsfIpcConnect(tx, "127.0.0.1", hvxAsfIpcGetLocalPort(to), -1));
    ASSERT_EQ(len, hvxAsfIpcSend(tx, data, len));
    hvxAsfIpcClose(tx);
}

int openFds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

struct Rx {
    tHvxAsfIpc *ipc;
    std::vector<std::string> *log;
    tHvxAsfIpc **closeOther;
    const char *name;
};

void onReadable(void *p)
{
    auto *rx = static_cast<Rx *>(p);
    uint8_t buf[64];
    hvxAsfIpcRecv(rx->ipc, buf, sizeof buf);
    rx->log->push_back(rx->name);
    if (rx->closeOther && *rx->closeOther) {
        hvxAsfIpcClose(*rx->closeOther);
        *rx->closeOther = nullptr;
    }
}
} // namespace

TEST(Dispatcher, HigherDescriptorFirstAndCloseOfAnotherPendingHandle)
{
    std::vector<std::string> log;
    tHvxAsfIpc *low = udp();
    tHvxAsfIpc *high = udp();
    ASSERT_LT(hvxAsfIpcGetSock(low), hvxAsfIpcGetSock(high));
    Rx rxLow{low, &log, nullptr, "low"};
    Rx rxHigh{high, &log, &low, "high"}; // closes the other handle, whose callback is pending
    hvxAsfIpcSetFd(low, onReadable, &rxLow);
    hvxAsfIpcSetFd(high, onReadable, &rxHigh);
    hvxAsfIpcSetFd(high, onReadable, &rxLow); // a second registration changes nothing
    sendTo(low, "a", 1);
    sendTo(high, "b", 1);
    ASSERT_EQ(1, hvxAsfIpcCheck(low, 1000));
    ASSERT_EQ(1, hvxAsfIpcCheck(high, 1000));
    EXPECT_EQ(0, hvxAsfIpcDispatch());
    EXPECT_EQ((std::vector<std::string>{"high"}), log);
    EXPECT_EQ(nullptr, low);
    hvxAsfIpcClose(high); // unregisters
    EXPECT_EQ(0, hvxAsfIpcDispatch()); // nothing registered: one bounded wait
}

TEST(Dispatcher, CallbackMayCloseItsOwnHandle)
{
    std::vector<std::string> log;
    tHvxAsfIpc *a = udp();
    tHvxAsfIpc *b = udp();
    tHvxAsfIpc *aRef = a;
    Rx rxA{a, &log, &aRef, "a"};
    Rx rxB{b, &log, nullptr, "b"};
    hvxAsfIpcSetFd(a, onReadable, &rxA);
    hvxAsfIpcSetFd(b, onReadable, &rxB);
    sendTo(a, "x", 1);
    sendTo(b, "y", 1);
    hvxAsfIpcCheck(a, 1000);
    hvxAsfIpcCheck(b, 1000);
    EXPECT_EQ(0, hvxAsfIpcDispatch());
    EXPECT_EQ(2u, log.size());
    hvxAsfIpcClose(b);
}

TEST(Ipc, CheckWaits)
{
    tHvxAsfIpc *h = udp();
    EXPECT_EQ(0, hvxAsfIpcCheck(h, 0));
    EXPECT_EQ(0, hvxAsfIpcCheck(h, 20));
    sendTo(h, "z", 1);
    EXPECT_EQ(1, hvxAsfIpcCheck(h, 1000));
    hvxAsfIpcClose(h);
}

TEST(Ipc, EmptyNonBlockingReceiveFailsAndIsLogged)
{
    logToConsole();
    tHvxAsfIpc *h = udp();
    uint8_t b[4];
    StderrCapture cap;
    EXPECT_LT(hvxAsfIpcRecv(h, b, sizeof b), 0);
    EXPECT_NE(std::string::npos, cap.text().find("Recv failed"));
    hvxAsfIpcClose(h);
}

TEST(Ipc, OversizedDatagramIsDroppedNotCut)
{
    logToConsole();
    tHvxAsfIpc *h = udp();
    uint8_t big[64];
    memset(big, 0x5A, sizeof big);
    sendTo(h, big, sizeof big);
    sendTo(h, "next", 4);
    ASSERT_EQ(1, hvxAsfIpcCheck(h, 1000));
    uint8_t b[16];
    StderrCapture cap;
    errno = EEXIST; // whatever an earlier call left: a caller's report must not show it
    EXPECT_EQ(-1, hvxAsfIpcRecv(h, b, sizeof b));
    EXPECT_EQ(EMSGSIZE, errno);
    EXPECT_NE(std::string::npos, cap.text().find("Dropped datagram of 64 bytes, larger than the 16-byte buffer"));
    // The cut datagram is gone; the next one arrives whole.
    ASSERT_EQ(1, hvxAsfIpcCheck(h, 1000));
    EXPECT_EQ(4, hvxAsfIpcRecv(h, b, sizeof b));
    EXPECT_EQ(0, memcmp(b, "next", 4));
    // A datagram that fills the buffer exactly is whole.
    sendTo(h, big, sizeof b);
    ASSERT_EQ(1, hvxAsfIpcCheck(h, 1000));
    EXPECT_EQ((int)sizeof b, hvxAsfIpcRecv(h, b, sizeof b));
    hvxAsfIpcClose(h);
}

// A connected datagram handle takes only what its peer sends after the
// connect: what was queued before (from anyone, the peer included: a late
// answer to the port's earlier user) and what another sender sends are
// dropped unread, with one line; the socket stays unconnected on the any
// address, and its kernel filter drops another sender's datagrams before
// they wake it or fill its queue. So too in either setting of the ports.
void connectedHandleTakesOnlyItsPeersAnswer();
TEST(Ipc, ConnectedHandleTakesOnlyItsPeersAnswer)
{
    for (int start : {1024, 0}) {
        SCOPED_TRACE("ip_unprivileged_port_start " + std::to_string(start));
        PortStart setting(start);
        connectedHandleTakesOnlyItsPeersAnswer();
    }
}

void connectedHandleTakesOnlyItsPeersAnswer()
{
    logToConsole();
    tHvxAsfIpc *client = udp(), *peer = udp(), *other = udp();
    auto send = [&](tHvxAsfIpc *from, const char *text) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)hvxAsfIpcGetLocalPort(client));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return hvxAsfIpcSendTo(hvxAsfIpcGetSock(from), text, (int)std::strlen(text), &to);
    };
    ASSERT_EQ(5, send(other, "early"));
    ASSERT_EQ(5, send(peer, "stale"));
    ASSERT_EQ(1, hvxAsfIpcCheck(client, 1000));
    StderrCapture cap;
    int peerPort = hvxAsfIpcGetLocalPort(peer);
    ASSERT_EQ(0, hvxAsfIpcConnect(client, "127.0.0.1", peerPort, -1));
    ASSERT_EQ(4, send(other, "late"));
    ASSERT_EQ(6, send(peer, "answer"));
    ASSERT_EQ(1, hvxAsfIpcCheck(client, 1000));
    char got[16] = {};
    ASSERT_EQ(6, hvxAsfIpcRecv(client, got, sizeof got)) << got;
    EXPECT_EQ(std::string("answer"), std::string(got, 6));
    EXPECT_EQ(0, hvxAsfIpcCheck(client, 20)); // nothing else waits
    std::string text = cap.text();
    EXPECT_NE(std::string::npos, text.find("Dropped 2 datagrams queued before the connect to 127.0.0.1:" +
                                           std::to_string(peerPort)))
        << text;
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("Dropped", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(1u, lines) << text;
    // Root's own datagrams, sent to the client by mistake: none is queued.
    const uint32_t before = socketDrops(client);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(4, send(other, "late"));
    ASSERT_TRUE(awaitDrops(client, before + 1000)) << "queued: " << socketDrops(client) - before << " dropped";
    EXPECT_EQ(0, hvxAsfIpcCheck(client, 0));
    for (tHvxAsfIpc *h : {client, peer, other})
        hvxAsfIpcClose(h);
}

TEST(Ipc, PublishConnectAcceptAnswer)
{
    logToConsole();
    tHvxAsfIpc *server = udp();
    tHvxAsfIpc *client = udp();
    StderrCapture cap;
    EXPECT_EQ(-1, hvxAsfIpcConnect(client, "127.0.0.1", (int)HVX_ASF_PID_ZAQ, 1001));
    EXPECT_NE(std::string::npos, cap.text().find("Port Map Get failed"));
    cap.restore();
    ASSERT_EQ(0, hvxAsfIpcListen(server, HVX_ASF_PID_ZAQ, 1001));
    EXPECT_EQ(hvxAsfIpcGetLocalPort(server), hvxAsfPmGetPort(nullptr, HVX_ASF_PID_ZAQ, 1001, 17));
    ASSERT_EQ(0, hvxAsfIpcConnect(client, "localhost", (int)HVX_ASF_PID_ZAQ, 1001)); // the same handle, later

    uint8_t msg[8];
    hvxAsfPut32(hvxAsfPut16(hvxAsfPut16(msg, 0x0606), 8), 0xCAFE);
    ASSERT_EQ(8, hvxAsfIpcSend(client, msg, 8));
    ASSERT_EQ(1, hvxAsfIpcCheck(server, 1000));
    tHvxAsfIpc *peer = hvxAsfIpcAccept(server);
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(0x0606, hvxAsfIpcGetMsgType(peer));
    EXPECT_EQ(8, hvxAsfIpcGetMsgLen(peer));
    EXPECT_EQ(1, hvxAsfIpcCheck(server, 1)); // still queued after the peek
    uint8_t got[16];
    ASSERT_EQ(8, hvxAsfIpcRecv(peer, got, sizeof got));
    ASSERT_EQ(3, hvxAsfIpcSend(peer, "ack", 3)); // reaches the sender
    hvxAsfIpcClose(peer);                        // leaves the listener's socket open
    ASSERT_EQ(1, hvxAsfIpcCheck(client, 1000));
    EXPECT_EQ(3, hvxAsfIpcRecv(client, got, sizeof got));
    EXPECT_EQ(0, hvxAsfIpcCheck(server, 1));

    // A short datagram has no header to peek.
    sendTo(server, "\x01", 1);
    hvxAsfIpcCheck(server, 1000);
    peer = hvxAsfIpcAccept(server);
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(-1, hvxAsfIpcGetMsgType(peer));
    EXPECT_EQ(-1, hvxAsfIpcGetMsgLen(peer));
    hvxAsfIpcRecv(peer, got, sizeof got);
    hvxAsfIpcClose(peer);

    hvxAsfIpcClose(server); // clears the published port
    EXPECT_EQ(-1, hvxAsfPmGetPort(nullptr, HVX_ASF_PID_ZAQ, 1001, 17));
    tHvxAsfIpc *late = udp();
    EXPECT_EQ(-1, hvxAsfIpcConnect(late, "127.0.0.1", (int)HVX_ASF_PID_ZAQ, 1001));
    hvxAsfIpcClose(late);
    hvxAsfIpcClose(client);
}

// A datagram accepted costs no descriptor: the handle reads and answers
// through its listener's socket. Kept past its listener, or asked for its
// descriptor, it holds one of its own and still answers from the port.
TEST(Ipc, AcceptedDatagramBorrowsItsListenersSocket)
{
    tHvxAsfIpc *server = udp(), *client = udp();
    ASSERT_EQ(0, hvxAsfIpcConnect(client, "127.0.0.1", hvxAsfIpcGetLocalPort(server), -1));
    uint8_t got[16];
    for (bool keepPastListener : {false, true}) {
        ASSERT_EQ(4, hvxAsfIpcSend(client, "\x01\x00\x00\x04", 4));
        ASSERT_EQ(1, hvxAsfIpcCheck(server, 1000));
        int before = openFds();
        tHvxAsfIpc *peer = hvxAsfIpcAccept(server);
        ASSERT_NE(nullptr, peer);
        EXPECT_EQ(before, openFds());
        ASSERT_EQ(4, hvxAsfIpcRecv(peer, got, sizeof got));
        if (keepPastListener) {
            int port = hvxAsfIpcGetLocalPort(server);
            hvxAsfIpcClose(server);
            server = nullptr;
            // The listener's descriptor went to the handle; the socket that
            // kept IPv6 off its port closed with the listener.
            EXPECT_EQ(before - 1, openFds());
            EXPECT_EQ(port, hvxAsfIpcGetLocalPort(peer));
        }
        ASSERT_EQ(3, hvxAsfIpcSend(peer, "ack", 3));
        ASSERT_EQ(1, hvxAsfIpcCheck(client, 1000));
        EXPECT_EQ(3, hvxAsfIpcRecv(client, got, sizeof got));
        hvxAsfIpcClose(peer);
        EXPECT_EQ(before - (keepPastListener ? 2 : 0), openFds());
    }
    hvxAsfIpcClose(client);

    // Asked for its descriptor, it gets its own, which closes with it.
    server = udp();
    sendTo(server, "\x01\x00\x00\x04", 4);
    ASSERT_EQ(1, hvxAsfIpcCheck(server, 1000));
    tHvxAsfIpc *peer = hvxAsfIpcAccept(server);
    int own = hvxAsfIpcGetSock(peer);
    EXPECT_NE(hvxAsfIpcGetSock(server), own);
    EXPECT_EQ(own, hvxAsfIpcGetSock(peer));
    hvxAsfIpcClose(peer);
    EXPECT_EQ(-1, fcntl(own, F_GETFD));
    EXPECT_EQ(4, hvxAsfIpcRecv(server, got, sizeof got)); // the datagram is still the listener's
    hvxAsfIpcClose(server);
}

// One call reads the next datagram whole and keeps its sender for the check;
// one too long for the buffer is dropped with its sender still known.
TEST(Ipc, RecvNextReadsWithTheSender)
{
    tHvxAsfIpc *server = udp(), *client = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(client, HVX_ASF_PID_ZAQ, 1001));
    ASSERT_EQ(0, hvxAsfIpcConnect(client, "127.0.0.1", hvxAsfIpcGetLocalPort(server), -1));
    uint8_t got[8];
    errno = 0;
    EXPECT_EQ(-1, hvxAsfIpcRecvNext(server, got, sizeof got));
    EXPECT_EQ(EAGAIN, errno);
    ASSERT_EQ(6, hvxAsfIpcSend(client, "\x06\x01\x00\x06ok", 6));
    ASSERT_EQ(1, hvxAsfIpcCheck(server, 1000));
    ASSERT_EQ(6, hvxAsfIpcRecvNext(server, got, sizeof got));
    EXPECT_EQ(0, std::memcmp(got, "\x06\x01\x00\x06ok", 6));
    EXPECT_EQ(0x0601, hvxAsfIpcGetMsgType(server));
    EXPECT_EQ(6, hvxAsfIpcGetMsgLen(server));
    EXPECT_EQ(0, hvxAsfIpcSenderCheck(server, HVX_ASF_PID_ZAQ, 1001));
    EXPECT_EQ(-1, hvxAsfIpcSenderCheck(server, HVX_ASF_PID_VEM, 1001));
    EXPECT_EQ(0, hvxAsfIpcCheck(server, 1)); // read, not peeked

    ASSERT_EQ(12, hvxAsfIpcSend(client, "\x06\x02\x00\x0ctoo long", 12));
    ASSERT_EQ(1, hvxAsfIpcCheck(server, 1000));
    errno = 0;
    EXPECT_EQ(-1, hvxAsfIpcRecvNext(server, got, sizeof got));
    EXPECT_EQ(EMSGSIZE, errno);
    EXPECT_EQ(0x0602, hvxAsfIpcGetMsgType(server));
    EXPECT_EQ(0, hvxAsfIpcSenderCheck(server, HVX_ASF_PID_ZAQ, 1001));
    EXPECT_EQ(0, hvxAsfIpcCheck(server, 1)); // dropped
    hvxAsfIpcClose(client);
    hvxAsfIpcClose(server);
}

// After a read of the next datagram, a handle for it answers its sender,
// whatever waits behind it.
TEST(Ipc, AcceptAfterRecvNextAnswersTheDatagramRead)
{
    tHvxAsfIpc *server = udp(), *first = udp(), *second = udp();
    const int port = hvxAsfIpcGetLocalPort(server);
    ASSERT_EQ(0, hvxAsfIpcConnect(first, "127.0.0.1", port, -1));
    ASSERT_EQ(0, hvxAsfIpcConnect(second, "127.0.0.1", port, -1));
    ASSERT_EQ(4, hvxAsfIpcSend(first, "\x06\x01\x00\x04", 4));
    ASSERT_EQ(1, hvxAsfIpcCheck(server, 1000));
    uint8_t got[8];
    ASSERT_EQ(4, hvxAsfIpcRecvNext(server, got, sizeof got));
    ASSERT_EQ(4, hvxAsfIpcSend(second, "\x06\x02\x00\x04", 4));
    ASSERT_EQ(1, hvxAsfIpcCheck(server, 1000)); // the second waits
    tHvxAsfIpc *peer = hvxAsfIpcAccept(server);
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(0x0601, hvxAsfIpcGetMsgType(peer));
    EXPECT_EQ(0, hvxAsfIpcSenderCheck(peer, 0, -1));
    ASSERT_EQ(3, hvxAsfIpcSend(peer, "ack", 3));
    hvxAsfIpcClose(peer);
    ASSERT_EQ(1, hvxAsfIpcCheck(first, 1000));
    EXPECT_EQ(3, hvxAsfIpcRecv(first, got, sizeof got));
    ASSERT_EQ(4, hvxAsfIpcRecvNext(server, got, sizeof got)); // left for the next read
    EXPECT_EQ(0x0602, hvxAsfIpcGetMsgType(server));
    hvxAsfIpcClose(first);
    hvxAsfIpcClose(second);
    hvxAsfIpcClose(server);
}

// The key blocks a daemon receives leave no copy in the thread's buffer that
// datagrams are read into whole to check their tags, whichever way they are
// read (a peek copies the whole datagram there as well).
TEST(Ipc, ReadsLeaveNoMessageInTheThreadsBuffer)
{
    std::vector<uint8_t> msg = {0x06, 0x04, 0x00, 36};
    for (int i = 0; i < 32; i++)
        msg.push_back((uint8_t)(0xc3 ^ (i * 29)));
    const std::vector<uint8_t> key(msg.begin() + 4, msg.end());
    struct Case {
        const char *what;
        std::function<bool(tHvxAsfIpc *)> read; // true when it read the message
    } cases[] = {
        {"read with its sender", [&](tHvxAsfIpc *s) {
             uint8_t got[64];
             return hvxAsfIpcRecvNext(s, got, sizeof got) == (int)msg.size();
         }},
        {"peeked, accepted and read", [&](tHvxAsfIpc *s) {
             uint8_t got[64];
             if (hvxAsfIpcPeekNext(s) != 1)
                 return false;
             tHvxAsfIpc *peer = hvxAsfIpcAccept(s);
             bool read = peer != nullptr && hvxAsfIpcRecv(peer, got, sizeof got) == (int)msg.size();
             hvxAsfIpcClose(peer);
             return read;
         }},
        {"header peeked, then discarded", [&](tHvxAsfIpc *s) { return hvxAsfIpcPeekNext(s) == 1 && hvxAsfIpcDiscard(s) == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tHvxAsfIpc *server = udp();
        sendTo(server, msg.data(), (int)msg.size());
        ASSERT_EQ(1, hvxAsfIpcCheck(server, 1000));
        ASSERT_TRUE(c.read(server));
        size_t size = 0;
        const uint8_t *buf = hvxasf::recvBufferOfThread(&size);
        ASSERT_NE(nullptr, buf);
        EXPECT_EQ(buf + size, std::search(buf, buf + size, key.begin(), key.end())) << "the key block is still there";
        hvxAsfIpcClose(server);
    }
}

// A datagram read and refused by its sender is answered by no one: a handle
// accepted later is for the datagram that waits then, not a stale one for
// the refused sender (as a daemon's check of a root tool sending as the
// agent refuses it). Each way a read can end the same.
TEST(Ipc, AcceptAfterARefusedReadIsForTheWaitingDatagram)
{
    struct Case {
        const char *what;
        const char *refused; // what the refused sender sends
        int len;
        int size; // the read's room
    } cases[] = {
        {"read whole", "\x06\x01\x00\x04", 4, 8},
        {"too long, dropped", "\x06\x01\x00\x0ctoo long", 12, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tHvxAsfIpc *server = udp(), *agent = udp(), *tool = udp();
        ASSERT_EQ(0, hvxAsfIpcListen(agent, HVX_ASF_PID_ZAQ, 1001));
        ASSERT_EQ(0, hvxAsfIpcConnect(agent, "127.0.0.1", hvxAsfIpcGetLocalPort(server), -1));
        ASSERT_EQ(0, hvxAsfIpcConnect(tool, "127.0.0.1", hvxAsfIpcGetLocalPort(server), -1));
        ASSERT_EQ(c.len, hvxAsfIpcSend(tool, c.refused, c.len));
        ASSERT_EQ(1, hvxAsfIpcCheck(server, 1000));
        uint8_t got[8];
        hvxAsfIpcRecvNext(server, got, c.size);
        ASSERT_EQ(0x0601, hvxAsfIpcGetMsgType(server));
        ASSERT_EQ(-1, hvxAsfIpcSenderCheck(server, HVX_ASF_PID_ZAQ, 1001)); // refused
        ASSERT_EQ(4, hvxAsfIpcSend(agent, "\x06\x02\x00\x04", 4));
        ASSERT_EQ(1, hvxAsfIpcCheck(server, 1000));
        tHvxAsfIpc *peer = hvxAsfIpcAccept(server);
        ASSERT_NE(nullptr, peer);
        EXPECT_EQ(0x0602, hvxAsfIpcGetMsgType(peer));
        EXPECT_EQ(0, hvxAsfIpcSenderCheck(peer, HVX_ASF_PID_ZAQ, 1001));
        ASSERT_EQ(3, hvxAsfIpcSend(peer, "ack", 3));
        EXPECT_EQ(4, hvxAsfIpcRecv(peer, got, sizeof got)); // the datagram it stands for
        hvxAsfIpcClose(peer);
        EXPECT_EQ(0, hvxAsfIpcCheck(tool, 1)) << "the refused sender was answered";
        ASSERT_EQ(1, hvxAsfIpcCheck(agent, 1000));
        EXPECT_EQ(3, hvxAsfIpcRecv(agent, got, sizeof got));
        hvxAsfIpcClose(tool);
        hvxAsfIpcClose(agent);
        hvxAsfIpcClose(server);
    }
}

namespace {
// Who sent the datagram waiting at `to`: the sender check of its peek for
// (programId, 1001), or for root alone with programId 0.
int senderCheck(tHvxAsfIpc *to, uint32_t programId, std::string *from = nullptr)
{
    if (hvxAsfIpcCheck(to, 1000) != 1)
        return -2;
    tHvxAsfIpc *peer = hvxAsfIpcAccept(to);
    int rc = hvxAsfIpcSenderCheck(peer, programId, 1001);
    if (from != nullptr) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        recvfrom(hvxAsfIpcGetSock(to), nullptr, 0, MSG_PEEK, reinterpret_cast<sockaddr *>(&a), &len);
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        *from = std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
    }
    uint8_t got[16];
    hvxAsfIpcRecv(peer, got, sizeof got);
    hvxAsfIpcClose(peer);
    return rc;
}
} // namespace

// A shared handle sends from its owner's published port to the port its
// peer has published at the time; the receiver tells the published root
// socket from another root socket and from a socket of another user.
TEST(Ipc, SharedHandleAndSenderCheck)
{
    tHvxAsfIpc *agent = udp(), *vem = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(agent, HVX_ASF_PID_ZAQ, 1001));
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    // No second socket, not even root's, can share a published port.
    int second = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(second, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons((uint16_t)hvxAsfIpcGetLocalPort(agent));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(0, bind(second, reinterpret_cast<sockaddr *>(&at), sizeof at));
    close(second);
    tHvxAsfIpc *toVem = hvxAsfIpcOpenShared(agent);
    ASSERT_NE(nullptr, toVem);
    ASSERT_EQ(0, hvxAsfIpcConnect(toVem, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001));
    ASSERT_EQ(4, hvxAsfIpcSend(toVem, "\x06\x01\x00\x04", 4));
    EXPECT_EQ(0, senderCheck(vem, HVX_ASF_PID_ZAQ));
    ASSERT_EQ(4, hvxAsfIpcSend(toVem, "\x06\x01\x00\x04", 4));
    EXPECT_EQ(-1, senderCheck(vem, HVX_ASF_PID_VEM));
    sendTo(vem, "\x01\x00\x00\x04", 4); // another root socket, marked
    EXPECT_EQ(0, senderCheck(vem, 0));
    sendTo(vem, "\x06\x01\x00\x04", 4);
    EXPECT_EQ(-1, senderCheck(vem, HVX_ASF_PID_ZAQ));
    sendTo(agent, "\x00\x30\x00\x04", 4); // the owner's socket still takes any sender
    EXPECT_EQ(0, senderCheck(agent, 0));


    // vem starts again on another port: the shared handle follows it.
    hvxAsfIpcClose(vem);
    vem = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    ASSERT_EQ(4, hvxAsfIpcSend(toVem, "\x06\x01\x00\x04", 4));
    EXPECT_EQ(0, senderCheck(vem, HVX_ASF_PID_ZAQ));
    hvxAsfIpcClose(vem);
    EXPECT_EQ(-1, hvxAsfIpcSend(toVem, "\x06\x01\x00\x04", 4)); // no port published
    hvxAsfIpcClose(toVem);
    hvxAsfIpcClose(agent);
}

namespace {

// A UDP socket of `family` on the wildcard address at `port`, with
// SO_REUSEADDR, optionally IPv6 only.
int wildcard(int family, uint16_t port, bool v6only = false)
{
    int fd = socket(family, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (v6only)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a6{};
    sockaddr_in a4{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    int rc = family == AF_INET6 ? bind(fd, reinterpret_cast<sockaddr *>(&a6), sizeof a6)
                                : bind(fd, reinterpret_cast<sockaddr *>(&a4), sizeof a4);
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void sendFrom(int fd, tHvxAsfIpc *to)
{
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons((uint16_t)hvxAsfIpcGetLocalPort(to));
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &a6.sin6_addr);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = a6.sin6_port;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_storage me{};
    socklen_t len = sizeof me;
    getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len);
    ssize_t n = me.ss_family == AF_INET6
                    ? sendto(fd, "\x01\x00\x00\x04", 4, 0, reinterpret_cast<sockaddr *>(&a6), sizeof a6)
                    : sendto(fd, "\x01\x00\x00\x04", 4, 0, reinterpret_cast<sockaddr *>(&a4), sizeof a4);
    ASSERT_EQ(4, n);
}

} // namespace

// The system's mark proves a privileged sender, in either setting of the
// ports: a daemon's socket reads root's marked datagram, and its kernel
// filter drops an unmarked one, root's or a user's, before it is queued
// (and counts it). No user can set the mark: not by the socket option, not
// by a control message on a send, not from a user namespace of its own;
// and a user's program of the system says it cannot and opens nothing.
// Before, where no port was reserved, root's and the user's unmarked
// datagrams were read and judged by their port.
TEST(Ipc, TheMarkProvesAPrivilegedSenderInEverySetting)
{
    for (int start : {1024, 0}) {
        SCOPED_TRACE("ip_unprivileged_port_start " + std::to_string(start));
        PortStart setting(start);
        tHvxAsfIpc *vem = udp();
        ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
        const uint16_t port = (uint16_t)hvxAsfIpcGetLocalPort(vem);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        uint32_t drops = socketDrops(vem);

        int plain = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); // root's, unmarked
        ASSERT_EQ(4, sendto(plain, "\x01\x00\x00\x04", 4, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
        close(plain);
        ASSERT_TRUE(awaitDrops(vem, ++drops)) << "root's unmarked datagram was not dropped";
        EXPECT_EQ(0, hvxAsfIpcCheck(vem, 0));
        int marked = markedSocket();
        ASSERT_GE(marked, 0);
        ASSERT_EQ(4, hvxAsfIpcSendTo(marked, "\x01\x00\x00\x04", 4, &to));
        close(marked);
        EXPECT_EQ(0, senderCheck(vem, 0));

        // What nobody's attempts gave (errno, or 0), in shared memory.
        struct Tried {
            int option, control, userNs, open, openErrno;
        };
        auto *tried = static_cast<Tried *>(
            mmap(nullptr, sizeof(Tried), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(MAP_FAILED, tried);
        hvxtest::HeldByNobody user([&] {
            uint32_t mark = HVX_ASF_IPC_MARK;
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            tried->option = setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0 ? 0 : errno;
            tried->control = sendWithControl(fd, to, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 4 ? 0 : errno;
            logToConsole();
            tHvxAsfIpc *tool = udp();
            tried->open = tool == nullptr ? 0 : 1;
            tried->openErrno = errno;
            // The same datagram without the mark: sent, and dropped there.
            bool sent = sendto(fd, "\x01\x00\x00\x04", 4, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == 4;
            // Last, as it changes what this child is: a user namespace of
            // its own, where it holds every capability, but over none of
            // this network namespace. Where users may make none, -1.
            tried->userNs = -1;
            if (unshare(CLONE_NEWUSER) == 0) {
                int fd2 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                tried->userNs = setsockopt(fd2, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0 ? 0 : errno;
            }
            return sent;
        });
        ASSERT_TRUE(user.took()) << "nobody could not send";
        EXPECT_EQ(EPERM, tried->option);
        EXPECT_EQ(EPERM, tried->control);
        if (tried->userNs == -1) {
            std::printf("users may make no user namespace here: that case was not tried\n");
        } else {
            EXPECT_EQ(EPERM, tried->userNs);
        }
        EXPECT_EQ(0, tried->open) << "nobody opened a loopback handle";
        EXPECT_EQ(EPERM, tried->openErrno);
        ASSERT_TRUE(awaitDrops(vem, ++drops)) << "nobody's datagram was not dropped";
        EXPECT_EQ(0, hvxAsfIpcCheck(vem, 0));
        munmap(tried, sizeof(Tried));
        hvxAsfIpcClose(vem);
    }
}

// A program that cannot mark says so in one line that names the capability
// it lacks, and opens no loopback handle.
TEST(Ipc, NoMarkIsSaidWithTheCapability)
{
    StderrCapture cap;
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        hvxtest::becomeNobody(parent);
        logToConsole();
        tHvxAsfIpc *a = udp(), *b = udp();
        _exit(a == nullptr && b == nullptr && errno == EPERM ? 0 : 1);
    }
    int st = -1;
    ASSERT_EQ(child, waitpid(child, &st, 0));
    std::string said = cap.text();
    cap.restore();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << said;
    const std::string line = "Cannot mark loopback datagrams (SO_MARK needs CAP_NET_ADMIN or CAP_NET_RAW over the "
                             "user namespace that owns the network namespace)";
    size_t first = said.find(line);
    EXPECT_NE(std::string::npos, first) << said;
    EXPECT_EQ(std::string::npos, said.find(line, first + 1)) << said;
    EXPECT_EQ(std::string::npos, said.find("Bind failed")) << said;
}

// The UDP counters of /proc/net/snmp, with `queueDrops` receive-buffer
// errors.
std::string snmpText(unsigned long long queueDrops = 0)
{
    return "Ip: Forwarding DefaultTTL\nIp: 1 64\n"
           "Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors InCsumErrors IgnoredMulti "
           "MemErrors\nUdp: 20 0 0 21 " +
           std::to_string(queueDrops) + " 0 0 0 0\n";
}

// /proc as a busy machine shows it, for the waits below: the loopback
// device's receive drops, and two processors' input queues, each a list of
// lengths read in turn (the last one stays; none: empty).
struct BusyProc {
    static inline unsigned long long loDrops = 0;
    static inline std::vector<unsigned> backlogs[2];
    static inline int softnetReads = 0;
    static int read(const char *path, char *buf, int size)
    {
        std::string t;
        if (std::strcmp(path, "/proc/net/dev") == 0) {
            t = "Inter-|   Receive                                                |  Transmit\n"
                " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
                "colls carrier compressed\n"
                "  eth0:    9000      90    0    7    0     0          0         0     9000      90    0    0    0     "
                "0       0          0\n"
                "    lo:    1200      12    0 " +
                std::to_string(loDrops) + "    0     0          0         0     1200      12    0    0    0     0       "
                                          "0          0\n";
        } else if (std::strcmp(path, "/proc/net/softnet_stat") == 0) {
            for (unsigned cpu = 0; cpu < 2; cpu++) {
                std::vector<unsigned> &b = backlogs[cpu];
                unsigned now = b.empty() ? 0 : b[std::min<size_t>((size_t)softnetReads, b.size() - 1)];
                char row[160];
                std::snprintf(row, sizeof row,
                              "000000ff 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
                              "00000000 00000000 %08x %08x\n",
                              now, cpu);
                t += row;
            }
            softnetReads++;
        } else if (std::strcmp(path, "/proc/net/snmp") == 0) {
            t = snmpText();
        } else {
            errno = ENOENT;
            return -1;
        }
        int n = std::min((int)t.size(), size);
        std::memcpy(buf, t.data(), (size_t)n);
        return n;
    }
    explicit BusyProc(std::vector<unsigned> cpu0 = {}, std::vector<unsigned> cpu1 = {})
    {
        loDrops = 5;
        backlogs[0] = std::move(cpu0);
        backlogs[1] = std::move(cpu1);
        softnetReads = 0;
        hvxAsfIpcSetProcReader(read);
    }
    ~BusyProc() { hvxAsfIpcSetProcReader(nullptr); }
};

// A sender learns when the daemon has read its datagram: the daemon takes
// it off its socket as it reads it, in either setting of the ports.
TEST(Ipc, SenderLearnsWhenThePeerHasReadItsDatagram)
{
    for (int start : {1024, 0}) {
        SCOPED_TRACE("ip_unprivileged_port_start " + std::to_string(start));
        PortStart setting(start);
        tHvxAsfIpc *vem = udp();
        ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
        tHvxAsfIpc *tool = udp();
        ASSERT_EQ(0, hvxAsfIpcConnect(tool, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001));
        // The input queues are the machine's: other namespaces' loopback
        // traffic may keep one from being seen empty for a while. The wait
        // ends the moment its sign comes, so a long bound costs nothing.
        const int signMs = 10000;
        EXPECT_EQ(1, hvxAsfIpcAwaitPeerQueueEmpty(tool, signMs));
        ASSERT_EQ(4, hvxAsfIpcSend(tool, "\x01\x00\x00\x04", 4));
        ASSERT_EQ(1, hvxAsfIpcCheck(vem, 1000));
        ASSERT_EQ(1, hvxAsfIpcPeekNext(vem));
        EXPECT_EQ(0, hvxAsfIpcSenderCheck(vem, 0, 1001));
        {
            BusyProc idle; // every input queue empty: only the waiting datagram can hold the wait
            EXPECT_EQ(0, hvxAsfIpcAwaitPeerQueueEmpty(tool, 50)) << "peeked, not yet taken";
        }
        EXPECT_EQ(0, hvxAsfIpcDiscard(vem));
        EXPECT_EQ(1, hvxAsfIpcAwaitPeerQueueEmpty(tool, signMs));
        hvxAsfIpcClose(tool);
        hvxAsfIpcClose(vem);
    }
}

// A sign that the peer read a datagram holds only if the peer's socket
// dropped nothing of ours since the mark: a datagram sent to a full queue
// is lost, and the queue then drained shows nothing of it. A drop ends the
// wait at once; without one, the datagram is seen on the socket, then
// taken off. The peer's socket also counts what its filter dropped (any
// user's unmarked datagrams), which cannot have been ours: a user's flood
// fails no sign.
TEST(Ipc, SenderLearnsWhenThePeerDroppedWhatItSent)
{
    tHvxAsfIpc *vem = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    int small = 1; // the smallest queue the kernel gives: a few datagrams
    ASSERT_EQ(0, setsockopt(hvxAsfIpcGetSock(vem), SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    tHvxAsfIpc *tool = udp();
    ASSERT_EQ(0, hvxAsfIpcConnect(tool, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001));
    auto drain = [&] {
        while (hvxAsfIpcPeekNext(vem) == 1)
            hvxAsfIpcDiscard(vem);
    };

    ASSERT_EQ(0, hvxAsfIpcMarkPeerDrops(tool));
    ASSERT_EQ(4, hvxAsfIpcSend(tool, "\x01\x0a\x00\x04", 4));
    EXPECT_EQ(1, hvxAsfIpcAwaitPeerQueued(tool, 1000));
    EXPECT_EQ(0, hvxAsfIpcAwaitPeerQueueEmpty(tool, 20)) << "still waiting on the socket";
    drain();
    EXPECT_EQ(1, hvxAsfIpcAwaitPeerQueueEmpty(tool, 1000));
    EXPECT_EQ(0, hvxAsfIpcPeerDropped(tool));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)hvxAsfIpcGetLocalPort(vem));
    const char junk[4] = {}; // as long as what the tool sends, so that neither fits once one is dropped

    // A user's flood, dropped by the filter: counted at the socket, no sign.
    ASSERT_EQ(0, hvxAsfIpcMarkPeerDrops(tool));
    const uint32_t before = socketDrops(vem);
    hvxtest::HeldByNobody user([&] {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        for (int i = 0; i < 64; i++)
            sendto(fd, junk, sizeof junk, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        return true;
    });
    ASSERT_TRUE(user.took());
    ASSERT_TRUE(awaitDrops(vem, before + 64));
    ASSERT_EQ(4, hvxAsfIpcSend(tool, "\x01\x0a\x00\x04", 4));
    EXPECT_EQ(0, hvxAsfIpcPeerDropped(tool)) << "the user's dropped datagrams taken for ours";
    drain();
    EXPECT_EQ(1, hvxAsfIpcAwaitPeerQueueEmpty(tool, 10000));

    // Root's datagrams that fill the queue: one more may be lost.
    int other = markedSocket();
    ASSERT_GE(other, 0);
    ASSERT_EQ(0, hvxAsfIpcMarkPeerDrops(tool));
    for (int i = 0; i < 64 && hvxAsfIpcPeerDropped(tool) == 0; i++)
        sendto(other, junk, sizeof junk, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    ASSERT_EQ(1, hvxAsfIpcPeerDropped(tool)) << "the queue never filled";
    ASSERT_EQ(0, hvxAsfIpcMarkPeerDrops(tool));
    ASSERT_EQ(4, hvxAsfIpcSend(tool, "\x01\x0a\x00\x04", 4)); // to the full queue
    drain();
    EXPECT_EQ(-2, hvxAsfIpcAwaitPeerQueueEmpty(tool, 60000));
    EXPECT_EQ(-2, hvxAsfIpcAwaitPeerQueued(tool, 60000));
    EXPECT_EQ(1, hvxAsfIpcPeerDropped(tool));
    close(other);
    hvxAsfIpcClose(tool);
    hvxAsfIpcClose(vem);
}

// A datagram lost at a full input queue never reaches a socket, so the
// daemon's socket counts nothing: the loopback device's receive drops alone
// tell that the datagram may have been lost.
TEST(Ipc, LoopbackDropsAloneMakeTheSendLost)
{
    BusyProc proc;
    tHvxAsfIpc *vem = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    tHvxAsfIpc *tool = udp();
    ASSERT_EQ(0, hvxAsfIpcConnect(tool, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001));
    ASSERT_EQ(0, hvxAsfIpcMarkPeerDrops(tool));
    ASSERT_EQ(4, hvxAsfIpcSend(tool, "\x01\x0a\x00\x04", 4));
    EXPECT_EQ(0, hvxAsfIpcPeerDropped(tool));
    EXPECT_EQ(1, hvxAsfIpcAwaitPeerQueued(tool, 1000));
    BusyProc::loDrops++;
    EXPECT_EQ(1, hvxAsfIpcPeerDropped(tool));
    EXPECT_EQ(-2, hvxAsfIpcAwaitPeerQueued(tool, 1000));
    while (hvxAsfIpcPeekNext(vem) == 1)
        hvxAsfIpcDiscard(vem);
    EXPECT_EQ(-2, hvxAsfIpcAwaitPeerQueueEmpty(tool, 1000));
    hvxAsfIpcClose(tool);
    hvxAsfIpcClose(vem);
}

// Under load the kernel defers its network work, and a datagram to loopback
// waits in a processor's input queue after the send returned: what the
// peer's socket shows proves nothing until every processor's queue was seen
// empty after the send. Once seen empty, a queue that fills again (others'
// datagrams) holds nothing of ours.
TEST(Ipc, SignWaitsUntilEveryInputQueueWasSeenEmpty)
{
    tHvxAsfIpc *vem = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    tHvxAsfIpc *tool = udp();
    ASSERT_EQ(0, hvxAsfIpcConnect(tool, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001));
    {
        BusyProc proc({0}, {3});
        ASSERT_EQ(0, hvxAsfIpcMarkPeerDrops(tool));
        ASSERT_EQ(4, hvxAsfIpcSend(tool, "\x01\x0a\x00\x04", 4));
        EXPECT_EQ(0, hvxAsfIpcAwaitPeerQueued(tool, 100)) << "a processor's queue never emptied";
        EXPECT_EQ(0, hvxAsfIpcAwaitPeerQueueEmpty(tool, 100));
        EXPECT_GT(BusyProc::softnetReads, 2);
    }
    while (hvxAsfIpcPeekNext(vem) == 1)
        hvxAsfIpcDiscard(vem);
    {
        // Processor 0 empties at the third reading, processor 1 at the fifth
        // and fills again at the sixth.
        BusyProc proc({2, 2, 0, 4, 4, 4}, {1, 1, 1, 1, 0, 6});
        ASSERT_EQ(0, hvxAsfIpcMarkPeerDrops(tool));
        ASSERT_EQ(4, hvxAsfIpcSend(tool, "\x01\x0a\x00\x04", 4));
        EXPECT_EQ(1, hvxAsfIpcAwaitPeerQueued(tool, 5000));
        EXPECT_GE(BusyProc::softnetReads, 5) << "taken before processor 1's queue was seen empty";
    }
    hvxAsfIpcClose(tool);
    hvxAsfIpcClose(vem);
}

// An older kernel's softnet_stat, without the queue lengths: the sign is
// not waited for until the queues were seen empty, and that is said once in
// a process, not at every wait.
TEST(Ipc, InputQueuesNotShownAreSaidOnce)
{
    StderrCapture cap;
    pid_t child = fork();
    if (child == 0) {
        logToConsole();
        hvxAsfIpcSetProcReader([](const char *path, char *buf, int size) -> int {
            std::string t = std::strcmp(path, "/proc/net/dev") == 0
                                ? "    lo:    1200      12    0 0    0     0          0         0\n"
                            : std::strcmp(path, "/proc/net/snmp") == 0
                                ? snmpText()
                                : "000000ff 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
                                  "00000000 00000000\n";
            int n = std::min((int)t.size(), size);
            std::memcpy(buf, t.data(), (size_t)n);
            return n;
        });
        tHvxAsfIpc *vem = udp();
        tHvxAsfIpc *tool = udp();
        int ok = hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001) == 0 &&
                 hvxAsfIpcConnect(tool, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001) == 0 &&
                 hvxAsfIpcMarkPeerDrops(tool) == 0 && hvxAsfIpcSend(tool, "\x01\x0a\x00\x04", 4) == 4 &&
                 hvxAsfIpcAwaitPeerQueued(tool, 1000) == 1 && hvxAsfIpcAwaitPeerQueued(tool, 1000) == 1;
        _exit(ok ? 0 : 1);
    }
    int st = -1;
    ASSERT_EQ(child, waitpid(child, &st, 0));
    std::string said = cap.text();
    cap.restore();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << said;
    const std::string line = "The processors' input queues are not shown in /proc/net/softnet_stat";
    size_t first = said.find(line);
    EXPECT_NE(std::string::npos, first) << said;
    EXPECT_EQ(std::string::npos, said.find(line, first + 1)) << said;
}

// Input queues that cannot be read (no descriptor left, no permission) are
// no kernel without them: the wait fails, and a commit with it, rather than
// taking the sign without the wait.
TEST(Ipc, InputQueuesThatCannotBeReadFailTheWait)
{
    logToConsole();
    hvxAsfIpcSetProcReader([](const char *path, char *buf, int size) -> int {
        if (std::strcmp(path, "/proc/net/softnet_stat") == 0) {
            errno = EMFILE;
            return -1;
        }
        const std::string t = std::strcmp(path, "/proc/net/snmp") == 0
                                  ? snmpText()
                                  : "    lo:    1200      12    0 0    0     0          0         0\n";
        int n = std::min((int)t.size(), size);
        std::memcpy(buf, t.data(), (size_t)n);
        return n;
    });
    tHvxAsfIpc *vem = udp(), *tool = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    ASSERT_EQ(0, hvxAsfIpcConnect(tool, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001));
    ASSERT_EQ(0, hvxAsfIpcMarkPeerDrops(tool));
    ASSERT_EQ(4, hvxAsfIpcSend(tool, "\x01\x0a\x00\x04", 4));
    StderrCapture cap;
    EXPECT_EQ(-1, hvxAsfIpcAwaitPeerQueued(tool, 1000));
    EXPECT_EQ(EMFILE, errno);
    EXPECT_EQ(-1, hvxAsfIpcAwaitPeerQueueEmpty(tool, 1000));
    EXPECT_NE(std::string::npos, cap.text().find("Error(24):Cannot read the processors' input queues")) << cap.text();
    cap.restore();
    hvxAsfIpcSetProcReader(nullptr);
    hvxAsfIpcClose(tool);
    hvxAsfIpcClose(vem);
}

// Nothing is sent to a program's published port where a user's socket would
// take it: a daemon that ended without clearing its entry leaves a port that
// any user may bind next. The kernel is asked which socket would take the
// datagram: a user's on 127.0.0.1, on the any address, or a dual-stack one
// on ::, refuses the port; one that would not take it (on 127.0.0.2, on ::1,
// or on :: and connected to ::1) leaves the program not running. Root's own
// socket there is reached.
TEST(Ipc, NoSendToAPortAUserMayHold)
{
    logToConsole();
    tHvxAsfIpc *agent = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(agent, HVX_ASF_PID_ZAQ, 1001));
    tHvxAsfIpc *toVem = hvxAsfIpcOpenShared(agent), *plain = udp();
    ASSERT_EQ(0, hvxAsfPmSet(HVX_ASF_PID_VEM, 1001, 17, 40000));
    StderrCapture unbound;
    EXPECT_EQ(-1, hvxAsfIpcConnect(plain, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001));
    EXPECT_EQ(ESRCH, errno) << "no socket on the published port: not running";
    EXPECT_EQ(-1, hvxAsfIpcConnect(plain, "127.0.0.1", (int)HVX_ASF_PID_EVNOT, 1001));
    EXPECT_EQ(ESRCH, errno) << "nothing published: not running";
    EXPECT_NE(std::string::npos,
              unbound.text().find("Not sending to port 40000 published for program 5000002: no socket is bound on it"));
    unbound.restore();
    ASSERT_EQ(0, hvxAsfIpcConnect(toVem, "127.0.0.1", 40000, -1)); // a port given, not looked up
    EXPECT_EQ(4, hvxAsfIpcSend(toVem, "\x06\x01\x00\x04", 4));

    struct Case {
        const char *address;
        bool connectsToV6Loopback;
        int expect; // errno of the connect by program id
    } cases[] = {
        {"127.0.0.1", false, EACCES}, {"127.0.0.2", false, ESRCH}, {"0.0.0.0", false, EACCES},
        {"::", false, EACCES},        {"::", true, ESRCH},          {"::1", false, ESRCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("nobody on ") + c.address + (c.connectsToV6Loopback ? ", connected to ::1" : ""));
        int staleFd = -1; // nobody's, in the child
        hvxtest::HeldByNobody stale(
            [&] {
                sockaddr_storage ss{};
                socklen_t len;
                auto *a4 = reinterpret_cast<sockaddr_in *>(&ss);
                auto *a6 = reinterpret_cast<sockaddr_in6 *>(&ss);
                if (inet_pton(AF_INET, c.address, &a4->sin_addr) == 1) {
                    a4->sin_family = AF_INET;
                    a4->sin_port = htons(40000);
                    len = sizeof *a4;
                } else {
                    inet_pton(AF_INET6, c.address, &a6->sin6_addr);
                    a6->sin6_family = AF_INET6;
                    a6->sin6_port = htons(40000);
                    len = sizeof *a6;
                }
                staleFd = socket(ss.ss_family, SOCK_DGRAM, 0);
                if (bind(staleFd, reinterpret_cast<sockaddr *>(&ss), len) != 0)
                    return false;
                if (!c.connectsToV6Loopback)
                    return true;
                sockaddr_in6 one{};
                one.sin6_family = AF_INET6;
                one.sin6_port = htons(9);
                one.sin6_addr = in6addr_loopback;
                return connect(staleFd, reinterpret_cast<sockaddr *>(&one), sizeof one) == 0;
            },
            [&](int released) {
                char k;
                (void)!read(released, &k, 1);
                pollfd p{staleFd, POLLIN, 0};
                return poll(&p, 1, 0) == 1 ? 2 : 0; // 2: something reached it
            });
        ASSERT_TRUE(stale.took());
        StderrCapture cap;
        EXPECT_EQ(-1, hvxAsfIpcConnect(toVem, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001));
        EXPECT_EQ(-1, hvxAsfIpcConnect(plain, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001));
        EXPECT_EQ(c.expect, errno);
        if (c.expect == EACCES) {
            EXPECT_NE(std::string::npos, cap.text().find("Not sending to port 40000 published for program 5000002: "
                                                         "the socket on it is not root's"))
                << cap.text();
        }
        cap.restore();
        EXPECT_EQ(0, stale.release()) << "something reached nobody's socket";
    }

    // Root's own port is reached.
    tHvxAsfIpc *vem = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    ASSERT_EQ(0, hvxAsfIpcConnect(toVem, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001));
    EXPECT_EQ(4, hvxAsfIpcSend(toVem, "\x06\x01\x00\x04", 4));
    EXPECT_EQ(0, senderCheck(vem, HVX_ASF_PID_ZAQ));
    hvxAsfIpcClose(vem);
    hvxAsfIpcClose(plain);
    hvxAsfIpcClose(toVem);
    hvxAsfIpcClose(agent);
}

namespace {
// A UDP socket bound to `text` ("a.b.c.d" or an IPv6 address) at `port`,
// with SO_REUSEADDR or SO_REUSEPORT, or IPV6_V6ONLY, as asked; -1 with errno
// set when the bind fails.
enum Opt { kNone = 0, kReuseAddr = 1, kReusePort = 2, kV6Only = 4 };
int boundTo(const char *text, uint16_t port, int opts = kNone)
{
    sockaddr_storage ss{};
    socklen_t len;
    auto *a4 = reinterpret_cast<sockaddr_in *>(&ss);
    auto *a6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    if (inet_pton(AF_INET, text, &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(port);
        len = sizeof *a4;
    } else {
        inet_pton(AF_INET6, text, &a6->sin6_addr);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        len = sizeof *a6;
    }
    int fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (opts & kReuseAddr)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (opts & kReusePort)
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    if (opts & kV6Only)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The local address of a handle's socket, as text.
std::string localAddress(tHvxAsfIpc *ipc)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(hvxAsfIpcGetSock(ipc), reinterpret_cast<sockaddr *>(&a), &len);
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// What a user binds beside a port: each kind of socket from which a
// datagram could leave the port as 127.0.0.1, and IPv6-only ones, which
// cannot but would take room in its listing.
struct Beside {
    const char *address;
    int opts;
};
const Beside kBeside[] = {
    {"127.0.0.1", kReuseAddr}, {"127.0.0.2", kNone},      {"127.0.0.2", kReuseAddr},
    {"0.0.0.0", kReuseAddr | kReusePort},                  {"::", kReuseAddr},
    {"::ffff:127.0.0.2", kReuseAddr},                      {"::", kV6Only | kReusePort},
    {"::1", kReusePort},
};
} // namespace

// A loopback datagram socket of the library is on the any address,
// connected or not, and shares its port with nobody, in either setting of
// the ports and whichever it was bound in: a user cannot bind it on any
// address from which a datagram could leave as 127.0.0.1, nor hold
// IPv6-only sockets there, which would make root's tools find a socket not
// root's on a daemon's port. While nobody tries, every connect by program
// id finds the daemon, and the daemon takes root's datagrams from a tool
// that is on the any address too. Before, sockets bound while ports were
// reserved stayed on 127.0.0.1, and once the setting was lowered a user
// bound 127.0.0.2 beside them. A bare descriptor bound by the library
// cannot keep IPv6-only sockets off.
void noUserSharesASystemPort(int boundAt);
TEST(Ipc, NoUserSharesASystemPortInEitherSetting)
{
    for (int start : {1024, 0}) {
        SCOPED_TRACE("bound at ip_unprivileged_port_start " + std::to_string(start));
        PortStart setting(start);
        noUserSharesASystemPort(start);
    }
}

void noUserSharesASystemPort(int boundAt)
{
    tHvxAsfIpc *vem = udp(), *tool = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    ASSERT_EQ(0, hvxAsfIpcConnect(tool, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001));
    EXPECT_EQ("0.0.0.0", localAddress(vem));
    EXPECT_EQ("0.0.0.0", localAddress(tool)) << "connected: bound to 127.0.0.1, its port open to sharing";
    int raw = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, hvxAsfIpcBindLoopback(raw));
    // Then the setting changes: nothing of the ports does.
    PortStart::set(boundAt == 0 ? 1024 : 0);
    for (const auto &[name, port] : {std::pair{"daemon", hvxAsfIpcGetLocalPort(vem)},
                                     std::pair{"tool", hvxAsfIpcGetLocalPort(tool)},
                                     std::pair{"raw", [raw] {
                                                   sockaddr_in a{};
                                                   socklen_t len = sizeof a;
                                                   getsockname(raw, reinterpret_cast<sockaddr *>(&a), &len);
                                                   return (int)ntohs(a.sin_port);
                                               }()}}) {
        SCOPED_TRACE(name);
        const uint16_t at = (uint16_t)port;
        // Why nobody could not bind each kind (0: it could), in shared memory.
        auto *got = static_cast<int *>(
            mmap(nullptr, std::size(kBeside) * sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(MAP_FAILED, got); // zeroed
        hvxtest::HeldByNobody user([&] {
            // 16 of each that binds, as the kernel lets them share.
            for (size_t k = 0; k < std::size(kBeside); k++)
                for (int i = 0; i < 16; i++)
                    if (boundTo(kBeside[k].address, at, kBeside[k].opts) < 0 && i == 0)
                        got[k] = errno;
            return true;
        });
        ASSERT_TRUE(user.took());
        for (size_t k = 0; k < std::size(kBeside); k++)
            if (std::string(name) != "raw" || !(kBeside[k].opts & kV6Only || !std::strcmp(kBeside[k].address, "::1"))) {
                EXPECT_EQ(EADDRINUSE, got[k])
                << kBeside[k].address << " options " << kBeside[k].opts << ": " << std::strerror(got[k]);
            }
        if (std::string(name) == "daemon") {
            int missed = 0, err = 0;
            for (int i = 0; i < 100; i++) {
                tHvxAsfIpc *again = udp();
                if (hvxAsfIpcConnect(again, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001) != 0)
                    missed++, err = errno;
                hvxAsfIpcClose(again);
            }
            EXPECT_EQ(0, missed) << "of 100 connects (the last errno " << err << ")";
            ASSERT_EQ(4, hvxAsfIpcSend(tool, "\x01\x00\x00\x04", 4));
            EXPECT_EQ(0, senderCheck(vem, 0));
        }
        munmap(got, std::size(kBeside) * sizeof(int));
    }
    close(raw);
    hvxAsfIpcClose(tool);
    hvxAsfIpcClose(vem);
}

// A socket on the any address hears every interface: the kernel filter
// lets through only what came in over loopback. A datagram sent to the
// port from another host, over a veth to this namespace's address, is
// never read; the same datagram reaches a plain socket, and a local
// sender's to that address (which the kernel loops back) is read.
TEST(Ipc, OnlyLoopbackReachesAPortOnTheAnyAddress)
{
    ASSERT_EQ(0, std::system("ip link add hvxva type veth peer name hvxvb && ip addr add 10.9.0.1/24 dev hvxva && "
                             "ip link set hvxva up && ip link set hvxvb up"));
    tHvxAsfIpc *vem = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    const uint16_t port = (uint16_t)hvxAsfIpcGetLocalPort(vem);
    int plain = boundTo("0.0.0.0", 0);
    sockaddr_in pa{};
    socklen_t plen = sizeof pa;
    getsockname(plain, reinterpret_cast<sockaddr *>(&pa), &plen);

    // From "10.9.0.2" on the far end of the veth: an IPv4 and UDP header
    // and a message, as a frame to hvxva's address.
    auto fromAfar = [](uint16_t to) {
        uint8_t d[32] = {0x45, 0, 0, 32, 0, 1, 0, 0, 64, 17, 0, 0, 10, 9, 0, 2, 10, 9, 0, 1};
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (uint32_t)(d[i] << 8 | d[i + 1]);
        sum = (sum & 0xffff) + (sum >> 16);
        sum = ~(sum + (sum >> 16)) & 0xffff;
        d[10] = (uint8_t)(sum >> 8), d[11] = (uint8_t)sum;
        const uint8_t udp[12] = {0x9c, 0x40, (uint8_t)(to >> 8), (uint8_t)to, 0, 12, 0, 0, 0x01, 0x00, 0x00, 0x04};
        std::memcpy(d + 20, udp, sizeof udp);
        int ps = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(ETH_P_IP);
        ll.sll_ifindex = (int)if_nametoindex("hvxvb");
        ll.sll_halen = 6;
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "hvxva");
        ioctl(ps, SIOCGIFHWADDR, &ifr);
        std::memcpy(ll.sll_addr, ifr.ifr_hwaddr.sa_data, 6);
        ssize_t n = sendto(ps, d, sizeof d, 0, reinterpret_cast<sockaddr *>(&ll), sizeof ll);
        close(ps);
        return n == (ssize_t)sizeof d;
    };
    ASSERT_TRUE(fromAfar(ntohs(pa.sin_port)));
    pollfd p{plain, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 2000)) << "the frame never reached a socket";
    ASSERT_TRUE(fromAfar(port));
    EXPECT_EQ(0, hvxAsfIpcCheck(vem, 500)) << "a datagram from another host reached the daemon";
    int local = boundTo("127.0.0.1", 0);
    uint32_t mark = HVX_ASF_IPC_MARK;
    ASSERT_EQ(0, setsockopt(local, SOL_SOCKET, SO_MARK, &mark, sizeof mark));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "10.9.0.1", &to.sin_addr);
    ASSERT_EQ(4, sendto(local, "\x01\x00\x00\x04", 4, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    EXPECT_EQ(1, hvxAsfIpcCheck(vem, 2000)) << "a local sender's datagram did not reach it";
    close(local);
    close(plain);
    hvxAsfIpcClose(vem);
    std::system("ip link del hvxva");
}

// Whatever the setting of the ports says and however it changes, no user's
// datagram is taken: a user who binds 127.0.0.1 below the old setting the
// moment it is lowered, or beside a root program's port on 127.0.0.1 and
// sends as 127.0.0.1 (IP_PKTINFO), and a socket kept from the low setting
// that sends after a raise, lying below the setting by then. Root's marked
// datagrams from a port a user shares are taken meanwhile. Before, the
// daemons took a datagram from a port below the setting they last read,
// and refused root's from a port a user shared.
TEST(Ipc, AChangedSettingLendsNoUserTheMark)
{
    tHvxAsfIpc *vem = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    int notifier = markedSocket(); // a root program outside the system, marking as it must
    sockaddr_in at{}, to{};
    at.sin_family = to.sin_family = AF_INET;
    at.sin_port = htons(1900);
    at.sin_addr.s_addr = to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)hvxAsfIpcGetLocalPort(vem));
    ASSERT_EQ(0, bind(notifier, reinterpret_cast<sockaddr *>(&at), sizeof at));
    uint32_t drops = socketDrops(vem);
    PortStart low(0);
    struct Case {
        const char *address;
        uint16_t port;
        bool raisedBeforeItSends;
    } cases[] = {
        {"127.0.0.1", 700, false},  {"127.0.0.1", 700, true},
        {"127.0.0.2", 1900, false}, {"127.0.0.2", 1900, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("nobody on ") + c.address + ":" + std::to_string(c.port) +
                     (c.raisedBeforeItSends ? ", sending after a raise" : ", sending while low"));
        int fd = -1; // nobody's, in the child
        hvxtest::HeldByNobody user(
            [&] {
                sockaddr_in mine{};
                mine.sin_family = AF_INET;
                mine.sin_port = htons(c.port);
                inet_pton(AF_INET, c.address, &mine.sin_addr);
                fd = socket(AF_INET, SOCK_DGRAM, 0);
                return bind(fd, reinterpret_cast<sockaddr *>(&mine), sizeof mine) == 0;
            },
            [&](int released) {
                char k;
                (void)!read(released, &k, 1);
                // As 127.0.0.1, whatever address it is bound to.
                in_pktinfo pi{};
                pi.ipi_spec_dst.s_addr = htonl(INADDR_LOOPBACK);
                return sendWithControl(fd, to, IPPROTO_IP, IP_PKTINFO, &pi, sizeof pi) == 4 ? 0 : 3;
            });
        ASSERT_TRUE(user.took()) << "nobody could not bind";
        if (c.raisedBeforeItSends)
            PortStart::set(1024);
        ASSERT_EQ(0, user.release()) << "nobody could not send";
        ASSERT_TRUE(awaitDrops(vem, ++drops)) << "nobody's datagram was not dropped";
        EXPECT_EQ(0, hvxAsfIpcCheck(vem, 0));
        ASSERT_EQ(4, hvxAsfIpcSendTo(notifier, "\x01\x00\x00\x04", 4, &to));
        std::string from;
        EXPECT_EQ(0, senderCheck(vem, 0, &from));
        EXPECT_EQ("127.0.0.1:1900", from);
        PortStart::set(0);
    }
    close(notifier);
    hvxAsfIpcClose(vem);
}

// A sign read from the peer's port must list the peer's own socket: without
// it the port shows an empty queue and no drops, which would pass a request
// the peer never read for one it took.
TEST(Ipc, SignWithoutThePeersSocketIsNoSign)
{
    logToConsole();
    tHvxAsfIpc *vem = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    tHvxAsfIpc *tool = udp();
    ASSERT_EQ(0, hvxAsfIpcConnect(tool, "127.0.0.1", (int)HVX_ASF_PID_VEM, 1001));
    ASSERT_EQ(0, hvxAsfIpcMarkPeerDrops(tool));
    ASSERT_EQ(4, hvxAsfIpcSend(tool, "\x01\x0a\x00\x04", 4));
    hvxAsfIpcClose(vem); // gone, with what it never read
    StderrCapture cap;
    EXPECT_EQ(-1, hvxAsfIpcAwaitPeerQueueEmpty(tool, 1000));
    EXPECT_EQ(ESRCH, errno);
    EXPECT_EQ(-1, hvxAsfIpcPeerDropped(tool));
    EXPECT_EQ(-1, hvxAsfIpcMarkPeerDrops(tool));
    EXPECT_NE(std::string::npos, cap.text().find("not believed: the peer's own is not among them")) << cap.text();
    cap.restore();
    hvxAsfIpcClose(tool);
}

// The waits for a sign follow the very socket that the lookup before the
// send vouched for: a daemon's socket that closed between the lookup and
// the sign is no sign, whether nothing is bound on its port then, a user's
// socket (which may have got the datagram, and reads it off), or another
// of root's (a daemon started again, any root program's socket given the
// port): every wait fails and says why. The socket closes at a chosen read
// of the library's own steps: the mark's last, before the send (the
// datagram goes to whatever is on the port then), or the wait's first,
// after it (the datagram went down with the socket).
TEST(Ipc, WaitsFollowTheSocketTheLookupFound)
{
    logToConsole();
    enum Next { Nothing, User, Root };
    struct Case {
        const char *when;
        const char *stagedAt;
        Next next;
        int err;
    } cases[] = {
        {"before the send", "/proc/net/snmp", Nothing, ESRCH},
        {"before the send", "/proc/net/snmp", User, EACCES},
        {"before the send", "/proc/net/snmp", Root, ESTALE},
        {"after the send", "/proc/net/softnet_stat", Nothing, ESRCH},
        {"after the send", "/proc/net/softnet_stat", User, EACCES},
        {"after the send", "/proc/net/softnet_stat", Root, ESTALE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("closed ") + c.when + ", then " +
                     (c.next == Nothing ? "nothing" : c.next == User ? "a user's socket" : "root's") + " on the port");
        tHvxAsfIpc *zaq = udp();
        ASSERT_EQ(0, hvxAsfIpcListen(zaq, HVX_ASF_PID_ZAQ, 1001));
        const int port = hvxAsfIpcGetLocalPort(zaq);
        tHvxAsfIpc *tool = udp();
        ASSERT_EQ(0, hvxAsfIpcConnect(tool, "127.0.0.1", (int)HVX_ASF_PID_ZAQ, 1001));
        std::unique_ptr<hvxtest::HeldByNobody> user;
        tHvxAsfIpc *other = nullptr;
        int mark = -1, sent = -1, queued = 99, queuedErr = 0, empty = 99, emptyErr = 0, dropped = 99;
        StderrCapture cap;
        {
            hvxtest::ProcStage stage(c.stagedAt, [&] {
                hvxAsfIpcClose(zaq);
                zaq = nullptr;
                if (c.next == Root) {
                    other = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, port);
                } else if (c.next == User) {
                    user = hvxtest::nobodyReadingOnPort((uint16_t)port);
                }
            });
            mark = hvxAsfIpcMarkPeerDrops(tool);
            sent = hvxAsfIpcSend(tool, "\x29\x02\x00\x04", 4);
            queued = hvxAsfIpcAwaitPeerQueued(tool, 2000);
            queuedErr = errno;
            empty = hvxAsfIpcAwaitPeerQueueEmpty(tool, 2000);
            emptyErr = errno;
            dropped = hvxAsfIpcPeerDropped(tool);
            ASSERT_TRUE(hvxtest::ProcStage::ran()) << "the socket never closed";
        }
        std::string said = cap.text();
        cap.restore();
        ASSERT_EQ(0, mark) << said;
        ASSERT_EQ(4, sent);
        if (c.next == Root) {
            ASSERT_NE(nullptr, other) << "root's socket could not take the port";
        }
        if (c.next == User) {
            ASSERT_TRUE(user->took()) << "nobody could not bind the port";
        }
        EXPECT_EQ(-1, queued);
        EXPECT_EQ(c.err, queuedErr);
        EXPECT_EQ(-1, empty);
        EXPECT_EQ(c.err, emptyErr);
        EXPECT_EQ(-1, dropped);
        EXPECT_NE(std::string::npos, said.find("Sockets on port " + std::to_string(port) +
                                               " not believed: the peer's own is not among them"))
            << said;
        if (user) {
            EXPECT_EQ(0, user->release());
        }
        hvxAsfIpcClose(other);
        hvxAsfIpcClose(tool);
        hvxAsfIpcClose(zaq);
    }
}

// The kernel drops every unmarked datagram before it reaches a daemon's
// socket, root's too, in either setting of the ports and across a change
// of it, and the daemon learns how many with the next datagram it reads.
TEST(Ipc, KernelFilterDropsUnmarkedSenders)
{
    tHvxAsfIpc *vem = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    uint32_t dropped = 99;
    ASSERT_EQ(0, hvxAsfIpcFilterSenders(vem, &dropped));
    EXPECT_EQ(0u, dropped);
    int user = wildcard(AF_INET, 1900);
    for (int start : {1024, 0, 1024}) {
        SCOPED_TRACE("ip_unprivileged_port_start " + std::to_string(start));
        PortStart::set(start);
        for (int i = 0; i < 3; i++)
            sendFrom(user, vem);
        sendTo(vem, "\x01\x00\x00\x04", 4); // marked
        ASSERT_EQ(1, hvxAsfIpcCheck(vem, 1000));
        EXPECT_EQ(1, hvxAsfIpcPeekNext(vem));
        EXPECT_EQ(0, hvxAsfIpcSenderCheck(vem, 0, 1001));
        EXPECT_EQ(0, hvxAsfIpcDiscard(vem));
        EXPECT_EQ(0, hvxAsfIpcPeekNext(vem)); // nothing else queued
        ASSERT_EQ(0, hvxAsfIpcFilterSenders(vem, &dropped));
        EXPECT_EQ(3u, dropped);
        ASSERT_EQ(0, hvxAsfIpcFilterSenders(vem, &dropped));
        EXPECT_EQ(0u, dropped);
    }
    close(user);
    hvxAsfIpcClose(vem);
}

namespace {
// This network namespace's ephemeral port range narrowed to `count` ports
// from `low` for a scope, the old range back afterwards.
struct EphemeralRange {
    static constexpr const char *kFile = "/proc/sys/net/ipv4/ip_local_port_range";
    char old[64] = {};
    EphemeralRange(int low, int count)
    {
        FILE *f = std::fopen(kFile, "r");
        if (f != nullptr) {
            if (std::fgets(old, sizeof old, f) == nullptr)
                old[0] = 0;
            std::fclose(f);
        }
        write(std::to_string(low) + " " + std::to_string(low + count - 1));
    }
    ~EphemeralRange()
    {
        if (old[0] != 0)
            write(old);
    }
    static void write(const std::string &range)
    {
        FILE *f = std::fopen(kFile, "w");
        ASSERT_NE(nullptr, f);
        std::fputs(range.c_str(), f);
        std::fclose(f);
    }
};
} // namespace

// A loopback socket has its filter before it is bound, so no unmarked
// datagram is ever queued on it, not even one that reaches its port the
// moment the bind makes the socket a receiver (a daemon would take that one
// for root's). Every port a handle may get, the ephemeral range narrowed to
// four, takes unmarked datagrams without pause from another thread while
// handles are opened one after another: none has anything queued once the
// spray has reached it. Each open starts while the sprayer is seen sending,
// so that the spray runs across the bind.
TEST(Ipc, UnmarkedSprayAtTheBindIsNeverQueued)
{
    constexpr int kLow = 47000, kPorts = 4, kHandles = 500;
    int spray = boundTo("127.0.0.1", 1901); // outside the range: it takes none of its ports
    ASSERT_GE(spray, 0);
    EphemeralRange range(kLow, kPorts);
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread sprayer([&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (unsigned i = 0; !stop.load(std::memory_order_relaxed); i++) {
            to.sin_port = htons((uint16_t)(kLow + i % kPorts));
            sendto(spray, "\x01\x00\x00\x04", 4, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            sent.fetch_add(1, std::memory_order_relaxed);
        }
    });
    struct Stop {
        std::atomic<bool> &stop;
        std::thread &t;
        ~Stop()
        {
            stop = true;
            t.join();
        }
    } stopper{stop, sprayer};
    int queued = 0;
    std::string first;
    for (int i = 0; i < kHandles; i++) {
        const long before = sent;
        while (sent < before + 2)
            sched_yield();
        tHvxAsfIpc *h = udp();
        ASSERT_NE(nullptr, h);
        const int port = hvxAsfIpcGetLocalPort(h);
        ASSERT_TRUE(port >= kLow && port < kLow + kPorts) << port;
        ASSERT_TRUE(awaitDrops(h, 1)) << "the spray never reached port " << port;
        int waiting = 0;
        ASSERT_EQ(0, ioctl(hvxAsfIpcGetSock(h), FIONREAD, &waiting));
        if (waiting > 0 && queued++ == 0)
            first = "handle " + std::to_string(i) + " on port " + std::to_string(port);
        hvxAsfIpcClose(h);
    }
    EXPECT_EQ(0, queued) << "of " << kHandles << " handles opened under the spray had an unmarked datagram queued, "
                         << first << " the first";
    close(spray);
}

// No socket of the library passes to a program the process starts: a
// marked socket would go with it.
TEST(Ipc, SocketsCloseOnExec)
{
    tHvxAsfIpc *server = udp(), *nl = hvxAsfIpcOpen(HVX_ASF_IPC_NETLINK, SOCK_DGRAM, 0);
    ASSERT_EQ(0, hvxAsfIpcListen(server, HVX_ASF_PID_ZAQ, 1001));
    sendTo(server, "\x01\x00\x00\x04", 4);
    ASSERT_EQ(1, hvxAsfIpcCheck(server, 1000));
    tHvxAsfIpc *accepted = hvxAsfIpcAccept(server), *shared = hvxAsfIpcOpenShared(server);
    tHvxAsfIpc *tcp = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, hvxAsfIpcListen(tcp, HVX_ASF_PID_ZAQ, 1002));
    tHvxAsfIpc *client = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, hvxAsfIpcConnect(client, "127.0.0.1", hvxAsfIpcGetLocalPort(tcp), -1));
    tHvxAsfIpc *stream = hvxAsfIpcAccept(tcp);
    for (tHvxAsfIpc *h : {server, nl, accepted, shared, tcp, client, stream}) {
        ASSERT_NE(nullptr, h);
        EXPECT_TRUE(fcntl(hvxAsfIpcGetSock(h), F_GETFD) & FD_CLOEXEC) << hvxAsfIpcGetSock(h);
    }
    for (tHvxAsfIpc *h : {stream, client, tcp, shared, accepted, nl, server})
        hvxAsfIpcClose(h);
}

TEST(Ipc, LocalAddressAndBadText)
{
    tHvxAsfIpc *any = hvxAsfIpcOpenWithLocalAddr(HVX_ASF_IPC_INET_LOCALADDR, SOCK_DGRAM, 0, nullptr);
    ASSERT_NE(nullptr, any);
    hvxAsfIpcClose(any);
    tHvxAsfIpc *lo = hvxAsfIpcOpenWithLocalAddr(HVX_ASF_IPC_INET_LOCALADDR, SOCK_DGRAM, 0, "127.0.0.1");
    ASSERT_NE(nullptr, lo);
    hvxAsfIpcClose(lo);
    EXPECT_EQ(nullptr, hvxAsfIpcOpenWithLocalAddr(HVX_ASF_IPC_INET_LOCALADDR, SOCK_DGRAM, 0, "not.an.addr"));
}

TEST(Utils, EventNoticeWithoutNotifierLeavesNoSocket)
{
    int before = openFds();
    EXPECT_EQ(-19, hvxAsfSendEvNotMsg(0x160B, HVX_ASF_PID_ZAQ));
    EXPECT_EQ(before, openFds());
    tHvxAsfIpc *notifier = udp();
    ASSERT_EQ(0, hvxAsfIpcListen(notifier, HVX_ASF_PID_EVNOT, 1001));
    EXPECT_EQ(0, hvxAsfSendEvNotMsg(0x160B, HVX_ASF_PID_ZAQ));
    uint8_t got[16];
    ASSERT_EQ(1, hvxAsfIpcCheck(notifier, 1000));
    ASSERT_EQ(8, hvxAsfIpcRecv(notifier, got, sizeof got));
    const uint8_t expect[8] = {0x16, 0x0B, 0x00, 0x08, 0x00, 0x4C, 0x4B, 0x43};
    EXPECT_EQ(0, std::memcmp(expect, got, 8));
    hvxAsfIpcClose(notifier);
}

// A process with many files open gets descriptors of 1024 and more, which a
// select set cannot hold: waiting on one still sees its datagram.
TEST(Ipc, CheckWaitsOnADescriptorAbove1023)
{
    rlimit lim{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
    if (lim.rlim_max < 1100)
        GTEST_SKIP() << "descriptor limit " << lim.rlim_max;
    rlimit raised = lim;
    raised.rlim_cur = 1100;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
    std::vector<int> fillers;
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && fd < 1030; fd = open("/dev/null", O_RDONLY))
        fillers.push_back(fd);
    tHvxAsfIpc *h = udp();
    ASSERT_NE(nullptr, h);
    ASSERT_GE(hvxAsfIpcGetSock(h), 1024);
    EXPECT_EQ(0, hvxAsfIpcCheck(h, 20));
    sendTo(h, "z", 1);
    EXPECT_EQ(1, hvxAsfIpcCheck(h, 1000));
    hvxAsfIpcClose(h);
    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &lim);
}

// Starting the dispatcher afresh forgets every registration, so a handle
// closed afterwards is not left behind in the dispatcher's list.
TEST(Dispatcher, InitForgetsRegisteredHandles)
{
    std::vector<std::string> log;
    tHvxAsfIpc *a = udp();
    Rx rxA{a, &log, nullptr, "a"};
    hvxAsfIpcSetFd(a, onReadable, &rxA);
    hvxAsfIpcInit();
    hvxAsfIpcClose(a); // freed
    tHvxAsfIpc *b = udp();
    Rx rxB{b, &log, nullptr, "b"};
    hvxAsfIpcSetFd(b, onReadable, &rxB);
    sendTo(b, "y", 1);
    ASSERT_EQ(1, hvxAsfIpcCheck(b, 1000));
    EXPECT_EQ(0, hvxAsfIpcDispatch());
    EXPECT_EQ((std::vector<std::string>{"b"}), log);
    hvxAsfIpcClose(b);
}

namespace {

using Bytes = std::vector<uint8_t>;

// A loopback socket of root's, bound as the system's own: its port.
int rootLoopback(uint16_t *port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd < 0 || hvxAsfIpcBindLoopback(fd) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

sockaddr_in loopbackAt(uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

// msg with the tag of `tagged` sent from `from` to `to` after it.
Bytes withTag(const Bytes &msg, uint16_t from, uint16_t to, const Bytes &tagged)
{
    uint8_t tag[HVX_ASF_IPC_TAG_LEN];
    EXPECT_EQ(0, hvxAsfIpcTag(from, to, tagged.data(), (int)tagged.size(), tag));
    Bytes d = msg;
    d.insert(d.end(), tag, tag + sizeof tag);
    return d;
}

std::string keyPath() { return std::string(std::getenv("HVX_ROOT")) + HVX_ASF_IPC_KEY_PATH; }

std::string fileText(const std::string &path)
{
    std::string t;
    FILE *f = std::fopen(path.c_str(), "rb");
    char b[256];
    size_t n;
    while (f != nullptr && (n = std::fread(b, 1, sizeof b, f)) > 0)
        t.append(b, n);
    if (f != nullptr)
        std::fclose(f);
    return t;
}

void writeKey(const std::string &path, const std::string &bytes, mode_t mode)
{
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
    ASSERT_EQ(0, fchmod(fd, mode));
    close(fd);
}

// The key this process had, put back at the end of a test that changes it,
// so that the tests after it and their sockets agree.
struct KeptKey {
    KeptKey()
    {
        uint8_t tag[HVX_ASF_IPC_TAG_LEN];
        hvxAsfIpcTag(1, 2, "k", 1, tag); // made now if not yet
        bytes = fileText(keyPath());
    }
    ~KeptKey()
    {
        std::string dir = std::string(std::getenv("HVX_ROOT")) + HVX_ASF_IPC_KEY_DIR;
        chmod(dir.c_str(), 0755);
        writeKey(keyPath(), bytes, 0400);
        hvxasf::ipcKeyForget();
    }
    std::string bytes;
};

} // namespace

// A daemon's socket takes a datagram only with the system's mark and the
// system's tag, right for this message from its sender's port to the
// daemon's; a message that is the agent's only from the agent's published
// port. The mark alone, which a user's program may hold CAP_NET_RAW to set,
// proves nothing.
TEST(Ipc, OnlyTheSystemsTagIsTaken)
{
    tHvxAsfIpc *vem = udp();
    ASSERT_NE(nullptr, vem);
    ASSERT_EQ(0, hvxAsfIpcListen(vem, HVX_ASF_PID_VEM, 1001));
    const uint16_t vemPort = (uint16_t)hvxAsfIpcGetLocalPort(vem);
    uint16_t zaqPort = 0, otherPort = 0;
    int zaq = rootLoopback(&zaqPort), other = rootLoopback(&otherPort);
    ASSERT_GE(zaq, 0);
    ASSERT_GE(other, 0);
    ASSERT_EQ(0, hvxAsfPmSet(HVX_ASF_PID_ZAQ, 1001, HVX_ASF_PM_PROTO_UDP, zaqPort));
    int plain = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); // root's, unmarked
    sockaddr_in any = loopbackAt(0);
    ASSERT_EQ(0, bind(plain, reinterpret_cast<sockaddr *>(&any), sizeof any));
    socklen_t len = sizeof any;
    getsockname(plain, reinterpret_cast<sockaddr *>(&any), &len);
    const uint16_t plainPort = ntohs(any.sin_port);

    const Bytes commit = {0x01, 0x0a, 0x00, 0x04}, logLevel = {0x00, 0x30, 0x00, 0x08, 0, 0, 0, 7};
    const Bytes agents = {0x06, 0x16, 0x00, 0x04}; // a reset of every radio: the agent's alone
    const int kDropped = 1;                        // by the kernel, before it is queued
    struct Case {
        const char *sender;
        int fd;
        Bytes datagram;
        uint32_t programId; // whose port it must come from, 0: any marked sender's
        int judged;         // hvxAsfIpcSenderCheck's result, or kDropped
    } cases[] = {
        {"unmarked, its tag right", plain, withTag(commit, plainPort, vemPort, commit), 0, kDropped},
        {"marked, no tag", other, commit, 0, -2},
        {"marked, too short for a tag", other, {0x01, 0x0a}, 0, -2},
        {"marked, a wrong tag", other, [&] { Bytes d = commit; d.insert(d.end(), 16, 0x5a); return d; }(), 0, -2},
        {"marked, another message's tag", other, withTag(commit, otherPort, vemPort, logLevel), 0, -2},
        {"marked, the tag for another port", other, withTag(commit, otherPort, zaqPort, commit), 0, -2},
        {"marked, the tag cut short", other, [&] { Bytes d = withTag(commit, otherPort, vemPort, commit); d.pop_back(); return d; }(), 0, -2},
        {"marked and right, the agent's message from another port", other,
         withTag(agents, otherPort, vemPort, agents), HVX_ASF_PID_ZAQ, -1},
        {"marked and right, the agent's message from its port", zaq, withTag(agents, zaqPort, vemPort, agents),
         HVX_ASF_PID_ZAQ, 0},
        {"marked and right, from any port of root's", other, withTag(logLevel, otherPort, vemPort, logLevel), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sender);
        const uint32_t drops = socketDrops(vem);
        sockaddr_in to = loopbackAt(vemPort);
        ASSERT_EQ((ssize_t)c.datagram.size(),
                  sendto(c.fd, c.datagram.data(), c.datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
        if (c.judged == kDropped) {
            ASSERT_TRUE(awaitDrops(vem, drops + 1));
            EXPECT_EQ(0, hvxAsfIpcCheck(vem, 0));
            continue;
        }
        ASSERT_EQ(1, hvxAsfIpcCheck(vem, 2000));
        ASSERT_EQ(1, hvxAsfIpcPeekNext(vem));
        EXPECT_EQ(c.judged, hvxAsfIpcSenderCheck(vem, c.programId, 1001));
        tHvxAsfIpc *peer = hvxAsfIpcAccept(vem);
        ASSERT_NE(nullptr, peer);
        EXPECT_EQ(c.judged == -2 ? -2 : 0, hvxAsfIpcSenderCheck(peer, 0, 1001));
        uint8_t got[64];
        int n = hvxAsfIpcRecv(peer, got, sizeof got);
        if (c.judged == -2) {
            EXPECT_EQ(-1, n);
            EXPECT_EQ(EBADMSG, errno);
        } else {
            // The tag is taken off: the message is what was sent.
            ASSERT_EQ((int)c.datagram.size() - HVX_ASF_IPC_TAG_LEN, n);
            EXPECT_EQ(0, std::memcmp(got, c.datagram.data(), (size_t)n));
        }
        hvxAsfIpcClose(peer);
        EXPECT_EQ(0, hvxAsfIpcCheck(vem, 0)) << "something else was queued";
    }
    hvxAsfPmUnSet(HVX_ASF_PID_ZAQ, 1001, HVX_ASF_PM_PROTO_UDP);
    close(plain);
    close(zaq);
    close(other);
    hvxAsfIpcClose(vem);
}

// A tool's handle takes its peer's answer only with the system's tag: one
// the peer's port sent without it (a user's program that can mark, which a
// raw socket lets send from any port) is dropped and said once, and the
// wait goes on for the right one. A bare descriptor's read says EBADMSG.
TEST(Ipc, AnswerWithoutTheTagIsNotTaken)
{
    logToConsole();
    tHvxAsfIpc *tool = udp(), *daemon = udp();
    ASSERT_NE(nullptr, tool);
    ASSERT_NE(nullptr, daemon);
    const uint16_t toolPort = (uint16_t)hvxAsfIpcGetLocalPort(tool), daemonPort = (uint16_t)hvxAsfIpcGetLocalPort(daemon);
    ASSERT_EQ(0, hvxAsfIpcConnect(tool, "127.0.0.1", daemonPort, -1));
    const Bytes answer = {0x01, 0x09, 0x00, 0x06, 'o', 'k'};
    Bytes forged = answer;
    forged.insert(forged.end(), 16, 0);
    sockaddr_in to = loopbackAt(toolPort);
    StderrCapture cap;
    for (int i = 0; i < 2; i++)
        ASSERT_EQ((ssize_t)forged.size(), sendto(hvxAsfIpcGetSock(daemon), forged.data(), forged.size(), 0,
                                                 reinterpret_cast<sockaddr *>(&to), sizeof to));
    ASSERT_EQ(1, hvxAsfIpcCheck(tool, 2000));
    uint8_t got[64];
    EXPECT_EQ(-1, hvxAsfIpcRecv(tool, got, sizeof got));
    EXPECT_EQ(EAGAIN, errno);
    ASSERT_EQ((int)answer.size(), hvxAsfIpcSendTo(hvxAsfIpcGetSock(daemon), answer.data(), (int)answer.size(), &to));
    ASSERT_EQ(1, hvxAsfIpcCheck(tool, 2000));
    ASSERT_EQ((int)answer.size(), hvxAsfIpcRecv(tool, got, sizeof got));
    EXPECT_EQ(0, std::memcmp(got, answer.data(), answer.size()));
    std::string said = cap.text();
    cap.restore();
    const std::string line = "its tag is not the system's";
    size_t first = said.find(line);
    EXPECT_NE(std::string::npos, first) << said;
    EXPECT_EQ(std::string::npos, said.find(line, first + 1)) << said;

    uint16_t barePort = 0;
    int bare = rootLoopback(&barePort);
    ASSERT_GE(bare, 0);
    to = loopbackAt(barePort);
    ASSERT_EQ((ssize_t)forged.size(), sendto(hvxAsfIpcGetSock(daemon), forged.data(), forged.size(), 0,
                                             reinterpret_cast<sockaddr *>(&to), sizeof to));
    ASSERT_EQ((int)answer.size(), hvxAsfIpcSendTo(hvxAsfIpcGetSock(daemon), answer.data(), (int)answer.size(), &to));
    sockaddr_in from{};
    EXPECT_EQ(-1, hvxAsfIpcRecvFrom(bare, got, sizeof got, 0, &from));
    EXPECT_EQ(EBADMSG, errno);
    EXPECT_EQ((int)answer.size(), hvxAsfIpcRecvFrom(bare, got, sizeof got, 0, &from));
    EXPECT_EQ(daemonPort, ntohs(from.sin_port));
    close(bare);
    hvxAsfIpcClose(tool);
    hvxAsfIpcClose(daemon);
}

// The tag is HMAC-SHA-256 cut to 128 bits, over the two ports and the
// message, keyed with the key file's 32 bytes: RFC 4231's test cases 1 and
// 2, whose keys are shorter than a block and so the same as these keys
// padded with zeros, and whose data begin with the four bytes of the ports.
TEST(Ipc, TheTagIsHmacSha256)
{
    KeptKey kept;
    struct Vector {
        std::string key, data, mac;
    } vectors[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c7"},
    };
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.data);
        writeKey(keyPath(), v.key + std::string(HVX_ASF_IPC_KEY_LEN - v.key.size(), '\0'), 0400);
        hvxasf::ipcKeyForget();
        const auto *d = reinterpret_cast<const uint8_t *>(v.data.data());
        uint8_t tag[HVX_ASF_IPC_TAG_LEN];
        ASSERT_EQ(0, hvxAsfIpcTag(hvxAsfGet16(d), hvxAsfGet16(d + 2), d + 4, (int)v.data.size() - 4, tag));
        char hex[2 * HVX_ASF_IPC_TAG_LEN + 1];
        for (int i = 0; i < HVX_ASF_IPC_TAG_LEN; i++)
            std::snprintf(hex + 2 * i, 3, "%02x", tag[i]);
        EXPECT_EQ(v.mac, std::string(hex));
    }
}

// The key: made by the first program that needs it, 32 random bytes in a
// file of root's alone, and the same for every program, however many make
// it at once. A file that is not root's alone (another user's, open to
// others, a link, of another size) is not taken: a key is made anew and
// said. A directory open to others holds no key: said once, and no handle
// is opened.
TEST(Ipc, TheKeyIsRootsAloneAndOneForEveryProgram)
{
    KeptKey kept;
    const std::string path = keyPath(), elsewhere = std::string(std::getenv("HVX_ROOT")) + "/tmp/key";
    auto tagNow = [] {
        uint8_t tag[HVX_ASF_IPC_TAG_LEN] = {};
        hvxasf::ipcKeyForget();
        return hvxAsfIpcTag(7, 8, "m", 1, tag) == 0 ? std::string(reinterpret_cast<char *>(tag), sizeof tag)
                                                    : std::string();
    };
    const std::string planted(HVX_ASF_IPC_KEY_LEN, 'p');
    struct Case {
        const char *what;
        std::function<void()> plant;
        bool said; // the file was not taken
    } cases[] = {
        {"none", [&] { unlink(path.c_str()); }, false},
        {"another user's", [&] { writeKey(path, planted, 0600); ASSERT_EQ(0, chown(path.c_str(), 65534, 65534)); }, true},
        {"root's, open to others", [&] { writeKey(path, planted, 0644); }, true},
        {"root's, of another size", [&] { writeKey(path, planted + "x", 0400); }, true},
        {"a link to a file of root's alone", [&] {
             writeKey(elsewhere, planted, 0400);
             unlink(path.c_str());
             ASSERT_EQ(0, symlink(elsewhere.c_str(), path.c_str()));
         }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.plant());
        StderrCapture cap;
        logToConsole();
        const std::string tag = tagNow();
        std::string said = cap.text();
        cap.restore();
        ASSERT_FALSE(tag.empty()) << said;
        struct stat st{};
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_EQ(0400u, st.st_mode & 0777);
        EXPECT_EQ(HVX_ASF_IPC_KEY_LEN, st.st_size);
        EXPECT_NE(planted, fileText(path));
        EXPECT_EQ(c.said, said.find("is not root's alone: made anew") != std::string::npos) << said;
        EXPECT_EQ(tag, tagNow()) << "read again, the key is another";
    }

    // Eight programs that find no key at once agree on one.
    unlink(path.c_str());
    int go[2], out[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(out));
    std::vector<pid_t> kids;
    for (int i = 0; i < 8; i++) {
        pid_t p = fork();
        if (p == 0) {
            char c;
            (void)!read(go[0], &c, 1);
            std::string t = tagNow();
            _exit(t.size() == HVX_ASF_IPC_TAG_LEN && write(out[1], t.data(), t.size()) == (ssize_t)t.size() ? 0 : 1);
        }
        kids.push_back(p);
    }
    close(go[0]);
    ASSERT_EQ(8, write(go[1], "gggggggg", 8));
    close(go[1]);
    close(out[1]);
    std::set<std::string> tags;
    for (pid_t p : kids) {
        int st = -1;
        waitpid(p, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        char t[HVX_ASF_IPC_TAG_LEN];
        if (read(out[0], t, sizeof t) == (ssize_t)sizeof t)
            tags.insert(std::string(t, sizeof t));
    }
    close(out[0]);
    tags.insert(tagNow());
    EXPECT_EQ(1u, tags.size()) << "programs made keys of their own";

    // Anyone could have put a file in a directory open to others.
    const std::string dir = std::string(std::getenv("HVX_ROOT")) + HVX_ASF_IPC_KEY_DIR;
    ASSERT_EQ(0, chmod(dir.c_str(), 0777));
    StderrCapture cap;
    logToConsole();
    EXPECT_EQ("", tagNow());
    tHvxAsfIpc *none = udp();
    std::string said = cap.text();
    cap.restore();
    EXPECT_EQ(nullptr, none);
    const std::string line = "Cannot read or make the system's key " + path + " (its directory is not root's alone)";
    size_t first = said.find(line);
    EXPECT_NE(std::string::npos, first) << said;
    EXPECT_EQ(std::string::npos, said.find(line, first + 1)) << said;
    EXPECT_EQ(std::string::npos, said.find("Bind failed")) << said;
}

namespace {

// A root of this test's own for a scope, so that the key's directory, its
// files and its absence are the test's to make; the key of the process and
// its root are back after it.
struct OwnRoot {
    OwnRoot()
    {
        outer = std::getenv("HVX_ROOT");
        std::string t = outer + "/tmp/keyroot.XXXXXX";
        EXPECT_NE(nullptr, mkdtemp(t.data()));
        path = t;
        EXPECT_EQ(0, chmod(path.c_str(), 0755));
        EXPECT_EQ(0, mkdir((path + "/var").c_str(), 0755));
        setenv("HVX_ROOT", path.c_str(), 1);
        hvxasf::ipcKeyForget();
    }
    ~OwnRoot()
    {
        setenv("HVX_ROOT", outer.c_str(), 1);
        hvxasf::ipcKeyForget();
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string dir() const { return path + HVX_ASF_IPC_KEY_DIR; }
    std::string outer, path;
};

// What a program says back of its start: whether it loaded the key (errno
// where not), whether it said it made a key anew, and its tag of a fixed
// message between fixed ports.
struct Loaded {
    bool ok, madeAnew;
    int err;
    char tag[HVX_ASF_IPC_TAG_LEN];
    std::string tagText() const { return ok ? std::string(tag, sizeof tag) : std::string(); }
};

// This process's start as a program of the system: the key read or made
// (and what it said, where asked).
Loaded loadAsAProgram(std::string *said = nullptr)
{
    Loaded r{};
    StderrCapture cap;
    logToConsole();
    hvxasf::ipcKeyForget();
    uint8_t tag[HVX_ASF_IPC_TAG_LEN] = {};
    r.ok = hvxAsfIpcTag(7, 8, "m", 1, tag) == 0;
    r.err = errno;
    std::memcpy(r.tag, tag, sizeof tag);
    const std::string text = cap.text();
    r.madeAnew = text.find("is not root's alone: made anew") != std::string::npos;
    if (said != nullptr)
        *said = text;
    return r;
}

// The tag the file's bytes give as a key, by OpenSSL's HMAC, not the library.
std::string tagOfKeyFile(const std::string &key)
{
    if (key.size() != HVX_ASF_IPC_KEY_LEN)
        return "not a key of " + std::to_string(key.size()) + " bytes";
    const uint8_t msg[] = {0, 7, 0, 8, 'm'};
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), (int)key.size(), msg, sizeof msg, mac, &n);
    return std::string(reinterpret_cast<char *>(mac), HVX_ASF_IPC_TAG_LEN);
}

// Programs forked now, each waiting to start until all are let go at one
// instant (the end of a pipe they all read).
struct Programs {
    explicit Programs(int n)
    {
        EXPECT_EQ(0, pipe2(go, O_CLOEXEC));
        EXPECT_EQ(0, pipe2(out, O_CLOEXEC));
        for (int i = 0; i < n; i++) {
            pid_t p = fork();
            if (p == 0) {
                close(go[1]);
                close(out[0]);
                char c;
                (void)!read(go[0], &c, 1);
                Loaded r = loadAsAProgram();
                _exit(write(out[1], &r, sizeof r) == (ssize_t)sizeof r ? 0 : 1);
            }
            kids.push_back(p);
        }
        close(go[0]);
        close(out[1]);
    }
    ~Programs()
    {
        if (go[1] >= 0)
            run();
    }
    // Lets them go; what each said, once all have ended.
    std::vector<Loaded> run()
    {
        close(go[1]);
        go[1] = -1;
        std::vector<Loaded> said;
        Loaded r;
        while (read(out[0], &r, sizeof r) == (ssize_t)sizeof r)
            said.push_back(r);
        close(out[0]);
        for (pid_t p : kids)
            waitpid(p, nullptr, 0);
        return said;
    }
    int go[2], out[2];
    std::vector<pid_t> kids;
};

// Watches the key's name while programs make it: each event of the
// directory naming it is followed by a look at what it holds, and a thread
// looks as often as it can besides. A directory not there yet is watched
// from when it is made.
struct KeyWatch {
    explicit KeyWatch(const std::string &keyDir) : dir(keyDir), name(keyDir + "/" HVX_ASF_IPC_KEY_NAME)
    {
        ino = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        EXPECT_GE(ino, 0);
        if (!watchDir()) {
            EXPECT_EQ(ENOENT, errno);
            EXPECT_LE(0, inotify_add_watch(ino, dir.substr(0, dir.rfind('/')).c_str(), IN_CREATE | IN_ONLYDIR));
            watchDir();
        }
        events = std::thread([this] { watch(); });
        looks = std::thread([this] {
            while (!stop.load())
                look();
        });
    }
    ~KeyWatch() { end(); }
    bool watchDir()
    {
        return inotify_add_watch(ino, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY |
                                                       IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR) >= 0;
    }
    void end()
    {
        stop = true;
        if (events.joinable())
            events.join();
        if (looks.joinable())
            looks.join();
        if (ino >= 0)
            close(ino);
        ino = -1;
    }
    void look()
    {
        struct stat st{};
        if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (off_t)HVX_ASF_IPC_KEY_LEN)
            shortest = std::min<long>(shortest.load(), (long)st.st_size);
    }
    void watch()
    {
        alignas(inotify_event) char buf[4096];
        for (bool last = false; !last;) {
            last = stop.load();
            pollfd p{ino, POLLIN, 0};
            poll(&p, 1, 20);
            ssize_t n;
            while ((n = read(ino, buf, sizeof buf)) > 0) {
                for (char *at = buf; at < buf + n;) {
                    auto *e = reinterpret_cast<inotify_event *>(at);
                    at += sizeof *e + e->len;
                    if (e->len > 0 && (e->mask & IN_ISDIR) && dir.ends_with(std::string("/") + e->name))
                        watchDir();
                    if (e->len == 0 || std::strcmp(e->name, HVX_ASF_IPC_KEY_NAME) != 0)
                        continue;
                    look();
                    if (e->mask & (IN_MODIFY | IN_CLOSE_WRITE))
                        writtenAtName = true;
                    if (e->mask & (IN_DELETE | IN_MOVED_FROM))
                        emptied = true;
                }
            }
        }
    }
    const std::string dir, name;
    int ino = -1;
    std::atomic<bool> stop{false};
    std::atomic<long> shortest{HVX_ASF_IPC_KEY_LEN}; // the fewest bytes a file at the name held
    std::atomic<bool> writtenAtName{false}, emptied{false};
    std::thread events, looks;
};

// What the key's directory holds as programs start (planted in it; no
// directory where there is nothing to plant).
struct KeyDirState {
    const char *what;
    std::function<void(const std::string &dir)> plant;
};
// A file at the key's name that no program may take.
const std::string kPlanted(HVX_ASF_IPC_KEY_LEN, 'p');
const KeyDirState kBadKeys[] = {
    {"another user's", [](const std::string &dir) {
         writeKey(dir + "/" HVX_ASF_IPC_KEY_NAME, kPlanted, 0600);
         ASSERT_EQ(0, chown((dir + "/" HVX_ASF_IPC_KEY_NAME).c_str(), 65534, 65534));
     }},
    {"root's, open to others", [](const std::string &dir) { writeKey(dir + "/" HVX_ASF_IPC_KEY_NAME, kPlanted, 0644); }},
    {"root's, of another size",
     [](const std::string &dir) { writeKey(dir + "/" HVX_ASF_IPC_KEY_NAME, kPlanted + "x", 0400); }},
    {"a link to a file of root's alone", [](const std::string &dir) {
         writeKey(dir + "/elsewhere", kPlanted, 0400);
         ASSERT_EQ(0, symlink((dir + "/elsewhere").c_str(), (dir + "/" HVX_ASF_IPC_KEY_NAME).c_str()));
     }},
};

// The key's directory as a boot leaves it: none, or empty.
const KeyDirState kNoDirectory = {"no directory", nullptr}, kNoKey = {"no key", [](const std::string &) {}};
void freshKeyDir(const std::string &dir, const KeyDirState &start)
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (start.plant == nullptr)
        return;
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    ASSERT_NO_FATAL_FAILURE(start.plant(dir));
}
bool isBad(const KeyDirState &start) { return &start != &kNoDirectory && &start != &kNoKey; }

} // namespace

// Eight programs start at one instant, as the daemons and tools of a boot
// do, on a root with no key's directory or with a file there that none may
// take: none fails, all use one key, the one on file, and one of them (only
// the one that replaced it) says a bad file was made anew. The key's name
// never holds part of a key, nor (where a file was there) nothing. Trials
// many enough for the races to show, counted and said.
TEST(Ipc, EightProgramsAtOneInstantFindOneKey)
{
    OwnRoot root;
    const std::string dir = root.dir(), path = dir + "/" HVX_ASF_IPC_KEY_NAME;
    std::vector<const KeyDirState *> cases = {&kNoDirectory, &kNoKey};
    for (const KeyDirState &b : kBadKeys)
        cases.push_back(&b);
    constexpr int kTrials = 20, kPrograms = 8;
    for (const KeyDirState *start : cases) {
        const bool bad = isBad(*start);
        const char *what = start->what;
        SCOPED_TRACE(what);
        int failed = 0, keys = 0, notOnFile = 0, saidWrong = 0, part = 0, inPlace = 0, emptied = 0;
        std::string first;
        for (int trial = 0; trial < kTrials; trial++) {
            ASSERT_NO_FATAL_FAILURE(freshKeyDir(dir, *start));
            Programs programs(kPrograms);
            KeyWatch watch(dir);
            std::vector<Loaded> said = programs.run();
            watch.end();
            ASSERT_EQ((size_t)kPrograms, said.size());
            std::set<std::string> tags;
            int fails = 0, madeAnew = 0;
            for (const Loaded &r : said) {
                fails += !r.ok;
                madeAnew += r.madeAnew;
                if (r.ok)
                    tags.insert(r.tagText());
                if (!r.ok && first.empty())
                    first = std::string("a program failed: ") + std::strerror(r.err);
            }
            const std::string onFile = tagOfKeyFile(fileText(path));
            failed += fails > 0;
            keys += tags.size() > 1;
            notOnFile += tags.size() == 1 && *tags.begin() != onFile;
            saidWrong += madeAnew != (bad ? 1 : 0);
            part += watch.shortest < (long)HVX_ASF_IPC_KEY_LEN;
            inPlace += watch.writtenAtName;
            emptied += bad && watch.emptied;
            struct stat st{};
            ASSERT_EQ(0, lstat(path.c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 0777) == 0400 &&
                        st.st_size == HVX_ASF_IPC_KEY_LEN);
        }
        std::printf("[ key race ] %s: of %d trials, a program failed in %d, more than one key in %d, the key not "
                    "the one on file in %d, a program said it made the key anew that did not (or none that did) in "
                    "%d, the name held part of a key in %d, was written at in %d, held nothing in %d\n",
                    what, kTrials, failed, keys, notOnFile, saidWrong, part, inPlace, emptied);
        EXPECT_EQ(0, failed) << first;
        EXPECT_EQ(0, keys);
        EXPECT_EQ(0, notOnFile);
        EXPECT_EQ(0, saidWrong);
        EXPECT_EQ(0, part);
        EXPECT_EQ(0, inPlace);
        EXPECT_EQ(0, emptied);
    }
}

namespace {

// Another program of the system whose whole start happens at a point of
// this process's load of the key, the first time it is reached. Forked
// beforehand: a fork inside the load would hold the load's lock.
struct ProgramAt {
    explicit ProgramAt(hvxasf::KeyPoint point) : at(point)
    {
        EXPECT_EQ(0, pipe2(go, O_CLOEXEC));
        EXPECT_EQ(0, pipe2(out, O_CLOEXEC));
        kid = fork();
        if (kid == 0) {
            hvxasf::ipcKeyTestPoint = nullptr;
            close(go[1]);
            close(out[0]);
            char c;
            if (read(go[0], &c, 1) != 1)
                _exit(0);
            Loaded r = loadAsAProgram();
            _exit(write(out[1], &r, sizeof r) == (ssize_t)sizeof r ? 0 : 1);
        }
        close(go[0]);
        close(out[1]);
        the = this;
        hvxasf::ipcKeyTestPoint = [](hvxasf::KeyPoint where) {
            if (the == nullptr || where != the->at || the->ran)
                return;
            the->ran = true;
            EXPECT_EQ(1, write(the->go[1], "g", 1));
            EXPECT_EQ((ssize_t)sizeof the->theirs, read(the->out[0], &the->theirs, sizeof the->theirs));
        };
    }
    ~ProgramAt()
    {
        hvxasf::ipcKeyTestPoint = nullptr;
        the = nullptr;
        close(go[1]);
        close(out[0]);
        waitpid(kid, nullptr, 0);
    }
    static inline ProgramAt *the = nullptr;
    hvxasf::KeyPoint at;
    int go[2], out[2];
    pid_t kid;
    bool ran = false;
    Loaded theirs{};
};

} // namespace

// The races above, each forced: another program's whole start falls
// between this one's looks. The directory it made is this one's too; the
// bad file it replaced is not replaced again (its key removed and another
// made), and only it says so. Both end with the key on file.
TEST(Ipc, AnotherProgramBetweenALookAndWhatFollowsIt)
{
    OwnRoot root;
    const std::string dir = root.dir(), path = dir + "/" HVX_ASF_IPC_KEY_NAME;
    struct Case {
        std::string what;
        hvxasf::KeyPoint point;
        const KeyDirState *start;
    };
    std::vector<Case> cases = {{"the directory made once found missing", hvxasf::KeyPoint::NoDirectory, &kNoDirectory}};
    for (const KeyDirState &b : kBadKeys)
        cases.push_back({std::string("a file judged ") + b.what, hvxasf::KeyPoint::Judged, &b});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(freshKeyDir(dir, *c.start));
        ProgramAt other(c.point);
        Loaded ours = loadAsAProgram();
        ASSERT_TRUE(other.ran) << "the load never reached the point";
        const std::string onFile = tagOfKeyFile(fileText(path));
        EXPECT_TRUE(ours.ok) << std::strerror(ours.err);
        EXPECT_TRUE(other.theirs.ok) << std::strerror(other.theirs.err);
        EXPECT_EQ(other.theirs.tagText(), ours.tagText()) << "two keys in use";
        EXPECT_EQ(onFile, ours.tagText()) << "not the key on file";
        EXPECT_EQ(isBad(*c.start), other.theirs.madeAnew);
        EXPECT_FALSE(ours.madeAnew) << "said it made anew a key it did not";
    }
}

namespace {

// Does `act` as user nobody, in a child: whether it could.
bool asNobody(const std::function<bool()> &act)
{
    hvxtest::HeldByNobody user(act);
    return user.took();
}

} // namespace

// A key's directory is judged with its parent: where another user could
// change the parent (open to others, sticky or not, or theirs), or the
// directory is a link (whose target's parent is another), that user could
// put another directory at its name between two programs, which would then
// make two keys. Every program refuses such a layout and says which
// directory it is, so none uses a key another may not.
TEST(Ipc, TheKeysDirectoryIsJudgedWithItsParent)
{
    struct Layout {
        const char *what;
        std::function<void(const std::string &root)> make; // as root
        std::function<bool(const std::string &root)> before, between; // as nobody; none where null
        bool parent; // the parent refused, else the directory as a link
    } layouts[] = {
        {"var/ open to others: a user renames var/run away",
         [](const std::string &r) {
             ASSERT_EQ(0, chmod((r + "/var").c_str(), 0777));
             ASSERT_EQ(0, mkdir((r + "/var/run").c_str(), 0755));
         },
         nullptr,
         [](const std::string &r) { return rename((r + "/var/run").c_str(), (r + "/var/gone").c_str()) == 0; },
         true},
        {"var/ open to others and sticky: a user's var/run link re-pointed",
         [](const std::string &r) {
             ASSERT_EQ(0, chmod((r + "/var").c_str(), 01777));
             ASSERT_EQ(0, mkdir((r + "/a").c_str(), 0755));
             ASSERT_EQ(0, mkdir((r + "/b").c_str(), 0755));
         },
         [](const std::string &r) { return symlink((r + "/a").c_str(), (r + "/var/run").c_str()) == 0; },
         [](const std::string &r) {
             return unlink((r + "/var/run").c_str()) == 0 && symlink((r + "/b").c_str(), (r + "/var/run").c_str()) == 0;
         },
         true},
        {"var/ another user's: they rename var/run away",
         [](const std::string &r) {
             ASSERT_EQ(0, chown((r + "/var").c_str(), hvxtest::kNobody, hvxtest::kNobody));
             ASSERT_EQ(0, mkdir((r + "/var/run").c_str(), 0755));
         },
         nullptr,
         [](const std::string &r) { return rename((r + "/var/run").c_str(), (r + "/var/gone").c_str()) == 0; },
         true},
        {"var/run root's link into a directory open to others: a user puts another there",
         [](const std::string &r) {
             ASSERT_EQ(0, mkdir((r + "/open").c_str(), 0777));
             ASSERT_EQ(0, chmod((r + "/open").c_str(), 0777));
             ASSERT_EQ(0, mkdir((r + "/open/run").c_str(), 0755));
             ASSERT_EQ(0, mkdir((r + "/open/other").c_str(), 0755));
             ASSERT_EQ(0, symlink((r + "/open/run").c_str(), (r + "/var/run").c_str()));
         },
         nullptr,
         [](const std::string &r) {
             return rename((r + "/open/run").c_str(), (r + "/open/gone").c_str()) == 0 &&
                    rename((r + "/open/other").c_str(), (r + "/open/run").c_str()) == 0;
         },
         false},
    };
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.what);
        OwnRoot root;
        ASSERT_NO_FATAL_FAILURE(l.make(root.path));
        if (l.before != nullptr) {
            ASSERT_TRUE(asNobody([&] { return l.before(root.path); }));
        }
        std::string saidFirst, saidSecond;
        Loaded first = loadAsAProgram(&saidFirst);
        ASSERT_TRUE(asNobody([&] { return l.between(root.path); }));
        Loaded second = loadAsAProgram(&saidSecond);
        EXPECT_FALSE(first.ok && second.ok && first.tagText() != second.tagText()) << "two keys in use";
        const std::string why = l.parent ? "its directory's parent " + root.path + "/var is not root's alone"
                                         : "its directory is a link into a directory not root's alone";
        const std::string line = "Cannot read or make the system's key " + root.dir() + "/" HVX_ASF_IPC_KEY_NAME +
                                 " (" + why + ")";
        for (const auto &[loaded, said] : {std::pair{first, saidFirst}, std::pair{second, saidSecond}}) {
            EXPECT_FALSE(loaded.ok) << "a key taken";
            EXPECT_NE(std::string::npos, said.find(line)) << said;
        }
    }
}

// A link of root's at the directory's name, into a directory whose parent
// is root's alone (a host's /var/run into /run), is followed: every program
// finds the one key there.
TEST(Ipc, TheKeysDirectoryMayBeRootsLinkIntoRootsDirectory)
{
    OwnRoot root;
    ASSERT_EQ(0, mkdir((root.path + "/run").c_str(), 0755));
    ASSERT_EQ(0, symlink((root.path + "/run").c_str(), (root.path + "/var/run").c_str()));
    std::string saidFirst, saidSecond;
    Loaded first = loadAsAProgram(&saidFirst);
    Loaded second = loadAsAProgram(&saidSecond);
    ASSERT_TRUE(first.ok) << saidFirst;
    ASSERT_TRUE(second.ok) << saidSecond;
    EXPECT_EQ(first.tagText(), second.tagText());
    struct stat st{};
    EXPECT_EQ(0, lstat((root.path + "/run/" HVX_ASF_IPC_KEY_NAME).c_str(), &st)) << "the key is in the link's directory";
}

namespace {

// A plain file at `path`.
void fileAt(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    close(fd);
}

// A Unix socket's name at `path`: no file to open.
void socketAt(const std::string &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof a.sun_path) << path;
    std::memcpy(a.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a)) << std::strerror(errno);
    close(fd);
}

// `act` done at a point of this process's load of the key, the first time
// it is reached, for a scope.
struct AtKeyPoint {
    AtKeyPoint(hvxasf::KeyPoint at, std::function<void()> act)
    {
        point = at;
        todo = std::move(act);
        hvxasf::ipcKeyTestPoint = [](hvxasf::KeyPoint where) {
            if (where == point && todo != nullptr)
                std::exchange(todo, nullptr)();
        };
    }
    ~AtKeyPoint()
    {
        hvxasf::ipcKeyTestPoint = nullptr;
        todo = nullptr;
    }
    static inline hvxasf::KeyPoint point{};
    static inline std::function<void()> todo;
};

// Events of `mask` at `path` refused for a scope, as a file scanner may
// refuse them: the call that made one fails with EPERM.
struct Refused {
    Refused(const std::string &path, uint64_t mask)
    {
        fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fan, 0) << "no fanotify to refuse with: " << std::strerror(errno);
        EXPECT_EQ(0, fanotify_mark(fan, FAN_MARK_ADD, mask, AT_FDCWD, path.c_str())) << std::strerror(errno);
        EXPECT_EQ(0, pipe2(stop, O_CLOEXEC));
        answers = std::thread([this] {
            pollfd p[2] = {{fan, POLLIN, 0}, {stop[0], POLLIN, 0}};
            for (;;) {
                if (poll(p, 2, -1) < 0 && errno == EINTR)
                    continue;
                if (p[1].revents != 0 || (p[0].revents & POLLIN) == 0)
                    return;
                alignas(fanotify_event_metadata) char buf[4096];
                ssize_t n = read(fan, buf, sizeof buf);
                for (auto *m = reinterpret_cast<fanotify_event_metadata *>(buf); FAN_EVENT_OK(m, n);
                     m = FAN_EVENT_NEXT(m, n)) {
                    const fanotify_response no{m->fd, FAN_DENY};
                    EXPECT_EQ((ssize_t)sizeof no, write(fan, &no, sizeof no));
                    close(m->fd);
                }
            }
        });
    }
    ~Refused()
    {
        EXPECT_EQ(1, write(stop[1], "x", 1));
        answers.join();
        close(stop[0]);
        close(stop[1]);
        close(fan);
    }
    int fan = -1, stop[2] = {-1, -1};
    std::thread answers;
};

} // namespace

// A key that can be neither read nor made says which step failed, and ends
// with the error of the call that failed there: a case for each call whose
// failure leaves the key unavailable, in the load's order. None for fstat
// and fchmod of what was just opened or made, nor for flock, which fails
// only where the kernel has no memory for the lock: no layout fails them.
TEST(Ipc, AKeyThatCannotBeMadeSaysWhichStep)
{
    const std::string key = "/" HVX_ASF_IPC_KEY_NAME;
    struct Case {
        const char *what;
        std::function<void(const OwnRoot &r)> make; // as root, before the load
        const char *why; // the step ({root}: the root's path)
        int err; // its call's
        std::function<std::shared_ptr<void>(const OwnRoot &r)> during = nullptr; // held through the load
    } cases[] = {
        {"no var/", [](const OwnRoot &r) { ASSERT_EQ(0, rmdir((r.path + "/var").c_str())); },
         "its directory's parent {root}/var cannot be opened", ENOENT},
        {"a file at var/run", [](const OwnRoot &r) { ASSERT_NO_FATAL_FAILURE(fileAt(r.dir())); },
         "its directory cannot be opened", ENOTDIR},
        {"var/ read-only, with no run in it",
         [](const OwnRoot &r) {
             ASSERT_EQ(0, mount("keyvar", (r.path + "/var").c_str(), "tmpfs", MS_RDONLY, "mode=0755"));
         },
         "its directory cannot be opened", EROFS},
        {"a file put at var/run as it is made", [](const OwnRoot &) {}, "its directory cannot be opened", ENOTDIR,
         [](const OwnRoot &r) {
             return std::make_shared<AtKeyPoint>(hvxasf::KeyPoint::NoDirectory,
                                                 [d = r.dir()] { ASSERT_NO_FATAL_FAILURE(fileAt(d)); });
         }},
        {"var/run root's link to nowhere",
         [](const OwnRoot &r) { ASSERT_EQ(0, symlink((r.path + "/nowhere").c_str(), r.dir().c_str())); },
         "its directory cannot be opened", ENOENT},
        {"var/run root's link, its target's parent refused",
         [](const OwnRoot &r) {
             ASSERT_EQ(0, mkdir((r.path + "/run").c_str(), 0755));
             ASSERT_EQ(0, symlink((r.path + "/run").c_str(), r.dir().c_str()));
         },
         "its directory is a link into a directory not root's alone", EPERM,
         [](const OwnRoot &r) { return std::make_shared<Refused>(r.path, FAN_OPEN_PERM | FAN_ONDIR); }},
        {"a socket at the key's name",
         [key](const OwnRoot &r) {
             ASSERT_EQ(0, mkdir(r.dir().c_str(), 0755));
             ASSERT_NO_FATAL_FAILURE(socketAt(r.dir() + key));
         },
         "it cannot be read", ENXIO},
        {"the key's reads refused",
         [key](const OwnRoot &r) {
             ASSERT_EQ(0, mkdir(r.dir().c_str(), 0755));
             ASSERT_NO_FATAL_FAILURE(writeKey(r.dir() + key, kPlanted, 0400));
         },
         "it cannot be read", EPERM,
         [key](const OwnRoot &r) { return std::make_shared<Refused>(r.dir() + key, FAN_ACCESS_PERM); }},
        {"a directory read-only",
         [](const OwnRoot &r) {
             ASSERT_EQ(0, mkdir(r.dir().c_str(), 0755));
             ASSERT_EQ(0, mount("keydir", r.dir().c_str(), "tmpfs", MS_RDONLY, "mode=0755"));
         },
         "its temporary file cannot be made", EROFS},
        {"a directory full",
         [](const OwnRoot &r) {
             ASSERT_EQ(0, mkdir(r.dir().c_str(), 0755));
             ASSERT_EQ(0, mount("keydir", r.dir().c_str(), "tmpfs", 0, "mode=0755,size=4k"));
             int fd = open((r.dir() + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
             ASSERT_GE(fd, 0);
             const std::string block(4096, 'f');
             while (write(fd, block.data(), block.size()) > 0) {
             }
             EXPECT_EQ(ENOSPC, errno);
             close(fd);
         },
         "its temporary file cannot be written", ENOSPC},
        {"a directory with no name left beside the temporary file's",
         [](const OwnRoot &r) {
             ASSERT_EQ(0, mkdir(r.dir().c_str(), 0755));
             // Its own and the temporary file's: a link needs a third.
             ASSERT_EQ(0, mount("keydir", r.dir().c_str(), "tmpfs", 0, "mode=0755,nr_inodes=2"));
         },
         "it cannot be linked into place", ENOSPC},
        {"a directory at the key's name",
         [key](const OwnRoot &r) {
             ASSERT_EQ(0, mkdir(r.dir().c_str(), 0755));
             ASSERT_EQ(0, mkdir((r.dir() + key).c_str(), 0755));
         },
         "it cannot be renamed over the file at its name", EISDIR},
        {"a bad key, a directory at its lock's name",
         [key](const OwnRoot &r) {
             ASSERT_EQ(0, mkdir(r.dir().c_str(), 0755));
             ASSERT_NO_FATAL_FAILURE(writeKey(r.dir() + key, kPlanted + "x", 0400));
             ASSERT_EQ(0, mkdir((r.dir() + "/." HVX_ASF_IPC_KEY_NAME ".lock").c_str(), 0755));
         },
         "its lock cannot be taken", EISDIR},
        {"a bad key, a socket in its place once judged",
         [key](const OwnRoot &r) {
             ASSERT_EQ(0, mkdir(r.dir().c_str(), 0755));
             ASSERT_NO_FATAL_FAILURE(writeKey(r.dir() + key, kPlanted + "x", 0400));
         },
         "it cannot be read", ENXIO,
         [key](const OwnRoot &r) {
             return std::make_shared<AtKeyPoint>(hvxasf::KeyPoint::Judged, [path = r.dir() + key] {
                 ASSERT_EQ(0, unlink(path.c_str()));
                 ASSERT_NO_FATAL_FAILURE(socketAt(path));
             });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OwnRoot root;
        ASSERT_NO_FATAL_FAILURE(c.make(root));
        std::string said;
        Loaded loaded{};
        {
            std::shared_ptr<void> held = c.during != nullptr ? c.during(root) : nullptr;
            loaded = loadAsAProgram(&said);
        }
        umount2(root.dir().c_str(), MNT_DETACH);
        umount2((root.path + "/var").c_str(), MNT_DETACH);
        EXPECT_FALSE(loaded.ok);
        std::string why = c.why;
        if (size_t r = why.find("{root}"); r != std::string::npos)
            why.replace(r, 6, root.path);
        const std::string head = "Cannot read or make the system's key " + root.dir() + key + " (" + why;
        const std::string tail = std::string(": ") + std::strerror(c.err) + ")";
        size_t at = said.find(head);
        ASSERT_NE(std::string::npos, at) << "the step not said: " << why << "\n" << said;
        EXPECT_EQ(tail, said.substr(at + head.size(), tail.size())) << "\"" << why << "\" lost its call's error text";
    }
}
