// Assignment lines: parse codes, fields, tails, over-long and binary lines,
// check_assignment warnings, is_prime against GMP.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "workfile/assignment.h"

namespace {

struct parse_case {
  const char *line;
  int code;
  uint32_t exponent, bit_min, bit_max; // checked with codes 0 and 2
  const char *id;
  const char *comment;
};

const char *const ID32 = "0123456789ABCDEF0123456789abcdef";

const parse_case PARSE_CASES[] = {
    // the plain form
    {"Factor=66362159,68,69\n", 0, 66362159, 68, 69, "", ""},
    // keyword compared without regard to case
    {"factor=66362159,68,69\n", 0, 66362159, 68, 69, "", ""},
    {"FACTOR=66362159,68,69", 0, 66362159, 68, 69, "", ""},
    // identifier, leading M and a comment
    {"Factor=0123456789ABCDEF0123456789abcdef,M66362159,68,69 from the server\n", 0, 66362159, 68, 69,
     "0123456789ABCDEF0123456789abcdef", "from the server"},
    // identifier taken exactly as written, blanks included
    {"Factor=N/A ,66362159,68,69\n", 0, 66362159, 68, 69, "N/A ", ""},
    // empty identifier with three commas
    {"Factor=,66362159,68,69\n", 0, 66362159, 68, 69, "", ""},
    // leading blanks before the keyword and after "="
    {"  \tFactor=  66362159,68,69\n", 0, 66362159, 68, 69, "", ""},
    // blanks around the numbers; text between a number and its comma ignored
    {"Factor= 66362159 , 68 , 69\n", 0, 66362159, 68, 69, "", ""},
    {"Factor=66362159junk,68junk,69junk\n", 0, 66362159, 68, 69, "", "junk"},
    // a trailing "//" comment behind the last field does not change the count
    {"Factor=66362159,68,69 // note, with a comma\n", 0, 66362159, 68, 69, "", "// note, with a comma"},
    // CR LF line end cut from the comment
    {"Factor=66362159,68,69 c\r\n", 0, 66362159, 68, 69, "", "c"},
    // largest 32-bit exponent parses (check_assignment judges it later)
    {"Factor=4294967295,1,255\n", 0, 4294967295u, 1, 255, "", ""},
    // lower-case m is not the exponent's prefix
    {"Factor=m66362159,68,69\n", 4, 0, 0, 0, "", ""},
    // M after blanks only once
    {"Factor=MM66362159,68,69\n", 4, 0, 0, 0, "", ""},
    // four commas, one comma, none
    {"Factor=a,66362159,68,69,70\n", 4, 0, 0, 0, "", ""},
    {"Factor=66362159,68\n", 4, 0, 0, 0, "", ""},
    {"Factor=66362159\n", 4, 0, 0, 0, "", ""},
    // nothing behind "="
    {"Factor=", 4, 0, 0, 0, "", ""},
    {"Factor=  \t \n", 4, 0, 0, 0, "", ""},
    // a comment mark before the last field hides commas
    {"Factor=66362159,68//,69\n", 4, 0, 0, 0, "", ""},
    {"Factor=66362159,68\\\\,69\n", 4, 0, 0, 0, "", ""},
    // fields without digits
    {"Factor=abc,68,69\n", 4, 0, 0, 0, "", ""},
    {"Factor=66362159,x,69\n", 4, 0, 0, 0, "", ""},
    {"Factor=66362159,68,\n", 4, 0, 0, 0, "", ""},
    {"Factor=66362159,-1,69\n", 4, 0, 0, 0, "", ""},
    {"Factor=ID,,68,69\n", 4, 0, 0, 0, "", ""},
    // numbers out of range
    {"Factor=4294967296,68,69\n", 5, 0, 0, 0, "", ""},
    {"Factor=99999999999999999999999,68,69\n", 5, 0, 0, 0, "", ""},
    {"Factor=66362159,256,257\n", 5, 0, 0, 0, "", ""},
    {"Factor=66362159,68,256\n", 5, 0, 0, 0, "", ""},
    {"Factor=66362159,4294967364,69\n", 5, 0, 0, 0, "", ""},
    // bit_max not above bit_min is data, not a warning
    {"Factor=66362159,70,70\n", 5, 0, 0, 0, "", ""},
    {"Factor=66362159,71,70\n", 5, 0, 0, 0, "", ""},
    // other keywords
    {"Test=66362159,68,69\n", 3, 0, 0, 0, "", ""},
    {"Factor 66362159,68,69\n", 3, 0, 0, 0, "", ""},
    {"\\ single backslash\n", 3, 0, 0, 0, "", ""},
    {"/ single slash\n", 3, 0, 0, 0, "", ""},
    // blank lines
    {"", 6, 0, 0, 0, "", ""},
    {"\n", 6, 0, 0, 0, "", ""},
    {" \t\v\f\r\n", 6, 0, 0, 0, "", ""},
    // comment lines
    {"// comment\n", 7, 0, 0, 0, "", ""},
    {"   \\\\ comment\n", 7, 0, 0, 0, "", ""},
    {"//Factor=66362159,68,69\n", 7, 0, 0, 0, "", ""},
};

TEST(parse_assignment_line, table_of_lines)
{
  for (const parse_case &c : PARSE_CASES) {
    SCOPED_TRACE(c.line);
    assignment a;
    memset(&a, 0x5a, sizeof a);
    char copy[ASSIGNMENT_LINE_CHARS + 1];
    char *tail = nullptr;
    int code = parse_assignment_line(nullptr, c.line, &a, copy, &tail);
    EXPECT_EQ(code, c.code);
    EXPECT_STREQ(copy, c.line);
    if (code == 0) {
      EXPECT_EQ(a.exponent, c.exponent);
      EXPECT_EQ(a.bit_min, c.bit_min);
      EXPECT_EQ(a.bit_max, c.bit_max);
      EXPECT_STREQ(a.assignment_id, c.id);
      EXPECT_STREQ(a.comment, c.comment);
      ASSERT_NE(tail, nullptr);
    } else {
      EXPECT_EQ(tail, nullptr);
      // numbers are stored only for well-formed lines
      EXPECT_EQ(a.exponent, 0x5a5a5a5au);
    }
    // the full-line form agrees with the fgets form for short lines
    assignment b;
    long off = -2;
    EXPECT_EQ(assignment_parse_full_line(c.line, strlen(c.line), &b, &off), c.code);
    if (code == 0) {
      EXPECT_EQ(off, tail - copy);
    } else {
      EXPECT_EQ(off, -1);
    }
  }
}

TEST(parse_assignment_line, tail_points_behind_bit_max_digits)
{
  // guards: the rewritten line must keep the comment exactly, blanks included
  const char *line = "Factor=X,M66362159,68,72   keep  this\n";
  assignment a;
  char copy[ASSIGNMENT_LINE_CHARS + 1];
  char *tail = nullptr;
  ASSERT_EQ(parse_assignment_line(nullptr, line, &a, copy, &tail), 0);
  EXPECT_STREQ(tail, "   keep  this\n");
  EXPECT_STREQ(a.comment, "keep  this");
  // without a copy buffer there is nothing to point into
  tail = copy;
  ASSERT_EQ(parse_assignment_line(nullptr, line, &a, nullptr, &tail), 0);
  EXPECT_EQ(tail, nullptr);
  // neither optional argument is needed
  EXPECT_EQ(parse_assignment_line(nullptr, line, &a, nullptr, nullptr), 0);
}

// A well-formed assignment padded with blanks to n characters (line break excluded).
std::string padded_line(size_t n)
{
  std::string s = "Factor=66362159,68,69";
  s.resize(n, ' ');
  return s;
}

struct length_case {
  std::string content;    // the file
  std::vector<int> codes; // parse codes of the lines read with fgets, in order
  const char *why;
};

TEST(parse_assignment_line, over_long_lines_from_a_file)
{
  const std::vector<length_case> cases = {
      {padded_line(99) + "\n" + "Factor=1000003,1,2\n", {0, 0}, "99 characters and a line break are accepted"},
      {padded_line(100) + "\n" + "Factor=1000003,1,2\n", {2, 0}, "100 characters: too long, rest skipped"},
      {padded_line(100), {2}, "exactly 100 characters ending the file without a line break"},
      {padded_line(99), {0}, "99 characters ending the file"},
      {padded_line(250) + "\n// c\n", {2, 7}, "the skipped rest must not become lines of its own"},
      {std::string(150, 'x') + "\nFactor=1000003,1,2\n", {3, 0}, "a later error overrides code 2"},
      {"Factor=66362159,68," + std::string(200, '9') + "\n\n", {5, 6}, "over-long number is data"},
      {std::string(100000, 'A'), {3}, "one line of 100 000 characters without a line end"},
  };
  for (const length_case &c : cases) {
    SCOPED_TRACE(c.why);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    fwrite(c.content.data(), 1, c.content.size(), f);
    rewind(f);
    std::vector<int> codes;
    char line[ASSIGNMENT_LINE_CHARS + 1];
    while (fgets(line, sizeof line, f) != nullptr) {
      assignment a;
      char copy[ASSIGNMENT_LINE_CHARS + 1];
      char *tail;
      codes.push_back(parse_assignment_line(f, line, &a, copy, &tail));
      if (codes.back() == 2) {
        EXPECT_EQ(a.exponent, 66362159u);
      }
    }
    fclose(f);
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(parse_assignment_line, full_line_length_rule)
{
  // guards: the rewriter must classify long lines as the reader does
  struct row {
    std::string line;
    int code;
  } rows[] = {
      {padded_line(99) + "\n", 0}, {padded_line(99), 0},          {padded_line(100) + "\n", 2},
      {padded_line(100), 2},       {padded_line(5000) + "\n", 2},
  };
  for (const row &r : rows) {
    assignment a;
    long off;
    EXPECT_EQ(assignment_parse_full_line(r.line.data(), r.line.size(), &a, &off), r.code) << r.line.size();
    EXPECT_EQ(off, 21);
  }
}

TEST(parse_assignment_line, arbitrary_bytes_give_a_code)
{
  // guards: overreads and crashes on binary junk (run under ASan)
  std::mt19937 rng(12345);
  const int valid[] = {0, 2, 3, 4, 5, 6, 7};
  for (int round = 0; round < 3000; ++round) {
    size_t len = rng() % 300;
    std::vector<char> bytes(len);
    const char *alphabet = "Factor=M0123456789,/\\ \t\n\rmF";
    for (size_t i = 0; i < len; ++i)
      bytes[i] = (round % 2) ? (char)(rng() & 0xff) : alphabet[rng() % strlen(alphabet)];
    if (round % 3 == 0 && len > 7) memcpy(bytes.data(), "Factor=", 7);
    assignment a;
    long off;
    int code = assignment_parse_full_line(bytes.data(), len, &a, &off);
    EXPECT_NE(std::find(std::begin(valid), std::end(valid), code), std::end(valid));

    // the fgets form gets a NUL-terminated piece of at most 100 characters
    char line[ASSIGNMENT_LINE_CHARS + 1];
    size_t n = std::min(len, (size_t)ASSIGNMENT_LINE_CHARS);
    if (n > 0) memcpy(line, bytes.data(), n);
    line[n] = '\0';
    char copy[ASSIGNMENT_LINE_CHARS + 1];
    char *tail;
    code = parse_assignment_line(nullptr, line, &a, copy, &tail);
    EXPECT_NE(std::find(std::begin(valid), std::end(valid), code), std::end(valid));
    if (tail != nullptr) {
      EXPECT_TRUE(tail >= copy && tail <= copy + strlen(copy));
    }
  }
}

TEST(assignment_reason_text, reasons_of_the_codes)
{
  EXPECT_STREQ(assignment_reason_text(2), "line is too long\n");
  EXPECT_STREQ(assignment_reason_text(3), "doesn't begin with Factor=\n");
  EXPECT_STREQ(assignment_reason_text(4), "invalid format\n");
  EXPECT_STREQ(assignment_reason_text(5), "invalid data\n");
  EXPECT_EQ(assignment_reason_text(0), nullptr);
  EXPECT_EQ(assignment_reason_text(1), nullptr);
}

struct check_case {
  uint32_t exponent;
  int32_t bit_min, bit_max;
  const char *warning; // nullptr: accepted
};

const check_case CHECK_CASES[] = {
    // smallest supported exponent is checked before primality
    {999999, 60, 61, "WARNING: exponents < 1000000 are not supported!\n"},
    {1000000, 60, 61, "WARNING: exponent is not prime!\n"},
    {1000003, 60, 61, nullptr},
    {4294967291u, 60, 61, nullptr}, // the largest 32-bit prime
    {4294967295u, 60, 61, "WARNING: exponent is not prime!\n"},
    // bit levels 1, 94, 95, 96
    {1000003, 1, 2, nullptr},
    {1000003, 0, 61, "WARNING: bit_min < 1 doesn't make sense!\n"},
    {1000003, -5, 61, "WARNING: bit_min < 1 doesn't make sense!\n"}, // compared signed
    {4294967291u, 94, 95, nullptr},
    {1000003, 95, 96, "WARNING: bit_min > 94 is not supported!\n"},
    {1000003, 70, 70, "WARNING: bit_min >= bit_max doesn't make sense!\n"},
    {1000003, 71, 70, "WARNING: bit_min >= bit_max doesn't make sense!\n"},
    {4294967291u, 94, 96, "WARNING: bit_max > 95 is not supported!\n"},
    // k_max limit: (84-1) - 19.93 = 63.07 passes, 64.07 fails
    {1000003, 83, 84, nullptr},
    {1000003, 83, 85, "WARNING: k_max > 2^63.9 is not supported!\n"},
    // the limit is the float 63.9: 63.9000009 still passes, 63.9000024 fails
    {35962727, 80, 90, nullptr},
    {35962691, 80, 90, "WARNING: k_max > 2^63.9 is not supported!\n"},
};

TEST(check_assignment, table_of_checks)
{
  for (const check_case &c : CHECK_CASES) {
    SCOPED_TRACE(testing::Message() << c.exponent << " " << c.bit_min << " " << c.bit_max);
    testing::internal::CaptureStdout();
    int r = check_assignment(c.exponent, c.bit_min, c.bit_max, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.warning == nullptr ? 1 : 0);
    if (c.warning == nullptr) {
      EXPECT_EQ(out, "");
    } else {
      char ignoring[128];
      snprintf(ignoring, sizeof ignoring, "         Ignoring TF M%u from 2^%d to 2^%d!\n", c.exponent, c.bit_min,
               c.bit_max);
      EXPECT_EQ(out, std::string(c.warning) + ignoring);
    }
    // verbosity 0 and below print nothing
    for (int v : {0, -1}) {
      testing::internal::CaptureStdout();
      EXPECT_EQ(check_assignment(c.exponent, c.bit_min, c.bit_max, v), r);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
  }
}

bool gmp_is_prime(uint32_t n)
{
  mpz_t z;
  mpz_init_set_ui(z, n);
  bool p = mpz_probab_prime_p(z, 30) > 0;
  mpz_clear(z);
  return p;
}

TEST(is_prime, agrees_with_gmp)
{
  // small numbers, all of them: 0, 1, 2 and the even numbers are special
  for (uint32_t n = 0; n < 200000; ++n) ASSERT_EQ(is_prime(n) == 1, gmp_is_prime(n)) << n;
  // near the top: divisor bound i < 65536 and i*i overflow
  for (uint32_t n = 4294967295u; n > 4294967295u - 20000; --n) ASSERT_EQ(is_prime(n) == 1, gmp_is_prime(n)) << n;
  const uint32_t squares[] = {65521u * 65521u, 65519u * 65521u, 46337u * 46337u, 4294836225u /* 65535^2 */};
  for (uint32_t n : squares) EXPECT_EQ(is_prime(n) == 1, gmp_is_prime(n)) << n;
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    uint32_t n = (uint32_t)rng();
    ASSERT_EQ(is_prime(n) == 1, gmp_is_prime(n)) << n;
  }
}

TEST(assignment_id_is_valid, only_32_hex_digits)
{
  struct row {
    const char *id;
    int valid;
  } rows[] = {
      {ID32, 1},
      {"0123456789ABCDEF0123456789ABCDE", 0},   // 31 digits
      {"0123456789ABCDEF0123456789ABCDEF0", 0}, // 33 digits
      {"0123456789ABCDEF0123456789ABCDEG", 0},  // not hex
      {"N/A", 0},
      {"0", 0},
      {"", 0},
      {" 0123456789ABCDEF0123456789ABCDE", 0}, // blank counts
  };
  for (const auto &r : rows) EXPECT_EQ(assignment_id_is_valid(r.id), r.valid) << r.id;
}

} // namespace
