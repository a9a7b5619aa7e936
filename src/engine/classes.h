// Residue classes of k, the k range of a stage and its credit.
//
// Every factor of M(p) is q = 2*k*p + 1.  The k of a stage are split into
// NUM_CLASSES residue classes modulo 4 * 3 * 5 * 7 * 11; a class c of a run
// holds k = k_min + c + NUM_CLASSES * j, k_min being a multiple of
// NUM_CLASSES.  960 classes can hold factors for every prime p above 11.
#pragma once

#include <cstdint>

#include "common/class_count.h"
#include "driver/mystuff.h"

// Widths of the self-test window around a known factor's k (three blocks of
// this many k), for the start-up self-test and for -st / -st2.
#define SELFTEST_WINDOW_SIMPLE 2000000000ULL
#define SELFTEST_WINDOW_FULL 100000000000ULL

/* classes.cpp */

// floor((2^(bits-1) - 1) / p): the largest k with 2*k*p + 1 < 2^bits.  A
// quotient of 0 is returned as 1, and so is one that does not fit 64 bits
// (bits above 96, or p below 2^(bits-65)) or a meaningless input (p 0,
// bits below 1).
uint64_t k_bound(uint32_t p, int32_t bits);

// Whether class c (0..4619, counted from a k_min that is a multiple of 4620)
// may hold a factor of M(p): false when q = 2*k*p + 1 is 3 or 5 mod 8 or is
// divisible by 3, 5, 7 or 11 for k = k_min + c.
bool class_may_hold_factors(uint32_t p, uint64_t k_min, uint32_t c);

// Credit in GHz-days for trial factoring M(p) from 2^bit_min to 2^bit_max.
double ghz_days(uint32_t p, int32_t bit_min, int32_t bit_max);

// The k range of one tf call from ms->exponent, bit_min, stage_bit_max and
// run_mode.  In the self-test modes (run_mode 2, 3, 4) a range wider than
// three window blocks is narrowed to the three blocks around k, the known
// factor's k (cls, its class, is not needed for the range).  *k_min is a
// multiple of NUM_CLASSES and never above the first k of the stage.  Prints
// "  k_min = .. - k_max = .." at verbosity 2 or more unless run_mode is 2.
void tf_k_range(const mystuff_t *ms, int32_t cls, uint64_t k, uint64_t *k_min, uint64_t *k_max);
