// The kernel host as a real process over real netlink sockets, in a private
// network namespace (run through hvx-ns): a client installs the
// EAPOL queue filter and receives a station's EAPOL frame as a frame
// indication; station entries set and deleted over netlink show in
// /proc/kns/fil_auth_in; the driver simulator answers the registration.
// Playing the agent with the test peers' scripted authenticator, the client
// runs the four-way and group-key handshakes with a modelled station and
// with a station on a real interface, through DRV_EAPOL_TX_REQ one way and
// frame indications the other.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "be_bytes.h"
#include "ctl_client.h"
#include "khost_fixture.h"
#include "pcap_io.h"
#include "raw_link.h"
#include "sta_model.h"
#include "test_ap.h"

namespace {

using Bytes = std::vector<uint8_t>;

using hvxpeer::get16;
using hvxpeer::get32;
using hvxpeer::put16;
using hvxpeer::put32;

const Bytes kSta = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST_F(KhostTest, EapolFrameReachesTheQueueFilterOwner) {
  Bytes ifc = filHdr(0x10001, 0);
  put32(ifc, 0);
  put32(ifc, 2);
  EXPECT_EQ(request(0x1300, ifc), 0u);

  // the agent's 76-byte request: queue 0x888E to my port
  Bytes pf = filHdr(0, 0);
  for (uint32_t w : {3u, myPid, 0u, 0u, 0x888Eu, 0u, 0u}) put32(pf, w);
  Bytes msg = nl(18, 0x1304, pf);
  ASSERT_EQ(msg.size(), 76u);
  send(msg);
  Bytes a = recv();
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(get16(a, 20), 0x1305);
  EXPECT_EQ(get32(a, 28), 0u);

  EXPECT_EQ(ctlCmd("sta add 00:11:22:33:44:55 wlan0"), "");
  EXPECT_EQ(ctlCmd("eapol 00:11:22:33:44:55 01010000"), "");
  Bytes ind = recv();
  ASSERT_GE(ind.size(), 84u);
  uint32_t len;
  std::memcpy(&len, ind.data(), 4);
  EXPECT_EQ(len, ind.size());
  EXPECT_EQ(get16(ind, 20), 0x1310);
  EXPECT_EQ(get16(ind, 24), 0x1304);
  EXPECT_EQ(get16(ind, 76), 0x1310);
  uint16_t frameLen = get16(ind, 80), off = get16(ind, 82);
  ASSERT_EQ(frameLen, 18);
  ASSERT_EQ(size_t(76 + off + frameLen), ind.size());
  Bytes frame(ind.begin() + 76 + off, ind.end());
  EXPECT_EQ(Bytes(frame.begin() + 6, frame.begin() + 12), kSta);
  EXPECT_EQ(get16(frame, 12), 0x888E);
  EXPECT_EQ(get32(frame, 14), 0x01010000u);

  // other traffic of the station is held back and counted
  EXPECT_EQ(ctlCmd("send 00:11:22:33:44:55 0800 45000014"), "");
  EXPECT_NE(ctlCmd("proc fil_ifc_in").find("\tdiscard/        1\n"), std::string::npos);
}

TEST_F(KhostTest, StationEntriesShowInProc) {
  Bytes ifc = filHdr(1, 0);
  put32(ifc, 0);
  put32(ifc, 2);
  EXPECT_EQ(request(0x1300, ifc), 0u);
  Bytes set = filHdr(0x2, 0);
  for (uint32_t w : {1u, 0u, 0u, 0u}) put32(set, w);
  set.insert(set.end(), kSta.begin(), kSta.end());
  ASSERT_EQ(set.size(), 46u);
  EXPECT_EQ(request(0x1308, set), 0u);
  std::string text = ctlCmd("proc fil_auth_in");
  EXPECT_NE(text.find("wlan0           \n\t MAC Address\tpolicy        pid    group  usrData  matches\n"
                      "\t001122334455\taccept          0        0        0        0\n"),
            std::string::npos)
      << text;
  Bytes del = filHdr(0x2, 0);
  del.insert(del.end(), kSta.begin(), kSta.end());
  EXPECT_EQ(request(0x130A, del), 0u);
  EXPECT_EQ(ctlCmd("proc fil_auth_in").find("001122334455"), std::string::npos);
  EXPECT_EQ(request(0x130A, del), 0x1802u);
}

TEST_F(KhostTest, DriverRegistrationIsAnswered) {
  for (uint32_t channel : {17u, 19u}) {
    Bytes body(8);
    std::memcpy(&body[0], &channel, 4);
    std::memcpy(&body[4], &myPid, 4);
    send(nl(17, 0x0001, body, 1));
    Bytes r = recv();
    ASSERT_EQ(r.size(), 28u);
    uint16_t fam;
    std::memcpy(&fam, &r[4], 2);
    EXPECT_EQ(fam, 17);
    EXPECT_EQ(get16(r, 20), 0x0002);
    uint32_t got;
    std::memcpy(&got, &r[24], 4);
    EXPECT_EQ(got, channel);
  }
  send(nl(19, 0x1217, Bytes(10)));
  std::string trace = ctlCmd("trace");
  for (int i = 0; i < 50 && trace.find("drv unhandled fam=19 type=0x1217") == std::string::npos; i++) {
    usleep(20000);
    trace = ctlCmd("trace");
  }
  EXPECT_NE(trace.find("drv unhandled fam=19 type=0x1217"), std::string::npos) << trace;
}

// A local user without CAP_NET_ADMIN (nobody, in this test's namespace)
// cannot open a station's data path or take the agent's EAPOL filter: the
// host passes the sender's credentials to the module, which refuses.
TEST_F(KhostTest, UnprivilegedSenderIsRefused) {
  Bytes ifc = filHdr(1, 0);
  put32(ifc, 0);
  put32(ifc, 2);
  EXPECT_EQ(request(0x1300, ifc), 0u);
  Bytes set = filHdr(0x2, 0);
  for (uint32_t w : {1u, 0u, 0u, 0u}) put32(set, w);
  set.insert(set.end(), kSta.begin(), kSta.end());
  Bytes proto = filHdr(3, 0);
  for (uint32_t w : {3u, 0u, 0u, 1u, 0x888Eu, 0u}) put32(proto, w);
  const Bytes reqs[] = {nl(18, 0x1308, set), nl(18, 0x1304, proto)};
  // The child drops to nobody, sends both requests and reports the status
  // words it got (or 0xffffffff) through a pipe.
  int pfd[2];
  ASSERT_EQ(pipe(pfd), 0);
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    close(pfd[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int s = socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK);
    sockaddr_nl me{};
    me.nl_family = AF_NETLINK;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&me), sizeof(me)) != 0) _exit(4);
    socklen_t l = sizeof(me);
    getsockname(s, reinterpret_cast<sockaddr*>(&me), &l);
    for (Bytes m : reqs) {
      std::memcpy(&m[12], &me.nl_pid, 4);  // answers come to this socket
      sockaddr_nl to{};
      to.nl_family = AF_NETLINK;
      to.nl_pid = peer;
      sendto(s, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      uint32_t status = 0xffffffff;
      pollfd p{s, POLLIN, 0};
      Bytes a(64);
      if (poll(&p, 1, 5000) == 1 && ::recv(s, a.data(), a.size(), 0) == 32) status = get32(a, 28);
      if (write(pfd[1], &status, 4) != 4) _exit(5);
    }
    _exit(0);
  }
  close(pfd[1]);
  uint32_t st[2] = {0, 0};
  size_t got = 0;
  for (ssize_t r; got < sizeof st && (r = read(pfd[0], reinterpret_cast<char*>(st) + got, sizeof st - got)) > 0;)
    got += size_t(r);
  EXPECT_EQ(got, sizeof st);
  close(pfd[0]);
  int ws = 0;
  waitpid(kid, &ws, 0);
  ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
  EXPECT_EQ(st[0], 2u);  // invalid request
  EXPECT_EQ(st[1], 2u);
  EXPECT_EQ(ctlCmd("proc fil_auth_in").find("001122334455"), std::string::npos);
  EXPECT_EQ(ctlCmd("proc fil_proto_in").find("888e"), std::string::npos);
  std::string log = ctlCmd("log");
  EXPECT_NE(log.find("kns: request 0x1308 from port"), std::string::npos) << log;
  EXPECT_NE(log.find("refused: no CAP_NET_ADMIN"), std::string::npos) << log;
  // root, with the capability, still may
  EXPECT_EQ(request(0x1308, set), 0u);
}

