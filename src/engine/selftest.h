// The self-test: every kernel that fits a known factor's bit level must
// find exactly that factor.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"

/* selftest.cpp */

// Runs the start-up self-test (type RUN_SELFTEST_SIMPLE, 17 cases), -st
// (RUN_SELFTEST_PART) or -st2 (RUN_SELFTEST_ALL); ms->run_mode already
// equals type.  Prints the statistics and the verdict.  0 when every test
// passed, 1 otherwise, STATUS_INTERNAL_ERROR when a test ended with it.
// Stops before the next test once ms->quit_requested is raised (by the
// interrupt handler, which the caller installs).
int32_t run_selftest(mystuff_t *ms, int32_t type);

// The verdict of one self-test: compares the factors reported in h_RES
// (word 0 the count, then high, middle, low per factor, in the word format
// of kernel_id) with q = 2 * k * exponent + 1.  0 exactly one match, 1 no
// factor reported, 2 wrong factor(s).  Reads mystuff.run_mode.
int32_t check_selftest_result(uint32_t exponent, uint64_t k, int32_t kernel_id, const char *kernel_name,
                              const uint32_t *h_RES);
