/*
 * Swaps descriptors 1 and 2 themselves, so that output written around stdio is caught too, and
 * restores them after body returns.
 */
#include "support/capture_output.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::string capture_read_all(FILE *f)
{
  std::string text;
  fflush(f);
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  return text;
}

} // namespace

captured_output capture_output(const std::function<void()> &body)
{
  fflush(nullptr);
  FILE *out = tmpfile();
  FILE *err = tmpfile();
  if (!out || !err) abort();
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  dup2(fileno(out), 1);
  dup2(fileno(err), 2);
  body();
  // Must run before the descriptors are restored, or body's still buffered text would miss the
  // files.
  fflush(nullptr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  captured_output result{capture_read_all(out), capture_read_all(err)};
  fclose(out);
  fclose(err);
  return result;
}
