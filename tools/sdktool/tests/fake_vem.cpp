// A small stand-in for the two daemons' management side, for the tool and
// radio_apply tests while the real radio manager is not at hand: publishes
// vem (5000002) and zaq (5000003) in the port map, answers the SDK's
// requests with fixed data, and records every datagram it gets as a line
// "<peer> 0x<type> <body hex>" in $HVX_ROOT/tmp/fakevem.log. It prints
// "ready" on its standard output once both entries are published, and sends
// a marker datagram (type 0x7fff) back to its sender once it is logged, so a
// test waits for these events rather than polling the log. Its sockets are
// bound as the daemons' are: only marked datagrams reach them. It reads
// each datagram as it comes, as the daemons do: a commit counts as taken
// only once the agent's socket is empty again, or once the radio manager
// answered the radio information request sent after it.
//   fake_vem [--silent] [--no-zaq]
//   --silent: record, answer nothing (a commit to the radio manager then
//   fails); --no-zaq: leave the agent's entry to the real zaq.
#include "hvxAsfPortMap.h"
#include "marked_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes &b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes &b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
void item(Bytes &b, unsigned cls, unsigned tag, const Bytes &value)
{
    put32(b, (cls << 16) | tag);
    put16(b, static_cast<unsigned>(6 + value.size()));
    b.insert(b.end(), value.begin(), value.end());
}
Bytes u16v(unsigned v)
{
    Bytes b;
    put16(b, v);
    return b;
}
Bytes u32v(uint32_t v)
{
    Bytes b;
    put32(b, v);
    return b;
}
Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// Texts of the radio list a test may replace (as long as it likes).
const char *envOr(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

const Bytes kStation = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kBssid = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};

Bytes message(unsigned type, const Bytes &body)
{
    Bytes m;
    put16(m, type);
    put16(m, static_cast<unsigned>(4 + body.size()));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

Bytes answer(unsigned type, const uint8_t *body, size_t len)
{
    Bytes b;
    switch (type) {
    case 0x0108: { // radio information: one 2.4 GHz radio, channels 1 to 11
        for (char c : {'U', 'S', ' '})
            b.push_back(static_cast<uint8_t>(c));
        put16(b, 7);   // productId
        put16(b, 2);   // boardRevId
        put16(b, 1);   // boardMajorRevId
        put16(b, 0);   // boardMinorRevId
        put32(b, 1);   // totalStaAssociated
        b.push_back(static_cast<uint8_t>(-40)); // operChanRssi
        put16(b, 1);   // numStas
        put16(b, 12);  // channelUtilizations
        put32(b, 0);   // extAntFlag
        b.push_back(2); // numTxChain
        b.push_back(2); // numRxChain
        b.push_back(1); // productBands
        b.push_back(0); // chnBondAllowed
        b.push_back(11);
        for (uint8_t c = 1; c <= 11; ++c)
            b.push_back(c);
        return message(0x0109, b);
    }
    case 0x0100:
        put32(b, 20000);
        item(b, 2, 1, u16v(5));
        item(b, 8, 2, text(envOr("FAKE_VEM_IFNAME", "wlan0")));
        item(b, 3, 3, u32v(1));
        item(b, 3, 8, u32v(1));
        item(b, 3, 4, u32v(6));
        item(b, 8, 5, text(envOr("FAKE_VEM_SSID", "hvx lab")));
        item(b, 3, 6, u32v(1));
        item(b, 12, 7, kBssid);
        return message(0x0101, b);
    case 0x0102:
        put32(b, 20000);
        item(b, 2, 1, u16v(5));
        item(b, 12, 7, kStation);
        return message(0x0103, b);
    case 0x010F:
        if (len >= 2 && body[0] == 0 && body[1] == 0)
            return message(0x0110, text("tx1Mbps          17\nrx54Mbps         4\n"));
        return message(0x0000, text("Invalid radio\n"));
    case 0x0111:
        return message(0x0112, text("txFrames         9\nrxFrames         3\n"));
    case 0x0104: {
        put32(b, 20000);
        Bytes mac = len >= 16 ? Bytes(body + 10, body + 16) : Bytes(6, 0);
        item(b, 12, 7, mac);
        item(b, 3, 10, u32v(mac == kStation ? 0 : 3));
        return message(0x0105, b);
    }
    case 0x0106:
        put32(b, 20000);
        item(b, 3, 10, u32v(0));
        return message(0x0107, b);
    default:
        return {};
    }
}

volatile sig_atomic_t gStop = 0;
void onTerm(int) { gStop = 1; }

int openPublished(uint32_t programId)
{
    uint16_t port = 0;
    int s = hvxtest::markedLoopbackSocket(&port);
    if (s < 0 || hvxAsfPmSet(programId, HVX_ASF_PM_INSTANCE, HVX_ASF_PM_PROTO_UDP, port) != 0) {
        std::perror("fake_vem");
        std::exit(1);
    }
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    bool silent = false, withZaq = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--silent") == 0)
            silent = true;
        else if (std::strcmp(argv[i], "--no-zaq") == 0)
            withZaq = false;
    }
    const char *root = std::getenv("HVX_ROOT");
    std::string dir = std::string(root != nullptr ? root : "") + "/tmp";
    std::signal(SIGTERM, onTerm);
    std::signal(SIGINT, onTerm);
    int vem = openPublished(HVX_ASF_PID_VEM);
    int zaq = withZaq ? openPublished(HVX_ASF_PID_ZAQ) : -1;
    std::printf("ready\n");
    std::fflush(stdout);

    pollfd fds[2] = {{vem, POLLIN, 0}, {zaq, POLLIN, 0}}; // a negative fd is not polled
    while (gStop == 0) {
        if (poll(fds, 2, 200) <= 0)
            continue;
        // The agent's socket first: a test's marker on the radio manager's
        // socket then follows whatever reached the agent before it.
        for (int i : {1, 0}) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = hvxtest::recvAsOwner(fds[i].fd, buf, sizeof buf, 0, &from);
            if (n < 4)
                continue;
            unsigned type = (buf[0] << 8) | buf[1];
            std::string line = std::string(i == 0 ? "vem" : "zaq") + " ";
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%04x", type);
            line += hex;
            if (n > 4)
                line += " ";
            for (ssize_t k = 4; k < n; ++k) {
                std::snprintf(hex, sizeof hex, "%02x", buf[k]);
                line += hex;
            }
            FILE *log = std::fopen((dir + "/fakevem.log").c_str(), "a");
            if (log != nullptr) {
                std::fprintf(log, "%s\n", line.c_str());
                std::fclose(log);
            }
            if (type == 0x7fff)
                hvxtest::sendAsOwner(fds[i].fd, buf, static_cast<size_t>(n), reinterpret_cast<sockaddr *>(&from), fromLen);
            if (silent || i != 0)
                continue;
            Bytes reply = answer(type, buf + 4, static_cast<size_t>(n - 4));
            if (!reply.empty())
                hvxtest::sendAsOwner(fds[i].fd, reply.data(), reply.size(), reinterpret_cast<sockaddr *>(&from), fromLen);
        }
    }
    hvxAsfPmUnSet(HVX_ASF_PID_VEM, HVX_ASF_PM_INSTANCE, HVX_ASF_PM_PROTO_UDP);
    if (withZaq)
        hvxAsfPmUnSet(HVX_ASF_PID_ZAQ, HVX_ASF_PM_INSTANCE, HVX_ASF_PM_PROTO_UDP);
    return 0;
}
