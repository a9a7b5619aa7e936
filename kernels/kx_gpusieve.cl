/* Device sieve kernels: CalcModularInverses, CalcBitToClear, SegSieve.
 *
 * A chunk of a class is a bit array: bit n (bit n % 32 of word n / 32)
 * stands for k = k_min + 4620 * n, q = 2 * k * exp + 1.  SegSieve leaves a
 * bit set when no sieve prime P other than q itself divides q.  The primes
 * 2, 3, 5, 7, 11 are not sieved: they divide 4620, so the class choice
 * already settles them.
 *
 * Tables written by the host (layout in src/gpusieve/gpu_sieve_tables.h):
 *   rowinfo  per row: pinfo byte offset, prime index of thread 0, primes per
 *            thread, mask of the non-offset bits; then one pair per prime
 *            index i: (prime, kernel word).  CalcModularInverses puts
 *            -(9240 * exp)^-1 mod P into the kernel word, or GS_NEVER when
 *            P divides 9240 * exp (P = exp).
 *   pinfo    words 0..255: offsets of the primes 13..251 (indices 5..53)
 *            and, in word GS_KEEP_BIT0_WORD, 1 when bit 0 of the chunk is q
 *            equal to a sieve prime.  Then the rows of 256 threads; the low
 *            bits of each thread's first word in a row receive its prime's
 *            offset: the first n of the chunk with P | q(n).  An offset not
 *            below P means "never".
 *
 * The host launches the per-prime kernels with rows + 1 work groups of 256:
 * group g < rows takes row g, the last group the primes 0..53.
 */

#define GS_SEGMENT_BITS 65536u
#define GS_SEGMENT_WORDS 2048u
#define GS_ROW_SLOTS 4224u
#define GS_PAIRS 16896u
#define GS_FIRST_ROW_PRIME 54u
#define GS_SMALL_PRIMES 49u
#define GS_KEEP_BIT0_WORD 255u
#define GS_NEVER 0xFFFFFFFFu

/* The primes at indices 5..53 and (2^32 - 1) / P + 1 of each. */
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
  if (t < 5 || t >= GS_FIRST_ROW_PRIME) return -1;
  *word = t;
  *mask = 0;
  return (int)t;
}

/* Per exponent: the kernel word of every prime's pair. */
__kernel void __attribute__((reqd_work_group_size(256, 1, 1)))
CalcModularInverses(uint exponent, __global uint *rowinfo)
{
  uint rows = get_num_groups(0) - 1;
  uint word, mask;
  int i = gs_prime_slot(rowinfo, get_group_id(0), get_local_id(0), rows, &word, &mask);
  if (i < 0) return;
  uint p = rowinfo[GS_PAIRS + 2 * i];
  uint a = (uint)(((ulong)(exponent % p) * 9240u) % p);
  rowinfo[GS_PAIRS + 2 * i + 1] = a == 0 ? GS_NEVER : p - gs_mod_inverse(a, p);
}

/* Per chunk: the offset of every prime in the chunk starting at k_min. */
__kernel void __attribute__((reqd_work_group_size(256, 1, 1)))
CalcBitToClear(uint exp, ulong k_min, __global const uint *rowinfo, __global uint *sieve_info)
{
  uint rows = get_num_groups(0) - 1;
  uint g = get_group_id(0), t = get_local_id(0);

  if (g == rows && t == GS_KEEP_BIT0_WORD) {
    /* q of bit 0 may itself be a sieve prime (only for k_min below about
     * 2^24 / (2 exp)); it must survive, its prime does not divide it
     * properly. */
    uint last = GS_FIRST_ROW_PRIME + 256 * rows - 1;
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
    /* q(n) = (2 exp k_min + 1) + 9240 exp n = 0 (mod p)
     * <=> n = (2 exp k_min + 1) * -(9240 exp)^-1 (mod p) */
    ulong a = ((2 * (ulong)exp) % p) * (k_min % p) % p;
    a = (a + 1) % p;
    offset = (uint)(a * inv % p);
  }
  sieve_info[word] = (sieve_info[word] & mask) | offset;
}

