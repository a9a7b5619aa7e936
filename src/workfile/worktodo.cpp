// The work file: next assignment, rewrite after a stage, add-file merge.
#include "workfile/worktodo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fault/fault_point.h"

#include "workfile/assignment.h"
#include "workfile/file_lock.h"

char workfile_assignment_id[WORKTODO_ID_CHARS] = "";
int add_file_disabled = 0;
bool (*workfile_skip_assignment)(uint32_t exponent, uint32_t bit_min, uint32_t bit_max) = nullptr;

namespace {

// The part of a work-file line the parser sees: its first
// ASSIGNMENT_LINE_CHARS bytes behind the first line's byte-order mark, or
// fewer when the line break (kept) or the end of the file comes first.  Any
// bytes may occur, NUL included.
struct workfile_line {
  char head[ASSIGNMENT_LINE_CHARS + 3];
  size_t len;
  bool has_rest;        // the line goes on behind head (up to its line break)
  unsigned long number; // of the line in its file, from 1 (0 before the first read)
  size_t bom;           // bytes of a UTF-8 byte-order mark in front of the first line (0 or 3)
};

// The UTF-8 byte-order mark an editor may put in front of a file's first line.
const char WORKFILE_BOM[] = "\xEF\xBB\xBF";

// Reads the head of the next line; false at the end of the file.  The
// byte-order mark of the first line stays in head and is counted in bom;
// it takes nothing of the line's ASSIGNMENT_LINE_CHARS, so that a line is
// too long at the same length with the mark as without it.
bool workfile_read_head(FILE *f, workfile_line *line)
{
  line->len = 0;
  line->has_rest = false;
  line->bom = 0;
  const bool first = line->number == 0;
  size_t room = ASSIGNMENT_LINE_CHARS;
  int ch = 0;
  bool ended = false;
  while (line->len < room && (ch = getc(f)) != EOF) {
    line->head[line->len++] = (char)ch;
    if (first && line->len == 3 && memcmp(line->head, WORKFILE_BOM, 3) == 0) {
      line->bom = 3;
      room += 3;
    }
    if (ch == '\n') {
      ended = true;
      break;
    }
  }
  if (!ended && line->len == room) {
    ch = getc(f);
    if (ch != EOF) {
      ungetc(ch, f);
      line->has_rest = true;
    }
  }
  if (line->len == 0) return false;
  ++line->number;
  return true;
}

// Copies the rest of the current line, its line break included, to out
// (or discards it when out is NULL).  false when a write failed.
bool workfile_pass_rest(FILE *in, FILE *out, const workfile_line *line)
{
  if (!line->has_rest) return true;
  char buf[4096];
  size_t n = 0;
  bool ok = true;
  int ch;
  while ((ch = getc(in)) != EOF) {
    buf[n++] = (char)ch;
    if (n == sizeof buf || ch == '\n') {
      if (out != nullptr && fwrite(buf, 1, n, out) != n) ok = false;
      n = 0;
      if (ch == '\n') break;
    }
  }
  if (n > 0 && out != nullptr && fwrite(buf, 1, n, out) != n) ok = false;
  return ok;
}

bool workfile_write_unchanged(FILE *in, FILE *out, const workfile_line *line)
{
  bool ok = fwrite(line->head, 1, line->len, out) == line->len;
  return workfile_pass_rest(in, out, line) && ok;
}

// Parses the line behind its byte-order mark; *tail_offset counts from the
// start of head.
int workfile_parse(const workfile_line *line, assignment *a, long *tail_offset)
{
  int code = assignment_parse_full_line(line->head + line->bom, line->len - line->bom, a, tail_offset);
  if (tail_offset != nullptr && *tail_offset >= 0) *tail_offset += (long)line->bom;
  return code;
}

// Whether a line may be removed together with the assignment below it:
// a blank line (code the line's parse code) or a comment line ("#", "//"
// or ";" after leading blanks).  Every other line belongs to someone else
// and stays byte for byte.
bool workfile_goes_with_assignment(const workfile_line *line, int code)
{
  if (code == ASSIGNMENT_BLANK) return !line->has_rest; // blanks all through, not only at the start
  const char *p = line->head + line->bom;
  const char *end = line->head + line->len;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p == end) return false;
  return *p == '#' || *p == ';' || (*p == '/' && p + 1 < end && p[1] == '/');
}

