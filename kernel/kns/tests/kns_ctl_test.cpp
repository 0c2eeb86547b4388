// Control messages of channel 18: every request with its answers and
// status codes, malformed lengths, and the messages that get no answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kns_testkit.h"

using namespace knstest;

namespace {

const Bytes kSta = mac("00:11:22:33:44:55");

// The setup requests run first against a freshly loaded module, then msg is delivered as raw
// bytes. rspType, trans and status are compared with the fields at offsets 20, 24 and 28 of the
// answer.
struct Case {
  const char* what;
  std::vector<Req> setup;
  Bytes msg;
  uint16_t rspType;
  uint32_t trans;
  uint32_t status;
};

Bytes M(const Req& r) { return nlmsg(r); }
// Works on its own copy of the request and cuts the body before the message is built around it.
// MsgLen does the opposite: it keeps the body whole and falsifies the length field.
Bytes Short(Req r, size_t len) {
  r.body.resize(len);
  return nlmsg(r);
}
// The added bytes are zeros, since resize value-initialises them.
Bytes Long(Req r, size_t extra) {
  r.body.resize(r.body.size() + extra);
  return nlmsg(r);
}
// Leaves the body alone and shifts just the message's own length field by adjust. The port has to
// be spelled out to reach the last parameter, and must stay 0x4321 because the test expects each
// answer at that port.
Bytes MsgLen(const Req& r, int adjust) { return nlmsg(r, 0x4321, 7, 1, 3, adjust); }

// Inbound entry for wlan0 with protocol default 0, which the /proc text shows as accept, and
// station default 2, shown as discard. Filter requests need such an entry; without it they are
// answered with 0x1801.
const Req kIfcIn = setIfc(1, "wlan0", 0, 0, 2);

// Consecutive protocol numbers. The default start lies above 0x600, below which a protocol is
// refused with status 2, and the ranges used here stay clear of 0x888E, which the filter limit
// does not count.
std::vector<uint32_t> protos(int n, uint32_t first = 0x0900) {
  std::vector<uint32_t> v;
  for (int i = 0; i < n; i++) v.push_back(first + uint32_t(i));
  return v;
}

// Malformed lengths are answered with this type instead of the request's own answer type.
const uint16_t kInv = eNS_INVALID_REQ_RSP;

// Rows do not depend on each other, as each gets its own module instance; whatever a row needs
// must be in its setup.
std::vector<Case> cases() {
  // Some rows fix the order of the checks. Direction 9 on a missing device gives 0x1801 and not 2,
  // so the device is looked up first; policy 7 without an interface entry also gives 0x1801, so
  // the entry is looked up before the policy is judged. Direction 2 means both tables for the
  // requests that delete protocols or clear statistics, but is an invalid value where a single
  // table must be named.
  std::vector<Case> c = {
      // 0x1300
      {"set ifc new", {}, M(setIfc(0x10001, "wlan0", 0, 0, 2)), 0x1301, 0x10001, 0},
      {"set ifc outbound", {}, M(setIfc(5, "wlan0", 1, 1, 1)), 0x1301, 5, 0},
      {"set ifc existing", {kIfcIn}, M(setIfc(6, "wlan0", 0, 2, 0)), 0x1301, 6, 0},
      {"set ifc staDef 3", {}, M(setIfc(7, "wlan0", 0, 0, 3)), 0x1301, 7, 2},
      {"set ifc protoDef 3", {}, M(setIfc(7, "wlan0", 0, 3, 0)), 0x1301, 7, 2},
      {"set ifc direction 2", {}, M(setIfc(8, "wlan0", 2, 0, 2)), 0x1301, 8, 2},
      {"set ifc no device", {}, M(setIfc(9, "nosuch0", 0, 0, 2)), 0x1301, 9, 0x1801},
      {"set ifc no device beats bad direction", {}, M(setIfc(9, "nosuch0", 9, 0, 2)), 0x1301, 9, 0x1801},
      {"set ifc 16-byte name", {}, M(setIfc(9, "abcdefghijklmnop", 0, 0, 2)), 0x1301, 9, 0x1801},
      {"set ifc longer body", {}, Long(setIfc(10, "wlan0", 0, 0, 2), 5), 0x1301, 10, 0},
      // 0x1302
      {"del ifc", {kIfcIn}, M(delIfc(11, "wlan0", 0)), 0x1303, 11, 0},
      {"del ifc missing", {}, M(delIfc(12, "wlan0", 0)), 0x1303, 12, 0x1802},
      {"del ifc other direction", {kIfcIn}, M(delIfc(12, "wlan0", 1)), 0x1303, 12, 0x1802},
      {"del ifc no device", {}, M(delIfc(13, "nosuch0", 0)), 0x1303, 13, 0x1801},
      {"del ifc direction 3", {kIfcIn}, M(delIfc(14, "wlan0", 3)), 0x1303, 14, 2},
      // 0x1304
      {"set proto", {kIfcIn}, M(setProto(uint32_t(-1), "wlan0", 0, 3, 77, 0, 1, {0x888E})), 0x1305, uint32_t(-1), 0},
      {"set proto no entry", {}, M(setProto(15, "wlan0", 0, 3, 77, 0, 1, {0x888E})), 0x1305, 15, 0x1801},
      {"set proto no entry policy 7", {}, M(setProto(15, "wlan0", 0, 7, 77, 0, 1, {0x888E})), 0x1305, 15, 0x1801},
      {"set proto policy 7", {kIfcIn}, M(setProto(16, "wlan0", 0, 7, 77, 0, 1, {0x888E})), 0x1305, 16, 2},
      {"set proto below 0x600", {kIfcIn}, M(setProto(17, "wlan0", 0, 2, 0, 0, 0, {0x0800, 0x05DC})), 0x1305, 17, 2},
      {"set proto direction 2", {kIfcIn}, M(setProto(18, "wlan0", 2, 2, 0, 0, 0, {0x0800})), 0x1305, 18, 2},
      {"set proto no device", {}, M(setProto(19, "nosuch0", 0, 2, 0, 0, 0, {0x0800})), 0x1305, 19, 0x1801},
      {"set proto empty list", {kIfcIn}, M(setProto(20, "wlan0", 0, 2, 0, 0, 0, {})), 0x1305, 20, 0},
      {"set proto list without end word", {kIfcIn},
       M(setProto(21, "wlan0", 0, 2, 0, 0, 0, {0x0800, 0x0806}, false)), 0x1305, 21, 0},
      {"set proto 33 protocols", {kIfcIn}, M(setProto(22, "wlan0", 0, 2, 0, 0, 0, protos(33))), 0x1305, 22, 0x1803},
      // 0x1306
      {"del proto", {kIfcIn, setProto(0, "wlan0", 0, 2, 0, 0, 0, {0x0800})},
       M(delProto(23, "wlan0", 0, {0x0800})), 0x1307, 23, 0},
      {"del proto missing filter", {kIfcIn}, M(delProto(24, "wlan0", 0, {0x0800})), 0x1307, 24, 0x1802},
      {"del proto below 0x600", {kIfcIn}, M(delProto(25, "wlan0", 0, {0x0500})), 0x1307, 25, 2},
      {"del proto no device", {}, M(delProto(26, "nosuch0", 0, {})), 0x1307, 26, 0x1801},
      {"del proto no entry", {}, M(delProto(27, "wlan0", 0, {0x0800})), 0x1307, 27, 0x1801},
      {"del proto empty list creates entry", {}, M(delProto(28, "wlan0", 0, {})), 0x1307, 28, 0},
      {"del proto direction 5", {kIfcIn}, M(delProto(29, "wlan0", 5, {0x0800})), 0x1307, 29, 0},
      {"del proto all, empty name", {kIfcIn}, M(delProto(30, "", 2, {})), 0x1307, 30, 0},
      {"del proto empty name, no entries", {}, M(delProto(31, "", 2, {0x0800})), 0x1307, 31, 0},
      // a failure on the inbound table is not hidden by the outbound one
      {"del proto both, failing inbound",
       {setIfc(0, "wlan0", 1, 0, 0), setProto(0, "wlan0", 1, 2, 0, 0, 0, {0x0800})},
       M(delProto(32, "wlan0", 2, {0x0800})), 0x1307, 32, 0x1801},
      {"del proto both, failing outbound",
       {kIfcIn, setProto(0, "wlan0", 0, 2, 0, 0, 0, {0x0800})},
       M(delProto(33, "wlan0", 2, {0x0800})), 0x1307, 33, 0x1801},
      // 0x1308
      {"set auth", {kIfcIn}, M(setAuth(34, "wlan0", 0, 1, 0, 0, 0, kSta)), 0x1309, 34, 0},
      {"set auth broadcast", {kIfcIn}, M(setAuth(35, "wlan0", 0, 1, 0, 0, 0, mac("ff:ff:ff:ff:ff:ff"))), 0x1309, 35, 2},
      {"set auth zero", {kIfcIn}, M(setAuth(36, "wlan0", 0, 1, 0, 0, 0, mac("0:0:0:0:0:0"))), 0x1309, 36, 2},
      {"set auth policy 4", {kIfcIn}, M(setAuth(37, "wlan0", 0, 4, 0, 0, 0, kSta)), 0x1309, 37, 2},
      {"set auth no entry", {}, M(setAuth(38, "wlan0", 0, 1, 0, 0, 0, kSta)), 0x1309, 38, 0x1801},
      {"set auth no device", {}, M(setAuth(39, "nosuch0", 0, 1, 0, 0, 0, kSta)), 0x1309, 39, 0x1801},
      {"set auth direction 2", {kIfcIn}, M(setAuth(40, "wlan0", 2, 1, 0, 0, 0, kSta)), 0x1309, 40, 2},
      // 0x130A
      {"del auth", {kIfcIn, setAuth(0, "wlan0", 0, 1, 0, 0, 0, kSta)}, M(delAuth(41, "wlan0", 0, kSta)), 0x130B, 41, 0},
      {"del auth missing", {kIfcIn}, M(delAuth(42, "wlan0", 0, kSta)), 0x130B, 42, 0x1802},
      {"del auth no entry", {}, M(delAuth(43, "wlan0", 0, kSta)), 0x130B, 43, 0x1801},
      {"del auth broadcast", {kIfcIn}, M(delAuth(44, "wlan0", 0, mac("ff:ff:ff:ff:ff:ff"))), 0x130B, 44, 0x1802},
      // 0x130C
      {"clear stats", {kIfcIn}, M(clrStats(45, "wlan0", 0)), 0x130D, 45, 0},
      {"clear stats both", {kIfcIn}, M(clrStats(46, "wlan0", 2)), 0x130D, 46, 0},
      {"clear stats direction 3", {kIfcIn}, M(clrStats(47, "wlan0", 3)), 0x130D, 47, 2},
      {"clear stats no device", {}, M(clrStats(48, "nosuch0", 0)), 0x130D, 48, 0x1801},
      {"clear stats empty name", {kIfcIn}, M(clrStats(49, "", 9)), 0x130D, 49, 0},
      // 0x130E
      {"8021x port", {}, M(port8021x(50, "wlan0", 77, 0, 1)), 0x130F, 50, 0},
      {"8021x port no device", {}, M(port8021x(51, "nosuch0", 77, 0, 1)), 0x130F, 51, 0x1801},
      // encapsulation
      {"encp mode 0", {}, M(encp(0x132E, 52, 0)), 0x132F, 52, 0},
      {"encp mode 1", {}, M(encp(0x132E, 53, 1)), 0x132F, 53, 0},
      {"encp mode 2", {}, M(encp(0x132E, 54, 2)), 0x132F, 54, 2},
      {"encp add", {}, M(encp(0x1330, 55, 0x0800)), 0x1331, 55, 0},
      {"encp add present", {}, M(encp(0x1330, 56, 0x80F3)), 0x1331, 56, 0},
      {"encp add low 16 bits", {}, M(encp(0x1330, 57, 0x10800)), 0x1331, 57, 0},
      {"encp add below 0x600", {}, M(encp(0x1330, 58, 0x05DC)), 0x1331, 58, 2},
      {"encp del", {}, M(encp(0x1332, 59, 0x8137)), 0x1333, 59, 0},
      {"encp del missing", {}, M(encp(0x1332, 60, 0x1234)), 0x1333, 60, 3},
  };

  // Malformed lengths: every request type, too short, too long where the
  // length is exact, msgLen below 4, and msgLen beyond the bytes received.
  struct Shape {
    Req req;
    // Counted in body bytes, starting with the transaction id and leaving out the 4 bytes of type
    // and length in front of it. A body one byte shorter must be refused.
    size_t min;
    // Set where even one extra byte is refused. The set requests for interfaces and the two
    // protocol requests leave it false: a longer interface body is accepted above, and protocol
    // lists vary in length.
    bool exact;
  };
  // The minimum follows from the layout. A station filter takes 4 bytes of transaction id, 16 of
  // name, five 4-byte words and a 6-byte address: 4 + 16 + 20 + 6 = 46. Deleting one needs just
  // the direction word between name and address: 4 + 16 + 4 + 6 = 30.
  const Shape shapes[] = {
      {setIfc(1, "wlan0", 0, 0, 2), 32, false},
      {delIfc(1, "wlan0", 0), 24, false},
      {setProto(1, "wlan0", 0, 3, 1, 0, 0, {0x888E}), 48, false},
      {delProto(1, "wlan0", 0, {0x0800}), 28, false},
      {setAuth(1, "wlan0", 0, 1, 0, 0, 0, kSta), 46, true},
      {delAuth(1, "wlan0", 0, kSta), 30, true},
      {clrStats(1, "wlan0", 0), 24, true},
      {port8021x(1, "wlan0", 1, 0, 0), 32, true},
      {encp(0x132E, 1, 1), 8, true},
      {encp(0x1330, 1, 0x0800), 8, true},
      {encp(0x1332, 1, 0x0800), 8, true},
  };
  // The expected transaction id and status are 0 although these requests carry id 1: nothing from
  // a body of wrong length is echoed. The interface entry is set up so that the length is what is
  // wrong, not a missing entry.
  for (const Shape& s : shapes) {
    c.push_back({"short body", {kIfcIn}, Short(s.req, s.min - 1), kInv, 0, 0});
    c.push_back({"empty body", {kIfcIn}, Short(s.req, 0), kInv, 0, 0});
    if (s.exact) c.push_back({"long body", {kIfcIn}, Long(s.req, 1), kInv, 0, 0});
    // The encapsulation requests start at 0x132E and have 8-byte bodies, so four more bytes make
    // 12. This checks that a whole surplus word is refused as well as the single surplus byte.
    if (s.req.type >= 0x132E) c.push_back({"12-byte body", {}, Long(s.req, 4), kInv, 0, 0});
    // The length field counts its own 4-byte header, so it normally holds body size + 4. With an
    // 8-byte body that is 12, and an adjustment of -10 leaves 2, less than the header alone.
    c.push_back({"msgLen below 4", {kIfcIn}, MsgLen(s.req, -int(s.req.body.size()) - 2), kInv, 0, 0});
    // Claims 8 bytes more than were delivered; a handler that believed the field would read past
    // the end of the message.
    c.push_back({"msgLen beyond message", {kIfcIn}, MsgLen(s.req, 8), kInv, 0, 0});
  }
  return c;
}

// Besides the three expected fields, this checks the parts common to the answers: size, echoed
// header bytes, destination and length field.
TEST(KnsControl, EveryRequestItsAnswer) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what + std::string(" type 0x") + std::to_string(get16(c.msg, 20)));
    Kernel k;
    ASSERT_EQ(k.load(), 0);
    // Setup results are not checked here, so a setup request that fails shows up as a wrong status
    // of the message under test.
    for (const Req& r : c.setup) k.send(r);
    EXPECT_EQ(k.sendRaw(c.msg), 0);
    ASSERT_EQ(k.sent.size(), 1u);
    const Sent& a = k.sent[0];
    // 20 header bytes, 4 of type and length, 4 of transaction id and 4 of status make 32.
    ASSERT_EQ(a.msg.size(), 32u);
    EXPECT_EQ(host32(a.msg, 0), 32u);
    // bytes 4 to 19 come back unchanged, to the sender's port
    EXPECT_TRUE(std::equal(a.msg.begin() + 4, a.msg.begin() + 20, c.msg.begin() + 4));
    EXPECT_EQ(a.pid, 0x4321u);
    // Group 0 means the answer goes to the one port and is not multicast.
    EXPECT_EQ(a.group, 0u);
    EXPECT_EQ(get16(a.msg, 20), c.rspType);
    // The length field includes itself and the type: 4 + 4 + 4 = 12.
    EXPECT_EQ(get16(a.msg, 22), 12);
    EXPECT_EQ(get32(a.msg, 24), c.trans);
    EXPECT_EQ(get32(a.msg, 28), c.status);
  }
}

