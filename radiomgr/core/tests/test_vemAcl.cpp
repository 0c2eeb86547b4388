// The local MAC access list read from /var/1x.conf.
#include <gtest/gtest.h>

#include "hvxVemLocalMacAcl.h"
#include "vemTestKit.h"

using namespace vemtest;

namespace {

// kA and kB differ only in their last byte, so a lookup that compared fewer than six bytes would
// take one for the other.
const uint8_t kA[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kB[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
const uint8_t kC[6] = {0x0a, 0x00, 0x00, 0x00, 0x00, 0x01};

// The access list is held by the library and not by the fixture, so TearDown frees it; otherwise
// the next test would start with this one's entries. load() returns the parser's result, 0 on
// success.
struct AclTest : ::testing::Test {
    Kit kit;
    void TearDown() override { hvxSsmFreeLocalMacAcl(); }
    int load(const std::string &content)
    {
        kit.writeFile("/var/1x.conf", content);
        return hvxSsmInitStaticConf(nullptr);
    }
};

TEST_F(AclTest, PositiveAndNegativeLists)
{
    // Mode 1 admits the listed addresses: kA gives 1, kB gives 0. Mode 2 below turns the same list
    // round, so kA gives 0 and kB gives 1.
    ASSERT_EQ(load("localMacAcl=1\nlocalMacAclCount=1\nlocalMacAcl.1=00:11:22:33:44:55\n"), 0);
    EXPECT_EQ(hvxSsmLookupLocalMacAcl(kA), 1);
    EXPECT_EQ(hvxSsmLookupLocalMacAcl(kB), 0);
    ASSERT_EQ(load("localMacAcl=2\nlocalMacAclCount=1\nlocalMacAcl.1=00:11:22:33:44:55\n"), 0);
    EXPECT_EQ(hvxSsmLookupLocalMacAcl(kA), 0);
    EXPECT_EQ(hvxSsmLookupLocalMacAcl(kB), 1);
}

TEST_F(AclTest, EntriesOutOfOrderAreFound)
{
    // The entries stand in descending order, so a search that relies on sorted entries finds all
    // three only if loading has sorted them.
    ASSERT_EQ(load("localMacAcl=1\nlocalMacAclCount=3\nlocalMacAcl.1=0a:00:00:00:00:01\n"
                   "localMacAcl.2=00:11:22:33:44:56\nlocalMacAcl.3=00:11:22:33:44:55\n"),
              0);
    EXPECT_EQ(hvxSsmLocalMacAclCount(), 3);
    EXPECT_EQ(hvxSsmLookupLocalMacAcl(kA), 1);
    EXPECT_EQ(hvxSsmLookupLocalMacAcl(kB), 1);
    EXPECT_EQ(hvxSsmLookupLocalMacAcl(kC), 1);
    const uint8_t d[6] = {0x0a, 0, 0, 0, 0, 2};
    EXPECT_EQ(hvxSsmLookupLocalMacAcl(d), 0);
}

TEST_F(AclTest, ProblemsShrinkTheListOrTurnItOff)
{
    StderrCapture cap;
    // A count of 0 drops the mode to 0, and in mode 0 the lookup answers 1 even for an unlisted
    // address.
    ASSERT_EQ(load("localMacAcl=1\nlocalMacAclCount=0\n"), 0);
    EXPECT_EQ(hvxSsmLocalMacAclMode(), 0);
    EXPECT_NE(cap.text().find("No local MAC-ACLs provided! Disabling local MAC-ACL lookup!"), std::string::npos);
    EXPECT_EQ(hvxSsmLookupLocalMacAcl(kB), 1);

    ASSERT_EQ(load("localMacAcl=3\n"), 0);
    EXPECT_EQ(hvxSsmLocalMacAclMode(), 0);
    EXPECT_NE(cap.text().find("Ignoring bad value (3) for localMacAcl"), std::string::npos);

    // Entry 2 is absent and reading ends at the gap: entry 3 is well formed but not loaded, which
    // leaves 1 of 3 in force.
    ASSERT_EQ(load("localMacAcl=1\nlocalMacAclCount=3\nlocalMacAcl.1=00:11:22:33:44:55\n"
                   "localMacAcl.3=00:11:22:33:44:56\n"),
              0);
    EXPECT_EQ(hvxSsmLocalMacAclMode(), 1);
    EXPECT_EQ(hvxSsmLocalMacAclCount(), 1);
    EXPECT_NE(cap.text().find("Only 1 of 3 local MAC-ACL were successfully read!"), std::string::npos);

    // The first entry has three bytes instead of six. Nothing after it is taken, so the list is
    // empty and mode 2 falls back to 0.
    ASSERT_EQ(load("localMacAcl=2\nlocalMacAclCount=2\nlocalMacAcl.1=00:11:22\nlocalMacAcl.2=00:11:22:33:44:56\n"),
              0);
    EXPECT_EQ(hvxSsmLocalMacAclMode(), 0);
    EXPECT_NE(cap.text().find("could not be parsed - len not right"), std::string::npos);
}

TEST_F(AclTest, MissingFileKeepsThePreviousList)
{
    ASSERT_EQ(load("localMacAcl=1\nlocalMacAclCount=1\nlocalMacAcl.1=00:11:22:33:44:55\n"), 0);
    std::filesystem::remove(kit.root + "/var/1x.conf");
    EXPECT_NE(hvxSsmInitStaticConf(nullptr), 0);
    EXPECT_EQ(hvxSsmLocalMacAclMode(), 1);
    EXPECT_EQ(hvxSsmLookupLocalMacAcl(kB), 0);
}

} // namespace
