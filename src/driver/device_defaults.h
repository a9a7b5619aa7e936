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

// GPUSieveProcessSize (Ki bits) on a CPU device when the settings file does
// not set it: one work item walks a group's span and tests its survivors a
// batch at a time, and the last part batch of each span goes through the
// slower one-vector path, so the largest span leaves the fewest of them.
constexpr uint32_t CPU_DEVICE_GPU_SIEVE_PROCESS_KIBIBITS = 32;

// The VectorSize a GPU of a type takes when the settings file does not set
// it: 1 for GCN (RDNA and unknown GPUs included), NVIDIA and Intel, whose
// trial kernels at 1 take the fewest registers for about the same issue
// slots per candidate (the most waves per SIMD on AMD, no spill on Intel);
// 4 for the VLIW families, the APUs and a CPU type.
uint32_t gpu_default_vector_size(int32_t gpu_type);

// On a CPU device running the device sieve, a GPUSievePrimes that the
// settings file did not give becomes CPU_DEVICE_GPU_SIEVE_PRIMES, and a
// GPUSieveProcessSize it did not give CPU_DEVICE_GPU_SIEVE_PROCESS_KIBIBITS
// Ki bits.  On any other device a VectorSize that the settings file did not
// give becomes gpu_default_vector_size of the GPU type: the one the
// settings name, else the one the device's names classify as (GCN for an
// unknown name).  A CPU device keeps the VectorSize of the settings.
void device_defaults(mystuff_t *ms, cl_device_type type);

// Prints a line for each default device_defaults changed.
void device_defaults_report(void);
