// The sets of catalogue kernels that one program build creates, as kernel
// lists for the OpenCL layer (opencl/cl_kernels.h), and the parts of the
// run that the OpenCL layer calls back into.
#pragma once

#include <cstdint>

#include "opencl/cl_kernels.h"
#include "opencl/cl_run_parts.h"

enum kernel_set {
  KERNELS_HOST_SIEVE,   // test_k and the trial kernels fed by the host sieve
  KERNELS_DEVICE_SIEVE, // the device-sieve kernels and the "_gs" trial kernels
  KERNELS_TRIAL,        // every trial kernel of both sieves and test_k (kernel tests)
  KERNELS_ALL,          // every kernel the program defines (benchmarks)
  KERNELS_RELEASE,      // every catalogue row, created or not (the teardown)
};

/* kernel_sets.cpp */
// The list of set: names and handles of kernel_table rows in row order,
// with the launch-limit roles of each row.
cl_kernel_list kernel_set_list(kernel_set set);

// The parts init_CL, init_CLstreams and release_CL take from korvex's
// engine and device sieve (cl_run_parts.h), with classify for the device
// names (driver/gpu_classify.h: gpu_classify_names).
cl_run_parts korvex_run_parts(int32_t (*classify)(const char *device_name, const char *vendor_name));
