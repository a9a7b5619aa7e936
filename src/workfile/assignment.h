// Assignment lines of the work file: the grammar, the parser and the check
// whether an assignment can be worked on.
//
// Sample lines:
//   Factor=66362159,68,69
//   Factor=0123456789ABCDEF0123456789ABCDEF,M66362159,68,69 from the server
//   // a comment line          \\ another comment line
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Characters of a line that the parser looks at; longer lines are code 2.
constexpr int ASSIGNMENT_LINE_CHARS = 100;

// Result codes of parse_assignment_line.
constexpr int ASSIGNMENT_OK = 0;             // a well-formed assignment
constexpr int ASSIGNMENT_TOO_LONG = 2;       // well-formed, but the line was too long
constexpr int ASSIGNMENT_NOT_FACTOR = 3;     // does not begin with "Factor="
constexpr int ASSIGNMENT_INVALID_FORMAT = 4; // comma count, nothing after "=", a field without digits
constexpr int ASSIGNMENT_INVALID_DATA = 5;   // a number out of range, bit_max not above bit_min
constexpr int ASSIGNMENT_BLANK = 6;          // blank line
constexpr int ASSIGNMENT_COMMENT = 7;        // comment line ("//" or two backslashes)

struct assignment {
  uint32_t exponent;
  uint32_t bit_min;                              // at most 255
  uint32_t bit_max;                              // at most 255, above bit_min
  char assignment_id[ASSIGNMENT_LINE_CHARS + 1]; // text before the first of three commas, "" when none
  char comment[ASSIGNMENT_LINE_CHARS + 1];       // text behind bit_max, leading blanks and line break removed
};

/* assignment.cpp */
// Parses one line as read with fgets(line, ASSIGNMENT_LINE_CHARS + 1, f).
// When the line is over-long (100 characters without a line break and f not
// at its end), the rest of the line is read from f and discarded up to and
// including its line break; f may be NULL (nothing is skipped).  line_copy,
// when given, needs room for ASSIGNMENT_LINE_CHARS + 1 characters and
// receives the parsed characters; tail, when given, is set into line_copy just
// behind the digits of bit_max (NULL without a copy or a well-formed line).
// The numbers of *a are stored only with codes 0 and 2.  Returns a code above.
int parse_assignment_line(FILE *f, const char *line, assignment *a, char *line_copy, char **tail);
// The same for a line already read in full: len bytes (any content, its
// line break included when it has one).  The first ASSIGNMENT_LINE_CHARS
// bytes are parsed; the line is too long when it holds 100 or more
// characters before its line break.  *tail_offset, when given, receives the
// offset in line just behind bit_max's digits (-1 when there is none).
int assignment_parse_full_line(const char *line, size_t len, assignment *a, long *tail_offset);
// The text of the reason printed for a parse code ("line is too long\n", ...),
// NULL for codes without one.
const char *assignment_reason_text(int code);
// 1 when the assignment can be worked on; otherwise prints (verbosity >= 1)
// the warning of the first failing check and the "Ignoring TF" line, and
// returns 0.
int check_assignment(uint32_t exponent, int32_t bit_min, int32_t bit_max, int32_t verbosity);
// 1 when n is prime (trial division by odd numbers below 65536).
int is_prime(uint32_t n);
// 1 when id is a server-issued assignment identifier: exactly 32 hexadecimal
// digits ("N/A", "0" and anything else are none).
int assignment_id_is_valid(const char *id);
// 1 when id stands for "no identifier" on purpose: empty, "N/A" (a line not
// yet registered with the server) or "0".
int assignment_id_is_placeholder(const char *id);
