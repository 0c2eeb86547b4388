// The child that holds something for a test as user nobody: what it took
// is known as soon as the child says so, or ends without saying anything.
#include "held_by_nobody.h"

#include <gtest/gtest.h>
#include <signal.h>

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

} // namespace
