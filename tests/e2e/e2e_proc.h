// Helpers of the end-to-end tests that run the real programs as processes in
// the test's namespace: paths under HVX_ROOT, files read whole, polling with
// a bound, waiting for what the daemons do, starting a program with its
// output in a file, stopping it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

inline std::string env(const char* n) {
  const char* v = getenv(n);
  return v ? v : "";
}
inline std::string rooted(const std::string& p) { return env("HVX_ROOT") + p; }
inline std::string readFile(const std::string& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Polls every 20 ms until ok() holds or `ms` have passed; ok()'s last word.
[[nodiscard]] inline bool waitFor(const std::function<bool()>& ok, int ms = 15000) {
  // By the clock: on a busy machine each look may take long, and a count of
  // looks would stretch the wait far past `ms`.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ok();
}

// The test's own programs (its children, whatever thread started them):
// each one's pid and name.
inline std::vector<std::pair<pid_t, std::string>> children() {
  std::vector<std::pair<pid_t, std::string>> kids;
  DIR* d = opendir("/proc/self/task");
  if (!d) return kids;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::istringstream s(readFile(std::string("/proc/self/task/") + e->d_name + "/children"));
    for (pid_t p; s >> p;) {
      std::string comm = readFile("/proc/" + std::to_string(p) + "/comm");
      kids.emplace_back(p, comm.substr(0, comm.find('\n')));
    }
  }
  closedir(d);
  return kids;
}

// Where a process waits: "ended" once it has, "running" while it runs,
// else its kernel wait channel and, where they can be read, the frames of
// its kernel stack from the innermost to the system call.
inline std::string whereWaits(pid_t p) {
  const std::string dir = "/proc/" + std::to_string(p);
  const std::string stat = readFile(dir + "/stat");
  const size_t state = stat.rfind(") ");
  if (state == std::string::npos || stat.compare(state + 2, 1, "Z") == 0 || stat.compare(state + 2, 1, "X") == 0)
    return "ended";
  std::string stack = readFile(dir + "/stack"), frames;
  for (size_t at = 0; (at = stack.find("] ", at)) != std::string::npos; at += 2) {
    const std::string frame = stack.substr(at + 2, stack.find_first_of("+\n", at + 2) - at - 2);
    if (frame == "do_syscall_64") break;
    frames += (frames.empty() ? "" : " < ") + frame;
  }
  const std::string wchan = readFile(dir + "/wchan");
  if ((wchan.empty() || wchan == "0") && frames.empty()) return "running";
  return "at " + wchan + (frames.empty() ? "" : ": " + frames);
}

// Where each of the test's programs waits (the daemons first), as one line.
inline std::string whereProgramsWait() {
  auto kids = children();
  auto rank = [](const std::string& n) { return n == "vem" ? 0 : n == "zaq" ? 1 : n == "khost" ? 2 : 3; };
  std::stable_sort(kids.begin(), kids.end(),
                   [&](const auto& a, const auto& b) { return rank(a.second) < rank(b.second); });
  std::string text;
  for (const auto& [p, name] : kids)
    text += (text.empty() ? "" : "; ") + name + " " + std::to_string(p) + " " + whereWaits(p);
  return text.empty() ? "no program of the test running" : text;
}

// How long a wait for what the daemons do may last. A busy machine's kernel
// may hold a daemon for minutes (its interface and bridge calls wait behind
// the network lock that other namespaces' set-up and teardown take); a wait
// ends as soon as the event comes, so a long limit costs nothing when it
// does. The tests' ctest limits leave room for it.
inline constexpr int kDaemonsMs = 600 * 1000;

// The long-lived programs the test started and owns (Program, start()
// below), by pid, with their names: what every wait follows. A tool the
// test runs to its end is not among them.
struct Followed {
  std::mutex lock;
  std::map<pid_t, std::string> names;
};
inline Followed& followed() {
  static Followed* f = new Followed;  // never destroyed: a static owner may still go after it
  return *f;
}

// The first followed program that has ended, as "freeradius 123 ended
// (exit 1)"; "" while all run. The ended program is left as it is (waitid's
// WNOWAIT): its owner still reaps it and reads its status.
inline std::string endedProgram() {
  std::lock_guard<std::mutex> hold(followed().lock);
  for (const auto& [p, name] : followed().names) {
    siginfo_t si{};
    if (waitid(P_PID, id_t(p), &si, WEXITED | WNOHANG | WNOWAIT) != 0 || si.si_pid != p) continue;
    return name + " " + std::to_string(p) + " ended (" + (si.si_code == CLD_EXITED ? "exit " : "signal ") +
           std::to_string(si.si_status) + ")";
  }
  return "";
}

