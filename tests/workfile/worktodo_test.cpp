// Work-file maintenance: next assignment with its warnings, rewrite and
// removal with the exact file contents afterwards, add-file merge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scratch_dir.h"
#include "workfile/file_lock.h"
#include "workfile/worktodo.h"

namespace {

// The tests run the work-file functions on small files written in a scratch directory, then
// compare return codes, printed messages and the complete file contents afterwards. A fixture
// resets the flag that turns add files off and checks after the test that no lock is left behind.
// Picking an assignment goes through a helper that captures standard output; rewriting and removal
// share one table of before and after contents. Further tests provoke failures with a directory in
// place of the temporary file and with links to /dev/full, and use a forked child as the other
// program that holds the lock.
const char *const W = "worktodo.txt";
const std::string ID = "0123456789ABCDEF0123456789ABCDEF";

class worktodo : public testing::Test {
 protected:
  scratch_dir dir;
  void SetUp() override
  {
    add_file_disabled = 0;
    add_file_write_failed = 0;
  }
  void TearDown() override
  {
    add_file_disabled = 0;
    // no operation may leave a lock behind
    EXPECT_EQ(file_lock_count(), 0);
    EXPECT_FALSE(scratch_exists("worktodo.txt.lck"));
    EXPECT_FALSE(scratch_exists("__worktodo__.tmp.lck"));
    EXPECT_FALSE(scratch_exists("worktodo.add.lck"));
  }
};

// What one call handed back. The numbers start at 0, so a call that finds nothing is not mistaken
// for one that returned an assignment.
struct next_result {
  int code;
  uint32_t e = 0, b1 = 0, b2 = 0;
  std::string out;
};

// Runs one lookup on the work file and collects its result code, exponent, bit range and printed
// text. Code 0 means an assignment was found, 1 that the file can't be opened, 2 that it holds no
// valid assignment. Standard error is not captured here.
next_result next(int verbosity)
{
  next_result r;
  testing::internal::CaptureStdout();
  r.code = get_next_assignment(W, &r.e, &r.b1, &r.b2, verbosity);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

TEST_F(worktodo, next_skips_bad_lines_with_warnings)
{
  scratch_write(W, "// queue\n"
                   "Factor=abcdef\n"
                   "Factor=999999,60,61\n"
                   "\n"
                   "Factor=M66362159,68,69\n"
                   "Factor=1000003,60,61\n");
  next_result r = next(1);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.e, 66362159u);
  EXPECT_EQ(r.b1, 68u);
  EXPECT_EQ(r.b2, 69u);
  EXPECT_EQ(r.out, "WARNING: ignoring line 2 in \"worktodo.txt\"! Reason: invalid format\n"
                   "WARNING: exponents < 1000000 are not supported!\n"
                   "         Ignoring TF M999999 from 2^60 to 2^61!\n"
                   "WARNING: ignoring line 3 in \"worktodo.txt\"! Reason: invalid data\n");
  // verbosity 0 is silent; the file is read again from its start
  r = next(0);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.e, 66362159u);
  EXPECT_EQ(r.out, "");
}

// The first line has 20 characters of assignment and 300 blanks. If it were read in pieces that
// each counted as a line, the two warnings after it would carry numbers higher than 2 and 3.
TEST_F(worktodo, next_reasons_and_line_numbers)
{
  // guards: a long line counted as several lines, wrong reason texts
  scratch_write(W, "Factor=1000003,60,61" + std::string(300, ' ') + "\n" +
                       "Test=1000003,60,61\n"
                       "Factor=1000003,61,60\n"
                       "Factor=1000003,60,61\n");
  next_result r = next(1);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "WARNING: ignoring line 1 in \"worktodo.txt\"! Reason: line is too long\n"
                   "WARNING: ignoring line 2 in \"worktodo.txt\"! Reason: doesn't begin with Factor=\n"
                   "WARNING: ignoring line 3 in \"worktodo.txt\"! Reason: invalid data\n");
}

