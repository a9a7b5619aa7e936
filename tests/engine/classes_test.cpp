// Class arithmetic: k_bound, class_may_hold_factors, the k range of a tf
// call and ghz_days, against exact big-integer arithmetic.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <cmath>
#include <cstring>
#include <string>

#include "driver/mystuff.h"
#include "engine/classes.h"

namespace {

mpz_class mpz_u64(uint64_t v) { return mpz_class(std::to_string(v)); }

uint64_t mpz_to_u64(const mpz_class &v) { return std::stoull(v.get_str()); }

// floor((2^(bits-1) - 1) / p), or 1 when that is 0 or does not fit 64 bits.
uint64_t ref_k_bound(uint32_t p, int bits)
{
  mpz_class top;
  mpz_ui_pow_ui(top.get_mpz_t(), 2, (unsigned long)(bits - 1));
  top -= 1;
  mpz_class k = top / p;
  mpz_class limit;
  mpz_ui_pow_ui(limit.get_mpz_t(), 2, 64);
  if (k == 0 || k >= limit) return 1;
  return mpz_to_u64(k);
}

const uint32_t EXPONENTS[] = {
    3,          // smallest odd prime: most quotients round to 0 or overflow
    13,         // p < 2^(bits-65) for every bits above 69
    1000003,    // smallest exponent the work file accepts
    66362159,   // typical assignment
    332192831,  // large typical assignment
    2147483647, // 2^31 - 1: high part of the long division is exactly at its limit
    2147483659, // just above 2^31: 96 bits becomes representable
    4294967291, // largest 32-bit prime
    4294967295, // largest 32-bit value: (d mod p) << 32 must not overflow
};

TEST(KBound, MatchesExactDivisionForEveryBitLevel)
{
  for (uint32_t p : EXPONENTS)
    for (int bits = 1; bits <= 96; ++bits)
      ASSERT_EQ(k_bound(p, bits), ref_k_bound(p, bits)) << "p " << p << " bits " << bits;
}

TEST(KBound, ManyExponentsAroundTheTwoStepDivision)
{
  // The two-step division is used from 65 bits on; sweep exponents near the
  // points where the high quotient or the remainder changes width.
  uint32_t p = 1000003;
  for (int i = 0; i < 4000; ++i, p = p * 2654435761u + 12345u) {
    if (p < 2) continue;
    for (int bits = 60; bits <= 96; ++bits)
      ASSERT_EQ(k_bound(p, bits), ref_k_bound(p, bits)) << "p " << p << " bits " << bits;
  }
}

TEST(KBound, EdgeCases)
{
  const struct {
    uint32_t p;
    int bits;
    uint64_t expect;
  } rows[] = {
      {3, 2, 1},                        // floor(1/3) = 0 is returned as 1
      {3, 64, 3074457345618258602ULL},  // (2^63 - 1) / 3 in one 64-bit division
      {3, 65, 6148914691236517205ULL},  // (2^64 - 1) / 3 through the two-step division
      {3, 66, 12297829382473034410ULL}, // (2^65 - 1) / 3 still fits 64 bits
      {3, 67, 1},                       // quotient above 64 bits
      {1, 65, 18446744073709551615ULL}, // p 1: 65 bits is the last level that fits
      {1, 66, 1},                       // ... and 66 does not
      {4294967291, 97, 1},              // above 96 bits is never computed
      {66362159, 0, 1},                 // bits 0 would shift by -1
      {66362159, -3, 1},                // negative bit level
      {0, 70, 1},                       // exponent 0 would divide by zero
  };
  for (const auto &r : rows) EXPECT_EQ(k_bound(r.p, r.bits), r.expect) << "p " << r.p << " bits " << r.bits;
}

// Rejected exactly when q = 2kp+1 is 3 or 5 mod 8 or divisible by 3, 5, 7, 11.
bool ref_class_ok(uint32_t p, uint64_t k)
{
  const mpz_class q = 2 * mpz_class(p) * mpz_u64(k) + 1;
  const unsigned long m8 = mpz_fdiv_ui(q.get_mpz_t(), 8);
  if (m8 == 3 || m8 == 5) return false;
  for (unsigned long d : {3ul, 5ul, 7ul, 11ul})
    if (mpz_fdiv_ui(q.get_mpz_t(), d) == 0) return false;
  return true;
}

TEST(ClassMayHoldFactors, EveryClassMatchesTheDivisibilityRules)
{
  const uint64_t k_mins[] = {
      0,                       // first bit level
      4620ULL * 1234567,       // ordinary
      16574792614593813600ULL, // near 2^63.9, a multiple of 4620
      18446744073709551600ULL, // largest multiple of 4620: k_min + c must not wrap the rules
  };
  for (uint32_t p : {13u, 1000003u, 66362159u, 60000017u, 2147483659u, 4294967291u})
    for (uint64_t k_min : k_mins) {
      ASSERT_EQ(k_min % 4620, 0u);
      for (uint32_t c = 0; c < 4620; ++c) {
        if (k_min + c < k_min) break; // past 2^64
        ASSERT_EQ(class_may_hold_factors(p, k_min, c), ref_class_ok(p, k_min + c))
            << "p " << p << " k_min " << k_min << " class " << c;
      }
    }
}

TEST(ClassMayHoldFactors, ClassCounts)
{
  const struct {
    uint32_t p;
    int expect;
  } rows[] = {
      {13, 960},                                            // smallest prime above 11
      {1000003, 960},   {66362159, 960}, {4294967291, 960}, // 2 * p wraps 32 bits in the mod-8 test
      {60000017, 1232},                                     // 7 * 8571431: the 7-test never rejects
  };
  for (const auto &r : rows) {
    int count = 0;
    for (uint32_t c = 0; c < NUM_CLASSES; ++c) count += class_may_hold_factors(r.p, 4620ULL * 99991, c);
    EXPECT_EQ(count, r.expect) << "p " << r.p;
  }
}

struct range_case {
  const char *why;
  uint32_t p;
  int32_t bit_min, stage_bit_max, run_mode;
  uint64_t k_known;
};

void run_k_range(const range_case &rc, uint64_t *k_min, uint64_t *k_max)
{
  mystuff_t ms;
  std::memset(&ms, 0, sizeof ms);
  ms.exponent = rc.p;
  ms.bit_min = rc.bit_min;
  ms.bit_max = rc.stage_bit_max;
  ms.stage_bit_max = rc.stage_bit_max;
  ms.run_mode = rc.run_mode;
  ms.verbosity = 0;
  tf_k_range(&ms, (int32_t)(rc.k_known % 4620), rc.k_known, k_min, k_max);
}

TEST(TfKRange, NormalRunsCoverTheWholeStage)
{
  const range_case rows[] = {
      {"typical stage", 66362159, 68, 69, RUN_NORMAL, 0},
      {"first bit level: k_min rounds to 0", 66362159, 1, 30, RUN_NORMAL, 0},
      {"multi-level first stage", 1000003, 55, 64, RUN_NORMAL, 0},
      {"two-step division at both ends", 332192831, 80, 81, RUN_NORMAL, 0},
      {"highest levels with the largest exponent", 4294967291, 94, 95, RUN_NORMAL, 0},
      {"k_max near the 2^63.9 limit", 1000003, 83, 84, RUN_NORMAL, 0},
      {"self-test mode with a narrow level keeps the full range", 66362159, 50, 51, RUN_SELFTEST_PART, 123456},
      {"start-up self-test, range at most 3 W wide", 6599953, 56, 57, RUN_SELFTEST_SIMPLE, 6000000000ULL},
  };
  for (const auto &rc : rows) {
    uint64_t k_min, k_max;
    run_k_range(rc, &k_min, &k_max);
    const uint64_t lo = ref_k_bound(rc.p, rc.bit_min), hi = ref_k_bound(rc.p, rc.stage_bit_max);
    EXPECT_EQ(k_min % 4620, 0u) << rc.why;
    EXPECT_LE(k_min, lo) << rc.why;
    EXPECT_GT(k_min + 4620, lo) << rc.why; // rounded down by less than one class period
    EXPECT_EQ(k_max, hi) << rc.why;
    // The first k tested is at or below 2^bit_min, the last below 2^stage_bit_max.
    mpz_class q_first = 2 * mpz_class(rc.p) * mpz_u64(k_min) + 1, limit;
    mpz_ui_pow_ui(limit.get_mpz_t(), 2, (unsigned long)rc.bit_min);
    EXPECT_LE(q_first, limit) << rc.why;
    mpz_class q_last = 2 * mpz_class(rc.p) * mpz_u64(k_max) + 1;
    mpz_ui_pow_ui(limit.get_mpz_t(), 2, (unsigned long)rc.stage_bit_max);
    EXPECT_LT(q_last, limit) << rc.why;
  }
}

TEST(TfKRange, SelfTestWindowAroundTheKnownFactor)
{
  const uint64_t WS = 2000000000ULL, WF = 100000000000ULL;
  const struct {
    range_case rc;
    uint64_t window;
  } rows[] = {
      {{"start-up self-test: three 2e9 blocks", 66362159, 68, 69, RUN_SELFTEST_SIMPLE, 3000000000123ULL}, WS},
      {{"-st: three 1e11 blocks", 66362159, 70, 71, RUN_SELFTEST_PART, 12345678901234ULL}, WF},
      {{"-st2 uses the -st width", 332192831, 80, 81, RUN_SELFTEST_ALL, 1819909669466395ULL}, WF},
      {{"known k in the first block of the level: window starts at k_lo", 66362159, 68, 69, RUN_SELFTEST_PART,
        0},
       WF},
      {{"known k near the level's top: window runs past k_max", 3321933971u, 94, 95, RUN_SELFTEST_PART, 0}, WF},
  };
  for (auto row : rows) {
    range_case rc = row.rc;
    const uint64_t lo = ref_k_bound(rc.p, rc.bit_min), hi = ref_k_bound(rc.p, rc.stage_bit_max);
    if (rc.k_known == 0) rc.k_known = std::string(rc.why).find("top") != std::string::npos ? hi - 5 : lo + 7;
    ASSERT_GT(hi - lo, 3 * row.window) << rc.why;
    uint64_t k_min, k_max;
    run_k_range(rc, &k_min, &k_max);
    const uint64_t block = rc.k_known - rc.k_known % row.window;
    const uint64_t base = block - row.window;
    const uint64_t k_lo = base > lo ? base : lo;
    EXPECT_EQ(k_min, k_lo - k_lo % 4620) << rc.why;
    const uint64_t top = base + 3 * row.window;
    EXPECT_EQ(k_max, top < hi ? top : hi) << rc.why;
    EXPECT_LE(k_min, rc.k_known) << rc.why; // the known factor is inside the range
    EXPECT_GE(k_max, rc.k_known) << rc.why;
  }
}

TEST(TfKRange, SelfTestWindowNearKZeroDoesNotWrap)
{
  // A known k below W would put the window's base at -W; it must start at
  // 0 instead of wrapping to a k near 2^64.
  range_case rc = {"known k below one window block", 1000003, 1, 60, RUN_SELFTEST_PART, 12345};
  uint64_t k_min, k_max;
  run_k_range(rc, &k_min, &k_max);
  const uint64_t lo = ref_k_bound(rc.p, rc.bit_min);
  EXPECT_EQ(k_min, lo - lo % 4620);
  EXPECT_EQ(k_max, 300000000000ULL);
  EXPECT_LE(k_min, rc.k_known);
}

TEST(TfKRange, SelfTestWindowWhenTheLevelTopExceeds64Bits)
{
  // k_bound(16204523, 89) does not fit 64 bits and comes back as 1, below
  // k_lo; the window must still be laid around the known k (the
  // difference wraps round), or the test covers no k at all.
  const uint64_t W = 100000000000ULL, k_known = 10551480941523189912ULL;
  range_case rc = {"88-89 bits, top k beyond 2^64", 16204523, 88, 89, RUN_SELFTEST_PART, k_known};
  ASSERT_EQ(ref_k_bound(rc.p, 89), 1u);
  uint64_t k_min, k_max;
  run_k_range(rc, &k_min, &k_max);
  const uint64_t base = k_known - k_known % W - W;
  EXPECT_EQ(k_min, base - base % 4620);
  EXPECT_EQ(k_max, base + 3 * W);
  EXPECT_LE(k_min, k_known);
  EXPECT_GE(k_max, k_known);
}

TEST(TfKRange, PrintsTheRangeOnlyAtVerbosityTwoOutsideTheStartUpTest)
{
  mystuff_t ms;
  std::memset(&ms, 0, sizeof ms);
  ms.exponent = 66362159;
  ms.bit_min = 68;
  ms.stage_bit_max = 69;
  uint64_t k_min, k_max;
  const struct {
    int32_t run_mode, verbosity;
    bool printed;
  } rows[] = {
      {RUN_NORMAL, 2, true},
      {RUN_NORMAL, 1, false},
      {RUN_SELFTEST_SIMPLE, 3, false}, // the start-up self-test stays quiet
      {RUN_SELFTEST_PART, 2, true},
  };
  for (const auto &r : rows) {
    ms.run_mode = r.run_mode;
    ms.verbosity = r.verbosity;
    testing::internal::CaptureStdout();
    tf_k_range(&ms, 0, 1000000000000ULL, &k_min, &k_max);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string expect = "  k_min = " + std::to_string(k_min) + " - k_max = " + std::to_string(k_max) +
                               "\n";
    EXPECT_EQ(out, r.printed ? expect : std::string()) << "mode " << r.run_mode << " verbosity " << r.verbosity;
  }
}

TEST(GhzDays, Values)
{
  EXPECT_DOUBLE_EQ(ghz_days(66362159, 70, 71), 8388608.0 * 0.016968 * 1680 / 66362159);
  // bit_min below 47: the first factor is a fraction, not an integer shift.
  EXPECT_DOUBLE_EQ(ghz_days(1000003, 40, 41), std::ldexp(1.0, -7) * 0.016968 * 1680 / 1000003);
  // Several levels double the work per level: 68..71 is 7 times 68..69.
  EXPECT_DOUBLE_EQ(ghz_days(66362159, 68, 71), 7 * ghz_days(66362159, 68, 69));
  EXPECT_DOUBLE_EQ(ghz_days(66362159, 68, 68), 0.0);
  EXPECT_NEAR(ghz_days(66362159, 68, 69), 0.9008, 0.0001);
}

} // namespace
