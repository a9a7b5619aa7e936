// The real binary on the PoCL CPU device: a known factor reaches the
// console, the results file (with user prefix, marker and time stamp) and the
// JSON results file; an unwritable results file leaves the lines on the
// console.  The factor's class is early among the 4620, and "StopAfterFactor"
// 2 ends the stage after it, so each run is short.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "strict_json.h"
#include "support/run_korvex.h"

namespace {

// q = 2 * 10763893175 * 18235501 + 1 divides M18235501; 2^58 <= q < 2^59,
// k is in class 35.
const char *const EXPONENT = "18235501";
const char *const FACTOR = "392569969513211351";

const char *const SETTINGS = "StopAfterFactor=2\n"
                             "TimeStampInResults=1\n"
                             "JSONResults=1\n"
                             "V5UserID=al\"ice\\\n"
                             "ComputerID=box1\n"
                             "Checkpoints=0\n";

std::string run_summary(const run_result &r)
{
  return "exit " + std::to_string(r.exit_code) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

TEST(ResultsE2E, FactorInAllThreeOutputs)
{
  run_dir dir;
  dir.write("korvex.ini", SETTINGS);
  run_result r = run_korvex(dir, {"-d", "11", "-tf", EXPONENT, "58", "59"}, 600);
  ASSERT_FALSE(r.timed_out) << run_summary(r);
  EXPECT_EQ(r.exit_code, 0) << run_summary(r);
  EXPECT_TRUE(has_line(r.out, std::string("M") + EXPONENT + " has a factor: " + FACTOR)) << run_summary(r);

  // Results file: stamp, factor line with prefix and "*", stamp, stage line.
  const std::string stamp = R"(\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] \d\d:\d\d:\d\d \d{4}\])";
  const std::string tag = R"(korvex 0\.13 [A-Za-z0-9_]+_[0-9]+)";
  std::regex want(
      stamp + "\n" + R"(UID: al"ice\\/box1, M18235501 has a factor: 392569969513211351 \[TF:58:59\*:)" + tag +
      "\\]\n" + stamp + "\n" +
      R"(UID: al"ice\\/box1, found 1 factor for M18235501 from 2\^58 to 2\^59 \(partially tested\) \[)" + tag +
      "\\]\n");
  std::string results = dir.read("results.txt");
  EXPECT_TRUE(std::regex_match(results, want)) << results;

  // JSON results file: one valid line naming the factor.
  std::vector<std::string> lines = split_lines(dir.read("results.json.txt"));
  ASSERT_EQ(lines.size(), 1u) << dir.read("results.json.txt");
  json_value v;
  std::string error;
  ASSERT_TRUE(json_parse(lines[0], &v, &error)) << error << "\n" << lines[0];
  EXPECT_EQ(v.get("exponent")->text, EXPONENT);
  EXPECT_EQ(v.get("status")->text, "F");
  EXPECT_EQ(v.get("bitlo")->text, "58");
  EXPECT_EQ(v.get("bithi")->text, "59");
  EXPECT_FALSE(v.get("rangecomplete")->boolean) << "the stage stopped after the factor's class";
  ASSERT_NE(v.get("factors"), nullptr);
  ASSERT_EQ(v.get("factors")->items.size(), 1u);
  EXPECT_EQ(v.get("factors")->items[0].text, FACTOR);
  EXPECT_EQ(v.get("user")->text, "al\"ice\\");
  EXPECT_EQ(v.get("computer")->text, "box1");
  EXPECT_EQ(v.get("aid"), nullptr) << "a -tf assignment has no identifier";
  EXPECT_FALSE(dir.exists("results.txt.lck"));
  EXPECT_FALSE(dir.exists("results.json.txt.lck"));
}

TEST(ResultsE2E, UnwritableResultsFileKeepsLinesOnConsole)
{
  run_dir dir;
  dir.write("korvex.ini", SETTINGS);
  ASSERT_EQ(mkdir(dir.file("results.txt").c_str(), 0700), 0);
  run_result r = run_korvex(dir, {"-d", "11", "-tf", EXPONENT, "58", "59"}, 600);
  ASSERT_FALSE(r.timed_out) << run_summary(r);
  EXPECT_TRUE(has_line(r.out, std::string("M") + EXPONENT + " has a factor: " + FACTOR)) << run_summary(r);
  EXPECT_EQ(count_lines_containing(r.out, "ERROR: Cannot write to results.txt"), 1) << run_summary(r);
  EXPECT_EQ(count_lines_containing(r.out, std::string("UID: al\"ice\\/box1, M") + EXPONENT +
                                              " has a factor: " + FACTOR + " [TF:58:59*:korvex 0.13 "),
            1)
      << "the full results line reaches the console\n"
      << run_summary(r);
  EXPECT_EQ(count_lines_containing(r.out, "UID: al\"ice\\/box1, found 1 factor for M18235501"), 0)
      << "korvex stops at the class whose factor line is not saved\n"
      << run_summary(r);
  EXPECT_FALSE(dir.exists("results.txt.lck"));
  EXPECT_EQ(r.exit_code, 6) << "the stage is not done while its lines are not saved\n" << run_summary(r);
  EXPECT_EQ(dir.read("results.json.txt"), "") << "no JSON line for a stage that is not done";
}

} // namespace