// Three kinds of message stay unanswered: one too short to hold a type, one with a type that is
// not a request, and the NOP.
TEST(KnsControl, MessagesWithoutAnswer) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  Bytes twenty = nlmsg(setIfc(1, "wlan0", 0, 0, 2));
  // Ends the message just before the type field at offset 20.
  twenty.resize(20);
  uint32_t len = 20;
  // The total length is in host byte order, unlike the fields from offset 20 on, hence the plain
  // copy. It is corrected to 20 so that the message agrees with its real size and only the absent
  // type and length are tested.
  std::memcpy(twenty.data(), &len, 4);
  EXPECT_EQ(k.sendRaw(twenty), 0);
  EXPECT_TRUE(k.sent.empty());

  // The list holds answer types, the frame indication 0x1310 and numbers that belong to no
  // request. The deliverer gets -22, which is -EINVAL, but the sender is told nothing.
  for (uint16_t type : {0x1301, 0x130F, 0x1310, 0x132D, 0x132F, 0x1333, 0x1200, 0x1335, 0x134A}) {
    EXPECT_EQ(k.send({type, Bytes(8)}), -22) << std::hex << type;
    EXPECT_TRUE(k.sent.empty());
  }
  // A NOP has no minimum or exact length, so even an empty or 3-byte body is accepted.
  for (size_t n : {0, 3, 100}) {
    EXPECT_EQ(k.send({eNS_NOP_REQ, Bytes(n)}), 0);
    EXPECT_TRUE(k.sent.empty());
  }
  // Just the heading is left: the cut-off request, which began as a valid set for wlan0, created
  // no entry.
  EXPECT_EQ(k.proc("fil_ifc_in"), "  interface name\tproto/   matches\tauth/   matches\n");
}

