// The proof of a sender on loopback: the mark, the kernel filter and the
// unshared bind of the system's sockets, the tag on send and its check on
// read, the lookup before a send and the waits for a sign after it.
#include "hvxAsfIpcSender.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "hvxAsfIpc.h"
#include "hvxAsfIpcKey.h"
#include "hvxAsfIpcPorts.h"
#include "hvxAsfLog.h"
#include "hvxAsfPortMap.h"

#define LOGF(level, ...) hvxAsfLogMsg((level), __FILE__, __LINE__, nullptr, __VA_ARGS__)

namespace hvxasf {
namespace {

// The one mark of the system's own datagrams on loopback. Setting a
// socket's mark takes CAP_NET_ADMIN or CAP_NET_RAW over the user namespace
// that owns the network namespace, which no ordinary user has; but programs
// any user may run can hold CAP_NET_RAW, so the mark proves only a
// capability, and the tag proves the sender. The kernel stamps the mark
// when the datagram is sent: no later bind, close or change of the port
// settings can lend it to anyone.
constexpr uint32_t kMark = HVX_ASF_IPC_MARK;

// Gives a loopback datagram socket the system's mark. False, with the
// capability it lacks said once and errno set, where this process may not.
bool markSocket(int sd)
{
    uint32_t mark = kMark;
    if (setsockopt(sd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0)
        return true;
    int err = errno;
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        LOGF(3,
             "Error(%d):Cannot mark loopback datagrams (SO_MARK needs CAP_NET_ADMIN or CAP_NET_RAW over the user "
             "namespace that owns the network namespace): no daemon would take them",
             err);
    errno = err;
    return false;
}

// The index of this network namespace's loopback device, which the kernel
// filter admits datagrams from (1, lo's usual index, where it cannot be named).
unsigned loopbackIndex()
{
    static const unsigned index = [] {
        unsigned i = if_nametoindex("lo");
        return i != 0 ? i : 1u;
    }();
    return index;
}

} // namespace

bool attachFilter(int sd, const sockaddr_in *peer)
{
    std::vector<sock_filter> code;
    std::vector<size_t> drops; // the jumps to the drop at the end
    auto require = [&](uint16_t size, uint32_t offset, uint32_t value) {
        code.push_back(BPF_STMT(BPF_LD | size | BPF_ABS, offset));
        drops.push_back(code.size());
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0));
    };
    require(BPF_W, (uint32_t)(SKF_AD_OFF + SKF_AD_IFINDEX), loopbackIndex());
    require(BPF_W, (uint32_t)(SKF_AD_OFF + SKF_AD_MARK), kMark);
    // The socket sees the UDP header first, the IP header before it.
    if (peer != nullptr) {
        require(BPF_W, (uint32_t)(SKF_NET_OFF + 12), ntohl(peer->sin_addr.s_addr)); // the IP source address
        require(BPF_H, 0, ntohs(peer->sin_port));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu)); // whole
    const size_t drop = code.size();
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    for (size_t at : drops)
        code[at].jf = (uint8_t)(drop - at - 1);
    sock_fprog prog{(unsigned short)code.size(), code.data()};
    return setsockopt(sd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
}

