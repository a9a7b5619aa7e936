// Host-side encodings of the kernel arguments: k_base per family, the
// shiftcount / pre-init search and the pre-init words, the local memory of
// the device-sieve kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/kernel_args.h"

namespace {

struct k_case {
  uint64_t k;
  uint32_t w24[3];
  uint32_t w32[3];
  uint32_t w15[5];
};

const k_case K_CASES[] = {
    // limbs carried into the wrong word
    {(1ULL << 48) + 5, {5, 0, 1}, {5, 65536, 0}, {5, 0, 0, 8, 0}},
    // the top limb of each format keeps every high bit (no mask on the last word)
    {0xFFFFFFFFFFFFFFFFULL,
     {0xFFFFFF, 0xFFFFFF, 0xFFFF},
     {0xFFFFFFFF, 0xFFFFFFFF, 0},
     {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 15}},
    // bits straddling each limb boundary
    {(1ULL << 24) - 1 + (1ULL << 24) * 3, {0xFFFFFF, 3, 0}, {0x3FFFFFF, 0, 0}, {0x7FFF, 0x7FF, 0, 0, 0}},
    {0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 0, 0}},
};

TEST(KernelArgs, KBaseEncodings)
{
  for (const k_case &c : K_CASES) {
    uint32_t a[3], b[3], d[5];
    kernel_args_k_base_24bit(c.k, a);
    kernel_args_k_base_32bit(c.k, b);
    kernel_args_k_base_15bit(c.k, d);
    EXPECT_EQ(std::vector<uint32_t>(a, a + 3), std::vector<uint32_t>(c.w24, c.w24 + 3)) << c.k;
    EXPECT_EQ(std::vector<uint32_t>(b, b + 3), std::vector<uint32_t>(c.w32, c.w32 + 3)) << c.k;
    EXPECT_EQ(std::vector<uint32_t>(d, d + 5), std::vector<uint32_t>(c.w15, c.w15 + 5)) << c.k;
  }
}

struct shift_case {
  uint32_t p;
  int32_t stage_bit_max;
  int rc;
  uint32_t shift;
  uint32_t bits;
};

const shift_case SHIFT_CASES[] = {
    // search starts at m - 6 and steps down once
    {50804297, 68, 0, 19, 96},
    // three steps down
    {9116773, 72, 0, 16, 139},
    // the start value already suffices
    {66362159, 63, 0, 20, 63},
    // exponent above 2^31: m reaches 32 without overflowing the shift
    {3321928703u, 91, 0, 25, 99},
    // a stage below 60 bits goes on to n >= 60 instead of failing
    {61865989, 59, 0, 19, 118},
    {60009109, 40, 0, 19, 114},
    {1000003, 2, 0, 14, 61},
};

TEST(KernelArgs, ShiftcountSearch)
{
  for (const shift_case &c : SHIFT_CASES) {
    uint32_t s = 0, n = 0;
    EXPECT_EQ(kernel_args_shiftcount(c.p, c.stage_bit_max, &s, &n), c.rc) << c.p;
    if (c.rc == 0) {
      EXPECT_EQ(s, c.shift) << c.p;
      EXPECT_EQ(n, c.bits) << c.p;
      EXPECT_EQ(c.p >> s, n);
    }
  }
}

struct preinit_case {
  uint32_t n;
  int word24, word32, word15; // index of the non-zero word
  uint32_t v24, v32, v15;
};

const preinit_case PREINIT_CASES[] = {
    // p = 50804297 at 68 bits: 96 bits
    {96, 4, 3, 2, 1, 1, 64},
    // the lowest value of the 15-bit format's range sits in word 0
    {60, 2, 1, 0, 1u << 12, 1u << 28, 1},
    // a bit in the last usable word of each format
    {139, 5, 4, 5, 1u << 19, 1u << 11, 1u << 4},
    {179, -1, 5, 7, 0, 1u << 19, 1u << 14},
};

TEST(KernelArgs, PreinitWords)
{
  for (const preinit_case &c : PREINIT_CASES) {
    uint32_t a[8], b[8], d[8];
    kernel_args_preinit_24bit(c.n, a);
    kernel_args_preinit_32bit(c.n, b);
    kernel_args_preinit_15bit(c.n, d);
    for (int j = 0; j < 8; ++j) {
      EXPECT_EQ(a[j], j == c.word24 ? c.v24 : 0u) << "24-bit n=" << c.n << " word " << j;
      EXPECT_EQ(b[j], j == c.word32 ? c.v32 : 0u) << "32-bit n=" << c.n << " word " << j;
      EXPECT_EQ(d[j], j == c.word15 ? c.v15 : 0u) << "15-bit n=" << c.n << " word " << j;
    }
  }
}

TEST(KernelArgs, SharedMemoryOfDeviceSieveKernels)
{
  struct {
    uint32_t primes, size, bytes;
  } cases[] = {
      {82486, 16384, 7208},  // the default: 22 %
      {53, 8192, 16384},     // fewer than 54 primes: every bit may survive
      {54, 8192, 8192},      // the first threshold is exclusive
      {67893, 32768, 15728}, // 24 % just below the last threshold
      {67894, 32768, 14417}, // 22 %, rounded down
  };
  for (const auto &c : cases) EXPECT_EQ(kernel_args_shared_mem(c.primes, c.size), c.bytes) << c.primes;
}

} // namespace
