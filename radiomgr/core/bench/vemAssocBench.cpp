// How long the whole stack takes to admit 128 WPA2-PSK stations at once.
// Run inside hvx-ns (private namespaces):
//     build/bin/hvx-ns build/bin/vemAssocBench [stations]
// It starts khost (kns, driver and MAC simulator), zaq and vem pinned to CPUs
// 0 and 1, brings the radio up, makes 128 modelled stations associate
// together and reports the wall time from the first association indication
// to the last station's data path opened in kns, the EAPOL frames the agent
// sent beyond one round per handshake message (retransmissions), and the CPU
// time of each process per station.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ctl_client.h"
#include "published_port.h"

namespace {

const char *kSsid = "hvx-psk";
const char *kPass = "correct%20horse%20battery";

std::string env(const char *n)
{
    const char *v = getenv(n);
    return v ? v : "";
}
std::string rooted(const std::string &p) { return env("HVX_ROOT") + p; }
std::string binDir()
{
    if (!env("HVX_BIN").empty())
        return env("HVX_BIN");
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return ".";
    self[n] = 0;
    std::string s(self);
    return s.substr(0, s.rfind('/'));
}

std::string ctlPath;
std::string ctl(const std::string &line)
{
    std::string out;
    hvxpeer::ctlCommand(ctlPath, line, &out);
    return out;
}

bool waitFor(const std::function<bool()> &ok, int ms)
{
    for (int t = 0; t < ms; t += 5) {
        if (ok())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ok();
}

pid_t launch(const std::vector<std::string> &args, const std::string &log)
{
    pid_t p = fork();
    if (p == 0) {
        FILE *f = fopen(log.c_str(), "w");
        if (f) {
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
        }
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return p;
}

// CPU seconds a process has run so far (the scheduler's nanosecond count;
// the tick counters of /proc/PID/stat are too coarse for a few ms).
double cpuSeconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    f >> ns;
    return double(ns) / 1e9;
}

std::string field(const std::string &text, const std::string &name)
{
    std::istringstream s(text);
    std::string line;
    while (std::getline(s, line))
        if (line.compare(0, name.size() + 1, name + " ") == 0)
            return line.substr(name.size() + 1);
    return "";
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        n++;
    return n;
}

std::string macOf(int i)
{
    char b[32];
    snprintf(b, sizeof b, "02:00:00:10:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    int stations = argc > 1 ? atoi(argv[1]) : 128;
    if (env("HVX_ROOT").empty()) {
        fprintf(stderr, "run inside hvx-ns\n");
        return 2;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(0, &cpus);
    CPU_SET(1, &cpus);
    sched_setaffinity(0, sizeof cpus, &cpus); // the daemons inherit it

    if (system("ip link add br0 type bridge && ip link set br0 up && "
               "ip link add wlan0 address 02:00:00:00:01:00 type veth peer name wlpeer0 && "
               "ip link set wlan0 up && ip link set wlpeer0 up && ip link set wlan0 master br0") != 0)
        return 2;
    std::ofstream(rooted("/var/vemDefaults"))
        << "radio0.persona=1\nradio0.adminStatus=1\nradio0.channelSelectionType=2\nradio0.configuredChannel=6\n"
           "radio0.configuredSecondaryChannel=10\nchannelBondingMode=0\nssId=\""
        << kSsid << "\"\n";
    std::ofstream(rooted("/var/1x.conf")) << "wpaEnabled=true\nopenAccessEnabled=false\nwpaAuthTypes=1\nwpaPsk=\""
                                          << "correct horse battery" << "\"\nssid=\"" << kSsid
                                          << "\"\nmixedIeMode=2\nwpaEncTypes=0\n";
    std::ofstream(rooted("/var/qbxCfgAp.bin"), std::ios::binary) << "QBX";
    ctlPath = rooted("/var/khost.ctl");
    std::string bin = binDir();
    pid_t khost = launch({bin + "/khost", "-i", "wlan0", "-c", ctlPath}, rooted("/tmp/khost.log"));
    if (!waitFor([] { return ctl("ping") == "pong\n"; }, 10000)) {
        fprintf(stderr, "khost did not start\n");
        return 1;
    }
    // The daemons' logs, for a run that failed: -c gives vem's lines to its
    // log as well as to the system log, which the namespaces do not have.
    auto showLogs = [] {
        for (const char *log : {"/tmp/vem.log", "/tmp/zaq.log", "/tmp/khost.log"}) {
            std::ifstream f(rooted(log));
            std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            printf("---- %s (last 2000 bytes)\n%s\n", log, text.substr(text.size() > 2000 ? text.size() - 2000 : 0).c_str());
        }
    };
    auto stop = [](pid_t pid) {
        int st;
        kill(pid, SIGTERM);
        waitpid(pid, &st, 0);
    };
    pid_t zaq = launch({bin + "/zaq", "-d", "-v", "3"}, rooted("/tmp/zaq.log"));
    // vem only once zaq's port is published: zaq says it started before it
    // binds, and a vem started in between sends its security request nowhere,
    // the radio then waiting for two 30 s timers.
    if (!waitFor([] { return hvxpeer::publishedPort(HVX_ASF_PID_ZAQ) > 0; }, 10000)) {
        fprintf(stderr, "zaq did not publish its port\n");
        showLogs();
        stop(zaq);
        stop(khost);
        return 1;
    }
    pid_t vem = launch({bin + "/vem", "-d", "-c", "-v", "3"}, rooted("/tmp/vem.log"));
    int rc = 0;
    if (!waitFor([] { return !field(ctl("radio show"), "group_key").empty(); }, 20000)) {
        fprintf(stderr, "the radio did not come up\n%s", ctl("msgs").c_str());
        showLogs();
        rc = 1;
    } else {
        std::string apIe = field(ctl("radio show"), "ie");
        for (int i = 0; i < stations; i++)
            ctl("sta model " + macOf(i) + " wlan0 passphrase=" + kPass + " ssid=" + kSsid +
                " proto=wpa2 cipher=ccmp apie=" + apIe);
        ctl("trace clear");
        double cpu0[3] = {cpuSeconds(vem), cpuSeconds(zaq), cpuSeconds(khost)};
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < stations; i++)
            ctl("sta assoc " + macOf(i));
        bool all = waitFor([&] { return (int)count(ctl("proc fil_auth_in"), "\taccept") >= stations; },
                           atoi(env("BENCH_WAIT_MS").c_str()) > 0 ? atoi(env("BENCH_WAIT_MS").c_str()) : 120000);
        auto t1 = std::chrono::steady_clock::now();
        double cpu1[3] = {cpuSeconds(vem), cpuSeconds(zaq), cpuSeconds(khost)};
        // The group handshake follows the data path's opening: let it finish
        // before the frames are counted.
        size_t eapol = 0;
        for (int quiet = 0; quiet < 20;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            size_t now = count(ctl("trace"), "eapol tx ");
            quiet = now == eapol ? quiet + 1 : 0;
            eapol = now;
        }
        std::string trace = ctl("trace");
        // Each station needs three frames from the agent: four-way messages
        // 1 and 3 and group message 1; anything more is a retransmission.
        long retrans = 0, matched = 0;
        for (int i = 0; i < stations; i++) {
            long n = (long)count(trace, "eapol tx radio=0 to=" + macOf(i) + " ");
            matched += n;
            if (n > 3)
                retrans += n - 3;
        }
        if (matched != (long)eapol)
            printf("warning: %ld of %zu frames were addressed to the benchmark's stations\n", matched, eapol);
        size_t opened = count(ctl("proc fil_auth_in"), "\taccept");
        double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        printf("stations                 %d (opened in kns: %zu)\n", stations, opened);
        printf("wall time                %.1f ms (first association to last data path opened)\n", ms);
        printf("EAPOL frames sent        %zu, retransmissions %ld\n", eapol, retrans);
        const char *names[3] = {"vem", "zaq", "khost"};
        for (int i = 0; i < 3; i++)
            printf("CPU %-6s               %.3f ms per station\n", names[i],
                   (cpu1[i] - cpu0[i]) * 1000.0 / stations);
        if (!all || retrans > 0) {
            rc = 1;
            std::string msgs = ctl("msgs");
            for (const char *m : {"tx QBX_SME_ASSOC_IND", "rx QBX_SME_ASSOC_CNF", "rx QBX_SME_SET_CONTEXT_REQ",
                                  "tx QBX_SME_SET_CONTEXT_RSP", "rx eNS_FIL_SET_AUTH_SPEC_REQ"})
                printf("%-32s %zu\n", m, count(msgs, m));
            showLogs();
        }
    }
    stop(vem);
    stop(zaq);
    stop(khost);
    return rc;
}
