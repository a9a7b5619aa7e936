// Assignments the kernel catalogue used to leave without a kernel, run by
// the real binary with both sieves: the lowest bit levels (factors compared
// with an exhaustive GMP search or known factors checked with GMP), a factor
// just above the top of a stage, stages across 2^64 cut to what one kernel
// spans, and a line no kernel can run ahead of a good one.  The ranges are
// chosen so that each run takes seconds; wide sweeps carry the long label.
#include <gtest/gtest.h>

#include "engine/stage_coverage_support.h"
#include "support/run_korvex.h"

// From the first bit level up, each whole range compared with GMP.
TEST(StageCoverageE2E, LowLevelsFindExactlyTheFactorsGmpFinds)
{
  const low_case cases[] = {
      {0, 60009109, 1, 40, true, {}, "1..40: three factors from k = 12 on"},
      {1, 60009109, 1, 40, true, {}, "1..40"},
      {0, 60009109, 30, 40, true, {171}, "30..40 holds 20523115279, the factor other programs find at once"},
      {1, 60009109, 30, 40, true, {171}, "30..40 holds 20523115279"},
  };
  for (const low_case &c : cases) check_low_case(c);
}

// Known factors below 2^58 for exponents whose ranges there are short.
TEST(StageCoverageE2E, LowLevelsFindKnownFactors)
{
  const low_case cases[] = {
      {0, 2147483647, 50, 58, false, {20269004}, "50..58 of M(2^31 - 1)"},
      {1, 2147483647, 50, 58, false, {20269004}, "50..58 of M(2^31 - 1)"},
      {0, 2173098139, 50, 51, false, {356861}, "a one-level stage at 50"},
      {1, 2173098139, 50, 51, false, {356861}, "a one-level stage at 50"},
  };
  for (const low_case &c : cases) check_low_case(c);
}

// 20523115279 and 28684354103 (k = 171 and 239 for p = 60009109) lie just
// above 2^34, beyond k_max = 143 of a stage to 2^34, yet in the one block
// their classes run: the kernel finds them there, and the stage must not
// claim them.  The stage to 2^35 files them.
TEST(StageCoverageE2E, FactorJustAboveTheTopOfAStageIsFiledByItsOwnStage)
{
  for (int sieve = 0; sieve <= 1; ++sieve) {
    SCOPED_TRACE(sieve ? "device sieve" : "host sieve");
    run_dir dir;
    dir.write("korvex.ini", std::string(BASE_SETTINGS) + sieve_setting(sieve));
    run_result r = run_korvex(dir, {"-d", "11", "-v", "2", "-tf", "60009109", "30", "34"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(count_lines_containing(r.out, "Skipping factor 20523115279: outside 2^30 to 2^34"), 1) << r.out;
    EXPECT_EQ(count_lines_containing(r.out, "Skipping factor 28684354103: outside 2^30 to 2^34"), 1) << r.out;
    std::vector<filed_factor> filed = filed_factors(dir.read("results.txt"), 60009109);
    ASSERT_EQ(filed.size(), 1u) << dir.read("results.txt");
    EXPECT_EQ(filed[0].q, "1440218617");
    EXPECT_EQ(dir.read("results.json.txt").find("28684354103"), std::string::npos)
        << dir.read("results.json.txt");
    EXPECT_EQ(dir.read("results.json.txt").find("20523115279"), std::string::npos)
        << dir.read("results.json.txt");
    EXPECT_TRUE(
        has_line(dir.read("results.txt"), std::string("found 1 factor for M60009109 from 2^30 to 2^34 [korvex "
                                                      "0.13 ") +
                                              (sieve ? "cl_barrett32_77_gs_4]" : "cl_mg62_4]")))
        << dir.read("results.txt");

    run_result next = run_korvex(dir, {"-d", "11", "-tf", "60009109", "34", "35"});
    ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
    filed = filed_factors(dir.read("results.txt"), 60009109);
    ASSERT_EQ(filed.size(), 3u) << dir.read("results.txt");
    EXPECT_EQ(filed[1].q, "20523115279");
    EXPECT_EQ(filed[2].q, "28684354103");
    EXPECT_EQ(filed[1].range, "34:35");
    EXPECT_EQ(filed[2].range, "34:35");
  }
}

TEST(StageCoverageE2E, StagesAcrossKernelSpans)
{
  const stage_case cases[] = {
      {0, 0, 4294967291u, 63, 65, {{63, 64}, {64, 65}}, "no host-sieve kernel spans 2^64: cut there"},
      {1, 1, 4294967291u, 62, 66, {{62, 66}}, "the multi-level device-sieve kernels span 2^64"},
      {1, 0, 4106443513u, 58, 60, {{58, 60}}, "58..60 with the device sieve"},
  };
  for (const stage_case &c : cases) check_stage_case(c);
}

// A line that passes the checks but that no kernel can run (the kernels
// end at 2^92) is reported once and passed over; the next line runs and is
// removed, the blocked one stays as it was.
TEST(StageCoverageE2E, BlockedLineBeforeAGoodOne)
{
  run_dir dir;
  dir.write("korvex.ini", BASE_SETTINGS);
  const std::string blocked = "Factor=N/A,4106443513,92,93";
  dir.write("worktodo.txt", blocked + "\nFactor=60009109,30,34\n");
  run_result r = run_korvex(dir, {"-d", "11"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(count_lines_containing(r.out, "WARNING: no kernel can test M4106443513 from 2^92 to 2^93"), 1)
      << r.out;
  EXPECT_TRUE(has_line(dir.read("results.txt"), "M60009109 has a factor: 1440218617 [TF:30:34:korvex 0.13 "
                                                "cl_mg62_4]"))
      << dir.read("results.txt");
  EXPECT_EQ(dir.read("worktodo.txt"), blocked + "\n");
  EXPECT_TRUE(has_line(r.out, "The work file \"worktodo.txt\" holds no more assignments to work on.")) << r.out;
}
