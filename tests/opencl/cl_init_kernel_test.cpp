// init_CL, init_CLstreams and release_CL on the PoCL device, in process:
// device choice messages, kernel file and build failures, the build log
// block and status line per verbosity, the kernel objects of each mode, the
// queue order, the stream buffers and the teardown.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/capture_output.h"
#include "driver/gpu_classify.h"
#include "opencl/host_cpu.h"
#include "driver/mystuff.h"
#include "engine/kernel_sets.h"
#include "engine/kernel_table.h"
#include "support/fixture_kernels.h"
#include "opencl/cl_device_open.h"
#include "opencl/cl_init.h"
#include "opencl/cl_state.h"
#include "opencl/cl_streams.h"
#include "support/run_korvex.h"

namespace {

// The tests find the compiler's log in standard output by searching for these two texts, so the
// leading space, the tab and the line end are part of what is checked.
const char *const BUILD_LOG_HEAD = " \n\tBUILD OUTPUT\n";
const char *const BUILD_LOG_TAIL = " \tEND OF BUILD OUTPUT\n";

// Asks for the count alone, with no room for ids. A call that fails without writing the count
// gives 0.
cl_uint platform_count()
{
  cl_uint n = 0;
  clGetPlatformIDs(0, nullptr, &n);
  return n;
}

// Whether the first platform's compiler refuses "-O3" (PoCL does).
bool compiler_rejects_o3()
{
  // -1 means not asked yet, then 0 or 1 holds the answer for the rest of the process, so the trial
  // build runs at most once however many tests ask.
  static int answer = -1;
  if (answer >= 0) return answer == 1;
  cl_platform_id p;
  cl_device_id d;
  clGetPlatformIDs(1, &p, nullptr);
  clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &d, nullptr);
  cl_int err;
  cl_context ctx = clCreateContext(nullptr, 1, &d, nullptr, nullptr, &err);
  const char *src = "__kernel void k(__global int *a) { a[0] = 1; }\n";
  cl_program prog = clCreateProgramWithSource(ctx, 1, &src, nullptr, &err);
  // The comparison runs before the assignment, so answer becomes 0 or 1. Just
  // CL_INVALID_BUILD_OPTIONS counts as a refusal; a build that fails for another reason is stored
  // as 0.
  answer = clBuildProgram(prog, 1, &d, "-O3", nullptr, nullptr) == CL_INVALID_BUILD_OPTIONS;
  clReleaseProgram(prog);
  clReleaseContext(ctx);
  return answer == 1;
}

// The return value of one init_CL call together with what that call wrote to standard output and
// standard error.
struct init_result {
  int rc;
  captured_output o;
};

// A run directory holding the given kernel file (or none), the run state
// set as the settings would leave it, and a clean OpenCL state afterwards.
class InitCl : public ::testing::Test {
 protected:
  run_dir dir;
  std::string old_cwd;

  // mystuff is global and shared by the tests, so it is reset first and the fixture's values are
  // set on top. A test changes a setting or the kernel file after this and before it calls run().
  // The 3 streams and 4096 threads return as expected numbers in StreamsAndTeardown, and vector
  // size 4 in the expected build options.
  void SetUp() override
  {
    char buf[4096];
    old_cwd = getcwd(buf, sizeof(buf)) ? buf : ".";
    mystuff_init(&mystuff);
    mystuff.verbosity = 1;
    mystuff.vector_size = 4;
    mystuff.gpu_type = 0;
    mystuff.num_streams = 3;
    mystuff.threads_per_grid = 4096;
    dir.write("korvex_Kernels.cl", fixture_kernel_source());
  }

  // The release has to come before the memset, because the handles it gives back are stored in
  // cl_state. It also runs after tests that released everything themselves, which is fine since a
  // repeated release_CL returns 0 and prints nothing.
  void TearDown() override
  {
    capture_output([] { release_CL(); });
    std::memset(&cl_state, 0, sizeof(cl_state));
    std::memset(&device_info, 0, sizeof(device_info));
    // The kernel table outlives a test as well. Several tests check that certain rows are null,
    // and a handle left over from an earlier test would break them.
    for (kernel_row &r : kernel_table) r.handle = nullptr;
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }

