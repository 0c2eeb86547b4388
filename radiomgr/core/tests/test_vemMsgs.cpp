// The agent's messages as vem reads them (one table, hostile variants
// included), and the layouts of everything vem sends: to the agent, to the
// driver, to the kernel module and to the MAC.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <functional>

#include "hvxSsmIe.h"
#include "hvxVemAaSendMsgs.h"
#include "hvxVemCfgSendMsgs.h"
#include "hvxVemDrvSendMsgs.h"
#include "hvxVemLimSendMsgs.h"
#include "hvxVemNlHandler.h"
#include "hvxVemNsSendMsgs.h"
#include "hvxVemSrvHandler.h"
#include "vemTestKit.h"

using namespace vemtest;

namespace {

// The two station addresses differ only in the last byte, so a partial comparison would mix them
// up. kBssid is the address of the kit's radio, by which the agent's security configuration finds
// it.
const Bytes kSta = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kOther = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
const Bytes kBssid = {0x00, 0x50, 0x43, 0x00, 0x00, 0x01};

// The tests drive vem from both sides. Agent messages go in through vemSrvHandleMsg and kernel
// messages through vemDispatchNlMsg; what comes out is read as events from the kit's queue, as
// netlink messages with kit.nlRecv, or as datagrams on the `agent` socket with agentRecv.
struct MsgTest : ::testing::Test {
    Kit kit;
    tHvxVemRadContext *radio = nullptr;
    int agent = -1;

    // A failed ASSERT in SetUp skips the test body but not TearDown, which is why `agent` starts
    // at -1: closing -1 does nothing but return an error.
    void SetUp() override
    {
        radio = kit.addRadio();
        ASSERT_TRUE(kit.openNetlink());
        // The agent's socket: vem's link to it is preset, so no port map is needed.
        // Marked as the daemons' own, taking only what carries the system's tag.
        agent = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        ASSERT_EQ(hvxAsfIpcBindLoopback(agent), 0);
        socklen_t len = sizeof a;
        // The bind names no port, so the one the socket got is read back here. It comes in network
        // byte order and is converted before vem's link is connected to it.
        getsockname(agent, reinterpret_cast<sockaddr *>(&a), &len);
        kit.node->aaIpc = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
        ASSERT_EQ(hvxAsfIpcConnect(kit.node->aaIpc, "127.0.0.1", ntohs(a.sin_port), -1), 0);
    }
    void TearDown() override { close(agent); }

