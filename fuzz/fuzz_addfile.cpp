// Fuzz target: the add-file merge and the work-file reader and rewriter on
// hostile work and add files.
//
// Input: one flag byte, then the work file, its ".add" file and its
// ".add.txt" file, separated by the line "@@@@" (a file whose section is
// absent is not created; flag bit 0 drops the work file itself, bit 1
// names it "work" instead of "worktodo.txt", bit 2 sets verbosity 1).
// Checked after get_next_assignment:
//  - exactly one add file (".add" first) was appended to the work file,
//    unchanged and behind a line break, then deleted; the other stays;
//  - the result is the first line that parses as code 0 and passes
//    check_assignment, 2 when there is none, 1 only without any file;
//  - no lock file and no lock table entry is left behind.
// Then the assignment is rewritten (modify_assignment with a level between
// its bit levels) or removed (clear_assignment), and the new work file is
// compared with the one built here from the documented rules: lines up to
// the block of the assignment kept, its block (the blank and comment lines
// right above it) and line dropped or its line rewritten, everything behind
// it kept byte for byte, the byte-order mark of the file kept.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "workfile/assignment.h"
#include "workfile/file_lock.h"
#include "workfile/worktodo.h"

namespace {

const char SEPARATOR[] = "\n@@@@\n";

// Lines of text, each with its line break (the last one may have none).
std::vector<std::string> fuzz_lines(const std::string &text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

const char BOM[] = "\xEF\xBB\xBF";

// Bytes of the byte-order mark in front of line i of lines (only the first
// line may have one).
size_t fuzz_bom(const std::vector<std::string> &lines, size_t i)
{
  return i == 0 && lines[0].compare(0, 3, BOM) == 0 ? 3 : 0;
}

// The parse code of line i, read behind its byte-order mark; *tail counts
// from the line's start.
int fuzz_code(const std::vector<std::string> &lines, size_t i, assignment *a, long *tail)
{
  const size_t bom = fuzz_bom(lines, i);
  int code = assignment_parse_full_line(lines[i].data() + bom, lines[i].size() - bom, a, tail);
  if (tail != nullptr && *tail >= 0) *tail += (long)bom;
  return code;
}

// Whether line i may go with the assignment below it: a blank line that the
// reader sees whole, or a comment line ("#", "//" or ";" after leading
// blanks, within the part the reader sees).
bool fuzz_goes_with(const std::vector<std::string> &lines, size_t i, int code)
{
  const std::string &l = lines[i];
  if (code == ASSIGNMENT_BLANK) return l.size() <= (size_t)ASSIGNMENT_LINE_CHARS;
  size_t p = fuzz_bom(lines, i);
  const size_t end = l.size() < (size_t)ASSIGNMENT_LINE_CHARS ? l.size() : (size_t)ASSIGNMENT_LINE_CHARS;
  while (p < end && (l[p] == ' ' || l[p] == '\t')) ++p;
  if (p == end) return false;
  return l[p] == '#' || l[p] == ';' || (l[p] == '/' && p + 1 < end && l[p + 1] == '/');
}

void fuzz_no_locks_left(void)
{
  if (file_lock_count() != 0) fuzz_fail("lock table entry left behind");
  const char *names[] = {"worktodo.txt.lck", "work.lck",         "worktodo.add.lck",      "worktodo.add.txt.lck",
                         "work.add.lck",     "work.add.txt.lck", WORKTODO_TMP_FILE ".lck"};
  for (const char *n : names)
    if (fuzz_file_exists(n)) fuzz_fail("lock file left behind");
}

struct fuzz_pick {
  bool found = false;
  size_t line = 0;
  assignment a;
};

// The first workable assignment of text, found without the work-file reader.
fuzz_pick fuzz_first_valid(const std::vector<std::string> &lines)
{
  fuzz_pick p;
  for (size_t i = 0; i < lines.size(); ++i) {
    assignment a;
    if (fuzz_code(lines, i, &a, nullptr) == ASSIGNMENT_OK &&
        check_assignment(a.exponent, (int32_t)a.bit_min, (int32_t)a.bit_max, 0)) {
      p.found = true;
      p.line = i;
      p.a = a;
      return p;
    }
  }
  return p;
}

// The work file after the update, built from the documented rules.
std::string fuzz_expected_update(const std::vector<std::string> &lines, size_t m, const assignment &a,
                                 bool modify, uint32_t new_bit_min)
{
  const size_t NONE = (size_t)-1;
  size_t d = NONE;
  if (!modify) {
    for (size_t i = 0; i < m; ++i) {
      assignment b;
      int code = fuzz_code(lines, i, &b, nullptr);
      if (!fuzz_goes_with(lines, i, code))
        d = i + 1;
      else if (code == ASSIGNMENT_BLANK && d == NONE)
        d = i + 1;
    }
    if (m < d) d = m;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == m || (i >= d && i < m)) out += lines[i].substr(0, fuzz_bom(lines, i)); // the file's mark stays
    if (i == m) {
      if (modify) {
        assignment b;
        long tail = -1;
        fuzz_code(lines, i, &b, &tail);
        char head[160];
        snprintf(head, sizeof head, "Factor=%s%s%u,%u,%u", a.assignment_id,
                 a.assignment_id[0] != '\0' ? "," : "", a.exponent, new_bit_min, a.bit_max);
        out += head;
        out += lines[i].substr((size_t)tail);
      }
    } else if (i < d || i > m) {
      out += lines[i];
    }
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_enter_private_dir("addfile");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1) return 0;
  fuzz_clear_dir();
  add_file_disabled = 0;
  const uint8_t flags = data[0];
  const char *work = (flags & 2) ? "work" : "worktodo.txt";
  const char *add = (flags & 2) ? "work.add" : "worktodo.add";
  const char *add_txt = (flags & 2) ? "work.add.txt" : "worktodo.add.txt";
  const int32_t verbosity = (flags & 4) ? 1 : 0;

  std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::string sections[3];
  bool present[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    size_t cut = i < 2 ? rest.find(SEPARATOR) : std::string::npos;
    present[i] = true;
    sections[i] = rest.substr(0, cut);
    if (cut == std::string::npos) break;
    rest.erase(0, cut + sizeof SEPARATOR - 1);
  }
  const bool had_work = !(flags & 1);
  if (had_work) fuzz_write_file(work, (const uint8_t *)sections[0].data(), sections[0].size());
  if (present[1]) fuzz_write_file(add, (const uint8_t *)sections[1].data(), sections[1].size());
  if (present[2]) fuzz_write_file(add_txt, (const uint8_t *)sections[2].data(), sections[2].size());

  uint32_t e = 0, b1 = 0, b2 = 0;
  int r = get_next_assignment(work, &e, &b1, &b2, verbosity);
  fuzz_no_locks_left();

  // The expected work file after the merge.
  std::string expect = had_work ? sections[0] : "";
  int merged = present[1] ? 1 : (present[2] ? 2 : 0);
  if (merged != 0) {
    if (!expect.empty() && expect.back() != '\n') expect += '\n';
    // an add file's byte-order mark goes where the work file already has lines
    const bool drop_bom = !expect.empty() && sections[merged].compare(0, 3, BOM) == 0;
    expect += sections[merged].substr(drop_bom ? 3 : 0);
    if (fuzz_file_exists(merged == 1 ? add : add_txt)) fuzz_fail("merged add file not deleted");
    if (merged == 1 && present[2] && !fuzz_file_exists(add_txt)) fuzz_fail("second add file lost");
  }
  bool exists;
  std::string now = fuzz_read_file(work, &exists);
  if (!had_work && merged == 0) {
    if (exists || r != WORKTODO_CANT_OPEN) fuzz_fail("missing work file not reported");
    return 0;
  }
  if (!exists) fuzz_fail("work file missing after the merge");
  if (now != expect) fuzz_fail("work file after the merge differs from old content plus add file");

  std::vector<std::string> lines = fuzz_lines(now);
  fuzz_pick pick = fuzz_first_valid(lines);
  if (r == WORKTODO_NO_ASSIGNMENT) {
    if (pick.found) fuzz_fail("valid assignment missed");
    return 0;
  }
  if (r != WORKTODO_OK) fuzz_fail("unexpected result of get_next_assignment");
  if (!pick.found || e != pick.a.exponent || b1 != pick.a.bit_min || b2 != pick.a.bit_max)
    fuzz_fail("get_next_assignment returned another line than the first valid one");

  // Rewrite or remove it.
  const bool modify = b2 - b1 >= 2;
  const uint32_t n = modify ? b1 + 1 + (uint32_t)(flags >> 3) % (b2 - b1 - 1) : 0;
  std::string want = fuzz_expected_update(lines, pick.line, pick.a, modify, n);
  int u = modify ? modify_assignment(work, e, b1, b2, n) : clear_assignment(work, e, b1, b2, 0);
  fuzz_no_locks_left();
  if (u != WORKTODO_UPDATE_OK) fuzz_fail("update of a present assignment failed");
  if (fuzz_file_exists(WORKTODO_TMP_FILE)) fuzz_fail("temporary work file left behind");
  now = fuzz_read_file(work, &exists);
  if (!exists) fuzz_fail("work file missing after the update");
  if (now != want) fuzz_fail("work file after the update differs from the documented rewrite");

  if (modify) {
    // The rewritten line is the next assignment, unless the new level has
    // one digit more than the old one and pushed the line to 100
    // characters (it is then a too-long line, kept in the file as it is).
    std::vector<std::string> after = fuzz_lines(now);
    const std::string &rewritten = after[pick.line];
    size_t content = rewritten.find('\n');
    if (content == std::string::npos) content = rewritten.size();
    uint32_t e2 = 0, c1 = 0, c2 = 0;
    int r2 = get_next_assignment(work, &e2, &c1, &c2, 0);
    if (content < (size_t)ASSIGNMENT_LINE_CHARS && (r2 != WORKTODO_OK || e2 != e || c1 != n || c2 != b2))
      fuzz_fail("rewritten assignment is not the next one");
  }
  return 0;
}
