// Factor lines and stage result lines on the console and the texts the
// stage driver appends to the results file, per run mode, print mode, user
// prefix, marker and time stamp; the append itself under its lock file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <sys/stat.h>
#include <vector>

#include "output/result_lines.h"
#include "output/results_file.h"
#include "result_fixture.h"
#include "workfile/file_lock.h"

namespace {

// Text written to stdout and stderr while one captured call ran, kept apart so that a test can
// demand an exact stdout match.
struct printed {
  std::string out, err;
};

// Runs f with both streams redirected and hands back what it wrote. The redirection is gtest's own
// and works on the file descriptors, so printf output is caught as well as stream output. gtest
// allows one active capture per stream, so f must not call capture itself, and whatever f returns
// is dropped.
template <typename F> printed capture(F f)
{
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  printed p;
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

using ResultLines = scratch_dir_test;

// Counts the marker anywhere in the text, not just at the start of a line. Each search resumes one
// character after the last hit, so "ERROR: a\nERROR: b" gives 2 and a text without the marker
// gives 0.
int count_errors(const std::string &text)
{
  int n = 0;
  for (size_t at = text.find("ERROR: "); at != std::string::npos; at = text.find("ERROR: ", at + 1)) n++;
  return n;
}

const char *const TAG = "korvex 0.13 cl_barrett15_69_4";

// Appends text to the results file as the stage driver does (one append
// under the file's lock); the return value of results_end.
int append_results(const mystuff_t &ms, const std::string &text)
{
  results_append a = results_begin(ms.results_file);
  results_write(&a, text, true);
  return results_end(&a);
}

// The results-file text of factor number index of a class, as the stage
// driver appends it: factor index alone (index below 10), or the line of
// the index - 10 factors not shown (index 10 or more, the class's count).
std::string factor_file_text(mystuff_t &ms, int index, const char *factor)
{
  return index < 10 ? factor_lines_text(&ms, {factor}, 1) : factor_lines_text(&ms, {}, index);
}

// One row of FactorLines: set edits a fresh stage_state(), index goes to print_factor_line, and
// console and file are the complete expected outputs. They are separate because the prefix, the
// bit range and the tag appear in the file alone.
struct factor_case {
  std::function<void(mystuff_t &)> set;
  int index;
  std::string console;
  std::string file;
  const char *why;
};

// For rows that test the unchanged stage_state().
void none(mystuff_t &) {}

TEST_F(ResultLines, FactorLines)
{
  const std::string F = "M66362159 has a factor: 147573952589676412927";
  const std::string FILE_TAIL = std::string(" [TF:68:69:") + TAG + "]\n";
  const factor_case cases[] = {
      {none, 0, F + "\n", F + FILE_TAIL, "plain factor line"},
      {[](mystuff_t &m) { std::strcpy(m.v5_user_id, "alice"); }, 0, F + "\n", "UID: alice/, " + F + FILE_TAIL,
       "one identifier is enough for factor lines; prefix only in the file"},
      {[](mystuff_t &m) { std::strcpy(m.computer_id, "box1"); }, 0, F + "\n", "UID: /box1, " + F + FILE_TAIL,
       "computer id alone"},
      {[](mystuff_t &m) {
         std::strcpy(m.v5_user_id, "alice");
         std::strcpy(m.computer_id, "box1");
       },
       3, F + "\n", "UID: alice/box1, " + F + FILE_TAIL, "both identifiers"},
      {[](mystuff_t &m) {
         m.stop_after_factor = 2;
         m.classes_done = 100;
       },
       0, F + "\n", F + std::string(" [TF:68:69*:") + TAG + "]\n",
       "StopAfterFactor 2 before the last class: marker"},
      {[](mystuff_t &m) {
         m.stop_after_factor = 2;
         m.classes_done = 960;
       },
       0, F + "\n", F + FILE_TAIL, "StopAfterFactor 2 in the last class: no marker"},
      {[](mystuff_t &m) {
         m.stop_after_factor = 1;
         m.classes_done = 100;
       },
       0, F + "\n", F + FILE_TAIL, "StopAfterFactor 1 never marks"},
      {[](mystuff_t &m) { m.print_mode = 1; }, 0, "\n" + F + "\n", F + FILE_TAIL,
       "compact mode: first factor of a class ends the progress line first"},
      {[](mystuff_t &m) { m.print_mode = 1; }, 1, F + "\n", F + FILE_TAIL, "compact mode: later factors not"},
      {none, 12, "M66362159: 2 additional factors not shown\n", "M66362159: 2 additional factors not shown\n",
       "count 12: two not shown"},
      {none, 10, "M66362159: 0 additional factors not shown\n", "M66362159: 0 additional factors not shown\n",
       "count exactly 10: the line with 0"},
      {[](mystuff_t &m) { std::strcpy(m.v5_user_id, "alice"); }, 11,
       "M66362159: 1 additional factors not shown\n", "UID: alice/, M66362159: 1 additional factors not shown\n",
       "prefix on the additional-factors line"},
  };
  for (const auto &c : cases) {
    mystuff_t ms = stage_state();
    c.set(ms);
    const char *factor = c.index < 10 ? "147573952589676412927" : nullptr;
    printed p = capture([&] { print_factor_console(&ms, c.index, factor); });
    EXPECT_EQ(p.out, c.console) << c.why;
    EXPECT_EQ(factor_file_text(ms, c.index, factor), c.file) << c.why;
  }
}

// The console lines per run mode (the results file is written in normal
// work only, by the stage driver: the end-to-end tests check it).
TEST_F(ResultLines, RunModes)
{
  struct row {
    int run_mode;
    bool console;
    const char *why;
  } rows[] = {
      {RUN_NORMAL, true, "normal work: console lines"},
      {RUN_SELFTEST_SIMPLE, false, "start-up self-test: nothing at all"},
      {RUN_SELFTEST_PART, true, "-st: console lines"},
      {RUN_SELFTEST_ALL, true, "-st2: console lines"},
  };
  for (const auto &r : rows) {
    mystuff_t ms = stage_state();
    ms.run_mode = r.run_mode;
    ms.time_stamp_in_results = 1;
    printed p = capture([&] {
      print_factor_console(&ms, 0, "1234567");
      print_factor_console(&ms, 10, nullptr);
      print_stage_console(&ms, 1);
    });
    if (r.console)
      EXPECT_EQ(p.out, "M66362159 has a factor: 1234567\nM66362159: 0 additional factors not shown\n"
                       "found 1 factor for M66362159 from 2^68 to 2^69 [korvex 0.13 cl_barrett15_69_4]\n")
          << r.why;
    else
      EXPECT_EQ(p.out, "") << r.why;
  }
}

TEST_F(ResultLines, StageResultTexts)
{
  struct row {
    std::function<void(mystuff_t &)> set;
    int found;
    std::string text;
    const char *why;
  } rows[] = {
      {none, 0, std::string("no factor for M66362159 from 2^68 to 2^69 [") + TAG + "]", "no factor"},
      {none, 1, std::string("found 1 factor for M66362159 from 2^68 to 2^69 [") + TAG + "]", "one: singular"},
      {none, 2, std::string("found 2 factors for M66362159 from 2^68 to 2^69 [") + TAG + "]", "two: plural"},
      {[](mystuff_t &m) {
         m.exponent = 61;
         m.bit_min = 1;
         m.stage_bit_max = 9;
       },
       1, std::string("found 1 factor for M61 from 2^ 1 to 2^ 9 [") + TAG + "]", "found forms pad bit levels"},
      {[](mystuff_t &m) {
         m.exponent = 61;
         m.bit_min = 1;
         m.stage_bit_max = 9;
       },
       0, std::string("no factor for M61 from 2^1 to 2^9 [") + TAG + "]", "no-factor form does not pad"},
      {[](mystuff_t &m) {
         m.stop_after_factor = 2;
         m.classes_done = 500;
       },
       1, std::string("found 1 factor for M66362159 from 2^68 to 2^69 (partially tested) [") + TAG + "]",
       "stage cut short after a factor"},
      {[](mystuff_t &m) {
         m.run_mode = RUN_SELFTEST_PART;
         m.classes_done = 1;
       },
       1, std::string("found 1 factor for M66362159 from 2^68 to 2^69 [") + TAG + "]",
       "self-tests run one class: never partially tested"},
      {[](mystuff_t &m) {
         m.vector_size = 8;
         std::strcpy(m.kernel_name, "cl_barrett32_79_gs");
       },
       0, "no factor for M66362159 from 2^68 to 2^69 [korvex 0.13 cl_barrett32_79_gs_8]", "kernel tag"},
  };
  for (const auto &r : rows) {
    mystuff_t ms = stage_state();
    r.set(ms);
    EXPECT_EQ(stage_result_text(&ms, r.found), r.text) << r.why;
  }
}

TEST_F(ResultLines, StageResultPrefixNeedsBothIdentifiers)
{
  struct row {
    const char *user, *computer, *prefix, *why;
  } rows[] = {
      {"alice", "", "", "user alone: no prefix on the stage line"},
      {"", "box1", "", "computer alone: no prefix"},
      {"alice", "box1", "UID: alice/box1, ", "both: prefix"},
  };
  for (const auto &r : rows) {
    mystuff_t ms = stage_state();
    std::strcpy(ms.v5_user_id, r.user);
    std::strcpy(ms.computer_id, r.computer);
    printed p = capture([&] { print_stage_console(&ms, 0); });
    std::string text = std::string("no factor for M66362159 from 2^68 to 2^69 [") + TAG + "]";
    EXPECT_EQ(p.out, text + "\n") << r.why;
    EXPECT_EQ(stage_result_file_text(&ms, 0), r.prefix + text + "\n") << r.why;
  }
}

// A class's lines in one piece: a line for each of the first ten factor
// texts, then with a count of 10 or more the line of the count - 10 not
// shown, with and without the user prefix.
TEST_F(ResultLines, ClassTextIsTheFactorLinesInOnePiece)
{
  const std::string tail = std::string(" [TF:68:69:") + TAG + "]\n";
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(std::to_string(101 + 2 * i));
  struct row {
    std::vector<std::string> texts;
    int count;
    std::vector<std::string> lines; // without the prefix
    const char *why;
  } rows[] = {
      {{"11", "13"}, 2, {"M66362159 has a factor: 11", "M66362159 has a factor: 13"}, "two factors"},
      {{"11", "13"},
       12,
       {"M66362159 has a factor: 11", "M66362159 has a factor: 13", "M66362159: 2 additional factors not shown"},
       "two texts of twelve factors"},
      {twelve, 12, {}, "twelve texts: ten lines and the line of the two not shown"},
  };
  for (int i = 0; i < 10; ++i) rows[2].lines.push_back("M66362159 has a factor: " + twelve[(size_t)i]);
  rows[2].lines.push_back("M66362159: 2 additional factors not shown");
  for (const auto &r : rows) {
    for (const char *user : {"", "alice"}) {
      mystuff_t ms = stage_state();
      std::strcpy(ms.v5_user_id, user);
      std::string want;
      for (const std::string &l : r.lines)
        want += (user[0] ? "UID: alice/, " : "") + l + (l.find("not shown") == std::string::npos ? tail : "\n");
      EXPECT_EQ(factor_lines_text(&ms, r.texts, r.count), want) << r.why << " " << user;
    }
  }
}

TEST_F(ResultLines, TimeStampBeforeFirstFactorAndEveryStageLine)
{
  mystuff_t ms = stage_state();
  ms.time_stamp_in_results = 1;
  const std::string text = factor_lines_text(&ms, {"11", "13"}, 10) +
                           factor_lines_text(&ms, {"17"}, 1) + // next class
                           stage_result_file_text(&ms, 3) + stage_result_file_text(&ms, 0);
  const std::string stamp =
      R"(\[(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\])";
  const std::string tag = R"( \[TF:68:69:korvex 0\.13 cl_barrett15_69_4\])";
  std::regex want(stamp + "\n" + "M66362159 has a factor: 11" + tag + "\n" + "M66362159 has a factor: 13" + tag +
                  "\n" + "M66362159: 0 additional factors not shown\n" + stamp + "\n" +
                  "M66362159 has a factor: 17" + tag + "\n" + stamp + "\n" +
                  "found 3 factors for M66362159 from 2\\^68 to 2\\^69 \\[korvex 0\\.13 cl_barrett15_69_4\\]\n" +
                  stamp + "\n" +
                  "no factor for M66362159 from 2\\^68 to 2\\^69 \\[korvex 0\\.13 cl_barrett15_69_4\\]\n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
  // Without the setting no stamp at all.
  ms.time_stamp_in_results = 0;
  EXPECT_EQ(stage_result_file_text(&ms, 0),
            std::string("no factor for M66362159 from 2^68 to 2^69 [") + TAG + "]\n");
  EXPECT_EQ(factor_lines_text(&ms, {"11"}, 1),
            std::string("M66362159 has a factor: 11 [TF:68:69:") + TAG + "]\n");
}

// The fields are filled by hand, which keeps the clock and the time zone out of the result.
TEST_F(ResultLines, TimeText)
{
  // Fields follow struct tm: years count from 1900 and months from 0, so 113 and 4 mean May 2013.
  struct row {
    int year, mon, mday, wday, hour, min, sec;
    const char *want, *why;
  } rows[] = {
      {113, 4, 20, 1, 10, 31, 20, "Mon May 20 10:31:20 2013", "the example of the format"},
      {126, 0, 5, 1, 0, 0, 0, "Mon Jan  5 00:00:00 2026", "day right-aligned in two, zero-padded time"},
      {99, 11, 31, 5, 23, 59, 59, "Fri Dec 31 23:59:59 1999", "last names of the tables"},
  };
  for (const auto &r : rows) {
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_year = r.year;
    t.tm_mon = r.mon;
    t.tm_mday = r.mday;
    t.tm_wday = r.wday;
    t.tm_hour = r.hour;
    t.tm_min = r.min;
    t.tm_sec = r.sec;
    std::string text = result_time_text(&t);
    EXPECT_EQ(text, r.want) << r.why;
    // 24 characters means no trailing newline, unlike the text from asctime.
    EXPECT_EQ(text.size(), 24u) << r.why;
  }
}

TEST_F(ResultLines, AppendsAndKeepsEarlierLines)
{
  {
    std::ofstream out("results.txt");
    out << "earlier line\n";
  }
  mystuff_t ms = stage_state();
  printed p = capture([&] { EXPECT_EQ(append_results(ms, stage_result_file_text(&ms, 0)), 0); });
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(read_file("results.txt"),
            std::string("earlier line\nno factor for M66362159 from 2^68 to 2^69 [") + TAG + "]\n");
  EXPECT_FALSE(exists("results.txt.lck")) << "lock file removed";
  EXPECT_EQ(file_lock_count(), 0);
}

TEST_F(ResultLines, ResultsFileNotWritableStillReachesConsole)
{
  // A directory where the results file should be: the open fails; the lines
  // must still appear on the console after an ERROR message.
  ASSERT_EQ(mkdir("results.txt", 0700), 0);
  mystuff_t ms = stage_state();
  std::strcpy(ms.v5_user_id, "alice");
  std::strcpy(ms.computer_id, "box1");
  printed p = capture([&] {
    print_factor_console(&ms, 0, "1234567");
    EXPECT_EQ(append_results(ms, factor_lines_text(&ms, {"1234567"}, 1)), 1);
    EXPECT_EQ(append_results(ms, stage_result_file_text(&ms, 1)), 1);
  });
  const std::string factor_file_line =
      std::string("UID: alice/box1, M66362159 has a factor: 1234567 [TF:68:69:") + TAG + "]";
  const std::string stage_line = std::string("found 1 factor for M66362159 from 2^68 to 2^69 [") + TAG + "]";
  EXPECT_NE(p.out.find("M66362159 has a factor: 1234567\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("ERROR: "), std::string::npos) << p.out;
  EXPECT_NE(p.out.find(factor_file_line + "\n"), std::string::npos)
      << "the full results line is kept: " << p.out;
  EXPECT_NE(p.out.find("UID: alice/box1, " + stage_line + "\n"), std::string::npos) << p.out;
  EXPECT_EQ(count_errors(p.out), 2) << "one ERROR per failed line group: " << p.out;
  EXPECT_FALSE(exists("results.txt.lck")) << "no lock file left behind";
  EXPECT_EQ(file_lock_count(), 0);
}

} // namespace
