// File helpers shared by the checkpoint record and its factor list.
#pragma once

#include <cstdint>
#include <cstdio>

/* checkpoint_io.cpp */
// Flushes f to the disk (fflush + fsync) and closes it; false when any of
// the three failed.
bool checkpoint_sync_close(FILE *f);
// Makes renames in the current directory durable (best effort).
void checkpoint_sync_dir(void);

/* checkpoint_factors.cpp */
// Deletes "M%u.ckp.factors" and its ".write" file; missing files are no error.
void checkpoint_factors_delete(uint32_t exponent);