/* Position in the segment of the first hit of prime p, given its chunk
 * offset; 0xFFFFFFFF for an offset that means "never".  Straight-line code,
 * so that a CPU device runs it for many work items at once. */
__attribute__((always_inline)) static inline uint gs_first_hit(uint seg_start, uint p, uint recip, uint offset)
{
  int r = (int)(seg_start - mul_hi(seg_start, recip) * p);
  r += r < 0 ? (int)p : 0;
  r -= r >= (int)p ? (int)p : 0;
  int d = (int)offset - r;
  d += d < 0 ? (int)p : 0;
  return offset >= p ? 0xFFFFFFFFu : (uint)d;
}

/* A GPU clears the hits of a row in parallel, with atomic ands on local
 * memory.  A CPU device runs a work group on one core, its work items one
 * after the other or several in SIMD lanes; there the atomics cost a locked
 * instruction each and buy nothing, so a CPU device sieves the whole
 * segment from one work item with explicit vectors (gs_serial_sieve).
 * -DGS_ATOMIC_CLEAR builds the GPU form everywhere (the tests use it). */
#if KX_CPU_DEVICE && !defined(GS_ATOMIC_CLEAR)
#define GS_SERIAL 1
#else
#define GS_SERIAL 0
#endif

/* In the CPU form the first group of every GS_REGION_SEGMENTS consecutive
 * segments sieves all of them at once and the others have nothing to do:
 * finding where a prime first hits costs as much as the hit itself for the
 * primes above 65536, and this way it is paid once per region. */
#ifndef GS_REGION_SEGMENTS
#define GS_REGION_SEGMENTS 4u
#endif
#define GS_REGION_BITS (GS_REGION_SEGMENTS * GS_SEGMENT_BITS)
#define GS_REGION_WORDS (GS_REGION_SEGMENTS * GS_SEGMENT_WORDS)

/* Every helper here is always inlined: PoCL 3.1 loses hits when a helper
 * that reaches a barrier stays a call, and on a CPU device a serial helper
 * left as a call makes the sieve several times slower with many threads.
 *
 * Clears every hit pos, pos + p, ... below the segment end of each work
 * item's prime p (pos 0xFFFFFFFF: none), between two barriers. */
__attribute__((always_inline)) static inline void gs_clear_runs(__local uint *seg, uint p, uint pos)
{
  barrier(CLK_LOCAL_MEM_FENCE);
  for (; pos < GS_SEGMENT_BITS; pos += p) atomic_and(&seg[pos >> 5], ~(1u << (pos & 31)));
  barrier(CLK_LOCAL_MEM_FENCE);
}

/* Clears each work item's single hit pos (none when not below the segment
 * end), between two barriers. */
__attribute__((always_inline)) static inline void gs_clear_hit(__local uint *seg, uint pos)
{
  barrier(CLK_LOCAL_MEM_FENCE);
  if (pos < GS_SEGMENT_BITS) atomic_and(&seg[pos >> 5], ~(1u << (pos & 31)));
  barrier(CLK_LOCAL_MEM_FENCE);
}

/* The rows of one of groups 3 to 5 (primes above 65536, at most one hit per
 * segment), starting at pinfo word *at: a full row, then per_thread - 1 rows
 * packed against a base prime that moves on every `step` rows. */
