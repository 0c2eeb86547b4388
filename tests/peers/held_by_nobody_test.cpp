// The child that holds something for a test as user nobody: what it took
// is known as soon as the child says so, or ends without saying anything.
#include "held_by_nobody.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <string>

namespace {

TEST(HeldByNobody, TookAndExitStatus)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can become nobody";
    struct Case {
        const char *what;
        std::function<bool()> take;
        std::function<int(int)> hold;
        bool took;
        int status;
    } cases[] = {
        {"taken, held until released", [] { return getuid() == hvxtest::kNobody; }, {}, true, 0},
        {"taken, the hold's result", [] { return true; }, [](int) { return 5; }, true, 5},
        {"not taken", [] { return false; }, {}, false, 2},
        {"ended before saying", [] { _exit(7); return true; }, {}, false, 7},
        {"killed before saying", [] { return kill(getpid(), SIGKILL) == 0; }, {}, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hvxtest::HeldByNobody child = c.hold ? hvxtest::HeldByNobody(c.take, c.hold) : hvxtest::HeldByNobody(c.take);
        EXPECT_EQ(c.took, child.took());
        EXPECT_EQ(c.status, child.release());
        EXPECT_EQ(c.status, child.release()) << "a second release";
    }
}

// The end of the scope lets the child go, as an ASSERT's way out would:
// the child is gone, reaped, and the port it held is free again.
TEST(HeldByNobody, ScopeEndReleases)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can become nobody";
    auto bindUdp = [](uint16_t port) { // the socket, -1 when the port is held
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    };
    int told[2];
    ASSERT_EQ(0, pipe2(told, O_CLOEXEC));
    struct {
        pid_t pid;
        uint16_t port;
    } held{};
    {
        hvxtest::HeldByNobody child([&] {
            int fd = bindUdp(0);
            sockaddr_in a{};
            socklen_t len = sizeof a;
            if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
                return false;
            held = {getpid(), ntohs(a.sin_port)};
            return write(told[1], &held, sizeof held) == (ssize_t)sizeof held;
        });
        ASSERT_TRUE(child.took());
        ASSERT_EQ((ssize_t)sizeof held, read(told[0], &held, sizeof held));
        int fd = bindUdp(held.port);
        EXPECT_LT(fd, 0) << "port " << held.port << " is not held while in scope";
        if (fd >= 0)
            close(fd);
    }
    close(told[0]);
    close(told[1]);
    pid_t got = waitpid(held.pid, nullptr, WNOHANG);
    int err = errno;
    EXPECT_TRUE(got == -1 && err == ECHILD) << "the child is left running or unreaped: waitpid " << got;
    int fd = bindUdp(held.port);
    EXPECT_GE(fd, 0) << "port " << held.port << " is still held";
    if (fd >= 0)
        close(fd);
}

// A process of nobody dies with the process that forked it, as when a test
// is killed outright: no flooder of nobody spins on with parent 1.
TEST(HeldByNobody, NobodyDiesWithItsParent)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can become nobody";
    int told[2];
    ASSERT_EQ(0, pipe2(told, O_CLOEXEC));
    pid_t middle = fork();
    if (middle == 0) { // the test that forks the process of nobody, then is killed
        const pid_t parent = getpid();
        pid_t spinner = fork();
        if (spinner == 0) {
            hvxtest::becomeNobody(parent);
            for (;;)
                pause();
        }
        (void)!write(told[1], &spinner, sizeof spinner);
        for (;;)
            pause();
    }
    close(told[1]);
    pid_t spinner = -1;
    ASSERT_EQ((ssize_t)sizeof spinner, read(told[0], &spinner, sizeof spinner));
    close(told[0]);
    // The spinner has become nobody once its /proc entry is nobody's.
    struct stat st {};
    while (stat(("/proc/" + std::to_string(spinner)).c_str(), &st) == 0 && st.st_uid != hvxtest::kNobody)
        usleep(1000);
    ASSERT_EQ(0, kill(middle, SIGKILL));
    ASSERT_EQ(middle, waitpid(middle, nullptr, 0));
    // Its parent gone, the kernel kills it at once; it is gone (or a zombie
    // of init's) once kill(0) fails or its state is Z.
    bool gone = false;
    for (int i = 0; i < 10000 && !gone; i++) {
        std::string stat;
        FILE *f = fopen(("/proc/" + std::to_string(spinner) + "/stat").c_str(), "r");
        if (!f) {
            gone = true;
            break;
        }
        char buf[512] = {};
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        stat.assign(buf, n);
        size_t at = stat.rfind(") ");
        gone = at != std::string::npos && (stat[at + 2] == 'Z' || stat[at + 2] == 'X');
        if (!gone)
            usleep(1000);
    }
    if (!gone)
        kill(spinner, SIGKILL);
    EXPECT_TRUE(gone) << "nobody's process " << spinner << " outlived the process that forked it";
}

} // namespace

// A process of nobody whose forker is gone before it could tie its life to
// it ends at once (status 100) instead of running on with no one to end it.
// The forker is sure to be gone, and its child handed on, before the child
// checks: an outer process, the orphans' reaper, reaps the forker first.
TEST(HeldByNobody, ForkerGoneBeforeTheTieEndsTheChild)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can become nobody";
    pid_t outer = fork();
    if (outer == 0) {
        int go[2];
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || pipe(go) != 0)
            _exit(1);
        pid_t child = -1;
        pid_t forker = fork();
        if (forker == 0) {
            const pid_t parent = getpid();
            child = fork();
            if (child == 0) {
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 1)
                    _exit(2);
                hvxtest::becomeNobody(parent);
                _exit(0);
            }
            _exit(child > 0 ? 0 : 3);
        }
        close(go[0]);
        int st = 0;
        if (forker < 0 || waitpid(forker, &st, 0) != forker || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
            _exit(4);
        // The forker reaped: its child is this process's now.
        if (write(go[1], "g", 1) != 1)
            _exit(5);
        pid_t got;
        while ((got = wait(&st)) < 0 && errno == EINTR) {
        }
        _exit(got > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : 6);
    }
    ASSERT_GT(outer, 0);
    int st = 0;
    ASSERT_EQ(outer, waitpid(outer, &st, 0));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(100, WEXITSTATUS(st)) << "the child of nobody ran on past its forker's end";
}
