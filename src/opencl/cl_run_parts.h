// What the layers above the OpenCL layer hand to init_CL, init_CLstreams
// and release_CL: the kernels each sieve needs, the device-name
// classification the build options follow, the local memory of the
// device-sieve list, and the device-sieve set-up and teardown.  The OpenCL
// layer calls into them and includes nothing of those layers.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"
#include "opencl/cl_kernels.h"

struct cl_run_parts {
  cl_kernel_list host_sieve_kernels;   // created with SieveOnGPU=0
  cl_kernel_list device_sieve_kernels; // created with SieveOnGPU=1
  cl_kernel_list every_kernel;         // released at the teardown when created
  // The GPU type (gpu_type.h) of a device by its names; GPU_UNKNOWN when
  // no rule matches.
  int32_t (*classify_names)(const char *device_name, const char *vendor_name);
  // The local memory the "_gs" kernels get as their list (argument 4) for
  // the record's device-sieve settings.
  uint64_t (*gs_list_bytes)(const mystuff_t *ms);
  // The device-sieve tables, buffers and fixed arguments (0, or 1 after a
  // message), and their release (0, or 1 at the first failure).
  int (*device_sieve_setup)(mystuff_t *ms);
  int (*device_sieve_release)(mystuff_t *ms);
  // Settings defaults that depend on the device taken, applied once it is
  // known and before the program is built (may be null).
  void (*device_defaults)(mystuff_t *ms, cl_device_type type);
};

// The parts init_CL was given, kept for init_CLstreams and release_CL
// (empty lists and null functions before it ran).
extern cl_run_parts cl_parts;
