// The host sieve on worker threads against the reference: the tables a class
// pipeline takes from sieve_workers_table (issued while the next table's
// first k is not above k_max) must hold exactly the class members whose q
// has no factor among the sieve primes, in order, and be as many as the
// pipeline takes from collect_candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sieve/class_sieve.h"
#include "sieve/sieve_setup.h"
#include "sieve/sieve_workers.h"
#include "sieve_reference.h"

namespace {

// The stream bits of every table the class pipeline issues for one class.
std::vector<uint64_t> pipeline_bits(uint32_t p, uint64_t k_start, uint64_t k_max, uint32_t sp, int32_t size,
                                    bool pooled, const std::vector<uint64_t> &next, const std::string &why)
{
  if (pooled)
    sieve_workers_class(p, k_start, k_max, sp, size, next.data(), (int)next.size());
  else
    Init_class(p, k_start, sp);
  std::vector<uint64_t> bits;
  std::vector<uint32_t> table((size_t)size);
  uint64_t k_next = k_start;
  while (k_next <= k_max) {
    if (pooled)
      sieve_workers_table(size, table.data(), sp);
    else
      collect_candidates(size, table.data(), sp);
    EXPECT_EQ(sieve_table_k_base, k_next) << why;
    for (size_t e = 0; e < table.size(); ++e) {
      if (e > 0 && table[e] <= table[e - 1]) {
        ADD_FAILURE() << why << ": table not increasing at entry " << e;
        return bits;
      }
      bits.push_back((k_next - k_start) / 4620 + table[e]);
    }
    k_next += ((uint64_t)table.back() + 1) * 4620;
  }
  return bits;
}

// bits must be the first survivors of the class, in order, and exactly the
// tables up to the first one that starts beyond k_max.
void expect_class(uint32_t p, uint64_t k_start, uint64_t k_max, uint32_t sp, int32_t size,
                  const std::vector<uint64_t> &bits, const std::string &why)
{
  ASSERT_FALSE(bits.empty()) << why;
  const std::vector<uint32_t> primes = ref_sieve_primes(p, sp);
  const std::vector<uint8_t> alive = ref_class_survivors(p, k_start, primes, bits.back() + 1);
  size_t e = 0;
  uint64_t below_limit = 0;
  const uint64_t limit = (k_max - k_start) / 4620;
  for (uint64_t n = 0; n <= bits.back(); ++n) {
    if (!alive[n]) continue;
    if (n < limit) ++below_limit;
    ASSERT_LT(e, bits.size()) << why;
    ASSERT_EQ(bits[e], n) << why << ": entry " << e;
    ++e;
  }
  ASSERT_EQ(e, bits.size()) << why;
  // Survivors below the limit that the last table did not reach would mean
  // the tables stopped early.
  EXPECT_EQ(bits.size(), (below_limit / (uint64_t)size + 1) * (uint64_t)size) << why;
}

class SieveWorkers : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    sieve_setup();
    ref_first_odd_primes(1000000);
  }
  static void TearDownTestSuite()
  {
    sieve_workers_set_count(-1);
    sieve_release();
  }
};

struct stage_case {
  const char *why;
  int workers;
  uint32_t p;
  uint64_t k_first; // first class start
  uint64_t k_span;  // k_max - k_first
  uint32_t sieve_primes;
  int32_t table_size;
  int classes;
};

const uint64_t K68 = 2223830887260ULL + 3; // a class start near 2^68 for 66362159

