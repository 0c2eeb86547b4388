// Socket handles and the select dispatcher.
#include "hvxAsfIpc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <net/ethernet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hvxAsfIpcPorts.h"
#include "hvxAsfIpcSender.h"
#include "hvxAsfLog.h"
#include "hvxAsfMisc.h"
#include "hvxAsfPlatform.h"
#include "hvxAsfPortMap.h"
#include "hvxAsfTimer.h"

#define LOGF(level, ...) hvxAsfLogMsg((level), __FILE__, __LINE__, nullptr, __VA_ARGS__)
#define PTR(p) ((unsigned)(uintptr_t)(p))

namespace {
struct tHvxAsfIpcFdNode {
    int fd;
    tHvxAsfIpcCallback callback;
    void *userData;
    tHvxAsfIpcFdNode *next;
    tHvxAsfIpc *ipc; // the handle the node lives in
};
} // namespace

struct tHvxAsfIpc {
    int sd;
    int domain;
    int type;
    uint32_t programId;
    int instance;
    int16_t msgType;
    int16_t msgLen;
    sockaddr_storage local;
    socklen_t localLen;
    sockaddr_storage remote;
    socklen_t remoteLen;
    int ifIndex;
    tHvxAsfIpcFdNode node;
    int registered;
    // Sends from another handle's socket (hvxAsfIpcOpenShared); the peer's
    // port is taken from the port map at each send when it was connected
    // by program id.
    int shared;
    uint32_t peerProgramId;
    int peerInstance;
    // The drop count asked for (hvxAsfIpcFilterSenders), and the socket's
    // drop count last read.
    int filtered;
    // One of the system's loopback datagram sockets (bindLoopback): marked,
    // on the any address, with a kernel filter that admits only marked
    // datagrams that came in over loopback. Never connected: a connect
    // would bind it to 127.0.0.1 and open its port to sharing on the other
    // addresses; the peer is kept apart and filtered for instead.
    int marked;
    int guard; // the IPv6-only socket that keeps its port (bindUnshared)
    uint32_t drops, dropsSeen;
    // hvxAsfIpcPeekNext left the waiting datagram's header and sender here
    // (1), or hvxAsfIpcRecvNext those of the datagram it read (2, until a
    // sender check refuses it): hvxAsfIpcAccept takes them without peeking
    // again.
    int peeked;
    // The datagram last peeked or read on a marked socket carried the
    // system's tag, right for its sender and this port.
    int tagRight;
    // Connected by hvxAsfIpcConnect (an IPv4 datagram socket of its own):
    // only datagrams from peer are read (kept apart from the remote address,
    // which a peek overwrites), and the line about the others dropped is
    // written once.
    int connected;
    sockaddr_in peer;
    int droppedSaid;
    // A datagram handle from hvxAsfIpcAccept reads and answers through its
    // listener's socket (lender) rather than a duplicate of it, so that a
    // datagram costs no dup and close. It takes a descriptor of its own
    // when it needs one that lives as long as it does: its listener is
    // closed first, or the caller asks for the descriptor or registers the
    // handle. A listener lists its living borrowers.
    tHvxAsfIpc *lender;
    tHvxAsfIpc *borrowers;
    tHvxAsfIpc *nextBorrower;
    // The peer's socket as the lookup at the connect found it, and what had
    // been dropped on the way to it before a send whose taking is to be
    // shown (hvxAsfIpcMarkPeerDrops): what the waits for a sign follow.
    hvxasf::PeerWatch watch;
};

