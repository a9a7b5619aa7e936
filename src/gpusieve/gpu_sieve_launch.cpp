#include "gpusieve/gpu_sieve_launch.h"

#include <cstdio>

#include "gpusieve/gpu_sieve_pipe.h"
#include "gpusieve/gpu_sieve_setup.h"
#include "kx_gpusieve_layout.cl"
#include "opencl/cl_device_plan.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_objects.h"
#include "opencl/cl_state.h"

uint32_t gpu_sieve_bound_exponent = 0;
int64_t gpu_sieve_bound_rows = -1;
bool gpu_sieve_args_of_pipe = false;

namespace {

const size_t GROUP_SIZE = CL_GPU_SIEVE_GROUP_SIZE;

// True when the queue may run its commands out of order.
bool queue_reorders(cl_command_queue queue)
{
  static cl_command_queue known = nullptr;
  static bool reorders = false;
  if (queue != known) {
    reorders = (cl_queue_properties_of(queue) & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) != 0;
    known = queue;
  }
  return reorders;
}

// The launches rely on the ones before them on their queue having finished
// (tables, bit array, result buffer); on a queue that may reorder, a
// barrier after every launch restores that order.  Between the two queues
// of the pipe the events order them (gpu_sieve_pipe.h).
int enqueue_groups(cl_command_queue queue, cl_kernel kernel, uint32_t groups, cl_uint waits = 0,
                   const cl_event *wait_list = nullptr, cl_event *done = nullptr)
{
  size_t global = GROUP_SIZE * groups;
  size_t local = GROUP_SIZE;
  cl_int status = clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local, waits, wait_list, done);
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

int set_arg(FILE *stream, cl_kernel kernel, cl_uint index, size_t size, const void *value, const char *what)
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
  // The cap is taken in 64 bits, before the cast: n = 2^32 + 5 becomes gpu_sieve_size, not 5.
  uint64_t bits = n < ms->gpu_sieve_size ? n : ms->gpu_sieve_size;
  uint32_t groups = ((uint32_t)bits + GS_SEGMENT_BITS - 1) / GS_SEGMENT_BITS;
  // A chunk whose only member is its first k (n = 0) still needs its bits
  // sieved: the "_gs" kernel reads at least one work group's worth.
  return groups ? groups : 1;
}

int gpu_sieve_prepare_exponent(mystuff_t *ms)
{
  cl_kernel kernel = gpu_sieve_kernels.calc_modular_inverses;
  uint32_t exponent = ms->exponent;
  if (set_arg(stdout, kernel, 0, sizeof exponent, &exponent, "exponent")) return 1;
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (!pipe.queue) return enqueue_groups(cl_state.command_queue, kernel, gpu_sieve_rows + 1);
  // The inverses are read by every CalcBitToClear: on the first sieve
  // queue, after the others' last ones, and theirs after it.
  cl_uint waits = 0;
  cl_event wait_list[GS_PIPE_SIEVES];
  for (int j = 1; j < GS_PIPE_SIEVES; ++j)
    if (pipe.offsets_done[j]) wait_list[waits++] = pipe.offsets_done[j];
  cl_event done = nullptr;
  if (enqueue_groups(pipe.sieve[0], kernel, gpu_sieve_rows + 1, waits, waits ? wait_list : nullptr, &done))
    return 1;
  gpu_sieve_replace_event(&pipe.inverses_done, done);
  clFlush(pipe.sieve[0]);
  return 0;
}

