// The radio manager vem end to end, as real processes in a private namespace
// (hvx-ns): a real bridge "br0" and a veth "wlan0"; khost, the kernel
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
#include <set>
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
#include "e2e_proc.h"
#include "freeradius_conf.h"
#include "hvxAsfIpc.h"
#include "hvxAsfPortMap.h"
#include "sta_model.h"
#include "vem_stack.h"

namespace {

using e2e::env;
using e2e::finish;
using e2e::start;
using e2e::readFile;
using e2e::rooted;
using e2e::tail;
using e2e::waitFor;
using e2e::waitUntil;
using vemstack::fields;
using vemstack::loudExcept;

using Bytes = std::vector<uint8_t>;
using hvxpeer::hex;

const char* kPass = "correct horse battery";
const char* kSsid = "hvx-psk";
const Bytes kImage = {0x51, 0x42, 0x58, 0x00, 0x01, 0x02, 0x03, 0xfe, 0xff, 0x7f};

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

class VemE2e : public vemstack::Stack {
 protected:
  virtual std::string vemDefaults() { return defaults(""); }
  virtual std::string agentConf() { return pskConf(); }

  void writeFiles() override {
    std::ofstream(rooted("/var/vemDefaults")) << vemDefaults();
    std::ofstream(rooted("/var/1x.conf")) << agentConf();
    std::ofstream(rooted("/var/qbxCfgAp.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(kImage.data()), std::streamsize(kImage.size()));
  }

  // zaq, then vem; `scale` speeds vem's clock (HVX_CLOCK_SCALE) so that its
  // 10 s to 300 s timers fall due in a fraction of a second.
  void startStack(bool withZaq = true, const std::string& scale = "") {
    if (withZaq) {
      ASSERT_NO_FATAL_FAILURE(startZaq());
    }
    std::vector<std::pair<std::string, std::string>> vars;
    if (!scale.empty()) vars.emplace_back("HVX_CLOCK_SCALE", scale);
    vem = start({env("HVX_BIN") + "/vem", "-d", "-c", "-v", "7"}, vemLog, vars);
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << failureNotes(80, 60);
    // vem ends on SIGTERM with 0 and, in the sanitizer build, no leak,
    // whatever the test put it through
    if (vem > 0) {
      int vst = finish(vem, SIGTERM);
      EXPECT_TRUE(WIFEXITED(vst) && WEXITSTATUS(vst) == 0) << "vem " << vst << "\n" << tail(readFile(vemLog), 40);
      std::string vl = readFile(vemLog);
      size_t leak = vl.find("LeakSanitizer");
      EXPECT_EQ(leak, std::string::npos) << vl.substr(leak == std::string::npos ? 0 : leak, 3000);
    }
    finish(zaq, SIGKILL);
    int st = finish(khost, SIGTERM);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "khost " << st << "\n" << readFile(khostLog);
    e2e::stopStrays();
  }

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
  // The AP is up in vem's own view (not only in the MAC's): stations are
  // admitted from here on.
  bool apEnabled() { return vemSays("Persona is Ap - Enabled"); }
  bool radioUp() override { return apEnabled() && fields(ctl("radio show"))["group_key"] != ""; }

  // One management request to vem over UDP (its port from the port map);
  // the reply, empty when none comes (waited for as long as vem takes, or
  // `waitMs` where none must come).
  Bytes nmRequest(uint16_t type, const Bytes& body, int waitMs = e2e::kDaemonsMs) {
    int fd = nmSend(type, body);
    if (fd < 0) return {};
    Bytes r = nmReply(fd, waitMs);
    close(fd);
    return r;
  }
  // The request sent from a new socket, whose descriptor is returned for
  // the reply (nmReply); -1 when vem has no port.
  int nmSend(uint16_t type, const Bytes& body) {
    int port = hvxAsfPmGetPort("127.0.0.1", 5000002, 1001, 17);
    if (port <= 0) return -1;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    hvxAsfIpcBindLoopback(fd);  // vem takes requests only from a port root alone may bind
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Bytes m;
    hvxpeer::put16(m, type);
    hvxpeer::put16(m, uint16_t(4 + body.size()));
    m.insert(m.end(), body.begin(), body.end());
    hvxAsfIpcSendTo(fd, m.data(), int(m.size()), &to);
    return fd;
  }
  static Bytes nmReply(int fd, int waitMs) {
    Bytes r;
    pollfd p{fd, POLLIN, 0};
    if (waitMs == e2e::kDaemonsMs ? bool(e2e::readable(fd, "vem's answer")) : waitMs > 0 && poll(&p, 1, waitMs) == 1) {
      r.resize(65536);
      ssize_t n = hvxAsfIpcRecvFrom(fd, r.data(), int(r.size()), 0, nullptr);
      r.resize(n > 0 ? size_t(n) : 0);
    }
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
    if (auto opened = waitUntil(sta + " opened in kns",
                                [&] { return ctl("proc fil_auth_in").find(bare + "\taccept") != std::string::npos; });
        !opened)
      return opened << "\n" << ctl("proc fil_auth_in") << ctl("sta log " + sta);
    return ::testing::AssertionSuccess();
  }
  // The station's frame passes kns up to wlan0: waited for, or watched
  // for 300 ms where it must not pass.
  ::testing::AssertionResult sends(const std::string& sta) {
    ctl("trace clear");
    ctl("send " + sta + " 0800 " + kPing);
    return waitUntil(sta + "'s frame up wlan0", [&] { return dataPassed(); });
  }
  bool passesWithin300ms(const std::string& sta) {
    ctl("trace clear");
    ctl("send " + sta + " 0800 " + kPing);
    return waitFor([&] { return dataPassed(); }, 300);
  }
};

// The main road of bring-up with zaq securing the radio.
TEST_F(VemE2e, BringsTheRadioUpAsAnAccessPoint) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(
      waitUntil("the radio's group key in the MAC", [&] { return fields(ctl("radio show"))["group_key"] != ""; }));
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
// radio comes up.  vem's clock runs 20 times faster (a 30 s timer takes 1.5 s,
// long enough for a good try under load).
TEST_P(VemFailure, BringUpFailsAndIsRetried) {
  const FailCase& c = GetParam();
  bool agent = std::string(c.answer).empty();
  if (!agent) {
    ASSERT_EQ(ctl(std::string("answer ") + c.answer), "");
  }
  ASSERT_NO_FATAL_FAILURE(startStack(!agent, "20"));
  for (const char* l : c.lines) {
    ASSERT_TRUE(waitUntil("vem's line " + std::string(l), [&] { return vemSays(l); })) << l;
  }
  std::string log = readFile(vemLog);
  size_t at = 0;
  for (const char* l : c.lines) {
    at = log.find(l, at);
    ASSERT_NE(at, std::string::npos) << "out of order: " << l;
  }
  ASSERT_TRUE(waitUntil("vem's start-fail timer", [&] { return vemSays("Start Fail Timer Expired"); }));
  // The retry: the AP is stopped and the radio disabled in the driver before
  // it is enabled again; the failed try never installed a group key.
  const std::vector<std::string> retry = {"rx DRV_ENABLE_REQ", "rx QBX_SME_STOP_BSS_REQ", "rx DRV_DISABLE_REQ",
                                          "rx DRV_ENABLE_REQ"};
  EXPECT_TRUE(waitUntil("the retry's messages", [&] { return bool(inOrder(retry)); })) << inOrder(retry).message();
  std::string m = "\n" + ctl("msgs");
  EXPECT_LT(m.find("\nrx DRV_DISABLE_REQ"), m.find("\nrx QBX_SME_SET_CONTEXT_REQ"));

  if (agent) ASSERT_NO_FATAL_FAILURE(startZaq());
  else ASSERT_EQ(ctl(std::string("answer ") + std::string(c.answer).substr(0, std::string(c.answer).find(' ')) + " normal"), "");
  EXPECT_TRUE(radioComesUp()) << "the radio did not come up on a later try";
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
        FailCase{"kernel_entry_silent", "eNS_FIL_SET_IFC_SPEC_RSP silent", {"Timer Expired - State RAD_WF_AP_STT"}},
        FailCase{"driver_enable_malformed", "DRV_ENABLE_RSP malformed",
                 {"driverEnableRsp message too short", "Timer Expired - State RAD_WF_AP_STT"}},
        FailCase{"download_malformed", "QBX_CFG_DNLD_CNF malformed",
                 {"cfgDnldCnf message too short", "Timer Expired - State RAD_WF_AP_STT"}},
        FailCase{"start_bss_malformed", "QBX_SME_START_BSS_RSP malformed",
                 {"smeStartBssRsp malformed (2 bytes)", "Timer Expired - State RAD_WF_AP_STT"}}),
    [](const auto& info) { return std::string(info.param.name); });

// zaq says it started before it binds and publishes its port. Here it is
// held in between, as a busy machine may hold it, until a vem that was
// started meanwhile has found no port, or for 5 s when none was: vem still
// starts only once zaq can be reached, and the radio comes up without
// waiting for the timers that retry the bring-up.
class VemSlowAgent : public VemE2e {
 protected:
  std::vector<std::string> zaqCommand() override {
    // 5 s of the clock, not a count of rounds, which a busy machine stretches.
    std::vector<std::string> held = {"/bin/bash", "-c",
                                     "echo 'Started AA (held before it binds)'; "
                                     "while [ $SECONDS -lt 5 ] && ! grep -qs 'Port Map Get failed' \"$0\"; do "
                                     "sleep 0.1; done; exec \"$@\"",
                                     vemLog};
    for (const std::string& a : VemE2e::zaqCommand()) held.push_back(a);
    return held;
  }
};

TEST_F(VemSlowAgent, VemStartsOnceTheAgentCanBeReached) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  EXPECT_TRUE(radioComesUp());
  EXPECT_FALSE(vemSays("Port Map Get failed"));
}

class VemLocalSecurity : public VemE2e {
 protected:
  std::string vemDefaults() override {
    return defaults("aaPresentFlag=1\naaEncryptType=1\nwepDefaultKey=2\nwepKeyLen=13\n"
                    "wepKey.1=10:21:32:43:54:65:76:87:98:a9:ba:cb:dc\n");
  }
};

// aaPresentFlag 1: vem secures the radio itself with static WEP-104 and open
// authentication; zaq is never asked for the radio's security nor for a
// station's key.  An associating station gets the static key in the MAC
// and its data path at once; so does a reassociating one.
TEST_F(VemLocalSecurity, StaticWepWithoutTheAgent) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(waitUntil("the AP enabled in vem", [&] { return apEnabled(); })) << ctl("msgs");
  EXPECT_TRUE(inOrder({"tx DRV_ENABLE_RSP", "rx QBX_CFG_SET_REQ", "rx QBX_SME_START_BSS_REQ", "rx eNS_FIL_SET_IFC_SPEC_REQ"}));
  std::string show = ctl("radio show");
  auto bss = fields(show);
  EXPECT_EQ(bss["bss"], "up");
  EXPECT_EQ(bss["ie"], "") << "no element without the agent";
  // the security items: key id (2 - 1), the key, shared and open
  // authentication, privacy; RSN off
  for (const char* item : {"\ncfg 16 00000001\n", "\ncfg 12 102132435465768798a9bacbdc\n", "\ncfg 65 00000001\n",
                           "\ncfg 66 00000001\n", "\ncfg 69 00000001\n", "\ncfg 75 00000000\n"})
    EXPECT_NE(show.find(item), std::string::npos) << item << show;
  EXPECT_EQ(show.find("\ncfg 13 "), std::string::npos);

