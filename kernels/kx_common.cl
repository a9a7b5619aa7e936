/* Types and helpers shared by the trial-factoring kernels.
 *
 * Each work item covers VECTOR_SIZE candidates.  The arithmetic runs on
 * KX_LANES candidates at once: VECTOR_SIZE, or on CPU devices (x86-64 and
 * AArch64 targets) 16 for vector sizes 1, 2, 4 and 8 -- there the work
 * items of a work group run on one core one after the other and no two are
 * packed into one SIMD register, so the first item of each group of
 * KX_GROUP = 16 / VECTOR_SIZE tests the shares of the whole group, which
 * gives the core independent dependency chains to overlap, and the others
 * have nothing left to do.  -DKX_NO_PAIRS keeps one work item per share
 * everywhere (the tests build the device path that way on the CPU).
 *
 * Limbs are 32-bit values held in ulong lanes (limb_v): a 32 x 32 -> 64-bit
 * product of two such lanes is one unsigned multiply of the low halves, and
 * sums of a product and two limbs never overflow 64 bits, so carries are
 * plain shifts. */

#ifndef VECTOR_SIZE
#define VECTOR_SIZE 4
#endif

/* The number of residue classes of k, passed by the host with the build
 * options: a class holds k, k + KX_NUM_CLASSES, k + 2 * KX_NUM_CLASSES ... */
#ifndef KX_NUM_CLASSES
#error "KX_NUM_CLASSES (the class count) must come with the build options"
#endif

/* 16-lane vectors passed to functions the compiler does not inline draw
 * a note that the calling convention differs without AVX-512; every call
 * stays inside this program, so the note says nothing here. */
#ifdef __clang__
#pragma clang diagnostic ignored "-Wpsabi"
#endif

#if VECTOR_SIZE != 1 && VECTOR_SIZE != 2 && VECTOR_SIZE != 3 && VECTOR_SIZE != 4 && VECTOR_SIZE != 8 && \
    VECTOR_SIZE != 16
#error "VECTOR_SIZE must be 1, 2, 3, 4, 8 or 16"
#endif

/* A CPU device (PoCL's pthread device on x86-64 or AArch64) runs a work
 * group on one core, its work items one after the other or several in SIMD
 * lanes; several kernels take a different division of work there. */
#if defined(__x86_64__) || defined(__aarch64__)
#define KX_CPU_DEVICE 1
#else
#define KX_CPU_DEVICE 0
#endif

#if KX_CPU_DEVICE && !defined(KX_NO_PAIRS) && VECTOR_SIZE != 3 && VECTOR_SIZE != 16
#define KX_LANES 16
#define KX_GROUP (16 / VECTOR_SIZE)
#else
#define KX_LANES VECTOR_SIZE
#define KX_GROUP 1
#endif

/* CPU devices test candidates below 2^64 with the one-word core
 * (kx_core64s.cl); -DKX_NO_SCALAR64 keeps the limb cores for them. */
#if KX_CPU_DEVICE && !defined(KX_NO_SCALAR64)
#define KX_SCALAR64 1
#else
#define KX_SCALAR64 0
#endif

/* Devices without the one-word core, the GPUs, test candidates with the
 * cores of 14-bit limbs and 24-bit multiplies (kx_core14.cl). */
#define KX_CORE14 (!KX_SCALAR64)

/* Where the SIMD units multiply 64-bit lanes in one instruction (AVX-512DQ),
 * they test those candidates faster than the scalar multiplier, several
 * vectors at a time where a work item has that many (kx_core64v.cl).  With
 * AVX2 the low word of a 64-bit product takes three 32-bit multiplies, yet
 * on a Zen 5 core built for haswell the SIMD core tested 1.4 times the
 * candidates per second of the scalar one, whose widening multiplies issue
 * one per two cycles.  -DKX_NO_V64 keeps the scalar one-word core. */
#if KX_SCALAR64 && (defined(__AVX512DQ__) || (defined(__x86_64__) && defined(__AVX2__))) && !defined(KX_NO_V64)
#define KX_V64 1
#else
#define KX_V64 0
#endif

#define KX_CAT(a, b) a##b
#define KX_XCAT(a, b) KX_CAT(a, b)

