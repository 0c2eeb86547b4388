// The RADIUS client against FreeRADIUS, started here on a loopback port of
// this test's own network namespace; tshark captures the exchange and checks
// its authenticators with the shared secret.
#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "file_text.h"
#include "freeradius_conf.h"
#include "hvxAsfLog.h"
#include "hvxRad.h"
#include "pcapWriter.h"
#include "testUtil.h"

namespace {

const int kPort = 18120;
const int kMarkerPort = 18199;
const char *kSecret = "hvx-shared-Secret-0123456789";
const Bytes kSendKey = seq(0x00, 0x1f);
const Bytes kRecvKey = seq(0x20, 0x3f);
// Every wait follows its event and gives up after this many seconds, room
// for a loaded machine on which tshark alone takes tens of seconds to start;
// the test's CTest limit is above the sum of all its waits.
const int kWaitSeconds = 120;

bool hasText(const std::string &path, const std::string &text)
{
    auto all = hvxtest::slurp(path);
    return all && all->find(text) != std::string::npos;
}

std::string endOf(int status)
{
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(WEXITSTATUS(status));
}

// Polls `seen` every tenth of a second until it holds; fails naming `what`
// once the peer process `pid` has ended (it is then reaped, and -1) or after
// kWaitSeconds.
::testing::AssertionResult waitFor(const std::string &what, pid_t &pid, const std::function<bool()> &seen)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    for (;;) {
        if (seen()) return ::testing::AssertionSuccess();
        int st;
        if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            return ::testing::AssertionFailure() << "waiting for " << what << ": the peer ended with " << endOf(st);
        }
        if (std::chrono::steady_clock::now() >= end)
            return ::testing::AssertionFailure() << "waited " << kWaitSeconds << " s for " << what;
        usleep(100000);
    }
}

// Sends a datagram to the capture's marker port until tshark prints it, so
// the capture is known to be live (or drained) however loaded the machine is.
::testing::AssertionResult captureSaw(pid_t &tshark, const std::string &logPath, const std::string &marker)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kMarkerPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The summary line shows the port and the length, not the payload.
    std::string line = std::to_string(kMarkerPort) + " Len=" + std::to_string(marker.size()) + "\n";
    auto seen = waitFor("tshark to print the marker \"" + marker + "\"", tshark, [&] {
        sendto(s, marker.data(), marker.size(), 0, (sockaddr *)&to, sizeof to);
        return hasText(logPath, line);
    });
    close(s);
    return seen;
}

pid_t spawn(const std::vector<std::string> &args, const std::string &logPath)
{
    pid_t pid = fork();
    if (pid == 0) {
        FILE *f = fopen(logPath.c_str(), "w");
        if (f) {
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
        }
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Ends the peer with SIGTERM; one still running kWaitSeconds later is killed
// and named.
::testing::AssertionResult stop(pid_t &pid, const std::string &name)
{
    if (pid <= 0) return ::testing::AssertionSuccess();
    kill(pid, SIGTERM);
    int st;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            pid = -1;
            return ::testing::AssertionFailure() << name << " did not end within " << kWaitSeconds << " s of SIGTERM";
        }
        usleep(100000);
    }
    pid = -1;
    return ::testing::AssertionSuccess();
}

class FreeRadius : public ::testing::Test {
public:
    static std::string dir;
    static pid_t server, capture;

    static void SetUpTestSuite()
    {
        // Under HVX_ROOT: the namespace's tmpfs takes it with it however the
        // test ends.
        const char *root = getenv("HVX_ROOT");
        ASSERT_NE(nullptr, root) << "run through hvx-ns";
        std::string tmpl = std::string(root) + "/tmp/hvxssm-radius-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl.data())) << tmpl << ": " << strerror(errno);
        dir = tmpl;
        std::ofstream(dir + "/radiusd.conf") << hvxpeer::freeRadiusConf(dir, kSecret, R"(modules {
  pap {
  }
  files {
    filename = ${confdir}/users
  }
  eap {
    default_eap_type = md5
    timer_expire = 60
    max_sessions = 64
    md5 {
    }
  }
}
server default {
)" + hvxpeer::freeRadiusListen(kPort) + R"(  authorize {
    files
    eap {
      ok = return
    }
    pap
  }
  authenticate {
    Auth-Type PAP {
      pap
    }
    Auth-Type EAP {
      eap
    }
  }
  post-auth {
  }
}
)");
        std::ofstream(dir + "/users") << "alice Cleartext-Password := \"wonderland\"\n"
                                      << "\tMS-MPPE-Send-Key = 0x" << hexText(kSendKey) << ",\n"
                                      << "\tMS-MPPE-Recv-Key = 0x" << hexText(kRecvKey) << "\n";
        // -l -P: each captured packet's summary reaches the log at once, which
        // is how the marker datagrams below are seen.
        capture = spawn({"tshark", "-n", "-l", "-P", "-i", "lo", "-f",
                         "udp port " + std::to_string(kPort) + " or udp port " +
                             std::to_string(kMarkerPort),
                         "-w", dir + "/radius.pcap"},
                        dir + "/tshark.log");
        server = spawn({"freeradius", "-X", "-f", "-d", dir, "-n", "radiusd"}, dir + "/radiusd.log");
        ASSERT_TRUE(waitFor("FreeRADIUS to be ready", server,
                            [] { return hasText(dir + "/radiusd.log", "Ready to process requests"); }))
            << "; see " << dir << "/radiusd.log";
        // tshark says so once its capture runs; the marker proves it live.
        ASSERT_TRUE(waitFor("tshark to start capturing", capture,
                            [] { return hasText(dir + "/tshark.log", "Capturing on"); }))
            << "; see " << dir << "/tshark.log";
        ASSERT_TRUE(captureSaw(capture, dir + "/tshark.log", "live")) << "; see " << dir << "/tshark.log";
    }

    static void TearDownTestSuite()
    {
        EXPECT_TRUE(stop(server, "FreeRADIUS"));
        EXPECT_TRUE(stop(capture, "tshark"));
    }
};

