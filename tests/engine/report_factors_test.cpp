// The host side of the class pipeline: factor assembly by kernel family,
// duplicate removal, more than ten factors, the host check of every
// reported value, and the duration text of the timing summary.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/mystuff.h"
#include "common/factor_check.h"
#include "engine/tf.h"
#include "engine/tf_class.h"
#include "engine/tf_record.h"
#include "support/capture_output.h"
#include "support/scratch_dir.h"

namespace {

typedef unsigned __int128 u128;

// q = 2kp + 1 of known factors of M(p).
struct known {
  uint32_t p;
  uint64_t k;
};
const known KNOWN[] = {
    {60003157, 3404512407ULL},            // 58 bits
    {60004333, 136606426127ULL},          // 63 bits
    {51038681, 40470748619263ULL},        // 71 bits
    {3321928703u, 216815004777177520ULL}, // 90 bits
};

u128 q_of(const known &f) { return (u128)2 * f.k * f.p + 1; }

mpz_class to_mpz(u128 v)
{
  mpz_class hi = (unsigned long)(uint64_t)(v >> 64), lo = (unsigned long)(uint64_t)v;
  return (hi << 64) + lo;
}

std::string decimal(u128 v) { return to_mpz(v).get_str(); }

// Piece width of the result-buffer words of kernels of each family.  A
// wrong family turns a factor into a different number.
struct piece_row {
  int32_t id;
  int bits;
  const char *why;
};
const piece_row PIECES[] = {
    {2, 24, "korvex_cl_71: 24-bit limbs"},
    {3, 24, "korvex_cl_63: 24-bit limbs"},
    {4, 24, "cl_barrett24_70: 24-bit limbs"},
    {5, 32, "barrett32 host-sieve kernel"},
    {10, 32, "last barrett32 host-sieve kernel"},
    {11, 30, "cl_barrett15_73: 30-bit limbs"},
    {12, 30, "cl_barrett15_69: 30-bit limbs"},
    {17, 30, "last host-sieve barrett15 kernel"},
    {18, 32, "cl_mg62 lies between the barrett15 ids: 32-bit words"},
    {19, 30, "cl_mg88: 30-bit limbs"},
    {26, 32, "barrett32 device-sieve kernels: 32-bit words"},
    {31, 32, "last barrett32 device-sieve kernel"},
    {32, 30, "first barrett15 device-sieve kernel"},
    {38, 30, "last barrett15 device-sieve kernel"},
};

int piece_bits_of(int32_t kernel_id)
{
  for (const piece_row &r : PIECES)
    if (r.id == kernel_id) return r.bits;
  ADD_FAILURE() << "no piece width for kernel " << kernel_id;
  return 32;
}

// Result-buffer words (high, middle, low) of q for a kernel family.
void words_of(int32_t kernel_id, u128 q, uint32_t *w)
{
  const int bits = piece_bits_of(kernel_id);
  u128 mask = ((u128)1 << bits) - 1;
  w[0] = (uint32_t)(q >> (2 * bits));
  w[1] = (uint32_t)((q >> bits) & mask);
  w[2] = (uint32_t)(q & mask);
}

struct pipeline_fixture : testing::Test {
  uint32_t res[32];
  mystuff_t ms;
  void SetUp() override
  {
    std::memset(res, 0, sizeof res);
    std::memset(static_cast<void *>(&ms), 0, sizeof ms);
    ms.h_RES = res;
    ms.run_mode = RUN_SELFTEST_PART; // console only, no results file
    ms.verbosity = 2;
    ms.vector_size = 4;
    std::strcpy(ms.kernel_name, "cl_mg62");
  }
  void put(int i, const uint32_t *w)
  {
    res[1 + 3 * i] = w[0];
    res[2 + 3 * i] = w[1];
    res[3 + 3 * i] = w[2];
  }
};

} // namespace

