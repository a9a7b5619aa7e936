/* Modular arithmetic for odd q < 2^72 in two 52-bit limbs per SIMD lane,
 * Montgomery form with R = 2^104, for CPU devices with the 52-bit integer
 * fused multiply-adds of AVX-512 IFMA (KX_IFMA72 in kx_common.cl).
 *
 * vpmadd52luq and vpmadd52huq add to each 64-bit lane the low or the high
 * 52 bits of the 104-bit product of the low 52 bits of two lanes: one
 * instruction per half of a limb product, the sums in the 64-bit lanes
 * free of carries until a column is split.  The compiler targets a CPU
 * model without these instructions, so they are written as assembly, and
 * the host asks for this core (-DKX_IFMA=1) only where its CPU has them.
 *
 * A value X = x0 + x1 B (B = 2^52) is kept below 2q, not fully reduced:
 * x0 < B and x1 < 2^22.  Between squarings x0 may carry bits above the
 * low 52 that x1 holds already: IFMA reads only the low 52 bits, and the
 * doubling and the results clear them.  q = q0 + q1 B with q1 < 2^20. */

#define KXI_M52 ((limb_v)((1UL << 52) - 1))

/* One IFMA instruction on a register of 8 (zmm), 4 (ymm) or 2 (xmm)
 * lanes. */
#define KXI_ASM(op, acc, a, b) __asm__(op " %2, %1, %0" : "+v"(acc) : "v"(a), "v"(b))

#if KX_LANES == 16
#define KXI_DEFINE(name, op)                                                                     \
  __attribute__((always_inline)) static inline limb_v name(limb_v acc, limb_v a, limb_v b)      \
  {                                                                                              \
    ulong8 l = acc.lo, h = acc.hi;                                                               \
    const ulong8 al = a.lo, ah = a.hi, bl = b.lo, bh = b.hi;                                     \
    KXI_ASM(op, l, al, bl);                                                                      \
    KXI_ASM(op, h, ah, bh);                                                                      \
    return (ulong16)(l, h);                                                                      \
  }
#elif KX_LANES == 8 || KX_LANES == 4 || KX_LANES == 2
#define KXI_DEFINE(name, op)                                                                     \
  __attribute__((always_inline)) static inline limb_v name(limb_v acc, limb_v a, limb_v b)      \
  {                                                                                              \
    KXI_ASM(op, acc, a, b);                                                                      \
    return acc;                                                                                  \
  }
#elif KX_LANES == 3
#define KXI_DEFINE(name, op)                                                                     \
  __attribute__((always_inline)) static inline limb_v name(limb_v acc, limb_v a, limb_v b)      \
  {                                                                                              \
    ulong4 c = (ulong4)(acc, 0), x = (ulong4)(a, 0), y = (ulong4)(b, 0);                         \
    KXI_ASM(op, c, x, y);                                                                        \
    return c.s012;                                                                               \
  }
#else
#define KXI_DEFINE(name, op)                                                                     \
  __attribute__((always_inline)) static inline limb_v name(limb_v acc, limb_v a, limb_v b)      \
  {                                                                                              \
    ulong2 c = (ulong2)(acc, 0), x = (ulong2)(a, 0), y = (ulong2)(b, 0);                         \
    KXI_ASM(op, c, x, y);                                                                        \
    return c.s0;                                                                                 \
  }
#endif

/* acc + the low 52 bits of a * b, and acc + bits 52..103 of a * b (of the
 * low 52 bits of a and b), lane by lane. */
KXI_DEFINE(kxi_lo, "vpmadd52luq")
KXI_DEFINE(kxi_hi, "vpmadd52huq")

/* 1 in the lanes where the comparison c holds, else 0. */
#if KX_LANES == 1
#define KXI_BIT(c) ((limb_v)((c) != 0))
#else
#define KXI_BIT(c) (KX_XCAT(as_ulong, KX_LANES)(c) & (limb_v)1)
#endif

/* (t0 + t1 B + t2 B^2 + m q) / B^2 for the m < B^2 that makes it an
 * integer (Montgomery reduction by R = B^2), in limbs y0 and y1 of which
 * y0 counts only by its low 52 bits (the bits above are the carry that
 * y1 holds already), for t0 < B and t1, t2 below 2^62.  qi = -q^-1 mod B.  Column by column:
 * m0 = t0 qi mod B clears column 0, whose carry goes into column 1 with
 * the products of m0 that land there; then m1 clears column 1 the same
 * way.  A column c < B cleared by m c qi mod B becomes c + (m q0 mod B),
 * which is 0 mod B and below 2B: it carries 1 exactly where c is not 0.
 * So column 1 passes (t1 + B - 1) >> 52 on to column 2 (t1 >> 52 and
 * that carry), and column 0 likewise, without a product and before m is
 * known.  IFMA reads only the low 52 bits of t1, which are all that
 * m1 depends on. */
