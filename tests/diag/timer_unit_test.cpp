// Timer arithmetic for given counter values and frequencies, and the step
// statistics of --timertest, checked against integer reference arithmetic.
#include <gtest/gtest.h>

#include <string>

#include "common/timer.h"
#include "diag/timing_tests.h"

namespace {

struct count_case {
  uint64_t count;
  uint64_t frequency;
  const char *why;
};

// Reference: floor((count mod f) * 10^6 / f) in exact integer arithmetic.
uint64_t reference_us(uint64_t count, uint64_t f)
{
  // The remainder is below f, but times 10^6 it can exceed 64 bits for large f, so the product is
  // formed in 128 bits. For 123456789 at 10 MHz the remainder is 3456789, giving 345678.9 and so
  // 345678.
  unsigned __int128 rem = count % f;
  return (uint64_t)(rem * 1000000u / f);
}

// The last two rows exercise inexact division. 1789773 ticks at 3579545 Hz are just over half a
// second and give 500000 us; one tick at 2 MHz is half a microsecond and gives 0.
const count_case COUNT_CASES[] = {
    {123456789ULL, 10000000ULL, "10 MHz example: 12 s and 345678 us"},
    {1000000000ULL, TIMER_FREQUENCY, "exact second boundary must give 0 us, not 999999"},
    {7000001000ULL, TIMER_FREQUENCY, "one microsecond must not truncate to 0"},
    {5999999999ULL, TIMER_FREQUENCY, "last nanosecond of a second stays in that second"},
    {123456789012345ULL, TIMER_FREQUENCY, "a day and a half of uptime: seconds beyond 16 bits"},
    {3579545ULL * 9 + 1789773ULL, 3579545ULL, "frequency that is no multiple of 1 MHz"},
    {2000000ULL * 77 + 1ULL, 2000000ULL, "2 MHz: half-microsecond ticks truncate down"},
};

TEST(TimerFromCount, MatchesIntegerReference)
{
  for (const auto &c : COUNT_CASES) {
    timer_value t;
    timer_from_count(c.count, c.frequency, &t);
    EXPECT_EQ((uint64_t)t.seconds, c.count / c.frequency) << c.why;
    EXPECT_EQ((uint64_t)t.microseconds, reference_us(c.count, c.frequency)) << c.why;
    // Checked apart from the reference value: microseconds must stay below a full second, or the
    // seconds field would be one short.
    EXPECT_LT(t.microseconds, 1000000) << c.why;
  }
}

TEST(TimerFromCount, TenMegahertzExample)
{
  // The expected values are literals here, so a mistake in reference_us could not hide a wrong
  // result for this count.
  timer_value t;
  timer_from_count(123456789ULL, 10000000ULL, &t);
  EXPECT_EQ(t.seconds, 12);
  EXPECT_EQ(t.microseconds, 345678);
}

// One reading taken against a stored start time; expected is the difference in microseconds as an
// unsigned 64-bit value.
struct elapsed_case {
  timer_value start;
  uint64_t count; // read at this counter value (1 MHz or 1 GHz, see frequency)
  uint64_t frequency;
  uint64_t expected;
  const char *why;
};

// In the first row 6000100 ticks at 1 MHz are 6 s and 100 us. Against 5 s and 999900 us that is
// 1000000 - 999800 = 200, so the microsecond difference must be allowed to go negative. In the
// last row the reading is 200 us early and the result is 2^64 - 200.
const elapsed_case ELAPSED_CASES[] = {
    {{5, 999900}, 6000100ULL, 1000000ULL, 200, "borrow across a second boundary"},
    {{5, 100}, 5000100ULL, 1000000ULL, 0, "no time passed"},
    {{0, 0},
     3000ULL * TIMER_FREQUENCY,
     TIMER_FREQUENCY,
     3000000000ULL,
     "3000 s: seconds * 10^6 must not overflow 32 bits"},
    {{100, 500000},
     100ULL * 86400 * TIMER_FREQUENCY,
     TIMER_FREQUENCY,
     (100ULL * 86400 - 100) * 1000000 - 500000,
     "100 days of run time"},
    {{6, 100}, 5999900ULL, 1000000ULL, (uint64_t)-200, "reading before the start wraps (a negative step)"},
};

TEST(TimerElapsed, GivenCounterValues)
{
  for (const auto &c : ELAPSED_CASES)
    EXPECT_EQ(timer_elapsed_at(&c.start, c.count, c.frequency), c.expected) << c.why;
}

TEST(TimerSleep, WholeMilliseconds)
{
  // The rows sit on both sides of the 1000 us boundary, because a request below it becomes 0 ms
  // and so no sleep at all.
  const struct {
    uint64_t us, ms;
    const char *why;
  } cases[] = {
      {0, 0, "nothing requested"},
      {999, 0, "below one millisecond does not sleep"},
      {1000, 1, "exactly one millisecond"},
      {2500, 2, "fractions of a millisecond are dropped, not rounded up"},
      {128000, 128, "the longest sleep-test duration"},
  };
  for (const auto &c : cases) EXPECT_EQ(timer_sleep_ms(c.us), c.ms) << c.why;
}

TEST(TimerClock, ElapsedNeverNegativeRightAfterStart)
{
  timer_value t;
  timer_start(&t);
  // This test reads the real clock, so only ranges can be checked. The 60 second bound further
  // down leaves room for a slow machine, yet a wrapped negative difference would be near 2^64 and
  // fail.
  EXPECT_GE(t.microseconds, 0);
  EXPECT_LT(t.microseconds, 1000000);
  // A monotonic clock read after the start gives a small non-negative value,
  // never a wrapped one.
  EXPECT_LT(timer_elapsed_us(&t), 60ULL * 1000000);
  read_clock(nullptr);
}

// Feeds the readings in the given order into freshly initialised statistics, so nothing carries
// over between calls. The values are clock readings, not steps; timer_steps_add works out each
// step from the reading before.
timer_steps_t steps_of(std::initializer_list<uint64_t> readings)
{
  timer_steps_t s;
  timer_steps_init(&s);
  for (uint64_t e : readings) timer_steps_add(&s, e);
  return s;
}

TEST(TimerSteps, CountsZeroPositiveNegative)
{
  // Repeated readings are zero steps; the first reading counts against 0.
  timer_steps_t s = steps_of({0, 0, 3, 5, 5, 12});
  // The steps are 0, 0, 3, 2, 0 and 7: three zero, three positive, with 2 the smallest and 7 the
  // biggest.
  EXPECT_EQ(s.measurements, 6u);
  EXPECT_EQ(s.zero_steps, 3u);
  EXPECT_EQ(s.positive_steps, 3u);
  EXPECT_EQ(s.negative_steps, 0u);
  EXPECT_EQ(s.smallest_step, 2u);
  EXPECT_EQ(s.biggest_step, 7u);

  // A backward step is negative and does not count as a step size.
  s = steps_of({10, 4, 9});
  // The steps are +10, -6 and +5. The backward reading still becomes the base for the next one,
  // since 9 - 4 gives the smallest step of 5.
  EXPECT_EQ(s.negative_steps, 1u);
  EXPECT_EQ(s.positive_steps, 2u);
  EXPECT_EQ(s.smallest_step, 5u);
  EXPECT_EQ(s.biggest_step, 10u);
}

TEST(TimerSteps, ReportLines)
{
  // The steps are 0, 2, 0 and 7, so the smallest-step line must show 2 and ignore the zeros.
  timer_steps_t s = steps_of({0, 2, 2, 9});
  testing::internal::CaptureStdout();
  timer_steps_print(&s);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "  4 time measurements within ten seconds\n"
                 "  negative steps: 0\n"
                 "  zero steps:     2\n"
                 "  positive steps: 2\n"
                 "  smallest (non-zero) time step: 2usec\n"
                 "  biggest time step:             7usec\n");

  // The warning line appears only with negative steps.
  s = steps_of({5, 3});
  // Fetching the captured text ended the first capture, so a new one has to start before the
  // second print. The steps are +5 and -2, hence one negative.
  testing::internal::CaptureStdout();
  timer_steps_print(&s);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WARNING:        1 negative timesteps\n"), std::string::npos);
}

} // namespace
