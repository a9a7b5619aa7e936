// JSON result lines: exact text, key order, escaping of hostile identifiers,
// the stage's factor list, and every written line checked by a strict parser
// (and by python3's json module when python3 is installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <vector>

#include "output/json_results.h"
#include "output/result_lines.h"
#include "output/results_file.h"
#include "result_fixture.h"
#include "strict_json.h"

namespace {

using JsonResults = scratch_dir_test;

// A constant moment, so that whole result lines can be compared as text. struct tm counts years
// from 1900 and months from 0: 126 and 11 give 2026-12, and the full stamp reads 2026-12-22
// 01:02:03.
struct tm fixed_utc(void)
{
  struct tm t;
  std::memset(&t, 0, sizeof t);
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 22;
  t.tm_hour = 1;
  t.tm_min = 2;
  t.tm_sec = 3;
  return t;
}

// Returns the lines without their line breaks. Text after the last break is not returned but fails
// the check below: "a\nb" leaves start at 2 with a size of 3. Empty text gives no lines and
// passes.
std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  EXPECT_EQ(start, text.size()) << "every line ends with a line break";
  return lines;
}

// Keeps the order of v.members, so comparing the result with a list checks key order as well as
// presence.
std::vector<std::string> keys_of(const json_value &v)
{
  std::vector<std::string> keys;
  for (const auto &m : v.members) keys.push_back(m.first);
  return keys;
}

// Parses every line of the file with the strict parser; returns the values.
std::vector<json_value> parse_file(const std::string &text)
{
  std::vector<json_value> values;
  for (const std::string &line : lines_of(text)) {
    json_value v;
    std::string error;
    EXPECT_TRUE(json_parse(line, &v, &error)) << error << "\n" << line;
    EXPECT_EQ(v.kind, json_value::OBJECT) << line;
    // A line that failed to parse is stored too, so index i in the result is still line i of the
    // file.
    values.push_back(v);
  }
  return values;
}

TEST(StrictJson, RejectsMalformedLines)
{
  // The checker must itself catch the faults the JSON writer could make.
  const char *bad[] = {
      "{\"a\":\"x\"y\"}",  // unescaped quote
      "{\"a\":\"x\\\"}",   // backslash swallowing the closing quote
      "{\"a\":\"\x01\"}",  // raw control character
      "{\"a\":\"\xe9\"}",  // byte that is no UTF-8
      "{\"a\":1,}",        // trailing comma
      "{\"a\":1,\"a\":2}", // repeated key
      "{\"a\":01}",        // leading zero
      "{\"a\":1}x",        // text after the object
      "{\"a\":\"\\q\"}",   // unknown escape
      "{\"a\":tru}",       // cut literal
  };
  // The texts are C strings, so none of them may contain a NUL. Each one carries a single fault,
  // which ties a failure to one rule of the parser.
  for (const char *text : bad) {
    json_value v;
    std::string error;
    EXPECT_FALSE(json_parse(text, &v, &error)) << text;
  }
  // The counterpart to the list above: a parser that refused everything would pass the loop but
  // fail here.
  json_value v;
  std::string error;
  EXPECT_TRUE(json_parse("{\"a\":[1,-2.5e3,\"\\u00e9\\n\"],\"b\":{\"c\":null,\"d\":false}}", &v, &error))
      << error;
  // The parser hands out decoded text: the escape for U+00E9 becomes the two UTF-8 bytes C3 A9,
  // and \n becomes a real line break.
  EXPECT_EQ(v.get("a")->items[2].text, "\xc3\xa9\n");
}

TEST(JsonQuote, Escapes)
{
  // out includes the surrounding quotes, since json_quote returns a complete JSON string and not
  // just its content.
  struct row {
    std::string in, out;
    const char *why;
  } rows[] = {
      {"alice", "\"alice\"", "plain text unchanged"},
      {"a\"b", "\"a\\\"b\"", "quote escaped: would end the string"},
      {"a\\b", "\"a\\\\b\"", "backslash escaped: would start an escape"},
      {"a\\", "\"a\\\\\"", "trailing backslash would swallow the closing quote"},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\"", "named control escapes"},
      {"\x01\x1f", "\"\\u0001\\u001f\"", "other control characters as \\u"},
      {"\x7f", "\"\\u007f\"", "DEL escaped too"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "well-formed UTF-8 kept"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "four-byte UTF-8 kept"},
      {"caf\xe9", "\"caf\\u00e9\"", "a Latin-1 byte is no UTF-8: escaped as its code point"},
      {"\xe2\x82", "\"\\u00e2\\u0082\"", "cut-off UTF-8 sequence escaped byte by byte"},
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"", "UTF-8 of a surrogate is not well-formed"},
      {"\xc0\xaf", "\"\\u00c0\\u00af\"", "overlong form is not well-formed"},
      {"", "\"\"", "empty text"},
  };
  for (const auto &r : rows) EXPECT_EQ(json_quote(r.in.c_str(), r.in.size()), r.out) << r.why;
  // The limit counts input characters; the two added quotes come on top, so 3 gives five
  // characters of output.
  EXPECT_EQ(json_quote("abcdef", 3), "\"abc\"") << "at most max_chars characters";
  // A null pointer gives an empty JSON string even though the length says 5.
  EXPECT_EQ(json_quote(nullptr, 5), "\"\"");
}

