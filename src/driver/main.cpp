// korvex: trial factoring of Mersenne numbers on OpenCL devices.
// The entry point: command line, start-up sequence, work loop, teardown.

#include <cstdio>

#include "config/settings.h"
#include "diag/timing_tests.h"
#include "driver/cmdline.h"
#include "driver/mystuff.h"
#include "sieve/sieve_setup.h"

namespace {

// The diagnostic modes: each runs when its option is reached and ends the
// program with exit code 0.
int main_diagnostic(mystuff_t *ms, const cmdline_t *cl)
{
  (void)ms;
  switch (cl->action) {
  case CMDLINE_TIMERTEST:
    timer_test();
    break;
  case CMDLINE_SLEEPTEST:
    sleep_test();
    break;
  }
  return 0;
}

// Start-up after the command line, then the work (or the self-test run).
int main_run(mystuff_t *ms, const cmdline_t *cl)
{
  (void)cl;
  printf("%s (%dbit build)\n\n", KORVEX_VERSION, 64);

  if (read_settings(ms) != 0) return 1;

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
  return 0;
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
