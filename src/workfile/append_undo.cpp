/*
 * Takes a file's length before an append, for cutting back after failure.
 */
#include "workfile/append_undo.h"

#include <sys/stat.h>
#include <unistd.h>

long append_start(FILE *f)
{
  // Must precede any other operation on f.
  std::setvbuf(f, nullptr, _IONBF, 0);
  struct stat st;
  return fstat(fileno(f), &st) == 0 ? (long)st.st_size : -1;
}

void append_undo(FILE *f, long length)
{
  if (length >= 0 && ftruncate(fileno(f), (off_t)length) == 0) fsync(fileno(f));
}
