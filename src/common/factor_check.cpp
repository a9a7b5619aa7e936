#include "common/factor_check.h"

namespace {

// (a * b) mod q by doubling and adding, for a, b < q < 2^96: every
// intermediate value stays below 2^97.
factor_t mulmod(factor_t a, factor_t b, factor_t q)
{
  factor_t r = 0;
  for (int bit = 95; bit >= 0; --bit) {
    r <<= 1;
    if (r >= q) r -= q;
    if ((b >> bit) & 1) {
      r += a;
      if (r >= q) r -= q;
    }
  }
  return r;
}

} // namespace

int factor_check(uint32_t exponent, factor_t q)
{
  if (exponent < 2 || q < 3 || (q >> 96) != 0) return 0;
  if (q % (2 * (factor_t)exponent) != 1) return 0;
  return pow2_mod(exponent, q) == 1;
}

factor_t pow2_mod(uint32_t exponent, factor_t q)
{
  factor_t r = 1 % q;
  for (int bit = 31; bit >= 0; --bit) {
    r = mulmod(r, r, q);
    if ((exponent >> bit) & 1) {
      r <<= 1;
      if (r >= q) r -= q;
    }
  }
  return r;
}
