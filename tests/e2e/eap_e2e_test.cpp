// 802.1X end to end, through the real processes, in a private namespace
// (hvx-ns): zaq relays EAP between wpa_supplicant (a veth end that
// the kernel host khost serves as a station port) and FreeRADIUS (its own
// configuration, certificates made here with openssl, a loopback port);
// this test plays the radio manager. tshark dissects the RADIUS capture.
//   eap_e2e_test PEERS_DIR WPA_SUPPLICANT_DIR
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ctl_client.h"
#include "freeradius_conf.h"
#include "e2e_stack.h"
#include "hvxAsfMisc.h"
#include "hvxAsfPortMap.h"
#include "pcap_io.h"
#include "sta_model.h"
#include "vem_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using hvxpeer::AuthRsp;
using hvxpeer::hex;
using namespace e2e;

std::string gRadDir;
Program gRadius;

const char* kSsid = "hvx-eap";
const int kRadPort = 18121;
const int kMarkerPort = 18199;
const char* kSecret = "hvx-e2e-Secret-42";

// The hex after the last occurrence of marker, up to the end of its line,
// blanks removed.
std::string hexAfter(const std::string& log, const std::string& marker) {
  size_t p = log.rfind(marker);
  if (p == std::string::npos) return "";
  p += marker.size();
  std::string out;
  for (; p < log.size() && log[p] != '\n'; p++)
    if (isxdigit((unsigned char)log[p])) out += (char)tolower(log[p]);
  return out;
}

// Certificates and the FreeRADIUS configuration of this run.
void writeRadiusConfig(const std::string& d) {
  // RSA keys: the server's flight then outgrows one EAP-TLS fragment.
  std::string ec = " -newkey rsa:2048 -nodes ";
  std::string cmd =
      "cd " + d + " && openssl req -x509" + ec + "-keyout ca.key -out ca.pem -days 2 -subj /CN=hvx-test-ca" +
      " && openssl req" + ec + "-keyout server.key -out server.csr -subj /CN=radius.hvx.test" +
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2" +
      " && openssl req" + ec + "-keyout client.key -out client.csr -subj /CN=tlsuser" +
      " && openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days 2" +
      " >openssl.log 2>&1";
  ASSERT_EQ(0, system(cmd.c_str())) << readFile(d + "/openssl.log");
  std::ofstream(d + "/dictionary") << "VENDOR HVX 29873\nBEGIN-VENDOR HVX\nATTRIBUTE HVX-Group 1 string\n"
                                      "END-VENDOR HVX\n";
  std::ofstream(d + "/users")
      << "alice Cleartext-Password := \"wonderland\"\n\tSession-Timeout = 120,\n\tHVX-Group = \"staff\"\n\n"
      << "tlsuser\n\tHVX-Group = \"lab\"\n\n"
      << "020000000204 Cleartext-Password := \"020000000204\"\n\tHVX-Group = \"printers\"\n";
  std::ofstream(d + "/radiusd.conf") << hvxpeer::freeRadiusConf(d, kSecret, R"(modules {
  pap {
  }
  mschap {
  }
  files {
    filename = ${confdir}/users
  }
  eap {
    default_eap_type = peap
    timer_expire = 60
    max_sessions = 1024
    md5 {
    }
    tls-config tls-common {
      private_key_file = ${confdir}/server.key
      certificate_file = ${confdir}/server.pem
      ca_file = ${confdir}/ca.pem
      fragment_size = 1024
      cipher_list = "DEFAULT"
      ecdh_curve = "prime256v1"
      tls_min_version = "1.2"
      tls_max_version = "1.2"
    }
    tls {
      tls = tls-common
    }
    peap {
      tls = tls-common
      default_eap_type = mschapv2
      virtual_server = inner-tunnel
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
    pap
  }
  authenticate {
    Auth-Type PAP {
      pap
    }
    Auth-Type EAP {
      eap
    }
  }
)" + hvxpeer::freeRadiusSignedPostAuth() + "}\n" + hvxpeer::freeRadiusInnerTunnel());
}

