/* Test-only entry to the arithmetic cores, built only with
 * -DKORVEX_TEST_ENTRY.
 *
 * kx_test_pow: work item i takes the exponent ps[i] and the VECTOR_SIZE
 * moduli from entry VECTOR_SIZE*i of the three limb arrays qw[0..count),
 * qw[count..2count), qw[2count..3count) (count entries each, least
 * significant limb first), and writes 2^-p mod q, fully reduced, to out in
 * the same layout; it shares the trial kernels' division of work, so the
 * items of a group (kx_item_offsets) must be given the same exponent.  core 1 runs
 * the one-word core (q < 2^64), 72 the floating-point core (q < 2^72, CPU
 * devices; 73 its form for several vectors side by side), 70, 84 and 98
 * the cores of 5, 6 and 7 limbs of 14 bits (q < 2^68, 2^82, 2^96), 104 the
 * 52-bit limb core (q < 2^72, CPU devices with IFMA; 105 side by side), 65
 * and 129 the floating-point and a scalar core side by side (q < 2^64 and
 * q < 2^72, CPU devices without AVX-512), 74 the core of 25-bit limbs in
 * integer lanes (q < 2^72, x86-64 CPU devices with AVX2; 75 side by side), 2 the
 * one-word core in SIMD lanes (q < 2^64, CPU devices), 64 the two-limb core
 * (q < 2^63), any other value the three-limb core (q < 2^94).  Work item 0
 * writes to ran[0] the core that ran (1, 2, 65, 129, 72, 73, 74, 75, 104, 105, 70, 84, 98, 64 or 96; 0
 * for none): the
 * three-limb core stands in for a core this build lacks, and the caller
 * must see that. */

#if KX_FP72 || KX_IFMA72
/* The q of the vectors that run beside the share of `item` in the side-by-
 * side cores: vector c is that of the group c - own places away, own being
 * the group number mod chains, so that every place is checked over a
 * launch.  Returns own. */
static inline uint kx_test_chain_q(size_t item, size_t items, uint count, __global const uint *qw, uint chains,
                                   limb_v *q0, limb_v *q1, limb_v *q2)
{
  const size_t groups = (items + KX_GROUP - 1) / KX_GROUP, g = item / KX_GROUP;
  const uint own = (uint)(g % chains);
  for (uint c = 0; c < chains; ++c) {
    const size_t at = ((g + groups * chains + c - own) % groups) * KX_GROUP;
    uint_v n, valid;
    kx_item_offsets(at, items, qw, &n, &valid);
    q0[c] = KX_TO_LIMB(n);
    kx_item_offsets(at, items, qw + count, &n, &valid);
    q1[c] = KX_TO_LIMB(n);
    kx_item_offsets(at, items, qw + 2 * count, &n, &valid);
    q2[c] = KX_TO_LIMB(n);
  }
  return own;
}
#endif

#if KX_FP72
/* kxf_pow_minus_n for the share of `item`: its vector takes the place
 * (group number mod KXF_CHAINS) among those of the groups before and after
 * it, so that every place is checked over a launch; only its own result is
 * kept (the others ran with this group's exponent). */
static inline void kxf_test_pow_n(size_t item, size_t items, uint count, __global const uint *qw, uint s, int f0,
                                  uint l, dbl_v *y0, dbl_v *y1, dbl_v *y2)
{
  limb_v q0[KXF_CHAINS], q1[KXF_CHAINS], q2[KXF_CHAINS];
  const uint own = kx_test_chain_q(item, items, count, qw, KXF_CHAINS, q0, q1, q2);
  dbl_v x0[KXF_CHAINS], x1[KXF_CHAINS], x2[KXF_CHAINS];
  kxf_pow_minus_n(s, f0, l, q0, q1, q2, x0, x1, x2);
  *y0 = x0[own];
  *y1 = x1[own];
  *y2 = x2[own];
}
#endif

#if KX_FP72 && defined(__x86_64__) && defined(__AVX2__)
/* The integer-lane core for q < 2^72: kxw_pow_minus of one vector (core
 * 74) or of KXW_CHAINS vectors with this item's share in its place as in
 * kxf_test_pow_n (75), its value brought into [0, q) in 32-bit limbs. */
