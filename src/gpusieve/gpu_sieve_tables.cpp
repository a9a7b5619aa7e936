#include "gpusieve/gpu_sieve_tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sieve/sieve_setup.h"

namespace {

// Row groups: a group has `rows` rows; each of its threads holds
// `per_thread` consecutive primes from first_index + per_thread * t on.
// Groups 1 and 2 hold one prime per thread and row; the rows of groups 3 to
// 5 are one full row followed by per_thread - 1 packed rows.
struct row_group {
  uint32_t first_row;
  uint32_t rows;        // 0 when the group does not exist
  uint32_t first_index; // prime index of thread 0's first prime
  uint32_t per_thread;
};

// Groups 3 to 5: first row, width of the offset field (the shift of the
// packed fields), rows per base prime.
struct packed_group {
  uint32_t first_row, shift, base_step;
};
const packed_group PACKED[3] = {
    {GS_GROUP3_ROW, GS_GROUP3_SHIFT, GS_GROUP3_BASE_STEP},
    {GS_GROUP4_ROW, GS_GROUP4_SHIFT, GS_GROUP4_BASE_STEP},
    {GS_GROUP5_ROW, GS_GROUP5_SHIFT, GS_GROUP5_BASE_STEP},
};
// Groups from this one on (group 4) hold I2 reciprocals.
const int FIRST_I2_GROUP = 3;
// Accepted group-1 row counts above 1: 1 + 3 j.
const uint32_t GROUP1_ROWS_STEP = 3;

// I1(P) = (2^32 - 1) / P in 32-bit integers.
uint32_t recip_i1(uint32_t p) { return 0xFFFFFFFFu / p; }

// I2(P) = floor(2^32 / P - 0.5) in double precision.
uint32_t recip_i2(uint32_t p) { return (uint32_t)(4294967296.0 / (double)p - 0.5); }

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Bits of a packed word that are not the offset.
uint32_t offset_mask_complement(uint32_t shift) { return ~((1u << shift) - 1); }

uint32_t row_first_index(uint32_t row) { return GS_FIRST_ROW_PRIME + GS_THREADS * row; }

void layout_groups(uint32_t r, row_group g[5])
{
  g[0] = {0, min_u32(r, GS_GROUP2_ROW), row_first_index(0), 1};
  g[1] = {GS_GROUP2_ROW, r > GS_GROUP2_ROW ? 1u : 0u, row_first_index(GS_GROUP2_ROW), 1};
  for (int i = 0; i < 3; ++i) {
    const uint32_t first = PACKED[i].first_row;
    const uint32_t end = i < 2 ? PACKED[i + 1].first_row : r;
    const uint32_t n = r > first ? min_u32(r, end) - first : 0;
    g[2 + i] = {first, n, row_first_index(first), n};
  }
}

// Group 1 in 1 + 3 j rows, group 2 not without group 3, and groups 3 to 5
// each a full row and whole runs of base_step packed rows.
bool rows_accepted(uint32_t r)
{
  row_group g[5];
  layout_groups(r, g);
  if (r > 1 && (g[0].rows - 1) % GROUP1_ROWS_STEP != 0) return false;
  if (g[1].rows && !g[2].rows) return false;
  for (int i = 0; i < 3; ++i)
    if (g[2 + i].rows && g[2 + i].rows % PACKED[i].base_step != 1) return false;
  return true;
}

uint32_t pinfo_used_bytes(const row_group g[5])
{
  uint32_t words = GS_HEAD_WORDS + GS_GROUP1_ROW_WORDS * g[0].rows;
  if (g[1].rows) words += GS_FULL_ROW_WORDS;
  for (int i = 2; i < 5; ++i)
    if (g[i].rows) words += GS_FULL_ROW_WORDS + GS_PACKED_ROW_WORDS * (g[i].per_thread - 1);
  return 4 * words;
}

void *zalloc_or_exit(size_t bytes, const char *what)
{
  void *p = calloc(bytes, 1);
  if (!p) {
    printf("error in malloc %s\n", what);
    exit(1);
  }
  return p;
}

uint32_t rows_of(uint32_t primes) { return (primes - GS_FIRST_ROW_PRIME) / GS_THREADS; }

} // namespace

uint32_t gpu_sieve_adjust_primes(uint32_t primes, uint32_t *rows)
{
  // The settings keep "GPUSievePrimes" within these bounds; outside them
  // the row columns (GS_ROW_SLOTS) would overflow.
  if (primes < GPU_SIEVE_MIN_PRIMES) primes = GPU_SIEVE_MIN_PRIMES;
  if (primes > GPU_SIEVE_MAX_PRIMES) primes = GPU_SIEVE_MAX_PRIMES;
  uint32_t r = rows_of(primes);
  while (!rows_accepted(r)) ++r;
  *rows = r;
  return row_first_index(r);
}

