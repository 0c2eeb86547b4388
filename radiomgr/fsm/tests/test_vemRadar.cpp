// The radar-detected channel list: its file format, ageing on the clock
// seam (also across the tick counter's wrap), adding and lookup.
#include "fsmTestKit.h"

using namespace fsmtest;

namespace {

const char kFile[] = "/var/vemSavedRadarDetectList";

class RadarList : public ::testing::Test {
protected:
    void SetUp() override
    {
        gTicks = 100000;
        kit = std::make_unique<FsmKit>("", false);
        radio = kit->addRadio();
        kit->drain();
        radio->radarAgeTimeout = 1800;
    }
    void TearDown() override { kit.reset(); }

    void seconds(unsigned long s) { gTicks += s * 100; }

    std::unique_ptr<FsmKit> kit;
    tHvxVemRadContext *radio = nullptr;
};

TEST_F(RadarList, LoadedEntryAgesOnAndIsSavedInItsLineFormat)
{
    kit->writeFile(kFile, "52 0 0 100\n");
    EXPECT_EQ(loadRadarList(radio), 0);
    ASSERT_EQ(radio->numRadarEntries, 1);
    EXPECT_EQ(radio->radarList[0].channel, 52);
    seconds(10);
    EXPECT_EQ(saveRadarList(radio), 0);
    EXPECT_EQ(kit->readFile(kFile), "52 0 0 110\n");
    // Dropped by the first save at which it is 1800 s old.
    seconds(1689);
    saveRadarList(radio);
    EXPECT_EQ(kit->readFile(kFile), "52 0 0 1799\n");
    seconds(1);
    saveRadarList(radio);
    EXPECT_EQ(radio->numRadarEntries, 0);
    EXPECT_EQ(kit->readFile(kFile), "");
}

TEST_F(RadarList, ParametersTravelThroughTheFile)
{
    kit->writeFile(kFile, "100 7 65535 5\n56 1 2 1800\nabc\n");
    loadRadarList(radio);
    ASSERT_EQ(radio->numRadarEntries, 3);
    EXPECT_EQ(radio->radarList[2].channel, 0); // a malformed line counts as zeros
    saveRadarList(radio);
    EXPECT_EQ(kit->readFile(kFile), "100 7 65535 5\n0 0 0 0\n");
}

TEST_F(RadarList, AgeingSurvivesTheTickCounterWrap)
{
    gTicks = 0xFFFFFFFFul - 500; // five seconds before a 32-bit counter wraps
    kit->writeFile(kFile, "60 0 0 10\n");
    loadRadarList(radio);
    seconds(20); // past the wrap
    saveRadarList(radio);
    EXPECT_EQ(kit->readFile(kFile), "60 0 0 30\n");
    EXPECT_EQ(radio->numRadarEntries, 1);
    seconds(1800);
    saveRadarList(radio);
    EXPECT_EQ(radio->numRadarEntries, 0);
}

// An age beyond what the tick counter can hold (a damaged or hand-written
// file) is still an old entry: dropped at the next save, never taken for a
// fresh detection.
TEST_F(RadarList, HugeSavedAgeIsOldNotFresh)
{
    kit->writeFile(kFile, "52 0 0 42949673\n56 0 0 4294967295\n60 0 0 21474837\n64 0 0 5\n");
    loadRadarList(radio);
    ASSERT_EQ(radio->numRadarEntries, 4);
    saveRadarList(radio);
    EXPECT_EQ(radio->numRadarEntries, 1);
    EXPECT_EQ(kit->readFile(kFile), "64 0 0 5\n");
}

TEST_F(RadarList, MissingFileGivesAnEmptyListAndAnEmptyListLeavesTheFileAlone)
{
    EXPECT_EQ(loadRadarList(radio), -1);
    EXPECT_EQ(radio->numRadarEntries, 0);
    kit->writeFile(kFile, "untouched");
    EXPECT_EQ(saveRadarList(radio), 0);
    EXPECT_EQ(kit->readFile(kFile), "untouched");
}

TEST_F(RadarList, AddRefreshesAChannelAndReplacesTheLastEntryWhenFull)
{
    tHvxVemEventArgs *arg = kit->radioArg();
    addRadarEntry(arg, 52, 1, 2);
    seconds(50);
    addRadarEntry(arg, 52, 3, 4);
    ASSERT_EQ(radio->numRadarEntries, 1);
    EXPECT_EQ(kit->readFile(kFile), "52 3 4 0\n");
    for (int c = 100; radio->numRadarEntries < 64; c++)
        addRadarEntry(arg, c, 0, 0);
    addRadarEntry(arg, 250, 9, 9);
    EXPECT_EQ(radio->numRadarEntries, 64);
    EXPECT_EQ(radio->radarList[63].channel, 250);
    EXPECT_EQ(radio->radarList[62].channel, 161);

    int index = -1;
    radio->curChannel = 103;
    EXPECT_EQ(isCurChlInRadarList(arg, &index), 1);
    EXPECT_EQ(index, 4);
    radio->curChannel = 6;
    EXPECT_EQ(isCurChlInRadarList(arg, &index), 0);
    EXPECT_EQ(index, 64);
    freeEventArgs(arg);
}

TEST_F(RadarList, LoadedAtRadioCreationWithRadarDetection)
{
    kit.reset();
    gTicks = 100000;
    kit = std::make_unique<FsmKit>("radarDetectFlag=1\n", false);
    kit->writeFile(kFile, "64 0 0 3\n");
    radio = kit->addRadio();
    EXPECT_EQ(radio->numRadarEntries, 1);
    EXPECT_EQ(radio->radarList[0].channel, 64);
}

} // namespace
