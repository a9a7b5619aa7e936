#include "diag/cltest.h"

#include <CL/cl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "driver/mystuff.h"
#include "engine/kernel_sets.h"
#include "engine/kernel_table.h"
#include "opencl/cl_build.h"
#include "opencl/cl_device_open.h"
#include "opencl/cl_device_plan.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_init.h"
#include "opencl/cl_objects.h"
#include "opencl/cl_state.h"
#include "output/res_dump.h"

namespace {

// Fixed for the test, whatever the settings say.
const char *const CLTEST_BUILD_OPTIONS = "-O3 -I. -DVECTOR_SIZE=4";
// Entries in each stream's k table; at 4 bytes each that makes 4194304 bytes per stream.
const uint32_t CLTEST_THREADS_PER_GRID = 1048576;
// Used for the allocation, the clearing and both transfers of RES alike, so the sizes agree: 32
// words of 4 bytes are 128 bytes.
const int CLTEST_RES_WORDS = 32;

// Lists platform number (1-based) of count: vendor and version.  Returns
// the vendor text in vendor (zero-filled when the query fails).
void cltest_list_platform(cl_platform_id platform, int number, int count, char *vendor, size_t size)
{
  cl_platform_vendor(platform, vendor, size);
  printf("OpenCL Platform %d/%d: %s", number, count, vendor);
  char version[128];
  cl_platform_version(platform, version, sizeof(version));
  printf(", Version: %s\n", version);
}

// The platform of device_number, listing what it looks at; null when none.
cl_platform_id cltest_pick_platform(const cl_device_choice &choice)
{
  cl_uint count = 0;
  if (cl_platform_count(&count) || count == 0) return nullptr;
  std::vector<cl_platform_id> platforms;
  if (cl_platform_list(count, &platforms)) return nullptr;
  cl_platform_id chosen = nullptr;
  char vendor[128];
  if (choice.platform == 0) {
    // -d c / -d g: the platform of the first device of that type.
    std::vector<std::string> vendors(count);
    std::vector<const char *> names(count);
    std::vector<uint32_t> typed(count);
    for (cl_uint i = 0; i < count; i++) {
      cltest_list_platform(platforms[i], (int)i + 1, (int)count, vendor, sizeof(vendor));
      const char *v = vendor;
      if (!choice.first_of_type && cl_pick_vendor_platform(&v, 1) == 0) chosen = platforms[i];
      vendors[i] = vendor;
      names[i] = vendors[i].c_str();
      typed[i] = cl_count_devices(platforms[i], choice.type);
    }
    const int32_t of_type = cl_pick_platform_of_type(names.data(), typed.data(), (int32_t)count,
                                                     choice.type == CL_DEVICE_TYPE_CPU);
    if (choice.first_of_type && of_type >= 0) chosen = platforms[of_type];
  } else if ((cl_uint)choice.platform > count) {
    fprintf(stderr,
            "Error: Only %d platforms found. Cannot use platform %d (bad parameter to option "
            "-d).\n",
            (int)count, choice.platform);
  } else {
    chosen = platforms[choice.platform - 1];
    cltest_list_platform(chosen, choice.platform, (int)count, vendor, sizeof(vendor));
  }
  return chosen;
}

// The casts make each argument the width its format expects, whatever the size of the OpenCL types
// on the platform. Five work-item sizes are printed even when the device reports fewer dimensions;
// the caller has zeroed info, so entries the query leaves alone show as 0.
void cltest_print_device(int number, int count, const device_info_t &info)
{
  printf("Device %d/%d: %s (%s),\ndevice version: %s, driver version: %s\nExtensions: %s\n"
         "Global memory:%llu, Global memory cache: %llu, local memory: %llu, workgroup size: "
         "%llu, Work dimensions: %u[%llu, %llu, %llu, %llu, %llu] , Max clock speed:%u, compute "
         "units:%u\n",
         number, count, info.name, info.vendor, info.version, info.driver_version, info.extensions,
         (unsigned long long)info.global_mem_size, (unsigned long long)info.global_mem_cache_size,
         (unsigned long long)info.local_mem_size, (unsigned long long)info.max_work_group_size,
         (unsigned)info.max_work_item_dimensions, (unsigned long long)info.max_work_item_sizes[0],
         (unsigned long long)info.max_work_item_sizes[1], (unsigned long long)info.max_work_item_sizes[2],
         (unsigned long long)info.max_work_item_sizes[3], (unsigned long long)info.max_work_item_sizes[4],
         (unsigned)info.max_clock_frequency, (unsigned)info.max_compute_units);
}

// Context, device list, device listing and the profiling queue.  Returns
// the build device (null when there is none).
cl_device_id cltest_open_device(int32_t device_number)
{
  const cl_device_choice choice = cl_decode_device_number(device_number);
  cl_platform_id platform = cltest_pick_platform(choice);
  // Only reports: opening a context is still tried with the null platform, and the check on the
  // context below decides whether to go on.
  if (!platform) fprintf(stderr, "Error: No platform found\n");

  cl_device_type type = choice.type;
  bool fell_back = false;
  cl_state.context = cl_open_context(platform, &type, &fell_back);
  if (!cl_state.context) return nullptr;
  // Fills the device list and num_devices from the context, so it has to follow cl_open_context.
  if (cl_fetch_devices(&cl_state)) return nullptr;
  const cl_uint count = cl_state.num_devices;

  // A device part within the list names the one device to show and build
  // for; none, or one beyond the list, shows every device and builds for the
  // first.
  const int32_t d = choice.device;
  if (d >= 1 && (cl_uint)d > count) {
    fprintf(stderr, "Error: Only %d devices found. Cannot use device %d (bad parameter to option -d).\n",
            (int)count, d);
  }
  // With 3 devices, d = 2 gives build = 1 and the loop shows only "Device 2/3". With d = 0 or d =
  // 5 it shows all three and build stays 0. Testing d >= 1 first keeps negative numbers away from
  // the unsigned comparison.
  const bool one = d >= 1 && (cl_uint)d <= count;
  const cl_uint build = one ? (cl_uint)(d - 1) : 0;
  for (cl_uint i = one ? build : 0; i < (one ? build + 1 : count); i++) {
    device_info_t info;
    // Fields that the query does not fill then read as zero instead of leftover stack contents.
    std::memset(&info, 0, sizeof(info));
    cl_query_device_info(cl_state.devices[i], &info, 0);
    cltest_print_device((int)i + 1, (int)count, info);
    // The global keeps the data of the build device only, however many are listed;
    // cl_derive_limits then works on that copy, so it must come after the loop.
    if (i == build) device_info = info;
  }
  cl_derive_limits(&device_info);
  cl_state.device = cl_state.devices[build];

  // The queue properties are planned from what the device offers. This profiling queue is the only
  // one opened here, and cltest_run sends all its commands through it.
  const cl_command_queue_properties offered = cl_device_queue_properties(cl_state.device);
  cl_state.command_queue_prf = cl_open_queue(cl_state.context, cl_state.device,
                                             cl_plan_queues(offered, 0).profiling, "clCreateCommandQueuePrf",
                                             build + 1);
  return cl_state.device;
}

// Program from the kernel file, built with the fixed options; the log and
// the status line are always shown.  Then the host-sieve kernels.
void cltest_build(cl_device_id dev)
{
  // Without the source text there is nothing to build or create; a failed
  // creation leaves no program, and the build says so.
  if (cl_program_from_kernel_file(cl_state.context, &cl_state.program) == 1) return;
  char used[CL_BUILD_OPTIONS_SIZE];
  const cl_int status = cl_build_with_fallback(cl_state.program, dev, CLTEST_BUILD_OPTIONS, 1, mystuff.verbosity,
                                               used, sizeof(used));
  // A nonzero result means no log was printed, and a placeholder block takes its place.
  if (cl_print_build_log(cl_state.program, dev)) {
    printf(" \n\tBUILD OUTPUT\n(no build log)\n \tEND OF BUILD OUTPUT\n");
  }
  print_cl_status(stderr, status, "): clBuildProgram\n");
  // OpenCL creates kernels only from a program that has been built, so this follows the build. It
  // is tried whatever the build status was.
  const cl_kernel_list kernels = kernel_set_list(KERNELS_HOST_SIEVE);
  cl_create_kernels(cl_state.program, &kernels, 1, 0);
}

// The stream buffers as init_CLstreams makes them, but going on after a
// failure, with a 128-byte h_RES and no device-sieve tables.
void cltest_buffers(mystuff_t *ms)
{
  ms->threads_per_grid = CLTEST_THREADS_PER_GRID;
  if (!cl_state.context) fprintf(stderr, "invalid context.\n");
  // Caps the count so that the stream index never goes beyond MAX_STREAMS - 1.
  const uint32_t streams = ms->num_streams < MAX_STREAMS ? ms->num_streams : MAX_STREAMS;
  cl_int status;
  for (uint32_t i = 0; i < streams; i++) {
    ms->stream_status[i] = STREAM_IDLE;
    ms->h_ktab[i] = (uint32_t *)calloc(ms->threads_per_grid, sizeof(uint32_t));
    if (!ms->h_ktab[i]) {
      printf("ERROR: malloc(h_ktab[%d]) failed\n", (int)i);
      // Gives up this stream only; the next ones still get their tables.
      continue;
    }
    ms->d_ktab[i] = cl_host_buffer(cl_state.context, CL_MEM_READ_ONLY,
                                   (size_t)ms->threads_per_grid * sizeof(uint32_t), ms->h_ktab[i], &status);
    if (status != CL_SUCCESS) {
      // Leaves a plain null handle after a failure rather than whatever the call returned.
      ms->d_ktab[i] = nullptr;
      print_cl_statusf(stdout, status, "): clCreateBuffer (h_ktab[%d]) \n", (int)i);
    }
  }
  // One result buffer serves all streams and all runs, in contrast to the k tables.
  ms->h_RES = (uint32_t *)calloc(CLTEST_RES_WORDS, sizeof(uint32_t));
  if (!ms->h_RES) {
    printf("ERROR: malloc(h_RES) failed\n");
    return;
  }
  ms->d_RES = cl_host_buffer(cl_state.context, CL_MEM_READ_WRITE, CLTEST_RES_WORDS * sizeof(uint32_t), ms->h_RES,
                             &status);
  if (status != CL_SUCCESS) {
    ms->d_RES = nullptr;
    print_cl_status(stdout, status, "): clCreateBuffer (d_RES)\n");
  }
}

// Names the argument in the error line, so a failure can be told apart among the six calls. result
// may be null; otherwise it receives the status, success included.
void cltest_set_arg(cl_kernel kernel, cl_uint index, size_t size, const void *value, const char *name,
                    cl_int *result)
{
  cl_int status = clSetKernelArg(kernel, index, size, value);
  if (status != CL_SUCCESS) {
    print_cl_statusf(stdout, status, "): Setting kernel argument. (%s)\n", name);
  }
  if (result) *result = status;
}

// Run j: zero RES, copy it, test_k on j work-items, read RES back, dump it.
void cltest_run(mystuff_t *ms, cl_kernel kernel, int j)
{
  cl_command_queue queue = cl_state.command_queue_prf;
  cl_int status;
  printf("loop %d: \n", j);
  fflush(nullptr);
  // Clears what the previous run read back, so the copy sent to the device starts from zeros and
  // old results do not carry over into this dump.
  if (ms->h_RES) std::memset(ms->h_RES, 0, CLTEST_RES_WORDS * sizeof(uint32_t));

  // The events chain the three commands as write, kernel, read. A null event means its command was
  // not enqueued, and the next one then starts without waiting for it.
  cl_event w = nullptr, k = nullptr, r = nullptr;
  // Does not block, so h_RES must be neither changed nor freed until clFinish below has returned.
  status = clEnqueueWriteBuffer(queue, ms->d_RES, CL_FALSE, 0, CLTEST_RES_WORDS * sizeof(uint32_t), ms->h_RES, 0,
                                nullptr, &w);
  if (status != CL_SUCCESS) {
    w = nullptr;
    print_cl_status(stdout, status, "): Copying h_RES(clEnqueueWriteBuffer)\n");
  }
  // Two dimensions with the second fixed at 1, so run 3 starts 3 x 1 = 3 work-items. The null
  // local size leaves the grouping to the OpenCL implementation.
  const size_t global[2] = {(size_t)j, 1};
  // The wait count and the wait list must agree: OpenCL rejects a count of 0 with a list, or a
  // count of 1 without one. Both therefore depend on the same test of w.
  status = clEnqueueNDRangeKernel(queue, kernel, 2, nullptr, global, nullptr, w ? 1 : 0, w ? &w : nullptr, &k);
  if (status != CL_SUCCESS) {
    k = nullptr;
    print_cl_status(stderr, status, "): Enqueuing kernel(clEnqueueNDRangeKernel)\n");
  }
  status = clEnqueueReadBuffer(queue, ms->d_RES, CL_FALSE, 0, CLTEST_RES_WORDS * sizeof(uint32_t), ms->h_RES,
                               k ? 1 : 0, k ? &k : nullptr, &r);
  if (status != CL_SUCCESS) {
    r = nullptr;
    print_cl_status(stderr, status, "): clEnqueueReadBuffer RES failed. (clEnqueueReadBuffer)\n");
  }
  try {
    // Waits for all three commands. Only after this does h_RES hold the results, and only then are
    // the kernel's profiling times available.
    status = clFinish(queue);
    if (status != CL_SUCCESS) print_cl_status(stderr, status, "): clFinish\n");
  } catch (...) {
    fprintf(stderr, "Exception in clFinish\n");
  }
  if (k) {
    cl_ulong start = 0, end = 0;
    status = cl_event_profile(k, CL_PROFILING_COMMAND_START, &start);
    if (status != CL_SUCCESS) print_cl_status(stderr, status, "): in clGetEventProfilingInfo.(startTime)\n");
    status = cl_event_profile(k, CL_PROFILING_COMMAND_END, &end);
    if (status != CL_SUCCESS) print_cl_status(stderr, status, "): in clGetEventProfilingInfo.(endTime)\n");
  }
  // Each enqueue that succeeded handed over one event reference, given back here once nothing
  // waits on it any more.
  cl_release_event(w, "): Release in event object. (clReleaseEvent)\n");
  cl_release_event(k, "): Release mod event object. (clReleaseEvent)\n");
  cl_release_event(r, "): Release res event object. (clReleaseEvent)\n");

  printf("%d threads: ", j);
  // Lets the dump show 32 zero words when h_RES could not be allocated, instead of reading through
  // a null pointer.
  static const uint32_t no_res[CLTEST_RES_WORDS] = {0};
  print_res_dump(ms->h_RES ? ms->h_RES : no_res);
}

} // namespace

