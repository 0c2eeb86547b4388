// khost: the kernel host.  See khost.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <hvxk/host.h>

#include "bypass.h"
#include "raw_link.h"
#include "sta_model.h"

namespace khost {

constexpr int KNS_PF_HOOKS = 1;  // netfilter family shared by the wireless module and kns

class Host;
struct Station;

// Longest control line: the longest frame or option list in hex, with room to spare.
constexpr size_t kMaxCommandLine = 64 * 1024;
// A "wait" lasts at most this long, and sends a keep-alive byte ('.') to its
// client this often until it is answered: a client's time limit on the
// silence between bytes tells a waiting host from one that answers nothing.
constexpr unsigned kMaxWaitSeconds = 3600;
constexpr std::chrono::milliseconds kKeepAlive{1000};

// The wireless driver (channel 17) and MAC software (channel 19) as the
// daemons see them over netlink: one radio (device 0, the host's first
// interface) and the Ethernet device "eth0".  Each request type has a
// handler; types without one are recorded in the trace only.  Every answer
// can be made silent, refused or malformed from the control socket; the
// layouts are those of mac_msgs.h.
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

  // Control commands: drv, answer, meas, radio (see README); the station
  // commands assoc, leave, micfail come through "sta".
  std::string command(Host& h, const std::vector<std::string>& w, bool& ok);
  std::string staAssoc(Host& h, Station& st, const std::vector<std::string>& opts, bool& ok);
  std::string staLeave(Host& h, Station& st, const std::vector<std::string>& opts, bool& ok);
  std::string staMicFailure(Host& h, Station& st, const std::vector<std::string>& opts, bool& ok);
  // A kns request whose answer is made silent or refused: kept from kns
  // (refused: answered with a failing status); false when kns should have it.
  bool knsIntercept(Host& h, const uint8_t* msg, size_t len, uint32_t from);
  // The MAC's view of a station for "sta show": association and key; for a
  // station it no longer holds, the last view the station keeps.
  std::string staShow(const Station& st) const;
  // The group key installed for the broadcast address (empty: none).
  const std::vector<uint8_t>& broadcastKey() const { return groupKey; }

  template <class Req>
  using Parser = std::optional<Req> (*)(const uint8_t*, size_t, std::string*);
  template <class Req>
  using RequestFn = std::function<void(Host&, const Req&, uint32_t devIndex)>;
  using BadFn = std::function<void(Host&, uint32_t devIndex)>;

  enum class Mode { Normal, Silent, Refuse, Malformed };
  struct Answer {
    Mode mode = Mode::Normal;
    uint32_t status = 0;  // the refusal's status; 0: the message's usual refusal
  };
  struct MacSta {
    std::vector<uint8_t> mac;
    uint16_t aid = 0, staIndex = 0;
    bool reassoc = false;
    std::string state;  // indicated, associated, refused, left
    uint32_t cnfStatus = 0;
    std::vector<uint8_t> keyBlock, key;
    uint32_t cipher = 0;
    unsigned keyInstalls = 0;
  };
  struct ChanMeas {
    int8_t rssi = -95;
  };

 private:
  // Sends one message of the simulator to `pid`, as the answer mode of its
  // type says; `status` is replaced by the refusal's when refused.
  void emit(Host& h, uint16_t family, uint16_t type, uint32_t devIndex, std::vector<uint8_t> body, uint32_t pid);
  uint32_t statusFor(uint16_t type, uint32_t ok, uint32_t refused) const;
  // A request handler that gets the request read by `parse` (mac_msgs.h).
  template <class Req>
  void onRequest(uint16_t family, uint16_t type, Parser<Req> parse, RequestFn<Req> fn, BadFn bad = nullptr);
  static void refused(Host& h, uint16_t type, const std::string& why);
  bool silenced(Host& h, uint16_t type) const;
  void sendDeviceInds(Host& h, uint32_t devEvent);
  void sendEthInd(Host& h);
  void sendMeasInd(Host& h, uint32_t devIndex);
  void bssDown(Host& h);
  uint16_t freeAid() const;
  MacSta* findSta(const std::vector<uint8_t>& mac);
  // The MAC lets a station go (state left or refused): its entry is freed,
  // the host's station of that address keeps the last view.
  void depart(Host& h, MacSta* s, const char* state);
  std::string show(Host& h) const;
  uint32_t driverPid() const { return pid17; }
  uint32_t macPid() const { return pid19 ? pid19 : pid17; }

  std::map<std::pair<uint16_t, uint16_t>, Handler> handlers;
  std::map<uint16_t, Answer> answers;  // by message type the simulator sends

