// The long forms of the file-system faults: every failing file step of the
// full-disk workload, and the tmpfs filled during a stage, which must run
// here (it fails when no tmpfs can be mounted).
#include <gtest/gtest.h>

#include "hardening_e2e.h"

TEST(HardeningFsLongE2E, EveryFailingFileStepThenARestartEndsAsAnUninterruptedRun) { hardening_enospc_sweep(1); }

TEST(HardeningFsLongE2E, DiskFilledDuringAStageStopsAtTheCheckpoint)
{
  hardening_disk_filled_during_stage(true);
}