// The "os" object the line must carry on this machine, from uname itself.
static std::string this_os(void)
{
  struct utsname u;
  if (uname(&u) != 0) return "\"os\":{\"os\":\"unknown\",\"architecture\":\"unknown\"},";
  return std::string("\"os\":{\"os\":\"") + u.sysname + "\",\"architecture\":\"" + u.machine + "\"},";
}

TEST(JsonResultText, NoFactorLine)
{
  mystuff_t ms = stage_state();
  const struct tm utc = fixed_utc();
  EXPECT_EQ(json_result_text(&ms, {}, 0, 1, &utc),
            "{\"exponent\":66362159,\"worktype\":\"TF\",\"status\":\"NF\",\"bitlo\":68,\"bithi\":69,"
            "\"rangecomplete\":true," +
                this_os() +
                "\"program\":{\"name\":\"korvex\",\"version\":\"0.13\","
                "\"kernel\":\"cl_barrett15_69_4\"},\"timestamp\":\"2026-12-22 01:02:03\"}");
}

TEST(JsonResultText, FactorLineWithIdentifiers)
{
  mystuff_t ms = stage_state();
  std::strcpy(ms.assignment_id, "0123456789ABCDEF0123456789ABCDEF");
  std::strcpy(ms.v5_user_id, "alice");
  std::strcpy(ms.computer_id, "box1");
  const struct tm utc = fixed_utc();
  EXPECT_EQ(json_result_text(&ms, {"147573952589676412927", "1234567"}, 2, 0, &utc),
            "{\"exponent\":66362159,\"worktype\":\"TF\",\"status\":\"F\",\"bitlo\":68,\"bithi\":69,"
            "\"rangecomplete\":false,\"factors\":[\"147573952589676412927\",\"1234567\"]," +
                this_os() +
                "\"program\":{\"name\":\"korvex\",\"version\":\"0.13\",\"kernel\":\"cl_barrett15_69_4\"},"
                "\"timestamp\":\"2026-12-22 01:02:03\",\"aid\":\"0123456789ABCDEF0123456789ABCDEF\","
                "\"user\":\"alice\",\"computer\":\"box1\"}");
}

TEST(JsonResultText, OptionalKeys)
{
  struct row {
    const char *aid, *user, *computer;
    std::vector<std::string> tail; // keys after "timestamp"
    const char *why;
  } rows[] = {
      {"", "", "", {}, "nothing set: no optional key"}, {"N/A", "", "", {}, "\"N/A\" is no identifier"},
      {"0", "", "", {}, "\"0\" is no identifier"},      {"42", "", "", {"aid"}, "any other identifier is given"},
      {"", "alice", "", {"user"}, "user alone"},        {"", "", "box1", {"computer"}, "computer alone"},
  };
  const struct tm utc = fixed_utc();
  for (const auto &r : rows) {
    mystuff_t ms = stage_state();
    std::strcpy(ms.assignment_id, r.aid);
    std::strcpy(ms.v5_user_id, r.user);
    std::strcpy(ms.computer_id, r.computer);
    json_value v;
    std::string error;
    ASSERT_TRUE(json_parse(json_result_text(&ms, {}, 0, 1, &utc), &v, &error)) << error;
    std::vector<std::string> want = {"exponent",      "worktype", "status",  "bitlo",    "bithi",
                                     "rangecomplete", "os",       "program", "timestamp"};
    want.insert(want.end(), r.tail.begin(), r.tail.end());
    EXPECT_EQ(keys_of(v), want) << r.why;
  }
}

// Whether the stage driver writes a stage's JSON line, and to which file.
TEST_F(JsonResults, StageLinesWrittenOnlyInNormalWork)
{
  struct row {
    int run_mode, json;
    const char *file; // json_results_file
    bool written;
    const char *name; // the file written to
    const char *why;
  } rows[] = {
      {RUN_NORMAL, 1, "", true, "results.json.txt", "empty name: results.json.txt"},
      {RUN_NORMAL, 1, "mine.json", true, "mine.json", "the configured name is used"},
      {RUN_NORMAL, 0, "", false, "results.json.txt", "JSON lines off"},
      {RUN_SELFTEST_PART, 1, "", false, "results.json.txt", "-st writes no results"},
      {RUN_SELFTEST_SIMPLE, 1, "", false, "results.json.txt", "start-up self-test writes nothing"},
  };
  for (const auto &r : rows) {
    mystuff_t ms = stage_state();
    ms.run_mode = r.run_mode;
    ms.json_results = r.json;
    std::strcpy(ms.json_results_file, r.file);
    EXPECT_EQ(json_result_wanted(&ms), r.written) << r.why;
    EXPECT_EQ(json_results_file_name(&ms), r.name) << r.why;
  }
}

