// The self-test run by the real binary on PoCL: the start-up self-test with
// the host and the device sieve, kernels broken on purpose, and an
// interrupt during -st.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "selftest_e2e_support.h"
#include "support/run_korvex.h"

namespace {

std::string count_of(const std::string &out, const char *label)
{
  return std::to_string(selftest_statistic(out, label));
}

// The default vector width; 1, 2 and 16 are in engine_selftest_vector_e2e.
TEST(StartupSelftest, PassesAtVectorSize4)
{
  expect_startup_selftest_passes("Verbosity=1\nVectorSize=4\n", STARTUP_TESTS_HOST_SIEVE);
}

TEST(StartupSelftestDeviceSieve, Passes)
{
  expect_startup_selftest_passes("Verbosity=1\nSieveOnGPU=1\n", STARTUP_TESTS_DEVICE_SIEVE);
}

// q of case 1 (row 646) in 32-bit words, as cl_mg62 reports it; with
// flip, bit 1 of the low word inverted.
std::string case1_words(bool flip = false)
{
  mpz_class q = mpz_class(2) * mpz_class("3404512407") * 60003157 + 1;
  mpz_class mask = (mpz_class(1) << 32) - 1;
  mpz_class hi = q >> 64, mid = (q >> 32) & mask, lo = q & mask;
  if (flip) lo ^= 2;
  char text[40];
  std::snprintf(text, sizeof(text), "%08lX %08lX %08lX", hi.get_ui(), mid.get_ui(), lo.get_ui());
  return text;
}

// A kernel program that never reports a factor: every test fails with "no
// factor found", the run ends with exit code 4 right after the verdict.
TEST(BrokenKernels, NeverReportingFailsStartup)
{
  run_dir dir;
  dir.write("korvex.ini", "Verbosity=1\n");
  dir.write("worktodo.txt", "Factor=60003157,58,59\n");
  ASSERT_TRUE(selftest_break_kernels(dir, SELFTEST_NEVER_REPORTS));
  run_result r = run_korvex(dir, {"-d", "11"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("ERROR: selftest failed for M60003157 (cl_mg62)\n  no factor found\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(count_of(r.out, "number of tests"), std::to_string(STARTUP_TESTS_HOST_SIEVE));
  EXPECT_EQ(count_of(r.out, "successful tests"), "0");
  EXPECT_EQ(count_of(r.out, "no factor found"), std::to_string(STARTUP_TESTS_HOST_SIEVE));
  EXPECT_EQ(count_of(r.out, "wrong factor reported"), "-1");
  EXPECT_TRUE(has_line(r.out, "selftest FAILED!"));
  // A failed start-up self-test ends at once: no message, no work.
  EXPECT_EQ(r.out.find("Error exit as selftest failed"), std::string::npos);
  EXPECT_EQ(r.out.find("got assignment"), std::string::npos);
  EXPECT_EQ(dir.read("worktodo.txt"), "Factor=60003157,58,59\n");
}

// A kernel program that reports each factor twice with a wrong value in
// between: two matches are a wrong result, shown with the expected and
// every reported factor.
TEST(BrokenKernels, ReportingTwiceFailsStartup)
{
  run_dir dir;
  dir.write("korvex.ini", "Verbosity=1\n");
  dir.write("worktodo.txt", "");
  ASSERT_TRUE(selftest_break_kernels(dir, SELFTEST_REPORTS_TWICE));
  run_result r = run_korvex(dir, {"-d", "11"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
  const std::string words = case1_words();
  EXPECT_NE(r.out.find("ERROR: selftest failed for M60003157 (cl_mg62)\n"
                       "  expected result: " +
                       words +
                       "\n"
                       "  reported result: " +
                       words +
                       "\n"
                       "  reported result: " +
                       case1_words(true) +
                       "\n"
                       "  reported result: " +
                       words + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count_of(r.out, "successful tests"), "0");
  EXPECT_EQ(count_of(r.out, "wrong factor reported"), std::to_string(STARTUP_TESTS_HOST_SIEVE));
  EXPECT_EQ(count_of(r.out, "no factor found"), "-1");
  EXPECT_TRUE(has_line(r.out, "selftest FAILED!"));
}

// Waits until the running korvex has printed needle (or has ended).
bool wait_for_output(const korvex_process &p, const std::string &needle)
{
  for (int i = 0; i < 6000; i++) {
    if (korvex_output_so_far(p).find(needle) != std::string::npos) return true;
    if (kill(p.pid, 0) != 0) return false;
    usleep(50000);
  }
  return false;
}

// One interrupt during -st: the current test finishes, the run stops with
// the statistics of the tests run so far.  When the signal lands between two
// tests the next one counts under "unknown return value" and the verdict is
// a failure; otherwise it passes.
TEST(SelftestInterrupt, StopsAfterCurrentTest)
{
  run_dir dir;
  dir.write("korvex.ini", "Verbosity=1\n");
  korvex_process p = start_korvex(dir, {"-d", "11", "-st"});
  ASSERT_TRUE(wait_for_output(p, "selftest for M50804297 passed")) << korvex_output_so_far(p);
  kill(p.pid, SIGINT);
  run_result r = wait_korvex(p, 600);
  ASSERT_FALSE(r.timed_out);
  EXPECT_NE(r.out.find("korvex will exit once the current test is finished.\n"), std::string::npos) << r.out;
  int tests = selftest_statistic(r.out, "number of tests");
  EXPECT_GT(tests, 0);
  EXPECT_LT(tests, 40) << "the run went on after the interrupt";
  EXPECT_EQ(r.out.find("########## testcase 1559/1559"), std::string::npos);
  // The factors of -st are no results.
  EXPECT_FALSE(dir.exists("results.txt"));
  EXPECT_FALSE(dir.exists("results.json.txt"));
  if (r.exit_code == 0) {
    EXPECT_EQ(selftest_statistic(r.out, "successful tests"), tests);
    EXPECT_TRUE(has_line(r.out, "selftest PASSED!"));
  } else {
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_EQ(selftest_statistic(r.out, "unknown return value"), 1) << r.out;
    EXPECT_TRUE(has_line(r.out, "Error exit as selftest failed"));
  }
}

// -st with a broken program, stopped after its first failure: the verdict
// is a failure, reported with the -st exit message and exit code 4.
TEST(SelftestInterrupt, BrokenKernelsFailSt)
{
  run_dir dir;
  dir.write("korvex.ini", "Verbosity=1\n");
  ASSERT_TRUE(selftest_break_kernels(dir, SELFTEST_NEVER_REPORTS));
  korvex_process p = start_korvex(dir, {"-d", "11", "-st"});
  ASSERT_TRUE(wait_for_output(p, "  no factor found\n")) << korvex_output_so_far(p);
  kill(p.pid, SIGINT);
  run_result r = wait_korvex(p, 600);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 4) << r.out;
  EXPECT_NE(r.out.find("ERROR: selftest failed for M50804297 ("), std::string::npos);
  EXPECT_EQ(selftest_statistic(r.out, "successful tests"), 0);
  EXPECT_GT(selftest_statistic(r.out, "no factor found"), 0);
  EXPECT_TRUE(has_line(r.out, "selftest FAILED!"));
  EXPECT_TRUE(has_line(r.out, "Error exit as selftest failed"));
}

} // namespace
