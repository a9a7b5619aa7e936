// The work file through the real binary: warnings and errors of the work
// loop, add-file merge at start, a lock file held by another process, and
// the removal of a finished assignment with its comment block.
//
// A finished stage is made cheap with a checkpoint whose last finished class
// is 4619: the stage then has no class left and ends at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "support/run_korvex.h"

namespace {

const std::string ID = "0123456789ABCDEF0123456789ABCDEF";

// The record of a stage of M4294967291 from 2^58 to 2^59 whose classes are all done.
std::string finished_checkpoint()
{
  char fields[96];
  int n = snprintf(fields, sizeof fields, "4294967291 58 59 4620 korvex 0.13: 4619 0");
  char line[128];
  snprintf(line, sizeof line, "%s %08X\n", fields, checkpoint_crc(fields, (size_t)n));
  return line;
}

// The record of a finished stage of exponent from 2^58 to 2^59.
std::string finished_checkpoint_of(const char *exponent)
{
  std::string c = finished_checkpoint();
  std::string fields = std::string(exponent) + c.substr(c.find(' '), c.size() - c.find(' ') - 10);
  char line[128];
  snprintf(line, sizeof line, "%s %08X\n", fields.c_str(), checkpoint_crc(fields.data(), fields.size()));
  return line;
}

// The record of a stage of exponent from 2^b1 to 2^b2 whose classes are all done.
std::string finished_record(const std::string &exponent, int b1, int b2)
{
  std::string fields = exponent + " " + std::to_string(b1) + " " + std::to_string(b2) +
                       " 4620 korvex 0.13: 4619 0";
  char crc[16];
  snprintf(crc, sizeof crc, " %08X\n", checkpoint_crc(fields.data(), fields.size()));
  return fields + crc;
}

// The stage list of such a stage whose lines are all written.
std::string all_written_list(const std::string &exponent, int b1, int b2)
{
  std::string body = exponent + " " + std::to_string(b1) + " " + std::to_string(b2) + " 4619 0 J []";
  char crc[16];
  snprintf(crc, sizeof crc, " %08X\n", checkpoint_crc(body.data(), body.size()));
  return body + crc;
}

// A process id that no longer runs.
pid_t dead_pid()
{
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

std::string host_name()
{
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  return host;
}

// The reproduction of a rewrite that took another program's line along:
// only blank and comment lines go with a finished assignment.
TEST(workfile_e2e, rewrite_keeps_the_lines_of_other_programs)
{
  run_dir dir;
  dir.write("worktodo.txt",
            "Factor=N/A,60003156,50,51\nPfactor=N/A,1,2,60003157,-1,70,2\nFactor=N/A,60003157,50,51\n");
  dir.write("M60003157.ckp", finished_record("60003157", 50, 51));
  run_result r = run_korvex(dir, {"-d", "11"}, 600);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "no factor for M60003157 from 2^50 to 2^51 [korvex 0.13 cl_mg62_4]")) << r.out;
  EXPECT_EQ(dir.read("worktodo.txt"), "Factor=N/A,60003156,50,51\nPfactor=N/A,1,2,60003157,-1,70,2\n");
}

