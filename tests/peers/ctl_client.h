// Client side of a line-based control socket (the kernel host's): one command
// line in, an answer "OK <n>\n" followed by n bytes out (after any
// keep-alive bytes '.' of a wait).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace hvxpeer {

// True with the answer's n bytes in *out; false with whatever came back
// instead in *out (empty when the socket could not be reached or written, or
// said nothing).
inline bool ctlCommand(const std::string& path, const std::string& line, std::string* out) {
  out->clear();
  int c = socket(AF_UNIX, SOCK_STREAM, 0);
  if (c < 0) return false;
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  std::strncpy(ua.sun_path, path.c_str(), sizeof(ua.sun_path) - 1);
  std::string l = line + "\n";
  if (connect(c, reinterpret_cast<sockaddr*>(&ua), sizeof ua) != 0 ||
      write(c, l.data(), l.size()) != ssize_t(l.size())) {
    close(c);
    return false;
  }
  std::string in;
  char buf[8192];
  ssize_t n;
  while ((n = read(c, buf, sizeof buf)) > 0) {
    in.append(buf, size_t(n));
    // a host's keep-alives while it waits come before the answer
    in.erase(0, std::min(in.size(), in.find_first_not_of('.')));
    size_t e = in.find('\n');
    if (e == std::string::npos) continue;
    if (in.compare(0, 3, "OK ") != 0) break;
    size_t want = std::strtoul(in.c_str() + 3, nullptr, 10);
    if (in.size() - e - 1 >= want) {
      close(c);
      *out = in.substr(e + 1, want);
      return true;
    }
  }
  close(c);
  *out = in;
  return false;
}

}  // namespace hvxpeer
