// The device sieve in a pipeline: the sieve kernels (CalcModularInverses,
// CalcBitToClear, SegSieve) run on a command queue of their own and write
// two bit arrays in turn, and the "_gs" kernels on the main queue wait for
// the SegSieve of their array by its event; a SegSieve waits for the last
// "_gs" kernel that read its array.  So the sieve of the next class runs
// while the class before it is tested and while the host reads and reports
// its results: the device does not idle between the kernels of a class or
// between classes, which a CPU device with many threads otherwise does at
// the end of every launch.
//
// While the pipe is closed (the default; tests and benchmarks that drive
// the kernels themselves) every launch goes to cl_state.command_queue
// without events, on the one array ms->d_bitarray, as before.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "driver/mystuff.h"

// A chunk of a class: the exponent, k of its bit 0 and its SegSieve groups.
struct gpu_sieve_chunk_key {
  bool valid;
  uint32_t exponent;
  uint64_t k;
  uint32_t groups;
};

struct gpu_sieve_pipe_t {
  cl_command_queue queue;      // the sieve kernels; null: the pipe is closed
  cl_mem bits[2];              // bits[0] is ms->d_bitarray, bits[1] is owned here
  cl_mem res[2];               // result buffers: res[0] is the one of init_CLstreams,
  uint32_t *res_host[2];       // res[1] and res_host[1] are owned here
  cl_event sieved[2];          // the last SegSieve into bits[i]
  cl_event tested[2];          // the last "_gs" kernel that read bits[i]
  gpu_sieve_chunk_key held[2]; // the chunk of the last SegSieve into bits[i]
  gpu_sieve_chunk_key offsets; // the chunk of the last CalcBitToClear (no groups)
  int current;                 // the array the next "_gs" kernel reads
  uint64_t pending_k;          // k of the last gpu_sieve_prepare_class

  // Set by the class loop before each class: k of the next two classes of
  // the stage.  Before the class's last "_gs" kernel the next class is
  // sieved into the other array, after it the offsets of the class after
  // that are computed, so that the sieve kernels are queued first and the
  // trial kernel fills the end of their launch.
  bool next_set, next2_set;
  uint64_t next_k, next2_k;
};

extern gpu_sieve_pipe_t gpu_sieve_pipe;

// Opens the pipe after gpu_sieve_setup: the second queue, bit array and
// result buffer.
// Returns 0, or 1 after a message.
int gpu_sieve_pipe_open(mystuff_t *ms);

// Waits for both queues, releases the events, the second array and the
// queue.  Returns 0, or 1 after a message.  A closed pipe: nothing.
int gpu_sieve_pipe_close(void);

// Points ms->d_RES and ms->h_RES at result buffer `slot` (0 or 1), so that
// the next class's kernels write while the host still reads the results of
// the class before.  Slot 0 is the buffer init_CLstreams made, which
// release_CL frees: every class loop ends on slot 0.  A closed pipe has
// slot 0 only.
void gpu_sieve_pipe_use_results(mystuff_t *ms, int slot);

// The queue of the sieve kernels: the pipe's, or cl_state.command_queue.
cl_command_queue gpu_sieve_queue(void);

// The "_gs" kernel: the array it reads and the event it waits for (closed
// pipe: ms->d_bitarray, no event); then its own event (may be null).
cl_mem gpu_sieve_pipe_test_begin(mystuff_t *ms, cl_uint *waits, const cl_event **wait_list);
void gpu_sieve_pipe_test_end(cl_event done);
