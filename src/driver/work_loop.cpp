#include "driver/work_loop.h"

#include <cstdio>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "engine/classes.h"
#include "engine/kernel_select.h"
#include "engine/kernel_table.h"
#include "engine/tf.h"
#include "sieve/sieve_setup.h"
#include "workfile/worktodo.h"

namespace {

// The single -tf assignment (used when the work file is not read).
uint32_t work_loop_tf_exponent = 1;
int32_t work_loop_tf_bit_min = -1;
int32_t work_loop_tf_bit_max = -1;

// Fills exponent, bit_min, bit_max (and assignment_id) of ms with the next
// assignment; prints the reason and returns non-zero when there is none.
int work_loop_next_assignment(mystuff_t *ms, int use_work_file)
{
  if (!use_work_file) {
    ms->exponent = work_loop_tf_exponent;
    ms->bit_min = work_loop_tf_bit_min;
    ms->bit_max = work_loop_tf_bit_max;
    ms->assignment_id[0] = '\0';
    ms->assignment_in_work_file = 0;
    return 0;
  }
  uint32_t exponent = 0, bit_min = 0, bit_max = 0;
  int r = get_next_assignment_id(ms->work_file, &exponent, &bit_min, &bit_max, ms->verbosity, ms->assignment_id,
                                 sizeof ms->assignment_id);
  ms->assignment_in_work_file = r == WORKTODO_OK;
  if (r == WORKTODO_OK) {
    ms->exponent = exponent;
    ms->bit_min = (int32_t)bit_min;
    ms->bit_max = (int32_t)bit_max;
  } else if (r == WORKTODO_CANT_OPEN) {
    printf("ERROR: get_next_assignment(): can't open \"%s\"\n", ms->work_file);
  } else if (r == WORKTODO_NO_ASSIGNMENT) {
    printf("ERROR: get_next_assignment(): no valid assignment found in \"%s\"\n", ms->work_file);
  } else {
    printf("ERROR: get_next_assignment(): Unknown error (%d)\n", r);
  }
  return r;
}

// Caps the sieve depth below the exponent: sieving with a prime equal to or
// above it would remove the factors themselves.
void work_loop_limit_sieve_primes(mystuff_t *ms)
{
  uint32_t n = (uint32_t)count_primes_below(ms->exponent, (int32_t)ms->sieve_primes_max);
  ms->sieve_primes_limit = n;
  if (ms->sieve_primes > n) {
    ms->sieve_primes = n;
    printf("WARNING: SievePrimes is too big for the current assignment, lowering to %u\n", n);
    printf("         It is not allowed to sieve primes which are equal or bigger than the \n");
    printf("         exponent itself!\n");
  }
}

// Records a finished stage in the work file; 0 when that worked.
int work_loop_update_work_file(mystuff_t *ms)
{
  uint32_t new_bit_min = ms->stage_bit_max == ms->bit_max ? 0u : (uint32_t)ms->stage_bit_max;
  int r = clear_assignment(ms->work_file, ms->exponent, (uint32_t)ms->bit_min, (uint32_t)ms->bit_max,
                           new_bit_min);
  switch (r) {
  case WORKTODO_UPDATE_OK:
    break;
  case WORKTODO_UPDATE_CANT_OPEN:
    printf("ERROR: clear_assignment() / modify_assignment(): can't open \"%s\"\n", ms->work_file);
    break;
  case WORKTODO_UPDATE_CANT_OPEN_TMP:
    printf("ERROR: clear_assignment() / modify_assignment(): can't open \"__worktodo__.tmp\"\n");
    break;
  case WORKTODO_UPDATE_NOT_FOUND:
    printf("ERROR: clear_assignment() / modify_assignment(): assignment not found in \"%s\"\n", ms->work_file);
    break;
  case WORKTODO_UPDATE_CANT_REPLACE:
    printf("ERROR: clear_assignment() / modify_assignment(): can't rename workfiles\n");
    break;
  case WORKTODO_UPDATE_WRITE_FAILED:
    printf("ERROR: clear_assignment() / modify_assignment(): could not write the new \"%s\", it is left "
           "unchanged\n",
           ms->work_file);
    break;
  default:
    printf("ERROR: clear_assignment() / modify_assignment(): Unknown error (%d)\n", r);
    break;
  }
  return r;
}

// Assignments that no kernel can run, each reported once per start and
// then passed over by get_next_assignment (their lines stay in the file).
struct blocked_assignment {
  uint32_t exponent, bit_min, bit_max;
};
std::vector<blocked_assignment> blocked_assignments;

bool work_loop_is_blocked(uint32_t exponent, uint32_t bit_min, uint32_t bit_max)
{
  for (const blocked_assignment &b : blocked_assignments)
    if (b.exponent == exponent && b.bit_min == bit_min && b.bit_max == bit_max) return true;
  return false;
}

// Reports the assignment in ms, whose level from 2^level has no kernel, and
// keeps get_next_assignment from returning it again in this run.
void work_loop_block_assignment(const mystuff_t *ms, int32_t level, int use_work_file)
{
  printf("WARNING: no kernel can test M%u from 2^%d to 2^%d (none reaches 2^%d)!\n", ms->exponent, ms->bit_min,
         ms->bit_max, level + 1);
  if (use_work_file) {
    printf("         Skipping this assignment; its line stays in \"%s\".\n", ms->work_file);
    blocked_assignments.push_back({ms->exponent, (uint32_t)ms->bit_min, (uint32_t)ms->bit_max});
    workfile_skip_assignment = work_loop_is_blocked;
  } else {
    printf("         Ignoring TF M%u from 2^%d to 2^%d!\n", ms->exponent, ms->bit_min, ms->bit_max);
  }
}

} // namespace

