// Local senders: a process of user nobody on the same machine as the running
// stack (khost, zaq and vem as root, vem_stack.h) tries what only the daemons
// and root's tools may do: read and write the port map, take a daemon's
// port, and send the daemons the agent's, the radio manager's and the
// management messages.  None of it changes a station, the radio or a daemon.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "hvxAsfIpc.h"
#include "held_by_nobody.h"
#include "hvxAsfPortMap.h"
#include "ns_harness.h"
#include "vem_stack.h"
#include "marked_socket.h"
#include "sta_model.h"

namespace {

using namespace vemstack;
using Bytes = std::vector<uint8_t>;
using hvxtest::becomeNobody;
using hvxtest::HeldByNobody;
using hvxtest::kNobody;

const char* kSsid = "hvx-senders";
const char* kPass = "senders pass phrase";

Bytes message(uint16_t type, const Bytes& body) {
  Bytes m = {uint8_t(type >> 8), uint8_t(type), uint8_t((4 + body.size()) >> 8), uint8_t(4 + body.size())};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}
Bytes macOf(const std::string& text) {
  Bytes m;
  for (size_t i = 0; i + 1 < text.size(); i += 3) m.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return m;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A UDP socket of the address's family bound to it, with SO_REUSEADDR when
// `reuse`; -1 when the bind fails.
int boundUdp(const sockaddr_storage& at, bool reuse) {
  int fd = socket(at.ss_family, SOCK_DGRAM, 0);
  int on = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t len = at.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&at), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
// A loopback UDP socket bound to `port` (0: any) on 127.0.0.1, or on
// another loopback address `host`; -1 when the bind fails.
int udpAt(uint16_t port, bool reuse, in_addr_t host = INADDR_LOOPBACK) {
  sockaddr_storage ss{};
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  a->sin_addr.s_addr = htonl(host);
  return boundUdp(ss, reuse);
}
void sendTo(int fd, uint16_t port, const Bytes& m) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  hvxtest::sendAsOwner(fd, m.data(), m.size(), reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Runs `body` in a child turned user nobody; its result, 100 when the child
// cannot become nobody, -1 when it did not end.
template <typename F>
int asNobody(F body) {
  const pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    becomeNobody(parent);
    _exit(body());
  }
  int st = 0;
  if (waitpid(child, &st, 0) != child || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

// A UDP socket of `family` on the wildcard address at `port`, shared with
// SO_REUSEADDR as discovery responders do; -1 when the bind fails.
int sharedUdp(int family, uint16_t port) {
  sockaddr_storage ss{};
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
  }
  return boundUdp(ss, true);
}
// From a dual-stack IPv6 socket to ::ffff:127.0.0.1.
void sendTo6(int fd, uint16_t port, const Bytes& m) {
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
  sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// An address at which a user may try to bind a daemon's port.
struct Place {
  const char* name;
  const char* addr;      // IPv4 or IPv6 text
  bool v6only = false;   // IPV6_V6ONLY: IPv6 alone, nothing to or from 127.0.0.1
  bool reuse = false;    // SO_REUSEADDR
};
// A UDP socket bound at `place` and `port` (0: any), with SO_REUSEPORT
// when `reusePort`; -errno when it cannot be.
int bindAt(const Place& place, uint16_t port, bool reusePort = false) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(sockaddr_in);
  if (std::strchr(place.addr, ':')) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, place.addr, &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, place.addr, &a->sin_addr);
  }
  int fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  int on = 1, v6only = place.v6only;
  if (ss.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  if (place.reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (reusePort) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
    int err = errno;
    close(fd);
    return -err;
  }
  return fd;
}
// Sends `m` from socket `fd` to 127.0.0.1 at `port` naming 127.0.0.1 as
// its source, whatever address the socket is bound to (IP_PKTINFO; from an
// IPv6 socket, IPV6_PKTINFO with ::ffff:127.0.0.1): 0, or the send's errno.
int sendAsLoopback(int fd, uint16_t port, const Bytes& m) {
  sockaddr_storage own{}, to{};
  socklen_t ownLen = sizeof own, toLen = sizeof(sockaddr_in);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLen) != 0) return errno;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
  auto* c = reinterpret_cast<cmsghdr*>(control);
  if (own.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&to);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &a->sin6_addr);
    toLen = sizeof *a;
    in6_pktinfo info{};
    info.ipi6_addr = a->sin6_addr;
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&to);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(INADDR_LOOPBACK);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  iovec data{const_cast<uint8_t*>(m.data()), m.size()};
  msghdr h{};
  h.msg_name = &to;
  h.msg_namelen = toLen;
  h.msg_iov = &data;
  h.msg_iovlen = 1;
  h.msg_control = control;
  h.msg_controllen = c->cmsg_len;
  return sendmsg(fd, &h, 0) == ssize_t(m.size()) ? 0 : errno;
}
// What a bind or a send gave, for the output: "done", or the errno's name.
std::string outcome(int err) {
  if (err == 0) return "done";
  const char* name = strerrorname_np(err);
  return name ? name : "errno " + std::to_string(err);
}

// A T in memory shared with the children forked after it, which write
// what the test reads.
template <typename T>
class Shared {
 public:
  Shared() {
    void* m = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    p_ = m == MAP_FAILED ? nullptr : new (m) T();
  }
  ~Shared() {
    if (p_) {
      p_->~T();
      munmap(p_, sizeof(T));
    }
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  explicit operator bool() const { return p_ != nullptr; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }

 private:
  T* p_;
};

// IPv6-only sockets of nobody's on [::] at a port (SO_REUSEPORT among
// them): they neither send to nor take from 127.0.0.1, but the kernel's
// listing of the port shows them all. `n` of them, as many as bind; the
// errno of the first that did not, 0 when all did.
constexpr Place kIPv6Only{"IPv6-only ::", "::", true};
std::vector<int> crowd(uint16_t port, int n, int* firstErr) {
  std::vector<int> fds;
  *firstErr = 0;
  for (int i = 0; i < n; i++) {
    int fd = bindAt(kIPv6Only, port, true);
    if (fd >= 0)
      fds.push_back(fd);
    else if (*firstErr == 0)
      *firstErr = -fd;
  }
  return fds;
}

// The setting of this test's network namespace: 0 leaves no port reserved
// for privileged processes, as containers often have it.
void setUnprivilegedPortStart(int start) {
  std::ofstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") << start;
}

// The inodes of the IPv4 UDP sockets that process `pid` holds (an IPv6-only
// one of the library's only keeps IPv6 off its IPv4 socket's port, and
// takes nothing).
std::set<std::string> udpSocketsOf(pid_t pid) {
  std::set<std::string> udp, held;
  for (const char* table : {"/proc/net/udp"}) {
    std::istringstream lines(readFile(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string w;
      for (int i = 0; i < 10 && f >> w; i++) {
      }
      if (f) udp.insert(w);  // the tenth column: the inode
    }
  }
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  for (dirent* e; d && (e = readdir(d));) {
    char target[64] = {};
    if (readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1) <= 0) continue;
    std::string t = target;
    if (t.compare(0, 8, "socket:[") == 0 && udp.count(t.substr(8, t.size() - 9))) held.insert(t.substr(8, t.size() - 9));
  }
  if (d) closedir(d);
  return held;
}

// The local ports of the IPv4 UDP sockets in this network namespace, each
// with the datagrams the kernel dropped at its sockets (a sender filter's
// among them), from /proc/net/udp (readable by any user).
std::map<uint16_t, uint64_t> udpDrops() {
  std::map<uint16_t, uint64_t> drops;
  std::istringstream lines(readFile("/proc/net/udp"));
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    size_t colon = line.find(':', line.find(':') + 1);  // after "sl:", the local address's port
    size_t last = line.find_last_not_of(' ');
    size_t word = line.find_last_of(' ', last);  // the last column: drops
    if (colon != std::string::npos && last != std::string::npos && word != std::string::npos)
      drops[uint16_t(std::stoul(line.substr(colon + 1, 4), nullptr, 16))] += std::stoull(line.substr(word + 1));
  }
  return drops;
}
std::set<uint16_t> udpPorts() {
  std::set<uint16_t> ports;
  for (const auto& [port, dropped] : udpDrops()) ports.insert(port);
  return ports;
}