namespace {

// Binds an IPv4 datagram socket at the any address and `port` (0: one the
// system chooses) so that it shares the port with no other socket of any
// user: the kernel refuses every IPv4 bind beside it, and an IPv6 one on
// ::ffff: or a dual-stack :: alike. An IPv6-only socket could still be
// bound there (it sends no IPv4, but a user's would make root's tools find
// a socket not root's on a daemon's port and refuse to send): *guard gets
// an IPv6-only socket of ours on :: at the port, beside which the kernel
// refuses every IPv6 bind, and which takes nothing (-1 where the system has
// no IPv6). False with errno set.
bool bindUnshared(int sd, uint16_t port, int *guard)
{
    *guard = -1;
    for (int tries = 0; tries < 64; tries++) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(INADDR_ANY);
        int g = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (g < 0 && errno == EAFNOSUPPORT)
            return bind(sd, reinterpret_cast<sockaddr *>(&in), sizeof in) == 0;
        if (g < 0)
            return false;
        int on = 1, small = 1;
        setsockopt(g, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        setsockopt(g, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        socklen_t len = sizeof in6;
        sock_filter none[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
        sock_fprog prog{1, none};
        // The IPv6 port first: the IPv4 bind then refuses a port where a
        // user holds an IPv4 socket, and a new IPv6 port is taken.
        if (setsockopt(g, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0 ||
            bind(g, reinterpret_cast<sockaddr *>(&in6), sizeof in6) != 0 ||
            getsockname(g, reinterpret_cast<sockaddr *>(&in6), &len) != 0) {
            int err = errno;
            close(g);
            errno = err;
            return false;
        }
        in.sin_port = in6.sin6_port;
        if (bind(sd, reinterpret_cast<sockaddr *>(&in), sizeof in) == 0) {
            *guard = g;
            return true;
        }
        int err = errno;
        close(g);
        errno = err;
        if (err != EADDRINUSE || port != 0)
            return false;
    }
    return false;
}

} // namespace

bool bindLoopback(int sd, uint16_t port, int *guard, bool *said)
{
    *guard = -1;
    *said = true;
    if (!markSocket(sd) || !ipcKeyReady())
        return false;
    *said = false;
    return attachFilter(sd, nullptr) && bindUnshared(sd, port, guard);
}

int sendTagged(int sd, uint16_t fromPort, const void *buffer, size_t length, const sockaddr *to, socklen_t toLen)
{
    if (!ipcKeyReady())
        return -1;
    const auto *in = reinterpret_cast<const sockaddr_in *>(to);
    if (to == nullptr || toLen < sizeof(sockaddr_in) || in->sin_family != AF_INET) {
        errno = EDESTADDRREQ;
        return -1;
    }
    uint8_t tag[kTagLen];
    ipcTag(fromPort, ntohs(in->sin_port), static_cast<const uint8_t *>(buffer), length, tag);
    iovec iov[2] = {{const_cast<void *>(buffer), length}, {tag, sizeof tag}};
    msghdr mh{};
    mh.msg_name = const_cast<sockaddr *>(to);
    mh.msg_namelen = toLen;
    mh.msg_iov = iov;
    mh.msg_iovlen = 2;
    ssize_t n = sendmsg(sd, &mh, 0);
    if (n < 0)
        return -1;
    return n >= (ssize_t)(length + sizeof tag) ? (int)length : (int)std::max(n - (ssize_t)sizeof tag, (ssize_t)0);
}

namespace {

// Loopback carries no UDP datagram longer than this: a marked socket's
// datagrams are read whole into a buffer of the thread's.
constexpr size_t kDatagramMax = 65536;

// The thread's buffer of kDatagramMax bytes, or nullptr (errno ENOMEM).
uint8_t *wholeBuffer()
{
    static thread_local std::unique_ptr<uint8_t[]> buf;
    if (!buf)
        buf.reset(new (std::nothrow) uint8_t[kDatagramMax]);
    if (!buf)
        errno = ENOMEM;
    return buf.get();
}

} // namespace

const uint8_t *recvBufferOfThread(size_t *size)
{
    *size = kDatagramMax;
    return wholeBuffer();
}

uint16_t portOf(const sockaddr_storage &ss, socklen_t len)
{
    const auto *in = reinterpret_cast<const sockaddr_in *>(&ss);
    return len >= sizeof(sockaddr_in) && in->sin_family == AF_INET ? ntohs(in->sin_port) : 0;
}

ssize_t recvTagged(int sd, uint16_t toPort, void *buffer, size_t size, int flags, TaggedFrom *got)
{
    got->tagRight = 0;
    got->fromLen = 0;
    uint8_t *whole = wholeBuffer();
    if (whole == nullptr)
        return -1;
    iovec iov{whole, kDatagramMax};
    msghdr mh{};
    mh.msg_name = &got->from;
    mh.msg_namelen = sizeof got->from;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = got->control;
    mh.msg_controllen = got->control != nullptr ? got->controlLen : 0;
    ssize_t n = recvmsg(sd, &mh, flags | MSG_TRUNC);
    if (n < 0)
        return -1;
    const size_t used = std::min((size_t)n, kDatagramMax); // what the read wrote into the thread's buffer
    got->fromLen = mh.msg_namelen;
    got->controlLen = mh.msg_controllen;
    const uint16_t fromPort = portOf(got->from, got->fromLen);
    // A datagram longer than the buffer was not read whole: its tag is
    // not at hand, and it is never right.
    if (n >= (ssize_t)kTagLen && n <= (ssize_t)kDatagramMax && fromPort != 0) {
        n -= (ssize_t)kTagLen;
        got->tagRight = ipcTagRight(fromPort, toPort, whole, (size_t)n, whole + n) ? 1 : 0;
    } else if (n >= (ssize_t)kTagLen) {
        n -= (ssize_t)kTagLen;
    }
    std::memcpy(buffer, whole, std::min((size_t)n, std::min(size, kDatagramMax)));
    // The daemons' messages carry key blocks, which their callers wipe from
    // their own copies: this one is wiped once handed over (only the bytes
    // written, a datagram being far shorter than the buffer).
    explicit_bzero(whole, used);
    return n;
}

int senderCheck(bool marked, bool tagRight, const sockaddr_storage &remote, socklen_t remoteLen, uint32_t programId,
                int instance)
{
    // Only a marked socket's kernel filter kept every unmarked datagram out.
    if (!marked || remoteLen < sizeof(sockaddr_in))
        return -1;
    if (!tagRight) // a mark proves only a capability
        return -2;
    const auto *from = reinterpret_cast<const sockaddr_in *>(&remote);
    if (from->sin_family != AF_INET)
        return -1;
    if (programId != 0 &&
        (from->sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
         ntohs(from->sin_port) != hvxAsfPmGetPort(nullptr, programId, (uint32_t)instance, HVX_ASF_PM_PROTO_UDP)))
        return -1;
    return 0;
}

bool trustedPeerPort(int port, uint16_t fromPort, uint32_t programId, uint64_t *cookie)
{
    PortSockets on;
    if (!receiverOf((uint16_t)port, fromPort, &on, false)) {
        int err = errno;
        LOGF(3, "Not sending to port %d published for program %u: its socket cannot be looked up", port, programId);
        errno = err;
        return false;
    }
    if (on.sockets > 0 && on.foreign == 0) {
        if (cookie != nullptr)
            *cookie = on.cookie;
        return true;
    }
    LOGF(3, "Not sending to port %d published for program %u: %s", port, programId,
         on.sockets == 0 ? "no socket is bound on it" : "the socket on it is not root's");
    errno = on.sockets == 0 ? ESRCH : EACCES;
    return false;
}

namespace {

// The socket that takes what a connected handle sends, which must be the
// very one the lookup at the connect vouched for: a socket bound on the
// port after it closed (a user's, or another of root's) holds nothing of
// what was sent to it, and its empty queue would pass for the peer's. False
// after a logged failure, errno set: ESRCH when no socket is there, EACCES
// when a user's is, ESTALE when another of root's is, EINVAL when the
// connect looked none up (a port given, not a program).
bool listPeerPort(const PeerWatch &watch, uint16_t port, uint16_t fromPort, PortSockets *on)
{
    if (!receiverOf(port, fromPort, on))
        return false;
    if (watch.peerCookie != 0 && on->sockets > 0 && on->cookie == watch.peerCookie)
        return true;
    const char *why = watch.peerCookie == 0 ? "none was looked up at the connect"
                      : on->sockets == 0    ? "none is bound there"
                      : on->foreign != 0    ? "a user's socket is there"
                                            : "another socket of root's is there";
    LOGF(3, "Sockets on port %u not believed: the peer's own is not among them (%s)", port, why);
    errno = watch.peerCookie == 0 ? EINVAL : on->sockets == 0 ? ESRCH : on->foreign != 0 ? EACCES : ESTALE;
    return false;
}

// Whether the peer's sockets or the loopback device dropped a datagram
// since the mark: 1, 0, or -1 after a logged failure. Without a mark, 0.
// The peer's socket counts what its kernel filter dropped (any user's
// unmarked datagrams) with what found its queue full: only the second may
// have been ours, so its drops count only if UDP sockets here also dropped
// for a full queue since the mark.
int droppedSinceMark(const PeerWatch &watch, const PortSockets *on)
{
    if (!watch.dropsMarked)
        return 0;
    uint64_t loop = 0, queue = 0;
    if (!loopbackDrops(&loop))
        return -1;
    if (loop != watch.loopDropsMark)
        return 1;
    if (on->drops == watch.peerDropsMark)
        return 0;
    if (!udpQueueDrops(&queue))
        return -1;
    return queue != watch.queueDropsMark ? 1 : 0;
}

} // namespace

void watchPeer(PeerWatch *watch, uint64_t cookie)
{
    *watch = PeerWatch{};
    watch->peerCookie = cookie;
}

bool markPeerDrops(PeerWatch *watch, uint16_t port, uint16_t fromPort)
{
    PortSockets on;
    uint64_t loop = 0, queue = 0;
    if (!listPeerPort(*watch, port, fromPort, &on))
        return false;
    if (!loopbackDrops(&loop) || !udpQueueDrops(&queue))
        return false;
    watch->peerDropsMark = on.drops;
    watch->loopDropsMark = loop;
    watch->queueDropsMark = queue;
    watch->dropsMarked = 1;
    return true;
}

int peerDropped(const PeerWatch &watch, uint16_t port, uint16_t fromPort)
{
    PortSockets on;
    if (!listPeerPort(watch, port, fromPort, &on))
        return -1;
    return droppedSinceMark(watch, &on);
}

// A datagram on loopback waits in the input queue of the processor that
// sent it until the kernel's network work, done within the send unless the
// kernel defers it under load, moves it to the socket: once every
// processor's queue was seen empty after the send, it is on the socket or
// was dropped, which the counts show.
int awaitPeer(const PeerWatch &watch, uint16_t port, uint16_t fromPort, int ms, bool taken)
{
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<int8_t> emptied;
    const int backlogs = noteEmptiedBacklogs(&emptied);
    if (backlogs < 0) {
        LOGF(3, "Error(%d):Cannot read the processors' input queues", errno);
        return -1;
    }
    const bool backlogsKnown = backlogs > 0;
    static bool unknownSaid;
    if (!backlogsKnown && !unknownSaid) {
        unknownSaid = true;
        LOGF(4, "The processors' input queues are not shown in /proc/net/softnet_stat (%s): a sign is not waited "
                "for until they have been seen empty",
             std::strerror(errno));
    }
    // The daemons take a datagram in a few hundred microseconds when idle:
    // look again soon at first, then less often.
    auto pause = std::chrono::microseconds(250);
    for (;;) {
        bool passed = !backlogsKnown || std::none_of(emptied.begin(), emptied.end(), [](int8_t e) { return e == 0; });
        PortSockets on;
        if (!listPeerPort(watch, port, fromPort, &on))
            return -1;
        int dropped = droppedSinceMark(watch, &on);
        if (dropped != 0)
            return dropped < 0 ? -1 : -2;
        if (passed && (!taken || on.queued == 0))
            return 1;
        auto now = std::chrono::steady_clock::now();
        if (now >= bound)
            return 0;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, bound - now));
        pause = std::min(pause * 2, std::chrono::microseconds(4000));
        if (backlogsKnown && noteEmptiedBacklogs(&emptied) != 1) {
            LOGF(3, "Error(%d):Cannot read the processors' input queues", errno);
            return -1;
        }
    }
}

} // namespace hvxasf
