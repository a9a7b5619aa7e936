#include "driver/instance_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int instance_lock_take(void)
{
  // The descriptor stays open (and the lock held) until the process ends.
  int fd = open(INSTANCE_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    printf("ERROR: cannot open \"%s\": %s\n", INSTANCE_LOCK_FILE, strerror(errno));
    return 1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    char owner[32] = "";
    ssize_t n = pread(fd, owner, sizeof owner - 1, 0);
    owner[n > 0 ? n : 0] = '\0';
    owner[strcspn(owner, "\n")] = '\0';
    close(fd);
    if (e == EWOULDBLOCK)
      printf("ERROR: another korvex (process %s) is already running in this directory; it holds \"%s\".\n",
             owner[0] ? owner : "?", INSTANCE_LOCK_FILE);
    else
      printf("ERROR: cannot lock \"%s\": %s\n", INSTANCE_LOCK_FILE, strerror(e));
    return 1;
  }
  char pid[32];
  int len = snprintf(pid, sizeof pid, "%ld\n", (long)getpid());
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, (size_t)len, 0) != len) {
    // The process id in the file is only for the message of a second instance.
  }
  return 0;
}
