#include "engine/tf_class.h"

#include <CL/cl.h>

#include <cstdio>
#include <cstring>

#include "common/class_count.h"
#include "common/factor_check.h"
#include "common/timer.h"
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
#include "sieve/sieve_workers.h"

uint32_t tf_class_false_factors = 0;

namespace {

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
  const uint64_t kcount = (k_max - k_next + NUM_CLASSES) / NUM_CLASSES;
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
  // class members, whereas k_max - k_next counts k, NUM_CLASSES times as many.
  gpu_sieve_run(ms, (uint64_t)blocks * ms->gpu_sieve_processing_size);

  // The class's last chunk: the next two classes are sieved first (in the
  // steady state only the second, the first was sieved a class before), so
  // that the next class's trial kernel never waits for a sieve that runs
  // at the end of this chunk's (gpu_sieve_pipe.h).
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  const bool last_chunk = *k_next + (uint64_t)ms->gpu_sieve_size * NUM_CLASSES > k_max;
  if (last_chunk) {
    const uint64_t next[2] = {pipe.next_k, pipe.next2_k};
    const bool named[2] = {pipe.next_set, pipe.next2_set};
    for (int i = 0; i < 2 && named[i]; ++i) {
      const uint64_t next_max = k_max <= next[i] ? next[i] + 1 : k_max;
      const uint64_t n = (uint64_t)gpu_sieve_chunk_blocks(ms, next[i], next_max) * ms->gpu_sieve_processing_size;
      if (gpu_sieve_sieve_ahead(ms, next[i], n) != 0) return 1;
    }
  }

  if (!kernel_is_gs_trial(kernel_id)) {
    fprintf(stderr, "Programming error: kernel %d unknown or not prepared for GPU-sieving\n", kernel_id);
    return 1;
  }
  const int r = run_gs_kernel(ms, kernel_id, *k_next, blocks);
  if (r != 0) {
    print_cl_statusf(stderr, r, "): Starting kernel %s. (run_kernel)\n", kernel_table[kernel_id].name);
    return 1;
  }
  *blocks_issued += (int32_t)blocks;
  *k_next += (uint64_t)ms->gpu_sieve_size * NUM_CLASSES;
  return 0;
}

// Whether q lies outside the stage, 2^bit_min <= q < 2^stage_bit_max.  A
// class starts at a multiple of NUM_CLASSES at or below the stage's first k, and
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
  switch (kernel_piece_bits(kernel_id)) {
  case 24:
    return ((u128)a << 48) + ((u128)b << 24) + c;
  case 30:
    return ((u128)a << 60) + ((u128)b << 30) + c;
  default:
    return ((u128)a << 64) + ((u128)b << 32) + c;
  }
}

uint32_t tf_class_report_factors(mystuff_t *ms, int32_t kernel_id, std::vector<std::string> *factors)
{
  factors->clear();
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
    to_decimal_pieces(kernel_piece_bits(kernel_id), a, b, c, text, sizeof text);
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
    print_factor_console(ms, (int)i, text);
    factors->push_back(text);
    ++i;
  }
  if (count >= 10) print_factor_console(ms, (int)count, nullptr);
  if (false_in_class > 0 && ms->run_mode == RUN_NORMAL) {
    printf("ERROR: %u reported value%s failed the host check; this device or kernel cannot be trusted.\n",
           false_in_class, false_in_class == 1 ? "" : "s");
    return STATUS_INTERNAL_ERROR;
  }
  return count;
}

