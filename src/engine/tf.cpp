#include "engine/tf.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <climits>
#include <string>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "fault/fault_point.h"
#include "output/results_file.h"
#include "common/timer.h"
#include "engine/classes.h"
#include "engine/kernel_select.h"
#include "engine/kernel_table.h"
#include "engine/selftest.h"
#include "engine/tf_class.h"
#include "engine/tf_record.h"
#include "gpusieve/gpu_sieve_launch.h"
#include "gpusieve/gpu_sieve_pipe.h"
#include "output/json_results.h"
#include "output/result_lines.h"
#include "output/text_format.h"
#include "sieve/class_sieve.h"
#include "sieve/sieve_workers.h"
#include "workfile/worktodo.h"

uint32_t gpu_sieve_exponent = 0;

void tf_print_duration(uint64_t ms)
{
  if (ms > 86400000ULL) printf("%llud ", (unsigned long long)(ms / 86400000ULL));
  if (ms > 3600000ULL) printf("%2lluh ", (unsigned long long)((ms / 3600000ULL) % 24));
  if (ms > 60000ULL) printf("%2llum ", (unsigned long long)((ms / 60000ULL) % 60));
  printf("%2llu.%03llus", (unsigned long long)((ms / 1000) % 60), (unsigned long long)(ms % 1000));
}

namespace {

// Classes the host sieve is told about ahead of the one being run.
const int HOST_SIEVE_AHEAD = 3;

// What the steps of one stage share.
struct tf_stage {
  bool normal;           // normal work (not a self-test)
  bool quiet;            // the short start-up self-test prints nothing
  int32_t kernel;        // the kernel id that runs the stage
  uint64_t k_min, k_max; // the stage's k range (k_min a multiple of NUM_CLASSES)
  uint32_t first_class, last_class;
  int32_t factors_found;
  uint32_t done_at_resume;               // classes done before a resume
  int32_t last_walked;                   // last class run or recorded, -1 for none
  char stage_state;                      // CHECKPOINT_STAGE_*
  std::vector<std::string> factor_texts; // the stage's distinct factors, in the order found
};

// When the class loop writes a checkpoint and merges the add file.
struct tf_cadence {
  uint32_t countdown;     // classes until the next checkpoint (Checkpoints > 1)
  time_t last_checkpoint; // time of the last checkpoint (Checkpoints == 1)
  bool add_file_noticed;
  time_t add_file_time; // when the add file was first seen
};

// The kernel of the stage: the one given, or the most preferred that fits.
// false after a message when none fits.
bool tf_choose_kernel(mystuff_t *ms, tf_stage *st)
{
  if (st->kernel == KERNEL_AUTO) {
    st->kernel = pick_kernel(ms);
    if (st->kernel == KERNEL_AUTO) {
      printf("ERROR: No suitable kernel found for bit_min=%d, bit_max=%d.\n", ms->bit_min, ms->stage_bit_max);
      return false;
    }
  }
  std::strncpy(ms->kernel_name, kernel_table[st->kernel].name, sizeof ms->kernel_name - 1);
  ms->kernel_name[sizeof ms->kernel_name - 1] = '\0';
  if (!st->quiet && ms->verbosity >= 1) printf("Using GPU kernel \"%s\"\n", ms->kernel_name);
  return true;
}

// Continues a stage from its checkpoint, if there is a valid one: the
// classes after the last finished one, the factors found so far, the
// classes counted as done.
void tf_resume(mystuff_t *ms, tf_stage *st)
{
  tf_record_state saved;
  if (ms->checkpoints == 0 || !tf_record_load(ms, &saved)) return;
  printf("\nFound a valid checkpoint file.\n");
  if (ms->verbosity >= 1) printf("  last finished class was: %d\n", saved.last_finished);
  if (ms->verbosity >= 2) printf("  found %d factor%s already\n", saved.factors, saved.factors == 1 ? "" : "s");
  printf("\n");
  st->factors_found = saved.factors;
  st->first_class = (uint32_t)(saved.last_finished + 1);
  st->last_walked = saved.last_finished;
  st->stage_state = saved.state;
  st->factor_texts = saved.texts;
  for (int32_t c = 0; c <= saved.last_finished; ++c)
    if (class_may_hold_factors(ms->exponent, st->k_min, (uint32_t)c)) ++ms->classes_done;
  st->done_at_resume = ms->classes_done;
  // All classes were run before the stop, or "StopAfterFactor" 2 ended the
  // stage at a factor: only its lines are missing.
  if (st->stage_state != CHECKPOINT_STAGE_RUNNING || (ms->stop_after_factor >= 2 && st->factors_found > 0))
    st->first_class = st->last_class + 1;
}

// Prepares the sieve of class c and checks that the kernel suits that
// sieve.  false after a message.
// With the device sieve, the next two classes to run are named to the
// sieve's pipe, which sieves them ahead while class c is tested.
void tf_name_next_classes(const mystuff_t *ms, const tf_stage *st, uint32_t c)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  pipe.next_set = pipe.next2_set = false;
  for (uint32_t n = c + 1; n <= st->last_class && !pipe.next2_set; ++n) {
    if (!class_may_hold_factors(ms->exponent, st->k_min, n)) continue;
    if (pipe.next_set) {
      pipe.next2_set = true;
      pipe.next2_k = st->k_min + n;
    } else {
      pipe.next_set = true;
      pipe.next_k = st->k_min + n;
    }
  }
}