  // Runs init_CL from inside the run directory, since the kernel file is looked up by its bare
  // name, and then returns to the old directory. It does not release what an earlier call set up,
  // so a test that calls it twice calls release_CL in between.
  init_result run(int32_t device_number)
  {
    init_result r{};
    if (chdir(dir.path.c_str()) != 0) ADD_FAILURE() << "chdir " << dir.path;
    const cl_run_parts parts = korvex_run_parts(gpu_classify_names);
    r.o = capture_output([&] { r.rc = init_CL(&mystuff, device_number, &parts); });
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
    return r;
  }
};

bool contains(const std::string &text, const std::string &piece)
{
  return text.find(piece) != std::string::npos;
}

// The line below the fallback note: the CPU device taken instead.
std::string fallback_device_line()
{
  // Reads device_info.name at the time of the call, so it has to be called after run() has filled
  // it in. TearDown zeroes the name again.
  return std::string("         Using CPU device 1 of the platform instead: ") + device_info.name + "\n";
}

TEST_F(InitCl, PlatformNumberTooHigh)
{
  const cl_uint n = platform_count();
  // Builds a number one platform past the end: with 1 platform it is 2 * 10 + 1 = 21, which means
  // platform 2, device 1.
  init_result r = run((int32_t)(n + 1) * 10 + 1);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.o.err, "Error: Only " + std::to_string(n) + " platforms found. Cannot use platform " +
                         std::to_string(n + 1) + " (bad parameter to option -d).\n");
  // The prompt stays without a line end, because the platform check fails before a device has been
  // looked up.
  EXPECT_EQ(r.o.out, "Select device - ");
}

TEST_F(InitCl, DeviceNumberTooHigh)
{
  // 19 means platform 1, device 9.
  init_result r = run(19);
  EXPECT_EQ(r.rc, 1);
  // PoCL offers no GPU: the note, then the device check of the CPU context.
  EXPECT_EQ(r.o.out, "Select device - GPU not found, fallback to CPU.\n");
  // The number of devices depends on the machine, so the message is checked in two parts: this
  // tail here, and below it the start, where rfind with position 0 matches nothing but a prefix.
  EXPECT_TRUE(contains(r.o.err, " devices found. Cannot use device 9 (bad parameter to option "
                                "-d).\n"))
      << r.o.err;
  EXPECT_EQ(r.o.err.rfind("Error: Only ", 0), 0u) << r.o.err;
}

// The platforms as the default device choice sees them, and the name of
// the device it should take, found here without korvex's code.
struct platform_survey {
  // The two platform fields are indexes counted from 0, with -1 for none. The number korvex prints
  // is one higher.
  bool amd = false;
  int gpu_platform = -1;  // first platform with a GPU
  int any_platform = -1;  // first platform with any device
  std::string taken_name; // the first device of the platform to take
};

