/* Station contexts and the radio's two station indexes (AID table and
 * address hash): creation, lookup, removal and the station timers; the
 * station machine's state family. */
#include <string.h>

#include "hvxSsmKeyBlock.h"
#include "hvxVemAaSendMsgs.h"
#include "hvxVemNsSendMsgs.h"
#include "hvxVemStaMisc.h"

// Enters the station in both indexes first and fills in the fields afterwards. Each failure
// therefore has to undo what was already entered, free the context and release the argument, so a
// caller that gets -1 must not touch the argument again.
int initStaContext(tHvxVemEventArgs *arg, const tHvxVemSmeAssocInd *ind, const tHvxVemBssDescr *bssList, int,
                   int reassoc)
{
    tHvxVemNodeContext *node = arg->nodeCtx;
    HVX_ASF_LOGF(6, "In %s", "initStaContext");
    tHvxVemRadContext *radio = vemArgRadio(arg);
    int aid = ind->aid;
    // The same bounds as in getStaContext. AID 1, for example, is refused because the lowest
    // station AID is 2.
    if (radio == nullptr || aid < VEM_MIN_STA_AID || aid >= VEM_MAX_STA_AID) {
        /* Such a station could never be found again, nor freed. */
        HVX_ASF_LOGF(3, "Invalid Radio(%d)/Aid(%d)", arg->radioIdx, aid);
        freeEventArgs(arg);
        return -1;
    }
    // Overwriting the slot would lose the only AID reference to the station in it.
    // removeOlderStations is what empties such a slot beforehand.
    if (radio->staAidTable[aid] != nullptr) {
        HVX_ASF_LOGF(3, "STA(%d, %d) context still present, macaddr - %s", arg->radioIdx, aid,
                     hvxAsfHexStr(radio->staAidTable[aid]->staMac, 6));
        freeEventArgs(arg);
        return -1;
    }
    auto *sta = static_cast<tHvxVemStaContext *>(vemMalloc(node, sizeof(tHvxVemStaContext)));
    if (sta == nullptr) {
        vemLogMallocError();
        freeEventArgs(arg);
        return -1;
    }
    // Later code relies on the zeros: null timer slots mean no timer to stop, and assocCounted 0
    // means the station isn't yet in the association counters.
    memset(sta, 0, sizeof(*sta));
    radio->staAidTable[aid] = sta;
    memcpy(sta->staMac, ind->staMac, 6);
    if (reassoc)
        memcpy(sta->prevApMac, ind->prevApMac, 6);
    void *old = nullptr;
    // The insert reports an entry it displaced through old. A duplicate address therefore counts
    // as a failure even when the insert itself succeeded.
    if (radio->staHashTable == nullptr ||
        hvxAsfHashTableInsert(radio->staHashTable, sta->staMac, sta, &old) != 0 || old != nullptr) {
        HVX_ASF_LOGF(3, "Hash Table Insert error (%s)", hvxAsfHexStr(sta->staMac, 6));
        // Put back under the older context's own address, not under the one in the block that is
        // freed below.
        if (old != nullptr) /* the older station keeps its entry */
            hvxAsfHashTableInsert(radio->staHashTable, static_cast<tHvxVemStaContext *>(old)->staMac, old, &old);
        radio->staAidTable[aid] = nullptr;
        vemFree(node, sta);
        freeEventArgs(arg);
        return -1;
    }
    sta->staState = sta->staAscState = sta->staDascState = 0;
    sta->radioId = radio->radioId;
    sta->reassoc = reassoc ? 1 : 0;
    sta->aid = static_cast<uint8_t>(aid);
    sta->assocWord = ind->staIndex;
    sta->assocWord1Low = static_cast<uint8_t>(ind->assocWord1);
    sta->bpInd = static_cast<uint8_t>(ind->bpInd);
    sta->assocWord2Low = static_cast<uint8_t>(ind->assocWord2);
    sta->assocWord3 = ind->assocWord3;
    // The indication's authType is the 802.11 algorithm and goes to authAlg. The context's own
    // authType, the agent's, stays 0 here.
    sta->authAlg = ind->authType;
    // Lengths from the indication are cut to the size of the destination before the copy: an SSID
    // length of 40 would be stored as 32. The IE, the BSS count and the channel list below are
    // treated the same way.
    sta->ssidLen = ind->ssid.len > sizeof(sta->ssid) ? sizeof(sta->ssid) : ind->ssid.len;
    memcpy(sta->ssid, ind->ssid.bytes, sta->ssidLen);
    sta->ieLen = ind->rsnIe.len > sizeof(sta->rsnIe) ? sizeof(sta->rsnIe) : ind->rsnIe.len;
    memcpy(sta->rsnIe, ind->rsnIe.bytes, sta->ieLen);
    sta->numBss = ind->numBss > HVX_VEM_MAX_BSS ? HVX_VEM_MAX_BSS : ind->numBss;
    sta->capInfo = ind->assocFlags;
    sta->dot11bSta = static_cast<uint8_t>(ind->dot11bSta);
    sta->cbFlag = ind->assocByte;
    // This flag tells that the optional values are present. Without it the power limits and the
    // channel list stay zero.
    if (sta->capInfo & 0x0100) {
        sta->pwrCapMin = ind->optByte1;
        sta->pwrCapMax = ind->optByte2;
        sta->numSuppChanBytes =
            ind->optList.count > sizeof(sta->suppChan) ? sizeof(sta->suppChan) : ind->optList.count;
        memcpy(sta->suppChan, ind->optList.bytes, sta->numSuppChanBytes);
    }
    if (sta->numBss != 0) {
        sta->bssList = static_cast<tHvxVemBssDescr *>(vemMalloc(node, sta->numBss * sizeof(tHvxVemBssDescr)));
        // A nonzero count without a list is treated like a failed allocation, since there would be
        // nothing to copy.
        if (sta->bssList == nullptr || bssList == nullptr) {
            HVX_ASF_LOGF(3, "BssList Malloc Error (%s)", hvxAsfHexStr(sta->staMac, 6));
            vemFree(node, sta->bssList);
            void *value = nullptr;
            // Both index entries go before the context is freed, or they would lead to released
            // memory.
            hvxAsfHashTableRemove(radio->staHashTable, sta->staMac, &value);
            radio->staAidTable[aid] = nullptr;
            vemFree(node, sta);
            freeEventArgs(arg);
            return -1;
        }
        // Copies the capped count, so the caller's list must hold at least that many entries.
        memcpy(sta->bssList, bssList, sta->numBss * sizeof(tHvxVemBssDescr));
    }
    HVX_ASF_LOGF(6, "Created STA(%d) context, macaddr - %s", aid, hvxAsfHexStr(sta->staMac, 6));
    // Counted only once nothing can fail any more, so the error paths above have no counter to put
    // back.
    radio->numSta++;
    // From here on the argument designates the station instead of the radio.
    arg->objCtx = sta;
    arg->radioIdx = radio->radioId;
    arg->aid = aid;
    memcpy(arg->staMac, sta->staMac, 6);
    return 0;
}

