// The radio machines driven through their real tables with the core's
// senders: what reaches the driver, the MAC, the kernel module and the
// agent, in order, with every timer on the clock seam.
#include "fsmTestKit.h"
#include "hvxVemRadMisc.h"

#include <algorithm>

using namespace fsmtest;

namespace {

using Types = std::vector<uint16_t>;

const char kFixedChannel[] = "radio0.channelSelectionType=2\nradio0.configuredChannel=6\nchannelBondingMode=0\n";

// Brings the radio through the whole bring-up; the answers are posted as
// the core's receivers post them.
void answerEnable(FsmKit &kit)
{
    kit.postRadio(eRADENB_CFG_DNLD_REQ);
    kit.postRadio(eRADENB_CFG_DNLD_SCSS);
    kit.postRadio(eRADENB_DRV_ENB_SCSS);
    kit.drain();
}

// Completes an AP stop that the persona machine asked for.
void answerStop(FsmKit &kit)
{
    kit.postRadio(eRADDSBAP_SME_STP_BSS_RSP);
    kit.drain();
    kit.postRadio(eRADDSB_DRV_DSB_RSP);
    kit.drain();
}

// The bring-up up to the channel choice, with the agent's security.
void bringUpToChannelChoice(FsmKit &kit)
{
    answerEnable(kit);
    kit.postRadio(eRADENBAP_SEC_CFG_SCSS);
    kit.postRadio(eRADENBAP_SET_MAC_CFG_SCSS);
    kit.drain();
}

// The rest of the bring-up once the channel is chosen.
void finishBringUp(FsmKit &kit)
{
    kit.postRadio(eRADENBAP_SME_STT_BSS_SCSS);
    kit.postRadio(eRADENBAP_ADD_LN_PT_SCSS);
    kit.drain();
}

tHvxVemStaContext *addStation(FsmKit &kit, int aid, uint8_t last)
{
    tHvxVemSmeAssocInd ind{};
    memcpy(ind.staMac, "\x02\x00\x00\x00\x00", 5);
    ind.staMac[5] = last;
    ind.aid = (uint16_t)aid;
    tHvxVemEventArgs *a = kit.radioArg();
    EXPECT_EQ(initStaContext(a, &ind, nullptr, 0, 0), 0);
    freeEventArgs(a);
    return kit.node->radios[0]->staAidTable[aid];
}

TEST(RadioBringUp, MainRoadWithTheAgentThenAdministrativeDisable)
{
    FsmKit kit(kFixedChannel);
    tHvxVemRadContext *radio = kit.startNode();
    EXPECT_EQ(kit.node->nodeState, NODE_WIRED);
    EXPECT_EQ(kit.node->nodeReady, 1);
    EXPECT_EQ(FsmKit::types(kit.agent()), (Types{0x1607}));
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x0901}));
    EXPECT_EQ(radio->curPersona, eVEM_AP);
    EXPECT_EQ(radio->assignedBand, 3);

    kit.postRadio(eRADENB_CFG_DNLD_REQ);
    kit.drain();
    auto dnld = kit.netlink();
    ASSERT_EQ(FsmKit::types(dnld), (Types{0x1180}));
    EXPECT_EQ(std::string(dnld[0].body.begin(), dnld[0].body.end()), "CFGIMAGE");
    // The driver's answer before the MAC's confirmation is dropped.
    kit.postRadio(eRADENB_DRV_ENB_SCSS);
    kit.postRadio(eRADENB_CFG_DNLD_SCSS);
    kit.postRadio(eRADENB_DRV_ENB_SCSS);
    kit.drain();
    EXPECT_EQ(FsmKit::types(kit.agent()), (Types{0x0600}));
    EXPECT_EQ(radio->radEnbApState, RADENBAP_WF_SEC_CFG);

    kit.postRadio(eRADENBAP_SEC_CFG_SCSS);
    kit.drain();
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x1182}));
    kit.postRadio(eRADENBAP_SET_MAC_CFG_SCSS);
    kit.drain();
    EXPECT_EQ(radio->curChannel, 6);
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x1214}));
    kit.postRadio(eRADENBAP_SME_STT_BSS_SCSS);
    kit.drain();
    auto addPort = kit.netlink();
    ASSERT_EQ(FsmKit::types(addPort), (Types{0x1300}));
    EXPECT_EQ(be32(addPort[0].body.data() + 28), 2u); // stations held back by default
    kit.postRadio(eRADENBAP_ADD_LN_PT_SCSS);
    kit.drain();
    EXPECT_EQ(FsmKit::types(kit.agent()), (Types{0x0602}));
    EXPECT_EQ(radio->radState, RAD_AP_ENB);
    EXPECT_EQ(radio->opStatus, 1);
    EXPECT_EQ(kit.readFile("/proc/net/drivers/radioInReset"), "0 0\n");
    EXPECT_EQ(kit.node->numEventArgs, 0); // the start timer's argument went with it

    // The agent's group key goes to the MAC for the broadcast address.
    radio->bcastKeyLen = 3;
    memcpy(radio->bcastKey, "\x01\x02\x03", 3);
    kit.postRadio(eRAD_BCAST_KEY_IND);
    kit.drain();
    auto key = kit.netlink();
    ASSERT_EQ(FsmKit::types(key), (Types{0x1206}));
    EXPECT_EQ(Bytes(key[0].body.begin(), key[0].body.begin() + 6), (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));

    // Two stations, one authorised: both filters go at the tear-down, so the
    // next bring-up holds both back until they are authorised again.
    tHvxVemStaContext *a = addStation(kit, 2, 0xa1);
    addStation(kit, 3, 0xa2);
    a->staState = STA_ASC_AUTH;

    // A download request outside the enable is only logged.
    {
        StderrCapture log;
        kit.postRadio(eRADENB_CFG_DNLD_REQ);
        kit.drain();
        EXPECT_NE(log.text().find("Radio 0, defRadEnbCfgDnldReq - State RADENB_INIT"), std::string::npos);
        EXPECT_TRUE(kit.netlink().empty());
    }

    kit.postRadio(eNODE_RAD_NM_DSB);
    kit.drain();
    EXPECT_EQ(kit.node->nodeState, NODE_DSB);
    EXPECT_EQ(radio->radState, RAD_WF_AP_STP);
    EXPECT_EQ(radio->opStatus, 0);
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x121D}));
    EXPECT_EQ(kit.readFile("/proc/net/drivers/radioInReset"), "0 1\n02:00:00:00:00:a1\n");

    kit.postRadio(eRADDSBAP_SME_STP_BSS_RSP);
    kit.drain();
    EXPECT_EQ(FsmKit::types(kit.agent()), (Types{0x0603}));
    auto release = kit.netlink();
    EXPECT_EQ(FsmKit::types(release), (Types{0x130A, 0x130A, 0x1300, 0x0903}));
    EXPECT_EQ(be32(release[2].body.data() + 28), 1u); // interface default back to accept
    EXPECT_EQ(radio->numSta, 0);
    EXPECT_EQ(radio->staAidTable[2], nullptr);

    kit.postRadio(eRADDSB_DRV_DSB_RSP);
    kit.drain();
    EXPECT_EQ(radio->radState, RAD_INIT);
    EXPECT_EQ(radio->curPersona, eVEM_UNKNOWN);
    EXPECT_EQ(radio->resetReason, RAD_RESET_GENERIC);
    EXPECT_EQ(kit.node->numEventArgs, 0);
    // Administratively disabled: nothing restarts it.
    kit.advanceMs(60000);
    EXPECT_TRUE(kit.netlink().empty());
}

