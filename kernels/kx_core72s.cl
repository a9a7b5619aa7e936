/* Modular arithmetic for odd q < 2^72 in two 64-bit words per candidate,
 * Montgomery form with R = 2^128, for CPU devices: the scalar partner of
 * the floating-point core from 2^64 on (kx_core64h.cl).
 *
 * q = q0 + q1 2^64 with q1 < 2^8.  A value X = x0 + x1 2^64 is kept below
 * 2q, so x1 < 2^9.  One squaring takes six widening and three plain
 * multiplies; every sum fits the compiler's 128-bit type. */

typedef unsigned __int128 kxs2_u128;

/* X^2 / 2^128 mod q, below q + 2^18 (so below 2q), for X < 2q, with
 * qi = -q0^-1 mod 2^64.  X^2 = t0 + A 2^64 with A < 2^83; each of the two
 * steps adds the m q that clears the low word and drops it: the low words
 * sum to 0 or 2^64, a carry exactly where the word was not 0.  The result
 * is below X^2 / 2^128 + q < 2^18 + q. */
static inline void kxs2_sqr(ulong *x0, ulong *x1, ulong q0, ulong q1, ulong qi)
{
  const kxs2_u128 p00 = (kxs2_u128)*x0 * *x0;
  const kxs2_u128 p01 = (kxs2_u128)*x0 * *x1;
  const ulong t0 = (ulong)p00;
  kxs2_u128 a = (p00 >> 64) + (p01 << 1) + ((kxs2_u128)(*x1 * *x1) << 64);
  const ulong m0 = t0 * qi;
  a += (kxs2_u128)m0 * q0 >> 64;
  a += (kxs2_u128)m0 * q1 + (t0 != 0);
  const ulong t1 = (ulong)a;
  const ulong m1 = t1 * qi;
  kxs2_u128 b = (a >> 64) + ((kxs2_u128)m1 * q0 >> 64);
  b += (kxs2_u128)m1 * q1 + (t1 != 0);
  ulong r0 = (ulong)b, r1 = (ulong)(b >> 64);
  KXS_SCALAR(r0);
  KXS_SCALAR(r1);
  *x0 = r0;
  *x1 = r1;
}

/* 2X, less q where that is q or more, for X < q + 2^18: below 2q. */
static inline void kxs2_dbl(ulong *x0, ulong *x1, ulong q0, ulong q1)
{
  const kxs2_u128 q = ((kxs2_u128)q1 << 64) | q0;
  kxs2_u128 d = (((kxs2_u128)*x1 << 64) | *x0) << 1;
  d = d >= q ? d - q : d;
  ulong r0 = (ulong)d, r1 = (ulong)(d >> 64);
  KXS_SCALAR(r0);
  KXS_SCALAR(r1);
  *x0 = r0;
  *x1 = r1;
}

/* The start value 2^f0 of a plan with rbits 128, below q, for
 * -63 <= f0 < 64: a power of two, or 2^-j = (1 + m q) / 2^j with
 * m = -q^-1 mod 2^j, the low j bits of qi (1 + m q < 2^135 in two parts
 * below 2^128). */
static inline void kxs2_start(int f0, ulong q0, ulong q1, ulong qi, ulong *x0, ulong *x1)
{
  if (f0 >= 0) {
    *x0 = 1UL << f0;
    *x1 = 0;
    return;
  }
  const uint j = (uint)-f0;
  const ulong m = qi & ((1UL << j) - 1);
  const kxs2_u128 v = (((kxs2_u128)m * q0 + 1) >> j) + ((kxs2_u128)m * q1 << (64 - j));
  *x0 = (ulong)v;
  *x1 = (ulong)(v >> 64);
}

/* 1 where X < 2q is 1 mod q: X = 1 or X = q + 1. */
static inline int kxs2_is_one(ulong x0, ulong x1, ulong q0, ulong q1)
{
  return (x0 == 1 && x1 == 0) || (x0 == q0 + 1 && x1 == q1 + (q0 + 1 == 0));
}
