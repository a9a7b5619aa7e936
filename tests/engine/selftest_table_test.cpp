// The known-factor table: every row checked with GMP, the fixed rows at
// their places and the spread of the -st set over the bit levels.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <map>
#include <set>
#include <tuple>

#include "engine/selftest_table.h"

namespace {

// Every row: prime exponent, q = 2kp + 1 divides 2^p - 1, q in its bit level.
TEST(SelftestTable, EveryRowIsAKnownFactor)
{
  ASSERT_EQ(SELFTEST_ROWS, 3910);
  for (int i = 0; i < SELFTEST_ROWS; i++) {
    const selftest_row &r = selftest_table[i];
    SCOPED_TRACE(i);
    mpz_class p = r.exponent;
    ASSERT_NE(mpz_probab_prime_p(p.get_mpz_t(), 30), 0) << "exponent " << r.exponent << " not prime";
    mpz_class k;
    mpz_import(k.get_mpz_t(), 1, 1, sizeof(r.k), 0, 0, &r.k);
    ASSERT_GT(k, 0);
    mpz_class q = 2 * k * p + 1;
    mpz_class two = 2, rem;
    mpz_powm(rem.get_mpz_t(), two.get_mpz_t(), p.get_mpz_t(), q.get_mpz_t());
    ASSERT_EQ(rem, 1) << "q does not divide M" << r.exponent;
    ASSERT_EQ(mpz_sizeinbase(q.get_mpz_t(), 2), static_cast<size_t>(r.bit_level) + 1)
        << "q not in bit level " << r.bit_level;
  }
}

TEST(SelftestTable, NoRepeatedRows)
{
  std::set<std::tuple<uint32_t, uint32_t, uint64_t>> seen;
  for (int i = 0; i < SELFTEST_ROWS; i++) {
    const selftest_row &r = selftest_table[i];
    EXPECT_TRUE(seen.insert({r.exponent, r.bit_level, r.k}).second) << "row " << i << " repeats";
  }
}

struct fixed_row {
  int index;
  uint32_t exponent, bit_level;
  uint64_t k;
};

// The rows whose places are fixed: first three, last, start-up cases.
const fixed_row FIXED_ROWS[] = {
    {0, 50804297, 67, 1777608657747ull},
    {1, 50725243, 67, 2270235299916ull},
    {2, 49635893, 67, 2822192209735ull},
    {3909, 9116773, 71, 257907334530612ull},
    {646, 60003157, 58, 3404512407ull},
    {647, 60008017, 58, 3676868648ull},
    {648, 60009827, 58, 4080970285ull},
    {30, 50863909, 69, 9428548724480ull},
    {25, 51375383, 69, 6940180143997ull},
    {39, 51406301, 70, 13876172279503ull},
    {57, 47644171, 70, 24735972078953ull},
    {70, 51038681, 71, 40470748619263ull},
    {72, 49717271, 71, 44611668558205ull},
    {73, 50752613, 72, 48930580734708ull},
    {82, 50908933, 72, 65755731907307ull},
    {88, 53076719, 73, 120985819416700ull},
    {106, 53123843, 74, 341136139967028ull},
    {355, 60009109, 34, 171ull},
    {358, 60002273, 34, 211ull},
    {666, 60004333, 63, 136606426127ull},
    {1547, 3321928703u, 90, 216815004777177520ull},
};

TEST(SelftestTable, FixedRowsAtTheirPlaces)
{
  for (const fixed_row &f : FIXED_ROWS) {
    SCOPED_TRACE(f.index);
    const selftest_row &r = selftest_table[f.index];
    EXPECT_EQ(r.exponent, f.exponent);
    EXPECT_EQ(r.bit_level, f.bit_level);
    EXPECT_EQ(r.k, f.k);
  }
}

TEST(SelftestTable, SimpleRowsInRunOrder)
{
  // FIXED_ROWS[4..20] are the 17 start-up cases in the order they run.
  ASSERT_EQ(SELFTEST_SIMPLE_CASES, 17);
  for (int n = 0; n < SELFTEST_SIMPLE_CASES; n++)
    EXPECT_EQ(simple_selftest_rows[n], FIXED_ROWS[4 + n].index) << n;
}

// Rows per bit level of the -st set (rows 0 .. 1558): every level 25 .. 91
// of the data is present, the well-filled levels with about 40 rows each.
const std::map<uint32_t, int> PART_LEVEL_COUNTS = {
    {25, 13}, {26, 5},  {27, 12}, {28, 9},  {29, 21}, {30, 18}, {31, 17}, {32, 18}, {33, 19}, {34, 26},
    {35, 19}, {36, 28}, {37, 15}, {38, 14}, {39, 13}, {40, 24}, {41, 17}, {42, 18}, {43, 22}, {44, 27},
    {45, 9},  {46, 13}, {47, 12}, {48, 9},  {49, 12}, {50, 12}, {51, 9},  {52, 11}, {53, 12}, {54, 8},
    {55, 8},  {56, 1},  {57, 39}, {58, 42}, {59, 39}, {60, 39}, {61, 39}, {62, 39}, {63, 40}, {64, 39},
    {65, 39}, {66, 6},  {67, 11}, {68, 7},  {69, 6},  {70, 14}, {71, 11}, {72, 41}, {73, 40}, {74, 40},
    {75, 39}, {76, 39}, {77, 39}, {78, 39}, {79, 39}, {80, 39}, {81, 39}, {82, 39}, {83, 39}, {84, 38},
    {85, 36}, {86, 28}, {87, 38}, {88, 23}, {89, 16}, {90, 20}, {91, 7},
};

TEST(SelftestTable, PartSetSpreadOverBitLevels)
{
  ASSERT_EQ(SELFTEST_PART_ROWS, 1559);
  std::map<uint32_t, int> counts;
  for (int i = 0; i < SELFTEST_PART_ROWS; i++) counts[selftest_table[i].bit_level]++;
  EXPECT_EQ(counts, PART_LEVEL_COUNTS);
  int total = 0;
  for (const auto &c : PART_LEVEL_COUNTS) total += c.second;
  EXPECT_EQ(total, SELFTEST_PART_ROWS);
  // Spread over the exponents as well: from near 10^6 to above 4 * 10^9,
  // hardly any exponent twice.
  std::set<uint32_t> exponents;
  for (int i = 0; i < SELFTEST_PART_ROWS; i++) exponents.insert(selftest_table[i].exponent);
  EXPECT_LT(*exponents.begin(), 2000000u);
  EXPECT_GT(*exponents.rbegin(), 4000000000u);
  EXPECT_GT(exponents.size(), 1400u);
}

} // namespace
