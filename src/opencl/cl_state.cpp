/*
 * Holds the process-wide OpenCL globals, zero or null until set-up fills them.
 */
#include "opencl/cl_state.h"

#include "opencl/cl_run_parts.h"

cl_state_t cl_state;
device_info_t device_info;
cl_run_parts cl_parts;
