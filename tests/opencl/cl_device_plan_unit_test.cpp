// How korvex drives a device, from tables of device properties: the
// default device choice, the queue properties, the work-group width and
// the device-sieve checks, the extension text of any length, and the
// build options of the classified device.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/gpu_classify.h"
#include "driver/mystuff.h"
#include "engine/kernel_sets.h"
#include "engine/kernel_table.h"
#include "opencl/cl_build.h"
#include "opencl/cl_device_plan.h"
#include "opencl/cl_init.h"
#include "support/capture_output.h"

namespace {

// The pick cases expect this text to match as a whole: the last row of the table adds a suffix to
// it and is then treated as a different vendor.
const char *const AMD = "Advanced Micro Devices, Inc.";

// One machine and the pick expected for it. Each platform view gives the vendor text, its number
// of GPUs and its number of devices of any type. Slots of the array beyond count are zero-filled
// by the aggregate initialisation and stand for no platform.
struct pick_case {
  cl_platform_view platforms[3];
  int32_t count;
  int how;
  // Index into platforms, or -1 when no platform has a device.
  int32_t platform;
  cl_device_type type;
  const char *guards;
};

// The rows fix the order of preference: the vendor's platform, then the first GPU, then the first
// device of any type, then nothing. In the first row the vendor's platform at index 1 has 0 GPUs
// and 1 device, yet wins over index 0, which has a GPU; the type asked for is still GPU.
const pick_case PICK_CASES[] = {
    {{{"NVIDIA Corporation", 1, 1}, {AMD, 0, 1}},
     2,
     CL_PICK_VENDOR,
     1,
     CL_DEVICE_TYPE_GPU,
     "the vendor's platform first, even without a GPU (the CPU fallback follows)"},
    {{{AMD, 1, 1}, {"Intel(R) Corporation", 1, 1}, {AMD, 1, 2}},
     3,
     CL_PICK_VENDOR,
     2,
     CL_DEVICE_TYPE_GPU,
     "two vendor platforms: the later one"},
    {{{"The pocl project", 0, 1}, {"NVIDIA Corporation", 2, 2}},
     2,
     CL_PICK_FIRST_GPU,
     1,
     CL_DEVICE_TYPE_GPU,
     "NVIDIA only machine: its GPU, not the CPU platform listed first"},
    {{{"Intel(R) Corporation", 1, 2}, {"NVIDIA Corporation", 1, 1}},
     2,
     CL_PICK_FIRST_GPU,
     0,
     CL_DEVICE_TYPE_GPU,
     "the first GPU in platform order"},
    {{{"Empty", 0, 0}, {"The pocl project", 0, 1}},
     2,
     CL_PICK_FIRST_DEVICE,
     1,
     CL_DEVICE_TYPE_ALL,
     "no GPU anywhere: the first platform that has a device"},
    {{{"Empty", 0, 0}}, 1, CL_PICK_NONE, -1, CL_DEVICE_TYPE_GPU, "no device at all"},
    {{{"Advanced Micro Devices, Inc. (x)", 1, 1}},
     1,
     CL_PICK_FIRST_GPU,
     0,
     CL_DEVICE_TYPE_GPU,
     "a vendor text that only starts like AMD's is another vendor"},
};

TEST(DefaultDevice, Picks)
{
  for (const pick_case &c : PICK_CASES) {
    const cl_default_pick p = cl_pick_default_device(c.platforms, c.count);
    EXPECT_EQ(p.how, c.how) << c.guards;
    EXPECT_EQ(p.platform, c.platform) << c.guards;
    EXPECT_EQ(p.type, c.type) << c.guards;
  }
}

// -d c and -d g: which platform's first device of the type is taken.
TEST(DeviceOfType, Picks)
{
  const char *const POCL = "The pocl project";
  const char *const INTEL = "Intel(R) Corporation";
  const struct {
    const char *vendors[3];
    uint32_t devices[3];
    int32_t count;
    int prefer_vendor;
    int32_t platform;
    const char *guards;
  } cases[] = {
      {{POCL}, {1}, 1, 1, 0, "-d c on PoCL alone: its CPU"},
      {{POCL}, {0}, 1, 1, -1, "no device of the type anywhere"},
      {{POCL, AMD}, {1, 1}, 2, 1, 1, "-d c: the AMD platform's CPU before an earlier platform's"},
      {{AMD, POCL}, {0, 2}, 2, 1, 1, "-d c: an AMD platform without a CPU device is passed over"},
      {{AMD, INTEL, AMD}, {1, 1, 1}, 3, 1, 2, "-d c: the last AMD platform, as the vendor search takes it"},
      {{INTEL, POCL}, {0, 1}, 2, 0, 1, "-d g: the first platform that has a GPU"},
      {{POCL, AMD}, {1, 1}, 2, 0, 0, "-d g: no vendor preference, list order"},
      {{nullptr, POCL}, {1, 1}, 2, 1, 0, "a vendor text that could not be read is no AMD platform"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cl_pick_platform_of_type(c.vendors, c.devices, c.count, c.prefer_vendor), c.platform) << c.guards;
}

// The properties a device reports and the plan expected from them. in_order_only describes the
// device, not the main queue: with the device sieve on a capable device, main is 0 but
// in_order_only stays 0 too.
struct queue_case {
  cl_command_queue_properties device;
  int sieve_on_gpu;
  cl_command_queue_properties main, profiling;
  int in_order_only;
  const char *guards;
};

const cl_command_queue_properties OOO = CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
const cl_command_queue_properties PRF = CL_QUEUE_PROFILING_ENABLE;

// Profiling is requested for the profiling queue even when the device reports 0, so a failed query
// does not lose the timing. Out-of-order execution is requested only where the device reports it,
// and the device sieve removes it from the main queue alone.
const queue_case QUEUE_CASES[] = {
    {OOO | PRF, 0, OOO, OOO | PRF, 0, "a device with out-of-order execution gets it"},
    {OOO | PRF, 1, 0, OOO | PRF, 0, "device sieve: the main queue keeps launch order"},
    {PRF, 0, 0, PRF, 1, "no out-of-order execution: in-order queues instead of a failure"},
    {PRF, 1, 0, PRF, 1, "the same with the device sieve"},
    {0, 0, 0, PRF, 1, "a failed query reads as 0: in-order, still profiling"},
};

TEST(Queues, FollowTheDevice)
{
  for (const queue_case &c : QUEUE_CASES) {
    const cl_queue_plan p = cl_plan_queues(c.device, c.sieve_on_gpu);
    EXPECT_EQ(p.main, c.main) << c.guards;
    EXPECT_EQ(p.profiling, c.profiling) << c.guards;
    EXPECT_EQ(p.in_order_only, c.in_order_only) << c.guards;
  }
}

// A device: work-item size, group size, local memory; every host-sieve
// trial kernel (rows 2..19) and device-sieve kernel (23..38) reports
// `kernel` and `local` bytes; test_k (row 1) reports `test_k`.
struct device_row {
  uint64_t items0, group, local_mem;
  uint64_t kernel, local, test_k;
};

// Builds the properties cl_fit_kernels would see for the device. Rows outside the chosen sieve's
// range keep size 0 from the memset, so the fit must go by the rows of the mode in use: counting a
// zero row would bring the width down to 0.
cl_kernel_fit_props props_of(const device_row &d, int sieve_on_gpu)
{
  cl_kernel_fit_props p;
  std::memset(&p, 0, sizeof(p));
  p.max_work_item_size0 = d.items0;
  p.max_work_group_size = d.group;
  p.local_mem_size = d.local_mem;
  // Entries in catalogue row order, with the roles the catalogue gives.
  const cl_kernel_list rows = kernel_set_list(KERNELS_RELEASE);
  p.count = rows.count;
  for (int32_t i = 0; i < rows.count; i++) p.roles[i] = rows.refs[i].roles;
  // Set apart from the loop below, whose ranges both leave out test_k, so that a case can give it
  // a smaller group size than the trial kernels.
  p.kernel_group_size[KERNEL_TEST_K] = d.test_k;
  const int first = sieve_on_gpu ? KERNEL_CALC_BIT_TO_CLEAR : KERNEL_TEST_K + 1;
  const int last = sieve_on_gpu ? NUM_KERNELS - 1 : KERNEL_UNKNOWN - 1;
  for (int row = first; row <= last; row++) {
    p.kernel_group_size[row] = d.kernel;
    p.kernel_local_mem_size[row] = d.local;
  }
  return p;
}

// gs_local is the size in bytes of the local survivor list, which comes on top of the local memory
// a kernel itself reports. The width is compared on refusals as well.
struct fit_case {
  device_row device;
  int sieve_on_gpu;
  uint64_t gs_local;
  int verdict;
  uint64_t width;
  const char *guards;
};

// With the host sieve the width is the smallest of work-item size, group size and the trial
// kernels' group sizes. With the device sieve the kernels do not narrow it: the row with groups of
// 512 and kernels of 256 expects 512. Local memory is refused only above the limit: 32768 + 1024 =
// 33792 exceeds 32768, while 31744 + 1024 = 32768 fits.
const fit_case FIT_CASES[] = {
    {{1024, 256, 65536, 1024, 0, 1024},
     0,
     0,
     CL_FIT_OK,
     256,
     "work-item size 1024 but groups of 256 (most GPUs): 256, not 1024"},
    {{1024, 1024, 65536, 256, 0, 1024},
     0,
     0,
     CL_FIT_OK,
     256,
     "a kernel with many registers runs only 256 (gfx906)"},
    {{1024, 1024, 65536, 1024, 0, 64},
     0,
     0,
     CL_FIT_OK,
     1024,
     "test_k is not launched with the width and does not narrow it"},
    {{4096, 4096, 1048576, 4096, 0, 4096}, 0, 0, CL_FIT_OK, 4096, "a CPU device (PoCL) keeps its 4096"},
    {{1024, 512, 65536, 256, 1024, 256},
     1,
     32768,
     CL_FIT_OK,
     512,
     "device sieve fits: 256-wide groups, 33 KB of 64 KB"},
    {{1024, 1024, 65536, 128, 1024, 256},
     1,
     7208,
     CL_FIT_GROUP_SIZE,
     1024,
     "a device-sieve kernel that runs only 128 items per group cannot run at all"},
    {{128, 1024, 65536, 1024, 1024, 256},
     1,
     7208,
     CL_FIT_GROUP_SIZE,
     128,
     "the work-item size bounds the device-sieve kernels too"},
    {{1024, 256, 32768, 256, 1024, 256},
     1,
     32768,
     CL_FIT_LOCAL_MEM,
     256,
     "list of 32 KB and 1 KB of counts on a 32 KB device: refused before any launch"},
    {{1024, 256, 32768, 256, 1024, 256}, 1, 31744, CL_FIT_OK, 256, "exactly the device's local memory fits"},
    {{1024, 256, 16384, 1024, 0, 1024}, 0, 32768, CL_FIT_OK, 256, "the host sieve needs no list"},
};

TEST(KernelFit, WidthAndDeviceSieve)
{
  for (const fit_case &c : FIT_CASES) {
    const cl_kernel_fit_props p = props_of(c.device, c.sieve_on_gpu);
    const cl_kernel_fit f = cl_fit_kernels(&p, c.sieve_on_gpu, c.gs_local);
    EXPECT_EQ(f.verdict, c.verdict) << c.guards;
    EXPECT_EQ(f.group_width, c.width) << c.guards;
  }
}

TEST(KernelFit, NamesTheRowAndTheFigures)
{
  // The kernels start with 0 bytes of local memory of their own, so the row raised below is the
  // only one that can exceed the device: 32000 + 1024 = 33024 against 32768, while the others need
  // 32000 and fit.
  cl_kernel_fit_props p = props_of({1024, 256, 32768, 256, 0, 256}, 1);
  const int gs = KERNEL_SEG_SIEVE + 3;
  p.kernel_local_mem_size[gs] = 1024;
  cl_kernel_fit f = cl_fit_kernels(&p, 1, 32000);
  EXPECT_EQ(f.verdict, CL_FIT_LOCAL_MEM);
  EXPECT_EQ(f.row, gs) << "the first row whose static and list bytes exceed the device";
  EXPECT_EQ(f.need, 33024u);
  EXPECT_EQ(f.have, 32768u);

  // Built afresh so that the 1024 bytes set above do not carry over. With 64 KB of local memory
  // and a list of 0 bytes, only the group size can fail.
  p = props_of({1024, 256, 65536, 256, 0, 256}, 1);
  p.kernel_group_size[KERNEL_SEG_SIEVE] = 192;
  f = cl_fit_kernels(&p, 1, 0);
  EXPECT_EQ(f.verdict, CL_FIT_GROUP_SIZE);
  EXPECT_EQ(f.row, KERNEL_SEG_SIEVE) << "the sieve kernels need 256-wide groups as well";
  EXPECT_EQ(f.have, 192u);
  EXPECT_EQ(f.need, (uint64_t)CL_GPU_SIEVE_GROUP_SIZE);
}

// Behaves as clGetDeviceInfo does for a text parameter: the size with a
// null value, CL_INVALID_VALUE when the room is smaller than the text.
std::string fake_text;
int fake_calls = 0;

// Stands in for the OpenCL query, so the reader can be tested without a device.
cl_int fake_get(cl_device_id, cl_device_info, size_t size, void *value, size_t *size_ret)
{
  fake_calls++;
  const size_t need = fake_text.size() + 1;
  // Stored before either early return, because the size query passes a null value and still needs
  // the length. The length includes the terminating zero, as OpenCL counts it.
  if (size_ret) *size_ret = need;
  if (!value) return CL_SUCCESS;
  if (size < need) return CL_INVALID_VALUE;
  std::memcpy(value, fake_text.c_str(), need);
  return CL_SUCCESS;
}

TEST(DeviceText, ReadWholeWhateverItsLength)
{
  // A driver's extension list longer than 2048 bytes, the atomics far
  // beyond the old fixed buffer.
  fake_text = std::string(3000, 'x') + " cl_khr_global_int32_base_atomics " + std::string(2000, 'y');
  // The counter is shared by the tests of this file and has to start from zero for the count of
  // two below.
  fake_calls = 0;
  char *text = nullptr;
  ASSERT_EQ(cl_read_device_text(fake_get, nullptr, CL_DEVICE_EXTENSIONS, &text), CL_SUCCESS);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), fake_text);
  EXPECT_EQ(fake_calls, 2) << "the size first, then the text";
  // Starts at a value the test does not accept, so the 0 must come from the call inside the
  // lambda.
  int warned = -1;
  captured_output o = capture_output([&] { warned = cl_warn_without_atomics(text); });
  EXPECT_EQ(warned, 0) << "the atomics are found in the whole list";
  // The text is allocated by cl_read_device_text and belongs to the caller, who releases it with
  // free.
  free(text);