TEST_F(worktodo, next_passes_over_a_byte_order_mark)
{
  scratch_write(W, "\xEF\xBB\xBF"
                   "Factor=66362159,68,69\n");
  next_result r = next(1);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.e, 66362159u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(scratch_read(W), "\xEF\xBB\xBF"
                             "Factor=66362159,68,69\n");
  // only in front of the first line
  scratch_write(W, "// c\n\xEF\xBB\xBF"
                   "Factor=66362159,68,69\n");
  EXPECT_EQ(next(0).code, 2);
  // the mark takes nothing of the line's length: 99 characters behind it
  // are a line, 100 are too long, as without the mark
  const std::string line = "Factor=66362159,68,69 ";
  scratch_write(W, "\xEF\xBB\xBF" + line + std::string(99 - line.size(), 'x') + "\n");
  r = next(1);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  scratch_write(W, "\xEF\xBB\xBF" + line + std::string(100 - line.size(), 'x') + "\n");
  r = next(1);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out.rfind("WARNING: ignoring line 1 in \"worktodo.txt\"! Reason: line is too long\n", 0), 0u)
      << r.out;
}

// A work file that exists but cannot be read is told, never taken for an
// empty queue.
TEST_F(worktodo, next_tells_a_directory_as_work_file)
{
  ASSERT_EQ(mkdir(W, 0700), 0);
  next_result r = next(1);
  EXPECT_EQ(r.code, WORKTODO_CANT_READ);
  EXPECT_EQ(r.out, "ERROR: the work file \"worktodo.txt\" is a directory, not a file\n");
  rmdir(W);
}

TEST_F(worktodo, next_tells_a_work_file_without_read_permission)
{
  scratch_write(W, "Factor=66362159,68,69\n");
  ASSERT_EQ(chmod(W, 0), 0);
  if (geteuid() == 0) {
    chmod(W, 0600);
    GTEST_SKIP() << "root reads a file without read permission";
  }
  next_result r = next(1);
  EXPECT_EQ(r.code, WORKTODO_CANT_READ);
  EXPECT_EQ(r.out, "ERROR: cannot read the work file \"worktodo.txt\": Permission denied\n");
  chmod(W, 0600);
}

// Whether a line still needs a stage: its range holds the stage's.
TEST_F(worktodo, holds_stage)
{
  scratch_write(W, "// c\nFactor=N/A,66362159,69,72\nFactor=1000003,60,61 x\n");
  const struct {
    uint32_t e, b1, b2;
    int holds;
  } rows[] = {
      {66362159, 69, 70, 1}, {66362159, 71, 72, 1}, {66362159, 69, 72, 1},
      {66362159, 68, 69, 0}, // below the line: done
      {66362159, 72, 73, 0}, {1000003, 60, 61, 1},  {1000033, 60, 61, 0},
  };
  for (const auto &r : rows) EXPECT_EQ(workfile_holds_stage(W, r.e, r.b1, r.b2), r.holds) << r.e << " " << r.b1;
  unlink(W);
  EXPECT_EQ(workfile_holds_stage(W, 66362159, 69, 70), -1);
}

TEST_F(worktodo, next_without_valid_line_or_file)
{
  // 1000000 is not below the limit named in the warning, yet this line does not count as a valid
  // assignment either, so the result is 2.
  scratch_write(W, "// nothing\n\nFactor=1000000,60,61\n");
  EXPECT_EQ(next(0).code, 2);
  unlink(W);
  next_result r = next(1);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Can't open workfile worktodo.txt\n");
}

// A missing or unusable identifier does not make the line invalid: the assignment is still handed
// out with code 0, only with an empty identifier.
TEST_F(worktodo, next_hands_out_the_identifier)
{
  struct row {
    std::string line;
    std::string id; // expected identifier
  } rows[] = {
      {"Factor=" + ID + ",66362159,68,69\n", ID},
      {"Factor=N/A,66362159,68,69\n", ""}, // "N/A" is none
      {"Factor=0,66362159,68,69\n", ""},   // "0" is none
      {"Factor=66362159,68,69\n", ""},
      {"Factor=" + ID.substr(1) + ",66362159,68,69\n", ""}, // 31 digits
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.line);
    scratch_write(W, r.line);
    // Both destinations, the global and the caller's buffer, start with old text. A lookup that
    // leaves either one untouched for a line without identifier would show as "stale" and would
    // tie the previous assignment's identifier to this one.
    strcpy(workfile_assignment_id, "stale");
    char id[64] = "stale";
    uint32_t e, b1, b2;
    ASSERT_EQ(get_next_assignment_id(W, &e, &b1, &b2, 0, id, sizeof id), 0);
    EXPECT_EQ(std::string(id), r.id);
    EXPECT_EQ(std::string(workfile_assignment_id), r.id);
  }
  // a file without an assignment hands out no identifier
  scratch_write(W, "\n");
  // The same holds when nothing is found: result 2 must also empty both places.
  char id[64] = "stale";
  uint32_t e, b1, b2;
  EXPECT_EQ(get_next_assignment_id(W, &e, &b1, &b2, 0, id, sizeof id), 2);
  EXPECT_STREQ(id, "");
  EXPECT_STREQ(workfile_assignment_id, "");
}