// Netlink datagrams that are no messages, or whose messages claim more than
// was received, are dropped; the next good request is answered.
TEST_F(KhostTest, MalformedNetlinkIsDropped) {
  Bytes ifc = filHdr(7, 0);
  put32(ifc, 0);
  put32(ifc, 2);
  Bytes good = nl(18, 0x1300, ifc);
  auto withLen = [](Bytes m, uint32_t len) {
    std::memcpy(&m[0], &len, 4);
    return m;
  };
  const Bytes bad[] = {
      Bytes(12, 0xff),                      // shorter than a netlink header
      withLen(good, 0),                     // a length below the header
      withLen(good, uint32_t(good.size() + 1)),  // more than was received
      withLen(good, 0xfffffff0u),
      Bytes(good.begin(), good.begin() + 20),    // channel 18, no message header
      nl(17, 0x0004, Bytes(2)),             // EAPOL transmit without a frame
      nl(19, 0x0001, {}),
  };
  for (const Bytes& b : bad) send(b);
  // a good message behind a bad one in the same datagram is not reached
  Bytes two = withLen(good, 2);
  two.insert(two.end(), good.begin(), good.end());
  send(two);
  EXPECT_EQ(request(0x1300, ifc), 0u);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0) << "an answer to a malformed message";
  std::string trace = ctlCmd("trace");
  EXPECT_NE(trace.find("nl rx malformed netlink header, dropped"), std::string::npos) << trace;
}

