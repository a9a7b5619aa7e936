// Checkpoints through the real binary: an interrupted stage leaves its
// record and resumes where it stopped; the smallest grid keeps the whole
// stage short.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "support/run_korvex.h"

namespace {

const char *const RESULT = "no factor for M4294967291 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4]";

TEST(checkpoint_resume_e2e, interrupted_stage_resumes)
{
  run_dir dir;
  dir.write("worktodo.txt", "// q\nFactor=4294967291,58,59\n");
  dir.write("korvex.ini", "GridSize=0\n");
  korvex_process p = start_korvex(dir, {"-d", "11"});
  // interrupt once the stage has finished a few classes
  bool progress = false;
  for (int i = 0; i < 3000 && !progress; ++i) {
    usleep(100000);
    progress = count_lines_containing(korvex_output_so_far(p), "| 4294967291 58-59 |") >= 3;
  }
  ASSERT_TRUE(progress) << korvex_output_so_far(p);
  kill(p.pid, SIGINT);
  run_result first = wait_korvex(p, 600);
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  ASSERT_TRUE(dir.exists("M4294967291.ckp")) << first.out;
  EXPECT_EQ(dir.read("worktodo.txt"), "// q\nFactor=4294967291,58,59\n"); // an interrupted stage stays
  EXPECT_FALSE(has_line(first.out, RESULT));

  // the record names the last finished class; the next run starts behind it
  std::string rec = dir.read("M4294967291.ckp");
  int last = -1;
  ASSERT_EQ(sscanf(rec.c_str(), "4294967291 58 59 4620 korvex 0.13: %d", &last), 1) << rec;
  EXPECT_GE(last, 0);
  run_result second = run_korvex(dir, {"-d", "11"}, 900);
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_TRUE(has_line(second.out, "Found a valid checkpoint file.")) << second.out;
  EXPECT_TRUE(has_line(second.out, "  last finished class was: " + std::to_string(last))) << second.out;
  EXPECT_TRUE(has_line(second.out, RESULT)) << second.out;
  EXPECT_FALSE(dir.exists("M4294967291.ckp"));
  EXPECT_FALSE(dir.exists("M4294967291.ckp.bu"));
  EXPECT_EQ(dir.read("worktodo.txt"), "// q\n");
}

} // namespace