// The radio index is checked against both the configured number and the array size. Null also
// stands for an absent radio or a free AID. The context stays owned by the radio's tables.
tHvxVemStaContext *getStaContext(tHvxVemNodeContext *node, int radioIdx, int aid)
{
    if (radioIdx < 0 || radioIdx >= node->numRadios || radioIdx >= HVX_VEM_MAX_RADIOS || aid < VEM_MIN_STA_AID ||
        aid >= VEM_MAX_STA_AID) {
        HVX_ASF_LOGF(6, "Invalid Radio(%d)/Aid(%d)", radioIdx, aid);
        return nullptr;
    }
    tHvxVemRadContext *radio = node->radios[radioIdx];
    return radio ? radio->staAidTable[aid] : nullptr;
}

// The argument must designate a station. cleanUpStaContext calls this before it lowers the
// counters, so a Disassoc line still includes the departing station in its count.
void logStaAssoc(tHvxVemEventArgs *arg, int assoc)
{
    tHvxVemStaContext *sta = vemArgSta(arg);
    tHvxVemNodeContext *node = arg->nodeCtx;
    const char *stateName = staStateNameOf(sta->staState);
    HVX_ASF_LOGF(5, "%s:Station (%d, %d) MacAddr %s, AssocCnt %d(%d), state %s, Event(%d) Clean(%d)",
                 assoc ? "Assoc" : "Disassoc", sta->radioId, sta->aid, hvxAsfHexStr(sta->staMac, 6), node->numAssoc,
                 node->totalAssoc, stateName, node->numEventArgs, node->numEventArgsCleaned);
}