// A send that fails is listed as failed, with its error: kns answers a
// request whose header names a port nobody holds in this namespace.
TEST_F(KhostTest, FailedSendIsListedWithItsError) {
  Bytes ifc = filHdr(1, 0);
  put32(ifc, 0);
  put32(ifc, 2);
  Bytes lost = nl(18, 0x1300, ifc);
  const uint32_t nobody = 0x7E00DEAD;
  std::memcpy(&lost[12], &nobody, 4);
  send(lost);
  // answered in order: once this one is, the one before has been sent
  EXPECT_EQ(request(0x1300, ifc), 0u);
  std::string msgs = "\n" + ctlCmd("msgs");
  const std::string answer = "eNS_FIL_SET_IFC_SPEC_RSP dev=0 0000000100000000";
  size_t failed = msgs.find("\ntxfail " + answer + " (send failed: Connection refused)\n");
  EXPECT_NE(failed, std::string::npos) << msgs;
  EXPECT_NE(msgs.find("\ntx " + answer + "\n", failed == std::string::npos ? 0 : failed), std::string::npos) << msgs;
  std::string trace = ctlCmd("trace");
  EXPECT_NE(trace.find("to=" + std::to_string(nobody) + " (send failed: Connection refused)"), std::string::npos)
      << trace;
}

// A connection to the control socket for a test that reads its answer byte
// by byte (a wait's keep-alives), for up to 60 s in all.
struct CtlConn {
  explicit CtlConn(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un ua{};
    ua.sun_family = AF_UNIX;
    std::strncpy(ua.sun_path, path.c_str(), sizeof(ua.sun_path) - 1);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&ua), sizeof(ua)) == 0;
  }
  ~CtlConn() { close(fd); }
  bool say(const std::string& text) { return write(fd, text.data(), text.size()) == ssize_t(text.size()); }
  // Reads until `text` holds `want` (or 60 s have passed, or the end).
  std::string until(const std::string& want) {
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.find(want) == std::string::npos && std::chrono::steady_clock::now() < end && poll(&p, 1, 1000) >= 0) {
      if (!(p.revents & POLLIN)) continue;
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) break;
      text.append(buf, size_t(n));
    }
    return text;
  }
  int fd = -1;
  bool connected = false;
  std::string text;
};

