#include "config/settings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/ini_reader.h"
#include "config/settings_keys.h"
#include "config/settings_table.h"

// Room (terminating NUL included) of the text settings.
#define SETTINGS_NAME_ROOM 50
#define SETTINGS_PROGRESS_ROOM 250
#define SETTINGS_OPTIONS_ROOM 150

// The GPU type names "GPUType" may select, indexed by type number.  Type 8
// (UNKNOWN) is left out on purpose: it is never a valid choice.
static const char *const SETTINGS_GPU_TYPE_NAMES[] = {"AUTO", "VLIW4", "VLIW5",  "GCN",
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

// The number keys the settings file gave at the last read_settings.
static std::vector<std::string> settings_given_keys;

bool settings_given(const char *key)
{
  for (const std::string &k : settings_given_keys)
    if (k == key) return true;
  return false;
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

// The words naming the default a missing or refused number takes.
static std::string settings_default_words(const setting_number &n)
{
  char words[64] = "";
  switch (n.default_words) {
  case USING_DEFAULT_VALUE:
    std::snprintf(words, sizeof words, "using default value (%d)", n.fallback);
    break;
  case SET_TO:
    std::snprintf(words, sizeof words, "set to %d by default", n.fallback);
    break;
  case SET_TO_SECONDS:
    std::snprintf(words, sizeof words, "set to %ds by default", n.fallback);
    break;
  case ENABLED:
    std::snprintf(words, sizeof words, "enabled by default");
    break;
  }
  return words;
}

// The nearer limit for a value beyond lo..hi, with its warning.
static int32_t settings_clamp(const char *key, int32_t v, int32_t lo, int32_t hi)
{
  if (v > hi) {
    std::printf("WARNING: Read %s=%d from inifile, using max value (%d)\n", key, v, hi);
    return hi;
  }
  if (v < lo) {
    std::printf("WARNING: Read %s=%d from inifile, using min value (%d)\n", key, v, lo);
    return lo;
  }
  return v;
}

// The default for a refused value, with the warning that says what the
// value must be.
static int32_t settings_refuse(const setting &s, int32_t lo)
{
  char rule[80];
  std::snprintf(rule, sizeof rule, s.number.rule, lo);
  std::printf("WARNING: %s must be %s, %s\n", s.key, rule, settings_default_words(s.number).c_str());
  return s.number.fallback;
}

// The value taken for the value v read.
static int32_t settings_check_number(const mystuff_t *ms, const setting &s, int32_t v)
{
  const setting_number &n = s.number;
  switch (n.check) {
  case ANY_VALUE:
    return v;
  case CLAMP:
    return settings_clamp(s.key, v, n.lo, n.hi);
  case CLAMP_SECONDS:
    if (v > n.hi) {
      std::printf("WARNING: Maximum value for %s is %ds\n", s.key, n.hi);
      return n.hi;
    }
    if (v < n.lo) {
      std::printf("WARNING: Minimum value for %s is %ds\n", s.key, n.lo);
      return n.lo;
    }
    return v;
  case CLAMP_EIGHTS:
    if (v % 8 != 0) {
      // Clearing the three low bits rounds towards minus infinity (-5 -> -8).
      v = static_cast<int32_t>(static_cast<uint32_t>(v) & ~7u);
      std::printf("WARNING: %s must be a multiple of 8\n", s.key);
      std::printf("         --> changed %s to %d\n", s.key, v);
    }
    return settings_clamp(s.key, v, n.lo, n.hi);
  case CLAMP_SIEVE_PRIMES:
    if (static_cast<uint32_t>(v) > ms->sieve_primes_max) {
      std::printf("WARNING: Read %s=%d from inifile, using max value (%d)\n", s.key, v,
                  static_cast<int32_t>(ms->sieve_primes_max));
      return static_cast<int32_t>(ms->sieve_primes_max);
    }
    if (static_cast<uint32_t>(v) < ms->sieve_primes_min) {
      std::printf("WARNING: Read %s=%d from inifile, using min value (%d)\n", s.key, v,
                  static_cast<int32_t>(ms->sieve_primes_min));
      return static_cast<int32_t>(ms->sieve_primes_min);
    }
    return v;
  case REFUSE:
    return v < n.lo || v > n.hi ? settings_refuse(s, n.lo) : v;
  case REFUSE_SIEVE_PRIMES_MAX: {
    const int32_t lo = static_cast<int32_t>(ms->sieve_primes_min);
    return v < lo || v > n.hi ? settings_refuse(s, lo) : v;
  }
  case REFUSE_VECTOR_SIZE:
    return v != 1 && v != 2 && v != 3 && v != 4 && v != 8 && v != 16 ? settings_refuse(s, n.lo) : v;
  }
  return v;
}

// A value that is not a plain decimal number is taken as the conversion
// read it; say so, naming the key and the value taken.
static void settings_warn_not_plain(const mystuff_t *ms, const char *key, long long taken)
{
  if (ini_number_plain) return;
  std::printf("WARNING: %s=%s in \"%s\" is not a plain decimal number in range, taking it as %lld\n", key,
              ini_number_text, ms->ini_file, taken);
}

static void settings_show_number(const setting &s, int32_t v)
{
  const setting_number &n = s.number;
  int words = 0;
  while (n.words != nullptr && n.words[words] != nullptr) words++;
  if (v >= 0 && v < words) {
    std::printf("  %-26s%s\n", s.key, n.words[v]);
  } else if (n.shown != nullptr) {
    std::printf("  %-26s", s.key);
    std::printf(n.shown, v);
    std::printf("\n");
  }
}

static void settings_read_number(mystuff_t *ms, const setting &s, bool show)
{
  int32_t v = 0;
  if (settings_int(ms, s.key, &v) != 0) {
    if (s.warns_when_missing) {
      std::printf("WARNING: Cannot read %s from inifile, %s\n", s.key, settings_default_words(s.number).c_str());
    }
    v = s.number.fallback;
  } else {
    settings_given_keys.push_back(s.key);
    settings_warn_not_plain(ms, s.key, v);
    v = settings_check_number(ms, s, v);
  }
  s.number.store(ms, v);
  if (show) settings_show_number(s, v);
}

static void settings_read_cpu_mask(mystuff_t *ms, const setting &s, bool show)
{
  uint64_t mask = 0;
  if (settings_u64(ms, &mask) != 0) {
    std::printf("WARNING: Cannot read %s from inifile, set to 0 by default\n", s.key);
    mask = 0;
  } else {
    settings_warn_not_plain(ms, s.key, static_cast<long long>(mask));
  }
  if (show) std::printf("  %-26s%lld\n", s.key, static_cast<long long>(mask));
  ms->cpu_mask = mask;
}

// A file name or an id: the default when missing (with the warning, if any).
static void settings_read_file_name(mystuff_t *ms, const setting &s, bool show)
{
  char value[SETTINGS_NAME_ROOM] = "";
  if (settings_string(ms, s.key, value, SETTINGS_NAME_ROOM) != 0) {
    if (s.warns_when_missing) {
      std::printf("WARNING: Cannot read %s from inifile, using default (%s)\n", s.key, s.text.fallback);
    }
    std::snprintf(value, sizeof(value), "%s", s.text.fallback);
  }
  char *field = s.text.field(ms);
  std::memcpy(field, value, SETTINGS_NAME_ROOM);
  if (show) {
    std::printf("  %-26s%s\n", s.key,
                field[0] == '\0' && s.text.shown_when_empty != nullptr ? s.text.shown_when_empty : field);
  }
}

// Shown at verbosity 2 and more only.
static void settings_read_progress_text(mystuff_t *ms, const setting &s)
{
  char *field = s.text.field(ms);
  std::memset(field, 0, 256);
  if (settings_string(ms, s.key, field, SETTINGS_PROGRESS_ROOM) != 0) {
    std::printf("WARNING, no %s specified in inifile, using default\n", s.key);
    std::snprintf(field, SETTINGS_PROGRESS_ROOM, "%s", s.text.fallback);
  }
  if (ms->verbosity >= 2) std::printf("  %-26s\"%s\"\n", s.key, field);
}

static void settings_read_gpu_type(mystuff_t *ms, const setting &s, bool show)
{
  char gpu_type[SETTINGS_NAME_ROOM] = "";
  ms->gpu_type = 0;
  if (settings_string(ms, s.key, gpu_type, SETTINGS_NAME_ROOM) != 0) {
    std::printf("WARNING: Cannot read %s from inifile, using default (AUTO)\n", s.key);
    std::snprintf(gpu_type, sizeof(gpu_type), "AUTO");
  } else {
    int32_t found = -1;
    for (int32_t t = 0; t < SETTINGS_GPU_TYPE_COUNT; t++) {
      if (std::strcmp(gpu_type, SETTINGS_GPU_TYPE_NAMES[t]) == 0) found = t;
    }
    if (found < 0) {
      std::printf("WARNING: Unknown setting \"%s\" for %s, using default (AUTO)\n", gpu_type, s.key);
      std::snprintf(gpu_type, sizeof(gpu_type), "AUTO");
      found = 0;
    }
    ms->gpu_type = found;
  }
  if (show) std::printf("  %-26s%s\n", s.key, gpu_type);
}

// Silent when missing; shown only when given.
static void settings_read_compile_options(mystuff_t *ms, const setting &s, bool show)
{
  std::memset(ms->ocl_compile_options, 0, sizeof(ms->ocl_compile_options));
  if (settings_string(ms, s.key, ms->ocl_compile_options, SETTINGS_OPTIONS_ROOM) == 0) {
    if (show) std::printf("  Additional compile options %s\n", ms->ocl_compile_options);
  } else {
    ms->ocl_compile_options[0] = '\0';
  }
}

static void settings_read_key(mystuff_t *ms, const setting &s, bool show)
{
  switch (s.kind) {
  case NUMBER:
    settings_read_number(ms, s, show);
    break;
  case FILE_NAME:
    settings_read_file_name(ms, s, show);
    break;
  case PROGRESS_TEXT:
    settings_read_progress_text(ms, s);
    break;
  case CPU_MASK:
    settings_read_cpu_mask(ms, s, show);
    break;
  case GPU_TYPE:
    settings_read_gpu_type(ms, s, show);
    break;
  case COMPILE_OPTIONS:
    settings_read_compile_options(ms, s, show);
    break;
  case NUMBER_LIST:
    break;
  }
}

// Whether a key of the block is read, given the sieve chosen and the
// checkpoint count read before it.
static bool settings_read_now(const mystuff_t *ms, setting_when when)
{
  switch (when) {
  case EVERY_RUN:
    return true;
  case HOST_SIEVE:
    return ms->sieve_on_gpu != 1;
  case DEVICE_SIEVE:
    return ms->sieve_on_gpu == 1;
  case CHECKPOINT_TIME:
    return ms->checkpoints <= 1;
  case BEFORE_THE_BLOCK:
  case NOT_BY_SETTINGS:
    break;
  }
  return false;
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
  settings_text_too_long = 0;
  settings_given_keys.clear();

  settings_note_missing_file(ms);
  settings_warn_unknown_keys(ms->ini_file);

  // A verbosity given on the command line wins over the file's.
  if (ms->verbosity == -1) {
    for (int i = 0; i < settings_table_size; i++)
      if (settings_table[i].when == BEFORE_THE_BLOCK) settings_read_key(ms, settings_table[i], false);
  }
  const bool show = ms->verbosity >= 1;
  if (show) {
    std::printf("\nRuntime options\n  Inifile                   %s\n  Verbosity                 %d\n",
                ms->ini_file, ms->verbosity);
  }

  for (int i = 0; i < settings_table_size; i++) {
    const setting &s = settings_table[i];
    if (settings_read_now(ms, s.when)) {
      settings_read_key(ms, s, show);
    } else if (s.when == CHECKPOINT_TIME) {
      if (show) std::printf("  %-26signored as Checkpoints > 1\n", s.key);
      s.number.store(ms, s.number.fallback);
    }
  }

  return settings_text_too_long ? 1 : 0;
}