TEST(RadioBringUp, LocallySecuredRadioLeavesTheAgentOut)
{
    FsmKit kit(std::string(kFixedChannel) + "aaPresentFlag=1\naaEncryptType=1\n");
    tHvxVemRadContext *radio = kit.startNode();
    kit.netlink();
    answerEnable(kit);
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x1180, 0x1182}));
    EXPECT_EQ(FsmKit::types(kit.agent()), (Types{0x1607}));
    EXPECT_EQ(radio->secMode, 0x60004u);
    // Items 16, 12, 65, 66, 69: key id, 13-byte key padded to 16, three flags.
    ASSERT_EQ(radio->secCfgLen, 12u + 24u + 12u + 12u + 12u);
    EXPECT_EQ(be32(radio->secCfg), 16u);
    EXPECT_EQ(be32(radio->secCfg + 12), 12u);
    EXPECT_EQ(be32(radio->secCfg + 16), 13u);
    EXPECT_EQ(radio->radEnbApState, RADENBAP_WF_MAC_CFG);
}

TEST(RadioBringUp, OpenLocalSecurity)
{
    FsmKit kit(std::string(kFixedChannel) + "aaPresentFlag=1\n");
    tHvxVemRadContext *radio = kit.startNode();
    answerEnable(kit);
    EXPECT_EQ(radio->secMode, 0x10001u);
    ASSERT_EQ(radio->secCfgLen, 12u);
    EXPECT_EQ(be32(radio->secCfg), 69u);
    EXPECT_EQ(be32(radio->secCfg + 8), 0u);
    EXPECT_EQ(radio->apIeLen, 0);
}

// An unknown aaPresentFlag value 2 stalls the bring-up where it is.
TEST(RadioBringUp, AgentFlagTwoStallsBeforeTheSecurityStep)
{
    FsmKit kit(kFixedChannel);
    kit.node->aaPresentFlag = 2; // the defaults reader refuses it; the machine's own branch
    tHvxVemRadContext *radio = kit.startNode();
    StderrCapture log;
    answerEnable(kit);
    EXPECT_NE(log.text().find("Invalid State in chgRadEnbApState"), std::string::npos);
    EXPECT_EQ(radio->radEnbApState, RADENBAP_WF_RAD_ENB);
    EXPECT_EQ(FsmKit::types(kit.agent()), (Types{0x1607}));
}

// Radar on the operating channel while the AP runs: the channel selection
// picks another channel and switches to it.
TEST(RadioBringUp, RadarOnTheOperatingChannelSwitchesAway)
{
    FsmKit kit(kFixedChannel);
    tHvxVemRadContext *radio = kit.startNode();
    answerEnable(kit);
    kit.postRadio(eRADENBAP_SEC_CFG_SCSS);
    kit.postRadio(eRADENBAP_SET_MAC_CFG_SCSS);
    kit.drain();
    kit.postRadio(eRADENBAP_SME_STT_BSS_SCSS);
    kit.postRadio(eRADENBAP_ADD_LN_PT_SCSS);
    kit.drain();
    ASSERT_EQ(radio->radState, RAD_AP_ENB);
    kit.netlink();
    // Not in the list: nothing happens.
    kit.postRadio(eRAD_RDR_DET_IND);
    kit.drain();
    EXPECT_TRUE(kit.netlink().empty());
    // Listed: a switch request; with a fixed channel the selection keeps it.
    radio->numRadarEntries = 1;
    radio->radarList[0].channel = 6;
    kit.postRadio(eRAD_RDR_DET_IND);
    kit.drain();
    EXPECT_EQ(radio->radarDetected, 1);
    EXPECT_EQ(radio->radState, RAD_AP_ENB);
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_INIT);
    EXPECT_EQ(kit.node->numEventArgs, 0);
}

