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

tHvxVemEventArgs *takeArgs(tHvxVemNodeContext *node, const char *name)
{
    VEM_LOG(6, "--->Rcvd %s", name);
    tHvxVemEventArgs *args = allocEventArgs(node);
    if (!args)
        VEM_LOG(3, "Error(%d):Malloc error", errno);
    return args;
}

// A u16 length (at most max) and that many bytes; logs `line` on a broken bound.
int decodeCounted(tHvxVemReader *r, uint16_t *len, uint8_t *out, int max, const char *line)
{
    if (vemGet16(r, len))
        return -1;
    if (*len > max) {
        VEM_LOG(3, line, *len);
        return vemFail(r);
    }
    return vemGetBytes(r, out, *len);
}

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
    tHvxVemStaContext *sta = getStaContext(node, radioId, aid);
    if (!sta) {
        VEM_LOG(3, "No STA(%d, %d) Context Found", radioId, aid);
        return nullptr;
    }
    if (memcmp(sta->staMac, mac, 6) != 0) {
        char want[20];
        snprintf(want, sizeof want, "%s", hvxAsfHexStr(mac, 6));
        VEM_LOG(3, "Station mismatch for STA(%d, %d), %s,%s", radioId, aid, hvxAsfHexStr(sta->staMac, 6), want);
        return nullptr;
    }
    return sta;
}

} // namespace

int decodeKeyBlock(tHvxVemReader *r, uint16_t *len, uint8_t *out)
{
    return decodeCounted(r, len, out, HVX_VEM_MAX_KEY_BLOCK, "Invalid keyLength - %d");
}

int aaRadSecCfgRsp(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = takeArgs(node, "aaRadSecCfgRsp");
    if (!args)
        return -1;
    tHvxVemReader r = vemReader(body, bodyLen);
    uint16_t radioId, cfgLen, ieLen;
    uint8_t bssid[6];
    uint8_t cfg[HVX_VEM_SEC_CFG_MAX];
    tVemWipeOnExit wipeCfg{cfg, sizeof cfg}; // static WEP keys travel in it
    uint8_t ie[HVX_VEM_MAX_AP_IE];
    uint32_t secMode;
    bool ok = !vemGet16(&r, &radioId) && !vemGetBytes(&r, bssid, 6) &&
              !decodeCounted(&r, &cfgLen, cfg, HVX_VEM_SEC_CFG_MAX, "Invalid macConfigLen - %d") &&
              !decodeCounted(&r, &ieLen, ie, HVX_VEM_MAX_AP_IE, "Invalid RSN IE Length - %d") &&
              !vemGet32(&r, &secMode);
    if (!ok) {
        VEM_LOG(3, "%s message malformed", "aaRadSecCfgRsp");
        freeEventArgs(args);
        return -1;
    }
    tHvxVemRadContext *radio = getRadContextByBssid(node, bssid);
    if (!radio) {
        VEM_LOG(3, "No Radio (%s) Context Found", hvxAsfHexStr(bssid, 6));
        freeEventArgs(args);
        return -1;
    }
    OPENSSL_cleanse(radio->secCfg, sizeof radio->secCfg);
    radio->secCfgLen = cfgLen;
    memcpy(radio->secCfg, cfg, cfgLen);
    radio->apIeLen = ieLen;
    memcpy(radio->apIe, ie, ieLen);
    radio->secMode = secMode;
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
    uint16_t radioId, keyLen;
    uint8_t key[HVX_VEM_MAX_KEY_BLOCK];
    tVemWipeOnExit wipeKey{key, sizeof key};
    if (vemGet16(&r, &radioId) || decodeKeyBlock(&r, &keyLen, key)) {
        VEM_LOG(3, "%s message malformed", "aaBroadcastKey");
        freeEventArgs(args);
        return -1;
    }
    if (radioId >= node->numRadios || radioId >= HVX_VEM_MAX_RADIOS) {
        VEM_LOG(3, "Invalid radioId %d", radioId);
        freeEventArgs(args);
        return 0;
    }
    tHvxVemRadContext *radio = node->radios[radioId];
    if (!radio) {
        VEM_LOG(3, "No Radio (%d) Context Found", radioId);
        freeEventArgs(args);
        return -1;
    }
    radio->bcastKeyLen = keyLen;
    memcpy(radio->bcastKey, key, keyLen);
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
    uint16_t aid, radioId, keyLen, groupLen, userLen;
    uint8_t mac[6];
    uint32_t status, cipher, authType;
    uint8_t key[HVX_VEM_MAX_KEY_BLOCK], group[HVX_VEM_MAX_GROUP], user[HVX_VEM_MAX_USER_ID];
    tVemWipeOnExit wipeKey{key, sizeof key};
    bool ok = !vemGet16(&r, &aid) && !vemGetBytes(&r, mac, 6) && !vemGet16(&r, &radioId) &&
              !vemGet32(&r, &status) && !decodeKeyBlock(&r, &keyLen, key) &&
              !decodeCounted(&r, &groupLen, group, HVX_VEM_MAX_GROUP, "Invalid Group Length - %d");
    if (ok) {
        VEM_LOG(7, "Group Length - %d", groupLen);
        VEM_LOG(7, "Group - %s", hvxAsfHexStr(group, groupLen));
        ok = !vemGet32(&r, &cipher) && !vemGet32(&r, &authType) &&
             !decodeCounted(&r, &userLen, user, HVX_VEM_MAX_USER_ID, "Invalid UserId Length - %d");
    }
    if (!ok) {
        VEM_LOG(3, "%s message malformed", "aaStaAuthRsp");
        freeEventArgs(args);
        return -1;
    }
    tHvxVemStaContext *sta = matchSta(node, radioId, aid, mac);
    if (!sta) {
        freeEventArgs(args);
        return -1;
    }
    designateSta(args, sta);
    if (status != 0)
        return vemPostEvent(node, eSTAASC_AUTH_FAIL, args) == 0 ? 1 : -1;
    sta->keyBlockLen = keyLen;
    memcpy(sta->keyBlock, key, keyLen);
    sta->groupLen = groupLen;
    memcpy(sta->group, group, groupLen);
    sta->cipher = cipher;
    sta->authType = authType;
    sta->userIdLen = userLen;
    memcpy(sta->userId, user, userLen);
    return vemPostEvent(node, eSTAASC_AUTH_SCSS, args) == 0 ? 1 : -1;
}

