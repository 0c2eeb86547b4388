// The logger's system-log side, seen by a datagram socket bound at /dev/log
// in a mount namespace of the test's own (a tmpfs over /dev), so no system
// logger is touched and none is needed.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hvxAsfLog.h"

namespace {

// Every datagram that arrives within a short wait.
std::vector<std::string> drain(int sd)
{
    std::vector<std::string> out;
    char buf[2048];
    for (;;) {
        ssize_t n = recv(sd, buf, sizeof buf, 0);
        if (n < 0)
            return out;
        out.emplace_back(buf, (size_t)n);
    }
}

bool has(const std::vector<std::string> &lines, const std::string &prefix, const std::string &text)
{
    for (const std::string &l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0 && l.find(text) != std::string::npos)
            return true;
    return false;
}

// Runs in a child with its own mount namespace; the exit code is the number
// of failed checks, each also printed.
int checkSyslog()
{
    int failed = 0;
    auto expect = [&](bool ok, const std::string &what) {
        if (!ok) {
            std::fprintf(stderr, "FAILED: %s\n", what.c_str());
            failed++;
        }
    };
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("devlog", "/dev", "tmpfs", 0, "size=1m") != 0) {
        std::perror("mount namespace");
        return 100;
    }
    int sd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::snprintf(sun.sun_path, sizeof sun.sun_path, "/dev/log");
    if (bind(sd, reinterpret_cast<sockaddr *>(&sun), sizeof sun) != 0) {
        std::perror("bind /dev/log");
        return 100;
    }
    timeval tv{0, 200 * 1000};
    setsockopt(sd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    // Facility user (1 << 3) plus the message's level; the identity before the text.
    const std::string pid = std::to_string(getpid());
    hvxAsfLogInit("hvxsys", 5, 0);
    auto lines = drain(sd);
    expect(has(lines, "<13>", "hvxsys: ") && has(lines, "<13>", "Started hvxsys with Pid " + pid),
           "start line at notice, user facility, identity");
    expect(setlogmask(0) == LOG_UPTO(5), "mask of level 5");

    hvxAsfLogMsg(3, nullptr, 0, "someFunction", "error %d", 42);
    hvxAsfLogMsg(5, "/a/b/unit.cpp", 7, nullptr, "notice");
    hvxAsfLogMsg(6, nullptr, 0, nullptr, "info is filtered");
    lines = drain(sd);
    expect(has(lines, "<11>", "hvxsys: someFunction: error 42"), "error line with its function");
    expect(has(lines, "<13>", "hvxsys:             unit.cpp:  7 notice"), "notice line with unit and line");
    expect(!has(lines, "<", "info is filtered"), "level 6 filtered at level 5");

    // The mask follows the level: all priorities up to it.
    for (int level : {0, 2, 7}) {
        hvxAsfLogSetLevel(level);
        expect(setlogmask(0) == (1 << (level + 1)) - 1, "mask of level " + std::to_string(level));
    }
    hvxAsfLogMsg(7, nullptr, 0, nullptr, "debug");
    lines = drain(sd);
    expect(has(lines, "<15>", "hvxsys: debug"), "debug line at level 7");

    // The system's mask itself keeps lower priorities out, whatever the caller.
    hvxAsfLogSetLevel(3);
    syslog(LOG_WARNING, "warning passes no mask");
    syslog(LOG_ERR, "error passes the mask");
    lines = drain(sd);
    expect(!has(lines, "<", "warning passes no mask"), "mask drops a warning at level 3");
    expect(has(lines, "<11>", "error passes the mask"), "mask keeps an error at level 3");
    // A refused level keeps the mask.
    hvxAsfLogSetLevel(9);
    expect(setlogmask(0) == LOG_UPTO(3), "mask kept after a refused level");
    hvxAsfLogClose();
    lines = drain(sd);
    expect(has(lines, "<", "Stopped task with pid " + pid) == false, "stop line is level 5, above level 3");
    return failed;
}

} // namespace

TEST(Syslog, IdentityFacilityPriorityAndMask)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(checkSyslog());
    int st = 0;
    ASSERT_EQ(child, waitpid(child, &st, 0));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st)) << "see the FAILED lines above";
}
