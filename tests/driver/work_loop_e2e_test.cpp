// The work loop in the real binary on the PoCL CPU device (-d 11): how the
// run ends without work, and the sieve depth capped below the exponent.  Every
// run passes the start-up self-test first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_korvex.h"

namespace {

struct end_case {
  const char *ini;
  const char *worktodo; // nullptr: no work file
  std::vector<std::string> args;
  int exit_code;
  std::vector<std::string> lines; // lines that must appear on standard output
  bool results;                   // a stage finished and wrote its result line
  const char *why;
};

const end_case END_CASES[] = {
    {"Verbosity=1\n",
     nullptr,
     {"-d", "11"},
     0,
     {"selftest PASSED!", "Can't open workfile worktodo.txt",
      "ERROR: get_next_assignment(): can't open \"worktodo.txt\""},
     false,
     "missing work file: message, exit code 0"},
    {"Verbosity=1\n",
     "// nothing to do here\n"
     "Factor=abc,58,59\n"
     "Factor=999999,58,59\n"
     "\n",
     {"-d", "11"},
     0,
     {"WARNING: ignoring line 2 in \"worktodo.txt\"! Reason: invalid format",
      "WARNING: exponents < 1000000 are not supported!",
      "ERROR: get_next_assignment(): no valid assignment found in \"worktodo.txt\""},
     false,
     "no valid line: warnings at verbosity 1, then exit code 0"},
    // Ranges the checks let through but no kernel reaches: a script must
    // tell them from a finished range.
    {"Verbosity=1\n",
     nullptr,
     {"-d", "11", "-tf", "4294967291", "92", "93"},
     1,
     {"WARNING: no kernel can test M4294967291 from 2^92 to 2^93 (none reaches 2^93)!",
      "         Ignoring TF M4294967291 from 2^92 to 2^93!"},
     false,
     "-tf range beyond every kernel: exit code 1"},
    {"Verbosity=1\n",
     nullptr,
     {"-d", "11", "-tf", "4294967291", "94", "95"},
     1,
     {"WARNING: no kernel can test M4294967291 from 2^94 to 2^95 (none reaches 2^95)!"},
     false,
     "the checks' upper limit 2^95: exit code 1"},
    // The sieve depth is capped first: 78497 odd primes lie below 1000003;
    // then 25..31 bits run from the lowest levels.
    {"Verbosity=1\nSievePrimesMax=1000000\nSievePrimes=200000\n",
     "Factor=1283011,58,59\n",
     {"-d", "11", "-tf", "1000003", "25", "31"},
     0,
     {"got assignment: exp=1000003 bit_min=25 bit_max=31 (0.00 GHz-days)",
      "WARNING: SievePrimes is too big for the current assignment, lowering to 78497",
      "         It is not allowed to sieve primes which are equal or bigger than the ",
      "         exponent itself!", "no factor for M1000003 from 2^25 to 2^31 [korvex 0.13 cl_mg62_4]"},
     true,
     "sieve depth lowered below the exponent; -tf leaves the work file alone"},
};

TEST(WorkLoopEnd, MessagesAndExitCodes)
{
  for (const auto &c : END_CASES) {
    run_dir dir;
    dir.write("korvex.ini", c.ini);
    if (c.worktodo) dir.write("worktodo.txt", c.worktodo);
    run_result r = run_korvex(dir, c.args, 600);
    ASSERT_FALSE(r.timed_out) << c.why;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.why << "\n" << r.out << r.err;
    for (const auto &l : c.lines) EXPECT_TRUE(has_line(r.out, l)) << c.why << ": missing " << l << "\n" << r.out;
    // The work file is never changed when no stage finished.
    if (c.worktodo) {
      EXPECT_EQ(dir.read("worktodo.txt"), c.worktodo) << c.why;
    } else {
      EXPECT_FALSE(dir.exists("worktodo.txt")) << c.why;
    }
    EXPECT_EQ(dir.exists("results.txt"), c.results) << c.why;
  }
}

} // namespace
