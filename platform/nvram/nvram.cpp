// File-backed NVRAM store: one file per name, the value's bytes exactly.
// Writes go to a fresh temporary file that is renamed over the name, so a
// reader sees the old or the new value whole, and a link planted at a
// name is replaced, never followed.
#include "nvram.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Values larger than this are refused: the device's store is far smaller.
constexpr size_t kMaxValue = 64 * 1024;

std::string rootPath(const char *fixed)
{
    const char *root = std::getenv("HVX_ROOT");
    return std::string(root != nullptr ? root : "") + fixed;
}

// Every text handed out stays allocated until exit: callers keep values
// across later calls, and these programs are short-lived.
std::map<std::string, std::deque<std::string>> &handedOut()
{
    static std::map<std::string, std::deque<std::string>> values;
    return values;
}

bool ensureDir(const std::string &dir)
{
    if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    std::fprintf(stderr, "nvram: %s: %s\n", dir.c_str(), std::strerror(errno));
    return false;
}

bool writeAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads a regular file, not following a link; false when absent or unreadable.
bool readValue(const std::string &path, std::string &out)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    if (static_cast<size_t>(st.st_size) > kMaxValue) {
        std::fprintf(stderr, "nvram: %s: value of %lld bytes refused (at most %zu)\n", path.c_str(),
                     static_cast<long long>(st.st_size), kMaxValue);
        close(fd);
        return false;
    }
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            close(fd);
            return false;
        }
        if (r == 0)
            break;
        out.append(buf, static_cast<size_t>(r));
        if (out.size() > kMaxValue) {
            close(fd);
            return false;
        }
    }
    close(fd);
    // A C text ends at its first NUL; the store never writes one.
    out.resize(std::strlen(out.c_str()));
    return true;
}

} // namespace

extern "C" const char *nvram_dir(void)
{
    static std::string dir;
    dir = rootPath("/nvram");
    return dir.c_str();
}

extern "C" int nvram_name_ok(const char *name)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '.')
        return 0;
    size_t len = std::strlen(name);
    return len <= 255 && std::strchr(name, '/') == nullptr ? 1 : 0;
}

extern "C" char *nvram_get(const char *name)
{
    if (!nvram_name_ok(name))
        return nullptr;
    std::string value;
    if (!readValue(rootPath("/nvram/") + name, value))
        return nullptr;
    auto &kept = handedOut()[name];
    if (kept.empty() || kept.back() != value)
        kept.push_back(std::move(value));
    return kept.back().data();
}

extern "C" int nvram_set(const char *name, const char *value)
{
    if (!nvram_name_ok(name) || value == nullptr)
        return -1;
    size_t len = std::strlen(value);
    if (len > kMaxValue)
        return -1;
    std::string dir = rootPath("/nvram");
    if (!ensureDir(dir))
        return -1;
    // A temporary name of its own length: a key may use all of NAME_MAX.
    static unsigned counter = 0;
    std::string tmp = dir + "/.tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "nvram: %s: %s\n", tmp.c_str(), std::strerror(errno));
        return -1;
    }
    bool ok = writeAll(fd, value, len);
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), (dir + "/" + name).c_str()) == 0)
        return 0;
    std::fprintf(stderr, "nvram: set %s: %s\n", name, std::strerror(errno));
    unlink(tmp.c_str());
    return -1;
}

extern "C" int nvram_unset(const char *name)
{
    if (!nvram_name_ok(name))
        return -1;
    if (unlink(rootPath("/nvram/").append(name).c_str()) == 0 || errno == ENOENT)
        return 0;
    return -1;
}

extern "C" int nvram_commit(void)
{
    // The values are files already; commit forces them and their names to disk.
    std::string dir = rootPath("/nvram");
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0)
        return errno == ENOENT ? 0 : -1;
    int rc = 0;
    if (DIR *d = fdopendir(dup(dfd))) {
        while (struct dirent *e = readdir(d)) {
            if (!nvram_name_ok(e->d_name))
                continue;
            int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                if (fsync(fd) != 0)
                    rc = -1;
                close(fd);
            }
        }
        closedir(d);
    }
    if (fsync(dfd) != 0)
        rc = -1;
    close(dfd);
    logmessage("nvram", "commit");
    return rc;
}

extern "C" void logmessage(const char *tag, const char *fmt, ...)
{
    if (tag == nullptr || fmt == nullptr)
        return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    syslog(LOG_NOTICE, "%s: %s", tag, text);
    mkdir(rootPath("/var").c_str(), 0755);
    std::string logDir = rootPath("/var/log");
    mkdir(logDir.c_str(), 0755);
    int fd = open((logDir + "/messages").c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string line = std::string(tag) + ": " + text + "\n";
    writeAll(fd, line.data(), line.size());
    close(fd);
}
