// Every event of every machine, in any order, with the clock moving: no
// handler may crash, and once the radio is torn down nothing stays taken
// from the pool (every argument was freed, passed on or held by a timer
// that was stopped with it).
#include <random>

#include "fsmTestKit.h"

using namespace fsmtest;

namespace {

const uint32_t kEnds[] = {eNODE_NUM_EVENTS_END, eRAD_NUM_EVENTS_END,      eRADENB_NUM_EVENTS_END,
                          eRADENBAP_NUM_EVENTS_END, eRADDSB_NUM_EVENTS_END, eRADDSBAP_NUM_EVENTS_END,
                          eRADCHLSEL_NUM_EVENTS_END, eRADMEAS_NUM_EVENTS_END, eSTA_NUM_EVENTS_END,
                          eSTAASC_NUM_EVENTS_END,   eSTADASC_NUM_EVENTS_END};

// First index after the timer events (which only the timers post).
const uint32_t kFirst[] = {eNODE_MAX_TMRS + 1, eRAD_MAX_TMRS + 1, eRADENB_RAD_ENB_REQ, eRADENBAP_AP_STT_REQ,
                           eRADDSB_RAD_DSB_REQ, eRADDSBAP_MAX_TMRS + 1, eRADCHLSEL_MAX_TMRS + 1, eRADMEAS_STT_MEAS_REQ,
                           eSTA_ASC_IND, eSTAASC_MAX_TMRS + 1, eSTADASC_MAX_TMRS + 1};

class EventStorm : public ::testing::TestWithParam<unsigned> {};

TEST_P(EventStorm, NothingCrashesAndThePoolComesBack)
{
    std::mt19937 rng(GetParam());
    srandom(GetParam());
    hvxAsfLogInit("hvxtest", 2, 0); // the storm's thousands of lines stay out of the output
    FsmKit kit("measurementDisabled=0\nchannelBondingMode=3\nradarDetectFlag=1\n");
    hvxAsfLogInit("hvxtest", 2, 0);
    tHvxVemRadContext *radio = kit.startNode();
    radio->numMeasChannels = 3;
    radio->measChannels[0] = {1, -60};
    radio->measChannels[1] = {5, -80};
    radio->measChannels[2] = {9, -70};
    radio->measPeriod = 0;
    radio->numNeighbourBss = 1;
    radio->neighbourBss[0].channel = 3;
    radio->neighbourBss[0].rssi = -50;
    radio->neighbourBss[0].dataCount = 100;
    int apUp = 0, stationsAuthorised = 0;
    for (int i = 0; i < 4000; i++) {
        unsigned pick = rng() % 100;
        if (pick < 8) {
            // A (re)association as the core makes it.
            tHvxVemSmeAssocInd ind{};
            ind.staMac[0] = 2;
            ind.staMac[5] = (uint8_t)(rng() % 6 + 1);
            ind.aid = (uint16_t)(rng() % 5 + 1);
            ind.assocByte = (uint8_t)(rng() % 2);
            removeOlderStations(kit.node, 0, ind.aid, ind.staMac);
            tHvxVemEventArgs *a = kit.radioArg();
            bool re = rng() % 2;
            if (initStaContext(a, &ind, nullptr, 0, re) == 0)
                vemPostEvent(kit.node, re ? eSTA_RE_ASC_IND : eSTA_ASC_IND, a);
        } else if (pick < 12) {
            kit.advanceMs(rng() % 40000);
            continue;
        } else {
            unsigned m = rng() % eVEM_FSM_MAX;
            uint32_t first = VEM_EVENT_INDEX(kFirst[m]);
            uint32_t id = VEM_EVENT_ID(m, first + rng() % (VEM_EVENT_INDEX(kEnds[m]) - first));
            tHvxVemEventArgs *a = kit.radioArg();
            if (m >= eVEM_FSM_STA) {
                int aid = (int)(rng() % 6) + 2;
                tHvxVemStaContext *sta = radio->staAidTable[aid];
                if (sta == nullptr) {
                    freeEventArgs(a);
                    continue;
                }
                a->objCtx = sta;
                a->aid = aid;
                memcpy(a->staMac, sta->staMac, 6);
            } else if (m == eVEM_FSM_NODE) {
                a->objCtx = nullptr;
                a->radioIdx = rng() % 2 ? 0 : -1;
            }
            if (id == eRADENB_CFG_DNLD_REQ && rng() % 2)
                radio->bcastKeyLen = 2;
            vemPostEvent(kit.node, id, a);
        }
        kit.drain();
        ASSERT_LE(kit.node->numEventArgs, 200) << "at step " << i;
        apUp += radio->radState == RAD_AP_ENB;
        for (tHvxVemStaContext *sta : radio->staAidTable)
            stationsAuthorised += sta != nullptr && sta->staState == STA_ASC_AUTH;
    }
    // The storm reached the interesting states.
    EXPECT_GT(apUp, 0);
    EXPECT_GT(stationsAuthorised, 0);
    kit.netlink();
    kit.agent();
    // Tear everything down: no argument may stay taken.
    for (int i = 0; i < HVX_VEM_MAX_RADIOS; i++)
        freeRadContext(kit.node, i);
    freeNodeTimers(kit.node);
    kit.drain();
    EXPECT_EQ(kit.node->numEventArgs, 0);
    EXPECT_EQ(kit.node->numDataBufs, 0);
    logToConsole(7);
}

INSTANTIATE_TEST_SUITE_P(Seeds, EventStorm, ::testing::Values(1u, 2u, 3u, 4u, 5u));

} // namespace
