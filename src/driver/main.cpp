// korvex: trial factoring of Mersenne numbers on OpenCL devices.
// The entry point: command line, start-up sequence, work loop, teardown.

#include <sched.h>

#include <cstdio>

#include "config/settings.h"
#include "diag/cltest.h"
#include "diag/perftest.h"
#include "diag/timing_tests.h"
#include "driver/cmdline.h"
#include "driver/device_defaults.h"
#include "driver/gpu_classify.h"
#include "driver/instance_lock.h"
#include "driver/interrupt.h"
#include "driver/mystuff.h"
#include "driver/work_loop.h"
#include "driver/work_start.h"
#include "engine/kernel_sets.h"
#include "engine/selftest.h"
#include "opencl/cl_device_open.h"
#include "opencl/cl_init.h"
#include "opencl/cl_streams.h"
#include "sieve/sieve_setup.h"

namespace {

void main_teardown(void)
{
  release_CL();
  sieve_release();
}

// Pins the one thread that sieves and drives the device.
void main_set_affinity(uint64_t cpu_mask)
{
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu)
    if (cpu_mask & (1ULL << cpu)) CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0)
    printf("WARNING: can't set the CPU affinity mask to 0x%llx\n", (unsigned long long)cpu_mask);
}

// What init_CL is given: korvex's kernels and device-sieve steps, the
// GPU classification and the device-dependent defaults.
cl_run_parts main_run_parts(void)
{
  cl_run_parts parts = korvex_run_parts(gpu_classify_names);
  parts.device_defaults = device_defaults;
  return parts;
}

// The diagnostic modes: each runs when its option is reached and ends the
// program with exit code 0.
int main_diagnostic(mystuff_t *ms, const cmdline_t *cl)
{
  const cl_run_parts parts = main_run_parts();
  switch (cl->action) {
  case CMDLINE_TIMERTEST:
    timer_test();
    break;
  case CMDLINE_SLEEPTEST:
    sleep_test();
    break;
  case CMDLINE_PERFTEST:
    read_settings(ms);
    perf_test_setup(cl->device_number, &parts);
    install_interrupt_handler();
    perf_test(cl->perftest_count);
    break;
  case CMDLINE_CLTEST:
    read_settings(ms);
    cl_test(cl->device_number);
    break;
  case CMDLINE_GPUSIEVETEST:
    read_settings(ms);
    init_CL(ms, cl->device_number, &parts);
    break;
  }
  return 0;
}

// Start-up after the command line, then the work (or the self-test run).
int main_run(mystuff_t *ms, const cmdline_t *cl)
{
  printf("%s (%dbit build)\n\n", KORVEX_VERSION, 64);

  // Work on the files of this directory: one korvex at a time.
  if (ms->run_mode == RUN_NORMAL && instance_lock_take() != 0) return 1;

  if (read_settings(ms) != 0) return 1;
  if (ms->run_mode == RUN_NORMAL && work_start_prepare(ms, cl->use_work_file) != 0) return 1;

  if (ms->verbosity >= 1) {
    printf("Compiletime options\n");
    if (ms->sieve_on_gpu == 0) {
      printf("  SIEVE_SIZE_LIMIT          %dkiB\n", SIEVE_SIZE_LIMIT);
      printf("  SIEVE_SIZE                %dbits\n", SIEVE_SIZE);
      printf("  SIEVE_SPLIT               %d\n", SIEVE_SPLIT);
    }
  }
  // The class sieve relies on sieving at least SIEVE_SPLIT primes.
  if (ms->sieve_on_gpu == 0 && ms->sieve_primes_min < (uint32_t)SIEVE_SPLIT) {
    printf("ERROR: SIEVE_SPLIT must be <= SievePrimesMin\n");
    return 1;
  }
  if (ms->verbosity >= 1) printf("  MORE_CLASSES              enabled\n");

  const cl_run_parts parts = main_run_parts();
  if (init_CL(ms, cl->device_number, &parts) != 0) {
    printf("init_CL(%d, %d) failed\n", (int)ms->num_streams, cl->device_number);
    return 2;
  }

  gpu_autoconfig(ms);
  cl_warn_host_sieve_on_cpu(cl_device_type_of(cl_state.device), ms->sieve_on_gpu);
  device_defaults_report();

  if (init_CLstreams(ms) != 0) {
    printf("ERROR: init_CLstreams (malloc buffers?) failed\n");
    return 3;
  }

  if (ms->sieve_on_gpu == 0) {
    if (ms->cpu_mask != 0) main_set_affinity(ms->cpu_mask);
    sieve_setup();
    ms->sieve_primes_limit = ms->sieve_primes_max;
  }

  if (ms->run_mode == RUN_NORMAL) {
    ms->run_mode = RUN_SELFTEST_SIMPLE;
    if (ms->verbosity >= 1) printf("running a simple selftest ...\n");
    fflush(stdout);
    install_interrupt_handler();
    if (run_selftest(ms, RUN_SELFTEST_SIMPLE) != 0) return 4;
    ms->run_mode = RUN_NORMAL;

    work_loop_set_tf_assignment(cl->tf_exponent, cl->tf_bit_min, cl->tf_bit_max);
    int code = work_loop(ms, cl->use_work_file);
    // A fatal engine error ends the program without teardown.
    if (code != 0) return code;
    main_teardown();
    return 0;
  }

  // -st / -st2
  int code = 0;
  install_interrupt_handler();
  if (run_selftest(ms, ms->run_mode) != 0) {
    printf("Error exit as selftest failed\n");
    code = 4;
  }
  main_teardown();
  return code;
}

} // namespace

int main(int argc, char **argv)
{
  mystuff_init(&mystuff);
  cmdline_t cl;
  int action = parse_cmdline(&mystuff, argc, argv, &cl);
  if (action == CMDLINE_EXIT) return cl.exit_code;
  if (action != CMDLINE_START) return main_diagnostic(&mystuff, &cl);
  return main_run(&mystuff, &cl);
}
