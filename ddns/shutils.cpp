// Process and file helpers of the dynamic-DNS programs.
#include "shutils.h"

#include "hvxAsfPlatform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs other programs and gathers texts for the dynamic-DNS programs, behind C linkage. _eval
// forks, and evalChild sets up signals, session, output file, PATH and alarm before execvp; the
// parent then waits or hands the child's id to its caller. _backtick joins a child to fd2str
// through a pipe and keeps the PATH it inherited. kill_pidfile signals once ddnsPidFromLine has
// accepted the line.
constexpr const char *kFixedPath = "/sbin:/bin:/usr/sbin:/usr/bin";

// The fixed PATH, with the same directories below HVX_ROOT searched first
// when it is set, so a test's root can hold the programs the device has.
std::string fixedPath()
{
    const char *root = std::getenv("HVX_ROOT");
    if (root == nullptr || *root == '\0')
        return kFixedPath;
    std::string r = root;
    // HVX_ROOT=/t gives /t/sbin:/t/bin:/t/usr/sbin:/t/usr/bin, then the fixed directories.
    return r + "/sbin:" + r + "/bin:" + r + "/usr/sbin:" + r + "/usr/bin:" + kFixedPath;
}

// The child's side of _eval: never returns.
[[noreturn]] void evalChild(char *const argv[], const char *path, int timeout, const std::string &envPath)
{
    // Ignored signals stay ignored across exec; without the reset a command could start deaf to
    // SIGTERM or to the SIGALRM set below.
    for (int sig = 0; sig < 127; ++sig)
        signal(sig, SIG_DFL);
    // Needs descriptor 0 still open, so it comes before the close.
    ioctl(0, TIOCNOTTY, 0);
    close(STDIN_FILENO);
    setsid();

    if (path != nullptr) {
        int flags = O_WRONLY | O_CREAT | O_NOFOLLOW;
        const char *name = path;
        // Tested before the single '>', which would also match ">>file".
        if (std::strncmp(path, ">>", 2) == 0) {
            flags |= O_APPEND;
            name = path + 2;
        } else if (path[0] == '>') {
            flags |= O_TRUNC;
            name = path + 1;
        }
        // New files are private: they may hold what a command printed.
        int fd = open(name, flags, 0600);
        if (fd < 0) {
            perror(name);
        } else {
            dup2(fd, STDOUT_FILENO);
            if (fd != STDOUT_FILENO)
                close(fd);
        }
    }

    std::fprintf(stderr, "%s\n", argv[0]);
    setenv("PATH", envPath.c_str(), 1);
    // A pending alarm survives exec, so the limit holds for the command itself.
    alarm(timeout > 0 ? static_cast<unsigned>(timeout) : 0);
    execvp(argv[0], argv);
    int err = errno;
    perror(argv[0]);
    // The parent reads this as the exit code: a missing program gives ENOENT, 2 on Linux.
    _exit(err);
}

} // namespace

extern "C" int ddnsRootPath(const char *path, char *out, size_t outLen)
{
    return hvxAsfRootPath(path, out, outLen);
}

extern "C" int ddnsCalledAs(const char *argv0, const char *name)
{
    if (argv0 == nullptr)
        return 0;
    // Only the text after the last slash counts: "/dynhost_run/x" is compared as "x" and does not
    // match.
    const char *base = std::strrchr(argv0, '/');
    base = base != nullptr ? base + 1 : argv0;
    return std::strstr(base, name) != nullptr ? 1 : 0;
}

extern "C" int _eval(char *const argv[], const char *path, int timeout, pid_t *ppid)
{
    if (argv == nullptr || argv[0] == nullptr)
        return EINVAL;
    std::string envPath = fixedPath(); // built before fork: the child only execs
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        perror("fork");
        return err;
    }
    if (pid == 0)
        evalChild(argv, path, timeout, envPath);
    // The caller now has to reap the child. A failed exec does not show in the 0 returned here.
    if (ppid != nullptr) {
        *ppid = pid;
        return 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    // A child ended by its alarm gives 14 (SIGALRM) here.
    if (WIFSIGNALED(status))
        return status;
    return WEXITSTATUS(status);
}