// The identifier a line carries now, looked up by exponent and bit range
// whatever its identifier: the line the rewrite would change.
TEST_F(worktodo, CurrentIdOfTheAssignmentsLine)
{
  struct row {
    std::string file;
    // 1 when a line with this exponent and range exists, even if that line has no usable
    // identifier; 0 otherwise.
    int found;
    // Expected buffer content. An empty string means the line was found without an identifier,
    // while "kept" means no line was found and the buffer was not touched. Callers can tell the
    // two apart by the result as well.
    std::string id;
  } rows[] = {
      {"Factor=" + ID + ",66362159,68,69 registered\n", 1, ID},
      {"// comment\nFactor=66362159,67,69\nfactor= " + ID + ",M66362159,68,69\n", 1, ID}, // other range first
      {"Factor=N/A,66362159,68,69\nFactor=" + ID + ",66362159,68,69\n", 1, ""}, // the first line counts
      {"Factor=" + ID.substr(1) + ",66362159,68,69\n", 1, ""},                  // 31 digits: none
      {"Factor=" + ID + ",66362161,68,69\n", 0, "kept"},                        // another exponent
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.file);
    scratch_write(W, r.file);
    char id[WORKTODO_ID_CHARS] = "kept";
    EXPECT_EQ(workfile_current_id(W, 66362159, 68, 69, id, sizeof id), r.found);
    EXPECT_EQ(std::string(id), r.id);
  }
  remove(W);
  char id[WORKTODO_ID_CHARS] = "kept";
  EXPECT_EQ(workfile_current_id(W, 66362159, 68, 69, id, sizeof id), 0) << "no work file";
  EXPECT_STREQ(id, "kept");
}

// One rewrite or removal. The exponent e and the range b1 to b2 pick the line, n is the new lower
// bit level, and n equal to 0 selects clear_assignment instead of modify_assignment. The file must
// equal "after" byte for byte, also when the result is an error.
struct update_case {
  const char *why;
  std::string before;
  uint32_t e, b1, b2, n;
  int result;
  std::string after;
};

// Both strings must be defined above the table: objects at namespace scope in one source file are
// initialized in the order of their definitions, and the table copies these while it is built.
const std::string LONG_COMMENT = "// " + std::string(5000, 'c') + "\n";
// The length 8 is given explicitly because the text contains a zero byte; without it the string
// would end after "junk".
const std::string BINARY_LINE = std::string("junk\0\x01\xff\x7f", 8) + "\n";

