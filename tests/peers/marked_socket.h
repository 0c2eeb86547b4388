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

// Whether fd carries the system's mark.
inline bool isMarked(int fd)
{
    uint32_t mark = 0;
    socklen_t len = sizeof mark;
    return getsockopt(fd, SOL_SOCKET, SO_MARK, &mark, &len) == 0 && mark == HVX_ASF_IPC_MARK;
}

// Sends as fd's owner would: from a marked socket with the system's tag, as
// the library's own sockets send; from any other socket as it is.
inline ssize_t sendAsOwner(int fd, const void *buffer, size_t length, const sockaddr *to, socklen_t toLen)
{
    if (to->sa_family == AF_INET && isMarked(fd))
        return hvxAsfIpcSendTo(fd, buffer, (int)length, reinterpret_cast<const sockaddr_in *>(to));
    return sendto(fd, buffer, length, 0, to, toLen);
}

// Reads as fd's owner would: on a marked socket the message of a datagram
// whose tag is right (-1 with EBADMSG for another, dropped); on any other
// socket the datagram as it is.
inline ssize_t recvAsOwner(int fd, void *buffer, size_t size, int flags, sockaddr_in *from = nullptr)
{
    if (isMarked(fd))
        return hvxAsfIpcRecvFrom(fd, buffer, (int)size, flags, from);
    socklen_t len = sizeof(sockaddr_in);
    return recvfrom(fd, buffer, size, flags, reinterpret_cast<sockaddr *>(from), from != nullptr ? &len : nullptr);
}

} // namespace hvxtest