    // Returns an empty vector when nothing arrives in time. The wait goes into the microseconds
    // field alone, so ms must stay below 1000, and 0 would mean waiting without limit.
    Bytes agentRecv(int ms = 200)
    {
        Bytes b(4096);
        timeval tv{0, ms * 1000};
        setsockopt(agent, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n = hvxAsfIpcRecvFrom(agent, b.data(), (int)b.size(), 0, nullptr);
        b.resize(n > 0 ? (size_t)n : 0);
        return b;
    }
    // ctx takes a radio or a station, depending on the sender under test. The caller gives the
    // arguments back with freeEventArgs, since the node counts those outstanding in numEventArgs.
    tHvxVemEventArgs *argsFor(void *ctx)
    {
        tHvxVemEventArgs *a = allocEventArgs(kit.node);
        a->ctx = ctx;
        a->radioIdx = 0;
        return a;
    }
};

// Writes a 16-bit length and then the bytes. Passing len makes the length untrue on purpose:
// counted16(Bytes(10, 0x47), 30) announces 30 bytes and carries 10, while -1 means the real size.
Bytes counted16(const Bytes &v, int len = -1)
{
    Bytes b;
    be16(b, (uint16_t)(len >= 0 ? len : (int)v.size()));
    bytes(b, v);
    return b;
}

// Builds the body of a security configuration answer: radio id, BSSID, counted configuration
// items, counted element and a 32-bit security mode. Leaving out the mode makes a body that ends
// four bytes early although its counted parts are intact.
Bytes secCfgRsp(uint16_t radioId, const Bytes &bssid, int cfgLen, int ieLen, bool withSecMode = true)
{
    Bytes b;
    be16(b, radioId);
    bytes(b, bssid);
    bytes(b, counted16(Bytes((size_t)cfgLen, 0xC1)));
    bytes(b, counted16(Bytes((size_t)ieLen, 0x30)));
    if (withSecMode)
        be32(b, 0x00010203);
    return b;
}

// The fixed part is 14 bytes: AID, address, a zero 16-bit field and the status. After it come the
// counted key block, the counted group, the cipher (6), the authentication type (3) and the
// counted user id.
Bytes authRsp(uint16_t aid, const Bytes &mac, uint32_t status, int keyLen, int groupLen, int userLen)
{
    Bytes b;
    be16(b, aid);
    bytes(b, mac);
    be16(b, 0);
    be32(b, status);
    bytes(b, counted16(Bytes((size_t)keyLen, 0x4B)));
    bytes(b, counted16(Bytes((size_t)groupLen, 'g')));
    be32(b, 6);
    be32(b, 3);
    bytes(b, counted16(Bytes((size_t)userLen, 'u')));
    return b;
}

// These ten bytes open several agent messages: radio id, AID and address. The handlers check the
// address against the station found at the AID, so the tests can make the two disagree.
Bytes staIds(uint16_t radioId, uint16_t aid, const Bytes &mac)
{
    Bytes b;
    be16(b, radioId);
    be16(b, aid);
    bytes(b, mac);
    return b;
}

// `body` excludes the four-byte header, which the loop adds. `events` must match exactly, so an
// empty list means that nothing may be posted. A null `log` means the output is not checked.
struct AgentCase {
    const char *name;
    uint16_t type;
    Bytes body;
    std::vector<uint32_t> events;
    const char *log;
};

TEST_F(MsgTest, AgentMessagesTable)
{
    // Most rows address this one station, so the rows run against state left by the earlier ones,
    // and the checks after the loop depend on their order.
    tHvxVemStaContext *sta = kit.addStation(5, kSta, STA_ASC_AUTH_PRGS);
    Bytes authInd = staIds(0, 5, kSta);
    bytes(authInd, counted16(Bytes(40, 0x4C)));
    Bytes authIndOther = staIds(0, 5, kOther);
    bytes(authIndOther, counted16(Bytes(40, 0x4C)));
    Bytes bcast;
    be16(bcast, 0);
    bytes(bcast, counted16(Bytes(30, 0x47)));
    Bytes bcastBig;
    be16(bcastBig, 0);
    bytes(bcastBig, counted16(Bytes(512, 0x47)));
    Bytes bcastRadio1;
    be16(bcastRadio1, 1);
    bytes(bcastRadio1, counted16(Bytes(30, 0x47)));
    Bytes bcastCut;
    be16(bcastCut, 0);
    bytes(bcastCut, counted16(Bytes(10, 0x47), 30));
    Bytes unAuth = staIds(0, 5, kSta);
    be32(unAuth, 0);
    // Limits are tested from both sides: 254 and 255 for the element, 511 and 512 for the items.
    // In the row "group past the end" the last 12 bytes (group count, cipher, type, user id count)
    // are removed and replaced by a group that claims 40 bytes and has 20.
    std::vector<AgentCase> cases = {
        {"security config, element 254", VEM_AA_RADIO_SEC_CFG_RSP, secCfgRsp(0, kBssid, 20, 254), {eRADENBAP_SEC_CFG_SCSS}, nullptr},
        {"security config, element 255", VEM_AA_RADIO_SEC_CFG_RSP, secCfgRsp(0, kBssid, 20, 255), {}, "Invalid RSN IE Length - 255"},
        {"security config, items 511", VEM_AA_RADIO_SEC_CFG_RSP, secCfgRsp(0, kBssid, 511, 0), {eRADENBAP_SEC_CFG_SCSS}, nullptr},
        {"security config, items 512", VEM_AA_RADIO_SEC_CFG_RSP, secCfgRsp(0, kBssid, 512, 0), {}, "Invalid macConfigLen - 512"},
        {"security config, wrong radio id, own BSSID", VEM_AA_RADIO_SEC_CFG_RSP, secCfgRsp(7, kBssid, 8, 22),
         {eRADENBAP_SEC_CFG_SCSS}, nullptr},
        {"security config, unknown BSSID", VEM_AA_RADIO_SEC_CFG_RSP, secCfgRsp(0, kOther, 8, 22), {},
         "No Radio (02:11:22:33:44:66) Context Found"},
        {"security config without secMode", VEM_AA_RADIO_SEC_CFG_RSP, secCfgRsp(0, kBssid, 8, 22, false), {}, "malformed"},
        {"group key", VEM_AA_BROADCAST_KEY_IND, bcast, {eRAD_BCAST_KEY_IND}, nullptr},
        {"group key of 512", VEM_AA_BROADCAST_KEY_IND, bcastBig, {}, "Invalid keyLength - 512"},
        {"group key for radio 1", VEM_AA_BROADCAST_KEY_IND, bcastRadio1, {}, "Invalid radioId 1"},
        {"group key cut short", VEM_AA_BROADCAST_KEY_IND, bcastCut, {}, "malformed"},
        {"auth rsp, group 32", VEM_AA_STA_AUTH_RSP, authRsp(5, kSta, 0, 40, 32, 5), {eSTAASC_AUTH_SCSS},
         "Group of 32 bytes, first 31 kept"},
        {"auth rsp, user 64", VEM_AA_STA_AUTH_RSP, authRsp(5, kSta, 0, 40, 5, 64), {eSTAASC_AUTH_SCSS},
         "UserId of 64 bytes, first 63 kept"},
        {"auth rsp, group past the end", VEM_AA_STA_AUTH_RSP,
         [] { Bytes b = authRsp(5, kSta, 0, 40, 0, 0); b.resize(b.size() - 12); be16(b, 40); bytes(b, Bytes(20, 'g')); return b; }(),
         {}, "malformed"},
        {"auth rsp, key 512", VEM_AA_STA_AUTH_RSP, authRsp(5, kSta, 0, 512, 5, 5), {}, "Invalid keyLength - 512"},
        {"auth rsp, failure with empty key", VEM_AA_STA_AUTH_RSP, authRsp(5, kSta, 3, 0, 0, 0), {eSTAASC_AUTH_FAIL}, nullptr},
        {"auth rsp, departed station", VEM_AA_STA_AUTH_RSP, authRsp(9, kSta, 0, 40, 5, 5), {}, "No STA(0, 9) Context Found"},
        {"auth rsp, other station at the AID", VEM_AA_STA_AUTH_RSP, authRsp(5, kOther, 0, 40, 5, 5), {}, "Station mismatch"},
        {"auth rsp, cut short", VEM_AA_STA_AUTH_RSP, Bytes(12, 0), {}, "malformed"},
        {"auth rsp, group 31 user 63", VEM_AA_STA_AUTH_RSP, authRsp(5, kSta, 0, 40, 31, 63), {eSTAASC_AUTH_SCSS}, nullptr},
        {"re-keyed", VEM_AA_STA_AUTH_IND, authInd, {eSTA_AA_STA_AUTH_IND}, nullptr},
        {"re-keyed, other station", VEM_AA_STA_AUTH_IND, authIndOther, {}, "Station mismatch"},
        {"unauthorise", VEM_AA_STA_UNAUTHORIZE_REQ, unAuth, {eSTA_AA_UN_AUTH_REQ}, nullptr},
        {"unauthorise, short", VEM_AA_STA_UNAUTHORIZE_REQ, Bytes(4, 0), {}, "malformed"},
        {"reset radio 1", VEM_AA_RADIO_RESET_IND, [] { Bytes b; be16(b, 1); be32(b, 0); return b; }(), {}, "Invalid Radio 1 "},
        {"reset radio, short", VEM_AA_RADIO_RESET_IND, Bytes(2, 0), {}, "malformed"},
        {"disassoc confirm ignored", VEM_AA_STA_DISASSOC_CNF, Bytes(14, 0), {}, "Ignoring message 1547"},
        {"unknown type", 0x0605, {}, {}, "Unknown Msg, no action taken 0x605"},
    };
    for (const AgentCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes m;
        // The header is the type and a length that includes the header itself, so an empty body is
        // sent with length 4.
        be16(m, c.type);
        be16(m, (uint16_t)(4 + c.body.size()));
        bytes(m, c.body);
        StderrCapture cap;
        vemSrvHandleMsg(kit.node, nullptr, m.data(), (int)m.size());
        EXPECT_EQ(kit.drain(), c.events);
        if (c.log) {
            EXPECT_NE(cap.text().find(c.log), std::string::npos) << cap.text();
        }
        // Once the posted events are freed the count of event arguments must be back at 0, which
        // also shows that a refused message gives back the arguments it took.
        kit.freePosted();
        EXPECT_EQ(kit.node->numEventArgs, 0);
    }
    // What the good ones stored.
    EXPECT_EQ(radio->secCfgLen, 8u);
    // These lengths come from the last accepted security configuration, the one with radio id 7
    // and the radio's own BSSID: 8 bytes of items and an element of 22. The id in that message did
    // not stop it from reaching the radio.
    EXPECT_EQ(radio->apIeLen, 22);
    EXPECT_EQ(radio->secMode, 0x00010203u);
    EXPECT_EQ(radio->bcastKeyLen, 30);
    EXPECT_EQ(radio->bcastKey[29], 0x47);
    EXPECT_EQ(sta->keyBlockLen, 40u); // the re-key replaced the 40-byte block
    EXPECT_EQ(sta->keyBlock[0], 0x4C);
    // The last accepted authorisation was the row with a group of 31 and a user id of 63, both
    // exactly at their limits and so stored whole.
    EXPECT_EQ(sta->groupLen, 31);
    EXPECT_EQ(sta->userIdLen, 63);
    EXPECT_EQ(sta->cipher, 6u);
    EXPECT_EQ(sta->authType, 3u);
}

// The agent writes its group text and user id at full length; vem keeps
// their first 31 and 63 bytes and takes the station.
TEST_F(MsgTest, AuthRspKeepsTheFirstBytesOfLongTexts)
{
    tHvxVemStaContext *sta = kit.addStation(5, kSta, STA_ASC_AUTH_PRGS);
    // This text has 39 characters, so the last 8 are dropped.
    std::string group = "cn=wireless-staff,ou=groups,dc=hvx,dc=t";
    std::string user(64, 'u');
    // The letters vary so that keeping the wrong 63 bytes would show; a run of one letter would
    // look the same from any starting point.
    for (size_t i = 0; i < user.size(); i++)
        user[i] = (char)('a' + i % 26);
    Bytes b;
    be16(b, 5);
    bytes(b, kSta);
    be16(b, 0);
    be32(b, 0);
    bytes(b, counted16(Bytes(16, 0x4B)));
    bytes(b, counted16(Bytes(group.begin(), group.end())));
    be32(b, 4);
    be32(b, 5);
    bytes(b, counted16(Bytes(user.begin(), user.end())));
    Bytes m;
    be16(m, VEM_AA_STA_AUTH_RSP);
    be16(m, (uint16_t)(4 + b.size()));
    bytes(m, b);
    vemSrvHandleMsg(kit.node, nullptr, m.data(), (int)m.size());
    EXPECT_EQ(kit.drain(), std::vector<uint32_t>{eSTAASC_AUTH_SCSS});
    EXPECT_EQ(std::string((char *)sta->group, sta->groupLen), group.substr(0, 31));
    // The user id also proves that the reader steps over the group's full 39 bytes. Moving on by
    // only the 31 it keeps would put the later fields, this one included, at the wrong place.
    EXPECT_EQ(std::string((char *)sta->userId, sta->userIdLen), user.substr(0, 63));
    EXPECT_EQ(sta->keyBlockLen, 16u);
    kit.freePosted();
}

// A key block shorter than the one it replaces leaves nothing of the old
// block's tail behind, in the station's copy (authorisation answer, re-key)
// and in the radio's group key.
TEST_F(MsgTest, ShorterKeyBlockClearsTheOldTail)
{
    tHvxVemStaContext *sta = kit.addStation(5, kSta, STA_ASC_AUTH_PRGS);
    // The three builders take the same arguments, a key length and a fill byte, so one loop can
    // send each kind of message with a long and then a short key.
    auto authAnswer = [](int keyLen, uint8_t fill) {
        Bytes b;
        be16(b, 5);
        bytes(b, kSta);
        be16(b, 0);
        be32(b, 0);
        bytes(b, counted16(Bytes((size_t)keyLen, fill)));
        bytes(b, counted16(Bytes(3, 'g')));
        be32(b, 6);
        be32(b, 3);
        bytes(b, counted16(Bytes(5, 'u')));
        return b;
    };
    auto rekey = [](int keyLen, uint8_t fill) {
        Bytes b = staIds(0, 5, kSta);
        bytes(b, counted16(Bytes((size_t)keyLen, fill)));
        return b;
    };
    auto groupKey = [](int keyLen, uint8_t fill) {
        Bytes b;
        be16(b, 0);
        bytes(b, counted16(Bytes((size_t)keyLen, fill)));
        return b;
    };
    // These point into the live station and radio, so both must outlast the loop. The row names
    // which of the two blocks its message writes.
    const uint8_t *staBlock = sta->keyBlock;
    const uint8_t *radioBlock = radio->bcastKey;
    const struct {
        const char *name;
        uint16_t type;
        std::function<Bytes(int, uint8_t)> body;
        const uint8_t *block;
        size_t blockSize;
        int shortLen;
    } rows[] = {
        {"authorisation", VEM_AA_STA_AUTH_RSP, authAnswer, staBlock, sizeof sta->keyBlock, 27},
        {"authorisation without a key", VEM_AA_STA_AUTH_RSP, authAnswer, staBlock, sizeof sta->keyBlock, 0},
        {"re-key", VEM_AA_STA_AUTH_IND, rekey, staBlock, sizeof sta->keyBlock, 27},
        {"group key", VEM_AA_BROADCAST_KEY_IND, groupKey, radioBlock, sizeof radio->bcastKey, 27},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row first fills the block to its maximum with 0xA7 and then sends a shorter key of
        // 0x3C. With a short length of 27, bytes 0 to 26 must be 0x3C and the rest zero; with
        // length 0 the whole block must be zero.
        for (auto [len, fill] : {std::pair{HVX_VEM_MAX_KEY_BLOCK, (uint8_t)0xA7}, std::pair{row.shortLen, (uint8_t)0x3C}}) {
            Bytes body = row.body(len, fill);
            Bytes m;
            be16(m, row.type);
            be16(m, (uint16_t)(4 + body.size()));
            bytes(m, body);
            vemSrvHandleMsg(kit.node, nullptr, m.data(), (int)m.size());
            // One event per message shows that the key was accepted. Without this check a refused
            // second message would be reported as a failure to clear the tail.
            ASSERT_EQ(kit.drain().size(), 1u);
            kit.freePosted();
        }
        const size_t n = (size_t)row.shortLen;
        EXPECT_EQ(Bytes(row.block, row.block + n), Bytes(n, 0x3C));
        EXPECT_EQ(std::count(row.block + n, row.block + row.blockSize, 0), (long)(row.blockSize - n))
            << "old bytes left after the new block";
    }
    // The static key block of a locally secured station, written over a block
    // the station held before.
    memset(sta->keyBlock, 0xA7, sizeof sta->keyBlock);
    tHvxVemEventArgs *a = allocEventArgs(kit.node);
    // setStaStaticKeyBlock is given the station in objCtx, while the senders tested in this file
    // are given it in ctx.
    a->objCtx = sta;
    setStaStaticKeyBlock(a);
    freeEventArgs(a);
    ASSERT_EQ(sta->keyBlockLen, (uint32_t)HVX_KEY_BLOCK_NO_KEY);
    EXPECT_EQ(std::count(sta->keyBlock + HVX_KEY_BLOCK_NO_KEY, sta->keyBlock + sizeof sta->keyBlock, 0),
              (long)(sizeof sta->keyBlock - HVX_KEY_BLOCK_NO_KEY))
        << "old bytes left after the static block";
}

// The agent's disassociation confirm: the station it names is looked up and
// nothing else happens.
TEST_F(MsgTest, DisassociationConfirmFindsTheStation)
{
    kit.addStation(5, kSta);
    // The confirm is 14 bytes long: the ten identifying bytes and a 32-bit status. The third row
    // drops the last byte and must be called malformed, although the station could still be read
    // from it.
    Bytes known = staIds(0, 5, kSta);
    be32(known, 0);
    Bytes unknown = staIds(0, 9, kSta);
    be32(unknown, 3);
    struct {
        const char *name;
        Bytes body;
        int result;
        const char *log;
    } rows[] = {
        {"known station", known, 1, nullptr},
        {"unknown station", unknown, -1, "No STA(0, 9) Context Found"},
        {"short", Bytes(known.begin(), known.end() - 1), -1, "malformed"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        StderrCapture cap;
        // The handler is called directly because the server ignores this message type, as the
        // agent message table shows, and would not reach it.
        EXPECT_EQ(aaStaDisassocCnf(kit.node, r.body.data(), (int)r.body.size()), r.result);
        if (r.log) {
            EXPECT_NE(cap.text().find(r.log), std::string::npos) << cap.text();
        }
        EXPECT_TRUE(kit.drain().empty());
        EXPECT_EQ(kit.node->numEventArgs, 0);
    }
    // The confirm must not remove the station, even though it reports a disassociation.
    EXPECT_NE(getStaContext(kit.node, 0, 5), nullptr);
}

// The body writers, and the copies no request uses yet.
TEST(LimWriters, RecordsAndCopies)
{
    uint8_t buf[16];
    const uint8_t ie[3] = {0x30, 0x01, 0x01};
    // Each writer returns the next free position, so calls can be chained. An element of 3 bytes
    // takes 5, because its length is written in two bytes; with length 0 the source may be null
    // and only the length is written.
    EXPECT_EQ(putIeRecord(buf, ie, 3), buf + 5);
    EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{0, 3, 0x30, 1, 1}));
    EXPECT_EQ(putIeRecord(buf, nullptr, 0), buf + 2);
    // A byte list has a one-byte length, so two bytes take three.
    EXPECT_EQ(putByteList(buf, ie, 2), buf + 3);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{2, 0x30, 1}));
    const uint8_t counted[] = {3, 9, 8, 7, 0xEE};
    // Here the count is the first byte of the source: 3 makes four bytes to copy, and the 0xEE
    // after them must stay behind.
    EXPECT_EQ(copyCountedBytes(buf, counted), buf + 4);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{3, 9, 8, 7}));
    EXPECT_EQ(copy2Bytes(buf, counted + 1), buf + 2);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{9, 8}));
}