__attribute__((always_inline)) static inline void gs_sieve_packed_group(__local uint *seg,
                                                                        __global const uint *sieve_info, uint *at,
                                                                        uint t, uint seg_start, uint per_thread,
                                                                        uint shift, uint step)
{
  uint w = *at;
  uint base_p = sieve_info[w + 512 + t];
  uint base_recip = sieve_info[w + 256 + t];
  gs_clear_hit(seg, gs_first_hit(seg_start, base_p, base_recip, sieve_info[w + t]));
  w += 768;
  const uint offset_mask = (1u << shift) - 1;
  uint since_base = 0;
  for (uint j = 1; j < per_thread; ++j) {
    uint e = sieve_info[w + t];
    w += 256;
    uint p = base_p + 2 * ((e >> shift) & 127);
    uint recip = base_recip - (e >> (shift + 7));
    uint pos = gs_first_hit(seg_start, p, recip, e & offset_mask);
    if (++since_base == step) {
      since_base = 0;
      base_p = p;
      base_recip = recip;
    }
    gs_clear_hit(seg, pos);
  }
  *at = w;
}

/* The whole segment in the GPU form: every work item takes one prime of
 * each row. */
__attribute__((always_inline)) static inline void gs_sieve_parallel(__local uint *seg,
                                                                    __global const uint *sieve_info, uint rows,
                                                                    uint t, uint seg_start)
{
  /* Primes 13..251 hit every word: each work item builds its own eight
   * words (256 bits) without atomics. */
  {
    uint w[8];
    for (int j = 0; j < 8; ++j) w[j] = 0xFFFFFFFFu;
    const uint base = seg_start + 256 * t;
    for (uint i = 0; i < GS_SMALL_PRIMES; ++i) {
      uint p = gs_small_prime[i];
      uint offset = sieve_info[5 + i];
      if (offset >= p) continue;
      uint r = gs_mod(base, p, gs_small_recip[i]);
      uint pos = offset >= r ? offset - r : offset + p - r;
      for (; pos < 256; pos += p) w[pos >> 5] &= ~(1u << (pos & 31));
    }
    __local uint *own = seg + 8 * t;
    for (int j = 0; j < 8; ++j) own[j] = w[j];
  }

  /* Group 1: primes 257 .. 64513, packed with their offset in one word;
   * then group 2, one full row with primes on both sides of 65536. */
  uint at = 256;
  const uint group1 = rows < 25 ? rows : 25;
  for (uint r = 0; r < group1; ++r, at += 512) {
    uint e = sieve_info[at + t];
    gs_clear_runs(seg, e >> 16, gs_first_hit(seg_start, e >> 16, sieve_info[at + 256 + t], e & 0xFFFFu));
  }
  if (rows >= 26) {
    uint p = sieve_info[at + 512 + t];
    gs_clear_runs(seg, p, gs_first_hit(seg_start, p, sieve_info[at + 256 + t], sieve_info[at + t]));
    at += 768;
  }

  if (rows >= 27)
    gs_sieve_packed_group(seg, sieve_info, &at, t, seg_start, (rows < 48 ? rows : 48) - 26, 18, 3);
  if (rows >= 49)
    gs_sieve_packed_group(seg, sieve_info, &at, t, seg_start, (rows < 317 ? rows : 317) - 48, 20, 4);
  if (rows >= 318) gs_sieve_packed_group(seg, sieve_info, &at, t, seg_start, rows - 317, 24, 4);
}

/* The first hit of eight primes from r, the segment start minus an
 * estimate of its quotient by p times p (within one p of its remainder),
 * and their offsets; 0xFFFFFFFF where an offset says "never". */
__attribute__((always_inline)) static inline uint8 gs_hit_from_rem8(int8 r, uint8 p, uint8 offset)
{
  const int8 ps = as_int8(p);
  r += (r >> 31) & ps;
  r -= select((int8)0, ps, r >= ps);
  int8 d = as_int8(offset) - r;
  d += (d >> 31) & ps;
  return select(as_uint8(d), (uint8)0xFFFFFFFFu, offset >= p);
}

/* gs_first_hit for eight primes at once. */
__attribute__((always_inline)) static inline uint8 gs_first_hit8(uint seg_start, uint8 p, uint8 recip, uint8 offset)
{
  return gs_hit_from_rem8(as_int8((uint8)seg_start - mul_hi((uint8)seg_start, recip) * p), p, offset);
}