bool tf_prepare_class(mystuff_t *ms, const tf_stage *st, uint32_t c)
{
  if (ms->sieve_on_gpu) {
    gpu_sieve_prepare_class(st->k_min + c);
    tf_name_next_classes(ms, st, c);
    if (!kernel_is_gs_trial(st->kernel)) {
      printf("ERROR: Unknown GPU sieve kernel selected (%d)!\n", st->kernel);
      return false;
    }
  } else {
    // The next classes to run, which the host sieve's workers sieve ahead.
    uint64_t next[HOST_SIEVE_AHEAD];
    int count = 0;
    for (uint32_t n = c + 1; n <= st->last_class && count < HOST_SIEVE_AHEAD; ++n)
      if (class_may_hold_factors(ms->exponent, st->k_min, n)) next[count++] = st->k_min + n;
    sieve_workers_class(ms->exponent, st->k_min + c, st->k_max, ms->sieve_primes, (int32_t)ms->threads_per_grid,
                        next, count);
    if (!kernel_is_host_trial(st->kernel)) {
      printf("ERROR: Unknown kernel selected (%d)!\n", st->kernel);
      return false;
    }
  }
  return true;
}

// A started class whose end is still to come.
struct tf_held_class {
  bool active;
  uint32_t c;
  tf_class_run run;
};

// Ends the held class c: its progress line, its factor lines written.
// false with *exit_code set when the stage must end here.
bool tf_end_class(mystuff_t *ms, tf_stage *st, tf_held_class *held, uint32_t *found, int32_t *exit_code)
{
  held->active = false;
  ms->current_class = held->c;
  ++ms->classes_done;
  std::vector<std::string> texts;
  const uint32_t r = tf_class_finish(ms, &held->run, &texts);
  if (r == STATUS_INTERNAL_ERROR) {
    printf("ERROR from tf_class.\n");
    *exit_code = (int32_t)STATUS_INTERNAL_ERROR;
    return false;
  }
  const int32_t factors = r > (uint32_t)(INT32_MAX - st->factors_found) ? INT32_MAX
                                                                        : st->factors_found + (int32_t)r;
  if (st->normal && r > 0) {
    for (const std::string &t : texts) tf_record_add_factor(&st->factor_texts, t);
    fault_point("factor_line");
    // A factor line that is not in the results file: the class is not
    // done, no checkpoint names it, the next start runs it again.
    if (!tf_record_append(ms, output_field(ms->results_file), factor_lines_text(ms, texts, (int)r),
                          ms->checkpoints != 0, CHECKPOINT_STAGE_FACTORS_PENDING, (int32_t)held->c, factors,
                          st->factor_texts)) {
      printf("ERROR: a factor of M%u could not be saved in the results file; korvex stops, the class runs "
             "again at the next start\n",
             ms->exponent);
      *exit_code = (int32_t)STATUS_RESULTS_FAILED;
      return false;
    }
  }
  st->factors_found = factors;
  st->last_walked = (int32_t)held->c;
  *found = r;
  return true;
}

