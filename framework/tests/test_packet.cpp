/*
 * Checks the packet buffer through its data bytes, lengths and return codes: building at both
 * ends, reading from the front, cloning, and type-length-value items. A packet has headroom before
 * its data and tailroom after it; appends and prepends use up that room, and reads consume data
 * from the front. Refused calls are followed by a look at the data or the length, because a
 * refusal must leave the packet as it was. The helpers below own each packet and copy its current
 * data for comparison.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hvxAsfPacket.h"

using Bytes = std::vector<uint8_t>;

namespace {
struct PacketFree {
    void operator()(tHvxAsfPacket *p) const { hvxAsfPacketFree(p); }
};
using Packet = std::unique_ptr<tHvxAsfPacket, PacketFree>;

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. The
// returned Packet owns the buffer and frees it when the test ends.
Packet make(uint32_t size = HVX_ASF_PACKET_SIZE, uint32_t room = HVX_ASF_PACKET_HEADROOM)
{
    tHvxAsfPacket *p = nullptr;
    EXPECT_EQ(0, hvxAsfPacketAllocateExplicit(&p, size, room));
    return Packet(p);
}

// Copies the current data without consuming it, so a test can go on reading the same packet
// afterwards.
Bytes data(tHvxAsfPacket *p)
{
    uint8_t *d;
    int n = hvxAsfPacketGetBytes(p, &d);
    return Bytes(d, d + n);
}
} // namespace

TEST(Packet, DefaultRooms)
{
    tHvxAsfPacket *raw = nullptr;
    ASSERT_EQ(0, hvxAsfPacketAllocate(&raw));
    Packet p(raw);
    // The two rooms add up to the size: 1518 bytes before the data and 1522 after it make 3040.
    // Each limit is tested at its last accepted value and one above.
    EXPECT_EQ(3040, p->size);
    EXPECT_EQ(0, hvxAsfPacketGetLen(p.get()));
    EXPECT_EQ(0, hvxAsfPacketCheckHeadroom(p.get(), 1518));
    EXPECT_EQ(-1, hvxAsfPacketCheckHeadroom(p.get(), 1519));
    EXPECT_EQ(0, hvxAsfPacketCheckTailroom(p.get(), 1522));
    EXPECT_EQ(-1, hvxAsfPacketCheckTailroom(p.get(), 1523));
}

TEST(Packet, BodyThenHeader)
{
    Packet p = make();
    ASSERT_EQ(0, hvxAsfPacketAppend32(p.get(), 0x01020304));
    ASSERT_EQ(0, hvxAsfPacketPrependHdr(p.get(), 0x0607));
    // The header's length field counts the header itself, so 4 body bytes give 8. Type and length
    // are stored high byte first.
    EXPECT_EQ((Bytes{0x06, 0x07, 0x00, 0x08, 1, 2, 3, 4}), data(p.get()));
    tHvxAsfMsgHdr h;
    ASSERT_EQ(0, hvxAsfPacketGetHdr(p.get(), &h));
    EXPECT_EQ(0x0607, h.type);
    EXPECT_EQ(8, h.length);
    uint32_t v;
    // Reading the header consumed its 4 bytes and left the body, which is why the next read gets
    // the body word.
    ASSERT_EQ(0, hvxAsfPacketGet32(p.get(), &v));
    EXPECT_EQ(0x01020304u, v);
}

TEST(Packet, ShortDataIsRefusedAndKept)
{
    Packet p = make();
    hvxAsfPacketAppend8(p.get(), 0xAB);
    uint16_t v16;
    uint32_t v32;
    uint8_t mac[6], *bytes;
    // One byte is held and these calls ask for two, four, six and two, so all must fail; the data
    // check after them shows the byte is still there.
    EXPECT_EQ(-6, hvxAsfPacketGet16(p.get(), &v16));
    EXPECT_EQ(-6, hvxAsfPacketGet32(p.get(), &v32));
    EXPECT_EQ(-6, hvxAsfPacketGetMacAddr(p.get(), mac));
    EXPECT_EQ(-6, hvxAsfPacketPullBytes(p.get(), 2, &bytes));
    EXPECT_EQ(-1, hvxAsfPacketTrimHead(p.get(), 2));
    EXPECT_EQ(Bytes{0xAB}, data(p.get()));
    EXPECT_EQ(-4, hvxAsfPacketGet8(nullptr, mac));
    EXPECT_EQ(-4, hvxAsfPacketGet8(p.get(), nullptr));
}

TEST(Packet, PeekHdrRefusesClaimsBeyondData)
{
    Packet p = make();
    // The header claims 0x10 = 16 bytes, but 8 are present.
    uint8_t msg[] = {0x06, 0x07, 0x00, 0x10, 1, 2, 3, 4};
    hvxAsfPacketAppendBytes(p.get(), msg, sizeof msg);
    tHvxAsfMsgHdr h;
    EXPECT_EQ(-6, hvxAsfPacketPeekHdr(p.get(), &h));
    EXPECT_EQ(-6, hvxAsfPacketGetHdr(p.get(), &h));
    EXPECT_EQ(8, hvxAsfPacketGetLen(p.get()));
    Packet q = make();
    // Three bytes cannot hold even the 4-byte header.
    hvxAsfPacketAppendBytes(q.get(), msg, 3);
    EXPECT_EQ(-6, hvxAsfPacketPeekHdr(q.get(), &h));
    // A length below the header's own 4 bytes is no message either.
    for (uint8_t claimed : {0, 1, 3}) {
        Packet r = make();
        uint8_t shortClaim[] = {0x06, 0x07, 0x00, claimed, 1, 2};
        hvxAsfPacketAppendBytes(r.get(), shortClaim, sizeof shortClaim);
        EXPECT_EQ(-6, hvxAsfPacketGetHdr(r.get(), &h)) << (int)claimed;
        EXPECT_EQ(6, hvxAsfPacketGetLen(r.get()));
    }
    Packet bare = make();
    hvxAsfPacketAppendBytes(bare.get(), msg, 2);
    uint8_t four[] = {0x00, 0x04};
    hvxAsfPacketAppendBytes(bare.get(), four, 2);
    EXPECT_EQ(0, hvxAsfPacketGetHdr(bare.get(), &h)); // a header alone is a message
    EXPECT_EQ(4, h.length);
}

TEST(Packet, RoomLimits)
{
    Packet p = make(16, 0);
    // Without headroom the data starts at the front of the buffer, so not even one byte can be
    // prepended.
    EXPECT_EQ(-1, hvxAsfPacketPrepend8(p.get(), 1));
    uint8_t big[40] = {};
    EXPECT_EQ(-1, hvxAsfPacketAppendBytes(p.get(), big, sizeof big));
    EXPECT_EQ(0, hvxAsfPacketGetLen(p.get()));
    EXPECT_EQ(-4, hvxAsfPacketAppendBytes(p.get(), nullptr, 1));
    // Starting at p->size is allowed and leaves an empty packet with no tailroom; one byte further
    // is out of range.
    EXPECT_EQ(0, hvxAsfPacketResetAt(p.get(), p->size));
    EXPECT_EQ(-1, hvxAsfPacketCheckTailroom(p.get(), 1));
    EXPECT_EQ(-3, hvxAsfPacketResetAt(p.get(), p->size + 1));
    // Starts as a non-null value so that the check below proves a failed allocation sets the
    // pointer to null. Headroom of 11 cannot fit in a size of 10.
    tHvxAsfPacket *none = (tHvxAsfPacket *)1;
    EXPECT_EQ(-3, hvxAsfPacketAllocateExplicit(&none, 10, 11));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(-3, hvxAsfPacketAllocateExplicit(&none, 0, 0));
}

TEST(Packet, CloneKeepsDataAndMark)
{
    Packet p = make(64, 16);
    hvxAsfPacketAppend16(p.get(), 0xBEEF);
    ASSERT_EQ(0, hvxAsfPacketOpenTtlv(p.get()));
    Packet c;
    {
        tHvxAsfPacket *raw = nullptr;
        ASSERT_EQ(0, hvxAsfPacketClone(p.get(), &raw));
        c.reset(raw);
    }
    EXPECT_EQ(data(p.get()), data(c.get()));
    // Offsets are compared because the clone has its own buffer, where the same mark has another
    // address.
    EXPECT_EQ(p->mark - p->start, c->mark - c->start);
    EXPECT_EQ(p->size + 4, c->size);
}

TEST(Packet, TtlvBuildAndRead)
{
    Packet p = make();
    ASSERT_EQ(0, hvxAsfPacketOpenTtlv(p.get()));
    hvxAsfPacketAppendBytes(p.get(), (const uint8_t *)"abc", 3);
    // The returned length covers the whole item: 4 bytes of type, 2 of length and 3 of value make
    // 9. Closing also ends the open item, so the second close is refused.
    EXPECT_EQ(9, hvxAsfPacketCloseTtlv(p.get(), 0x00080001));
    EXPECT_EQ(-4, hvxAsfPacketCloseTtlv(p.get(), 0x00080001));
    uint32_t n = 77;
    ASSERT_EQ(0, hvxAsfPacketAppendTtlv(p.get(), 0x00030002, 4, &n));
    uint32_t type;
    int vlen;
    void *value;
    ASSERT_EQ(0, hvxAsfPacketGetTtlv(p.get(), &type, &vlen, &value));
    EXPECT_EQ(0x00080001u, type);
    EXPECT_EQ(3, vlen);
    // The value can be read as a C string, so the copy must have a zero after its three bytes;
    // vlen does not count it. The caller frees the copy.
    EXPECT_STREQ("abc", (char *)value);
    free(value);
    ASSERT_EQ(0, hvxAsfPacketGetTtlv(p.get(), &type, &vlen, &value));
    EXPECT_EQ(77u, *(uint32_t *)value);
    free(value);
    EXPECT_EQ(0, hvxAsfPacketGetLen(p.get()));
}

TEST(Packet, TtlvReaderRefusesBadLengths)
{
    struct {
        Bytes wire;
        int rc;
    } cases[] = {
        {{0, 8, 0, 1, 0}, -3},              // under 6 bytes left
        {{0, 8, 0, 1, 0, 0}, -3},           // zero length
        {{0, 8, 0, 1, 0, 3, 0xFF}, -3},     // below the header
        {{0, 8, 0, 1, 0, 12, 'a', 'b'}, -6}, // past the data
    };
    for (auto &c : cases) {
        Packet p = make();
        hvxAsfPacketAppendBytes(p.get(), c.wire.data(), (int)c.wire.size());
        // These starting values let the checks below show that a refused read leaves type and
        // value untouched.
        uint32_t type = 1;
        int vlen = 2;
        void *value = &type;
        EXPECT_EQ(c.rc, hvxAsfPacketGetTtlv(p.get(), &type, &vlen, &value));
        EXPECT_EQ(c.wire, data(p.get())); // nothing consumed
        EXPECT_EQ(1u, type);
        EXPECT_EQ(&type, value);
    }
    Packet p = make(16, 0);
    EXPECT_EQ(-6, hvxAsfPacketAppendTtlv(p.get(), 0x00090001, 20, nullptr));
    // A value whose item length (value + 6) cannot be said in the u16 length
    // field is refused even where the packet has room for it.
    Packet big = make(70000, 0);
    // 0xFFFA + 6 is 0x10000, one more than 16 bits can hold, while 0xFFF9 + 6 is 0xFFFF and just
    // fits. A null value pointer is accepted with a nonzero length.
    EXPECT_EQ(-3, hvxAsfPacketAppendTtlv(big.get(), 0x00090001, 0xFFFA, nullptr));
    EXPECT_EQ(0, hvxAsfPacketGetLen(big.get()));
    ASSERT_EQ(0, hvxAsfPacketAppendTtlv(big.get(), 0x00090001, 0xFFF9, nullptr));
    uint8_t *d;
    ASSERT_EQ(0xFFFF, hvxAsfPacketGetBytes(big.get(), &d));
    // Bytes 4 and 5 hold the item length, high byte first, right after the 4-byte type.
    EXPECT_EQ(0xFFFF, d[4] << 8 | d[5]);
}
