// --CLtest: lists platforms and devices, builds the kernel program with fixed
// options, creates the host-sieve kernels and runs test_k ten times.
#pragma once

#include <cstdint>

/* cltest.cpp */
// Never gives up: every failure prints its status line and the next step
// runs.  Tears nothing down.
void cl_test(int32_t device_number);
