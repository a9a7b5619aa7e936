/* Modular arithmetic for odd q < 2^72 in three 25-bit limbs held in
 * doubles, Montgomery form with R = 2^75, for CPU devices.
 *
 * A CPU's SIMD units multiply doubles at several times the rate at which
 * they form 32 x 32 -> 64-bit integer products, and a product of two limbs
 * of 25 bits is exact in a double, as is every sum below 2^53 of such
 * products and small carries.  Every value here is an integer well below
 * 2^53, so each multiply, add and fused multiply-add is exact and the
 * order in which the compiler evaluates them does not matter, with one
 * deliberate exception: roundings to a multiple of 2^25.
 *
 * Limbs are signed: a column splits into its carry, rounded to the nearest
 * multiple of 2^25, and a low limb in [-2^24, 2^24], by adding and
 * subtracting 1.5 * 2^77 (the rounding of the add does the work, as the
 * doubles near 1.5 * 2^77 are 2^25 apart; the library floor is a long
 * sequence on this target).  A value X is held as
 * x0 + x1 2^25 + x2 2^50 with |X| < q; the limbs of q are the plain ones
 * (q2 < 2^22). */

#define KXF_IB 0x1p-25
#define KXF_ROUND_B 0x1.8p77

/* v rounded to the nearest multiple of 2^25, for |v| < 2^76. */
#define KXF_RINT_B(v) (((v) + (dbl_v)KXF_ROUND_B) - (dbl_v)KXF_ROUND_B)

/* Splits v into a low limb in [-2^24, 2^24] and its carry, which goes
 * into the next column. */
__attribute__((always_inline)) static inline void kxf_balance(dbl_v v, dbl_v *next, dbl_v *low)
{
  const dbl_v hb = KXF_RINT_B(v);
  *low = v - hb;
  *next = fma(hb, (dbl_v)KXF_IB, *next);
}

/* One word step of the reduction: clear column c with m = c * qi mod 2^25
 * and carry it, with m * q, into the two columns above: (c + m q0) / 2^25,
 * m q1 and m q2.  qi is -1 / q mod 2^25 in [-2^24, 2^24] and q0s is q0
 * scaled by 2^-25.
 *
 * m comes straight from c: with |c qi| < 2^76, the fused multiply-add
 * c qi + 1.5 * 2^77 lands among the doubles spaced 2^25 apart, so it and
 * the subtraction give h, c qi rounded to a multiple of 2^25, and the
 * second fused multiply-add gives c qi - h exactly, the signed residue m.
 * The carry takes c whole: c + m q0 is a multiple of 2^25 below 2^53, so
 * the single rounding of the fused multiply-add leaves it exact.  The
 * dependency chain from c to the next column is what bounds the speed
 * here, and this one is five operations long. */
__attribute__((always_inline)) static inline void kxf_reduce_step(dbl_v c, dbl_v *c1, dbl_v *c2, dbl_v q0s, dbl_v q1,
                                                                  dbl_v q2, dbl_v qi)
{
  const dbl_v h = fma(c, qi, (dbl_v)KXF_ROUND_B) - (dbl_v)KXF_ROUND_B;
  const dbl_v m = fma(c, qi, -h);
  const dbl_v k = fma(m, q0s, c * KXF_IB);
  *c1 = fma(m, q1, *c1) + k;
  *c2 = fma(m, q2, *c2);
}

/* x := f * x * x / 2^75 mod q for f = 1 or 2 (a squaring, or a squaring
 * and a doubling).  With |X| < q < 2^72 and |m| < 2^75 / 2 (1 + 2^-24),
 * the result (f X^2 + m q) / 2^75 lies between -0.51 q and 0.76 q.
 *
 * Bounds: |x0|, |x1| <= 2^24 and |x2| <= 2^22 + 1 (balanced limbs of
 * |X| < q).  The columns of the square are at most 2^50 (c2 up to
 * 1.5 * 2^49), and the steps add at most 2^49 + 2^27 to each, so every
 * column that a step clears stays below 2^51: |c qi| < 2^75, as the step
 * needs, and all sums stay far below 2^53. */
__attribute__((always_inline)) static inline void kxf_sqr(dbl_v *x0, dbl_v *x1, dbl_v *x2, double f, dbl_v q0s,
                                                          dbl_v q1, dbl_v q2, dbl_v qi)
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
  kxf_balance(c3, &c4, x0);
  const dbl_v h2 = KXF_RINT_B(c4);
  *x1 = c4 - h2;
  *x2 = h2 * KXF_IB;
}

/* A value below 2^75 in 32-bit limbs (v0, v1, v2) as 25-bit limbs. */
static inline void kxf_from_limbs(limb_v v0, limb_v v1, limb_v v2, dbl_v *d0, dbl_v *d1, dbl_v *d2)
{
  const limb_v mask = (limb_v)((1UL << 25) - 1);
  *d0 = KX_TO_DBL(v0 & mask);
  *d1 = KX_TO_DBL(((v0 >> 25) | (v1 << 7)) & mask);
  *d2 = KX_TO_DBL((v1 >> 18) | (v2 << 14));
}

/* 2^-p mod q for q < 2^72 given in 32-bit limbs (plan from kx_plan with
 * rbits 75), as a value between -q/2 and q in balanced limbs *x0..*x2. */
static inline void kxf_pow_minus(uint s, int f0, uint l, limb_v q0w, limb_v q1w, limb_v q2w, dbl_v *x0, dbl_v *x1,
                                 dbl_v *x2)
{
  limb_v qi0, qi1, qi2;
  kx_mont_inverse(q0w, q1w, q2w, &qi0, &qi1, &qi2);
  limb_v a0, a1, a2;
  kx_start_value(f0, q0w, q1w, q2w, qi0, qi1, &a0, &a1, &a2);
  dbl_v q0, q1, q2, y0, y1, y2;
  kxf_from_limbs(q0w, q1w, q2w, &q0, &q1, &q2);
  kxf_from_limbs(a0, a1, a2, &y0, &y1, &y2);
  kxf_balance(y0, &y1, &y0);
  kxf_balance(y1, &y2, &y1);
  dbl_v qi = KX_TO_DBL(qi0 & (limb_v)((1UL << 25) - 1));
  qi -= KXF_RINT_B(qi);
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
static inline limb_v kxf_pow_minus_is_one(uint s, int f0, uint l, limb_v q0w, limb_v q1w, limb_v q2w)
{
  dbl_v x0, x1, x2;
  kxf_pow_minus(s, f0, l, q0w, q1w, q2w, &x0, &x1, &x2);
  return KX_CMP_TO_LIMB(x0 == (dbl_v)1.0 && x1 == (dbl_v)0.0 && x2 == (dbl_v)0.0);
}