TEST(FactorCheck, AgreesWithGmpOnFactorsAndNearMisses)
{
  for (const known &f : KNOWN) {
    u128 q = q_of(f);
    mpz_class m = to_mpz(q), r;
    mpz_powm_ui(r.get_mpz_t(), mpz_class(2).get_mpz_t(), f.p, m.get_mpz_t());
    ASSERT_EQ(r, 1) << "test data: " << decimal(q);
    EXPECT_EQ(factor_check(f.p, q), 1) << decimal(q);
    // Off by one class step (q + 2p) or by one bit: not factors.
    EXPECT_EQ(factor_check(f.p, q + 2 * (u128)f.p), 0);
    EXPECT_EQ(factor_check(f.p, q ^ 2), 0); // also breaks the 2kp+1 form
    EXPECT_EQ(factor_check(f.p + 2, q), 0);
  }
  // The form test alone is not enough: 2kp+1 with 2^p != 1 is rejected.
  EXPECT_EQ(factor_check(60003157, (u128)2 * 5 * 60003157 + 1), 0);
  // Degenerate inputs.
  EXPECT_EQ(factor_check(60003157, 0), 0);
  EXPECT_EQ(factor_check(60003157, 1), 0);
  EXPECT_EQ(factor_check(0, 7), 0);
  EXPECT_EQ(factor_check(60003157, (u128)1 << 100), 0);
}

TEST(FactorAssembly, EachFamilyRebuildsItsPieces)
{
  for (const piece_row &r : PIECES) {
    for (const known &f : KNOWN) {
      u128 q = q_of(f);
      if (q >> 72 && r.bits == 24) continue; // beyond the 24-bit family's 72 bits
      uint32_t w[3];
      words_of(r.id, q, w);
      EXPECT_TRUE(tf_class_assemble_factor(r.id, w[0], w[1], w[2]) == q) << r.why << " " << decimal(q);
    }
  }
}

TEST_F(pipeline_fixture, RepeatedEntryReportsOneFactor)
{
  std::vector<std::string> texts;
  // Words (x, y, z) twice with count 2: one factor, h_RES[0] lowered to 1.
  ms.exponent = KNOWN[0].p;
  uint32_t w[3];
  words_of(18, q_of(KNOWN[0]), w);
  put(0, w);
  put(1, w);
  res[0] = 2;
  captured_output out = capture_output([&] { EXPECT_EQ(tf_class_report_factors(&ms, 18, &texts), 1u); });
  EXPECT_EQ(res[0], 1u);
  EXPECT_NE(out.out.find("M60003157 has a factor: " + decimal(q_of(KNOWN[0])) + "\n"), std::string::npos);
  EXPECT_NE(out.out.find("Skipping duplicate factor i=1"), std::string::npos);
}

TEST_F(pipeline_fixture, EntryOneAndLeadingZeroAreSkipped)
{
  std::vector<std::string> texts;
  // (0,0,1) anywhere, and (0,0,0) as the first entry, equal the start value
  // of the previous factor or the "1" that a broken kernel may report.
  ms.exponent = KNOWN[1].p;
  uint32_t one[3] = {0, 0, 1}, zero[3] = {0, 0, 0}, w[3];
  words_of(3, q_of(KNOWN[1]), w);
  put(0, zero);
  put(1, one);
  put(2, w);
  res[0] = 3;
  captured_output out = capture_output([&] { EXPECT_EQ(tf_class_report_factors(&ms, 3, &texts), 1u); });
  EXPECT_EQ(res[0], 1u);
  EXPECT_EQ(res[1], w[0]);
  EXPECT_EQ(res[3], w[2]);
  EXPECT_NE(out.out.find("has a factor: " + decimal(q_of(KNOWN[1]))), std::string::npos);
}

TEST_F(pipeline_fixture, CountAboveTenReportsTenAndTheRest)
{
  std::vector<std::string> texts;
  // Count 12: at most ten entries are stored; the count is returned whole
  // and the report names the two not shown.
  ms.exponent = KNOWN[2].p;
  u128 q = q_of(KNOWN[2]);
  for (int i = 0; i < 10; ++i) {
    uint32_t w[3];
    // Distinct values so none is a duplicate; only entry 0 is a factor, the
    // others fail the host check (counted, not reported as factors).
    words_of(12, q + 2 * (u128)ms.exponent * (u128)i, w);
    put(i, w);
  }
  res[0] = 12;
  captured_output out = capture_output([&] { EXPECT_EQ(tf_class_report_factors(&ms, 12, &texts), 12u); });
  EXPECT_NE(out.out.find("M51038681 has a factor: " + decimal(q) + "\n"), std::string::npos);
  EXPECT_NE(out.out.find("M51038681: 2 additional factors not shown\n"), std::string::npos);
  EXPECT_EQ(std::string::npos, out.out.find("has a factor: " + decimal(q + 2 * (u128)ms.exponent)));
}

