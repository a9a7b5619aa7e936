/* Trial factoring of candidates sieved on the host: the shared test of a
 * vector of candidates and the kernels of ids 2..19.
 *
 * Arguments as the host sets them: 0 exp, 1 k_base (family format), 2 k_tab,
 * 3 shiftcount, 4 pre-init value (b_preinit / b_in), 5 RES, 6 bit_min - 63
 * (cl_barrett24_70) or bit_max65.  Work item i (counted over the 2-D range)
 * covers entries VECTOR_SIZE*i .. VECTOR_SIZE*i + VECTOR_SIZE - 1 of k_tab
 * (on CPU devices the first item of a group tests the group's entries,
 * kx_item_offsets).
 *
 * The kernels compute 2^-p mod q themselves (kx_plan) and so need neither
 * shiftcount, the pre-init value nor the bit levels.  A work item runs the
 * first core of its device's form (kx_core_spans.cl) whose span holds all
 * of its candidates.  Only the bit level at which two cores meet mixes them
 * within a work group. */

/* Tests k = k_base + KX_NUM_CLASSES * n for the lanes of n that are set in `valid`
 * and reports each q = 2kp + 1 that divides 2^p - 1. */
KX_GPU_INLINE static inline void kx_trial(uint p, ulong k_base, uint_v n, uint_v valid, __global uint *res,
                                         uint pieces)
{
  limb_v q0, q1, q2;
  kx_make_q(p, k_base, n, &q0, &q1, &q2);
  uint s, l;
  int f0;
  limb_v z;
#if KX_SCALAR64
  if (KX_ALL_BELOW(q2, KX_W64_BITS)) {
    kx_plan(p, KX_W64_RBITS, &s, &f0, &l);
#if KX_V64
    z = kxv_pow_minus_lanes(s, f0, l, q0, q1) ^ (limb_v)1;
#else
    z = kxs_pow_minus_lanes(s, f0, l, q0, q1) ^ (limb_v)1;
#endif
  } else
#endif
#if KX_IFMA72
  if (KX_ALL_BELOW(q2, KX_W72_BITS)) {
    kxi_plan(p, &s, &f0, &l);
    z = kxi_pow_minus_is_one(s, f0, l, q0, q1, q2) ^ (limb_v)1;
  } else
#elif KX_INT72
  if (KX_ALL_BELOW(q2, KX_W72_BITS)) {
    kx_plan(p, KXF_RBITS, &s, &f0, &l);
    limb_v x0, x1, x2;
    kxw_pow_minus(s, f0, l, 1, &q0, &q1, &q2, &x0, &x1, &x2);
    z = kxw_is_one(x0, x1, x2, q0, q1, q2) ^ (limb_v)1;
  } else
#elif KX_FP72
  if (KX_ALL_BELOW(q2, KX_W72_BITS)) {
    kx_plan(p, KXF_RBITS, &s, &f0, &l);
    z = kxf_pow_minus_is_one(s, f0, l, q0, q1, q2) ^ (limb_v)1;
  } else
#endif
#if KX_CORE14
  limb_v one;
  if (KX_ALL_BELOW(q2, KX14_5_BITS)) {
    kx_plan(p, KX14_5_RBITS, &s, &f0, &l);
    one = kx14_divides_5(s, f0, l, q0, q1, q2);
  } else if (KX_ALL_BELOW(q2, KX14_6_BITS)) {
    kx_plan(p, KX14_6_RBITS, &s, &f0, &l);
    one = kx14_divides_6(s, f0, l, q0, q1, q2);
  } else {
    kx_plan(p, KX14_7_RBITS, &s, &f0, &l);
    one = kx14_divides_7(s, f0, l, q0, q1, q2) & (KX_LANE_BELOW(q2, KX14_7_BITS) ? (limb_v)1 : (limb_v)0);
  }
  z = (limb_v)1 - one;
#else
  if (!KX_ANY((q2 | (q1 >> (KX_L64_BITS - 32))) != (limb_v)0)) {
    kx_plan(p, KX_L64_RBITS, &s, &f0, &l);
    limb_v x0, x1;
    kx64_pow_minus(s, f0, l, q0, q1, &x0, &x1);
    z = (x0 ^ (limb_v)1) | x1;
  } else {
    kx_plan(p, KX_L96_RBITS, &s, &f0, &l);
    limb_v x0, x1, x2;
    kx96_pow_minus(s, f0, l, q0, q1, q2, &x0, &x1, &x2);
    /* no hit where q lies beyond the core's span */
    z = (x0 ^ (limb_v)1) | x1 | x2 | (q2 >> (KX_L96_BITS - 64));
  }
#endif
  /* 1 where z is 0 */
  uint_v hit = KX_TO_UINT(((limb_v)1 - ((z | ((limb_v)0 - z)) >> 63))) & valid;
  if (KX_ANY(hit != (uint_v)0)) kx_report_hits(res, pieces, hit, q0, q1, q2);
}

