// Host layout of the device sieve's tables: the prime-count adjustment, the
// sizes, sample entries, and a decode of every row against an independent
// prime list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gpusieve/gpu_sieve_tables.h"

namespace {

// The first n primes by a plain sieve of Eratosthenes of the test's own.
std::vector<uint32_t> reference_primes(uint32_t n)
{
  std::vector<uint32_t> out;
  uint32_t limit = 1 << 16;
  while (out.size() < n) {
    out.clear();
    limit *= 2;
    std::vector<bool> composite(limit, false);
    for (uint32_t i = 2; i < limit && out.size() < n; ++i) {
      if (composite[i]) continue;
      out.push_back(i);
      for (uint64_t j = (uint64_t)i * i; j < limit; j += i) composite[j] = true;
    }
  }
  return out;
}

struct tables {
  uint32_t *pinfo = nullptr, *rowinfo = nullptr;
  uint32_t pinfo_bytes = 0, rowinfo_bytes = 0;
  int result = -1;
  explicit tables(uint32_t primes)
  {
    result = gpu_sieve_build_tables(primes, &pinfo, &pinfo_bytes, &rowinfo, &rowinfo_bytes);
  }
  ~tables()
  {
    free(pinfo);
    free(rowinfo);
  }
  uint32_t col(int c, uint32_t row) const { return rowinfo[c * GS_ROW_SLOTS + row]; }
};

struct adjust_case {
  uint32_t in, primes, rows;
  const char *guards;
};

const adjust_case ADJUST_CASES[] = {
    {54, 54, 0, "lowest setting: no rows at all"},
    {309, 54, 0, "truncation to a multiple of 256 above 54, not rounding"},
    {310, 310, 1, "one row is accepted although min(R,25)-1 = 0"},
    {311, 310, 1, "truncation just above a row boundary"},
    {600, 1078, 4, "R = 2 and 3 rejected, the search steps by 256"},
    {6710, 6966, 27, "R = 26 rejected (group 2 without group 3)"},
    {12342, 12342, 48, "last row count of group 3 kept"},
    {12598, 12598, 49, "first row count of group 4 kept"},
    {81206, 81206, 317, "last row count of group 4 kept"},
    {81462, 81462, 318, "first row count of group 5 kept"},
    {82486, 82486, 322, "the default is accepted unchanged"},
    {100000, 99894, 390, "a truncated accepted count is not raised"},
    {1075000, 1075766, 4202, "the maximum setting rounds up past it"},
    {0, 54, 0, "below the range: no unsigned wrap-around"},
    {4000000, 1075766, 4202, "above the range: the row columns would overflow"},
};

TEST(GpuSieveTables, AdjustsPrimeCountToAcceptedRows)
{
  for (const adjust_case &c : ADJUST_CASES) {
    uint32_t rows = 12345;
    EXPECT_EQ(gpu_sieve_adjust_primes(c.in, &rows), c.primes) << c.in << ": " << c.guards;
    EXPECT_EQ(rows, c.rows) << c.in << ": " << c.guards;
  }
}

struct size_case {
  uint32_t primes, pinfo_bytes;
  const char *guards;
};

// pinfo: 1024 + 2048 per group-1 row, 3072 for group 2, 3072 + 1024 (n - 1)
// per further group; rowinfo always 67584 + 8 * primes.
const size_case SIZE_CASES[] = {
    {54, 1024, "R = 0 grows the block beyond its first 648 bytes"},
    {310, 3072, "one group-1 row"},
    {1078, 9216, "four group-1 rows"},
    {6966, 58368, "group 3 with one prime per thread: no packed rows"},
    {12342, 79872, "group 3 with 21 packed rows"},
    {12598, 82944, "group 4 with its full row only"},
    {81206, 357376, "group 4 with 268 packed rows"},
    {81462, 360448, "group 5 with its full row only"},
    {82486, 364544, "the default"},
};

TEST(GpuSieveTables, SizesOfBothTables)
{
  for (const size_case &c : SIZE_CASES) {
    tables t(c.primes);
    EXPECT_EQ(t.result, 0) << c.primes;
    EXPECT_EQ(t.pinfo_bytes, c.pinfo_bytes) << c.primes << ": " << c.guards;
    EXPECT_EQ(t.rowinfo_bytes, 67584 + 8 * c.primes) << c.primes << ": " << c.guards;
  }
  tables def(82486);
  EXPECT_EQ(def.rowinfo_bytes, 727472u);
}

TEST(GpuSieveTables, SampleEntriesOfTheDefault)
{
  tables t(82486);
  // Row 0 starts behind the 1024 spare bytes; thread 0 holds 257.
  EXPECT_EQ(t.col(0, 0), 1024u);
  EXPECT_EQ(t.pinfo[256], 257u << 16);
  EXPECT_EQ(t.pinfo[256 + 256], 16711936u);
  // The spare words stay zero for the kernels.
  for (int w = 0; w < 256; ++w) ASSERT_EQ(t.pinfo[w], 0u) << w;
  // Pairs of 2, 3, 5, 7, 11 are zero; 13 is the first listed prime.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t.rowinfo[GS_PAIRS + 2 * i], 0u) << i;
    EXPECT_EQ(t.rowinfo[GS_PAIRS + 2 * i + 1], 0u) << i;
  }
  EXPECT_EQ(t.rowinfo[GS_PAIRS + 10], 13u);
  EXPECT_EQ(t.rowinfo[GS_PAIRS + 2 * 54], 257u);
  EXPECT_EQ(t.rowinfo[GS_PAIRS + 2 * 82485], 1055143u);
  // Row columns: group 2 at row 25, the packed rows of groups 3, 4, 5.
  EXPECT_EQ(t.col(1, 25), 6454u);
  EXPECT_EQ(t.col(3, 25), 0u);
  EXPECT_EQ(t.col(1, 26), 6710u);
  EXPECT_EQ(t.col(2, 26), 22u);
  EXPECT_EQ(t.col(3, 27), 0xFFFC0000u);
  EXPECT_EQ(t.col(1, 49), 12343u);
  EXPECT_EQ(t.col(3, 49), 0xFFF00000u);
  EXPECT_EQ(t.col(2, 317), 5u);
  EXPECT_EQ(t.col(3, 321), 0xFF000000u);
  // Columns are zero beyond the last row.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(t.col(c, 322), 0u) << c;
}