// Empties the timer slots of both machines before the context that contains them goes away.
void freeStaTimers(tHvxVemEventArgs *arg)
{
    tHvxVemStaContext *sta = vemArgSta(arg);
    tHvxVemNodeContext *node = arg->nodeCtx;
    if (node->header != VEM_GUARD_WORD && node->footer != VEM_GUARD_WORD) {
        HVX_ASF_LOGF(3, "Timer Area is no good for STA(%d, %d0 %s", sta->radioId, sta->aid,
                     hvxAsfHexStr(sta->staMac, 6));
        return;
    }
    for (unsigned i = 0; i < VEM_STAASC_NUM_TMRS; i++) {
        if (sta->staAscTimers[i] == nullptr)
            continue;
        HVX_ASF_LOGF(5, "StaAscTimer - Freeing Timer %s for STA(%d, %d)", staAscTimerTable[i].name, sta->radioId,
                     sta->aid);
        tHvxVemEventArgs *held = stopStaAscTmr(sta->staAscTimers, i);
        // The held argument may be the one the caller is working with. That one is only marked as
        // no longer the timer's, as freeing it would pull it from under the caller.
        if (held != arg)
            freeEventArgs(held);
        else
            arg->timerOwned = 0;
    }
    for (unsigned i = 0; i < VEM_STADASC_NUM_TMRS; i++) {
        if (sta->staDascTimers[i] == nullptr)
            continue;
        HVX_ASF_LOGF(5, "StaDascTimer - Freeing Timer %s for STA(%d, %d)", staDascTimerTable[i].name, sta->radioId,
                     sta->aid);
        // The slot number is passed where an event id is expected, which relies on VEM_EVENT_INDEX
        // leaving such a small number unchanged.
        tHvxVemEventArgs *held = stopStaDascTmr(sta->staDascTimers, i);
        if (held != arg)
            freeEventArgs(held);
        else
            arg->timerOwned = 0;
    }
}