namespace {

// Dispatcher state, one per process.
int gInit;
int gBlocking;
uint32_t gFdSet[HVX_ASF_IPC_MAX_FD / 32];
tHvxAsfIpcFdNode *gList; // descending descriptors
pthread_mutex_t gListMutex = PTHREAD_MUTEX_INITIALIZER;

// The nodes collected by the cycles now calling back (innermost first). A
// handle unregistered meanwhile is struck out, so a callback may close any
// handle, not only its own.
struct Cycle {
    tHvxAsfIpcFdNode **nodes;
    int count;
    Cycle *outer;
};
Cycle *gCycle;

pthread_mutex_t gBorrowMutex = PTHREAD_MUTEX_INITIALIZER;

bool isSet(int fd) { return (gFdSet[fd / 32] >> (fd % 32)) & 1u; }

bool isStream(const tHvxAsfIpc *ipc) { return ipc->type == SOCK_STREAM; }

// The kernel queues only the peer's datagrams on a connected socket, but
// what came before the connect stays queued: a datagram from anyone else
// must not pass for the peer's answer.
bool fromPeer(const tHvxAsfIpc *ipc, const sockaddr_storage &from, socklen_t len)
{
    const auto *in = reinterpret_cast<const sockaddr_in *>(&from);
    return len >= sizeof(sockaddr_in) && in->sin_family == AF_INET && in->sin_port == ipc->peer.sin_port &&
           in->sin_addr.s_addr == ipc->peer.sin_addr.s_addr;
}

// "a.b.c.d:port" of an IPv4 address, for a log line.
const char *addrText(const sockaddr_in &in, char *out, size_t size)
{
    char host[INET_ADDRSTRLEN] = "?";
    if (in.sin_family == AF_INET)
        inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    std::snprintf(out, size, "%s:%d", host, ntohs(in.sin_port));
    return out;
}

int protocolOf(const tHvxAsfIpc *ipc) { return isStream(ipc) ? HVX_ASF_PM_PROTO_TCP : HVX_ASF_PM_PROTO_UDP; }

void setNonBlocking(tHvxAsfIpc *ipc, int on)
{
    int v = on;
    if (ioctl(ipc->sd, FIONBIO, &v) != 0)
        LOGF(3, "Error(%d):Setsockopt for %s failed, ipcPtr [0x%x], sd %d", errno, "FIONBIO", PTR(ipc), ipc->sd);
}

// The signal mask to wait with: the current one, with SIGALRM let through
// when the timers run in signal mode.
const sigset_t *waitMask(sigset_t *mask)
{
    if (!hvxAsfTimerSignalMode())
        return nullptr;
    sigprocmask(SIG_SETMASK, nullptr, mask);
    sigdelset(mask, SIGALRM);
    return mask;
}

bool resolveHost(tHvxAsfIpc *ipc, const char *host, in_addr *out)
{
    if (host == nullptr)
        host = "127.0.0.1";
    if (std::strcmp(host, "localhost") == 0)
        host = "127.0.0.1";
    hostent he, *res = nullptr;
    char work[1024];
    int herr = 0;
    int rc = gethostbyname_r(host, &he, work, sizeof work, &res, &herr);
    if (rc != 0 || res == nullptr) {
        LOGF(3, "Error(%d):Gethostbyname failed, ipcPtr [0x%x], sd %d", rc ? rc : herr, PTR(ipc), ipc->sd);
        return false;
    }
    if (res->h_addrtype != AF_INET || res->h_length != 4) {
        LOGF(3, "Gethostbyname invalid type, ipcPtr [0x%x], sd %d", PTR(ipc), ipc->sd);
        return false;
    }
    std::memcpy(out, res->h_addr_list[0], 4);
    return true;
}

tHvxAsfIpc *newHandle(int domain, int type)
{
    auto *ipc = static_cast<tHvxAsfIpc *>(std::calloc(1, sizeof(tHvxAsfIpc)));
    if (ipc == nullptr) {
        LOGF(3, "Error(%d):Malloc error", errno);
        return nullptr;
    }
    ipc->sd = -1;
    ipc->domain = domain;
    ipc->type = type;
    ipc->instance = -1;
    ipc->msgType = -1;
    ipc->msgLen = -1;
    ipc->peerInstance = -1;
    ipc->guard = -1;
    return ipc;
}

// The type and length of a peeked header of n bytes: a datagram too short
// for a header has neither.
void takeHeader(tHvxAsfIpc *ipc, const uint8_t *hdr, ssize_t n)
{
    ipc->msgType = n >= 2 ? (int16_t)hvxAsfGet16(hdr) : -1;
    ipc->msgLen = n >= 4 ? (int16_t)hvxAsfGet16(hdr + 2) : -1;
}

// Takes a borrowing handle off its lender's list. Called with gBorrowMutex
// held.
void unlinkBorrowerLocked(tHvxAsfIpc *ipc)
{
    for (tHvxAsfIpc **pp = &ipc->lender->borrowers; *pp; pp = &(*pp)->nextBorrower) {
        if (*pp == ipc) {
            *pp = ipc->nextBorrower;
            break;
        }
    }
    ipc->lender = nullptr;
    ipc->nextBorrower = nullptr;
}

// Gives a handle that uses its listener's socket a duplicate of its own.
// Called with gBorrowMutex held; false after a logged failure (the handle
// is then left without a descriptor).
bool ownDescriptorLocked(tHvxAsfIpc *ipc)
{
    tHvxAsfIpc *lender = ipc->lender;
    if (lender == nullptr)
        return true;
    unlinkBorrowerLocked(ipc);
    ipc->sd = fcntl(lender->sd, F_DUPFD_CLOEXEC, 0);
    if (ipc->sd < 0) {
        LOGF(3, "Error(%d):Dup failed, ipcPtr [0x%x], sd %d", errno, PTR(lender), lender->sd);
        return false;
    }
    return true;
}

bool ownDescriptor(tHvxAsfIpc *ipc)
{
    if (ipc->lender == nullptr)
        return true;
    pthread_mutex_lock(&gBorrowMutex);
    bool ok = ownDescriptorLocked(ipc);
    pthread_mutex_unlock(&gBorrowMutex);
    return ok;
}

// Takes the next waiting datagram on sock's socket (sock: the handle that
// owns the descriptor and port) into buffer without waiting, reading it
// (flags 0) or leaving it queued (MSG_PEEK), with its sender, header and
// the socket's drop count into ipc: its message's length, or -1 (errno
// EAGAIN when none waits). On a marked socket the datagram is taken whole
// and its tag checked (ipc->tagRight) and taken off; buffer gets what fits.
ssize_t nextDatagramOn(tHvxAsfIpc *sock, tHvxAsfIpc *ipc, void *buffer, size_t size, int flags)
{
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(uint32_t))];
    msghdr mh{};
    ssize_t n;
    ipc->tagRight = 0;
    if (sock->marked) {
        hvxasf::TaggedFrom got{};
        got.control = control;
        got.controlLen = sizeof control;
        n = hvxasf::recvTagged(sock->sd, (uint16_t)hvxAsfIpcGetLocalPort(sock), buffer, size, flags | MSG_DONTWAIT,
                               &got);
        std::memcpy(&ipc->remote, &got.from, sizeof ipc->remote);
        ipc->remoteLen = got.fromLen;
        ipc->tagRight = got.tagRight;
        mh.msg_control = control;
        mh.msg_controllen = got.controlLen;
    } else {
        iovec iov{buffer, size};
        mh.msg_name = &ipc->remote;
        mh.msg_namelen = sizeof ipc->remote;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        n = recvmsg(sock->sd, &mh, flags | MSG_DONTWAIT | MSG_TRUNC);
        ipc->remoteLen = n < 0 ? 0 : mh.msg_namelen;
    }
    if (n < 0)
        return -1;
    takeHeader(ipc, static_cast<const uint8_t *>(buffer), std::min(n, (ssize_t)size));
    // With SO_RXQ_OVFL (set with the sender filter) each datagram carries the
    // socket's drop count when it was queued: no extra call to read it.
    for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t)))
            std::memcpy(&ipc->dropsSeen, CMSG_DATA(c), sizeof(uint32_t));
    }
    return n;
}

ssize_t nextDatagram(tHvxAsfIpc *ipc, void *buffer, size_t size, int flags)
{
    return nextDatagramOn(ipc, ipc, buffer, size, flags);
}

// Peeks the header and sender of the waiting datagram into ipc.
int peekHeader(tHvxAsfIpc *src, tHvxAsfIpc *dst)
{
    uint8_t hdr[HVX_ASF_MSG_HDR_LEN];
    if (src->marked) {
        if (nextDatagramOn(src, dst, hdr, sizeof hdr, MSG_PEEK) >= 0)
            return 0;
        LOGF(3, "Error(%d):RecvFrom failed, ipcPtr [0x%x], sd %d", errno, PTR(src), src->sd);
        return -1;
    }
    dst->remoteLen = sizeof dst->remote;
    ssize_t n = recvfrom(src->sd, hdr, sizeof hdr, MSG_PEEK, reinterpret_cast<sockaddr *>(&dst->remote),
                         &dst->remoteLen);
    if (n < 0) {
        LOGF(3, "Error(%d):RecvFrom failed, ipcPtr [0x%x], sd %d", errno, PTR(src), src->sd);
        dst->remoteLen = 0;
        return -1;
    }
    takeHeader(dst, hdr, n);
    return 0;
}

// A shared handle connected by program id sends to the port published now:
// a peer that started again is reached at its new port.
bool refreshPeerPort(tHvxAsfIpc *ipc)
{
    int port = hvxAsfPmGetPort(nullptr, ipc->peerProgramId, (uint32_t)ipc->peerInstance, HVX_ASF_PM_PROTO_UDP);
    if (port <= 0) {
        LOGF(3, "Port Map Get failed");
        return false;
    }
    auto *to = reinterpret_cast<sockaddr_in *>(&ipc->remote);
    // Looked at each time: a peer that ended without clearing its entry
    // leaves its port to whoever binds it next.
    if (!hvxasf::trustedPeerPort(port, (uint16_t)hvxAsfIpcGetLocalPort(ipc), ipc->peerProgramId))
        return false;
    to->sin_port = htons((uint16_t)port);
    return true;
}

} // namespace

