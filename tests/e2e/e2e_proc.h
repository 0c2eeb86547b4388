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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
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
inline bool waitFor(const std::function<bool()>& ok, int ms = 15000) {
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

// Waits until ok() holds: something the daemons do (`what` names it, as
// "the radio up"). Every 20 s without it, says what it waits for and where
// each of the test's programs waits, so that a daemon that never acts is
// told from one the kernel holds; fails naming both. For what must come;
// what must not is watched over a window of its own with waitFor.
inline ::testing::AssertionResult waitUntil(const std::string& what, const std::function<bool()>& ok,
                                            int ms = kDaemonsMs) {
  const auto start = std::chrono::steady_clock::now();
  auto passed = [&] {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  auto since = [&] { return passed() / 1000; };
  bool told = false;
  for (;;) {
    if (waitFor(ok, std::max(0, std::min(20000, ms - passed())))) {
      if (told) std::cout << what << " after " << since() << " s\n" << std::flush;
      return ::testing::AssertionSuccess();
    }
    const std::string where = whereProgramsWait();
    if (passed() >= ms)
      return ::testing::AssertionFailure() << "waited " << since() << " s for " << what << " (" << where << ")";
    std::cout << "waiting " << since() << " s for " << what << " (" << where << ")\n" << std::flush;
    told = true;
  }
}

// Waits until `fd` has something to read: a daemon's answer (`what`).
inline ::testing::AssertionResult readable(int fd, const std::string& what) {
  return waitUntil(what, [&] {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  });
}

// Starts args[0] (a path, or a name looked up in PATH) with its standard output and error in `out`, the given
// environment variables set for it alone.
inline pid_t launch(const std::vector<std::string>& args, const std::string& out,
                    const std::vector<std::pair<std::string, std::string>>& vars = {}) {
  pid_t p = fork();
  if (p == 0) {
    for (auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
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
