// The progress line: every template code, the line ends, hostile templates
// and the header cadence, with a fixed run state and an injected time.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "output/progress_line.h"

namespace {

// A class of a normal 68-69 bit stage half done, CPU sieve.
mystuff_t base_state(void)
{
  mystuff_t ms;
  // Clears every field not set below. That leaves sieve_on_gpu at 0, meaning the CPU sieve, an
  // empty header and template, and header_countdown at 0, which makes a header due on the first
  // line.
  std::memset(static_cast<void *>(&ms), 0, sizeof ms);
  ms.run_mode = RUN_NORMAL;
  ms.print_mode = 0;
  ms.exponent = 66362159;
  ms.bit_min = 68;
  ms.stage_bit_max = 69;
  ms.current_class = 1234;
  // Half of the 960 classes of a stage, so %p gives 50.0 and %e has 480 classes left.
  ms.classes_done = 480;
  // With class_elapsed at 1000 ms the rate is 0.96 * 86400000 / (1000 * 960) = 86.40.
  ms.credit = 0.96;
  // Times threads_per_grid this makes 10485760 candidates per class, shown as 10.49M.
  ms.launch_count = 10;
  ms.threads_per_grid = 1048576;
  ms.class_elapsed = 1000;
  // In microseconds: divided by a launch_count of 3 it gives the 333 of the %w row.
  ms.wait_time = 1000;
  ms.wait_percent = 12.5f;
  ms.sieve_primes = 25000;
  ms.gpu_sieve_primes = 82486;
  // Replaces threads_per_grid in the candidate count once sieve_on_gpu is set.
  ms.gpu_sieve_processing_size = 16384;
  ms.num_streams = 3;
  std::strcpy(ms.v5_user_id, "alice");
  std::strcpy(ms.computer_id, "box1");
  return ms;
}

// Monday, 20 May 2013, 10:31:20 local time.
struct tm fixed_time(void)
{
  struct tm t;
  std::memset(&t, 0, sizeof t);
  // Years count from 1900 and months from 0, so 113 and 4 mean May 2013.
  t.tm_year = 113;
  t.tm_mon = 4;
  t.tm_mday = 20;
  t.tm_wday = 1;
  t.tm_hour = 10;
  t.tm_min = 31;
  t.tm_sec = 20;
  return t;
}

// One template rendered on base_state() after set has changed it. want is the exact text with its
// padding, so a wrong column width fails just as a wrong value does.
struct format_case {
  const char *tpl;
  std::function<void(mystuff_t &)> set;
  const char *want; // without the line end ("\n" in run mode 1, full mode)
  const char *why;
};

// For rows that use the base state as it is. The set member cannot be left empty instead, because
// calling an empty std::function throws.
void none(mystuff_t &) {}

const format_case FORMAT_CASES[] = {
    {"%C", none, "1234", "class number in 4 columns"},
    {"%C", [](mystuff_t &m) { m.current_class = 7; }, "   7", "class number right-aligned"},
    {"%c", [](mystuff_t &m) { m.classes_done = 5; }, "  5", "classes done in 3 columns"},
    {"%p", none, " 50.0", "480 of 960 classes is 50.0, right-aligned in five"},
    {"%p", [](mystuff_t &m) { m.classes_done = 960; }, "100.0", "all classes: 100.0"},
    {"%p", [](mystuff_t &m) { m.classes_done = 1; }, "  0.1", "share uses 960, not 4620"},
    {"%g", none, "  86.40", "credit * 86400000 / (class ms * 960)"},
    {"%g", [](mystuff_t &m) { m.run_mode = RUN_SELFTEST_PART; }, "   n.a.", "no rate in a self-test run"},
    {"%t", [](mystuff_t &m) { m.class_elapsed = 99999; }, "99.999", "below 100 s: three decimals"},
    {"%t", [](mystuff_t &m) { m.class_elapsed = 100000; }, "100.00", "from 100 s: two decimals"},
    {"%t", [](mystuff_t &m) { m.class_elapsed = 1234567; }, "1234.6", "from 1000 s: one decimal"},
    {"%t", [](mystuff_t &m) { m.class_elapsed = 12345678; }, " 12346", "from 10000 s: none"},
    {"%e", none, " 8m00s", "480 classes of 1 s left"},
    {"%e",
     [](mystuff_t &m) {
       // 959 done leaves a single class, so the time left equals class_elapsed and each rounding
       // or unit limit can be hit to the millisecond.
       m.classes_done = 959;
       m.class_elapsed = 499;
     },
     " 0m00s", "499 ms rounds down to 0 s"},
    {"%e",
     [](mystuff_t &m) {
       m.classes_done = 959;
       m.class_elapsed = 500;
     },
     " 0m01s", "500 ms rounds up to 1 s"},
    {"%e",
     [](mystuff_t &m) {
       m.classes_done = 959;
       m.class_elapsed = 3600000;
     },
     " 1h00m", "exactly one hour switches to hours"},
    {"%e",
     [](mystuff_t &m) {
       // 3599499 ms rounds to 3599 s, which is 59m59s. One millisecond more would round to 3600 s
       // and switch to the hour form.
       m.classes_done = 959;
       m.class_elapsed = 3599499;
     },
     "59m59s", "just below one hour stays in minutes"},
    {"%e",
     [](mystuff_t &m) {
       m.classes_done = 959;
       m.class_elapsed = 86400000;
     },
     " 1d00h", "exactly one day switches to days"},
    {"%e",
     [](mystuff_t &m) {
       // 960 * 1000000000 ms is 960000000 s. 11111 days take 959990400 s and the remaining 9600 s
       // hold two full hours. The result is wider than the usual six columns and must not be cut.
       m.classes_done = 0;
       m.class_elapsed = 1000000000;
     },
     "11111d02h", "960 classes of 1e6 s: no 32-bit overflow"},
    {"%e", [](mystuff_t &m) { m.run_mode = RUN_SELFTEST_ALL; }, "  n.a.", "no time left in a self-test run"},
    {"%n", none, " 10.49M", "10 grids of 1048576 candidates"},
    {"%n",
     [](mystuff_t &m) {
       // 999.999999 million rounds to 1000.00, so the text gains a digit. The unit is chosen from
       // the count itself, not from the rounded text.
       m.launch_count = 1;
       m.threads_per_grid = 999999999;
     },
     "1000.00M", "just below 1e9 keeps the M form"},
    {"%n",
     [](mystuff_t &m) {
       m.launch_count = 1;
       m.threads_per_grid = 1000000000;
     },
     "  1.00G", "1e9 switches to the G form"},
    {"%n",
     [](mystuff_t &m) {
       // 100000 grids of 16384 candidates are 1638400000, shown as 1.64G. Counting
       // threads_per_grid instead would give about 104.86G.
       m.sieve_on_gpu = 1;
       m.launch_count = 100000;
     },
     "  1.64G", "device sieve counts gpu_sieve_processing_size per grid, 64-bit product"},
    {"%r", [](mystuff_t &m) { m.class_elapsed = 100; }, "104.86", "rate in M/s with two decimals"},
    {"%r",
     [](mystuff_t &m) {
       // 999980 candidates in 1 ms are 999.98 million per second.
       m.launch_count = 1;
       m.threads_per_grid = 999980;
       m.class_elapsed = 1;
     },
     "999.98", "999.98 stays at two decimals"},
    {"%r",
     [](mystuff_t &m) {
       // One decimal turns 999.99 into 1000.0, which still fits six columns; two decimals would
       // need seven.
       m.launch_count = 1;
       m.threads_per_grid = 999990;
       m.class_elapsed = 1;
     },
     "1000.0", "999.99 is above the single-precision 999.99: one decimal"},
    {"%s", none, "  25000", "CPU sieve primes"},
    {"%s", [](mystuff_t &m) { m.sieve_on_gpu = 1; }, "  82485", "device sieve shows primes - 1"},
    {"%w", [](mystuff_t &m) { m.launch_count = 3; }, "   333", "integer microseconds per grid"},
    {"%w", [](mystuff_t &m) { m.launch_count = 0; }, "  n.a.", "no grid: no division by zero"},
    {"%W", none, " 12.50", "wait percentage"},
    {"%W", [](mystuff_t &m) { m.wait_percent = 0.0f; }, "  0.00", "zero wait is shown, not n.a."},
    {"%W", [](mystuff_t &m) { m.wait_percent = -1.0f; }, "  n.a.", "too few grids to measure"},
    {"%d", none, "May 20", "local date"},
    {"%T", none, "10:31", "local time"},
    {"%d %T %d", none, "May 20 10:31 May 20", "one moment per line"},
    {"%U/%H", none, "alice/box1", "identifiers"},
    {"%M|", none, "66362159  |", "exponent left-aligned in 10"},
    {"%l-%u",
     [](mystuff_t &m) {
       m.bit_min = 9;
       m.stage_bit_max = 10;
     },
     " 9-10", "bit levels in 2 columns"},
    {"100%%", none, "100%", "%% is one %"},
    {"%q", none, "%q", "unknown code prints itself"},
    {"end%", none, "end%", "% at the very end"},
    {"%%%", none, "%%", "%% then a lone %"},
    {"%x%08x%n%.999f", none, "%x%08x 10.49M%.999f", "printf conversions are text, %n is the count"},
    {"%", none, "%", "template of a lone %"},
    {"", none, "", "empty template"},
    {"%d %T  %p %e | %M %l-%u |   %g  %s  %W%%", none,
     "May 20 10:31   50.0  8m00s | 66362159   68-69 |     86.40    25000   12.50%", "the default template"},
};

TEST(ProgressLineText, EveryCode)
{
  const struct tm now = fixed_time();
  for (const auto &c : FORMAT_CASES) {
    // Each row starts from a new state, so changes made by one set function never reach the next
    // row.
    mystuff_t ms = base_state();
    c.set(ms);
    std::strcpy(ms.progress_format, c.tpl);
    // self-test rows end with "\n" too (full mode, run modes 3 and 4)
    EXPECT_EQ(progress_line_text(&ms, &now), std::string(c.want) + "\n") << c.tpl << ": " << c.why;
  }
}

TEST(ProgressLineText, LineEnds)
{
  // The template is the single letter x in every row, so whatever follows it in the result is the
  // line end alone.
  struct row {
    int run_mode, print_mode;
    const char *end;
    const char *why;
  } rows[] = {
      {RUN_NORMAL, 0, "\n", "full mode: one line per class"},
      {RUN_NORMAL, 1, "\r", "compact mode: the next line overwrites this one"},
      {RUN_SELFTEST_PART, 0, "\n", "-st full mode"},
      {RUN_SELFTEST_PART, 1, "", "-st compact mode: no line end"},
      {RUN_SELFTEST_ALL, 0, "\n", "-st2 full mode"},
      {RUN_PERFTEST, 0, "", "other run modes: no line end"},
  };
  const struct tm now = fixed_time();
  for (const auto &r : rows) {
    mystuff_t ms = base_state();
    ms.run_mode = r.run_mode;
    ms.print_mode = r.print_mode;
    std::strcpy(ms.progress_format, "x");
    EXPECT_EQ(progress_line_text(&ms, &now), std::string("x") + r.end) << r.why;
  }
}

TEST(ProgressLineText, TemplateIsCutAt250Characters)
{
  mystuff_t ms = base_state();
  const struct tm now = fixed_time();
  // 255 characters and the NUL: only the first 250 are used.
  std::memset(ms.progress_format, 'a', 255);
  ms.progress_format[255] = '\0';
  EXPECT_EQ(progress_line_text(&ms, &now), std::string(250, 'a') + "\n");
  // No NUL in the whole field: still 250 characters, no read past the field.
  std::memset(ms.progress_format, 'b', sizeof ms.progress_format);
  EXPECT_EQ(progress_line_text(&ms, &now), std::string(250, 'b') + "\n");
  // A code whose letter would be character 251 counts as a lone "%".
  std::memset(ms.progress_format, 'c', 249);
  // Puts "%" at character 250 and "M" at 251. The code is split by the limit, so the "%" prints as
  // itself and no exponent appears.
  std::strcpy(ms.progress_format + 249, "%M");
  EXPECT_EQ(progress_line_text(&ms, &now), std::string(249, 'c') + "%\n");
}

TEST(ProgressLineText, LongExpansionIsWhole)
{
  // 125 user-name codes of 50 characters each expand to 6250 characters;
  // nothing is cut or overrun on the way.
  mystuff_t ms = base_state();
  const struct tm now = fixed_time();
  std::memset(ms.v5_user_id, 'u', 50);
  ms.v5_user_id[50] = '\0';
  std::string tpl;
  for (int i = 0; i < 125; i++) tpl += "%U";
  // 125 codes of two characters fill the 250 usable characters exactly, so none is lost to the
  // cut.
  std::strcpy(ms.progress_format, tpl.c_str());
  EXPECT_EQ(progress_line_text(&ms, &now), std::string(6250, 'u') + "\n");
}

TEST(ProgressLineText, RandomTemplatesStayInBounds)
{
  // Random bytes, many of them "%" and code letters, filling the whole field
  // without a NUL: the walk must stay inside the field (checked by the
  // sanitizer build), and text without "%" must come out unchanged.
  uint64_t seed = 88172645463325252ull;
  // A xorshift generator with a fixed start gives the same templates in every run, so a failure
  // can be repeated. The state must not be 0, since shifts and XOR would then yield 0 forever.
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // The repeated "%" makes codes frequent. The last two bytes are a control character and a
  // non-ASCII byte, which must pass through as text.
  const char alphabet[] = "%%%%CcpgtenrswWdTUHMlu%qx \t\n\x01\xff";
  const struct tm now = fixed_time();
  for (int round = 0; round < 2000; round++) {
    mystuff_t ms = base_state();
    // Every third round takes the negative value, so that %W also goes through its n.a. form.
    ms.wait_percent = (round % 3 == 0) ? -1.0f : 3.25f;
    // Fills the field to its last byte. The index leaves out the alphabet's own terminating NUL,
    // so no template ends early.
    for (size_t i = 0; i < sizeof ms.progress_format; i++)
      ms.progress_format[i] = alphabet[next() % (sizeof alphabet - 1)];
    std::string line = progress_line_text(&ms, &now);
    // Checked first and fatal, because back() on an empty string is undefined.
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\n');
    // The widest code here is %M with 10 columns. The bound allows that width for every template
    // character, although a code takes two, plus one for the line end.
    ASSERT_LE(line.size(), PROGRESS_TEMPLATE_CHARS * 10 + 1) << "no code expands beyond 10 characters here";
    ASSERT_EQ(line.find('\0'), std::string::npos);
  }
  mystuff_t ms = base_state();
  std::string plain;
  // i % 4 gives the characters from "!" to "$". "%" comes right after "$" in ASCII, so the text
  // cannot contain a code.
  for (int i = 0; i < 255; i++) plain += (char)('!' + (i % 4)); // "!\"#$" repeated, no "%"
  std::strcpy(ms.progress_format, plain.c_str());
  EXPECT_EQ(progress_line_text(&ms, &now), plain.substr(0, 250) + "\n");
}

// Output of print_progress_line calls, with the header counted.
std::string capture_lines(mystuff_t *ms, int classes)
{
  // Prints one line per class and returns everything written. classes_done starts at 1, so %c
  // shows the line number. The state is changed through the pointer, so header_countdown carries
  // over from call to call, which the header tests depend on.
  testing::internal::CaptureStdout();
  for (int i = 1; i <= classes; i++) {
    ms->classes_done = (uint32_t)i;
    print_progress_line(ms);
  }
  return testing::internal::GetCapturedStdout();
}

TEST(PrintProgressLine, HeaderEveryTwentyLinesInFullMode)
{
  mystuff_t ms = base_state();
  std::strcpy(ms.progress_header, "HEAD");
  std::strcpy(ms.progress_format, "L%c");
  ms.header_countdown = 0;
  std::string out = capture_lines(&ms, 45);
  std::string want;
  for (int i = 1; i <= 45; i++) {
    // 45 lines are enough for three headers, which shows that the countdown starts again after
    // each one and not just once.
    if (i == 1 || i == 21 || i == 41) want += "HEAD\n";
    char line[16];
    std::snprintf(line, sizeof line, "L%3d\n", i);
    want += line;
  }
  EXPECT_EQ(out, want) << "header before lines 1, 21 and 41";
}

TEST(PrintProgressLine, HeaderOncePerStageInCompactMode)
{
  mystuff_t ms = base_state();
  ms.print_mode = 1;
  std::strcpy(ms.progress_header, "HEAD");
  std::strcpy(ms.progress_format, "L");
  std::string out = capture_lines(&ms, 45);
  std::string want = "HEAD\n";
  // Each line ends in a carriage return, and so it takes the place of the one before it on a
  // terminal.
  for (int i = 0; i < 45; i++) want += "L\r";
  EXPECT_EQ(out, want) << "compact mode never counts the header down";
  // The next stage resets the countdown and gets its header again.
  ms.header_countdown = 0;
  EXPECT_EQ(capture_lines(&ms, 1), "HEAD\nL\r");
}

TEST(PrintProgressLine, HeaderIsPrintedAsText)
{
  // The header must not be used as a format: "%s" and "%n" stay as they are.
  mystuff_t ms = base_state();
  std::strcpy(ms.progress_header, "100% %s %n %d");
  std::strcpy(ms.progress_format, "x");
  EXPECT_EQ(capture_lines(&ms, 1), "100% %s %n %d\nx\n");
  // A header field without NUL is cut at the field's end.
  std::memset(ms.progress_header, 'h', sizeof ms.progress_header);
  // The line printed above has started the countdown. Without this reset the next line would come
  // without a header and the cut would go untested.
  ms.header_countdown = 0;
  EXPECT_EQ(capture_lines(&ms, 1), std::string(256, 'h') + "\nx\n");
}

TEST(PrintProgressLine, SilentInStartupSelfTest)
{
  mystuff_t ms = base_state();
  ms.run_mode = RUN_SELFTEST_SIMPLE;
  std::strcpy(ms.progress_header, "HEAD");
  std::strcpy(ms.progress_format, "x");
  EXPECT_EQ(capture_lines(&ms, 3), "");
  // Had the silent lines counted, a later visible run could start in the middle of a countdown and
  // miss its first header.
  EXPECT_EQ(ms.header_countdown, 0) << "the countdown stays untouched in run mode 2";
}

} // namespace
