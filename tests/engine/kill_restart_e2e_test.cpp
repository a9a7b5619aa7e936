// Power-cut behaviour: a run over a work file of two assignments is killed
// with SIGKILL at random moments and restarted each time until the work
// file is done.  Afterwards the work file must be exactly as after an
// uninterrupted run (both lines gone; the comment at the top of the file,
// with no blank line below it, is not part of an assignment's block and
// stays) and the results
// file must hold every factor line and stage result line of such a run; a
// line may appear twice only because a kill came between writing it and
// the checkpoint or work-file rewrite that follows, never three times, and
// no other line may appear.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>

#include "support/run_korvex.h"

namespace {

const char *const WORK = "# two small stages with one factor each\n"
                         "Factor=N/A,60008017,58,59\n"
                         "Factor=0123456789ABCDEF0123456789ABCDEF,60009827,58,59\n";

// Checkpoints every second class, small grids: a stage takes a few
// seconds, with many checkpoints to be cut between.
const char *const SETTINGS =
    "GridSize=0\nCheckpoints=2\nStopAfterFactor=0\nProgressHeader=\nProgressFormat=progress %C\n";
const char *const WORK_DONE = "# two small stages with one factor each\n";
// Progress lines of one uninterrupted run: 960 classes per assignment.
const int CLASSES = 2 * 960;

const char *const EXPECTED[] = {
    "M60008017 has a factor: 441283192671902033 [TF:58:59:korvex 0.13 cl_mg62_4]",
    "found 1 factor for M60008017 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4]",
    "M60009827 has a factor: 489796641589981391 [TF:58:59:korvex 0.13 cl_mg62_4], AID: "
    "0123456789ABCDEF0123456789ABCDEF",
    "found 1 factor for M60009827 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4], AID: "
    "0123456789ABCDEF0123456789ABCDEF",
};

// Runs korvex to the end; returns its exit code.
int run_to_end(const run_dir &dir)
{
  run_result r = run_korvex(dir, {"-d", "11"}, 1200);
  EXPECT_FALSE(r.timed_out);
  return r.exit_code;
}

} // namespace

// Progress lines korvex has printed so far (stdout is flushed per class).
int classes_done_so_far(const korvex_process &p)
{
  return count_lines_containing(korvex_output_so_far(p), "progress ");
}

TEST(KillRestartE2E, NothingLostWhenKilledAtRandomMoments)
{
  std::mt19937 rng(20261222);
  const int trials = 3;
  for (int trial = 0; trial < trials; ++trial) {
    run_dir dir;
    dir.write("worktodo.txt", WORK);
    dir.write("korvex.ini", SETTINGS);
    // Two kills per trial, the second in the restarted run, each after a
    // random number of classes (so at a random place in the work whatever
    // the machine's speed), a random fraction of a class in.
    for (int kill_no = 0; kill_no < 2; ++kill_no) {
      std::uniform_int_distribution<int> classes(1, CLASSES / 2);
      std::uniform_int_distribution<int> extra_us(0, 50000);
      const int after = classes(rng);
      SCOPED_TRACE("trial " + std::to_string(trial) + ", kill after " + std::to_string(after) + " classes");
      korvex_process p = start_korvex(dir, {"-d", "11"});
      time_t give_up = time(nullptr) + 900;
      while (classes_done_so_far(p) < after && time(nullptr) < give_up) {
        if (waitpid(p.pid, nullptr, WNOHANG) == p.pid) {
          p.pid = -1;
          break;
        }
        usleep(20000);
      }
      // The run must still be working when the kill comes: fewer classes
      // than either run has left are waited for.
      ASSERT_GT(p.pid, 0) << "the run ended before its kill";
      ASSERT_GE(classes_done_so_far(p), after) << "no progress in 900 s";
      usleep((useconds_t)extra_us(rng));
      kill(p.pid, SIGKILL);
      EXPECT_EQ(wait_korvex(p, 60).exit_code, 128 + SIGKILL);
    }
    ASSERT_EQ(run_to_end(dir), 0);

    EXPECT_EQ(dir.read("worktodo.txt"), WORK_DONE) << "trial " << trial;
    EXPECT_FALSE(dir.exists("worktodo.txt.lck"));
    EXPECT_FALSE(dir.exists("results.txt.lck"));

    std::map<std::string, int> seen;
    for (const std::string &l : split_lines(dir.read("results.txt"))) ++seen[l];
    for (const char *e : EXPECTED) {
      EXPECT_GE(seen[e], 1) << "missing after trial " << trial << ": " << e;
      EXPECT_LE(seen[e], 2) << "repeated after trial " << trial << ": " << e;
      seen.erase(e);
    }
    EXPECT_TRUE(seen.empty()) << "unexpected line: " << (seen.empty() ? "" : seen.begin()->first);
    // No checkpoint is left once every stage is done.
    EXPECT_FALSE(dir.exists("M60008017.ckp"));
    EXPECT_FALSE(dir.exists("M60009827.ckp"));
  }
}