// wpa_supplicant's control interface, one command.
std::string wpasCtl(const std::string& dir, const std::string& cmd) {
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un me{}, to{};
  me.sun_family = to.sun_family = AF_UNIX;
  std::string mine = dir + "/.client";
  unlink(mine.c_str());
  snprintf(me.sun_path, sizeof me.sun_path, "%s", mine.c_str());
  snprintf(to.sun_path, sizeof to.sun_path, "%s/sta0", dir.c_str());
  bind(s, (sockaddr*)&me, sizeof me);
  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sendto(s, cmd.data(), cmd.size(), 0, (sockaddr*)&to, sizeof to);
  char buf[4096];
  ssize_t n = recv(s, buf, sizeof buf, 0);
  close(s);
  unlink(mine.c_str());
  return n > 0 ? std::string(buf, size_t(n)) : "";
}

class EapE2e : public Stack {
 protected:
  static void SetUpTestSuite() {
    Stack::SetUpTestSuite();
    if (gRadius > 0) return;  // one FreeRADIUS for every suite
    // Under HVX_ROOT: the namespace's tmpfs takes the CA's and the peers'
    // private keys with it however the test ends.
    ASSERT_FALSE(env("HVX_ROOT").empty()) << "run through hvx-ns";
    std::string tmpl = rooted("/tmp/hvx-eap-radius-XXXXXX");
    ASSERT_NE(nullptr, mkdtemp(tmpl.data())) << tmpl << ": " << strerror(errno);
    gRadDir = tmpl;
    ASSERT_NO_FATAL_FAILURE(writeRadiusConfig(gRadDir));
    gRadius = start({"freeradius", "-X", "-f", "-d", gRadDir, "-n", "radiusd"}, gRadDir + "/radiusd.log");
    ASSERT_TRUE(waitUntil("FreeRADIUS ready", [] {
      return readFile(gRadDir + "/radiusd.log").find("Ready to process requests") != std::string::npos;
    })) << tail(readFile(gRadDir + "/radiusd.log"), 40);
  }

  std::string failureNotes() override {
    return Stack::failureNotes() + "---- FreeRADIUS tail ----\n" + tail(readFile(gRadDir + "/radiusd.log"), 40);
  }

  // zaq with the configuration and radio 0 up; keyed: the radio's security
  // mode has a group key to announce.
  void bringUp(const std::string& conf, bool keyed = true) {
    ASSERT_NO_FATAL_FAILURE(startZaqAndRadio(conf));
    if (keyed) {
      groupKey = hvxpeer::groupKeyOf(recvVem(0x0604));
      ASSERT_FALSE(groupKey.empty());
    }
    ASSERT_TRUE(waitUntil("the agent's queue filter request in kns",
                          [&] { return ctl("trace").find("type=0x1304") != std::string::npos; }));
  }

  // wpa_supplicant with that network block, its control interface on.
  void startWpas(const std::string& network) {
    wpasCtlDir = rooted("/tmp/wpas-ctl");
    ASSERT_NO_FATAL_FAILURE(Stack::startWpas("ctrl_interface=" + wpasCtlDir + "\nap_scan=1\ndriver_param=testap_bssid=" +
                                             kBssidText + ",testap_ssid=" + kSsid + ",testap_ie=" + hex(apIe) +
                                             "\nnetwork={\n ssid=\"" + kSsid + "\"\n" + network + "}\n"));
  }

  void staAuthReq(uint16_t aid) { sendZaq(0x0606, hvxpeer::staAuthReqBody(aid, mac, 0, kBssid, kSsid, assocIe)); }

