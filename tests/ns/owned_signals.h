// How the test wrappers (hvx-ns, hvx-tmp) take signals, one way.
//
// The process that runs the wrapper owns SIGINT, SIGTERM and SIGHUP from its
// first instruction: blocked, read from a signalfd, and handed on as words
// ("INT", "TERM", "HUP", one a line) through a pipe to the half that knows
// the command's pid, which passes them on to it.  Nothing can lose a word or
// take it twice, at any moment: a signal that comes before the command's
// process exists waits in the signalfd or the pipe, and one passed on before
// its exec waits, blocked, in its process until the exec's mask lets it act.
// A signal ignored when the wrapper starts (nohup, a shell's background job)
// stays ignored, by the wrapper and by the command.  SIGCHLD is read the same
// way, with its default action, so that a caller that ignored it does not
// have the wrapper's children reaped unseen.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exit_status.h"

namespace owned_signals {

inline constexpr int kWordSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signals owned (those of kWordSignals not ignored at the start, and
// SIGCHLD), the mask the wrapper was started with, and the variable naming
// its hook (at()).
inline sigset_t gOwned;
inline sigset_t gStartMask;
inline const char *gHookVar = nullptr;

// First thing in main.  A signal that came before ends the wrapper by its
// default action, before anything was started.  Those that were ignored are
// let go again, still ignored, and never heard.
inline void own(const char *hookVar)
{
    gHookVar = hookVar;
    sigemptyset(&gOwned);
    for (int s : kWordSignals)
        sigaddset(&gOwned, s);
    sigaddset(&gOwned, SIGCHLD);
    sigprocmask(SIG_BLOCK, &gOwned, &gStartMask);
    sigset_t ignored;
    sigemptyset(&ignored);
    for (int s : kWordSignals) {
        struct sigaction sa;
        if (sigaction(s, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
            sigdelset(&gOwned, s);
            sigaddset(&ignored, s);
        }
    }
    sigprocmask(SIG_UNBLOCK, &ignored, nullptr);
    // Its children are its to collect, even if its caller ignored SIGCHLD.
    signal(SIGCHLD, SIG_DFL);
}

// In the command's process, just before its exec: the mask it was started
// with, the signals handed on and SIGCHLD aside (one passed on while they
// were blocked acts now).  No disposition was changed but SIGCHLD's.
inline void restoreBeforeExec()
{
    sigset_t mask = gStartMask;
    for (int s : kWordSignals)
        sigdelset(&mask, s);
    sigdelset(&mask, SIGCHLD);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

inline const char *wordOf(int sig)
{
    switch (sig) {
    case SIGINT: return "INT";
    case SIGTERM: return "TERM";
    case SIGHUP: return "HUP";
    default: return nullptr;
    }
}

inline int signalOf(const std::string &word)
{
    for (int s : kWordSignals)
        if (word == wordOf(s))
            return s;
    return 0;
}

// The whole words waiting in the pipe, read without waiting for more. The
// read end is left blocking, as the command may read it (hvx-ns --words),
// so only what the pipe holds is read.
inline std::vector<int> readWords(int fd, std::string &partial)
{
    std::vector<int> sigs;
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0 || n <= 0)
        return sigs;
    std::string buf((size_t)n, '\0');
    ssize_t got = read(fd, buf.data(), buf.size());
    if (got <= 0)
        return sigs;
    partial.append(buf.data(), (size_t)got);
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
        if (int s = signalOf(partial.substr(0, nl)))
            sigs.push_back(s);
        partial.erase(0, nl + 1);
    }
    return sigs;
}

// A program run and waited for at one of the wrapper's own moments (named
// by the variable own() was given, e.g. HVX_NS_AT), for tests that must act
// at a moment sure to be that one.
inline void at(const char *moment)
{
    const char *hook = gHookVar == nullptr ? nullptr : std::getenv(gHookVar);
    if (hook == nullptr || *hook == '\0')
        return;
    pid_t p = fork();
    if (p == 0) {
        sigprocmask(SIG_UNBLOCK, &gOwned, nullptr);
        execl(hook, hook, moment, (char *)nullptr);
        _exit(127);
    }
    int st;
    while (p > 0 && waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
}

// The outer half: writes each owned signal as a word to WORDS until its
// child IN (the inner half) has ended, and gives IN's wait status, its
// processor time (its own and all it collected) in RU when given.
inline int passWordsUntilEnd(pid_t in, int sigfd, int words, struct rusage *ru)
{
    for (;;) {
        pollfd pfd{sigfd, POLLIN, 0};
        if (poll(&pfd, 1, -1) < 0)
            continue;
        // The inner half's end, seen before this wake's words are written
        // and it is reaped: a moment a test sends a signal at.
        siginfo_t ended{};
        if (waitid(P_PID, (id_t)in, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == in)
            at("inner ended");
        signalfd_siginfo si;
        while (read(sigfd, &si, sizeof si) == (ssize_t)sizeof si) {
            if (const char *w = wordOf((int)si.ssi_signo)) {
                std::string line = std::string(w) + "\n";
                if (write(words, line.data(), line.size()) < 0) {
                } // a full pipe holds words enough to act on
            }
        }
        int st;
        pid_t p;
        struct rusage used;
        while ((p = wait4(-1, &st, WNOHANG, &used)) > 0)
            if (p == in) {
                if (ru != nullptr)
                    *ru = used;
                return st;
            }
    }
}

// The inner half: collects every child (CMD among them) as SIGCHLD comes,
// passes the words read from WORDS (-1: CMD reads them itself) on to CMD
// while it is unreaped, so that its pid is still its own, and stops early
// when LIFE (-1: none) shows the outer half gone.  CMD's status, or -1 when
// orphaned.
inline int superviseCommand(pid_t cmd, int sigfd, int life, int words)
{
    std::string partial;
    for (;;) {
        pollfd fds[3] = {{sigfd, POLLIN, 0}, {life, POLLIN, 0}, {words, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0)
            continue;
        int status = -1;
        if (fds[0].revents) {
            signalfd_siginfo si;
            while (read(sigfd, &si, sizeof si) == (ssize_t)sizeof si) {
            } // the owned signals are the outer half's to hear
            int st;
            pid_t p;
            while ((p = waitpid(-1, &st, WNOHANG)) > 0)
                if (p == cmd)
                    status = statusOf(st);
        }
        if (status >= 0)
            return status;
        if (fds[2].revents & POLLIN)
            for (int s : readWords(words, partial))
                kill(cmd, s);
        if (fds[1].revents)
            return -1;
    }
}

} // namespace owned_signals