namespace {

// With the pipe closed: ms->d_bitarray and ms->d_sieve_info bound to the
// sieve kernels again where the open pipe bound its own.  Returns 0, or 1
// after a message.
int bind_closed_pipe_args()
{
  if (!gpu_sieve_args_of_pipe) return 0;
  if (set_arg(stdout, gpu_sieve_kernels.calc_bit_to_clear, 3, sizeof(cl_mem), &mystuff.d_sieve_info,
              "d_sieve_info") ||
      set_arg(stdout, gpu_sieve_kernels.seg_sieve, 0, sizeof(cl_mem), &mystuff.d_bitarray, "d_bitarray") ||
      set_arg(stdout, gpu_sieve_kernels.seg_sieve, 1, sizeof(cl_mem), &mystuff.d_sieve_info, "d_sieve_info"))
    return 1;
  gpu_sieve_args_of_pipe = false;
  return 0;
}

int enqueue_bit_to_clear(uint64_t k_min)
{
  cl_kernel kernel = gpu_sieve_kernels.calc_bit_to_clear;
  uint32_t exponent = mystuff.exponent;
  if (exponent != gpu_sieve_bound_exponent) {
    if (set_arg(stdout, kernel, 0, sizeof exponent, &exponent, "exp")) return 1;
    gpu_sieve_bound_exponent = exponent;
  }
  cl_ulong k = k_min;
  if (set_arg(stdout, kernel, 1, sizeof k, &k, "k_min")) return 1;
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  pipe.offsets.valid = false;
  // Closed pipe: the one table on the main queue.  Open: the next sieve
  // queue in turn and its table, after that queue's last SegSieve, which
  // read the table, and after the inverses.
  const int j = pipe.queue ? pipe.next_sieve : 0;
  cl_command_queue queue = pipe.queue ? pipe.sieve[j] : cl_state.command_queue;
  if (pipe.queue ? set_arg(stdout, kernel, 3, sizeof pipe.info[j], &pipe.info[j], "d_sieve_info")
                 : bind_closed_pipe_args())
    return 1;
  const bool after_inverses = pipe.queue && j != 0 && pipe.inverses_done;
  cl_event done = nullptr;
  if (enqueue_groups(queue, kernel, gpu_sieve_rows + 1, after_inverses ? 1 : 0,
                     after_inverses ? &pipe.inverses_done : nullptr, pipe.queue ? &done : nullptr))
    return 1;
  if (pipe.queue) {
    gpu_sieve_args_of_pipe = true;
    gpu_sieve_replace_event(&pipe.offsets_done[j], done);
    pipe.offsets_sieve = j;
    pipe.next_sieve = (j + 1) % GS_PIPE_SIEVES;
  }
  pipe.offsets = {true, exponent, k_min, 0};
  clFlush(queue);
  return 0;
}

// With the pipe open: CalcBitToClear for k_min unless its offsets are the
// last ones computed.
int offsets_for(uint64_t k_min)
{
  const gpu_sieve_chunk_key &o = gpu_sieve_pipe.offsets;
  if (gpu_sieve_pipe.queue && o.valid && o.k == k_min && o.exponent == mystuff.exponent) return 0;
  return enqueue_bit_to_clear(k_min);
}

// The array that holds the chunk, or -1.
int array_holding(uint64_t k_min, uint32_t groups, bool any_groups)
{
  const gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (!pipe.queue) return -1;
  for (int a = 0; a < GS_PIPE_ARRAYS; ++a) {
    const gpu_sieve_chunk_key &h = pipe.held[a];
    if (h.valid && h.k == k_min && h.exponent == mystuff.exponent && (any_groups || h.groups == groups))
      return a;
  }
  return -1;
}

// The array for the next SegSieve: the one after the last one written, in
// turn, but never the one the next "_gs" kernel reads.
int array_to_write()
{
  const gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  int a = (pipe.written + 1) % GS_PIPE_ARRAYS;
  if (a == pipe.current) a = (a + 1) % GS_PIPE_ARRAYS;
  return a;
}

// SegSieve of the last computed offsets into array a of the pipe (closed
// pipe: into ms->d_bitarray).
int enqueue_seg_sieve(uint32_t groups, int a)
{
  cl_kernel kernel = gpu_sieve_kernels.seg_sieve;
  if ((int64_t)gpu_sieve_rows != gpu_sieve_bound_rows) {
    uint32_t rows = gpu_sieve_rows;
    if (set_arg(stdout, kernel, 2, sizeof rows, &rows, "gpu_sieve_rows")) return 1;
    gpu_sieve_bound_rows = rows;
  }
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (!pipe.queue) {
    if (bind_closed_pipe_args()) return 1;
    return enqueue_groups(cl_state.command_queue, kernel, groups);
  }
  gpu_sieve_args_of_pipe = true;
  // On the queue of its CalcBitToClear, after it, and after the last
  // "_gs" kernel that read the array.
  const int j = pipe.offsets_sieve;
  pipe.held[a].valid = false;
  pipe.written = a;
  if (set_arg(stdout, kernel, 0, sizeof pipe.bits[a], &pipe.bits[a], "d_bitarray") ||
      set_arg(stdout, kernel, 1, sizeof pipe.info[j], &pipe.info[j], "d_sieve_info"))
    return 1;
  cl_event done = nullptr;
  if (enqueue_groups(pipe.sieve[j], kernel, groups, pipe.tested[a] ? 1 : 0,
                     pipe.tested[a] ? &pipe.tested[a] : nullptr, &done))
    return 1;
  gpu_sieve_replace_event(&pipe.sieved[a], done);
  pipe.held[a] = {pipe.offsets.valid, pipe.offsets.exponent, pipe.offsets.k, groups};
  clFlush(pipe.sieve[j]);
  return 0;
}

} // namespace