/* The vectors stepped together through the core of candidates from 2^64
 * to 2^72: the 52-bit limb core where it is built, else the integer-lane
 * or the floating-point core. */
#if KX_IFMA72
#define KX_W72_CHAINS KXI_CHAINS
#elif KX_INT72
#define KX_W72_CHAINS KXW_CHAINS
#elif KX_FP72
#define KX_W72_CHAINS KXF_CHAINS
#else
#define KX_W72_CHAINS 1
#endif

#if KX_W72_CHAINS > 1
/* Tests the KX_W72_CHAINS * KX_LANES offsets e[0..], all valid, as
 * KX_W72_CHAINS vectors stepped together through the core from 2^64 to
 * 2^72 when each vector is one kx_trial would give that core (all of it
 * below 2^72, some of it at 2^64 or above; for the IFMA core with
 * KXI_BELOW64 all of it below 2^72); returns 0, having tested nothing,
 * when one is not. */
static inline int kx_trial_fp_chains(uint p, ulong k_base, const uint *e, __global uint *res, uint pieces)
{
  limb_v q0[KX_W72_CHAINS], q1[KX_W72_CHAINS], q2[KX_W72_CHAINS];
  int wide = 1;
#pragma unroll
  for (int c = 0; c < KX_W72_CHAINS; ++c) {
    kx_make_q(p, k_base, KX_LOAD(c, e), &q0[c], &q1[c], &q2[c]);
#if KX_IFMA72 && KXI_BELOW64
    wide &= KX_ALL_BELOW(q2[c], KX_W72_BITS);
#else
    wide &= !KX_ALL_BELOW(q2[c], KX_W64_BITS) && KX_ALL_BELOW(q2[c], KX_W72_BITS);
#endif
  }
  if (!wide) return 0;
  uint s, l;
  int f0;
#if KX_IFMA72
  kxi_plan(p, &s, &f0, &l);
  limb_v x0[KXI_CHAINS], x1[KXI_CHAINS], w0[KXI_CHAINS], w1[KXI_CHAINS];
  kxi_pow_minus(s, f0, l, KXI_CHAINS, q0, q1, q2, x0, x1, w0, w1);
#pragma unroll
  for (int c = 0; c < KXI_CHAINS; ++c) {
    const uint_v hit = KX_TO_UINT(kxi_is_one(x0[c], x1[c], w0[c], w1[c]));
    if (KX_ANY(hit != (uint_v)0)) kx_report_hits(res, pieces, hit, q0[c], q1[c], q2[c]);
  }
#elif KX_INT72
  kx_plan(p, KXF_RBITS, &s, &f0, &l);
  limb_v x0[KXW_CHAINS], x1[KXW_CHAINS], x2[KXW_CHAINS];
  kxw_pow_minus(s, f0, l, KXW_CHAINS, q0, q1, q2, x0, x1, x2);
#pragma unroll
  for (int c = 0; c < KXW_CHAINS; ++c) {
    const uint_v hit = KX_TO_UINT(kxw_is_one(x0[c], x1[c], x2[c], q0[c], q1[c], q2[c]));
    if (KX_ANY(hit != (uint_v)0)) kx_report_hits(res, pieces, hit, q0[c], q1[c], q2[c]);
  }
#else
  kx_plan(p, KXF_RBITS, &s, &f0, &l);
  dbl_v x0[KXF_CHAINS], x1[KXF_CHAINS], x2[KXF_CHAINS];
  kxf_pow_minus_n(s, f0, l, q0, q1, q2, x0, x1, x2);
#pragma unroll
  for (int c = 0; c < KXF_CHAINS; ++c) {
    const uint_v hit = KX_TO_UINT(kxf_is_one(x0[c], x1[c], x2[c]));
    if (KX_ANY(hit != (uint_v)0)) kx_report_hits(res, pieces, hit, q0[c], q1[c], q2[c]);
  }
#endif
  return 1;
}
#endif

