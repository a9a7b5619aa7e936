// parse_cmdline: the values each option stores, the order in which options
// act, and the number conversions.  Messages and exit codes of the real
// binary are covered by the end-to-end table in cmdline_e2e_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/cmdline.h"
#include "driver/mystuff.h"

namespace {

// Calls parse_cmdline directly and looks at the action it returns, the two records it fills and
// what it prints. Each test goes through parse(), which builds an argv, sets up a fresh mystuff_t
// and captures standard output, so no case sees the settings of another. Most tests walk a local
// table of argument lists. Standard error is not captured, so cases whose message goes there
// expect an empty text.
struct parsed {
  int action;
  cmdline_t cl;
  mystuff_t ms;
  std::string out;
};

// The list is taken by value because the program name is put in front of it and parse_cmdline gets
// writable pointers into the strings.
parsed parse(std::vector<std::string> args)
{
  // This becomes argv[0]; HelpEndsAtOnce expects the same name in the usage line.
  args.insert(args.begin(), "korvex");
  std::vector<char *> argv;
  // Pointers are collected only after the insert above, which moves the strings and would leave
  // earlier pointers dangling. For an empty argument &a[0] points at the terminator, so "" arrives
  // as a valid empty string.
  for (auto &a : args) argv.push_back(&a[0]);
  // Mirrors the null pointer that ends a real argv; argc below is args.size() and does not count
  // it.
  argv.push_back(nullptr);
  parsed p;
  // Sets the defaults that options then overwrite. Nothing is set in p.cl here, so its defaults
  // have to come from parse_cmdline; NoArgumentsStartsNormalWork checks them.
  mystuff_init(&p.ms);
  // Only one capture of standard output can be active at a time, so it has to be ended below
  // before parse() is called again.
  testing::internal::CaptureStdout();
  p.action = parse_cmdline(&p.ms, (int)args.size(), argv.data(), &p.cl);
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

TEST(Cmdline, NoArgumentsStartsNormalWork)
{
  parsed p = parse({});
  EXPECT_EQ(p.action, CMDLINE_START);
  EXPECT_EQ(p.cl.device_number, 0);
  EXPECT_EQ(p.cl.use_work_file, 1);
  EXPECT_EQ(p.ms.verbosity, -1); // the "Verbosity" key decides
  EXPECT_EQ(p.ms.run_mode, RUN_NORMAL);
  EXPECT_STREQ(p.ms.ini_file, "korvex.ini");
  EXPECT_EQ(p.out, "");
}

// The number is stored whole: "11" gives 11, with no split into platform and device at this stage.
TEST(Cmdline, DeviceNumber)
{
  const struct {
    std::vector<std::string> args;
    int32_t device;
    const char *why;
  } cases[] = {
      {{"-d", "11"}, 11, "two-digit platform/device form"},
      {{"-d", "c"}, CMDLINE_DEVICE_CPU, "letter c"},
      {{"-d", "cpu"}, CMDLINE_DEVICE_CPU, "only the first character is looked at"},
      {{"-d", "g"}, CMDLINE_DEVICE_GPU, "letter g"},
      {{"-d", "gpu"}, CMDLINE_DEVICE_GPU, "gpu is read as g"},
      {{"-d", ""}, 0, "an empty argument is the number 0"},
      {{"-d", "-7"}, -7, "negative numbers are numbers (init_CL judges them)"},
      {{"-d", "21", "-d", "12"}, 12, "a later -d replaces an earlier one"},
  };
  for (const auto &c : cases) {
    parsed p = parse(c.args);
    EXPECT_EQ(p.action, CMDLINE_START) << c.why;
    EXPECT_EQ(p.cl.device_number, c.device) << c.why;
  }
}

// A negative level is corrected, not refused: "-3" ends up as 0 and the action is still
// CMDLINE_START. Comparing the output exactly also shows that the accepted levels print nothing.
TEST(Cmdline, Verbosity)
{
  const struct {
    std::vector<std::string> args;
    int32_t verbosity;
    const char *out;
    const char *why;
  } cases[] = {
      {{"-v", "2"}, 2, "", "plain level"},
      {{"-v", "0"}, 0, "", "level 0 is allowed"},
      {{"-v", "-3"}, 0, "WARNING: minumum verbosity level is 0\n", "negative level stores 0 with the warning"},
      {{"-v", ""}, 0, "", "empty argument counts as 0"},
      {{"-v", "1", "-v", "3"}, 3, "", "the last -v counts"},
  };
  for (const auto &c : cases) {
    parsed p = parse(c.args);
    EXPECT_EQ(p.action, CMDLINE_START) << c.why;
    EXPECT_EQ(p.ms.verbosity, c.verbosity) << c.why;
    EXPECT_EQ(p.out, c.out) << c.why;
  }
}

TEST(Cmdline, TrialFactorAssignment)
{
  parsed p = parse({"-tf", "60000011", "70", "71"});
  EXPECT_EQ(p.action, CMDLINE_START);
  // The opposite of the default 1: an assignment on the command line replaces the work file.
  EXPECT_EQ(p.cl.use_work_file, 0);
  EXPECT_EQ(p.cl.tf_exponent, 60000011u);
  EXPECT_EQ(p.cl.tf_bit_min, 70);
  EXPECT_EQ(p.cl.tf_bit_max, 71);

  // Several -tf: the last one counts.
  p = parse({"-tf", "60000011", "70", "71", "-tf", "66362159", "68", "69"});
  EXPECT_EQ(p.action, CMDLINE_START);
  EXPECT_EQ(p.cl.tf_exponent, 66362159u);
  EXPECT_EQ(p.cl.tf_bit_min, 68);
  EXPECT_EQ(p.cl.tf_bit_max, 69);

  // Exponents above INT32_MAX are valid unsigned numbers (and then checked).
  p = parse({"-tf", "4294967291", "90", "91"});
  // 4294967291 is 2^32 - 5, so a conversion that passed through int32_t could not deliver it. Only
  // the stored exponent is compared here, not the action.
  EXPECT_EQ(p.cl.tf_exponent, 4294967291u);
}

TEST(Cmdline, RejectedTrialFactorEndsAtOnce)
{
  // Checked when reached: later options (even -h) are not examined.
  // The check's warning shows at the default verbosity: a refused -tf
  // always says why, unless an earlier -v 0 asked for quiet.
  const std::string not_prime = "WARNING: exponent is not prime!\n"
                                "         Ignoring TF M60000000 from 2^70 to 2^71!\n";
  parsed p = parse({"-tf", "60000000", "70", "71", "-h"});
  EXPECT_EQ(p.action, CMDLINE_EXIT);
  EXPECT_EQ(p.cl.exit_code, 1);
  EXPECT_EQ(p.out, not_prime) << "the warning without any -v";

  p = parse({"-v", "1", "-tf", "60000000", "70", "71"});
  EXPECT_EQ(p.cl.exit_code, 1);
  EXPECT_EQ(p.out, not_prime);

  p = parse({"-v", "0", "-tf", "60000000", "70", "71"});
  EXPECT_EQ(p.cl.exit_code, 1);
  EXPECT_EQ(p.out, "") << "-v 0 before -tf keeps it quiet";

  p = parse({"-tf", "60000000", "70", "71", "-v", "0"});
  EXPECT_EQ(p.cl.exit_code, 1);
  EXPECT_EQ(p.out, not_prime) << "a -v after -tf does not govern its warnings";

  // Each check of the assignment names itself.
  const struct {
    std::vector<std::string> args;
    const char *warning;
  } refused[] = {
      {{"-tf", "60000011", "71", "70"}, "WARNING: bit_min >= bit_max doesn't make sense!\n"},
      {{"-tf", "60000011", "70", "96"}, "WARNING: bit_max > 95 is not supported!\n"},
      {{"-tf", "999983", "60", "61"}, "WARNING: exponents < 1000000 are not supported!\n"},
      {{"-tf", "60000011", "0", "61"}, "WARNING: bit_min < 1 doesn't make sense!\n"},
  };
  for (const auto &c : refused) {
    p = parse(c.args);
    EXPECT_EQ(p.cl.exit_code, 1) << c.warning;
    EXPECT_EQ(p.out.rfind(c.warning, 0), 0u) << p.out;
  }
}

// The self-test options only store a run mode, and the last one given counts. The action remains
// CMDLINE_START, unlike the diagnostic options, which have actions of their own.
TEST(Cmdline, SelfTestModes)
{
  EXPECT_EQ(parse({"-st"}).ms.run_mode, RUN_SELFTEST_PART);
  EXPECT_EQ(parse({"-st2"}).ms.run_mode, RUN_SELFTEST_ALL);
  EXPECT_EQ(parse({"-st2", "-st"}).ms.run_mode, RUN_SELFTEST_PART);
  EXPECT_EQ(parse({"-st"}).action, CMDLINE_START);
}

TEST(Cmdline, IniFile)
{
  // Ten characters more than the field can hold: 50 plus the terminator fill its 51 bytes.
  const std::string sixty(60, 'x');
  const struct {
    std::vector<std::string> args;
    std::string ini;
    const char *why;
  } cases[] = {
      {{"-i", "my.ini"}, "my.ini", "short name"},
      {{"--inifile", "other.ini"}, "other.ini", "long option name"},
      {{"-i", sixty}, std::string(50, 'x'), "60 characters keep the first 50, no overrun of the 51-byte field"},
      {{"-i", std::string(50, 'y')}, std::string(50, 'y'), "exactly 50 characters"},
  };
  // An overlong name is shortened, not refused, so every row still expects CMDLINE_START.
  for (const auto &c : cases) {
    parsed p = parse(c.args);
    EXPECT_EQ(p.action, CMDLINE_START) << c.why;
    EXPECT_EQ(std::string(p.ms.ini_file), c.ini) << c.why;
  }
  // The record's neighbour field is untouched by the 60-character name.
  parsed p = parse({"-i", sixty});
  EXPECT_STREQ(p.ms.results_file, "results.txt");
}

TEST(Cmdline, DiagnosticOptionsActWhenReached)
{
  const struct {
    std::vector<std::string> args;
    int action;
    const char *why;
  } cases[] = {
      {{"--timertest", "-x"}, CMDLINE_TIMERTEST, "later arguments are ignored"},
      {{"--sleeptest", "-h"}, CMDLINE_SLEEPTEST, "even a later -h"},
      {{"--CLtest", "--timertest"}, CMDLINE_CLTEST, "the first diagnostic option wins"},
      {{"--gpusievetest"}, CMDLINE_GPUSIEVETEST, "undocumented but accepted"},
      {{"--perftest"}, CMDLINE_PERFTEST, "count optional"},
  };
  for (const auto &c : cases) {
    parsed p = parse(c.args);
    EXPECT_EQ(p.action, c.action) << c.why;
    EXPECT_EQ(p.cl.exit_code, 0) << c.why;
  }

  // -d, -v and -i before a diagnostic option take effect.
  parsed p = parse({"-d", "11", "-v", "2", "-i", "x.ini", "--CLtest", "-d", "22"});
  // Parsing stops at --CLtest: the "-d 11" before it is kept and the "-d 22" after it is never
  // read.
  EXPECT_EQ(p.action, CMDLINE_CLTEST);
  EXPECT_EQ(p.cl.device_number, 11);
  EXPECT_EQ(p.ms.verbosity, 2);
  EXPECT_STREQ(p.ms.ini_file, "x.ini");

  // The count is optional, so a following argument that is no number, such as "-d", is not an
  // error here as it would be after -v; the count then stays 0, the same as when nothing follows.
  EXPECT_EQ(parse({"--perftest", "5"}).cl.perftest_count, 5);
  EXPECT_EQ(parse({"--perftest"}).cl.perftest_count, 0);
  EXPECT_EQ(parse({"--perftest", "-d"}).cl.perftest_count, 0);
}

TEST(Cmdline, ErrorsEndWithExitCodeOne)
{
  const struct {
    std::vector<std::string> args;
    const char *out;
    const char *why;
  } cases[] = {
      {{"-v"}, "ERROR: no verbosity level specified for option \"-v\"\n", "-v last"},
      {{"-v", "x"}, "ERROR: can't parse verbosity level for option \"-v\"\n", "not a number"},
      {{"-v", "1x"}, "ERROR: can't parse verbosity level for option \"-v\"\n", "trailing garbage"},
      {{"-v", "2147483648"}, "ERROR: can't parse verbosity level for option \"-v\"\n", "above 32 bits"},
      {{"-d"}, "ERROR: no device number specified for option \"-d\"\n", "-d last"},
      {{"-d", "1.5"}, "ERROR: can't parse <device number> for option \"-d\"\n", "not an integer"},
      {{"-tf", "1", "2"}, "ERROR: missing parameters for option \"-tf\"\n", "two values only"},
      {{"-tf", "x", "70", "71"}, "ERROR: can't parse parameter <exp> for option \"-tf\"\n", "exp"},
      {{"-tf", "-60000011", "70", "71"},
       "ERROR: can't parse parameter <exp> for option \"-tf\"\n",
       "negative exponent must not wrap to a large unsigned one"},
      {{"-tf", "4294967296", "70", "71"},
       "ERROR: can't parse parameter <exp> for option \"-tf\"\n",
       "exponent above 32 bits"},
      {{"-tf", "60000011", "7o", "71"}, "ERROR: can't parse parameter <min> for option \"-tf\"\n", "min"},
      {{"-tf", "60000011", "70", ""},
       "WARNING: bit_min >= bit_max doesn't make sense!\n         Ignoring TF M60000011 from 2^70 to 2^0!\n",
       "empty max is 0: parsed, then rejected by check_assignment"},
      {{"-tf", "60000011", "70", "7 1"}, "ERROR: can't parse parameter <max> for option \"-tf\"\n", "max"},
      {{"-i"}, "ERROR: no file name specified for option \"-i\"\n", "-i last"},
      {{"--inifile"}, "ERROR: no file name specified for option \"--inifile\"\n", "--inifile last"},
      {{"-x", "-h"}, "", "unknown option (message on stderr) before -h"},
      {{"-H"}, "", "options are case-sensitive"},
      {{"-st3"}, "", "options are compared as whole strings"},
  };
  for (const auto &c : cases) {
    parsed p = parse(c.args);
    EXPECT_EQ(p.action, CMDLINE_EXIT) << c.why;
    EXPECT_EQ(p.cl.exit_code, 1) << c.why;
    EXPECT_EQ(p.out, c.out) << c.why;
  }
}

TEST(Cmdline, HelpEndsAtOnce)
{
  parsed p = parse({"-h", "-x"});
  EXPECT_EQ(p.action, CMDLINE_EXIT);
  EXPECT_EQ(p.cl.exit_code, 0);
  // A search instead of a comparison, because the banner precedes the usage text; the end-to-end
  // test compares the full help.
  EXPECT_NE(p.out.find("Usage: korvex [options]\n"), std::string::npos);
  EXPECT_EQ(parse({"--help"}).cl.exit_code, 0);
}

// Both converters return 1 for success and 0 for failure, and read an empty text as 0. The int32
// rows sit on both limits and one step beyond each. In the unsigned table, 4294967296 still fits a
// 64-bit integer and needs a range check of its own, while 99999999999999999999 exceeds even 64
// bits.
TEST(Cmdline, NumberConversions)
{
  const struct {
    const char *text;
    int ok;
    int32_t value;
  } ints[] = {
      {"0", 1, 0},
      {"", 1, 0},
      {"-2147483648", 1, INT32_MIN},
      {"2147483647", 1, INT32_MAX},
      {"2147483648", 0, 0},
      {"-2147483649", 0, 0},
      {"12a", 0, 0},
      {"+5", 1, 5},
  };
  for (const auto &c : ints) {
    int32_t v = 0;
    EXPECT_EQ(cmdline_parse_int32(c.text, &v), c.ok) << c.text;
    // The output value is compared only after success; what a failed conversion leaves in v is not
    // fixed by this test.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  const struct {
    const char *text;
    int ok;
    uint32_t value;
  } uints[] = {
      {"4294967295", 1, UINT32_MAX},  {"4294967296", 0, 0}, {"-1", 0, 0}, {"", 1, 0},
      {"99999999999999999999", 0, 0},
  };
  for (const auto &c : uints) {
    uint32_t v = 0;
    EXPECT_EQ(cmdline_parse_uint32(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

} // namespace
