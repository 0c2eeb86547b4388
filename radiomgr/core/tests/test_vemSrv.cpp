// Management requests over the UDP server, with their reply layouts, and
// the system requests.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "hvxVemCfgSendMsgs.h"
#include "hvxVemNlHandler.h"
#include "hvxVemSrvHandler.h"
#include "vemTestKit.h"

using namespace vemtest;

namespace {

// First octet 0x02 marks a locally administered unicast address. Tests register this station with
// the kit and compare replies with it byte for byte; 02:00:00:00:00:09 stands for a station nobody
// registered.
const Bytes kSta = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// The fixture plays the requester without a running server: `ask()` frames a request, hands it
// straight to `vemSrvHandleMsg` with a client connected to `sdk`, and reads from `sdk` whatever
// vem writes to that client. Requests that wait for the MAC also need `kit.openNetlink()`, and
// their answer is fed in later through `vemDispatchNlMsg`.
struct SrvTest : ::testing::Test {
    Kit kit;
    tHvxVemRadContext *radio = nullptr;
    int sdk = -1;
    uint16_t sdkPort = 0;

    void SetUp() override
    {
        radio = kit.addRadio();
        // Marked as the daemons' own, taking only what carries the system's tag.
        sdk = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        ASSERT_EQ(hvxAsfIpcBindLoopback(sdk), 0);
        socklen_t len = sizeof a;
        // The port is known only once the socket is bound, so it is read back here for `client()`
        // to connect to.
        getsockname(sdk, reinterpret_cast<sockaddr *>(&a), &len);
        sdkPort = ntohs(a.sin_port);
        hvxAsfTimerInit(HVX_ASF_TIMER_POLLED);
    }
    void TearDown() override
    {
        // A test may end with a statistics request still pending. Its client hangs on the node, so
        // it is closed here, before the `kit` member is destroyed and frees the node.
        vemCloseStatsClient(kit.node);
        close(sdk);
    }
    tHvxAsfIpc *client()
    {
        // The handle belongs to the caller. The connect is checked with EXPECT because gtest's
        // ASSERT macros need a function returning void.
        tHvxAsfIpc *c = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
        EXPECT_EQ(hvxAsfIpcConnect(c, "127.0.0.1", sdkPort, -1), 0);
        return c;
    }
    // Serves one request; returns the reply datagram, or empty.
    Bytes ask(uint16_t type, const Bytes &body, int ms = 200)
    {
        Bytes m;
        be16(m, type);
        // The length field counts its own four header bytes: a body from `tid()` gives 8.
        be16(m, (uint16_t)(4 + body.size()));
        bytes(m, body);
        tHvxAsfIpc *c = client();
        // A result other than 0 leaves the client with the caller, who closes it. On 0 it must not
        // be closed here: a pending statistics request still answers through it.
        if (vemSrvHandleMsg(kit.node, c, m.data(), (int)m.size()) != 0)
            hvxAsfIpcClose(c);
        return recvReply(ms);
    }
    Bytes recvReply(int ms = 200)
    {
        Bytes b(9000);
        // The whole wait goes into the microseconds, which must stay below 1000000, so `ms` has to
        // be under 1000. The default of 200 gives 200000.
        timeval tv{0, ms * 1000};
        setsockopt(sdk, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n = hvxAsfIpcRecvFrom(sdk, b.data(), (int)b.size(), 0, nullptr);
        // A timeout returns a negative count and becomes an empty vector, which is how tests
        // recognise that no reply came.
        b.resize(n > 0 ? (size_t)n : 0);
        return b;
    }
};

// Four big-endian bytes. Besides transaction ids, the tests build log levels, program ids, status
// words and cookies with it.
Bytes tid(uint32_t id)
{
    Bytes b;
    be32(b, id);
    return b;
}

// Builds one item: class in the high and tag in the low half of the type, then a length that
// counts the six header bytes, then the value. `ttlv(2, 1, u16(0))` gives 00 02 00 01 00 08 00 00.
// `lenDelta` falsifies the length alone; the bytes stay as they are.
Bytes ttlv(uint32_t cls, uint32_t tag, const Bytes &v, int lenDelta = 0)
{
    Bytes b;
    be32(b, cls << 16 | tag);
    be16(b, (uint16_t)(6 + v.size() + lenDelta));
    bytes(b, v);
    return b;
}

Bytes u16(uint16_t v)
{
    Bytes b;
    be16(b, v);
    return b;
}

// The items of a reply after its transaction id: {type, value}.
std::vector<std::pair<uint32_t, Bytes>> items(const Bytes &reply, size_t from = 8)
{
    std::vector<std::pair<uint32_t, Bytes>> out;
    // Offset 8 is past the four-byte header and the four-byte transaction id.
    size_t p = from;
    while (p + 6 <= reply.size()) {
        uint32_t t = get32(reply, p);
        uint16_t l = get16(reply, p + 4);
        // The length includes the item's own six bytes, so the value ends at p + l and the next
        // item starts there. A two-byte value has l = 8.
        out.push_back({t, Bytes(reply.begin() + (long)p + 6, reply.begin() + (long)p + l)});
        p += l;
    }
    return out;
}

TEST_F(SrvTest, RadioListLayout)
{
    Bytes r = ask(eVEM_NM_RAD_LIST_REQ, tid(0x1234));
    ASSERT_GE(r.size(), 8u);
    EXPECT_EQ(get16(r, 0), eVEM_NM_RAD_LIST_RSP);
    EXPECT_EQ(get16(r, 2), r.size());
    EXPECT_EQ(get32(r, 4), 0u); // a body of 4 bytes carries no transaction id
    auto it = items(r);
    std::vector<uint32_t> types;
    for (auto &i : it)
        types.push_back(i.first);
    // The order is compared as well as the set. The high half of each type is the class: 2 carries
    // two bytes, 3 four bytes, 8 text without a terminator and 12 a MAC address.
    EXPECT_EQ(types, (std::vector<uint32_t>{0x20001, 0x80002, 0x30003, 0x30008, 0x30004, 0x80005, 0x30006, 0xC0007}));
    // The first item is the interface index 7 set by `addRadio()`, not the radio's number 0.
    EXPECT_EQ(it[0].second, u16(7));
    EXPECT_EQ(std::string(it[1].second.begin(), it[1].second.end()), "wlan0");
    EXPECT_EQ(get32(it[4].second, 0), 36u);
    EXPECT_EQ(std::string(it[5].second.begin(), it[5].second.end()), "HvxNet");
    EXPECT_EQ(it[7].second, Bytes({0x00, 0x50, 0x43, 0x00, 0x00, 0x01}));

    // While this is 0 the reply has no secondary channel item. Once set, item 0x3000B appears
    // right after the channel, making nine items and moving the later ones up by one.
    radio->curSecondaryChannel = 40;
    Bytes body = tid(0x1234);
    // In a request this item selects by radio number: 0 finds the radio, although the reply gives
    // 7 under the same type 0x20001.
    bytes(body, ttlv(2, 1, u16(0)));
    r = ask(eVEM_NM_RAD_LIST_REQ, body);
    EXPECT_EQ(get32(r, 4), 0x1234u);
    it = items(r);
    ASSERT_EQ(it.size(), 9u);
    EXPECT_EQ(it[5].first, 0x3000Bu);
    EXPECT_EQ(get32(it[5].second, 0), 40u);

    body = tid(7);
    bytes(body, ttlv(2, 1, u16(5)));
    r = ask(eVEM_NM_RAD_LIST_REQ, body);
    // A filter that matches no radio still gets a reply, made up of the header and the transaction
    // id only.
    EXPECT_EQ(r.size(), 8u);
}

TEST_F(SrvTest, HostileItemsAreRefused)
{
    StderrCapture cap;
    // The true length is 8, so the deltas claim 2, 7, 18 and 0: shorter than the item header, a
    // value of one byte where class 2 needs two, past the end of the request, and nothing at all.
    for (int delta : {-6, -1, 10, -8}) {
        Bytes body = tid(9);
        bytes(body, ttlv(2, 1, u16(0), delta));
        Bytes r = ask(eVEM_NM_RAD_LIST_REQ, body);
        EXPECT_EQ(r.size(), 8u) << delta; // no radio: the filter was refused
    }
    Bytes body = tid(9);
    bytes(body, ttlv(3, 9, {})); // class 3 without a value
    body.resize(body.size() + 0);
    Bytes admin = tid(3);
    // The radio item has no value, while the status item after it is well formed. The request must
    // be refused for the missing radio even though a status was given.
    bytes(admin, ttlv(2, 9, {}));
    bytes(admin, ttlv(2, 8, u16(0)));
    Bytes r = ask(eVEM_NM_RAD_ADMIN_SET_REQ, admin);
    // Four bytes of header, four of transaction id and one ten-byte item. The result is that
    // item's value, at 4 + 4 + 6 = 14.
    ASSERT_EQ(r.size(), 18u);
    EXPECT_EQ(get32(r, 14), 1u);
    EXPECT_NE(cap.text().find("too short for its class"), std::string::npos);
    // An item of length 0 must not stall the reader.
    Bytes zero = tid(3);
    bytes(zero, ttlv(2, 9, {}, -6));
    // The zero bytes behind it read as further items of length 0, so a reader that moves on by the
    // length alone would never leave the first one.
    bytes(zero, Bytes(20, 0));
    r = ask(eVEM_NM_RAD_ADMIN_SET_REQ, zero);
    EXPECT_EQ(get32(r, 14), 1u);
}

TEST_F(SrvTest, StationListShowsAuthorisedStationsOnly)
{
    kit.addStation(3, kSta, STA_ASC_AUTH);
    // Association is still in progress for this station, so it must not appear in the list.
    kit.addStation(4, {2, 0, 0, 0, 0, 4}, STA_ASC_AUTH_PRGS);
    Bytes r = ask(eVEM_NM_STA_LIST_REQ, tid(1));
    auto it = items(r);
    // Two items for each station listed, its 0x20001 item and its MAC address; two in all
    // therefore means one station.
    ASSERT_EQ(it.size(), 2u);
    EXPECT_EQ(it[0].first, 0x20001u);
    EXPECT_EQ(it[1].second, kSta);
}

TEST_F(SrvTest, Disassociation)
{
    kit.addStation(3, kSta);
    Bytes r = ask(eVEM_NM_DIS_ASC_REQ, {});
    // Header 4, transaction id 4, MAC item 6 + 6 and result item 6 + 4 make 30 bytes. The address
    // therefore starts at 14 and the result at 26.
    ASSERT_EQ(r.size(), 4u + 4 + 12 + 10);
    EXPECT_EQ(get32(r, 4), 0u);
    // With no station named, the address field holds six ASCII '0' characters (0x30), not zero
    // bytes.
    EXPECT_EQ(Bytes(r.begin() + 14, r.begin() + 20), Bytes({'0', '0', '0', '0', '0', '0'}));
    EXPECT_EQ(get32(r, 26), 3u);

    Bytes body = tid(11);
    bytes(body, ttlv(12, 7, {2, 0, 0, 0, 0, 9}));
    r = ask(eVEM_NM_DIS_ASC_REQ, body);
    EXPECT_EQ(get32(r, 26), 3u);
    // An unknown station must leave no event behind, as there is no association id to put into
    // one.
    EXPECT_TRUE(kit.drain().empty());

    body = tid(12);
    bytes(body, ttlv(12, 7, kSta));
    r = ask(eVEM_NM_DIS_ASC_REQ, body);
    EXPECT_EQ(get32(r, 4), 12u);
    EXPECT_EQ(Bytes(r.begin() + 14, r.begin() + 20), kSta);
    EXPECT_EQ(get32(r, 26), 0u);
    // Success means that the event was queued. The kit's queue only records it, so the station's
    // state machine does not run here.
    EXPECT_EQ(kit.drain(), std::vector<uint32_t>{eSTA_NM_DIS_ASC_REQ});
    EXPECT_EQ(gPosted[0].args->aid, 3);
}

TEST_F(SrvTest, AdministrativeStatus)
{
    // A negative `radioIdx` leaves the radio item out of the request altogether.
    auto req = [&](int status, int radioIdx) {
        Bytes body = tid(21);
        bytes(body, ttlv(2, 8, u16((uint16_t)status)));
        if (radioIdx >= 0)
            bytes(body, ttlv(2, 9, u16((uint16_t)radioIdx)));
        Bytes r = ask(eVEM_NM_RAD_ADMIN_SET_REQ, body);
        EXPECT_EQ(get16(r, 0), eVEM_NM_RAD_ADMIN_SET_RSP);
        EXPECT_EQ(get32(r, 4), 21u);
        // A reply of another size yields -1, which matches no expected result, instead of reading
        // a result that is not there.
        return r.size() == 18 ? (long)get32(r, 14) : -1L;
    };
    // `addRadio()` sets the administrative status to 1, so asking for 1 changes nothing and is
    // refused.
    EXPECT_EQ(req(1, 0), 1);  // unchanged
    EXPECT_EQ(req(0, -1), 1); // no radio named
    EXPECT_EQ(req(0, 1), 1);  // no such radio
    // One check covers the three refusals above, since `drain()` gathers whatever they would have
    // posted.
    EXPECT_TRUE(kit.drain().empty());
    // Cleared first so that the check after the request shows that the accepted disable set it.
    radio->chlSelStartup = 0;
    EXPECT_EQ(req(0, 0), 0);
    EXPECT_EQ(radio->chlSelStartup, 1);
    EXPECT_EQ(kit.drain(), std::vector<uint32_t>{eNODE_RAD_NM_DSB});
}

// A disable is refused as unchanged only while the radio is down: one
// running with its status already 0 (a reload of the file set it) is
// stopped.
TEST_F(SrvTest, DisableOfARadioStillRunning)
{
    auto disable = [&] {
        Bytes body = tid(22);
        bytes(body, ttlv(2, 8, u16(0)));
        bytes(body, ttlv(2, 9, u16(0)));
        Bytes r = ask(eVEM_NM_RAD_ADMIN_SET_REQ, body);
        return r.size() == 18 ? (long)get32(r, 14) : -1L;
    };
    // The status stays 0 for both halves of the test. Only the running state differs, so that
    // alone decides between refusal and stop.
    radio->adminStatus = 0;
    radio->radState = RAD_INIT;
    radio->opStatus = 0;
    EXPECT_EQ(disable(), 1);
    EXPECT_TRUE(kit.drain().empty());
    radio->radState = RAD_AP_ENB;
    radio->opStatus = 1;
    EXPECT_EQ(disable(), 0);
    EXPECT_EQ(kit.drain(), std::vector<uint32_t>{eNODE_RAD_NM_DSB});
}

TEST_F(SrvTest, RadioAndStationInformation)
{
    // Exactly three characters, the space included; the reply carries them without a terminator.
    memcpy(radio->countryCode, "DE ", 3);
    radio->productId = 0x0102;
    radio->numAssocSta = 3;
    radio->curChannelRssi = -40;
    radio->numChan = 2;
    radio->chanList[0] = {36, 17};
    radio->chanList[1] = {40, 17};
    Bytes r = ask(eVEM_NM_RAD_INFO_REQ, tid(0));
    // Header 4, fixed part 29 and one byte for each of the two channels. The channel count sits at
    // 32 and the channel numbers at 33 and 34.
    ASSERT_EQ(r.size(), 4u + 29 + 2);
    EXPECT_EQ(std::string(r.begin() + 4, r.begin() + 7), "DE ");
    EXPECT_EQ(get16(r, 7), 0x0102);
    // The count comes from `numAssocSta`, set by hand above; no station has been added to the kit
    // yet.
    EXPECT_EQ(get32(r, 15), 3u);
    // The signal level travels as one signed byte: -40 is 0xD8 and would read as 216 without the
    // cast.
    EXPECT_EQ((int8_t)r[19], -40);
    EXPECT_EQ(r[32], 2);
    EXPECT_EQ(r[34], 40);

    kit.addStation(3, kSta);
    // The body is the bare address, with no transaction id before it, so the result comes straight
    // after the header at offset 4.
    r = ask(eVEM_NM_STA_INFO_REQ, kSta);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(get32(r, 4), 0u);
    EXPECT_EQ(get16(r, 8), 0);
    r = ask(eVEM_NM_STA_INFO_REQ, {2, 0, 0, 0, 0, 9});
    // A failure ends after the result; the two-byte field at offset 8 is present only when the
    // station was found.
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(get32(r, 4), 3u);
    EXPECT_TRUE(ask(eVEM_NM_STA_INFO_REQ, {2, 0, 0}, 50).empty()); // too short: dropped
}

TEST_F(SrvTest, SystemRequests)
{
    hvxAsfLogSetLevel(5);
    // System requests get no checked reply here, so the wait is kept to 20 ms and the effect is
    // read from the level itself.
    ask(SYS_LOG_LEVEL_REQ, tid(9), 20);
    EXPECT_EQ(hvxAsfLogGetLevel(), 5);
    // As a signed number this is -1, so it tests the lower bound as 9 tests the upper one.
    ask(SYS_LOG_LEVEL_REQ, tid(0xFFFFFFFF), 20);
    EXPECT_EQ(hvxAsfLogGetLevel(), 5);
    ask(SYS_LOG_LEVEL_REQ, tid(6), 20);
    EXPECT_EQ(hvxAsfLogGetLevel(), 6);
    ask(SYS_LOG_LEVEL_REQ, {0, 6}, 20);
    EXPECT_EQ(hvxAsfLogGetLevel(), 6);
    // A shutdown request names a program. One for another program id must leave this daemon
    // running.
    ask(SYS_SHUTDOWN_REQ, tid(HVX_PROG_ID_ZAQ), 20);
    EXPECT_EQ(kit.node->stopFlag, 0);
    ask(SYS_SHUTDOWN_REQ, tid(HVX_PROG_ID_BASE), 20);
    EXPECT_EQ(kit.node->stopFlag, 1);
    // The level outlives the fixture, so it is put back to the 7 that `Kit` passes to
    // `logToConsole`.
    hvxAsfLogSetLevel(7);
}

// Statistics replies carry text directly after the four-byte header. A missing reply gives empty
// text, so the comparison fails without forming a range past the end.
Bytes errText(const Bytes &r) { return r.size() >= 4 ? Bytes(r.begin() + 4, r.end()) : Bytes{}; }
Bytes str(const char *s) { return Bytes(s, s + strlen(s)); }

TEST_F(SrvTest, StatisticsOneAtATime)
{
    ASSERT_TRUE(kit.openNetlink());
    Bytes req = u16(0);
    // The zeroed context starts in RAD_INIT, so the radio exists but is refused for its state.
    // Radio 3 below does not exist and gets a different text.
    Bytes r = ask(eVEM_NM_RAD_STATS_REQ, req);
    EXPECT_EQ(get16(r, 0), eVEM_NM_STATS_ERR_RSP);
    EXPECT_EQ(errText(r), str("Invalid radio state\n"));
    EXPECT_EQ(errText(ask(eVEM_NM_RAD_STATS_REQ, u16(3))), str("Invalid radio\n"));

    radio->radState = RAD_AP_ENB;
    Bytes sreq = u16(0);
    bytes(sreq, {2, 0, 0, 0, 0, 9});
    EXPECT_EQ(errText(ask(eVEM_NM_STA_STATS_REQ, sreq)), str("Invalid Station MAC-Address\n"));

    // From here the client is held in `nmStatsClient` until an answer, a timeout or a failure
    // releases it.
    EXPECT_TRUE(ask(eVEM_NM_RAD_STATS_REQ, req, 50).empty()); // pending, no answer yet
    Bytes mac = kit.nlRecv();
    ASSERT_EQ(msgTypeOf(mac), QBX_CFG_RAD_STATS_REQ);
    Bytes macBody = bodyOf(mac);
    ASSERT_EQ(macBody.size(), 18u);
    // The cookie ties an answer to its request. It is the first word of the request but the second
    // word of the answer, after the status.
    uint32_t cookie = get32(macBody, 0);
    EXPECT_EQ(Bytes(macBody.begin() + 12, macBody.end()), Bytes(radio->bssid, radio->bssid + 6));

    // The refusal must not disturb the pending request, which is still answered further down.
    EXPECT_EQ(errText(ask(eVEM_NM_RAD_STATS_REQ, req)), str("Only one request allowed at a time\n"));

    // An answer with another cookie is not the pending one.
    Bytes stale = tid(0);
    bytes(stale, tid(cookie + 1));
    stale.resize(stale.size() + 81 * 4);
    vemDispatchNlMsg(kit.node, nlMsg(CCD_ID_MAC, QBX_CFG_RAD_STATS_RSP, stale).data(),
                     (int)nlMsg(CCD_ID_MAC, QBX_CFG_RAD_STATS_RSP, stale).size());
    EXPECT_TRUE(recvReply(50).empty());

    Bytes ans = tid(0);
    bytes(ans, tid(cookie));
    for (uint32_t i = 0; i < 81; i++)
        be32(ans, i + 1);
    Bytes msg = nlMsg(CCD_ID_MAC, QBX_CFG_RAD_STATS_RSP, ans);
    vemDispatchNlMsg(kit.node, msg.data(), (int)msg.size());
    r = recvReply();
    ASSERT_EQ(get16(r, 0), eVEM_NM_RAD_STATS_RSP);
    std::string textOut(r.begin() + 4, r.end());
    // `rfind` with position 0 looks at the start of the text only, so this tests a prefix.
    EXPECT_EQ(textOut.rfind("Transmit\ntx1Mbps                        1 tx2Mbps                        2\n", 0), 0u);
    EXPECT_NE(textOut.find("Receive\nrx1Mbps                       41 rx2Mbps"), std::string::npos);
    EXPECT_NE(textOut.find("rxExpanPktCntLo               81\n"), std::string::npos);
    EXPECT_EQ(kit.node->nmStatsClient, nullptr);
    // The same answer again, late: dropped.
    vemDispatchNlMsg(kit.node, msg.data(), (int)msg.size());
    EXPECT_TRUE(recvReply(50).empty());
}

unsigned long gFakeTicks = 5000;
unsigned long fakeTicks() { return gFakeTicks; }

TEST_F(SrvTest, StatisticsTimeoutFreesTheSlotAndDropsTheLateAnswer)
{
    hvxAsfTimerSetTickSource(fakeTicks, 100);
    // `SetUp()` has already initialised the timers on the normal tick source; this starts them
    // afresh on the fake one.
    hvxAsfTimerInit(HVX_ASF_TIMER_POLLED);
    ASSERT_TRUE(kit.openNetlink());
    radio->radState = RAD_AP_ENB;
    kit.addStation(3, kSta);
    Bytes req = u16(0);
    bytes(req, kSta);
    EXPECT_TRUE(ask(eVEM_NM_STA_STATS_REQ, req, 50).empty());
    Bytes mac = kit.nlRecv();
    ASSERT_EQ(msgTypeOf(mac), QBX_CFG_STA_STATS_REQ);
    Bytes macBody = bodyOf(mac);
    uint32_t firstCookie = get32(macBody, 0);
    // The station's association id, 3, goes along with its address, which starts at offset 12.
    EXPECT_EQ(get32(macBody, 8), 3u);
    EXPECT_EQ(Bytes(macBody.begin() + 12, macBody.end()), kSta);

    // 1001 ticks, one more than ten times the rate of 100 given with the tick source, which
    // carries the clock past the request's timeout.
    gFakeTicks += 100 * 10 + 1;
    // Expiry only queues the event. The client is answered when the event is processed below.
    hvxAsfTimerExpire(0);
    for (uint32_t id : kit.drain())
        EXPECT_EQ(id, (uint32_t)eNODE_CFG_REQ_TMR);
    auto posted = gPosted;
    // The events are taken out of the record before they are processed, because the kit frees
    // every argument it still finds there.
    gPosted.clear();
    for (auto &p : posted)
        vemProcessEvent(p.id, p.args);
    EXPECT_EQ(errText(recvReply()), str("System Error (Timeout)\n"));
    EXPECT_EQ(kit.node->nmStatsClient, nullptr);
    // Slot 2 is the index of eNODE_CFG_REQ_TMR, the timer that guards a statistics request.
    EXPECT_EQ(kit.node->nodeTimers[2], nullptr);

    // A new request is taken; the late answer to the first one is dropped.
    EXPECT_TRUE(ask(eVEM_NM_STA_STATS_REQ, req, 50).empty());
    uint32_t secondCookie = get32(bodyOf(kit.nlRecv()), 0);
    // A reused cookie would let the late answer pass for the second one.
    EXPECT_NE(secondCookie, firstCookie);
    Bytes late = tid(0);
    bytes(late, tid(firstCookie));
    be32(late, 0);
    late.resize(late.size() + 31 * 4 + 4);
    bytes(late, kSta);
    Bytes m = nlMsg(CCD_ID_MAC, QBX_CFG_STA_STATS_RSP, late);
    vemDispatchNlMsg(kit.node, m.data(), (int)m.size());
    EXPECT_TRUE(recvReply(50).empty());
    // Dropping the late answer must leave the second request pending.
    EXPECT_NE(kit.node->nmStatsClient, nullptr);
    // The answer to the second one reaches its client.
    hvxAsfPut32(m.data() + 28, secondCookie);
    // The body starts at 24 with the status, and the cookie follows at 28. Any status but 0 stands
    // for a failure of the MAC; here it is 5, so error text is expected in place of counters.
    hvxAsfPut32(m.data() + 24, 5);
    vemDispatchNlMsg(kit.node, m.data(), (int)m.size());
    EXPECT_EQ(errText(recvReply()), str("System Error (MAC)\n"));
    EXPECT_EQ(kit.node->nmStatsClient, nullptr);
    kit.freePosted();
    // The tick source is process-wide and `gFakeTicks` never moves by itself, so later tests must
    // not inherit it.
    hvxAsfTimerSetTickSource(nullptr, 0);
}

// With no event argument left the statistics timer cannot run: the request
// is refused at once, never left waiting with no timeout to answer it.
TEST_F(SrvTest, StatisticsWithoutTimerAreRefused)
{
    ASSERT_TRUE(kit.openNetlink());
    radio->radState = RAD_AP_ENB;
    std::vector<tHvxVemEventArgs *> held;
    // Takes arguments until the pool is empty. The size check then proves that none had been in
    // use before.
    while (tHvxVemEventArgs *a = allocEventArgs(kit.node))
        held.push_back(a);
    ASSERT_EQ(held.size(), (size_t)HVX_VEM_NUM_EVENT_ARGS);
    EXPECT_EQ(errText(ask(eVEM_NM_RAD_STATS_REQ, u16(0))), str("System Error\n"));
    EXPECT_EQ(kit.node->nmStatsClient, nullptr);
    // Neither the client nor the timer slot may stay taken, or each later request would be refused
    // as a second one.
    EXPECT_EQ(kit.node->nodeTimers[2], nullptr);
    for (tHvxVemEventArgs *a : held)
        freeEventArgs(a);
    // Once arguments are free again the next request is served.
    kit.nlRecv(50);
    EXPECT_TRUE(ask(eVEM_NM_RAD_STATS_REQ, u16(0), 50).empty());
    EXPECT_EQ(msgTypeOf(kit.nlRecv()), QBX_CFG_RAD_STATS_REQ);
    EXPECT_NE(kit.node->nmStatsClient, nullptr);
    // This request stays unanswered: its timer is stopped here and its client is closed in
    // `TearDown()`.
    stopNodeCfgReqTmr(kit.node);
}

// A request the MAC never received is answered at once with the failure,
// never left for the client to wait out.
TEST_F(SrvTest, StatisticsWhoseSendFailsAreAnsweredAtOnce)
{
    ASSERT_TRUE(kit.openNetlink());
    close(kit.peerFd); // nobody at the MAC's port: the send fails
    // Keeps the kit's destructor from closing the same descriptor number again.
    kit.peerFd = -1;
    radio->radState = RAD_AP_ENB;
    kit.addStation(3, kSta);
    Bytes sreq = u16(0);
    bytes(sreq, kSta);
    // The second round also proves that the first one released the slot; otherwise its text would
    // be the one about a single request at a time.
    for (const auto &[type, body] : {std::pair{eVEM_NM_RAD_STATS_REQ, u16(0)}, std::pair{eVEM_NM_STA_STATS_REQ, sreq}}) {
        Bytes r = ask(type, body);
        ASSERT_FALSE(r.empty()) << type;
        EXPECT_EQ(get16(r, 0), eVEM_NM_STATS_ERR_RSP);
        EXPECT_EQ(errText(r), str("System Error\n"));
        EXPECT_EQ(kit.node->nmStatsClient, nullptr);
        EXPECT_EQ(kit.node->nodeTimers[2], nullptr);
    }
}

TEST_F(SrvTest, CommitReloadsAndAnUnreadableFileKeepsTheRunningConfiguration)
{
    // The path is taken below the kit's temporary root, which vem finds through HVX_ROOT.
    kit.writeFile("/var/vemDefaults", "minRssi=-70\nbeaconPeriod=200\n");
    radio->chlSelStartup = 0;
    EXPECT_TRUE(ask(eVEM_NM_RAD_COMMIT_GLOBAL_REQ, {}, 20).empty()); // no reply
    EXPECT_EQ(kit.node->minRssi, -70);
    EXPECT_EQ(radio->beaconPeriod, 200);
    EXPECT_EQ(radio->chlSelStartup, 1);
    std::filesystem::remove(kit.root + "/var/vemDefaults");
    // Cleared again after the successful reload had set it, so that the check below shows that a
    // failed reload leaves it alone.
    radio->chlSelStartup = 0;
    StderrCapture cap;
    ask(eVEM_NM_RAD_COMMIT_GLOBAL_REQ, {}, 20);
    EXPECT_EQ(kit.node->minRssi, -70);
    EXPECT_EQ(radio->beaconPeriod, 200);
    EXPECT_EQ(radio->chlSelStartup, 0);
    EXPECT_NE(cap.text().find("Keeping the running configuration"), std::string::npos);
    // An unreadable file must not end the daemon either.
    EXPECT_EQ(kit.node->stopFlag, 0);
}

} // namespace
