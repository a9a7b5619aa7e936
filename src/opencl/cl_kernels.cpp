/*
 * Creates and releases the kernels of a caller's list through the handle pointers in its rows; a
 * null handle marks a kernel that does not exist.
 */
#include "opencl/cl_kernels.h"

#include <cstdio>

#include "opencl/cl_error_text.h"

int cl_create_kernels(cl_program program, const cl_kernel_list *list, int dots, int stop_early)
{
  int failed = 0;
  for (int32_t i = 0; i < list->count; i++) {
    const cl_kernel_ref &ref = list->refs[i];
    if (dots) {
      printf(".");
      fflush(stdout);
    }
    cl_int status;
    *ref.handle = clCreateKernel(program, ref.name, &status);
    if (status != CL_SUCCESS) {
      *ref.handle = nullptr;
      print_cl_statusf(stderr, status, "): Creating Kernel %s from program. (clCreateKernel)\n", ref.name);
      failed = 1;
      // Later rows are not written, so their handles keep what they held before the call.
      if (stop_early) return 1;
    }
  }
  return failed;
}

int cl_release_kernels(const cl_kernel_list *list)
{
  for (int32_t i = 0; i < list->count; i++) {
    const cl_kernel_ref &ref = list->refs[i];
    if (!*ref.handle) continue;
    const cl_int status = clReleaseKernel(*ref.handle);
    if (status != CL_SUCCESS) {
      fprintf(stderr, "Error %d: clReleaseKernel(%d)\n", (int)status, (int)ref.number);
      // This handle and those after it stay set, so another call skips the cleared ones and
      // resumes here.
      return 1;
    }
    *ref.handle = nullptr;
  }
  return 0;
}
