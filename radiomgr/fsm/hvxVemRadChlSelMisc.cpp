/* Channel choice: the candidate channels the MAC measures, and the choice of
 * the operating channel or 40 MHz pair from the last measurement report;
 * the channel-selection machine's state family and timers. */
#include <stdio.h>
#include <string.h>

#include "hvxVemRadMisc.h"

namespace {

// Builds the list of channels to measure, weighs the last measurement report and stores the
// channel or pair it picks in the radio context. chooseChannel spreads measured energy and
// neighbour traffic over an axis of channel bins, sums that axis under a 20 or 40 MHz mask and
// prefers the lowest sum among measured channels. selectChannel wraps it and saves the previous
// channel first, so callers can see whether a switch is needed. The timer half gives each timer a
// start, stop and cancel function over the radio's own slots and one shared duration table.
constexpr int kBins = 20;
// Pairs are four channels apart, so the ten run from 1/5 to 10/14, and the last one ends at the
// highest of the 14 single channels.
constexpr int kPairs = 10;
constexpr int kChannels20 = 14;

// Matches 52 to 64 and 100 to 140 in steps of four: 104 is a radar channel, while 102, 144 and 36
// are not.
bool isRadarChan(int channel)
{
    return channel == 52 || channel == 56 || channel == 60 || channel == 64 ||
           (channel >= 100 && channel <= 140 && channel % 4 == 0);
}

void addTripletChannels(tHvxVemRadContext *radio, const tHvxVemTriplet *triplets, int count, bool radarRule)
{
    // The count is also capped by the array size, so a larger figure cannot read past the
    // triplets.
    for (int t = 0; t < count && t < HVX_VEM_MAX_TRIPLETS; t++) {
        for (int k = 0; k < triplets[t].numChannels; k++) {
            // A triplet names a run of consecutive numbers: first channel 1 with 11 channels gives
            // 1 to 11.
            int channel = triplets[t].firstChannel + k;
            // Radar channels are left out only when the radio has radar detection off and the
            // region asks for it. With detection on they stay candidates and are checked after
            // being chosen.
            if (radarRule && radio->radarDetectFlag == 0 && isRadarChan(channel) &&
                (radio->regClass == 6 || strncmp(radio->countryCode, "KR", 2) == 0 ||
                 strncmp(radio->countryCode, "JP", 2) == 0)) {
                HVX_ASF_LOGF(6, "Channel (%d) is a potential RADAR channel. Skipping...", channel);
                continue;
            }
            // A full list ends the whole walk, so channels of later triplets are dropped without a
            // log line.
            if (radio->numCandidates >= VEM_MAX_CANDIDATES)
                return;
            radio->candidates[radio->numCandidates++] = static_cast<uint8_t>(channel);
        }
    }
}

// Tells whether the last report covers the channel. chooseChannel uses it so that a channel nobody
// listened to does not win with a weight that looks quiet.
bool measured(const tHvxVemRadContext *radio, int channel)
{
    for (int i = 0; i < radio->numMeasChannels && i < HVX_VEM_MAX_MEAS_CHAN; i++)
        if (radio->measChannels[i].channel == channel)
            return true;
    return false;
}

/* Clamped linear part of a weight; a zero span is a step at its top. */
int32_t weightPart(int32_t value, int32_t low, int32_t high, int32_t weight)
{
    // With low 10, high 50 and weight 100, a value of 30 gives 20 * 100 / 40 = 50, a value of 60
    // gives 125 and is cut to 100, and 5 goes negative and becomes 0. The product is formed in 64
    // bits so it cannot overflow before the division.
    int32_t part;
    if (high == low)
        part = value >= high ? weight : 0;
    else
        part = static_cast<int32_t>(static_cast<int64_t>(value - low) * weight / (high - low));
    if (part < 0)
        part = 0;
    if (part > weight)
        part = weight;
    return part;
}

/* Traffic figure of a neighbour; a report without a period carries none. */
uint32_t trafficFigure(const tHvxVemRadContext *radio, uint16_t dataCount)
{
    if (radio->measPeriod == 0)
        return 0;
    // Scales the count to a common period of 120, so reports of different length compare: 30
    // frames in a period of 60 count as 60, and 30 in 120 stay 30.
    return static_cast<uint32_t>(dataCount) * 120u / radio->measPeriod;
}

void logNeighbours(tHvxVemRadContext *radio)
{
    for (int i = 0; i < radio->numNeighbourBss && i < HVX_VEM_MAX_BSS; i++) {
        const tHvxVemBssDescr &n = radio->neighbourBss[i];
        char ssid[33];
        // The SSID is raw bytes with a separate length. It is cut to 32 so that the terminator
        // still fits into the 33-byte buffer.
        size_t len = n.ssid.len > 32 ? 32 : n.ssid.len;
        memcpy(ssid, n.ssid.bytes, len);
        ssid[len] = '\0';
        HVX_ASF_LOGF(7, "Neighb %2d: %02x:%02x:%02x:%02x:%02x:%02x %2d SNR:%2d RSSI:%2d data:%3d(%3d) %s", i, n.bssid[0],
                     n.bssid[1], n.bssid[2], n.bssid[3], n.bssid[4], n.bssid[5], n.channel, n.snr, n.rssi, n.dataCount,
                     static_cast<int>(trafficFigure(radio, n.dataCount)), ssid);
    }
    for (int i = 0; i < radio->numMeasChannels && i < HVX_VEM_MAX_MEAS_CHAN; i++)
        HVX_ASF_LOGF(7, "%2d: RSSI %2d", radio->measChannels[i].channel, radio->measChannels[i].rssi);
}

// Appends values until the buffer is full and leaves a terminated string. The size must be at
// least 1, because the first byte is written unconditionally.
template <typename T> void formatValues(char *out, size_t size, const T *values, int count, const char *fmt)
{
    size_t used = 0;
    out[0] = '\0';
    // snprintf returns the length it wanted, not the length it wrote, so used can pass size after
    // a cut. The loop test then stops before size - used would wrap around.
    for (int i = 0; i < count && used < size; i++) {
        int n = snprintf(out + used, size - used, fmt, values[i]);
        if (n < 0)
            break;
        used += static_cast<size_t>(n);
    }
}

} // namespace

