// Every key of the settings file, in the order korvex reads it: its kind,
// when it is read, its default, its limits, the words of its warnings, how
// the "Runtime options" block shows it and the field it sets.  read_settings
// walks this table; the check for unknown keys uses its key names.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"

// What a key holds, and so which reader takes it.
enum setting_kind {
  NUMBER,          // a decimal int32 value (setting_number)
  FILE_NAME,       // a text of up to 49 characters (setting_text)
  PROGRESS_TEXT,   // a progress-line text of up to 249 characters (setting_text)
  CPU_MASK,        // "SieveCPUMask", an unsigned 64-bit value
  GPU_TYPE,        // "GPUType", one of the GPU type names
  COMPILE_OPTIONS, // "OCLCompileOptions", text passed to the kernel compiler
  NUMBER_LIST,     // comma-separated numbers, read by the sieve perftest only
};

// When read_settings reads a key.
enum setting_when {
  BEFORE_THE_BLOCK, // "Verbosity": first, and only when the command line did not set it
  EVERY_RUN,
  HOST_SIEVE,      // SieveOnGPU=0
  DEVICE_SIEVE,    // SieveOnGPU=1
  CHECKPOINT_TIME, // Checkpoints 0 or 1; else shown as ignored and left at its default
  NOT_BY_SETTINGS, // read elsewhere (the perftest)
};

// How a number beyond its limits lo..hi is treated.
enum setting_check {
  ANY_VALUE,
  CLAMP,                   // the nearer limit: "Read K=v from inifile, using max value (hi)"
  CLAMP_SECONDS,           // the nearer limit: "Maximum value for K is his"
  CLAMP_EIGHTS,            // first rounded down to a multiple of 8, then as CLAMP
  CLAMP_SIEVE_PRIMES,      // as CLAMP between the SievePrimesMin and SievePrimesMax read
                           // before it, compared unsigned: a negative value takes the maximum
  REFUSE,                  // the default: "K must be <rule>, <default words>"
  REFUSE_SIEVE_PRIMES_MAX, // as REFUSE, lo being the SievePrimesMin read before it
  REFUSE_VECTOR_SIZE,      // as REFUSE unless 1, 2, 3, 4, 8 or 16
};

// The words that name the default a missing or refused number takes.
enum setting_default_words {
  USING_DEFAULT_VALUE, // "using default value (3)"
  SET_TO,              // "set to 1 by default"
  SET_TO_SECONDS,      // "set to 300s by default"
  ENABLED,             // "enabled by default"
};

struct setting_number {
  int32_t fallback;
  setting_default_words default_words;
  setting_check check;
  int32_t lo, hi;
  // REFUSE...: what the value must be, a printf format given lo.
  const char *rule;
  // The block line shows words[v] while v has a word, else v through shown
  // (nullptr: no line).
  const char *shown;
  const char *const *words;
  void (*store)(mystuff_t *ms, int32_t value);
};

struct setting_text {
  const char *fallback;
  const char *shown_when_empty; // nullptr: the empty text itself
  char *(*field)(mystuff_t *ms);
};

struct setting {
  const char *key;
  setting_kind kind;
  setting_when when;
  bool warns_when_missing;
  setting_number number; // NUMBER keys
  setting_text text;     // FILE_NAME and PROGRESS_TEXT keys
};

/* settings_table.cpp */

extern const setting settings_table[];
extern const int settings_table_size;

// The row of key (exact letter case), nullptr when korvex reads no such key.
const setting *settings_find(const char *key);
