/* Modular arithmetic for odd q < 2^64 in one 64-bit word per SIMD lane,
 * Montgomery form with R = 2^64, for CPU devices.
 *
 * The scalar one-word core (kx_core64s.cl) forms each product with one
 * widening multiply, of which a core issues about one per cycle.  Here the
 * lanes of a vector are the candidates: each 64 x 64 -> 128-bit product is
 * built from 32 x 32 -> 64-bit lane multiplies, and the low word of a
 * product from one 64-bit lane multiply, so that a squaring takes eight
 * vector multiplies for all the lanes of a vector.  It is the faster core
 * on x86-64 with AVX-512DQ, where the 64-bit lane multiply is one
 * instruction, and with AVX2 (KX_V64 in kx_common.cl); elsewhere it serves
 * only the tests.  Values are kept
 * fully reduced (below q). */

#define KXV_M32 ((limb_v)KX_M32)

/* All ones in the lanes where the comparison c holds, else 0. */
#if KX_LANES == 1
#define KXV_MASK(c) ((limb_v)0 - (limb_v)((c) != 0))
#define KXV_SIGNED(x) as_long(x)
#else
#define KXV_MASK(c) KX_XCAT(as_ulong, KX_LANES)(c)
#define KXV_SIGNED(x) KX_XCAT(as_long, KX_LANES)(x)
#endif

/* Where the compiler targets AVX-512 a 64-bit lane multiply is one
 * instruction and the unsigned compare native; with AVX2 the low word of a
 * 64-bit product takes three 32-bit multiplies and two shifts, and an
 * unsigned compare two sign flips more than a signed one, so the AVX2 form
 * builds each product from 32-bit multiplies only where it needs them and
 * has a squaring for q < 2^63 with signed compares (KXV_NARROW: x86-64
 * without AVX-512; other CPU devices keep the plain form). */
#if defined(__x86_64__) && !defined(__AVX512F__)
#define KXV_NARROW 1
#else
#define KXV_NARROW 0
#endif

#if KXV_NARROW
/* x unchanged, with every bit of it needed as far as the compiler knows: a
 * sum whose low half alone is used would otherwise let it drop the masks
 * of KX_MUL and build a 64-bit product from three multiplies. */