TEST_F(pipeline_fixture, FalseFactorInNormalWorkIsFatalAndNeverWritten)
{
  std::vector<std::string> texts;
  scratch_dir dir;
  ms.run_mode = RUN_NORMAL;
  std::strcpy(ms.results_file, "results.txt");
  ms.exponent = KNOWN[1].p;
  uint32_t w[3];
  words_of(18, q_of(KNOWN[1]) + 2, w); // not of the form 2kp+1
  put(0, w);
  res[0] = 1;
  uint32_t before = tf_class_false_factors;
  uint32_t r = 0;
  captured_output out = capture_output([&] { r = tf_class_report_factors(&ms, 18, &texts); });
  EXPECT_EQ(r, STATUS_INTERNAL_ERROR);
  EXPECT_EQ(tf_class_false_factors, before + 1);
  EXPECT_NE(out.out.find("ERROR: kernel cl_mg62 reported " + decimal(q_of(KNOWN[1]) + 2) +
                         " as a factor of M60004333, but it is not one.\n"),
            std::string::npos)
      << out.out;
  EXPECT_EQ(out.out.find("has a factor"), std::string::npos);
  EXPECT_TRUE(texts.empty()) << "nothing to file";
}

// The kernels test a few q beyond the stage's ends (a class starts at a
// multiple of 4620 below its first k, its last block runs past k_max): in
// normal work such a factor is not filed under the stage, inside it is.
TEST_F(pipeline_fixture, FactorsOutsideTheStageAreNotFiledUnderIt)
{
  std::vector<std::string> texts;
  const struct {
    int32_t bit_min, stage_bit_max;
    bool filed;
  } cases[] = {{58, 59, true}, {57, 58, false}, {59, 60, false}, {1, 64, true}};
  const u128 q = q_of(KNOWN[0]); // 2^58 <= q < 2^59
  for (const auto &c : cases) {
    scratch_dir dir;
    SetUp();
    ms.run_mode = RUN_NORMAL;
    std::strcpy(ms.results_file, "results.txt");
    ms.exponent = KNOWN[0].p;
    ms.bit_min = c.bit_min;
    ms.stage_bit_max = c.stage_bit_max;
    uint32_t w[3];
    words_of(3, q, w);
    put(0, w);
    res[0] = 1;
    uint32_t r = 99;
    captured_output out = capture_output([&] { r = tf_class_report_factors(&ms, 3, &texts); });
    const std::string line = "M60003157 has a factor: " + decimal(q);
    EXPECT_EQ(r, c.filed ? 1u : 0u) << c.bit_min << ".." << c.stage_bit_max;
    EXPECT_EQ(out.out.find(line) != std::string::npos, c.filed) << out.out;
    EXPECT_EQ(texts == std::vector<std::string>{decimal(q)}, c.filed);
  }
}

// The stage's factor list, kept by the stage driver: each text once, in
// the order first found, empty texts left out.
TEST(StageFactors, DistinctInTheOrderFound)
{
  std::vector<std::string> list;
  for (const char *t : {"11", "13", "11", "", "17", "13"}) tf_record_add_factor(&list, t);
  EXPECT_EQ(list, (std::vector<std::string>{"11", "13", "17"}));
}

TEST(Duration, FieldsAsTheSummaryPrintsThem)
{
  struct {
    uint64_t ms;
    const char *text;
  } cases[] = {
      {0, " 0.000s"},
      {59999, "59.999s"},
      {60001, " 1m  0.001s"},
      {5400000, " 1h 30m  0.000s"},     // 90 minutes: minutes taken mod 60
      {86400001, "1d  0h  0m  0.001s"}, // just over a day
      {90061001, "1d  1h  1m  1.001s"},
  };
  for (const auto &c : cases) {
    captured_output out = capture_output([&] { tf_print_duration(c.ms); });
    EXPECT_EQ(out.out, c.text) << c.ms;
  }
}
