// Lock files: creation and removal, waiting for another process's lock,
// the stale-lock note, the table limit and every failure message.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scratch_dir.h"
#include "workfile/file_lock.h"

namespace {

class file_lock : public testing::Test {
 protected:
  scratch_dir dir;
  void TearDown() override { EXPECT_EQ(file_lock_count(), 0); }
};

// A second process that creates lock, tells the parent, holds it for
// hold_ms and deletes it.
pid_t hold_lock_in_child(const char *lock, int hold_ms)
{
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    int fd = open(lock, O_CREAT | O_EXCL | O_RDWR, 0600);
    char ok = fd >= 0 ? 'y' : 'n';
    if (write(p[1], &ok, 1) != 1) _exit(2);
    usleep((useconds_t)hold_ms * 1000);
    unlink(lock);
    _exit(fd >= 0 ? 0 : 1);
  }
  close(p[1]);
  char ok = 'n';
  if (read(p[0], &ok, 1) != 1) ok = 'n';
  close(p[0]);
  return ok == 'y' ? pid : -1;
}

int wait_child(pid_t pid)
{
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(file_lock, lock_file_lives_while_the_file_is_open)
{
  FILE *f = locked_open("results.txt", "a");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(scratch_exists("results.txt.lck"));
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(scratch_read("results.txt.lck"), std::to_string(getpid()) + " " + host + "\n"); // the owner
  EXPECT_EQ(file_lock_count(), 1);
  fputs("line\n", f);
  EXPECT_EQ(locked_close(f), 0);
  EXPECT_FALSE(scratch_exists("results.txt.lck"));
  EXPECT_EQ(scratch_read("results.txt"), "line\n");
}

TEST_F(file_lock, waits_for_the_lock_of_another_process)
{
  pid_t child = hold_lock_in_child("results.txt.lck", 1500);
  ASSERT_GT(child, 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  FILE *f = locked_open("results.txt", "a");
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(f, nullptr);
  // the other holder has given up its lock before ours was taken
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_TRUE(scratch_exists("results.txt.lck"));
  EXPECT_EQ(err, "results.txt.lck already exists, waiting ...\n"); // once, no stale note yet
  EXPECT_EQ(out, "Locked results.txt\n");
  EXPECT_EQ(locked_close(f), 0);
  EXPECT_FALSE(scratch_exists("results.txt.lck"));
}

TEST_F(file_lock, long_wait_names_the_possibly_stale_lock_once)
{
  file_lock_stale_seconds = 1;
  pid_t child = hold_lock_in_child("worktodo.txt.lck", 3500);
  ASSERT_GT(child, 0);
  scratch_write("worktodo.txt", "x\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  FILE *f = locked_open("worktodo.txt", "r");
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  file_lock_stale_seconds = 60;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_EQ(err, "worktodo.txt.lck already exists, waiting ...\n"
                 "WARNING: worktodo.txt.lck still exists after 1 seconds; it may be left over from a program "
                 "that stopped. Deleting it lets korvex go on.\n");
  EXPECT_EQ(out, "Locked worktodo.txt\n");
  locked_close(f);
}

TEST_F(file_lock, sixth_file_is_refused)
{
  FILE *f[FILE_LOCK_MAX_FILES];
  for (int i = 0; i < FILE_LOCK_MAX_FILES; ++i) {
    f[i] = locked_open(("f" + std::to_string(i)).c_str(), "w");
    ASSERT_NE(f[i], nullptr);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(locked_open("f5", "w"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open f5: Too many locked files.\n");
  EXPECT_FALSE(scratch_exists("f5.lck"));
  EXPECT_FALSE(scratch_exists("f5"));
  // closing out of order keeps the table right: every lock file goes
  const int order[] = {2, 0, 4, 1, 3};
  for (int i : order) {
    EXPECT_EQ(locked_close(f[i]), 0);
    EXPECT_FALSE(scratch_exists("f" + std::to_string(i) + ".lck"));
  }
}

TEST_F(file_lock, failures)
{
  // name too long
  std::string name(251, 'n');
  testing::internal::CaptureStderr();
  EXPECT_EQ(locked_open(name.c_str(), "w"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot open " + std::string(250, 'n') + ": Name too long.\n");
  // 250 characters are still fine
  FILE *f = locked_open(std::string(250, 'n').c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(locked_close(f), 0);

  // reading a missing file removes the lock file again
  EXPECT_EQ(locked_open("missing.txt", "r"), nullptr);
  EXPECT_FALSE(scratch_exists("missing.txt.lck"));

  // closing a file that was not locked
  FILE *plain = fopen("plain.txt", "w");
  ASSERT_NE(plain, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(locked_close(plain), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "File was not locked!\n");
  EXPECT_EQ(locked_close(nullptr), -1);

  // the lock file cannot be created for another reason than its existence
  testing::internal::CaptureStderr();
  EXPECT_EQ(locked_open("no_such_dir/file.txt", "w"), nullptr);
  // (the never-created lock file has no descriptor to close, and is not
  // deleted: a file of that name would belong to someone else)
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open lockfile: No such file or directory\n"
                                                    "Failed to close lockfile: Bad file descriptor\n");

  // the lock file vanished while the file was open
  f = locked_open("results.txt", "a");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(unlink("results.txt.lck"), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(locked_close(f), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to delete lockfile: No such file or directory\n");
}

} // namespace
