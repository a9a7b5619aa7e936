// Advisory lock files beside shared files.
#include "workfile/file_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

int file_lock_stale_seconds = 60;

namespace {

struct lock_entry {
  int lock_fd;         // descriptor of the open lock file, -1 when none was obtained
  FILE *file;          // the file opened under the lock
  char lock_name[256]; // "<name>.lck"
};

// Files open through locked_open, in the order they were opened;
// entries [0, lock_count) are in use.
lock_entry lock_table[FILE_LOCK_MAX_FILES];
int lock_count = 0;

void file_lock_print_errno(const char *prefix) { fprintf(stderr, "%s: %s\n", prefix, strerror(errno)); }

void file_lock_sleep_ms(int ms)
{
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (long)(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

double file_lock_now_s(void)
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Releases the lock of entry e: closes the descriptor, deletes the lock
// file.  A lock file that was never obtained (its creation failed for
// another reason than its existence) belongs to nobody here and is left alone.
void file_lock_release(lock_entry *e)
{
  if (close(e->lock_fd) != 0) file_lock_print_errno("Failed to close lockfile");
  if (e->lock_fd >= 0 && unlink(e->lock_name) != 0) file_lock_print_errno("Failed to delete lockfile");
  e->lock_fd = -1;
}

// The content korvex writes into its lock files: "<pid> <host name>\n".
void file_lock_owner_text(char *text, size_t room)
{
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';
  snprintf(text, room, "%ld %s\n", (long)getpid(), host);
}

// True when lock_name holds the owner text of a korvex process of this
// host that no longer runs (or one with this process's id, which is not
// among this process's locks: a previous run under the same id).  A lock
// file of another content belongs to another program and is never stale.
bool file_lock_is_stale(const char *lock_name, long *owner)
{
  FILE *f = fopen(lock_name, "r");
  if (f == nullptr) return false;
  char text[300];
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = '\0';
  char *end = nullptr;
  errno = 0;
  long pid = strtol(text, &end, 10);
  if (end == text || text[0] < '0' || text[0] > '9' || errno != 0 || pid <= 0 || *end != ' ') return false;
  char mine[300];
  file_lock_owner_text(mine, sizeof mine);
  const char *my_host = strchr(mine, ' ');
  if (strcmp(end, my_host) != 0) return false; // another host, or not korvex's format
  *owner = pid;
  if (pid == (long)getpid()) return true;
  return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

} // namespace

// Protocol:
//  1. Refuse names above 250 characters and a sixth open file.
//  2. Create "<name>.lck" exclusively (O_CREAT | O_EXCL).
//     and write "<pid> <host name>" into it.
//  3. While it exists, sleep 1 ms, 2 ms, ... up to 1000 ms between tries,
//     without a time limit; after 60 s say once that it may be stale.  A
//     lock file left by a korvex process of this host that no longer runs
//     is deleted (with a message) and the creation tried again at once.
//  4. Open the file itself; on failure remove the lock file again.
FILE *locked_open(const char *name, const char *mode)
{
  if (strlen(name) > (size_t)FILE_LOCK_NAME_CHARS) {
    fprintf(stderr, "Cannot open %.250s: Name too long.\n", name);
    return nullptr;
  }
  if (lock_count >= FILE_LOCK_MAX_FILES) {
    fprintf(stderr, "Cannot open %.250s: Too many locked files.\n", name);
    return nullptr;
  }

  lock_entry *e = &lock_table[lock_count];
  snprintf(e->lock_name, sizeof e->lock_name, "%.250s.lck", name);
  e->file = nullptr;

  int sleep_ms = 0;
  bool stale_noted = false;
  double wait_start = 0.0;
  while ((e->lock_fd = open(e->lock_name, O_CREAT | O_EXCL | O_RDWR, S_IRUSR | S_IWUSR)) < 0) {
    if (errno != EEXIST) {
      file_lock_print_errno("Cannot open lockfile");
      break;
    }
    long owner = 0;
    if (file_lock_is_stale(e->lock_name, &owner)) {
      fprintf(stderr, "Deleting %.250s, left over by korvex process %ld, which no longer runs\n", e->lock_name,
              owner);
      if (unlink(e->lock_name) == 0 || errno == ENOENT) continue;
    }
    if (sleep_ms == 0) {
      fprintf(stderr, "%.250s already exists, waiting ...\n", e->lock_name);
      wait_start = file_lock_now_s();
    } else if (!stale_noted && file_lock_now_s() - wait_start >= file_lock_stale_seconds) {
      fprintf(stderr,
              "WARNING: %s still exists after %d seconds; it may be left over from a program "
              "that stopped. Deleting it lets korvex go on.\n",
              e->lock_name, file_lock_stale_seconds);
      stale_noted = true;
    }
    if (sleep_ms < 1000) ++sleep_ms;
    file_lock_sleep_ms(sleep_ms);
  }
  if (e->lock_fd >= 0) {
    char owner[300];
    file_lock_owner_text(owner, sizeof owner);
    size_t len = strlen(owner);
    if (write(e->lock_fd, owner, len) != (ssize_t)len) {
      // An empty lock file still locks; it only cannot be told stale later.
    }
  }
  if (e->lock_fd >= 0 && sleep_ms > 0) printf("Locked %.250s\n", name);

  e->file = fopen(name, mode);
  if (e->file == nullptr) {
    int saved = errno;
    file_lock_release(e);
    errno = saved;
    return nullptr;
  }
  ++lock_count;
  return e->file;
}

int locked_close(FILE *f)
{
  if (f == nullptr) return -1;
  int i = 0;
  while (i < lock_count && lock_table[i].file != f) ++i;
  if (i == lock_count) {
    fprintf(stderr, "File was not locked!\n");
    return fclose(f);
  }
  int result = fclose(f);
  file_lock_release(&lock_table[i]);
  for (; i + 1 < lock_count; ++i) lock_table[i] = lock_table[i + 1];
  --lock_count;
  return result;
}

int file_lock_count(void) { return lock_count; }

int file_lock_recover(const char *name)
{
  if (strlen(name) > (size_t)FILE_LOCK_NAME_CHARS) return 0;
  char lock_name[256];
  snprintf(lock_name, sizeof lock_name, "%.250s.lck", name);
  long owner = 0;
  for (int i = 0; i < lock_count; ++i)
    if (strcmp(lock_table[i].lock_name, lock_name) == 0) return 0; // held by this process now
  if (!file_lock_is_stale(lock_name, &owner)) return 0;
  if (unlink(lock_name) != 0) return 0;
  fprintf(stderr, "Deleting %.250s, left over by korvex process %ld, which no longer runs\n", lock_name, owner);
  return 1;
}
