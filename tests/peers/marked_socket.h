// A loopback datagram socket of a test peer, made as the system's own are:
// marked, so that the daemons and the library's sockets take what it sends
// (their kernel filters drop every unmarked datagram), and itself taking
// only marked datagrams that came in over loopback (the answers of a daemon
// or of a stand-in bound so too).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "hvxAsfIpc.h"

namespace hvxtest {

// The descriptor, its port in *port when asked; -1 with errno set when it
// could not be made (EPERM: this process may not mark).
inline int markedLoopbackSocket(uint16_t *port = nullptr)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (hvxAsfIpcBindLoopback(fd) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    if (port != nullptr)
        *port = ntohs(sin.sin_port);
    return fd;
}

} // namespace hvxtest
