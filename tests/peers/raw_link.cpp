/*
 * Sends and receives whole Ethernet frames of one ethertype through a packet socket. open must
 * succeed before send or recv is used; the destructor closes the descriptor, also after an open
 * that failed halfway. recv waits with poll and passes over the frames this host sent itself.
 */
#include "raw_link.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hvxpeer {

RawLink::~RawLink() {
  if (fd_ >= 0) close(fd_);
}

bool RawLink::open(const std::string& ifname, std::string* err) {
  ifindex_ = static_cast<int>(if_nametoindex(ifname.c_str()));
  if (ifindex_ == 0) {
    *err = "no interface " + ifname;
    return false;
  }
  fd_ = socket(AF_PACKET, SOCK_RAW, htons(0x888E));
  if (fd_ < 0) {
    *err = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(0x888E);
  sll.sll_ifindex = ifindex_;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
    *err = std::string("bind: ") + std::strerror(errno);
    return false;
  }
  // Frames to the PAE group address and to addresses other than our own.
  packet_mreq mr{};
  mr.mr_ifindex = ifindex_;
  mr.mr_type = PACKET_MR_PROMISC;
  // The result is not checked, so the link opens even where promiscuous mode is refused. The
  // kernel drops the membership when the socket closes.
  setsockopt(fd_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);
  return true;
}

bool RawLink::send(const std::vector<uint8_t>& frame) {
  return ::send(fd_, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
}

bool RawLink::recv(std::vector<uint8_t>* frame, int timeoutMs) {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    // An interrupted wait starts over with the full timeout, as does one that met an outgoing
    // frame.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    uint8_t buf[4096];
    sockaddr_ll from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) return false;
    if (from.sll_pkttype == PACKET_OUTGOING) continue;  // our own transmissions
    frame->assign(buf, buf + n);
    return true;
  }
}

}  // namespace hvxpeer
