// Throughput of the trial-factoring kernels on the first OpenCL device.
//
//   kernel_bench [vector_size ...]     (default 4; run beside korvex_Kernels.cl)
//
// Each case starts one kernel through run_kernel (or the "_gs" setters) on
// a k table of 2^20 candidates (a bit array of 2^24 bits with about a fifth
// set) several times and reports candidates per second.  The implied
// GHz-days per day take the credit of the whole stage (ghz_days) over the
// candidates the host sieve leaves in it with its default depth (25000
// primes above 11): k range * 960 / 4620 * prod(1 - 1/P).  "per core"
// divides by the processor time the process used (all PoCL threads), so it
// holds on a machine shared with other work; "wall" is the rate the whole
// machine gave.
//
// Last, the device sieve alone: CalcBitToClear and SegSieve over full chunks
// of 2^26 class members of M66362159 at 2^66 with "GPUSievePrimes" 82486
// (KX_BENCH_GS_PRIMES sets another count), in class members per second;
// KX_BENCH_SIEVE_ONLY=1 measures only that.
#include <CL/cl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/mystuff.h"
#include "engine/classes.h"
#include "engine/kernel_args.h"
#include "engine/kernel_sets.h"
#include "engine/kernel_table.h"
#include "gpusieve/gpu_sieve_launch.h"
#include "gpusieve/gpu_sieve_setup.h"
#include "opencl/cl_build.h"
#include "opencl/cl_device_open.h"
#include "opencl/cl_init.h"
#include "opencl/cl_kernels.h"
#include "opencl/cl_objects.h"
#include "opencl/cl_state.h"

