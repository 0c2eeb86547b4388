// The 802.1X side of the agent in one process on the clock seam: the test
// plays the station (EAP frames) and a scripted RADIUS server on a loopback
// socket, whose answers it protects itself with OpenSSL (RFC 2865 Response
// Authenticator, RFC 3579 Message-Authenticator, RFC 2548 MS-MPPE keys).
// Runs in private namespaces (wlan0, a port map of its own on which this
// test plays the radio manager).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <linux/sock_diag.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "hvxAsf.h"
#include "hvxSsmIe.h"
#include "sta_model.h"
#include "vem_peer.h"
#include "zaqAgent.h"
#include "zaqAuthRsnFsm.h"
#include "zaqAuthRsnGroupKeyFsm.h"
#include "zaqEapAuth.h"
#include "zaqStaHarness.h"
#include "zaqStation.h"
#include "zaqTestUtil.h"
#include "marked_socket.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zaqharness::captureSend;
using zaqharness::deliver;
using zaqharness::gSent;

unsigned long gTicks = 1000;
std::string gLogPath;
const char *kSecret = "unit-Secret-7";
constexpr uint8_t kBssid[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
constexpr uint8_t kSta[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};
const Bytes kRsnEapIe = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f,
                         0xac, 0x04, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x01, 0x00, 0x00};
const Bytes kRecvKey(32, 0x5a), kSendKey(32, 0xa5);

Bytes str(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes attr(int type, const Bytes &value)
{
    Bytes a = {(uint8_t)type, (uint8_t)(value.size() + 2)};
    a.insert(a.end(), value.begin(), value.end());
    return a;
}

// RFC 2548 2.4.2: salt, then the key's length and the key padded, hidden
// under MD5(secret + request authenticator + salt) and chained.
Bytes mppeKey(int type, const Bytes &key, const uint8_t reqAuth[16], int plainLen = -1)
{
    Bytes plain = {(uint8_t)(plainLen < 0 ? key.size() : (size_t)plainLen)};
    plain.insert(plain.end(), key.begin(), key.end());
    while (plain.size() % 16)
        plain.push_back(0);
    Bytes out = {0x80, 0x01};
    Bytes prev(reqAuth, reqAuth + 16);
    prev.insert(prev.end(), out.begin(), out.end());
    for (size_t off = 0; off < plain.size(); off += 16) {
        Bytes in = str(kSecret);
        in.insert(in.end(), prev.begin(), prev.end());
        uint8_t b[16];
        MD5(in.data(), in.size(), b);
        prev.clear();
        for (int i = 0; i < 16; i++) {
            out.push_back(plain[off + i] ^ b[i]);
            prev.push_back(out.back());
        }
    }
    Bytes sub = {(uint8_t)type, (uint8_t)(out.size() + 2)};
    sub.insert(sub.end(), out.begin(), out.end());
    Bytes v = {0, 0, 0x01, 0x37}; // Microsoft, 311
    v.insert(v.end(), sub.begin(), sub.end());
    return attr(26, v);
}

Bytes vendorGroup(const Bytes &sub)
{
    Bytes v = {0x00, 0x00, 0x74, 0xb1}; // 29873
    v.insert(v.end(), sub.begin(), sub.end());
    return attr(26, v);
}

Bytes eapSuccess(uint8_t id) { return {3, id, 0, 4}; }

struct AnswerOpts {
    bool msgAuth = true;
    bool badRespAuth = false;
    bool badMsgAuth = false;
    bool twoMsgAuth = false;
    int idDelta = 0;
    const char *secret = kSecret;
};

// The answer to request req (whole datagram), protected as a server would.
Bytes answer(const Bytes &req, uint8_t code, const Bytes &attrs, AnswerOpts o = {})
{
    Bytes m = {code, (uint8_t)(req[1] + o.idDelta), 0, 0};
    m.insert(m.end(), req.begin() + 4, req.begin() + 20);
    m.insert(m.end(), attrs.begin(), attrs.end());
    size_t at = 0;
    if (o.msgAuth) {
        at = m.size() + 2;
        Bytes z = attr(80, Bytes(16, 0));
        m.insert(m.end(), z.begin(), z.end());
        if (o.twoMsgAuth)
            m.insert(m.end(), z.begin(), z.end());
    }
    m[2] = (uint8_t)(m.size() >> 8);
    m[3] = (uint8_t)m.size();
    if (o.msgAuth) {
        unsigned n = 16;
        HMAC(EVP_md5(), o.secret, (int)strlen(o.secret), m.data(), m.size(), &m[at], &n);
        if (o.badMsgAuth)
            m[at] ^= 1;
    }
    Bytes in = m;
    in.insert(in.end(), o.secret, o.secret + strlen(o.secret));
    MD5(in.data(), in.size(), &m[4]);
    if (o.badRespAuth)
        m[4] ^= 1;
    return m;
}

// The EAP packet of a request (EAP-Message attributes joined).
Bytes eapOf(const Bytes &req)
{
    Bytes eap;
    for (size_t off = 20; off + 2 <= req.size() && req[off + 1] >= 2; off += req[off + 1])
        if (req[off] == 79)
            eap.insert(eap.end(), req.begin() + (long)off + 2, req.begin() + (long)off + req[off + 1]);
    return eap;
}

Bytes attrOf(const Bytes &req, int type)
{
    for (size_t off = 20; off + 2 <= req.size() && req[off + 1] >= 2; off += req[off + 1])
        if (req[off] == type)
            return Bytes(req.begin() + (long)off + 2, req.begin() + (long)off + req[off + 1]);
    return {};
}

// The attributes of a message as {type, value length}, in order.
std::vector<std::pair<int, int>> layoutOf(const Bytes &m)
{
    std::vector<std::pair<int, int>> out;
    for (size_t off = 20; off + 2 <= m.size() && m[off + 1] >= 2; off += m[off + 1])
        out.emplace_back(m[off], m[off + 1] - 2);
    return out;
}

// RFC 3579 3.2: HMAC-MD5 over the message with the Message-Authenticator
// zeroed, keyed with the shared secret.
bool messageAuthenticatorHolds(const Bytes &m)
{
    for (size_t off = 20; off + 2 <= m.size() && m[off + 1] >= 2; off += m[off + 1]) {
        if (m[off] != 80 || m[off + 1] != 18)
            continue;
        Bytes zeroed = m;
        std::fill(zeroed.begin() + (long)off + 2, zeroed.begin() + (long)off + 18, 0);
        uint8_t mac[16];
        unsigned n = sizeof mac;
        HMAC(EVP_md5(), kSecret, (int)strlen(kSecret), zeroed.data(), zeroed.size(), mac, &n);
        return memcmp(mac, &m[off + 2], 16) == 0;
    }
    return false;
}

class Eap : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (vem >= 0)
            return;
        gLogPath = zaqTestDir() + "/agent.log";
        vem = zaqharness::startAgentOnClockSeam(gLogPath, [] { return gTicks; });
        zaqInitRadius();
        zaqEapRelaySetTx(captureSend);
        server = zaqBindLoopbackUdp(&serverPort, false); // an outside peer: answers unmarked
    }

    void SetUp() override { configure(""); }

    void configure(const std::string &extra, const std::string &base = "", const std::string &secret = kSecret)
    {
        zaqResetConfig(); // frees stations and radios of an earlier test
        freeAuthZone(&gZaq.defaultZone);
        memset(&gZaq, 0, sizeof gZaq);
        for (unsigned i = 0; i < ZAQ_MAX_RADIOS; i++)
            clearRadio(i);
        // The pass that took a commit ends as the main loop ends it: what
        // was queued is handled, then the timer records and sockets freed
        // are forgotten, so a new one that takes a freed one's address is
        // not taken for it (its timer's events or its answers dropped).
        while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
        }
        zaqClearDeletedTimersList();
        std::string conf = base.empty() ? "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=0\nmixedIeMode=2\n"
                                          "wpaEncTypes=0\nssid=\"IEEE\"\n"
                                        : base;
        conf += "radiusServer.1=127.0.0.1\nradiusPort.1=" + std::to_string(serverPort) + "\nradiusSecret.1=" +
                secret + "\n" + extra;
        ASSERT_EQ(0, zaqInitConfig(zaqWriteFile("1x.conf", conf).c_str()));
        gZaq.logLevel = 7;
        tAuthRsnFsmCallbacks rsn = {authGetPmk,       captureSend,      zaqRsnAuthorized,
                                    zaqDisconnectSta, postRsnTimerEvent, zaqCheckForMicFailureCounterMeasures};
        authRsnFsmInit(nullptr, &rsn);
        ASSERT_EQ(0, sendRadioSecCfgRsp(0, "wlan0", kBssid));
        gSent.clear();
        zaqharness::drainSocket(vem);
        zaqharness::drainSocket(server);
        logMark = zaqReadFile(gLogPath).size();
    }

    void TearDown() override
    {
        zaqResetConfig();
        while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
        }
        zaqClearDeletedTimersList();
    }

    static Bytes recvOn(int s, int ms, sockaddr_in *from = nullptr)
    {
        struct pollfd pfd = {s, POLLIN, 0};
        if (poll(&pfd, 1, ms) <= 0)
            return {};
        Bytes m(4096);
        sockaddr_in f = {};
        socklen_t fl = sizeof f;
        ssize_t n = recvfrom(s, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&f), &fl);
        m.resize(n > 0 ? (size_t)n : 0);
        if (from)
            *from = f;
        return m;
    }

    // The next Access-Request at the scripted server.
    Bytes request(int ms = 500) { return recvOn(server, ms, &agentAddr); }
    void reply(const Bytes &m)
    {
        sendto(server, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&agentAddr), sizeof agentAddr);
        // A loaded machine can hold a loopback datagram back past the
        // agent's short wait: it reads once the answer is on its socket.
        for (unsigned i = 0; i < gZaq.defaultZone.numServers && i < ZAQ_MAX_ZONE_SERVERS; i++) {
            tHvxAsfIpc *conn = gZaq.defaultZone.servers[i].conn;
            if (conn && hvxAsfIpcGetLocalPort(conn) == ntohs(agentAddr.sin_port)) {
                struct pollfd pfd = {hvxAsfIpcGetSock(conn), POLLIN, 0};
                poll(&pfd, 1, 2000);
            }
        }
        agentReads();
    }
    // The agent reads its RADIUS sockets once and handles what came.
    static void agentReads()
    {
        hvxAsfIpcDispatch();
        while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
        }
    }

    static Bytes recvVem(uint16_t type) { return zaqharness::recvMsg(vem, type); }
    static void advance(unsigned seconds) { zaqharness::advanceClock(&gTicks, seconds); }

    static tZaqStaContext *station(const uint8_t *mac = kSta)
    {
        tZaqStaContext *ctx = nullptr;
        zaqFindStaContext(&ctx, mac);
        return ctx;
    }

    static Bytes frame(uint8_t eapolType, const Bytes &body, const uint8_t *mac = kSta)
    {
        Bytes f(kBssid, kBssid + 6);
        f.insert(f.end(), mac, mac + 6);
        f.insert(f.end(), {0x88, 0x8e, 0x01, eapolType, (uint8_t)(body.size() >> 8), (uint8_t)body.size()});
        f.insert(f.end(), body.begin(), body.end());
        return f;
    }
    static Bytes eapResp(uint8_t id, uint8_t type, const Bytes &data)
    {
        Bytes e = {2, id, (uint8_t)((data.size() + 5) >> 8), (uint8_t)(data.size() + 5), type};
        e.insert(e.end(), data.begin(), data.end());
        return e;
    }
    // The EAP packets the agent sent the station since the last call.
    static std::vector<Bytes> eapSent(const uint8_t *mac = kSta)
    {
        std::vector<Bytes> out;
        for (const Bytes &f : gSent)
            if (f.size() >= 22 && f[15] == 0 && memcmp(f.data(), mac, 6) == 0)
                out.emplace_back(f.begin() + 18, f.end());
        gSent.clear();
        return out;
    }

    int associate(const uint8_t *mac = kSta, uint16_t aid = 5, const Bytes &ie = kRsnEapIe)
    {
        tZaqStaContext *ctx = nullptr;
        return zaqCreateStaContext(&ctx, aid, mac, 0, 0, kBssid, 4, reinterpret_cast<const uint8_t *>("IEEE"), 0,
                                   (unsigned)ie.size(), ie.data());
    }

    // A station that associates, sends EAPOL-Start and its identity: the
    // first Access-Request is returned.
    Bytes startEap(const std::string &user = "alice", const uint8_t *mac = kSta)
    {
        gSent.clear();
        EXPECT_EQ(0, associate(mac));
        deliver(frame(1, {}, mac));
        auto sent = eapSent(mac);
        EXPECT_EQ(1u, sent.size());
        if (sent.empty())
            return {};
        EXPECT_EQ(Bytes({1, sent[0][1], 0, 9, 1, 'I', 'E', 'E', 'E'}), sent[0]); // Request/Identity, the SSID
        deliver(frame(0, eapResp(sent[0][1], 1, str(user)), mac));
        return request();
    }

    // The server challenges with an MD5 request; the station answers it.
    Bytes challengeRound(const Bytes &req, uint8_t eapId, const Bytes &state = str("S1"))
    {
        Bytes eap = {1, eapId, 0, 22, 4, 16};
        eap.insert(eap.end(), 16, 0x11);
        reply(answer(req, 11, state.empty() ? attr(79, eap) : concat(attr(79, eap), attr(24, state))));
        auto sent = eapSent();
        EXPECT_EQ(1u, sent.size());
        EXPECT_EQ(eap, sent.empty() ? Bytes{} : sent[0]);
        deliver(frame(0, eapResp(eapId, 4, Bytes(17, 0x22))));
        return request();
    }
    Bytes acceptAttrs(const Bytes &req, const Bytes &extra = {})
    {
        Bytes a = concat(attr(79, eapSuccess(eapOf(req)[1])), mppeKey(16, kSendKey, &req[4]));
        a = concat(a, mppeKey(17, kRecvKey, &req[4]));
        return concat(a, extra);
    }

    // The station's side of the four-way handshake with the server's PMK.
    static hvxpeer::StaConfig modelConfig(const Bytes &ie)
    {
        hvxpeer::StaConfig cfg = zaqharness::staConfig(kSta, true);
        cfg.pmk = kRecvKey;
        cfg.ie = ie;
        return cfg;
    }
    // The station answers what the agent sent until the handshake is done;
    // the radio manager's report of the station.
    static hvxpeer::AuthRsp handshake(hvxpeer::StaModel &sta)
    {
        for (int round = 0; round < 2; round++) {
            std::vector<Bytes> batch;
            batch.swap(gSent);
            for (const Bytes &f : batch) {
                Bytes r;
                if (sta.onFrame(f, &r) == hvxpeer::StaResult::Reply)
                    deliver(r);
            }
        }
        return hvxpeer::parseAuthRsp(recvVem(0x0607));
    }

    // A WPA2-PSK station whose MAC-ACL lookup is under way: the lookup's
    // request (empty when none came), after the configuration lines extra.
    Bytes macAclLookup(const std::string &extra)
    {
        configure(extra, "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=1\nmixedIeMode=2\nwpaEncTypes=0\n"
                         "wpaPsk=\"password\"\nssid=\"IEEE\"\nradiusMacAclForDefaultSsid=true\n");
        Bytes pskIe = kRsnEapIe;
        pskIe[19] = 2;
        EXPECT_EQ(0, associate(kSta, 5, pskIe));
        return request();
    }

    std::string logSince() const { return zaqReadFile(gLogPath).substr(logMark); }
    bool logged(const std::string &line) const { return logSince().find(line) != std::string::npos; }

    static int vem, server, serverPort;
    static sockaddr_in agentAddr;
    size_t logMark = 0;
};
int Eap::vem = -1, Eap::server = -1, Eap::serverPort = 0;
sockaddr_in Eap::agentAddr;

