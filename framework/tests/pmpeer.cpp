// Port-map peers for the integration test:
//   hvxasf_pmpeer server        publish (5000003, 1001), answer one framed request, exit
//   hvxasf_pmpeer client        find the server through the port map, ask, check the answer
//   hvxasf_pmpeer reader PORT   read the raw segment and check its big-endian layout
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hvxAsf.h"

namespace {
constexpr uint16_t kRequest = 0x0600;
constexpr uint16_t kAnswer = 0x0601;

// Returns 1 so that a caller can report a failure and hand back the process's exit status in one
// statement.
int fail(const char *what)
{
    std::fprintf(stderr, "pmpeer: %s\n", what);
    return 1;
}

// Builds the message {header; u32 radio; TTLV "ssid"; TTLV u32 secMode}.
int build(tHvxAsfPacket *p, uint16_t type, const char *ssid, uint32_t secMode)
{
    // The header goes on last because its length field counts the whole message: check() compares
    // it with the number of bytes received.
    hvxAsfPacketAppend32(p, 0);
    hvxAsfPacketAppendTtlv(p, 0x00080001, (uint16_t)std::strlen(ssid), ssid);
    hvxAsfPacketAppendTtlv(p, 0x00030002, 4, &secMode);
    return hvxAsfPacketPrependHdr(p, type);
}

// Decodes and checks such a message; 0 when it is what was expected.
int check(const uint8_t *buf, int len, uint16_t type, const char *ssid, uint32_t secMode)
{
    // The length test comes first, so a failed receive, which gives a negative len, is refused
    // before buf is read.
    if (len < 8 || hvxAsfGet16(buf) != type || hvxAsfGet16(buf + 2) != len)
        return fail("bad header");
    // The items start after the 4-byte header and the 4-byte radio number.
    int off = 8, items = 0;
    while (off < len) {
        int itemLen = 0;
        tHvxAsfStructTtlv *it = hvxAsfGetStructTtlvChecked(buf + off, len - off, &itemLen);
        if (it == nullptr)
            return fail("bad item");
        if (it->type == 0x00080001 && std::strcmp((char *)it->value, ssid) == 0)
            items++;
        if (it->type == 0x00030002 && *(uint32_t *)it->value == secMode)
            items++;
        hvxAsfFreeStructTtlv(it);
        off += itemLen;
    }
    // Exactly two matches are needed: a wrong ssid leaves 1, a repeated item makes 3, and both
    // fail.
    return items == 2 ? 0 : fail("items differ");
}

int server()
{
    tHvxAsfIpc *srv = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
    if (srv == nullptr || hvxAsfIpcListen(srv, HVX_ASF_PID_ZAQ, HVX_ASF_PM_INSTANCE) != 0)
        return fail("listen");
    std::printf("%d\n", hvxAsfIpcGetLocalPort(srv)); // ready: the port published
    // A piped stdout is block-buffered, so without the flush a parent waiting for the port would
    // see nothing until exit.
    std::fflush(stdout);
    if (hvxAsfIpcCheck(srv, 20000) != 1)
        return fail("no request");
    // Accepting only peeks at the datagram: its type can be judged here while the bytes stay
    // queued for hvxAsfPacketRecvIpc.
    tHvxAsfIpc *peer = hvxAsfIpcAccept(srv);
    if (peer == nullptr || hvxAsfIpcGetMsgType(peer) != kRequest)
        return fail("accept");
    tHvxAsfPacket *p;
    hvxAsfPacketAllocate(&p);
    if (hvxAsfPacketRecvIpc(p, peer) <= 0)
        return fail("recv");
    uint8_t *data;
    int len = hvxAsfPacketGetBytes(p, &data);
    if (check(data, len, kRequest, "hvx-test", 0x10001) != 0)
        return 1;
    // The packet is reused for the answer, so the request must be cleared first, and data and len
    // fetched again after build().
    hvxAsfPacketReset(p);
    build(p, kAnswer, "hvx-answer", 0x60004);
    len = hvxAsfPacketGetBytes(p, &data);
    // Sent through peer, the answer leaves from the listener's port, the only one the connected
    // client accepts datagrams from.
    if (hvxAsfIpcSend(peer, data, len) != len)
        return fail("answer");
    hvxAsfPacketFree(p);
    hvxAsfIpcClose(peer);
    hvxAsfIpcClose(srv);
    return 0;
}

int client()
{
    tHvxAsfIpc *c = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
    // The port comes from the port map by program id, so this fails until the server has
    // published. Start the client after the server has printed its line.
    if (c == nullptr || hvxAsfIpcConnect(c, "localhost", (int)HVX_ASF_PID_ZAQ, HVX_ASF_PM_INSTANCE) != 0)
        return fail("connect");
    tHvxAsfPacket *p;
    hvxAsfPacketAllocate(&p);
    build(p, kRequest, "hvx-test", 0x10001);
    uint8_t *data;
    int len = hvxAsfPacketGetBytes(p, &data);
    if (hvxAsfIpcSend(c, data, len) != len)
        return fail("send");
    if (hvxAsfIpcCheck(c, 20000) != 1)
        return fail("no answer");
    uint8_t buf[512];
    len = hvxAsfIpcRecv(c, buf, sizeof buf);
    int rc = check(buf, len, kAnswer, "hvx-answer", 0x60004);
    hvxAsfPacketFree(p);
    hvxAsfIpcClose(c);
    return rc;
}

// Reads the segment without the framework, as any other program would.
int reader(int port)
{
    // Size 0 and no flags find an existing segment and never create one. The key depends on the
    // inode and device of /dev/null, so both sides must see the same node.
    int id = shmget(ftok("/dev/null", 'l'), 0, 0);
    if (id < 0)
        return fail("no segment");
    shmid_ds ds{};
    // 1508 bytes are 29 slots of 52 bytes each, the bounds of the scan below.
    if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz != 1508)
        return fail("segment is not 1508 bytes");
    auto *seg = static_cast<const uint8_t *>(shmat(id, nullptr, SHM_RDONLY));
    // shmat reports failure as -1, not as a null pointer.
    if (seg == (void *)-1)
        return fail("attach");
    // Each byte is widened to unsigned before its shift, as a byte of 0x80 or more shifted by 24
    // would overflow int. Bytes 00 00 03 E9 give 1001.
    auto be32 = [&](int off) {
        return (uint32_t)seg[off] << 24 | (uint32_t)seg[off + 1] << 16 | (uint32_t)seg[off + 2] << 8 | seg[off + 3];
    };
    // Slot 3 begins at byte 156 and holds four 32-bit fields, at offsets 0, 4, 8 and 12.
    int slot = 52 * 3; // 5000003
    int rc = 0;
    if (be32(slot) != 1 || be32(slot + 4) != 1001 || be32(slot + 8) != (uint32_t)port || be32(slot + 12) != 0)
        rc = fail("slot 3 differs");
    // The scan is skipped when slot 3 already differed. Within a slot it runs to the end, so each
    // nonzero byte there prints its own line.
    for (int s = 0; s < 29 && rc == 0; s++) {
        for (int off = 0; s != 3 && off < 52; off++)
            if (seg[52 * s + off] != 0)
                rc = fail("another slot is not empty");
    }
    shmdt(seg);
    return rc;
}
} // namespace

int main(int argc, char **argv)
{
    hvxAsfLogInit("pmpeer", 3, 1);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "server")
        return server();
    if (mode == "client")
        return client();
    // A reader call without a port falls through to the usage line and exit status 1.
    if (mode == "reader" && argc > 2)
        return reader(std::atoi(argv[2]));
    return fail("usage: server | client | reader PORT");
}
