// The channel choice: candidate lists, weights, masks, and the chosen
// channel or 40 MHz pair for a table of measurement reports.
#include "fsmTestKit.h"

using namespace fsmtest;

namespace {

struct Neighbour {
    uint8_t channel;
    int8_t rssi;
    uint16_t dataCount;
};

struct ChoiceCase {
    const char *name;
    std::vector<std::pair<uint8_t, int8_t>> measured; // channel, RSSI
    std::vector<Neighbour> neighbours;
    uint32_t measPeriod;
    int bondingMode;
    int cbSwitch;
    int prevChannel;
    int wantChannel;
    int wantSecondary;
    int nonCbStations = 0;
};

std::vector<std::pair<uint8_t, int8_t>> range(int from, int to, int8_t rssi)
{
    std::vector<std::pair<uint8_t, int8_t>> v;
    for (int c = from; c <= to; c++)
        v.push_back({(uint8_t)c, rssi});
    return v;
}

std::vector<std::pair<uint8_t, int8_t>> workedBonded()
{
    auto v = range(1, 11, -90);
    v[0].second = -50;
    return v;
}

const ChoiceCase kCases[] = {
    // The two worked examples of the algorithm, and the second unbonded.
    {"QuietestMeasuredChannel", {{6, -80}, {11, -70}}, {}, 1000, 0, 2000000, 0, 6, 0},
    {"BondedPairUpperPrimary", workedBonded(), {}, 1000, 1, 2000000, 0, 11, 7},
    {"BondedReportUnbonded", workedBonded(), {}, 1000, 0, 2000000, 0, 5, 0},
    // No energy anywhere: channel 6, or 6 with 2 when bonded.
    {"SilentUnbonded", range(1, 11, -95), {}, 1000, 0, 2000000, 0, 6, 0},
    {"SilentBonded", range(1, 11, -95), {}, 1000, 1, 2000000, 0, 6, 2},
    // Only 5 GHz channels and neighbours there: nothing on the axis.
    {"FiveGhzOnly", {{36, -40}, {40, -40}}, {{36, -40, 50}}, 1000, 0, 2000000, 0, 6, 0},
    // Equal weights: the lowest allowed channel wins.
    {"TieLowestChannel", {{1, -60}, {11, -60}}, {}, 1000, 0, 2000000, 0, 1, 0},
    // Every pair busy beyond cbSwitch: back to the best 20 MHz channel.
    {"CbSwitchFallback", range(1, 11, -50), {}, 1000, 1, 0, 0, 1, 0},
    // A neighbour moves the choice away from its channel.
    {"NeighbourAvoided", {{1, -90}, {6, -90}, {11, -90}}, {{1, -45, 60}}, 1000, 0, 2000000, 0, 11, 0},
    // A report without a period: the neighbour's traffic counts as none.
    {"ZeroMeasPeriod", {{1, -90}, {6, -90}, {11, -90}}, {{6, -50, 100}}, 0, 0, 2000000, 0, 1, 0},
    // Energy on the axis but no 2.4 GHz channel measured: the previous
    // channel is kept instead of channel 0.
    {"NoAllowedChannelKeepsPrevious", {{36, -90}}, {{6, -50, 10}}, 1000, 0, 2000000, 44, 44, 0},
    {"NoAllowedChannelNoPrevious", {{36, -90}}, {{6, -50, 10}}, 1000, 0, 2000000, 0, 6, 0},
    // Bonded without a measured pair: the choice runs again unbonded.
    {"NoAllowedPairFallsBackTo20", {{1, -90}, {2, -60}}, {{9, -50, 10}}, 1000, 1, 2000000, 0, 1, 0},
    // Dynamic bonding: a pair while every station can bond, 20 MHz while one cannot.
    {"DynamicBondingPair", workedBonded(), {}, 1000, 3, 2000000, 0, 11, 7, 0},
    {"DynamicBondingStationWithoutBonding", workedBonded(), {}, 1000, 3, 2000000, 11, 5, 0, 1},
};

class ChannelChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChannelChoice, ChoosesChannelOrPair)
{
    const ChoiceCase &c = GetParam();
    FsmKit kit("", false);
    tHvxVemRadContext *radio = kit.addRadio();
    kit.drain();
    radio->channelSelectionType = 3;
    radio->channelBondingMode = c.bondingMode;
    kit.node->cbSwitch = c.cbSwitch;
    radio->curChannel = c.prevChannel;
    radio->numNonCbSta = (uint16_t)c.nonCbStations;
    radio->measPeriod = c.measPeriod;
    radio->numMeasChannels = 0;
    for (auto &m : c.measured)
        radio->measChannels[radio->numMeasChannels++] = {m.first, m.second};
    radio->numNeighbourBss = 0;
    for (auto &n : c.neighbours) {
        tHvxVemBssDescr &b = radio->neighbourBss[radio->numNeighbourBss++];
        memset(&b, 0, sizeof b);
        b.channel = n.channel;
        b.rssi = n.rssi;
        b.dataCount = n.dataCount;
    }
    tHvxVemEventArgs *arg = kit.radioArg();
    EXPECT_EQ(selectChannel(arg), 1);
    EXPECT_EQ(radio->curChannel, c.wantChannel);
    EXPECT_EQ(radio->curSecondaryChannel, c.wantSecondary);
    EXPECT_EQ(radio->prevChannel, c.prevChannel);
    EXPECT_EQ(radio->curChannelRssi, -120);
    freeEventArgs(arg);
}

