// The start-up self-test in the vector widths other than the default: every
// kernel built for 1, 2 and 16 lanes finds all 17 factors (faults: lane
// mix-ups, wrong vector loads or stores, per-width build errors).
#include <gtest/gtest.h>

#include <string>

#include "selftest_e2e_support.h"

namespace {

class StartupSelftestVector : public ::testing::TestWithParam<int> {};

TEST_P(StartupSelftestVector, Passes)
{
  expect_startup_selftest_passes("Verbosity=1\nVectorSize=" + std::to_string(GetParam()) + "\n",
                                 STARTUP_TESTS_HOST_SIEVE);
}

INSTANTIATE_TEST_SUITE_P(VectorSizes, StartupSelftestVector, ::testing::Values(1, 2, 16));

} // namespace
