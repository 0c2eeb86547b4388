// hvx-tmp [--fail-by-signal] CMD [ARGS...]
//
// Runs one test with a /tmp of its own, and a TMPDIR of its own when TMPDIR
// names a directory other than /tmp, and fails it for whatever it leaves
// there.  Each is a fresh tmpfs, with the mode, owner and group of the
// directory it covers (a 0700 TMPDIR of root's stays one), in a mount
// namespace of hvx-tmp's own: the test sees nothing of the machine's, and
// writes nothing there, so neither another suite at once nor any other
// program writing into the machine's /tmp is ever taken for the test's.
//
// When CMD has ended, each entry left in those directories is named on one
// line, e.g.
//   hvx-tmp: zaqUnitTest --gtest_filter=A.B left /tmp/hvx-eap-radius-VZ7llB
// and the test fails: exit 1 when CMD passed or skipped (77), else CMD's own
// status.  Whoever still holds the entry (a process the test leaked) does
// not excuse it.  Otherwise hvx-tmp exits with CMD's status (128 + N when
// signal N ended it).  CMD dies with hvx-tmp; SIGINT, SIGTERM and SIGHUP are
// passed on to it (those ignored when hvx-tmp starts stay ignored).
//   --fail-by-signal  what a CMD that passed or skipped left ends hvx-tmp by
//             SIGTERM instead of exit 1, once said.  For a GoogleTest case:
//             ctest counts one whose output has GoogleTest's skip line as
//             skipped, whatever its exit status, but not one a signal ended.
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
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exit_status.h"

// Not leak-checked in a sanitizer build, as hvx-ns: it wraps every test.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