#if KX_V64
/* Tests the KXV_CHAINS * KX_LANES candidates k = k_base + KX_NUM_CLASSES * n[c], all
 * valid, as KXV_CHAINS vectors stepped together when all of them lie below
 * 2^64; returns 0, having tested nothing, when one does not. */
static inline int kx_trial_v64_chains(uint p, ulong k_base, const uint_v *n, __global uint *res, uint pieces)
{
  limb_v q0[KXV_CHAINS], q1[KXV_CHAINS], q2[KXV_CHAINS], z[KXV_CHAINS];
  /* high: bits from 2^64 up; top: from 2^32 up, for the form below 2^63 */
  limb_v high = (limb_v)0, top = (limb_v)0;
#pragma unroll
  for (int c = 0; c < KXV_CHAINS; ++c) {
    kx_make_q(p, k_base, n[c], &q0[c], &q1[c], &q2[c]);
    high |= q2[c];
    top |= q1[c];
  }
  (void)top;
  if (!KX_ALL_BELOW(high, KX_W64_BITS)) return 0;
  uint s, l;
  int f0;
  kx_plan(p, KX_W64_RBITS, &s, &f0, &l);
#if KXV_NARROW
  if (!KX_ANY((top >> 31) != (limb_v)0))
    kxv_pow_minus(s, f0, l, KXV_CHAINS, 1, q0, q1, z);
  else
#endif
    kxv_pow_minus(s, f0, l, KXV_CHAINS, 0, q0, q1, z);
#pragma unroll
  for (int c = 0; c < KXV_CHAINS; ++c) {
    const limb_v y = z[c] ^ (limb_v)1;
    const uint_v hit = KX_TO_UINT(((limb_v)1 - ((y | ((limb_v)0 - y)) >> 63)));
    if (KX_ANY(hit != (uint_v)0)) kx_report_hits(res, pieces, hit, q0[c], q1[c], q2[c]);
  }
  return 1;
}

/* kx_trial_v64_chains, or vector by vector where a candidate is 2^64 or
 * more. */
static inline void kx_trial_chains(uint p, ulong k_base, const uint_v *n, __global uint *res, uint pieces)
{
  if (kx_trial_v64_chains(p, k_base, n, res, pieces)) return;
  for (int c = 0; c < KXV_CHAINS; ++c) kx_trial(p, k_base, n[c], (uint_v)1, res, pieces);
}
#endif

#if KX_HYBRID
/* Tests the n * KX_LANES offsets e[0..], all valid, through the side-by-
 * side cores when each vector is one kx_trial would give the one-word core
 * (wide 0, n = KXH_VECTORS: all of it below 2^64) or the core from 2^64 to
 * 2^72 (wide 1, n = KXH_VECTORS72); returns 0, having tested nothing, when
 * one is not.  Always inlined, so that wide is a constant. */
__attribute__((always_inline)) static inline int kx_trial_hybrid(uint p, ulong k_base, const uint *e, int wide,
                                                                 __global uint *res, uint pieces)
{
  const int nf = wide ? KXH_FP72 : KXH_FP, n = 2 * nf + 1;
  limb_v q0[KXH_MAX_VECTORS], q1[KXH_MAX_VECTORS], q2[KXH_MAX_VECTORS], one[KXH_MAX_VECTORS];
  int fits = 1;
#pragma unroll
  for (int v = 0; v < n; ++v) {
    kx_make_q(p, k_base, KX_LOAD(v, e), &q0[v], &q1[v], &q2[v]);
    if (wide)
      fits &= !KX_ALL_BELOW(q2[v], KX_W64_BITS) && KX_ALL_BELOW(q2[v], KX_W72_BITS);
    else
      fits &= KX_ALL_BELOW(q2[v], KX_W64_BITS);
  }
  if (!fits) return 0;
  kxh_pow_minus_is_one(p, wide, nf, q0, q1, q2, one);
#pragma unroll
  for (int v = 0; v < n; ++v) {
    const uint_v hit = KX_TO_UINT(one[v]);
    if (KX_ANY(hit != (uint_v)0)) kx_report_hits(res, pieces, hit, q0[v], q1[v], q2[v]);
  }
  return 1;
}
#if KXH_VECTORS == KXH_VECTORS72
#define KX_BATCH_H KXH_VECTORS
#else
#define KX_BATCH_H (KXH_VECTORS * KXH_VECTORS72)
#endif
#else
#define KX_BATCH_H 1
#endif