// "wait": answered when its condition holds, at once when it already does,
// refused at once for an argument it cannot take, ERR naming what did not
// happen when its time passes; keep-alives meanwhile; a line after it on the
// same connection waits for it; a client gone mid-wait harms nothing.
TEST_F(KhostTest, WaitAnswersWhenItsConditionHolds) {
  const std::string mac = "00:11:22:33:44:55";
  struct Case {
    std::string line, answer;
  } cases[] = {
      {"wait", "ERROR: ERR usage: wait SECONDS msg PREFIX|filter-open MAC|filter-gone MAC|up IF|radio FIELD|group-key MAC\n"},
      {"wait 5", "ERROR: ERR usage: wait SECONDS msg PREFIX|filter-open MAC|filter-gone MAC|up IF|radio FIELD|group-key MAC\n"},
      {"wait x msg tx", "ERROR: ERR bad seconds (0 to 3600)\n"},
      {"wait -1 msg tx", "ERROR: ERR bad seconds (0 to 3600)\n"},
      {"wait 1.5 msg tx", "ERROR: ERR bad seconds (0 to 3600)\n"},
      {"wait 3601 msg tx", "ERROR: ERR bad seconds (0 to 3600)\n"},
      {"wait 99999999999999999999 msg tx", "ERROR: ERR bad seconds (0 to 3600)\n"},
      {"wait 1 msg", "ERROR: ERR bad message prefix (1 to 255 bytes)\n"},
      {"wait 1 msg " + std::string(300, 'a'), "ERROR: ERR bad message prefix (1 to 255 bytes)\n"},
      {"wait 1 filter-open 00:11:22:33:44", "ERROR: ERR bad address\n"},
      {"wait 1 filter-gone 00:11:22:33:44:5g", "ERROR: ERR bad address\n"},
      {"wait 1 group-key " + mac + " " + mac, "ERROR: ERR bad address\n"},
      {"wait 1 up " + std::string(16, 'w'), "ERROR: ERR bad interface name\n"},
      {"wait 1 radio Group_key", "ERROR: ERR bad field name\n"},
      {"wait 1 radio " + std::string(40, 'g'), "ERROR: ERR bad field name\n"},
      {"wait 1 frobnicate x", "ERROR: ERR unknown condition\n"},
      // the condition already holds, or does not and the time is 0
      {"wait 0 filter-gone " + mac, ""},
      {"wait 0 radio channel", ""},
      {"wait 0 filter-open " + mac, "ERROR: ERR not within 0 s: kns does not let " + mac + "'s data through\n"},
      {"wait 0 radio group_key", "ERROR: ERR not within 0 s: the radio has no group_key\n"},
      {"wait 0 up wlan0", "ERROR: ERR not within 0 s: no frame went up from wlan0\n"},
      {"wait 0 group-key " + mac, "ERROR: ERR not within 0 s: the station " + mac + " does not hold the MAC's group key\n"},
      {"wait 1 msg tx NO_SUCH_MSG", "ERROR: ERR not within 1 s: no message tx NO_SUCH_MSG\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ctlCmd(c.line), c.answer) << c.line;

  // Pending until kns takes the station's filter; the ping behind it waits.
  CtlConn w(ctl);
  ASSERT_TRUE(w.connected);
  ASSERT_TRUE(w.say("wait 3600 filter-open " + mac + "\nping\n"));
  // A wait that nothing ends, and one whose client goes away: keep-alives,
  // and the host goes on.
  CtlConn idle(ctl), gone(ctl);
  ASSERT_TRUE(idle.say("wait 3600 msg tx NO_SUCH_MSG\n"));
  ASSERT_TRUE(gone.say("wait 3600 up wlan0\n"));
  EXPECT_EQ(idle.until(".."), "..");
  close(gone.fd);
  gone.fd = -1;
  EXPECT_EQ(ctlCmd("ping"), "pong\n");
  EXPECT_EQ(w.text, "");
  Bytes ifc = filHdr(1, 0);
  put32(ifc, 0);
  put32(ifc, 2);
  EXPECT_EQ(request(0x1300, ifc), 0u);
  Bytes set = filHdr(0x2, 0);
  for (uint32_t v : {1u, 0u, 0u, 0u}) put32(set, v);
  set.insert(set.end(), kSta.begin(), kSta.end());
  EXPECT_EQ(request(0x1308, set), 0u);
  std::string got = w.until("pong\n");
  got.erase(0, std::min(got.size(), got.find_first_not_of('.')));
  EXPECT_EQ(got, "OK 0\nOK 5\npong\n") << "the wait's keep-alives and answer: " << w.text;
  EXPECT_EQ(ctlCmd("msgs").find("NO_SUCH_MSG"), std::string::npos);
  EXPECT_EQ(idle.text.find_first_not_of('.'), std::string::npos) << idle.text;

  // khostctl: a wait longer than its time limit is no silent host, and
  // its ERR names what did not happen.
  std::string cmd = std::string(std::getenv("HVX_BIN")) + "/khostctl -c " + ctl + " -t 3 wait 5 filter-gone " + mac + " 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof(buf), f)) out.append(buf, n);
  EXPECT_EQ(WEXITSTATUS(pclose(f)), 1);
  EXPECT_EQ(out, "not within 5 s: kns still holds a filter for " + mac + "\n");
}

// The control socket refuses what it cannot take, and stays usable.
TEST_F(KhostTest, ControlLinesAreCheckedAndBounded) {
  struct Case {
    const char* line;
    const char* answer;
  } cases[] = {
      {"inject wlan0 +f", "ERROR: ERR bad frame\n"},
      {"inject wlan0 0g", "ERROR: ERR bad frame\n"},
      {"inject wlan0 abc", "ERROR: ERR bad frame\n"},
      {"inject nosuch0 00", "ERROR: ERR no such device\n"},
      {"sta add +0:11:22:33:44:55 wlan0", "ERROR: ERR bad address\n"},
      {"sta add 00:11:22:33:44 wlan0", "ERROR: ERR bad address\n"},
      {"sta show 00:11:22:33:44:56", "ERROR: ERR no such station\n"},
      {"eapol 00:11:22:33:44:56 0101", "ERROR: ERR no such station\n"},
      {"send 00:11:22:33:44:55 0800 +1", "ERROR: ERR bad payload\n"},
      {"send 00:11:22:33:44:55 10000 00", "ERROR: ERR bad ethertype\n"},
      {"proc ../kns/encp", "ERROR: ERR no such file\n"},
      {"frobnicate", "ERROR: ERR unknown command\n"},
  };
  ASSERT_EQ(ctlCmd("sta add 00:11:22:33:44:55 wlan0"), "");
  for (const Case& c : cases) EXPECT_EQ(ctlCmd(c.line), c.answer) << c.line;

  // a line without end: refused once it is too long, the rest of it
  // skipped, and the next line answered
  int c = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  std::strncpy(ua.sun_path, ctl.c_str(), sizeof(ua.sun_path) - 1);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&ua), sizeof(ua)), 0);
  std::string junk(300 * 1024, 'a');
  std::string reply;
  std::thread reader([&] {
    char buf[256];
    pollfd p{c, POLLIN, 0};
    while (reply.find("pong\n") == std::string::npos && poll(&p, 1, 10000) == 1) {
      ssize_t n = read(c, buf, sizeof(buf));
      if (n <= 0) break;
      reply.append(buf, size_t(n));
    }
  });
  for (size_t off = 0; off < junk.size();) {
    ssize_t w = write(c, junk.data() + off, junk.size() - off);
    if (w <= 0) break;
    off += size_t(w);
  }
  std::string tail = "bbb\nping\n";
  EXPECT_EQ(write(c, tail.data(), tail.size()), ssize_t(tail.size()));
  reader.join();
  close(c);
  EXPECT_EQ(reply, "ERR line too long\nOK 5\npong\n");
}

}  // namespace

