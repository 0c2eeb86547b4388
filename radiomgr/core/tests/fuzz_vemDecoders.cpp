// Feeds arbitrary bytes to vem's netlink dispatcher (all three channels)
// and to its UDP server handlers, against a node with one AP radio and one
// station.
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hvxSsmIe.h"
#include "hvxVemNlHandler.h"
#include "hvxVemSrvHandler.h"
#include "hvxVemStaContext.h"

namespace {

tHvxVemNodeContext *gNode;
tHvxVemRadContext *gRadio;
int gAgentSink = -1;

// The agent's side: a loopback socket vem's link is connected to, so answers
// to the agent never look up the shared port map of the machine.
void openAgentSink()
{
    gAgentSink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(gAgentSink, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(gAgentSink, reinterpret_cast<sockaddr *>(&a), &len);
    gNode->aaIpc = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
    hvxAsfIpcConnect(gNode->aaIpc, "127.0.0.1", ntohs(a.sin_port), -1);
}

void drainAgentSink()
{
    char buf[2048];
    while (recv(gAgentSink, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    if (!gNode->aaIpc) {
        close(gAgentSink);
        openAgentSink();
    }
}

void dropEvent(uint32_t, void *data) { freeEventArgs(static_cast<tHvxVemEventArgs *>(data)); }

void setup()
{
    hvxAsfLogInit("vemfuzz", 0, 0);
    // A root of its own, where the system's key is made for vem's link.
    static char root[] = "/tmp/vemfuzzXXXXXX";
    if (mkdtemp(root) != nullptr && mkdir((std::string(root) + "/var").c_str(), 0755) == 0)
        setenv("HVX_ROOT", root, 1);
    std::atexit([] { std::filesystem::remove_all(root); });
    gNode = static_cast<tHvxVemNodeContext *>(calloc(1, sizeof(tHvxVemNodeContext)));
    gNode->maxAssoc = 128;
    gNode->vemEventQ = hvxAsfEventQCreate(dropEvent);
    gVemNode = gNode;
    gRadio = static_cast<tHvxVemRadContext *>(calloc(1, sizeof(tHvxVemRadContext)));
    gRadio->opStatus = 1;
    gRadio->curPersona = 1;
    gRadio->adminStatus = 1;
    gRadio->curChannel = 36;
    gRadio->adminDot11bStaFlag = 1;
    hvxSsmSecModeSetAuthType(&gRadio->secMode, HVX_SSM_AUTH_OPEN, 1);
    gRadio->numSsid = 1;
    gRadio->ssidTable[0].ssidLen = 3;
    memcpy(gRadio->ssidTable[0].ssid, "Any", 3);
    hvxAsfHashTableInit(&gRadio->staHashTable, 256, hvxAsfHashCmpMacAddr, hvxAsfHashMacAddr);
    gNode->radios[0] = gRadio;
    gNode->numRadios = 1;
    openAgentSink();
}

// A station the answers and agent messages can name (AID 5, the seeds'
// address), so their paths past the station lookup are reached too.
void standingStation()
{
    static const uint8_t kMac[6] = {2, 0x11, 0x22, 0x33, 0x44, 0x55};
    if (gRadio->staAidTable[5])
        return;
    tHvxVemEventArgs *args = allocEventArgs(gNode);
    if (!args)
        return;
    static tHvxVemSmeAssocInd ind;
    memset(&ind, 0, sizeof ind);
    memcpy(ind.staMac, kMac, 6);
    ind.aid = 5;
    ind.ssid.len = 3;
    memcpy(ind.ssid.bytes, "Any", 3);
    args->radioIdx = 0;
    if (initStaContext(args, &ind, nullptr, 0, 0) == 0)
        freeEventArgs(args);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!gNode)
        setup();
    if (size < 1)
        return 0;
    standingStation();
    // First byte picks the path; the rest is the message.
    const uint8_t *msg = data + 1;
    int len = (int)size - 1;
    if (data[0] & 1) {
        vemSrvHandleMsg(gNode, nullptr, msg, len);
    } else {
        // A copy of exactly the message's size, so a read past its end is
        // a read past the allocation.
        std::vector<uint8_t> buf(msg, msg + len);
        if (len >= 6) {
            // Steer the channel to one vem serves.
            static const uint16_t kChannels[3] = {17, 18, 19};
            uint16_t ch = kChannels[data[0] >> 1 & 3 ? (data[0] >> 1 & 3) - 1 : 2];
            memcpy(buf.data() + 4, &ch, 2);
        }
        vemDispatchNlMsg(gNode, buf.data(), len);
    }
    hvxAsfEventQProcess(gNode->vemEventQ);
    drainAgentSink();
    // Stations admitted by the fuzzer are dropped again so the table stays small.
    for (int aid = 0; aid < 256; aid++) {
        if (gRadio->staAidTable[aid]) {
            tHvxVemEventArgs tmp{};
            tmp.node = gNode;
            tmp.ctx = gRadio->staAidTable[aid];
            tmp.radioIdx = 0;
            cleanUpStaContext(&tmp);
        }
    }
    return 0;
}
