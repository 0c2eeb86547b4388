// vem-standin: plays the radio manager for scripts/run while vem does not
// exist.  It does only what the radio manager does for the authentication
// agent and the kernel module around one AP radio and its stations, in the
// order the radio manager does it, and prints one line per step:
//   publish 5000002/1001 in the port map; 0x0600 -> 0x0601 (the radio's
//   security configuration); 0x1300 -> 0x1301 (the radio's interface entry
//   in kns, stations discarded); 0x0602 (radio enabled) -> 0x0604 (group
//   key); then per station 0x0606 -> 0x0607, 0x1308 -> 0x1309 (data path
//   open) and 0x1909.
// There is no driver or MAC here: no registration, no configuration
// download, no BSS start, no key install in the MAC.  Stations come from
// --sta and, with --stdin, one per line ("MAC [ELEMENT-HEX]").
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hvxAsfMisc.h"
#include "sta_model.h"
#include "vem_peer.h"

using namespace hvxpeer;

namespace {

volatile sig_atomic_t stopping = 0;
void onSignal(int) { stopping = 1; }

struct Options {
  std::string ifName = "wlan0";
  Bytes bssid = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
  std::string ssid = "hvx-psk";
  std::vector<std::string> stations;  // "MAC" or "MAC=ELEMENT"
  bool readStdin = false, once = false;
};

int usage() {
  std::fprintf(stderr,
               "usage: vem-standin [-i IFNAME] [-b BSSID] [-s SSID] [--sta MAC[=ELEMENT]]... [--stdin] [--once]\n"
               "  --stdin  one station a line on standard input: MAC [ELEMENT]\n"
               "  --once   stop when the stations are done (standard input ended), not at SIGINT/SIGTERM\n");
  return 2;
}

class StandIn {
 public:
  explicit StandIn(Options o) : opt(std::move(o)) {}

  bool bringUp() {
    if (!link.open()) return fail("cannot open its sockets: " + link.why());
    say("port map: published as vem (5000002/1001) at UDP port " + std::to_string(link.udpPort()) +
        "; netlink port id " + std::to_string(link.nlPid()));
    // The agent publishes its port when its server socket is open; ask
    // again until it answers (it may still be reading its configuration).
    Bytes rsp;
    for (int i = 0; i < 10 && rsp.empty() && !stopping; i++) {
      if (!link.sendZaq(kRadioSecCfgReq, radioBody(0, opt.ifName, opt.bssid))) {
        sleep(1);
        continue;
      }
      rsp = link.recvZaq(kRadioSecCfgRsp, 1000);
    }
    auto cfg = parseSecCfgRsp(rsp);
    if (!cfg) return fail("0x0600 VEM_AA_RADIO_SEC_CFG_REQ: no usable answer from zaq in 10 s");
    apIe = cfg->apIe;
    char mode[16];
    std::snprintf(mode, sizeof mode, "0x%08x", cfg->secMode);
    say("0x0600 VEM_AA_RADIO_SEC_CFG_REQ radio 0 " + opt.ifName + " " + macStr(opt.bssid) +
        " -> 0x0601: secMode " + mode + ", " + std::to_string(cfg->items.size()) +
        " bytes of MAC configuration, AP element " + (apIe.empty() ? "(none)" : hex(apIe)));

    auto ifc = link.nsRequest(kSetIfcSpecReq, setIfcSpecBody(0, opt.ifName, kPolicyDiscard));
    if (!ifc) return fail("0x1300 eNS_FIL_SET_IFC_SPEC_REQ: no answer from the kernel module");
    say("0x1300 eNS_FIL_SET_IFC_SPEC_REQ " + opt.ifName + ", stations discarded by default -> 0x1301 status " +
        std::to_string(ifc->status));
    if (ifc->status != 0) return fail("the kernel module refused the interface entry");

    if (!link.sendZaq(kRadioEnableInd, radioBody(0, opt.ifName, opt.bssid)))
      return fail("0x0602 VEM_AA_RADIO_ENABLE_IND: cannot send to zaq");
    Bytes gk = groupKeyOf(link.recvZaq(kBroadcastKeyInd, 5000));
    say("0x0602 VEM_AA_RADIO_ENABLE_IND -> 0x0604 VEM_AA_BROADCAST_KEY_IND: group key " +
        (gk.empty() ? std::string("(none)") : hex(gk)));
    say("READY " + opt.ifName + " apie=" + hex(apIe));
    return true;
  }

