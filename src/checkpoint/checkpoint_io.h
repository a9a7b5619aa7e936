// File helpers shared by the checkpoint record and its factor list; each
// step passes through the test build's failing file steps (fault_io_fails).
#pragma once

#include <cstdint>
#include <cstdio>

/* checkpoint_io.cpp */
// Flushes f to the disk (fflush + fsync) and closes it; false, with errno
// set, when any of the three failed.
bool checkpoint_sync_close(FILE *f);
// Makes renames in the current directory durable; false, with errno set,
// when that failed.
bool checkpoint_sync_dir(void);
// fopen(name, "w").
FILE *checkpoint_create(const char *name);
// rename(from, to) == 0.
bool checkpoint_rename(const char *from, const char *to);
// Renames the finished file write over current and syncs the folder; 0, or
// 1 after an "ERROR:" line that names the file (write is removed when the
// rename failed).
int checkpoint_put_in_place(const char *write, const char *current);
// strerror(error), or "write error" for 0.
const char *checkpoint_error_text(int error);

/* checkpoint_factors.cpp */
// Deletes "M%u.ckp.factors" and its ".write" file; missing files are no error.
void checkpoint_factors_delete(uint32_t exponent);