TEST_F(MsgTest, UnauthoriseForUnknownStationIsAnswered)
{
    // No station holds AID 9. vem answers the agent itself in this case, so that the request does
    // not stay open, and posts no event because there is no station to act on.
    Bytes unAuth = staIds(0, 9, kOther);
    be32(unAuth, 0);
    Bytes m;
    be16(m, VEM_AA_STA_UNAUTHORIZE_REQ);
    be16(m, (uint16_t)(4 + unAuth.size()));
    bytes(m, unAuth);
    vemSrvHandleMsg(kit.node, nullptr, m.data(), (int)m.size());
    Bytes r = agentRecv();
    ASSERT_EQ(r.size(), 20u);
    // The answer repeats the request's AID at offset 6 and its address at 8, and gives status 3 at
    // offset 14. For a station that exists, sendStaUnAuthRspOk puts 0 there.
    EXPECT_EQ(get16(r, 0), VEM_AA_STA_UNAUTHORIZE_RSP);
    EXPECT_EQ(get16(r, 2), 20);
    EXPECT_EQ(get16(r, 6), 9);
    EXPECT_EQ(Bytes(r.begin() + 8, r.begin() + 14), kOther);
    EXPECT_EQ(get32(r, 14), 3u);
    EXPECT_TRUE(kit.drain().empty());
}