// At start-up: lock files a dead korvex of this machine left beside every
// shared file go (whether this run opens that file or not), the checkpoint
// of a stage the work file already records goes, and byte-order marks in
// the settings and work files are passed over and kept; a key given twice
// in the settings file keeps its first value with a warning.
TEST(workfile_e2e, start_up_clears_what_a_killed_run_left)
{
  run_dir dir;
  const std::string bom = "\xEF\xBB\xBF";
  dir.write("korvex.ini", bom + "Checkpoints=1\nSieveOnGPU=0\nJSONResults=0\nSieveOnGPU=1\n");
  dir.write("worktodo.txt", bom + "Factor=" + ID + ",4294967291,58,59\n");
  dir.write("M4294967291.ckp", finished_record("4294967291", 58, 59));
  // a stage whose lines are written and that the work file no longer holds
  dir.write("M4294967279.ckp", finished_record("4294967279", 58, 59));
  dir.write("M4294967279.ckp.bu", finished_record("4294967279", 58, 59));
  dir.write("M4294967279.ckp.factors", all_written_list("4294967279", 58, 59));
  // the same for a stage the work file still needs: it stays, and the run
  // only records the stage (its lines were written before the crash)
  dir.write("M4294967291.ckp.factors", all_written_list("4294967291", 58, 59));
  const std::string dead = std::to_string(dead_pid()) + " " + host_name() + "\n";
  const char *const stale[] = {"worktodo.txt.lck",     "worktodo.add.lck", "worktodo.add.txt.lck",
                               "__worktodo__.tmp.lck", "results.txt.lck",  "results.json.txt.lck"};
  for (const char *l : stale) dir.write(l, dead);
  dir.write("other.lck", dead);

  run_result r = run_korvex(dir, {"-d", "11"}, 600);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char *l : stale) {
    EXPECT_FALSE(dir.exists(l)) << l;
    EXPECT_EQ(count_lines_containing(r.err, std::string("Deleting ") + l + ", left over by korvex process"), 1)
        << r.err;
  }
  EXPECT_TRUE(dir.exists("other.lck")) << "a lock file of no file korvex shares";
  EXPECT_TRUE(has_line(r.out,
                       "Removing the checkpoint of M4294967279 from 2^58 to 2^59: its results are written "
                       "and \"worktodo.txt\" records it."))
      << r.out;
  for (const char *f : {"M4294967279.ckp", "M4294967279.ckp.bu", "M4294967279.ckp.factors", "M4294967291.ckp"})
    EXPECT_FALSE(dir.exists(f)) << f;
  EXPECT_TRUE(has_line(r.out,
                       "WARNING: SieveOnGPU is given more than once in the settings file, in lines 2 and 4; "
                       "the value of line 2 is used."))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "  SieveOnGPU                no")) << r.out;
  EXPECT_TRUE(has_line(r.out, "  Checkpoints               enabled") ||
              r.out.find("Checkpoints") != std::string::npos)
      << r.out;
  EXPECT_TRUE(has_line(r.out, "no factor for M4294967291 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4]")) << r.out;
  EXPECT_EQ(dir.read("worktodo.txt"), bom) << "the byte-order mark stays";
}

// A directory (or an unreadable file) named like the work file is a fault
// to be told, not an empty queue.
TEST(workfile_e2e, work_file_that_is_a_directory)
{
  run_dir dir;
  ASSERT_EQ(mkdir(dir.file("worktodo.txt").c_str(), 0700), 0);
  run_result r = run_korvex(dir, {"-d", "11"}, 600);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "ERROR: the work file \"worktodo.txt\" is a directory, not a file")) << r.out;
  EXPECT_TRUE(has_line(r.out, "ERROR: korvex stops: the work file \"worktodo.txt\" cannot be read.")) << r.out;
}

// Two korvex started in different directories never work one work file:
// the instance lock is taken beside the work file's real path too.
TEST(workfile_e2e, one_korvex_per_work_file_whatever_the_path)
{
  run_dir dir;
  ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0700), 0);
  dir.write("shared/worktodo.txt", "Factor=4294967291,58,59\n");
  dir.write("M4294967291.ckp", finished_record("4294967291", 58, 59));
  // another korvex works in "shared" (the test holds its lock)
  int fd = open(dir.file("shared/korvex.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(write(fd, "4242\n", 5), 5);
  for (const char *how : {"setting", "symbolic link"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "setting") {
      dir.write("korvex.ini", "WorkFile=shared/worktodo.txt\n");
    } else {
      dir.write("korvex.ini", "Verbosity=1\n");
      ASSERT_EQ(symlink("shared/worktodo.txt", dir.file("worktodo.txt").c_str()), 0);
    }
    run_result r = run_korvex(dir, {"-d", "11"}, 600);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const std::string name = std::string(how) == "setting" ? "shared/worktodo.txt" : "worktodo.txt";
    EXPECT_NE(
        r.out.find("ERROR: another korvex (process 4242) is already running on the work file \"" + name + "\""),
        std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("got assignment"), std::string::npos) << r.out;
  }
  close(fd);
  run_result r = run_korvex(dir, {"-d", "11"}, 600);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(dir.read("shared/worktodo.txt"), "");
  EXPECT_TRUE(dir.exists("shared/korvex.lock"));
}

TEST(workfile_e2e, missing_work_file)
{
  run_dir dir;
  run_result r = run_korvex(dir, {"-d", "11"}, 600);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "Can't open workfile worktodo.txt")) << r.out;
  EXPECT_TRUE(has_line(r.out, "ERROR: get_next_assignment(): can't open \"worktodo.txt\"")) << r.out;
  EXPECT_FALSE(dir.exists("worktodo.txt"));
  EXPECT_FALSE(dir.exists("worktodo.txt.lck"));
}

