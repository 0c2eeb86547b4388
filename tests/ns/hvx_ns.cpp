// hvx-ns [--pid] [--words] CMD [ARGS...]
//
// Runs one integration test, or scripts/run's stack, in IPC, network and
// mount namespaces of its own: loopback up, this network namespace's sysfs,
// and a fresh tmpfs as HVX_ROOT (root's alone to write), so that the port
// map segment, netlink port ids, UDP ports and fixed files of one never meet
// those of another.
//   --pid     adds a PID namespace with its own /proc: CMD's whole tree then
//             ends with it, whatever ended it (the kernel ends a PID
//             namespace with its first process).  Without it, a process
//             CMD leaves running keeps the namespaces and HVX_ROOT after
//             hvx-ns ends.
//   --words   CMD does not get signals: it runs in a session of its own, and
//             reads those hvx-ns gets as words ("INT", "TERM", "HUP", one a
//             line) on the descriptor named in HVX_NS_WORDS, when it polls.
//             A word CMD leaves unread when it ends came too late to count.
// Without --words, SIGINT, SIGTERM and SIGHUP are passed on to CMD.  A signal
// ignored when hvx-ns starts stays ignored, by hvx-ns and by CMD, as a shell
// leaves it: nohup, or a shell's background job, keeps its meaning.
// hvx-ns exits with CMD's status (128 + N when signal N ended it).
//
// HVX_ROOT is /dev/shm/hvxroot inside the namespaces: a tmpfs mounted over a
// tmpfs of their own at /dev/shm.  Nothing of it is made on the machine's
// file systems, so nothing of it can be left there, however hvx-ns ends, and
// no path on the way to it is one another user could replace.
//
// The process that runs hvx-ns is the only one that takes signals: it owns
// them from its first instruction (blocked, read from a signalfd), and hands
// them on as words through a pipe, which nothing can lose or take twice
// (owned_signals.h, shared with hvx-tmp).
// Its child (the inner half) makes the namespaces, starts CMD, passes the
// words on and, being the first process of the PID namespace, reaps every
// process there.  The inner half follows the outer half's life through a
// pipe that only the outer holds open (the kernel closes it however the
// outer ends), and then ends CMD's tree; CMD dies with the inner half.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exit_status.h"
#include "owned_signals.h"

// Not leak-checked in a sanitizer build (AddressSanitizer's checks stay):
// it wraps every integration test, and the check at its exit cost it more
// than the rest of its run.  What it runs is checked.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

using namespace owned_signals;

void say(const char *fmt, const char *a = "", const char *b = "")
{
    std::fprintf(stderr, "hvx-ns: ");
    std::fprintf(stderr, fmt, a, b);
    std::fprintf(stderr, "\n");
}

struct Options {
    bool pidns = false;
    bool words = false;
    char **cmd = nullptr;
};

constexpr const char *kShm = "/dev/shm";
constexpr const char *kRoot = "/dev/shm/hvxroot";

bool loopbackUp()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

// The namespaces and the root, made by the inner half (the first process of
// the PID namespace, with --pid). False, said, when one cannot be made.
bool setUp(const Options &o)
{
    if (unshare(CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWNS) != 0) {
        say("cannot make the namespaces (unshare: %s)", std::strerror(errno));
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        say("cannot make the mounts private (%s)", std::strerror(errno));
        return false;
    }
    if (o.pidns && mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        say("cannot mount this PID namespace's /proc (%s)", std::strerror(errno));
        return false;
    }
    at("namespaces");
    if (!loopbackUp()) {
        say("cannot bring loopback up (%s)", std::strerror(errno));
        return false;
    }
    // This network namespace's sysfs: /sys/class/net shows its own
    // interfaces (the radio's address and index, a bridge's members).
    mount("sysfs", "/sys", "sysfs", 0, nullptr);
    // The root's mount point is made in a tmpfs of these namespaces alone,
    // over the machine's /dev/shm (whose owner only root can be), so it is
    // never on a file system the machine keeps.  It stays open to all, as
    // /dev/shm is, for what runs inside.
    struct stat st;
    if (lstat(kShm, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) {
        say("needs %s, a directory of root's, to mount its root in", kShm);
        return false;
    }
    if (mount("hvxshm", kShm, "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=1777") != 0 || mkdir(kRoot, 0755) != 0 ||
        mount("hvxroot", kRoot, "tmpfs", 0, "size=256m,mode=0755") != 0) {
        say("cannot mount a tmpfs at %s (%s)", kRoot, std::strerror(errno));
        return false;
    }
    const std::string root = kRoot;
    for (const char *d : {"/var", "/etc", "/tmp", "/proc", "/proc/net", "/proc/net/drivers", "/hvx", "/hvx/config"})
        mkdir((root + d).c_str(), 0755);
    setenv("HVX_ROOT", kRoot, 1);
    setenv("HVX_NL_PEER", "2113929217", 0); // 0x7E000001, the kernel host
    at("inner set-up");
    return true;
}

// This process's pid as the machine's /proc sees it (before this PID
// namespace's own /proc is mounted): what nsenter -t takes to reach these
// namespaces.
std::string pidOutside()
{
    FILE *f = std::fopen("/proc/self/status", "re");
    char line[256];
    long pid = getpid();
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "NSpid:", 6) == 0) {
            pid = std::strtol(line + 6, nullptr, 10);
            break;
        }
    if (f != nullptr)
        std::fclose(f);
    return std::to_string(pid);
}

