// The shell helpers: _eval's results and redirections, reading whole
// descriptors, waiting on high descriptors, resuming interrupted stdio.
#include "shutils.h"

#include "file_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using hvxtest::slurp;
using hvxtest::spit;

// Checks the shell helpers from outside, with real child processes, files, pipes and a signalled
// thread. Argv turns a list of words into the null-terminated pointer array that _eval and
// _backtick take, and TempDir gives a test a scratch directory that is removed afterwards.
// Redirection tests run a command through _eval, then read its target back with slurp. Pipe tests
// depend on who closes the write end and when, since a reader sees end of file only after that.
struct Argv {
    explicit Argv(std::vector<std::string> w) : words(std::move(w))
    {
        // The pointers lead into the strings of words, so they are taken once words is complete.
        // Changing words later, or copying an Argv, would leave ptrs aimed at the wrong storage.
        for (auto &s : words)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    char *const *get() { return ptrs.data(); }
    std::vector<std::string> words;
    std::vector<char *> ptrs;
};

class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/shutils.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }
    std::string dir;
};

TEST(Eval, ResultIsExitCodeRawSignalStatusOrExecError)
{
    struct Case {
        std::vector<std::string> argv;
        // One int carries three kinds of result: exit 3 gives 3, death by signal 9 gives the raw
        // wait status 9, and a failed exec gives its errno.
        int result;
    } cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "kill -9 $$"}, 9},
        {{"no-such-command-for-eval"}, ENOENT},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.argv[0]);
        Argv a(c.argv);
        EXPECT_EQ(_eval(a.get(), nullptr, 0, nullptr), c.result);
    }
}

TEST(Eval, ChildRunsWithTheFixedPathAndNoStandardInput)
{
    char tmpl[] = "/tmp/shutils-env.XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    // If descriptor 0 is closed, the shell cannot duplicate it for cat, the command fails and
    // "closed" is printed. An open but empty input would print "stdin".
    Argv a({"sh", "-c", "echo \"$PATH\"; cat <&0 >/dev/null 2>&1 && echo stdin || echo closed"});
    std::string target = std::string(">") + tmpl;
    // An inherited HVX_ROOT would put extra directories in front of the fixed path.
    unsetenv("HVX_ROOT");
    EXPECT_EQ(_eval(a.get(), target.c_str(), 0, nullptr), 0);
    EXPECT_EQ(slurp(tmpl), "/sbin:/bin:/usr/sbin:/usr/bin\nclosed\n");
    setenv("HVX_ROOT", "/r", 1);
    EXPECT_EQ(_eval(a.get(), target.c_str(), 0, nullptr), 0);
    EXPECT_EQ(slurp(tmpl), "/r/sbin:/r/bin:/r/usr/sbin:/r/usr/bin:/sbin:/bin:/usr/sbin:/usr/bin\nclosed\n");
    unsetenv("HVX_ROOT");
    unlink(tmpl);
}

TEST(Eval, WithAPlaceForTheIdReturnsAtOnce)
{
    Argv a({"sleep", "30"});
    pid_t pid = 0;
    // Here 0 means only that the child was started. The caller now owns the id and has to reap the
    // child, as the last waitpid does.
    ASSERT_EQ(_eval(a.get(), nullptr, 0, &pid), 0);
    ASSERT_GT(pid, 0); // a wrong id must never reach kill below
    int status;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0); // still running
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
}

TEST(Eval, TimeLimitEndsTheChildWithAnAlarm)
{
    Argv a({"sleep", "20"});
    int r = _eval(a.get(), nullptr, 1, nullptr);
    EXPECT_TRUE(WIFSIGNALED(r));
    EXPECT_EQ(WTERMSIG(r), SIGALRM);
}

TEST_F(TempDir, EvalRedirections)
{
    Argv echo({"echo", "ab"});
    std::string out = dir + "/out";
    spit(out, "0123456789");
    EXPECT_EQ(_eval(echo.get(), (">" + out).c_str(), 0, nullptr), 0);
    EXPECT_EQ(slurp(out), "ab\n");
    EXPECT_EQ(_eval(echo.get(), (">>" + out).c_str(), 0, nullptr), 0);
    EXPECT_EQ(slurp(out), "ab\nab\n");
    spit(out, "0123456789");
    // Without a prefix the file is written from its start and not truncated: "ab" and a newline
    // replace "012", and "3456789" stays.
    EXPECT_EQ(_eval(echo.get(), out.c_str(), 0, nullptr), 0);
    EXPECT_EQ(slurp(out), "ab\n3456789");

    // A new file is private; a planted link is not written through.
    std::string fresh = dir + "/fresh";
    EXPECT_EQ(_eval(echo.get(), (">" + fresh).c_str(), 0, nullptr), 0);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string victim = dir + "/victim";
    spit(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), (dir + "/link").c_str()), 0);
    Argv quiet({"true"});
    // The command still yields 0 when its target is a link. As true prints nothing, the > case
    // shows that even opening the target did not empty victim.
    EXPECT_EQ(_eval(quiet.get(), (">" + dir + "/link").c_str(), 0, nullptr), 0);
    EXPECT_EQ(_eval(quiet.get(), (">>" + dir + "/link").c_str(), 0, nullptr), 0);
    EXPECT_EQ(slurp(victim), "keep");
}

