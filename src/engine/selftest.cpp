/*
 * Runs known factors through the normal tf() path and counts the verdicts. run_selftest turns each
 * table row into a stage of one bit level, collects the kernels that fit it and calls tf() once
 * per kernel. In a self-test tf() runs only the class of the known k and returns what
 * check_selftest_result makes of the result buffer, so the codes 0, 1 and 2 counted here are the
 * ones returned there. The stage fields of ms must be set before the kernels are collected,
 * because kernel_fits reads them.
 */
#include "engine/selftest.h"

#include <cstdio>

#include "engine/classes.h"
#include "engine/kernel_select.h"
#include "engine/kernel_table.h"
#include "engine/selftest_table.h"
#include "engine/tf.h"
#include "sieve/sieve_setup.h"

// At most this many reported factors are compared (the result buffer
// holds no more).
#define SELFTEST_MAX_REPORTED 10

// Counters of one self-test run.
struct selftest_counts {
  uint32_t tests;
  uint32_t passed;
  uint32_t no_factor;
  uint32_t wrong_factor;
  uint32_t unknown;
};

// The three words (high, middle, low) in which the kernels of kernel_id
// report q: 24-bit limbs, 30-bit limbs or 32-bit words.
static void selftest_factor_words(int32_t kernel_id, unsigned __int128 q, uint32_t words[3])
{
  // The same q splits differently per family: 2^61 + 1 gives 2, 0, 1 with 30-bit pieces but 0,
  // 2^29, 1 with 32-bit words. The high word is not masked, so bits of q beyond it are cut off by
  // the cast.
  const uint32_t shift = kernel_piece_bits(kernel_id);
  const unsigned __int128 mask = (static_cast<unsigned __int128>(1) << shift) - 1;
  words[0] = static_cast<uint32_t>(q >> (2 * shift));
  words[1] = static_cast<uint32_t>((q >> shift) & mask);
  words[2] = static_cast<uint32_t>(q & mask);
}

int32_t check_selftest_result(uint32_t exponent, uint64_t k, int32_t kernel_id, const char *kernel_name,
                              const uint32_t *h_RES)
{
  // The cast comes first so that the whole product is formed in 128 bits; k times exponent can
  // exceed 64. Exponent 11 with k = 1 gives q = 23.
  const unsigned __int128 q = static_cast<unsigned __int128>(k) * exponent * 2 + 1;
  uint32_t expected[3];
  selftest_factor_words(kernel_id, q, expected);

  const uint32_t reported = h_RES[0];
  if (reported == 0) {
    std::printf("ERROR: selftest failed for M%u (%s)\n", exponent, kernel_name);
    std::printf("  no factor found\n");
    return 1;
  }

  const uint32_t shown = reported < SELFTEST_MAX_REPORTED ? reported : SELFTEST_MAX_REPORTED;
  uint32_t matches = 0;
  for (uint32_t i = 0; i < shown; i++) {
    // Word 0 is the count, so factor i starts at word 1 + 3i: the third one (i = 2) fills words 7
    // to 9.
    const uint32_t *f = h_RES + 1 + 3 * i;
    if (f[0] == expected[0] && f[1] == expected[1] && f[2] == expected[2]) matches++;
  }
  // A kernel that reports the factor twice is as broken as one that misses it.
  if (matches == 1) {
    // Only the number of exact matches decides, not what else was reported. The start-up test
    // stays silent on a pass, while failures are printed in every mode.
    if (mystuff.run_mode != RUN_SELFTEST_SIMPLE) {
      std::printf("selftest for M%u passed (%s)!\n", exponent, kernel_name);
    }
    return 0;
  }

  std::printf("ERROR: selftest failed for M%u (%s)\n", exponent, kernel_name);
  std::printf("  expected result: %08X %08X %08X\n", expected[0], expected[1], expected[2]);
  for (uint32_t i = 0; i < shown; i++) {
    const uint32_t *f = h_RES + 1 + 3 * i;
    std::printf("  reported result: %08X %08X %08X\n", f[0], f[1], f[2]);
  }
  return 2;
}

