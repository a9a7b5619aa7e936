// Fuzz target: assignment lines of a hostile work file.
//
// The input is written to "worktodo.txt" and read line by line as the work
// file reader does, with parse_assignment_line; every line is also parsed
// in full with assignment_parse_full_line.  Checked on every line:
//  - the code is one of the documented codes;
//  - a well-formed line has 0 <= bit_min < bit_max <= 255, a tail inside
//    the copy of the line, a comment without a line break or leading blank;
//  - both parsers agree on lines without NUL bytes;
//  - an assignment that check_assignment accepts really is workable:
//    prime exponent >= 1000000, 1 <= bit_min < bit_max <= 95 and the
//    largest k of the range below 2^64.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "workfile/assignment.h"

namespace {

bool fuzz_prime(uint32_t n)
{
  if (n < 2) return false;
  for (uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

bool fuzz_is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void fuzz_check_record(int code, const assignment &a)
{
  if (code != 0 && code != 2) return;
  if (!(a.bit_min < a.bit_max && a.bit_max <= 255)) fuzz_fail("bit levels out of range");
  if (strlen(a.assignment_id) > (size_t)ASSIGNMENT_LINE_CHARS) fuzz_fail("identifier too long");
  if (strchr(a.comment, '\n') != nullptr) fuzz_fail("comment holds a line break");
  if (a.comment[0] != '\0' && fuzz_is_blank(a.comment[0])) fuzz_fail("comment starts with a blank");
  if (code != 0) return;
  if (!check_assignment(a.exponent, (int32_t)a.bit_min, (int32_t)a.bit_max, 0)) return;
  if (a.exponent < 1000000 || !fuzz_prime(a.exponent)) fuzz_fail("accepted a bad exponent");
  if (a.bit_min < 1 || a.bit_min > 94 || a.bit_max > 95) fuzz_fail("accepted bad bit levels");
  // k_max = 2^bit_max / (2p) must fit 64 bits with room: 2^(bit_max-1) / p < 2^64
  long double k_max = std::ldexp(1.0L, (int)a.bit_max - 1) / (long double)a.exponent;
  if (k_max >= std::ldexp(1.0L, 64)) fuzz_fail("accepted a k range beyond 64 bits");
}

// The lines of data as the work file reader sees them (up to and including
// each line break).
void fuzz_cross_check(const uint8_t *data, size_t start, size_t end, int code, const assignment &a,
                      long tail_in_copy)
{
  const char *line = reinterpret_cast<const char *>(data) + start;
  size_t len = end - start;
  assignment b;
  memset(&b, 0x5a, sizeof b);
  long tail = -2;
  int code_full = assignment_parse_full_line(line, len, &b, &tail);
  if (code_full != code) fuzz_fail("the two parsers disagree on the code");
  if (code != 0 && code != 2) return;
  if (a.exponent != b.exponent || a.bit_min != b.bit_min || a.bit_max != b.bit_max)
    fuzz_fail("the two parsers disagree on the numbers");
  if (strcmp(a.assignment_id, b.assignment_id) != 0 || strcmp(a.comment, b.comment) != 0)
    fuzz_fail("the two parsers disagree on identifier or comment");
  if (tail != tail_in_copy) fuzz_fail("the two parsers disagree on the tail");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_enter_private_dir("assignment");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_write_file("worktodo.txt", data, size);
  FILE *f = fopen("worktodo.txt", "r");
  if (f == nullptr) fuzz_fail("cannot open the work file");

  // With a NUL byte the parser sees a shorter line than fgets read, so the
  // line boundaries in data are only tracked for inputs without one.
  const bool has_nul = memchr(data, '\0', size) != nullptr;
  char line[ASSIGNMENT_LINE_CHARS + 1];
  size_t pos = 0; // offset of the line in data
  while (fgets(line, sizeof line, f) != nullptr) {
    // The line in data: fgets reads up to 100 bytes or a line break; an
    // over-long line's rest is skipped by the parser up to its line break.
    size_t end = pos;
    while (end < size && end - pos < (size_t)ASSIGNMENT_LINE_CHARS && data[end] != '\n') ++end;
    if (end < size && data[end] == '\n' && end - pos < (size_t)ASSIGNMENT_LINE_CHARS) ++end;
    size_t line_end = end;
    if (end - pos == (size_t)ASSIGNMENT_LINE_CHARS && data[end - 1] != '\n') {
      while (line_end < size && data[line_end] != '\n') ++line_end;
      if (line_end < size) ++line_end;
    }

    assignment a;
    memset(&a, 0xa5, sizeof a);
    char copy[ASSIGNMENT_LINE_CHARS + 1];
    char *tail = nullptr;
    int code = parse_assignment_line(f, line, &a, copy, &tail);
    if (code < 0 || code == 1 || code > 7) fuzz_fail("unknown parse code");
    long tail_offset = -1;
    if (code == 0 || code == 2) {
      if (tail == nullptr) fuzz_fail("well-formed line without a tail");
      if (tail < copy || tail > copy + strlen(copy)) fuzz_fail("tail outside the copy");
      tail_offset = tail - copy;
    }
    if (strncmp(copy, line, ASSIGNMENT_LINE_CHARS) != 0) fuzz_fail("copy differs from the line");
    fuzz_check_record(code, a);
    if (!has_nul) fuzz_cross_check(data, pos, line_end, code, a, tail_offset);
    pos = line_end;
  }
  fclose(f);
  return 0;
}
