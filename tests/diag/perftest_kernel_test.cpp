// perf_test's interrupt checkpoints and its threads-per-grid rule.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "diag/perftest.h"
#include "driver/gpu_classify.h"
#include "driver/mystuff.h"
#include "engine/kernel_sets.h"
#include "support/fixture_kernels.h"
#include "support/run_korvex.h"

namespace {

// One row of the threads-per-grid table: two inputs, the expected result and the rule the row
// protects, which is printed when the row fails.
struct tpg_case {
  uint32_t limit;
  uint32_t device_max;
  uint32_t expected;
  const char *guards;
};

// Rounding down to a power of two comes before the device cap, so the result need not be a power
// of two: 2097152 is kept as is and then cut to 1000000. The last row expects 2^31, the largest
// power of two in 32 bits, where doubling once more would wrap to 0.
const tpg_case TPG_CASES[] = {
    {1048576, 0xffffffffu, 1048576, "a power of two limit is taken as is"},
    {1048575, 0xffffffffu, 524288, "the largest power of two not above the limit"},
    {4096, 0xffffffffu, 4096, "the smallest power of two allowed"},
    {4095, 0xffffffffu, 2048, "below 4096 the fixed 2048"},
    {2097152, 1000000, 1000000, "capped by the device maximum"},
    {131072, 131072, 131072, "a device maximum equal to t"},
    {0xffffffffu, 0xffffffffu, 0x80000000u, "no overflow at the top of 32 bits"},
};

TEST(PerfTestThreads, PowerOfTwoRule)
{
  for (const tpg_case &c : TPG_CASES)
    EXPECT_EQ(perf_test_threads_per_grid(c.limit, c.device_max), c.expected) << c.guards;
}

// An interrupt requested before the first checkpoint ends the test with
// exit code 1 right after the prime table, before test 1.
TEST(PerfTestDeathTest, InterruptEndsWithCodeOne)
{
  // In this style the child process runs the test binary anew instead of continuing from a fork,
  // which matters once libraries such as OpenCL may have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  run_dir dir;
  dir.write("korvex_Kernels.cl", fixture_kernel_source());
  dir.write("korvex.ini", "TestSieveSizes=64\nTestSievePrimes=5000\n");
  // The exit codes tell the outcomes apart: 3 if the directory change failed, 0 if perf_test
  // returned, 1 for the interrupt.
  EXPECT_EXIT(
      {
        if (chdir(dir.path.c_str()) != 0) _exit(3);
        mystuff_init(&mystuff);
        mystuff.verbosity = 0;
        mystuff.vector_size = 4;
        mystuff.threads_per_grid_limit = 131072;
        std::snprintf(mystuff.ini_file, sizeof(mystuff.ini_file), "korvex.ini");
        mystuff.quit_requested = 1;
        const cl_run_parts parts = korvex_run_parts(gpu_classify_names);
        perf_test_setup(11, &parts);
        perf_test(1);
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

} // namespace
