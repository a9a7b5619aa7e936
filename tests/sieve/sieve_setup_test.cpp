// Prime table, masks, byte decoding table, count_primes_below and tiny_soe,
// checked against an independent sieve of Eratosthenes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sieve/sieve_setup.h"
#include "sieve_reference.h"

namespace {

class SieveSetup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sieve_setup(); }
  static void TearDownTestSuite() { sieve_release(); }
};

TEST(SieveRelease, BeforeSetupAndTwiceIsHarmless)
{
  // Start-up calls sieve_release even when the device sieve skipped the
  // set-up; a second release must not free the arrays again.
  sieve_release();
  sieve_release();
  EXPECT_EQ(prime_table, nullptr);
  EXPECT_EQ(count_primes_below(1000, 100), 0); // no table: nothing below any bound
}

TEST_F(SieveSetup, PrimeTableIsTheFirstMillionOddPrimes)
{
  const std::vector<uint32_t> &ref = ref_first_odd_primes(SIEVE_PRIME_COUNT);
  ASSERT_EQ(ref.size(), (size_t)SIEVE_PRIME_COUNT);
  for (uint32_t i = 0; i < SIEVE_PRIME_COUNT; ++i) ASSERT_EQ(prime_table[i], ref[i]) << "index " << i;
}

TEST_F(SieveSetup, PrimeTableLandmarks)
{
  const struct {
    uint32_t index, prime;
  } rows[] = {
      {0, 3},            // table starts at 3, not 2
      {3, 11},           // last prime handled by the class scheme
      {4, 13},           // first template prime
      {7, 23},           // last template prime, first word-stepping prime
      {249, 1597},       // last word-stepping prime
      {250, 1601},       // first prime of the plain pass (SIEVE_SPLIT)
      {999999, 15485867} // last entry: the walk must reach primes above 3935
  };
  for (const auto &r : rows) EXPECT_EQ(prime_table[r.index], r.prime) << "index " << r.index;
}

TEST_F(SieveSetup, SecondSetupKeepsTheTables)
{
  // The performance test runs the set-up again; the tables must come out the same.
  uint32_t *before = prime_table;
  sieve_setup();
  EXPECT_EQ(prime_table, before);
  EXPECT_EQ(prime_table[999999], 15485867u);
  EXPECT_EQ(byte_bit_table[0xA5][8], 4u);
}

TEST_F(SieveSetup, Masks)
{
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(bit_mask_set[i], 1u << i);
    EXPECT_EQ(bit_mask_clear[i], ~(1u << i));
  }
}

TEST_F(SieveSetup, ByteBitTableEveryRow)
{
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t expect[9] = {0};
    uint32_t count = 0;
    for (uint32_t b = 0; b < 8; ++b)
      if ((v >> b) & 1) expect[count++] = b;
    expect[8] = count;
    for (uint32_t j = 0; j < 9; ++j) EXPECT_EQ(byte_bit_table[v][j], expect[j]) << "row " << v << " word " << j;
  }
}

TEST_F(SieveSetup, ByteBitTableExamples)
{
  const struct {
    uint32_t row, count, first, last;
  } rows[] = {
      {0x00, 0, 0, 0}, // empty byte: nothing stored, count 0
      {0x80, 1, 7, 0}, // only the top bit: position 7 in word 0
      {0xA5, 4, 0, 0}, // 0, 2, 5, 7: positions ascending
      {0xFF, 8, 0, 7}, // full byte uses all eight words
  };
  for (const auto &r : rows) {
    EXPECT_EQ(byte_bit_table[r.row][8], r.count);
    EXPECT_EQ(byte_bit_table[r.row][0], r.first);
    if (r.count == 8) {
      EXPECT_EQ(byte_bit_table[r.row][7], r.last);
    }
  }
  EXPECT_EQ(byte_bit_table[0xA5][1], 2u);
  EXPECT_EQ(byte_bit_table[0xA5][2], 5u);
  EXPECT_EQ(byte_bit_table[0xA5][3], 7u);
}

TEST_F(SieveSetup, CountPrimesBelow)
{
  const struct {
    uint32_t bound;
    int32_t n, expect;
  } rows[] = {
      {1000000, 1000000, 78497},      // pi(10^6) - 1: the table has no 2
      {3, 1000000, 0},                // 3 itself is not below 3
      {3, 1, 0},                      // ... with a one-entry walk
      {4, 10, 1},                     // only 3
      {1000, 0, 0},                   // n 0 never reads the table
      {0, 1000000, 0},                // bound 0: nothing below it
      {UINT32_MAX, 1000000, 1000000}, // huge exponent: the whole table
      {UINT32_MAX, 5000, 5000},       // n caps the walk
      {1601, 5000, 250},              // exponent equal to a table prime excludes it
      {1602, 5000, 251},              // ... and includes it just above
      {15485867, 1000000, 999999},    // exponent equal to the last entry
      {66362159, 2000000, 1000000},   // n beyond the table is clamped, no overread
      {1000, -5, 0},                  // negative n is empty
  };
  for (const auto &r : rows)
    EXPECT_EQ(count_primes_below(r.bound, r.n), r.expect) << "bound " << r.bound << " n " << r.n;
}

TEST(TinySoe, ListsTheFirstPrimes)
{
  std::vector<uint32_t> ref = {2};
  for (uint32_t p : ref_odd_primes_below(10000000)) ref.push_back(p);
  const struct {
    uint32_t n, last;
  } rows[] = {
      {14, 43},                // smallest count the first loop alone cannot overshoot
      {54, 251},               // the device sieve's first row starts after these
      {55, 257},   {82486, 0}, // the device sieve's default prime count
      {200000, 0},             // long list: the second loop does most of the work
  };
  for (const auto &r : rows) {
    std::vector<uint32_t> out(r.n + 1, 0xDEADBEEF);
    tiny_soe(r.n, out.data());
    for (uint32_t i = 0; i < r.n; ++i) ASSERT_EQ(out[i], ref[i]) << "n " << r.n << " index " << i;
    EXPECT_EQ(out[r.n], 0xDEADBEEFu) << "wrote past n = " << r.n;
    if (r.last) {
      EXPECT_EQ(out[r.n - 1], r.last);
    }
  }
}

TEST(TinySoe, SmallCountsStayInsideTheOutput)
{
  // Below 14 the crossing-off loop finds more primes than asked for; none
  // of them may be stored beyond out[n - 1].
  for (uint32_t n = 1; n < 14; ++n) {
    std::vector<uint32_t> out(64, 0xDEADBEEF);
    tiny_soe(n, out.data());
    const uint32_t ref[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41};
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out[i], ref[i]) << "n " << n;
    for (uint32_t i = n; i < 64; ++i) ASSERT_EQ(out[i], 0xDEADBEEFu) << "n " << n << " wrote index " << i;
  }
  uint32_t untouched = 7;
  tiny_soe(0, &untouched); // nothing asked, nothing written
  EXPECT_EQ(untouched, 7u);
}

} // namespace