  // An empty text still has a size of 1 for its terminator. The result must be an allocated empty
  // string: EXPECT_STREQ tells a null pointer from "".
  fake_text = "";
  ASSERT_EQ(cl_read_device_text(fake_get, nullptr, CL_DEVICE_EXTENSIONS, &text), CL_SUCCESS);
  EXPECT_STREQ(text, "");
  free(text);
}

// Fails without writing the size, so the caller has to check the status before using it.
cl_int failing_get(cl_device_id, cl_device_info, size_t, void *, size_t *) { return CL_INVALID_DEVICE; }

TEST(DeviceText, FailureLeavesNothing)
{
  // A non-null start value shows that the failure path itself sets the pointer to null, so a
  // caller cannot go on to use or free an old one.
  char *text = (char *)"stale";
  EXPECT_EQ(cl_read_device_text(failing_get, nullptr, CL_DEVICE_NAME, &text), CL_INVALID_DEVICE);
  EXPECT_EQ(text, nullptr);
}

// The configured type and the two device names go in; expected is the type to build for, and o3
// tells whether -O3 must appear in the options.
struct type_case {
  int32_t configured;
  const char *name, *vendor;
  int32_t expected;
  bool o3;
  const char *guards;
};

// Only GPU_AUTO lets the names decide. The last two rows pair a configured type with names that
// point elsewhere, and the configured type wins both for the result and for -O3.
const type_case TYPE_CASES[] = {
    {GPU_AUTO, "NVIDIA GeForce RTX 3060", "NVIDIA Corporation", GPU_NVIDIA, false,
     "an NVIDIA device classified by itself gets no -O3"},
    {GPU_AUTO, "gfx906:sramecc+:xnack-", "Advanced Micro Devices, Inc.", GPU_GCN, true,
     "an unknown name counts as GCN, as the classification takes it"},
    {GPU_AUTO, "pthread-skylake-avx512-AMD EPYC", "AuthenticAMD", GPU_CPU, true, "a CPU device"},
    {GPU_GCN, "NVIDIA GeForce RTX 3060", "NVIDIA Corporation", GPU_GCN, true,
     "GPUType set in the settings wins over the names"},
    {GPU_NVIDIA, "Tahiti", "Advanced Micro Devices, Inc.", GPU_NVIDIA, false,
     "GPUType=NVIDIA also without an NVIDIA name"},
};

