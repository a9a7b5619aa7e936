// The class sieve against a reference built for the test: the k values
// denoted by consecutive k tables must be exactly the members of the class
// whose q = 2kp+1 has no factor among the sieve primes, in order.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sieve/class_sieve.h"
#include "sieve/sieve_setup.h"
#include "sieve_reference.h"

namespace {

// Stream bit indices of every entry of consecutive tables of the given
// sizes, tracking k_base as the class pipeline does.  Each table is its own
// exactly sized heap block, so the sanitizers see any write past its end.
std::vector<uint64_t> sieve_tables(uint32_t p, uint64_t k_start, uint32_t sieve_primes,
                                   const std::vector<int32_t> &sizes, const std::string &why)
{
  Init_class(p, k_start, sieve_primes);
  EXPECT_EQ(resume_bit, SIEVE_SIZE) << why;
  std::vector<uint64_t> bits;
  uint64_t k_base = k_start;
  for (size_t t = 0; t < sizes.size(); ++t) {
    std::vector<uint32_t> table((size_t)sizes[t]);
    collect_candidates(sizes[t], table.data(), sieve_primes);
    EXPECT_EQ(sieve_table_k_base, k_base) << why << ": k_base of table " << t;
    for (size_t e = 0; e < table.size(); ++e) {
      if (e > 0 && table[e] <= table[e - 1]) {
        ADD_FAILURE() << why << ": table " << t << " not increasing at entry " << e;
        return bits;
      }
      bits.push_back((k_base - k_start) / 4620 + table[e]);
    }
    k_base += ((uint64_t)table.back() + 1) * 4620;
  }
  return bits;
}

void expect_survivors(uint32_t p, uint64_t k_start, uint32_t sieve_primes, const std::vector<uint64_t> &bits,
                      const std::string &why)
{
  ASSERT_FALSE(bits.empty()) << why;
  const std::vector<uint32_t> primes = ref_sieve_primes(p, sieve_primes);
  const uint64_t nbits = bits.back() + 1;
  const std::vector<uint8_t> alive = ref_class_survivors(p, k_start, primes, nbits);
  size_t e = 0;
  for (uint64_t n = 0; n < nbits; ++n) {
    if (!alive[n]) continue;
    ASSERT_LT(e, bits.size()) << why;
    if (bits[e] != n) {
      FAIL() << why << ": entry " << e << " is bit " << bits[e] << ", the next survivor is bit " << n
             << (bits[e] > n ? " (survivor missing)" : " (sieved candidate listed)");
    }
    ++e;
  }
  ASSERT_EQ(e, bits.size()) << why;
  // Spot checks by direct division: listed candidates have no small factor,
  // skipped ones have one.
  for (size_t i = 0; i < bits.size(); i += bits.size() / 50 + 1)
    EXPECT_FALSE(ref_q_has_factor(p, k_start + 4620 * bits[i], primes)) << why << " bit " << bits[i];
  for (uint64_t n = 1; n < nbits; n += nbits / 50 + 1)
    EXPECT_EQ(ref_q_has_factor(p, k_start + 4620 * n, primes), alive[n] == 0) << why << " bit " << n;
}

TEST(ClassSieveWithoutTables, EveryMemberSurvives)
{
  // Without sieve_setup there is nothing to sieve with; the tables must
  // still be well formed (all members) instead of reading null arrays.
  Init_class(66362159, 4620 * 7 + 3, 5000);
  std::vector<uint32_t> t(1000);
  collect_candidates(1000, t.data(), 5000);
  for (uint32_t e = 0; e < 1000; ++e) ASSERT_EQ(t[e], e);
  collect_candidates(1000, t.data(), 5000);
  EXPECT_EQ(sieve_table_k_base, 4620ULL * 7 + 3 + 4620ULL * 1000);
}

class ClassSieve : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    sieve_setup();
    ref_first_odd_primes(1000000);
  }
  static void TearDownTestSuite() { sieve_release(); }
};

