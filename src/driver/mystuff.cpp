/*
 * Holds the process-wide run-state record and resets it to its start values.
 */
#include "driver/mystuff.h"

#include <cstring>

mystuff_t mystuff;
mystuff_t *g_mystuff = &mystuff;

void mystuff_init(mystuff_t *ms)
{
  // Must come first: it would wipe the non-zero values set below.
  std::memset(static_cast<void *>(ms), 0, sizeof(*ms));
  std::strcpy(ms->results_file, "results.txt");
  std::strcpy(ms->ini_file, "korvex.ini");
  ms->run_mode = RUN_NORMAL;
  ms->quit_requested = 0;
  ms->verbosity = -1;
  ms->bit_min = -1;
  ms->bit_max = -1;
  ms->stage_bit_max = -1;
  ms->sieve_on_gpu = 0;
  ms->gpu_sieve_size = 67108864;
  ms->gpu_sieve_primes = 82486;
  ms->gpu_sieve_processing_size = 16384;
}
