// The device sieve in a pipeline.  The sieve kernels run on queues of
// their own: the chunks in turn go to GS_PIPE_SIEVES sieve queues, each
// with its own copy of the sieve table, which its CalcBitToClear fills with
// the chunk's offsets and its SegSieve reads (in order on that queue); the
// CalcModularInverses of an exponent runs on the first one, ordered against
// the others' CalcBitToClear by events.  The SegSieves write GS_PIPE_ARRAYS
// bit arrays in turn.  The "_gs" kernels, and the writes and reads of their
// results, go to one queue per result buffer, so that the classes in turn
// alternate between two trial queues.  Events order the rest: a "_gs"
// kernel waits for the SegSieve of its array, a SegSieve for the last
// "_gs" kernel that read its array.  A class is sieved two classes ahead.
//
// So the device does not idle between the kernels of a class or between
// classes, which a CPU device with many threads otherwise does at the end
// of every launch.  A CPU device runs ready kernels in the order they were
// submitted, so a kernel submitted while a trial kernel is queued runs only
// at that kernel's end.  Here no kernel waits on the way for such a small
// one: the next class's trial kernel is ready before this one ends (its
// sieve ran a class earlier, and its queue does not wait for this trial
// kernel or its results), and the sieve of a later class waits for neither
// the sieve before it nor that sieve's offsets.  With one sieve queue and
// the next class sieved one class ahead, the next trial kernel waited for a
// SegSieve that waited for a CalcBitToClear that waited for the end of this
// trial kernel: at 8 threads the threads idled 6-7 % of the time.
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

#define GS_PIPE_ARRAYS 4
#define GS_PIPE_SIEVES 3

struct gpu_sieve_pipe_t {
  cl_command_queue queue;                   // sieve[0]; null: the pipe is closed
  cl_command_queue sieve[GS_PIPE_SIEVES];   // the sieve kernels of chunks in turn
  cl_mem info[GS_PIPE_SIEVES];              // the sieve table of each sieve queue (the
                                            // offsets of its chunk): info[0] is
                                            // ms->d_sieve_info, the others copies owned here
  cl_event inverses_done;                   // the last CalcModularInverses
  cl_event offsets_done[GS_PIPE_SIEVES];    // the last CalcBitToClear of each sieve queue
  int offsets_sieve;                        // the sieve queue of the last CalcBitToClear
  int next_sieve;                           // the sieve queue of the next one
  cl_command_queue trial[2];                // the "_gs" kernels and results of res[i]:
                                            // trial[0] is cl_state.command_queue,
                                            // trial[1] is owned here
  cl_mem bits[GS_PIPE_ARRAYS];              // bits[0] is ms->d_bitarray, the others are owned here
  cl_mem res[2];                            // result buffers: res[0] is the one of init_CLstreams,
  uint32_t *res_host[2];                    // res[1] and res_host[1] are owned here
  int res_slot;                             // the result buffer in use (use_results)
  cl_event sieved[GS_PIPE_ARRAYS];          // the last SegSieve into bits[i]
  cl_event tested[GS_PIPE_ARRAYS];          // the last "_gs" kernel that read bits[i]
  gpu_sieve_chunk_key held[GS_PIPE_ARRAYS]; // the chunk of the last SegSieve into bits[i]
  gpu_sieve_chunk_key offsets;              // the chunk of the last CalcBitToClear (no groups)
  int current;                              // the array the next "_gs" kernel reads
  int written;                              // the array of the last SegSieve
  cl_event waits[2];                        // the wait list of the next "_gs" kernel
  uint64_t pending_k;                       // k of the last gpu_sieve_prepare_class

  // Set by the class loop before each class: k of the next two classes of
  // the stage, which are sieved (where no array holds them yet) before the
  // class's last "_gs" kernel is queued.
  bool next_set, next2_set;
  uint64_t next_k, next2_k;
};

extern gpu_sieve_pipe_t gpu_sieve_pipe;

// Opens the pipe after gpu_sieve_setup: the sieve queues and the copies of
// the sieve table, the second trial queue, the further bit arrays and the
// second result buffer.
// Returns 0, or 1 after a message.
int gpu_sieve_pipe_open(mystuff_t *ms);

// Waits for the queues, releases the events, the arrays, the buffer and
// the queues it made.  Returns 0, or 1 after a message.  A closed pipe:
// nothing.
int gpu_sieve_pipe_close(void);

// Points ms->d_RES and ms->h_RES at result buffer `slot` (0 or 1), so that
// the next class's kernels write while the host still reads the results of
// the class before.  Slot 0 is the buffer init_CLstreams made, which
// release_CL frees: every class loop ends on slot 0.  A closed pipe has
// slot 0 only.
void gpu_sieve_pipe_use_results(mystuff_t *ms, int slot);

// Waits for every queue of the open pipe.  Returns 0, or 1 if a wait failed.
int gpu_sieve_pipe_wait(void);

// The queue of the "_gs" kernels and of the writes and reads of the result
// buffer in use: its own, or cl_state.command_queue.
cl_command_queue gpu_sieve_trial_queue(void);

// Releases the event in *slot (if any) and keeps e there instead.
void gpu_sieve_replace_event(cl_event *slot, cl_event e);

// The "_gs" kernel: the array it reads and the events it waits for (closed
// pipe: ms->d_bitarray, no event); then its own event (may be null).
cl_mem gpu_sieve_pipe_test_begin(mystuff_t *ms, cl_uint *waits, const cl_event **wait_list);
void gpu_sieve_pipe_test_end(cl_event done);
