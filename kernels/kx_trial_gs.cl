/* Trial factoring of candidates sieved on the device: the "_gs" kernels of
 * ids 26..38.
 *
 * Arguments: 0 exp, 1 k_base (32-bit words or 15-bit limbs), 2 the chunk's
 * bit array, 3 bits per work group, 4 local memory of argument 9 bytes,
 * 5 shiftcount, 6 b_in, 7 RES, 8 bit_max65, 9 bytes of argument 4.
 *
 * Bit i of word j of the bit array stands for k = k_base + KX_NUM_CLASSES * (32j + i);
 * a set bit is a candidate that survived the sieve.  Work group g tests the
 * set bits among bits [g * span, (g + 1) * span), span a multiple of 8192
 * up to 32768.  On a GPU their bit offsets (16 bits each) go to a list in
 * local memory, and the work items then test the list KX_LANES entries at
 * a time: work item t takes the span / 8192 consecutive words from word
 * t * span / 8192 on, and a prefix sum of their bit counts gives each
 * survivor its place in the list.  The host sizes the list for the
 * expected share of survivors; a span with more survivors than the list
 * holds is tested in several rounds.  On a CPU device (KX_CPU_DEVICE) the
 * first work item streams the span instead, see below. */

#define KX_GS_GROUP 256

/* Tests entries 0 .. m - 1 of the list, KX_LANES per work item. */
static inline void kx_trial_gs_list(uint p, ulong k_base, __local const ushort *list, uint m,
                                    uint group_bit, __global uint *res, uint pieces)
{
  for (uint i = get_local_id(0) * KX_LANES; i < m; i += KX_GS_GROUP * KX_LANES) {
    uint e[KX_LANES], ok[KX_LANES];
    for (uint j = 0; j < KX_LANES; ++j) {
      ok[j] = i + j < m;
      e[j] = group_bit + list[ok[j] ? i + j : i];
    }
    kx_trial(p, k_base, KX_LOAD(0, e), KX_LOAD(0, ok), res, pieces);
  }
}

#if KX_CPU_DEVICE && !defined(KX_GS_PARALLEL_LIST)
/* The first work item's walk over the span (KX_GS_WALK):
 *   0  bit by bit: the lowest set bit of a 64-bit word, then the next;
 *   1  16 bits at a time with vpcompressd (AVX-512 only, the default there);
 *   2  8 bits at a time from a table of the offsets of each byte value
 *      (the default elsewhere).
 * The bit by bit walk ends each word's loop on a branch that cannot be
 * predicted; the byte table costs the same few instructions per byte
 * whatever its bits. */
#ifndef KX_GS_WALK
#if defined(__AVX512F__)
#define KX_GS_WALK 1
#else
#define KX_GS_WALK 2
#endif
#endif
#if KX_GS_WALK == 1 && !defined(__AVX512F__)
#error "the vpcompressd walk needs AVX-512"
#endif
#if KX_GS_WALK == 1
/* vpcompressd packs the offsets of the lanes whose mask bit is set into
 * the low lanes, in ascending order, and zeroes the others.  The compiler
 * does not emit it from plain code, so it is written as assembly.  The
 * lanes of `at` whose bit is set among the low 16 bits of m, packed into
 * the low lanes; the other lanes 0. */
static inline uint16 kx_gs_compress(uint m, uint16 at)
{
  uint16 out;
  const ushort k = (ushort)m;
  __asm__("vpcompressd %1, %0%{%2%}%{z%}" : "=v"(out) : "v"(at), "Yk"(k));
  return out;
}
#elif KX_GS_WALK == 2
/* Byte j of entry b: the offset of the j-th lowest set bit of b (0 past
 * the last one). */
