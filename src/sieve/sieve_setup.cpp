#include "sieve/sieve_setup.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sieve/class_sieve.h"

uint32_t *prime_table = nullptr;
uint32_t *prime_offset = nullptr;
uint32_t *sieve_bits = nullptr;
uint32_t *sieve_template = nullptr;
uint32_t bit_mask_set[32];
uint32_t bit_mask_clear[32];
uint32_t byte_bit_table[256][9];

namespace {

void *sieve_alloc(void *existing, size_t bytes) { return existing != nullptr ? existing : std::malloc(bytes); }

// Trial division by the primes already found: c is prime when no stored
// prime p with p * p <= c divides it.  Divisibility by an odd p is tested
// without a division: c is a multiple of p exactly when c * p^-1 (mod 2^32)
// is at most (2^32 - 1) / p.  Only the primes up to sqrt(15485867), fewer
// than SIEVE_TRIAL_PRIMES, are ever divisors.
const uint32_t SIEVE_TRIAL_PRIMES = 600;

void sieve_build_prime_table(void)
{
  // The walk may run up to seven entries past the primes with p * p <= c:
  // a larger stored prime that divides c still proves c composite, and
  // unused slots (limit 0, c odd) never report a divisor.
  uint32_t inverse[SIEVE_TRIAL_PRIMES + 8];
  uint32_t quotient_limit[SIEVE_TRIAL_PRIMES + 8];
  for (uint32_t i = 0; i < SIEVE_TRIAL_PRIMES + 8; ++i) {
    inverse[i] = 1;
    quotient_limit[i] = 0;
  }
  uint32_t divisors = 0; // stored primes with p * p <= c
  uint32_t c = 3;
  for (uint32_t n = 0; n < SIEVE_PRIME_COUNT; ++n) {
    for (;; c += 2) {
      while (divisors < n && prime_table[divisors] * prime_table[divisors] <= c) ++divisors;
      // Eight tests per step without a branch each: primes, which need the
      // whole walk, are most of the work.
      bool divisible = false;
      for (uint32_t i = 0; i < divisors && !divisible; i += 8) {
        uint32_t hits = 0;
        for (uint32_t j = 0; j < 8; ++j) hits |= (uint32_t)(c * inverse[i + j] <= quotient_limit[i + j]);
        divisible = hits != 0;
      }
      if (!divisible) break;
    }
    prime_table[n] = c;
    if (n < SIEVE_TRIAL_PRIMES) {
      uint32_t inv = c; // right mod 8; each Newton step doubles the correct low bits
      for (int step = 0; step < 4; ++step) inv *= 2 - c * inv;
      inverse[n] = inv;
      quotient_limit[n] = UINT32_MAX / c;
    }
    c += 2;
  }
}

void sieve_build_byte_table(void)
{
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t count = 0;
    for (uint32_t j = 0; j < 9; ++j) byte_bit_table[v][j] = 0;
    for (uint32_t b = 0; b < 8; ++b)
      if (v & (1u << b)) byte_bit_table[v][count++] = b;
    byte_bit_table[v][8] = count;
  }
}

} // namespace

void sieve_setup(void)
{
  for (uint32_t i = 0; i < 32; ++i) {
    bit_mask_set[i] = 1u << i;
    bit_mask_clear[i] = ~(1u << i);
  }

  sieve_bits = (uint32_t *)sieve_alloc(sieve_bits, SIEVE_BYTES);
  sieve_template = (uint32_t *)sieve_alloc(sieve_template, SIEVE_BYTES);
  prime_table = (uint32_t *)sieve_alloc(prime_table, SIEVE_PRIME_COUNT * sizeof(uint32_t));
  prime_offset = (uint32_t *)sieve_alloc(prime_offset, SIEVE_PRIME_COUNT * sizeof(uint32_t));
  const bool constants = class_sieve_alloc();
  if (sieve_bits == nullptr || sieve_template == nullptr || prime_table == nullptr || prime_offset == nullptr ||
      !constants) {
    fprintf(stderr, "ERROR: out of memory\n");
    exit(1);
  }

  sieve_build_prime_table();
  sieve_build_byte_table();
}

void sieve_release(void)
{
  class_sieve_release();
  std::free(sieve_bits);
  std::free(sieve_template);
  std::free(prime_table);
  std::free(prime_offset);
  sieve_bits = nullptr;
  sieve_template = nullptr;
  prime_table = nullptr;
  prime_offset = nullptr;
}

int32_t count_primes_below(uint32_t bound, int32_t n)
{
  if (prime_table == nullptr || n <= 0) return 0;
  if (n > SIEVE_PRIME_COUNT) n = SIEVE_PRIME_COUNT;
  while (n > 0 && prime_table[n - 1] >= bound) --n;
  return n;
}

void tiny_soe(uint32_t n, uint32_t *out)
{
  if (n == 0) return;
  // Flag j stands for the odd number 2j + 1; odd numbers below 40 n hold
  // more than n primes for every n.
  const uint32_t size = (n * 40) / 2;
  unsigned char *flags = (unsigned char *)std::calloc(size, 1);
  if (flags == nullptr) {
    printf("error allocating tiny_soe flags\n");
    exit(1);
  }
  for (uint32_t j = 0; j < size; ++j) flags[j] = 1;

  out[0] = 2;
  uint32_t count = 1;
  const uint32_t limit = (uint32_t)std::sqrt((double)(40 * n));
  uint32_t j = 1;
  for (; j < limit; ++j) {
    if (!flags[j]) continue;
    const uint32_t a = 2 * j + 1;
    for (uint32_t m = j + a; m < size; m += a) flags[m] = 0;
    // Below 14 primes this loop alone would find more than asked for.
    if (count < n) out[count++] = a;
  }
  for (; count < n && j < size; ++j)
    if (flags[j]) out[count++] = 2 * j + 1;
  std::free(flags);
}
