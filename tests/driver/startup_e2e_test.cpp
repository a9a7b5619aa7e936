// Start-up of the real binary up to the device step: banner, settings,
// the compile-time options block and the order in which they appear.
// Device 99 does not exist, so every run ends at init_CL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_korvex.h"

namespace {

struct startup_case {
  std::string ini; // content of korvex.ini
  std::vector<std::string> args;
  std::vector<std::string> present; // lines that must appear, in this order
  std::vector<std::string> absent;  // lines that must not appear
  const char *why;
};

const char *const COMPILETIME = "Compiletime options";
const char *const LIMIT = "  SIEVE_SIZE_LIMIT          200kiB";
const char *const SIZE = "  SIEVE_SIZE                1545232bits";
const char *const SPLIT = "  SIEVE_SPLIT               250";
const char *const MORE = "  MORE_CLASSES              enabled";
const char *const RUNTIME = "Runtime options";

const startup_case STARTUP_CASES[] = {
    {"Verbosity=1\n",
     {"-d", "99"},
     {RUNTIME, COMPILETIME, LIMIT, SIZE, SPLIT, MORE},
     {},
     "full block at verbosity 1"},
    {"Verbosity=1\nSieveOnGPU=1\n",
     {"-d", "99"},
     {COMPILETIME, MORE},
     {LIMIT, SIZE, SPLIT},
     "device sieve: no host-sieve constants, MORE_CLASSES still listed"},
    {"Verbosity=0\n", {"-d", "99"}, {}, {RUNTIME, COMPILETIME, LIMIT, MORE}, "verbosity 0: no blocks"},
    {"Verbosity=2\n",
     {"-v", "-3", "-d", "99"},
     {"WARNING: minumum verbosity level is 0"},
     {RUNTIME, COMPILETIME},
     "-v -3 gives verbosity 0 and the Verbosity key is not read"},
    {"Verbosity=0\n", {"-v", "1", "-d", "99"}, {RUNTIME, COMPILETIME, MORE}, {}, "-v wins over the key"},
    {"Verbosity=0\nNumStreams=4\n", {"-d", "99"}, {"init_CL(4, 99) failed"}, {}, "failure names NumStreams"},
    {"Verbosity=1\n", {"-st", "-d", "99"}, {MORE}, {}, "-st starts up the same way"},
};

// Lines of text in order (not necessarily adjacent).
bool has_lines_in_order(const std::string &text, const std::vector<std::string> &want)
{
  size_t next = 0;
  for (const auto &l : split_lines(text))
    if (next < want.size() && l == want[next]) ++next;
  return next == want.size();
}

TEST(Startup, BannerSettingsCompiletimeBlock)
{
  for (const auto &c : STARTUP_CASES) {
    run_dir dir;
    dir.write("korvex.ini", c.ini);
    run_result r = run_korvex(dir, c.args, 120);
    ASSERT_FALSE(r.timed_out) << c.why;
    std::vector<std::string> lines = split_lines(r.out);
    size_t first = 0;
    // A -v warning comes before the banner.
    if (!lines.empty() && lines[0].rfind("WARNING", 0) == 0) first = 1;
    ASSERT_GT(lines.size(), first + 1) << c.why << "\n" << r.out;
    EXPECT_EQ(lines[first], "korvex 0.13 (64bit build)") << c.why;
    EXPECT_EQ(lines[first + 1], "") << c.why;
    EXPECT_TRUE(has_lines_in_order(r.out, c.present)) << c.why << "\n" << r.out;
    for (const auto &l : c.absent) EXPECT_FALSE(has_line(r.out, l)) << c.why << ": unexpected " << l;
    // Device 99 does not exist: init_CL fails, exit code 2, nothing after it.
    EXPECT_EQ(r.exit_code, 2) << c.why << "\n" << r.out << r.err;
    ASSERT_FALSE(lines.empty());
    // (at verbosity 1 init_CL's progress words stand before it on the line)
    EXPECT_NE(lines.back().find("init_CL("), std::string::npos) << c.why;
    EXPECT_EQ(lines.back().substr(lines.back().size() - 12), ", 99) failed") << c.why;
  }
}

// The diagnostic modes that need the device read the settings first, end
// with exit code 0 whatever the device layer reports (device 99 does not
// exist), and ignore everything after them.
TEST(Startup, DiagnosticModesReadTheSettings)
{
  const struct {
    std::vector<std::string> args;
    const char *why;
  } cases[] = {
      {{"-d", "99", "--gpusievetest", "-x"}, "--gpusievetest: init_CL only"},
      {{"-d", "99", "--CLtest", "-x"}, "--CLtest"},
      {{"-d", "99", "--perftest", "1", "-x"}, "--perftest with a count"},
  };
  for (const auto &c : cases) {
    run_dir dir;
    dir.write("korvex.ini", "Verbosity=1\n");
    run_result r = run_korvex(dir, c.args, 300);
    ASSERT_FALSE(r.timed_out) << c.why;
    EXPECT_EQ(r.exit_code, 0) << c.why << "\n" << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, RUNTIME)) << c.why << ": the settings are read first";
    EXPECT_FALSE(has_line(r.out, COMPILETIME)) << c.why << ": no start-up sequence";
    EXPECT_FALSE(has_line(r.out, "korvex 0.13 (64bit build)")) << c.why;
    EXPECT_EQ(count_lines_containing(r.err, "unknown option"), 0) << c.why;
  }
}

TEST(Startup, IniFileNameCutToFiftyCharacters)
{
  run_dir dir;
  const std::string fifty(50, 'k');
  dir.write(fifty, "Verbosity=1\n");
  run_result r = run_korvex(dir, {"-d", "99", "-i", fifty + "0123456789"}, 120);
  EXPECT_TRUE(has_line(r.out, "  Inifile                   " + fifty)) << r.out;
  EXPECT_EQ(count_lines_containing(r.out, "Cannot read Verbosity"), 0) << "the 50-character file was read";
}

} // namespace
