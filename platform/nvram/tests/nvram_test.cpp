// The file-backed store: values byte for byte, names as files, links never
// followed, handed-out texts kept valid, and the nvram command.
#include "nvram.h"

#include "file_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using hvxtest::slurp;
using hvxtest::spit;

// Checks the NVRAM store through its C functions, through the files behind them and through the
// nvram command. Each test gets its own empty directory as HVX_ROOT, which the store looks up
// again on every call and the command inherits, so tests share no values. The directory is removed
// after the test.
class NvramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/nvramtest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        setenv("HVX_ROOT", root.c_str(), 1);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Runs the nvram command; its standard output and exit status.
    std::pair<std::string, int> tool(const std::string &args)
    {
        // Standard error is dropped, so a case that ends in the usage line or an error text
        // expects empty output.
        std::string cmd = std::string(NVRAM_TOOL) + " " + args + " 2>/dev/null";
        FILE *p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        int st = pclose(p);
        // -1 stands for a command that did not exit by itself, which no real exit status (0 to
        // 255) can equal.
        return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
    }
    std::string root;
};

TEST_F(NvramTest, ValuesAreKeptByteForByteOneFilePerName)
{
    // Nothing has been set yet, so even the store's directory is absent; get reports that as no
    // value.
    EXPECT_EQ(nvram_get("wl_ssid"), nullptr);
    ASSERT_EQ(nvram_set("wl_ssid", "lab net\n"), 0);
    EXPECT_STREQ(nvram_get("wl_ssid"), "lab net\n");
    EXPECT_EQ(slurp(root + "/nvram/wl_ssid"), "lab net\n");
    // An empty value is still a value: get gives "" for it and NULL only when there is none.
    ASSERT_EQ(nvram_set("empty", ""), 0);
    EXPECT_STREQ(nvram_get("empty"), "");
    EXPECT_EQ(slurp(root + "/nvram/empty"), "");
    struct stat st {};
    ASSERT_EQ(stat((root + "/nvram/wl_ssid").c_str(), &st), 0);
    // The temporary file is created with mode 0600, and the rename keeps that mode under the final
    // name.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A value written by anyone else as a file is what get returns.
    spit(root + "/nvram/wan_proto", "pppoe");
    EXPECT_STREQ(nvram_get("wan_proto"), "pppoe");

    ASSERT_EQ(nvram_unset("wl_ssid"), 0);
    EXPECT_EQ(nvram_get("wl_ssid"), nullptr);
    EXPECT_EQ(access((root + "/nvram/wl_ssid").c_str(), F_OK), -1);
    // Unsetting a name without a value succeeds, because the state asked for already holds.
    EXPECT_EQ(nvram_unset("never_set"), 0);
}

TEST_F(NvramTest, HandedOutTextsStayValidAcrossOtherCalls)
{
    ASSERT_EQ(nvram_set("ddns_ipaddr", "10.0.0.1"), 0);
    ASSERT_EQ(nvram_set("ddns_cache", "1,10.0.0.1"), 0);
    const char *addr = nvram_get("ddns_ipaddr");
    const char *cache = nvram_get("ddns_cache");
    ASSERT_NE(addr, nullptr);
    ASSERT_NE(cache, nullptr);
    // Sets and unsets work on files only, so neither the hundred new names nor the unset below can
    // disturb the two texts held here.
    for (int i = 0; i < 100; ++i)
        nvram_set(("k" + std::to_string(i)).c_str(), "x");
    nvram_unset("ddns_cache");
    EXPECT_STREQ(addr, "10.0.0.1");
    EXPECT_STREQ(cache, "1,10.0.0.1");
    // Even the name's own new value leaves the old text readable.
    nvram_set("ddns_ipaddr", "10.0.0.2");
    // This get appends the new text behind the old one in the name's deque. push_back on a deque
    // does not move its elements, so addr still points at the first text.
    EXPECT_STREQ(nvram_get("ddns_ipaddr"), "10.0.0.2");
    EXPECT_STREQ(addr, "10.0.0.1");
}

