// Messages of the authentication agent: security configuration, keys,
// station authorisation results and radio resets.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "hvxVemAaSendMsgs.h"
#include "hvxVemCfgSendMsgs.h"
#include "hvxVemReader.h"
#include "hvxVemStaContext.h"

namespace {

// Takes in the authentication agent's messages, updates the radio or station context they name and
// posts the matching event on the node. A handler that posts allocates the event arguments first,
// decodes the body, finds the context, copies what must last into it and then posts. Until the
// post it owns the arguments and frees them on every early return; afterwards it does not touch
// them. Decoded byte fields point into the message body, so they are good only while the body is.
// Radio resets post nothing here and call the reset directly.
tHvxVemEventArgs *takeArgs(tHvxVemNodeContext *node, const char *name)
{
    VEM_LOG(6, "--->Rcvd %s", name);
    tHvxVemEventArgs *args = allocEventArgs(node);
    if (!args)
        VEM_LOG(3, "Error(%d):Malloc error", errno);
    return args;
}

// A u16 length (at most max) and that many bytes, seen in place; logs
// `line` on a broken bound (none can break UINT16_MAX).
int decodeCounted(tHvxVemReader *r, tHvxVemBytes *out, int max, const char *line)
{
    // Cleared first, so a failed read leaves an empty field instead of a stale pointer.
    out->len = 0;
    out->bytes = nullptr;
    uint16_t len;
    if (vemGet16(r, &len))
        return -1;
    if (len > max) {
        VEM_LOG(3, line, len);
        return vemFail(r);
    }
    // The length comes from the message, so it is checked against what is left before the reader
    // moves: a length of 5 with 3 bytes left fails.
    if (vemLeft(r) < len)
        return vemFail(r);
    out->len = len;
    out->bytes = r->pos;
    r->pos += len;
    return 0;
}

// A u16 length, any, and that many bytes, of which the first `keep` are kept.
int decodeCut(tHvxVemReader *r, tHvxVemBytes *out, int keep, const char *what)
{
    // The null log line is never used, since a u16 length cannot exceed UINT16_MAX.
    if (decodeCounted(r, out, UINT16_MAX, nullptr))
        return -1;
    if (out->len > keep) {
        VEM_LOG(5, "%s of %d bytes, first %d kept", what, out->len, keep);
        // Only the reported length shrinks. The reader has already passed the whole field: with
        // keep 32, a field of 40 bytes reports 32 and the next read starts after all 40.
        out->len = (uint16_t)keep;
    }
    return 0;
}

// Points an event at a station. ctx is the station's context itself, while the AID and address are
// copied from it, so the event also carries the identity the station had when it was posted.
void designateSta(tHvxVemEventArgs *args, tHvxVemStaContext *sta)
{
    args->ctx = sta;
    args->radioIdx = sta->radioId;
    args->aid = sta->aid;
    memcpy(args->staMac, sta->staMac, 6);
}

// The station an agent message names by radio and AID, only when it still
// has the address the agent names: a late answer for a station that left
// must not reach the one that now holds its AID.
tHvxVemStaContext *matchSta(tHvxVemNodeContext *node, uint16_t radioId, uint16_t aid, const uint8_t mac[6])
{
    // For example, a station with AID 5 leaves and another is given AID 5: the lookup finds the
    // newcomer, and only the address comparison below keeps the old station's answer away from it.
    tHvxVemStaContext *sta = getStaContext(node, radioId, aid);
    if (!sta) {
        VEM_LOG(3, "No STA(%d, %d) Context Found", radioId, aid);
        return nullptr;
    }
    if (memcmp(sta->staMac, mac, 6) != 0) {
        char want[20];
        // The first hex text is copied out before hvxAsfHexStr runs again, so the log line does
        // not need the two calls to return separate buffers.
        snprintf(want, sizeof want, "%s", hvxAsfHexStr(mac, 6));
        VEM_LOG(3, "Station mismatch for STA(%d, %d), %s,%s", radioId, aid, hvxAsfHexStr(sta->staMac, 6), want);
        return nullptr;
    }
    return sta;
}

// Copies without a bound of its own: the destination must hold the maximum its decoder allows. The
// length test keeps memcpy away from a null pointer when the field is empty.
void keepBytes(uint8_t *to, const tHvxVemBytes &from)
{
    if (from.len)
        memcpy(to, from.bytes, from.len);
}

// A key block over the one before it: a shorter block would leave the old
// one's tail, key bytes among it, in the copy until it is freed.
template <size_t N> void keepKeyBlock(uint8_t (&to)[N], const tHvxVemBytes &from)
{
    // N is deduced from the array, so the whole of it is wiped, not just the old length.
    // explicit_bzero is used because the compiler may not drop it, as it could a plain memset.
    explicit_bzero(to, N);
    keepBytes(to, from);
}

// Reads radio, AID and address in message order. The || chain runs left to right and stops at the
// first failure, so the operands must not be reordered.
int decodeStaIds(tHvxVemReader *in, uint16_t *radioId, uint16_t *aid, uint8_t mac[6])
{
    return vemGet16(in, radioId) || vemGet16(in, aid) || vemGetBytes(in, mac, 6) ? -1 : 0;
}

} // namespace