int isRadarChannel(tHvxVemEventArgs *arg, int channel)
{
    // Channel 0 stands for the current channel, of which the low byte counts. Without a radio
    // context it stays 0, which is no radar channel.
    if (channel == 0) {
        tHvxVemRadContext *radio = vemArgRadio(arg);
        channel = radio ? (radio->curChannel & 0xFF) : 0;
    }
    return isRadarChan(channel) ? 1 : 0;
}

void buildCandidateList(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    // The list is rebuilt from scratch on each call, so nothing of an earlier band or country
    // setting survives.
    radio->numCandidates = 0;
    switch (radio->assignedBand) {
    case 1:
        addTripletChannels(radio, radio->countryInfo24.triplets24, radio->countryInfo24.numTriplets24, false);
        break;
    case 2:
        addTripletChannels(radio, radio->countryInfo5.triplets5, radio->countryInfo5.numTriplets5, true);
        break;
    // Band 4 takes the explicit channel list instead of the country tables. It is cut to the
    // capacity of the candidate array and copied as it stands, with no radar rule applied.
    case 4: {
        int count = radio->numChannelList > VEM_MAX_CANDIDATES ? VEM_MAX_CANDIDATES : radio->numChannelList;
        memcpy(radio->candidates, radio->channelList, static_cast<size_t>(count));
        radio->numCandidates = static_cast<uint8_t>(count);
        break;
    }
    // Any other band value collects both bands, 2.4 GHz first, so if the array fills up it is the
    // 5 GHz channels that are lost.
    default:
        addTripletChannels(radio, radio->countryInfo24.triplets24, radio->countryInfo24.numTriplets24, false);
        addTripletChannels(radio, radio->countryInfo5.triplets5, radio->countryInfo5.numTriplets5, true);
        break;
    }
    HVX_ASF_LOGF(7, "Radio (%d) Num Chan %d, Band %d, ChlSel %d", radio->radioId, radio->numCandidates,
                 radio->assignedBand, radio->channelSelectionType);
    for (int i = 0; i < radio->numCandidates; i++)
        HVX_ASF_LOGF(7, "%d) Chan - %d", i + 1, radio->candidates[i]);
}