static inline void kxw_test_pow(size_t item, size_t items, uint count, __global const uint *qw, uint core, uint s,
                                int f0, uint l, limb_v q0, limb_v q1, limb_v q2, limb_v *x0, limb_v *x1, limb_v *x2)
{
  limb_v a0[KXW_CHAINS], a1[KXW_CHAINS], a2[KXW_CHAINS], y0[KXW_CHAINS], y1[KXW_CHAINS], y2[KXW_CHAINS];
  uint own = 0;
  if (core == 74) {
    a0[0] = q0;
    a1[0] = q1;
    a2[0] = q2;
    kxw_pow_minus(s, f0, l, 1, a0, a1, a2, y0, y1, y2);
  } else {
    own = kx_test_chain_q(item, items, count, qw, KXW_CHAINS, a0, a1, a2);
    kxw_pow_minus(s, f0, l, KXW_CHAINS, a0, a1, a2, y0, y1, y2);
  }
  kxw_words(y0[own], y1[own], y2[own], q0, q1, q2, x0, x1, x2);
}
#endif

#if KX_IFMA72
/* kxi_pow_minus for KXI_CHAINS vectors, the share of `item` in the place
 * (group number mod KXI_CHAINS) as in kxf_test_pow_n; its value below 2q
 * and the limbs of its q. */
static inline void kxi_test_pow_n(size_t item, size_t items, uint count, __global const uint *qw, uint s, int f0,
                                  uint l, limb_v *y0, limb_v *y1, limb_v *w0, limb_v *w1)
{
  limb_v q0[KXI_CHAINS], q1[KXI_CHAINS], q2[KXI_CHAINS];
  const uint own = kx_test_chain_q(item, items, count, qw, KXI_CHAINS, q0, q1, q2);
  limb_v x0[KXI_CHAINS], x1[KXI_CHAINS], a0[KXI_CHAINS], a1[KXI_CHAINS];
  kxi_pow_minus(s, f0, l, KXI_CHAINS, q0, q1, q2, x0, x1, a0, a1);
  *y0 = x0[own];
  *y1 = x1[own];
  *w0 = a0[own];
  *w1 = a1[own];
}
#endif

#if KX_FP72 && defined(__SIZEOF_INT128__)
/* The balanced value (y0, y1, y2) of the floating-point core, between -q/2
 * and q, brought into [0, q) in 32-bit limbs. */
static inline void kxf_test_reduce(dbl_v y0, dbl_v y1, dbl_v y2, limb_v q0, limb_v q1, limb_v q2, limb_v *x0,
                                   limb_v *x1, limb_v *x2)
{
  double d0[KX_LANES], d1[KX_LANES], d2[KX_LANES];
  ulong w0[KX_LANES], w1[KX_LANES], w2[KX_LANES], r0[KX_LANES], r1[KX_LANES], r2[KX_LANES];
  KX_STORE_LANES(y0, d0);
  KX_STORE_LANES(y1, d1);
  KX_STORE_LANES(y2, d2);
  KX_STORE_LANES(q0, w0);
  KX_STORE_LANES(q1, w1);
  KX_STORE_LANES(q2, w2);
  for (uint j = 0; j < KX_LANES; ++j) {
    __int128 x = (__int128)(long)d0[j] + ((__int128)(long)d1[j] << 25) + ((__int128)(long)d2[j] << 50);
    if (x < 0) x += (__int128)w0[j] + ((__int128)w1[j] << 32) + ((__int128)w2[j] << 64);
    r0[j] = (ulong)x & KX_M32;
    r1[j] = (ulong)(x >> 32) & KX_M32;
    r2[j] = (ulong)(x >> 64) & KX_M32;
  }
  *x0 = KX_LOAD(0, r0);
  *x1 = KX_LOAD(0, r1);
  *x2 = KX_LOAD(0, r2);
}
#endif

#if KX_HYBRID
/* kxh_pow_minus for the share of `item` in its place among the 2 nf + 1
 * vectors of a run (see kx_test_chain_q), as kxh_pow_minus_is_one takes
 * them in two loops, fully reduced in 32-bit limbs. */
