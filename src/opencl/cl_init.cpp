#include "opencl/cl_init.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "driver/mystuff.h"
#include "opencl/cl_build.h"
#include "opencl/cl_device_open.h"
#include "opencl/cl_device_plan.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_run_parts.h"

cl_device_choice cl_decode_device_number(int32_t device_number)
{
  cl_device_choice c;
  c.first_of_type = device_number < 0 || device_number == CL_DEVICE_NUMBER_FIRST_GPU;
  if (c.first_of_type) {
    c.type = device_number < 0 ? CL_DEVICE_TYPE_CPU : CL_DEVICE_TYPE_GPU;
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

cl_int cl_read_device_text(cl_device_info_fn get, cl_device_id dev, cl_device_info param, char **text)
{
  *text = nullptr;
  size_t size = 0;
  cl_int status = get(dev, param, 0, nullptr, &size);
  if (status != CL_SUCCESS) return status;
  char *buf = (char *)calloc(size + 1, 1);
  if (!buf) return CL_OUT_OF_HOST_MEMORY;
  status = get(dev, param, size, buf, nullptr);
  if (status != CL_SUCCESS) {
    free(buf);
    return status;
  }
  buf[size] = '\0';
  *text = buf;
  return CL_SUCCESS;
}

namespace {

// One device query: the parameter, where it goes, its room and the suffix
// of its failure line.
struct cl_device_query {
  cl_device_info param;
  size_t offset;
  size_t size;
  const char *suffix;
  bool text; // read size-first and kept up to the field's room
};

#define CL_QUERY(param, field, suffix)                                                              \
  {                                                                                                 \
    param, offsetof(device_info_t, field), sizeof(((device_info_t *)nullptr)->field), suffix, false \
  }
#define CL_TEXT_QUERY(param, field, suffix)                                                        \
  {                                                                                                \
    param, offsetof(device_info_t, field), sizeof(((device_info_t *)nullptr)->field), suffix, true \
  }

// The thirteen queries, in the order they are issued.
const cl_device_query CL_DEVICE_QUERIES[] = {
    CL_TEXT_QUERY(CL_DEVICE_NAME, name, "): clGetContextInfo(CL_DEVICE_NAME)\n"),
    CL_TEXT_QUERY(CL_DEVICE_VERSION, version, "): clGetContextInfo(CL_DEVICE_VERSION)\n"),
    CL_TEXT_QUERY(CL_DEVICE_VENDOR, vendor, "): clGetContextInfo(CL_DEVICE_VENDOR)\n"),
    CL_TEXT_QUERY(CL_DRIVER_VERSION, driver_version, "): clGetContextInfo(CL_DRIVER_VERSION)\n"),
    CL_TEXT_QUERY(CL_DEVICE_EXTENSIONS, extensions, "): clGetContextInfo(CL_DEVICE_EXTENSIONS)\n"),
    CL_QUERY(CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, global_mem_cache_size,
             "): clGetContextInfo(CL_DEVICE_GLOBAL_MEM_CACHE_SIZE)\n"),
    CL_QUERY(CL_DEVICE_GLOBAL_MEM_SIZE, global_mem_size, "): clGetContextInfo(CL_DEVICE_GLOBAL_MEM_SIZE)\n"),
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
    CL_QUERY(CL_DEVICE_LOCAL_MEM_SIZE, local_mem_size, "): clGetContextInfo(CL_DEVICE_LOCAL_MEM_SIZE)\n"),
};

// The work-item sizes are read straight into the uint64 array, which holds
// size_t values only where size_t is 64 bits wide.
static_assert(sizeof(size_t) == sizeof(uint64_t), "64-bit host expected");

// Reads the text query q of dev, whatever its length, into its field
// (cut to the field's room).
cl_int cl_query_text_field(cl_device_id dev, const cl_device_query &q, char *field)
{
  char *text = nullptr;
  const cl_int status = cl_read_device_text(clGetDeviceInfo, dev, q.param, &text);
  if (status != CL_SUCCESS) return status;
  snprintf(field, q.size, "%s", text);
  free(text);
  return CL_SUCCESS;
}

} // namespace

int cl_query_device_info(cl_device_id dev, device_info_t *info, int stop_early)
{
  int failed = 0;
  char *base = reinterpret_cast<char *>(info);
  for (const cl_device_query &q : CL_DEVICE_QUERIES) {
    cl_int status = q.text ? cl_query_text_field(dev, q, base + q.offset)
                           : clGetDeviceInfo(dev, q.param, q.size, base + q.offset, nullptr);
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

namespace {

// What the steps of init_CL hand on to each other.
struct cl_open_state {
  cl_device_choice choice;
  cl_device_type type; // the type the context is opened with
  cl_platform_id platform;
  cl_uint platform_index; // 0-based
  int pick_how;           // CL_PICK_...
  bool fell_back;         // no GPU: a CPU context was opened instead
  cl_uint chosen;         // 0-based index of the device in the context
};

// -d c / -d g: the platform of the first device of the type asked for.
int cl_take_platform_of_type(const std::vector<cl_platform_id> &platforms,
                             const std::vector<std::string> &vendors, cl_open_state *st)
{
  const cl_uint count = (cl_uint)platforms.size();
  std::vector<const char *> names(count);
  std::vector<uint32_t> devices(count);
  for (cl_uint i = 0; i < count; i++) {
    names[i] = vendors[i].c_str();
    devices[i] = cl_count_devices(platforms[i], st->choice.type);
  }
  const bool cpu = st->choice.type == CL_DEVICE_TYPE_CPU;
  const int32_t found = cl_pick_platform_of_type(names.data(), devices.data(), (int32_t)count, cpu);
  if (found < 0) {
    fprintf(stderr, "Error: No %s device found on any platform (option -d %s).\n", cpu ? "CPU" : "GPU",
            cpu ? "c" : "g");
    return 1;
  }
  st->platform_index = (cl_uint)found;
  st->pick_how = CL_PICK_VENDOR;
  return 0;
}

// Without a platform part: the vendor's platform, else (with no device
// part either) the first platform with a GPU, else with any device.
int cl_pick_platform_by_vendor(const std::vector<cl_platform_id> &platforms, cl_open_state *st)
{
  // The vendor text must equal CL_PREFERRED_VENDOR exactly; the last
  // platform that qualifies wins.
  const cl_uint count = (cl_uint)platforms.size();
  std::vector<std::string> vendors(count);
  std::vector<cl_platform_view> views(count);
  for (cl_uint i = 0; i < count; i++) {
    char vendor[128];
    if (cl_platform_vendor(platforms[i], vendor, sizeof(vendor)) != CL_SUCCESS) return 1;
    vendors[i] = vendor;
    views[i] = {vendors[i].c_str(), 0, 0};
  }
  if (st->choice.first_of_type) return cl_take_platform_of_type(platforms, vendors, st);
  cl_default_pick pick = cl_pick_default_device(views.data(), (int32_t)count);
  // Without any -d (or -d 10, the same request) and without the vendor's
  // platform, any platform's first GPU, else its first device, will do.
  const bool any_device = st->choice.type == CL_DEVICE_TYPE_GPU && st->choice.device == 0;
  if (pick.how == CL_PICK_NONE && any_device) {
    for (cl_uint i = 0; i < count; i++) {
      views[i].gpus = cl_count_devices(platforms[i], CL_DEVICE_TYPE_GPU);
      views[i].devices = cl_count_devices(platforms[i], CL_DEVICE_TYPE_ALL);
    }
    pick = cl_pick_default_device(views.data(), (int32_t)count);
  }
  if (pick.how == CL_PICK_NONE) {
    fprintf(stderr, "Error: No platform found\n");
    return 1;
  }
  st->platform_index = (cl_uint)pick.platform;
  st->pick_how = pick.how;
  if (pick.how != CL_PICK_VENDOR) {
    st->type = pick.type;
    if (pick.how == CL_PICK_FIRST_GPU)
      printf("No platform of vendor \"" CL_PREFERRED_VENDOR "\" found, using the first GPU of "
             "any platform.\n");
    else
      printf("No platform of vendor \"" CL_PREFERRED_VENDOR "\" and no GPU found, using the "
             "first device of any platform.\n");
  }
  return 0;
}

// Step 1: the platform, by number or by vendor.
int cl_choose_platform(const mystuff_t *ms, int32_t device_number, cl_open_state *st)
{
  cl_uint count = 0;
  if (cl_platform_count(&count)) return 1;
  if (device_number < 0 && ms->verbosity >= 1) {
    printf("(CPU) - ");
    fflush(nullptr);
  }
  if (count == 0) {
    fprintf(stderr, "Error: No platform found\n");
    return 1;
  }
  std::vector<cl_platform_id> platforms;
  if (cl_platform_list(count, &platforms)) return 1;
  if (st->choice.platform == 0) {
    if (cl_pick_platform_by_vendor(platforms, st)) return 1;
  } else {
    if ((cl_uint)st->choice.platform > count) {
      fprintf(stderr,
              "Error: Only %d platforms found. Cannot use platform %d (bad parameter to option "
              "-d).\n",
              (int)count, st->choice.platform);
      return 1;
    }
    st->platform_index = (cl_uint)st->choice.platform - 1;
  }
  st->platform = platforms[st->platform_index];
  return 0;
}

// Step 2: the context and its device list.
int cl_open_context_devices(cl_open_state *st)
{
  cl_state.context = cl_open_context(st->platform, &st->type, &st->fell_back);
  if (!cl_state.context) return 1;
  if (cl_fetch_devices(&cl_state)) return 1;
  if (cl_state.num_devices == 0) cl_state.num_devices = 1; // the list holds at least one device
  return 0;
}

// Step 3: the device of the -d value, and the line that says which one a
// fallback took.
int cl_choose_device(cl_open_state *st)
{
  const int32_t d = st->choice.device;
  if (d >= 1 && (cl_uint)d > cl_state.num_devices) {
    fprintf(stderr, "Error: Only %d devices found. Cannot use device %d (bad parameter to option -d).\n",
            (int)cl_state.num_devices, d);
    return 1;
  }
  st->chosen = d >= 1 ? (cl_uint)(d - 1) : 0;
  cl_state.device = cl_state.devices[st->chosen];
  // Says which device the run now uses: right below the fallback note, or
  // after the note on a platform taken in place of the preferred vendor's.
  char lead[96];
  if (st->fell_back) {
    std::snprintf(lead, sizeof lead, "         Using CPU device %u of the platform instead: ", st->chosen + 1);
    cl_print_device_taken(lead, cl_state.device);
  } else if (st->choice.first_of_type) {
    std::snprintf(lead, sizeof lead,
                  "Using %s device %u of platform %u: ", st->type == CL_DEVICE_TYPE_CPU ? "CPU" : "GPU",
                  st->chosen + 1, st->platform_index + 1);
    cl_print_device_taken(lead, cl_state.device);
  } else if (st->pick_how != CL_PICK_VENDOR) {
    std::snprintf(lead, sizeof lead, "Using device %u of platform %u: ", st->chosen + 1, st->platform_index + 1);
    cl_print_device_taken(lead, cl_state.device);
  }
  return 0;
}

// Step 4: the device properties, the atomics warning and the launch limits.
int cl_read_device_properties(const mystuff_t *ms, const cl_open_state *st)
{
  if (ms->verbosity >= 1) {
    printf("Get device info - ");
    fflush(stdout);
  }
  // Without a device part every device is queried (a failing one ends the
  // start-up), but device_info keeps the chosen first device's properties,
  // since the queues and the program build use that device.
  const bool one = st->choice.device >= 1;
  const cl_uint first = one ? st->chosen : 0;
  const cl_uint last = one ? st->chosen : cl_state.num_devices - 1;
  for (cl_uint i = first; i <= last; i++) {
    device_info_t info;
    std::memset(&info, 0, sizeof(info));
    if (cl_query_device_info(cl_state.devices[i], &info, 1)) return 1;
    if (i == st->chosen) device_info = info;
  }

  // The atomics check reads the whole extension list, however long.
  char *extensions = nullptr;
  const cl_int status = cl_read_device_text(clGetDeviceInfo, cl_state.device, CL_DEVICE_EXTENSIONS, &extensions);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): clGetContextInfo(CL_DEVICE_EXTENSIONS)\n");
    return 1;
  }
  cl_warn_without_atomics(extensions);
  free(extensions);
  cl_derive_limits(&device_info);
  return 0;
}

// Step 5: the two command queues.  A device without out-of-order execution
// gets in-order queues; the device-sieve launches carry no events and rely
// on queue order, so with the device sieve the main queue executes in order
// anyway.
int cl_open_queues(const mystuff_t *ms, const cl_open_state *st)
{
  const cl_command_queue_properties offered = cl_device_queue_properties(cl_state.device);
  device_info.queue_properties = offered;
  const cl_queue_plan queues = cl_plan_queues(offered, ms->sieve_on_gpu);
  if (queues.in_order_only && ms->verbosity >= 2)
    printf("The device offers no out-of-order execution, using in-order command queues.\n");
  cl_state.command_queue = cl_open_queue(cl_state.context, cl_state.device, queues.main, "clCreateCommandQueue",
                                         st->chosen + 1);
  if (!cl_state.command_queue) return 1;
  cl_state.command_queue_prf = cl_open_queue(cl_state.context, cl_state.device, queues.profiling,
                                             "clCreateCommandQueuePrf", st->chosen + 1);
  return cl_state.command_queue_prf ? 0 : 1;
}

} // namespace

int init_CL(mystuff_t *ms, int32_t device_number, const cl_run_parts *parts)
{
  cl_parts = *parts;
  cl_open_state st;
  st.choice = cl_decode_device_number(device_number);
  st.type = st.choice.type;
  st.platform = nullptr;
  st.platform_index = 0;
  st.pick_how = CL_PICK_VENDOR;
  st.fell_back = false;
  st.chosen = 0;

  if (ms->verbosity >= 1) {
    printf("Select device - ");
    fflush(nullptr);
  }
  if (cl_choose_platform(ms, device_number, &st)) return 1;
  if (cl_open_context_devices(&st)) return 1;
  if (cl_choose_device(&st)) return 1;
  if (cl_read_device_properties(ms, &st)) return 1;
  if (parts->device_defaults) parts->device_defaults(ms, cl_device_type_of(cl_state.device));
  if (cl_open_queues(ms, &st)) return 1;
  const cl_kernel_list *kernels = ms->sieve_on_gpu == 1 ? &parts->device_sieve_kernels
                                                        : &parts->host_sieve_kernels;
  if (cl_build_program(ms, kernels, parts->classify_names)) return 1;
  // The list size of the "_gs" kernels, as tf_class will pass it.
  const uint64_t gs_list_bytes = ms->sieve_on_gpu == 1 ? parts->gs_list_bytes(ms) : 0;
  return cl_fit_built_kernels(ms, kernels, gs_list_bytes);
}

cl_uint cl_count_devices(cl_platform_id platform, cl_device_type type)
{
  cl_uint n = 0;
  if (clGetDeviceIDs(platform, type, 0, nullptr, &n) != CL_SUCCESS) return 0;
  return n;
}

void cl_print_device_taken(const char *lead, cl_device_id dev)
{
  char *name = nullptr;
  if (cl_read_device_text(clGetDeviceInfo, dev, CL_DEVICE_NAME, &name) != CL_SUCCESS) name = nullptr;
  printf("%s%s\n", lead, name ? name : "(name unknown)");
  free(name);
}

int cl_fit_built_kernels(const mystuff_t *ms, const cl_kernel_list *kernels, uint64_t gs_list_bytes)
{
  cl_kernel_fit_props props;
  std::memset(&props, 0, sizeof(props));
  props.max_work_item_size0 = device_info.max_work_item_sizes[0];
  props.max_work_group_size = device_info.max_work_group_size;
  props.local_mem_size = device_info.local_mem_size;
  props.count = kernels->count;
  for (int32_t row = 0; row < kernels->count; row++) {
    props.roles[row] = kernels->refs[row].roles;
    cl_kernel k = *kernels->refs[row].handle;
    if (!k) continue;
    size_t group = 0;
    cl_ulong local = 0;
    cl_int status = clGetKernelWorkGroupInfo(k, cl_state.device, CL_KERNEL_WORK_GROUP_SIZE, sizeof(group),
                                             &group, nullptr);
    if (status == CL_SUCCESS)
      status = clGetKernelWorkGroupInfo(k, cl_state.device, CL_KERNEL_LOCAL_MEM_SIZE, sizeof(local), &local,
                                        nullptr);
    if (status != CL_SUCCESS) {
      print_cl_statusf(stderr, status, "): clGetKernelWorkGroupInfo(%s)\n", kernels->refs[row].name);
      return 1;
    }
    // A size of 0 would read as "not created"; no runtime reports one.
    props.kernel_group_size[row] = group ? group : 1;
    props.kernel_local_mem_size[row] = local;
  }
  const cl_kernel_fit fit = cl_fit_kernels(&props, ms->sieve_on_gpu, gs_list_bytes);
  device_info.work_group_width = fit.group_width;
  if (fit.verdict == CL_FIT_GROUP_SIZE) {
    fprintf(stderr,
            "ERROR: this device runs kernel %s with at most %llu work items per group, the "
            "device sieve needs %llu. Set SieveOnGPU=0 in %s.\n",
            kernels->refs[fit.row].name, (unsigned long long)fit.have, (unsigned long long)fit.need,
            ms->ini_file);
    return 1;
  }
  if (fit.verdict == CL_FIT_LOCAL_MEM) {
    fprintf(stderr, "ERROR: kernel %s needs %llu bytes of local memory, this device has %llu.",
            kernels->refs[fit.row].name, (unsigned long long)fit.need, (unsigned long long)fit.have);
    if (ms->sieve_on_gpu == 1)
      fprintf(stderr, " Lower GPUSieveProcessSize (now %u) or set SieveOnGPU=0 in %s.",
              (unsigned)(ms->gpu_sieve_processing_size / 1024), ms->ini_file);
    fprintf(stderr, "\n");
    return 1;
  }
  return 0;
}