int gpu_sieve_prepare_class(uint64_t k_min)
{
  gpu_sieve_pipe.pending_k = k_min;
  // The bit count is not known yet, so any group count passes here; on a mismatch gpu_sieve_run
  // computes the offsets itself if they have moved on.
  if (array_holding(k_min, 0, true) >= 0) return 0; // gpu_sieve_run decides
  return enqueue_bit_to_clear(k_min);
}

int gpu_sieve_sieve_ahead(mystuff_t *ms, uint64_t k_min, uint64_t n)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (!pipe.queue) return 0;
  const uint32_t groups = gpu_sieve_segments(ms, n);
  if (array_holding(k_min, groups, false) >= 0) return 0;
  if (offsets_for(k_min)) return 1;
  return enqueue_seg_sieve(groups, array_to_write());
}

int gpu_sieve_run(mystuff_t *ms, uint64_t n)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  const uint32_t groups = gpu_sieve_segments(ms, n);
  if (!pipe.queue) return enqueue_seg_sieve(groups, 0);
  const int held = array_holding(pipe.pending_k, groups, false);
  if (held >= 0) {
    pipe.current = held;
    return 0;
  }
  if (offsets_for(pipe.pending_k)) return 1;
  pipe.current = array_to_write();
  return enqueue_seg_sieve(groups, pipe.current);
}

int launch_gs_kernel(cl_kernel kernel, uint32_t groups, uint32_t shared_mem_required, uint32_t shiftcount,
                     bool bind_fixed)
{
  if (bind_fixed) {
    mystuff_t *ms = &mystuff;
    uint32_t exponent = ms->exponent;
    uint32_t processing_size = ms->gpu_sieve_processing_size;
    int32_t bit_max65 = ms->stage_bit_max - 65;
    if (set_arg(stderr, kernel, 0, sizeof exponent, &exponent, "exponent")) return 1;
    if (!gpu_sieve_pipe.queue && set_arg(stderr, kernel, 2, sizeof(cl_mem), &ms->d_bitarray, "d_bitarray"))
      return 1;
    if (set_arg(stderr, kernel, 3, sizeof processing_size, &processing_size, "gpu_sieve_processing_size"))
      return 1;
    if (set_arg(stderr, kernel, 4, shared_mem_required, nullptr, "smem")) return 1;
    if (set_arg(stderr, kernel, 5, sizeof shiftcount, &shiftcount, "shiftcount")) return 1;
    if (set_arg(stderr, kernel, 7, sizeof(cl_mem), &ms->d_RES, "d_RES")) return 1;
    if (set_arg(stderr, kernel, 8, sizeof bit_max65, &bit_max65, "bit_max65")) return 1;
    if (set_arg(stderr, kernel, 9, sizeof shared_mem_required, &shared_mem_required, "shared_mem_required"))
      return 1;
  }
  const bool piped = gpu_sieve_pipe.queue != nullptr;
  cl_uint waits = 0;
  const cl_event *wait_list = nullptr;
  cl_mem bits = gpu_sieve_pipe_test_begin(&mystuff, &waits, &wait_list);
  if (piped && set_arg(stderr, kernel, 2, sizeof bits, &bits, "d_bitarray")) return 1;
  cl_event done = nullptr;
  cl_command_queue queue = gpu_sieve_trial_queue();
  if (enqueue_groups(queue, kernel, groups, waits, wait_list, piped ? &done : nullptr)) return 1;
  gpu_sieve_pipe_test_end(done);
  clFlush(queue);
  return 0;
}