namespace {

// What the steps of one class's pipeline share.
struct tf_pipeline {
  int32_t kernel_id;
  int streams;
  uint64_t k_next, k_max;            // the next k to issue, the class's last k
  int32_t blocks_issued;             // blocks (chunks) started so far
  int32_t blocks_running;            // host-sieve blocks issued and not yet done
  uint64_t wait_time;                // microseconds spent waiting for kernels
  uint64_t block_k_min[MAX_STREAMS]; // first k of each stream's block
};

// Clears the result buffer on the host and on the device, and sets every
// stream idle.  false after a status line.
bool start_class_buffers(mystuff_t *ms, tf_pipeline *pl)
{
  std::memset(ms->h_RES, 0, RES_DEVICE_BYTES);
  // With the device sieve the queue runs in order and the host reads h_RES
  // again only after the blocking read at the end: no need to wait here.
  cl_int status = clEnqueueWriteBuffer(gpu_sieve_trial_queue(), ms->d_RES, ms->sieve_on_gpu ? CL_FALSE : CL_TRUE,
                                       0, RES_DEVICE_BYTES, ms->h_RES, 0, nullptr, nullptr);
  if (status != CL_SUCCESS) {
    print_cl_status(stdout, status, "): Copying h_RES(clEnqueueWriteBuffer)\n");
    return false;
  }
  for (int i = 0; i < MAX_STREAMS; ++i) {
    ms->stream_status[i] = STREAM_IDLE;
    pl->block_k_min[i] = 0;
  }
  return true;
}

// The device sieve: one chunk after the other until the class ends.
bool run_gpu_pipeline(mystuff_t *ms, tf_pipeline *pl)
{
  while (pl->k_next <= pl->k_max) {
    if (run_gpu_sieve_chunk(ms, pl->kernel_id, &pl->k_next, pl->k_max, &pl->blocks_issued) != 0) return false;
    if (pl->k_next > pl->k_max) break;
    gpu_sieve_prepare_class(pl->k_next);
  }
  return true;
}

// Issue: sieve the next block into stream s and copy it over.  false after
// a status line.
bool issue_host_block(mystuff_t *ms, tf_pipeline *pl, int s)
{
  uint32_t *ktab = ms->h_ktab[s];
  sieve_workers_table((int32_t)ms->threads_per_grid, ktab, ms->sieve_primes);
  pl->block_k_min[s] = pl->k_next;
  const cl_int status = clEnqueueWriteBuffer(cl_state.command_queue, ms->d_ktab[s], CL_FALSE, 0,
                                             ms->threads_per_grid * sizeof(uint32_t), ktab, 0, nullptr,
                                             &ms->copy_event[s]);
  if (status != CL_SUCCESS) {
    print_cl_status(stdout, status, "): Copying h_ktab(clEnqueueWriteBuffer)\n");
    return false;
  }
  ++pl->blocks_running;
  ++pl->blocks_issued;
  ms->stream_status[s] = STREAM_FILLED;
  pl->k_next += ((uint64_t)ktab[ms->threads_per_grid - 1] + 1) * NUM_CLASSES;
  return true;
}

// Whether the kernel of running stream i has ended (*done); its events are
// then released.  false after a status line.
bool poll_running_stream(mystuff_t *ms, const tf_pipeline *pl, int i, bool *done)
{
  cl_int exec_status = 0;
  const cl_int status = clGetEventInfo(ms->exec_event[i], CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof exec_status,
                                       &exec_status, nullptr);
  if (status != CL_SUCCESS) {
    print_cl_statusf(stderr, status, "): Querying event %d. (clGetEventInfo)\n", i);
    return false;
  }
  *done = exec_status <= 0;
  if (!*done) return true;
  if (release_stream_events(ms, i) != 0) return false;
  if (exec_status < 0) {
    print_cl_statusf(stderr, exec_status, "): during execution of block %d in h_ktab[%d]\n", pl->blocks_issued,
                     i);
    return false;
  }
  return true;
}

// Polls every stream once: starts the kernel of a filled one, frees a
// finished one.  *must_wait stays true when no stream can take a block and
// none finished.  false after a status line.
bool poll_streams(mystuff_t *ms, tf_pipeline *pl, bool *must_wait)
{
  *must_wait = true;
  for (int i = 0; i < pl->streams; ++i) {
    switch (ms->stream_status[i]) {
    case STREAM_IDLE:
      if (pl->k_next <= pl->k_max) *must_wait = false;
      break;
    case STREAM_FILLED: {
      const int r = run_kernel(ms, pl->kernel_id, i, pl->block_k_min[i]);
      if (r != 0) {
        print_cl_statusf(stderr, r, "): Starting kernel %s. (run_kernel)\n", kernel_table[pl->kernel_id].name);
        return false;
      }
      ms->stream_status[i] = STREAM_RUNNING;
      break;
    }
    case STREAM_RUNNING: {
      bool done = false;
      if (!poll_running_stream(ms, pl, i, &done)) return false;
      if (!done) break;
      ms->stream_status[i] = STREAM_DONE;
    }
      // A finished stream is handled at once.
      [[fallthrough]];
    case STREAM_DONE:
      ms->stream_status[i] = STREAM_IDLE;
      --pl->blocks_running;
      if (pl->k_next <= pl->k_max || pl->blocks_running == 0) *must_wait = false;
      break;
    }
  }
  return true;
}

// Waits for one running kernel: the oldest block's stream, or else any
// running one.  false after a status line.
bool wait_for_one_kernel(mystuff_t *ms, tf_pipeline *pl)
{
  timer_value t0;
  timer_start(&t0);
  const int j = pl->k_next < pl->k_max ? pl->blocks_issued - pl->blocks_running : pl->blocks_issued;
  int w = j % pl->streams;
  if (ms->stream_status[w] != STREAM_RUNNING) {
    w = -1;
    for (int i = 0; i < pl->streams; ++i)
      if (ms->stream_status[i] == STREAM_RUNNING) {
        w = i;
        break;
      }
  }
  if (w < 0) {
    pl->blocks_running = 0;
    return true;
  }
  const cl_int status = clWaitForEvents(1, &ms->exec_event[w]);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): Waiting for kernel call to finish. (clWaitForEvents)\n");
    return false;
  }
  if (pl->blocks_running >= 2) pl->wait_time += timer_elapsed_us(&t0);
  return true;
}