  const std::string staA = "02:00:00:00:02:01", staB = "02:00:00:00:02:02";
  ASSERT_EQ(ctl("sta add " + staA + " wlan0"), "");
  ASSERT_EQ(ctl("sta add " + staB + " wlan0"), "");
  ASSERT_EQ(ctl("sta assoc " + staA + " ssid=hvx-psk"), "2\n");
  ASSERT_EQ(ctl("sta assoc " + staB + " ssid=hvx-psk prev=02:00:00:00:07:07"), "3\n");
  for (const std::string& sta : {staA, staB}) {
    std::string bare = sta;
    bare.erase(std::remove(bare.begin(), bare.end(), ':'), bare.end());
    EXPECT_TRUE(waitUntil("the station opened in kns",
                          [&] { return ctl("proc fil_auth_in").find(bare + "\taccept") != std::string::npos; }))
        << sta << "\n"
        << ctl("msgs");
    auto s = fields(ctl("sta show " + sta));
    EXPECT_EQ(s["mac_state"], "associated") << sta;
    // the static block: WEP-104, no key of its own (the MAC's default keys
    // serve), the same after a reassociation, never an empty block
    EXPECT_EQ(s["mac_cipher"], "2") << sta;
    EXPECT_EQ(s["mac_key"], "") << sta;
    EXPECT_EQ(s["mac_key_installs"], "1") << sta;
    EXPECT_TRUE(msgSeen("rx QBX_SME_SET_CONTEXT_REQ dev=0 " + bare + (sta == staA ? "0002" : "0003") + "00050000000200\n"))
        << ctl("msgs");
    EXPECT_TRUE(sends(sta)) << sta;
  }
  std::string zl = readFile(zaqLog);
  EXPECT_EQ(zl.find("\n06:00:"), std::string::npos) << "zaq was asked for the radio's security";
  EXPECT_EQ(zl.find("\n06:06:"), std::string::npos) << "zaq was asked to authorise a station";
}

// The confirm the MAC got for a station: its status, or -1 when none came
// (waited for; watched for `waitMs` where none must come).
class VemAdmission : public VemE2e {
 protected:
  std::string vemDefaults() override { return defaults("adminDot11bStaFlag=0\n"); }
  std::string agentConf() override {
    return pskConf() + "localMacAcl=2\nlocalMacAclCount=1\nlocalMacAcl.1=02:00:00:00:0a:01\n";
  }
  long confirm(const std::string& sta, int waitMs = e2e::kDaemonsMs) {
    auto confirmed = [&] { return fields(ctl("sta show " + sta))["mac_state"] != "indicated"; };
    if (waitMs == e2e::kDaemonsMs)
      EXPECT_TRUE(waitUntil("the MAC's confirm to " + sta, confirmed));
    else
      (void)waitFor(confirmed, waitMs);  // the state below says whether one came
    auto s = fields(ctl("sta show " + sta));
    if (s["mac_state"] == "indicated") return -1;
    return std::stol(s["mac_cnf"]);
  }
};

// One table of associations against the admission rules: the confirm's
// status (514 refused, 18 an 802.11b station, 500 malformed), or none at
// all for an association id outside 2..255.
TEST_F(VemAdmission, TableOfAssociations) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(radioComesUp());
  const std::string rsn = hex(hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp));
  const std::string wpaTkip = hex(hvxpeer::stationIe(false, hvxpeer::Cipher::Tkip, hvxpeer::Cipher::Tkip));
  struct Case {
    const char* sta;
    std::string opts;
    long status;
  } cases[] = {
      {"02:00:00:00:0a:10", "ssid=other ie=" + rsn, 514},
      {"02:00:00:00:0a:11", "ssid=hvx ie=" + rsn, 514},
      {"02:00:00:00:0a:12", "ssid=hvx-psk ie=" + wpaTkip, 514},
      {"02:00:00:00:0a:13", "ssid=hvx-psk ie=", 514},
      {"02:00:00:00:0a:14", "ssid=hvx-psk ie=" + rsn + " b=1", 18},
      {"02:00:00:00:0a:01", "ssid=hvx-psk ie=" + rsn, 514},  // on the local MAC access list (negative)
      {"02:00:00:00:0a:15", "ssid=hvx-psk ie=" + rsn + " ssidlen=33", 500},
      {"02:00:00:00:0a:16", "ssid=hvx-psk ie=" + rsn + " cut=30", 500},
      {"02:00:00:00:0a:17", "ssid=hvx-psk ie=" + rsn + " aid=256", -1},
      {"02:00:00:00:0a:18", "ssid=hvx-psk ie=" + rsn + " aid=0", -1},
      {"02:00:00:00:0a:19", "ssid=hvx-psk ie=" + rsn + " aid=1", -1},
      {"02:00:00:00:0a:1a", "ssid=hvx-psk ie=" + rsn + " aid=255", 0},
      {"02:00:00:00:0a:1b", "ssid=hvx-psk ie=" + rsn, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sta) + " " + c.opts);
    ASSERT_EQ(ctl(std::string("sta add ") + c.sta + " wlan0"), "");
    std::string aid = ctl(std::string("sta assoc ") + c.sta + " " + c.opts);
    EXPECT_EQ((c.status < 0 ? confirm(c.sta, 500) : confirm(c.sta)), c.status) << ctl("msgs");
  }
  EXPECT_TRUE(vemSays("11b STAs not allowed"));
  EXPECT_TRUE(vemSays("MAC-ACL lookup failed"));
  EXPECT_TRUE(vemSays("registry not found"));

  // The same list as a positive one after a reload: only listed stations.
  std::ofstream(rooted("/var/1x.conf")) << pskConf() << "localMacAcl=1\nlocalMacAclCount=1\nlocalMacAcl.1=02:00:00:00:0a:20\n";
  ASSERT_EQ(ctl("msgs clear"), "");
  kill(vem, SIGHUP);
  ASSERT_TRUE(waitUntil("the broadcast key in the MAC",
                        [&] { return msgSeen("tx QBX_SME_SET_CONTEXT_RSP dev=0 ffffffffffff"); }));
  for (auto [sta, status] : {std::pair<std::string, long>{"02:00:00:00:0a:21", 514}, {"02:00:00:00:0a:20", 0}}) {
    ASSERT_EQ(ctl("sta add " + sta + " wlan0"), "");
    ctl("sta assoc " + sta + " ssid=hvx-psk ie=" + rsn);
    EXPECT_EQ(confirm(sta), status) << sta;
  }

  // A disabled radio confirms nothing.
  ASSERT_EQ(ctl("msgs clear"), "");
  EXPECT_EQ(adminSet(0), 0u);
  ASSERT_TRUE(waitUntil("the radio disabled in the driver", [&] { return msgSeen("tx DRV_DISABLE_RSP"); }));
  ASSERT_EQ(ctl("sta add 02:00:00:00:0a:30 wlan0"), "");
  ctl("sta assoc 02:00:00:00:0a:30 ssid=hvx-psk ie=" + rsn);
  EXPECT_EQ(confirm("02:00:00:00:0a:30", 500), -1);
}

