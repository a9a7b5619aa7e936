// Crash recovery at every hit of every crash point of the workload (see
// crash_points_e2e_test.cpp, which kills at a sample of them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash_workload.h"
#include "support/fault_sweep.h"

TEST(CrashPointsLongE2E, RestartAfterAKillAtEveryHitEndsAsAnUninterruptedRun)
{
  korvex_binary = KORVEX_FAULTS_BIN;
  fault_outcome want;
  fault_counts counts;
  ASSERT_TRUE(fault_reference(crash_workload, &want, &counts));
  std::vector<fault_case> cases;
  for (const auto &p : counts.points) cases.push_back({p.first + ":" + std::to_string(p.second)});
  fault_sweep(crash_workload, want, cases);
  korvex_binary = KORVEX_BIN;
}