#if KX_LANES == 1
typedef uint uint_v;
typedef ulong limb_v;
#define KX_TO_LIMB(x) convert_ulong(x)
#define KX_TO_UINT(x) convert_uint(x)
#define KX_LOAD(i, p) ((p)[i])
#define KX_STORE(x, i, p) ((p)[i] = (x))
#define KX_ANY(c) (c)
#else
typedef KX_XCAT(uint, KX_LANES) uint_v;
typedef KX_XCAT(ulong, KX_LANES) limb_v;
#define KX_TO_LIMB(x) KX_XCAT(convert_ulong, KX_LANES)(x)
#define KX_TO_UINT(x) KX_XCAT(convert_uint, KX_LANES)(x)
#define KX_LOAD(i, p) KX_XCAT(vload, KX_LANES)(i, p)
#define KX_STORE(x, i, p) KX_XCAT(vstore, KX_LANES)(x, i, p)
#define KX_ANY(c) any(c)
#endif
#define KX_STORE_LANES(x, out) KX_STORE(x, 0, out)

/* CPU devices with doubles test candidates from 2^64 to 2^72 with the
 * floating-point core (kx_core72f.cl); -DKX_NO_FP72 keeps the limb core
 * for them. */
#if KX_SCALAR64 && defined(cl_khr_fp64) && !defined(KX_NO_FP72)
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#define KX_FP72 1
#if KX_LANES == 1
typedef double dbl_v;
typedef int KX_CMP_T;
#define KX_TO_DBL(x) convert_double(x)
#define KX_CMP_TO_LIMB(c) ((limb_v)((c) != 0))
#else
typedef KX_XCAT(double, KX_LANES) dbl_v;
typedef KX_XCAT(long, KX_LANES) KX_CMP_T;
#define KX_TO_DBL(x) KX_XCAT(convert_double, KX_LANES)(x)
#define KX_CMP_TO_LIMB(c) (KX_TO_LIMB(c) & (limb_v)1)
#endif
#else
#define KX_FP72 0
#endif

/* x86-64 CPU devices test candidates from 2^64 to 2^72 with the 52-bit
 * limb core (kx_core72i.cl) instead of the floating-point core where the
 * CPU has AVX-512 IFMA and the compiler targets AVX-512 (F and VL: the
 * core's registers).  The compiler's target says IFMA itself
 * (__AVX512IFMA__), or the host does with -DKX_IFMA=1 where the CPU the
 * device runs on has it and the compiler's CPU model lacks it; a target
 * without AVX-512 (an AVX2 model such as haswell) keeps the floating-point
 * core whatever the host says.  -DKX_IFMA=0 keeps it everywhere. */
#if defined(KX_IFMA)
#define KX_IFMA_CPU KX_IFMA
#elif defined(__AVX512IFMA__)
#define KX_IFMA_CPU 1
#else
#define KX_IFMA_CPU 0
#endif
#if KX_SCALAR64 && defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512VL__) && KX_IFMA_CPU
#define KX_IFMA72 1
#else
#define KX_IFMA72 0
#endif

/* With -DKX_INT_LANES=1, x86-64 CPU devices whose compiler targets AVX2
 * but not AVX-512 test candidates from 2^64 to 2^72 with the core of 25-bit
 * limbs in integer lanes (kx_core72v.cl) in place of the floating-point
 * core.  On a Zen 5 core built for haswell the floating-point core tested
 * 1.10 to 1.20 times the candidates per second of the other.  LLVM's
 * models of other cores (llvm-mca on the loops PoCL builds) put the
 * integer-lane loop at 0.81-0.91 of the floating-point loop's cycles on
 * Zen 3, at 1.1 on Zen 2 and at 1.02-1.12 on Skylake: a form to be
 * measured on a Zen 3 (bench/README.md). */
#if KX_FP72 && !KX_IFMA72 && defined(__x86_64__) && defined(__AVX2__) && !defined(__AVX512F__) && \
    defined(KX_INT_LANES) && KX_INT_LANES
#define KX_INT72 1
#else
#define KX_INT72 0
#endif

/* With -DKX_HYBRID_CORES, CPU devices with the floating-point core but
 * without AVX-512 (AVX2) test runs of vectors below 2^72 with the
 * floating-point and a scalar core side by side (kx_core72h.cl).  On a
 * Zen 5 core with the kernels built for haswell it tested fewer candidates
 * per second than one core at a time (the one-word cores below 2^64, the
 * floating-point core above), so it is left to be tried elsewhere; where
 * it is built it takes the runs it can before the other cores. */
