// 802.3/802.1H conversions: RFC 1042 and bridge-tunnel encapsulation with
// the selective translation table, and the 22-byte encapsulation mode.
#include <gtest/gtest.h>

#include <cstring>

#include "kns_testkit.h"

using namespace knstest;

namespace {

const Bytes kDst = mac("00:0a:0b:0c:0d:0e");
const Bytes kSrc = mac("00:11:22:33:44:55");

Bytes hex(const char* s) {
  Bytes b;
  unsigned v;
  while (*s) {
    if (*s == ' ') {
      s++;
      continue;
    }
    std::sscanf(s, "%2x", &v);
    b.push_back(uint8_t(v));
    s += 2;
  }
  return b;
}

// Runs a conversion on a buffer holding 'in' with 'headroom'; returns the
// frame after it, or "null" when the conversion refused.
Bytes convert(unsigned char* (*fn)(sk_buff*), const Bytes& in, unsigned headroom = 32, bool* refused = nullptr) {
  sk_buff* skb = alloc_skb(unsigned(headroom + in.size() + 1), GFP_ATOMIC);
  skb_reserve(skb, headroom);
  std::memcpy(skb_put(skb, unsigned(in.size())), in.data(), in.size());
  unsigned char* r = fn(skb);
  if (refused) *refused = r == nullptr;
  Bytes out(skb->data, skb->tail);
  if (r) {
    EXPECT_EQ(r, skb->data);
  }
  kfree_skb(skb);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

TEST(KnsEncp, TranslateModeTable) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  Bytes payload(40, 0x5a);
  struct Row {
    const char* what;
    Bytes eth;     // Ethernet II as on the wire side
    Bytes dot3;    // as on the wireless side
  };
  auto ethII = [&](const char* type) { return cat({kDst, kSrc, hex(type), payload}); };
  auto snap = [&](const char* oui, const char* type) {
    return cat({kDst, kSrc, hex("00 30"), hex("aa aa 03"), hex(oui), hex(type), payload});
  };
  const Row rows[] = {
      {"IPv4, RFC 1042", ethII("0800"), snap("000000", "0800")},
      {"ARP, RFC 1042", ethII("0806"), snap("000000", "0806")},
      {"AppleTalk AARP, bridge tunnel", ethII("80f3"), snap("0000f8", "80f3")},
      {"IPX, bridge tunnel", ethII("8137"), snap("0000f8", "8137")},
      {"EAPOL, RFC 1042", ethII("888e"), snap("000000", "888e")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(convert(kns_encp_8023out, r.eth), r.dot3);
    EXPECT_EQ(convert(kns_encp_8023in, r.dot3), r.eth);
  }

  // received RFC 1042 frames of a translated type stay 802.3 frames
  Bytes ipxRfc = snap("000000", "8137");
  EXPECT_EQ(convert(kns_encp_8023in, ipxRfc), ipxRfc);
  // other OUIs, frames without AA AA 03 and frames under 22 bytes stay as they are
  for (const Bytes& same : {snap("00000c", "0800"), cat({kDst, kSrc, hex("0030 e0e003"), payload}),
                            [&] { Bytes b = snap("000000", "0800"); b.resize(21); return b; }()})
    EXPECT_EQ(convert(kns_encp_8023in, same), same);
  // a frame already 802.3 is sent unchanged
  Bytes dot3 = snap("000000", "0800");
  EXPECT_EQ(convert(kns_encp_8023out, dot3), dot3);

  // adding IPv4 to the table switches both directions
  EXPECT_EQ(k.status(encp(0x1330, 1, 0x0800)), 0u);
  EXPECT_EQ(convert(kns_encp_8023out, ethII("0800")), snap("0000f8", "0800"));
  EXPECT_EQ(convert(kns_encp_8023in, snap("000000", "0800")), snap("000000", "0800"));
  EXPECT_EQ(k.status(encp(0x1332, 1, 0x0800)), 0u);
  EXPECT_EQ(convert(kns_encp_8023out, ethII("0800")), snap("000000", "0800"));
}

TEST(KnsEncp, LengthFieldAndSizes) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  for (size_t n : {0u, 1u, 46u, 1500u}) {
    Bytes f = ethFrame(kDst, kSrc, 0x0800, n);
    Bytes out = convert(kns_encp_8023out, f);
    ASSERT_EQ(out.size(), f.size() + 8);
    EXPECT_EQ(get16(out, 12), f.size() - 6);
  }
}

TEST(KnsEncp, EncapsulateModeRoundTrip) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  ASSERT_EQ(k.status(encp(0x132E, 1, 0)), 0u);
  Bytes vlan = cat({kDst, kSrc, hex("8100 0005 0800"), Bytes(30, 0x45)});
  Bytes vlanSnap = cat({kDst, kSrc, hex("8100 0005 0030 aaaa03 000000 86dd"), Bytes(30, 0x60)});
  Bytes frames[] = {ethFrame(kDst, kSrc, 0x0800), ethFrame(kDst, kSrc, 0x888E, 99), vlan, vlanSnap,
                    cat({kDst, kSrc, hex("0010"), Bytes(16, 1)})};
  uint16_t protos[] = {0x0800, 0x888E, 0x0800, 0x86DD, 0};
  for (size_t i = 0; i < std::size(frames); i++) {
    SCOPED_TRACE(i);
    Bytes out = convert(kns_encp_8023out, frames[i]);
    ASSERT_EQ(out.size(), frames[i].size() + 22);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), Bytes(frames[i].begin(), frames[i].begin() + 12));
    EXPECT_EQ(get16(out, 12), out.size() - 14);
    EXPECT_EQ(Bytes(out.begin() + 14, out.begin() + 20), hex("aaaa03 0000f8"));
    EXPECT_EQ(get16(out, 20), protos[i]);
    EXPECT_EQ(convert(kns_encp_8023in, out), frames[i]);
  }
  Bytes tiny(21, 3);
  EXPECT_EQ(convert(kns_encp_8023in, tiny), tiny);
}

