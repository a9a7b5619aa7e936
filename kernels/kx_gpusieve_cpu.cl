/* The CPU form of the device sieve's steps (see kx_gpusieve.cl): work item
 * 0 of a group sieves a whole region alone, eight primes at a time in
 * explicit vectors, without atomics or barriers.
 *
 * The first group of every GS_REGION_SEGMENTS consecutive segments sieves
 * all of them at once and the others have nothing to do: finding where a
 * prime first hits costs as much as the hit itself for the primes above
 * 65536, and this way it is paid once per region.  The small primes and
 * group 1, whose hits are dense, may sieve a region part by part
 * (GS_PART_SEGMENTS segments, see gs_sieve), so that a region can be larger
 * than the first-level data cache while they work in it.  On a Zen 5 core
 * one part of 4 segments (32 KB) as the whole region was fastest: larger
 * regions lose more in the scattered clears of the large primes than they
 * save in first hits. */
#ifndef GS_REGION_SEGMENTS
#define GS_REGION_SEGMENTS 4u
#endif
#ifndef GS_PART_SEGMENTS
#define GS_PART_SEGMENTS GS_REGION_SEGMENTS
#endif
#if GS_REGION_SEGMENTS % GS_PART_SEGMENTS != 0
#error "a region must be whole parts"
#endif
#define GS_REGION_BITS (GS_REGION_SEGMENTS * GS_SEGMENT_BITS)
#define GS_REGION_WORDS (GS_REGION_SEGMENTS * GS_SEGMENT_WORDS)
#define GS_PART_BITS (GS_PART_SEGMENTS * GS_SEGMENT_BITS)
#define GS_PART_WORDS (GS_PART_SEGMENTS * GS_SEGMENT_WORDS)
#define GS_GROUP_SEGMENTS GS_REGION_SEGMENTS
/* Words of local memory beyond the region (the small primes' patterns). */
#define GS_LOCAL_EXTRA_WORDS GS_SMALL_PATTERN_WORDS
/* The sum of P + 16 over the small primes (6837), rounded up to 16 words. */
#define GS_SMALL_PATTERN_WORDS 6848u
/* uint8 columns of a row. */
#define GS_COLUMNS (GS_THREADS / 8)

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

/* Position in the region of the first hit of each of eight primes, given
 * their chunk offsets. */
__attribute__((always_inline)) static inline uint8 gs_first_hit8(uint seg_start, uint8 p, uint8 recip, uint8 offset)
{
  return gs_hit_from_rem8(as_int8((uint8)seg_start - mul_hi((uint8)seg_start, recip) * p), p, offset);
}

/* The span helpers below sieve seg over bits 0 .. bits - 1, bits the
 * region's or a part's (a power of two). */

/* The most hits in bits positions of a prime not below any lane of p_min. */
__attribute__((always_inline)) static inline uint gs_span_hits(uint8 p_min, uint bits)
{
  const uint4 m4 = min(p_min.lo, p_min.hi);
  const uint2 m2 = min(m4.lo, m4.hi);
  return bits / min(m2.x, m2.y) + 1;
}
/* Clears pos, pos + p, ... below bits, four hits per step and the last
 * up to three without a branch (a miss ands ~0 into the region's last
 * word): a loop of one hit per step ends at a branch that cannot be
 * predicted after as many steps. */
__attribute__((always_inline)) static inline void gs_serial_run(__local uint *seg, uint pos, uint p, uint bits)
{
  pos = min(pos, 0x80000000u); /* "never" stays far beyond the end */
  for (; pos + 3 * p < bits; pos += 4 * p) {
    const uint a = pos + p, b = pos + 2 * p, c = pos + 3 * p;
    seg[pos >> 5] &= ~(1u << (pos & 31));
    seg[a >> 5] &= ~(1u << (a & 31));
    seg[b >> 5] &= ~(1u << (b & 31));
    seg[c >> 5] &= ~(1u << (c & 31));
  }
  for (uint i = 0; i < 3; ++i, pos += p) seg[min(pos, bits - 1) >> 5] &= ~((uint)(pos < bits) << (pos & 31));
}

/* The same for each of eight primes (lanes taken out one by one, see
 * gs_serial_hits). */
__attribute__((always_inline)) static inline void gs_serial_runs(__local uint *seg, uint8 pos, uint8 p, uint bits)
{
  gs_serial_run(seg, pos.s0, p.s0, bits);
  gs_serial_run(seg, pos.s1, p.s1, bits);
  gs_serial_run(seg, pos.s2, p.s2, bits);
  gs_serial_run(seg, pos.s3, p.s3, bits);
  gs_serial_run(seg, pos.s4, p.s4, bits);
  gs_serial_run(seg, pos.s5, p.s5, bits);
  gs_serial_run(seg, pos.s6, p.s6, bits);
  gs_serial_run(seg, pos.s7, p.s7, bits);
}

