// Regression cases for the readers of outside input, from the fuzzers'
// checks: hostile work and add files, checkpoint files, settings values and
// progress templates.  Each row names the fault it guards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "checkpoint/checkpoint.h"
#include "config/ini_reader.h"
#include "driver/mystuff.h"
#include "output/progress_line.h"
#include "output/results_file.h"
#include "workfile/assignment.h"
#include "workfile/file_lock.h"
#include "workfile/worktodo.h"

namespace {

// A private current directory for one test, removed afterwards.
struct scratch_cwd {
  std::string path, old;
  scratch_cwd()
  {
    char buf[4096];
    old = getcwd(buf, sizeof buf) ? buf : "/";
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvex-hardening-XXXXXX";
    path = mkdtemp(&templ[0]) ? templ : "";
    EXPECT_FALSE(path.empty());
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~scratch_cwd()
  {
    if (DIR *d = opendir(".")) {
      while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink(e->d_name);
      closedir(d);
    }
    if (chdir(old.c_str()) == 0) rmdir(path.c_str());
  }
};

void put(const char *name, const std::string &text)
{
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string get(const char *name)
{
  std::ifstream in(name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// CRC-32 (0x04C11DB7, MSB first, start 0, no final XOR), written here
// independently of checkpoint_crc.
uint32_t crc_ref(const std::string &text)
{
  uint32_t c = 0;
  for (unsigned char b : text) {
    c ^= (uint32_t)b << 24;
    for (int i = 0; i < 8; ++i) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
  }
  return c;
}

std::string record(const std::string &body)
{
  char crc[16];
  snprintf(crc, sizeof crc, " %08X", crc_ref(body));
  return body + crc;
}

// ---- work file and add file ----

TEST(HardeningWorkFile, ParsersAgreeOnEdgeLines)
{
  const std::string pad98(98 - strlen("Factor=66362159,68,69 "), 'x');
  struct row {
    std::string line; // as it stands in the file, line break included
    int code;
    const char *why;
    bool last = false; // the line ends the file
  } rows[] = {
      {"Factor=66362159,68,69 " + pad98 + "\n", ASSIGNMENT_OK, "98 characters: not too long"},
      {"Factor=66362159,68,69 " + pad98 + "y\n", ASSIGNMENT_OK, "99 characters and LF: the longest accepted"},
      {"Factor=66362159,68,69 " + pad98 + "yz\n", ASSIGNMENT_TOO_LONG, "100 characters: too long, rest skipped"},
      {"Factor=66362159,68,69 " + pad98 + "yz", ASSIGNMENT_TOO_LONG, "100 characters ending the file", true},
      {"\t\v\f\r Factor=66362159,68,69\r\n", ASSIGNMENT_OK, "every blank before the key"},
      {"Factor=66362159,68,69// 1,2,3\n", ASSIGNMENT_OK, "commas behind a comment mark do not count"},
      {"Factor=66362159,68,255\n", ASSIGNMENT_OK, "255 is the largest level the record holds"},
      {"Factor=66362159,68,256\n", ASSIGNMENT_INVALID_DATA, "a level beyond 8 bits must not wrap"},
      {"Factor=66362159,68,99999999999999999999\n", ASSIGNMENT_INVALID_DATA,
       "a level beyond 64 bits must not wrap"},
      {"Factor=,,\n", ASSIGNMENT_INVALID_FORMAT, "fields without digits"},
      {"Factor=" + std::string(92, ',') + "\n", ASSIGNMENT_INVALID_FORMAT, "a line of commas"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.why);
    assignment a, b;
    long tail = -1;
    EXPECT_EQ(assignment_parse_full_line(r.line.data(), r.line.size(), &b, &tail), r.code);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    fputs(r.line.c_str(), f);
    if (!r.last) fputs("Factor=1000003,60,61\n", f);
    rewind(f);
    char line[ASSIGNMENT_LINE_CHARS + 1], copy[ASSIGNMENT_LINE_CHARS + 1];
    char *t = nullptr;
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_EQ(parse_assignment_line(f, line, &a, copy, &t), r.code);
    if (r.code == ASSIGNMENT_OK || r.code == ASSIGNMENT_TOO_LONG) {
      EXPECT_EQ(a.exponent, b.exponent);
      EXPECT_EQ(a.bit_min, b.bit_min);
      EXPECT_EQ(a.bit_max, b.bit_max);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t - copy, tail);
    }
    // the over-long line's rest is skipped: the next read is the next line
    if (!r.last) {
      ASSERT_NE(fgets(line, sizeof line, f), nullptr);
      EXPECT_STREQ(line, "Factor=1000003,60,61\n");
    }
    fclose(f);
  }
}

TEST(HardeningWorkFile, AddFileMergedBehindALastLineWithoutLineBreak)
{
  scratch_cwd dir;
  add_file_disabled = 0;
  // Guards: the first added line glued to the old last line, which would
  // turn two assignments into one invalid line.
  put("worktodo.txt", "Factor=999999,60,61");
  put("worktodo.add", "Factor=1000003,60,61\n");
  uint32_t e = 0, b1 = 0, b2 = 0;
  EXPECT_EQ(get_next_assignment("worktodo.txt", &e, &b1, &b2, 0), WORKTODO_OK);
  EXPECT_EQ(e, 1000003u);
  EXPECT_EQ(get("worktodo.txt"), "Factor=999999,60,61\nFactor=1000003,60,61\n");
  EXPECT_NE(access("worktodo.add", F_OK), 0);
  EXPECT_EQ(file_lock_count(), 0);
}

TEST(HardeningWorkFile, AddFileWithBinaryBytesArrivesUnchanged)
{
  scratch_cwd dir;
  add_file_disabled = 0;
  // Guards: an add file copied as text (stopping at a NUL byte or
  // dropping bytes of an over-long line) losing the lines behind it.
  std::string add("Factor=1000003,60,61\n", 21);
  add += std::string("junk\0junk", 9) + std::string(300, 'z') + "\nFactor=1000033,60,61\n";
  put("worktodo.txt", "// queue\n");
  put("worktodo.add", add);
  uint32_t e = 0, b1 = 0, b2 = 0;
  EXPECT_EQ(get_next_assignment("worktodo.txt", &e, &b1, &b2, 0), WORKTODO_OK);
  EXPECT_EQ(get("worktodo.txt"), "// queue\n" + add);
  EXPECT_EQ(clear_assignment("worktodo.txt", e, b1, b2, 0), WORKTODO_UPDATE_OK);
  EXPECT_EQ(get_next_assignment("worktodo.txt", &e, &b1, &b2, 0), WORKTODO_OK);
  EXPECT_EQ(e, 1000033u) << "the line behind the binary one must survive the rewrite";
}

TEST(HardeningWorkFile, RewriteThatGrowsALineTo100CharactersKeepsItWhole)
{
  scratch_cwd dir;
  add_file_disabled = 0;
  // A 99-character line whose bit_min has one digit: the rewrite with a
  // two-digit level makes it 100 characters, which the reader then skips
  // as too long.  Guards: the line cut, merged with the next one or lost;
  // it stays in the file exactly as rewritten.
  std::string head = "Factor=1000003,9,80 ";
  std::string line = head + std::string(99 - head.size(), 'c') + "\n";
  put("worktodo.txt", line + "Factor=1000033,60,61\n");
  ASSERT_EQ(modify_assignment("worktodo.txt", 1000003, 9, 80, 10), WORKTODO_UPDATE_OK);
  std::string rewritten = "Factor=1000003,10,80 " + std::string(99 - head.size(), 'c') + "\n";
  EXPECT_EQ(get("worktodo.txt"), rewritten + "Factor=1000033,60,61\n");
  uint32_t e = 0, b1 = 0, b2 = 0;
  EXPECT_EQ(get_next_assignment("worktodo.txt", &e, &b1, &b2, 0), WORKTODO_OK);
  EXPECT_EQ(e, 1000033u);
}

TEST(HardeningWorkFile, FailedMergeLeavesTheWorkFileAsItWas)
{
  scratch_cwd dir;
  add_file_disabled = 0;
  // A disk that fills up while the add file is appended (here a file size
  // limit of 4096 bytes).  Guards: a half-copied add file left in the work
  // file, with a cut last line, whose lines the next merge adds again.
  const std::string work = "// queue\nFactor=66362159,68,69\n";
  std::string add;
  for (int i = 0; i < 300; ++i) add += "Factor=1000003,60,61 line " + std::to_string(i) + " of the add file\n";
  put("worktodo.txt", work);
  put("worktodo.add", add);

  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int merged = merge_add_file("worktodo.txt");
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(merged, 1);
  EXPECT_EQ(add_file_disabled, 1);
  EXPECT_EQ(get("worktodo.txt"), work) << "the work file must be cut back to its old content";
  EXPECT_EQ(get("worktodo.add"), add) << "the add file stays for a later merge";
  EXPECT_EQ(file_lock_count(), 0);

  // the next run merges it whole, once
  add_file_disabled = 0;
  EXPECT_EQ(merge_add_file("worktodo.txt"), 0);
  EXPECT_EQ(get("worktodo.txt"), work + add);
  EXPECT_NE(access("worktodo.add", F_OK), 0);
}

// ---- results file ----

// Runs fn with appends limited to files of at most limit bytes (a disk that
// fills up), SIGXFSZ ignored.
template <typename F> void with_file_size_limit(rlim_t limit, F fn)
{
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = limit;
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  fn();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
}

TEST(HardeningResultsFile, AppendCutOffByAFullDiskLeavesNoPartialLine)
{
  scratch_cwd dir;
  // Guards: the part of a factor line that fitted stays in the results file,
  // e.g. "M18235501 has a factor: 3925699" naming a number that is no factor.
  const std::string old = std::string(4000, 'x') + "\n";
  const std::string line = "M18235501 has a factor: 392569969513211351 [TF:58:59*:korvex 0.13 cl_mg62_4]\n";
  put("results.txt", old);
  int end = 0;
  with_file_size_limit(4096, [&] {
    results_append r = results_begin("results.txt");
    results_write(&r, "[Mon May 20 10:31:20 2013]\n", false);
    results_write(&r, line, true);
    end = results_end(&r);
  });
  EXPECT_EQ(end, 1);
  EXPECT_EQ(get("results.txt"), old) << "the file must be cut back to its last whole line";
  EXPECT_EQ(file_lock_count(), 0);

  results_append r = results_begin("results.txt");
  results_write(&r, line, true);
  EXPECT_EQ(results_end(&r), 0);
  EXPECT_EQ(get("results.txt"), old + line);
}

// ---- checkpoint files ----

TEST(HardeningCheckpoint, HostileRecords)
{
  const std::string good = record("66362159 68 69 4620 korvex 0.13: 1234 0");
  struct row {
    std::string file;
    int usable;
    const char *why;
  } rows[] = {
      {good + "\n", 1, "the record as written"},
      {good + "\n" + std::string(20, '\0'), 1, "zero-filled blocks behind the record after a crash"},
      {good + "\nextra", 0, "text behind the record: not a record we wrote"},
      {record("66362159 68 69 4620 %s%n%s: 1234 0") + "\n", 1, "a version text with printf codes is only text"},
      {record("66362159 68 69 4620 " + std::string(75, 'v') + ": 1 0") + "\n", 0,
       "a record beyond the 99 bytes looked at"},
      {record("66362159 68 69 4620 v: 2147483647 0") + "\n", 0, "a class beyond int32 range checks"},
      {record("66362159 68 69 4620 v: 1 -1") + "\n", 0, "a negative factor count"},
      {record("66362159 68 69 4620 v: 99999999999 0") + "\n", 0, "a class that does not fit 32 bits"},
      {record("66362159 68 69 4620 : 1 0") + "\n", 0, "an empty version text"},
      {std::string("66362159 68 69 4620 "), 0, "the expected start only"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.why);
    scratch_cwd dir;
    put("M66362159.ckp", r.file);
    int32_t c = 7, f = 7;
    EXPECT_EQ(read_checkpoint(66362159, 68, 69, &c, &f), r.usable);
    if (r.usable) {
      EXPECT_GE(c, 0);
      EXPECT_LT(c, 4620);
    } else {
      EXPECT_EQ(c, -1);
      EXPECT_EQ(f, 0);
      EXPECT_NE(access("M66362159.ckp", F_OK), 0) << "an unusable record is deleted";
    }
  }
}

TEST(HardeningCheckpoint, FactorListRoundTripsAndRefusesWhatItCannotHold)
{
  scratch_cwd dir;
  // Guards: a list that breaks the one-line file; a read past the room.
  EXPECT_EQ(checkpoint_factors_write(66362159, 68, 69, "1,2]3"), 1);
  EXPECT_EQ(checkpoint_factors_write(66362159, 68, 69, "1\n2"), 1);
  ASSERT_EQ(checkpoint_factors_write(66362159, 68, 69, "123456789012345678901,7"), 0);
  char small[8];
  memset(small, 'Q', sizeof small);
  EXPECT_EQ(checkpoint_factors_read(66362159, 68, 69, small, sizeof small), 1);
  EXPECT_STREQ(small, "");
  char out[64];
  EXPECT_EQ(checkpoint_factors_read(66362159, 68, 69, out, sizeof out), 0);
  EXPECT_STREQ(out, "123456789012345678901,7");
  EXPECT_EQ(checkpoint_factors_read(66362159, 68, 70, out, sizeof out), 1) << "another stage's list";
}

// ---- settings ----

TEST(HardeningSettings, TextLookupRooms)
{
  scratch_cwd dir;
  put("korvex.ini", "WorkFile=" + std::string(600, 'w') + "\nWorkFile=short\n");
  struct row {
    int32_t room;
    int found;
    size_t length;
    const char *why;
  } rows[] = {
      {0, 1, 0, "no room at all: nothing may be written"},
      {1, 1, 0, "room for the NUL only: an empty text counts as missing"},
      {2, 0, 1, "one character"},
      {50, 0, 49, "the room of a file name setting"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.why);
    char *buf = static_cast<char *>(malloc(r.room > 0 ? (size_t)r.room : 1));
    buf[0] = 'Q';
    FILE *in = fopen("korvex.ini", "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ini_read_string("WorkFile", buf, r.room, in, 8), r.found);
    if (r.room == 0) {
      EXPECT_EQ(buf[0], 'Q');
    } else {
      EXPECT_EQ(strlen(buf), r.length);
    }
    free(buf);
  }
}

TEST(HardeningSettings, NumbersBeyondTheirTypes)
{
  scratch_cwd dir;
  struct row {
    const char *line;
    int32_t value;
    const char *why;
  } rows[] = {
      {"NumStreams=99999999999999999999\n", INT32_MAX, "beyond int64: no wrap to a small or negative value"},
      {"NumStreams=-99999999999999999999\n", INT32_MIN, "below int64"},
      {"NumStreams=4294967298\n", INT32_MAX, "2^32 + 2 must not wrap to 2"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.why);
    put("korvex.ini", r.line);
    int32_t v = 0;
    EXPECT_EQ(ini_read_int(fopen("korvex.ini", "r"), "NumStreams", &v), 0);
    EXPECT_EQ(v, r.value);
  }
  put("korvex.ini", "TestSieveSizes=" + std::string(40, '9') + ",1," + std::string(40, '9') + "\n");
  uint32_t values[INI_LIST_MAX];
  ASSERT_EQ(ini_read_int_list("korvex.ini", "TestSieveSizes", values), 3);
  EXPECT_EQ(values[0], UINT32_MAX) << "a list value beyond 32 bits must not wrap";
  EXPECT_EQ(values[1], 1u);
}

// ---- progress line ----

TEST(HardeningProgress, UnterminatedFieldsStayWithinTheRecord)
{
  mystuff_t *ms = static_cast<mystuff_t *>(calloc(1, sizeof(mystuff_t)));
  ms->run_mode = RUN_NORMAL;
  ms->class_elapsed = 1;
  ms->launch_count = 1;
  // Guards: templates and identifiers without a NUL read past their fields.
  memset(ms->progress_format, 'a', sizeof ms->progress_format);
  memset(ms->progress_header, 'h', sizeof ms->progress_header);
  memset(ms->v5_user_id, 'u', sizeof ms->v5_user_id);
  memset(ms->computer_id, 'c', sizeof ms->computer_id);
  struct tm now = {};
  EXPECT_EQ(progress_line_text(ms, &now), std::string(PROGRESS_TEMPLATE_CHARS, 'a') + "\n");
  memcpy(ms->progress_format, "%U%H", 4);
  std::string line = progress_line_text(ms, &now);
  EXPECT_EQ(line.substr(0, 102), std::string(51, 'u') + std::string(51, 'c'));
  // a "%" as the 250th character is no code, the character behind it not read
  memset(ms->progress_format, 'a', sizeof ms->progress_format);
  ms->progress_format[PROGRESS_TEMPLATE_CHARS - 1] = '%';
  ms->progress_format[PROGRESS_TEMPLATE_CHARS] = 'M';
  EXPECT_EQ(progress_line_text(ms, &now), std::string(PROGRESS_TEMPLATE_CHARS - 1, 'a') + "%\n");
  // no local time: the date and time codes give empty texts
  memcpy(ms->progress_format, "%d|%T\0", 6);
  EXPECT_EQ(progress_line_text(ms, nullptr), "|\n");
  free(ms);
}

} // namespace