namespace {

using hvxpeer::Cipher;

const char* kPass = "correct horse battery";
const char* kSsid = "hvx-psk";
const char* kBssid = "02:00:00:00:01:00";
const char* kStaMac = "02:00:00:00:02:01";

// The client plays the agent: queue filter on wlan0, EAPOL out through the
// driver, frames in as indications.
class KhostAgentTest : public KhostTest {
 protected:
  void SetUp() override {
    KhostTest::SetUp();
    if (HasFatalFailure()) return;
    Bytes ifc = filHdr(0x10001, 0);
    put32(ifc, 0);
    put32(ifc, 2);
    ASSERT_EQ(request(0x1300, ifc), 0u);
    Bytes pf = filHdr(0, 0);
    for (uint32_t w : {3u, myPid, 0u, 0u, 0x888Eu, 0u, 0u}) put32(pf, w);
    send(nl(18, 0x1304, pf));
    Bytes a = recv();
    ASSERT_EQ(a.size(), 32u);
    ASSERT_EQ(get16(a, 20), 0x1305);
  }

  void toStation(const Bytes& frame) { send(nl(17, 0x0004, frame)); }

  // The frame of the next indication; empty when none comes.
  Bytes fromStation() {
    for (;;) {
      Bytes ind = recv();
      if (ind.size() < 84) return {};
      if (get16(ind, 20) != 0x1310) continue;
      size_t len = get16(ind, 80), off = get16(ind, 82);
      if (76 + off + len > ind.size()) return {};
      return Bytes(ind.begin() + long(76 + off), ind.begin() + long(76 + off + len));
    }
  }

