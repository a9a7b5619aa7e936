// The settings of a run, read from the settings file named by
// mystuff.ini_file into the settings fields of the run-state record.
#pragma once

#include "driver/mystuff.h"

/* settings.cpp */

// Reads every key in its fixed order, applies defaults and limits with a
// warning for each missing or out-of-range value, and prints the "Runtime
// options" block at verbosity 1 or more (the keys and their rules are
// settings_table).  Returns 1 when a text value is too long for its field,
// else 0.
int read_settings(mystuff_t *ms);

// Whether the settings file gave a value for the number key `key` at the
// last read_settings (a missing key or a value that could not be read: not).
bool settings_given(const char *key);
