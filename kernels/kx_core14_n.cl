/* The functions of kx_core14.cl for KX14_N limbs (5, 6 or 7), named with
 * the suffix _KX14_N; included once per limb count, so that every loop
 * over the limbs has a constant count and unrolls into registers. */

#define KX14_FN(f) KX_XCAT(f, KX_XCAT(_, KX14_N))

/* x := x * x / R mod q for x < 2q in KX14_N normalised limbs; the result is
 * below 2q in normalised limbs.  qi = -q^-1 mod 2^14. */
static inline void KX14_FN(kx14_sqr)(uint_v *x, const uint_v *q, uint_v qi)
{
  uint_v t[2 * KX14_N], d[KX14_N];
#pragma unroll
  for (int j = 1; j < KX14_N; ++j) d[j] = x[j] << 1;
  /* the square in columns: a_i a_i, and a_i 2a_j for i < j */
#pragma unroll
  for (int k = 0; k < 2 * KX14_N; ++k) t[k] = (uint_v)0;
#pragma unroll
  for (int i = 0; i < KX14_N; ++i) {
    t[2 * i] = mad24(x[i], x[i], t[2 * i]);
#pragma unroll
    for (int j = i + 1; j < KX14_N; ++j) t[i + j] = mad24(x[i], d[j], t[i + j]);
  }
  /* Montgomery reduction one limb at a time: m clears column i, whose
   * carry then goes to column i + 1.  Only the low 14 bits of m count,
   * and mul24 of a t[i] beyond 24 bits gives them right whether it
   * multiplies the low 24 bits of t[i] (GPUs) or all of it. */
#pragma unroll
  for (int i = 0; i < KX14_N; ++i) {
    uint_v m = mul24(t[i], qi);
    KX14_OPAQUE(m);
    m &= KX14_MASK;
#pragma unroll
    for (int j = 0; j < KX14_N; ++j) t[i + j] = mad24(m, q[j], t[i + j]);
    t[i + 1] += t[i] >> KX14_BITS;
  }
#pragma unroll
  for (int k = KX14_N; k < 2 * KX14_N - 1; ++k) {
    t[k + 1] += t[k] >> KX14_BITS;
    x[k - KX14_N] = t[k] & KX14_MASK;
  }
  x[KX14_N - 1] = t[2 * KX14_N - 1];
}

/* x := y - m when that is not negative, else y (normalised limbs). */
static inline void KX14_FN(kx14_sub_if_ge)(const uint_v *y, const uint_v *m, uint_v *x)
{
  uint_v e[KX14_N], borrow = (uint_v)0;
#pragma unroll
  for (int k = 0; k < KX14_N; ++k) {
    e[k] = y[k] - m[k] - borrow;
    borrow = e[k] >> 31;
    e[k] &= KX14_MASK;
  }
  const uint_v keep = (uint_v)0 - borrow;
#pragma unroll
  for (int k = 0; k < KX14_N; ++k) x[k] = bitselect(e[k], y[k], keep);
}

/* x := 2x, brought below 2q again (tq = 2q). */
static inline void KX14_FN(kx14_dbl)(uint_v *x, const uint_v *tq)
{
  uint_v y[KX14_N];
  y[0] = (x[0] << 1) & KX14_MASK;
#pragma unroll
  for (int k = 1; k < KX14_N; ++k) y[k] = ((x[k] << 1) & KX14_MASK) | (x[k - 1] >> (KX14_BITS - 1));
  KX14_FN(kx14_sub_if_ge)(y, tq, x);
}

/* The KX14_N limbs of the value w0 + w1 2^32 + w2 2^64 (below 2^(14n)). */
static inline void KX14_FN(kx14_from_words)(limb_v w0, limb_v w1, limb_v w2, uint_v *x)
{
  const limb_v lo = w0 | (w1 << 32);
#pragma unroll
  for (int k = 0; k < KX14_N; ++k) {
    const int bit = KX14_BITS * k;
    limb_v v;
    if (bit + KX14_BITS <= 64)
      v = lo >> bit;
    else if (bit < 64)
      v = (lo >> bit) | (w2 << (64 - bit));
    else
      v = w2 >> (bit - 64);
    x[k] = KX_TO_UINT(v & (limb_v)KX14_MASK);
  }
}