// The host sieve: blocks go round the streams, each sieved, copied, run
// and collected, until the class ends and no block runs.
bool run_host_pipeline(mystuff_t *ms, tf_pipeline *pl)
{
  while (pl->k_next <= pl->k_max || pl->blocks_running > 0) {
    const int s = pl->blocks_issued % pl->streams;
    if (ms->stream_status[s] == STREAM_IDLE && pl->k_next <= pl->k_max && !issue_host_block(ms, pl, s))
      return false;
    bool must_wait = true;
    if (!poll_streams(ms, pl, &must_wait)) return false;
    if (must_wait && !wait_for_one_kernel(ms, pl)) return false;
  }
  return true;
}

// Copies the class's results back (after a note on any stream that did not
// end).  With a non-null `done` the copy is only queued, and *done is its
// event.  false after a status line.
bool read_class_results(mystuff_t *ms, const tf_pipeline *pl, cl_event *done)
{
  for (int i = 0; i < pl->streams; ++i) {
    if (ms->stream_status[i] != STREAM_IDLE)
      fprintf(stderr, "Block %d, k_min=%llu in h_ktab[%d] not yet complete!\n", pl->blocks_issued - i,
              (unsigned long long)pl->block_k_min[i], i);
  }
  cl_command_queue queue = gpu_sieve_trial_queue();
  const cl_int status = clEnqueueReadBuffer(queue, ms->d_RES, done ? CL_FALSE : CL_TRUE, 0, RES_DEVICE_BYTES,
                                            ms->h_RES, 0, nullptr, done);
  if (status != CL_SUCCESS) {
    print_cl_status(stdout, status, "): clEnqueueReadBuffer RES failed.\n");
    return false;
  }
  if (done && clFlush(queue) != CL_SUCCESS) {
    printf("ERROR: clFlush failed\n");
    return false;
  }
  return true;
}

