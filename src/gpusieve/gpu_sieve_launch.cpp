#include "gpusieve/gpu_sieve_launch.h"

#include <cstdio>

#include "engine/kernel_args.h"
#include "engine/kernel_table.h"
#include "gpusieve/gpu_sieve_setup.h"
#include "kx_gpusieve_layout.cl"
#include "opencl/cl_device_plan.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_state.h"

uint32_t gpu_sieve_bound_exponent = 0;
int64_t gpu_sieve_bound_rows = -1;

namespace {

const size_t GROUP_SIZE = CL_GPU_SIEVE_GROUP_SIZE;

// True when the queue may run its commands out of order.
bool queue_reorders(cl_command_queue queue)
{
  static cl_command_queue known = nullptr;
  static bool reorders = false;
  if (queue != known) {
    cl_command_queue_properties props = 0;
    clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof props, &props, nullptr);
    reorders = (props & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) != 0;
    known = queue;
  }
  return reorders;
}

// The launches carry no events: each relies on the ones before it having
// finished (tables, bit array, result buffer).  On a queue that may reorder,
// a barrier after every launch restores that order.
int enqueue_groups(cl_kernel kernel, uint32_t groups)
{
  size_t global = GROUP_SIZE * groups;
  size_t local = GROUP_SIZE;
  cl_command_queue queue = cl_state.command_queue;
  cl_int status = clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local, 0, nullptr,
                                         nullptr);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): Enqueuing kernel(clEnqueueNDRangeKernel)\n");
    return 1;
  }
  if (queue_reorders(queue)) {
    status = clEnqueueBarrierWithWaitList(queue, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) {
      print_cl_status(stderr, status, "): Enqueuing barrier(clEnqueueBarrierWithWaitList)\n");
      return 1;
    }
  }
  return 0;
}

int set_arg(FILE *stream, cl_kernel kernel, cl_uint index, size_t size, const void *value,
            const char *what)
{
  cl_int status = clSetKernelArg(kernel, index, size, value);
  if (status != CL_SUCCESS) {
    print_cl_statusf(stream, status, "): Setting kernel argument. (%s)\n", what);
    return 1;
  }
  return 0;
}

} // namespace

uint32_t gpu_sieve_segments(const mystuff_t *ms, uint64_t n)
{
  uint64_t bits = n < ms->gpu_sieve_size ? n : ms->gpu_sieve_size;
  uint32_t groups = ((uint32_t)bits + GS_SEGMENT_BITS - 1) / GS_SEGMENT_BITS;
  // A chunk whose only member is its first k (n = 0) still needs its bits
  // sieved: the "_gs" kernel reads at least one work group's worth.
  return groups ? groups : 1;
}

int gpu_sieve_prepare_exponent(mystuff_t *ms)
{
  cl_kernel kernel = kernel_table[KERNEL_CALC_MODULAR_INVERSES].handle;
  uint32_t exponent = ms->exponent;
  if (set_arg(stdout, kernel, 0, sizeof exponent, &exponent, "exponent")) return 1;
  return enqueue_groups(kernel, gpu_sieve_rows + 1);
}

int gpu_sieve_prepare_class(uint64_t k_min)
{
  cl_kernel kernel = kernel_table[KERNEL_CALC_BIT_TO_CLEAR].handle;
  uint32_t exponent = mystuff.exponent;
  if (exponent != gpu_sieve_bound_exponent) {
    if (set_arg(stdout, kernel, 0, sizeof exponent, &exponent, "exp")) return 1;
    gpu_sieve_bound_exponent = exponent;
  }
  cl_ulong k = k_min;
  if (set_arg(stdout, kernel, 1, sizeof k, &k, "k_min")) return 1;
  if (enqueue_groups(kernel, gpu_sieve_rows + 1)) return 1;
  clFlush(cl_state.command_queue);
  return 0;
}

int gpu_sieve_run(mystuff_t *ms, uint64_t n)
{
  cl_kernel kernel = kernel_table[KERNEL_SEG_SIEVE].handle;
  if ((int64_t)gpu_sieve_rows != gpu_sieve_bound_rows) {
    uint32_t rows = gpu_sieve_rows;
    if (set_arg(stdout, kernel, 2, sizeof rows, &rows, "gpu_sieve_rows")) return 1;
    gpu_sieve_bound_rows = rows;
  }
  return enqueue_groups(kernel, gpu_sieve_segments(ms, n));
}

int launch_gs_kernel(cl_kernel kernel, uint32_t groups, uint32_t shared_mem_required,
                     uint32_t shiftcount)
{
  if (set_all_args) {
    set_all_args = 0;
    mystuff_t *ms = &mystuff;
    uint32_t exponent = ms->exponent;
    uint32_t processing_size = ms->gpu_sieve_processing_size;
    int32_t bit_max65 = ms->stage_bit_max - 65;
    if (set_arg(stderr, kernel, 0, sizeof exponent, &exponent, "exponent")) return 1;
    if (set_arg(stderr, kernel, 2, sizeof(cl_mem), &ms->d_bitarray, "d_bitarray")) return 1;
    if (set_arg(stderr, kernel, 3, sizeof processing_size, &processing_size,
                "gpu_sieve_processing_size"))
      return 1;
    if (set_arg(stderr, kernel, 4, shared_mem_required, nullptr, "smem")) return 1;
    if (set_arg(stderr, kernel, 5, sizeof shiftcount, &shiftcount, "shiftcount")) return 1;
    if (set_arg(stderr, kernel, 7, sizeof(cl_mem), &ms->d_RES, "d_RES")) return 1;
    if (set_arg(stderr, kernel, 8, sizeof bit_max65, &bit_max65, "bit_max65")) return 1;
    if (set_arg(stderr, kernel, 9, sizeof shared_mem_required, &shared_mem_required,
                "shared_mem_required"))
      return 1;
  }
  if (enqueue_groups(kernel, groups)) return 1;
  clFlush(cl_state.command_queue);
  return 0;
}
