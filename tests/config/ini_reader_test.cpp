// The settings file reader: key matching, first usable line, line pieces,
// line terminators, values cut to their room, lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/ini_reader.h"
#include "config_fixture.h"

namespace {

// No table row holds 777 as a number, so a destination that still reads 777 after a lookup proves
// that the reader left it alone on a miss.
const int32_t UNTOUCHED = 777;

// One lookup in a one-file scenario. fault names the defect that a failing row points to, not the
// expected behaviour, so read it as "if this row fails, then ...".
struct int_case {
  const char *content;
  const char *key;
  int found;     // 0 found, 1 missing
  int32_t value; // UNTOUCHED when the destination must keep its value
  const char *fault;
};

// A line matches when the key starts in its first column and = follows at once: for SievePrimes,
// the line SievePrimesMin=6000 has M where = is needed. A matching line without a number is passed
// over and the scan goes on, so Verbosity=two followed by Verbosity=3 gives 3. Numbers outside 32
// bits are clamped: 99999999999 is expected as 2147483647.
const int_case INT_CASES[] = {
    {"Verbosity= 2 # comment\n", "Verbosity", 0, 2, "blanks before the number or text after it break the value"},
    {"Verbosity=two\nVerbosity=3\n", "Verbosity", 0, 3, "a matching line without a number stops the scan"},
    {" Verbosity=2\n", "Verbosity", 1, UNTOUCHED, "a blank before the key still matches"},
    {"Verbosity =2\n", "Verbosity", 1, UNTOUCHED, "a blank between key and = still matches"},
    {"verbosity=2\n", "Verbosity", 1, UNTOUCHED, "key compared without regard to case"},
    {"SievePrimesMin=6000\n", "SievePrimes", 1, UNTOUCHED, "a longer key answers a shorter one's lookup"},
    {"SievePrimesMin=6000\nSievePrimes=7000\n", "SievePrimes", 0, 7000, "prefix key taken for the real one"},
    {"NumStreams=2\nNumStreams=5\n", "NumStreams", 0, 2, "a later line wins over the first"},
    {"GridSize=-3\n", "GridSize", 0, -3, "sign not accepted"},
    {"GridSize=+4\n", "GridSize", 0, 4, "plus sign not accepted"},
    {"Stages=1\r\n", "Stages", 0, 1, "CR LF line end breaks the number"},
    {"Stages=0", "Stages", 0, 0, "last line without terminator lost"},
    {"Stages=\nStages=1\n", "Stages", 0, 1, "empty value taken as 0"},
    {"NumStreams=99999999999\n", "NumStreams", 0, INT32_MAX, "overflow wraps instead of clamping"},
    {"NumStreams=-99999999999\n", "NumStreams", 0, INT32_MIN, "underflow wraps instead of clamping"},
    {"# NumStreams=4\n[section]\n\nNumStreams=6\n", "NumStreams", 0, 6, "comments or headings confuse the scan"},
    {"", "NumStreams", 1, UNTOUCHED, "empty file reported as found"},
};

TEST(IniReadInt, Cases)
{
  for (const int_case &c : INT_CASES) {
    SCOPED_TRACE(c.fault);
    std::string path = config_write_file("int.ini", c.content);
    FILE *in = std::fopen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    // Set again for each row; a value left by an earlier row would hide a reader that writes on a
    // miss.
    int32_t value = UNTOUCHED;
    EXPECT_EQ(ini_read_int(in, c.key, &value), c.found);
    EXPECT_EQ(value, c.value);
  }
}

// A line longer than one 99-character piece: the rest is read as a line of
// its own, so a key that begins the second piece matches there.
TEST(IniReadInt, LongLineIsReadInPieces)
{
  std::string line = std::string(INI_INT_PIECE, 'x') + "NumStreams=7\n";
  std::string path = config_write_file("long.ini", line);
  FILE *in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  int32_t value = UNTOUCHED;
  EXPECT_EQ(ini_read_int(in, "NumStreams", &value), 0);
  EXPECT_EQ(value, 7);

  // One character less and the key sits inside the first piece: no match.
  line = std::string(INI_INT_PIECE - 1, 'x') + "NumStreams=7\n";
  // With 98 filler characters the first piece ends in the N of the key and the second begins with
  // umStreams=7, so neither piece begins with the key.
  path = config_write_file("long.ini", line);
  in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  // The first half left 7 here; without the reset a miss could not be told from a second match.
  value = UNTOUCHED;
  EXPECT_EQ(ini_read_int(in, "NumStreams", &value), 1);
  EXPECT_EQ(value, UNTOUCHED);
}

// There is no key column because ini_read_u64 takes just a stream and a destination; the key
// SieveCPUMask is fixed inside the reader.
struct u64_case {
  const char *content;
  int found;
  uint64_t value;
  const char *fault;
};

// 18446744073709551615 is the largest 64-bit value, so the first row needs an unsigned conversion:
// a signed one would stop at 9223372036854775807. The last row is larger still and must clamp to
// the same maximum.
const u64_case U64_CASES[] = {
    {"SieveCPUMask=18446744073709551615\n", 0, UINT64_MAX, "top bit of the mask lost"},
    {"SieveCPUMask=12\n", 0, 12, "plain value misread"},
    {"SieveCPUMask=x\nSieveCPUMask=3\n", 0, 3, "non-number line stops the scan"},
    {"SieveCPUMask2=3\n", 1, 99, "key without = matched"},
    {"SieveCPUMask=99999999999999999999999\n", 0, UINT64_MAX, "overflow wraps to a partial mask"},
};

TEST(IniReadU64, Cases)
{
  for (const u64_case &c : U64_CASES) {
    SCOPED_TRACE(c.fault);
    std::string path = config_write_file("u64.ini", c.content);
    FILE *in = std::fopen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    // Plays the part of UNTOUCHED in this table: the row with the key SieveCPUMask2 expects 99
    // back.
    uint64_t value = 99;
    EXPECT_EQ(ini_read_u64(in, &value), c.found);
    EXPECT_EQ(value, c.value);
  }
}

// room counts the terminating NUL, so at most room - 1 characters of a value arrive. content is a
// std::string because some rows build long values by concatenation.
struct string_case {
  std::string content;
  const char *key;
  int32_t room;
  int found;
  std::string value; // "<untouched>" when the destination keeps its value
  const char *fault;
};

const std::string UNTOUCHED_TEXT = "<untouched>";

// A result of 1 has two forms. If no line matches, the destination keeps its old text; if the
// matching line is empty, as in WorkFile= alone, the destination has been emptied although the key
// counts as missing. Blanks inside and at the end of a value are kept, and just the line end is
// removed. Sixty w with room 50 come back as 49.
const std::vector<string_case> STRING_CASES = {
    {"WorkFile=\n", "WorkFile", 50, 1, "", "empty value reported as found"},
    {"WorkFile=\nWorkFile=b.txt\n", "WorkFile", 50, 0, "b.txt", "empty value stops the scan"},
    {"WorkFile=a.txt\r\n", "WorkFile", 50, 0, "a.txt", "CR of CR LF kept in the value"},
    {"WorkFile=a.txt\n", "WorkFile", 50, 0, "a.txt", "LF kept in the value"},
    {"WorkFile=last.txt", "WorkFile", 50, 0, "last.txt", "value without line end cut"},
    {"WorkFile=" + std::string(60, 'w') + "\n", "WorkFile", 50, 0, std::string(49, 'w'),
     "value not cut to room - 1 (overrun)"},
    {"WorkFile=abc\n", "WorkFile", 4, 0, "abc", "value exactly room - 1 long cut"},
    {"WorkFileX=a\n", "WorkFile", 50, 1, UNTOUCHED_TEXT, "longer key matched"},
    {"workfile=a\n", "WorkFile", 50, 1, UNTOUCHED_TEXT, "case-insensitive match"},
    {"WorkFile=a b  c \n", "WorkFile", 50, 0, "a b  c ", "blanks inside the value lost"},
    {"", "WorkFile", 50, 1, UNTOUCHED_TEXT, "empty file reported as found"},
};

TEST(IniReadString, Cases)
{
  for (const string_case &c : STRING_CASES) {
    SCOPED_TRACE(c.fault);
    std::string path = config_write_file("string.ini", c.content);
    FILE *in = std::fopen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    // Guard bytes after the room catch a write beyond it.
    char buffer[80];
    // The fill has to come before the sentinel text: snprintf then overwrites bytes 0 to 11
    // (eleven characters and the NUL) and leaves # from byte 12 on.
    std::memset(buffer, '#', sizeof(buffer));
    std::snprintf(buffer, sizeof(buffer), "%s", UNTOUCHED_TEXT.c_str());
    EXPECT_EQ(ini_read_string(c.key, buffer, c.room, in, static_cast<int32_t>(std::strlen(c.key))), c.found);
    EXPECT_EQ(std::string(buffer), c.value);
    for (size_t i = static_cast<size_t>(c.room); i < sizeof(buffer); i++) {
      // With room 4, bytes 4 to 11 still belong to the sentinel text and are not #, so the check
      // starts at byte 12. With room 50 the condition holds for the whole range 50 to 79.
      if (i > UNTOUCHED_TEXT.size()) {
        EXPECT_EQ(buffer[i], '#') << "byte " << i << " written";
      }
    }
  }
}

// The key's length argument decides how many characters are compared.
TEST(IniReadString, KeyLengthArgument)
{
  // A length of 4 reduces the key WorkFile to Work, and = is then expected at the fifth character
  // of the line, so Work=x.txt answers the lookup. A caller that passes a wrong length reads
  // another key.
  std::string path = config_write_file("keylen.ini", "Work=x.txt\n");
  FILE *in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  char buffer[50] = "";
  EXPECT_EQ(ini_read_string("WorkFile", buffer, 50, in, 4), 0);
  EXPECT_STREQ(buffer, "x.txt");
}

// count is the expected return value and equals the number of entries in values, which the test
// relies on when it indexes values up to count.
struct list_case {
  const char *content;
  int count;
  std::vector<uint32_t> values;
  const char *fault;
};

// One extra comma between numbers is tolerated, a second one is not: 64,,96 gives two values,
// 64,,,96 stops after the first. Text also ends the list, so the 4 in 1,2,x,4 is never stored. A
// matching line without any number is skipped in favour of a later one.
const std::vector<list_case> LIST_CASES = {
    {"TestSieveSizes=64,96,128\n", 3, {64, 96, 128}, "comma list misparsed"},
    {"TestSieveSizes=64\n", 1, {64}, "single value lost"},
    {"TestSieveSizes=64,,96\n", 2, {64, 96}, "double comma ends the list"},
    {"TestSieveSizes=64,,,96\n", 1, {64}, "three commas skipped like two"},
    {"TestSieveSizes=\nTestSieveSizes=8,16\n", 2, {8, 16}, "empty list stops the scan"},
    {"TestSieveSizes=1,2,x,4\n", 2, {1, 2}, "text inside the list taken as a number"},
    {"TestSieveSizes=5,\n", 1, {5}, "trailing comma breaks the list"},
    {"TestSieveSizes=5\r\n", 1, {5}, "CR LF breaks the list"},
    {"TestSieveSizesX=5\n", 0, {}, "longer key matched"},
    {"", 0, {}, "empty file gives values"},
};

TEST(IniReadIntList, Cases)
{
  for (const list_case &c : LIST_CASES) {
    SCOPED_TRACE(c.fault);
    std::string path = config_write_file("list.ini", c.content);
    // Five slots more than the reader may fill; they act as guards behind the real array.
    uint32_t values[INI_LIST_MAX + 5];
    for (uint32_t &v : values) v = 4242;
    ASSERT_EQ(ini_read_int_list(path.c_str(), "TestSieveSizes", values), c.count);
    for (int i = 0; i < c.count; i++) EXPECT_EQ(values[i], c.values[static_cast<size_t>(i)]) << i;
    // Slots after the last value must still hold 4242: the reader does not clear the rest of the
    // array, so callers have to go by the returned count.
    for (int i = c.count; i < INI_LIST_MAX + 5; i++) EXPECT_EQ(values[i], 4242u) << i;
  }
}

// 35 values: the first 30 are stored and nothing beyond the array.
TEST(IniReadIntList, StopsAtThirty)
{
  std::string line = "TestSievePrimes=";
  // Builds 1000,2000,...,35000 with a line end in place of the last comma.
  for (int i = 1; i <= 35; i++) line += std::to_string(i * 1000) + (i < 35 ? "," : "\n");
  std::string path = config_write_file("list35.ini", line);
  uint32_t values[INI_LIST_MAX + 5];
  for (uint32_t &v : values) v = 4242;
  ASSERT_EQ(ini_read_int_list(path.c_str(), "TestSievePrimes", values), INI_LIST_MAX);
  for (int i = 0; i < INI_LIST_MAX; i++) EXPECT_EQ(values[i], static_cast<uint32_t>((i + 1) * 1000));
  for (int i = INI_LIST_MAX; i < INI_LIST_MAX + 5; i++) EXPECT_EQ(values[i], 4242u);
}

// A file that cannot be opened gives -1, which keeps it apart from the 0 returned for a readable
// file without the list.
TEST(IniReadIntList, MissingFile)
{
  uint32_t values[INI_LIST_MAX];
  EXPECT_EQ(ini_read_int_list("/nonexistent/korvex.ini", "TestSieveSizes", values), -1);
}

// Binary junk and very long lines around a valid line: every reader finds
// the valid line and reads nothing beyond its destination.
TEST(IniReader, JunkAndLongLines)
{
  std::string junk;
  // Since 37 is odd, i * 37 + 11 runs through all 256 byte values before it repeats, so the 4096
  // bytes hold each value 16 times, NUL and line feed included.
  for (int i = 0; i < 4096; i++) junk += static_cast<char>((i * 37 + 11) & 0xFF);
  // The line feed after each stretch of junk puts the next valid key in the first column, where a
  // match is possible. The run of = signs tests lines that have a separator but no key.
  std::string content = junk + "\n" + std::string(10000, 'A') + "\nNumStreams=4\nWorkFile=w.txt\n" +
                        std::string(10000, '=') + "\nTestSieveSizes=7,8\n" + junk;
  std::string path = config_write_file("junk.ini", content);

  int32_t value = UNTOUCHED;
  FILE *in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ini_read_int(in, "NumStreams", &value), 0);
  EXPECT_EQ(value, 4);