// The message of a checkpoint that could not be written (the file is named
// above): korvex stops before any further line.
void tf_checkpoint_failed(const mystuff_t *ms, int32_t *exit_code)
{
  printf("ERROR: the checkpoint of M%u from 2^%d to 2^%d could not be written; korvex stops before it writes "
         "any further result\n",
         ms->exponent, ms->bit_min, ms->stage_bit_max);
  *exit_code = (int32_t)STATUS_RESULTS_FAILED;
}

// Lets a started class run out without using its results: the stage stops
// before it is ended (its work is done again at the next start).
void tf_drop_class(tf_held_class *held)
{
  if (!held->active) return;
  held->active = false;
  tf_class_wait(&held->run);
}

// The add file is merged into the work file once it has been seen for
// more than five minutes (so that its writer has finished).
void tf_poll_add_file(const mystuff_t *ms, tf_cadence *cad, time_t now)
{
  if (!cad->add_file_noticed) {
    if (add_file_exists(ms->work_file)) {
      cad->add_file_noticed = true;
      cad->add_file_time = now;
    }
  } else if (now - cad->add_file_time > 300) {
    merge_add_file(ms->work_file);
    cad->add_file_noticed = false;
  }
}

// Whether a checkpoint is due after a class: Checkpoints = 1 writes after
// CheckpointDelay seconds, Checkpoints = n > 1 after every n-th class; a
// requested stop always writes one.
bool tf_checkpoint_due(const mystuff_t *ms, tf_cadence *cad, time_t now)
{
  if (ms->checkpoints == 1)
    return (now - cad->last_checkpoint > (time_t)ms->checkpoint_delay) || ms->quit_requested != 0;
  if (ms->checkpoints > 1) {
    if (cad->countdown > 0) --cad->countdown;
    return cad->countdown == 0 || ms->quit_requested != 0;
  }
  return false;
}

// The steps of normal work after class c: the add file, the checkpoint.
// Returns false when the stage stops early after a factor (StopAfterFactor)
// or, with *exit_code set, when the checkpoint could not be written.
bool tf_after_class(mystuff_t *ms, tf_stage *st, tf_cadence *cad, uint32_t c, uint32_t found, int32_t *exit_code)
{
  const time_t now = time(nullptr);
  tf_poll_add_file(ms, cad, now);
  const bool write = tf_checkpoint_due(ms, cad, now);
  // A class whose factor lines were written is recorded at once, so that
  // a restart does not look for them again.
  if (write || (found > 0 && ms->checkpoints != 0)) {
    if (!tf_record_checkpoint(ms, (int32_t)c, st->factors_found, CHECKPOINT_STAGE_RUNNING, st->factor_texts)) {
      tf_checkpoint_failed(ms, exit_code);
      return false;
    }
    cad->countdown = ms->checkpoints;
    cad->last_checkpoint = now;
  }
  return !(ms->stop_after_factor >= 2 && st->factors_found > 0 && c != st->last_class);
}

// Ends the held class and, in normal work, does what follows a class.
// false with *exit_code set when tf must return at once; *stop when the
// stage stops early after a factor.
bool tf_close_class(mystuff_t *ms, tf_stage *st, tf_cadence *cad, tf_held_class *held, bool *stop,
                    int32_t *exit_code)
{
  const uint32_t c = held->c;
  uint32_t found = 0;
  bool ended = tf_end_class(ms, st, held, &found, exit_code);
  *stop = ended && st->normal && !tf_after_class(ms, st, cad, c, found, exit_code);
  if (*exit_code != 0) ended = false;
  fflush(nullptr);
  return ended;
}

