// Numbers at the edges of what an assignment may hold, end to end: the
// command-line and work-file checks give their warnings, and the accepted
// extremes get exactly the k range that GMP computes (no overflow).
#include <gtest/gtest.h>

#include <gmpxx.h>
#include <signal.h>
#include <string>
#include <vector>

#include "hardening_e2e.h"

namespace {

// floor((2^(bits-1) - 1) / p), at least 1: the largest k with q below 2^bits.
mpz_class edge_k_bound(unsigned long p, int bits)
{
  mpz_class two_pow;
  mpz_ui_pow_ui(two_pow.get_mpz_t(), 2, (unsigned long)(bits - 1));
  mpz_class k = (two_pow - 1) / p;
  return k == 0 ? mpz_class(1) : k;
}

// The "  k_min = ... - k_max = ..." line for a stage from bit_min to stage_max.
std::string edge_k_line(unsigned long p, int bit_min, int stage_max)
{
  mpz_class lo = edge_k_bound(p, bit_min);
  mpz_class k_min = lo - lo % 4620;
  mpz_class k_max = edge_k_bound(p, stage_max);
  return "  k_min = " + k_min.get_str() + " - k_max = " + k_max.get_str();
}

struct edge_case {
  std::vector<std::string> tf; // exponent, bit_min, bit_max
  const char *warning;         // expected line
  const char *ignoring;        // the "Ignoring TF" line, or nullptr
};

// Rejected on the command line, before any device work: exit code 1.
const edge_case REJECTED[] = {
    // below the exponent limit: the first check, not "not prime"
    {{"999999", "60", "61"},
     "WARNING: exponents < 1000000 are not supported!",
     "         Ignoring TF M999999 from 2^60 to 2^61!"},
    // 1000001 = 101 * 9901 just above the limit
    {{"1000001", "60", "61"},
     "WARNING: exponent is not prime!",
     "         Ignoring TF M1000001 from 2^60 to 2^61!"},
    {{"1000003", "0", "60"},
     "WARNING: bit_min < 1 doesn't make sense!",
     "         Ignoring TF M1000003 from 2^0 to 2^60!"},
    // a negative level must not wrap to a large unsigned one
    {{"1000003", "-1", "60"},
     "WARNING: bit_min < 1 doesn't make sense!",
     "         Ignoring TF M1000003 from 2^-1 to 2^60!"},
    {{"4294967291", "95", "96"},
     "WARNING: bit_min > 94 is not supported!",
     "         Ignoring TF M4294967291 from 2^95 to 2^96!"},
    {{"4294967291", "94", "96"},
     "WARNING: bit_max > 95 is not supported!",
     "         Ignoring TF M4294967291 from 2^94 to 2^96!"},
    {{"4294967291", "94", "94"},
     "WARNING: bit_min >= bit_max doesn't make sense!",
     "         Ignoring TF M4294967291 from 2^94 to 2^94!"},
    // (85 - 1) - log2(1000003) = 64.07 > 63.9: k would not fit 64 bits
    {{"1000003", "84", "85"},
     "WARNING: k_max > 2^63.9 is not supported!",
     "         Ignoring TF M1000003 from 2^84 to 2^85!"},
    // one above the largest 32-bit exponent: no wrap to 0
    {{"4294967296", "60", "61"}, "ERROR: can't parse parameter <exp> for option \"-tf\"", nullptr},
};

TEST(HardeningEdgesE2E, CommandLineRejectsEachEdgeWithItsWarning)
{
  run_dir dir;
  for (const edge_case &c : REJECTED) {
    std::vector<std::string> args = {"-d", "11", "-v", "1", "-tf"};
    args.insert(args.end(), c.tf.begin(), c.tf.end());
    run_result r = run_korvex(dir, args, 120);
    SCOPED_TRACE(c.tf[0] + " " + c.tf[1] + " " + c.tf[2]);
    // 0 when the interrupt came before the first class, 1 when a second one
    // was needed to end a class that would take ages
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << hardening_summary(r);
    EXPECT_TRUE(has_line(r.out, c.warning)) << hardening_summary(r);
    if (c.ignoring != nullptr) {
      EXPECT_TRUE(has_line(r.out, c.ignoring)) << hardening_summary(r);
    }
    EXPECT_EQ(r.out.find("selftest"), std::string::npos) << "rejected before the self-test";
  }
}

// Work-file lines at the edges: each rejected line gives its warning and the
// "invalid data" reason; the first accepted one, 4294967291 from 2^94 to
// 2^95 (k near 2^61), is reported as one no kernel can test (none reaches
// 95 bits) and passed over, and the work file stays as it was.
TEST(HardeningEdgesE2E, WorkFileEdgesWarnAndTheHighestStageGetsItsExactKRange)
{
  run_dir dir;
  const std::string work = "Factor=999999,60,61\n"
                           "Factor=1000003,0,60\n"
                           "Factor=1000003,84,85\n"
                           "Factor=4294967291,95,96\n"
                           "Factor=4294967291,94,96\n"
                           "Factor=4294967296,60,61\n"
                           "Factor=4294967291,1,256\n"
                           "Factor=4294967291,94,95\n";
  dir.write("worktodo.txt", work);
  dir.write("korvex.ini", HARDENING_SETTINGS);
  run_result r = run_korvex(dir, {"-d", "11", "-v", "2"}, 900);
  ASSERT_FALSE(r.timed_out) << hardening_summary(r);
  EXPECT_EQ(r.exit_code, 0) << hardening_summary(r);
  const char *const warnings[] = {
      "WARNING: exponents < 1000000 are not supported!", "WARNING: bit_min < 1 doesn't make sense!",
      "WARNING: k_max > 2^63.9 is not supported!", "WARNING: bit_min > 94 is not supported!",
      "WARNING: bit_max > 95 is not supported!"};
  for (const char *w : warnings) EXPECT_TRUE(has_line(r.out, w)) << w << "\n" << hardening_summary(r);
  for (int line = 1; line <= 7; ++line)
    EXPECT_TRUE(has_line(r.out, "WARNING: ignoring line " + std::to_string(line) +
                                    " in \"worktodo.txt\"! Reason: invalid data"))
        << line << "\n"
        << hardening_summary(r);
  EXPECT_EQ(count_lines_containing(r.out, "got assignment: exp=4294967291 bit_min=94 bit_max=95 ("), 1)
      << hardening_summary(r);
  EXPECT_TRUE(has_line(r.out, "WARNING: no kernel can test M4294967291 from 2^94 to 2^95 (none reaches 2^95)!"))
      << hardening_summary(r);
  EXPECT_TRUE(has_line(r.out, "         Skipping this assignment; its line stays in \"worktodo.txt\"."))
      << hardening_summary(r);
  EXPECT_EQ(r.out.find("Starting trial factoring"), std::string::npos) << hardening_summary(r);
  EXPECT_EQ(dir.read("worktodo.txt"), work);
}

// Bit level 1 up to 84 for exponent 1000003: the first stage is cut where
// it would exceed 1.155e12 k (at 2^61), its k range starts at 0, and a
// kernel runs it from bit level 1; it would take ages, so an interrupt
// (and a second one when the first does not end it) stops the run.
TEST(HardeningEdgesE2E, BitLevelOneGetsAFirstStageWithinTheKLimit)
{
  run_dir dir;
  dir.write("korvex.ini", HARDENING_SETTINGS);
  int stage_max = 84;
  const mpz_class k0 = edge_k_bound(1000003ul, 1);
  while (stage_max > 2 && edge_k_bound(1000003ul, stage_max) - k0 > mpz_class("1155000000000")) --stage_max;
  ASSERT_EQ(stage_max, 61);
  run_result r = hardening_run_on_tty(dir, {"-d", "11", "-v", "2", "-tf", "1000003", "1", "84"},
                                      "k_max = ", 900);
  ASSERT_FALSE(r.timed_out) << hardening_summary(r);
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << hardening_summary(r);
  EXPECT_TRUE(has_line(r.out, edge_k_line(1000003ul, 1, stage_max)))
      << edge_k_line(1000003ul, 1, stage_max) << "\n"
      << hardening_summary(r);
  EXPECT_TRUE(has_line(r.out, "Using GPU kernel \"cl_mg62\"")) << hardening_summary(r);
  EXPECT_EQ(r.out.find("No suitable kernel"), std::string::npos) << hardening_summary(r);
}

// The largest k range accepted for the smallest exponent: 1000003 from
// 2^83 to 2^84 (k near 2^63.07).  The k range is exact; one class takes
// ages, so an interrupt (and a second one when the first does not end it)
// stops the run; its output goes to a terminal, so that the k range line is
// not lost in a buffer.  No result is left behind.
TEST(HardeningEdgesE2E, LargestAcceptedKRangeIsExact)
{
  run_dir dir;
  dir.write("korvex.ini", HARDENING_SETTINGS);
  const std::string want = edge_k_line(1000003ul, 83, 84);
  run_result r = hardening_run_on_tty(dir, {"-d", "11", "-v", "2", "-tf", "1000003", "83", "84"},
                                      "k_max = ", 900);
  ASSERT_FALSE(r.timed_out) << hardening_summary(r);
  // 0 when the interrupt came before the first class, 1 when a second one
  // was needed to end a class that would take ages
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << hardening_summary(r);
  EXPECT_TRUE(has_line(r.out, want)) << want << "\n" << hardening_summary(r);
  EXPECT_EQ(r.out.find("No suitable kernel"), std::string::npos) << hardening_summary(r);
  EXPECT_EQ(dir.read("results.txt"), "");
}

} // namespace