int gpu_sieve_build_tables(uint32_t primes, uint32_t **pinfo_out, uint32_t *pinfo_bytes, uint32_t **rowinfo_out,
                           uint32_t *rowinfo_bytes)
{
  row_group g[5];
  layout_groups(rows_of(primes), g);
  const uint32_t used = pinfo_used_bytes(g);

  uint32_t *prime = (uint32_t *)zalloc_or_exit((size_t)primes * 4, "primes");
  tiny_soe(primes, prime);
  // 12 bytes per prime cover every row count but 0, whose 1024 spare bytes
  // alone are more; the block is cut to the used size below.
  size_t alloc = (size_t)primes * 12 > used ? (size_t)primes * 12 : used;
  uint32_t *pinfo = (uint32_t *)zalloc_or_exit(alloc, "pinfo");
  const uint32_t ri_bytes = 4 * (GS_PAIRS + 2 * primes);
  uint32_t *rowinfo = (uint32_t *)zalloc_or_exit(ri_bytes, "rowinfo");

  uint32_t *col_offset = rowinfo;
  uint32_t *col_index = rowinfo + GS_ROW_SLOTS;
  uint32_t *col_per_thread = rowinfo + 2 * GS_ROW_SLOTS;
  uint32_t *col_mask = rowinfo + 3 * GS_ROW_SLOTS;

  int bad = 0;
  uint32_t pos = GS_HEAD_WORDS; // word write position in pinfo
  uint32_t row = 0;

  // Group 1: one prime per thread and row, below 65536 so it fits the high
  // half of the word whose low half receives the offset.
  for (uint32_t k = 0; k < g[0].rows; ++k, ++row) {
    uint32_t first = row_first_index(k);
    col_offset[row] = pos * 4;
    col_index[row] = first;
    col_per_thread[row] = 1;
    col_mask[row] = offset_mask_complement(GS_GROUP1_SHIFT);
    for (uint32_t t = 0; t < GS_THREADS; ++t) {
      uint32_t p = prime[first + t];
      pinfo[pos + t] = p << GS_GROUP1_SHIFT;
      pinfo[pos + GS_THREADS + t] = recip_i1(p) + 1;
    }
    pos += GS_GROUP1_ROW_WORDS;
  }

  // Groups 2 to 5: a full row (offset word, reciprocal, prime) per thread.
  for (int gi = 1; gi < 5; ++gi) {
    if (!g[gi].rows) continue;
    const uint32_t n = g[gi].per_thread;
    const bool use_i2 = gi >= FIRST_I2_GROUP;
    col_offset[row] = pos * 4;
    col_index[row] = g[gi].first_index;
    col_per_thread[row] = n;
    col_mask[row] = 0;
    for (uint32_t t = 0; t < GS_THREADS; ++t) {
      uint32_t p = prime[g[gi].first_index + n * t];
      pinfo[pos + t] = 0;
      pinfo[pos + GS_THREADS + t] = use_i2 ? recip_i2(p) : recip_i1(p) + 1;
      pinfo[pos + 2 * GS_THREADS + t] = p;
    }
    pos += GS_FULL_ROW_WORDS;
    ++row;
    if (n == 1) continue;

    // Packed rows j = 1 .. n - 1: difference to the thread's base prime,
    // entry step * floor((j - 1) / step).  Above the offset field: the half
    // gap in GS_PACK_GAP_BITS, the reciprocal difference in the rest.
    const packed_group &pk = PACKED[gi - 2];
    const uint32_t max_recip_diff = (1u << (32 - pk.shift - GS_PACK_GAP_BITS)) - 1;
    for (uint32_t j = 1; j < n; ++j, ++row) {
      col_offset[row] = pos * 4;
      col_index[row] = g[gi].first_index + j;
      col_per_thread[row] = n;
      col_mask[row] = offset_mask_complement(pk.shift);
      uint32_t base_j = pk.base_step * ((j - 1) / pk.base_step);
      for (uint32_t t = 0; t < GS_THREADS; ++t) {
        uint32_t p = prime[g[gi].first_index + n * t + j];
        uint32_t b = prime[g[gi].first_index + n * t + base_j];
        uint32_t half_gap = (p - b) / 2;
        uint32_t recip_diff = use_i2 ? recip_i2(b) - recip_i2(p) : recip_i1(b) - recip_i1(p);
        if (half_gap > GS_PACK_GAP_MASK || recip_diff > max_recip_diff) {
          printf("Bad compress: %d, %d, %d\n", (int)p, (int)half_gap, (int)recip_diff);
          bad = 1;
        }
        pinfo[pos + t] = ((recip_diff << GS_PACK_GAP_BITS) + half_gap) << pk.shift;
      }
      pos += GS_PACKED_ROW_WORDS;
    }
  }

  for (uint32_t i = GS_FIRST_SIEVE_PRIME; i < primes; ++i) rowinfo[GS_PAIRS + 2 * i] = prime[i];
  free(prime);

  if (alloc > used) {
    uint32_t *cut = (uint32_t *)realloc(pinfo, used);
    if (cut) pinfo = cut;
  }
  *pinfo_out = pinfo;
  *pinfo_bytes = used;
  *rowinfo_out = rowinfo;
  *rowinfo_bytes = ri_bytes;
  return bad;
}