TEST_F(SieveWorkers, ClassesInRunOrderGiveTheSameTablesAsOneThread)
{
  const stage_case rows[] = {
      {"one worker, classes of several segments", 1, 66362159, K68, 4620ULL * 3000000, 5000, 600000, 3},
      {"four workers: segments of one class side by side", 4, 66362159, K68, 4620ULL * 7000000, 25000, 1048576,
       4},
      {"tables much smaller than a segment", 3, 66362159, K68 + 2, 4620ULL * 2000000, 25000, 30000, 2},
      {"a class shorter than one segment", 3, 66362159, K68 + 5, 4620ULL * 100000, 25000, 50000, 4},
      {"k_max on the class start: one table", 2, 66362159, K68 + 7, 0, 5000, 100000, 3},
      {"one table that spans several segments past k_max", 5, 66362159, K68 + 9, 4620ULL * 2000000, 250, 2000000,
       2},
      {"deep sieve, exponent below the largest prime", 4, 1000003, 4620ULL * 123457 + 1, 4620ULL * 4000000,
       200000, 700000, 2},
      {"k near 2^63.9", 3, 1000003, 16574792614593813601ULL, 4620ULL * 3000000, 25000, 500000, 2},
      {"many workers, few slots per class", 8, 66362159, K68 + 11, 4620ULL * 9000000, 5000, 400000, 3},
  };
  for (const auto &r : rows) {
    sieve_workers_set_count(r.workers);
    const uint64_t k_max = r.k_first + r.k_span;
    std::vector<uint64_t> starts;
    for (int c = 0; c < r.classes; ++c) starts.push_back(r.k_first + 4 * (uint64_t)c);
    // All classes through the workers first (each names the ones after
    // it, which are sieved ahead), then through the one-thread sieve.
    std::vector<std::vector<uint64_t>> pooled;
    for (int c = 0; c < r.classes; ++c) {
      const std::vector<uint64_t> next(starts.begin() + c + 1, starts.end());
      const uint64_t k_start = starts[(size_t)c];
      pooled.push_back(pipeline_bits(r.p, k_start, std::max(k_max, k_start + 1), r.sieve_primes, r.table_size,
                                     true, next, r.why));
      EXPECT_EQ(sieve_workers_count(), r.workers) << r.why;
    }
    for (int c = 0; c < r.classes; ++c) {
      const std::string why = std::string(r.why) + ", class " + std::to_string(c);
      const uint64_t k_start = starts[(size_t)c];
      const uint64_t k_last = std::max(k_max, k_start + 1);
      expect_class(r.p, k_start, k_last, r.sieve_primes, r.table_size, pooled[(size_t)c], why);
      EXPECT_EQ(pooled[(size_t)c],
                pipeline_bits(r.p, k_start, k_last, r.sieve_primes, r.table_size, false, {}, why))
          << why;
    }
  }
}

TEST(SieveSegmentPieces, CountAndSurvivorsOfASegment)
{
  // The survivors and counts the workers plan with, against a bit-by-bit
  // reading of a random segment (words of random density, the last word
  // partial).
  std::vector<uint32_t> bits(SIEVE_BYTES / 4 + 1);
  uint64_t x = 88172645463325252ULL;
  for (auto &w : bits) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    w = (uint32_t)x & (uint32_t)(x >> 32) & (x % 3 == 0 ? 0xFFFFFFFFu : (uint32_t)(x >> 16));
  }
  std::vector<uint32_t> expect;
  for (uint32_t b = 0; b < SIEVE_SIZE; ++b)
    if (bits[b / 32] >> (b % 32) & 1) expect.push_back(b);
  std::vector<uint32_t> got(expect.size() + 32);
  ASSERT_EQ(class_sieve_survivors(bits.data(), got.data()), expect.size());
  got.resize(expect.size());
  EXPECT_EQ(got, expect);
  for (uint32_t nbits :
       {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 1000001u, (uint32_t)SIEVE_SIZE - 1, (uint32_t)SIEVE_SIZE})
    EXPECT_EQ(class_sieve_count(bits.data(), nbits),
              (uint32_t)(std::lower_bound(expect.begin(), expect.end(), nbits) - expect.begin()))
        << nbits;
}

TEST_F(SieveWorkers, ClassNamedAgainAndRunsCutShort)
{
  // The self-test runs one class with several kernels in turn: the class
  // read last must be sieved afresh, not resumed.  A stop leaves a class
  // after its first table, and a class named ahead may never be run.
  sieve_workers_set_count(3);
  const uint32_t p = 66362159, sp = 25000;
  const int32_t size = 300000;
  const uint64_t k_max = K68 + 4620ULL * 5000000;
  const std::vector<uint64_t> ahead = {K68 + 4, K68 + 8};
  for (int again = 0; again < 3; ++again) {
    const std::string why = "class named again, run " + std::to_string(again);
    expect_class(p, K68, k_max, sp, size, pipeline_bits(p, K68, k_max, sp, size, true, ahead, why), why);
  }
  // Cut short after one table; then a class other than the one named ahead.
  std::vector<uint32_t> t((size_t)size);
  sieve_workers_class(p, K68 + 4, k_max, sp, size, ahead.data() + 1, 1);
  sieve_workers_table(size, t.data(), sp);
  const std::vector<uint64_t> other = {K68 + 8};
  expect_class(p, K68 + 12, k_max, sp, size, pipeline_bits(p, K68 + 12, k_max, sp, size, true, other, "skip"),
               "a class not named ahead");
  // Another exponent while work for the old one may still be in flight.
  expect_class(1000003, K68, k_max, sp, size, pipeline_bits(1000003, K68, k_max, sp, size, true, {}, "exponent"),
               "a new exponent");
}

} // namespace