struct FailureCase {
    const char *name;
    const char *defaults;
    std::vector<uint32_t> before; // answers posted before the failure
    uint32_t failure;             // 0: the failure comes from the channel choice itself
    const char *line;
};

const FailureCase kFailures[] = {
    {"DriverEnableRefused", kFixedChannel, {eRADENB_CFG_DNLD_REQ, eRADENB_CFG_DNLD_SCSS}, eRADENB_DRV_ENB_FAIL,
     "Radio Enable Failed for Radio (0), State RADENBAP_WF_RAD_ENB"},
    {"DownloadRefused", kFixedChannel, {eRADENB_CFG_DNLD_REQ}, eRADENB_CFG_DNLD_FAIL,
     "Radio Enable Failed for Radio (0), State RADENBAP_WF_RAD_ENB"},
    {"MacConfigRefused", kFixedChannel,
     {eRADENB_CFG_DNLD_REQ, eRADENB_CFG_DNLD_SCSS, eRADENB_DRV_ENB_SCSS, eRADENBAP_SEC_CFG_SCSS},
     eRADENBAP_SET_MAC_CFG_FAIL, "Mac Config Set Failed for Radio (0), State RADENBAP_WF_MAC_CFG"},
    {"NoCandidateChannel", "radio0.bandType=4\nchannelBondingMode=0\n",
     {eRADENB_CFG_DNLD_REQ, eRADENB_CFG_DNLD_SCSS, eRADENB_DRV_ENB_SCSS, eRADENBAP_SEC_CFG_SCSS,
      eRADENBAP_SET_MAC_CFG_SCSS},
     0, "Channel Select Failed for Radio (0), State RADENBAP_WF_CHL_SEL"},
    {"StartBssRefused", kFixedChannel,
     {eRADENB_CFG_DNLD_REQ, eRADENB_CFG_DNLD_SCSS, eRADENB_DRV_ENB_SCSS, eRADENBAP_SEC_CFG_SCSS,
      eRADENBAP_SET_MAC_CFG_SCSS},
     eRADENBAP_SME_STT_BSS_FAIL, "Start BSS Failed for Radio (0), State RADENBAP_WF_STT_BSS_RSP"},
    {"KernelEntryRefused", kFixedChannel,
     {eRADENB_CFG_DNLD_REQ, eRADENB_CFG_DNLD_SCSS, eRADENB_DRV_ENB_SCSS, eRADENBAP_SEC_CFG_SCSS,
      eRADENBAP_SET_MAC_CFG_SCSS, eRADENBAP_SME_STT_BSS_SCSS},
     eRADENBAP_ADD_LN_PT_FAIL, "Add Line Port Failed for Radio (0), State RADENBAP_WF_ADD_LN_PT_RSP"},
};

class BringUpFailure : public ::testing::TestWithParam<FailureCase> {};

// Each refusal gives its one line, the persona machine stops the AP and,
// once the stop is answered, starts a new bring-up 30 s later.
TEST_P(BringUpFailure, StopsTheApAndRetriesThirtySecondsLater)
{
    const FailureCase &c = GetParam();
    FsmKit kit(c.defaults);
    tHvxVemRadContext *radio = kit.startNode();
    StderrCapture log;
    for (uint32_t id : c.before) {
        kit.postRadio(id);
        kit.drain();
    }
    if (c.failure != 0)
        kit.postRadio(c.failure);
    kit.drain();
    EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    log.restore();
    EXPECT_EQ(radio->radState, RAD_WF_AP_STP);
    EXPECT_EQ(radio->radEnbApState, RADENBAP_INIT);
    auto sent = FsmKit::types(kit.netlink());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 0x121D);

    answerStop(kit);
    EXPECT_EQ(radio->radState, RAD_INIT);
    EXPECT_EQ(radio->curPersona, eVEM_AP);
    kit.netlink();
    kit.advanceMs(29990);
    EXPECT_TRUE(kit.netlink().empty());
    kit.advanceMs(10);
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x0901}));
    EXPECT_EQ(radio->radState, RAD_WF_AP_STT);
}

INSTANTIATE_TEST_SUITE_P(Steps, BringUpFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase> &i) { return std::string(i.param.name); });

struct StartTimerCase {
    const char *name;
    const char *defaults;
    unsigned long timeoutMs;
};

const StartTimerCase kStartTimers[] = {
    {"Plain", kFixedChannel, 30000},
    {"WithRadarDetection", "radio0.channelSelectionType=2\nradio0.configuredChannel=6\nchannelBondingMode=0\n"
                           "radarDetectFlag=1\n",
     300000},
};

class ApStartTimer : public ::testing::TestWithParam<StartTimerCase> {};

TEST_P(ApStartTimer, SilentDriverStopsTheApThenRetries)
{
    const StartTimerCase &c = GetParam();
    FsmKit kit(c.defaults);
    tHvxVemRadContext *radio = kit.startNode();
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x0901}));
    kit.advanceMs(c.timeoutMs - 10);
    EXPECT_TRUE(kit.netlink().empty());
    EXPECT_EQ(radio->radState, RAD_WF_AP_STT);
    kit.advanceMs(10);
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x121D}));
    EXPECT_EQ(radio->radState, RAD_WF_AP_STP);
    EXPECT_EQ(radio->radEnbState, RADENB_INIT);
    answerStop(kit);
    kit.netlink();
    kit.advanceMs(30000);
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x0901}));
}

