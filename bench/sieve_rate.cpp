// Host sieve rate for exponent 66362159: the time of one Init_class and the
// candidates per second that collect_candidates produces, one core; then
// the candidates per second that the worker threads deliver to one reading
// thread (sieve_workers_table) at SievePrimes 25000, for 1, 2, 4 and 8
// workers (run it on at least that many cores).
//
//   sieve_rate [seconds per figure] [k-table size]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sieve/class_sieve.h"
#include "sieve/sieve_setup.h"
#include "sieve/sieve_workers.h"

namespace {

const uint32_t BENCH_EXPONENT = 66362159;

double bench_seconds_since(std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
  const double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  const int32_t ktab_size = argc > 2 ? atoi(argv[2]) : 1048576;
  std::vector<uint32_t> ktab((size_t)ktab_size);

  auto t0 = std::chrono::steady_clock::now();
  sieve_setup();
  printf("sieve_setup: %.1f ms\n", bench_seconds_since(t0) * 1e3);
  printf("exponent %u, k table of %d entries, %.1f s per figure\n\n", BENCH_EXPONENT, ktab_size, seconds);
  printf("SievePrimes  first Init_class (ms)  Init_class (ms)  candidates (M/s)  survivors (%%)\n");

  const uint32_t primes[] = {5000, 25000, 200000};
  uint64_t k_start = 4620ULL * 1000003 + 1;
  uint32_t exponent = BENCH_EXPONENT;
  for (uint32_t sp : primes) {
    // The first class of an exponent also builds its per-prime constants
    // (a different exponent each time, so nothing is cached); then a run of
    // calls with changing k_start as tf makes them class by class.
    exponent -= 2;
    t0 = std::chrono::steady_clock::now();
    Init_class(exponent, k_start, sp);
    const double first_ms = bench_seconds_since(t0) * 1e3;
    Init_class(BENCH_EXPONENT, k_start, sp);
    int init_calls = 0;
    t0 = std::chrono::steady_clock::now();
    while (init_calls < 20 || bench_seconds_since(t0) < seconds / 4) {
      Init_class(BENCH_EXPONENT, k_start + (uint64_t)init_calls, sp);
      ++init_calls;
    }
    const double init_ms = bench_seconds_since(t0) * 1e3 / init_calls;

    Init_class(BENCH_EXPONENT, k_start, sp);
    uint64_t produced = 0, spanned = 0;
    t0 = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
      collect_candidates(ktab_size, ktab.data(), sp);
      produced += (uint64_t)ktab_size;
      spanned += (uint64_t)ktab[(size_t)ktab_size - 1] + 1;
      elapsed = bench_seconds_since(t0);
    } while (elapsed < seconds);
    printf("%11u  %21.3f  %15.3f  %16.1f  %13.2f\n", sp, first_ms, init_ms, produced / elapsed * 1e-6,
           100.0 * produced / spanned);
    k_start += 4620ULL * 977;
  }

  // Workers: one long class (k_max far beyond what is read), so that only
  // the sieve and the copy into the tables are timed.
  printf("\nworkers  candidates (M/s), SievePrimes 25000\n");
  for (int workers : {1, 2, 4, 8}) {
    sieve_workers_set_count(workers);
    sieve_workers_class(BENCH_EXPONENT, k_start, UINT64_MAX / 2, 25000, ktab_size, nullptr, 0);
    uint64_t produced = 0;
    t0 = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
      sieve_workers_table(ktab_size, ktab.data(), 25000);
      produced += (uint64_t)ktab_size;
      elapsed = bench_seconds_since(t0);
    } while (elapsed < seconds);
    printf("%7d  %16.1f\n", workers, produced / elapsed * 1e-6);
  }
  sieve_release();
  return 0;
}
