// File helpers shared by the checkpoint record and its factor list.
#include "checkpoint/checkpoint_io.h"

#include <fcntl.h>
#include <unistd.h>

bool checkpoint_sync_close(FILE *f)
{
  bool ok = fflush(f) == 0;
  if (ok && fsync(fileno(f)) != 0) ok = false;
  if (fclose(f) != 0) ok = false;
  return ok;
}

void checkpoint_sync_dir(void)
{
  int fd = open(".", O_RDONLY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}