// The whole exchange: identity to the server with its attributes, a
// challenge relayed with its State, the accept's keys as the station's PMK,
// EAP-Success before message 1, and the group and user id in the report.
TEST_F(Eap, ExchangeEndsInTheFourWayHandshakeWithTheServersKeys)
{
    Bytes req = startEap();
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(1, req[0]);
    EXPECT_EQ(Bytes({2, 1, 0, 10, 1, 'a', 'l', 'i', 'c', 'e'}), eapOf(req));
    EXPECT_EQ(str("alice"), attrOf(req, 1));
    EXPECT_EQ(str("02-00-00-00-02-01"), attrOf(req, 31));
    EXPECT_EQ(Bytes({0, 0, 5, 7}), attrOf(req, 12));
    EXPECT_EQ(Bytes({0, 0, 0, 19}), attrOf(req, 61));
    EXPECT_TRUE(attrOf(req, 24).empty());
    EXPECT_EQ(16u, attrOf(req, 80).size());

    Bytes req2 = challengeRound(req, 2);
    EXPECT_EQ(str("S1"), attrOf(req2, 24));
    EXPECT_NE(req[1], req2[1]);
    Bytes group = attr(1, str("staff"));
    reply(answer(req2, 2, acceptAttrs(req2, concat(vendorGroup(group), attr(27, {0, 0, 0x0e, 0x10})))));
    // EAP-Success with the identifier of the station's last response, then message 1.
    ASSERT_GE(gSent.size(), 2u);
    EXPECT_EQ(Bytes({3, 2, 0, 4}), Bytes(gSent[0].begin() + 18, gSent[0].end()));
    EXPECT_EQ(3, gSent[1][15]);

    gSent.erase(gSent.begin());
    hvxpeer::StaModel sta(modelConfig(kRsnEapIe));
    hvxpeer::AuthRsp r = handshake(sta);
    ASSERT_EQ(0u, r.status) << sta.lastError();
    EXPECT_EQ(sta.tk(), r.key);
    EXPECT_EQ("staff", r.group);
    EXPECT_EQ("alice", r.userId);
    ASSERT_NE(nullptr, station());
    EXPECT_EQ(3600u, station()->sessionTimeout);
    // Re-authentication at three quarters of the session timeout.
    int left = hvxAsfTimerRemaining(station()->reAuthTimer);
    EXPECT_GT(left, 2699 * 1000);
    EXPECT_LE(left, 2700 * 1000);
    gSent.clear();
    advance(2699);
    EXPECT_TRUE(eapSent().empty());
    advance(1);
    auto reqId = eapSent();
    ASSERT_EQ(1u, reqId.size());
    EXPECT_EQ(1, reqId[0][0]);
    EXPECT_EQ(1, reqId[0][4]);
}

