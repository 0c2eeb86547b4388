// Answers of the kernel module on channel 18.
#include <errno.h>
#include <string.h>

#include "hvxVemNsSendMsgs.h"
#include "hvxVemReader.h"
#include "hvxVemStaContext.h"

// Turns the kernel module's answers about line ports and station filters into events for the radio
// and association state machines. Both handlers allocate the event arguments first, read the
// transaction id and status through one shared reader that refuses a short body, and find the
// context the id names. The id is the one the request carried: the radio in bits 16 to 23, and a
// line port marker or the AID in the low 16 bits. The arguments are then either posted with the
// event or freed, so each new early return needs its own freeEventArgs.
static bool readAnswer(const char *name, const uint8_t *body, int bodyLen, uint32_t *transId, uint32_t *status)
{
    tHvxVemReader r = vemReader(body, bodyLen);
    if (vemGet32(&r, transId) || vemGet32(&r, status)) {
        VEM_LOG(3, "%s message too short", name);
        return false;
    }
    return true;
}

void bridgePolicyRsp(uint8_t, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    VEM_LOG(6, "--->Rcvd %s", "bridgePolicyRsp");
    tHvxVemEventArgs *args = allocEventArgs(node);
    if (!args) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        return;
    }
    uint32_t transId, status;
    if (!readAnswer("bridgePolicyRsp", body, bodyLen, &transId, &status)) {
        freeEventArgs(args);
        return;
    }
    // The radio comes from the echoed id, not from the device index, which is ignored. 0x00020001
    // means radio 2 with marker 1.
    int radioIdx = (int)((transId >> 16) & 0xFF);
    tHvxVemRadContext *radio =
        radioIdx < node->numRadios && radioIdx < HVX_VEM_MAX_RADIOS ? node->radios[radioIdx] : nullptr;
    if (!radio) {
        VEM_LOG(3, "No Radio Context Found");
        freeEventArgs(args);
        return;
    }
    // sendAddLinePortReq sends marker 1 and sendDelLinePortReq sends 0, so the answer to a delete
    // ends in the branch that ignores it.
    if ((transId & 0xFFFF) == 1) {
        if (radio->curPersona == eVEM_AP) {
            args->ctx = radio;
            args->radioIdx = radio->radioId;
            vemPostEvent(node, status == 0 ? eRADENBAP_ADD_LN_PT_SCSS : eRADENBAP_ADD_LN_PT_FAIL, args);
            return;
        }
        VEM_LOG(3, "Radio (%d) Unknown Persona", radio->radioId);
    } else {
        VEM_LOG(6, "Ignoring this message");
    }
    freeEventArgs(args);
}

// Entry for callers without a sequence number. It passes 1, which skips the station tag check;
// vemStaSeqTag never yields 1, so the two cannot be confused.
void bridgeRsp(uint8_t devIndex, uint16_t msgType, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    bridgeRspTagged(devIndex, msgType, node, body, bodyLen, 1);
}

void bridgeRspTagged(uint8_t, uint16_t msgType, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen,
                     uint32_t seq)
{
    bool set = msgType == eNS_FIL_SET_AUTH_SPEC_RSP;
    VEM_LOG(6, "--->Rcvd %s - %s", "bridgeRsp", set ? "eNS_FIL_SET_AUTH_SPEC_RSP" : "eNS_FIL_DEL_AUTH_SPEC_RSP");
    tHvxVemEventArgs *args = allocEventArgs(node);
    if (!args) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        return;
    }
    uint32_t transId, status;
    if (!readAnswer("bridgeRsp", body, bodyLen, &transId, &status)) {
        freeEventArgs(args);
        return;
    }
    int radioIdx = (int)((transId >> 16) & 0xFF);
    int aid = (int)(transId & 0xFFFF);
    tHvxVemStaContext *sta = getStaContext(node, radioIdx, aid);
    // Only a set answer is logged here; for a delete a station that is already gone is nothing
    // unusual.
    if (!sta) {
        if (set)
            VEM_LOG(5, "SET AUTH SPEC RSP, No STA(%d, %d) Context Found", radioIdx, aid);
        freeEventArgs(args);
        return;
    }
    // A delete answer moves no state machine, so it ends here.
    if (!set) {
        freeEventArgs(args);
        return;
    }
    // The body names the station by AID only; the echoed tag names its
    // address. A late answer for a departed station is not taken for the one
    // that now holds the AID, nor is one the association machine no longer
    // waits for.
    if (seq != 1 && seq != vemStaSeqTag(sta->staMac)) {
        VEM_LOG(3, "SET AUTH SPEC RSP for STA(%d, %d) names another station, dropped", radioIdx, aid);
        freeEventArgs(args);
        return;
    }
    if (sta->staAscState != STAASC_WF_ATHRZ_RSP) {
        VEM_LOG(3, "SET AUTH SPEC RSP for STA(%d, %d) not awaited, dropped", radioIdx, aid);
        freeEventArgs(args);
        return;
    }
    // Filled from the context that passed the checks, not from the message.
    args->ctx = sta;
    args->radioIdx = sta->radioId;
    args->aid = sta->aid;
    memcpy(args->staMac, sta->staMac, 6);
    if (status != 0)
        VEM_LOG(3, "NS Fil Response Failed STA(%d, %d) - StatusCode - %d", radioIdx, aid, (int)status);
    vemPostEvent(node, status == 0 ? eSTAASC_ATHRZ_SCSS : eSTAASC_ATHRZ_FAIL, args);
}