INSTANTIATE_TEST_SUITE_P(Durations, ApStartTimer, ::testing::ValuesIn(kStartTimers),
                         [](const ::testing::TestParamInfo<StartTimerCase> &i) { return std::string(i.param.name); });

TEST(ApStop, SilentMacAndDriverEndInInitWithOnlyTheRetryHeld)
{
    FsmKit kit(kFixedChannel);
    tHvxVemRadContext *radio = kit.startNode();
    kit.advanceMs(30000);
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x0901, 0x121D}));
    kit.advanceMs(3000); // the stop-BSS answer is awaited 3 s
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x1300, 0x0903}));
    EXPECT_EQ(radio->radDsbApState, RADDSBAP_WF_RAD_DSB_RSP);
    kit.advanceMs(7000); // the AP stop timer: 10 s in all
    EXPECT_EQ(radio->radState, RAD_INIT);
    EXPECT_EQ(radio->radDsbApState, RADDSBAP_INIT);
    EXPECT_EQ(radio->radDsbState, RADDSB_INIT);
    EXPECT_EQ(kit.node->numEventArgs, 1); // only the start retry's timer holds one
    // A late answer is only logged.
    kit.postRadio(eRADDSBAP_SME_STP_BSS_RSP);
    kit.drain();
    EXPECT_EQ(radio->radState, RAD_INIT);
}

TEST(ApReset, MeasuredChannelThenResetRoadRestartsTheAp)
{
    FsmKit kit("measurementDisabled=0\nchannelBondingMode=0\n");
    tHvxVemRadContext *radio = kit.startNode();
    answerEnable(kit);
    kit.postRadio(eRADENBAP_SEC_CFG_SCSS);
    kit.postRadio(eRADENBAP_SET_MAC_CFG_SCSS);
    kit.drain();
    // Automatic choice: a measurement of the candidates.
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_WF_DFS_MEAS);
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x0901, 0x1180, 0x1182, 0x122B}));
    kit.postRadio(eRADMEAS_MEAS_RSP_SCSS);
    radio->numMeasChannels = 3;
    radio->measChannels[0] = {1, -50};
    radio->measChannels[1] = {6, -90};
    radio->measChannels[2] = {11, -50};
    radio->measPeriod = 1000;
    kit.postRadio(eRADMEAS_MEAS_IND);
    kit.drain();
    EXPECT_EQ(radio->curChannel, 6);
    EXPECT_EQ(radio->chlSelStartup, 0);
    kit.postRadio(eRADENBAP_SME_STT_BSS_SCSS);
    kit.postRadio(eRADENBAP_ADD_LN_PT_SCSS);
    kit.drain();
    ASSERT_EQ(radio->radState, RAD_AP_ENB);
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_WF_PRD_DFS_TMR);
    kit.netlink();

    // The agent resets the radio: reset, stop, then the AP comes back.
    tHvxVemEventArgs *a = kit.radioArg();
    radResetRadio(a, RAD_RESET_BY_AA);
    freeEventArgs(a);
    kit.drain();
    EXPECT_EQ(radio->radState, RAD_WF_AP_STP);
    EXPECT_EQ(radio->curPersona, eVEM_AP);
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_INIT);
    EXPECT_EQ(radio->radChlSelTimers[0], nullptr);
    auto stop = kit.netlink();
    ASSERT_EQ(FsmKit::types(stop), (Types{0x121D}));
    EXPECT_EQ(be32(stop[0].body.data()), (uint32_t)RAD_RESET_BY_AA);
    answerStop(kit);
    EXPECT_EQ(radio->radState, RAD_WF_AP_STT);
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x1300, 0x0903, 0x0901}));
}

TEST(ApReset, ChannelKeptAfterADriverReset)
{
    FsmKit kit("measurementDisabled=0\nchannelBondingMode=0\n");
    tHvxVemRadContext *radio = kit.startNode();
    answerEnable(kit);
    kit.postRadio(eRADENBAP_SEC_CFG_SCSS);
    kit.drain();
    kit.netlink();
    radio->resetReason = RAD_RESET_BY_DRIVER;
    radio->curChannel = 11;
    kit.postRadio(eRADENBAP_SET_MAC_CFG_SCSS);
    kit.drain();
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x1214}));
    EXPECT_EQ(radio->curChannel, 11);
}

