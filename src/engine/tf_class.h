// The class pipeline: tests every candidate of one residue class of k and
// reports the factors found.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/timer.h"
#include "driver/mystuff.h"

// A class whose kernels were started: what its end needs.
struct tf_class_run {
  int32_t kernel_id;
  int slot;              // its result buffer (see gpu_sieve_pipe_use_results)
  int32_t blocks_issued; // launches, for the progress line
  uint64_t wait_time;    // microseconds the host sieve waited for kernels
  timer_value start;     // the class's time counts from here
  cl_event results_read; // the copy of its results while it runs, else null
};

// Starts the class: tests every candidate from k_min (its first k) up to
// its last k not above k_max with kernel kernel_id (2..19 host sieve, 26..38
// device sieve), writing its results to result buffer `slot`.  The host
// sieve runs the class to its end; the device sieve returns once all its
// kernels and the copy of its results are queued, so that the next class
// can be started before this one is finished.  false after a message; the
// run may then still be running (tf_class_wait).
bool tf_class_start(uint64_t k_min, uint64_t k_max, mystuff_t *ms, int32_t kernel_id, int slot,
                    tf_class_run *run);

// Waits until the run's results are on the host.  false after a status
// line.  A run that is not running: nothing.
bool tf_class_wait(tf_class_run *run);

// Ends a started class: waits for its results, prints its progress line
// and reports its factors (tf_class_report_factors).  Returns the number of
// factors found after duplicates are dropped, or STATUS_INTERNAL_ERROR
// after a message.
uint32_t tf_class_finish(mystuff_t *ms, tf_class_run *run, std::vector<std::string> *factors);

// Number of reported values that failed the host check since start-up.
extern uint32_t tf_class_false_factors;

// The factor in a result-buffer entry (a, b, c), by the piece width of the
// kernel family that reported it.
unsigned __int128 tf_class_assemble_factor(int32_t kernel_id, uint32_t a, uint32_t b, uint32_t c);

// Reads the class's results from h_RES (already copied back): drops repeated
// entries, checks each factor on the host, prints them on the console and
// puts their decimal texts (at most ten) into *factors; the stage driver
// writes their results-file lines.  Returns the factor count, or
// STATUS_INTERNAL_ERROR when a reported value is not a factor of
// M(exponent) in normal work.
uint32_t tf_class_report_factors(mystuff_t *ms, int32_t kernel_id, std::vector<std::string> *factors);