extern "C" int hvxAsfIpcBindLoopback(int sd)
{
    int guard = -1;
    bool said = false;
    if (!hvxasf::bindLoopback(sd, 0, &guard, &said))
        return -1;
    if (guard >= 0) // a descriptor alone has nowhere to keep it
        close(guard);
    return 0;
}

extern "C" int hvxAsfIpcSendTo(int sd, const void *buffer, int length, const sockaddr_in *to)
{
    if (buffer == nullptr || length < 0 || to == nullptr) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_storage local{};
    socklen_t localLen = sizeof local;
    if (getsockname(sd, reinterpret_cast<sockaddr *>(&local), &localLen) != 0)
        return -1;
    if (hvxasf::portOf(local, localLen) == 0) {
        // Bound here as the send would bind it, so that the tag names the
        // port the datagram leaves from.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        localLen = sizeof local;
        if (bind(sd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 ||
            getsockname(sd, reinterpret_cast<sockaddr *>(&local), &localLen) != 0)
            return -1;
    }
    return hvxasf::sendTagged(sd, hvxasf::portOf(local, localLen), buffer, (size_t)length,
                              reinterpret_cast<const sockaddr *>(to), sizeof *to);
}

extern "C" int hvxAsfIpcRecvFrom(int sd, void *buffer, int size, int flags, sockaddr_in *from)
{
    if (buffer == nullptr || size < 0) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_storage local{};
    socklen_t localLen = sizeof local;
    if (getsockname(sd, reinterpret_cast<sockaddr *>(&local), &localLen) != 0)
        return -1;
    hvxasf::TaggedFrom got{};
    ssize_t n = hvxasf::recvTagged(sd, hvxasf::portOf(local, localLen), buffer, (size_t)size, flags, &got);
    if (n < 0)
        return -1;
    if (from != nullptr)
        std::memcpy(from, &got.from, sizeof *from);
    if (!got.tagRight) {
        errno = EBADMSG;
        return -1;
    }
    if (n > size) {
        errno = EMSGSIZE;
        return -1;
    }
    return (int)n;
}

extern "C" int hvxAsfIpcSetSocks(tHvxAsfIpc *ipc)
{
    if (ipc == nullptr)
        return -1;
    struct Opt {
        int name;
        const char *label;
        int value;
    } opts[] = {{SO_SNDBUF, "SNDBUF", 16384}, {SO_RCVBUF, "RCVBUF", 16384}, {SO_REUSEADDR, "REUSEADR", 1},
                {SO_BROADCAST, "BROADCAST", 1}};
    for (const Opt &o : opts) {
        // The system chooses every IPv4 port here, so none is bound twice on
        // purpose; with the option another user's socket could share a
        // daemon's port, and send as the daemon or take its datagrams.
        if (o.name == SO_REUSEADDR && ipc->domain == AF_INET)
            continue;
        if (setsockopt(ipc->sd, SOL_SOCKET, o.name, &o.value, sizeof o.value) != 0) {
            LOGF(3, "Error(%d):Setsockopt for %s failed, ipcPtr [0x%x], sd %d", errno, o.label, PTR(ipc), ipc->sd);
            return -1;
        }
    }
    linger lg{0, 0};
    if (setsockopt(ipc->sd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
        LOGF(3, "Error(%d):Setsockopt for %s failed, ipcPtr [0x%x], sd %d", errno, "LINGER", PTR(ipc), ipc->sd);
        return -1;
    }
    int on = 1;
    if (ioctl(ipc->sd, FIONBIO, &on) != 0) {
        LOGF(3, "Error(%d):Setsockopt for %s failed, ipcPtr [0x%x], sd %d", errno, "FIONBIO", PTR(ipc), ipc->sd);
        return -1;
    }
    return 0;
}

extern "C" int hvxAsfIpcSetSockOpt(tHvxAsfIpc *ipc, int level, int option, const void *value, int length)
{
    if (ipc == nullptr)
        return -1;
    if (setsockopt(ipc->sd, level, option, value, (socklen_t)length) != 0) {
        LOGF(3, "Error(%d):Setsockopt for %s failed, ipcPtr [0x%x], sd %d", errno, "SOCK_OPTS", PTR(ipc), ipc->sd);
        return -1;
    }
    return 0;
}

extern "C" tHvxAsfIpc *hvxAsfIpcOpenWithLocalAddr(int domain, int type, int value, const char *localAddress)
{
    int family = domain == HVX_ASF_IPC_INET_LOCALADDR ? AF_INET : domain;
    tHvxAsfIpc *ipc = newHandle(family, type);
    if (ipc == nullptr)
        return nullptr;
    int protocol = 0;
    if (family == AF_NETLINK)
        protocol = NETLINK_USERSOCK;
    else if (family == AF_PACKET)
        protocol = htons(ETH_P_ALL);
    ipc->sd = socket(family, type | SOCK_CLOEXEC, protocol); // a child program gets no marked socket
    if (ipc->sd < 0) {
        int err = errno;
        LOGF(3, "Error(%d):Socket open failed, ipcPtr [0x%x]", err, PTR(ipc));
        std::free(ipc);
        errno = err;
        return nullptr;
    }
    if (hvxAsfIpcSetSocks(ipc) != 0) {
        hvxAsfIpcClose(ipc);
        return nullptr;
    }
    sockaddr_storage ss{};
    socklen_t len = 0;
    bool ok = true;
    if (family == AF_NETLINK) {
        auto *nl = reinterpret_cast<sockaddr_nl *>(&ss);
        nl->nl_family = AF_NETLINK;
        nl->nl_pid = 0; // the kernel assigns one
        nl->nl_groups = (uint32_t)value;
        len = sizeof(sockaddr_nl);
    } else if (family == AF_PACKET) {
        auto *ll = reinterpret_cast<sockaddr_ll *>(&ss);
        ll->sll_family = AF_PACKET;
        ll->sll_protocol = htons(ETH_P_ALL);
        ll->sll_ifindex = value;
        ipc->ifIndex = value;
        len = sizeof(sockaddr_ll);
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&ss);
        in->sin_family = AF_INET;
        in->sin_port = htons((uint16_t)value);
        if (domain != HVX_ASF_IPC_INET_LOCALADDR)
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        else if (localAddress == nullptr)
            in->sin_addr.s_addr = htonl(INADDR_ANY);
        else
            ok = inet_aton(localAddress, &in->sin_addr) != 0; // unparsable text fails like a bind
        len = sizeof(sockaddr_in);
    }
    // A loopback datagram socket is one of the system's: its datagrams
    // carry the mark, and it takes only marked ones.
    bool loopback = domain == HVX_ASF_IPC_INET && family == AF_INET && type == SOCK_DGRAM;
    bool said = false;
    if (!ok || (loopback ? !hvxasf::bindLoopback(ipc->sd, (uint16_t)value, &ipc->guard, &said)
                         : bind(ipc->sd, reinterpret_cast<sockaddr *>(&ss), len) != 0)) {
        int err = ok ? errno : EINVAL;
        if (!said) // a missing mark or key was said
            LOGF(3, "Error(%d):Bind failed, ipcPtr [0x%x], sd %d", err, PTR(ipc), ipc->sd);
        hvxAsfIpcClose(ipc);
        errno = err;
        return nullptr;
    }
    ipc->marked = loopback;
    ipc->localLen = sizeof ipc->local;
    if (getsockname(ipc->sd, reinterpret_cast<sockaddr *>(&ipc->local), &ipc->localLen) != 0) {
        LOGF(3, "Error(%d):Getsockname failed, ipcPtr [0x%x], sd %d", errno, PTR(ipc), ipc->sd);
        hvxAsfIpcClose(ipc);
        return nullptr;
    }
    ipc->registered = 0;
    return ipc;
}

extern "C" tHvxAsfIpc *hvxAsfIpcOpen(int domain, int type, int value)
{
    return hvxAsfIpcOpenWithLocalAddr(domain, type, value, nullptr);
}

extern "C" void hvxAsfIpcClose(tHvxAsfIpc *ipc)
{
    if (ipc == nullptr)
        return;
    if (ipc->registered)
        hvxAsfIpcUnSetFd(ipc);
    if (ipc->lender != nullptr || ipc->borrowers != nullptr) {
        pthread_mutex_lock(&gBorrowMutex);
        if (ipc->lender != nullptr) { // the socket is its listener's
            unlinkBorrowerLocked(ipc);
            ipc->sd = -1;
        }
        while (ipc->borrowers != nullptr) // they outlive the listener
            ownDescriptorLocked(ipc->borrowers);
        pthread_mutex_unlock(&gBorrowMutex);
    }
    if (ipc->sd >= 0)
        close(ipc->sd);
    if (ipc->guard >= 0)
        close(ipc->guard);
    if (ipc->programId != 0 && ipc->instance >= 0)
        hvxAsfPmUnSet(ipc->programId, (uint32_t)ipc->instance, protocolOf(ipc));
    std::free(ipc);
}

extern "C" int hvxAsfIpcListen(tHvxAsfIpc *ipc, uint32_t programId, int instance)
{
    if (ipc == nullptr)
        return -1;
    if (instance >= 0) {
        int port = hvxAsfIpcGetLocalPort(ipc);
        if (port <= 0 || hvxAsfPmSet(programId, (uint32_t)instance, protocolOf(ipc), (uint32_t)port) != 0) {
            LOGF(3, "Port Map Set failed");
            return -1;
        }
        ipc->programId = programId;
        ipc->instance = instance;
    }
    if (isStream(ipc) && listen(ipc->sd, 5) != 0) {
        LOGF(3, "Error(%d):Listen failed, ipcPtr [0x%x], sd %d", errno, PTR(ipc), ipc->sd);
        return -1;
    }
    return 0;
}

extern "C" tHvxAsfIpc *hvxAsfIpcAccept(tHvxAsfIpc *listener)
{
    if (listener == nullptr)
        return nullptr;
    tHvxAsfIpc *ipc = newHandle(listener->domain, listener->type);
    if (ipc == nullptr)
        return nullptr;
    if (isStream(listener)) {
        ipc->remoteLen = sizeof ipc->remote;
        ipc->sd = accept4(listener->sd, reinterpret_cast<sockaddr *>(&ipc->remote), &ipc->remoteLen, SOCK_CLOEXEC);
        if (ipc->sd < 0) {
            LOGF(3, "Error(%d):Accept failed, ipcPtr [0x%x], sd %d", errno, PTR(listener), listener->sd);
            std::free(ipc);
            return nullptr;
        }
        if (hvxAsfIpcSetSocks(ipc) != 0) {
            hvxAsfIpcClose(ipc);
            return nullptr;
        }
        ipc->localLen = sizeof ipc->local;
        getsockname(ipc->sd, reinterpret_cast<sockaddr *>(&ipc->local), &ipc->localLen);
        return ipc;
    }
    if (listener->peeked) {
        ipc->remote = listener->remote;
        ipc->remoteLen = listener->remoteLen;
        ipc->msgType = listener->msgType;
        ipc->msgLen = listener->msgLen;
        ipc->tagRight = listener->tagRight;
        listener->peeked = 0;
    } else if (peekHeader(listener, ipc) != 0) {
        std::free(ipc);
        return nullptr;
    }
    ipc->local = listener->local;
    ipc->localLen = listener->localLen;
    ipc->ifIndex = listener->ifIndex;
    ipc->marked = listener->marked;
    pthread_mutex_lock(&gBorrowMutex);
    tHvxAsfIpc *lender = listener->lender ? listener->lender : listener; // the socket's owner
    ipc->sd = lender->sd;
    ipc->lender = lender;
    ipc->nextBorrower = lender->borrowers;
    lender->borrowers = ipc;
    pthread_mutex_unlock(&gBorrowMutex);
    return ipc;
}

extern "C" tHvxAsfIpc *hvxAsfIpcOpenFd(int fd)
{
    if (fd < 0)
        return nullptr;
    tHvxAsfIpc *ipc = newHandle(AF_UNSPEC, 0);
    if (ipc != nullptr)
        ipc->sd = fd;
    return ipc;
}

extern "C" tHvxAsfIpc *hvxAsfIpcOpenShared(tHvxAsfIpc *owner)
{
    if (owner == nullptr || owner->domain != AF_INET || isStream(owner))
        return nullptr;
    tHvxAsfIpc *ipc = newHandle(owner->domain, owner->type);
    if (ipc == nullptr)
        return nullptr;
    ipc->sd = fcntl(owner->sd, F_DUPFD_CLOEXEC, 0);
    if (ipc->sd < 0) {
        LOGF(3, "Error(%d):Dup failed, ipcPtr [0x%x], sd %d", errno, PTR(owner), owner->sd);
        std::free(ipc);
        return nullptr;
    }
    ipc->local = owner->local;
    ipc->localLen = owner->localLen;
    ipc->marked = owner->marked;
    ipc->shared = 1;
    return ipc;
}

extern "C" int hvxAsfIpcSenderCheck(tHvxAsfIpc *peer, uint32_t programId, int instance)
{
    if (peer == nullptr)
        return -1;
    int judged = hvxasf::senderCheck(peer->marked, peer->tagRight, peer->remote, peer->remoteLen, programId, instance);
    // A datagram read and refused is answered by no one: a later accept is
    // for the datagram that waits then, not a handle to its sender.
    if (judged != 0 && peer->peeked == 2)
        peer->peeked = 0;
    return judged;
}

namespace {

int awaitPeer(tHvxAsfIpc *ipc, int ms, bool taken)
{
    if (ipc == nullptr || !ipc->connected) {
        errno = EINVAL;
        return -1;
    }
    return hvxasf::awaitPeer(ipc->watch, ntohs(ipc->peer.sin_port), (uint16_t)hvxAsfIpcGetLocalPort(ipc), ms, taken);
}

} // namespace

extern "C" int hvxAsfIpcMarkPeerDrops(tHvxAsfIpc *ipc)
{
    if (ipc == nullptr || !ipc->connected) {
        errno = EINVAL;
        return -1;
    }
    return hvxasf::markPeerDrops(&ipc->watch, ntohs(ipc->peer.sin_port), (uint16_t)hvxAsfIpcGetLocalPort(ipc)) ? 0 : -1;
}

extern "C" int hvxAsfIpcPeerDropped(tHvxAsfIpc *ipc)
{
    if (ipc == nullptr || !ipc->connected)
        return -1;
    return hvxasf::peerDropped(ipc->watch, ntohs(ipc->peer.sin_port), (uint16_t)hvxAsfIpcGetLocalPort(ipc));
}

extern "C" int hvxAsfIpcAwaitPeerQueued(tHvxAsfIpc *ipc, int ms) { return awaitPeer(ipc, ms, false); }

extern "C" int hvxAsfIpcAwaitPeerQueueEmpty(tHvxAsfIpc *ipc, int ms) { return awaitPeer(ipc, ms, true); }

extern "C" int hvxAsfIpcFilterSenders(tHvxAsfIpc *ipc, uint32_t *dropped)
{
    if (dropped != nullptr)
        *dropped = 0;
    if (ipc == nullptr || ipc->domain != AF_INET || isStream(ipc))
        return -1;
    if (!ipc->filtered) {
        // Each datagram then carries the socket's drop count, whether the
        // filter or a full queue dropped them.
        int on = 1;
        if (setsockopt(ipc->sd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0) {
            LOGF(3, "Error(%d):Setsockopt for %s failed, ipcPtr [0x%x], sd %d", errno, "RXQ_OVFL", PTR(ipc), ipc->sd);
            return -1;
        }
    }
    ipc->filtered = 1;
    if (dropped != nullptr) {
        *dropped = ipc->dropsSeen - ipc->drops;
        ipc->drops = ipc->dropsSeen;
    }
    return 0;
}

extern "C" int hvxAsfIpcPeekNext(tHvxAsfIpc *ipc)
{
    if (ipc == nullptr || isStream(ipc))
        return -1;
    ipc->peeked = 0;
    uint8_t hdr[HVX_ASF_MSG_HDR_LEN];
    if (nextDatagram(ipc, hdr, sizeof hdr, MSG_PEEK) < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        LOGF(3, "Error(%d):RecvFrom failed, ipcPtr [0x%x], sd %d", errno, PTR(ipc), ipc->sd);
        return -1;
    }
    ipc->peeked = 1;
    return 1;
}

extern "C" int hvxAsfIpcRecvNext(tHvxAsfIpc *ipc, void *buffer, int size)
{
    if (ipc == nullptr || isStream(ipc) || buffer == nullptr || size < 0) {
        errno = EINVAL;
        return -1;
    }
    ipc->peeked = 0;
    ssize_t n = nextDatagram(ipc, buffer, (size_t)size, 0);
    if (n < 0) {
        int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR)
            LOGF(3, "Error(%d):RecvFrom failed, ipcPtr [0x%x], sd %d", err, PTR(ipc), ipc->sd);
        errno = err == EWOULDBLOCK || err == EINTR ? EAGAIN : err;
        return -1;
    }
    if (n > size) {
        errno = EMSGSIZE; // its sender is kept: the caller judges it before saying anything
        return -1;
    }
    ipc->peeked = 2; // for hvxAsfIpcAccept: a handle to answer it
    return (int)n;
}

extern "C" int hvxAsfIpcDiscard(tHvxAsfIpc *ipc)
{
    if (ipc == nullptr || isStream(ipc))
        return -1;
    // A read of no bytes takes the whole datagram off the queue.
    ipc->peeked = 0;
    uint8_t none;
    return recv(ipc->sd, &none, 0, MSG_DONTWAIT) < 0 ? -1 : 0;
}

extern "C" int hvxAsfIpcConnect(tHvxAsfIpc *ipc, const char *host, int portOrProgramId, int instance)
{
    if (ipc == nullptr)
        return -1;
    in_addr addr{};
    if (!resolveHost(ipc, host, &addr))
        return -1;
    int port;
    uint64_t cookie = 0; // the socket the lookup vouched for, followed by the waits for a sign
    hvxasf::watchPeer(&ipc->watch, 0); // nothing of an earlier peer is followed, even after a failed connect
    if (instance >= 0) {
        port = hvxAsfPmGetPort(host, (uint32_t)portOrProgramId, (uint32_t)instance, protocolOf(ipc));
        if (port <= 0) {
            int err = errno == ENOENT ? ESRCH : errno; // nothing published: the program is not running
            LOGF(3, "Port Map Get failed");
            errno = err;
            return -1;
        }
        if (ipc->domain == AF_INET && !isStream(ipc) &&
            !hvxasf::trustedPeerPort(port, (uint16_t)hvxAsfIpcGetLocalPort(ipc), (uint32_t)portOrProgramId, &cookie))
            return -1;
    } else {
        port = portOrProgramId & 0xFFFF;
    }
    sockaddr_storage ss{};
    socklen_t len;
    if (ipc->domain == AF_NETLINK) {
        auto *nl = reinterpret_cast<sockaddr_nl *>(&ss);
        nl->nl_family = AF_NETLINK;
        nl->nl_pid = hvxAsfNlPeerPortId(); // 0, the kernel, unless a peer is named
        nl->nl_groups = 0;
        len = sizeof(sockaddr_nl);
    } else if (ipc->domain == AF_PACKET) {
        auto *ll = reinterpret_cast<sockaddr_ll *>(&ss);
        ll->sll_family = AF_PACKET;
        ll->sll_ifindex = ipc->ifIndex;
        len = sizeof(sockaddr_ll);
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&ss);
        in->sin_family = AF_INET;
        in->sin_port = htons((uint16_t)port);
        in->sin_addr = addr;
        len = sizeof(sockaddr_in);
    }
    if (ipc->shared) {
        // Connecting the socket would narrow what its owner receives: the
        // address is only kept for the sends.
        std::memcpy(&ipc->remote, &ss, len);
        ipc->remoteLen = len;
        ipc->peerProgramId = instance >= 0 ? (uint32_t)portOrProgramId : 0;
        ipc->peerInstance = instance;
        return 0;
    }
    if (ipc->marked) {
        // The socket stays on the any address, its port its own: the peer
        // is kept for the sends, and the kernel filter takes only its
        // marked datagrams, as a connect would take only its datagrams.
        std::memcpy(&ipc->peer, &ss, sizeof ipc->peer);
        std::memcpy(&ipc->remote, &ss, len);
        ipc->remoteLen = len;
        if (!hvxasf::attachFilter(ipc->sd, &ipc->peer)) {
            LOGF(3, "Error(%d):Setsockopt for %s failed, ipcPtr [0x%x], sd %d", errno, "ATTACH_FILTER", PTR(ipc),
                 ipc->sd);
            return -1;
        }
        ipc->connected = 1;
    } else {
        setNonBlocking(ipc, 0);
        int rc = connect(ipc->sd, reinterpret_cast<sockaddr *>(&ss), len);
        int err = errno;
        setNonBlocking(ipc, 1);
        if (rc != 0) {
            LOGF(3, "Error(%d):Connect failed, ipcPtr [0x%x], sd %d", err, PTR(ipc), ipc->sd);
            errno = err;
            return -1;
        }
        ipc->remoteLen = sizeof ipc->remote;
        if (getpeername(ipc->sd, reinterpret_cast<sockaddr *>(&ipc->remote), &ipc->remoteLen) != 0) {
            if (ipc->domain == AF_NETLINK) {
                // Netlink keeps no peer name to read back; the address given is it.
                std::memcpy(&ipc->remote, &ss, len);
                ipc->remoteLen = len;
            } else {
                LOGF(3, "Error(%d):Getpeername failed, ipcPtr [0x%x], sd %d", errno, PTR(ipc), ipc->sd);
                return -1;
            }
        }
        ipc->localLen = sizeof ipc->local;
        getsockname(ipc->sd, reinterpret_cast<sockaddr *>(&ipc->local), &ipc->localLen);
        ipc->connected = ipc->domain == AF_INET && !isStream(ipc);
        if (ipc->connected)
            std::memcpy(&ipc->peer, &ipc->remote, sizeof ipc->peer);
    }
    if (ipc->connected) {
        hvxasf::watchPeer(&ipc->watch, cookie);
        // Nothing was sent yet: whatever waits is no answer to this handle
        // (anyone's, or a late answer to the port's earlier user).
        unsigned dropped = 0;
        uint8_t none;
        while (recv(ipc->sd, &none, 0, MSG_DONTWAIT) >= 0)
            dropped++;
        if (dropped > 0 && !ipc->droppedSaid) {
            char peer[32];
            ipc->droppedSaid = 1;
            LOGF(3, "Dropped %u datagrams queued before the connect to %s, ipcPtr [0x%x], sd %d", dropped,
                 addrText(ipc->peer, peer, sizeof peer), PTR(ipc), ipc->sd);
        }
    }
    return 0;
}

