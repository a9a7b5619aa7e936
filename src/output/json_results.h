// JSON result lines: one object per stage, appended to ms->json_results_file
// ("results.json.txt" when empty) in run mode 1 when ms->json_results is 1:
//   {"exponent":66362159,"worktype":"TF","status":"NF","bitlo":68,"bithi":69,
//    "rangecomplete":true,"program":{"name":"korvex","version":"0.13",
//    "kernel":"cl_barrett15_69_4"},"timestamp":"2026-12-22 01:50:00",
//    "aid":"0123...","user":"alice","computer":"box1"}
// (one line in the file).  "factors" follows "rangecomplete" with status "F".
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "driver/mystuff.h"

// File used when ms->json_results_file is empty.
#define JSON_RESULTS_DEFAULT_FILE "results.json.txt"

/* json_results.cpp */
// The stage's factor texts.  The stage driver resets them at the start of
// each stage (print_stage_result also empties them once the stage's line is
// written); print_factor_line adds every factor it reports in run mode 1; a
// resumed stage preloads those restored from its checkpoint.  A text already
// held is not added again.
void json_factors_reset(void);
void json_factors_add(const char *factor);
// Adds every entry of a comma-separated list as made by json_factors_joined.
void json_factors_add_joined(const char *list);
// Number of distinct texts held.
int json_factors_count(void);
// The texts joined by commas, for a checkpoint side file.
std::string json_factors_joined(void);

// Appends the stage's JSON line (run mode 1 and ms->json_results 1 only).
// range_complete is 0 when "StopAfterFactor" 2 ended the stage early.
// 0 when written (or not wanted), 1 when the append failed.
int print_json_result(mystuff_t *ms, int factors_found, int range_complete);

// The JSON object of the stage (without line end) at UTC time utc.
std::string json_result_text(const mystuff_t *ms, int factors_found, int range_complete, const struct tm *utc);
// s as a JSON string literal, quotes included.
std::string json_quote(const char *s, size_t max_chars);
