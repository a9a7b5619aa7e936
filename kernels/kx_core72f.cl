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

/* The exponentiation keeps every value scaled by a power of two, which
 * changes no rounding: limb j of a value, and column j of a square, is
 * held times 2^(25 j - 150) for a square's columns and 2^(25 j - 75) for
 * the limbs (the limbs times 2^-75, so that the square of scaled limbs
 * has the scaled columns).  Column k is then clear of all weights but its
 * own: m of a step comes out already times the column's weight, its
 * products with the limbs of q (held times 2^(25 j)) land in their columns,
 * and c + m q0, a multiple of the next column's weight, adds into that
 * column as it is.  No step multiplies by 2^-25, and the result of a
 * squaring is in scaled limbs again. */

/* 1.5 * 2^77 times the weights of columns 0, 1 and 2, and 1.5 * 2^52 times
 * those of columns 4 and 5 (2^-50 and 2^-25). */
#define KXF_R0 0x1.8p-73
#define KXF_R1 0x1.8p-48
#define KXF_R2 0x1.8p-23
#define KXF_R4 0x1.8p2
#define KXF_R5 0x1.8p27

#ifndef KXF_Q01
#if defined(__AVX512F__)
#define KXF_Q01 0
#else
#define KXF_Q01 1
#endif
#endif

/* The products, the word step and the split of the last columns, on the
 * kernel's vectors (names as they stand) and, for the skewed order of
 * KXF_SKEW, on single registers of four doubles (names ending in 4). */
#define KXF_T dbl_v
#define KXF_SFX
#include "kx_core72f_steps.cl"
#undef KXF_T
#undef KXF_SFX
/* The scaled limbs of (c0 + c1 2^25 + ... + c4 2^100) / 2^75 mod q from
 * the scaled columns of a square: the three word steps and the split of
 * the two columns they leave.  The columns below `from` are zero, and
 * their steps, which would change nothing, are left out (a square has
 * from 0; `from` is the same for every lane). */
__attribute__((always_inline)) static inline void kxf_reduce_columns(int from, dbl_v c0, dbl_v c1, dbl_v c2, dbl_v c3,
                                                                     dbl_v c4, dbl_v sq0, dbl_v sq1, dbl_v sq2,
                                                                     dbl_v qi, dbl_v *y0, dbl_v *y1, dbl_v *y2)
{
  if (from <= 0) kxf_reduce_step(c0, &c1, &c2, sq0, sq1, sq2, qi, KXF_R0);
  if (from <= 1) kxf_reduce_step(c1, &c2, &c3, sq0, sq1, sq2, qi, KXF_R1);
  if (from <= 2) kxf_reduce_step(c2, &c3, &c4, sq0, sq1, sq2, qi, KXF_R2);
  kxf_limbs_from_columns(c3, c4, y0, y1, y2);
}

/* x := f * x * x / 2^75 mod q for f = 1 or 2 (a squaring, or a squaring
 * and a doubling) in scaled limbs.  With |X| < q < 2^72 and
 * |m| < 2^75 / 2 (1 + 2^-24), the result (f X^2 + m q) / 2^75 lies between
 * -0.51 q and 0.76 q.
 *
 * Bounds (in units of each column's weight): |x0|, |x1| <= 2^24 and
 * |x2| <= 2^22 + 1 (balanced limbs of |X| < q).  The columns of the square
 * are at most 2^50 (c2 up to 1.5 * 2^49), and the steps add at most
 * 2^49 + 2^27 to each, so every column that a step clears stays below
 * 2^51: |c qi| < 2^75, as the step needs, and all sums stay far below
 * 2^53. */
__attribute__((always_inline)) static inline void kxf_sqr(dbl_v *y0, dbl_v *y1, dbl_v *y2, double f, dbl_v sq0,
                                                          dbl_v sq1, dbl_v sq2, dbl_v qi)
{
  dbl_v c0, c1, c2, c3, c4;
  kxf_products(*y0, *y1, *y2, f, &c0, &c1, &c2, &c3, &c4);
  kxf_reduce_columns(0, c0, c1, c2, c3, c4, sq0, sq1, sq2, qi, y0, y1, y2);
}

