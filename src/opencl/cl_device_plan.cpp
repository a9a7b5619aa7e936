#include "opencl/cl_device_plan.h"

#include "opencl/cl_init.h"

cl_default_pick cl_pick_default_device(const cl_platform_view *platforms, int32_t count)
{
  cl_default_pick pick{CL_PICK_NONE, -1, CL_DEVICE_TYPE_GPU};
  for (int32_t i = 0; i < count; i++) {
    const char *v = platforms[i].vendor ? platforms[i].vendor : "";
    // There is no break, so the last matching platform wins, whatever its GPU count. Each vendor
    // is tested as a list of one, where index 0 means a match.
    if (cl_pick_vendor_platform(&v, 1) == 0) pick = {CL_PICK_VENDOR, i, CL_DEVICE_TYPE_GPU};
  }
  if (pick.how != CL_PICK_NONE) return pick;
  for (int32_t i = 0; i < count; i++) {
    if (platforms[i].gpus > 0) return {CL_PICK_FIRST_GPU, i, CL_DEVICE_TYPE_GPU};
  }
  for (int32_t i = 0; i < count; i++) {
    if (platforms[i].devices > 0) return {CL_PICK_FIRST_DEVICE, i, CL_DEVICE_TYPE_ALL};
  }
  return pick;
}

int32_t cl_pick_platform_of_type(const char *const *vendors, const uint32_t *devices, int32_t count,
                                 int prefer_vendor)
{
  int32_t first = -1, vendor = -1;
  for (int32_t i = 0; i < count; i++) {
    if (devices[i] == 0) continue;
    if (first < 0) first = i;
    const char *v = vendors[i] ? vendors[i] : "";
    if (prefer_vendor && cl_pick_vendor_platform(&v, 1) == 0) vendor = i;
  }
  return vendor >= 0 ? vendor : first;
}

cl_queue_plan cl_plan_queues(cl_command_queue_properties device_props, int sieve_on_gpu)
{
  const bool reorder = (device_props & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) != 0;
  const cl_command_queue_properties ooo = reorder ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0;
  cl_queue_plan plan;
  plan.main = sieve_on_gpu == 1 ? 0 : ooo;
  // Unlike main, this queue goes out of order whenever the device can, also with the device sieve.
  plan.profiling = ooo | CL_QUEUE_PROFILING_ENABLE;
  plan.in_order_only = !reorder;
  return plan;
}

cl_kernel_fit cl_fit_kernels(const cl_kernel_fit_props *props, int sieve_on_gpu, uint64_t gs_local_bytes)
{
  cl_kernel_fit fit{CL_FIT_OK, -1, 0, 0, 0};
  uint64_t width = props->max_work_item_size0;
  if (props->max_work_group_size < width) width = props->max_work_group_size;
  for (int32_t row = 0; row < props->count; row++) {
    // The smallest limit wins: 1024 items, groups of 512 and a trial kernel of 256 give 256.
    // Without the test for 0, a kernel not created would make the width 0.
    const uint64_t g = props->kernel_group_size[row];
    if (g != 0 && (props->roles[row] & CL_ROLE_HOST_TRIAL) && g < width) width = g;
  }
  fit.group_width = width;

  for (int32_t row = 0; row < props->count; row++) {
    const uint64_t g = props->kernel_group_size[row];
    if (g == 0) continue;
    const uint32_t roles = props->roles[row];
    const bool device_sieve = sieve_on_gpu == 1 && (roles & CL_ROLE_DEVICE_SIEVE);
    if (device_sieve) {
      // The device limits bound every kernel; a runtime may report a
      // kernel's size above them.
      uint64_t can = g;
      if (props->max_work_group_size < can) can = props->max_work_group_size;
      if (props->max_work_item_size0 < can) can = props->max_work_item_size0;
      if (can < CL_GPU_SIEVE_GROUP_SIZE) return {CL_FIT_GROUP_SIZE, row, can, CL_GPU_SIEVE_GROUP_SIZE, width};
    }
    // This applies to every created kernel, whatever its role. A list kernel with 1000 static
    // bytes and gs_local_bytes of 32768 needs 33768 and fails on a device with 32768.
    const uint64_t need = props->kernel_local_mem_size[row] +
                          (device_sieve && (roles & CL_ROLE_GS_LIST) ? gs_local_bytes : 0);
    if (need > props->local_mem_size) return {CL_FIT_LOCAL_MEM, row, props->local_mem_size, need, width};
  }
  return fit;
}
