#include "config/settings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "config/ini_reader.h"
#include "config/settings_keys.h"
#include "sieve/sieve_setup.h"

#define SETTINGS_DEFAULT_PROGRESS_HEADER \
  "Date   Time     Pct    ETA | Exponent    Bits | GHz-d/day    Sieve     Wait"
#define SETTINGS_DEFAULT_PROGRESS_FORMAT "%d %T  %p %e | %M %l-%u |   %g  %s  %W%%"
#define SETTINGS_DEFAULT_JSON_FILE "results.json.txt"

// Room (terminating NUL included) of the text settings.
#define SETTINGS_NAME_ROOM 50
#define SETTINGS_PROGRESS_ROOM 250
#define SETTINGS_OPTIONS_ROOM 150

// The GPU type names "GPUType" may select, indexed by type number.  Type 8
// (UNKNOWN) is left out on purpose: it is never a valid choice.
static const char *const SETTINGS_GPU_TYPE_NAMES[] = {"AUTO", "VLIW4", "VLIW5", "GCN",
                                                      "CPU",  "APU",   "NVIDIA", "INTEL"};
#define SETTINGS_GPU_TYPE_COUNT 8

// Each lookup opens the settings file anew; the reader closes it.  A file
// that cannot be opened makes the key missing (result 1).
static int settings_int(const mystuff_t *ms, const char *key, int32_t *value)
{
  FILE *in = std::fopen(ms->ini_file, "r");
  if (in == nullptr) return 1;
  return ini_read_int(in, key, value);
}

static int settings_u64(const mystuff_t *ms, uint64_t *value)
{
  FILE *in = std::fopen(ms->ini_file, "r");
  if (in == nullptr) return 1;
  return ini_read_u64(in, value);
}

// Set when a text value does not fit its field; read_settings then fails.
static int settings_text_too_long = 0;

// A text key.  A value longer than its field is never cut (a cut file name
// would name another file): it is reported and makes read_settings fail.
static int settings_string(const mystuff_t *ms, const char *key, char *dest, int32_t room)
{
  FILE *in = std::fopen(ms->ini_file, "r");
  if (in == nullptr) return 1;
  int r = ini_read_string(key, dest, room, in, static_cast<int32_t>(std::strlen(key)));
  if (r == 0 && ini_value_cut) {
    std::printf("ERROR: the value of %s in \"%s\" is longer than %d characters\n", key, ms->ini_file, room - 1);
    settings_text_too_long = 1;
  }
  return r;
}

// Reads a 0-or-1 key: missing gives missing_text (if any) and fallback, any
// other value range_text and fallback.
static int32_t settings_flag(const mystuff_t *ms, const char *key, int32_t fallback,
                             const char *missing_text, const char *range_text)
{
  int32_t v = 0;
  if (settings_int(ms, key, &v) != 0) {
    if (missing_text != nullptr) std::printf("%s", missing_text);
    return fallback;
  }
  if (v != 0 && v != 1) {
    std::printf("%s", range_text);
    return fallback;
  }
  return v;
}

// Reads a key bounded by lo and hi: beyond either bound the bound is used,
// with the "using max/min value" warning.
static int32_t settings_bounded(const mystuff_t *ms, const char *key, int32_t fallback,
                                int32_t lo, int32_t hi)
{
  int32_t v = 0;
  if (settings_int(ms, key, &v) != 0) {
    std::printf("WARNING: Cannot read %s from inifile, using default value (%d)\n", key, fallback);
    return fallback;
  }
  if (v > hi) {
    std::printf("WARNING: Read %s=%d from inifile, using max value (%d)\n", key, v, hi);
    v = hi;
  } else if (v < lo) {
    std::printf("WARNING: Read %s=%d from inifile, using min value (%d)\n", key, v, lo);
    v = lo;
  }
  return v;
}

