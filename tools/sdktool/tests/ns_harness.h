// Harness of the tool and radio_apply tests, run in private namespaces
// (hvx-ns): the programs' system log is caught at a /dev/log of the
// test's own, the factory files are laid out under HVX_ROOT, and fake_vem
// stands in for the daemons' management side.
#pragma once

#include "file_text.h"
#include "hvxAsfPortMap.h"
#include "marked_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/inotify.h>
#include <cerrno>
#include <chrono>
#include <atomic>
#include <mutex>
#include <thread>
#include <netinet/in.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace nsh {

using hvxtest::slurp;
using hvxtest::spit;

inline std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}
inline std::string root() { return env("HVX_ROOT"); }

// A key=value file as a map (the dictionary keeps no line order).
inline std::map<std::string, std::string> dict(const std::string &path)
{
    std::map<std::string, std::string> m;
    std::istringstream in(slurp(path).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

// The system log of this namespace: a datagram socket at /dev/log on a
// /dev of the test's own (the device nodes the programs need bound in).
// A thread empties the socket as messages come: a full queue would block
// every program that logs (a daemon at level 7 fills it within a reload).
class Syslog {
public:
    static Syslog &get()
    {
        static Syslog s;
        return s;
    }
    // The messages since the last mark, without the priority, time and
    // identity prefix. A program's log datagrams are queued at the socket
    // before it exits, so draining the queue sees all of them.
    std::vector<std::string> since()
    {
        drain();
        std::lock_guard<std::mutex> g(mu_);
        return {lines_.begin() + static_cast<long>(mark_), lines_.end()};
    }
    // The messages since the mark, one per line, for failure reports.
    std::string dump()
    {
        std::string t;
        for (const std::string &l : since())
            t += l + "\n";
        return t;
    }
    void mark()
    {
        drain();
        std::lock_guard<std::mutex> g(mu_);
        mark_ = lines_.size();
    }
    // 1 when some message since the mark ends with text.
    bool has(const std::string &text)
    {
        for (const std::string &l : since())
            if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    }

private:
    Syslog()
    {
        // The /dev it covers stays reachable through a descriptor, for the
        // nodes and for /dev/shm, where HVX_ROOT is.
        int dev = open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dev < 0 || mount("devtmp", "/dev", "tmpfs", 0, "mode=0755") != 0) {
            std::perror("syslog capture");
            return;
        }
        const std::string save = "/proc/self/fd/" + std::to_string(dev);
        for (const char *n : {"null", "zero", "urandom", "random", "full"}) {
            std::string node = std::string("/dev/") + n;
            close(open(node.c_str(), O_CREAT | O_WRONLY, 0666));
            mount((save + "/" + n).c_str(), node.c_str(), nullptr, MS_BIND, nullptr);
        }
        mkdir("/dev/shm", 01777);
        if (mount((save + "/shm").c_str(), "/dev/shm", nullptr, MS_BIND | MS_REC, nullptr) != 0)
            std::perror("syslog capture: /dev/shm");
        close(dev);
        // A namespace's datagram queue holds ten messages: a daemon that logs
        // more than that between two reads of the test would block in syslog().
        std::ofstream("/proc/sys/net/unix/max_dgram_qlen") << 4096;
        sock_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        strcpy(sun.sun_path, "/dev/log");
        if (bind(sock_, reinterpret_cast<sockaddr *>(&sun), sizeof sun) != 0)
            std::perror("bind /dev/log");
        int big = 4 << 20;
        setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        reader_ = std::thread([this] {
            while (!stop_) {
                pollfd p{sock_, POLLIN, 0};
                if (poll(&p, 1, 20) > 0)
                    drain();
            }
        });
    }
    ~Syslog()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
    }
    void drain()
    {
        std::lock_guard<std::mutex> g(mu_);
        char buf[4096];
        ssize_t n;
        while ((n = recv(sock_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            std::string m(buf, static_cast<size_t>(n));
            while (!m.empty() && (m.back() == '\n' || m.back() == '\0'))
                m.pop_back();
            // "<pri>Mon dd hh:mm:ss IDENT: text": keep "IDENT: text".
            auto gt = m.find('>');
            if (gt != std::string::npos && m.size() > gt + 16)
                m = m.substr(gt + 16);
            lines_.push_back(m);
        }
    }
    int sock_ = -1;
    std::mutex mu_;
    std::vector<std::string> lines_;
    size_t mark_ = 0;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

struct Result {
    std::string out;
    int status; // exit status, low eight bits
};

// Runs a program with the given words (argv[0] included); its standard
// output and exit status. Standard error goes to the test's own.
inline Result run(const std::vector<std::string> &words)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {"", -1};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv;
        for (const std::string &w : words)
            argv.push_back(const_cast<char *>(w.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// How long a test waits for an event (a program ready, an answer, a log
// line) before it calls it missing: only a bound for a hang, far beyond what
// a busy machine needs.
constexpr int kEventLimitMs = 60000;

// Waits until the file holds text: reads it again each time something is
// written in its directory, at most kEventLimitMs.
inline bool waitForText(const std::string &path, const std::string &text)
{
    auto holds = [&] { return slurp(path).value_or("").find(text) != std::string::npos; };
    int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    std::string dir = path.substr(0, path.rfind('/'));
    if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        std::perror("inotify");
        if (in >= 0)
            close(in);
        return holds();
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
    bool found = holds();
    while (!found) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{in, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char events[4096];
        while (read(in, events, sizeof events) > 0) {
        }
        found = holds();
    }
    close(in);
    return found;
}

// The daemons' stand-in, for one test (or for the cases of one, with
// forget() between them).
class FakeVem {
public:
    explicit FakeVem(bool silent = false, bool withZaq = true)
    {
        unlink(log().c_str());
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            std::string path = env("HVX_TESTS") + "/fake_vem";
            execl(path.c_str(), path.c_str(), silent ? "--silent" : "-", withZaq ? "-" : "--no-zaq",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        ready_ = out[0];
        // "ready" once it is in the port map; an end of file if it died.
        pollfd p{ready_, POLLIN, 0};
        char word[16] = {};
        if (poll(&p, 1, kEventLimitMs) != 1 || read(ready_, word, sizeof word - 1) <= 0 ||
            std::strncmp(word, "ready", 5) != 0)
            ADD_FAILURE() << "fake_vem did not start";
    }
    FakeVem(const FakeVem &) = delete;
    FakeVem &operator=(const FakeVem &) = delete;
    ~FakeVem()
    {
        if (pid_ > 0) { // never a process group or every process
            kill(pid_, SIGTERM);
            int st;
            waitpid(pid_, &st, 0);
        }
        if (ready_ >= 0)
            close(ready_);
    }
    static std::string log() { return root() + "/tmp/fakevem.log"; }
    // The datagrams received so far, one line each. A marker datagram
    // (0x7fff) sent now is logged after everything sent before it, and
    // comes back once it is; it is marked, or the stand-in's socket would
    // never see it.
    static std::vector<std::string> received()
    {
        std::vector<std::string> v;
        int port = hvxAsfPmGetPort("127.0.0.1", HVX_ASF_PID_VEM, HVX_ASF_PM_INSTANCE, HVX_ASF_PM_PROTO_UDP);
        int s = port > 0 ? hvxtest::markedLoopbackSocket() : -1;
        if (port > 0 && s < 0)
            ADD_FAILURE() << "no marked socket for the marker: " << std::strerror(errno);
        if (s >= 0) {
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sin.sin_port = htons(static_cast<uint16_t>(port));
            const uint8_t marker[4] = {0x7f, 0xff, 0x00, 0x04};
            hvxAsfIpcSendTo(s, marker, sizeof marker, &sin);
            pollfd p{s, POLLIN, 0};
            uint8_t back[8];
            if (poll(&p, 1, kEventLimitMs) != 1 || hvxAsfIpcRecvFrom(s, back, sizeof back, 0, nullptr) != sizeof marker)
                ADD_FAILURE() << "fake_vem did not send the marker back";
            close(s);
        }
        std::istringstream in(slurp(log()).value_or(""));
        std::string line;
        while (std::getline(in, line))
            if (line != "vem 0x7fff")
                v.push_back(line);
        return v;
    }
    // Forgets what was received so far (everything sent before now).
    static void forget()
    {
        received();
        std::remove(log().c_str());
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
};

// The real authentication agent, logging to $HVX_ROOT/tmp/zaq.log.
class RealZaq {
public:
    RealZaq()
    {
        unlink(log().c_str());
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(log().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::string zaq = env("HVX_BIN") + "/zaq";
            execl(zaq.c_str(), zaq.c_str(), "-d", "-v", "7", static_cast<char *>(nullptr));
            _exit(127);
        }
        // Its port in the map (no event tells it), then its configuration read.
        for (int t = 0; t < kEventLimitMs && hvxAsfPmGetPort("127.0.0.1", HVX_ASF_PID_ZAQ, HVX_ASF_PM_INSTANCE,
                                                             HVX_ASF_PM_PROTO_UDP) <= 0; t += 10)
            usleep(10000);
        EXPECT_TRUE(waitForText(log(), "Read SSID")) << slurp(log()).value_or("");
    }
    ~RealZaq()
    {
        if (pid_ <= 0)
            return; // never a process group or every process
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st;
            waitpid(pid_, &st, 0);
        }
        hvxAsfPmUnSet(HVX_ASF_PID_ZAQ, HVX_ASF_PM_INSTANCE, HVX_ASF_PM_PROTO_UDP);
    }
    static std::string log() { return root() + "/tmp/zaq.log"; }

private:
    pid_t pid_ = -1;
};

// A fixture Base whose tests of one process share a single stand-in
// (peer_), started once for the suite: a table's rows then cost no start each.
template <typename Base>
class WithSharedFakeVem : public Base {
protected:
    static void SetUpTestSuite()
    {
        Base::SetUpTestSuite();
        peer_ = new FakeVem;
    }
    static void TearDownTestSuite()
    {
        delete peer_;
        peer_ = nullptr;
    }
    static inline FakeVem *peer_ = nullptr;
};

// The driver's DSCP mapping switch, written when WME is switched on: its
// word starts at the 33rd character of the second line. A plain file keeps
// what the library writes, where the driver would show its format again;
// tests lay it out afresh before each run.
inline void driverBypassFile()
{
    spit(root() + "/proc/net/drivers/wlan0/bypass", "bypass settings\ndscp2tcid mapping word (hex):   00000000\n");
}

// Factory files under /etc and the working copies under /var.
inline void factoryFiles()
{
    std::string r = root();
    for (const char *d : {"/etc", "/var", "/tmp", "/proc", "/proc/net", "/proc/net/drivers", "/proc/net/drivers/wlan0"})
        mkdir((r + d).c_str(), 0755);
    driverBypassFile();
    for (const char *f : {"vemDefaults", "1x.conf"}) {
        std::string text = slurp(std::string(HVX_FIXTURES) + "/" + f + ".orig").value_or("");
        spit(r + "/etc/" + f + ".orig", text);
        spit(r + "/var/" + f, text);
    }
}

} // namespace nsh
