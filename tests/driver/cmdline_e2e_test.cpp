// The command line of the real binary: messages, help text and exit codes
// of everything that ends before a device is needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_korvex.h"

namespace {

// Starts the real binary once per command line and compares its exit code and both output streams
// with what is expected. A table covers option errors, option order and rejected assignments; a
// separate test compares the help text line by line. Expected table lines are looked up one at a
// time, so extra output and line order go unnoticed there, while a stream expected to be empty is
// compared exactly. The table's runs share one directory, whose files are checked after the last
// run.
struct cli_case {
  std::vector<std::string> args;
  int exit_code;
  std::vector<std::string> out_lines; // each must appear on standard output
  // Leaving this list empty is a check too: the loop then requires standard error to be empty.
  std::vector<std::string> err_lines; // each must appear on standard error
  // An empty out_lines checks nothing by itself, so a silent run needs this flag as well.
  bool out_empty;                     // standard output must be empty
  const char *why;
};

// The table expects this message on standard error, whereas its other ERROR lines, such as those
// for a missing or unreadable value, are expected on standard output.
const char *const UNKNOWN_X = "ERROR: unknown option '-x'";

const cli_case CLI_CASES[] = {
    {{"-x"}, 1, {}, {UNKNOWN_X}, true, "unknown option: stderr, exit 1"},
    {{"-x", "-h"}, 1, {}, {UNKNOWN_X}, true, "-h after an invalid option is never reached"},
    {{"-h", "-x"}, 0, {"Usage: " KORVEX_BIN " [options]"}, {}, false, "help ends at once"},
    {{"--help"}, 0, {"Usage: " KORVEX_BIN " [options]"}, {}, false, "long help"},
    {{"-help"}, 1, {}, {"ERROR: unknown option '-help'"}, true, "whole-string comparison"},
    {{"-v"}, 1, {"ERROR: no verbosity level specified for option \"-v\""}, {}, false, "-v last"},
    {{"-v", "high"}, 1, {"ERROR: can't parse verbosity level for option \"-v\""}, {}, false, "-v not a number"},
    {{"-v", "-3", "-h"},
     0,
     {"WARNING: minumum verbosity level is 0", "Usage: " KORVEX_BIN " [options]"},
     {},
     false,
     "negative verbosity warns and goes on"},
    {{"-d"}, 1, {"ERROR: no device number specified for option \"-d\""}, {}, false, "-d last"},
    {{"-d", "x1"}, 1, {"ERROR: can't parse <device number> for option \"-d\""}, {}, false, "-d not a number"},
    {{"-d", "cpu", "-h"}, 0, {}, {}, false, "-d cpu is read as -d c"},
    {{"-d", "gpu", "-h"}, 0, {}, {}, false, "-d gpu is read as -d g"},
    {{"-d", "", "-h"}, 0, {}, {}, false, "empty device number is 0"},
    {{"-tf"}, 1, {"ERROR: missing parameters for option \"-tf\""}, {}, false, "no -tf values"},
    {{"-tf", "60000011", "70"},
     1,
     {"ERROR: missing parameters for option \"-tf\""},
     {},
     false,
     "two -tf values"},
    {{"-tf", "6e7", "70", "71"}, 1, {"ERROR: can't parse parameter <exp> for option \"-tf\""}, {}, false, "exp"},
    {{"-tf", "-1", "70", "71"},
     1,
     {"ERROR: can't parse parameter <exp> for option \"-tf\""},
     {},
     false,
     "negative exponent is no unsigned number"},
    {{"-tf", "60000011", "x", "71"},
     1,
     {"ERROR: can't parse parameter <min> for option \"-tf\""},
     {},
     false,
     "min"},
    {{"-tf", "60000011", "70", "71.0"},
     1,
     {"ERROR: can't parse parameter <max> for option \"-tf\""},
     {},
     false,
     "max"},
    {{"-tf", "60000000", "70", "71"},
     1,
     {"WARNING: exponent is not prime!", "         Ignoring TF M60000000 from 2^70 to 2^71!"},
     {},
     false,
     "rejected exponent: the check's warning at the default verbosity"},
    {{"-v", "0", "-tf", "60000000", "70", "71"}, 1, {}, {}, true, "rejected exponent: silent at -v 0"},
    {{"-tf", "60000000", "70", "71", "-v", "0"},
     1,
     {"WARNING: exponent is not prime!"},
     {},
     false,
     "a later -v does not reach -tf"},
    {{"-tf", "60000011", "70", "96"},
     1,
     {"WARNING: bit_max > 95 is not supported!", "         Ignoring TF M60000011 from 2^70 to 2^96!"},
     {},
     false,
     "bit_max above 95"},
    {{"-v", "1", "-tf", "60000000", "70", "71"},
     1,
     {"WARNING: exponent is not prime!", "         Ignoring TF M60000000 from 2^70 to 2^71!"},
     {},
     false,
     "rejected exponent with an earlier -v 1"},
    {{"-v", "1", "-tf", "999999", "60", "61"},
     1,
     {"WARNING: exponents < 1000000 are not supported!", "         Ignoring TF M999999 from 2^60 to 2^61!"},
     {},
     false,
     "small exponent"},
    {{"-v", "2", "-tf", "60000011", "71", "70"},
     1,
     {"WARNING: bit_min >= bit_max doesn't make sense!", "         Ignoring TF M60000011 from 2^71 to 2^70!"},
     {},
     false,
     "reversed bit levels"},
    {{"-tf", "60000000", "70", "71", "-tf", "60000011", "70", "71"},
     1,
     {"WARNING: exponent is not prime!"},
     {},
     false,
     "each -tf is checked when reached"},
    {{"-i"}, 1, {"ERROR: no file name specified for option \"-i\""}, {}, false, "-i last: no file name"},
    {{"--inifile"}, 1, {"ERROR: no file name specified for option \"--inifile\""}, {}, false, "--inifile last"},
    {{"-st", "-st2", "-i", "x.ini", "-h"},
     0,
     {"Usage: " KORVEX_BIN " [options]"},
     {},
     false,
     "valid options before -h"},
};

TEST(CommandLine, MessagesAndExitCodes)
{
  run_dir dir;
  for (const auto &c : CLI_CASES) {
    run_result r = run_korvex(dir, c.args, 60);
    // A timed-out run has no meaningful exit code or complete output, so the whole table stops
    // here instead of reporting follow-up failures.
    ASSERT_FALSE(r.timed_out) << c.why;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.why << "\n" << r.out << r.err;
    for (const auto &l : c.out_lines)
      EXPECT_TRUE(has_line(r.out, l)) << c.why << ": missing " << l << "\n" << r.out;
    for (const auto &l : c.err_lines)
      EXPECT_TRUE(has_line(r.err, l)) << c.why << ": missing " << l << "\n" << r.err;
    if (c.out_empty) {
      EXPECT_EQ(r.out, "") << c.why;
    }
    // For a row like a lone "-v" this also proves that its ERROR line went to standard output and
    // was not repeated on standard error.
    if (c.err_lines.empty()) {
      EXPECT_EQ(r.err, "") << c.why;
    }
  }
  // None of these runs touched the run directory's files.
  EXPECT_FALSE(dir.exists("results.txt"));
  EXPECT_FALSE(dir.exists("worktodo.txt"));
}

TEST(CommandLine, HelpText)
{
  run_dir dir;
  run_result r = run_korvex(dir, {"-h"}, 60);
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 27u) << r.out;
  EXPECT_EQ(lines[0].rfind("korvex 0.13", 0), 0u) << "first banner line carries the version";
  EXPECT_EQ(lines[5], "") << "licence notice ends in two empty lines";
  EXPECT_EQ(lines[6], "");
  const std::vector<std::string> usage = {
      "Usage: " KORVEX_BIN " [options]",
      "  -h|--help              display this help and exit",
      "  -v <level>             verbosity: 0 quiet, 1 normal (default), 2 and 3 more",
      "                         (overrides \"Verbosity\" of the settings file)",
      "  -d <xy>                specify to use OpenCL platform number x and",
      "                         device number y in this program",
      "  -d c                   force using all CPUs",
      "  -d g                   force using the first GPU",
      "  -tf <exp> <min> <max>  trial factor M<exp> from 2^<min> to 2^<max> and exit",
      "                         instead of parsing the worktodo file",
      "  -i|--inifile <file>    load <file> as inifile (default: korvex.ini)",
      "  -st                    run builtin selftest (half the testcases) and exit",
      "  -st2                   run builtin selftest (all testcases) and exit",
      "",
      "options for debugging purposes",
      "  --timertest            run test of timer functions and exit",
      "  --sleeptest            run test of sleep functions and exit",
      "  --perftest             run performance test of the sieve and other parts, then exit",
      "  --CLtest               run test of some OpenCL functions and exit",
      "                         specify -d before --CLtest to test the specified device",
  };
  for (size_t i = 0; i < usage.size(); ++i) EXPECT_EQ(lines[7 + i], usage[i]) << "help line " << i + 1;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.err, "");
}

} // namespace
