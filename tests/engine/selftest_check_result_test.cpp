// check_selftest_result against crafted result buffers: the expected words
// are made with GMP from q = 2kp + 1 in each kernel family's word format.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <string>
#include <vector>

#include "config/config_fixture.h"
#include "engine/selftest.h"

namespace {

struct factor_words {
  uint32_t w[3];
};

// q = 2kp + 1 split into high, middle and low pieces of `bits` bits.
factor_words words_of(uint32_t p, uint64_t k, int bits)
{
  mpz_class kk;
  mpz_import(kk.get_mpz_t(), 1, 1, sizeof(k), 0, 0, &k);
  mpz_class q = 2 * kk * p + 1;
  mpz_class mask = (mpz_class(1) << bits) - 1;
  factor_words f;
  mpz_class hi = q >> (2 * bits), mid = (q >> bits) & mask, lo = q & mask;
  f.w[0] = static_cast<uint32_t>(hi.get_ui());
  f.w[1] = static_cast<uint32_t>(mid.get_ui());
  f.w[2] = static_cast<uint32_t>(lo.get_ui());
  return f;
}

// A result buffer of exactly the size the kernels write: count and 10
// factors; extra reported factors beyond 10 are only counted.
std::vector<uint32_t> result_buffer(uint32_t count, const std::vector<factor_words> &factors)
{
  std::vector<uint32_t> res(31, 0);
  res[0] = count;
  for (size_t i = 0; i < factors.size() && i < 10; i++) {
    for (int j = 0; j < 3; j++) res[1 + 3 * i + static_cast<size_t>(j)] = factors[i].w[j];
  }
  return res;
}

std::string hex_line(const char *prefix, const factor_words &f)
{
  char text[80];
  std::snprintf(text, sizeof(text), "%s%08X %08X %08X\n", prefix, f.w[0], f.w[1], f.w[2]);
  return text;
}

struct family {
  int32_t id;
  const char *name;
  int bits;
};

// One kernel of each id of the three word formats.
const family FAMILIES[] = {
    {2, "korvex_cl_71", 24},        {3, "korvex_cl_63", 24},        {4, "cl_barrett24_70", 24},
    {5, "cl_barrett32_79", 32},     {8, "cl_barrett32_92", 32},     {18, "cl_mg62", 32},
    {11, "cl_barrett15_73", 30},    {17, "cl_barrett15_82", 30},    {19, "cl_mg88", 30},
    {26, "cl_barrett32_79_gs", 32}, {31, "cl_barrett32_87_gs", 32}, {32, "cl_barrett15_73_gs", 30},
    {38, "cl_barrett15_82_gs", 30},
};

// A 90-bit factor uses all three words in every format.
const uint32_t P = 3321928703u;
const uint64_t K = 216815004777177520ull;

int32_t check(uint32_t p, uint64_t k, const family &f, const std::vector<uint32_t> &res, std::string *out)
{
  int32_t r = -1;
  *out = config_capture_stdout([&] { r = check_selftest_result(p, k, f.id, f.name, res.data()); });
  return r;
}

TEST(CheckSelftestResult, ExactlyOneMatchPasses)
{
  for (const family &f : FAMILIES) {
    SCOPED_TRACE(f.name);
    factor_words good = words_of(P, K, f.bits);
    std::string out;
    mystuff.run_mode = RUN_SELFTEST_PART;
    EXPECT_EQ(check(P, K, f, result_buffer(1, {good}), &out), 0);
    EXPECT_EQ(out, std::string("selftest for M3321928703 passed (") + f.name + ")!\n");
    // The start-up self-test stays quiet on success.
    mystuff.run_mode = RUN_SELFTEST_SIMPLE;
    EXPECT_EQ(check(P, K, f, result_buffer(1, {good}), &out), 0);
    EXPECT_EQ(out, "");
  }
}

// Another format's words for the same q must not pass: the comparison
// uses the word format of the kernel's family.
TEST(CheckSelftestResult, WrongWordFormatFails)
{
  for (const family &f : FAMILIES) {
    SCOPED_TRACE(f.name);
    for (int bits : {24, 30, 32}) {
      if (bits == f.bits) continue;
      std::string out;
      mystuff.run_mode = RUN_SELFTEST_PART;
      EXPECT_EQ(check(P, K, f, result_buffer(1, {words_of(P, K, bits)}), &out), 2) << bits;
    }
  }
}

TEST(CheckSelftestResult, NoFactorReported)
{
  const family &f = FAMILIES[6];
  std::string out;
  for (int32_t mode : {RUN_SELFTEST_SIMPLE, RUN_SELFTEST_PART, RUN_SELFTEST_ALL}) {
    mystuff.run_mode = mode;
    EXPECT_EQ(check(P, K, f, result_buffer(0, {}), &out), 1);
    EXPECT_EQ(out, "ERROR: selftest failed for M3321928703 (cl_barrett15_73)\n  no factor found\n");
  }
}

struct wrong_case {
  uint32_t count;
  std::vector<int> reported; // per factor: 1 = the expected factor, 0 = another one
  int32_t result;
  const char *fault;
};

const std::vector<wrong_case> WRONG_CASES = {
    {2, {1, 1}, 2, "the factor reported twice counted as a pass"},
    {1, {0}, 2, "a wrong factor counted as a pass"},
    {3, {0, 1, 0}, 0, "a match among other reports missed"},
    {3, {0, 0, 0}, 2, "three wrong factors counted as a pass"},
    {12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, "reports beyond the tenth read (buffer overrun)"},
    {12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, "tenth report not looked at"},
};

TEST(CheckSelftestResult, WrongFactors)
{
  mystuff.run_mode = RUN_SELFTEST_ALL;
  for (const family &f : {FAMILIES[0], FAMILIES[3], FAMILIES[6]}) {
    factor_words good = words_of(P, K, f.bits);
    // Another known-size factor: k + 4620 stays in the same class.
    factor_words other = words_of(P, K + 4620, f.bits);
    for (const wrong_case &c : WRONG_CASES) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.fault);
      std::vector<factor_words> reported;
      for (int r : c.reported) reported.push_back(r ? good : other);
      std::string out;
      EXPECT_EQ(check(P, K, f, result_buffer(c.count, reported), &out), c.result);
      if (c.result != 2) continue;
      std::string expected = std::string("ERROR: selftest failed for M3321928703 (") + f.name + ")\n" +
                             hex_line("  expected result: ", good);
      for (const factor_words &w : reported) expected += hex_line("  reported result: ", w);
      EXPECT_EQ(out, expected);
    }
  }
}

