// The radio manager vem end to end, as real processes in a private namespace
// (scripts/hvx-ns): a real bridge "br0" and a veth "wlan0"; khost, the kernel
// host with kns and the driver and MAC simulator; zaq, the authentication
// agent; vem from the files the SDK writes (/var/vemDefaults, /var/1x.conf,
// /var/qbxCfgAp.bin).  The simulator records every message on the driver,
// kernel-module and MAC channels in order; the test reads that record, the
// kns /proc texts, the MAC's view of the BSS and stations, and sysfs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "be_bytes.h"
#include "ctl_client.h"
#include "hvxAsfPortMap.h"
#include "sta_model.h"

namespace {

using Bytes = std::vector<uint8_t>;
using hvxpeer::hex;

const char* kPass = "correct horse battery";
const char* kSsid = "hvx-psk";
const char* kBssid = "02:00:00:00:01:00";
const Bytes kImage = {0x51, 0x42, 0x58, 0x00, 0x01, 0x02, 0x03, 0xfe, 0xff, 0x7f};

std::string env(const char* n) {
  const char* v = getenv(n);
  return v ? v : "";
}
std::string rooted(const std::string& p) { return env("HVX_ROOT") + p; }
std::string readFile(const std::string& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
bool waitFor(const std::function<bool()>& ok, int ms = 15000) {
  for (int t = 0; t < ms; t += 20) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ok();
}
pid_t launch(const std::vector<std::string>& args, const std::string& out,
             const std::vector<std::pair<std::string, std::string>>& vars = {}) {
  pid_t p = fork();
  if (p == 0) {
    for (auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return p;
}
int finish(pid_t& p, int sig) {
  if (p <= 0) return 0;
  kill(p, sig);
  int st = 0;
  waitpid(p, &st, 0);
  p = -1;
  return st;
}
std::string tail(const std::string& s, int lines) {
  size_t p = s.size();
  for (int i = 0; i <= lines && p > 0; i++) {
    p = s.rfind('\n', p - 1);
    if (p == std::string::npos) return s;
  }
  return s.substr(std::min(p + 1, s.size()));
}

std::string defaults(const std::string& extra) {
  return "radio0.persona=1\nradio0.adminStatus=1\nradio0.channelSelectionType=2\nradio0.configuredChannel=6\n"
         "radio0.configuredSecondaryChannel=10\nchannelBondingMode=0\nssId=\"" +
         std::string(kSsid) + "\"\ncountryCode=\"US \"\n" + extra;
}
std::string pskConf(const std::string& modes = "mixedIeMode=2\nwpaEncTypes=0\n") {
  return "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=1\nwpaPsk=\"" + std::string(kPass) + "\"\nssid=\"" +
         kSsid + "\"\n" + modes;
}
// An IPv4 echo request from the station; kns looks at the Ethernet header only.
const char* kPing = "45000054000140004001b6f3c0a80114c0a80101080088e5001c0001";

class VemE2e : public ::testing::Test {
 protected:
  virtual std::string vemDefaults() { return defaults(""); }
  virtual std::string agentConf() { return pskConf(); }

  void SetUp() override {
    ASSERT_EQ(0, system("ip link add br0 type bridge && ip link set br0 up && "
                        "ip link add wlan0 address 02:00:00:00:01:00 type veth peer name wlpeer0 && "
                        "ip link set wlan0 up && ip link set wlpeer0 up && ip link set wlan0 master br0"));
    std::ofstream(rooted("/var/vemDefaults")) << vemDefaults();
    std::ofstream(rooted("/var/1x.conf")) << agentConf();
    std::ofstream(rooted("/var/qbxCfgAp.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(kImage.data()), std::streamsize(kImage.size()));
    ctlPath = rooted("/var/khost.ctl");
    khostLog = rooted("/tmp/khost.log");
    zaqLog = rooted("/tmp/zaq.log");
    vemLog = rooted("/tmp/vem.log");
    khost = launch({env("HVX_BIN") + "/khost", "-i", "wlan0", "-c", ctlPath}, khostLog);
    ASSERT_TRUE(waitFor([&] { return ctl("ping") == "pong\n"; })) << readFile(khostLog);
  }

  void startZaq() {
    zaq = launch({env("HVX_BIN") + "/zaq", "-d", "-v", "7"}, zaqLog);
    ASSERT_TRUE(waitFor([&] { return readFile(zaqLog).find("Started AA") != std::string::npos; }))
        << readFile(zaqLog);
  }
  // zaq, then vem; `scale` speeds vem's clock (HVX_CLOCK_SCALE) so that its
  // 10 s to 300 s timers fall due in a fraction of a second.
  void startStack(bool withZaq = true, const std::string& scale = "") {
    if (withZaq) ASSERT_NO_FATAL_FAILURE(startZaq());
    std::vector<std::pair<std::string, std::string>> vars;
    if (!scale.empty()) vars.emplace_back("HVX_CLOCK_SCALE", scale);
    vem = launch({env("HVX_BIN") + "/vem", "-d", "-c", "-v", "7"}, vemLog, vars);
  }
  bool vemSays(const std::string& text) { return readFile(vemLog).find(text) != std::string::npos; }

  void TearDown() override {
    if (HasFailure())
      std::cerr << "---- vem log tail ----\n" << tail(readFile(vemLog), 80) << "---- zaq log tail ----\n"
                << tail(readFile(zaqLog), 30) << "---- khost msgs ----\n" << tail(ctl("msgs"), 60);
    finish(vem, SIGKILL);
    finish(zaq, SIGKILL);
    int st = finish(khost, SIGTERM);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "khost " << st << "\n" << readFile(khostLog);
  }

  std::string ctl(const std::string& line) {
    std::string out;
    if (hvxpeer::ctlCommand(ctlPath, line, &out)) return out;
    return out.empty() ? "ERR no answer" : out;
  }
  std::map<std::string, std::string> fields(const std::string& text) {
    std::map<std::string, std::string> m;
    std::istringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
      size_t sp = line.find(' ');
      if (sp != std::string::npos && !m.count(line.substr(0, sp))) m[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return m;
  }
  bool msgSeen(const std::string& prefix) { return ("\n" + ctl("msgs")).find("\n" + prefix) != std::string::npos; }

  // The lines of the message record that begin with one of `wanted`, in
  // order: each wanted prefix must appear after the one before it.
  ::testing::AssertionResult inOrder(const std::vector<std::string>& wanted) {
    std::string m = "\n" + ctl("msgs");
    size_t pos = 0;
    for (const std::string& w : wanted) {
      size_t at = m.find("\n" + w, pos);
      if (at == std::string::npos)
        return ::testing::AssertionFailure() << "\"" << w << "\" not found after position " << pos << " in\n" << m;
      pos = at + 1;
    }
    return ::testing::AssertionSuccess();
  }

  bool dataPassed() { return ctl("trace").find("\nup wlan0 ") != std::string::npos; }
  bool radioUp() { return fields(ctl("radio show"))["group_key"] != ""; }

  // One management request to vem over UDP (its port from the port map);
  // the reply, empty when none comes.
  Bytes nmRequest(uint16_t type, const Bytes& body, int waitMs = 5000) {
    int port = hvxAsfPmGetPort("127.0.0.1", 5000002, 1001, 17);
    if (port <= 0) return {};
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Bytes m;
    hvxpeer::put16(m, type);
    hvxpeer::put16(m, uint16_t(4 + body.size()));
    m.insert(m.end(), body.begin(), body.end());
    sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    Bytes r;
    pollfd p{fd, POLLIN, 0};
    if (waitMs > 0 && poll(&p, 1, waitMs) == 1) {
      r.resize(65536);
      ssize_t n = recv(fd, r.data(), r.size(), 0);
      r.resize(n > 0 ? size_t(n) : 0);
    }
    close(fd);
    return r;
  }
  // 0x0106 for radio 0: administrative status 1 or 0; the reply's result.
  uint32_t adminSet(uint16_t status) {
    Bytes b;
    hvxpeer::put32(b, 77);
    hvxpeer::put32(b, 2u << 16 | 9);  // radio index, u16; an item's length counts its 6-byte head
    hvxpeer::put16(b, 8);
    hvxpeer::put16(b, 0);
    hvxpeer::put32(b, 2u << 16 | 8);  // administrative status, u16
    hvxpeer::put16(b, 8);
    hvxpeer::put16(b, status);
    Bytes r = nmRequest(0x0106, b);
    if (r.size() != 18 || hvxpeer::get16(r, 0) != 0x0107 || hvxpeer::get32(r, 4) != 77 ||
        hvxpeer::get32(r, 8) != (3u << 16 | 10))
      return 0xffffffff;
    return hvxpeer::get32(r, 14);
  }

  // A modelled station of the radio's SSID joins: associated by the MAC,
  // authorised through zaq, opened in kns.
  ::testing::AssertionResult join(const std::string& sta, const std::string& proto = "wpa2",
                                  const std::string& cipher = "ccmp") {
    std::string bare = sta;
    bare.erase(std::remove(bare.begin(), bare.end(), ':'), bare.end());
    std::string apIe = fields(ctl("radio show"))["ie"];
    std::string r = ctl("sta model " + sta + " wlan0 passphrase=correct%20horse%20battery ssid=" + kSsid +
                        " proto=" + proto + " cipher=" + cipher + " apie=" + apIe);
    if (!r.empty()) return ::testing::AssertionFailure() << "sta model: " << r;
    r = ctl("sta assoc " + sta);
    if (r.compare(0, 3, "ERR") == 0) return ::testing::AssertionFailure() << "sta assoc: " << r;
    if (!waitFor([&] { return ctl("proc fil_auth_in").find(bare + "\taccept") != std::string::npos; }))
      return ::testing::AssertionFailure() << "not opened in kns\n" << ctl("proc fil_auth_in") << ctl("sta log " + sta);
    return ::testing::AssertionSuccess();
  }
  bool sends(const std::string& sta) {
    ctl("trace clear");
    ctl("send " + sta + " 0800 " + kPing);
    return waitFor([&] { return dataPassed(); }, 300);
  }

  bool inBridge() { return access("/sys/class/net/br0/brif/wlan0", F_OK) == 0; }

  pid_t khost = -1, zaq = -1, vem = -1;
  std::string ctlPath, khostLog, zaqLog, vemLog;
};

// The main road of bring-up with zaq securing the radio.
TEST_F(VemE2e, BringsTheRadioUpAsAnAccessPoint) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(waitFor([&] { return fields(ctl("radio show"))["group_key"] != ""; }, 20000));
  uint32_t c17 = 17, c19 = 19;
  std::string h17 = hex(reinterpret_cast<uint8_t*>(&c17), 4), h19 = hex(reinterpret_cast<uint8_t*>(&c19), 4);
  EXPECT_TRUE(inOrder({"rx DRV_REG_REQ dev=1 " + h17, "rx DRV_REG_REQ dev=1 " + h19, "tx RRM_DEVICE_IND",
                       "rx DRV_ENABLE_REQ dev=0 0000", "tx QBX_CFG_DNLD_REQ", "rx QBX_CFG_DNLD_RSP dev=0 " + hex(kImage),
                       "tx QBX_CFG_DNLD_CNF dev=0 00000001", "tx DRV_ENABLE_RSP dev=0 000000000000", "rx QBX_CFG_SET_REQ",
                       "tx QBX_CFG_SET_CNF dev=0 00000001", "rx QBX_SME_START_BSS_REQ", "tx QBX_SME_START_BSS_RSP dev=0 00000000",
                       "rx eNS_FIL_SET_IFC_SPEC_REQ", "rx eNS_FIL_SET_PROTO_SPEC_REQ", "rx QBX_SME_SET_CONTEXT_REQ dev=0 ffffffffffff0000"}));
  // the radio the driver reported is the namespace's wlan0, with its address
  std::string bare = kBssid;
  bare.erase(std::remove(bare.begin(), bare.end(), ':'), bare.end());
  EXPECT_TRUE(inOrder({"tx RRM_DEVICE_IND dev=0 00000001", "tx RRM_DEVICE_IND dev=0 00000002"}));
  EXPECT_NE(ctl("msgs").find("776c616e30000000000000000000000000000001" + bare), std::string::npos);
  auto bss = fields(ctl("radio show"));
  EXPECT_EQ(bss["bss"], "up");
  EXPECT_EQ(bss["channel"], "6");
  EXPECT_EQ(bss["ssid"], kSsid);
  EXPECT_EQ(bss["ssid_entry"], kSsid);
  // the AP's element is zaq's WPA2-PSK-CCMP element
  EXPECT_EQ(bss["ie"].substr(0, 4), "3014") << bss["ie"];
  EXPECT_EQ(bss["group_key"].size(), 32u);
  std::string ifc = ctl("proc fil_ifc_in");
  EXPECT_NE(ifc.find("wlan0"), std::string::npos) << ifc;
  EXPECT_NE(ifc.find("discard"), std::string::npos) << ifc;
  EXPECT_NE(ctl("proc fil_proto_in").find("888e"), std::string::npos);
  EXPECT_TRUE(inBridge());
  EXPECT_EQ(bss["bridged_at_enable"], "0") << "wlan0 stays out of br0 while the radio is enabled";
  // zaq was asked for the radio's security, then told the radio is up; the
  // group key it announced (0x0604) is the one installed for the broadcast address.
  std::string zl = readFile(zaqLog);
  size_t req = zl.find("\n06:00:00:1c:00:00:77:6c:61:6e:30"), ind = zl.find("\n06:02:00:1c:00:00:77:6c:61:6e:30");
  EXPECT_NE(req, std::string::npos);
  EXPECT_NE(ind, std::string::npos);
  EXPECT_LT(req, ind);
  size_t k = zl.rfind("AA-->VEM: 06:04:");
  ASSERT_NE(k, std::string::npos);
  std::string keyMsg = zl.substr(k + 10, zl.find('\n', k) - k - 10);
  keyMsg.erase(std::remove(keyMsg.begin(), keyMsg.end(), ':'), keyMsg.end());
  EXPECT_EQ(keyMsg.substr(keyMsg.size() - 32), bss["group_key"]);

  // SIGTERM: exit 0, nothing more sent to any peer, no leak.
  ASSERT_TRUE(msgSeen("rx QBX_SME_SET_CONTEXT_REQ"));
  size_t before = ctl("msgs").size();
  int st = finish(vem, SIGTERM);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << "\n" << tail(readFile(vemLog), 40);
  EXPECT_EQ(readFile(vemLog).find("LeakSanitizer"), std::string::npos);
  EXPECT_EQ(ctl("msgs").size(), before);
}

struct FailCase {
  const char* name;
  const char* answer;  // the peer's answer broken; "" for the agent not running
  std::vector<const char*> lines;  // vem's log lines, in order
};

class VemFailure : public VemE2e, public ::testing::WithParamInterface<FailCase> {};

// Each peer answer of the bring-up refused or silent: vem logs why, the AP
// bring-up fails (at once, or when the 30 s AP start timer runs out), the
// radio is taken down and tried again 30 s later; once the peer answers, the
// radio comes up.  vem's clock runs 100 times faster.
TEST_P(VemFailure, BringUpFailsAndIsRetried) {
  const FailCase& c = GetParam();
  bool agent = std::string(c.answer).empty();
  if (!agent) ASSERT_EQ(ctl(std::string("answer ") + c.answer), "");
  ASSERT_NO_FATAL_FAILURE(startStack(!agent, "100"));
  for (const char* l : c.lines) {
    ASSERT_TRUE(waitFor([&] { return vemSays(l); }, 10000)) << l;
  }
  std::string log = readFile(vemLog);
  size_t at = 0;
  for (const char* l : c.lines) {
    at = log.find(l, at);
    ASSERT_NE(at, std::string::npos) << "out of order: " << l;
  }
  ASSERT_TRUE(waitFor([&] { return vemSays("Start Fail Timer Expired"); }, 10000));
  // The retry: the AP is stopped and the radio disabled in the driver before
  // it is enabled again; the failed try never installed a group key.
  const std::vector<std::string> retry = {"rx DRV_ENABLE_REQ", "rx QBX_SME_STOP_BSS_REQ", "rx DRV_DISABLE_REQ",
                                          "rx DRV_ENABLE_REQ"};
  waitFor([&] { return bool(inOrder(retry)); }, 5000);
  EXPECT_TRUE(inOrder(retry));
  std::string m = "\n" + ctl("msgs");
  EXPECT_LT(m.find("\nrx DRV_DISABLE_REQ"), m.find("\nrx QBX_SME_SET_CONTEXT_REQ"));

  if (agent) ASSERT_NO_FATAL_FAILURE(startZaq());
  else ASSERT_EQ(ctl(std::string("answer ") + std::string(c.answer).substr(0, std::string(c.answer).find(' ')) + " normal"), "");
  EXPECT_TRUE(waitFor([&] { return radioUp(); }, 15000)) << "the radio did not come up on a later try";
}

INSTANTIATE_TEST_SUITE_P(
    Peers, VemFailure,
    ::testing::Values(
        FailCase{"driver_enable_refused", "DRV_ENABLE_RSP refuse",
                 {"Driver Enable Response Failed - StatusCode - 1", "Radio Enable Failed for Radio (0)"}},
        FailCase{"driver_enable_silent", "DRV_ENABLE_RSP silent", {"Timer Expired - State RAD_WF_AP_STT"}},
        FailCase{"download_refused", "QBX_CFG_DNLD_CNF refuse",
                 {"Config Dnld Cnf Failed - StatusCode - 2", "Radio Enable Failed for Radio (0)"}},
        FailCase{"download_silent", "QBX_CFG_DNLD_CNF silent", {"Timer Expired - State RAD_WF_AP_STT"}},
        FailCase{"agent_absent", "", {"vemSendAaMsg error", "Timer Expired - State RAD_WF_AP_STT"}},
        FailCase{"config_set_refused", "QBX_CFG_SET_CNF refuse",
                 {"Config Set Cnf Failed - StatusCode - 2", "Mac Config Set Failed for Radio (0)"}},
        FailCase{"config_set_silent", "QBX_CFG_SET_CNF silent", {"Timer Expired - State RAD_WF_AP_STT"}},
        FailCase{"start_bss_refused", "QBX_SME_START_BSS_RSP refuse", {"Start BSS Failed for Radio (0)"}},
        FailCase{"start_bss_silent", "QBX_SME_START_BSS_RSP silent", {"Timer Expired - State RAD_WF_AP_STT"}},
        FailCase{"kernel_entry_refused", "eNS_FIL_SET_IFC_SPEC_RSP refuse", {"Add Line Port Failed for Radio (0)"}},
        FailCase{"kernel_entry_silent", "eNS_FIL_SET_IFC_SPEC_RSP silent", {"Timer Expired - State RAD_WF_AP_STT"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DownCase {
  const char* name;
  int how;  // 0 administrative status 0 then 1, 1 commit request, 2 SIGHUP
};
class VemTearDown : public VemE2e, public ::testing::WithParamInterface<DownCase> {};

// The AP torn down and brought up again: by the administrative status
// (0x0106), the commit request (0x010A) or SIGHUP.  The BSS is stopped, zaq
// told, the radio disabled in the driver and out of br0, the kernel module
// forgets the radio's stations; after the new bring-up an old station's
// frames are held back until it is authorised again.
TEST_P(VemTearDown, StopsTheApAndBringsItUpAgain) {
  const DownCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(waitFor([&] { return radioUp(); }, 20000));
  const std::string sta = "02:00:00:00:02:01";
  ASSERT_TRUE(join(sta));
  ASSERT_TRUE(sends(sta));
  ASSERT_EQ(ctl("msgs clear"), "");
  size_t zaqBefore = readFile(zaqLog).size();

  if (c.how == 0) {
    EXPECT_EQ(adminSet(0), 0u);
    ASSERT_TRUE(waitFor([&] { return msgSeen("tx DRV_DISABLE_RSP"); })) << ctl("msgs");
    EXPECT_TRUE(inOrder({"rx QBX_SME_STOP_BSS_REQ", "rx DRV_DISABLE_REQ"}));
    EXPECT_TRUE(waitFor([&] { return !inBridge(); }, 3000)) << "wlan0 still in br0";
    EXPECT_TRUE(waitFor([&] { return readFile(zaqLog).find("\n06:03:", zaqBefore) != std::string::npos; }, 3000))
        << "zaq was not told the radio is down";
    EXPECT_EQ(ctl("proc fil_auth_in").find("020000000201"), std::string::npos) << ctl("proc fil_auth_in");
    EXPECT_NE(fields(ctl("radio show"))["bss"], "up");
    ASSERT_EQ(ctl("msgs clear"), "");
    EXPECT_EQ(adminSet(1), 0u);
  } else if (c.how == 1) {
    EXPECT_TRUE(nmRequest(0x010A, {}, 300).empty()) << "the commit request has no reply";
  } else {
    kill(vem, SIGHUP);
  }
  ASSERT_TRUE(waitFor([&] { return msgSeen("tx QBX_SME_SET_CONTEXT_RSP dev=0 ffffffffffff"); }, 20000)) << ctl("msgs");
  if (c.how != 0)
    EXPECT_TRUE(inOrder({"rx QBX_SME_STOP_BSS_REQ", "rx DRV_DISABLE_REQ", "rx DRV_ENABLE_REQ", "rx QBX_SME_START_BSS_REQ",
                         "rx eNS_FIL_SET_IFC_SPEC_REQ", "rx QBX_SME_SET_CONTEXT_REQ dev=0 ffffffffffff"}));
  else
    EXPECT_TRUE(inOrder({"rx DRV_ENABLE_REQ", "rx QBX_SME_START_BSS_REQ", "rx eNS_FIL_SET_IFC_SPEC_REQ",
                         "rx QBX_SME_SET_CONTEXT_REQ dev=0 ffffffffffff"}));
  EXPECT_TRUE(waitFor([&] { return inBridge(); }, 3000));
  EXPECT_EQ(fields(ctl("radio show"))["bss"], "up");
  // The old station is no longer let through ...
  EXPECT_EQ(ctl("proc fil_auth_in").find("020000000201"), std::string::npos) << ctl("proc fil_auth_in");
  EXPECT_FALSE(sends(sta)) << "a station of the old BSS passed data before it was authorised again";
  // ... until it joins again.
  ASSERT_TRUE(join(sta));
  EXPECT_TRUE(sends(sta));
}

INSTANTIATE_TEST_SUITE_P(Ways, VemTearDown,
                         ::testing::Values(DownCase{"admin_status", 0}, DownCase{"commit", 1}, DownCase{"sighup", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StaCase {
  const char* name;
  const char* modes;  // zaq's element and cipher choice
  const char* proto;
  const char* cipher;
  bool wpa2;
};

class VemStation : public VemE2e, public ::testing::WithParamInterface<StaCase> {
 protected:
  std::string agentConf() override { return pskConf(GetParam().modes); }
};

// The road of one station: associated by the MAC, confirmed at once,
// authorised through zaq's four-way handshake, keyed in the MAC with zaq's
// key block unchanged, opened in kns, told to zaq; its data dropped before
// and passing after; it leaves and its data drops again.
TEST_P(VemStation, JoinsAndLeaves) {
  const StaCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(waitFor([&] { return radioUp(); }, 20000)) << ctl("radio show");
  const std::string sta = "02:00:00:00:02:01", bare = "020000000201";
  std::string apIe = fields(ctl("radio show"))["ie"];
  ASSERT_EQ(ctl("sta model " + sta + " wlan0 passphrase=correct%20horse%20battery ssid=" + kSsid + " proto=" + c.proto +
                " cipher=" + c.cipher + " apie=" + apIe),
            "");
  ctl("trace clear");
  ctl(std::string("send ") + sta + " 0800 " + kPing);
  EXPECT_FALSE(dataPassed()) << "a data frame of an unassociated station passed";
  ASSERT_EQ(ctl("msgs clear"), "");
  ASSERT_EQ(ctl("sta assoc " + sta), "2\n");
  ASSERT_TRUE(waitFor([&] { return ctl("proc fil_auth_in").find(bare + "\taccept") != std::string::npos; }))
      << ctl("proc fil_auth_in") << ctl("sta log " + sta);
  EXPECT_TRUE(inOrder({"tx QBX_SME_ASSOC_IND", "rx QBX_SME_ASSOC_CNF dev=0 " + bare + "000000000002",
                       "rx DRV_EAPOL_TX_REQ", "rx QBX_SME_SET_CONTEXT_REQ dev=0 " + bare + "0002",
                       "tx QBX_SME_SET_CONTEXT_RSP dev=0 " + bare + "000000000002", "rx eNS_FIL_SET_AUTH_SPEC_REQ",
                       "tx eNS_FIL_SET_AUTH_SPEC_RSP"}));
  auto s = fields(ctl("sta show " + sta));
  EXPECT_EQ(s["state"], "Done");
  EXPECT_EQ(s["mac_state"], "associated");
  EXPECT_EQ(s["mac_key"], s["tk"]) << "the key in the MAC is the station's own";
  EXPECT_EQ(s["mac_key"].size(), c.wpa2 ? 32u : 64u);
  EXPECT_EQ(s["gtk"].substr(2), fields(ctl("radio show"))["group_key"]);
  ctl("trace clear");
  ctl(std::string("send ") + sta + " 0800 " + kPing);
  EXPECT_TRUE(waitFor([&] { return dataPassed(); }, 3000)) << "the authorised station's data frame";

  // It leaves: the MAC's indication, kns closes its path, its data drops.
  ASSERT_EQ(ctl("sta leave " + sta), "");
  EXPECT_TRUE(waitFor([&] { return ctl("proc fil_auth_in").find(bare) == std::string::npos; }))
      << ctl("proc fil_auth_in");
  EXPECT_TRUE(inOrder({"tx QBX_SME_DISASSOC_IND", "rx eNS_FIL_DEL_AUTH_SPEC_REQ"}));
  ctl("trace clear");
  ctl(std::string("send ") + sta + " 0800 " + kPing);
  EXPECT_FALSE(waitFor([&] { return dataPassed(); }, 500)) << "a departed station's data passed";
}

INSTANTIATE_TEST_SUITE_P(Psk, VemStation,
                         ::testing::Values(StaCase{"wpa2_psk_ccmp", "mixedIeMode=2\nwpaEncTypes=0\n", "wpa2", "ccmp", true},
                                           StaCase{"wpa_psk_tkip", "mixedIeMode=1\nwpaEncTypes=1\n", "wpa", "tkip", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
