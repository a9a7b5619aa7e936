/* Candidates below 2^64 on CPU devices without AVX-512 (KX_HYBRID64 in
 * kx_common.cl): the floating-point core (kx_core72f.cl) and the scalar
 * one-word core (kx_core64s.cl) stepped through one loop, a vector on each.
 *
 * The floating-point core runs on the SIMD units and the one-word core on
 * the scalar multiplier; alone, each leaves the other's units idle, and on
 * AVX2 either takes about five cycles per candidate and squaring.  Side by
 * side in one loop the out-of-order core overlaps them.  Both take the
 * same number of squarings: the floating-point core's plan (R = 2^75) is
 * set to the shift of the one-word core's (R = 2^64), see kxh_plan75. */

/* Vectors through the floating-point core and beside them through the
 * one-word core.  -DKXH_FP=n and -DKXH_WORDS=n set the counts. */
#ifndef KXH_FP
#define KXH_FP 1
#endif
#ifndef KXH_WORDS
#define KXH_WORDS 1
#endif
#define KXH_VECTORS (KXH_FP + KXH_WORDS)

/* kx_plan for rbits 75 with the shift s of kx_plan(p, 64): that plan's
 * c = ceil((p + 64) / 2^s) lies in [64, 127], so c = ceil((p + 75) / 2^s)
 * lies in [64, 128], within kx_plan's bound of 138, and f0 = 75 - c in
 * [-53, 11]: a start value kx_start_value forms. */
static inline void kxh_plan75(uint p, uint s, int *f0, uint *l)
{
  const ulong n = (ulong)p + 75;
  const ulong c = (n + (1UL << s) - 1) >> s;
  *f0 = 75 - (int)c;
  *l = (uint)((c << s) - n);
}

/* 2^-p mod q for the KXH_VECTORS vectors of q = q0[v] + q1[v] 2^32 below
 * 2^64, all in one loop of squarings: vectors 0 .. KXH_FP - 1 through
 * the floating-point core, into x0[v] .. x2[v] as kxf_pow_minus gives
 * them, the others lane by lane through the one-word core, fully reduced,
 * into w[v - KXH_FP].  Always inlined, so that the arrays live in
 * registers. */
__attribute__((always_inline)) static inline void kxh_pow_minus(uint p, const limb_v *q0, const limb_v *q1,
                                                                dbl_v *x0, dbl_v *x1, dbl_v *x2, limb_v *w)
{
  uint s, l64, l75;
  int f64, f75;
  kx_plan(p, 64, &s, &f64, &l64);
  kxh_plan75(p, s, &f75, &l75);

  dbl_v sq0[KXH_FP], sq1[KXH_FP], sq2[KXH_FP], qi[KXH_FP];
  dbl_v y0[KXH_FP], y1[KXH_FP], y2[KXH_FP];
#pragma unroll
  for (int c = 0; c < KXH_FP; ++c)
    kxf_setup(f75, q0[c], q1[c], (limb_v)0, &sq0[c], &sq1[c], &sq2[c], &qi[c], &y0[c], &y1[c], &y2[c]);

  ulong wq[KXH_WORDS * KX_LANES], wqi[KXH_WORDS * KX_LANES], wa[KXH_WORDS * KX_LANES];
#pragma unroll
  for (int v = 0; v < KXH_WORDS; ++v) KX_STORE(q0[KXH_FP + v] | (q1[KXH_FP + v] << 32), v, wq);
#pragma unroll
  for (int c = 0; c < KXH_WORDS * KX_LANES; ++c) {
    wqi[c] = kxs_mont_inverse(wq[c]);
    wa[c] = f64 >= 0 ? 1UL << f64 : kxs_start_inverse((uint)-f64, wq[c], wqi[c]);
  }

  for (int i = (int)s - 1; i >= 0; --i) {
    if ((l75 >> i) & 1)
      kxf_sqr_n(KXH_FP, y0, y1, y2, 2.0, sq0, sq1, sq2, qi);
    else
      kxf_sqr_n(KXH_FP, y0, y1, y2, 1.0, sq0, sq1, sq2, qi);
#pragma unroll
    for (int c = 0; c < KXH_WORDS * KX_LANES; ++c) wa[c] = kxs_sqr(wa[c], wq[c], wqi[c]);
    if ((l64 >> i) & 1) {
#pragma unroll
      for (int c = 0; c < KXH_WORDS * KX_LANES; ++c) wa[c] = kxs_dbl(wa[c], wq[c]);
    }
  }

#pragma unroll
  for (int c = 0; c < KXH_FP; ++c) {
    x0[c] = y0[c] * 0x1p75;
    x1[c] = y1[c] * 0x1p50;
    x2[c] = y2[c] * 0x1p25;
  }
#pragma unroll
  for (int v = 0; v < KXH_WORDS; ++v) w[v] = KX_LOAD(v, wa);
}

/* 1 in each lane where q divides 2^p - 1, for the KXH_VECTORS vectors of
 * kxh_pow_minus. */
static inline void kxh_pow_minus_is_one(uint p, const limb_v *q0, const limb_v *q1, limb_v *one)
{
  dbl_v x0[KXH_FP], x1[KXH_FP], x2[KXH_FP];
  limb_v w[KXH_WORDS];
  kxh_pow_minus(p, q0, q1, x0, x1, x2, w);
#pragma unroll
  for (int c = 0; c < KXH_FP; ++c) one[c] = kxf_is_one(x0[c], x1[c], x2[c]);
#pragma unroll
  for (int v = 0; v < KXH_WORDS; ++v) {
    const limb_v x = w[v] ^ (limb_v)1;
    one[KXH_FP + v] = (limb_v)1 - ((x | ((limb_v)0 - x)) >> 63);
  }
}
