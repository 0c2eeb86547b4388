// Local senders: a process of user nobody on the same machine as the running
// stack (khost, zaq and vem as root, vem_stack.h) tries what only the daemons
// and root's tools may do: read and write the port map, take a daemon's
// port, and send the daemons the agent's, the radio manager's and the
// management messages.  None of it changes a station, the radio or a daemon.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "hvxAsfPortMap.h"
#include "vem_stack.h"

namespace {

using namespace vemstack;
using Bytes = std::vector<uint8_t>;

const char* kSsid = "hvx-senders";
const char* kPass = "senders pass phrase";
const uid_t kNobody = 65534;

Bytes message(uint16_t type, const Bytes& body) {
  Bytes m = {uint8_t(type >> 8), uint8_t(type), uint8_t((4 + body.size()) >> 8), uint8_t(4 + body.size())};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}
Bytes macOf(const std::string& text) {
  Bytes m;
  for (size_t i = 0; i + 1 < text.size(); i += 3) m.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return m;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A loopback UDP socket bound to `port` (0: any); -1 when the bind fails.
int udpAt(uint16_t port, bool reuse) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
void sendTo(int fd, uint16_t port, const Bytes& m) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

class LocalSenders : public Stack {
 protected:
  void writeFiles() override {
    writePskFiles("radio0.persona=1\nradio0.adminStatus=1\nradio0.channelSelectionType=2\nradio0.configuredChannel=6\n",
                  kSsid, kPass);
  }
  void TearDown() override {
    if (vem > 0) stopVem();
    Stack::TearDown();
  }
  // One request from root to vem's port; the reply, empty after 5 s.
  Bytes rootRequest(uint16_t type, const Bytes& body) {
    int fd = udpAt(0, false);
    sendTo(fd, uint16_t(hvxAsfPmGetPort("127.0.0.1", 5000002, 1001, 17)), message(type, body));
    Bytes r(2048);
    pollfd p{fd, POLLIN, 0};
    ssize_t n = poll(&p, 1, 5000) == 1 ? recv(fd, r.data(), r.size(), 0) : -1;
    close(fd);
    r.resize(n > 0 ? size_t(n) : 0);
    return r;
  }
  // Stations vem lists as associated and authorised (0x0102), -1 without an answer.
  int stations() {
    Bytes r = rootRequest(0x0102, {0, 0, 0, 5});
    return r.size() < 8 || r[0] != 0x01 || r[1] != 0x03 ? -1 : int((r.size() - 8) / 20);
  }
  bool authorised(const std::string& bare) { return ctl("proc fil_auth_in").find(bare + "\taccept") != std::string::npos; }
};

// As nobody: the port map can be neither read nor written, neither daemon's
// port can be taken, and what is sent to the daemons is refused with a line
// in their logs: a forged authorisation of a station that never did its
// handshake, the disassociation of an authorised one, radio disable, log
// level, commit and shutdown to vem; the stations' departure, radio disable,
// log level and commit to zaq.
TEST_F(LocalSenders, NobodyChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(waitFor([&] { return radioUp() && vemSays("Persona is Ap - Enabled"); }, 20000)) << ctl("radio show");
  const std::string joined = "02:00:00:00:02:01", silent = "02:00:00:00:02:05";
  ASSERT_TRUE(join(joined, kSsid, kPass));
  // A station that associates but never answers the handshake.
  ASSERT_EQ(ctl("sta add " + silent), "");
  std::string r = ctl("sta assoc " + silent + " aid=5 ssid=" + kSsid + " ie=" + element(bss()["ie"], "30"));
  ASSERT_NE(r.compare(0, 3, "ERR"), 0) << r;
  ASSERT_TRUE(waitFor([&] { return !ctl("sta inbox " + silent).empty(); })) << "no handshake message 1";
  ASSERT_EQ(stations(), 1);
  uint16_t vemPort = uint16_t(hvxAsfPmGetPort("127.0.0.1", 5000002, 1001, 17));
  uint16_t zaqPort = uint16_t(hvxAsfPmGetPort("127.0.0.1", 5000003, 1001, 17));
  ASSERT_GT(vemPort, 0);
  ASSERT_GT(zaqPort, 0);

  const Bytes bssid = macOf(kBssid), all = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // Key block: AES, one pairwise key for the station.
  Bytes keyBlock = Bytes{0, 0, 0, 4, 1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 16} + Bytes(16, 0x11);
  Bytes authRsp = Bytes{0, 5} + macOf(silent) + Bytes{0, 0, 0, 0, 0, 0, 0, uint8_t(keyBlock.size())} + keyBlock +
                  Bytes{0, 0, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0};
  const std::vector<Bytes> toVem = {
      message(0x0607, authRsp),
      message(0x0104, Bytes{0, 0, 0, 1, 0, 12, 0, 7, 0, 6} + macOf(joined)),
      message(0x0106, {0, 0, 0, 2, 0, 2, 0, 9, 0, 8, 0, 0, 0, 2, 0, 8, 0, 8, 0, 0}),
      message(0x0030, {0, 0, 0, 0}),
      message(0x010A, {}),
      message(0x0040, {0, 0x4c, 0x4b, 0x42}),
  };
  const std::vector<Bytes> toZaq = {
      message(0x060A, Bytes{0, 0, 0, 0} + all),
      message(0x0603, Bytes{0, 0} + bssid),
      message(0x0030, {0, 0, 0, 0}),
      message(0x2902, {}),
  };
  size_t vemBefore = readFile(vemLog).size(), zaqBefore = readFile(zaqLog).size();

  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    int found = 0;
    int id = shmget(ftok("/dev/null", 'l'), 0, 0);
    void* at = id < 0 ? (void*)-1 : shmat(id, nullptr, SHM_RDONLY);
    if (at != (void*)-1) found |= 1, shmdt(at);
    at = id < 0 ? (void*)-1 : shmat(id, nullptr, 0);
    if (at != (void*)-1) found |= 2, shmdt(at);
    // From a port of its own; then, sharing the daemons' ports, as each
    // daemon to the other.
    int own = udpAt(0, false);
    for (const Bytes& m : toZaq) sendTo(own, zaqPort, m);
    for (const Bytes& m : toVem) sendTo(own, vemPort, m);
    int asZaq = udpAt(zaqPort, true), asVem = udpAt(vemPort, true);
    if (asZaq >= 0) found |= 4, sendTo(asZaq, vemPort, toVem[0]);
    if (asVem >= 0) found |= 8, sendTo(asVem, zaqPort, toZaq[0]);
    _exit(found);
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  int found = WEXITSTATUS(st);
  EXPECT_EQ(found & 1, 0) << "nobody read the port map";
  EXPECT_EQ(found & 2, 0) << "nobody could write the port map";
  EXPECT_EQ(found & 4, 0) << "nobody took zaq's port";
  EXPECT_EQ(found & 8, 0) << "nobody took vem's port";
  EXPECT_NE(found, 100) << "cannot become nobody";

  // Both daemons have read every datagram: vem's last one is refused, and
  // a root request sent after them is answered.
  EXPECT_TRUE(waitFor([&] { return readFile(zaqLog).find("type 2902 refused", zaqBefore) != std::string::npos; }, 5000))
      << tail(readFile(zaqLog), 20);
  EXPECT_TRUE(waitFor([&] { return readFile(vemLog).find("0x0040 refused", vemBefore) != std::string::npos; }, 5000))
      << tail(readFile(vemLog), 20);
  EXPECT_EQ(stations(), 1);
  std::string vl = readFile(vemLog).substr(vemBefore), zl = readFile(zaqLog).substr(zaqBefore);
  for (const char* t : {"0x0104", "0x0106", "0x0030", "0x010a", "0x0040"})
    EXPECT_NE(vl.find(std::string("Message ") + t + " refused: sender is not root"), std::string::npos) << t;
  EXPECT_NE(vl.find("Message 0x0607 refused: not sent by the agent"), std::string::npos);
  for (const char* t : {"0030", "2902"})
    EXPECT_NE(zl.find(std::string("IPC message type ") + t + " refused: sender is not root"), std::string::npos) << t;
  for (const char* t : {"060a", "0603"})
    EXPECT_NE(zl.find(std::string("IPC message type ") + t + " refused: not sent by VEM"), std::string::npos) << t;

  EXPECT_FALSE(msgSeen("rx QBX_SME_SET_CONTEXT_REQ dev=0 020000000205")) << "the forged key reached the MAC";
  EXPECT_FALSE(authorised("020000000205")) << ctl("proc fil_auth_in");
  EXPECT_TRUE(authorised("020000000201")) << ctl("proc fil_auth_in");
  EXPECT_TRUE(radioUp()) << ctl("radio show");
  EXPECT_EQ(zl.find("Freeing context for STA 020000000201"), std::string::npos);
  EXPECT_EQ(zl.find("Will DISABLE Radio"), std::string::npos);
  EXPECT_EQ(waitpid(vem, nullptr, WNOHANG), 0) << "vem ended";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
