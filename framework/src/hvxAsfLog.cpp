// Process-wide logger.
#include "hvxAsfLog.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hvxAsfTimer.h"

namespace {
// Formats printf-style messages and writes them to syslog and, while the console is switched on,
// to stderr as well. Its state is a set of process-wide variables used here without a lock.
// hvxAsfLogInit has to run first, since until then hvxAsfLogMsg drops what it is given. A message
// that passes the level test is formatted on the heap and goes out through emit, while a caller
// with a recurring line can ask hvxAsfLogLimitPass first.
int gInitialised;
int gLevel;
int gConsole;
char *gIdentity;

// Writes one line in the form chosen by the caller's file and function.
void emit(int level, const char *file, long line, const char *function, const char *text)
{
    // A file name wins over a function name, and with neither the text stands alone. The text is
    // passed as an argument of "%s", so a percent sign in it is not read as a format.
    if (file != nullptr) {
        if (gConsole) {
            std::fprintf(stderr, "%20s:%3ld %s\n", file, line, text);
            std::fflush(stderr);
        }
        syslog(level, "%20s:%3ld %s\n", file, line, text);
    } else if (function != nullptr) {
        if (gConsole) {
            std::fprintf(stderr, "%s: %s\n", function, text);
            std::fflush(stderr);
        }
        syslog(level, "%s: %s\n", function, text);
    } else {
        if (gConsole) {
            std::fprintf(stderr, "%s\n", text);
            std::fflush(stderr);
        }
        syslog(level, "%s\n", text);
    }
}
} // namespace

extern "C" void hvxAsfLogSetLevel(int level)
{
    // The level becomes a shift count of the priority mask: only syslog's
    // eight priorities are levels.
    if (level < 0 || level > 7) {
        hvxAsfLogMsg(3, __FILE__, __LINE__, nullptr, "Log level %d refused: levels are 0 to 7", level);
        return;
    }
    // Syslog's mask and gLevel are kept in step: level 5 lets priorities 0 to 5 through both.
    setlogmask(LOG_UPTO(level));
    gLevel = level;
}

extern "C" void hvxAsfLogInit(const char *identity, int level, int console)
{
    openlog(identity, LOG_NOWAIT, LOG_USER);
    hvxAsfLogSetLevel(level);
    gConsole = console;
    std::free(gIdentity);
    gIdentity = identity ? strdup(identity) : nullptr;
    // Set before the start line, which would otherwise be dropped.
    gInitialised = 1;
    hvxAsfLogMsg(5, __FILE__, __LINE__, nullptr, "Started %s with Pid %d", identity ? identity : "",
                 static_cast<int>(getpid()));
}

extern "C" void hvxAsfLogSetConsole(int on) { gConsole = on; }

extern "C" int hvxAsfLogGetLevel(void) { return gLevel; }

extern "C" void hvxAsfLogClose(void)
{
    hvxAsfLogMsg(5, __FILE__, __LINE__, nullptr, "Stopped task with pid %d", static_cast<int>(getpid()));
    closelog();
    std::free(gIdentity);
    gIdentity = nullptr;
}

extern "C" int hvxAsfLogMsg(int level, const char *file, int line, const char *function, const char *format, ...)
{
    // Kept so that a caller can log a failure and still read its errno, which malloc or syslog may
    // change.
    int savedErrno = errno;
    if (!gInitialised || level > gLevel)
        return -1;
    char *buf = static_cast<char *>(std::malloc(HVX_ASF_LOG_BUF_LEN));
    if (buf == nullptr) {
        emit(level, nullptr, 0, nullptr, "Malloc Error");
        errno = savedErrno;
        return -1;
    }
    buf[0] = '\0';
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, HVX_ASF_LOG_BUF_LEN - 1, format, ap);
    va_end(ap);
    if (n < 0)
        emit(level, nullptr, 0, nullptr, "Length truncated");
    if (file != nullptr) {
        const char *slash = std::strrchr(file, '/');
        if (slash != nullptr)
            file = slash + 1;
    }
    emit(level, file, line, function, buf);
    std::free(buf);
    errno = savedErrno;
    return 0;
}

extern "C" int hvxAsfLogLimitPass(tHvxAsfLogLimit *limit, unsigned seconds, uint32_t *held)
{
    unsigned long now = hvxAsfTimerGetTicks();
    unsigned long window = seconds * (unsigned long)hvxAsfTimerTicksPerSecond();
    if (limit->logged && now - limit->tick < window) {
        limit->held++;
        return 0;
    }
    *held = limit->held;
    limit->logged = 1;
    limit->tick = now;
    limit->held = 0;
    return 1;
}
