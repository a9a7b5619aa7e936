/*
 * Measures how fast the host sieve starts a class, how fast it yields candidates and how fast k
 * tables reach the device. perf_test_setup must run first, because it opens OpenCL and creates the
 * k tables and buffers that the later parts share through mystuff. perf_test then builds the sieve
 * and runs the parts in turn, looking for a quit request between them. The sieve and copy parts
 * fill the same host tables with collect_candidates, so both depend on an initialised class.
 */
#include "diag/perftest.h"

#include <CL/cl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "config/ini_reader.h"
#include "common/timer.h"
#include "driver/mystuff.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_init.h"
#include "opencl/cl_objects.h"
#include "opencl/cl_state.h"
#include "opencl/cl_streams.h"
#include "sieve/class_sieve.h"
#include "sieve/sieve_setup.h"

namespace {

// Every class initialisation of the test uses this exponent.
const uint32_t PERF_EXPONENT = 66362159;
// The bit array size reported for every run (the sieve size is fixed).
const int PERF_SIEVE_KIB = 189;
// Length of the result arrays in perf_test_sieve; longer lists from the settings file are cut to
// it.
const int PERF_MAX_PRIMES_VALUES = 30;
const int PERF_MAX_RUNS = 3;

// k_start of the next Init_class call of the whole test: 0, 1, 2, ...
uint64_t perf_k_start = 0;

// Ends the whole program with exit code 1. It is called between the parts, so a part already
// running is not cut short by it.
void perf_test_check_interrupt(void)
{
  if (mystuff.quit_requested) exit(1);
}

// Enqueues the ten k table writes; stream i goes to queues[i % 2].  With
// events, write i produces events[i].  Returns 0, or 1 after the message.
int perf_test_enqueue_writes(cl_command_queue even, cl_command_queue odd, size_t size, cl_event *events)
{
  // The writes do not block: the host tables must stay unchanged until the caller has finished
  // both queues. After an error, writes enqueued earlier are still under way.
  for (int i = 0; i < MAX_STREAMS; i++) {
    cl_command_queue q = (i % 2) ? odd : even;
    cl_int status = clEnqueueWriteBuffer(q, mystuff.d_ktab[i], CL_FALSE, 0, size, mystuff.h_ktab[i], 0, nullptr,
                                         events ? &events[i] : nullptr);
    if (status != CL_SUCCESS) {
      print_cl_status(stdout, status, "): Copying h_ktab(clEnqueueWriteBuffer)\n");
      return 1;
    }
  }
  return 0;
}

} // namespace

uint32_t perf_test_threads_per_grid(uint32_t limit, uint32_t device_max)
{
  uint32_t t = 2048;
  if (limit >= 4096) {
    // Finds the largest power of two not above limit: 1048576 stays as it is and 5000 gives 4096.
    // Comparing with limit / 2 keeps t from overflowing when limit is near the top of 32 bits.
    // Limits below 4096 keep the 2048 set above.
    t = 4096;
    while (t <= limit / 2) t *= 2;
  }
  // A smaller device maximum is taken as it is, so the result need not be a power of two.
  return t < device_max ? t : device_max;
}

void perf_test_setup(int32_t device_number, const cl_run_parts *parts)
{
  // The stream count and run mode are set before init_CL, which is handed the whole structure. The
  // test uses all MAX_STREAMS tables, whatever NumStreams says.
  mystuff.num_streams = MAX_STREAMS;
  mystuff.run_mode = RUN_PERFTEST;
  init_CL(&mystuff, device_number, parts);
  // A device maximum beyond 32 bits (PoCL reports 2^36) saturates instead
  // of wrapping to a small or zero table size.
  const uint64_t device_max = device_info.max_threads_per_grid;
  // Comes after init_CL because device_info describes the opened device only from then on, and
  // before init_CLstreams because the buffers are made for this table size.
  mystuff.threads_per_grid = perf_test_threads_per_grid(
      mystuff.threads_per_grid_limit, device_max > UINT32_MAX ? UINT32_MAX : (uint32_t)device_max);
  init_CLstreams(&mystuff);
  // Matches the largest prime count the tests below pass to Init_class.
  mystuff.sieve_primes_max = 1000000;
}

