// Two netlink sockets meeting through hvxAsfIpcConnect and HVX_NL_PEER.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hvxAsfIpc.h"

namespace {
// Asks the kernel for the address the socket is connected to, so the tests check the real
// connection and not a value kept in the handle.
uint32_t peerPortId(tHvxAsfIpc *h)
{
    sockaddr_nl nl{};
    socklen_t len = sizeof nl;
    getpeername(hvxAsfIpcGetSock(h), reinterpret_cast<sockaddr *>(&nl), &len);
    return nl.nl_pid;
}
} // namespace

TEST(Netlink, ExchangeThroughTheNamedPeer)
{
    tHvxAsfIpc *host = hvxAsfIpcOpen(HVX_ASF_IPC_NETLINK, SOCK_DGRAM, 0);
    tHvxAsfIpc *daemon = hvxAsfIpcOpen(HVX_ASF_IPC_NETLINK, SOCK_DGRAM, 0);
    ASSERT_TRUE(host && daemon);
    // Port id 0 addresses the kernel, so a zero here would point the daemon's connect at the
    // kernel instead of at the host.
    uint32_t hostId = hvxAsfIpcGetSnl(host)->nl_pid;
    ASSERT_NE(0u, hostId);
    // The peer is given in hex with a 0x prefix here and in decimal for the reply, so both
    // spellings are used on live sockets. setenv copies the text, so the temporary string may end
    // with the statement.
    setenv("HVX_NL_PEER", ("0x" + [&] {
                              char b[16];
                              snprintf(b, sizeof b, "%x", hostId);
                              return std::string(b);
                          }()).c_str(), 1);
    ASSERT_EQ(0, hvxAsfIpcConnect(daemon, "localhost", 0, -1));
    EXPECT_EQ(hostId, peerPortId(daemon));

    // A netlink message of family 18, then the host-order word and a body.
    uint8_t msg[NLMSG_HDRLEN + 8] = {};
    auto *nh = reinterpret_cast<nlmsghdr *>(msg);
    // The length counts the netlink header too: 16 + 8 = 24 bytes.
    nh->nlmsg_len = sizeof msg;
    nh->nlmsg_type = 18;
    nh->nlmsg_pid = hvxAsfIpcGetSnl(daemon)->nl_pid;
    // The explicit length carries the literal's zero bytes, at which a string copy would stop.
    std::memcpy(msg + NLMSG_HDRLEN, "\x00\x00\x00\x00\x13\x00\x00\x04", 8);
    ASSERT_EQ((int)sizeof msg, hvxAsfIpcSend(daemon, msg, sizeof msg));
    ASSERT_EQ(1, hvxAsfIpcCheck(host, 1000));
    uint8_t got[64];
    ASSERT_EQ((int)sizeof msg, hvxAsfIpcRecv(host, got, sizeof got));
    EXPECT_EQ(0, std::memcmp(msg, got, sizeof msg));

    // And back, by the sender's port id.
    setenv("HVX_NL_PEER", std::to_string(nh->nlmsg_pid).c_str(), 1);
    ASSERT_EQ(0, hvxAsfIpcConnect(host, "localhost", 0, -1));
    ASSERT_EQ((int)sizeof msg, hvxAsfIpcSend(host, got, sizeof msg));
    ASSERT_EQ(1, hvxAsfIpcCheck(daemon, 1000));
    EXPECT_EQ((int)sizeof msg, hvxAsfIpcRecv(daemon, got, sizeof got));

    // The environment belongs to the whole process, so a peer left here would reach later tests.
    unsetenv("HVX_NL_PEER");
    hvxAsfIpcClose(host);
    hvxAsfIpcClose(daemon);
}

TEST(Netlink, WithoutAPeerTheKernelIsTheDestination)
{
    unsetenv("HVX_NL_PEER");
    tHvxAsfIpc *h = hvxAsfIpcOpen(HVX_ASF_IPC_NETLINK, SOCK_DGRAM, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(0, hvxAsfIpcConnect(h, "localhost", 0, -1));
    EXPECT_EQ(0u, peerPortId(h));
    hvxAsfIpcClose(h);
}
