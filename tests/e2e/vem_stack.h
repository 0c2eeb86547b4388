// The radio manager's stack as real processes inside one test's namespaces
// (hvx-ns): a real bridge "br0" and a veth "wlan0"; khost (kns, the
// driver and MAC simulator, modelled stations); zaq; vem.  A fixture base
// for end-to-end tests that drive the stack from the outside: through the
// configuration files, khost's control socket and vem's management port.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ctl_client.h"
#include "e2e_proc.h"
#include "published_port.h"

namespace vemstack {

using e2e::env;
using e2e::finish;
using e2e::launch;
using e2e::start;
using e2e::readFile;
using e2e::rooted;
using e2e::tail;
using e2e::waitFor;
using e2e::waitUntil;

inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}
// "key value" lines (khost's "radio show", "sta show") as a map; the first
// line of a key wins.
inline std::map<std::string, std::string> fields(const std::string& text) {
  std::map<std::string, std::string> m;
  std::istringstream s(text);
  std::string line;
  while (std::getline(s, line)) {
    size_t sp = line.find(' ');
    if (sp != std::string::npos && !m.count(line.substr(0, sp))) m[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return m;
}

// Every channel of 1 to 11 loud (-40 dBm) but `quiet` (-95 dBm): the
// measured choice falls on `quiet`.
inline std::vector<std::string> loudExcept(int quiet) {
  std::vector<std::string> m;
  for (int ch = 1; ch <= 11; ch++) m.push_back("meas chan " + std::to_string(ch) + (ch == quiet ? " -95" : " -40"));
  return m;
}

// The bridge and the radio's veth, the kernel host; the daemons on request.
class Stack : public ::testing::Test {
 protected:
  static constexpr const char* kBssid = "02:00:00:00:01:00";

  // Called before khost starts: the configuration files of the test.
  virtual void writeFiles() {}

  void SetUp() override {
    ASSERT_EQ(0, system("ip link add br0 type bridge && ip link set br0 up && "
                        "ip link add wlan0 address 02:00:00:00:01:00 type veth peer name wlpeer0 && "
                        "ip link set wlan0 up && ip link set wlpeer0 up && ip link set wlan0 master br0"));
    writeFiles();
    ctlPath = rooted("/var/khost.ctl");
    khostLog = rooted("/tmp/khost.log");
    zaqLog = rooted("/tmp/zaq.log");
    vemLog = rooted("/tmp/vem.log");
    khost = start({env("HVX_BIN") + "/khost", "-i", "wlan0", "-c", ctlPath}, khostLog);
    ASSERT_TRUE(waitUntil("khost's answer", [&] { return ctl("ping") == "pong\n"; })) << readFile(khostLog);
  }
  void TearDown() override {
    showFailureNotes();
    finish(vem, SIGKILL);
    finish(zaq, SIGKILL);
    int st = finish(khost, SIGTERM);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "khost " << st << "\n" << readFile(khostLog);
    e2e::stopStrays();
  }

  // A WPA2-PSK access point: `radio` holds the radio's own lines of
  // /var/vemDefaults (persona, status, channel choice).
  void writePskFiles(const std::string& radio, const std::string& ssid, const std::string& pass) {
    std::ofstream(rooted("/var/vemDefaults")) << radio << "channelBondingMode=0\nssId=\"" << ssid
                                              << "\"\ncountryCode=\"US \"\n";
    std::ofstream(rooted("/var/1x.conf")) << "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=1\nwpaEncTypes=0\n"
                                             "mixedIeMode=2\nwpaPsk=\""
                                          << pass << "\"\nssid=\"" << ssid << "\"\n";
    std::ofstream(rooted("/var/qbxCfgAp.bin"), std::ios::binary) << "QBX";
  }
  // vem ends on SIGTERM with 0; its log for further checks.
  std::string stopVem() {
    int st = finish(vem, SIGTERM);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "vem " << st << "\n" << tail(readFile(vemLog), 40);
    return readFile(vemLog);
  }

  // How zaq is started.
  virtual std::vector<std::string> zaqCommand() { return {env("HVX_BIN") + "/zaq", "-d", "-v", "7"}; }
  // zaq, until it has published its port: it says it started before it
  // binds, and a vem started in between sends its security request nowhere,
  // its radio then waiting for two 30 s timers.
  void startZaq() {
    zaq = start(zaqCommand(), zaqLog);
    ASSERT_TRUE(waitUntil("zaq's port published", [&] { return hvxpeer::publishedPort(HVX_ASF_PID_ZAQ) > 0; }))
        << readFile(zaqLog);
  }
  // zaq, then vem; `scale` speeds vem's clock (HVX_CLOCK_SCALE).
  void startStack(const std::string& scale = "") {
    ASSERT_NO_FATAL_FAILURE(startZaq());
    std::vector<std::pair<std::string, std::string>> vars;
    if (!scale.empty()) vars.emplace_back("HVX_CLOCK_SCALE", scale);
    vem = start({env("HVX_BIN") + "/vem", "-d", "-c", "-v", "7"}, vemLog, vars);
  }
  // What a failed test shows: the daemons' log tails, khost's message list
  // beside its trace (where a send that failed says so), and the netlink
  // sockets.
  std::string failureNotes(int vemLines, int msgLines) {
    return "---- vem log tail ----\n" + tail(readFile(vemLog), vemLines) + "---- zaq log tail ----\n" +
           tail(readFile(zaqLog), 30) + "---- khost msgs ----\n" + tail(ctl("msgs"), msgLines) +
           "---- khost trace tail ----\n" + tail(ctl("trace"), 60) + e2e::netlinkSockets();
  }
  // The notes of a failed test, once: a fixture that stops vem in its own
  // TearDown shows them first, so that they end where the test ended and
  // not with vem's stop and the host's refused connection to it.
  void showFailureNotes() {
    if (!HasFailure() || notesShown) return;
    notesShown = true;
    std::cerr << failureNotes(60, 40);
  }
  bool vemSays(const std::string& text) { return readFile(vemLog).find(text) != std::string::npos; }
  bool zaqSays(const std::string& text) { return readFile(zaqLog).find(text) != std::string::npos; }

  std::string ctl(const std::string& line) {
    std::string out;
    if (hvxpeer::ctlCommand(ctlPath, line, &out)) return out;
    return out.empty() ? "ERR no answer" : out;
  }
  bool msgSeen(const std::string& prefix) { return ("\n" + ctl("msgs")).find("\n" + prefix) != std::string::npos; }
  std::map<std::string, std::string> bss() { return fields(ctl("radio show")); }
  // The BSS is up with zaq's group key installed.
  virtual bool radioUp() {
    auto b = bss();
    return b["bss"] == "up" && b["group_key"] != "";
  }
  // Waits for the radio up (radioUp()), or up as an AP as vem says.
  ::testing::AssertionResult radioComesUp() {
    return waitUntil("the radio up", [&] { return radioUp(); });
  }
  ::testing::AssertionResult apComesUp() {
    return waitUntil("the radio up as an access point",
                     [&] { return radioUp() && vemSays("Persona is Ap - Enabled"); });
  }
  bool inBridge() { return access("/sys/class/net/br0/brif/wlan0", F_OK) == 0; }

  // A modelled station of `ssid` with the pass phrase joins: associated by
  // the MAC, authorised through zaq, opened in kns.
  ::testing::AssertionResult join(const std::string& sta, const std::string& ssid, const std::string& passphrase,
                                  const std::string& proto = "wpa2", const std::string& cipher = "ccmp",
                                  const std::string& group = "") {
    std::string bare = sta;
    bare.erase(std::remove(bare.begin(), bare.end(), ':'), bare.end());
    std::string pass;
    for (char c : passphrase) pass += c == ' ' ? std::string("%20") : std::string(1, c);
    std::string r = ctl("sta model " + sta + " wlan0 passphrase=" + pass + " ssid=" + ssid + " proto=" + proto +
                        " cipher=" + cipher + (group.empty() ? "" : " group=" + group) + " apie=" + element(bss()["ie"], proto == "wpa2" ? "30" : "dd"));
    if (!r.empty()) return ::testing::AssertionFailure() << "sta model: " << r;
    r = ctl("sta assoc " + sta);
    if (r.compare(0, 3, "ERR") == 0) return ::testing::AssertionFailure() << "sta assoc: " << r;
    if (auto opened = waitUntil(sta + " opened in kns",
                                [&] { return ctl("proc fil_auth_in").find(bare + "\taccept") != std::string::npos; });
        !opened)
      return opened << "\n" << ctl("proc fil_auth_in") << ctl("sta log " + sta);
    return ::testing::AssertionSuccess();
  }

  // The element of one kind ("30" RSN, "dd" WPA) among the AP's elements
  // (hex); the whole text when there is none of that kind.
  static std::string element(const std::string& ies, const std::string& id) {
    for (size_t at = 0; at + 4 <= ies.size();) {
      size_t len = std::stoul(ies.substr(at + 2, 2), nullptr, 16);
      if (at + 4 + 2 * len > ies.size()) break;
      if (ies.compare(at, 2, id) == 0) return ies.substr(at, 4 + 2 * len);
      at += 4 + 2 * len;
    }
    return ies;
  }

  e2e::Program khost, zaq, vem;
  std::string ctlPath, khostLog, zaqLog, vemLog;
  bool notesShown = false;
};

}  // namespace vemstack
