#include "engine/tf_class.h"

#include <CL/cl.h>

#include <cstdio>
#include <cstring>

#include "diag/timer.h"
#include "engine/factor_check.h"
#include "engine/kernel_args.h"
#include "engine/kernel_table.h"
#include "gpusieve/gpu_sieve_launch.h"
#include "gpusieve/gpu_sieve_pipe.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_state.h"
#include "opencl/cl_streams.h"
#include "output/decimal_text.h"
#include "output/progress_line.h"
#include "output/res_dump.h"
#include "output/result_lines.h"
#include "sieve/class_sieve.h"

uint32_t tf_class_false_factors = 0;

namespace {

// Family of a trial kernel by the piece width of its results.
int piece_bits(int32_t kernel_id)
{
  switch (decimal_layout_of_kernel(kernel_id)) {
  case DECIMAL_LAYOUT_72: return 24;
  case DECIMAL_LAYOUT_90: return 30;
  default: return 32;
  }
}

// Ends a stream's kernel: releases its events.  Returns 0, or 1 after a
// status line.
int release_stream_events(mystuff_t *ms, int i)
{
  cl_int status = clReleaseEvent(ms->exec_event[i]);
  ms->exec_event[i] = nullptr;
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): Release exec event object. (clReleaseEvent)\n");
    return 1;
  }
  if (!ms->sieve_on_gpu && ms->copy_event[i]) {
    status = clReleaseEvent(ms->copy_event[i]);
    ms->copy_event[i] = nullptr;
    if (status != CL_SUCCESS) {
      print_cl_status(stderr, status, "): Release copy event object. (clReleaseEvent)\n");
      return 1;
    }
  }
  return 0;
}

// Groups of the "_gs" kernel for the chunk at k_next: its class members up
// to k_max, at most a whole bit array.
uint32_t gpu_sieve_chunk_blocks(const mystuff_t *ms, uint64_t k_next, uint64_t k_max)
{
  uint64_t kcount = (k_max - k_next + 4620) / 4620;
  if (kcount < ms->gpu_sieve_size)
    return (uint32_t)((kcount + ms->gpu_sieve_processing_size - 1) / ms->gpu_sieve_processing_size);
  return ms->gpu_sieve_size / ms->gpu_sieve_processing_size;
}

// The chunk steps of the device sieve: sieve the chunk at *k_next and start
// the "_gs" kernel on it.  Returns 0, or 1 after a message.
int run_gpu_sieve_chunk(mystuff_t *ms, int32_t kernel_id, uint64_t *k_next, uint64_t k_max,
                        int32_t *blocks_issued)
{
  const uint32_t blocks = gpu_sieve_chunk_blocks(ms, *k_next, k_max);

  // Sieve only the bits the trial kernel reads: the blocks cover the chunk's
  // class members, whereas k_max - k_next counts k, 4620 times as many.
  gpu_sieve_run(ms, (uint64_t)blocks * ms->gpu_sieve_processing_size);

  // The class's last chunk: the next class is sieved first, so that this
  // chunk's trial kernel fills the end of that launch.
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  const bool last_chunk = *k_next + (uint64_t)ms->gpu_sieve_size * 4620 > k_max;
  if (last_chunk && pipe.next_set) {
    const uint64_t next_max = k_max <= pipe.next_k ? pipe.next_k + 1 : k_max;
    const uint64_t n = (uint64_t)gpu_sieve_chunk_blocks(ms, pipe.next_k, next_max) * ms->gpu_sieve_processing_size;
    if (gpu_sieve_sieve_ahead(ms, pipe.next_k, n) != 0) return 1;
  }

  int r;
  if (kernel_id >= 32 && kernel_id <= 38)
    r = set_args_gs_15bit(ms, kernel_id, *k_next, blocks);
  else if (kernel_id >= 26 && kernel_id <= 31)
    r = set_args_gs_32bit(ms, kernel_id, *k_next, blocks);
  else {
    fprintf(stderr, "Programming error: kernel %d unknown or not prepared for GPU-sieving\n", kernel_id);
    return 1;
  }
  if (r != 0) {
    print_cl_statusf(stderr, r, "): Starting kernel %s. (run_kernel)\n", kernel_table[kernel_id].name);
    return 1;
  }
  *blocks_issued += (int32_t)blocks;
  *k_next += (uint64_t)ms->gpu_sieve_size * 4620;
  if (last_chunk && pipe.next2_set && gpu_sieve_offsets_ahead(pipe.next2_k) != 0) return 1;
  return 0;
}

