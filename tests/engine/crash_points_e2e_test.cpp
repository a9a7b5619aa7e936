// Crash recovery at named points: korvex_faults kills itself with SIGKILL
// at the point named by KORVEX_FAULT (inside the work-file rewrite, the
// add-file merge, the checkpoint write, the stage-end appends); a restart
// must then leave the work file, results.txt and results.json.txt (time
// stamps aside) exactly as one uninterrupted run does: no line lost, none
// written twice, no add-file line merged twice.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/run_korvex.h"

namespace {

// q = 392569969513211351 divides M18235501 (class 35: with "StopAfterFactor"
// 2 the stage ends early); the add file brings a second assignment whose
// factor 441283192671902033 lies in class 68.
const char *const WORK = "// queue\nFactor=18235501,58,59\n";
const char *const ADD = "Factor=0123456789ABCDEF0123456789ABCDEF,60008017,58,59\n";
const char *const SETTINGS = "StopAfterFactor=2\nCheckpoints=3\nGridSize=0\nNumStreams=2\n"
                             "ProgressHeader=\nProgressFormat=progress %C\nV5UserID=alice\nComputerID=box1\n";

struct outcome {
  std::string work, results, json;
};

std::string without_time_stamps(const std::string &json)
{
  return std::regex_replace(json, std::regex("\"timestamp\":\"[^\"]*\""), "\"timestamp\":\"\"");
}

void prepare(const run_dir &dir)
{
  dir.write("worktodo.txt", WORK);
  dir.write("worktodo.add", ADD);
  dir.write("korvex.ini", SETTINGS);
}

outcome outcome_of(const run_dir &dir)
{
  return {dir.read("worktodo.txt"), dir.read("results.txt"), without_time_stamps(dir.read("results.json.txt"))};
}

struct fault_case {
  const char *point;        // KORVEX_FAULT value
  bool checkpoint_may_stay; // killed after the work file recorded the stage, before its checkpoint went
};

const fault_case CASES[] = {
    {"merge_before_rename_add", false},
    {"merge_after_rename_add", false},
    {"merge_after_replace", false},
    {"checkpoint_before_list:2", false},
    {"checkpoint_between_list_and_record:2", false},
    {"checkpoint_after_record:2", false},
    {"results_before_text", false},
    {"results_between_text_and_json", false},
    {"results_after_json", false},
    {"workfile_before_rename", false},
    {"workfile_after_rename", true},
    // the second assignment's stage end and rewrite
    {"checkpoint_between_list_and_record:6", false},
    {"results_between_text_and_json:2", false},
    {"workfile_before_rename:2", false},
};

} // namespace

TEST(CrashPointsE2E, RestartAfterAKillAtEachPointEndsAsAnUninterruptedRun)
{
  korvex_binary = KORVEX_FAULTS_BIN;
  run_dir reference;
  prepare(reference);
  run_result ref = run_korvex(reference, {"-d", "11"}, 1200);
  ASSERT_EQ(ref.exit_code, 0) << ref.out << ref.err;
  const outcome want = outcome_of(reference);
  ASSERT_EQ(want.work, "// queue\n");
  ASSERT_NE(want.results.find("M18235501 has a factor: 392569969513211351"), std::string::npos) << want.results;
  ASSERT_NE(want.results.find("M60008017 has a factor: 441283192671902033"), std::string::npos) << want.results;
  ASSERT_EQ(split_lines(want.json).size(), 2u) << want.json;

  // A few cases at a time, each in its own directory.
  const size_t n = sizeof CASES / sizeof CASES[0];
  const size_t batch = 4;
  for (size_t first = 0; first < n; first += batch) {
    std::vector<std::unique_ptr<run_dir>> dirs;
    std::vector<korvex_process> procs;
    for (size_t i = first; i < n && i < first + batch; ++i) {
      dirs.emplace_back(new run_dir);
      prepare(*dirs.back());
      setenv("KORVEX_FAULT", CASES[i].point, 1);
      procs.push_back(start_korvex(*dirs.back(), {"-d", "11"}));
      unsetenv("KORVEX_FAULT");
    }
    for (size_t j = 0; j < procs.size(); ++j) {
      run_result r = wait_korvex(procs[j], 1200);
      EXPECT_EQ(r.exit_code, 128 + SIGKILL) << CASES[first + j].point << " not reached\n" << r.out << r.err;
      procs[j] = start_korvex(*dirs[j], {"-d", "11"});
    }
    for (size_t j = 0; j < procs.size(); ++j) {
      const char *point = CASES[first + j].point;
      run_result r = wait_korvex(procs[j], 1200);
      EXPECT_EQ(r.exit_code, 0) << point << "\n" << r.out << r.err;
      outcome got = outcome_of(*dirs[j]);
      EXPECT_EQ(got.work, want.work) << point;
      EXPECT_EQ(got.results, want.results) << point;
      EXPECT_EQ(got.json, want.json) << point;
      EXPECT_FALSE(dirs[j]->exists("worktodo.add")) << point;
      EXPECT_FALSE(dirs[j]->exists("worktodo.add.merging")) << point;
      if (!CASES[first + j].checkpoint_may_stay) {
        EXPECT_FALSE(dirs[j]->exists("M18235501.ckp")) << point;
      }
      EXPECT_FALSE(dirs[j]->exists("M60008017.ckp")) << point;
      EXPECT_FALSE(dirs[j]->exists("worktodo.txt.lck")) << point;
    }
  }
  korvex_binary = KORVEX_BIN;
}
