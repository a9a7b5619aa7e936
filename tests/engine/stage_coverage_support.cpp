/*
 * Runs the korvex binary in a directory of its own and holds what it prints and files against
 * values worked out here with GMP. A check writes korvex.ini, starts the run, gives up if it timed
 * out or failed, then parses results.txt into factor and range pairs and tests each factor by
 * modular exponentiation. Ranges are half-open: 2^lo belongs to a stage, 2^hi does not. The checks
 * are void functions, so a failed ASSERT leaves only the current case and the caller's loop goes
 * on to the next.
 */
#include "engine/stage_coverage_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/run_korvex.h"

const char *const BASE_SETTINGS = "GridSize=0\nCheckpoints=0\nStopAfterFactor=0\n";

std::string sieve_setting(int sieve_on_gpu)
{
  return std::string("SieveOnGPU=") + (sieve_on_gpu ? "1" : "0") + "\n";
}

// Works out 2^p mod q by modular exponentiation, so 2^p - 1, a number of p bits, is never formed.
// A remainder of 1 means that q divides it; q must be above 1.
bool divides_mersenne(uint32_t p, const mpz_class &q)
{
  mpz_class r;
  mpz_powm_ui(r.get_mpz_t(), mpz_class(2).get_mpz_t(), p, q.get_mpz_t());
  return r == 1;
}

std::vector<std::string> gmp_factors(uint32_t p, int lo, int hi)
{
  std::vector<std::string> found;
  const mpz_class low = mpz_class(1) << lo, high = mpz_class(1) << hi;
  // q grows with k, so the first one at or above 2^hi ends the search and the list comes out
  // ascending. The loop takes about 2^hi / 2p steps, some 9161 for p = 60009109 and hi = 40, and
  // doubles with each further level.
  for (mpz_class k = 1;; ++k) {
    mpz_class q = 2 * k * p + 1;
    if (q >= high) break;
    if (q >= low && divides_mersenne(p, q)) found.push_back(q.get_str());
  }
  return found;
}

std::vector<filed_factor> filed_factors(const std::string &results, uint32_t p)
{
  std::vector<filed_factor> out;
  const std::string head = "M" + std::to_string(p) + " has a factor: ";
  for (const std::string &line : split_lines(results)) {
    if (line.compare(0, head.size(), head) != 0) continue;
    const size_t end = line.find(' ', head.size());
    const size_t tf = line.find("[TF:");
    // The range ends at the second colon after the tag: "[TF:30:34:korvex" gives "30:34", and the
    // "*" of a partly tested stage stays in, as in "71:73*". A line without the tag gets an empty
    // range.
    const size_t colon = tf == std::string::npos ? tf : line.find(':', line.find(':', tf + 4) + 1);
    out.push_back({line.substr(head.size(), end - head.size()),
                   tf == std::string::npos ? "" : line.substr(tf + 4, colon - tf - 4)});
  }
  return out;
}

void check_low_case(const low_case &c)
{
  SCOPED_TRACE(std::string(c.why) + (c.sieve_on_gpu ? " (device sieve)" : " (host sieve)"));
  run_dir dir;
  dir.write("korvex.ini", std::string(BASE_SETTINGS) + sieve_setting(c.sieve_on_gpu));
  run_result r = run_korvex(
      dir, {"-d", "11", "-v", "2", "-tf", std::to_string(c.p), std::to_string(c.lo), std::to_string(c.hi)});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string range = std::to_string(c.lo) + ":" + std::to_string(c.hi);
  std::vector<filed_factor> filed = filed_factors(dir.read("results.txt"), c.p);
  std::vector<std::string> got;
  for (const filed_factor &f : filed) {
    EXPECT_EQ(f.range, range) << f.q;
    mpz_class q(f.q);
    EXPECT_TRUE(divides_mersenne(c.p, q)) << f.q << " is no factor";
    EXPECT_TRUE(q >= (mpz_class(1) << c.lo) && q < (mpz_class(1) << c.hi)) << f.q << " outside " << range;
    got.push_back(f.q);
  }
  if (c.exhaustive) {
    std::vector<std::string> want = gmp_factors(c.p, c.lo, c.hi);
    // Factors need not be filed in ascending order. Sorting as strings is not numeric order, but
    // it is the same for both lists, so a missing, extra or twice filed factor shows.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << dir.read("results.txt");
  }
  for (uint64_t k : c.ks) {
    // For k = 171 and p = 60009109 this is 2 * 171 * 60009109 + 1 = 20523115279, already past 32
    // bits.
    const std::string q = mpz_class(2 * mpz_class(std::to_string(k)) * c.p + 1).get_str();
    EXPECT_NE(std::find(got.begin(), got.end(), q), got.end()) << q << " not found\n" << r.out;
  }
  // The stage line: "found ..." pads the levels to two places, "no factor" does not.
  char found[96], none[96];
  snprintf(found, sizeof found, "M%u from 2^%2d to 2^%2d", c.p, c.lo, c.hi);
  snprintf(none, sizeof none, "M%u from 2^%d to 2^%d", c.p, c.lo, c.hi);
  const std::string stage = got.empty() ? none : found;
  EXPECT_EQ(count_lines_containing(dir.read("results.txt"), stage), 1) << dir.read("results.txt");
}

