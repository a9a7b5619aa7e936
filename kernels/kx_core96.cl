/* Modular arithmetic for odd q < 2^94 in three 32-bit limbs, Montgomery
 * form with R = 2^96.  Values are kept below 2q: with 4q < R a squaring of
 * such a value again ends below 2q. */

/* x := x * x / 2^96 mod q, for x < 2q, result < 2q. */
static inline void kx96_sqr(limb_v *x0, limb_v *x1, limb_v *x2, limb_v q0, limb_v q1, limb_v q2, limb_v qi0,
                            limb_v qi1, limb_v qi2)
{
  limb_v a0 = *x0, a1 = *x1, a2 = *x2;
  limb_v p01 = KX_MUL(a0, a1), p02 = KX_MUL(a0, a2), p12 = KX_MUL(a1, a2);
  limb_v s0 = KX_MUL(a0, a0), s1 = KX_MUL(a1, a1), s2 = KX_MUL(a2, a2);
  limb_v t;
  /* the cross products a0a1 + a0a2 * 2^32 + a1a2 * 2^64, at limbs 1..4 */
  limb_v c1 = p01 & KX_M32;
  t = (p01 >> 32) + (p02 & KX_M32);
  limb_v c2 = t & KX_M32;
  t = (t >> 32) + (p02 >> 32) + (p12 & KX_M32);
  limb_v c3 = t & KX_M32;
  limb_v c4 = (t >> 32) + (p12 >> 32);
  /* doubled, plus the squares */
  limb_v r0 = s0 & KX_M32;
  t = (s0 >> 32) + ((c1 << 1) & KX_M32);
  limb_v r1 = t & KX_M32;
  t = (t >> 32) + (s1 & KX_M32) + (((c2 << 1) | (c1 >> 31)) & KX_M32);
  limb_v r2 = t & KX_M32;
  t = (t >> 32) + (s1 >> 32) + (((c3 << 1) | (c2 >> 31)) & KX_M32);
  limb_v r3 = t & KX_M32;
  t = (t >> 32) + (s2 & KX_M32) + (((c4 << 1) | (c3 >> 31)) & KX_M32);
  limb_v r4 = t & KX_M32;
  limb_v r5 = (t >> 32) + (s2 >> 32) + (c4 >> 31);

  /* Montgomery reduction by 2^96 in one step: m = r * (-q^-1) mod 2^96
   * from the low three limbs, then (r + m q) / 2^96.  Column sums of the
   * halves of the products stay far below 2^64; only the carries run
   * from column to column. */
  limb_v e00 = KX_MUL(r0, qi0), e01 = KX_MUL(r0, qi1), e10 = KX_MUL(r1, qi0);
  limb_v m0 = e00 & KX_M32;
  t = (e00 >> 32) + (e01 & KX_M32) + (e10 & KX_M32);
  limb_v m1 = t & KX_M32;
  limb_v m2 = ((t >> 32) + (e01 >> 32) + (e10 >> 32) + KX_MUL(r0, qi2) + KX_MUL(r1, qi1) + KX_MUL(r2, qi0)) &
              KX_M32;
  limb_v f00 = KX_MUL(m0, q0), f01 = KX_MUL(m0, q1), f02 = KX_MUL(m0, q2);
  limb_v f10 = KX_MUL(m1, q0), f11 = KX_MUL(m1, q1), f12 = KX_MUL(m1, q2);
  limb_v f20 = KX_MUL(m2, q0), f21 = KX_MUL(m2, q1), f22 = KX_MUL(m2, q2);
  t = r0 + (f00 & KX_M32); /* low halves of columns 0 to 2 are 0 by the choice of m */
  t = r1 + (f00 >> 32) + (f01 & KX_M32) + (f10 & KX_M32) + (t >> 32);
  t = r2 + (f01 >> 32) + (f10 >> 32) + (f02 & KX_M32) + (f11 & KX_M32) + (f20 & KX_M32) + (t >> 32);
  t = r3 + (f02 >> 32) + (f11 >> 32) + (f20 >> 32) + (f12 & KX_M32) + (f21 & KX_M32) + (t >> 32);
  *x0 = t & KX_M32;
  t = r4 + (f12 >> 32) + (f21 >> 32) + (f22 & KX_M32) + (t >> 32);
  *x1 = t & KX_M32;
  *x2 = r5 + (f22 >> 32) + (t >> 32);
}

/* (r0, r1, r2) - (m0, m1, m2) when that is not negative, else r, into x. */
static inline void kx96_sub_if_ge(limb_v r0, limb_v r1, limb_v r2, limb_v m0, limb_v m1, limb_v m2, limb_v *x0,
                                  limb_v *x1, limb_v *x2)
{
  limb_v t = r0 - m0;
  limb_v d0 = t & KX_M32;
  t = r1 - m1 - (t >> 63);
  limb_v d1 = t & KX_M32;
  t = r2 - m2 - (t >> 63);
  limb_v d2 = t & KX_M32;
  limb_v keep = (limb_v)0 - (t >> 63);
  *x0 = (r0 & keep) | (d0 & ~keep);
  *x1 = (r1 & keep) | (d1 & ~keep);
  *x2 = (r2 & keep) | (d2 & ~keep);
}

/* x := 2x, brought below 2q again (t0..t2 = 2q). */
static inline void kx96_dbl(limb_v *x0, limb_v *x1, limb_v *x2, limb_v t0, limb_v t1, limb_v t2)
{
  limb_v r0 = (*x0 << 1) & KX_M32;
  limb_v r1 = ((*x1 << 1) | (*x0 >> 31)) & KX_M32;
  limb_v r2 = (*x2 << 1) | (*x1 >> 31);
  kx96_sub_if_ge(r0, r1, r2, t0, t1, t2, x0, x1, x2);
}

/* 2^-p mod q (plan from kx_plan with rbits 96), fully reduced. */
static inline void kx96_pow_minus(uint s, int f0, uint l, limb_v q0, limb_v q1, limb_v q2, limb_v *x0,
                                  limb_v *x1, limb_v *x2)
{
  limb_v qi0, qi1, qi2;
  kx_mont_inverse(q0, q1, q2, &qi0, &qi1, &qi2);
  limb_v t0 = (q0 << 1) & KX_M32;
  limb_v t1 = ((q1 << 1) | (q0 >> 31)) & KX_M32;
  limb_v t2 = (q2 << 1) | (q1 >> 31);
  limb_v a0, a1, a2;
  kx_start_value(f0, q0, q1, q2, qi0, qi1, &a0, &a1, &a2);
  for (int i = (int)s - 1; i >= 0; --i) {
    kx96_sqr(&a0, &a1, &a2, q0, q1, q2, qi0, qi1, qi2);
    if ((l >> i) & 1) kx96_dbl(&a0, &a1, &a2, t0, t1, t2);
  }
  /* below 2q -> below q */
  kx96_sub_if_ge(a0, a1, a2, q0, q1, q2, x0, x1, x2);
}