// ---- decoders ----

int decodeKeyBlock(tHvxVemReader *in, tHvxVemBytes *block)
{
    // An oversized key block fails the whole message, unlike a group or user id, which is cut: a
    // shortened key would be a different key.
    return decodeCounted(in, block, HVX_VEM_MAX_KEY_BLOCK, "Invalid keyLength - %d");
}

int decodeGroup(tHvxVemReader *in, tHvxVemBytes *group)
{
    if (decodeCut(in, group, HVX_VEM_MAX_GROUP, "Group"))
        return -1;
    VEM_LOG(7, "Group Length - %d", group->len);
    // Logged as hex because the group is counted bytes without a terminating NUL. The length is
    // the one after cutting.
    VEM_LOG(7, "Group - %s", hvxAsfHexStr(group->bytes, group->len));
    return 0;
}

int decodeUserId(tHvxVemReader *in, tHvxVemBytes *userId)
{
    return decodeCut(in, userId, HVX_VEM_MAX_USER_ID, "UserId");
}

int decodeRadSecCfgRsp(tHvxVemReader *in, tHvxVemRadSecCfgRsp *msg)
{
    // Fields after the first failure are never filled in, so msg may be used only when this
    // returns 0.
    if (vemGet16(in, &msg->radioId) || vemGetBytes(in, msg->bssid, 6) ||
        decodeCounted(in, &msg->cfg, HVX_VEM_SEC_CFG_MAX, "Invalid macConfigLen - %d") ||
        decodeCounted(in, &msg->ie, HVX_VEM_MAX_AP_IE, "Invalid RSN IE Length - %d") || vemGet32(in, &msg->secMode))
        return -1;
    return 0;
}

int decodeBroadcastKey(tHvxVemReader *in, tHvxVemBroadcastKey *msg)
{
    return vemGet16(in, &msg->radioId) || decodeKeyBlock(in, &msg->keyBlock) ? -1 : 0;
}

int decodeStaAuthRsp(tHvxVemReader *in, tHvxVemStaAuthRsp *msg)
{
    // Here the AID and address come before the radio, so decodeStaIds, which expects the radio
    // first, cannot be used. All fields are required whatever the status says: a refusal with a
    // short body counts as malformed.
    if (vemGet16(in, &msg->aid) || vemGetBytes(in, msg->staMac, 6) || vemGet16(in, &msg->radioId) ||
        vemGet32(in, &msg->status) || decodeKeyBlock(in, &msg->keyBlock) || decodeGroup(in, &msg->group) ||
        vemGet32(in, &msg->cipher) || vemGet32(in, &msg->authType) || decodeUserId(in, &msg->userId))
        return -1;
    return 0;
}

int decodeStaAuthInd(tHvxVemReader *in, tHvxVemStaAuthInd *msg)
{
    return decodeStaIds(in, &msg->radioId, &msg->aid, msg->staMac) || decodeKeyBlock(in, &msg->keyBlock) ? -1 : 0;
}

int decodeStaUnAuthReq(tHvxVemReader *in, tHvxVemStaUnAuthReq *msg)
{
    return decodeStaIds(in, &msg->radioId, &msg->aid, msg->staMac);
}

int decodeStaDisassocCnf(tHvxVemReader *in, tHvxVemStaDisassocCnf *msg)
{
    return decodeStaIds(in, &msg->radioId, &msg->aid, msg->staMac) || vemGet32(in, &msg->status) ? -1 : 0;
}

// ---- handlers ----

