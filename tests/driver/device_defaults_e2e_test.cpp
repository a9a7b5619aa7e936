// Defaults that follow the device taken, through the real binary on the
// CPU device (-d 11): GPUSievePrimes and GPUSieveProcessSize fall to the CPU
// values only where the settings file leaves them out and the device sieve
// runs; the progress line's sieve-primes column shows what the sieve was
// built with.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/device_defaults.h"
#include "support/run_korvex.h"

namespace {

struct defaults_case {
  const char *ini;
  bool note;          // the "GPUSievePrimes not set" line
  bool span_note;     // the "GPUSieveProcessSize not set" line
  const char *column; // the progress line's sieve column, "" for any but 82485
  const char *why;
};

// The "GPUSievePrimes not set" line for the CPU device that korvex names
// in its output ("... instead: <name>").
std::string primes_note(const std::string &out)
{
  const std::string taken = "CPU device 1 of the platform instead: ";
  std::string name;
  for (const std::string &l : split_lines(out)) {
    const size_t at = l.find(taken);
    if (at != std::string::npos) name = l.substr(at + taken.size());
  }
  return "GPUSievePrimes not set: using " + std::to_string(cpu_device_gpu_sieve_primes(name.c_str())) +
         " on this CPU device (the device sieve is faster there with fewer primes)";
}
const char *const SPAN_NOTE =
    "GPUSieveProcessSize not set: using 32Ki bits on this CPU device (fewer part batches of survivors)";

const defaults_case CASES[] = {
    {"SieveOnGPU=1\n", true, true, "", "device sieve without the keys: the CPU values"},
    {"SieveOnGPU=1\nGPUSievePrimes=82486\n", false, true, "82485", "a value in the file is kept"},
    {"SieveOnGPU=1\nGPUSievePrimes=banana\n", true, true, "", "an unreadable value counts as not set"},
    {"SieveOnGPU=1\nGPUSieveProcessSize=16\n", true, false, "", "a process size in the file is kept"},
    {"SieveOnGPU=0\n", false, false, nullptr, "the host sieve has neither key"},
};

} // namespace

TEST(DeviceDefaults, CpuDeviceSievesWithFewerPrimesUnlessTheFileSaysOtherwise)
{
  for (const defaults_case &c : CASES) {
    SCOPED_TRACE(c.why);
    run_dir dir;
    dir.write("korvex.ini", std::string("Checkpoints=0\nVerbosity=1\n") + c.ini);
    run_result r = run_korvex(dir, {"-d", "11", "-tf", "18026759", "50", "51"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(has_line(r.out, primes_note(r.out)), c.note) << r.out;
    EXPECT_EQ(has_line(r.out, SPAN_NOTE), c.span_note) << r.out;
    if (c.column == nullptr) continue;
    // "... | 18026759   50-51 |   <GHz-d/d>   <sieve primes>   <wait>"
    std::string column;
    for (const std::string &l : split_lines(r.out)) {
      const size_t at = l.find("50-51 |");
      if (at == std::string::npos) continue;
      char rate[32] = "", primes[32] = "";
      if (sscanf(l.c_str() + at + 7, "%31s %31s", rate, primes) == 2) column = primes;
    }
    ASSERT_FALSE(column.empty()) << r.out;
    if (*c.column)
      EXPECT_EQ(column, c.column);
    else
      EXPECT_NE(column, "82485");
  }
}

namespace {

struct vector_case {
  const char *ini;
  const char *option; // the VECTOR_SIZE of the kernel build
  const char *why;
};

const vector_case VECTOR_CASES[] = {
    {"", "-DVECTOR_SIZE=4 ", "without the key a CPU device keeps 4, what it used before"},
    {"GPUType=GCN\n", "-DVECTOR_SIZE=4 ", "a GPU type in the file does not change that on a CPU device"},
    {"VectorSize=2\n", "-DVECTOR_SIZE=2 ", "a value in the file is kept"},
};

} // namespace

TEST(DeviceDefaults, CpuDeviceKeepsItsVectorSize)
{
  for (const vector_case &c : VECTOR_CASES) {
    SCOPED_TRACE(c.why);
    run_dir dir;
    dir.write("korvex.ini", std::string("Checkpoints=0\nVerbosity=2\nSieveOnGPU=1\n") + c.ini);
    run_result r = run_korvex(dir, {"-d", "11", "-tf", "18026759", "50", "51"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("(build options: \"-I. ") + c.option), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("VectorSize not set"), std::string::npos) << r.out;
  }
}
