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
// ASSIGNMENT_LINE_CHARS bytes, or fewer when the line break (kept) or the
// end of the file comes first.  Any bytes may occur, NUL included.
struct workfile_line {
  char head[ASSIGNMENT_LINE_CHARS];
  size_t len;
  bool has_rest; // the line goes on behind head (up to its line break)
};

// Reads the head of the next line; false at the end of the file.
bool workfile_read_head(FILE *f, workfile_line *line)
{
  line->len = 0;
  line->has_rest = false;
  int ch = 0;
  while (line->len < (size_t)ASSIGNMENT_LINE_CHARS && (ch = getc(f)) != EOF) {
    line->head[line->len++] = (char)ch;
    if (ch == '\n') return true;
  }
  if (line->len == (size_t)ASSIGNMENT_LINE_CHARS) {
    ch = getc(f);
    if (ch != EOF) {
      ungetc(ch, f);
      line->has_rest = true;
    }
  }
  return line->len > 0;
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

int workfile_parse(const workfile_line *line, assignment *a, long *tail_offset)
{
  return assignment_parse_full_line(line->head, line->len, a, tail_offset);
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

  FILE *f = locked_open(work_file, "r");
  if (f == nullptr) {
    printf("Can't open workfile %s\n", work_file);
    return WORKTODO_CANT_OPEN;
  }

  workfile_line line;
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

int workfile_current_id(const char *work_file, uint32_t exponent, uint32_t bit_min, uint32_t bit_max, char *id,
                        size_t room)
{
  FILE *f = locked_open(work_file, "r");
  if (f == nullptr) return 0;
  workfile_line line;
  assignment a;
  int found = 0;
  while (!found && workfile_read_head(f, &line)) {
    workfile_pass_rest(f, nullptr, &line);
    if (workfile_parse(&line, &a, nullptr) != ASSIGNMENT_OK) continue;
    if (!workfile_is_assignment(a, exponent, bit_min, bit_max)) continue;
    found = 1;
    if (room > 0) snprintf(id, room, "%s", assignment_id_is_valid(a.assignment_id) ? a.assignment_id : "");
  }
  locked_close(f);
  return found;
}

namespace {

// Protocol (work file W, the assignment e,b1,b2 as read, new level n;
// n between b1 and b2 rewrites the line, any other n removes it):
//  1. Open W ("r") and "__worktodo__.tmp" ("w"), both under lock files.
//  2. When removing, find d, the first line of the block that goes with the
//     assignment's line m: behind the nearest code-0 line above m, else
//     behind the first blank line, else m itself.
//  3. Copy W to the temporary file from its start: lines below d and lines
//     behind m unchanged, m rewritten as "Factor=[id,]e,n,b2<tail>" or
//     dropped with its block.
//  4. Flush the temporary file to the disk (fflush + fsync) and close it.
//  5. Rename the temporary file over W in one step, so that W is at every
//     moment either the old or the new content, never missing; then close
//     W and release its lock.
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
  assignment a;
  const unsigned long NONE = ULONG_MAX;
  unsigned long d = NONE;
  unsigned long line_number = 0;
  if (!modify) {
    while (workfile_read_head(in, &line)) {
      ++line_number;
      workfile_pass_rest(in, nullptr, &line);
      int code = workfile_parse(&line, &a, nullptr);
      if (code == ASSIGNMENT_OK) {
        if (workfile_is_assignment(a, exponent, bit_min, bit_max)) {
          if (line_number < d) d = line_number;
          break;
        }
        d = line_number + 1;
      } else if (code == ASSIGNMENT_BLANK && d == NONE) {
        d = line_number + 1;
      }
    }
    if (fseek(in, 0, SEEK_SET) != 0) {
      locked_close(in);
      in = locked_open(work_file, "r");
      if (in == nullptr) {
        locked_close(out);
        return WORKTODO_UPDATE_CANT_OPEN;
      }
    }
  }

  bool matched = false;
  bool write_ok = true;
  line_number = 0;
  while (workfile_read_head(in, &line)) {
    ++line_number;
    long tail = -1;
    int code = workfile_parse(&line, &a, &tail);
    if (code != ASSIGNMENT_OK) {
      if (matched || line_number < d)
        write_ok = workfile_write_unchanged(in, out, &line) && write_ok;
      else
        workfile_pass_rest(in, nullptr, &line);
    } else if (matched || !workfile_is_assignment(a, exponent, bit_min, bit_max)) {
      write_ok = workfile_write_unchanged(in, out, &line) && write_ok;
    } else {
      matched = true;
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
    result = WORKTODO_UPDATE_NOT_FOUND;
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
//  1. Open W ("r"), A ("r") and T ("w") under lock files.
//  2. Copy W to T, a line break when W's last line has none, then A; flush
//     T to the disk and close it.  A failed write (a full disk) removes T
//     and leaves W and A as they were.
//  3. Rename A to M: from here on the merge counts as done.
//  4. Rename T over W, sync the directory, delete M.
// A run killed after step 3 leaves M behind; the next merge finds it and
// completes the merge instead of adding A a second time: T still there
// (killed before step 4) is renamed over W, then M is deleted.
namespace {

// Copies the rest of in to out; *last gets the last byte copied (unchanged
// when there was none).  False, with *error set, when a read or a write
// fails.
bool workfile_copy(FILE *in, FILE *out, int *last, int *error)
{
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
    *last = (unsigned char)buf[n - 1];
    if (fwrite(buf, 1, n, out) != n) {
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

int workfile_complete_merge(const char *work_file, const workfile_paths &paths, const char *merging)
{
  FILE *w = locked_open(work_file, "r");
  if (w == nullptr) return 1;
  FILE *tmp = locked_open(paths.tmp.c_str(), "r");
  int result = 0;
  if (tmp != nullptr) {
    printf("\nCompleting the merge of \"%s\" into \"%s\".\n", merging, work_file);
    if (rename(paths.tmp.c_str(), paths.target.c_str()) != 0) {
      printf("ERROR: cannot rename \"%s\" to \"%s\": %s\n", paths.tmp.c_str(), paths.target.c_str(),
             strerror(errno));
      result = 1;
    }
    workfile_sync_dir(paths.target.c_str());
    locked_close(tmp);
  }
  if (result == 0 && unlink(merging) != 0 && errno != ENOENT) result = 1;
  locked_close(w);
  if (result != 0) add_file_disabled = 1;
  return result;
}

} // namespace

int merge_add_file(const char *work_file)
{
  if (add_file_disabled) return 1;
  workfile_paths paths;
  if (!workfile_resolve(work_file, &paths)) return 1;
  char merging[256];
  worktodo_add_file_name(work_file, ".add.merging", merging, sizeof merging);
  if (workfile_readable(merging) && workfile_complete_merge(work_file, paths, merging) != 0) return 1;

  char add_file[256];
  if (!workfile_find_add_file(work_file, add_file, sizeof add_file)) return 0;

  // "a+": a missing work file is created by the merge.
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

  int error = 0;
  int last = '\n';
  bool failed = !workfile_copy(w, tmp, &last, &error);
  if (!failed && last != '\n' && fputc('\n', tmp) == EOF) {
    failed = true;
    error = errno;
  }
  if (!failed) failed = !workfile_copy(add, tmp, &last, &error);
  if (!failed && !workfile_sync(tmp)) {
    failed = true;
    error = errno;
  }
  if (locked_close(tmp) != 0 && !failed) {
    failed = true;
    error = errno;
  }

  int result = 0;
  if (failed) {
    fprintf(stderr, "Error %d appending \"%s\" to \"%s\"\n", error, add_file, work_file);
    printf("ERROR: could not write \"%s\" (%s); \"%s\" stays for a later merge\n", paths.tmp.c_str(),
           strerror(error), add_file);
    unlink(paths.tmp.c_str());
    add_file_disabled = 1;
    result = 1;
  } else {
    fault_point("merge_before_rename_add");
    if (rename(add_file, merging) != 0) {
      // The add file cannot be taken out of the way (moved while its lock
      // is held, so that no line added to it meanwhile is lost): the merge
      // is given up, and the message is the one for a failed removal.
      fprintf(stderr, "Failed to delete add_file: %s\n", strerror(errno));
      unlink(paths.tmp.c_str());
      add_file_disabled = 1;
      result = 1;
    } else {
      workfile_sync_dir(merging);
      fault_point("merge_after_rename_add");
      if (rename(paths.tmp.c_str(), paths.target.c_str()) != 0) {
        printf("ERROR: cannot rename \"%s\" to \"%s\": %s\n", paths.tmp.c_str(), paths.target.c_str(),
               strerror(errno));
        add_file_disabled = 1;
        result = 1;
      } else {
        workfile_sync_dir(paths.target.c_str());
        fault_point("merge_after_replace");
        unlink(merging);
      }
    }
  }
  locked_close(add);
  locked_close(w);
  return result;
}

int add_file_exists(const char *work_file)
{
  if (add_file_disabled) return 0;
  char add_file[256];
  return workfile_find_add_file(work_file, add_file, sizeof add_file) ? 1 : 0;
}