/* A value below 2^75 in 32-bit limbs (v0, v1, v2) as 25-bit limbs. */
static inline void kxf_from_limbs(limb_v v0, limb_v v1, limb_v v2, dbl_v *d0, dbl_v *d1, dbl_v *d2)
{
  const limb_v mask = (limb_v)((1UL << 25) - 1);
  *d0 = KX_TO_DBL(v0 & mask);
  *d1 = KX_TO_DBL(((v0 >> 25) | (v1 << 7)) & mask);
  *d2 = KX_TO_DBL((v1 >> 18) | (v2 << 14));
}

/* The limbs of q as kxf_reduce_step takes them: times 2^0, 2^25 and 2^50,
 * with KXF_Q01 the first as q0 + q1 2^25. */
__attribute__((always_inline)) static inline void kxf_q_constants(dbl_v q0, dbl_v q1, dbl_v q2, dbl_v *sq0, dbl_v *sq1,
                                                                  dbl_v *sq2)
{
#if KXF_Q01
  *sq0 = fma(q1, 0x1p25, q0);
#else
  *sq0 = q0;
#endif
  *sq1 = q1 * 0x1p25;
  *sq2 = q2 * 0x1p50;
}

/* How kxf_setup forms its values.  Without AVX-512 (KXF_LIGHT_SETUP 1)
 * it works on 32-bit lanes, which convert to doubles in one instruction
 * (64-bit lanes take a long sequence on AVX2), forms only the 25 bits of
 * the inverse that the steps use, and reaches the start value 2^f0 by one
 * reduction of 2^(f0 + 75) (a constant of the plan) instead of from
 * -q^-1 mod 2^j in integer limbs. */
#ifndef KXF_LIGHT_SETUP
#if defined(__AVX512F__)
#define KXF_LIGHT_SETUP 0
#else
#define KXF_LIGHT_SETUP 1
#endif
#endif

#if KXF_LIGHT_SETUP
#if KX_LANES == 1
#define KXF_INT_TO_DBL(x) convert_double(as_int(x))
#else
#define KXF_INT_TO_DBL(x) KX_XCAT(convert_double, KX_LANES)(KX_XCAT(as_int, KX_LANES)(x))
#endif

/* kxf_setup from 32-bit lanes.  x = q^-1 mod 2^32 by Newton from the 5
 * bits of 3q xor 2 (three steps give 40 bits), so qi = -x mod 2^25.  The
 * start value: 2^(f0 + 75) as one column of a square (f0 + 75 in
 * [12, 86]: column k = (f0 + 75) / 25 holds 2^((f0 + 75) mod 25) times its
 * weight, at most 2^11 in column 3), reduced as a square is, gives
 * 2^(f0 + 75) / 2^75 = 2^f0 mod q, between -0.51 q and 0.51 q, in scaled
 * balanced limbs. */
__attribute__((always_inline)) static inline void kxf_setup_inline(int f0, limb_v q0w, limb_v q1w, limb_v q2w,
                                                                   dbl_v *sq0, dbl_v *sq1, dbl_v *sq2, dbl_v *qi,
                                                                   dbl_v *y0, dbl_v *y1, dbl_v *y2)
{
  const uint_v a = KX_TO_UINT(q0w), b = KX_TO_UINT(q1w), c = KX_TO_UINT(q2w);
  const uint_v mask = (uint_v)((1u << 25) - 1);
  KX_INVERSE32(uint_v, x, a);
  const dbl_v i = KXF_INT_TO_DBL(((uint_v)0 - x) & mask);
  *qi = i - KXF_RINT_B(i);
  const dbl_v q0 = KXF_INT_TO_DBL(a & mask);
  const dbl_v q1 = KXF_INT_TO_DBL(((a >> 25) | (b << 7)) & mask);
  const dbl_v q2 = KXF_INT_TO_DBL((b >> 18) | (c << 14));
  kxf_q_constants(q0, q1, q2, sq0, sq1, sq2);
  const int e = f0 + KXF_RBITS, k = e / 25;
  const dbl_v t = (dbl_v)as_double((ulong)(e - 150 + 1023) << 52);
  const dbl_v zero = (dbl_v)0.0;
  const dbl_v c0 = k == 0 ? t : zero, c1 = k == 1 ? t : zero, c2 = k == 2 ? t : zero, c3 = k == 3 ? t : zero;
  kxf_reduce_columns(k, c0, c1, c2, c3, zero, *sq0, *sq1, *sq2, *qi, y0, y1, y2);
}
#else
/* The constants of q (32-bit limbs) for kxf_sqr and the start value of
 * kx_plan's exponentiation (rbits 75) in scaled balanced limbs. */