TEST(KnsControl, LostAnswerKeepsTheEffect) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  // Armed after loading, so the next buffer allocation to fail is the one for the answer.
  kern_fail_nth(KF_ALLOC_SKB, 1);
  // The delivery still reports success, because the request itself was carried out.
  EXPECT_EQ(k.send(setIfc(1, "wlan0", 0, 0, 2)), 0);
  EXPECT_TRUE(k.sent.empty());
  EXPECT_NE(std::string(kern_log_text()).find("<3>kns_fil_send_rsp:  dev_alloc_skb() failed.\n"),
            std::string::npos);
  // The entry exists although its answer was lost, so a sender that hears nothing cannot conclude
  // that nothing changed.
  EXPECT_NE(k.proc("fil_ifc_in").find("wlan0"), std::string::npos);
  // Armed a second time because encapsulation answers are built by another function, which logs
  // under its own name.
  kern_fail_nth(KF_ALLOC_SKB, 1);
  k.send(encp(0x132E, 1, 0));
  EXPECT_NE(std::string(kern_log_text()).find("<3>kns_encp_send_rsp:  dev_alloc_skb() failed.\n"),
            std::string::npos);
  // The first line is 19 characters long including the newline; comparing that much leaves the
  // protocol list after it out of the check.
  EXPECT_EQ(k.proc("encp").substr(0, 19), "mode = encapsulate\n");
}

