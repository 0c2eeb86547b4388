// khostctl: one command to the kernel host's control socket, its answer on
// standard output.  khostctl [-c socket] proc fil_auth_in
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cerrno>

static const char kUsage[] = "usage: khostctl [-c SOCKET] COMMAND [ARGS...]\n       khostctl -h\n";

// Where the kernel host is and how to start one: it lives in the private
// namespaces of scripts/hvx-ns, with its socket under that HVX_ROOT.
static const char kReach[] =
    "The kernel host (khost) runs inside the private namespaces of scripts/hvx-ns and\n"
    "listens on $HVX_ROOT/var/khost.ctl there (or the socket given with -c).\n"
    "  the whole stack: scripts/run --stay   (it prints the nsenter line that reaches its host)\n"
    "  a host alone:    scripts/hvx-ns build/bin/khost -i wlan0 -c /tmp/khost.ctl &\n"
    "                   build/bin/khostctl -c /tmp/khost.ctl ping\n";

int main(int argc, char** argv) {
  int i = 1;
  const char* root = std::getenv("HVX_ROOT");
  std::string path = std::string(root ? root : "") + "/var/khost.ctl";
  if (argc > 1 && std::strcmp(argv[1], "-h") == 0) {
    std::printf("%sSends one command line to the kernel host and prints its answer\n"
                "(commands: ping, trace, proc FILE, sta ..., log; see platform/khost/README.md).\n%s",
                kUsage, kReach);
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "-c") == 0) {
    path = argv[2];
    i = 3;
  }
  if (i >= argc) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::string line;
  for (; i < argc; i++) line += std::string(line.empty() ? "" : " ") + argv[i];
  line += "\n";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  std::strncpy(ua.sun_path, path.c_str(), sizeof(ua.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&ua), sizeof(ua)) != 0) {
    std::fprintf(stderr, "khostctl: no kernel host answers at %s (%s).\n%s(khostctl -h says the same.)\n",
                 path.c_str(), std::strerror(errno), kReach);
    return 1;
  }
  if (write(fd, line.data(), line.size()) != ssize_t(line.size())) return 1;
  std::string in;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) {
    in.append(buf, size_t(n));
    size_t nl = in.find('\n');
    if (nl == std::string::npos) continue;
    if (in.compare(0, 4, "ERR ") == 0) {
      std::fprintf(stderr, "%s", in.substr(4, nl - 3).c_str());
      return 1;
    }
    size_t want = std::strtoul(in.c_str() + 3, nullptr, 10);
    if (in.size() - nl - 1 >= want) {
      std::fwrite(in.data() + nl + 1, 1, want, stdout);
      return 0;
    }
  }
  return 1;
}