  // The station completes: EAP, then the keys; the PMK both sides hold is
  // the same and so is the temporal key.
  void expectCompleted(const AuthRsp& r) {
    ASSERT_EQ(r.status, 0u);
    ascAuthInd(mac);
    ASSERT_TRUE(waitUntil("wpa_supplicant's handshake completed", [&] { return wpasSays("-> COMPLETED"); }));
    std::string wpasPmk = hexAfter(readFile(wpasLog), "WPA: PMK from EAPOL state machines - hexdump(len=32):");
    std::string zaqPmk = hexAfter(readFile(zaqLog), "* MS-MPPE-Recv-Key (PMK): ");
    EXPECT_EQ(wpasPmk.size(), 64u);
    EXPECT_EQ(wpasPmk, zaqPmk);
    EXPECT_TRUE(wpasSays("testap: set_key alg=3 key_idx=0 set_tx=1 addr=" + std::string(kBssidText) +
                         " key=" + hex(r.key) + "\n"))
        << hex(r.key);
  }

  std::string wpasCtlDir;
  Bytes groupKey;
  const Bytes& mac = staMac;
};

std::string eapConf(const std::string& extra = "") {
  return "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=0\nmixedIeMode=2\nwpaEncTypes=0\nssid=\"" +
         std::string(kSsid) + "\"\nradiusServer.1=127.0.0.1\nradiusPort.1=" + std::to_string(kRadPort) +
         "\nradiusSecret.1=" + kSecret + "\n" + extra;
}

std::string peap(const std::string& user, const std::string& pass) {
  return " key_mgmt=WPA-EAP\n proto=RSN\n pairwise=CCMP\n group=CCMP\n eap=PEAP\n identity=\"" + user +
         "\"\n password=\"" + pass + "\"\n ca_cert=\"" + gRadDir + "/ca.pem\"\n phase2=\"auth=MSCHAPV2\"\n";
}

// The EAPOL frames the station port carried, in order: EAPOL type, and the
// EAP code for EAP packets (0 otherwise).
std::vector<std::pair<int, int>> eapolSequence(EapE2e* t, const std::string& ctlOut) {
  (void)t;
  std::vector<Bytes> frames;
  std::vector<std::pair<int, int>> seq;
  if (!hvxpeer::readPcap(ctlOut, &frames)) return seq;
  for (const Bytes& f : frames)
    if (f.size() >= 18 && f[12] == 0x88 && f[13] == 0x8e) seq.push_back({f[15], f[15] == 0 ? f[18] : 0});
  return seq;
}

// WPA2-Enterprise with PEAP/MSCHAPv2: the agent relays the exchange, the
// station completes with the PMK of the server's MS-MPPE-Recv-Key, and the
// group and user id of the users file reach the radio manager.
TEST_F(EapE2e, PeapMschapv2Completes) {
  ASSERT_NO_FATAL_FAILURE(bringUp(eapConf()));
  ASSERT_NO_FATAL_FAILURE(startWpas(peap("alice", "wonderland")));
  staAuthReq(5);
  AuthRsp r = authRsp();
  ASSERT_NO_FATAL_FAILURE(expectCompleted(r));
  EXPECT_EQ(r.group, "staff");
  EXPECT_EQ(r.userId, "alice");
  EXPECT_TRUE(zaqSays("Obtained Session-Timeout of 120 secs from RADIUS for STA 02:00:00:00:03:01"));

  // EAPOL-Start (or the identity request after the wait), identity, the
  // relayed exchange, EAP-Success, then the four-way handshake.
  std::string pcap = rooted("/tmp/eapol.pcap");
  ASSERT_NE(ctl("pcap write " + pcap).substr(0, 3), "ERR");
  auto seq = eapolSequence(this, pcap);
  ASSERT_GE(seq.size(), 6u);
  size_t i = 0;
  if (seq[i].first == 1) i++;                           // EAPOL-Start
  EXPECT_EQ(seq[i], std::make_pair(0, 1));              // Request/Identity
  EXPECT_EQ(seq[i + 1], std::make_pair(0, 2));          // Response/Identity
  size_t success = 0, firstKey = 0;
  for (size_t k = 0; k < seq.size(); k++) {
    if (seq[k] == std::make_pair(0, 3) && !success) success = k;
    if (seq[k].first == 3 && !firstKey) firstKey = k;
  }
  EXPECT_GT(success, i + 3);
  EXPECT_GT(firstKey, success);
}

