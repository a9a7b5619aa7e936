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

struct gpu_sieve_pipe_t {
  cl_command_queue queue; // the sieve kernels; null: the pipe is closed
  cl_mem bits[2];         // bits[0] is ms->d_bitarray, bits[1] is owned here
  cl_event sieved[2];     // the last SegSieve into bits[i]
  cl_event tested[2];     // the last "_gs" kernel that read bits[i]
  int fill;               // the array of the next SegSieve
  int last;               // the array of the last SegSieve, read by the next "_gs" kernel

  // The chunk sieved ahead (CalcBitToClear and SegSieve enqueued, no "_gs"
  // kernel yet): its exponent, k of its bit 0 and its SegSieve groups.
  bool ahead;
  uint32_t ahead_exponent;
  uint64_t ahead_k;
  uint32_t ahead_groups;
  // gpu_sieve_prepare_class found k in the chunk sieved ahead and enqueued
  // nothing; gpu_sieve_run then takes the chunk if its groups match, or
  // enqueues CalcBitToClear for pending_k itself first.
  bool take_ahead;
  uint64_t pending_k;

  // Set by the class loop before each class: k of the first chunk of the
  // next class of the stage, sieved ahead once the class's last "_gs"
  // kernel is enqueued.
  bool next_set;
  uint64_t next_k;
};

extern gpu_sieve_pipe_t gpu_sieve_pipe;

// Opens the pipe after gpu_sieve_setup: the second queue and array.
// Returns 0, or 1 after a message.
int gpu_sieve_pipe_open(mystuff_t *ms);

// Waits for both queues, releases the events, the second array and the
// queue.  Returns 0, or 1 after a message.  A closed pipe: nothing.
int gpu_sieve_pipe_close(void);

// The queue of the sieve kernels: the pipe's, or cl_state.command_queue.
cl_command_queue gpu_sieve_queue(void);

// A SegSieve into the next array: its wait list (the last "_gs" kernel on
// that array; none when the pipe is closed) and the array to bind.
cl_mem gpu_sieve_pipe_sieve_begin(mystuff_t *ms, cl_uint *waits, const cl_event **wait_list);
// Takes the SegSieve's event (may be null) and makes its array the last.
void gpu_sieve_pipe_sieve_end(cl_event done);

// A "_gs" kernel: the array of the last SegSieve and its event to wait for
// (closed pipe: ms->d_bitarray, no event).
cl_mem gpu_sieve_pipe_test_begin(mystuff_t *ms, cl_uint *waits, const cl_event **wait_list);
// Takes the "_gs" kernel's event (may be null).
void gpu_sieve_pipe_test_end(cl_event done);
