// device_defaults on GPU devices: a VectorSize that the settings file leaves
// out follows the GPU type (the settings' GPUType, else the one the device's
// names classify as); one the file gives is kept, and a CPU device keeps the
// settings' value.  The settings come from a real file through read_settings.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/settings.h"
#include "driver/device_defaults.h"
#include "driver/gpu_classify.h"
#include "driver/mystuff.h"
#include "opencl/cl_state.h"
#include "support/capture_output.h"
#include "support/scratch_dir.h"

namespace {

struct vector_case {
  const char *ini;    // besides Verbosity=0
  const char *device; // device and vendor name
  const char *vendor;
  cl_device_type type;
  uint32_t expected;
  const char *report; // the line device_defaults_report prints, "" for none
  const char *why;
};

const char *const AMD = "Advanced Micro Devices, Inc.";

const vector_case CASES[] = {
    {"", "gfx906:sramecc+:xnack-", AMD, CL_DEVICE_TYPE_GPU, 1,
     "VectorSize not set: using 1 for this GCN device\n", "Radeon VII without the key"},
    {"", "AMD Radeon RX 6800 XT (navi21, LLVM 15.0.7, DRM 3.49, 6.1.0)", "AMD", CL_DEVICE_TYPE_GPU, 1,
     "VectorSize not set: using 1 for this GCN device\n", "RDNA 2 through Mesa"},
    {"", "NVIDIA GeForce RTX 3080", "NVIDIA Corporation", CL_DEVICE_TYPE_GPU, 1,
     "VectorSize not set: using 1 for this NVIDIA device\n", "NVIDIA"},
    {"", "Intel(R) Arc(TM) A770 Graphics", "Intel(R) Corporation", CL_DEVICE_TYPE_GPU, 1,
     "VectorSize not set: using 1 for this INTEL device\n", "Intel: 4 spills"},
    {"", "Cayman", AMD, CL_DEVICE_TYPE_GPU, 4, "VectorSize not set: using 4 for this VLIW4 device\n",
     "VLIW keeps 4"},
    {"", "Mali-G78 r0p1", "ARM", CL_DEVICE_TYPE_GPU, 1, "VectorSize not set: using 1 for this GCN device\n",
     "an unknown GPU runs as GCN"},
    {"GPUType=VLIW5\n", "gfx1030", AMD, CL_DEVICE_TYPE_GPU, 4,
     "VectorSize not set: using 4 for this VLIW5 device\n", "the settings' GPUType decides over the name"},
    {"VectorSize=4\n", "gfx906:sramecc+:xnack-", AMD, CL_DEVICE_TYPE_GPU, 4, "", "a value in the file is kept"},
    {"VectorSize=2\n", "NVIDIA GeForce RTX 3080", "NVIDIA Corporation", CL_DEVICE_TYPE_GPU, 2, "",
     "a value in the file is kept on NVIDIA too"},
    {"", "pthread-AMD EPYC 9B45", "AuthenticAMD", CL_DEVICE_TYPE_CPU, 4, "", "a CPU device keeps the default 4"},
    {"GPUType=GCN\n", "pthread-AMD EPYC 9B45", "AuthenticAMD", CL_DEVICE_TYPE_CPU, 4, "",
     "a CPU device keeps it whatever GPUType says"},
    {"", "gfx906", AMD, CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT, 1,
     "VectorSize not set: using 1 for this GCN device\n", "other type bits beside GPU"},
};

// ms as read_settings leaves it from a korvex.ini of Verbosity=0 and `ini`,
// written in the current (scratch) directory.
void read_ini(const char *ini, mystuff_t *ms)
{
  scratch_write("korvex.ini", std::string("Verbosity=0\n") + ini);
  mystuff_init(ms);
  std::snprintf(ms->ini_file, sizeof(ms->ini_file), "korvex.ini");
  ms->verbosity = 0;
  capture_output([&] { ASSERT_EQ(read_settings(ms), 0); });
}

} // namespace

TEST(DeviceDefaults, VectorSizeFollowsTheGpuTypeWhereTheFileLeavesItOut)
{
  for (const vector_case &c : CASES) {
    SCOPED_TRACE(c.why);
    scratch_dir dir;
    mystuff_t ms;
    read_ini(c.ini, &ms);
    std::snprintf(device_info.name, sizeof(device_info.name), "%s", c.device);
    std::snprintf(device_info.vendor, sizeof(device_info.vendor), "%s", c.vendor);
    const captured_output o = capture_output([&] {
      device_defaults(&ms, c.type);
      device_defaults_report();
    });
    EXPECT_EQ(ms.vector_size, c.expected);
    EXPECT_EQ(o.out, c.report);
  }
}

