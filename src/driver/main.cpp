// korvex: trial factoring of Mersenne numbers on OpenCL devices.
// The entry point: command line, start-up sequence, work loop, teardown.

#include <cstdio>

#include "diag/timing_tests.h"
#include "driver/cmdline.h"
#include "driver/mystuff.h"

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
  (void)ms;
  (void)cl;
  printf("%s (%dbit build)\n\n", KORVEX_VERSION, 64);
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