TEST_F(MsgTest, AgentSenderLayouts)
{
    tHvxVemStaContext *sta = kit.addStation(7, kSta);
    sta->authAlg = 1;
    sta->bpInd = 1;
    sta->ssidLen = 4;
    memcpy(sta->ssid, "Home", 4);
    sta->ieLen = 3;
    memcpy(sta->rsnIe, "\x30\x01\x01", 3);
    // One set of arguments carries the radio and the other the station, and every sender below is
    // given the kind it works on. Each datagram is read before the next send, so a wrong layout is
    // tied to its sender.
    tHvxVemEventArgs *ra = argsFor(radio);
    tHvxVemEventArgs *sa = argsFor(sta);

    sendAaSecCfgReq(ra);
    Bytes r = agentRecv();
    // 28 bytes are the header (4), the radio id (2), the interface name in a 16-byte field and the
    // BSSID (6), which therefore starts at offset 22.
    ASSERT_EQ(r.size(), 28u);
    EXPECT_EQ(get16(r, 0), VEM_AA_RADIO_SEC_CFG_REQ);
    EXPECT_EQ(get16(r, 2), 28);
    EXPECT_EQ(get16(r, 4), 0);
    EXPECT_EQ(std::string((char *)r.data() + 6), "wlan0");
    EXPECT_EQ(Bytes(r.begin() + 22, r.end()), kBssid);

    sendAaApEnbInd(ra);
    r = agentRecv();
    EXPECT_EQ(get16(r, 0), VEM_AA_RADIO_ENABLE_IND);
    EXPECT_EQ(r.size(), 28u);

    sendAaApDsbInd(ra);
    r = agentRecv();
    // The disable message leaves out the interface name, so the BSSID follows the radio id
    // directly: 4 + 2 + 6 = 12.
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(Bytes(r.begin() + 6, r.end()), kBssid);

    sendStaAuthReq(sa);
    r = agentRecv();
    // The terms are the header, the fixed fields including both length fields, the SSID and the
    // element. The SSID length stands at offset 25 and its four bytes at 26, which puts the
    // element's length at 30 and its bytes from 32 on.
    ASSERT_EQ(r.size(), 4u + 24 + 4 + 3);
    EXPECT_EQ(get16(r, 0), VEM_AA_STA_AUTH_REQ);
    EXPECT_EQ(get16(r, 2), r.size());
    EXPECT_EQ(get16(r, 4), 7);
    EXPECT_EQ(Bytes(r.begin() + 6, r.begin() + 12), kSta);
    EXPECT_EQ(get32(r, 12), 1u);
    EXPECT_EQ(get16(r, 16), 0);
    EXPECT_EQ(Bytes(r.begin() + 18, r.begin() + 24), kBssid);
    EXPECT_EQ(r[24], 1);
    EXPECT_EQ(r[25], 4);
    EXPECT_EQ(std::string(r.begin() + 26, r.begin() + 30), "Home");
    EXPECT_EQ(get16(r, 30), 3);
    EXPECT_EQ(r[34], 0x01);

    sendStaAuthCnf(sa);
    r = agentRecv();
    ASSERT_EQ(r.size(), 20u);
    EXPECT_EQ(get16(r, 6), 7);
    EXPECT_EQ(get32(r, 14), 0u);

    sendAaDisassocInd(sa, 0);
    r = agentRecv();
    ASSERT_EQ(r.size(), 14u);
    EXPECT_EQ(get16(r, 0), VEM_AA_STA_DISASSOC_IND);
    EXPECT_EQ(Bytes(r.begin() + 8, r.end()), kSta);
    // With the radio as context and 1 as the second argument the indication covers all stations:
    // AID 0 and an address of six 0xff bytes.
    sendAaDisassocInd(ra, 1);
    r = agentRecv();
    EXPECT_EQ(get16(r, 6), 0);
    EXPECT_EQ(Bytes(r.begin() + 8, r.end()), Bytes(6, 0xff));

    sendStaUnAuthRspOk(sa);
    r = agentRecv();
    ASSERT_EQ(r.size(), 20u);
    EXPECT_EQ(get32(r, 14), 0u);

    sendVemInitCmp(ra);
    r = agentRecv();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(get16(r, 0), SYS_READY);
    EXPECT_EQ(get32(r, 4), HVX_PROG_ID_VEM);

    sendStaAscAuthInd(sa);
    r = agentRecv();
    ASSERT_EQ(r.size(), 16u);
    EXPECT_EQ(get16(r, 0), STA_ASC_AUTH_IND);
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 10), kSta);
    EXPECT_EQ(get32(r, 10), 1u);

    // The path runs from the kernel side to the agent: the 30 bytes of the MAC's report are passed
    // on unchanged behind the header and the radio id, which makes 36.
    Bytes mic(30, 0x5A);
    Bytes m = nlMsg(CCD_ID_MAC, QBX_SME_MIC_FAILURE_IND, mic, 0);
    vemDispatchNlMsg(kit.node, m.data(), (int)m.size());
    r = agentRecv();
    ASSERT_EQ(r.size(), 36u);
    EXPECT_EQ(get16(r, 0), VEM_AA_MIC_FAILURE_IND);
    EXPECT_EQ(get16(r, 2), 36);
    EXPECT_EQ(Bytes(r.begin() + 6, r.end()), mic);
    freeEventArgs(ra);
    freeEventArgs(sa);
}

