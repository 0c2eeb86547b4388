// khost: the kernel host.  See khost.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <hvxk/host.h>

#include "raw_link.h"
#include "sta_model.h"

namespace khost {

constexpr int KNS_PF_HOOKS = 1;  // netfilter family shared by the wireless module and kns

class Host;

// Longest control line: the longest frame or option list in hex, with room to spare.
constexpr size_t kMaxCommandLine = 64 * 1024;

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

// A station of a radio.  Plain stations only record what reaches them
// (tests inject their frames with "eapol"/"send"); a modelled station is the
// independent supplicant of the test peers and answers EAPOL-Key frames by
// itself; a port station is a real interface (a veth end) served by a raw
// packet socket, so a real supplicant on the other end is the station.
struct Station {
  enum Kind { Plain, Model, Port };
  Kind kind = Plain;
  std::vector<uint8_t> mac;
  std::string dev;   // the radio's interface its frames enter on
  std::unique_ptr<hvxpeer::StaModel> model;
  std::string port;  // interface name of a port station
  std::unique_ptr<hvxpeer::RawLink> link;
  bool silent = false;   // receives but never answers
  int badMic = 0;        // answers whose MIC is spoiled before they leave
  std::vector<uint8_t> lastAnswer;
  unsigned rx = 0, tx = 0, drops = 0;
  bool refused = false;  // refused message 3 for a changed element (reason 17)
  std::vector<std::string> events;  // what it did, oldest first
  std::vector<std::vector<uint8_t>> inbox;  // frames a plain station received
};

class Host {
 public:
  int run(int argc, char** argv);
  void trace(const std::string& line);
  void nlSend(const uint8_t* msg, size_t len, uint32_t pid, uint32_t group);
  std::string command(const std::string& line, bool& ok);
  // An EAPOL frame the agent asked the driver to send on radio devIndex:
  // handed to the station whose address is the frame's destination.
  void eapolToStation(uint32_t devIndex, const uint8_t* frame, size_t len);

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
  void onPort(Station& st);
  void flushStations();
  void record(const uint8_t* frame, size_t len);
  std::string staCommand(const std::vector<std::string>& w, bool& ok);
  std::string addModel(const std::string& key, const std::vector<uint8_t>& mac, const std::string& dev,
                       const std::vector<std::string>& opts);
  std::string addPort(const std::string& key, const std::vector<uint8_t>& mac, const std::string& dev,
                      const std::string& ifname);
  std::string staShow(const Station& st);
  void staEvent(Station& st, const std::string& text);
  void staAnswer(Station& st, std::vector<uint8_t> frame);

  int nlFd = -1;
  int ctlFd = -1;
  bool verbose = false;
  std::vector<int> clients;
  std::map<int, std::string> pending;
  std::set<int> discarding;  // clients whose overlong line is being skipped
  std::vector<net_device*> devices;
  std::map<std::string, Station> stations;  // by address, "02:00:00:00:02:01"
  // Frames stations sent, entering the radio's hooks from the main loop so
  // that a station never answers from inside the driver's handler.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> fromStations;
  std::vector<std::vector<uint8_t>> capture;  // every EAPOL frame carried, for "pcap"
  std::vector<std::string> traceLines;
  DriverSim sim;
};

bool parseHex(const std::string& text, std::vector<uint8_t>& out);
std::string hexOf(const uint8_t* p, size_t n);
// "02:00:00:00:02:01" for six bytes.
std::string macText(const uint8_t* m);

}  // namespace khost
