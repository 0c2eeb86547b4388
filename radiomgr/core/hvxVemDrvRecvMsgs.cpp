// Driver messages received on channel 17: registration answer, device
// indications, enable and disable answers.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "hvxVemDrvSendMsgs.h"
#include "hvxVemReader.h"
#include "hvxVemStaContext.h"

namespace {
// Turns driver messages into events for the state machines. The handlers that post events take an
// argument block first, then decode and check, and from there each path either frees the block or
// gives it to vemPostEvent, after which it is not touched again. drvRegRsp stands apart: it needs
// no block and gets the message with its netlink header, the others only the body. Device
// indications create or update a radio, or report eth0; gEthSeen limits the random seed and the
// access point name to the first eth0 indication.
bool gEthSeen = false;
} // namespace

// Reads the fields in wire order and stops at the first that does not fit. The part common to all
// devices takes 4+2+2+16+4+6 = 34 bytes; a radio adds 21 and two per channel, so 11 channels need
// 77. For other device types the radio fields stay 0 from the memset.
int decodeDeviceInd(tHvxVemDeviceInd *ind, const uint8_t *body, int bodyLen)
{
    memset(ind, 0, sizeof *ind);
    tHvxVemReader r = vemReader(body, bodyLen);
    char name[16];
    if (vemGet32(&r, &ind->deviceType) || vemGet16(&r, &ind->deviceId) || vemGet16(&r, &ind->ifIndex) ||
        vemGetBytes(&r, name, 16) || vemGet32(&r, &ind->state) || vemGetBytes(&r, ind->macAddr, 6)) {
        VEM_LOG(3, "Device indication of %d bytes is too short", bodyLen);
        return -1;
    }
    memcpy(ind->ifName, name, 16);
    ind->ifName[16] = '\0'; // a name of 16 characters carries no terminator
    if (ind->deviceType != HVX_VEM_DEVICE_RADIO)
        return 0;
    uint8_t n = 0;
    if (vemGet8(&r, &ind->extAntFlag) || vemGetBytes(&r, ind->countryCode, 3) || vemGet32(&r, &ind->devEvent) ||
        vemGet16(&r, &ind->productId) || vemGet16(&r, &ind->boardRevId) || vemGet16(&r, &ind->boardMajorRevId) ||
        vemGet16(&r, &ind->boardMinorRevId) || vemGet8(&r, &ind->numTxChain) || vemGet8(&r, &ind->numRxChain) ||
        vemGet8(&r, &ind->productBands) || vemGet8(&r, &ind->chnBondAllowed) || vemGet8(&r, &n)) {
        VEM_LOG(3, "Device indication of %d bytes is too short", bodyLen);
        return -1;
    }
    if (n > HVX_VEM_MAX_DRV_CHAN) {
        VEM_LOG(3, "Invalid Channel Num %d", n);
        return -1;
    }
    // Checked once for the whole list, two bytes a channel, which is why the reads in the loop
    // below ignore their results.
    if (vemLeft(&r) < 2 * n) {
        VEM_LOG(3, "Device indication of %d bytes is too short", bodyLen);
        return -1;
    }
    ind->numChan = n;
    for (int i = 0; i < n; i++) {
        uint8_t ch = 0, pw = 0;
        vemGet8(&r, &ch);
        vemGet8(&r, &pw);
        ind->chanList[i].channel = ch;
        ind->chanList[i].power = pw;
    }
    return 0;
}

void drvRegRsp(tHvxVemNodeContext *node, const uint8_t *msg, int msgLen)
{
    if (msgLen < HVX_NL_MSG_HDR_LEN + 4) {
        VEM_LOG(3, "%s message too short", "drvRegRsp");
        return;
    }
    uint32_t channel;
    // Copied rather than read through a pointer, because the body need not be aligned for a 32-bit
    // read.
    memcpy(&channel, msg + HVX_NL_MSG_HDR_LEN, 4); // host order
    if (channel == CCD_ID_DRV)
        sendNodeInitCmp(node);
}

