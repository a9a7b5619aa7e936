// The assignment identifier as an assignment manager writes it: a line
// registered while korvex works on it gives the stage's result lines the new
// identifier, and an identifier of the wrong form is reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>

#include "support/run_korvex.h"

namespace {

const char *const NEW_ID = "0123456789ABCDEF0123456789ABCDEF";
const char *const SETTINGS = "GridSize=0\nCheckpoints=0\nProgressHeader=\nProgressFormat=progress %C\n";

struct registration_case {
  const char *line_as_read;    // the line when korvex takes the assignment
  const char *line_registered; // the manager's rewrite of it
};

// What an assignment manager does: take the work file's lock file, rewrite
// the file, remove the lock file.  false when the lock was held.
bool manager_rewrite(const run_dir &dir, const std::string &content)
{
  const std::string lock = dir.file("worktodo.txt.lck");
  int fd = open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  if (fd < 0) return false;
  dir.write("worktodo.txt", content);
  close(fd);
  unlink(lock.c_str());
  return true;
}

} // namespace

TEST(AssignmentIdE2E, LineRegisteredDuringTheStageGivesItsResultLinesTheNewId)
{
  const registration_case cases[] = {
      {"Factor=N/A,60008017,58,59\n", "Factor=0123456789ABCDEF0123456789ABCDEF,60008017,58,59\n"},
      {"Factor=60008017,58,59 from the queue\n",
       "Factor=0123456789ABCDEF0123456789ABCDEF,60008017,58,59 from the queue\n"},
  };
  for (const registration_case &c : cases) {
    SCOPED_TRACE(c.line_as_read);
    run_dir dir;
    dir.write("worktodo.txt", c.line_as_read);
    dir.write("korvex.ini", SETTINGS);
    korvex_process p = start_korvex(dir, {"-d", "11"});
    time_t give_up = time(nullptr) + 900;
    while (count_lines_containing(korvex_output_so_far(p), "progress ") < 2 && time(nullptr) < give_up)
      usleep(20000);
    // Frozen between two of its 960 classes, korvex cannot have reached the
    // end of the stage; the manager registers the line meanwhile.
    ASSERT_EQ(kill(p.pid, SIGSTOP), 0);
    usleep(50000);
    const bool stage_open = count_lines_containing(korvex_output_so_far(p), "for M60008017") == 0;
    const bool rewritten = stage_open && manager_rewrite(dir, c.line_registered);
    ASSERT_EQ(kill(p.pid, SIGCONT), 0);
    run_result r = wait_korvex(p, 1200);
    ASSERT_TRUE(stage_open) << "the stage ended before the manager could act";
    ASSERT_TRUE(rewritten) << "the work file's lock was held";
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    std::vector<std::string> results = split_lines(dir.read("results.txt"));
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), std::string("found 1 factor for M60008017 from 2^58 to 2^59 "
                                          "[korvex 0.13 cl_mg62_4], AID: ") +
                                  NEW_ID);
    const std::string json = dir.read("results.json.txt");
    EXPECT_NE(json.find(std::string("\"aid\":\"") + NEW_ID + "\""), std::string::npos) << json;
    EXPECT_EQ(dir.read("worktodo.txt"), "") << "the registered line is the one removed";
  }
}

TEST(AssignmentIdE2E, IdentifierOfTheWrongFormIsReportedAndTheLineRuns)
{
  run_dir dir;
  dir.write("worktodo.txt", "Factor=0123456789ABCDEF0123456789ABCDE,60008017,58,59\n"   // 31 digits
                            "Factor=0123456789ABCDEF0123456789ABCDEF0,60008017,58,59\n" // 33 digits
                            "Factor=ticket-17,60008017,58,59\n"
                            "Factor=N/A,60008017,58,59\n");
  dir.write("korvex.ini", SETTINGS);
  run_result r = run_korvex(dir, {"-d", "11"}, 1200);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const char *const ids[] = {"0123456789ABCDEF0123456789ABCDE", "0123456789ABCDEF0123456789ABCDEF0",
                             "ticket-17"};
  for (const char *id : ids) {
    // Each line is the first of the file when it is taken.
    EXPECT_TRUE(
        has_line(r.out, std::string("WARNING: line 1 in \"worktodo.txt\": the assignment identifier \"") + id +
                            "\" is not 32 hexadecimal"))
        << id << "\n"
        << r.out;
  }
  EXPECT_EQ(count_lines_containing(r.out, "is not 32 hexadecimal"), 3) << "\"N/A\" is no identifier yet";
  EXPECT_EQ(count_lines_containing(dir.read("results.txt"), "found 1 factor for M60008017"), 4)
      << "every line ran";
  EXPECT_EQ(count_lines_containing(dir.read("results.txt"), "AID:"), 0);
  EXPECT_EQ(dir.read("results.json.txt").find("\"aid\""), std::string::npos);
}
