/* Device sieve kernels: CalcModularInverses, CalcBitToClear, SegSieve.
 *
 * A chunk of a class is a bit array: bit n (bit n % 32 of word n / 32)
 * stands for k = k_min + KX_NUM_CLASSES * n, q = 2 * k * exp + 1.  SegSieve
 * leaves a bit set when no sieve prime P other than q itself divides q.
 * The primes 2, 3, 5, 7, 11 are not sieved: they divide KX_NUM_CLASSES, so
 * the class choice already settles them.
 *
 * The tables the host writes are laid out as kx_gpusieve_layout.cl says.
 * CalcModularInverses puts -(2 KX_NUM_CLASSES exp)^-1 mod P into the kernel
 * word of each prime's pair in rowinfo, or GS_NEVER when P divides
 * 2 KX_NUM_CLASSES exp (P = exp).  CalcBitToClear writes the offset of
 * each prime into pinfo: the small primes' into words 5..53, the others
 * into the low bits of their thread's first word in their row.
 *
 * The host launches the per-prime kernels with rows + 1 work groups of
 * GS_THREADS: group g < rows takes row g, the last group the primes 0..53.
 *
 * SegSieve walks the rows in one order (gs_sieve) in either of two forms of
 * the sieving, the GPU form (kx_gpusieve_gpu.cl) or the CPU form
 * (kx_gpusieve_cpu.cl), picked below.  Every helper of the sieve is always
 * inlined: PoCL 3.1 loses hits when a helper that reaches a barrier stays a
 * call, and on a CPU device a serial helper left as a call makes the sieve
 * several times slower with many threads.
 */
#include "kx_gpusieve_layout.cl"


/* The small primes (indices 5..53) and (2^32 - 1) / P + 1 of each. */
__constant uint gs_small_prime[GS_SMALL_PRIMES] = {
    13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79,
    83, 89, 97, 101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157, 163,
    167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251};
__constant uint gs_small_recip[GS_SMALL_PRIMES] = {
    330382100u, 252645136u, 226050911u, 186737709u, 148102321u, 138547333u, 116080198u,
    104755300u, 99882961u, 91382283u, 81037119u, 72796056u, 70409300u, 64103990u,
    60492498u, 58835169u, 54366675u, 51746594u, 48258060u, 44278014u, 42524429u,
    41698712u, 40139882u, 39403370u, 38008561u, 33818641u, 32786010u, 31350127u,
    30899046u, 28825284u, 28443493u, 27356480u, 26349493u, 25718368u, 24826401u,
    23994231u, 23729102u, 22486740u, 22253717u, 21801865u, 21582751u, 20355296u,
    19259944u, 18920561u, 18755316u, 18433337u, 17970575u, 17821442u, 17111424u};

/* x mod p for x < 2^31, given a reciprocal within one unit of 2^32 / p
 * (I1 + 1 from above, I2 from below): the quotient is off by at most one. */
__attribute__((always_inline)) static inline uint gs_mod(uint x, uint p, uint recip)
{
  int r = (int)(x - mul_hi(x, recip) * p);
  if (r < 0) r += (int)p;
  if (r >= (int)p) r -= (int)p;
  return (uint)r;
}

/* a^-1 mod m for 0 < a < m < 2^31, gcd(a, m) = 1. */
__attribute__((always_inline)) static inline uint gs_mod_inverse(uint a, uint m)
{
  int t0 = 0, t1 = 1;
  uint r0 = m, r1 = a;
  while (r1 != 0) {
    uint q = r0 / r1;
    uint r2 = r0 - q * r1;
    int t2 = t0 - (int)q * t1;
    r0 = r1;
    r1 = r2;
    t0 = t1;
    t1 = t2;
  }
  return t0 < 0 ? (uint)(t0 + (int)m) : (uint)t0;
}

__attribute__((always_inline)) static inline int gs_is_prime(ulong q)
{
  if (q < 2) return 0;
  if (q % 2 == 0) return q == 2;
  for (ulong d = 3; d * d <= q; d += 2)
    if (q % d == 0) return 0;
  return 1;
}

/* Prime index handled by work item t of group g, or -1 when there is none;
 * *word gets the pinfo word of its offset and *mask the bits of that word
 * that are not the offset. */
__attribute__((always_inline)) static inline int gs_prime_slot(__global const uint *rowinfo, uint g, uint t, uint rows, uint *word,
                                uint *mask)
{
  if (g < rows) {
    uint per_thread = rowinfo[2 * GS_ROW_SLOTS + g];
    *word = rowinfo[g] / 4 + t;
    *mask = rowinfo[3 * GS_ROW_SLOTS + g];
    return (int)(rowinfo[GS_ROW_SLOTS + g] + per_thread * t);
  }
  if (t < GS_FIRST_SIEVE_PRIME || t >= GS_FIRST_ROW_PRIME) return -1;
  *word = t;
  *mask = 0;
  return (int)t;
}

