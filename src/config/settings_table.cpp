#include "config/settings_table.h"

#include <cstring>
#include <type_traits>

#include "sieve/sieve_setup.h"
#include "sieve/sieve_workers.h"

namespace {

// Stores a number into the run-state field F as it is.
template <auto F> void store(mystuff_t *ms, int32_t value)
{
  // The cast takes its type from the field F names, so one template serves fields of different
  // integer types. No range is checked here: the row's check has to bring the value within limits
  // before the call.
  ms->*F = static_cast<std::remove_reference_t<decltype(ms->*F)>>(value);
}

// The text field F.
template <auto F> char *text(mystuff_t *ms) { return ms->*F; }

// Choosing the sieve fixes what the other sieve's keys would have set.
void store_sieve_on_gpu(mystuff_t *ms, int32_t on_gpu)
{
  // With 1, the keys marked HOST_SIEVE are not read, so NumStreams and GridSize never store
  // anything and their fields must be given values here.
  ms->sieve_on_gpu = on_gpu;
  if (on_gpu == 1) {
    ms->num_streams = 1;
    // The same number that store_grid_size gives for the largest GridSize: 131072 << 4 = 2097152.
    ms->threads_per_grid_limit = 2097152;
  } else {
    ms->sieve_size = SIEVE_SIZE;
  }
}

// The setting counts units of 1048576 bits while the field counts single bits. The default 64
// becomes 67108864, and the upper limit 128 becomes 134217728, which still fits in 32 bits.
void store_gpu_sieve_size(mystuff_t *ms, int32_t mebibits)
{
  ms->gpu_sieve_size = static_cast<uint32_t>(mebibits) * 1048576u;
}

// The setting counts units of 1024 bits, so the default 16 is stored as 16384. The row's check has
// already rounded the number down to a multiple of 8 and kept it within 8 to 32.
void store_gpu_sieve_process_size(mystuff_t *ms, int32_t kibibits)
{
  ms->gpu_sieve_processing_size = static_cast<uint32_t>(kibibits) * 1024u;
}

// Without adjustment SievePrimes stays where it is.
void store_sieve_primes_adjust(mystuff_t *ms, int32_t adjust)
{
  ms->sieve_primes_adjust = adjust;
  // Lowers the maximum to the SievePrimes value in force, so with SievePrimes=25000 a
  // SievePrimesMax of 200000 ends as 25000. The SievePrimes row must therefore come before this
  // one; otherwise the maximum would copy a value not yet read.
  if (adjust == 0) ms->sieve_primes_max = ms->sieve_primes;
}

// Each step doubles the limit: 0 gives 131072, the default 3 gives 1048576 and 4 gives 2097152.
// The row clamps grid to 0..4, which also keeps the shift count valid.
void store_grid_size(mystuff_t *ms, int32_t grid) { ms->threads_per_grid_limit = 131072u << grid; }

const char *const YES_NO[] = {"no", "yes", nullptr};
const char *const DISABLED_ENABLED[] = {"disabled", "enabled", nullptr};
const char *const FULL_COMPACT[] = {"full", "compact", nullptr};
const char *const STOP_AFTER[] = {"disabled", "bitlevel", "class", nullptr};
const char *const AUTOMATIC[] = {"automatic", nullptr};

// Equals a real limit of 0, so a row's lo or hi means something only together with its check.
// ANY_VALUE rows and those that take a bound from an earlier key put it where a fixed limit would
// stand.
const int32_t NO_LIMIT = 0;

} // namespace

