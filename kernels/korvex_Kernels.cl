/* korvex kernel program.  Built with "-I. -DVECTOR_SIZE=n" and optionally
 * -DMORE_CLASSES, -DCL_GPU_SIEVE, -DSMALL_EXP; the files included here are
 * installed beside this one. */
#include "kx_gpusieve.cl"