__attribute__((always_inline)) static inline void kxi_redc(limb_v t0, limb_v t1, limb_v t2, limb_v q0, limb_v q1,
                                                           limb_v qi, limb_v *y0, limb_v *y1)
{
  const limb_v m0 = kxi_lo((limb_v)0, t0, qi);
  t1 += (t0 + KXI_M52) >> 52;
  t1 = kxi_lo(kxi_hi(t1, m0, q0), m0, q1);
  t2 = kxi_hi(t2, m0, q1);
  const limb_v m1 = kxi_lo((limb_v)0, t1, qi);
  t2 += (t1 + KXI_M52) >> 52;
  t2 = kxi_lo(kxi_hi(t2, m1, q0), m1, q1);
  const limb_v t3 = kxi_hi((limb_v)0, m1, q1);
  *y0 = t2;
  *y1 = t3 + (t2 >> 52);
}

/* The columns of X^2: x0^2 + 2 x0 x1 B + x1^2 B^2, with x1^2 < B. */
__attribute__((always_inline)) static inline void kxi_square(limb_v x0, limb_v x1, limb_v *t0, limb_v *t1,
                                                             limb_v *t2)
{
  const limb_v d1 = x1 + x1;
  *t0 = kxi_lo((limb_v)0, x0, x0);
  *t1 = kxi_lo(kxi_hi((limb_v)0, x0, x0), x0, d1);
  *t2 = kxi_lo(kxi_hi((limb_v)0, x0, d1), x1, x1);
}

/* 2X, in limbs x0 < B and x1, from a kxi_redc result. */
__attribute__((always_inline)) static inline void kxi_double(limb_v *x0, limb_v *x1)
{
  const limb_v d = (*x0 & KXI_M52) << 1;
  *x1 = *x1 + *x1 + (d >> 52);
  *x0 = d & KXI_M52;
}

/* x := f X^2 / 2^104 mod q for f = 1 or 2 (doubled where `twice`).  For
 * X < 2q and q < 2^72, X^2 / R + q < q (1 + 4q / R) < q (1 + 2^-30), so
 * the reduction leaves the value below 2q again even after a doubling
 * (the next square is then below 16 q^2, its reduction below
 * q (1 + 2^-28)).  Bounds of the limbs: x1 < 2^22 and x0 < B in, so
 * 2 x1 and x1^2 fit 52 bits; the columns stay below 2^55. */
__attribute__((always_inline)) static inline void kxi_sqr(limb_v *x0, limb_v *x1, int twice, limb_v q0, limb_v q1,
                                                          limb_v qi)
{
  limb_v t0, t1, t2;
  kxi_square(*x0, *x1, &t0, &t1, &t2);
  kxi_redc(t0, t1, t2, q0, q1, qi, x0, x1);
  if (twice) kxi_double(x0, x1);
}

/* kx_plan's exponentiation for this core (2^-p = 2^f0 squared s times,
 * doubled after the squaring i where bit i of l is set, in Montgomery form
 * with R = 2^104), with start values from 2^-1 down to 2^-208: n = p + 104
 * = c 2^s - l with c <= 312, where kx_plan stops at c <= 167.  The start
 * value then takes a second reduction for c above 208, and the chain of
 * squarings one squaring fewer for most p.  From the shift that leaves n
 * below 2^9 down the loop adds at most two. */
static inline void kxi_plan(uint p, uint *s, int *f0, uint *l)
{
  const ulong n = (ulong)p + 104;
  const uint top = 63 - clz(n);
  uint shift = top > 8 ? top - 8 : 0;
  while (((n + (1UL << shift) - 1) >> shift) > 312) ++shift;
  const ulong c = (n + (1UL << shift) - 1) >> shift;
  *s = shift;
  *f0 = 104 - (int)c;
  *l = (uint)((c << shift) - n);
}

/* The limbs of q (32-bit limbs in), -q^-1 mod B and the start value of
 * kxi_plan's exponentiation: 2^f0 for f0 >= 0 (f0 < 21), else 2^f0 =
 * 2^(104 + f0) / R for f0 >= -104, one reduction of a power of two below
 * R, and 2^(208 + f0) / R^2 below that, two reductions (the second of a
 * value below 2q, which leaves it below 2q). */
