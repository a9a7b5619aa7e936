// The long self-test on PoCL: -st runs the first 1559 table rows with every
// fitting kernel (the rows below 2^58 included) and must pass completely.
// About 50 minutes of wall time and 3.8 hours of CPU time on PoCL.
#include <gtest/gtest.h>

#include <string>

#include "selftest_e2e_support.h"
#include "support/run_korvex.h"

namespace {

void expect_selftest_passes(const char *option, int last_case)
{
  run_dir dir;
  dir.write("korvex.ini", "Verbosity=1\n");
  run_result r = run_korvex(dir, {"-d", "11", option}, 14000);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0) << r.err;
  const std::string last = "########## testcase " + std::to_string(last_case) + "/" + std::to_string(last_case) +
                           " ##########";
  EXPECT_TRUE(has_line(r.out, last));
  // The -st and -st2 runs are not quiet: a start line per test.
  EXPECT_FALSE(has_line(r.out, "running a simple selftest ..."));
  const int tests = selftest_statistic(r.out, "number of tests");
  EXPECT_GT(tests, 0);
  EXPECT_EQ(selftest_statistic(r.out, "successful tests"), tests);
  EXPECT_EQ(count_lines_containing(r.out, "selftest for M"), tests);
  EXPECT_EQ(count_lines_containing(r.out, "ERROR"), 0);
  EXPECT_TRUE(has_line(r.out, "selftest PASSED!"));
  EXPECT_FALSE(has_line(r.out, "Error exit as selftest failed"));
  std::printf("%s: %d tests\n", option, tests);
}

TEST(SelftestLong, StPasses) { expect_selftest_passes("-st", 1559); }

} // namespace
