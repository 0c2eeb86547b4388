// MAC configuration answers on channel 19.
#include <errno.h>

#include "hvxVemCfgSendMsgs.h"
#include "hvxVemRadContext.h"
#include "hvxVemReader.h"

// Takes an argument and designates the radio; none after the log line.
static tHvxVemEventArgs *argsForRadio(const char *name, int radioIdx, tHvxVemNodeContext *node)
{
    VEM_LOG(6, "--->Rcvd %s", name);
    tHvxVemEventArgs *args = allocEventArgs(node);
    if (!args) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        return nullptr;
    }
    // Both bounds are needed before radios is indexed: the node's count and the size of the array.
    // An empty slot is caught separately below.
    if (radioIdx < 0 || radioIdx >= node->numRadios || radioIdx >= HVX_VEM_MAX_RADIOS) {
        VEM_LOG(3, "Invalid deviceId %d", radioIdx);
        freeEventArgs(args);
        return nullptr;
    }
    tHvxVemRadContext *radio = node->radios[radioIdx];
    if (!radio) {
        VEM_LOG(3, "No Radio Context Found");
        freeEventArgs(args);
        return nullptr;
    }
    // From here the caller owns the argument and has to post it or free it on every path.
    args->ctx = radio;
    args->radioIdx = radio->radioId;
    return args;
}

static bool readStatus(const char *name, const uint8_t *body, int bodyLen, uint32_t *status)
{
    tHvxVemReader r = vemReader(body, bodyLen);
    // Only the leading 32 bits are read. On false the callers free their argument and post
    // nothing, so a short answer raises neither the success nor the failure event.
    if (vemGet32(&r, status)) {
        VEM_LOG(3, "%s message too short", name);
        return false;
    }
    return true;
}

// The body is not looked at; a request from a known radio is enough to post the event.
void cfgDnldReq(int radioIdx, tHvxVemNodeContext *node, const uint8_t *, int)
{
    tHvxVemEventArgs *args = argsForRadio("cfgDnldReq", radioIdx, node);
    if (args)
        vemPostEvent(node, eRADENB_CFG_DNLD_REQ, args);
}

void cfgDnldCnf(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = argsForRadio("cfgDnldCnf", radioIdx, node);
    if (!args)
        return;
    uint32_t status;
    if (!readStatus("cfgDnldCnf", body, bodyLen, &status)) {
        freeEventArgs(args);
        return;
    }
    if (status != 1)
        VEM_LOG(3, "Config Dnld Cnf Failed - StatusCode - %d", (int)status);
    // Status 1 alone means success; any other value, 0 included, posts the failure event.
    vemPostEvent(node, status == 1 ? eRADENB_CFG_DNLD_SCSS : eRADENB_CFG_DNLD_FAIL, args);
}

void cfgSetCnf(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    tHvxVemEventArgs *args = argsForRadio("cfgSetCnf", radioIdx, node);
    if (!args)
        return;
    uint32_t status;
    if (!readStatus("cfgSetCnf", body, bodyLen, &status)) {
        freeEventArgs(args);
        return;
    }
    VEM_LOG(6, "StatusCode - %d", (int)status);
    if (status != 1)
        VEM_LOG(3, "Config Set Cnf Failed - StatusCode - %d", (int)status);
    tHvxVemRadContext *radio = static_cast<tHvxVemRadContext *>(args->ctx);
    // Both events below belong to the AP persona, so for any other persona the answer ends here,
    // whatever its status, and the argument is freed.
    if (radio->curPersona != eVEM_AP) {
        VEM_LOG(3, "Unknown Persona %d", radio->curPersona);
        freeEventArgs(args);
        return;
    }
    vemPostEvent(node, status == 1 ? eRADENBAP_SET_MAC_CFG_SCSS : eRADENBAP_SET_MAC_CFG_FAIL, args);
}
