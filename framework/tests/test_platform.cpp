/*
 * Checks two helpers that take their settings from the environment: one puts a root directory
 * before a path, the other reads a netlink port id. Each case sets or clears the variable before
 * the call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hvxAsfPlatform.h"

TEST(Platform, RootPath)
{
    char out[32];
    unsetenv("HVX_ROOT");
    ASSERT_EQ(0, hvxAsfRootPath("/var/1x.conf", out, sizeof out));
    EXPECT_STREQ("/var/1x.conf", out);
    setenv("HVX_ROOT", "", 1);
    ASSERT_EQ(0, hvxAsfRootPath("/var/1x.conf", out, sizeof out));
    EXPECT_STREQ("/var/1x.conf", out);
    setenv("HVX_ROOT", "/tmp/r", 1);
    ASSERT_EQ(0, hvxAsfRootPath("/var/1x.conf", out, sizeof out));
    EXPECT_STREQ("/tmp/r/var/1x.conf", out);
    // 18 characters and the terminator need 19 bytes.
    EXPECT_EQ(0, hvxAsfRootPath("/var/1x.conf", out, 19));
    EXPECT_EQ(-3, hvxAsfRootPath("/var/1x.conf", out, 18));
    EXPECT_STREQ("", out);
    unsetenv("HVX_ROOT");
}

TEST(Platform, NetlinkPeer)
{
    struct {
        const char *value;
        // Text that is not wholly a number gives 0, and so does a value above 32 bits: 0x1FFFFFFFF
        // must not be cut down to 0xFFFFFFFF.
        uint32_t port;
    } cases[] = {{nullptr, 0}, {"", 0}, {"2113929217", 0x7E000001}, {"0x7E000002", 0x7E000002},
                 {"12abc", 0}, {"0x1FFFFFFFF", 0}};
    for (auto &c : cases) {
        if (c.value)
            setenv("HVX_NL_PEER", c.value, 1);
        else
            unsetenv("HVX_NL_PEER");
        EXPECT_EQ(c.port, hvxAsfNlPeerPortId()) << (c.value ? c.value : "(unset)");
    }
    unsetenv("HVX_NL_PEER");
}