// Walks every row the way the sieve kernels do and checks each thread's
// prime and reciprocal against the independent list.
void check_decode(uint32_t primes)
{
  SCOPED_TRACE(primes);
  tables t(primes);
  ASSERT_EQ(t.result, 0);
  const std::vector<uint32_t> ref = reference_primes(primes);
  for (uint32_t i = 5; i < primes; ++i) ASSERT_EQ(t.rowinfo[GS_PAIRS + 2 * i], ref[i]) << i;
  auto i1 = [](uint32_t p) { return 0xFFFFFFFFu / p; };
  auto i2 = [](uint32_t p) { return (uint32_t)(4294967296.0 / p - 0.5); };

  const uint32_t rows = (primes - 54) / 256;
  std::vector<int> seen(primes, 0);
  uint32_t base_p[256], base_r[256];
  int since_base = 0;
  for (uint32_t k = 0; k < rows; ++k) {
    const uint32_t *w = t.pinfo + t.col(0, k) / 4;
    ASSERT_LT(t.col(0, k) / 4, t.pinfo_bytes / 4) << k;
    const uint32_t n = t.col(2, k);
    const uint32_t mask = t.col(3, k);
    const int group = k < GS_GROUP2_ROW   ? 1
                      : k < GS_GROUP3_ROW ? 2
                      : k < GS_GROUP4_ROW ? 3
                      : k < GS_GROUP5_ROW ? 4
                                          : 5;
    const uint32_t shift = group == 3 ? GS_GROUP3_SHIFT : group == 4 ? GS_GROUP4_SHIFT : GS_GROUP5_SHIFT;
    const uint32_t base_step = group == 3   ? GS_GROUP3_BASE_STEP
                               : group == 4 ? GS_GROUP4_BASE_STEP
                                            : GS_GROUP5_BASE_STEP;
    const bool packed = mask != 0 && group >= 3;
    if (!packed) since_base = 0;
    for (uint32_t tt = 0; tt < 256; ++tt) {
      uint32_t index = t.col(1, k) + n * tt;
      ASSERT_LT(index, primes);
      ++seen[index];
      uint32_t p = ref[index];
      if (group == 1) {
        ASSERT_EQ(mask, 0xFFFF0000u);
        ASSERT_EQ(w[tt], p << GS_GROUP1_SHIFT) << k << "/" << tt;
        ASSERT_EQ(w[256 + tt], i1(p) + 1) << k << "/" << tt;
      } else if (!packed) {
        ASSERT_EQ(w[tt], 0u);
        ASSERT_EQ(w[512 + tt], p) << k << "/" << tt;
        ASSERT_EQ(w[256 + tt], group >= 4 ? i2(p) : i1(p) + 1) << k << "/" << tt;
        base_p[tt] = p;
        base_r[tt] = w[256 + tt];
      } else {
        ASSERT_EQ(w[tt] & ~mask, 0u) << "offset bits must start out zero";
        uint32_t dp = base_p[tt] + 2 * ((w[tt] >> shift) & GS_PACK_GAP_MASK);
        uint32_t dr = base_r[tt] - (w[tt] >> (shift + GS_PACK_GAP_BITS));
        ASSERT_EQ(dp, p) << k << "/" << tt;
        ASSERT_EQ(dr, group >= 4 ? i2(p) : i1(p) + 1) << k << "/" << tt;
        ASSERT_LT(p, 1u << shift) << "the offset field must hold every offset below P";
      }
    }
    if (packed && ++since_base == (int)base_step) {
      since_base = 0;
      for (uint32_t tt = 0; tt < 256; ++tt) base_p[tt] = ref[t.col(1, k) + n * tt];
      for (uint32_t tt = 0; tt < 256; ++tt) base_r[tt] = group >= 4 ? i2(base_p[tt]) : i1(base_p[tt]) + 1;
    }
  }
  // Every prime from index 54 on belongs to exactly one row slot.
  for (uint32_t i = 54; i < primes; ++i) ASSERT_EQ(seen[i], 1) << i;
}

TEST(GpuSieveTables, EveryRowDecodesToItsPrime)
{
  // Guards: packing shift, base spacing (3 vs 4), I1 vs I2 per group, the
  // row order of first and packed rows, and the thread stride n.
  for (uint32_t primes : {310u, 6966u, 12342u, 12598u, 82486u, 99894u, 1075766u}) check_decode(primes);
}

} // namespace