extern "C" int hvxAsfIpcProgramRunning(uint32_t programId, int instance)
{
    int port = hvxAsfPmGetPort(nullptr, programId, (uint32_t)instance, HVX_ASF_PM_PROTO_UDP);
    if (port <= 0)
        return errno == ENOENT ? 0 : -1;
    hvxasf::PortSockets on;
    if (!hvxasf::receiverOf((uint16_t)port, 0, &on, false))
        return -1;
    return on.sockets > 0 ? 1 : 0;
}

namespace {

// hvxAsfIpcRecv on a marked socket: each datagram is read whole and taken
// only with the system's tag, right for its sender and this port; a
// connected handle also takes only its peer's (its kernel filter let no
// other through, but what was queued before the filter stays). One that
// is not taken is dropped, said once per handle; with none of the peer's
// waiting the result is -1 with EAGAIN, so that the caller goes on waiting.
int recvMarked(tHvxAsfIpc *ipc, void *buffer, int size)
{
    ipc->peeked = 0;
    for (bool dropped = false;;) {
        ssize_t n = nextDatagram(ipc, buffer, (size_t)size, 0);
        if (n < 0) {
            int err = errno;
            if (!dropped || (err != EAGAIN && err != EWOULDBLOCK))
                LOGF(3, "Error(%d):Recv failed, ipcPtr [0x%x], sd %d", err, PTR(ipc), ipc->sd);
            errno = err;
            return -1;
        }
        const bool peer = !ipc->connected || fromPeer(ipc, ipc->remote, ipc->remoteLen);
        if (!peer || !ipc->tagRight) {
            char sender[32], want[32];
            const auto *from = reinterpret_cast<const sockaddr_in *>(&ipc->remote);
            if (!ipc->droppedSaid) {
                ipc->droppedSaid = 1;
                if (!peer)
                    LOGF(3, "Dropped a datagram from %s, not from the peer %s, ipcPtr [0x%x], sd %d",
                         addrText(*from, sender, sizeof sender), addrText(ipc->peer, want, sizeof want), PTR(ipc),
                         ipc->sd);
                else
                    LOGF(3, "Dropped a datagram from %s: its tag is not the system's, ipcPtr [0x%x], sd %d",
                         addrText(*from, sender, sizeof sender), PTR(ipc), ipc->sd);
            }
            if (ipc->connected) {
                dropped = true;
                continue;
            }
            errno = EBADMSG;
            return -1;
        }
        if (n > size) {
            LOGF(3, "Dropped datagram of %ld bytes, larger than the %d-byte buffer, ipcPtr [0x%x], sd %d", (long)n,
                 size, PTR(ipc), ipc->sd);
            errno = EMSGSIZE;
            return -1;
        }
        return (int)n;
    }
}

} // namespace