int aaRadSecCfgRsp(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = takeArgs(node, "aaRadSecCfgRsp");
    if (!args)
        return -1;
    tHvxVemReader r = vemReader(body, bodyLen);
    tHvxVemRadSecCfgRsp m;
    if (decodeRadSecCfgRsp(&r, &m)) {
        VEM_LOG(3, "%s message malformed", "aaRadSecCfgRsp");
        freeEventArgs(args);
        return -1;
    }
    // The radio is found by its BSSID; the event then takes its index from the context found, not
    // from the message's radioId.
    tHvxVemRadContext *radio = getRadContextByBssid(node, m.bssid);
    if (!radio) {
        VEM_LOG(3, "No Radio (%s) Context Found", hvxAsfHexStr(m.bssid, 6));
        freeEventArgs(args);
        return -1;
    }
    OPENSSL_cleanse(radio->secCfg, sizeof radio->secCfg); // the old static WEP keys
    // Lengths and bytes are replaced together, before the event is posted, so its handling finds
    // the new configuration. The copies rely on the limits checked in decodeRadSecCfgRsp.
    radio->secCfgLen = m.cfg.len;
    keepBytes(radio->secCfg, m.cfg);
    radio->apIeLen = m.ie.len;
    keepBytes(radio->apIe, m.ie);
    radio->secMode = m.secMode;
    args->ctx = radio;
    args->radioIdx = radio->radioId;
    return vemPostEvent(node, eRADENBAP_SEC_CFG_SCSS, args) == 0 ? 1 : -1;
}

int aaBroadcastKey(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = takeArgs(node, "aaBroadcastKey");
    if (!args)
        return -1;
    tHvxVemReader r = vemReader(body, bodyLen);
    tHvxVemBroadcastKey m;
    if (decodeBroadcastKey(&r, &m)) {
        VEM_LOG(3, "%s message malformed", "aaBroadcastKey");
        freeEventArgs(args);
        return -1;
    }
    // Both bounds are needed before indexing: numRadios is the node's own count,
    // HVX_VEM_MAX_RADIOS the fixed limit. An index out of range returns 0, while a radio in range
    // without a context returns -1.
    if (m.radioId >= node->numRadios || m.radioId >= HVX_VEM_MAX_RADIOS) {
        VEM_LOG(3, "Invalid radioId %d", m.radioId);
        freeEventArgs(args);
        return 0;
    }
    tHvxVemRadContext *radio = node->radios[m.radioId];
    if (!radio) {
        VEM_LOG(3, "No Radio (%d) Context Found", m.radioId);
        freeEventArgs(args);
        return -1;
    }
    radio->bcastKeyLen = m.keyBlock.len;
    // The key must be in the context before the post, because the event carries only a pointer to
    // the radio and not the key.
    keepKeyBlock(radio->bcastKey, m.keyBlock);
    args->ctx = radio;
    args->radioIdx = radio->radioId;
    return vemPostEvent(node, eRAD_BCAST_KEY_IND, args) == 0 ? 1 : -1;
}

int aaStaAuthRsp(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = takeArgs(node, "aaStaAuthRsp");
    if (!args)
        return -1;
    tHvxVemReader r = vemReader(body, bodyLen);
    tHvxVemStaAuthRsp m;
    if (decodeStaAuthRsp(&r, &m)) {
        VEM_LOG(3, "%s message malformed", "aaStaAuthRsp");
        freeEventArgs(args);
        return -1;
    }
    tHvxVemStaContext *sta = matchSta(node, m.radioId, m.aid, m.staMac);
    if (!sta) {
        freeEventArgs(args);
        return -1;
    }
    designateSta(args, sta);
    // A refusal still posts an event, but leaves the station's stored key, group, cipher and user
    // id as they were.
    if (m.status != 0)
        return vemPostEvent(node, eSTAASC_AUTH_FAIL, args) == 0 ? 1 : -1;
    sta->keyBlockLen = m.keyBlock.len;
    keepKeyBlock(sta->keyBlock, m.keyBlock);
    sta->groupLen = m.group.len;
    // Unlike the key block, the group and user id are not wiped first, so bytes of a longer
    // earlier value can remain past the new length. Readers must go by groupLen and userIdLen.
    keepBytes(sta->group, m.group);
    sta->cipher = m.cipher;
    sta->authType = m.authType;
    sta->userIdLen = m.userId.len;
    keepBytes(sta->userId, m.userId);
    return vemPostEvent(node, eSTAASC_AUTH_SCSS, args) == 0 ? 1 : -1;
}

int aaStaAuthInd(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = takeArgs(node, "aaStaAuthInd");
    if (!args)
        return -1;
    tHvxVemReader r = vemReader(body, bodyLen);
    tHvxVemStaAuthInd m;
    if (decodeStaAuthInd(&r, &m)) {
        VEM_LOG(3, "%s message malformed", "aaStaAuthInd");
        freeEventArgs(args);
        return -1;
    }
    tHvxVemStaContext *sta = matchSta(node, m.radioId, m.aid, m.staMac);
    if (!sta) {
        freeEventArgs(args);
        return -1;
    }
    // Only the key block changes here; group, cipher and user id stay as an earlier aaStaAuthRsp
    // left them.
    sta->keyBlockLen = m.keyBlock.len;
    keepKeyBlock(sta->keyBlock, m.keyBlock);
    designateSta(args, sta);
    return vemPostEvent(node, eSTA_AA_STA_AUTH_IND, args) == 0 ? 1 : -1;
}

