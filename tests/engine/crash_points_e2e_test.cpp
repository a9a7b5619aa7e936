// Crash recovery at named points: korvex_faults kills itself with SIGKILL
// at a hit of a crash point (inside the work-file rewrite, the add-file
// merge, the checkpoint write, the factor lines, the fsync of every
// results append, the stage-end appends); a restart must then leave the
// work file, results.txt and results.json.txt (time stamps aside) exactly
// as one uninterrupted run does, and no lock, temporary or checkpoint
// file.  This suite kills at a fixed sample of the hits the counting mode
// lists; crash_points_long_e2e kills at every one.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "crash_workload.h"
#include "support/fault_sweep.h"

namespace {

// The first and the last hit of every point, and the first hit of every
// point after the first factor line (the checkpoint that records the
// factor's class, the fsyncs of its append).
std::vector<fault_case> crash_sample(const fault_counts &counts)
{
  std::set<std::string> chosen;
  std::map<std::string, int> last;
  std::set<std::string> after_factor;
  bool factor_seen = false;
  for (const auto &p : counts.points) {
    if (p.second == 1) chosen.insert(p.first + ":1");
    last[p.first] = p.second;
    if (factor_seen && after_factor.insert(p.first).second)
      chosen.insert(p.first + ":" + std::to_string(p.second));
    if (p.first == "factor_line") factor_seen = true;
  }
  for (const auto &l : last) chosen.insert(l.first + ":" + std::to_string(l.second));
  std::vector<fault_case> cases;
  for (const std::string &c : chosen) cases.push_back({c});
  return cases;
}

} // namespace

TEST(CrashPointsE2E, RestartAfterAKillAtSampledHitsEndsAsAnUninterruptedRun)
{
  korvex_binary = KORVEX_FAULTS_BIN;
  fault_outcome want;
  fault_counts counts;
  ASSERT_TRUE(fault_reference(crash_workload, &want, &counts));
  ASSERT_NE(want.results.find("M1268279 has a factor: 63275179984937"), std::string::npos) << want.results;
  ASSERT_NE(want.results.find("M1124369 has a factor: 188893993"), std::string::npos) << want.results;
  ASSERT_EQ(split_lines(want.json).size(), 2u) << want.json;
  ASSERT_EQ(want.work, "// queue\n");
  // every point the protocol has is passed by the workload
  std::set<std::string> names;
  for (const auto &p : counts.points) names.insert(p.first);
  for (const char *point :
       {"merge_before_rename_add", "merge_after_rename_add", "merge_after_replace", "checkpoint_before_list",
        "checkpoint_between_list_and_record", "checkpoint_after_record", "factor_line", "append_recorded",
        "results_append_before_fsync", "results_append_after_fsync", "append_done", "results_before_text",
        "results_between_text_and_json", "results_after_json", "workfile_before_rename",
        "workfile_after_rename"})
    EXPECT_EQ(names.count(point), 1u) << point << " is not passed";

  fault_sweep(crash_workload, want, crash_sample(counts));
  korvex_binary = KORVEX_BIN;
}