// Runs the classes first_class .. last_class that may hold factors.  false
// with *exit_code set when tf must return at once.
// With the device sieve the next class is started before the one before it
// is ended, so that the device has the next class's kernels queued while
// the host waits for, checks and records a class's results.  A class is
// still recorded (checkpoint, factor lines) only after its own results,
// and in class order; what was started beyond a stop is not recorded.
bool tf_class_loop(mystuff_t *ms, tf_stage *st, tf_cadence *cad, int32_t *exit_code)
{
  // (two result buffers are needed: the pipe's)
  const bool overlap = ms->sieve_on_gpu != 0 && gpu_sieve_pipe.queue != nullptr;
  tf_held_class held = {};
  bool stop = false;
  int slot = 0;
  for (uint32_t c = st->first_class; c <= st->last_class; ++c) {
    if (!class_may_hold_factors(ms->exponent, st->k_min, c)) continue;
    if (ms->quit_requested != 0) {
      if (held.active && !tf_close_class(ms, st, cad, &held, &stop, exit_code)) return false;
      if (ms->print_mode == 1) printf("\n");
      *exit_code = (int32_t)STATUS_SIGNAL_EXIT;
      return false;
    }
    tf_held_class next = {true, c, {}};
    if (!tf_prepare_class(ms, st, c) ||
        !tf_class_start(st->k_min + c, st->k_max, ms, st->kernel, slot, &next.run)) {
      tf_drop_class(&next);
      tf_drop_class(&held);
      *exit_code = (int32_t)STATUS_INTERNAL_ERROR;
      return false;
    }
    slot = overlap ? slot ^ 1 : 0;
    if (held.active) {
      const bool ended = tf_close_class(ms, st, cad, &held, &stop, exit_code);
      // The next class's time counts from the end of this one.
      timer_start(&next.run.start);
      if (!ended || stop) {
        tf_drop_class(&next);
        return ended;
      }
    }
    held = next;
    if (!overlap) {
      if (!tf_close_class(ms, st, cad, &held, &stop, exit_code)) return false;
      if (stop) return true;
    }
  }
  if (held.active) return tf_close_class(ms, st, cad, &held, &stop, exit_code);
  return true;
}

// The end of the stage in normal work, each step recorded before the next,
// so that a restart after a kill writes every line once: the record of the
// ended stage, the results-file line, the JSON line, each append announced
// in the list file first (tf_record_append).  The checkpoint files are
// deleted by the work loop once the work file records the stage.  false
// after a message when a line or its checkpoint could not be saved.
bool tf_finish_stage(mystuff_t *ms, tf_stage *st)
{
  const bool record = ms->checkpoints != 0 && st->last_walked >= 0;
  bool saved = true;
  if (record && st->stage_state == CHECKPOINT_STAGE_RUNNING) {
    saved = tf_record_checkpoint(ms, st->last_walked, st->factors_found, CHECKPOINT_STAGE_ENDED,
                                 st->factor_texts);
    if (saved) st->stage_state = CHECKPOINT_STAGE_ENDED;
  }
  fault_point("results_before_text");
  print_stage_console(ms, st->factors_found);
  if (saved && (st->stage_state == CHECKPOINT_STAGE_RUNNING || st->stage_state == CHECKPOINT_STAGE_ENDED)) {
    saved = tf_record_append(ms, output_field(ms->results_file), stage_result_file_text(ms, st->factors_found),
                             record, CHECKPOINT_STAGE_TEXT_PENDING, st->last_walked, st->factors_found,
                             st->factor_texts);
    if (saved && record)
      saved = tf_record_list(ms, st->last_walked, st->factors_found, CHECKPOINT_STAGE_TEXT_WRITTEN,
                             st->factor_texts);
    if (saved) st->stage_state = CHECKPOINT_STAGE_TEXT_WRITTEN;
  }
  fault_point("results_between_text_and_json");
  if (saved && st->stage_state != CHECKPOINT_STAGE_ALL_WRITTEN) {
    if (json_result_wanted(ms))
      saved = tf_record_append(ms, json_results_file_name(ms),
                               json_result_line(ms, st->factor_texts, st->factors_found,
                                                !result_stage_cut_short(ms, st->factors_found)),
                               record, CHECKPOINT_STAGE_JSON_PENDING, st->last_walked, st->factors_found,
                               st->factor_texts);
    if (saved && record)
      saved = tf_record_list(ms, st->last_walked, st->factors_found, CHECKPOINT_STAGE_ALL_WRITTEN,
                             st->factor_texts);
  }
  fault_point("results_after_json");
  if (saved) return true;
  printf("ERROR: the result of M%u from 2^%d to 2^%d could not be saved completely; korvex stops, the "
         "assignment%s stay%s for the next start\n",
         ms->exponent, ms->bit_min, ms->stage_bit_max, record ? " and its checkpoint" : "", record ? "" : "s");
  return false;
}