int perf_test_init_class(int32_t iterations)
{
  static const uint32_t PRIMES[] = {5000, 20000, 80000, 200000, 500000, 1000000};
  printf("1. Sieve-Init (once per class, 960 times per test, avg. for %d iterations)\n", (int)iterations);
  for (uint32_t s : PRIMES) {
    timer_value t;
    timer_start(&t);
    // The start value runs on across all prime counts, so no two calls prepare the same class:
    // with 10 iterations, 5000 uses 0 to 9 and 20000 uses 10 to 19.
    for (int32_t i = 0; i < iterations; i++) Init_class(PERF_EXPONENT, perf_k_start++, s);
    const uint64_t us = timer_elapsed_us(&t);
    // Microseconds for all calls become milliseconds per call: 25000 us over 10 iterations print
    // as 2.50 ms. iterations must not be 0 here, which perf_test sees to.
    printf("\tInit_class(sieveprimes=%7d):    %6.2f ms\n", (int)s, (double)us * (1.0 / iterations) * 0.001);
  }
  return 0;
}

int perf_test_sieve(int32_t iterations)
{
  uint32_t sizes[INI_LIST_MAX];
  uint32_t primes[INI_LIST_MAX];
  printf("\n2. Sieve (M/s)\n");
  // Only the number of entries counts, as the sieve size is fixed: it sets how many rows are run,
  // at most PERF_MAX_RUNS. A list of five sizes gives three rows.
  const int c = ini_read_int_list(mystuff.ini_file, "TestSieveSizes", sizes);
  if (c <= 0) {
    fprintf(stderr, "  Could not read TestSieveSizes from %s - not testing Sieve\n", mystuff.ini_file);
    return -1;
  }
  int n = ini_read_int_list(mystuff.ini_file, "TestSievePrimes", primes);
  if (n <= 0) {
    fprintf(stderr, "  Could not read TestSievePrimes from %s - not testing Sieve\n", mystuff.ini_file);
    return -1;
  }
  if (n > PERF_MAX_PRIMES_VALUES) n = PERF_MAX_PRIMES_VALUES;
  // Stream 0's table takes every batch, each overwriting the one before.
  uint32_t *ktab = mystuff.h_ktab[0];
  const uint32_t tpg = mystuff.threads_per_grid;
  if (!ktab || tpg == 0) {
    fprintf(stderr, "  No k table - not testing Sieve\n");
    return -1;
  }

  double sum[PERF_MAX_PRIMES_VALUES] = {0};
  double best[PERF_MAX_PRIMES_VALUES] = {0};
  printf("Sieve size is fixed at compile time, cannot test with variable sizes. Just running 3 "
         "fixed tests.\n\n");
  printf("SievePrimes:");
  for (int k = 0; k < n; k++) printf(" %7u", (unsigned)primes[k]);
  printf("\nSieveSizeLimit");

  int runs = 0;
  for (int j = 0; j < c && j < PERF_MAX_RUNS; j++) {
    // Each row starts from a freshly built sieve and its own class. The class is initialised for
    // 1000000 primes once, and the columns then sieve with their own smaller or equal counts.
    sieve_release();
    sieve_setup();
    Init_class(PERF_EXPONENT, (uint64_t)j, 1000000);
    printf("\n%6d kiB  ", PERF_SIEVE_KIB);
    for (int k = 0; k < n; k++) {
      // Earlier columns get more rounds: with 10 iterations and 3 values they run 30, 20 and 10.
      // The product is formed in 64 bits so that large iteration counts do not overflow.
      const int64_t e = (int64_t)iterations * (n - k);
      timer_value t;
      timer_start(&t);
      for (int64_t i = 0; i < e; i++) collect_candidates((int32_t)tpg, ktab, primes[k]);
      uint64_t us = timer_elapsed_us(&t);
      // Keeps the division below defined when the timer sees no time pass.
      if (us == 0) us = 1;
      // Adds the last k offset of the final batch, which the survivors line uses as the span that
      // was sieved for tpg candidates.
      sum[k] += ktab[tpg - 1];
      // Candidates per microsecond, which is the same number as millions per second.
      const double x = (double)e * tpg / (double)us;
      if (x > best[k]) best[k] = x;
      printf(" %7.1f", x);
    }
    runs++;
    // Leaves after a complete row, so the summary below still has a value in each column.
    if (mystuff.quit_requested) break;
  }

  printf("\nBest SieveSizeLimit for\nSievePrimes:");
  for (int k = 0; k < n; k++) printf(" %7u", (unsigned)primes[k]);
  printf("\nat kiB:     ");
  for (int k = 0; k < n; k++) printf(" %7u", (unsigned)PERF_SIEVE_KIB);
  printf("\nmax M/s:    ");
  for (int k = 0; k < n; k++) printf(" %7.1f", best[k]);
  printf("\nSurvivors:  ");
  // Share of k values that pass the sieve, averaged over the rows really run. One row of 1048576
  // candidates whose last offset is 4194304 gives 25.00%.
  for (int k = 0; k < n; k++) printf(" %6.2f%%", (double)tpg * 100.0 * runs / sum[k]);
  printf("\n\n");
  return 0;
}