/* Clears the single hit pos of each of eight primes, where pos is below
 * bits.  Without a branch (a prime above 65536 hits a segment with a
 * chance below one in four, at random): a miss ands ~0 into a word picked by
 * its position, so that misses do not chain on one word.  The lanes are
 * taken out of the vectors one by one: stored to memory and read back as
 * scalars they would wait for the store every time. */
__attribute__((always_inline)) static inline void gs_serial_hits(__local uint *seg, uint8 pos, uint bits)
{
  const uint8 word = (pos >> 5) & (bits / 32 - 1);
  const uint8 mask = ~(as_uint8(pos < bits) & ((uint8)1 << (pos & 31)));
  seg[word.s0] &= mask.s0;
  seg[word.s1] &= mask.s1;
  seg[word.s2] &= mask.s2;
  seg[word.s3] &= mask.s3;
  seg[word.s4] &= mask.s4;
  seg[word.s5] &= mask.s5;
  seg[word.s6] &= mask.s6;
  seg[word.s7] &= mask.s7;
}

/* Clears pos, pos + p, ... below bits (pos from gs_first_hit8)
 * for eight primes that hit there at most n times each.  Where n is
 * small, n steps for all eight at once, a miss handled as in
 * gs_serial_hits: a loop per prime would end at a branch that cannot be
 * predicted, for every prime. */
__attribute__((always_inline)) static inline void gs_serial_row_hits(__local uint *seg, uint8 pos, uint8 p, uint n,
                                                                    uint bits)
{
  if (n > 16) {
    gs_serial_runs(seg, pos, p, bits);
    return;
  }
  pos = min(pos, (uint8)0x80000000u); /* "never" stays far beyond the end */
  for (uint i = 0; i < n; ++i, pos += p) gs_serial_hits(seg, pos, bits);
}

/* Primes 13..251 over a part, by patterns.  Bit n of a part is a hit of P
 * exactly when bit n + 32 P is, so P's hits repeat every P words: the
 * pattern of P is the P + 16 words from the part's start with P's hits
 * cleared, and block b of 16 words is the pattern from word 16 b mod P on.
 * The primes go over the part in passes of GS_SMALL_PASS, the first pass
 * writes every word.  Building the patterns costs some 6900 words and 2000
 * hits per part, applying them 16 words per vector and pass.  pattern has
 * GS_SMALL_PATTERN_WORDS words of local memory (a private array would be
 * kept for every work item of the group). */
#define GS_SMALL_PASS 7u
#if GS_SMALL_PRIMES % GS_SMALL_PASS != 0
#error "the small primes must fill the passes"
#endif

__attribute__((always_inline)) static inline void gs_small_primes(__local uint *seg, __local uint *pattern,
                                                                  __global const uint *sieve_info, uint seg_start)
{
  for (uint i = 0; i < GS_SMALL_PATTERN_WORDS / 16; ++i) vstore16((uint16)0xFFFFFFFFu, i, pattern);
  uint at = 0;
  for (uint i = 0; i < GS_SMALL_PRIMES; ++i) {
    const uint p = gs_small_prime[i], offset = sieve_info[GS_FIRST_SIEVE_PRIME + i];
    const uint r = gs_mod(seg_start, p, gs_small_recip[i]);
    if (offset < p) { /* not "never" */
      const uint end = 32 * (p + 16);
      for (uint pos = offset >= r ? offset - r : offset + p - r; pos < end; pos += p)
        pattern[at + (pos >> 5)] &= ~(1u << (pos & 31));
    }
    at += p + 16;
  }
  at = 0;
  for (uint i = 0; i < GS_SMALL_PRIMES; i += GS_SMALL_PASS) {
    uint base[GS_SMALL_PASS], p[GS_SMALL_PASS], step[GS_SMALL_PASS], m[GS_SMALL_PASS];
#pragma unroll
    for (uint k = 0; k < GS_SMALL_PASS; ++k) {
      p[k] = gs_small_prime[i + k];
      base[k] = at;
      step[k] = 16 % p[k];
      m[k] = 0;
      at += p[k] + 16;
    }
    for (uint b = 0; b < GS_PART_WORDS / 16; ++b) {
      uint16 w = i == 0 ? (uint16)0xFFFFFFFFu : vload16(b, seg);
#pragma unroll
      for (uint k = 0; k < GS_SMALL_PASS; ++k) {
        w &= vload16(0, pattern + base[k] + m[k]);
        m[k] += step[k];
        if (m[k] >= p[k]) m[k] -= p[k];
      }
      vstore16(w, b, seg);
    }
  }
}

