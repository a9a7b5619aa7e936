// Host-side pieces of the OpenCL layer: -d decoding, the vendor search,
// the grid limit, build option composition and the -O3 fallback's editing.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/capture_output.h"
#include "driver/gpu_classify.h"
#include "driver/mystuff.h"
#include "opencl/cl_build.h"
#include "opencl/cl_init.h"

namespace {

struct decode_case {
  int32_t device_number;
  cl_device_type type;
  int32_t platform;
  int32_t device;
  int32_t first_of_type;
  const char *guards;
};

const decode_case DECODE_CASES[] = {
    {-1, CL_DEVICE_TYPE_CPU, 0, 0, 1, "-d c: the first CPU device, vendor platform preferred"},
    {0, CL_DEVICE_TYPE_GPU, 0, 0, 0, "no -d: vendor search, first device"},
    {3, CL_DEVICE_TYPE_GPU, 0, 3, 0, "small numbers name a device of the vendor platform"},
    {10, CL_DEVICE_TYPE_GPU, 0, 0, 0, "10 is still the vendor search (10 mod 10 = 0)"},
    {11, CL_DEVICE_TYPE_GPU, 1, 1, 0, "11 = platform 1 device 1"},
    {20, CL_DEVICE_TYPE_GPU, 2, 0, 0, "20 = platform 2, first device"},
    {21, CL_DEVICE_TYPE_GPU, 2, 1, 0, "21 = platform 2 device 1"},
    {10000, CL_DEVICE_TYPE_GPU, 0, 0, 1, "-d g: the first GPU of any platform, not platform 1000"},
    {10001, CL_DEVICE_TYPE_GPU, 1000, 1, 0, "other large numbers still name a platform"},
};

TEST(DecodeDeviceNumber, Cases)
{
  for (const decode_case &c : DECODE_CASES) {
    cl_device_choice d = cl_decode_device_number(c.device_number);
    EXPECT_EQ(d.type, c.type) << c.guards;
    EXPECT_EQ(d.platform, c.platform) << c.guards;
    EXPECT_EQ(d.device, c.device) << c.guards;
    EXPECT_EQ(d.first_of_type, c.first_of_type) << c.guards;
  }
}

// The result is an index into the list counted from 0, or -1 when no entry matches.
TEST(VendorSearch, LastExactMatchWins)
{
  const char *none[] = {"The pocl project", "NVIDIA Corporation"};
  EXPECT_EQ(cl_pick_vendor_platform(none, 2), -1) << "other vendors never qualify";
  const char *two[] = {"Advanced Micro Devices, Inc.", "Intel(R) Corporation", "Advanced Micro Devices, Inc."};
  EXPECT_EQ(cl_pick_vendor_platform(two, 3), 2) << "two qualifying platforms: the later one";
  // One entry has text added and the other lacks the final period, so both a prefix comparison and
  // a shortened one would be caught.
  const char *prefix[] = {"Advanced Micro Devices, Inc. (extra)", "Advanced Micro Devices, Inc"};
  EXPECT_EQ(cl_pick_vendor_platform(prefix, 2), -1) << "the text must match exactly";
}

TEST(GridLimit, ProductOfNonZeroSizes)
{
  // 256 * 256 * 256 = 16777216. Entries not written out are 0 in these arrays.
  const uint64_t cube[10] = {256, 256, 256};
  EXPECT_EQ(cl_max_threads_per_grid(cube, 3), 16777216u);
  // 1024 * 64 = 65536. Multiplying the 0 in would turn the whole limit into 0.
  const uint64_t hole[10] = {1024, 0, 64};
  EXPECT_EQ(cl_max_threads_per_grid(hole, 3), 65536u) << "a zero size is skipped";
  // Ten sizes of 2 are given but five are used, so 2 to the power of 5 = 32 and not 1024.
  const uint64_t many[10] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  EXPECT_EQ(cl_max_threads_per_grid(many, 10), 32u) << "at most five dimensions count";
  const uint64_t one[10] = {4096, 7};
  EXPECT_EQ(cl_max_threads_per_grid(one, 1), 4096u) << "dimensions beyond the count ignored";
  // 4096 is 2 to the power of 12, so the product is 2 to the power of 36, which 32 bits cannot
  // hold.
  const uint64_t big[10] = {4096, 4096, 4096};
  EXPECT_EQ(cl_max_threads_per_grid(big, 3), 68719476736ull) << "64-bit product";
}

TEST(AtomicsWarning, OnlyWithoutGlobalInt32Atomics)
{
  const std::string warning = "\nWARNING: Device does not support atomic operations. This may lead to errors\n"
                              "         when multiple factors are found in the same block. Possible errors\n"
                              "         include reporting just one of the factors, or (less likely) scrambled\n"
                              "         factors. If the reported factor(s) are not accepted by primenet,\n"
                              "         please re-run this test on the CPU, or on a GPU with atomics.\n";
  int warned = -1;
  // The list names the local variant of the extension, which differs from the wanted one in a
  // single word, so a search for a shorter piece of the name would wrongly accept it.
  captured_output o = capture_output(
      [&] { warned = cl_warn_without_atomics("cl_khr_fp64 cl_khr_local_int32_base_atomics"); });
  EXPECT_EQ(warned, 1) << "local atomics alone do not count";
  EXPECT_EQ(o.out, warning);
  EXPECT_EQ(o.err, "");
  o = capture_output([&] {
    warned = cl_warn_without_atomics("cl_khr_byte_addressable_store cl_khr_global_int32_base_atomics");
  });
  EXPECT_EQ(warned, 0);
  EXPECT_EQ(o.out, "");
  // A device that reports no extensions counts as one without atomics.
  o = capture_output([&] { warned = cl_warn_without_atomics(""); });
  EXPECT_EQ(warned, 1) << "an empty extension list warns";
}

// A CPU device with the host sieve draws one warning; the device sieve, or a
// GPU, none.
TEST(ClLayer, HostSieveOnCpuDeviceWarns)
{
  // The second row adds the default bit to the CPU type: the type is a bit field, and a comparison
  // for equality would miss such a device.
  const struct {
    cl_device_type type;
    int32_t sieve_on_gpu;
    int warned;
  } cases[] = {{CL_DEVICE_TYPE_CPU, 0, 1},
               {CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_DEFAULT, 0, 1},
               {CL_DEVICE_TYPE_CPU, 1, 0},
               {CL_DEVICE_TYPE_GPU, 0, 0},
               {CL_DEVICE_TYPE_GPU, 1, 0}};
  for (const auto &c : cases) {
    int warned = -1;
    captured_output o = capture_output([&] { warned = cl_warn_host_sieve_on_cpu(c.type, c.sieve_on_gpu); });
    EXPECT_EQ(warned, c.warned) << c.type << " " << c.sieve_on_gpu;
    EXPECT_EQ(o.out, c.warned ? "\nWARNING: SieveOnGPU=0 on a CPU device: the device sieve (SieveOnGPU=1) is "
                                "faster there.\n"
                              : "");
  }
}

// The settings that shape the build options and the exact string they should give. An empty user
// text means that korvex composes the options itself.
struct options_case {
  uint32_t vector_size;
  int32_t gpu_type;
  int32_t sieve_on_gpu;
  int32_t small_exp;
  const char *user;
  const char *expected;
  const char *guards;
};

// The order of the options is fixed: include path, vector size, -O3, MORE_CLASSES, then
// CL_GPU_SIEVE and SMALL_EXP when their settings are on. In the last row both are on, yet just the
// user's text comes out.
const options_case OPTIONS_CASES[] = {
    {4, GPU_AUTO, 0, 0, "", "-I. -DVECTOR_SIZE=4 -O3 -DMORE_CLASSES", "the plain defaults"},
    {2, GPU_NVIDIA, 1, 1, "", "-I. -DVECTOR_SIZE=2 -DMORE_CLASSES -DCL_GPU_SIEVE -DSMALL_EXP",
     "no -O3 for NVIDIA; the optional defines in order"},
    {16, GPU_GCN, 1, 0, "", "-I. -DVECTOR_SIZE=16 -O3 -DMORE_CLASSES -DCL_GPU_SIEVE",
     "device sieve define alone"},
    {8, GPU_CPU, 0, 1, "", "-I. -DVECTOR_SIZE=8 -O3 -DMORE_CLASSES -DSMALL_EXP", "SmallExp define alone"},
    {4, GPU_AUTO, 1, 1, "-cl-fast-relaxed-math -DX", "-cl-fast-relaxed-math -DX",
     "OCLCompileOptions replaces everything"},
};

TEST(BuildOptions, Composition)
{
  for (const options_case &c : OPTIONS_CASES) {
    // A new state for each row, so no setting is carried over from the row before.
    mystuff_t ms;
    mystuff_init(&ms);
    ms.vector_size = c.vector_size;
    ms.gpu_type = c.gpu_type;
    ms.sieve_on_gpu = c.sieve_on_gpu;
    ms.small_exp = c.small_exp;
    // The user text goes through "%s", so a percent sign in it would be copied and not read as a
    // conversion.
    std::snprintf(ms.ocl_compile_options, sizeof(ms.ocl_compile_options), "%s", c.user);
    char out[CL_BUILD_OPTIONS_SIZE];
    cl_compose_build_options(&ms, c.gpu_type, 0, out, sizeof(out));
    EXPECT_STREQ(out, c.expected) << c.guards;
  }
}

TEST(BuildOptions, LongestUserOptionsKeptWhole)
{
  mystuff_t ms;
  mystuff_init(&ms);
  // 149 characters and the terminator take 150 bytes, which both the settings field and the output
  // buffer have to hold. A shorter length below would mean the text was cut.
  std::memset(ms.ocl_compile_options, 'x', 149);
  ms.ocl_compile_options[149] = '\0';
  char out[CL_BUILD_OPTIONS_SIZE];
  cl_compose_build_options(&ms, GPU_AUTO, 0, out, sizeof(out));
  EXPECT_EQ(std::strlen(out), 149u) << "149 characters of OCLCompileOptions must fit";
}

// The text before and after the edit, and the return value: 1 when a token was taken out, 0 when
// the text stays as it was.
struct strip_case {
  const char *in;
  const char *out;
  int removed;
  const char *guards;
};

// One neighbouring space goes with the token, so no double, leading or trailing space remains:
// "-I. -O3" becomes "-I.". In the last row -O3 is just part of the longer words -DX-O3 and -O30,
// and both stay.
const strip_case STRIP_CASES[] = {
    {"-I. -DVECTOR_SIZE=4 -O3 -DMORE_CLASSES", "-I. -DVECTOR_SIZE=4 -DMORE_CLASSES", 1,
     "the composed options lose only the -O3 token"},
    {"-O3 -I. -DVECTOR_SIZE=4", "-I. -DVECTOR_SIZE=4", 1, "the --CLtest options, -O3 first"},
    {"-I. -O3", "-I.", 1, "-O3 last"},
    {"-O3", "", 1, "-O3 alone"},
    {"-I. -DVECTOR_SIZE=4 -DMORE_CLASSES", "-I. -DVECTOR_SIZE=4 -DMORE_CLASSES", 0, "no -O3: nothing to retry"},
    {"-I. -DX-O3 -O30", "-I. -DX-O3 -O30", 0, "only a whole -O3 token counts"},
};

TEST(BuildOptions, StripO3)
{
  for (const strip_case &c : STRIP_CASES) {
    // cl_strip_o3 edits the text in place, so the constant from the table is first copied into a
    // writable buffer.
    char buf[CL_BUILD_OPTIONS_SIZE];
    std::snprintf(buf, sizeof(buf), "%s", c.in);
    EXPECT_EQ(cl_strip_o3(buf), c.removed) << c.guards;
    EXPECT_STREQ(buf, c.out) << c.guards;
  }
}

TEST(BuildOptions, CompilersKnownToRefuseO3)
{
  const struct {
    const char *vendor;
    int refuses;
  } cases[] = {
      {"The pocl project", 1},
      {"Intel(R) Corporation", 1},
      {"Advanced Micro Devices, Inc.", 0},
      {"NVIDIA Corporation", 0},
      {"The pocl project (fork)", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cl_compiler_refuses_o3(c.vendor), c.refuses) << (c.vendor ? c.vendor : "(null)");
}

// Intel's compiler notes spills as a warning in a log of a build that
// succeeds; only that note makes korvex build again with more registers.
TEST(BuildOptions, BuildLogsThatReportSpills)
{
  const struct {
    const char *log;
    int spills;
  } cases[] = {
      {"warning: kernel cl_barrett15_73_gs  compiled SIMD8 allocated 128 regs and spilled around 32\n"
       "Build succeeded.\n",
       1},
      {"Compilation from IR - skipping loading of FCL\nBuild succeeded.\n", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(cl_log_reports_spills(c.log), c.spills) << (c.log ? c.log : "(null)");
}

} // namespace
