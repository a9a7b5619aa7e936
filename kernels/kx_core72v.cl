/* Modular arithmetic for odd q < 2^72 in three 25-bit limbs per 64-bit
 * integer lane, Montgomery form with R = 2^75, for x86-64 CPU devices with
 * AVX2 (the trial kernels take it with -DKX_INT_LANES=1: KX_INT72 in
 * kx_common.cl).
 *
 * The floating-point core (kx_core72f.cl) does the same arithmetic in
 * doubles with fewer operations, but each of its reduction steps is a
 * chain of five dependent ones of three to four cycles, so that it needs
 * eight ymm chains in flight and more registers than AVX2 has.  In integer
 * lanes a limb product is one vpmuludq (the low 32 bits of each lane times
 * those of the other), m of a step that product masked, and a carry a
 * shift: a step is a chain of about ten cycles, and four ymm chains (one
 * vector of 16 lanes) keep the multipliers as busy as eight.  Which of the
 * two is faster depends on the core: see KX_INT72.
 *
 * A value X = x0 + x1 2^25 + x2 2^50 is kept below 2q, not fully reduced,
 * with x0, x1 < 2^25 and so x2 < 2^23.  q = q0 + q1 2^25 + q2 2^50 with
 * q2 < 2^22, and qi = -q^-1 mod 2^25. */

#if KX_SCALAR64

/* The core works on parts of a vector's lanes: with AVX2 a ymm register of
 * four (kxw_t is ulong4), and each part's squaring is taken whole, one part
 * after the other.  Taken on the whole vector the operations of its four
 * registers would stand side by side and keep some forty values live, and
 * the build stores and reloads them in every squaring; one part at a time
 * keeps its limbs and columns in registers, and the out-of-order core
 * overlaps the parts all the same.  Other lane counts and targets take the
 * vector whole (one part), with KX_MUL for the products. */
#if defined(__x86_64__) && defined(__AVX2__) && KX_LANES >= 4 && KX_LANES % 4 == 0
#define KXW_PARTS (KX_LANES / 4)
typedef ulong4 kxw_t;
typedef uint4 kxw_uint_t;
#define KXW_TO_UINT(x) convert_uint4(x)
#define KXW_TO_LIMB(x) convert_ulong4(x)

/* The products of the low 32 bits of the lanes of a and b.  Written as
 * vpmuludq, as the compiler would otherwise drop the masks of KX_MUL where
 * only the low bits of a product are used (m of a step) and build a full
 * 64-bit product from three multiplies.  Both operands in registers: with
 * a memory operand allowed, LLVM stores each one to a stack slot of its
 * own first. */