// The timing summary: the time spent, after a resume extrapolated to the
// whole stage, and in normal work the rate in GHz-days per day.
void tf_print_summary(const mystuff_t *ms, const tf_stage *st, timer_value *start)
{
  uint64_t ms_elapsed = timer_elapsed_us(start) / 1000;
  if (st->done_at_resume > 0) {
    printf("tf(): time spent since restart:   ");
    tf_print_duration(ms_elapsed);
    // A resumed stage with no class left to run has nothing to extrapolate
    // from: the time since restart is then the best estimate there is.
    if (ms->classes_done > st->done_at_resume)
      ms_elapsed = ms_elapsed * ms->classes_done / (ms->classes_done - st->done_at_resume);
    printf("\n      estimated total time spent: ");
    tf_print_duration(ms_elapsed);
  } else {
    printf("tf(): total time spent: ");
    tf_print_duration(ms_elapsed);
  }
  if (st->normal && ms_elapsed > 0)
    printf(" (%.2f GHz-days / day)", ms->credit * 86400000.0 / (double)ms_elapsed);
  printf("\n\n");
}

} // namespace

int32_t tf(mystuff_t *ms, int32_t cls, uint64_t k, int32_t kernel)
{
  tf_stage st = {};
  st.normal = ms->run_mode == RUN_NORMAL;
  st.quiet = ms->run_mode == RUN_SELFTEST_SIMPLE;
  st.kernel = kernel;
  st.last_class = NUM_CLASSES - 1;
  st.last_walked = -1;
  st.stage_state = CHECKPOINT_STAGE_RUNNING;

  ms->header_countdown = 0;
  ms->classes_done = 0;
  ms->credit = ghz_days(ms->exponent, ms->bit_min, ms->stage_bit_max);
  if (!st.quiet)
    printf("Starting trial factoring M%u from 2^%d to 2^%d (%.2fGHz-days)\n", ms->exponent, ms->bit_min,
           ms->stage_bit_max, ms->credit);

  timer_value start;
  timer_start(&start);
  tf_cadence cad = {ms->checkpoints, time(nullptr), false, 0};

  tf_k_range(ms, cls, k, &st.k_min, &st.k_max);
  if (!tf_choose_kernel(ms, &st)) return (int32_t)STATUS_INTERNAL_ERROR;

  if (st.normal)
    tf_resume(ms, &st);
  else
    st.first_class = st.last_class = (uint32_t)cls % NUM_CLASSES;

  if (ms->sieve_on_gpu && ms->exponent != gpu_sieve_exponent) {
    gpu_sieve_exponent = ms->exponent;
    gpu_sieve_prepare_exponent(ms);
  }

  int32_t exit_code = 0;
  const bool looped = tf_class_loop(ms, &st, &cad, &exit_code);
  gpu_sieve_pipe_use_results(ms, 0);
  if (!looped) return exit_code;
  if (!st.quiet && ms->print_mode == 1) printf("\n");

  int32_t result = st.factors_found;
  if (st.normal) {
    if (!tf_finish_stage(ms, &st)) return (int32_t)STATUS_RESULTS_FAILED;
  } else {
    print_stage_console(ms, st.factors_found);
    // (a single class, run on result buffer 0)
    result = check_selftest_result(ms->exponent, k, st.kernel, ms->kernel_name, ms->h_RES);
  }
  if (!st.quiet) tf_print_summary(ms, &st, &start);
  return result;
}