__constant ulong kx_gs_byte_offsets[256] = {
    0x0ul, 0x0ul, 0x1ul, 0x100ul, 0x2ul, 0x200ul, 0x201ul, 0x20100ul, 0x3ul, 0x300ul, 0x301ul, 0x30100ul,
    0x302ul, 0x30200ul, 0x30201ul, 0x3020100ul, 0x4ul, 0x400ul, 0x401ul, 0x40100ul, 0x402ul, 0x40200ul,
    0x40201ul, 0x4020100ul, 0x403ul, 0x40300ul, 0x40301ul, 0x4030100ul, 0x40302ul, 0x4030200ul, 0x4030201ul,
    0x403020100ul, 0x5ul, 0x500ul, 0x501ul, 0x50100ul, 0x502ul, 0x50200ul, 0x50201ul, 0x5020100ul, 0x503ul,
    0x50300ul, 0x50301ul, 0x5030100ul, 0x50302ul, 0x5030200ul, 0x5030201ul, 0x503020100ul, 0x504ul, 0x50400ul,
    0x50401ul, 0x5040100ul, 0x50402ul, 0x5040200ul, 0x5040201ul, 0x504020100ul, 0x50403ul, 0x5040300ul,
    0x5040301ul, 0x504030100ul, 0x5040302ul, 0x504030200ul, 0x504030201ul, 0x50403020100ul, 0x6ul, 0x600ul,
    0x601ul, 0x60100ul, 0x602ul, 0x60200ul, 0x60201ul, 0x6020100ul, 0x603ul, 0x60300ul, 0x60301ul,
    0x6030100ul, 0x60302ul, 0x6030200ul, 0x6030201ul, 0x603020100ul, 0x604ul, 0x60400ul, 0x60401ul,
    0x6040100ul, 0x60402ul, 0x6040200ul, 0x6040201ul, 0x604020100ul, 0x60403ul, 0x6040300ul, 0x6040301ul,
    0x604030100ul, 0x6040302ul, 0x604030200ul, 0x604030201ul, 0x60403020100ul, 0x605ul, 0x60500ul, 0x60501ul,
    0x6050100ul, 0x60502ul, 0x6050200ul, 0x6050201ul, 0x605020100ul, 0x60503ul, 0x6050300ul, 0x6050301ul,
    0x605030100ul, 0x6050302ul, 0x605030200ul, 0x605030201ul, 0x60503020100ul, 0x60504ul, 0x6050400ul,
    0x6050401ul, 0x605040100ul, 0x6050402ul, 0x605040200ul, 0x605040201ul, 0x60504020100ul, 0x6050403ul,
    0x605040300ul, 0x605040301ul, 0x60504030100ul, 0x605040302ul, 0x60504030200ul, 0x60504030201ul,
    0x6050403020100ul, 0x7ul, 0x700ul, 0x701ul, 0x70100ul, 0x702ul, 0x70200ul, 0x70201ul, 0x7020100ul,
    0x703ul, 0x70300ul, 0x70301ul, 0x7030100ul, 0x70302ul, 0x7030200ul, 0x7030201ul, 0x703020100ul, 0x704ul,
    0x70400ul, 0x70401ul, 0x7040100ul, 0x70402ul, 0x7040200ul, 0x7040201ul, 0x704020100ul, 0x70403ul,
    0x7040300ul, 0x7040301ul, 0x704030100ul, 0x7040302ul, 0x704030200ul, 0x704030201ul, 0x70403020100ul,
    0x705ul, 0x70500ul, 0x70501ul, 0x7050100ul, 0x70502ul, 0x7050200ul, 0x7050201ul, 0x705020100ul, 0x70503ul,
    0x7050300ul, 0x7050301ul, 0x705030100ul, 0x7050302ul, 0x705030200ul, 0x705030201ul, 0x70503020100ul,
    0x70504ul, 0x7050400ul, 0x7050401ul, 0x705040100ul, 0x7050402ul, 0x705040200ul, 0x705040201ul,
    0x70504020100ul, 0x7050403ul, 0x705040300ul, 0x705040301ul, 0x70504030100ul, 0x705040302ul,
    0x70504030200ul, 0x70504030201ul, 0x7050403020100ul, 0x706ul, 0x70600ul, 0x70601ul, 0x7060100ul,
    0x70602ul, 0x7060200ul, 0x7060201ul, 0x706020100ul, 0x70603ul, 0x7060300ul, 0x7060301ul, 0x706030100ul,
    0x7060302ul, 0x706030200ul, 0x706030201ul, 0x70603020100ul, 0x70604ul, 0x7060400ul, 0x7060401ul,
    0x706040100ul, 0x7060402ul, 0x706040200ul, 0x706040201ul, 0x70604020100ul, 0x7060403ul, 0x706040300ul,
    0x706040301ul, 0x70604030100ul, 0x706040302ul, 0x70604030200ul, 0x70604030201ul, 0x7060403020100ul,
    0x70605ul, 0x7060500ul, 0x7060501ul, 0x706050100ul, 0x7060502ul, 0x706050200ul, 0x706050201ul,
    0x70605020100ul, 0x7060503ul, 0x706050300ul, 0x706050301ul, 0x70605030100ul, 0x706050302ul,
    0x70605030200ul, 0x70605030201ul, 0x7060503020100ul, 0x7060504ul, 0x706050400ul, 0x706050401ul,
    0x70605040100ul, 0x706050402ul, 0x70605040200ul, 0x70605040201ul, 0x7060504020100ul, 0x706050403ul,
    0x70605040300ul, 0x70605040301ul, 0x7060504030100ul, 0x70605040302ul, 0x7060504030200ul,
    0x7060504030201ul, 0x706050403020100ul,
};

