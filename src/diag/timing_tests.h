// The --timertest and --sleeptest diagnostic modes.
#pragma once

#include <cstdint>

// Step statistics of a series of timer readings (timer_test).
struct timer_steps_t {
  uint64_t measurements;
  uint64_t negative_steps;
  uint64_t zero_steps;
  uint64_t positive_steps;
  uint64_t smallest_step; // smallest non-zero step, 1000000 before the first
  uint64_t biggest_step;
  uint64_t previous; // the last reading
};

/* timing_tests.cpp */
// Samples the timer for ten seconds and prints its step sizes.
void timer_test(void);
// Measures my_usleep for 1000, 2000, ... 128000 us and prints min/max/avg.
void sleep_test(void);
// Start values of the step statistics.
void timer_steps_init(timer_steps_t *s);
// Counts one reading e (microseconds since the start).
void timer_steps_add(timer_steps_t *s, uint64_t e);
// Prints the statistics as timer_test reports them.
void timer_steps_print(const timer_steps_t *s);