// The whole reset road after the driver reported a radio reset: the stop
// carries the driver's reason, and the bring-up that follows keeps the
// channel it ran on instead of measuring again. A reset for any other
// reason measures again.
TEST(ApReset, DriverResetRoadKeepsTheChannelOnlyForTheNextBringUp)
{
    FsmKit kit("measurementDisabled=0\nchannelBondingMode=0\n");
    tHvxVemRadContext *radio = kit.startNode();
    bringUpToChannelChoice(kit);
    kit.postRadio(eRADMEAS_MEAS_RSP_SCSS);
    radio->numMeasChannels = 3;
    radio->measChannels[0] = {1, -50};
    radio->measChannels[1] = {6, -50};
    radio->measChannels[2] = {11, -90};
    radio->measPeriod = 1000;
    kit.postRadio(eRADMEAS_MEAS_IND);
    kit.drain();
    ASSERT_EQ(radio->curChannel, 11);
    finishBringUp(kit);
    ASSERT_EQ(radio->radState, RAD_AP_ENB);
    kit.netlink();

    tHvxVemEventArgs *a = kit.radioArg();
    radResetRadio(a, RAD_RESET_BY_DRIVER);
    freeEventArgs(a);
    kit.drain();
    auto stop = kit.netlink();
    ASSERT_EQ(FsmKit::types(stop), (Types{0x121D}));
    EXPECT_EQ(be32(stop[0].body.data()), (uint32_t)RAD_RESET_BY_DRIVER);
    answerStop(kit);
    ASSERT_EQ(radio->radState, RAD_WF_AP_STT);
    kit.netlink();
    // The measured report now prefers channel 1; the kept channel wins.
    radio->measChannels[0] = {1, -90};
    radio->measChannels[2] = {11, -50};
    bringUpToChannelChoice(kit);
    auto road = FsmKit::types(kit.netlink());
    EXPECT_EQ(std::count(road.begin(), road.end(), (uint16_t)0x122B), 0) << "no measurement after a driver reset";
    EXPECT_EQ(road.back(), (uint16_t)0x1214);
    EXPECT_EQ(radio->curChannel, 11);
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_INIT);
    finishBringUp(kit);
    ASSERT_EQ(radio->radState, RAD_AP_ENB);
    kit.netlink();

    // The agent's reset next: the channel is measured again.
    a = kit.radioArg();
    radResetRadio(a, RAD_RESET_BY_AA);
    freeEventArgs(a);
    kit.drain();
    answerStop(kit);
    kit.netlink();
    bringUpToChannelChoice(kit);
    road = FsmKit::types(kit.netlink());
    EXPECT_EQ(road.back(), (uint16_t)0x122B);
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_WF_DFS_MEAS);
}

TEST(PeriodicDfs, FirstRunRandomThenPeriodPlusJitterAndTheSwitchTimer)
{
    srandom(7);
    FsmKit kit("measurementDisabled=0\nchannelBondingMode=0\n");
    tHvxVemRadContext *radio = kit.startNode();
    answerEnable(kit);
    kit.postRadio(eRADENBAP_SEC_CFG_SCSS);
    kit.postRadio(eRADENBAP_SET_MAC_CFG_SCSS);
    kit.drain();
    // No report within 10 s: the choice is made from what the radio holds.
    radio->numMeasChannels = 3;
    radio->measChannels[0] = {1, -90};
    radio->measChannels[1] = {6, -50};
    radio->measChannels[2] = {11, -50};
    radio->measPeriod = 1000;
    kit.advanceMs(10000);
    EXPECT_EQ(radio->curChannel, 1);
    EXPECT_EQ(radio->radEnbApState, RADENBAP_WF_STT_BSS_RSP);
    kit.postRadio(eRADENBAP_SME_STT_BSS_SCSS);
    kit.postRadio(eRADENBAP_ADD_LN_PT_SCSS);
    kit.drain();
    ASSERT_EQ(radio->radState, RAD_AP_ENB);
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_WF_PRD_DFS_TMR);
    EXPECT_GE(radio->prdDfsJitter, 1);
    EXPECT_LE(radio->prdDfsJitter, 12000);
    int jitter = radio->prdDfsJitter;
    kit.netlink();

    // The first run after the context was made: 60001 to 120000 ms.
    unsigned long first = 0;
    while (radio->prdDfsJitter != 0 && first <= 130000) {
        kit.advanceMs(100);
        first += 100;
    }
    EXPECT_GT(first, 60000u);
    EXPECT_LE(first, 120100u);
    // Same choice: no switch, the next run is the period plus the jitter.
    EXPECT_TRUE(kit.netlink().empty());
    ASSERT_NE(radio->radChlSelTimers[0], nullptr);
    kit.advanceMs(60000 + (unsigned long)jitter - 100);
    EXPECT_TRUE(kit.netlink().empty());
    // Now channel 6 is the quiet one: the next run switches to it.
    radio->measChannels[0] = {1, -50};
    radio->measChannels[1] = {6, -90};
    kit.advanceMs(200);
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x121B}));
    EXPECT_EQ(radio->curChannel, 6);
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_WF_SWCH_CHL_RSP);
    // The MAC's answer is not decoded: 10 s later periodic DFS goes on.
    kit.advanceMs(9900);
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_WF_SWCH_CHL_RSP);
    kit.advanceMs(100);
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_WF_PRD_DFS_TMR);
    EXPECT_EQ(radChlSelTimerTable[0].duration, 60000u);
}

// A switch request that finds the selection busy is dropped and the
// pending fall-back to 20 MHz waits for the next one; a switch that is not
// answered within 10 s resets the radio when periodic DFS is not allowed.
TEST(ChannelSwitch, PendingDropAndTheSwitchTimerWithoutPeriodicDfs)
{
    FsmKit kit(kFixedChannel);
    tHvxVemRadContext *radio = kit.addRadio();
    kit.drain();
    kit.node->nodeReady = 1;
    radio->curChannel = 1;
    radio->curSecondaryChannel = 5;
    radio->dropSecondaryPending = 1;
    radio->radChlSelState = RADCHLSEL_WF_DFS_MEAS;
    kit.postRadio(eRADCHLSEL_SWCH_CHL_REQ);
    kit.drain();
    EXPECT_TRUE(kit.netlink().empty());
    EXPECT_EQ(radio->dropSecondaryPending, 1);

    radio->radChlSelState = RADCHLSEL_INIT;
    kit.postRadio(eRADCHLSEL_SWCH_CHL_REQ);
    kit.drain();
    auto sw = kit.netlink();
    ASSERT_EQ(FsmKit::types(sw), (Types{0x1247}));
    EXPECT_EQ(sw[0].body[0], 1);              // primary kept
    EXPECT_EQ(be32(sw[0].body.data() + 1), 0u); // no secondary
    EXPECT_EQ(be32(sw[0].body.data() + 5), 5u); // dtimFactor 1 x 5
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_WF_SWCH_CHL_RSP);
    StderrCapture log;
    kit.advanceMs(10000);
    EXPECT_NE(log.text().find("Radio (0) Switch Channel Timer Expired in WF_SWCH_CHL_RSP"), std::string::npos);
    // Only the secondary channel went: the drop stands, no radio reset.
    EXPECT_NE(log.text().find("Radio (0) Secondary Channel dropped, Chan(1)"), std::string::npos);
    EXPECT_EQ(log.text().find("radResetRadio"), std::string::npos);
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_INIT);
    EXPECT_EQ(kit.node->numEventArgs, 0);
}

