#include "engine/classes.h"

#include <cmath>
#include <cstdio>

uint64_t k_bound(uint32_t p, int32_t bits)
{
  if (p == 0 || bits < 1 || bits > 96) return 1;
  if (bits > 65 && (uint64_t)p < (1ULL << (bits - 65))) return 1;

  uint64_t k;
  if (bits <= 64) {
    k = ((1ULL << (bits - 1)) - 1) / p;
  } else {
    // 2^(bits-1) - 1 = d * 2^32 + 0xFFFFFFFF with d = 2^(bits-33) - 1; the
    // check above keeps d / p below 2^32, so the two quotient halves join.
    const uint64_t d = (1ULL << (bits - 33)) - 1;
    const uint64_t high = d / p;
    const uint64_t low = (((d % p) << 32) + 0xFFFFFFFFULL) / p;
    k = (high << 32) + low;
  }
  return k == 0 ? 1 : k;
}

bool class_may_hold_factors(uint32_t p, uint64_t k_min, uint32_t c)
{
  const uint64_t k = k_min + c;
  // Factors of M(p) are 1 or 7 mod 8; only the low three bits of 2*p*k count.
  const uint32_t mod8 = (uint32_t)(((uint64_t)(2 * p) * k) & 7);
  if (mod8 == 2 || mod8 == 4) return false;
  if ((2 * (p % 3) * (k % 3)) % 3 == 2) return false;
  if ((2 * (p % 5) * (k % 5)) % 5 == 4) return false;
  if ((2 * (p % 7) * (k % 7)) % 7 == 6) return false;
  if ((2 * (p % 11) * (k % 11)) % 11 == 10) return false;
  return true;
}

double ghz_days(uint32_t p, int32_t bit_min, int32_t bit_max)
{
  return std::ldexp(1.0, bit_min - 47) * 0.016968 * 1680 / p * (std::ldexp(1.0, bit_max - bit_min) - 1);
}

void tf_k_range(const mystuff_t *ms, int32_t cls, uint64_t k, uint64_t *k_min, uint64_t *k_max)
{
  (void)cls;
  uint64_t lo = k_bound(ms->exponent, ms->bit_min);
  uint64_t hi = k_bound(ms->exponent, ms->stage_bit_max);

  const int32_t mode = ms->run_mode;
  if (mode == RUN_SELFTEST_SIMPLE || mode == RUN_SELFTEST_PART || mode == RUN_SELFTEST_ALL) {
    const uint64_t w = mode == RUN_SELFTEST_SIMPLE ? SELFTEST_WINDOW_SIMPLE : SELFTEST_WINDOW_FULL;
    // Unsigned on purpose: a stage whose top k does not fit 64 bits has
    // hi = 1 below lo, and the difference then wraps round to a huge value,
    // so that such a stage is narrowed to the window as well.
    if (hi - lo > 3 * w) {
      // The window's first block starts one block below the known k; near
      // k = 0 it starts at 0 instead of wrapping round.
      const uint64_t block = k - k % w;
      const uint64_t base = block >= w ? block - w : 0;
      if (base > lo) lo = base;
      const uint64_t top = base <= UINT64_MAX - 3 * w ? base + 3 * w : UINT64_MAX;
      if (top < hi || hi < lo) hi = top;
    }
  }

  *k_min = lo - lo % NUM_CLASSES;
  *k_max = hi;
  if (mode != RUN_SELFTEST_SIMPLE && ms->verbosity >= 2)
    printf("  k_min = %llu - k_max = %llu\n", (unsigned long long)*k_min, (unsigned long long)*k_max);
}
