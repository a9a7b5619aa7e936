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
/* With AVX-512 the first work item takes the span's set bits 16 at a
 * time: vpcompressd packs the offsets of the lanes whose mask bit is set
 * into the low lanes, in ascending order, and zeroes the others.  The
 * compiler does not emit it from plain code, so it is written as
 * assembly.  -DKX_GS_COMPRESS=0 builds the scalar bit by bit walk. */
#if !defined(KX_GS_COMPRESS) && defined(__AVX512F__)
#define KX_GS_COMPRESS 1
#endif
#if KX_GS_COMPRESS
/* The lanes of `at` whose bit is set among the low 16 bits of m, packed
 * into the low lanes; the other lanes 0. */
static inline uint16 kx_gs_compress(uint m, uint16 at)
{
  uint16 out;
  const ushort k = (ushort)m;
  __asm__("vpcompressd %1, %0%{%2%}%{z%}" : "=v"(out) : "v"(at), "Yk"(k));
  return out;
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
#if KX_GS_COMPRESS
  /* a word's offsets land behind the n collected so far, so e holds a
   * batch and up to one word more */
  uint e[KX_BATCH + 64];
  uint n = 0;
  const uint16 lane = (uint16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (uint w = 0; w < words; ++w) {
    const uint lo = own[2 * w], hi = own[2 * w + 1];
    const uint16 at = (uint16)(group_bit + 64 * w) + lane;
    vstore16(kx_gs_compress(lo, at), 0, e + n);
    n += popcount(lo & 0xffffu);
    vstore16(kx_gs_compress(lo >> 16, at + (uint16)16), 0, e + n);
    n += popcount(lo >> 16);
    vstore16(kx_gs_compress(hi, at + (uint16)32), 0, e + n);
    n += popcount(hi & 0xffffu);
    vstore16(kx_gs_compress(hi >> 16, at + (uint16)48), 0, e + n);
    n += popcount(hi >> 16);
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