__attribute__((always_inline)) static inline void kxf_setup_inline(int f0, limb_v q0w, limb_v q1w, limb_v q2w,
                                                                   dbl_v *sq0, dbl_v *sq1, dbl_v *sq2, dbl_v *qi,
                                                                   dbl_v *y0, dbl_v *y1, dbl_v *y2)
{
  limb_v qi0, qi1, qi2;
  kx_mont_inverse(q0w, q1w, q2w, &qi0, &qi1, &qi2);
  limb_v a0, a1, a2;
  kx_start_value(f0, q0w, q1w, q2w, qi0, qi1, &a0, &a1, &a2);
  dbl_v q0, q1, q2, x0, x1, x2;
  kxf_from_limbs(q0w, q1w, q2w, &q0, &q1, &q2);
  kxf_from_limbs(a0, a1, a2, &x0, &x1, &x2);
  kxf_balance(x0, &x1, &x0);
  kxf_balance(x1, &x2, &x1);
  *y0 = x0 * 0x1p-75;
  *y1 = x1 * 0x1p-50;
  *y2 = x2 * 0x1p-25;
  dbl_v i = KX_TO_DBL(qi0 & (limb_v)((1UL << 25) - 1));
  *qi = i - KXF_RINT_B(i);
  kxf_q_constants(q0, q1, q2, sq0, sq1, sq2);
}
#endif

/* kxf_setup_inline where the compiler chooses whether to inline it.
 * kxf_pow_minus_n takes the inline form: as a call per vector, with its
 * vectors passed through memory, the set-up took a tenth of the
 * exponentiation's time at 2^66-67 on AVX2. */
static inline void kxf_setup(int f0, limb_v q0w, limb_v q1w, limb_v q2w, dbl_v *sq0, dbl_v *sq1, dbl_v *sq2,
                             dbl_v *qi, dbl_v *y0, dbl_v *y1, dbl_v *y2)
{
  kxf_setup_inline(f0, q0w, q1w, q2w, sq0, sq1, sq2, qi, y0, y1, y2);
}

/* 2^-p mod q for q < 2^72 given in 32-bit limbs (plan from kx_plan with
 * rbits 75), as a value between -q/2 and q in balanced limbs *x0..*x2
 * (integers, not scaled). */
static inline void kxf_pow_minus(uint s, int f0, uint l, limb_v q0w, limb_v q1w, limb_v q2w, dbl_v *x0, dbl_v *x1,
                                 dbl_v *x2)
{
  dbl_v sq0, sq1, sq2, qi, y0, y1, y2;
  kxf_setup(f0, q0w, q1w, q2w, &sq0, &sq1, &sq2, &qi, &y0, &y1, &y2);
  for (int i = (int)s - 1; i >= 0; --i) {
    if ((l >> i) & 1)
      kxf_sqr(&y0, &y1, &y2, 2.0, sq0, sq1, sq2, qi);
    else
      kxf_sqr(&y0, &y1, &y2, 1.0, sq0, sq1, sq2, qi);
  }
  *x0 = y0 * 0x1p75;
  *x1 = y1 * 0x1p50;
  *x2 = y2 * 0x1p25;
}

/* The skewed order (AVX2).  Each squaring is cut in two after its second
 * word step, and the chains, single registers of four doubles, form two
 * halves, the first always half a squaring ahead of the second: each pass
 * takes, register by register, the second part of one half's squaring
 * beside the first part of the other's.  In the program the end of one
 * chain's squaring then stands next to the start of another's, and the
 * out-of-order core finds work from several squarings in a short window,
 * where with each squaring taken whole it waits on the one chain's
 * latency.  The double4 registers let the compiler keep that order: on
 * the kernel's 16-lane vectors it schedules the halves together again.
 * On a Zen 5 core built for haswell, 12 registers (three vectors of 16
 * lanes) test 8-9 % more candidates per second than the in-turn order
 * of two vectors (bench/README.md).  -DKXF_SKEW=0 or 1 picks the order. */
