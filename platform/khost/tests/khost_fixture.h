// The kernel host as a child process in the test's namespace, and a netlink
// client that talks to it as the daemons do; its control socket at
// $HVX_ROOT/var/khost.ctl.
#pragma once

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "be_bytes.h"
#include "ctl_client.h"

// Each test gets a fresh host process and its own netlink socket. SetUp forks the host, waits for
// its control socket, then binds the netlink socket whose port id goes into every message that nl
// builds. Tests pair send with recv, or use request for one status exchange, while ctlCmd reaches
// the same process by its control socket. A derived fixture that overrides SetUp must call this
// one before using any of them.
class KhostTest : public ::testing::Test {
 protected:
  // Interface options of khost ("-i" values); the default radio has a fixed address.
  virtual std::vector<std::string> interfaces() { return {"wlan0=02:00:00:00:01:00"}; }

  void SetUp() override {
    const char* bin = std::getenv("HVX_BIN");
    const char* root = std::getenv("HVX_ROOT");
    ASSERT_NE(bin, nullptr);
    ASSERT_NE(root, nullptr);
    ctl = std::string(root) + "/var/khost.ctl";
    peer = uint32_t(std::strtoul(std::getenv("HVX_NL_PEER") ? std::getenv("HVX_NL_PEER") : "2113929217", nullptr, 0));
    std::string khost = std::string(bin) + "/khost";
    child = fork();
    if (child == 0) {
      std::vector<std::string> args{"khost"};
      for (const std::string& i : interfaces()) args.insert(args.end(), {"-i", i});
      std::vector<char*> argv;
      // The pointers are taken only once args is complete, since a later insert could move the
      // strings.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(khost.c_str(), argv.data());
      _exit(127);
    }
    // Polls for at most 200 × 20 ms, about 4 seconds.
    for (int i = 0; i < 200 && access(ctl.c_str(), F_OK) != 0; i++) usleep(20000);
    ASSERT_EQ(access(ctl.c_str(), F_OK), 0) << "khost did not start";

    fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK);
    ASSERT_GE(fd, 0);
    sockaddr_nl me{};
    me.nl_family = AF_NETLINK;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof(me)), 0);
    // Binding with port id 0 lets the kernel choose a free one, so it has to be read back.
    socklen_t l = sizeof(me);
    getsockname(fd, reinterpret_cast<sockaddr*>(&me), &l);
    myPid = me.nl_pid;
  }

  // Runs even when SetUp fails part way, hence the checks; kill with a child of -1 would signal
  // every process it may.
  void TearDown() override {
    if (fd >= 0) close(fd);
    if (child > 0) {
      kill(child, SIGTERM);
      int st = 0;
      waitpid(child, &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "khost exit " << st << " (kernel faults?)";
    }
  }

  std::vector<uint8_t> nl(uint16_t family, uint16_t msgType, const std::vector<uint8_t>& body, uint32_t devIndex = 0) {
    return hvxpeer::nlModuleMessage(family, NLM_F_REQUEST, 11, myPid, devIndex, msgType, body);
  }

  // Returns void because ASSERT_EQ needs it.
  void send(const std::vector<uint8_t>& m) {
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = peer;
    ASSERT_EQ(sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), ssize_t(m.size()));
  }

  // Empty after 10 seconds without a message.
  std::vector<uint8_t> recv() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return {};
    std::vector<uint8_t> b(65536);
    ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? size_t(n) : 0);
    return b;
  }

  // The answer's type is the request's plus one, so 0x1300 expects 0x1301; the status is the word
  // at offset 28.
  uint32_t request(uint16_t type, const std::vector<uint8_t>& body) {
    send(nl(18, type, body));
    std::vector<uint8_t> a = recv();
    EXPECT_EQ(a.size(), 32u);
    if (a.size() != 32) return 0xffffffff;
    EXPECT_EQ(hvxpeer::get16(a, 20), type + 1);
    return hvxpeer::get32(a, 28);
  }

  std::string ctlCmd(const std::string& line) {
    std::string out;
    return hvxpeer::ctlCommand(ctl, line, &out) ? out : "ERROR: " + out;
  }

  static std::vector<uint8_t> filHdr(uint32_t trans, uint32_t dir) { return hvxpeer::knsFilHead(trans, "wlan0", dir); }

  pid_t child = -1;
  int fd = -1;
  uint32_t myPid = 0;
  uint32_t peer = 0;
  std::string ctl;
};

