// Arguments of the trial-factoring kernels: the encodings of k_base and of
// the pre-init value per kernel family, the per-class values, and the start
// of one kernel on a stream (host sieve) or on a chunk (device sieve).
//
// Families by kernel id (the limb format of the arguments; the arithmetic,
// the same in every trial kernel, follows the device and q, see
// kernels/kx_core_spans.cl):
//   2, 3, 4        24-bit limbs  (korvex_cl_71, korvex_cl_63, cl_barrett24_70)
//   5..10, 18      32-bit words  (cl_barrett32_*, cl_mg62)
//   11..17, 19     15-bit limbs  (cl_barrett15_*, cl_mg88)
//   26..31         32-bit words, device sieve (cl_barrett32_*_gs)
//   32..38         15-bit limbs, device sieve (cl_barrett15_*_gs)
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "driver/mystuff.h"

// Words of the pre-init argument (always 32 bytes) and of k_base.
#define PREINIT_WORDS 8
#define K_BASE_WORDS_24BIT 3
#define K_BASE_WORDS_32BIT 3
#define K_BASE_WORDS_15BIT 5

/* kernel_args.cpp */

// Raised by tf_class at the start of every class; while raised, the next
// kernel start sets every argument of its kernel and lowers it (for a "_gs"
// kernel, the device-sieve launch tail launch_gs_kernel binds the fixed ones).
extern bool set_all_args;

// Per-class values, computed by kernel_args_prepare_class.
extern uint32_t shiftcount;
extern uint32_t preinit_bits;
extern uint32_t shared_mem_required;
extern uint32_t preinit_24bit[PREINIT_WORDS];
extern uint32_t preinit_32bit[PREINIT_WORDS];
extern uint32_t preinit_15bit[PREINIT_WORDS];

// shiftcount s and preinit_bits n = floor(p / 2^s) for exponent p: s is the
// largest value (starting from m - 6, 2^m >= p, m >= 10) with n at least
// stage_bit_max and at least 60.  Returns 1 after printing "Pre-init (%u)
// too small\n" to standard error when n < 60 (only for p below 60), else 0.
int kernel_args_shiftcount(uint32_t p, int32_t stage_bit_max, uint32_t *shift, uint32_t *bits);

// 2^n as 8 words in each family's limb format (the words outside the
// format's range stay 0; n must be valid for the format).
void kernel_args_preinit_24bit(uint32_t n, uint32_t out[PREINIT_WORDS]);
void kernel_args_preinit_32bit(uint32_t n, uint32_t out[PREINIT_WORDS]);
void kernel_args_preinit_15bit(uint32_t n, uint32_t out[PREINIT_WORDS]);

// k in each family's k_base format.
void kernel_args_k_base_24bit(uint64_t k, uint32_t out[K_BASE_WORDS_24BIT]);
void kernel_args_k_base_32bit(uint64_t k, uint32_t out[K_BASE_WORDS_32BIT]);
void kernel_args_k_base_15bit(uint64_t k, uint32_t out[K_BASE_WORDS_15BIT]);

// Bytes of local memory a "_gs" kernel gets: 2 * percentage *
// processing_size / 100, the percentage falling with gpu_sieve_primes.
uint32_t kernel_args_shared_mem(uint32_t gpu_sieve_primes, uint32_t processing_size);

// Computes shiftcount, preinit_bits, the three pre-init values and
// shared_mem_required for the current exponent and stage of ms.  Returns 1
// after the pre-init message, else 0.  Does not touch set_all_args.
int kernel_args_prepare_class(const mystuff_t *ms);

// Starts host-sieve kernel `id` (2..19) on stream i for the k table whose
// first k is k_base: the family setter from the catalogue's dispatch, then
// enqueue_trial_kernel.  0 on success, 1 after a printed status line (also
// for an id that is no host-sieve trial kernel).
int run_kernel(mystuff_t *ms, int32_t id, int32_t stream, uint64_t k_base);

// The host-sieve family setters (ids 2..4, 5..10 and 18, 11..17 and 19).
int set_args_24bit(mystuff_t *ms, int32_t id, int32_t stream, uint64_t k_base);
int set_args_32bit(mystuff_t *ms, int32_t id, int32_t stream, uint64_t k_base);
int set_args_15bit(mystuff_t *ms, int32_t id, int32_t stream, uint64_t k_base);

// Sets exp and res (while set_all_args is raised, then lowers it) and
// k_tab, enqueues the 2-D range {w, r} / {w, 1} (w: the work-group width
// of device_info, at most the k table's work items) waiting for copy_event[i]
// and producing exec_event[i], and flushes the queue.
int enqueue_trial_kernel(mystuff_t *ms, cl_kernel kernel, int32_t stream);

// The device-sieve family setters (ids 26..31, 32..38): b_in while
// set_all_args is raised, k_base from the chunk's first k, then
// launch_gs_kernel with `groups` work groups (binding the fixed arguments
// while set_all_args is raised, which it lowers).
int set_args_gs_32bit(mystuff_t *ms, int32_t id, uint64_t k_base, uint32_t groups);
int set_args_gs_15bit(mystuff_t *ms, int32_t id, uint64_t k_base, uint32_t groups);

// Starts "_gs" kernel `id` (kernel_is_gs_trial) through its family setter.
int run_gs_kernel(mystuff_t *ms, int32_t id, uint64_t k_base, uint32_t groups);