TEST_F(MsgTest, DriverAndModuleRequests)
{
    tHvxVemEventArgs *ra = argsFor(radio);
    ASSERT_EQ(sendDrvEnableReq(ra), 0);
    Bytes m = kit.nlRecv();
    // 26 bytes are the 20-byte netlink header, the message type (2), its length (2) and a two-byte
    // body. The inner length counts itself, the type and the body, hence 6, while the outer one
    // counts everything.
    ASSERT_EQ(m.size(), 26u);
    tHvxNlMsg h;
    memcpy(&h, m.data(), 20);
    EXPECT_EQ(h.len, 26u);
    EXPECT_EQ(h.type, CCD_ID_DRV);
    EXPECT_EQ(h.flags, 1);
    EXPECT_EQ(h.seq, 1u);
    EXPECT_EQ(msgTypeOf(m), DRV_ENABLE_REQ);
    EXPECT_EQ(get16(m, 22), 6);
    ASSERT_EQ(sendDrvDisableReq(ra), 0);
    EXPECT_EQ(msgTypeOf(kit.nlRecv()), DRV_DISABLE_REQ);

    ASSERT_EQ(sendDrvRegReq(kit.node->nlIpc, CCD_ID_MAC), 0);
    m = kit.nlRecv();
    ASSERT_EQ(m.size(), 32u);
    memcpy(&h, m.data(), 20);
    EXPECT_EQ(h.devIndex, 1u);
    // The two words of the registration are copied out in host order, unlike the other bodies
    // here, which are read with get32. The second must equal the pid in the netlink header.
    uint32_t words[2];
    memcpy(words, m.data() + 24, 8);
    EXPECT_EQ(words[0], 19u);
    EXPECT_EQ(words[1], h.pid);

    ASSERT_EQ(sendAddLinePortReq(ra, 1), 0);
    m = kit.nlRecv();
    // The body is 32 bytes. Adding a port puts 1 in the first word and 2 in the last; deleting it
    // puts 0 and 1 there, so both words have to change together.
    ASSERT_EQ(m.size(), 56u);
    Bytes b = bodyOf(m);
    EXPECT_EQ(get32(b, 0), 1u);
    EXPECT_EQ(std::string((char *)b.data() + 4), "wlan0");
    EXPECT_EQ(get32(b, 20), 0u);
    EXPECT_EQ(get32(b, 24), 0u);
    EXPECT_EQ(get32(b, 28), 2u);
    ASSERT_EQ(sendDelLinePortReq(ra), 0);
    b = bodyOf(kit.nlRecv());
    EXPECT_EQ(get32(b, 0), 0u);
    EXPECT_EQ(get32(b, 28), 1u);

    tHvxVemStaContext *sta = kit.addStation(9, kSta);
    tHvxVemEventArgs *sa = argsFor(sta);
    EXPECT_EQ(sendNsFilReq(sa, eNS_FIL_SET_AUTH_SPEC_REQ, 0), 0);
    m = kit.nlRecv();
    // The accept entry has a body of 46 bytes with the station's address in the last six. The
    // deletion's body is only 30 bytes but also ends with the address.
    ASSERT_EQ(m.size(), 70u);
    EXPECT_EQ(msgTypeOf(m), eNS_FIL_SET_AUTH_SPEC_REQ);
    b = bodyOf(m);
    EXPECT_EQ(get32(b, 0), 9u);
    EXPECT_EQ(get32(b, 24), 1u);
    memcpy(&h, m.data(), 20);
    EXPECT_EQ(h.seq, vemStaSeqTag(kSta.data())); // echoed by the module, names the address
    EXPECT_EQ(Bytes(b.begin() + 40, b.end()), kSta);
    EXPECT_EQ(sendNsFilReq(sa, eNS_FIL_DEL_AUTH_SPEC_REQ, 0), 0);
    m = kit.nlRecv();
    ASSERT_EQ(m.size(), 54u);
    EXPECT_EQ(Bytes(m.end() - 6, m.end()), kSta);
    StderrCapture cap;
    // Only the two authentication requests are built by this sender; another type is refused with
    // -1 and logged in decimal.
    EXPECT_EQ(sendNsFilReq(sa, eNS_FIL_SET_PROTO_SPEC_REQ, 0), -1);
    EXPECT_NE(cap.text().find("Unknown MsgType 4868"), std::string::npos);
    freeEventArgs(ra);
    freeEventArgs(sa);
}

TEST_F(MsgTest, StartBssRequest)
{
    tHvxVemEventArgs *ra = argsFor(radio);
    radio->cellSizeMaxPower = 27;
    memcpy(radio->dot11bRates, "\x82\x84\x8b\x96", 4);
    memcpy(radio->dot11aRates, "\x8c\x12\x98\x24\xb0\x48\x60\x6c", 8);
    radio->radioStandardExt = 1;
    // `pos` is the expected position of the secondary channel: 2 when it lies above the primary (6
    // and 10), 1 when below (6 and 2), 0 without one. `mode` is 0 for channel 36 and 2 for channel
    // 6 with ERP; channel 14 gives 1 although ERPFlag is set.
    struct Row {
        int chan, sec, erp, numSsid, suppress, ieLen;
        uint32_t pos, mode;
    } rows[] = {
        {6, 10, 1, 1, 0, 0, 2, 2}, {6, 2, 1, 1, 0, 22, 1, 2}, {6, 0, 1, 2, 0, 0, 0, 2},
        {14, 0, 1, 1, 1, 0, 0, 1}, {36, 40, 1, 1, 0, 22, 2, 0},
    };
    for (const Row &r : rows) {
        // The trace number combines both channels: 6010 stands for primary 6 and secondary 10.
        SCOPED_TRACE(r.chan * 1000 + r.sec);
        radio->curChannel = r.chan;
        radio->curSecondaryChannel = r.sec;
        radio->ERPFlag = r.erp;
        radio->numSsid = (uint8_t)r.numSsid;
        radio->ssidTable[1].ssidLen = 2;
        memcpy(radio->ssidTable[1].ssid, "B2", 2);
        radio->suppressSSIDFlag = r.suppress;
        radio->apIeLen = (uint16_t)r.ieLen;
        memset(radio->apIe, 0xDD, sizeof radio->apIe);
        ASSERT_EQ(sendStartBssReq(ra), 0);
        Bytes b = bodyOf(kit.nlRecv());
        // The fields after the SSID have no fixed offset, because the SSID, the element and the
        // rates vary in length, so p is moved along field by field.
        size_t p = 4;
        uint8_t firstLen = b[p];
        // The name is sent empty when it is suppressed or when the radio has more than one SSID;
        // otherwise it is the first SSID's six bytes. The full list at the end of the request
        // still counts every SSID.
        EXPECT_EQ(firstLen, (r.numSsid >= 2 || r.suppress) ? 0 : 6);
        p += 1 + firstLen;
        EXPECT_EQ(b[p], r.chan);
        EXPECT_EQ(get32(b, p + 1), r.pos);
        EXPECT_EQ(b[p + 5], 0);
        EXPECT_EQ(b[p + 6], 27);
        EXPECT_EQ(get16(b, p + 7), 0);
        p += 9;
        EXPECT_EQ(get16(b, p), r.ieLen);
        p += 2 + r.ieLen;
        EXPECT_EQ(get32(b, p), r.mode);
        p += 4;
        // The channel decides the rate set: up to 14 it is the four 11b rates, above that the
        // eight 11a rates.
        EXPECT_EQ(b[p], r.chan <= 14 ? 4 : 8);
        EXPECT_EQ(b[p + 1], r.chan <= 14 ? 0x82 : 0x8c);
        p += 1 + b[p];
        EXPECT_EQ(b[p], r.numSsid);
        p += 1;
        for (int i = 0; i < r.numSsid; i++)
            p += 1 + b[p];
        // After the last SSID the position must be exactly the end of the body, so an extra or a
        // missing field is noticed even if the values before it were right.
        EXPECT_EQ(p, b.size());
    }
    freeEventArgs(ra);
}

