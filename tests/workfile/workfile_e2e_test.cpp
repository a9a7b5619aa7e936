// The work file through the real binary: warnings and errors of the work
// loop, add-file merge at start, a lock file held by another process, and
// the removal of a finished assignment with its comment block.
//
// A finished stage is made cheap with a checkpoint whose last finished class
// is 4619: the stage then has no class left and ends at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "support/run_korvex.h"

namespace {

const std::string ID = "0123456789ABCDEF0123456789ABCDEF";

// The record of a stage of M4294967291 from 2^58 to 2^59 whose classes are all done.
std::string finished_checkpoint()
{
  char fields[96];
  int n = snprintf(fields, sizeof fields, "4294967291 58 59 4620 korvex 0.13: 4619 0");
  char line[128];
  snprintf(line, sizeof line, "%s %08X\n", fields, checkpoint_crc(fields, (size_t)n));
  return line;
}

// The record of a finished stage of exponent from 2^58 to 2^59.
std::string finished_checkpoint_of(const char *exponent)
{
  std::string c = finished_checkpoint();
  std::string fields = std::string(exponent) + c.substr(c.find(' '), c.size() - c.find(' ') - 10);
  char line[128];
  snprintf(line, sizeof line, "%s %08X\n", fields.c_str(), checkpoint_crc(fields.data(), fields.size()));
  return line;
}

TEST(workfile_e2e, missing_work_file)
{
  run_dir dir;
  run_result r = run_korvex(dir, {"-d", "11"}, 600);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "Can't open workfile worktodo.txt")) << r.out;
  EXPECT_TRUE(has_line(r.out, "ERROR: get_next_assignment(): can't open \"worktodo.txt\"")) << r.out;
  EXPECT_FALSE(dir.exists("worktodo.txt"));
  EXPECT_FALSE(dir.exists("worktodo.txt.lck"));
}

TEST(workfile_e2e, assignments_taken_in_order_and_removed_with_their_blocks)
{
  run_dir dir;
  dir.write("worktodo.txt", "Factor=999999,60,61\n"
                            "Factor=abc\n"
                            "\n"
                            "// block\n"
                            "Factor=" +
                                ID +
                                ",M4294967291,58,59 server note\n"
                                "// after\n");
  dir.write("worktodo.add", "Factor=4294967279,58,59\n");
  dir.write("M4294967291.ckp", finished_checkpoint_of("4294967291"));
  dir.write("M4294967279.ckp", finished_checkpoint_of("4294967279"));
  run_result r = run_korvex(dir, {"-d", "11"}, 600);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const char *const lines[] = {
      "Adding \"worktodo.add\" to \"worktodo.txt\".",
      "WARNING: exponents < 1000000 are not supported!",
      "         Ignoring TF M999999 from 2^60 to 2^61!",
      "WARNING: ignoring line 1 in \"worktodo.txt\"! Reason: invalid data",
      "WARNING: ignoring line 2 in \"worktodo.txt\"! Reason: invalid format",
      "no factor for M4294967291 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4]",
      "no factor for M4294967279 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4]",
      "The work file \"worktodo.txt\" holds no more assignments to work on.",
  };
  for (const char *line : lines) EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
  // the first finished assignment took lines 2 to 5 (behind the code-0 line
  // above it); the merged one took "// after"; the rejected line stays
  EXPECT_EQ(dir.read("worktodo.txt"), "Factor=999999,60,61\n");
  EXPECT_FALSE(dir.exists("worktodo.add"));
  EXPECT_FALSE(dir.exists("worktodo.txt.lck"));
  EXPECT_FALSE(dir.exists("__worktodo__.tmp"));
  EXPECT_FALSE(dir.exists("M4294967291.ckp"));
  EXPECT_FALSE(dir.exists("M4294967279.ckp"));
}

TEST(workfile_e2e, waits_for_a_lock_held_by_another_program)
{
  run_dir dir;
  dir.write("worktodo.txt", "Factor=4294967291,58,59\n");
  dir.write("M4294967291.ckp", finished_checkpoint());
  dir.write("worktodo.txt.lck", "");
  korvex_process p = start_korvex(dir, {"-d", "11"});
  // the other program gives its lock up once korvex is waiting for it
  bool seen_wait = false;
  for (int i = 0; i < 1200 && !seen_wait; ++i) {
    usleep(100000);
    FILE *f = fopen(p.err_path.c_str(), "r");
    if (f != nullptr) {
      char buf[512];
      while (fgets(buf, sizeof buf, f) != nullptr)
        if (std::string(buf) == "worktodo.txt.lck already exists, waiting ...\n") seen_wait = true;
      fclose(f);
    }
  }
  EXPECT_TRUE(seen_wait);
  usleep(500000);
  dir.remove("worktodo.txt.lck");
  run_result r = wait_korvex(p, 600);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(count_lines_containing(r.err, "already exists, waiting ..."), 1) << r.err;
  EXPECT_TRUE(has_line(r.out, "Locked worktodo.txt")) << r.out;
  EXPECT_TRUE(has_line(r.out, "no factor for M4294967291 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4]")) << r.out;
  EXPECT_EQ(dir.read("worktodo.txt"), "");
  EXPECT_FALSE(dir.exists("worktodo.txt.lck"));
}

} // namespace