void check_stage_case(const stage_case &c)
{
  SCOPED_TRACE(std::string(c.why) + (c.sieve_on_gpu ? " (device sieve" : " (host sieve") +
               ", Stages=" + std::to_string(c.stages) + ")");
  run_dir dir;
  dir.write("korvex.ini", std::string(BASE_SETTINGS) + sieve_setting(c.sieve_on_gpu) +
                              "Stages=" + std::to_string(c.stages) + "\n");
  const std::string p = std::to_string(c.p);
  dir.write("worktodo.txt", "Factor=N/A," + p + "," + std::to_string(c.lo) + "," + std::to_string(c.hi) + "\n");
  run_result r = run_korvex(dir, {"-d", "11"});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // The stage lines of the results file; factor lines must carry a stage's range.
  std::vector<std::string> result_lines;
  for (const std::string &line : split_lines(dir.read("results.txt")))
    if (line.compare(0, 13, "no factor for") == 0 || line.compare(0, 6, "found ") == 0)
      result_lines.push_back(line);
  for (const filed_factor &f : filed_factors(dir.read("results.txt"), c.p)) {
    mpz_class q(f.q);
    EXPECT_TRUE(divides_mersenne(c.p, q)) << f.q;
    bool in_a_stage = false;
    // The range must equal a stage's exactly, so one marked "*" fails, and q must lie inside that
    // same stage.
    for (const auto &run : c.runs)
      in_a_stage = in_a_stage || (f.range == std::to_string(run.first) + ":" + std::to_string(run.second) &&
                                  q >= (mpz_class(1) << run.first) && q < (mpz_class(1) << run.second));
    EXPECT_TRUE(in_a_stage) << f.q << " filed under " << f.range;
  }
  const std::vector<std::string> json_lines = split_lines(dir.read("results.json.txt"));
  // Both sizes must hold before the loop below indexes the lists by stage.
  ASSERT_EQ(result_lines.size(), c.runs.size()) << dir.read("results.txt");
  ASSERT_EQ(json_lines.size(), c.runs.size()) << dir.read("results.json.txt");
  ASSERT_EQ(count_lines_containing(r.out, "Starting trial factoring M" + p + " from "), (int)c.runs.size())
      << r.out;
  for (size_t i = 0; i < c.runs.size(); ++i) {
    const std::string lo = std::to_string(c.runs[i].first), hi = std::to_string(c.runs[i].second);
    EXPECT_EQ(
        count_lines_containing(r.out, "Starting trial factoring M" + p + " from 2^" + lo + " to 2^" + hi + " "),
        1)
        << r.out;
    // Levels are searched without padding, so this fits stages whose levels have two digits.
    EXPECT_NE(result_lines[i].find(" for M" + p + " from 2^" + lo + " to 2^" + hi + " "), std::string::npos)
        << result_lines[i];
    EXPECT_NE(json_lines[i].find("\"bitlo\":" + lo + ",\"bithi\":" + hi + ","), std::string::npos)
        << json_lines[i];
  }
  EXPECT_EQ(count_lines_containing(r.out, "No suitable kernel"), 0) << r.out;
  EXPECT_EQ(dir.read("worktodo.txt"), "") << "the finished line is removed";
}
