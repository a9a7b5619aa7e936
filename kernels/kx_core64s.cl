/* Modular arithmetic for odd q < 2^64 in one 64-bit word per candidate,
 * Montgomery form with R = 2^64, for CPU devices.
 *
 * A CPU multiplies two 64-bit words into 128 bits in one instruction
 * (through the compiler's 128-bit type; the library mul_hi on ulong is
 * built from 32-bit halves), while its SIMD units have no such product:
 * one squaring here is three multiplies against ten 32-bit ones and their
 * carry handling in the limb cores.  The lanes of a work item
 * are independent dependency chains, stepped together so that the core
 * overlaps their multiplies.  Values are kept fully reduced (below q). */

#if KX_LANES <= 8
#define KX_S_CHAINS KX_LANES
#else
#define KX_S_CHAINS 8
#endif

/* a * b as two words, from one widening multiply where the compiler has
 * the 128-bit type (an unused low word costs nothing). */
static inline void kxs_mul_wide(ulong a, ulong b, ulong *lo, ulong *hi)
{
#ifdef __SIZEOF_INT128__
  const unsigned __int128 p = (unsigned __int128)a * b;
  *lo = (ulong)p;
  *hi = (ulong)(p >> 64);
#else
  *lo = a * b;
  *hi = mul_hi(a, b);
#endif
}

/* Keeps x in a general register: left alone, the compiler packs the
 * chains into SIMD registers and moves every word out and back in around
 * each widening multiply.  Only CPU devices see the assembly; a GPU back
 * end need not accept it. */
#if KX_CPU_DEVICE
#define KXS_SCALAR(x) __asm__("" : "+r"(x))
#else
#define KXS_SCALAR(x) ((void)0)
#endif

/* -q^-1 mod 2^64 for odd q: Newton from the 5 bits of 3q xor 2. */
static inline ulong kxs_mont_inverse(ulong q)
{
  ulong x = (3 * q) ^ 2;
  x *= 2 - q * x;
  x *= 2 - q * x;
  x *= 2 - q * x;
  x *= 2 - q * x;
  return 0 - x;
}

/* x * x / 2^64 mod q for x < q.  x^2 + m q < q^2 + 2^64 q, so the high word
 * plus the carry is below 2q and may pass 2^64 once. */
static inline ulong kxs_sqr(ulong x, ulong q, ulong qi)
{
  ulong lo, hi;
  kxs_mul_wide(x, x, &lo, &hi);
  hi += lo != 0; /* lo + low(m q) is 0 or 2^64 */
  ulong mq_lo, mq_hi;
  kxs_mul_wide(lo * qi, q, &mq_lo, &mq_hi);
  const ulong s = hi + mq_hi;
  ulong r = (s < hi || s >= q) ? s - q : s;
  KXS_SCALAR(r);
  return r;
}

/* 2x mod q for x < q. */
static inline ulong kxs_dbl(ulong x, ulong q)
{
  const ulong d = x << 1;
  ulong r = ((x >> 63) != 0 || d >= q) ? d - q : d;
  KXS_SCALAR(r);
  return r;
}

/* 2^-j mod q for 1 <= j <= 63: (1 + m q) / 2^j with m = -q^-1 mod 2^j,
 * which is below q. */
static inline ulong kxs_start_inverse(uint j, ulong q, ulong qi)
{
  const ulong m = qi & ((1UL << j) - 1);
  ulong lo, hi;
  kxs_mul_wide(m, q, &lo, &hi);
  lo += 1;
  hi += lo == 0;
  return (lo >> j) | (hi << (64 - j));
}

/* 2^-p mod q for the KX_S_CHAINS values q[0..] (plan from kx_plan with
 * rbits 64), fully reduced, into x[0..]. */
static inline void kxs_pow_minus(uint s, int f0, uint l, const ulong *q, ulong *x)
{
  ulong qi[KX_S_CHAINS], a[KX_S_CHAINS];
#pragma unroll
  for (int c = 0; c < KX_S_CHAINS; ++c) {
    qi[c] = kxs_mont_inverse(q[c]);
    a[c] = f0 >= 0 ? 1UL << f0 : kxs_start_inverse((uint)-f0, q[c], qi[c]); /* f0 < 1 here */
  }
  for (int i = (int)s - 1; i >= 0; --i) {
#pragma unroll
    for (int c = 0; c < KX_S_CHAINS; ++c) a[c] = kxs_sqr(a[c], q[c], qi[c]);
    if ((l >> i) & 1) {
#pragma unroll
      for (int c = 0; c < KX_S_CHAINS; ++c) a[c] = kxs_dbl(a[c], q[c]);
    }
  }
#pragma unroll
  for (int c = 0; c < KX_S_CHAINS; ++c) x[c] = a[c];
}

/* 2^-p mod q for the KX_LANES lanes of q = q0 + q1 2^32 (plan from kx_plan
 * with rbits 64), fully reduced, KX_S_CHAINS lanes at a time. */
static inline limb_v kxs_pow_minus_lanes(uint s, int f0, uint l, limb_v q0, limb_v q1)
{
  ulong qa[KX_LANES], xa[KX_LANES];
  KX_STORE_LANES(q0 | (q1 << 32), qa);
  for (int c = 0; c < KX_LANES; c += KX_S_CHAINS) kxs_pow_minus(s, f0, l, qa + c, xa + c);
  return KX_LOAD(0, xa);
}
