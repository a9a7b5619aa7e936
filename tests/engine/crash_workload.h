// The workload of the crash-point tests: two stages, each through all its
// classes with a checkpoint after every 100th; the first finds
// 63275179984937 (class 1912, the middle of its stage), the add file
// merged at the start brings the second, whose factor 188893993 lies in
// class 84; the work file is rewritten after each.  Time stamps in
// results.txt.
#pragma once

#include "support/run_korvex.h"

inline void crash_workload(const run_dir &dir)
{
  dir.write("worktodo.txt", "// queue\nFactor=1268279,45,46\n");
  dir.write("worktodo.add", "Factor=0123456789ABCDEF0123456789ABCDEF,1124369,27,28\n");
  dir.write("korvex.ini", "SieveOnGPU=1\nStopAfterFactor=0\nCheckpoints=100\nGridSize=0\nNumStreams=2\n"
                          "TimeStampInResults=1\nProgressHeader=\nProgressFormat=progress %C\n"
                          "V5UserID=alice\nComputerID=box1\n");
}
