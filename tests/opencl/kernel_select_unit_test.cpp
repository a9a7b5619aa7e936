// kernel_fits and pick_kernel against the selection rules: bit-level
// spans, single-level kernels, preference order per GPU type and the
// device-sieve mapping.

#include <gtest/gtest.h>

#include <cstring>

#include "driver/gpu_classify.h"
#include "driver/mystuff.h"
#include "engine/kernel_select.h"

namespace {

// Runs pick_kernel and kernel_fits over hand-made stages and compares the answers with fixed
// kernel ids. Two tables hold the cases; each row goes through stage(), which builds a fresh state
// holding just the GPU type, sieve mode and bit range. An expected id of 0 in the first table
// means that no kernel can take the stage. The last test sweeps types and ranges and checks which
// id family comes back, not the exact id.
struct pick_case {
  int32_t gpu_type;
  int32_t sieve_on_gpu;
  int32_t bit_min;
  int32_t stage_bit_max;
  int32_t expected;
  const char *guards;
};

// Rows with the same stage and a different type isolate the preference order: 68 to 69 gives 12 on
// GPU_GCN but 13 on GPU_APU. Rows differing only in sieve_on_gpu isolate the mapping: 70 to 71 on
// GPU_GCN gives 11 with 0 and 32 with 1.
const pick_case PICK_CASES[] = {
    {GPU_GCN, 0, 70, 71, 11, "barrett15_69/_70/_71 maxima 69, 69, 70 must be too small for 71"},
    {GPU_GCN, 0, 68, 69, 12, "first entry of the GCN list when it fits"},
    {GPU_APU, 0, 68, 69, 13, "APU list order puts cl_barrett15_70 first"},
    {GPU_GCN, 0, 69, 70, 14, "cl_barrett15_70 accepts only up to 69, not 70 as its name says"},
    {GPU_GCN, 0, 58, 59, 3, "korvex_cl_63 precedes cl_mg62 in the GCN list"},
    {GPU_NVIDIA, 0, 58, 62, 18, "multi-level cl_mg62 may span four levels"},
    {GPU_GCN, 0, 64, 67, 7, "single-level kernels skipped for a three-level stage"},
    {GPU_GCN, 1, 70, 71, 32, "device sieve maps 11 to its _gs row 32"},
    {GPU_GCN, 1, 58, 62, 0, "no _gs kernel accepts 58; 3 and 18 have no device-sieve variant"},
    {GPU_GCN, 0, 93, 94, 0, "bit_min above every maximum fits nothing"},
    {GPU_AUTO, 0, 68, 69, 12, "the AUTO row is usable before classification"},
    {GPU_CPU, 0, 60, 61, 18, "CPU prefers cl_mg62 (multi-level up to 62)"},
    {GPU_CPU, 0, 70, 71, 6, "CPU list: cl_barrett32_77 before 76, single-level 18 too small"},
    {GPU_VLIW5, 1, 60, 61, 33, "VLIW5 list with device sieve: 12 -> 33 (18 would not count)"},
    {GPU_NVIDIA, 1, 58, 62, 0, "NVIDIA device sieve: cl_mg62 has no _gs variant"},
    {GPU_GCN, 0, 88, 89, 8, "only cl_barrett32_92 (single level) reaches 89"},
    {GPU_UNKNOWN, 0, 68, 69, 12, "UNKNOWN row is a full preference list"},
    {-1, 0, 68, 69, 0, "a type outside the table must not read beyond kernel_preference"},
    {9, 0, 68, 69, 0, "a type past the table must not read beyond kernel_preference"},
};

mystuff_t stage(int32_t gpu_type, int32_t sieve_on_gpu, int32_t bit_min, int32_t bit_max)
{
  mystuff_t ms;
  // Must come before the assignments, or it would wipe them. Fields not set below are 0 in every
  // case.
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
    // The expectation is non-fatal, so one wrong row does not hide the rows after it.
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

// The rows for id 12 pin down all three conditions. It takes 60 to 61 and 68 to 69, so its span is
// 60 to 69; 59 to 60 and 69 to 70 each leave that span by one level. 60 to 62 lies inside it and
// still fails, because 62 - 60 is two levels.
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
      // With lo from 55 to 94 this makes 160 stages per type, each one to four levels wide. The
      // range runs past both ends of what the kernels accept, so 0 is a legal answer below.
      for (int32_t hi = lo + 1; hi <= lo + 4; hi++) {
        mystuff_t host = stage(type, 0, lo, hi);
        const int32_t h = pick_kernel(&host);
        EXPECT_TRUE(h == 0 || (h >= 3 && h <= 18)) << type << " " << lo << " " << hi;
        mystuff_t dev = stage(type, 1, lo, hi);
        const int32_t g = pick_kernel(&dev);
        EXPECT_TRUE(g == 0 || (g >= 26 && g <= 38)) << type << " " << lo << " " << hi;
        // A result of 0 names no kernel, so only a real pick is checked. g is already a
        // device-sieve id here and is passed on unmapped.
        if (g != 0) {
          EXPECT_TRUE(kernel_fits(g, &dev));
        }
      }
    }
  }
}

} // namespace