int perf_test_copy(int32_t iterations)
{
  const uint32_t tpg = mystuff.threads_per_grid;
  const size_t size = (size_t)tpg * sizeof(uint32_t);
  for (int i = 0; i < MAX_STREAMS; i++) {
    if (!mystuff.h_ktab[i]) {
      printf("\n3. Memory copy to GPU: no k tables - not testing\n");
      return (int)STATUS_INTERNAL_ERROR;
    }
    // Fills the tables with real candidates before any copy. This needs the sieve and class left
    // by the earlier parts.
    collect_candidates((int32_t)tpg, mystuff.h_ktab[i], 5000);
  }
  printf("\n3. Memory copy to GPU (blocks of %lld bytes)\n", (long long)size);

  cl_command_queue queue = cl_state.command_queue;
  cl_command_queue prf = cl_state.command_queue_prf;
  // Two rounds outside the timings, so costs that arise only on first use of the buffers are not
  // counted in the results.
  for (int w = 0; w < 2; w++) {
    if (perf_test_enqueue_writes(prf, prf, size, nullptr)) return (int)STATUS_INTERNAL_ERROR;
    clFinish(prf);
  }

  // With 10 iterations, 10 streams and tables of 4194304 bytes this is 419430400 bytes, shown as
  // 400 MB. Volumes are counted in units of 2^20 bytes, while the rates, as bytes per microsecond,
  // are in units of 10^6.
  const double bytes = (double)iterations * MAX_STREAMS * (double)size;
  const long long mbytes = (long long)bytes >> 20;
  timer_value t;

  uint64_t total = 0;
  for (int32_t it = 0; it < iterations; it++) {
    timer_start(&t);
    if (perf_test_enqueue_writes(queue, queue, size, nullptr)) return (int)STATUS_INTERNAL_ERROR;
    // The writes return at once, so the timer must include clFinish to measure the transfers
    // rather than the queueing.
    clFinish(queue);
    total += timer_elapsed_us(&t);
  }
  if (total == 0) total = 1;
  printf("\n  Standard copy, standard queue:\n%8d MB in %6.1f ms (%6.1f MB/s) (real)\n", (int)mbytes,
         total * 0.001, bytes / total);

  total = 0;
  uint64_t profiled = 0;
  uint64_t peak = UINT64_MAX;
  for (int32_t it = 0; it < iterations; it++) {
    // Starts as null, so that after a failure partway the cleanup can tell events that were never
    // produced.
    cl_event events[MAX_STREAMS] = {nullptr};
    timer_start(&t);
    if (perf_test_enqueue_writes(prf, prf, size, events)) {
      for (cl_event e : events) cl_release_event(e, nullptr);
      return (int)STATUS_INTERNAL_ERROR;
    }
    // Profiling times can be read only once the commands have completed.
    clFinish(prf);
    total += timer_elapsed_us(&t);
    for (int i = 0; i < MAX_STREAMS; i++) {
      cl_ulong start = 0, end = 0;
      cl_int status = cl_event_profile(events[i], CL_PROFILING_COMMAND_START, &start);
      if (status != CL_SUCCESS) {
        print_cl_status(stderr, status, "): in clGetEventProfilingInfo.(startTime)\n");
        // Starts at i because the events before it were already released in this loop; releasing
        // them again would drop a reference not held.
        for (int r = i; r < MAX_STREAMS; r++) cl_release_event(events[r], nullptr);
        return (int)STATUS_INTERNAL_ERROR;
      }
      status = cl_event_profile(events[i], CL_PROFILING_COMMAND_END, &end);
      if (status != CL_SUCCESS) {
        print_cl_status(stderr, status, "): in clGetEventProfilingInfo.(endTime)\n");
        for (int r = i; r < MAX_STREAMS; r++) cl_release_event(events[r], nullptr);
        return (int)STATUS_INTERNAL_ERROR;
      }
      cl_release_event(events[i], "): Release in event object. (clReleaseEvent)\n");
      // OpenCL gives these times in nanoseconds. They cover only the transfer itself, while total
      // also includes the enqueueing and waiting on the host.
      const uint64_t d = end - start;
      profiled += d;
      if (d < peak) peak = d;
    }
  }
  if (total == 0) total = 1;
  if (profiled == 0) profiled = 1;
  // UINT64_MAX is still there when no write was measured; 1 then keeps the division below defined.
  if (peak == 0 || peak == UINT64_MAX) peak = 1;
  printf("\n  Standard copy, profiled queue:\n%8d MB in %6.1f ms (%6.1f MB/s) (real)\n", (int)mbytes,
         total * 0.001, bytes / total);
  // Bytes per nanosecond times 1000 gives 10^6 bytes per second: 4194304 bytes in 1000000 ns are
  // 4194.3 MB/s.
  printf("%8d MB in %6.1f ms (%6.1f MB/s) (profiled data)\n", (int)mbytes, profiled * 1e-6,
         1000.0 * bytes / profiled);
  // The peak belongs to the single fastest write, so this line uses the size of one block, not the
  // volume of the whole test.
  printf("%8d MB in %6.1f ms (%6.1f MB/s) (profiled data, peak)\n", (int)(size >> 20), peak * 1e-6,
         1000.0 * (double)size / peak);

  total = 0;
  for (int32_t it = 0; it < iterations; it++) {
    timer_start(&t);
    // Even streams go to the ordinary queue and odd ones to the profiling queue. Both must be
    // finished before the timer is read, or part of the transfers would be missed.
    if (perf_test_enqueue_writes(queue, prf, size, nullptr)) return (int)STATUS_INTERNAL_ERROR;
    clFinish(prf);
    clFinish(queue);
    total += timer_elapsed_us(&t);
  }
  if (total == 0) total = 1;
  printf("\n  Standard copy, two queues:\n%8d MB in %6.1f ms (%6.1f MB/s) (real)\n", (int)mbytes, total * 0.001,
         bytes / total);
  return 0;
}

// The parts' return values are not looked at, so a part that cannot run prints its message and the
// next one follows. The result is 0 whenever the function returns.
int perf_test(int32_t iterations)
{
  printf("\n\nPerftest\n\n");
  printf("Generate list of the first 10^6 primes: ");
  timer_value t;
  timer_start(&t);
  sieve_setup();
  printf("%.2f ms\n\n", (double)timer_elapsed_us(&t) * 0.001);
  perf_test_check_interrupt();
  // Done before the first part, because the averages divide by iterations.
  if (iterations == 0) iterations = 10;

  perf_test_init_class(iterations);
  perf_test_check_interrupt();
  perf_test_sieve(iterations);
  perf_test_check_interrupt();
  perf_test_copy(iterations);
  perf_test_check_interrupt();
  printf("\n4. korvex_cl_63 kernel\n  soon\n");
  printf("5. korvex_cl_71 kernel\n  soon\n");
  printf("6. barrett_79 kernel\n  soon\n");
  printf("7. barrett_92 kernel\n  soon\n");
  return 0;
}
