// khost: the kernel host.  See khost.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <hvxk/host.h>

namespace khost {

constexpr int KNS_PF_HOOKS = 1;  // netfilter family shared by the wireless module and kns

class Host;

// The wireless driver (channel 17) and MAC software (channel 19) as the
// daemons see them over netlink.  Each message type has a handler; types
// without one are recorded in the trace only.  Further operations
// (device indication, enable, configuration download, start BSS,
// association announcements, EAPOL delivery to stations, key installs)
// are added as handlers of this table.
class DriverSim {
 public:
  using Handler = std::function<void(Host&, const uint8_t* msg, size_t len, uint32_t from)>;
  DriverSim();
  void receive(Host& h, const uint8_t* msg, size_t len, uint32_t from);
  void on(uint16_t family, uint16_t type, Handler fn) { handlers[{family, type}] = std::move(fn); }

  // Builds a reply that copies bytes 4 to 19 of the request (type, flags,
  // seq, pid, devIndex), with the given message type and body.
  static std::vector<uint8_t> reply(const uint8_t* req, uint16_t family, uint16_t msgType,
                                    const std::vector<uint8_t>& body);

 private:
  std::map<std::pair<uint16_t, uint16_t>, Handler> handlers;
};

struct Station {
  std::vector<uint8_t> mac;
  std::string dev;
};

class Host {
 public:
  int run(int argc, char** argv);
  void trace(const std::string& line);
  void nlSend(const uint8_t* msg, size_t len, uint32_t pid, uint32_t group);
  std::string command(const std::string& line, bool& ok);

 private:
  static Host* self;
  static void ccdSink(void* ctx, const unsigned char* msg, unsigned len, u32 pid, u32 group);
  static void printkSink(void* ctx, const char* line);
  static void wireSink(void* ctx, net_device* dev, const unsigned char* frame, unsigned len);
  static int upFn(sk_buff* skb);
  static int relayFn(sk_buff* skb);
  net_device* device(const std::string& name);
  std::string addDevice(const std::string& name);
  std::string delDevice(const std::string& name);
  std::string inject(net_device* dev, const std::vector<uint8_t>& frame);
  void onNetlink();
  void onControl(int fd);

  int nlFd = -1;
  int ctlFd = -1;
  bool verbose = false;
  std::vector<int> clients;
  std::map<int, std::string> pending;
  std::vector<net_device*> devices;
  std::map<std::string, Station> stations;
  std::vector<std::string> traceLines;
  DriverSim sim;
};

bool parseHex(const std::string& text, std::vector<uint8_t>& out);

}  // namespace khost
