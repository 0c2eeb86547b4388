/*
 * Builds and parses the radio manager's messages and carries them over two sockets. Body builders
 * append big-endian fields in wire order, vemMessage() or nlMessage() puts the headers in front,
 * and the parsers check lengths before reading by offset. VemLink::open() must succeed before
 * anything is sent or received. Both typed waits go through recvUntil(): agent messages of another
 * type are stored in kept for later, while netlink ones are dropped.
 */
#include "vem_peer.h"

#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "be_bytes.h"
#include "hvxAsfIpc.h"
#include "hvxAsfMisc.h"
#include "hvxAsfPlatform.h"
#include "hvxAsfPortMap.h"
#include "marked_socket.h"

namespace hvxpeer {

namespace {

// The field is 16 bytes whatever the name's length: "wlan0" is followed by 11 zeros. A name of 16
// bytes or more is cut and has no terminating zero.
void putName(Bytes& b, const std::string& name) {
  size_t at = b.size();
  b.resize(at + 16, 0);
  std::memcpy(&b[at], name.data(), std::min<size_t>(name.size(), 16));
}

}  // namespace

Bytes vemMessage(uint16_t type, const Bytes& body) {
  Bytes m;
  put16(m, type);
  // The length counts the 4-byte header too, so a 24-byte radio body gives 28. The body must stay
  // below 65532 bytes to fit the 16-bit field.
  put16(m, uint16_t(body.size() + 4));
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

Bytes radioBody(uint16_t radio, const std::string& ifName, const Bytes& bssid) {
  Bytes b;
  put16(b, radio);
  putName(b, ifName);
  b.insert(b.end(), bssid.begin(), bssid.end());
  return b;
}

// Both addresses are appended as given, so they must be 6 bytes long for the fields behind them to
// stay in place. The SSID length has one byte, the element length two.
Bytes staAuthReqBody(uint16_t aid, const Bytes& mac, uint16_t radio, const Bytes& bssid, const std::string& ssid,
                     const Bytes& ie) {
  Bytes b;
  put16(b, aid);
  b.insert(b.end(), mac.begin(), mac.end());
  put32(b, 0);  // open system
  put16(b, radio);
  b.insert(b.end(), bssid.begin(), bssid.end());
  b.push_back(0);  // not the bridge
  b.push_back(uint8_t(ssid.size()));
  b.insert(b.end(), ssid.begin(), ssid.end());
  put16(b, uint16_t(ie.size()));
  b.insert(b.end(), ie.begin(), ie.end());
  return b;
}

Bytes ascAuthIndBody(const Bytes& mac) {
  Bytes b = mac;
  put32(b, 0);
  return b;
}

std::optional<SecCfgRsp> parseSecCfgRsp(const Bytes& m) {
  // header 4, radio id 2, BSSID 6, items length 2, items, element length 2, element, secMode 4
  if (m.size() < 16 || hvxAsfGet16(m.data()) != kRadioSecCfgRsp) return std::nullopt;
  SecCfgRsp r;
  r.radio = hvxAsfGet16(&m[4]);
  r.bssid.assign(m.begin() + 6, m.begin() + 12);
  size_t n = hvxAsfGet16(&m[12]);
  // The 16 covers the fixed fields up to and including the element length, so the read at 14 + n
  // stays inside the message. With 10 bytes of items, that length sits at 24 and the element
  // starts at 26.
  if (m.size() < 16 + n) return std::nullopt;
  r.items.assign(m.begin() + 14, m.begin() + long(14 + n));
  size_t k = hvxAsfGet16(&m[14 + n]);
  if (m.size() < 16 + n + k + 4) return std::nullopt;
  r.apIe.assign(m.begin() + long(16 + n), m.begin() + long(16 + n + k));
  r.secMode = hvxAsfGet32(&m[16 + n + k]);
  return r;
}

Bytes groupKeyOf(const Bytes& m) {
  // header 4, radio id 2, key block: length 2, cipher 4, count 1, id 1,
  // pairwise 1, flags 4, reserved 8, for-station 1, key length 2, key
  if (m.size() < 30 || m[12] != 1) return {};
  // The count at offset 12 must be exactly 1, because these offsets hold for a block with a single
  // key. A 16-byte key needs a message of 46 bytes.
  size_t kl = hvxAsfGet16(&m[28]);
  if (m.size() < 30 + kl) return {};
  return Bytes(m.begin() + 30, m.begin() + long(30 + kl));
}

// Fields are filled in as far as the message reaches, and the rest keep their defaults. The
// minimum of 25 bytes makes the key count at offset 24 readable.
AuthRsp parseAuthRsp(const Bytes& m) {
  AuthRsp r;
  if (m.size() < 4 + 14 + 7) return r;
  r.aid = hvxAsfGet16(&m[4]);
  r.mac.assign(m.begin() + 6, m.begin() + 12);
  r.radio = hvxAsfGet16(&m[12]);
  r.status = hvxAsfGet32(&m[14]);
  // The key block has the layout groupKeyOf() reads, 12 bytes further on: count at 24, key length
  // at 40, key at 42.
  if (m[24] == 1 && m.size() >= 42) {
    size_t kl = hvxAsfGet16(&m[40]);
    if (m.size() >= 42 + kl) r.key.assign(m.begin() + 42, m.begin() + long(42 + kl));
  }
  // After the key block: group text, cipher, auth type, user id text.
  size_t off = 20 + size_t(hvxAsfGet16(&m[18]));
  if (m.size() < off + 2) return r;
  size_t gl = hvxAsfGet16(&m[off]);
  if (m.size() < off + 2 + gl) return r;
  r.group.assign(m.begin() + long(off + 2), m.begin() + long(off + 2 + gl));
  // Skips the group text with its length word, then the cipher and auth type, 4 bytes each. With a
  // 38-byte key block (22 fixed, 16 key) the group length is at 58, and an empty group puts the
  // user id length at 68.
  off += 2 + gl + 8;
  if (m.size() < off + 2) return r;
  size_t ul = hvxAsfGet16(&m[off]);
  if (m.size() >= off + 2 + ul) r.userId.assign(m.begin() + long(off + 2), m.begin() + long(off + 2 + ul));
  return r;
}

Bytes nlMessage(uint16_t family, uint16_t type, const Bytes& body, uint32_t pid, uint32_t seq, uint32_t devIndex,
                size_t tail) {
  // nlModuleMessage takes the sequence number before the port id, the reverse of this function's
  // own order.
  return nlModuleMessage(family, NLM_F_REQUEST, seq, pid, devIndex, type, body, 0, tail);
}

Bytes nsFilHead(uint32_t transId, const std::string& ifName) {
  return knsFilHead(transId, ifName, 0);  // inbound
}

Bytes setIfcSpecBody(uint16_t radio, const std::string& ifName, uint32_t staDefPolicy) {
  // The radio is the high half and a fixed 1 the low half: radio 2 gives 0x00020001.
  Bytes b = nsFilHead(uint32_t(radio) << 16 | 1, ifName);
  put32(b, 0);  // protocol default: left as it is (accept for a new entry)
  put32(b, staDefPolicy);
  return b;
}

Bytes setAuthSpecBody(uint16_t radio, uint16_t aid, const std::string& ifName, const Bytes& mac, uint32_t policy) {
  Bytes b = nsFilHead(uint32_t(radio) << 16 | aid, ifName);
  put32(b, policy);
  put32(b, 0);  // pid
  put32(b, 0);  // group
  put32(b, 0);  // user data
  b.insert(b.end(), mac.begin(), mac.end());
  return b;
}

Bytes setProtoSpecBody(uint32_t transId, const std::string& ifName, uint32_t pid, uint16_t protocol) {
  Bytes b = nsFilHead(transId, ifName);
  put32(b, kPolicyQueue);
  put32(b, pid);
  put32(b, 0);  // group
  put32(b, 0);  // user data
  // The protocols form a list of 32-bit words closed by a zero, so the one passed in must not be
  // 0.
  put32(b, protocol);
  put32(b, 0);  // end of the list
  return b;
}

std::optional<NsRsp> parseNsRsp(const Bytes& m) {
  if (m.size() < 32) return std::nullopt;
  NsRsp r;
  // The netlink header takes 16 bytes and the radio word 4, which puts the type at 20, the length
  // at 22 and the body at 24.
  r.type = hvxAsfGet16(&m[20]);
  r.transId = hvxAsfGet32(&m[24]);
  r.status = hvxAsfGet32(&m[28]);
  return r;
}

Bytes frameOfInd(const Bytes& ind) {
  // header 24, filter TLV (its length word counts its head), frame TLV:
  // type, length, frame length, offset from the TLV to the frame
  if (ind.size() < 28) return {};
  // The filter's length includes its own head, so adding it to 24 lands on the frame TLV: a length
  // of 28 gives 52. The frame offset counts from there, not from the start of the message.
  size_t tlv = 24 + hvxAsfGet16(&ind[26]);
  if (ind.size() < tlv + 8) return {};
  size_t len = hvxAsfGet16(&ind[tlv + 4]), off = hvxAsfGet16(&ind[tlv + 6]);
  if (tlv + off + len > ind.size()) return {};
  return Bytes(ind.begin() + long(tlv + off), ind.begin() + long(tlv + off + len));
}

// Waits in slices of up to 50 ms and checks the deadline between them, so unrelated traffic cannot
// extend the wait by much. One poll is made even when ms is 0. The caller's least must be at least
// typeAt + 2, or the type would be read past the end.
Bytes VemLink::recvUntil(int fd, size_t least, size_t typeAt, uint16_t type, int ms, std::vector<Bytes>* others) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    Bytes m(65536);
    ssize_t n = hvxtest::recvAsOwner(fd, m.data(), m.size(), 0);
    // The signed comparison also catches a receive error: -1 is below least, where an unsigned one
    // would pass it.
    if (n < ssize_t(least)) continue;
    m.resize(size_t(n));
    if (hvxAsfGet16(&m[typeAt]) == type) return m;
    if (others) others->push_back(std::move(m));
  } while (std::chrono::steady_clock::now() < until);
  return {};
}

