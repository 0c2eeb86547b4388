/* Socket handles (loopback and RADIUS UDP, netlink, packet) and the one
 * select dispatcher of a process. */
#ifndef HVX_ASF_IPC_H
#define HVX_ASF_IPC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Domains accepted by the open operation. */
#define HVX_ASF_IPC_INET 2          /* IPv4 on loopback, marked (see hvxAsfIpcBindLoopback) */
#define HVX_ASF_IPC_NETLINK 16      /* NETLINK_USERSOCK */
#define HVX_ASF_IPC_PACKET 17       /* all protocols on one interface */
#define HVX_ASF_IPC_INET_LOCALADDR 32 /* IPv4 bound to a given local address */

#define HVX_ASF_IPC_MAX_FD 1024

/* The mark (SO_MARK) of every loopback datagram of the system: its sockets'
 * kernel filters drop every datagram without it before it is queued.
 * Setting it takes CAP_NET_ADMIN or CAP_NET_RAW over the user namespace
 * that owns the network namespace, which no ordinary user has; but
 * programs any user may run can hold CAP_NET_RAW, so a datagram is taken
 * only with its tag (below) right as well. A root program outside the
 * system that sends to a daemon (the event notifier) must mark and tag its
 * datagrams too. */
#define HVX_ASF_IPC_MARK 0x68767801u

/* The tag of every loopback datagram of the system, after its message: the
 * first HVX_ASF_IPC_TAG_LEN bytes of HMAC-SHA-256, keyed with the system's
 * key, over the UDP source port and destination port (two bytes each,
 * network order) followed by the message. The key is the
 * HVX_ASF_IPC_KEY_LEN bytes of the file HVX_ASF_IPC_KEY_PATH, root's alone
 * (mode 0400 or 0600) in a directory root's alone to write, made by the
 * first program of the system that needs it after a boot. A mark proves
 * only a capability, which programs any user may run can hold; the tag
 * proves a sender that could read that file. */
#define HVX_ASF_IPC_TAG_LEN 16
#define HVX_ASF_IPC_KEY_LEN 32
#define HVX_ASF_IPC_KEY_DIR "/var/run"
#define HVX_ASF_IPC_KEY_NAME "hvxIpc.key"
#define HVX_ASF_IPC_KEY_PATH HVX_ASF_IPC_KEY_DIR "/" HVX_ASF_IPC_KEY_NAME
/* The tag of a message sent from fromPort to toPort (host order) into tag
 * (HVX_ASF_IPC_TAG_LEN bytes): 0, or -1 (errno set) where the key can be
 * neither read nor made (said once). */
int hvxAsfIpcTag(uint16_t fromPort, uint16_t toPort, const void *buffer, int length, uint8_t *tag);
/* Sends a message on a bare descriptor bound with hvxAsfIpcBindLoopback, as
 * a handle sends it: with the system's tag. The message's length, or -1
 * (errno set). */
struct sockaddr_in;
int hvxAsfIpcSendTo(int sd, const void *buffer, int length, const struct sockaddr_in *to);
/* Reads the next datagram on such a descriptor (flags as for recvfrom, such
 * as MSG_DONTWAIT), its sender in *from when not NULL: the message's length
 * (its tag checked and taken off), or -1 with errno set: EBADMSG for a
 * datagram whose tag is wrong or missing (read and dropped), EMSGSIZE for
 * one longer than size (dropped). */
int hvxAsfIpcRecvFrom(int sd, void *buffer, int size, int flags, struct sockaddr_in *from);

typedef struct tHvxAsfIpc tHvxAsfIpc; /* opaque */
typedef void (*tHvxAsfIpcCallback)(void *userData);

struct sockaddr_nl;

tHvxAsfIpc *hvxAsfIpcOpenWithLocalAddr(int domain, int type, int value, const char *localAddress);
tHvxAsfIpc *hvxAsfIpcOpen(int domain, int type, int value);
int hvxAsfIpcSetSocks(tHvxAsfIpc *ipc);
int hvxAsfIpcSetSockOpt(tHvxAsfIpc *ipc, int level, int option, const void *value, int length);
void hvxAsfIpcClose(tHvxAsfIpc *ipc);
int hvxAsfIpcListen(tHvxAsfIpc *ipc, uint32_t programId, int instance);
/* A stream listener's next connection; for a datagram socket, a handle for
 * the waiting datagram: its header and sender peeked (or taken from
 * hvxAsfIpcPeekNext), read with hvxAsfIpcRecv, answered with hvxAsfIpcSend
 * from the listener's port. Right after hvxAsfIpcRecvNext, a handle for the
 * datagram it read, to answer it: nothing of it is left to read. It reads through the listener's socket, and
 * takes a descriptor of its own only when it needs one: for
 * hvxAsfIpcGetSock or hvxAsfIpcSetFd, or when the listener is closed
 * first. Closing it leaves the listener's socket open. */
