// TKIP countermeasures for all radios together: a second Michael MIC failure
// within 60 s resets every radio and locks the agent out for 60 s.
#include <string.h>

#include "hvxAsfUtils.h"
#include "hvxSsmIe.h"
#include "zaqAuthRsnFsm.h"
#include "zaqStation.h"

namespace {

// One length serves two waits, because startTimer uses it both for the watch after a first failure
// and for the lockout after a second.
constexpr uint32_t kWindowSecs = 60;
constexpr uint32_t kCounterMeasureReason = 4141;

// The timer is made on first use and kept in gZaq for later starts. Its callback is
// resetMicFailureState, so expiry leads back to idle whichever wait it was started for. A failed
// create or start gives false.
bool startTimer()
{
    if (!gZaq.tkipTimer)
        gZaq.tkipTimer = zaqTimerCreate(resetMicFailureState, nullptr);
    return gZaq.tkipTimer && zaqTimerStart(gZaq.tkipTimer, kWindowSecs) >= 0;
}

} // namespace

void resetMicFailureState(void *)
{
    ZLOG(5, "Resetting TKIP Counter-Measures state");
    // The remembered TSC is dropped together with the state, so a report of the same TSC after
    // expiry counts as a fresh first failure and not as a repeat.
    gZaq.tkipState = ZAQ_TKIP_IDLE;
    gZaq.lastGroupTscSet = 0;
    memset(gZaq.lastGroupTsc, 0, sizeof gZaq.lastGroupTsc);
}

void firstTkipMicFailureDetected(void)
{
    ZLOG(5, "Will watch for second MIC failure in the next %d secs", (int)kWindowSecs);
    gZaq.tkipState = ZAQ_TKIP_WINDOW;
    if (!startTimer())
        ZLOG(3, "Could not start timer to clear MIC failure state");
}

void startTkipCounterMeasures(void)
{
    ZLOG(5, "Starting TKIP Counter-Measures!");
    // Set before the resets go out: sendRadioSecCfgRsp refuses configuration requests in this
    // state, so a radio that asks again after its reset gets no reply until the state has left
    // lockout.
    gZaq.tkipState = MIC_FAILURE_LOCKOUT;
    for (unsigned i = 0; i < ZAQ_MAX_RADIOS; i++)
        if (gZaq.radios[i].configured)
            zaqSendRadioResetIndWithReason((uint16_t)i, kCounterMeasureReason);
    if (!startTimer())
        ZLOG(3, "Could not start timer to clear ctr-measures lockout");
}

// Returns 1 when countermeasures were started and 0 when the failure was noted, dropped as a
// repeat or not acted on. A null record is logged and still counted. The range test stands first
// in its condition so that radios[] is not indexed with a bad id.
int zaqCheckForMicFailureCounterMeasures(unsigned radioId, tHvxMicFailureInfo *record)
{
    if (!record) {
        ZLOG(3, "Received NULL micFailureInfo!");
    } else if (radioId > ZAQ_MAX_RADIO_ID || memcmp(record->addr3, gZaq.radios[radioId].bssid, 6) != 0) {
        // Reported by a station: staMac holds the BSSID, addr3 the station.
        if (record->multicast) {
            // An all-zero TSC names no frame (stations commonly leave the Key
            // RSC of their report zero): never a repeat, and not kept, so it
            // cannot hide a real TSC's repeat either.
            static const uint8_t kNoTsc[6] = {};
            bool namesFrame = memcmp(record->tsc, kNoTsc, 6) != 0;
            // Several stations can report the same bad group frame. If two report TSC
            // 00000000002a, the first moves idle to window and the second matches here and returns
            // 0; counted, it would pass for a second failure and reset the radios.
            if (namesFrame && gZaq.lastGroupTscSet && memcmp(gZaq.lastGroupTsc, record->tsc, 6) == 0)
                return 0;
            if (namesFrame) {
                memcpy(gZaq.lastGroupTsc, record->tsc, 6);
                gZaq.lastGroupTscSet = 1;
            }
            ZLOG(5, "MIC failure detected by STA %s on incoming multicast/broadcast data",
                 hvxAsfHexStr(record->addr3, 6));
        } else {
            ZLOG(5, "MIC failure detected by STA %s on incoming unicast data", hvxAsfHexStr(record->addr3, 6));
        }
        ZLOG(5, "    TSC for last MIC failure=%s", hvxAsfHexStr(record->tsc, 6));
    }
    // Tested after the bookkeeping above, so a report is logged and its TSC remembered even when
    // countermeasures are off.
    if (!gZaq.ctrMeasuresAllowed)
        return 0;
    switch (gZaq.tkipState) {
    case ZAQ_TKIP_IDLE:
        firstTkipMicFailureDetected();
        return 0;
    case ZAQ_TKIP_WINDOW:
        startTkipCounterMeasures();
        return 1;
    case MIC_FAILURE_LOCKOUT:
        ZLOG(3, "CTR MEASURES state is already MIC_FAILURE_LOCKOUT!");
        startTkipCounterMeasures();
        return 1;
    default:
        ZLOG(3, "CTR MEASURES state was previously unknown!");
        firstTkipMicFailureDetected();
        return 0;
    }
}