void filterCandidateList(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    radio->numFilteredCandidates = 0;
    for (int i = 0; i < radio->numCandidates; i++) {
        int index = 0;
        // The radar list counts only with detection on and at least one entry; otherwise the
        // candidates pass through unchanged. An empty result makes the bring-up request fail.
        if (radio->radarDetectFlag != 0 && radio->numRadarEntries != 0 &&
            isChlInRadarList(arg, radio->candidates[i], &index))
            continue;
        radio->filteredCandidates[radio->numFilteredCandidates++] = radio->candidates[i];
    }
}

// Adds a signal part and a traffic part, each clamped to its own weight, so a strong neighbour
// with no traffic still counts. A higher figure means a worse channel.
int32_t calcDfsWeight(tHvxVemNodeContext *node, int32_t rssi, int32_t count)
{
    return weightPart(rssi, node->minRssi, node->maxRssi, node->rssiWeight) +
           weightPart(count, node->minCount, node->maxCount, node->countWeight);
}

// Share of energy a 40 MHz channel picks up at a given distance from its centre, counted in
// channel numbers. It is symmetric, so -4 and 4 both give 66, and from 8 on it is 0.
uint32_t overlapMask40(int offset)
{
    static const uint32_t kMask[] = {111, 111, 111, 100, 66, 33, 16, 5};
    int x = offset < 0 ? -offset : offset;
    return x < 8 ? kMask[x] : 0;
}

// Doubling the offset makes the mask half as wide: offsets 0 to 3 give 111, 111, 66 and 16, and 4
// already gives 0.
uint32_t overlapMask20(int offset)
{
    return overlapMask40(2 * offset);
}

