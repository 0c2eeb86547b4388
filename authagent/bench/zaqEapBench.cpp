// 802.1X throughput: N stations (256 by default) authenticate at once with
// EAP-MD5 through the agent against one FreeRADIUS on loopback, so every
// RADIUS Identifier is in flight; each then runs its four-way handshake with
// the independent station model, keyed by the MS-MPPE-Recv-Key of its own
// user. A station reported with another station's key, or not at all, counts
// as lost. Prints authentications per second, the agent's CPU per
// authentication (the station side's own work taken out) and FreeRADIUS's.
//   build/bin/hvx-ns build/bin/zaqEapBench [STATIONS] [ROUNDS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "freeradius_conf.h"
#include "hvxAsf.h"
#include "sta_model.h"
#include "vem_peer.h"
#include "zaqAgent.h"
#include "zaqAuthRsnFsm.h"
#include "zaqEapAuth.h"
#include "zaqStation.h"
#include "zaqTestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Address of the access point the stations talk to. It is the destination of each frame they send
// and the aa of each station model, and the agent gets the same value, so both sides derive keys
// from the same pair of addresses.
constexpr uint8_t kBssid[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
const char *kSecret = "bench-Secret-1";
const int kPort = 18131;
// Given both to the agent's station context and to the station model, so that the two sides hold
// the same element when the handshake runs.
const Bytes kRsnEapIe = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f,
                         0xac, 0x04, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x01, 0x00, 0x00};

// Whole Ethernet frames the agent has sent and no station has read yet, oldest first.
std::vector<Bytes> gSent;
// Send callback for both the EAP relay and the RSN state machine, so the EAP requests and the
// handshake messages land in one list. The bytes are copied, so an entry does not depend on the
// packet; the packet is not released here.
int captureSend(tZaqStaContext *, tHvxAsfPacket *packet)
{
    uint8_t *b = nullptr;
    int n = hvxAsfPacketGetBytes(packet, &b);
    gSent.emplace_back(b, b + n);
    return 0;
}

double cpuSecs(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// User plus system CPU time of a process in seconds, read from its /proc stat line, or 0 when that
// cannot be read. The kernel counts in clock ticks: at 100 ticks a second, 30 user and 12 system
// ticks give 0.42.
double childCpu(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last closing one.
    size_t p = s.rfind(')');
    if (p == std::string::npos)
        return 0;
    // Skips the parenthesis and the blank after it. The first word read is then field 3, which is
    // why the count below starts at 3; fields 14 and 15 are the user and system ticks.
    std::istringstream in(s.substr(p + 2));
    std::string field;
    unsigned long ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> field; i++) {
        if (i == 14)
            ut = strtoul(field.c_str(), nullptr, 10);
        if (i == 15)
            st = strtoul(field.c_str(), nullptr, 10);
    }
    return (double)(ut + st) / (double)sysconf(_SC_CLK_TCK);
}

// Index 7 gives "user007" and 4095 gives "user4095"; the padding is a minimum width, so names stay
// distinct above 999.
std::string userOf(int i)
{
    char b[16];
    snprintf(b, sizeof b, "user%03d", i);
    return b;
}

// A 32-byte key that depends only on the user and the label. The users file and the station models
// each compute it for themselves and must use the same label to agree.
Bytes keyOf(int i, const char *which)
{
    std::string in = userOf(i) + which;
    Bytes k(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const uint8_t *>(in.data()), in.size(), k.data());
    return k;
}

