// The PSK handshakes end to end, through the real processes, in a private
// namespace (hvx-ns): zaq, the authentication agent; khost, the
// kernel host carrying EAPOL between zaq and its stations; and this test as
// the radio manager (UDP over loopback, published in the port map, and a
// netlink socket for the kernel module).  Stations are the test peers'
// independent supplicant modelled inside khost, and wpa_supplicant on a
// veth end that khost serves as a station port.  tshark checks the capture.
//   psk_e2e_test PEERS_DIR WPA_SUPPLICANT_DIR
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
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

#include "hvxAsfMisc.h"
#include "ctl_client.h"
#include "e2e_stack.h"
#include "hvxAsfPortMap.h"
#include "pcap_io.h"
#include "sta_model.h"
#include "test_ap.h"
#include "vem_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using hvxpeer::AuthRsp;
using hvxpeer::groupKeyOf;
using hvxpeer::hex;
using namespace e2e;

const char* kPass = "correct horse battery";
const char* kSsid = "hvx-psk";
const char* kRsnCcmp = "30140100000fac040100000fac040100000fac020000";

class PskE2e : public Stack {
 protected:
  // zaq with the configuration and radio 0 up as an AP radio; keeps the AP
  // element and first group key.
  void bringUp(const std::string& conf) {
    ASSERT_NO_FATAL_FAILURE(startZaqAndRadio(conf));
    groupKey = groupKeyOf(recvVem(0x0604));
    ASSERT_FALSE(groupKey.empty());
    // The agent's queue filter for EAPOL shows in the module's /proc text:
    // protocol 888e, queued to the port id the agent sent its request from.
    const std::string req = "nl rx fam=18 type=0x1304 len=76 from=";
    ASSERT_TRUE(waitUntil("the agent's queue filter request in kns",
                          [&] { return ctl("trace").find(req) != std::string::npos; }));
    std::string tr = ctl("trace");
    unsigned long agentPid = std::strtoul(tr.c_str() + tr.find(req) + req.size(), nullptr, 10);
    std::string proto = ctl("proc fil_proto_in");
    EXPECT_NE(proto.find("wlan0"), std::string::npos) << proto;
    size_t at = proto.find("\t    888e\tqueue");
    ASSERT_NE(at, std::string::npos) << proto;
    EXPECT_EQ(std::strtoul(proto.c_str() + at + 15, nullptr, 16), agentPid) << proto;
  }

  void staAuthReq(uint16_t aid, const Bytes& mac, const Bytes& ie) {
    sendZaq(0x0606, hvxpeer::staAuthReqBody(aid, mac, 0, kBssid, kSsid, ie));
  }

