// The three station machines and the station tables, driven through their
// real tables with the core's senders, timers on the clock seam.
#include "fsmTestKit.h"

using namespace fsmtest;

namespace {

using Types = std::vector<uint16_t>;

class Stations : public ::testing::Test {
protected:
    void start(const std::string &defaults = "")
    {
        kit = std::make_unique<FsmKit>(defaults);
        radio = kit->addRadio();
        kit->drain();
        radio->curPersona = eVEM_AP;
        radio->opStatus = 1;
    }
    void TearDown() override { kit.reset(); }

    // What the core's (re)association receiver does once it admitted the
    // station: older instances removed, context made, event posted.
    tHvxVemStaContext *associate(int aid, uint8_t last, bool reassoc = false)
    {
        tHvxVemSmeAssocInd ind{};
        memcpy(ind.staMac, "\x02\x11\x22\x33\x44", 5);
        ind.staMac[5] = last;
        ind.aid = (uint16_t)aid;
        ind.staIndex = 0x0102;
        ind.ssid.len = 6;
        memcpy(ind.ssid.bytes, "HvxNet", 6);
        ind.assocByte = 1;
        removeOlderStations(kit->node, 0, aid, ind.staMac);
        tHvxVemEventArgs *a = kit->radioArg();
        if (initStaContext(a, &ind, nullptr, 0, reassoc ? 1 : 0) != 0)
            return nullptr;
        vemPostEvent(kit->node, reassoc ? eSTA_RE_ASC_IND : eSTA_ASC_IND, a);
        kit->drain();
        return radio->staAidTable[aid];
    }

    // An answer for the station, as the core's receivers post it.
    void answer(uint32_t id, int aid)
    {
        tHvxVemStaContext *sta = radio->staAidTable[aid];
        ASSERT_NE(sta, nullptr);
        tHvxVemEventArgs *a = allocEventArgs(kit->node);
        a->objCtx = sta;
        a->radioIdx = 0;
        a->aid = aid;
        memcpy(a->staMac, sta->staMac, 6);
        vemPostEvent(kit->node, id, a);
        kit->drain();
    }

