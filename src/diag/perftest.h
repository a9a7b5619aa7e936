// --perftest: prime table, class initialisation, sieve and copy rates.
#pragma once

#include <cstdint>

#include "opencl/cl_run_parts.h"

/* perftest.cpp */
// The device, the stream buffers and the settings of the test; before
// perf_test.  parts are korvex's kernels and device-sieve set-up.
void perf_test_setup(int32_t device_number, const cl_run_parts *parts);
// Runs every step; ends the process with exit code 1 when an interrupt was
// requested at one of its checkpoints.  iterations 0 means 10.  Returns 0.
int perf_test(int32_t iterations);

// The steps of perf_test.
int perf_test_init_class(int32_t iterations);
int perf_test_sieve(int32_t iterations);
int perf_test_copy(int32_t iterations);

// The threads per grid of the test: the largest power of two from 4096 up to
// limit (2048 when limit is below 4096), capped by the device maximum.
uint32_t perf_test_threads_per_grid(uint32_t limit, uint32_t device_max);