TEST_F(MsgTest, StationAndChannelRequests)
{
    tHvxVemStaContext *sta = kit.addStation(9, kSta);
    sta->assocWord = 0x1234;
    tHvxVemEventArgs *sa = argsFor(sta);
    tHvxVemEventArgs *ra = argsFor(radio);

    // The request holds the address (6), the AID (2) and the key length (2). An empty block gives
    // 10 bytes and a key of five gives 15.
    ASSERT_EQ(sendSetContextReq(sa, 0), 0);
    Bytes b = bodyOf(kit.nlRecv());
    ASSERT_EQ(b.size(), 10u); // an empty key block ends after its length
    EXPECT_EQ(get16(b, 6), 9);
    EXPECT_EQ(get16(b, 8), 0);
    sta->keyBlockLen = 5;
    memcpy(sta->keyBlock, "\x01\x02\x03\x04\x05", 5);
    ASSERT_EQ(sendSetContextReq(sa, 0), 0);
    b = bodyOf(kit.nlRecv());
    ASSERT_EQ(b.size(), 15u);
    EXPECT_EQ(b[14], 5);
    radio->bcastKeyLen = 3;
    // 255 asks for the group key: the context is then the radio, the address is all 0xff, the AID
    // is 0 and the length comes from bcastKeyLen. A value that is neither 0 nor 255, such as 7, is
    // refused.
    ASSERT_EQ(sendSetContextReq(ra, 255), 0);
    b = bodyOf(kit.nlRecv());
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), Bytes(6, 0xff));
    EXPECT_EQ(get16(b, 6), 0);
    EXPECT_EQ(get16(b, 8), 3);
    EXPECT_EQ(sendSetContextReq(ra, 7), -1);

    ASSERT_EQ(sendSmeDisassocReq(sa, 1, 0), 0);
    b = bodyOf(kit.nlRecv());
    ASSERT_EQ(b.size(), 12u);
    // The second argument arrives as the 16-bit value at offset 6, followed by the AID and the
    // word saved from the association, so both must still be in the station context when this is
    // sent.
    EXPECT_EQ(get16(b, 6), 1);
    EXPECT_EQ(get16(b, 8), 9);
    EXPECT_EQ(get16(b, 10), 0x1234);
    ASSERT_EQ(sendSmeDisassocCnf(sa, 0), 0);
    b = bodyOf(kit.nlRecv());
    ASSERT_EQ(b.size(), 12u);
    // In the confirm the status takes 32 bits, which moves the AID to offset 10 while the total
    // stays at 12 bytes.
    EXPECT_EQ(get32(b, 6), 0u);
    EXPECT_EQ(get16(b, 10), 9);
    EXPECT_EQ(sendSmeDisassocCnf(sa, 255), -1);

    radio->dtimFactor = 2;
    // Current and previous channels are equal, so there is nothing to switch and the sender
    // returns -1.
    radio->curChannel = radio->prevChannel = 36;
    radio->curSecondaryChannel = radio->prevSecondaryChannel = 40;
    EXPECT_EQ(sendSwitchChannelReq(ra), -1);
    // Only the secondary channel differs now, which selects the message for the secondary channel.
    // Moving the primary to 44 selects the ordinary switch, and turning bonding on selects the
    // bonded one.
    radio->curSecondaryChannel = 0;
    radio->channelBondingMode = 0;
    ASSERT_EQ(sendSwitchChannelReq(ra), 0);
    Bytes m = kit.nlRecv();
    EXPECT_EQ(msgTypeOf(m), QBX_SME_SWITCH_SEC_CHANNEL_REQ);
    b = bodyOf(m);
    ASSERT_EQ(b.size(), 9u);
    EXPECT_EQ(get32(b, 5), 10u);
    radio->curChannel = 44;
    ASSERT_EQ(sendSwitchChannelReq(ra), 0);
    EXPECT_EQ(msgTypeOf(kit.nlRecv()), QBX_SME_SWITCH_CHANNEL_REQ);
    radio->channelBondingMode = 1;
    ASSERT_EQ(sendSwitchChannelReq(ra), 0);
    EXPECT_EQ(msgTypeOf(kit.nlRecv()), QBX_SME_SWITCH_CHANNEL_CB_REQ);
    freeEventArgs(ra);
    freeEventArgs(sa);
}

TEST_F(MsgTest, MeasurementRequestProfiles)
{
    tHvxVemEventArgs *ra = argsFor(radio);
    radio->periodicMeasFlag = 1;
    radio->scanType = 1;
    radio->longChannelScanPeriodicity = 50;
    radio->shortTermMeasPeriod = 2400;
    radio->longTermAvgPeriod = 50000;
    radio->shortChannelScanDuration = 60;
    radio->longChannelScanDuration = 120;
    radio->measIndPeriodicity = 5000;
    radio->measMultiFactor = 200;
    radio->radarDetectTimeout = 62000;
    radio->numFilteredCandidates = 3;
    memcpy(radio->filteredCandidates, "\x24\x28\x2c", 3);

    radio->measMode = 0;
    ASSERT_EQ(sendSmeMeasurementReq(ra, 0), 0);
    Bytes b = bodyOf(kit.nlRecv());
    // The fixed part takes 38 bytes, followed by a count and one byte for each candidate channel,
    // three here.
    ASSERT_EQ(b.size(), 38u + 1 + 3);
    EXPECT_EQ(get32(b, 0), 1u);
    EXPECT_EQ(get32(b, 9), 1u);
    EXPECT_EQ(b[13], 50);
    EXPECT_EQ(get32(b, 26), 60u);   // short scan duration
    EXPECT_EQ(get32(b, 34), 360u);  // 3 channels x long duration
    EXPECT_EQ(b[38], 3);

    radio->measMode = 1;
    ASSERT_EQ(sendSmeMeasurementReq(ra, 1), 0);
    b = bodyOf(kit.nlRecv());
    EXPECT_EQ(b[13], 244);
    // In this mode the periods are multiplied by measMultiFactor: 2400 * 200 = 480000 for the
    // short-term period and 5000 * 200 = 1000000 for the indication period at offset 34.
    EXPECT_EQ(get32(b, 18), 2400u * 200);
    EXPECT_EQ(get32(b, 26), 120u); // long scan asked for
    EXPECT_EQ(get32(b, 34), 1000000u);

    // Mode 4 measures the current channel only, so the three candidates set above are replaced by
    // the single channel 52. Both durations are the radar timeout plus 100: 62000 + 100 = 62100.
    radio->measMode = 4;
    radio->radarDetectFlag = 1;
    radio->curChannel = 52;
    radio->curSecondaryChannel = 0;
    ASSERT_EQ(sendSmeMeasurementReq(ra, 0), 0);
    b = bodyOf(kit.nlRecv());
    // Both words are 0 here although periodicMeasFlag and scanType are still 1 from the first
    // request, so the mode overrides them.
    EXPECT_EQ(get32(b, 0), 0u);
    EXPECT_EQ(get32(b, 9), 0u);
    EXPECT_EQ(get32(b, 14), 0u); // no secondary channel: no radar check
    EXPECT_EQ(get32(b, 26), 62100u);
    EXPECT_EQ(get32(b, 30), 62100u);
    EXPECT_EQ(get32(b, 34), 300000u);
    ASSERT_EQ(b[38], 1);
    EXPECT_EQ(b[39], 52);
    freeEventArgs(ra);
}

// Splits a configuration list into pairs of id and value. An item is a 32-bit id, a 32-bit length
// and the value padded to a multiple of four: 17 bytes take (17 + 3) & ~3 = 20, so the next item
// starts 28 bytes on. The stored value excludes the padding.
std::vector<std::pair<uint32_t, Bytes>> cfgItems(const Bytes &b)
{
    std::vector<std::pair<uint32_t, Bytes>> out;
    size_t p = 0;
    while (p + 8 <= b.size()) {
        uint32_t id = get32(b, p), len = get32(b, p + 4);
        out.push_back({id, Bytes(b.begin() + (long)p + 8, b.begin() + (long)(p + 8 + len))});
        p += 8 + ((len + 3) & ~3u);
    }
    // A remainder after the last whole item means a wrong length or missing padding somewhere in
    // the list.
    EXPECT_EQ(p, b.size());
    return out;
}

