// hvx_sta_model: the station model as a program (see tests/peers/README.md).
#include <cstdio>
#include <iostream>
#include <string>

#include "cli_args.h"
#include "pcap_io.h"
#include "raw_link.h"
#include "sta_model.h"

#include <chrono>

using namespace hvxpeer;

namespace {

const char* kUsage =
    "usage:\n"
    "  hvx_sta_model pmk --passphrase P --ssid S\n"
    "  hvx_sta_model ptk (--passphrase P | --psk HEX) --ssid S --aa MAC --spa MAC\n"
    "                --anonce HEX --snonce HEX [--cipher ccmp|tkip]\n"
    "  hvx_sta_model run (--passphrase P | --psk HEX) --ssid S --aa MAC --spa MAC [--wpa]\n"
    "                [--cipher ccmp|tkip] [--group ccmp|tkip] [--ie HEX] [--ap-ie HEX]\n"
    "                [--snonce HEX] [--pcap FILE]\n"
    "                (--stdio | --iface IF [--timeout SEC] [--gtk-installs N] [--linger SEC])\n";

// A given --psk wins: the passphrase and SSID are then not consulted here, as no derivation is
// needed.
Bytes pmkOf(const Args& a) {
  if (a.has("psk")) return a.bytes("psk");
  std::string ssid = a.need("ssid");
  return pskFromPassphrase(a.need("passphrase"), Bytes(ssid.begin(), ssid.end()));
}

// Keys are printed only when an install counter differs from the value the caller last saw, so a
// dropped or merely answered frame does not repeat them. Both counters belong to run() and are
// updated here through the pointers.
void printKeys(const StaModel& s, int* ptkSeen, int* gtkSeen) {
  if (s.ptkInstalls() != *ptkSeen) {
    *ptkSeen = s.ptkInstalls();
    std::printf("PTK %s\nKCK %s\nKEK %s\nTK %s\n", hex(s.ptk()).c_str(), hex(s.kck()).c_str(),
                hex(s.kek()).c_str(), hex(s.tk()).c_str());
  }
  if (s.gtkInstalls() != *gtkSeen) {
    *gtkSeen = s.gtkInstalls();
    std::printf("GTK %d %s\n", s.gtkIndex(), hex(s.gtk()).c_str());
  }
  // Output to a pipe is normally block buffered; flushing after each handled frame lets a driving
  // process read the answer before it sends the next frame.
  std::fflush(stdout);
}

// Returns false when the station refuses (element mismatch).
bool handle(StaModel& s, const Bytes& in, Bytes* out, int* ptkSeen, int* gtkSeen) {
  // The callers take a non-empty buffer as "there is a reply", so one left over from the previous
  // frame must not survive into this one.
  out->clear();
  StaResult r = s.onFrame(in, out);
  if (r == StaResult::Dropped) std::printf("DROP %s\n", s.lastError().c_str());
  if (r == StaResult::IeMismatch) std::printf("REFUSE 17 %s\n", s.lastError().c_str());
  if (r == StaResult::Reply) std::printf("TX %s\n", hex(*out).c_str());
  printKeys(s, ptkSeen, gtkSeen);
  return r != StaResult::IeMismatch;
}

int run(const Args& a) {
  StaConfig c;
  c.pmk = pmkOf(a);
  c.ssid = a.need("ssid");
  c.aa = a.mac("aa");
  c.spa = a.mac("spa");
  c.wpa2 = !a.has("wpa");
  c.pairwise = a.cipher("cipher", Cipher::Ccmp);
  // The group cipher follows the pairwise one unless given: --cipher tkip alone means TKIP for
  // both.
  c.group = a.cipher("group", c.pairwise);
  c.ie = a.bytes("ie");
  c.apIe = a.bytes("ap-ie");
  if (a.has("snonce")) c.snonce = a.bytes("snonce");
  StaModel s(c);
  std::vector<Bytes> trace;
  int ptkSeen = 0, gtkSeen = 0, rc = 0;
  Bytes in, out;
  if (a.has("stdio")) {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto f = unhex(line);
      if (!f) {
        std::printf("DROP not hex\n");
        continue;
      }
      trace.push_back(*f);
      // A refusal sets the exit status but input is still read to its end, unlike the interface
      // mode below, which stops at once.
      if (!handle(s, *f, &out, &ptkSeen, &gtkSeen)) rc = 3;
      if (!out.empty()) trace.push_back(out);
    }
  } else {
    RawLink link;
    std::string err;
    if (!link.open(a.need("iface"), &err)) Args::die(err);
    using clk = std::chrono::steady_clock;
    auto deadline = clk::now() + std::chrono::seconds(a.num("timeout", 30));
    int want = a.num("gtk-installs", 1);
    std::optional<clk::time_point> lingerEnd;
    // Stays 1, reported as a timeout, unless the wanted installs are reached or the station
    // refuses.
    rc = 1;
    for (;;) {
      auto now = clk::now();
      // Once set, the linger end replaces the deadline and may lie beyond it. With --timeout 30
      // --linger 5, success after 28 s keeps the loop answering until 33 s.
      auto end = lingerEnd ? *lingerEnd : deadline;
      if (now >= end) break;
      int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count());
      if (!link.recv(&in, ms)) continue;
      auto k = parseEapolKey(in.data(), in.size());
      if (!k || k->dst != c.spa) continue;  // not ours, or our own frame looped back
      trace.push_back(in);
      if (!handle(s, in, &out, &ptkSeen, &gtkSeen)) {
        rc = 3;
        break;
      }
      if (!out.empty()) {
        link.send(out);
        trace.push_back(out);
      }
      // This comes after the send, so the reply that completes the count still goes out. The
      // linger window is set once and later frames do not extend it; with the default of 0 the
      // next pass ends the loop.
      if (!lingerEnd && s.ptkInstalls() > 0 && s.gtkInstalls() >= want) {
        rc = 0;
        lingerEnd = clk::now() + std::chrono::seconds(a.num("linger", 0));
      }
    }
    std::printf("RESULT %s\n", rc == 0 ? "ok" : rc == 3 ? "refused" : "timeout");
  }
  // The trace is written after a timeout or a refusal too, holding the received frames and the
  // replies in order.
  if (a.has("pcap") && !writePcap(a.str("pcap"), trace)) Args::die("cannot write " + a.str("pcap"));
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string cmd = argv[1];
  Args a(argc, argv, 2, {"wpa", "stdio"});
  if (cmd == "pmk") {
    std::printf("PMK %s\n", hex(pmkOf(a)).c_str());
    return 0;
  }
  if (cmd == "ptk") {
    Bytes an = a.bytes("anonce"), sn = a.bytes("snonce");
    if (an.size() != 32 || sn.size() != 32) Args::die("nonces are 32 bytes");
    // KCK and KEK take 16 bytes each, and the TK takes 32 for TKIP or 16 for CCMP: 64 or 48 in
    // all.
    size_t len = a.cipher("cipher", Cipher::Ccmp) == Cipher::Tkip ? 64 : 48;
    Bytes ptk = ptkExpand(pmkOf(a), a.mac("aa"), a.mac("spa"), an, sn, len);
    std::printf("PMK %s\nPTK %s\nKCK %s\nKEK %s\nTK %s\n", hex(pmkOf(a)).c_str(), hex(ptk).c_str(),
                hex(ptk.data(), 16).c_str(), hex(ptk.data() + 16, 16).c_str(),
                hex(ptk.data() + 32, len - 32).c_str());
    return 0;
  }
  if (cmd == "run") return run(a);
  std::fputs(kUsage, stderr);
  return 2;
}
