// The station side of the agent in one process: station table, four-way and
// group-key handshakes, countermeasures, driven on the clock seam with the
// independent station model as peer. Runs in private namespaces (wlan0, a
// port map of its own on which this test plays the radio manager).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hvxAsf.h"
#include "hvxSsmIe.h"
#include "sta_model.h"
#include "zaqAgent.h"
#include "zaqAuthRsnFsm.h"
#include "zaqAuthRsnGroupKeyFsm.h"
#include "zaqStaHarness.h"
#include "zaqStation.h"
#include "zaqTestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

unsigned long gTicks = 1000;
std::vector<Bytes> gSent; // EAPOL frames the agent transmitted
std::string gLogPath;

int captureSend(tZaqStaContext *, tHvxAsfPacket *packet)
{
    uint8_t *b = nullptr;
    int n = hvxAsfPacketGetBytes(packet, &b);
    gSent.emplace_back(b, b + n);
    return 0;
}

std::string readAll(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

constexpr uint8_t kBssid[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
constexpr uint8_t kSta[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};
const char *kWpa2 = "wpaEnabled=true\nopenAccessEnabled=false\nmixedIeMode=2\nwpaPsk=\"password\"\nssid=\"IEEE\"\n";
// TKIP only, and TKIP beside CCMP (the group key is then TKIP).
const char *kWpa2Tkip = "wpaEnabled=true\nopenAccessEnabled=false\nmixedIeMode=2\nwpaEncTypes=1\n"
                        "wpaPsk=\"password\"\nssid=\"IEEE\"\n";
const char *kWpa2Mixed = "wpaEnabled=true\nopenAccessEnabled=false\nmixedIeMode=2\nwpaEncTypes=2\n"
                         "wpaPsk=\"password\"\nssid=\"IEEE\"\n";

class Station : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (vem >= 0)
            return; // one agent and one radio manager socket for every suite
        gLogPath = zaqTestDir() + "/agent.log";
        vem = zaqharness::startAgentOnClockSeam(gLogPath, [] { return gTicks; });
    }

    void SetUp() override { configure(kWpa2); }

    void configure(const std::string &conf)
    {
        zaqResetConfig(); // frees stations and radios of an earlier test
        freeAuthZone(&gZaq.defaultZone);
        for (auto &zone : gZaq.zones)
            freeAuthZone(&zone);
        memset(&gZaq, 0, sizeof gZaq);
        for (unsigned i = 0; i < ZAQ_MAX_RADIOS; i++)
            clearRadio(i);
        ASSERT_EQ(0, zaqInitConfig(zaqWriteFile("1x.conf", conf).c_str()));
        gZaq.logLevel = 7;
        tAuthRsnFsmCallbacks rsn = {authGetPmk,       captureSend,      zaqRsnAuthorized,
                                    zaqDisconnectSta, postRsnTimerEvent, zaqCheckForMicFailureCounterMeasures};
        authRsnFsmInit(nullptr, &rsn);
        tAuthRsnGroupKeyFsmCallbacks gk = {captureSend,    zaqGroupKeyEstablished, zaqDisconnectSta,
                                           postGroupKeyTimerEvent, zaqCheckForMicFailureCounterMeasures,
                                           zaqUpdateGroupKey};
        authRsnGroupKeyFsmInit(nullptr, &gk);
        ASSERT_EQ(0, sendRadioSecCfgRsp(0, "wlan0", kBssid));
        gSent.clear();
        drainVem();
        logMark = readAll(gLogPath).size();
    }

    void TearDown() override
    {
        zaqResetConfig();
        while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
        }
        zaqClearDeletedTimersList();
    }

    std::unique_ptr<hvxpeer::StaModel> model(bool wpa2 = true, hvxpeer::Cipher c = hvxpeer::Cipher::Ccmp,
                                             Bytes ie = {})
    {
        return model(wpa2, c, c, std::move(ie));
    }

    std::unique_ptr<hvxpeer::StaModel> model(bool wpa2, hvxpeer::Cipher c, hvxpeer::Cipher group, Bytes ie)
    {
        hvxpeer::StaConfig cfg;
        cfg.passphrase = "password";
        cfg.ssid = "IEEE";
        std::copy(kBssid, kBssid + 6, cfg.aa.begin());
        std::copy(kSta, kSta + 6, cfg.spa.begin());
        cfg.wpa2 = wpa2;
        cfg.pairwise = c;
        cfg.group = group;
        cfg.ie = std::move(ie);
        return std::make_unique<hvxpeer::StaModel>(cfg);
    }

    int associate(const Bytes &ie, uint16_t aid = 5)
    {
        tZaqStaContext *ctx = nullptr;
        return zaqCreateStaContext(&ctx, aid, kSta, 0, 0, kBssid, 4, reinterpret_cast<const uint8_t *>("IEEE"), 0,
                                   (unsigned)ie.size(), ie.data());
    }

    static tZaqStaContext *station()
    {
        tZaqStaContext *ctx = nullptr;
        zaqFindStaContext(&ctx, kSta);
        return ctx;
    }

    // A station frame through the agent's receive path.
    static void deliver(const Bytes &frame)
    {
        tHvxAsfPacket *p = nullptr;
        ASSERT_EQ(0, hvxAsfPacketAllocateExplicit(&p, (uint32_t)frame.size(), 0));
        hvxAsfPacketAppendBytes(p, frame.data(), (int)frame.size());
        eapolHandler(p);
    }

    // The radio manager reports a MIC failure the AP detected on the station's
    // traffic (VEM_AA_MIC_FAILURE_IND, radio 0); the agent's answer code.
    static int apDetectsMicFailure(const Bytes &tsc = Bytes(6, 0))
    {
        Bytes body = {0, 0};
        Bytes info(30, 0);
        memcpy(&info[6], kSta, 6);
        std::copy(tsc.begin(), tsc.end(), info.begin() + 24);
        body.insert(body.end(), info.begin(), info.end());
        tHvxAsfPacket *p = nullptr;
        hvxAsfPacketAllocateExplicit(&p, 64, 0);
        hvxAsfPacketAppendBytes(p, body.data(), (int)body.size());
        int rc = zaqVemMicFailureInd(p);
        hvxAsfPacketFree(p);
        return rc;
    }

    // Feeds every frame the agent sent to the station; returns its last answer.
    Bytes pump(hvxpeer::StaModel &sta, bool answer = true)
    {
        Bytes last;
        std::vector<Bytes> batch;
        batch.swap(gSent); // what the agent sends in answer waits for the next pump
        for (const Bytes &f : batch) {
            Bytes reply;
            if (sta.onFrame(f, &reply) == hvxpeer::StaResult::Reply) {
                last = reply;
                if (answer)
                    deliver(reply);
            }
        }
        return last;
    }

    static void advance(unsigned seconds) { zaqharness::advanceClock(&gTicks, seconds); }
    static Bytes recvVem(uint16_t type) { return zaqharness::recvMsg(vem, type); }
    static void drainVem() { zaqharness::drainSocket(vem); }

    std::string logSince() const { return readAll(gLogPath).substr(logMark); }
    // After a second MIC failure within the window: the radio reset
    // (VEM_AA_RADIO_RESET_IND, reason 4141), the lockout, and back to idle
    // after 60 s; or, with `started` false, nothing but the open window.
    void expectCountermeasures(bool started)
    {
        Bytes reset = recvVem(0x0617);
        if (!started) {
            EXPECT_TRUE(reset.empty());
            EXPECT_EQ(ZAQ_TKIP_WINDOW, gZaq.tkipState);
            return;
        }
        ASSERT_EQ(10u, reset.size());
        EXPECT_EQ(0, hvxAsfGet16(&reset[4]));
        EXPECT_EQ(4141u, hvxAsfGet32(&reset[6]));
        EXPECT_EQ(MIC_FAILURE_LOCKOUT, gZaq.tkipState);
        EXPECT_NE(std::string::npos, logSince().find("Starting TKIP Counter-Measures!"));
        advance(60);
        EXPECT_EQ(ZAQ_TKIP_IDLE, gZaq.tkipState);
    }

    // Runs the four-way handshake to its end; the station's message 4 is
    // returned undelivered when hold4 is set.
    Bytes handshake(hvxpeer::StaModel &sta, bool hold4 = false, hvxpeer::Cipher c = hvxpeer::Cipher::Ccmp,
                    hvxpeer::Cipher group = hvxpeer::Cipher::Ccmp)
    {
        EXPECT_EQ(0, associate(hvxpeer::stationIe(true, c, group)));
        pump(sta);         // message 1 -> 2
        return pump(sta, !hold4); // message 3 -> 4
    }

    static int vem;
    size_t logMark = 0;
};
int Station::vem = -1;