TEST_F(MsgTest, ConfigurationSetItems)
{
    // The two settings have different effects: the threshold of -999 leaves its item out
    // altogether, while enchRatesFlag=0 keeps the rate item and sends it with no bytes.
    kit.writeFile("/var/vemDefaults", "fragThPeriod=-999\nenchRatesFlag=0\n");
    radio->numTxChain = 2;
    radio->chnBondAllowed = 1;
    ASSERT_EQ(readNodeDefaults(kit.node), 0);
    ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
    kit.node->networkDensity = 1;
    radio->secCfgLen = 12;
    // Builds one item as the agent would deliver it: id, length 4 and value 1, 12 bytes in all.
    // The sender adds these bytes to its own items, so cfgItems must find it like the others.
    hvxAsfPut32(radio->secCfg, QBX_CFG_PRIVACY_ENABLED);
    hvxAsfPut32(radio->secCfg + 4, 4);
    hvxAsfPut32(radio->secCfg + 8, 1);
    radio->apIeLen = 0;
    tHvxVemEventArgs *ra = argsFor(radio);
    ASSERT_EQ(sendCfgSetReq(ra), 0);
    Bytes m = kit.nlRecv();
    ASSERT_EQ(msgTypeOf(m), QBX_CFG_SET_REQ);
    auto items = cfgItems(bodyOf(m));
    std::vector<uint32_t> ids;
    for (auto &i : items)
        ids.push_back(i.first);
    EXPECT_EQ(ids.front(), (uint32_t)QBX_CFG_STA_ID);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), (uint32_t)QBX_CFG_FRAGMENTATION_THRESHOLD), 0);
    EXPECT_EQ(ids[1], (uint32_t)QBX_CFG_RTS_THRESHOLD);
    // Returns a single 0xEE for an id that is not in the list, which keeps a missing item apart
    // from one with an empty value. It refers to `items` itself, so after the later assignment it
    // searches the new list.
    auto find = [&](uint32_t id) {
        for (auto &i : items)
            if (i.first == id)
                return i.second;
        return Bytes{0xEE};
    };
    EXPECT_TRUE(find(QBX_CFG_PROPRIETARY_OPERATIONAL_RATE_SET).empty());
    EXPECT_EQ(get32(find(QBX_CFG_DEFER_THRESHOLD), 0), 75u);
    EXPECT_EQ(get32(find(QBX_CFG_ED_THRESHOLD), 0), 85u);
    EXPECT_EQ(find(QBX_CFG_EDCA_HVX_ACBK_LOCAL + 15).size(), 17u);
    EXPECT_EQ(find(QBX_CFG_COUNTRY_TRIPLETS_24G).size(), 0u);
    // The radio has no element (apIeLen is 0), so RSN is reported as disabled, and this is the
    // last item of the list.
    EXPECT_EQ(get32(find(QBX_CFG_RSN_ENABLED), 0), 0u);
    EXPECT_EQ(ids.back(), (uint32_t)QBX_CFG_RSN_ENABLED);
    EXPECT_EQ(get32(find(QBX_CFG_PRIVACY_ENABLED), 0), 1u);
    EXPECT_EQ(get32(find(QBX_CFG_BEACON_INTERVAL), 0), 100u);

    kit.writeFile("/var/vemDefaults", "enchRatesFlag=1\n");
    ASSERT_EQ(readRadDefaults(kit.node, radio), 0);
    radio->apIeLen = 22;
    radio->curPersona = 2; // bridge persona: the first table only
    ASSERT_EQ(sendCfgSetReq(ra), 0);
    items = cfgItems(bodyOf(kit.nlRecv()));
    EXPECT_EQ(find(QBX_CFG_PROPRIETARY_OPERATIONAL_RATE_SET).size(), 3u);
    EXPECT_EQ(find(QBX_CFG_BEACON_INTERVAL), Bytes{0xEE});
    EXPECT_EQ(find(QBX_CFG_PRIVACY_ENABLED), Bytes{0xEE});
    EXPECT_EQ(items.back().first, (uint32_t)QBX_CFG_COUNTRY_TRIPLETS_5G);

    // The largest list vem takes: every integer configured, both triplet
    // tables full and the agent's 511 bytes of items, sent whole.
    radio->curPersona = 1;
    radio->secCfgLen = 511;
    // These bytes are a pattern and not real items, so this list cannot go through cfgItems; it is
    // compared with the builder's output and searched for the 511 bytes instead.
    for (uint32_t i = 0; i < 511; i++)
        radio->secCfg[i] = (uint8_t)(i * 3);
    // Replaces the -999 case with a usable threshold, so that its item is in the list again and
    // the total can reach HVX_VEM_CFG_SET_MAX.
    radio->fragThPeriod = 2346;
    radio->countryInfo24.numTriplets24 = radio->countryInfo5.numTriplets5 = HVX_VEM_MAX_TRIPLETS;
    kit.node->cfgDebug = 0;
    std::vector<uint8_t> big(4096);
    int len = vemBuildCfgSetList(kit.node, radio, big.data(), (int)big.size());
    EXPECT_EQ(len, HVX_VEM_CFG_SET_MAX);
    ASSERT_EQ(sendCfgSetReq(ra), 0);
    m = kit.nlRecv();
    ASSERT_EQ(msgTypeOf(m), QBX_CFG_SET_REQ);
    EXPECT_EQ(bodyOf(m), Bytes(big.begin(), big.begin() + len));
    Bytes sec(radio->secCfg, radio->secCfg + 511);
    EXPECT_NE(std::search(m.begin(), m.end(), sec.begin(), sec.end()), m.end());
    // A list that does not fit its room is not written at all.
    EXPECT_EQ(vemBuildCfgSetList(kit.node, radio, big.data(), len - 1), -1);
    freeEventArgs(ra);
}

TEST_F(MsgTest, ConfigurationImage)
{
    tHvxVemEventArgs *ra = argsFor(radio);
    StderrCapture cap;
    EXPECT_EQ(sendCfgDnldRsp(ra), -1);
    EXPECT_NE(cap.text().find("Unable to open file /var/qbxCfgAp.bin"), std::string::npos);
    // An empty file is still answered: the message consists of its own header only, so the inner
    // length is 4. Only a missing file or one that is too large fails.
    kit.writeFile("/var/qbxCfgAp.bin", "");
    ASSERT_EQ(sendCfgDnldRsp(ra), 0);
    Bytes m = kit.nlRecv();
    EXPECT_EQ(msgTypeOf(m), QBX_CFG_DNLD_RSP);
    EXPECT_EQ(get16(m, 22), 4);
    // An image of exactly the maximum goes out whole behind the 24 header bytes. One more byte
    // makes the sender return -1, and nothing may reach the kernel side, not even a shortened
    // image.
    std::string image(HVX_VEM_CFG_IMAGE_MAX, '\0');
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (char)(i * 7);
    kit.writeFile("/var/qbxCfgAp.bin", image);
    ASSERT_EQ(sendCfgDnldRsp(ra), 0);
    m = kit.nlRecv();
    ASSERT_EQ(m.size(), 24u + HVX_VEM_CFG_IMAGE_MAX);
    EXPECT_EQ(std::string(m.begin() + 24, m.end()), image);
    kit.writeFile("/var/qbxCfgAp.bin", image + "x");
    EXPECT_EQ(sendCfgDnldRsp(ra), -1);
    EXPECT_TRUE(kit.nlRecv(50).empty());
    freeEventArgs(ra);
}

// An association indication of `mac` with `aid` for the SSID "HvxNet".
Bytes assocIndMsg(const Bytes &mac, uint16_t aid)
{
    Bytes body = mac;
    be16(body, aid);
    be16(body, 1);
    for (int i = 0; i < 5; i++)
        be32(body, 0);
    be32(body, 0);
    be32(body, 0);
    // The byte before the name is its length and must agree with "HvxNet"; the two 16-bit zeros
    // after the name and the other zero words leave the remaining fields empty.
    body.push_back(6);
    text(body, "HvxNet");
    be16(body, 0);
    be16(body, 0);
    be32(body, 0);
    body.push_back(1);
    be32(body, 0);
    return nlMsg(CCD_ID_MAC, QBX_SME_ASSOC_IND, body);
}

