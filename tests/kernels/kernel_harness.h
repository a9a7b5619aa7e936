// Test harness for the trial-factoring kernels: binds the fixture's device
// to cl_state, creates the kernels of the program built for one vector
// size, and starts them through the real kernel_args code on the global
// mystuff.  The reference results come from GMP.
#pragma once

#include <array>
#include <string>
#include <cstdint>
#include <vector>

#include <CL/cl.h>

typedef std::array<uint32_t, 3> factor_pieces; // high, middle, low

// Whether the test device's compiler defines this x86 feature macro
// ("__AVX2__", "__FMA__", "__AVX512F__", "__AVX512DQ__", "__AVX512VL__",
// "__AVX512BW__", "__AVX512IFMA__" or "__x86_64__") for its target, as a
// probe program built on the device reports; false for any other name.
bool harness_compiler_defines(const char *macro);

// The device's name and those of the macros above that its compiler
// defines, e.g. "pthread-haswell-AMD EPYC: __AVX2__ __FMA__ __x86_64__".
std::string harness_target_text();

// True where the kernel tests' program must hold the IFMA core: an x86-64
// CPU with AVX-512 IFMA (the host's, for a CPU device, or the compiler's
// target) under a compiler that targets AVX-512 F and VL.  Otherwise
// harness_no_ifma_reason says why not.
bool harness_ifma();
std::string harness_no_ifma_reason();

// True where the test device is a CPU whose compiler targets x86-64
// without AVX-512 (AVX2): the kernels then have the side-by-side core
// below 2^64.
bool harness_avx2_forms();

// Build options of the kernel tests (with the test entry to the cores and,
// as korvex gives them, -DKX_IFMA=1 for a CPU device on a host with IFMA),
// followed by harness_extra_options (normally empty).
const char *harness_options(uint32_t vector_size);
extern std::string harness_extra_options;

// The program for this vector size, bound to cl_state and kernel_table
// (handles of ids 1..19 and 26..38); nullptr when the build failed.
cl_program harness_bind(uint32_t vector_size);

// q = 2kp + 1 as pieces of the family of kernel id, and whether q divides
// 2^p - 1 (GMP).
factor_pieces harness_pieces(int32_t id, uint32_t p, uint64_t k);
bool harness_is_factor(uint32_t p, uint64_t k);

// Runs host-sieve kernel id on the k table (its size is threads_per_grid)
// of stream `stream` for the stage bit_min .. stage_bit_max and returns the
// 32 RES words.  new_class: clear RES, compute the per-class values and
// raise set_all_args first, as tf_class does at the start of a class;
// otherwise the start is a later block of the same class.
std::vector<uint32_t> harness_run_host(int32_t id, uint32_t vector_size, uint32_t p, int32_t bit_min,
                                       int32_t stage_bit_max, uint64_t k_base,
                                       const std::vector<uint32_t> &k_tab, int32_t stream = 0,
                                       bool new_class = true);

// Runs "_gs" kernel id over `groups` work groups of span bits each of the
// bit array, with smem_bytes of local memory; returns the 32 RES words.
std::vector<uint32_t> harness_run_gs(int32_t id, uint32_t vector_size, uint32_t p, int32_t bit_min,
                                     int32_t stage_bit_max, uint64_t k_base, const std::vector<uint32_t> &bits,
                                     uint32_t groups, uint32_t span, uint32_t smem_bytes);

// The factors among the candidates, by GMP, as pieces of kernel id.
std::vector<factor_pieces> harness_expected(int32_t id, uint32_t p, uint64_t k_base,
                                            const std::vector<uint32_t> &offsets);

// The stored entries of RES (at most 10) as pieces.
std::vector<factor_pieces> harness_reported(const std::vector<uint32_t> &res);
