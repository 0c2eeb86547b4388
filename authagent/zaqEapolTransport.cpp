// The agent's links that are not RADIUS: the netlink socket towards the
// driver (EAPOL out) and the kernel module (EAPOL in), the queue filter that
// hands a radio's EAPOL frames to the agent, and the loopback UDP server.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "hvxEap.h"
#include "hvxEapol.h"
#include "zaqAgent.h"
#include "zaqStation.h"

tHvxAsfIpc *gZaqServerConn;
tHvxAsfIpc *gZaqNetLink;
uint32_t gZaqNlPid;

namespace {

uint32_t gNlSeq;

// The netlink header and the word after it travel in host order.
void putNlHeader(uint8_t *out, uint32_t length, uint16_t family, uint32_t seq, uint32_t pid, uint32_t devIndex)
{
    uint16_t flags = 1;
    memcpy(out, &length, 4);
    memcpy(out + 4, &family, 2);
    memcpy(out + 6, &flags, 2);
    memcpy(out + 8, &seq, 4);
    memcpy(out + 12, &pid, 4);
    memcpy(out + 16, &devIndex, 4);
}

// Many stations associating together send the agent a burst of requests and
// EAPOL frames: a socket left at the framework's 16 KiB drops most of them.
void raiseRcvBuf(tHvxAsfIpc *ipc, int bytes)
{
    if (hvxAsfIpcSetSockOpt(ipc, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        hvxAsfIpcSetSockOpt(ipc, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

} // namespace

int zaqInitUdpIpc(void)
{
    gZaqServerConn = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
    if (!gZaqServerConn) {
        ZLOG(3, "hvxAsfIpcOpen failed for aaServerConn- %s", strerror(errno));
        return -1;
    }
    if (hvxAsfIpcListen(gZaqServerConn, ZAQ_PROG_ID_ZAQ, ZAQ_INSTANCE) < 0) {
        ZLOG(3, "hvxAsfIpcListen failed for aaServerConn - %s", strerror(errno));
        return -1;
    }
    raiseRcvBuf(gZaqServerConn, 1 << 19);
    hvxAsfIpcFilterSenders(gZaqServerConn, nullptr);
    hvxAsfIpcSetFd(gZaqServerConn, postIpcMessage, gZaqServerConn);
    return 0;
}

int initNetLink(void)
{
    gZaqNetLink = hvxAsfIpcOpen(HVX_ASF_IPC_NETLINK, SOCK_DGRAM, 0);
    if (!gZaqNetLink) {
        ZLOG(3, "hvxAsfIpcOpen failed for netlink- %s", strerror(errno));
        return -1;
    }
    if (hvxAsfIpcConnect(gZaqNetLink, "localhost", 0, -1) < 0) {
        ZLOG(3, "hvxAsfIpcConnect failed for netlink - %s", strerror(errno));
        return -1;
    }
    const struct sockaddr_nl *snl = hvxAsfIpcGetSnl(gZaqNetLink);
    gZaqNlPid = snl ? snl->nl_pid : 0;
    raiseRcvBuf(gZaqNetLink, 1 << 20);
    hvxAsfIpcSetFd(gZaqNetLink, zaqNetLinkRecv, gZaqNetLink);
    return 0;
}

int zaqInitConnections(void)
{
    int rc = zaqInitRadius();
    if (rc < 0)
        return rc;
    rc = initNetLink();
    return rc < 0 ? rc : 0;
}

int zaqBuildProtoSpecReq(uint8_t out[ZAQ_NL_PROTO_SPEC_LEN], int radioId, const char *ifName, uint32_t seq,
                         uint32_t pid)
{
    size_t nameLen = strlen(ifName);
    if (nameLen > ZAQ_IFNAME_LEN)
        return -3;
    memset(out, 0, ZAQ_NL_PROTO_SPEC_LEN);
    putNlHeader(out, ZAQ_NL_PROTO_SPEC_LEN, HVX_NL_FAMILY_KNS, seq, pid, (uint32_t)radioId);
    uint8_t *p = hvxAsfPut16(out + 20, eNS_FIL_SET_PROTO_SPEC_REQ);
    p = hvxAsfPut16(p, 52);
    p = hvxAsfPut32(p, (uint32_t)-radioId);
    memcpy(p, ifName, nameLen); // NUL-padded; 16 characters fill the field
    p += ZAQ_IFNAME_LEN;
    p = hvxAsfPut32(p, eNS_FIL_DIR_IN);
    p = hvxAsfPut32(p, eNS_FIL_POLICY_QUEUE);
    p = hvxAsfPut32(p, pid);
    p = hvxAsfPut32(p, 0);
    p = hvxAsfPut32(p, (uint32_t)radioId);
    p = hvxAsfPut32(p, ZAQ_ETH_P_EAPOL);
    hvxAsfPut32(p, 0);
    return 0;
}

int initNetLinkForRadio(int radioId, const char *ifName, const uint8_t *mac)
{
    ZLOG(7, "Entered for radio {%d, %s, %s}", radioId, ifName, hvxAsfHexStr(mac, 6));
    if (strlen(ifName) > ZAQ_IFNAME_LEN) {
        ZLOG(7, "Interface name %s too long", ifName);
        return -3;
    }
    uint8_t msg[ZAQ_NL_PROTO_SPEC_LEN];
    zaqBuildProtoSpecReq(msg, radioId, ifName, gNlSeq++, gZaqNlPid);
    int rc = hvxAsfIpcSend(gZaqNetLink, msg, sizeof msg);
    if (rc < 0)
        ZLOG(4, "Failed in hvxAsfIpcSend to netlink: %d (%s)", rc, strerror(errno));
    return 0;
}

int zaqStartEapolForRadio(int radioId, const char *ifName, const uint8_t *mac)
{
    int rc = initNetLinkForRadio(radioId, ifName, mac);
    return rc < 0 ? rc : 0;
}

// The kernel module keeps the radio's filter; frames that still come find
// no configured radio and are dropped.
static int shutdownNetLinkForRadio(int, const uint8_t *)
{
    return 0;
}

int zaqShutdownEapolForRadio(int radioId, const uint8_t *mac)
{
    ZLOG(5, "Will shutdown EAPOL for radio {%d, %s}", radioId, hvxAsfHexStr(mac, 6));
    return shutdownNetLinkForRadio(radioId, mac);
}

int zaqGetIfNum(const char *ifName)
{
    int sd = socket(AF_INET, SOCK_DGRAM, 0);
    if (sd < 0) {
        ZLOG(3, "socket call for ioctl failed: %s", strerror(errno));
        return -1;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, ifName, IFNAMSIZ - 1);
    int rc = ioctl(sd, SIOCGIFINDEX, &ifr);
    int saved = errno;
    close(sd);
    if (rc < 0) {
        ZLOG(3, "ioctl failed to get ifindex: %s", strerror(saved));
        return -1;
    }
    return ifr.ifr_ifindex;
}

// The lines of a frame sent, without a function name.
static void logTxEapol(const uint8_t *frame, int frameLen)
{
    hvxAsfLogMsg(6, nullptr, 0, nullptr, " tx: EAPOL : %s", hvxEapolHdrStr(frame));
    if (frameLen >= 22 && frame[15] == 0)
        hvxAsfLogMsg(6, nullptr, 0, nullptr, " tx:   EAP : %s", hvxEapHdrStr(frame + 18));
}

int sendEapolPacketOnNetLink(tHvxAsfPacket *packet, int radioId)
{
    uint8_t *frame = nullptr;
    int frameLen = hvxAsfPacketGetBytes(packet, &frame);
    if (frameLen < 0 || frameLen > ZAQ_NL_MSG_MAX) {
        ZLOG(3, "Write to NetLink returned %d due to %s", -3, "frame too long");
        return -3;
    }
    std::vector<uint8_t> buf(ZAQ_NL_MSG_MAX + 28, 0);
    putNlHeader(buf.data(), (uint32_t)frameLen + 28, HVX_NL_FAMILY_DRV, gNlSeq++, gZaqNlPid, (uint32_t)radioId);
    uint8_t *p = hvxAsfPut16(buf.data() + 20, DRV_EAPOL_TX_REQ);
    p = hvxAsfPut16(p, (uint16_t)(frameLen + 4));
    memcpy(p, frame, (size_t)frameLen);
    int rc = hvxAsfIpcSend(gZaqNetLink, buf.data(), frameLen + 28);
    if (rc < 0) {
        ZLOG(3, "Write to NetLink returned %d due to %s", rc, strerror(errno));
        return rc;
    }
    if (gZaq.logLevel > 5)
        logTxEapol(frame, frameLen);
    return 0;
}

int zaqTxEapol(tHvxAsfPacket *packet, int radioId)
{
    int rc = sendEapolPacketOnNetLink(packet, radioId);
    return rc < 0 ? rc : 0;
}

int zaqParseNlFrameInd(const uint8_t *msg, int received, const uint8_t **frame, int *frameLen)
{
    *frame = nullptr;
    *frameLen = 0;
    if (received < 22) {
        ZLOG(4, "Ignoring bad netlink data packet of len %d", received);
        return -1;
    }
    uint16_t type = hvxAsfGet16(msg + 20);
    if (type == eNS_FIL_SET_PROTO_SPEC_RSP) {
        ZLOG(7, "Got eNS_FIL_SET_PROTO_SPEC_RSP!");
        return 0;
    }
    // The frame item must have come in whole before its fields are read.
    if (received < ZAQ_NL_FRAME_IND_MIN) {
        ZLOG(4, "Ignoring bad netlink data packet of type %d with data len %d while data space is %d", type,
             received, ZAQ_NL_FRAME_IND_MIN);
        return -1;
    }
    int len = hvxAsfGet16(msg + 80);
    int offset = hvxAsfGet16(msg + 82);
    if (len > ZAQ_NL_FRAME_MAX) {
        ZLOG(4, "Ignoring bad netlink data packet of type %d with data len %d while data space is %d", type, len,
             ZAQ_NL_FRAME_MAX);
        return -1;
    }
    int end = ZAQ_NL_FRAME_ITEM_OFF + offset + len;
    if (end > ZAQ_NL_MSG_MAX || end > received) {
        ZLOG(4, "Ignoring bad netlink data packet of type %d with data len %d  and frameOffset %d", type, len,
             offset);
        return -1;
    }
    *frame = msg + ZAQ_NL_FRAME_ITEM_OFF + offset;
    *frameLen = len;
    return 0;
}

int readEapolPacketFromNetLink(tHvxAsfIpc *handle, tHvxAsfPacket **packet)
{
    *packet = nullptr;
    uint8_t msg[ZAQ_NL_MSG_MAX];
    int n = hvxAsfIpcRecv(handle, msg, sizeof msg);
    if (n < 0)
        return n;
    if (gZaq.logLevel > 5)
        ZLOG(7, "Recvd packet of len %d from kernel: \nNetLink Header: %s", n, hvxAsfHexStr(msg, (uint32_t)n));
    const uint8_t *frame = nullptr;
    int frameLen = 0;
    int rc = zaqParseNlFrameInd(msg, n, &frame, &frameLen);
    if (rc < 0 || !frame)
        return rc;
    if (gZaq.logLevel > 5)
        ZLOG(7, "Recvd netlink data packet of type %d and len %d: \nEAPOL Header: %s", hvxAsfGet16(msg + 20),
             frameLen, hvxAsfHexStr(frame, (uint32_t)(frameLen < 18 ? frameLen : 18)));
    if (frameLen == 0)
        return 0; // an empty frame carries nothing to post
    rc = hvxAsfPacketAllocateExplicit(packet, (uint32_t)frameLen, 0);
    if (rc < 0)
        return rc;
    hvxAsfPacketAppendBytes(*packet, frame, frameLen);
    return 0;
}

void zaqNetLinkRecv(void *handle)
{
    tHvxAsfPacket *packet = nullptr;
    if (readEapolPacketFromNetLink(static_cast<tHvxAsfIpc *>(handle), &packet) < 0 || !packet)
        return;
    if (hvxAsfPacketGetLen(packet) < 1 || hvxAsfEventQPost(gZaqEventQ, eZAQ_EV_EAPOL_RX, packet) < 0)
        hvxAsfPacketFree(packet);
}

namespace {

// Seconds between two lines about refused senders: a privileged program
// can send them as fast as it likes.
constexpr unsigned kRefusedLineSecs = 5;
// Their windows outlive a configuration reset, or every commit would open
// new ones under a flood.
tHvxAsfLogLimit gRefusedLine, gDroppedLine;
// Datagrams taken per wake-up, so a flood cannot hold off the EAPOL side.
constexpr int kIpcDrainMax = 64;
// The largest IPC message read.
constexpr int kIpcRecvMax = 1514;

// vem's messages (the 0x06xx family, SYS_READY, STA_ASC_AUTH_IND) come only
// from vem's own socket; every other message only from root (the socket's
// kernel filter took only marked datagrams). Judged from the sender alone:
// a refused datagram costs no allocation.
bool senderAllowed(tHvxAsfIpc *server, int type)
{
    bool vem = (type & 0xFF00) == 0x0600 || type == SYS_READY || type == STA_ASC_AUTH_IND;
    int judged = hvxAsfIpcSenderCheck(server, vem ? ZAQ_PROG_ID_VEM : 0, ZAQ_INSTANCE);
    if (judged == 0)
        return true;
    uint32_t held = 0;
    if (hvxAsfLogLimitPass(&gRefusedLine, kRefusedLineSecs, &held)) {
        char more[48] = "";
        if (held)
            snprintf(more, sizeof more, " (and %u more since the last line)", held);
        ZLOG(3, "IPC message type %.4x refused: %s%s", type,
             judged == -2 ? "its tag is not the system's" : vem ? "not sent by VEM" : "sender is not root", more);
    }
    return false;
}

uint32_t gDroppedHeld;

// Datagrams the kernel dropped before they were queued (without the
// system's mark), or that found the queue full: counted, a line now and then.
void noteDropped(uint32_t dropped)
{
    gDroppedHeld += dropped;
    uint32_t held = 0;
    if (gDroppedHeld && hvxAsfLogLimitPass(&gDroppedLine, kRefusedLineSecs, &held)) {
        ZLOG(3, "%u datagrams dropped unread since the last line: without the system's mark, or past a full queue",
             gDroppedHeld);
        gDroppedHeld = 0;
    }
}

// Posts a datagram whose sender was allowed.
void postOne(const uint8_t *bytes, int n)
{
    if (n == 0) {
        ZLOG(6, "Got 0 bytes from IPC socket!");
        return;
    }
    tHvxAsfPacket *packet = nullptr;
    if (hvxAsfPacketAllocateExplicit(&packet, kIpcRecvMax, 0) < 0)
        return;
    hvxAsfPacketAppendBytes(packet, bytes, n);
    if (hvxAsfEventQPost(gZaqEventQ, eZAQ_EV_IPC_RX, packet) < 0)
        hvxAsfPacketFree(packet);
}

// Each datagram is read whole with its sender, one call, and judged by the
// sender before anything is allocated for it. Refused datagrams are dropped,
// as many as wait (up to a bound), so that they cannot fill the queue vem's
// messages need; the first one allowed is posted, the next on the next
// wake-up.
void drainIpc(tHvxAsfIpc *server)
{
    uint8_t buf[kIpcRecvMax];
    for (int i = 0; i < kIpcDrainMax; i++) {
        int n = hvxAsfIpcRecvNext(server, buf, sizeof buf);
        int err = errno;
        if (n < 0 && err != EMSGSIZE) {
            if (err != EAGAIN)
                ZLOG(4, "Could not read IPC packet: %s", strerror(err));
            return;
        }
        bool allowed = senderAllowed(server, hvxAsfIpcGetMsgType(server) & 0xFFFF);
        if (n < 0) { // too long, already dropped
            if (allowed)
                ZLOG(4, "Could not read IPC packet: %s", strerror(err));
            OPENSSL_cleanse(buf, sizeof buf);
            continue;
        }
        if (allowed)
            postOne(buf, n);
        OPENSSL_cleanse(buf, (size_t)n); // the copy on the stack holds whatever root's tools sent
        if (allowed)
            return;
    }
}

} // namespace

void postIpcMessage(void *handle)
{
    tHvxAsfIpc *server = static_cast<tHvxAsfIpc *>(handle);
    drainIpc(server);
    // Last: what the datagrams just seen say of those dropped before them.
    uint32_t dropped = 0;
    if (hvxAsfIpcFilterSenders(server, &dropped) == 0)
        noteDropped(dropped);
}

int zaqCreateIpcEvent(tHvxZaqIpcEvent **record, tHvxAsfIpc *handle, tHvxAsfPacket *packet)
{
    if (!record || !handle)
        return -4;
    *record = new (std::nothrow) tHvxZaqIpcEvent{handle, packet};
    if (!*record) {
        ZLOG(3, "Could not allocate tHvxZaqIpcEvent!");
        return -2;
    }
    return 0;
}

int zaqGetRadiusPeer(const tHvxZaqIpcEvent *record, uint32_t *address, uint16_t *port)
{
    if (!record || !record->handle || !address || !port)
        return -4;
    return zaqExtractIpv4PeerFromIpc(record->handle, address, port);
}

int zaqExtractIpv4PeerFromIpc(tHvxAsfIpc *handle, uint32_t *address, uint16_t *port)
{
    int fd = handle ? hvxAsfIpcGetSock(handle) : -1;
    if (fd < 0) {
        ZLOG(3, "Got fd=%d from hvxAsfIpcGetSock(...)", fd);
        return -1;
    }
    struct sockaddr_storage peer = {};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &len) < 0) {
        ZLOG(3, "Failed to obtain peer socket address from FD %d - %s", fd, strerror(errno));
        return -1;
    }
    if (peer.ss_family != AF_INET || len < sizeof(struct sockaddr_in)) {
        ZLOG(3, "Peer of FD %d is not an IPv4 endpoint (address family %d)", fd, (int)peer.ss_family);
        return -3;
    }
    const auto *sin = reinterpret_cast<const struct sockaddr_in *>(&peer);
    *address = sin->sin_addr.s_addr;
    *port = ntohs(sin->sin_port);
    return 0;
}

void zaqSetMgmtIpAddr(uint32_t address, uint32_t mask)
{
    uint32_t previous = gZaq.mgmtIpAddr;
    gZaq.mgmtIpAddr = address;
    gZaq.mgmtIpMask = mask;
    free(gZaq.mgmtIpText);
    gZaq.mgmtIpText = nullptr;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address, text, sizeof text)) {
        gZaq.mgmtIpText = strdup(text);
        ZLOG(5, "Setting mgmt IP address to %s/%.8x", text, mask);
    } else {
        ZLOG(4, "Could not get mgmt IP address from numeric %.8x", address);
    }
    if (address != previous)
        zaqResetAllRadiusConnections();
}

uint32_t zaqGetMgmtIpAddr(void)
{
    return gZaq.mgmtIpAddr;
}
