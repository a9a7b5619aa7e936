// Choosing the device and running one korvex per device, through the real
// binary: -d c and -d g on the machine's platforms (PoCL here), the kernel
// file that is missing from the directory korvex starts in, and two
// instances in two directories on the one device at the same time.
#include <gtest/gtest.h>

#include <CL/cl.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

#include "support/run_korvex.h"

namespace {

// Two assignments with a factor each (k from the verified factor table):
// q = 2kp + 1 lies in the bit level given.
struct known_factor {
  uint32_t exponent;
  int bit_min;
  uint64_t k;
  std::string factor() const { return std::to_string(2 * k * exponent + 1); }
  // The assignment from the factor's bit level up six levels.
  std::string line() const
  {
    return "Factor=" + std::to_string(exponent) + "," + std::to_string(bit_min) + "," +
           std::to_string(bit_min + 6);
  }
};
const known_factor FIRST = {1004599, 44, 12222357};
const known_factor SECOND = {1117199, 43, 6905017};

// The device sieve: a CPU device runs these short stages fastest with it.
const char *const INI = "Verbosity=1\nCheckpoints=0\nSieveOnGPU=1\nStopAfterFactor=0\nPrintMode=1\n";

// The number of devices of type on all platforms, without korvex's code.
cl_uint devices_of_type(cl_device_type type)
{
  cl_uint platforms = 0;
  if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS) return 0;
  std::vector<cl_platform_id> ids(platforms);
  if (platforms) clGetPlatformIDs(platforms, ids.data(), nullptr);
  cl_uint total = 0;
  for (cl_platform_id p : ids) {
    cl_uint n = 0;
    if (clGetDeviceIDs(p, type, 0, nullptr, &n) == CL_SUCCESS) total += n;
  }
  return total;
}

bool has_line_starting(const std::string &text, const std::string &start)
{
  for (const std::string &l : split_lines(text))
    if (l.rfind(start, 0) == 0) return true;
  return false;
}

// -d c finds the CPU device on a platform that is not AMD's, says which,
// and runs on it (here up to the self-test: the directory has no work file).
TEST(DeviceOptions, LetterCRunsOnTheFirstCpuDevice)
{
  if (devices_of_type(CL_DEVICE_TYPE_CPU) == 0) GTEST_SKIP() << "no OpenCL CPU device here";
  run_dir dir;
  dir.write("korvex.ini", INI);
  run_result r = run_korvex(dir, {"-d", "c"}, 600);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line_starting(r.out, "Select device - (CPU) - Using CPU device 1 of platform ")) << r.out;
  EXPECT_EQ(r.err.find("No platform found"), std::string::npos) << r.err;
  EXPECT_TRUE(has_line(r.out, "selftest PASSED!")) << r.out;
}

// -d g takes the first GPU of any platform; without one it stops with
// exit code 2 and a message that says so (never "platform 1000").
TEST(DeviceOptions, LetterGTakesTheFirstGpuOrSaysThereIsNone)
{
  run_dir dir;
  dir.write("korvex.ini", INI);
  run_result r = run_korvex(dir, {"-d", "g"}, 600);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.err.find("platform 1000"), std::string::npos) << r.err;
  if (devices_of_type(CL_DEVICE_TYPE_GPU) == 0) {
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_TRUE(has_line(r.err, "Error: No GPU device found on any platform (option -d g).")) << r.err;
    return;
  }
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line_starting(r.out, "Select device - Using GPU device 1 of platform ")) << r.out;
}

// korvex reads its kernel file from the directory it starts in, and names
// that directory when the file is not there.
TEST(DeviceOptions, MissingKernelFileNamesTheDirectory)
{
  run_dir dir;
  dir.write("korvex.ini", INI);
  dir.remove("korvex_Kernels.cl");
  run_result r = run_korvex(dir, {"-d", "11"}, 600);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_TRUE(has_line(r.err, "Kernel file \"korvex_Kernels.cl\" not found in " + dir.path +
                                  ": korvex reads it from the directory it is started in."))
      << r.err;
}

// One korvex per device: each in its own directory with its own work file.
// Two run on the one device at once; neither sees the other's files or
// lock, each finds its own factor and empties its own work file.
TEST(DeviceOptions, TwoInstancesInTwoDirectoriesOnOneDevice)
{
  run_dir a, b;
  for (const run_dir *d : {&a, &b}) d->write("korvex.ini", INI);
  a.write("worktodo.txt", FIRST.line() + "\n");
  b.write("worktodo.txt", SECOND.line() + "\n");
  korvex_process pa = start_korvex(a, {"-d", "11"});
  korvex_process pb = start_korvex(b, {"-d", "11"});
  // Both are at work at one moment: each has its assignment while neither
  // has finished a stage (the whole range is one stage: its k range is short).
  bool together = false;
  for (int i = 0; i < 6000 && !together; i++) {
    const std::string oa = korvex_output_so_far(pa), ob = korvex_output_so_far(pb);
    if (oa.find("tf(): total time spent") != std::string::npos ||
        ob.find("tf(): total time spent") != std::string::npos)
      break;
    together = oa.find("got assignment") != std::string::npos && ob.find("got assignment") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run_result ra = wait_korvex(pa, 600);
  run_result rb = wait_korvex(pb, 600);
  ASSERT_FALSE(ra.timed_out);
  ASSERT_FALSE(rb.timed_out);
  EXPECT_EQ(ra.exit_code, 0) << ra.out << ra.err;
  EXPECT_EQ(rb.exit_code, 0) << rb.out << rb.err;
  EXPECT_TRUE(together) << "the two runs did not overlap:\n" << ra.out << "\n" << rb.out;
  const struct {
    const run_dir &dir;
    const run_result &r;
    known_factor f;
    known_factor other;
  } runs[] = {{a, ra, FIRST, SECOND}, {b, rb, SECOND, FIRST}};
  for (const auto &run : runs) {
    const std::string results = run.dir.read("results.txt");
    EXPECT_TRUE(has_line_starting(results, "M" + std::to_string(run.f.exponent) +
                                               " has a factor: " + run.f.factor() + " "))
        << results;
    EXPECT_EQ(results.find(std::to_string(run.other.exponent)), std::string::npos)
        << "the other instance's result stays in its own directory: " << results;
    EXPECT_EQ(run.dir.read("worktodo.txt"), "");
    EXPECT_TRUE(has_line(run.r.out, "The work file \"worktodo.txt\" holds no more assignments to work on."))
        << run.r.out;
    EXPECT_EQ(run.r.out.find("ERROR"), std::string::npos) << run.r.out;
  }
}

} // namespace
