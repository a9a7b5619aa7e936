// The process-wide tables of the host sieve: the prime table, the per-prime
// offsets, the segment bit arrays, the bit masks and the byte decoding table.
//
// Bit n of a bit array is bit (n mod 32), from the least significant bit, of
// 32-bit word n / 32.  A set bit is a surviving candidate.
#pragma once

#include <cstdint>

// Upper bound for one segment's bit array, in KiB.
#define SIEVE_SIZE_LIMIT 200
// Bits per segment: 16 * 13 * 17 * 19 * 23, the largest multiple of
// 13 * 17 * 19 * 23 that fits SIEVE_SIZE_LIMIT KiB, so that the pattern of
// those four primes repeats identically in every segment.
#define SIEVE_SIZE 1545232
// prime_table index of the first prime sieved one multiple at a time; the
// primes at indices 7 .. SIEVE_SPLIT - 1 are sieved by word stepping.
#define SIEVE_SPLIT 250
// Entries of prime_table (the odd primes 3 .. 15485867).
#define SIEVE_PRIME_COUNT 1000000
// 32-bit words of a segment: 48288 full words and a last word of which
// bits 0..15 belong to the segment.
#define SIEVE_WORDS ((SIEVE_SIZE + 31) / 32)
// Bytes allocated per bit array (two spare bytes beyond SIEVE_WORDS words).
#define SIEVE_BYTES (SIEVE_SIZE / 8 + 4)

/* sieve_setup.cpp */

// The first SIEVE_PRIME_COUNT odd primes, ascending: [0] = 3, [4] = 13,
// [250] = 1601, [999999] = 15485867.  Null before sieve_setup.
extern uint32_t *prime_table;
// Parallel to prime_table: the bit index, in the next segment to be sieved,
// of the first candidate that prime divides.  Written by the class sieve.
extern uint32_t *prime_offset;
// The segment being sieved and read out, and the class template holding the
// pattern of 13, 17, 19 and 23 (SIEVE_BYTES each).
extern uint32_t *sieve_bits;
extern uint32_t *sieve_template;
// bit_mask_set[i] = 1 << i, bit_mask_clear[i] = ~(1 << i).
extern uint32_t bit_mask_set[32];
extern uint32_t bit_mask_clear[32];
// Row v: words 0..7 the positions of the set bits of byte v in ascending
// order (unused words 0), word 8 their count.
extern uint32_t byte_bit_table[256][9];

// Fills the masks, allocates the four arrays (and the class sieve's
// per-prime constants), builds prime_table and byte_bit_table.  Prints
// "ERROR: out of memory" to stderr and exits with code 1 when an allocation
// fails.  A second call reuses the arrays.
void sieve_setup(void);

// Frees sieve_bits, sieve_template, prime_table, prime_offset and clears
// the pointers; harmless before sieve_setup and when called twice.
void sieve_release(void);

// The number of entries among the first n of prime_table that are below
// bound (n is clamped to 0 .. SIEVE_PRIME_COUNT).
int32_t count_primes_below(uint32_t bound, int32_t n);

// Writes the first n primes, starting with 2, into out[0 .. n-1] with its
// own small sieve of Eratosthenes.  n must be at least 14.  Prints
// "error allocating tiny_soe flags" and exits with code 1 when its flags
// cannot be allocated.
void tiny_soe(uint32_t n, uint32_t *out);