// Queries OpenCL directly and repeats the selection rule on its own, so the expected device does
// not come from the code under test.
platform_survey survey_platforms()
{
  platform_survey s;
  cl_uint n = platform_count();
  std::vector<cl_platform_id> ps(n);
  if (n) clGetPlatformIDs(n, ps.data(), nullptr);
  for (cl_uint i = 0; i < n; i++) {
    // The buffer is zeroed and the query is told it is one byte shorter, so the text stays
    // terminated, and a failed query leaves an empty vendor that matches nothing.
    char vendor[256] = {0};
    clGetPlatformInfo(ps[i], CL_PLATFORM_VENDOR, sizeof(vendor) - 1, vendor, nullptr);
    if (std::string(vendor) == "Advanced Micro Devices, Inc.") s.amd = true;
    cl_uint gpus = 0, all = 0;
    // A platform without a GPU answers with an error instead of a zero count, so an error is
    // turned into 0 here and the loop goes on.
    if (clGetDeviceIDs(ps[i], CL_DEVICE_TYPE_GPU, 0, nullptr, &gpus) != CL_SUCCESS) gpus = 0;
    if (clGetDeviceIDs(ps[i], CL_DEVICE_TYPE_ALL, 0, nullptr, &all) != CL_SUCCESS) all = 0;
    // The test for a negative index keeps the first hit; a later platform with a GPU does not
    // replace it.
    if (gpus && s.gpu_platform < 0) s.gpu_platform = (int)i;
    if (all && s.any_platform < 0) s.any_platform = (int)i;
  }
  // A GPU on any platform wins over an earlier platform without one. If platform 0 has just a CPU
  // and platform 1 has a GPU, gpu_platform is 1, any_platform is 0, and 1 is taken.
  const int take = s.gpu_platform >= 0 ? s.gpu_platform : s.any_platform;
  if (take >= 0) {
    cl_device_id d;
    // The type has to follow the choice made above: on a platform with both kinds, asking for all
    // devices could return the CPU first.
    clGetDeviceIDs(ps[take], s.gpu_platform >= 0 ? CL_DEVICE_TYPE_GPU : CL_DEVICE_TYPE_ALL, 1, &d, nullptr);
    char name[1024] = {0};
    clGetDeviceInfo(d, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
    s.taken_name = name;
  }
  return s;
}

TEST_F(InitCl, WithoutAmdPlatformTakesTheFirstGpuOrDevice)
{
  const platform_survey s = survey_platforms();
  if (s.amd) GTEST_SKIP() << "an AMD platform is present";
  ASSERT_GE(s.any_platform, 0);
  init_result r = run(0);
  ASSERT_EQ(r.rc, 0) << r.o.err;
  const std::string note =
      s.gpu_platform >= 0 ? "No platform of vendor \"Advanced Micro Devices, Inc.\" found, using the first GPU "
                            "of any platform.\n"
                          : "No platform of vendor \"Advanced Micro Devices, Inc.\" and no GPU found, using the "
                            "first device of any platform.\n";
  const int platform = s.gpu_platform >= 0 ? s.gpu_platform : s.any_platform;
  EXPECT_EQ(r.o.out, "Select device - " + note + "Using device 1 of platform " + std::to_string(platform + 1) +
                         ": " + s.taken_name + "\nGet device info - Compiling kernels.\n");
  EXPECT_EQ(r.o.err, "");
  EXPECT_EQ(std::string(device_info.name), s.taken_name);
}

// The first device of type of the platform -d c (prefer_amd) or -d g takes,
// found here without korvex's code: platform index (-1: none) and name.
std::pair<int, std::string> first_of_type(cl_device_type type, bool prefer_amd)
{
  cl_uint n = platform_count();
  std::vector<cl_platform_id> ps(n);
  if (n) clGetPlatformIDs(n, ps.data(), nullptr);
  int first = -1, amd = -1;
  for (cl_uint i = 0; i < n; i++) {
    cl_uint count = 0;
    if (clGetDeviceIDs(ps[i], type, 0, nullptr, &count) != CL_SUCCESS || count == 0) continue;
    char vendor[256] = {0};
    clGetPlatformInfo(ps[i], CL_PLATFORM_VENDOR, sizeof(vendor) - 1, vendor, nullptr);
    if (first < 0) first = (int)i;
    if (prefer_amd && std::string(vendor) == "Advanced Micro Devices, Inc.") amd = (int)i;
  }
  const int take = amd >= 0 ? amd : first;
  if (take < 0) return {-1, ""};
  cl_device_id d;
  clGetDeviceIDs(ps[take], type, 1, &d, nullptr);
  char name[1024] = {0};
  clGetDeviceInfo(d, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
  return {take, name};
}

// -d c takes the first CPU device (of the AMD platform when it has one) on
// any platform, and says which; without a CPU device it says so.
TEST_F(InitCl, LetterCTakesTheFirstCpuDevice)
{
  const auto cpu = first_of_type(CL_DEVICE_TYPE_CPU, true);
  init_result r = run(-1);
  if (cpu.first < 0) {
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.o.err, "Error: No CPU device found on any platform (option -d c).\n");
    GTEST_SKIP() << "no CPU device here: only the failure was checked";
  }
  ASSERT_EQ(r.rc, 0) << r.o.err;
  EXPECT_EQ(r.o.out, "Select device - (CPU) - Using CPU device 1 of platform " + std::to_string(cpu.first + 1) +
                         ": " + cpu.second + "\nGet device info - Compiling kernels.\n");
  EXPECT_EQ(r.o.err, "");
  EXPECT_EQ(std::string(device_info.name), cpu.second);
  EXPECT_TRUE(cl_device_type_of(cl_state.device) & CL_DEVICE_TYPE_CPU);
}

// -d g takes the first GPU of any platform, never "platform 1000"; without
// any GPU (PoCL) it stops with a message that says so.
TEST_F(InitCl, LetterGTakesTheFirstGpu)
{
  const auto gpu = first_of_type(CL_DEVICE_TYPE_GPU, false);
  init_result r = run(10000);
  EXPECT_FALSE(contains(r.o.err, "platform 1000")) << r.o.err;
  if (gpu.first < 0) {
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.o.out, "Select device - ");
    EXPECT_EQ(r.o.err, "Error: No GPU device found on any platform (option -d g).\n");
    return;
  }
  ASSERT_EQ(r.rc, 0) << r.o.err;
  EXPECT_EQ(r.o.out, "Select device - Using GPU device 1 of platform " + std::to_string(gpu.first + 1) + ": " +
                         gpu.second + "\nGet device info - Compiling kernels.\n");
  EXPECT_EQ(std::string(device_info.name), gpu.second);
}

