// khostctl: one command to the kernel host's control socket, its answer on
// standard output.  khostctl [-c socket] [-t seconds] proc fil_auth_in
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include <cerrno>

// Not leak-checked in a sanitizer build (AddressSanitizer's checks stay):
// it sends one line and exits, and the tests' waits call it thousands of
// times, where the check at each exit cost more processor time than all a
// run's daemons.  The host it talks to is checked.
extern "C" int __lsan_is_turned_off() { return 1; }

static const char kUsage[] = "usage: khostctl [-c SOCKET] [-t SECONDS] COMMAND [ARGS...]\n       khostctl -h\n";
static const unsigned kDefaultLimit = 10;

// Where the kernel host is and how to start one: it lives in the private
// namespaces of hvx-ns, with its socket under that HVX_ROOT, root's alone;
// with --pid it cannot outlive the shell that started it.
static const char kReach[] =
    "The kernel host (khost) runs inside the private namespaces of hvx-ns and\n"
    "listens on $HVX_ROOT/var/khost.ctl there (or the socket given with -c).\n"
    "  the whole stack: scripts/run --stay   (it prints the nsenter line that reaches its host)\n"
    "  a host alone:    build/bin/hvx-ns --pid bash   (the host ends with this shell)\n"
    "                   ip link add wlan0 type veth peer name wlpeer0; ip link set wlan0 up\n"
    "                   build/bin/khost -i wlan0 &\n"
    "                   build/bin/khostctl ping\n";

// A host answers at once, or, to a wait, sends a keep-alive byte ('.')
// each second until it answers; one that took the command and then sends
// nothing for the time limit (stopped, or stuck) is given up, with a line
// naming the command and the limit, so that a script waiting on it fails
// and says why rather than hangs.  Written before the alarm is set: the
// handler only writes it.
static char gGiveUp[1024];
static size_t gGiveUpLen;

static void onAlarm(int) {
  ssize_t n = write(STDERR_FILENO, gGiveUp, gGiveUpLen);
  (void)n;
  _exit(1);
}

static bool parseSeconds(const char* text, unsigned* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v == 0 || v > 86400) return false;
  *out = unsigned(v);
  return true;
}

int main(int argc, char** argv) {
  int i = 1;
  const char* root = std::getenv("HVX_ROOT");
  std::string path = std::string(root ? root : "") + "/var/khost.ctl";
  unsigned limit = kDefaultLimit;
  if (argc > 1 && std::strcmp(argv[1], "-h") == 0) {
    std::printf("%sSends one command line to the kernel host and prints its answer\n"
                "(commands: ping, trace, proc FILE, sta ..., wait ..., log; see\n"
                "platform/khost/README.md).\n"
                "  -t SECONDS  how long the host may be silent (%u s unless given): a host that\n"
                "              took the command and sends nothing for that long is given up,\n"
                "              the command and the limit named, exit status 1 (a wait's host\n"
                "              sends a keep-alive byte each second).\n%s",
                kUsage, kDefaultLimit, kReach);
    return 0;
  }
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "-c") == 0) {
      path = argv[i + 1];
    } else if (std::strcmp(argv[i], "-t") != 0 || !parseSeconds(argv[i + 1], &limit)) {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  // No command starts with '-': a word left so is an option without its value.
  if (i >= argc || argv[i][0] == '-') {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::string line;
  for (; i < argc; i++) line += std::string(line.empty() ? "" : " ") + argv[i];
  std::snprintf(gGiveUp, sizeof(gGiveUp), "khostctl: no answer to \"%s\" from the kernel host at %s within %u s\n",
                line.c_str(), path.c_str(), limit);
  gGiveUpLen = std::strlen(gGiveUp);
  line += "\n";
  struct sigaction sa{};
  sa.sa_handler = onAlarm;
  sigaction(SIGALRM, &sa, nullptr);
  // From the connect on: a host too busy to accept blocks it as well.
  alarm(limit);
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
    // The limit is on the host's silence: each byte from it starts it again.
    alarm(limit);
    in.append(buf, size_t(n));
    // keep-alives come only before the answer's first line
    in.erase(0, std::min(in.size(), in.find_first_not_of('.')));
    size_t nl = in.find('\n');
    if (nl == std::string::npos) continue;
    if (in.compare(0, 4, "ERR ") == 0) {
      alarm(0);
      std::fprintf(stderr, "%s", in.substr(4, nl - 3).c_str());
      return 1;
    }
    size_t want = std::strtoul(in.c_str() + 3, nullptr, 10);
    if (in.size() - nl - 1 >= want) {
      // The answer is whole: a slow reader of it is no host's delay.
      alarm(0);
      std::fwrite(in.data() + nl + 1, 1, want, stdout);
      return 0;
    }
  }
  return 1;
}