// Takes the station out of the indexes, the timers and the counters, then frees it. The argument
// stays with the caller, but its objCtx isn't cleared: it has to be repointed before the argument
// is used for a station or radio again.
int cleanUpStaContext(tHvxVemEventArgs *arg)
{
    tHvxVemStaContext *sta = vemArgSta(arg);
    tHvxVemNodeContext *node = arg->nodeCtx;
    if (sta == nullptr || sta->radioId >= HVX_VEM_MAX_RADIOS || node->radios[sta->radioId] == nullptr)
        return 0;
    tHvxVemRadContext *radio = node->radios[sta->radioId];
    HVX_ASF_LOGF(6, "In %s", "cleanUpStaContext");
    logStaAssoc(arg, 0);
    void *value = nullptr;
    // The entry is removed only if it leads to this very context, so another station registered
    // under the same address keeps its own. A failure is logged and the cleanup goes on.
    if (radio->staHashTable == nullptr || hvxAsfHashTableLookup(radio->staHashTable, sta->staMac, &value) != 0 ||
        value != sta || hvxAsfHashTableRemove(radio->staHashTable, sta->staMac, &value) != 0)
        HVX_ASF_LOGF(3, "Unable to remove Hash Table entry");
    freeStaTimers(arg);
    if (sta->staAscState != 0) {
        HVX_ASF_LOGF(5, "CleanUp STA Asc State from %s", staAscStateNameOf(sta->staAscState));
        sta->staAscState = 0;
    }
    // The same ownership check as for the hash entry: a slot that holds another context is left
    // alone.
    if (radio->staAidTable[sta->aid] == sta)
        radio->staAidTable[sta->aid] = nullptr;
    radio->numSta--;
    HVX_ASF_LOGF(6, "Freed STA(%d, %d) context, macaddr - %s", sta->radioId, sta->aid, hvxAsfHexStr(sta->staMac, 6));
    // Only a station that was counted in is counted out. With cbFlag 0 and bpInd 1, for example,
    // numAssoc and numNonCbSta drop while numAssocSta stays.
    if (sta->assocCounted == 1) {
        node->numAssoc--;
        if (sta->cbFlag == 0)
            radio->numNonCbSta--;
        if (sta->bpInd != 1)
            radio->numAssocSta--;
    }
    // Has to come before the wipe below, which also clears the bssList pointer.
    if (sta->numBss != 0)
        vemFree(node, sta->bssList);
    // explicit_bzero, because the compiler may drop a plain memset on memory that is about to be
    // freed.
    explicit_bzero(sta, sizeof *sta); // its key block
    vemFree(node, sta);
    return 0;
}

int cleanUpAllStaContexts(tHvxVemEventArgs *arg)
{
    tHvxVemRadContext *radio = vemArgRadio(arg);
    if (radio == nullptr)
        return 0;
    if (radio->numSta != 0)
        HVX_ASF_LOGF(5, "Radio (%d) CleanUp all Station contexts, Total STAs %d", radio->radioId, radio->numSta);
    // Walks the AID table, where each cleanup clears just its own slot, so removing stations
    // during the loop doesn't disturb it.
    for (int aid = 0; aid < VEM_MAX_STA_AID; aid++) {
        if (radio->staAidTable[aid] == nullptr)
            continue;
        arg->objCtx = radio->staAidTable[aid];
        cleanUpStaContext(arg);
    }
    // The last cleanup left objCtx on a freed station, so the argument is set back to the radio it
    // came with.
    arg->objCtx = radio;
    return 0;
}

// Gives the station a key block that names a cipher but carries no key.
void setStaStaticKeyBlock(tHvxVemEventArgs *arg)
{
    tHvxVemStaContext *sta = vemArgSta(arg);
    tHvxVemNodeContext *node = arg->nodeCtx;
    uint32_t cipher = 0;
    // The cipher code follows the node's settings: with encryption type 1, a wepKeyLen of 13 gives
    // 2 and a length of 5 gives 1. With another encryption type it stays 0.
    if (node->aaEncryptType == 1)
        cipher = node->wepKeyLen == 13 ? 2 : 1;
    tHvxKeyBlock kb{};
    kb.cipherCode = cipher;
    uint8_t block[2 + HVX_KEY_BLOCK_NO_KEY];
    hvxSsmPutKeyBlock(block, (int)sizeof block, &kb);
    explicit_bzero(sta->keyBlock, sizeof sta->keyBlock); // a longer block's tail would stay
    // The first two bytes of the built block are skipped, and the length is the one
    // hvxSsmPutKeyBlock leaves in kb.
    memcpy(sta->keyBlock, block + 2, kb.blockLen);
    sta->keyBlockLen = kb.blockLen;
}

