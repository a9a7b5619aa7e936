// Assignment lines: parser and validation.
#include "workfile/assignment.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

// The standard white-space characters.
bool assignment_is_blank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char *assignment_skip_blanks(const char *p)
{
  while (assignment_is_blank(*p)) ++p;
  return p;
}

// Two backslashes or two slashes start a comment.
bool assignment_is_comment_start(const char *p)
{
  return (p[0] == '\\' && p[1] == '\\') || (p[0] == '/' && p[1] == '/');
}

// Reads the decimal digits at *p into *value and moves *p behind them.
// Returns 0 when there is no digit, 1 when the number fits 32 bits, 2 when
// it does not (*value is then unusable).
int assignment_parse_u32(const char **p, uint32_t *value)
{
  const char *s = *p;
  uint64_t v = 0;
  bool overflow = false;
  if (*s < '0' || *s > '9') return 0;
  while (*s >= '0' && *s <= '9') {
    if (!overflow) {
      v = v * 10 + (uint64_t)(*s - '0');
      if (v > UINT32_MAX) overflow = true;
    }
    ++s;
  }
  *p = s;
  *value = (uint32_t)v;
  return overflow ? 2 : 1;
}

// Parses one bit level behind the next comma at or after *p.
// Returns 0 and moves *p behind the digits, or the line's result code.
int assignment_parse_bit_level(const char **p, uint32_t *value)
{
  const char *comma = strchr(*p, ',');
  if (comma == nullptr) return ASSIGNMENT_INVALID_FORMAT;
  const char *s = assignment_skip_blanks(comma + 1);
  int r = assignment_parse_u32(&s, value);
  if (r == 0) return ASSIGNMENT_INVALID_FORMAT;
  if (r == 2 || *value > 255) return ASSIGNMENT_INVALID_DATA;
  *p = s;
  return ASSIGNMENT_OK;
}

// Parses view (at most ASSIGNMENT_LINE_CHARS characters, NUL-terminated).
// *tail is set just behind bit_max's digits when the line is well-formed.
int assignment_parse_view(const char *view, bool too_long, assignment *a, const char **tail)
{
  a->assignment_id[0] = '\0';
  a->comment[0] = '\0';
  *tail = nullptr;

  const char *p = assignment_skip_blanks(view);
  if (*p == '\0') return ASSIGNMENT_BLANK;
  if (assignment_is_comment_start(p)) return ASSIGNMENT_COMMENT;
  if (strncasecmp(p, "Factor=", 7) != 0) return ASSIGNMENT_NOT_FACTOR;

  p = assignment_skip_blanks(p + 7);
  if (*p == '\0') return ASSIGNMENT_INVALID_FORMAT;

  // Commas up to the first comment mark or the end of the line.
  int commas = 0;
  for (const char *s = p; *s != '\0' && !assignment_is_comment_start(s); ++s)
    if (*s == ',') ++commas;
  if (commas == 3) {
    const char *comma = strchr(p, ',');
    size_t n = (size_t)(comma - p);
    memcpy(a->assignment_id, p, n); // n < ASSIGNMENT_LINE_CHARS: it lies within view
    a->assignment_id[n] = '\0';
    p = comma + 1;
  } else if (commas != 2) {
    return ASSIGNMENT_INVALID_FORMAT;
  }

  p = assignment_skip_blanks(p);
  if (*p == 'M') ++p;
  uint32_t exponent = 0, bit_min = 0, bit_max = 0;
  int r = assignment_parse_u32(&p, &exponent);
  if (r == 0) return ASSIGNMENT_INVALID_FORMAT;
  if (r == 2) return ASSIGNMENT_INVALID_DATA;
  if ((r = assignment_parse_bit_level(&p, &bit_min)) != ASSIGNMENT_OK) return r;
  if ((r = assignment_parse_bit_level(&p, &bit_max)) != ASSIGNMENT_OK) return r;
  if (bit_max <= bit_min) return ASSIGNMENT_INVALID_DATA;

  *tail = p;
  const char *c = assignment_skip_blanks(p);
  size_t n = strcspn(c, "\n");
  while (n > 0 && c[n - 1] == '\r') --n;
  memcpy(a->comment, c, n);
  a->comment[n] = '\0';

  a->exponent = exponent;
  a->bit_min = bit_min;
  a->bit_max = bit_max;
  return too_long ? ASSIGNMENT_TOO_LONG : ASSIGNMENT_OK;
}

} // namespace

