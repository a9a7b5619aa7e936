#include "output/results_file.h"

#include <cerrno>
#include <cstring>

#include "fault/fault_point.h"
#include "workfile/append_undo.h"
#include "workfile/file_lock.h"

#include <unistd.h>

results_append results_begin(const char *name)
{
  results_append r;
  r.name = name ? name : "";
  r.file = fault_io_fails("create") ? nullptr : locked_open(r.name.c_str(), "a");
  r.failed = r.file == nullptr;
  r.error = r.failed ? errno : 0;
  r.start_length = r.file ? append_start(r.file) : -1;
  return r;
}

void results_write(results_append *r, const std::string &text, bool echo)
{
  if (echo) r->pending += text;
  if (r->file && !r->failed &&
      (fault_io_fails("write") || std::fwrite(text.data(), 1, text.size(), r->file) != text.size())) {
    r->failed = true;
    r->error = errno;
  }
}

int results_end(results_append *r)
{
  if (r->file) {
    // Flushed to the disk: a line reported as written must survive a power cut
    // (a results file on something that cannot sync, a pipe, is taken as is).
    fault_point("results_append_before_fsync");
    if (!r->failed && (std::fflush(r->file) != 0 || std::ferror(r->file) || fault_io_fails("fsync") ||
                       (fsync(fileno(r->file)) != 0 && errno != EINVAL))) {
      r->failed = true;
      r->error = errno;
    }
    fault_point("results_append_after_fsync");
    if (r->failed) append_undo(r->file, r->start_length);
    if (locked_close(r->file) != 0 && !r->failed) {
      r->failed = true;
      r->error = errno;
    }
    r->file = nullptr;
  }
  if (!r->failed) return 0;
  std::printf("ERROR: Cannot write to %s (%s), the following is not saved there:\n%s", r->name.c_str(),
              r->error != 0 ? std::strerror(r->error) : "write error", r->pending.c_str());
  std::fflush(stdout);
  return 1;
}
