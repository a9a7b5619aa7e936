#include "output/results_file.h"

#include "workfile/append_undo.h"
#include "workfile/file_lock.h"

results_append results_begin(const char *name)
{
  results_append r;
  r.name = name ? name : "";
  r.file = locked_open(r.name.c_str(), "a");
  r.failed = r.file == nullptr;
  r.start_length = r.file ? append_start(r.file) : -1;
  return r;
}

void results_write(results_append *r, const std::string &text, bool echo)
{
  if (echo) r->pending += text;
  if (r->file && !r->failed &&
      std::fwrite(text.data(), 1, text.size(), r->file) != text.size())
    r->failed = true;
}

int results_end(results_append *r)
{
  if (r->file) {
    if (std::fflush(r->file) != 0 || std::ferror(r->file)) r->failed = true;
    if (r->failed) append_undo(r->file, r->start_length);
    if (locked_close(r->file) != 0) r->failed = true;
    r->file = nullptr;
  }
  if (!r->failed) return 0;
  std::printf("ERROR: Cannot write to %s, the following is not saved there:\n%s",
              r->name.c_str(), r->pending.c_str());
  std::fflush(stdout);
  return 1;
}
