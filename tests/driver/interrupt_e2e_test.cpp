// Interrupts of a running assignment in the real binary (PoCL CPU device):
// one SIGINT or SIGTERM finishes the current class and ends with exit code
// 0, leaving the work-file line and a checkpoint; a second SIGINT ends the
// process at once with exit code 1.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <string>

#include "support/run_korvex.h"

namespace {

// 58..62 bits of M60003157 is one stage of many seconds: plenty of classes
// left when the signals arrive.
const char *const LINE = "Factor=60003157,58,62\n";
const char *const FIRST_MESSAGE = "korvex will exit once the current class is finished.";
const char *const SECOND_HINT = "press ^C again to exit immediately";
const char *const NOW_MESSAGE = "korvex will exit NOW!";

void sleep_ms(long ms)
{
  timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Waits until the process has written needle to standard output.
bool wait_for_output(const korvex_process &p, const std::string &needle, int timeout_s)
{
  for (int i = 0; i < timeout_s * 50; ++i) {
    if (korvex_output_so_far(p).find(needle) != std::string::npos) return true;
    sleep_ms(20);
  }
  return false;
}

struct one_signal_case {
  int sig;
  const char *why;
};

const one_signal_case ONE_SIGNAL_CASES[] = {
    {SIGINT, "console interrupt"},
    {SIGTERM, "termination request"},
};

TEST(Interrupt, OneSignalStopsAtAClassBoundary)
{
  for (const auto &c : ONE_SIGNAL_CASES) {
    run_dir dir;
    dir.write("korvex.ini", "Verbosity=1\n");
    dir.write("worktodo.txt", LINE);
    korvex_process p = start_korvex(dir, {"-d", "11"});
    // The first class of the stage is done once its progress is flushed.
    bool started = wait_for_output(p, "Starting trial factoring M60003157", 600);
    if (started) kill(p.pid, c.sig);
    run_result r = wait_korvex(p, 600);
    ASSERT_TRUE(started) << c.why << "\n" << r.out << r.err;
    ASSERT_FALSE(r.timed_out) << c.why;
    EXPECT_EQ(r.exit_code, 0) << c.why << "\n" << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, FIRST_MESSAGE)) << c.why << "\n" << r.out;
    EXPECT_TRUE(has_line(r.out, SECOND_HINT)) << c.why;
    EXPECT_FALSE(has_line(r.out, NOW_MESSAGE)) << c.why;
    EXPECT_EQ(dir.read("worktodo.txt"), LINE) << c.why << ": the interrupted stage stays in the work file";
    EXPECT_TRUE(dir.exists("M60003157.ckp")) << c.why << ": the stage resumes from its checkpoint";
    EXPECT_EQ(dir.read("results.txt").find("M60003157 from 2^58 to 2^62"), std::string::npos)
        << c.why << ": no result line for an unfinished stage";
  }
}

TEST(Interrupt, SecondSignalEndsAtOnce)
{
  run_dir dir;
  dir.write("korvex.ini", "Verbosity=1\n");
  korvex_process p = start_korvex(dir, {"-d", "11", "-tf", "60003157", "58", "62"});
  bool started = wait_for_output(p, "Starting trial factoring M60003157", 600);
  bool first_seen = false;
  if (started) {
    kill(p.pid, SIGINT);
    // The handler writes without buffering; wait for it before the second
    // signal so that the two are not merged into one pending signal.
    first_seen = wait_for_output(p, SECOND_HINT, 60);
    kill(p.pid, SIGINT);
  }
  run_result r = wait_korvex(p, 600);
  ASSERT_TRUE(started) << r.out << r.err;
  EXPECT_TRUE(first_seen);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(has_line(r.out, FIRST_MESSAGE)) << r.out;
  EXPECT_TRUE(has_line(r.out, NOW_MESSAGE)) << r.out;
  EXPECT_EQ(count_lines_containing(r.out, FIRST_MESSAGE), 1);
}

} // namespace