// Returns 0 only when a pair was asked for, the axis shows energy and no pair was fully measured;
// the current channel is then untouched. In the other cases it stores a choice and returns 1.
// dynamic matters only together with bonded.
int chooseChannel(tHvxVemEventArgs *arg, int bonded, int dynamic)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    tHvxVemNodeContext *node = arg->nodeCtx;
    char text[512];
    HVX_ASF_LOGF(6, "Radio (%d) Running DFS (Random DFS) Startup %d, bonded %d, dynamic bonding %d", radio->radioId,
                 radio->chlSelStartup, bonded, dynamic);
    logNeighbours(radio);

    // Bin b stands for channel b - 2, so channel 1 sits in bin 3 and channel 14 in bin 16. That
    // leaves three bins at either end, just the reach of the 20 MHz mask.
    uint32_t spectrum[kBins] = {};
    for (int i = 0; i < radio->numMeasChannels && i < HVX_VEM_MAX_MEAS_CHAN; i++) {
        int c = radio->measChannels[i].channel;
        // Channels above 17 have no bin, so 5 GHz readings add nothing to the axis.
        if (c + 2 < kBins)
            spectrum[c + 2] += 100u * static_cast<uint32_t>(calcDfsWeight(node, radio->measChannels[i].rssi, 0));
    }
    formatValues(text, sizeof(text), spectrum, kBins, " %6u");
    HVX_ASF_LOGF(6, "after RSSI spec:%s", text);

    for (int n = 0; n < radio->numNeighbourBss && n < HVX_VEM_MAX_BSS; n++) {
        const tHvxVemBssDescr &bss = radio->neighbourBss[n];
        uint32_t t = trafficFigure(radio, bss.dataCount);
        uint32_t w = static_cast<uint32_t>(calcDfsWeight(node, bss.rssi, static_cast<int32_t>(t)));
        int adds[kBins];
        for (int b = 0; b < kBins; b++) {
            // A neighbour on channel 6 is centred on bin 8: bins 7 to 9 get 111 times its weight,
            // 6 and 10 get 66 times, 5 and 11 get 16 times, and the rest nothing.
            uint32_t add = w * overlapMask20(b - bss.channel - 2);
            spectrum[b] += add;
            adds[b] = static_cast<int>(add);
        }
        formatValues(text, sizeof(text), adds, kBins, " %6d");
        HVX_ASF_LOGF(7, "neighb %2d on %2d adds:%s", n, bss.channel, text);
    }
    formatValues(text, sizeof(text), spectrum, kBins, " %6u");
    HVX_ASF_LOGF(6, "after RSSI nebs:%s", text);

    int best40 = -1;
    uint32_t best40Weight = 0;
    int zero40 = 0;
    if (bonded) {
        unsigned long w40[kPairs];
        for (int k = 0; k < kPairs; k++) {
            uint32_t w = 0;
            // The mask is centred midway between the two halves. For k = 0 the pair is 1/5, in
            // bins 3 and 7, so the centre is bin 5.
            for (int b = 0; b < kBins; b++)
                w += overlapMask40(b - k - 5) * spectrum[b];
            w40[k] = w;
            // Silent pairs are counted whether measured or not, since the count is only used to
            // tell that the whole axis is empty.
            if (w == 0)
                zero40++;
            // Both halves must have been measured. The strict comparison keeps the lower pair when
            // two weigh the same.
            if (measured(radio, k + 1) && measured(radio, k + 5) && (best40 < 0 || w < best40Weight)) {
                best40 = k;
                best40Weight = w;
            }
        }
        formatValues(text, sizeof(text), w40, kPairs, " %6lu");
        HVX_ASF_LOGF(6, "weight40:%s", text);
        HVX_ASF_LOGF(6, " 40: chan=%d/%d, minWeight=%d", best40 + 1, best40 + 5, static_cast<int>(best40Weight));
    }

    uint32_t w20[kChannels20];
    int best20 = -1;
    uint32_t best20Weight = 0;
    int zero20 = 0;
    for (int k = 0; k < kChannels20; k++) {
        uint32_t w = 0;
        // Channel k + 1 lies in bin k + 3, so the mask is centred there; k = 5 weighs channel 6
        // around bin 8.
        for (int b = 0; b < kBins; b++)
            w += overlapMask20(b - k - 3) * spectrum[b];
        w20[k] = w;
        if (w == 0)
            zero20++;
        // Same rule as for pairs: a channel must be in the report to win, and the lower number
        // wins a tie.
        if (measured(radio, k + 1) && (best20 < 0 || w < best20Weight)) {
            best20 = k;
            best20Weight = w;
        }
    }
    formatValues(text, sizeof(text), w20, kChannels20, " %6u");
    HVX_ASF_LOGF(6, "weight20:%s", text);
    HVX_ASF_LOGF(6, " 20: chan=%d, minWeight=%d", best20 + 1, static_cast<int>(best20Weight));

    // With all ten weights at zero the comparison says nothing, so the fixed pair 6/2 is taken.
    // This test comes before the one for a missing pair and so covers an empty report too.
    if (bonded && zero40 == kPairs) {
        radio->curChannel = 6;
        radio->curSecondaryChannel = 2;
    } else if (bonded && best40 < 0) {
        /* No measured pair: the caller chooses again without bonding. */
        HVX_ASF_LOGF(5, "Radio (%d) No measured channel pair allowed for 40 MHz", radio->radioId);
        return 0;
    } else if (bonded && dynamic && static_cast<uint32_t>(node->cbSwitch) < best40Weight && best20 >= 0) {
        // Even the best pair is busier than the node's limit, so the radio takes the best single
        // channel. With cbSwitch 1000 a pair weight of 1500 ends here, while exactly 1000 stays
        // bonded.
        radio->curChannel = best20 + 1;
        radio->curSecondaryChannel = 0;
    } else if (bonded && !(dynamic && static_cast<uint32_t>(node->cbSwitch) < best40Weight)) {
        int k = best40;
        // The primary goes to the busier half. With pair 1/5 and single weights 500 on channel 1
        // and 200 on channel 5, channel 1 becomes primary and 5 secondary; equal weights make the
        // upper channel primary.
        if (w20[k + 4] < w20[k]) {
            radio->curChannel = k + 1;
            radio->curSecondaryChannel = k + 5;
        } else {
            radio->curChannel = k + 5;
            radio->curSecondaryChannel = k + 1;
        }
    } else if (zero20 == kChannels20) {
        // An empty axis gives no reason to prefer a channel, so 6 is taken without a secondary,
        // matching the default pair's primary.
        radio->curChannel = 6;
        radio->curSecondaryChannel = 0;
    } else if (best20 >= 0) {
        radio->curChannel = best20 + 1;
        radio->curSecondaryChannel = 0;
    } else {
        /* Energy on the axis but no measured 2.4 GHz channel to pick: keep a
         * channel the radio can run on rather than channel 0. */
        int keep = radio->prevChannel != 0 ? radio->prevChannel
                   : radio->numFilteredCandidates != 0 ? radio->filteredCandidates[0]
                                                       : 6;
        HVX_ASF_LOGF(5, "Radio (%d) No measured channel is allowed, keeping channel %d", radio->radioId, keep);
        radio->curChannel = keep;
        radio->curSecondaryChannel = 0;
    }
    radio->curChannelRssi = -120;
    if (bonded && radio->curSecondaryChannel != 0)
        HVX_ASF_LOGF(5, "Radio (%d) Chan Pair (%d, %d) Chosen", radio->radioId, radio->curChannel,
                     radio->curSecondaryChannel);
    else
        HVX_ASF_LOGF(5, "Radio (%d) Chan %d Chosen", radio->radioId, radio->curChannel);
    return 1;
}

