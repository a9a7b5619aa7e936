#include "engine/tf.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <climits>
#include <string>

#include "checkpoint/checkpoint.h"
#include "fault/fault_point.h"
#include "output/results_file.h"
#include "diag/timer.h"
#include "engine/classes.h"
#include "engine/kernel_select.h"
#include "engine/kernel_table.h"
#include "engine/selftest.h"
#include "engine/tf_class.h"
#include "gpusieve/gpu_sieve_launch.h"
#include "gpusieve/gpu_sieve_pipe.h"
#include "output/json_results.h"
#include "output/result_lines.h"
#include "sieve/class_sieve.h"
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

// Writes the state of the stage: the factor list with the class, the count
// and the state first, then the record that names the same class and
// count.  A kill between the two leaves a list one record ahead, whose
// texts are a superset of the record's (the classes behind the record are
// run again and find the same factors).
void tf_save_checkpoint(const mystuff_t *ms, int32_t cls, int32_t factors, char state)
{
  fault_point("checkpoint_before_list");
  checkpoint_stage_write(ms->exponent, ms->bit_min, ms->stage_bit_max, cls, factors, state,
                         json_factors_joined().c_str());
  fault_point("checkpoint_between_list_and_record");
  write_checkpoint(ms->exponent, ms->bit_min, ms->stage_bit_max, cls, factors);
  fault_point("checkpoint_after_record");
}

// Only the state in the list file changes (after a stage result line).
void tf_save_stage_state(const mystuff_t *ms, int32_t cls, int32_t factors, char state)
{
  checkpoint_stage_write(ms->exponent, ms->bit_min, ms->stage_bit_max, cls, factors, state,
                         json_factors_joined().c_str());
}

// Loads the factor list that goes with a loaded record (class last_finished,
// saved factors).  Every entry must be a factor of M(exponent); the list
// must name at least the record's count (the stage form: be the record's
// own list or one written just ahead of it).  Returns the stage state, or
// 0 when the record cannot be resumed because its factors cannot be named.
char tf_load_factor_list(const mystuff_t *ms, int32_t last_finished, int32_t saved_factors)
{
  char texts[4096];
  int32_t list_class = -2, list_factors = -1;
  char state = CHECKPOINT_STAGE_RUNNING;
  char name[40];
  snprintf(name, sizeof name, "M%u.ckp.factors", ms->exponent);
  bool ok = checkpoint_stage_read(ms->exponent, ms->bit_min, ms->stage_bit_max, texts, sizeof texts, &list_class,
                                  &list_factors, &state) == 0;
  int entries = 0;
  if (ok) {
    for (const char *p = texts; *p;) {
      size_t n = strcspn(p, ",");
      if (!checkpoint_factor_divides(ms->exponent, p, n)) {
        printf("WARNING, ignoring the factor list \"%s\": \"%.*s\" is not a factor of M%u\n", name, (int)n, p,
               ms->exponent);
        ok = false;
        break;
      }
      ++entries;
      p += n;
      if (*p == ',') ++p;
    }
  }
  if (ok && list_class != -2) {
    if (list_class == last_finished && list_factors == saved_factors) {
      // the record's own list
    } else if (list_class > last_finished && list_factors >= saved_factors) {
      state = CHECKPOINT_STAGE_RUNNING;  // ahead of the record: the record counts
    } else {
      ok = false;
    }
  }
  if (!ok) {
    state = CHECKPOINT_STAGE_RUNNING;
    entries = 0;
  }
  if (entries < saved_factors) {
    printf("WARNING, the checkpoint counts %d factor%s, but \"%s\" does not name %s: starting the stage anew\n",
           saved_factors, saved_factors == 1 ? "" : "s", name, saved_factors == 1 ? "it" : "them all");
    return 0;
  }
  if (ok) json_factors_add_joined(texts);
  return state;
}

} // namespace

