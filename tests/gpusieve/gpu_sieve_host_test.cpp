// Host side of the device sieve on PoCL: set-up once, the buffers it makes,
// release, the fixed arguments, the "_gs" launch tail and the failure
// messages of every launch.
#include <gtest/gtest.h>

#include <CL/cl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/mystuff.h"
#include "gpusieve/gpu_sieve_launch.h"
#include "gpusieve/gpu_sieve_setup.h"
#include "gpusieve/gpu_sieve_tables.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_state.h"
#include "support/cl_fixture.h"

namespace {

// The sieve code takes its context and queue from the global cl_state, not from parameters, so
// each test that touches the device calls this before anything else.
void use_test_device()
{
  cl_test_env &env = cl_test_device();
  cl_state.context = env.context;
  cl_state.device = env.device;
  cl_state.command_queue = env.queue;
}

// Returns 0 if the query fails. A function with a result cannot use ASSERT, so the failure is
// recorded and the caller's size comparison fails as well.
size_t mem_size(cl_mem mem)
{
  size_t size = 0;
  EXPECT_EQ(clGetMemObjectInfo(mem, CL_MEM_SIZE, sizeof size, &size, nullptr), CL_SUCCESS);
  return size;
}

// Only kernels use these buffers: they must be device memory (no host
// pointer, which on a discrete GPU would keep them behind the bus) and hold
// `expected` (bytes of it) from the start.
void expect_device_buffer(cl_mem mem, const void *expected, size_t bytes, const char *what)
{
  // The queries below need a valid handle, so a null one ends the check here.
  ASSERT_NE(mem, nullptr) << what;
  EXPECT_EQ(mem_size(mem), bytes) << what;
  cl_mem_flags flags = 0;
  void *ptr = nullptr;
  clGetMemObjectInfo(mem, CL_MEM_FLAGS, sizeof flags, &flags, nullptr);
  clGetMemObjectInfo(mem, CL_MEM_HOST_PTR, sizeof ptr, &ptr, nullptr);
  EXPECT_EQ(flags & CL_MEM_USE_HOST_PTR, 0u) << what;
  EXPECT_EQ(flags & CL_MEM_READ_WRITE, (cl_mem_flags)CL_MEM_READ_WRITE) << what;
  EXPECT_EQ(ptr, nullptr) << what;
  std::vector<unsigned char> got(bytes);
  // The read blocks (CL_TRUE), so the bytes are in place when they are compared.
  ASSERT_EQ(clEnqueueReadBuffer(cl_state.command_queue, mem, CL_TRUE, 0, bytes, got.data(), 0, nullptr, nullptr),
            CL_SUCCESS)
      << what;
  EXPECT_EQ(std::memcmp(got.data(), expected, bytes), 0) << what << ": contents";
}

// Builds the whole expected message from the code and its text. The suffix has to start with the
// closing parenthesis: for CL_INVALID_CONTEXT the line is "Error -34 (", the text, then "):
// clCreateBuffer (d_bitarray)".
std::string status_line(const char *lead, int code, const char *suffix)
{
  return std::string(lead) + std::to_string(code) + " (" + cl_error_text(code) + suffix;
}

TEST(GpuSieveHost, SetupOnceBuffersAndRelease)
{
  use_test_device();
  mystuff_init(&mystuff);
  // Set-up runs only once per process as long as this flag stands, so it is cleared here in case
  // an earlier test has set it.
  gpu_sieve_setup_done = 0;
  mystuff.gpu_sieve_size = 4u << 20;
  // Accepted counts are 54 plus 256 for each row, and 2 or 3 rows are not accepted. So 600, which
  // lies between 310 (1 row) and 1078 (4 rows), goes up to 54 + 4 * 256 = 1078.
  mystuff.gpu_sieve_primes = 600; // becomes 1078, R = 4
  ASSERT_EQ(gpu_sieve_setup(&mystuff), 0);
  EXPECT_EQ(mystuff.gpu_sieve_primes, 1078u);
  EXPECT_EQ(gpu_sieve_rows, 4u);
  uint32_t *pinfo = nullptr, *rowinfo = nullptr;
  uint32_t pinfo_bytes = 0, rowinfo_bytes = 0;
  // The same tables are built a second time on the host as the expected contents. The arrays
  // belong to the caller, who frees them.
  gpu_sieve_build_tables(1078, &pinfo, &pinfo_bytes, &rowinfo, &rowinfo_bytes);
  ASSERT_EQ(pinfo_bytes, 9216u);
  ASSERT_EQ(rowinfo_bytes, 67584u + 8 * 1078);
  // The array has one bit per candidate: 4194304 bits are 524288 bytes, all expected to start at
  // zero.
  const std::vector<unsigned char> zeros((4u << 20) / 8, 0);
  expect_device_buffer(mystuff.d_bitarray, zeros.data(), zeros.size(), "d_bitarray");
  expect_device_buffer(mystuff.d_sieve_info, pinfo, pinfo_bytes, "d_sieve_info");
  expect_device_buffer(mystuff.d_calc_bit_to_clear_info, rowinfo, rowinfo_bytes, "d_calc_bit_to_clear_info");
  free(pinfo);
  free(rowinfo);

  // A second call builds nothing, even with another prime count.
  cl_mem before = mystuff.d_sieve_info;
  // 82486 primes would mean 322 rows. If set-up took the new count over, gpu_sieve_rows would no
  // longer fit the tables already on the device.
  mystuff.gpu_sieve_primes = 82486;
  testing::internal::CaptureStdout();
  EXPECT_EQ(gpu_sieve_setup(&mystuff), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(mystuff.d_sieve_info, before);
  EXPECT_EQ(gpu_sieve_rows, 4u);

  // Release must also clear the handles, or a later use would reach freed buffers.
  EXPECT_EQ(gpu_sieve_release(&mystuff), 0);
  EXPECT_EQ(mystuff.d_bitarray, nullptr);
  EXPECT_EQ(mystuff.d_sieve_info, nullptr);
  EXPECT_EQ(mystuff.d_calc_bit_to_clear_info, nullptr);
}

TEST(GpuSieveHost, FailedBufferIsReportedAndNotRetried)
{
  use_test_device();
  mystuff_init(&mystuff);
  gpu_sieve_setup_done = 0;
  cl_context saved = cl_state.context;
  // Without a context the first clCreateBuffer fails, so the message names d_bitarray. Only EXPECT
  // is used until the context is put back, so a mismatch cannot leave cl_state broken for later
  // tests.
  cl_state.context = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(gpu_sieve_setup(&mystuff), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            status_line("Error ", CL_INVALID_CONTEXT, "): clCreateBuffer (d_bitarray)\n"));
  cl_state.context = saved;
  // The context is good again, so a retry would create the buffers. A return of 0 with
  // d_sieve_info still null shows that the failed attempt counted as done; callers must act on the
  // first result. Release has to cope with this state too.
  EXPECT_EQ(gpu_sieve_setup(&mystuff), 0) << "a failed set-up is not retried";
  EXPECT_EQ(mystuff.d_sieve_info, nullptr);
  EXPECT_EQ(gpu_sieve_release(&mystuff), 0);
}

// The count is n / 65536 rounded up, at least 1 and at most the array size / 65536. For example
// 46195380 / 65536 is 704.9, so 705 groups, while 2^40 with a 4 Mi bit array is held to 4194304 /
// 65536 = 64. As 2^40 does not fit 32 bits, those rows also catch a truncated n, which would give
// 1.
TEST(GpuSieveHost, SegmentCounts)
{
  struct {
    uint32_t sieve_size;
    uint64_t n;
    uint32_t groups;
    const char *guards;
  } cases[] = {
      {64u << 20, 310042951680ull, 1024, "a full chunk sieves the whole array"},
      {64u << 20, 46195380, 705, "short last chunk: distance in k, rounded up"},
      {64u << 20, 65536, 1, "exact multiple of the segment is not rounded up"},
      {64u << 20, 65537, 2, "one bit beyond a segment needs another"},
      {64u << 20, 0, 1, "a one-member last chunk still gets its bits sieved"},
      {4u << 20, 1ull << 40, 64, "limited by the array, not by n"},
      {128u << 20, 1ull << 40, 2048, "largest array"},
  };
  // A local structure is enough, as the count needs only the array size and n.
  mystuff_t ms;
  mystuff_init(&ms);
  for (const auto &c : cases) {
    ms.gpu_sieve_size = c.sieve_size;
    EXPECT_EQ(gpu_sieve_segments(&ms, c.n), c.groups) << c.guards;
  }
}

// A stand-in with the argument list of the "_gs" kernels: group 0 reports
// the values it received, every group counts itself.
const char *FAKE_GS_SOURCE = R"CL(
__kernel void fake_gs(uint exponent, uint k_base, __global uint *bit_array, uint processing_size,
                      __local uint *smem, uint shiftcount, uint b_in, __global uint *res,
                      int bit_max65, uint shared_mem_required)
{
  smem[get_local_id(0)] = get_local_id(0);
  barrier(CLK_LOCAL_MEM_FENCE);
  if (get_local_id(0) != 0) return;
  atomic_inc(&res[0]);
  if (get_group_id(0) != 0) return;
  res[1] = exponent; res[2] = k_base; res[3] = bit_array[0]; res[4] = processing_size;
  res[5] = shiftcount; res[6] = b_in; res[7] = (uint)bit_max65; res[8] = shared_mem_required;
  res[9] = get_local_size(0); res[10] = smem[255];
}
)CL";

TEST(GpuSieveHost, LaunchGsKernelBindsOncePerClass)
{
  use_test_device();
  cl_program program = cl_test_program_from_source(FAKE_GS_SOURCE, "");
  ASSERT_NE(program, nullptr);
  cl_int status = CL_SUCCESS;
  cl_kernel kernel = clCreateKernel(program, "fake_gs", &status);
  ASSERT_EQ(status, CL_SUCCESS);

  mystuff_init(&mystuff);
  // The first word is a marker that proves which buffer arrived as argument 2. The result words
  // start at zero because the kernel counts its groups in res[0].
  uint32_t bits[4] = {0xC0FFEEu, 0, 0, 0};
  uint32_t res[32] = {0};
  mystuff.d_bitarray = clCreateBuffer(cl_state.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, sizeof bits,
                                      bits, &status);
  mystuff.d_RES = clCreateBuffer(cl_state.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, sizeof res, res,
                                 &status);
  mystuff.exponent = 66362159;
  mystuff.gpu_sieve_processing_size = 16384;
  mystuff.stage_bit_max = 69;
  // Arguments 1 and 6 are set by the test itself. The launch must leave them alone, so 77 and 88
  // have to come through.
  uint32_t k_base = 77, b_in = 88;
  clSetKernelArg(kernel, 1, sizeof k_base, &k_base);
  clSetKernelArg(kernel, 6, sizeof b_in, &b_in);

  ASSERT_EQ(launch_gs_kernel(kernel, 4096, 7208, 19, true), 0);
  // The second chunk of the class binds nothing: a changed exponent must not
  // reach the kernel.
  mystuff.exponent = 3;
  // Group 0 of this launch writes its values over those of the first, so a rebound exponent would
  // show up as 3 in res[1].
  ASSERT_EQ(launch_gs_kernel(kernel, 1, 7208, 19, false), 0);
  ASSERT_EQ(clFinish(cl_state.command_queue), CL_SUCCESS);
  ASSERT_EQ(clEnqueueReadBuffer(cl_state.command_queue, mystuff.d_RES, CL_TRUE, 0, sizeof res, res, 0, nullptr,
                                nullptr),
            CL_SUCCESS);
  EXPECT_EQ(res[0], 4097u) << "4096 groups, then 1";
  EXPECT_EQ(res[1], 66362159u);
  EXPECT_EQ(res[2], 77u);
  EXPECT_EQ(res[3], 0xC0FFEEu) << "argument 2 is d_bitarray";
  EXPECT_EQ(res[4], 16384u);
  EXPECT_EQ(res[5], 19u);
  EXPECT_EQ(res[6], 88u);
  // The result word is unsigned, but the value is signed: 69 - 65 = 4 here, and it is negative for
  // stages that end below 2^65.
  EXPECT_EQ((int32_t)res[7], 4) << "bit_max65 = stage_bit_max - 65";
  EXPECT_EQ(res[8], 7208u);
  EXPECT_EQ(res[9], 256u);
  // Work item 255 wrote this word and item 0 read it after the barrier, so the whole group shares
  // one local block.
  EXPECT_EQ(res[10], 255u) << "the local block holds 256 words";

  clReleaseMemObject(mystuff.d_bitarray);
  clReleaseMemObject(mystuff.d_RES);
  // mystuff is global and outlives this test, so it must not keep released handles.
  mystuff.d_bitarray = mystuff.d_RES = nullptr;
  clReleaseKernel(kernel);
}

// Drives each launch step into failure and compares the complete message and its stream. Null
// kernels make clSetKernelArg fail, and a kernel with unset arguments makes the enqueue fail.
TEST(GpuSieveHost, FailureMessages)
{
  use_test_device();
  mystuff_init(&mystuff);
  mystuff.exponent = 66362159;
  const gpu_sieve_kernel_set no_kernels = {nullptr, nullptr, nullptr};
  gpu_sieve_kernels = no_kernels;
  const int bad = CL_INVALID_KERNEL;
  // A kernel whose arguments were never set: its enqueue fails.
  static cl_kernel unset = nullptr;
  cl_program program = cl_test_program_from_source(
      "__kernel void unset_args(__global uint *a, uint b) { a[0] = b; }", "");
  ASSERT_NE(program, nullptr);
  unset = clCreateKernel(program, "unset_args", nullptr);
  ASSERT_NE(unset, nullptr);
  const int unset_args = CL_INVALID_KERNEL_ARGS;

  // The rows run in order and share global state, so a row that depends on a cached binding sets
  // it first. Binding errors of the sieve's own kernels go to stdout, enqueue errors and all
  // errors of the "_gs" launch to stderr.
  struct {
    const char *step;
    int (*call)();
    bool to_stderr;
    std::string expected;
  } cases[] = {
      {"CalcModularInverses argument 0", [] { return gpu_sieve_prepare_exponent(&mystuff); }, false,
       status_line("Error ", bad, "): Setting kernel argument. (exponent)\n")},
      {"CalcBitToClear argument 0 on a new exponent",
       [] {
         // 0 differs from the current exponent, so argument 0 has to be bound again and is the
         // first to fail.
         gpu_sieve_bound_exponent = 0;
         return gpu_sieve_prepare_class(4620);
       },
       false, status_line("Error ", bad, "): Setting kernel argument. (exp)\n")},
      {"CalcBitToClear argument 1 when the exponent is bound",
       [] {
         // With the exponent marked as bound, argument 0 is skipped and the failure moves on to
         // k_min.
         gpu_sieve_bound_exponent = mystuff.exponent;
         return gpu_sieve_prepare_class(4620);
       },
       false, status_line("Error ", bad, "): Setting kernel argument. (k_min)\n")},
      {"SegSieve argument 2 on first use",
       [] {
         // No row count equals -1, so the count must be bound and that step fails.
         gpu_sieve_bound_rows = -1;
         return gpu_sieve_run(&mystuff, 1);
       },
       false, status_line("Error ", bad, "): Setting kernel argument. (gpu_sieve_rows)\n")},
      {"SegSieve enqueue when the row count is bound",
       [] {
         // A matching count skips the binding, so the call gets as far as the enqueue.
         gpu_sieve_bound_rows = gpu_sieve_rows;
         gpu_sieve_kernels.seg_sieve = unset;
         int r = gpu_sieve_run(&mystuff, 1);
         // Back to null, so that the kernel does not stay in the global set after this row.
         gpu_sieve_kernels.seg_sieve = nullptr;
         return r;
       },
       true, status_line("Error ", unset_args, "): Enqueuing kernel(clEnqueueNDRangeKernel)\n")},
      {"_gs argument 0", [] { return launch_gs_kernel(nullptr, 1, 7208, 19, true); }, true,
       status_line("Error ", bad, "): Setting kernel argument. (exponent)\n")},
      {"_gs enqueue later in the class", [] { return launch_gs_kernel(unset, 1, 7208, 19, false); }, true,
       status_line("Error ", unset_args, "): Enqueuing kernel(clEnqueueNDRangeKernel)\n")},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = c.call();
    // Both captures end before the checks, so failure reports are not swallowed and the next row
    // can start new ones.
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1) << c.step;
    EXPECT_EQ(c.to_stderr ? err : out, c.expected) << c.step;
    EXPECT_EQ(c.to_stderr ? out : err, "") << c.step;
  }
  // The failed k_min binding must not have dropped the record of the bound exponent.
  EXPECT_EQ(gpu_sieve_bound_exponent, mystuff.exponent);

  // Fixed arguments: the first failing binding names its buffer.
  testing::internal::CaptureStdout();
  // The exact match also shows that binding stops at the first error, as a second message would
  // differ.
  EXPECT_EQ(gpu_sieve_bind_fixed_args(no_kernels), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            status_line("Error ", bad, "): Setting kernel argument. (d_calc_bit_to_clear_info)\n"));
  clReleaseKernel(unset);
}

} // namespace
