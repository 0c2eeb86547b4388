// The radio manager's side of its links, for tests that play the radio
// manager against the real agent and kernel module: the messages it exchanges with the
// authentication agent (UDP on loopback, found through the port map) and
// the requests it sends the kernel module (netlink channel 18), with the
// sockets that carry them.  Only what a radio manager needs to bring one AP
// radio up and let its stations in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hvxpeer {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kVemProgId = 5000002;
constexpr uint32_t kZaqProgId = 5000003;
constexpr uint32_t kInstance = 1001;

// Radio manager <-> agent message types.
constexpr uint16_t kRadioSecCfgReq = 0x0600;
constexpr uint16_t kRadioSecCfgRsp = 0x0601;
constexpr uint16_t kRadioEnableInd = 0x0602;
constexpr uint16_t kBroadcastKeyInd = 0x0604;
constexpr uint16_t kStaAuthReq = 0x0606;
constexpr uint16_t kStaAuthRsp = 0x0607;
constexpr uint16_t kRadioResetInd = 0x0617;
constexpr uint16_t kStaAscAuthInd = 0x1909;

// Kernel module requests and answers (channel 18).
constexpr uint16_t kNsChannel = 18;
constexpr uint16_t kSetIfcSpecReq = 0x1300;
constexpr uint16_t kSetIfcSpecRsp = 0x1301;
constexpr uint16_t kSetProtoSpecReq = 0x1304;
constexpr uint16_t kSetProtoSpecRsp = 0x1305;
constexpr uint16_t kSetAuthSpecReq = 0x1308;
constexpr uint16_t kSetAuthSpecRsp = 0x1309;
constexpr uint16_t kFrameInd = 0x1310;
constexpr uint32_t kPolicyAccept = 1, kPolicyDiscard = 2, kPolicyQueue = 3;

// --- Agent messages (big-endian bodies behind the {type, length} header) ---

// Header and body of one datagram.
Bytes vemMessage(uint16_t type, const Bytes& body);
// Body of 0x0600 and 0x0602: radio id, interface name (16 bytes), BSSID.
Bytes radioBody(uint16_t radio, const std::string& ifName, const Bytes& bssid);
// Body of 0x0606 for an open-system station of radio `radio`, not bridged.
Bytes staAuthReqBody(uint16_t aid, const Bytes& mac, uint16_t radio, const Bytes& bssid, const std::string& ssid,
                     const Bytes& ie);
// Body of 0x1909: the station's address, bridge flag 0.
Bytes ascAuthIndBody(const Bytes& mac);

struct SecCfgRsp {
  uint16_t radio = 0;
  Bytes bssid, items, apIe;
  uint32_t secMode = 0;
};
// A whole 0x0601 message; nullopt when a field is cut short.
std::optional<SecCfgRsp> parseSecCfgRsp(const Bytes& msg);

// The group key of a whole 0x0604 message; empty without one.
Bytes groupKeyOf(const Bytes& msg);

struct AuthRsp {
  uint16_t aid = 0, radio = 0;
  Bytes mac;
  uint32_t status = 0xffffffff;  // also when the message is missing or cut short
  Bytes key;                     // the temporal key of the key block, when it holds one
  std::string group, userId;     // the RADIUS group and the 802.1X identity, when sent
};
AuthRsp parseAuthRsp(const Bytes& msg);

// --- Netlink messages: host-order netlink header and radio word, then the
// big-endian {type, length} header and body ---

// msgLen counts the 4-byte message header and the body; `tail` zero bytes
// follow uncounted (the agent's DRV_EAPOL_TX_REQ carries 4).
Bytes nlMessage(uint16_t family, uint16_t type, const Bytes& body, uint32_t pid, uint32_t seq = 1,
                uint32_t devIndex = 0, size_t tail = 0);
// The 24 bytes every filter request begins with: transaction id, interface
// name (16 bytes), direction 0 (inbound).
Bytes nsFilHead(uint32_t transId, const std::string& ifName);
// 0x1300: the radio's interface entry; the radio manager's add-line-port
// request asks for stations discarded by default.
Bytes setIfcSpecBody(uint16_t radio, const std::string& ifName, uint32_t staDefPolicy);
// 0x1308: one station's filter, transaction id aid | radio << 16.
Bytes setAuthSpecBody(uint16_t radio, uint16_t aid, const std::string& ifName, const Bytes& mac,
                      uint32_t policy);
// 0x1304: one protocol filter, frames queued to `pid`.
Bytes setProtoSpecBody(uint32_t transId, const std::string& ifName, uint32_t pid, uint16_t protocol);

struct NsRsp {
  uint16_t type = 0;
  uint32_t transId = 0, status = 0;
};
// An answer {transId, status} of the kernel module, whole netlink message.
std::optional<NsRsp> parseNsRsp(const Bytes& msg);
// The Ethernet frame of an eNS_FIL_FRAME_IND; empty when malformed.
Bytes frameOfInd(const Bytes& msg);

// The radio manager's two sockets: a UDP socket on loopback published in
// the port map as 5000002/1001, and a netlink socket towards the kernel (the
// kernel host under HVX_NL_PEER).  Messages of the agent that a wait passes
// over are kept for a later wait.
class VemLink {
 public:
  VemLink() = default;
  ~VemLink();
  VemLink(const VemLink&) = delete;
  VemLink& operator=(const VemLink&) = delete;

  // Opens both sockets and publishes the UDP port; false with why() set.
  bool open();
  const std::string& why() const { return error; }
  uint16_t udpPort() const { return port; }
  uint32_t nlPid() const { return pid; }
  int udpFd() const { return udp; }
  int nlFd() const { return nl; }

  // To the agent, at the port it published.  False when it has none or the send fails.
  bool sendZaq(uint16_t type, const Bytes& body);
  // The next message of that type from the agent; empty after `ms`.
  Bytes recvZaq(uint16_t type, int ms = 10000);
  // Any message from the agent, kept ones first; empty after `ms`.
  Bytes recvAnyZaq(int ms);
  void drainZaq();

  bool nlSend(const Bytes& msg);
  // The next netlink message of that message type; empty after `ms`.
  Bytes nlRecv(uint16_t type, int ms = 5000);
  // Sends one filter request on channel 18 and waits for its answer (type + 1).
  std::optional<NsRsp> nsRequest(uint16_t type, const Bytes& body, int ms = 5000);

 private:
  // The next datagram on fd of at least `least` bytes whose u16 at typeAt
  // is `type`; others are dropped, or kept in `others`.
  static Bytes recvUntil(int fd, size_t least, size_t typeAt, uint16_t type, int ms, std::vector<Bytes>* others);

  int udp = -1, nl = -1;
  uint16_t port = 0;
  uint32_t pid = 0, seq = 0;
  std::string error;
  std::vector<Bytes> kept;
};

}  // namespace hvxpeer
