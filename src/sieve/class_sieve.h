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

// Allocates the per-prime constants kept for Init_class (sieve_setup calls
// it); false when an allocation failed.
bool class_sieve_alloc(void);

// Frees them again; sieve_release calls it.
void class_sieve_release(void);