  char text[50] = "";
  in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ini_read_string("WorkFile", text, 50, in, 8), 0);
  EXPECT_STREQ(text, "w.txt");

  uint32_t values[INI_LIST_MAX];
  EXPECT_EQ(ini_read_int_list(path.c_str(), "TestSieveSizes", values), 2);

  // GridSize is not in the file, so this lookup has to pass through all the junk up to the end
  // before it can report a miss.
  value = UNTOUCHED;
  in = std::fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ini_read_int(in, "GridSize", &value), 1);
  EXPECT_EQ(value, UNTOUCHED);
}

} // namespace

namespace {

// Opens content written as a settings file.
FILE *ini_open(const std::string &content)
{
  return std::fopen(config_write_file("repeat.ini", content).c_str(), "r");
}

} // namespace

// A UTF-8 byte-order mark (a file saved by Notepad) in front of the first
// key: the key is still read, with every lookup.
TEST(IniReader, ByteOrderMarkBeforeTheFirstKey)
{
  const std::string bom = "\xEF\xBB\xBF";
  int32_t value = UNTOUCHED;
  EXPECT_EQ(ini_read_int(ini_open(bom + "GridSize=3\n"), "GridSize", &value), 0);
  EXPECT_EQ(value, 3);
  uint64_t mask = 0;
  EXPECT_EQ(ini_read_u64(ini_open(bom + "SieveCPUMask=5\n"), &mask), 0);
  EXPECT_EQ(mask, 5u);
  char text[32] = "";
  EXPECT_EQ(ini_read_string("ResultsFile", text, sizeof text, ini_open(bom + "ResultsFile=r.txt\n"), 11), 0);
  EXPECT_STREQ(text, "r.txt");
  uint32_t list[INI_LIST_MAX];
  std::string path = config_write_file("bom.ini", bom + "TestSieveSizes=64,96\n");
  EXPECT_EQ(ini_read_int_list(path.c_str(), "TestSieveSizes", list), 2);
  // only in front of the first line
  value = UNTOUCHED;
  EXPECT_EQ(ini_read_int(ini_open("X=1\n" + bom + "GridSize=3\n"), "GridSize", &value), 1);
}