// An SSID-table entry beginning with "Any" admits every SSID.
class VemAnySsid : public VemAdmission {
 protected:
  std::string vemDefaults() override { return "radio0.persona=1\nradio0.channelSelectionType=2\nradio0.configuredChannel=6\n"
                                              "channelBondingMode=0\nssId=\"AnyNet\"\n"; }
  std::string agentConf() override {
    return "wpaEnabled=false\nopenAccessEnabled=true\nssid=\"AnyNet\"\n";
  }
};
TEST_F(VemAnySsid, AdmitsEverySsid) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(waitUntil("the AP enabled in vem", [&] { return apEnabled(); })) << ctl("msgs");
  for (const char* ssid : {"whatever", "AnyNet", "x"}) {
    std::string sta = std::string("02:00:00:00:0b:0") + char('0' + std::strlen(ssid) % 10);
    ASSERT_EQ(ctl("sta add " + sta + " wlan0"), "");
    ctl("sta assoc " + sta + " ssid=" + ssid + " ie=");
    EXPECT_EQ(confirm(sta), 0) << ssid << "\n" << tail(readFile(vemLog), 30);
  }
}

// The association limit counts 128 stations; the 129th is refused.  The
// radio is secured locally so that each station is authorised at once.
class VemLimit : public VemAdmission {
 protected:
  std::string vemDefaults() override { return defaults("aaPresentFlag=1\naaEncryptType=1\n"); }
};
TEST_F(VemLimit, The129thAssociationIsRefused) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(waitUntil("the AP enabled in vem", [&] { return apEnabled(); }));
  char mac[18];
  for (int i = 0; i < 128; i++) {
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", 0x0c + i / 256, i % 256);
    ASSERT_EQ(ctl(std::string("sta add ") + mac + " wlan0"), "");
    ASSERT_EQ(ctl(std::string("sta assoc ") + mac + " ssid=hvx-psk"), std::to_string(i + 2) + "\n");
  }
  ASSERT_TRUE(waitUntil("128 stations opened in kns", [&] {
    std::string a = ctl("proc fil_auth_in");
    size_t n = 0;
    for (size_t p = a.find("\taccept"); p != std::string::npos; p = a.find("\taccept", p + 1)) n++;
    return n == 128;
  }));
  // and vem counts them all as associated and authorised
  ASSERT_TRUE(waitUntil("vem's list of 128 stations", [&] {
    Bytes b = {0, 0, 0, 1};
    return nmRequest(0x0102, b).size() == 8u + 128 * 20;
  }));
  ASSERT_EQ(ctl("sta add 02:00:00:00:0d:00 wlan0"), "");
  ctl("sta assoc 02:00:00:00:0d:00 ssid=hvx-psk");
  EXPECT_EQ(confirm("02:00:00:00:0d:00"), 514);
  EXPECT_TRUE(vemSays("Max Associations reached, Count 128, Max 128"));
  // One leaves: the next one is admitted.
  ASSERT_EQ(ctl("sta leave 02:00:00:00:0c:05"), "");
  ASSERT_TRUE(waitUntil("the station gone from kns", [&] {
    return ctl("proc fil_auth_in")
               .find(
                   "02000000"
                   "0c05") == std::string::npos;
  }));
  ctl("sta assoc 02:00:00:00:0d:00 ssid=hvx-psk");
  EXPECT_EQ(confirm("02:00:00:00:0d:00"), 0);
}

// A malformed indication leaves the older instance of the station as it
// was; a reassociation replaces it.
TEST_F(VemAdmission, MalformedKeepsAndReassociationReplacesTheOlderInstance) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(radioComesUp());
  const std::string sta = "02:00:00:00:02:01";
  ASSERT_TRUE(join(sta));
  ASSERT_EQ(ctl("msgs clear"), "");
  ctl("sta assoc " + sta + " ssidlen=40");
  EXPECT_EQ(confirm(sta), 500);
  EXPECT_NE(ctl("proc fil_auth_in").find("020000000201\taccept"), std::string::npos) << ctl("proc fil_auth_in");
  EXPECT_FALSE(msgSeen("rx eNS_FIL_DEL_AUTH_SPEC_REQ"));
  EXPECT_TRUE(sends(sta));

  // From another AP, with another association id: the old instance is
  // removed in kns and in zaq, the new one confirmed and authorised anew.
  ASSERT_EQ(ctl("msgs clear"), "");
  size_t zaqBefore = readFile(zaqLog).size();
  ASSERT_EQ(ctl("sta assoc " + sta + " prev=02:00:00:00:07:07 aid=9"), "9\n");
  EXPECT_EQ(confirm(sta), 0);
  EXPECT_TRUE(inOrder({"tx QBX_SME_REASSOC_IND", "rx eNS_FIL_DEL_AUTH_SPEC_REQ", "rx QBX_SME_REASSOC_CNF dev=0 020000000201000000000009"}));
  // zaq logs vem's word when it reads it, which may be after the confirm.
  EXPECT_TRUE(waitUntil("vem's departure message to zaq",
                        [&] { return readFile(zaqLog).find("\n06:0a:", zaqBefore) != std::string::npos; }))
      << "zaq was not told the old instance left";
  EXPECT_TRUE(waitUntil("the station opened in kns", [&] {
    return ctl("proc fil_auth_in").find("020000000201\taccept") != std::string::npos;
  })) << ctl("msgs");
  EXPECT_TRUE(msgSeen("rx QBX_SME_SET_CONTEXT_REQ dev=0 0200000002010009"));
}

struct TimerCase {
  const char* name;
  const char* answer;  // the answer kept back; "" for zaq stopped
  const char* line;    // vem's log line when the step's timer runs out
};
class VemStationTimer : public VemE2e, public ::testing::WithParamInterface<TimerCase> {};