// The ids of the kernels that fit the current case, ascending; their count.
static int selftest_collect_kernels(mystuff_t *ms, int32_t ids[NUM_KERNELS])
{
  int count = 0;
  const int32_t first = ms->sieve_on_gpu ? 26 : 3;
  const int32_t last = ms->sieve_on_gpu ? 38 : 19;
  for (int32_t id = first; id <= last; id++) {
    if (kernel_fits(id, ms)) ids[count++] = id;
  }
  // Besides collecting ids, this lowers ms->sieve_primes, which tf() hands to Init_class. Nothing
  // here raises it again for a later case with a larger exponent; run_selftest puts the saved
  // value back after the last case.
  if (!ms->sieve_on_gpu) {
    // Never sieve with primes at or above the exponent (silently here).
    const int32_t limit = count_primes_below(ms->exponent, static_cast<int32_t>(ms->sieve_primes_max));
    ms->sieve_primes_limit = static_cast<uint32_t>(limit);
    if (ms->sieve_primes > ms->sieve_primes_limit) ms->sieve_primes = ms->sieve_primes_limit;
  }
  return count;
}

static void selftest_print_statistics(const selftest_counts *c)
{
  // The trailing blanks overwrite the rest of the progress line, which the start-up test ends with
  // a carriage return only.
  std::printf("Selftest statistics                          \n");
  std::printf("  number of tests           %u\n", c->tests);
  std::printf("  successful tests          %u\n", c->passed);
  if (c->no_factor > 0) std::printf("  no factor found           %u\n", c->no_factor);
  if (c->wrong_factor > 0) std::printf("  wrong factor reported     %u\n", c->wrong_factor);
  if (c->unknown > 0) std::printf("  unknown return value      %u\n", c->unknown);
  std::printf("\n");
}

int32_t run_selftest(mystuff_t *ms, int32_t type)
{
  const uint32_t saved_sieve_primes = ms->sieve_primes;
  // Any type other than the two named here runs the SELFTEST_PART_ROWS cases.
  const int32_t cases = type == RUN_SELFTEST_ALL      ? SELFTEST_ROWS
                        : type == RUN_SELFTEST_SIMPLE ? SELFTEST_SIMPLE_CASES
                                                      : SELFTEST_PART_ROWS;
  selftest_counts counts = {0, 0, 0, 0, 0};

  for (int32_t n = 0; n < cases && ms->quit_requested == 0; n++) {
    int32_t index = n;
    if (type == RUN_SELFTEST_SIMPLE) {
      index = simple_selftest_rows[n];
      std::printf("########## testcase %d/%d (#%d) ##########\r", n + 1, SELFTEST_SIMPLE_CASES, index);
    } else {
      std::printf("########## testcase %d/%d ##########\n", n + 1, cases);
    }
    std::fflush(stdout);

    const selftest_row &row = selftest_table[index];
    ms->exponent = row.exponent;
    ms->bit_min = static_cast<int32_t>(row.bit_level);
    // One level per stage lets kernels without multi-level support take part: bit_level 65 becomes
    // the stage 65 to 66.
    ms->bit_max = static_cast<int32_t>(row.bit_level) + 1;
    ms->stage_bit_max = ms->bit_max;
    const int32_t cls = static_cast<int32_t>(row.k % NUM_CLASSES);

    int32_t ids[NUM_KERNELS];
    const int count = selftest_collect_kernels(ms, ids);

    for (int i = count - 1; i >= 0; i--) {
      counts.tests++;
      const uint32_t r = static_cast<uint32_t>(tf(ms, cls, row.k, ids[i]));
      if (r == 0) {
        counts.passed++;
      } else if (r == 1) {
        counts.no_factor++;
      } else if (r == 2) {
        counts.wrong_factor++;
      } else if (r == STATUS_INTERNAL_ERROR) {
        // Ends the run at once, with neither statistics nor verdict.
        return static_cast<int32_t>(STATUS_INTERNAL_ERROR);
      } else {
        counts.unknown++;
      }
      // Leaves the kernel loop only; the condition of the outer loop then ends the run.
      if (ms->quit_requested != 0) break;
    }
  }

  selftest_print_statistics(&counts);
  ms->sieve_primes = saved_sieve_primes;

  // A run stopped early is judged by the tests it did finish, and zero tests count as passed.
  if (counts.passed == counts.tests) {
    std::printf("selftest PASSED!\n\n");
    return 0;
  }
  std::printf("selftest FAILED!\n\n");
  return 1;
}
