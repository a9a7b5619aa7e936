// Checkpoints through the real binary: an interrupted stage leaves its
// record and resumes where it stopped, also after a class of more than ten
// factors; the smallest grid keeps the whole stage short.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "checkpoint/checkpoint.h"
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

// "<text> <CRC>\n" as the checkpoint files carry it.
std::string with_crc(const std::string &text)
{
  char crc[16];
  snprintf(crc, sizeof crc, " %08X\n", checkpoint_crc(text.data(), text.size()));
  return text + crc;
}

// A class of more than ten factors reports ten texts and counts the rest,
// so the stage's list names fewer factors than its record counts.  The
// fixture: M18235501 from 2^58 to 2^59 stopped after class 100, its class
// 35 counted with 12 factors, of which the list names the one that is known
// (q = 2 * 10763893175 * 18235501 + 1), and the class's lines are in the
// results file.  The stage goes on behind class 100 and writes each line once.
TEST(checkpoint_resume_e2e, class_of_more_than_ten_factors_resumes_once)
{
  const std::string factor_line = "M18235501 has a factor: 392569969513211351";
  const std::string earlier = factor_line + " [TF:58:59:korvex 0.13 cl_mg62_4]\n" +
                              "M18235501: 2 additional factors not shown\n";
  run_dir dir;
  dir.write("worktodo.txt", "Factor=18235501,58,59\n");
  dir.write("korvex.ini", "GridSize=0\nNumStreams=2\nCheckpoints=1\nCheckpointDelay=0\nJSONResults=1\n");
  dir.write("results.txt", earlier);
  dir.write("M18235501.ckp", with_crc("18235501 58 59 4620 korvex 0.13: 100 12"));
  dir.write("M18235501.ckp.factors", with_crc("18235501 58 59 100 12 R [392569969513211351]"));
  run_result r = run_korvex(dir, {"-d", "11", "-v", "2"}, 900);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "  last finished class was: 100")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  found 12 factors already")) << r.out;
  EXPECT_EQ(r.out.find("starting the stage anew"), std::string::npos) << r.out;
  const std::string results = dir.read("results.txt");
  EXPECT_EQ(results.rfind(earlier, 0), 0u) << results;
  EXPECT_EQ(count_lines_containing(results, factor_line), 1) << results;
  EXPECT_EQ(count_lines_containing(results, "additional factors not shown"), 1) << results;
  EXPECT_EQ(count_lines_containing(results, "found 12 factors for M18235501 from 2^58 to 2^59"), 1) << results;
  EXPECT_EQ(split_lines(results).size(), 3u) << results;
  const std::vector<std::string> json = split_lines(dir.read("results.json.txt"));
  ASSERT_EQ(json.size(), 1u);
  EXPECT_NE(json[0].find("\"status\":\"F\""), std::string::npos) << json[0];
  EXPECT_NE(json[0].find("\"factors\":[\"392569969513211351\"]"), std::string::npos) << json[0];
  EXPECT_EQ(dir.read("worktodo.txt"), "");
  EXPECT_FALSE(dir.exists("M18235501.ckp"));
}

} // namespace