// A station whose authorisation stalls: zaq silent (20 s), the MAC's
// set-context answer silent (10 s), the kernel module's answer silent
// (20 s).  Each step's timer ends the association: the line of its
// machine, the MAC asked to disassociate the station, nothing left in kns.
// vem's clock runs 20 times faster.
TEST_P(VemStationTimer, StalledStepEndsTheAssociation) {
  const TimerCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startStack(true, "20"));
  ASSERT_TRUE(radioComesUp());
  const std::string sta = "02:00:00:00:02:01";
  ASSERT_EQ(ctl("sta model " + sta + " wlan0 passphrase=correct%20horse%20battery ssid=" + kSsid), "");
  std::string answer = c.answer;
  if (answer.empty())
    kill(zaq, SIGSTOP);
  else
    ASSERT_EQ(ctl("answer " + answer + (answer.find(' ') == std::string::npos ? " silent" : "")), "");
  ASSERT_EQ(ctl("msgs clear"), "");
  ASSERT_EQ(ctl("sta assoc " + sta), "2\n");
  EXPECT_TRUE(waitUntil("vem's line " + std::string(c.line), [&] { return vemSays(c.line); })) << c.line;
  EXPECT_TRUE(waitUntil("vem's disassociation request to the MAC", [&] {
    return msgSeen("rx QBX_SME_DISASSOC_REQ dev=0 020000000201");
  })) << ctl("msgs");
  EXPECT_TRUE(waitUntil("the station gone from the MAC",
                        [&] { return fields(ctl("sta show " + sta))["mac_state"] == "left"; }));
  EXPECT_EQ(ctl("proc fil_auth_in").find("020000000201\taccept"), std::string::npos);
  EXPECT_FALSE(passesWithin300ms(sta));
  if (std::string(c.answer).empty()) kill(zaq, SIGCONT);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VemStationTimer,
    ::testing::Values(TimerCase{"agent_silent", "", "Auth Timer Expired STA(0, 2)"},
                      TimerCase{"mac_key_silent", "QBX_SME_SET_CONTEXT_RSP", "Cntx Timer Expired STA(0, 2)"},
                      TimerCase{"kernel_silent", "eNS_FIL_SET_AUTH_SPEC_RSP", "Athrz Timer Expired STA(0, 2)"},
                      // an answer cut short is refused and waited past like none
                      TimerCase{"mac_key_malformed", "QBX_SME_SET_CONTEXT_RSP malformed", "Cntx Timer Expired STA(0, 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

class VemLeave : public VemE2e, public ::testing::WithParamInterface<int> {
 protected:
  // 0x0102: the number of stations vem reports (tag 1 and tag 7 each).
  int stationCount() {
    Bytes b;
    hvxpeer::put32(b, 5);
    Bytes r = nmRequest(0x0102, b);
    if (r.size() < 8 || hvxpeer::get16(r, 0) != 0x0103) return -1;
    return int((r.size() - 8) / (8 + 12));
  }
  uint32_t disassocRequest(const Bytes& mac) {
    Bytes b;
    hvxpeer::put32(b, 9);
    hvxpeer::put32(b, 12u << 16 | 7);
    hvxpeer::put16(b, 12);
    b.insert(b.end(), mac.begin(), mac.end());
    Bytes r = nmRequest(0x0104, b);
    if (r.size() != 4 + 4 + 12 + 10 || hvxpeer::get16(r, 0) != 0x0105 || Bytes(r.begin() + 14, r.begin() + 20) != mac)
      return 0xffffffff;
    return hvxpeer::get32(r, 26);
  }
};

// The management disassociation request: zaq told, the MAC asked, the
// kernel entry deleted after the MAC's answer (param 0) or, with the MAC
// silent, after the 10 s timer (param 1); both daemons free the station
// and its frames drop again.  An unknown station is refused with 3.
TEST_P(VemLeave, ByManagementRequest) {
  bool macSilent = GetParam() == 1;
  // vem's clock at its own pace: sped up, its station's authorisation timer
  // (20 s) would end the join on a busy machine before zaq answers; the
  // 10 s timer of the silent MAC is waited out instead.
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(radioComesUp());
  const std::string sta = "02:00:00:00:02:01";
  const Bytes mac = {2, 0, 0, 0, 2, 1};
  ASSERT_TRUE(join(sta));
  ASSERT_TRUE(waitUntil("one station in vem's list", [&] { return stationCount() == 1; })) << stationCount();
  EXPECT_EQ(disassocRequest({2, 0, 0, 0, 9, 9}), 3u);
  if (macSilent) {
    ASSERT_EQ(ctl("answer QBX_SME_DISASSOC_RSP silent"), "");
  }
  ASSERT_EQ(ctl("msgs clear"), "");
  size_t zaqBefore = readFile(zaqLog).size();
  EXPECT_EQ(disassocRequest(mac), 0u);
  ASSERT_TRUE(waitUntil("the station's entry deleted in kns", [&] { return msgSeen("tx eNS_FIL_DEL_AUTH_SPEC_RSP"); }))
      << ctl("msgs");
  if (macSilent)
    EXPECT_TRUE(inOrder({"rx QBX_SME_DISASSOC_REQ dev=0 020000000201", "rx eNS_FIL_DEL_AUTH_SPEC_REQ"}));
  else
    EXPECT_TRUE(inOrder({"rx QBX_SME_DISASSOC_REQ dev=0 020000000201", "tx QBX_SME_DISASSOC_RSP dev=0 020000000201",
                         "rx eNS_FIL_DEL_AUTH_SPEC_REQ"}));
  EXPECT_TRUE(waitUntil("vem's departure message to zaq",
                        [&] { return readFile(zaqLog).find("\n06:0a:", zaqBefore) != std::string::npos; }));
  EXPECT_TRUE(waitUntil("no station in vem's list", [&] { return stationCount() == 0; })) << stationCount();
  EXPECT_TRUE(waitUntil("the station gone from kns", [&] {
    return readFile(zaqLog).find("Freeing context for STA 020000000201 (aid 2, radio 0", zaqBefore) != std::string::npos;
  })) << "zaq kept the station";
  EXPECT_FALSE(passesWithin300ms(sta));
}

INSTANTIATE_TEST_SUITE_P(Mac, VemLeave, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "mac_silent" : "mac_answers"; });

// zaq renews the radio's group key every 3 s: vem installs each new key in
// the MAC for the broadcast address, and the station gets it through the
// group-key handshake.  A TKIP MIC failure the MAC reports reaches zaq.
class VemRekey : public VemE2e {
 protected:
  std::string agentConf() override { return pskConf("mixedIeMode=2\nwpaEncTypes=0\ngroupKeyTimeout=3\n"); }
};
TEST_F(VemRekey, NewGroupKeyReachesTheMacAndTheStation) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(radioComesUp());
  // The MAC's key before the station joins: zaq renews it however long the
  // join takes, so the key after the join is read before it.
  const std::string first = fields(ctl("radio show"))["group_key"];
  const std::string sta = "02:00:00:00:02:01";
  ASSERT_TRUE(join(sta));
  // A rekey after the join: the station's second key or a later one, the
  // MAC's at the same look.
  std::string gtk;
  ASSERT_TRUE(waitUntil("a rekey in the station and the MAC", [&] {
    auto s = fields(ctl("sta show " + sta));
    gtk = s["gtk"].substr(s["gtk"].find(' ') + 1);
    return std::stoul("0" + s["gtk_installs"]) >= 2 && fields(ctl("radio show"))["group_key"] == gtk;
  })) << ctl("sta log " + sta);
  EXPECT_NE(gtk, first);
  // vem installs each key once: as many installs in the MAC as keys.
  const std::string installs = fields(ctl("radio show"))["group_installs"];
  std::istringstream trace(ctl("trace"));
  std::set<std::string> keys;
  size_t installed = 0;
  for (std::string line; std::getline(trace, line);)
    if (line.find("sim group key ") != std::string::npos)
      keys.insert(line.substr(line.find("sim group key "))), installed++;
  EXPECT_GE(std::stoul("0" + installs), 2u);
  EXPECT_EQ(keys.size(), installed) << ctl("trace");
  EXPECT_GE(installed, std::stoul("0" + installs));

  size_t zaqBefore = readFile(zaqLog).size();
  ASSERT_EQ(ctl("sta micfail " + sta), "");
  EXPECT_TRUE(waitUntil("the MIC failure report in zaq", [&] {
    return readFile(zaqLog).find("\n06:18:00:24:00:00:02:00:00:00:01:00:02:00:00:00:02:01", zaqBefore) !=
           std::string::npos;
  })) << "the MAC's MIC failure report did not reach zaq";
}

// wpa_supplicant (wired driver, the project's patched build) on a veth end
// served as a station port: associated through the MAC simulator with the
// element it announces, authorised by zaq through vem; its pairwise key is
// the one vem installed in the MAC.
std::string gWpasDir;
TEST_F(VemE2e, WpaSupplicantJoins) {
  if (gWpasDir.empty()) GTEST_SKIP() << "no wpa_supplicant directory given";
  std::string bin = gWpasDir + "/wpa_supplicant";
  ASSERT_EQ(access(bin.c_str(), X_OK), 0) << "wpa_supplicant was not built into " << gWpasDir;
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(radioComesUp());
  std::string apIe = fields(ctl("radio show"))["ie"];
  ASSERT_EQ(0, system("ip link add sta0 address 02:00:00:00:03:01 type veth peer name stp0 && "
                      "ip link set sta0 up && ip link set stp0 up"));
  ASSERT_EQ(ctl("sta port 02:00:00:00:03:01 wlan0 stp0"), "");
  std::string conf = rooted("/tmp/wpas.conf"), log = rooted("/tmp/wpas.log");
  std::ofstream(conf) << "ap_scan=1\ndriver_param=testap_bssid=" << kBssid << ",testap_ssid=" << kSsid
                      << ",testap_ie=" << apIe << "\nnetwork={\n ssid=\"" << kSsid << "\"\n psk=\"" << kPass
                      << "\"\n key_mgmt=WPA-PSK\n proto=RSN\n pairwise=CCMP\n group=CCMP\n}\n";
  e2e::Program wpas = start({bin, "-Dwired", "-i", "sta0", "-c", conf, "-d", "-t"}, log);
  std::string marker = "testap: associate bssid=" + std::string(kBssid) + " ie=", text;
  ASSERT_TRUE(waitUntil("wpa_supplicant's association", [&] {
    return (text = readFile(log)).find(marker) != std::string::npos;
  })) << text;
  size_t p = text.find(marker) + marker.size();
  std::string assocIe = text.substr(p, text.find_first_of(" \n", p) - p);
  ASSERT_EQ(ctl("sta assoc 02:00:00:00:03:01 ssid=" + std::string(kSsid) + " ie=" + assocIe), "2\n");
  EXPECT_TRUE(waitUntil("wpa_supplicant's handshake completed",
                        [&] { return readFile(log).find("-> COMPLETED") != std::string::npos; }))
      << tail(readFile(log), 40) << ctl("msgs");
  EXPECT_TRUE(waitUntil("the station opened in kns",
                        [&] { return ctl("proc fil_auth_in").find("020000000301\taccept") != std::string::npos; }));
  std::string tk = fields(ctl("sta show 02:00:00:00:03:01"))["mac_key"];
  ASSERT_EQ(tk.size(), 32u);
  EXPECT_NE(readFile(log).find("testap: set_key alg=3 key_idx=0 set_tx=1 addr=" + std::string(kBssid) + " key=" + tk + "\n"),
            std::string::npos)
      << "wpa_supplicant's pairwise key is not the MAC's " << tk;
  std::string gk = fields(ctl("radio show"))["group_key"];
  EXPECT_NE(readFile(log).find("set_tx=0 addr=ff:ff:ff:ff:ff:ff key=" + gk + "\n"), std::string::npos) << gk;
  finish(wpas, SIGTERM);
  system("ip link del sta0 2>/dev/null");
}