TEST(workfile_e2e, assignments_taken_in_order_and_removed_with_their_blocks)
{
  run_dir dir;
  dir.write("worktodo.txt", "Factor=999999,60,61\n"
                            "Factor=abc\n"
                            "\n"
                            "// block\n"
                            "Factor=" +
                                ID +
                                ",M4294967291,58,59 server note\n"
                                "// after\n");
  dir.write("worktodo.add", "Factor=4294967279,58,59\n");
  dir.write("M4294967291.ckp", finished_checkpoint_of("4294967291"));
  dir.write("M4294967279.ckp", finished_checkpoint_of("4294967279"));
  run_result r = run_korvex(dir, {"-d", "11"}, 600);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const char *const lines[] = {
      "Adding \"worktodo.add\" to \"worktodo.txt\".",
      "WARNING: exponents < 1000000 are not supported!",
      "         Ignoring TF M999999 from 2^60 to 2^61!",
      "WARNING: ignoring line 1 in \"worktodo.txt\"! Reason: invalid data",
      "WARNING: ignoring line 2 in \"worktodo.txt\"! Reason: invalid format",
      "no factor for M4294967291 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4]",
      "no factor for M4294967279 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4]",
      "The work file \"worktodo.txt\" holds no more assignments to work on.",
  };
  for (const char *line : lines) EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
  // the first finished assignment took the blank and comment lines 3 to 5
  // (behind the malformed line above them, which stays like the rejected
  // one); the merged one took "// after"
  EXPECT_EQ(dir.read("worktodo.txt"), "Factor=999999,60,61\nFactor=abc\n");
  EXPECT_FALSE(dir.exists("worktodo.add"));
  EXPECT_FALSE(dir.exists("worktodo.txt.lck"));
  EXPECT_FALSE(dir.exists("__worktodo__.tmp"));
  EXPECT_FALSE(dir.exists("M4294967291.ckp"));
  EXPECT_FALSE(dir.exists("M4294967279.ckp"));
}

TEST(workfile_e2e, waits_for_a_lock_held_by_another_program)
{
  run_dir dir;
  dir.write("worktodo.txt", "Factor=4294967291,58,59\n");
  dir.write("M4294967291.ckp", finished_checkpoint());
  dir.write("worktodo.txt.lck", "");
  korvex_process p = start_korvex(dir, {"-d", "11"});
  // the other program gives its lock up once korvex is waiting for it
  bool seen_wait = false;
  for (int i = 0; i < 1200 && !seen_wait; ++i) {
    usleep(100000);
    FILE *f = fopen(p.err_path.c_str(), "r");
    if (f != nullptr) {
      char buf[512];
      while (fgets(buf, sizeof buf, f) != nullptr)
        if (std::string(buf) == "worktodo.txt.lck already exists, waiting ...\n") seen_wait = true;
      fclose(f);
    }
  }
  EXPECT_TRUE(seen_wait);
  usleep(500000);
  dir.remove("worktodo.txt.lck");
  run_result r = wait_korvex(p, 600);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(count_lines_containing(r.err, "already exists, waiting ..."), 1) << r.err;
  EXPECT_TRUE(has_line(r.out, "Locked worktodo.txt")) << r.out;
  EXPECT_TRUE(has_line(r.out, "no factor for M4294967291 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4]")) << r.out;
  EXPECT_EQ(dir.read("worktodo.txt"), "");
  EXPECT_FALSE(dir.exists("worktodo.txt.lck"));
}

} // namespace