TEST_F(ClassSieve, ModInverseMul)
{
  const struct {
    int32_t a, m, c, expect;
  } rows[] = {
      {3, 13, 1, 9},                     // m mod a = 1 shortcut
      {4, 13, 5, 11},                    // shortcut with c != 1
      {5, 13, 1, 8},                     // general Euclid
      {5, 13, 7, 4},                     // general Euclid with c != 1
      {1, 13, 7, 7},                     // a = 1 returns c
      {5, 13, 0, 0},                     // c = 0 returns 0
      {12, 13, 1, 12},                   // a = m - 1 is its own inverse
      {13, 13, 5, 0},                    // no inverse: 0 instead of a division by zero
      {0, 13, 5, 0},                     // a = 0: same
      {15485866, 15485867, 15485866, 1}, // largest table prime: products need 64 bits
  };
  for (const auto &r : rows)
    EXPECT_EQ(mod_inverse_mul(r.a, r.m, r.c), r.expect) << r.a << " " << r.m << " " << r.c;
}

TEST_F(ClassSieve, ModInverseMulAgainstGmp)
{
  uint64_t x = 12345;
  for (uint32_t i = 4; i < 1000000; i += 997) {
    const uint32_t m = prime_table[i];
    for (int j = 0; j < 20; ++j) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      const uint32_t a = 1 + (uint32_t)((x >> 20) % (m - 1));
      const uint32_t c = (uint32_t)((x >> 40) % m);
      mpz_class inv, mm(m);
      ASSERT_NE(mpz_invert(inv.get_mpz_t(), mpz_class(a).get_mpz_t(), mm.get_mpz_t()), 0);
      const mpz_class expect = (inv * c) % mm;
      ASSERT_EQ((uint32_t)mod_inverse_mul((int32_t)a, (int32_t)m, (int32_t)c), expect.get_ui())
          << a << " " << m << " " << c;
    }
  }
}

TEST_F(ClassSieve, InitClassOffsetsAreFirstMultiples)
{
  const struct {
    uint32_t p;
    uint64_t k_start;
  } rows[] = {
      {66362159, 1000000000003ULL},         // typical class start
      {4294967291, 4611686018427387905ULL}, // largest exponent, k near 2^62: 2*p*(k mod P) needs 64 bits
      {1000003, 16574792614593813601ULL},   // k near 2^63.9
      {66362159, 0},                        // k_start 0 (bit level 1)
  };
  for (const auto &r : rows) {
    Init_class(r.p, r.k_start, 1000000);
    const std::vector<uint32_t> primes = ref_sieve_primes(r.p, 1000000);
    const mpz_class k0 = mpz_class(std::to_string(r.k_start));
    for (size_t j = 0; j < primes.size(); ++j) {
      const uint32_t P = primes[j], off = prime_offset[j + 4];
      ASSERT_LT(off, P) << "prime " << P;
      const mpz_class q = 2 * mpz_class(r.p) * (k0 + 4620 * mpz_class(off)) + 1;
      ASSERT_EQ(mpz_fdiv_ui(q.get_mpz_t(), P), 0u) << "p " << r.p << " k_start " << r.k_start << " prime " << P;
    }
  }
}

struct sieve_case {
  const char *why;
  uint32_t p;
  uint64_t k_start;
  uint32_t sieve_primes;
  std::vector<int32_t> sizes;
};

const uint64_t K68 = 2223830887260ULL + 3; // a class start near 2^68 for 66362159

std::vector<int32_t> repeat(int32_t size, int count) { return std::vector<int32_t>((size_t)count, size); }

