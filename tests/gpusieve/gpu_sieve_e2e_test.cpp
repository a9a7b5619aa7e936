// A real stage with the device sieve: M18045983 has the factor
// 1727756785397843353 = 2 * 47870952372 * 18045983 + 1 (between 2^60 and
// 2^61, class 12, so "StopAfterFactor" 2 ends the stage after a handful of
// classes).  Every accepted number of sieve primes must find it.
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <string>

#include "support/run_korvex.h"

namespace {

const char *FACTOR = "1727756785397843353";

struct sieve_case {
  const char *ini;
  const char *guards;
};

const sieve_case CASES[] = {
    {"SieveOnGPU=1\n", "the default 82486 primes: all five row groups"},
    {"SieveOnGPU=1\nGPUSievePrimes=54\n", "no rows: only the primes below 256 sieve"},
    {"SieveOnGPU=1\nGPUSievePrimes=1075000\n", "the largest table, raised to 1075766 primes"},
    {"SieveOnGPU=1\nGPUSieveSize=4\nGPUSieveProcessSize=24\n",
     "a small bit array: several chunks per class, blocks not dividing a segment"},
};

TEST(GpuSieveStage, FindsKnownFactor)
{
  mpz_class q(FACTOR), m, two(2);
  mpz_powm_ui(m.get_mpz_t(), two.get_mpz_t(), 18045983, q.get_mpz_t());
  ASSERT_EQ(m, 1);
  ASSERT_EQ(mpz_sizeinbase(q.get_mpz_t(), 2), 61u);

  for (const sieve_case &c : CASES) {
    SCOPED_TRACE(c.guards);
    run_dir dir;
    dir.write("korvex.ini", std::string("Verbosity=1\nStopAfterFactor=2\n") + c.ini);
    run_result r = run_korvex(dir, {"-d", "11", "-tf", "18045983", "60", "61"}, 900);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, std::string("M18045983 has a factor: ") + FACTOR)) << r.out;
    EXPECT_EQ(count_lines_containing(r.out, "found 1 factor for M18045983 from 2^60 to 2^61"), 1) << r.out;
  }
}

} // namespace
