// A child process of user nobody that holds what a test needs another user
// to hold (a port, a socket, a shared-memory segment) until released.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>

namespace hvxtest {

inline constexpr uid_t kNobody = 65534;

// In a child: turns it into user nobody, or ends it with 100. It dies with
// the process that forked it, `parent`: a test killed outright leaves no
// process of nobody behind (the change of user clears any such tie, so it
// is made after it; a parent already gone ends it here). `parent` is the
// forker's getpid() read before the fork: read in the child, it would be
// whoever took the child over once the forker was gone.
inline void becomeNobody(pid_t parent)
{
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
        _exit(100);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(100);
}

// A child of user nobody that takes what a test needs it to hold (`take`:
// true when it could), says so, and keeps it until release(): `hold`,
// given a descriptor that turns readable then, waits for that by default
// and may watch something meanwhile; its result is the child's exit status
// (2 when `take` failed). The descriptor turns readable also when the
// parent is gone, so a test that is killed leaves no child behind; the
// child is released at the end of the scope, an ASSERT's way out included.
class HeldByNobody {
public:
    explicit HeldByNobody(const std::function<bool()> &take, const std::function<int(int)> &hold = untilReleased)
    {
        // A socket pair for the release: the child may have ended already,
        // and a send to it must not raise SIGPIPE here.
        if (pipe2(ready_, O_CLOEXEC) != 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, done_) != 0)
            return;
        const pid_t parent = getpid();
        child_ = fork();
        if (child_ == 0) {
            close(ready_[0]);
            close(done_[1]);
            becomeNobody(parent);
            char c = take() ? 'y' : 'n';
            (void)!write(ready_[1], &c, 1);
            _exit(c == 'y' ? hold(done_[0]) : 2);
        }
        // Each end stays with its one user: a child that ends before it
        // says anything (it could not become nobody, `take` crashed) makes
        // the read return at once, with nothing.
        closeFd(ready_[1]);
        closeFd(done_[0]);
        char c = 0;
        ssize_t n = -1;
        while (child_ > 0 && (n = read(ready_[0], &c, 1)) < 0 && errno == EINTR) {
        }
        took_ = n == 1 && c == 'y';
    }
    ~HeldByNobody() { release(); }
    HeldByNobody(const HeldByNobody &) = delete;
    HeldByNobody &operator=(const HeldByNobody &) = delete;
    bool took() const { return took_; }
    // Lets the child go: its exit status, -1 when it did not end normally.
    int release()
    {
        if (child_ > 0) {
            (void)!send(done_[1], "x", 1, MSG_NOSIGNAL);
            int st = 0;
            pid_t got;
            while ((got = waitpid(child_, &st, 0)) < 0 && errno == EINTR) {
            }
            status_ = got == child_ && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            child_ = -1;
        }
        for (int *fd : {&ready_[0], &ready_[1], &done_[0], &done_[1]})
            closeFd(*fd);
        return status_;
    }

private:
    static int untilReleased(int released)
    {
        char c;
        while (read(released, &c, 1) < 0 && errno == EINTR) {
        }
        return 0;
    }
    static void closeFd(int &fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    int ready_[2] = {-1, -1}, done_[2] = {-1, -1};
    pid_t child_ = -1;
    bool took_ = false;
    int status_ = -1;
};

// Nobody's plain UDP socket on the any address at `port`, reading whatever
// reaches it until released, so that nothing waits on it: a user who took
// a daemon's port as soon as it was free. took() is false when the port
// could not be bound.
inline std::unique_ptr<HeldByNobody> nobodyReadingOnPort(uint16_t port)
{
    int fd = -1; // in the child
    return std::make_unique<HeldByNobody>(
        [&] {
            fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            return fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        },
        [&](int released) {
            for (;;) {
                pollfd p[2] = {{released, POLLIN, 0}, {fd, POLLIN, 0}};
                if (poll(p, 2, -1) < 0 && errno != EINTR)
                    return 3;
                if (p[1].revents & POLLIN) {
                    char buf[64];
                    (void)!recv(fd, buf, sizeof buf, MSG_DONTWAIT); // a user's socket: no tag to take off
                } else if (p[0].revents != 0) {
                    return 0;
                }
            }
        });
}

} // namespace hvxtest
