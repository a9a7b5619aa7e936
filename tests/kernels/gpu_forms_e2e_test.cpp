// The real binary with its kernel program built in the forms every GPU
// runs (KORVEX_KERNEL_FORMS=gpu), on the PoCL CPU device: the start-up
// self-test and a stage with a known factor, with the host sieve and with
// the device sieve.  And the launch limits of a device with small work
// groups (PoCL's POCL_MAX_WORK_GROUP_SIZE): the host sieve launches fit
// them, the device sieve, which needs groups of 256, is refused at
// start-up with exit code 2 instead of failing in a launch.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/selftest_e2e_support.h"
#include "support/run_korvex.h"

namespace {

// M18045983 has the factor 2 * 47870952372 * 18045983 + 1 between 2^60 and
// 2^61; "StopAfterFactor" 2 ends the stage after its class.
const char *const EXPONENT = "18045983";
const char *const K = "47870952372";

std::string known_factor()
{
  mpz_class q = mpz_class(K) * 2 * mpz_class(EXPONENT) + 1;
  return q.get_str();
}

// Sets an environment variable for the korvex processes of one test.
struct scoped_env {
  const char *name;
  scoped_env(const char *n, const char *value) : name(n) { setenv(n, value, 1); }
  ~scoped_env() { unsetenv(name); }
};

struct forms_case {
  const char *settings;
  int selftests;
  const char *kernel;
  const char *guards;
};

const forms_case FORMS_CASES[] = {
    {"", STARTUP_TESTS_HOST_SIEVE, "cl_mg62",
     "host-sieve kernels with one work item per share and the limb cores"},
    {"SieveOnGPU=1\n", STARTUP_TESTS_DEVICE_SIEVE, "cl_barrett15_69_gs",
     "sieve kernels clearing with local atomics, the parallel survivor list"},
};

TEST(GpuForms, SelftestAndKnownFactor)
{
  const scoped_env forms("KORVEX_KERNEL_FORMS", "gpu");
  for (const forms_case &c : FORMS_CASES) {
    SCOPED_TRACE(c.guards);
    run_dir dir;
    dir.write("korvex.ini", std::string("Verbosity=2\nStopAfterFactor=2\nCheckpoints=0\n") + c.settings);
    run_result r = run_korvex(dir, {"-d", "11", "-tf", EXPONENT, "60", "61"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("-DKX_NO_PAIRS -DKX_NO_SCALAR64 -DKX_NO_FP72 -DGS_ATOMIC_CLEAR "
                         "-DKX_GS_PARALLEL_LIST\")."),
              std::string::npos)
        << "built in the GPU forms: " << r.out;
    EXPECT_EQ(selftest_statistic(r.out, "number of tests"), c.selftests) << r.out;
    EXPECT_EQ(selftest_statistic(r.out, "successful tests"), c.selftests) << r.out;
    EXPECT_TRUE(has_line(r.out, "selftest PASSED!")) << r.out;
    EXPECT_TRUE(has_line(r.out, std::string("Using GPU kernel \"") + c.kernel + "\"")) << r.out;
    EXPECT_TRUE(has_line(r.out, std::string("M") + EXPONENT + " has a factor: " + known_factor())) << r.out;
  }
}

TEST(SmallWorkGroups, HostSieveFitsDeviceSieveRefused)
{
  // PoCL then reports groups and work items of at most 128.
  const scoped_env small("POCL_MAX_WORK_GROUP_SIZE", "128");
  {
    run_dir dir;
    dir.write("korvex.ini", "Verbosity=1\nStopAfterFactor=2\nCheckpoints=0\nGridSize=0\n");
    run_result r = run_korvex(dir, {"-d", "11", "-tf", EXPONENT, "60", "61"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "  maximum threads per block 128")) << r.out;
    EXPECT_TRUE(has_line(r.out, "selftest PASSED!")) << r.out;
    EXPECT_TRUE(has_line(r.out, std::string("M") + EXPONENT + " has a factor: " + known_factor())) << r.out;
  }
  {
    run_dir dir;
    dir.write("korvex.ini", "Verbosity=1\nSieveOnGPU=1\n");
    dir.write("worktodo.txt", std::string("Factor=") + EXPONENT + ",60,61\n");
    run_result r = run_korvex(dir, {"-d", "11"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("ERROR: this device runs kernel CalcBitToClear with at most 128 work items "
                         "per group, the device sieve needs 256. Set SieveOnGPU=0 in korvex.ini.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("clEnqueueNDRangeKernel"), std::string::npos) << "nothing was launched";
    EXPECT_EQ(dir.read("worktodo.txt"), std::string("Factor=") + EXPONENT + ",60,61\n");
  }
}

} // namespace