TEST(KnsControl, DebugLineForEveryMessage) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  kern_log_clear();
  k.send(setIfc(1, "wlan0", 0, 0, 2));
  // The logged length is that of the body: 4 + 16 + 3 * 4 = 32 for this request, without the 4
  // header bytes that the length field includes. The <7> is the debug log level.
  EXPECT_NE(std::string(kern_log_text()).find("<7>kns msg rcvd: type = 0x1300\tlength = 32\n"),
            std::string::npos);
}

// The 32-filter limit counts filters that really exist.
TEST(KnsControl, ProtocolFilterLimitCountsRealFilters) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  k.send(kIfcIn);
  EXPECT_EQ(k.status(setProto(1, "wlan0", 0, 2, 0, 0, 0, {0x0800})), 0u);
  EXPECT_EQ(k.status(setProto(1, "wlan0", 0, 2, 0, 0, 0, {0x0800})), 0u);  // replaced, not counted again
  // One filter exists already, so 31 more reach exactly 32. Had the replacement above been counted
  // as a second filter, this request would exceed the limit.
  EXPECT_EQ(k.status(setProto(1, "wlan0", 0, 2, 0, 0, 0, protos(31))), 0u);
  // The 33rd filter is refused.
  EXPECT_EQ(k.status(setProto(1, "wlan0", 0, 2, 0, 0, 0, {0x7000})), 0x1803u);
  // Were the count lowered on each delete request and not on each removed filter, these five
  // failures would open room for the set that follows.
  for (int i = 0; i < 5; i++)  // deleting what is not there frees no slot
    EXPECT_EQ(k.status(delProto(1, "wlan0", 0, {0x7000})), 0x1802u);
  EXPECT_EQ(k.status(setProto(1, "wlan0", 0, 2, 0, 0, 0, {0x7000})), 0x1803u);
  // Accepted with 32 other filters in place, so 0x888E takes no slot.
  EXPECT_EQ(k.status(setProto(1, "wlan0", 0, 3, 9, 0, 0, {0x888E})), 0u);  // apart from the limit
  // A delete that really removes a filter frees one slot: the next set fits and the one after it
  // is refused again.
  EXPECT_EQ(k.status(delProto(1, "wlan0", 0, {0x0900})), 0u);
  EXPECT_EQ(k.status(setProto(1, "wlan0", 0, 2, 0, 0, 0, {0x7000})), 0u);
  EXPECT_EQ(k.status(setProto(1, "wlan0", 0, 2, 0, 0, 0, {0x7001})), 0x1803u);
  // deleting all but 0x888E frees every slot
  EXPECT_EQ(k.status(delProto(1, "wlan0", 0, {})), 0u);
  // A full set of 32 in one request works only if the delete brought the count back to zero.
  EXPECT_EQ(k.status(setProto(1, "wlan0", 0, 2, 0, 0, 0, protos(32, 0x3000))), 0u);
  std::string text = k.proc("fil_proto_in");
  EXPECT_NE(text.find("    888e\tqueue  "), std::string::npos);
  // Two heading lines, then the 32 new filters and the 0x888E filter that survived the delete.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 33);
}