// Over-long line: fgets filled all 100 characters without reaching a line
// break or the end of the file.  The rest of that line is discarded here so
// that the next read starts at the next line.
int parse_assignment_line(FILE *f, const char *line, assignment *a, char *line_copy, char **tail)
{
  char view[ASSIGNMENT_LINE_CHARS + 1];
  size_t len = strnlen(line, ASSIGNMENT_LINE_CHARS);
  memcpy(view, line, len);
  view[len] = '\0';
  if (line_copy != nullptr) memcpy(line_copy, view, len + 1);
  if (tail != nullptr) *tail = nullptr;

  bool too_long = false;
  if (len == (size_t)ASSIGNMENT_LINE_CHARS && view[len - 1] != '\n' && (f == nullptr || !feof(f))) {
    too_long = true;
    if (f != nullptr) {
      int ch;
      while ((ch = getc(f)) != EOF && ch != '\n') {
      }
    }
  }

  const char *t;
  int code = assignment_parse_view(view, too_long, a, &t);
  if (tail != nullptr && line_copy != nullptr && t != nullptr) *tail = line_copy + (t - view);
  return code;
}

int assignment_parse_full_line(const char *line, size_t len, assignment *a, long *tail_offset)
{
  char view[ASSIGNMENT_LINE_CHARS + 1];
  size_t content = 0; // characters before the line break
  while (content < len && line[content] != '\n') ++content;
  size_t n = len < (size_t)ASSIGNMENT_LINE_CHARS ? len : (size_t)ASSIGNMENT_LINE_CHARS;
  if (n > 0) memcpy(view, line, n);
  view[n] = '\0';

  const char *t;
  int code = assignment_parse_view(view, content >= (size_t)ASSIGNMENT_LINE_CHARS, a, &t);
  if (tail_offset != nullptr) *tail_offset = t != nullptr ? (long)(t - view) : -1;
  return code;
}

const char *assignment_reason_text(int code)
{
  switch (code) {
  case ASSIGNMENT_TOO_LONG:
    return "line is too long\n";
  case ASSIGNMENT_NOT_FACTOR:
    return "doesn't begin with Factor=\n";
  case ASSIGNMENT_INVALID_FORMAT:
    return "invalid format\n";
  case ASSIGNMENT_INVALID_DATA:
    return "invalid data\n";
  default:
    return nullptr;
  }
}

// Checks in order; the first failing one prints its warning.  Check 7 keeps
// k_max = 2^bit_max / (2 * exponent) below 2^63.9, compared with 63.9 as a
// float, as the range arithmetic of the engine needs.
int check_assignment(uint32_t exponent, int32_t bit_min, int32_t bit_max, int32_t verbosity)
{
  const char *warning = nullptr;
  if (exponent < 1000000)
    warning = "WARNING: exponents < 1000000 are not supported!\n";
  else if (!is_prime(exponent))
    warning = "WARNING: exponent is not prime!\n";
  else if (bit_min < 1)
    warning = "WARNING: bit_min < 1 doesn't make sense!\n";
  else if (bit_min > 94)
    warning = "WARNING: bit_min > 94 is not supported!\n";
  else if (bit_min >= bit_max)
    warning = "WARNING: bit_min >= bit_max doesn't make sense!\n";
  else if (bit_max > 95)
    warning = "WARNING: bit_max > 95 is not supported!\n";
  else if ((double)(bit_max - 1) - std::log((double)exponent) / std::log(2.0) > (double)63.9f)
    warning = "WARNING: k_max > 2^63.9 is not supported!\n";
  if (warning == nullptr) return 1;
  if (verbosity >= 1) {
    printf("%s", warning);
    printf("         Ignoring TF M%u from 2^%d to 2^%d!\n", exponent, bit_min, bit_max);
  }
  return 0;
}

int is_prime(uint32_t n)
{
  if (n < 2) return 0;
  if (n == 2) return 1;
  if (n % 2 == 0) return 0;
  for (uint64_t i = 3; i * i <= n && i < 65536; i += 2)
    if (n % i == 0) return 0;
  return 1;
}

int assignment_id_is_valid(const char *id)
{
  size_t n = 0;
  for (; id[n] != '\0'; ++n) {
    char c = id[n];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex || n >= 32) return 0;
  }
  return n == 32;
}

int assignment_id_is_placeholder(const char *id)
{
  return id[0] == '\0' || strcmp(id, "N/A") == 0 || strcmp(id, "0") == 0;
}