/* The offsets at + i of the set bits i of byte b to e, the next 8 entries
 * of e written; returns the count of set bits. */
__attribute__((always_inline)) static inline uint kx_gs_byte(uint *e, uint b, uint at)
{
  vstore8(convert_uint8(as_uchar8(kx_gs_byte_offsets[b])) + (uint8)at, 0, e);
  return popcount(b);
}
#endif

/* On a CPU device the work items of a group share one core, so the first
 * work item walks the span alone and tests its survivors a batch at a time
 * as it finds them: no list, no barriers.  -DKX_GS_PARALLEL_LIST
 * builds the GPU form everywhere (the tests use it). */
static inline void kx_trial_gs(uint p, ulong k_base, __global const uint *bits, uint span,
                               __local ushort *list, uint list_bytes, __local uint *counts,
                               __global uint *res, uint pieces)
{
  (void)list;
  (void)list_bytes;
  (void)counts;
  if (get_local_id(0) != 0) return;
  const uint words = span / 64;
  const uint group_bit = get_group_id(0) * span;
  __global const uint *own = bits + group_bit / 32;
#if KX_GS_WALK == 1 || KX_GS_WALK == 2
  /* a word's offsets land behind the n collected so far, so e holds a
   * batch and up to one word more */
  uint e[KX_BATCH + 64];
  uint n = 0;
#if KX_GS_WALK == 1
  const uint16 lane = (uint16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#endif
  for (uint w = 0; w < words; ++w) {
    const uint lo = own[2 * w], hi = own[2 * w + 1];
#if KX_GS_WALK == 1
    const uint16 at = (uint16)(group_bit + 64 * w) + lane;
    vstore16(kx_gs_compress(lo, at), 0, e + n);
    n += popcount(lo & 0xffffu);
    vstore16(kx_gs_compress(lo >> 16, at + (uint16)16), 0, e + n);
    n += popcount(lo >> 16);
    vstore16(kx_gs_compress(hi, at + (uint16)32), 0, e + n);
    n += popcount(hi & 0xffffu);
    vstore16(kx_gs_compress(hi >> 16, at + (uint16)48), 0, e + n);
    n += popcount(hi >> 16);
#else
    const uint at = group_bit + 64 * w;
#pragma unroll
    for (uint j = 0; j < 32; j += 8) n += kx_gs_byte(e + n, (lo >> j) & 0xffu, at + j);
#pragma unroll
    for (uint j = 0; j < 32; j += 8) n += kx_gs_byte(e + n, (hi >> j) & 0xffu, at + 32 + j);
#endif
    if (n >= KX_BATCH) {
      kx_trial_vectors(p, k_base, e, KX_BATCH_VECTORS, res, pieces);
      n -= KX_BATCH;
      for (uint j = 0; j < n; ++j) e[j] = e[KX_BATCH + j];
    }
  }
#else
  uint e[KX_BATCH];
  uint n = 0;
  for (uint w = 0; w < words; ++w) {
    ulong rest = (ulong)own[2 * w] | ((ulong)own[2 * w + 1] << 32);
    while (rest != 0) {
      e[n++] = group_bit + 64 * w + (uint)(63 - clz(rest & (0 - rest)));
      rest &= rest - 1;
      if (n == KX_BATCH) {
        kx_trial_vectors(p, k_base, e, KX_BATCH_VECTORS, res, pieces);
        n = 0;
      }
    }
  }
#endif
  /* the rest: its whole vectors, then a last part vector */
  const uint whole = n / KX_LANES, b = whole * KX_LANES;
  kx_trial_vectors(p, k_base, e, (int)whole, res, pieces);
  if (b < n) {
    uint ok[KX_LANES];
    for (uint j = 0; j < KX_LANES; ++j) {
      ok[j] = b + j < n;
      if (!ok[j]) e[b + j] = e[b];
    }
    kx_trial(p, k_base, KX_LOAD(0, e + b), KX_LOAD(0, ok), res, pieces);
  }
}
#else
/* always inlined, as the sieve helpers that reach a barrier */
__attribute__((always_inline)) static inline void kx_trial_gs(uint p, ulong k_base, __global const uint *bits,
                                                              uint span, __local ushort *list, uint list_bytes,
                                                              __local uint *counts, __global uint *res,
                                                              uint pieces)
{
  const uint lid = get_local_id(0);
  const uint per_item = span / (32 * KX_GS_GROUP);
  const uint cap = list_bytes / 2;
  const uint group_bit = get_group_id(0) * span;
  if (cap == 0 || per_item == 0) return; /* the host always gives room for thousands */
  __global const uint *own = bits + group_bit / 32 + lid * per_item;

  uint cnt = 0;
  for (uint w = 0; w < per_item; ++w) cnt += popcount(own[w]);

  /* inclusive prefix sum of the bit counts over the work group */
  counts[lid] = cnt;
  barrier(CLK_LOCAL_MEM_FENCE);
  for (uint off = 1; off < KX_GS_GROUP; off <<= 1) {
    uint v = lid >= off ? counts[lid - off] : 0;
    barrier(CLK_LOCAL_MEM_FENCE);
    counts[lid] += v;
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  const uint first = counts[lid] - cnt;
  const uint total = counts[KX_GS_GROUP - 1];

  for (uint base = 0; base < total; base += cap) {
    uint idx = first;
    for (uint w = 0; w < per_item; ++w) {
      uint rest = own[w];
      const uint bit0 = (lid * per_item + w) * 32;
      while (rest != 0) {
        uint b = 31 - clz(rest & (0u - rest));
        rest &= rest - 1;
        if (idx >= base && idx < base + cap) list[idx - base] = (ushort)(bit0 + b);
        ++idx;
      }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    kx_trial_gs_list(p, k_base, list, total - base < cap ? total - base : cap, group_bit, res, pieces);
    barrier(CLK_LOCAL_MEM_FENCE);
  }
}
#endif

#define KX_KERNEL_GS(name, ktype, kdecode, pieces)                                               \
  __kernel void __attribute__((reqd_work_group_size(KX_GS_GROUP, 1, 1)))                        \
  name(uint exp, ktype k_base, __global const uint *bit_array, uint span, __local ushort *smem,  \
       uint shiftcount, kx_preinit_t b_in, __global uint *res, int bit_max65, uint smem_bytes)   \
  {                                                                                              \
    __local uint counts[KX_GS_GROUP];                                                            \
    kx_trial_gs(exp, kdecode(k_base), bit_array, span, smem, smem_bytes, counts, res, (pieces)); \
  }

/* One kernel per argument layout, as for the host sieve: the catalogue
 * runs cl_barrett32_77_gs .. _87_gs through cl_barrett32_79_gs and
 * cl_barrett15_69_gs .. _82_gs through cl_barrett15_73_gs. */
KX_KERNEL_GS(cl_barrett32_79_gs, kx_k3_t, kx_k_from_32bit, KX_PIECES_32)
KX_KERNEL_GS(cl_barrett15_73_gs, kx_k5_t, kx_k_from_15bit, KX_PIECES_30)
