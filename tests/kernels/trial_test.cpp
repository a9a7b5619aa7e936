// The trial-factoring kernels, started through the real kernel_args code:
// k tables mixing the k of known factors with thousands of other candidates
// near both ends of each kernel's bit span; exactly the factors GMP finds
// among the candidates must come back, in the kernel family's pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/classes.h"
#include "engine/kernel_args.h"
#include "engine/kernel_table.h"
#include "kernel_harness.h"
#include "known_factors.h"

namespace {

// The span a kernel is tested over: q from 2^lo to 2^hi.  cl_mg88's
// catalogue row accepts no stage; its arithmetic is tested like
// cl_barrett15_88's.
void kernel_span(int32_t id, int32_t *lo, int32_t *hi)
{
  *lo = (int32_t)kernel_table[id].min_bit_level;
  // The kernels that start at the first level are tested here from 2^58,
  // where the tables of known factors begin (their k leave room for whole
  // tables below them); the levels below are tested end to end against GMP.
  if (*lo < 58) *lo = 58;
  *hi = (int32_t)kernel_table[id].max_bit_level;
  if (std::strcmp(kernel_table[id].name, "cl_mg88") == 0) *hi = 88;
}

// A k table of n strictly increasing offsets with random gaps.
std::vector<uint32_t> random_table(std::mt19937_64 &rng, size_t n)
{
  std::vector<uint32_t> t(n);
  uint32_t e = (uint32_t)(rng() % 4);
  for (size_t i = 0; i < n; ++i) {
    t[i] = e;
    e += 1 + (uint32_t)(rng() % 6);
  }
  return t;
}

std::vector<factor_pieces> sorted(std::vector<factor_pieces> v)
{
  std::sort(v.begin(), v.end());
  return v;
}

// Runs kernel id on the table and compares with GMP; `what` names the case.
void check_table(int32_t id, uint32_t vector_size, uint32_t p, int32_t level, uint64_t k_base,
                 const std::vector<uint32_t> &table, size_t at_least, const char *what)
{
  // The stage of the level, as a single-level stage would run it.
  const std::vector<uint32_t> res = harness_run_host(id, vector_size, p, level, level + 1, k_base, table);
  ASSERT_EQ(res.size(), 32u) << kernel_table[id].name << " failed to start (" << what << ")";
  const std::vector<factor_pieces> want = harness_expected(id, p, k_base, table);
  ASSERT_GE(want.size(), at_least) << "test table broken: " << what;
  EXPECT_EQ(res[0], want.size()) << kernel_table[id].name << " V=" << vector_size << " " << what << " p=" << p;
  if (want.size() <= 10) {
    EXPECT_EQ(sorted(harness_reported(res)), sorted(want))
        << kernel_table[id].name << " V=" << vector_size << " " << what << " p=" << p;
  }
}

// Known factors at the lowest and highest bit level of the span, each once
// in the first and once in the last entry of a table; and tables at the
// very first and very last k of the span (for the exponent of the low and
// high known factor), which must report exactly the factors GMP finds.
void check_kernel(int32_t id, uint32_t vector_size, size_t table_size)
{
  int32_t lo, hi;
  kernel_span(id, &lo, &hi);
  std::mt19937_64 rng(id * 100 + vector_size);
  const int32_t levels[2] = {lo, hi - 1};
  for (int32_t level : levels) {
    const known_factor *f = known_factor_at(level);
    ASSERT_NE(f, nullptr) << "no known factor at " << level;
    for (int pos = 0; pos < 2; ++pos) {
      std::vector<uint32_t> t = random_table(rng, table_size);
      const uint32_t at = pos == 0 ? t.front() : t.back();
      // the known k sits in the first (pos 0) or last (pos 1) entry
      const uint64_t k_base = f->k - 4620ULL * at;
      check_table(id, vector_size, f->exponent, level, k_base, t, 1,
                  pos == 0 ? "known factor in the first entry" : "known factor in the last entry");
    }
    // the ends of the span: the first k with q >= 2^lo, the last with q < 2^hi
    std::vector<uint32_t> t = random_table(rng, table_size);
    if (level == lo) {
      uint64_t k0 = k_bound(f->exponent, lo) + 1;
      check_table(id, vector_size, f->exponent, level, k0, t, 0, "first k of the span");
    } else {
      uint64_t k1 = k_bound(f->exponent, hi);
      check_table(id, vector_size, f->exponent, level, k1 - 4620ULL * t.back(), t, 0, "last k of the span");
    }
  }
}

void check_gs(int32_t id, uint32_t vector_size, const known_factor &f, uint32_t groups, uint32_t span,
              uint32_t at, int density, uint32_t smem_bytes, const char *what);

const int32_t HOST_KERNELS[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

// Every host-sieve kernel at the default vector size.
TEST(TrialKernels, EveryKernelFindsExactlyTheFactorsV4)
{
  for (int32_t id : HOST_KERNELS) check_kernel(id, 4, 4096);
}

// One kernel per core and family at every other vector size: the lanes
// of each vector width load, test and report on their own.
TEST(TrialKernels, EveryVectorSize)
{
  const uint32_t sizes[] = {1, 2, 3, 8, 16};
  const int32_t ids[] = {3, 4, 5, 8, 12, 15, 18};
  for (uint32_t v : sizes)
    for (int32_t id : ids) check_kernel(id, v, 256 * v * 3);
}

// More than ten factors in one table: the count goes on, only ten are
// stored (RES holds 31 words after the count).  The fixture repeats one
// known k in twelve entries, which no real table does.
TEST(TrialKernels, CountBeyondTenStoresTen)
{
  const known_factor *f = known_factor_at(66);
  std::vector<uint32_t> t(1024);
  for (size_t i = 0; i < t.size(); ++i) t[i] = (uint32_t)(i < 12 ? 0 : i);
  const std::vector<uint32_t> res = harness_run_host(6, 4, f->exponent, 66, 67, f->k, t);
  ASSERT_EQ(res.size(), 32u);
  EXPECT_EQ(res[0], 12u);
  const factor_pieces want = harness_pieces(6, f->exponent, f->k);
  for (int i = 0; i < 10; ++i) EXPECT_EQ((factor_pieces{res[1 + 3 * i], res[2 + 3 * i], res[3 + 3 * i]}), want);
  EXPECT_EQ(res[31], 0u);
}

// The build of non-CPU devices (one work item per share, no groups, only
// the limb cores, the survivor list built by all work items), made on the
// CPU with -DKX_NO_PAIRS, -DKX_NO_SCALAR64, -DKX_NO_FP72 and
// -DKX_GS_PARALLEL_LIST.
TEST(TrialKernels, OneWorkItemPerShare)
{
  harness_extra_options = " -DKX_NO_PAIRS -DKX_NO_SCALAR64 -DKX_NO_FP72 -DKX_GS_PARALLEL_LIST";
  const int32_t ids[] = {3, 6, 12, 15};
  for (uint32_t v : {1u, 4u, 8u})
    for (int32_t id : ids) check_kernel(id, v, 256 * v * 2);
  const known_factor *f = known_factor_at(63);
  check_gs(33, 4, *f, 2, 16384, 16383, 20, 7208, "no pairs");
  harness_extra_options.clear();
}

// The build of CPU devices without AVX-512 (the scalar one-word core, one
// vector per group), made here with -DKX_NO_V64: host-sieve and "_gs"
// kernels below 2^64 and across 2^64.
TEST(TrialKernels, ScalarOneWordCore)
{
  harness_extra_options = " -DKX_NO_V64";
  for (int32_t id : {3, 12, 18}) check_kernel(id, 4, 2048);
  check_gs(33, 4, *known_factor_at(63), 2, 16384, 16383, 20, 7208, "scalar one-word core");
  check_gs(33, 4, *known_factor_at(64), 2, 16384, 77, 100, 7208, "scalar one-word core, all bits set");
  harness_extra_options.clear();
}

// The build with the core of 25-bit limbs in integer lanes from 2^64 on
// (-DKX_INT_LANES=1, CPUs with AVX2 and without AVX-512):
// host-sieve kernels at every vector size, and "_gs" kernels whose batches
// of several vectors fill (all bits set) and end early.
TEST(TrialKernels, IntegerLaneCore)
{
  if (!harness_avx2_forms()) GTEST_SKIP() << "the test device's compiler targets no x86-64 CPU without AVX-512";
  harness_extra_options = " -DKX_INT_LANES=1";
  for (uint32_t v : {1u, 3u, 4u, 16u})
    for (int32_t id : {6, 12}) check_kernel(id, v, 256 * v * 3);
  const known_factor *f69 = known_factor_at(69), *f66 = known_factor_at(66);
  for (int density : {20, 100}) {
    check_gs(26, 16, *f69, 2, 8192, 8191, density, 3604, "integer lanes, last bit");
    check_gs(27, 4, *f66, 2, 16384, 77, density, 7208, "integer lanes");
  }
  harness_extra_options.clear();
}

// An odd number of work items (255, one work group): on CPU devices the
// last one has no partner and tests its own entries alone; a factor in the
// last entry and one in the first must both come back.
TEST(TrialKernels, OddWorkItemCount)
{
  const known_factor *f = known_factor_at(62);
  for (uint32_t v : {1u, 2u, 4u, 8u}) {
    std::mt19937_64 rng(v);
    std::vector<uint32_t> t = random_table(rng, 255 * v);
    check_table(12, v, f->exponent, 62, f->k - 4620ULL * t.back(), t, 1,
                "255 work items, factor in the last entry");
    check_table(12, v, f->exponent, 62, f->k - 4620ULL * t.front(), t, 1,
                "255 work items, factor in the first entry");
  }
}

// Later blocks of a class set only k_base and k_tab: the first start sets
// every argument and lowers set_all_args, the next ones (other streams,
// other k_base) still find their factors with the arguments kept by the
// kernel object, and the count in RES runs on over the class.
TEST(TrialKernels, LaterBlocksOfAClassKeepTheFixedArguments)
{
  const int32_t ids[] = {3, 4, 6, 12};
  for (int32_t id : ids) {
    int32_t lo, hi;
    kernel_span(id, &lo, &hi);
    const known_factor *f = known_factor_at(lo);
    std::mt19937_64 rng(id);
    std::vector<uint32_t> t0 = random_table(rng, 2048), t1 = random_table(rng, 2048);
    // block 0 on stream 0 holds the factor in its last entry, block 1 on
    // stream 1 in its first
    const uint64_t base0 = f->k - 4620ULL * t0.back(), base1 = f->k - 4620ULL * t1.front();
    std::vector<uint32_t> res = harness_run_host(id, 4, f->exponent, lo, lo + 1, base0, t0, 0, true);
    ASSERT_EQ(res.size(), 32u);
    EXPECT_FALSE(set_all_args) << kernel_table[id].name;
    EXPECT_EQ(res[0], 1u) << kernel_table[id].name;
    res = harness_run_host(id, 4, f->exponent, lo, lo + 1, base1, t1, 1, false);
    ASSERT_EQ(res.size(), 32u);
    EXPECT_EQ(res[0], 2u) << kernel_table[id].name << ": second block";
    const factor_pieces want = harness_pieces(id, f->exponent, f->k);
    EXPECT_EQ((factor_pieces{res[4], res[5], res[6]}), want) << kernel_table[id].name;
  }
}

// Several known factors of different exponents: each table holds one
// exponent, and a table whose stage ends at 2^64 or below runs the
// two-limb core of the 15-bit kernels, above it the three-limb core.
TEST(TrialKernels, SelfTestRows)
{
  for (const known_factor &f : KNOWN_FACTORS) {
    std::mt19937_64 rng(f.k);
    for (int32_t id : HOST_KERNELS) {
      int32_t lo, hi;
      kernel_span(id, &lo, &hi);
      if (f.bit_level < lo || f.bit_level >= hi) continue;
      std::vector<uint32_t> t = random_table(rng, 1024);
      const uint32_t at = t[rng() % t.size()];
      check_table(id, 4, f.exponent, f.bit_level, f.k - 4620ULL * at, t, 1, "known factor inside the table");
    }
  }
}

// ---- device-sieve kernels -------------------------------------------

// Bit array of `groups` work groups of span bits with about a fifth of the
// bits set, plus the bits in `force`.
std::vector<uint32_t> random_bits(std::mt19937_64 &rng, uint32_t groups, uint32_t span,
                                  const std::vector<uint32_t> &force, int density_percent)
{
  std::vector<uint32_t> w(groups * span / 32);
  for (uint32_t n = 0; n < groups * span; ++n)
    if ((int)(rng() % 100) < density_percent) w[n / 32] |= 1u << (n % 32);
  for (uint32_t n : force) w[n / 32] |= 1u << (n % 32);
  return w;
}

std::vector<uint32_t> set_bits(const std::vector<uint32_t> &w)
{
  std::vector<uint32_t> out;
  for (uint32_t n = 0; n < w.size() * 32; ++n)
    if (w[n / 32] >> (n % 32) & 1) out.push_back(n);
  return out;
}

// The factors GMP finds among the set bits of `bits` (bit `at` is f's k)
// and nothing else come back.
void check_gs_bits(int32_t id, uint32_t vector_size, const known_factor &f, const std::vector<uint32_t> &bits,
                   uint32_t groups, uint32_t span, uint32_t at, uint32_t smem_bytes, const char *what)
{
  const uint64_t k_base = f.k - 4620ULL * at;
  const std::vector<uint32_t> res = harness_run_gs(id, vector_size, f.exponent, f.bit_level, f.bit_level + 1,
                                                   k_base, bits, groups, span, smem_bytes);
  ASSERT_EQ(res.size(), 32u) << kernel_table[id].name << " failed to start";
  const std::vector<factor_pieces> want = harness_expected(id, f.exponent, k_base, set_bits(bits));
  ASSERT_GE(want.size(), 1u);
  EXPECT_EQ(res[0], want.size()) << kernel_table[id].name << " V=" << vector_size << " " << what;
  if (want.size() <= 10) {
    EXPECT_EQ(sorted(harness_reported(res)), sorted(want)) << kernel_table[id].name << " " << what;
  }
}

void check_gs(int32_t id, uint32_t vector_size, const known_factor &f, uint32_t groups, uint32_t span,
              uint32_t at, int density, uint32_t smem_bytes, const char *what)
{
  std::mt19937_64 rng(id * 7 + vector_size + at);
  check_gs_bits(id, vector_size, f, random_bits(rng, groups, span, {at}, density), groups, span, at, smem_bytes,
                what);
}

// Every "_gs" kernel: known factors at both ends of its span, in the first
// bit of the array and in the last bit of the last work group.
TEST(TrialKernelsGs, EveryKernelFindsExactlyTheFactors)
{
  const uint32_t span = 16384, groups = 3, smem = 7208;
  for (int32_t id = 0; id < NUM_KERNELS; ++id) {
    if (!kernel_is_gs_trial(id)) continue;
    int32_t lo, hi;
    kernel_span(id, &lo, &hi);
    for (int32_t level : {lo, hi - 1}) {
      const known_factor *f = known_factor_at(level);
      ASSERT_NE(f, nullptr);
      check_gs(id, 4, *f, groups, span, 0, 20, smem, "factor in bit 0");
      check_gs(id, 4, *f, groups, span, groups * span - 1, 20, smem, "factor in the last bit");
    }
  }
}

// Every vector size, a middle work group, and the processing sizes 8192
// and 32768.
TEST(TrialKernelsGs, VectorSizesAndSpans)
{
  const known_factor *f69 = known_factor_at(69), *f63 = known_factor_at(63);
  for (uint32_t v : {1u, 2u, 3u, 8u, 16u}) {
    check_gs(26, v, *f69, 2, 8192, 8192 + 77, 20, 3604, "span 8192");
    check_gs(33, v, *f63, 2, 32768, 32768 + 4097, 20, 14416, "span 32768");
  }
}

// The CPU form's walk over the span takes the bits a quarter word at a
// time (vpcompressd, AVX-512) or a byte at a time (the offset table) and
// hands on batches as they fill: factors in the first and last bit of each
// quarter and around the first batch ends, among a fifth and among all of
// the bits set, in the device's own walk, in each walk by name
// (-DKX_GS_WALK: 0 bit by bit, 1 vpcompressd where the compiler targets
// AVX-512, 2 the byte table), and with the side-by-side cores of CPUs
// without AVX-512 (-DKX_HYBRID_CORES; also a factor above 2^64).
TEST(TrialKernelsGs, FactorAtEveryQuarterWordAndBatchEnd)
{
  const known_factor *f = known_factor_at(63), *f69 = known_factor_at(69);
  const uint32_t at[] = {7, 8, 15, 16, 31, 32, 47, 48, 63, 64, 191, 192, 383, 384, 1000, 16383};
  std::vector<const char *> forms = {"", " -DKX_GS_WALK=0", " -DKX_GS_WALK=2", " -DKX_HYBRID_CORES"};
  if (harness_compiler_defines("__AVX512F__")) forms.push_back(" -DKX_GS_WALK=1");
  for (const char *options : forms) {
    harness_extra_options = options;
    for (uint32_t bit : {0u, 100u, 8191u}) check_gs(26, 16, *f69, 2, 8192, bit, 20, 3604, options);
    for (uint32_t v : {4u, 16u})
      for (uint32_t bit : at)
        for (int density : {20, 100}) check_gs(33, v, *f, 1, 16384, bit, density, 7208, options);
    // bit 5 and all bits from 64 on: the batches of 3 x 4 vectors end in
    // the middle of a word; factors in the first entries after the first
    // batch end and in the last bit
    for (uint32_t v : {4u, 16u}) {
      std::vector<uint32_t> bits(16384 / 32, ~0u);
      bits[0] = 1u << 5;
      bits[1] = 0;
      for (uint32_t bit : {64 + 12 * v - 1, 64 + 12 * v, 64 + 12 * v + 1, 16383u})
        check_gs_bits(33, v, *f, bits, 1, 16384, bit, 7208, options);
    }
  }
  harness_extra_options.clear();
}

// A pass whose survivors overflow the local list: every bit set and room
// for only 1000 entries; the survivors are tested in several rounds, none
// lost and none twice.
TEST(TrialKernelsGs, DenseArrayBeyondTheListIsTestedInRounds)
{
  const known_factor *f = known_factor_at(70);
  check_gs(32, 4, *f, 2, 16384, 16384 + 8191, 100, 2000, "all bits set, 1000 list entries");
  check_gs(32, 4, *f, 2, 16384, 5000, 100, 2000, "all bits set, factor in the first pass");
}

// Short runs of the cases above, small enough for a checker that
// interprets every instruction (tests/kernels/CMakeLists.txt runs them
// under Oclgrind): every host-sieve kernel on tables of 64 entries, and a
// "_gs" kernel of each family over one group, with the survivor list built
// by all work items, one of them in two rounds.
// The GPU forms everywhere, as in OneWorkItemPerShare (whose build they
// share).
const char *const GPU_FORMS = " -DKX_NO_PAIRS -DKX_NO_SCALAR64 -DKX_NO_FP72 -DKX_GS_PARALLEL_LIST";

TEST(TrialKernelsShort, EveryKernelShortTables)
{
  harness_extra_options = GPU_FORMS;
  for (int32_t id : HOST_KERNELS) check_kernel(id, 4, 64);
  harness_extra_options.clear();
}

TEST(TrialKernelsShort, GsKernelsOneGroup)
{
  harness_extra_options = GPU_FORMS;
  check_gs(26, 4, *known_factor_at(69), 1, 8192, 77, 3, 3604, "one group");
  check_gs(33, 4, *known_factor_at(63), 1, 8192, 8191, 3, 400, "one group, two rounds, factor in the last bit");
  harness_extra_options.clear();
}

} // namespace
