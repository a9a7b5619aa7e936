// The run-state record: one instance for the whole process.
//
// Field order, widths and text sizes are fixed; every subsystem reads and
// writes this record, most through a pointer handed down from main(), the
// interrupt handler through g_mystuff.
#pragma once

#include <cstdint>

// The version text and the status codes, which most users of the record
// need too.
#include "common/status_codes.h"
#include "common/version.h"

// Opaque OpenCL handle types, identical to cl_event and cl_mem of <CL/cl.h>,
// so that only the OpenCL layer needs the OpenCL headers.
struct _cl_event;
struct _cl_mem;

#define MAX_STREAMS 10

// run_mode
#define RUN_PERFTEST 0
#define RUN_NORMAL 1
#define RUN_SELFTEST_SIMPLE 2
#define RUN_SELFTEST_PART 3
#define RUN_SELFTEST_ALL 4

// stream_status
#define STREAM_IDLE 0
#define STREAM_FILLED 1
#define STREAM_RUNNING 2
#define STREAM_DONE 3

struct mystuff_t {
  _cl_event *copy_event[MAX_STREAMS];
  _cl_event *exec_event[MAX_STREAMS];
  uint32_t *h_ktab[MAX_STREAMS];
  _cl_mem *d_ktab[MAX_STREAMS];
  uint32_t *h_RES;
  _cl_mem *d_RES;
  int32_t stream_status[MAX_STREAMS];
  int32_t gpu_type;

  // The device sieve's buffers, in device memory only (no host copies).
  _cl_mem *d_bitarray;
  _cl_mem *d_sieve_info;
  _cl_mem *d_calc_bit_to_clear_info;

  uint32_t exponent;
  int32_t bit_min;
  int32_t bit_max;
  int32_t stage_bit_max;

  uint32_t sieve_primes;
  int32_t sieve_primes_adjust;
  uint32_t sieve_primes_limit;
  uint32_t sieve_primes_min;
  uint32_t sieve_primes_max;
  uint32_t sieve_size;
  int32_t sieve_on_gpu;
  uint32_t gpu_sieve_size;
  uint32_t gpu_sieve_primes;
  uint32_t gpu_sieve_processing_size;
  uint32_t num_streams;
  int32_t run_mode;
  uint32_t checkpoints;
  uint32_t checkpoint_delay;
  int32_t stages;
  uint32_t stop_after_factor;
  uint32_t threads_per_grid_limit;
  uint32_t threads_per_grid;
  uint32_t vector_size;
  int32_t print_mode;
  int32_t small_exp;
  int32_t time_stamp_in_results;
  volatile uint32_t quit_requested;
  uint64_t cpu_mask;
  int32_t verbosity;
  char progress_header[256];
  char progress_format[256];

  uint32_t current_class;
  uint32_t launch_count;
  uint64_t class_elapsed;
  uint64_t wait_time;
  float wait_percent;
  int32_t header_countdown;
  uint32_t classes_done;
  double credit;
  char kernel_name[32];

  char work_file[51];
  char ini_file[51];
  char results_file[51];
  char v5_user_id[51];
  char computer_id[51];
  char ocl_compile_options[150];

  // Beyond the fixed fields: JSON result lines, the identifier of the
  // assignment being worked on (empty, or the work-file line's own text)
  // and the host sieve's worker threads.
  int32_t json_results;            // "JSONResults" 0 or 1
  char json_results_file[51];      // "JSONResultsFile"
  char assignment_id[64];          // identifier of the current work-file line
  int32_t assignment_in_work_file; // 1: the assignment is a work-file line (not -tf)
  uint32_t sieve_threads;          // "SieveThreads": host sieve worker threads, 0 automatic
};

// The single instance (defined in mystuff.cpp) and the pointer the
// interrupt handler reaches it through.
extern mystuff_t mystuff;
extern mystuff_t *g_mystuff;

// Zero-fills the record and sets the start values used before the command
// line is parsed.
void mystuff_init(mystuff_t *ms);