extern "C" int hvxAsfIpcRecv(tHvxAsfIpc *ipc, void *buffer, int size)
{
    if (ipc == nullptr || buffer == nullptr || size < 0)
        return -1;
    if (!isStream(ipc) && ipc->marked)
        return recvMarked(ipc, buffer, size);
    if (!isStream(ipc)) {
        ipc->peeked = 0;
        // A connected handle reads its peer's datagrams only; another's is
        // dropped unread, and with none of the peer's waiting the result is
        // -1 with EAGAIN, so that the caller goes on waiting.
        for (bool dropped = false; ipc->connected;) {
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            uint8_t none;
            if (recvfrom(ipc->sd, &none, 0, MSG_PEEK | MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLen) <
                0) {
                int err = errno;
                if (!dropped || (err != EAGAIN && err != EWOULDBLOCK))
                    LOGF(3, "Error(%d):Recv failed, ipcPtr [0x%x], sd %d", err, PTR(ipc), ipc->sd);
                errno = err;
                return -1;
            }
            if (fromPeer(ipc, from, fromLen))
                break;
            recv(ipc->sd, &none, 0, MSG_DONTWAIT);
            dropped = true;
            if (!ipc->droppedSaid) {
                char sender[32], peer[32];
                ipc->droppedSaid = 1;
                LOGF(3, "Dropped a datagram from %s, not from the peer %s, ipcPtr [0x%x], sd %d",
                     addrText(*reinterpret_cast<const sockaddr_in *>(&from), sender, sizeof sender),
                     addrText(ipc->peer, peer, sizeof peer), PTR(ipc), ipc->sd);
            }
        }
        // MSG_TRUNC gives the datagram's real length: a datagram cut to the
        // buffer would otherwise pass for a whole, shorter message.
        ssize_t n = recv(ipc->sd, buffer, (size_t)size, MSG_TRUNC);
        if (n < 0) {
            LOGF(3, "Error(%d):Recv failed, ipcPtr [0x%x], sd %d", errno, PTR(ipc), ipc->sd);
        } else if (n > size) {
            LOGF(3, "Dropped datagram of %ld bytes, larger than the %d-byte buffer, ipcPtr [0x%x], sd %d", (long)n,
                 size, PTR(ipc), ipc->sd);
            errno = EMSGSIZE; // a caller's report names this failure, not an earlier one
            return -1;
        }
        return (int)n;
    }
    int got = 0;
    while (got < size) {
        ssize_t n = read(ipc->sd, static_cast<uint8_t *>(buffer) + got, (size_t)(size - got));
        if (n > 0) {
            got += (int)n;
        } else if (n == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            LOGF(3, "Error(%d):Read failed, ipcPtr [0x%x], sd %d", errno, PTR(ipc), ipc->sd);
            return -1;
        }
    }
    return got;
}