/* A batch of survivors: KX_BATCH_VECTORS vectors of valid offsets, the
 * least common multiple of the side-by-side chain counts, so that a batch
 * whose candidates all lie in one core's span runs through it whole, and
 * no larger: what is left of a span of the device sieve at its end, less
 * than a batch, goes through the slower one-vector path. */
#if KX_V64
#define KX_BATCH_V64 KXV_CHAINS
#else
#define KX_BATCH_V64 1
#endif
#if KX_W72_CHAINS > 1
#define KX_BATCH_FP KX_W72_CHAINS
#else
#define KX_BATCH_FP 1
#endif
/* The least common multiple of two small positive constants: the first
 * of a's multiples up to 8 a that b divides, else a b. */
#define KX_LCM(a, b)                                                                                                \
  ((a) % (b) == 0         ? (a)                                                                                     \
   : (2 * (a)) % (b) == 0 ? 2 * (a)                                                                                 \
   : (3 * (a)) % (b) == 0 ? 3 * (a)                                                                                 \
   : (4 * (a)) % (b) == 0 ? 4 * (a)                                                                                 \
   : (5 * (a)) % (b) == 0 ? 5 * (a)                                                                                 \
   : (6 * (a)) % (b) == 0 ? 6 * (a)                                                                                 \
   : (7 * (a)) % (b) == 0 ? 7 * (a)                                                                                 \
   : (8 * (a)) % (b) == 0 ? 8 * (a)                                                                                 \
                          : (a) * (b))
#define KX_BATCH_VECTORS KX_LCM(KX_LCM(KX_BATCH_V64, KX_BATCH_FP), KX_BATCH_H)
#define KX_BATCH (KX_BATCH_VECTORS * KX_LANES)

/* Tests the offsets of the first `vectors` vectors of e, all valid: runs of
 * vectors go side by side through the side-by-side cores (where built),
 * the SIMD one-word core (not where the IFMA core takes them below 2^64
 * too) or the core from 2^64 to 2^72 where their candidates allow it, the others one vector at a time with
 * kx_trial's choice of core.  Every vector is tested exactly once. */
static inline void kx_trial_vectors(uint p, ulong k_base, const uint *e, int vectors, __global uint *res,
                                    uint pieces)
{
  for (int v = 0; v < vectors;) {
#if KX_HYBRID
    if (v % KXH_VECTORS == 0 && v + KXH_VECTORS <= vectors &&
        kx_trial_hybrid(p, k_base, e + v * KX_LANES, 0, res, pieces)) {
      v += KXH_VECTORS;
      continue;
    }
    if (v % KXH_VECTORS72 == 0 && v + KXH_VECTORS72 <= vectors &&
        kx_trial_hybrid(p, k_base, e + v * KX_LANES, 1, res, pieces)) {
      v += KXH_VECTORS72;
      continue;
    }
#endif
#if KX_V64 && !(KX_IFMA72 && KXI_BELOW64)
    if (v % KXV_CHAINS == 0 && v + KXV_CHAINS <= vectors) {
      uint_v n[KXV_CHAINS];
      for (int c = 0; c < KXV_CHAINS; ++c) n[c] = KX_LOAD(v + c, e);
      if (kx_trial_v64_chains(p, k_base, n, res, pieces)) {
        v += KXV_CHAINS;
        continue;
      }
    }
#endif
#if KX_W72_CHAINS > 1
    if (v % KX_W72_CHAINS == 0 && v + KX_W72_CHAINS <= vectors &&
        kx_trial_fp_chains(p, k_base, e + v * KX_LANES, res, pieces)) {
      v += KX_W72_CHAINS;
      continue;
    }
#endif
    kx_trial(p, k_base, KX_LOAD(v, e), (uint_v)1, res, pieces);
    ++v;
  }
}

#define KX_GID() (get_global_id(0) + get_global_id(1) * get_global_size(0))