// EAP-TLS: the server's certificate and the station's come in fragments, so
// Access-Requests and Access-Challenges carry several EAP-Message attributes.
TEST_F(EapE2e, EapTlsCompletesWithFragments) {
  std::string cap = rooted("/tmp/radius.pcap"), capLog = rooted("/tmp/tshark.log");
  Program tshark = start({"tshark", "-n", "-l", "-P", "-i", "lo", "-F", "pcap", "-f",
                         "udp port " + std::to_string(kRadPort) + " or udp port " + std::to_string(kMarkerPort), "-w",
                         cap},
                        capLog);
  auto marker = [&](const std::string& m) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kMarkerPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto seen = waitUntil("the marker " + m + " in the capture", [&] {
      sendto(s, m.data(), m.size(), 0, (sockaddr*)&to, sizeof to);
      return waitFor(
          [&] {
            return readFile(capLog).find(std::to_string(kMarkerPort) + " Len=" + std::to_string(m.size()) + "\n") !=
                   std::string::npos;
          },
          100);
    });
    close(s);
    return seen;
  };
  ASSERT_TRUE(marker("live")) << readFile(capLog);
  ASSERT_NO_FATAL_FAILURE(bringUp(eapConf()));
  ASSERT_NO_FATAL_FAILURE(startWpas(" key_mgmt=WPA-EAP\n proto=RSN\n pairwise=CCMP\n group=CCMP\n eap=TLS\n"
                                    " identity=\"tlsuser\"\n ca_cert=\"" + gRadDir + "/ca.pem\"\n client_cert=\"" +
                                    gRadDir + "/client.pem\"\n private_key=\"" + gRadDir + "/client.key\"\n"));
  staAuthReq(6);
  AuthRsp r = authRsp();
  ASSERT_NO_FATAL_FAILURE(expectCompleted(r));
  EXPECT_EQ(r.group, "lab");
  EXPECT_EQ(r.userId, "tlsuser");
  EXPECT_TRUE(marker("drained!"));
  finish(tshark, SIGTERM);
  std::string out = rooted("/tmp/radius.fields");
  std::string cmd = "tshark -n -r " + cap + " -d udp.port==" + std::to_string(kRadPort) + ",radius -Y radius -T fields -E occurrence=a -E aggregator=, -e radius.code "
                    "-e radius.avp.type >" + out + " 2>&1";
  ASSERT_EQ(0, system(cmd.c_str()));
  int fragmentedReq = 0, fragmentedChal = 0, accepts = 0;
  std::istringstream lines(readFile(out));
  for (std::string line; std::getline(lines, line);) {
    int code = atoi(line.c_str());
    size_t pieces = 0;  // EAP-Message attributes (type 79) of the packet
    std::istringstream types(line.substr(line.find('\t') + 1));
    for (std::string t; std::getline(types, t, ',');) pieces += atoi(t.c_str()) == 79;
    if (code == 1 && pieces > 1) fragmentedReq++;
    if (code == 11 && pieces > 1) fragmentedChal++;
    if (code == 2) accepts++;
  }
  EXPECT_GT(fragmentedReq, 0) << readFile(out);
  EXPECT_GT(fragmentedChal, 0) << readFile(out);
  EXPECT_EQ(accepts, 1) << readFile(out);
}

struct RefusedCase {
  const char* name;
  const char* user;
  const char* pass;
};
class Refused : public EapE2e, public ::testing::WithParamInterface<RefusedCase> {};