TEST(BuildOptions, FollowTheClassifiedType)
{
  for (const type_case &c : TYPE_CASES) {
    mystuff_t ms;
    mystuff_init(&ms);
    ms.gpu_type = c.configured;
    const int32_t type = cl_build_gpu_type(&ms, gpu_classify_names, c.name, c.vendor);
    EXPECT_EQ(type, c.expected) << c.guards;
    char out[CL_BUILD_OPTIONS_SIZE];
    cl_compose_build_options(&ms, type, 0, out, sizeof(out));
    // The leading space makes the search match -O3 at the start of an option, not inside another
    // one.
    EXPECT_EQ(std::strstr(out, " -O3") != nullptr, c.o3) << c.guards << ": " << out;
    EXPECT_EQ(ms.gpu_type, c.configured) << "the run's type is the classification's to set";
  }
}

TEST(BuildOptions, GpuFormsSwitch)
{
  // Null and empty text both count as no request. The comparison is case-sensitive: "gpu" gives 1,
  // while "GPU" gives 0 and a warning.
  EXPECT_EQ(cl_gpu_forms_requested(nullptr), 0);
  EXPECT_EQ(cl_gpu_forms_requested(""), 0);
  EXPECT_EQ(cl_gpu_forms_requested("gpu"), 1);
  int r = -1;
  captured_output o = capture_output([&] { r = cl_gpu_forms_requested("GPU"); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(o.out, "WARNING: KORVEX_KERNEL_FORMS=GPU is not known (only \"gpu\" is), building the "
                   "device's own kernel forms.\n");

  mystuff_t ms;
  mystuff_init(&ms);
  ms.vector_size = 4;
  char out[CL_BUILD_OPTIONS_SIZE];
  // The type is a CPU and the third argument asks for the GPU forms, so the switches that turn off
  // the CPU forms must come from the request. The whole string is compared, so the order of the
  // options matters too.
  cl_compose_build_options(&ms, GPU_CPU, 1, out, sizeof(out));
  EXPECT_STREQ(out, "-I. -DVECTOR_SIZE=4 -O3 -DMORE_CLASSES -DKX_NO_PAIRS -DKX_NO_SCALAR64 "
                    "-DKX_NO_FP72 -DGS_ATOMIC_CLEAR -DKX_GS_PARALLEL_LIST")
      << "every CPU-only form is turned off";
  // Fills indices 0 to 148 and ends the text at 149, which takes 150 bytes. The expected result
  // has neither -I. nor the vector size: the user's options replace the composed ones, and the
  // form options are still appended.
  std::memset(ms.ocl_compile_options, 'x', 149);
  ms.ocl_compile_options[149] = '\0';
  cl_compose_build_options(&ms, GPU_CPU, 1, out, sizeof(out));
  EXPECT_EQ(std::string(out), std::string(149, 'x') + CL_GPU_FORM_OPTIONS)
      << "the longest OCLCompileOptions and the forms fit whole";
}

} // namespace
