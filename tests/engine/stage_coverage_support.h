// Helpers of the stage-coverage end-to-end tests: -tf runs whose factors
// are checked with GMP, and work-file runs whose stages, result lines and
// JSON objects are checked one by one.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern const char *const BASE_SETTINGS;

std::string sieve_setting(int sieve_on_gpu);
bool divides_mersenne(uint32_t p, const mpz_class &q);
// Every q = 2kp + 1 with 2^lo <= q < 2^hi that divides 2^p - 1, ascending.
std::vector<std::string> gmp_factors(uint32_t p, int lo, int hi);

// A "has a factor" line of a results file: the factor and its TF range.
struct filed_factor {
  std::string q, range;
};
std::vector<filed_factor> filed_factors(const std::string &results, uint32_t p);

struct low_case {
  int sieve_on_gpu;
  uint32_t p;
  int lo, hi;
  bool exhaustive;          // compare with every factor GMP finds in the range
  std::vector<uint64_t> ks; // else: known factors that must be among those found
  const char *why;
};
// Runs -tf p lo hi; every factor filed must divide M(p) and lie in the
// range, and they must be all GMP finds (exhaustive) or include the known.
void check_low_case(const low_case &c);

struct stage_case {
  int sieve_on_gpu;
  int stages;
  uint32_t p;
  int lo, hi;
  std::vector<std::pair<int, int>> runs; // the stages, in order
  const char *why;
};
// Runs the case from a work-file line; checks the stages started, one result
// line and one JSON object per stage with its own range, and that the line
// is gone at the end.
void check_stage_case(const stage_case &c);
