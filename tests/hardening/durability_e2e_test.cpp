// Durability at start-up and in the shared files, end to end: one korvex
// per directory, lock files left by a korvex that died, text settings too
// long for their fields, a work file that is a symbolic link, forged
// checkpoints, and a work-file rewrite on a full file system.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "checkpoint/checkpoint.h"
#include "hardening_e2e.h"

namespace {

// A process id that no process has (a child that has ended and was reaped).
long dead_pid(void)
{
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return (long)child;
}

std::string host_name(void)
{
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  return host;
}

// "<text> <CRC>\n" as the checkpoint files carry it.
std::string with_crc(const std::string &text)
{
  char crc[16];
  snprintf(crc, sizeof crc, " %08X\n", checkpoint_crc(text.data(), text.size()));
  return text + crc;
}

void expect_stage_written_once(const run_dir &dir)
{
  const std::string results = dir.read("results.txt");
  EXPECT_EQ(count_lines_containing(results, HARDENING_FACTOR_LINE), 1) << results;
  EXPECT_EQ(count_lines_containing(results, HARDENING_STAGE_LINE), 1) << results;
}

} // namespace

// Guards: two processes working on the same assignment (lines twice, the
// second resuming from the first one's checkpoint).
TEST(DurabilityE2E, SecondInstanceInTheSameDirectoryEndsAtOnce)
{
  run_dir dir;
  korvex_process first;
  std::string why;
  // the first korvex waits for another program's lock on the work file
  ASSERT_TRUE(hardening_start_behind_lock(dir, "worktodo.txt.lck", &first, &why)) << why;
  run_result second = run_korvex(dir, {"-d", "11"}, 60);
  EXPECT_EQ(second.exit_code, 1) << hardening_summary(second);
  EXPECT_NE(second.out.find("ERROR: another korvex (process " + std::to_string(first.pid) +
                            ") is already running in this directory; it holds \"korvex.lock\"."),
            std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find("selftest"), std::string::npos) << "the second one must stop before any work";
  dir.remove("worktodo.txt.lck");
  run_result r = wait_korvex(first, 900);
  EXPECT_EQ(r.exit_code, 0) << hardening_summary(r);
  expect_stage_written_once(dir);
  // the lock dies with its process: a new run starts normally
  dir.write("worktodo.txt", HARDENING_ASSIGNMENT);
  r = run_korvex(dir, {"-d", "11"}, 900);
  EXPECT_EQ(r.exit_code, 0) << hardening_summary(r);
}

// Lock files left by a korvex of this host that was killed are deleted
// with a message; the stage then runs normally.  (An empty lock file,
// another program's, keeps its wait: HardeningLockE2E.)
TEST(DurabilityE2E, LockFilesOfADeadKorvexAreDeleted)
{
  run_dir dir;
  dir.write("korvex.ini", HARDENING_SETTINGS);
  dir.write("worktodo.txt", HARDENING_ASSIGNMENT);
  const std::string owner = std::to_string(dead_pid()) + " " + host_name() + "\n";
  for (const char *lock : {"worktodo.txt.lck", "results.txt.lck", "__worktodo__.tmp.lck"})
    dir.write(lock, owner);
  run_result r = run_korvex(dir, {"-d", "11"}, 900);
  EXPECT_EQ(r.exit_code, 0) << hardening_summary(r);
  for (const char *lock : {"worktodo.txt.lck", "results.txt.lck", "__worktodo__.tmp.lck"}) {
    EXPECT_NE(r.err.find(std::string("Deleting ") + lock + ", left over by korvex process"), std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.exists(lock));
  }
  expect_stage_written_once(dir);
  EXPECT_EQ(dir.read("worktodo.txt"), "");
}

