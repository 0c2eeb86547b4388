// hvx-tmp CMD [ARGS...]
//
// Runs one test with a /tmp and a PID namespace of its own, and fails it for
// what it leaves behind: an entry in /tmp, or a process still running.
//
// /tmp is a fresh tmpfs with the mode, owner and group of the machine's, in
// a mount namespace of hvx-tmp's own: the test sees nothing of the machine's
// /tmp, and writes nothing there, so neither another suite at once nor any
// other program writing into the machine's /tmp is ever taken for the
// test's.  CMD's TMPDIR, TMP and TEMP name a directory made in that /tmp,
// as /tmp is, whatever the caller's were: nothing is mounted over the
// caller's TMPDIR, which may well hold the test itself (a package build's
// TMPDIR=/build with the source under it).  The entries of the machine's
// /tmp that hold what the test runs from and reads (its working directory,
// hvx-tmp, a path in its command or environment, and the source directory
// its build compiled in, HVX_TMP_KEEP) are bound back into the fresh /tmp:
// they are the machine's, not leftovers.
//
// When CMD has ended, each process still running in its PID namespace (up
// to 10 s after, for one on its way to end by itself) is named, pid (as the
// test saw it) and command line, and ended:
//   hvx-tmp: row.sh left running: 7 sleep 600
// Then each entry left in /tmp (TMPDIR's directory itself aside, not what is
// in it) is named on one line:
//   hvx-tmp: zaqUnitTest --gtest_filter=A.B left /tmp/hvx-eap-radius-VZ7llB
// Either fails the test.  When CMD passed or skipped (77), hvx-tmp then ends
// by SIGTERM: ctest counts a test whose output has GoogleTest's skip line,
// or whose status is its skip status, as skipped, but never one a signal
// ended.  Else it keeps CMD's status.  Otherwise hvx-tmp exits with CMD's
// status (128 + N when signal N ended it).
//
// SIGINT, SIGTERM and SIGHUP are taken as hvx-ns takes them (owned_signals.h)
// and passed on to CMD, none lost at any moment; those ignored when hvx-tmp
// starts stay ignored.  CMD, and all it started, die with hvx-tmp: the first
// process of the PID namespace ends with it, and the kernel ends the
// namespace with that process.
//   HVX_TMP_TIMES=FILE  a line "USER SYSTEM NAME" is added to FILE: the
//             processor seconds of the whole test, every process of it, and
//             what names it (as in the lines above).  Not passed on to CMD.
//   HVX_TMP_AT=PROGRAM  run and waited for at the moments "command forked"
//             (in CMD's process, before its exec) and "inner ended", for
//             tests that must act at a moment sure to be that one.
//
// Not root, it makes a user namespace too, mapping the caller's uid and gid
// to themselves; an owner it cannot map (root's /tmp) is then the caller.
// A step it cannot take fails it (exit 1, naming the step): never a skip.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exit_status.h"
#include "owned_signals.h"

// The source directory the build compiled into its tests (a seed file's
// path, say), kept when it lies under /tmp.
#ifndef HVX_TMP_KEEP
#define HVX_TMP_KEEP ""
#endif

// Not leak-checked in a sanitizer build, as hvx-ns: it wraps every test.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

using namespace owned_signals;

void say(const std::string &line) { std::fprintf(stderr, "hvx-tmp: %s\n", line.c_str()); }

[[noreturn]] void fail(const std::string &step)
{
    say("cannot " + step + ": " + std::strerror(errno));
    std::exit(1);
}

// A mount namespace of its own (and a user namespace, not root), its mounts
// private, so that nothing mounted here reaches the machine.
void ownNamespace()
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            fail("make its mount namespace");
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            fail("make its user and mount namespaces (not root)");
        const std::pair<const char *, std::string> maps[] = {
            {"/proc/self/setgroups", "deny"},
            {"/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"},
            {"/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"}};
        for (const auto &[file, line] : maps) {
            int fd = open(file, O_WRONLY | O_CLOEXEC);
            if (fd < 0 || write(fd, line.data(), line.size()) != (ssize_t)line.size())
                fail(std::string("write ") + file);
            close(fd);
        }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("make the mounts private");
}

// Owner and group given to what is made only when this namespace can map
// them.
std::string ownerOptions(const struct stat &st)
{
    std::string o;
    if (geteuid() == 0 || st.st_uid == geteuid())
        o += ",uid=" + std::to_string(st.st_uid);
    if (geteuid() == 0 || st.st_gid == getegid())
        o += ",gid=" + std::to_string(st.st_gid);
    return o;
}

