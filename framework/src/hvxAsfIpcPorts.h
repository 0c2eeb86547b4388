// What the kernel shows of a loopback port and of the way to it: the
// socket that takes what is sent to a UDP port (from the socket table), the
// loopback device's drops and the processors' input queues (from /proc).
// Used by the socket handles to send only where root listens, and to tell
// when a peer has taken what was sent to it.
#pragma once

#include <cstdint>
#include <vector>

namespace hvxasf {

// The UDP socket of this network namespace that takes a datagram sent to
// 127.0.0.1 at `port` from 127.0.0.1 at `fromPort`, as the kernel looks it
// up for the datagram: `sockets` 1 (0 when none would), `foreign` 1 when it
// is not root's, the bytes waiting in its receive queue, the datagrams it
// dropped, and its cookie: its identity in the kernel's socket table, never
// given to another socket, so that a later lookup tells the very socket
// from one bound on the port after it closed.
struct PortSockets {
    int sockets;
    int foreign;
    uint64_t queued;
    uint64_t drops;
    uint64_t cookie;
};

// From the kernel's socket table: false after a logged failure (errno set).
// Without `counts` the drops are not asked for (0): a lookup before each
// send needs only the owner and the cookie.
bool receiverOf(uint16_t port, uint16_t fromPort, PortSockets *out, bool counts = true);

// The frames the loopback device of this network namespace dropped on the
// way in. False after a logged failure (errno set).
bool loopbackDrops(uint64_t *out);

// The datagrams that UDP sockets of this network namespace dropped for a
// full receive queue or for want of memory (not those a socket's filter
// dropped). False after a logged failure (errno set).
bool udpQueueDrops(uint64_t *out);

// Adds the processors whose input queue is empty now to those in `emptied`
// (1: seen empty, 0: not yet, -1: not listed): 1, 0 when the kernel does
// not show the queues' lengths, -1 when they could not be read (errno set).
int noteEmptiedBacklogs(std::vector<int8_t> *emptied);

} // namespace hvxasf