const update_case UPDATE_CASES[] = {
    {"modify keeps identifier and tail; M and blanks go", "Factor=X, M66362159 , 68, 72  trailing comment\n",
     66362159, 68, 72, 70, 0, "Factor=X,66362159,70,72  trailing comment\n"},
    {"modify writes Factor= for a lower-case keyword", "factor=66362159,68,72\n", 66362159, 68, 72, 69, 0,
     "Factor=66362159,69,72\n"},
    {"modify keeps a CR LF line end", "Factor=66362159,68,72\r\n", 66362159, 68, 72, 70, 0,
     "Factor=66362159,70,72\r\n"},
    {"modify of the last line without a line break", "// c\nFactor=66362159,68,72", 66362159, 68, 72, 71, 0,
     "// c\nFactor=66362159,71,72"},
    {"modify keeps comment lines above the assignment", "Factor=1000003,60,61\n// c1\nFactor=66362159,68,72\n",
     66362159, 68, 72, 70, 0, "Factor=1000003,60,61\n// c1\nFactor=66362159,70,72\n"},
    {"clear removes the comment block up to the assignment above",
     "Factor=1000003,60,61\n// c1\n// c2\nFactor=66362159,68,69\n// after\nFactor=1000033,60,61\n", 66362159, 68,
     69, 0, 0, "Factor=1000003,60,61\n// after\nFactor=1000033,60,61\n"},
    {"clear removes blank lines of the block, a malformed line bounds it",
     "Factor=1000003,60,61\nbad line\n\nFactor=66362159,68,69\n", 66362159, 68, 69, 0, 0,
     "Factor=1000003,60,61\nbad line\n"},
    {"clear of the first assignment keeps leading comments",
     "// c1\n// c2\nFactor=66362159,68,69\nFactor=1000003,60,61\n", 66362159, 68, 69, 0, 0,
     "// c1\n// c2\nFactor=1000003,60,61\n"},
    {"clear of the first assignment removes what follows the first blank line",
     "// c1\n\n// c2\n\n// c3\nFactor=66362159,68,69\n", 66362159, 68, 69, 0, 0, "// c1\n\n"},
    {"a new level not inside the range clears", "Factor=66362159,68,72\n", 66362159, 68, 72, 72, 0, ""},
    {"only the first of two equal lines changes", "Factor=66362159,68,72\nFactor=66362159,68,72\n", 66362159, 68,
     72, 70, 0, "Factor=66362159,70,72\nFactor=66362159,68,72\n"},
    {"only the first of two equal lines is cleared", "Factor=66362159,68,72\n// keep\nFactor=66362159,68,72\n",
     66362159, 68, 72, 0, 0, "// keep\nFactor=66362159,68,72\n"},
    {"an assignment with other bit levels is not the one", "Factor=66362159,68,71\nFactor=66362159,68,72\n",
     66362159, 68, 72, 0, 0, "Factor=66362159,68,71\n"},
    {"long and binary lines behind the assignment come through unchanged",
     "Factor=66362159,68,72\n" + LONG_COMMENT + BINARY_LINE + "last", 66362159, 68, 72, 70, 0,
     "Factor=66362159,70,72\n" + LONG_COMMENT + BINARY_LINE + "last"},
    {"long and binary lines above the assignment stay when clearing",
     LONG_COMMENT + BINARY_LINE + "Factor=1000003,60,61\nFactor=66362159,68,69\n", 66362159, 68, 69, 0, 0,
     LONG_COMMENT + BINARY_LINE + "Factor=1000003,60,61\n"},
    {"a long assignment line is not the assignment", "Factor=66362159,68,72" + std::string(200, ' ') + "\n",
     66362159, 68, 72, 70, 5, "Factor=66362159,68,72" + std::string(200, ' ') + "\n"},
    {"assignment edited away: 5, file unchanged", "// c\nFactor=1000003,60,61\n", 66362159, 68, 69, 0, 5,
     "// c\nFactor=1000003,60,61\n"},
    // Only blank and comment lines go with a finished assignment; every
    // other line (another program's, one korvex cannot read) stays byte
    // for byte and bounds the block.
    {"another program's line above the assignment stays",
     "Factor=N/A,60003156,50,51\nPfactor=N/A,1,2,60003157,-1,70,2\nFactor=N/A,60003157,50,51\n", 60003157, 50,
     51, 0, 0, "Factor=N/A,60003156,50,51\nPfactor=N/A,1,2,60003157,-1,70,2\n"},
    {"a malformed Factor= line stays, the comment below it goes",
     "Factor=1000003,60,61\nFactor=N/A,1000033,x,61\n# note\nFactor=66362159,68,69\n", 66362159, 68, 69, 0, 0,
     "Factor=1000003,60,61\nFactor=N/A,1000033,x,61\n"},
    {"#, ; and // comments and blanks go, up to a foreign line",
     "Test=N/A,1000003,60,1\n; c\n  # c\n// c\n\nFactor=66362159,68,69\nTail\n", 66362159, 68, 69, 0, 0,
     "Test=N/A,1000003,60,1\nTail\n"},
    {"a line of two backslashes is no comment that goes", "\\\\ note\nFactor=66362159,68,69\n", 66362159, 68, 69,
     0, 0, "\\\\ note\n"},
    {"a foreign line with a long tail stays whole",
     "Pfactor=" + std::string(300, 'p') + "\nFactor=66362159,68,69\n", 66362159, 68, 69, 0, 0,
     "Pfactor=" + std::string(300, 'p') + "\n"},
    // The byte-order mark of an editor belongs to the file.
    {"modify keeps the byte-order mark",
     "\xEF\xBB\xBF"
     "Factor=66362159,68,72\n",
     66362159, 68, 72, 70, 0,
     "\xEF\xBB\xBF"
     "Factor=66362159,70,72\n"},
    {"clear of the first line keeps the byte-order mark",
     "\xEF\xBB\xBF"
     "Factor=66362159,68,69\nFactor=1000003,60,61\n",
     66362159, 68, 69, 0, 0,
     "\xEF\xBB\xBF"
     "Factor=1000003,60,61\n"},
    {"a comment behind the byte-order mark stays at the file's start",
     "\xEF\xBB\xBF// c\nFactor=66362159,68,69\n", 66362159, 68, 69, 0, 0, "\xEF\xBB\xBF// c\n"},
};

