// Factor lines and stage result lines, on the console and in the results
// file.  Results file lines, e.g.:
//   UID: alice/box1, M66362159 has a factor: 1234567890123457 [TF:68:69:korvex 0.13 cl_barrett15_69_4]
//   no factor for M66362159 from 2^68 to 2^69 [korvex 0.13 cl_barrett15_69_4]
//   no factor for M66362159 from 2^69 to 2^70 [korvex 0.13 cl_barrett15_69_4], AID: 0123456789ABCDEF0123456789ABCDEF
// Console lines appear in every run mode but 2.  The stage driver appends
// the results-file texts below in run mode 1 only, each in one piece under
// the file's lock.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "driver/mystuff.h"

/* result_lines.cpp */
// Prints the console line of factor number index (0 ... 9) of a class with
// its decimal text; with index 10 or more (the class's factor count) and no
// text, the line of the index - 10 factors not shown (every run mode but 2).
void print_factor_console(const mystuff_t *ms, int index, const char *factor);
// The results-file text of a class's factors, as the stage driver appends
// it in one piece: the time stamp line (TimeStampInResults), the lines of
// the first ten texts of factors, and with count 10 or more the line of the
// count - 10 not shown.
std::string factor_lines_text(mystuff_t *ms, const std::vector<std::string> &factors, int count);

// In normal work on a work-file line, the texts below first take the
// identifier the line carries at that moment (read under the work file's
// lock) into ms->assignment_id; results-file lines end in ", AID:
// <identifier>" when it is 32 hexadecimal digits.
//
// The results-file text of the end of a stage: the time stamp line
// (TimeStampInResults) and the stage result line.
std::string stage_result_file_text(mystuff_t *ms, int factors_found);
// The stage result line on the console (every run mode but 2).
void print_stage_console(const mystuff_t *ms, int factors_found);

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
