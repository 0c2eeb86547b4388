// A node context with one radio, a netlink peer socket that receives what
// vem sends, an event queue that records what vem posts, a temporary
// HVX_ROOT and captured log lines.
#pragma once

#include <linux/netlink.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../../../framework/tests/test_support.h"
#include "hvxVemCommon.h"
#include "hvxVemStaContext.h"

namespace vemtest {

using Bytes = std::vector<uint8_t>;

// One event taken from the queue. Its argument stays allocated while it is recorded here, so
// whoever removes the record must free the argument or hand it on.
struct Posted {
    uint32_t id;
    tHvxVemEventArgs *args;
};
// Shared by all kits in the process, so the constructor empties it.
inline std::vector<Posted> gPosted;
// The queue's callback. It records and does nothing else, so a posted event reaches a state
// machine only if the test passes it to `vemProcessEvent`.
inline void recordEvent(uint32_t id, void *data) { gPosted.push_back({id, static_cast<tHvxVemEventArgs *>(data)}); }

inline void be16(Bytes &b, uint16_t v) { b.push_back((uint8_t)(v >> 8)), b.push_back((uint8_t)v); }
// The shifts run 24, 16, 8, 0: 0x12345678 becomes 12 34 56 78.
inline void be32(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}
inline void bytes(Bytes &b, const Bytes &x) { b.insert(b.end(), x.begin(), x.end()); }
inline void text(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }

// A whole netlink message: host-order header and radio word, then the
// big-endian type and length, then the body.
inline Bytes nlMsg(uint16_t channel, uint16_t type, const Bytes &body, uint32_t devIndex = 0, int lenDelta = 0,
                   uint32_t seq = 1)
{
    Bytes m(HVX_NL_HDR_LEN);
    tHvxNlMsg h{};
    // Counts the whole message: the header, the two 16-bit fields after it and the body, 24 bytes
    // more than the body alone.
    h.len = (uint32_t)(24 + body.size());
    h.type = channel;
    h.devIndex = devIndex;
    h.seq = seq;
    memcpy(m.data(), &h, HVX_NL_HDR_LEN);
    be16(m, type);
    // `lenDelta` falsifies this inner length only; the outer length stays right, so a test reaches
    // the inner check.
    be16(m, (uint16_t)(4 + body.size() + lenDelta));
    bytes(m, body);
    return m;
}

// Owns everything a test hands to vem. It sets the global `gVemNode` and environment variables, so
// only one kit may exist at a time.
class Kit {
public:
    Kit()
    {
        // A writable array, because `mkdtemp` replaces the X characters in place.
        char tmpl[] = "/tmp/vemcoreXXXXXX";
        root = mkdtemp(tmpl);
        std::filesystem::create_directories(root + "/var");
        setenv("HVX_ROOT", root.c_str(), 1);
        logToConsole(7);
        // Zeroed memory gives null pointers, empty tables and state 0, the INIT state of each
        // machine.
        node = static_cast<tHvxVemNodeContext *>(calloc(1, sizeof(tHvxVemNodeContext)));
        // The guard words must hold their value from the start, as in a context vem has set up
        // itself.
        node->header = node->footer = node->nodeSignA = node->nodeSignB = node->nodeSignC = HVX_VEM_GUARD;
        node->maxAssoc = 128;
        node->vemEventQ = hvxAsfEventQCreate(recordEvent);
        gVemNode = node;
        gPosted.clear();
    }
    // Order matters: events are freed while the queue exists, stations leave the radio's tables
    // before they are freed, and the radio goes before the node.
    ~Kit()
    {
        for (auto &p : gPosted)
            freeEventArgs(p.args);
        // Emptied before the queue runs, as the arguments just freed would otherwise be freed a
        // second time in the next loop.
        gPosted.clear();
        // Events still queued are moved into the record, so that their arguments can be freed too.
        hvxAsfEventQProcess(node->vemEventQ);
        for (auto &p : gPosted)
            freeEventArgs(p.args);
        gPosted.clear();
        hvxAsfEventQFree(node->vemEventQ);
        for (tHvxVemStaContext *s : stations) {
            if (radio) {
                radio->staAidTable[s->aid] = nullptr;
                if (radio->staHashTable)
                    hvxAsfHashTableRemove(radio->staHashTable, s->staMac, nullptr);
            }
            free(s->bssList);
            free(s);
        }
        if (radio) {
            // What is left in the table are stations vem created during the test, which `stations`
            // does not know.
            for (auto *&s : radio->staAidTable) {
                if (s && std::find(stations.begin(), stations.end(), s) == stations.end()) {
                    if (radio->staHashTable)
                        hvxAsfHashTableRemove(radio->staHashTable, s->staMac, nullptr);
                    free(s->bssList);
                    free(s);
                }
                s = nullptr;
            }
            // The callback does nothing because the stations behind the entries have already been
            // freed.
            if (radio->staHashTable)
                hvxAsfHashTableFree(radio->staHashTable, [](void *) {});
            free(radio);
        }
        if (node->nlIpc)
            hvxAsfIpcClose(node->nlIpc);
        if (peerFd >= 0)
            close(peerFd);
        if (node->aaIpc)
            hvxAsfIpcClose(node->aaIpc);
        gVemNode = nullptr;
        free(node);
        std::filesystem::remove_all(root);
        // The next test must not find a directory that is gone or a socket that is closed.
        unsetenv("HVX_ROOT");
        unsetenv("HVX_NL_PEER");
    }

