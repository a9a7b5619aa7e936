// Process-wide OpenCL objects and the properties of the chosen device.
// Filled by init_CL, read by every subsystem that talks to the device.
#pragma once

#include <CL/cl.h>

#include <cstdint>

struct cl_state_t {
  cl_context context;
  cl_device_id *devices;              // all devices of the context, owned (freed at teardown)
  cl_uint num_devices;                // entries of devices
  cl_device_id device;                // the chosen device
  cl_command_queue command_queue;     // every copy and kernel launch
  cl_command_queue command_queue_prf; // profiling queue of the diagnostic tests
  cl_program program;
};

struct device_info_t {
  char name[128];
  char version[128];
  char vendor[128];
  char driver_version[128];
  char extensions[2048]; // the first 2047 characters; the atomics check reads it all
  uint64_t global_mem_cache_size;
  uint64_t global_mem_size;
  uint32_t max_clock_frequency; // MHz
  uint32_t max_compute_units;
  uint64_t max_work_group_size;
  uint32_t max_work_item_dimensions;
  uint64_t max_work_item_sizes[10];
  uint64_t local_mem_size;
  uint64_t max_threads_per_block; // derived by init_CL: max_work_item_sizes[0]
  uint64_t max_threads_per_grid;  // derived by init_CL
  uint64_t queue_properties;      // CL_DEVICE_QUEUE_PROPERTIES (0 when the query fails)
  // The local size of the host-sieve launches: max_threads_per_block capped
  // by the device's and the built trial kernels' work-group sizes (set by
  // init_CL after the build).
  uint64_t work_group_width;
};

extern cl_state_t cl_state;
extern device_info_t device_info;