// Guards: a file name cut to its field, which names another file.
TEST(DurabilityE2E, TextSettingTooLongForItsFieldStopsAtStartUp)
{
  const struct {
    const char *key;
    size_t chars; // one more than the field holds
  } cases[] = {{"WorkFile", 50}, {"ResultsFile", 50},     {"JSONResultsFile", 50},
               {"V5UserID", 50}, {"ProgressFormat", 250}, {"OCLCompileOptions", 150}};
  for (const auto &c : cases) {
    run_dir dir;
    dir.write("korvex.ini", std::string(HARDENING_SETTINGS) + c.key + "=" + std::string(c.chars, 'a') + "\n");
    dir.write("worktodo.txt", HARDENING_ASSIGNMENT);
    run_result r = run_korvex(dir, {"-d", "11"}, 120);
    EXPECT_EQ(r.exit_code, 1) << c.key << "\n" << hardening_summary(r);
    EXPECT_NE(r.out.find(std::string("ERROR: the value of ") + c.key + " in \"korvex.ini\" is longer than " +
                         std::to_string(c.chars - 1) + " characters"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(dir.exists("results.txt")) << c.key;
  }
}

// The work file is a link into another folder that another program shares:
// korvex rewrites the link's target, the link stays.
TEST(DurabilityE2E, SymlinkedWorkFileRewritesTheLinksTarget)
{
  run_dir dir;
  ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0700), 0);
  dir.write("shared/queue.txt", std::string("// from the server\n") + HARDENING_ASSIGNMENT + "// next batch\n");
  ASSERT_EQ(symlink("shared/queue.txt", dir.file("worktodo.txt").c_str()), 0);
  dir.write("korvex.ini", HARDENING_SETTINGS);
  run_result r = run_korvex(dir, {"-d", "11"}, 900);
  EXPECT_EQ(r.exit_code, 0) << hardening_summary(r);
  struct stat st;
  ASSERT_EQ(lstat(dir.file("worktodo.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a plain file";
  EXPECT_EQ(dir.read("shared/queue.txt"), "// from the server\n// next batch\n");
  EXPECT_FALSE(dir.exists("__worktodo__.tmp"));
  EXPECT_FALSE(dir.exists("shared/__worktodo__.tmp"));
  expect_stage_written_once(dir);
}

// Forged checkpoints with valid CRCs: a factor count at the top of int
// (which overflowed when the stage's factors were added), and a factor
// list whose entry is no factor.  Each is refused with its message; the
// stage runs anew and its lines are written once.
TEST(DurabilityE2E, ForgedCheckpointsAreRefused)
{
  const struct {
    const char *why;
    std::string record, list, message;
  } cases[] = {
      {"count 2147483647", with_crc("18235501 58 59 4620 korvex 0.13-Win: 20 2147483647"), "",
       "Cannot use checkpoint file \"M18235501.ckp\": Bad content"},
      {"list entry not a factor", with_crc("18235501 58 59 4620 korvex 0.13-Win: 100 1"),
       with_crc("18235501 58 59 100 1 R [392569969513211353]"),
       "WARNING, ignoring the factor list \"M18235501.ckp.factors\": \"392569969513211353\" is not a factor of "
       "M18235501"},
      {"list entry not decimal", with_crc("18235501 58 59 4620 korvex 0.13-Win: 100 1"),
       with_crc("18235501 58 59 [0x1234]"), "is not a factor of M18235501"},
      {"count without a list", with_crc("18235501 58 59 4620 korvex 0.13-Win: 100 1"), "",
       "does not name it: starting the stage anew"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    run_dir dir;
    dir.write("korvex.ini", std::string("JSONResults=1\n") + HARDENING_SETTINGS);
    dir.write("worktodo.txt", HARDENING_ASSIGNMENT);
    dir.write("M18235501.ckp", c.record);
    if (!c.list.empty()) dir.write("M18235501.ckp.factors", c.list);
    run_result r = run_korvex(dir, {"-d", "11"}, 900);
    EXPECT_EQ(r.exit_code, 0) << hardening_summary(r);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    expect_stage_written_once(dir);
    const std::string json = dir.read("results.json.txt");
    EXPECT_NE(json.find("\"factors\":[\"" HARDENING_FACTOR "\"]"), std::string::npos) << json;
    EXPECT_EQ(dir.read("worktodo.txt"), "");
  }
}

// The work file on a full file system: the rewrite after the stage fails,
// korvex says why, removes its temporary file and stops with exit code 6;
// the work file and the stage's checkpoint stay, and once there is room the
// next start records the stage without writing its lines again.
TEST(DurabilityE2E, WorkFileRewriteOnAFullDiskKeepsTheStage)
{
  run_dir dir;
  hardening_tmpfs full(dir.file("full"), "size=64k");
  if (!full.mounted) GTEST_SKIP() << full.why;
  const std::string work = "// " + std::string(2000, 'c') + "\n" + HARDENING_ASSIGNMENT;
  dir.write("full/worktodo.txt", work);
  full.fill("filler");
  dir.write("korvex.ini", std::string("JSONResults=1\n") + HARDENING_SETTINGS + "WorkFile=full/worktodo.txt\n");
  run_result r = run_korvex(dir, {"-d", "11"}, 900);
  EXPECT_EQ(r.exit_code, 6) << hardening_summary(r);
  EXPECT_NE(r.out.find("ERROR: could not write \"full/__worktodo__.tmp\" completely (No space left on device)"),
            std::string::npos)
      << hardening_summary(r);
  EXPECT_NE(r.out.find("ERROR: clear_assignment() / modify_assignment(): could not write the new"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(dir.exists("full/__worktodo__.tmp"));
  EXPECT_EQ(dir.read("full/worktodo.txt"), work);
  expect_stage_written_once(dir);

  dir.remove("full/filler");
  r = run_korvex(dir, {"-d", "11"}, 900);
  EXPECT_EQ(r.exit_code, 0) << hardening_summary(r);
  EXPECT_EQ(dir.read("full/worktodo.txt"), "// " + std::string(2000, 'c') + "\n");
  expect_stage_written_once(dir);
  EXPECT_EQ(split_lines(dir.read("results.json.txt")).size(), 1u);
}