extern "C" int hvxAsfIpcSend(tHvxAsfIpc *ipc, const void *buffer, int length)
{
    if (ipc == nullptr || buffer == nullptr || length < 0)
        return -1;
    if (!isStream(ipc)) {
        if (ipc->shared && ipc->peerInstance >= 0 && !refreshPeerPort(ipc))
            return -1;
        ssize_t n;
        const uint16_t from = (uint16_t)hvxAsfIpcGetLocalPort(ipc);
        if (ipc->marked && ipc->connected) // a peek may have put another sender in remote
            n = hvxasf::sendTagged(ipc->sd, from, buffer, (size_t)length, reinterpret_cast<sockaddr *>(&ipc->peer),
                                   sizeof ipc->peer);
        else if (ipc->marked)
            n = hvxasf::sendTagged(ipc->sd, from, buffer, (size_t)length,
                                   reinterpret_cast<sockaddr *>(&ipc->remote), ipc->remoteLen);
        else if (ipc->remoteLen > 0 && ipc->domain != AF_PACKET)
            n = sendto(ipc->sd, buffer, (size_t)length, 0, reinterpret_cast<sockaddr *>(&ipc->remote), ipc->remoteLen);
        else
            n = send(ipc->sd, buffer, (size_t)length, 0);
        if (n < 0)
            LOGF(3, "Error(%d):Sendto failed, ipcPtr [0x%x], sd %d", errno, PTR(ipc), ipc->sd); // errno kept
        return (int)n;
    }
    int sent = 0;
    while (sent < length) {
        ssize_t n = write(ipc->sd, static_cast<const uint8_t *>(buffer) + sent, (size_t)(length - sent));
        if (n > 0) {
            sent += (int)n;
        } else if (n == 0) {
            break;
        } else if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            continue;
        } else {
            LOGF(3, "Error(%d):Write failed, ipcPtr [0x%x], sd %d", errno, PTR(ipc), ipc->sd);
            return -1;
        }
    }
    return sent;
}

