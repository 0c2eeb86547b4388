// zaq as a real process in a private namespace: this test plays the radio
// manager (UDP over loopback, published in the port map) and the kernel side
// (a netlink socket at the HVX_NL_PEER port id that records what it gets).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_proc.h"
#include "hvxAsf.h"
#include "sta_model.h"
#include "marked_socket.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string env(const char *name, const char *def = "")
{
    const char *v = getenv(name);
    return v ? v : def;
}

std::string rooted(const std::string &path) { return env("HVX_ROOT") + path; }

// A file that does not exist reads as empty, so callers can poll a log before the agent has
// created it.
std::string readFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The socket only carries the ioctl. The request starts out zeroed.
Bytes wlan0Mac()
{
    int sd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr = {};
    strcpy(ifr.ifr_name, "wlan0");
    ioctl(sd, SIOCGIFHWADDR, &ifr);
    close(sd);
    return Bytes(ifr.ifr_hwaddr.sa_data, ifr.ifr_hwaddr.sa_data + 6);
}

// Base of all the suites here. Each test runs an agent process of its own, while the two sockets
// that play its peers are static and live as long as the test process, so start() has to clear
// them of the previous test's messages.
class Zaq : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The derived suites inherit this function and googletest runs it for each of them; a
        // second run would fail on the existing wlan0.
        if (nl >= 0)
            return; // shared by every suite of this process
        ASSERT_EQ(0, system("ip link add wlan0 type veth peer name wlpeer0 && ip link set wlan0 up"));
        nl = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_USERSOCK);
        ASSERT_GE(nl, 0);
        struct sockaddr_nl snl = {};
        snl.nl_family = AF_NETLINK;
        // The agent sends to a port id it knows beforehand, so the socket must bind exactly that
        // one.
        snl.nl_pid = hvxAsfNlPeerPortId();
        ASSERT_EQ(0, bind(nl, reinterpret_cast<sockaddr *>(&snl), sizeof snl));
        vem = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in sin = {};
        // The bind picks the port; getsockname then tells which one, for the port map entry where
        // the agent looks up the radio manager.
        ASSERT_EQ(0, hvxAsfIpcBindLoopback(vem));
        socklen_t len = sizeof sin;
        getsockname(vem, reinterpret_cast<sockaddr *>(&sin), &len);
        ASSERT_EQ(0, hvxAsfPmSet(5000002, 1001, 17, ntohs(sin.sin_port)));
    }

    void TearDown() override { stop(); }

    // Starts an agent on this configuration and returns once it has published its port and logged
    // that it started. Extra options follow the usual ones.
    void start(const std::string &conf, std::vector<std::string> extra = {})
    {
        std::ofstream(rooted("/var/1x.conf")) << conf;
        // The previous agent was ended with SIGKILL and could not withdraw its entry. Left in
        // place, it would satisfy the wait below with a dead port.
        hvxAsfPmUnSet(5000003, 1001, 17);
        logPath = rooted("/tmp/zaq.log");
        zaq = e2e::Program(launch(extra, logPath), "zaq");
        ASSERT_TRUE(e2e::waitUntil("zaq's port in the port map",
                                   [] { return hvxAsfPmGetPort("127.0.0.1", 5000003, 1001, 17) > 0; }));
        zaqPort = hvxAsfPmGetPort("127.0.0.1", 5000003, 1001, 17);
        ASSERT_GT(zaqPort, 0);
        ASSERT_TRUE(waitLog("Started AA"));
        // Messages the previous test did not read are still queued on the shared sockets.
        drain();
    }

    // zaq with those options after its usual ones, named "zaq" in its
    // argument list (its usage text says so).
    static pid_t launch(const std::vector<std::string> &extra, const std::string &out)
    {
        // -d keeps the agent in the foreground, so the launched process is the one to signal and
        // wait for. Level 7 lets through the log lines that the tests look for.
        std::vector<std::string> args = {"zaq", "-d", "-v", "7"};
        args.insert(args.end(), extra.begin(), extra.end());
        return e2e::launch(args, out, {}, env("HVX_BIN") + "/zaq");
    }

    void stop() { e2e::finish(zaq, SIGKILL); }

    // zaq's line `text` in its log past `from`, however long a busy
    // machine holds zaq.
    ::testing::AssertionResult waitLog(const std::string &text, size_t from = 0)
    {
        return e2e::waitUntil("zaq's line \"" + text + "\"",
                              [&] { return readFile(logPath).find(text, from) != std::string::npos; });
    }

    // Puts the 4-byte header before the body: type, then a length that includes the header itself,
    // so a 4-byte body is sent with length 8.
    void sendZaq(uint16_t type, const Bytes &body)
    {
        Bytes msg(4);
        hvxAsfPut16(&msg[0], type);
        hvxAsfPut16(&msg[2], (uint16_t)(body.size() + 4));
        msg.insert(msg.end(), body.begin(), body.end());
        struct sockaddr_in sin = {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons((uint16_t)zaqPort);
        hvxAsfIpcSendTo(vem, msg.data(), (int)msg.size(), &sin);
    }

    // One datagram, or empty when none comes within ms milliseconds or the read fails. With 0 it
    // only looks at what is already there.
    static Bytes recvOn(int sd, int ms)
    {
        struct pollfd pfd = {sd, POLLIN, 0};
        if (poll(&pfd, 1, ms) <= 0)
            return {};
        Bytes buf(4096);
        ssize_t n = hvxtest::recvAsOwner(sd, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? (size_t)n : 0);
        return buf;
    }

    // Whether a message of that type from the agent has come (into *got),
    // skipping others.
    static bool took(uint16_t type, Bytes *got)
    {
        // Messages of other types are consumed on the way and cannot be asked for later, so a test
        // must ask in the order in which the agent sends.
        for (Bytes m; !(m = recvOn(vem, 0)).empty();) {
            if (m.size() >= 4 && hvxAsfGet16(m.data()) == type) {
                *got = std::move(m);
                return true;
            }
        }
        return false;
    }

    // The next message of that type from the agent; empty (a failure of
    // the test) when none comes.
    Bytes recvVem(uint16_t type)
    {
        Bytes got;
        char what[48];
        snprintf(what, sizeof what, "zaq's message 0x%04x", type);
        auto came = e2e::waitUntil(what, [&] { return took(type, &got); });
        if (!came)
            ADD_FAILURE() << came.message();
        return got;
    }

    // The same within `ms`, a window for what must not come: empty when
    // none came.
    Bytes recvVem(uint16_t type, int ms)
    {
        Bytes got;
        (void)e2e::waitFor([&] { return took(type, &got); }, ms);
        return got;
    }

    // The next message the agent sends to the kernel side; empty (a failure
    // of the test) when none comes.
    static Bytes recvNl()
    {
        Bytes got;
        auto came = e2e::waitUntil("zaq's netlink message", [&] { return !(got = recvOn(nl, 0)).empty(); });
        if (!came)
            ADD_FAILURE() << came.message();
        return got;
    }

    void drain()
    {
        while (!recvOn(vem, 0).empty()) {
        }
        while (!recvOn(nl, 0).empty()) {
        }
    }

    // Radio id, interface name padded with zeros to 16 bytes, then the BSSID: 24 bytes in all.
    static Bytes radioBody(uint16_t radioId, const Bytes &bssid)
    {
        Bytes b(2 + 16, 0);
        hvxAsfPut16(b.data(), radioId);
        memcpy(&b[2], "wlan0", 5);
        b.insert(b.end(), bssid.begin(), bssid.end());
        return b;
    }

    // Association request of station 02:00:00:00:00:09 with id 2, laid out as in
    // PskStation::authReq: the SSID follows its length, and the final two zero bytes say that no
    // element follows.
    static Bytes staAuthBody(const Bytes &bssid)
    {
        Bytes b = {0, 2, 2, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0};
        b.insert(b.end(), bssid.begin(), bssid.end());
        b.push_back(0);
        b.push_back(6);
        for (char c : std::string("HvxNet"))
            b.push_back((uint8_t)c);
        b.push_back(0);
        b.push_back(0);
        return b;
    }

    // Asks for the radio's security settings and returns the answer. Until this has been done, the
    // agent does not answer a station request for the radio.
    Bytes configureRadio()
    {
        sendZaq(0x0600, radioBody(0, bssid));
        return recvVem(0x0601);
    }

    static int nl, vem;
    e2e::Program zaq;
    int zaqPort = 0;
    std::string logPath;
    // Read when the fixture object is made, which is after SetUpTestSuite has created wlan0.
    Bytes bssid = wlan0Mac();
};
int Zaq::nl = -1;
int Zaq::vem = -1;