__attribute__((always_inline)) static inline kxw_t kxw_mul(kxw_t a, kxw_t b)
{
  kxw_t r;
  __asm__("vpmuludq %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
  return r;
}

/* Part j of v, and v from its parts. */
__attribute__((always_inline)) static inline kxw_t kxw_part(limb_v v, int j)
{
#if KX_LANES == 16
  return j == 0 ? v.s0123 : j == 1 ? v.s4567 : j == 2 ? v.s89ab : v.scdef;
#elif KX_LANES == 8
  return j == 0 ? v.lo : v.hi;
#else
  return v;
#endif
}

__attribute__((always_inline)) static inline limb_v kxw_whole(const kxw_t *p)
{
#if KX_LANES == 16
  return (limb_v)(p[0], p[1], p[2], p[3]);
#elif KX_LANES == 8
  return (limb_v)(p[0], p[1]);
#else
  return p[0];
#endif
}
#else
#define KXW_PARTS 1
typedef limb_v kxw_t;
typedef uint_v kxw_uint_t;
#define KXW_TO_UINT(x) KX_TO_UINT(x)
#define KXW_TO_LIMB(x) KX_TO_LIMB(x)
#define kxw_mul(a, b) KX_MUL(a, b)
#define kxw_part(v, j) (v)
#define kxw_whole(p) ((p)[0])
#endif

#define KXW_M25 ((kxw_t)((1UL << 25) - 1))

/* One word step: clear column c with m = c qi mod 2^25 and carry
 * (c + m q0) / 2^25 and m q into the columns above. */
__attribute__((always_inline)) static inline void kxw_step(kxw_t c, kxw_t *c1, kxw_t *c2, kxw_t q0, kxw_t q1,
                                                           kxw_t q2, kxw_t qi)
{
  const kxw_t m = kxw_mul(c, qi) & KXW_M25;
  *c1 += kxw_mul(m, q1) + ((c + kxw_mul(m, q0)) >> 25);
  *c2 += kxw_mul(m, q2);
}

/* (c0 + c1 2^25 + ... + c4 2^100) / 2^75 mod q, below 2q when the columns
 * hold f X^2 for X < 2q and f = 1 or 2 (or a value below 2^100): three
 * word steps, then the split of the two columns left into limbs.  The
 * columns below `from` are zero, and their steps, which would change
 * nothing, are left out (a square has from 0; `from` is the same for
 * every lane).
 *
 * Bounds: the columns of the square are below 2^52 (c2 below 2^50 +
 * 2^51), each step adds below 2^50 per product and a carry below 2^29, so
 * no sum comes near 2^64.  With q < 2^72 = R / 8 the result
 * (f X^2 + m q) / R < q (f 4 q / R + 1) <= 2q. */
__attribute__((always_inline)) static inline void kxw_reduce_columns(int from, kxw_t c0, kxw_t c1, kxw_t c2, kxw_t c3,
                                                                     kxw_t c4, kxw_t q0, kxw_t q1, kxw_t q2,
                                                                     kxw_t qi, kxw_t *y0, kxw_t *y1, kxw_t *y2)
{
  if (from <= 0) kxw_step(c0, &c1, &c2, q0, q1, q2, qi);
  if (from <= 1) kxw_step(c1, &c2, &c3, q0, q1, q2, qi);
  if (from <= 2) kxw_step(c2, &c3, &c4, q0, q1, q2, qi);
  *y0 = c3 & KXW_M25;
  c4 += c3 >> 25;
  *y1 = c4 & KXW_M25;
  *y2 = c4 >> 25;
}

/* x := f * x * x / 2^75 mod q (below 2q) for f = 1 or 2, a constant at
 * each call. */
__attribute__((always_inline)) static inline void kxw_sqr(kxw_t *x0, kxw_t *x1, kxw_t *x2, int f, kxw_t q0, kxw_t q1,
                                                          kxw_t q2, kxw_t qi)
{
  const kxw_t d0 = *x0 + *x0, d1 = *x1 + *x1;
  kxw_t c0, c1, c2, c3, c4;
  if (f == 2) {
    /* 2 X^2 from the doubled limbs: one add more than X^2 */
    const kxw_t e2 = *x2 + *x2;
    c0 = kxw_mul(d0, *x0);
    c1 = kxw_mul(d0, d1);
    c2 = kxw_mul(d0, e2) + kxw_mul(d1, *x1);
    c3 = kxw_mul(d1, e2);
    c4 = kxw_mul(e2, *x2);
  } else {
    c0 = kxw_mul(*x0, *x0);
    c1 = kxw_mul(d0, *x1);
    c2 = kxw_mul(d0, *x2) + kxw_mul(*x1, *x1);
    c3 = kxw_mul(d1, *x2);
    c4 = kxw_mul(*x2, *x2);
  }
  kxw_reduce_columns(0, c0, c1, c2, c3, c4, q0, q1, q2, qi, x0, x1, x2);
}

/* The limbs of q (given in 32-bit words q0w..q2w), qi, and the start value
 * of kx_plan's exponentiation (rbits 75): 2^(f0 + 75), f0 + 75 in [12, 86],
 * as one column of a square (column (f0 + 75) / 25, at most 2^11 in column
 * 3), reduced as a square is, is 2^f0 mod q below 2q. */
static inline void kxw_setup(int f0, kxw_t q0w, kxw_t q1w, kxw_t q2w, kxw_t *q0, kxw_t *q1, kxw_t *q2, kxw_t *qi,
                             kxw_t *y0, kxw_t *y1, kxw_t *y2)
{
  const kxw_uint_t a = KXW_TO_UINT(q0w);
  KX_INVERSE32(kxw_uint_t, x, a);
  *qi = KXW_TO_LIMB((kxw_uint_t)0 - x) & KXW_M25;
  *q0 = q0w & KXW_M25;
  *q1 = ((q0w >> 25) | (q1w << 7)) & KXW_M25;
  *q2 = (q1w >> 18) | (q2w << 14);
  const int e = f0 + KXF_RBITS, k = e / 25;
  const kxw_t t = (kxw_t)(1UL << (e - 25 * k)), zero = (kxw_t)0;
  const kxw_t c0 = k == 0 ? t : zero, c1 = k == 1 ? t : zero, c2 = k == 2 ? t : zero, c3 = k == 3 ? t : zero;
  kxw_reduce_columns(k, c0, c1, c2, c3, zero, *q0, *q1, *q2, *qi, y0, y1, y2);
}

/* Vectors that kxw_pow_minus takes through the exponentiation together;
 * one vector of 16 lanes is four ymm chains.  On a Zen 5 core built for
 * haswell two vectors tested 1.07-1.09 times the candidates per second of
 * one, three 1.04-1.16, four 1.04.  -DKXW_CHAINS=n sets the count. */
#ifndef KXW_CHAINS
#define KXW_CHAINS 3
#endif
#define KXW_MAX_PARTS (KXW_CHAINS * KXW_PARTS)

/* 2^-p mod q, below 2q, for the n vectors of q < 2^72 in 32-bit words
 * q0w[c]..q2w[c] (n <= KXW_CHAINS; plan from kx_plan with rbits 75), in
 * limbs x0..x2. */
__attribute__((always_inline)) static inline void kxw_pow_minus(uint s, int f0, uint l, int n, const limb_v *q0w,
                                                                const limb_v *q1w, const limb_v *q2w, limb_v *x0,
                                                                limb_v *x1, limb_v *x2)
{
  kxw_t q0[KXW_MAX_PARTS], q1[KXW_MAX_PARTS], q2[KXW_MAX_PARTS], qi[KXW_MAX_PARTS];
  kxw_t y0[KXW_MAX_PARTS], y1[KXW_MAX_PARTS], y2[KXW_MAX_PARTS];
  const int parts = n * KXW_PARTS;
#pragma unroll
  for (int c = 0; c < parts; ++c)
    kxw_setup(f0, kxw_part(q0w[c / KXW_PARTS], c % KXW_PARTS), kxw_part(q1w[c / KXW_PARTS], c % KXW_PARTS),
              kxw_part(q2w[c / KXW_PARTS], c % KXW_PARTS), &q0[c], &q1[c], &q2[c], &qi[c], &y0[c], &y1[c], &y2[c]);
  for (int i = (int)s - 1; i >= 0; --i) {
    if ((l >> i) & 1) {
#pragma unroll
      for (int c = 0; c < parts; ++c) kxw_sqr(&y0[c], &y1[c], &y2[c], 2, q0[c], q1[c], q2[c], qi[c]);
    } else {
#pragma unroll
      for (int c = 0; c < parts; ++c) kxw_sqr(&y0[c], &y1[c], &y2[c], 1, q0[c], q1[c], q2[c], qi[c]);
    }
  }
#pragma unroll
  for (int c = 0; c < n; ++c) {
    x0[c] = kxw_whole(y0 + c * KXW_PARTS);
    x1[c] = kxw_whole(y1 + c * KXW_PARTS);
    x2[c] = kxw_whole(y2 + c * KXW_PARTS);
  }
}

/* x (below 2q, limbs as kxw_sqr leaves them) brought into [0, q), in
 * 32-bit words like those of q. */
static inline void kxw_words(limb_v x0, limb_v x1, limb_v x2, limb_v q0w, limb_v q1w, limb_v q2w, limb_v *w0,
                             limb_v *w1, limb_v *w2)
{
  const limb_v v0 = (x0 | (x1 << 25)) & KX_M32;
  const limb_v v1 = ((x1 >> 7) | (x2 << 18)) & KX_M32;
  const limb_v v2 = x2 >> 14;
  /* x - q, kept where it is not negative */
  const limb_v d0 = v0 - q0w;
  const limb_v d1 = v1 - q1w - (d0 >> 63);
  const limb_v d2 = v2 - q2w - (d1 >> 63);
  const limb_v keep = (limb_v)0 - (d2 >> 63);
  *w0 = (v0 & keep) | (d0 & KX_M32 & ~keep);
  *w1 = (v1 & keep) | (d1 & KX_M32 & ~keep);
  *w2 = (v2 & keep) | (d2 & KX_M32 & ~keep);
}

/* 1 in each lane where x (as kxw_words takes it) is 1 mod q, else 0. */
static inline limb_v kxw_is_one(limb_v x0, limb_v x1, limb_v x2, limb_v q0w, limb_v q1w, limb_v q2w)
{
  limb_v w0, w1, w2;
  kxw_words(x0, x1, x2, q0w, q1w, q2w, &w0, &w1, &w2);
  const limb_v z = (w0 ^ (limb_v)1) | w1 | w2;
  /* 1 where z is 0 */
  return (limb_v)1 - ((z | ((limb_v)0 - z)) >> 63);
}
#endif