// TTLV items of a management reply from `off`: tag -> value bytes (the
// first of each tag); empty on a malformed list.
std::map<uint16_t, Bytes> ttlv(const Bytes& r, size_t off) {
  std::map<uint16_t, Bytes> m;
  while (off + 6 <= r.size()) {
    uint16_t tag = hvxpeer::get16(r, off + 2), len = hvxpeer::get16(r, off + 4);
    if (len < 6 || off + len > r.size()) return {};
    if (!m.count(tag)) m[tag] = Bytes(r.begin() + long(off + 6), r.begin() + long(off + len));
    off += len;
  }
  return m;
}
std::string text(const Bytes& b, size_t off = 4) { return b.size() > off ? std::string(b.begin() + long(off), b.end()) : ""; }

class VemManagement : public VemE2e {
 protected:
  Bytes be16(uint16_t v) {
    Bytes b;
    hvxpeer::put16(b, v);
    return b;
  }
  Bytes be32(uint32_t v) {
    Bytes b;
    hvxpeer::put32(b, v);
    return b;
  }
};

// The SDK's management requests, each with its reply layout, against a radio
// with one authorised station; the statistics answers come from the MAC
// (counters 1000 + i and 2000 + i), their refusals and timeout included.
// vem's clock runs 10 times faster (the 10 s statistics timer takes 1 s).
TEST_F(VemManagement, RequestsAndReplies) {
  ASSERT_NO_FATAL_FAILURE(startStack(true, "10"));
  ASSERT_TRUE(radioComesUp());
  const std::string sta = "02:00:00:00:02:01";
  const Bytes mac = {2, 0, 0, 0, 2, 1}, bssid = {2, 0, 0, 0, 1, 0};
  ASSERT_TRUE(join(sta));
  std::ifstream ix("/sys/class/net/wlan0/ifindex");
  uint16_t ifindex = 0;
  ix >> ifindex;

  // 0x0100: the radio list, with and without filter.
  Bytes req = be32(41);
  for (uint8_t b : Bytes{0, 2, 0, 1, 0, 8, 0, 0}) req.push_back(b);  // tag 1, class 2: radio 0
  Bytes r = nmRequest(0x0100, req);
  ASSERT_GE(r.size(), 8u);
  EXPECT_EQ(hvxpeer::get16(r, 0), 0x0101);
  EXPECT_EQ(hvxpeer::get16(r, 2), r.size());
  EXPECT_EQ(hvxpeer::get32(r, 4), 41u);
  auto items = ttlv(r, 8);
  ASSERT_FALSE(items.empty()) << hex(r);
  EXPECT_EQ(items[1], be16(ifindex));
  EXPECT_EQ(items[2], Bytes({'w', 'l', 'a', 'n', '0'}));
  EXPECT_EQ(items[3], be32(1));
  EXPECT_EQ(items[8], be32(1));
  EXPECT_EQ(items[4], be32(6));
  EXPECT_FALSE(items.count(11)) << "no secondary channel";
  EXPECT_EQ(items[5], Bytes(kSsid, kSsid + 7));
  EXPECT_EQ(items[6], be32(1));
  EXPECT_EQ(items[7], bssid);
  req = be32(42);
  for (uint8_t b : Bytes{0, 2, 0, 1, 0, 8, 0, 5}) req.push_back(b);
  EXPECT_EQ(nmRequest(0x0100, req).size(), 8u) << "filter 5 names no radio";
  r = nmRequest(0x0100, be32(43));
  EXPECT_EQ(hvxpeer::get32(r, 4), 0u) << "a bare transaction id is not read";

  // 0x0102: the station list.
  r = nmRequest(0x0102, be32(44));
  ASSERT_EQ(r.size(), 8u + 8 + 12);
  EXPECT_EQ(hvxpeer::get16(r, 0), 0x0103);
  items = ttlv(r, 8);
  EXPECT_EQ(items[1], be16(ifindex));
  EXPECT_EQ(items[7], mac);

  // 0x0104 without a body: transaction 0, MAC "000000", result 3.
  r = nmRequest(0x0104, {});
  ASSERT_EQ(r.size(), 30u);
  EXPECT_EQ(hvxpeer::get16(r, 0), 0x0105);
  items = ttlv(r, 8);
  EXPECT_EQ(items[7], Bytes({'0', '0', '0', '0', '0', '0'}));
  EXPECT_EQ(items[10], be32(3));

  // 0x0106 for the status the radio already has: refused.
  EXPECT_EQ(adminSet(1), 1u);

  // 0x0108: the radio information record.
  r = nmRequest(0x0108, be32(45));
  ASSERT_EQ(r.size(), 4u + 29 + 15) << hex(r);
  EXPECT_EQ(hvxpeer::get16(r, 0), 0x0109);
  EXPECT_EQ(text(Bytes(r.begin(), r.begin() + 7)), "US ");
  EXPECT_EQ(hvxpeer::get32(r, 4 + 11), 1u) << "one station associated";
  EXPECT_EQ(Bytes(r.begin() + 4 + 24, r.begin() + 4 + 29), Bytes({2, 2, 1, 1, 15}));
  EXPECT_EQ(Bytes(r.begin() + 4 + 29, r.end()), Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 36, 40, 44, 48}));

  // 0x010D: the station's radio, or 3.
  r = nmRequest(0x010D, mac);
  EXPECT_EQ(r, Bytes({0x01, 0x0e, 0, 10, 0, 0, 0, 0, 0, 0}));
  r = nmRequest(0x010D, {2, 0, 0, 0, 9, 9});
  EXPECT_EQ(r, Bytes({0x01, 0x0e, 0, 8, 0, 0, 0, 3}));

  // 0x010F / 0x0111: statistics texts from the MAC's counters.
  r = nmRequest(0x010F, be16(0));
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(hvxpeer::get16(r, 0), 0x0110);
  std::string t = text(r);
  EXPECT_EQ(t.substr(0, 9), "Transmit\n");
  EXPECT_NE(t.find("tx1Mbps                     1000 tx2Mbps                     1001\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Receive\n"), std::string::npos);
  Bytes sreq = be16(0);
  sreq.insert(sreq.end(), mac.begin(), mac.end());
  r = nmRequest(0x0111, sreq);
  EXPECT_EQ(hvxpeer::get16(r, 0), 0x0112);
  EXPECT_NE(text(r).find("sentAesBlksUcastHi          2000 sentAesBlksUcastLo          2001\n"), std::string::npos)
      << text(r);
  struct Err {
    uint16_t type;
    Bytes body;
    const char* text;
  } errs[] = {
      {0x010F, be16(1), "Invalid radio\n"},
      {0x0111, {0, 0, 2, 0, 0, 0, 9, 9}, "Invalid Station MAC-Address\n"},
  };
  for (const Err& e : errs) {
    r = nmRequest(e.type, e.body);
    EXPECT_EQ(hvxpeer::get16(r, 0), 0x0000) << e.text;
    EXPECT_EQ(text(r), e.text);
  }
  ASSERT_EQ(ctl("answer QBX_CFG_RAD_STATS_RSP refuse"), "");
  EXPECT_EQ(text(nmRequest(0x010F, be16(0))), "System Error (MAC)\n");
  // A silent MAC: a second request meanwhile is refused, the first one
  // times out, and a new one is served again.
  ASSERT_EQ(ctl("answer QBX_CFG_RAD_STATS_RSP silent"), "");
  int first = nmSend(0x010F, be16(0));
  ASSERT_GE(first, 0);
  ASSERT_TRUE(waitUntil("vem's statistics request to the MAC", [&] { return msgSeen("rx QBX_CFG_RAD_STATS_REQ"); }));
  EXPECT_EQ(text(nmRequest(0x0111, sreq)), "Only one request allowed at a time\n");
  EXPECT_EQ(text(nmReply(first, e2e::kDaemonsMs)), "System Error (Timeout)\n");
  close(first);
  ASSERT_EQ(ctl("answer QBX_CFG_RAD_STATS_RSP normal"), "");
  EXPECT_EQ(hvxpeer::get16(nmRequest(0x010F, be16(0)), 0), 0x0110);

  // A radio that is not an enabled AP has no statistics.
  ASSERT_EQ(ctl("msgs clear"), "");
  EXPECT_EQ(adminSet(0), 0u);
  ASSERT_TRUE(waitUntil("the radio disabled in the driver", [&] { return msgSeen("tx DRV_DISABLE_RSP"); }));
  EXPECT_EQ(text(nmRequest(0x010F, be16(0))), "Invalid radio state\n");

  // 0x0040: another program's shutdown changes nothing; vem's own ends it with 0.
  EXPECT_TRUE(nmRequest(0x0040, be32(5000003), 300).empty());
  EXPECT_EQ(waitpid(vem, nullptr, WNOHANG), 0) << "vem stopped for another program's shutdown";
  EXPECT_TRUE(nmRequest(0x0040, be32(5000002), 300).empty());
  int st = 0;
  EXPECT_TRUE(waitUntil("vem's end", [&] { return vem.ended(&st); }));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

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
  ASSERT_TRUE(radioComesUp());
  const std::string sta = "02:00:00:00:02:01";
  ASSERT_TRUE(join(sta));
  ASSERT_TRUE(sends(sta));
  ASSERT_EQ(ctl("msgs clear"), "");
  size_t zaqBefore = readFile(zaqLog).size();

  if (c.how == 0) {
    EXPECT_EQ(adminSet(0), 0u);
    ASSERT_TRUE(waitUntil("the radio disabled in the driver", [&] { return msgSeen("tx DRV_DISABLE_RSP"); }))
        << ctl("msgs");
    EXPECT_TRUE(inOrder({"rx QBX_SME_STOP_BSS_REQ", "rx DRV_DISABLE_REQ"}));
    EXPECT_TRUE(waitUntil("wlan0 out of br0", [&] { return !inBridge(); })) << "wlan0 still in br0";
    EXPECT_TRUE(waitUntil("vem's radio-down message to zaq", [&] {
      return readFile(zaqLog).find("\n06:03:", zaqBefore) != std::string::npos;
    })) << "zaq was not told the radio is down";
    EXPECT_EQ(ctl("proc fil_auth_in").find("020000000201"), std::string::npos) << ctl("proc fil_auth_in");
    EXPECT_NE(fields(ctl("radio show"))["bss"], "up");
    ASSERT_EQ(ctl("msgs clear"), "");
    EXPECT_EQ(adminSet(1), 0u);
  } else if (c.how == 1) {
    EXPECT_TRUE(nmRequest(0x010A, {}, 300).empty()) << "the commit request has no reply";
  } else {
    kill(vem, SIGHUP);
  }
  ASSERT_TRUE(waitUntil("the broadcast key in the MAC", [&] {
    return msgSeen("tx QBX_SME_SET_CONTEXT_RSP dev=0 ffffffffffff");
  })) << ctl("msgs");
  if (c.how != 0)
    EXPECT_TRUE(inOrder({"rx QBX_SME_STOP_BSS_REQ", "rx DRV_DISABLE_REQ", "rx DRV_ENABLE_REQ", "rx QBX_SME_START_BSS_REQ",
                         "rx eNS_FIL_SET_IFC_SPEC_REQ", "rx QBX_SME_SET_CONTEXT_REQ dev=0 ffffffffffff"}));
  else
    EXPECT_TRUE(inOrder({"rx DRV_ENABLE_REQ", "rx QBX_SME_START_BSS_REQ", "rx eNS_FIL_SET_IFC_SPEC_REQ",
                         "rx QBX_SME_SET_CONTEXT_REQ dev=0 ffffffffffff"}));
  EXPECT_TRUE(waitUntil("wlan0 back in br0", [&] { return inBridge(); }));
  EXPECT_EQ(fields(ctl("radio show"))["bss"], "up");
  // The old station is no longer let through ...
  EXPECT_EQ(ctl("proc fil_auth_in").find("020000000201"), std::string::npos) << ctl("proc fil_auth_in");
  EXPECT_FALSE(passesWithin300ms(sta)) << "a station of the old BSS passed data before it was authorised again";
  // ... until it joins again.
  ASSERT_TRUE(join(sta));
  EXPECT_TRUE(sends(sta));
}

