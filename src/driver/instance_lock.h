// One korvex per working directory: an advisory lock (flock) on
// "korvex.lock" in the current directory, held for the whole run.  The
// system releases it when the process ends in any way, so a crash never
// leaves it behind.  It is separate from the "<file>.lck" lock files that
// korvex shares with other programs.
#pragma once

// Name of the instance lock file.
#define INSTANCE_LOCK_FILE "korvex.lock"

/* instance_lock.cpp */
// Takes the lock without waiting.  0 when held; 1 after an "ERROR: " message
// when another process holds it (or the file cannot be opened).
int instance_lock_take(void);
// The same lock in the real directory of work_file ("korvex.lock" beside
// the file a symbolic link or a path from elsewhere leads to), so that two
// korvex started in different directories never work one work file.
// Nothing when that is this directory; in a directory korvex may not write
// to, the lock is held on the work file itself.  0 when held (or there is
// no such directory), 1 after an "ERROR: " message.
int instance_lock_take_beside(const char *work_file);