#if KX_FP72 && !KX_IFMA72 && !defined(__AVX512F__) && defined(__SIZEOF_INT128__) && defined(KX_HYBRID_CORES)
#define KX_HYBRID 1
#else
#define KX_HYBRID 0
#endif

/* On GPUs the trial helpers are inlined into every kernel whatever the
 * vector size, so that no call and its argument passing sit between a
 * kernel and its candidates (the cores themselves may be calls). */
#if KX_CPU_DEVICE
#define KX_GPU_INLINE
#else
#define KX_GPU_INLINE __attribute__((always_inline))
#endif

#define KX_M32 0xFFFFFFFFUL
#define KX_COMMA ,

/* The 32 x 32 -> 64-bit product of two limbs.  The masks let the compiler
 * see that only the low halves are set (values carried round a loop lose
 * that knowledge), so a vector multiply becomes one unsigned 32-bit
 * multiply per lane instead of a full 64-bit one. */
#define KX_MUL(a, b) (((a) & KX_M32) * ((b) & KX_M32))

/* Declares x of type T (32-bit lanes) as q^-1 mod 2^32 for odd q: Newton
 * from the 5 bits of 3q xor 2, whose three steps give 40 bits. */
#define KX_INVERSE32(T, x, q)  \
  T x = ((T)3 * (q)) ^ (T)2;   \
  x *= (T)2 - (q) * x;         \
  x *= (T)2 - (q) * x;         \
  x *= (T)2 - (q) * x

/* The argument formats of the host: k_base as 3 or 5 words and the
 * pre-init value as 8 words (structures, so that their sizes are exactly
 * 12, 20 and 32 bytes). */
typedef struct {
  uint d0, d1, d2;
} kx_k3_t;

typedef struct {
  uint d0, d1, d2, d3, d4;
} kx_k5_t;

typedef struct {
  uint d0, d1, d2, d3, d4, d5, d6, d7;
} kx_preinit_t;

/* The KX_LANES offsets of work item `item` of `items` (VECTOR_SIZE each) in
 * *n, and in *valid which of them to test; 0 for a work item that has
 * nothing to do (one after the first of its group). */
static inline int kx_item_offsets(size_t item, size_t items, __global const uint *tab, uint_v *n, uint_v *valid)
{
#if KX_GROUP > 1
  if (item % KX_GROUP) return 0;
  if (item + KX_GROUP <= items) {
    *n = KX_LOAD(item / KX_GROUP, tab);
    *valid = (uint_v)1;
    return 1;
  }
  /* the last group of a count that is no multiple of KX_GROUP tests the
   * shares it has */
  const size_t have = (items - item) * VECTOR_SIZE;
  uint e[KX_LANES], ok[KX_LANES];
  for (uint j = 0; j < KX_LANES; ++j) {
    ok[j] = j < have;
    e[j] = tab[item * VECTOR_SIZE + (ok[j] ? j : 0)];
  }
  *n = KX_LOAD(0, e);
  *valid = KX_LOAD(0, ok);
  return 1;
#else
  (void)items;
  *n = KX_LOAD(item, tab);
  *valid = (uint_v)1;
  return 1;
#endif
}

/* Piece widths of the result buffer. */
#define KX_PIECES_24 24
#define KX_PIECES_30 30
#define KX_PIECES_32 32

/* k_base as a 64-bit value from each family's limb format. */
static inline ulong kx_k_from_24bit(kx_k3_t k)
{
  return (ulong)k.d0 + ((ulong)k.d1 << 24) + ((ulong)k.d2 << 48);
}

static inline ulong kx_k_from_32bit(kx_k3_t k)
{
  return (ulong)k.d0 + ((ulong)k.d1 << 32);
}

static inline ulong kx_k_from_15bit(kx_k5_t k)
{
  return (ulong)k.d0 + ((ulong)k.d1 << 15) + ((ulong)k.d2 << 30) + ((ulong)k.d3 << 45) +
         ((ulong)k.d4 << 60);
}

/* q = 2 * k * p + 1 in three limbs (up to 97 bits) for k = k_base + KX_NUM_CLASSES * n.
 * Whatever q a kernel tests, it reports q only when q divides 2^p - 1. */