namespace {

// Works with an argument on the stack, since no event brought one for the older station. It must
// not be posted or freed, which holds here because cleanUpStaContext leaves its argument alone.
void removeOne(tHvxVemNodeContext *node, tHvxVemRadContext *radio, tHvxVemStaContext *sta)
{
    tHvxVemEventArgs staArg;
    memset(&staArg, 0, sizeof(staArg));
    staArg.inUse = 1;
    staArg.nodeCtx = node;
    staArg.objCtx = sta;
    staArg.radioIdx = radio->radioId;
    staArg.aid = sta->aid;
    memcpy(staArg.staMac, sta->staMac, 6);
    // Both messages are sent while the context still exists, as the argument leads to the station
    // through objCtx.
    sendNsFilReq(&staArg, eNS_FIL_DEL_AUTH_SPEC_REQ, 0);
    sendAaDisassocInd(&staArg, 0);
    cleanUpStaContext(&staArg);
}

} // namespace

// Looks the station up by AID and by address before removing anything, so a context found both
// ways is removed once. If AID 5 belongs to one station and the address to another at AID 7, both
// go and the result is 2.
int removeOlderStations(tHvxVemNodeContext *node, int radioIdx, int aid, const uint8_t *mac)
{
    if (radioIdx < 0 || radioIdx >= HVX_VEM_MAX_RADIOS || node->radios[radioIdx] == nullptr)
        return 0;
    tHvxVemRadContext *radio = node->radios[radioIdx];
    tHvxVemStaContext *byAid = nullptr;
    // An AID out of range only skips this lookup. The address is still checked.
    if (aid >= VEM_MIN_STA_AID && aid < VEM_MAX_STA_AID)
        byAid = radio->staAidTable[aid];
    void *value = nullptr;
    tHvxVemStaContext *byMac = nullptr;
    if (radio->staHashTable != nullptr && hvxAsfHashTableLookup(radio->staHashTable, mac, &value) == 0) {
        byMac = static_cast<tHvxVemStaContext *>(value);
        if (byMac != byAid)
            HVX_ASF_LOGF(6, "Station instance found in HashTable");
    }
    int removed = 0;
    if (byAid != nullptr) {
        removeOne(node, radio, byAid);
        removed++;
    }
    /* The address may name another station than the AID: it goes too, or
     * it would keep an AID slot that no index leads back to. */
    if (byMac != nullptr && byMac != byAid) {
        removeOne(node, radio, byMac);
        removed++;
    }
    return removed;
}

/* ---- State family ---- */

namespace {

// Indexed by state value, so the names must keep the order of the state enum.
constexpr std::array<const char *, STA_NUM_STATES> kStaStateNames = {"STA_INIT", "STA_ASC_AUTH_PRGS", "STA_ASC_AUTH",
                                                                      "STA_DIS_ASC_PRGS"};

} // namespace

const char *staStateNameOf(int state)
{
    return vemStateName(kStaStateNames, state);
}

// Gives -1 when the argument designates no valid station.
int getStaState(tHvxVemEventArgs *arg)
{
    tHvxVemStaContext *sta = vemCheckStaArg(arg);
    return sta ? sta->staState : -1;
}

// Only stores and logs the state, without checking whether the transition makes sense. The
// argument must designate a station.
void chgStaState(tHvxVemEventArgs *arg, int state)
{
    // A negative value is refused here because the uint8_t field would turn it into a large
    // positive state.
    if (state < 0) {
        HVX_ASF_LOGF(3, "Invalid State in %s", "chgStaState");
        return;
    }
    tHvxVemStaContext *sta = vemArgSta(arg);
    sta->staState = static_cast<uint8_t>(state);
    HVX_ASF_LOGF(6, "Changing Station (%d, %d) State to %s - D(%d), E(%d)", arg->radioIdx, arg->aid,
                 staStateNameOf(state), VEM_D_COUNT(arg->nodeCtx), VEM_E_COUNT(arg->nodeCtx));
}

// Copes with an argument without a station, so it can be used when logging an event that arrived
// too late.
const char *getStaStateName(tHvxVemEventArgs *arg)
{
    tHvxVemStaContext *sta = vemArgSta(arg);
    return staStateNameOf(sta ? sta->staState : -1);
}