int aaStaUnAuthReq(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = takeArgs(node, "aaStaUnAuthReq");
    if (!args)
        return -1;
    tHvxVemReader r = vemReader(body, bodyLen);
    tHvxVemStaUnAuthReq m;
    if (decodeStaUnAuthReq(&r, &m)) {
        VEM_LOG(3, "%s message malformed", "aaStaUnAuthReq");
        freeEventArgs(args);
        return -1;
    }
    // matchSta is not used because its two failures need different treatment here: an unknown
    // station is answered at once, so the agent hears back, while an address mismatch is dropped
    // without an answer.
    tHvxVemStaContext *sta = getStaContext(node, m.radioId, m.aid);
    if (!sta) {
        VEM_LOG(3, "No STA(%d, %d) Context Found", m.radioId, m.aid);
        sendingStaUnAuthRsp(node, m.radioId, m.aid, m.staMac, 3);
        freeEventArgs(args);
        return -1;
    }
    if (memcmp(sta->staMac, m.staMac, 6) != 0) {
        VEM_LOG(3, "Station mismatch for STA(%d, %d), dropped", m.radioId, m.aid);
        freeEventArgs(args);
        return -1;
    }
    designateSta(args, sta);
    // No answer is sent from here when the station is found; the request goes on as an event.
    return vemPostEvent(node, eSTA_AA_UN_AUTH_REQ, args) == 0 ? 1 : -1;
}

int aaStaDisassocCnf(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = takeArgs(node, "aaStaDisassocCnf");
    if (!args)
        return -1;
    tHvxVemReader r = vemReader(body, bodyLen);
    tHvxVemStaDisassocCnf m;
    // The outcome is only the return value: 1 when the station still has a context, -1 otherwise.
    // No event is posted, so the arguments are freed on every path.
    int found = -1;
    if (decodeStaDisassocCnf(&r, &m)) {
        VEM_LOG(3, "%s message malformed", "aaStaDisassocCnf");
    } else if (!getStaContext(node, m.radioId, m.aid)) {
        // Logged at level 6 and not 3 as in the other handlers: a station already gone when its
        // disassociation is confirmed is no error.
        VEM_LOG(6, "No STA(%d, %d) Context Found", m.radioId, m.aid);
    } else {
        found = 1;
    }
    freeEventArgs(args);
    return found;
}

// Resets a radio only if it exists, acts as an access point and is administratively up; any other
// is passed over silently, so callers may hand in an empty slot.
static void resetApRadio(tHvxVemNodeContext *node, tHvxVemRadContext *radio, int reason)
{
    if (!radio || radio->curPersona != eVEM_AP || radio->adminStatus != 1)
        return;
    // These arguments live on the stack and are valid only during the call, so they must never be
    // posted or freed. Zeroing clears the fields not set below, and aid -1 says that no station is
    // meant.
    tHvxVemEventArgs tmp;
    memset(&tmp, 0, sizeof tmp);
    tmp.node = node;
    tmp.ctx = radio;
    tmp.radioIdx = radio->radioId;
    tmp.aid = -1;
    radResetRadio(&tmp, reason);
}

// The body is ignored, and the result is 1 even when no radio qualified for a reset.
int aaRstAllRadInd(tHvxVemNodeContext *node, const uint8_t *, int)
{
    VEM_LOG(5, "--->Rcvd %s", "aaRstAllRadInd");
    for (int i = 0; i < node->numRadios && i < HVX_VEM_MAX_RADIOS; i++)
        resetApRadio(node, node->radios[i], RAD_RESET_GENERIC);
    return 1;
}

int aaRstRadInd(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    VEM_LOG(5, "--->Rcvd %s", "aaRstRadInd");
    tHvxVemReader r = vemReader(body, bodyLen);
    uint16_t radioId;
    uint32_t reason;
    // The reason must be present for the message to be accepted, but the reset is always made with
    // RAD_RESET_BY_AA. A malformed body returns 0 here, not -1 as in the handlers that post
    // events.
    if (vemGet16(&r, &radioId) || vemGet32(&r, &reason)) {
        VEM_LOG(3, "%s message malformed", "aaRstRadInd");
        return 0;
    }
    if (radioId >= node->numRadios || radioId >= HVX_VEM_MAX_RADIOS) {
        VEM_LOG(3, "Invalid Radio %d ", radioId);
        return 0;
    }
    resetApRadio(node, node->radios[radioId], RAD_RESET_BY_AA);
    return 1;
}
