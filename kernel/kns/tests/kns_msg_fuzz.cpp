// Fuzzes the control-message handler (and, with the first byte odd, the
// filter hooks) of a loaded module: any bytes, no crash, no leak.
#include <cstdint>
#include <cstring>
#include <vector>

#include <hvxk/host.h>
#include "kns.h"

extern "C" int init_module(void);
extern "C" void cleanup_module(void);

static int upFn(sk_buff* skb) {
  kfree_skb(skb);
  return 0;
}
static int relayFn(sk_buff* skb) { return NF_HOOK(KNS_PF, 2, skb, skb->dev, nullptr, upFn); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static net_device* wlan0;
  static unsigned long runs;
  if (!wlan0) {
    wlan0 = kern_host_dev_add("wlan0", nullptr, nullptr);
    if (init_module() != 0) __builtin_trap();
  }
  if (++runs % 5000 == 0) {  // keep the tables from growing without end
    cleanup_module();
    if (init_module() != 0) __builtin_trap();
  }
  if (size < 1) return 0;
  if (data[0] & 1) {
    unsigned headroom = data[0] >> 1;
    sk_buff* skb = kern_rx_skb(wlan0, data + 1, unsigned(size - 1), headroom);
    if (skb) NF_HOOK(KNS_PF, 0, skb, wlan0, nullptr, relayFn);
    kern_do_softirq();
    return 0;
  }
  // a netlink message of exactly the bytes given, for channel 18
  std::vector<uint8_t> msg(data + 1, data + size);
  if (msg.size() < 16) msg.resize(16);
  uint32_t len = uint32_t(msg.size());
  uint16_t type = 18;
  std::memcpy(&msg[0], &len, 4);
  std::memcpy(&msg[4], &type, 2);
  kern_ccd_deliver(msg.data(), len);
  return 0;
}
