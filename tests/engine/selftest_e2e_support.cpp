#include "selftest_e2e_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

bool selftest_break_kernels(const run_dir &dir, selftest_breakage how)
{
  const std::string include = "#include \"kx_common.cl\"";
  std::string program = dir.read("korvex_Kernels.cl");
  std::string common = dir.read("kx_common.cl");
  size_t inc = program.find(include);
  size_t fn = common.find("void kx_report(");
  if (inc == std::string::npos || fn == std::string::npos) return false;
  size_t body = common.find('{', fn);
  if (body == std::string::npos) return false;

  std::string injected;
  // In the repeating variant the first call gets extra = 0 and fills words 1 to 6; the original
  // body then adds the third entry. With extra = 9 nothing is stored, but the count still rises.
  if (how == SELFTEST_NEVER_REPORTS) {
    // A condition the compiler cannot fold keeps the rest of the body valid.
    injected = "\n  if (lo != 0xFFFFFFFFu) return;\n";
  } else {
    // The factor, a wrong neighbour and the factor again: the repeat is not
    // next to its twin, so the class pipeline's removal of adjacent
    // duplicates keeps both.
    injected = "\n  uint extra = atomic_add(&res[0], 2u);\n"
               "  if (extra + 1 < 10) {\n"
               "    res[1 + 3 * extra] = hi;\n"
               "    res[2 + 3 * extra] = mid;\n"
               "    res[3 + 3 * extra] = lo;\n"
               "    res[4 + 3 * extra] = hi;\n"
               "    res[5 + 3 * extra] = mid;\n"
               "    res[6 + 3 * extra] = lo ^ 2u;\n"
               "  }\n";
  }
  common.insert(body + 1, injected);
  // The offset inc is still valid here because only common has been changed so far.
  program.replace(inc, include.size(), common);
  dir.write("korvex_Kernels.cl", program);
  return true;
}

int selftest_statistic(const std::string &out, const std::string &label)
{
  for (const std::string &line : split_lines(out)) {
    const std::string prefix = "  " + label;
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    // Skips the padding, so "  number of tests   121" gives 121.
    size_t at = line.find_first_not_of(' ', prefix.size());
    if (at == std::string::npos) continue;
    return std::atoi(line.c_str() + at);
  }
  return -1;
}

void expect_startup_selftest_passes(const std::string &ini, int tests)
{
  run_dir dir;
  dir.write("korvex.ini", ini);
  dir.write("worktodo.txt", "");
  run_result r = run_korvex(dir, {"-d", "11"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("running a simple selftest ...\n"), std::string::npos);
  EXPECT_NE(r.out.find("########## testcase 17/17 (#1547) ##########\r"), std::string::npos);
  EXPECT_EQ(selftest_statistic(r.out, "number of tests"), tests) << r.out;
  EXPECT_EQ(selftest_statistic(r.out, "successful tests"), tests) << r.out;
  EXPECT_EQ(selftest_statistic(r.out, "no factor found"), -1);
  EXPECT_TRUE(has_line(r.out, "selftest PASSED!")) << r.out;
  EXPECT_EQ(r.out.find("ERROR: selftest failed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ERROR: kernel"), std::string::npos) << r.out;
  // The start-up self-test is quiet: no per-test lines.
  EXPECT_EQ(r.out.find("selftest for M"), std::string::npos);
  EXPECT_EQ(r.out.find("Starting trial factoring"), std::string::npos);
  // Its factors are no results.
  EXPECT_FALSE(dir.exists("results.txt"));
  EXPECT_FALSE(dir.exists("results.json.txt"));
}