TEST_F(InitCl, MissingKernelFile)
{
  dir.remove("korvex_Kernels.cl");
  init_result r = run(11);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.o.err, "\nKernel file \"korvex_Kernels.cl\" not found in " + dir.path +
                         ": korvex reads it from the directory it is started in.\n")
      << "names the directory it looked in";
  EXPECT_EQ(r.o.out,
            "Select device - GPU not found, fallback to CPU.\n" + fallback_device_line() + "Get device info - ");
}

TEST_F(InitCl, CompileErrorShowsLogAndStatus)
{
  dir.write("korvex_Kernels.cl", fixture_broken_source());
  init_result r = run(11);
  EXPECT_EQ(r.rc, 1);
  // The search text joins the progress line and the head of the block, so the log has to follow
  // directly after it.
  const size_t head = r.o.out.find(std::string("Compiling kernels.\n") + BUILD_LOG_HEAD);
  ASSERT_NE(head, std::string::npos) << r.o.out;
  // Starting at head makes sure the tail found belongs to this block, and the substr below gets a
  // length that cannot be negative.
  const size_t tail = r.o.out.find(BUILD_LOG_TAIL, head);
  ASSERT_NE(tail, std::string::npos) << r.o.out;
  EXPECT_TRUE(contains(r.o.out.substr(head, tail - head), "undeclared_name"))
      << "the compiler's message is in the block";
  // The compiler itself may write to standard error first (PoCL's clang
  // does); korvex's status line is the last line.
  const std::string status = "Error -11 (Build program failure): clBuildProgram\n";
  // Checked first because the subtraction in the next line would wrap around if the output were
  // shorter than the status line.
  ASSERT_GE(r.o.err.size(), status.size());
  EXPECT_EQ(r.o.err.substr(r.o.err.size() - status.size()), status) << r.o.err;
  EXPECT_EQ(kernel_table[KERNEL_TEST_K].handle, nullptr);
}

TEST_F(InitCl, MissingKernelNameFailsAtItsRow)
{
  // The argument names a kernel the fixture source leaves out. The program still builds, and the
  // failure comes later, when the kernel object is created.
  dir.write("korvex_Kernels.cl", fixture_kernel_source("cl_barrett32_79"));
  init_result r = run(11);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.o.err, "Error -46 (Invalid kernel name): Creating Kernel cl_barrett32_79 from "
                     "program. (clCreateKernel)\n");
  // The row is looked up by name, so the test keeps working when rows are reordered. The loop has
  // no end check: the name has to be in the table at or after KERNEL_TEST_K.
  int failed_row = KERNEL_TEST_K;
  while (std::strcmp(kernel_table[failed_row].name, "cl_barrett32_79") != 0) ++failed_row;
  // Kernels are created in table order and creation stops at the first failure. Rows before it
  // therefore keep their handles, and the rows from it onward are null.
  for (int row = KERNEL_TEST_K; row < failed_row; row++) EXPECT_NE(kernel_table[row].handle, nullptr) << row;
  for (int row = failed_row; row < NUM_KERNELS; row++)
    EXPECT_EQ(kernel_table[row].handle, nullptr) << "rows after the failure stay empty: " << row;
}

