#include "opencl/cl_init.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/mystuff.h"
#include "opencl/cl_build.h"
#include "opencl/cl_error_text.h"

cl_device_choice cl_decode_device_number(int32_t device_number)
{
  cl_device_choice c;
  if (device_number < 0) {
    c.type = CL_DEVICE_TYPE_CPU;
    c.platform = 0;
    c.device = 0;
  } else {
    c.type = CL_DEVICE_TYPE_GPU;
    c.platform = device_number > 10 ? device_number / 10 : 0;
    c.device = device_number % 10;
  }
  return c;
}

int32_t cl_pick_vendor_platform(const char *const *vendors, int32_t count)
{
  int32_t chosen = -1;
  for (int32_t i = 0; i < count; i++) {
    if (std::strcmp(vendors[i], CL_PREFERRED_VENDOR) == 0) chosen = i;
  }
  return chosen;
}

uint64_t cl_max_threads_per_grid(const uint64_t *sizes, uint32_t dims)
{
  const uint32_t last = dims < 5 ? dims : 5;
  uint64_t product = sizes[0];
  for (uint32_t j = 1; j < last; j++) {
    if (sizes[j] != 0) product *= sizes[j];
  }
  return product;
}

int cl_warn_without_atomics(const char *extensions)
{
  // The kernels count factors with a global 32-bit atomic add.
  if (std::strstr(extensions, "global_int32_base_atomics")) return 0;
  printf("\nWARNING: Device does not support atomic operations. This may lead to errors\n"
         "         when multiple factors are found in the same block. Possible errors\n"
         "         include reporting just one of the factors, or (less likely) scrambled\n"
         "         factors. If the reported factor(s) are not accepted by primenet,\n"
         "         please re-run this test on the CPU, or on a GPU with atomics.\n");
  return 1;
}

int cl_warn_host_sieve_on_cpu(cl_device_type type, int32_t sieve_on_gpu)
{
  // On a CPU device the host sieve is one thread feeding all the cores.
  if (!(type & CL_DEVICE_TYPE_CPU) || sieve_on_gpu == 1) return 0;
  printf("\nWARNING: SieveOnGPU=0 on a CPU device: the device sieve (SieveOnGPU=1) is faster there.\n");
  return 1;
}

void cl_derive_limits(device_info_t *info)
{
  info->max_threads_per_block = info->max_work_item_sizes[0];
  uint32_t dims = info->max_work_item_dimensions;
  if (dims > 10) dims = 10;
  info->max_threads_per_grid = cl_max_threads_per_grid(info->max_work_item_sizes, dims);
}

namespace {

// One device query: the parameter, where it goes, its room and the suffix
// of its failure line.
struct cl_device_query {
  cl_device_info param;
  size_t offset;
  size_t size;
  const char *suffix;
};

#define CL_QUERY(param, field, suffix)                                                     \
  {param, offsetof(device_info_t, field), sizeof(((device_info_t *)nullptr)->field), suffix}

// The thirteen queries, in the order they are issued.
const cl_device_query CL_DEVICE_QUERIES[] = {
    CL_QUERY(CL_DEVICE_NAME, name, "): clGetContextInfo(CL_DEVICE_NAME)\n"),
    CL_QUERY(CL_DEVICE_VERSION, version, "): clGetContextInfo(CL_DEVICE_VERSION)\n"),
    CL_QUERY(CL_DEVICE_VENDOR, vendor, "): clGetContextInfo(CL_DEVICE_VENDOR)\n"),
    CL_QUERY(CL_DRIVER_VERSION, driver_version, "): clGetContextInfo(CL_DRIVER_VERSION)\n"),
    CL_QUERY(CL_DEVICE_EXTENSIONS, extensions, "): clGetContextInfo(CL_DEVICE_EXTENSIONS)\n"),
    CL_QUERY(CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, global_mem_cache_size,
             "): clGetContextInfo(CL_DEVICE_GLOBAL_MEM_CACHE_SIZE)\n"),
    CL_QUERY(CL_DEVICE_GLOBAL_MEM_SIZE, global_mem_size,
             "): clGetContextInfo(CL_DEVICE_GLOBAL_MEM_SIZE)\n"),
    CL_QUERY(CL_DEVICE_MAX_CLOCK_FREQUENCY, max_clock_frequency,
             "): clGetContextInfo(CL_DEVICE_MAX_CLOCK_FREQUENCY)\n"),
    CL_QUERY(CL_DEVICE_MAX_COMPUTE_UNITS, max_compute_units,
             "): clGetContextInfo(CL_DEVICE_MAX_COMPUTE_UNITS)\n"),
    CL_QUERY(CL_DEVICE_MAX_WORK_GROUP_SIZE, max_work_group_size,
             "): clGetContextInfo(CL_DEVICE_MAX_WORK_GROUP_SIZE)\n"),
    CL_QUERY(CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, max_work_item_dimensions,
             "): clGetContextInfo(CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS)\n"),
    CL_QUERY(CL_DEVICE_MAX_WORK_ITEM_SIZES, max_work_item_sizes,
             "): clGetContextInfo(CL_DEVICE_MAX_WORK_ITEM_SIZES)\n"),
    CL_QUERY(CL_DEVICE_LOCAL_MEM_SIZE, local_mem_size,
             "): clGetContextInfo(CL_DEVICE_LOCAL_MEM_SIZE)\n"),
};

// The work-item sizes are read straight into the uint64 array, which holds
// size_t values only where size_t is 64 bits wide.
static_assert(sizeof(size_t) == sizeof(uint64_t), "64-bit host expected");

} // namespace

