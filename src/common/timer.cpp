#include "common/timer.h"

#include <cerrno>
#include <ctime>

namespace {

// Counter frequency, read on the first use of any timer operation.
uint64_t timer_frequency = 0;
bool timer_frequency_known = false;

void timer_ensure_frequency()
{
  if (!timer_frequency_known) {
    // CLOCK_MONOTONIC counts nanoseconds; its frequency is fixed.
    timer_frequency = TIMER_FREQUENCY;
    timer_frequency_known = true;
  }
}

uint64_t timer_counter()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * TIMER_FREQUENCY + (uint64_t)ts.tv_nsec;
}

} // namespace

void timer_from_count(uint64_t count, uint64_t frequency, timer_value *t)
{
  t->seconds = (int32_t)(count / frequency);
  // Ticks per microsecond as frequency / 10^6: exact for every frequency
  // that is a multiple of 1 MHz, so whole microseconds never truncate down.
  t->microseconds = (int32_t)((double)(count % frequency) / ((double)frequency / 1e6));
}

uint64_t timer_elapsed_at(const timer_value *t, uint64_t count, uint64_t frequency)
{
  timer_value now;
  timer_from_count(count, frequency, &now);
  int64_t seconds = (int32_t)((uint32_t)now.seconds - (uint32_t)t->seconds);
  int64_t us = seconds * 1000000 + now.microseconds - t->microseconds;
  return (uint64_t)us;
}

uint64_t timer_sleep_ms(uint64_t us) { return us / 1000; }

void read_clock(timer_value *t)
{
  timer_ensure_frequency();
  if (t != nullptr) timer_from_count(timer_counter(), timer_frequency, t);
}

void timer_start(timer_value *t) { read_clock(t); }

uint64_t timer_elapsed_us(const timer_value *t)
{
  timer_ensure_frequency();
  return timer_elapsed_at(t, timer_counter(), timer_frequency);
}

void my_usleep(uint64_t us)
{
  uint64_t ms = timer_sleep_ms(us);
  if (ms == 0) return;
  timespec req;
  req.tv_sec = (time_t)(ms / 1000);
  req.tv_nsec = (long)(ms % 1000) * 1000000L;
  // A signal (the interrupt handler) cuts the sleep short; sleep the rest.
  timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}
