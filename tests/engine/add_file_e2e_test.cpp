// An add file dropped beside the work file while korvex works on the last
// assignment is merged when that assignment is done, and its assignment is
// worked on in the same run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "support/run_korvex.h"

TEST(AddFileE2E, DroppedDuringTheRunIsMergedAndWorkedOn)
{
  run_dir dir;
  dir.write("worktodo.txt", "Factor=N/A,60008017,58,59\n");
  dir.write("korvex.ini", "GridSize=0\nProgressHeader=\nProgressFormat=progress %C\n");
  korvex_process p = start_korvex(dir, {"-d", "11"});
  time_t give_up = time(nullptr) + 900;
  while (count_lines_containing(korvex_output_so_far(p), "progress ") < 5 && time(nullptr) < give_up)
    usleep(20000);
  // Written under another name, then renamed: korvex never sees half a file.
  dir.write("worktodo.add.part", "Factor=0123456789ABCDEF0123456789ABCDEF,60009827,58,59\n");
  ASSERT_EQ(rename(dir.file("worktodo.add.part").c_str(), dir.file("worktodo.add").c_str()), 0);
  run_result r = wait_korvex(p, 1200);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "Adding \"worktodo.add\" to \"worktodo.txt\".")) << r.out;
  EXPECT_FALSE(dir.exists("worktodo.add"));
  EXPECT_EQ(dir.read("worktodo.txt"), "");
  std::vector<std::string> results = split_lines(dir.read("results.txt"));
  ASSERT_EQ(results.size(), 4u) << dir.read("results.txt");
  EXPECT_EQ(results[1], "found 1 factor for M60008017 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4]");
  EXPECT_EQ(results[3], "found 1 factor for M60009827 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4], "
                        "AID: 0123456789ABCDEF0123456789ABCDEF");
  // The merged assignment's identifier reaches its JSON line.
  EXPECT_NE(dir.read("results.json.txt").find("\"aid\":\"0123456789ABCDEF0123456789ABCDEF\""), std::string::npos)
      << dir.read("results.json.txt");
}
