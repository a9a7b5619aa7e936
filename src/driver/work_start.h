// What a run does once before its work loop, so that nothing a killed run
// left behind (lock files, checkpoints of finished stages) outlives the
// start, and no second korvex works on the same work file.
#pragma once

#include "driver/mystuff.h"

/* work_start.cpp */
// Start-up before any work, once the settings are read: takes the instance
// lock beside the work file's real path as well (use_work_file; 1 after an
// "ERROR: " message when another korvex holds it), deletes the lock files
// that a korvex of this machine which no longer runs left beside any file
// korvex shares, and removes the checkpoint files of stages that are
// complete (their lines written, the work file records them).  0 otherwise.
int work_start_prepare(const mystuff_t *ms, int use_work_file);
