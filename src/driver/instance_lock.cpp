#include "driver/instance_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the lock on the open file fd (named name) without waiting; where
// tells the second instance what it collides with.  Closes fd on failure.
int instance_lock_hold(int fd, const char *name, const char *where)
{
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    char owner[32] = "";
    ssize_t n = pread(fd, owner, sizeof owner - 1, 0);
    owner[n > 0 ? n : 0] = '\0';
    owner[strcspn(owner, "\n")] = '\0';
    close(fd);
    if (e == EWOULDBLOCK)
      printf("ERROR: another korvex (process %s) is already running %s; it holds \"%s\".\n",
             owner[0] ? owner : "?", where, name);
    else
      printf("ERROR: cannot lock \"%s\": %s\n", name, strerror(e));
    return 1;
  }
  char pid[32];
  int len = snprintf(pid, sizeof pid, "%ld\n", (long)getpid());
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, (size_t)len, 0) != len) {
    // The process id in the file is only for the message of a second instance.
  }
  return 0;
}

} // namespace

int instance_lock_take(void)
{
  // The descriptor stays open (and the lock held) until the process ends.
  int fd = open(INSTANCE_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    printf("ERROR: cannot open \"%s\": %s\n", INSTANCE_LOCK_FILE, strerror(errno));
    return 1;
  }
  return instance_lock_hold(fd, INSTANCE_LOCK_FILE, "in this directory");
}

int instance_lock_take_beside(const char *work_file)
{
  // The real directory of the work file (it need not exist yet).
  std::string path(work_file);
  size_t slash = path.find_last_of('/');
  char *real = realpath(work_file, nullptr);
  if (real == nullptr)
    real = realpath(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(), nullptr);
  if (real == nullptr) return 0; // no such directory: there is no work file to share either
  std::string dir(real);
  struct stat st;
  if (stat(real, &st) == 0 && !S_ISDIR(st.st_mode)) dir = dir.substr(0, dir.find_last_of('/'));
  free(real);
  const std::string name = (dir.empty() ? std::string("") : dir) + "/" + INSTANCE_LOCK_FILE;

  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // A folder korvex may not write to (where no rewrite can replace the
    // work file either): the lock is held on the work file itself.
    fd = open(work_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0; // no work file there
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    close(fd);
    printf("ERROR: another korvex is already running on the work file \"%s\"; it holds a lock on it.\n",
           work_file);
    return 1;
  }
  if (fd < 0) {
    printf("ERROR: cannot open \"%s\": %s\n", name.c_str(), strerror(errno));
    return 1;
  }
  // The lock of this directory already held: the same file, nothing to add.
  struct stat mine, here;
  if (fstat(fd, &mine) == 0 && stat(INSTANCE_LOCK_FILE, &here) == 0 && mine.st_dev == here.st_dev &&
      mine.st_ino == here.st_ino) {
    close(fd);
    return 0;
  }
  const std::string where = "on the work file \"" + std::string(work_file) + "\"";
  return instance_lock_hold(fd, name.c_str(), where.c_str());
}