int cl_query_device_info(cl_device_id dev, device_info_t *info, int stop_early)
{
  int failed = 0;
  char *base = reinterpret_cast<char *>(info);
  for (const cl_device_query &q : CL_DEVICE_QUERIES) {
    cl_int status = clGetDeviceInfo(dev, q.param, q.size, base + q.offset, nullptr);
    if (status != CL_SUCCESS) {
      print_cl_status(stderr, status, q.suffix);
      failed = 1;
      if (stop_early) return 1;
    }
  }
  // Text fields are zero-terminated by OpenCL; make sure even so.
  info->name[sizeof(info->name) - 1] = '\0';
  info->version[sizeof(info->version) - 1] = '\0';
  info->vendor[sizeof(info->vendor) - 1] = '\0';
  info->driver_version[sizeof(info->driver_version) - 1] = '\0';
  info->extensions[sizeof(info->extensions) - 1] = '\0';
  return failed;
}

int init_CL(int32_t device_number)
{
  mystuff_t *ms = &mystuff;
  const cl_device_choice choice = cl_decode_device_number(device_number);
  cl_device_type type = choice.type;
  cl_int status;

  if (ms->verbosity >= 1) {
    printf("Select device - ");
    fflush(nullptr);
  }
  cl_uint num_platforms = 0;
  status = clGetPlatformIDs(0, nullptr, &num_platforms);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): clGetPlatformsIDs(num)\n");
    return 1;
  }
  if (device_number < 0 && ms->verbosity >= 1) {
    printf("(CPU) - ");
    fflush(nullptr);
  }
  if (num_platforms == 0) {
    fprintf(stderr, "Error: No platform found\n");
    return 1;
  }
  cl_platform_id *platforms = (cl_platform_id *)calloc(num_platforms, sizeof(cl_platform_id));
  if (!platforms) {
    fprintf(stderr, "Error: Out of memory.\n");
    return 1;
  }
  status = clGetPlatformIDs(num_platforms, platforms, nullptr);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): clGetPlatformsIDs\n");
    free(platforms);
    return 1;
  }

  cl_platform_id platform = nullptr;
  if (choice.platform == 0) {
    // The vendor text must equal CL_PREFERRED_VENDOR exactly; the last
    // platform that qualifies wins.
    for (cl_uint i = 0; i < num_platforms; i++) {
      char vendor[128] = {0};
      status = clGetPlatformInfo(platforms[i], CL_PLATFORM_VENDOR, sizeof(vendor), vendor, nullptr);
      if (status != CL_SUCCESS) {
        print_cl_status(stderr, status, "): clGetPlatformInfo(VENDOR)\n");
        free(platforms);
        return 1;
      }
      vendor[sizeof(vendor) - 1] = '\0';
      const char *v = vendor;
      if (cl_pick_vendor_platform(&v, 1) == 0) platform = platforms[i];
    }
    if (!platform) {
      fprintf(stderr, "Error: No platform found\n");
      free(platforms);
      return 1;
    }
  } else {
    if ((cl_uint)choice.platform > num_platforms) {
      fprintf(stderr,
              "Error: Only %d platforms found. Cannot use platform %d (bad parameter to option "
              "-d).\n",
              (int)num_platforms, choice.platform);
      free(platforms);
      return 1;
    }
    platform = platforms[choice.platform - 1];
  }
  free(platforms);

  cl_context_properties props[3] = {CL_CONTEXT_PLATFORM, (cl_context_properties)platform, 0};
  cl_state.context = clCreateContextFromType(props, type, nullptr, nullptr, &status);
  if (status == CL_DEVICE_NOT_FOUND) {
    if (cl_state.context) clReleaseContext(cl_state.context);
    printf("GPU not found, fallback to CPU.\n");
    type = CL_DEVICE_TYPE_CPU;
    cl_state.context = clCreateContextFromType(props, type, nullptr, nullptr, &status);
    if (status != CL_SUCCESS) {
      print_cl_status(stderr, status, "): clCreateContextFromType(CPU)\n");
      return 1;
    }
  } else if (status != CL_SUCCESS) {
    // The first attempt is reported as the GPU attempt even when -d c
    // asked for a CPU context.
    print_cl_status(stderr, status, "): clCreateContextFromType(GPU)\n");
    return 1;
  }

  cl_uint num_devices = 0;
  status = clGetContextInfo(cl_state.context, CL_CONTEXT_NUM_DEVICES, sizeof(num_devices),
                            &num_devices, nullptr);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status,
                    "): clGetContextInfo(CL_CONTEXT_NUM_DEVICES) - assuming one device\n");
    num_devices = 1;
  }
  size_t list_size = 0;
  status = clGetContextInfo(cl_state.context, CL_CONTEXT_DEVICES, 0, nullptr, &list_size);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): clGetContextInfo(numdevs)\n");
    return 1;
  }
  if (list_size == 0) {
    fprintf(stderr, "Error: no devices.\n");
    return 1;
  }
  cl_state.devices = (cl_device_id *)calloc(list_size / sizeof(cl_device_id) + 1,
                                            sizeof(cl_device_id));
  if (!cl_state.devices) {
    fprintf(stderr, "Error: Out of memory.\n");
    return 1;
  }
  status = clGetContextInfo(cl_state.context, CL_CONTEXT_DEVICES, list_size, cl_state.devices,
                            nullptr);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): clGetContextInfo(devices)\n");
    return 1;
  }
  // Never index beyond the list actually fetched, whatever the count said.
  const cl_uint listed = (cl_uint)(list_size / sizeof(cl_device_id));
  if (num_devices > listed) num_devices = listed;
  if (num_devices == 0) num_devices = 1; // the list holds at least one device
  cl_state.num_devices = num_devices;

  const int32_t d = choice.device;
  if (d >= 1 && (cl_uint)d > num_devices) {
    fprintf(stderr,
            "Error: Only %d devices found. Cannot use device %d (bad parameter to option -d).\n",
            (int)num_devices, d);
    return 1;
  }
  const cl_uint chosen = d >= 1 ? (cl_uint)(d - 1) : 0;
  cl_state.device = cl_state.devices[chosen];

  if (ms->verbosity >= 1) {
    printf("Get device info - ");
    fflush(stdout);
  }
  // Without a device part every device is queried (a failing one ends the
  // start-up), but device_info keeps the chosen first device's properties,
  // since the queues and the program build use that device.
  const cl_uint first = d >= 1 ? chosen : 0;
  const cl_uint last = d >= 1 ? chosen : num_devices - 1;
  for (cl_uint i = first; i <= last; i++) {
    device_info_t info;
    std::memset(&info, 0, sizeof(info));
    if (cl_query_device_info(cl_state.devices[i], &info, 1)) return 1;
    if (i == chosen) device_info = info;
  }

  cl_warn_without_atomics(device_info.extensions);
  cl_derive_limits(&device_info);

  // The device-sieve launches carry no events and rely on queue order, so
  // with the device sieve the queue must execute in order.
  const cl_command_queue_properties queue_props =
      ms->sieve_on_gpu == 1 ? 0 : CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
  cl_state.command_queue = clCreateCommandQueue(cl_state.context, cl_state.device, queue_props,
                                                &status);
  if (status != CL_SUCCESS) {
    print_cl_statusf(stderr, status, "): clCreateCommandQueue(dev#%u)\n", chosen + 1);
    return 1;
  }
  cl_state.command_queue_prf = clCreateCommandQueue(
      cl_state.context, cl_state.device,
      CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE, &status);
  if (status != CL_SUCCESS) {
    print_cl_statusf(stderr, status, "): clCreateCommandQueuePrf(dev#%u)\n", chosen + 1);
    return 1;
  }
  return cl_build_program(ms);
}