__attribute__((always_inline)) static inline void kxh_test_pow(size_t item, size_t items, uint count,
                                                               __global const uint *qw, uint p, int wide, int nf,
                                                               limb_v q0, limb_v q1, limb_v q2, limb_v *x0,
                                                               limb_v *x1, limb_v *x2)
{
  limb_v a0[KXH_MAX_VECTORS], a1[KXH_MAX_VECTORS], a2[KXH_MAX_VECTORS];
  const uint own = kx_test_chain_q(item, items, count, qw, (uint)(2 * nf + 1), a0, a1, a2);
  ulong wq0[KX_LANES], wq1[KX_LANES], w0[KX_LANES], w1[KX_LANES], r0[KX_LANES], r1[KX_LANES], r2[KX_LANES];
  kxh_words(a0, a1, a2, 2 * nf, wq0, wq1);
  dbl_v y0[KXH_MAX_FP], y1[KXH_MAX_FP], y2[KXH_MAX_FP], z0[KXH_MAX_FP], z1[KXH_MAX_FP], z2[KXH_MAX_FP];
  kxh_pow_minus(p, wide, nf, KXH_HALF, a0, a1, a2, wq0, wq1, y0, y1, y2, w0, w1);
  kxh_pow_minus(p, wide, nf, KX_LANES - KXH_HALF, a0 + nf, a1 + nf, a2 + nf, wq0 + KXH_HALF, wq1 + KXH_HALF, z0,
                z1, z2, w0 + KXH_HALF, w1 + KXH_HALF);
  if (own < (uint)nf) {
    kxf_test_reduce(y0[own], y1[own], y2[own], q0, q1, q2, x0, x1, x2);
    return;
  }
  if (own < (uint)(2 * nf)) {
    kxf_test_reduce(z0[own - nf], z1[own - nf], z2[own - nf], q0, q1, q2, x0, x1, x2);
    return;
  }
  for (uint j = 0; j < KX_LANES; ++j) {
    /* the two-word core's value is below 2q */
    unsigned __int128 x = ((unsigned __int128)w1[j] << 64) | w0[j];
    const unsigned __int128 q = ((unsigned __int128)wq1[j] << 64) | wq0[j];
    if (x >= q) x -= q;
    r0[j] = (ulong)x & KX_M32;
    r1[j] = (ulong)(x >> 32) & KX_M32;
    r2[j] = (ulong)(x >> 64) & KX_M32;
  }
  *x0 = KX_LOAD(0, r0);
  *x1 = KX_LOAD(0, r1);
  *x2 = KX_LOAD(0, r2);
}

/* kxh_test_pow below 2^64 and from 2^64 on, each with its constants, in a
 * frame of its own: inlined into the kernel, its arrays would be kept for
 * every work item of the group at once. */
__attribute__((noinline)) static void kxh_test_pow64(size_t item, size_t items, uint count, __global const uint *qw,
                                                     uint p, limb_v q0, limb_v q1, limb_v q2, limb_v *x0, limb_v *x1,
                                                     limb_v *x2)
{
  kxh_test_pow(item, items, count, qw, p, 0, KXH_FP, q0, q1, q2, x0, x1, x2);
}

__attribute__((noinline)) static void kxh_test_pow72(size_t item, size_t items, uint count, __global const uint *qw,
                                                     uint p, limb_v q0, limb_v q1, limb_v q2, limb_v *x0, limb_v *x1,
                                                     limb_v *x2)
{
  kxh_test_pow(item, items, count, qw, p, 1, KXH_FP72, q0, q1, q2, x0, x1, x2);
}
#endif

