// A program that any user may run holding CAP_NET_RAW, as some Debian
// programs are installed: it marks its loopback datagrams with a mark of
// its caller's choice and sends them from a port of its caller's choice.
// It knows nothing of the system's key, and links nothing of the system.
//
//   hvx_marked_sender udp TOPORT HEX            marked UDP from a port of its own
//   hvx_marked_sender raw TOPORT FROMPORT HEX   marked raw UDP from FROMPORT
//   hvx_marked_sender ask TOPORT HEX MS         as udp, then what comes back in MS
//
// It prints "sent", then for ask "answer N" or "no answer"; or
// "error STEP ERRNO" and exits 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sta_model.h"

namespace {

constexpr uint32_t kMark = 0x68767801u; // the system's, as its README gives it

int fail(const char *step)
{
    std::printf("error %s %d\n", step, errno);
    return 1;
}

bool hexBytes(const char *text, std::vector<uint8_t> *out)
{
    auto bytes = hvxpeer::unhex(text);
    if (bytes)
        *out = std::move(*bytes);
    return bytes.has_value();
}

bool portOf(const char *text, uint16_t *port)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v <= 0 || v > 65535)
        return false;
    *port = (uint16_t)v;
    return true;
}

sockaddr_in loopbackAt(uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

int marked(int type, int protocol)
{
    int fd = socket(AF_INET, type, protocol);
    uint32_t mark = kMark;
    if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<uint8_t> msg;
    uint16_t to = 0, from = 0;
    std::string verb = argc > 1 ? argv[1] : "";
    bool ok = (verb == "udp" && argc == 4 && portOf(argv[2], &to) && hexBytes(argv[3], &msg)) ||
              (verb == "raw" && argc == 5 && portOf(argv[2], &to) && portOf(argv[3], &from) &&
               hexBytes(argv[4], &msg)) ||
              (verb == "ask" && argc == 5 && portOf(argv[2], &to) && hexBytes(argv[3], &msg));
    if (!ok) {
        std::fprintf(stderr, "usage: %s udp TOPORT HEX | raw TOPORT FROMPORT HEX | ask TOPORT HEX MS\n", argv[0]);
        return 2;
    }
    sockaddr_in dest = loopbackAt(to);
    if (verb == "raw") {
        // The UDP header is ours to write: any source port, no checksum.
        int fd = marked(SOCK_RAW, IPPROTO_UDP);
        if (fd < 0)
            return fail("mark");
        std::vector<uint8_t> d(8);
        const uint16_t len = (uint16_t)(8 + msg.size());
        const uint16_t fields[4] = {htons(from), htons(to), htons(len), 0};
        std::memcpy(d.data(), fields, sizeof fields);
        d.insert(d.end(), msg.begin(), msg.end());
        if (sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&dest), sizeof dest) != (ssize_t)d.size())
            return fail("send");
        std::printf("sent\n");
        return 0;
    }
    int fd = marked(SOCK_DGRAM, 0);
    if (fd < 0)
        return fail("mark");
    if (sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&dest), sizeof dest) != (ssize_t)msg.size())
        return fail("send");
    std::printf("sent\n");
    if (verb == "ask") {
        pollfd p{fd, POLLIN, 0};
        uint8_t back[65536];
        ssize_t n = poll(&p, 1, std::atoi(argv[4])) == 1 ? recv(fd, back, sizeof back, 0) : -1;
        if (n >= 0)
            std::printf("answer %zd\n", n);
        else
            std::printf("no answer\n");
    }
    std::fflush(stdout);
    return 0;
}
