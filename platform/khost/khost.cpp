// khost: the kernel side of the device, as one process.  It binds a netlink
// socket at HVX_NL_PEER (default 0x7E000001), hands channel 18 to the kns
// module running on the kernel stand-in, sends what the module transmits to
// the named port ids, plays the wireless module (stations' frames enter
// through the module's hooks) and answers channels 17 and 19 through a
// driver and MAC simulator.  A unix socket with line commands
// ($HVX_ROOT/var/khost.ctl) lets tests and scripts drive it.
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "khost.h"
#include "mac_msgs.h"
#include "pcap_io.h"

// The module's two entry points have C linkage. Host::run calls init_module once the sinks and
// devices are in place, and cleanup_module before it removes the devices.
extern "C" int init_module(void);
extern "C" void cleanup_module(void);

namespace khost {

// Set at the start of run, because the hook continuations upFn and relayFn receive just an sk_buff
// and have no context pointer to find the Host by.
Host* Host::self = nullptr;

std::string hexOf(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Colons, dashes and blanks are dropped first, so "02:ab" and "02ab" both give the bytes 02 ab.
// Empty text succeeds with an empty result, so a caller that needs a fixed length has to check the
// size itself. On failure out is left empty.
bool parseHex(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  std::string h;
  for (char c : text)
    if (c != ':' && c != '-' && c != ' ') h += c;
  if (h.size() % 2) return false;
  // hex digits only: strtoul alone would also take a sign or a blank
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  for (size_t i = 0; i < h.size(); i += 2) {
    int hi = digit(h[i]), lo = digit(h[i + 1]);
    if (hi < 0 || lo < 0) {
      out.clear();
      return false;
    }
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return true;
}

// Keeps a bounded history: the 10001st line drops the oldest 5000 and leaves 5001. The "up" wait
// condition searches this same list, so it can't see lines that were trimmed or cleared.
void Host::trace(const std::string& line) {
  traceLines.push_back(line);
  if (traceLines.size() > 10000) traceLines.erase(traceLines.begin(), traceLines.begin() + 5000);
  if (verbose) std::fprintf(stderr, "khost: %s\n", line.c_str());
}

// Returns 0 or a negative errno, as kernel code expects. A failed send is still traced, and
// recorded under "txfail" instead of "tx", so a wait for a "tx" prefix doesn't match it.
int Host::nlSend(const uint8_t* msg, size_t len, uint32_t pid, uint32_t group) {
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_pid = pid;
  to.nl_groups = group;
  ssize_t r = sendto(nlFd, msg, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  // errno is saved at once because the string building and tracing below may change it.
  const int err = r < 0 ? errno : 0;
  const std::string failed = err ? std::string(" (send failed: ") + std::strerror(err) + ")" : "";
  char line[200];
  std::snprintf(line, sizeof(line), "nl tx fam=%u type=0x%04x len=%zu to=%u%s", len >= 6 ? unsigned(msg[4] | msg[5] << 8) : 0u,
                len >= 22 ? unsigned(msg[20] << 8 | msg[21]) : 0u, len, pid, failed.c_str());
  trace(line);
  recordMsg(err ? "txfail" : "tx", msg, len, failed);
  return -err;
}

// One line per message on the driver, kernel-module and MAC channels:
// direction, name, devIndex, body in hex, and what went wrong, if anything.
void Host::recordMsg(const char* dir, const uint8_t* msg, size_t len, const std::string& note) {
  // The first 24 bytes are the 16-byte netlink header, a 4-byte device index, then a 2-byte type
  // and a 2-byte length, both high byte first. Anything shorter has no complete header to
  // describe.
  if (len < 24) return;
  uint16_t fam;
  uint32_t dev;
  std::memcpy(&fam, msg + 4, 2);
  std::memcpy(&dev, msg + 16, 4);
  size_t msgLen = size_t(msg[22] << 8 | msg[23]);
  // The length field counts its own 4 bytes of type and length. With msgLen 10 and len 30 the body
  // is min(6, 6) = 6 bytes. A value under 4 gives 0 rather than wrapping round, and the min keeps
  // the dump inside the message when the field claims more than arrived.
  size_t n = msgLen < 4 ? 0 : std::min(msgLen - 4, len - 24);
  msgLines.push_back(std::string(dir) + " " + mac::msgName(fam, uint16_t(msg[20] << 8 | msg[21])) + " dev=" +
                     std::to_string(dev) + " " + hexOf(msg + 24, n) + note);
  if (msgLines.size() > 20000) msgLines.erase(msgLines.begin(), msgLines.begin() + 10000);
}

// The ctx pointer is the Host that run registered along with this function; printkSink and
// wireSink recover theirs the same way.
int Host::ccdSink(void* ctx, const unsigned char* msg, unsigned len, u32 pid, u32 group) {
  return static_cast<Host*>(ctx)->nlSend(msg, len, pid, group);
}

void Host::printkSink(void* ctx, const char* line) {
  Host* h = static_cast<Host*>(ctx);
  std::string l(line);
  while (!l.empty() && l.back() == '\n') l.pop_back();
  h->trace("printk " + l);
}

void Host::wireSink(void* ctx, net_device* dev, const unsigned char* frame, unsigned len) {
  static_cast<Host*>(ctx)->trace(std::string("wire ") + dev->name + " " + hexOf(frame, len));
}

// The end of a received frame's path through the hooks. The dump starts at the link-layer header,
// not at the current data pointer. The buffer is owned here and must be freed, since nothing takes
// it further.
int Host::upFn(sk_buff* skb) {
  self->trace(std::string("up ") + (skb->dev ? skb->dev->name : "?") + " " +
              hexOf(skb->mac.raw, size_t(skb->tail - skb->mac.raw)));
  kfree_skb(skb);
  return 0;
}

// The continuation of hook 0 in inject: it passes the frame through hook 2 with upFn as the next
// step. An "up" line therefore means that both hooks let the frame pass.
int Host::relayFn(sk_buff* skb) { return NF_HOOK(KNS_PF_HOOKS, 2, skb, skb->dev, nullptr, upFn); }

net_device* Host::device(const std::string& name) {
  for (net_device* d : devices)
    if (name == d->name) return d;
  return nullptr;
}

// An empty string means success; refusals start with "ERR ", and command cuts off those four
// characters because serve adds its own.
std::string Host::addDevice(const std::string& name) {
  // A name must be shorter than IFNAMSIZ to leave room for the terminating zero.
  if (name.empty() || name.size() >= IFNAMSIZ) return "ERR bad name";
  if (device(name)) return "ERR exists";
  net_device* d = kern_host_dev_add(name.c_str(), wireSink, this);
  if (!d) return "ERR cannot register";
  devices.push_back(d);
  return "";
}

std::string Host::delDevice(const std::string& name) {
  net_device* d = device(name);
  if (!d) return "ERR no such device";
  // The pointer leaves the list before the device is deleted, so device() can't hand out a stale
  // one.
  std::erase(devices, d);
  kern_host_dev_del(d);
  return "";
}

// Plays the receive path of a driver. Success means that the frame was handed to the hooks, not
// that they accepted it; the verdict shows up as an "up" trace line or its absence.
std::string Host::inject(net_device* dev, const std::vector<uint8_t>& frame) {
  sk_buff* skb = kern_rx_skb(dev, frame.data(), unsigned(frame.size()), 128);
  if (!skb) return "ERR no buffer";
  trace(std::string("rx ") + dev->name + " " + hexOf(frame.data(), frame.size()));
  NF_HOOK(KNS_PF_HOOKS, 0, skb, dev, nullptr, relayFn);
  // Runs the softirq work that the frame's trip through the hooks may have raised, before the
  // command is answered.
  kern_do_softirq();
  return "";
}

// One command line; the answer's text, or "ERR ..." for a refusal.
static std::vector<std::string> wordsOf(const std::string& line);

// Runs one command to completion and returns the bare text; serve puts the "OK" or "ERR" in front
// according to ok. The "wait" command doesn't come here, since its answer may have to come later.
std::string Host::command(const std::string& line, bool& ok) {
  std::vector<std::string> w = wordsOf(line);
  ok = true;
  auto fail = [&](const std::string& why) {
    ok = false;
    return why;
  };
  if (w.empty()) return fail("empty command");
  const std::string& c = w[0];
  if (c == "ping") return "pong\n";
  if (c == "proc" && w.size() == 2) {
    // The buffer is 1 MiB and is cut to the length actually read, so the reply has no trailing
    // zeros.
    std::string buf(1 << 20, '\0');
    long n = kern_proc_read_all(("kns/" + w[1]).c_str(), 4096, buf.data(), long(buf.size()));
    if (n < 0) return fail("no such file");
    buf.resize(size_t(n));
    return buf;
  }
  if (c == "trace" && w.size() == 1) {
    std::string t;
    for (const std::string& l : traceLines) t += l + "\n";
    return t;
  }
  if (c == "trace" && w.size() == 2 && w[1] == "clear") {
    traceLines.clear();
    return "";
  }
  if (c == "dev" && w.size() == 3 && (w[1] == "add" || w[1] == "del")) {
    // Both calls return "" on success, which becomes an empty "OK 0" reply.
    std::string r = w[1] == "add" ? addDevice(w[2]) : delDevice(w[2]);
    return r.empty() ? r : fail(r.substr(4));
  }
  if (c == "sta") return staCommand(w, ok);
  // Every message on channels 17, 18 and 19, oldest first.
  if (c == "msgs" && w.size() == 1) {
    std::string t;
    for (const std::string& l : msgLines) t += l + "\n";
    return t;
  }
  if (c == "msgs" && w.size() == 2 && w[1] == "clear") {
    msgLines.clear();
    return "";
  }
  if (c == "drv" || c == "answer" || c == "meas" || c == "radio") return sim.command(*this, w, ok);
  if (c == "bypass") return bypass.command(*this, w, ok);
  if (c == "pcap" && w.size() == 2 && w[1] == "clear") {
    capture.clear();
    return "";
  }
  // Every EAPOL frame carried between the agent and the stations since the
  // start (or the last "pcap clear"), as an Ethernet capture.
  if (c == "pcap" && w.size() == 3 && w[1] == "write") {
    if (!hvxpeer::writePcap(w[2], capture)) return fail("cannot write " + w[2]);
    return std::to_string(capture.size()) + " frames\n";
  }
  if (c == "inject" && w.size() == 3) {
    net_device* d = device(w[1]);
    std::vector<uint8_t> f;
    if (!d) return fail("no such device");
    if (!parseHex(w[2], f) || f.size() > 4000) return fail("bad frame");
    std::string r = inject(d, f);
    return r.empty() ? r : fail(r.substr(4));
  }
  // A station sends a frame to its AP: "send STA ETHERTYPE HEXPAYLOAD";
  // "eapol STA HEXBODY" is the same with ethertype 888e.
  if ((c == "send" && w.size() == 4) || (c == "eapol" && w.size() == 3)) {
    std::vector<uint8_t> m;
    // The address is parsed and written out again by macText, so the key doesn't depend on how the
    // user punctuated it. Bad hex, a wrong length and an unknown station all end in the same
    // refusal.
    auto it = parseHex(w[1], m) && m.size() == 6 ? stations.find(macText(m.data())) : stations.end();
    if (it == stations.end()) return fail("no such station");
    net_device* d = device(it->second.dev);
    if (!d) return fail("station's device is gone");
    std::vector<uint8_t> body;
    unsigned long type = 0x888e;
    if (c == "send") {
      char* end = nullptr;
      type = std::strtoul(w[2].c_str(), &end, 16);
      // A nonzero *end means that something other than hex digits follows. The value must also fit
      // the two bytes of the ethertype field.
      if (*end || type > 0xffff) return fail("bad ethertype");
    }
    // The payload is the last word in both forms, so w.back() serves "send" and "eapol" alike.
    if (!parseHex(w.back(), body) || body.size() > 3000) return fail("bad payload");
    // Builds the Ethernet header in wire order: the device's address as destination, the station's
    // as source, then the type with its high byte first, so 888e becomes 88 8e.
    std::vector<uint8_t> f(d->dev_addr, d->dev_addr + 6);
    f.insert(f.end(), it->second.mac.begin(), it->second.mac.end());
    f.push_back(uint8_t(type >> 8));
    f.push_back(uint8_t(type));
    f.insert(f.end(), body.begin(), body.end());
    // Goes by the type and not by the command word, so "send" with 888e is captured just like
    // "eapol".
    if (type == 0x888e) record(f.data(), f.size());
    std::string r = inject(d, f);
    return r.empty() ? r : fail(r.substr(4));
  }
  if (c == "log" && w.size() == 1) return kern_log_text();
  return fail("unknown command");
}

// The effective capabilities of the sender of a datagram, as the control
// channel hands them to a module: read from the sending process (its
// credentials come with the datagram); a process already gone counts as
// root's only when its user was root; no credentials, none.
static uint32_t senderCaps(const ucred* cred) {
  if (!cred) return 0;
  if (cred->pid == 0) return 0xffffffffu;  // the kernel itself
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/status", int(cred->pid));
  // Scans for the CapEff line, whose hex value is cut to its low 32 bits: 3fffffffff becomes
  // ffffffff. If the file can't be opened or has no such line, the user id decides below.
  if (FILE* f = std::fopen(path, "r")) {
    char line[256];
    unsigned long long eff = 0;
    bool found = false;
    while (std::fgets(line, sizeof(line), f))
      if (std::sscanf(line, "CapEff: %llx", &eff) == 1) {
        found = true;
        break;
      }
    std::fclose(f);
    if (found) return uint32_t(eff);
  }
  return cred->uid == 0 ? 0xffffffffu : 0;
}

// Reads one datagram, which may hold several netlink messages, and routes each by family. The
// credentials belong to the datagram, so one capability set covers all the messages in it.
void Host::onNetlink() {
  std::vector<uint8_t> buf(65536);
  sockaddr_nl from{};
  iovec iov{buf.data(), buf.size()};
  // Aligned as a cmsghdr because the control data is read through that type.
  alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(ucred))];
  msghdr mh{};
  mh.msg_name = &from;
  mh.msg_namelen = sizeof(from);
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = cbuf;
  mh.msg_controllen = sizeof(cbuf);
  ssize_t n = recvmsg(nlFd, &mh, 0);
  if (n <= 0) return;
  const ucred* cred = nullptr;
  // Looks for the credentials that SO_PASSCRED, set in run, makes the kernel attach. The pointer
  // refers into cbuf; if none are found it stays null and senderCaps gives 0.
  for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
      cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
  const uint32_t caps = senderCaps(cred);
  size_t off = 0;
  while (off + 16 <= size_t(n)) {
    uint32_t len;
    uint16_t fam;
    std::memcpy(&len, &buf[off], 4);
    std::memcpy(&fam, &buf[off + 4], 2);
    // The length is compared with what remains after off, so a message can't reach past the
    // received bytes. After a bad length the next message's start is unknown, hence the rest of
    // the datagram is dropped.
    if (len < 16 || len > size_t(n) - off) {
      trace("nl rx malformed netlink header, dropped");
      break;
    }
    const uint8_t* m = &buf[off];
    char line[160];
    std::snprintf(line, sizeof(line), "nl rx fam=%u type=0x%04x len=%u from=%u", fam,
                  len >= 22 ? unsigned(m[20] << 8 | m[21]) : 0u, len, from.nl_pid);
    trace(line);
    recordMsg("rx", m, len);
    // The simulator sees family 18 messages first; when it returns true the message counts as
    // handled and the empty branch keeps it from the module.
    if (fam == 18 && sim.knsIntercept(*this, m, len, from.nl_pid)) {
    } else if (fam == 18) {
      int r = kern_ccd_deliver_cred(m, len, caps);
      if (r) trace("kns refused: " + std::to_string(r));
    } else if (fam == 17 || fam == 19) {
      sim.receive(*this, m, len, from.nl_pid);
    } else {
      trace("no handler for family " + std::to_string(fam));
    }
    // Netlink messages start on 4-byte boundaries, so a length of 22 advances by 24. The last
    // message may lack its padding; off then passes n and the loop ends.
    off += (len + 3) & ~3u;
  }
  kern_do_softirq();
  flushStations();
}

// The words of a control line, split at blanks and tabs.
static std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    size_t j = line.find_first_of(" \t", i);
    if (j == std::string::npos) j = line.size();
    // Skips the empty pieces between neighbouring blanks, so "dev  add" still gives two words.
    if (j > i) w.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return w;
}

// Repeats after partial writes and gives up on an error. A client that has gone produces such an
// error instead of killing the process, because run ignores SIGPIPE.
static void answerTo(int fd, const std::string& reply) {
  size_t sent = 0;
  while (sent < reply.size()) {
    ssize_t w = write(fd, reply.data() + sent, reply.size() - sent);
    if (w <= 0) break;
    sent += size_t(w);
  }
}

void Host::onControl(int fd) {
  char buf[8192];
  ssize_t n = read(fd, buf, sizeof(buf));
  // End of file or a read error. All state kept under this descriptor has to go with it, since the
  // system reuses the number and a new client would inherit an old wait or half a line.
  if (n <= 0) {
    close(fd);
    std::erase(clients, fd);
    pending.erase(fd);
    discarding.erase(fd);
    waits.erase(fd);
    return;
  }
  // A read may end in mid-line or hold several lines, so bytes collect here and serve takes out
  // the complete ones.
  pending[fd].append(buf, size_t(n));
  serve(fd);
}

// Handles the buffered lines one by one and stops when a wait begins. Later lines stay in pending
// until checkWaits ends the wait and calls serve again, which keeps the replies in the order of
// the requests.
void Host::serve(int fd) {
  std::string& p = pending[fd];
  size_t nl;
  while (!waits.count(fd)) {
    nl = p.find('\n');
    if (discarding.count(fd)) {
      // the rest of an overlong line, already refused
      if (nl == std::string::npos) {
        p.clear();
        return;
      }
      p.erase(0, nl + 1);
      discarding.erase(fd);
      continue;
    }
    if (nl == std::string::npos) {
      // No newline yet and already over the limit: the line is refused now, so the buffer can't
      // grow without end, and the descriptor is marked so that the remainder is skipped up to its
      // newline.
      if (p.size() > kMaxCommandLine) {
        trace("control line longer than " + std::to_string(kMaxCommandLine) + " bytes refused");
        answerTo(fd, "ERR line too long\n");
        p.clear();
        discarding.insert(fd);
      }
      return;
    }
    std::string line = p.substr(0, nl);
    p.erase(0, nl + 1);
    // The overlong line arrived whole and is already removed, so there is nothing left to discard.
    if (line.size() > kMaxCommandLine) {
      trace("control line longer than " + std::to_string(kMaxCommandLine) + " bytes refused");
      answerTo(fd, "ERR line too long\n");
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> w = wordsOf(line);
    if (!w.empty() && w[0] == "wait") {
      // An empty result means that the wait has been parked; nothing is written and the loop
      // condition then stops the loop.
      answerTo(fd, startWait(fd, w));
      continue;
    }
    bool ok;
    std::string text = command(line, ok);
    // The byte count tells the client where a multi-line text ends: "ping" is answered with "OK
    // 5", a newline, and "pong" with its newline.
    answerTo(fd, ok ? "OK " + std::to_string(text.size()) + "\n" + text : "ERR " + text + "\n");
  }
}

// Reads as the "proc" command does, but a file that can't be read gives empty text, which the
// filter conditions treat as holding no entry.
std::string Host::procText(const std::string& name) {
  std::string buf(1 << 20, '\0');
  long n = kern_proc_read_all(("kns/" + name).c_str(), 4096, buf.data(), long(buf.size()));
  buf.resize(n < 0 ? 0 : size_t(n));
  return buf;
}

// A wait's condition, checked when it is asked and after each event:
//   msg PREFIX...        a message line ("msgs") starts with PREFIX
//   filter-open MAC      kns's station filter accepts the station's data
//   filter-gone MAC      kns holds no station filter for it
//   up IFNAME            a frame went up the stack from IFNAME ("trace")
//   radio FIELD          "radio show" has FIELD with a value
//   group-key MAC        the modelled station holds the MAC's broadcast key
bool Host::holds(const std::vector<std::string>& c, std::string* why) {
  const std::string& k = c[0];
  auto lineStarts = [](const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
  };
  if (k == "msg") {
    std::string prefix;
    // The words are joined with single blanks, so extra blanks in the request don't matter.
    for (size_t i = 1; i < c.size(); i++) prefix += (i > 1 ? " " : "") + c[i];
    *why = "no message " + prefix;
    return lineStarts(msgLines, prefix);
  }
  if (k == "up") {
    *why = "no frame went up from " + c[1];
    // The blank after the name keeps "wlan0" from matching a line for "wlan01".
    return lineStarts(traceLines, "up " + c[1] + " ");
  }
  if (k == "filter-open" || k == "filter-gone") {
    // Brings the address to the plain lowercase digits that are searched for in the module's text.
    std::string hex;
    for (char ch : c[1])
      if (ch != ':' && ch != '-') hex += char(std::tolower(static_cast<unsigned char>(ch)));
    const std::string text = procText("fil_auth_in");
    if (k == "filter-gone") {
      *why = "kns still holds a filter for " + c[1];
      return text.find(hex) == std::string::npos;
    }
    *why = "kns does not let " + c[1] + "'s data through";
    return text.find("\t" + hex + "\taccept ") != std::string::npos;
  }
  if (k == "radio") {
    bool ok;
    // The newline put in front lets the first line be found by the same search as the others.
    const std::string text = "\n" + sim.command(*this, {"radio", "show"}, ok);
    *why = "the radio has no " + c[1];
    size_t at = text.find("\n" + c[1] + " ");
    // For field "ssid" found at 0 the value starts at 0 + 4 + 2 = 6, past the newline, the name
    // and the blank. A newline there, or the end of the text, means that the field has no value.
    return at != std::string::npos && at + c[1].size() + 2 < text.size() && text[at + c[1].size() + 2] != '\n';
  }
  // group-key MAC
  std::vector<uint8_t> m;
  parseHex(c[1], m);
  auto it = stations.find(macText(m.data()));
  *why = "the station " + c[1] + " does not hold the MAC's group key";
  const std::vector<uint8_t>& key = sim.broadcastKey();
  // The key must not be empty; otherwise a station without a group key would match a MAC that has
  // none either.
  return it != stations.end() && it->second.model && !key.empty() && it->second.model->gtk() == key;
}

// Returns the reply to send now, or "" when the wait was stored and checkWaits will answer it.
std::string Host::startWait(int fd, const std::vector<std::string>& w) {
  // Each argument is checked before the wait starts: a malformed one is
  // refused at once rather than waited on for nothing.
  if (w.size() < 3) return "ERR usage: wait SECONDS msg PREFIX|filter-open MAC|filter-gone MAC|up IF|radio FIELD|group-key MAC\n";
  const std::string& s = w[1];
  // Digits only and five at most, so stoul can neither throw nor overflow.
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(s) > kMaxWaitSeconds)
    return "ERR bad seconds (0 to " + std::to_string(kMaxWaitSeconds) + ")\n";
  std::vector<std::string> cond(w.begin() + 2, w.end());
  const std::string& k = cond[0];
  if (k == "msg") {
    size_t len = 0;
    // Each word counts one more than its size, so "rx foo" comes to 7 for 6 bytes, and the limit
    // of 256 allows a prefix of 255.
    for (size_t i = 1; i < cond.size(); i++) len += cond[i].size() + 1;
    if (cond.size() < 2 || len > 256) return "ERR bad message prefix (1 to 255 bytes)\n";
  } else if (k == "filter-open" || k == "filter-gone" || k == "group-key") {
    std::vector<uint8_t> m;
    if (cond.size() != 2 || !parseHex(cond[1], m) || m.size() != 6) return "ERR bad address\n";
  } else if (k == "up") {
    if (cond.size() != 2 || cond[1].size() >= IFNAMSIZ) return "ERR bad interface name\n";
  } else if (k == "radio") {
    if (cond.size() != 2 || cond[1].size() > 32 || cond[1].find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos)
      return "ERR bad field name\n";
  } else {
    return "ERR unknown condition\n";
  }
  std::string why;
  // A condition that already holds is answered at once. Old message and trace lines count too, so
  // a client that wants a new one clears the list first.
  if (holds(cond, &why)) return "OK 0\n";
  Wait& wt = waits[fd];
  wt.cond = std::move(cond);
  wt.seconds = unsigned(std::stoul(s));
  const auto now = std::chrono::steady_clock::now();
  wt.until = now + std::chrono::seconds(wt.seconds);
  wt.beat = now + kKeepAlive;
  // Zero seconds asks for a single check: the entry is removed again and the failed condition is
  // reported straight away.
  if (wt.seconds != 0) return "";
  waits.erase(fd);
  return "ERR not within 0 s: " + why + "\n";
}

// Answers the waits that came true or ran out, and returns the milliseconds poll may sleep: 500 or
// so at most, less when a deadline or keep-alive is nearer.
int Host::checkWaits() {
  const auto now = std::chrono::steady_clock::now();
  auto next = now + std::chrono::milliseconds(500);
  // Finished descriptors are collected first, because erasing entries or starting new waits
  // through serve would disturb the loop over the map.
  std::vector<int> done;
  for (auto& [fd, wt] : waits) {
    std::string why;
    // Tested before the deadline, so a condition that comes true just as time runs out still
    // counts as met.
    if (holds(wt.cond, &why)) {
      answerTo(fd, "OK 0\n");
    } else if (now >= wt.until) {
      answerTo(fd, "ERR not within " + std::to_string(wt.seconds) + " s: " + why + "\n");
    } else {
      if (now >= wt.beat) {
        // one byte, never blocking: a client that reads nothing loses keep-alives only
        (void)!send(fd, ".", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        // Moved on whether or not the byte went out. Clients have to expect such dots ahead of the
        // final reply.
        wt.beat = now + kKeepAlive;
      }
      next = std::min({next, wt.beat, wt.until});
      continue;
    }
    done.push_back(fd);
  }
  for (int fd : done) {
    // Must come before serve, whose loop does nothing while the descriptor still has a wait.
    waits.erase(fd);
    serve(fd);
  }
  // The lines just served may have changed the state or started waits that next doesn't cover, so
  // the main loop comes round again without sleeping.
  if (!done.empty()) return 0;
  // The cast rounds down, so 1 is added: 2.7 ms gives 3, and poll doesn't wake just short of the
  // deadline. The max keeps the value from going negative, which poll would take as no time limit.
  return int(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
}

// A volatile sig_atomic_t is what a signal handler may portably write; the main loop tests it each
// round.
static volatile sig_atomic_t stopFlag;
static void onSignal(int) { stopFlag = 1; }

int Host::run(int argc, char** argv) {
  self = this;
  std::vector<std::string> devs;
  std::string ctlPath;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-v") {
      verbose = true;
    } else if (a == "-i" && i + 1 < argc) {
      devs.push_back(argv[++i]);
    } else if (a == "-c" && i + 1 < argc) {
      ctlPath = argv[++i];
    } else {
      std::fprintf(stderr, "usage: khost [-v] [-i interface[=mac]]... [-c control-socket]\n");
      return 2;
    }
  }
  if (devs.empty()) devs.push_back("wlan0");
  const char* root = std::getenv("HVX_ROOT");
  if (ctlPath.empty()) ctlPath = std::string(root ? root : "") + "/var/khost.ctl";
  uint32_t port = 0x7E000001;
  // Base 0 accepts decimal as well as hex with 0x.
  if (const char* p = std::getenv("HVX_NL_PEER")) port = uint32_t(std::strtoul(p, nullptr, 0));
  ownPort = port;

  nlFd = socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK);
  if (nlFd < 0) {
    std::perror("khost: netlink socket");
    return 1;
  }
  int rcv = 4 << 20;
  // The forced form can exceed the system's limit but needs a privilege; without it the ordinary
  // option asks for the same 4 MiB and gets what the limit allows.
  if (setsockopt(nlFd, SOL_SOCKET, SO_RCVBUFFORCE, &rcv, sizeof(rcv)) != 0)
    setsockopt(nlFd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv));
  // The senders' credentials come with each datagram: the control channel
  // passes them on, and the module checks them.
  int on = 1;
  if (setsockopt(nlFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
    std::perror("khost: SO_PASSCRED");
    return 1;
  }
  sockaddr_nl me{};
  me.nl_family = AF_NETLINK;
  me.nl_pid = port;
  if (bind(nlFd, reinterpret_cast<sockaddr*>(&me), sizeof(me)) != 0) {
    std::perror("khost: bind netlink port");
    return 1;
  }

  // Both sinks are installed before init_module, so whatever the module sends or prints while
  // loading is caught.
  kern_set_ccd_sink(ccdSink, this);
  kern_set_printk_sink(printkSink, this);
  for (const std::string& spec : devs) {
    // NAME or NAME=MAC: the radio's interface and its address (the BSSID).
    std::string d = spec.substr(0, spec.find('='));
    std::vector<uint8_t> mac;
    // For "wlan0=02:00:00:00:00:01" d is "wlan0" and the text after the equals sign must give
    // exactly six bytes. Equal sizes mean that no address was given.
    if (d.size() != spec.size() && (!parseHex(spec.substr(d.size() + 1), mac) || mac.size() != 6)) {
      std::fprintf(stderr, "khost: bad address in %s\n", spec.c_str());
      return 2;
    }
    std::string r = addDevice(d);
    if (!r.empty()) {
      std::fprintf(stderr, "khost: device %s: %s\n", d.c_str(), r.c_str());
      return 1;
    }
    // without an address given, the namespace's real interface of that
    // name lends its own, so the BSSID is the one the daemons read
    if (mac.empty()) realMac(d, &mac);
    if (!mac.empty()) std::memcpy(device(d)->dev_addr, mac.data(), 6);
  }
  std::string why;
  std::vector<std::string> radioNames;
  for (const std::string& spec : devs) radioNames.push_back(spec.substr(0, spec.find('=')));
  // A failure here is reported but doesn't stop the start-up.
  if (!bypass.start(root ? root : "", radioNames, &why)) std::fprintf(stderr, "khost: bypass files: %s\n", why.c_str());
  int r = init_module();
  if (r != 0) {
    std::fprintf(stderr, "khost: kns failed to load (%d)\n", r);
    return 1;
  }

  ctlFd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  if (ctlPath.size() >= sizeof(ua.sun_path)) {
    std::fprintf(stderr, "khost: control path too long\n");
    return 1;
  }
  std::strcpy(ua.sun_path, ctlPath.c_str());
  // A socket file left by an earlier run would make bind fail with "address in use".
  unlink(ctlPath.c_str());
  if (bind(ctlFd, reinterpret_cast<sockaddr*>(&ua), sizeof(ua)) != 0 || listen(ctlFd, 8) != 0) {
    std::perror("khost: control socket");
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGPIPE, SIG_IGN);
  std::fprintf(stderr, "khost: netlink port %u, control %s\n", port, ctlPath.c_str());

  int timeout = 500;
  while (!stopFlag) {
    // The order matters below: netlink at 0, the control listener at 1, then the station links,
    // the clients, and the bypass descriptor last.
    std::vector<pollfd> fds{{nlFd, POLLIN, 0}, {ctlFd, POLLIN, 0}};
    // Names the station behind each link descriptor: ports[0] belongs to fds[2], and so on.
    std::vector<std::string> ports;
    for (auto& [k, s] : stations)
      if (s.link) {
        fds.push_back({s.link->fd(), POLLIN, 0});
        ports.push_back(k);
      }
    size_t firstClient = fds.size();
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    size_t afterClients = fds.size();
    fds.push_back({bypass.fd(), POLLIN, 0});
    // A signal interrupts poll with an error; going back to the loop head is what lets stopFlag be
    // seen.
    if (poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds.back().revents & POLLIN) bypass.onWritten(*this);
    if (fds[0].revents & POLLIN) onNetlink();
    if (fds[1].revents & POLLIN) {
      int c = accept(ctlFd, nullptr, nullptr);
      // The new client isn't in fds yet, so its first command is read in the next round.
      if (c >= 0) clients.push_back(c);
    }
    for (size_t i = 2; i < firstClient; i++) {
      // Looked up again by name, because the handlers above may have removed the station or
      // replaced its link since poll; the descriptor must still be the one that was polled.
      auto it = stations.find(ports[i - 2]);
      if ((fds[i].revents & POLLIN) && it != stations.end() && it->second.link && it->second.link->fd() == fds[i].fd) onPort(it->second);
    }
    // Walks fds and not clients, since onControl erases from clients when a connection ends.
    // Hang-ups and errors go there too, so that its read notices the end and cleans up.
    for (size_t i = firstClient; i < afterClients; i++)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) onControl(fds[i].fd);
    flushStations();
    // Comes after all the handlers, so the conditions see everything that this round changed.
    timeout = checkWaits();
  }
  // Taken down in reverse: the stations go first, then the module, and the devices last, so the
  // module doesn't lose its devices while still loaded.
  stations.clear();
  cleanup_module();
  while (!devices.empty()) delDevice(devices.back()->name);
  for (int c : clients) close(c);
  close(ctlFd);
  unlink(ctlPath.c_str());
  close(nlFd);
  // The word struct is needed because a function has the same name. The count is read after the
  // teardown, so faults during unloading are included.
  struct kern_census cs;
  kern_census(&cs);
  if (cs.faults) std::fprintf(stderr, "khost: kernel faults:\n%s", kern_fault_text());
  return cs.faults ? 3 : 0;
}

}  // namespace khost

int main(int argc, char** argv) {
  khost::Host h;
  return h.run(argc, argv);
}