#ifndef KXF_SKEW
#if defined(__x86_64__) && defined(__AVX2__) && !defined(__AVX512F__) && KXF_Q01
#define KXF_SKEW 1
#else
#define KXF_SKEW 0
#endif
#endif
/* The order splits vectors of 16 lanes only. */
#if KXF_SKEW && KX_LANES != 16
#undef KXF_SKEW
#define KXF_SKEW 0
#endif
/* The tests name the order they expect of the default build. */
#if defined(KXF_EXPECT_SKEW) && KXF_SKEW != KXF_EXPECT_SKEW
#error "the squarings of the floating-point core are not in the expected order"
#endif

/* Independent vectors that kxf_pow_minus_n takes through the
 * exponentiation together.  One squaring is a chain of some twenty
 * dependent operations, and a vector of KX_LANES doubles fills only a few
 * registers, so a core with 32 vector registers (AVX-512) keeps its
 * multipliers busy only with several chains in flight.  With 16 registers
 * (AVX2) two vectors of 16 lanes (eight ymm chains) go partly to memory,
 * yet on a Zen 5 core built for haswell they tested a tenth more
 * candidates per second than one; three lost again.  In the skewed order
 * (KXF_SKEW) three vectors, twelve ymm chains, test the most: 3-5 % more
 * than two, and four lose again.  -DKXF_CHAINS=n sets the count. */
#ifndef KXF_CHAINS
#if defined(__AVX512F__)
#define KXF_CHAINS 5
#elif KXF_SKEW
#define KXF_CHAINS 3
#else
#define KXF_CHAINS 2
#endif
#endif

/* The order of the chains' operations in a squaring.  With 32 vector
 * registers (AVX-512) each part of a squaring is taken for every vector
 * before the next part, so that the compiler keeps the chains side by
 * side.  With 16 (AVX2) that order keeps some forty values live, and the
 * build stores and reloads them in every squaring (93 stores of a ymm
 * register per squaring of two vectors); there each vector's squaring is
 * taken whole, one after the other (38 stores), and the out-of-order core
 * overlaps the chains all the same: 1.10 times the rate of the other order
 * on AVX2, 0.91 times on AVX-512.  -DKXF_IN_TURN=0 or 1 picks the order. */
#ifndef KXF_IN_TURN
#if defined(__AVX512F__)
#define KXF_IN_TURN 0
#else
#define KXF_IN_TURN 1
#endif
#endif

/* One squaring (f = 1) or squaring and doubling (f = 2) of each of the n
 * vectors (n <= KXF_MAX_CHAINS), in the order of KXF_IN_TURN; always
 * inlined, so that n and f are constants at each call and the products
 * take no multiplies by f. */
#define KXF_MAX_CHAINS 8
__attribute__((always_inline)) static inline void kxf_sqr_n(int n, dbl_v *y0, dbl_v *y1, dbl_v *y2, double f,
                                                            const dbl_v *sq0, const dbl_v *sq1, const dbl_v *sq2,
                                                            const dbl_v *qi)
{
#if KXF_IN_TURN
#pragma unroll
  for (int c = 0; c < n; ++c) kxf_sqr(&y0[c], &y1[c], &y2[c], f, sq0[c], sq1[c], sq2[c], qi[c]);
#else
  dbl_v c0[KXF_MAX_CHAINS], c1[KXF_MAX_CHAINS], c2[KXF_MAX_CHAINS], c3[KXF_MAX_CHAINS], c4[KXF_MAX_CHAINS];
#pragma unroll
  for (int c = 0; c < n; ++c) kxf_products(y0[c], y1[c], y2[c], f, &c0[c], &c1[c], &c2[c], &c3[c], &c4[c]);
#pragma unroll
  for (int c = 0; c < n; ++c) kxf_reduce_step(c0[c], &c1[c], &c2[c], sq0[c], sq1[c], sq2[c], qi[c], KXF_R0);
#pragma unroll
  for (int c = 0; c < n; ++c) kxf_reduce_step(c1[c], &c2[c], &c3[c], sq0[c], sq1[c], sq2[c], qi[c], KXF_R1);
#pragma unroll
  for (int c = 0; c < n; ++c) kxf_reduce_step(c2[c], &c3[c], &c4[c], sq0[c], sq1[c], sq2[c], qi[c], KXF_R2);
#pragma unroll
  for (int c = 0; c < n; ++c) kxf_limbs_from_columns(c3[c], c4[c], &y0[c], &y1[c], &y2[c]);
#endif
}