// Writes the server's files into dir, starts it and waits up to 300 times 50 ms, about 15 seconds,
// for its port. Returns its pid, or -1 when the port never showed.
pid_t startFreeRadius(const std::string &dir, int stations)
{
    std::ofstream users(dir + "/users");
    // Each user has a password and keys of its own, so an answer that reaches the wrong station
    // shows up as a wrong key.
    for (int i = 0; i < stations; i++)
        users << userOf(i) << " Cleartext-Password := \"pw-" << i << "\"\n\tMS-MPPE-Recv-Key = 0x"
              << hvxpeer::hex(keyOf(i, "recv")) << ",\n\tMS-MPPE-Send-Key = 0x" << hvxpeer::hex(keyOf(i, "send")) << "\n";
    // Closed before the fork, so that the server finds the whole file on disk and not a part still
    // in this process's buffer.
    users.close();
    // The temporary stream is destroyed at the end of this statement, which writes the file out
    // before the server starts.
    std::ofstream(dir + "/radiusd.conf") << hvxpeer::freeRadiusConf(
        dir, kSecret,
        "modules {\n files {\n  filename = ${confdir}/users\n }\n eap {\n  default_eap_type = md5\n"
        "  timer_expire = 60\n  max_sessions = 65536\n  md5 {\n  }\n }\n}\n"
        "thread pool {\n start_servers = 4\n max_servers = 4\n min_spare_servers = 1\n max_spare_servers = 4\n"
        " max_queue_size = 65536\n}\nserver default {\n" + hvxpeer::freeRadiusListen(kPort, 1 << 22) +
            " authorize {\n  files\n  eap {\n   ok = return\n  }\n }\n authenticate {\n  Auth-Type EAP {\n"
            "   eap\n  }\n }\n post-auth {\n }\n}\n",
        5);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open((dir + "/stdout.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execlp("freeradius", "freeradius", "-f", "-d", dir.c_str(), "-n", "radiusd", (char *)nullptr);
        // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    // Listening once its port shows in /proc/net/udp.
    char port[8];
    // The kernel lists ports in upper-case hexadecimal: 18131 is looked for as ":46D3".
    snprintf(port, sizeof port, ":%04X", kPort);
    for (int i = 0; i < 300; i++) {
        std::ifstream f("/proc/net/udp");
        std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (s.find(port) != std::string::npos)
            return pid;
        usleep(50000);
    }
    fprintf(stderr, "FreeRADIUS did not start; see %s\n", dir.c_str());
    kill(pid, SIGTERM);
    return -1;
}

// One station's supplicant: EAP-MD5, then the four-way handshake.
struct Station {
    uint8_t mac[6];
    int index;
    std::unique_ptr<hvxpeer::StaModel> model;
    // Set by the first report for this station; later ones are ignored, so a station counts once
    // in a round.
    bool reported = false;
};

// Builds a frame from the station to the access point: 14 bytes of Ethernet header, then version,
// type and a big-endian body length, then the body. An EAPOL-Start, type 1 with an empty body, is
// therefore 18 bytes.
Bytes eapolFrame(const uint8_t *mac, uint8_t type, const Bytes &body)
{
    Bytes f(kBssid, kBssid + 6);
    f.insert(f.end(), mac, mac + 6);
    f.insert(f.end(), {0x88, 0x8e, 0x01, type, (uint8_t)(body.size() >> 8), (uint8_t)body.size()});
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// Hands the frame to the agent's EAPOL handler directly, within this call, so the agent's answer
// may already be in gSent on return. A frame that gets no packet is dropped, and its station
// stalls until it counts as lost.
void deliver(const Bytes &f)
{
    tHvxAsfPacket *p = nullptr;
    if (hvxAsfPacketAllocateExplicit(&p, (uint32_t)f.size() + 1, 0) < 0)
        return;
    hvxAsfPacketAppendBytes(p, f.data(), (int)f.size());
    eapolHandler(p);
}

// The supplicant's answer to one frame the agent sent, or nothing.
Bytes answer(Station &s, const Bytes &f)
{
    // 14 bytes of Ethernet header and 4 of EAPOL header; anything shorter has no type to look at.
    if (f.size() < 18)
        return {};
    // EAPOL-Key frames belong to the four-way handshake, which the station model answers.
    if (f[15] == 3) {
        Bytes reply;
        if (s.model->onFrame(f, &reply) == hvxpeer::StaResult::Reply)
            return reply;
        return {};
    }
    // Only EAP requests (code 1) get an answer. A Success or Failure passes without one, and the
    // length check makes sure the method type at byte 22 is there.
    if (f[15] != 0 || f.size() < 23 || f[18] != 1)
        return {};
    // The response has to carry the request's identifier, and the MD5 digest below covers it as
    // well.
    uint8_t id = f[19];
    int type = f[22];
    if (type == 1) {
        std::string u = userOf(s.index);
        // The EAP length counts the 5 bytes up to and including the type: "user007" gives 12.
        Bytes e = {2, id, 0, (uint8_t)(5 + u.size()), 1};
        e.insert(e.end(), u.begin(), u.end());
        return eapolFrame(s.mac, 0, e);
    }
    // Byte 23 is the length of the challenge, which must lie wholly inside the frame before it is
    // copied.
    if (type == 4 && f.size() >= 24 && f.size() >= 24u + f[23]) {
        std::string pw = "pw-" + std::to_string(s.index);
        // The digest covers the identifier, the password and the challenge, in that order. The
        // response is 22 bytes: 4 of header, type, value size and 16 of digest.
        Bytes in = {id};
        in.insert(in.end(), pw.begin(), pw.end());
        in.insert(in.end(), f.begin() + 24, f.begin() + 24 + f[23]);
        uint8_t digest[16];
        MD5(in.data(), in.size(), digest);
        Bytes e = {2, id, 0, 22, 4, 16};
        e.insert(e.end(), digest, digest + 16);
        return eapolFrame(s.mac, 0, e);
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    int stations = argc > 1 ? atoi(argv[1]) : 256;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    // atoi gives 0 for text that is not a number, so such arguments end here too.
    if (stations < 1 || stations > 4096 || rounds < 1) {
        fprintf(stderr, "usage: zaqEapBench [STATIONS] [ROUNDS]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    system("ip link add wlan0 type veth peer name wlpeer0 2>/dev/null; ip link set wlan0 up");
    std::string dir = zaqTestDir();
    // Started before the agent is set up, so the forked child takes no agent sockets or state with
    // it.
    pid_t radius = startFreeRadius(dir, stations);
    if (radius < 0)
        return 1;

    hvxAsfLogInit("AA", 0, 0);
    zaqEventMgrInit();
    zaqFsmMgrInit();
    zaqInitRadius();
    zaqEapRelaySetTx(captureSend);
    // This process also plays the radio manager: the agent finds this socket through the port map
    // entry below and sends its key reports to it.
    int vemPort = 0;
    int vem = zaqBindLoopbackUdp(&vemPort);
    hvxAsfPmSet(5000002, 1001, 17, vemPort);
    // Asks for 4 MiB, so that the reports of many stations can queue while the loop is busy
    // elsewhere; the kernel may grant less.
    int rcv = 1 << 22;
    setsockopt(vem, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    std::ofstream(dir + "/1x.conf") << "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=0\nmixedIeMode=2\n"
                                       "wpaEncTypes=0\nssid=\"IEEE\"\nradiusServer.1=127.0.0.1\nradiusPort.1="
                                    << kPort << "\nradiusSecret.1=" << kSecret << "\nradiusTimeout=5\n";
    zaqInitConfig((dir + "/1x.conf").c_str());
    gZaq.logLevel = 0;
    // The entries are positional. captureSend stands in the send slot, so handshake messages reach
    // the same list as the EAP requests.
    tAuthRsnFsmCallbacks rsn = {authGetPmk,       captureSend,      zaqRsnAuthorized,
                                zaqDisconnectSta, postRsnTimerEvent, zaqCheckForMicFailureCounterMeasures};
    authRsnFsmInit(nullptr, &rsn);
    sendRadioSecCfgRsp(0, "wlan0", kBssid);

    int totalOk = 0, totalLost = 0;
    double totalWall = 0, totalAgent = 0, totalRadius = 0;
    for (int round = 0; round < rounds; round++) {
        // Sized once and never grown, because byMac keeps pointers to its elements.
        std::vector<Station> sta(stations);
        std::map<std::vector<uint8_t>, Station *> byMac;
        for (int i = 0; i < stations; i++) {
            // The index is in the last two bytes: station 300 ends in 01:2c.
            const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x02, (uint8_t)(i >> 8), (uint8_t)i};
            memcpy(sta[i].mac, mac, 6);
            sta[i].index = i;
            hvxpeer::StaConfig cfg;
            // The key FreeRADIUS sends for this user as MS-MPPE-Recv-Key. The handshake can only
            // succeed if the agent took that key from this station's own Access-Accept.
            cfg.pmk = keyOf(i, "recv");
            cfg.ssid = "IEEE";
            std::copy(kBssid, kBssid + 6, cfg.aa.begin());
            std::copy(mac, mac + 6, cfg.spa.begin());
            cfg.ie = kRsnEapIe;
            sta[i].model = std::make_unique<hvxpeer::StaModel>(cfg);
            byMac[Bytes(mac, mac + 6)] = &sta[i];
        }
        double side = 0; // the station side's own CPU
        // Taken after the models are built, so that preparing them counts neither as agent time
        // nor as wall time.
        double radius0 = childCpu(radius), cpu0 = cpuSecs(CLOCK_PROCESS_CPUTIME_ID);
        timespec w0;
        clock_gettime(CLOCK_MONOTONIC, &w0);
        for (int i = 0; i < stations; i++) {
            tZaqStaContext *ctx = nullptr;
            zaqCreateStaContext(&ctx, (uint16_t)(i + 1), sta[i].mac, 0, 0, kBssid, 4,
                                reinterpret_cast<const uint8_t *>("IEEE"), 0, (unsigned)kRsnEapIe.size(),
                                kRsnEapIe.data());
            // Only the making of the frame is timed as station work; deliver runs agent code and
            // stays outside the bracket.
            double s0 = cpuSecs(CLOCK_PROCESS_CPUTIME_ID);
            Bytes start = eapolFrame(sta[i].mac, 1, {});
            side += cpuSecs(CLOCK_PROCESS_CPUTIME_ID) - s0;
            deliver(start);
        }
        int ok = 0, lost = 0, idle = 0;
        // Ends when each station is accounted for, or after 200 passes in a row in which nothing
        // happened. The limit counts passes, not time.
        while (ok + lost < stations && idle < 200) {
            bool work = false;
            while (!gSent.empty()) {
                std::vector<Bytes> batch;
                // Delivering a reply makes the agent append to gSent, so the loop walks a
                // swapped-out batch; appending to the vector being walked could invalidate its
                // iterators. The outer loop picks up the new frames.
                batch.swap(gSent);
                for (const Bytes &f : batch) {
                    // Frames are matched to stations by destination address, their first six
                    // bytes.
                    auto it = byMac.find(Bytes(f.begin(), f.begin() + 6));
                    if (it == byMac.end())
                        continue;
                    double s0 = cpuSecs(CLOCK_PROCESS_CPUTIME_ID);
                    Bytes reply = answer(*it->second, f);
                    side += cpuSecs(CLOCK_PROCESS_CPUTIME_ID) - s0;
                    if (!reply.empty())
                        deliver(reply);
                }
                work = true;
            }
            for (;;) {
                struct pollfd pfd = {vem, POLLIN, 0};
                // Takes what has already arrived and does not wait.
                if (poll(&pfd, 1, 0) <= 0)
                    break;
                Bytes m(2048);
                ssize_t n = recv(vem, m.data(), m.size(), 0);
                m.resize(n > 0 ? (size_t)n : 0);
                // Only station authentication reports count; other messages to the radio manager
                // are read and dropped.
                if (m.size() < 4 || hvxAsfGet16(m.data()) != 0x0607)
                    continue;
                hvxpeer::AuthRsp r = hvxpeer::parseAuthRsp(m);
                auto it = byMac.find(r.mac);
                if (it == byMac.end() || it->second->reported)
                    continue;
                it->second->reported = true;
                // Success alone is not enough: the temporal key must be the one this station
                // derived, and the user name its own. A report meant for another station therefore
                // counts as lost.
                bool mine = r.status == 0 && r.key == it->second->model->tk() && r.userId == userOf(it->second->index);
                (mine ? ok : lost)++;
                work = true;
            }
            hvxAsfIpcDispatch(); // RADIUS answers
            work |= hvxAsfEventQProcess(gZaqEventQ) > 0;
            // Expired timers may post events, so the queue is run again afterwards until it is
            // empty.
            hvxAsfTimerExpire(0);
            while (hvxAsfEventQProcess(gZaqEventQ) > 0)
                work = true;
            zaqClearDeletedTimersList();
            idle = work ? 0 : idle + 1;
        }
        timespec w1;
        clock_gettime(CLOCK_MONOTONIC, &w1);
        double wall = (double)(w1.tv_sec - w0.tv_sec) + (w1.tv_nsec - w0.tv_nsec) / 1e9;
        // The whole process's CPU time, less the start value and the stations' share. With 0.90 s
        // now, 0.50 s at the start and 0.15 s for the stations, 0.25 s remain, or 977 us each for
        // 256 stations.
        double agent = cpuSecs(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - side;
        double rad = childCpu(radius) - radius0;
        // Stations that never reported are lost as well: with 256 stations, 250 good and 2 bad, 4
        // are added and lost becomes 6.
        lost += stations - ok - lost;
        printf("round %d: %d of %d authenticated, %d lost or mixed up, %.3f s, %.0f auth/s, agent %.1f us/auth, "
               "FreeRADIUS %.1f us/auth\n",
               round + 1, ok, stations, lost, wall, ok / wall, agent * 1e6 / stations, rad * 1e6 / stations);
        totalOk += ok;
        totalLost += lost;
        totalWall += wall;
        totalAgent += agent;
        totalRadius += rad;
        // The next round uses the same addresses and association ids, so the old contexts, their
        // pending events and any frames left over must be gone first.
        zaqFreeAllStaOfRadio(0);
        while (hvxAsfEventQProcess(gZaqEventQ) > 0) {
        }
        zaqClearDeletedTimersList();
        gSent.clear();
    }
    int n = stations * rounds;
    printf("total: %d of %d authenticated, %d lost or mixed up; %.0f auth/s; agent CPU %.1f us/auth; FreeRADIUS "
           "CPU %.1f us/auth\n",
           totalOk, n, totalLost, totalOk / totalWall, totalAgent * 1e6 / n, totalRadius * 1e6 / n);
    kill(radius, SIGTERM);
    waitpid(radius, nullptr, 0);
    // A single lost station in any round makes the run fail for a calling script.
    return totalLost ? 1 : 0;
}
