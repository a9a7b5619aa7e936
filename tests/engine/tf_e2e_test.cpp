// -tf runs of the real binary on the OpenCL device: known factors found by
// several kernels, with the host sieve and with the device sieve, each
// stopped after the factor's class ("StopAfterFactor" 2) so that a run
// takes seconds; and a device-sieve stage stopped and resumed.  The
// expected factor q = 2kp + 1 is formed with GMP.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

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
                              c.bit_max + "*:korvex 0.13 " + tag + "]");
    EXPECT_EQ(results[1], std::string("found 1 factor for M") + c.exponent + " from 2^" + c.bit_min + " to 2^" +
                              c.bit_max + " (partially tested) [korvex 0.13 " + tag + "]");
  }
}

namespace {

// Whether class c of the stage from k_min can hold a factor of M(p): its
// q = 2kp + 1 are 1 or 7 mod 8 and not divisible by 3, 5, 7 or 11 (the same
// for every k of the class, as 4620 = 4 * 3 * 5 * 7 * 11).
bool candidate_class(uint64_t p, uint64_t k_min, uint64_t c)
{
  const uint64_t k = k_min - k_min % 4620 + c;
  const mpz_class q = mpz_class(std::to_string(k)) * 2 * mpz_class(std::to_string(p)) + 1;
  const unsigned long m8 = mpz_class(q % 8).get_ui();
  if (m8 != 1 && m8 != 7) return false;
  for (unsigned long d : {3ul, 5ul, 7ul, 11ul})
    if (mpz_class(q % d).get_ui() == 0) return false;
  return true;
}

} // namespace

// The device sieve queues the next class before a class's results are
// read.  A stop must still record exactly the classes whose results were
// reported: the last one is finished before korvex ends, the one queued
// after it is neither recorded nor skipped.  So the first run's progress
// lines are exactly the candidate classes up to the checkpoint's class, the
// resumed run's are the rest, and the factor is reported once.
TEST(TfE2E, DeviceSieveStopRecordsEveryFinishedClassOnce)
{
  const uint64_t p = 18026759, k_factor = 9637335477;
  const std::string line_tag = "58-59 |";
  run_dir dir;
  dir.write("worktodo.txt", "Factor=18026759,58,59\n");
  dir.write("korvex.ini", "SieveOnGPU=1\nCheckpoints=1\nCheckpointDelay=300\n");
  korvex_process first_p = start_korvex(dir, {"-d", "11"});
  bool progress = false;
  for (int i = 0; i < 6000 && !progress; ++i) {
    usleep(20000);
    progress = count_lines_containing(korvex_output_so_far(first_p), line_tag) >= 40;
  }
  ASSERT_TRUE(progress) << korvex_output_so_far(first_p);
  kill(first_p.pid, SIGINT);
  run_result first = wait_korvex(first_p, 600);
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  std::string rec = dir.read("M18026759.ckp");
  int last = -1;
  ASSERT_EQ(sscanf(rec.c_str(), "18026759 58 59 4620 korvex 0.13: %d", &last), 1) << rec << first.out;

  const uint64_t k_min = (uint64_t(1) << 57) / p; // 2^58 / 2p
  int upto = 0, total = 0;
  for (uint64_t c = 0; c < 4620; ++c) {
    if (!candidate_class(p, k_min, c)) continue;
    ++total;
    if ((int)c <= last) ++upto;
  }
  ASSERT_EQ(total, 960);
  const int first_lines = count_lines_containing(first.out, line_tag);
  EXPECT_EQ(first_lines, upto) << "classes up to " << last << "\n" << first.out;

  run_result second = run_korvex(dir, {"-d", "11"}, 900);
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_TRUE(has_line(second.out, "  last finished class was: " + std::to_string(last))) << second.out;
  EXPECT_EQ(count_lines_containing(second.out, line_tag), total - upto) << second.out;
  const mpz_class q_value = mpz_class(std::to_string(k_factor)) * 2 * mpz_class(std::to_string(p)) + 1;
  const std::string q = q_value.get_str();
  const std::string all = dir.read("results.txt");
  EXPECT_EQ(count_lines_containing(all, "M18026759 has a factor: " + q + " "), 1) << all;
  EXPECT_EQ(count_lines_containing(all, "found 1 factor for M18026759 from 2^58 to 2^59"), 1) << all;
  EXPECT_EQ(dir.read("worktodo.txt"), "");
}
