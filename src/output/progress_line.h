// The progress line printed after every class, shaped by the "ProgressFormat"
// template and headed by the "ProgressHeader" text.
//
// Template codes: %C class, %c classes done, %p percent done, %g GHz-days per
// day, %t class seconds, %e time left, %n candidates, %r rate (M/s), %s sieve
// primes, %w wait per grid (us), %W wait percent, %d date, %T time, %U user,
// %H computer, %M exponent, %l bit_min, %u stage_bit_max, %% a "%".
#pragma once

#include <ctime>
#include <string>

#include "driver/mystuff.h"

// Template characters looked at; the rest of a longer template is ignored.
constexpr size_t PROGRESS_TEMPLATE_CHARS = 250;
// Progress lines between two headers in full print mode.
constexpr int PROGRESS_HEADER_INTERVAL = 20;

/* progress_line.cpp */
// Prints the header when due and one progress line for the class just run
// (nothing in run mode 2).  Counts ms->header_countdown.
void print_progress_line(mystuff_t *ms);

// The line for ms as print_progress_line prints it, with the line end of the
// run and print mode, at the local time now (used by %d and %T).  The
// template is only read, never handed to a printf-style function.
std::string progress_line_text(const mystuff_t *ms, const struct tm *now);