VemLink::~VemLink() {
  // port is set once publishing has succeeded, so an entry is withdrawn only if this object made
  // it.
  if (port) hvxAsfPmUnSet(kVemProgId, kInstance, IPPROTO_UDP);
  if (udp >= 0) close(udp);
  if (nl >= 0) close(nl);
}

// The order matters: binding picks the UDP port, getsockname reads it back, and only then can it
// be published. On failure the open descriptors are left to the destructor. Call it once per
// object.
bool VemLink::open() {
  udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (udp < 0 || hvxAsfIpcBindLoopback(udp) != 0 ||
      getsockname(udp, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    error = std::string("UDP socket: ") + std::strerror(errno);
    return false;
  }
  if (hvxAsfPmSet(kVemProgId, kInstance, IPPROTO_UDP, ntohs(sin.sin_port)) != 0) {
    error = "cannot publish the UDP port in the port map";
    return false;
  }
  port = ntohs(sin.sin_port);
  nl = socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK);
  sockaddr_nl me{};
  me.nl_family = AF_NETLINK;
  socklen_t l = sizeof me;
  if (nl < 0 || bind(nl, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
      getsockname(nl, reinterpret_cast<sockaddr*>(&me), &l) != 0) {
    error = std::string("netlink socket: ") + std::strerror(errno);
    return false;
  }
  // The bind asked for port id 0, which lets the kernel choose one. This is the id that requests
  // carry as their sender.
  pid = me.nl_pid;
  return true;
}

bool VemLink::sendZaq(uint16_t type, const Bytes& body) {
  // The port is looked up for every send, so an agent that publishes a different one later is
  // still found.
  int p = hvxAsfPmGetPort("127.0.0.1", kZaqProgId, kInstance, IPPROTO_UDP);
  if (p <= 0) return false;
  Bytes m = vemMessage(type, body);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(uint16_t(p));
  return hvxAsfIpcSendTo(udp, m.data(), int(m.size()), &sin) == int(m.size());
}

// Kept messages are searched first, oldest first, so an earlier message of the same type can
// satisfy this wait. Call drainZaq() beforehand when only a fresh one will do.
Bytes VemLink::recvZaq(uint16_t type, int ms) {
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if (hvxAsfGet16(it->data()) == type) {
      Bytes m = *it;
      kept.erase(it);
      return m;
    }
  return recvUntil(udp, 4, 0, type, ms, &kept);
}

Bytes VemLink::recvAnyZaq(int ms) {
  if (!kept.empty()) {
    Bytes m = kept.front();
    kept.erase(kept.begin());
    return m;
  }
  pollfd p{udp, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return {};
  Bytes m(4096);
  ssize_t n = hvxAsfIpcRecvFrom(udp, m.data(), int(m.size()), 0, nullptr);
  if (n < 4) return {};
  m.resize(size_t(n));
  return m;
}

void VemLink::drainZaq() {
  kept.clear();
  Bytes m(4096);
  while (recv(udp, m.data(), m.size(), MSG_DONTWAIT) > 0) {
  }
}

bool VemLink::nlSend(const Bytes& msg) {
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_pid = hvxAsfNlPeerPortId();
  return sendto(nl, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(msg.size());
}

Bytes VemLink::nlRecv(uint16_t type, int ms) {
  // 24 bytes cover the netlink header, radio word and message header, with the type at 20. With
  // nullptr, other messages are lost, including frame indications that arrive during the wait.
  return recvUntil(nl, 24, 20, type, ms, nullptr);
}

std::optional<NsRsp> VemLink::nsRequest(uint16_t type, const Bytes& body, int ms) {
  if (!nlSend(nlMessage(kNsChannel, type, body, pid, ++seq))) return std::nullopt;
  // Answers are matched by type alone, 0x1308 by 0x1309, so finish one request before sending
  // another of its type. A timeout gives an empty message, which parses to nullopt.
  return parseNsRsp(nlRecv(uint16_t(type + 1), ms));
}

}  // namespace hvxpeer