// Flushes f to the disk.  false when buffered data could not be written.
bool workfile_sync(FILE *f)
{
  if (fflush(f) != 0) return false;
  return fsync(fileno(f)) == 0;
}

// Makes a rename in the directory of path durable (best effort).
void workfile_sync_dir(const char *path)
{
  std::string dir(path);
  size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  int fd = open(dir.c_str(), O_RDONLY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

bool workfile_readable(const char *name)
{
  FILE *f = fopen(name, "r");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

// Finds the waiting add file of work_file: ".add" first, then ".add.txt".
bool workfile_find_add_file(const char *work_file, char *name, size_t room)
{
  worktodo_add_file_name(work_file, ".add", name, room);
  if (workfile_readable(name)) return true;
  worktodo_add_file_name(work_file, ".add.txt", name, room);
  return workfile_readable(name);
}

// Where a rewrite of the work file puts its new content: the work file
// itself, or, when it is a symbolic link, the file the link leads to (the
// link stays, and a program that reads the target sees the update).  The
// temporary file lies in the same directory, so that the rename never
// crosses file systems: "__worktodo__.tmp" in the current directory for a
// work file there.
struct workfile_paths {
  std::string target;
  std::string tmp;
};

bool workfile_resolve(const char *work_file, workfile_paths *p)
{
  struct stat st;
  p->target = work_file;
  if (lstat(work_file, &st) == 0 && S_ISLNK(st.st_mode)) {
    char *real = realpath(work_file, nullptr);
    if (real == nullptr) {
      printf("ERROR: cannot follow the symbolic link \"%s\": %s\n", work_file, strerror(errno));
      return false;
    }
    p->target = real;
    free(real);
  }
  size_t slash = p->target.find_last_of('/');
  p->tmp = slash == std::string::npos ? std::string(WORKTODO_TMP_FILE)
                                      : p->target.substr(0, slash + 1) + WORKTODO_TMP_FILE;
  return true;
}

bool workfile_is_assignment(const assignment &a, uint32_t exponent, uint32_t bit_min, uint32_t bit_max)
{
  return a.exponent == exponent && a.bit_min == bit_min && a.bit_max == bit_max;
}

// Rewrites the first line with code 0 holding the assignment, see the
// protocol above workfile_update.  Returns a WORKTODO_UPDATE_* code.
int workfile_update(const char *work_file, uint32_t exponent, uint32_t bit_min, uint32_t bit_max,
                    uint32_t new_bit_min);

} // namespace

void worktodo_add_file_name(const char *work_file, const char *suffix, char *name, size_t room)
{
  std::string base(work_file, strnlen(work_file, 245));
  size_t slash = base.find_last_of('/');
  size_t dot = base.find_last_of('.');
  // Only a "." in the last path component starts the extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  snprintf(name, room, "%s%s", base.c_str(), suffix);
}

// Sample work file:
//   // assignments from the server
//   Factor=0123456789ABCDEF0123456789ABCDEF,66362159,68,69
//   Factor=M66362201,67,70 second one
int get_next_assignment(const char *work_file, uint32_t *exponent, uint32_t *bit_min, uint32_t *bit_max,
                        int32_t verbosity)
{
  workfile_assignment_id[0] = '\0';
  merge_add_file(work_file);
  if (add_file_write_failed) return WORKTODO_MERGE_FAILED;

  // A missing work file is an empty queue; one that exists but cannot be
  // read (a directory, no permission) is a fault to be told.
  struct stat st;
  if (stat(work_file, &st) == 0 && S_ISDIR(st.st_mode)) {
    printf("ERROR: the work file \"%s\" is a directory, not a file\n", work_file);
    return WORKTODO_CANT_READ;
  }
  FILE *f = locked_open(work_file, "r");
  if (f == nullptr) {
    if (errno != ENOENT) {
      printf("ERROR: cannot read the work file \"%s\": %s\n", work_file, strerror(errno));
      return WORKTODO_CANT_READ;
    }
    printf("Can't open workfile %s\n", work_file);
    return WORKTODO_CANT_OPEN;
  }

  workfile_line line;
  line.number = 0;
  assignment a;
  unsigned line_number = 0;
  int result = WORKTODO_NO_ASSIGNMENT;
  while (workfile_read_head(f, &line)) {
    ++line_number;
    workfile_pass_rest(f, nullptr, &line);
    int code = workfile_parse(&line, &a, nullptr);
    if (code == ASSIGNMENT_BLANK || code == ASSIGNMENT_COMMENT) continue;
    if (code == ASSIGNMENT_OK) {
      if (check_assignment(a.exponent, (int32_t)a.bit_min, (int32_t)a.bit_max, verbosity)) {
        if (workfile_skip_assignment != nullptr && workfile_skip_assignment(a.exponent, a.bit_min, a.bit_max))
          continue;
        *exponent = a.exponent;
        *bit_min = a.bit_min;
        *bit_max = a.bit_max;
        if (assignment_id_is_valid(a.assignment_id))
          memcpy(workfile_assignment_id, a.assignment_id, sizeof workfile_assignment_id);
        else if (verbosity >= 1 && !assignment_id_is_placeholder(a.assignment_id))
          printf("WARNING: line %u in \"%s\": the assignment identifier \"%s\" is not 32 hexadecimal\n"
                 "         digits; the line is worked on, but its results carry no identifier.\n",
                 line_number, work_file, a.assignment_id);
        result = WORKTODO_OK;
        break;
      }
      code = ASSIGNMENT_INVALID_DATA;
    }
    if (verbosity >= 1) {
      printf("WARNING: ignoring line %u in \"%s\"! Reason: ", line_number, work_file);
      const char *reason = assignment_reason_text(code);
      if (reason != nullptr)
        printf("%s", reason);
      else
        printf("unknown error on >%.*s<", (int)line.len, line.head);
    }
  }
  if (result == WORKTODO_NO_ASSIGNMENT && ferror(f)) {
    printf("ERROR: cannot read the work file \"%s\": %s\n", work_file, strerror(errno));
    result = WORKTODO_CANT_READ;
  }
  locked_close(f);
  return result;
}

int get_next_assignment_id(const char *work_file, uint32_t *exponent, uint32_t *bit_min, uint32_t *bit_max,
                           int32_t verbosity, char *id, size_t room)
{
  int result = get_next_assignment(work_file, exponent, bit_min, bit_max, verbosity);
  if (id != nullptr && room > 0) snprintf(id, room, "%s", result == WORKTODO_OK ? workfile_assignment_id : "");
  return result;
}

namespace {

// Reads work_file under its lock for the first assignment line for which
// match(assignment) holds and stores it in *found.  1 when there is one, 0
// when not, -1 when the file cannot be opened or was not read to its end.
template <typename Match> int workfile_find(const char *work_file, Match match, assignment *found)
{
  FILE *f = locked_open(work_file, "r");
  if (f == nullptr) return -1;
  workfile_line line;
  line.number = 0;
  int result = 0;
  while (result == 0 && workfile_read_head(f, &line)) {
    workfile_pass_rest(f, nullptr, &line);
    if (workfile_parse(&line, found, nullptr) == ASSIGNMENT_OK && match(*found)) result = 1;
  }
  if (result == 0 && ferror(f)) result = -1;
  locked_close(f);
  return result;
}

} // namespace

int workfile_current_id(const char *work_file, uint32_t exponent, uint32_t bit_min, uint32_t bit_max, char *id,
                        size_t room)
{
  assignment a;
  auto same = [&](const assignment &b) { return workfile_is_assignment(b, exponent, bit_min, bit_max); };
  if (workfile_find(work_file, same, &a) != 1) return 0;
  if (room > 0) snprintf(id, room, "%s", assignment_id_is_valid(a.assignment_id) ? a.assignment_id : "");
  return 1;
}

int workfile_holds_stage(const char *work_file, uint32_t exponent, uint32_t bit_min, uint32_t bit_max)
{
  assignment a;
  auto holds = [&](const assignment &b) {
    return b.exponent == exponent && b.bit_min <= bit_min && bit_max <= b.bit_max;
  };
  return workfile_find(work_file, holds, &a);
}

namespace {

// Protocol (work file W, the assignment e,b1,b2 as read, new level n;
// n between b1 and b2 rewrites the line, any other n removes it):
//  1. Open W ("r") and "__worktodo__.tmp" ("w"), both under lock files.
//  2. When removing, find d, the first line of the block that goes with the
//     assignment's line m: behind the nearest line above m that is neither
//     blank nor a comment line (any assignment, korvex's or another
//     program's, and any line korvex cannot read), else behind the first
//     blank line, else m itself.  So only blank and comment lines go with m.
//  3. Copy W to the temporary file from its start: lines below d and lines
//     behind m unchanged, m rewritten as "Factor=[id,]e,n,b2<tail>" or
//     dropped with its block (the byte-order mark of the first line stays).
//  4. Flush the temporary file to the disk (fflush + fsync) and close it.
//  5. Rename the temporary file over W in one step, so that W is at every
//     moment either the old or the new content, never missing; then close
//     W and release its lock.
// Without the assignment in W (another program took it back) the temporary
// file is removed again and W stays as it is.
int workfile_update(const char *work_file, uint32_t exponent, uint32_t bit_min, uint32_t bit_max,
                    uint32_t new_bit_min)
{
  const bool modify = bit_min < new_bit_min && new_bit_min < bit_max;

  workfile_paths paths;
  if (!workfile_resolve(work_file, &paths)) return WORKTODO_UPDATE_CANT_OPEN;
  FILE *in = locked_open(work_file, "r");
  if (in == nullptr) return WORKTODO_UPDATE_CANT_OPEN;
  FILE *out = locked_open(paths.tmp.c_str(), "w");
  if (out == nullptr) {
    locked_close(in);
    return WORKTODO_UPDATE_CANT_OPEN_TMP;
  }

  workfile_line line;
  line.number = 0;
  assignment a;
  const unsigned long NONE = ULONG_MAX;
  unsigned long d = NONE;
  if (!modify) {
    while (workfile_read_head(in, &line)) {
      workfile_pass_rest(in, nullptr, &line);
      int code = workfile_parse(&line, &a, nullptr);
      if (code == ASSIGNMENT_OK && workfile_is_assignment(a, exponent, bit_min, bit_max)) {
        if (line.number < d) d = line.number;
        break;
      }
      if (!workfile_goes_with_assignment(&line, code))
        d = line.number + 1;
      else if (code == ASSIGNMENT_BLANK && d == NONE)
        d = line.number + 1;
    }
    if (fseek(in, 0, SEEK_SET) != 0) {
      locked_close(in);
      in = locked_open(work_file, "r");
      if (in == nullptr) {
        locked_close(out);
        unlink(paths.tmp.c_str());
        return WORKTODO_UPDATE_CANT_OPEN;
      }
    }
  }

  bool matched = false;
  bool write_ok = true;
  line.number = 0;
  while (workfile_read_head(in, &line)) {
    long tail = -1;
    int code = workfile_parse(&line, &a, &tail);
    if (code != ASSIGNMENT_OK) {
      if (matched || line.number < d) {
        write_ok = workfile_write_unchanged(in, out, &line) && write_ok;
      } else {
        // A first line dropped with the block keeps the file's byte-order mark.
        if (line.bom > 0 && fwrite(line.head, 1, line.bom, out) != line.bom) write_ok = false;
        workfile_pass_rest(in, nullptr, &line);
      }
    } else if (matched || !workfile_is_assignment(a, exponent, bit_min, bit_max)) {
      write_ok = workfile_write_unchanged(in, out, &line) && write_ok;
    } else {
      matched = true;
      // The byte-order mark belongs to the file, not to its first line.
      if (line.bom > 0 && fwrite(line.head, 1, line.bom, out) != line.bom) write_ok = false;
      if (modify) {
        if (fprintf(out, "Factor=%s%s%u,%u,%u", a.assignment_id, a.assignment_id[0] != '\0' ? "," : "", exponent,
                    new_bit_min, bit_max) < 0)
          write_ok = false;
        size_t n = line.len - (size_t)tail;
        if (fwrite(line.head + tail, 1, n, out) != n) write_ok = false;
        write_ok = workfile_pass_rest(in, out, &line) && write_ok;
      } else {
        workfile_pass_rest(in, nullptr, &line);
      }
    }
  }
  bool read_ok = ferror(in) == 0;
  int error = errno;
  if (write_ok && matched && !workfile_sync(out)) {
    write_ok = false;
    error = errno;
  }
  if (locked_close(out) != 0 && write_ok) {
    write_ok = false;
    error = errno;
  }

  // W stays locked until the new content has its name, so that no
  // cooperating program changes W between the copy and the rename.
  int result = WORKTODO_UPDATE_OK;
  if (!matched) {
    unlink(paths.tmp.c_str());
    result = read_ok ? WORKTODO_UPDATE_NOT_FOUND : WORKTODO_UPDATE_WRITE_FAILED;
    if (!read_ok)
      printf("ERROR: could not read \"%s\" completely (%s); it is left unchanged\n", work_file,
             error != 0 ? strerror(error) : "read error");
  } else if (!read_ok || !write_ok) {
    // A half-written temporary file is of no use to anyone (and would fill
    // the disk further): it goes, the work file stays as it was.
    printf("ERROR: could not %s \"%s\" completely (%s); \"%s\" left unchanged\n", read_ok ? "write" : "read",
           read_ok ? paths.tmp.c_str() : work_file, error != 0 ? strerror(error) : "read or write error",
           work_file);
    unlink(paths.tmp.c_str());
    result = WORKTODO_UPDATE_WRITE_FAILED;
  } else {
    fault_point("workfile_before_rename");
    if (rename(paths.tmp.c_str(), paths.target.c_str()) != 0) {
      printf("ERROR: cannot rename \"%s\" to \"%s\": %s\n", paths.tmp.c_str(), paths.target.c_str(),
             strerror(errno));
      unlink(paths.tmp.c_str());
      result = WORKTODO_UPDATE_CANT_REPLACE;
    } else {
      workfile_sync_dir(paths.target.c_str());
      fault_point("workfile_after_rename");
    }
  }
  locked_close(in);
  return result;
}

} // namespace

int clear_assignment(const char *work_file, uint32_t exponent, uint32_t bit_min, uint32_t bit_max,
                     uint32_t new_bit_min)
{
  return workfile_update(work_file, exponent, bit_min, bit_max, new_bit_min);
}

int modify_assignment(const char *work_file, uint32_t exponent, uint32_t bit_min, uint32_t bit_max,
                      uint32_t new_bit_min)
{
  return workfile_update(work_file, exponent, bit_min, bit_max, new_bit_min);
}

// Protocol (work file W, add file A = W's ".add", else ".add.txt"; M the
// private name W's ".add.merging"; T the temporary file):
//  1. Open W ("a+", so that a missing W is created), A ("r") and T ("w")
//     under lock files.
//  2. Copy W to T, a line break when W's last line has none, then A (its
//     byte-order mark only when W is empty); flush T to the disk and close
//     it.  A failed write (a full disk) removes T and leaves W and A as
//     they were.
//  3. Rename A to M: from here on the merge counts as done.
//  4. Rename T over W, sync the directory, delete M.
// A run killed after step 3 leaves M behind, and the next merge finishes
// it first, under W's lock.  While T still exists (killed before step 4),
// W lacks M's lines: T may be stale (another program may have changed W
// since), so it is never renamed over W; W as it is now plus M is written
// to T again and step 4 follows.  Without T (killed after step 4), W
// holds M's lines already and only M is deleted.  Only one korvex works
// in W's directory (its instance lock), so no other rewrite makes T.
int add_file_write_failed = 0;

namespace {

// Copies the rest of in to out; *copied counts the bytes, *last gets the
// last byte copied (unchanged when there was none), a byte-order mark at
// in's start is dropped when drop_bom.  false, with *error set, when a
// read or a write fails.
bool workfile_copy(FILE *in, FILE *out, bool drop_bom, long *copied, int *last, int *error)
{
  char buf[4096];
  size_t n;
  bool first = true;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
    const char *p = buf;
    if (first && drop_bom && n >= 3 && memcmp(buf, WORKFILE_BOM, 3) == 0) {
      p += 3;
      n -= 3;
    }
    first = false;
    if (n == 0) continue;
    *last = (unsigned char)p[n - 1];
    *copied += (long)n;
    if (fwrite(p, 1, n, out) != n) {
      *error = errno;
      return false;
    }
  }
  if (ferror(in)) {
    *error = errno;
    return false;
  }
  return true;
}

// Steps 2 and 4 of the protocol: W (open, at its start) and then src (the
// add file, or M when a merge is finished) into T, opened by the caller,
// which closes it; *before_replace runs between the write and the rename
// of T over W (it renames A to M).  Prints what failed and returns 1 (with
// add_file_write_failed set when a write failed), else 0.
int workfile_merge_into(FILE *w, FILE *src, const char *src_name, const char *work_file,
                        const workfile_paths &paths, FILE *tmp,
                        bool (*before_replace)(const char *, const char *), const char *merging)
{
  int error = 0;
  int last = '\n';
  long copied = 0;
  bool read_error = false;
  bool failed = !workfile_copy(w, tmp, false, &copied, &last, &error);
  if (!failed && last != '\n' && fputc('\n', tmp) == EOF) {
    failed = true;
    error = errno;
  }
  if (!failed) {
    failed = !workfile_copy(src, tmp, copied > 0, &copied, &last, &error);
    read_error = failed && ferror(src);
  }
  if (!failed && !workfile_sync(tmp)) {
    failed = true;
    error = errno;
  }
  if (locked_close(tmp) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) {
    fprintf(stderr, "Error %d appending \"%s\" to \"%s\"\n", error, src_name, work_file);
    if (read_error)
      printf("ERROR: could not read \"%s\" (%s); it stays for a later merge\n", src_name, strerror(error));
    else
      printf("ERROR: could not write \"%s\" (%s); \"%s\" stays for a later merge\n", paths.tmp.c_str(),
             strerror(error), src_name);
    unlink(paths.tmp.c_str());
    add_file_disabled = 1;
    if (read_error) return 1;
    add_file_write_failed = 1;
    return 1;
  }
  if (before_replace != nullptr && !before_replace(src_name, merging)) {
    unlink(paths.tmp.c_str());
    add_file_disabled = 1;
    return 1;
  }
  if (rename(paths.tmp.c_str(), paths.target.c_str()) != 0) {
    printf("ERROR: cannot rename \"%s\" to \"%s\": %s\n", paths.tmp.c_str(), paths.target.c_str(),
           strerror(errno));
    // M stays: the next start finishes the merge.
    add_file_disabled = 1;
    add_file_write_failed = 1;
    return 1;
  }
  workfile_sync_dir(paths.target.c_str());
  fault_point("merge_after_replace");
  unlink(merging);
  return 0;
}

// Step 3: the add file is moved out of the way while its lock is held, so
// that no line added to it meanwhile is lost.
bool workfile_take_add_file(const char *add_file, const char *merging)
{
  fault_point("merge_before_rename_add");
  if (rename(add_file, merging) != 0) {
    // The merge is given up, and the message is the one for a failed removal.
    fprintf(stderr, "Failed to delete add_file: %s\n", strerror(errno));
    return false;
  }
  workfile_sync_dir(merging);
  fault_point("merge_after_rename_add");
  return true;
}

bool workfile_exists(const char *name)
{
  struct stat st;
  return lstat(name, &st) == 0;
}

// Finishes a merge cut short after step 3, see the protocol above.
int workfile_finish_merge(const char *work_file, const workfile_paths &paths, const char *merging)
{
  FILE *w = locked_open(work_file, "a+");
  if (w == nullptr) {
    add_file_disabled = 1;
    return 1;
  }
  rewind(w);
  int result = 0;
  printf("\nCompleting the merge of \"%s\" into \"%s\".\n", merging, work_file);
  if (!workfile_exists(paths.tmp.c_str())) {
    if (unlink(merging) != 0 && errno != ENOENT) {
      add_file_disabled = 1;
      result = 1;
    }
  } else {
    FILE *m = fopen(merging, "r");
    FILE *tmp = m != nullptr ? locked_open(paths.tmp.c_str(), "w") : nullptr;
    if (tmp == nullptr) {
      add_file_disabled = 1;
      result = 1;
    } else {
      result = workfile_merge_into(w, m, merging, work_file, paths, tmp, nullptr, merging);
    }
    if (m != nullptr) fclose(m);
  }
  locked_close(w);
  return result;
}

} // namespace

int merge_add_file(const char *work_file)
{
  if (add_file_disabled) return 1;
  add_file_write_failed = 0;
  workfile_paths paths;
  if (!workfile_resolve(work_file, &paths)) return 1;
  char merging[256];
  worktodo_add_file_name(work_file, ".add.merging", merging, sizeof merging);
  if (workfile_exists(merging)) {
    int r = workfile_finish_merge(work_file, paths, merging);
    if (r != 0) return r;
  }

  char add_file[256];
  if (!workfile_find_add_file(work_file, add_file, sizeof add_file)) return 0;

  FILE *w = locked_open(work_file, "a+");
  if (w == nullptr) return 1;
  rewind(w);
  FILE *add = locked_open(add_file, "r");
  if (add == nullptr) {
    locked_close(w);
    return 1;
  }
  FILE *tmp = locked_open(paths.tmp.c_str(), "w");
  if (tmp == nullptr) {
    locked_close(add);
    locked_close(w);
    return 1;
  }

  printf("\nAdding \"%s\" to \"%s\".\n", add_file, work_file);
  int result = workfile_merge_into(w, add, add_file, work_file, paths, tmp, workfile_take_add_file, merging);
  locked_close(add);
  locked_close(w);
  return result;
}

void workfile_recover_locks(const char *work_file)
{
  workfile_paths paths;
  if (!workfile_resolve(work_file, &paths)) return;
  char name[256];
  file_lock_recover(work_file);
  file_lock_recover(paths.tmp.c_str());
  for (const char *suffix : {".add", ".add.txt"}) {
    worktodo_add_file_name(work_file, suffix, name, sizeof name);
    file_lock_recover(name);
  }
}

int add_file_exists(const char *work_file)
{
  if (add_file_disabled) return 0;
  char add_file[256];
  return workfile_find_add_file(work_file, add_file, sizeof add_file) ? 1 : 0;
}
