// -tf runs of the real binary on the OpenCL device: known factors found by
// several kernels, with the host sieve and with the device sieve, each
// stopped after the factor's class ("StopAfterFactor" 2) so that a run
// takes seconds.  The expected factor q = 2kp + 1 is formed with GMP.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <string>

#include "support/run_korvex.h"

namespace {

struct tf_case {
  const char *settings; // extra settings lines
  const char *exponent;
  const char *bit_min;
  const char *bit_max;
  const char *k;      // k of the known factor in the stage
  const char *kernel; // kernel the CPU device (or the named GPU type) picks
  const char *why;    // the fault the row guards
};

const tf_case CASES[] = {
    {"VectorSize=1\n", "18045983", "60", "61", "47870952372", "cl_mg62",
     "64-bit Montgomery kernel at the narrowest vector width"},
    {"SieveOnGPU=1\n", "18045983", "60", "61", "47870952372", "cl_barrett15_69_gs",
     "device sieve must keep the factor the host sieve keeps"},
    {"VectorSize=16\n", "17933987", "64", "65", "856414860844", "cl_barrett32_77",
     "32-bit Barrett kernel just above 2^64 at the widest vector width"},
    {"SieveOnGPU=1\n", "17933987", "64", "65", "856414860844", "cl_barrett32_77_gs",
     "device-sieve Barrett kernel above 2^64"},
    {"GPUType=GCN\n", "60008017", "58", "59", "3676868648", "korvex_cl_63",
     "24-bit limb kernel, chosen first on GCN at 58 bits"},
    {"GPUType=GCN\n", "17933987", "64", "65", "856414860844", "cl_barrett15_69",
     "15-bit limb kernel above 2^64"},
};

std::string factor_of(const tf_case &c)
{
  mpz_class q = mpz_class(c.k) * 2 * mpz_class(c.exponent) + 1;
  return q.get_str();
}

} // namespace

TEST(TfE2E, KnownFactorsFoundByEachKernelFamily)
{
  for (const tf_case &c : CASES) {
    SCOPED_TRACE(std::string(c.kernel) + ": " + c.why);
    run_dir dir;
    dir.write("korvex.ini", std::string("StopAfterFactor=2\nGridSize=0\nCheckpoints=0\n") + c.settings);
    run_result r = run_korvex(dir, {"-d", "11", "-tf", c.exponent, c.bit_min, c.bit_max});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string q = factor_of(c);
    EXPECT_TRUE(has_line(r.out, std::string("Using GPU kernel \"") + c.kernel + "\"")) << r.out;
    EXPECT_TRUE(has_line(r.out, std::string("M") + c.exponent + " has a factor: " + q)) << r.out;
    // Factor line with the "*" marker of a stage cut short after the class,
    // then the partial stage result; nothing else in the results file.
    const std::string tag = std::string(c.kernel) + "_" +
                            (std::string(c.settings).find("VectorSize=1\n") == 0    ? "1"
                             : std::string(c.settings).find("VectorSize=16\n") == 0 ? "16"
                                                                                    : "4");
    std::vector<std::string> results = split_lines(dir.read("results.txt"));
    ASSERT_EQ(results.size(), 2u) << dir.read("results.txt");
    EXPECT_EQ(results[0], std::string("M") + c.exponent + " has a factor: " + q + " [TF:" + c.bit_min + ":" +
                              c.bit_max + "*:korvex 0.13-Win " + tag + "]");
    EXPECT_EQ(results[1], std::string("found 1 factor for M") + c.exponent + " from 2^" + c.bit_min + " to 2^" +
                              c.bit_max + " (partially tested) [korvex 0.13-Win " + tag + "]");
  }
}
