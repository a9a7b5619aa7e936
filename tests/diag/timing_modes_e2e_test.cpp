// --timertest and --sleeptest run by the real binary: exact output lines
// and exit code 0, with no settings file and no device needed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/run_korvex.h"

namespace {

TEST(TimingModes, TimerTest)
{
  run_dir dir;
  // Arguments after a diagnostic option are never examined.
  run_result r = run_korvex(dir, {"--timertest", "-x"}, 120);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_EQ(lines[0], "checking timer functions");
  unsigned long long n = 0;
  EXPECT_EQ(sscanf(lines[1].c_str(), "  %llu time measurements within ten seconds", &n), 1) << lines[1];
  EXPECT_GT(n, 1000u);
  // The monotonic clock never runs backwards.
  EXPECT_EQ(lines[2], "  negative steps: 0");
  EXPECT_EQ(lines[3].rfind("  zero steps:     ", 0), 0u);
  EXPECT_EQ(lines[4].rfind("  positive steps: ", 0), 0u);
  EXPECT_EQ(lines[5].rfind("  smallest (non-zero) time step: ", 0), 0u);
  EXPECT_EQ(lines[6].rfind("  biggest time step:             ", 0), 0u);
  EXPECT_EQ(count_lines_containing(r.out, "WARNING"), 0);
  // No settings read: no settings report, no banner.
  EXPECT_EQ(count_lines_containing(r.out, "korvex"), 0);
}

TEST(TimingModes, SleepTest)
{
  run_dir dir;
  run_result r = run_korvex(dir, {"--sleeptest"}, 180);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 8u) << r.out;
  unsigned a = 1000;
  for (const std::string &line : lines) {
    unsigned got = 0;
    unsigned long long t_min = 0, t_max = 0, t_avg = 0;
    char prefix[32];
    snprintf(prefix, sizeof prefix, "my_usleep(%6u): t_min = ", a);
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    ASSERT_EQ(sscanf(line.c_str(), "my_usleep(%u): t_min = %lluus, t_max = %lluus, t_avg = %lluus", &got, &t_min,
                     &t_max, &t_avg),
              4)
        << line;
    EXPECT_EQ(got, a);
    // nanosleep sleeps at least the requested whole milliseconds.
    EXPECT_GE(t_min, a) << line;
    EXPECT_LE(t_min, t_avg) << line;
    EXPECT_LE(t_avg, t_max) << line;
    a *= 2;
  }
}

} // namespace
