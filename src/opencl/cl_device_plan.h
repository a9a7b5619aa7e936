// How korvex drives a device, decided from plain copies of its properties
// so that every rule can be checked without a device: which platform to
// open when no -d is given, the command-queue properties, the work-group
// width of the host-sieve launches and whether the device-sieve kernels
// fit the device.  init_CL queries the properties and applies the plans.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>

#include "opencl/cl_kernels.h"

// The work-group width the device-sieve kernels require (their
// reqd_work_group_size; one sieve row of 256 primes per group).
#define CL_GPU_SIEVE_GROUP_SIZE 256

// One platform as the default device choice sees it.
struct cl_platform_view {
  const char *vendor; // CL_PLATFORM_VENDOR
  uint32_t gpus;      // number of GPU devices
  uint32_t devices;   // number of devices of any type
};

#define CL_PICK_NONE 0         // no platform offers a device
#define CL_PICK_VENDOR 1       // the preferred vendor's platform (GPU, else CPU)
#define CL_PICK_FIRST_GPU 2    // no such platform: the first GPU of any platform
#define CL_PICK_FIRST_DEVICE 3 // no GPU at all: the first device of any platform

struct cl_default_pick {
  int how;             // CL_PICK_...
  int32_t platform;    // 0-based index into the platform list, -1 with CL_PICK_NONE
  cl_device_type type; // the device type to open the context with
};

struct cl_queue_plan {
  cl_command_queue_properties main;      // command_queue
  cl_command_queue_properties profiling; // command_queue_prf
  int in_order_only;                     // the device lacks out-of-order execution
};

// The properties the launch limits depend on, per entry of a kernel list
// (cl_kernels.h); an entry whose kernel was not created has
// kernel_group_size 0.
struct cl_kernel_fit_props {
  uint64_t max_work_item_size0;                   // CL_DEVICE_MAX_WORK_ITEM_SIZES[0]
  uint64_t max_work_group_size;                   // CL_DEVICE_MAX_WORK_GROUP_SIZE
  uint64_t local_mem_size;                        // CL_DEVICE_LOCAL_MEM_SIZE
  int32_t count;                                  // entries in use
  uint32_t roles[CL_MAX_KERNELS];                 // CL_ROLE_... of the entry
  uint64_t kernel_group_size[CL_MAX_KERNELS];     // CL_KERNEL_WORK_GROUP_SIZE
  uint64_t kernel_local_mem_size[CL_MAX_KERNELS]; // CL_KERNEL_LOCAL_MEM_SIZE (static)
};

#define CL_FIT_OK 0
#define CL_FIT_GROUP_SIZE 1 // a device-sieve kernel cannot run 256-wide groups
#define CL_FIT_LOCAL_MEM 2  // a kernel needs more local memory than the device has

struct cl_kernel_fit {
  int verdict;          // CL_FIT_...
  int32_t row;          // the entry at fault (-1 with CL_FIT_OK)
  uint64_t have;        // the device's (or kernel's) limit
  uint64_t need;        // what the row needs
  uint64_t group_width; // the work-group width of the host-sieve launches
};

/* cl_device_plan.cpp */
// The platform and device type to open when no -d is given: the last
// platform whose vendor is exactly CL_PREFERRED_VENDOR (with a GPU context,
// falling back to CPU as before); else the first platform with a GPU; else
// the first platform with any device.
cl_default_pick cl_pick_default_device(const cl_platform_view *platforms, int32_t count);

// For -d c (prefer_vendor 1) and -d g (0): the 0-based index of the
// platform whose first device of the type asked for is taken; devices[i] is
// the number of such devices of platform i, vendors[i] its vendor text.
// With prefer_vendor the last platform of vendor CL_PREFERRED_VENDOR that
// has one wins, else (and always without prefer_vendor) the first platform
// that has one.  -1 when none has one.
int32_t cl_pick_platform_of_type(const char *const *vendors, const uint32_t *devices, int32_t count,
                                 int prefer_vendor);

// The properties of the two queues for a device whose
// CL_DEVICE_QUEUE_PROPERTIES are device_props.  command_queue executes in
// order with the device sieve (its launches rely on queue order), else out
// of order where the device allows; the profiling queue likewise.
cl_queue_plan cl_plan_queues(cl_command_queue_properties device_props, int sieve_on_gpu);

// The work-group width of the host-sieve launches and the device-sieve
// checks, from the properties and gs_local_bytes, the local memory the
// "_gs" kernels get as their list (argument 4).  The width is the smallest
// of the work-item size, the group size and the group sizes of the
// created host-sieve trial kernels (CL_ROLE_HOST_TRIAL); with sieve_on_gpu
// every created device-sieve kernel (CL_ROLE_DEVICE_SIEVE) must run
// 256-wide groups and every "_gs" kernel (CL_ROLE_GS_LIST) must find its
// static local memory and gs_local_bytes on the device.  The first failing
// entry is reported.
cl_kernel_fit cl_fit_kernels(const cl_kernel_fit_props *props, int sieve_on_gpu, uint64_t gs_local_bytes);