int selectChannel(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    // Saved before any choice is made: applySelectedChannel compares old and new to decide on a
    // switch, and chooseChannel may fall back on the previous channel. Each call overwrites the
    // saved values.
    radio->prevChannel = radio->curChannel;
    radio->prevSecondaryChannel = radio->curSecondaryChannel;
    /* Dynamic bonding fell back to 20 MHz for a station that cannot bond:
     * no new choice takes a pair while such a station is associated. */
    bool keep20 = radio->channelBondingMode == 3 && radio->numNonCbSta > 0;
    if (keep20)
        HVX_ASF_LOGF(5, "Radio (%d) %d station(s) without channel bonding, choosing 20 MHz", radio->radioId,
                     radio->numNonCbSta);
    // A configured channel needs no measurement. The secondary is still withheld when bonding is
    // off or a station without bonding is associated.
    if (radio->channelSelectionType == 2) {
        radio->curChannel = radio->configuredChannel;
        radio->curChannelRssi = -120;
        radio->curSecondaryChannel =
            radio->channelBondingMode != 0 && !keep20 ? radio->configuredSecondaryChannel : 0;
    } else if (radio->channelBondingMode != 0 && !keep20) {
        // A failed bonded attempt has changed no channel, so the second call can start over for 20
        // MHz, where a choice is always made.
        if (!chooseChannel(arg, 1, 1))
            chooseChannel(arg, 0, 0);
    } else {
        chooseChannel(arg, 0, 0);
    }
    if (radio->channelBondingMode == 0 && radio->curChannel == radio->prevChannel)
        HVX_ASF_LOGF(5, "Radio (%d) Found the same Operating channel %d", radio->radioId, radio->curChannel);
    else if (radio->curChannel == radio->prevChannel && radio->curSecondaryChannel == radio->prevSecondaryChannel)
        HVX_ASF_LOGF(5, "Radio (%d) Found the same Operating channel pair (%d, %d)", radio->radioId, radio->curChannel,
                     radio->curSecondaryChannel);
    return 1;
}

/* ---- State family ---- */

namespace {

// The timer library hands back only a data pointer, so each timer has its own callback that adds
// the event id. That id must fit the callback's place in the table below.
void radChlSelPrdDfsTmrCb(void *data)
{
    radChlSelTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eRADCHLSEL_PRD_DFS_TMR);
}

void radChlSelSttChlSelTmrCb(void *data)
{
    radChlSelTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eRADCHLSEL_STT_CHL_SEL_TMR);
}

void radChlSelSwchChlTmrCb(void *data)
{
    radChlSelTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eRADCHLSEL_SWCH_CHL_TMR);
}

void radChlSelRdrDetTmrCb(void *data)
{
    radChlSelTmrExpiry(static_cast<tHvxVemEventArgs *>(data), eRADCHLSEL_RDR_DET_TMR);
}

} // namespace

// Indexed by VEM_EVENT_INDEX of the timer event, so the order here must follow the event order.
// The durations are starting values: startChlSelTimer overwrites them, which is why the table is
// not const.
tHvxVemFsmTimer radChlSelTimerTable[VEM_RADCHLSEL_NUM_TMRS] = {
    {radChlSelPrdDfsTmrCb, 10000, "RADCHLSELPRD_DFS_TMR"},
    {radChlSelSttChlSelTmrCb, 10000, "RADCHLSELSTT_CHL_SEL_TMR"},
    {radChlSelSwchChlTmrCb, 10000, "RADCHLSELSWCH_CHL_TMR"},
    {radChlSelRdrDetTmrCb, 10000, "RADCHLSELRDR_DET_TMR"},
};