static inline void kxi_setup(int f0, limb_v q0w, limb_v q1w, limb_v q2w, limb_v *q0, limb_v *q1, limb_v *qi,
                             limb_v *x0, limb_v *x1)
{
  *q0 = (q0w | (q1w << 32)) & KXI_M52;
  *q1 = (q1w >> 20) | (q2w << 12);
  /* q0^-1 mod 2^64 from v = 3 q0 xor 2, right in its low 5 bits: with
   * y = 1 - q0 v (0 mod 2^5), q0 v (1 + y)(1 + y^2)(1 + y^4)(1 + y^8) =
   * 1 - y^16, 1 mod 2^80; the products by 1 + y^i and the squarings of y
   * run side by side */
  limb_v v = ((limb_v)3 * *q0) ^ (limb_v)2;
  limb_v y = (limb_v)1 - *q0 * v;
  v *= (limb_v)1 + y;
  y *= y;
  v *= (limb_v)1 + y;
  y *= y;
  v *= (limb_v)1 + y;
  y *= y;
  v *= (limb_v)1 + y;
  *qi = ((limb_v)0 - v) & KXI_M52;
  if (f0 >= 0) {
    *x0 = (limb_v)(1UL << f0);
    *x1 = (limb_v)0;
  } else {
    const int e = f0 >= -104 ? 104 + f0 : 208 + f0; /* 0 .. 103 */
    const limb_v t0 = (limb_v)(e < 52 ? 1UL << e : 0UL), t1 = (limb_v)(e < 52 ? 0UL : 1UL << (e - 52));
    kxi_redc(t0, t1, (limb_v)0, *q0, *q1, *qi, x0, x1);
    if (f0 < -104) kxi_redc(*x0 & KXI_M52, *x1, (limb_v)0, *q0, *q1, *qi, x0, x1);
  }
}

/* Independent vectors that kxi_pow_minus takes through the exponentiation
 * together: one squaring is a chain of some thirty cycles of dependent
 * instructions, 13 of its 22 instructions multiplies.  Three vectors of 16
 * lanes (six registers' worth of chains) measured best on AVX-512; with
 * four the compiler starts to spill.  -DKXI_CHAINS=n sets the count. */
#ifndef KXI_CHAINS
#define KXI_CHAINS 3
#endif

/* The side-by-side vectors of survivors of the device sieve go through
 * this core also where all their candidates lie below 2^64: at 2^62 to
 * 2^63 it tested about a tenth more of them per second than the SIMD
 * one-word core (kx_core64v.cl).  -DKXI_BELOW64=0 leaves those to the
 * one-word core. */
#ifndef KXI_BELOW64
#define KXI_BELOW64 1
#endif

/* 2^-p mod q, below 2q, in limbs x0[c], x1[c], for the `chains` vectors
 * of q given in 32-bit limbs (plan from kxi_plan).  Always
 * inlined, so that `chains` is a constant and the arrays live in
 * registers. */
__attribute__((always_inline)) static inline void kxi_pow_minus(uint s, int f0, uint l, int chains,
                                                                const limb_v *q0w, const limb_v *q1w,
                                                                const limb_v *q2w, limb_v *x0, limb_v *x1,
                                                                limb_v *q0, limb_v *q1)
{
  limb_v qi[KXI_CHAINS], y0[KXI_CHAINS], y1[KXI_CHAINS];
#pragma unroll
  for (int c = 0; c < chains; ++c) kxi_setup(f0, q0w[c], q1w[c], q2w[c], &q0[c], &q1[c], &qi[c], &y0[c], &y1[c]);
  for (int i = (int)s - 1; i >= 0; --i) {
    const int twice = (l >> i) & 1;
    limb_v t0[KXI_CHAINS], t1[KXI_CHAINS], t2[KXI_CHAINS];
#pragma unroll
    for (int c = 0; c < chains; ++c) kxi_square(y0[c], y1[c], &t0[c], &t1[c], &t2[c]);
#pragma unroll
    for (int c = 0; c < chains; ++c) kxi_redc(t0[c], t1[c], t2[c], q0[c], q1[c], qi[c], &y0[c], &y1[c]);
    if (twice) {
#pragma unroll
      for (int c = 0; c < chains; ++c) kxi_double(&y0[c], &y1[c]);
    }
  }
#pragma unroll
  for (int c = 0; c < chains; ++c) {
    x0[c] = y0[c] & KXI_M52;
    x1[c] = y1[c];
  }
}

/* 1 in each lane where the value X < 2q from kxi_pow_minus is 1 mod q
 * (X = 1 or X = q + 1), that is where q divides 2^p - 1. */
static inline limb_v kxi_is_one(limb_v x0, limb_v x1, limb_v q0, limb_v q1)
{
  const limb_v s0 = q0 + (limb_v)1;
  const limb_v s1 = q1 + (s0 >> 52);
  return KXI_BIT((x0 == (limb_v)1 && x1 == (limb_v)0) || (x0 == (s0 & KXI_M52) && x1 == s1));
}

/* 1 in each lane where 2^-p mod q is 1, else 0. */
static inline limb_v kxi_pow_minus_is_one(uint s, int f0, uint l, limb_v q0w, limb_v q1w, limb_v q2w)
{
  limb_v x0, x1, q0, q1;
  kxi_pow_minus(s, f0, l, 1, &q0w, &q1w, &q2w, &x0, &x1, &q0, &q1);
  return kxi_is_one(x0, x1, q0, q1);
}