// Whether q lies outside the stage, 2^bit_min <= q < 2^stage_bit_max.  A
// class starts at a multiple of 4620 at or below the stage's first k, and
// its last block runs past k_max, so the kernels also test a few q of the
// neighbouring stages; those belong to the stages that cover them.
bool outside_stage(const mystuff_t *ms, unsigned __int128 q)
{
  typedef unsigned __int128 u128;
  return q < ((u128)1 << ms->bit_min) || q >= ((u128)1 << ms->stage_bit_max);
}

// Removes entry i of the result buffer: the entries after it, up to the
// tenth, move one place down, and the count drops by one.
void drop_result_entry(uint32_t *res, uint32_t i, uint32_t *count)
{
  for (uint32_t j = i; j + 1 < 10; ++j) {
    res[1 + 3 * j] = res[4 + 3 * j];
    res[2 + 3 * j] = res[5 + 3 * j];
    res[3 + 3 * j] = res[6 + 3 * j];
  }
  res[28] = res[29] = res[30] = 0;
  --*count;
  res[0] = *count;
}

} // namespace

unsigned __int128 tf_class_assemble_factor(int32_t kernel_id, uint32_t a, uint32_t b, uint32_t c)
{
  typedef unsigned __int128 u128;
  switch (piece_bits(kernel_id)) {
  case 24: return ((u128)a << 48) + ((u128)b << 24) + c;
  case 30: return ((u128)a << 60) + ((u128)b << 30) + c;
  default: return ((u128)a << 64) + ((u128)b << 32) + c;
  }
}

uint32_t tf_class_report_factors(mystuff_t *ms, int32_t kernel_id)
{
  uint32_t *res = ms->h_RES;
  uint32_t count = res[0];
  uint32_t prev[3] = {0, 0, 0};
  uint32_t false_in_class = 0;
  for (uint32_t i = 0; i < 10 && i < count;) {
    uint32_t a = res[1 + 3 * i], b = res[2 + 3 * i], c = res[3 + 3 * i];
    if ((a == prev[0] && b == prev[1] && c == prev[2]) || (a == 0 && b == 0 && c == 1)) {
      if (ms->verbosity >= 2) printf("Skipping duplicate factor i=%d: %x:%x:%x\n", (int)i, a, b, c);
      drop_result_entry(res, i, &count);
      continue;
    }
    char text[DECIMAL_192_SIZE];
    to_decimal_factor(kernel_id, a, b, c, text, sizeof text);
    prev[0] = a;
    prev[1] = b;
    prev[2] = c;
    // A faulty device or kernel must never produce a factor line: every
    // value is checked with exact arithmetic before it is reported.
    const unsigned __int128 q = tf_class_assemble_factor(kernel_id, a, b, c);
    if (!factor_check(ms->exponent, q)) {
      ++tf_class_false_factors;
      ++false_in_class;
      if (ms->run_mode != RUN_SELFTEST_SIMPLE || ms->verbosity >= 1) {
        printf("ERROR: kernel %s reported %s as a factor of M%u, but it is not one.\n",
               kernel_table[kernel_id].name, text, ms->exponent);
      }
      ++i;
      continue;
    }
    // A stage files only the factors of its own range (the self-test
    // compares the buffer itself).
    if (ms->run_mode == RUN_NORMAL && outside_stage(ms, q)) {
      if (ms->verbosity >= 2)
        printf("Skipping factor %s: outside 2^%d to 2^%d, it belongs to another stage\n", text, ms->bit_min,
               ms->stage_bit_max);
      drop_result_entry(res, i, &count);
      continue;
    }
    print_factor_line(ms, (int)i, text);
    ++i;
  }
  if (count >= 10) print_factor_line(ms, (int)count, nullptr);
  if (false_in_class > 0 && ms->run_mode == RUN_NORMAL) {
    printf("ERROR: %u reported value%s failed the host check; this device or kernel cannot be trusted.\n",
           false_in_class, false_in_class == 1 ? "" : "s");
    return STATUS_INTERNAL_ERROR;
  }
  return count;
}

