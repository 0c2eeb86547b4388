// Helpers of the end-to-end tests: paths under the test's HVX_ROOT, files,
// waiting on a condition, and the processes a test starts and ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sta_model.h"

namespace e2e {

using Bytes = std::vector<uint8_t>;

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
inline Bytes unhex(const std::string& s) { return hvxpeer::unhex(s).value_or(Bytes{}); }

inline bool waitFor(const std::function<bool()>& ok, int ms = 10000) {
  for (int t = 0; t < ms; t += 20) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ok();
}

// Starts a program (a path, or a name looked up in PATH) with its output in out.
inline pid_t launch(const std::vector<std::string>& args, const std::string& out) {
  pid_t p = fork();
  if (p == 0) {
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

// Ends a process started by launch with the signal; its wait status.
inline int finish(pid_t& p, int sig) {
  if (p <= 0) return 0;
  kill(p, sig);
  int st = 0;
  waitpid(p, &st, 0);
  p = -1;
  return st;
}

// The last lines of a text.
inline std::string tail(const std::string& s, int lines) {
  size_t p = s.size();
  for (int i = 0; i <= lines && p > 0; i++) {
    p = s.rfind('\n', p - 1);
    if (p == std::string::npos) return s;
  }
  return s.substr(std::min(p + 1, s.size()));
}

}  // namespace e2e
