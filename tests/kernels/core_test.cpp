// The arithmetic cores of the kernels (kx_test_pow, built with
// -DKORVEX_TEST_ENTRY) against GMP: 2^-p mod q for random odd q over each
// core's whole span and random exponents, word for word, for every vector
// size.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "opencl/cl_build.h"
#include "support/cl_fixture.h"
#include "kernel_harness.h"

namespace {

const uint32_t VECTOR_SIZES[] = {1, 2, 3, 4, 8, 16};
const uint32_t COUNT = 1536; // a multiple of every vector size

mpz_class from_words(const std::vector<uint32_t> &w, size_t i)
{
  mpz_class v = mpz_class(w[i + 2 * COUNT]);
  v = (v << 32) + w[i + COUNT];
  return (v << 32) + w[i];
}

// Random odd q with 2^(bits-1) <= q < 2^bits.
mpz_class random_q(std::mt19937_64 &rng, int bits)
{
  mpz_class q = 1;
  for (int i = 1; i < bits - 1; ++i) q = 2 * q + (rng() & 1);
  return 2 * q + 1;
}

struct core_case {
  uint32_t core; // 1 (one word), 2 (one word in SIMD lanes; 3 below 2^63, 4 scalar side), 64, 96,
                 // 72 (doubles), 104 (IFMA), 65 or 129 (side by side) or 70, 84, 98 (14-bit limbs)
  int min_bits;  // q spans 2^(min_bits-1) .. 2^max_bits
  int max_bits;
};

const core_case CORES[] = {
    // two limbs: fully reduced, q < 2^63
    {64, 58, 63},
    // three limbs: lazy reduction below 2q, q < 2^94
    {96, 58, 94},
    // one 64-bit word (CPU devices): fully reduced, q < 2^64, including
    // q above 2^63 where the sum before the last subtraction passes 2^64
    {1, 40, 64},
    // 25-bit limbs in doubles (CPU devices): balanced value, q < 2^72
    {72, 40, 72},
    // the same core for several vectors side by side (CPU devices)
    {73, 40, 72},
    // one 64-bit word per SIMD lane (CPU devices): fully reduced, q < 2^64,
    // one vector and four stepped together
    {2, 40, 64},
    // 52-bit limbs (CPU devices with IFMA): below 2q, q < 2^72, one vector
    // and several side by side
    {104, 40, 72},
    {105, 40, 72},
    // the floating-point core and a scalar core side by side (CPU devices
    // without AVX-512), in each place of the side-by-side vectors: the
    // one-word core, q < 2^64, and the two-word core, q < 2^72
    {65, 40, 64},
    {129, 40, 72},
    // 5, 6 and 7 limbs of 14 bits (the GPUs' 24-bit multiplies): below 2q,
    // q < 2^68, 2^82 and 2^96
    {70, 40, 68},
    {84, 58, 82},
    {98, 58, 96},
    // the AVX2 form of the SIMD one-word core for q < 2^63 (signed
    // compares), up to the largest odd q below 2^63
    {3, 40, 63},
    // its vectors stepped together, the last on the scalar side, q < 2^64
    {4, 40, 64},
    // 25-bit limbs in integer lanes (x86-64 CPU devices with AVX2): below
    // 2q, q < 2^72, one vector and several side by side
    {74, 40, 72},
    {75, 40, 72},
};

// The moduli, exponents and results of one launch of kx_test_pow.
struct core_run {
  std::vector<uint32_t> ps, out;
  std::vector<mpz_class> qs;
  uint32_t ran = 0; // the core that ran (the program's stand-in where it lacks c.core)
};

// Launches core c for COUNT random moduli over its span on the program of
// vector_size.
void launch_core(uint32_t vector_size, const core_case &c, core_run &run)
{
  cl_program prog = harness_bind(vector_size);
  ASSERT_NE(prog, nullptr);
  cl_test_env &env = cl_test_device();
  cl_int err = 0;
  cl_kernel kernel = clCreateKernel(prog, "kx_test_pow", &err);
  ASSERT_EQ(err, CL_SUCCESS);

  std::mt19937_64 rng(vector_size * 1000 + c.core);
  const size_t items = COUNT / vector_size;
  std::vector<uint32_t> ps(items), qw(3 * COUNT), out(3 * COUNT);
  std::vector<mpz_class> qs(COUNT);
  // Exponents: the largest and smallest that occur, one above 2^31 (the
  // self-test's 3321928703), then random ones.
  const uint32_t fixed_p[] = {4294967291u, 1000003u, 3321928703u, 66362159u};
  // The work items of a group share their exponent (on CPU devices the
  // first one tests the moduli of the 16 entries of its group).
  const size_t group = vector_size == 3 ? 1 : 16 / vector_size;
  for (size_t i = 0; i < items; i += group) {
    const size_t g = i / group;
    ps[i] = g < 4 ? fixed_p[g] : (uint32_t)(1000000 + rng() % (0xFFFFFFFFu - 1000000));
    for (size_t j = 1; j < group && i + j < items; ++j) ps[i + j] = ps[i];
  }
  for (uint32_t i = 0; i < COUNT; ++i) {
    const int bits = c.min_bits + (int)(rng() % (c.max_bits - c.min_bits + 1));
    mpz_class q = random_q(rng, bits);
    // the edges of the span: the largest odd q and the smallest
    if (i == 5) q = (mpz_class(1) << c.max_bits) - 1;
    if (i == 6) q = (mpz_class(1) << (c.min_bits - 1)) + 1;
    if (i == 7) q = (mpz_class(1) << (c.max_bits - 1)) + 1;
    qs[i] = q;
    for (int w = 0; w < 3; ++w) {
      mpz_class limb = (q >> (32 * w)) & 0xFFFFFFFFu;
      qw[i + w * COUNT] = (uint32_t)limb.get_ui();
    }
  }
  cl_mem d_ps = clCreateBuffer(env.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, ps.size() * 4, ps.data(),
                               &err);
  cl_mem d_qw = clCreateBuffer(env.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, qw.size() * 4, qw.data(),
                               &err);
  cl_mem d_out = clCreateBuffer(env.context, CL_MEM_WRITE_ONLY, out.size() * 4, nullptr, &err);
  uint32_t ran = 0;
  cl_mem d_ran = clCreateBuffer(env.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, 4, &ran, &err);
  uint32_t count = COUNT, core = c.core;
  clSetKernelArg(kernel, 0, 4, &count);
  clSetKernelArg(kernel, 1, 4, &core);
  clSetKernelArg(kernel, 2, sizeof(cl_mem), &d_ps);
  clSetKernelArg(kernel, 3, sizeof(cl_mem), &d_qw);
  clSetKernelArg(kernel, 4, sizeof(cl_mem), &d_out);
  clSetKernelArg(kernel, 5, sizeof(cl_mem), &d_ran);
  ASSERT_EQ(clEnqueueNDRangeKernel(env.queue, kernel, 1, nullptr, &items, nullptr, 0, nullptr, nullptr),
            CL_SUCCESS);
  ASSERT_EQ(clEnqueueReadBuffer(env.queue, d_out, CL_TRUE, 0, out.size() * 4, out.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  ASSERT_EQ(clEnqueueReadBuffer(env.queue, d_ran, CL_TRUE, 0, 4, &ran, 0, nullptr, nullptr), CL_SUCCESS);
  clReleaseMemObject(d_ps);
  clReleaseMemObject(d_qw);
  clReleaseMemObject(d_out);
  clReleaseMemObject(d_ran);
  clReleaseKernel(kernel);
  run.ps = std::move(ps);
  run.qs = std::move(qs);
  run.out = std::move(out);
  run.ran = ran;
}

void run_core(uint32_t vector_size, const core_case &c)
{
  core_run run;
  launch_core(vector_size, c, run);
  if (::testing::Test::HasFatalFailure()) return;
  // another core standing in for one the build left out would pass below
  EXPECT_EQ(run.ran, c.core) << "V=" << vector_size << ": the program has no core " << c.core;
  const std::vector<uint32_t> &ps = run.ps, &out = run.out;
  const std::vector<mpz_class> &qs = run.qs;

  int wrong = 0;
  for (uint32_t i = 0; i < COUNT; ++i) {
    const uint32_t p = ps[i / vector_size];
    mpz_class r, inv;
    mpz_powm_ui(r.get_mpz_t(), mpz_class(2).get_mpz_t(), p, qs[i].get_mpz_t());
    mpz_invert(inv.get_mpz_t(), r.get_mpz_t(), qs[i].get_mpz_t());
    const mpz_class got = from_words(out, i);
    if (got != inv && ++wrong <= 5)
      ADD_FAILURE() << "core " << c.core << " V=" << vector_size << " p=" << p << " q=" << qs[i].get_str()
                    << ": got " << got.get_str() << ", want " << inv.get_str();
  }
  EXPECT_EQ(wrong, 0);
}

// The core of CORES that ran where core_case c was asked for on the
// program of vector_size.
uint32_t core_that_ran(uint32_t vector_size, uint32_t core)
{
  for (const core_case &c : CORES)
    if (c.core == core) {
      core_run run;
      launch_core(vector_size, c, run);
      return run.ran;
    }
  return 0;
}

TEST(KernelCore, TwoLimbCoreMatchesGmp)
{
  for (uint32_t v : VECTOR_SIZES) run_core(v, CORES[0]);
}

TEST(KernelCore, ThreeLimbCoreMatchesGmp)
{
  for (uint32_t v : VECTOR_SIZES) run_core(v, CORES[1]);
}

TEST(KernelCore, OneWordCoreMatchesGmp)
{
  for (uint32_t v : VECTOR_SIZES) run_core(v, CORES[2]);
}

// The SIMD one-word core is built where the compiler targets AVX-512DQ (or
// where a form for the target's own lanes exists).
TEST(KernelCore, OneWordLaneCoreMatchesGmp)
{
  if (!harness_compiler_defines("__AVX512DQ__") && core_that_ran(4, 2) != 2)
    GTEST_SKIP() << "the device compiler targets no AVX-512DQ and the program has no other form of the "
                    "SIMD one-word core ("
                 << harness_target_text() << ")";
  for (uint32_t v : VECTOR_SIZES) run_core(v, CORES[5]);
}

// The AVX2 form of the SIMD one-word core has a squaring for q < 2^63 of
// its own; a program that targets AVX-512 has none.
TEST(KernelCore, OneWordLaneCoreBelow63MatchesGmp)
{
  if (!harness_avx2_forms()) GTEST_SKIP() << "the test device's compiler targets no x86-64 CPU without AVX-512";
  for (uint32_t v : VECTOR_SIZES) run_core(v, CORES[13]);
}

// The AVX2 form steps the last of its side-by-side vectors on the scalar
// side; every group of the launch takes that path.  Built with
// -DKXV_SIDE=0, the side-by-side vectors are all SIMD ones again, which
// the plain one-word lane core's case then runs.
TEST(KernelCore, OneWordLaneCoreScalarSideMatchesGmp)
{
  if (!harness_avx2_forms()) GTEST_SKIP() << "the test device's compiler targets no x86-64 CPU without AVX-512";
  for (uint32_t v : VECTOR_SIZES) run_core(v, CORES[14]);
  harness_extra_options = " -DKXV_SIDE=0";
  run_core(4, CORES[5]);
  harness_extra_options.clear();
}

// The IFMA core is built where the test device is a CPU with IFMA whose
// compiler targets AVX-512; on any other device there is no such core.
TEST(KernelCore, IfmaCoreMatchesGmp)
{
  if (!harness_ifma()) GTEST_SKIP() << harness_no_ifma_reason();
  for (uint32_t v : VECTOR_SIZES) run_core(v, CORES[6]);
}

TEST(KernelCore, IfmaCoreSideBySideMatchesGmp)
{
  if (!harness_ifma()) GTEST_SKIP() << harness_no_ifma_reason();
  for (uint32_t v : VECTOR_SIZES) run_core(v, CORES[7]);
}

// Built wherever the device compiler targets x86-64 with AVX2 (the trial
// kernels take it only with -DKX_INT_LANES=1); side by side as the build
// has it and as one vector.
TEST(KernelCore, IntegerLaneCoreMatchesGmp)
{
  if (!harness_compiler_defines("__AVX2__")) GTEST_SKIP() << "the test device's compiler targets no AVX2";
  for (uint32_t v : VECTOR_SIZES) {
    run_core(v, CORES[15]);
    run_core(v, CORES[16]);
  }
  harness_extra_options = " -DKXW_CHAINS=1";
  for (uint32_t v : {3u, 16u}) run_core(v, CORES[16]);
  harness_extra_options.clear();
}

// The CPU forms follow the device compiler's target, not the host alone: a
// host with IFMA whose PoCL compiles for an AVX2 model (haswell) gets a
// program that builds, without the IFMA core and with the floating-point
// one; one that targets AVX-512 gets the IFMA core where the CPU has IFMA
// and the SIMD one-word core.  Prints which cores the program holds.
TEST(KernelCore, CpuFormsFollowTheDeviceCompiler)
{
  if (!harness_compiler_defines("__x86_64__")) GTEST_SKIP() << "the test device is no x86-64 CPU";
  const uint32_t ids[] = {1, 2, 72, 73, 104, 105};
  std::string built;
  for (uint32_t v : VECTOR_SIZES)
    for (uint32_t id : ids) {
      const uint32_t ran = core_that_ran(v, id);
      if (v == 4) built += " " + std::to_string(id) + (ran == id ? "" : " (absent)");
      const bool ifma_core = id == 104 || id == 105;
      const bool must = id == 2 ? harness_compiler_defines("__AVX512DQ__") : ifma_core ? harness_ifma() : true;
      if (must) {
        EXPECT_EQ(ran, id) << "V=" << v << ": the program lacks core " << id;
      } else if (ifma_core) {
        EXPECT_NE(ran, id) << "V=" << v << ": " << harness_no_ifma_reason();
      }
    }
  std::printf("device %s\nhost CPU with IFMA: %s; cores of VectorSize 4:%s\n", harness_target_text().c_str(),
              cl_device_takes_ifma(cl_test_device().device) ? "yes" : "no", built.c_str());
}

// The side-by-side cores (-DKX_HYBRID_CORES): built where the device
// compiler targets x86-64 without AVX-512 (PoCL set to haswell on any
// x86-64 machine).
TEST(KernelCore, HybridCoresMatchGmp)
{
  if (!harness_avx2_forms()) GTEST_SKIP() << "the test device's compiler targets no x86-64 CPU without AVX-512";
  harness_extra_options = " -DKX_HYBRID_CORES";
  for (uint32_t v : VECTOR_SIZES) {
    run_core(v, CORES[8]);
    run_core(v, CORES[9]);
  }
  harness_extra_options.clear();
}

// In the GPU forms, as a GPU builds them.
TEST(KernelCore, FourteenBitLimbCoresMatchGmp)
{
  harness_extra_options = " -DKX_NO_PAIRS -DKX_NO_SCALAR64 -DKX_NO_FP72";
  for (uint32_t v : VECTOR_SIZES)
    for (int c = 10; c < 13; ++c) run_core(v, CORES[c]);
  harness_extra_options.clear();
}

TEST(KernelCore, FloatingPointCoreMatchesGmp)
{
  for (uint32_t v : VECTOR_SIZES) run_core(v, CORES[3]);
}

TEST(KernelCore, FloatingPointCoreSideBySideMatchesGmp)
{
  for (uint32_t v : VECTOR_SIZES) run_core(v, CORES[4]);
}

// The side-by-side form in each order of its squarings, on either CPU
// kind: skewed (the default where the compiler targets AVX2 only), each
// vector's squaring whole in turn, and the parts of a squaring for every
// vector in turn (the AVX-512 default); KXF_SKEW and KXF_IN_TURN in
// kx_core72f.cl (vectors of 16 lanes: VectorSize 4 and 16 on a CPU
// device).  The default build must take the skewed order exactly
// where the compiler targets x86-64 without AVX-512 (a build that does not
// stops at an #error).
TEST(KernelCore, FloatingPointCoreSideBySideEveryOrderMatchesGmp)
{
  const char *orders[] = {" -DKXF_SKEW=1", " -DKXF_SKEW=0 -DKXF_IN_TURN=1", " -DKXF_SKEW=0 -DKXF_IN_TURN=0"};
  for (const char *order : orders) {
    harness_extra_options = order;
    SCOPED_TRACE(order);
    for (uint32_t v : {4u, 16u}) run_core(v, CORES[4]);
  }
  harness_extra_options = harness_avx2_forms() ? " -DKXF_EXPECT_SKEW=1" : " -DKXF_EXPECT_SKEW=0";
  run_core(4, CORES[4]);
  harness_extra_options.clear();
}

// The floating-point core in the other CPU kind's reduction and set-up:
// without AVX-512 the steps take q0 + q1 2^25 in one product and the start
// value comes from one reduction of a power of two (KXF_Q01,
// KXF_LIGHT_SETUP in kx_core72f.cl); with AVX-512 the limbs of q apart and
// the start value from integer limbs.  Lanes of 3 and of 16.
TEST(KernelCore, FloatingPointCoreOtherReductionAndSetUpMatchGmp)
{
  harness_extra_options = harness_compiler_defines("__AVX512F__") ? " -DKXF_Q01=1 -DKXF_LIGHT_SETUP=1"
                                                                  : " -DKXF_Q01=0 -DKXF_LIGHT_SETUP=0";
  for (uint32_t v : {3u, 4u, 16u}) {
    run_core(v, CORES[3]);
    run_core(v, CORES[4]);
  }
  harness_extra_options.clear();
}

} // namespace
