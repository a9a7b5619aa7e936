// The host layout of the device sieve's two tables, and the adjustment of
// the number of sieve primes to a row shape the sieve kernels accept.
//
// pinfo (uint32 words): words 0..255 belong to no row; the sieve kernels
// keep the chunk offsets of the primes 13..251 in words 5..53 and a flag in
// word 255.  Then the rows, 256 threads wide:
//   group 1 row         512 words: [t] = P << 16 (offset in the low 16 bits),
//                                  [256 + t] = I1(P) + 1
//   group 2 row, first  768 words: [t] = 0 (offset), [256 + t] = I1(P) + 1
//   row of group 3                 (I2(P) for groups 4, 5), [512 + t] = P
//   further rows        256 words: [t] = packed difference to the base prime
//                                  in the high bits, offset in the low 18
//                                  (group 3), 20 (group 4), 24 (group 5)
// I1(P) = (2^32 - 1) / P, I2(P) = floor(2^32 / P - 0.5).
//
// rowinfo (uint32 words): 4224 entries per column, zero beyond the last row:
//   [k]          byte offset of row k in pinfo
//   [4224 + k]   prime index of thread 0's prime in row k
//   [8448 + k]   primes per thread of row k's group
//   [12672 + k]  mask of the bits of pinfo[row + t] that are not the offset
//   [16896 + 2i] the i-th prime (0 for i < 5), [16897 + 2i] kernel data
#pragma once

#include <cstdint>

#define GPU_SIEVE_ROW_SLOTS 4224
#define GPU_SIEVE_ROWINFO_PAIRS 16896
#define GPU_SIEVE_FIRST_ROW_PRIME 54
// Range of "GPUSievePrimes"; the largest becomes 1075766 primes, 4202 rows.
#define GPU_SIEVE_MIN_PRIMES 54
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
int gpu_sieve_build_tables(uint32_t primes, uint32_t **pinfo, uint32_t *pinfo_bytes,
                           uint32_t **rowinfo, uint32_t *rowinfo_bytes);

