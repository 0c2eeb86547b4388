// The launcher, the client stand-in and the completion hook together, as on
// the device: dynhost_run starts ez-ipupdate (found in $HVX_ROOT/usr/sbin),
// which writes the cache and runs $HVX_ROOT/sbin/dynhost_done. Runs in its
// own PID namespace: the launcher's killall reaches only this test's
// processes, and the test reaps the orphaned client as subreaper.
#include "nvram.h"
#include "shutils.h"

#include "file_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using hvxtest::slurp;
using hvxtest::spit;

// Runs the built programs as child processes and checks what they leave behind: the NVRAM keys,
// the cache file, the log and the command lines the client recorded. HVX_BIN names the directory
// of the programs and HVX_ROOT the directory tree they work in. The suite links the programs into
// that tree once; SetUp then restores a state in which the launcher would start the client, and
// the table tests call it again for each row before applying the row's changes. Results are read
// after the orphaned client and hook have been reaped.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string root() { return env("HVX_ROOT"); }

std::optional<std::string> nv(const char *name)
{
    const char *v = nvram_get(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// Runs path under the name argv0; its exit status (low eight bits).
int runAs(const std::string &path, const std::string &argv0)
{
    // A program that returns -1 from main shows up as 255, one that could not be exec'd as 127,
    // and one ended by SIGTERM as 128 + 15 = 143.
    pid_t pid = fork();
    if (pid == 0) {
        execl(path.c_str(), argv0.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A client that keeps running, recording nothing of its own.
pid_t startRunningClient()
{
    std::string client = root() + "/usr/sbin/ez-ipupdate";
    pid_t pid = fork();
    if (pid == 0) {
        // Set in the child after the fork, so the test's own environment, and with it root(),
        // stays as it was.
        setenv("HVX_EZ_STAY", "1", 1);
        setenv("HVX_ROOT", "/nonexistent", 1);
        execl(client.c_str(), "ez-ipupdate", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits for every process left to this subreaper (the client and its hook).
void reapAll()
{
    int status;
    // Ends when waitpid fails for a reason other than a signal, normally because no children are
    // left. It blocks while a child runs, so a client started by the test must be ended or waited
    // for first.
    while (waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
}

// The line expected for SetUp's account and host, with each argument in brackets so that empty
// ones stay visible. The hook and cache paths appear without HVX_ROOT, as the launcher passes
// them.
std::string clientLine(const std::string &service, const std::string &ifname, const std::string &tail = "")
{
    return "[ez-ipupdate] [-S] [" + service + "] [-i] [" + ifname +
           "] [-u] [user:pw] [-h] [host.example.net] [-e] [/sbin/dynhost_done] [-b] [/tmp/ddns.cache]" +
           tail + "\n";
}

class Ddns : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(root().empty()) << "run under hvx-ns --pid";
        // The launcher exits without waiting for the client. As subreaper the test inherits that
        // orphan, and reapAll can wait for it.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::string r = root(), bin = env("HVX_BIN");
        // mkdir results are not checked, so directories that already exist are fine. The links
        // below must be new: symlink fails on an existing name.
        for (const char *d : {"/sbin", "/usr", "/usr/sbin"})
            mkdir((r + d).c_str(), 0755);
        ASSERT_EQ(symlink((bin + "/dynhost_done").c_str(), (r + "/sbin/dynhost_done").c_str()), 0);
        // _eval searches $HVX_ROOT/usr/sbin before the system's directories, so the launcher's
        // plain "ez-ipupdate" resolves to this link.
        ASSERT_EQ(symlink((bin + "/ez-ipupdate").c_str(), (r + "/usr/sbin/ez-ipupdate").c_str()), 0);
        // Two WAN interfaces with the addresses the client will register.
        ASSERT_EQ(std::system("ip link add vlan1 type veth peer name vlan1p && ip addr add 10.9.8.7/24 dev vlan1 && "
                              "ip link add ppp0 type veth peer name ppp0p && ip addr add 10.1.1.1/32 dev ppp0"),
                  0);
    }

    void SetUp() override
    {
        // The glob stands outside the quotes so that the shell expands it. Removing the log as
        // well lets a test compare the whole log text with what its own run wrote.
        ASSERT_EQ(std::system(("rm -rf '" + root() + "/nvram' '" + root() + "/var/log'; rm -f '" + root() +
                               "'/tmp/*")
                                  .c_str()),
                  0);
        // The WAN address differs from the recorded one, so an unchanged base makes the launcher
        // start the client. The wildcard and router_disable keys stay unset.
        std::map<std::string, std::string> base = {
            {"ddns_enable_x", "1"},
            {"wan_ipaddr_t", "10.9.8.7"},
            {"ddns_ipaddr", "10.0.0.1"},
            {"ddns_cache", "1600000000,10.0.0.1\n"},
            {"ddns_status", "1"},
            {"ddns_server_x", "WWW.DYNDNS.ORG"},
            {"ddns_username_x", "user"},
            {"ddns_passwd_x", "pw"},
            {"ddns_hostname_x", "host.example.net"},
            {"wan_proto", "dhcp"},
            {"wan0_ifname", "vlan1"},
            {"wan0_pppoe_ifname", "ppp0"},
        };
        for (auto &[k, v] : base)
            ASSERT_EQ(nvram_set(k.c_str(), v.c_str()), 0);
    }

    // Applies a change list: a value, or unset for "-".
    void apply(const std::vector<std::pair<std::string, std::string>> &changes)
    {
        // An empty value is stored as an empty text, which the programs can tell from an unset
        // key: an empty ddns_enable_x refuses the launch, an absent one allows it.
        for (auto &[k, v] : changes) {
            if (v == "-")
                nvram_unset(k.c_str());
            else
                nvram_set(k.c_str(), v.c_str());
        }
    }

    int launch(const std::string &argv0 = "dynhost_run")
    {
        int rc = runAs(env("HVX_BIN") + "/dynhost_run", argv0);
        // The client and its hook outlive the launcher; without this wait the checks would race
        // with their writes.
        reapAll();
        return rc;
    }

    // Reads as empty when there is no record, which the tests take to mean that no client started
    // in this tree.
    std::string runs() { return slurp(root() + "/tmp/ez-ipupdate.runs").value_or(""); }
    std::string log() { return slurp(root() + "/var/log/messages").value_or(""); }
};

// One launch that is expected to start the client. The changes go on top of SetUp's values, and an
// ipaddr of nullopt means the hook recorded nothing.
struct StartCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> changes;
    std::string client; // the client's command line, as it recorded it
    std::optional<std::string> ipaddr; // ddns_ipaddr afterwards (the hook ran)
};

TEST_F(Ddns, LauncherStartsTheClientWithItsCommandLine)
{
    const StartCase cases[] = {
        {"dyndns", {}, clientLine("dyndns", "vlan1"), "10.9.8.7\n"},
        {"dyndns custom", {{"ddns_server_x", "WWW.DYNDNS.ORG(CUSTOM)"}}, clientLine("dyndns", "vlan1"), "10.9.8.7\n"},
        {"dyndns static", {{"ddns_server_x", "WWW.DYNDNS.ORG(STATIC)"}}, clientLine("dyndns", "vlan1"), "10.9.8.7\n"},
        {"tzo", {{"ddns_server_x", "WWW.TZO.COM"}}, clientLine("tzo", "vlan1"), "10.9.8.7\n"},
        {"zoneedit", {{"ddns_server_x", "WWW.ZONEEDIT.COM"}}, clientLine("zoneedit", "vlan1"), "10.9.8.7\n"},
        {"justlinux", {{"ddns_server_x", "WWW.JUSTLINUX.COM"}}, clientLine("justlinux", "vlan1"), "10.9.8.7\n"},
        {"easydns", {{"ddns_server_x", "WWW.EASYDNS.COM"}}, clientLine("easydns", "vlan1"), "10.9.8.7\n"},
        {"keys compare exactly", {{"ddns_server_x", "www.tzo.com"}}, clientLine("dyndns", "vlan1"), "10.9.8.7\n"},
        {"no provider", {{"ddns_server_x", "-"}}, clientLine("dyndns", "vlan1"), "10.9.8.7\n"},
        {"wildcard", {{"ddns_wildcard_x", "1"}}, clientLine("dyndns", "vlan1", " [-w]"), "10.9.8.7\n"},
        {"wildcard only for 1", {{"ddns_wildcard_x", "yes"}}, clientLine("dyndns", "vlan1"), "10.9.8.7\n"},
        {"pppoe", {{"wan_proto", "pppoe"}}, clientLine("dyndns", "ppp0"), "10.1.1.1\n"},
        {"pptp", {{"wan_proto", "pptp"}}, clientLine("dyndns", "ppp0"), "10.1.1.1\n"},
        {"static", {{"wan_proto", "static"}}, clientLine("dyndns", "vlan1"), "10.9.8.7\n"},
        {"enable key absent", {{"ddns_enable_x", "-"}}, clientLine("dyndns", "vlan1"), "10.9.8.7\n"},
        {"no recorded address", {{"ddns_ipaddr", "-"}}, clientLine("dyndns", "vlan1"), "10.9.8.7\n"},
        // No interface: the client finds no address and runs no hook; the
        // launcher has cleared the recorded result all the same.
        {"no interface", {{"wan0_ifname", "-"}},
         "[ez-ipupdate] [-S] [dyndns] [-i] [] [-u] [user:pw] [-h] [host.example.net] [-e] [/sbin/dynhost_done] "
         "[-b] [/tmp/ddns.cache]\n",
         std::nullopt},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        apply(c.changes);
        EXPECT_EQ(launch(), 0);
        EXPECT_EQ(runs(), c.client);
        EXPECT_EQ(nv("ddns_ipaddr"), c.ipaddr);
        if (c.ipaddr) {
            EXPECT_EQ(nv("ddns_status"), "1");
            std::string cache = nv("ddns_cache").value_or("");
            // The address key must hold exactly what follows the first comma of the saved line.
            // Without a comma, npos + 1 wraps to 0 and the whole line is compared.
            EXPECT_EQ(cache.substr(cache.find(',') + 1), *c.ipaddr);
            // Exact text: a single commit, made by the hook before it logs. The launcher unsets
            // its keys without committing.
            EXPECT_EQ(log(), "nvram: commit\nddns: ddns update ok\n");
        } else {
            EXPECT_EQ(nv("ddns_status"), std::nullopt);
            EXPECT_EQ(nv("ddns_cache"), std::nullopt);
            EXPECT_EQ(log(), "");
        }
    }
}

TEST_F(Ddns, EmptyAccountTextsJoinAsAColon)
{
    apply({{"ddns_username_x", "-"}, {"ddns_passwd_x", "-"}, {"ddns_hostname_x", "-"}});
    EXPECT_EQ(launch(), 0);
    // Unset keys reach the client as empty arguments and are not dropped, so the options after
    // them keep their places.
    EXPECT_EQ(runs(), "[ez-ipupdate] [-S] [dyndns] [-i] [vlan1] [-u] [:] [-h] [] [-e] [/sbin/dynhost_done] [-b] "
                      "[/tmp/ddns.cache]\n");
}

// One set of changes under which the launcher must return before it touches the cache, the keys or
// a running client.
struct RefuseCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> changes;
};

TEST_F(Ddns, LauncherRefusesAndChangesNothing)
{
    // The launcher compares addresses as text first, then through inet_addr, where 07 is octal 7
    // and two unusable texts both give the same error value. In the last row "user:" and 60
    // letters make 65 characters, too many for a 64-byte buffer that also needs its NUL.
    const RefuseCase cases[] = {
        {"router disabled wins", {{"router_disable", "1"}, {"ddns_ipaddr", "-"}}},
        {"disabled", {{"ddns_enable_x", "0"}}},
        {"enable word other than 1", {{"ddns_enable_x", ""}}},
        {"same address text", {{"ddns_ipaddr", "10.9.8.7"}}},
        {"same address as recorded by the hook", {{"ddns_ipaddr", "10.9.8.7\n"}}},
        {"same address in another spelling", {{"ddns_ipaddr", "10.9.8.07"}}},
        {"no address at all", {{"wan_ipaddr_t", "-"}, {"ddns_ipaddr", "-"}}},
        {"two invalid addresses", {{"wan_ipaddr_t", "none"}, {"ddns_ipaddr", "unknown"}}},
        {"account beyond 63 characters", {{"ddns_passwd_x", std::string(60, 'p')}}},
    };
    for (const RefuseCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        apply(c.changes);
        std::string cacheBefore = nv("ddns_cache").value_or("<none>");
        // A client already running keeps running.
        pid_t old = startRunningClient();
        ASSERT_GT(old, 0);
        // Uses runAs and not launch, whose reapAll would wait for the client that is meant to keep
        // running. 255 is the launcher's -1.
        EXPECT_EQ(runAs(env("HVX_BIN") + "/dynhost_run", "dynhost_run"), 255);
        int status;
        // With WNOHANG, 0 means the child exists and has not ended.
        EXPECT_EQ(waitpid(old, &status, WNOHANG), 0);
        kill(old, SIGKILL);
        waitpid(old, &status, 0);
        EXPECT_EQ(runs(), "");
        EXPECT_EQ(nv("ddns_status"), "1");
        EXPECT_EQ(nv("ddns_cache").value_or("<none>"), cacheBefore);
        // SetUp emptied tmp, so a cache file here would mean the launcher got as far as restoring
        // it.
        EXPECT_EQ(access((root() + "/tmp/ddns.cache").c_str(), F_OK), -1);
    }
}

TEST_F(Ddns, LauncherStopsTheRunningClient)
{
    // Until its exec the child still bears the test's name and killall would miss it, so the loop
    // polls for up to 500 * 10 ms, about five seconds.
    pid_t old = startRunningClient();
    ASSERT_GT(old, 0);
    // killall finds it by the name it carries once it has exec'd.
    for (int i = 0; i < 500 && slurp("/proc/" + std::to_string(old) + "/comm") != "ez-ipupdate\n"; ++i)
        usleep(10000);
    EXPECT_EQ(runAs(env("HVX_BIN") + "/dynhost_run", "dynhost_run"), 0);
    int status = 0;
    // Collected before reapAll, which would otherwise swallow the status that shows how the client
    // ended.
    ASSERT_EQ(waitpid(old, &status, 0), old);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    reapAll();
    // A single line: the stopped client had another HVX_ROOT and left no record in this tree.
    EXPECT_EQ(runs(), clientLine("dyndns", "vlan1"));
}

TEST_F(Ddns, LauncherGivesTheClientItsCacheBack)
{
    // The client finds no address (no interface), so what is in the cache
    // file afterwards is what the launcher restored.
    apply({{"wan0_ifname", "nosuch0"}});
    EXPECT_EQ(launch(), 0);
    std::string cache = root() + "/tmp/ddns.cache";
    // This is SetUp's ddns_cache value. The launcher has to write it out before it unsets that
    // key.
    EXPECT_EQ(slurp(cache), "1600000000,10.0.0.1\n");
    struct stat st {};
    ASSERT_EQ(stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An existing cache file is left as it is.
    spit(cache, "7,1.2.3.4");
    SetUp();
    // Written after SetUp, which empties tmp. Its text differs from the saved ddns_cache, so an
    // overwrite would show.
    spit(cache, "7,1.2.3.4");
    apply({{"wan0_ifname", "nosuch0"}});
    EXPECT_EQ(launch(), 0);
    EXPECT_EQ(slurp(cache), "7,1.2.3.4");
}

TEST_F(Ddns, LinkPlantedAtTheCacheIsNotFollowed)
{
    // Lies outside tmp, so the link and its target are separate: SetUp's cleanup removes the link
    // alone.
    std::string victim = root() + "/victim";
    spit(victim, "999,6.6.6.6\n");
    ASSERT_EQ(symlink(victim.c_str(), (root() + "/tmp/ddns.cache").c_str()), 0);
    // O_NOFOLLOW fails the launcher's first open and O_EXCL its attempt to create the file. It
    // reports that and starts the client all the same.
    EXPECT_EQ(launch(), 0);
    EXPECT_EQ(runs(), clientLine("dyndns", "vlan1"));
    EXPECT_EQ(slurp(victim), "999,6.6.6.6\n");
    // The hook read nothing through the link.
    EXPECT_EQ(nv("ddns_ipaddr"), std::nullopt);
    // Run once more by hand, the hook still returns 0: a cache it cannot open ends it quietly,
    // before it sets a key, commits or logs.
    EXPECT_EQ(runAs(root() + "/sbin/dynhost_done", root() + "/sbin/dynhost_done"), 0);
    EXPECT_EQ(nv("ddns_ipaddr"), std::nullopt);
    EXPECT_EQ(log(), "");
}

TEST_F(Ddns, ProgramsActOnlyUnderTheirOwnNames)
{
    std::string bin = env("HVX_BIN");
    struct Case {
        std::string program, argv0;
        int status;
    } cases[] = {
        {"dynhost_run", "/usr/sbin/other", 255},
        {"dynhost_run", "dynhost_done", 255},
        {"dynhost_run", "/dynhost_run/x", 255},
        {"dynhost_done", "/sbin/dynhost_run", 255},
        {"dynhost_done", "other", 255},
    };
    spit(root() + "/tmp/ddns.cache", "1,10.9.8.7\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program + " as " + c.argv0);
        EXPECT_EQ(runAs(bin + "/" + c.program, c.argv0), c.status);
        // If the launcher had started a client after all, its record would be complete before the
        // next check.
        reapAll();
        EXPECT_EQ(runs(), "");
        EXPECT_EQ(nv("ddns_ipaddr"), "10.0.0.1");
    }
    // A name that contains the program's name anywhere in its last part works.
    EXPECT_EQ(runAs(bin + "/dynhost_run", "/opt/bin/my-dynhost_run.2"), 0);
    reapAll();
    EXPECT_EQ(runs(), clientLine("dyndns", "vlan1"));
}

// One cache file and the two keys the hook should derive from it; nullopt in both means it left
// them unset.
struct HookCase {
    const char *name;
    std::optional<std::string> file; // content of /tmp/ddns.cache, none: absent
    std::optional<std::string> cache, ipaddr;
};

TEST_F(Ddns, HookRecordsTheCacheLine)
{
    // The hook's 64-byte buffer takes 63 characters: 50 x, the comma and 12 of the 30 nines. The
    // rest of the line and the second line are not read.
    std::string longLine = std::string(50, 'x') + "," + std::string(30, '9') + "\nsecond,line\n";
    const HookCase cases[] = {
        {"line with newline", "1700000000,10.9.8.7\nnext,1.1.1.1\n", "1700000000,10.9.8.7\n", "10.9.8.7\n"},
        {"line without newline", "abc,10.1.1.1", "abc,10.1.1.1", "10.1.1.1"},
        {"first comma", "a,b,c\n", "a,b,c\n", "b,c\n"},
        {"cut at 63", longLine, longLine.substr(0, 63), std::string(12, '9')},
        {"missing", std::nullopt, std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
        {"no comma", "1700000000 10.9.8.7\n", std::nullopt, std::nullopt},
        {"comma only on a later line", "first\n1,2.2.2.2\n", std::nullopt, std::nullopt},
    };
    for (const HookCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // SetUp fills these keys; clearing them shows that a value found later came from the hook.
        for (const char *k : {"ddns_cache", "ddns_ipaddr", "ddns_status"})
            nvram_unset(k);
        if (c.file)
            spit(root() + "/tmp/ddns.cache", *c.file);
        // The exit status is 0 whether or not something was recorded, so the keys and the log tell
        // the cases apart.
        EXPECT_EQ(runAs(root() + "/sbin/dynhost_done", root() + "/sbin/dynhost_done"), 0);
        EXPECT_EQ(nv("ddns_cache"), c.cache);
        EXPECT_EQ(nv("ddns_ipaddr"), c.ipaddr);
        EXPECT_EQ(nv("ddns_status"), c.cache ? std::optional<std::string>("1") : std::nullopt);
        EXPECT_EQ(log(), c.cache ? "nvram: commit\nddns: ddns update ok\n" : "");
    }
}

// Signalling by pid file; in this PID namespace even a wrong kill(-1)
// could reach only the test's own processes.
TEST_F(Ddns, KillPidfileSignalsOnlyAPlainProcessId)
{
    std::string pidfile = root() + "/tmp/x.pid";
    EXPECT_EQ(kill_pidfile((root() + "/tmp/none.pid").c_str()), ENOENT);

    // Forked into the test's own process group, so a signal sent to group 0 or to every process
    // would end it.
    pid_t bystander = fork();
    if (bystander == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(bystander, 0);
    // Zero, negative, empty, non-numeric, trailing text and beyond INT_MAX. "0x" without digits
    // parses as 0 and fails as such.
    for (const char *bad : {"0\n", "-1\n", "-0x1", "", "\n", "abc\n", "12abc\n", "99999999999\n", "0x\n"}) {
        SCOPED_TRACE(bad);
        spit(pidfile, bad);
        EXPECT_EQ(kill_pidfile(pidfile.c_str()), -1);
    }
    int status;
    EXPECT_EQ(waitpid(bystander, &status, WNOHANG), 0); // nothing reached it

    // The same id in decimal, hexadecimal and octal, the last with a blank after it: 20 becomes
    // "20", "0x14" and "024 ".
    for (const char *fmt : {"%d\n", "0x%x", "0%o \n"}) {
        pid_t target = fork();
        if (target == 0) {
            pause();
            // _exit keeps the forked copy from running the test program's exit handlers.
            _exit(0);
        }
        ASSERT_GT(target, 0);
        char text[32];
        std::snprintf(text, sizeof text, fmt, target);
        SCOPED_TRACE(text);
        spit(pidfile, text);
        EXPECT_EQ(kill_pidfile(pidfile.c_str()), 0);
        ASSERT_EQ(waitpid(target, &status, 0), target);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
    // The valid signals must have reached their targets alone, so the bystander is still running
    // and has to be ended here.
    EXPECT_EQ(waitpid(bystander, &status, WNOHANG), 0);
    kill(bystander, SIGKILL);
    waitpid(bystander, &status, 0);
}

} // namespace
