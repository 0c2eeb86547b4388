// More of the radio manager vem end to end, on the stack of vem_stack.h
// (khost with kns and the driver and MAC simulator, zaq, vem, a real bridge
// and a veth radio interface in the test's own namespaces): what the driver
// may do to a running access point.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "hvxAsfIpc.h"
#include "hvxAsfPortMap.h"
#include "vem_stack.h"

namespace {

using namespace vemstack;

const char* kSsid = "hvx-more";
const char* kPass = "reset pass phrase";
// An IPv4 echo request from the station; kns looks at the Ethernet header only.
const char* kPing = "45000054000140004001b6f3c0a80114c0a80101080088e5001c0001";

// The radio on a measured channel, secured by zaq with WPA2-PSK.
class VemMore : public Stack {
 protected:
  void writeFiles() override {
    writePskFiles("radio0.persona=1\nradio0.adminStatus=1\nradio0.channelSelectionType=3\nmeasurementDisabled=0\n",
                  kSsid, kPass);
  }
  // vem ends on SIGTERM with 0 and, in the sanitizer build, without a leak,
  // whatever the test put it through.
  void TearDown() override {
    showFailureNotes();
    if (vem > 0) {
      std::string vl = stopVem();
      size_t leak = vl.find("LeakSanitizer");
      EXPECT_EQ(leak, std::string::npos) << vl.substr(leak == std::string::npos ? 0 : leak, 3000);
    }
    Stack::TearDown();
  }

  // The lines of khost's message record that begin with each of `wanted`,
  // each after the one before.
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
  // A data frame of `sta` reaches the bridge side of wlan0: waited for, or
  // within `ms` where it must not.
  ::testing::AssertionResult sends(const std::string& sta) {
    ctl("trace clear");
    ctl("send " + sta + " 0800 " + kPing);
    return waitUntil(sta + "'s frame up wlan0", [&] { return ctl("trace").find("\nup wlan0 ") != std::string::npos; });
  }
  bool passesWithin(const std::string& sta, int ms) {
    ctl("trace clear");
    ctl("send " + sta + " 0800 " + kPing);
    return waitFor([&] { return ctl("trace").find("\nup wlan0 ") != std::string::npos; }, ms);
  }
  bool authorised(const std::string& bare) { return ctl("proc fil_auth_in").find(bare + "\taccept") != std::string::npos; }
  // One management request over vem's UDP port (from the port map); the
  // reply, empty when none came.
  std::vector<uint8_t> nmRequest(uint16_t type, const std::vector<uint8_t>& body) {
    int port = hvxAsfPmGetPort("127.0.0.1", 5000002, 1001, 17);
    if (port <= 0) return {};
    std::vector<uint8_t> m = {uint8_t(type >> 8), uint8_t(type), uint8_t((4 + body.size()) >> 8),
                              uint8_t(4 + body.size())};
    m.insert(m.end(), body.begin(), body.end());
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    hvxAsfIpcBindLoopback(fd);  // vem takes requests only from a port root alone may bind
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    hvxAsfIpcSendTo(fd, m.data(), int(m.size()), &to);
    std::vector<uint8_t> r(2048);
    ssize_t n = e2e::readable(fd, "vem's answer") ? hvxAsfIpcRecvFrom(fd, r.data(), int(r.size()), 0, nullptr) : -1;
    close(fd);
    r.resize(n > 0 ? size_t(n) : 0);
    return r;
  }
  static uint32_t get(const std::vector<uint8_t>& r, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes && at + size_t(i) < r.size(); i++) v = v << 8 | r[at + size_t(i)];
    return v;
  }
  // 0x0106 for radio 0: administrative status 1 or 0; the reply's result,
  // 0xffffffff when none or a wrong one came.
  uint32_t adminSet(uint16_t status) {
    std::vector<uint8_t> b = {0, 0, 0, 77,
                              0, 2, 0, 9, 0, 8, 0, 0,  // radio index, u16; an item's length counts its 6-byte head
                              0, 2, 0, 8, 0, 8, uint8_t(status >> 8), uint8_t(status)};  // administrative status
    std::vector<uint8_t> r = nmRequest(0x0106, b);
    if (r.size() != 18 || get(r, 0, 2) != 0x0107 || get(r, 4, 4) != 77 || get(r, 8, 4) != (3u << 16 | 10))
      return 0xffffffff;
    return get(r, 14, 4);
  }
  // One round trip through vem's main loop: the radio list answered.
  bool roundTrip() { return get(nmRequest(0x0100, {0, 0, 0, 9}), 0, 2) == 0x0101; }
  // The body of the last start request in khost's record; "" when none.
  std::string startBss() {
    std::string m = "\n" + ctl("msgs");
    size_t at = m.rfind("\nrx QBX_SME_START_BSS_REQ dev=0 ");
    if (at == std::string::npos) return "";
    at += std::string("\nrx QBX_SME_START_BSS_REQ dev=0 ").size();
    return m.substr(at, m.find('\n', at) - at);
  }
  // A measurement request before the BSS started in the record (the running
  // AP's periodic measurement comes after).
  bool measuredBeforeStart() {
    std::string m = "\n" + ctl("msgs");
    return m.find("\nrx QBX_SME_MEASUREMENT_REQ") < m.find("\nrx QBX_SME_START_BSS_REQ");
  }
  // The AP is up again after `msgs clear`: zaq's group key installed anew.
  bool keyedAgain() { return msgSeen("tx QBX_SME_SET_CONTEXT_RSP dev=0 ffffffffffff"); }
};
class VemReset : public VemMore {};
class VemAdminStatus : public VemMore {};
class VemStationLeave : public VemMore {};