int32_t work_loop_unrunnable_level(const mystuff_t *ms)
{
  mystuff_t probe = *ms;
  for (int32_t level = ms->bit_min; level < ms->bit_max; ++level) {
    probe.bit_min = level;
    probe.stage_bit_max = level + 1;
    if (pick_kernel(&probe) == KERNEL_AUTO) return level;
  }
  return -1;
}

void work_loop_fit_stage(mystuff_t *ms)
{
  while (ms->stage_bit_max - ms->bit_min > 1 && pick_kernel(ms) == KERNEL_AUTO) --ms->stage_bit_max;
}

void work_loop_set_tf_assignment(uint32_t exponent, int32_t bit_min, int32_t bit_max)
{
  work_loop_tf_exponent = exponent;
  work_loop_tf_bit_min = bit_min;
  work_loop_tf_bit_max = bit_max;
}

int32_t work_loop_first_stage_max(uint32_t exponent, int32_t bit_min, int32_t bit_max)
{
  const uint64_t k0 = k_bound(exponent, bit_min);
  int32_t stage_max = bit_max;
  while (stage_max > bit_min + 1 && k_bound(exponent, stage_max) - k0 > WORK_LOOP_FIRST_STAGE_K_LIMIT)
    --stage_max;
  return stage_max;
}

// One assignment after the other:
//  1. take the next assignment (work file, or the -tf values);
//  2. cap the sieve depth below its exponent;
//  3. with "Stages" 1, let the first stage span as many bit levels as stay
//     within WORK_LOOP_FIRST_STAGE_K_LIMIT k values; every later stage is
//     one bit level ("Stages" 0: the whole rest of the range is one stage);
//     a stage no kernel can span is cut to the levels one kernel spans, and
//     an assignment with a level no kernel reaches is reported and passed
//     over (its line stays);
//  4. per stage: tf, then rewrite the line to start at the next stage, or
//     remove it after the last stage (or after a factor with
//     "StopAfterFactor");
//  5. once the work file records the stage, delete its checkpoint files
//     (their last state says that the stage's lines are written, so a
//     restart before this point writes none of them again);
//  6. stop after the -tf assignment, after a work-file update that found
//     no work file or no line (right after that stage, whose checkpoint
//     stays), once an interrupt was requested (the line then stays as it
//     was), or with exit code 6 when a result line, a checkpoint or the new
//     work file could not be written (line and checkpoint stay).
int work_loop(mystuff_t *ms, int use_work_file)
{
  int update_failed = 0;
  do {
    if (work_loop_next_assignment(ms, use_work_file) != 0) break;

    if (ms->verbosity >= 1)
      printf("got assignment: exp=%u bit_min=%d bit_max=%d (%.2f GHz-days)\n", ms->exponent, ms->bit_min,
             ms->bit_max, ghz_days(ms->exponent, ms->bit_min, ms->bit_max));

    update_failed = 0;
    const int32_t unrunnable = work_loop_unrunnable_level(ms);
    if (unrunnable >= 0) {
      work_loop_block_assignment(ms, unrunnable, use_work_file);
      continue;
    }

    ms->stage_bit_max = ms->bit_max;
    if (ms->sieve_on_gpu == 0) work_loop_limit_sieve_primes(ms);
    if (ms->stages == 1) ms->stage_bit_max = work_loop_first_stage_max(ms->exponent, ms->bit_min, ms->bit_max);

    while (ms->stage_bit_max <= ms->bit_max) {
      if (ms->quit_requested != 0) break;
      work_loop_fit_stage(ms);
      int32_t r = tf(ms, 0, 0, 0);
      if (r == (int32_t)STATUS_INTERNAL_ERROR) return WORK_LOOP_EXIT_INTERNAL_ERROR;
      // Stopped at a class boundary: the line and bit_min stay as they are.
      if (r == (int32_t)STATUS_SIGNAL_EXIT) return 0;
      if (r == (int32_t)STATUS_RESULTS_FAILED) return WORK_LOOP_EXIT_RESULTS_FAILED;
      if ((ms->stop_after_factor == 1 || ms->stop_after_factor == 2) && r > 0) ms->stage_bit_max = ms->bit_max;
      const int update = use_work_file ? work_loop_update_work_file(ms) : WORKTODO_UPDATE_OK;
      // The new work file could not be written: korvex stops (the stage's
      // checkpoint records that its lines are written).
      if (update != WORKTODO_UPDATE_OK && update != WORKTODO_UPDATE_NOT_FOUND &&
          update != WORKTODO_UPDATE_CANT_OPEN)
        return WORK_LOOP_EXIT_RESULTS_FAILED;
      update_failed = update != WORKTODO_UPDATE_OK;
      if (update_failed) break;
      if (ms->checkpoints != 0) delete_checkpoint(ms->exponent);
      ms->bit_min = ms->stage_bit_max;
      if (ms->stages == 0 && ms->bit_min < ms->bit_max)
        ms->stage_bit_max = ms->bit_max;
      else
        ms->stage_bit_max++;
    }
    fflush(stdout);
  } while (!update_failed && use_work_file && ms->quit_requested == 0);
  return 0;
}
