// Host check of a factor reported by a kernel, in exact arithmetic.
#pragma once

#include <cstdint>

typedef unsigned __int128 factor_t; // a factor candidate q, below 2^96

// 1 when q = 2kp + 1 for some k >= 1 and 2^p = 1 (mod q), i.e. q really
// divides M(p); 0 otherwise.
int factor_check(uint32_t exponent, factor_t q);

// 2^exponent mod q, for 2 <= q < 2^96.
factor_t pow2_mod(uint32_t exponent, factor_t q);
