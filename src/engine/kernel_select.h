// Which kernel runs a stage: the fitness test and the preference walk.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"

/* kernel_select.cpp */
// Whether kernel id (a host-sieve id 2..19 or, with the device sieve, its
// 26..38 counterpart) can run the stage bit_min .. stage_bit_max of ms.
bool kernel_fits(int32_t id, const mystuff_t *ms);

// The most preferred kernel for ms->gpu_type that fits the stage (26..38
// with the device sieve, 3..18 without), or 0 when none fits.
int32_t pick_kernel(const mystuff_t *ms);