TEST(DeviceDefaults, GpuTypeVectorSizes)
{
  const uint32_t expected[GPU_TYPE_COUNT] = {4, 4, 4, 1, 4, 4, 1, 1, 1};
  for (int32_t t = 0; t < GPU_TYPE_COUNT; t++)
    EXPECT_EQ(gpu_default_vector_size(t), expected[t]) << gpu_type_table[t].name;
}

// The device sieve on a CPU device: GPUSievePrimes and GPUSieveProcessSize
// that the file leaves out take the CPU values, each one it gives is kept.
TEST(DeviceDefaults, CpuDeviceSieveTakesItsOwnPrimesAndSpan)
{
  struct sieve_case {
    const char *ini;
    const char *device;
    uint32_t primes, span;
    const char *report;
  };
  const char *const avx512 = "pthread-skylake-avx512-AMD EPYC";
  const char *const avx2 = "pthread-haswell-AMD EPYC";
  const std::string primes_line = "GPUSievePrimes not set: using 20000 on this CPU device (the device sieve is "
                                  "faster there with fewer primes)\n";
  const std::string avx2_line = "GPUSievePrimes not set: using 40000 on this CPU device (the device sieve is "
                                "faster there with fewer primes)\n";
  const std::string span_line =
      "GPUSieveProcessSize not set: using 32Ki bits on this CPU device (fewer part batches of survivors)\n";
  const std::string both = primes_line + span_line;
  const std::string avx2_both = avx2_line + span_line;
  const sieve_case cases[] = {
      {"SieveOnGPU=1\n", avx512, 20000, 32768, both.c_str()},
      {"SieveOnGPU=1\n", avx2, 40000, 32768, avx2_both.c_str()},
      {"SieveOnGPU=1\nGPUSieveProcessSize=8\n", avx512, 20000, 8192, primes_line.c_str()},
      {"SieveOnGPU=1\nGPUSievePrimes=50000\n", avx2, 50000, 32768, span_line.c_str()},
      {"SieveOnGPU=0\n", avx2, 82486, 16384, ""},
  };
  for (const sieve_case &c : cases) {
    SCOPED_TRACE(std::string(c.ini) + c.device);
    scratch_dir dir;
    mystuff_t ms;
    read_ini(c.ini, &ms);
    std::snprintf(device_info.name, sizeof(device_info.name), "%s", c.device);
    const captured_output o = capture_output([&] {
      device_defaults(&ms, CL_DEVICE_TYPE_CPU);
      device_defaults_report();
    });
    EXPECT_EQ(ms.gpu_sieve_primes, c.primes);
    EXPECT_EQ(ms.gpu_sieve_processing_size, c.span);
    EXPECT_EQ(o.out, c.report);
  }
}

// The names of CPU devices whose compiler builds for AVX2 without AVX-512,
// as PoCL forms them, against names of AVX-512 targets, of other runtimes
// and of near misses.
TEST(DeviceDefaults, CpuDeviceNamesOfAvx2OnlyTargets)
{
  const struct {
    const char *name;
    bool avx2_only;
  } cases[] = {
      {"pthread-haswell-AMD EPYC", true},
      {"pthread-znver3-AMD Ryzen 9 5950X 16-Core Processor", true},
      {"cpu-alderlake-12th Gen Intel(R) Core(TM) i7-12700", true},
      {"pthread-skylake-Intel(R) Core(TM) i7-6700K CPU @ 4.00GHz", true},
      {"pthread-x86-64-v3", true},
      {"pthread-skylake-avx512-AMD EPYC", false},
      {"pthread-znver4-AMD Ryzen 9 7950X", false},
      {"cpu-icelake-server-Intel(R) Xeon(R)", false},
      {"pthread-x86-64-v4-AMD EPYC", false},
      {"pthread-haswellx-AMD", false},
      {"haswell", false},
      {"Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz", false},
      {"", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(cpu_device_targets_avx2_only(c.name), c.avx2_only) << c.name;
    EXPECT_EQ(cpu_device_gpu_sieve_primes(c.name),
              c.avx2_only ? AVX2_DEVICE_GPU_SIEVE_PRIMES : CPU_DEVICE_GPU_SIEVE_PRIMES)
        << c.name;
  }
}