TEST_F(worktodo, update_table)
{
  for (const update_case &c : UPDATE_CASES) {
    SCOPED_TRACE(c.why);
    scratch_write(W, c.before);
    int r = c.n == 0 ? clear_assignment(W, c.e, c.b1, c.b2, c.n) : modify_assignment(W, c.e, c.b1, c.b2, c.n);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(scratch_read(W), c.after);
    // On success the temporary file has taken the work file's place, so its name must be gone.
    // After a failure it is not checked here.
    if (r == 0) {
      EXPECT_FALSE(scratch_exists("__worktodo__.tmp"));
    }
    // Removes what a failed row may have left, so that the next row starts without a temporary
    // file.
    unlink("__worktodo__.tmp");
  }
}

// Three failures with different codes: 3 for a missing work file, 4 for a temporary file that
// can't be created, 7 for one that can't be written completely.
TEST_F(worktodo, update_failures_leave_the_work_file)
{
  // missing work file
  EXPECT_EQ(clear_assignment(W, 66362159, 68, 69, 0), 3);
  EXPECT_FALSE(scratch_exists(W));

  // temporary file cannot be created
  const std::string content = "Factor=66362159,68,69\n";
  scratch_write(W, content);
  // A directory with the temporary file's name can't be opened for writing, which forces the
  // failure whatever the user's permissions are.
  ASSERT_EQ(mkdir("__worktodo__.tmp", 0700), 0);
  EXPECT_EQ(clear_assignment(W, 66362159, 68, 69, 0), 4);
  EXPECT_EQ(scratch_read(W), content);
  rmdir("__worktodo__.tmp");

  // temporary file cannot be written (disk full): the work file must not be
  // replaced by the short content
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // Opening the temporary file through this link succeeds, but writes to /dev/full fail with "no
  // space left", so the error appears only once data is really written out.
  ASSERT_EQ(symlink("/dev/full", "__worktodo__.tmp"), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(modify_assignment(W, 66362159, 68, 69, 0), 7);
  std::string err = testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find("could not write \"__worktodo__.tmp\" completely ("), std::string::npos) << err;
  EXPECT_EQ(scratch_read(W), content);
  struct stat st;
  // lstat looks at the link itself. stat would follow it to /dev/full and succeed for as long as
  // the link exists.
  EXPECT_NE(lstat("__worktodo__.tmp", &st), 0) << "the temporary file is removed";
  unlink("__worktodo__.tmp");
}