static void settings_device_sieve(mystuff_t *ms, bool show)
{
  ms->num_streams = 1;
  ms->threads_per_grid_limit = 2097152;

  int32_t primes = settings_bounded(ms, "GPUSievePrimes", 82486, 54, 1075000);
  if (show) std::printf("  GPUSievePrimes            %d\n", primes);
  ms->gpu_sieve_primes = static_cast<uint32_t>(primes);

  int32_t size = settings_bounded(ms, "GPUSieveSize", 64, 4, 128);
  if (show) std::printf("  GPUSieveSize              %dMi bits\n", size);
  ms->gpu_sieve_size = static_cast<uint32_t>(size) * 1048576u;

  int32_t process = 16;
  if (settings_int(ms, "GPUSieveProcessSize", &process) != 0) {
    std::printf("WARNING: Cannot read GPUSieveProcessSize from inifile, using default value (%d)\n", 16);
    process = 16;
  } else {
    if (process % 8 != 0) {
      // Clearing the three low bits rounds towards minus infinity (-5 -> -8).
      process = static_cast<int32_t>(static_cast<uint32_t>(process) & ~7u);
      std::printf("WARNING: GPUSieveProcessSize must be a multiple of 8\n");
      std::printf("         --> changed GPUSieveProcessSize to %d\n", process);
    }
    if (process > 32) {
      std::printf("WARNING: Read GPUSieveProcessSize=%d from inifile, using max value (%d)\n", process, 32);
      process = 32;
    } else if (process < 8) {
      std::printf("WARNING: Read GPUSieveProcessSize=%d from inifile, using min value (%d)\n", process, 8);
      process = 8;
    }
  }
  if (show) std::printf("  GPUSieveProcessSize       %dKi bits\n", process);
  ms->gpu_sieve_processing_size = static_cast<uint32_t>(process) * 1024u;
}

static void settings_host_sieve(mystuff_t *ms, bool show)
{
  int32_t v = 0;

  int32_t primes_min = 5000;
  if (settings_int(ms, "SievePrimesMin", &v) != 0) {
    std::printf("WARNING: Cannot read SievePrimesMin from inifile, using default value (%d)\n", 5000);
  } else if (v < 256 || v > 999999) {
    std::printf("WARNING: SievePrimesMin must be between %d and %d, using default value (%d)\n", 256,
                1000000, 5000);
  } else {
    primes_min = v;
  }
  if (show) std::printf("  SievePrimesMin            %d\n", primes_min);
  ms->sieve_primes_min = static_cast<uint32_t>(primes_min);

  int32_t primes_max = 200000;
  if (settings_int(ms, "SievePrimesMax", &v) != 0) {
    std::printf("WARNING: Cannot read SievePrimesMax from inifile, using default value (%d)\n", 200000);
  } else if (v < primes_min || v > 1000000) {
    std::printf("WARNING: SievePrimesMax must be between SievePrimesMin(%d) and %d, using default "
                "value (%d)\n",
                primes_min, 1000000, 200000);
  } else {
    primes_max = v;
  }
  if (show) std::printf("  SievePrimesMax            %d\n", primes_max);
  ms->sieve_primes_max = static_cast<uint32_t>(primes_max);

  int32_t primes = 25000;
  if (settings_int(ms, "SievePrimes", &v) != 0) {
    std::printf("WARNING: Cannot read SievePrimes from inifile, using default value (%d)\n", 25000);
  } else if (static_cast<uint32_t>(v) > ms->sieve_primes_max) {
    // Unsigned on purpose: a negative value also takes the maximum.
    std::printf("WARNING: Read SievePrimes=%d from inifile, using max value (%d)\n", v, primes_max);
    primes = primes_max;
  } else if (static_cast<uint32_t>(v) < ms->sieve_primes_min) {
    std::printf("WARNING: Read SievePrimes=%d from inifile, using min value (%d)\n", v, primes_min);
    primes = primes_min;
  } else {
    primes = v;
  }
  if (show) std::printf("  SievePrimes               %d\n", primes);
  ms->sieve_primes = static_cast<uint32_t>(primes);

  int32_t adjust = settings_flag(ms, "SievePrimesAdjust", 0,
                                 "WARNING: Cannot read SievePrimesAdjust from inifile, using default value (0)\n",
                                 "WARNING: SievePrimesAdjust must be 0 or 1, using default value (0)\n");
  if (show) std::printf("  SievePrimesAdjust         %d\n", adjust);
  ms->sieve_primes_adjust = adjust;
  if (adjust == 0) ms->sieve_primes_max = ms->sieve_primes;

  ms->sieve_size = SIEVE_SIZE;

  int32_t streams = settings_bounded(ms, "NumStreams", 3, 1, 10);
  if (show) std::printf("  NumStreams                %d\n", streams);
  ms->num_streams = static_cast<uint32_t>(streams);

  int32_t grid = 3;
  if (settings_int(ms, "GridSize", &v) != 0) {
    std::printf("WARNING: Cannot read GridSize from inifile, using default value (3)\n");
  } else if (v > 4) {
    std::printf("WARNING: Read GridSize=%d from inifile, using max value (4)\n", v);
    grid = 4;
  } else if (v < 0) {
    std::printf("WARNING: Read GridSize=%d from inifile, using min value (0)\n", v);
    grid = 0;
  } else {
    grid = v;
  }
  if (show) std::printf("  GridSize                  %d\n", grid);
  ms->threads_per_grid_limit = 131072u << grid;

  uint64_t mask = 0;
  if (settings_u64(ms, &mask) != 0) {
    std::printf("WARNING: Cannot read SieveCPUMask from inifile, set to 0 by default\n");
    mask = 0;
  }
  if (show) std::printf("  SieveCPUMask              %lld\n", static_cast<long long>(mask));
  ms->cpu_mask = mask;
}

