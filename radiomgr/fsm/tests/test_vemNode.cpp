// The node machine: evaluation of the link flags at init completion, the
// radar age timer and the statistics request's time limit.
#include "fsmTestKit.h"

using namespace fsmtest;

namespace {

using Types = std::vector<uint16_t>;

// With a radio present and no Ethernet link reported, init completion leaves linkFlags at 2. That
// is enough to send the one AP start message, 0x0901, but not to move the node out of NODE_DSB.
TEST(NodeMachine, OnlyTheRadioUpRequestsTheApButStaysDisabled)
{
    FsmKit kit;
    tHvxVemRadContext *radio = kit.addRadio();
    sendNodeInitCmp(kit.node);
    kit.drain();
    EXPECT_EQ(kit.node->nodeState, NODE_DSB);
    EXPECT_EQ(kit.node->linkFlags, 2);
    EXPECT_EQ(radio->radState, RAD_WF_AP_STT);
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x0901}));
    // Init completion a second time is only logged.
    sendNodeInitCmp(kit.node);
    kit.drain();
    EXPECT_EQ(kit.node->nodeState, NODE_DSB);
}

// Once the node is wired, losing Ethernet neither disables it nor disturbs the AP request already
// under way; linkFlags reads 2 afterwards, the same value as with the radio alone.
TEST(NodeMachine, EthDownInWiredLeavesStateAndApAlone)
{
    FsmKit kit;
    tHvxVemRadContext *radio = kit.startNode();
    ASSERT_EQ(kit.node->nodeState, NODE_WIRED);
    kit.post(eNODE_ETH_DWN);
    kit.drain();
    EXPECT_EQ(kit.node->nodeState, NODE_WIRED);
    EXPECT_EQ(kit.node->linkFlags, 2);
    EXPECT_EQ(radio->radState, RAD_WF_AP_STT);
}

// The node still reaches NODE_WIRED, but with persona 2 the radio stays in RAD_INIT and no netlink
// message goes out.
TEST(NodeMachine, BridgePersonaRequestsNothing)
{
    FsmKit kit("radio0.persona=2\n");
    tHvxVemRadContext *radio = kit.startNode();
    EXPECT_EQ(kit.node->nodeState, NODE_WIRED);
    EXPECT_EQ(radio->radState, RAD_INIT);
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{}));
}

TEST(NodeMachine, ManagementEnableFromDisabled)
{
    FsmKit kit("radio0.adminStatus=0\n");
    tHvxVemRadContext *radio = kit.startNode();
    EXPECT_EQ(kit.node->nodeState, NODE_DSB);
    EXPECT_EQ(radio->radState, RAD_INIT);
    // The one event has to do both jobs: set adminStatus to 1 and take up the start that the
    // disabled radio held back, so node and radio end where a normal start puts them.
    kit.postRadio(eNODE_RAD_NM_ENB);
    kit.drain();
    EXPECT_EQ(radio->adminStatus, 1);
    EXPECT_EQ(kit.node->nodeState, NODE_WIRED);
    EXPECT_EQ(radio->radState, RAD_WF_AP_STT);
}

TEST(NodeMachine, RadarAgeTimerSavesTheListEvery180Seconds)
{
    {
        FsmKit kit;
        kit.startNode();
        EXPECT_EQ(kit.node->nodeTimers[1], nullptr); // no radio detects radar
    }
    FsmKit kit("radarDetectFlag=1\n");
    // Written before startNode because the saved list is loaded when the radio is created.
    kit.writeFile("/var/vemSavedRadarDetectList", "52 0 0 100\n");
    kit.startNode();
    ASSERT_NE(kit.node->nodeTimers[1], nullptr);
    // Stops one 10 ms tick short of 180 s, so the file must still be unchanged. The next tick
    // saves the age as 100 + 180 = 280, and a further full period gives 460.
    kit.advanceMs(179990);
    EXPECT_EQ(kit.readFile("/var/vemSavedRadarDetectList"), "52 0 0 100\n");
    kit.advanceMs(10);
    EXPECT_EQ(kit.readFile("/var/vemSavedRadarDetectList"), "52 0 0 280\n");
    EXPECT_NE(kit.node->nodeTimers[1], nullptr); // and again
    kit.advanceMs(180000);
    EXPECT_EQ(kit.readFile("/var/vemSavedRadarDetectList"), "52 0 0 460\n");
}

TEST(NodeMachine, StatisticsRequestTimesOutWithItsErrorText)
{
    FsmKit kit("", false);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    ASSERT_EQ(hvxAsfIpcBindLoopback(fd), 0);
    socklen_t len = sizeof a;
    // Reads back the port the socket was bound to, so that nmClient can be connected to it.
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    kit.node->nmClient = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(hvxAsfIpcConnect(kit.node->nmClient, "localhost", ntohs(a.sin_port), -1), 0);

    // Answered in time: nothing is sent and nothing is held.
    startNodeCfgReqTmr(kit.node);
    EXPECT_EQ(kit.node->numEventArgs, 1);
    stopNodeCfgReqTmr(kit.node);
    EXPECT_EQ(kit.node->numEventArgs, 0);

    startNodeCfgReqTmr(kit.node);
    kit.advanceMs(10000);
    auto msgs = FsmKit::recvAll(fd, 0);
    // The socket is first read here, after both rounds, so a count of exactly one also proves that
    // the stopped timer sent nothing.
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].type, 0);
    EXPECT_EQ(std::string(msgs[0].body.begin(), msgs[0].body.end()), "System Error (Timeout)\n");
    EXPECT_EQ(kit.node->nmClient, nullptr);
    EXPECT_EQ(kit.node->numEventArgs, 0);
    close(fd);
}

TEST(NodeMachine, InitialisationAndTimerRelease)
{
    FsmKit kit("", false);
    EXPECT_EQ(kit.node->header, VEM_GUARD_WORD);
    EXPECT_EQ(kit.node->nodeSignC, VEM_GUARD_WORD);
    EXPECT_EQ(kit.node->maxAssoc, 128);
    EXPECT_EQ(kit.node->measurementDisabled, 1);
    // Arms slot 2, so the release below has a running timer and a held argument to give back.
    startNodeCfgReqTmr(kit.node);
    // Damaged guard words: the timers are left alone.
    kit.node->header = kit.node->footer = 0;
    freeNodeTimers(kit.node);
    EXPECT_NE(kit.node->nodeTimers[2], nullptr);
    kit.node->footer = VEM_GUARD_WORD; // one intact word is enough
    freeNodeTimers(kit.node);
    EXPECT_EQ(kit.node->nodeTimers[2], nullptr);
    EXPECT_EQ(kit.node->numEventArgs, 0);

    // Allocated outside the kit, so the test frees it itself after the failed initialisation.
    tHvxVemNodeContext *other = static_cast<tHvxVemNodeContext *>(calloc(1, sizeof(tHvxVemNodeContext)));
    unlink((kit.root + "/var/vemDefaults").c_str());
    EXPECT_EQ(initNodeContext(other), -1); // no defaults file
    free(other);
}

} // namespace