TEST_F(InitCl, GoodBuildVerbosityOne)
{
  init_result r = run(11);
  ASSERT_EQ(r.rc, 0) << r.o.err;
  EXPECT_EQ(r.o.out, "Select device - GPU not found, fallback to CPU.\n" + fallback_device_line() +
                         "Get device info - Compiling kernels.\n")
      << "no log, no dots, no status line at verbosity 1; the -O3 retry is silent";
  EXPECT_EQ(r.o.err, "");
}

TEST_F(InitCl, GoodBuildVerbosityThree)
{
  mystuff.verbosity = 3;
  init_result r = run(11);
  ASSERT_EQ(r.rc, 0) << r.o.err;
  // the test device is the host CPU: with IFMA it gets that core
  const std::string ifma = host_cpu_has_ifma() ? " -DKX_IFMA=1" : "";
  // A compiler known to refuse -O3 (PoCL) is asked without it at once.
  char vendor[256] = {0};
  cl_platform_id platform = nullptr;
  clGetDeviceInfo(cl_state.device, CL_DEVICE_PLATFORM, sizeof platform, &platform, nullptr);
  clGetPlatformInfo(platform, CL_PLATFORM_VENDOR, sizeof(vendor) - 1, vendor, nullptr);
  const bool known = std::string(vendor) == "The pocl project" || std::string(vendor) == "Intel(R) Corporation";
  const std::string composed = std::string("-I. -DVECTOR_SIZE=4") + (known ? "" : " -O3") + " -DMORE_CLASSES" +
                               ifma;
  EXPECT_TRUE(contains(r.o.out, "Compiling kernels (build options: \"" + composed + "\").")) << r.o.out;
  if (known) {
    EXPECT_FALSE(contains(r.o.out, "rejects -O3")) << "built once, without a retry: " << r.o.out;
  } else if (compiler_rejects_o3()) {
    EXPECT_TRUE(contains(r.o.out, "without it (build options: \"-I. -DVECTOR_SIZE=4 "
                                  "-DMORE_CLASSES" +
                                      ifma + "\")."))
        << "the retry is named at verbosity 2 or more: " << r.o.out;
  }
  const size_t head = r.o.out.find(BUILD_LOG_HEAD);
  const size_t tail = r.o.out.find(BUILD_LOG_TAIL);
  ASSERT_NE(head, std::string::npos);
  ASSERT_NE(tail, std::string::npos);
  EXPECT_LT(head, tail);
  EXPECT_EQ(r.o.out.substr(tail + std::strlen(BUILD_LOG_TAIL)), std::string(19, '.') + "\n")
      << "one dot per host-sieve kernel after the log, then the line end";
  EXPECT_EQ(r.o.err, "Error 0 (Success): clBuildProgram\n");
}