TEST_F(worktodo, update_waits_for_a_lock_held_elsewhere)
{
  // guards: a rewrite that ignores another program's lock on the work file
  scratch_write(W, "Factor=66362159,68,72\nFactor=1000003,60,61\n");
  // The pipe lets the child report that it holds the lock. Without that signal the parent could
  // start its rewrite first and never have to wait.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // O_EXCL makes creation fail if the lock file already exists, so 'y' is sent only when the
    // child itself created it.
    int fd = open("worktodo.txt.lck", O_CREAT | O_EXCL | O_RDWR, 0600);
    char c = fd >= 0 ? 'y' : 'n';
    if (write(p[1], &c, 1) != 1) _exit(2);
    // Holds the lock for one second, long enough for the parent to run into it and print its
    // waiting message.
    usleep(1000000);
    // the other program's own change, made under its lock
    FILE *f = fopen("worktodo.txt", "a");
    if (f != nullptr) {
      fputs("Factor=1000033,60,61\n", f);
      fclose(f);
    }
    unlink("worktodo.txt.lck");
    // _exit ends the child without running the exit handlers and stdio flushing inherited from the
    // test process, which could otherwise print buffered output twice.
    _exit(0);
  }
  char c = 'n';
  ASSERT_EQ(read(p[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Blocks until the child removes the lock. The child appends its line before that, so the
  // rewrite must read the work file after it gets the lock; content read earlier would lose the
  // appended line.
  int r = modify_assignment(W, 66362159, 68, 72, 70);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  waitpid(pid, nullptr, 0);
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(err, "worktodo.txt.lck already exists, waiting ...\n");
  EXPECT_EQ(out, "Locked worktodo.txt\n");
  // the line added while we waited is kept
  EXPECT_EQ(scratch_read(W), "Factor=66362159,70,72\nFactor=1000003,60,61\nFactor=1000033,60,61\n");
}

TEST_F(worktodo, work_file_on_another_file_system_is_rewritten_beside_itself)
{
  // the temporary file lies beside the work file, so that the rename never
  // has to cross file systems (it would fail there)
  struct stat here, shm;
  if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system";
  // The process id in the name keeps test runs at the same time apart. The file is not in the
  // scratch directory, hence the unlink at the end.
  std::string other = "/dev/shm/kx_worktodo_" + std::to_string(getpid()) + ".txt";
  scratch_write(other, "Factor=66362159,68,69\nFactor=1000003,60,61\n");
  EXPECT_EQ(clear_assignment(other.c_str(), 66362159, 68, 69, 0), 0);
  EXPECT_EQ(scratch_read(other), "Factor=1000003,60,61\n");
  struct stat st;
  // The temporary name must be gone from both places, the current directory and the one of the
  // work file.
  EXPECT_NE(stat("__worktodo__.tmp", &st), 0);
  EXPECT_NE(stat("/dev/shm/__worktodo__.tmp", &st), 0);
  unlink(other.c_str());
}

// The suffix replaces the extension, which starts at the last "." behind the last "/". If there is
// none, the suffix is appended.
TEST_F(worktodo, add_file_names)
{
  struct row {
    const char *work, *suffix, *name;
  } rows[] = {
      {"worktodo.txt", ".add", "worktodo.add"},
      {"worktodo.txt", ".add.txt", "worktodo.add.txt"},
      {"work", ".add", "work.add"},                 // no "." at all
      {"a.b.c", ".add", "a.b.add"},                 // the last "."
      {"./worktodo.txt", ".add", "./worktodo.add"}, // a "." of the path is no extension
      {"dir.d/work", ".add", "dir.d/work.add"},
  };
  for (const row &r : rows) {
    char name[300];
    worktodo_add_file_name(r.work, r.suffix, name, sizeof name);
    EXPECT_STREQ(name, r.name) << r.work;
  }
  // A name longer than the function uses: 245 characters plus the 4 of ".add" give 249, well
  // inside the buffer of 300, so the cut comes from the function's own limit.
  std::string long_name(300, 'w');
  char name[300];
  worktodo_add_file_name(long_name.c_str(), ".add", name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(245, 'w') + ".add"); // only 245 characters used
}

// One call merges at most one add file. With both present, the first call takes worktodo.add and
// add_file_exists still reports 1; a second call takes worktodo.add.txt. A call with nothing to
// add succeeds and leaves the work file as it is.
TEST_F(worktodo, merge_add_file_order_and_content)
{
  scratch_write(W, "Factor=1000003,60,61\n");
  EXPECT_EQ(add_file_exists(W), 0);
  EXPECT_EQ(merge_add_file(W), 0); // nothing to add
  EXPECT_EQ(scratch_read(W), "Factor=1000003,60,61\n");

  scratch_write("worktodo.add", "Factor=1000033,60,61\n");
  scratch_write("worktodo.add.txt", "Factor=1000037,60,61\n");
  EXPECT_EQ(add_file_exists(W), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(merge_add_file(W), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nAdding \"worktodo.add\" to \"worktodo.txt\".\n");
  // .add first, alone
  EXPECT_EQ(scratch_read(W), "Factor=1000003,60,61\nFactor=1000033,60,61\n");
  EXPECT_FALSE(scratch_exists("worktodo.add"));
  EXPECT_TRUE(scratch_exists("worktodo.add.txt"));
  EXPECT_EQ(add_file_exists(W), 1);

  testing::internal::CaptureStdout();
  EXPECT_EQ(merge_add_file(W), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nAdding \"worktodo.add.txt\" to \"worktodo.txt\".\n");
  EXPECT_EQ(scratch_read(W), "Factor=1000003,60,61\nFactor=1000033,60,61\nFactor=1000037,60,61\n");
  EXPECT_EQ(add_file_exists(W), 0);
}

// The merge puts a line break between the two contents only where the work file lacks one.
TEST_F(worktodo, merge_add_file_edge_cases)
{
  // guards: the last line of the work file and the first added one merged into one line
  scratch_write(W, "Factor=1000003,60,61");
  scratch_write("worktodo.add", "Factor=1000033,60,61\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(merge_add_file(W), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(scratch_read(W), "Factor=1000003,60,61\nFactor=1000033,60,61\n");

  // a missing work file is created by the merge; binary content unchanged
  unlink(W);
  // The zero byte, the line of over 5000 characters and the missing line break at the end must all
  // survive, so the copy can't rely on zero-terminated strings or add an ending of its own.
  std::string big = BINARY_LINE + LONG_COMMENT + "x";
  scratch_write("worktodo.add", big);
  testing::internal::CaptureStdout();
  EXPECT_EQ(merge_add_file(W), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(scratch_read(W), big);
}

// An add file saved with a byte-order mark: the mark never lands inside
// the work file; an empty work file takes it as its own.
TEST_F(worktodo, merge_drops_the_byte_order_mark_of_the_add_file)
{
  scratch_write(W, "Factor=1000003,60,61\n");
  scratch_write("worktodo.add", "\xEF\xBB\xBF"
                                "Factor=66362159,68,69\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(merge_add_file(W), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(scratch_read(W), "Factor=1000003,60,61\nFactor=66362159,68,69\n");

  unlink(W);
  scratch_write("worktodo.add", "\xEF\xBB\xBF"
                                "Factor=66362159,68,69\n");
  uint32_t e = 0, b1 = 0, b2 = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_next_assignment(W, &e, &b1, &b2, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nAdding \"worktodo.add\" to \"worktodo.txt\".\n");
  EXPECT_EQ(e, 66362159u);
  EXPECT_EQ(scratch_read(W), "\xEF\xBB\xBF"
                             "Factor=66362159,68,69\n");
}

// A merge killed after the add file became "worktodo.add.merging": the
// next merge finishes it from the work file as it is now, never from the
// stale temporary file, and adds no line twice.
TEST_F(worktodo, merge_cut_short_is_finished_from_the_current_work_file)
{
  const std::string A = "Factor=1000003,60,61\n", B = "Factor=1000033,60,61 added\n",
                    C = "Factor=1000037,60,61 appended by the manager since\n", D = "Factor=66362159,68,69\n";
  // killed before the temporary file replaced the work file
  scratch_write(W, A + C);
  scratch_write("worktodo.add.merging", B);
  scratch_write("__worktodo__.tmp", A + B); // stale: made before C was appended
  scratch_write("worktodo.add", D);         // and a new add file waits
  testing::internal::CaptureStdout();
  EXPECT_EQ(merge_add_file(W), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(scratch_read(W), A + C + B + D);
  EXPECT_NE(out.find("Completing the merge of \"worktodo.add.merging\" into \"worktodo.txt\"."),
            std::string::npos)
      << out;
  EXPECT_FALSE(scratch_exists("worktodo.add.merging"));
  EXPECT_FALSE(scratch_exists("__worktodo__.tmp"));
  EXPECT_FALSE(scratch_exists("worktodo.add"));

  // killed after the replacement, before "worktodo.add.merging" was deleted
  scratch_write(W, A + B + C);
  scratch_write("worktodo.add.merging", B);
  testing::internal::CaptureStdout();
  EXPECT_EQ(merge_add_file(W), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(scratch_read(W), A + B + C) << "the added lines are in already";
  EXPECT_FALSE(scratch_exists("worktodo.add.merging"));

  // the work file without a final line break, and gone altogether
  scratch_write(W, "Factor=1000003,60,61");
  scratch_write("worktodo.add.merging", B);
  scratch_write("__worktodo__.tmp", "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(merge_add_file(W), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(scratch_read(W), A + B);
  unlink(W);
  scratch_write("worktodo.add.merging", B);
  scratch_write("__worktodo__.tmp", A + B);
  testing::internal::CaptureStdout();
  EXPECT_EQ(merge_add_file(W), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(scratch_read(W), B);
}

// Lock files a korvex of this machine left when it died go at start-up,
// for every file of the work file (it may never open the add file); a
// lock of another program, or of a korvex that runs, stays.
TEST_F(worktodo, stale_lock_files_of_the_work_file_are_recovered)
{
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0); // a process id that no longer runs
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  const std::string dead = std::to_string(child) + " " + host + "\n";
  const std::string alive = std::to_string(getppid()) + " " + host + "\n";
  const char *const korvex_locks[] = {"worktodo.txt.lck", "worktodo.add.lck", "worktodo.add.txt.lck",
                                      "__worktodo__.tmp.lck"};
  for (const char *l : korvex_locks) scratch_write(l, dead);
  scratch_write("other.txt.lck", dead); // no file of this work file
  testing::internal::CaptureStderr();
  workfile_recover_locks(W);
  std::string err = testing::internal::GetCapturedStderr();
  for (const char *l : korvex_locks) {
    EXPECT_FALSE(scratch_exists(l)) << l;
    EXPECT_NE(err.find(std::string("Deleting ") + l + ", left over by korvex process " + std::to_string(child) +
                       ", which no longer runs"),
              std::string::npos)
        << err;
  }
  EXPECT_TRUE(scratch_exists("other.txt.lck"));
  unlink("other.txt.lck");

  for (const std::string &content : {std::string(""), std::string("manager 12\n"), alive}) {
    scratch_write("worktodo.add.lck", content);
    workfile_recover_locks(W);
    EXPECT_EQ(scratch_read("worktodo.add.lck"), content) << "not korvex's, or its owner runs";
  }
  unlink("worktodo.add.lck");
}

// The work file alone has no assignment and would give 2. Result 0 is possible only if the add
// file is merged before the search reads the file.
TEST_F(worktodo, next_assignment_merges_first)
{
  scratch_write(W, "// empty queue\n");
  scratch_write("worktodo.add", "Factor=66362159,68,69\n");
  uint32_t e = 0, b1 = 0, b2 = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_next_assignment(W, &e, &b1, &b2, 1), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, 66362159u);
  EXPECT_EQ(scratch_read(W), "// empty queue\nFactor=66362159,68,69\n");
}

TEST_F(worktodo, failed_merge_disables_add_files)
{
  // the new work file lands on a full disk (the temporary file is
  // /dev/full): the work file and the add file must stay, the merge is not
  // tried again in this run, and the next assignment asked for reports it
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  scratch_write(W, "Factor=1000003,60,61\n");
  ASSERT_EQ(symlink("/dev/full", "__worktodo__.tmp"), 0);
  scratch_write("worktodo.add", "Factor=66362159,68,69\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(merge_add_file(W), 1);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "Error 28 appending \"worktodo.add\" to \"worktodo.txt\"\n");
  EXPECT_NE(
      out.find("ERROR: could not write \"__worktodo__.tmp\" (No space left on device); \"worktodo.add\" stays "
               "for a later merge"),
      std::string::npos)
      << out;
  EXPECT_EQ(scratch_read(W), "Factor=1000003,60,61\n");
  EXPECT_EQ(scratch_read("worktodo.add"), "Factor=66362159,68,69\n");
  struct stat st;
  EXPECT_NE(lstat("__worktodo__.tmp", &st), 0) << "the temporary file is removed";
  EXPECT_EQ(add_file_disabled, 1);
  EXPECT_EQ(add_file_write_failed, 1);
  EXPECT_EQ(add_file_exists(W), 0);
  EXPECT_EQ(merge_add_file(W), 1);
  uint32_t e, b1, b2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_next_assignment(W, &e, &b1, &b2, 1), WORKTODO_MERGE_FAILED);
  testing::internal::GetCapturedStdout();
  add_file_write_failed = 0;
}

} // namespace
