// kernel_fits and pick_kernel against the selection rules: bit-level
// spans, single-level kernels, preference order per GPU type and the
// device-sieve mapping.

#include <gtest/gtest.h>

#include <cstring>

#include "driver/gpu_classify.h"
#include "driver/mystuff.h"
#include "driver/work_loop.h"
#include "engine/kernel_select.h"

namespace {

struct pick_case {
  int32_t gpu_type;
  int32_t sieve_on_gpu;
  int32_t bit_min;
  int32_t stage_bit_max;
  int32_t expected;
  const char *guards;
};

const pick_case PICK_CASES[] = {
    {GPU_GCN, 0, 70, 71, 11, "barrett15_69/_70/_71 maxima 69, 69, 70 must be too small for 71"},
    {GPU_GCN, 0, 68, 69, 12, "first entry of the GCN list when it fits"},
    {GPU_APU, 0, 68, 69, 13, "APU list order puts cl_barrett15_70 first"},
    {GPU_GCN, 0, 69, 70, 14, "cl_barrett15_70 accepts only up to 69, not 70 as its name says"},
    {GPU_GCN, 0, 58, 59, 3, "korvex_cl_63 precedes cl_mg62 in the GCN list"},
    {GPU_NVIDIA, 0, 58, 62, 18, "multi-level cl_mg62 may span four levels"},
    {GPU_GCN, 0, 64, 67, 7, "single-level kernels skipped for a three-level stage"},
    {GPU_GCN, 1, 70, 71, 32, "device sieve maps 11 to its _gs row 32"},
    {GPU_GCN, 1, 58, 62, 28, "below 2^64 the device sieve takes the multi-level cl_barrett32_76_gs"},
    {GPU_GCN, 0, 30, 40, 3, "korvex_cl_63 takes stages from the lowest levels"},
    {GPU_CPU, 0, 1, 40, 18, "cl_mg62 from the first bit level"},
    {GPU_CPU, 1, 58, 59, 27, "58-59 with the device sieve: cl_barrett32_77_gs"},
    {GPU_GCN, 0, 62, 66, 0, "no kernel spans 2^64 with the host sieve (the work loop cuts)"},
    {GPU_GCN, 1, 62, 66, 28, "cl_barrett32_76_gs spans 2^64"},
    {GPU_CPU, 1, 60, 61, 33, "one level from 2^60 keeps cl_barrett15_69_gs although 6 and 7 come first"},
    {GPU_INTEL, 1, 61, 63, 27, "two levels below 2^64 had no _gs kernel: cl_barrett32_77_gs"},
    {GPU_GCN, 0, 93, 94, 0, "bit_min above every maximum fits nothing"},
    {GPU_AUTO, 0, 68, 69, 12, "the AUTO row is usable before classification"},
    {GPU_CPU, 0, 60, 61, 18, "CPU prefers cl_mg62 (multi-level up to 62)"},
    {GPU_CPU, 0, 70, 71, 6, "CPU list: cl_barrett32_77 before 76, single-level 18 too small"},
    {GPU_VLIW5, 1, 60, 61, 33, "VLIW5 list with device sieve: 12 -> 33 (18 would not count)"},
    {GPU_NVIDIA, 1, 58, 62, 27, "NVIDIA device sieve: cl_mg62 has no _gs variant, cl_barrett32_77_gs runs it"},
    {GPU_GCN, 0, 88, 89, 8, "only cl_barrett32_92 (single level) reaches 89"},
    {GPU_UNKNOWN, 0, 68, 69, 12, "UNKNOWN row is a full preference list"},
    {-1, 0, 68, 69, 0, "a type outside the table must not read beyond kernel_preference"},
    {9, 0, 68, 69, 0, "a type past the table must not read beyond kernel_preference"},
};

mystuff_t stage(int32_t gpu_type, int32_t sieve_on_gpu, int32_t bit_min, int32_t bit_max)
{
  mystuff_t ms;
  std::memset(&ms, 0, sizeof(ms));
  ms.gpu_type = gpu_type;
  ms.sieve_on_gpu = sieve_on_gpu;
  ms.bit_min = bit_min;
  ms.stage_bit_max = bit_max;
  return ms;
}

TEST(PickKernel, SelectionCases)
{
  for (const pick_case &c : PICK_CASES) {
    mystuff_t ms = stage(c.gpu_type, c.sieve_on_gpu, c.bit_min, c.stage_bit_max);
    EXPECT_EQ(pick_kernel(&ms), c.expected) << c.guards;
  }
}

struct fits_case {
  int32_t id;
  int32_t sieve_on_gpu;
  int32_t bit_min;
  int32_t stage_bit_max;
  bool expected;
  const char *guards;
};

const fits_case FITS_CASES[] = {
    {12, 0, 60, 61, true, "lower edge of min_bit_level is inclusive"},
    {12, 0, 59, 60, false, "bit_min below min_bit_level"},
    {12, 0, 68, 69, true, "upper edge of max_bit_level is inclusive"},
    {12, 0, 69, 70, false, "stage_bit_max above max_bit_level"},
    {12, 0, 60, 62, false, "single-level kernel with a two-level stage"},
    {5, 0, 64, 79, true, "multi-level kernel over its whole span"},
    {19, 0, 58, 59, false, "cl_mg88 has maximum 10 and fits no stage"},
    {5, 1, 64, 65, true, "host id 5 maps to 26 with the device sieve"},
    {26, 1, 64, 65, true, "a _gs id passed as is is usable with the device sieve"},
    {26, 0, 64, 65, true, "the _gs row's bit columns still apply without the device sieve"},
    {18, 1, 58, 59, false, "cl_mg62 has no _gs variant"},
    {3, 1, 58, 59, false, "korvex_cl_63 has no _gs variant"},
    {4, 1, 64, 65, false, "cl_barrett24_70 has no _gs variant"},
    {28, 1, 30, 31, true, "multi-level _gs kernel takes a stage below 2^60"},
    {28, 1, 60, 61, false, "but not one level from 2^60 on, which barrett15 _gs kernels take"},
    {28, 1, 62, 64, true, "several levels below 2^64"},
    {7, 0, 62, 64, false, "the host twin keeps its 64"},
    {17, 1, 60, 61, true, "id 17 maps to 38"},
    {39, 0, 60, 61, false, "an id past the table must not be read"},
    {-1, 0, 60, 61, false, "a negative id must not be read"},
};

TEST(KernelFits, FitnessCases)
{
  for (const fits_case &c : FITS_CASES) {
    mystuff_t ms = stage(GPU_GCN, c.sieve_on_gpu, c.bit_min, c.stage_bit_max);
    EXPECT_EQ(kernel_fits(c.id, &ms), c.expected) << "id " << c.id << ": " << c.guards;
  }
}

// Every result lies in the family the mode allows, for every type and stage.
TEST(PickKernel, ResultFamilyPerMode)
{
  for (int32_t type = 0; type < GPU_TYPE_COUNT; type++) {
    for (int32_t lo = 55; lo < 95; lo++) {
      for (int32_t hi = lo + 1; hi <= lo + 4; hi++) {
        mystuff_t host = stage(type, 0, lo, hi);
        const int32_t h = pick_kernel(&host);
        EXPECT_TRUE(h == 0 || (h >= 3 && h <= 18)) << type << " " << lo << " " << hi;
        mystuff_t dev = stage(type, 1, lo, hi);
        const int32_t g = pick_kernel(&dev);
        EXPECT_TRUE(g == 0 || (g >= 26 && g <= 38)) << type << " " << lo << " " << hi;
        if (g != 0) {
          EXPECT_TRUE(kernel_fits(g, &dev));
        }
      }
    }
  }
}

// The widest stage from bit level lo that one kernel spans, by sieve: with
// the host sieve korvex_cl_63 reaches 2^64 from any level below it and
// cl_barrett32_79 2^79 from 2^64 on; with the device sieve the multi-level
// cl_barrett32 "_gs" kernels reach 2^79 from any level; above 2^79 only
// single-level kernels are left.  Every preference list holds all these.
int32_t widest_stage_top(int32_t sieve_on_gpu, int32_t lo)
{
  if (sieve_on_gpu == 0 && lo < 64) return 64;
  if (lo < 79) return 79;
  return lo + 1;
}

// Which ranges run, for every GPU type and both sieves: every bit level
// from 1 to 92 has a kernel, none above; a range from lo to hi up to 92 is
// cut into stages that each have a kernel, as wide as widest_stage_top
// says, and together cover the range.
TEST(KernelCoverage, EveryRangeUpTo92RunsForEveryTypeAndSieve)
{
  for (int32_t type = 0; type < GPU_TYPE_COUNT; type++) {
    for (int32_t sieve = 0; sieve <= 1; sieve++) {
      for (int32_t lo = 1; lo <= 94; lo++) {
        mystuff_t one = stage(type, sieve, lo, lo + 1);
        EXPECT_EQ(pick_kernel(&one) != 0, lo + 1 <= 92)
            << "type " << type << " sieve " << sieve << " level " << lo;
      }
      for (int32_t lo = 1; lo < 92; lo++) {
        for (int32_t hi = lo + 1; hi <= 92; hi++) {
          int32_t at = lo;
          while (at < hi) {
            mystuff_t ms = stage(type, sieve, at, hi);
            work_loop_fit_stage(&ms);
            const int32_t want = widest_stage_top(sieve, at) < hi ? widest_stage_top(sieve, at) : hi;
            ASSERT_EQ(ms.stage_bit_max, want)
                << "type " << type << " sieve " << sieve << " " << at << ".." << hi;
            const int32_t id = pick_kernel(&ms);
            ASSERT_NE(id, 0) << "type " << type << " sieve " << sieve << " " << at << ".." << ms.stage_bit_max;
            ASSERT_TRUE(kernel_fits(id, &ms));
            at = ms.stage_bit_max;
          }
        }
      }
    }
  }
}

// The assignment check lets bit_max go up to 95, the kernels only to 92:
// such lines are the ones the work loop reports and passes over.
TEST(KernelCoverage, LevelsAbove92AreReportedAsUnrunnable)
{
  for (int32_t sieve = 0; sieve <= 1; sieve++) {
    mystuff_t ms = stage(GPU_CPU, sieve, 90, 95);
    ms.bit_max = 95;
    EXPECT_EQ(work_loop_unrunnable_level(&ms), 92);
    ms.bit_max = 92;
    EXPECT_EQ(work_loop_unrunnable_level(&ms), -1);
    ms.bit_min = 1;
    EXPECT_EQ(work_loop_unrunnable_level(&ms), -1);
  }
}

} // namespace
