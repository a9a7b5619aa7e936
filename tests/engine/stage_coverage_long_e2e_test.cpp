// Wide stage sweeps of the real binary across 2^64 and 2^72 with both
// sieves and both stage modes; each run takes minutes on two cores.
#include <gtest/gtest.h>

#include "engine/stage_coverage_support.h"
#include "support/run_korvex.h"

TEST(StageCoverageE2E, LongStagesAcrossKernelSpans)
{
  const stage_case cases[] = {
      {0, 1, 4106443513u, 62, 66, {{62, 64}, {64, 65}, {65, 66}}, "first stage 62..66 cut at 2^64"},
      {0, 0, 4106443513u, 62, 66, {{62, 64}, {64, 66}}, "one stage on each side of 2^64"},
      {1, 0, 4106443513u, 62, 66, {{62, 66}}, "device sieve, one stage"},
      {0, 1, 4106443513u, 63, 65, {{63, 64}, {64, 65}}, "63..65 cut at 2^64"},
      {1, 1, 4106443513u, 63, 65, {{63, 65}}, "63..65 in one stage"},
  };
  for (const stage_case &c : cases) check_stage_case(c);
}

// A stage from 2^71 to 2^73 holds a known factor above 2^72 in class 0; the
// class walk stops after it ("StopAfterFactor" 2).
TEST(StageCoverageE2E, LongStageAcross72FindsTheFactorAboveIt)
{
  const mpz_class q = mpz_class(2 * mpz_class("42097810570200") * 86854907 + 1);
  ASSERT_TRUE(q >= (mpz_class(1) << 72) && q < (mpz_class(1) << 73));
  for (int sieve = 0; sieve <= 1; ++sieve) {
    SCOPED_TRACE(sieve ? "device sieve" : "host sieve");
    run_dir dir;
    dir.write("korvex.ini",
              std::string("GridSize=0\nCheckpoints=0\nStopAfterFactor=2\nStages=0\n") + sieve_setting(sieve));
    run_result r = run_korvex(dir, {"-d", "11", "-tf", "86854907", "71", "73"}, 3000);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<filed_factor> filed = filed_factors(dir.read("results.txt"), 86854907);
    ASSERT_EQ(filed.size(), 1u) << dir.read("results.txt");
    EXPECT_EQ(filed[0].q, q.get_str());
    EXPECT_EQ(filed[0].range, "71:73*");
  }
}
