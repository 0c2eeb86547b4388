// The kernel's view of a loopback port: its sockets from the socket table,
// and what /proc shows of the way to them.
#include "hvxAsfIpcPorts.h"

#include <fcntl.h>
#include <pthread.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "hvxAsfIpc.h"
#include "hvxAsfLog.h"

#define LOGF(level, ...) hvxAsfLogMsg((level), __FILE__, __LINE__, nullptr, __VA_ARGS__)

namespace hvxasf {
namespace {

// The attribute of a type after a socket table entry, or nullptr.
const rtattr *diagAttr(const nlmsghdr *h, unsigned short type)
{
    size_t left = h->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg));
    const uint8_t *at = static_cast<const uint8_t *>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(inet_diag_msg));
    while (left >= sizeof(rtattr)) {
        const auto *a = reinterpret_cast<const rtattr *>(at);
        if (a->rta_len < sizeof(rtattr) || a->rta_len > left)
            break;
        if (a->rta_type == type)
            return a;
        size_t step = RTA_ALIGN(a->rta_len);
        if (step >= left)
            break;
        left -= step;
        at += step;
    }
    return nullptr;
}

// The datagrams the kernel dropped at a listed socket (a full queue, a
// filter), 0 when the entry does not say.
uint32_t socketDrops(const nlmsghdr *h)
{
    const rtattr *a = diagAttr(h, INET_DIAG_SKMEMINFO);
    if (a == nullptr || a->rta_len < RTA_LENGTH((SK_MEMINFO_DROPS + 1) * sizeof(uint32_t)))
        return 0;
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(RTA_DATA(a)) + SK_MEMINFO_DROPS * sizeof(uint32_t), sizeof v);
    return v;
}

// Unit tests may hand the /proc texts in; null reads the kernel's.
tHvxAsfIpcProcReader gProcReader;

// A small /proc text whole, or false (errno set).
bool readProcText(const char *path, std::string *out)
{
    out->clear();
    if (gProcReader != nullptr) {
        char buf[8192];
        int n = gProcReader(path, buf, (int)sizeof buf);
        if (n < 0)
            return false;
        out->assign(buf, (size_t)std::min(n, (int)sizeof buf));
        return true;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && out->size() < (1u << 20))
        out->append(buf, (size_t)n);
    int err = n < 0 ? errno : EFBIG;
    close(fd);
    errno = err;
    return n == 0;
}

// The lines of a text, each on its own, so that a parse of one cannot read
// on into the next.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The loopback device's receive drops in a /proc/net/dev text: false with
// errno ENODEV when lo is not listed, EPROTO when its line does not parse.
bool loopbackDropsIn(const std::string &text, uint64_t *out)
{
    for (const std::string &line : linesOf(text)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        size_t name = line.find_first_not_of(' ');
        if (line.compare(name, colon - name, "lo") != 0)
            continue;
        unsigned long long bytes, packets, errs, drop;
        if (std::sscanf(line.c_str() + colon + 1, "%llu %llu %llu %llu", &bytes, &packets, &errs, &drop) != 4) {
            errno = EPROTO;
            return false;
        }
        *out = drop;
        return true;
    }
    errno = ENODEV;
    return false;
}

// The sum of the named columns of the Udp: lines of a /proc/net/snmp
// text: false with errno ENODEV when they are not there, EPROTO when the
// lines do not parse.
bool udpColumnsIn(const std::string &text, std::initializer_list<const char *> names, uint64_t *out)
{
    std::vector<std::string> udp;
    for (const std::string &line : linesOf(text)) {
        if (line.compare(0, 4, "Udp:") == 0)
            udp.push_back(line.substr(4));
    }
    if (udp.size() < 2) {
        errno = ENODEV;
        return false;
    }
    auto words = [](const std::string &line) {
        std::vector<std::string> w;
        for (size_t at = line.find_first_not_of(' '); at != std::string::npos; at = line.find_first_not_of(' ', at)) {
            size_t end = std::min(line.find(' ', at), line.size());
            w.push_back(line.substr(at, end - at));
            at = end;
        }
        return w;
    };
    const std::vector<std::string> head = words(udp[0]), values = words(udp[1]);
    uint64_t sum = 0;
    for (const char *name : names) {
        size_t i = (size_t)(std::find(head.begin(), head.end(), name) - head.begin());
        char *end = nullptr;
        if (i >= values.size()) {
            errno = EPROTO;
            return false;
        }
        unsigned long long v = std::strtoull(values[i].c_str(), &end, 10);
        if (end == values[i].c_str() || *end != 0) {
            errno = EPROTO;
            return false;
        }
        sum += v;
    }
    *out = sum;
    return true;
}

// The socket-table socket of a thread, kept: every send to a daemon asks
// the kernel once. Each request has its number, and an earlier call's
// answer left behind is passed over. A child process opens its own, so that
// no answer goes to the wrong process: the fork handler forgets the
// parent's in the thread that forked, the child's only thread (a pid read
// at each lookup would cost a system call per send).
struct DiagSocket {
    int fd = -1;
    uint32_t seq = 0;
    ~DiagSocket() { drop(); }
    void drop()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};
