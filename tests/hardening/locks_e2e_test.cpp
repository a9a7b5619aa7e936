// Lock files held by another program, end to end: a lock released after
// 5 s, a work file that vanishes while korvex waits to write its result,
// and a stale lock file that korvex never takes over.
#include <gtest/gtest.h>

#include <signal.h>
#include <string>

#include "hardening_e2e.h"

namespace {

// Another program holds worktodo.txt.lck for 5 s after korvex began to wait
// for it, then holds results.txt.lck while it deletes the work file.
// Guards: a waiting open that gives up or takes the lock over; a lost
// result line; a work file re-created by korvex after another program
// removed it; lock files left behind.
TEST(HardeningLockE2E, LockHeldFiveSecondsThenWorkFileVanishes)
{
  run_dir dir;
  korvex_process p;
  std::string why;
  ASSERT_TRUE(hardening_start_behind_lock(dir, "worktodo.txt.lck", &p, &why)) << why;
  dir.write("results.txt.lck", "");
  hardening_sleep_ms(5000);
  EXPECT_TRUE(hardening_alive(p)) << "korvex gave up waiting for the lock";
  EXPECT_EQ(korvex_output_so_far(p).find("got assignment"), std::string::npos)
      << "korvex read the work file while another program held its lock";
  dir.remove("worktodo.txt.lck");

  // korvex now runs the stage and waits for results.txt.lck at its factor.
  ASSERT_TRUE(hardening_wait_for(p, "results.txt.lck already exists, waiting ...", true, 900))
      << hardening_summary(wait_korvex(p, 1));
  dir.remove("worktodo.txt");
  dir.remove("results.txt.lck");

  run_result r = wait_korvex(p, 900);
  ASSERT_FALSE(r.timed_out) << hardening_summary(r);
  EXPECT_EQ(r.exit_code, 0) << hardening_summary(r);
  EXPECT_TRUE(has_line(r.out, "Locked worktodo.txt")) << hardening_summary(r);
  EXPECT_TRUE(has_line(r.out, "Locked results.txt")) << hardening_summary(r);
  EXPECT_EQ(count_lines_containing(r.err, "worktodo.txt.lck already exists"), 1) << r.err;
  EXPECT_EQ(count_lines_containing(r.err, "results.txt.lck already exists"), 1) << r.err;

  const std::string results = dir.read("results.txt");
  EXPECT_EQ(count_lines_containing(results, HARDENING_FACTOR_LINE), 1) << results;
  EXPECT_EQ(count_lines_containing(results, HARDENING_STAGE_LINE), 1) << results;
  EXPECT_TRUE(has_line(r.out, "ERROR: clear_assignment() / modify_assignment(): can't open \"worktodo.txt\""))
      << hardening_summary(r);
  EXPECT_FALSE(dir.exists("worktodo.txt")) << "korvex re-created a work file another program removed";
  for (const char *lock : {"worktodo.txt.lck", "results.txt.lck", "__worktodo__.tmp.lck"})
    EXPECT_FALSE(dir.exists(lock)) << lock;
}

// A lock file left by a program that stopped: korvex waits without a
// limit, never deletes it, and a second interrupt ends it at once with the
// work file as it was.  Guards: a waiting open that breaks someone else's
// lock, or one that gives up and works on without the lock.
TEST(HardeningLockE2E, StaleLockFileIsNeverTakenOver)
{
  run_dir dir;
  korvex_process p;
  std::string why;
  ASSERT_TRUE(hardening_start_behind_lock(dir, "worktodo.txt.lck", &p, &why)) << why;
  hardening_sleep_ms(3000);
  ASSERT_TRUE(hardening_alive(p));
  EXPECT_TRUE(dir.exists("worktodo.txt.lck"));
  kill(p.pid, SIGINT);
  // the handler writes unbuffered, the rest of standard output is lost with
  // the immediate exit
  ASSERT_TRUE(hardening_wait_for(p, "korvex will exit once the current class is finished.", false, 60));
  hardening_sleep_ms(1000);
  kill(p.pid, SIGINT);
  run_result r = wait_korvex(p, 120);
  ASSERT_FALSE(r.timed_out) << hardening_summary(r);
  EXPECT_EQ(r.exit_code, 1) << hardening_summary(r);
  EXPECT_TRUE(has_line(r.out, "korvex will exit NOW!")) << hardening_summary(r);
  EXPECT_EQ(r.out.find("got assignment"), std::string::npos) << hardening_summary(r);
  EXPECT_TRUE(dir.exists("worktodo.txt.lck")) << "korvex deleted another program's lock file";
  EXPECT_EQ(dir.read("worktodo.txt"), HARDENING_ASSIGNMENT);
  EXPECT_FALSE(dir.exists("__worktodo__.tmp"));
}

} // namespace