// Frames the conversion cannot hold are refused before anything is written.
TEST(KnsEncp, RefusesShortFramesAndMissingHeadroom) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  kns_encp_drops = {};
  bool refused = false;
  Bytes f = ethFrame(kDst, kSrc, 0x0800);
  EXPECT_EQ(convert(kns_encp_8023out, Bytes(13, 1), 32, &refused), Bytes(13, 1));
  EXPECT_TRUE(refused);
  EXPECT_EQ(convert(kns_encp_8023out, f, 7, &refused), f);
  EXPECT_TRUE(refused);
  EXPECT_EQ(convert(kns_encp_8023out, f, 8, &refused).size(), f.size() + 8);
  EXPECT_FALSE(refused);
  k.status(encp(0x132E, 1, 0));
  EXPECT_EQ(convert(kns_encp_8023out, f, 21, &refused), f);
  EXPECT_TRUE(refused);
  Bytes cutTag = cat({kDst, kSrc, hex("8100 00")});
  EXPECT_EQ(convert(kns_encp_8023out, cutTag, 32, &refused), cutTag);
  EXPECT_TRUE(refused);
  EXPECT_EQ(kns_encp_drops.short_frames, 2u);
  EXPECT_EQ(kns_encp_drops.no_headroom, 2u);
}

// A bridge floods clones of one buffer: converting one clone leaves the
// frame of every other clone as it was, in both modes, and the converted
// frame is the same as from a buffer of its own.
TEST(KnsEncp, SharedBufferIsConvertedOnAPrivateCopy) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  Bytes f = ethFrame(kDst, kSrc, 0x0800);
  for (uint32_t mode : {1u, 0u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(k.status(encp(0x132E, 1, mode)), 0u);
    Bytes expect = convert(kns_encp_8023out, f);
    sk_buff* skb = alloc_skb(unsigned(32 + f.size()), GFP_ATOMIC);
    skb_reserve(skb, 32);
    std::memcpy(skb_put(skb, unsigned(f.size())), f.data(), f.size());
    sk_buff* other = skb_clone(skb, GFP_ATOMIC);
    ASSERT_NE(other, nullptr);
    unsigned char* r = kns_encp_8023out(skb);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Bytes(skb->data, skb->tail), expect);
    EXPECT_EQ(Bytes(other->data, other->tail), f);
    EXPECT_FALSE(skb_cloned(skb));
    kfree_skb(skb);
    kfree_skb(other);
    // no memory for the copy: refused, nothing written
    skb = alloc_skb(unsigned(32 + f.size()), GFP_ATOMIC);
    skb_reserve(skb, 32);
    std::memcpy(skb_put(skb, unsigned(f.size())), f.data(), f.size());
    other = skb_clone(skb, GFP_ATOMIC);
    kern_fail_nth(KF_SKB_COPY, 1);
    EXPECT_EQ(kns_encp_8023out(skb), nullptr);
    EXPECT_EQ(Bytes(other->data, other->tail), f);
    EXPECT_EQ(Bytes(skb->data, skb->tail), f);
    kfree_skb(skb);
    kfree_skb(other);
  }
}

