// Notifications of the outside event notifier, and the radio manager's
// restart announcement, which arrives the same way.
#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>

#include <cerrno>

#include "hvxAsfPacket.h"
#include "hvxAsfUtils.h"
#include "zaqAgent.h"

namespace {

// gEvnConn is opened on first use and then kept, while gEvnConnected says whether it is connected.
// A failed send clears the flag but keeps the handle, so the next send connects again without
// opening a second socket.
tHvxAsfIpc *gEvnConn;
bool gEvnConnected;

} // namespace

// Returns 0 only when the whole message went out, otherwise -1. The packet stays the caller's,
// which lets zaqSendEvNotifierReg use one packet for two messages.
int zaqSendEvNotMessage(tHvxAsfPacket *packet)
{
    uint8_t *bytes = nullptr;
    int len = hvxAsfPacketGetBytes(packet, &bytes);
    if (gZaq.logLevel > 5)
        ZLOG(7, "AA-->EvNot: %s", hvxAsfHexStr(bytes, (uint32_t)len));
    if (!gEvnConnected) {
        if (!gEvnConn) {
            gEvnConn = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
            if (!gEvnConn) {
                ZLOG(3, "hvxAsfIpcOpen failed for evnConn - %s", strerror(errno));
                return -1;
            }
        }
        if (hvxAsfIpcConnect(gEvnConn, "127.0.0.1", HVX_PROG_ID_EVNOT, ZAQ_INSTANCE) < 0) {
            ZLOG(3, "Cannot connect to EvNot - %s", strerror(errno));
            return -1;
        }
        gEvnConnected = true;
    }
    int sent = hvxAsfIpcSend(gEvnConn, bytes, len);
    // A datagram counts as sent only in full: 20 of 28 bytes is a failure just as -1 is, but only
    // a negative result has an errno to log.
    if (sent < len) {
        if (sent < 0)
            ZLOG(4, "Write to EvNot returned %d due to %s!", sent, strerror(errno));
        else
            ZLOG(4, "Write to EvNot sent only %d bytes instead of %d!", sent, len);
        gEvnConnected = false;
        return -1;
    }
    return 0;
}

int zaqEvNotSysConfigStart(tHvxAsfPacket *packet)
{
    uint32_t id = 0;
    int rc = hvxAsfPacketGet32(packet, &id);
    if (rc < 0)
        return rc;
    ZLOG(6, "Got SYSCONFIG_START from program id %d", (int)id);
    gZaq.sysConfigured = 0;
    return 0;
}

// Zone names are resolved before the flag is set, and the announcement goes out last, so whoever
// hears SYSCONFIG_DONE finds both steps done.
int zaqSysConfigDone(void)
{
    zaqResolveAuthZoneNames();
    gZaq.sysConfigured = 1;
    hvxAsfSendEvNotMsg(SYSCONFIG_DONE, ZAQ_PROG_ID_ZAQ);
    return 0;
}

int zaqEvNotSysConfigComplete(tHvxAsfPacket *packet)
{
    uint32_t id = 0;
    int rc = hvxAsfPacketGet32(packet, &id);
    if (rc < 0)
        return rc;
    ZLOG(6, "Got SYSCONFIG_COMPLETE from program id %d", (int)id);
    if (id == ZAQ_PROG_ID_ZAQ || id == ZAQ_PROG_ID_BASE)
        zaqSysConfigDone();
    return 0;
}

int zaqEvNotSysReady(tHvxAsfPacket *packet)
{
    uint32_t id = 0;
    int rc = hvxAsfPacketGet32(packet, &id);
    if (rc < 0)
        return rc;
    ZLOG(6, "Got SYS_READY from program id %d", (int)id);
    if (id == ZAQ_PROG_ID_VEM)
        zaqVemSysReady();
    return 0;
}

// Both words are read before zaqSetMgmtIpAddr is called, so a message that ends after the address
// changes nothing.
int zaqEvNotMgmtIpAvail(tHvxAsfPacket *packet)
{
    uint32_t addr = 0, mask = 0;
    int rc = hvxAsfPacketGet32(packet, &addr);
    if (rc < 0) {
        ZLOG(4, "Failed to obtain mgmt IP address from msg: retVal=%d!", rc);
        return rc;
    }
    rc = hvxAsfPacketGet32(packet, &mask);
    if (rc < 0) {
        ZLOG(4, "Failed to obtain IP subnet mask from msg: retVal=%d!", rc);
        return rc;
    }
    zaqSetMgmtIpAddr(htonl(addr), mask);
    return 0;
}

int encodeEvNotRegistration(tHvxAsfPacket *packet)
{
    // ipcHandler has a case for each of these events; one added here without a case there would
    // only be logged as not implemented.
    static const uint32_t kEvents[] = {SYSCONFIG_START, SYSCONFIG_COMPLETE, SYS_READY, MGMT_IP_AVAIL,
                                       STA_ASC_AUTH_IND};
    int rc = hvxAsfPacketAppend32(packet, ZAQ_PROG_ID_ZAQ);
    // Once an append fails, rc stays negative and the remaining steps are skipped, so the caller
    // gets the first error.
    if (rc >= 0) rc = hvxAsfPacketAppend32(packet, ZAQ_INSTANCE);
    if (rc >= 0) rc = hvxAsfPacketAppend32(packet, 1);
    for (uint32_t ev : kEvents)
        if (rc >= 0)
            rc = hvxAsfPacketAppend32(packet, ev);
    if (rc >= 0)
        rc = hvxAsfPacketPrependHdr(packet, EVNOT_REG_REQ);
    return rc < 0 ? rc : 0;
}

int encodeSysReady(tHvxAsfPacket *packet)
{
    int rc = hvxAsfPacketAppend32(packet, ZAQ_PROG_ID_ZAQ);
    if (rc >= 0)
        rc = hvxAsfPacketPrependHdr(packet, SYS_READY);
    return rc < 0 ? rc : 0;
}

int zaqSendEvNotifierReg(void)
{
    ZLOG(6, "Sending registration to event notifier");
    tHvxAsfPacket *packet = nullptr;
    int rc = hvxAsfPacketAllocateExplicit(&packet, 256, 16);
    if (rc < 0)
        return rc;
    rc = encodeEvNotRegistration(packet);
    if (rc >= 0)
        rc = zaqSendEvNotMessage(packet);
    if (rc >= 0) {
        ZLOG(6, "Sending SYSREADY notification");
        // The packet starts over at offset 16, the headroom it was allocated with, so
        // encodeSysReady can again put a header in front of its body. This is reached only if the
        // registration was sent.
        hvxAsfPacketResetAt(packet, 16);
        rc = encodeSysReady(packet);
        if (rc >= 0)
            rc = zaqSendEvNotMessage(packet);
    }
    hvxAsfPacketFree(packet);
    return rc;
}