std::string FreeRadius::dir;
pid_t FreeRadius::server = -1;
pid_t FreeRadius::capture = -1;

Bytes keyOf(tHvxAsfPacket *p)
{
    if (!p) return {};
    uint8_t *b;
    int n = hvxAsfPacketGetBytes(p, &b);
    return Bytes(b, b + n);
}

// The PAP requests are sent once, with the whole wait for their answers: a
// resend would be a request more in the capture that the last test counts.
TEST_F(FreeRadius, PapRightPasswordIsAcceptedWithItsKeys)
{
    tHvxRadMsg *resp = nullptr;
    ASSERT_EQ(0, hvxRadCheckPapPasswd("alice", "wonderland", "127.0.0.1", kPort, kSecret, kWaitSeconds,
                                      0, "hvx-ap", &resp));
    ASSERT_NE(nullptr, resp);
    EXPECT_EQ(HVX_RAD_CODE_ACCESS_ACCEPT, hvxRadGetCode(resp));
    tHvxAsfPacket *s, *r;
    hvxRadGetMsMppeKeys(resp, &s, &r);
    EXPECT_EQ(kSendKey, keyOf(s));
    EXPECT_EQ(kRecvKey, keyOf(r));
    hvxRadFree(resp);
}

TEST_F(FreeRadius, PapWrongPasswordIsRejected)
{
    tHvxRadMsg *resp = nullptr;
    EXPECT_EQ(HVX_RAD_RC_REJECTED, hvxRadCheckPapPasswd("alice", "looking-glass", "127.0.0.1", kPort,
                                                        kSecret, kWaitSeconds, 0, nullptr, &resp));
    ASSERT_NE(nullptr, resp);
    EXPECT_EQ(HVX_RAD_CODE_ACCESS_REJECT, hvxRadGetCode(resp));
    hvxRadFree(resp);
}

// One round of an EAP exchange: the request carries EAP-Message, the State of
// the previous answer and a Message-Authenticator.
tHvxRadMsg *eapRound(tHvxAsfIpc *h, const Bytes &eap, const Bytes &state)
{
    tHvxRadMsg *req = nullptr;
    int id = hvxRadNextId();
    EXPECT_GE(id, 0);
    EXPECT_EQ(0, hvxRadCreateRequest(&req, HVX_RAD_CODE_ACCESS_REQUEST, (uint8_t)id));
    hvxRadAddAttr(req, HVX_RAD_ATTR_USER_NAME, 5, "alice");
    hvxRadAddAttr(req, HVX_RAD_ATTR_NAS_IDENTIFIER, 6, "hvx-ap");
    hvxRadAddAttr(req, HVX_RAD_ATTR_EAP_MESSAGE, (int)eap.size(), eap.data());
    if (!state.empty()) hvxRadAddAttr(req, HVX_RAD_ATTR_STATE, (int)state.size(), state.data());
    EXPECT_EQ(0, hvxRadProtectRequest(req, (const uint8_t *)kSecret, (int)strlen(kSecret)));
    EXPECT_GT(hvxSsmSendRadiusRequest(h, req), 0);
    tHvxRadMsg *resp = nullptr;
    EXPECT_EQ(0, waitForRadiusResponse(h, kWaitSeconds, req, kSecret, &resp));
    hvxRadFree(req);
    return resp;
}