// The entries of /tmp (TMP, a real path) that the test runs from and
// reads: those holding its working directory, hvx-tmp itself, a path in its
// command or in its environment, or the build's source directory (a clone or
// build directory under /tmp).  A fresh /tmp would hide them; they are bound
// back into it, the machine's own, and are not the test's leftovers.  The
// caller's TMPDIR, TMP and TEMP are the test's no more (it gets its own).
std::vector<std::string> keptEntries(const std::string &tmp, char **cmd)
{
    std::vector<std::string> paths;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) != nullptr)
        paths.push_back(here);
    paths.push_back("/proc/self/exe");
    paths.push_back(HVX_TMP_KEEP);
    for (char **a = cmd; *a != nullptr; a++)
        paths.push_back(*a);
    for (char **e = environ; *e != nullptr; e++) {
        const char *eq = std::strchr(*e, '=');
        if (eq == nullptr || std::strncmp(*e, "TMPDIR=", 7) == 0 || std::strncmp(*e, "TMP=", 4) == 0 ||
            std::strncmp(*e, "TEMP=", 5) == 0)
            continue;
        std::string v = eq + 1;
        for (size_t at = 0; at <= v.size();) {
            size_t colon = v.find(':', at);
            if (colon == std::string::npos)
                colon = v.size();
            paths.push_back(v.substr(at, colon - at));
            at = colon + 1;
        }
    }
    std::vector<std::string> kept;
    const std::string below = tmp + "/";
    char real[PATH_MAX];
    for (const std::string &p : paths) {
        if (p.empty() || p[0] != '/' || realpath(p.c_str(), real) == nullptr)
            continue;
        const std::string r = real;
        if (r.compare(0, below.size(), below) != 0)
            continue;
        const std::string top = r.substr(0, r.find('/', below.size()));
        if (std::find(kept.begin(), kept.end(), top) == kept.end())
            kept.push_back(top);
    }
    return kept;
}