uint32_t tf_class(uint64_t k_min, uint64_t k_max, mystuff_t *ms, int32_t kernel_id)
{
  timer_value start;
  timer_start(&start);
  set_all_args = 1;

  if (k_max <= k_min) k_max = k_min + 1;

  // With the device sieve the queue runs in order and the host reads h_RES
  // again only after the blocking read at the end: no need to wait here.
  std::memset(ms->h_RES, 0, RES_DEVICE_BYTES);
  cl_int status = clEnqueueWriteBuffer(cl_state.command_queue, ms->d_RES, ms->sieve_on_gpu ? CL_FALSE : CL_TRUE, 0,
                                       RES_DEVICE_BYTES,
                                       ms->h_RES, 0, nullptr, nullptr);
  if (status != CL_SUCCESS) {
    print_cl_status(stdout, status, "): Copying h_RES(clEnqueueWriteBuffer)\n");
    return STATUS_INTERNAL_ERROR;
  }

  uint64_t block_k_min[MAX_STREAMS];
  for (int i = 0; i < MAX_STREAMS; ++i) {
    ms->stream_status[i] = STREAM_IDLE;
    block_k_min[i] = 0;
  }

  if (kernel_args_prepare_class(ms) != 0) return STATUS_INTERNAL_ERROR;

  const int streams = (int)ms->num_streams;
  uint64_t k_next = k_min;
  int32_t blocks_issued = 0;
  int32_t blocks_running = 0;
  uint64_t wait_time = 0;

  while (k_next <= k_max || blocks_running > 0) {
    int s = blocks_issued % streams;
    if (ms->sieve_on_gpu) {
      if (k_next > k_max) break;
      if (run_gpu_sieve_chunk(ms, kernel_id, &k_next, k_max, &blocks_issued) != 0)
        return STATUS_INTERNAL_ERROR;
      if (k_next > k_max) break;
      gpu_sieve_prepare_class(k_next);
      continue;
    }

    // Issue: sieve the next block into the next stream and copy it over.
    if (ms->stream_status[s] == STREAM_IDLE && k_next <= k_max) {
      uint32_t *ktab = ms->h_ktab[s];
      collect_candidates((int32_t)ms->threads_per_grid, ktab, ms->sieve_primes);
      block_k_min[s] = k_next;
      status = clEnqueueWriteBuffer(cl_state.command_queue, ms->d_ktab[s], CL_FALSE, 0,
                                    ms->threads_per_grid * sizeof(uint32_t), ktab, 0, nullptr,
                                    &ms->copy_event[s]);
      if (status != CL_SUCCESS) {
        print_cl_status(stdout, status, "): Copying h_ktab(clEnqueueWriteBuffer)\n");
        return STATUS_INTERNAL_ERROR;
      }
      ++blocks_running;
      ++blocks_issued;
      ms->stream_status[s] = STREAM_FILLED;
      k_next += ((uint64_t)ktab[ms->threads_per_grid - 1] + 1) * 4620;
    }

    // Poll every stream once.
    bool must_wait = true;
    for (int i = 0; i < streams; ++i) {
      switch (ms->stream_status[i]) {
      case STREAM_IDLE:
        if (k_next <= k_max) must_wait = false;
        break;
      case STREAM_FILLED: {
        int r = run_kernel(ms, kernel_id, i, block_k_min[i]);
        if (r != 0) {
          print_cl_statusf(stderr, r, "): Starting kernel %s. (run_kernel)\n", kernel_table[kernel_id].name);
          return STATUS_INTERNAL_ERROR;
        }
        ms->stream_status[i] = STREAM_RUNNING;
        break;
      }
      case STREAM_RUNNING: {
        cl_int exec_status = 0;
        status = clGetEventInfo(ms->exec_event[i], CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof exec_status,
                                &exec_status, nullptr);
        if (status != CL_SUCCESS) {
          print_cl_statusf(stderr, status, "): Querying event %d. (clGetEventInfo)\n", i);
          return STATUS_INTERNAL_ERROR;
        }
        if (exec_status > 0) break;
        if (release_stream_events(ms, i) != 0) return STATUS_INTERNAL_ERROR;
        if (exec_status < 0) {
          print_cl_statusf(stderr, exec_status, "): during execution of block %d in h_ktab[%d]\n", blocks_issued, i);
          return STATUS_INTERNAL_ERROR;
        }
        ms->stream_status[i] = STREAM_DONE;
      }
        // A finished stream is handled at once.
        [[fallthrough]];
      case STREAM_DONE:
        ms->stream_status[i] = STREAM_IDLE;
        --blocks_running;
        if (k_next <= k_max || blocks_running == 0) must_wait = false;
        break;
      }
    }

    // Wait for one kernel when no stream can take a block and none finished.
    if (must_wait) {
      timer_value t0;
      timer_start(&t0);
      int j = k_next < k_max ? blocks_issued - blocks_running : blocks_issued;
      int w = j % streams;
      if (ms->stream_status[w] != STREAM_RUNNING) {
        w = -1;
        for (int i = 0; i < streams; ++i)
          if (ms->stream_status[i] == STREAM_RUNNING) {
            w = i;
            break;
          }
      }
      if (w < 0) {
        blocks_running = 0;
        continue;
      }
      status = clWaitForEvents(1, &ms->exec_event[w]);
      if (status != CL_SUCCESS) {
        print_cl_status(stderr, status, "): Waiting for kernel call to finish. (clWaitForEvents)\n");
        return STATUS_INTERNAL_ERROR;
      }
      if (blocks_running >= 2) wait_time += timer_elapsed_us(&t0);
    }
  }

  for (int i = 0; i < streams; ++i) {
    if (ms->stream_status[i] != STREAM_IDLE)
      fprintf(stderr, "Block %d, k_min=%llu in h_ktab[%d] not yet complete!\n", blocks_issued - i,
              (unsigned long long)block_k_min[i], i);
  }

  status = clEnqueueReadBuffer(cl_state.command_queue, ms->d_RES, CL_TRUE, 0, RES_DEVICE_BYTES, ms->h_RES, 0,
                               nullptr, nullptr);
  if (status != CL_SUCCESS) {
    print_cl_status(stdout, status, "): clEnqueueReadBuffer RES failed.\n");
    return STATUS_INTERNAL_ERROR;
  }
  if (ms->verbosity >= 3) print_res_dump(ms->h_RES);

  ms->launch_count = (uint32_t)blocks_issued;
  ms->class_elapsed = timer_elapsed_us(&start) / 1000;
  if (ms->class_elapsed == 0) ms->class_elapsed = 1;
  ms->wait_time = wait_time;
  if (ms->launch_count > 2 * ms->num_streams)
    ms->wait_percent = (float)wait_time / ((float)ms->class_elapsed * 10.0f);
  else
    ms->wait_percent = -1.0f;

  print_progress_line(ms);

  if (ms->wait_percent >= 0 && ms->sieve_primes_adjust == 1 && ms->run_mode != RUN_SELFTEST_SIMPLE) {
    if (ms->wait_percent > 6 && ms->sieve_primes < ms->sieve_primes_limit) {
      uint32_t grown = (uint32_t)(9u * ms->sieve_primes / 8u);
      ms->sieve_primes = grown < ms->sieve_primes_limit ? grown : ms->sieve_primes_limit;
    } else if (ms->wait_percent < 2 && ms->sieve_primes > ms->sieve_primes_min) {
      uint32_t shrunk = (uint32_t)(7u * ms->sieve_primes / 8u);
      ms->sieve_primes = shrunk > ms->sieve_primes_min ? shrunk : ms->sieve_primes_min;
    }
  }

  return tf_class_report_factors(ms, kernel_id);
}