// The TK in VEM_AA_STA_AUTH_RSP is the station's own; the group key in
// message 3 is the radio's; a retransmitted message 3 carries a new replay
// counter and is answered without a second key install or report.
TEST_F(Station, LostMessage4IsRecoveredWithAFreshReplayCounter)
{
    auto sta = model();
    Bytes msg4 = handshake(*sta, true);
    ASSERT_FALSE(msg4.empty()) << sta->lastError();
    ASSERT_EQ(hvxpeer::StaState::Done, sta->state());
    EXPECT_TRUE(recvVem(0x0607).empty());
    advance(1); // message 3 again
    ASSERT_EQ(1u, gSent.size());
    auto again = hvxpeer::parseEapolKey(gSent[0].data(), gSent[0].size());
    ASSERT_TRUE(again);
    Bytes reply;
    ASSERT_EQ(hvxpeer::StaResult::Reply, sta->onFrame(gSent[0], &reply)) << sta->lastError();
    gSent.clear();
    deliver(reply);
    Bytes rsp = recvVem(0x0607);
    ASSERT_FALSE(rsp.empty());
    EXPECT_EQ(0u, hvxAsfGet32(&rsp[14]));
    EXPECT_EQ(sta->tk(), Bytes(rsp.begin() + 42, rsp.begin() + 42 + 16));
    EXPECT_EQ(1, sta->ptkInstalls());
    uint8_t *gtk = nullptr;
    int n = hvxAsfPacketGetBytes(gZaq.radios[0].groupKeys[gZaq.radios[0].groupKeyId], &gtk);
    EXPECT_EQ(Bytes(gtk, gtk + n), sta->gtk());
    // The late first message 4 changes nothing: one report per handshake.
    deliver(msg4);
    EXPECT_TRUE(recvVem(0x0607).empty());
    EXPECT_TRUE(recvVem(0x0608).empty());
}

TEST_F(Station, EveryHandshakeDrawsAFreshANonce)
{
    auto sta = model();
    handshake(*sta);
    ASSERT_FALSE(recvVem(0x0607).empty());
    Bytes first = sta->anonce();
    deliver(sta->keyRequest(true, false)); // the station asks for a new pairwise key
    ASSERT_EQ(1u, gSent.size());
    auto m1 = hvxpeer::parseEapolKey(gSent[0].data(), gSent[0].size());
    ASSERT_TRUE(m1);
    EXPECT_NE(first, Bytes(m1->nonce.begin(), m1->nonce.end()));
    pump(*sta);
    pump(*sta);
    Bytes ind = recvVem(0x0608); // renewed keys of an authorised station
    ASSERT_FALSE(ind.empty());
    EXPECT_EQ(sta->tk(), Bytes(ind.end() - 16, ind.end()));
}

// One table of hostile or broken exchanges: each ends as the agent must, with
// its log line, and never tears a station down for a frame it cannot verify.
struct NegCase {
    const char *name;
    std::function<void(Station &, hvxpeer::StaModel &)> act;
    const char *logLine;
    int status; // of VEM_AA_STA_AUTH_RSP: 0 authorised, 3 refused, -1 none yet
    bool stationKept;
};

Bytes flipped(Bytes frame, size_t offset)
{
    frame[offset] ^= 0x01;
    return frame;
}

class Negative : public Station, public ::testing::WithParamInterface<NegCase> {};

TEST_P(Negative, EndsAsItMust)
{
    const auto &c = GetParam();
    auto sta = model();
    c.act(*this, *sta);
    Bytes rsp = recvVem(0x0607);
    if (c.status < 0) {
        EXPECT_TRUE(rsp.empty());
    } else {
        ASSERT_FALSE(rsp.empty());
        EXPECT_EQ((uint32_t)c.status, hvxAsfGet32(&rsp[14]));
        if (c.status == 0) {
            EXPECT_EQ(sta->tk(), Bytes(rsp.begin() + 42, rsp.begin() + 42 + 16));
        }
    }
    EXPECT_EQ(c.stationKept, station() != nullptr);
    if (c.logLine[0]) {
        EXPECT_NE(std::string::npos, logSince().find(c.logLine)) << c.logLine;
    }
}

