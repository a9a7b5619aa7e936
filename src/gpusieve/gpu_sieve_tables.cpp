#include "gpusieve/gpu_sieve_tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sieve/sieve_setup.h"

namespace {

// Row groups: a group has `rows` rows; each of its 256 threads holds
// `per_thread` consecutive primes from first_index + per_thread * t on.
// Groups 1 and 2 hold one prime per thread and row; the rows of groups 3 to
// 5 are one full row followed by per_thread - 1 packed rows.
struct row_group {
  uint32_t first_row;
  uint32_t rows;        // 0 when the group does not exist
  uint32_t first_index; // prime index of thread 0's first prime
  uint32_t per_thread;
};

const uint32_t GROUP_FIRST_INDEX[5] = {54, 6454, 6710, 12342, 81206};
// Packed rows: bit position of the (P - B) / 2 field, largest reciprocal
// difference, base spacing and the mask of the non-offset bits.
const uint32_t PACK_SHIFT[3] = {18, 20, 24};
const uint32_t PACK_MAX_RECIP[3] = {127, 31, 1};
const uint32_t PACK_BASE_STEP[3] = {3, 4, 4};
const uint32_t PACK_MASK[3] = {0xFFFC0000u, 0xFFF00000u, 0xFF000000u};

// I1(P) = (2^32 - 1) / P in 32-bit integers.
uint32_t recip_i1(uint32_t p) { return 0xFFFFFFFFu / p; }

// I2(P) = floor(2^32 / P - 0.5) in double precision.
uint32_t recip_i2(uint32_t p) { return (uint32_t)(4294967296.0 / (double)p - 0.5); }

bool rows_accepted(uint32_t r)
{
  uint32_t m25 = r < 25 ? r : 25;
  uint32_t m48 = r < 48 ? r : 48;
  uint32_t m317 = r < 317 ? r : 317;
  if (r > 1 && (m25 - 1) % 3 != 0) return false;
  if (r == 26) return false;
  if (r > 26 && (m48 - 26) % 3 != 1) return false;
  if (r > 48 && m317 % 4 != 1) return false;
  if (r > 317 && (r - 317) % 4 != 1) return false;
  return true;
}

void layout_groups(uint32_t r, row_group g[5])
{
  uint32_t m25 = r < 25 ? r : 25;
  uint32_t m48 = r < 48 ? r : 48;
  uint32_t m317 = r < 317 ? r : 317;
  g[0] = {0, m25, GROUP_FIRST_INDEX[0], 1};
  g[1] = {25, r >= 26 ? 1u : 0u, GROUP_FIRST_INDEX[1], 1};
  g[2] = {26, r >= 27 ? m48 - 26 : 0u, GROUP_FIRST_INDEX[2], r >= 27 ? m48 - 26 : 0u};
  g[3] = {48, r >= 49 ? m317 - 48 : 0u, GROUP_FIRST_INDEX[3], r >= 49 ? m317 - 48 : 0u};
  g[4] = {317, r >= 318 ? r - 317 : 0u, GROUP_FIRST_INDEX[4], r >= 318 ? r - 317 : 0u};
}

uint32_t pinfo_used_bytes(const row_group g[5])
{
  uint32_t bytes = 1024 + 2048 * g[0].rows;
  if (g[1].rows) bytes += 3072;
  for (int i = 2; i < 5; ++i)
    if (g[i].rows) bytes += 3072 + 1024 * (g[i].per_thread - 1);
  return bytes;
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

} // namespace

uint32_t gpu_sieve_adjust_primes(uint32_t primes, uint32_t *rows)
{
  // The settings keep "GPUSievePrimes" within these bounds; outside them
  // the row columns (4224 slots) would overflow.
  if (primes < GPU_SIEVE_MIN_PRIMES) primes = GPU_SIEVE_MIN_PRIMES;
  if (primes > GPU_SIEVE_MAX_PRIMES) primes = GPU_SIEVE_MAX_PRIMES;
  uint32_t v = ((primes - GPU_SIEVE_FIRST_ROW_PRIME) / 256) * 256 + GPU_SIEVE_FIRST_ROW_PRIME;
  uint32_t r = (v - GPU_SIEVE_FIRST_ROW_PRIME) / 256;
  while (!rows_accepted(r)) {
    v += 256;
    r = (v - GPU_SIEVE_FIRST_ROW_PRIME) / 256;
  }
  *rows = r;
  return v;
}

int gpu_sieve_build_tables(uint32_t primes, uint32_t **pinfo_out, uint32_t *pinfo_bytes,
                           uint32_t **rowinfo_out, uint32_t *rowinfo_bytes)
{
  const uint32_t r = (primes - GPU_SIEVE_FIRST_ROW_PRIME) / 256;
  row_group g[5];
  layout_groups(r, g);
  const uint32_t used = pinfo_used_bytes(g);

  uint32_t *prime = (uint32_t *)zalloc_or_exit((size_t)primes * 4, "primes");
  tiny_soe(primes, prime);
  // 12 bytes per prime cover every row count but 0, whose 1024 spare bytes
  // alone are more; the block is cut to the used size below.
  size_t alloc = (size_t)primes * 12 > used ? (size_t)primes * 12 : used;
  uint32_t *pinfo = (uint32_t *)zalloc_or_exit(alloc, "pinfo");
  const uint32_t ri_bytes = 8 * primes + 67584;
  uint32_t *rowinfo = (uint32_t *)zalloc_or_exit(ri_bytes, "rowinfo");

  uint32_t *col_offset = rowinfo;
  uint32_t *col_index = rowinfo + GPU_SIEVE_ROW_SLOTS;
  uint32_t *col_per_thread = rowinfo + 2 * GPU_SIEVE_ROW_SLOTS;
  uint32_t *col_mask = rowinfo + 3 * GPU_SIEVE_ROW_SLOTS;

  int bad = 0;
  uint32_t pos = 256; // word write position in pinfo
  uint32_t row = 0;

  // Group 1: one prime per thread and row, below 65536 so it fits the high
  // half of the word whose low half receives the offset.
  for (uint32_t k = 0; k < g[0].rows; ++k, ++row) {
    uint32_t first = g[0].first_index + 256 * k;
    col_offset[row] = pos * 4;
    col_index[row] = first;
    col_per_thread[row] = 1;
    col_mask[row] = 0xFFFF0000u;
    for (uint32_t t = 0; t < 256; ++t) {
      uint32_t p = prime[first + t];
      pinfo[pos + t] = p << 16;
      pinfo[pos + 256 + t] = recip_i1(p) + 1;
    }
    pos += 512;
  }

  // Groups 2 to 5: a full row (offset word, reciprocal, prime) per thread.
  for (int gi = 1; gi < 5; ++gi) {
    if (!g[gi].rows) continue;
    const uint32_t n = g[gi].per_thread;
    const bool use_i2 = gi >= 3;
    col_offset[row] = pos * 4;
    col_index[row] = g[gi].first_index;
    col_per_thread[row] = n;
    col_mask[row] = 0;
    for (uint32_t t = 0; t < 256; ++t) {
      uint32_t p = prime[g[gi].first_index + n * t];
      pinfo[pos + t] = 0;
      pinfo[pos + 256 + t] = use_i2 ? recip_i2(p) : recip_i1(p) + 1;
      pinfo[pos + 512 + t] = p;
    }
    pos += 768;
    ++row;

    // Packed rows j = 1 .. n - 1: difference to the thread's base prime,
    // entry step * floor((j - 1) / step).
    const int pk = gi - 2;
    for (uint32_t j = 1; j < n; ++j, ++row) {
      col_offset[row] = pos * 4;
      col_index[row] = g[gi].first_index + j;
      col_per_thread[row] = n;
      col_mask[row] = PACK_MASK[pk];
      uint32_t base_j = PACK_BASE_STEP[pk] * ((j - 1) / PACK_BASE_STEP[pk]);
      for (uint32_t t = 0; t < 256; ++t) {
        uint32_t p = prime[g[gi].first_index + n * t + j];
        uint32_t b = prime[g[gi].first_index + n * t + base_j];
        uint32_t half_gap = (p - b) / 2;
        uint32_t recip_diff = pk == 0 ? recip_i1(b) - recip_i1(p) : recip_i2(b) - recip_i2(p);
        if (half_gap > 127 || recip_diff > PACK_MAX_RECIP[pk]) {
          printf("Bad compress: %d, %d, %d\n", (int)p, (int)half_gap, (int)recip_diff);
          bad = 1;
        }
        pinfo[pos + t] = (recip_diff * 128 + half_gap) << PACK_SHIFT[pk];
      }
      pos += 256;
    }
  }

  for (uint32_t i = 5; i < primes; ++i) rowinfo[GPU_SIEVE_ROWINFO_PAIRS + 2 * i] = prime[i];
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