#if KXF_SKEW
#define KXF_T double4
#define KXF_SFX 4
#include "kx_core72f_steps.cl"
#undef KXF_T
#undef KXF_SFX

#define KXF4_N (4 * KXF_CHAINS)
#define KXF4_H (KXF4_N / 2)

/* The chains of the skewed order: limbs, the columns left between the two
 * parts of a squaring, and the constants of q, per register. */
typedef struct {
  double4 y0[KXF4_N], y1[KXF4_N], y2[KXF4_N];
  double4 m2[KXF4_N], m3[KXF4_N], m4[KXF4_N];
  double4 sq0[KXF4_N], sq1[KXF4_N], sq2[KXF4_N], qi[KXF4_N];
} kxf4_chains;

/* The first part of register k's squaring (f = 1) or squaring and
 * doubling (f = 2): the products and the first two word steps. */
__attribute__((always_inline)) static inline void kxf4_first(kxf4_chains *t, int k, double f)
{
  double4 c0, c1, c2, c3, c4;
  kxf_products4(t->y0[k], t->y1[k], t->y2[k], f, &c0, &c1, &c2, &c3, &c4);
  kxf_reduce_step4(c0, &c1, &c2, t->sq0[k], t->sq1[k], t->sq2[k], t->qi[k], KXF_R0);
  kxf_reduce_step4(c1, &c2, &c3, t->sq0[k], t->sq1[k], t->sq2[k], t->qi[k], KXF_R1);
  t->m2[k] = c2;
  t->m3[k] = c3;
  t->m4[k] = c4;
}

/* The second part: the last word step and the split into limbs. */
__attribute__((always_inline)) static inline void kxf4_second(kxf4_chains *t, int k)
{
  double4 c3 = t->m3[k], c4 = t->m4[k];
  kxf_reduce_step4(t->m2[k], &c3, &c4, t->sq0[k], t->sq1[k], t->sq2[k], t->qi[k], KXF_R2);
  kxf_limbs_from_columns4(c3, c4, &t->y0[k], &t->y1[k], &t->y2[k]);
}

/* One pass: the second part of the half from register `done`, each beside
 * the first part of the half from register `start` with the given bit of
 * the plan (f constant in each branch). */
__attribute__((always_inline)) static inline void kxf4_pass(kxf4_chains *t, int done, int start, uint bit)
{
  if (bit) {
#pragma unroll
    for (int j = 0; j < KXF4_H; ++j) {
      kxf4_second(t, done + j);
      kxf4_first(t, start + j, 2.0);
    }
  } else {
#pragma unroll
    for (int j = 0; j < KXF4_H; ++j) {
      kxf4_second(t, done + j);
      kxf4_first(t, start + j, 1.0);
    }
  }
}

/* The four registers of v into a[4 c] .. a[4 c + 3], and back. */
#define KXF4_SPLIT(a, c, v) \
  ((a)[4 * (c)] = (v).s0123, (a)[4 * (c) + 1] = (v).s4567, (a)[4 * (c) + 2] = (v).s89ab, (a)[4 * (c) + 3] = (v).scdef)
#define KXF4_JOIN(a, c) ((dbl_v)((a)[4 * (c)], (a)[4 * (c) + 1], (a)[4 * (c) + 2], (a)[4 * (c) + 3]))

/* The s squarings of kxf_pow_minus_n in the skewed order: the first
 * half's first part with bit s - 1, then per bit i a pass that ends the
 * first half's squaring i and starts the second's, and one that ends the
 * second's and starts the first half's squaring i - 1; the second half's
 * last squaring ends alone. */
