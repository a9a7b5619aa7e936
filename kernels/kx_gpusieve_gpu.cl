/* The GPU form of the device sieve's steps (see kx_gpusieve.cl): every
 * work item of a group takes one prime of each row and clears its hits in
 * the group's segment with atomic ands on local memory, between barriers. */

#define GS_GROUP_SEGMENTS 1u
/* Words of the segment that each work item builds for the small primes. */
#define GS_ITEM_WORDS (GS_SEGMENT_WORDS / GS_THREADS)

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

/* Clears every hit pos, pos + p, ... below the segment end of each work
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

/* Primes 13..251 hit every word: each work item builds its own
 * GS_ITEM_WORDS words without atomics. */
__attribute__((always_inline)) static inline void gs_small_primes(__local uint *seg, __global const uint *sieve_info,
                                                                  uint t, uint seg_start)
{
  uint w[GS_ITEM_WORDS];
  for (int j = 0; j < GS_ITEM_WORDS; ++j) w[j] = 0xFFFFFFFFu;
  const uint base = seg_start + 32 * GS_ITEM_WORDS * t;
  for (uint i = 0; i < GS_SMALL_PRIMES; ++i) {
    uint p = gs_small_prime[i];
    uint offset = sieve_info[GS_FIRST_SIEVE_PRIME + i];
    if (offset >= p) continue;
    uint r = gs_mod(base, p, gs_small_recip[i]);
    uint pos = offset >= r ? offset - r : offset + p - r;
    for (; pos < 32 * GS_ITEM_WORDS; pos += p) w[pos >> 5] &= ~(1u << (pos & 31));
  }
  __local uint *own = seg + GS_ITEM_WORDS * t;
  for (int j = 0; j < GS_ITEM_WORDS; ++j) own[j] = w[j];
}

/* Group 1: primes 257 .. 64513, packed with their offset in one word. */
__attribute__((always_inline)) static inline void gs_group1_row(__local uint *seg, __global const uint *sieve_info,
                                                                uint at, uint t, uint seg_start)
{
  uint e = sieve_info[at + t];
  gs_clear_runs(seg, e >> GS_GROUP1_SHIFT,
                gs_first_hit(seg_start, e >> GS_GROUP1_SHIFT, sieve_info[at + GS_THREADS + t],
                             e & ((1u << GS_GROUP1_SHIFT) - 1)));
}

/* Group 2: one full row with primes on both sides of 65536. */
__attribute__((always_inline)) static inline void gs_group2_row(__local uint *seg, __global const uint *sieve_info,
                                                                uint at, uint t, uint seg_start)
{
  uint p = sieve_info[at + 2 * GS_THREADS + t];
  gs_clear_runs(seg, p, gs_first_hit(seg_start, p, sieve_info[at + GS_THREADS + t], sieve_info[at + t]));
}

/* One of groups 3 to 5 (primes above 65536, at most one hit per segment):
 * a full row, then per_thread - 1 rows packed against a base prime that
 * moves on every base_step rows. */
__attribute__((always_inline)) static inline void gs_packed_group(__local uint *seg, __global const uint *sieve_info,
                                                                  uint *at, uint t, uint seg_start, uint per_thread,
                                                                  uint shift, uint base_step)
{
  uint w = *at;
  uint base_p = sieve_info[w + 2 * GS_THREADS + t];
  uint base_recip = sieve_info[w + GS_THREADS + t];
  gs_clear_hit(seg, gs_first_hit(seg_start, base_p, base_recip, sieve_info[w + t]));
  w += GS_FULL_ROW_WORDS;
  const uint offset_mask = (1u << shift) - 1;
  uint since_base = 0;
  for (uint j = 1; j < per_thread; ++j) {
    uint e = sieve_info[w + t];
    w += GS_PACKED_ROW_WORDS;
    uint p = base_p + 2 * ((e >> shift) & GS_PACK_GAP_MASK);
    uint recip = base_recip - (e >> (shift + GS_PACK_GAP_BITS));
    uint pos = gs_first_hit(seg_start, p, recip, e & offset_mask);
    if (++since_base == base_step) {
      since_base = 0;
      base_p = p;
      base_recip = recip;
    }
    gs_clear_hit(seg, pos);
  }
  *at = w;
}
