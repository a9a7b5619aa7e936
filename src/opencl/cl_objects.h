// Buffers, events and the release of single OpenCL objects, for the code
// outside this layer that makes or drops them (the launches themselves set
// arguments and enqueue work directly).
#pragma once

#include <CL/cl.h>

#include <cstddef>

/* cl_objects.cpp */
// A buffer of bytes; with host, a buffer over that host memory
// (CL_MEM_USE_HOST_PTR is added to flags).  Null with *status on failure.
cl_mem cl_host_buffer(cl_context context, cl_mem_flags flags, size_t bytes, void *host, cl_int *status);

// The same, filled once from host (CL_MEM_COPY_HOST_PTR).
cl_mem cl_copied_buffer(cl_context context, cl_mem_flags flags, size_t bytes, const void *host, cl_int *status);

// A command queue on dev with props (0: in order).  Null with *status on
// failure.
cl_command_queue cl_queue_with(cl_context context, cl_device_id dev, cl_command_queue_properties props,
                               cl_int *status);

// The properties queue was made with (0 when the query fails).
cl_command_queue_properties cl_queue_properties_of(cl_command_queue queue);

// Releases event when it is set; prints the status line with suffix when
// that fails (nothing with a null suffix).  Returns the status
// (CL_SUCCESS for no event).
cl_int cl_release_event(cl_event event, const char *suffix);

// One profiling time (CL_PROFILING_COMMAND_START, _END, ...) of event in
// nanoseconds into *value.  Returns the status.
cl_int cl_event_profile(cl_event event, cl_profiling_info param, cl_ulong *value);

// The teardown releases: each releases *object when it is set and clears
// it.  On failure they print "Error<code> (<text>" and suffix, leave the
// object as it is and return 1.
int cl_release_mem(cl_mem *object, const char *suffix);
int cl_release_queue(cl_command_queue *object, const char *suffix);
int cl_release_program(cl_program *object, const char *suffix);

// Holds one buffer for a scope and releases it at the end (benchmarks and
// tests that make their own buffers).
struct cl_buffer_holder {
  cl_mem mem = nullptr;
  cl_buffer_holder() = default;
  explicit cl_buffer_holder(cl_mem m) : mem(m) {}
  cl_buffer_holder(const cl_buffer_holder &) = delete;
  cl_buffer_holder &operator=(const cl_buffer_holder &) = delete;
  ~cl_buffer_holder()
  {
    if (mem) clReleaseMemObject(mem);
  }
};