/* The most hits in the region of a prime not below any lane of p_min. */
__attribute__((always_inline)) static inline uint gs_region_hits(uint8 p_min)
{
  const uint4 m4 = min(p_min.lo, p_min.hi);
  const uint2 m2 = min(m4.lo, m4.hi);
  return GS_REGION_BITS / min(m2.x, m2.y) + 1;
}
/* Clears pos, pos + p, ... below the region end. */
__attribute__((always_inline)) static inline void gs_serial_run(__local uint *seg, uint pos, uint p)
{
  for (; pos < GS_REGION_BITS; pos += p) seg[pos >> 5] &= ~(1u << (pos & 31));
}

/* The same for each of eight primes (lanes taken out one by one, see
 * gs_serial_hits). */
__attribute__((always_inline)) static inline void gs_serial_runs(__local uint *seg, uint8 pos, uint8 p)
{
  gs_serial_run(seg, pos.s0, p.s0);
  gs_serial_run(seg, pos.s1, p.s1);
  gs_serial_run(seg, pos.s2, p.s2);
  gs_serial_run(seg, pos.s3, p.s3);
  gs_serial_run(seg, pos.s4, p.s4);
  gs_serial_run(seg, pos.s5, p.s5);
  gs_serial_run(seg, pos.s6, p.s6);
  gs_serial_run(seg, pos.s7, p.s7);
}

/* Clears the single hit pos of each of eight primes, where pos is below the
 * region end.  Without a branch (a prime above 65536 hits a segment with a
 * chance below one in four, at random): a miss ands ~0 into a word picked by
 * its position, so that misses do not chain on one word.  The lanes are
 * taken out of the vectors one by one: stored to memory and read back as
 * scalars they would wait for the store every time. */
__attribute__((always_inline)) static inline void gs_serial_hits(__local uint *seg, uint8 pos)
{
  const uint8 word = (pos >> 5) & (GS_REGION_WORDS - 1);
  const uint8 mask = ~(as_uint8(pos < GS_REGION_BITS) & ((uint8)1 << (pos & 31)));
  seg[word.s0] &= mask.s0;
  seg[word.s1] &= mask.s1;
  seg[word.s2] &= mask.s2;
  seg[word.s3] &= mask.s3;
  seg[word.s4] &= mask.s4;
  seg[word.s5] &= mask.s5;
  seg[word.s6] &= mask.s6;
  seg[word.s7] &= mask.s7;
}

/* Clears pos, pos + p, ... below the region end (pos from gs_first_hit8)
 * for eight primes that hit the region at most n times each.  Where n is
 * small, n steps for all eight at once, a miss handled as in
 * gs_serial_hits: a loop per prime would end at a branch that cannot be
 * predicted, for every prime.  Always inlined: it runs for every eight
 * primes of a row. */
__attribute__((always_inline)) static inline void gs_serial_row_hits(__local uint *seg, uint8 pos, uint8 p, uint n)
{
  if (n > 16) {
    gs_serial_runs(seg, pos, p);
    return;
  }
  pos = min(pos, (uint8)0x80000000u); /* "never" stays far beyond the end */
  for (uint i = 0; i < n; ++i, pos += p) gs_serial_hits(seg, pos);
}

/* Primes 13..251 in the CPU form, eight words at a time: a prime whose
 * first hit in a word is bit d clears its pattern shifted by d.  Writes
 * every word of the region. */