TEST_F(ClassSieve, TablesHoldExactlyTheSurvivors)
{
  const sieve_case rows[] = {
      {"three 400000-tables at 300 primes cross two segment boundaries", 66362159, K68, 300, repeat(400000, 3)},
      {"250 primes: no plain pass at all", 66362159, K68, 250, repeat(1000000, 2)},
      {"251 primes: plain pass with the single prime 1601", 66362159, K68 + 1, 251, repeat(700000, 2)},
      {"below 250 the word-stepping primes are still used", 66362159, K68, 100, repeat(500000, 2)},
      {"5000 primes, tiny and odd sizes: bit-by-bit paths and the 33 margin",
       66362159,
       K68 + 5,
       5000,
       {1, 1, 2, 7, 32, 33, 34, 35, 36, 64, 65, 100000, 12345, 1, 400000}},
      {"5000 primes, many small tables across a boundary", 66362159, K68 + 8, 5000, repeat(20000, 30)},
      {"200000 primes, tables of a typical grid size", 66362159, K68 + 11, 200000, repeat(1048576, 2)},
      {"the table limit: one table spans several segments", 66362159, K68 + 12, 1000000, {1048576, 500000}},
      {"above the table limit: capped at 1000000 primes", 66362159, K68 + 12, 1500000, {1048576}},
      {"largest exponent near 96 bits", 4294967291u, 4611686018427387905ULL, 25000, repeat(600000, 2)},
      {"k near 2^63.9", 1000003, 16574792614593813601ULL, 25000, repeat(600000, 2)},
      {"k_start 0: q = 1 is not divisible by anything", 66362159, 0, 5000, {1000, 500000}},
      {"exponent below the largest sieve prime: primes from the exponent on are left out", 1000003,
       4620ULL * 123457 + 1, 200000, repeat(600000, 2)},
      {"exponent equal to the first plain-pass prime", 1601, 4620ULL * 999 + 1, 5000, repeat(500000, 2)},
      {"exponent a word-stepping prime", 401, 4620ULL * 77 + 9, 5000, repeat(500000, 2)},
      {"exponent 29: only the template primes 13..23", 29, 4620ULL * 5 + 1, 5000, repeat(400000, 2)},
      {"exponent 13: nothing to sieve with, every member survives", 13, 4620ULL * 5 + 1, 5000, {100, 2000000}},
      {"exponent 3: nothing to sieve with", 3, 1, 250, {1000, 50}},
  };
  for (const auto &r : rows) {
    const std::vector<uint64_t> bits = sieve_tables(r.p, r.k_start, r.sieve_primes, r.sizes, r.why);
    expect_survivors(r.p, r.k_start, r.sieve_primes, bits, r.why);
  }
}

TEST_F(ClassSieve, MoreSievePrimesThanInitClassPrepared)
{
  // The offsets beyond what Init_class prepared belong to an earlier class;
  // they must not be sieved with (that would drop real candidates).
  Init_class(66362159, K68 + 1, 1000000); // leave offsets from another class behind
  std::vector<uint32_t> t(300000);
  collect_candidates(300000, t.data(), 1000000);
  Init_class(66362159, K68, 5000);
  std::vector<uint64_t> bits;
  for (int n = 0; n < 2; ++n) {
    collect_candidates(300000, t.data(), 200000);
    if (n == 1) {
      EXPECT_EQ(sieve_table_k_base, K68 + 4620 * (bits.back() + 1));
    }
    for (uint32_t v : t) bits.push_back((sieve_table_k_base - K68) / 4620 + v);
  }
  expect_survivors(66362159, K68, 5000, bits, "sieve_primes above Init_class's");
}

TEST_F(ClassSieve, FirstEntryAndBitZero)
{
  const uint32_t p = 66362159;
  // k_start whose q is divisible by 1601: 2 p k + 1 = 0 (mod 1601).
  mpz_class inv;
  mpz_invert(inv.get_mpz_t(), mpz_class(2 * (uint64_t)p % 1601).get_mpz_t(), mpz_class(1601).get_mpz_t());
  const mpz_class k_mod = (1601 - inv) % 1601;
  const uint64_t k_div = (uint64_t)k_mod.get_ui() + 1601ULL * 4620 * 1000;
  Init_class(p, k_div, 5000);
  EXPECT_EQ(prime_offset[250], 0u); // prime_table[250] = 1601 divides bit 0
  std::vector<uint32_t> t(10);
  collect_candidates(10, t.data(), 5000);
  EXPECT_NE(t[0], 0u); // bit 0 is sieved out

  // A surviving k_start is entry 0 of the first table.
  const std::vector<uint32_t> primes = ref_sieve_primes(p, 5000);
  uint64_t k = K68;
  while (ref_q_has_factor(p, k, primes)) k += 4620;
  Init_class(p, k, 5000);
  collect_candidates(10, t.data(), 5000);
  EXPECT_EQ(t[0], 0u);
}

