/* Modular arithmetic for odd q < 2^64 in two 32-bit limbs, Montgomery form
 * with R = 2^64.  Values are kept fully reduced (below q). */

/* x := x * x / 2^64 mod q. */
inline void kx64_sqr(limb_v *x0, limb_v *x1, limb_v q0, limb_v q1, limb_v qi0, limb_v qi1)
{
  limb_v a0 = *x0, a1 = *x1;
  limb_v p01 = KX_MUL(a0, a1);
  limb_v s0 = KX_MUL(a0, a0), s1 = KX_MUL(a1, a1);
  /* 2 * a0 * a1 at limbs 1..3 */
  limb_v y1 = (p01 << 1) & KX_M32;
  limb_v y2 = (p01 >> 31) & KX_M32;
  limb_v y3 = p01 >> 63;
  limb_v t;
  limb_v r0 = s0 & KX_M32;
  t = (s0 >> 32) + y1;
  limb_v r1 = t & KX_M32;
  t = (t >> 32) + (s1 & KX_M32) + y2;
  limb_v r2 = t & KX_M32;
  t = (t >> 32) + (s1 >> 32) + y3;
  limb_v r3 = t;

  /* Montgomery reduction by 2^64 in one step: m = r * (-q^-1) mod 2^64
   * from the low two limbs, then (r + m q) / 2^64.  Column sums of the
   * halves of the products stay far below 2^64; only the carries run
   * from column to column. */
  limb_v e00 = KX_MUL(r0, qi0);
  limb_v m0 = e00 & KX_M32;
  limb_v m1 = ((e00 >> 32) + KX_MUL(r0, qi1) + KX_MUL(r1, qi0)) & KX_M32;
  limb_v a = KX_MUL(m0, q0), b = KX_MUL(m0, q1), c = KX_MUL(m1, q0), d = KX_MUL(m1, q1);
  t = r0 + (a & KX_M32); /* low half 0 by the choice of m */
  t = r1 + (a >> 32) + (b & KX_M32) + (c & KX_M32) + (t >> 32);
  t = r2 + (b >> 32) + (c >> 32) + (d & KX_M32) + (t >> 32);
  r2 = t & KX_M32;
  t = r3 + (d >> 32) + (t >> 32);
  r3 = t & KX_M32;
  limb_v top = t >> 32; /* the result is below 2q, so it may need bit 64 */

  /* subtract q when the result is q or more */
  t = r2 - q0;
  limb_v d0 = t & KX_M32;
  t = r3 - q1 - (t >> 63);
  limb_v d1 = t & KX_M32;
  limb_v take = (limb_v)0 - (top | ((t >> 63) ^ 1));
  *x0 = (d0 & take) | (r2 & ~take);
  *x1 = (d1 & take) | (r3 & ~take);
}

/* x := 2x mod q. */
inline void kx64_dbl(limb_v *x0, limb_v *x1, limb_v q0, limb_v q1)
{
  limb_v r0 = (*x0 << 1) & KX_M32;
  limb_v w1 = (*x1 << 1) | (*x0 >> 31);
  limb_v r1 = w1 & KX_M32;
  limb_v top = w1 >> 32;
  limb_v t = r0 - q0;
  limb_v d0 = t & KX_M32;
  t = r1 - q1 - (t >> 63);
  limb_v d1 = t & KX_M32;
  limb_v take = (limb_v)0 - (top | ((t >> 63) ^ 1));
  *x0 = (d0 & take) | (r0 & ~take);
  *x1 = (d1 & take) | (r1 & ~take);
}

/* 2^-p mod q (plan from kx_plan with rbits 64), fully reduced. */
inline void kx64_pow_minus(uint s, uint f0, uint l, limb_v q0, limb_v q1, limb_v *x0, limb_v *x1)
{
  limb_v qi0, qi1, qi2;
  kx_mont_inverse(q0, q1, (limb_v)0, &qi0, &qi1, &qi2);
  limb_v a0 = (limb_v)(1UL << f0), a1 = (limb_v)0;
  for (int i = (int)s - 1; i >= 0; --i) {
    kx64_sqr(&a0, &a1, q0, q1, qi0, qi1);
    if ((l >> i) & 1) kx64_dbl(&a0, &a1, q0, q1);
  }
  *x0 = a0;
  *x1 = a1;
}
