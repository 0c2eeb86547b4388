// Fuzzes a loaded module with what reaches it from outside: control
// messages of channel 18, frames through the inbound, relay and outbound
// hooks, the 802.3 conversions, and /proc reads at any offset and count.
// The first byte picks the way in; any bytes, no crash, no leak.
#include <cstdint>
#include <cstring>
#include <vector>

#include <hvxk/host.h>
#include "be_bytes.h"
#include "kns.h"

extern "C" int init_module(void);
extern "C" void cleanup_module(void);

namespace {

net_device* wlan0;

int upFn(sk_buff* skb) {
  kfree_skb(skb);
  return 0;
}
int relayFn(sk_buff* skb) { return NF_HOOK(KNS_PF, 2, skb, skb->dev, nullptr, upFn); }
int xmitFn(sk_buff* skb) { return dev_queue_xmit(skb); }

using hvxpeer::put16;
using hvxpeer::put32;

void request(uint16_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> m = hvxpeer::nlModuleMessage(CCD_ID_KNS, 0, 0, 0, 0, type, body);
  kern_ccd_deliver(m.data(), unsigned(m.size()));
}

std::vector<uint8_t> filHdr(uint32_t dir) { return hvxpeer::knsFilHead(1, "wlan0", dir); }

// What a running access point holds: the 802.1X port with its EAPOL queue
// filter, one open station, and an outbound entry, so frames reach every
// stage of the evaluation, the indications and the relay.
void load() {
  if (init_module() != 0) __builtin_trap();
  std::vector<uint8_t> b = filHdr(0);
  b.resize(20);
  for (uint32_t w : {0x1234u, 0u, 7u}) put32(b, w);
  request(eNS_FIL_SET_8021X_PORT_REQ, b);
  b = filHdr(0);
  for (uint32_t w : {1u, 0u, 0u, 0u}) put32(b, w);
  for (uint8_t x : {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}) b.push_back(x);
  request(eNS_FIL_SET_AUTH_SPEC_REQ, b);
  b = filHdr(1);
  for (uint32_t w : {1u, 2u}) put32(b, w);
  request(eNS_FIL_SET_IFC_SPEC_REQ, b);
  b = filHdr(1);
  for (uint32_t w : {3u, 0x99u, 0u, 5u, 0x0806u, 0u}) put32(b, w);
  request(eNS_FIL_SET_PROTO_SPEC_REQ, b);
}

const char* const kFiles[] = {"kns/encp",          "kns/fil_ifc_in",  "kns/fil_ifc_out", "kns/fil_proto_in",
                              "kns/fil_proto_out", "kns/fil_auth_in", "kns/fil_auth_out"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned long runs;
  if (!wlan0) {
    wlan0 = kern_host_dev_add("wlan0", nullptr, nullptr);
    load();
  }
  if (++runs % 5000 == 0) {  // keep the tables from growing without end
    cleanup_module();
    load();
  }
  if (size < 1) return 0;
  unsigned way = data[0] & 3, arg = data[0] >> 2;
  const uint8_t* p = data + 1;
  unsigned n = unsigned(size - 1);
  if (way == 0) {
    // a netlink message of exactly the bytes given, for channel 18
    std::vector<uint8_t> msg(p, p + n);
    if (msg.size() < 16) msg.resize(16);
    uint32_t len = uint32_t(msg.size());
    uint16_t type = CCD_ID_KNS;
    std::memcpy(&msg[0], &len, 4);
    std::memcpy(&msg[4], &type, 2);
    kern_ccd_deliver(msg.data(), len);
  } else if (way == 1) {
    // received on the radio, with 0 to 126 bytes of headroom
    sk_buff* skb = kern_rx_skb(wlan0, p, n, arg * 2);
    if (skb) NF_HOOK(KNS_PF, 0, skb, wlan0, nullptr, relayFn);
  } else if (way == 2) {
    // sent on the radio, through the outbound hook
    sk_buff* skb = alloc_skb(arg + n, GFP_ATOMIC);
    if (skb) {
      skb_reserve(skb, arg);
      std::memcpy(skb_put(skb, n), p, n);
      skb->dev = wlan0;
      NF_HOOK(KNS_PF, 1, skb, nullptr, wlan0, xmitFn);
    }
  } else {
    // the conversions in the mode and direction the bits ask for, with 0
    // to 30 bytes of headroom, then a /proc read
    kns_encp_mode = arg & 1;
    // no room behind the frame: a read past its end leaves the buffer
    unsigned room = ((arg >> 1) & 15) * 2;
    sk_buff* skb = alloc_skb(room + n, GFP_ATOMIC);
    if (skb) {
      skb_reserve(skb, room);
      std::memcpy(skb_put(skb, n), p, n);
      if (arg & 0x20)
        kns_encp_8023out(skb);
      else
        kns_encp_8023in(skb);
      kfree_skb(skb);
    }
    kns_encp_mode = 1;
    if (n >= 4) {
      long pos = long(p[0] << 8 | p[1]);
      std::vector<char> buf(1 + p[3] * 16);  // exactly the count asked for
      kern_proc_read(kFiles[p[2] % 7], &pos, buf.data(), int(buf.size()));
    }
  }
  kern_do_softirq();
  return 0;
}