  std::string field(const std::string& show, const std::string& key) {
    size_t p = show.find("\n" + key + " ");
    if (show.compare(0, key.size() + 1, key + " ") == 0) p = 0;
    else if (p == std::string::npos) return "";
    else p += 1;
    size_t e = show.find('\n', p);
    return show.substr(p + key.size() + 1, e - p - key.size() - 1);
  }

  hvxpeer::ApConfig apConfig(bool wpa2, Cipher c) {
    hvxpeer::ApConfig cfg;
    cfg.passphrase = kPass;
    cfg.ssid = kSsid;
    cfg.aa = *hvxpeer::parseMac(kBssid);
    cfg.spa = *hvxpeer::parseMac(kStaMac);
    cfg.wpa2 = wpa2;
    cfg.pairwise = cfg.group = c;
    cfg.staIe = hvxpeer::stationIe(wpa2, c, c);
    return cfg;
  }
};

struct ModelCase {
  const char* name;
  bool wpa2;
  Cipher cipher;
};

class ModelledStation : public KhostAgentTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelledStation, CompletesFourWayAndGroupHandshakes) {
  const ModelCase& c = GetParam();
  std::string cipher = c.cipher == Cipher::Ccmp ? "ccmp" : "tkip";
  ASSERT_EQ(ctlCmd(std::string("sta model ") + kStaMac + " wlan0 passphrase=correct%20horse%20battery ssid=hvx-psk proto=" +
                   (c.wpa2 ? "wpa2" : "wpa") + " cipher=" + cipher),
            "");
  hvxpeer::TestAp ap(apConfig(c.wpa2, c.cipher));
  toStation(ap.msg1());
  Bytes msg3 = ap.onMsg2(fromStation());
  ASSERT_FALSE(msg3.empty()) << ap.error();
  toStation(msg3);
  ASSERT_TRUE(ap.onMsg4(fromStation())) << ap.error();
  ap.rekey();
  toStation(ap.group1());
  ASSERT_TRUE(ap.onGroup2(fromStation())) << ap.error();

  std::string show = ctlCmd(std::string("sta show ") + kStaMac);
  EXPECT_EQ(field(show, "state"), "Done");
  EXPECT_EQ(field(show, "tk"), hvxpeer::hex(ap.tk())) << show;
  EXPECT_EQ(field(show, "gtk"), std::to_string(ap.gtkIndex()) + " " + hvxpeer::hex(ap.gtk()));
  EXPECT_EQ(field(show, "ptk_installs"), "1");
  EXPECT_EQ(field(show, "ie"), hvxpeer::hex(hvxpeer::stationIe(c.wpa2, c.cipher, c.cipher)));