// The driver reports that it reset the radio (a device indication with
// event 1): vem stops the BSS with the driver-reset reason (535), enables
// the radio again and restarts the same BSS (the start request unchanged)
// on the channel it had, without a new measurement, although the medium
// now favours another channel.  The stations of the old BSS are gone from
// the kernel module and held back until they join again.  The channel is
// kept for that one bring-up only: a reload afterwards measures and
// chooses afresh, and a second reset is counted as such and keeps the new
// channel.
TEST_F(VemReset, DriverResetRestartsTheApOnItsChannel) {
  for (const std::string& m : loudExcept(1)) ASSERT_EQ(ctl(m), "");
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(apComesUp()) << ctl("radio show");
  ASSERT_EQ(bss()["channel"], "1");
  const std::string sta = "02:00:00:00:02:01", bare = "020000000201";
  ASSERT_TRUE(join(sta, kSsid, kPass));
  ASSERT_TRUE(sends(sta));

  const std::string started = startBss();
  ASSERT_FALSE(started.empty());

  // The medium changes; then the driver resets the radio.
  for (const std::string& m : loudExcept(11)) ASSERT_EQ(ctl(m), "");
  ASSERT_EQ(ctl("msgs clear"), "");
  ASSERT_EQ(ctl("drv reset"), "");
  EXPECT_TRUE(waitUntil("vem's line of the reset", [&] { return vemSays("Rcvd Reset 1 for Radio 0. Total 1"); }));
  ASSERT_TRUE(waitUntil("the broadcast key in the MAC again", [&] { return keyedAgain(); })) << ctl("msgs");
  EXPECT_TRUE(inOrder({"tx RRM_DEVICE_IND dev=0", "rx QBX_SME_STOP_BSS_REQ dev=0 00000217", "rx DRV_ENABLE_REQ",
                       "rx QBX_CFG_SET_REQ", "rx QBX_SME_START_BSS_REQ", "rx eNS_FIL_SET_IFC_SPEC_REQ",
                       "rx QBX_SME_SET_CONTEXT_REQ dev=0 ffffffffffff"}));
  EXPECT_FALSE(measuredBeforeStart()) << "the channel was measured again after a driver reset";
  auto b = bss();
  EXPECT_EQ(b["bss"], "up");
  EXPECT_EQ(b["channel"], "1") << "the reset lost the AP's channel";
  EXPECT_EQ(b["ssid"], kSsid);
  // the same BSS: SSIDs, channel, rates, element and secondary position
  EXPECT_EQ(startBss(), started);
  EXPECT_TRUE(waitUntil("wlan0 back in br0", [&] { return inBridge(); })) << "wlan0 is not back in br0";
  // The old BSS's station is no longer let through, until it joins again.
  EXPECT_FALSE(authorised(bare)) << ctl("proc fil_auth_in");
  EXPECT_FALSE(passesWithin(sta, 300)) << "a station of the reset BSS passed data before it was authorised again";
  ASSERT_TRUE(join(sta, kSsid, kPass));
  EXPECT_TRUE(sends(sta));

  // A reload chooses the channel afresh: the quiet one now.
  ASSERT_EQ(ctl("msgs clear"), "");
  kill(vem, SIGHUP);
  ASSERT_TRUE(waitUntil("the broadcast key in the MAC again", [&] { return keyedAgain(); })) << ctl("msgs");
  EXPECT_TRUE(inOrder({"rx QBX_SME_STOP_BSS_REQ", "rx DRV_ENABLE_REQ", "rx QBX_SME_MEASUREMENT_REQ",
                       "rx QBX_SME_START_BSS_REQ"}));
  EXPECT_EQ(bss()["channel"], "11");

  // A second reset is counted and keeps channel 11 against a medium that
  // now favours channel 1 again.
  for (const std::string& m : loudExcept(1)) ASSERT_EQ(ctl(m), "");
  ASSERT_EQ(ctl("msgs clear"), "");
  ASSERT_EQ(ctl("drv reset"), "");
  EXPECT_TRUE(
      waitUntil("vem's line of the second reset", [&] { return vemSays("Rcvd Reset 2 for Radio 0. Total 2"); }));
  ASSERT_TRUE(waitUntil("the broadcast key in the MAC again", [&] { return keyedAgain(); })) << ctl("msgs");
  EXPECT_TRUE(inOrder({"rx QBX_SME_STOP_BSS_REQ dev=0 00000217", "rx QBX_SME_START_BSS_REQ"}));
  EXPECT_FALSE(measuredBeforeStart());
  EXPECT_EQ(bss()["channel"], "11");
}

