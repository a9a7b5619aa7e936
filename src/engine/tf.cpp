#include "engine/tf.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "checkpoint/checkpoint.h"
#include "diag/timer.h"
#include "engine/classes.h"
#include "engine/kernel_select.h"
#include "engine/kernel_table.h"
#include "engine/selftest.h"
#include "engine/tf_class.h"
#include "gpusieve/gpu_sieve_launch.h"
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
      if (last_finished != -1) {
        for (int32_t c = 0; c <= last_finished; ++c)
          if (class_may_hold_factors(ms->exponent, k_min, (uint32_t)c)) ++ms->classes_done;
        done_at_resume = ms->classes_done;
      }
      char saved_texts[4096];
      if (checkpoint_factors_read(ms->exponent, ms->bit_min, ms->stage_bit_max, saved_texts, sizeof saved_texts) == 0)
        json_factors_add_joined(saved_texts);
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

    uint32_t r = tf_class(k_min + c, k_max, ms, kernel);
    if (r == STATUS_INTERNAL_ERROR) {
      printf("ERROR from tf_class.\n");
      return (int32_t)STATUS_INTERNAL_ERROR;
    }
    factors_found += (int32_t)r;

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
      if (write) {
        write_checkpoint(ms->exponent, ms->bit_min, ms->stage_bit_max, (int32_t)c, factors_found);
        checkpoint_factors_write(ms->exponent, ms->bit_min, ms->stage_bit_max, json_factors_joined().c_str());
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
  print_stage_result(ms, factors_found);

  int32_t result = factors_found;
  if (normal) {
    if (ms->checkpoints != 0) delete_checkpoint(ms->exponent);
  } else {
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