// The pass-phrase and SSID must stay equal to those PskStation gives its station model, or the two
// sides derive different keys.
const char *kWpa2Psk =
    "wpaEnabled=true\nopenAccessEnabled=false\nmixedIeMode=2\nwpaPsk=\"password\"\nssid=\"IEEE\"\n";

// A configuration file and what the answer must contain for it: the items, the information element
// (empty for none) and the security mode.
struct SecCfgCase {
    const char *name;
    std::string conf;
    Bytes items;
    Bytes ie;
    uint32_t secMode;
};

// A 12-byte item: id, length of the value (4) and the value, each 32 bits.
Bytes item(uint32_t id, uint32_t value)
{
    Bytes b(12);
    hvxAsfPut32(&b[0], id);
    hvxAsfPut32(&b[4], 4);
    hvxAsfPut32(&b[8], value);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class SecCfg : public Zaq, public ::testing::WithParamInterface<SecCfgCase> {};

TEST_P(SecCfg, AnsweredWithItemsElementAndSecMode)
{
    const auto &c = GetParam();
    start(c.conf);
    Bytes rsp = configureRadio();
    ASSERT_GE(rsp.size(), 12u);
    EXPECT_EQ(rsp.size(), hvxAsfGet16(&rsp[2]));
    EXPECT_EQ(0, hvxAsfGet16(&rsp[4]));
    EXPECT_EQ(bssid, Bytes(rsp.begin() + 6, rsp.begin() + 12));
    // Two variable parts follow, each after its own 16-bit length, and the mode comes last. For
    // wpa2psk the items take 36 bytes and the element 22, so the mode is at byte 74 of 78.
    size_t n = hvxAsfGet16(&rsp[12]);
    // Asserted rather than expected, because the offsets below are computed from this length.
    ASSERT_EQ(c.items.size(), n);
    EXPECT_EQ(c.items, Bytes(rsp.begin() + 14, rsp.begin() + 14 + (long)n));
    size_t m = hvxAsfGet16(&rsp[14 + n]);
    ASSERT_EQ(c.ie.size(), m);
    EXPECT_EQ(c.ie, Bytes(rsp.begin() + 16 + (long)n, rsp.begin() + 16 + (long)(n + m)));
    ASSERT_EQ(rsp.size(), 20 + n + m);
    EXPECT_EQ(c.secMode, hvxAsfGet32(&rsp[16 + n + m]));
}

// In the WEP case the key item has length 5 but takes 8 bytes of value, filled up with zeros. The
// open case is an empty file, so it shows the defaults.
INSTANTIATE_TEST_SUITE_P(
    Configurations, SecCfg,
    ::testing::Values(
        SecCfgCase{"wpa2psk", kWpa2Psk, cat({item(65, 0), item(66, 1), item(69, 1)}),
                   {0x30, 0x14, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 2, 0, 0},
                   0x80080040},
        SecCfgCase{"staticwep",
                   "wepKeyLen=5\nwepKey.2=0a:0b:0c:0d:0e\nwepDefaultKey=2\nopenAccessEnabled=false\nwepEnabled=true\n",
                   cat({item(16, 1), {0, 0, 0, 13, 0, 0, 0, 5, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0, 0, 0}, item(65, 1),
                        item(66, 1), item(69, 1)}),
                   {}, 0x40070002},
        SecCfgCase{"open", "", item(69, 0), {}, 0x40010001}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Zaq, EnableInstallsFilterAndSendsRenewedGroupKeys)
{
    // A one-second group key timeout lets two renewals happen within the test.
    start(std::string(kWpa2Psk) + "groupKeyTimeout=1\n");
    ASSERT_FALSE(configureRadio().empty());
    sendZaq(0x0602, radioBody(0, bssid));
    Bytes fil = recvNl();
    ASSERT_EQ(76u, fil.size());
    uint32_t len;
    uint16_t family;
    // The netlink header is in host byte order and is copied out as it is; the fields after it are
    // read big-endian.
    memcpy(&len, fil.data(), 4);
    memcpy(&family, fil.data() + 4, 2);
    EXPECT_EQ(76u, len);
    EXPECT_EQ(18, family);
    EXPECT_EQ(0x1304, hvxAsfGet16(&fil[20]));
    EXPECT_EQ(0, memcmp(&fil[28], "wlan0\0", 6));
    EXPECT_EQ(3u, hvxAsfGet32(&fil[48]));
    EXPECT_EQ(0x888Eu, hvxAsfGet32(&fil[64]));
    // The port id at which the agent expects frame indications; without it the kernel side could
    // not send to the agent.
    uint32_t agentPid = hvxAsfGet32(&fil[52]);

    // The first key has id 1 and each renewal switches to the other id, so stations can keep the
    // old key while the new one is handed out.
    for (uint8_t keyId : {1, 2, 1}) {
        Bytes key = recvVem(0x0604);
        // 4 bytes of header, 2 of radio id and 40 of key block. The 38 at byte 6 counts what
        // follows it, and the 16 key bytes start at byte 30.
        ASSERT_EQ(4u + 2 + 40, key.size()) << int(keyId);
        EXPECT_EQ(0, hvxAsfGet16(&key[4]));
        EXPECT_EQ(38, hvxAsfGet16(&key[6]));
        EXPECT_EQ(4u, hvxAsfGet32(&key[8])); // aes
        EXPECT_EQ(1, key[12]);
        EXPECT_EQ(keyId, key[13]);
        EXPECT_EQ(0, key[14]);                // group
        EXPECT_EQ(1, key[27]);                // for the stations of an AP radio
        EXPECT_EQ(16, hvxAsfGet16(&key[28]));
    }

    // Frame indications from the kernel side: a truncated one is refused.
    Bytes ind(90, 0);
    hvxAsfPut16(&ind[20], 0x1310);
    // The frame would start 8 bytes after byte 76 and run for 60, to byte 144, but the message has
    // only 90.
    hvxAsfPut16(&ind[80], 60);
    hvxAsfPut16(&ind[82], 8);
    uint32_t indLen = (uint32_t)ind.size();
    memcpy(ind.data(), &indLen, 4);
    struct sockaddr_nl to = {};
    to.nl_family = AF_NETLINK;
    to.nl_pid = agentPid;
    sendto(nl, ind.data(), ind.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    // 4880 is 0x1310, the type written above. The log line is how the test sees the refusal.
    EXPECT_TRUE(waitLog("Ignoring bad netlink data packet of type 4880 with data len 60  and frameOffset 8"));
}

struct ResetCase {
    const char *name;
    int how; // 0 SIGHUP, 1 commit, 2 SYS_READY
    const char *logLine;
};

// Runs the same check for each of the three ways to make the agent drop its configuration.
class Reset : public Zaq, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(Reset, ForgetsRadiosUntilAskedAgain)
{
    start(kWpa2Psk);
    ASSERT_FALSE(configureRadio().empty());
    // A known radio: the request is answered (refused, as no station is made here).
    sendZaq(0x0606, staAuthBody(bssid));
    Bytes rsp = recvVem(0x0607);
    ASSERT_FALSE(rsp.empty());
    // The status field of the answer. That an answer comes at all shows that the radio is known;
    // the 3 is the refusal.
    EXPECT_EQ(3u, hvxAsfGet32(&rsp[14]));

    // Lines before this point belong to the start-up or the first request; the waits below must be
    // met by new ones.
    size_t mark = readFile(logPath).size();
    switch (GetParam().how) {
    case 0: kill(zaq, SIGHUP); break;
    case 1: sendZaq(0x2902, {}); break;
    default: sendZaq(0x1607, {0, 0x4c, 0x4b, 0x42}); break; // 5000002
    }
    // A signal and a datagram have no order between them, so the reset must be seen in the log
    // before the next request is sent.
    ASSERT_TRUE(waitLog(GetParam().logLine, mark));
    sendZaq(0x0606, staAuthBody(bssid));
    // Silence alone could also mean a slow agent; the log line after it proves that the request
    // was read and turned away.
    EXPECT_TRUE(recvVem(0x0607, 700).empty());
    EXPECT_TRUE(waitLog("radioId 0 used for PAE is not yet configured!", mark));
    EXPECT_FALSE(configureRadio().empty());
}

INSTANTIATE_TEST_SUITE_P(Triggers, Reset,
                         ::testing::Values(ResetCase{"sighup", 0, "Will clear all configuration"},
                                           ResetCase{"commit", 1, "Will clear all configuration"},
                                           ResetCase{"sysready", 2, "Received SYSREADY from VEM"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Zaq, LogLevelRequestChangesTheLevel)
{
    start("");
    // The level is a 32-bit big-endian number.
    Bytes six = {0, 0, 0, 6}, five = {0, 0, 0, 5};
    sendZaq(0x0030, six);
    ASSERT_TRUE(waitLog("Will change log level from 7 to 6"));
    sendZaq(0x0030, five);
    // The line is written while the old level still holds, which is why the step from 6 to 5
    // appears.
    ASSERT_TRUE(waitLog("Will change log level from 6 to 5"));
    sendZaq(0x0030, six); // the line is below level 5 now: not written
    sendZaq(0x0030, six);
    // Shows that the unlogged request did take effect: the level was already 6 when this one came.
    ASSERT_TRUE(waitLog("Will change log level from 6 to 6"));
    EXPECT_EQ(std::string::npos, readFile(logPath).find("from 5 to 6"));
    size_t mark = readFile(logPath).size();
    sendZaq(0x0030, {0, 1}); // too short: ignored
    // The old level in this line is still 6, so the two-byte request before it changed nothing.
    sendZaq(0x0030, six);
    ASSERT_TRUE(waitLog("Will change log level from 6 to 6", mark));
}

TEST_F(Zaq, LogLevelOutsideZeroToSevenIsRefused)
{
    start("");
    size_t mark = readFile(logPath).size();
    sendZaq(0x0030, {0, 0, 0, 8});
    ASSERT_TRUE(waitLog("Log level request 8 refused: levels are 0 to 7", mark));
    // The level is read as a signed number, so these bytes are -64 and must fail the lower bound.
    sendZaq(0x0030, {0xff, 0xff, 0xff, 0xc0}); // -64
    ASSERT_TRUE(waitLog("Log level request -64 refused: levels are 0 to 7", mark));
    sendZaq(0x0030, {0x7f, 0xff, 0xff, 0xff});
    ASSERT_TRUE(waitLog("Log level request 2147483647 refused: levels are 0 to 7", mark));
    // The agent is alive and its level is still 7.
    sendZaq(0x0030, {0, 0, 0, 6});
    ASSERT_TRUE(waitLog("Will change log level from 7 to 6", mark));
    EXPECT_EQ(std::string::npos, readFile(logPath).find("Will change log level from 7 to 8"));
}

// A datagram larger than the agent's buffer is dropped; the line says why,
// not what an earlier system call left in errno.
TEST_F(Zaq, OversizedDatagramIsReportedAsTooLong)
{
    start("");
    size_t mark = readFile(logPath).size();
    // With the header this makes 2004 bytes. The text expected below is the one for EMSGSIZE.
    sendZaq(0x0030, Bytes(2000, 0));
    ASSERT_TRUE(waitLog("Could not read IPC packet: Message too long", mark)) << readFile(logPath).substr(mark);
    sendZaq(0x0030, {0, 0, 0, 6}); // still serving
    ASSERT_TRUE(waitLog("Will change log level from 7 to 6", mark));
}

TEST_F(Zaq, MalformedFileGivesDefaults)
{
    start("garbage without equals\n===\nwpaEnabled=maybe\nradiusServer.1=10.1.2.3\nradiusPort.1=abc\n");
    EXPECT_TRUE(waitLog("Config key radiusSecret.1 => not set (default)"));
    EXPECT_TRUE(waitLog("Read SSID HvxNet"));
    Bytes rsp = configureRadio();
    ASSERT_FALSE(rsp.empty());
    // The mode is the last field of the answer. It equals that of the open case, so
    // "wpaEnabled=maybe" did not switch WPA on.
    EXPECT_EQ(0x40010001u, hvxAsfGet32(&rsp[rsp.size() - 4]));
}

// Bad options, -h and a missing configuration file must each end the process. It is launched
// without start(), since no port will ever be published; waitpid returns only if the agent gives
// up by itself.
TEST_F(Zaq, FailedStartExitsWith255)
{
    struct Case {
        std::vector<std::string> args;
        const char *text;
    };
    std::string path = rooted("/tmp/start.log");
    for (const Case &c : {Case{{"-c"}, "Usage: zaq"}, Case{{"-h"}, "Usage: zaq"},
                          Case{{"-i", rooted("/var/absent.conf")}, "zaqInitConfig failed with error code: "}}) {
        pid_t p = launch(c.args, path);
        int status = 0;
        waitpid(p, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        // exit(-1) keeps only the low 8 bits of the status, which gives 255.
        EXPECT_EQ(255, WEXITSTATUS(status)) << c.args[0];
        EXPECT_NE(std::string::npos, readFile(path).find(c.text)) << readFile(path);
    }
}

// The usage text says which option it refused and why.
TEST_F(Zaq, UsageNamesTheRefusedOption)
{
    struct Case {
        std::vector<std::string> args;
        const char *text;
    };
    std::string path = rooted("/tmp/usage.log");
    // The newline in each text pins the end of the line as well. "-1" is taken by getopt as the
    // value of -v despite its dash, so it is refused as a level and not as an option.
    for (const Case &c : {Case{{"-c"}, "zaq: unknown option -c\n"}, Case{{"-v"}, "zaq: option -v needs a value\n"},
                          Case{{"-v", "9"}, "zaq: log level \"9\" refused: levels are 0 to 7\n"},
                          Case{{"-v", "-1"}, "zaq: log level \"-1\" refused: levels are 0 to 7\n"},
                          Case{{"-v", "six"}, "zaq: log level \"six\" refused: levels are 0 to 7\n"},
                          Case{{"-d", "-x"}, "zaq: unknown option -x\n"}}) {
        pid_t p = launch(c.args, path);
        int status = 0;
        waitpid(p, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(255, WEXITSTATUS(status)) << c.args[0];
        std::string out = readFile(path);
        EXPECT_NE(std::string::npos, out.find(c.text)) << out;
        EXPECT_NE(std::string::npos, out.find("Usage: zaq")) << out;
    }
    // -h asks for the text: no complaint
    pid_t p = launch({"-h"}, path);
    int status = 0;
    waitpid(p, &status, 0);
    // Refusals begin with "zaq: ", while the usage line has "zaq" followed by a blank, so this
    // finds complaints only.
    EXPECT_EQ(std::string::npos, readFile(path).find("zaq: ")) << readFile(path);
}

// ---- WPA/WPA2-PSK stations, with the independent station model as peer ----

struct PskCase {
    const char *name;
    std::string conf;
    bool wpa2;
    hvxpeer::Cipher cipher;
    // The cipher number the agent must put into the key block it reports, as opposed to the cipher
    // the station model uses.
    uint32_t keyBlockCipher;
};

// Puts the test between the agent and a station model. Frames the agent sends to the driver go to
// the model, whose replies return as indications from the kernel side, while key reports arrive on
// the radio manager's socket.
class PskStation : public Zaq, public ::testing::WithParamInterface<PskCase> {
protected:
    static constexpr uint8_t kSta[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};

    // Brings the radio up and keeps what the tests need later: the agent's port id from the filter
    // request, and the first group key with its id from the key message.
    void SetUp() override
    {
        const auto &c = GetParam();
        start(c.conf);
        ASSERT_FALSE(configureRadio().empty());
        sendZaq(0x0602, radioBody(0, bssid));
        Bytes fil = recvNl();
        ASSERT_EQ(76u, fil.size());
        agentPid = hvxAsfGet32(&fil[52]);
        Bytes key = recvVem(0x0604);
        ASSERT_GE(key.size(), 30u);
        groupKey.assign(key.begin() + 30, key.end());
        groupKeyId = key[13];

        hvxpeer::StaConfig cfg;
        cfg.passphrase = "password";
        cfg.ssid = "IEEE";
        std::copy(bssid.begin(), bssid.end(), cfg.aa.begin());
        std::copy(kSta, kSta + 6, cfg.spa.begin());
        cfg.wpa2 = c.wpa2;
        // The model uses one cipher for both keys, and the element built below has to name the
        // same.
        cfg.pairwise = cfg.group = c.cipher;
        sta = std::make_unique<hvxpeer::StaModel>(cfg);
        ie = hvxpeer::stationIe(c.wpa2, c.cipher, c.cipher);
    }

    // Association id, station address, 6 zero bytes, BSSID, SSID with its length, then the element
    // with its length.
    Bytes authReq(uint16_t aid, const Bytes &element)
    {
        Bytes b = {(uint8_t)(aid >> 8), (uint8_t)aid};
        b.insert(b.end(), kSta, kSta + 6);
        b.insert(b.end(), {0, 0, 0, 0, 0, 0});
        b.insert(b.end(), bssid.begin(), bssid.end());
        b.push_back(0);
        b.push_back(4);
        for (char ch : std::string("IEEE"))
            b.push_back((uint8_t)ch);
        b.push_back((uint8_t)(element.size() >> 8));
        b.push_back((uint8_t)element.size());
        b.insert(b.end(), element.begin(), element.end());
        return b;
    }

    // The next EAPOL frame the agent sends through the driver, or none.
    Bytes nextEapol(int ms = 3000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            Bytes m = recvOn(nl, 50);
            // Type 4 at byte 20 marks a frame to transmit, which starts at byte 24. Other netlink
            // messages are skipped, and the loop goes on until its deadline.
            if (m.size() > 24 && hvxAsfGet16(&m[20]) == 4) {
                uint16_t family;
                memcpy(&family, &m[4], 2);
                EXPECT_EQ(17, family);
                return Bytes(m.begin() + 24, m.end());
            }
        }
        return {};
    }

    // A station frame delivered as the kernel module queues it.
    void deliver(const Bytes &frame)
    {
        // 84 bytes go before the frame. The offset 8 written at byte 82 counts from the inner
        // header at byte 76, which leads to byte 84, where the frame is appended.
        Bytes ind(84, 0);
        hvxAsfPut16(&ind[20], 0x1310);
        hvxAsfPut16(&ind[22], 4);
        hvxAsfPut16(&ind[76], 0x1310);
        hvxAsfPut16(&ind[78], 8);
        hvxAsfPut16(&ind[80], (uint16_t)frame.size());
        hvxAsfPut16(&ind[82], 8);
        ind.insert(ind.end(), frame.begin(), frame.end());
        // Filled in after the frame is appended, since the netlink length covers the whole
        // message; it is in host byte order.
        uint32_t len = (uint32_t)ind.size();
        uint16_t family = 18;
        memcpy(ind.data(), &len, 4);
        memcpy(&ind[4], &family, 2);
        struct sockaddr_nl to = {};
        to.nl_family = AF_NETLINK;
        to.nl_pid = agentPid;
        sendto(nl, ind.data(), ind.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }

    // Answers the agent's frames with the station model until done() holds.
    void converse(const std::function<bool()> &done, int ms = e2e::kDaemonsMs)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // done() is checked between frames, so after the condition comes true no further frame is
        // taken from the agent. At the deadline the loop just ends, and the caller has to check
        // the outcome.
        while (std::chrono::steady_clock::now() < until && !done()) {
            Bytes f = nextEapol(200);
            if (f.empty())
                continue;
            Bytes reply;
            if (sta->onFrame(f, &reply) == hvxpeer::StaResult::Reply) {
                deliver(reply);
                auto k = hvxpeer::parseEapolKey(reply.data(), reply.size());
                // A reply without the pairwise flag belongs to the group-key handshake; counting
                // these tells the test that the station has answered a delivery.
                if (k && !k->has(hvxpeer::kKiPairwise))
                    groupReplies++;
            }
        }
    }

    // The temporal key of a VEM_AA_STA_AUTH_RSP of status 0.
    static Bytes keyOfAuthRsp(const Bytes &rsp)
    {
        // The key block starts at byte 18, after 4 bytes of header and 14 of station fields. Its
        // length field is at byte 40 and the key begins at byte 42.
        size_t keyLen = hvxAsfGet16(&rsp[4 + 14 + 22]);
        return Bytes(rsp.begin() + 4 + 14 + 24, rsp.begin() + 4 + 14 + 24 + (long)keyLen);
    }

    // Tells the agent that the station's association is complete, which starts the group-key
    // handshake.
    void associated()
    {
        Bytes b(kSta, kSta + 6);
        b.insert(b.end(), {0, 0, 0, 0});
        sendZaq(0x1909, b);
    }

    std::unique_ptr<hvxpeer::StaModel> sta;
    Bytes ie, groupKey;
    int groupKeyId = 0;
    // Runs over the whole test and is not reset, so the second delivery is awaited as a total of
    // 2.
    int groupReplies = 0;
    uint32_t agentPid = 0;
};
// Before C++17 a static constexpr member whose address is taken needs this definition outside the
// class.
constexpr uint8_t PskStation::kSta[6];

TEST_P(PskStation, HandshakesGiveTheStationsOwnKeys)
{
    const auto &c = GetParam();
    sendZaq(0x0606, authReq(5, ie));
    converse([&] { return sta->state() == hvxpeer::StaState::Done; });
    ASSERT_EQ(hvxpeer::StaState::Done, sta->state()) << sta->lastError();
    Bytes rsp = recvVem(0x0607);
    // Longer than 42 bytes, so that the fields read below and the start of the key are present.
    ASSERT_GT(rsp.size(), 4u + 14 + 24);
    EXPECT_EQ(5, hvxAsfGet16(&rsp[4]));
    EXPECT_EQ(0u, hvxAsfGet32(&rsp[4 + 10]));
    EXPECT_EQ(c.keyBlockCipher, hvxAsfGet32(&rsp[4 + 14 + 2]));
    // The main check: the key the radio manager is told to use is the one the station derived
    // independently.
    EXPECT_EQ(sta->tk(), keyOfAuthRsp(rsp));
    EXPECT_EQ(1, sta->ptkInstalls());
    // In WPA2 message 3 already carries the group key. A WPA station gets it only from the
    // group-key handshake below, so it has none to compare yet.
    if (c.wpa2) {
        EXPECT_EQ(groupKey, sta->gtk());
        EXPECT_EQ(groupKeyId, sta->gtkIndex());
    }

    // Association complete: the group-key handshake delivers the current key
    // (for WPA2 a second time: the station keeps the key it has).
    associated();
    converse([&] { return groupReplies == 1; });
    ASSERT_EQ(1, groupReplies) << sta->lastError();
    EXPECT_EQ(groupKey, sta->gtk());
    // One install for either kind of station: for WPA this was the first delivery, and for WPA2
    // the repeated key must not be installed again.
    EXPECT_EQ(1, sta->gtkInstalls());
    EXPECT_TRUE(waitLog("Got STA_ASC_AUTH_IND from VEM for STA 02:00:00:00:02:01"));

    // The station asks for a new group key: the radio rekeys, tells the
    // radio manager and hands the station the new key.
    deliver(sta->keyRequest(false, false));
    // The radio manager's copy of the new key, against which the station's is compared.
    Bytes key = recvVem(0x0604);
    ASSERT_GE(key.size(), 30u);
    Bytes newKey(key.begin() + 30, key.end());
    EXPECT_NE(groupKey, newKey);
    converse([&] { return groupReplies == 2; });
    EXPECT_EQ(newKey, sta->gtk());
    EXPECT_EQ(key[13], sta->gtkIndex());
    EXPECT_EQ(2, sta->gtkInstalls());
    // Renewing the group key must leave the pairwise key alone.
    EXPECT_EQ(1, sta->ptkInstalls());
    EXPECT_TRUE(waitLog("STA 020000000201 has requested change in group key for radio 0"));
}

// Both protocol generations run through the same test. The cipher numbers are those of the key
// block, 4 for CCMP and 3 for TKIP.
INSTANTIATE_TEST_SUITE_P(
    Stations, PskStation,
    ::testing::Values(PskCase{"wpa2_ccmp", kWpa2Psk, true, hvxpeer::Cipher::Ccmp, 4},
                      PskCase{"wpa_tkip",
                              "wpaEnabled=true\nopenAccessEnabled=false\nmixedIeMode=1\nwpaEncTypes=1\n"
                              "wpaPsk=\"password\"\nssid=\"IEEE\"\n",
                              false, hvxpeer::Cipher::Tkip, 3}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
