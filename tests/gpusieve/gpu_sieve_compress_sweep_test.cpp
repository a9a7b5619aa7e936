// Every accepted "GPUSievePrimes" value packs without "Bad compress": the
// packed fields of further rows never overlap, so the sieve stays exact.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpusieve/gpu_sieve_tables.h"

TEST(GpuSieveCompress, NoAcceptedSettingOverflowsItsFields)
{
  int accepted = 0;
  for (uint32_t v = 54; v <= 1075766; v += 256) {
    uint32_t rows = 0;
    if (gpu_sieve_adjust_primes(v, &rows) != v) continue;
    ++accepted;
    uint32_t *pinfo = nullptr, *rowinfo = nullptr, pb = 0, rb = 0;
    EXPECT_EQ(gpu_sieve_build_tables(v, &pinfo, &pb, &rowinfo, &rb), 0) << v;
    free(pinfo);
    free(rowinfo);
  }
  // 0, 1, 4 .. 25, 27 .. 48, 49 .. 317, 318 .. 4202.
  EXPECT_EQ(accepted, 2 + 8 + 8 + 68 + 972);
}