// The Access-Request of a relayed response, attribute by attribute: a
// 600-byte EAP response goes out as EAP-Messages of 253, 253 and 94 bytes
// between the station's names and the NAS attributes, the challenge's State
// before the Message-Authenticator, and the State only once.
TEST_F(Eap, AccessRequestLayout)
{
    Bytes req = startEap();
    ASSERT_FALSE(req.empty());
    using L = std::vector<std::pair<int, int>>;
    EXPECT_EQ((L{{1, 5}, {31, 17}, {79, 10}, {12, 4}, {4, 4}, {5, 4}, {61, 4}, {80, 16}}), layoutOf(req));
    EXPECT_EQ(req.size(), (size_t)(req[2] << 8 | req[3]));
    EXPECT_TRUE(messageAuthenticatorHolds(req));

    Bytes eap = {1, 2, 0, 6, 25, 0}; // a PEAP start
    reply(answer(req, 11, concat(attr(79, eap), attr(24, str("state-1")))));
    EXPECT_EQ(std::vector<Bytes>{eap}, eapSent());
    deliver(frame(0, eapResp(2, 25, Bytes(595, 0x16))));
    Bytes req2 = request();
    EXPECT_EQ((L{{1, 5}, {31, 17}, {79, 253}, {79, 253}, {79, 94}, {12, 4}, {4, 4}, {5, 4}, {61, 4}, {24, 7}, {80, 16}}),
              layoutOf(req2));
    EXPECT_EQ(concat({2, 2, 0x02, 0x58, 25}, Bytes(595, 0x16)), eapOf(req2));
    EXPECT_TRUE(messageAuthenticatorHolds(req2));

    Bytes next = {1, 3, 0, 6, 25, 0};
    reply(answer(req2, 11, attr(79, next)));
    deliver(frame(0, eapResp(3, 25, {})));
    Bytes req3 = request();
    EXPECT_TRUE(attrOf(req3, 24).empty());
    EXPECT_TRUE(messageAuthenticatorHolds(req3));
}

// A retransmission carries the same bytes; the server is given up after
// radiusMaxTries sends, the zone switches (to its one server) and the
// waiting station is refused; a later attempt with the server back completes.
TEST_F(Eap, SilentServerIsRetriedThenGivenUp)
{
    configure("radiusTimeout=3\nradiusMaxTries=3\n");
    Bytes first = startEap();
    ASSERT_FALSE(first.empty());
    advance(2);
    EXPECT_TRUE(request(0).empty());
    advance(1);
    EXPECT_EQ(first, request());
    advance(3);
    EXPECT_EQ(first, request());
    advance(3);
    EXPECT_TRUE(request(0).empty());
    EXPECT_TRUE(logged("Zone : Switched to Radius server 127.0.0.1:" + std::to_string(serverPort) + "."));
    EXPECT_EQ(nullptr, station());
    EXPECT_EQ(3u, hvxpeer::parseAuthRsp(recvVem(0x0607)).status);

    // The server is back.
    Bytes req = startEap();
    ASSERT_FALSE(req.empty());
    Bytes req2 = challengeRound(req, 2);
    reply(answer(req2, 2, acceptAttrs(req2)));
    ASSERT_NE(nullptr, station());
    uint8_t *pmk = nullptr;
    int n = hvxAsfPacketGetBytes(station()->pmk, &pmk);
    EXPECT_EQ(kRecvKey, Bytes(pmk, pmk + n));
}

// The station's side of the backend timers: a silent station gets the
// request maxReq times suppTimeout apart and then fails; a server that
// answers nothing fails the station after serverTimeout.
TEST_F(Eap, SilentStationAndSilentServerFail)
{
    Bytes req = startEap();
    Bytes eap = {1, 2, 0, 22, 4, 16};
    eap.insert(eap.end(), 16, 0x11);
    reply(answer(req, 11, attr(79, eap)));
    EXPECT_EQ(1u, eapSent().size());
    advance(2);
    EXPECT_EQ(std::vector<Bytes>{eap}, eapSent());
    advance(2);
    EXPECT_EQ(std::vector<Bytes>{eap}, eapSent());
    ASSERT_NE(nullptr, station());
    advance(2);
    EXPECT_EQ(nullptr, station());
    EXPECT_TRUE(logged("did not respond to EAP-Request in time to complete authentication of authType rsn-eap"));
    auto failure = eapSent();
    ASSERT_EQ(1u, failure.size());
    EXPECT_EQ(4, failure[0][0]);
    EXPECT_EQ(3u, hvxpeer::parseAuthRsp(recvVem(0x0607)).status);

    configure("radiusTimeout=20\nradiusMaxTries=3\nbackendFsmServerTimeout=30\n");
    ASSERT_FALSE(startEap().empty());
    advance(29);
    ASSERT_NE(nullptr, station());
    advance(1);
    EXPECT_EQ(nullptr, station());
    EXPECT_TRUE(logged("because the RADIUS server did not send an EAP request!"));
}

// The user id reported for a station is the one its accepted
// authentication used: an identity the station sends outside an
// authentication in progress (here during the four-way handshake, with the
// identifier of the last request) is dropped with a line.
TEST_F(Eap, IdentityAfterTheAcceptDoesNotRenameTheStation)
{
    Bytes req = startEap("alice");
    ASSERT_FALSE(req.empty());
    Bytes req2 = challengeRound(req, 2);
    reply(answer(req2, 2, acceptAttrs(req2)));
    ASSERT_NE(nullptr, station());
    ASSERT_EQ(AUTH_AUTHENTICATED, station()->authFsm->state);
    std::vector<Bytes> keyFrames;
    keyFrames.swap(gSent);
    deliver(frame(0, eapResp(station()->lastEapReqId, 1, str("mallory"))));
    EXPECT_TRUE(logged("Ignoring EAP-Response/Identity from STA 02:00:00:00:02:01 outside an authentication"))
        << logSince();
    EXPECT_STREQ("alice", station()->userName);
    EXPECT_TRUE(request(0).empty());
    gSent = keyFrames;
    hvxpeer::StaModel sta(modelConfig(kRsnEapIe));
    hvxpeer::AuthRsp r = handshake(sta);
    ASSERT_EQ(0u, r.status) << sta.lastError();
    EXPECT_EQ("alice", r.userId);
}

// The last EAP request goes out again as it was; none kept is -4, and a
// send that fails is logged and returned.
TEST_F(Eap, RetransmissionOfTheLastRequest)
{
    EXPECT_EQ(-4, zaqAuthReTxLastEapolPacket(nullptr));
    Bytes req = startEap();
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(-4, zaqAuthReTxLastEapolPacket(station()));
    EXPECT_TRUE(gSent.empty());
    Bytes eap = {1, 2, 0, 6, 4, 0};
    reply(answer(req, 11, attr(79, eap)));
    EXPECT_EQ(std::vector<Bytes>{eap}, eapSent());
    EXPECT_EQ(0, zaqAuthReTxLastEapolPacket(station()));
    EXPECT_EQ(std::vector<Bytes>{eap}, eapSent());
    zaqEapRelaySetTx([](tZaqStaContext *, tHvxAsfPacket *) { return -1; });
    EXPECT_EQ(-1, zaqAuthReTxLastEapolPacket(station()));
    zaqEapRelaySetTx(captureSend);
    EXPECT_TRUE(logged("Could not retransmit EAP-Request to STA 02:00:00:00:02:01 on radio 0: ")) << logSince();
    EXPECT_NE(nullptr, station()->lastEapReq);
}

// A WPA-PSK SSID whose stations are looked up in the MAC-ACL, and a
// station's element for it.
const char *kAclPsk = "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=1\nmixedIeMode=2\nwpaEncTypes=0\n"
                      "wpaPsk=\"password\"\nssid=\"IEEE\"\nradiusMacAclForDefaultSsid=true\n";
Bytes pskIe()
{
    Bytes ie = kRsnEapIe;
    ie[19] = 2;
    return ie;
}

// With every timer of the framework running, a machine whose timer cannot
// start ends the station's attempt with a line: refused, its context freed.
struct TimerCase {
    const char *name;
    std::function<void(Eap &, Bytes &)> prepare; // while timers are free
    std::function<void(Eap &, Bytes &)> act;     // once none is
    const char *timer;
};

class TimerStart : public Eap, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerStart, FailureEndsTheStation)
{
    const auto &c = GetParam();
    Bytes held;
    c.prepare(*this, held);
    zaqharness::drainSocket(vem);
    {
        zaqharness::AllTimersInUse full;
        ASSERT_FALSE(full.held.empty());
        c.act(*this, held);
        EXPECT_EQ(nullptr, station());
    }
    EXPECT_EQ(3u, hvxpeer::parseAuthRsp(recvVem(0x0607)).status);
    std::string line = std::string("Could not start ") + c.timer + " of STA 020000000201";
    EXPECT_TRUE(logged(line)) << logSince();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerStart,
    ::testing::Values(
        TimerCase{"association", [](Eap &, Bytes &) {}, [](Eap &t, Bytes &) { t.associate(); }, "AuthFsm.timer"},
        TimerCase{"identity_request",
                  [](Eap &t, Bytes &) {
                      t.associate();
                      zaqTimerStop(Eap::station()->authFsm->timer);
                  },
                  [](Eap &, Bytes &) { deliver(Eap::frame(1, {})); }, "AuthFsm.timer"},
        TimerCase{"identity",
                  [](Eap &t, Bytes &) {
                      t.associate();
                      deliver(Eap::frame(1, {}));
                      zaqTimerStop(Eap::station()->authFsm->timer);
                  },
                  [](Eap &, Bytes &) {
                      deliver(Eap::frame(0, Eap::eapResp(Eap::station()->lastEapReqId, 1, str("alice"))));
                  },
                  "BackendFsm.timer"},
        TimerCase{"challenge",
                  [](Eap &t, Bytes &held) {
                      held = t.startEap();
                      zaqTimerStop(Eap::station()->backendFsm->timer);
                      zaqTimerStop(Eap::station()->radiusTimer);
                  },
                  [](Eap &t, Bytes &held) { t.reply(answer(held, 11, attr(79, {1, 2, 0, 6, 4, 0}))); },
                  "BackendFsm.timer"},
        TimerCase{"mac_acl_lookup", [](Eap &t, Bytes &) { t.configure("", kAclPsk); },
                  [](Eap &t, Bytes &) { t.associate(kSta, 5, pskIe()); }, "RADIUS timer"},
        // The lookup's retransmission timer fires; by the time it is
        // handled no timer can start again.
        TimerCase{"mac_acl_retransmission",
                  [](Eap &t, Bytes &) {
                      t.configure("radiusTimeout=3\n", kAclPsk);
                      t.associate(kSta, 5, pskIe());
                      EXPECT_FALSE(t.request().empty());
                      gTicks += 300;
                      zaqharness::expireDueTimers();
                  },
                  [](Eap &, Bytes &) {
                      while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
                      }
                  },
                  "RADIUS timer"}),
    [](const auto &info) { return std::string(info.param.name); });

