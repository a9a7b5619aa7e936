// Interrupts of a running assignment in the real binary (PoCL CPU device):
// one SIGINT or SIGTERM finishes the current class and ends with exit code
// 0, leaving the work-file line and a checkpoint; a second SIGINT ends the
// process at once with exit code 1.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <time.h>

#include <fstream>
#include <sstream>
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

// The first processor this test may run on (-1 when none below 64).
int first_allowed_cpu()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return -1;
}

// The "Cpus_allowed_list" of a process's main thread, "" when unreadable.
std::string cpus_allowed(pid_t pid)
{
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Cpus_allowed_list:", 0) == 0) {
      std::istringstream ss(line.substr(18));
      std::string list;
      ss >> list;
      return list;
    }
  return "";
}

struct one_signal_case {
  int sig;
  bool pin; // also set "SieveCPUMask" and check the main thread's affinity
  const char *why;
};

const one_signal_case ONE_SIGNAL_CASES[] = {
    {SIGINT, false, "console interrupt"},
    {SIGTERM, true, "termination request; the sieving thread pinned by SieveCPUMask"},
};

TEST(Interrupt, OneSignalStopsAtAClassBoundary)
{
  for (const auto &c : ONE_SIGNAL_CASES) {
    run_dir dir;
    const int cpu = c.pin ? first_allowed_cpu() : -1;
    std::string ini = "Verbosity=1\n";
    if (cpu >= 0) ini += "SieveCPUMask=" + std::to_string(1ULL << cpu) + "\n";
    dir.write("korvex.ini", ini);
    dir.write("worktodo.txt", LINE);
    korvex_process p = start_korvex(dir, {"-d", "11"});
    // The first class of the stage is done once its progress is flushed.
    bool started = wait_for_output(p, "Starting trial factoring M60003157", 600);
    std::string allowed = started ? cpus_allowed(p.pid) : "";
    if (started) kill(p.pid, c.sig);
    run_result r = wait_korvex(p, 600);
    ASSERT_TRUE(started) << c.why << "\n" << r.out << r.err;
    ASSERT_FALSE(r.timed_out) << c.why;
    EXPECT_EQ(r.exit_code, 0) << c.why << "\n" << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, FIRST_MESSAGE)) << c.why << "\n" << r.out;
    if (cpu >= 0) {
      EXPECT_EQ(allowed, std::to_string(cpu)) << c.why;
    }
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
  // Classes of a few seconds, so that the first interrupt's class is still
  // running when the second one comes.
  korvex_process p = start_korvex(dir, {"-d", "11", "-tf", "60003157", "64", "68"});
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

namespace {

// During the start-up self-test the handler speaks of the current test.
// Whether the tests run so far pass (exit code 0 after the empty work loop)
// or the interrupted one counts as failed (exit code 4) depends on when the
// signal lands; either way no assignment is started.
TEST(Interrupt, DuringTheSimpleSelfTestTheMessageSaysTest)
{
  run_dir dir;
  dir.write("korvex.ini", "Verbosity=1\n");
  dir.write("worktodo.txt", LINE);
  korvex_process p = start_korvex(dir, {"-d", "11"});
  bool in_selftest = wait_for_output(p, "testcase 2/17", 600);
  if (in_selftest) kill(p.pid, SIGINT);
  run_result r = wait_korvex(p, 600);
  ASSERT_TRUE(in_selftest) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "korvex will exit once the current test is finished.")) << r.out;
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 4) << r.exit_code;
  EXPECT_EQ(count_lines_containing(r.out, "Starting trial factoring M60003157"), 0);
  EXPECT_EQ(dir.read("worktodo.txt"), LINE);
}

} // namespace
