// File helpers shared by the checkpoint record and its factor list.
#include "checkpoint/checkpoint_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fault/fault_point.h"

bool checkpoint_sync_close(FILE *f)
{
  int error = 0;
  if (fflush(f) != 0 || fault_io_fails("fsync") || fsync(fileno(f)) != 0) error = errno != 0 ? errno : EIO;
  if (fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  errno = error;
  return error == 0;
}

bool checkpoint_sync_dir(void)
{
  int fd = open(".", O_RDONLY);
  if (fd < 0) return false;
  // EINVAL: a directory that cannot be synced; its renames are as durable as it allows
  bool ok = !fault_io_fails("fsync") && (fsync(fd) == 0 || errno == EINVAL);
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

FILE *checkpoint_create(const char *name)
{
  if (fault_io_fails("create")) return nullptr;
  return fopen(name, "w");
}

bool checkpoint_rename(const char *from, const char *to)
{
  return !fault_io_fails("rename") && rename(from, to) == 0;
}

int checkpoint_put_in_place(const char *write, const char *current)
{
  if (!checkpoint_rename(write, current)) {
    printf("ERROR: could not rename \"%s\" to \"%s\" (%s)\n", write, current, checkpoint_error_text(errno));
    unlink(write);
    return 1;
  }
  if (!checkpoint_sync_dir()) {
    printf("ERROR: could not sync the folder of checkpoint file \"%s\" (%s)\n", current,
           checkpoint_error_text(errno));
    return 1;
  }
  return 0;
}

const char *checkpoint_error_text(int error) { return error != 0 ? strerror(error) : "write error"; }