void rrmDeviceInd(tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    VEM_LOG(6, "--->Rcvd %s", "rrmDeviceInd");
    tHvxVemEventArgs *args = allocEventArgs(node);
    if (!args) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        return;
    }
    tHvxVemDeviceInd ind;
    if (decodeDeviceInd(&ind, body, bodyLen) != 0) {
        freeEventArgs(args);
        return;
    }
    bool isRadio = ind.deviceType == HVX_VEM_DEVICE_RADIO;
    VEM_LOG(5, "%s - Device Id %d, State %s", isRadio ? "RADIO" : "ETHERNET", ind.deviceId,
            ind.state == 1 ? "UP" : "DOWN");
    // Applies to Ethernet as well as radios: 0x0100 passes, 0x0101 is refused. A radio's slot
    // comes from the same byte and is therefore 0.
    if ((ind.deviceId & 0xFF) != 0) {
        VEM_LOG(3, "Invalid deviceId %d", ind.deviceId);
        freeEventArgs(args);
        return;
    }
    if (isRadio) {
        int id = ind.deviceId & 0xFF;
        tHvxVemRadContext *radio = node->radios[id];
        if (!radio) {
            // A radio that could not be made, or has no settings yet, is not
            // announced; the reload that reads its settings announces it.
            if (initRadContext(args, &ind) != 0 || !node->radios[id]->settingsRead) {
                freeEventArgs(args);
                return;
            }
            vemPostEvent(node, eNODE_RAD_UP, args);
            return;
        }
        // From here the radio is already known. The block is only lent to radResetRadio, so the
        // common exit below frees it; event 2 just replaces the BSSID, and other values change
        // nothing.
        if (ind.devEvent == 1) {
            args->ctx = radio;
            args->radioIdx = radio->radioId;
            radio->resetCount++;
            node->numRadioResets++;
            VEM_LOG(3, "Rcvd Reset %d for Radio %d. Total %d", radio->resetCount, radio->radioId,
                    node->numRadioResets);
            radResetRadio(args, RAD_RESET_BY_DRIVER);
        } else if (ind.devEvent == 2) {
            memcpy(radio->bssid, ind.macAddr, 6);
        }
        freeEventArgs(args);
        return;
    }
    if (strcmp(ind.ifName, "eth0") != 0) {
        freeEventArgs(args);
        return;
    }
    if (!gEthSeen) {
        gEthSeen = true;
        // The last four bytes of the MAC go into the seed, so access points started in the same
        // second do not all share one seed.
        srandom((unsigned)time(nullptr) + hvxAsfGet32(ind.macAddr + 2));
        snprintf(node->apName, sizeof node->apName, "AP-%s", hvxAsfHexStr(ind.macAddr, 6));
        node->apNameLen = (uint8_t)strlen(node->apName);
    }
    vemPostEvent(node, ind.state == 1 ? eNODE_ETH_UP : eNODE_ETH_DWN, args);
}

static void drvRsp(const char *name, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen, bool enable)
{
    VEM_LOG(6, "--->Rcvd %s", name);
    tHvxVemEventArgs *args = allocEventArgs(node);
    if (!args) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        return;
    }
    tHvxVemReader r = vemReader(body, bodyLen);
    uint32_t status;
    uint16_t id;
    if (vemGet32(&r, &status) || vemGet16(&r, &id)) {
        VEM_LOG(3, "%s message too short", name);
        freeEventArgs(args);
        return;
    }
    // Both bounds are checked before the lookup: numRadios is a run-time count, HVX_VEM_MAX_RADIOS
    // the fixed limit.
    if (id >= node->numRadios || id >= HVX_VEM_MAX_RADIOS) {
        VEM_LOG(3, "Invalid deviceId %d", id);
        freeEventArgs(args);
        return;
    }
    tHvxVemRadContext *radio = vemRadioAt(node, id);
    if (!radio) {
        VEM_LOG(3, "No Radio Context Found");
        freeEventArgs(args);
        return;
    }
    args->ctx = radio;
    args->radioIdx = radio->radioId;
    uint32_t ev;
    if (enable) {
        if (status != 0)
            VEM_LOG(3, "Driver Enable Response Failed - StatusCode - %d", (int)status);
        ev = status == 0 ? eRADENB_DRV_ENB_SCSS : eRADENB_DRV_ENB_FAIL;
    } else {
        if (status != 0)
            VEM_LOG(3, "Driver Disable Response Failed - StatusCode - %d", (int)status);
        // The event is the same for a failed disable; only the log line shows the status.
        ev = eRADDSB_DRV_DSB_RSP;
    }
    vemPostEvent(node, ev, args);
}

// The device index argument goes unused; the radio comes from the id in the body.
void driverEnableRsp(uint32_t, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    drvRsp("driverEnableRsp", node, body, bodyLen, true);
}

void driverDisableRsp(uint32_t, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen)
{
    drvRsp("driverDisableRsp", node, body, bodyLen, false);
}