struct MeasCase {
  const char* name;
  const char* answer;  // how khost breaks the measurement
  const char* line;    // vem's line for it; "" when there is nothing to say
};
class VemMeasFailure : public VemMore, public ::testing::WithParamInterface<MeasCase> {};

// The MAC's measurement of the candidate channels refused, silent or cut
// short: vem says why and waits; when its 10 s channel-select timer runs
// out it chooses among the candidates with what it has (nothing) and the AP
// comes up on a channel of the driver's list, never channel 0, and never
// before the timer.  Once the MAC measures again a reload chooses the
// measured channel.  vem's clock runs 20 times faster.
TEST_P(VemMeasFailure, ChannelSelectTimerChoosesWithoutAReport) {
  const MeasCase& c = GetParam();
  for (const std::string& m : loudExcept(11)) ASSERT_EQ(ctl(m), "");
  ASSERT_EQ(ctl(std::string("answer ") + c.answer), "");
  ASSERT_NO_FATAL_FAILURE(startStack("20"));
  ASSERT_TRUE(radioComesUp()) << ctl("radio show");
  std::string log = readFile(vemLog);
  size_t said = std::string(c.line).empty() ? 0 : log.find(c.line);
  size_t expired = log.find("Channel Select Timer Expired");
  size_t started = log.find("<---Send sendStartBssReq");
  ASSERT_NE(said, std::string::npos) << c.line;
  ASSERT_NE(expired, std::string::npos);
  EXPECT_LT(said, expired);
  EXPECT_LT(expired, started) << "the BSS started before the channel-select timer";
  EXPECT_TRUE(inOrder({"rx QBX_SME_MEASUREMENT_REQ", "rx QBX_SME_START_BSS_REQ"}));
  std::string ch = bss()["channel"];
  const std::vector<std::string> allowed = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "36", "40", "44", "48"};
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), ch), allowed.end()) << "channel " << ch;

  std::string name = c.answer;
  ASSERT_EQ(ctl("answer " + name.substr(0, name.find(' ')) + " normal"), "");
  ASSERT_EQ(ctl("msgs clear"), "");
  kill(vem, SIGHUP);
  ASSERT_TRUE(waitUntil("the broadcast key in the MAC again", [&] { return keyedAgain(); })) << ctl("msgs");
  EXPECT_EQ(bss()["channel"], "11");
}