// A key given twice: the first usable value stands, and a warning names
// both lines, once per key.
TEST(IniReader, RepeatedKeyWarnsWithBothLines)
{
  const struct {
    std::string content;
    const char *key;
    int32_t value;
    const char *warning;
  } cases[] = {
      {"SieveOnGPU=0\nGridSize=1\nSieveOnGPU=1\n", "SieveOnGPU", 0,
       "WARNING: SieveOnGPU is given more than once in the settings file, in lines 1 and 3; the value of line 1 "
       "is used.\n"},
      {"RepeatedInt=x\nRepeatedInt=4\n", "RepeatedInt", 4,
       "WARNING: RepeatedInt is given more than once in the settings file, in lines 1 and 2; the value of line "
       "2 "
       "is used.\n"},
      {"Stages=1\nStagesX=0\n", "Stages", 1, ""},
      {std::string(300, '#') + "\nGPUSievePrimes=1\n" + std::string(300, 'x') + "\nGPUSievePrimes=2\n",
       "GPUSievePrimes", 1,
       "WARNING: GPUSievePrimes is given more than once in the settings file, in lines 2 and 4; the value of "
       "line "
       "2 is used.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.content);
    int32_t value = UNTOUCHED;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ini_read_int(ini_open(c.content), c.key, &value), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.warning);
    EXPECT_EQ(value, c.value);
  }
  // said once per run
  int32_t value = UNTOUCHED;
  testing::internal::CaptureStdout();
  ini_read_int(ini_open("SieveOnGPU=0\nSieveOnGPU=1\n"), "SieveOnGPU", &value);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // text and list keys too
  char text[32] = "";
  testing::internal::CaptureStdout();
  ini_read_string("RepeatedText", text, sizeof text, ini_open("RepeatedText=a.txt\nRepeatedText=b.txt\n"), 12);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: RepeatedText is given more than once in the "
                                                    "settings file, in lines 1 and 2; the value of line 1 "
                                                    "is used.\n");
  EXPECT_STREQ(text, "a.txt");
}