  // tshark, given the passphrase, over the capture rewritten as 802.11.
  int tsharkCheck(const std::string& pass, const std::string& expectGtk, std::string* out) {
    std::string pcap = rooted("/tmp/eapol.pcap"), res = rooted("/tmp/tshark.out");
    std::string w = ctl("pcap write " + pcap);
    if (w.compare(0, 3, "ERR") == 0) return -1;
    // exec: the checker is this process's child, and dies with it.
    std::string cmd = "exec " + gPeers + "/eapol2wlan.py --parent " + std::to_string(getpid()) + " --pcap " + pcap + " --out " + rooted("/tmp/eapol.wlan") +
                      " --bssid " + kBssidText + " --check --passphrase '" + pass + "' --ssid " + kSsid +
                      (expectGtk.empty() ? "" : " --expect-gtk " + expectGtk) + " >" + res + " 2>&1";
    int st = system(cmd.c_str());
    *out = readFile(res);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  Bytes groupKey;
};

std::string pskConf(const std::string& extra) {
  return "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=1\nwpaPsk=\"" + std::string(kPass) +
         "\"\nssid=\"" + kSsid + "\"\n" + extra;
}

struct ModelCase {
  const char* name;
  const char* conf;   // beyond the PSK lines
  const char* proto;  // khost model options
  const char* cipher;
  bool wpa2;
};

class ModelledStation : public PskE2e, public ::testing::WithParamInterface<ModelCase> {};

// A modelled station completes the four-way handshake with zaq; the
// temporal key zaq reports is the one the station derived with its own code,
// the group key it got is the radio's, and tshark follows the frames.
TEST_P(ModelledStation, CompletesTheHandshakeWithTheAgent) {
  const ModelCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(bringUp(pskConf(c.conf)));
  const std::string sta = "02:00:00:00:02:01";
  ASSERT_EQ(ctl("sta model " + sta + " wlan0 passphrase=correct%20horse%20battery ssid=" + kSsid + " proto=" +
                c.proto + " cipher=" + c.cipher + " apie=" + hex(apIe)),
            "");
  Bytes mac = unhex(sta);
  hvxpeer::Cipher ci = std::string(c.cipher) == "ccmp" ? hvxpeer::Cipher::Ccmp : hvxpeer::Cipher::Tkip;
  staAuthReq(7, mac, hvxpeer::stationIe(c.wpa2, ci, ci));
  AuthRsp r = authRsp();
  ASSERT_EQ(r.status, 0u) << ctl("sta log " + sta);
  EXPECT_EQ(r.aid, 7);
  EXPECT_EQ(r.mac, mac);
  auto s = show(sta);
  EXPECT_EQ(s["state"], "Done");
  EXPECT_EQ(s["ptk_installs"], "1");
  EXPECT_EQ(hex(r.key), s["tk"]);
  EXPECT_EQ(r.key.size(), c.wpa2 && ci == hvxpeer::Cipher::Ccmp ? 16u : 32u);

  // The association completes: the group-key handshake brings (WPA) or
  // confirms (WPA2, from message 3) the radio's group key.
  ascAuthInd(mac);
  ASSERT_TRUE(waitUntil("the station's group key", [&] { return show(sta)["gtk_installs"] == "1"; }))
      << ctl("sta log " + sta);
  EXPECT_EQ(show(sta)["gtk"].substr(2), hex(groupKey));

  std::string out;
  EXPECT_EQ(tsharkCheck(kPass, c.wpa2 ? "M3:" + hex(groupKey) : "", &out), 0) << out;
  EXPECT_NE(out.find("KCK " + s["kck"]), std::string::npos) << out;
  EXPECT_NE(out.find("KEK " + s["kek"]), std::string::npos) << out;
  EXPECT_EQ(tsharkCheck("not the passphrase", "", &out), 1) << out;
  EXPECT_NE(out.find("TSHARK no-keys"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModelledStation,
    ::testing::Values(ModelCase{"wpa2_psk_ccmp", "mixedIeMode=2\nwpaEncTypes=0\n", "wpa2", "ccmp", true},
                      ModelCase{"wpa_psk_tkip", "mixedIeMode=1\nwpaEncTypes=1\n", "wpa", "tkip", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The replay-counter setting travels in the little-endian capabilities word
// of the AP's element: tshark reads the PTKSA and GTKSA replay counters of
// message 3 as configured, for every value.
class ReplayCounters : public PskE2e, public ::testing::WithParamInterface<int> {};

TEST_P(ReplayCounters, ShowInMessageThree) {
  const int v = GetParam();
  ASSERT_NO_FATAL_FAILURE(bringUp(pskConf("mixedIeMode=2\nwpaEncTypes=0\nrsnCapTcIds=" + std::to_string(v) + "\n")));
  ASSERT_EQ(apIe.size(), 22u);
  EXPECT_EQ(apIe[20], (v << 2) | (v << 4));
  EXPECT_EQ(apIe[21], 0);
  const std::string sta = "02:00:00:00:02:01";
  ASSERT_EQ(ctl("sta model " + sta + " wlan0 passphrase=correct%20horse%20battery ssid=" + kSsid + " apie=" + hex(apIe)),
            "");
  staAuthReq(7, unhex(sta), unhex(kRsnCcmp));
  ASSERT_EQ(authRsp().status, 0u) << ctl("sta log " + sta);
  std::string out;
  EXPECT_EQ(tsharkCheck(kPass, "", &out), 0) << out;
  std::string n = std::to_string(v);
  EXPECT_NE(out.find("RSNCAP M3 ptksa=" + n + " gtksa=" + n + "\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(TcIds, ReplayCounters, ::testing::Values(0, 1, 2, 3));

// A group rekey reaches the radio manager and every authorised station.
TEST_F(PskE2e, GroupRekeyReachesEveryStation) {
  ASSERT_NO_FATAL_FAILURE(bringUp(pskConf("mixedIeMode=2\nwpaEncTypes=0\ngroupKeyTimeout=2\n")));
  std::vector<std::string> stas = {"02:00:00:00:02:01", "02:00:00:00:02:02"};
  uint16_t aid = 1;
  for (const std::string& sta : stas) {
    ASSERT_EQ(ctl("sta model " + sta + " wlan0 passphrase=correct%20horse%20battery ssid=" + kSsid), "");
    staAuthReq(aid, unhex(sta), unhex(kRsnCcmp));
    AuthRsp r = authRsp();
    ASSERT_EQ(r.status, 0u) << sta;
    EXPECT_EQ(r.aid, aid++);
    ascAuthInd(unhex(sta));
  }
  // A rekey after both are associated and authorised. zaq renews the key
  // every 2 s however long the joins took, so keys it announced before
  // (queued here) are passed over and each station is checked for a key of
  // a later rekey: installed after its join, and announced to the radio
  // manager after it too (any one of them, as rekeys go on while the test
  // looks).
  std::map<std::string, unsigned long> installs;
  for (const std::string& sta : stas) installs[sta] = std::stoul("0" + show(sta)["gtk_installs"]);
  while (!recvVem(0x0604, 0).empty()) {
  }
  std::set<std::string> announced;
  for (const std::string& sta : stas)
    EXPECT_TRUE(waitUntil(sta + " holding the key of a later rekey", [&] {
      for (Bytes m; !(m = recvVem(0x0604, 0)).empty();) announced.insert(hex(groupKeyOf(m)));
      auto s = show(sta);
      return std::stoul("0" + s["gtk_installs"]) > installs[sta] && s["gtk"].size() > 2 &&
             announced.count(s["gtk"].substr(2)) > 0;
    })) << ctl("sta log " + sta);
}

// The element the station sends in message 2 differs from the one of its
// association: the agent refuses it and reports the station as refused.
TEST_F(PskE2e, ElementOfMessageTwoMustMatchTheAssociation) {
  ASSERT_NO_FATAL_FAILURE(bringUp(pskConf("mixedIeMode=2\nwpaEncTypes=0\n")));
  const std::string sta = "02:00:00:00:02:03";
  ASSERT_EQ(ctl("sta model " + sta + " wlan0 passphrase=correct%20horse%20battery ssid=" + kSsid +
                " ie=30140100000fac040100000fac040100000fac020c00"),
            "");
  staAuthReq(3, unhex(sta), unhex(kRsnCcmp));
  AuthRsp r = authRsp();
  EXPECT_EQ(r.status, 3u);
  EXPECT_NE(readFile(zaqLog).find("STA 020000000203 on radio 0 sent inconsistent RSN IE!"), std::string::npos);
  EXPECT_EQ(show(sta)["ptk_installs"], "0");
}

// Misbehaving stations, made so by khost's controls; each with the agent's
// outcome and log line.
struct BadCase {
  const char* name;
  const char* conf;
  const char* model;     // extra model options
  const char* before;    // khost command (MAC appended) before the request, or ""
  uint32_t status;       // of VEM_AA_STA_AUTH_RSP
  const char* logLine;   // the agent's line, the bare address in place of %s
};

class BadStation : public PskE2e, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadStation, GetsTheAgentsOutcome) {
  const BadCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(bringUp(pskConf(c.conf)));
  const std::string sta = "02:00:00:00:02:05";
  ASSERT_EQ(ctl("sta model " + sta + " wlan0 passphrase=correct%20horse%20battery ssid=" + kSsid + " " + c.model), "");
  if (*c.before) { ASSERT_EQ(ctl(std::string(c.before).replace(std::string(c.before).find("MAC"), 3, sta)), ""); }
  bool wpa2 = std::string(c.model).find("proto=wpa ") == std::string::npos;
  hvxpeer::Cipher ci = std::string(c.model).find("tkip") != std::string::npos ? hvxpeer::Cipher::Tkip : hvxpeer::Cipher::Ccmp;
  staAuthReq(9, unhex(sta), hvxpeer::stationIe(wpa2, ci, ci));
  AuthRsp r = authRsp();
  EXPECT_EQ(r.status, c.status) << ctl("sta log " + sta);
  std::string line = c.logLine, bare = hex(unhex(sta));  // the agent writes addresses bare
  if (line.find("%s") != std::string::npos) line.replace(line.find("%s"), 2, bare);
  EXPECT_TRUE(waitUntil("zaq's line " + line, [&] { return readFile(zaqLog).find(line) != std::string::npos; }))
      << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStation,
    ::testing::Values(
        // A spoiled MIC in message 2 is dropped; message 1 again, then success.
        BadCase{"bad_mic_msg2", "mixedIeMode=2\nwpaEncTypes=0\n", "", "sta set MAC badmic 1", 0,
                "failed EAPOL-MIC check in pairwise key exchange!"},
        // A silent station: message 1 resent, then the failure is reported.
        BadCase{"silent", "mixedIeMode=2\nwpaEncTypes=0\n", "", "sta set MAC silent 1", 3,
                "Failed to recv EAPOL-Key Msg2 from %s. Disconnecting..."}),
    [](const auto& info) { return std::string(info.param.name); });

// Two MIC failure reports from a TKIP station within 60 s start the
// countermeasures: the radio manager is asked to reset the radio (4141).
TEST_F(PskE2e, TwoMicFailureReportsStartCountermeasures) {
  ASSERT_NO_FATAL_FAILURE(bringUp(pskConf("mixedIeMode=1\nwpaEncTypes=1\n")));
  const std::string sta = "02:00:00:00:02:06";
  ASSERT_EQ(ctl("sta model " + sta + " wlan0 passphrase=correct%20horse%20battery ssid=" + kSsid +
                " proto=wpa cipher=tkip"),
            "");
  staAuthReq(4, unhex(sta), hvxpeer::stationIe(false, hvxpeer::Cipher::Tkip, hvxpeer::Cipher::Tkip));
  ASSERT_EQ(authRsp().status, 0u);
  ascAuthInd(unhex(sta));
  ASSERT_TRUE(waitUntil("the station's group key", [&] { return show(sta)["gtk_installs"] == "1"; }));
  // A report that crosses a late retransmission of message 3 (the agent's
  // 1 s timer under a loaded machine) is dropped for its replay counter;
  // the station then reports again, as a supplicant would.
  auto watching = [&] { return readFile(zaqLog).find("Will watch for second MIC failure") != std::string::npos; };
  for (int i = 0; i < 3 && !watching(); i++) {
    ASSERT_EQ(ctl("sta request " + sta + " pairwise error"), "");
    if (waitFor(watching, 3000)) break;
  }
  ASSERT_TRUE(waitUntil("zaq watching for a second MIC failure", watching));
  // The first report made the agent run the four-way handshake again; the
  // agent takes requests only once it is done, so the second failure is
  // reported after the station installed its new pairwise key.
  auto rekeyed = [&] { return std::stoi("0" + show(sta)["ptk_installs"]) >= 2; };
  ASSERT_TRUE(waitUntil("the station's second pairwise key", rekeyed)) << ctl("sta log " + sta);
  ASSERT_EQ(ctl("sta request " + sta + " pairwise error"), "");
  Bytes reset = recvVem(0x0617);
  ASSERT_EQ(reset.size(), 10u);
  EXPECT_EQ(hvxAsfGet16(&reset[4]), 0);
  EXPECT_EQ(hvxAsfGet32(&reset[6]), 4141u);
  EXPECT_NE(readFile(zaqLog).find("Starting TKIP Counter-Measures!"), std::string::npos);
}

// wpa_supplicant, a real station, on a veth end that khost serves as a
// station port.
class Supplicant : public PskE2e {
 protected:
  void startWpas(const std::string& beaconIe) {
    ASSERT_NO_FATAL_FAILURE(Stack::startWpas(
        "ap_scan=1\ndriver_param=testap_bssid=" + std::string(kBssidText) + ",testap_ssid=" + kSsid +
        ",testap_ie=" + beaconIe + "\nnetwork={\n ssid=\"" + kSsid + "\"\n psk=\"" + kPass +
        "\"\n key_mgmt=WPA-PSK\n proto=RSN\n pairwise=CCMP\n group=CCMP\n}\n"));
    // The radio manager passes on the element of the association.
    ASSERT_FALSE(assocIe.empty());
  }
  const Bytes& mac = staMac;
  bool wpasSays(const std::string& text) { return readFile(wpasLog).find(text) != std::string::npos; }
  // The station's authorisation as the radio manager asks for it: the agent
  // reports success, the station completes and installs the reported key.
  void join(AuthRsp* r) {
    staAuthReq(5, mac, assocIe);
    *r = authRsp();
    ASSERT_EQ(r->status, 0u) << tail(readFile(wpasLog), 40);
    ascAuthInd(mac);
    ASSERT_TRUE(waitUntil("wpa_supplicant's handshake completed", [&] { return wpasSays("-> COMPLETED"); }))
        << tail(readFile(wpasLog), 40);
    EXPECT_TRUE(wpasSays("testap: set_key alg=3 key_idx=0 set_tx=1 addr=" + std::string(kBssidText) +
                         " key=" + hex(r->key) + "\n"))
        << hex(r->key);
  }
};

TEST_F(Supplicant, CompletesAndFollowsARekey) {
  ASSERT_NO_FATAL_FAILURE(bringUp(pskConf("mixedIeMode=2\nwpaEncTypes=0\ngroupKeyTimeout=3\n")));
  ASSERT_EQ(hex(apIe), kRsnCcmp);
  ASSERT_NO_FATAL_FAILURE(startWpas(hex(apIe)));
  EXPECT_EQ(hex(assocIe), kRsnCcmp);
  AuthRsp r;
  ASSERT_NO_FATAL_FAILURE(join(&r));
  // The group key zaq holds for the radio; the latest one it announced.
  Bytes gk = groupKey;
  for (Bytes m; !(m = recvVem(0x0604, 0)).empty();) gk = groupKeyOf(m);
  EXPECT_TRUE(wpasSays("set_tx=0 addr=ff:ff:ff:ff:ff:ff key=" + hex(gk) + "\n")) << hex(gk);

  // Message 2's element is the association's.
  ASSERT_NE(ctl("pcap write " + rooted("/tmp/wpas.pcap")).substr(0, 3), "ERR");
  std::vector<Bytes> frames;
  ASSERT_TRUE(hvxpeer::readPcap(rooted("/tmp/wpas.pcap"), &frames));
  bool seen2 = false;
  for (const Bytes& f : frames) {
    auto k = hvxpeer::parseEapolKey(f.data(), f.size());
    if (k && k->src == hvxpeer::Mac{2, 0, 0, 0, 3, 1} && k->has(hvxpeer::kKiPairwise) && !k->data.empty()) {
      EXPECT_EQ(hex(k->data), hex(assocIe));
      seen2 = true;
    }
  }
  EXPECT_TRUE(seen2);

  // A rekey: a new group key to the radio manager and installed by the station.
  Bytes next = nextGroupKey(gk);
  ASSERT_FALSE(next.empty());
  EXPECT_TRUE(waitUntil("the new group key in wpa_supplicant", [&] {
    return wpasSays("set_tx=0 addr=ff:ff:ff:ff:ff:ff key=" + hex(next) + "\n");
  })) << tail(readFile(wpasLog), 40);
}

// Two replay counters per security association: the station reads the
// AP's element as IEEE 802.11 writes it and completes the handshake.
TEST_F(Supplicant, CompletesWithTwoReplayCounters) {
  ASSERT_NO_FATAL_FAILURE(bringUp(pskConf("mixedIeMode=2\nwpaEncTypes=0\nrsnCapTcIds=1\n")));
  ASSERT_EQ(hex(apIe), "30140100000fac040100000fac040100000fac021400");
  ASSERT_NO_FATAL_FAILURE(startWpas(hex(apIe)));
  AuthRsp r;
  ASSERT_NO_FATAL_FAILURE(join(&r));
}

// The station port with the scripted authenticator of the test peers in
// the agent's place: this test queues the radio's EAPOL to itself and sends
// with DRV_EAPOL_TX_REQ, so the host's side holds without the agent.
TEST_F(Supplicant, CompletesWithAStandInAuthenticator) {
  ASSERT_EQ(setIfcSpec(), 0u);
  ASSERT_TRUE(vem->nsRequest(hvxpeer::kSetProtoSpecReq, hvxpeer::setProtoSpecBody(0, "wlan0", vem->nlPid(), 0x888E),
                             10000));
  // The agent's length counts 4 bytes beyond the frame.
  auto toSta = [&](const Bytes& frame) { vem->nlSend(hvxpeer::nlMessage(17, 0x0004, frame, vem->nlPid(), 2, 0, 4)); };
  // The next EAPOL-Key frame of the station (it may send an EAPOL-Start first).
  auto fromSta = [&] {
    for (;;) {
      Bytes ind = vem->nlRecv(hvxpeer::kFrameInd, 10000);
      if (ind.empty()) return Bytes{};
      Bytes f = hvxpeer::frameOfInd(ind);
      if (f.empty()) return Bytes{};
      if (hvxpeer::parseEapolKey(f.data(), f.size())) return f;
    }
  };

  ASSERT_NO_FATAL_FAILURE(startWpas(kRsnCcmp));
  hvxpeer::ApConfig cfg;
  cfg.passphrase = kPass;
  cfg.ssid = kSsid;
  cfg.aa = *hvxpeer::parseMac(kBssidText);
  cfg.spa = *hvxpeer::parseMac("02:00:00:00:03:01");
  cfg.staIe = assocIe;
  hvxpeer::TestAp ap(cfg);
  toSta(ap.msg1());
  Bytes msg3 = ap.onMsg2(fromSta());
  ASSERT_FALSE(msg3.empty()) << ap.error() << tail(readFile(wpasLog), 30);
  toSta(msg3);
  ASSERT_TRUE(ap.onMsg4(fromSta())) << ap.error();
  EXPECT_TRUE(waitUntil("wpa_supplicant's handshake completed", [&] { return wpasSays("-> COMPLETED"); }))
      << tail(readFile(wpasLog), 30);
  EXPECT_TRUE(wpasSays("testap: set_key alg=3 key_idx=0 set_tx=1 addr=" + std::string(kBssidText) +
                       " key=" + hex(ap.tk()) + "\n"));
  EXPECT_TRUE(wpasSays("set_tx=0 addr=ff:ff:ff:ff:ff:ff key=" + hex(ap.gtk()) + "\n"));
}

// The element in message 3 is not the one the station saw in the beacon:
// it refuses with reason 17 and installs nothing.
TEST_F(Supplicant, RefusesAChangedElementInMessageThree) {
  ASSERT_NO_FATAL_FAILURE(bringUp(pskConf("mixedIeMode=2\nwpaEncTypes=0\n")));
  ASSERT_NO_FATAL_FAILURE(startWpas("30140100000fac040100000fac040100000fac020c00"));
  staAuthReq(6, mac, assocIe);
  ASSERT_TRUE(waitUntil("wpa_supplicant's refusal of message 3", [&] {
    return wpasSays("testap: deauthenticate reason=17");
  })) << tail(readFile(wpasLog), 40);
  EXPECT_FALSE(wpasSays("testap: set_key alg=3 key_idx=0"));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: psk_e2e_test PEERS_DIR WPA_SUPPLICANT_DIR\n");
    return 2;
  }
  gPeers = argv[1];
  gWpasDir = argv[2];
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