#if KX_LANES == 16
static inline limb_v kxv_opaque(limb_v x)
{
  ulong4 a = x.s0123, b = x.s4567, c = x.s89ab, d = x.scdef;
  __asm__("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
  return (limb_v)(a, b, c, d);
}
#else
#define kxv_opaque(x) (x)
#endif
#endif

/* q^-1 mod 2^64 for odd q: Newton from the 5 bits of 3q xor 2. */
static inline limb_v kxv_inverse(limb_v q)
{
#if KXV_NARROW
  /* three steps in 32-bit lanes give x = q^-1 mod 2^32; with q x = 1 + e
   * 2^32 mod 2^64, x - x e 2^32 is the inverse mod 2^64 */
  const uint_v q0 = KX_TO_UINT(q), q1 = KX_TO_UINT(q >> 32);
  KX_INVERSE32(uint_v, x, q0);
  const uint_v e = mul_hi(q0, x) + q1 * x;
  return upsample((uint_v)0 - x * e, x);
#else
  limb_v x = ((limb_v)3 * q) ^ (limb_v)2;
  x *= (limb_v)2 - q * x;
  x *= (limb_v)2 - q * x;
  x *= (limb_v)2 - q * x;
  x *= (limb_v)2 - q * x;
  return x;
#endif
}

/* The high word of a * b, with b1 = b >> 32.  No sum passes 2^64: a
 * 32 x 32-bit product plus two 32-bit values is at most 2^64 - 1. */
static inline limb_v kxv_mul_hi(limb_v a, limb_v b, limb_v b1)
{
  const limb_v a1 = a >> 32;
  const limb_v ll = KX_MUL(a, b), lh = KX_MUL(a, b1), hl = a1 * (b & KXV_M32), hh = a1 * b1;
  const limb_v t = hl + (ll >> 32);
  const limb_v u = lh + (t & KXV_M32);
  return hh + (t >> 32) + (u >> 32);
}

/* x * x / 2^64 mod q for x < q, with q1 = q >> 32 and qv = q^-1 mod 2^64.
 * With x^2 = hi 2^64 + lo and m = lo qv mod 2^64, m q has the low word lo
 * exactly, so (x^2 - m q) / 2^64 = hi - hi(m q), which lies in (-q, q):
 * one addition of q where it is negative brings it into [0, q). */
#if KXV_NARROW
/* x * x / 2^64 mod q for x < q as kxv_sqr below, from 32 x 32-bit products
 * only: with qv1 = qv >> 32, the low word of x^2 is s00 mod 2^32 + v 2^32,
 * m = lo qv mod 2^64 is a mod 2^32 + m1 2^32, and the multiplies read only
 * the low halves of s00, v, a and m1, so none of them is masked or put
 * together.  With narrow (q < 2^63) hi and h are below 2^63 and compare as
 * signed values. */
__attribute__((always_inline)) static inline limb_v kxv_sqr_n(limb_v x, limb_v q, limb_v q1, limb_v qv, limb_v qv1,
                                                            int narrow)
{
  const limb_v x1 = x >> 32;
  const limb_v s00 = KX_MUL(x, x), s01 = KX_MUL(x, x1), s11 = x1 * x1;
  limb_v v, hi;
  if (narrow) {
    /* x < 2^63: 2 s01 + (s00 >> 32) < 2^64 - 2^33, one sum without carries */
    v = s01 + s01 + (s00 >> 32);
    hi = s11 + (v >> 32);
  } else {
    const limb_v t = s01 + (s00 >> 32);
    v = s01 + (t & KXV_M32);
    hi = s11 + (t >> 32) + (v >> 32);
  }
  const limb_v a = KX_MUL(s00, qv);
  const limb_v m1 = kxv_opaque((a >> 32) + KX_MUL(s00, qv1) + KX_MUL(v, qv));
  const limb_v ll = KX_MUL(a, q), lh = KX_MUL(a, q1), hl = KX_MUL(m1, q), hh = KX_MUL(m1, q1);
  const limb_v w = hl + (ll >> 32);
  const limb_v u = lh + (w & KXV_M32);
  const limb_v h = hh + (w >> 32) + (u >> 32);
  if (narrow) return (hi - h) + (q & KXV_MASK(KXV_SIGNED(hi) < KXV_SIGNED(h)));
  return (hi - h) + (q & KXV_MASK(hi < h));
}
#endif

static inline limb_v kxv_sqr(limb_v x, limb_v q, limb_v q1, limb_v qv)
{
  const limb_v x1 = x >> 32;
  const limb_v s00 = KX_MUL(x, x), s01 = KX_MUL(x, x1), s11 = x1 * x1;
  /* x^2 = s00 + s01 2^32 + s01 2^32 + s11 2^64 */
  const limb_v t = s01 + (s00 >> 32);
  const limb_v v = s01 + (t & KXV_M32);
  const limb_v lo = (s00 & KXV_M32) | (v << 32);
  const limb_v hi = s11 + (t >> 32) + (v >> 32);
  const limb_v h = kxv_mul_hi(lo * qv, q, q1);
  return (hi - h) + (q & KXV_MASK(hi < h));
}

/* 2x mod q for x < q: x - (q - x), plus q where that is negative (signed
 * compares where narrow, q < 2^63, in the AVX2 form). */
__attribute__((always_inline)) static inline limb_v kxv_dbl(limb_v x, limb_v q, int narrow)
{
  const limb_v e = q - x;
#if KXV_NARROW
  if (narrow) return (x - e) + (q & KXV_MASK(KXV_SIGNED(x) < KXV_SIGNED(e)));
#endif
  return (x - e) + (q & KXV_MASK(x < e));
}

/* In the AVX2 form the last of several vectors stepped together goes
 * through the general registers instead (the scalar side): its widening
 * multiplies run on the integer multiplier, which the SIMD chains leave
 * idle, so that the core tests a fourth vector in about the time of three.
 * -DKXV_SIDE=0 turns it off.  The host-sieve kernels take their batches
 * through a function of their own (kx_trial_host_batch): inlined into
 * PoCL's work-group loop of 4096 items, the batch arrays made a stack
 * frame too large for a worker thread. */
#ifndef KXV_SIDE
#define KXV_SIDE 1
#endif
#if !KXV_NARROW
#undef KXV_SIDE
#define KXV_SIDE 0
#endif

/* The most vectors of candidates stepped together: independent dependency
 * chains, which the core overlaps (one vector's chain of a squaring is
 * some 30 cycles long; four keep the multipliers of an AVX-512 core busy
 * and fit its 32 vector registers; with AVX2's 16 registers three, or
 * three and one on the scalar side).  -DKXV_CHAINS=n sets the count. */
#ifndef KXV_CHAINS
#if defined(__AVX512F__) || KXV_SIDE
#define KXV_CHAINS 4
#else
#define KXV_CHAINS 3
#endif
#endif

#if KXV_SIDE
/* kxv_sqr for one candidate in general registers: x^2 = hi 2^64 + lo from
 * one widening multiply, m = lo qv mod 2^64, and hi - hi(m q) in (-q, q). */
static inline ulong kxv_side_sqr(ulong x, ulong q, ulong qv)
{
  ulong lo, hi, mlo, h;
  kxs_mul_wide(x, x, &lo, &hi);
  kxs_mul_wide(lo * qv, q, &mlo, &h);
  ulong r = (hi - h) + (hi < h ? q : 0);
  KXS_SCALAR(r);
  return r;
}

/* kxv_dbl for one candidate in general registers (kxs_dbl, the same
 * doubling from a shift and two compares, measured 6 % slower at 2^62-63
 * in this loop). */
static inline ulong kxv_side_dbl(ulong x, ulong q)
{
  const ulong e = q - x;
  ulong r = (x - e) + (x < e ? q : 0);
  KXS_SCALAR(r);
  return r;
}
#endif

/* 2^-p mod q for the n <= KXV_CHAINS vectors q[c] = q0[c] + q1[c] 2^32 (plan
 * from kx_plan with rbits 64), fully reduced, into r[0..n); narrow where
 * every q lies below 2^63 (the AVX2 form's signed compares).  Where n > 1
 * and the scalar side is built, vector n - 1 takes it, from the inverse
 * and start value of the SIMD set-up, its squarings shared out among those
 * of the other vectors.  Always inlined, so that n and narrow are
 * constants and the chains' arrays live in registers. */
__attribute__((always_inline)) static inline void kxv_pow_minus(uint s, int f0, uint l, int n, int narrow,
                                                                const limb_v *q0, const limb_v *q1, limb_v *r)
{
  limb_v q[KXV_CHAINS], qv[KXV_CHAINS], a[KXV_CHAINS];
#pragma unroll
  for (int c = 0; c < n; ++c) {
    q[c] = q0[c] | (q1[c] << 32);
    qv[c] = kxv_inverse(q[c]);
    if (f0 >= 0) {
      a[c] = (limb_v)(1UL << f0);
    } else {
      /* 2^-j = (1 + m q) / 2^j with m = -q^-1 mod 2^j, below q */
      const uint j = (uint)-f0;
      const limb_v m = ((limb_v)0 - qv[c]) & (limb_v)((1UL << j) - 1);
      const limb_v lo = m * q[c] + (limb_v)1;
      const limb_v hi = kxv_mul_hi(m, q[c], q1[c]) - KXV_MASK(lo == (limb_v)0);
      a[c] = (lo >> j) | (hi << (64 - j));
    }
  }
#if KXV_SIDE
  /* the scalar side: nv vectors stay in SIMD registers */
  const int nv = n > 1 ? n - 1 : n, ns = (n - nv) * KX_LANES;
  ulong sq[KX_LANES], sqv[KX_LANES], sa[KX_LANES];
  if (ns) {
    KX_STORE_LANES(q[nv], sq);
    KX_STORE_LANES(qv[nv], sqv);
    KX_STORE_LANES(a[nv], sa);
  }
#else
  const int nv = n;
#endif
  for (int i = (int)s - 1; i >= 0; --i) {
#pragma unroll
    for (int c = 0; c < nv; ++c) {
#if KXV_NARROW
      a[c] = kxv_sqr_n(a[c], q[c], q1[c], qv[c], qv[c] >> 32, narrow);
#else
      a[c] = kxv_sqr(a[c], q[c], q1[c], qv[c]);
#endif
#if KXV_SIDE
#pragma unroll
      for (int j = c * ns / nv; j < (c + 1) * ns / nv; ++j) sa[j] = kxv_side_sqr(sa[j], sq[j], sqv[j]);
#endif
    }
    if ((l >> i) & 1) {
#pragma unroll
      for (int c = 0; c < nv; ++c) a[c] = kxv_dbl(a[c], q[c], narrow);
#if KXV_SIDE
#pragma unroll
      for (int j = 0; j < ns; ++j) sa[j] = kxv_side_dbl(sa[j], sq[j]);
#endif
    }
  }
#pragma unroll
  for (int c = 0; c < nv; ++c) r[c] = a[c];
#if KXV_SIDE
  if (ns) r[nv] = KX_LOAD(0, sa);
#endif
}

/* 2^-p mod q for the lanes of q = q0 + q1 2^32, fully reduced. */
static inline limb_v kxv_pow_minus_lanes(uint s, int f0, uint l, limb_v q0, limb_v q1)
{
  limb_v r;
  kxv_pow_minus(s, f0, l, 1, 0, &q0, &q1, &r);
  return r;
}
