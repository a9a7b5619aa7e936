/* Candidates below 2^72 on CPU devices without AVX-512 (KX_HYBRID in
 * kx_common.cl): the floating-point core (kx_core72f.cl) and a scalar core
 * stepped through one loop, a vector on each -- below 2^64 the one-word
 * core (kx_core64s.cl), from 2^64 on the two-word core (kx_core72s.cl).
 *
 * The floating-point core runs on the SIMD units and the scalar cores on
 * the scalar multiplier; alone, each leaves the other's units idle.  Side
 * by side in one loop the out-of-order core overlaps them.  Both take the
 * same number of squarings: the plan of one core is set to the shift of
 * the other's (kx_plan_at). */

/* A run of 2 nf + 1 vectors goes through two loops: each takes nf vectors
 * through the floating-point core and half the lanes of the last vector
 * through the scalar core (with 16 lanes: 8 ymm registers' worth of
 * floating-point chains beside 8 scalar ones, which measured best; 16
 * scalar chains spill).  nf is KXH_FP below 2^64 and KXH_FP72 from 2^64
 * on; -DKXH_FP=n and -DKXH_FP72=n set them. */
#ifndef KXH_FP
#define KXH_FP 2
#endif
#ifndef KXH_FP72
#define KXH_FP72 2
#endif
#define KXH_VECTORS (2 * KXH_FP + 1)
#define KXH_VECTORS72 (2 * KXH_FP72 + 1)
#define KXH_MAX_FP (KXH_FP > KXH_FP72 ? KXH_FP : KXH_FP72)
#define KXH_MAX_VECTORS (2 * KXH_MAX_FP + 1)
/* The scalar lanes of the first loop; the second takes the others. */
#define KXH_HALF (KX_LANES / 2)
#define KXH_MAX_WORDS (KX_LANES - KXH_HALF)

/* kx_plan's exponentiation for R = 2^rbits with a given shift s: c =
 * ceil((p + rbits) / 2^s), f0 = rbits - c, l = c 2^s - (p + rbits).  For
 * the s of kx_plan(p, 64), whose c lies in [64, 127], the plan of rbits
 * 75 has c in [64, 128] and f0 in [-53, 11]; for the s of kx_plan(p, 75),
 * c in [70, 138], the plan of rbits 128 has c in [70, 139] and f0 in
 * [-11, 58]: start values both cores form. */
static inline void kx_plan_at(uint p, uint rbits, uint s, int *f0, uint *l)
{
  const ulong n = (ulong)p + rbits;
  const ulong c = (n + (1UL << s) - 1) >> s;
  *f0 = (int)rbits - (int)c;
  *l = (uint)((c << s) - n);
}

/* 2^-p mod q, for nf vectors of q given in 32-bit limbs and nw more q in
 * two words each (wq0 + wq1 2^64), all in one loop of squarings: the
 * vectors through the floating-point core, into x0[v] .. x2[v] as
 * kxf_pow_minus gives them; the words one by one through the one-word core
 * (wide 0: q below 2^64, fully reduced, w0 the value) or the two-word core
 * (wide 1: q below 2^72, below 2q, in w0 + w1 2^64).  Always inlined, so
 * that nf, nw and wide are constants and the arrays live in registers. */
