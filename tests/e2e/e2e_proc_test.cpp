// The end-to-end tests' own process helpers: a wait gives up as soon as a
// program it follows has ended, naming it and how it ended; a program the
// test started does not outlive its owner nor the test's process.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e_proc.h"

namespace {

using ::testing::HasSubstr;

struct EndCase {
  const char* name;
  std::vector<std::string> command;
  const char* told;  // how the failed wait names the end
  int status;        // what the owner reaps afterwards
};
class Ended : public ::testing::TestWithParam<EndCase> {};

// The wait has the daemons' whole limit; it ends because the program ended,
// and the program is left for its owner to reap with its status.
TEST_P(Ended, WaitGivesUpNamingTheProgramAndItsEnd) {
  const EndCase& c = GetParam();
  e2e::Program p = e2e::start(c.command, "/dev/null");
  ASSERT_GT(p, 0);
  const pid_t pid = p;
  auto r = e2e::waitUntil("what never comes", [] { return false; });
  EXPECT_FALSE(r);
  EXPECT_THAT(r.message(), HasSubstr("what never comes"));
  EXPECT_THAT(r.message(), HasSubstr("sh " + std::to_string(pid) + " ended (" + c.told + ")"));
  EXPECT_EQ(e2e::finish(p, 0), c.status);
}
INSTANTIATE_TEST_SUITE_P(E2eProc, Ended,
                         ::testing::Values(EndCase{"exit_3", {"sh", "-c", "exit 3"}, "exit 3", 3 << 8},
                                           EndCase{"signal_9", {"sh", "-c", "kill -9 $$"}, "signal 9", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

// A wait for the program's own end is met by it, and a reaped program is
// followed no more: the next wait runs to what it waits for.
TEST(E2eProc, WaitForTheProgramsEndIsMet) {
  e2e::Program p = e2e::start({"sh", "-c", "exit 1"}, "/dev/null");
  int st = 0;
  EXPECT_TRUE(e2e::waitUntil("sh's end", [&] { return p.ended(&st); }));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
  EXPECT_EQ(pid_t(p), -1);
  int looks = 0;
  EXPECT_TRUE(e2e::waitUntil("the third look", [&] { return ++looks == 3; }));
}

// The owner that goes (a test that failed half-way) stops and reaps it.
TEST(E2eProc, OwnerStopsAndReapsItsProgram) {
  pid_t pid;
  {
    e2e::Program p = e2e::start({"sleep", "1000"}, "/dev/null");
    pid = p;
    ASSERT_GT(pid, 0);
  }
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "sleep " << pid << " was not reaped";
}

// A fixture's last word: a helper the test forked itself and left running
// is killed and reaped; what a Program owns is left to its owner.
TEST(E2eProc, StraysStopAndOwnedProgramsStay) {
  e2e::Program owned = e2e::start({"sleep", "1000"}, "/dev/null");
  pid_t stray = fork();
  if (stray == 0)
    for (;;) pause();
  ASSERT_GT(stray, 0);
  e2e::stopStrays();
  errno = 0;
  const bool reaped = waitpid(stray, nullptr, WNOHANG) == -1 && errno == ECHILD;
  if (!reaped) kill(stray, SIGKILL), waitpid(stray, nullptr, 0);
  EXPECT_TRUE(reaped) << "the stray " << stray << " was not reaped";
  EXPECT_EQ(waitpid(owned, nullptr, WNOHANG), 0) << "the owned sleep ended";
}

// The process that started it is killed outright (ctest's kill at a test's
// limit): the program dies with it. This process takes the orphan in, so
// that its end can be read.
TEST(E2eProc, ProgramDiesWithTheProcessThatStartedIt) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t starter = fork();
  if (starter == 0) {
    pid_t p = e2e::launch({"sleep", "1000"}, "/dev/null");
    // Killed before its child ran sleep, the child would give up on its
    // own (status 127): tell the test only once sleep runs.
    const std::string comm = "/proc/" + std::to_string(p) + "/comm";
    for (std::string name; name != "sleep";) {
      std::ifstream f(comm);
      if (!std::getline(f, name)) _exit(1);
      if (name != "sleep") usleep(1000);
    }
    (void)!write(fds[1], &p, sizeof p);
    for (;;) pause();
  }
  pid_t orphan = -1;
  ASSERT_EQ(read(fds[0], &orphan, sizeof orphan), ssize_t(sizeof orphan));
  close(fds[0]);
  close(fds[1]);
  ASSERT_GT(orphan, 0);
  kill(starter, SIGKILL);
  ASSERT_EQ(waitpid(starter, nullptr, 0), starter);
  int st = 0;
  bool ended = e2e::waitFor([&] { return waitpid(orphan, &st, WNOHANG) == orphan; }, 60000);
  if (!ended) kill(orphan, SIGKILL), waitpid(orphan, nullptr, 0);
  EXPECT_TRUE(ended) << "sleep " << orphan << " outlived the process that started it";
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
}

}  // namespace