/* The work item's share of k_tab: on CPU devices with the SIMD one-word
 * core the first item of each run of groups tests all their entries, the
 * others nothing; only the items of a last incomplete run go group by
 * group.  With AVX-512 a run is KXV_CHAINS groups, stepped together below
 * 2^64 (kx_trial_chains); without it a run is a batch (KX_BATCH_VECTORS
 * groups), which kx_trial_vectors takes through the side-by-side cores
 * below 2^64 and from 2^64 to 2^72 alike. */
#if KX_V64 && KX_GROUP > 1 && defined(__AVX512F__)
#define KX_HOST_RUN KXV_CHAINS
#elif KX_V64 && KX_GROUP > 1
#define KX_HOST_RUN KX_BATCH_VECTORS
/* Tests the batch of vectors from vector `first` of tab.  Not inlined: the
 * kernel's own private arrays are kept once per work item of the group
 * (PoCL's work-item loops), a call's only while it runs. */
__attribute__((noinline)) static void kx_trial_host_batch(uint p, ulong k_base, __global const uint *tab,
                                                          size_t first, __global uint *res, uint pieces)
{
  uint e[KX_BATCH];
  for (int c = 0; c < KX_BATCH_VECTORS; ++c) KX_STORE(KX_LOAD(first + c, tab), c, e);
  kx_trial_vectors(p, k_base, e, KX_BATCH_VECTORS, res, pieces);
}
#endif
KX_GPU_INLINE static inline void kx_trial_host(uint p, ulong k_base, __global const uint *tab, __global uint *res,
                                              uint pieces)
{
  const size_t item = KX_GID(), items = get_global_size(0) * get_global_size(1);
#ifdef KX_HOST_RUN
  const size_t run = KX_HOST_RUN * KX_GROUP;
  if (item - item % run + run <= items) {
    if (item % run != 0) return;
#if defined(__AVX512F__)
    uint_v n[KXV_CHAINS];
    for (int c = 0; c < KXV_CHAINS; ++c) n[c] = KX_LOAD(item / KX_GROUP + c, tab);
    kx_trial_chains(p, k_base, n, res, pieces);
#else
    kx_trial_host_batch(p, k_base, tab, item / KX_GROUP, res, pieces);
#endif
    return;
  }
#endif
  uint_v n, valid;
  if (kx_item_offsets(item, items, tab, &n, &valid)) kx_trial(p, k_base, n, valid, res, pieces);
}

#define KX_TRIAL_HOST(k, pieces) kx_trial_host(exp, (k), k_tab, res, (pieces))

#define KX_KERNEL_24(name, extra)                                                         \
  __kernel void name(uint exp, kx_k3_t k_base, __global const uint *k_tab, uint shiftcount,     \
                     kx_preinit_t b_preinit, __global uint *res extra)                            \
  {                                                                                              \
    KX_TRIAL_HOST(kx_k_from_24bit(k_base), KX_PIECES_24);                                 \
  }

#define KX_KERNEL_32(name)                                                                \
  __kernel void name(uint exp, kx_k3_t k_base, __global const uint *k_tab, uint shiftcount,     \
                     kx_preinit_t b_preinit, __global uint *res, int bit_max65)                   \
  {                                                                                              \
    KX_TRIAL_HOST(kx_k_from_32bit(k_base), KX_PIECES_32);                                 \
  }

#define KX_KERNEL_15(name)                                                                       \
  __kernel void name(uint exp, kx_k5_t k_base, __global const uint *k_tab, uint shiftcount,     \
                     kx_preinit_t b_in, __global uint *res, int bit_max65)                        \
  {                                                                                              \
    KX_TRIAL_HOST(kx_k_from_15bit(k_base), KX_PIECES_30);                         \
  }

/* One kernel per argument layout: the kernels of a family differ only in
 * the bit levels the host gives them, so the catalogue runs the others
 * (korvex_cl_63; cl_barrett32_77 .. _87 and cl_mg62; cl_barrett15_69 .. _82
 * and cl_mg88) through the kernel of the family's first row, and the
 * program compiles each body once. */
KX_KERNEL_24(korvex_cl_71, )
KX_KERNEL_24(cl_barrett24_70, KX_COMMA int bit_min63)
KX_KERNEL_32(cl_barrett32_79)
KX_KERNEL_15(cl_barrett15_73)
