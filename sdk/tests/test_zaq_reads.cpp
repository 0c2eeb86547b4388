// The authentication agent reads what the library writes: a /var/1x.conf
// built only through the library is read by the real zaq, and a commit makes
// it read the file again.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>

#include "sdk_test_util.h"

namespace {

using namespace sdktest;

class ZaqReads : public SdkFiles {
protected:
    void SetUp() override
    {
        SdkFiles::SetUp();
        const char *bin = std::getenv("HVX_BIN");
        ASSERT_NE(nullptr, bin);
        zaqBin = std::string(bin) + "/zaq";
        if (access(zaqBin.c_str(), X_OK) != 0)
            GTEST_SKIP() << "zaq is not built";
        system("ip link add wlan0 type veth peer name wlpeer0 2>/dev/null; ip link set wlan0 up");
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void start()
    {
        logPath = rooted("/tmp/zaq.log");
        pid = fork();
        if (pid == 0) {
            int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(zaqBin.c_str(), "zaq", "-d", "-v", "7", (char *)nullptr);
            _exit(127);
        }
        ASSERT_TRUE(waitLog("Started AA"));
    }

    bool waitLog(const std::string &text, size_t from = 0, int ms = 5000)
    {
        for (int waited = 0; waited < ms; waited += 20) {
            std::ifstream f(logPath);
            std::stringstream s;
            s << f.rdbuf();
            if (s.str().find(text, from) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    size_t logSize()
    {
        std::ifstream f(logPath, std::ios::ate);
        return (size_t)f.tellg();
    }

    std::string zaqBin, logPath;
    pid_t pid = -1;
};

TEST_F(ZaqReads, FileWrittenByTheLibrary)
{
    // Start from the empty file an operator's reset might leave, then build
    // everything through the library.
    writeFile(kAa, "openAccessEnabled=true\nwpaEnabled=false\nwepEnabled=false\n");
    writeFile(kVem, "concatenationMode=0\n");
    ASSERT_EQ(0, hvxSdkSetSecModeOpen(0));
    ASSERT_EQ(0, hvxSdkSetSecModeWpa(3, 1, 2));
    ASSERT_EQ(0, hvxSdkSetWpaPsk("correct horse battery"));
    ASSERT_EQ(0, hvxSdkSetSsid("Lab Net 5"));
    tHvxSdkSecTimeouts t{3600, 600};
    ASSERT_EQ(0, hvxSdkSetSecTimeouts(&t));
    tHvxSdkRadiusServer s{};
    std::strcpy(s.serverName, "127.0.0.1");
    s.port = 1645;
    std::strcpy(s.secret, "s3cret with blanks");
    ASSERT_EQ(0, hvxSdkSetRadiusConf(4, 2, 0, 1, &s));

    start();
    EXPECT_TRUE(waitLog("Config key radiusServer.1 => 127.0.0.1"));
    // The agent shows the secret only as set; the file holds it whole.
    EXPECT_TRUE(waitLog("Config key radiusSecret.1 => set"));
    EXPECT_NE(std::string::npos, readFile(kAa).find("radiusSecret.1=s3cret with blanks\n"));
    EXPECT_TRUE(waitLog("Read SSID Lab Net 5 and a WPA pre-shared key"));

    // A commit makes the agent clear its state and read the changed file.
    ASSERT_EQ(0, hvxSdkSetSsid("Second"));
    strcpy(s.serverName, "127.0.0.2");
    ASSERT_EQ(0, hvxSdkSetRadiusConf(4, 2, 0, 1, &s));
    size_t from = logSize();
    ASSERT_EQ(0, hvxSdkCommitAll());
    EXPECT_TRUE(waitLog("Will clear all configuration", from));
    EXPECT_TRUE(waitLog("Config key radiusServer.1 => 127.0.0.2", from));
    EXPECT_TRUE(waitLog("Read SSID Second and a WPA pre-shared key", from));
}

TEST_F(ZaqReads, StaticWepKeys)
{
    writeFile(kAa, "openAccessEnabled=false\nwpaEnabled=false\nwepEnabled=false\n");
    writeFile(kVem, "concatenationMode=0\n");
    ASSERT_EQ(0, hvxSdkSetSecModeWep(1, 13, 2, nullptr, "0123456789abcdef0123456789", nullptr, nullptr));
    start();
    EXPECT_TRUE(waitLog("Read WEP key 2 of len 104"));
    EXPECT_TRUE(waitLog("Read WEP default key id: 2"));
}

} // namespace
