/*
 * Drives the kns module from tests and records what comes back. Builders turn arguments into a
 * type and a big-endian body, nlmsg wraps these as netlink bytes, and Kernel hands them to the
 * control channel. Frames enter through hooks 0, 1 and 2 and end up in wire or up, while module
 * messages land in sent. A Kernel takes a census once its devices exist and compares it with a
 * second one after unloading, so whatever the module leaves behind fails the test.
 */
#include "kns_testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

extern "C" int init_module(void);
extern "C" void cleanup_module(void);

namespace knstest {

// Reads in the machine's own byte order, unlike get32; memcpy allows an unaligned off. Four bytes
// must be present from off.
uint32_t host32(const Bytes& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, &b.at(off), 4);
  return v;
}

Bytes mac(const char* text) {
  unsigned m[6];
  std::sscanf(text, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
  // %x needs unsigned int targets, so the range constructor narrows each value to a byte here.
  return Bytes(m, m + 6);
}

Bytes filHdr(uint32_t trans, const std::string& ifn, uint32_t dir) {
  return hvxpeer::knsFilHead(trans, ifn, dir);
}

Req setIfc(uint32_t trans, const std::string& ifn, uint32_t dir, uint32_t pdef, uint32_t sdef) {
  Bytes b = filHdr(trans, ifn, dir);
  put32(b, pdef);
  put32(b, sdef);
  return {eNS_FIL_SET_IFC_SPEC_REQ, b};
}
Req delIfc(uint32_t trans, const std::string& ifn, uint32_t dir) {
  return {eNS_FIL_DEL_IFC_SPEC_REQ, filHdr(trans, ifn, dir)};
}
Req setProto(uint32_t trans, const std::string& ifn, uint32_t dir, uint32_t policy, uint32_t pid,
             uint32_t group, uint32_t usr, const std::vector<uint32_t>& protos, bool terminate) {
  Bytes b = filHdr(trans, ifn, dir);
  put32(b, policy);
  put32(b, pid);
  put32(b, group);
  put32(b, usr);
  for (uint32_t p : protos) put32(b, p);
  if (terminate) put32(b, 0);
  while (b.size() < 48) put32(b, 0);
  return {eNS_FIL_SET_PROTO_SPEC_REQ, b};
}
Req delProto(uint32_t trans, const std::string& ifn, uint32_t dir, const std::vector<uint32_t>& protos) {
  Bytes b = filHdr(trans, ifn, dir);
  for (uint32_t p : protos) put32(b, p);
  put32(b, 0);
  return {eNS_FIL_DEL_PROTO_SPEC_REQ, b};
}
Req setAuth(uint32_t trans, const std::string& ifn, uint32_t dir, uint32_t policy, uint32_t pid,
            uint32_t group, uint32_t usr, const Bytes& sta) {
  Bytes b = filHdr(trans, ifn, dir);
  put32(b, policy);
  put32(b, pid);
  put32(b, group);
  put32(b, usr);
  b.insert(b.end(), sta.begin(), sta.end());
  return {eNS_FIL_SET_AUTH_SPEC_REQ, b};
}
Req delAuth(uint32_t trans, const std::string& ifn, uint32_t dir, const Bytes& sta) {
  Bytes b = filHdr(trans, ifn, dir);
  b.insert(b.end(), sta.begin(), sta.end());
  return {eNS_FIL_DEL_AUTH_SPEC_REQ, b};
}
Req clrStats(uint32_t trans, const std::string& ifn, uint32_t dir) {
  return {eNS_FIL_CLR_PROTO_STATS_REQ, filHdr(trans, ifn, dir)};
}
Req port8021x(uint32_t trans, const std::string& ifn, uint32_t pid, uint32_t group, uint32_t usr) {
  Bytes b = filHdr(trans, ifn, 0);
  // Cuts the header back to transId (4 bytes) and name (16), dropping the direction, so pid starts
  // at offset 20.
  b.resize(20);
  put32(b, pid);
  put32(b, group);
  put32(b, usr);
  return {eNS_FIL_SET_8021X_PORT_REQ, b};
}
Req encp(uint16_t type, uint32_t trans, uint32_t value) {
  Bytes b;
  put32(b, trans);
  put32(b, value);
  return {type, b};
}

Bytes nlmsg(const Req& r, uint32_t pid, uint32_t seq, uint16_t flags, uint32_t devIndex, int msgLenAdjust) {
  return hvxpeer::nlModuleMessage(18, flags, seq, pid, devIndex, r.type, r.body, msgLenAdjust);
}

Bytes ethFrame(const Bytes& dst, const Bytes& src, uint16_t type, size_t n) {
  Bytes f = dst;
  f.insert(f.end(), src.begin(), src.end());
  put16(f, type);
  // A predictable payload, 1, 8, 15 and so on, wrapping at 256: index 36 gives 253 and index 37
  // gives 4. Shifted or truncated data therefore shows up in a comparison.
  for (size_t i = 0; i < n; i++) f.push_back(uint8_t(i * 7 + 1));
  return f;
}

// An okfn receives only the skb and no context pointer, so upFn finds its Kernel here. This allows
// one live Kernel at a time.
static Kernel* current;

static int sinkFn(void* ctx, const unsigned char* msg, unsigned len, u32 pid, u32 group) {
  Kernel* k = static_cast<Kernel*>(ctx);
  // Recorded before sendError is returned, so a test can inspect even a message whose send fails.
  k->sent.push_back({Bytes(msg, msg + len), pid, group});
  return k->sendError;
}

static void wireFn(void* ctx, net_device* dev, const unsigned char* f, unsigned len) {
  static_cast<Kernel*>(ctx)->wire.push_back({dev->name, Bytes(f, f + len)});
}

static int upFn(sk_buff* skb) {
  // Copies from mac.raw rather than data, which lies past the Ethernet header on a received frame,
  // so up holds whole frames. As the last consumer, this function must also free the skb.
  current->up.push_back(Bytes(skb->mac.raw, skb->tail));
  kfree_skb(skb);
  return 0;
}

// Continuation of hook 0: a frame dropped or held there does not reach hook 2 or upFn.
static int relayFn(sk_buff* skb) { return NF_HOOK(KNS_PF, 2, skb, skb->dev, nullptr, upFn); }

static int devXmitFn(sk_buff* skb) { return dev_queue_xmit(skb); }

Kernel::Kernel() {
  current = this;
  kern_set_ccd_sink(sinkFn, this);
  wlan0 = kern_host_dev_add("wlan0", wireFn, this);
  wlan1 = kern_host_dev_add("wlan1", wireFn, this);
  eth0 = kern_host_dev_add("eth0", wireFn, this);
  // Taken last, so the three host devices belong to the baseline.
  kern_census(&base);
}

Kernel::~Kernel() {
  if (loaded_) unload();
  // Disarms failures a test left armed, which would otherwise carry over into the next one.
  kern_fail_clear();
  struct kern_census c;
  kern_census(&c);
  // Must run before the devices are deleted, since base counts them. EXPECT lets the cleanup below
  // go on after a mismatch.
  EXPECT_EQ(censusDiff(base, c), "") << kern_fault_text();
  if (wlan0) kern_host_dev_del(wlan0);
  if (wlan1) kern_host_dev_del(wlan1);
  if (eth0) kern_host_dev_del(eth0);
  kern_set_ccd_sink(nullptr, nullptr);
  current = nullptr;
}

int Kernel::load(int noRedist) {
  kns_no_redist = noRedist;
  int r = init_module();
  // A failed init leaves this false, so cleanup_module is not run for it and the destructor's
  // census shows whether init_module undid its own work.
  loaded_ = r == 0;
  return r;
}

void Kernel::unload() {
  cleanup_module();
  loaded_ = false;
}

int Kernel::sendRaw(const Bytes& msg) {
  // Drops earlier messages so that answer() counts only those this request produces.
  sent.clear();
  return kern_ccd_deliver(msg.data(), unsigned(msg.size()));
}

int Kernel::send(const Req& r, uint32_t pid) { return sendRaw(nlmsg(r, pid)); }

Sent Kernel::answer() {
  EXPECT_EQ(sent.size(), 1u);
  // EXPECT does not stop the test, so an empty Sent is returned; status() then yields 0xdeadbeef
  // because its size is not 32.
  if (sent.empty()) return {};
  return sent.back();
}

uint32_t Kernel::status(const Req& r) {
  send(r);
  Sent a = answer();
  if (a.msg.size() != 32) return 0xdeadbeef;
  // The status is the last big-endian word of the 32-byte answer, bytes 28 to 31.
  return get32(a.msg, 28);
}

void Kernel::rx(net_device* dev, const Bytes& frame, unsigned headroom) {
  sk_buff* skb = kern_rx_skb(dev, frame.data(), unsigned(frame.size()), headroom);
  ASSERT_NE(skb, nullptr);
  // The hook run consumes the skb, so it must not be touched afterwards.
  NF_HOOK(KNS_PF, 0, skb, dev, nullptr, relayFn);
}

void Kernel::tx(net_device* dev, const Bytes& frame, unsigned headroom) {
  sk_buff* skb = alloc_skb(unsigned(headroom + frame.size()), GFP_ATOMIC);
  ASSERT_NE(skb, nullptr);
  skb_reserve(skb, headroom);
  std::memcpy(skb_put(skb, unsigned(frame.size())), frame.data(), frame.size());
  // devXmitFn passes on only the skb, so the device has to be set in it.
  skb->dev = dev;
  NF_HOOK(KNS_PF, 1, skb, nullptr, dev, devXmitFn);
}

std::string Kernel::proc(const std::string& file, int chunk) {
  std::string buf(1 << 20, '\0');
  long n = kern_proc_read_all(("kns/" + file).c_str(), chunk, buf.data(), long(buf.size()));
  // Puts the error into the text, for example "<error -2>", so a comparison with expected contents
  // fails visibly.
  if (n < 0) return "<error " + std::to_string(n) + ">";
  buf.resize(size_t(n));
  return buf;
}

// Returns an empty string when the counts match, otherwise entries such as "skbs 0->2; ". A field
// added to kern_census needs its own line here to be checked.
std::string censusDiff(const struct kern_census& a, const struct kern_census& b) {
  std::string d;
  auto f = [&](const char* n, long x, long y) {
    if (x != y) d += std::string(n) + " " + std::to_string(x) + "->" + std::to_string(y) + "; ";
  };
  f("kmalloc", a.kmalloc_blocks, b.kmalloc_blocks);
  f("skbs", a.skbs, b.skbs);
  f("skb_data", a.skb_data, b.skb_data);
  f("hooks", a.hooks, b.hooks);
  f("queue_handlers", a.queue_handlers, b.queue_handlers);
  f("notifiers", a.notifiers, b.notifiers);
  f("netdevs", a.netdevs, b.netdevs);
  f("dev_refs", a.dev_refs, b.dev_refs);
  f("proc", a.proc_entries, b.proc_entries);
  f("ccd", a.ccd_handlers, b.ccd_handlers);
  f("bh", a.bh_depth, b.bh_depth);
  f("rtnl", a.rtnl_depth, b.rtnl_depth);
  f("faults", a.faults, b.faults);
  return d;
}

}  // namespace knstest