__attribute__((always_inline)) static inline void gs_serial_small(__local uint *seg, __global const uint *sieve_info, uint seg_start)
{
  uint first[GS_SMALL_PRIMES], pattern[GS_SMALL_PRIMES], block_step[GS_SMALL_PRIMES];
  uint word_shift[8 * GS_SMALL_PRIMES];
  for (uint i = 0; i < GS_SMALL_PRIMES; ++i) {
    const uint p = gs_small_prime[i], offset = sieve_info[5 + i];
    const uint r = gs_mod(seg_start, p, gs_small_recip[i]);
    first[i] = offset >= r ? offset - r : offset + p - r; /* below p where offset is */
    /* bits 0, p and 2p of a word, for P >= 13 */
    pattern[i] = offset >= p ? 0 : 1u | (p < 32 ? 1u << p : 0) | (2 * p < 32 ? 1u << (2 * p) : 0);
    block_step[i] = gs_mod(256, p, gs_small_recip[i]);
    uint c = 0;
    for (uint j = 0; j < 8; ++j) {
      word_shift[8 * i + j] = c;
      c += 32;
      while (c >= p) c -= p;
    }
  }
  for (uint b = 0; b < GS_REGION_WORDS / 8; ++b) {
    uint8 w = (uint8)0xFFFFFFFFu;
    for (uint i = 0; i < GS_SMALL_PRIMES; ++i) {
      const int p = (int)gs_small_prime[i];
      /* first hit in each of the eight words */
      int8 d = (int8)(int)first[i] - as_int8(vload8(i, word_shift));
      d += (d >> 31) & (int8)p;
      w &= ~select((uint8)0, (uint8)pattern[i] << as_uint8(d), d < 32);
      const int n = (int)first[i] - (int)block_step[i];
      first[i] = (uint)(n < 0 ? n + p : n);
    }
    vstore8(w, b, seg);
  }
}

/* One of groups 3 to 5 in the CPU form, row by row, eight thread columns
 * at a time; see gs_sieve_packed_group.  For these primes (above 65536)
 * the reciprocal is below 2^16, so mul_hi(seg_start, recip) is
 * (seg_start / 65536 * recip) / 65536 without overflow. */
__attribute__((always_inline)) static inline uint8 gs_first_hit8_large(uint segment, uint8 p, uint8 recip, uint8 offset)
{
  return gs_hit_from_rem8(as_int8((uint8)(segment << 16) - (((uint8)segment * recip) >> 16) * p), p, offset);
}

/* The hits in the region of the 256 primes of one row: each prime hits it
 * at most n times, n from the row's smallest prime. */
__attribute__((always_inline)) static inline void gs_serial_packed_row(__local uint *seg, uint segment, const uint8 *p, const uint8 *recip,
                                        const uint8 *offset)
{
  uint8 p_min = p[0];
  for (uint c = 1; c < 32; ++c) p_min = min(p_min, p[c]);
  const uint n = gs_region_hits(p_min);
  for (uint c = 0; c < 32; ++c)
    gs_serial_row_hits(seg, gs_first_hit8_large(segment, p[c], recip[c], offset[c]), p[c], n);
}

__attribute__((always_inline)) static inline void gs_serial_packed_group(__local uint *seg, __global const uint *sieve_info, uint *at,
                                          uint segment, uint per_thread, uint shift, uint step)
{
  const uint offset_mask = (1u << shift) - 1;
  uint8 base_p[32], base_recip[32], p[32], recip[32], offset[32];
  __global const uint *w = sieve_info + *at;
  for (uint c = 0; c < 32; ++c) {
    base_p[c] = vload8(c, w + 512);
    base_recip[c] = vload8(c, w + 256);
    offset[c] = vload8(c, w);
  }
  gs_serial_packed_row(seg, segment, base_p, base_recip, offset);
  w += 768;
  for (uint j = 1; j < per_thread; ++j, w += 256) {
    const bool new_base = j % step == 0;
    for (uint c = 0; c < 32; ++c) {
      const uint8 e = vload8(c, w);
      p[c] = base_p[c] + 2 * ((e >> shift) & 127);
      recip[c] = base_recip[c] - (e >> (shift + 7));
      offset[c] = e & offset_mask;
      if (new_base) {
        base_p[c] = p[c];
        base_recip[c] = recip[c];
      }
    }
    gs_serial_packed_row(seg, segment, p, recip, offset);
  }
  *at += 768 + 256 * (per_thread - 1);
}

