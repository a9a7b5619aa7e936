// Advisory lock files: every open and close of a file shared with other
// programs (work file, add file, temporary work file, results file).
//
// The lock of "results.txt" is the empty file "results.txt.lck", created
// exclusively; its existence is the lock.
#pragma once

#include <cstdio>

// Files that can be open through locked_open at the same time.
constexpr int FILE_LOCK_MAX_FILES = 5;
// Longest file name accepted by locked_open.
constexpr int FILE_LOCK_NAME_CHARS = 250;
// Seconds of waiting for one lock file after which a note about a possibly
// stale lock file is printed (once per wait); 60 unless a test shortens it.
extern int file_lock_stale_seconds;

/* file_lock.cpp */
// Creates "<name>.lck" (waiting as long as another holder's lock file
// exists), then opens name with mode ("r", "w", "a", "a+").  Returns the open
// file, or NULL after a printed message or when the file cannot be opened
// (the lock file is then removed again).
FILE *locked_open(const char *name, const char *mode);
// Closes a file opened by locked_open and removes its lock file.  Returns
// the result of fclose, -1 when f is NULL.
int locked_close(FILE *f);
// Number of files currently open through locked_open.
int file_lock_count(void);
// Deletes "<name>.lck" when a korvex process of this machine that no
// longer runs left it behind (with the message locked_open prints for it);
// a lock file of another program, or one this process holds, stays.
// Returns 1 when it was deleted.  For start-up: the lock of a file this
// run may never open would otherwise stay for good.
int file_lock_recover(const char *name);