thread_local DiagSocket tDiag;

void forgetParentsDiag() { tDiag.drop(); } // the child's copy: the parent keeps its own

int diagSocket()
{
    static const int forks = pthread_atfork(nullptr, nullptr, forgetParentsDiag);
    if (forks != 0) { // no handler: the socket cannot be known to be this process's
        errno = forks;
        return -1;
    }
    if (tDiag.fd < 0)
        tDiag.fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    return tDiag.fd;
}

} // namespace

bool receiverOf(uint16_t port, uint16_t fromPort, PortSockets *out, bool counts)
{
    *out = PortSockets{};
    int nl = diagSocket();
    if (nl < 0) {
        LOGF(3, "Error(%d):Sock diag failed", errno);
        return false;
    }
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } rq{};
    rq.nlh.nlmsg_len = sizeof rq;
    rq.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    rq.nlh.nlmsg_flags = NLM_F_REQUEST; // one socket: the kernel's own lookup for a datagram
    rq.nlh.nlmsg_seq = ++tDiag.seq;
    rq.req.sdiag_family = AF_INET;
    rq.req.sdiag_protocol = IPPROTO_UDP;
    rq.req.idiag_states = ~0u;
    rq.req.idiag_ext = counts ? 1u << (INET_DIAG_SKMEMINFO - 1) : 0;
    // The datagram's destination is the socket's side, its source ours.
    rq.req.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    rq.req.id.idiag_dport = htons(port);
    rq.req.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    rq.req.id.idiag_sport = htons(fromPort);
    rq.req.id.idiag_cookie[0] = rq.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int err = 0;
    alignas(nlmsghdr) uint8_t buf[2048];
    ssize_t n = -1;
    if (sendto(nl, &rq, sizeof rq, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) != (ssize_t)sizeof rq)
        err = errno ? errno : EIO;
    const auto *h = reinterpret_cast<const nlmsghdr *>(buf);
    while (!err) {
        n = recv(nl, buf, sizeof buf, MSG_TRUNC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < (ssize_t)sizeof(nlmsghdr) || (size_t)n > sizeof buf)
            err = n < 0 ? errno : EPROTO;
        else if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > (size_t)n)
            err = EPROTO;
        else if (h->nlmsg_seq == rq.nlh.nlmsg_seq)
            break;
    }
    if (!err && h->nlmsg_type == NLMSG_ERROR) {
        const auto *e = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
        int code = h->nlmsg_len >= NLMSG_LENGTH(sizeof(int)) && e->error < 0 ? -e->error : EPROTO;
        if (code != ENOENT) // ENOENT: no socket would take it
            err = code;
    } else if (!err && h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
        out->sockets = 1;
        out->foreign = m->idiag_uid != 0;
        out->queued = m->idiag_rqueue;
        out->drops = socketDrops(h);
        out->cookie = (uint64_t)m->id.idiag_cookie[1] << 32 | m->id.idiag_cookie[0];
    } else if (!err) {
        err = EPROTO;
    }
    if (err) {
        tDiag.drop(); // nothing of this call is left to be read as the next one's
        LOGF(3, "Error(%d):Sock diag failed", err);
        errno = err;
        return false;
    }
    return true;
}

bool loopbackDrops(uint64_t *out)
{
    std::string text;
    if (readProcText("/proc/net/dev", &text) && loopbackDropsIn(text, out))
        return true;
    LOGF(3, "Error(%d):Cannot read the loopback device's drops", errno);
    return false;
}

bool udpQueueDrops(uint64_t *out)
{
    std::string text;
    // MemErrors is absent from older kernels, whose full queues count as
    // receive-buffer errors alone.
    if (readProcText("/proc/net/snmp", &text) &&
        (udpColumnsIn(text, {"RcvbufErrors", "MemErrors"}, out) || udpColumnsIn(text, {"RcvbufErrors"}, out)))
        return true;
    LOGF(3, "Error(%d):Cannot read the UDP receive errors", errno);
    return false;
}

int noteEmptiedBacklogs(std::vector<int8_t> *emptied)
{
    std::string text;
    if (!readProcText("/proc/net/softnet_stat", &text))
        return -1;
    size_t line = 0;
    for (const std::string &row : linesOf(text)) {
        unsigned f[13];
        // processed dropped squeezed (six unused) rps flow-limit backlog cpu
        int got = std::sscanf(row.c_str(), "%x %x %x %x %x %x %x %x %x %x %x %x %x", &f[0], &f[1], &f[2], &f[3],
                              &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11], &f[12]);
        if (got != 13) {
            errno = EPROTO;
            return 0;
        }
        size_t cpu = f[12] < 4096 ? f[12] : line;
        line++;
        if (emptied->size() <= cpu)
            emptied->resize(cpu + 1, -1);
        if (f[11] == 0)
            (*emptied)[cpu] = 1;
        else if ((*emptied)[cpu] < 0)
            (*emptied)[cpu] = 0;
    }
    return 1;
}

} // namespace hvxasf

extern "C" void hvxAsfIpcSetProcReader(tHvxAsfIpcProcReader reader) { hvxasf::gProcReader = reader; }