// CMD, in the inner half's child.
[[noreturn]] void runCommand(const Options &o, int wordsRead, pid_t inner)
{
    if (o.words) {
        setsid();
        fcntl(wordsRead, F_SETFD, 0);
        setenv("HVX_NS_WORDS", std::to_string(wordsRead).c_str(), 1);
    }
    // It dies with the inner half (with --pid the kernel sees to it anyway).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != inner)
        _exit(137);
    // The dispositions are those hvx-ns was started with: what was ignored
    // stays ignored.  A signal passed on before this point was held: it
    // acts now.
    restoreBeforeExec();
    execvp(o.cmd[0], o.cmd);
    say("cannot run %s (%s)", o.cmd[0], std::strerror(errno));
    _exit(127);
}

// The inner half: makes the namespaces, runs CMD, passes the words on
// (without --words), reaps, and ends CMD's tree when the outer half is gone.
[[noreturn]] void inner(const Options &o, int life, int wordsRead, int sigfd)
{
    // The owned signals stay blocked here, as in the outer half: they are
    // queued (a blocked signal is never discarded, even for the first process
    // of a PID namespace) and drained unheeded, SIGCHLD aside.
    setenv("HVX_NS_PID", pidOutside().c_str(), 1);
    if (!setUp(o))
        _exit(1);
    const pid_t self = getpid();
    pid_t cmd = fork();
    if (cmd == 0)
        runCommand(o, wordsRead, self);
    if (cmd < 0) {
        say("cannot fork (%s)", std::strerror(errno));
        _exit(1);
    }
    const int status = superviseCommand(cmd, sigfd, life, o.words ? -1 : wordsRead);
    const bool orphaned = status < 0;
    // Nothing CMD started outlives it in its PID namespace, nor anything at
    // all once the outer half is gone.  kill(-1) only as the first process
    // of a PID namespace of its own: anywhere else it would be the machine's.
    if (o.pidns && self == 1)
        kill(-1, SIGKILL);
    else if (orphaned)
        kill(o.words ? -cmd : cmd, SIGKILL);
    if (o.pidns || orphaned)
        while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
    _exit(orphaned ? 137 : status);
}

bool parse(int argc, char **argv, Options &o)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (std::strcmp(argv[i], "--pid") == 0)
            o.pidns = true;
        else if (std::strcmp(argv[i], "--words") == 0)
            o.words = true;
        else if (std::strcmp(argv[i], "--") == 0) {
            i++;
            break;
        } else
            return false;
    }
    if (i >= argc)
        return false;
    o.cmd = argv + i;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Owned from the first instruction (owned_signals.h).
    own("HVX_NS_AT");
    at("start");
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: hvx-ns [--pid] [--words] CMD [ARGS...]\n");
        return 2;
    }
    if (geteuid() != 0) {
        say("needs root for unshare (ipc, net, mount)");
        return 77;
    }
    int sigfd = signalfd(-1, &gOwned, SFD_CLOEXEC | SFD_NONBLOCK);
    int life[2], words[2];
    if (sigfd < 0 || pipe2(life, O_CLOEXEC) != 0 || pipe2(words, O_CLOEXEC) != 0 ||
        fcntl(words[1], F_SETFL, O_NONBLOCK) != 0) {
        say("cannot make its descriptors (%s)", std::strerror(errno));
        return 1;
    }
    // Root's alone to write, like the device's own /var, /etc and /sbin:
    // root's programs run what they find there and trust what they read.
    // The umask keeps what is made in it from being writable by others.
    umask(umask(0) | 022);
    // The inner half is forked into the PID namespace; this process stays
    // where it is, with its own children's too (the leak checker of a
    // sanitizer build forks a process that must see this one).
    pid_t in = o.pidns ? (pid_t)syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr) : fork();
    if (in == 0) {
        close(life[1]);
        close(words[1]);
        inner(o, life[0], words[0], sigfd);
    }
    // words[0] stays open here: a word written once the inner half and CMD
    // are gone then meets a reader still, not SIGPIPE.
    close(life[0]);
    if (in < 0) {
        say("cannot start its inner half (%s)", std::strerror(errno));
        return 1;
    }
    return statusOf(passWordsUntilEnd(in, sigfd, words[1], nullptr));
}