TEST_F(InitCl, HostSieveKernelsQueueAndLimits)
{
  mystuff.verbosity = 0;
  init_result r = run(11);
  ASSERT_EQ(r.rc, 0) << r.o.err;
  EXPECT_EQ(r.o.out, "GPU not found, fallback to CPU.\n" + fallback_device_line())
      << "verbosity 0 keeps only the note and the device taken";
  for (int row = 0; row < NUM_KERNELS; row++) {
    // Both ends are included. Rows outside this range have to stay null when the host does the
    // sieving.
    const bool made = row >= KERNEL_TEST_K && row <= KERNEL_LAST_HOST_TRIAL;
    EXPECT_EQ(kernel_table[row].handle != nullptr, made) << "row " << row;
  }
  EXPECT_NE(device_info.name[0], '\0');
  EXPECT_EQ(device_info.max_threads_per_block, device_info.max_work_item_sizes[0]);
  EXPECT_EQ(device_info.max_threads_per_grid,
            cl_max_threads_per_grid(device_info.max_work_item_sizes, device_info.max_work_item_dimensions));
  cl_device_type type = 0;
  clGetDeviceInfo(cl_state.device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
  // The type is a bit field, and a CPU device may carry the default bit as well, so the bit is
  // tested instead of comparing for equality.
  EXPECT_TRUE(type & CL_DEVICE_TYPE_CPU);

  // The host-sieve launch width: the smallest of the work-item size, the
  // group size and every trial kernel's group size.
  size_t max_group = 0;
  clGetDeviceInfo(cl_state.device, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(max_group), &max_group, nullptr);
  // Starts with the smaller of the two device limits, and the loop lowers it further. With 4096
  // work items, a group size of 1024 and one kernel limited to 256, the result is 256. The loop
  // starts one row after KERNEL_TEST_K, so the test kernel's own limit does not count.
  uint64_t width = device_info.max_work_item_sizes[0] < max_group ? device_info.max_work_item_sizes[0]
                                                                  : (uint64_t)max_group;
  for (int row = KERNEL_TEST_K + 1; row <= KERNEL_LAST_HOST_TRIAL; row++) {
    size_t g = 0;
    ASSERT_EQ(clGetKernelWorkGroupInfo(kernel_table[row].handle, cl_state.device, CL_KERNEL_WORK_GROUP_SIZE,
                                       sizeof(g), &g, nullptr),
              CL_SUCCESS);
    if (g < width) width = g;
  }
  EXPECT_EQ(device_info.work_group_width, width);
  EXPECT_GT(device_info.work_group_width, 0u);

  // Out-of-order queues only where the device offers them.
  cl_command_queue_properties offered = 0;
  clGetDeviceInfo(cl_state.device, CL_DEVICE_QUEUE_PROPERTIES, sizeof(offered), &offered, nullptr);
  EXPECT_EQ(device_info.queue_properties, offered);
  // Either the out-of-order bit or 0, so the same two comparisons below hold on devices with and
  // without it.
  const cl_command_queue_properties ooo = offered & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
  cl_command_queue_properties props = 0;
  ASSERT_EQ(
      clGetCommandQueueInfo(cl_state.command_queue_prf, CL_QUEUE_PROPERTIES, sizeof(props), &props, nullptr),
      CL_SUCCESS);
  EXPECT_EQ(props, CL_QUEUE_PROFILING_ENABLE | ooo);
  ASSERT_EQ(clGetCommandQueueInfo(cl_state.command_queue, CL_QUEUE_PROPERTIES, sizeof(props), &props, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(props, ooo) << "host sieve: out of order exactly where the device allows it";
}

TEST_F(InitCl, DeviceSieveListBeyondLocalMemoryStopsAtStartUp)
{
  // A "_gs" kernel whose own local array already fills the device's local
  // memory: with the list on top it cannot run, which init_CL must say
  // instead of leaving it to the first launch.
  cl_platform_id p;
  cl_device_id dev;
  clGetPlatformIDs(1, &p, nullptr);
  clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &dev, nullptr);
  cl_ulong local = 0;
  clGetDeviceInfo(dev, CL_DEVICE_LOCAL_MEM_SIZE, sizeof(local), &local, nullptr);
  // The array length and the expected message are both computed from this value; with 0 the kernel
  // source below would declare an empty array.
  ASSERT_GT(local, 0u);
  // The fixture's own version of this kernel is left out, because the one appended below has the
  // same name and a program cannot define a kernel twice.
  std::string src = fixture_kernel_source("cl_barrett32_79_gs");
  src += "__kernel void cl_barrett32_79_gs(uint exp, __global uint *bits)\n"
         "{\n"
         "  __local uint big[" +
         std::to_string(local / 4) +
         "];\n"
         "  big[get_local_id(0)] = exp;\n"
         "  barrier(CLK_LOCAL_MEM_FENCE);\n"
         "  bits[get_global_id(0)] = big[(get_local_id(0) + 1) % get_local_size(0)];\n"
         "}\n";
  dir.write("korvex_Kernels.cl", src);
  mystuff.verbosity = 0;
  mystuff.sieve_on_gpu = 1;
  init_result r = run(11);
  EXPECT_EQ(r.rc, 1);
  cl_ulong own = 0;
  // The kernel object exists although init_CL failed: the memory check comes after creation, since
  // the kernel's own use of local memory can be asked for only once there is a kernel.
  ASSERT_NE(kernel_table[KERNEL_SEG_SIEVE + 1].handle, nullptr);
  clGetKernelWorkGroupInfo(kernel_table[KERNEL_SEG_SIEVE + 1].handle, cl_state.device, CL_KERNEL_LOCAL_MEM_SIZE,
                           sizeof(own), &own, nullptr);
  // 82486 sieve primes and 16 Ki bits per group give a 7208-byte list.
  EXPECT_EQ(r.o.err, "ERROR: kernel cl_barrett32_79_gs needs " + std::to_string(own + 7208) +
                         " bytes of local memory, this device has " + std::to_string(local) +
                         ". Lower GPUSieveProcessSize (now 16) or set SieveOnGPU=0 in korvex.ini.\n");

  // The same program without the device sieve never creates that kernel.
  capture_output([] { release_CL(); });
  // The second run must not start with handles from the first one, so the rows are cleared by hand
  // as TearDown does.
  for (kernel_row &k : kernel_table) k.handle = nullptr;
  mystuff.sieve_on_gpu = 0;
  EXPECT_EQ(run(11).rc, 0);
}

TEST_F(InitCl, StreamsAndTeardown)
{
  mystuff.verbosity = 0;
  ASSERT_EQ(run(11).rc, 0);
  captured_output o = capture_output([] { EXPECT_EQ(init_CLstreams(&mystuff), 0); });
  EXPECT_EQ(o.out + o.err, "");
  // Goes past the 3 configured streams up to MAX_STREAMS, so that a table made for an unused
  // stream shows up.
  for (int i = 0; i < MAX_STREAMS; i++) {
    const bool made = i < 3;
    EXPECT_EQ(mystuff.h_ktab[i] != nullptr, made) << i;
    EXPECT_EQ(mystuff.d_ktab[i] != nullptr, made) << "exactly num_streams pairs: " << i;
    if (!made) continue;
    size_t size = 0;
    clGetMemObjectInfo(mystuff.d_ktab[i], CL_MEM_SIZE, sizeof(size), &size, nullptr);
    // 4096 entries of 4 bytes make 16384 bytes.
    EXPECT_EQ(size, 4096u * 4) << "threads_per_grid entries of 4 bytes";
    void *host = nullptr;
    // OpenCL reports a host pointer just for buffers created over memory the caller supplied, so
    // equality shows that the buffer uses the host table and is no separate copy.
    clGetMemObjectInfo(mystuff.d_ktab[i], CL_MEM_HOST_PTR, sizeof(host), &host, nullptr);
    EXPECT_EQ(host, mystuff.h_ktab[i]) << "the device table lies over the host table";
    EXPECT_EQ(mystuff.stream_status[i], STREAM_IDLE);
  }
  size_t res_size = 0;
  clGetMemObjectInfo(mystuff.d_RES, CL_MEM_SIZE, sizeof(res_size), &res_size, nullptr);
  EXPECT_EQ(res_size, 128u) << "the device result buffer covers 128 of the 144 host bytes";

  // Keep one kernel alive beyond the teardown to see that release_CL
  // released its own reference only.
  cl_kernel probe = kernel_table[KERNEL_TEST_K].handle;
  // Raises the count from 1 to 2. The teardown should bring it back to 1; the handle then belongs
  // to this test, which releases it below.
  clRetainKernel(probe);
  captured_output t = capture_output([] { EXPECT_EQ(release_CL(), 0); });
  EXPECT_EQ(t.out + t.err, "");
  cl_uint refs = 0;
  clGetKernelInfo(probe, CL_KERNEL_REFERENCE_COUNT, sizeof(refs), &refs, nullptr);
  EXPECT_EQ(refs, 1u);
  clReleaseKernel(probe);
  // The pointers have to be null, not just released, because the second teardown further down
  // would otherwise release the same objects again.
  for (int i = 0; i < MAX_STREAMS; i++) {
    EXPECT_EQ(mystuff.d_ktab[i], nullptr);
    EXPECT_EQ(mystuff.h_ktab[i], nullptr);
  }
  EXPECT_EQ(mystuff.d_RES, nullptr);
  EXPECT_EQ(cl_state.context, nullptr);
  EXPECT_EQ(cl_state.devices, nullptr);
  EXPECT_EQ(cl_state.command_queue, nullptr);
  EXPECT_EQ(cl_state.command_queue_prf, nullptr);
  // A second teardown finds nothing left to release.
  captured_output again = capture_output([] { EXPECT_EQ(release_CL(), 0); });
  EXPECT_EQ(again.out + again.err, "");
}

TEST_F(InitCl, StreamBufferFailureNamesTheTable)
{
  mystuff.verbosity = 0;
  ASSERT_EQ(run(11).rc, 0);
  // Set after init_CL has succeeded, so that just the creation of the stream buffers sees the
  // zero. The first table, index 0, is the one that fails.
  mystuff.threads_per_grid = 0; // a zero-sized buffer is refused
  captured_output o = capture_output([] { EXPECT_EQ(init_CLstreams(&mystuff), 1); });
  EXPECT_EQ(o.out, "Error -61 (Invalid buffer size): clCreateBuffer (h_ktab[0]) \n")
      << "buffer failures go to standard output";
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(mystuff.d_ktab[0], nullptr);
}

TEST_F(InitCl, StreamsNeedAContext)
{
  // run() is not called here, so cl_state still has no context and init_CLstreams has to refuse
  // before it creates a buffer.
  captured_output o = capture_output([] { EXPECT_EQ(init_CLstreams(&mystuff), 1); });
  EXPECT_EQ(o.err, "invalid context.\n");
}

TEST_F(InitCl, DeviceSieveKernelsAndInOrderQueue)
{
  mystuff.verbosity = 0;
  mystuff.sieve_on_gpu = 1;
  init_result r = run(11);
  ASSERT_EQ(r.rc, 0) << r.o.err;
  for (int row = 0; row < NUM_KERNELS; row++) {
    // The device-sieve kernels run from this row to the end of the table. The host-sieve rows
    // before it are not created in this mode.
    const bool made = row >= KERNEL_CALC_BIT_TO_CLEAR;
    EXPECT_EQ(kernel_table[row].handle != nullptr, made) << "row " << row;
  }
  // Starts with all bits set, so a query that wrote nothing could not pass the check for a cleared
  // out-of-order bit.
  cl_command_queue_properties props = ~(cl_command_queue_properties)0;
  ASSERT_EQ(clGetCommandQueueInfo(cl_state.command_queue, CL_QUEUE_PROPERTIES, sizeof(props), &props, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(props & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, 0u)
      << "device-sieve launches rely on the queue keeping their order";

  captured_output o = capture_output([] { EXPECT_EQ(init_CLstreams(&mystuff), 0); });
  EXPECT_EQ(o.err, "");
  EXPECT_NE(mystuff.d_bitarray, nullptr) << "the device-sieve tables are made with the streams";
  EXPECT_NE(mystuff.d_sieve_info, nullptr);
  captured_output t = capture_output([] { EXPECT_EQ(release_CL(), 0); });
  EXPECT_EQ(t.out + t.err, "");
  EXPECT_EQ(mystuff.d_bitarray, nullptr) << "the teardown releases the device-sieve buffers";
}

TEST_F(InitCl, UserOptionsPassedUnaltered)
{
  // The test needs a build that fails because of -O3, and a compiler that accepts the option would
  // give a good build instead.
  if (!compiler_rejects_o3()) GTEST_SKIP() << "this compiler accepts -O3";
  std::snprintf(mystuff.ocl_compile_options, sizeof(mystuff.ocl_compile_options), "-O3 -I. -DVECTOR_SIZE=4");
  // A retry is named in the output from verbosity 2 on, so at this level the missing "without it"
  // shows that none took place.
  mystuff.verbosity = 2;
  init_result r = run(11);
  EXPECT_EQ(r.rc, 1) << "OCLCompileOptions is the user's: no retry without -O3";
  EXPECT_TRUE(contains(r.o.out, "Compiling kernels (build options: \"-O3 -I. -DVECTOR_SIZE=4\").")) << r.o.out;
  EXPECT_FALSE(contains(r.o.out, "without it"));
  EXPECT_FALSE(contains(r.o.out, BUILD_LOG_HEAD)) << "no log for a failure other than -11";
  EXPECT_EQ(r.o.err, "Error -43 (Invalid build options): clBuildProgram\n");
}

} // namespace