constexpr int kPassed[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t gChild = 0;

void say(const std::string &line) { std::fprintf(stderr, "hvx-tmp: %s\n", line.c_str()); }

[[noreturn]] void fail(const std::string &step)
{
    say("cannot " + step + ": " + std::strerror(errno));
    std::exit(1);
}

void passOn(int sig)
{
    if (gChild > 0)
        kill(gChild, sig);
}

struct Dir {
    std::string path; // real path
    struct stat st;
};

// The directories made anew: /tmp, and TMPDIR when it is another directory.
// Each component of TMPDIR's path below /tmp, when it lies there, is kept
// too, to be made again in the fresh /tmp.
std::vector<Dir> dirsToCover(std::vector<Dir> &chain)
{
    std::vector<Dir> dirs;
    char real[PATH_MAX];
    if (realpath("/tmp", real) == nullptr)
        fail("find /tmp");
    Dir tmp{real, {}};
    if (stat(real, &tmp.st) != 0 || !S_ISDIR(tmp.st.st_mode))
        fail("stat /tmp");
    dirs.push_back(tmp);
    const char *env = std::getenv("TMPDIR");
    struct stat st;
    if (env == nullptr || *env == '\0' || stat(env, &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_dev == tmp.st.st_dev && st.st_ino == tmp.st.st_ino))
        return dirs;
    if (realpath(env, real) == nullptr)
        fail(std::string("find TMPDIR ") + env);
    Dir t{real, st};
    const std::string below = tmp.path + "/";
    if (t.path.compare(0, below.size(), below) == 0)
        for (size_t slash = below.size(); slash != std::string::npos;) {
            slash = t.path.find('/', slash + 1);
            Dir c{t.path.substr(0, slash), {}};
            if (stat(c.path.c_str(), &c.st) != 0)
                fail("stat " + c.path);
            chain.push_back(c);
        }
    dirs.push_back(t);
    return dirs;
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

// Owner and group given to the tmpfs only when this namespace can map them.
std::string ownerOptions(const struct stat &st)
{
    std::string o;
    if (geteuid() == 0 || st.st_uid == geteuid())
        o += ",uid=" + std::to_string(st.st_uid);
    if (geteuid() == 0 || st.st_gid == getegid())
        o += ",gid=" + std::to_string(st.st_gid);
    return o;
}

void freshTmpfs(const Dir &d)
{
    char mode[16];
    std::snprintf(mode, sizeof mode, "mode=%o", (unsigned)(d.st.st_mode & 07777));
    const std::string opts = mode + ownerOptions(d.st);
    if (mount("hvxtmp", d.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0)
        fail("mount a tmpfs on " + d.path);
}

// The way to TMPDIR, when below /tmp, made again as it was.
void remake(const std::vector<Dir> &chain)
{
    for (const Dir &c : chain) {
        struct stat st;
        if (lstat(c.path.c_str(), &st) == 0)
            continue; // within a kept entry, the machine's own
        if (mkdir(c.path.c_str(), 0700) != 0)
            fail("make " + c.path);
        if ((geteuid() == 0 && chown(c.path.c_str(), c.st.st_uid, c.st.st_gid) != 0) ||
            chmod(c.path.c_str(), c.st.st_mode & 07777) != 0)
            fail("give " + c.path + " its owner and mode");
    }
}

// The entries of /tmp (TMP, a real path) that the test runs from and
// reads: those holding its working directory, hvx-tmp itself, a path in its
// command or in its environment (a clone or build directory under /tmp).  A
// fresh /tmp would hide them; they are bound back into it, the machine's
// own, and are not the test's leftovers.  TMPDIR is the test's to write,
// never kept.
std::vector<std::string> keptEntries(const std::string &tmp, char **cmd)
{
    std::vector<std::string> paths;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) != nullptr)
        paths.push_back(here);
    paths.push_back("/proc/self/exe");
    for (char **a = cmd; *a != nullptr; a++)
        paths.push_back(*a);
    for (char **e = environ; *e != nullptr; e++) {
        const char *eq = std::strchr(*e, '=');
        if (eq == nullptr || std::strncmp(*e, "TMPDIR=", 7) == 0)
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

// What is left in DIR, the way to SKIP aside (itself mounted and listed),
// and the KEPT entries, the machine's own.
void left(const std::string &dir, const std::string &skip, const std::vector<std::string> &kept,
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
        if (path == skip || std::find(kept.begin(), kept.end(), path) != kept.end())
            continue;
        if (skip.compare(0, path.size() + 1, path + "/") == 0)
            left(path, skip, kept, found);
        else
            found.push_back(path);
    }
    closedir(d);
}

// The program and its --gtest_filter, or the script: what names the test.
std::string described(char **cmd)
{
    std::string program, filter;
    for (char **a = cmd; *a != nullptr; a++) {
        std::string w = *a;
        std::string base = w.substr(w.rfind('/') + 1);
        if (w.compare(0, 15, "--gtest_filter=") == 0)
            filter = " " + w;
        else if (program.empty() && w[0] != '-' && w.find('=') == std::string::npos && base != "hvx-ns" &&
                 base != "env")
            program = base;
    }
    return (program.empty() ? std::string(cmd[0]) : program) + filter;
}

} // namespace

int main(int argc, char **argv)
{
    const bool bySignal = argc > 1 && std::strcmp(argv[1], "--fail-by-signal") == 0;
    char **cmd = argv + 1 + bySignal;
    if (*cmd == nullptr || (*cmd)[0] == '-') {
        std::fprintf(stderr, "usage: hvx-tmp [--fail-by-signal] CMD [ARGS...]\n");
        return 2;
    }
    sigset_t passed;
    sigemptyset(&passed);
    for (int s : kPassed) {
        struct sigaction sa;
        if (sigaction(s, nullptr, &sa) != 0)
            fail("read its signals' dispositions");
        if (sa.sa_handler != SIG_IGN)
            sigaddset(&passed, s);
    }
    // Held until CMD's pid is known, so that none is lost.  Its child is its
    // to collect, even if its caller ignored SIGCHLD.
    if (sigprocmask(SIG_BLOCK, &passed, nullptr) != 0 || signal(SIGCHLD, SIG_DFL) == SIG_ERR)
        fail("set its signals up");

    std::vector<Dir> chain;
    const std::vector<Dir> dirs = dirsToCover(chain);
    const std::vector<std::string> kept = keptEntries(dirs[0].path, cmd);
    ownNamespace();
    // Opened in this namespace (a bind takes a mount of its own), before the
    // fresh /tmp covers them.
    std::vector<int> keptFds;
    for (const std::string &k : kept) {
        keptFds.push_back(open(k.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
        if (keptFds.back() < 0)
            fail("open " + k);
    }
    freshTmpfs(dirs[0]);
    bindBack(kept, keptFds);
    remake(chain);
    if (dirs.size() > 1)
        freshTmpfs(dirs[1]);

    // Handed on once CMD runs (exec gives CMD its own dispositions).
    for (int s : kPassed)
        if (sigismember(&passed, s)) {
            struct sigaction sa {};
            sa.sa_handler = passOn;
            sa.sa_flags = SA_RESTART;
            if (sigaction(s, &sa, nullptr) != 0)
                fail("pass signals on");
        }
    const pid_t self = getpid();
    const pid_t child = fork();
    if (child < 0)
        fail("fork");
    if (child == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || sigprocmask(SIG_UNBLOCK, &passed, nullptr) != 0) {
            say(std::string("cannot set ") + cmd[0] + " up: " + std::strerror(errno));
            _exit(127);
        }
        if (getppid() != self)
            _exit(137);
        execvp(cmd[0], cmd);
        say(std::string("cannot run ") + cmd[0] + ": " + std::strerror(errno));
        _exit(127);
    }
    gChild = child;
    if (sigprocmask(SIG_UNBLOCK, &passed, nullptr) != 0)
        fail("pass signals on");
    int wstatus;
    while (waitpid(child, &wstatus, 0) < 0)
        if (errno != EINTR)
            fail("wait for " + std::string(cmd[0]));
    int status = statusOf(wstatus);

    std::vector<std::string> found;
    const std::string skip = dirs.size() > 1 ? dirs[1].path : "";
    for (const Dir &d : dirs)
        left(d.path, d.path == skip ? "" : skip, kept, found);
    if (!found.empty()) {
        std::sort(found.begin(), found.end());
        std::string line = described(cmd) + " left";
        for (const std::string &f : found)
            line += " " + f;
        say(line);
        if (status == 0 || status == 77) {
            status = 1;
            if (bySignal) {
                std::fflush(stderr);
                signal(SIGTERM, SIG_DFL);
                sigset_t term;
                sigemptyset(&term);
                sigaddset(&term, SIGTERM);
                sigprocmask(SIG_UNBLOCK, &term, nullptr);
                raise(SIGTERM);
            }
        }
    }
    return status;
}
