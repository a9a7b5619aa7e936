// The device sieve's two tables on the host, in the layout of
// kernels/kx_gpusieve_layout.cl, and the adjustment of the number of sieve
// primes to a row shape the sieve kernels accept.
#pragma once

#include <cstdint>

#include "kx_gpusieve_layout.cl"

// Range of "GPUSievePrimes": from the small primes alone (no rows) to
// 1075000, which becomes 1075766 primes, 4202 rows.
#define GPU_SIEVE_MIN_PRIMES GS_FIRST_ROW_PRIME
#define GPU_SIEVE_MAX_PRIMES 1075000

/* gpu_sieve_tables.cpp */

// The smallest accepted prime count at or above primes (first kept within
// 54 .. 1075000) truncated to 54 + 256 * rows; stores the row count in *rows.
uint32_t gpu_sieve_adjust_primes(uint32_t primes, uint32_t *rows);

// Lays out pinfo and rowinfo for the first `primes` primes (an adjusted
// count) in fresh zero-filled blocks that the caller frees.  *pinfo_bytes
// gets the used size of pinfo, *rowinfo_bytes 67584 + 8 * primes.  Returns
// 0, or 1 after a "Bad compress" line when a packed entry does not fit its
// fields.  Exits with code 1 when a block cannot be allocated.
int gpu_sieve_build_tables(uint32_t primes, uint32_t **pinfo, uint32_t *pinfo_bytes, uint32_t **rowinfo,
                           uint32_t *rowinfo_bytes);