// The processor time process `pid` has used so far, in seconds (user and
// system, from /proc/<pid>/stat).
double cpuSeconds(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream f(stat.substr(stat.rfind(')') + 2));
  std::string w;
  long utime = 0, stime = 0;
  for (int field = 3; f >> w && field <= 15; field++) {
    if (field == 14) utime = std::stol(w);
    if (field == 15) stime = std::stol(w);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

class LocalSenders : public Stack {
 protected:
  void writeFiles() override {
    writePskFiles("radio0.persona=1\nradio0.adminStatus=1\nradio0.channelSelectionType=2\nradio0.configuredChannel=6\n",
                  kSsid, kPass);
  }
  void TearDown() override {
    showFailureNotes();
    if (vem > 0) stopVem();
    Stack::TearDown();
  }
  // A socket of root's as the system's tools bind theirs: marked.
  static int rootSocket() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    hvxAsfIpcBindLoopback(fd);
    return fd;
  }
  // One request from root to vem's port; the reply, empty when none came.
  Bytes rootRequest(uint16_t type, const Bytes& body) {
    int fd = rootSocket();
    sendTo(fd, uint16_t(hvxAsfPmGetPort("127.0.0.1", 5000002, 1001, 17)), message(type, body));
    Bytes r(2048);
    ssize_t n = e2e::readable(fd, "vem's answer") ? hvxAsfIpcRecvFrom(fd, r.data(), int(r.size()), 0, nullptr) : -1;
    close(fd);
    r.resize(n > 0 ? size_t(n) : 0);
    return r;
  }
  // Stations vem lists as associated and authorised (0x0102), -1 without an answer.
  int stations() {
    Bytes r = rootRequest(0x0102, {0, 0, 0, 5});
    return r.size() < 8 || r[0] != 0x01 || r[1] != 0x03 ? -1 : int((r.size() - 8) / 20);
  }
  bool authorised(const std::string& bare) { return ctl("proc fil_auth_in").find(bare + "\taccept") != std::string::npos; }
  void upWithOneStation(const std::string& sta) {
    ASSERT_NO_FATAL_FAILURE(startStack());
    ASSERT_TRUE(apComesUp()) << ctl("radio show");
    ASSERT_TRUE(join(sta, kSsid, kPass));
    // kns opens the station before vem hears of it: vem's last lines of the
    // join (it tells zaq the station is authorised, then frees the event)
    // come after, and must not land in a log a test then marks.
    ASSERT_TRUE(waitUntil("vem done with the join", [&] {
      std::string l = readFile(vemLog);
      size_t told = l.rfind("<---Send sendStaAscAuthInd");
      return told != std::string::npos && l.find("freeEventArgs", told) != std::string::npos;
    })) << tail(readFile(vemLog), 20);
    vemPort = uint16_t(hvxAsfPmGetPort("127.0.0.1", 5000002, 1001, 17));
    zaqPort = uint16_t(hvxAsfPmGetPort("127.0.0.1", 5000003, 1001, 17));
    ASSERT_GT(vemPort, 0);
    ASSERT_GT(zaqPort, 0);
  }
  // From a socket of root's, a message of the peer daemon's kind: refused
  // by the daemon itself, with a line, and nothing else changes.
  void wake(uint16_t port, uint16_t type) {
    int fd = rootSocket();
    sendTo(fd, port, message(type, Bytes(8, 0)));
    close(fd);
  }
  // A station that associates (with association id `aid`) but never
  // answers the handshake: zaq has sent it the first message.
  void associateSilently(const std::string& sta, int aid) {
    ASSERT_EQ(ctl("sta add " + sta), "");
    std::string r =
        ctl("sta assoc " + sta + " aid=" + std::to_string(aid) + " ssid=" + kSsid + " ie=" + element(bss()["ie"], "30"));
    ASSERT_NE(r.compare(0, 3, "ERR"), 0) << r;
    ASSERT_TRUE(waitUntil("the station's handshake message 1", [&] { return !ctl("sta inbox " + sta).empty(); }))
        << "no handshake message 1";
  }
  // The agent's authorisation of a station (0x0607), as zaq sends it once
  // the handshake is done, with one pairwise key (AES) of its own making.
  static Bytes authorisation(const std::string& sta, int aid) {
    Bytes keyBlock = Bytes{0, 0, 0, 4, 1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 16} + Bytes(16, 0x11);
    return message(0x0607, Bytes{uint8_t(aid >> 8), uint8_t(aid)} + macOf(sta) +
                               Bytes{0, 0, 0, 0, 0, 0, 0, uint8_t(keyBlock.size())} + keyBlock +
                               Bytes{0, 0, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0});
  }
  // vem's disassociation request (0x0104) for one station.
  static Bytes disassociate(const std::string& sta) {
    return message(0x0104, Bytes{0, 0, 0, 1, 0, 12, 0, 7, 0, 12} + macOf(sta));
  }
  // A process of nobody for each (port, message), sending the message to
  // the port from a port of its own until it is killed. At the lowest
  // priority: on a machine busy with other work the flooders, never
  // waiting, would otherwise take the processor from the modelled stations,
  // whose handshake then outlasts vem's time for it; a test sees what the
  // datagrams cost the daemons, not the stations' share of the processor.
  static std::vector<pid_t> flood(const std::vector<std::pair<uint16_t, Bytes>>& floods) {
    std::vector<pid_t> flooders;
    for (const auto& [to, m] : floods) {
      const pid_t parent = getpid();
      pid_t p = fork();
      if (p == 0) {
        setpriority(PRIO_PROCESS, 0, 19);
        becomeNobody(parent);
        int fd = udpAt(0, false);
        for (;;) sendTo(fd, to, m);
      }
      flooders.push_back(p);
    }
    return flooders;
  }
  // From a socket of root's, sends `m` to a daemon's port and waits until
  // `acted` (given the socket, where an answer comes) holds.
  static bool rootSendUntil(uint16_t port, const Bytes& m, const std::function<bool(int)>& acted) {
    int fd = rootSocket();
    sendTo(fd, port, m);
    bool done = bool(waitUntil("root's datagram handled", [&] { return acted(fd); }));
    close(fd);
    return done;
  }
  // One run of root's hvxsdktool with the given words.
  static nsh::Result tool(const std::vector<std::string>& words) {
    std::vector<std::string> argv{env("HVX_BIN") + "/hvxsdktool"};
    argv.insert(argv.end(), words.begin(), words.end());
    return nsh::run(argv);
  }
  // Root's station list request to vem, and log level request to zaq: vem
  // answers, zaq logs it. False when that never came.
  bool vemAnswers() {
    return rootSendUntil(vemPort, message(0x0102, {0, 0, 0, 5}), [](int fd) {
      uint8_t r[2048];
      pollfd p{fd, POLLIN, 0};
      return poll(&p, 1, 0) == 1 && hvxAsfIpcRecvFrom(fd, r, sizeof r, 0, nullptr) >= 8;
    });
  }
  bool zaqTakes() {
    size_t before = readFile(zaqLog).size();
    return rootSendUntil(zaqPort, message(0x0030, {0, 0, 0, 7}), [&](int) {
      return readFile(zaqLog).find("Will change log level", before) != std::string::npos;
    });
  }
  void commitsUnderAFlood(uint16_t port, const std::string& commit, const std::function<bool()>& settled,
                          const std::function<bool()>& took);

  // Root's hvxsdktool -s `commit` (cga: to zaq, then to vem; cgr: to vem),
  // `during` told when it starts and ends: whether it said applied, and
  // what is wrong with it ("" when nothing). One said applied must have
  // been taken by each daemon it went to: zaq clears its configuration, vem
  // stops the BSS to bring it up again (a daemon that shows no trace at
  // once first handles a request sent after the commit). One that failed
  // must say code 57 (zaq's part) or 48 (vem's).
  struct Commit {
    bool applied;
    std::string fault, out;  // out: the tool's
  };
  Commit commitOf(const std::string& commit, const std::function<void(bool)>& during = [](bool) {}) {
    const size_t zaqMark = readFile(zaqLog).size();
    if (ctl("msgs clear") != "") return {false, "khost's messages not cleared", ""};
    during(true);
    nsh::Result r = tool({"-s", commit});
    during(false);
    if (r.out.rfind("Applied commit", 0) != 0) {
      bool coded = r.out.find("Result code 48") != std::string::npos ||
                   (commit == "cga" && r.out.find("Result code 57") != std::string::npos);
      return {false, coded ? "" : "failed without code 57 or 48: " + r.out, r.out};
    }
    auto zaqReset = [&] { return readFile(zaqLog).find("Will clear all configuration", zaqMark) != std::string::npos; };
    auto vemStopped = [&] { return msgSeen("rx QBX_SME_STOP_BSS_REQ"); };
    const bool zaqTook = commit != "cga" || zaqReset() || (zaqTakes() && zaqReset());
    const bool vemTook = vemStopped() || (vemAnswers() && waitUntil("vem's stop of the BSS", vemStopped));
    if (zaqTook && vemTook) return {true, "", r.out};
    return {true,
            std::string("applied, but ") + (zaqTook ? "" : "zaq never cleared its configuration") +
                (zaqTook || vemTook ? "" : " and ") + (vemTook ? "" : "vem never stopped the BSS"),
            r.out};
  }
  // The radio works: the BSS up with a group key, the radio enabled.
  bool radioWorks() { return radioUp() && bss()["enabled"] == "1"; }
  // Waits for the radio to be `up` again after a commit, as long as the
  // daemons take (waitUntil: restarting the radio, vem waits in its
  // interface and bridge calls behind the kernel's network lock, which
  // other namespaces' set-up and teardown may hold for minutes on a busy
  // machine). "" once the radio is up, else why it is not (vem ended, or
  // where the programs waited).
  std::string radioBack(const std::function<bool()>& up) {
    const auto commit = std::chrono::steady_clock::now();
    bool ended = false;
    auto back = waitUntil("the radio back after the commit", [&] {
      ended = vem.ended();
      return ended || up();
    });
    if (ended) {
      return "vem ended " +
             std::to_string(int(std::chrono::duration<double>(std::chrono::steady_clock::now() - commit).count())) +
             " s after the commit: " + ctl("radio show");
    }
    return back ? "" : back.message();
  }

  // What nobody's bind and sends gave (errno values, 0: done; -1: not tried).
  struct Tried {
    int bindErr = -1, sendErr = -1;
    std::string text() const {
      return "bind " + outcome(bindErr) + (bindErr == 0 ? ", sends as 127.0.0.1 " + outcome(sendErr) : "");
    }
  };
  // A process of nobody that binds `place` at `port`, sends each of `ms` to
  // 127.0.0.1:`to` as from 127.0.0.1, and keeps its socket until released,
  // so that the daemon judges them while it is open; what the bind and the
  // sends gave, in `tried` (shared with it).
  static HeldByNobody sending(const Place& place, uint16_t port, uint16_t to, const std::vector<Bytes>& ms,
                              Tried* tried) {
    return HeldByNobody([=] {
      int fd = bindAt(place, port);
      tried->bindErr = fd < 0 ? -fd : 0;
      for (size_t i = 0; fd >= 0 && i < ms.size() && tried->sendErr <= 0; i++) tried->sendErr = sendAsLoopback(fd, to, ms[i]);
      return true;
    });
  }
  // Where nobody sends from: its own port on 127.0.0.1, refused for its
  // owner alone, then at the port of the daemon that `to` trusts (`beside`)
  // on every address that sends as 127.0.0.1 and that the kernel may let it
  // bind there. For each, nobody sends `ms` (made for the row's number) and
  // keeps its socket until `judged` holds (the daemon has handled what came
  // before); `check` follows. 127.0.0.2 cannot be bound beside the daemon.
  void fromEveryPlace(const std::string& besideWhom, uint16_t beside, uint16_t to,
                      const std::function<std::vector<Bytes>(int)>& ms, const std::function<bool()>& judged,
                      const std::function<void()>& check) {
    const struct {
      Place place;
      bool beside, refused;  // refused: the bind must fail
    } froms[] = {
        {{"its own port on 127.0.0.1", "127.0.0.1"}, false, false},
        {{"127.0.0.2", "127.0.0.2"}, true, true},
        {{"::ffff:127.0.0.2", "::ffff:127.0.0.2"}, true, false},
        {{"dual-stack ::", "::"}, true, false},
    };
    int row = 0;
    for (const auto& from : froms) {
      const std::string where = from.place.name + (from.beside ? " at " + besideWhom + "'s port" : std::string());
      SCOPED_TRACE("from " + where);
      Shared<Tried> tried;
      ASSERT_TRUE(tried);
      const std::vector<Bytes> sent = ms(row++);
      ASSERT_FALSE(HasFatalFailure());
      HeldByNobody sender = sending(from.place, from.beside ? beside : 0, to, sent, &*tried);
      ASSERT_TRUE(sender.took()) << "nobody did not start";
      std::cout << "from " << where << ": " << tried->text() << "\n";
      if (from.refused) {
        EXPECT_EQ(tried->bindErr, EADDRINUSE) << "nobody bound " << where;
      }
      const bool done = judged();
      sender.release();
      ASSERT_NO_FATAL_FAILURE(check());
      ASSERT_TRUE(done) << "the daemon handled nothing after nobody's datagrams";
    }
  }
  uint16_t vemPort = 0, zaqPort = 0;
};

// How often `text` occurs in `log` from `from` on.
size_t occurrences(const std::string& log, const std::string& text, size_t from = 0) {
  size_t n = 0;
  for (size_t at = from; (at = log.find(text, at)) != std::string::npos; at++) n++;
  return n;
}

// As nobody: the port map can be neither read nor written, neither daemon's
// port can be taken, and what is sent to the daemons is refused with a line
// in their logs: a forged authorisation of a station that never did its
// handshake, the disassociation of an authorised one, radio disable, log
// level, commit and shutdown to vem; the stations' departure, radio disable,
// log level and commit to zaq.
TEST_F(LocalSenders, NobodyChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(apComesUp()) << ctl("radio show");
  const std::string joined = "02:00:00:00:02:01", silent = "02:00:00:00:02:05";
  ASSERT_TRUE(join(joined, kSsid, kPass));
  ASSERT_NO_FATAL_FAILURE(associateSilently(silent, 5));
  ASSERT_EQ(stations(), 1);
  uint16_t vemPort = uint16_t(hvxAsfPmGetPort("127.0.0.1", 5000002, 1001, 17));
  uint16_t zaqPort = uint16_t(hvxAsfPmGetPort("127.0.0.1", 5000003, 1001, 17));
  ASSERT_GT(vemPort, 0);
  ASSERT_GT(zaqPort, 0);

  const Bytes bssid = macOf(kBssid), all = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const std::vector<Bytes> toVem = {
      authorisation(silent, 5),
      message(0x0104, Bytes{0, 0, 0, 1, 0, 12, 0, 7, 0, 12} + macOf(joined)),
      message(0x0106, {0, 0, 0, 2, 0, 2, 0, 9, 0, 8, 0, 0, 0, 2, 0, 8, 0, 8, 0, 0}),
      message(0x0030, {0, 0, 0, 0}),
      message(0x010A, {}),
      message(0x0040, {0, 0x4c, 0x4b, 0x42}),
  };
  const std::vector<Bytes> toZaq = {
      message(0x060A, Bytes{0, 0, 0, 0} + all),
      message(0x0603, Bytes{0, 0} + bssid),
      message(0x0030, {0, 0, 0, 0}),
      message(0x2902, {}),
  };
  size_t vemBefore = readFile(vemLog).size(), zaqBefore = readFile(zaqLog).size();

  const pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    becomeNobody(parent);
    int found = 0;
    int id = shmget(ftok("/dev/null", 'l'), 0, 0);
    void* at = id < 0 ? (void*)-1 : shmat(id, nullptr, SHM_RDONLY);
    if (at != (void*)-1) found |= 1, shmdt(at);
    at = id < 0 ? (void*)-1 : shmat(id, nullptr, 0);
    if (at != (void*)-1) found |= 2, shmdt(at);
    // From a port of its own; then, sharing the daemons' ports, as each
    // daemon to the other.
    int own = udpAt(0, false);
    for (const Bytes& m : toZaq) sendTo(own, zaqPort, m);
    for (const Bytes& m : toVem) sendTo(own, vemPort, m);
    int asZaq = udpAt(zaqPort, true), asVem = udpAt(vemPort, true);
    if (asZaq >= 0) found |= 4, sendTo(asZaq, vemPort, toVem[0]);
    if (asVem >= 0) found |= 8, sendTo(asVem, zaqPort, toZaq[0]);
    _exit(found);
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  int found = WEXITSTATUS(st);
  EXPECT_EQ(found & 1, 0) << "nobody read the port map";
  EXPECT_EQ(found & 2, 0) << "nobody could write the port map";
  EXPECT_EQ(found & 4, 0) << "nobody took zaq's port";
  EXPECT_EQ(found & 8, 0) << "nobody took vem's port";
  EXPECT_NE(found, 100) << "cannot become nobody";

  // The kernel drops them before they are queued: a root datagram that is
  // refused by the daemon itself (a peer's message from another reserved
  // port) wakes each daemon, which counts them in one line.
  EXPECT_EQ(stations(), 1);
  wake(vemPort, 0x0607);
  wake(zaqPort, 0x060a);
  EXPECT_TRUE(waitUntil("vem's lines of the refusals", [&] {
    return readFile(vemLog).find("6 datagrams dropped unread since the last line", vemBefore) != std::string::npos &&
           readFile(vemLog).find("Message 0x0607 refused: not sent by the agent", vemBefore) != std::string::npos;
  })) << tail(readFile(vemLog), 20);
  EXPECT_TRUE(waitUntil("zaq's lines of the refusals", [&] {
    return readFile(zaqLog).find("4 datagrams dropped unread since the last line", zaqBefore) != std::string::npos &&
           readFile(zaqLog).find("IPC message type 060a refused: not sent by VEM", zaqBefore) != std::string::npos;
  })) << tail(readFile(zaqLog), 20);
  std::string zl = readFile(zaqLog).substr(zaqBefore);

  EXPECT_FALSE(msgSeen("rx QBX_SME_SET_CONTEXT_REQ dev=0 020000000205")) << "the forged key reached the MAC";
  EXPECT_FALSE(authorised("020000000205")) << ctl("proc fil_auth_in");
  EXPECT_TRUE(authorised("020000000201")) << ctl("proc fil_auth_in");
  EXPECT_TRUE(radioUp()) << ctl("radio show");
  EXPECT_EQ(zl.find("Freeing context for STA 020000000201"), std::string::npos);
  EXPECT_EQ(zl.find("Will DISABLE Radio"), std::string::npos);
  EXPECT_EQ(waitpid(vem, nullptr, WNOHANG), 0) << "vem ended";
}

// A port that a root service shares with SO_REUSEADDR proves nothing: nobody
// binds it too, sends and closes at once, so that only root's socket is left
// when the daemon reads; or sends from a dual-stack IPv6 socket on it, seen
// as IPv4. Neither is taken.
TEST_F(LocalSenders, SharedPortProvesNothing) {
  const std::string sta = "02:00:00:00:02:01";
  ASSERT_NO_FATAL_FAILURE(upWithOneStation(sta));
  int service = sharedUdp(AF_INET, 1900);  // root's discovery responder
  ASSERT_GE(service, 0);
  size_t vemBefore = readFile(vemLog).size(), zaqBefore = readFile(zaqLog).size();
  const Bytes logLevel0 = message(0x0030, {0, 0, 0, 0});
  int rc = asNobody([&] {
    int sent = 0;
    for (int i = 0; i < 50; i++) {
      int fd = sharedUdp(AF_INET, 1900);
      if (fd < 0) continue;
      sendTo(fd, vemPort, disassociate(sta));
      sendTo(fd, zaqPort, logLevel0);
      close(fd);
      sent++;
    }
    int six = sharedUdp(AF_INET6, 1900);  // stays open while the daemons read
    if (six < 0) return 2;
    sendTo6(six, vemPort, disassociate(sta));
    sendTo6(six, zaqPort, logLevel0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return sent == 50 ? 0 : 1;
  });
  close(service);
  ASSERT_EQ(rc, 0) << "nobody could not share the port";
  EXPECT_EQ(stations(), 1);  // answered after every forged request was dropped
  wake(vemPort, 0x0607);
  wake(zaqPort, 0x060a);
  EXPECT_TRUE(waitUntil("vem's line of the dropped datagrams", [&] {
    return readFile(vemLog).find("51 datagrams dropped unread since the last line", vemBefore) != std::string::npos;
  })) << tail(readFile(vemLog), 20);
  EXPECT_TRUE(waitUntil("zaq's line of the dropped datagrams", [&] {
    return readFile(zaqLog).find("51 datagrams dropped unread since the last line", zaqBefore) != std::string::npos;
  })) << tail(readFile(zaqLog), 20);
  EXPECT_TRUE(authorised("020000000201")) << ctl("proc fil_auth_in");
  std::string zl = readFile(zaqLog).substr(zaqBefore);
  EXPECT_EQ(zl.find("Will change log level"), std::string::npos) << zl;
  EXPECT_EQ(readFile(vemLog).find("Setting Log Level", vemBefore), std::string::npos);
}

// A segment that another user made under the port map's key before the
// daemons start, too small for the map and kept attached, is replaced: the
// daemons come up and serve a station.
TEST_F(LocalSenders, SmallForeignSegmentDoesNotBlockTheMap) {
  HeldByNobody segment([] {  // stays attached until released
    int id = shmget(ftok("/dev/null", 'l'), 1, IPC_CREAT | IPC_EXCL | 0600);
    return id >= 0 && shmat(id, nullptr, 0) != (void*)-1;
  });
  ASSERT_TRUE(segment.took()) << "nobody could not make the segment";
  startStack();
  bool up = bool(apComesUp());
  bool joined = up && join("02:00:00:00:02:01", kSsid, kPass);
  segment.release();
  EXPECT_TRUE(up) << ctl("radio show");
  EXPECT_TRUE(joined);
  EXPECT_TRUE(zaqSays("Port Map Memory of uid 65534 (mode 600, 1 bytes) replaced")) << tail(readFile(zaqLog), 20);
  EXPECT_FALSE(zaqSays("zaqInitUdpIpc failed"));
  EXPECT_FALSE(vemSays("IPC Listen failed"));
}

// vem's published port is an ordinary one, which any user may bind once
// vem's socket is gone. vem ends by SIGKILL, leaving its entry; nobody binds
// that port. zaq's next messages to vem (the group keys of the rekeys) are
// not sent there.
TEST_F(LocalSenders, NoKeyToAStalePortAUserHolds) {
  std::ofstream(rooted("/var/1x.conf"), std::ios::app) << "groupKeyTimeout=3\n";
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  finish(vem, SIGKILL);
  ASSERT_EQ(hvxAsfPmGetPort("127.0.0.1", 5000002, 1001, 17), vemPort) << "the entry is left";
  const uint16_t port = vemPort;
  const std::string refusal = "Not sending to port " + std::to_string(port) + " published for program 5000002: ";
  const std::string notRoots = "the socket on it is not root's";
  // The owner check and the sendto are two steps: a rekey that checked
  // while vem still held the port can send after vem is gone, to whoever
  // holds the port by then (the race that no check closes where no port is
  // closes). zaq does one thing at a time, so once it has refused the port
  // after vem's end no such send is left; nobody binds only then.
  const size_t killedAt = readFile(zaqLog).size();
  ASSERT_TRUE(waitUntil("zaq's refusal of the stale port",
                        [&] { return readFile(zaqLog).find(refusal, killedAt) != std::string::npos; }))
      << "zaq never refused the stale port\n"
      << tail(readFile(zaqLog), 20);
  int fd = -1;  // nobody's, in the child
  HeldByNobody holder([&] { return (fd = udpAt(port, false)) >= 0; },
                      [&](int released) {
                        // 1 when anything arrived before the release.
                        int got = 0;
                        using namespace std::chrono;
                        auto until = steady_clock::now() + seconds(60);
                        for (;;) {
                          pollfd p[2] = {{fd, POLLIN, 0}, {released, POLLIN, 0}};
                          int left = int(duration_cast<milliseconds>(until - steady_clock::now()).count());
                          if (left <= 0 || (poll(p, 2, left) < 0 && errno != EINTR)) break;
                          char b[2048];
                          if (p[0].revents & POLLIN) {
                            got = 1;
                            (void)!recv(fd, b, sizeof b, MSG_DONTWAIT);
                          }
                          if (p[1].revents & (POLLIN | POLLHUP)) break;
                        }
                        return got;
                      });
  const bool bound = holder.took();
  // Two refusals after the bind: the second one's check followed the first
  // one's line, so it saw nobody's socket on the port.
  const size_t boundAt = readFile(zaqLog).size();
  size_t second = std::string::npos;
  const bool twice = bound && waitUntil("zaq's second refusal of the port", [&] {
                       std::string l = readFile(zaqLog);
                       size_t first = l.find(refusal, boundAt);
                       second = first == std::string::npos ? first : l.find(refusal, first + 1);
                       return second != std::string::npos;
                     });
  const int got = holder.release();
  const std::string zl = readFile(zaqLog);
  ASSERT_TRUE(bound) << "nobody could not bind port " << port;
  EXPECT_EQ(got, 0) << "a message for vem reached nobody's socket\n" << tail(zl, 20);
  ASSERT_TRUE(twice) << "zaq refused the port fewer than twice with nobody on it\n" << tail(zl, 20);
  EXPECT_EQ(zl.compare(second + refusal.size(), notRoots.size(), notRoots), 0) << tail(zl, 20);
}

// Two processes of nobody per daemon flood it with refused datagrams while
// stations join one after another: each joins, and each daemon's log grows
// by a few lines about the refusals, not by a line per datagram.
TEST_F(LocalSenders, FloodCostsLittle) {
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  size_t vemBefore = readFile(vemLog).size(), zaqBefore = readFile(zaqLog).size();
  const Bytes toVem = disassociate("02:00:00:00:02:01"), toZaq = message(0x0030, {0, 0, 0, 7});
  std::vector<pid_t> flooders = flood({{zaqPort, toZaq}, {vemPort, toVem}, {zaqPort, toZaq}, {vemPort, toVem}});
  auto started = std::chrono::steady_clock::now();
  std::vector<double> joinSecs;
  for (int n = 2; (n < 5 || std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) && n < 40; n++) {
    char sta[32];
    snprintf(sta, sizeof sta, "02:00:00:00:02:%02x", n);
    auto t0 = std::chrono::steady_clock::now();
    bool ok = join(sta, kSsid, kPass);
    joinSecs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_TRUE(ok) << sta;
    if (!ok) break;
    ctl("sta leave " + std::string(sta));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  for (pid_t p : flooders) kill(p, SIGKILL);
  for (pid_t p : flooders) waitpid(p, nullptr, 0);
  // One reading of each log: its growth and the lines counted in it agree.
  const std::string vl = readFile(vemLog), zl = readFile(zaqLog);
  size_t vemGrew = vl.size() - vemBefore, zaqGrew = zl.size() - zaqBefore;
  std::string times;
  for (double t : joinSecs) times += std::to_string(t).substr(0, 5) + " ";
  std::cout << joinSecs.size() << " joins under the flood, seconds each: " << times << "\nvem log +" << vemGrew
            << " bytes, zaq log +" << zaqGrew << " bytes\n";
  // Each join and leave writes its lines at level 7; about the flood, a
  // daemon writes a line at most every 5 s.
  auto floodLines = [](const std::string& log) {
    return occurrences(log, "dropped unread since the last line") + occurrences(log, " refused: ");
  };
  size_t vemLines = floodLines(vl.substr(vemBefore)), zaqLines = floodLines(zl.substr(zaqBefore));
  // A station slow to answer (a busy machine) has zaq send a handshake's
  // message again after its second: the copy and the station's answer to
  // it are written too, a few lines of frames, whatever the flood does.
  const size_t resent = occurrences(zl, "Retransmitting ", zaqBefore);
  std::cout << "lines about the flood: vem " << vemLines << ", zaq " << zaqLines << "; handshake messages zaq sent again "
            << resent << "\n";
  EXPECT_LE(vemLines, 6u);
  EXPECT_LE(zaqLines, 6u);
  EXPECT_LT(vemGrew, 4096 * joinSecs.size()) << tail(vl, 30);
  EXPECT_LT(zaqGrew, 12288 * joinSecs.size() + 4096 * resent) << tail(zl, 30);
  EXPECT_TRUE(authorised("020000000201")) << ctl("proc fil_auth_in");
}

// The files that hold the keys, as root's tools leave them: after a reset
// from factory copies readable by everyone (radio_apply's or hvxsdktool's)
// and a new pass phrase through hvxsdktool, both are root's alone, so nobody
// cannot open them (while it still reads a file open to everyone beside
// them), and the daemons run from them: a station joins with the new phrase.
TEST_F(LocalSenders, NobodyReadsNoKeyFile) {
  const std::string pass = "pass phrase after the reset";
  std::ofstream(rooted("/etc/vemDefaults.orig"))
      << "radio0.persona=1\nradio0.adminStatus=1\nradio0.channelSelectionType=2\nradio0.configuredChannel=6\n"
         "channelBondingMode=0\nssId=\"" << kSsid << "\"\ncountryCode=\"US \"\nwepKey.1=5c:31:a7:02:e9\n";
  std::ofstream(rooted("/etc/1x.conf.orig"))
      << "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=1\nwpaEncTypes=0\nmixedIeMode=2\n"
         "wpaPsk=\"factory pass phrase\"\nssid=\"" << kSsid << "\"\n";
  const std::string open = "/var/qbxCfgAp.bin";
  for (const char* f : {"/etc/vemDefaults.orig", "/etc/1x.conf.orig", "/var/vemDefaults", "/var/1x.conf", open.c_str()})
    ASSERT_EQ(chmod(rooted(f).c_str(), 0644), 0) << f;
  // 0 when nobody cannot open the file for reading, 1 when it can.
  auto nobodyOpens = [](const std::string& fixed) {
    std::string path = rooted(fixed);
    return asNobody([path] {
      int fd = ::open(path.c_str(), O_RDONLY);
      if (fd >= 0) return 1;
      return errno == EACCES ? 0 : 2;
    });
  };
  auto runs = [](const std::vector<std::string>& args) {
    pid_t p = launch(args, rooted("/tmp/tool.log"));
    int st = 0;
    return waitpid(p, &st, 0) == p && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  const std::vector<std::string> resets[] = {{env("HVX_BIN") + "/radio_apply", "restore_to_def"},
                                             {env("HVX_BIN") + "/hvxsdktool", "-a", "rstdef"}};
  for (const auto& reset : resets) {
    SCOPED_TRACE(reset.back());
    ASSERT_EQ(runs(reset), 0) << readFile(rooted("/tmp/tool.log"));
    ASSERT_EQ(runs({env("HVX_BIN") + "/hvxsdktool", "-s", "psk", pass}), 0) << readFile(rooted("/tmp/tool.log"));
    for (const char* f : {"/var/vemDefaults", "/var/1x.conf"}) {
      struct stat st {};
      ASSERT_EQ(stat(rooted(f).c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
      EXPECT_EQ(st.st_uid, 0u) << f;
      EXPECT_EQ(nobodyOpens(f), 0) << "nobody opened " << f;
    }
    EXPECT_EQ(nobodyOpens(open), 1) << "nobody cannot open a file open to everyone beside them";
  }
  EXPECT_NE(readFile(rooted("/var/1x.conf")).find("wpaPsk=\"" + pass + "\""), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(apComesUp()) << ctl("radio show");
  EXPECT_TRUE(join("02:00:00:00:02:01", kSsid, pass));
}

// A key file that nobody holds before root writes a new pass phrase with
// hvxsdktool: /var/1x.conf a file of nobody's (mode 0600), or a link from it
// into a directory open to everyone and sticky (as /tmp) to a file nobody
// made there first. Nobody keeps a descriptor of its file open and a hard
// link to it. After the write the file the path names is root's, mode 0600,
// the link stays, and nobody reads the new phrase through none of the path,
// the descriptor and the hard link: they reach its old file alone.
TEST_F(LocalSenders, KeyFileOfAnotherUserBecomesRoots) {
  const std::string pass = "root's new pass phrase";
  const std::string fixed = rooted("/var/1x.conf"), shared = rooted("/shared");
  const std::string old = readFile(fixed);
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const struct {
    const char* name;
    bool link;
  } rows[] = {{"a file of nobody's", false}, {"a link to a file nobody made in a sticky directory", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = row.link ? shared + "/1x.conf" : fixed, hard = shared + "/kept";
    for (const std::string& f : {fixed, file, hard}) unlink(f.c_str());
    if (row.link) {
      ASSERT_EQ(symlink(file.c_str(), fixed.c_str()), 0);
    } else {
      std::ofstream(fixed) << old;
      ASSERT_EQ(chmod(fixed.c_str(), 0600), 0);
      ASSERT_EQ(chown(fixed.c_str(), kNobody, kNobody), 0);
    }
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
      becomeNobody(parent);
      // What a descriptor gives from its start; whether it holds the phrase.
      auto holds = [&pass](int fd) {
        char buf[4096];
        ssize_t n = fd < 0 ? -1 : pread(fd, buf, sizeof buf, 0);
        return n > 0 && std::string(buf, size_t(n)).find(pass) != std::string::npos;
      };
      int kept = row.link ? ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600) : ::open(file.c_str(), O_RDWR);
      bool made = kept >= 0 && (!row.link || write(kept, old.data(), old.size()) == ssize_t(old.size())) &&
                  link(file.c_str(), hard.c_str()) == 0;
      (void)!write(ready[1], made ? "y" : "n", 1);
      char c = 0;
      (void)!read(go[0], &c, 1);
      int found = 0;
      if (holds(kept)) found |= 1;
      int h = ::open(hard.c_str(), O_RDONLY);
      if (holds(h)) found |= 2;
      int path = ::open(fixed.c_str(), O_RDONLY);
      if (path >= 0) found |= 4;
      if (holds(path)) found |= 8;
      _exit(found);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y') << "nobody could not hold its file";
    nsh::Result set = nsh::run({env("HVX_BIN") + "/hvxsdktool", "-s", "psk", pass});
    (void)!write(go[1], "x", 1);
    close(go[1]);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    int found = WEXITSTATUS(st);
    EXPECT_EQ(set.status, 0) << set.out;
    EXPECT_EQ(found & 1, 0) << "nobody read the new phrase through its descriptor";
    EXPECT_EQ(found & 2, 0) << "nobody read the new phrase through its hard link";
    EXPECT_EQ(found & 4, 0) << "nobody opened " << fixed;
    EXPECT_EQ(found & 8, 0) << "nobody read the new phrase through " << fixed;
    struct stat lst {}, fst {};
    ASSERT_EQ(lstat(fixed.c_str(), &lst), 0);
    EXPECT_EQ(S_ISLNK(lst.st_mode), row.link) << "the link did not stay";
    ASSERT_EQ(stat(fixed.c_str(), &fst), 0);
    EXPECT_EQ(fst.st_uid, 0u);
    EXPECT_EQ(fst.st_gid, 0u);
    EXPECT_EQ(fst.st_mode & 07777, 0600u);
    EXPECT_NE(readFile(fixed).find("wpaPsk=\"" + pass + "\""), std::string::npos) << readFile(fixed);
  }
}

// Four processes of nobody spin creating a one-byte segment under the port
// map's key before the daemons start: the one that made it keeps it, and
// whenever it is removed they race to make it again. The daemons take the key
// all the same: they come up and serve a station, and say once how many
// tries it took.
TEST_F(LocalSenders, SpinningSquattersDoNotKeepTheMap) {
  const key_t key = ftok("/dev/null", 'l');
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  struct Squatters {
    std::vector<pid_t> pids;
    void stop() {
      for (pid_t p : pids) kill(p, SIGKILL);
      for (pid_t p : pids) waitpid(p, nullptr, 0);
      pids.clear();
    }
    ~Squatters() { stop(); }
  } squatters;
  for (int i = 0; i < 4; i++) {
    const pid_t parent = getpid();
    pid_t p = fork();
    if (p == 0) {
      close(ready[0]);
      becomeNobody(parent);
      for (bool told = false;;) {
        int id = shmget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
        if (!told) told = write(ready[1], id >= 0 ? "c" : "e", 1) == 1;  // spinning
      }
    }
    squatters.pids.push_back(p);
  }
  close(ready[1]);
  for (int i = 0; i < 4; i++) {
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "a squatter did not start";
  }
  close(ready[0]);
  ASSERT_TRUE(waitUntil("nobody's port map segment", [&] {
    shmid_ds ds{};
    int id = shmget(key, 0, 0);
    return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_perm.uid == kNobody;
  })) << "no segment of nobody's under the key";
  startStack();
  bool up = bool(apComesUp());
  bool joined = up && join("02:00:00:00:02:01", kSsid, kPass);
  squatters.stop();
  EXPECT_TRUE(up) << ctl("radio show") << tail(readFile(zaqLog), 20);
  EXPECT_TRUE(joined);
  const std::string said = "Port Map Memory of uid 65534 (mode 600, 1 bytes) replaced after ";
  std::string zl = readFile(zaqLog), vl = readFile(vemLog);
  EXPECT_LE(occurrences(zl, said), 1u) << zl;
  EXPECT_LE(occurrences(vl, said), 1u) << vl;
  EXPECT_GE(occurrences(zl + vl, said), 1u) << tail(zl, 20);
  size_t at = (zl + vl).find(said);
  if (at != std::string::npos) std::cout << (zl + vl).substr(at, (zl + vl).find('\n', at) - at) << "\n";
  EXPECT_EQ(occurrences(zl + vl, "Port Map Memory of uid"), occurrences(zl + vl, said));
  EXPECT_FALSE(zaqSays("Cannot Access Shared Memory"));
  EXPECT_FALSE(zaqSays("zaqInitUdpIpc failed"));
  EXPECT_FALSE(vemSays("IPC Listen failed"));
}

// The signal handlers' wake-up is no door into vem: two processes of nobody
// spray datagrams for a few seconds at vem's port and at every port from 600
// to 1023 where /proc/net/udp (readable by any user) lists a socket. vem
// holds no UDP socket but its server's, spends little processor time over
// the spray and writes nothing about it; a reload (SIGHUP) and a stop
// (SIGTERM) still act at once.
TEST_F(LocalSenders, WakeUpIsNoDoor) {
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  EXPECT_EQ(udpSocketsOf(vem).size(), 1u) << "vem's UDP sockets besides its server's can be sent to";
  size_t vemBefore = readFile(vemLog).size();
  double cpuBefore = cpuSeconds(vem);
  auto started = std::chrono::steady_clock::now();
  std::vector<pid_t> sprayers;
  for (int i = 0; i < 2; i++) {
    const pid_t parent = getpid();
    pid_t p = fork();
    if (p == 0) {
      becomeNobody(parent);
      int fd = udpAt(0, false);
      if (fd < 0) _exit(2);
      // Every port where a socket is listed, vem's first.
      std::vector<uint16_t> targets = {vemPort};
      for (uint16_t port : udpPorts())
        if (port != vemPort) targets.push_back(port);
      const Bytes m = message(0x0030, {0, 0, 0, 7});
      for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4); std::chrono::steady_clock::now() < end;)
        for (uint16_t port : targets) sendTo(fd, port, m);
      _exit(0);
    }
    sprayers.push_back(p);
  }
  int rc = 0;
  for (pid_t p : sprayers) {
    int st = -1;
    waitpid(p, &st, 0);
    rc |= WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  double cpu = cpuSeconds(vem) - cpuBefore;
  ASSERT_EQ(rc, 0) << "nobody could not spray";
  std::cout << "vem used " << cpu << " s of processor time over a spray of " << wall << " s\n";
  EXPECT_LT(cpu, wall / 3) << "the spray kept vem busy";
  EXPECT_EQ(readFile(vemLog).substr(vemBefore), "") << "vem wrote about the spray";

  ASSERT_EQ(ctl("msgs clear"), "");
  kill(vem, SIGHUP);
  EXPECT_TRUE(waitUntil("vem's reload", [&] { return msgSeen("rx QBX_SME_STOP_BSS_REQ"); })) << "no reload";
  kill(vem, SIGTERM);
  int st = -1;
  EXPECT_TRUE(waitUntil("vem's end", [&] { return vem.ended(&st); })) << "no stop";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

// The setting of the ports changes nothing of who is believed. The daemons
// start with ports reserved; root queries vem; the setting is lowered to 0:
// nobody binds 127.0.0.1:700, below the old setting, and sends vem a log
// level and a shutdown and zaq a commit; the setting is raised again, and
// the socket kept from the low setting, below the setting by then, sends
// them again. Nothing is taken. Meanwhile nobody cannot bind a daemon's port
// on 127.0.0.2 (a socket bound while ports were reserved is on the any
// address too), root's tools reach both daemons in either setting, and a
// commit is applied and taken. Before, the daemons took a datagram from a
// port below the setting they last read, and kept their 127.0.0.1 sockets
// when it was lowered.
TEST_F(LocalSenders, AChangedSettingChangesNothing) {
  std::ofstream(rooted("/var/1x.conf"), std::ios::app) << "wepEnabled=false\n";  // the commit's check reads it
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  ASSERT_TRUE(vemAnswers());
  const size_t vemBefore = readFile(vemLog).size(), zaqBefore = readFile(zaqLog).size();
  const std::vector<std::pair<uint16_t, Bytes>> forged = {
      {vemPort, message(0x0030, {0, 0, 0, 3})},
      {vemPort, message(0x0040, {0, 0x4c, 0x4b, 0x42})},  // vem's program id: a shutdown
      {zaqPort, message(0x2902, {})},
  };
  setUnprivilegedPortStart(0);
  Shared<std::array<int, 3>> result;  // sends done while low, after the raise; the bind beside vem's port
  ASSERT_TRUE(result);
  const uint16_t vemAt = vemPort;
  int fd = -1;  // nobody's, in the child
  HeldByNobody user(
      [&] {
        fd = udpAt(700, false);
        if (fd < 0) return false;
        for (const auto& [to, m] : forged) (*result)[0] += sendAsLoopback(fd, to, m) == 0;
        int beside = udpAt(vemAt, false, INADDR_LOOPBACK + 1);
        (*result)[2] = beside < 0 ? errno : 0;
        return true;
      },
      [&](int released) {  // the socket kept until released, after the raise
        char k;
        (void)!read(released, &k, 1);
        for (const auto& [to, m] : forged) (*result)[1] += sendAsLoopback(fd, to, m) == 0;
        return 0;
      });
  ASSERT_TRUE(user.took()) << "nobody could not bind 127.0.0.1:700 with the setting at 0";
  EXPECT_EQ((*result)[2], EADDRINUSE) << "nobody bound vem's port on 127.0.0.2";
  const uint64_t dropped = udpDrops()[vemPort] + udpDrops()[zaqPort];
  ASSERT_TRUE(vemAnswers()) << "vem does not answer root with the setting at 0";
  ASSERT_TRUE(zaqTakes()) << "zaq does not take root's request with the setting at 0";
  setUnprivilegedPortStart(1024);
  ASSERT_EQ(user.release(), 0);
  EXPECT_EQ((*result)[0], 3);
  EXPECT_EQ((*result)[1], 3);
  // Each daemon has read past them once it handled a request sent after
  // them; they were dropped before they were queued.
  ASSERT_TRUE(vemAnswers()) << "vem does not answer root again";
  ASSERT_TRUE(zaqTakes()) << "zaq does not take root's request again";
  EXPECT_GE(udpDrops()[vemPort] + udpDrops()[zaqPort], dropped + 2) << "the datagrams sent after the raise were not dropped";
  const Commit c = commitOf("cga");
  EXPECT_TRUE(c.applied) << c.out;
  EXPECT_EQ(c.fault, "");
  const std::string vl = readFile(vemLog).substr(vemBefore), zl = readFile(zaqLog).substr(zaqBefore);
  EXPECT_EQ(vl.find("Setting Log Level"), std::string::npos) << "vem took nobody's log level\n" << tail(vl, 10);
  EXPECT_EQ(waitpid(vem, nullptr, WNOHANG), 0) << "vem took nobody's shutdown\n" << tail(vl, 10);
  EXPECT_EQ(occurrences(zl, "Will clear all configuration"), 1u) << "zaq took nobody's commit\n" << tail(zl, 10);
}

// With no port reserved, root's tools take ordinary ports, and their marked
// datagrams are root's: 10 commits in a row through hvxsdktool each reach
// zaq (it clears its configuration) and vem (it stops the BSS to bring it
// up again with the files), and neither daemon refuses one.
TEST_F(LocalSenders, RootCommitsReachBothDaemonsWithoutReservedPorts) {
  setUnprivilegedPortStart(0);
  std::ofstream(rooted("/var/1x.conf"), std::ios::app) << "wepEnabled=false\n";  // the commit's check reads it
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(apComesUp()) << ctl("radio show");
  size_t vemBefore = readFile(vemLog).size(), zaqBefore = readFile(zaqLog).size();
  double slowest = 0;
  for (int i = 1; i <= 10; i++) {
    SCOPED_TRACE("commit " + std::to_string(i) + " of 10");
    size_t zaqMark = readFile(zaqLog).size();
    ASSERT_EQ(ctl("msgs clear"), "");
    auto t0 = std::chrono::steady_clock::now();
    nsh::Result r = tool({"-s", "cga"});
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Applied commit-all global settings\n");
    bool zaqReset = false, vemStopped = false;
    ASSERT_TRUE(waitUntil("the commit in both daemons", [&] {
      zaqReset = zaqReset || readFile(zaqLog).find("Will clear all configuration", zaqMark) != std::string::npos;
      vemStopped = vemStopped || msgSeen("rx QBX_SME_STOP_BSS_REQ");
      return zaqReset && vemStopped;
    })) << "reached zaq: " << zaqReset << ", reached vem: " << vemStopped << "\n"
                                        << tail(readFile(zaqLog), 5) << tail(readFile(vemLog), 5);
    ASSERT_TRUE(radioComesUp()) << ctl("radio show");
  }
  std::cout << "the slowest of 10 hvxsdktool -s cga took " << slowest << " s\n";
  EXPECT_EQ(occurrences(readFile(zaqLog), "refused", zaqBefore), 0u) << tail(readFile(zaqLog), 20);
  EXPECT_EQ(occurrences(readFile(vemLog), "refused", vemBefore), 0u) << tail(readFile(vemLog), 20);
}

// With no port reserved, root's tools take an ephemeral port like anyone's.
// Nobody holds every port of the namespace's (narrowed) ephemeral range, so
// root's commits cannot even be sent: hvxsdktool must not say "Applied",
// and neither daemon takes anything (each has read past where the commit
// would be once it handles a request sent after it). With the ports free
// again, commits apply.
TEST_F(LocalSenders, CommitThatCannotBeSentIsNotApplied) {
  setUnprivilegedPortStart(0);
  std::ofstream(rooted("/var/1x.conf"), std::ios::app) << "wepEnabled=false\n";  // the commit's check reads it
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  const std::string rangeFile = "/proc/sys/net/ipv4/ip_local_port_range";
  const std::string range = readFile(rangeFile);
  std::ofstream(rangeFile) << "41000 41299";
  HeldByNobody ports([] {
    int held = 0;
    for (int port = 41000; port <= 41299; port++) {
      sockaddr_storage ss{};
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(uint16_t(port));
      if (boundUdp(ss, false) >= 0) held++;  // a port a daemon took is held too
    }
    return held > 0;
  });
  const bool holding = ports.took();
  size_t zaqMark = readFile(zaqLog).size();
  ctl("msgs clear");
  nsh::Result all = tool({"-s", "cga"}), radio = tool({"-s", "cgr"});
  ports.release();
  std::ofstream(rangeFile) << range;
  ASSERT_TRUE(holding) << "nobody could bind a port of the range";
  std::cout << "-s cga: " << all.out << "-s cgr: " << radio.out;
  EXPECT_EQ(all.out.find("Applied"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("Result code 57"), std::string::npos) << all.out;
  EXPECT_EQ(radio.out.find("Applied"), std::string::npos) << radio.out;
  EXPECT_NE(radio.out.find("Result code 48"), std::string::npos) << radio.out;
  ASSERT_TRUE(zaqTakes());
  ASSERT_TRUE(vemAnswers());
  EXPECT_EQ(readFile(zaqLog).find("Will clear all configuration", zaqMark), std::string::npos)
      << tail(readFile(zaqLog), 10);
  EXPECT_FALSE(msgSeen("rx QBX_SME_STOP_BSS_REQ")) << "vem took a commit";

  zaqMark = readFile(zaqLog).size();
  nsh::Result again = tool({"-s", "cga"});
  EXPECT_EQ(again.out, "Applied commit-all global settings\n");
  EXPECT_TRUE(waitUntil("the commit in both daemons",
                        [&] {
                          return readFile(zaqLog).find("Will clear all configuration", zaqMark) != std::string::npos &&
                                 msgSeen("rx QBX_SME_STOP_BSS_REQ");
                        }))
      << tail(readFile(zaqLog), 5) << tail(readFile(vemLog), 5);
}

// A datagram proves its sender by its mark, stamped when it was sent: root's
// request is taken however soon its socket closes after the send, 40 times
// in a row with no port reserved.
TEST_F(LocalSenders, ZaqTakesRootsDatagramOnceItsSocketIsGone) {
  setUnprivilegedPortStart(0);
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  size_t zaqBefore = readFile(zaqLog).size();
  for (int i = 1; i <= 40; i++) {
    SCOPED_TRACE("request " + std::to_string(i) + " of 40");
    size_t mark = readFile(zaqLog).size();
    int fd = rootSocket();
    ASSERT_GE(fd, 0);
    sendTo(fd, zaqPort, message(0x0030, {0, 0, 0, 7}));
    close(fd);
    ASSERT_TRUE(waitUntil("zaq's line of the log level", [&] {
      return readFile(zaqLog).find("Will change log level", mark) != std::string::npos;
    })) << tail(readFile(zaqLog), 10);
  }
  EXPECT_EQ(occurrences(readFile(zaqLog), "refused", zaqBefore), 0u) << tail(readFile(zaqLog), 20);
  EXPECT_EQ(occurrences(readFile(zaqLog), "dropped unread", zaqBefore), 0u) << tail(readFile(zaqLog), 20);
}

// Commits (`commit`: hvxsdktool's -s word) while nobody floods a daemon's
// port from a port of its own at full speed, with no port reserved: the
// kernel drops the flood before it is queued, so it can neither fill the
// daemon's queue nor make a commit be lost there, and every commit is
// applied and taken. Before each commit the daemon has read and handled all
// it got (`settled`, which marks where the commit's trace is to be looked
// for); `took` tells whether it took the commit.
void LocalSenders::commitsUnderAFlood(uint16_t port, const std::string& commit, const std::function<bool()>& settled,
                                      const std::function<bool()>& took) {
  struct Ender {
    std::vector<pid_t> pids;
    ~Ender() {
      for (pid_t pid : pids) kill(pid, SIGKILL);
      for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    }
  } ender{flood({{port, message(0x0030, {0, 0, 0, 7})}})};  // on every way out, an ASSERT's too
  const size_t vemBefore = readFile(vemLog).size(), zaqBefore = readFile(zaqLog).size();
  std::vector<std::string> wrong;
  for (int i = 1; i <= 10; i++) {
    SCOPED_TRACE("commit " + std::to_string(i));
    ASSERT_TRUE(settled());
    const uint64_t dropped = udpDrops()[port];
    ASSERT_TRUE(waitUntil("the flood at the port", [&] { return udpDrops()[port] > dropped; }))
        << "the flood does not reach the port";
    nsh::Result r = tool({"-s", commit});
    if (r.out.rfind("Applied commit", 0) != 0)
      wrong.push_back("commit " + std::to_string(i) + " failed: " + r.out);
    else if (!waitUntil("the commit taken", took))
      wrong.push_back("commit " + std::to_string(i) + " reported applied, never taken");
  }
  // A flood datagram that reached a daemon would be read and refused there
  // (the daemon's own messages may be queued at any moment).
  for (const auto& [log, before] : {std::pair{vemLog, vemBefore}, std::pair{zaqLog, zaqBefore}}) {
    const std::string since = readFile(log).substr(before);
    EXPECT_EQ(occurrences(since, " refused: "), 0u) << "the flood reached a daemon\n" << tail(since, 10);
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of 10 commits not applied and taken, the first: " << wrong.front();
}

// zaq's commit: zaq has handled all it got once a log level request sent
// after it is logged; it took the commit when it clears its configuration.
TEST_F(LocalSenders, CommitsToZaqUnderAFloodAreTaken) {
  setUnprivilegedPortStart(0);
  std::ofstream(rooted("/var/1x.conf"), std::ios::app) << "wepEnabled=false\n";  // the commit's check reads it
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  size_t mark = 0;
  commitsUnderAFlood(
      zaqPort, "cga",
      [&] {
        bool logged = zaqTakes();
        mark = readFile(zaqLog).size();
        return logged;
      },
      [&] { return readFile(zaqLog).find("Will clear all configuration", mark) != std::string::npos; });
  if (HasFailure()) std::cout << tail(readFile(zaqLog), 10);
}

// vem's commit, which the library follows with a radio information request
// on the same socket. Without its defaults file, vem keeps its running
// configuration at each commit and says so, and nothing else changes. vem
// has handled all it got once it answers a request sent after it.
TEST_F(LocalSenders, CommitsToVemUnderAFloodAreTaken) {
  setUnprivilegedPortStart(0);
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  ASSERT_EQ(unlink(rooted("/var/vemDefaults").c_str()), 0);
  size_t mark = 0;
  commitsUnderAFlood(
      vemPort, "cgr",
      [&] {
        bool answered = vemAnswers();
        mark = readFile(vemLog).size();
        return answered;
      },
      [&] { return readFile(vemLog).find("Keeping the running configuration", mark) != std::string::npos; });
  if (HasFailure()) std::cout << tail(readFile(vemLog), 10);
}

// With no port reserved, two processes of nobody per daemon flood it at
// full speed from ports of their own: the kernel drops every datagram
// before it wakes the daemon, so stations join one after another during
// the flood, each daemon spends little of a processor over it, and each
// says in one line, when root's next datagram wakes it, how many it
// dropped. Before, every datagram reached the daemon, which read and
// refused it: joins failed and each daemon spent a third of a processor.
TEST_F(LocalSenders, FloodCostsTheDaemonsNothingWithoutReservedPorts) {
  setUnprivilegedPortStart(0);
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  const size_t vemBefore = readFile(vemLog).size(), zaqBefore = readFile(zaqLog).size();
  std::map<uint16_t, uint64_t> dropsBefore = udpDrops();
  const double vemCpu = cpuSeconds(vem), zaqCpu = cpuSeconds(zaq);
  const auto started = std::chrono::steady_clock::now();
  const Bytes toVem = disassociate("02:00:00:00:02:01"), toZaq = message(0x0030, {0, 0, 0, 7});
  std::vector<pid_t> flooders = flood({{zaqPort, toZaq}, {vemPort, toVem}, {zaqPort, toZaq}, {vemPort, toVem}});
  const bool reached = bool(waitUntil("the flood at both ports", [&] {
    std::map<uint16_t, uint64_t> now = udpDrops();
    return now[vemPort] > dropsBefore[vemPort] && now[zaqPort] > dropsBefore[zaqPort];
  }));
  std::vector<std::string> joined;
  for (int n = 2; reached && n <= 4; n++) {
    char sta[32];
    snprintf(sta, sizeof sta, "02:00:00:00:02:%02x", n);
    auto t0 = std::chrono::steady_clock::now();
    ::testing::AssertionResult ok = join(sta, kSsid, kPass);
    EXPECT_TRUE(ok) << sta;
    joined.push_back(std::string(sta) + (ok ? " joined in " : " did not join in ") +
                     std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()) +
                     " s");
  }
  // Five seconds of flood at least, however soon the stations joined.
  std::this_thread::sleep_until(started + std::chrono::seconds(5));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double vemUsed = cpuSeconds(vem) - vemCpu, zaqUsed = cpuSeconds(zaq) - zaqCpu;
  for (pid_t p : flooders) kill(p, SIGKILL);
  for (pid_t p : flooders) waitpid(p, nullptr, 0);
  ASSERT_TRUE(reached) << "the flood did not reach the daemons' ports";
  std::map<uint16_t, uint64_t> dropsAfter = udpDrops();
  for (const std::string& j : joined) std::cout << j << "\n";
  std::cout << "over " << wall << " s of flood (" << dropsAfter[vemPort] - dropsBefore[vemPort] << " datagrams dropped at vem's port, "
            << dropsAfter[zaqPort] - dropsBefore[zaqPort] << " at zaq's): vem used " << vemUsed << " s of processor time, zaq "
            << zaqUsed << " s\n";
  EXPECT_LT(vemUsed, wall / 5) << "the flood kept vem busy";
  EXPECT_LT(zaqUsed, wall / 5) << "the flood kept zaq busy";
  // Root's next datagram brings each daemon the count.
  ASSERT_TRUE(vemAnswers()) << tail(readFile(vemLog), 10);
  ASSERT_TRUE(zaqTakes()) << tail(readFile(zaqLog), 10);
  for (const auto& [logFile, logBefore] : {std::pair{vemLog, vemBefore}, std::pair{zaqLog, zaqBefore}}) {
    const std::string since = readFile(logFile).substr(logBefore);
    EXPECT_NE(since.find("datagrams dropped unread since the last line: without the system's mark"), std::string::npos)
        << tail(since, 10);
    EXPECT_EQ(occurrences(since, " refused: "), 0u) << tail(since, 10);
  }
  EXPECT_TRUE(authorised("020000000201")) << ctl("proc fil_auth_in");
}

// While nobody sprays doctored answers (vem's radio list with another SSID,
// an empty station list, 4 bytes for a disassociation) at every port of the
// namespace's (narrowed) ephemeral range, where root's tools take theirs,
// root's hvxsdktool shows vem's answers only: the real SSID, the associated
// station, vem's result for the disassociation.
TEST_F(LocalSenders, SprayedAnswersAreNotTaken) {
  const std::string sta = "02:00:00:00:02:01", unknown = "02:00:00:00:02:99";
  ASSERT_NO_FATAL_FAILURE(upWithOneStation(sta));
  Bytes radios = rootRequest(0x0100, {0, 0, 0, 5});
  std::string real(radios.begin(), radios.end());
  size_t at = real.find(kSsid);
  ASSERT_NE(at, std::string::npos) << "no SSID in vem's radio list";
  const std::string evil = "EVILSSD-xyz";  // as long as kSsid: the items stay whole
  ASSERT_EQ(evil.size(), std::string(kSsid).size());
  std::copy(evil.begin(), evil.end(), radios.begin() + long(at));
  const std::vector<Bytes> doctored = {radios, message(0x0103, {0, 0, 0, 5}), message(0x0105, {})};

  const std::string rangeFile = "/proc/sys/net/ipv4/ip_local_port_range";
  const std::string range = readFile(rangeFile);
  std::ofstream(rangeFile) << "42000 42199";
  Shared<std::atomic<long>> rounds;
  ASSERT_TRUE(rounds);
  const pid_t parent = getpid();
  pid_t sprayer = fork();
  if (sprayer == 0) {
    becomeNobody(parent);
    int fd = udpAt(0, false);
    for (;; ++*rounds)
      for (uint16_t port = 42000; port <= 42199; port++)
        for (const Bytes& m : doctored) sendTo(fd, port, m);
  }
  bool spraying = bool(waitUntil("nobody's spray", [&] { return *rounds > 0; }));
  std::vector<std::string> wrong;
  for (int i = 0; spraying && i < 6; i++) {
    nsh::Result rad = tool({"-g", "rad"}), list = tool({"-g", "sta"}), dis = tool({"-a", "dis", unknown});
    if (rad.status != 0 || rad.out.find(std::string("\nSSID: ") + kSsid + "\n") == std::string::npos ||
        rad.out.find("EVIL") != std::string::npos || rad.out.find("Total: 1\n") == std::string::npos)
      wrong.push_back("-g rad: " + rad.out);
    if (list.status != 0 || list.out.find("MAC: " + sta + "\n\nTotal: 1\n") == std::string::npos)
      wrong.push_back("-g sta: " + list.out);
    if (dis.status != 0 || dis.out.find("macAddr " + unknown + "\nResult Code 3\n") == std::string::npos)
      wrong.push_back("-a dis: " + dis.out);
  }
  bool alive = waitpid(sprayer, nullptr, WNOHANG) == 0;
  kill(sprayer, SIGKILL);
  waitpid(sprayer, nullptr, 0);
  std::ofstream(rangeFile) << range;
  std::cout << "nobody sprayed the range " << *rounds << " times\n";
  ASSERT_TRUE(spraying) << "nobody's spray never went round the range";
  EXPECT_TRUE(alive) << "the sprayer ended early";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " outputs not vem's answer; the first:\n" << wrong.front();
}

// With no port reserved, nobody sends to zaq as vem: from vem's port on
// another address, naming 127.0.0.1 as the source, so that its datagrams
// come from vem's address and port, where only root's socket is. Commits of
// all, which zaq takes from root alone: none is taken, zaq keeps its
// configuration.
TEST_F(LocalSenders, SpoofedSourceIsNotTakenByZaq) {
  setUnprivilegedPortStart(0);
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  size_t mark = 0;
  fromEveryPlace(
      "vem", vemPort, zaqPort,
      [&](int) {
        mark = readFile(zaqLog).size();
        return std::vector<Bytes>(3, message(0x2902, {}));
      },
      [&] { return zaqTakes(); },
      [&] {
        EXPECT_EQ(readFile(zaqLog).find("Will clear all configuration", mark), std::string::npos)
            << "zaq took nobody's commit\n" << tail(readFile(zaqLog).substr(mark), 10);
      });
  EXPECT_TRUE(authorised("020000000201")) << ctl("proc fil_auth_in");
}

// With no port reserved, nobody sends to vem as zaq, as in the test above:
// the authorisation of a station that associated but never did its
// handshake (which vem takes from zaq's port alone), radio commits, a log
// level, and last a shutdown. None is taken: the station's data path stays
// closed and its key never reaches the MAC, the BSS is not restarted, vem
// neither changes its log level nor ends.
TEST_F(LocalSenders, SpoofedSourceIsNotTakenByVem) {
  setUnprivilegedPortStart(0);
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  size_t mark = 0;
  std::string silent;
  fromEveryPlace(
      "zaq", zaqPort, vemPort,
      [&](int row) {
        // A station of its own for each row, fresh while zaq waits on it.
        const int aid = 5 + row;
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:00:02:%02x", aid);
        silent = mac;
        associateSilently(silent, aid);
        EXPECT_EQ(ctl("msgs clear"), "");
        mark = readFile(vemLog).size();
        std::vector<Bytes> ms = {authorisation(silent, aid)};
        ms.insert(ms.end(), 3, message(0x010A, {}));
        ms.push_back(message(0x0030, {0, 0, 0, 7}));
        ms.push_back(message(0x0040, {0, 0x4c, 0x4b, 0x42}));  // vem's program id
        return ms;
      },
      [&] { return vemAnswers(); },
      [&] {
        std::string bare = silent;
        bare.erase(std::remove(bare.begin(), bare.end(), ':'), bare.end());
        const std::string since = readFile(vemLog).substr(mark);
        EXPECT_FALSE(msgSeen("rx QBX_SME_SET_CONTEXT_REQ dev=0 " + bare)) << "nobody's key for the station reached the MAC";
        EXPECT_FALSE(authorised(bare)) << "the station's data path opened\n" << ctl("proc fil_auth_in");
        EXPECT_FALSE(msgSeen("rx QBX_SME_STOP_BSS_REQ")) << "vem took nobody's radio commit";
        EXPECT_EQ(since.find("Setting Log Level"), std::string::npos) << "vem took nobody's log level";
        ASSERT_FALSE(vem.ended()) << "vem took nobody's shutdown and ended\n" << tail(since, 10);
      });
  EXPECT_TRUE(authorised("020000000201")) << ctl("proc fil_auth_in");
}

// The ports of root's UDP sockets (IPv4 and IPv6), each with its peer's
// port (0 when not connected) and its inode, from /proc/net/udp and udp6
// as any user reads them: at most `most` into `out`, how many. Read with
// plain calls, as the forked attacker below does.
struct RootSocket {
  uint16_t port, peer;
  unsigned long inode;
};
int rootSockets(RootSocket* out, int most) {
  static char text[1 << 16];
  int found = 0;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    int fd = open(table, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    size_t got = 0;
    for (ssize_t n; got < sizeof text - 1 && (n = read(fd, text + got, sizeof text - 1 - got)) > 0;) got += size_t(n);
    close(fd);
    text[got] = 0;
    for (char* line = std::strchr(text, '\n'); line && line[1] && found < most; line = std::strchr(line + 1, '\n')) {
      unsigned port = 0, peer = 0, uid = 1;
      unsigned long inode = 0;
      // sl local rem st queues tr retrnsmt uid timeout inode
      if (std::sscanf(line + 1, " %*s %*[0-9A-Fa-f]:%4x %*[0-9A-Fa-f]:%4x %*x %*s %*s %*s %u %*s %lu", &port, &peer, &uid,
                      &inode) == 4 &&
          uid == 0)
        out[found++] = {uint16_t(port), uint16_t(peer), inode};
    }
  }
  return found;
}

// A program run to its end (its output in `log`): "exit N", "signal N", or
// "still running" when it had not ended within 20 s (it is then killed).
std::string howItEnds(const std::vector<std::string>& argv, const std::string& log) {
    pid_t p = launch(argv, log);
    int st = -1;
    if (!waitUntil("the program's end", [&] { return waitpid(p, &st, WNOHANG) == p; })) {
      kill(p, SIGKILL);
      waitpid(p, &st, 0);
      return std::string("still running");
    }
    return WIFEXITED(st) ? "exit " + std::to_string(WEXITSTATUS(st)) : "signal " + std::to_string(WTERMSIG(st));
}

// The system's programs run without the capability to set the mark (root
// with CAP_NET_ADMIN and CAP_NET_RAW dropped, as a user's process is): zaq
// and vem each say so in one line that names the capability and end at
// start-up with a status other than 0; root's hvxsdktool so run fails its
// request as one it could not send, while the daemons, run as they are,
// serve it.
TEST_F(LocalSenders, ProgramsThatCannotMarkSaySoAndStop) {
  const std::vector<std::string> withoutMark = {"/usr/bin/setpriv", "--inh-caps=-net_admin,-net_raw",
                                                "--bounding-set=-net_admin,-net_raw", "--"};
  const std::string line =
      "Cannot mark loopback datagrams (SO_MARK needs CAP_NET_ADMIN or CAP_NET_RAW over the user namespace that owns "
      "the network namespace)";
  auto runWithout = [&](const std::vector<std::string>& program, const std::string& log) {
    std::vector<std::string> argv = withoutMark;
    argv.insert(argv.end(), program.begin(), program.end());
    return howItEnds(argv, log);
  };
  const std::string zaqEnd = runWithout({env("HVX_BIN") + "/zaq", "-d", "-v", "7"}, zaqLog);
  EXPECT_TRUE(zaqEnd.rfind("exit ", 0) == 0 && zaqEnd != "exit 0") << "zaq: " << zaqEnd << "\n" << tail(readFile(zaqLog), 10);
  EXPECT_EQ(occurrences(readFile(zaqLog), line), 1u) << tail(readFile(zaqLog), 10);
  EXPECT_LE(hvxAsfPmGetPort("127.0.0.1", 5000003, 1001, 17), 0) << "zaq published a port";
  const std::string vemEnd = runWithout({env("HVX_BIN") + "/vem", "-d", "-c", "-v", "7"}, vemLog);
  EXPECT_TRUE(vemEnd.rfind("exit ", 0) == 0 && vemEnd != "exit 0") << "vem: " << vemEnd << "\n" << tail(readFile(vemLog), 10);
  EXPECT_EQ(occurrences(readFile(vemLog), line), 1u) << tail(readFile(vemLog), 10);

  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(apComesUp()) << ctl("radio show");
  std::vector<std::string> argv = withoutMark;
  argv.insert(argv.end(), {env("HVX_BIN") + "/hvxsdktool", "-g", "radstats", "0"});
  nsh::Result without = nsh::run(argv), with = tool({"-g", "radstats", "0"});
  std::cout << "hvxsdktool without the capability: status " << without.status << "\n" << without.out;
  EXPECT_NE(without.out.find("Result code 48"), std::string::npos) << without.out;
  EXPECT_EQ(with.status, 0) << with.out;
  EXPECT_EQ(with.out.find("Result code"), std::string::npos) << with.out;
}

// A user given CAP_NET_RAW (ambient, as a program any user may run holds it
// by a file capability) can set the system's mark and, from a raw socket,
// pick any source port. It sends zaq a commit of all, vem radio commits
// and a log level, and vem a reset of every radio from zaq's published port
// from a raw socket; and asks vem for its radio information. Without the
// system's key it cannot tag them: each daemon refuses them with its line,
// the station keeps its data path, nothing is answered, vem runs and a
// station joins after. Before, the mark alone was taken for root's.
TEST_F(LocalSenders, AUserWhoCanMarkTakesNothing) {
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  ASSERT_TRUE(vemAnswers());
  const size_t vemBefore = readFile(vemLog).size(), zaqBefore = readFile(zaqLog).size();
  ASSERT_EQ(ctl("msgs clear"), "");
  // The user and its one capability, as setpriv gives them.
  auto asCapableUser = [&](const std::vector<std::string>& words) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "--inh-caps=-all,+net_raw", "--ambient-caps=-all,+net_raw",
                                     "--bounding-set=-all,+net_raw", env("HVX_TESTS") + "/hvx_marked_sender"};
    argv.insert(argv.end(), words.begin(), words.end());
    return nsh::run(argv).out;
  };
  const std::string vemAt = std::to_string(vemPort), zaqAt = std::to_string(zaqPort);
  EXPECT_EQ(asCapableUser({"udp", zaqAt, hvxpeer::hex(message(0x2902, {}))}), "sent\n") << "a commit of all to zaq";
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(asCapableUser({"udp", vemAt, hvxpeer::hex(message(0x010A, {}))}), "sent\n") << "a radio commit to vem";
  EXPECT_EQ(asCapableUser({"udp", vemAt, hvxpeer::hex(message(0x0030, {0, 0, 0, 7}))}), "sent\n") << "a log level to vem";
  EXPECT_EQ(asCapableUser({"raw", vemAt, zaqAt, hvxpeer::hex(message(0x0616, {}))}), "sent\n")
      << "a reset of every radio to vem, from zaq's port";
  EXPECT_EQ(asCapableUser({"ask", vemAt, hvxpeer::hex(message(0x0108, {0, 0, 0, 1})), "3000"}), "sent\nno answer\n")
      << "vem's radio information reached the user";

  // Each daemon says it refused them; root's next request is handled after.
  EXPECT_TRUE(waitUntil("vem's refusal of the tag", [&] {
    return readFile(vemLog).find("refused: its tag is not the system's", vemBefore) != std::string::npos;
  })) << tail(readFile(vemLog), 20);
  EXPECT_TRUE(waitUntil("zaq's refusal of the tag", [&] {
    return readFile(zaqLog).find("IPC message type 2902 refused: its tag is not the system's", zaqBefore) !=
           std::string::npos;
  })) << tail(readFile(zaqLog), 20);
  ASSERT_TRUE(vemAnswers());
  ASSERT_TRUE(zaqTakes());
  const std::string vl = readFile(vemLog).substr(vemBefore), zl = readFile(zaqLog).substr(zaqBefore);
  EXPECT_EQ(vl.find("Setting Log Level"), std::string::npos) << "vem took the user's log level\n" << tail(vl, 10);
  EXPECT_FALSE(msgSeen("rx QBX_SME_STOP_BSS_REQ")) << "vem restarted its radio\n" << ctl("msgs");
  EXPECT_EQ(zl.find("Will clear all configuration"), std::string::npos) << "zaq took the user's commit\n" << tail(zl, 10);
  EXPECT_TRUE(authorised("020000000201")) << ctl("proc fil_auth_in");
  EXPECT_EQ(waitpid(vem, nullptr, WNOHANG), 0) << "vem ended";
  EXPECT_TRUE(join("02:00:00:00:02:02", kSsid, kPass)) << "no station joins after";
}

// Where the system's key can be neither read nor made (its directory open
// to others: anyone could have put a file there), zaq and vem each say so
// in one line and end at start-up with a status other than 0; root's
// hvxsdktool then fails its request as one it could not send, while the
// daemons, which read the key before, serve it.
TEST_F(LocalSenders, ProgramsWithoutTheKeySaySoAndStop) {
  const std::string dir = rooted("/var/run");
  mkdir(dir.c_str(), 0755);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const std::string line = "Cannot read or make the system's key " + rooted("/var/run/hvxIpc.key") +
                           " (its directory is not root's alone)";
  const std::string zaqEnd = howItEnds({env("HVX_BIN") + "/zaq", "-d", "-v", "7"}, zaqLog);
  EXPECT_TRUE(zaqEnd.rfind("exit ", 0) == 0 && zaqEnd != "exit 0") << "zaq: " << zaqEnd << "\n" << tail(readFile(zaqLog), 10);
  EXPECT_EQ(occurrences(readFile(zaqLog), line), 1u) << tail(readFile(zaqLog), 10);
  const std::string vemEnd = howItEnds({env("HVX_BIN") + "/vem", "-d", "-c", "-v", "7"}, vemLog);
  EXPECT_TRUE(vemEnd.rfind("exit ", 0) == 0 && vemEnd != "exit 0") << "vem: " << vemEnd << "\n" << tail(readFile(vemLog), 10);
  EXPECT_EQ(occurrences(readFile(vemLog), line), 1u) << tail(readFile(vemLog), 10);

  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(apComesUp()) << ctl("radio show");
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  nsh::Result without = tool({"-g", "radstats", "0"});
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  nsh::Result with = tool({"-g", "radstats", "0"});
  std::cout << "hvxsdktool without the key: status " << without.status << "\n" << without.out;
  EXPECT_NE(without.out.find("Result code 48"), std::string::npos) << without.out;
  EXPECT_EQ(with.status, 0) << with.out;
  EXPECT_EQ(with.out.find("Result code"), std::string::npos) << with.out;
}

// The race a user could win where no port is reserved: nobody holds every
// port of the namespace's (narrowed) ephemeral range but 4, and in a loop
// binds one of the 4 (dual-stack, as IPv4 too), sends forged requests from
// it and closes it, so that root's tool, which can only land on one of
// those 4, may hold that very port when a daemon reads nobody's datagram.
// Root runs hvxsdktool -g radstats 0 again and again meanwhile. Neither
// daemon takes anything forged: not a log level or a shutdown for vem, not
// a commit for zaq. Before, the daemons judged a datagram by who held its
// port when they read it, and took hundreds.
TEST_F(LocalSenders, PortReuseRaceTakesNothing) {
  setUnprivilegedPortStart(0);
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  const size_t vemBefore = readFile(vemLog).size(), zaqBefore = readFile(zaqLog).size();
  const std::string rangeFile = "/proc/sys/net/ipv4/ip_local_port_range";
  const std::string range = readFile(rangeFile);
  std::ofstream(rangeFile) << "43000 43019";
  struct RangeBack {
    std::string file, range;
    ~RangeBack() { std::ofstream(file) << range; }
  } back{rangeFile, range};
  Shared<std::atomic<long>> sent;
  ASSERT_TRUE(sent);
  const uint16_t toVem = vemPort, toZaq = zaqPort;
  const std::vector<std::pair<uint16_t, Bytes>> forged = {
      {toVem, message(0x0030, {0, 0, 0, 3})},
      {toZaq, message(0x2902, {})},
      {toVem, message(0x0040, {0, 0x4c, 0x4b, 0x42})},  // vem's program id: a shutdown
  };
  HeldByNobody racer(
      [] {
        for (uint16_t port = 43000; port < 43016; port++)
          if (sharedUdp(AF_INET6, port) < 0) return false;
        return true;
      },
      [&](int released) {
        pollfd p{released, POLLIN, 0};
        for (long i = 0;; i++) {
          int fd = bindAt({"dual-stack ::", "::"}, uint16_t(43016 + i % 4));
          if (fd >= 0) {
            for (const auto& [to, m] : forged) sendTo6(fd, to, m);
            close(fd);
            ++*sent;
          }
          if (i % 64 == 0 && poll(&p, 1, 0) == 1) return 0;
        }
      });
  ASSERT_TRUE(racer.took()) << "nobody could not hold the range";
  ASSERT_TRUE(waitUntil("nobody's race", [&] { return *sent > 0; })) << "nobody does not race";
  int runs = 0, answered = 0;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8); std::chrono::steady_clock::now() < end;) {
    nsh::Result r = tool({"-g", "radstats", "0"});
    runs++;
    answered += r.status == 0;
    if (vem.ended()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(racer.release(), 0);
  std::cout << "root's tool ran " << runs << " times (" << answered << " answered) while nobody sent " << *sent
            << " rounds of forged requests from the ports left to it\n";
  ASSERT_GT(answered, 0) << "root's tool never got a port";
  ASSERT_GT(vem, 0) << "vem took nobody's shutdown and ended";
  ASSERT_TRUE(vemAnswers());
  ASSERT_TRUE(zaqTakes());
  const std::string vl = readFile(vemLog).substr(vemBefore), zl = readFile(zaqLog).substr(zaqBefore);
  EXPECT_EQ(vl.find("Setting Log Level"), std::string::npos) << "vem took nobody's log level\n" << tail(vl, 10);
  EXPECT_EQ(zl.find("Will clear all configuration"), std::string::npos) << "zaq took nobody's commit\n" << tail(zl, 10);
  EXPECT_TRUE(authorised("020000000201")) << ctl("proc fil_auth_in");
}

// With no port reserved, root's tools take a port the system chooses.
// Nobody watches the socket table (open to any user) for each new socket of
// root's while a commit runs, i.e. the tool's, and tries to bind 16
// IPv6-only sockets on its port at once; to each it also sends vem's answer
// to the radio information request that ends a radio commit's wait, from
// vem's port as 127.0.0.1 (as the tests above send) where it can bind that.
// Nobody can crowd the port, so ten -s cga and ten -s cgr are each applied
// and taken by the daemons they went to, and the radio is up again before
// the next.
TEST_F(LocalSenders, CrowdedToolPortPassesNoCommitUntaken) {
  setUnprivilegedPortStart(0);
  std::ofstream(rooted("/var/1x.conf"), std::ios::app) << "wepEnabled=false\n";  // the commit's check reads it
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  const Bytes answer = rootRequest(0x0108, {0, 0, 0x4e, 0x20});  // as the library asks
  ASSERT_GE(answer.size(), 4u);
  ASSERT_EQ(answer[1], 0x09) << "not vem's radio information answer";
  struct Race {
    // armed: the commit now running (0 between commits); crowded, forged:
    // the last commit whose tool's port nobody crowded, to whose tool it
    // sent vem's answer; looks: the watcher's looks between commits.
    std::atomic<int> armed, crowded, forged, crowdErr;
    std::atomic<long> looks;
    int spoofErr;  // the bind at vem's port to send as vem
  };
  Shared<Race> race;
  ASSERT_TRUE(race);
  race->spoofErr = -1;
  const uint16_t vemAt = vemPort;
  struct Ender {
    pid_t pid = -1;
    ~Ender() {
      if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    }
  } watcher;
  const pid_t parent = getpid();
  watcher.pid = fork();
  if (watcher.pid == 0) {
    // Woken within a tool's short life on a busy machine: a higher
    // priority, given while still root, and short sleeps between looks.
    (void)!setpriority(PRIO_PROCESS, 0, -10);
    becomeNobody(parent);
    int spoof = bindAt({"", "127.0.0.2"}, vemAt);
    if (spoof < 0) spoof = bindAt({"", "::ffff:127.0.0.2"}, vemAt);
    race->spoofErr = spoof < 0 ? -spoof : 0;
    std::set<uint16_t> known;                          // root's ports before the commit
    std::map<uint16_t, std::vector<int>> crowds;       // nobody's sockets on each new one
    std::map<uint16_t, uint16_t> peers;                // its peer when last answered
    static RootSocket now[1024], after[1024];
    // Whether a socket of root's listed on `port` before nobody's binds
    // is there still: a tool's socket that closed between the listing and
    // the binds left a free port, which nobody's binds do not crowd.
    auto rootStayed = [&](uint16_t port, int listed) {
      const int m = rootSockets(after, 1024);
      for (int i = 0; i < listed; i++)
        for (int j = 0; now[i].port == port && j < m; j++)
          if (after[j].port == port && after[j].inode == now[i].inode) return true;
      return false;
    };
    for (;;) {
      const int n = rootSockets(now, 1024);
      const int commit = race->armed;
      std::set<uint16_t> alive;
      for (int i = 0; i < n && commit; i++) {
        const RootSocket& s = now[i];
        if (known.count(s.port)) continue;
        alive.insert(s.port);
        if (!crowds.count(s.port)) {
          int err = 0;
          crowds[s.port] = crowd(s.port, 16, &err);
          if (err) race->crowdErr = err;
          if (!crowds[s.port].empty() && rootStayed(s.port, n)) race->crowded = commit;
          peers[s.port] = 0xffff;
        }
        // Again once it is connected: what came before, it drops.
        if (spoof >= 0 && peers[s.port] != s.peer && sendAsLoopback(spoof, s.port, answer) == 0) race->forged = commit;
        peers[s.port] = s.peer;
      }
      for (auto it = crowds.begin(); it != crowds.end();) {
        if (alive.count(it->first)) {
          ++it;
          continue;
        }
        for (int fd : it->second) close(fd);
        peers.erase(it->first);
        it = crowds.erase(it);
      }
      if (!commit) {
        known.clear();
        for (int i = 0; i < n; i++) known.insert(now[i].port);
        race->looks++;
      }
      usleep(commit ? 100 : 1000);
    }
  }
  ASSERT_GT(watcher.pid, 0);
  int number = 0;
  for (const std::string commit : {"cga", "cgr"}) {
    int applied = 0, crowded = 0, forged = 0;
    std::vector<std::string> wrong;
    for (int i = 1; i <= 10; i++) {
      const int at = ++number;
      // The watcher runs, and knows root's sockets as they are now.
      const long looks = race->looks;
      ASSERT_TRUE(waitUntil("nobody's watcher looking", [&] { return race->looks > looks + 1; }))
          << "nobody's watcher does not look";
      Commit c = commitOf(commit, [&](bool running) { race->armed = running ? at : 0; });
      applied += c.applied;
      crowded += race->crowded == at;
      forged += race->forged == at;
      if (!c.fault.empty()) wrong.push_back("-s " + commit + " #" + std::to_string(i) + ": " + c.fault);
      ASSERT_EQ(radioBack([&] { return radioUp(); }), "") << "-s " << commit << " #" << i;
    }
    std::cout << "-s " << commit << ": " << applied << " of 10 reported applied; nobody crowded the tool's port in "
              << crowded << " of them and sent vem's answer to " << forged << "\n";
    for (const std::string& w : wrong) std::cout << w << (w.back() == '\n' ? "" : "\n");
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of 10 -s " << commit
                               << " applied but not taken, or failed without its code";
    EXPECT_EQ(applied, 10) << "-s " << commit << " failed where no user can crowd the tool's port";
    EXPECT_EQ(crowded, 0) << "nobody crowded the tool's port";
  }
  std::cout << "nobody's bind at vem's port to send as vem: " << outcome(race->spoofErr)
            << "; its first failed bind at a tool's port: " << (race->crowdErr ? outcome(race->crowdErr) : "none")
            << "\n";
}

// With no port reserved, nobody holds 16 IPv6-only sockets on a daemon's
// port ([::], SO_REUSEPORT among them), first vem's, then zaq's: they
// neither send to nor take from 127.0.0.1, and cost nobody nothing, but the
// kernel's listing of the port shows them all. While nobody holds them a
// station joins, and a -s cga is applied only if both daemons took it (else
// it fails with 57 or 48); once nobody lets go, the radio works (the BSS
// up, enabled, with a group key) and another station joins.
TEST_F(LocalSenders, IPv6OnlySocketsOnADaemonsPortStopNoJoin) {
  setUnprivilegedPortStart(0);
  std::ofstream(rooted("/var/1x.conf"), std::ios::app) << "wepEnabled=false\n";  // the commit's check reads it
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  const struct {
    const char* daemon;
    uint16_t port;
    const char *during, *after;  // stations that join
  } holds[] = {{"vem", vemPort, "02:00:00:00:02:02", "02:00:00:00:02:03"},
               {"zaq", zaqPort, "02:00:00:00:02:04", "02:00:00:00:02:05"}};
  for (const auto& h : holds) {
    SCOPED_TRACE(std::string("on ") + h.daemon + "'s port");
    Shared<std::atomic<int>> held, firstErr;
    ASSERT_TRUE(held && firstErr);
    const uint16_t port = h.port;
    HeldByNobody holder([&] {
      int err = 0;
      *held = int(crowd(port, 16, &err).size());
      *firstErr = err;
      return true;
    });
    ASSERT_TRUE(holder.took()) << "nobody did not start";
    std::cout << "on " << h.daemon << "'s port " << port << " nobody holds " << *held
              << " IPv6-only sockets; the first bind that failed: " << (*firstErr ? outcome(*firstErr) : "none") << "\n";
    EXPECT_TRUE(join(h.during, kSsid, kPass)) << "no station joins while nobody holds the port";
    const Commit c = commitOf("cga");
    std::cout << "-s cga while nobody holds the port: " << c.out << (c.fault.empty() ? "" : c.fault + "\n");
    EXPECT_EQ(c.fault, "");
    holder.release();
    EXPECT_EQ(radioBack([&] { return radioWorks(); }), "") << "the radio once nobody let go";
    EXPECT_TRUE(join(h.after, kSsid, kPass)) << "no station joins once nobody let go";
  }
}

// Every address at which a user may try to bind a daemon's port. From all
// but the IPv6-only ones, a socket could send as 127.0.0.1.
const Place kBesideADaemon[] = {
    {"127.0.0.1", "127.0.0.1"},
    {"127.0.0.1, SO_REUSEADDR", "127.0.0.1", false, true},
    {"127.0.0.2", "127.0.0.2"},
    {"0.0.0.0", "0.0.0.0"},
    {"0.0.0.0, SO_REUSEADDR", "0.0.0.0", false, true},
    {"dual-stack ::", "::"},
    {"dual-stack ::, SO_REUSEADDR", "::", false, true},
    {"::ffff:127.0.0.2", "::ffff:127.0.0.2"},
    {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
    kIPv6Only,
    {"IPv6-only ::1", "::1", true},
};
constexpr size_t kPlaces = sizeof kBesideADaemon / sizeof kBesideADaemon[0];

// With no port reserved, nobody cannot bind a daemon's port on any address
// from which it could send as 127.0.0.1 (the kernel refuses, EADDRINUSE);
// an IPv6-only socket that it may bind there sends nothing to 127.0.0.1.
// Then, beside vem and then beside zaq, nobody tries every such bind in a
// loop from a processor of its own, closing whatever it gets: root's
// connects to the daemon by its program id all find it running; root's
// commits (-s cga, -s cgr) all apply and reach the daemons; neither daemon
// refuses the other's messages or declines to send to it. Once nobody
// stops, a station joins with no commit in between.
TEST_F(LocalSenders, NoAddressOfADaemonsPortIsLeftToSendFrom) {
  setUnprivilegedPortStart(0);
  std::ofstream(rooted("/var/1x.conf"), std::ios::app) << "wepEnabled=false\n";  // the commit's check reads it
  ASSERT_NO_FATAL_FAILURE(upWithOneStation("02:00:00:00:02:01"));
  const struct {
    const char* daemon;
    uint16_t port, other;  // the other daemon's, sent to as 127.0.0.1
  } daemons[] = {{"vem", vemPort, zaqPort}, {"zaq", zaqPort, vemPort}};
  for (const auto& d : daemons) {
    SCOPED_TRACE(std::string("beside ") + d.daemon);
    Shared<std::array<Tried, kPlaces>> tried;
    ASSERT_TRUE(tried);
    const Bytes logLevel = message(0x0030, {0, 0, 0, 7});
    EXPECT_EQ(asNobody([&] {
      for (size_t i = 0; i < kPlaces; i++) {
        int fd = bindAt(kBesideADaemon[i], d.port);
        (*tried)[i].bindErr = fd < 0 ? -fd : 0;
        if (fd >= 0) {
          (*tried)[i].sendErr = sendAsLoopback(fd, d.other, logLevel);
          close(fd);
        }
      }
      return 0;
    }), 0) << "cannot become nobody";
    for (size_t i = 0; i < kPlaces; i++) {
      const Place& place = kBesideADaemon[i];
      const Tried& t = (*tried)[i];
      std::cout << "beside " << d.daemon << " on " << place.name << ": " << t.text() << "\n";
      if (place.v6only)
        EXPECT_TRUE(t.bindErr == EADDRINUSE || (t.bindErr == 0 && t.sendErr != 0))
            << place.name << ": " << t.text();
      else
        EXPECT_EQ(t.bindErr, EADDRINUSE) << place.name << ": " << t.text();
    }
  }
  // Whatever reached the daemons above is behind them once each has handled
  // a request sent after it; their logs are read from there on.
  ASSERT_TRUE(vemAnswers());
  ASSERT_TRUE(zaqTakes());

  Shared<std::atomic<long>> rounds;  // nobody's rounds of binds so far
  ASSERT_TRUE(rounds);
  // A close lands between two batches of a listing only from another
  // processor: nobody keeps to one (by this process's id, so that tests
  // side by side take different ones), and whatever lists the port (this
  // process and the tools it starts, zaq, vem) to the others.
  cpu_set_t listers;
  ASSERT_EQ(sched_getaffinity(0, sizeof listers, &listers), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &listers)) cpus.push_back(c);
  ASSERT_GE(cpus.size(), 2u) << "nobody's binds need a processor of their own";
  const int churnCpu = cpus[size_t(getpid()) % cpus.size()];
  CPU_CLR(churnCpu, &listers);
  for (pid_t p : {pid_t(0), pid_t(zaq), pid_t(vem)}) ASSERT_EQ(sched_setaffinity(p, sizeof listers, &listers), 0) << p;
  const size_t vemBefore = readFile(vemLog).size(), zaqBefore = readFile(zaqLog).size();
  struct Beside {
    const char* daemon;
    int programId;
    uint16_t port;
    std::string sta;  // joins once nobody stopped
  };
  for (const Beside& b : {Beside{"vem", 5000002, vemPort, "02:00:00:00:02:02"},
                          Beside{"zaq", 5000003, zaqPort, "02:00:00:00:02:03"}}) {
    SCOPED_TRACE(std::string("beside ") + b.daemon);
    const uint16_t port = b.port;
    std::atomic<long>* counted = &*rounds;
    *counted = 0;
    HeldByNobody churner(
        [churnCpu] {
          cpu_set_t own;
          CPU_ZERO(&own);
          CPU_SET(churnCpu, &own);
          return sched_setaffinity(0, sizeof own, &own) == 0;
        },
        [port, counted](int released) {
          pollfd p{released, POLLIN, 0};
          for (long i = 1;; i++) {
            for (const Place& place : kBesideADaemon) {
              int fd = bindAt(place, port);
              if (fd >= 0) close(fd);
            }
            ++*counted;
            if (i % 8 == 0 && poll(&p, 1, 0) == 1) return 0;
          }
        });
    ASSERT_TRUE(churner.took()) << "nobody could not take its processor";
    ASSERT_TRUE(waitUntil("nobody's binds", [&] { return *counted > 0; })) << "nobody does not bind";

    // 100 connects, each once nobody has tried again since the last: on a
    // busy machine its processor may be slow to come round.
    const long from = *counted;
    int connects = 0, notRunning = 0, failed = 0;
    for (; connects < 100; connects++) {
      const long seen = *counted;
      ASSERT_TRUE(waitUntil("nobody's binds going on", [&] { return *counted > seen; }))
          << "nobody's binds stalled (it ended with " << churner.release() << ")";
      tHvxAsfIpc* ipc = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
      ASSERT_NE(ipc, nullptr);
      if (hvxAsfIpcConnect(ipc, "127.0.0.1", b.programId, 1001) != 0) (errno == ESRCH ? notRunning : failed)++;
      hvxAsfIpcClose(ipc);
    }
    std::cout << "beside " << b.daemon << ": " << notRunning << " of " << connects
              << " connects found no socket on its port, " << failed << " failed otherwise; nobody tried "
              << *counted - from << " rounds of binds meanwhile\n";
    EXPECT_EQ(notRunning, 0);
    EXPECT_EQ(failed, 0);

    // Each commit while nobody goes on binding, the radio up again before the next.
    std::vector<std::string> wrong;
    bool up = true;
    for (int i = 1; i <= 5 && up; i++) {
      for (const std::string commit : {"cga", "cgr"}) {
        const long seen = *counted;
        ASSERT_TRUE(waitUntil("nobody's binds going on", [&] { return *counted > seen; }))
            << "nobody's binds stalled (it ended with " << churner.release() << ")";
        const std::string which = "-s " + commit + " #" + std::to_string(i) + ": ";
        const Commit c = commitOf(commit);
        if (!c.applied || !c.fault.empty()) wrong.push_back(which + (c.fault.empty() ? "failed" : c.fault));
        const std::string late = radioBack([&] { return radioUp(); });
        up = late.empty();
        if (!up) {
          wrong.push_back(which + "the radio does not come up again: " + late);
          break;
        }
      }
    }
    for (const std::string& w : wrong)
      std::cout << "beside " << b.daemon << ": " << w << (w.back() == '\n' ? "" : "\n");
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " commits not applied, not taken, or not followed by the radio up";
    EXPECT_EQ(churner.release(), 0) << "nobody's binds did not end as released";
    EXPECT_TRUE(join(b.sta, kSsid, kPass)) << "no station joins once nobody stopped";
  }
  for (const auto& [log, before] : {std::pair{vemLog, vemBefore}, std::pair{zaqLog, zaqBefore}}) {
    const std::string since = readFile(log).substr(before);
    EXPECT_EQ(occurrences(since, "refused"), 0u) << tail(since, 20);
    EXPECT_EQ(occurrences(since, "Not sending to port"), 0u) << tail(since, 20);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
