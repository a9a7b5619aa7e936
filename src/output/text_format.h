// Small text helpers of the output module: bounded reads of the fixed-size
// text fields of mystuff, and printf-style formatting into a std::string.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// The text of a fixed-size field, up to its NUL or its end, whichever is first.
template <size_t N> std::string output_field(const char (&field)[N])
{
  return std::string(field, strnlen(field, N));
}

/* text_format.cpp */
// printf into a new string (any length).
std::string output_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
