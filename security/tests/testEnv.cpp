// The logger writes to standard error in the tests, so refusals can be seen.
#include <gtest/gtest.h>

#include "hvxAsfLog.h"

namespace {

struct LogEnv : ::testing::Environment {
    void SetUp() override { hvxAsfLogInit("hvxssm-test", 7, 1); }
};

[[maybe_unused]] auto *gEnv = ::testing::AddGlobalTestEnvironment(new LogEnv);

} // namespace
