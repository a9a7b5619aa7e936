/*
 * Wraps single OpenCL calls: the creating functions turn a failed status into a null object, and
 * the teardown releases share one template that takes the object's address, so repeating a
 * successful release does nothing.
 */
#include "opencl/cl_objects.h"

#include "opencl/cl_error_text.h"

cl_mem cl_host_buffer(cl_context context, cl_mem_flags flags, size_t bytes, void *host, cl_int *status)
{
  // OpenCL rejects this flag without a host pointer. With it the buffer uses the caller's memory,
  // which must outlive the buffer.
  if (host) flags |= CL_MEM_USE_HOST_PTR;
  cl_mem mem = clCreateBuffer(context, flags, bytes, host, status);
  return *status == CL_SUCCESS ? mem : nullptr;
}

cl_command_queue cl_queue_with(cl_context context, cl_device_id dev, cl_command_queue_properties props,
                               cl_int *status)
{
  cl_command_queue queue = clCreateCommandQueue(context, dev, props, status);
  return *status == CL_SUCCESS ? queue : nullptr;
}

cl_mem cl_copied_buffer(cl_context context, cl_mem_flags flags, size_t bytes, const void *host, cl_int *status)
{
  // The copy is made during the call, so host may be freed afterwards; the cast only fits the
  // API's signature.
  cl_mem mem = clCreateBuffer(context, flags | CL_MEM_COPY_HOST_PTR, bytes, const_cast<void *>(host), status);
  return *status == CL_SUCCESS ? mem : nullptr;
}

cl_command_queue_properties cl_queue_properties_of(cl_command_queue queue)
{
  cl_command_queue_properties props = 0;
  // A failed query thus looks the same as an in-order queue without profiling.
  if (clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof props, &props, nullptr) != CL_SUCCESS) props = 0;
  return props;
}

cl_int cl_release_event(cl_event event, const char *suffix)
{
  if (!event) return CL_SUCCESS;
  // The event is passed by value, so the caller's copy keeps the old handle and must not be
  // released again.
  const cl_int status = clReleaseEvent(event);
  if (status != CL_SUCCESS && suffix) print_cl_status(stderr, status, suffix);
  return status;
}

cl_int cl_event_profile(cl_event event, cl_profiling_info param, cl_ulong *value)
{
  // Succeeds only for a completed event from a queue created with CL_QUEUE_PROFILING_ENABLE.
  return clGetEventProfilingInfo(event, param, sizeof(*value), value, nullptr);
}

namespace {

// One release: the object is cleared only when the release succeeded.
template <typename T> int cl_release_with(T *object, cl_int (*release)(T), const char *suffix)
{
  if (!*object) return 0;
  const cl_int status = release(*object);
  if (status != CL_SUCCESS) {
    print_cl_status_lead(stderr, "Error", status, suffix);
    return 1;
  }
  *object = nullptr;
  return 0;
}

} // namespace

int cl_release_mem(cl_mem *object, const char *suffix)
{
  return cl_release_with(object, clReleaseMemObject, suffix);
}

int cl_release_queue(cl_command_queue *object, const char *suffix)
{
  return cl_release_with(object, clReleaseCommandQueue, suffix);
}

int cl_release_program(cl_program *object, const char *suffix)
{
  return cl_release_with(object, clReleaseProgram, suffix);
}