// A file-name key: default when missing (with the warning, if any).
static void settings_file_name(const mystuff_t *ms, const char *key, char *dest, const char *fallback,
                               const char *missing_text)
{
  char value[SETTINGS_NAME_ROOM] = "";
  if (settings_string(ms, key, value, SETTINGS_NAME_ROOM) != 0) {
    if (missing_text != nullptr) std::printf(missing_text, fallback);
    std::snprintf(value, sizeof(value), "%s", fallback);
  }
  std::memcpy(dest, value, SETTINGS_NAME_ROOM);
}

static void settings_progress_text(mystuff_t *ms, const char *key, char *field, const char *fallback,
                                   const char *missing_text)
{
  std::memset(field, 0, 256);
  if (settings_string(ms, key, field, SETTINGS_PROGRESS_ROOM) != 0) {
    std::printf("%s", missing_text);
    std::snprintf(field, SETTINGS_PROGRESS_ROOM, "%s", fallback);
  }
  if (ms->verbosity >= 2) std::printf("  %-26s\"%s\"\n", key, field);
}

// The korvex.ini beside the running binary (the build puts a complete one
// there), "" when there is none.
static std::string settings_shipped_file(void)
{
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string path(exe, (size_t)n);
  const size_t slash = path.find_last_of('/');
  path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/korvex.ini";
  FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return "";
  std::fclose(f);
  return path;
}

// Without a settings file every key below is missing and warns on its own;
// this says once why, and where a complete file is.
static void settings_note_missing_file(const mystuff_t *ms)
{
  FILE *f = std::fopen(ms->ini_file, "r");
  if (f != nullptr) {
    std::fclose(f);
    return;
  }
  std::printf("WARNING: Cannot open the settings file \"%s\", every setting takes its default value.\n",
              ms->ini_file);
  const std::string shipped = settings_shipped_file();
  if (!shipped.empty()) {
    std::printf("         A complete one with every setting and its default is %s\n", shipped.c_str());
  } else {
    std::printf("         A complete korvex.ini with every setting and its default comes with korvex\n"
                "         (in the source tree and beside the built binary).\n");
  }
}