extern "C" char *_backtick(char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr)
        return nullptr;
    int fds[2];
    if (pipe(fds) != 0) {
        perror(argv[0]);
        return nullptr;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        execvp(argv[0], argv);
        _exit(errno);
    }
    // The parent must drop its write end, or fd2str would never see the end of input. Reading
    // comes before waitpid because a child facing a full pipe blocks until someone reads.
    close(fds[1]);
    char *text = fd2str(fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return text;
}

extern "C" char *fd2str(int fd)
{
    // Reads to the end of the input: a pipe may deliver less than asked
    // long before its writer is done.
    size_t len = 0;
    size_t cap = 0;
    char *buf = nullptr;
    for (;;) {
        // Keeps 512 bytes free for the next read, plus one byte beyond cap for the NUL. After a
        // first read of 100 bytes 412 are free, so cap grows from 512 to 1024.
        if (cap - len < 512) {
            char *grown = static_cast<char *>(std::realloc(buf, cap + 512 + 1));
            if (grown == nullptr) {
                std::free(buf);
                close(fd);
                return nullptr;
            }
            buf = grown;
            cap += 512;
        }
        ssize_t r = read(fd, buf + len, cap - len);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        len += static_cast<size_t>(r);
    }
    close(fd);
    buf[len] = '\0';
    return buf;
}

extern "C" char *file2str(const char *path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror(path);
        return nullptr;
    }
    return fd2str(fd);
}

extern "C" int waitfor(int fd, int timeout)
{
    // poll skips negative descriptors and would just sleep, without end when timeout is 0 or less.
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    // A limit beyond what poll counts in milliseconds waits as long as it can.
    int ms = timeout <= 0 ? -1 : (timeout > INT_MAX / 1000 ? INT_MAX : timeout * 1000);
    int r = poll(&p, 1, ms);
    // poll counts a closed descriptor as ready; this turns it into an error.
    if (r > 0 && (p.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    return r;
}

extern "C" int ddnsPidFromLine(const char *line, pid_t *pid)
{
    // Only a plain positive process id is signalled: 0 and negative ids
    // name process groups or every process.
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it. Base 0 reads 0x1F4 as 500 and 010 as 8;
    // in "12abc" it stops at 'a', which the check for trailing text refuses.
    errno = 0;
    long v = std::strtol(line, &end, 0);
    if (errno != 0 || end == line || v <= 0 || v > INT_MAX)
        return 0;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    if (*end != '\0')
        return 0;
    *pid = static_cast<pid_t>(v);
    return 1;
}

extern "C" int kill_pidfile(const char *pidfile)
{
    FILE *fp = std::fopen(pidfile, "r");
    if (fp == nullptr)
        return errno;
    char line[256];
    bool got = std::fgets(line, sizeof line, fp) != nullptr;
    // Taken before fclose, which may change errno. An empty file is no read error and ends in -1.
    int readErr = std::ferror(fp) ? errno : 0;
    std::fclose(fp);
    if (!got)
        return readErr != 0 ? readErr : -1;

    pid_t pid;
    if (!ddnsPidFromLine(line, &pid))
        return -1;
    return kill(pid, SIGTERM) == 0 ? 0 : -1;
}

extern "C" size_t safe_fread(void *ptr, size_t size, size_t nitems, FILE *stream)
{
    size_t done = 0;
    if (size == 0)
        return 0;
    // If 4 of 10 items arrive before a signal, the next pass asks for 6 at ptr + 4 * size.
    // clearerr comes first, or an old error flag would still show in ferror.
    do {
        std::clearerr(stream);
        done += std::fread(static_cast<char *>(ptr) + done * size, size, nitems - done, stream);
    } while (done < nitems && std::ferror(stream) && errno == EINTR);
    return done;
}

extern "C" size_t safe_fwrite(const void *ptr, size_t size, size_t nitems, FILE *stream)
{
    size_t done = 0;
    if (size == 0)
        return 0;
    do {
        std::clearerr(stream);
        done += std::fwrite(static_cast<const char *>(ptr) + done * size, size, nitems - done, stream);
    } while (done < nitems && std::ferror(stream) && errno == EINTR);
    return done;
}
