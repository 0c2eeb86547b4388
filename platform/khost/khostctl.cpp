// khostctl: one command to the kernel host's control socket, its answer on
// standard output.  khostctl [-c socket] proc fil_auth_in
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  int i = 1;
  const char* root = std::getenv("HVX_ROOT");
  std::string path = std::string(root ? root : "") + "/var/khost.ctl";
  if (argc > 2 && std::strcmp(argv[1], "-c") == 0) {
    path = argv[2];
    i = 3;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: khostctl [-c socket] command [args...]\n");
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
    std::perror(path.c_str());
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
