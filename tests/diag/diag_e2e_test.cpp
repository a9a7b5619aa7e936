// The device layer through the real binary on PoCL: --CLtest, --perftest,
// --gpusievetest, an init_CL failure at start-up and the device report.
// The stand-in kernel program keeps the builds small.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture_kernels.h"
#include "support/run_korvex.h"

namespace {

bool contains(const std::string &text, const std::string &piece)
{
  return text.find(piece) != std::string::npos;
}

// Lines of text that begin with prefix.
std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix)
{
  std::vector<std::string> found;
  // rfind with position 0 can only match at the very start of a line, so a prefix appearing later
  // in a line is not counted. The result holds copies in output order, which lets callers assert
  // the count first and then index an entry.
  for (const std::string &line : split_lines(text))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

struct fixture_dir : run_dir {
  explicit fixture_dir(const std::string &ini)
  {
    write("korvex_Kernels.cl", fixture_kernel_source());
    write("korvex.ini", ini);
  }
};

TEST(ClTest, OutputShape)
{
  // Settings that change the start-up build must not change this one.
  fixture_dir dir("Verbosity=1\nVectorSize=2\nSieveOnGPU=1\nNumStreams=2\n");
  // The value after -d reads as two digits, platform then device: 11 is device 1 of platform 1,
  // while the tests below use 91, 19 and 12 to reach a platform or device that does not exist.
  run_result r = run_korvex(dir, {"-d", "11", "--CLtest"}, 300);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::vector<std::string> platforms = lines_starting(r.out, "OpenCL Platform 1/");
  // An ASSERT rather than an EXPECT because platforms[0] is read next; with an empty list the test
  // must stop here instead of indexing past the end. The device, extension and memory lists below
  // follow the same pattern.
  ASSERT_EQ(platforms.size(), 1u) << "-d 11 lists only platform 1: " << r.out;
  EXPECT_TRUE(contains(platforms[0], ": The pocl project, Version: OpenCL")) << platforms[0];

  std::vector<std::string> devices = lines_starting(r.out, "Device 1/");
  ASSERT_EQ(devices.size(), 1u) << r.out;
  EXPECT_TRUE(contains(devices[0], " (")) << devices[0];
  // back() is valid here because the line has already matched a non-empty prefix.
  EXPECT_EQ(devices[0].back(), ',');
  ASSERT_EQ(lines_starting(r.out, "device version: ").size(), 1u);
  std::vector<std::string> ext = lines_starting(r.out, "Extensions: ");
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_TRUE(contains(ext[0], "global_int32_base_atomics"));
  std::vector<std::string> mem = lines_starting(r.out, "Global memory:");
  ASSERT_EQ(mem.size(), 1u);
  // Each piece is looked up on its own, so this proves that all the fields share the one memory
  // line but not that they come in this order.
  for (const char *piece : {", Global memory cache: ", ", local memory: ", ", workgroup size: ",
                            ", Work dimensions: ", "] , Max clock speed:", ", compute units:"})
    EXPECT_TRUE(contains(mem[0], piece)) << piece << " in " << mem[0];

  // The log block always, then 19 dots (test_k .. cl_mg88) and the runs.
  const size_t log = r.out.find(" \n\tBUILD OUTPUT\n");
  ASSERT_NE(log, std::string::npos);
  // The search starts at the header's position, so an end marker printed before the header would
  // not satisfy the test.
  const size_t end = r.out.find(" \tEND OF BUILD OUTPUT\n", log);
  ASSERT_NE(end, std::string::npos);
  EXPECT_TRUE(contains(r.out, " \tEND OF BUILD OUTPUT\n" + std::string(19, '.') + "loop 1: \n"));
  // The build status line even for a successful build; no other failure.
  EXPECT_TRUE(contains(r.err, "Error 0 (Success): clBuildProgram\n")) << r.err;
  // Together with the line above, this makes the build status the only "Error " line on stderr, so
  // a failure reported there while creating kernels, setting arguments or running would break the
  // count.
  EXPECT_EQ(count_lines_containing(r.err, "Error "), 1) << r.err;

  // Run j uses j work-items; the stand-in test_k stores the global size and
  // its arguments hi, lo and q in RES words 0..3.
  for (int j = 1; j <= 10; j++) {
    // For j = 3 the expected line is "3 threads: RES (32): 3 10 25 25165824 <28 x 0> ": the global
    // size, the three arguments, then 28 untouched words, which together make the 32 words of RES.
    const std::string n = std::to_string(j);
    // The first loop line follows the kernel dots on the same line.
    EXPECT_TRUE(has_line(r.out, (j == 1 ? std::string(19, '.') : "") + "loop " + n + ": ")) << n;
    EXPECT_TRUE(has_line(r.out, n + " threads: RES (32): " + n + " 10 25 25165824 <28 x 0> ")) << n << "\n"
                                                                                               << r.out;
  }
  // This text differs from the "<28 x 0> " matched in the loop, so it is counted separately: ten
  // lines, one for each of the ten runs.
  EXPECT_EQ(count_lines_containing(r.out, "<28 x 0 at the end>"), 10);
}

TEST(ClTest, GoesOnAfterFailures)
{
  fixture_dir dir("Verbosity=1\n");
  // The constructor has just written the kernel file, so it is taken away again. With platform 9
  // also missing, both device selection and kernel loading fail in the same run.
  dir.remove("korvex_Kernels.cl");
  run_result r = run_korvex(dir, {"-d", "91", "--CLtest"}, 300);
  // --CLtest reports these failures only as text; the exit code stays 0, so a script cannot tell
  // from it whether the device worked.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(contains(r.err, "platforms found. Cannot use platform 9 (bad parameter to option "
                              "-d).\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "Error: No platform found\n"));
  EXPECT_TRUE(contains(r.err, "\nKernel file \"korvex_Kernels.cl\" not found"));
  EXPECT_TRUE(contains(r.out, "Setting kernel argument. (hi)\n")) << "argument failures: stdout";
  // Every run is still made and dumped.
  for (int j = 1; j <= 10; j++) {
    // Only the start of each dump is matched. No kernel could be built, so the values in RES are
    // not something this test can fix.
    EXPECT_TRUE(has_line(r.out, "loop " + std::to_string(j) + ": ")) << j;
    EXPECT_TRUE(contains(r.out, std::to_string(j) + " threads: RES (32): ")) << j;
  }
}

TEST(ClTest, DeviceNumberBeyondTheListShowsEveryDevice)
{
  // Here the kernel file stays in place and platform 1 is valid, so the device digit 9 is the only
  // thing wrong.
  fixture_dir dir("Verbosity=1\n");
  run_result r = run_korvex(dir, {"-d", "19", "--CLtest"}, 300);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(contains(r.err, "devices found. Cannot use device 9 (bad parameter to option -d).\n")) << r.err;
  EXPECT_EQ(lines_starting(r.out, "Device 1/").size(), 1u) << "every device is listed";
  // The build falls back to the first device and the runs succeed.
  EXPECT_TRUE(contains(r.err, "Error 0 (Success): clBuildProgram\n"));
  // The last run is enough to show that the fallback device computes: its first word must be 10,
  // the global size of that run.
  EXPECT_TRUE(has_line(r.out, "10 threads: RES (32): 10 10 25 25165824 <28 x 0> ")) << r.out;
}

TEST(PerfTest, OutputShape)
{
  // Five sieve sizes and two prime counts are given so that the table's rows and columns can be
  // checked apart: rows come from the sizes, columns from TestSievePrimes.
  fixture_dir dir("Verbosity=1\nTestSieveSizes=64,96,128,160,192\nTestSievePrimes=5000,20000\n");
  run_result r = run_korvex(dir, {"-d", "11", "--perftest", "1"}, 600);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\n\nPerftest\n\nGenerate list of the first 10^6 primes: "));
  EXPECT_TRUE(has_line(r.out, "1. Sieve-Init (once per class, 960 times per test, avg. for 1 "
                              "iterations)"));
  EXPECT_EQ(lines_starting(r.out, "\tInit_class(sieveprimes=").size(), 6u);
  EXPECT_EQ(lines_starting(r.out, "\tInit_class(sieveprimes=1000000):").size(), 1u);
  EXPECT_TRUE(has_line(r.out, "SievePrimes:    5000   20000"));
  EXPECT_EQ(lines_starting(r.out, "   189 kiB  ").size(), 3u)
      << "five TestSieveSizes values still give three runs";
  // One entry for each of the two TestSievePrimes columns; both name 189 because that is the size
  // shown in all three rows counted above.
  EXPECT_TRUE(has_line(r.out, "at kiB:          189     189"));
  EXPECT_EQ(lines_starting(r.out, "Survivors:  ").size(), 1u);
  // GridSize 3 (default): 1048576 threads, 4 MiB tables, whatever the
  // device's 64-bit grid maximum.
  EXPECT_TRUE(has_line(r.out, "3. Memory copy to GPU (blocks of 4194304 bytes)")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  Standard copy, standard queue:"));
  EXPECT_TRUE(has_line(r.out, "  Standard copy, profiled queue:"));
  EXPECT_TRUE(has_line(r.out, "  Standard copy, two queues:"));
  // With --perftest 1 there is one iteration of ten 4 MiB blocks, hence 40 MB. Five lines report a
  // transfer, and four of them must show exactly that amount.
  EXPECT_EQ(count_lines_containing(r.out, " MB in "), 5);
  EXPECT_EQ(count_lines_containing(r.out, "      40 MB in "), 4) << "1 x 10 x 4 MiB";
  EXPECT_TRUE(contains(r.out, "7. barrett_92 kernel\n  soon\n"));
  EXPECT_FALSE(contains(r.out, "Error")) << r.out;
}

TEST(PerfTest, MissingSievePrimesSkipsOnlyTheSieve)
{
  // TestSievePrimes is left out on purpose while TestSieveSizes is present, so one missing setting
  // alone must be enough to skip the sieve test. GridSize=0 also checks a second block size:
  // 131072 threads times 4 bytes is 524288.
  fixture_dir dir("Verbosity=1\nTestSieveSizes=64\nGridSize=0\n");
  run_result r = run_korvex(dir, {"-d", "11", "--perftest", "1"}, 600);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(contains(r.err, "  Could not read TestSievePrimes from korvex.ini - not testing "
                              "Sieve\n"))
      << r.err;
  EXPECT_TRUE(has_line(r.out, "3. Memory copy to GPU (blocks of 524288 bytes)")) << "GridSize 0: 131072 threads";
  // Reaching the last section shows that the skipped sieve test did not end the whole run.
  EXPECT_TRUE(contains(r.out, "7. barrett_92 kernel\n  soon\n"));
}

TEST(GpuSieveTest, RunsInitClAlone)
{
  fixture_dir dir("Verbosity=1\nSieveOnGPU=1\n");
  run_result r = run_korvex(dir, {"-d", "11", "--gpusievetest"}, 300);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Select device - ")) << r.out;
  EXPECT_TRUE(contains(r.out, "Compiling kernels.\n"));
  // Stderr must be completely empty, unlike --CLtest, which prints a build status line there even
  // when the build succeeds.
  EXPECT_EQ(r.err, "");
}

TEST(StartUp, InitClFailureEndsWithCodeTwo)
{
  fixture_dir dir("Verbosity=1\n");
  // Platform 1 exists but its device 2 does not. Where --CLtest falls back to another device, a
  // normal factoring start must give up.
  run_result r = run_korvex(dir, {"-d", "12", "-tf", "66362159", "68", "69"}, 300);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(contains(r.err, "devices found. Cannot use device 2 (bad parameter to option -d).\n")) << r.err;
  EXPECT_TRUE(has_line(r.out, "init_CL(3, 12) failed")) << r.out;
}

TEST(StartUp, DeviceReportForPocl)
{
  fixture_dir dir("Verbosity=1\nGridSize=3\nVectorSize=4\n");
  // The exit code is not checked, so the result of the factoring run itself does not decide this
  // test; only the report printed at start-up does.
  run_result r = run_korvex(dir, {"-d", "11", "-tf", "66362159", "68", "69"}, 300);
  EXPECT_TRUE(contains(r.out, "\nOpenCL device info\n  name                      ")) << r.out;
  EXPECT_EQ(lines_starting(r.out, "  device (driver) version   ").size(), 1u);
  EXPECT_EQ(lines_starting(r.out, "  number of multiprocessors ").size(), 1u);
  EXPECT_TRUE(contains(r.out, "\nAutomatic parameters\n  threads per grid          1048576\n")) << r.out;
  // PoCL's CPU device is classified CPU (by its vendor or its name).
  EXPECT_TRUE(contains(r.out, "  optimizing kernels for    CPU\n\n")) << r.out;
  // Neither message may appear for a CPU device, which guards against it falling through to the
  // unknown or GCN branches of the classification.
  EXPECT_FALSE(contains(r.out, "Unknown GPU name"));
  EXPECT_FALSE(contains(r.out, "detected as GCN"));
}

} // namespace