tHvxAsfIpc *hvxAsfIpcAccept(tHvxAsfIpc *listener);
/* A netlink handle connects to port id 0, or to the one in HVX_NL_PEER.
 * -1 after a logged failure, errno set: ESRCH when the program given by id
 * is not running (no port published for it, or no socket bound on the one
 * published), EACCES when a socket on its published port is a user's, else
 * the failing call's error. */
int hvxAsfIpcConnect(tHvxAsfIpc *ipc, const char *host, int portOrProgramId, int instance);
/* Whether the program given by id runs, as hvxAsfIpcConnect judges it for a
 * datagram handle to 127.0.0.1: 1 when it may (a port is published for it
 * and a socket is bound on that port), 0 when it is not running, -1 after a
 * logged failure (errno set). For a caller that could not even open its
 * socket. */
int hvxAsfIpcProgramRunning(uint32_t programId, int instance);
/* A handle for a descriptor that is no socket (an eventfd, a pipe), so that
 * the dispatcher can watch it; the caller reads it. Closing the handle
 * closes the descriptor. NULL for a negative descriptor or without memory. */
tHvxAsfIpc *hvxAsfIpcOpenFd(int fd);
/* A datagram handle that sends from owner's socket, so that its peer sees
 * owner's port as the source; connect it like any other (the socket itself
 * stays unconnected, and a peer given by program id is looked up again at
 * each send). Closing it leaves owner's socket open. */
tHvxAsfIpc *hvxAsfIpcOpenShared(tHvxAsfIpc *owner);
/* For a loopback datagram handle whose datagram was peeked (hvxAsfIpcAccept,
 * hvxAsfIpcPeekNext) or read (hvxAsfIpcRecvNext): 0 when it comes from a
 * privileged sender (the socket's kernel filter admits only datagrams with
 * the system's mark, and it carries the system's tag, right for its sender
 * and this port) and, with a program id other than 0, from 127.0.0.1 at
 * the port published as (programId, instance); -2 when its tag is wrong or
 * missing; else -1. A datagram read and so refused is then no longer the one
 * hvxAsfIpcAccept answers. */
int hvxAsfIpcSenderCheck(tHvxAsfIpc *peer, uint32_t programId, int instance);
/* For a datagram handle connected with hvxAsfIpcConnect by program id,
 * before a send whose taking is to be shown (a request without an answer):
 * notes what the peer's sockets and the loopback device have dropped so
 * far, so that the waits below and hvxAsfIpcPeerDropped tell a datagram
 * that may have been dropped. This and the calls below read only the very
 * socket that the connect's lookup found on the peer's port: once it is
 * gone they fail (-1, logged) with errno ESRCH when no socket is on the
 * port, EACCES when a user's is, ESTALE when another of root's is (EINVAL
 * for a handle connected to a port given, which looked up none). 0, or -1
 * after a logged failure (errno set). */
int hvxAsfIpcMarkPeerDrops(tHvxAsfIpc *ipc);
/* 1 when the peer's sockets or the loopback device dropped a datagram since
 * the mark (ours may be among them), 0 when not (or no mark was made), -1
 * after a logged failure. */
int hvxAsfIpcPeerDropped(tHvxAsfIpc *ipc);
/* Waits up to ms until what the handle sent has reached the peer's socket:
 * every processor's input queue, where a loopback datagram waits until the
 * kernel's network work moves it on (within the send unless the kernel
 * defers that work under load), was seen empty after the call. 1 then, 0
 * when ms passed first, -2 as soon as a drop since the mark is seen, -1
 * after a logged failure. Where the kernel does not show those queues, 1
 * at once unless a drop is seen. */
int hvxAsfIpcAwaitPeerQueued(tHvxAsfIpc *ipc, int ms);
/* As hvxAsfIpcAwaitPeerQueued, then until no datagram waits on the peer's
 * socket: the daemons take a datagram off it as they read it. The same
 * results. */