// The translation table's entries are looked at only under its own lock
// (the conversions, on any processor) or by a request holding rtnl, the one
// path that changes the table: a delete then never frees an entry a
// conversion is comparing.  Seen from the table's compare callback, which
// runs on every entry a lookup reaches.
struct SttProbe {
  kns_hash_cmp_t cmp = nullptr;
  int calls = 0;
  std::vector<std::string> unguarded;
  std::string now;
};
SttProbe probe;
int probedCmp(const void* key, int klen, void* data) {
  struct kern_census c;
  kern_census(&c);
  probe.calls++;
  if (!(kns_stt->lock && kns_stt->lock->held) && c.rtnl_depth == 0) probe.unguarded.push_back(probe.now);
  return probe.cmp(key, klen, data);
}
TEST(KnsEncp, TableReadUnderItsLockOrByTheControlPath) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  probe = SttProbe{};
  probe.cmp = kns_stt->cmp;
  kns_stt->cmp = probedCmp;
  auto ethII = cat({kDst, kSrc, hex("8137"), Bytes(40, 0x5a)});
  auto rfc1042 = cat({kDst, kSrc, hex("0030 aaaa03 000000 8137"), Bytes(40, 0x5a)});
  probe.now = "8023out";
  convert(kns_encp_8023out, ethII);
  probe.now = "8023in";
  convert(kns_encp_8023in, rfc1042);
  probe.now = "add present";
  EXPECT_EQ(k.status(encp(0x1330, 1, 0x8137)), 0u);
  probe.now = "add new";
  EXPECT_EQ(k.status(encp(0x1330, 1, 0x0800)), 0u);
  probe.now = "delete";
  EXPECT_EQ(k.status(encp(0x1332, 1, 0x8137)), 0u);
  probe.now = "delete missing";
  EXPECT_EQ(k.status(encp(0x1332, 1, 0x8137)), 3u);
  kns_stt->cmp = probe.cmp;
  EXPECT_GE(probe.calls, 4);
  std::string seen;
  for (const std::string& s : probe.unguarded) seen += s + "; ";
  EXPECT_EQ(seen, "");
}

TEST(KnsEncp, ParseProto) {
  struct {
    Bytes frame;
    int proto;
  } rows[] = {
      {cat({kDst, kSrc, hex("0800")}), 0x0800},
      {cat({kDst, kSrc, hex("8100 0001 888e")}), 0x888E},
      {cat({kDst, kSrc, hex("8100 0001 0030 aaaa03 000000 0806")}), 0x0806},
      {cat({kDst, kSrc, hex("8100 0001 0030 e0e003 000000 0806")}), 0},
      {cat({kDst, kSrc, hex("0030 aaaa03 00000c 86dd")}), 0x86DD},  // the OUI is not examined
      {cat({kDst, kSrc, hex("0030 e0e003")}), 0},
      {cat({kDst, kSrc, hex("0030 aaaa03 0000")}), -1},
      {cat({kDst, kSrc, hex("8100 00")}), -1},
      {cat({kDst, kSrc, hex("08")}), -1},
  };
  for (auto& r : rows)
    EXPECT_EQ(kns_eth_parse_proto(r.frame.data(), unsigned(r.frame.size())), r.proto);
}

}  // namespace
