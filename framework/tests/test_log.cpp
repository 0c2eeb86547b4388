/*
 * Pins down what callers of the logger can observe: return codes, the exact text on stderr, the
 * level filter and the once-per-window limiter. Logger settings outlive a single test, so the
 * tests set the level or console they need before logging, and the one that needs an untouched
 * logger runs in a child process. StderrCapture collects the output, and the limiter's clock is a
 * counter moved by hand.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "hvxAsfLog.h"
#include "hvxAsfTimer.h"
#include "test_support.h"

TEST(Log, NothingIsWrittenBeforeInit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, logger untouched
    // The child's exit status carries both conditions out: it is 0 only if the call returned -1
    // and stderr stayed empty.
    EXPECT_EXIT(
        {
            StderrCapture cap;
            int rc = hvxAsfLogMsg(2, "a.c", 1, nullptr, "x");
            std::exit(rc == -1 && cap.text().empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Log, LineForms)
{
    logToConsole();
    // The file name loses its directories and is right-aligned to 20 columns, the line number to
    // 3; 1234 is wider and is printed whole. Without a file, the function name leads.
    struct Case {
        const char *file;
        int line;
        const char *function;
        const char *expect;
    } cases[] = {
        {"/work/src/deep/path/hvxAsfIpc.cpp", 7, nullptr, "       hvxAsfIpc.cpp:  7 hello 42%\n"},
        {"plain", 1234, nullptr, "               plain:1234 hello 42%\n"},
        {nullptr, 0, "zaqMain", "zaqMain: hello 42%\n"},
        {nullptr, 0, nullptr, "hello 42%\n"},
    };
    for (const Case &c : cases) {
        StderrCapture cap;
        EXPECT_EQ(0, hvxAsfLogMsg(5, c.file, c.line, c.function, "hello %d%%", 42));
        EXPECT_EQ(c.expect, cap.text());
    }
}

TEST(Log, LevelFilters)
{
    logToConsole(4);
    StderrCapture cap;
    EXPECT_EQ(-1, hvxAsfLogMsg(5, nullptr, 0, nullptr, "notice"));
    EXPECT_EQ(0, hvxAsfLogMsg(4, nullptr, 0, nullptr, "warning"));
    EXPECT_EQ("warning\n", cap.text());
}

TEST(Log, LongTextIsCutTo1513)
{
    logToConsole();
    // The cut applies to the message text; the newline is added after it, so 1514 characters come
    // out.
    std::string text(2000, 'x');
    StderrCapture cap;
    EXPECT_EQ(0, hvxAsfLogMsg(5, nullptr, 0, nullptr, "%s", text.c_str()));
    EXPECT_EQ(std::string(1513, 'x') + "\n", cap.text());
}

TEST(Log, ConsoleOffWritesOnlyToSyslogAndErrnoIsKept)
{
    hvxAsfLogInit("hvxtest", 7, 0);
    StderrCapture cap;
    errno = EPIPE;
    EXPECT_EQ(0, hvxAsfLogMsg(3, "f.c", 1, nullptr, "quiet"));
    EXPECT_EQ(EPIPE, errno);
    EXPECT_EQ("", cap.text());
}

TEST(Log, InitAnnouncesAndCloseKeepsLogging)
{
    // The capture must exist before init, or the "Started" line would be missed.
    StderrCapture cap;
    hvxAsfLogInit("hvxtest", 5, 1);
    hvxAsfLogClose();
    EXPECT_EQ(0, hvxAsfLogMsg(5, nullptr, 0, nullptr, "after close"));
    std::string out = cap.text();
    EXPECT_NE(std::string::npos, out.find("Started hvxtest with Pid " + std::to_string(getpid())));
    EXPECT_NE(std::string::npos, out.find("Stopped task with pid " + std::to_string(getpid())));
    EXPECT_NE(std::string::npos, out.find("after close\n"));
}

// A level outside 0..7 would be a shift count past the mask's width: it is
// refused with a line and the level in force stays.
TEST(Log, LevelOutsideZeroToSevenIsRefused)
{
    // The last value is INT_MIN, written as a subtraction because 2147483648 does not fit an int.
    for (int bad : {8, -1, 31, 32, 1000, -2147483647 - 1}) {
        logToConsole(6);
        StderrCapture cap;
        hvxAsfLogSetLevel(bad);
        EXPECT_EQ(6, hvxAsfLogGetLevel()) << bad;
        EXPECT_NE(std::string::npos, cap.text().find("Log level " + std::to_string(bad) + " refused"))
            << cap.text();
        EXPECT_EQ(0, hvxAsfLogMsg(6, nullptr, 0, nullptr, "still on"));
        EXPECT_EQ(-1, hvxAsfLogMsg(7, nullptr, 0, nullptr, "still filtered"));
    }
    logToConsole(0);
    EXPECT_EQ(0, hvxAsfLogGetLevel());
    hvxAsfLogSetLevel(7);
    EXPECT_EQ(7, hvxAsfLogGetLevel());
}

namespace {
unsigned long gLimitTicks;
unsigned long limitTicks() { return gLimitTicks; }
} // namespace

// A line that may flood passes once per window; the next one that passes
// carries the count held back in between.
TEST(Log, LimitPassesOncePerWindowAndCountsTheRest)
{
    // At 100 ticks a second the 5 s window is 500 ticks, here from 1000 to 1500.
    hvxAsfTimerSetTickSource(limitTicks, 100);
    gLimitTicks = 1000;
    tHvxAsfLogLimit limit{};
    // Nonzero at the start, so reading 0 afterwards proves the call wrote it.
    uint32_t held = 77;
    EXPECT_EQ(1, hvxAsfLogLimitPass(&limit, 5, &held));
    EXPECT_EQ(0u, held);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(0, hvxAsfLogLimitPass(&limit, 5, &held));
    gLimitTicks += 499; // one tick short of 5 s
    EXPECT_EQ(0, hvxAsfLogLimitPass(&limit, 5, &held));
    gLimitTicks += 1;
    EXPECT_EQ(1, hvxAsfLogLimitPass(&limit, 5, &held));
    // Three refusals in the loop and one at tick 1499 make 4.
    EXPECT_EQ(4u, held);
    gLimitTicks += 10000;
    EXPECT_EQ(1, hvxAsfLogLimitPass(&limit, 5, &held));
    EXPECT_EQ(0u, held);
    hvxAsfTimerSetTickSource(nullptr, 0);
}