extern "C" int hvxAsfIpcInit(void)
{
    // Every registration is forgotten, list and set alike: a node left
    // linked would be read after its handle was closed and freed.
    int rc = pthread_mutex_lock(&gListMutex);
    for (tHvxAsfIpcFdNode *nd = gList, *next; nd; nd = next) {
        next = nd->next;
        nd->next = nullptr;
    }
    gList = nullptr;
    if (rc == 0)
        pthread_mutex_unlock(&gListMutex);
    std::memset(gFdSet, 0, sizeof gFdSet);
    gBlocking = 0;
    gInit = 1;
    return 1;
}

extern "C" void hvxAsfIpcSetFd(tHvxAsfIpc *ipc, tHvxAsfIpcCallback callback, void *userData)
{
    if (!gInit)
        hvxAsfIpcInit();
    if (ipc != nullptr && !ownDescriptor(ipc)) // watched apart from its listener
        return;
    if (ipc != nullptr && ipc->sd >= HVX_ASF_IPC_MAX_FD) {
        LOGF(3, "Cannot watch sd %d: the dispatcher holds descriptors below %d", ipc->sd, HVX_ASF_IPC_MAX_FD);
        return;
    }
    if (ipc == nullptr || ipc->sd < 0 || isSet(ipc->sd))
        return;
    gFdSet[ipc->sd / 32] |= 1u << (ipc->sd % 32);
    ipc->node.fd = ipc->sd;
    ipc->node.callback = callback;
    ipc->node.userData = userData;
    ipc->node.ipc = ipc;
    int rc = pthread_mutex_lock(&gListMutex);
    if (rc != 0)
        LOGF(3, "Error(%d):Mutex error", rc);
    tHvxAsfIpcFdNode **pp = &gList;
    while (*pp && (*pp)->fd >= ipc->sd)
        pp = &(*pp)->next;
    ipc->node.next = *pp;
    *pp = &ipc->node;
    if (rc == 0)
        pthread_mutex_unlock(&gListMutex);
    ipc->registered = 1;
}