INSTANTIATE_TEST_SUITE_P(Ways, VemTearDown,
                         ::testing::Values(DownCase{"admin_status", 0}, DownCase{"commit", 1}, DownCase{"sighup", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the driver's registration answer vem runs on, takes a log-level
// request and never enables a radio.  A device indication too short to read
// is refused with a line; the next good one brings the radio up.
TEST_F(VemE2e, DriverSilentOrMalformedDeviceIndication) {
  ASSERT_EQ(ctl("answer DRV_REG_RSP silent"), "");
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(
      waitUntil("vem's registration request to the driver", [&] { return msgSeen("rx DRV_REG_REQ dev=1 13000000"); }));
  Bytes level = {0, 0, 0, 5};
  EXPECT_TRUE(nmRequest(0x0030, level, 300).empty());
  EXPECT_TRUE(waitUntil("vem's new log level", [&] { return vemSays("Setting Log Level to 5"); }));
  usleep(300000);
  EXPECT_FALSE(msgSeen("rx DRV_ENABLE_REQ"));
  EXPECT_EQ(waitpid(vem, nullptr, WNOHANG), 0) << "vem ended";
  // at level 5 the level-6 lines are gone: the request took effect
  size_t before = readFile(vemLog).size();
  ASSERT_EQ(ctl("drv devind"), "");  // a device indication vem now reads without its "--->Rcvd" line
  usleep(300000);
  EXPECT_EQ(readFile(vemLog).find("--->Rcvd rrmDeviceInd", before), std::string::npos);

  // A registration answer cut short changes nothing either.
  ASSERT_EQ(ctl("answer DRV_REG_RSP malformed"), "");
  ASSERT_EQ(ctl("answer RRM_DEVICE_IND malformed"), "");
  finish(vem, SIGTERM);
  ASSERT_EQ(ctl("msgs clear"), "");
  startStack(false);
  ASSERT_TRUE(waitUntil("the driver's registration answer", [&] { return msgSeen("tx DRV_REG_RSP dev=1 1300"); }));
  usleep(300000);
  EXPECT_FALSE(msgSeen("rx DRV_ENABLE_REQ"));
  finish(vem, SIGTERM);

  ASSERT_EQ(ctl("answer DRV_REG_RSP normal"), "");
  ASSERT_EQ(ctl("msgs clear"), "");
  startStack(false);
  ASSERT_TRUE(waitUntil("vem's refusal of the short indication",
                        [&] { return vemSays("Device indication of 42 bytes is too short"); }));
  usleep(300000);
  EXPECT_FALSE(msgSeen("rx DRV_ENABLE_REQ"));
  ASSERT_EQ(ctl("answer RRM_DEVICE_IND normal"), "");
  ASSERT_EQ(ctl("drv devind"), "");
  ASSERT_EQ(ctl("drv eth up"), "");
  EXPECT_TRUE(radioComesUp()) << ctl("msgs");
}

struct ChanCase {
  const char* name;
  std::vector<std::string> meas;  // khost commands: what the measurement report says
  int channel;
  const char* weight;  // the winner's weight, from the masks and weights by hand
};
class VemChannelChoice : public VemE2e, public ::testing::WithParamInterface<ChanCase> {
 protected:
  std::string vemDefaults() override {
    return "radio0.persona=1\nradio0.channelSelectionType=3\nmeasurementDisabled=0\nchannelBondingMode=0\n"
           "ssId=\"hvx-psk\"\n";
  }
};

// Automatic channel choice from the MAC's measurement of the candidates
// (the driver's channels 1-11 and 36-48): the BSS starts on the channel
// with the least energy under its mask.  RSSI -40 dBm weighs 20 (2000 in a
// channel's bin), -95 dBm nothing; the 20 MHz mask is 111, 111, 66, 16 at
// 0 to 3 channels off.
TEST_P(VemChannelChoice, MeasuredChannelIsChosen) {
  const ChanCase& c = GetParam();
  for (const std::string& m : c.meas) ASSERT_EQ(ctl(m), "") << m;
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(waitUntil("vem's start of the BSS", [&] { return msgSeen("rx QBX_SME_START_BSS_REQ"); })) << ctl("msgs");
  EXPECT_TRUE(inOrder({"rx QBX_SME_MEASUREMENT_REQ", "tx QBX_SME_MEASUREMENT_RSP dev=0 00000000", "tx QBX_SME_MEASUREMENT_IND",
                       "rx QBX_SME_START_BSS_REQ"}));
  auto bss = fields(ctl("radio show"));
  EXPECT_EQ(bss["meas_channels"], "0102030405060708090a0b24282c30");
  EXPECT_EQ(bss["channel"], std::to_string(c.channel));
  EXPECT_EQ(bss["sec_chan_pos"], "0");
  EXPECT_TRUE(vemSays(std::string(" 20: chan=") + std::to_string(c.channel) + ", minWeight=" + c.weight));
}

// Periodic DFS: the medium changes under a running AP, the MAC's next
// periodic report shows another channel quieter, and vem moves the BSS with a
// channel switch request (no bonding: QBX_SME_SWITCH_CHANNEL_REQ, 5 beacon
// periods ahead).  vem's clock runs 20 times faster (the 71 s to 89 s
// period takes about 4 s).
class VemChannelSwitch : public VemManagement {
 protected:
  std::string vemDefaults() override {
    return "radio0.persona=1\nradio0.channelSelectionType=3\nmeasurementDisabled=0\nchannelBondingMode=0\n"
           "ssId=\"hvx-psk\"\n";
  }
};
TEST_F(VemChannelSwitch, PeriodicMeasurementMovesTheBss) {
  for (const std::string& m : loudExcept(1)) ASSERT_EQ(ctl(m), "");
  ASSERT_NO_FATAL_FAILURE(startStack(true, "20"));
  ASSERT_TRUE(radioComesUp());
  EXPECT_EQ(fields(ctl("radio show"))["channel"], "1");
  for (const std::string& m : loudExcept(11)) ASSERT_EQ(ctl(m), "");
  ASSERT_EQ(ctl("meas report"), "");  // the MAC's next periodic report
  ASSERT_TRUE(waitUntil("vem's channel switch request", [&] { return msgSeen("rx QBX_SME_SWITCH_CHANNEL_REQ"); }))
      << tail(readFile(vemLog), 30);
  auto bss = fields(ctl("radio show"));
  EXPECT_EQ(bss["channel"], "11");
  EXPECT_EQ(bss["sec_chan_pos"], "0");
  EXPECT_EQ(bss["last_switch"], "QBX_SME_SWITCH_CHANNEL_REQ");
  EXPECT_EQ(bss["switch_count"], "5");
  EXPECT_EQ(bss["bss"], "up") << "a switch keeps the BSS";
  EXPECT_TRUE(waitUntil("channel 11 in vem's radio information",
                        [&] { return ttlv(nmRequest(0x0100, be32(1)), 8)[4] == be32(11); }));
}

INSTANTIATE_TEST_SUITE_P(
    Reports, VemChannelChoice,
    ::testing::Values(
        // channel 1 quiet: 2000 x (111 + 66 + 16) on its neighbours 2, 3, 4
        ChanCase{"quiet_1", loudExcept(1), 1, "386000"},
        // channel 6 quiet still carries 5, 7 (111), 4, 8 (66), 3, 9 (16):
        // 772000; the edge channels 1 and 11 carry 608000, the lower wins
        ChanCase{"quiet_6_edges_win", loudExcept(6), 1, "608000"},
        ChanCase{"quiet_11", loudExcept(11), 11, "386000"},
        // two busy neighbours on 1 and 6 (-40 dBm, 60 frames in 1000 ms:
        // weight 22); channel 11 gets only their far tails: 2 x 16 x 66 x 22
        ChanCase{"neighbours_on_1_and_6",
                 {"meas neighbour 02:00:00:00:09:01 1 rssi=-40 data=60", "meas neighbour 02:00:00:00:09:02 6 rssi=-40 data=60"},
                 11, "46464"}),
    [](const auto& info) { return std::string(info.param.name); });

// A fixed 40 MHz pair: the start request names the secondary channel's
// position (2: above the primary), and the radio list reports it (tag 11).
class VemBonded : public VemManagement {
 protected:
  std::string vemDefaults() override {
    return "radio0.persona=1\nradio0.channelSelectionType=2\nradio0.configuredChannel=6\n"
           "radio0.configuredSecondaryChannel=10\nchannelBondingMode=1\nssId=\"hvx-psk\"\n";
  }
};
TEST_F(VemBonded, SecondaryChannelAbove) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(radioComesUp());
  auto bss = fields(ctl("radio show"));
  EXPECT_EQ(bss["channel"], "6");
  EXPECT_EQ(bss["sec_chan_pos"], "2");
  EXPECT_EQ(bss["secondary"], "10");
  Bytes r = nmRequest(0x0100, be32(1));
  auto items = ttlv(r, 8);
  EXPECT_EQ(items[4], be32(6));
  EXPECT_EQ(items[11], be32(10));
}

// The driver reports a reset of the radio: vem stops the AP with the reset
// reason (535) and brings it up again.
TEST_F(VemE2e, DriverResetRestartsTheAp) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(radioComesUp());
  ASSERT_EQ(ctl("msgs clear"), "");
  ASSERT_EQ(ctl("drv reset"), "");
  EXPECT_TRUE(waitUntil("vem's line of the reset", [&] { return vemSays("Rcvd Reset 1 for Radio 0. Total 1"); }));
  ASSERT_TRUE(waitUntil("the broadcast key in the MAC", [&] {
    return msgSeen("tx QBX_SME_SET_CONTEXT_RSP dev=0 ffffffffffff");
  })) << ctl("msgs");
  EXPECT_TRUE(inOrder({"tx RRM_DEVICE_IND", "rx QBX_SME_STOP_BSS_REQ dev=0 00000217", "rx DRV_ENABLE_REQ",
                       "rx QBX_SME_START_BSS_REQ"}));
  EXPECT_EQ(fields(ctl("radio show"))["bss"], "up");
}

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
  ASSERT_TRUE(radioComesUp()) << ctl("radio show");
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
  ASSERT_TRUE(waitUntil("the station opened in kns",
                        [&] { return ctl("proc fil_auth_in").find(bare + "\taccept") != std::string::npos; }))
      << ctl("proc fil_auth_in") << ctl("sta log " + sta);
  EXPECT_TRUE(inOrder({"tx QBX_SME_ASSOC_IND", "rx QBX_SME_ASSOC_CNF dev=0 " + bare + "000000000002",
                       "rx DRV_EAPOL_TX_REQ", "rx QBX_SME_SET_CONTEXT_REQ dev=0 " + bare + "0002",
                       "tx QBX_SME_SET_CONTEXT_RSP dev=0 " + bare + "000000000002", "rx eNS_FIL_SET_AUTH_SPEC_REQ",
                       "tx eNS_FIL_SET_AUTH_SPEC_RSP"}));
  // zaq was asked with the station's own element, and told once the data
  // path was open (VEM_AA_STA_AUTH_REQ ... STA_ASC_AUTH_IND)
  std::string ie = hex(hvxpeer::stationIe(c.wpa2, std::string(c.cipher) == "ccmp" ? hvxpeer::Cipher::Ccmp
                                                                                  : hvxpeer::Cipher::Tkip,
                                          std::string(c.cipher) == "ccmp" ? hvxpeer::Cipher::Ccmp : hvxpeer::Cipher::Tkip));
  std::string colon;
  for (size_t i = 0; i < ie.size(); i += 2) colon += (i ? ":" : "") + ie.substr(i, 2);
  EXPECT_TRUE(waitUntil("vem's authorisation indication to zaq",
                        [&] { return readFile(zaqLog).find("\n19:09:00:10:02:00:00:00:02:01") != std::string::npos; }));
  std::string zl = readFile(zaqLog);
  size_t req = zl.find("\n06:06:");
  ASSERT_NE(req, std::string::npos);
  EXPECT_NE(zl.substr(req, zl.find('\n', req + 1) - req).find(colon), std::string::npos) << zl.substr(req, 200);
  EXPECT_LT(req, zl.find("\n19:09:"));
  // The key block reaches the MAC exactly as zaq wrote it (0x0607: aid,
  // MAC, radio, status, then the block with its length).
  size_t rsp = zl.find("AA-->VEM: 06:07:");
  ASSERT_NE(rsp, std::string::npos);
  std::string authRsp = zl.substr(rsp + 10, zl.find('\n', rsp) - rsp - 10);
  authRsp.erase(std::remove(authRsp.begin(), authRsp.end(), ':'), authRsp.end());
  ASSERT_GT(authRsp.size(), 40u);
  size_t blockLen = std::stoul(authRsp.substr(36, 4), nullptr, 16);
  std::string block = authRsp.substr(36, 4 + 2 * blockLen);
  EXPECT_TRUE(msgSeen("rx QBX_SME_SET_CONTEXT_REQ dev=0 " + bare + "0002" + block + "\n")) << block << "\n" << ctl("msgs");
  auto s = fields(ctl("sta show " + sta));
  EXPECT_EQ(s["state"], "Done");
  EXPECT_EQ(s["mac_state"], "associated");
  EXPECT_EQ(s["mac_key"], s["tk"]) << "the key in the MAC is the station's own";
  EXPECT_EQ(s["mac_key"].size(), c.wpa2 ? 32u : 64u);
  EXPECT_EQ(s["gtk"].substr(2), fields(ctl("radio show"))["group_key"]);
  ctl("trace clear");
  ctl(std::string("send ") + sta + " 0800 " + kPing);
  EXPECT_TRUE(waitUntil("the station's data frame up wlan0", [&] { return dataPassed(); }))
      << "the authorised station's data frame";

  // tshark, given the passphrase, follows the handshake of the capture
  // (rewritten as 802.11) and, for WPA2, finds the MAC's group key in message 3.
  std::string pcap = rooted("/tmp/eapol.pcap"), res = rooted("/tmp/tshark.out");
  ASSERT_NE(ctl("pcap write " + pcap).substr(0, 3), "ERR");
  // exec: the checker is this process's child, and dies with it.
  std::string cmd = "exec " + env("HVX_SRC") + "/tests/peers/eapol2wlan.py --parent " + std::to_string(getpid()) +
                    " --pcap " + pcap + " --out " + rooted("/tmp/eapol.wlan") +
                    " --bssid " + kBssid + " --check --passphrase '" + kPass + "' --ssid " + kSsid +
                    (c.wpa2 ? " --expect-gtk M3:" + fields(ctl("radio show"))["group_key"] : std::string()) + " >" + res +
                    " 2>&1";
  int st = system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << readFile(res);

  // It leaves: the MAC's indication, kns closes its path, its data drops.
  ASSERT_EQ(ctl("sta leave " + sta), "");
  EXPECT_TRUE(waitUntil("the station gone from kns", [&] {
    return ctl("proc fil_auth_in").find(bare) == std::string::npos;
  })) << ctl("proc fil_auth_in");
  EXPECT_TRUE(inOrder({"tx QBX_SME_DISASSOC_IND", "rx eNS_FIL_DEL_AUTH_SPEC_REQ"}));
  EXPECT_TRUE(waitUntil("vem's departure message to zaq", [&] {
    return readFile(zaqLog).find("\n06:0a:00:0e:00:00:00:02:02:00:00:00:02:01") != std::string::npos;
  })) << "zaq was not told the station left";
  ctl("trace clear");
  ctl(std::string("send ") + sta + " 0800 " + kPing);
  EXPECT_FALSE(waitFor([&] { return dataPassed(); }, 500)) << "a departed station's data passed";
}

