// The proof of a sender on loopback: all that a datagram must show to be
// taken by one of the system's sockets, and all that its sender must do.
//
// A datagram is taken only when it came in over loopback with the system's
// mark (the socket's kernel filter, attached before the bind, drops any
// other before it is queued; a handle connected to a peer filters for the
// peer's alone), on a port that no other socket can share (the unshared
// bind), with the system's tag right for its sender's port, this port and
// the message (checked as it is read whole: recvTagged); where a program is
// named, it must also come from 127.0.0.1 at that program's published port
// (senderCheck).
// The mark proves only a capability; the tag proves the sender.
//
// A sender marks its socket and has the key at hand before it sends
// anything (bindLoopback), tags each datagram (sendTagged), and sends to a
// program's published port only where the kernel would hand the datagram
// to a socket of root's (trustedPeerPort). After a send whose taking is to
// be shown, the waits for a sign read that very socket (by its cookie), the
// processors' input queues and the drops on the way to it (PeerWatch).
//
// The socket table and the /proc texts read here are hvxAsfIpcPorts.h's;
// the key and the tag are hvxAsfIpcKey.h's.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace hvxasf {

// Makes a socket one of the system's loopback datagram sockets (port 0: one
// the system chooses): marked, with the system's key at hand for its tags,
// filtered before it is bound so that nothing unmarked is ever queued on
// it, and bound with its port its own (*guard: the IPv6-only socket that
// keeps it, -1 for none). False with errno set; *said when a line already
// said why (no mark, no key).
bool bindLoopback(int sd, uint16_t port, int *guard, bool *said);

// Attaches to a loopback datagram socket a kernel filter that admits only
// what came in over loopback (the socket is on the any address, which
// hears every interface) with the system's mark, and with `peer` only the
// peer's datagrams (a handle is never connected). False with errno set.
bool attachFilter(int sd, const sockaddr_in *peer);

// The IPv4 port (host order) of a sender's or local address, 0 for none.
uint16_t portOf(const sockaddr_storage &ss, socklen_t len);

// Sends a message with its tag after it, from fromPort: the message's
// length, or -1 (errno set).
int sendTagged(int sd, uint16_t fromPort, const void *buffer, size_t length, const sockaddr *to, socklen_t toLen);

// What recvTagged read besides the message: its sender, the control
// messages (control and controlLen given by the caller, controlLen set to
// what came), and whether its tag is the system's, right for its sender's
// port and toPort.
struct TaggedFrom {
    sockaddr_storage from;
    socklen_t fromLen;
    void *control;
    size_t controlLen;
    int tagRight;
};

// Reads the next datagram on a marked socket (flags: recvmsg's, MSG_PEEK to
// leave it queued) whole, so that the tag after the message is checked
// before anything of it is taken, checks the tag for a datagram to toPort
// and copies what of the message fits into buffer: the message's length,
// the tag taken off (more than size when it did not fit; the datagram's own
// length when it is too short for a tag), or -1 (errno set).
ssize_t recvTagged(int sd, uint16_t toPort, void *buffer, size_t size, int flags, TaggedFrom *got);

// The calling thread's buffer that recvTagged reads whole datagrams into
// (kDatagramMax bytes), nullptr where there is no memory for it: for tests,
// which look at what a read left there.
const uint8_t *recvBufferOfThread(size_t *size);

// Whether a datagram read on a socket (marked: one of the system's) from
// `remote`, its tag judged right or not, comes from a privileged sender and,
// with a program id other than 0, from 127.0.0.1 at the port published as
// (programId, instance): 0 when it does, -2 when its tag is wrong or
// missing, else -1.
int senderCheck(bool marked, bool tagRight, const sockaddr_storage &remote, socklen_t remoteLen, uint32_t programId,
                int instance);

// What is sent to a program by its published port goes only where root
// listens: a daemon that ended without clearing its entry leaves a port that
// any user could bind next. Asked of the kernel for a datagram from
// `fromPort`, as it would deliver it; the socket's cookie in *cookie when
// asked. False after a logged refusal, errno ESRCH where no socket would
// take it (the program is not running), EACCES where the socket that would
// is a user's, or the error of the lookup.
bool trustedPeerPort(int port, uint16_t fromPort, uint32_t programId, uint64_t *cookie = nullptr);

// What the waits for a sign follow of a connected handle's peer: the cookie
// of the socket that the lookup at the connect found on the peer's port (0:
// none was looked up), so that they read only that socket, not whatever is
// bound on the port later; and what the peer's socket, the loopback device
// and the UDP queues had dropped before a send whose taking is to be shown.
// Written here alone: made anew at each connect (watchPeer), marked by
// markPeerDrops.
struct PeerWatch {
    uint64_t peerCookie;
    int dropsMarked;
    uint64_t peerDropsMark, loopDropsMark, queueDropsMark;
};

// Follows the socket a connect's lookup found (cookie, 0 for none looked
// up) with no mark: nothing of the handle's earlier peer is kept.
void watchPeer(PeerWatch *watch, uint64_t cookie);

// The calls below read the socket on `port` that takes a datagram from
// `fromPort`, and fail (logged) once it is not the one watch follows.

// Notes what has been dropped so far into watch. False after a logged
// failure (errno set).
bool markPeerDrops(PeerWatch *watch, uint16_t port, uint16_t fromPort);

// 1 when the peer's socket or the loopback device dropped a datagram since
// the mark, 0 when not (or no mark was made), -1 after a logged failure.
int peerDropped(const PeerWatch &watch, uint16_t port, uint16_t fromPort);

// Waits up to ms for what was sent to reach the peer's socket and, with
// `taken`, to be taken off it: 1 when shown, 0 when ms passed first, -2 as
// soon as a drop since the mark is seen, -1 after a logged failure.
int awaitPeer(const PeerWatch &watch, uint16_t port, uint16_t fromPort, int ms, bool taken);

} // namespace hvxasf