    std::unique_ptr<FsmKit> kit;
    tHvxVemRadContext *radio = nullptr;
};

TEST_F(Stations, RoadThroughTheAgentAndTheStationLeaving)
{
    start();
    tHvxVemStaContext *sta = associate(2, 0x55);
    ASSERT_NE(sta, nullptr);
    EXPECT_EQ(sta->staState, STA_ASC_AUTH_PRGS);
    EXPECT_EQ(FsmKit::types(kit->agent()), (Types{0x0606}));
    EXPECT_TRUE(kit->netlink().empty()); // nothing to the MAC before the agent's key

    sta->keyBlockLen = 4;
    memcpy(sta->keyBlock, "\x00\x00\x00\x04", 4);
    answer(eSTAASC_AUTH_SCSS, 2);
    auto ctx = kit->netlink();
    ASSERT_EQ(FsmKit::types(ctx), (Types{0x1206}));
    EXPECT_EQ(be16(ctx[0].body.data() + 6), 2);
    EXPECT_EQ(be16(ctx[0].body.data() + 8), 4);
    answer(eSTAASC_CNTX_SCSS, 2);
    EXPECT_EQ(FsmKit::types(kit->netlink()), (Types{0x1308}));
    answer(eSTAASC_ATHRZ_SCSS, 2);
    EXPECT_EQ(FsmKit::types(kit->agent()), (Types{0x1909}));
    EXPECT_EQ(sta->staState, STA_ASC_AUTH);
    EXPECT_EQ(sta->assocCounted, 1);
    EXPECT_EQ(kit->node->numAssoc, 1);
    EXPECT_EQ(kit->node->totalAssoc, 1);
    EXPECT_EQ(radio->numAssocSta, 1);
    EXPECT_EQ(kit->node->numEventArgs, 0);

    // A re-key from the agent: confirmed, and the new block to the MAC.
    answer(eSTA_AA_STA_AUTH_IND, 2);
    EXPECT_EQ(FsmKit::types(kit->agent()), (Types{0x0609}));
    EXPECT_EQ(FsmKit::types(kit->netlink()), (Types{0x1206}));

    // The station leaves on its own.
    answer(eSTA_DIS_ASC_IND, 2);
    EXPECT_EQ(FsmKit::types(kit->netlink()), (Types{0x120F, 0x130A}));
    EXPECT_EQ(FsmKit::types(kit->agent()), (Types{0x060A}));
    EXPECT_EQ(radio->staAidTable[2], nullptr);
    EXPECT_EQ(radio->numSta, 0);
    EXPECT_EQ(kit->node->numAssoc, 0);
    EXPECT_EQ(radio->numAssocSta, 0);
    EXPECT_EQ(kit->node->numEventArgs, 0);
    EXPECT_EQ(kit->node->numDataBufs, 0);
}

struct SilentCase {
    const char *name;
    std::vector<uint32_t> answers;
    unsigned long timeoutMs;
    const char *line;
};

const SilentCase kSilent[] = {
    {"AgentSilent", {}, 20000, "Auth Timer Expired STA(0, 2), State STAASC_WF_AUTH_RSP"},
    {"MacSetContextSilent", {eSTAASC_AUTH_SCSS}, 10000, "Cntx Timer Expired STA(0, 2), State STAASC_WF_CNTX_RSP"},
    {"KernelSilent", {eSTAASC_AUTH_SCSS, eSTAASC_CNTX_SCSS}, 20000,
     "Athrz Timer Expired STA(0, 2), State STAASC_WF_ATHRZ_RSP"},
};

class SilentPeer : public Stations, public ::testing::WithParamInterface<SilentCase> {};

// A missing answer ends in the disassociation machine: the agent told, the
// MAC asked; the MAC silent too, the filter goes 10 s later and the context
// is freed.
TEST_P(SilentPeer, EndsInTheDisassociationMachine)
{
    const SilentCase &c = GetParam();
    start();
    associate(2, 0x66);
    for (uint32_t id : c.answers)
        answer(id, 2);
    kit->agent();
    kit->netlink();
    StderrCapture log;
    kit->advanceMs(c.timeoutMs - 10);
    EXPECT_TRUE(kit->agent().empty());
    kit->advanceMs(10);
    EXPECT_NE(log.text().find(c.line), std::string::npos);
    EXPECT_EQ(FsmKit::types(kit->agent()), (Types{0x060A}));
    auto req = kit->netlink();
    ASSERT_EQ(FsmKit::types(req), (Types{0x120C}));
    EXPECT_EQ(be16(req[0].body.data() + 6), 1); // reason: unspecified
    EXPECT_EQ(radio->staAidTable[2]->staState, STA_DIS_ASC_PRGS);
    kit->advanceMs(10000);
    EXPECT_NE(log.text().find("Timer validStaDascDisAscTmrWfDisAscRsp Expired for Station (0, 2)"), std::string::npos);
    EXPECT_EQ(FsmKit::types(kit->netlink()), (Types{0x130A}));
    EXPECT_EQ(radio->staAidTable[2], nullptr);
    EXPECT_EQ(kit->node->numEventArgs, 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, SilentPeer, ::testing::ValuesIn(kSilent),
                         [](const ::testing::TestParamInfo<SilentCase> &i) { return std::string(i.param.name); });

TEST_F(Stations, BridgeStationsAndTheHundredthAssociation)
{
    start();
    kit->node->totalAssoc = 98;
    tHvxVemStaContext *bridge = associate(2, 0x01);
    bridge->bpInd = 1;
    answer(eSTAASC_AUTH_SCSS, 2);
    answer(eSTAASC_CNTX_SCSS, 2);
    answer(eSTAASC_ATHRZ_SCSS, 2);
    EXPECT_EQ(kit->node->numAssoc, 1);
    EXPECT_EQ(radio->numAssocSta, 0); // a bridge station is not an associated station
    associate(3, 0x02);
    StderrCapture log;
    answer(eSTAASC_AUTH_SCSS, 3);
    answer(eSTAASC_CNTX_SCSS, 3);
    answer(eSTAASC_ATHRZ_SCSS, 3);
    EXPECT_NE(log.text().find("Total Assoc Count 100"), std::string::npos);
    // Late and repeated answers are only logged.
    answer(eSTA_ASC_SCSS, 3);
    answer(eSTAASC_AUTH_SCSS, 3);
    EXPECT_EQ(kit->node->totalAssoc, 100);
    EXPECT_EQ(kit->node->numAssoc, 2);
    EXPECT_EQ(radio->numAssocSta, 1);
    EXPECT_EQ(kit->node->numEventArgs, 0);
}

// A management request or the agent's withdrawal while the station is
// still being authorised; the agent gets the right one of its two answers.
TEST_F(Stations, ManagementRequestAndAgentWithdrawal)
{
    start();
    associate(2, 0x01);
    associate(3, 0x02);
    kit->agent();
    answer(eSTA_NM_DIS_ASC_REQ, 2);
    EXPECT_EQ(FsmKit::types(kit->agent()), (Types{0x060A}));
    answer(eSTA_AA_UN_AUTH_REQ, 3);
    EXPECT_EQ(FsmKit::types(kit->agent()), (Types{0x060D}));
    EXPECT_EQ(FsmKit::types(kit->netlink()), (Types{0x120C, 0x120C}));
    // A second request while the first runs is only logged.
    answer(eSTA_AA_UN_AUTH_REQ, 3);
    EXPECT_TRUE(kit->agent().empty());
    // The MAC reports the departure instead of answering: no confirm.
    answer(eSTA_DIS_ASC_IND, 2);
    answer(eSTADASC_DIS_ASC_RSP, 3);
    EXPECT_EQ(FsmKit::types(kit->netlink()), (Types{0x130A, 0x130A}));
    EXPECT_TRUE(kit->agent().empty());
    EXPECT_EQ(radio->numSta, 0);
    kit->advanceMs(60000);
    EXPECT_EQ(kit->node->numEventArgs, 0);
}

TEST_F(Stations, MacAnswerEndsADisassociationRequest)
{
    start();
    associate(2, 0x77);
    answer(eSTAASC_AUTH_FAIL, 2);
    EXPECT_EQ(FsmKit::types(kit->agent()), (Types{0x0606, 0x060A}));
    EXPECT_EQ(FsmKit::types(kit->netlink()), (Types{0x120C}));
    answer(eSTADASC_DIS_ASC_RSP, 2);
    EXPECT_EQ(FsmKit::types(kit->netlink()), (Types{0x130A}));
    EXPECT_EQ(radio->staAidTable[2], nullptr);
    EXPECT_EQ(kit->node->numAssoc, 0);
    EXPECT_EQ(kit->node->numEventArgs, 0);
}

// A locally secured radio installs the 5-byte static block for an
// association and, the same, for a reassociation.
TEST_F(Stations, LocalSecurityInstallsTheStaticKeyForBothForms)
{
    start("aaPresentFlag=1\naaEncryptType=1\n");
    for (bool reassoc : {false, true}) {
        associate(reassoc ? 3 : 2, reassoc ? 0x11 : 0x10, reassoc);
        EXPECT_TRUE(kit->agent().empty());
        auto ctx = kit->netlink();
        ASSERT_EQ(FsmKit::types(ctx), (Types{0x1206})) << reassoc;
        ASSERT_EQ(ctx[0].body.size(), 6u + 2 + 2 + 5);
        EXPECT_EQ(be16(ctx[0].body.data() + 8), 5);
        EXPECT_EQ(Bytes(ctx[0].body.begin() + 10, ctx[0].body.end()), (Bytes{0, 0, 0, 2, 0})) << reassoc;
    }
}

TEST_F(Stations, NewAssociationRemovesTheStationsHoldingItsAidAndItsAddress)
{
    start();
    associate(2, 0x01);
    associate(3, 0x02);
    ASSERT_EQ(radio->numSta, 2);
    kit->agent();
    kit->netlink();
    // AID 2 names the first, the address the second.
    tHvxVemStaContext *sta = associate(2, 0x02);
    ASSERT_NE(sta, nullptr);
    EXPECT_EQ(radio->numSta, 1);
    EXPECT_EQ(radio->staAidTable[3], nullptr);
    EXPECT_EQ(FsmKit::types(kit->netlink()), (Types{0x130A, 0x130A}));
    EXPECT_EQ(FsmKit::types(kit->agent()), (Types{0x060A, 0x060A, 0x0606}));
    void *found = nullptr;
    EXPECT_EQ(hvxAsfHashTableLookup(radio->staHashTable, sta->staMac, &found), 0);
    EXPECT_EQ(found, sta);
    // Events still queued for the old stations are refused by the checks.
    EXPECT_EQ(kit->node->numEventArgs, 1); // the new station's auth timer
}

TEST_F(Stations, AidOutsideTwoTo255MakesNoContext)
{
    start();
    for (int aid : {0, 1, 256}) {
        tHvxVemSmeAssocInd ind{};
        ind.staMac[5] = 9;
        ind.aid = (uint16_t)aid;
        tHvxVemEventArgs *a = kit->radioArg();
        EXPECT_EQ(initStaContext(a, &ind, nullptr, 0, 0), -1) << aid;
        EXPECT_EQ(a->inUse, 0) << aid;
        EXPECT_EQ(getStaContext(kit->node, 0, aid), nullptr);
    }
    EXPECT_EQ(radio->numSta, 0);
    EXPECT_EQ(hvxAsfHashTableGetCount(radio->staHashTable), 0);
}

TEST_F(Stations, BssListIsCopiedAndFreedWithTheContext)
{
    start();
    tHvxVemSmeAssocInd ind{};
    ind.staMac[5] = 0x42;
    ind.aid = 9;
    ind.numBss = 2;
    tHvxVemBssDescr bss[2]{};
    bss[1].channel = 11;
    tHvxVemEventArgs *a = kit->radioArg();
    ASSERT_EQ(initStaContext(a, &ind, bss, 0, 0), 0);
    tHvxVemStaContext *sta = radio->staAidTable[9];
    EXPECT_EQ(sta->bssList[1].channel, 11);
    EXPECT_EQ(a->objCtx, sta);
    EXPECT_EQ(a->aid, 9);
    cleanUpStaContext(a);
    freeEventArgs(a);
    EXPECT_EQ(kit->node->numDataBufs, 0);
}

// Cleaning up every station of a radio stops the running timers and frees
// the arguments they held; events still queued for them are refused.
TEST_F(Stations, CleanUpAllReleasesTimersAndCounters)
{
    start();
    associate(2, 0x21);
    associate(3, 0x22);
    answer(eSTAASC_AUTH_SCSS, 3);
    answer(eSTAASC_CNTX_SCSS, 3);
    answer(eSTAASC_ATHRZ_SCSS, 3);
    ASSERT_EQ(kit->node->numAssoc, 1);
    kit->agent();
    tHvxVemEventArgs *late = allocEventArgs(kit->node);
    late->objCtx = radio->staAidTable[2];
    late->radioIdx = 0;
    late->aid = 2;
    memcpy(late->staMac, radio->staAidTable[2]->staMac, 6);
    tHvxVemEventArgs *a = kit->radioArg();
    cleanUpAllStaContexts(a);
    EXPECT_EQ(a->objCtx, radio);
    freeEventArgs(a);
    EXPECT_EQ(radio->numSta, 0);
    EXPECT_EQ(kit->node->numAssoc, 0);
    EXPECT_EQ(radio->numAssocSta, 0);
    StderrCapture log;
    EXPECT_EQ(processStaAscEvent(eSTAASC_AUTH_SCSS, late), -1);
    EXPECT_NE(log.text().find("Null Station Context (2)"), std::string::npos);
    freeEventArgs(late);
    EXPECT_EQ(kit->node->numEventArgs, 0);
    kit->advanceMs(30000);
    EXPECT_TRUE(kit->agent().empty()); // nothing fires for the freed stations
}

TEST_F(Stations, FirstStationWithoutBondingDropsTheSecondaryChannel)
{
    start();
    radio->channelBondingMode = 3;
    radio->curChannel = 1;
    radio->curSecondaryChannel = 5;
    associate(2, 0x31);
    radio->staAidTable[2]->cbFlag = 0;
    answer(eSTAASC_AUTH_SCSS, 2);
    answer(eSTAASC_CNTX_SCSS, 2);
    kit->netlink();
    answer(eSTAASC_ATHRZ_SCSS, 2);
    EXPECT_EQ(radio->numNonCbSta, 1);
    EXPECT_EQ(FsmKit::types(kit->netlink()), (Types{0x1247}));
    EXPECT_EQ(radio->curChannel, 1);
    EXPECT_EQ(radio->curSecondaryChannel, 0);
    EXPECT_EQ(radio->dropSecondaryPending, 0);
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_WF_SWCH_CHL_RSP);
}

struct LeavingCase {
    const char *name;
    std::vector<uint32_t> before; // answers handled before the disassociation begins
    uint32_t request; // a disassociation asked for before the burst, or 0
    std::vector<uint32_t> burst; // the MAC's and the agent's messages handled in one drain
};

const LeavingCase kLeaving[] = {
    {"RequestAnswerFirst", {eSTAASC_AUTH_SCSS}, eSTA_NM_DIS_ASC_REQ, {eSTADASC_DIS_ASC_RSP, eSTAASC_CNTX_SCSS}},
    {"RequestKeyFirst", {eSTAASC_AUTH_SCSS}, eSTA_NM_DIS_ASC_REQ, {eSTAASC_CNTX_SCSS, eSTADASC_DIS_ASC_RSP}},
    {"Departure", {eSTAASC_AUTH_SCSS}, 0, {eSTA_DIS_ASC_IND, eSTAASC_CNTX_SCSS}},
    {"AgentAnswerAfterRequest", {}, eSTA_NM_DIS_ASC_REQ, {eSTAASC_AUTH_SCSS, eSTADASC_DIS_ASC_RSP}},
};

class LeavingStation : public Stations, public ::testing::WithParamInterface<LeavingCase> {};

// An answer that arrives once the station's disassociation has begun
// installs no key and opens no data path: the kernel module's last word for
// the station is the deletion of its filter.
TEST_P(LeavingStation, DataPathStaysClosed)
{
    const LeavingCase &c = GetParam();
    start();
    associate(2, 0x41);
    for (uint32_t id : c.before)
        answer(id, 2);
    if (c.request)
        answer(c.request, 2);
    kit->netlink();
    tHvxVemStaContext *sta = radio->staAidTable[2];
    ASSERT_NE(sta, nullptr);
    for (uint32_t id : c.burst) {
        tHvxVemEventArgs *a = allocEventArgs(kit->node);
        a->objCtx = sta;
        a->radioIdx = 0;
        a->aid = 2;
        memcpy(a->staMac, sta->staMac, 6);
        vemPostEvent(kit->node, id, a);
    }
    kit->drain();
    auto types = FsmKit::types(kit->netlink());
    EXPECT_EQ(std::count(types.begin(), types.end(), 0x1308), 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), 0x1206), 0);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), 0x130A);
    EXPECT_EQ(radio->staAidTable[2], nullptr);
    EXPECT_EQ(radio->numSta, 0);
    kit->advanceMs(60000);
    EXPECT_EQ(kit->node->numEventArgs, 0);
}