TEST(KnsControl, EmptyListDeleteResetsEveryInterface) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  // Both entries start with protocol default 2, discard, so that the reset to accept is visible.
  // Their station defaults differ, 2 here and 1 on wlan1, to show that these are left as they
  // were.
  k.send(setIfc(1, "wlan0", 0, 2, 2));
  k.send(setIfc(1, "wlan1", 1, 2, 1));
  k.send(setProto(1, "wlan0", 0, 3, 5, 0, 1, {0x888E, 0x0800}));
  k.send(setProto(1, "wlan1", 1, 2, 0, 0, 0, {0x0806}));
  // An empty name with an empty list and direction 2 reaches the entries of every interface in
  // both tables.
  EXPECT_EQ(k.status(delProto(2, "", 2, {})), 0u);
  EXPECT_EQ(k.proc("fil_ifc_in"),
            "  interface name\tproto/   matches\tauth/   matches\n"
            "           wlan0\taccept /        0\tdiscard/        0\n");
  EXPECT_EQ(k.proc("fil_ifc_out"),
            "  interface name\tproto/   matches\tauth/   matches\n"
            "           wlan1\taccept /        0\taccept /        0\n");
  // The 0x0800 filter is gone, while 0x888E keeps its port 5 and user data 1.
  EXPECT_EQ(k.proc("fil_proto_in"),
            "wlan0           \n\tprotocol\tpolicy        pid    group  usrData  matches\n"
            "\t    888e\tqueue           5        0        1        0\n");
  // The interface keeps its heading although it has no filters left: the delete empties entries
  // but does not remove them.
  EXPECT_EQ(k.proc("fil_proto_out"), "wlan1           \n\tprotocol\tpolicy        pid    group  usrData  matches\n");
}