// Waits until ok() holds: something the daemons do (`what` names it, as
// "the radio up"). Fails at once, naming it and how it ended, when a
// program the test follows has ended first (a daemon, a peer that never
// came up): what it waits for can then not come. Every 20 s without it,
// says what it waits for and where each of the test's programs waits, so
// that a daemon that never acts is told from one the kernel holds; fails
// naming both. For what must come; what must not is watched over a window
// of its own with waitFor.
[[nodiscard]] inline ::testing::AssertionResult waitUntil(const std::string& what, const std::function<bool()>& ok,
                                                          int ms = kDaemonsMs) {
  const auto start = std::chrono::steady_clock::now();
  auto passed = [&] {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  auto since = [&] { return passed() / 1000; };
  bool told = false;
  for (;;) {
    std::string ended;
    if (waitFor([&] { return ok() || !(ended = endedProgram()).empty(); },
                std::max(0, std::min(20000, ms - passed())))) {
      // A wait for a program's own end is met by that end.
      if (ended.empty() || ok()) {
        if (told) std::cout << what << " after " << since() << " s\n" << std::flush;
        return ::testing::AssertionSuccess();
      }
      return ::testing::AssertionFailure() << "gave up waiting for " << what << " after " << since() << " s: " << ended
                                           << " (" << whereProgramsWait() << ")";
    }
    const std::string where = whereProgramsWait();
    if (passed() >= ms)
      return ::testing::AssertionFailure() << "waited " << since() << " s for " << what << " (" << where << ")";
    std::cout << "waiting " << since() << " s for " << what << " (" << where << ")\n" << std::flush;
    told = true;
  }
}

// Waits until `fd` has something to read: a daemon's answer (`what`).
[[nodiscard]] inline ::testing::AssertionResult readable(int fd, const std::string& what) {
  return waitUntil(what, [&] {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  });
}

// Starts args[0] (a path, or a name looked up in PATH) with its standard output and error in `out`, the given
// environment variables set for it alone; `file`, when given, is run instead,
// args[0] its name in its argument list. It is killed when the test's
// process ends, however that ends (a crash, ctest's kill at its limit):
// nothing the test started outlives it.
inline pid_t launch(const std::vector<std::string>& args, const std::string& out,
                    const std::vector<std::pair<std::string, std::string>>& vars = {}, const std::string& file = "") {
  const pid_t parent = getpid();
  pid_t p = fork();
  if (p == 0) {
    // The test may have ended before the request: then its child is gone
    // to another parent already.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    for (auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(file.empty() ? argv[0] : file.c_str(), argv.data());
    _exit(127);
  }
  return p;
}

// Sends `sig` and reaps the process; its wait status (0 when none ran).
inline int finish(pid_t& p, int sig) {
  if (p <= 0) return 0;
  kill(p, sig);
  int st = 0;
  waitpid(p, &st, 0);
  p = -1;
  return st;
}

// A long-lived program the test started (a daemon, a peer): every wait
// follows it while it is owned, and a test that fails half-way still stops
// it (SIGTERM, SIGKILL after 10 s) and reaps it when its owner goes.
class Program {
 public:
  Program() = default;
  Program(pid_t p, const std::string& name) : pid_(p) {
    if (p <= 0) return;
    std::lock_guard<std::mutex> hold(followed().lock);
    followed().names[p] = name;
  }
  Program(Program&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
  Program& operator=(Program&& o) noexcept {
    if (this != &o) {
      stop();
      pid_ = std::exchange(o.pid_, -1);
    }
    return *this;
  }
  ~Program() { stop(); }
  operator pid_t() const { return pid_; }

  // Sends `sig` and reaps it; its wait status (0 when none ran).
  int finish(int sig) {
    pid_t p = pid_;
    forget();
    return e2e::finish(p, sig);
  }
  // Whether it has ended; then reaped, its wait status in *st.
  bool ended(int* st = nullptr) {
    int s = 0;
    if (pid_ <= 0 || waitpid(pid_, &s, WNOHANG) != pid_) return false;
    if (st) *st = s;
    forget();
    return true;
  }
  // SIGTERM, then SIGKILL if it is still there after 10 s; reaped.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!waitFor([&] { return ended(); }, 10000)) finish(SIGKILL);
  }

 private:
  void forget() {
    std::lock_guard<std::mutex> hold(followed().lock);
    followed().names.erase(pid_);
    pid_ = -1;
  }
  pid_t pid_ = -1;
};

inline int finish(Program& p, int sig) { return p.finish(sig); }

// Kills and reaps every child of the test that no Program owns: the helpers
// a test forked itself (flooders, sprayers), which a failed ASSERT leaves
// running past the kill meant for them. For a fixture's TearDown.
inline void stopStrays() {
  for (const auto& [p, name] : children()) {
    {
      std::lock_guard<std::mutex> hold(followed().lock);
      if (followed().names.count(p)) continue;
    }
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
}

// launch(), owned and followed under the name of its file.
inline Program start(const std::vector<std::string>& args, const std::string& out,
                     const std::vector<std::pair<std::string, std::string>>& vars = {}) {
  return Program(launch(args, out, vars), args.at(0).substr(args.at(0).rfind('/') + 1));
}

// The last `lines` lines of a text.
inline std::string tail(const std::string& s, int lines) {
  size_t p = s.size();
  for (int i = 0; i <= lines && p > 0; i++) {
    p = s.rfind('\n', p - 1);
    if (p == std::string::npos) return s;
  }
  return s.substr(std::min(p + 1, s.size()));
}

// The namespace's netlink sockets (port, receive queue, drops), for what a
// failed test shows: a message lost on its way to a daemon shows here.
inline std::string netlinkSockets() { return "---- /proc/net/netlink ----\n" + readFile("/proc/net/netlink"); }

}  // namespace e2e
