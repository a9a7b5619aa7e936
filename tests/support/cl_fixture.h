// OpenCL fixture for kernel tests: the first device of the first platform
// (the PoCL CPU device here), and the kernel program built from the kernel
// files in the build directory, once per set of build options and process.
#pragma once

#include <CL/cl.h>

#include <string>

struct cl_test_env {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
};

// The shared device, context and in-order queue; aborts the test binary
// with a message when no OpenCL device exists.
cl_test_env &cl_test_device();

// The program built from "korvex_Kernels.cl" (read from the current
// directory, which CTest sets to the build directory) with these options,
// e.g. "-I. -DVECTOR_SIZE=4".  Cached per options.  Returns nullptr and
// prints the build log when the build fails.
cl_program cl_test_program(const std::string &options);

// Same for any source text (fixture kernels written by a test).
cl_program cl_test_program_from_source(const std::string &source, const std::string &options);