namespace {

// The order must follow the state values, because the name is looked up by state; a swapped pair
// would only show up as wrong log lines.
constexpr std::array<const char *, RADCHLSEL_NUM_STATES> kRadChlSelStateNames = {
    "RADCHLSEL_INIT", "RADCHLSEL_WF_DFS_MEAS", "RADCHLSEL_WF_PRD_DFS_TMR", "RADCHLSEL_WF_SWCH_CHL_RSP"};

} // namespace

int getRadChlSelState(tHvxVemEventArgs *arg)
{
    return vemGetRadioState(arg, &tHvxVemRadContext::radChlSelState);
}

// The member pointer tells the shared helper which of the radio's states to change, so this
// machine's state stays apart from those of the radio's other machines.
void chgRadChlSelState(tHvxVemEventArgs *arg, int state)
{
    vemChgRadioState(arg, state, &tHvxVemRadContext::radChlSelState, kRadChlSelStateNames, "chgRadChlSelState", "Channel Selection ");
}

const char *getRadChlSelStateName(tHvxVemEventArgs *arg)
{
    return vemRadioStateName(arg, &tHvxVemRadContext::radChlSelState, kRadChlSelStateNames);
}

/* ---- Timers ---- */

int startRadChlSelTmr(tHvxAsfTimer **slots, uint32_t eventId, tHvxVemEventArgs *arg)
{
    return vemFsmTmrStart("RadChlSel", slots, VEM_RADCHLSEL_NUM_TMRS, VEM_EVENT_INDEX(eventId), radChlSelTimerTable,
                          arg);
}

// Hands back the argument the timer was holding; the caller then owns it and has to free it, as
// stopChlSelTimer does.
tHvxVemEventArgs *stopRadChlSelTmr(tHvxAsfTimer **slots, uint32_t eventId)
{
    return vemFsmTmrStop(slots, VEM_RADCHLSEL_NUM_TMRS, VEM_EVENT_INDEX(eventId));
}

int cancelRadChlSelTmr(tHvxAsfTimer **slots, uint32_t eventId)
{
    return vemFsmTmrCancel(slots, VEM_RADCHLSEL_NUM_TMRS, VEM_EVENT_INDEX(eventId));
}

// An expiry is turned into an event through sendRadChlSelTmrEvent, so the work is done by the
// table's handler and not in the callback.
void radChlSelTmrExpiry(tHvxVemEventArgs *arg, uint32_t eventId)
{
    vemFsmTmrExpiry(arg, eventId, 3, sendRadChlSelTmrEvent);
}

int sendRadChlSelTmrEvent(tHvxVemEventArgs *arg, uint32_t eventId)
{
    return vemPost(arg, eventId);
}

namespace {

void startChlSelTimer(tHvxVemEventArgs *arg, uint32_t eventId, uint32_t duration)
{
    // The timer gets its own copy, since handlers free their argument while the timer is still
    // running. If the copy fails, no timer is started.
    tHvxVemEventArgs *fresh = vemCopyArgs(arg);
    if (fresh == nullptr)
        return;
    // Has to be set before the start, which takes the duration from this table. The table is
    // shared by all radios, so the value is written anew for each start.
    radChlSelTimerTable[VEM_EVENT_INDEX(eventId)].duration = duration;
    vemFsmTmrStartOwned(fresh, startRadChlSelTmr, vemArgRadio(arg)->radChlSelTimers, eventId);
}

void stopChlSelTimer(tHvxVemEventArgs *arg, uint32_t eventId)
{
    // Frees the copy the timer held; the caller's own argument is not touched and remains the
    // caller's to free.
    freeEventArgs(stopRadChlSelTmr(vemArgRadio(arg)->radChlSelTimers, eventId));
}

// For handlers of the timer's own event: the argument being handled goes along, and the result
// tells logTimer whether to free it.
int cancelChlSelTimer(tHvxVemEventArgs *arg, uint32_t eventId)
{
    return vemFsmTmrCancelFor(vemArgRadio(arg)->radChlSelTimers, VEM_RADCHLSEL_NUM_TMRS, VEM_EVENT_INDEX(eventId), arg);
}

} // namespace