// Binds each kept entry, opened before the fresh /tmp covered it, back in.
void bindBack(const std::vector<std::string> &kept, const std::vector<int> &fds)
{
    for (size_t i = 0; i < kept.size(); i++) {
        struct stat st;
        if (fstat(fds[i], &st) != 0)
            fail("stat " + kept[i]);
        int made = S_ISDIR(st.st_mode) ? mkdir(kept[i].c_str(), 0700)
                                       : close(open(kept[i].c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
        const std::string from = "/proc/self/fd/" + std::to_string(fds[i]);
        if (made != 0 || mount(from.c_str(), kept[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            fail("bind " + kept[i] + " back into the fresh /tmp");
        close(fds[i]);
    }
}

// The fresh /tmp (TMP, with the machine's /tmp's status ST), the kept
// entries bound back in, and CMD's TMPDIR made there as /tmp is: its path.
std::string freshTmp(const std::string &tmp, const struct stat &st, const std::vector<std::string> &kept)
{
    // Opened in this namespace (a bind takes a mount of its own), before the
    // fresh /tmp covers them.
    std::vector<int> fds;
    for (const std::string &k : kept) {
        fds.push_back(open(k.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
        if (fds.back() < 0)
            fail("open " + k);
    }
    char mode[16];
    std::snprintf(mode, sizeof mode, "mode=%o", (unsigned)(st.st_mode & 07777));
    const std::string opts = mode + ownerOptions(st);
    if (mount("hvxtmp", tmp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0)
        fail("mount a tmpfs on " + tmp);
    bindBack(kept, fds);
    std::string dir = tmp + "/tmpdir.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        fail("make TMPDIR in " + tmp);
    if (chmod(dir.c_str(), st.st_mode & 07777) != 0 ||
        (geteuid() == 0 && chown(dir.c_str(), st.st_uid, st.st_gid) != 0))
        fail("give " + dir + " /tmp's owner and mode");
    for (const char *var : {"TMPDIR", "TMP", "TEMP"})
        setenv(var, dir.c_str(), 1);
    return dir;
}

// What is left in DIR, TMPDIR's directory listed within, and the KEPT
// entries, the machine's own, aside.
void left(const std::string &dir, const std::string &tmpdir, const std::vector<std::string> &kept,
          std::vector<std::string> &found)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        fail("list " + dir);
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        if (std::find(kept.begin(), kept.end(), path) != kept.end())
            continue;
        if (path == tmpdir)
            left(path, "", {}, found);
        else
            found.push_back(path);
    }
    closedir(d);
}

// The program and its --gtest_filter (and shard), or the script: what names
// the test.
std::string described(char **cmd)
{
    std::string program, filter;
    for (char **a = cmd; *a != nullptr; a++) {
        std::string w = *a;
        std::string base = w.substr(w.rfind('/') + 1);
        if (w.compare(0, 15, "--gtest_filter=") == 0)
            filter += " " + w;
        else if (w.compare(0, 18, "GTEST_SHARD_INDEX=") == 0)
            filter += " shard " + w.substr(18);
        else if (program.empty() && w[0] != '-' && w.find('=') == std::string::npos && base != "hvx-ns" &&
                 base != "env")
            program = base;
    }
    return (program.empty() ? std::string(cmd[0]) : program) + filter;
}

// A line of a file in /proc, or "".
std::string readFile(const std::string &path)
{
    std::string s;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && s.size() < 65536)
        s.append(buf, (size_t)n);
    close(fd);
    return s;
}

// PID is on its way out: a zombie, exiting, or a fatal signal sent to it
// (the kernel turns one into a SIGKILL pending for each of its threads).
bool ending(const std::string &pid)
{
    const std::string stat = readFile("/proc/" + pid + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos)
        return true; // gone
    char state = 0;
    unsigned long flags = 0;
    int ppid, pgrp, session, tty, tpgid;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %d %d %d %d %d %lu", &state, &ppid, &pgrp, &session, &tty, &tpgid,
                    &flags) != 7)
        return true;
    constexpr unsigned long kExiting = 0x4, kSignalled = 0x400; // PF_EXITING, PF_SIGNALED
    if (state == 'Z' || state == 'X' || (flags & (kExiting | kSignalled)) != 0)
        return true;
    const std::string status = readFile("/proc/" + pid + "/status");
    for (const char *field : {"\nSigPnd:", "\nShdPnd:"}) {
        const size_t at = status.find(field);
        if (at != std::string::npos &&
            (std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16) & (1ULL << (SIGKILL - 1))) != 0)
            return true;
    }
    return false;
}

// Each process of this PID namespace but its first still running: "PID
// command line".
std::vector<std::string> stillRunning()
{
    std::vector<std::string> running;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return {"(cannot list /proc)"};
    while (dirent *e = readdir(d)) {
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == "1" || ending(pid))
            continue;
        std::string args = readFile("/proc/" + pid + "/cmdline");
        while (!args.empty() && args.back() == '\0')
            args.pop_back();
        std::replace(args.begin(), args.end(), '\0', ' ');
        if (args.size() > 200)
            args = args.substr(0, 200) + "...";
        running.push_back(pid + " " + args);
    }
    closedir(d);
    std::sort(running.begin(), running.end(),
              [](const std::string &a, const std::string &b) { return std::atoi(a.c_str()) < std::atoi(b.c_str()); });
    return running;
}

// What is still running once CMD has ended, after a moment for what ends by
// itself: a helper that ends when CMD's end closes its pipe (a sanitizer's
// symbolizer) is CMD's own, not left behind.  It is reaped as it ends, this
// being the namespace's first process; up to kGraceMs for all of it, which
// only a test that does leave something waits out.
constexpr int kGraceMs = 10000;
std::vector<std::string> leftRunning(int sigfd, int life)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int st;
        while (waitpid(-1, &st, WNOHANG) > 0) {
        }
        std::vector<std::string> running = stillRunning();
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (running.empty() || spent >= kGraceMs)
            return running;
        // Woken by an end that reaches this process; one that reaches a
        // parent still running is seen at the next look.
        pollfd fds[2] = {{sigfd, POLLIN, 0}, {life, POLLIN, 0}};
        if (poll(fds, 2, 50) > 0) {
            signalfd_siginfo si;
            while (read(sigfd, &si, sizeof si) == (ssize_t)sizeof si) {
            }
            if (fds[1].revents)
                return running; // the outer half is gone: everything ends now
        }
    }
}

