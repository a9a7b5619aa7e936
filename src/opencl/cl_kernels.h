// Kernel objects of a built program: the list of kernels a caller wants,
// their creation and their release.  The list names each kernel and the
// place its handle goes; which kernels a run needs is decided above this
// layer (engine/kernel_sets.h).
#pragma once

#include <CL/cl.h>

#include <cstdint>

// Room for every kernel of the program in one list.
#define CL_MAX_KERNELS 48

// What the launch limits ask of a kernel (flags of cl_kernel_ref::roles).
#define CL_ROLE_HOST_TRIAL 1u   // its group size bounds the host-sieve launch width
#define CL_ROLE_DEVICE_SIEVE 2u // with the device sieve it must run 256-wide groups
#define CL_ROLE_GS_LIST 4u      // with the device sieve it gets the sieve list as local memory

struct cl_kernel_ref {
  const char *name;  // the kernel function's name in the program
  cl_kernel *handle; // where the created kernel goes (null when not created)
  uint32_t roles;    // CL_ROLE_...
  int32_t number;    // the number its release failure line names
};

struct cl_kernel_list {
  cl_kernel_ref refs[CL_MAX_KERNELS];
  int32_t count;
};

/* cl_kernels.cpp */
// Creates the kernels of list from program, in list order, printing "."
// before each when dots is set.  A kernel that cannot be created keeps a
// null handle and prints its status line; with stop_early the first such
// failure returns 1, otherwise every kernel is tried.  Returns 1 when any
// failed.
int cl_create_kernels(cl_program program, const cl_kernel_list *list, int dots, int stop_early);

// Releases every created kernel of list and clears its handle, so that a
// later build and release never release a kernel twice.  Returns 1 at the
// first failure, after "Error <code>: clReleaseKernel(<number>)".
int cl_release_kernels(const cl_kernel_list *list);
