/*
 * Formats into a stack buffer and repeats the work in the string itself only for longer text.
 */
#include "output/text_format.h"

#include <cstdarg>
#include <cstdio>

std::string output_format(const char *format, ...)
{
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (n < 0) {
    va_end(again);
    return text;
  }
  // n leaves out the NUL, so 255 characters still fit while 256 need the second pass.
  if ((size_t)n < sizeof small) {
    text.assign(small, (size_t)n);
  } else {
    text.resize((size_t)n + 1);
    std::vsnprintf(&text[0], text.size(), format, again);
    text.resize((size_t)n);
  }
  va_end(again);
  return text;
}