// The first process of the PID namespace: mounts its /proc, runs CMD, passes
// the words on, reaps every process there; once CMD has ended, names and
// ends what is still running.  Ends everything when the outer half is gone,
// which LIFE shows (only the outer half holds its other end, which the
// kernel closes however it ends): the kernel ends every process of this
// namespace with its first.
[[noreturn]] void inner(char **cmd, int life, int words, int sigfd, volatile int *leaked)
{
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        fail("mount its PID namespace's /proc");
    const pid_t child = fork();
    if (child < 0)
        fail("fork");
    if (child == 0) {
        at("command forked");
        restoreBeforeExec();
        execvp(cmd[0], cmd);
        say(std::string("cannot run ") + cmd[0] + ": " + std::strerror(errno));
        _exit(127);
    }
    const int status = superviseCommand(child, sigfd, life, words);
    if (status < 0) {
        kill(-1, SIGKILL);
        _exit(137);
    }
    const std::vector<std::string> running = leftRunning(sigfd, life);
    if (!running.empty()) {
        std::string line = described(cmd) + " left running:";
        for (size_t i = 0; i < running.size(); i++)
            line += (i == 0 ? " " : "; ") + running[i];
        say(line);
        *leaked = 1;
    }
    kill(-1, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    _exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    // Owned from the first instruction (owned_signals.h).
    own("HVX_TMP_AT");
    char **cmd = argv + 1;
    if (argc < 2 || (*cmd)[0] == '-') {
        std::fprintf(stderr, "usage: hvx-tmp CMD [ARGS...]\n");
        return 2;
    }
    int times = -1;
    if (const char *t = std::getenv("HVX_TMP_TIMES"); t != nullptr && *t != '\0') {
        times = open(t, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (times < 0)
            fail(std::string("open HVX_TMP_TIMES ") + t);
    }
    unsetenv("HVX_TMP_TIMES"); // this test's whole time is counted here
    const int sigfd = signalfd(-1, &gOwned, SFD_CLOEXEC | SFD_NONBLOCK);
    int life[2], words[2];
    if (sigfd < 0 || pipe2(life, O_CLOEXEC) != 0 || pipe2(words, O_CLOEXEC) != 0 ||
        fcntl(words[1], F_SETFL, O_NONBLOCK) != 0)
        fail("make its descriptors");
    auto *leaked = static_cast<volatile int *>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (leaked == MAP_FAILED)
        fail("map a word to share");
    *leaked = 0;

    char real[PATH_MAX];
    struct stat tmpStat;
    if (realpath("/tmp", real) == nullptr || stat(real, &tmpStat) != 0 || !S_ISDIR(tmpStat.st_mode))
        fail("find /tmp");
    const std::string tmp = real;
    const std::vector<std::string> kept = keptEntries(tmp, cmd);
    ownNamespace();
    const std::string tmpdir = freshTmp(tmp, tmpStat, kept);

    const pid_t in = (pid_t)syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (in < 0)
        fail("start its PID namespace");
    if (in == 0) {
        close(life[1]);
        close(words[1]);
        inner(cmd, life[0], words[0], sigfd, leaked);
    }
    // words[0] stays open here: a word written once the inner half and CMD
    // are gone then meets a reader still, not SIGPIPE.
    close(life[0]);
    struct rusage used {};
    int status = statusOf(passWordsUntilEnd(in, sigfd, words[1], &used));
    const std::string name = described(cmd);
    if (times >= 0) {
        char line[64];
        std::snprintf(line, sizeof line, "%ld.%03ld %ld.%03ld ", (long)used.ru_utime.tv_sec,
                      (long)used.ru_utime.tv_usec / 1000, (long)used.ru_stime.tv_sec, (long)used.ru_stime.tv_usec / 1000);
        const std::string record = line + name + "\n";
        if (write(times, record.data(), record.size()) != (ssize_t)record.size())
            say("cannot add to HVX_TMP_TIMES: " + std::string(std::strerror(errno)));
    }

    std::vector<std::string> found;
    left(tmp, tmpdir, kept, found);
    if (!found.empty()) {
        std::sort(found.begin(), found.end());
        std::string line = name + " left";
        for (const std::string &f : found)
            line += " " + f;
        say(line);
    }
    if ((!found.empty() || *leaked) && (status == 0 || status == 77)) {
        std::fflush(stderr);
        signal(SIGTERM, SIG_DFL);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_UNBLOCK, &term, nullptr);
        raise(SIGTERM);
        status = 143; // not reached
    }
    return status;
}