/* The value of KX14_N normalised limbs as three 32-bit words. */
static inline void KX14_FN(kx14_to_words)(const uint_v *x, limb_v *w0, limb_v *w1, limb_v *w2)
{
  limb_v lo = (limb_v)0, hi = (limb_v)0;
#pragma unroll
  for (int k = 0; k < KX14_N; ++k) {
    const int bit = KX14_BITS * k;
    const limb_v v = KX_TO_LIMB(x[k]);
    if (bit < 64) lo |= v << bit;
    if (bit + KX14_BITS > 64) hi |= bit < 64 ? v >> (64 - bit) : v << (bit - 64);
  }
  *w0 = lo & KX_M32;
  *w1 = lo >> 32;
  *w2 = hi;
}

/* 2^-p mod q for odd q < 2^(14n - 2) (plan from kx_plan with rbits 14n),
 * fully reduced, as three 32-bit words. */
static inline void KX14_FN(kx14_pow_minus)(uint s, int f0, uint l, limb_v q0, limb_v q1, limb_v q2, limb_v *x0,
                                           limb_v *x1, limb_v *x2)
{
  uint_v q[KX14_N], tq[KX14_N], a[KX14_N];
  KX14_FN(kx14_from_words)(q0, q1, q2, q);
  KX14_FN(kx14_from_words)((q0 << 1) & KX_M32, ((q1 << 1) | (q0 >> 31)) & KX_M32, (q2 << 1) | (q1 >> 31), tq);
  /* q^-1 mod 2^14 by Newton from the 5 bits of 3q xor 2: 10, then 20 bits */
  const uint_v q14 = q[0];
  uint_v v = (q14 * (uint_v)3) ^ (uint_v)2;
  v = v * ((uint_v)2 - q14 * v);
  v = v * ((uint_v)2 - q14 * v);
  const uint_v qi = ((uint_v)0 - v) & KX14_MASK;
  if (f0 >= 0) {
    /* 2^f0 with f0 < 7n - 31 */
#pragma unroll
    for (int k = 0; k < KX14_N; ++k) a[k] = f0 / KX14_BITS == k ? (uint_v)(1u << (f0 % KX14_BITS)) : (uint_v)0;
  } else {
    limb_v qi0, qi1, qi2, b0, b1, b2;
    kx_mont_inverse(q0, q1, q2, &qi0, &qi1, &qi2);
    kx_start_inverse((uint)-f0, q0, q1, q2, qi0, qi1, &b0, &b1, &b2);
    KX14_FN(kx14_from_words)(b0, b1, b2, a);
  }
  for (int i = (int)s - 1; i >= 0; --i) {
    KX14_FN(kx14_sqr)(a, q, qi);
    if ((l >> i) & 1) KX14_FN(kx14_dbl)(a, tq);
  }
  /* below 2q -> below q */
  KX14_FN(kx14_sub_if_ge)(a, q, a);
  KX14_FN(kx14_to_words)(a, x0, x1, x2);
}

/* 1 in the lanes where 2^-p mod q is 1, i.e. q divides 2^p - 1, else 0;
 * the plan is kx_plan's with rbits 14 KX14_N. */
KX14_POW_ATTR limb_v KX14_FN(kx14_divides)(uint s, int f0, uint l, limb_v q0, limb_v q1, limb_v q2)
{
  limb_v x0, x1, x2;
  KX14_UNIFORM(s);
  KX14_UNIFORM(f0);
  KX14_UNIFORM(l);
  KX14_FN(kx14_pow_minus)(s, f0, l, q0, q1, q2, &x0, &x1, &x2);
  const limb_v z = (x0 ^ (limb_v)1) | x1 | x2;
  return (limb_v)1 - ((z | ((limb_v)0 - z)) >> 63);
}

#undef KX14_FN