__attribute__((always_inline)) static inline void kxh_pow_minus(uint p, int wide, int nf, int nw, const limb_v *q0,
                                                                const limb_v *q1, const limb_v *q2,
                                                                const ulong *wq0, const ulong *wq1, dbl_v *x0,
                                                                dbl_v *x1, dbl_v *x2, ulong *w0, ulong *w1)
{
  uint s, lf, lw;
  int ff, fw;
  if (wide) {
    kx_plan(p, 75, &s, &ff, &lf);
    kx_plan_at(p, 128, s, &fw, &lw);
  } else {
    kx_plan(p, 64, &s, &fw, &lw);
    kx_plan_at(p, 75, s, &ff, &lf);
  }

  dbl_v sq0[KXH_MAX_FP], sq1[KXH_MAX_FP], sq2[KXH_MAX_FP], qi[KXH_MAX_FP];
  dbl_v y0[KXH_MAX_FP], y1[KXH_MAX_FP], y2[KXH_MAX_FP];
#pragma unroll
  for (int c = 0; c < nf; ++c)
    kxf_setup(ff, q0[c], q1[c], q2[c], &sq0[c], &sq1[c], &sq2[c], &qi[c], &y0[c], &y1[c], &y2[c]);

  ulong wqi[KXH_MAX_WORDS], wa0[KXH_MAX_WORDS], wa1[KXH_MAX_WORDS];
#pragma unroll
  for (int c = 0; c < nw; ++c) {
    wqi[c] = kxs_mont_inverse(wq0[c]);
    if (wide)
      kxs2_start(fw, wq0[c], wq1[c], wqi[c], &wa0[c], &wa1[c]);
    else
      wa0[c] = fw >= 0 ? 1UL << fw : kxs_start_inverse((uint)-fw, wq0[c], wqi[c]);
  }

  for (int i = (int)s - 1; i >= 0; --i) {
    if ((lf >> i) & 1)
      kxf_sqr_n(nf, y0, y1, y2, 2.0, sq0, sq1, sq2, qi);
    else
      kxf_sqr_n(nf, y0, y1, y2, 1.0, sq0, sq1, sq2, qi);
    if (wide) {
#pragma unroll
      for (int c = 0; c < nw; ++c) kxs2_sqr(&wa0[c], &wa1[c], wq0[c], wq1[c], wqi[c]);
      if ((lw >> i) & 1) {
#pragma unroll
        for (int c = 0; c < nw; ++c) kxs2_dbl(&wa0[c], &wa1[c], wq0[c], wq1[c]);
      }
    } else {
#pragma unroll
      for (int c = 0; c < nw; ++c) wa0[c] = kxs_sqr(wa0[c], wq0[c], wqi[c]);
      if ((lw >> i) & 1) {
#pragma unroll
        for (int c = 0; c < nw; ++c) wa0[c] = kxs_dbl(wa0[c], wq0[c]);
      }
    }
  }

#pragma unroll
  for (int c = 0; c < nf; ++c) {
    x0[c] = y0[c] * 0x1p75;
    x1[c] = y1[c] * 0x1p50;
    x2[c] = y2[c] * 0x1p25;
  }
#pragma unroll
  for (int c = 0; c < nw; ++c) {
    w0[c] = wa0[c];
    w1[c] = wide ? wa1[c] : 0;
  }
}

/* The q of vector v among q0, q1, q2 as two words per lane. */
__attribute__((always_inline)) static inline void kxh_words(const limb_v *q0, const limb_v *q1, const limb_v *q2, int v,
                                                            ulong *wq0, ulong *wq1)
{
  KX_STORE_LANES(q0[v] | (q1[v] << 32), wq0);
  KX_STORE_LANES(q2[v], wq1);
}

/* 1 in each lane where q divides 2^p - 1, for the 2 nf + 1 vectors of q
 * (q0, q1, q2), in two loops of kxh_pow_minus (see KXH_FP).  Always
 * inlined, so that nf and wide are constants. */
__attribute__((always_inline)) static inline void kxh_pow_minus_is_one(uint p, int wide, int nf, const limb_v *q0,
                                                                       const limb_v *q1, const limb_v *q2,
                                                                       limb_v *one)
{
  ulong wq0[KX_LANES], wq1[KX_LANES], w0[KX_LANES], w1[KX_LANES], hit[KX_LANES];
  kxh_words(q0, q1, q2, 2 * nf, wq0, wq1);
  dbl_v x0[KXH_MAX_FP], x1[KXH_MAX_FP], x2[KXH_MAX_FP];
  kxh_pow_minus(p, wide, nf, KXH_HALF, q0, q1, q2, wq0, wq1, x0, x1, x2, w0, w1);
#pragma unroll
  for (int c = 0; c < nf; ++c) one[c] = kxf_is_one(x0[c], x1[c], x2[c]);
  kxh_pow_minus(p, wide, nf, KX_LANES - KXH_HALF, q0 + nf, q1 + nf, q2 + nf, wq0 + KXH_HALF, wq1 + KXH_HALF, x0, x1,
                x2, w0 + KXH_HALF, w1 + KXH_HALF);
#pragma unroll
  for (int c = 0; c < nf; ++c) one[nf + c] = kxf_is_one(x0[c], x1[c], x2[c]);
#pragma unroll
  for (int c = 0; c < KX_LANES; ++c) hit[c] = wide ? kxs2_is_one(w0[c], w1[c], wq0[c], wq1[c]) : w0[c] == 1;
  one[2 * nf] = KX_LOAD(0, hit);
}
