// Helpers of the end-to-end tests that run the real programs as processes in
// the test's namespace: paths under HVX_ROOT, files read whole, polling with
// a bound, starting a program with its output in a file, stopping it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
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