// The expected words of small and large factors in each format.
struct words_case {
  uint32_t p;
  uint64_t k;
  int32_t id;
  int bits; // piece width of the kernel's family
  uint32_t hi, mid, lo;
  const char *fault;
};

const words_case WORDS_CASES[] = {
    // q = 2 * 171 * 60009109 + 1 = 20523115279 (34 bits)
    {60009109, 171, 3, 24, 0, 0x4C7, 0x45E30F, "24-bit limbs of a 34-bit q"},
    {60009109, 171, 12, 30, 0, 0x13, 0x0745E30F, "30-bit limbs of a 34-bit q"},
    {60009109, 171, 6, 32, 0, 0x4, 0xC745E30F, "32-bit words of a 34-bit q"},
};

TEST(CheckSelftestResult, HandComputedWords)
{
  mystuff.run_mode = RUN_SELFTEST_PART;
  for (const words_case &c : WORDS_CASES) {
    SCOPED_TRACE(c.fault);
    // Cross-check the hand-computed words with GMP first.
    factor_words g = words_of(c.p, c.k, c.bits);
    ASSERT_EQ(g.w[0], c.hi);
    ASSERT_EQ(g.w[1], c.mid);
    ASSERT_EQ(g.w[2], c.lo);
    std::vector<uint32_t> res = result_buffer(1, {{{c.hi, c.mid, c.lo}}});
    const family f = {c.id, "k", c.bits};
    std::string out;
    EXPECT_EQ(check(c.p, c.k, f, res, &out), 0);
  }
}

} // namespace
