// Stand-in for the dynamic-DNS client: does what the launcher and the hook
// rely on, without a network service.
//   - appends its command line to $HVX_ROOT/tmp/ez-ipupdate.runs, one line
//     per run, each word in brackets (empty words show as "[]");
//   - takes the address of the -i interface, writes "<time>,<address>\n"
//     to the -b cache file (under HVX_ROOT) and runs the -e hook (under
//     HVX_ROOT) with the address as its argument;
//   - exits 0, or 1 when the interface has no address (nothing written, no
//     hook); with HVX_EZ_STAY=1 it then waits for a signal, as a client
//     that keeps running would.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string underRoot(const std::string &path)
{
    const char *root = std::getenv("HVX_ROOT");
    return std::string(root != nullptr ? root : "") + path;
}

void appendFile(const std::string &path, const std::string &text, bool truncate)
{
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    int fd = open(path.c_str(), flags, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "ez-ipupdate: %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::fprintf(stderr, "ez-ipupdate: %s: short write\n", path.c_str());
    close(fd);
}

std::string interfaceAddress(const std::string &ifname)
{
    if (ifname.empty() || ifname.size() >= IFNAMSIZ)
        return "";
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return "";
    struct ifreq ifr {};
    std::memcpy(ifr.ifr_name, ifname.c_str(), ifname.size() + 1);
    std::string addr;
    if (ioctl(s, SIOCGIFADDR, &ifr) == 0) {
        char text[INET_ADDRSTRLEN];
        auto *sin = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr)
            addr = text;
    }
    close(s);
    return addr;
}

} // namespace

int main(int argc, char **argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i)
        line += std::string(i > 0 ? " [" : "[") + argv[i] + "]";
    appendFile(underRoot("/tmp/ez-ipupdate.runs"), line + "\n", false);

    std::string ifname, cache, hook;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "-i")
            ifname = argv[++i];
        else if (opt == "-b")
            cache = argv[++i];
        else if (opt == "-e")
            hook = argv[++i];
        else if (opt == "-S" || opt == "-u" || opt == "-h")
            ++i;
    }

    int rc = 0;
    std::string addr = interfaceAddress(ifname);
    if (addr.empty()) {
        std::fprintf(stderr, "ez-ipupdate: no address on interface \"%s\"\n", ifname.c_str());
        rc = 1;
    } else {
        if (!cache.empty())
            appendFile(underRoot(cache), std::to_string(std::time(nullptr)) + "," + addr + "\n", true);
        if (!hook.empty()) {
            std::string hookPath = underRoot(hook);
            pid_t pid = fork();
            if (pid == 0) {
                execl(hookPath.c_str(), hookPath.c_str(), addr.c_str(), static_cast<char *>(nullptr));
                std::fprintf(stderr, "ez-ipupdate: %s: %s\n", hookPath.c_str(), std::strerror(errno));
                _exit(127);
            }
            int status;
            if (pid > 0)
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
        }
    }
    const char *stay = std::getenv("HVX_EZ_STAY");
    if (stay != nullptr && std::strcmp(stay, "1") == 0)
        for (;;)
            pause();
    return rc;
}