TEST(Fd2str, ReadsWholeDescriptorsAndShortPipeReads)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the write end closed the empty pipe is at end of file, which must give an empty string,
    // not a null pointer.
    close(fds[1]);
    char *t = fd2str(fds[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");
    free(t);

    ASSERT_EQ(pipe(fds), 0);
    std::string block(512, 'x');
    ASSERT_EQ(write(fds[1], block.data(), 512), 512);
    close(fds[1]);
    t = fd2str(fds[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), block);
    free(t);

    // A writer that delivers in small pieces: nothing after the first
    // short read may be lost.
    ASSERT_EQ(pipe(fds), 0);
    // The pieces are 92 bytes, or 93 from i = 10 on, 1850 in all. The thread closes the write end
    // itself; while it stayed open, fd2str would wait for more.
    std::thread writer([w = fds[1]] {
        for (int i = 0; i < 20; ++i) {
            std::string piece = std::to_string(i) + std::string(90, 'a' + i % 26) + "\n";
            EXPECT_EQ(write(w, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
            usleep(1000);
        }
        close(w);
    });
    t = fd2str(fds[0]);
    // Joined before the next ASSERT, which returns on failure; destroying a thread still joinable
    // would end the whole program.
    writer.join();
    ASSERT_NE(t, nullptr);
    std::string expect;
    for (int i = 0; i < 20; ++i)
        expect += std::to_string(i) + std::string(90, 'a' + i % 26) + "\n";
    EXPECT_EQ(std::string(t), expect);
    free(t);

    EXPECT_EQ(file2str("/nonexistent/for/file2str"), nullptr);
}

TEST(Backtick, CapturesStandardOutput)
{
    // The command receives a backslash and an n, and printf itself turns them into the newline
    // expected below.
    Argv a({"printf", "one\\ntwo"});
    char *t = _backtick(a.get());
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "one\ntwo");
    free(t);
}

TEST(Waitfor, DescriptorsBeyondTheSelectLimit)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Above 1023, the highest descriptor an fd_set holds. The process's descriptor limit must
    // allow it, or dup2 fails.
    int high = 1500;
    ASSERT_EQ(dup2(fds[0], high), high);
    EXPECT_EQ(waitfor(high, 1), 0);
    // The byte is never read, so both following waits find it, the one with limit 0 included.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_GT(waitfor(high, 0), 0);
    EXPECT_GT(waitfor(high, 5), 0);
    close(high);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(waitfor(-1, 1), -1);
    EXPECT_EQ(waitfor(high, 1), -1); // closed
}

// A limit of more seconds than poll's milliseconds can count is no error:
// the wait is capped, never computed past an int.
TEST(Waitfor, LimitBeyondPollRange)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // 2147484 is the first whole second too large: times 1000 it is 2147484000, past INT_MAX at
    // 2147483647. The waiting byte lets each call return at once.
    for (int limit : {2147484, 3000000, INT_MAX})
        EXPECT_GT(waitfor(fds[0], limit), 0) << limit;
    close(fds[0]);
    close(fds[1]);
}

// Atomic because the handler raises it on the writer thread while the test reads it on another.
std::atomic<int> interruptions{0};
void onUsr1(int) { interruptions++; }

// Writes through a small pipe into a slow reader while signals without
// SA_RESTART keep interrupting the writer.
TEST(SafeStdio, InterruptedWriteResumesAndReadCompletes)
{
    struct sigaction sa {};
    sa.sa_handler = onUsr1;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The 65536 bytes are 16 times this capacity, so the writer blocks again and again, where a
    // signal can interrupt it.
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    FILE *w = fdopen(fds[1], "w");
    FILE *r = fdopen(fds[0], "r");
    // With buffering, the last bytes could sit in w until fclose, while the loop below still waits
    // for them.
    setvbuf(w, nullptr, _IONBF, 0);
    setvbuf(r, nullptr, _IONBF, 0);

    // Byte items: stdio reports whole items only, so a resumed write of
    // larger items may repeat the bytes of a partly written one.
    constexpr size_t kItems = 65536;
    std::vector<uint8_t> data(kItems);
    for (size_t i = 0; i < kItems; ++i)
        data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    std::atomic<bool> done{false};
    // A plain variable suffices, as it is read only after the join.
    size_t written = 0;
    std::thread writer([&] {
        written = safe_fwrite(data.data(), 1, kItems, w);
        done = true;
    });
    pthread_t wt = writer.native_handle();

    std::vector<uint8_t> got(kItems);
    size_t have = 0;
    while (have < kItems) {
        // A writer that finishes just after this check is still unjoined, so its handle remains
        // valid.
        if (!done)
            pthread_kill(wt, SIGUSR1);
        usleep(200);
        // Caps the last request at what is left, so got is never overrun.
        size_t want = std::min<size_t>(1024, kItems - have);
        have += safe_fread(got.data() + have, 1, want, r);
    }
    writer.join();
    EXPECT_EQ(written, kItems);
    EXPECT_EQ(got, data);
    EXPECT_GT(interruptions.load(), 0);
    fclose(w);
    fclose(r);
    // Restored only after the join: a late SIGUSR1 under the default action would kill the
    // process.
    sigaction(SIGUSR1, &old, nullptr);
}

} // namespace
