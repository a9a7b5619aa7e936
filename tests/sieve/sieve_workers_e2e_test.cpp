// -tf runs of the real binary with the host sieve on worker threads
// (KORVEX_SIEVE_THREADS) against the same runs with the sieve on the driving
// thread alone: every known factor is found, and the results file and the
// factor and result lines are the same.  The factors q = 2kp + 1 are formed
// with GMP from tools' list of known factors.  The "SieveThreads" setting
// sets the worker count, unless the environment variable does.
#include <gmpxx.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_korvex.h"

namespace {

struct workers_case {
  const char *settings;
  std::vector<std::string> args;
  std::vector<const char *> k; // k of the known factors of the run
  const char *exponent;
  const char *why;
};

const workers_case CASES[] = {
    {"Checkpoints=0\nGridSize=0\n",
     {"-tf", "4893191", "43", "44"},
     {"1134148", "1647688"},
     "4893191",
     "a whole stage of classes shorter than a segment, two factors"},
    {"Checkpoints=0\nStopAfterFactor=2\nGridSize=0\n",
     {"-tf", "18045983", "60", "61"},
     {"47870952372"},
     "18045983",
     "classes of several segments cut into many small tables"},
};

// The lines of a run that must not depend on how the sieve is run.
std::vector<std::string> result_lines(const std::string &out)
{
  std::vector<std::string> lines;
  for (const std::string &l : split_lines(out))
    if (l.find("has a factor") != std::string::npos || l.find("no factor for") == 0 || l.find("found ") == 0)
      lines.push_back(l);
  return lines;
}

// A run of case c with `settings` added to its settings file and
// KORVEX_SIEVE_THREADS set to workers (nullptr: not set).
run_result run_sieve(const run_dir &dir, const workers_case &c, const char *workers, const std::string &settings)
{
  if (workers) setenv("KORVEX_SIEVE_THREADS", workers, 1);
  dir.write("korvex.ini", std::string("SieveOnGPU=0\nVerbosity=2\n") + c.settings + settings);
  dir.remove("results.txt");
  dir.remove("results.json.txt");
  std::vector<std::string> args = {"-d", "11"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  run_result r = run_korvex(dir, args);
  unsetenv("KORVEX_SIEVE_THREADS");
  return r;
}

run_result run_with_workers(const run_dir &dir, const workers_case &c, const char *workers)
{
  return run_sieve(dir, c, workers, "");
}

// The line a run prints when it starts n workers.
std::string workers_line(int n)
{
  return "Host sieve: " + std::to_string(n) + (n == 1 ? " worker thread" : " worker threads");
}

} // namespace

TEST(SieveWorkersE2E, SameFactorsAndLinesAsOneSieveThread)
{
  for (const workers_case &c : CASES) {
    SCOPED_TRACE(c.why);
    run_dir dir;
    const run_result one = run_with_workers(dir, c, "0");
    ASSERT_FALSE(one.timed_out);
    ASSERT_EQ(one.exit_code, 0) << one.out << one.err;
    EXPECT_EQ(count_lines_containing(one.out, "Host sieve: "), 0) << one.out;
    const std::string one_results = dir.read("results.txt");
    for (const char *workers : {"1", "4"}) {
      SCOPED_TRACE(std::string("workers ") + workers);
      const run_result r = run_with_workers(dir, c, workers);
      ASSERT_FALSE(r.timed_out);
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      // The workers ran (once started they serve every stage of the run).
      EXPECT_EQ(count_lines_containing(r.out, std::string("Host sieve: ") + workers + " worker thread"), 1)
          << r.out;
      for (const char *k : c.k) {
        const mpz_class q = mpz_class(k) * 2 * mpz_class(c.exponent) + 1;
        EXPECT_TRUE(has_line(r.out, std::string("M") + c.exponent + " has a factor: " + q.get_str())) << r.out;
      }
      EXPECT_EQ(dir.read("results.txt"), one_results);
      EXPECT_EQ(result_lines(r.out), result_lines(one.out));
    }
  }
}

// The count the setting asks for is the count started; 0 takes half the
// processors korvex may run on (it inherits this process's), and the
// environment variable wins over the setting.
TEST(SieveWorkersE2E, SieveThreadsSetsTheWorkerCount)
{
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int cpus = CPU_COUNT(&set);
  const int automatic = cpus <= 1 ? 0 : cpus > 32 ? 16 : (cpus + 1) / 2;
  const struct {
    const char *settings;
    const char *env;
    int workers; // 0: no line
    const char *why;
  } rows[] = {
      {"SieveThreads=3\n", nullptr, 3, "the count set"},
      {"SieveThreads=1\n", nullptr, 1, "one worker"},
      {"SieveThreads=99\n", nullptr, 64, "above the limit: the limit"},
      {"SieveThreads=0\n", nullptr, automatic, "0: the automatic count"},
      {"", nullptr, automatic, "missing: the automatic count"},
      {"SieveThreads=3\n", "0", 0, "the environment keeps the sieve on the driving thread"},
      {"SieveThreads=3\n", "2", 2, "the environment's count"},
  };
  const workers_case &c = CASES[0];
  run_dir dir;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.why);
    const run_result r = run_sieve(dir, c, row.env, row.settings);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The line may follow a self-test heading on the same line.
    if (row.workers > 0) {
      EXPECT_EQ(count_lines_containing(r.out, workers_line(row.workers)), 1) << r.out;
    }
    EXPECT_EQ(count_lines_containing(r.out, "Host sieve: "), row.workers == 0 ? 0 : 1) << r.out;
  }
}
