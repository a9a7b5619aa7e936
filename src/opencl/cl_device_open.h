// The steps of opening a device that init_CL and the --CLtest diagnosis
// share: the platform list, the context with its CPU fallback, the
// context's device list and a command queue.  Each step prints the status
// line of a failed call itself and reports the failure to the caller, who
// decides whether to stop.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <vector>

#include "opencl/cl_state.h"

/* cl_device_open.cpp */
// The number of platforms.  Returns 0, or 1 after the status line.
int cl_platform_count(cl_uint *count);

// The first count platforms into list.  Returns 0, or 1 after the status line.
int cl_platform_list(cl_uint count, std::vector<cl_platform_id> *list);

// The vendor text of platform into vendor (size bytes, zero-terminated,
// zero-filled first).  Returns the status, after the status line on failure.
cl_int cl_platform_vendor(cl_platform_id platform, char *vendor, size_t size);

// The version text of platform into version, as cl_platform_vendor.
cl_int cl_platform_version(cl_platform_id platform, char *version, size_t size);

// A context of *type on platform.  When the platform has no device of that
// type, says "GPU not found, fallback to CPU." and opens a CPU context
// instead, setting *type and *fell_back.  Returns null after the status
// line when no context could be made.
cl_context cl_open_context(cl_platform_id platform, cl_device_type *type, bool *fell_back);

// The device list of state->context into state->devices (owned, freed at
// the teardown) and its length into state->num_devices (the context's
// count, never beyond the list fetched; 1 when the count query fails).
// Returns 0, or 1 after a message.
int cl_fetch_devices(cl_state_t *state);

// CL_DEVICE_TYPE of dev, 0 when the query fails.
cl_device_type cl_device_type_of(cl_device_id dev);

// CL_DEVICE_QUEUE_PROPERTIES of dev, 0 when the query fails.
cl_command_queue_properties cl_device_queue_properties(cl_device_id dev);

// A command queue on dev with props; null after the status line
// "): <what>(dev#<number>)".
cl_command_queue cl_open_queue(cl_context context, cl_device_id dev, cl_command_queue_properties props,
                               const char *what, cl_uint number);

// For benchmarks and kernel tests: the first device of the first platform,
// a context of that device alone and an in-order queue on it.  Returns 0;
// 1 without a platform, 2 without a device, 3 when the context or the queue
// failed.  Prints nothing.
int cl_open_first_device(cl_platform_id *platform, cl_device_id *dev, cl_context *context,
                         cl_command_queue *queue);