// A fixed 40 MHz pair drops its secondary channel for a station without
// channel bonding. The MAC's switch answer is never read, so the switch
// timer ends the switch; a radio reset there would restart the AP on the
// configured pair again and throw every station off, and the next such
// station would start the same round again. The drop stands instead.
TEST(ChannelSwitch, SecondaryDropOnAFixedPairKeepsTheApUp)
{
    FsmKit kit("radio0.channelSelectionType=2\nradio0.configuredChannel=1\nradio0.configuredSecondaryChannel=5\n"
               "channelBondingMode=3\n");
    tHvxVemRadContext *radio = kit.startNode();
    ASSERT_EQ(radio->channelBondingMode, 3);
    bringUpToChannelChoice(kit);
    finishBringUp(kit);
    ASSERT_EQ(radio->radState, RAD_AP_ENB);
    ASSERT_EQ(radio->curSecondaryChannel, 5);
    kit.netlink();

    // As the station machine asks for it.
    radio->dropSecondaryPending = 1;
    kit.postRadio(eRADCHLSEL_SWCH_CHL_REQ);
    kit.drain();
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x1247}));
    StderrCapture log;
    kit.advanceMs(10000);
    EXPECT_NE(log.text().find("Radio (0) Switch Channel Timer Expired in WF_SWCH_CHL_RSP"), std::string::npos);
    EXPECT_EQ(log.text().find("radResetRadio"), std::string::npos);
    kit.drain();
    EXPECT_TRUE(kit.netlink().empty()) << "no stop of the BSS";
    EXPECT_EQ(radio->radState, RAD_AP_ENB);
    EXPECT_EQ(radio->radChlSelState, RADCHLSEL_INIT);
    EXPECT_EQ(radio->curChannel, 1);
    EXPECT_EQ(radio->curSecondaryChannel, 0);

    // A switch of the primary channel that is never confirmed still ends in
    // a radio reset.
    radio->curChannel = 6;
    kit.postRadio(eRADCHLSEL_SWCH_CHL_REQ);
    kit.drain();
    kit.netlink();
    kit.advanceMs(10000);
    kit.drain();
    EXPECT_EQ(radio->radState, RAD_WF_AP_STP);
}

TEST(Engine, TableBoundsStaleArgumentsAndUnknownEvents)
{
    FsmKit kit("", false);
    tHvxVemRadContext *radio = kit.addRadio();
    kit.drain();
    StderrCapture log;
    // The last Rad event is dispatched (a default handler frees it).
    tHvxVemEventArgs *a = kit.radioArg();
    EXPECT_EQ(processRadEvent(eRAD_RST_PERS, a), 0);
    EXPECT_EQ(a->inUse, 0);
    a = kit.radioArg();
    EXPECT_EQ(processRadEvent(eRAD_RST_PERS + 1, a), -1);
    freeEventArgs(a);
    // A radio argument that no longer designates a radio is refused.
    a = kit.radioArg();
    a->radioIdx = -1;
    EXPECT_EQ(processRadEvent(eRAD_SET_PERS_AP, a), -1);
    a->radioIdx = 0;
    a->objCtx = kit.node;
    EXPECT_EQ(processRadEvent(eRAD_SET_PERS_AP, a), -1);
    freeEventArgs(a);
    vemProcessEvent(0xB0000, kit.radioArg());
    std::string text = log.text();
    EXPECT_NE(text.find("Invalid Radio(-1)"), std::string::npos);
    EXPECT_NE(text.find("Invalid Radio Context (0x"), std::string::npos);
    EXPECT_NE(text.find("-->Unknown Event 0xb0000"), std::string::npos);
    EXPECT_EQ(kit.node->numEventArgs, 0);
    EXPECT_EQ(radio->radState, RAD_INIT);
}

TEST(Engine, RestartingARunningTimerReleasesItsArgument)
{
    FsmKit kit("", false);
    kit.addRadio();
    kit.drain();
    tHvxVemEventArgs *a = kit.radioArg();
    int before = kit.node->numEventArgs;
    for (int i = 0; i < 5; i++)
        startRadApSttTmr(a);
    EXPECT_EQ(kit.node->numEventArgs, before + 1);
    stopRadApSttTmr(a);
    EXPECT_EQ(kit.node->numEventArgs, before);
    freeEventArgs(a);
}

