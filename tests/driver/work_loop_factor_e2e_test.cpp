// A real assignment through the work loop: M60003157 has the factor
// 408562984931337799 (= 2 * 3404505399 * 60003157 + 1, between 2^58 and
// 2^59).  One stage, the factor reported, the line removed from the work
// file, and the run ending on the then empty work file.
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <string>

#include "support/run_korvex.h"

namespace {

TEST(WorkLoopFactor, StageFindsFactorAndRemovesTheLine)
{
  // Independent check of the factor this test expects.
  mpz_class q("408562984931337799"), m, two(2);
  mpz_powm_ui(m.get_mpz_t(), two.get_mpz_t(), 60003157, q.get_mpz_t());
  ASSERT_EQ(m, 1);
  ASSERT_GE(q, mpz_class(1) << 58);
  ASSERT_LT(q, mpz_class(1) << 59);

  run_dir dir;
  dir.write("korvex.ini", "Verbosity=1\nStopAfterFactor=1\n");
  // The comment above the assignment stands after no other assignment and no
  // blank line, so it stays; the assignment after it is not touched.
  dir.write("worktodo.txt", "// queue\nFactor=60003157,58,59\n");
  run_result r = run_korvex(dir, {"-d", "11"}, 900);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "got assignment: exp=60003157 bit_min=58 bit_max=59 (0.00 GHz-days)")) << r.out;
  EXPECT_TRUE(has_line(r.out, "M60003157 has a factor: 408562984931337799")) << r.out;
  EXPECT_TRUE(has_line(r.out, "The work file \"worktodo.txt\" holds no more assignments to work on."));
  EXPECT_EQ(count_lines_containing(r.out, "Starting trial factoring M60003157"), 1) << "one stage only";
  EXPECT_EQ(dir.read("worktodo.txt"), "// queue\n");
  EXPECT_NE(dir.read("results.txt").find("M60003157 has a factor: 408562984931337799"), std::string::npos);
  EXPECT_FALSE(dir.exists("M60003157.ckp")) << "a finished stage leaves no checkpoint";
}

} // namespace