TEST_F(MsgTest, AssociationReplacesOlderStationsByAidAndByAddress)
{
    // Authentication type 0 is allowed in the radio's security mode, and 11b stations are admitted
    // below, so the indication is accepted and the test reaches the replacement of the older
    // stations.
    uint32_t mode = 0;
    hvxSsmSecModeSetAuthType(&mode, 0, 1);
    radio->secMode = mode;
    radio->adminDot11bStaFlag = 1;
    tHvxVemStaContext *byAid = kit.addStation(5, kSta);
    tHvxVemStaContext *byMac = kit.addStation(6, kOther);
    kit.stations.clear(); // the handler frees them
    (void)byAid;
    (void)byMac;
    // The indication collides twice: its AID 5 belongs to kSta, and its address kOther is already
    // known under AID 6. Both old contexts must go, which leaves slot 6 empty and slot 5 with
    // kOther.
    Bytes m = assocIndMsg(kOther, 5);
    vemDispatchNlMsg(kit.node, m.data(), (int)m.size());
    EXPECT_EQ(kit.drain(), std::vector<uint32_t>{eSTA_ASC_IND});
    EXPECT_EQ(radio->staAidTable[6], nullptr);
    ASSERT_NE(radio->staAidTable[5], nullptr);
    EXPECT_EQ(Bytes(radio->staAidTable[5]->staMac, radio->staAidTable[5]->staMac + 6), kOther);
    // Two filter deletions, then the confirm.
    std::vector<uint16_t> types;
    // Reads until a receive comes back empty, so an additional message would also end up in the
    // list and break the comparison.
    for (Bytes r = kit.nlRecv(); !r.empty(); r = kit.nlRecv(50))
        types.push_back(msgTypeOf(r));
    EXPECT_EQ(types, (std::vector<uint16_t>{eNS_FIL_DEL_AUTH_SPEC_REQ, eNS_FIL_DEL_AUTH_SPEC_REQ, QBX_SME_ASSOC_CNF}));
    // One indication for each station that was replaced, so the agent forgets both before it hears
    // of the new one.
    EXPECT_EQ(get16(agentRecv(), 0), VEM_AA_STA_DISASSOC_IND);
    EXPECT_EQ(get16(agentRecv(), 0), VEM_AA_STA_DISASSOC_IND);
    kit.freePosted();
    // The new station was made by the handler and is not in the kit's list, so the test cleans it
    // up itself. Node, context and radio index are the fields filled in for that.
    tHvxVemEventArgs clean{};
    clean.node = kit.node;
    clean.ctx = radio->staAidTable[5];
    clean.radioIdx = 0;
    cleanUpStaContext(&clean);
}

// An address new to the radio may still have an accept entry in the kernel
// module from an earlier life (a restart of the daemon, a lost answer): it
// is deleted before the association is confirmed, so the station's frames
// are held back until this association is authorised.
TEST_F(MsgTest, NewAssociationStartsWithItsDataPathClosed)
{
    uint32_t mode = 0;
    hvxSsmSecModeSetAuthType(&mode, 0, 1);
    radio->secMode = mode;
    radio->adminDot11bStaFlag = 1;
    Bytes m = assocIndMsg(kOther, 5);
    vemDispatchNlMsg(kit.node, m.data(), (int)m.size());
    EXPECT_EQ(kit.drain(), std::vector<uint32_t>{eSTA_ASC_IND});
    ASSERT_NE(radio->staAidTable[5], nullptr);
    // The order of arrival is the point: the deletion must be read before the confirm. The other
    // way round, the station could send through the old accept entry as soon as it was confirmed.
    Bytes del = kit.nlRecv();
    ASSERT_EQ(msgTypeOf(del), eNS_FIL_DEL_AUTH_SPEC_REQ);
    Bytes delBody = bodyOf(del);
    EXPECT_EQ(Bytes(delBody.end() - 6, delBody.end()), kOther);
    EXPECT_EQ(msgTypeOf(kit.nlRecv()), QBX_SME_ASSOC_CNF);
    EXPECT_TRUE(kit.nlRecv(50).empty());
    kit.freePosted();
    tHvxVemEventArgs clean{};
    clean.node = kit.node;
    clean.ctx = radio->staAidTable[5];
    clean.radioIdx = 0;
    cleanUpStaContext(&clean);
}

// A key of the agent's, in a pattern no other bytes of the test make.
Bytes testKey()
{
    // 48 bytes without a repeat: 29 is odd, so i * 29 + 7 takes a different value modulo 256 for
    // each index, and the XOR keeps them different.
    Bytes k(48);
    for (size_t i = 0; i < k.size(); i++)
        k[i] = (uint8_t)(0xA5 ^ (i * 29 + 7));
    return k;
}

// Carries a handler call through the single pointer a thread start routine receives. The body is
// only pointed to, so it must live until the thread has been joined.
struct KeyRun {
    int (*handler)(tHvxVemNodeContext *, const uint8_t *, int);
    tHvxVemNodeContext *node;
    const Bytes *body;
};

// Below a deep pad, so nothing the thread does on its way out reaches the
// handler's frame.
void *runHandlerDeep(void *p)
{
    // Volatile, with both ends written, so that the array really takes up its 256 KiB of stack and
    // the handler's frame lies below it.
    volatile uint8_t pad[256 * 1024];
    pad[0] = 1;
    pad[sizeof pad - 1] = 1;
    auto *run = static_cast<KeyRun *>(p);
    run->handler(run->node, run->body->data(), (int)run->body->size());
    return nullptr;
}

// Whether `what` lies anywhere in [from, from + len): read byte by byte,
// poisoned or not.
__attribute__((no_sanitize("address"))) bool stackHolds(const uint8_t *from, size_t len, const Bytes &what)
{
    // The condition keeps i + j within len, so the scan does not leave the area; an area shorter
    // than the pattern gives false.
    for (size_t i = 0; i + what.size() <= len; i++) {
        size_t j = 0;
        while (j < what.size() && from[i + j] == what[j])
            j++;
        if (j == what.size())
            return true;
    }
    return false;
}

// The agent's key blocks (broadcast key, authorisation answer, re-key) are
// copied to the handlers' stack while they are read; no copy is left there
// when the handler returns.
TEST_F(MsgTest, AgentKeysLeaveNoCopyOnTheStack)
{
    kit.addStation(5, kSta, STA_ASC_AUTH_PRGS);
    const Bytes key = testKey();
    Bytes bcast;
    be16(bcast, 0);
    bytes(bcast, counted16(key));
    Bytes rsp;
    be16(rsp, 5);
    bytes(rsp, kSta);
    be16(rsp, 0);
    be32(rsp, 0);
    bytes(rsp, counted16(key));
    bytes(rsp, counted16(Bytes(3, 'g')));
    be32(rsp, 6);
    be32(rsp, 3);
    bytes(rsp, counted16(Bytes(5, 'u')));
    Bytes rekey = staIds(0, 5, kSta);
    bytes(rekey, counted16(key));
    const struct {
        const char *name;
        int (*handler)(tHvxVemNodeContext *, const uint8_t *, int);
        const Bytes &body;
    } rows[] = {{"broadcast key", aaBroadcastKey, bcast}, {"authorisation", aaStaAuthRsp, rsp}, {"re-key", aaStaAuthInd, rekey}};
    // The test supplies the thread's 1 MiB stack so that it can still be read after the thread has
    // ended. The stack grows down from the top, where the pad takes 256 KiB; the scan covers the
    // lower 896 KiB and therefore all of the space below the pad.
    const size_t stackLen = 1 << 20;
    // The middle 32 of the 48 key bytes are searched for, so a leftover copy is still found when
    // its first or last eight bytes have been overwritten.
    const Bytes probe(key.begin() + 8, key.begin() + 40);
    for (const auto &row : rows) {
        // Every row gets a fresh mapping, which starts as zeros, so a match can only come from
        // that row's handler.
        void *stack = mmap(nullptr, stackLen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(stack, MAP_FAILED);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, stack, stackLen);
        KeyRun run{row.handler, kit.node, &row.body};
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, &attr, runHandlerDeep, &run), 0);
        // The join comes before the scan, since the stack must not be read while the handler is
        // still using it.
        pthread_join(t, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_EQ(kit.drain().size(), 1u) << row.name; // the handler took the key
        kit.freePosted();
        // The pad and what the thread ran above it are left out.
        EXPECT_FALSE(stackHolds(static_cast<uint8_t *>(stack), stackLen - 128 * 1024, probe)) << row.name;
        munmap(stack, stackLen);
    }
    // The stored key must be complete: clearing the temporary copy must not touch the radio's own
    // block.
    EXPECT_EQ(Bytes(radio->bcastKey, radio->bcastKey + key.size()), key);
}

} // namespace
