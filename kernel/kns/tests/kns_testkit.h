// Test kit for the kns module: a loaded module on host devices, request
// builders, capture of what the module sends and transmits, and frame
// injection through the netfilter hooks as the wireless module would do it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <hvxk/host.h>
#include "be_bytes.h"
#include "kns.h"

namespace knstest {

using Bytes = std::vector<uint8_t>;

struct Req {
  uint16_t type;
  Bytes body;
};

struct Sent {
  Bytes msg;
  uint32_t pid;
  uint32_t group;
};

// Big-endian writers for request bodies.
using hvxpeer::get16;
using hvxpeer::get32;
using hvxpeer::put16;
using hvxpeer::put32;
uint32_t host32(const Bytes& b, size_t off);
Bytes mac(const char* text);  // "00:11:22:33:44:55"

// Common filter header: transId, 16-byte name (not NUL-terminated when 16 long), direction.
Bytes filHdr(uint32_t trans, const std::string& ifn, uint32_t dir);
Req setIfc(uint32_t trans, const std::string& ifn, uint32_t dir, uint32_t pdef, uint32_t sdef);
Req delIfc(uint32_t trans, const std::string& ifn, uint32_t dir);
Req setProto(uint32_t trans, const std::string& ifn, uint32_t dir, uint32_t policy, uint32_t pid,
             uint32_t group, uint32_t usr, const std::vector<uint32_t>& protos, bool terminate = true);
Req delProto(uint32_t trans, const std::string& ifn, uint32_t dir, const std::vector<uint32_t>& protos);
Req setAuth(uint32_t trans, const std::string& ifn, uint32_t dir, uint32_t policy, uint32_t pid,
            uint32_t group, uint32_t usr, const Bytes& sta);
Req delAuth(uint32_t trans, const std::string& ifn, uint32_t dir, const Bytes& sta);
Req clrStats(uint32_t trans, const std::string& ifn, uint32_t dir);
Req port8021x(uint32_t trans, const std::string& ifn, uint32_t pid, uint32_t group, uint32_t usr);
Req encp(uint16_t type, uint32_t trans, uint32_t value);

// The netlink message around a request; msgLenAdjust changes msgLen only.
Bytes nlmsg(const Req& r, uint32_t pid = 0x4321, uint32_t seq = 7, uint16_t flags = 1,
            uint32_t devIndex = 3, int msgLenAdjust = 0);

// Ethernet frame: dst, src, ethertype, payload of n bytes.
Bytes ethFrame(const Bytes& dst, const Bytes& src, uint16_t type, size_t n = 46);

class Kernel {
 public:
  Kernel();   // host devices wlan0, wlan1, eth0; module not loaded
  ~Kernel();  // unloads, removes the devices, checks nothing is left

  int load(int noRedist = 0);
  void unload();
  bool loaded() const { return loaded_; }

  // One request; returns the handler's result.
  int send(const Req& r, uint32_t pid = 0x4321);
  int sendRaw(const Bytes& msg);
  // The one answer the last request produced (fails the test otherwise).
  Sent answer();
  // Status of the answer to one request.
  uint32_t status(const Req& r);

  // A frame received on dev: inbound hook, then relay hook, then the stack.
  void rx(net_device* dev, const Bytes& frame, unsigned headroom = 128);
  // A frame sent on dev: outbound hook, then the device.
  void tx(net_device* dev, const Bytes& frame, unsigned headroom = 128);
  std::string proc(const std::string& file, int chunk = 4096);

  net_device* wlan0 = nullptr;
  net_device* wlan1 = nullptr;
  net_device* eth0 = nullptr;
  std::vector<Sent> sent;                                  // module to user space
  int sendError = 0;  // what each send returns: a failing one, a negative errno (still recorded in `sent`)
  std::vector<std::pair<std::string, Bytes>> wire;         // frames left on a device
  std::vector<Bytes> up;                                   // frames passed up the stack
  struct kern_census base{};

 private:
  bool loaded_ = false;
};

std::string censusDiff(const struct kern_census& a, const struct kern_census& b);

}  // namespace knstest