int read_settings(mystuff_t *ms)
{
  int32_t v = 0;
  settings_text_too_long = 0;

  settings_note_missing_file(ms);
  settings_warn_unknown_keys(ms->ini_file);

  if (ms->verbosity == -1) {
    if (settings_int(ms, "Verbosity", &v) != 0) {
      std::printf("WARNING: Cannot read Verbosity from inifile, set to 1 by default\n");
      v = 1;
    }
    ms->verbosity = v;
  }
  const bool show = ms->verbosity >= 1;
  if (show) {
    std::printf("\nRuntime options\n  Inifile                   %s\n  Verbosity                 %d\n",
                ms->ini_file, ms->verbosity);
  }

  ms->sieve_on_gpu = settings_flag(ms, "SieveOnGPU", 0,
                                   "WARNING: Cannot read SieveOnGPU from inifile, set to 0 by default\n",
                                   "WARNING: SieveOnGPU must be 0 or 1, set to 0 by default\n");
  if (show) std::printf("  SieveOnGPU                %s\n", ms->sieve_on_gpu ? "yes" : "no");

  if (ms->sieve_on_gpu == 1) {
    settings_device_sieve(ms, show);
  } else {
    settings_host_sieve(ms, show);
  }

  settings_file_name(ms, "WorkFile", ms->work_file, "worktodo.txt",
                     "WARNING: Cannot read WorkFile from inifile, using default (%s)\n");
  if (show) std::printf("  WorkFile                  %s\n", ms->work_file);

  settings_file_name(ms, "ResultsFile", ms->results_file, "results.txt",
                     "WARNING: Cannot read ResultsFile from inifile, using default (%s)\n");
  if (show) std::printf("  ResultsFile               %s\n", ms->results_file);

  // JSON result lines: optional keys, silent when missing.
  int32_t json = 1;
  if (settings_int(ms, "JSONResults", &v) == 0) {
    if (v == 0 || v == 1) {
      json = v;
    } else {
      std::printf("WARNING: JSONResults must be 0 or 1, set to 1 by default\n");
    }
  }
  ms->json_results = json;
  if (show) std::printf("  JSONResults               %s\n", json ? "yes" : "no");
  settings_file_name(ms, "JSONResultsFile", ms->json_results_file, SETTINGS_DEFAULT_JSON_FILE, nullptr);
  if (show) std::printf("  JSONResultsFile           %s\n", ms->json_results_file);

  int32_t checkpoints = 1;
  if (settings_int(ms, "Checkpoints", &v) != 0) {
    std::printf("WARNING: Cannot read Checkpoints from inifile, enabled by default\n");
  } else if (v < 0) {
    std::printf("WARNING: Checkpoints must be 0 (disabled) or greater, enabled by default\n");
  } else {
    checkpoints = v;
  }
  if (show) {
    if (checkpoints == 0) {
      std::printf("  Checkpoints               disabled\n");
    } else if (checkpoints == 1) {
      std::printf("  Checkpoints               enabled\n");
    } else {
      std::printf("  Checkpoints               every %d classes\n", checkpoints);
    }
  }
  ms->checkpoints = static_cast<uint32_t>(checkpoints);

  if (checkpoints <= 1) {
    int32_t delay = 300;
    if (settings_int(ms, "CheckpointDelay", &v) != 0) {
      std::printf("WARNING: Cannot read CheckpointDelay from inifile, set to 300s by default\n");
    } else if (v > 3600) {
      std::printf("WARNING: Maximum value for CheckpointDelay is 3600s\n");
      delay = 3600;
    } else if (v < 0) {
      std::printf("WARNING: Minimum value for CheckpointDelay is 0s\n");
      delay = 0;
    } else {
      delay = v;
    }
    if (show) std::printf("  CheckpointDelay           %ds\n", delay);
    ms->checkpoint_delay = static_cast<uint32_t>(delay);
  } else {
    if (show) std::printf("  CheckpointDelay           ignored as Checkpoints > 1\n");
    ms->checkpoint_delay = 300;
  }

  ms->stages = settings_flag(ms, "Stages", 1, "WARNING: Cannot read Stages from inifile, enabled by default\n",
                             "WARNING: Stages must be 0 or 1, enabled by default\n");
  if (show) std::printf("  Stages                    %s\n", ms->stages ? "enabled" : "disabled");

  int32_t stop = 1;
  if (settings_int(ms, "StopAfterFactor", &v) != 0) {
    std::printf("WARNING: Cannot read StopAfterFactor from inifile, set to 1 by default\n");
  } else if (v < 0 || v > 2) {
    std::printf("WARNING: StopAfterFactor must be 0, 1 or 2, set to 1 by default\n");
  } else {
    stop = v;
  }
  if (show) {
    static const char *const STOP_TEXT[] = {"disabled", "bitlevel", "class"};
    std::printf("  StopAfterFactor           %s\n", STOP_TEXT[stop]);
  }
  ms->stop_after_factor = static_cast<uint32_t>(stop);

  ms->print_mode = settings_flag(ms, "PrintMode", 0,
                                 "WARNING: Cannot read PrintMode from inifile, set to 0 by default\n",
                                 "WARNING: PrintMode must be 0 or 1, set to 0 by default\n");
  if (show) std::printf("  PrintMode                 %s\n", ms->print_mode ? "compact" : "full");

  settings_file_name(ms, "V5UserID", ms->v5_user_id, "", nullptr);
  if (show) std::printf("  V5UserID                  %s\n", ms->v5_user_id[0] ? ms->v5_user_id : "none");
  settings_file_name(ms, "ComputerID", ms->computer_id, "", nullptr);
  if (show) std::printf("  ComputerID                %s\n", ms->computer_id[0] ? ms->computer_id : "none");

  settings_progress_text(ms, "ProgressHeader", ms->progress_header, SETTINGS_DEFAULT_PROGRESS_HEADER,
                         "WARNING, no ProgressHeader specified in inifile, using default\n");
  settings_progress_text(ms, "ProgressFormat", ms->progress_format, SETTINGS_DEFAULT_PROGRESS_FORMAT,
                         "WARNING, no ProgressFormat specified in inifile, using default\n");

  ms->time_stamp_in_results =
      settings_flag(ms, "TimeStampInResults", 0, nullptr,
                    "WARNING: TimeStampInResults must be 0 or 1, set to 0 by default\n");
  if (show) std::printf("  TimeStampInResults        %s\n", ms->time_stamp_in_results ? "yes" : "no");

  int32_t vector = 4;
  if (settings_int(ms, "VectorSize", &v) != 0) {
    std::printf("WARNING: Cannot read VectorSize from inifile, set to 4 by default\n");
  } else if (v != 1 && v != 2 && v != 3 && v != 4 && v != 8 && v != 16) {
    std::printf("WARNING: VectorSize must be one of 1, 2, 3, 4, or 8, set to 4 by default\n");
  } else {
    vector = v;
  }
  if (show) std::printf("  VectorSize                %d\n", vector);
  ms->vector_size = static_cast<uint32_t>(vector);

  char gpu_type[SETTINGS_NAME_ROOM] = "";
  ms->gpu_type = 0;
  if (settings_string(ms, "GPUType", gpu_type, SETTINGS_NAME_ROOM) != 0) {
    std::printf("WARNING: Cannot read GPUType from inifile, using default (AUTO)\n");
    std::snprintf(gpu_type, sizeof(gpu_type), "AUTO");
  } else {
    int32_t found = -1;
    for (int32_t t = 0; t < SETTINGS_GPU_TYPE_COUNT; t++) {
      if (std::strcmp(gpu_type, SETTINGS_GPU_TYPE_NAMES[t]) == 0) found = t;
    }
    if (found < 0) {
      std::printf("WARNING: Unknown setting \"%s\" for GPUType, using default (AUTO)\n", gpu_type);
      std::snprintf(gpu_type, sizeof(gpu_type), "AUTO");
      found = 0;
    }
    ms->gpu_type = found;
  }
  if (show) std::printf("  GPUType                   %s\n", gpu_type);

  ms->small_exp = settings_flag(ms, "SmallExp", 0,
                                "WARNING: Cannot read SmallExp from inifile, set to 0 by default\n",
                                "WARNING: SmallExp must be 0 or 1, set to 0 by default\n");
  if (show) std::printf("  SmallExp                  %s\n", ms->small_exp ? "yes" : "no");

  std::memset(ms->ocl_compile_options, 0, sizeof(ms->ocl_compile_options));
  if (settings_string(ms, "OCLCompileOptions", ms->ocl_compile_options, SETTINGS_OPTIONS_ROOM) == 0) {
    if (show) std::printf("  Additional compile options %s\n", ms->ocl_compile_options);
  } else {
    ms->ocl_compile_options[0] = '\0';
  }

  return settings_text_too_long ? 1 : 0;
}