TEST_F(NvramTest, LongNamesAndLargeValues)
{
    // 255 bytes is the longest name allowed. It can be written because the temporary file has a
    // short name of its own instead of the key plus a suffix.
    std::string longest(255, 'k');
    ASSERT_EQ(nvram_set(longest.c_str(), "v"), 0);
    EXPECT_STREQ(nvram_get(longest.c_str()), "v");
    // A value beyond the store's size is refused, whether set or found.
    std::string big(64 * 1024 + 1, 'x');
    EXPECT_EQ(nvram_set("big", big.c_str()), -1);
    // Writing the file directly goes round the check in nvram_set, so the size check on reading is
    // what has to refuse it.
    spit(root + "/nvram/big", big);
    EXPECT_EQ(nvram_get("big"), nullptr);
    // One byte less is 65536, exactly the limit, which is accepted.
    big.pop_back();
    ASSERT_EQ(nvram_set("big", big.c_str()), 0);
    EXPECT_EQ(std::string(nvram_get("big")), big);
}

TEST_F(NvramTest, UnusableNamesAreRefused)
{
    for (const char *bad : {"", ".", "..", ".hidden", "a/b", "../escape"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(nvram_set(bad, "v"), -1);
        EXPECT_EQ(nvram_get(bad), nullptr);
        EXPECT_EQ(nvram_unset(bad), -1);
    }
    // One byte over the longest name.
    EXPECT_EQ(nvram_set(std::string(256, 'n').c_str(), "v"), -1);
    EXPECT_EQ(nvram_set(nullptr, "v"), -1);
    EXPECT_EQ(nvram_set("ok", nullptr), -1);
    // "../escape" taken from the store's directory would land here; no file may appear.
    EXPECT_EQ(access((root + "/escape").c_str(), F_OK), -1);
}

TEST_F(NvramTest, LinkPlantedAtANameIsNeitherReadNorWrittenThrough)
{
    spit(root + "/secret", "do not touch");
    ASSERT_EQ(nvram_set("first", "1"), 0); // creates the directory
    ASSERT_EQ(symlink((root + "/secret").c_str(), (root + "/nvram/wl_key").c_str()), 0);
    // The store opens values with O_NOFOLLOW, so the link counts as no value.
    EXPECT_EQ(nvram_get("wl_key"), nullptr);
    // The rename replaces the link itself, so its target keeps its text and the name becomes a
    // regular file.
    ASSERT_EQ(nvram_set("wl_key", "0123456789"), 0);
    EXPECT_EQ(slurp(root + "/secret"), "do not touch");
    EXPECT_STREQ(nvram_get("wl_key"), "0123456789");
}

TEST_F(NvramTest, CommitAndLogmessageWriteThePlatformLog)
{
    ASSERT_EQ(nvram_set("ddns_status", "1"), 0);
    EXPECT_EQ(nvram_commit(), 0);
    logmessage("ddns", "ddns update ok");
    logmessage("x", "%d%%", 5);
    // The whole log is compared: commit writes its own line first, set writes none, and later
    // lines are appended in call order.
    EXPECT_EQ(slurp(root + "/var/log/messages"), "nvram: commit\nddns: ddns update ok\nx: 5%\n");
}

TEST_F(NvramTest, Tool)
{
    // The rows run in order against one store, so a later row depends on the sets and unsets
    // before it. Each row is a new process, so values pass between them only through the files.
    struct Case {
        std::string args, out;
        int status;
    } cases[] = {
        {"", "", 1},
        {"get wl_ssid", "", 1},
        {"set wl_ssid=my=net", "", 0},
        {"get wl_ssid", "my=net\n", 0},
        {"set 'wl_crypto=tkip+aes'", "", 0},
        {"set =x", "", 1},
        {"set noequals", "", 1},
        {"set a/b=1", "", 1},
        {"show", "wl_crypto=tkip+aes\nwl_ssid=my=net\n", 0},
        {"unset wl_ssid", "", 0},
        {"show", "wl_crypto=tkip+aes\n", 0},
        {"commit", "", 0},
        {"frob", "", 1},
        {"get", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        auto [out, status] = tool(c.args);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(status, c.status);
    }
    EXPECT_EQ(slurp(root + "/nvram/wl_crypto"), "tkip+aes");
}

} // namespace