extern "C" void hvxAsfIpcUnSetFd(tHvxAsfIpc *ipc)
{
    if (ipc == nullptr)
        return;
    if (ipc->registered && ipc->sd >= 0 && ipc->sd < HVX_ASF_IPC_MAX_FD && isSet(ipc->sd)) {
        gFdSet[ipc->sd / 32] &= ~(1u << (ipc->sd % 32));
        int rc = pthread_mutex_lock(&gListMutex);
        if (rc != 0)
            LOGF(3, "Error(%d):Mutex error", rc);
        for (tHvxAsfIpcFdNode **pp = &gList; *pp; pp = &(*pp)->next) {
            if (*pp == &ipc->node) {
                *pp = ipc->node.next;
                break;
            }
        }
        if (rc == 0)
            pthread_mutex_unlock(&gListMutex);
    }
    for (Cycle *c = gCycle; c; c = c->outer) {
        for (int i = 0; i < c->count; i++) {
            if (c->nodes[i] == &ipc->node)
                c->nodes[i] = nullptr;
        }
    }
    ipc->node.next = nullptr;
    ipc->registered = 0;
}

extern "C" int hvxAsfIpcSetBlockingSelect(void)
{
    gBlocking = 1;
    return 1;
}

extern "C" int hvxAsfIpcDispatch(void)
{
    int maxFd = gList ? gList->fd + 1 : 0;
    fd_set rd;
    FD_ZERO(&rd);
    for (int fd = 0; fd < maxFd; fd++) {
        if (isSet(fd))
            FD_SET(fd, &rd);
    }
    timespec ts{0, 100 * 1000 * 1000};
    const timespec *wait = gBlocking ? nullptr : &ts;
    sigset_t mask;
    int n = pselect(maxFd, &rd, nullptr, nullptr, wait, waitMask(&mask));
    if (n < 0) {
        int err = errno;
        if (err == EINTR || err == EAGAIN)
            return 0;
        LOGF(3, "Error(%d):Select failed", err);
        return err;
    }
    if (n == 0)
        return 0;
    auto **nodes = static_cast<tHvxAsfIpcFdNode **>(std::calloc((size_t)n, sizeof(tHvxAsfIpcFdNode *)));
    if (nodes == nullptr) {
        LOGF(3, "Error(%d):Malloc error", errno);
        return errno ? errno : ENOMEM;
    }
    int count = 0;
    int rc = pthread_mutex_lock(&gListMutex);
    if (rc != 0)
        LOGF(3, "Error(%d):Mutex error", rc);
    for (tHvxAsfIpcFdNode *nd = gList; nd && count < n; nd = nd->next) {
        if (nd->fd < maxFd && FD_ISSET(nd->fd, &rd) && nd->callback)
            nodes[count++] = nd;
    }
    if (rc == 0 && (rc = pthread_mutex_unlock(&gListMutex)) != 0)
        LOGF(3, "Error(%d):Mutex error", rc);
    Cycle cycle{nodes, count, gCycle};
    gCycle = &cycle;
    for (int i = 0; i < count; i++) {
        tHvxAsfIpcFdNode *nd = nodes[i];
        if (nd != nullptr) // struck out when its handle was closed by an earlier callback
            nd->callback(nd->userData);
    }
    gCycle = cycle.outer;
    std::free(nodes);
    return 0;
}

extern "C" int hvxAsfIpcCheck(tHvxAsfIpc *ipc, int ms)
{
    if (ipc == nullptr || ms <= 0 || ipc->sd < 0)
        return 0;
    // The monotonic clock, read without a system call, measures what is
    // left after a signal: the tick clock costs one at each wait.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long left = ms;
    for (;;) {
        // poll, not select: a descriptor of 1024 or more fits no select set,
        // and "no answer" from a wait that never happened reads as success.
        struct pollfd pfd = {ipc->sd, POLLIN, 0};
        timespec ts{left / 1000, (left % 1000) * 1000000L};
        sigset_t mask;
        int n = ppoll(&pfd, 1, &ts, waitMask(&mask));
        if (n > 0)
            return (pfd.revents & (POLLIN | POLLERR | POLLHUP)) ? 1 : 0;
        if (n == 0)
            return 0;
        if (errno != EINTR && errno != EAGAIN) {
            LOGF(3, "Error(%d):Select failed", errno);
            return -1;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        left = ms - (long)((now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L);
        if (left <= 0)
            return 0;
    }
}

// A descriptor the handle owns, which lives exactly as long as the handle.
extern "C" int hvxAsfIpcGetSock(tHvxAsfIpc *ipc) { return ipc && ownDescriptor(ipc) ? ipc->sd : -1; }

extern "C" const struct sockaddr_nl *hvxAsfIpcGetSnl(tHvxAsfIpc *ipc)
{
    if (ipc == nullptr || ipc->domain != AF_NETLINK)
        return nullptr;
    return reinterpret_cast<const sockaddr_nl *>(&ipc->local);
}

extern "C" int hvxAsfIpcGetMsgType(tHvxAsfIpc *ipc) { return (ipc && !isStream(ipc)) ? ipc->msgType : -1; }

extern "C" int hvxAsfIpcGetMsgLen(tHvxAsfIpc *ipc) { return (ipc && !isStream(ipc)) ? ipc->msgLen : -1; }

extern "C" int hvxAsfIpcGetLocalPort(tHvxAsfIpc *ipc)
{
    if (ipc == nullptr || ipc->domain != AF_INET)
        return -1;
    return ntohs(reinterpret_cast<const sockaddr_in *>(&ipc->local)->sin_port);
}

extern "C" int hvxAsfIpcMcastJoin(tHvxAsfIpc *ipc, const char *group)
{
    if (ipc == nullptr || ipc->domain != AF_INET) {
        LOGF(3, "Invalid domain");
        return -1;
    }
    ip_mreq mreq{};
    if (!resolveHost(ipc, group, &mreq.imr_multiaddr))
        return -1;
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(ipc->sd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        LOGF(3, "Error(%d):Setsockopt for %s failed, ipcPtr [0x%x], sd %d", errno, "IP_ADD_MEMBERSHIP", PTR(ipc),
             ipc->sd);
        return -1;
    }
    return 0;
}

extern "C" void hvxAsfIpcPrintAddrs(tHvxAsfIpc *ipc)
{
    if (ipc == nullptr || ipc->domain != AF_INET)
        return;
    auto *l = reinterpret_cast<const sockaddr_in *>(&ipc->local);
    auto *r = reinterpret_cast<const sockaddr_in *>(&ipc->remote);
    char la[INET_ADDRSTRLEN], ra[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &l->sin_addr, la, sizeof la);
    inet_ntop(AF_INET, &r->sin_addr, ra, sizeof ra);
    LOGF(5, "Local - %d@%s Remote %d@%s", ntohs(l->sin_port), la, ntohs(r->sin_port), ra);
}

extern "C" int hvxAsfIpcPeekHdr(tHvxAsfIpc *ipc)
{
    if (ipc == nullptr || isStream(ipc))
        return -1;
    if (peekHeader(ipc, ipc) != 0)
        return -1;
    return ipc->msgType;
}
