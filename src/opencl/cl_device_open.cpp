/*
 * Wraps the OpenCL calls that lead from the list of platforms to a context, its devices and a
 * command queue. cl_platform_count supplies the length for cl_platform_list, cl_open_context takes
 * one platform, and cl_fetch_devices reads the devices of the context already stored in the state.
 * The two device property queries turn a failure into 0, so their callers have no status to check.
 * cl_open_first_device is a separate short path that picks its device itself and reports by return
 * code alone.
 */
#include "opencl/cl_device_open.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "opencl/cl_error_text.h"
#include "opencl/cl_objects.h"

int cl_platform_count(cl_uint *count)
{
  *count = 0;
  const cl_int status = clGetPlatformIDs(0, nullptr, count);
  if (status == CL_SUCCESS) return 0;
  print_cl_status(stderr, status, "): clGetPlatformsIDs(num)\n");
  return 1;
}

// A count of 0 ends in the error branch, because clGetPlatformIDs rejects a request for no
// entries; test the result of cl_platform_count first.
int cl_platform_list(cl_uint count, std::vector<cl_platform_id> *list)
{
  list->assign(count, nullptr);
  const cl_int status = clGetPlatformIDs(count, list->data(), nullptr);
  if (status == CL_SUCCESS) return 0;
  print_cl_status(stderr, status, "): clGetPlatformsIDs\n");
  return 1;
}

// A text of platform into text (cut to size); message names the failed
// query.
static cl_int cl_platform_text(cl_platform_id platform, cl_platform_info param, const char *message, char *text,
                               size_t size)
{
  std::memset(text, 0, size);
  const cl_int status = clGetPlatformInfo(platform, param, size, text, nullptr);
  if (status != CL_SUCCESS) print_cl_status(stderr, status, message);
  // The last byte is overwritten whatever the query did, so size must be at least 1. After a
  // failure the text is normally the empty string left by the memset.
  text[size - 1] = '\0';
  return status;
}

cl_int cl_platform_vendor(cl_platform_id platform, char *vendor, size_t size)
{
  return cl_platform_text(platform, CL_PLATFORM_VENDOR, "): clGetPlatformInfo(VENDOR)\n", vendor, size);
}

cl_int cl_platform_version(cl_platform_id platform, char *version, size_t size)
{
  return cl_platform_text(platform, CL_PLATFORM_VERSION, "): clGetPlatformInfo(VERSION)\n", version, size);
}

cl_context cl_open_context(cl_platform_id platform, cl_device_type *type, bool *fell_back)
{
  cl_int status;
  // Name and value pairs closed by 0; they tie both context attempts to this platform.
  cl_context_properties props[3] = {CL_CONTEXT_PLATFORM, (cl_context_properties)platform, 0};
  cl_context context = clCreateContextFromType(props, *type, nullptr, nullptr, &status);
  *fell_back = status == CL_DEVICE_NOT_FOUND;
  // Only CL_DEVICE_NOT_FOUND leads to the CPU attempt; any other error ends with null. *type stays
  // CL_DEVICE_TYPE_CPU even when that second attempt fails too.
  if (*fell_back) {
    if (context) clReleaseContext(context);
    printf("GPU not found, fallback to CPU.\n");
    *type = CL_DEVICE_TYPE_CPU;
    context = clCreateContextFromType(props, *type, nullptr, nullptr, &status);
    if (status != CL_SUCCESS) {
      print_cl_status(stderr, status, "): clCreateContextFromType(CPU)\n");
      return nullptr;
    }
  } else if (status != CL_SUCCESS) {
    // The first attempt is reported as the GPU attempt even when -d c
    // asked for a CPU context.
    print_cl_status(stderr, status, "): clCreateContextFromType(GPU)\n");
    return nullptr;
  }
  return context;
}

int cl_fetch_devices(cl_state_t *state)
{
  cl_uint count = 0;
  cl_int status = clGetContextInfo(state->context, CL_CONTEXT_NUM_DEVICES, sizeof(count), &count, nullptr);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): clGetContextInfo(CL_CONTEXT_NUM_DEVICES) - assuming one device\n");
    // A failed count is not fatal, since the size of the list fetched below gives a second bound.
    count = 1;
  }
  size_t list_size = 0;
  status = clGetContextInfo(state->context, CL_CONTEXT_DEVICES, 0, nullptr, &list_size);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): clGetContextInfo(numdevs)\n");
    return 1;
  }
  if (list_size == 0) {
    fprintf(stderr, "Error: no devices.\n");
    return 1;
  }
  // The block has one zeroed entry more than the list needs, so a null handle follows the last
  // device.
  state->devices = (cl_device_id *)calloc(list_size / sizeof(cl_device_id) + 1, sizeof(cl_device_id));
  if (!state->devices) {
    fprintf(stderr, "Error: Out of memory.\n");
    return 1;
  }
  status = clGetContextInfo(state->context, CL_CONTEXT_DEVICES, list_size, state->devices, nullptr);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): clGetContextInfo(devices)\n");
    return 1;
  }
  // Never index beyond the list actually fetched, whatever the count said.
  const cl_uint listed = (cl_uint)(list_size / sizeof(cl_device_id));
  // With 8-byte handles a list_size of 16 gives listed = 2: a count of 3 is cut to 2, while a
  // count of 1 stays 1.
  if (count > listed) count = listed;
  state->num_devices = count;
  return 0;
}

cl_device_type cl_device_type_of(cl_device_id dev)
{
  cl_device_type type = 0;
  if (clGetDeviceInfo(dev, CL_DEVICE_TYPE, sizeof(type), &type, nullptr) != CL_SUCCESS) type = 0;
  return type;
}

// The 0 of a failed query reads as a device without out-of-order execution, so cl_plan_queues then
// plans in-order queues.
cl_command_queue_properties cl_device_queue_properties(cl_device_id dev)
{
  cl_command_queue_properties props = 0;
  if (clGetDeviceInfo(dev, CL_DEVICE_QUEUE_PROPERTIES, sizeof(props), &props, nullptr) != CL_SUCCESS) props = 0;
  return props;
}

cl_command_queue cl_open_queue(cl_context context, cl_device_id dev, cl_command_queue_properties props,
                               const char *what, cl_uint number)
{
  cl_int status;
  cl_command_queue queue = cl_queue_with(context, dev, props, &status);
  if (status == CL_SUCCESS) return queue;
  print_cl_statusf(stderr, status, "): %s(dev#%u)\n", what, number);
  return nullptr;
}

int cl_open_first_device(cl_platform_id *platform, cl_device_id *dev, cl_context *context,
                         cl_command_queue *queue)
{
  cl_uint n = 0;
  if (clGetPlatformIDs(1, platform, &n) != CL_SUCCESS || n == 0) return 1;
  // CL_DEVICE_TYPE_ALL accepts whatever the platform lists first, which may be a CPU.
  if (clGetDeviceIDs(*platform, CL_DEVICE_TYPE_ALL, 1, dev, nullptr) != CL_SUCCESS) return 2;
  cl_int err = CL_SUCCESS;
  *context = clCreateContext(nullptr, 1, dev, nullptr, nullptr, &err);
  if (err != CL_SUCCESS) return 3;
  *queue = cl_queue_with(*context, *dev, 0, &err);
  // When only the queue fails, the result is 3 but *context is a live context that the caller has
  // to release.
  return err == CL_SUCCESS ? 0 : 3;
}
