// Opening the OpenCL device: platform and device choice, the device
// properties, the two command queues, then the program build (cl_build.h).
#pragma once

#include <cstdint>

#include "driver/mystuff.h"
#include "opencl/cl_kernels.h"
#include "opencl/cl_run_parts.h"
#include "opencl/cl_state.h"

// The device type and the platform and device numbers a -d value asks for.
//   negative      (-d c) the first CPU device: of the vendor's platform when
//                 it has one, else of the first platform that has one
//   0 ... 10      GPU, vendor-chosen platform, device device_number mod 10
//   11 and above  GPU, platform device_number / 10, device device_number mod 10
//   10000         (-d g) the first GPU of the first platform that has one
// platform 0 means "search the vendor", device 0 means "the first device".
struct cl_device_choice {
  cl_device_type type;
  int32_t platform;      // 1-based, 0: the vendor search
  int32_t device;        // 1-based, 0: none given
  int32_t first_of_type; // -d c / -d g: the platform is the first with a device of type
};

// The device number -d g stores.
#define CL_DEVICE_NUMBER_FIRST_GPU 10000

// The platform vendor korvex looks for when no platform is given.
#define CL_PREFERRED_VENDOR "Advanced Micro Devices, Inc."

/* cl_init.cpp */
// Opens the device chosen by device_number into cl_state / device_info,
// builds the kernel program, creates the kernels of the sieve ms selects
// from parts and checks that they fit the device.  Reads ms's verbosity,
// vector_size, gpu_type, sieve_on_gpu, small_exp and ocl_compile_options
// (and the device-sieve settings).  Keeps parts in cl_parts for
// init_CLstreams and release_CL.  Returns 0, or 1 after a printed message.
int init_CL(mystuff_t *ms, int32_t device_number, const cl_run_parts *parts);

// Decodes a -d value (see cl_device_choice).
cl_device_choice cl_decode_device_number(int32_t device_number);

// Index (0-based) of the last platform whose vendor text is exactly
// CL_PREFERRED_VENDOR, or -1 when none is; vendors[i] is platform i's.
int32_t cl_pick_vendor_platform(const char *const *vendors, int32_t count);

// The product of the non-zero work-item sizes of the first min(dims, 5)
// dimensions, starting from sizes[0] (64-bit unsigned).
uint64_t cl_max_threads_per_grid(const uint64_t *sizes, uint32_t dims);

// Runs the thirteen device_info queries for dev into info.  When stop_early
// is set it returns 1 at the first failure; otherwise it prints every
// failure and goes on.  Returns 0 when every query succeeded.
int cl_query_device_info(cl_device_id dev, device_info_t *info, int stop_early);

// Prints the atomics warning to stdout when extensions lacks
// "global_int32_base_atomics"; returns 1 when it did.
int cl_warn_without_atomics(const char *extensions);

// Prints a warning and returns 1 when a CPU device runs with the host
// sieve (sieve_on_gpu not 1); else 0.
int cl_warn_host_sieve_on_cpu(cl_device_type type, int32_t sieve_on_gpu);

// Sets max_threads_per_block and max_threads_per_grid from the queried sizes.
void cl_derive_limits(device_info_t *info);

// The signature of clGetDeviceInfo (tests pass a stand-in).
typedef decltype(&clGetDeviceInfo) cl_device_info_fn;

// Reads the text parameter param of dev through get, asking for its size
// first, into a fresh zero-terminated malloc'ed buffer *text (the caller
// frees it; null on failure).  Returns the status of the failing step.
cl_int cl_read_device_text(cl_device_info_fn get, cl_device_id dev, cl_device_info param, char **text);

// Number of devices of the type on platform (0 when the query fails).
cl_uint cl_count_devices(cl_platform_id platform, cl_device_type type);

// Prints to stdout the line that says which device was taken: the lead
// text, then the device's name.
void cl_print_device_taken(const char *lead, cl_device_id dev);

// After the build: queries the work-group sizes and local memory of the
// created kernels of the list, sets device_info.work_group_width and
// checks that the device-sieve kernels fit the device with a list of
// gs_list_bytes (cl_fit_kernels).  Returns 0, or 1 after an "ERROR:" line.
int cl_fit_built_kernels(const mystuff_t *ms, const cl_kernel_list *kernels, uint64_t gs_list_bytes);
