// hvx_peer_ap: the scripted test authenticator as a program, speaking either
// on a raw socket (--iface) or to the station model in-process (--loopback).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "cli_args.h"
#include "pcap_io.h"
#include "raw_link.h"
#include "test_ap.h"

using namespace hvxpeer;

namespace {

const char* kUsage =
    "usage: hvx_peer_ap (--iface IF | --loopback) --passphrase P --ssid S --aa MAC --spa MAC\n"
    "         [--wpa] [--cipher ccmp|tkip] [--group ccmp|tkip] [--ap-ie HEX] [--sta-ie HEX]\n"
    "         [--group-handshakes N] [--timeout SEC] [--pcap FILE] [--sta-passphrase P]\n";

// One side of the conversation as main sees it: a frame goes out with send, and recv gives the
// answer or false once there is none.
struct Peer {
  virtual ~Peer() = default;
  virtual bool send(const Bytes& f) = 0;
  virtual bool recv(Bytes* f, int ms) = 0;
};

struct RawPeer : Peer {
  RawLink link;
  Mac spa{};
  bool send(const Bytes& f) override { return link.send(f); }
  bool recv(Bytes* f, int ms) override {
    while (link.recv(f, ms)) {
      // Bytes 6 to 11 are the Ethernet source address, so frames from other stations are passed
      // over. Each one passed over starts the wait of ms afresh.
      if (f->size() >= 12 && std::equal(spa.begin(), spa.end(), f->begin() + 6)) return true;
    }
    return false;
  }
};

struct ModelPeer : Peer {
  explicit ModelPeer(StaConfig c) : sta(std::move(c)) {}
  StaModel sta;
  Bytes pending;
  bool send(const Bytes& f) override {
    // The station answers inside send, so the reply is ready before recv is called and recv needs
    // no wait. An answer nobody fetched is dropped first, so a reply never outlives the next send.
    pending.clear();
    if (sta.onFrame(f, &pending) != StaResult::Reply) pending.clear();
    return true;
  }
  bool recv(Bytes* f, int) override {
    if (pending.empty()) return false;
    *f = pending;
    pending.clear();
    return true;
  }
};

// Every frame sent, repeats included, and every answer taken, in order; finish writes it out for
// --pcap.
std::vector<Bytes> trace;

// Sends `out` once a second until an answer arrives or `tries` run out.
bool exchange(Peer& p, const Bytes& out, Bytes* in, int tries) {
  for (int i = 0; i < tries; ++i) {
    // The result is not looked at: a failed send costs one try like a lost frame. On a raw link a
    // try waits up to a second, so --timeout 20 means about 20 seconds for message 2.
    p.send(out);
    trace.push_back(out);
    if (p.recv(in, 1000)) {
      trace.push_back(*in);
      return true;
    }
  }
  return false;
}

int finish(const Args& a, const char* result, const std::string& why) {
  std::printf("RESULT %s%s%s\n", result, why.empty() ? "" : " ", why.c_str());
  if (a.has("pcap") && !writePcap(a.str("pcap"), trace)) Args::die("cannot write " + a.str("pcap"));
  return std::string(result) == "ok" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Args a(argc, argv, 1, {"wpa", "loopback"});
  ApConfig c;
  c.passphrase = a.need("passphrase");
  c.ssid = a.need("ssid");
  c.aa = a.mac("aa");
  c.spa = a.mac("spa");
  c.wpa2 = !a.has("wpa");
  c.pairwise = a.cipher("cipher", Cipher::Ccmp);
  c.group = a.cipher("group", c.pairwise);
  c.apIe = a.bytes("ap-ie");
  c.staIe = a.bytes("sta-ie");
  TestAp ap(c);

  std::unique_ptr<Peer> peer;
  if (a.has("loopback")) {
    StaConfig s = stationFor(c);
    // A different passphrase here gives the station another PMK than the authenticator's, which
    // stages a handshake with mismatched keys.
    s.passphrase = a.str("sta-passphrase", c.passphrase);
    peer = std::make_unique<ModelPeer>(s);
  } else {
    auto raw = std::make_unique<RawPeer>();
    std::string err;
    if (!raw->link.open(a.need("iface"), &err)) Args::die(err);
    raw->spa = c.spa;
    peer = std::move(raw);
  }
  int tries = a.num("timeout", 20);

  Bytes in;
  if (!exchange(*peer, ap.msg1(), &in, tries)) return finish(a, "fail", "no message 2");
  Bytes m3 = ap.onMsg2(in);
  if (m3.empty()) return finish(a, "fail", ap.error());
  std::printf("STA-IE %s\n", hex(ap.staIeSeen()).c_str());
  if (!exchange(*peer, m3, &in, 4)) return finish(a, "fail", "no message 4");
  if (!ap.onMsg4(in)) return finish(a, "fail", ap.error());
  std::printf("PTK %s\nTK %s\n", hex(ap.ptk()).c_str(), hex(ap.tk()).c_str());
  if (c.wpa2) std::printf("GTK %d %s\n", ap.gtkIndex(), hex(ap.gtk()).c_str());
  // Flushed so that a reader on a pipe has the keys before the group handshakes start.
  std::fflush(stdout);
  // WPA2 carries the group key in message 3 and needs no group handshake, while WPA delivers it
  // only by one, hence the defaults 0 and 1.
  int rekeys = a.num("group-handshakes", c.wpa2 ? 0 : 1);
  for (int i = 0; i < rekeys; ++i) {
    // The first WPA handshake goes out without a rekey before it: with --group-handshakes 2, WPA
    // rekeys once and WPA2 twice.
    if (i > 0 || c.wpa2) ap.rekey();
    if (!exchange(*peer, ap.group1(), &in, 4)) return finish(a, "fail", "no group message 2");
    if (!ap.onGroup2(in)) return finish(a, "fail", ap.error());
    std::printf("GTK %d %s\n", ap.gtkIndex(), hex(ap.gtk()).c_str());
    std::fflush(stdout);
  }
  return finish(a, "ok", "");
}