INSTANTIATE_TEST_SUITE_P(Reports, ChannelChoice, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChoiceCase> &i) { return std::string(i.param.name); });

// The bonded worked example: channel 1 at -50 dBm, 2 to 11 at -90 dBm. Only
// bin 3 carries energy (100 x 17), so the ten pair weights are 1700 times
// 111, 100, 66, 33, 16, 5, 0, 0, 0, 0 and the 20 MHz weights of channels 1
// to 4 are 1700 times 111, 111, 66, 16, then 0: the figures the chooser logs.
TEST(ChannelWeights, BondedWorkedExampleWeights)
{
    FsmKit kit("", false);
    tHvxVemRadContext *radio = kit.addRadio();
    kit.drain();
    radio->channelSelectionType = 3;
    radio->channelBondingMode = 1;
    radio->measPeriod = 1000;
    radio->numNeighbourBss = 0;
    radio->numMeasChannels = 0;
    for (auto &m : workedBonded())
        radio->measChannels[radio->numMeasChannels++] = {m.first, m.second};
    tHvxVemEventArgs *arg = kit.radioArg();
    ::testing::internal::CaptureStderr();
    selectChannel(arg);
    std::string log = ::testing::internal::GetCapturedStderr();
    freeEventArgs(arg);
    auto line = [&log](const std::string &tag) {
        size_t at = log.find(tag);
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    char want[256];
    snprintf(want, sizeof want, "after RSSI nebs: %6d %6d %6d %6d", 0, 0, 0, 1700);
    EXPECT_EQ(line("after RSSI nebs:").rfind(want, 0), 0u) << line("after RSSI nebs:");
    snprintf(want, sizeof want, "weight40: %6d %6d %6d %6d %6d %6d %6d %6d %6d %6d", 1700 * 111, 1700 * 100, 1700 * 66,
             1700 * 33, 1700 * 16, 1700 * 5, 0, 0, 0, 0);
    EXPECT_EQ(line("weight40:"), want);
    snprintf(want, sizeof want, "weight20: %6d %6d %6d %6d %6d %6d %6d %6d %6d %6d %6d %6d %6d %6d", 1700 * 111,
             1700 * 111, 1700 * 66, 1700 * 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(line("weight20:"), want);
    EXPECT_EQ(line(" 40: chan="), " 40: chan=7/11, minWeight=0");
    EXPECT_NE(log.find("Radio (0) Chan Pair (11, 7) Chosen"), std::string::npos);
}

TEST(ChannelWeights, DefaultWeightsGiveThePublishedFigures)
{
    FsmKit kit("", false);
    tHvxVemNodeContext *n = kit.node;
    EXPECT_EQ(calcDfsWeight(n, -95, 0), 0);
    EXPECT_EQ(calcDfsWeight(n, -85, 0), 0);
    EXPECT_EQ(calcDfsWeight(n, -65, 0), 10);
    EXPECT_EQ(calcDfsWeight(n, -45, 0), 20);
    EXPECT_EQ(calcDfsWeight(n, -30, 0), 20);
    EXPECT_EQ(calcDfsWeight(n, -50, 30), 27);
    EXPECT_EQ(calcDfsWeight(n, -50, 90), 37);
}

TEST(ChannelWeights, EqualBoundsNeverDivideByZero)
{
    FsmKit kit("", false);
    tHvxVemNodeContext *n = kit.node;
    n->minRssi = n->maxRssi = -70;
    n->minCount = n->maxCount = 10;
    EXPECT_EQ(calcDfsWeight(n, -71, 9), 0);
    EXPECT_EQ(calcDfsWeight(n, -70, 10), 40);
    EXPECT_EQ(calcDfsWeight(n, -20, 99), 40);
}

TEST(ChannelWeights, OverlapMasks)
{
    const uint32_t want40[] = {111, 111, 111, 100, 66, 33, 16, 5, 0, 0};
    for (int x = 0; x < 10; x++) {
        EXPECT_EQ(overlapMask40(x), want40[x]) << x;
        EXPECT_EQ(overlapMask40(-x), want40[x]) << x;
    }
    const uint32_t want20[] = {111, 111, 66, 16, 0, 0};
    for (int x = 0; x < 6; x++) {
        EXPECT_EQ(overlapMask20(x), want20[x]) << x;
        EXPECT_EQ(overlapMask20(-x), want20[x]) << x;
    }
}

TEST(ChannelCandidates, BandsAndTheRadarSkipRule)
{
    FsmKit kit("", false);
    tHvxVemRadContext *radio = kit.addRadio();
    kit.drain();
    tHvxVemEventArgs *arg = kit.radioArg();
    auto list = [&] { return std::vector<uint8_t>(radio->candidates, radio->candidates + radio->numCandidates); };

    radio->assignedBand = 1;
    buildCandidateList(arg);
    EXPECT_EQ(list(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // US keeps radar channels as candidates even without radar detection.
    radio->assignedBand = 2;
    radio->radarDetectFlag = 0;
    buildCandidateList(arg);
    EXPECT_EQ(list(), (std::vector<uint8_t>{36, 40, 44, 48, 52}));

    // Japan without radar detection skips them.
    memcpy(radio->countryCode, "JP ", 3);
    buildCandidateList(arg);
    EXPECT_EQ(list(), (std::vector<uint8_t>{36, 40, 44, 48}));

    radio->assignedBand = 3;
    buildCandidateList(arg);
    EXPECT_EQ(radio->numCandidates, 15);

    radio->assignedBand = 4;
    radio->numChannelList = 2;
    radio->channelList[0] = 44;
    radio->channelList[1] = 1;
    buildCandidateList(arg);
    EXPECT_EQ(list(), (std::vector<uint8_t>{44, 1}));

    // The filter drops channels of the radar list when radar detection is on.
    radio->radarDetectFlag = 1;
    radio->numRadarEntries = 1;
    radio->radarList[0].channel = 44;
    filterCandidateList(arg);
    EXPECT_EQ(std::vector<uint8_t>(radio->filteredCandidates, radio->filteredCandidates + radio->numFilteredCandidates),
              (std::vector<uint8_t>{1}));
    freeEventArgs(arg);
}

TEST(ChannelCandidates, RadarChannels)
{
    FsmKit kit("", false);
    kit.addRadio();
    kit.drain();
    tHvxVemEventArgs *arg = kit.radioArg();
    int count = 0;
    for (int c = 1; c < 200; c++)
        count += isRadarChannel(arg, c);
    EXPECT_EQ(count, 15);
    EXPECT_EQ(isRadarChannel(arg, 100), 1);
    EXPECT_EQ(isRadarChannel(arg, 144), 0);
    kit.node->radios[0]->curChannel = 60;
    EXPECT_EQ(isRadarChannel(arg, 0), 1);
    freeEventArgs(arg);
}

} // namespace