// An expiry whose slot no longer holds its timer carries an argument that
// may belong to somebody else by now: it is left as it is.
TEST(Engine, LateExpiryLeavesAnotherOwnersArgumentAlone)
{
    FsmKit kit("", false);
    tHvxVemRadContext *radio = kit.addRadio();
    kit.drain();
    tHvxVemEventArgs *held = kit.radioArg();
    held->timerOwned = 1;
    EXPECT_EQ(processRadEvent(eRAD_AP_STP_TMR, held), 0);
    EXPECT_EQ(held->inUse, 1);
    EXPECT_EQ(held->timerOwned, 1);
    // A running timer of the same slot is not cancelled by a foreign argument.
    startRadApStpTmr(held);
    EXPECT_EQ(processRadEvent(eRAD_AP_STP_TMR, held), 0);
    EXPECT_NE(radio->radTimers[1], nullptr);
    stopRadApStpTmr(held);
    held->timerOwned = 0;
    freeEventArgs(held);
    EXPECT_EQ(kit.node->numEventArgs, 0);
}

TEST(Engine, TimerStoppedAfterItFiredLeavesAStaleEvent)
{
    FsmKit kit(kFixedChannel);
    tHvxVemRadContext *radio = kit.startNode();
    gTicks += 3000; // the AP start timer falls due ...
    hvxAsfTimerExpire(0);
    tHvxVemEventArgs *a = kit.radioArg();
    stopRadApSttTmr(a); // ... and is stopped before its event is handled
    freeEventArgs(a);
    StderrCapture log;
    kit.drain();
    EXPECT_NE(log.text().find("Stale EventArg-0x"), std::string::npos);
    EXPECT_EQ(radio->radState, RAD_WF_AP_STT);
}

// A failed bring-up whose stop was answered waits 30 s to start again. A
// disable in that wait, by the administrator or by a reload of the file,
// keeps the radio down whatever fires later; an enable brings it back.
struct DisableInWaitCase {
    const char *name;
    bool byReload;
};

const DisableInWaitCase kDisablesInWait[] = {{"ManagementDisable", false}, {"ReloadDisables", true}};

class StartFailWait : public ::testing::TestWithParam<DisableInWaitCase> {};

TEST_P(StartFailWait, DisabledRadioIsNeverRestarted)
{
    FsmKit kit(kFixedChannel);
    tHvxVemRadContext *radio = kit.startNode();
    kit.postRadio(eRADENB_CFG_DNLD_REQ);
    kit.postRadio(eRADENB_CFG_DNLD_FAIL);
    kit.drain();
    answerStop(kit);
    ASSERT_EQ(radio->radState, RAD_INIT);
    ASSERT_NE(kit.node->nodeTimers[eNODE_R0_STT_FAIL_TMR], nullptr);
    kit.advanceMs(10000);
    if (GetParam().byReload) {
        kit.writeFile("/var/vemDefaults", std::string(kFixedChannel) + "radio0.adminStatus=0\n");
        vemReloadConfig(kit.node);
    } else {
        kit.postRadio(eNODE_RAD_NM_DSB);
    }
    kit.drain();
    EXPECT_EQ(radio->adminStatus, 0);
    kit.netlink();
    StderrCapture log;
    kit.advanceMs(60000);
    EXPECT_TRUE(kit.netlink().empty()) << "a disabled radio was started";
    EXPECT_EQ(radio->radState, RAD_INIT);
    EXPECT_EQ(kit.node->nodeTimers[eNODE_R0_STT_FAIL_TMR], nullptr);
    // Nor does a reset the driver reports start it.
    tHvxVemEventArgs *a = kit.radioArg();
    radResetRadio(a, RAD_RESET_BY_DRIVER);
    freeEventArgs(a);
    kit.drain();
    EXPECT_TRUE(kit.netlink().empty()) << "a driver reset started a disabled radio";
    EXPECT_EQ(radio->radState, RAD_INIT);
    EXPECT_EQ(kit.node->numEventArgs, 0);
    log.restore();

    kit.postRadio(eNODE_RAD_NM_ENB);
    kit.drain();
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x0901}));
    EXPECT_EQ(radio->radState, RAD_WF_AP_STT);
}

INSTANTIATE_TEST_SUITE_P(Ways, StartFailWait, ::testing::ValuesIn(kDisablesInWait),
                         [](const ::testing::TestParamInfo<DisableInWaitCase> &i) { return std::string(i.param.name); });

// A failed bring-up whose disable answer from the driver never comes ends
// in RAD_INIT when the stop timer runs out; an enabled radio is then tried
// again 30 s later as after any failed start, a disabled one stays down.
struct LostAnswerCase {
    const char *name;
    bool disabled;
};

const LostAnswerCase kLostAnswers[] = {{"Enabled", false}, {"DisabledMeanwhile", true}};

class LostDisableAnswer : public ::testing::TestWithParam<LostAnswerCase> {};

TEST_P(LostDisableAnswer, RetriedOnlyWhileEnabled)
{
    FsmKit kit(kFixedChannel);
    tHvxVemRadContext *radio = kit.startNode();
    kit.postRadio(eRADENB_CFG_DNLD_REQ);
    kit.postRadio(eRADENB_CFG_DNLD_FAIL);
    kit.drain();
    if (GetParam().disabled)
        kit.postRadio(eNODE_RAD_NM_DSB);
    kit.postRadio(eRADDSBAP_SME_STP_BSS_RSP); // the MAC answers, the driver does not
    kit.drain();
    EXPECT_EQ(FsmKit::types(kit.netlink()).back(), 0x0903);
    kit.advanceMs(10000);
    ASSERT_EQ(radio->radState, RAD_INIT);
    kit.advanceMs(29990);
    EXPECT_TRUE(kit.netlink().empty());
    kit.advanceMs(10);
    if (GetParam().disabled) {
        kit.advanceMs(60000);
        EXPECT_TRUE(kit.netlink().empty());
        EXPECT_EQ(radio->radState, RAD_INIT);
        EXPECT_EQ(kit.node->numEventArgs, 0);
    } else {
        EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x0901}));
        EXPECT_EQ(radio->radState, RAD_WF_AP_STT);
    }
}