/* Per exponent: the kernel word of every prime's pair. */
__kernel void __attribute__((reqd_work_group_size(GS_THREADS, 1, 1)))
CalcModularInverses(uint exponent, __global uint *rowinfo)
{
  uint rows = get_num_groups(0) - 1;
  uint word, mask;
  int i = gs_prime_slot(rowinfo, get_group_id(0), get_local_id(0), rows, &word, &mask);
  if (i < 0) return;
  uint p = rowinfo[GS_PAIRS + 2 * i];
  uint a = (uint)(((ulong)(exponent % p) * (2u * KX_NUM_CLASSES)) % p);
  rowinfo[GS_PAIRS + 2 * i + 1] = a == 0 ? GS_NEVER : p - gs_mod_inverse(a, p);
}

/* Per chunk: the offset of every prime in the chunk starting at k_min. */
__kernel void __attribute__((reqd_work_group_size(GS_THREADS, 1, 1)))
CalcBitToClear(uint exp, ulong k_min, __global const uint *rowinfo, __global uint *sieve_info)
{
  uint rows = get_num_groups(0) - 1;
  uint g = get_group_id(0), t = get_local_id(0);

  if (g == rows && t == GS_KEEP_BIT0_WORD) {
    /* q of bit 0 may itself be a sieve prime (only for k_min below about
     * 2^24 / (2 exp)); it must survive, its prime does not divide it
     * properly. */
    uint last = GS_FIRST_ROW_PRIME + GS_THREADS * rows - 1;
    ulong max_p = rowinfo[GS_PAIRS + 2 * last];
    uint keep = 0;
    if (k_min <= max_p / (2 * (ulong)exp)) {
      ulong q = 2 * (ulong)exp * k_min + 1;
      keep = q >= 13 && q <= max_p && gs_is_prime(q);
    }
    sieve_info[GS_KEEP_BIT0_WORD] = keep;
    return;
  }

  uint word, mask;
  int i = gs_prime_slot(rowinfo, g, t, rows, &word, &mask);
  if (i < 0) return;
  uint p = rowinfo[GS_PAIRS + 2 * i];
  uint inv = rowinfo[GS_PAIRS + 2 * i + 1];
  uint offset;
  if (inv == GS_NEVER) {
    offset = ~mask;
  } else {
    /* q(n) = (2 exp k_min + 1) + 2 KX_NUM_CLASSES exp n = 0 (mod p)
     * <=> n = (2 exp k_min + 1) * -(2 KX_NUM_CLASSES exp)^-1 (mod p) */
    ulong a = ((2 * (ulong)exp) % p) * (k_min % p) % p;
    a = (a + 1) % p;
    offset = (uint)(a * inv % p);
  }
  sieve_info[word] = (sieve_info[word] & mask) | offset;
}

/* A GPU clears the hits of a row in parallel, with atomic ands on local
 * memory.  A CPU device runs a work group on one core, its work items one
 * after the other or several in SIMD lanes; there the atomics cost a locked
 * instruction each and buy nothing, so a CPU device sieves from one work
 * item with explicit vectors.  -DGS_ATOMIC_CLEAR builds the GPU form
 * everywhere (the tests use it).
 *
 * Each form defines GS_GROUP_SEGMENTS, the segments one work group sieves,
 * and the steps of gs_sieve for work item t and the segment (GPU form) or
 * region (CPU form) from bit seg_start of the chunk on:
 *   gs_small_primes(seg, sieve_info, t, seg_start)     primes 13..251
 *   gs_group1_row(seg, sieve_info, at, t, seg_start)   a row of group 1
 *   gs_group2_row(seg, sieve_info, at, t, seg_start)   the row of group 2
 *   gs_packed_group(seg, sieve_info, &at, t, seg_start, per_thread, shift,
 *                   base_step)                         one of groups 3 to 5
 * where at is the pinfo word of the row (of the group's first row, and
 * gs_packed_group moves it past the group).  The CPU form sieves the small
 * primes and group 1 over parts of its region (GS_PART_BITS bits), and its
 * gs_small_primes takes local words for its patterns instead of t:
 *   gs_small_primes(seg, pattern, sieve_info, seg_start)
 * A form may define GS_LOCAL_EXTRA_WORDS, the local words it needs beside
 * its segments. */
#if KX_CPU_DEVICE && !defined(GS_ATOMIC_CLEAR)
#define GS_SERIAL 1
#include "kx_gpusieve_cpu.cl"
#else
#define GS_SERIAL 0
#include "kx_gpusieve_gpu.cl"
#endif
#ifndef GS_LOCAL_EXTRA_WORDS
#define GS_LOCAL_EXTRA_WORDS 0u
#endif