struct HostileCase {
    const char *name;
    std::function<Bytes(const Bytes &req)> make;
    const char *logLine;
    bool stationFails;
};

class Hostile : public Eap, public ::testing::WithParamInterface<HostileCase> {};

// Every answer is checked before it touches the station: refused ones leave
// it waiting for a proper answer; usable but unacceptable ones fail it.
TEST_P(Hostile, AnswerIsLoggedAndRefused)
{
    const HostileCase &c = GetParam();
    Bytes req = startEap();
    ASSERT_FALSE(req.empty());
    reply(c.make(req));
    EXPECT_TRUE(logged(c.logLine)) << logSince();
    if (c.stationFails) {
        EXPECT_EQ(nullptr, station());
        EXPECT_EQ(3u, hvxpeer::parseAuthRsp(recvVem(0x0607)).status);
    } else {
        ASSERT_NE(nullptr, station());
        EXPECT_NE(nullptr, station()->radiusReq);
        EXPECT_TRUE(eapSent().empty());
        // A proper answer is still taken.
        Bytes eap = {1, 2, 0, 6, 4, 0};
        reply(answer(req, 11, attr(79, eap)));
        EXPECT_EQ(std::vector<Bytes>{eap}, eapSent());
    }
}

Bytes challengeEap() { return attr(79, {1, 2, 0, 6, 4, 0}); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Hostile,
    ::testing::Values(
        HostileCase{"wrong_response_authenticator",
                    [](const Bytes &r) { return answer(r, 11, challengeEap(), {true, true}); },
                    "failed signature check! (Shared secret may be incorrect.)", false},
        HostileCase{"wrong_message_authenticator",
                    [](const Bytes &r) { return answer(r, 11, challengeEap(), {true, false, true}); },
                    "failed signature check! (Shared secret may be incorrect.)", false},
        HostileCase{"missing_message_authenticator",
                    [](const Bytes &r) { return answer(r, 11, challengeEap(), {false}); },
                    "failed signature check! (Shared secret may be incorrect.)", false},
        HostileCase{"repeated_message_authenticator",
                    [](const Bytes &r) { return answer(r, 11, challengeEap(), {true, false, false, true}); },
                    "Could not create RADIUS response from packet received from 127.0.0.1", false},
        HostileCase{"unsolicited_identifier",
                    [](const Bytes &r) { return answer(r, 11, challengeEap(), {true, false, false, false, 7}); },
                    "Unsolicited or LATE RADIUS response received from 127.0.0.1", false},
        HostileCase{"truncated_attribute",
                    [](const Bytes &r) {
                        Bytes m = answer(r, 11, challengeEap());
                        m[21] = 0xff;
                        return m;
                    },
                    "Could not create RADIUS response from packet received from 127.0.0.1", false},
        HostileCase{"challenge_without_eap_message",
                    [](const Bytes &r) { return answer(r, 11, attr(24, str("S"))); },
                    "carries no EAP request; refused", true},
        HostileCase{"challenge_with_eap_response",
                    [](const Bytes &r) { return answer(r, 11, attr(79, {2, 2, 0, 6, 4, 0})); },
                    "carries no EAP request; refused", true},
        HostileCase{"accept_without_keys",
                    [](const Bytes &r) { return answer(r, 2, attr(79, eapSuccess(1))); },
                    "did not contain legal MS-MPPE keys", true},
        HostileCase{"accept_with_bad_key_length",
                    [](const Bytes &r) {
                        Bytes a = concat(attr(79, eapSuccess(1)), mppeKey(16, kSendKey, &r[4]));
                        return answer(r, 2, concat(a, mppeKey(17, kRecvKey, &r[4], 200)));
                    },
                    "did not contain legal MS-MPPE keys", true},
        HostileCase{"accept_with_malformed_group",
                    [](const Bytes &r) {
                        Bytes a = concat(attr(79, eapSuccess(1)), mppeKey(16, kSendKey, &r[4]));
                        a = concat(a, mppeKey(17, kRecvKey, &r[4]));
                        return answer(r, 2, concat(a, vendorGroup({1, 9, 'x'})));
                    },
                    "Could not correctly read configured group attribute {26, 29873, 1, string}", true}),
    [](const auto &info) { return std::string(info.param.name); });

// The authenticator's own timing and restarts: an ignored identity request
// fails the station txPeriod later; a repeated EAPOL-Start fails it with one
// request allowed and asks again with two; an EAPOL-Start in the middle of
// the exchange starts over with an identifier one higher, and the server's
// late answer to the abandoned exchange finds nothing to change.
TEST_F(Eap, AuthenticatorRestartsAndGivesUp)
{
    ASSERT_EQ(0, associate());
    deliver(frame(1, {}));
    auto sent = eapSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(1, sent[0][1]);
    advance(17);
    EXPECT_TRUE(eapSent().empty());
    ASSERT_NE(nullptr, station());
    advance(1);
    EXPECT_EQ(nullptr, station());
    EXPECT_TRUE(logged("Failed to receive EAP-ID from STA 020000000201 where authType is rsn-eap"));
    sent = eapSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(Bytes({4, 1, 0, 4}), sent[0]);
    EXPECT_EQ(3u, hvxpeer::parseAuthRsp(recvVem(0x0607)).status);

    for (int reAuthMax : {1, 2}) {
        configure("authFsmReAuthMax=" + std::to_string(reAuthMax) + "\n");
        ASSERT_EQ(0, associate());
        deliver(frame(1, {}));
        ASSERT_EQ(1u, eapSent().size());
        deliver(frame(1, {}));
        sent = eapSent();
        ASSERT_EQ(1u, sent.size());
        if (reAuthMax == 1) {
            EXPECT_EQ(4, sent[0][0]);
            EXPECT_EQ(nullptr, station());
            EXPECT_EQ(3u, hvxpeer::parseAuthRsp(recvVem(0x0607)).status);
        } else {
            EXPECT_EQ(1, sent[0][0]);
            EXPECT_EQ(1, sent[0][4]);
            EXPECT_NE(nullptr, station());
        }
    }

    configure("");
    Bytes req = startEap();
    ASSERT_FALSE(req.empty());
    Bytes eap = {1, 7, 0, 6, 4, 0};
    reply(answer(req, 11, attr(79, eap)));
    EXPECT_EQ(std::vector<Bytes>{eap}, eapSent());
    deliver(frame(0, eapResp(7, 4, Bytes(17, 0x22))));
    Bytes req2 = request();
    ASSERT_FALSE(req2.empty());
    deliver(frame(1, {}));
    sent = eapSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(Bytes({1, 9, 0, 9, 1, 'I', 'E', 'E', 'E'}), sent[0]); // aborted (+1), last request dropped (+1)
    EXPECT_EQ(nullptr, station()->radiusReq);
    reply(answer(req2, 2, acceptAttrs(req2)));
    EXPECT_TRUE(logged("Unsolicited or LATE RADIUS response received from 127.0.0.1"));
    EXPECT_TRUE(eapSent().empty());
    ASSERT_NE(nullptr, station());
    EXPECT_EQ(nullptr, station()->pmk);
    deliver(frame(0, eapResp(9, 1, str("alice"))));
    EXPECT_EQ(Bytes({2, 9, 0, 10, 1, 'a', 'l', 'i', 'c', 'e'}), eapOf(request()));
}

// A slow station answers a request and then, having got it again, answers
// it once more (as a supplicant does with a repeated request): the second
// answer, which arrives while the first is with the server, is not taken
// for the answer to the server's next request.
TEST_F(Eap, RepeatedResponseIsNotTakenForTheNextOne)
{
    Bytes req = startEap();
    ASSERT_FALSE(req.empty());
    Bytes eap = {1, 2, 0, 6, 4, 0};
    reply(answer(req, 11, attr(79, eap)));
    EXPECT_EQ(std::vector<Bytes>{eap}, eapSent());
    advance(2);
    EXPECT_EQ(std::vector<Bytes>{eap}, eapSent()); // sent again
    deliver(frame(0, eapResp(2, 4, Bytes(17, 0x22))));
    Bytes req2 = request();
    ASSERT_FALSE(req2.empty());
    deliver(frame(0, eapResp(2, 4, Bytes(17, 0x22)))); // the answer to the repeat
    EXPECT_TRUE(request(50).empty());

    Bytes next = {1, 3, 0, 6, 4, 0};
    reply(answer(req2, 11, attr(79, next)));
    EXPECT_EQ(std::vector<Bytes>{next}, eapSent());
    advance(2);
    EXPECT_EQ(std::vector<Bytes>{next}, eapSent()); // still waiting for the station
    deliver(frame(0, eapResp(3, 4, Bytes(17, 0x33))));
    Bytes req3 = request();
    ASSERT_FALSE(req3.empty());
    EXPECT_EQ(concat({2, 3, 0, 22, 4}, Bytes(17, 0x33)), eapOf(req3));
}