__kernel void kx_test_pow(uint count, uint core, __global const uint *ps, __global const uint *qw,
                          __global uint *out, __global uint *ran)
{
  const size_t item = get_global_id(0), items = get_global_size(0);
  const uint p = ps[item];
  uint_v n, valid;
  if (!kx_item_offsets(item, items, qw, &n, &valid)) return;
  limb_v q0 = KX_TO_LIMB(n);
  kx_item_offsets(item, items, qw + count, &n, &valid);
  limb_v q1 = KX_TO_LIMB(n);
  kx_item_offsets(item, items, qw + 2 * count, &n, &valid);
  limb_v q2 = KX_TO_LIMB(n);
  limb_v x0, x1, x2 = (limb_v)0;
  uint s, l, used;
  int f0;
#if KX_IFMA72
  if (core == 104 || core == 105) {
    /* the 52-bit limb core, q < 2^72: its value below 2q, brought into
     * [0, q); 105 takes it through the side-by-side form */
    used = core;
    kxi_plan(p, &s, &f0, &l);
    limb_v y0, y1, w0, w1;
    if (core == 104)
      kxi_pow_minus(s, f0, l, 1, &q0, &q1, &q2, &y0, &y1, &w0, &w1);
    else
      kxi_test_pow_n(item, items, count, qw, s, f0, l, &y0, &y1, &w0, &w1);
    /* y - q, kept where it is not negative (its high limb's top bit clear) */
    const limb_v d0 = y0 - w0;
    const limb_v d1 = y1 - w1 - (d0 >> 63);
    const limb_v keep = (limb_v)0 - (d1 >> 63);
    const limb_v r0 = (y0 & keep) | ((d0 & KXI_M52) & ~keep);
    const limb_v r1 = (y1 & keep) | (d1 & ~keep);
    x0 = r0 & KX_M32;
    x1 = ((r0 >> 32) | (r1 << 20)) & KX_M32;
    x2 = r1 >> 12;
  } else
#endif
#if KX_HYBRID
  if (core == 65 || core == 129) {
    /* the floating-point and a scalar core side by side, q < 2^64 (65) or
     * q < 2^72 (129): this item's share takes the place (group number mod
     * the vectors side by side), so that both cores are checked over a
     * launch */
    used = core;
    if (core == 65)
      kxh_test_pow64(item, items, count, qw, p, q0, q1, q2, &x0, &x1, &x2);
    else
      kxh_test_pow72(item, items, count, qw, p, q0, q1, q2, &x0, &x1, &x2);
  } else
#endif
#if KX_FP72 && defined(__x86_64__) && defined(__AVX2__)
  if (core == 74 || core == 75) {
    /* the core of 25-bit limbs in integer lanes, q < 2^72 (x86-64 CPU
     * devices with AVX2); 75 takes it through the side-by-side form */
    used = core;
    kx_plan(p, KXF_RBITS, &s, &f0, &l);
    kxw_test_pow(item, items, count, qw, core, s, f0, l, q0, q1, q2, &x0, &x1, &x2);
  } else
#endif
#if KX_FP72 && defined(__SIZEOF_INT128__)
  if (core == 72 || core == 73) {
    /* the floating-point core, q < 2^72: its balanced value, brought into
     * [0, q); 73 takes it through the side-by-side form */
    used = core;
    kx_plan(p, KXF_RBITS, &s, &f0, &l);
    dbl_v y0, y1, y2;
    if (core == 72)
      kxf_pow_minus(s, f0, l, q0, q1, q2, &y0, &y1, &y2);
    else
      kxf_test_pow_n(item, items, count, qw, s, f0, l, &y0, &y1, &y2);
    kxf_test_reduce(y0, y1, y2, q0, q1, q2, &x0, &x1, &x2);
  } else
#endif
  if (core == 1) {
    /* the one-word core, q < 2^64 */
    used = 1;
    kx_plan(p, KX_W64_RBITS, &s, &f0, &l);
    x0 = kxs_pow_minus_lanes(s, f0, l, q0, q1);
    x1 = x0 >> 32;
    x0 &= KX_M32;
  } else if (core == 2 || core == 3 || core == 4) {
    /* the one-word core in SIMD lanes, q < 2^64, one vector and (where a
     * work item has them) KXV_CHAINS vectors stepped together; 3: its form
     * for q < 2^63 (signed compares), which only the AVX2 form has; 4: the
     * vectors stepped together in every group, the last on the scalar side
     * (the AVX2 form) */
    kx_plan(p, KX_W64_RBITS, &s, &f0, &l);
#if KX_SCALAR64
    const int narrow = core == 3;
    used = (narrow && !KXV_NARROW) || (core == 4 && !KXV_SIDE) ? 0 : core;
    if (narrow)
      kxv_pow_minus(s, f0, l, 1, 1, &q0, &q1, &x0);
    else
      x0 = kxv_pow_minus_lanes(s, f0, l, q0, q1);
    if ((item / KX_GROUP) % 2 == 1 || core == 4) {
      /* every other group (every group for 4): its moduli also as
       * KXV_CHAINS vectors stepped together, vector c with its lanes turned
       * by c; the results turned back must all equal the single vector's,
       * else x is made q (wrong) */
      limb_v a0[KXV_CHAINS], a1[KXV_CHAINS], r[KXV_CHAINS];
      ulong w0[KX_LANES], w1[KX_LANES], v0[KX_LANES], v1[KX_LANES], want[KX_LANES];
      KX_STORE_LANES(q0, w0);
      KX_STORE_LANES(q1, w1);
      KX_STORE_LANES(x0, want);
      for (int c = 0; c < KXV_CHAINS; ++c) {
        for (int j = 0; j < KX_LANES; ++j) {
          v0[j] = w0[(j + c) % KX_LANES];
          v1[j] = w1[(j + c) % KX_LANES];
        }
        a0[c] = KX_LOAD(0, v0);
        a1[c] = KX_LOAD(0, v1);
      }
      if (narrow)
        kxv_pow_minus(s, f0, l, KXV_CHAINS, 1, a0, a1, r);
      else
        kxv_pow_minus(s, f0, l, KXV_CHAINS, 0, a0, a1, r);
      int same = 1;
      for (int c = 0; c < KXV_CHAINS; ++c) {
        KX_STORE_LANES(r[c], v0);
        for (int j = 0; j < KX_LANES; ++j) same &= v0[j] == want[(j + c) % KX_LANES];
      }
      if (!same) x0 = q0 | (q1 << 32);
    }
#else
    used = 0;
    x0 = (limb_v)0;
#endif
    x1 = x0 >> 32;
    x0 &= KX_M32;
  } else if (core == KX14_5_RBITS || core == KX14_6_RBITS || core == KX14_7_RBITS) {
    /* 5, 6 or 7 limbs of 14 bits, q < 2^68, 2^82 or 2^96: the core's number
     * is its RBITS */
    used = core;
    kx_plan(p, core, &s, &f0, &l);
    if (core == KX14_5_RBITS)
      kx14_pow_minus_5(s, f0, l, q0, q1, q2, &x0, &x1, &x2);
    else if (core == KX14_6_RBITS)
      kx14_pow_minus_6(s, f0, l, q0, q1, q2, &x0, &x1, &x2);
    else
      kx14_pow_minus_7(s, f0, l, q0, q1, q2, &x0, &x1, &x2);
  } else if (core == 64) {
    used = 64;
    kx_plan(p, KX_L64_RBITS, &s, &f0, &l);
    kx64_pow_minus(s, f0, l, q0, q1, &x0, &x1);
  } else {
    used = 96;
    kx_plan(p, KX_L96_RBITS, &s, &f0, &l);
    kx96_pow_minus(s, f0, l, q0, q1, q2, &x0, &x1, &x2);
  }
  if (item == 0) ran[0] = used;
  /* the lanes of this item's share(s): every lane that valid marks */
  uint a[KX_LANES], b[KX_LANES], c[KX_LANES], v[KX_LANES];
  KX_STORE_LANES(KX_TO_UINT(x0), a);
  KX_STORE_LANES(KX_TO_UINT(x1), b);
  KX_STORE_LANES(KX_TO_UINT(x2), c);
  KX_STORE_LANES(valid, v);
  const size_t first = item * VECTOR_SIZE;
  for (uint j = 0; j < KX_LANES; ++j) {
    if (!v[j]) continue;
    out[first + j] = a[j];
    out[first + j + count] = b[j];
    out[first + j + 2 * count] = c[j];
  }
}