INSTANTIATE_TEST_SUITE_P(Bursts, LeavingStation, ::testing::ValuesIn(kLeaving),
                         [](const ::testing::TestParamInfo<LeavingCase> &i) { return std::string(i.param.name); });

// A timer whose expiry the full event queue refuses keeps its argument:
// the slot still holds it, and only the timer's stop gives it back.
TEST_F(Stations, ExpiryRefusedByAFullQueueLeavesTheArgumentWithItsTimer)
{
    start();
    associate(2, 0x51);
    ASSERT_EQ(kit->node->numEventArgs, 1); // the agent timer's
    for (int i = 0; i < HVX_ASF_EVENTQ_MAX; i++)
        ASSERT_EQ(hvxAsfEventQPost(kit->node->vemEventQ, 0xB0000, nullptr), 0);
    StderrCapture log;
    gTicks += 20000 / 10;
    hvxAsfTimerExpire(0);
    EXPECT_NE(log.text().find("Unable to post event 0x90000"), std::string::npos);
    EXPECT_EQ(kit->node->numEventArgs, 1);
    kit->drain();
    // The agent's answer stops the timer and frees what it held, once.
    answer(eSTAASC_AUTH_SCSS, 2);
    EXPECT_EQ(radio->staAidTable[2]->staAscState, STAASC_WF_CNTX_RSP);
    EXPECT_EQ(kit->node->numEventArgs, 1); // now the key timer's
    answer(eSTA_DIS_ASC_IND, 2);
    EXPECT_EQ(kit->node->numEventArgs, 0);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEM_TEST_FREED_MEMORY_KEPT 1 // freed blocks wait in quarantine, untouched
#endif
#endif

#ifdef VEM_TEST_FREED_MEMORY_KEPT
// Whether the `len` bytes at `p` still read `b`, read even after their block
// was freed.
__attribute__((no_sanitize("address"))) bool stillHolds(const uint8_t *p, size_t len, uint8_t b)
{
    for (size_t i = 0; i < len; i++)
        if (p[i] != b)
            return false;
    return true;
}
#endif

// Station and radio contexts are wiped before their memory goes back: the
// station's key block, the radio's broadcast key and static WEP keys.
TEST_F(Stations, KeysAreWipedWithTheirContexts)
{
#ifndef VEM_TEST_FREED_MEMORY_KEPT
    GTEST_SKIP() << "needs the address sanitizer's quarantine to look at freed memory";
#else
    start();
    tHvxVemStaContext *sta = associate(2, 0x61);
    ASSERT_NE(sta, nullptr);
    memset(sta->keyBlock, 0x5A, sizeof sta->keyBlock);
    sta->keyBlockLen = sizeof sta->keyBlock;
    answer(eSTA_DIS_ASC_IND, 2);
    ASSERT_EQ(radio->staAidTable[2], nullptr);
    EXPECT_FALSE(stillHolds(sta->keyBlock, sizeof sta->keyBlock, 0x5A));
    memset(radio->bcastKey, 0x5B, sizeof radio->bcastKey);
    memset(radio->secCfg, 0x5C, sizeof radio->secCfg);
    tHvxVemRadContext *gone = radio;
    freeRadContext(kit->node, 0);
    radio = nullptr;
    EXPECT_FALSE(stillHolds(gone->bcastKey, sizeof gone->bcastKey, 0x5B));
    EXPECT_FALSE(stillHolds(gone->secCfg, sizeof gone->secCfg, 0x5C));
#endif
}

} // namespace