    // Drains the queue into gPosted and returns the posted event ids.
    std::vector<uint32_t> drain()
    {
        // The record is not cleared, so the result covers all events since it was last emptied; a
        // second call repeats the earlier ids.
        hvxAsfEventQProcess(node->vemEventQ);
        std::vector<uint32_t> ids;
        for (auto &p : gPosted)
            ids.push_back(p.id);
        return ids;
    }
    void freePosted()
    {
        // Queued events are recorded first, so that none is left holding an argument.
        hvxAsfEventQProcess(node->vemEventQ);
        for (auto &p : gPosted)
            freeEventArgs(p.args);
        gPosted.clear();
    }

    // One AP radio in slot 0, operational, on channel 36.
    tHvxVemRadContext *addRadio()
    {
        // The kit keeps a single radio pointer and frees just that one, so this is to be called
        // once per kit.
        radio = static_cast<tHvxVemRadContext *>(calloc(1, sizeof(tHvxVemRadContext)));
        radio->radioId = 0;
        // Deliberately distinct from radio number 0, so a mix-up of the two shows in a reply.
        radio->ifIndex = 7;
        strcpy(radio->ifName, "wlan0");
        memcpy(radio->bssid, "\x00\x50\x43\x00\x00\x01", 6);
        // Only the operational flag is set. `radState` stays RAD_INIT, and tests that need a
        // running radio set RAD_AP_ENB themselves.
        radio->opStatus = 1;
        radio->adminStatus = 1;
        radio->curPersona = 1;
        radio->curChannel = 36;
        radio->numSsid = 1;
        radio->ssidTable[0].ssidLen = 6;
        memcpy(radio->ssidTable[0].ssid, "HvxNet", 6);
        radio->header = radio->footer = radio->radSignA = radio->radSignB = radio->radSignC = HVX_VEM_GUARD;
        hvxAsfHashTableInit(&radio->staHashTable, 256, hvxAsfHashCmpMacAddr, hvxAsfHashMacAddr);
        node->radios[0] = radio;
        node->numRadios = 1;
        return radio;
    }

    // Needs `addRadio()` first and an address of six bytes. The association id indexes the table
    // and is stored in eight bits, so it must fit both.
    tHvxVemStaContext *addStation(int aid, const Bytes &mac, int state = STA_ASC_AUTH)
    {
        auto *s = static_cast<tHvxVemStaContext *>(calloc(1, sizeof(tHvxVemStaContext)));
        s->aid = (uint8_t)aid;
        s->radioId = 0;
        memcpy(s->staMac, mac.data(), 6);
        s->staState = (uint8_t)state;
        radio->staAidTable[aid] = s;
        // The key is the address inside the context, so the entry has to be removed before the
        // context is freed.
        hvxAsfHashTableInsert(radio->staHashTable, s->staMac, s, nullptr);
        stations.push_back(s);
        return s;
    }

    // A netlink socket standing for the driver, the MAC and the module:
    // vem's link is connected to it through HVX_NL_PEER.
    bool openNetlink()
    {
        peerFd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_USERSOCK);
        if (peerFd < 0)
            return false;
        sockaddr_nl a{};
        a.nl_family = AF_NETLINK;
        // The port id is left 0, so the kernel picks one. It is read back and published in
        // HVX_NL_PEER before vem's link is connected.
        if (bind(peerFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return false;
        socklen_t len = sizeof a;
        getsockname(peerFd, reinterpret_cast<sockaddr *>(&a), &len);
        setenv("HVX_NL_PEER", std::to_string(a.nl_pid).c_str(), 1);
        node->nlIpc = hvxAsfIpcOpen(HVX_ASF_IPC_NETLINK, SOCK_DGRAM, 0);
        return node->nlIpc && hvxAsfIpcConnect(node->nlIpc, "localhost", 0, -1) == 0;
    }

    // The next message vem sent on netlink, empty after `ms`.
    Bytes nlRecv(int ms = 200)
    {
        Bytes b(70000);
        // Split because the microseconds must stay below one million: 1500 ms becomes 1 s and
        // 500000 us.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        setsockopt(peerFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n = recv(peerFd, b.data(), b.size(), 0);
        if (n <= 0)
            return {};
        b.resize((size_t)n);
        return b;
    }

    void writeFile(const std::string &path, const std::string &content)
    {
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
        // Replaces an existing file. The temporary stream is closed at the end of the statement,
        // so the content is on disk when this returns.
        std::ofstream(root + path, std::ios::binary) << content;
    }

    std::string root;
    tHvxVemNodeContext *node = nullptr;
    tHvxVemRadContext *radio = nullptr;
    // Stations made by `addStation()`, freed by the destructor.
    std::vector<tHvxVemStaContext *> stations;
    int peerFd = -1;
};

// The type follows the 20-byte header. A message too short to have a body offset gives 0, so a
// timeout fails a type comparison.
inline uint16_t msgTypeOf(const Bytes &m) { return m.size() >= 24 ? (uint16_t)(m[20] << 8 | m[21]) : 0; }
inline Bytes bodyOf(const Bytes &m) { return m.size() > 24 ? Bytes(m.begin() + 24, m.end()) : Bytes{}; }
// Reads without a range check; callers test the size first.
inline uint32_t get32(const Bytes &b, size_t at) { return hvxAsfGet32(b.data() + at); }
inline uint16_t get16(const Bytes &b, size_t at) { return hvxAsfGet16(b.data() + at); }

} // namespace vemtest