// The server refuses: EAP-Failure to the station, the station reported
// refused, no keys.
TEST_P(Refused, StationFailsWithoutKeys) {
  ASSERT_NO_FATAL_FAILURE(bringUp(eapConf()));
  ASSERT_NO_FATAL_FAILURE(startWpas(peap(GetParam().user, GetParam().pass)));
  staAuthReq(7);
  AuthRsp r = authRsp();
  EXPECT_EQ(r.status, 3u);
  EXPECT_TRUE(r.key.empty());
  EXPECT_TRUE(waitUntil("wpa_supplicant's EAP failure", [&] { return wpasSays("CTRL-EVENT-EAP-FAILURE"); }));
  EXPECT_TRUE(zaqSays("rejected STA 02:00:00:00:03:01"));
  EXPECT_FALSE(wpasSays("testap: set_key alg=3"));
}
INSTANTIATE_TEST_SUITE_P(Cases, Refused,
                         ::testing::Values(RefusedCase{"wrong_password", "alice", "looking-glass"},
                                           RefusedCase{"unknown_user", "mallory", "wonderland"}),
                         [](const auto& info) { return std::string(info.param.name); });

// WPA (not WPA2) with TKIP and PEAP: the temporal key the station installs
// is the agent's (the station swaps the two Michael keys before installing).
TEST_F(EapE2e, WpaTkipCompletes) {
  ASSERT_NO_FATAL_FAILURE(bringUp("wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=0\nmixedIeMode=1\n"
                                  "wpaEncTypes=1\nssid=\"" + std::string(kSsid) + "\"\nradiusServer.1=127.0.0.1\n"
                                  "radiusPort.1=" + std::to_string(kRadPort) + "\nradiusSecret.1=" + kSecret + "\n"));
  ASSERT_EQ(apIe.at(0), 0xdd);
  ASSERT_NO_FATAL_FAILURE(startWpas(" key_mgmt=WPA-EAP\n proto=WPA\n pairwise=TKIP\n group=TKIP\n eap=PEAP\n"
                                    " identity=\"alice\"\n password=\"wonderland\"\n ca_cert=\"" + gRadDir +
                                    "/ca.pem\"\n phase2=\"auth=MSCHAPV2\"\n"));
  staAuthReq(5);
  AuthRsp r = authRsp();
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.key.size(), 32u);
  sendZaq(0x1909, hvxpeer::ascAuthIndBody(mac));
  ASSERT_TRUE(waitUntil("wpa_supplicant's handshake completed", [&] { return wpasSays("-> COMPLETED"); }));
  Bytes k = r.key, swapped(k.begin(), k.begin() + 16);
  swapped.insert(swapped.end(), k.begin() + 24, k.end());
  swapped.insert(swapped.end(), k.begin() + 16, k.begin() + 24);
  EXPECT_TRUE(wpasSays("testap: set_key alg=2 key_idx=0 set_tx=1 addr=" + std::string(kBssidText) +
                       " key=" + hex(swapped) + "\n"));
  EXPECT_EQ(hexAfter(readFile(wpasLog), "WPA: PMK from EAPOL state machines - hexdump(len=32):"),
            hexAfter(readFile(zaqLog), "* MS-MPPE-Recv-Key (PMK): "));
}

