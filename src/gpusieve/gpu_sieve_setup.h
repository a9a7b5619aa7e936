// The device sieve's tables and buffers, once per process: the prime info
// table (d_sieve_info), the row info table (d_calc_bit_to_clear_info) and
// the bit array (d_bitarray), and the sieve kernels' fixed arguments.  The
// table layout is in kernels/kx_gpusieve_layout.cl.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "driver/mystuff.h"

// The three sieve kernels (created with the trial kernels), which
// gpu_sieve_bind_fixed_args binds and the launches of gpu_sieve_launch.h
// start.
struct gpu_sieve_kernel_set {
  cl_kernel calc_modular_inverses;
  cl_kernel calc_bit_to_clear;
  cl_kernel seg_sieve;
};

/* gpu_sieve_setup.cpp */

// Rows of pinfo after the adjustment: (gpu_sieve_primes - 54) / 256.
extern uint32_t gpu_sieve_rows;
// Raised by the first gpu_sieve_setup call (even a failed one).
extern int gpu_sieve_setup_done;

// Once per process: adjusts ms->gpu_sieve_primes, sets gpu_sieve_rows,
// builds the tables and the three device buffers in cl_state.context.
// The buffers live in device memory (copies of the tables and of a
// zero-filled bit array); the host keeps no block of them.
// Returns 0 (also on later calls), or 1 after a message.
int gpu_sieve_setup(mystuff_t *ms);

// Releases the three buffers.  Returns 0, or 1
// after a message at the first failed release.
int gpu_sieve_release(mystuff_t *ms);

// The kernels last passed to gpu_sieve_bind_fixed_args.
extern gpu_sieve_kernel_set gpu_sieve_kernels;
// Keeps kernels in gpu_sieve_kernels and binds the buffer arguments that
// stay fixed for the whole run: of CalcModularInverses, CalcBitToClear and
// SegSieve.  Returns 0, or 1 after a message.
int gpu_sieve_bind_fixed_args(const gpu_sieve_kernel_set &kernels);