  // the driver
  uint32_t pid17 = 0, pid19 = 0;
  bool reg17 = false, reg19 = false, indsSent = false;
  std::string country = "US ";
  std::vector<std::pair<uint8_t, int8_t>> channels;
  uint8_t bands = 1, txChains = 2, rxChains = 2, bondAllowed = 1, extAnt = 0;
  std::vector<uint8_t> ethMac{0x02, 0x00, 0x00, 0x00, 0x0e, 0x00};
  uint32_t ethState = 1;
  std::string ethName = "eth0";
  bool enabling = false, enabled = false, bridgedAtEnable = false;
  unsigned enables = 0, disables = 0;

  // the MAC
  std::vector<uint8_t> image;
  bool imageLoaded = false;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> cfgItems;
  bool bssUp = false;
  uint32_t bssType = 0, secChanPos = 0, dot11Mode = 0, stopReason = 0, switchCount = 0;
  uint8_t channel = 0, cellSizeMaxPower = 0;
  std::string bssSsid, lastSwitch;
  std::vector<std::string> ssids;
  std::vector<uint8_t> apIe, rates, groupBlock, groupKey;
  uint32_t groupCipher = 0;
  unsigned groupInstalls = 0;
  std::vector<MacSta> macStas;  // the stations the MAC holds: indicated or associated
  // measurement
  uint32_t measPeriod = 1000;
  uint16_t radioStations = 0, radioUtil = 0;
  std::map<uint8_t, ChanMeas> chanMeas;
  struct Neighbour {
    std::vector<uint8_t> bssid;
    uint8_t channel = 0, snr = 20;
    int8_t rssi = -70;
    uint16_t dataCount = 0, stations = 0, util = 0;
    std::string ssid;
  };
  std::vector<Neighbour> neighbours;
  std::vector<uint8_t> lastMeasChannels;
  unsigned measurements = 0;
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
  hvxpeer::StaConfig modelCfg;        // a modelled station's supplicant, kept for a new association
  std::string ssid;                   // the SSID it asks for when it associates
  std::vector<uint8_t> assocIe;       // its RSN/WPA element in the association
  std::optional<DriverSim::MacSta> macGone;  // the MAC's last view once it let the station go
};

class Host {
  friend class DriverSim;

 public:
  int run(int argc, char** argv);
  void trace(const std::string& line);
  // Sends one message to a port (or group): 0, or the send's negative errno.
  // A failed send is traced and listed as "txfail ... (send failed: why)".
  int nlSend(const uint8_t* msg, size_t len, uint32_t pid, uint32_t group);
  std::string command(const std::string& line, bool& ok);
  // An EAPOL frame the agent asked the driver to send on radio devIndex:
  // handed to the station whose address is the frame's destination.
  void eapolToStation(uint32_t devIndex, const uint8_t* frame, size_t len);

 private:
  static Host* self;
  static int ccdSink(void* ctx, const unsigned char* msg, unsigned len, u32 pid, u32 group);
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
  // Answers the client's complete lines in order; stops at a wait that is
  // still pending (its later lines wait with it).
  void serve(int fd);
  // "wait SECONDS CONDITION...": "" when it is pending, else its answer
  // line(s) (at once when the condition holds, or refused).
  std::string startWait(int fd, const std::vector<std::string>& w);
  // The condition's words hold now; why holds what did not happen.
  bool holds(const std::vector<std::string>& cond, std::string* why);
  // Answers the waits whose condition holds or whose time passed, and
  // sends keep-alives to the rest; the milliseconds until the next is due.
  int checkWaits();
  std::string procText(const std::string& name);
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
  struct Wait {
    std::vector<std::string> cond;  // the condition's words
    unsigned seconds = 0;
    std::chrono::steady_clock::time_point until, beat;
  };
  std::map<int, Wait> waits;  // by client: its pending wait
  std::vector<net_device*> devices;
  std::map<std::string, Station> stations;  // by address, "02:00:00:00:02:01"
  // Frames stations sent, entering the radio's hooks from the main loop so
  // that a station never answers from inside the driver's handler.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> fromStations;
  std::vector<std::vector<uint8_t>> capture;  // every EAPOL frame carried, for "pcap"
  std::vector<std::string> traceLines;
  std::vector<std::string> msgLines;  // every message on channels 17, 18, 19, in order
  void recordMsg(const char* dir, const uint8_t* msg, size_t len, const std::string& note = "");
  uint32_t ownPort = 0;
  DriverSim sim;
  BypassFiles bypass;
};

bool parseHex(const std::string& text, std::vector<uint8_t>& out);
std::string hexOf(const uint8_t* p, size_t n);
// The address of a real interface of the namespace (sysfs); false without one.
bool realMac(const std::string& name, std::vector<uint8_t>* mac);
// "02:00:00:00:02:01" for six bytes.
std::string macText(const uint8_t* m);

}  // namespace khost