const uint8_t kMicOffset = 95;

INSTANTIATE_TEST_SUITE_P(
    Cases, Negative,
    ::testing::Values(
        // A forged message 2 is dropped; the real one still completes.
        NegCase{"bad_mic_msg2",
                [](Station &t, hvxpeer::StaModel &sta) {
                    t.associate(hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp));
                    Bytes m2 = t.pump(sta, false);
                    Station::deliver(flipped(m2, kMicOffset));
                    EXPECT_EQ(RSN_PTK_START, Station::station()->rsnFsm->state);
                    Station::deliver(m2);
                    t.pump(sta);
                },
                "failed EAPOL-MIC check in pairwise key exchange!", 0, true},
        // A forged message 4 leaves the PTK alone: the real one is accepted.
        NegCase{"bad_mic_msg4",
                [](Station &t, hvxpeer::StaModel &sta) {
                    Bytes m4 = t.handshake(sta, true);
                    Station::deliver(flipped(m4, kMicOffset + 3));
                    Station::deliver(m4);
                },
                "Dropping EAPOL-Key frame of STA 020000000201 in state PTK_INIT_NEGO_TX", 0, true},
        NegCase{"stale_replay_counter",
                [](Station &t, hvxpeer::StaModel &sta) {
                    t.associate(hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp));
                    Bytes m2 = t.pump(sta, false);
                    Bytes stale = m2;
                    stale[18 + 5 + 7] -= 1; // one below the counter of message 1
                    Station::deliver(stale);
                    EXPECT_EQ(RSN_PTK_START, Station::station()->rsnFsm->state);
                },
                "sent pw EAPOL-Key resp with old replay counter", -1, true},
        // Message 2 again while message 4 is awaited: its counter was used.
        NegCase{"reused_replay_counter",
                [](Station &t, hvxpeer::StaModel &sta) {
                    t.associate(hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp));
                    Bytes m2 = t.pump(sta);
                    gSent.clear();
                    Station::deliver(m2);
                    EXPECT_EQ(RSN_PTK_INIT_NEGO_TX, Station::station()->rsnFsm->state);
                },
                "sent pw EAPOL-Key resp with old replay counter", -1, true},
        NegCase{"element_mismatch",
                [](Station &t, hvxpeer::StaModel &) {
                    Bytes ie = hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp);
                    auto other = t.model(true, hvxpeer::Cipher::Ccmp, flipped(ie, ie.size() - 1));
                    t.associate(ie);
                    t.pump(*other);
                },
                "STA 020000000201 on radio 0 sent inconsistent RSN IE!", 3, false},
        // A station request while message 4 is awaited is not message 4.
        NegCase{"request_in_wrong_state",
                [](Station &t, hvxpeer::StaModel &sta) {
                    t.handshake(sta, true);
                    Station::deliver(sta.keyRequest(true, false));
                    EXPECT_EQ(RSN_PTK_INIT_NEGO_TX, Station::station()->rsnFsm->state);
                },
                "sent pw EAPOL-Key resp with", -1, true},
        // A forged key request changes nothing, not even the replay state.
        NegCase{"bad_mic_request",
                [](Station &t, hvxpeer::StaModel &sta) {
                    t.handshake(sta);
                    Station::deliver(flipped(sta.keyRequest(true, false), kMicOffset));
                    EXPECT_EQ(0u, Station::station()->peerReplaySeen);
                    EXPECT_EQ(RSN_PTK_INIT_DONE, Station::station()->rsnFsm->state);
                },
                "failed EAPOL-MIC check in pairwise key exchange!", 0, true},
        // Group message 2 before any group-key handshake: no machine takes it.
        NegCase{"group_frame_before_association",
                [](Station &t, hvxpeer::StaModel &sta) {
                    t.handshake(sta);
                    Station::deliver(sta.keyRequest(false, false));
                },
                "*** AUTHORIZE link to STA 020000000201", 0, true},
        // Message 1 five times, a second apart, then the refusal.
        NegCase{"silent_station_msg1",
                [](Station &t, hvxpeer::StaModel &) {
                    t.associate(hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp));
                    Station::advance(4);
                    EXPECT_EQ(5u, gSent.size());
                    std::vector<Bytes> counters;
                    for (auto &f : gSent)
                        counters.emplace_back(f.begin() + 23, f.begin() + 31);
                    std::sort(counters.begin(), counters.end());
                    EXPECT_EQ(counters.end(), std::unique(counters.begin(), counters.end()));
                    Station::advance(1);
                },
                "Failed to recv EAPOL-Key Msg2 from 020000000201. Disconnecting...", 3, false},
        NegCase{"silent_station_msg3",
                [](Station &t, hvxpeer::StaModel &sta) {
                    t.handshake(sta, true);
                    Station::advance(3);
                    EXPECT_EQ(3u, gSent.size());
                    Station::advance(1);
                },
                "Failed to recv EAPOL-Key Msg4 from 020000000201. Disconnecting...", 3, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Countermeasures: two failures within 60 s reset every radio (reason 4141),
// 61 s apart they do not; a station's report counts like the AP's own.
TEST_F(Station, TwoMicFailuresWithinAMinuteStartCountermeasures)
{
    for (unsigned gap : {61u, 59u}) {
        configure(kWpa2Tkip);
        auto sta = model(true, hvxpeer::Cipher::Tkip);
        handshake(*sta, false, hvxpeer::Cipher::Tkip, hvxpeer::Cipher::Tkip);
        ASSERT_FALSE(recvVem(0x0607).empty());
        deliver(sta->keyRequest(true, true)); // the station reports a failure
        EXPECT_EQ(ZAQ_TKIP_WINDOW, gZaq.tkipState);
        pump(*sta); // the handshake that follows, with a fresh ANonce
        pump(*sta);
        advance(gap);
        // The AP detects one on the station's traffic (VEM_AA_MIC_FAILURE_IND).
        EXPECT_EQ(0, apDetectsMicFailure());
        expectCountermeasures(gap <= 60);
    }
}

// A failure the AP detects on a station's traffic while its handshake runs
// counts at once, and does not start an unasked handshake afterwards.
// The failure's TKIP sequence counter is logged whole, all six bytes.
TEST_F(Station, MicFailureLogsTheWholeTsc)
{
    configure(kWpa2Tkip);
    auto sta = model(true, hvxpeer::Cipher::Tkip);
    handshake(*sta, false, hvxpeer::Cipher::Tkip, hvxpeer::Cipher::Tkip);
    ASSERT_FALSE(recvVem(0x0607).empty());
    EXPECT_EQ(0, apDetectsMicFailure({0x01, 0x02, 0x03, 0x04, 0x05, 0xa6}));
    EXPECT_NE(std::string::npos, logSince().find("   where TSC=01:02:03:04:05:a6, iv=00, keyId=00")) << logSince();
}

TEST_F(Station, MicFailureDuringAHandshakeCountsAtOnce)
{
    configure(kWpa2Tkip);
    auto sta = model(true, hvxpeer::Cipher::Tkip);
    Bytes msg4 = handshake(*sta, true, hvxpeer::Cipher::Tkip, hvxpeer::Cipher::Tkip);
    ASSERT_EQ(RSN_PTK_INIT_NEGO_TX, station()->rsnFsm->state);
    EXPECT_EQ(0, apDetectsMicFailure());
    EXPECT_EQ(ZAQ_TKIP_WINDOW, gZaq.tkipState);
    deliver(msg4);
    ASSERT_FALSE(recvVem(0x0607).empty());
    gSent.clear();
    advance(3);
    EXPECT_TRUE(gSent.empty()) << "a handshake nobody asked for";
    EXPECT_EQ(RSN_PTK_INIT_DONE, station()->rsnFsm->state);
}

// Michael guards TKIP frames only: a failure the radio manager reports on a
// station's frame counts when that station's pairwise key is TKIP; for a
// station that is gone, when this AP offers TKIP at all. Others are dropped
// with a line and never bring the radios down.
struct ApReportCase {
    const char *name;
    const char *conf;
    int pairwise; // the station's cipher; -1: no station
    bool counted;
};

class ApMicReport : public Station, public ::testing::WithParamInterface<ApReportCase> {};

TEST_P(ApMicReport, CountsOnlyForTkipKeys)
{
    const auto &c = GetParam();
    configure(c.conf);
    if (c.pairwise >= 0) {
        auto cipher = c.pairwise == HVX_SSM_CIPHER_TKIP ? hvxpeer::Cipher::Tkip : hvxpeer::Cipher::Ccmp;
        auto group = c.conf == kWpa2 ? hvxpeer::Cipher::Ccmp : hvxpeer::Cipher::Tkip;
        auto sta = model(true, cipher, group, {});
        handshake(*sta, false, cipher, group);
        ASSERT_FALSE(recvVem(0x0607).empty()) << sta->lastError();
        ASSERT_EQ((uint32_t)c.pairwise, station()->pairwiseCipher);
    }
    EXPECT_EQ(0, apDetectsMicFailure());
    EXPECT_EQ(0, apDetectsMicFailure());
    Bytes reset = recvVem(0x0617);
    EXPECT_EQ(c.counted, !reset.empty());
    EXPECT_EQ(c.counted ? MIC_FAILURE_LOCKOUT : ZAQ_TKIP_IDLE, gZaq.tkipState);
    if (!c.counted) {
        EXPECT_NE(std::string::npos, logSince().find("Ignoring MIC failure the radio manager reported")) << logSince();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApMicReport,
    ::testing::Values(ApReportCase{"ccmp_station", kWpa2, HVX_SSM_CIPHER_AES, false},
                      ApReportCase{"ccmp_station_tkip_group", kWpa2Mixed, HVX_SSM_CIPHER_AES, false},
                      ApReportCase{"tkip_station", kWpa2Tkip, HVX_SSM_CIPHER_TKIP, true},
                      ApReportCase{"gone_station_ccmp_only", kWpa2, -1, false},
                      ApReportCase{"gone_station_tkip_offered", kWpa2Mixed, -1, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A station that names a cipher the AP does not offer gets no keys for it.
TEST_F(Station, StationChoosingACipherNotOfferedIsRefused)
{
    // This AP offers CCMP only.
    EXPECT_GT(0, associate(hvxpeer::stationIe(true, hvxpeer::Cipher::Tkip, hvxpeer::Cipher::Ccmp)));
    EXPECT_EQ(nullptr, station());
    EXPECT_TRUE(gSent.empty());
    EXPECT_NE(std::string::npos, logSince().find("with pairwise cipher 5, which secMode"));
    EXPECT_EQ(0, associate(hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp)));
    EXPECT_EQ(1u, gSent.size());
}

// Michael guards TKIP frames only: a station's failure report counts towards
// the countermeasures only when the key it names is a TKIP key, so a CCMP
// station cannot have every radio reset; it still gets a new key.
struct ReportCase {
    const char *name;
    const char *conf;
    hvxpeer::Cipher pairwise, group;
    bool pairwiseReport; // else a report on group traffic
    bool counted;
};

class MicReport : public Station, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(MicReport, CountsOnlyForTkipKeys)
{
    const auto &c = GetParam();
    configure(c.conf);
    auto sta = model(true, c.pairwise, c.group, {});
    handshake(*sta, false, c.pairwise, c.group);
    ASSERT_FALSE(recvVem(0x0607).empty()) << sta->lastError();
    if (!c.pairwiseReport) {
        ASSERT_EQ(0, zaqCreateStaGroupKeyFsm(station()));
        pump(*sta); // group message 1 -> 2
        ASSERT_EQ(REKEY_ESTABLISHED, station()->rsnGroupKeyFsm->state);
    }
    deliver(sta->keyRequest(c.pairwiseReport, true));
    EXPECT_EQ(c.counted ? ZAQ_TKIP_WINDOW : ZAQ_TKIP_IDLE, gZaq.tkipState);
    ASSERT_NE(nullptr, station());
    EXPECT_FALSE(gSent.empty()); // a new pairwise handshake or group key follows
    if (!c.counted) {
        EXPECT_NE(std::string::npos, logSince().find("Ignoring")) << logSince();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MicReport,
    ::testing::Values(ReportCase{"ccmp_pairwise", kWpa2, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp, true, false},
                      ReportCase{"ccmp_group", kWpa2, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp, false, false},
                      ReportCase{"tkip_pairwise", kWpa2Tkip, hvxpeer::Cipher::Tkip, hvxpeer::Cipher::Tkip, true, true},
                      ReportCase{"tkip_group", kWpa2Tkip, hvxpeer::Cipher::Tkip, hvxpeer::Cipher::Tkip, false, true},
                      ReportCase{"ccmp_pairwise_tkip_group_on_pairwise", kWpa2Mixed, hvxpeer::Cipher::Ccmp,
                                 hvxpeer::Cipher::Tkip, true, false},
                      ReportCase{"ccmp_pairwise_tkip_group_on_group", kWpa2Mixed, hvxpeer::Cipher::Ccmp,
                                 hvxpeer::Cipher::Tkip, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Two reports of failures on TKIP group traffic 10 s apart start the
// countermeasures as two failures the radio manager reports do, unless both
// name the same frame by its TSC. A zero TSC, which wpa_supplicant sends,
// names no frame and is never a repeat.
struct GroupReportCase {
    const char *name;
    std::array<uint8_t, 8> first, second; // Key RSC of each report
    bool countermeasures;
};

class GroupMicReports : public Station, public ::testing::WithParamInterface<GroupReportCase> {};

TEST_P(GroupMicReports, SecondWithinAMinute)
{
    const auto &c = GetParam();
    configure(kWpa2Mixed);
    auto sta = model(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Tkip, {});
    handshake(*sta, false, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Tkip);
    ASSERT_FALSE(recvVem(0x0607).empty()) << sta->lastError();
    ASSERT_EQ(0, zaqCreateStaGroupKeyFsm(station()));
    pump(*sta); // group message 1 -> 2
    ASSERT_EQ(REKEY_ESTABLISHED, station()->rsnGroupKeyFsm->state);
    deliver(sta->keyRequest(false, true, c.first));
    EXPECT_EQ(ZAQ_TKIP_WINDOW, gZaq.tkipState);
    while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
    }
    pump(*sta); // the new group key the report brings
    ASSERT_NE(nullptr, station());
    ASSERT_EQ(REKEY_ESTABLISHED, station()->rsnGroupKeyFsm->state);
    advance(10);
    deliver(sta->keyRequest(false, true, c.second));
    expectCountermeasures(c.countermeasures);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupMicReports,
    ::testing::Values(GroupReportCase{"zero_tsc_twice", {}, {}, true},
                      GroupReportCase{"same_tsc_twice", {0x05, 0, 0, 0, 0, 0, 0, 0}, {0x05, 0, 0, 0, 0, 0, 0, 0}, false},
                      GroupReportCase{"other_tsc", {0x05, 0, 0, 0, 0, 0, 0, 0}, {0x06, 0, 0, 0, 0, 0, 0, 0}, true},
                      GroupReportCase{"tsc_then_zero", {0x05, 0, 0, 0, 0, 0, 0, 0}, {}, true},
                      // Only the first six bytes of the Key RSC are the TSC.
                      GroupReportCase{"same_tsc_other_padding", {0, 0, 0, 0, 0, 0x01, 0, 0},
                                      {0, 0, 0, 0, 0, 0x01, 0x02, 0}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The group-key handshake chooses the descriptor version, and with it the
// key data's protection, by the pairwise cipher as the four-way handshake
// does: a TKIP station gets version 1 (HMAC-MD5, RC4) whatever the group
// cipher, through the first group key and a rekey.
TEST_F(Station, GroupKeyDescriptorFollowsThePairwiseCipher)
{
    configure(kWpa2Tkip);
    auto sta = model(true, hvxpeer::Cipher::Tkip, hvxpeer::Cipher::Tkip, {});
    handshake(*sta, false, hvxpeer::Cipher::Tkip, hvxpeer::Cipher::Tkip);
    ASSERT_EQ(hvxpeer::StaState::Done, sta->state()) << sta->lastError();
    gZaq.radios[0].groupCipher = HVX_SSM_CIPHER_AES; // an AES group beside a TKIP pairwise key
    ASSERT_EQ(0, zaqCreateStaGroupKeyFsm(station()));
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(1u, gSent.size());
        auto g1 = hvxpeer::parseEapolKey(gSent[0].data(), gSent[0].size());
        ASSERT_TRUE(g1);
        EXPECT_EQ(1, g1->version());
        pump(*sta); // group message 1 -> 2
        EXPECT_EQ(REKEY_ESTABLISHED, station()->rsnGroupKeyFsm->state);
        uint8_t *gtk = nullptr;
        int n = hvxAsfPacketGetBytes(gZaq.radios[0].groupKeys[gZaq.radios[0].groupKeyId], &gtk);
        EXPECT_EQ(Bytes(gtk, gtk + n), sta->gtk());
        gSent.clear();
        ASSERT_EQ(0, zaqUpdateGroupKey(0)); // the rekey
        gZaq.radios[0].groupCipher = HVX_SSM_CIPHER_AES;
        while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
        }
    }
}

// The rekey timer's line says what is in force: the interval the timer
// runs for, or that the radio keeps its key.
TEST_F(Station, GroupKeyTimerLogsWhatIsInForce)
{
    struct Case {
        const char *value;
        const char *line;
        int remainingMs; // 0: no timer running
    } cases[] = {
        {"30", "Starting radio 0 group key timer for 30 secs", 30000},
        {"-1", "Radio 0 keeps its group key: groupKeyTimeout -1 is no positive number of seconds", 0},
        {"0", "Radio 0 keeps its group key: groupKeyTimeout 0 is no positive number of seconds", 0},
        {"soon", "Radio 0 keeps its group key: groupKeyTimeout 0 is no positive number of seconds", 0},
        {"soon", "Config key groupKeyTimeout => \"soon\" is no whole number: taken as 0", 0},
        {"2147483647", "Starting radio 0 group key timer for 2147483 secs (the longest the timer holds)",
         2147483000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        size_t before = readAll(gLogPath).size(); // the reading of the file included
        configure(std::string(kWpa2) + "groupKeyTimeout=" + c.value + "\n");
        ASSERT_EQ(0, zaqStartGroupKeyTimer(0));
        std::string log = readAll(gLogPath).substr(before);
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        EXPECT_EQ(std::string::npos, log.find("for -1 secs")) << log;
        EXPECT_EQ(std::string::npos, log.find("for 0 secs")) << log;
        EXPECT_EQ(c.remainingMs, hvxAsfTimerRemaining(gZaq.radios[0].rekeyTimer));
    }
}

// A group-key message 1 that cannot be sent still counts and is retried, so
// the station ends after three attempts instead of waiting forever.
TEST_F(Station, FailedGroupSendIsCountedAndRetried)
{
    auto sta = model();
    handshake(*sta);
    ASSERT_FALSE(recvVem(0x0607).empty());
    tZaqStaContext *ctx = station();
    ASSERT_EQ(0, zaqCreateStaGroupKeyFsm(ctx)); // as STA_ASC_AUTH_IND would, but ...
    gSent.clear();
    tAuthRsnGroupKeyFsmCallbacks gk = {[](tZaqStaContext *, tHvxAsfPacket *) { return -1; },
                                       zaqGroupKeyEstablished, zaqDisconnectSta, postGroupKeyTimerEvent,
                                       zaqCheckForMicFailureCounterMeasures, zaqUpdateGroupKey};
    authRsnGroupKeyFsmInit(nullptr, &gk); // ... every later send fails
    ASSERT_EQ(0, zaqUpdateGroupKey(0));
    EXPECT_EQ(1, ctx->rsnGroupKeyFsm->sendCount);
    advance(10);
    EXPECT_EQ(3, station()->rsnGroupKeyFsm->sendCount);
    advance(5);
    EXPECT_EQ(nullptr, station());
    EXPECT_NE(std::string::npos, logSince().find("Failed to recv Group EAPOL-Key Msg2 from 020000000201"));
    EXPECT_FALSE(recvVem(0x060C).empty()); // an authorised station is withdrawn
}

// With every timer of the framework running, a machine whose timer cannot
// start ends the station's attempt with a line: refused, or withdrawn when
// already authorised, and its context freed; it never waits for good.
struct TimerCase {
    const char *name;
    std::function<void(Station &, hvxpeer::StaModel &, Bytes &)> prepare; // while timers are free
    std::function<void(Station &, hvxpeer::StaModel &, Bytes &)> act;     // once none is
    const char *timer;
    uint16_t report; // 0x0607: refused with status 3; 0x060C: withdrawn
};

class TimerStart : public Station, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerStart, FailureEndsTheStation)
{
    const auto &c = GetParam();
    auto sta = model();
    Bytes held;
    c.prepare(*this, *sta, held);
    drainVem();
    {
        zaqharness::AllTimersInUse full;
        ASSERT_FALSE(full.held.empty());
        c.act(*this, *sta, held);
        EXPECT_EQ(nullptr, station());
    }
    Bytes report = recvVem(c.report);
    ASSERT_FALSE(report.empty());
    if (c.report == 0x0607) {
        EXPECT_EQ(3u, hvxAsfGet32(&report[14]));
    }
    std::string line = std::string("Could not start ") + c.timer + " of STA 020000000201";
    EXPECT_NE(std::string::npos, logSince().find(line)) << logSince();
}

const Bytes kCcmpIe = hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp);

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerStart,
    ::testing::Values(
        TimerCase{"message1", [](Station &, hvxpeer::StaModel &, Bytes &) {},
                  [](Station &t, hvxpeer::StaModel &, Bytes &) { t.associate(kCcmpIe); }, "AuthRsnFsm.msg2Timer",
                  0x0607},
        // The PSK is not there at once: the machine waits for it.
        TimerCase{"psk",
                  [](Station &, hvxpeer::StaModel &, Bytes &) {
                      tAuthRsnFsmCallbacks rsn = {[](tZaqStaContext *) { return 0; }, captureSend, zaqRsnAuthorized,
                                                  zaqDisconnectSta, postRsnTimerEvent,
                                                  zaqCheckForMicFailureCounterMeasures};
                      authRsnFsmInit(nullptr, &rsn);
                  },
                  [](Station &t, hvxpeer::StaModel &, Bytes &) { t.associate(kCcmpIe); }, "AuthRsnFsm.pskTimer",
                  0x0607},
        TimerCase{"message3",
                  [](Station &t, hvxpeer::StaModel &sta, Bytes &held) {
                      t.associate(kCcmpIe);
                      held = t.pump(sta, false);
                      zaqTimerStop(Station::station()->rsnFsm->msg2Timer);
                  },
                  [](Station &, hvxpeer::StaModel &, Bytes &held) { Station::deliver(held); },
                  "AuthRsnFsm.msg4Timer", 0x0607},
        TimerCase{"authorisation",
                  [](Station &t, hvxpeer::StaModel &sta, Bytes &held) {
                      held = t.handshake(sta, true);
                      zaqTimerStop(Station::station()->rsnFsm->msg4Timer);
                  },
                  [](Station &, hvxpeer::StaModel &, Bytes &held) { Station::deliver(held); }, "re-auth timer",
                  0x0607},
        TimerCase{"group_message1", [](Station &t, hvxpeer::StaModel &sta, Bytes &) { t.handshake(sta); },
                  [](Station &, hvxpeer::StaModel &, Bytes &) { zaqCreateStaGroupKeyFsm(Station::station()); },
                  "AuthRsnGroupKeyFsm.rekeyTimer", 0x060C},
        TimerCase{"re_authentication", [](Station &t, hvxpeer::StaModel &sta, Bytes &) { t.handshake(sta); },
                  [](Station &, hvxpeer::StaModel &, Bytes &) { zaqReAuthTimerExpired(Station::station()); },
                  "session cleanup timer", 0x060C}),
    [](const auto &info) { return std::string(info.param.name); });

// A late disassociation naming an older association id leaves the station.
TEST_F(Station, LateDisassociationOfAnotherAidIsDropped)
{
    ASSERT_EQ(0, associate(hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp), 7));
    Bytes body = {0, 0, 0, 6};
    body.insert(body.end(), kSta, kSta + 6);
    tHvxAsfPacket *p = nullptr;
    hvxAsfPacketAllocateExplicit(&p, 64, 0);
    hvxAsfPacketAppendBytes(p, body.data(), (int)body.size());
    zaqVemStaDisassocInd(p);
    hvxAsfPacketFree(p);
    Bytes cnf = recvVem(0x060B);
    ASSERT_EQ(18u, cnf.size());
    EXPECT_EQ(3u, hvxAsfGet32(&cnf[14]));
    ASSERT_NE(nullptr, station());
    EXPECT_EQ(7, station()->aid);
}

TEST_F(Station, SessionTimersAreClampedToTheFrameworksRange)
{
    ASSERT_EQ(0, associate(hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp)));
    tZaqStaContext *ctx = station();
    ASSERT_EQ(0, setupReAuthTimer(ctx, 0));
    EXPECT_GT(hvxAsfTimerRemaining(ctx->reAuthTimer), 0); // at least a second, not "now"
    ASSERT_EQ(0, setupReAuthTimer(ctx, 0xFFFFFFFFu / 4 * 3));
    EXPECT_GT(hvxAsfTimerRemaining(ctx->reAuthTimer), 1000000); // no wrap to a short timer
}

// Key derivations against the independent peer's textbook code.
TEST_F(Station, DerivationsMatchTheIndependentPeer)
{
    Bytes pmk(32), an(32), sn(32);
    for (int i = 0; i < 32; i++) {
        pmk[i] = (uint8_t)i;
        an[i] = (uint8_t)(0x80 + i);
        sn[i] = (uint8_t)(0x10 + i);
    }
    hvxpeer::Mac aa, spa;
    std::copy(kBssid, kBssid + 6, aa.begin());
    std::copy(kSta, kSta + 6, spa.begin());
    tHvxAsfPacket *p = nullptr;
    hvxAsfPacketAllocateExplicit(&p, 32, 0);
    hvxAsfPacketAppendBytes(p, pmk.data(), 32);
    uint8_t a[80], b[80];
    ASSERT_EQ(0, zaqPtkExpand(a, 512, p, kBssid, kSta, an.data(), sn.data()));
    ASSERT_EQ(0, zaqPtkExpand(b, 512, p, kSta, kBssid, sn.data(), an.data()));
    hvxAsfPacketFree(p);
    EXPECT_EQ(Bytes(a, a + 64), Bytes(b, b + 64));
    EXPECT_EQ(hvxpeer::ptkExpand(pmk, aa, spa, an, sn, 64), Bytes(a, a + 64));
    uint8_t id[16];
    ASSERT_EQ(0, zaqPmkId(kBssid, kSta, pmk.data(), 32, id));
    EXPECT_EQ(hvxpeer::pmkId(pmk, aa, spa), Bytes(id, id + 16));
    EXPECT_EQ(-4, zaqPmkId(kBssid, kSta, pmk.data(), 32, nullptr));
}

// A cached PMKSA serves only the station it was made for, and only within
// its session: another station naming the PMKID (it travels in clear), or
// the same station after the session timeout, authenticates in full.
TEST_F(Station, PmksaServesItsOwnStationWithinItsLifetime)
{
    zaqFreeAllPmkSa();
    tZaqStaContext owner = {};
    memcpy(owner.bssid, kBssid, 6);
    memcpy(owner.staMac, kSta, 6);
    owner.sessionTimeout = 100;
    hvxAsfPacketAllocateExplicit(&owner.pmk, 32, 0);
    uint8_t key[32] = {7};
    hvxAsfPacketAppendBytes(owner.pmk, key, 32);
    ASSERT_EQ(0, zaqCachePmkSa(&owner));
    hvxAsfPacketFree(owner.pmk);
    uint8_t id[16];
    ASSERT_EQ(0, zaqPmkId(kBssid, kSta, key, 32, id));
    // The station's element naming that PMKID.
    Bytes ie = hvxpeer::stationIe(true, hvxpeer::Cipher::Ccmp, hvxpeer::Cipher::Ccmp);
    ie.insert(ie.end(), {1, 0}); // PMKID count, little-endian
    ie.insert(ie.end(), id, id + 16);
    ie[1] = (uint8_t)(ie.size() - 2);
    auto offered = [&](const uint8_t mac[6]) {
        tZaqStaContext *ctx = nullptr;
        EXPECT_EQ(0, zaqCreateStaContext(&ctx, 1, mac, 0, 0, kBssid, 4, reinterpret_cast<const uint8_t *>("IEEE"),
                                         0, (unsigned)ie.size(), ie.data()));
        uint32_t restored = ctx ? ctx->pmkSaRestored : 0;
        zaqFreeAllStaOfRadio(0);
        return restored;
    };
    const uint8_t other[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x02};
    EXPECT_EQ(0u, offered(other));
    EXPECT_EQ(1u, offered(kSta));
    advance(101);
    EXPECT_EQ(0u, offered(kSta));
    tZaqPmkSa *entry = nullptr;
    EXPECT_EQ(-1, zaqFindPmkSa(&entry, id)); // the expired entry is gone
    zaqFreeAllPmkSa();
}

// Keys are overwritten before their memory is released.
TEST_F(Station, KeyPacketsAreWipedBeforeRelease)
{
    tHvxAsfPacket *p = nullptr;
    ASSERT_EQ(0, hvxAsfPacketAllocateExplicit(&p, 16, 0));
    const uint8_t key[16] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    hvxAsfPacketAppendBytes(p, key, 16);
    ASSERT_EQ(0, zaqWipePacket(p));
    uint8_t *b = nullptr;
    ASSERT_EQ(16, hvxAsfPacketGetBytes(p, &b));
    EXPECT_EQ(Bytes(16, 0), Bytes(b, b + 16));
    EXPECT_EQ(0, zaqFreeKeyPacket(p));
    EXPECT_EQ(-4, zaqFreeKeyPacket(nullptr));
}

// A finished handshake leaves none of its three timers running: each would
// fire later as a timer event of a machine that waits for nothing. A PMK
// that comes later than the handshake's start stops the PSK timer as well.
TEST_F(Station, FinishedHandshakeLeavesNoTimerRunning)
{
    auto sta = model();
    handshake(*sta);
    ASSERT_EQ(hvxpeer::StaState::Done, sta->state()) << sta->lastError();
    authRsnFsm *fsm = station()->rsnFsm;
    ASSERT_NE(nullptr, fsm);
    EXPECT_EQ(RSN_PTK_INIT_DONE, fsm->state);
    EXPECT_EQ(0, hvxAsfTimerRemaining(fsm->pskTimer));
    EXPECT_EQ(0, hvxAsfTimerRemaining(fsm->msg2Timer));
    EXPECT_EQ(0, hvxAsfTimerRemaining(fsm->msg4Timer));
    // A key request starts a new handshake: its message 2 stops msg2Timer.
    deliver(sta->keyRequest(true, false));
    pump(*sta);
    EXPECT_EQ(RSN_PTK_INIT_NEGO_TX, fsm->state);
    EXPECT_EQ(0, hvxAsfTimerRemaining(fsm->msg2Timer));
    EXPECT_GT(hvxAsfTimerRemaining(fsm->msg4Timer), 0);
    pump(*sta);
    EXPECT_EQ(RSN_PTK_INIT_DONE, fsm->state);
    EXPECT_EQ(0, hvxAsfTimerRemaining(fsm->msg4Timer));
}

// A running timer whose record took the address of a record freed since the
// last pass (zaqTimerFree left that address in the deleted set) is still
// delivered: the pass forgets the freed records before it expires timers,
// as zaq's main loop does, and message 3 goes out again. The allocator's
// reuse is made sure by putting the live record's own address in the set,
// so that the case also holds where freed memory is kept back (ASan).
TEST_F(Station, TimerWhoseRecordTookAFreedOnesAddressStillFires)
{
    auto sta = model();
    ASSERT_FALSE(handshake(*sta, true).empty()) << sta->lastError(); // message 4 held back
    authRsnFsm *fsm = station()->rsnFsm;
    ASSERT_GT(hvxAsfTimerRemaining(fsm->msg4Timer), 0);
    auto *record = static_cast<tHvxZaqTimerEvent *>(hvxAsfTimerGetData(fsm->msg4Timer));
    ASSERT_EQ(0, zaqMarkTimerDeleted(record));
    advance(1);
    ASSERT_EQ(1u, gSent.size()) << "message 3 was not sent again";
    auto again = hvxpeer::parseEapolKey(gSent[0].data(), gSent[0].size());
    ASSERT_TRUE(again);
    Bytes reply;
    EXPECT_EQ(hvxpeer::StaResult::Reply, sta->onFrame(gSent[0], &reply)) << sta->lastError();
}

// The framework's hex text buffer (it outlives every log line) never keeps
// a group key: at a level that hides the key lines nothing is formatted, and
// where they are written the buffer is cleansed after them.
TEST_F(Station, HexTextBufferHoldsNoKeyAfterAHandshake)
{
    auto hexBuffer = [] {
        const char *buf = hvxAsfHexStr(nullptr, 0); // empties the text, keeps the bytes behind it
        return std::string(buf + 1, HVX_ASF_HEX_MAX_BYTES * 3 - 1);
    };
    for (int level : {4, 7}) {
        SCOPED_TRACE(level);
        configure(kWpa2);
        hvxAsfLogSetLevel(level);
        gZaq.logLevel = level;
        auto sta = model();
        handshake(*sta);
        ASSERT_EQ(hvxpeer::StaState::Done, sta->state()) << sta->lastError();
        std::string gtk = hvxAsfHexStr(sta->gtk().data(), (uint32_t)sta->gtk().size());
        std::string tk = hvxAsfHexStr(sta->tk().data(), (uint32_t)sta->tk().size());
        hvxAsfHexStr(nullptr, 0);
        // Group message 1 and the radio manager's key messages format keys too.
        ASSERT_EQ(0, zaqCreateStaGroupKeyFsm(station()));
        pump(*sta);
        std::string left = hexBuffer();
        EXPECT_EQ(std::string::npos, left.find(gtk.substr(0, 23))) << left.substr(0, 200);
        EXPECT_EQ(std::string::npos, left.find(tk.substr(0, 23))) << left.substr(0, 200);
        hvxAsfLogSetLevel(7);
    }
}

// The whole message to the radio manager is logged at level 7, key blocks
// included: the hex text it leaves in the shared buffer is cleansed.
TEST_F(Station, MessageToTheRadioManagerLeavesNoKeyInTheHexBuffer)
{
    hvxAsfLogSetLevel(7);
    gZaq.logLevel = 7;
    tHvxAsfPacket *packet = nullptr;
    ASSERT_EQ(0, hvxAsfPacketAllocate(&packet));
    const uint8_t key[16] = {0x5a, 0x5b, 0x5c, 0x5d, 0x5a, 0x5b, 0x5c, 0x5d,
                             0x5a, 0x5b, 0x5c, 0x5d, 0x5a, 0x5b, 0x5c, 0x5d};
    ASSERT_EQ(0, hvxAsfPacketAppendBytes(packet, key, sizeof key));
    zaqSendVemMessage(packet);
    hvxAsfPacketFree(packet);
    const char *buf = hvxAsfHexStr(nullptr, 0);
    std::string left(buf + 1, HVX_ASF_HEX_MAX_BYTES * 3 - 1);
    EXPECT_EQ(std::string::npos, left.find("5a:5b:5c:5d")) << left.substr(0, 100);
}

TEST_F(Station, PmksaCacheKeepsEightAndFindsTheLowerSlot)
{
    zaqFreeAllPmkSa();
    tZaqStaContext ctx = {};
    memcpy(ctx.bssid, kBssid, 6);
    hvxAsfPacketAllocateExplicit(&ctx.pmk, 32, 0);
    uint8_t key[32] = {1};
    hvxAsfPacketAppendBytes(ctx.pmk, key, 32);
    std::vector<Bytes> ids;
    for (uint8_t i = 0; i < 9; i++) {
        ctx.staMac[5] = i;
        ASSERT_EQ(0, zaqCachePmkSa(&ctx));
        uint8_t id[16];
        zaqPmkId(kBssid, ctx.staMac, key, 32, id);
        ids.emplace_back(id, id + 16);
    }
    tZaqPmkSa *entry = nullptr;
    EXPECT_EQ(-1, zaqFindPmkSa(&entry, ids[0].data())); // the ninth replaced the first
    ASSERT_EQ(0, zaqFindPmkSa(&entry, ids[8].data()));
    tZaqStaContext other = {};
    ASSERT_EQ(0, zaqRestorePmkSa(&other, entry));
    ASSERT_EQ(0, zaqApplyRestoredPmkSa(&other));
    EXPECT_NE(nullptr, other.pmk);
    EXPECT_EQ(nullptr, other.sendKey);
    hvxAsfPacketFree(other.pmk);
    hvxAsfPacketFree(ctx.pmk);
    zaqFreeAllPmkSa();
}

} // namespace
