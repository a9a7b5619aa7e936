// Faults of the file system, end to end: the results file on a full file
// system, a read-only work-file folder together with checkpoint files that
// cannot be created, and a work file replaced by another program while a
// stage runs.  Each shows that no result line and no assignment is lost.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "hardening_e2e.h"

namespace {

// Guards: a result line lost when its append fails (it must reach the
// console with the "not saved" note); a partial line in the results file,
// whose cut factor would read as another number; a stage counted as done
// (its assignment removed) although its lines are not in the results file.
TEST(HardeningFsE2E, ResultsFileOnFullFileSystemKeepsTheStageForTheNextStart)
{
  run_dir dir;
  hardening_tmpfs full(dir.file("full"), "size=64k");
  if (!full.mounted) GTEST_SKIP() << full.why;
  // earlier results fill one page but for less than a factor line, so that
  // the new lines would fit only in part
  std::string earlier;
  while (earlier.size() < 4030) earlier += "no factor for M1000003 from 2^60 to 2^61 [korvex 0.13 cl_mg62_4]\n";
  ASSERT_LT(earlier.size(), 4096u);
  dir.write("full/results.txt", earlier);
  full.fill("filler");
  dir.write("korvex.ini", std::string(HARDENING_SETTINGS) + "ResultsFile=full/results.txt\n");
  dir.write("worktodo.txt", HARDENING_ASSIGNMENT);

  run_result r = run_korvex(dir, {"-d", "11"}, 900);
  ASSERT_FALSE(r.timed_out) << hardening_summary(r);
  EXPECT_EQ(r.exit_code, 6) << hardening_summary(r);
  EXPECT_TRUE(has_line(r.out, HARDENING_FACTOR_LINE)) << hardening_summary(r);
  EXPECT_EQ(count_lines_containing(r.out,
                                   "ERROR: Cannot write to full/results.txt (No space left on device), the "
                                   "following is not saved there:"),
            1)
      << hardening_summary(r);
  // the line that did not reach the file, in the results-file form
  EXPECT_EQ(count_lines_containing(r.out, std::string(HARDENING_FACTOR_LINE) + " [TF:58:59*:"), 1)
      << hardening_summary(r);
  EXPECT_EQ(dir.read("full/results.txt"), earlier) << "a partial line stayed in the results file";
  EXPECT_FALSE(dir.exists("full/results.txt.lck"));
  EXPECT_EQ(dir.read("worktodo.txt"), HARDENING_ASSIGNMENT) << "the unsaved stage keeps its assignment";

  // with room again, the next start writes the lines once and finishes
  dir.remove("full/filler");
  r = run_korvex(dir, {"-d", "11"}, 900);
  EXPECT_EQ(r.exit_code, 0) << hardening_summary(r);
  const std::string results = dir.read("full/results.txt");
  EXPECT_EQ(results.substr(0, earlier.size()), earlier);
  EXPECT_EQ(count_lines_containing(results, HARDENING_FACTOR_LINE), 1) << results;
  EXPECT_EQ(count_lines_containing(results, HARDENING_STAGE_LINE), 1) << results;
  EXPECT_EQ(dir.read("worktodo.txt"), "");
}

// A stage whose result line cannot be written keeps its assignment:
// results.txt read-only, or a link to /dev/full.  Exit code 6; once the
// file can be written, the next start writes the missing lines once.
TEST(HardeningFsE2E, UnwritableResultsFileStopsWithExitCodeSix)
{
  for (int variant = 0; variant < 2; ++variant) {
    if (variant == 0 && getuid() == 0) continue; // root writes read-only files anyway (/dev/full still runs)
    if (variant == 1 && access("/dev/full", W_OK) != 0) continue;
    SCOPED_TRACE(variant == 0 ? "read-only results.txt" : "results.txt linked to /dev/full");
    run_dir dir;
    dir.write("korvex.ini", std::string("JSONResults=1\n") + HARDENING_SETTINGS);
    dir.write("worktodo.txt", HARDENING_ASSIGNMENT);
    if (variant == 0) {
      dir.write("results.txt", "");
      chmod(dir.file("results.txt").c_str(), 0444);
    } else {
      ASSERT_EQ(symlink("/dev/full", dir.file("results.txt").c_str()), 0);
    }
    run_result r = run_korvex(dir, {"-d", "11"}, 900);
    EXPECT_EQ(r.exit_code, 6) << hardening_summary(r);
    EXPECT_NE(r.out.find("ERROR: Cannot write to results.txt ("), std::string::npos) << hardening_summary(r);
    EXPECT_EQ(dir.read("worktodo.txt"), HARDENING_ASSIGNMENT);
    dir.remove("results.txt");
    r = run_korvex(dir, {"-d", "11"}, 900);
    EXPECT_EQ(r.exit_code, 0) << hardening_summary(r);
    const std::string results = dir.read("results.txt");
    EXPECT_EQ(count_lines_containing(results, HARDENING_FACTOR_LINE), 1) << results;
    EXPECT_EQ(count_lines_containing(results, HARDENING_STAGE_LINE), 1) << results;
    EXPECT_EQ(split_lines(dir.read("results.json.txt")).size(), 1u);
    EXPECT_EQ(dir.read("worktodo.txt"), "");
  }
}

// The work file lies in a folder that cannot be written (a read-only mount
// as root, mode 0555 otherwise) and the checkpoint files cannot be created.
// Guards: a stage that goes on (and writes its lines) without the
// checkpoint that keeps a restart from writing them again; a work file
// deleted before the new one could take its place (the assignment would
// be lost); going on after the rewrite failed (exit code 6 then).
TEST(HardeningFsE2E, ReadOnlyWorkFolderAndUnwritableCheckpointsKeepTheAssignment)
{
  run_dir dir;
  hardening_tmpfs ro(dir.file("ro"), "size=64k");
  if (!ro.mounted) mkdir(dir.file("ro").c_str(), 0700);
  dir.write("ro/worktodo.txt", HARDENING_ASSIGNMENT);
  if (ro.mounted)
    ASSERT_TRUE(ro.make_read_only());
  else
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
  ASSERT_EQ(mkdir(dir.file("M" HARDENING_EXPONENT ".ckp.write").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("M" HARDENING_EXPONENT ".ckp.factors.write").c_str(), 0700), 0);
  // a checkpoint after every second class (the first line of a key wins)
  dir.write("korvex.ini", std::string("Checkpoints=2\nWorkFile=ro/worktodo.txt\n") + HARDENING_SETTINGS);

  // the first checkpoint cannot be written: korvex stops before any result line
  run_result r = run_korvex(dir, {"-d", "11"}, 900);
  ASSERT_FALSE(r.timed_out) << hardening_summary(r);
  EXPECT_EQ(r.exit_code, 6) << hardening_summary(r);
  EXPECT_TRUE(has_line(r.out, "ERROR: could not create checkpoint file \"M" HARDENING_EXPONENT
                              ".ckp.factors.write\" (Is a directory)"))
      << hardening_summary(r);
  EXPECT_FALSE(dir.exists("results.txt")) << dir.read("results.txt");
  EXPECT_EQ(dir.read("ro/worktodo.txt"), HARDENING_ASSIGNMENT);

  // with the checkpoints writable, the stage's lines are written once; the
  // temporary file goes beside the work file, in the read-only folder
  rmdir(dir.file("M" HARDENING_EXPONENT ".ckp.write").c_str());
  rmdir(dir.file("M" HARDENING_EXPONENT ".ckp.factors.write").c_str());
  r = run_korvex(dir, {"-d", "11"}, 900);
  ASSERT_FALSE(r.timed_out) << hardening_summary(r);
  EXPECT_EQ(r.exit_code, 6) << hardening_summary(r);
  EXPECT_NE(r.err.find("Cannot open lockfile"), std::string::npos) << hardening_summary(r);
  const std::string results = dir.read("results.txt");
  EXPECT_EQ(count_lines_containing(results, HARDENING_FACTOR_LINE), 1) << results;
  EXPECT_EQ(count_lines_containing(results, HARDENING_STAGE_LINE), 1) << results;
  EXPECT_TRUE(
      has_line(r.out, "ERROR: clear_assignment() / modify_assignment(): can't open \"__worktodo__.tmp\""))
      << hardening_summary(r);
  EXPECT_EQ(dir.read("ro/worktodo.txt"), HARDENING_ASSIGNMENT) << "the work file must stay whole";
  chmod(dir.file("ro").c_str(), 0700);
}

// Every step-th failing file step (the long suite takes every one).
TEST(HardeningFsE2E, EveryFifthFailingFileStepThenARestartEndsAsAnUninterruptedRun)
{
  hardening_enospc_sweep(5);
}

// Guards: a checkpoint that fails on a full disk while the results files
// still take their lines (the stage's lines written, the stage run and
// written again at the next start).
TEST(HardeningFsE2E, DiskFilledDuringAStageStopsAtTheCheckpoint) { hardening_disk_filled_during_stage(false); }

// Another program replaces the work file (write a new file, rename it over
// the old) while korvex waits for the results lock at its factor: the
// assignment was taken back.  Guards: the other program's work overwritten
// by korvex's rewrite; korvex stopping instead of going on with the other
// program's assignments.
TEST(HardeningFsE2E, WorkFileReplacedDuringStageStaysAsTheOtherProgramWroteIt)
{
  run_dir dir;
  korvex_process p;
  std::string why;
  ASSERT_TRUE(hardening_start_behind_lock(dir, "results.txt.lck", &p, &why)) << why;
  const std::string replaced = "// handed out by the server\nFactor=" HARDENING_EXPONENT ",57,59\n";
  dir.write("worktodo.new", replaced);
  ASSERT_EQ(rename(dir.file("worktodo.new").c_str(), dir.file("worktodo.txt").c_str()), 0);
  dir.remove("results.txt.lck");

  run_result r = wait_korvex(p, 900);
  ASSERT_FALSE(r.timed_out) << hardening_summary(r);
  EXPECT_EQ(r.exit_code, 0) << hardening_summary(r);
  const std::string results = dir.read("results.txt");
  EXPECT_EQ(count_lines_containing(results, HARDENING_FACTOR_LINE " [TF:58:59"), 1) << results;
  EXPECT_EQ(count_lines_containing(results, HARDENING_STAGE_LINE), 1) << results;
  EXPECT_TRUE(has_line(r.out,
                       "M" HARDENING_EXPONENT " from 2^58 to 2^59 is no longer in \"worktodo.txt\": another "
                       "program changed or removed its line."))
      << hardening_summary(r);
  // the other program's line runs next, and is removed as korvex's own
  EXPECT_EQ(count_lines_containing(results, HARDENING_FACTOR_LINE " [TF:57:59"), 1) << results;
  EXPECT_EQ(count_lines_containing(results, "found 1 factor for M" HARDENING_EXPONENT " from 2^57 to 2^59"), 1)
      << results;
  EXPECT_EQ(dir.read("worktodo.txt"), "// handed out by the server\n");
  EXPECT_FALSE(dir.exists("__worktodo__.tmp"));
  EXPECT_FALSE(dir.exists("M" HARDENING_EXPONENT ".ckp"));
}

} // namespace