// Picks the cipher by what is known: without a context the security mode decides, a group frame is
// judged by the radio's group cipher, and a unicast frame by the station's pairwise cipher.
int zaqMicFailureOnTkipKey(const tZaqStaContext *ctx, uint32_t multicast)
{
    if (!ctx)
        return hvxSsmIsCipherAllowed(gZaq.secMode, HVX_SSM_CIPHER_TKIP) ? 1 : 0;
    if (multicast)
        return ctx->radioId <= ZAQ_MAX_RADIO_ID && gZaq.radios[ctx->radioId].groupCipher == HVX_SSM_CIPHER_TKIP;
    return ctx->pairwiseCipher == HVX_SSM_CIPHER_TKIP ? 1 : 0;
}

// Takes ownership of a non-null record and deletes it on each path out, so the caller must not
// touch it afterwards.
int zaqAuthMicFailureInd(unsigned radioId, tHvxMicFailureInfo *record)
{
    if (!record)
        return -4;
    // Stations send their group traffic to the AP as unicast frames and the AP encrypts the group
    // copy, so a multicast record makes no sense here.
    if (record->multicast) {
        ZLOG(4, "AP radio %d cannot have received a group packet from STA %s -  ignoring!", (int)radioId,
             hvxAsfHexStr(record->staMac, 6));
        delete record;
        return -1;
    }
    ZLOG(5, "MIC failure detected on incoming data packet from STA %s", hvxAsfHexStr(record->staMac, 6));
    ZLOG(5, "   where TSC=%s, iv=%.2x, keyId=%.2x", hvxAsfHexStr(record->tsc, 6), record->iv, record->keyId);
    // Marks the failure as found by the AP itself: zaqCheckForMicFailureCounterMeasures compares
    // addr3 with this BSSID and skips its station-report branch when they match.
    if (radioId <= ZAQ_MAX_RADIO_ID)
        memcpy(record->addr3, gZaq.radios[radioId].bssid, 6);
    tZaqStaContext *ctx = nullptr;
    zaqFindStaContext(&ctx, record->staMac);
    // Michael protects TKIP frames only: a failure on a frame under another
    // key is no attack this defends against, and counted it would let one
    // report bring every radio down.
    if (!zaqMicFailureOnTkipKey(ctx, record->multicast)) {
        if (ctx)
            ZLOG(4, "Ignoring MIC failure the radio manager reported for STA %s, whose pairwise cipher is %s",
                 hvxAsfHexStr(record->staMac, 6), hvxSsmCipherStr((int)ctx->pairwiseCipher));
        else
            ZLOG(4, "Ignoring MIC failure the radio manager reported for STA %s: no TKIP key is in use",
                 hvxAsfHexStr(record->staMac, 6));
        delete record;
        return 0;
    }
    // With a state machine the failure goes there as an event and is not counted here. The record
    // is deleted right after the call, so the pointer is good only while the event is being
    // processed.
    if (ctx && ctx->rsnFsm) {
        authRsnFsmProcessEvent(ctx->rsnFsm, eZAQ_EV_MIC_FAILURE, record);
    } else {
        if (!ctx)
            ZLOG(4, "AP radio %d received a bad MIC on a packet from STA %s who seems to have disassociated!",
                 (int)radioId, hvxAsfHexStr(record->staMac, 6));
        zaqCheckForMicFailureCounterMeasures(radioId, record);
    }
    delete record;
    return 0;
}
