// Sweeps over the faults of the test build korvex_faults: a workload is
// run once in counting mode (KORVEX_FAULT=count) to learn every crash
// point hit and every file step, then once per fault, each in its own
// directory, and restarted without the fault; what the files hold at the
// end is compared with one uninterrupted run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/run_korvex.h"

// What a finished run leaves: the work file, results.txt and
// results.json.txt with their time stamps blanked, and the names of the
// files that must not outlive a run (lock, temporary, add and checkpoint
// files).
struct fault_outcome {
  std::string work, results, json, leftovers;
};
fault_outcome fault_outcome_of(const run_dir &dir);

// One fault: a KORVEX_FAULT value ("point:hit" or "enospc:n").
struct fault_case {
  std::string setting;
};

// The crash points and file steps the workload passes, in order, from
// standard error of a counting run.
struct fault_counts {
  std::vector<std::pair<std::string, int>> points; // (name, hit)
  int io_steps = 0;
};

// Runs the workload that prepare writes into a fresh directory, without
// a fault and in counting mode; fails the test (ASSERT in the caller's
// sense: returns false) when the two do not end alike.
bool fault_reference(const std::function<void(const run_dir &)> &prepare, fault_outcome *want,
                     fault_counts *counts);

// For each case: a run with the fault, then a restart without it.  A
// crash point must kill the first run; a failing file step must let it
// end with exit code 0 only when it finished the work anyway (then it must
// already end as want), else with exit code 6 and an "ERROR:" line.  Every
// restart must end with exit code 0 as want.  A few cases run at a time.
void fault_sweep(const std::function<void(const run_dir &)> &prepare, const fault_outcome &want,
                 const std::vector<fault_case> &cases);
