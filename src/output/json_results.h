// JSON result lines: one object per stage, which the stage driver appends
// to ms->json_results_file ("results.json.txt" when empty) in run mode 1
// when ms->json_results is 1:
//   {"exponent":66362159,"worktype":"TF","status":"NF","bitlo":68,"bithi":69,
//    "rangecomplete":true,"program":{"name":"korvex","version":"0.13",
//    "kernel":"cl_barrett15_69_4"},"timestamp":"2026-12-22 01:50:00",
//    "aid":"0123...","user":"alice","computer":"box1"}
// (one line in the file).  "factors" follows "rangecomplete" with status "F".
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "driver/mystuff.h"

// File used when ms->json_results_file is empty.
#define JSON_RESULTS_DEFAULT_FILE "results.json.txt"

/* json_results.cpp */
// The JSON results file of ms (JSON_RESULTS_DEFAULT_FILE when none is set).
std::string json_results_file_name(const mystuff_t *ms);
// Whether stages get a JSON line: run mode 1 and ms->json_results 1.
bool json_result_wanted(const mystuff_t *ms);
// The stage's JSON line with its line break, at the current time.
// factors are the stage's distinct factor texts in the order found;
// range_complete is 0 when "StopAfterFactor" 2 ended the stage early.
std::string json_result_line(const mystuff_t *ms, const std::vector<std::string> &factors, int factors_found,
                             int range_complete);

// The JSON object of the stage (without line end) at UTC time utc.
std::string json_result_text(const mystuff_t *ms, const std::vector<std::string> &factors, int factors_found,
                             int range_complete, const struct tm *utc);
// s as a JSON string literal, quotes included.
std::string json_quote(const char *s, size_t max_chars);
