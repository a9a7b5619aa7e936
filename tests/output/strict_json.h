// A small strict JSON parser (RFC 8259) for checking korvex's JSON result
// lines: no trailing commas, no raw control characters in strings, only the
// defined escapes, well-formed UTF-8, no repeated keys, nothing after the value.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct json_value {
  enum kind_t { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
  bool boolean = false;
  std::string text; // number as written, or the decoded string (UTF-8)
  std::vector<json_value> items;
  std::vector<std::pair<std::string, json_value>> members; // in order of the text

  // Member named key, or nullptr.
  const json_value *get(const std::string &key) const;
};

// Parses text; on failure returns false with a reason in *error.
bool json_parse(const std::string &text, json_value *out, std::string *error);