/* A row of group 1 over a part, the prime and its offset in one word. */
__attribute__((always_inline)) static inline void gs_group1_row(__local uint *seg, __global const uint *sieve_info,
                                                                uint at, uint t, uint seg_start)
{
  uint8 p_min = (uint8)0xFFFFFFFFu;
  for (uint c = 0; c < GS_THREADS; c += 8) p_min = min(p_min, vload8(0, sieve_info + at + c) >> GS_GROUP1_SHIFT);
  const uint n = gs_span_hits(p_min, GS_PART_BITS);
  for (uint c = 0; c < GS_THREADS; c += 8) {
    const uint8 e = vload8(0, sieve_info + at + c);
    const uint8 p = e >> GS_GROUP1_SHIFT;
    gs_serial_row_hits(seg,
                       gs_first_hit8(seg_start, p, vload8(0, sieve_info + at + GS_THREADS + c),
                                     e & ((1u << GS_GROUP1_SHIFT) - 1)),
                       p, n, GS_PART_BITS);
  }
}

/* The row of group 2, a full row. */
__attribute__((always_inline)) static inline void gs_group2_row(__local uint *seg, __global const uint *sieve_info,
                                                                uint at, uint t, uint seg_start)
{
  uint8 p_min = (uint8)0xFFFFFFFFu;
  for (uint c = 0; c < GS_THREADS; c += 8) p_min = min(p_min, vload8(0, sieve_info + at + 2 * GS_THREADS + c));
  const uint n = gs_span_hits(p_min, GS_REGION_BITS);
  for (uint c = 0; c < GS_THREADS; c += 8) {
    const uint8 p = vload8(0, sieve_info + at + 2 * GS_THREADS + c);
    gs_serial_row_hits(seg,
                       gs_first_hit8(seg_start, p, vload8(0, sieve_info + at + GS_THREADS + c),
                                     vload8(0, sieve_info + at + c)),
                       p, n, GS_REGION_BITS);
  }
}

/* For the primes of groups 3 to 5 (above 65536) the reciprocal is below
 * 2^16, so mul_hi(seg_start, recip) is (seg_start / 65536 * recip) / 65536
 * without overflow. */
__attribute__((always_inline)) static inline uint8 gs_first_hit8_large(uint segment, uint8 p, uint8 recip, uint8 offset)
{
  return gs_hit_from_rem8(as_int8((uint8)(segment << 16) - (((uint8)segment * recip) >> 16) * p), p, offset);
}

/* The hits in the region of the primes of one row of groups 3 to 5: each
 * prime hits it at most n times, n from the row's smallest prime. */
__attribute__((always_inline)) static inline void gs_serial_packed_row(__local uint *seg, uint segment, const uint8 *p,
                                                                       const uint8 *recip, const uint8 *offset)
{
  uint8 p_min = p[0];
  for (uint c = 1; c < GS_COLUMNS; ++c) p_min = min(p_min, p[c]);
  const uint n = gs_span_hits(p_min, GS_REGION_BITS);
  for (uint c = 0; c < GS_COLUMNS; ++c)
    gs_serial_row_hits(seg, gs_first_hit8_large(segment, p[c], recip[c], offset[c]), p[c], n, GS_REGION_BITS);
}

/* One of groups 3 to 5, row by row, eight thread columns at a time: the
 * full row, then the packed rows decoded against their base primes. */
__attribute__((always_inline)) static inline void gs_packed_group(__local uint *seg, __global const uint *sieve_info,
                                                                  uint *at, uint t, uint seg_start, uint per_thread,
                                                                  uint shift, uint base_step)
{
  const uint segment = seg_start / GS_SEGMENT_BITS;
  const uint offset_mask = (1u << shift) - 1;
  uint8 base_p[GS_COLUMNS], base_recip[GS_COLUMNS], p[GS_COLUMNS], recip[GS_COLUMNS], offset[GS_COLUMNS];
  __global const uint *w = sieve_info + *at;
  for (uint c = 0; c < GS_COLUMNS; ++c) {
    base_p[c] = vload8(c, w + 2 * GS_THREADS);
    base_recip[c] = vload8(c, w + GS_THREADS);
    offset[c] = vload8(c, w);
  }
  gs_serial_packed_row(seg, segment, base_p, base_recip, offset);
  w += GS_FULL_ROW_WORDS;
  for (uint j = 1; j < per_thread; ++j, w += GS_PACKED_ROW_WORDS) {
    const bool new_base = j % base_step == 0;
    for (uint c = 0; c < GS_COLUMNS; ++c) {
      const uint8 e = vload8(c, w);
      p[c] = base_p[c] + 2 * ((e >> shift) & GS_PACK_GAP_MASK);
      recip[c] = base_recip[c] - (e >> (shift + GS_PACK_GAP_BITS));
      offset[c] = e & offset_mask;
      if (new_base) {
        base_p[c] = p[c];
        base_recip[c] = recip[c];
      }
    }
    gs_serial_packed_row(seg, segment, p, recip, offset);
  }
  *at += GS_FULL_ROW_WORDS + GS_PACKED_ROW_WORDS * (per_thread - 1);
}