// Legacy 802.1X with dynamic WEP: after PEAP the station gets RC4 key
// descriptors, the unicast key derived from the PMK and the radio's group key
// encrypted; the keys it installs are the agent's; a group rekey sends a new
// broadcast descriptor.
TEST_F(EapE2e, DynamicWepKeysReachTheStation) {
  ASSERT_NO_FATAL_FAILURE(bringUp("wpaEnabled=false\nopenAccessEnabled=false\nwepEnabled=true\n"
                                  "dynamicWepEnabled=true\nwepKeyLen=13\ngroupKeyTimeout=4\nssid=\"" +
                                  std::string(kSsid) + "\"\nradiusServer.1=127.0.0.1\nradiusPort.1=" +
                                  std::to_string(kRadPort) + "\nradiusSecret.1=" + kSecret + "\n"));
  EXPECT_TRUE(apIe.empty());
  Bytes gk = groupKey;
  for (Bytes m; !(m = recvVem(0x0604, 0)).empty();) gk = hvxpeer::groupKeyOf(m);
  ASSERT_NO_FATAL_FAILURE(startWpas(" key_mgmt=IEEE8021X\n eap=PEAP\n eapol_flags=3\n identity=\"alice\"\n"
                                    " password=\"wonderland\"\n ca_cert=\"" + gRadDir +
                                    "/ca.pem\"\n phase2=\"auth=MSCHAPV2\"\n"));
  EXPECT_TRUE(assocIe.empty());
  staAuthReq(5);
  AuthRsp r = authRsp();
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.key.size(), 13u);
  EXPECT_EQ(hex(r.key), hexAfter(readFile(zaqLog), "* MS-MPPE-Recv-Key (PMK): ").substr(0, 26));
  EXPECT_TRUE(waitUntil("the pairwise key in wpa_supplicant", [&] {
    return wpasSays("set_tx=1 addr=" + std::string(kBssidText) + " key=" + hex(r.key));
  })) << hex(r.key);
  for (Bytes m; !(m = recvVem(0x0604, 0)).empty();) gk = hvxpeer::groupKeyOf(m);
  ASSERT_EQ(gk.size(), 13u);
  EXPECT_TRUE(waitUntil("the group key in wpa_supplicant", [&] { return wpasSays("testap: set_key alg=1 key_idx="); }));
  EXPECT_TRUE(wpasSays("set_tx=0 addr=00:00:00:00:00:00 key=" + hex(gk) + "\n")) << hex(gk);
  Bytes next = nextGroupKey(gk);
  ASSERT_FALSE(next.empty());
  EXPECT_TRUE(waitUntil("the new group key in wpa_supplicant", [&] {
    return wpasSays("set_tx=0 addr=00:00:00:00:00:00 key=" + hex(next) + "\n");
  })) << hex(next);
}

// PMKSA caching after 802.1X: the station reassociates naming its PMKID and
// goes straight to the four-way handshake; the radio manager hears the same
// user id and group as after the first authentication.
TEST_F(EapE2e, PmksaCachingSkipsEap) {
  ASSERT_NO_FATAL_FAILURE(bringUp(eapConf()));
  ASSERT_NO_FATAL_FAILURE(startWpas(peap("alice", "wonderland")));
  staAuthReq(5);
  ASSERT_NO_FATAL_FAILURE(expectCompleted(authRsp()));
  // The station leaves and comes back.
  Bytes disassoc(4 + mac.size());  // aid 5, then the station's address
  disassoc[3] = 5;
  std::copy(mac.begin(), mac.end(), disassoc.begin() + 4);
  sendZaq(0x060A, disassoc);
  recvVem(0x060B);
  size_t mark = readFile(zaqLog).size();
  ASSERT_EQ(wpasCtl(wpasCtlDir, "REASSOCIATE"), "OK\n");
  ASSERT_TRUE(waitForAssoc(1));
  ASSERT_GE(assocIe.size(), 22u + 18u) << hex(assocIe);  // the element carries a PMKID
  staAuthReq(8);
  AuthRsp r = authRsp();
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.group, "staff");
  EXPECT_EQ(r.userId, "alice");
  std::string after = readFile(zaqLog).substr(mark);
  EXPECT_NE(after.find("is re-auth using cached PMKSA"), std::string::npos);
  EXPECT_EQ(after.find("Sending EAP-REQUEST/Id"), std::string::npos);
  EXPECT_EQ(after.find("tx: RADIUS"), std::string::npos);
  EXPECT_TRUE(waitUntil("the pairwise key in wpa_supplicant", [&] {
    return wpasSays("testap: set_key alg=3 key_idx=0 set_tx=1 addr=" + std::string(kBssidText) + " key=" + hex(r.key) +
                    "\n");
  }));
}