void startRadChlSelPrdDfsTmr(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    uint32_t period = radio->periodicDfsTmr != 0 ? static_cast<uint32_t>(radio->periodicDfsTmr) : 60000u;
    uint32_t first;
    // The random first run is used once: 60 seconds plus a random part, after which the flag is
    // cleared.
    if (radio->randomFirstDfs != 0) {
        first = 60000u + static_cast<uint32_t>(getRandRange(1, 60000));
        radio->randomFirstDfs = 0;
    } else {
        // The jitter shifts a single run. With a period of 300000 and a jitter of 7000 the timer
        // is set to 307000 and logged as 307 seconds, and later runs use 300000.
        first = period + static_cast<uint32_t>(radio->prdDfsJitter);
        radio->prdDfsJitter = 0;
    }
    HVX_ASF_LOGF(5, "Radio (%d) Starting Periodic DFS Timer Tmo %d (Secs)", radio->radioId,
                 static_cast<int>(first / 1000u));
    startChlSelTimer(arg, eRADCHLSEL_PRD_DFS_TMR, first);
    /* Every run after the first takes the plain period. */
    radChlSelTimerTable[0].duration = period;
    // The timer already started keeps its first delay and gets the plain period for what follows.
    // The slot is empty if the start failed, hence the test. Index 0 must remain the periodic
    // timer's slot.
    if (radio->radChlSelTimers[0] != nullptr)
        hvxAsfTimerSetDuration(radio->radChlSelTimers[0], period);
}

// Stop is for the case where another event ends the wait; the cancel function below is for
// handling the timer's own expiry.
void stopRadChlSelPrdDfsTmr(tHvxVemEventArgs *arg)
{
    stopChlSelTimer(arg, eRADCHLSEL_PRD_DFS_TMR);
}

int cancelRadChlSelPrdDfsTmr(tHvxVemEventArgs *arg)
{
    return cancelChlSelTimer(arg, eRADCHLSEL_PRD_DFS_TMR);
}

void startRadChlSelSttChlSelTmr(tHvxVemEventArgs *arg)
{
    HVX_ASF_LOGF(5, "Radio (%d) Starting Channel Select Timer", getEventArgsRadId(arg));
    // Ten seconds for the measurement report; after that the handler chooses with the data it has.
    startChlSelTimer(arg, eRADCHLSEL_STT_CHL_SEL_TMR, 10000);
}

void stopRadChlSelSttChlSelTmr(tHvxVemEventArgs *arg)
{
    stopChlSelTimer(arg, eRADCHLSEL_STT_CHL_SEL_TMR);
}

int cancelRadChlSelSttChlSelTmr(tHvxVemEventArgs *arg)
{
    return cancelChlSelTimer(arg, eRADCHLSEL_STT_CHL_SEL_TMR);
}

void startRadChlSelSwchChlTmr(tHvxVemEventArgs *arg)
{
    HVX_ASF_LOGF(5, "Radio (%d) Starting Switch Channel Timer", getEventArgsRadId(arg));
    // Ten seconds for the answer to a switch request. The success and failure handlers stop the
    // timer, and its expiry counts as no answer.
    startChlSelTimer(arg, eRADCHLSEL_SWCH_CHL_TMR, 10000);
}

void stopRadChlSelSwchChlTmr(tHvxVemEventArgs *arg)
{
    stopChlSelTimer(arg, eRADCHLSEL_SWCH_CHL_TMR);
}

int cancelRadChlSelSwchChlTmr(tHvxVemEventArgs *arg)
{
    return cancelChlSelTimer(arg, eRADCHLSEL_SWCH_CHL_TMR);
}

void startRadChlSelRdrDetTmr(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    HVX_ASF_LOGF(5, "Radio (%d) Starting Radar Detect Timer on Channel (%d)\n", radio->radioId, radio->curChannel);
    // Unlike the fixed waits, the length of the radar check comes from the radio context, in
    // milliseconds like the other durations.
    startChlSelTimer(arg, eRADCHLSEL_RDR_DET_TMR, static_cast<uint32_t>(radio->radarDetectTimeout));
}

void stopRadChlSelRdrDetTmr(tHvxVemEventArgs *arg)
{
    stopChlSelTimer(arg, eRADCHLSEL_RDR_DET_TMR);
}

// Called when the check has run out; a radar indication uses the stop function above instead, as
// the timer is then still pending.
int cancelRadChlSelRdrDetTmr(tHvxVemEventArgs *arg)
{
    return cancelChlSelTimer(arg, eRADCHLSEL_RDR_DET_TMR);
}
