// Arbitrary RADIUS answers to a station in each state of its backend and
// MAC-ACL machines. The first input byte picks the state (waiting for the
// answer to its identity, the server's request sent to the station, waiting
// after a challenge round, the exchange abandoned for a new EAPOL-Start,
// waiting for a MAC-ACL verdict) and whether the answer takes the Identifier of the pending
// request. The zone's secret is empty, so answers reach the handlers
// unchecked. Stations are freed quietly: nothing goes to a radio manager.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hvxAsf.h"
#include "zaqAclLookupFsm.h"
#include "zaqAgent.h"
#include "zaqEapAuth.h"
#include "zaqStaHarness.h"
#include "zaqStation.h"
#include "zaqTestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kBssid[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
constexpr uint8_t kSta[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};
const Bytes kRsnEapIe = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f,
                         0xac, 0x04, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x01, 0x00, 0x00};
const Bytes kRsnPskIe = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f,
                         0xac, 0x04, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x02, 0x00, 0x00};
int gServer = -1;
std::string gEapConf, gAclConf;

int quietSend(tZaqStaContext *, tHvxAsfPacket *) { return 0; }
int quietKeyMgmt(tZaqStaContext *) { return 0; }
using zaqharness::deliver;
using zaqharness::quietDisconnect;

void drainServer()
{
    char b[4096];
    while (recv(gServer, b, sizeof b, MSG_DONTWAIT) > 0) {
    }
}

// The agent reads its configuration from a file: a file in memory, so that
// no run, however it ends, leaves one behind.
void configure(const std::string &text)
{
    static std::string current;
    if (current == text)
        return;
    current = text;
    zaqFreeAllStaOfRadio(0);
    freeAuthZone(&gZaq.defaultZone);
    memset(&gZaq, 0, sizeof gZaq);
    int fd = memfd_create("zaqfuzzradius.conf", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
        abort();
    zaqInitConfig(("/proc/self/fd/" + std::to_string(fd)).c_str());
    close(fd);
    gZaq.logLevel = 0;
    tZaqRadio &radio = gZaq.radios[0];
    radio.configured = 1;
    memcpy(radio.bssid, kBssid, 6);
    radio.paeRole = PAE_AUTHENTICATOR;
    radio.deviceIndex = 0;
}

void setUp()
{
    hvxAsfLogInit("zaqfuzz", 0, 0);
    zaqEventMgrInit();
    zaqFsmMgrInit();
    zaqInitRadius();
    zaqEapRelaySetTx(quietSend);
    static const tAuthFsmCallbacks auth = {quietKeyMgmt, quietDisconnect, quietDisconnect};
    authFsmInit(&auth);
    static const tAclLookupFsmCallbacks acl = {zaqTxRadiusAclReq, quietKeyMgmt, quietDisconnect};
    aclLookupFsmInit(&acl);
    int port = 0;
    gServer = zaqBindLoopbackUdp(&port, false); // a RADIUS server: an outside peer
    std::string radius = "radiusServer.1=127.0.0.1\nradiusPort.1=" + std::to_string(port) +
                         "\nradiusSecret.1=\"\"\n";
    gEapConf = std::string("wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=0\nmixedIeMode=2\n"
                                "wpaEncTypes=0\nssid=\"IEEE\"\n") + radius;
    gAclConf = std::string("wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=1\nmixedIeMode=2\n"
                                "wpaEncTypes=0\nwpaPsk=\"password\"\nssid=\"IEEE\"\nradiusMacAclForDefaultSsid=true\n") +
               radius;
}

Bytes eapolFrame(uint8_t type, const Bytes &eap)
{
    Bytes f(kBssid, kBssid + 6);
    f.insert(f.end(), kSta, kSta + 6);
    f.insert(f.end(), {0x88, 0x8e, 0x01, type, (uint8_t)(eap.size() >> 8), (uint8_t)eap.size()});
    f.insert(f.end(), eap.begin(), eap.end());
    return f;
}

tZaqStaContext *station()
{
    tZaqStaContext *ctx = nullptr;
    zaqFindStaContext(&ctx, kSta);
    return ctx;
}

// One answer, as if read from the zone's socket.
void feed(const Bytes &bytes)
{
    tHvxAsfIpc *handle = gZaq.defaultZone.servers[0].conn;
    tHvxAsfPacket *p = nullptr;
    if (!handle || hvxAsfPacketAllocateExplicit(&p, bytes.empty() ? 1 : (uint32_t)bytes.size(), 0) < 0)
        return;
    hvxAsfPacketAppendBytes(p, bytes.data(), (int)bytes.size());
    tHvxZaqIpcEvent *record = nullptr;
    if (zaqCreateIpcEvent(&record, handle, p) < 0) {
        hvxAsfPacketFree(p);
        return;
    }
    zaqRadiusHandler(record);
}

// A well-formed challenge to the pending request (no secret: unchecked).
void challenge(uint8_t eapId)
{
    tZaqStaContext *ctx = station();
    if (!ctx || !ctx->radiusReq)
        return;
    Bytes m = {11, (uint8_t)hvxRadGetId(ctx->radiusReq), 0, 0};
    m.insert(m.end(), 16, 0);
    m.insert(m.end(), {79, 8, 1, eapId, 0, 6, 4, 0, 24, 4, 'S', '1'});
    m[3] = (uint8_t)m.size();
    feed(m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (setUp(), true);
    (void)ready;
    if (size < 1 || size > HVX_RAD_MAX_PKT_LEN)
        return 0;
    int state = data[0] % 5;
    bool takeId = data[0] & 0x10;
    configure(state == 4 ? gAclConf : gEapConf);
    tZaqStaContext *ctx = nullptr;
    const Bytes &ie = state == 4 ? kRsnPskIe : kRsnEapIe;
    if (zaqCreateStaContext(&ctx, 1, kSta, 0, 0, kBssid, 4, reinterpret_cast<const uint8_t *>("IEEE"), 0,
                            (unsigned)ie.size(), ie.data()) == 0 &&
        state != 4) {
        deliver(eapolFrame(1, {}));
        ctx = station();
        if (ctx)
            deliver(eapolFrame(0, {2, ctx->lastEapReqId, 0, 10, 1, 'a', 'l', 'i', 'c', 'e'}));
        if (state >= 1)
            challenge(7);
        if (state >= 2)
            deliver(eapolFrame(0, {2, 7, 0, 6, 4, 0}));
        if (state >= 3)
            deliver(eapolFrame(1, {})); // a new EAPOL-Start abandons the exchange
    }
    Bytes answer(data + 1, data + size);
    ctx = station();
    if (takeId && answer.size() >= 2 && ctx && ctx->radiusReq)
        answer[1] = (uint8_t)hvxRadGetId(ctx->radiusReq);
    feed(answer);
    drainServer();
    zaqFreeAllStaOfRadio(0);
    while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
    }
    zaqClearDeletedTimersList();
    return 0;
}
