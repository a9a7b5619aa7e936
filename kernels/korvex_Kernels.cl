/* korvex kernel program.  Built with "-I. -DVECTOR_SIZE=n" and optionally
 * -DMORE_CLASSES, -DCL_GPU_SIEVE, -DSMALL_EXP; the files included here are
 * installed beside this one.  Every kernel is defined whatever the options:
 * the host creates those of the sieve mode in use.  -DKORVEX_TEST_ENTRY adds
 * the tests' entry to the arithmetic cores. */
#include "kx_common.cl"
#include "kx_core64.cl"
#include "kx_core96.cl"
#include "kx_core64s.cl"
#if KX_FP72
#include "kx_core72f.cl"
#endif
#include "kx_trial.cl"
#include "kx_trial_gs.cl"
#include "kx_test_k.cl"
#ifdef KORVEX_TEST_ENTRY
#include "kx_test_entry.cl"
#endif
#include "kx_gpusieve.cl"
