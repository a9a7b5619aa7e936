// The work loop: assignments from the work file (or the one -tf
// assignment), split into stages, one tf call per stage.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"

// Exit codes of work_loop besides 0.
constexpr int WORK_LOOP_EXIT_TF_REFUSED = 1;           // no kernel can test the -tf range
constexpr int WORK_LOOP_EXIT_WORK_FILE_UNREADABLE = 1; // the work file is a directory or cannot be read
constexpr int WORK_LOOP_EXIT_INTERNAL_ERROR = 5;       // STATUS_INTERNAL_ERROR from tf
// A result line, the work-file rewrite after a stage or an add-file merge
// could not be written.
constexpr int WORK_LOOP_EXIT_RESULTS_FAILED = 6;

// Largest k range of the first stage of an assignment.
constexpr uint64_t WORK_LOOP_FIRST_STAGE_K_LIMIT = 1155000000000ULL;

/* work_loop.cpp */
// Stores the -tf assignment worked on when work_loop runs without the work file.
void work_loop_set_tf_assignment(uint32_t exponent, int32_t bit_min, int32_t bit_max);
// Processes assignments until the work file holds no valid one, the -tf
// assignment is done or an interrupt was requested.  Returns the exit code:
// 0, 1 when no kernel can test the -tf range or the work file cannot be
// read, 5 after STATUS_INTERNAL_ERROR, 6 after STATUS_RESULTS_FAILED or
// when the work file could not be rewritten or an add file not be merged
// (the caller then ends without teardown).
int work_loop(mystuff_t *ms, int use_work_file);
// The upper bit level of the first stage of exponent from bit_min up to at
// most bit_max: lowered one level at a time while the stage spans more than
// WORK_LOOP_FIRST_STAGE_K_LIMIT k values and more than one bit level.
int32_t work_loop_first_stage_max(uint32_t exponent, int32_t bit_min, int32_t bit_max);
// The first bit level from bit_min to bit_max of ms for which no kernel can
// run a one-level stage (with ms's GPU type and sieve), or -1 when every
// level has one.
int32_t work_loop_unrunnable_level(const mystuff_t *ms);
// Lowers stage_bit_max of ms until a kernel can span the stage from bit_min,
// at worst to one bit level.
void work_loop_fit_stage(mystuff_t *ms);