  // The capture holds the handshake in order: 1 2 3 4, group 1 2.
  std::string root = std::getenv("HVX_ROOT");
  EXPECT_EQ(ctlCmd("pcap write " + root + "/tmp/eapol.pcap"), "6 frames\n");
  std::vector<Bytes> frames;
  ASSERT_TRUE(hvxpeer::readPcap(root + "/tmp/eapol.pcap", &frames));
  ASSERT_EQ(frames.size(), 6u);
  for (size_t i = 0; i < frames.size(); i++) {
    auto k = hvxpeer::parseEapolKey(frames[i].data(), frames[i].size());
    ASSERT_TRUE(k) << i;
    EXPECT_EQ(hvxpeer::macStr(i % 2 ? k->dst : k->src), kBssid) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ModelledStation,
                         ::testing::Values(ModelCase{"wpa2_ccmp", true, Cipher::Ccmp},
                                           ModelCase{"wpa_tkip", false, Cipher::Tkip},
                                           ModelCase{"wpa2_tkip", true, Cipher::Tkip}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KhostAgentTest, ModelledStationMisbehavesOnRequest) {
  ASSERT_EQ(ctlCmd(std::string("sta model ") + kStaMac + " wlan0 passphrase=correct%20horse%20battery ssid=hvx-psk"), "");
  hvxpeer::TestAp ap(apConfig(true, Cipher::Ccmp));
  EXPECT_EQ(ctlCmd(std::string("sta request ") + kStaMac + " pairwise"), "ERROR: ERR no pairwise key yet\n");

  // A spoiled MIC in message 2, then the same answer again.
  ASSERT_EQ(ctlCmd(std::string("sta set ") + kStaMac + " badmic 1"), "");
  toStation(ap.msg1());
  EXPECT_TRUE(ap.onMsg2(fromStation()).empty());
  EXPECT_EQ(ap.error(), "message 2 MIC");
  ASSERT_EQ(ctlCmd(std::string("sta resend ") + kStaMac), "");
  Bytes again = fromStation();
  Bytes msg3 = ap.onMsg2(again);
  EXPECT_TRUE(msg3.empty()) << "a resent answer keeps its spoiled MIC";

  // A silent station receives and never answers; its log says so.
  hvxpeer::TestAp ap2(apConfig(true, Cipher::Ccmp));
  ASSERT_EQ(ctlCmd(std::string("sta set ") + kStaMac + " silent 1"), "");
  toStation(ap2.msg1());
  std::string log;
  for (int i = 0; i < 100 && log.find("SILENT") == std::string::npos; i++) {
    usleep(20000);
    log = ctlCmd(std::string("sta log ") + kStaMac);
  }
  EXPECT_NE(log.find("SILENT"), std::string::npos) << log;
  ASSERT_EQ(ctlCmd(std::string("sta set ") + kStaMac + " silent 0"), "");
  toStation(ap2.msg1());
  msg3 = ap2.onMsg2(fromStation());
  ASSERT_FALSE(msg3.empty()) << ap2.error();
  toStation(msg3);
  ASSERT_TRUE(ap2.onMsg4(fromStation()));

  // A MIC failure report: Request, Error and MIC set, signed with the KCK.
  ASSERT_EQ(ctlCmd(std::string("sta request ") + kStaMac + " pairwise error"), "");
  Bytes req = fromStation();
  auto k = hvxpeer::parseEapolKey(req.data(), req.size());
  ASSERT_TRUE(k);
  EXPECT_EQ(k->keyInfo & (hvxpeer::kKiRequest | hvxpeer::kKiError | hvxpeer::kKiMic | hvxpeer::kKiPairwise),
            hvxpeer::kKiRequest | hvxpeer::kKiError | hvxpeer::kKiMic | hvxpeer::kKiPairwise);
  Bytes kck(ap2.ptk().begin(), ap2.ptk().begin() + 16);
  EXPECT_TRUE(hvxpeer::verifyEapolKeyMic(req.data(), req.size(), kck));
}

TEST_F(KhostAgentTest, MalformedTransmitRequestsAreDropped) {
  ASSERT_EQ(ctlCmd(std::string("sta add ") + kStaMac + " wlan0"), "");
  Bytes frame(14, 0);
  auto mac = *hvxpeer::parseMac(kStaMac);
  std::copy(mac.begin(), mac.end(), frame.begin());
  Bytes m = nl(17, 0x0004, frame);
  m[22] = 0x01;  // message length beyond the bytes sent
  send(m);
  send(nl(17, 0x0004, Bytes(10, 0)));  // shorter than an Ethernet header
  toStation(frame);                      // the well-formed one arrives
  std::string inbox;
  for (int i = 0; i < 100 && inbox.empty(); i++) {
    usleep(20000);
    inbox = ctlCmd(std::string("sta inbox ") + kStaMac);
  }
  EXPECT_EQ(inbox, hvxpeer::hex(frame) + "\n");
  std::string trace = ctlCmd("trace");
  EXPECT_NE(trace.find("drv DRV_EAPOL_TX_REQ with message length 274 in 38 bytes, dropped"), std::string::npos) << trace;
  EXPECT_NE(trace.find("drv DRV_EAPOL_TX_REQ with message length 14 in 34 bytes, dropped"), std::string::npos);
  EXPECT_EQ(trace.find("malformed netlink header"), std::string::npos) << "messages whose length is no multiple of 4";
  toStation(Bytes{0x02, 0, 0, 0, 9, 9, 2, 0, 0, 0, 1, 0, 0x88, 0x8e});
  for (int i = 0; i < 100 && trace.find("eapol to unknown station 02:00:00:00:09:09 dropped") == std::string::npos; i++) {
    usleep(20000);
    trace = ctlCmd("trace");
  }
  EXPECT_NE(trace.find("eapol to unknown station 02:00:00:00:09:09 dropped"), std::string::npos);
}

// A station on a real interface: a veth end served by the host; the other
// end is the station (here the station model on a raw socket).
TEST_F(KhostAgentTest, PortStationCarriesFramesBothWays) {
  ASSERT_EQ(system((std::string("ip link add sta0 address ") + kStaMac +
                    " type veth peer name stp0 && ip link set sta0 up && ip link set stp0 up")
                       .c_str()),
            0);
  ASSERT_EQ(ctlCmd(std::string("sta port ") + kStaMac + " wlan0 stp0"), "");
  hvxpeer::RawLink link;
  std::string err;
  ASSERT_TRUE(link.open("sta0", &err)) << err;
  hvxpeer::StaConfig sc;
  sc.passphrase = kPass;
  sc.ssid = kSsid;
  sc.aa = *hvxpeer::parseMac(kBssid);
  sc.spa = *hvxpeer::parseMac(kStaMac);
  hvxpeer::StaModel sta(sc);
  hvxpeer::TestAp ap(apConfig(true, Cipher::Ccmp));

  auto stationStep = [&](const Bytes& fromAp) {
    toStation(fromAp);
    Bytes in, out;
    EXPECT_TRUE(link.recv(&in, 10000));
    EXPECT_EQ(in, fromAp);
    EXPECT_EQ(sta.onFrame(in, &out), hvxpeer::StaResult::Reply) << sta.lastError();
    EXPECT_TRUE(link.send(out));
    Bytes got = fromStation();
    EXPECT_EQ(got, out);
    return got;
  };
  Bytes msg3 = ap.onMsg2(stationStep(ap.msg1()));
  ASSERT_FALSE(msg3.empty()) << ap.error();
  ASSERT_TRUE(ap.onMsg4(stationStep(msg3))) << ap.error();
  EXPECT_EQ(sta.tk(), ap.tk());
  std::string show = ctlCmd(std::string("sta show ") + kStaMac);
  EXPECT_NE(show.find("kind port\n"), std::string::npos);
  EXPECT_NE(show.find("rx 2\ntx 2\n"), std::string::npos) << show;
}

}  // namespace
