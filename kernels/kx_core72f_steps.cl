/* The arithmetic of the floating-point core (kx_core72f.cl) on the vector
 * type KXF_T, named with the suffix KXF_SFX; included once per type, so
 * that the kernel's vectors and single registers of four doubles share one
 * form of each step. */

#define KXF_FN(f) KX_XCAT(f, KXF_SFX)

/* The columns of f * X^2 for f = 1 or 2, scaled limbs in, scaled columns
 * out. */
__attribute__((always_inline)) static inline void KXF_FN(kxf_products)(KXF_T y0, KXF_T y1, KXF_T y2, double f, KXF_T *c0,
                                                               KXF_T *c1, KXF_T *c2, KXF_T *c3, KXF_T *c4)
{
  const KXF_T d0 = y0 + y0, d1 = y1 + y1;
  if (f == 2.0) {
    /* 2 X^2 from the doubled limbs: one add more than X^2. */
    const KXF_T e2 = y2 + y2;
    *c0 = d0 * y0;
    *c1 = d0 * d1;
    *c2 = fma(d0, e2, d1 * y1);
    *c3 = d1 * e2;
    *c4 = e2 * y2;
  } else {
    *c0 = y0 * y0;
    *c1 = d0 * y1;
    *c2 = fma(d0, y2, y1 * y1);
    *c3 = d1 * y2;
    *c4 = y2 * y2;
  }
}

/* One word step of the reduction: clear column c (weight w = 2^(25 k - 150))
 * with m = c * qi mod 2^25 and carry it, with m * q, into the two columns
 * above.  qi is -1 / q mod 2^25 in [-2^24, 2^24], r is 1.5 * 2^77 * w, and
 * sq0..sq2 are the limbs of q times 2^0, 2^25, 2^50.
 *
 * m comes straight from c: with |c qi| < 2^76 w, the fused multiply-add
 * c qi + r lands among the doubles spaced 2^25 w apart, so it and the
 * subtraction give h, c qi rounded to a multiple of 2^25 w, and the second
 * fused multiply-add gives c qi - h exactly, the signed residue m times w.
 * c + m q0 is a multiple of 2^25 w below 2^53 w, so the single rounding of
 * the fused multiply-add leaves it exact.  The dependency chain from c to
 * the next column is five operations long. */
__attribute__((always_inline)) static inline void KXF_FN(kxf_reduce_step)(KXF_T c, KXF_T *c1, KXF_T *c2, KXF_T sq0,
                                                                  KXF_T sq1, KXF_T sq2, KXF_T qi, double r)
{
  const KXF_T h = fma(c, qi, (KXF_T)r) - (KXF_T)r;
  const KXF_T m = fma(c, qi, -h);
#if KXF_Q01
  (void)sq1;
  *c1 += fma(m, sq0, c);
#else
  *c1 = fma(m, sq1, *c1) + fma(m, sq0, c);
#endif
  *c2 = fma(m, sq2, *c2);
}

/* The scaled limbs of (c3 + c4 2^25) / 2^75 from the two columns left by
 * the steps: c3 split into a low limb in [-2^24, 2^24] (times its weight)
 * and a carry into c4, then c4 split the same way. */
__attribute__((always_inline)) static inline void KXF_FN(kxf_limbs_from_columns)(KXF_T c3, KXF_T c4, KXF_T *y0, KXF_T *y1,
                                                                         KXF_T *y2)
{
  const KXF_T h3 = (c3 + (KXF_T)KXF_R4) - (KXF_T)KXF_R4;
  *y0 = c3 - h3;
  c4 += h3;
  const KXF_T h4 = (c4 + (KXF_T)KXF_R5) - (KXF_T)KXF_R5;
  *y1 = c4 - h4;
  *y2 = h4;
}

#undef KXF_FN