int32_t tf(mystuff_t *ms, int32_t cls, uint64_t k, int32_t kernel)
{
  const bool normal = ms->run_mode == RUN_NORMAL;
  const bool quiet = ms->run_mode == RUN_SELFTEST_SIMPLE;

  ms->header_countdown = 0;
  ms->classes_done = 0;

  ms->credit = ghz_days(ms->exponent, ms->bit_min, ms->stage_bit_max);
  if (!quiet)
    printf("Starting trial factoring M%u from 2^%d to 2^%d (%.2fGHz-days)\n", ms->exponent, ms->bit_min,
           ms->stage_bit_max, ms->credit);

  timer_value start;
  timer_start(&start);
  time_t last_checkpoint = time(nullptr);

  uint64_t k_min = 0, k_max = 0;
  tf_k_range(ms, cls, k, &k_min, &k_max);

  if (kernel == 0) {
    kernel = pick_kernel(ms);
    if (kernel == 0) {
      printf("ERROR: No suitable kernel found for bit_min=%d, bit_max=%d.\n", ms->bit_min, ms->stage_bit_max);
      return (int32_t)STATUS_INTERNAL_ERROR;
    }
  }
  std::strncpy(ms->kernel_name, kernel_table[kernel].name, sizeof ms->kernel_name - 1);
  ms->kernel_name[sizeof ms->kernel_name - 1] = '\0';
  if (!quiet && ms->verbosity >= 1) printf("Using GPU kernel \"%s\"\n", ms->kernel_name);

  int32_t factors_found = 0;
  uint32_t first_class = 0, last_class = 4619;
  uint32_t done_at_resume = 0;
  int32_t last_walked = -1;
  char stage_state = CHECKPOINT_STAGE_RUNNING;
  if (normal) {
    json_factors_reset();
    int32_t last_finished = -1, saved_factors = 0;
    if (ms->checkpoints != 0 &&
        read_checkpoint(ms->exponent, ms->bit_min, ms->stage_bit_max, &last_finished, &saved_factors) == 1) {
      printf("\nFound a valid checkpoint file.\n");
      if (ms->verbosity >= 1) printf("  last finished class was: %d\n", last_finished);
      if (ms->verbosity >= 2) printf("  found %d factor%s already\n", saved_factors, saved_factors == 1 ? "" : "s");
      printf("\n");
      factors_found = saved_factors;
      first_class = (uint32_t)(last_finished + 1);
      last_walked = last_finished;
      stage_state = tf_load_factor_list(ms, last_finished, saved_factors);
      if (stage_state == 0) {
        json_factors_reset();
        factors_found = 0;
        first_class = 0;
        last_walked = -1;
        stage_state = CHECKPOINT_STAGE_RUNNING;
      } else if (last_finished != -1) {
        for (int32_t c = 0; c <= last_finished; ++c)
          if (class_may_hold_factors(ms->exponent, k_min, (uint32_t)c)) ++ms->classes_done;
        done_at_resume = ms->classes_done;
      }
      // All classes were run before the stop: only its lines are missing.
      if (stage_state != CHECKPOINT_STAGE_RUNNING) first_class = last_class + 1;
    }
  } else {
    first_class = last_class = (uint32_t)cls % 4620;
  }

  if (ms->sieve_on_gpu && ms->exponent != gpu_sieve_exponent) {
    gpu_sieve_exponent = ms->exponent;
    gpu_sieve_prepare_exponent(ms);
  }

  uint32_t countdown = ms->checkpoints;
  bool add_file_noticed = false;
  time_t add_file_time = 0;

  for (uint32_t c = first_class; c <= last_class; ++c) {
    if (!class_may_hold_factors(ms->exponent, k_min, c)) continue;
    ms->current_class = c;
    if (ms->quit_requested != 0) {
      if (ms->print_mode == 1) printf("\n");
      return (int32_t)STATUS_SIGNAL_EXIT;
    }
    ++ms->classes_done;

    if (ms->sieve_on_gpu) {
      gpu_sieve_prepare_class(k_min + c);
      if (kernel < 26 || kernel > 38) {
        printf("ERROR: Unknown GPU sieve kernel selected (%d)!\n", kernel);
        return (int32_t)STATUS_INTERNAL_ERROR;
      }
    } else {
      Init_class(ms->exponent, k_min + c, ms->sieve_primes);
      if (kernel < 2 || kernel > 19) {
        printf("ERROR: Unknown kernel selected (%d)!\n", kernel);
        return (int32_t)STATUS_INTERNAL_ERROR;
      }
    }

    if (ms->sieve_on_gpu) {
      // the next two classes to run, sieved ahead while this one is tested
      gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
      pipe.next_set = pipe.next2_set = false;
      for (uint32_t n = c + 1; n <= last_class && !pipe.next2_set; ++n) {
        if (!class_may_hold_factors(ms->exponent, k_min, n)) continue;
        if (pipe.next_set) {
          pipe.next2_set = true;
          pipe.next2_k = k_min + n;
        } else {
          pipe.next_set = true;
          pipe.next_k = k_min + n;
        }
      }
    }

    const int failures_before = results_failures;
    uint32_t r = tf_class(k_min + c, k_max, ms, kernel);
    if (r == STATUS_INTERNAL_ERROR) {
      printf("ERROR from tf_class.\n");
      return (int32_t)STATUS_INTERNAL_ERROR;
    }
    factors_found = r > (uint32_t)(INT32_MAX - factors_found) ? INT32_MAX : factors_found + (int32_t)r;
    // A factor line that is not in the results file: the class is not done,
    // no checkpoint names it, the next start runs it again.
    if (normal && results_failures != failures_before) {
      printf("ERROR: a factor of M%u could not be saved in the results file; korvex stops, the class runs "
             "again at the next start\n",
             ms->exponent);
      return (int32_t)STATUS_RESULTS_FAILED;
    }
    last_walked = (int32_t)c;

    if (normal) {
      time_t now = time(nullptr);
      if (!add_file_noticed) {
        if (add_file_exists(ms->work_file)) {
          add_file_noticed = true;
          add_file_time = now;
        }
      } else if (now - add_file_time > 300) {
        merge_add_file(ms->work_file);
        add_file_noticed = false;
      }

      bool write = false;
      if (ms->checkpoints == 1) {
        write = (now - last_checkpoint > (time_t)ms->checkpoint_delay) || ms->quit_requested != 0;
      } else if (ms->checkpoints > 1) {
        if (countdown > 0) --countdown;
        write = countdown == 0 || ms->quit_requested != 0;
      }
      // A class whose factor lines were written is recorded at once, so that
      // a restart does not run it (and write its lines) again.
      if (write || (r > 0 && ms->checkpoints != 0)) {
        tf_save_checkpoint(ms, (int32_t)c, factors_found, CHECKPOINT_STAGE_RUNNING);
        countdown = ms->checkpoints;
        last_checkpoint = now;
      }

      if (ms->stop_after_factor >= 2 && factors_found > 0 && c != last_class) {
        fflush(nullptr);
        break;
      }
    }
    fflush(nullptr);
  }

  if (!quiet && ms->print_mode == 1) printf("\n");

  int32_t result = factors_found;
  if (normal) {
    // The end of the stage, each step recorded before the next, so that a
    // restart after a kill writes every line once: the record of the ended
    // stage, the results-file line, the JSON line.  The checkpoint files
    // are deleted by the work loop once the work file records the stage.
    const bool record = ms->checkpoints != 0 && last_walked >= 0;
    if (record && stage_state == CHECKPOINT_STAGE_RUNNING) {
      tf_save_checkpoint(ms, last_walked, factors_found, CHECKPOINT_STAGE_ENDED);
      stage_state = CHECKPOINT_STAGE_ENDED;
    }
    fault_point("results_before_text");
    const bool text_missing = stage_state == CHECKPOINT_STAGE_RUNNING || stage_state == CHECKPOINT_STAGE_ENDED;
    int failed = print_stage_result_parts(ms, factors_found, true, text_missing, false);
    if (failed == 0 && text_missing && record) {
      tf_save_stage_state(ms, last_walked, factors_found, CHECKPOINT_STAGE_TEXT_WRITTEN);
      stage_state = CHECKPOINT_STAGE_TEXT_WRITTEN;
    }
    fault_point("results_between_text_and_json");
    if (failed == 0 && stage_state != CHECKPOINT_STAGE_ALL_WRITTEN) {
      failed = print_stage_result_parts(ms, factors_found, false, false, true);
      if (failed == 0 && record) tf_save_stage_state(ms, last_walked, factors_found, CHECKPOINT_STAGE_ALL_WRITTEN);
    }
    fault_point("results_after_json");
    if (failed != 0) {
      printf("ERROR: the result of M%u from 2^%d to 2^%d could not be saved completely; korvex stops, the "
             "assignment%s stay%s for the next start\n",
             ms->exponent, ms->bit_min, ms->stage_bit_max, record ? " and its checkpoint" : "",
             record ? "" : "s");
      return (int32_t)STATUS_RESULTS_FAILED;
    }
  } else {
    print_stage_result(ms, factors_found);
    result = check_selftest_result(ms->exponent, k, kernel, ms->kernel_name, ms->h_RES);
  }
  if (quiet) return result;

  uint64_t ms_elapsed = timer_elapsed_us(&start) / 1000;
  if (done_at_resume > 0) {
    printf("tf(): time spent since restart:   ");
    tf_print_duration(ms_elapsed);
    // A resumed stage with no class left to run has nothing to extrapolate
    // from: the time since restart is then the best estimate there is.
    if (ms->classes_done > done_at_resume)
      ms_elapsed = ms_elapsed * ms->classes_done / (ms->classes_done - done_at_resume);
    printf("\n      estimated total time spent: ");
    tf_print_duration(ms_elapsed);
  } else {
    printf("tf(): total time spent: ");
    tf_print_duration(ms_elapsed);
  }
  if (normal && ms_elapsed > 0) printf(" (%.2f GHz-days / day)", ms->credit * 86400000.0 / (double)ms_elapsed);
  printf("\n\n");
  return result;
}