static inline void kx_make_q(uint p, ulong k_base, uint_v n, limb_v *q0, limb_v *q1, limb_v *q2)
{
  limb_v t = (limb_v)(k_base & KX_M32) + KX_TO_LIMB(n) * (limb_v)KX_NUM_CLASSES;
  limb_v k0 = t & KX_M32;
  limb_v k1 = (limb_v)(k_base >> 32) + (t >> 32);
  /* k1 may reach 2^32 only for k beyond 2^64, which no stage has. */
  limb_v kp0 = KX_MUL(k0, (limb_v)p);
  limb_v kp1 = KX_MUL(k1, (limb_v)p) + (kp0 >> 32);
  kp0 &= KX_M32;
  /* 2 * k * p + 1: the shift moves one bit up each limb; bit 0 is free. */
  *q0 = ((kp0 << 1) & KX_M32) | 1;
  *q1 = ((kp1 << 1) & KX_M32) | (kp0 >> 31);
  *q2 = kp1 >> 31;
}

/* -q^-1 mod 2^96 for odd q, as three limbs (mod 2^64 for q < 2^64 takes
 * the first two).  x = q0^-1 mod 2^32 by Newton (each step doubles the
 * correct bits, from the 5 bits of 3q xor 2); then each higher limb of the
 * inverse is the one that clears the next limb of q * inverse - 1. */
static inline void kx_mont_inverse(limb_v q0, limb_v q1, limb_v q2, limb_v *qi0, limb_v *qi1, limb_v *qi2)
{
  limb_v x = (((limb_v)3 * q0) ^ (limb_v)2) & KX_M32;
  x = KX_MUL(x, (limb_v)2 - KX_MUL(q0, x));
  x = KX_MUL(x, (limb_v)2 - KX_MUL(q0, x));
  x = KX_MUL(x, (limb_v)2 - KX_MUL(q0, x)) & KX_M32;
  /* q0 x = 1 + h 2^32; limb 1 of q (x + y 2^32) is h + q1 x + q0 y */
  limb_v e = KX_MUL(q0, x);
  limb_v g = KX_MUL(q1, x);
  limb_v y = KX_MUL((limb_v)0 - ((e >> 32) + g), x) & KX_M32;
  /* limb 2 of q (x + y 2^32), then z clears it */
  limb_v u = KX_MUL(q0, y);
  limb_v t = (e >> 32) + (g & KX_M32) + (u & KX_M32); /* low half 0 */
  limb_v w = (t >> 32) + (g >> 32) + (u >> 32) + KX_MUL(q1, y) + KX_MUL(q2, x);
  limb_v z = KX_MUL((limb_v)0 - w, x) & KX_M32;
  /* negate: x is odd, so no borrow runs past limb 0 */
  *qi0 = ((limb_v)0 - x) & KX_M32;
  *qi1 = KX_M32 - y;
  *qi2 = KX_M32 - z;
}

/* The exponent plan of 2^-p mod q with Montgomery squarings by R = 2^rbits.
 *
 * A Montgomery squaring maps a state 2^f (mod q) to 2^(2f - rbits) and a
 * doubling to 2^(f+1); with g = f - rbits the steps are g -> 2g and
 * g -> g + 1, ordinary left-to-right exponentiation.  Start at 2^f0 with
 * f0 = rbits - c, c = ceil((p + rbits) / 2^s), and take the bits of
 * L = c * 2^s - (p + rbits) from the top: then g ends at -(p + rbits), so
 * the state ends at 2^-p, which is 1 exactly when q divides 2^p - 1.  s is
 * the smallest shift with c <= rbits + 63, so -63 <= f0 < rbits / 2 - 31:
 * the start value is a power of two below q, or 2^-j for j <= 63, which
 * kx_start_inverse forms without a squaring.  The plan is the same for
 * every work item of a launch. */
static inline void kx_plan(uint p, uint rbits, uint *s, int *f0, uint *l)
{
  ulong n = (ulong)p + rbits;
  uint shift = 0;
  while (((n + (1UL << shift) - 1) >> shift) > rbits + 63) ++shift;
  ulong c = (n + (1UL << shift) - 1) >> shift;
  *s = shift;
  *f0 = (int)rbits - (int)c;
  *l = (uint)((c << shift) - n);
}

/* 2^-j mod q for 1 <= j <= 63 (below q): (1 + m q) / 2^j with
 * m = -q^-1 mod 2^j, the low j bits of (qi0, qi1). */
