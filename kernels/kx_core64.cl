/* Modular arithmetic for odd q < 2^63 in two 32-bit limbs, Montgomery form
 * with R = 2^64.  Values are kept fully reduced (below q). */

/* (r0, r1) - (m0, m1) when that is not negative, else r, into x. */
static inline void kx64_sub_if_ge(limb_v r0, limb_v r1, limb_v m0, limb_v m1, limb_v *x0, limb_v *x1)
{
  limb_v t = r0 - m0;
  limb_v d0 = t & KX_M32;
  t = r1 - m1 - (t >> 63);
  limb_v d1 = t & KX_M32;
  limb_v keep = (limb_v)0 - (t >> 63);
  *x0 = (r0 & keep) | (d0 & ~keep);
  *x1 = (r1 & keep) | (d1 & ~keep);
}

/* x := x * x / 2^64 mod q.  With x < q < 2^63 the reduced value is below
 * 2q < 2^64, and one conditional subtraction brings it below q. */
static inline void kx64_sqr(limb_v *x0, limb_v *x1, limb_v q0, limb_v q1, limb_v qi0, limb_v qi1)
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
  limb_v r3 = (t >> 32) + (s1 >> 32) + y3;

  /* Montgomery reduction by 2^64 in one step: m = r * (-q^-1) mod 2^64
   * from the low two limbs, then (r + m q) / 2^64.  Column sums of the
   * halves of the products stay far below 2^64; only the carries run
   * from column to column. */
  limb_v e00 = KX_MUL(r0, qi0);
  limb_v m0 = e00 & KX_M32;
  limb_v m1 = ((e00 >> 32) + KX_MUL(r0, qi1) + KX_MUL(r1, qi0)) & KX_M32;
  limb_v a = KX_MUL(m0, q0), b = KX_MUL(m0, q1), c = KX_MUL(m1, q0), e = KX_MUL(m1, q1);
  t = r0 + (a & KX_M32); /* low half 0 by the choice of m */
  t = r1 + (a >> 32) + (b & KX_M32) + (c & KX_M32) + (t >> 32);
  t = r2 + (b >> 32) + (c >> 32) + (e & KX_M32) + (t >> 32);
  r2 = t & KX_M32;
  r3 = r3 + (e >> 32) + (t >> 32); /* below 2q < 2^64 */

  /* subtract q when the result is q or more */
  kx64_sub_if_ge(r2, r3, q0, q1, x0, x1);
}

/* x := 2x mod q for x < q. */
static inline void kx64_dbl(limb_v *x0, limb_v *x1, limb_v q0, limb_v q1)
{
  limb_v r0 = (*x0 << 1) & KX_M32;
  limb_v r1 = (*x1 << 1) | (*x0 >> 31); /* below 2q < 2^64 */
  kx64_sub_if_ge(r0, r1, q0, q1, x0, x1);
}

/* 2^-p mod q (plan from kx_plan with rbits 64), fully reduced. */
static inline void kx64_pow_minus(uint s, int f0, uint l, limb_v q0, limb_v q1, limb_v *x0, limb_v *x1)
{
  limb_v qi0, qi1, qi2;
  kx_mont_inverse(q0, q1, (limb_v)0, &qi0, &qi1, &qi2);
  limb_v a0, a1, a2;
  kx_start_value(f0, q0, q1, (limb_v)0, qi0, qi1, &a0, &a1, &a2);
  for (int i = (int)s - 1; i >= 0; --i) {
    kx64_sqr(&a0, &a1, q0, q1, qi0, qi1);
    if ((l >> i) & 1) kx64_dbl(&a0, &a1, q0, q1);
  }
  *x0 = a0;
  *x1 = a1;
}