INSTANTIATE_TEST_SUITE_P(
    Mac, VemMeasFailure,
    ::testing::Values(MeasCase{"refused", "QBX_SME_MEASUREMENT_RSP refuse", "validRadMeasMeasRspFailWfMeasRsp"},
                      MeasCase{"silent", "QBX_SME_MEASUREMENT_RSP silent", ""},
                      MeasCase{"report_malformed", "QBX_SME_MEASUREMENT_IND malformed",
                               "smeMeasurementInd malformed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The radio's security items as zaq answered them (0x0601: type, length,
// radio, MAC, the items' length, then items of id, length and value) as
// hex of each item whole.
std::vector<std::string> agentItems(const std::string& zaqLog) {
  size_t k = zaqLog.find("AA-->VEM: 06:01:");
  if (k == std::string::npos) return {};
  std::string m = zaqLog.substr(k + 10, zaqLog.find('\n', k) - k - 10);
  m.erase(std::remove(m.begin(), m.end(), ':'), m.end());
  if (m.size() < 28) return {};
  size_t n = std::stoul(m.substr(24, 4), nullptr, 16), at = 28;
  std::vector<std::string> items;
  while (at + 16 <= 28 + 2 * n && at + 16 <= m.size()) {
    size_t len = std::stoul(m.substr(at + 8, 8), nullptr, 16);
    if (at + 16 + 2 * len > m.size()) break;
    items.push_back(m.substr(at, 16 + 2 * len));
    at += 16 + 2 * len;
  }
  return items;
}

// The configuration set of the bring-up carries zaq's security items as
// zaq wrote them, after zaq's answer; an administrative disable (0x0106)
// tells zaq the radio is down, stops the BSS, clears the radio's entry in
// the kernel module and takes wlan0 out of br0; the enable brings all of it
// back, the entry discarding again until stations are authorised.
TEST_F(VemAdminStatus, AgentItemsReachTheMacAndTearDownClearsTheKernelEntry) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(apComesUp()) << ctl("radio show");
  std::vector<std::string> items = agentItems(readFile(zaqLog));
  ASSERT_FALSE(items.empty()) << tail(readFile(zaqLog), 30);
  std::string msgs = "\n" + ctl("msgs");
  size_t set = msgs.find("\nrx QBX_CFG_SET_REQ");
  ASSERT_NE(set, std::string::npos);
  std::string setLine = msgs.substr(set, msgs.find('\n', set + 1) - set);
  for (const std::string& item : items) EXPECT_NE(setLine.find(item), std::string::npos) << item << "\n" << setLine;
  std::string show = ctl("radio show");
  for (const std::string& item : items) {
    std::string line = "\ncfg " + std::to_string(std::stoul(item.substr(0, 8), nullptr, 16)) + " " + item.substr(16) + "\n";
    EXPECT_NE(show.find(line), std::string::npos) << line << show;
  }
  EXPECT_NE(ctl("proc fil_ifc_in").find("wlan0"), std::string::npos);

  ASSERT_EQ(ctl("msgs clear"), "");
  size_t zaqBefore = readFile(zaqLog).size();
  EXPECT_EQ(adminSet(0), 0u);
  ASSERT_TRUE(waitUntil("the radio disabled in the driver", [&] { return msgSeen("tx DRV_DISABLE_RSP"); }))
      << ctl("msgs");
  EXPECT_TRUE(inOrder({"rx QBX_SME_STOP_BSS_REQ", "tx QBX_SME_STOP_BSS_RSP", "rx DRV_DISABLE_REQ"}));
  // The radio's kernel entry is deleted, or set back to the accept default
  // (a disabled radio carries no frames): it holds nothing of the old BSS.
  EXPECT_TRUE(waitUntil("the radio's kernel entry holding no station back",
                        [&] {
                          std::string ifc = ctl("proc fil_ifc_in");
                          size_t at = ifc.find("wlan0");
                          return at == std::string::npos ||
                                 ifc.substr(at, ifc.find('\n', at) - at).find("discard") == std::string::npos;
                        }))
      << "the radio's kernel entry still holds stations back\n"
      << ctl("proc fil_ifc_in") << ctl("msgs");
  EXPECT_TRUE(waitUntil("wlan0 out of br0", [&] { return !inBridge(); })) << "wlan0 still in br0";
  EXPECT_TRUE(waitUntil("vem's radio-down message to zaq", [&] {
    return readFile(zaqLog).find("\n06:03:", zaqBefore) != std::string::npos;
  })) << "zaq was not told the radio is down";
  EXPECT_NE(bss()["bss"], "up");

  ASSERT_EQ(ctl("msgs clear"), "");
  EXPECT_EQ(adminSet(1), 0u);
  ASSERT_TRUE(waitUntil("the broadcast key in the MAC again", [&] { return keyedAgain(); })) << ctl("msgs");
  EXPECT_TRUE(waitUntil("wlan0 back in br0", [&] { return inBridge(); }));
  std::string ifc = ctl("proc fil_ifc_in");
  EXPECT_NE(ifc.find("wlan0"), std::string::npos) << ifc;
  EXPECT_NE(ifc.find("discard"), std::string::npos) << ifc;
  EXPECT_EQ(bss()["bss"], "up");
}

// A reset the driver reports for a radio the administrator disabled leaves
// it down: nothing is enabled or started until the administrator enables
// it again.
TEST_F(VemReset, ResetOfADisabledRadioLeavesItDown) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(apComesUp()) << ctl("radio show");
  EXPECT_EQ(adminSet(0), 0u);
  ASSERT_TRUE(waitUntil("the radio disabled in the driver", [&] { return msgSeen("tx DRV_DISABLE_RSP"); }))
      << ctl("msgs");
  ASSERT_TRUE(waitUntil("vem's radio back in its first state", [&] {
    return vemSays("Changing Radio(0) State to RAD_INIT");
  })) << tail(readFile(vemLog), 20);
  ASSERT_EQ(ctl("msgs clear"), "");
  size_t before = readFile(vemLog).size();
  ASSERT_EQ(ctl("drv reset"), "");
  ASSERT_TRUE(waitUntil("the driver's device indication in vem", [&] {
    return readFile(vemLog).find("--->Rcvd rrmDeviceInd", before) != std::string::npos;
  })) << tail(readFile(vemLog), 20);
  ASSERT_TRUE(roundTrip());
  ASSERT_TRUE(roundTrip());
  EXPECT_FALSE(msgSeen("rx DRV_ENABLE_REQ")) << "a disabled radio was enabled by a driver reset\n" << ctl("msgs");
  EXPECT_FALSE(msgSeen("rx QBX_SME_START_BSS_REQ")) << ctl("msgs");
  EXPECT_NE(bss()["bss"], "up");
  EXPECT_EQ(adminSet(1), 0u);
  EXPECT_TRUE(waitUntil("the broadcast key in the MAC again", [&] { return keyedAgain(); })) << ctl("msgs");
}

// A reset in the middle of a bring-up (the MAC has not answered the start
// request yet) neither stalls nor ends vem: the AP comes up once the MAC
// answers, at the latest through the AP start timer's retry.  vem's clock
// runs 20 times faster.
TEST_F(VemReset, ResetDuringTheBringUpStillEndsWithTheApUp) {
  ASSERT_EQ(ctl("answer QBX_SME_START_BSS_RSP silent"), "");
  ASSERT_NO_FATAL_FAILURE(startStack("20"));
  ASSERT_TRUE(waitUntil("vem's start of the BSS", [&] { return msgSeen("rx QBX_SME_START_BSS_REQ"); })) << ctl("msgs");
  size_t before = readFile(vemLog).size();
  ASSERT_EQ(ctl("drv reset"), "");
  ASSERT_TRUE(waitUntil("the driver's device indication in vem",
                        [&] { return readFile(vemLog).find("--->Rcvd rrmDeviceInd", before) != std::string::npos; }));
  ASSERT_TRUE(roundTrip());
  ASSERT_EQ(ctl("answer QBX_SME_START_BSS_RSP normal"), "");
  EXPECT_TRUE(apComesUp()) << ctl("radio show") << ctl("msgs");
  EXPECT_EQ(waitpid(vem, nullptr, WNOHANG), 0) << "vem ended";
}

// A station's own disassociation indication: vem tells zaq, deletes the
// station's kernel entry, and both daemons free it (vem's station list
// through the management port, zaq's log); its frames drop again.
TEST_F(VemStationLeave, ByIndicationIsFreedByBothDaemons) {
  ASSERT_NO_FATAL_FAILURE(startStack());
  ASSERT_TRUE(apComesUp()) << ctl("radio show");
  const std::string sta = "02:00:00:00:02:01", bare = "020000000201";
  // 0x0102: one item pair (tag 1 and tag 7) per station vem lists.
  auto stations = [&] {
    std::vector<uint8_t> r = nmRequest(0x0102, {0, 0, 0, 5});
    return r.size() < 8 || get(r, 0, 2) != 0x0103 ? -1 : int((r.size() - 8) / (8 + 12));
  };
  ASSERT_TRUE(join(sta, kSsid, kPass));
  ASSERT_TRUE(waitUntil("one station in vem's list", [&] { return stations() == 1; })) << stations();
  ASSERT_EQ(ctl("msgs clear"), "");
  size_t zaqBefore = readFile(zaqLog).size();
  ASSERT_EQ(ctl("sta leave " + sta), "");
  EXPECT_TRUE(waitUntil("the station gone from kns", [&] {
    return ctl("proc fil_auth_in").find(bare) == std::string::npos;
  })) << ctl("proc fil_auth_in");
  EXPECT_TRUE(inOrder({"tx QBX_SME_DISASSOC_IND dev=0", "rx eNS_FIL_DEL_AUTH_SPEC_REQ", "tx eNS_FIL_DEL_AUTH_SPEC_RSP"}));
  EXPECT_TRUE(waitUntil("vem's departure message to zaq", [&] {
    return readFile(zaqLog).find("\n06:0a:", zaqBefore) != std::string::npos;
  })) << "zaq was not told the station left";
  EXPECT_TRUE(waitUntil("no station in vem's list", [&] { return stations() == 0; })) << stations();
  EXPECT_TRUE(waitUntil("zaq's freeing of the station", [&] {
    return readFile(zaqLog).find("Freeing context for STA " + bare, zaqBefore) != std::string::npos;
  })) << "zaq kept the station";
  EXPECT_FALSE(passesWithin(sta, 300)) << "a departed station's data passed";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
