/* korvex kernel program.  Built with "-I. -DVECTOR_SIZE=n" and optionally
 * -DMORE_CLASSES, -DCL_GPU_SIEVE, -DSMALL_EXP, -DKX_IFMA=1; the files
 * included here are installed beside this one.  Every kernel is defined
 * whatever the options, the trial kernels once per argument layout of a
 * family (kx_trial.cl): the host creates those of the sieve mode in use.
 * -DKORVEX_TEST_ENTRY adds the tests' entry to the arithmetic cores. */
#include "kx_common.cl"
#include "kx_core_spans.cl"
/* LLVM splits 512-bit vector operations into 256-bit halves on AVX-512
 * targets unless a function asks for the full width; the cores' vectors of
 * 8 or 16 lanes then take half the instructions. */
#if KX_CPU_DEVICE && defined(__AVX512F__)
#pragma clang attribute push(__attribute__((min_vector_width(512))), apply_to = function)
#endif
#include "kx_core64.cl"
#include "kx_core96.cl"
#include "kx_core14.cl"
#include "kx_core64s.cl"
#if KX_SCALAR64
#include "kx_core64v.cl"
#endif
#if KX_FP72
#include "kx_core72f.cl"
#include "kx_core72v.cl"
#endif
#if KX_IFMA72
#include "kx_core72i.cl"
#endif
#if KX_HYBRID
#include "kx_core72s.cl"
#include "kx_core72h.cl"
#endif
#include "kx_trial.cl"
#include "kx_trial_gs.cl"
#include "kx_test_k.cl"
#ifdef KORVEX_TEST_ENTRY
#include "kx_test_entry.cl"
#endif
#include "kx_gpusieve.cl"
#if KX_CPU_DEVICE && defined(__AVX512F__)
#pragma clang attribute pop
#endif