// MAC-ACL lookup on a pre-shared-key SSID: the station whose address the
// server knows is accepted and runs its handshake; another is refused. The
// agent takes only signed answers, which the server's post-auth makes.
TEST_F(EapE2e, MacAclLookupAcceptsAndRefuses) {
  ASSERT_NO_FATAL_FAILURE(bringUp("wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=1\nmixedIeMode=2\n"
                                  "wpaEncTypes=0\nwpaPsk=\"correct horse battery\"\nssid=\"" + std::string(kSsid) +
                                  "\"\nradiusMacAclForDefaultSsid=true\nradiusServer.1=127.0.0.1\nradiusPort.1=" +
                                  std::to_string(kRadPort) + "\nradiusSecret.1=" + kSecret + "\n"));
  const char* rsn = "30140100000fac040100000fac040100000fac020000";
  for (const std::string sta : {"02:00:00:00:02:04", "02:00:00:00:02:05"}) {
    ASSERT_EQ(ctl("sta model " + sta + " wlan0 passphrase=correct%20horse%20battery ssid=" + kSsid), "");
    sendZaq(0x0606, hvxpeer::staAuthReqBody(9, unhex(sta), 0, kBssid, kSsid, unhex(rsn)));
    AuthRsp r = authRsp();
    if (sta == "02:00:00:00:02:04") {
      EXPECT_EQ(r.status, 0u);
      EXPECT_EQ(r.group, "printers");
      EXPECT_EQ(hex(r.key), show(sta)["tk"]);
    } else {
      EXPECT_EQ(r.status, 3u);
      EXPECT_EQ(show(sta)["ptk_installs"], "0");
    }
  }
  EXPECT_TRUE(zaqSays(" tx: RADIUS ACL LOOKUP: Server=127.0.0.1:" + std::to_string(kRadPort)));
  // the server signed its accept and its reject: nothing was dropped
  EXPECT_FALSE(zaqSays("carries no Message-Authenticator"));
}

// An open SSID with guest access: the station the server knows gets its
// group, one it refuses joins as a guest.
TEST_F(EapE2e, MacAclLookupAdmitsGuests) {
  ASSERT_NO_FATAL_FAILURE(bringUp("wpaEnabled=false\nopenAccessEnabled=true\nssid=\"" + std::string(kSsid) +
                                  "\"\nradiusMacAclForDefaultSsid=true\nguestAccessForDefaultSsid=true\n"
                                  "radiusServer.1=127.0.0.1\nradiusPort.1=" + std::to_string(kRadPort) +
                                  "\nradiusSecret.1=" + kSecret + "\n",
                                  false));
  for (auto [sta, group] : {std::pair<std::string, std::string>{"02:00:00:00:02:04", "printers"},
                            {"02:00:00:00:02:05", "__GUEST_group__"}}) {
    sendZaq(0x0606, hvxpeer::staAuthReqBody(9, unhex(sta), 0, kBssid, kSsid, {}));
    AuthRsp r = authRsp();
    EXPECT_EQ(r.status, 0u) << sta;
    EXPECT_EQ(r.group, group) << sta;
    EXPECT_TRUE(r.key.empty());
  }
  EXPECT_TRUE(zaqSays("STA 020000000205 will be a treated as a guest - RADIUS authentication did not succeed!"));
  EXPECT_FALSE(zaqSays("carries no Message-Authenticator"));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: eap_e2e_test PEERS_DIR WPA_SUPPLICANT_DIR\n");
    return 2;
  }
  gPeers = argv[1];
  gWpasDir = argv[2];
  signal(SIGPIPE, SIG_IGN);
  int rc = RUN_ALL_TESTS();
  finish(gRadius, SIGTERM);
  return rc;
}
