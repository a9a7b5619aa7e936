// Settings defaults that depend on the kind of device taken, applied by
// init_CL once the device is known.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "driver/mystuff.h"

// GPUSievePrimes on a CPU device when the settings file does not set it: a
// core tests a candidate in far fewer cycles, relative to the sieve's cost
// per bit, than a GPU does, so the device sieve runs fastest with fewer
// primes there.
constexpr uint32_t CPU_DEVICE_GPU_SIEVE_PRIMES = 20000;

// On a CPU device running the device sieve, a GPUSievePrimes that the
// settings file did not give becomes CPU_DEVICE_GPU_SIEVE_PRIMES.
void device_defaults(mystuff_t *ms, cl_device_type type);

// Prints a line for each default device_defaults changed.
void device_defaults_report(void);
