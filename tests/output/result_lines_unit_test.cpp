// Factor lines and stage result lines on the console and in the results
// file, per run mode, print mode, user prefix, marker and time stamp.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <sys/stat.h>

#include "output/json_results.h"
#include "output/result_lines.h"
#include "result_fixture.h"
#include "workfile/file_lock.h"

namespace {

struct printed {
  std::string out, err;
};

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

int count_errors(const std::string &text)
{
  int n = 0;
  for (size_t at = text.find("ERROR: "); at != std::string::npos; at = text.find("ERROR: ", at + 1)) n++;
  return n;
}

const char *const TAG = "korvex 0.13 cl_barrett15_69_4";

struct factor_case {
  std::function<void(mystuff_t &)> set;
  int index;
  std::string console;
  std::string file;
  const char *why;
};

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
    std::remove("results.txt");
    mystuff_t ms = stage_state();
    c.set(ms);
    printed p = capture(
        [&] { print_factor_line(&ms, c.index, c.index < 10 ? "147573952589676412927" : nullptr); });
    EXPECT_EQ(p.out, c.console) << c.why;
    EXPECT_EQ(read_file("results.txt"), c.file) << c.why;
    EXPECT_FALSE(exists("results.txt.lck")) << "lock file removed: " << c.why;
    EXPECT_EQ(file_lock_count(), 0) << c.why;
  }
}

TEST_F(ResultLines, RunModes)
{
  struct row {
    int run_mode;
    bool console, file;
    const char *why;
  } rows[] = {
      {RUN_NORMAL, true, true, "normal work: console and results file"},
      {RUN_SELFTEST_SIMPLE, false, false, "start-up self-test: nothing at all"},
      {RUN_SELFTEST_PART, true, false, "-st: console only"},
      {RUN_SELFTEST_ALL, true, false, "-st2: console only"},
  };
  for (const auto &r : rows) {
    std::remove("results.txt");
    mystuff_t ms = stage_state();
    ms.run_mode = r.run_mode;
    ms.time_stamp_in_results = 1;
    printed p = capture([&] {
      print_factor_line(&ms, 0, "1234567");
      print_factor_line(&ms, 10, nullptr);
      print_stage_result(&ms, 1, {});
    });
    if (r.console)
      EXPECT_EQ(p.out, "M66362159 has a factor: 1234567\nM66362159: 0 additional factors not shown\n"
                       "found 1 factor for M66362159 from 2^68 to 2^69 [korvex 0.13 cl_barrett15_69_4]\n")
          << r.why;
    else
      EXPECT_EQ(p.out, "") << r.why;
    EXPECT_EQ(exists("results.txt"), r.file) << r.why;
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
    std::remove("results.txt");
    mystuff_t ms = stage_state();
    std::strcpy(ms.v5_user_id, r.user);
    std::strcpy(ms.computer_id, r.computer);
    printed p = capture([&] { print_stage_result(&ms, 0, {}); });
    std::string text = std::string("no factor for M66362159 from 2^68 to 2^69 [") + TAG + "]";
    EXPECT_EQ(p.out, text + "\n") << r.why;
    EXPECT_EQ(read_file("results.txt"), r.prefix + text + "\n") << r.why;
  }
}

// The stage driver appends a class's lines in one piece: the same lines
// as one print_factor_line each, with and without the user prefix and the
// line of the factors not shown.
TEST_F(ResultLines, ClassTextIsTheFactorLinesInOnePiece)
{
  for (int count : {2, 12}) {
    for (const char *user : {"", "alice"}) {
      std::remove("results.txt");
      mystuff_t ms = stage_state();
      std::strcpy(ms.v5_user_id, user);
      capture([&] {
        print_factor_line(&ms, 0, "11");
        print_factor_line(&ms, 1, "13");
        if (count >= 10) print_factor_line(&ms, count, nullptr);
      });
      EXPECT_EQ(factor_lines_text(&ms, {"11", "13"}, count), read_file("results.txt")) << count << user;
    }
  }
}

TEST_F(ResultLines, TimeStampBeforeFirstFactorAndEveryStageLine)
{
  mystuff_t ms = stage_state();
  ms.time_stamp_in_results = 1;
  capture([&] {
    print_factor_line(&ms, 0, "11");
    print_factor_line(&ms, 1, "13");
    print_factor_line(&ms, 10, nullptr);
    print_factor_line(&ms, 0, "17"); // next class
    print_stage_result(&ms, 3, {});
    print_stage_result(&ms, 0, {});
  });
  const std::string stamp =
      R"(\[(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\])";
  const std::string tag = R"( \[TF:68:69:korvex 0\.13 cl_barrett15_69_4\])";
  std::regex want(stamp + "\n" + "M66362159 has a factor: 11" + tag + "\n" + "M66362159 has a factor: 13" + tag +
                  "\n" + "M66362159: 0 additional factors not shown\n" + stamp + "\n" +
                  "M66362159 has a factor: 17" + tag + "\n" + stamp + "\n" +
                  "found 3 factors for M66362159 from 2\\^68 to 2\\^69 \\[korvex 0\\.13 cl_barrett15_69_4\\]\n" +
                  stamp + "\n" +
                  "no factor for M66362159 from 2\\^68 to 2\\^69 \\[korvex 0\\.13 cl_barrett15_69_4\\]\n");
  std::string file = read_file("results.txt");
  EXPECT_TRUE(std::regex_match(file, want)) << file;
  // Without the setting no stamp at all.
  std::remove("results.txt");
  ms.time_stamp_in_results = 0;
  capture([&] { print_stage_result(&ms, 0, {}); });
  EXPECT_EQ(read_file("results.txt"), std::string("no factor for M66362159 from 2^68 to 2^69 [") + TAG + "]\n");
}

TEST_F(ResultLines, TimeText)
{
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
  capture([&] { print_stage_result(&ms, 0, {}); });
  EXPECT_EQ(read_file("results.txt"),
            std::string("earlier line\nno factor for M66362159 from 2^68 to 2^69 [") + TAG + "]\n");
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
    print_factor_line(&ms, 0, "1234567");
    print_stage_result(&ms, 1, {});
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