TEST(KnsControl, UnregisteredDeviceLeavesBothTables) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  k.send(setIfc(1, "wlan1", 0, 0, 2));
  // The same device gets an entry in each direction, because the notifier has to clean both
  // tables, and the station filter below must go along with its inbound entry.
  k.send(setIfc(1, "wlan1", 1, 0, 2));
  k.send(setAuth(1, "wlan1", 0, 1, 0, 0, 0, kSta));
  ASSERT_EQ(kern_host_dev_del(k.wlan1), 0);
  // The device no longer exists, so the kit's pointer must not be used until a new one is added.
  k.wlan1 = nullptr;
  EXPECT_EQ(k.proc("fil_ifc_in"), "  interface name\tproto/   matches\tauth/   matches\n");
  EXPECT_EQ(k.proc("fil_ifc_out"), "  interface name\tproto/   matches\tauth/   matches\n");
  EXPECT_EQ(k.proc("fil_auth_in"), "");
  // and a later device of the same name starts without entries
  k.wlan1 = kern_host_dev_add("wlan1", nullptr, nullptr);
  // The device is found again by name, so 0x1801 here can only mean that no interface entry exists
  // for it.
  EXPECT_EQ(k.status(setAuth(1, "wlan1", 0, 1, 0, 0, 0, kSta)), 0x1801u);
}

}  // namespace

