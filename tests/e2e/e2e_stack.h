// The fixture of the end-to-end tests: a private namespace (hvx-ns)
// holding the radio interface wlan0, the kernel host khost (one per test),
// the agent zaq and, on a veth end khost serves as a station port,
// wpa_supplicant; the test itself plays the radio manager.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>

#include "ctl_client.h"
#include "e2e_util.h"
#include "hvxAsfPortMap.h"
#include "vem_peer.h"

namespace e2e {

inline const Bytes kBssid = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
inline const char* kBssidText = "02:00:00:00:01:00";
inline std::string gPeers, gWpasDir;  // from the test's command line

class Stack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (vem) return;  // one radio interface and radio-manager link for every suite
    ASSERT_EQ(0, system("ip link add wlan0 address 02:00:00:00:01:00 type veth peer name wlpeer0 && "
                        "ip link set wlan0 up && ip link set wlpeer0 up"));
    vem = new hvxpeer::VemLink;  // kept for the whole run, as the port map entry
    ASSERT_TRUE(vem->open()) << vem->why();
  }

  void SetUp() override {
    ctlPath = rooted("/var/khost.ctl");
    unlink(ctlPath.c_str());
    khostLog = rooted("/tmp/khost.log");
    khost = start({env("HVX_BIN") + "/khost", "-i", std::string("wlan0=") + kBssidText, "-c", ctlPath}, khostLog);
    ASSERT_TRUE(waitUntil("khost's answer", [&] { return ctl("ping") == "pong\n"; })) << readFile(khostLog);
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << failureNotes();
    finish(wpas, SIGTERM);
    system("ip link del sta0 2>/dev/null");
    finish(zaq, SIGKILL);
    int st = finish(khost, SIGTERM);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "khost " << st << "\n" << readFile(khostLog);
    hvxAsfPmUnSet(5000003, 1001, 17);
    stopStrays();
  }

  // What a failed test shows of its peers.
  virtual std::string failureNotes() {
    return "---- zaq log tail ----\n" + tail(readFile(zaqLog), 60) + "---- khost trace tail ----\n" +
           tail(ctl("trace"), 60) + netlinkSockets() +
           (wpasLog.empty() ? "" : "---- wpa_supplicant tail ----\n" + tail(readFile(wpasLog), 40));
  }

  // One line command to khost; its text, or "ERR ..." when refused.
  std::string ctl(const std::string& line) {
    std::string out;
    if (hvxpeer::ctlCommand(ctlPath, line, &out)) return out;
    return out.empty() ? "ERR no answer" : out;
  }

  // A modelled station's state in khost, key by key.
  std::map<std::string, std::string> show(const std::string& mac) {
    std::map<std::string, std::string> m;
    std::istringstream s(ctl("sta show " + mac));
    std::string line;
    while (std::getline(s, line)) {
      size_t sp = line.find(' ');
      if (sp != std::string::npos) m[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return m;
  }

  void sendZaq(uint16_t type, const Bytes& body) { vem->sendZaq(type, body); }
  // The next message of that type from the agent, skipping (and keeping)
  // others; empty (a failure of the test) when none comes.
  Bytes recvVem(uint16_t type) {
    char name[8];
    snprintf(name, sizeof name, "%04x", type);
    Bytes m;
    auto came = waitUntil(std::string("zaq's message ") + name, [&] { return !(m = vem->recvZaq(type, 100)).empty(); });
    if (!came) ADD_FAILURE() << came.message();
    return m;
  }
  // The same within `ms` (0: one already here); empty when none came.
  Bytes recvVem(uint16_t type, int ms) { return vem->recvZaq(type, ms); }
  // zaq's next group-key message with a key other than `than`: the next
  // rekey's. Empty (a failure of the test) when none comes.
  Bytes nextGroupKey(const Bytes& than) {
    Bytes next;
    auto came = waitUntil("a group key other than " + hvxpeer::hex(than), [&] {
      Bytes m = vem->recvZaq(0x0604, 100);
      if (!m.empty()) next = hvxpeer::groupKeyOf(m);
      return !next.empty() && next != than;
    });
    if (!came) ADD_FAILURE() << came.message();
    return came ? next : Bytes{};
  }
  static Bytes radioBody() { return hvxpeer::radioBody(0, "wlan0", kBssid); }
  hvxpeer::AuthRsp authRsp() { return hvxpeer::parseAuthRsp(recvVem(0x0607)); }
  void ascAuthInd(const Bytes& mac) { sendZaq(0x1909, hvxpeer::ascAuthIndBody(mac)); }

  // The radio manager's interface entry for the radio in kns: stations
  // without an entry of their own are kept from the data path.
  uint32_t setIfcSpec() {
    auto r = vem->nsRequest(hvxpeer::kSetIfcSpecReq, hvxpeer::setIfcSpecBody(0, "wlan0", hvxpeer::kPolicyDiscard));
    return r ? r->status : 0xffffffff;
  }

  // Starts zaq with the configuration and brings radio 0 up as an AP radio
  // the way the radio manager does, up to the radio-enabled indication;
  // keeps the AP element.
  void startZaqAndRadio(const std::string& conf) {
    std::ofstream(rooted("/var/1x.conf")) << conf;
    hvxAsfPmUnSet(5000003, 1001, 17);
    zaqLog = rooted("/tmp/zaq.log");
    zaq = start({env("HVX_BIN") + "/zaq", "-d", "-v", "7"}, zaqLog);
    ASSERT_TRUE(
        waitUntil("zaq's port in the port map", [] { return hvxAsfPmGetPort("127.0.0.1", 5000003, 1001, 17) > 0; }));
    ASSERT_TRUE(waitUntil("zaq started", [&] { return zaqSays("Started AA"); }));
    vem->drainZaq();
    sendZaq(0x0600, radioBody());
    auto rsp = hvxpeer::parseSecCfgRsp(recvVem(0x0601));
    ASSERT_TRUE(rsp);
    apIe = rsp->apIe;
    ASSERT_EQ(setIfcSpec(), 0u);
    sendZaq(0x0602, radioBody());
  }

  // wpa_supplicant with that configuration on sta0, which khost serves as a
  // station port of wlan0; returns once it has associated, keeping the
  // element of the association (empty without WPA).
  void startWpas(const std::string& conf) {
    std::string bin = gWpasDir + "/wpa_supplicant";
    ASSERT_EQ(access(bin.c_str(), X_OK), 0) << "wpa_supplicant was not built into " << gWpasDir;
    system("ip link del sta0 2>/dev/null");
    ASSERT_EQ(0, system("ip link add sta0 address 02:00:00:00:03:01 type veth peer name stp0 && "
                        "ip link set sta0 up && ip link set stp0 up"));
    ASSERT_EQ(ctl("sta port 02:00:00:00:03:01 wlan0 stp0"), "");
    std::string path = rooted("/tmp/wpas.conf");
    std::ofstream(path) << conf;
    wpasLog = rooted("/tmp/wpas.log");
    // A previous test's log must not satisfy the wait below before the new
    // process has truncated it.
    std::remove(wpasLog.c_str());
    wpas = start({bin, "-Dwired", "-i", "sta0", "-c", path, "-d", "-t", "-K"}, wpasLog);
    ASSERT_TRUE(waitForAssoc(0)) << tail(readFile(wpasLog), 40);
  }

  // The n-th association of wpa_supplicant (0 the first); keeps its element.
  ::testing::AssertionResult waitForAssoc(size_t n) {
    std::string marker = "testap: associate bssid=" + std::string(kBssidText) + " ie=";
    std::string log;
    auto ok = waitUntil("wpa_supplicant's association " + std::to_string(n + 1), [&] {
      log = readFile(wpasLog);
      size_t p = 0;
      for (size_t i = 0; i <= n; i++, p++)
        if ((p = log.find(marker, p)) == std::string::npos) return false;
      return true;
    });
    if (!ok) return ok;
    size_t p = log.rfind(marker) + marker.size();
    assocIe = unhex(log.substr(p, log.find_first_of(" \n", p) - p));
    return ok;
  }
  bool wpasSays(const std::string& text) { return readFile(wpasLog).find(text) != std::string::npos; }
  bool zaqSays(const std::string& text) { return readFile(zaqLog).find(text) != std::string::npos; }

  inline static hvxpeer::VemLink* vem = nullptr;
  Program khost, zaq, wpas;
  std::string ctlPath, khostLog, zaqLog, wpasLog;
  Bytes apIe, assocIe;
  const Bytes staMac = {0x02, 0x00, 0x00, 0x00, 0x03, 0x01};  // wpa_supplicant's
};

}  // namespace e2e
