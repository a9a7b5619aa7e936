// Settings defaults that depend on the kind of device taken, applied by
// init_CL once the device is known.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "driver/mystuff.h"

// GPUSievePrimes on a CPU device when the settings file does not set it: a
// core tests a candidate in far fewer cycles, relative to the sieve's cost
// per bit, than a GPU does, so the device sieve runs fastest with fewer
// primes there.  Where the device's compiler targets a CPU with AVX2 but
// without AVX-512, a candidate's test costs about twice as much, and twice
// the primes pay (bench/README.md).
constexpr uint32_t CPU_DEVICE_GPU_SIEVE_PRIMES = 20000;
constexpr uint32_t AVX2_DEVICE_GPU_SIEVE_PRIMES = 40000;

// True when a CPU device's name says that its compiler builds for an
// x86-64 CPU with AVX2 and without AVX-512: PoCL names its device
// "pthread-<cpu>-<model>" or "cpu-<cpu>-<model>", <cpu> the compiler's
// name of the CPU it targets.  False for any other name.
bool cpu_device_targets_avx2_only(const char *name);

// The GPUSievePrimes a CPU device of that name takes where the settings
// file leaves the key out.
uint32_t cpu_device_gpu_sieve_primes(const char *name);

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
// settings file did not give becomes cpu_device_gpu_sieve_primes of the
// device's name, and a
// GPUSieveProcessSize it did not give CPU_DEVICE_GPU_SIEVE_PROCESS_KIBIBITS
// Ki bits.  On any other device a VectorSize that the settings file did not
// give becomes gpu_default_vector_size of the GPU type: the one the
// settings name, else the one the device's names classify as (GCN for an
// unknown name).  A CPU device keeps the VectorSize of the settings.
void device_defaults(mystuff_t *ms, cl_device_type type);

// Prints a line for each default device_defaults changed.
void device_defaults_report(void);