// clang-format off
const setting settings_table[] = {
    // A negative verbosity would hide every later warning.
    {"Verbosity", NUMBER, BEFORE_THE_BLOCK, true,
     {1, SET_TO, REFUSE, 0, INT32_MAX, "0 or greater", nullptr, nullptr, store<&mystuff_t::verbosity>}, {}},
    {"SieveOnGPU", NUMBER, EVERY_RUN, true,
     {0, SET_TO, REFUSE, 0, 1, "0 or 1", nullptr, YES_NO, store_sieve_on_gpu}, {}},
    {"GPUSievePrimes", NUMBER, DEVICE_SIEVE, true,
     {82486, USING_DEFAULT_VALUE, CLAMP, 54, 1075000, nullptr, "%d", nullptr,
      store<&mystuff_t::gpu_sieve_primes>}, {}},
    {"GPUSieveSize", NUMBER, DEVICE_SIEVE, true,
     {64, USING_DEFAULT_VALUE, CLAMP, 4, 128, nullptr, "%dMi bits", nullptr, store_gpu_sieve_size}, {}},
    {"GPUSieveProcessSize", NUMBER, DEVICE_SIEVE, true,
     {16, USING_DEFAULT_VALUE, CLAMP_EIGHTS, 8, 32, nullptr, "%dKi bits", nullptr,
      store_gpu_sieve_process_size}, {}},
    {"SievePrimesMin", NUMBER, HOST_SIEVE, true,
     {5000, USING_DEFAULT_VALUE, REFUSE, 256, 999999, "between 256 and 999999", "%d", nullptr,
      store<&mystuff_t::sieve_primes_min>}, {}},
    {"SievePrimesMax", NUMBER, HOST_SIEVE, true,
     {200000, USING_DEFAULT_VALUE, REFUSE_SIEVE_PRIMES_MAX, NO_LIMIT, 1000000,
      "between SievePrimesMin(%d) and 1000000", "%d", nullptr, store<&mystuff_t::sieve_primes_max>}, {}},
    {"SievePrimes", NUMBER, HOST_SIEVE, true,
     {25000, USING_DEFAULT_VALUE, CLAMP_SIEVE_PRIMES, NO_LIMIT, NO_LIMIT, nullptr, "%d", nullptr,
      store<&mystuff_t::sieve_primes>}, {}},
    {"SievePrimesAdjust", NUMBER, HOST_SIEVE, true,
     {0, USING_DEFAULT_VALUE, REFUSE, 0, 1, "0 or 1", "%d", nullptr, store_sieve_primes_adjust}, {}},
    {"NumStreams", NUMBER, HOST_SIEVE, true,
     {3, USING_DEFAULT_VALUE, CLAMP, 1, 10, nullptr, "%d", nullptr, store<&mystuff_t::num_streams>}, {}},
    {"GridSize", NUMBER, HOST_SIEVE, true,
     {3, USING_DEFAULT_VALUE, CLAMP, 0, 4, nullptr, "%d", nullptr, store_grid_size}, {}},
    {"SieveCPUMask", CPU_MASK, HOST_SIEVE, true, {}, {}},
    // 0 leaves the count to the host sieve (sieve_workers_set_count).
    {"SieveThreads", NUMBER, HOST_SIEVE, true,
     {0, USING_DEFAULT_VALUE, CLAMP, 0, SIEVE_WORKERS_MAX, nullptr, "%d", AUTOMATIC,
      store<&mystuff_t::sieve_threads>}, {}},
    {"WorkFile", FILE_NAME, EVERY_RUN, true, {}, {"worktodo.txt", nullptr, text<&mystuff_t::work_file>}},
    {"ResultsFile", FILE_NAME, EVERY_RUN, true, {}, {"results.txt", nullptr, text<&mystuff_t::results_file>}},
    {"JSONResults", NUMBER, EVERY_RUN, false,
     {1, SET_TO, REFUSE, 0, 1, "0 or 1", nullptr, YES_NO, store<&mystuff_t::json_results>}, {}},
    {"JSONResultsFile", FILE_NAME, EVERY_RUN, false, {},
     {"results.json.txt", nullptr, text<&mystuff_t::json_results_file>}},
    {"Checkpoints", NUMBER, EVERY_RUN, true,
     {1, ENABLED, REFUSE, 0, INT32_MAX, "0 (disabled) or greater", "every %d classes", DISABLED_ENABLED,
      store<&mystuff_t::checkpoints>}, {}},
    {"CheckpointDelay", NUMBER, CHECKPOINT_TIME, true,
     {300, SET_TO_SECONDS, CLAMP_SECONDS, 0, 3600, nullptr, "%ds", nullptr,
      store<&mystuff_t::checkpoint_delay>}, {}},
    {"Stages", NUMBER, EVERY_RUN, true,
     {1, ENABLED, REFUSE, 0, 1, "0 or 1", nullptr, DISABLED_ENABLED, store<&mystuff_t::stages>}, {}},
    {"StopAfterFactor", NUMBER, EVERY_RUN, true,
     {1, SET_TO, REFUSE, 0, 2, "0, 1 or 2", nullptr, STOP_AFTER, store<&mystuff_t::stop_after_factor>}, {}},
    {"PrintMode", NUMBER, EVERY_RUN, true,
     {0, SET_TO, REFUSE, 0, 1, "0 or 1", nullptr, FULL_COMPACT, store<&mystuff_t::print_mode>}, {}},
    {"V5UserID", FILE_NAME, EVERY_RUN, false, {}, {"", "none", text<&mystuff_t::v5_user_id>}},
    {"ComputerID", FILE_NAME, EVERY_RUN, false, {}, {"", "none", text<&mystuff_t::computer_id>}},
    {"ProgressHeader", PROGRESS_TEXT, EVERY_RUN, true, {},
     {"Date   Time     Pct    ETA | Exponent    Bits | GHz-d/day    Sieve     Wait", nullptr,
      text<&mystuff_t::progress_header>}},
    {"ProgressFormat", PROGRESS_TEXT, EVERY_RUN, true, {},
     {"%d %T  %p %e | %M %l-%u |   %g  %s  %W%%", nullptr, text<&mystuff_t::progress_format>}},
    {"TimeStampInResults", NUMBER, EVERY_RUN, false,
     {0, SET_TO, REFUSE, 0, 1, "0 or 1", nullptr, YES_NO, store<&mystuff_t::time_stamp_in_results>}, {}},
    {"VectorSize", NUMBER, EVERY_RUN, true,
     {4, SET_TO, REFUSE_VECTOR_SIZE, NO_LIMIT, NO_LIMIT, "one of 1, 2, 3, 4, 8 or 16", "%d", nullptr,
      store<&mystuff_t::vector_size>}, {}},
    {"GPUType", GPU_TYPE, EVERY_RUN, true, {}, {}},
    {"SmallExp", NUMBER, EVERY_RUN, true,
     {0, SET_TO, REFUSE, 0, 1, "0 or 1", nullptr, YES_NO, store<&mystuff_t::small_exp>}, {}},
    {"OCLCompileOptions", COMPILE_OPTIONS, EVERY_RUN, false, {}, {}},
    {"TestSieveSizes", NUMBER_LIST, NOT_BY_SETTINGS, false, {}, {}},
    {"TestSievePrimes", NUMBER_LIST, NOT_BY_SETTINGS, false, {}, {}},
};
// clang-format on
const int settings_table_size = static_cast<int>(sizeof settings_table / sizeof settings_table[0]);

// Compares names one by one from the top, which is enough for a table this short. The result
// points into the constant table itself, so the caller must not free it, and it stays valid for
// the whole run. key must not be null, because strcmp reads it.
const setting *settings_find(const char *key)
{
  for (int i = 0; i < settings_table_size; i++)
    if (std::strcmp(settings_table[i].key, key) == 0) return &settings_table[i];
  return nullptr;
}
