// The class sieve: turns one residue class of k into k tables of the
// candidates whose q = 2*k*p + 1 has no factor among the sieve primes.
//
// Bit n of a class's stream stands for k = k_start + 4620 * n.  The stream is
// sieved one segment of SIEVE_SIZE bits at a time.  A k table entry v stands
// for k = k_base + 4620 * v; entries are strictly increasing.  The first
// table of a class has k_base = k_start; each later one starts at the bit
// right after the previous table's last entry, so its k_base is the previous
// k_base + 4620 * (previous last entry + 1).  sieve_table_k_base holds the
// k_base of the table just filled, for callers that prefer not to track it.
#pragma once

#include <cstdint>

/* class_sieve.cpp */

// Index in the current segment of the first bit not yet read out, or
// SIEVE_SIZE when the next collect_candidates call starts a new segment.
extern int32_t resume_bit;

// k_base of the table most recently filled by collect_candidates (k_start
// of the class before the first call).
extern uint64_t sieve_table_k_base;

// Prepares the class whose first multiplier is k_start: per-prime offsets,
// the template, resume_bit.  Sieves with prime_table indices 4 ..
// sieve_primes - 1, where sieve_primes is raised to SIEVE_SPLIT, lowered to
// SIEVE_PRIME_COUNT and lowered further so that no prime at or above the
// exponent is used (such a prime is either the exponent itself, which never
// divides q, or could be a factor q itself).  Needs sieve_setup.
void Init_class(uint32_t exponent, uint64_t k_start, uint32_t sieve_primes);

// Fills ktab[0 .. ktab_size-1] with the next survivors of the class, as
// offsets from this table's k_base (see above).  sieve_primes is bounded as
// for Init_class and never beyond what Init_class prepared.  ktab_size >= 1.
void collect_candidates(int32_t ktab_size, uint32_t *ktab, uint32_t sieve_primes);

// (c * a^-1) mod m in [0, m) for a prime m and a not divisible by m; c when
// a is 1, 0 when c is 0.  Returns 0 when a is divisible by m (no inverse).
int32_t mod_inverse_mul(int32_t a, int32_t m, int32_t c);

// The pieces of Init_class and collect_candidates, for sieving the segments
// of a class on several threads (sieve_workers.cpp).  Only
// class_sieve_prepare writes shared state; the others read the prime table
// and the constants it prepared and write only the arrays they are given.

// The number of prime_table entries a class sieves with for this setting
// (see Init_class).
uint32_t class_sieve_prime_count(uint32_t exponent, uint32_t sieve_primes);

// Makes the per-prime constants of exponent ready for indices below n.
// false without a prime table.  No other thread may be inside
// class_sieve_offsets meanwhile.
bool class_sieve_prepare(uint32_t exponent, uint32_t n);

// offsets[i] for i = 4 .. n-1: the bit of the first multiple of
// prime_table[i] in the stream that starts at k_start, for the exponent
// last prepared.
void class_sieve_offsets(uint64_t k_start, uint32_t n, uint32_t *offsets);

// The segment pattern of 13, 17, 19 and 23 from the offsets (SIEVE_BYTES).
void class_sieve_template(const uint32_t *offsets, uint32_t n, uint32_t *tmpl);

// Sieves one segment into bits (SIEVE_BYTES): the template, then the
// primes at indices 7 .. n-1, whose offsets move on to the next segment.
void class_sieve_segment(const uint32_t *tmpl, uint32_t *offsets, uint32_t n, uint32_t *bits);

// Set bits among the first nbits of a segment.
uint32_t class_sieve_count(const uint32_t *bits, uint32_t nbits);

// Stores the positions of the set bits of a segment, ascending, and
// returns their count.  out needs room for that count + 32 entries.
uint32_t class_sieve_survivors(const uint32_t *bits, uint32_t *out);

// Allocates the per-prime constants kept for Init_class (sieve_setup calls
// it); false when an allocation failed.
bool class_sieve_alloc(void);

// Frees them again; sieve_release calls it.
void class_sieve_release(void);
