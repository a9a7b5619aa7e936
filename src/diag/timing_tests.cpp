/*
 * Checks the program's elapsed-time readings and its sleep call against the running system and
 * prints the results. timer_test feeds successive readings into a timer_steps_t, which has to be
 * initialised before the first reading is added and is printed at the end. sleep_test shares none
 * of that state and times my_usleep with a newly started timer for each call.
 */
#include "diag/timing_tests.h"

#include <cstdio>

#include "common/timer.h"

namespace {

// timer_test samples for this long.
constexpr uint64_t TIMER_TEST_US = 10000000ULL;

// sleep_test requests 1000 us, doubled while at most this (last: 128000 us).
constexpr uint32_t SLEEP_TEST_FIRST_US = 1000;
constexpr uint32_t SLEEP_TEST_LAST_LIMIT_US = 255998;
// Each duration is repeated this many microseconds' worth: 1000000 / a times.
constexpr uint32_t SLEEP_TEST_BUDGET_US = 1000000;

} // namespace

void timer_steps_init(timer_steps_t *s)
{
  s->measurements = 0;
  s->negative_steps = 0;
  s->zero_steps = 0;
  s->positive_steps = 0;
  s->smallest_step = 1000000;
  s->biggest_step = 0;
  s->previous = 0;
}

// Each reading raises exactly one of the three step counts, so they add up to measurements.
// Readings 0, 5, 5, 3 give two zero steps, one positive step of 5 and one negative step; the first
// is compared with the initial previous of 0.
void timer_steps_add(timer_steps_t *s, uint64_t e)
{
  s->measurements++;
  if (e == s->previous) {
    s->zero_steps++;
  } else if (e < s->previous) {
    s->negative_steps++;
  } else {
    s->positive_steps++;
    uint64_t d = e - s->previous;
    if (d < s->smallest_step) s->smallest_step = d;
    if (d > s->biggest_step) s->biggest_step = d;
  }
  // Stored after a backward step too, so the next step is measured from the lower reading.
  s->previous = e;
}

void timer_steps_print(const timer_steps_t *s)
{
  printf("  %llu time measurements within ten seconds\n", (unsigned long long)s->measurements);
  printf("  negative steps: %llu\n", (unsigned long long)s->negative_steps);
  printf("  zero steps:     %llu\n", (unsigned long long)s->zero_steps);
  printf("  positive steps: %llu\n", (unsigned long long)s->positive_steps);
  if (s->negative_steps != 0)
    printf("WARNING: %8llu negative timesteps\n", (unsigned long long)s->negative_steps);
  printf("  smallest (non-zero) time step: %lluusec\n", (unsigned long long)s->smallest_step);
  printf("  biggest time step:             %lluusec\n", (unsigned long long)s->biggest_step);
}

void timer_test(void)
{
  printf("checking timer functions\n");
  fflush(stdout);
  timer_value start;
  timer_start(&start);
  timer_steps_t s;
  timer_steps_init(&s);
  uint64_t e;
  do {
    e = timer_elapsed_us(&start);
    timer_steps_add(&s, e);
  } while (e < TIMER_TEST_US);
  timer_steps_print(&s);
}

void sleep_test(void)
{
  // n falls from 1000 at 1000 us to 7 at 128000 us, so the average below never divides by zero.
  for (uint32_t a = SLEEP_TEST_FIRST_US; a <= SLEEP_TEST_LAST_LIMIT_US; a *= 2) {
    const uint32_t n = SLEEP_TEST_BUDGET_US / a;
    uint64_t t_min = UINT64_MAX, t_max = 0, sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      timer_value t;
      timer_start(&t);
      my_usleep(a);
      uint64_t e = timer_elapsed_us(&t);
      if (e < t_min) t_min = e;
      if (e > t_max) t_max = e;
      sum += e;
    }
    printf("my_usleep(%6u): t_min = %6lluus, t_max = %6lluus, t_avg = %6lluus\n", a, (unsigned long long)t_min,
           (unsigned long long)t_max, (unsigned long long)(sum / n));
    fflush(stdout);
  }
}