static inline void kxf4_squarings(kxf4_chains *t, uint s, uint l)
{
  int i = (int)s - 1;
  if ((l >> i) & 1) {
#pragma unroll
    for (int j = 0; j < KXF4_H; ++j) kxf4_first(t, j, 2.0);
  } else {
#pragma unroll
    for (int j = 0; j < KXF4_H; ++j) kxf4_first(t, j, 1.0);
  }
  for (;; --i) {
    kxf4_pass(t, 0, KXF4_H, (l >> i) & 1);
    if (i == 0) break;
    kxf4_pass(t, KXF4_H, 0, (l >> (i - 1)) & 1);
  }
#pragma unroll
  for (int j = 0; j < KXF4_H; ++j) kxf4_second(t, KXF4_H + j);
}
#endif

/* kxf_pow_minus for KXF_CHAINS vectors of q at once.  In the skewed order
 * it is kept out of its callers: inlined into kx_trial_vectors, the
 * skewed loop made the compiler's register allocation of the one-word
 * cores beside it worse (2^62-63 lost 2-3 %), and a call per run of 48
 * candidates costs nothing measurable (bench/README.md). */
#if KXF_SKEW
#define KXF_POW_N_ATTR __attribute__((noinline))
#else
#define KXF_POW_N_ATTR
#endif
KXF_POW_N_ATTR static inline void kxf_pow_minus_n(uint s, int f0, uint l, const limb_v *q0w, const limb_v *q1w,
                                   const limb_v *q2w, dbl_v *x0, dbl_v *x1, dbl_v *x2)
{
  dbl_v sq0[KXF_CHAINS], sq1[KXF_CHAINS], sq2[KXF_CHAINS], qi[KXF_CHAINS];
  dbl_v y0[KXF_CHAINS], y1[KXF_CHAINS], y2[KXF_CHAINS];
#pragma unroll
  for (int c = 0; c < KXF_CHAINS; ++c)
    kxf_setup_inline(f0, q0w[c], q1w[c], q2w[c], &sq0[c], &sq1[c], &sq2[c], &qi[c], &y0[c], &y1[c], &y2[c]);
#if KXF_SKEW
  kxf4_chains t;
#pragma unroll
  for (int c = 0; c < KXF_CHAINS; ++c) {
    KXF4_SPLIT(t.y0, c, y0[c]);
    KXF4_SPLIT(t.y1, c, y1[c]);
    KXF4_SPLIT(t.y2, c, y2[c]);
    KXF4_SPLIT(t.sq0, c, sq0[c]);
    KXF4_SPLIT(t.sq1, c, sq1[c]);
    KXF4_SPLIT(t.sq2, c, sq2[c]);
    KXF4_SPLIT(t.qi, c, qi[c]);
  }
  kxf4_squarings(&t, s, l);
#pragma unroll
  for (int c = 0; c < KXF_CHAINS; ++c) {
    y0[c] = KXF4_JOIN(t.y0, c);
    y1[c] = KXF4_JOIN(t.y1, c);
    y2[c] = KXF4_JOIN(t.y2, c);
  }
#else
  for (int i = (int)s - 1; i >= 0; --i) {
    if ((l >> i) & 1)
      kxf_sqr_n(KXF_CHAINS, y0, y1, y2, 2.0, sq0, sq1, sq2, qi);
    else
      kxf_sqr_n(KXF_CHAINS, y0, y1, y2, 1.0, sq0, sq1, sq2, qi);
  }
#endif
#pragma unroll
  for (int c = 0; c < KXF_CHAINS; ++c) {
    x0[c] = y0[c] * 0x1p75;
    x1[c] = y1[c] * 0x1p50;
    x2[c] = y2[c] * 0x1p25;
  }
}

/* 1 in each lane where the value from kxf_pow_minus lies between -q/2 and
 * q and is 1, that is where q divides 2^p - 1; the balanced limbs of 1 are
 * (1, 0, 0). */
static inline limb_v kxf_is_one(dbl_v x0, dbl_v x1, dbl_v x2)
{
  return KX_CMP_TO_LIMB(x0 == (dbl_v)1.0 && x1 == (dbl_v)0.0 && x2 == (dbl_v)0.0);
}

/* 1 in each lane where 2^-p mod q is 1, else 0. */
static inline limb_v kxf_pow_minus_is_one(uint s, int f0, uint l, limb_v q0w, limb_v q1w, limb_v q2w)
{
  dbl_v x0, x1, x2;
  kxf_pow_minus(s, f0, l, q0w, q1w, q2w, &x0, &x1, &x2);
  return kxf_is_one(x0, x1, x2);
}