namespace {

struct bench_case {
  int32_t id;
  uint32_t p;
  int32_t b0, b1;
};

const bench_case CASES[] = {
    {12, 66362159, 62, 63},   // cl_barrett15_69, two-limb core (what a CPU device picks at 62-63)
    {3, 66362159, 62, 63},    // korvex_cl_63
    {18, 66362159, 61, 62},   // cl_mg62
    {6, 66362159, 66, 67},    // cl_barrett32_77, three-limb core (what a CPU device picks at 66-67)
    {12, 66362159, 66, 67},   // cl_barrett15_69 above 2^64
    {8, 66362159, 85, 86},    // cl_barrett32_92
    {4, 66362159, 66, 67},    // cl_barrett24_70
    {33, 66362159, 62, 63},   // cl_barrett15_69_gs
    {27, 66362159, 66, 67},   // cl_barrett32_77_gs
    {27, 1000000007, 66, 67}, // the same for M1000000007, four squarings more per candidate
};

// prod(1 - 1/P) over the primes 13 .. the (n + 5)-th prime.
double sieve_survivors(uint32_t n)
{
  const uint32_t limit = 400000;
  std::vector<bool> comp(limit);
  double f = 1.0;
  uint32_t count = 0;
  for (uint32_t i = 2; i < limit && count < n + 5; ++i) {
    if (comp[i]) continue;
    ++count;
    if (i >= 13) f *= 1.0 - 1.0 / i;
    for (uint64_t j = (uint64_t)i * i; j < limit; j += i) comp[j] = true;
  }
  return f;
}

// KX_BENCH_CASES="12:62,33:62" runs only the cases of those kernel ids and
// lower bit levels (an id alone takes all of its cases).
bool case_wanted(const bench_case &c)
{
  const char *want = getenv("KX_BENCH_CASES");
  if (!want || !*want) return true;
  std::stringstream list(want);
  std::string item;
  while (std::getline(list, item, ',')) {
    int id = 0, bits = -1;
    if (sscanf(item.c_str(), "%d:%d", &id, &bits) < 1) continue;
    if (id == c.id && (bits < 0 || bits == c.b0)) return true;
  }
  return false;
}

// User and system time of the whole process (every PoCL thread).
double cpu_s()
{
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double now_s()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool bench_setup(cl_context *ctx)
{
  cl_platform_id platform;
  if (cl_open_first_device(&platform, &cl_state.device, ctx, &cl_state.command_queue) != 0) return false;
  cl_state.context = *ctx;
  device_info_t info = {};
  if (cl_query_device_info(cl_state.device, &info, 0) != 0) return false;
  device_info.max_threads_per_block = info.max_work_item_sizes[0];
  device_info.work_group_width = info.max_work_item_sizes[0];
  // KX_BENCH_WG caps the work-group size of the trial kernels.
  if (const char *wg = getenv("KX_BENCH_WG")) device_info.work_group_width = (uint32_t)atoi(wg);
  return true;
}

cl_program bench_build(cl_context ctx, uint32_t v)
{
  char *source = nullptr;
  size_t length = 0;
  if (cl_read_kernel_file(&source, &length)) return nullptr;
  std::string opts = "-I. -DVECTOR_SIZE=" + std::to_string(v);
  // KX_BENCH_OPTS adds build options (for example -DKX_NO_SCALAR64); as
  // korvex does, a CPU device with IFMA gets -DKX_IFMA=1 unless they set it.
  const char *extra = getenv("KX_BENCH_OPTS");
  if (cl_device_takes_ifma(cl_state.device) && !(extra && strstr(extra, "KX_IFMA"))) opts += " -DKX_IFMA=1";
  if (extra) opts += std::string(" ") + extra;
  cl_int err;
  cl_program prog = cl_build_source(ctx, cl_state.device, source, length, opts.c_str(), &err);
  free(source);
  if (err != CL_SUCCESS) {
    fprintf(stderr, "build failed\n");
    return nullptr;
  }
  const cl_kernel_list kernels = kernel_set_list(KERNELS_ALL);
  cl_create_kernels(prog, &kernels, 0, 0);
  return prog;
}

} // namespace

int main(int argc, char **argv)
{
  std::vector<uint32_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back((uint32_t)atoi(argv[i]));
  if (sizes.empty()) sizes.push_back(4);
  cl_context ctx;
  if (!bench_setup(&ctx)) {
    fprintf(stderr, "no OpenCL device\n");
    return 1;
  }
  const double survive = sieve_survivors(25000);
  printf("processors online: %ld, host-sieve survivors per class member: %.4f\n", sysconf(_SC_NPROCESSORS_ONLN),
         survive);

  const uint32_t table = 1u << 20, gs_bits = 1u << 24, span = 16384;
  cl_int err;
  cl_buffer_holder d_ktab(cl_host_buffer(ctx, CL_MEM_READ_ONLY, table * 4, nullptr, &err));
  cl_buffer_holder d_bits(cl_host_buffer(ctx, CL_MEM_READ_ONLY, gs_bits / 8, nullptr, &err));
  cl_buffer_holder d_res(cl_host_buffer(ctx, CL_MEM_READ_WRITE, 128, nullptr, &err));
  std::mt19937 rng(1);
  std::vector<uint32_t> ktab(table), bits(gs_bits / 32);
  uint32_t e = 0;
  for (uint32_t i = 0; i < table; ++i) ktab[i] = e += 1 + rng() % 8;
  uint64_t set = 0;
  for (uint32_t n = 0; n < gs_bits; ++n)
    if (rng() % 5 == 0) bits[n / 32] |= 1u << (n % 32), ++set;
  clEnqueueWriteBuffer(cl_state.command_queue, d_ktab.mem, CL_TRUE, 0, table * 4, ktab.data(), 0, nullptr,
                       nullptr);
  clEnqueueWriteBuffer(cl_state.command_queue, d_bits.mem, CL_TRUE, 0, gs_bits / 8, bits.data(), 0, nullptr,
                       nullptr);

  mystuff_t *ms = &mystuff;
  ms->d_ktab[0] = d_ktab.mem;
  ms->d_RES = d_res.mem;
  ms->d_bitarray = d_bits.mem;
  ms->threads_per_grid = table;
  ms->gpu_sieve_processing_size = span;
  ms->gpu_sieve_primes = 82486;

  // KX_BENCH_SIEVE_ONLY=1 skips the trial kernels.
  const bool sieve_only = getenv("KX_BENCH_SIEVE_ONLY") != nullptr;
  for (uint32_t v : sizes) {
    if (!bench_build(ctx, v)) return 1;
    if (sieve_only) break;
    ms->vector_size = v;
    printf("\nVECTOR_SIZE=%u\n", v);
    printf("%-22s %-8s %12s %12s %12s %12s\n", "kernel", "bits", "cand/s wall", "per core", "GHz-d/d wall",
           "per core");
    for (const bench_case &c : CASES) {
      if (!case_wanted(c)) continue;
      ms->exponent = c.p;
      ms->bit_min = c.b0;
      ms->bit_max = ms->stage_bit_max = c.b1;
      if (kernel_args_prepare_class(ms) != 0) return 1;
      const uint64_t k_base = k_bound(c.p, c.b0) + 1;
      const bool gs = kernel_is_gs_trial(c.id);
      const double per_launch = gs ? (double)set : (double)table;
      auto launch = [&]() {
        set_all_args = true;
        if (gs) return run_gs_kernel(ms, c.id, k_base, gs_bits / span);
        int rc = run_kernel(ms, c.id, 0, k_base);
        if (rc == 0) cl_release_event(ms->exec_event[0], "): clReleaseEvent\n");
        return rc;
      };
      if (launch() != 0) return 1; // compiles the kernel for this size
      clFinish(cl_state.command_queue);
      int runs = 0;
      const double t0 = now_s(), c0 = cpu_s();
      double t = 0;
      while (t < 2.0 || runs < 3) {
        if (launch() != 0) return 1;
        clFinish(cl_state.command_queue);
        ++runs;
        t = now_s() - t0;
      }
      const double rate = per_launch * runs / t;
      const double core_rate = per_launch * runs / (cpu_s() - c0);
      const double k_range = (double)(k_bound(c.p, c.b1) - k_bound(c.p, c.b0));
      const double candidates = k_range * 960.0 / 4620.0 * survive;
      const double gdd = rate * 86400.0 * ghz_days(c.p, c.b0, c.b1) / candidates;
      char bitsText[32];
      // the exponent where it is not the usual one
      if (c.p == 66362159)
        snprintf(bitsText, sizeof bitsText, "%d-%d", c.b0, c.b1);
      else
        snprintf(bitsText, sizeof bitsText, "%d-%d M%u", c.b0, c.b1, c.p);
      printf("%-22s %-8s %12.3e %12.3e %12.2f %12.2f\n", kernel_table[c.id].name, bitsText, rate, core_rate, gdd,
             gdd * core_rate / rate);
      fflush(stdout);
    }
  }

  ms->exponent = 66362159;
  ms->gpu_sieve_size = 1u << 26;
  if (const char *n = getenv("KX_BENCH_GS_PRIMES")) ms->gpu_sieve_primes = (uint32_t)atoi(n);
  const gpu_sieve_kernel_set sieve_kernels = {kernel_table[KERNEL_CALC_MODULAR_INVERSES].handle,
                                              kernel_table[KERNEL_CALC_BIT_TO_CLEAR].handle,
                                              kernel_table[KERNEL_SEG_SIEVE].handle};
  if (gpu_sieve_setup(ms) || gpu_sieve_bind_fixed_args(sieve_kernels) || gpu_sieve_prepare_exponent(ms))
    return 1;
  clFinish(cl_state.command_queue);
  uint64_t k_min = k_bound(ms->exponent, 66) + 1;
  int runs = 0;
  const double t0 = now_s(), c0 = cpu_s();
  double t = 0;
  while (t < 3.0 || runs < 3) {
    if (gpu_sieve_prepare_class(k_min) || gpu_sieve_run(ms, ms->gpu_sieve_size)) return 1;
    clFinish(cl_state.command_queue);
    k_min += (uint64_t)ms->gpu_sieve_size * 4620;
    ++runs;
    t = now_s() - t0;
  }
  const double members = (double)ms->gpu_sieve_size * runs;
  printf("\ndevice sieve, %u primes: %.3e class members/s wall, %.3e per core\n", ms->gpu_sieve_primes,
         members / t, members / (cpu_s() - c0));
  gpu_sieve_release(ms);
  return 0;
}