// A server that asks for the identity itself gets the station's answer.
TEST_F(Eap, IdentityAskedByTheServerIsRelayed)
{
    Bytes req = startEap();
    Bytes ask = {1, 5, 0, 5, 1};
    reply(answer(req, 11, attr(79, ask)));
    EXPECT_EQ(std::vector<Bytes>{ask}, eapSent());
    deliver(frame(0, eapResp(5, 1, str("alice@inner"))));
    Bytes req2 = request();
    ASSERT_FALSE(req2.empty());
    EXPECT_EQ(concat({2, 5, 0, 16, 1}, str("alice@inner")), eapOf(req2));
    EXPECT_EQ(str("alice"), attrOf(req2, 1));
}

// An empty shared secret is still a secret: answers are checked with it, so
// an unsigned or foreign-signed answer is refused and only one the server
// protected with the empty secret is taken. The agent says the server has
// no secret when it reads the configuration.
TEST_F(Eap, EmptySecretStillChecksAnswers)
{
    size_t before = zaqReadFile(gLogPath).size();
    configure("", "", "");
    EXPECT_NE(std::string::npos,
              zaqReadFile(gLogPath).find("Zone : RADIUS server 127.0.0.1:" + std::to_string(serverPort) +
                                         " has no shared secret",
                                         before));
    Bytes req = startEap();
    EXPECT_EQ(16u, attrOf(req, 80).size());
    Bytes eap = {1, 2, 0, 6, 4, 0};
    AnswerOpts emptySecret;
    emptySecret.secret = "";
    AnswerOpts unsignedEmpty = emptySecret;
    unsignedEmpty.msgAuth = false;
    for (const Bytes &forged : {answer(req, 11, attr(79, eap), unsignedEmpty), answer(req, 11, attr(79, eap))}) {
        reply(forged);
        EXPECT_TRUE(eapSent().empty());
        ASSERT_NE(nullptr, station());
        EXPECT_NE(nullptr, station()->radiusReq);
    }
    EXPECT_TRUE(logged("failed signature check!")) << logSince();
    reply(answer(req, 11, attr(79, eap), emptySecret));
    EXPECT_EQ(std::vector<Bytes>{eap}, eapSent());
}

// An identity longer than the user name the agent keeps is refused, not cut
// into another user's name.
TEST_F(Eap, OverlongIdentityIsRefused)
{
    ASSERT_EQ(0, associate());
    deliver(frame(1, {}));
    auto sent = eapSent();
    ASSERT_EQ(1u, sent.size());
    deliver(frame(0, eapResp(sent[0][1], 1, Bytes(65, 'a'))));
    EXPECT_TRUE(request(100).empty());
    EXPECT_TRUE(logged("Refusing EAP identity of 65 bytes from STA 02:00:00:00:02:01"));
    deliver(frame(0, eapResp(sent[0][1], 1, Bytes(64, 'a'))));
    EXPECT_EQ(Bytes(64, 'a'), attrOf(request(), 1));
}

// The identity request names the SSID whatever its length, up to the 32
// bytes an SSID may have.
TEST_F(Eap, IdentityRequestCarriesALongSsid)
{
    const std::string ssid(32, 'S');
    configure("", "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=0\nmixedIeMode=2\nwpaEncTypes=0\nssid=\"" +
                      ssid + "\"\n");
    tZaqStaContext *ctx = nullptr;
    ASSERT_EQ(0, zaqCreateStaContext(&ctx, 5, kSta, 0, 0, kBssid, (unsigned)ssid.size(),
                                     reinterpret_cast<const uint8_t *>(ssid.data()), 0, (unsigned)kRsnEapIe.size(),
                                     kRsnEapIe.data()));
    deliver(frame(1, {}));
    auto sent = eapSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(concat({1, sent[0][1], 0, 37, 1}, str(ssid)), sent[0]);
    deliver(frame(0, eapResp(sent[0][1], 1, str("alice"))));
    EXPECT_EQ(str("alice"), attrOf(request(), 1));
}

// An EAPOL-Start that overtakes the radio manager's request is not lost:
// the station is asked for its identity as soon as it is announced.
TEST_F(Eap, EarlyEapolStartIsKept)
{
    deliver(frame(1, {}));
    EXPECT_TRUE(eapSent().empty());
    ASSERT_EQ(0, associate());
    auto sent = eapSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(1, sent[0][0]);
    EXPECT_EQ(1, sent[0][4]);
    // Without one, the identity request waits for txPeriod.
    const uint8_t other[6] = {0x02, 0, 0, 0, 2, 9};
    ASSERT_EQ(0, associate(other, 6));
    EXPECT_TRUE(eapSent().empty());
    advance(18);
    EXPECT_EQ(1u, eapSent(other).size());
}

// RC4 as published (key scheduling, then the keystream XORed in).
Bytes rc4(const Bytes &key, const Bytes &data)
{
    uint8_t S[256];
    for (int i = 0; i < 256; i++)
        S[i] = (uint8_t)i;
    for (int i = 0, j = 0; i < 256; i++) {
        j = (j + S[i] + key[(size_t)i % key.size()]) & 0xff;
        std::swap(S[i], S[j]);
    }
    Bytes out;
    for (size_t k = 0, i = 0, j = 0; k < data.size(); k++) {
        i = (i + 1) & 0xff;
        j = (j + S[i]) & 0xff;
        std::swap(S[i], S[j]);
        out.push_back(data[k] ^ S[(S[i] + S[j]) & 0xff]);
    }
    return out;
}

// Legacy 802.1X with dynamic WEP (IEEE 802.1X-2001 EAPOL-Key, descriptor
// type 1): after the accept the station gets a unicast descriptor without
// key bytes (it takes the first 13 bytes of its MSK) and a broadcast one
// with the radio's group key RC4-encrypted under IV | MS-MPPE-Recv-Key,
// both signed with HMAC-MD5 under the MS-MPPE-Send-Key, their replay
// counters one apart; the radio manager hears the unicast key.
TEST_F(Eap, DynamicWepKeyDescriptors)
{
    configure("", "wpaEnabled=false\nopenAccessEnabled=false\nwepEnabled=true\ndynamicWepEnabled=true\n"
                  "wepKeyLen=13\nssid=\"IEEE\"\n");
    ASSERT_EQ(0, associate(kSta, 5, {}));
    ASSERT_EQ((uint32_t)HVX_SSM_AUTH_LEG_EAP, station()->authType);
    deliver(frame(1, {}));
    auto sent = eapSent();
    ASSERT_EQ(1u, sent.size());
    deliver(frame(0, eapResp(sent[0][1], 1, str("alice"))));
    Bytes req = request();
    Bytes req2 = challengeRound(req, 2);
    uint32_t index = 0;
    uint8_t *gtk = nullptr;
    ASSERT_EQ(13, zaqRadioCurrentGroupKey(0, "key id", &index, &gtk));
    Bytes groupKey(gtk, gtk + 13);
    gSent.clear();
    reply(answer(req2, 2, acceptAttrs(req2)));
    std::vector<Bytes> keys;
    for (const Bytes &f : gSent)
        if (f.size() > 18 && f[15] == 3)
            keys.push_back(f);
    ASSERT_EQ(2u, keys.size());
    const Bytes &u = keys[0], &g = keys[1];
    for (const Bytes &f : keys) {
        EXPECT_EQ(Bytes(kSta, kSta + 6), Bytes(f.begin(), f.begin() + 6));
        EXPECT_EQ(Bytes(kBssid, kBssid + 6), Bytes(f.begin() + 6, f.begin() + 12));
        EXPECT_EQ(1, f[14]);                                    // EAPOL version
        EXPECT_EQ(f.size() - 18, (size_t)(f[16] << 8 | f[17])); // body length
        EXPECT_EQ(1, f[18]);                                    // RC4 descriptor
        EXPECT_EQ(13, f[19] << 8 | f[20]);                      // key length
        Bytes zeroed = f;
        std::fill(zeroed.begin() + 46, zeroed.begin() + 62, 0);
        uint8_t sig[16];
        unsigned n = sizeof sig;
        HMAC(EVP_md5(), kSendKey.data(), (int)kSendKey.size(), zeroed.data() + 14, zeroed.size() - 14, sig, &n);
        EXPECT_EQ(Bytes(sig, sig + 16), Bytes(f.begin() + 46, f.begin() + 62));
    }
    // Replay counters: one counter for all descriptors, counting up.
    EXPECT_EQ(Bytes(u.begin() + 21, u.begin() + 25), Bytes(g.begin() + 21, g.begin() + 25));
    uint32_t cu = (uint32_t)(u[25] << 24 | u[26] << 16 | u[27] << 8 | u[28]);
    uint32_t cg = (uint32_t)(g[25] << 24 | g[26] << 16 | g[27] << 8 | g[28]);
    EXPECT_EQ(cu + 1, cg);
    // Unicast: zero IV, index flag 0x80 with index 1 (the group key is not at 0 here: the station's own 0 otherwise).
    EXPECT_EQ(Bytes(16, 0), Bytes(u.begin() + 29, u.begin() + 45));
    EXPECT_EQ(0x80 | (index == 0 ? 1 : 0), u[45]);
    EXPECT_EQ(62u, u.size());
    // Broadcast: the group index, the key under RC4(IV | Recv-Key).
    EXPECT_EQ(index, (uint32_t)g[45]);
    ASSERT_EQ(62u + 13, g.size());
    Bytes iv(g.begin() + 29, g.begin() + 45);
    EXPECT_EQ(groupKey, rc4(concat(iv, kRecvKey), Bytes(g.begin() + 62, g.end())));
    hvxpeer::AuthRsp r = hvxpeer::parseAuthRsp(recvVem(0x0607));
    EXPECT_EQ(0u, r.status);
    EXPECT_EQ(Bytes(kRecvKey.begin(), kRecvKey.begin() + 13), r.key);
    EXPECT_EQ("alice", r.userId);
}