// The class's figures for the progress line: launches, time, and the share
// of it spent waiting for kernels (-1 when too few blocks ran to tell).
void record_class_timing(mystuff_t *ms, const tf_class_run *run)
{
  ms->launch_count = (uint32_t)run->blocks_issued;
  ms->class_elapsed = timer_elapsed_us(&run->start) / 1000;
  if (ms->class_elapsed == 0) ms->class_elapsed = 1;
  ms->wait_time = run->wait_time;
  if (ms->launch_count > 2 * ms->num_streams)
    ms->wait_percent = (float)run->wait_time / ((float)ms->class_elapsed * 10.0f);
  else
    ms->wait_percent = -1.0f;
}

// SievePrimesAdjust: more sieve primes while the host waits over 6% of the
// time for kernels, fewer below 2%, by an eighth within the limits.
void adjust_sieve_primes(mystuff_t *ms)
{
  if (ms->wait_percent < 0 || ms->sieve_primes_adjust != 1 || ms->run_mode == RUN_SELFTEST_SIMPLE) return;
  if (ms->wait_percent > 6 && ms->sieve_primes < ms->sieve_primes_limit) {
    uint32_t grown = (uint32_t)(9u * ms->sieve_primes / 8u);
    ms->sieve_primes = grown < ms->sieve_primes_limit ? grown : ms->sieve_primes_limit;
  } else if (ms->wait_percent < 2 && ms->sieve_primes > ms->sieve_primes_min) {
    uint32_t shrunk = (uint32_t)(7u * ms->sieve_primes / 8u);
    ms->sieve_primes = shrunk > ms->sieve_primes_min ? shrunk : ms->sieve_primes_min;
  }
}

} // namespace

bool tf_class_start(uint64_t k_min, uint64_t k_max, mystuff_t *ms, int32_t kernel_id, int slot,
                    tf_class_run *run)
{
  *run = {};
  timer_start(&run->start);
  run->kernel_id = kernel_id;
  run->slot = slot;
  set_all_args = 1;
  gpu_sieve_pipe_use_results(ms, slot);

  if (k_max <= k_min) k_max = k_min + 1;

  tf_pipeline pl = {};
  pl.kernel_id = kernel_id;
  pl.streams = (int)ms->num_streams;
  pl.k_next = k_min;
  pl.k_max = k_max;
  if (!start_class_buffers(ms, &pl)) return false;
  if (kernel_args_prepare_class(ms) != 0) return false;

  const bool ran = ms->sieve_on_gpu ? run_gpu_pipeline(ms, &pl) : run_host_pipeline(ms, &pl);
  run->blocks_issued = pl.blocks_issued;
  run->wait_time = pl.wait_time;
  if (!ran) return false;
  // The device sieve's results are read in the background: the next class
  // can be queued before the host waits for them.
  return read_class_results(ms, &pl, ms->sieve_on_gpu ? &run->results_read : nullptr);
}

bool tf_class_wait(tf_class_run *run)
{
  if (!run->results_read) return true;
  const cl_int status = clWaitForEvents(1, &run->results_read);
  const cl_int released = clReleaseEvent(run->results_read);
  run->results_read = nullptr;
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): Waiting for the class's results. (clWaitForEvents)\n");
    return false;
  }
  if (released != CL_SUCCESS) {
    print_cl_status(stderr, released, "): Release read event object. (clReleaseEvent)\n");
    return false;
  }
  return true;
}

uint32_t tf_class_finish(mystuff_t *ms, tf_class_run *run, std::vector<std::string> *factors)
{
  gpu_sieve_pipe_use_results(ms, run->slot);
  if (!tf_class_wait(run)) return STATUS_INTERNAL_ERROR;
  if (ms->verbosity >= 3) print_res_dump(ms->h_RES);
  record_class_timing(ms, run);
  print_progress_line(ms);
  adjust_sieve_primes(ms);
  return tf_class_report_factors(ms, run->kernel_id, factors);
}
