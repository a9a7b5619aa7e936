// Independent references for the host sieve tests: a plain sieve of
// Eratosthenes for the primes, and GMP for every modular step.
#pragma once

#include <cstdint>
#include <vector>

// The odd primes below limit, ascending.
std::vector<uint32_t> ref_odd_primes_below(uint32_t limit);

// The first count odd primes (3, 5, 7, ...).
const std::vector<uint32_t> &ref_first_odd_primes(uint32_t count);

// The sieve primes a class with this exponent and setting uses: indices 4 ..
// n-1 of the odd primes, n raised to 250, capped at the table and at the
// primes below the exponent.
std::vector<uint32_t> ref_sieve_primes(uint32_t p, uint32_t sieve_primes);

// Survivor flags for bits 0 .. nbits-1 of the class stream that starts at
// k_start (bit n is k = k_start + 4620 n): 1 when q = 2 k p + 1 has no factor
// among primes, 0 otherwise.  The first multiple of each prime comes from
// GMP's modular inverse, the rest are P bits apart.
std::vector<uint8_t> ref_class_survivors(uint32_t p, uint64_t k_start, const std::vector<uint32_t> &primes,
                                         uint64_t nbits);

// Whether some prime of primes divides 2 k p + 1, computed directly.
bool ref_q_has_factor(uint32_t p, uint64_t k, const std::vector<uint32_t> &primes);