INSTANTIATE_TEST_SUITE_P(Admin, LostDisableAnswer, ::testing::ValuesIn(kLostAnswers),
                         [](const ::testing::TestParamInfo<LostAnswerCase> &i) { return std::string(i.param.name); });

// A device indication as the driver sends it, for radio 0.
Bytes radioDeviceInd()
{
    Bytes b = {0, 0, 0, 1, 0, 0, 0, 7};
    Bytes name(16, 0);
    memcpy(name.data(), "vemtestwlan", 11);
    b.insert(b.end(), name.begin(), name.end());
    Bytes rest = {0, 0, 0, 1, 0x00, 0x50, 0x43, 0x00, 0x00, 0x01, 0, 'U', 'S', ' ', 0, 0, 0, 0,
                  0, 1, 0, 2, 0, 3, 0, 4, 2, 2, 3, 1, 3, 1, 20, 6, 20, 11, 20};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// A radio the driver announces while the defaults file cannot be read is
// held down: nothing is sent for it, not even after an enable, until a
// reload reads the file; then it comes up on the file's settings.
TEST(RadioSettings, UnreadableDefaultsHoldTheRadioUntilAReloadReadsThem)
{
    FsmKit kit(kFixedChannel);
    std::filesystem::remove(kit.root + "/var/vemDefaults");
    StderrCapture log;
    Bytes ind = radioDeviceInd();
    rrmDeviceInd(kit.node, ind.data(), (int)ind.size());
    kit.post(eNODE_ETH_UP);
    sendNodeInitCmp(kit.node);
    kit.drain();
    tHvxVemRadContext *radio = kit.node->radios[0];
    ASSERT_NE(radio, nullptr);
    EXPECT_NE(log.text().find("Unable to read VEM Defaults file /var/vemDefaults"), std::string::npos);
    EXPECT_NE(log.text().find("Radio (0) held down until /var/vemDefaults can be read"), std::string::npos)
        << log.text();
    log.restore();
    radio->chlSelStartup = 1;
    kit.postRadio(eNODE_RAD_NM_ENB);
    kit.drain();
    kit.advanceMs(60000);
    EXPECT_TRUE(kit.netlink().empty()) << "a radio without settings was started";
    EXPECT_EQ(radio->radState, RAD_INIT);

    kit.writeFile("/var/vemDefaults", kFixedChannel);
    vemReloadConfig(kit.node);
    kit.drain();
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x0901}));
    EXPECT_EQ(radio->radState, RAD_WF_AP_STT);
    EXPECT_EQ(radio->configuredChannel, 6);
    EXPECT_EQ(radio->radioMaxStations, 254);
    EXPECT_EQ(std::string((char *)radio->ssidTable[0].ssid, radio->ssidTable[0].ssidLen), "HvxNet");
    EXPECT_EQ(kit.node->nodeState, NODE_WIRED);
}

// With bonding on, a station that cannot bond takes the radio to 20 MHz;
// the periodic selections that follow keep it there while the station stays.
TEST(PeriodicDfs, StaysAt20MhzWhileAStationCannotBond)
{
    FsmKit kit("measurementDisabled=0\nchannelBondingMode=3\n");
    tHvxVemRadContext *radio = kit.startNode();
    bringUpToChannelChoice(kit);
    // Channel 1 busy, 2 to 11 quiet: the pair 11/7, or channel 5 alone.
    radio->numMeasChannels = 0;
    for (int c = 1; c <= 11; c++)
        radio->measChannels[radio->numMeasChannels++] = {(uint8_t)c, (int8_t)(c == 1 ? -50 : -90)};
    radio->measPeriod = 1000;
    kit.advanceMs(10000);
    ASSERT_EQ(radio->curChannel, 11);
    ASSERT_EQ(radio->curSecondaryChannel, 7);
    finishBringUp(kit);
    ASSERT_EQ(radio->radState, RAD_AP_ENB);
    ASSERT_EQ(radio->radChlSelState, RADCHLSEL_WF_PRD_DFS_TMR);
    kit.netlink();

    // As the station machine does for the first station without bonding.
    radio->numNonCbSta = 1;
    radio->dropSecondaryPending = 1;
    kit.postRadio(eRADCHLSEL_SWCH_CHL_REQ);
    kit.drain();
    EXPECT_EQ(FsmKit::types(kit.netlink()), (Types{0x1247}));
    EXPECT_EQ(radio->curSecondaryChannel, 0);

    int bondedAfter = 0; // seconds until a pair came back; 0: never
    for (int i = 1; i <= 30 && bondedAfter == 0; i++) {
        kit.advanceMs(10000);
        for (const Msg &m : kit.netlink())
            if ((m.type == 0x1245 || m.type == 0x1247) && be32(m.body.data() + 1) != 0)
                bondedAfter = i * 10;
        if (radio->curSecondaryChannel != 0)
            bondedAfter = i * 10;
    }
    EXPECT_EQ(bondedAfter, 0) << "back to 40 MHz with the station still there";
    EXPECT_EQ(radio->curChannel, 5);
    EXPECT_EQ(radio->radState, RAD_AP_ENB);

    // The station gone, the next selections may bond again.
    radio->numNonCbSta = 0;
    kit.advanceMs(130000);
    EXPECT_EQ(radio->curChannel, 11);
    EXPECT_EQ(radio->curSecondaryChannel, 7);
}

} // namespace
