// The per-assignment driver: one stage of one assignment, class by class.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"

// Trial-factors M(exponent) from 2^bit_min to 2^stage_bit_max.  cls and k
// name the class and k of a known factor in the self-test modes (0, 0 in
// normal work); kernel is a kernel id, or 0 to pick one.  Returns the number
// of factors found (normal work), the self-test verdict (0 passed, 1 no
// factor found, 2 wrong factor), STATUS_INTERNAL_ERROR or STATUS_SIGNAL_EXIT.
int32_t tf(mystuff_t *ms, int32_t cls, uint64_t k, int32_t kernel);

// The exponent CalcModularInverses last ran for (0 before the first run).
extern uint32_t gpu_sieve_exponent;

// Writes a duration in milliseconds as "[%llud ][%2lluh ][%2llum ]%2llu.%03llus".
void tf_print_duration(uint64_t ms);