/* The whole region from seg_start on in the CPU form, from one work item. */
__attribute__((always_inline)) static inline void gs_serial_sieve(__local uint *seg, __global const uint *sieve_info, uint rows, uint seg_start)
{
  gs_serial_small(seg, sieve_info, seg_start);

  uint at = 256;
  const uint group1 = rows < 25 ? rows : 25;
  for (uint r = 0; r < group1; ++r, at += 512) {
    uint8 p_min = (uint8)0xFFFFFFFFu;
    for (uint c = 0; c < 256; c += 8) p_min = min(p_min, vload8(0, sieve_info + at + c) >> 16);
    const uint n = gs_region_hits(p_min);
    for (uint c = 0; c < 256; c += 8) {
      const uint8 e = vload8(0, sieve_info + at + c);
      const uint8 p = e >> 16;
      gs_serial_row_hits(seg, gs_first_hit8(seg_start, p, vload8(0, sieve_info + at + 256 + c), e & 0xFFFFu), p,
                         n);
    }
  }
  if (rows >= 26) {
    uint8 p_min = (uint8)0xFFFFFFFFu;
    for (uint c = 0; c < 256; c += 8) p_min = min(p_min, vload8(0, sieve_info + at + 512 + c));
    const uint n = gs_region_hits(p_min);
    for (uint c = 0; c < 256; c += 8) {
      const uint8 p = vload8(0, sieve_info + at + 512 + c);
      gs_serial_row_hits(
          seg, gs_first_hit8(seg_start, p, vload8(0, sieve_info + at + 256 + c), vload8(0, sieve_info + at + c)), p, n);
    }
    at += 768;
  }

  const uint segment = seg_start / GS_SEGMENT_BITS;
  if (rows >= 27) gs_serial_packed_group(seg, sieve_info, &at, segment, (rows < 48 ? rows : 48) - 26, 18, 3);
  if (rows >= 49) gs_serial_packed_group(seg, sieve_info, &at, segment, (rows < 317 ? rows : 317) - 48, 20, 4);
  if (rows >= 318) gs_serial_packed_group(seg, sieve_info, &at, segment, rows - 317, 24, 4);
}

/* Sieves segment get_group_id(0) (65536 bits) of the chunk's bit array; in
 * the CPU form the first group of each region sieves the whole region. */
__kernel void __attribute__((reqd_work_group_size(256, 1, 1)))
SegSieve(__global uint *bit_array, __global const uint *sieve_info, uint rows)
{
  const uint t = get_local_id(0);
  const uint g = get_group_id(0);
  const uint seg_start = g * GS_SEGMENT_BITS;

#if GS_SERIAL
  __local uint seg[GS_REGION_WORDS];
  if (g % GS_REGION_SEGMENTS != 0) return; /* the whole group: no barrier is skipped by some */
  /* the region ends with the launch */
  const uint segments = min(GS_REGION_SEGMENTS, (uint)get_num_groups(0) - g);
  if (t == 0) gs_serial_sieve(seg, sieve_info, rows, seg_start);
#else
  __local uint seg[GS_SEGMENT_WORDS];
  const uint segments = 1;
  gs_sieve_parallel(seg, sieve_info, rows, t, seg_start);
#endif
  barrier(CLK_LOCAL_MEM_FENCE);

  if (seg_start == 0 && t == 0 && sieve_info[GS_KEEP_BIT0_WORD]) seg[0] |= 1u;
  __global uint *out = bit_array + g * GS_SEGMENT_WORDS;
  for (uint i = t; i < segments * GS_SEGMENT_WORDS; i += 256) out[i] = seg[i];
}
