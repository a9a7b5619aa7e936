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

void *sieve_alloc(void *existing, size_t bytes)
{
  return existing != nullptr ? existing : std::malloc(bytes);
}

// Trial division by the primes already found: c is prime once a stored prime
// with p * p > c is reached without a divisor.  The walk stops at the first
// prime whose square exceeds 15485867, so everything fits 32 bits.
void sieve_build_prime_table(void)
{
  uint32_t c = 3;
  for (uint32_t n = 0; n < SIEVE_PRIME_COUNT; ++n) {
    for (;;) {
      uint32_t i = 0;
      while (i < n && prime_table[i] * prime_table[i] <= c && c % prime_table[i] != 0) ++i;
      if (i == n || prime_table[i] * prime_table[i] > c) break;
      c += 2;
    }
    prime_table[n] = c;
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

}  // namespace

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
  if (sieve_bits == nullptr || sieve_template == nullptr || prime_table == nullptr || prime_offset == nullptr) {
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