// Legacy 802.1X without an EAPOL-Start: on a radio with static WEP the
// station falls back to open authentication with that WEP key and the
// MAC-ACL lookup (off here, so it is let through); without static WEP it is
// refused.
TEST_F(Eap, SilentLegacyStationFallsBackToStaticWep)
{
    const std::string wep = "wpaEnabled=false\nopenAccessEnabled=false\nwepEnabled=true\ndynamicWepEnabled=true\n"
                            "wepKeyLen=13\nssid=\"IEEE\"\n";
    for (bool staticKey : {true, false}) {
        configure("", wep + (staticKey ? "wepKey.1=00:11:22:33:44:55:66:77:88:99:aa:bb:cc\nwepDefaultKey=1\n" : ""));
        ASSERT_EQ(0, associate(kSta, 5, {}));
        ASSERT_NE(nullptr, station());
        EXPECT_EQ((uint32_t)HVX_SSM_AUTH_LEG_EAP, station()->authType);
        advance(18);
        hvxpeer::AuthRsp r = hvxpeer::parseAuthRsp(recvVem(0x0607));
        if (staticKey) {
            EXPECT_EQ(0u, r.status);
            ASSERT_NE(nullptr, station());
            EXPECT_EQ((uint32_t)HVX_SSM_AUTH_OPEN, station()->authType);
            EXPECT_EQ((uint32_t)HVX_SSM_CIPHER_WEP104, station()->pairwiseCipher);
        } else {
            EXPECT_EQ(3u, r.status);
            EXPECT_EQ(nullptr, station());
            EXPECT_TRUE(logged("802.1X has no response, and staticWep=0"));
        }
    }
}

// A zone reset disconnects the stations waiting on the server, not one that
// is authenticated.
TEST_F(Eap, ZoneResetDisconnectsOnlyWaitingStations)
{
    Bytes req = startEap();
    Bytes req2 = challengeRound(req, 2);
    reply(answer(req2, 2, acceptAttrs(req2)));
    ASSERT_NE(nullptr, station());
    const uint8_t other[6] = {0x02, 0, 0, 0, 2, 9};
    ASSERT_FALSE(startEap("bob", other).empty());
    ASSERT_NE(nullptr, station(other));
    zaqResetRadiusConnectionsInZone(&gZaq.defaultZone);
    EXPECT_EQ(nullptr, station(other));
    EXPECT_NE(nullptr, station());
}

// A new management address closes the zone's sockets (the waiting station
// is restarted); the next request leaves from a socket bound to the address.
TEST_F(Eap, NewManagementAddressRebindsTheSockets)
{
    ASSERT_FALSE(startEap().empty());
    EXPECT_EQ(htonl(INADDR_LOOPBACK), agentAddr.sin_addr.s_addr);
    zaqSetMgmtIpAddr(inet_addr("127.0.0.2"), 0xff000000u);
    EXPECT_EQ(nullptr, station());
    EXPECT_EQ(nullptr, gZaq.defaultZone.servers[0].conn);
    Bytes req = startEap();
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(inet_addr("127.0.0.2"), agentAddr.sin_addr.s_addr);
    EXPECT_EQ(Bytes({127, 0, 0, 2}), attrOf(req, 4)); // NAS-IP-Address
}

// Round-robin over a zone's servers: the switch line names the new one.
TEST_F(Eap, ZoneRotatesRoundRobin)
{
    tZaqAuthZone &zone = gZaq.defaultZone;
    zone.servers[1] = zone.servers[0];
    zone.servers[1].address = strdup("127.0.0.9");
    zone.servers[1].secret = strdup(kSecret);
    zone.servers[1].conn = nullptr;
    zone.numServers = 2;
    zaqNextRadiusServer(&zone);
    EXPECT_EQ(1, zone.curServer);
    EXPECT_TRUE(logged("Zone : Switched to Radius server 127.0.0.9:" + std::to_string(serverPort) + "."));
    zaqNextRadiusServer(&zone);
    EXPECT_EQ(0, zone.curServer);
    EXPECT_TRUE(logged("Zone : Switched to Radius server 127.0.0.1:" + std::to_string(serverPort) + "."));
}

// The MAC-ACL lookup on the wire (RFC 2865): User-Name, NAS-IP-Address,
// NAS-Port, NAS-Port-Type, the hidden User-Password, Message-Authenticator;
// the name and password are the address as 12 lower-case hex digits. An
// accept starts the station's handshake with the server's group, a reject
// refuses the station.
TEST_F(Eap, MacAclLookupRequestAndVerdicts)
{
    configure("", "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=1\nmixedIeMode=2\nwpaEncTypes=0\n"
                  "wpaPsk=\"password\"\nssid=\"IEEE\"\nradiusMacAclForDefaultSsid=true\n");
    Bytes pskIe = kRsnEapIe;
    pskIe[19] = 2; // AKM 00-0f-ac:2
    ASSERT_EQ(0, associate(kSta, 5, pskIe));
    Bytes req = request();
    ASSERT_GE(req.size(), 20u);
    EXPECT_EQ(1, req[0]);
    EXPECT_EQ(req.size(), (size_t)(req[2] << 8 | req[3]));
    using L = std::vector<std::pair<int, int>>;
    EXPECT_EQ((L{{1, 12}, {4, 4}, {5, 4}, {61, 4}, {2, 16}, {80, 16}}), layoutOf(req));
    EXPECT_TRUE(messageAuthenticatorHolds(req));
    EXPECT_EQ(str("020000000201"), attrOf(req, 1));
    EXPECT_EQ(Bytes({127, 0, 0, 1}), attrOf(req, 4));
    EXPECT_EQ(Bytes({0, 0, 0, 0}), attrOf(req, 5));
    EXPECT_EQ(Bytes({0, 0, 0, 19}), attrOf(req, 61));
    Bytes hidden = attrOf(req, 2);
    ASSERT_EQ(16u, hidden.size());
    Bytes in = concat(str(kSecret), Bytes(req.begin() + 4, req.begin() + 20));
    uint8_t b[16];
    MD5(in.data(), in.size(), b);
    Bytes plain(16);
    for (int i = 0; i < 16; i++)
        plain[i] = hidden[i] ^ b[i];
    EXPECT_EQ(concat(str("020000000201"), Bytes(4, 0)), plain);

    gSent.clear();
    reply(answer(req, 2, vendorGroup(attr(1, str("printers")))));
    ASSERT_NE(nullptr, station());
    ASSERT_NE(nullptr, station()->groupName);
    EXPECT_STREQ("printers", station()->groupName);
    ASSERT_EQ(1u, gSent.size());
    EXPECT_EQ(3, gSent[0][15]); // message 1 of the four-way handshake

    const uint8_t other[6] = {0x02, 0, 0, 0, 2, 9};
    ASSERT_EQ(0, associate(other, 6, pskIe));
    Bytes req2 = request();
    EXPECT_EQ(str("020000000209"), attrOf(req2, 1));
    reply(answer(req2, 3, {}));
    EXPECT_EQ(nullptr, station(other));
    EXPECT_EQ(3u, hvxpeer::parseAuthRsp(recvVem(0x0607)).status);
    EXPECT_TRUE(logged("rejected STA 02:00:00:00:02:09"));
}

// A lookup that cannot be sent (here: no server in the zone) has no
// retransmission that could end it: the station is refused at once instead
// of waiting for an answer that cannot come.
TEST_F(Eap, MacAclLookupThatCannotBeSentRefusesTheStation)
{
    configure("", "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=1\nmixedIeMode=2\nwpaEncTypes=0\n"
                  "wpaPsk=\"password\"\nssid=\"IEEE\"\nradiusMacAclForDefaultSsid=true\n");
    gZaq.defaultZone.numServers = 0;
    Bytes pskIe = kRsnEapIe;
    pskIe[19] = 2;
    associate(kSta, 5, pskIe);
    EXPECT_TRUE(logged("Zone  is not defined for SSID IEEE"));
    EXPECT_EQ(nullptr, station());
    EXPECT_EQ(3u, hvxpeer::parseAuthRsp(recvVem(0x0607)).status);
    EXPECT_TRUE(gSent.empty());
    gZaq.defaultZone.numServers = 1;
}

// A station back with its PMKID keeps what the server's Session-Timeout left
// of its session: the re-authentication comes at three quarters of the rest,
// not of the configured session timeout.
TEST_F(Eap, PmksaReturnKeepsTheServersSessionTimeout)
{
    Bytes req = startEap();
    Bytes req2 = challengeRound(req, 2);
    reply(answer(req2, 2, acceptAttrs(req2, attr(27, {0, 0, 0x0e, 0x10})))); // 3600 s
    ASSERT_NE(nullptr, station());
    zaqFreeAllStaOfRadio(0);
    advance(1000);

    // PMKID = HMAC-SHA1-128(PMK, "PMK Name" | AA | SPA)
    Bytes name = concat(concat(str("PMK Name"), Bytes(kBssid, kBssid + 6)), Bytes(kSta, kSta + 6));
    uint8_t mac[20];
    unsigned n = sizeof mac;
    HMAC(EVP_sha1(), kRecvKey.data(), (int)kRecvKey.size(), name.data(), name.size(), mac, &n);
    Bytes ie = kRsnEapIe;
    ie[1] = (uint8_t)(ie[1] + 18);
    ie.insert(ie.end(), {1, 0});
    ie.insert(ie.end(), mac, mac + 16);
    gSent.clear();
    ASSERT_EQ(0, associate(kSta, 5, ie));
    ASSERT_NE(nullptr, station());
    for (const Bytes &f : gSent)
        EXPECT_EQ(3, f[15]); // straight to the four-way handshake, no EAP

    hvxpeer::StaModel sta(modelConfig(ie));
    hvxpeer::AuthRsp r = handshake(sta);
    ASSERT_EQ(0u, r.status) << sta.lastError();
    ASSERT_NE(nullptr, station());
    int left = hvxAsfTimerRemaining(station()->reAuthTimer);
    EXPECT_GT(left, 1949 * 1000);
    EXPECT_LE(left, 1950 * 1000);
}