TEST_F(ClassSieve, TablesEndingExactlyOnSegmentBoundaries)
{
  // Shift the class so that its last bit of segment 0 survives, then make
  // the first table end exactly there: the next call must start segment 1
  // with offset 0 meaning its first bit.
  const uint32_t p = 66362159, sp = 5000;
  const std::vector<uint32_t> primes = ref_sieve_primes(p, sp);
  const std::vector<uint8_t> alive = ref_class_survivors(p, K68, primes, 3ULL * SIEVE_SIZE);
  uint64_t b = SIEVE_SIZE - 1;
  while (!alive[b]) ++b;
  const uint64_t d = b - (SIEVE_SIZE - 1);
  const uint64_t k_start = K68 + 4620 * d;
  int32_t in_segment0 = 0;
  for (uint64_t n = d; n < d + SIEVE_SIZE; ++n) in_segment0 += alive[n];

  const struct {
    const char *why;
    std::vector<int32_t> sizes;
    int32_t resume_after_first;
  } rows[] = {
      {"table ends on the last bit of the segment", {in_segment0, 1000, in_segment0}, SIEVE_SIZE},
      {"table ends one survivor early", {in_segment0 - 1, 1, 1, 5000}, -1},
      {"second table is the segment's last survivor alone", {in_segment0 - 1, 1, 2}, -1},
      {"table one past the segment's survivors", {in_segment0 + 1, 40}, -1},
  };
  for (const auto &r : rows) {
    Init_class(p, k_start, sp);
    std::vector<uint32_t> first((size_t)r.sizes[0]);
    collect_candidates(r.sizes[0], first.data(), sp);
    if (r.resume_after_first >= 0) {
      EXPECT_EQ(resume_bit, r.resume_after_first) << r.why;
      EXPECT_EQ(first.back(), (uint32_t)SIEVE_SIZE - 1) << r.why;
    }
    const std::vector<uint64_t> bits = sieve_tables(p, k_start, sp, r.sizes, r.why);
    expect_survivors(p, k_start, sp, bits, r.why);
  }
}

TEST_F(ClassSieve, NewClassRestartsTheStream)
{
  // A class started halfway through another one must not carry over
  // resume_bit or offsets: its first table starts at its own k_start.
  const uint32_t p = 66362159;
  std::vector<uint32_t> t(777777);
  Init_class(p, K68 + 2, 25000);
  collect_candidates(777777, t.data(), 25000);
  const std::vector<uint64_t> bits = sieve_tables(p, K68 + 17, 25000, {777777, 300000}, "second class");
  expect_survivors(p, K68 + 17, 25000, bits, "second class");
}

TEST_F(ClassSieve, RandomClassesAndTableSizes)
{
  // Fixed-seed mix of exponents, class starts, depths and table sizes, so
  // that unlucky alignments (tables ending inside the last partial word,
  // offsets landing on word edges) come up without being hand-picked.
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const uint32_t exponents[] = {1000003, 6599953, 66362159, 332192831, 3321933971u, 4294967291u};
  const uint32_t depths[] = {250, 251, 300, 1000, 5000, 25000, 82486, 200000};
  for (int run = 0; run < 12; ++run) {
    const uint32_t p = exponents[next() % 6];
    const uint32_t sp = depths[next() % 8];
    const uint64_t k_start = next() % 4000000000000000000ULL;
    std::vector<int32_t> sizes;
    int64_t total = 0;
    while (total < 900000) {
      const int32_t size = (next() % 4 == 0) ? (int32_t)(1 + next() % 40) : (int32_t)(1 + next() % 300000);
      sizes.push_back(size);
      total += size;
    }
    const std::string why = "random run " + std::to_string(run) + ": p " + std::to_string(p) + " k_start " +
                            std::to_string(k_start) + " sieve_primes " + std::to_string(sp);
    const std::vector<uint64_t> bits = sieve_tables(p, k_start, sp, sizes, why);
    expect_survivors(p, k_start, sp, bits, why);
  }
}

} // namespace