TEST_F(FreeRadius, EapMd5ExchangeEndsInAcceptWithKeys)
{
    tHvxAsfIpc *h = nullptr;
    ASSERT_EQ(0, connectToRadiusServer(&h, "127.0.0.1", kPort, nullptr));
    Bytes identity = cat(hex("0201000a01"), str("alice"));
    tHvxRadMsg *challenge = eapRound(h, identity, {});
    ASSERT_NE(nullptr, challenge);
    ASSERT_EQ(HVX_RAD_CODE_ACCESS_CHALLENGE, hvxRadGetCode(challenge));
    ASSERT_NE(nullptr, challenge->msgAuth);
    const uint8_t *eap, *st;
    int eapLen = hvxRadGetAttr(challenge, HVX_RAD_ATTR_EAP_MESSAGE, &eap);
    ASSERT_GE(eapLen, 6);
    ASSERT_EQ(1, eap[0]); // EAP-Request
    ASSERT_EQ(4, eap[4]); // MD5-Challenge
    int stLen = hvxRadGetAttr(challenge, HVX_RAD_ATTR_STATE, &st);
    ASSERT_GT(stLen, 0);
    Bytes state(st, st + stLen);
    // RFC 3748 section 5.4: MD5(identifier + password + challenge).
    uint8_t eapId = eap[1];
    Bytes challengeValue(eap + 6, eap + 6 + eap[5]);
    Bytes in = cat(cat(Bytes{eapId}, str("wonderland")), challengeValue);
    uint8_t digest[16];
    MD5(in.data(), in.size(), digest);
    Bytes answer = cat(Bytes{2, eapId, 0, 22, 4, 16}, Bytes(digest, digest + 16));
    hvxRadFree(challenge);

    tHvxRadMsg *accept = eapRound(h, answer, state);
    ASSERT_NE(nullptr, accept);
    EXPECT_EQ(HVX_RAD_CODE_ACCESS_ACCEPT, hvxRadGetCode(accept));
    eapLen = hvxRadGetAttr(accept, HVX_RAD_ATTR_EAP_MESSAGE, &eap);
    ASSERT_EQ(4, eapLen);
    EXPECT_EQ(3, eap[0]); // EAP-Success
    tHvxAsfPacket *s, *r;
    hvxRadGetMsMppeKeys(accept, &s, &r);
    EXPECT_EQ(kSendKey, keyOf(s));
    EXPECT_EQ(kRecvKey, keyOf(r));
    hvxRadFree(accept);
    hvxAsfIpcClose(h);
}

TEST_F(FreeRadius, TsharkValidatesTheCapturedAuthenticators)
{
    ASSERT_TRUE(captureSaw(capture, dir + "/tshark.log", "drained"));
    ASSERT_TRUE(stop(capture, "tshark"));
    std::string limit = std::to_string(kWaitSeconds);
    std::string out = runCommand(
        "timeout " + limit + " tshark -n -r " + dir + "/radius.pcap -d udp.port==" + std::to_string(kPort) +
        ",radius -o 'radius.shared_secret:" + kSecret + "' -o radius.validate_authenticator:TRUE"
        " -Y radius -T fields -E separator=, -e radius.code -e radius.authenticator.valid"
        " -e radius.authenticator.invalid -e radius.User_Password 2>/dev/null; [ $? != 124 ] || echo 'tshark did not"
        " read the capture within " + limit + " s'");
    std::istringstream lines(out);
    std::string line;
    int requests = 0, answers = 0;
    std::vector<std::string> passwords;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        std::string part;
        while (std::getline(ls, part, ',')) f.push_back(part);
        f.resize(4);
        if (f[0] == "1") {
            requests++;
            if (!f[3].empty()) passwords.push_back(f[3]);
        } else {
            answers++;
            EXPECT_EQ("1", f[1]) << "Response Authenticator not valid: " << line;
            EXPECT_EQ("0", f[2]) << line;
        }
    }
    EXPECT_EQ(4, requests) << out;
    EXPECT_EQ(4, answers) << out;
    EXPECT_EQ((std::vector<std::string>{"wonderland", "looking-glass"}), passwords) << out;
}

TEST_F(FreeRadius, WrongSharedSecretLooksLikeNoAnswer)
{
    tHvxRadMsg *resp = nullptr;
    EXPECT_EQ(HVX_RAD_RC_TIMEOUT, hvxRadCheckPapPasswd("alice", "wonderland", "127.0.0.1", kPort,
                                                       "not-the-secret", 1, 0, nullptr, &resp));
    EXPECT_EQ(nullptr, resp);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (system("command -v freeradius >/dev/null 2>&1 && command -v tshark >/dev/null 2>&1") != 0) {
        fprintf(stderr, "freeradius or tshark missing\n");
        return 77;
    }
    hvxAsfLogInit("hvxssm-radius", 6, 1);
    return RUN_ALL_TESTS();
}