namespace {

// wlan1 unregistered by another thread, at the request's first sleep.
void unregisterWlan1(void* ctx) {
  // Returns void because the ASSERT macros leave a function with a plain return.
  auto* k = static_cast<Kernel*>(ctx);
  ASSERT_EQ(kern_host_dev_del(k->wlan1), 0);
  k->wlan1 = nullptr;
}

}  // namespace

// A request whose allocation sleeps while the device goes away: the request
// and the notifier take turns, so the entry of a device that is gone never
// stays behind (nor is a freed entry written to).
TEST(KnsControl, RequestsTakeTurnsWithTheDeviceNotifier) {
  struct Case {
    const char* what;
    std::vector<Req> setup;
    Req req;
  };
  // Protocol and station filters are refused without an interface entry, so those two rows create
  // it first. The other two requests make what they need themselves.
  const Req ifc = setIfc(1, "wlan1", 0, 0, 2);
  const Case cases[] = {
      {"set ifc", {}, setIfc(2, "wlan1", 0, 0, 2)},
      {"set proto", {ifc}, setProto(2, "wlan1", 0, 3, 77, 0, 1, {0x888E, 0x0800})},
      {"set auth", {ifc}, setAuth(2, "wlan1", 0, 1, 0, 0, 0, kSta)},
      {"8021x port", {}, port8021x(2, "wlan1", 77, 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kernel k;
    ASSERT_EQ(k.load(), 0);
    // Must come before the unregistration is armed; otherwise a sleep in a setup request would
    // trigger it too early.
    for (const Req& r : c.setup) ASSERT_EQ(k.status(r), 0u);
    kern_set_pending(unregisterWlan1, &k);
    EXPECT_EQ(k.status(c.req), 0u);  // done before the device went
    // Zero means nothing was still waiting, so the unregistration already ran during the request.
    // Without this check the test could pass without any overlap.
    EXPECT_EQ(kern_pending_run(), 0) << "the unregistration never ran";
    EXPECT_EQ(k.wlan1, nullptr);
    // The request succeeded and yet its entry is gone, so the notifier ran after the entry was
    // made and removed it.
    EXPECT_EQ(k.proc("fil_ifc_in"), "  interface name\tproto/   matches\tauth/   matches\n");
    EXPECT_EQ(k.proc("fil_proto_in"), "");
    EXPECT_EQ(k.proc("fil_auth_in"), "");
    k.wlan1 = kern_host_dev_add("wlan1", nullptr, nullptr);  // as the kit counts devices
  }
}

// Only a sender holding CAP_NET_ADMIN changes the module: any other gets the
// invalid-request status on its own answer, a log line, and nothing changes.
TEST(KnsControl, RequestsNeedNetAdmin) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  ASSERT_EQ(k.status(kIfcIn), 0u);
  // CAP_NET_ADMIN is capability number 12, and the mask has one bit for each capability.
  const uint32_t kNetAdmin = 1u << 12;
  // One request of each type that changes something, each valid in form, so that a refusal can
  // come from the missing capability alone.
  const Req reqs[] = {
      setIfc(2, "wlan1", 0, 0, 2),
      delIfc(3, "wlan0", 0),
      setProto(4, "wlan0", 0, 3, 77, 0, 1, {0x888E}),
      delProto(5, "", 2, {}),
      setAuth(6, "wlan0", 0, 1, 0, 0, 0, kSta),
      delAuth(7, "wlan0", 0, kSta),
      clrStats(8, "wlan0", 0),
      port8021x(9, "wlan0", 77, 0, 1),
      encp(0x132E, 10, 0),
      encp(0x1330, 11, 0x0800),
      encp(0x1332, 12, 0x8137),
  };
  // Taken after the one permitted request, to be compared with the texts once the refusals are
  // over.
  const std::string ifc = k.proc("fil_ifc_in"), proto = k.proc("fil_proto_in"),
                    auth = k.proc("fil_auth_in"), encpText = k.proc("encp");
  for (const Req& r : reqs) {
    SCOPED_TRACE(r.type);
    kern_log_clear();
    k.sent.clear();
    // A port other than the usual one shows that the answer and the log line use the real sender;
    // 0x5555 is the 21845 in the expected line.
    Bytes m = nlmsg(r, 0x5555);
    // Every capability except the needed one is granted, so holding others does not help.
    EXPECT_EQ(kern_ccd_deliver_cred(m.data(), unsigned(m.size()), 0xffffffffu & ~kNetAdmin), 0);
    ASSERT_EQ(k.sent.size(), 1u);
    // The refusal comes as the request's own answer type, one above it, and not as the general
    // invalid-request answer used for malformed lengths.
    EXPECT_EQ(get16(k.sent[0].msg, 20), r.type + 1);
    // The sender's transaction id is echoed, so a refused request can still be matched to its
    // answer.
    EXPECT_EQ(get32(k.sent[0].msg, 24), get32(r.body, 0));
    EXPECT_EQ(get32(k.sent[0].msg, 28), uint32_t(eNS_STATUS_INVALID));
    EXPECT_EQ(k.sent[0].pid, 0x5555u);
    char line[128];
    std::snprintf(line, sizeof line, "<3>kns: request 0x%04x from port 21845 refused: no CAP_NET_ADMIN\n",
                  r.type);
    EXPECT_NE(std::string(kern_log_text()).find(line), std::string::npos) << kern_log_text();
  }
  EXPECT_EQ(k.proc("fil_ifc_in"), ifc);
  EXPECT_EQ(k.proc("fil_proto_in"), proto);
  EXPECT_EQ(k.proc("fil_auth_in"), auth);
  EXPECT_EQ(k.proc("encp"), encpText);
  // a NOP needs nothing and gets no answer
  Bytes nop = nlmsg({eNS_NOP_REQ, Bytes(4)});
  k.sent.clear();
  EXPECT_EQ(kern_ccd_deliver_cred(nop.data(), unsigned(nop.size()), 0), 0);
  EXPECT_TRUE(k.sent.empty());
  // the same requests with the capability work
  Bytes ok = nlmsg(setIfc(2, "wlan1", 0, 0, 2));
  k.sent.clear();
  // This time the needed capability is the only one granted, which shows that it is sufficient by
  // itself.
  EXPECT_EQ(kern_ccd_deliver_cred(ok.data(), unsigned(ok.size()), kNetAdmin), 0);
  ASSERT_EQ(k.sent.size(), 1u);
  EXPECT_EQ(get32(k.sent[0].msg, 28), 0u);
  EXPECT_NE(k.proc("fil_ifc_in").find("wlan1"), std::string::npos);
}
