// The device sieve on PoCL: set-up, the per-exponent and per-chunk launches,
// and the bit array read back bit by bit against a host reference sieve
// whose start offsets come from GMP.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <CL/cl.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "driver/mystuff.h"
#include "engine/kernel_table.h"
#include "gpusieve/gpu_sieve_launch.h"
#include "gpusieve/gpu_sieve_pipe.h"
#include "gpusieve/gpu_sieve_setup.h"
#include "gpusieve/gpu_sieve_tables.h"
#include "opencl/cl_state.h"
#include "support/cl_fixture.h"

namespace {

const uint32_t TEST_SIEVE_SIZE = 4u << 20; // smallest "GPUSieveSize"
const uint32_t WORDS = TEST_SIEVE_SIZE / 32;

std::vector<uint32_t> reference_primes(uint32_t n)
{
  std::vector<uint32_t> out;
  mpz_class p = 1;
  while (out.size() < n) {
    mpz_nextprime(p.get_mpz_t(), p.get_mpz_t());
    out.push_back((uint32_t)p.get_ui());
  }
  return out;
}

const std::vector<uint32_t> &primes_up_to_index(uint32_t n)
{
  static std::vector<uint32_t> cache;
  if (cache.size() < n) cache = reference_primes(n < 1075766 ? 1075766 : n);
  return cache;
}

// Build options added to the sieve program ("" or the GPU form).
std::string sieve_build_extra;

// Program with the three sieve kernels in kernel_table rows 23..25, built
// again when sieve_build_extra changed.
void create_sieve_kernels()
{
  static bool done = false;
  static std::string built_with;
  if (done && built_with == sieve_build_extra) return;
  built_with = sieve_build_extra;
  // new kernel objects hold none of the arguments the launches remember
  gpu_sieve_bound_exponent = 0;
  gpu_sieve_bound_rows = -1;
  cl_test_env &env = cl_test_device();
  cl_state.context = env.context;
  cl_state.device = env.device;
  cl_state.command_queue = env.queue;
  // The sieve kernels with the definitions of the device they run on
  // (kx_common.cl): on a CPU device their CPU form.
  for (const char *file : {"kx_common.cl", "kx_gpusieve.cl"})
    ASSERT_TRUE(std::ifstream(file)) << file << " not in the build directory";
  const std::string source = "#include \"kx_common.cl\"\n#include \"kx_gpusieve.cl\"\n";
  cl_program program = cl_test_program_from_source(source, "-I. -DVECTOR_SIZE=4" + sieve_build_extra);
  ASSERT_NE(program, nullptr);
  cl_state.program = program;
  for (int id : {KERNEL_CALC_BIT_TO_CLEAR, KERNEL_CALC_MODULAR_INVERSES, KERNEL_SEG_SIEVE}) {
    cl_int status = CL_SUCCESS;
    kernel_table[id].handle = clCreateKernel(program, kernel_table[kernel_body_of(id)].name, &status);
    ASSERT_EQ(status, CL_SUCCESS) << kernel_table[id].name;
  }
  done = true;
}

// A fresh device-sieve set-up for this many primes (the set-up runs once
// per process in the program; the test lowers its flag between settings).
void setup_sieve(uint32_t primes)
{
  create_sieve_kernels();
  if (gpu_sieve_setup_done) {
    ASSERT_EQ(gpu_sieve_release(&mystuff), 0);
  }
  gpu_sieve_setup_done = 0;
  mystuff.gpu_sieve_size = TEST_SIEVE_SIZE;
  mystuff.gpu_sieve_primes = primes;
  ASSERT_EQ(gpu_sieve_setup(&mystuff), 0);
  ASSERT_EQ(gpu_sieve_bind_fixed_args({kernel_table[KERNEL_CALC_MODULAR_INVERSES].handle,
                                       kernel_table[KERNEL_CALC_BIT_TO_CLEAR].handle,
                                       kernel_table[KERNEL_SEG_SIEVE].handle}),
            0);
}

// Fills the device bit array with a pattern, so that words SegSieve does
// not write are recognisable.
const uint32_t UNTOUCHED = 0xA5A5A5A5u;

void fill_bitarray()
{
  std::vector<uint32_t> pattern(WORDS, UNTOUCHED);
  ASSERT_EQ(clEnqueueWriteBuffer(cl_state.command_queue, mystuff.d_bitarray, CL_TRUE, 0, WORDS * 4,
                                 pattern.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
}

std::vector<uint32_t> read_bitarray()
{
  std::vector<uint32_t> bits(WORDS);
  EXPECT_EQ(clFinish(cl_state.command_queue), CL_SUCCESS);
  EXPECT_EQ(clEnqueueReadBuffer(cl_state.command_queue, mystuff.d_bitarray, CL_TRUE, 0, WORDS * 4, bits.data(),
                                0, nullptr, nullptr),
            CL_SUCCESS);
  return bits;
}

typedef unsigned __int128 u128;

// Bit n is set iff no prime P of index 5 .. primes-1, other than q itself,
// divides q = 2 * p * (k_base + 4620 n) + 1.
std::vector<uint32_t> reference_sieve(uint32_t p, uint64_t k_base, uint32_t primes, uint32_t bits)
{
  const std::vector<uint32_t> &pr = primes_up_to_index(primes);
  std::vector<uint32_t> out(bits / 32, 0xFFFFFFFFu);
  mpz_class kb(std::to_string(k_base));
  for (uint32_t i = 5; i < primes; ++i) {
    const uint32_t P = pr[i];
    mpz_class m = mpz_class(9240) * p, a = 2 * kb * p + 1, inv;
    if (mpz_invert(inv.get_mpz_t(), m.get_mpz_t(), mpz_class(P).get_mpz_t()) == 0) continue;
    mpz_class n0 = -a * inv;
    mpz_fdiv_r_ui(n0.get_mpz_t(), n0.get_mpz_t(), P);
    for (uint64_t n = n0.get_ui(); n < bits; n += P) {
      u128 q = (u128)2 * p * ((u128)k_base + (u128)4620 * n) + 1;
      if (q == P) continue;
      out[n / 32] &= ~(1u << (n % 32));
    }
  }
  return out;
}

// Direct check of a few bits: divisibility of q by every sieve prime.
void spot_check(const std::vector<uint32_t> &bits, uint32_t p, uint64_t k_base, uint32_t primes, uint32_t nbits)
{
  const std::vector<uint32_t> &pr = primes_up_to_index(primes);
  std::mt19937 rng(p ^ (uint32_t)k_base);
  for (int s = 0; s < 24; ++s) {
    uint32_t n = s == 0 ? 0 : rng() % nbits;
    mpz_class q = mpz_class(2) * p * (mpz_class(std::to_string(k_base)) + mpz_class(4620) * n) + 1;
    bool divisible = false;
    for (uint32_t i = 5; i < primes && !divisible; ++i)
      divisible = q != pr[i] && mpz_divisible_ui_p(q.get_mpz_t(), pr[i]);
    bool set = (bits[n / 32] >> (n % 32)) & 1;
    EXPECT_EQ(set, !divisible) << "bit " << n << " q=" << q.get_str();
  }
}

struct chunk_case {
  uint32_t exponent;
  uint64_t k_base;
  uint64_t n; // k_max - k_min of the chunk
  const char *guards;
};

// Sieves one chunk and compares every sieved bit; words beyond the
// chunk's segments must be left alone.
void check_chunk(uint32_t primes, const chunk_case &c)
{
  SCOPED_TRACE(std::string(c.guards) + ", primes " + std::to_string(primes) + ", M" +
               std::to_string(c.exponent) + ", k_base " + std::to_string(c.k_base));
  fill_bitarray();
  mystuff.exponent = c.exponent;
  ASSERT_EQ(gpu_sieve_prepare_exponent(&mystuff), 0);
  ASSERT_EQ(gpu_sieve_prepare_class(c.k_base), 0);
  ASSERT_EQ(gpu_sieve_run(&mystuff, c.n), 0);
  std::vector<uint32_t> got = read_bitarray();
  const uint32_t segments = gpu_sieve_segments(&mystuff, c.n);
  const uint32_t nbits = segments * GS_SEGMENT_BITS;
  std::vector<uint32_t> want = reference_sieve(c.exponent, c.k_base, primes, nbits);
  int reported = 0;
  for (uint32_t w = 0; w < nbits / 32; ++w) {
    if (got[w] != want[w] && reported++ < 5)
      ADD_FAILURE() << "word " << w << ": device " << std::hex << got[w] << ", reference " << want[w];
  }
  EXPECT_EQ(reported, 0);
  for (uint32_t w = nbits / 32; w < WORDS; ++w) ASSERT_EQ(got[w], UNTOUCHED) << "word " << w;
  spot_check(got, c.exponent, c.k_base, primes, nbits);
}

const uint64_t CHUNK_STEP = (uint64_t)TEST_SIEVE_SIZE * 4620;

// Class 2 of M66362159 at 2^68: k_min from the k bound, a full chunk, the
// chunk after it, and a short last chunk.
const uint64_t K68 = 4620ull * (((1ull << 63) / 66362159ull / 4620) / 2) + 2;

const chunk_case CASES[] = {
    {66362159, K68, CHUNK_STEP, "first chunk of a class"},
    {66362159, K68 + 5 * CHUNK_STEP, CHUNK_STEP, "a later chunk: offsets from a new k_min"},
    {66362159, K68 + 6 * CHUNK_STEP, 777 * 4620 + 13, "short last chunk: 55 segments only"},
    {1000003, 4620 * 123456789ull + 1, CHUNK_STEP, "exponent that is itself a sieve prime"},
    {1009, 4620 * 123456789ull + 7, CHUNK_STEP, "exponent a sieve prime of group 1 that hits a region often"},
    {4294967291u, 4620ull * 987654321ull + 4619, CHUNK_STEP, "2 * exponent beyond 32 bits"},
    {3321928097u, 0xFFFFFF0000000000ull + 4620 * 7, 2 * 4620, "k near 2^64: 64-bit k_min mod P"},
};

TEST(GpuSieveKernels, BitArrayMatchesReferenceSieve)
{
  // Guards: every row group and the packed rows (82486, 99894 with group 5
  // of 73 rows), the small primes only (54), one row (310), group 3 with
  // no packed rows (6966), group 4's first row alone (12598).
  for (uint32_t primes : {54u, 310u, 6966u, 12598u, 82486u, 99894u}) {
    setup_sieve(primes);
    ASSERT_EQ(mystuff.gpu_sieve_primes, primes);
    for (const chunk_case &c : CASES) check_chunk(primes, c);
  }
}

// The GPU form of the clearing (atomic ands by every work item), built on
// the CPU with -DGS_ATOMIC_CLEAR: CPU devices clear from one work item.
TEST(GpuSieveKernels, AtomicClearingMatchesReferenceSieve)
{
  sieve_build_extra = " -DGS_ATOMIC_CLEAR";
  for (uint32_t primes : {310u, 82486u}) {
    setup_sieve(primes);
    for (const chunk_case &c : CASES) check_chunk(primes, c);
  }
  sieve_build_extra.clear();
}

// True when no sieve prime other than q divides q(n).
bool survives(uint32_t p, uint64_t k_base, uint32_t n, uint32_t primes)
{
  const std::vector<uint32_t> &pr = primes_up_to_index(primes);
  mpz_class q = mpz_class(2) * p * (mpz_class(std::to_string(k_base)) + mpz_class(4620) * n) + 1;
  for (uint32_t i = 5; i < primes; ++i)
    if (q != pr[i] && mpz_divisible_ui_p(q.get_mpz_t(), pr[i])) return false;
  return true;
}

TEST(GpuSieveKernels, ExponentEqualToAPackedSievePrime)
{
  // 1037053 is the last prime of group 4 with 82486 primes, in a packed
  // row, so its "never" offset is 2^20 - 1.  Segment 15 starts 983040 bits
  // into the chunk, 1048575 - 983040 = 65535: a kernel that took the
  // "never" offset for an offset would clear the segment's last bit.  Pick
  // a chunk where that bit survives every real sieve prime.
  setup_sieve(82486);
  const uint32_t n = 15 * GS_SEGMENT_BITS + 65535;
  uint64_t k_base = 4620ull * 5555 + 1;
  while (!survives(1037053, k_base, n, 82486)) k_base += 4620;
  check_chunk(82486, {1037053, k_base, CHUNK_STEP, "exponent equal to a packed sieve prime"});
}

TEST(GpuSieveKernels, OutOfOrderQueueKeepsLaunchOrder)
{
  // The program's queue may allow out-of-order execution; the sieve
  // launches carry no events, so without barriers SegSieve could run before
  // CalcBitToClear has written the chunk's offsets.
  setup_sieve(82486);
  cl_test_env &env = cl_test_device();
  cl_int status = CL_SUCCESS;
  cl_command_queue ooo = clCreateCommandQueue(env.context, env.device, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE,
                                              &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_state.command_queue = ooo;
  for (int round = 0; round < 3; ++round) {
    // The chunk before leaves its offsets behind: a reordered SegSieve
    // would sieve with them.
    mystuff.exponent = 66362159;
    gpu_sieve_prepare_exponent(&mystuff);
    gpu_sieve_prepare_class(K68 + 9 * CHUNK_STEP);
    gpu_sieve_run(&mystuff, CHUNK_STEP);
    check_chunk(82486, {1000003, 4620 * 31ull * (round + 1) + 7, CHUNK_STEP, "out-of-order queue"});
  }
  cl_state.command_queue = env.queue;
  clReleaseCommandQueue(ooo);
}

TEST(GpuSieveKernels, LargestSettingAndSmallQ)
{
  uint32_t rows = 0;
  const uint32_t primes = gpu_sieve_adjust_primes(1075000, &rows);
  setup_sieve(1075000);
  ASSERT_EQ(mystuff.gpu_sieve_primes, primes);
  ASSERT_EQ(gpu_sieve_rows, rows);
  // 2 * 1000033 * 2 + 1 = 4000133 and 2 * 1000033 * 3 + 1 = 6000199 are
  // primes of the sieve: their own bit must survive (a factor of M(p) that
  // small would otherwise be lost), the multiples of P after it must not.
  check_chunk(primes, {1000033, 2, CHUNK_STEP, "q of bit 0 is a sieve prime"});
  check_chunk(primes, {1000033, 3, CHUNK_STEP, "q of bit 0 is a sieve prime"});
  check_chunk(primes, {1000033, 4620 + 2, 2 * 4620, "the keep flag is cleared again"});
  check_chunk(primes, {66362159, K68, CHUNK_STEP, "group 5 with 3885 rows"});
}

TEST(GpuSieveKernels, EmptyLastChunkStillSieves)
{
  // k_max == k_min of the last chunk: one member, n = 0.  Zero work groups
  // would fail the enqueue and leave the previous chunk's bits behind.
  setup_sieve(82486);
  EXPECT_EQ(gpu_sieve_segments(&mystuff, 0), 1u);
  check_chunk(82486, {66362159, K68, 0, "n = 0"});
}

// The pipe (its own queues and arrays): a chunk sieved ahead is taken by
// its class only for the same exponent, k and size, lands in an array the
// next "_gs" kernel does not read, and leaves the one it reads alone.
TEST(GpuSieveKernels, PipeTakesOnlyTheChunkSievedAhead)
{
  setup_sieve(6966);
  ASSERT_EQ(gpu_sieve_pipe_open(&mystuff), 0);
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  mystuff.exponent = 66362159;
  ASSERT_EQ(gpu_sieve_prepare_exponent(&mystuff), 0);
  // Array a compared with the reference over the segments of n.
  auto expect_array = [&](int a, uint64_t k_base, uint64_t n, const char *guards) {
    SCOPED_TRACE(guards);
    ASSERT_EQ(gpu_sieve_pipe_wait(), 0);
    std::vector<uint32_t> got(WORDS);
    ASSERT_EQ(clEnqueueReadBuffer(cl_state.command_queue, pipe.bits[a], CL_TRUE, 0, WORDS * 4, got.data(), 0,
                                  nullptr, nullptr),
              CL_SUCCESS);
    const uint32_t nbits = gpu_sieve_segments(&mystuff, n) * GS_SEGMENT_BITS;
    std::vector<uint32_t> want = reference_sieve(mystuff.exponent, k_base, 6966, nbits);
    got.resize(nbits / 32);
    EXPECT_TRUE(got == want);
  };
  const uint64_t full_n = 16 * GS_SEGMENT_BITS, short_n = 5 * GS_SEGMENT_BITS;
  const uint64_t k1 = K68, k2 = K68 + CHUNK_STEP, k3 = K68 + 2 * CHUNK_STEP;

  ASSERT_EQ(gpu_sieve_prepare_class(k1), 0);
  ASSERT_EQ(gpu_sieve_run(&mystuff, full_n), 0);
  const int first = pipe.current;
  expect_array(first, k1, full_n, "a chunk sieved in its class");

  ASSERT_EQ(gpu_sieve_sieve_ahead(&mystuff, k2, full_n), 0);
  EXPECT_EQ(pipe.current, first) << "the array read next stays";
  expect_array(first, k1, full_n, "the chunk read next, untouched");
  ASSERT_EQ(gpu_sieve_prepare_class(k2), 0);
  ASSERT_EQ(gpu_sieve_run(&mystuff, full_n), 0);
  EXPECT_NE(pipe.current, first) << "the chunk sieved ahead, taken";
  expect_array(pipe.current, k2, full_n, "the chunk sieved ahead");

  ASSERT_EQ(gpu_sieve_sieve_ahead(&mystuff, k3, short_n), 0);
  ASSERT_EQ(gpu_sieve_prepare_class(k1), 0);
  ASSERT_EQ(gpu_sieve_run(&mystuff, full_n), 0);
  expect_array(pipe.current, k1, full_n, "another k: sieved anew");

  ASSERT_EQ(gpu_sieve_sieve_ahead(&mystuff, k3, short_n), 0);
  ASSERT_EQ(gpu_sieve_prepare_class(k3), 0);
  ASSERT_EQ(gpu_sieve_run(&mystuff, full_n), 0);
  expect_array(pipe.current, k3, full_n, "the same k with more segments: sieved anew");

  mystuff.exponent = 1000003;
  ASSERT_EQ(gpu_sieve_prepare_exponent(&mystuff), 0);
  ASSERT_EQ(gpu_sieve_sieve_ahead(&mystuff, k2, full_n), 0);
  ASSERT_EQ(gpu_sieve_prepare_class(k1), 0);
  mystuff.exponent = 66362159;
  ASSERT_EQ(gpu_sieve_prepare_exponent(&mystuff), 0);
  ASSERT_EQ(gpu_sieve_prepare_class(k2), 0);
  ASSERT_EQ(gpu_sieve_run(&mystuff, full_n), 0);
  expect_array(pipe.current, k2, full_n, "sieved ahead for another exponent: sieved anew");
  ASSERT_EQ(gpu_sieve_sieve_ahead(&mystuff, k1, full_n), 0);
  EXPECT_NE(pipe.written, pipe.current);
  expect_array(pipe.written, k1, full_n, "offsets of another exponent: computed anew");

  // Chunks sieved ahead back to back, each on the next sieve queue with its
  // own table: none takes the offsets of another, and each lands in an
  // array of its own, none the one the next "_gs" kernel reads.  Three
  // rounds, each taking every sieve queue once.
  for (int round = 0; round < 3; ++round) {
    const uint64_t first = k1 + (4 + round * GS_PIPE_SIEVES) * CHUNK_STEP;
    int arrays[GS_PIPE_SIEVES];
    for (int i = 0; i < GS_PIPE_SIEVES; ++i) {
      ASSERT_EQ(gpu_sieve_sieve_ahead(&mystuff, first + i * CHUNK_STEP, full_n), 0);
      arrays[i] = pipe.written;
      EXPECT_NE(arrays[i], pipe.current);
      for (int j = 0; j < i; ++j) EXPECT_NE(arrays[i], arrays[j]);
    }
    for (int i = 0; i < GS_PIPE_SIEVES; ++i)
      expect_array(arrays[i], first + i * CHUNK_STEP, full_n, "chunks sieved ahead back to back");
  }

  ASSERT_EQ(gpu_sieve_pipe_close(), 0);
  EXPECT_EQ(pipe.queue, nullptr);
}

} // namespace