  // One station, as the station machines take it through the agent and
  // the kernel module.  True when its data path is open.
  bool station(const std::string& spec) {
    std::string macText = spec.substr(0, spec.find_first_of("= "));
    std::string ieText = macText.size() < spec.size() ? spec.substr(macText.size() + 1) : "";
    auto mac = parseMac(macText);
    auto ie = ieText.empty() ? std::optional<Bytes>(apIe) : unhex(ieText);
    if (!mac || !ie) {
      say("station \"" + spec + "\": not MAC [ELEMENT-HEX], ignored");
      return false;
    }
    Bytes m(mac->begin(), mac->end());
    std::string who = "STA " + macStr(*mac) + ": ";
    uint16_t aid = nextAid++;
    if (!link.sendZaq(kStaAuthReq, staAuthReqBody(aid, m, 0, opt.bssid, opt.ssid, *ie))) {
      say(who + "0x0606 VEM_AA_STA_AUTH_REQ: cannot send to zaq");
      return false;
    }
    say(who + "0x0606 VEM_AA_STA_AUTH_REQ aid " + std::to_string(aid) + ", ssid " + opt.ssid + ", element " +
        hex(*ie));
    // The radio manager waits 20 s for the agent's verdict.
    Bytes rspMsg = link.recvZaq(kStaAuthRsp, 20000);
    if (rspMsg.empty()) {
      say(who + "0x0607 VEM_AA_STA_AUTH_RSP: no answer in 20 s");
      return false;
    }
    AuthRsp r = parseAuthRsp(rspMsg);
    if (r.status != 0) {
      say(who + "0x0607 VEM_AA_STA_AUTH_RSP status " + std::to_string(r.status) + ": refused");
      return false;
    }
    say(who + "0x0607 VEM_AA_STA_AUTH_RSP status 0: authorised, temporal key " + hex(r.key));
    auto open = link.nsRequest(kSetAuthSpecReq, setAuthSpecBody(0, aid, opt.ifName, m, kPolicyAccept), 20000);
    if (!open || open->status != 0) {
      say(who + "0x1308 eNS_FIL_SET_AUTH_SPEC_REQ accept -> " +
          (open ? "0x1309 status " + std::to_string(open->status) : std::string("no answer")));
      return false;
    }
    say(who + "0x1308 eNS_FIL_SET_AUTH_SPEC_REQ accept -> 0x1309 status 0: data path open");
    if (!link.sendZaq(kStaAscAuthInd, ascAuthIndBody(m))) {
      say(who + "0x1909 STA_ASC_AUTH_IND: cannot send to zaq");
      return false;
    }
    say(who + "0x1909 STA_ASC_AUTH_IND: associated and authorised");
    return true;
  }

  // What the agent sends later: group rekeys, radio resets.
  void fromAgent(const Bytes& m) {
    uint16_t type = hvxAsfGet16(m.data());
    if (type == kBroadcastKeyInd) {
      Bytes gk = groupKeyOf(m);
      say("0x0604 VEM_AA_BROADCAST_KEY_IND: group key " + (gk.empty() ? std::string("(none)") : hex(gk)));
    } else if (type == kRadioResetInd && m.size() >= 10) {
      say("0x0617 VEM_AA_RADIO_RESET_IND radio " + std::to_string(hvxAsfGet16(&m[4])) + ", reason " +
          std::to_string(hvxAsfGet32(&m[6])) + " (the stand-in does not reset radios)");
    } else {
      char t[8];
      std::snprintf(t, sizeof t, "0x%04x", type);
      say(std::string("message ") + t + " from zaq, " + std::to_string(m.size()) + " bytes, not handled here");
    }
  }

  int serve() {
    for (const std::string& s : opt.stations) station(s);
    bool input = opt.readStdin;
    std::string pending;
    while (!stopping) {
      if (opt.once && !input) break;
      pollfd fds[2] = {{link.udpFd(), POLLIN, 0}, {input ? 0 : -1, POLLIN, 0}};
      if (poll(fds, 2, 500) < 0) continue;
      if (fds[0].revents & POLLIN) {
        Bytes m = link.recvAnyZaq(0);
        if (!m.empty()) fromAgent(m);
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        char buf[512];
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) input = false;
        if (n > 0) pending.append(buf, size_t(n));
        for (size_t e; (e = pending.find('\n')) != std::string::npos;) {
          std::string line = pending.substr(0, e);
          pending.erase(0, e + 1);
          while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
          if (!line.empty()) station(line);
        }
      }
    }
    say("stopping");
    return 0;
  }

 private:
  void say(const std::string& line) { std::printf("vem-standin: %s\n", line.c_str()); }
  bool fail(const std::string& why) {
    say("FAILED " + why);
    return false;
  }
  static std::string macStr(const Bytes& b) {
    Mac m{};
    std::copy_n(b.begin(), std::min<size_t>(6, b.size()), m.begin());
    return hvxpeer::macStr(m);
  }
  static std::string macStr(const Mac& m) { return hvxpeer::macStr(m); }

  Options opt;
  VemLink link;
  Bytes apIe;
  uint16_t nextAid = 1;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "-i" && more) {
      o.ifName = argv[++i];
    } else if (a == "-b" && more) {
      auto m = parseMac(argv[++i]);
      if (!m) return usage();
      o.bssid.assign(m->begin(), m->end());
    } else if (a == "-s" && more) {
      o.ssid = argv[++i];
    } else if (a == "--sta" && more) {
      o.stations.push_back(argv[++i]);
    } else if (a == "--stdin") {
      o.readStdin = true;
    } else if (a == "--once") {
      o.once = true;
    } else {
      return usage();
    }
  }
  if (o.ifName.empty() || o.ifName.size() > 15 || o.ssid.size() > 32) return usage();
  setvbuf(stdout, nullptr, _IOLBF, 0);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::printf("vem-standin: stands in for the radio manager vem, which does not exist yet\n");
  StandIn s(o);
  if (!s.bringUp()) return 1;
  return s.serve();
}