INSTANTIATE_TEST_SUITE_P(Psk, VemStation,
                         ::testing::Values(StaCase{"wpa2_psk_ccmp", "mixedIeMode=2\nwpaEncTypes=0\n", "wpa2", "ccmp", true},
                                           StaCase{"wpa_psk_tkip", "mixedIeMode=1\nwpaEncTypes=1\n", "wpa", "tkip", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// 802.1X through both daemons: FreeRADIUS (PEAP/MSCHAPv2, certificates made
// here) answers a station whose identity is 64 bytes with a group text of 40
// bytes; zaq hands both to vem at full length, and vem keeps their first 63
// and 31 bytes and authorises the station.
const int kRadPort = 18131;
const char* kRadSecret = "hvx-vem-e2e-Secret";
const std::string kLongId = "sixty-four-byte-identity-of-a-station-for-the-radio-manager@hvx.";
const std::string kLongGroup = "cn=wireless-staff,ou=groups,dc=hvx,dc=tt";

class VemEap : public VemE2e {
 protected:
  std::string agentConf() override {
    return "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=0\nmixedIeMode=2\nwpaEncTypes=0\nssid=\"" +
           std::string(kSsid) + "\"\nradiusServer.1=127.0.0.1\nradiusPort.1=" + std::to_string(kRadPort) +
           "\nradiusSecret.1=" + kRadSecret + "\n";
  }
  void startRadius() {
    radDir = rooted("/tmp/radius");
    ASSERT_EQ(0, system(("mkdir -p " + radDir + " && cd " + radDir +
                         " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                         " -keyout ca.key -out ca.pem -days 2 -subj /CN=hvx-vem-ca"
                         " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                         " -keyout server.key -out server.csr -subj /CN=radius.hvx.test"
                         " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                         " -out server.pem -days 2 >openssl.log 2>&1").c_str()));
    std::ofstream(radDir + "/dictionary") << "VENDOR HVX 29873\nBEGIN-VENDOR HVX\nATTRIBUTE HVX-Group 1 string\n"
                                             "END-VENDOR HVX\n";
    std::ofstream(radDir + "/users") << "\"" << kLongId << "\" Cleartext-Password := \"wonderland\"\n\tHVX-Group = \""
                                     << kLongGroup << "\"\n";
    std::ofstream(radDir + "/radiusd.conf") << hvxpeer::freeRadiusConf(radDir, kRadSecret, R"(modules {
  mschap {
  }
  files {
    filename = ${confdir}/users
  }
  eap {
    default_eap_type = peap
    peap {
      tls = tls-common
      default_eap_type = mschapv2
      virtual_server = inner-tunnel
    }
    tls-config tls-common {
      private_key_file = ${confdir}/server.key
      certificate_file = ${confdir}/server.pem
      ca_file = ${confdir}/ca.pem
      tls_min_version = "1.2"
      tls_max_version = "1.2"
    }
    mschapv2 {
    }
  }
}
server default {
)" + hvxpeer::freeRadiusListen(kRadPort) + R"(  authorize {
    files
    eap {
      ok = return
    }
  }
  authenticate {
    Auth-Type EAP {
      eap
    }
  }
}
)" + hvxpeer::freeRadiusInnerTunnel());
    radius = start({"freeradius", "-X", "-f", "-d", radDir, "-n", "radiusd"}, radDir + "/radiusd.log");
    ASSERT_TRUE(waitUntil("FreeRADIUS ready", [&] {
      return readFile(radDir + "/radiusd.log").find("Ready to process requests") != std::string::npos;
    })) << tail(readFile(radDir + "/radiusd.log"), 40);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "---- FreeRADIUS tail ----\n" << tail(readFile(radDir + "/radiusd.log"), 40);
    finish(radius, SIGTERM);
    VemE2e::TearDown();
  }
  std::string radDir;
  e2e::Program radius;
};

TEST_F(VemEap, LongGroupAndIdentityAreKeptAndTheStationAuthorised) {
  ASSERT_EQ(kLongId.size(), 64u);
  ASSERT_EQ(kLongGroup.size(), 40u);
  if (gWpasDir.empty()) GTEST_SKIP() << "no wpa_supplicant directory given";
  std::string bin = gWpasDir + "/wpa_supplicant";
  ASSERT_EQ(access(bin.c_str(), X_OK), 0) << "wpa_supplicant was not built into " << gWpasDir;
  ASSERT_NO_FATAL_FAILURE(startRadius());
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(radioComesUp());
  std::string apIe = fields(ctl("radio show"))["ie"];
  ASSERT_EQ(0, system("ip link add sta0 address 02:00:00:00:03:02 type veth peer name stp0 && "
                      "ip link set sta0 up && ip link set stp0 up"));
  ASSERT_EQ(ctl("sta port 02:00:00:00:03:02 wlan0 stp0"), "");
  std::string conf = rooted("/tmp/wpas.conf"), log = rooted("/tmp/wpas.log");
  std::ofstream(conf) << "ap_scan=1\ndriver_param=testap_bssid=" << kBssid << ",testap_ssid=" << kSsid
                      << ",testap_ie=" << apIe << "\nnetwork={\n ssid=\"" << kSsid
                      << "\"\n key_mgmt=WPA-EAP\n proto=RSN\n pairwise=CCMP\n group=CCMP\n eap=PEAP\n identity=\""
                      << kLongId << "\"\n password=\"wonderland\"\n ca_cert=\"" << radDir
                      << "/ca.pem\"\n phase2=\"auth=MSCHAPV2\"\n}\n";
  e2e::Program wpas = start({bin, "-Dwired", "-i", "sta0", "-c", conf, "-d", "-t"}, log);
  std::string marker = "testap: associate bssid=" + std::string(kBssid) + " ie=", text;
  ASSERT_TRUE(waitUntil("wpa_supplicant's association", [&] {
    return (text = readFile(log)).find(marker) != std::string::npos;
  })) << text;
  size_t p = text.find(marker) + marker.size();
  std::string assocIe = text.substr(p, text.find_first_of(" \n", p) - p);
  ASSERT_EQ(ctl("sta assoc 02:00:00:00:03:02 ssid=" + std::string(kSsid) + " ie=" + assocIe), "2\n");
  EXPECT_TRUE(waitUntil("wpa_supplicant's handshake completed", [&] {
    return readFile(log).find("-> COMPLETED") != std::string::npos;
  })) << tail(readFile(log), 40);
  EXPECT_TRUE(waitUntil("the station opened in kns", [&] {
    return ctl("proc fil_auth_in").find("020000000302\taccept") != std::string::npos;
  })) << ctl("proc fil_auth_in");
  EXPECT_TRUE(zaqSays("group " + kLongGroup)) << tail(readFile(zaqLog), 40);
  EXPECT_TRUE(vemSays("Group of 40 bytes, first 31 kept"));
  EXPECT_TRUE(vemSays("UserId of 64 bytes, first 63 kept"));
  std::string kept;
  for (size_t i = 0; i < 31; i++) kept += (i ? ":" : "") + hex(Bytes{uint8_t(kLongGroup[i])});
  EXPECT_TRUE(vemSays("Group - " + kept + "\n")) << tail(readFile(vemLog), 40);
  finish(wpas, SIGTERM);
  system("ip link del sta0 2>/dev/null");
}

}  // namespace

// vem_e2e_test [WPA_SUPPLICANT_DIR]
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) gWpasDir = argv[1];
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