int hvxAsfIpcAwaitPeerQueueEmpty(tHvxAsfIpc *ipc, int ms);
/* Makes an IPv4 datagram socket one of the system's loopback sockets:
 * marked, with a kernel filter that admits only marked datagrams that came
 * in over loopback (attached before the bind, so that nothing else is ever
 * queued), bound to the any address at a port the system chooses, which no
 * other socket can share on an address from which it could send IPv4. A
 * handle also keeps IPv6-only sockets off its port and is never connected
 * (hvxAsfIpcConnect keeps its peer and filters for it); a bare descriptor
 * has nowhere to keep that guard. Its datagrams are sent and read with
 * hvxAsfIpcSendTo and hvxAsfIpcRecvFrom, which add and check the tag. 0, or
 * -1 (errno set; EPERM, said once, where the process may not mark; said
 * once too where the system's key can be neither read nor made). */
int hvxAsfIpcBindLoopback(int sd);
/* For a daemon's loopback datagram socket: has each datagram carry the
 * socket's drop count, so that *dropped (when not NULL) gets the datagrams
 * the socket dropped (unmarked ones, which its kernel filter dropped before
 * they were queued or woke anyone, and any lost to a full queue) before the
 * last datagram that hvxAsfIpcPeekNext or hvxAsfIpcRecvNext saw, since the
 * last call. 0, or -1. */
int hvxAsfIpcFilterSenders(tHvxAsfIpc *ipc, uint32_t *dropped);
/* Peeks the header and sender of the next waiting datagram into the handle
 * without waiting: 1 when one waits, 0 when none, -1 after a logged failure. */
int hvxAsfIpcPeekNext(tHvxAsfIpc *ipc);
/* Reads the next waiting datagram whole, without waiting, and takes its
 * header, sender and the drop count into the handle as hvxAsfIpcPeekNext
 * does, for hvxAsfIpcSenderCheck: one call where a peek and a read take
 * two. Its length (at most size), or -1: errno EAGAIN when none waits,
 * EMSGSIZE for one longer than size (dropped unlogged; its sender and
 * header are still taken). */
int hvxAsfIpcRecvNext(tHvxAsfIpc *ipc, void *buffer, int size);
/* Drops the waiting datagram unread: 0, or -1. */
int hvxAsfIpcDiscard(tHvxAsfIpc *ipc);
/* A datagram handle connected with hvxAsfIpcConnect (IPv4, not shared)
 * reads only its peer's datagrams: those queued before the connect are
 * dropped there, another sender's unread here; with none of the peer's
 * waiting the result is -1 with errno EAGAIN. On one of the system's
 * loopback sockets a datagram is taken only with the system's tag right;
 * another is dropped (said once per handle), and a handle not connected
 * then gets -1 with errno EBADMSG. */
int hvxAsfIpcRecv(tHvxAsfIpc *ipc, void *buffer, int size);
/* The message's length, or -1; on one of the system's loopback sockets the
 * datagram carries the message and its tag. */
int hvxAsfIpcSend(tHvxAsfIpc *ipc, const void *buffer, int length);

/* For unit tests: the /proc texts the waits above read (/proc/net/dev,
 * /proc/net/softnet_stat) come from reader, which fills buf with the text
 * for path and returns its length (at most size), or -1 with errno set;
 * NULL reads the kernel's again. */
typedef int (*tHvxAsfIpcProcReader)(const char *path, char *buf, int size);
void hvxAsfIpcSetProcReader(tHvxAsfIpcProcReader reader);

int hvxAsfIpcInit(void);
void hvxAsfIpcSetFd(tHvxAsfIpc *ipc, tHvxAsfIpcCallback callback, void *userData);
void hvxAsfIpcUnSetFd(tHvxAsfIpc *ipc);
int hvxAsfIpcSetBlockingSelect(void);
/* One cycle: 0, or the error number after a logged failure. */
int hvxAsfIpcDispatch(void);
/* 1 readable, 0 time-out, -1 select failure. */
int hvxAsfIpcCheck(tHvxAsfIpc *ipc, int ms);

int hvxAsfIpcGetSock(tHvxAsfIpc *ipc);
const struct sockaddr_nl *hvxAsfIpcGetSnl(tHvxAsfIpc *ipc);
int hvxAsfIpcGetMsgType(tHvxAsfIpc *ipc);
int hvxAsfIpcGetMsgLen(tHvxAsfIpc *ipc);
/* Bound local UDP/TCP port (host order) of an IPv4 handle, else -1. */
int hvxAsfIpcGetLocalPort(tHvxAsfIpc *ipc);

int hvxAsfIpcMcastJoin(tHvxAsfIpc *ipc, const char *group);
void hvxAsfIpcPrintAddrs(tHvxAsfIpc *ipc);
int hvxAsfIpcPeekHdr(tHvxAsfIpc *ipc);

#ifdef __cplusplus
}
#endif

#endif