void cl_test(int32_t device_number)
{
  mystuff_t *ms = &mystuff;
  cl_device_id dev = cltest_open_device(device_number);
  cltest_build(dev);
  cltest_buffers(ms);

  // test_k(hi, lo, q, qr, RES, status of the RES argument)
  cl_kernel kernel = kernel_table[KERNEL_TEST_K].handle;
  // Fixed inputs, the same in all ten runs. q is 3 * 2^23 and so exact as a float; qr is slightly
  // less than 1/q, so multiplying by it gives a little less than a true division would. The C
  // types matter too, since sizeof passes their widths on to the kernel arguments.
  const cl_ulong hi = 10, lo = 25, q = 25165824;
  const cl_float qr = 0.9998f / 25165824.0f;
  cltest_set_arg(kernel, 0, sizeof(hi), &hi, "hi", nullptr);
  cltest_set_arg(kernel, 1, sizeof(lo), &lo, "lo", nullptr);
  cltest_set_arg(kernel, 2, sizeof(q), &q, "q", nullptr);
  cltest_set_arg(kernel, 3, sizeof(qr), &qr, "qr", nullptr);
  cl_int res_status = CL_SUCCESS;
  cl_mem res = ms->d_RES;
  // Its status is kept in res_status, which the next call passes to the kernel as an argument of
  // its own. The two calls cannot change places.
  cltest_set_arg(kernel, 4, sizeof(res), &res, "RES", &res_status);
  cltest_set_arg(kernel, 5, sizeof(res_status), &res_status, "status", nullptr);

  // Arguments stay set on a kernel between enqueues, so the ten runs need no further
  // clSetKernelArg calls.
  for (int j = 1; j <= 10; j++) cltest_run(ms, kernel, j);
}