// Session-Timeout bounds: a tiny one is raised, one that would overflow the
// timer is cut; neither wraps.
TEST_F(Eap, SessionTimeoutIsClamped)
{
    for (auto [value, kept] : {std::pair<uint32_t, uint32_t>{5, 60}, {0xFFFFFFFFu, 0x7FFFFFFFu / 1000}}) {
        Bytes req = startEap();
        Bytes req2 = challengeRound(req, 2);
        Bytes st = {(uint8_t)(value >> 24), (uint8_t)(value >> 16), (uint8_t)(value >> 8), (uint8_t)value};
        reply(answer(req2, 2, acceptAttrs(req2, attr(27, st))));
        ASSERT_NE(nullptr, station());
        EXPECT_EQ(kept, station()->sessionTimeout);
        zaqFreeAllStaOfRadio(0);
        gSent.clear();
    }
}

struct UnsignedCase {
    const char *name;
    const char *extra;
    uint8_t code;
    bool taken;
};
class UnsignedAnswer : public Eap, public ::testing::WithParamInterface<UnsignedCase> {};

// Every Access-Accept and Access-Reject must carry a Message-Authenticator:
// a MAC-ACL answer with a correct Response Authenticator but none (what a
// forged answer made by an MD5 collision looks like) is dropped with a line
// that does not repeat for every datagram, and the station keeps waiting for
// a signed answer. With radiusRequireMsgAuth=false, said at start-up, an old
// server's unsigned MAC-ACL answers are taken.
TEST_P(UnsignedAnswer, MacAclVerdict)
{
    const UnsignedCase &c = GetParam();
    advance(60); // the line's window outlives resets: past any an earlier test opened
    size_t before = zaqReadFile(gLogPath).size();
    Bytes req = macAclLookup(c.extra);
    const char *warning = "radiusRequireMsgAuth is false: unsigned RADIUS answers to MAC-ACL lookups are taken";
    EXPECT_EQ(!c.taken, zaqReadFile(gLogPath).find(warning, before) == std::string::npos);
    ASSERT_FALSE(req.empty());
    AnswerOpts unsignedAnswer;
    unsignedAnswer.msgAuth = false;
    gSent.clear();
    reply(answer(req, c.code, {}, unsignedAnswer));
    if (c.taken) {
        if (c.code == 2) {
            ASSERT_NE(nullptr, station());
            EXPECT_EQ(1u, gSent.size()); // message 1 of the four-way handshake
        } else {
            EXPECT_EQ(nullptr, station());
            EXPECT_EQ(3u, hvxpeer::parseAuthRsp(recvVem(0x0607)).status);
        }
        return;
    }
    reply(answer(req, c.code, {}, unsignedAnswer));
    std::string log = logSince();
    const std::string line = "carries no Message-Authenticator: dropped";
    size_t first = log.find(line);
    EXPECT_NE(std::string::npos, first) << log;
    EXPECT_EQ(std::string::npos, log.find(line, first + 1)) << log;
    ASSERT_NE(nullptr, station());
    EXPECT_NE(nullptr, station()->radiusReq);
    EXPECT_TRUE(gSent.empty());
    reply(answer(req, c.code, {}));
    if (c.code == 2) {
        ASSERT_NE(nullptr, station());
        EXPECT_EQ(1u, gSent.size());
    } else {
        EXPECT_EQ(nullptr, station());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsignedAnswer,
                         ::testing::Values(UnsignedCase{"accept_refused_by_default", "", 2, false},
                                           UnsignedCase{"reject_refused_by_default", "", 3, false},
                                           UnsignedCase{"accept_taken_when_not_required",
                                                        "radiusRequireMsgAuth=false\n", 2, true},
                                           UnsignedCase{"reject_taken_when_not_required",
                                                        "radiusRequireMsgAuth=false\n", 3, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Root's commits do not reopen the log to a flood: each line that hostile
// input can repeat keeps its window across the configuration reset a commit
// makes. Within the window a repeat is held back (and counted in the next
// line, written once the window has passed), commit or not. The lines: a
// datagram without the system's mark, which the kernel drops and the agent
// counts when root's next datagram wakes it; vem's message from another of
// root's ports; a marked datagram without the system's tag; a RADIUS
// answer without a Message-Authenticator.
TEST_F(Eap, LimitedLinesKeepTheirWindowAcrossACommit)
{
    if (!gZaqServerConn) {
        ASSERT_EQ(0, zaqInitUdpIpc());
    }
    const uint16_t agentPort = (uint16_t)hvxAsfIpcGetLocalPort(gZaqServerConn);
    auto sendToAgent = [&](int fd, const Bytes &m) {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(agentPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ((ssize_t)m.size(), hvxtest::sendAsOwner(fd, m.data(), m.size(), reinterpret_cast<sockaddr *>(&to), sizeof to));
    };
    // The agent wakes for what waits on its socket and handles it.
    auto agentTakes = [&] {
        struct pollfd pfd = {hvxAsfIpcGetSock(gZaqServerConn), POLLIN, 0};
        ASSERT_EQ(1, poll(&pfd, 1, 2000)) << "nothing reached the agent";
        postIpcMessage(gZaqServerConn);
        while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
        }
    };
    // A socket without the mark, as any user's; another of root's.
    int anyUser = socket(AF_INET, SOCK_DGRAM, 0), port = 0;
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(anyUser, reinterpret_cast<sockaddr *>(&any), sizeof any));
    int rootsOther = zaqBindLoopbackUdp(&port);
    // What the kernel dropped at the agent's socket.
    auto agentDrops = [&] {
        uint32_t mem[SK_MEMINFO_VARS] = {};
        socklen_t len = sizeof mem;
        getsockopt(hvxAsfIpcGetSock(gZaqServerConn), SOL_SOCKET, SO_MEMINFO, mem, &len);
        return mem[SK_MEMINFO_DROPS];
    };

    const Bytes logLevel7 = hvxpeer::vemMessage(SYS_LOG_LEVEL_REQ, {0, 0, 0, 7});
    auto dropped = [&] {
        const uint32_t before = agentDrops();
        sendToAgent(anyUser, logLevel7);
        for (int i = 0; i < 10000 && agentDrops() == before; i++)
            usleep(1000);
        ASSERT_NE(before, agentDrops()) << "the kernel did not drop it";
        sendToAgent(vem, logLevel7);
        agentTakes();
    };
    auto notFromVem = [&] {
        sendToAgent(rootsOther, hvxpeer::vemMessage(VEM_AA_STA_DISASSOC_IND, concat({0, 0, 0, 0}, Bytes(6, 0xff))));
        agentTakes();
    };
    // Marked, as a user's program holding CAP_NET_RAW may mark, but without
    // the system's tag.
    auto untagged = [&] {
        Bytes m = logLevel7;
        m.insert(m.end(), HVX_ASF_IPC_TAG_LEN, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(agentPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ((ssize_t)m.size(), sendto(vem, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
        agentTakes();
    };
    auto unsignedAnswer = [&] {
        Bytes req = macAclLookup("");
        ASSERT_FALSE(req.empty());
        AnswerOpts noMsgAuth;
        noMsgAuth.msgAuth = false;
        reply(answer(req, 2, {}, noMsgAuth));
    };
    struct Case {
        const char *line;
        std::function<void()> provoke;
        const char *heldShown; // in the line after the window: what was held back
    } cases[] = {
        {"datagrams dropped unread since the last line", dropped, "2 datagrams dropped unread"},
        {"IPC message type 060a refused: not sent by VEM", notFromVem, "(and 1 more since the last line)"},
        {"IPC message type 0030 refused: its tag is not the system's", untagged, "(and 1 more since the last line)"},
        {"carries no Message-Authenticator: dropped", unsignedAnswer, "(and 1 more since the last line)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        advance(60); // past any window an earlier line opened
        const size_t mark = zaqReadFile(gLogPath).size();
        auto since = [&] { return zaqReadFile(gLogPath).substr(mark); };
        auto lines = [&] {
            std::string log = since();
            size_t n = 0;
            for (size_t at = 0; (at = log.find(c.line, at)) != std::string::npos; at++)
                n++;
            return n;
        };
        ASSERT_NO_FATAL_FAILURE(c.provoke());
        ASSERT_EQ(1u, lines()) << since();
        sendToAgent(vem, hvxpeer::vemMessage(eZAQ_NM_AUTH_COMMIT_GLOBAL_REQ, {}));
        ASSERT_NO_FATAL_FAILURE(agentTakes());
        ASSERT_NE(std::string::npos, since().find("Will clear all configuration")) << "no commit taken\n" << since();
        ASSERT_NO_FATAL_FAILURE(c.provoke());
        EXPECT_EQ(1u, lines()) << "written again right after the commit\n" << since();
        advance(60);
        ASSERT_NO_FATAL_FAILURE(c.provoke());
        std::string log = since();
        EXPECT_EQ(2u, lines()) << log;
        size_t last = log.rfind(c.line);
        ASSERT_NE(std::string::npos, last);
        size_t lineStart = log.rfind('\n', last);
        EXPECT_NE(std::string::npos, log.find(c.heldShown, lineStart == std::string::npos ? 0 : lineStart))
            << "the line after the window does not count the one held back\n" << log;
    }
    close(anyUser);
    close(rootsOther);
}

// Only radiusRequireMsgAuth=false takes unsigned answers; any other value
// keeps them refused, and one that is neither true nor false, an empty one
// included, is said at start-up so that an operator who wrote 0 or FALSE
// learns why an old server's answers are dropped.
TEST_F(Eap, RadiusRequireMsgAuthNotUnderstoodIsSaid)
{
    struct Case {
        const char *lines;
        bool required;
        const char *shown; // the value named as not understood; nullptr: no such line
    } cases[] = {
        {"", true, nullptr},
        {"radiusRequireMsgAuth=true\n", true, nullptr},
        {"radiusRequireMsgAuth=false\n", false, nullptr},
        {"radiusRequireMsgAuth = false \n", false, nullptr},
        {"radiusRequireMsgAuth=FALSE\n", true, "FALSE"},
        {"radiusRequireMsgAuth=False\n", true, "False"},
        {"radiusRequireMsgAuth=0\n", true, "0"},
        {"radiusRequireMsgAuth=no\n", true, "no"},
        {"radiusRequireMsgAuth=1\n", true, "1"},
        {"radiusRequireMsgAuth=\"false\"\n", true, "\"false\""},
        {"radiusRequireMsgAuth=false # old server\n", true, "false # old server"},
        {"radiusRequireMsgAuth=\n", true, ""},
        {"radiusRequireMsgAuth =\n", true, ""},
        {"ssid=\"IEEE\"\nradiusRequireMsgAuth=", true, ""}, // the file's last line, without its newline
        {"radiusRequireMsgAuth= \n", true, " "},
        {"radiusRequireMsgAuth=  \n", true, "  "},
        // The last mapping holds; an empty line is no mapping at all.
        {"radiusRequireMsgAuth=\nradiusRequireMsgAuth=false\n", false, nullptr},
        {"radiusRequireMsgAuth=false\nradiusRequireMsgAuth=\n", false, nullptr},
        {"#radiusRequireMsgAuth=\n", true, nullptr},
        {"radiusRequireMsgAuthX=\n", true, nullptr},
    };
    const std::string line = "Config key radiusRequireMsgAuth => \"";
    const std::string tail = "\" is not understood (true or false): signed RADIUS answers stay required";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        freeAuthZone(&gZaq.defaultZone);
        size_t before = zaqReadFile(gLogPath).size();
        ASSERT_EQ(0, zaqInitConfig(zaqWriteFile("msgauth.conf", c.lines).c_str()));
        std::string log = zaqReadFile(gLogPath).substr(before);
        EXPECT_EQ(c.required ? 1 : 0, gZaq.radiusRequireMsgAuth);
        if (c.shown)
            EXPECT_NE(std::string::npos, log.find(line + c.shown + tail)) << log;
        else
            EXPECT_EQ(std::string::npos, log.find(tail)) << log;
    }
    freeAuthZone(&gZaq.defaultZone);
}

// The server's port is taken only inside 1..65535 (another value is refused
// with a line, and the port is 1812); the shared secret never reaches the
// log, which says only whether one is set.
TEST_F(Eap, RadiusPortIsCheckedAndTheSecretNeverLogged)
{
    struct Case {
        const char *port;
        int kept;
        bool refused;
    };
    for (const Case &c : {Case{"1", 1, false}, Case{"65535", 65535, false}, Case{"0", 1812, true},
                          Case{"65536", 1812, true}, Case{"70000", 1812, true}, Case{"-5", 1812, true}}) {
        freeAuthZone(&gZaq.defaultZone);
        size_t before = zaqReadFile(gLogPath).size();
        ASSERT_EQ(0, zaqInitConfig(zaqWriteFile("port.conf", std::string("radiusServer.1=10.0.0.1\nradiusSecret.1="
                                                                         "hush-Hush-42\nradiusPort.1=") +
                                                                 c.port + "\n")
                                       .c_str()));
        std::string log = zaqReadFile(gLogPath).substr(before);
        EXPECT_EQ(c.kept, gZaq.defaultZone.servers[0].port) << c.port;
        EXPECT_EQ(c.refused, log.find(std::string("Config key radiusPort.1 => ") + c.port +
                                      " is outside 1..65535: taken as 1812") != std::string::npos)
            << log;
        EXPECT_EQ(std::string::npos, log.find("hush-Hush")) << log;
        EXPECT_NE(std::string::npos, log.find("Config key radiusSecret.1 => set")) << log;
    }
    freeAuthZone(&gZaq.defaultZone);
    size_t before = zaqReadFile(gLogPath).size();
    ASSERT_EQ(0, zaqInitConfig(zaqWriteFile("port.conf", "radiusServer.1=10.0.0.1\n").c_str()));
    EXPECT_NE(std::string::npos, zaqReadFile(gLogPath).find("Config key radiusSecret.1 => not set (default)", before));
}

// The server's keys appear only in their own level-7 lines, and the shared
// hex text they were formatted in is wiped once those lines are written.
TEST_F(Eap, ServerKeysAreLoggedThroughTheKeyPath)
{
    Bytes req = startEap();
    Bytes req2 = challengeRound(req, 2);
    reply(answer(req2, 2, acceptAttrs(req2)));
    ASSERT_NE(nullptr, station());
    const char *shared = hvxAsfHexStr(nullptr, 0);
    std::string text(shared, shared + 3 * HVX_ASF_HEX_MAX_BYTES);
    EXPECT_EQ(std::string::npos, text.find("5a:5a:5a:5a"));
    EXPECT_EQ(std::string::npos, text.find("a5:a5:a5:a5"));
    EXPECT_TRUE(logged(std::string("* MS-MPPE-Recv-Key (PMK): ") + hvxAsfHexStr(kRecvKey.data(), 32))) << logSince();
    EXPECT_TRUE(logged(std::string("* MS-MPPE-Send-Key (server key): ") + hvxAsfHexStr(kSendKey.data(), 32))) << logSince();
}

// The relay's lines name a station by its colon-separated address.
TEST_F(Eap, RelayLinesShowColonSeparatedAddresses)
{
    Bytes req = startEap();
    reply(answer(req, 3, attr(79, {4, 1, 0, 4})));
    const std::string port = std::to_string(serverPort);
    for (const std::string &line :
         {std::string("Got username \"alice\" from STA 02:00:00:00:02:01"),
          " tx: RADIUS: Server=127.0.0.1:" + port + " [], STA=02:00:00:00:02:01, RAD CODE=1, RAD ID=",
          " rx: RADIUS: Server=127.0.0.1:" + port + " [], STA=02:00:00:00:02:01, RAD CODE=reject",
          std::string("rejected STA 02:00:00:00:02:01 (aid=5, radio=0) with user-id alice")})
        EXPECT_TRUE(logged(line)) << line << "\n" << logSince();
}

// The sender of a RADIUS datagram: the IPv4 peer of the socket it came on
// (RADIUS handles are opened on a local address, as the agent's are); a
// handle without socket or peer is -1, a peer that is not IPv4 is -3.
TEST_F(Eap, RadiusPeerOfAHandle)
{
    auto radiusHandle = [] { return hvxAsfIpcOpenWithLocalAddr(HVX_ASF_IPC_INET_LOCALADDR, SOCK_DGRAM, 0, nullptr); };
    tHvxAsfIpc *connected = radiusHandle();
    ASSERT_NE(nullptr, connected);
    ASSERT_EQ(0, hvxAsfIpcConnect(connected, "127.0.0.1", serverPort, -1));
    tHvxAsfIpc *loose = radiusHandle();
    // A handle whose socket is one end of a local socket pair.
    tHvxAsfIpc *local = radiusHandle();
    ASSERT_NE(nullptr, local);
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, pair));
    ASSERT_LE(0, dup2(pair[0], hvxAsfIpcGetSock(local)));
    close(pair[0]);

    uint32_t address = 0;
    uint16_t port = 0;
    tHvxZaqIpcEvent record = {connected, nullptr};
    EXPECT_EQ(0, zaqGetRadiusPeer(&record, &address, &port));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), address);
    EXPECT_EQ(serverPort, port);
    EXPECT_EQ(-1, zaqExtractIpv4PeerFromIpc(loose, &address, &port));
    EXPECT_TRUE(logged("Failed to obtain peer socket address from FD " + std::to_string(hvxAsfIpcGetSock(loose))));
    EXPECT_EQ(-3, zaqExtractIpv4PeerFromIpc(local, &address, &port));
    tHvxZaqIpcEvent noHandle = {nullptr, nullptr};
    EXPECT_EQ(-4, zaqGetRadiusPeer(&noHandle, &address, &port));
    EXPECT_EQ(-4, zaqGetRadiusPeer(nullptr, &address, &port));
    EXPECT_EQ(-4, zaqGetRadiusPeer(&record, &address, nullptr));
    EXPECT_EQ(-1, zaqExtractIpv4PeerFromIpc(nullptr, &address, &port));
    EXPECT_TRUE(logged("Got fd=-1 from hvxAsfIpcGetSock(...)"));
    for (tHvxAsfIpc *h : {connected, loose, local})
        hvxAsfIpcClose(h);
    close(pair[1]);
}

} // namespace