/* The packed group of rows first_row .. min(rows, end_row) - 1, when the
 * rows reach it, from pinfo word *at on; *at moves past it. */
__attribute__((always_inline)) static inline void gs_sieve_packed(__local uint *seg, __global const uint *sieve_info,
                                                                  uint *at, uint t, uint seg_start, uint rows,
                                                                  uint first_row, uint end_row, uint shift,
                                                                  uint base_step)
{
  if (rows > first_row)
    gs_packed_group(seg, sieve_info, at, t, seg_start, min(rows, end_row) - first_row, shift, base_step);
}

/* The sieve of a segment or region: the small primes, then the row groups
 * in the order of their rows in pinfo. */
__attribute__((always_inline)) static inline void gs_sieve(__local uint *seg, __global const uint *sieve_info, uint rows,
                                                           uint t, uint seg_start)
{
  uint at = GS_HEAD_WORDS;
  const uint group1 = min(rows, GS_GROUP2_ROW);
#if GS_SERIAL
  /* part by part (see kx_gpusieve_cpu.cl) */
  for (uint part = 0; part < GS_REGION_BITS; part += GS_PART_BITS) {
    __local uint *s = seg + part / 32;
    gs_small_primes(s, seg + GS_REGION_WORDS, sieve_info, seg_start + part);
    for (uint r = 0; r < group1; ++r) gs_group1_row(s, sieve_info, at + r * GS_GROUP1_ROW_WORDS, t, seg_start + part);
  }
  at += group1 * GS_GROUP1_ROW_WORDS;
#else
  gs_small_primes(seg, sieve_info, t, seg_start);
  for (uint r = 0; r < group1; ++r, at += GS_GROUP1_ROW_WORDS) gs_group1_row(seg, sieve_info, at, t, seg_start);
#endif
  if (rows > GS_GROUP2_ROW) {
    gs_group2_row(seg, sieve_info, at, t, seg_start);
    at += GS_FULL_ROW_WORDS;
  }
  gs_sieve_packed(seg, sieve_info, &at, t, seg_start, rows, GS_GROUP3_ROW, GS_GROUP4_ROW, GS_GROUP3_SHIFT,
                  GS_GROUP3_BASE_STEP);
  gs_sieve_packed(seg, sieve_info, &at, t, seg_start, rows, GS_GROUP4_ROW, GS_GROUP5_ROW, GS_GROUP4_SHIFT,
                  GS_GROUP4_BASE_STEP);
  gs_sieve_packed(seg, sieve_info, &at, t, seg_start, rows, GS_GROUP5_ROW, rows, GS_GROUP5_SHIFT,
                  GS_GROUP5_BASE_STEP);
}

/* Sieves segment get_group_id(0) (GS_SEGMENT_BITS bits) of the chunk's bit
 * array; in the CPU form the first group of each region sieves the whole
 * region. */
__kernel void __attribute__((reqd_work_group_size(GS_THREADS, 1, 1)))
SegSieve(__global uint *bit_array, __global const uint *sieve_info, uint rows)
{
  const uint t = get_local_id(0);
  const uint g = get_group_id(0);
  const uint seg_start = g * GS_SEGMENT_BITS;
  __local uint seg[GS_GROUP_SEGMENTS * GS_SEGMENT_WORDS + GS_LOCAL_EXTRA_WORDS];

#if GS_SERIAL
  if (g % GS_GROUP_SEGMENTS != 0) return; /* the whole group: no barrier is skipped by some */
  /* the region ends with the launch */
  const uint segments = min(GS_GROUP_SEGMENTS, (uint)get_num_groups(0) - g);
  if (t == 0) gs_sieve(seg, sieve_info, rows, t, seg_start);
#else
  const uint segments = 1;
  gs_sieve(seg, sieve_info, rows, t, seg_start);
#endif
  barrier(CLK_LOCAL_MEM_FENCE);

  if (seg_start == 0 && t == 0 && sieve_info[GS_KEEP_BIT0_WORD]) seg[0] |= 1u;
  __global uint *out = bit_array + g * GS_SEGMENT_WORDS;
#if GS_SERIAL
  /* in 16-word vectors from one work item: one item per word would walk
   * the region in steps of GS_THREADS words, each item after the other */
  if (t == 0)
    for (uint i = 0; i < segments * GS_SEGMENT_WORDS / 16; ++i) vstore16(vload16(i, seg), i, out);
#else
  for (uint i = t; i < segments * GS_SEGMENT_WORDS; i += GS_THREADS) out[i] = seg[i];
#endif
}
