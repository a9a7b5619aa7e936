// Helpers for the self-test end-to-end tests: broken copies of the kernel
// program and the self-test's statistics block.
#pragma once

#include <string>

#include "support/run_korvex.h"

// How a broken kernel program reports factors.
enum selftest_breakage {
  SELFTEST_NEVER_REPORTS, // every factor found is dropped
  SELFTEST_REPORTS_TWICE, // every factor is stored twice, a wrong value between
};

// Rewrites korvex_Kernels.cl in dir so that the factor-reporting helper is
// broken as asked.  The helper's source is inlined into korvex_Kernels.cl,
// so the changed program never matches a cached build of the good one.
// Returns false when the helper could not be found.
bool selftest_break_kernels(const run_dir &dir, selftest_breakage how);

// The value of the statistics line "  <label> <n>" (label padded as
// printed), or -1 when the line is missing.
int selftest_statistic(const std::string &out, const std::string &label);

// Tests of the start-up self-test: the kernels fitting the bit levels of
// its 17 cases, host sieve (ids 3..19) and device sieve (ids 26..38).
const int STARTUP_TESTS_HOST_SIEVE = 121;
const int STARTUP_TESTS_DEVICE_SIEVE = 123;

// Runs korvex -d 11 with settings ini before an empty work file and checks
// that the quiet start-up self-test ran `tests` tests, all passed, and the
// program went on to the (empty) work.
void expect_startup_selftest_passes(const std::string &ini, int tests);