int aaStaAuthInd(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = takeArgs(node, "aaStaAuthInd");
    if (!args)
        return -1;
    tHvxVemReader r = vemReader(body, bodyLen);
    uint16_t radioId, aid, keyLen;
    uint8_t mac[6];
    uint8_t key[HVX_VEM_MAX_KEY_BLOCK];
    tVemWipeOnExit wipeKey{key, sizeof key};
    if (vemGet16(&r, &radioId) || vemGet16(&r, &aid) || vemGetBytes(&r, mac, 6) || decodeKeyBlock(&r, &keyLen, key)) {
        VEM_LOG(3, "%s message malformed", "aaStaAuthInd");
        freeEventArgs(args);
        return -1;
    }
    tHvxVemStaContext *sta = matchSta(node, radioId, aid, mac);
    if (!sta) {
        freeEventArgs(args);
        return -1;
    }
    sta->keyBlockLen = keyLen;
    memcpy(sta->keyBlock, key, keyLen);
    designateSta(args, sta);
    return vemPostEvent(node, eSTA_AA_STA_AUTH_IND, args) == 0 ? 1 : -1;
}

int aaStaUnAuthReq(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = takeArgs(node, "aaStaUnAuthReq");
    if (!args)
        return -1;
    tHvxVemReader r = vemReader(body, bodyLen);
    uint16_t radioId, aid;
    uint8_t mac[6];
    if (vemGet16(&r, &radioId) || vemGet16(&r, &aid) || vemGetBytes(&r, mac, 6)) {
        VEM_LOG(3, "%s message malformed", "aaStaUnAuthReq");
        freeEventArgs(args);
        return -1;
    }
    tHvxVemStaContext *sta = getStaContext(node, radioId, aid);
    if (!sta) {
        VEM_LOG(3, "No STA(%d, %d) Context Found", radioId, aid);
        sendingStaUnAuthRsp(node, radioId, aid, mac, 3);
        freeEventArgs(args);
        return -1;
    }
    if (memcmp(sta->staMac, mac, 6) != 0) {
        VEM_LOG(3, "Station mismatch for STA(%d, %d), dropped", radioId, aid);
        freeEventArgs(args);
        return -1;
    }
    designateSta(args, sta);
    return vemPostEvent(node, eSTA_AA_UN_AUTH_REQ, args) == 0 ? 1 : -1;
}

static void resetApRadio(tHvxVemNodeContext *node, tHvxVemRadContext *radio, int reason)
{
    if (!radio || radio->curPersona != eVEM_AP || radio->adminStatus != 1)
        return;
    tHvxVemEventArgs tmp;
    memset(&tmp, 0, sizeof tmp);
    tmp.node = node;
    tmp.ctx = radio;
    tmp.radioIdx = radio->radioId;
    tmp.aid = -1;
    radResetRadio(&tmp, reason);
}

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
