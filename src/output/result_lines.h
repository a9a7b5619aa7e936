// Factor lines and stage result lines, on the console and in the results
// file.  Results file lines, e.g.:
//   UID: alice/box1, M66362159 has a factor: 1234567890123457 [TF:68:69:korvex 0.13 cl_barrett15_69_4]
//   no factor for M66362159 from 2^68 to 2^69 [korvex 0.13 cl_barrett15_69_4]
//   no factor for M66362159 from 2^69 to 2^70 [korvex 0.13 cl_barrett15_69_4], AID: 0123456789ABCDEF0123456789ABCDEF
// Console lines appear in every run mode but 2; the results file is written
// in run mode 1 only, under its lock file.
#pragma once

#include <ctime>
#include <string>

#include "driver/mystuff.h"

/* result_lines.cpp */
// Reports factor number index (0 ... 9) of a class with its decimal text;
// with index 10 or more (the class's factor count) and no text, reports the
// index - 10 factors not shown.  In run mode 1 also records the text for the
// stage's JSON line (json_factors_add).
void print_factor_line(mystuff_t *ms, int index, const char *factor);

// In normal work on a work-file line, both first take the identifier the
// line carries at that moment (read under the work file's lock) into
// ms->assignment_id; results-file lines end in ", AID: <identifier>" when it
// is 32 hexadecimal digits.
//
// Reports the end of a stage that ran through with factors_found factors; in
// run mode 1 with ms->json_results set it also appends the stage's JSON line
// (print_json_result), so callers need not, and then empties the stage's
// factor list (json_factors_reset).
void print_stage_result(mystuff_t *ms, int factors_found);
// The same in parts: the console line when console is set, in run mode 1 the
// results-file line when text_line is set and then the JSON line when
// json_line is set (not after a failed text line); the stage's factor list
// is kept (the caller records it).  Returns 0, or
// RESULT_TEXT_FAILED / RESULT_JSON_FAILED for the append that failed.
constexpr int RESULT_TEXT_FAILED = 1;
constexpr int RESULT_JSON_FAILED = 2;
int print_stage_result_parts(mystuff_t *ms, int factors_found, bool console, bool text_line, bool json_line);

// Pieces of the lines, for tests and for the JSON line.
// ", AID: <identifier>", or "" when ms->assignment_id is not 32 hex digits.
std::string result_aid_suffix(const mystuff_t *ms);
// Kernel tag: kernel name "_" vector size, e.g. "cl_barrett15_69_4".
std::string result_kernel_tag(const mystuff_t *ms);
// The 24-character local time text of the time-stamp line,
// "Mon May 20 10:31:20 2013" (English names whatever the locale).
std::string result_time_text(const struct tm *local);
// The stage result text without line break.
std::string stage_result_text(const mystuff_t *ms, int factors_found);
// 1 when "StopAfterFactor" 2 ends the stage early: factors were found and
// the stage has not reached its last candidate class.
int result_stage_cut_short(const mystuff_t *ms, int factors_found);