// The lines of stages as the stage driver makes them, each with the stage's
// factor texts, complete unless StopAfterFactor 2 cut the stage short.
std::string stage_json_line(const mystuff_t &ms, const std::vector<std::string> &factors, int found)
{
  return json_result_line(&ms, factors, found, !result_stage_cut_short(&ms, found));
}

TEST_F(JsonResults, FactorsOfTheStageAndHostileIdentifiers)
{
  mystuff_t ms = stage_state();
  ms.json_results = 1;
  std::strcpy(ms.v5_user_id, "al\"ice\\\t\x01\xff");
  std::strcpy(ms.computer_id, "\\\"box\\");
  std::strcpy(ms.assignment_id, "id\"with\\quote");
  // stage 1: two classes with factors (the stage driver keeps each once)
  std::string file = stage_json_line(ms, {"147573952589676412927", "1234567"}, 2);
  // stage 2: cut short by StopAfterFactor 2
  ms.bit_min = 69;
  ms.stage_bit_max = 70;
  ms.stop_after_factor = 2;
  ms.classes_done = 17;
  file += stage_json_line(ms, {"987654321"}, 1);
  // stage 3: nothing found
  ms.bit_min = 70;
  ms.stage_bit_max = 71;
  ms.classes_done = 960;
  file += stage_json_line(ms, {}, 0);
  {
    std::ofstream out("results.json.txt", std::ios::binary);
    out << file;
  }
  std::vector<json_value> v = parse_file(file);
  ASSERT_EQ(v.size(), 3u);

  EXPECT_EQ(v[0].get("status")->text, "F");
  ASSERT_EQ(v[0].get("factors")->items.size(), 2u);
  EXPECT_EQ(v[0].get("factors")->items[0].text, "147573952589676412927");
  EXPECT_EQ(v[0].get("factors")->items[1].text, "1234567");
  EXPECT_TRUE(v[0].get("rangecomplete")->boolean);
  EXPECT_EQ(v[0].get("user")->text, "al\"ice\\\t\x01\xc3\xbf") << "round trip, Latin-1 byte as U+00FF";
  EXPECT_EQ(v[0].get("computer")->text, "\\\"box\\");
  EXPECT_EQ(v[0].get("aid")->text, "id\"with\\quote");
  EXPECT_EQ(v[0].get("exponent")->text, "66362159");
  EXPECT_EQ(v[0].get("program")->get("kernel")->text, "cl_barrett15_69_4");

  EXPECT_EQ(v[1].get("bitlo")->text, "69");
  EXPECT_EQ(v[1].get("bithi")->text, "70");
  EXPECT_FALSE(v[1].get("rangecomplete")->boolean) << "StopAfterFactor 2 ended the stage early";
  ASSERT_EQ(v[1].get("factors")->items.size(), 1u);
  EXPECT_EQ(v[1].get("factors")->items[0].text, "987654321");

  EXPECT_EQ(v[2].get("status")->text, "NF");
  EXPECT_EQ(v[2].get("factors"), nullptr) << "no factors key without factors";
  EXPECT_TRUE(v[2].get("rangecomplete")->boolean);

  std::string ts = v[2].get("timestamp")->text;
  EXPECT_EQ(ts.size(), 19u);
  EXPECT_TRUE(ts[4] == '-' && ts[7] == '-' && ts[10] == ' ' && ts[13] == ':' && ts[16] == ':') << ts;

  // The same file through an independent JSON implementation, when present.
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 not available; checked with the strict parser only";
  }
  EXPECT_EQ(std::system("python3 -c 'import json,sys\n"
                        "for l in open(\"results.json.txt\", encoding=\"utf-8\"): json.loads(l)'"),
            0);
}

TEST_F(JsonResults, UnwritableFileReachesConsole)
{
  ASSERT_EQ(mkdir("results.json.txt", 0700), 0);
  mystuff_t ms = stage_state();
  ms.json_results = 1;
  testing::internal::CaptureStdout();
  results_append a = results_begin(json_results_file_name(&ms).c_str());
  results_write(&a, stage_json_line(ms, {}, 0), true);
  EXPECT_EQ(results_end(&a), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR: Cannot write to results.json.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"exponent\":66362159,"), std::string::npos) << "the JSON line is shown: " << out;
  EXPECT_FALSE(exists("results.json.txt.lck")) << "no lock file left behind";
}

} // namespace
