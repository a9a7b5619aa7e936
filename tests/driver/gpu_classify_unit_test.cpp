// Device classification by name and vendor, threads per grid, the device
// report and the two warnings.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/capture_output.h"
#include "driver/gpu_classify.h"
#include "driver/mystuff.h"
#include "opencl/cl_state.h"

namespace {

// Checks how a device's name and vendor are turned into a GPU type, how the number of threads per
// grid is rounded, and what gpu_autoconfig prints. The first two are plain functions tested
// through tables. The gpu_autoconfig tests prepare a mystuff_t with set_run and the global
// device_info with set_device, adjust single fields, then capture the output. gpu_type_table is
// shared by the whole process and changed by the final test, so the order of the tests matters.
struct classify_case {
  const char *device;
  const char *vendor;
  int32_t expected;
  const char *guards;
};

const classify_case CLASSIFY_CASES[] = {
    {"Tahiti", "Advanced Micro Devices, Inc.", GPU_GCN, "GCN code name"},
    {"Capeverde", "Advanced Micro Devices, Inc.", GPU_GCN, "first GCN name"},
    {"Malta", "Advanced Micro Devices, Inc.", GPU_GCN, "last GCN name"},
    {"Pitcairn Barts", "Advanced Micro Devices, Inc.", GPU_GCN, "GCN rule comes before the VLIW5 rule"},
    {"Cayman", "NVIDIA Corporation", GPU_VLIW4, "name rule VLIW4 beats the NVIDIA vendor rule"},
    {"Antilles", "Advanced Micro Devices, Inc.", GPU_VLIW4, "second VLIW4 name"},
    {"Wrestler", "Advanced Micro Devices, Inc.", GPU_APU, "APU code name"},
    {"BeaverCreek", "Advanced Micro Devices, Inc.", GPU_APU, "APU code name"},
    {"Barts", "Advanced Micro Devices, Inc.", GPU_VLIW5, "VLIW5 code name"},
    {"Cedar", "Advanced Micro Devices, Inc.", GPU_VLIW5, "VLIW5 code name"},
    {"Intel(R) Core(TM) i7 CPU", "GenuineIntel", GPU_CPU, "CPU in the device name"},
    {"pthread-Intel(R) Xeon(R)", "GenuineIntel", GPU_CPU, "Intel CPU by vendor, no CPU in name"},
    {"AMD Ryzen 7 5800X", "AuthenticAMD", GPU_CPU, "AMD CPU by vendor, no CPU in name"},
    {"GeForce GTX 580", "NVIDIA Corporation", GPU_NVIDIA, "NVIDIA by vendor"},
    {"Intel(R) HD Graphics 4000", "Intel(R) Corporation", GPU_INTEL, "Intel GPU"},
    {"Mali-G78 r0p1", "ARM", GPU_UNKNOWN, "unmatched names are unknown"},
    {"tahiti", "Advanced Micro Devices, Inc.", GPU_UNKNOWN, "the match is case-sensitive"},
    {"cpu", "genuineintel", GPU_UNKNOWN, "CPU tests are case-sensitive too"},
    {"Intel(R) HD Graphics CPU", "Intel", GPU_CPU, "the CPU rule comes before the Intel rule"},
};

// Names that today's drivers report (ROCm, AMD's drivers, Mesa's radeonsi,
// Intel's compute runtime, NVIDIA's driver).
const classify_case CURRENT_DEVICE_CASES[] = {
    {"gfx1030", "Advanced Micro Devices, Inc.", GPU_GCN, "ROCm, RX 6800 XT (RDNA 2)"},
    {"gfx906:sramecc+:xnack-", "Advanced Micro Devices, Inc.", GPU_GCN, "ROCm, Radeon VII, feature suffixes"},
    {"gfx803", "Advanced Micro Devices, Inc.", GPU_GCN, "ROCm, Polaris"},
    {"gfx90c:xnack-", "Advanced Micro Devices, Inc.", GPU_GCN, "ROCm, Renoir APU, hex stepping"},
    {"gfx1100", "Advanced Micro Devices, Inc.", GPU_GCN, "ROCm, RX 7900 XTX (RDNA 3)"},
    {"gfx1036", "AMD", GPU_GCN, "ROCm, Raphael graphics"},
    {"Ellesmere", "Advanced Micro Devices, Inc.", GPU_GCN, "AMD driver, RX 480/580"},
    {"Baffin", "Advanced Micro Devices, Inc.", GPU_GCN, "AMD driver, RX 460/560"},
    {"Hawaii", "Advanced Micro Devices, Inc.", GPU_GCN, "AMD driver, R9 290"},
    {"Fiji", "Advanced Micro Devices, Inc.", GPU_GCN, "AMD driver, R9 Fury"},
    {"Tonga", "Advanced Micro Devices, Inc.", GPU_GCN, "AMD driver, R9 285"},
    {"AMD Radeon RX 6800 XT (navi21, LLVM 15.0.7, DRM 3.49, 6.1.0)", "AMD", GPU_GCN, "Mesa, RDNA 2"},
    {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0)", "AMD", GPU_GCN, "Mesa, Polaris"},
    {"AMD Radeon VII (vega20, LLVM 15.0.6, DRM 3.49, 6.1.0)", "AMD", GPU_GCN, "Mesa, Vega 20"},
    {"AMD HAWAII (DRM 2.50.0 / 5.10.0, LLVM 11.0.1)", "AMD", GPU_GCN, "Mesa Clover, capital code name"},
    {"Radeon RX 5700 XT", "Advanced Micro Devices, Inc.", GPU_GCN, "marketing name, Navi 10"},
    {"AMD Instinct MI100", "Advanced Micro Devices, Inc.", GPU_GCN, "product line"},
    {"AMD Ryzen 7 5800H with Radeon Graphics", "AuthenticAMD", GPU_CPU, "the CPU rule comes before Radeon"},
    {"gfx500", "Advanced Micro Devices, Inc.", GPU_UNKNOWN, "no ISA generation below gfx6"},
    {"gfx13", "Advanced Micro Devices, Inc.", GPU_UNKNOWN, "an ISA name needs its stepping digits"},
    {"Intel(R) UHD Graphics 770", "Intel(R) Corporation", GPU_INTEL, "Alder Lake"},
    {"Intel(R) UHD Graphics 630 [0x3e92]", "Intel(R) Corporation", GPU_INTEL, "compute runtime, PCI id"},
    {"Intel(R) Iris(R) Xe Graphics", "Intel(R) Corporation", GPU_INTEL, "Tiger Lake"},
    {"Intel(R) Arc(TM) A770 Graphics", "Intel(R) Corporation", GPU_INTEL, "DG2"},
    {"Intel(R) Data Center GPU Max 1550", "Intel(R) Corporation", GPU_INTEL, "Ponte Vecchio"},
    {"Intel(R) Xeon(R) Gold 6248 CPU @ 2.50GHz", "Intel(R) Corporation", GPU_CPU, "a CPU, not an Intel GPU"},
    {"Intel(R) FPGA Emulation Device", "Intel(R) Corporation", GPU_UNKNOWN, "no Intel GPU word"},
    {"NVIDIA GeForce RTX 3080", "NVIDIA Corporation", GPU_NVIDIA, "NVIDIA's driver"},
    {"Tesla V100-SXM2-16GB", "NVIDIA Corporation", GPU_NVIDIA, "data-centre GPU"},
    {"NVIDIA GeForce GTX 1660", "Mesa", GPU_NVIDIA, "by device name where the vendor is another"},
};

TEST(ClassifyGpu, CurrentDriverNames)
{
  for (const classify_case &c : CURRENT_DEVICE_CASES) {
    EXPECT_EQ(gpu_classify_names(c.device, c.vendor), c.expected)
        << c.device << " / " << c.vendor << ": " << c.guards;
  }
}

// None of today's GPUs draws the unknown-device warning.
TEST(GpuAutoconfig, NoUnknownWarningForCurrentGpus)
{
  for (const classify_case &c : CURRENT_DEVICE_CASES) {
    if (c.expected == GPU_UNKNOWN || c.expected == GPU_CPU) continue;
    mystuff_t ms;
    mystuff_init(&ms);
    ms.gpu_type = GPU_AUTO;
    ms.vector_size = 2;
    ms.verbosity = 0;
    std::memset(&device_info, 0, sizeof(device_info));
    std::snprintf(device_info.name, sizeof(device_info.name), "%s", c.device);
    std::snprintf(device_info.vendor, sizeof(device_info.vendor), "%s", c.vendor);
    captured_output o = capture_output([&] { classify_gpu(&ms); });
    EXPECT_EQ(o.out.find("Unknown GPU name"), std::string::npos) << c.device;
    EXPECT_EQ(ms.gpu_type, c.expected) << c.device;
  }
}

TEST(ClassifyGpu, NameRules)
{
  for (const classify_case &c : CLASSIFY_CASES) {
    EXPECT_EQ(gpu_classify_names(c.device, c.vendor), c.expected)
        << c.device << " / " << c.vendor << ": " << c.guards;
  }
  // Holds only until an RV7 device is configured: Rv7HalvesVliw5Elements lowers this entry to 40
  // and therefore has to run after this test.
  EXPECT_EQ(gpu_type_table[GPU_VLIW5].elements_per_unit, 80) << "no RV7 device seen yet";
}

// The expected value is the smaller of limit and per_grid, rounded down to a multiple of
// vector_size * per_block. With 1048576, 3 and 256 a group is 768, which fits 1365 times, giving
// 1048320.
struct tpg_case {
  uint32_t limit;
  uint32_t vector_size;
  uint64_t per_block;
  // Must stay 64 bits wide until the smaller value is chosen: the low 32 bits of 1ull << 40 are
  // all zero, so an early cut would give 0 threads where 131072 are expected.
  uint64_t per_grid;
  uint32_t expected;
  const char *guards;
};

const tpg_case TPG_CASES[] = {
    {1048576, 3, 256, 16777216, 1048320, "rounded down to a multiple of 768"},
    {1048576, 4, 256, 16777216, 1048576, "already whole groups"},
    {1048576, 4, 256, 500000, 499712, "the device maximum is the starting value"},
    {131072, 16, 1024, 1ull << 40, 131072, "64-bit device maximum above the limit"},
    {131072, 8, 4096, 1ull << 40, 131072, "vector_size * block exactly the limit"},
    {131072, 16, 16384, 1ull << 40, 0, "one group larger than the limit leaves 0"},
    {2097152, 1, 0, 4096, 4096, "a zero block size must not divide by zero"},
};

TEST(ThreadsPerGrid, Rounding)
{
  for (const tpg_case &c : TPG_CASES) {
    EXPECT_EQ(gpu_threads_per_grid(c.limit, c.vector_size, c.per_block, c.per_grid), c.expected) << c.guards;
  }
}

// Describes a device in the global device_info that gpu_autoconfig reads. Tests that need other
// sizes change the fields after this call, as it overwrites the whole record.
void set_device(const char *name, const char *vendor)
{
  // Removes what an earlier test left behind, since the record outlives each test.
  std::memset(&device_info, 0, sizeof(device_info));
  std::snprintf(device_info.name, sizeof(device_info.name), "%s", name);
  std::snprintf(device_info.vendor, sizeof(device_info.vendor), "%s", vendor);
  std::snprintf(device_info.version, sizeof(device_info.version), "OpenCL 1.2 X");
  std::snprintf(device_info.driver_version, sizeof(device_info.driver_version), "9.9");
  device_info.max_compute_units = 12;
  device_info.max_clock_frequency = 925;
  device_info.max_threads_per_block = 256;
  // Equal to the work-item maximum by default. The two are separate because the report prints the
  // maximum while the grid is rounded to this width.
  device_info.work_group_width = 256;
  // Larger than the limit of 1048576 from set_run, so in these tests the limit is the starting
  // value for the rounding.
  device_info.max_threads_per_grid = 16777216;
}

// GPU_AUTO asks gpu_autoconfig to classify the device; another type is kept as given. Call this
// before changing single fields such as verbosity, because mystuff_init resets them.
void set_run(mystuff_t *ms, int32_t gpu_type, uint32_t vector_size)
{
  mystuff_init(ms);
  ms->gpu_type = gpu_type;
  ms->vector_size = vector_size;
  ms->threads_per_grid_limit = 1048576;
  ms->verbosity = 1;
  // The warnings quote this name, so GCN_WARNING and the unknown-device text must use the same
  // one.
  std::snprintf(ms->ini_file, sizeof(ms->ini_file), "my.ini");
}

const char *const GCN_WARNING =
    "\nWARNING: Your GPU was detected as GCN (Graphics Core Next). These chips perform very "
    "slow with vector sizes of 4 or higher. Please change to VectorSize=2 in my.ini and "
    "restart korvex for optimal performance.\n\n";

TEST(GpuAutoconfig, DeviceReportLines)
{
  mystuff_t ms;
  set_run(&ms, GPU_AUTO, 4);
  set_device("Tahiti", "Advanced Micro Devices, Inc.");
  captured_output o = capture_output([&] { gpu_autoconfig(&ms); });
  EXPECT_EQ(ms.gpu_type, GPU_GCN);
  // A group is 4 * 256 = 1024 threads and 1048576 is exactly 1024 of them, so nothing is rounded
  // off.
  EXPECT_EQ(ms.threads_per_grid, 1048576u);
  // The 768 compute elements are 12 units times the 64 that the table holds for GCN.
  const std::string report = "\nOpenCL device info\n"
                             "  name                      Tahiti (Advanced Micro Devices, Inc.)\n"
                             "  device (driver) version   OpenCL 1.2 X (9.9)\n"
                             "  maximum threads per block 256\n"
                             "  maximum threads per grid  16777216\n"
                             "  number of multiprocessors 12 (768 compute elements)\n"
                             "  clock rate                925MHz\n"
                             "\nAutomatic parameters\n"
                             "  threads per grid          1048576\n"
                             "  optimizing kernels for    GCN\n\n";
  // The report, then the GCN warning for vector size 4.
  EXPECT_EQ(o.out, report + GCN_WARNING);
  EXPECT_EQ(o.err, "");
}

TEST(GpuAutoconfig, QuietAtVerbosityZeroButWarnings)
{
  mystuff_t ms;
  set_run(&ms, GPU_AUTO, 8);
  ms.verbosity = 0;
  set_device("Bonaire", "Advanced Micro Devices, Inc.");
  captured_output o = capture_output([&] { gpu_autoconfig(&ms); });
  EXPECT_EQ(o.out, GCN_WARNING) << "the GCN warning shows at every verbosity, the report not";
}

TEST(GpuAutoconfig, NoGcnWarningForSmallVectors)
{
  mystuff_t ms;
  set_run(&ms, GPU_AUTO, 3);
  ms.verbosity = 0;
  set_device("Tahiti", "Advanced Micro Devices, Inc.");
  captured_output o = capture_output([&] { gpu_autoconfig(&ms); });
  EXPECT_EQ(o.out, "");
  // With vector size 3 a group is 768 threads, so the limit drops to 1365 * 768 = 1048320.
  EXPECT_EQ(ms.threads_per_grid, 1048320u);
}

TEST(GpuAutoconfig, GridRoundsToTheLaunchWidthReportKeepsWorkItemSize)
{
  // Work items of 1024 but launches 896 wide (a kernel's own limit): a grid
  // of whole 4 x 1024 shares (1048576) would end in a part-filled group
  // whose work items read beyond the k table; whole 4 x 896 launches give
  // 1046528.
  mystuff_t ms;
  set_run(&ms, GPU_AUTO, 4);
  set_device("Tahiti", "Advanced Micro Devices, Inc.");
  device_info.max_threads_per_block = 1024;
  device_info.work_group_width = 896;
  captured_output o = capture_output([&] { gpu_autoconfig(&ms); });
  // 4 * 896 = 3584 fits 292 times into 1048576, and 292 * 3584 = 1046528.
  EXPECT_EQ(ms.threads_per_grid, 1046528u);
  EXPECT_NE(o.out.find("  maximum threads per block 1024\n"), std::string::npos) << o.out;
}

TEST(GpuAutoconfig, UnknownDeviceWarnsAndRunsAsGcn)
{
  mystuff_t ms;
  set_run(&ms, GPU_AUTO, 4);
  ms.verbosity = 0;
  set_device("Mali-G78 r0p1", "ARM");
  captured_output o = capture_output([&] { gpu_autoconfig(&ms); });
  EXPECT_EQ(ms.gpu_type, GPU_GCN);
  const std::string unknown =
      "WARNING: Unknown GPU name, assuming GCN type. Please post the device name \"Mali-G78 r0p1 "
      "(ARM)\" to " KORVEX_FORUM_URL
      " to have it added to korvex. Set GPUType in my.ini to select a GPU type yourself and "
      "avoid this warning.\n";
  EXPECT_EQ(o.out, unknown + GCN_WARNING);
}

TEST(GpuAutoconfig, ConfiguredTypeSkipsClassification)
{
  mystuff_t ms;
  set_run(&ms, GPU_NVIDIA, 4);
  ms.verbosity = 0;
  set_device("Mali-G78 r0p1", "ARM");
  captured_output o = capture_output([&] { gpu_autoconfig(&ms); });
  EXPECT_EQ(ms.gpu_type, GPU_NVIDIA);
  EXPECT_EQ(o.out, "") << "no unknown-device warning when GPUType names a type";
}

TEST(GpuAutoconfig, PoclStyleCpuDevice)
{
  mystuff_t ms;
  set_run(&ms, GPU_AUTO, 4);
  set_device("cpu-haswell-AMD EPYC 7B13", "AuthenticAMD");
  device_info.max_threads_per_block = 4096;
  device_info.work_group_width = 4096;
  captured_output o = capture_output([&] { gpu_autoconfig(&ms); });
  EXPECT_EQ(ms.gpu_type, GPU_CPU);
  // A CPU counts one element per unit, so 12 units stay 12 where the GCN report shows 768.
  EXPECT_NE(o.out.find("  number of multiprocessors 12 (12 compute elements)\n"), std::string::npos);
  EXPECT_NE(o.out.find("  optimizing kernels for    CPU\n\n"), std::string::npos);
  // Covers both warnings at once: the device is recognised, and vector size 4 is no reason to warn
  // on a CPU.
  EXPECT_EQ(o.out.find("WARNING"), std::string::npos);
}

// Last: the RV7 rule changes the table for the rest of the process.
TEST(GpuAutoconfig, Rv7HalvesVliw5Elements)
{
  mystuff_t ms;
  set_run(&ms, GPU_AUTO, 2);
  set_device("ATI RV770", "Advanced Micro Devices, Inc.");
  captured_output o = capture_output([&] { gpu_autoconfig(&ms); });
  EXPECT_EQ(ms.gpu_type, GPU_VLIW5);
  // gpu_autoconfig writes to the shared table itself, halving 80 to 40, and the report below uses
  // the new value: 12 * 40 = 480.
  EXPECT_EQ(gpu_type_table[GPU_VLIW5].elements_per_unit, 40);
  EXPECT_NE(o.out.find("  number of multiprocessors 12 (480 compute elements)\n"), std::string::npos);
  EXPECT_NE(o.out.find("  optimizing kernels for    VLIW5\n\n"), std::string::npos);
}

} // namespace
