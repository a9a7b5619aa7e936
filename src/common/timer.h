// The microsecond timer behind every duration korvex reports, and the
// millisecond sleep.  Timer values count from the origin of the monotonic
// clock; its counter runs at TIMER_FREQUENCY ticks per second.
#pragma once

#include <cstdint>

// One reading: whole seconds and the microseconds within that second
// (0 ... 999999), both counted from the counter's origin.
struct timer_value {
  int32_t seconds;
  int32_t microseconds;
};

// Ticks per second of the counter read by read_clock (nanoseconds).
constexpr uint64_t TIMER_FREQUENCY = 1000000000ULL;

/* timer.cpp */
// Fills t with the current reading; with t == nullptr it only makes sure the
// counter frequency is known.
void read_clock(timer_value *t);
// Starts t (the same as read_clock).
void timer_start(timer_value *t);
// Microseconds since t was started.
uint64_t timer_elapsed_us(const timer_value *t);
// Sleeps us / 1000 whole milliseconds (requests below 1000 us do not sleep).
void my_usleep(uint64_t us);

// The arithmetic of the two functions above, for a given counter value and
// frequency (ticks per second), so that it can be checked without a clock.
void timer_from_count(uint64_t count, uint64_t frequency, timer_value *t);
uint64_t timer_elapsed_at(const timer_value *t, uint64_t count, uint64_t frequency);
// Milliseconds my_usleep(us) sleeps for.
uint64_t timer_sleep_ms(uint64_t us);