static inline void kx_start_inverse(uint j, limb_v q0, limb_v q1, limb_v q2, limb_v qi0, limb_v qi1,
                                    limb_v *a0, limb_v *a1, limb_v *a2)
{
  limb_v m0, m1;
  if (j <= 32) {
    m0 = qi0 & (limb_v)((1UL << j) - 1);
    m1 = (limb_v)0;
  } else {
    m0 = qi0;
    m1 = qi1 & (limb_v)((1UL << (j - 32)) - 1);
  }
  limb_v e00 = KX_MUL(m0, q0), e01 = KX_MUL(m0, q1), e02 = KX_MUL(m0, q2);
  limb_v e10 = KX_MUL(m1, q0), e11 = KX_MUL(m1, q1), e12 = KX_MUL(m1, q2);
  limb_v t = (limb_v)1 + (e00 & KX_M32);
  limb_v p0 = t & KX_M32;
  t = (t >> 32) + (e00 >> 32) + (e01 & KX_M32) + (e10 & KX_M32);
  limb_v p1 = t & KX_M32;
  t = (t >> 32) + (e01 >> 32) + (e10 >> 32) + (e02 & KX_M32) + (e11 & KX_M32);
  limb_v p2 = t & KX_M32;
  t = (t >> 32) + (e02 >> 32) + (e11 >> 32) + (e12 & KX_M32);
  limb_v p3 = t & KX_M32;
  limb_v p4 = (t >> 32) + (e12 >> 32);
  if (j >= 32) {
    p0 = p1;
    p1 = p2;
    p2 = p3;
    p3 = p4;
    j -= 32;
  }
  /* j is now 0 .. 31; a shift by 32 - 0 clears the 32-bit limb it moves */
  *a0 = ((p0 >> j) | (p1 << (32 - j))) & KX_M32;
  *a1 = ((p1 >> j) | (p2 << (32 - j))) & KX_M32;
  *a2 = ((p2 >> j) | (p3 << (32 - j))) & KX_M32;
}

/* The start value of kx_plan's exponentiation, below q: 2^f0 for f0 >= 0
 * (f0 is below 32 for every core), else 2^f0 = 2^-j by kx_start_inverse. */
static inline void kx_start_value(int f0, limb_v q0, limb_v q1, limb_v q2, limb_v qi0, limb_v qi1, limb_v *a0,
                                  limb_v *a1, limb_v *a2)
{
  if (f0 >= 0) {
    *a0 = (limb_v)(1UL << f0);
    *a1 = (limb_v)0;
    *a2 = (limb_v)0;
  } else {
    kx_start_inverse((uint)-f0, q0, q1, q2, qi0, qi1, a0, a1, a2);
  }
}

/* Adds one to the factor count and stores the pieces while fewer than ten
 * are stored. */
static inline void kx_report(__global uint *res, uint hi, uint mid, uint lo)
{
  uint slot = atomic_inc(&res[0]);
  if (slot < 10) {
    res[1 + 3 * slot] = hi;
    res[2 + 3 * slot] = mid;
    res[3 + 3 * slot] = lo;
  }
}

/* Reports q = (q0, q1, q2) in 24-, 30- or 32-bit pieces. */
static inline void kx_report_q(__global uint *res, uint pieces, uint q0, uint q1, uint q2)
{
  if (pieces == KX_PIECES_24)
    kx_report(res, (q1 >> 16) | (q2 << 16), ((q0 >> 24) | (q1 << 8)) & 0xFFFFFF, q0 & 0xFFFFFF);
  else if (pieces == KX_PIECES_30)
    kx_report(res, (q1 >> 28) | (q2 << 4), ((q0 >> 30) | (q1 << 2)) & 0x3FFFFFFF, q0 & 0x3FFFFFFF);
  else
    kx_report(res, q2, q1, q0);
}

/* Reports every lane of (q0, q1, q2) whose hit lane is set. */
static inline void kx_report_hits(__global uint *res, uint pieces, uint_v hit, limb_v q0, limb_v q1,
                                  limb_v q2)
{
  uint h[KX_LANES], a[KX_LANES], b[KX_LANES], c[KX_LANES];
  KX_STORE_LANES(hit, h);
  KX_STORE_LANES(KX_TO_UINT(q0), a);
  KX_STORE_LANES(KX_TO_UINT(q1), b);
  KX_STORE_LANES(KX_TO_UINT(q2), c);
  for (int i = 0; i < KX_LANES; ++i)
    if (h[i]) kx_report_q(res, pieces, a[i], b[i], c[i]);
}
