/*
 * Checks the helpers of hvxAsfUtils.h by their return codes and by what they leave in the caller's
 * buffers. The text and byte conversions run on memory alone, with buffers prefilled so that a
 * missing or surplus write shows. The pristine flag test points HVX_ROOT at a temporary directory
 * and walks the flag through absent, created and removed. The last test forks and learns through a
 * pipe what the daemonized process sees.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hvxAsfUtils.h"

TEST(Utils, HexText)
{
    uint8_t b[3] = {0x00, 0x1A, 0xFF};
    EXPECT_STREQ("00:1a:ff", hvxAsfHexStr(b, 3));
    EXPECT_STREQ("00-1a-ff", hvxAsfHexString(b, 3, '-'));
    EXPECT_STREQ("", hvxAsfHexStr(b, 0));
}

TEST(Utils, HexTextOfTheLargestInputStaysInItsBuffer)
{
    std::vector<uint8_t> big(2000, 0xAB);
    std::string text = hvxAsfHexStr(big.data(), (uint32_t)big.size());
    // Two digits and a separator for each byte but no separator after the last: 1,500 * 3 - 1 =
    // 4,499 characters.
    EXPECT_EQ(1500u * 3 - 1, text.size()); // the first 1,500 bytes
    EXPECT_EQ("ab:ab", text.substr(0, 5));
    EXPECT_EQ(':', text[text.size() - 3]);
}

TEST(Utils, Ascii2Hex)
{
    struct {
        const char *text;
        int maximum;
        int rc;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"00:11:22:33:44:55", 6, 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"00:11:22:33:44:55", 4, 4, {0x00, 0x11, 0x22, 0x33}},
        {"ab", 6, 1, {0xAB}},
        {"1ff", 6, 2, {0xFF}},           // the low byte of a wider group; the empty last group writes nothing
    };
    for (auto &c : cases) {
        // Zeroed and two bytes longer than the largest result, so the byte after the last group
        // can be read and shows any surplus write.
        uint8_t out[8] = {};
        EXPECT_EQ(c.rc, hvxAsfAscii2Hex(c.text, out, c.maximum)) << c.text;
        EXPECT_EQ(c.bytes, std::vector<uint8_t>(out, out + c.bytes.size())) << c.text;
        EXPECT_EQ(0, out[c.bytes.size()]) << "wrote past the groups: " << c.text;
    }
}

TEST(Utils, Str2MacAddr)
{
    const std::vector<uint8_t> expect{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    for (const char *text : {"00-11-22-33-44-55", "00.11.22.33.44.55", "00:11:22:33:44:55", "001122334455"}) {
        // Filled with 9 so that the leading 0x00 of the expected address proves a write.
        uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
        hvxAsfStr2MacAddr(text, mac);
        EXPECT_EQ(expect, std::vector<uint8_t>(mac, mac + 6)) << text;
    }
    uint8_t mac[6] = {};
    EXPECT_EQ(1, hvxAsfStr2MacAddr("aa:bb", mac));
    EXPECT_EQ(0, hvxAsfStr2MacAddr("a:b:c:d:e:f", mac));
    EXPECT_EQ(12, hvxAsfStr2MacAddr("zz1122334455", mac));
    EXPECT_EQ(0, mac[0]);
}

TEST(Utils, SmallHelpers)
{
    uint8_t b[4];
    EXPECT_EQ(2, hvxAsfHex2Bytes("0aFf", b, 4));
    EXPECT_EQ(0xFF, b[1]);
    EXPECT_EQ(-3, hvxAsfHex2Bytes("0g", b, 4));
    EXPECT_EQ(0, hvxAsfStrLen(nullptr));
    EXPECT_EQ(1, hvxAsfIsNotZeroOrAllOnes(5));
    EXPECT_EQ(0, hvxAsfIsNotZeroOrAllOnes(0xFFFFFFFF));
    hvxAsfMemCopy(b, nullptr, 4);
    EXPECT_EQ(0, b[1]);
}

TEST(Utils, PristineFlagUnderRoot)
{
    char tmpl[] = "/tmp/hvxrootXXXXXX";
    // mkdtemp puts the name it chose in place of the X's, hence the writable array.
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string root = tmpl;
    struct Removed { // an ASSERT's way out too
        std::string dir;
        ~Removed()
        {
            unsetenv("HVX_ROOT");
            std::filesystem::remove_all(dir);
        }
    } removed{root};
    setenv("HVX_ROOT", root.c_str(), 1);
    EXPECT_EQ(0, hvxAsfPristineFlagExists());
    EXPECT_EQ(-1, hvxAsfCreatePristineFlag()); // no directory yet
    std::string mk = "mkdir -p " + root + "/hvx/config/dynamic";
    ASSERT_EQ(0, std::system(mk.c_str()));
    EXPECT_EQ(0, hvxAsfCreatePristineFlag());
    EXPECT_EQ(1, hvxAsfPristineFlagExists());
    EXPECT_EQ(0, access((root + HVX_ASF_PRISTINE_FLAG).c_str(), F_OK));
    hvxAsfRemovePristineFlag();
    EXPECT_EQ(0, hvxAsfPristineFlagExists());
}

TEST(Utils, DaemonizeParentExitsZeroChildOutputGoesToDevNull)
{
    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        // A high descriptor number keeps the pipe clear of the standard ones, which the call below
        // redirects.
        int keep = dup2(pipefd[1], 100);
        hvxAsfDaemonize();
        char link[64] = {};
        // readlink adds no terminator, so its result is taken as the length.
        ssize_t n = readlink("/proc/self/fd/1", link, sizeof link - 1);
        std::string report = (n > 0 ? std::string(link, n) : "?") + (getsid(0) == getpid() ? " leader" : " member");
        // _exit leaves without the exit handlers and buffered output inherited from the test
        // runner.
        if (write(keep, report.c_str(), report.size()) < 0)
            _exit(3);
        _exit(0);
    }
    // While the parent holds a write end, the read loop below would never see the end of the pipe.
    close(pipefd[1]);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    char buf[128] = {};
    std::string got;
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        got.append(buf, n);
    close(pipefd[0]);
    EXPECT_EQ("/dev/null leader", got);
}
