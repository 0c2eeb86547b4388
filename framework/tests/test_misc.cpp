/*
 * Checks the message encoding from single fields up to whole datagrams: big-endian field helpers,
 * the message header, TTLV items and the word that carries the fragment flag and sequence. The
 * expected wire bytes are spelled out by hand, so an encoder and decoder that share the same
 * mistake cannot confirm each other. The last test joins the pieces by sending a large message
 * over loopback UDP and checking the fragments as they arrive.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "hvxAsfIpc.h"
#include "hvxAsfMisc.h"
#include "test_support.h"

using Bytes = std::vector<uint8_t>;

TEST(Misc, FieldHelpersChain)
{
    uint8_t b[6] = {};
    // The put helpers return the address just past what they wrote, which lets calls be chained
    // without separate offset arithmetic.
    EXPECT_EQ(b + 2, hvxAsfPut16(b, 0x0606));
    EXPECT_EQ(b + 6, hvxAsfPut32(b + 2, 0xA1B2C3D4));
    EXPECT_EQ((Bytes{0x06, 0x06, 0xA1, 0xB2, 0xC3, 0xD4}), Bytes(b, b + 6));
    EXPECT_EQ(0xB2C3D4u & 0xFFFF, hvxAsfGet16(b + 4));
    EXPECT_EQ(0x06A1B2C3u, hvxAsfGet32(b + 1)); // any address
}

TEST(Misc, HeaderByteOrder)
{
    uint8_t wire[4] = {0x06, 0x07, 0x00, 0x10};
    tHvxAsfMsgHdr h;
    std::memcpy(&h, wire, 4);
    hvxAsfNtohHdr(&h);
    EXPECT_EQ(0x0607, h.type);
    EXPECT_EQ(16, h.length);
    hvxAsfHtonHdr(&h);
    EXPECT_EQ(0, std::memcmp(&h, wire, 4));
}

TEST(Misc, PutTtlvWireForms)
{
    uint8_t out[32];
    uint32_t one = 1;
    // An item is a 4-byte type, a 2-byte length and the value. The length counts the 6 header
    // bytes too, so a 4-byte value gives 10. The upper half of the type picks the class: 3 is
    // converted from host order as one 32-bit number, 8 is copied as it stands.
    EXPECT_EQ(out + 10, hvxAsfPutTtlv(out, 0x00030009, 4, &one));
    EXPECT_EQ((Bytes{0x00, 0x03, 0x00, 0x09, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x01}), Bytes(out, out + 10));
    EXPECT_EQ(out + 9, hvxAsfPutTtlv(out, 0x00080005, 3, "abc"));
    EXPECT_EQ((Bytes{0x00, 0x08, 0x00, 0x05, 0x00, 0x09, 0x61, 0x62, 0x63}), Bytes(out, out + 9));
    uint16_t v16 = 0x1234;
    hvxAsfPutTtlv(out, 0x00020001, 2, &v16);
    EXPECT_EQ((Bytes{0x12, 0x34}), Bytes(out + 6, out + 8));
    // Class 0x16 holds two 32-bit numbers that are swapped one by one; swapping the 8 bytes as a
    // unit would exchange the two.
    uint32_t two[2] = {0x01020304, 0x05060708};
    hvxAsfPutTtlv(out, 0x00160001, 8, two);
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}), Bytes(out + 6, out + 14));
}

TEST(Misc, DecodeByClass)
{
    struct Case {
        Bytes wire;
        Bytes value; // decoded value bytes in host form; empty = no value
        int valueSize;
    };
    // Expected numbers are built from host variables, so the comparison holds on either byte
    // order.
    uint32_t host32 = 0x01020304;
    uint16_t host16 = 0x0102;
    uint32_t two[2] = {0x0A0B0C0D, 7};
    auto asBytes = [](const void *p, size_t n) { return Bytes((const uint8_t *)p, (const uint8_t *)p + n); };
    // The second byte is the class, the sixth the total length. Class 8 gains a terminating zero,
    // so "abc" decodes to 4 bytes, while classes 0 and 9 are handed over unchanged.
    Case cases[] = {
        {{0, 8, 0, 9, 0, 9, 'a', 'b', 'c'}, {'a', 'b', 'c', 0}, 4},
        {{0, 8, 0, 9, 0, 6}, {}, 0},
        {{0, 3, 0, 1, 0, 10, 1, 2, 3, 4}, asBytes(&host32, 4), 4},
        {{0, 11, 0, 1, 0, 10, 1, 2, 3, 4}, asBytes(&host32, 4), 4},
        {{0, 2, 0, 1, 0, 8, 1, 2}, asBytes(&host16, 2), 2},
        {{0, 1, 0, 1, 0, 7, 0xEE}, {0xEE}, 1},
        {{0, 12, 0, 1, 0, 12, 0, 0x11, 0x22, 0x33, 0x44, 0x55}, {0, 0x11, 0x22, 0x33, 0x44, 0x55}, 6},
        {{0, 22, 0, 1, 0, 14, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 7}, asBytes(two, 8), 8},
        {{0, 0, 0, 1, 0, 8, 0xAA, 0xBB}, {0xAA, 0xBB}, 2},
        {{0, 0, 0, 1, 0, 6}, {}, 0},
        {{0, 9, 0, 1, 0, 9, 1, 2, 3}, {1, 2, 3}, 3},
    };
    for (const Case &c : cases) {
        int len = -1;
        tHvxAsfStructTtlv *item = hvxAsfGetStructTtlvChecked(c.wire.data(), (int)c.wire.size(), &len);
        ASSERT_NE(nullptr, item);
        EXPECT_EQ((int)c.wire.size(), len);
        EXPECT_EQ(hvxAsfGet32(c.wire.data()), item->type);
        EXPECT_EQ(len, item->length);
        // An item with only a header is valid: it yields a record whose value pointer is null, so
        // callers must test the pointer before reading.
        if (c.value.empty()) {
            EXPECT_EQ(nullptr, item->value);
        } else {
            ASSERT_NE(nullptr, item->value);
            EXPECT_EQ(c.value, asBytes(item->value, c.value.size()));
        }
        hvxAsfFreeStructTtlv(item);
    }
}

TEST(Misc, MalformedItemsAreRefusedWithALogLine)
{
    logToConsole();
    struct Case {
        Bytes wire;
        int available;
    } cases[] = {
        {{0, 8, 0, 1, 0, 0}, 6},                  // zero length: a walker would spin
        {{0, 8, 0, 1, 0, 5}, 6},                  // below the header
        {{0, 8, 0, 1, 0, 20, 'a'}, 7},            // runs past the buffer
        {{0, 3, 0, 1, 0, 8, 1, 2}, 8},            // u32 class with 2 value bytes
        {{0, 12, 0, 1, 0, 9, 1, 2, 3}, 9},        // MAC class with 3 bytes
        {{0, 22, 0, 1, 0, 10, 1, 2, 3, 4}, 10},   // two u32 with 4 bytes
        {{0, 8, 0}, 3},                           // no room for a header
    };
    for (const Case &c : cases) {
        StderrCapture cap;
        // Preset to 99 to prove that a refusal sets the length to 0, not merely leaves it alone.
        int len = 99;
        EXPECT_EQ(nullptr, hvxAsfGetStructTtlvChecked(c.wire.data(), c.available, &len));
        EXPECT_EQ(0, len);
        EXPECT_NE(std::string::npos, cap.text().find("TTLV item")) << cap.text();
    }
    // The unchecked form still refuses what it can judge alone.
    uint8_t zero[6] = {0, 8, 0, 1, 0, 0};
    int len = 99;
    EXPECT_EQ(nullptr, hvxAsfGetStructTtlv(zero, &len));
    EXPECT_EQ(0, len);
}

TEST(Misc, RawAndStringRecords)
{
    tHvxAsfStructTtlv item{};
    ASSERT_EQ(0, hvxAsfSetStructTtlvStr(&item, 0x00080002, "wlan0"));
    // 6 header bytes plus the 5 letters; the terminating zero is not counted.
    EXPECT_EQ(11, item.length);
    uint8_t out[16];
    EXPECT_EQ(out + 11, hvxAsfPutStructTtlv(out, &item));
    hvxAsfClearStructTtlv(&item);
    EXPECT_EQ(nullptr, item.value);
    ASSERT_EQ(0, hvxAsfGetRawStructTtlv(out, &item));
    // Five bytes are compared with memcmp because the wire form carries no terminating zero.
    EXPECT_EQ(0, std::memcmp(item.value, "wlan0", 5));
    hvxAsfClearStructTtlv(&item);
    // The length of 2 is smaller than the 6-byte header that contains it.
    uint8_t bad[6] = {0, 1, 0, 1, 0, 2};
    EXPECT_EQ(-3, hvxAsfGetRawStructTtlv(bad, &item));
    EXPECT_EQ(nullptr, item.value);
}

TEST(Misc, LpWord)
{
    // Bit 23 says that more fragments follow and bits 16 to 22 hold the sequence, so it wraps at
    // 128. The one bits around them must survive encoding.
    uint32_t w = 0xFF00FFFF;
    EXPECT_EQ((int)0xFF02FFFF, hvxAsfEncodeLpHdr(&w, 0, 130)); // bit 23 and old sequence cleared, 130 & 0x7F = 2
    EXPECT_EQ((int)0xFF82FFFF, hvxAsfEncodeLpHdr(&w, 1, 2));
    int more, seq;
    EXPECT_EQ(0, hvxAsfDecodeLpHdr(w, &more, &seq));
    EXPECT_EQ(1, more);
    EXPECT_EQ(2, seq);
    EXPECT_EQ(-1, hvxAsfEncodeLpHdr(nullptr, 0, 0));
    EXPECT_EQ(-1, hvxAsfDecodeLpHdr(w, nullptr, &seq));
}

TEST(Misc, FragmentedSendOverLoopback)
{
    tHvxAsfIpc *rx = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
    tHvxAsfIpc *tx = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
    ASSERT_TRUE(rx && tx);
    // The fragments are all sent before the first is read, so the receiving socket has to hold
    // about 20 KB or datagrams would be dropped.
    int rcvbuf = 256 * 1024;
    hvxAsfIpcSetSockOpt(rx, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    ASSERT_EQ(0, hvxAsfIpcConnect(tx, "localhost", hvxAsfIpcGetLocalPort(rx), -1));
    Bytes msg(20000);
    // The pattern repeats every 256 bytes, but a full fragment carries 2040, so repeating the
    // previous payload would show up as a mismatch.
    for (size_t i = 0; i < msg.size(); i++)
        msg[i] = (uint8_t)(i * 7);
    hvxAsfPut16(msg.data(), 0x0105);
    hvxAsfPut32(msg.data() + 4, 0x00000042);
    // The comparison uses a copy, so it holds even if sending writes into msg.
    Bytes original = msg;
    // The result is the size of the message, not of the traffic: the fragments add up to 20016
    // because two of them need an extra 8-byte header.
    EXPECT_EQ(20000, hvxAsfSendFragmented(tx, msg.data(), (int)msg.size()));
    struct {
        int len;
        int more;
        int seq;
        size_t start;
    } expect[] = {{2048, 1, 0, 0}, {2048, 1, 1, 2040}, {15920, 0, 2, 4080}};
    for (auto &e : expect) {
        uint8_t buf[17000];
        // Waiting with a limit makes a lost datagram fail the test, where a bare receive could
        // block.
        ASSERT_EQ(1, hvxAsfIpcCheck(rx, 1000));
        ASSERT_EQ(e.len, hvxAsfIpcRecv(rx, buf, sizeof buf));
        EXPECT_EQ(0x0105, hvxAsfGet16(buf));
        EXPECT_EQ(e.len, hvxAsfGet16(buf + 2));
        int more, seq;
        hvxAsfDecodeLpHdr(hvxAsfGet32(buf + 4), &more, &seq);
        EXPECT_EQ(e.more, more);
        EXPECT_EQ(e.seq, seq);
        // With the flag and sequence masked out, the caller's own bits of the word must arrive in
        // each fragment.
        EXPECT_EQ(0x42u, hvxAsfGet32(buf + 4) & 0xFF00FFFF);
        // The payload continues seamlessly from fragment to fragment.
        EXPECT_EQ(0, std::memcmp(buf + 8, original.data() + e.start + 8, e.len - 8));
    }
    hvxAsfIpcClose(tx);
    hvxAsfIpcClose(rx);
}
