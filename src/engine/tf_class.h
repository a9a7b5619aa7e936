// The class pipeline: tests every candidate of one residue class of k and
// reports the factors found.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"

// Tests the class from k_min (its first k) up to its last k not above k_max
// with kernel kernel_id (2..19 host sieve, 26..38 device sieve).  Returns the
// number of factors found after duplicates are dropped, or
// STATUS_INTERNAL_ERROR after a message.
uint32_t tf_class(uint64_t k_min, uint64_t k_max, mystuff_t *ms, int32_t kernel_id);

// Number of reported values that failed the host check since start-up.
extern uint32_t tf_class_false_factors;

// The factor in a result-buffer entry (a, b, c), by the piece width of the
// kernel family that reported it.
unsigned __int128 tf_class_assemble_factor(int32_t kernel_id, uint32_t a, uint32_t b, uint32_t c);

// Reads the class's results from h_RES (already copied back): drops repeated
// entries, checks each factor on the host, reports them.  Returns the
// factor count, or STATUS_INTERNAL_ERROR when a reported value is not a
// factor of M(exponent) in normal work.
uint32_t tf_class_report_factors(mystuff_t *ms, int32_t kernel_id);
