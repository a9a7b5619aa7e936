/* Modular arithmetic for odd q < 2^72 in three 25-bit limbs held in
 * doubles, Montgomery form with R = 2^75, for CPU devices.
 *
 * A CPU's SIMD units multiply doubles at several times the rate at which
 * they form 32 x 32 -> 64-bit integer products, and a product of two limbs
 * of 25 bits is exact in a double, as is every sum below 2^53 of such
 * products and small carries.  Every value here is an integer well below
 * 2^53, so each multiply, add and fused multiply-add is exact and the
 * order in which the compiler evaluates them does not matter.
 *
 * Limbs are signed: a column splits into its carry, rounded to the nearest
 * multiple of 2^25, and a low limb in [-2^24, 2^24], by adding and
 * subtracting 1.5 * 2^77 (the rounding of the add does the work; the
 * library floor is a long sequence on this target).  A value X is held as
 * x0 + x1 2^25 + x2 2^50 with |X| < q; the limbs of q are the plain ones
 * (q2 < 2^22). */

#define KXF_IB 0x1p-25
#define KXF_ROUND_B 0x1.8p77

/* v rounded to the nearest multiple of 2^25, for |v| < 2^76. */
#define KXF_RINT_B(v) (((v) + (dbl_v)KXF_ROUND_B) - (dbl_v)KXF_ROUND_B)

/* One word step of the reduction: clear column c with m = c * qi mod 2^25
 * (signed) and carry it, with m * q, into the two columns above:
 * (c + m q0) / 2^25 exactly, m q1 and m q2.  q0s is q0 scaled by 2^-25.
 * Only the low limb l of c enters m; the carry takes c whole, as c + m q0
 * is a multiple of 2^25 below 2^53, so the single rounding of the fused
 * multiply-add leaves it exact.  m is split off l * qi (below 2^50) with
 * adds, which leaves the multipliers, the busier units here, free for the
 * products.  The steps are arranged for a short dependency chain from c
 * to the next column, which is what bounds the speed here. */
__attribute__((always_inline)) inline void kxf_reduce_step(dbl_v c, dbl_v *c1, dbl_v *c2, dbl_v q0s, dbl_v q1,
                                                           dbl_v q2, dbl_v qi)
{
  const dbl_v l = c - KXF_RINT_B(c);
  const dbl_v t = l * qi;
  const dbl_v m = t - KXF_RINT_B(t);
  const dbl_v k = fma(m, q0s, c * KXF_IB);
  *c1 = fma(m, q1, *c1) + k;
  *c2 = fma(m, q2, *c2);
}

/* x := f * x * x / 2^75 mod q for f = 1 or 2 (a squaring, or a squaring
 * and a doubling).  With |X| < q < 2^72 and |m| < 2^75 / 2 (1 + 2^-24),
 * the result (f X^2 + m q) / 2^75 lies between -0.51 q and 0.76 q.
 *
 * Bounds: limbs of x up to 2^25 (the start value is in plain limbs), and
 * |x2| < 2^23; the columns of the square stay below 2^52 and each step adds
 * less than 2^51 to them, all far below 2^53. */
__attribute__((always_inline)) inline void kxf_sqr(dbl_v *x0, dbl_v *x1, dbl_v *x2, double f, dbl_v q0s, dbl_v q1,
                                                   dbl_v q2, dbl_v qi)
{
  const dbl_v a0 = *x0, a1 = *x1, a2 = *x2;
  const dbl_v u0 = a0 * f, u1 = a1 * f, u2 = a2 * f;
  const dbl_v d0 = u0 + u0;
  dbl_v c0 = u0 * a0;
  dbl_v c1 = d0 * a1;
  dbl_v c2 = fma(d0, a2, u1 * a1);
  dbl_v c3 = (u1 + u1) * a2;
  dbl_v c4 = u2 * a2;
  kxf_reduce_step(c0, &c1, &c2, q0s, q1, q2, qi);
  kxf_reduce_step(c1, &c2, &c3, q0s, q1, q2, qi);
  kxf_reduce_step(c2, &c3, &c4, q0s, q1, q2, qi);
  const dbl_v hb = KXF_RINT_B(c3);
  *x0 = c3 - hb;
  c4 = fma(hb, (dbl_v)KXF_IB, c4);
  const dbl_v h2 = KXF_RINT_B(c4);
  *x1 = c4 - h2;
  *x2 = h2 * KXF_IB;
}

/* A value below 2^75 in 32-bit limbs (v0, v1, v2) as 25-bit limbs. */
inline void kxf_from_limbs(limb_v v0, limb_v v1, limb_v v2, dbl_v *d0, dbl_v *d1, dbl_v *d2)
{
  const limb_v mask = (limb_v)((1UL << 25) - 1);
  *d0 = KX_TO_DBL(v0 & mask);
  *d1 = KX_TO_DBL(((v0 >> 25) | (v1 << 7)) & mask);
  *d2 = KX_TO_DBL((v1 >> 18) | (v2 << 14));
}

/* 2^-p mod q for q < 2^72 given in 32-bit limbs (plan from kx_plan with
 * rbits 75), as a value between -q/2 and q in balanced limbs *x0..*x2. */
inline void kxf_pow_minus(uint s, int f0, uint l, limb_v q0w, limb_v q1w, limb_v q2w, dbl_v *x0, dbl_v *x1,
                          dbl_v *x2)
{
  limb_v qi0, qi1, qi2;
  kx_mont_inverse(q0w, q1w, q2w, &qi0, &qi1, &qi2);
  limb_v a0, a1, a2;
  kx_start_value(f0, q0w, q1w, q2w, qi0, qi1, &a0, &a1, &a2);
  dbl_v q0, q1, q2, y0, y1, y2;
  kxf_from_limbs(q0w, q1w, q2w, &q0, &q1, &q2);
  kxf_from_limbs(a0, a1, a2, &y0, &y1, &y2);
  const dbl_v qi = KX_TO_DBL(qi0 & (limb_v)((1UL << 25) - 1));
  const dbl_v q0s = q0 * KXF_IB;
  for (int i = (int)s - 1; i >= 0; --i)
    kxf_sqr(&y0, &y1, &y2, ((l >> i) & 1) ? 2.0 : 1.0, q0s, q1, q2, qi);
  *x0 = y0;
  *x1 = y1;
  *x2 = y2;
}

/* 1 in each lane where 2^-p mod q is 1, that is where q divides 2^p - 1,
 * else 0.  The value lies between -q/2 and q, so it is 1 exactly there,
 * and the balanced limbs of 1 are (1, 0, 0). */
inline limb_v kxf_pow_minus_is_one(uint s, int f0, uint l, limb_v q0w, limb_v q1w, limb_v q2w)
{
  dbl_v x0, x1, x2;
  kxf_pow_minus(s, f0, l, q0w, q1w, q2w, &x0, &x1, &x2);
  return KX_CMP_TO_LIMB(x0 == (dbl_v)1.0 && x1 == (dbl_v)0.0 && x2 == (dbl_v)0.0);
}
