// Fuzz target: the progress line built from a hostile "ProgressFormat"
// template, "ProgressHeader" text and class statistics.
//
// Input: a block of FUZZ_NUMBERS bytes filling the numeric fields the line
// reads, then the texts progress_format, progress_header, v5_user_id and
// computer_id separated by NUL bytes; each is copied into its field
// without a terminating NUL when it fills the whole field.  Checked:
//  - no read or write outside the record (AddressSanitizer: the record is
//    a heap block of its exact size) and no undefined behaviour;
//  - the line ends with the line end of its run and print mode;
//  - a template without "%" comes back unchanged (its first 250 characters);
//  - "%%" alone gives "%", and only the first 250 template characters count;
//  - print_progress_line counts the header as documented.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "driver/mystuff.h"
#include "fuzz_files.h"
#include "output/progress_line.h"

namespace {

// Bytes of numeric input in front of the texts.
constexpr size_t FUZZ_NUMBERS = 72;

struct fuzz_reader {
  const uint8_t *data;
  size_t size, pos;
  template <typename T> T take()
  {
    T v{};
    size_t n = sizeof(T) <= size - pos ? sizeof(T) : size - pos;
    memcpy(&v, data + pos, n);
    pos += n;
    return v;
  }
};

template <size_t N> void fuzz_fill(char (&field)[N], const uint8_t *text, size_t len)
{
  memset(field, 0, N);
  memcpy(field, text, len < N ? len : N);
}

std::string fuzz_line_end(const mystuff_t *ms)
{
  if (ms->run_mode == RUN_NORMAL) return ms->print_mode == 1 ? "\r" : "\n";
  if (ms->run_mode == RUN_SELFTEST_PART || ms->run_mode == RUN_SELFTEST_ALL)
    return ms->print_mode == 1 ? "" : "\n";
  return "";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_enter_private_dir("progress");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  mystuff_t *ms = static_cast<mystuff_t *>(malloc(sizeof(mystuff_t)));
  memset(static_cast<void *>(ms), 0, sizeof *ms);
  fuzz_reader r{data, size < FUZZ_NUMBERS ? size : FUZZ_NUMBERS, 0};
  ms->current_class = r.take<uint32_t>();
  ms->classes_done = r.take<uint32_t>();
  ms->launch_count = r.take<uint32_t>();
  ms->class_elapsed = r.take<uint64_t>();
  ms->wait_time = r.take<uint64_t>();
  ms->wait_percent = r.take<float>();
  ms->credit = r.take<double>();
  ms->gpu_sieve_processing_size = r.take<uint32_t>();
  ms->threads_per_grid = r.take<uint32_t>();
  ms->gpu_sieve_primes = r.take<uint32_t>();
  ms->sieve_primes = r.take<uint32_t>();
  ms->exponent = r.take<uint32_t>();
  ms->bit_min = r.take<int8_t>();
  ms->stage_bit_max = r.take<int8_t>();
  ms->run_mode = r.take<uint8_t>() % 6;
  ms->print_mode = r.take<uint8_t>() % 3;
  ms->sieve_on_gpu = r.take<uint8_t>() % 3;
  ms->header_countdown = r.take<uint8_t>() % 22;
  int64_t when = r.take<int64_t>();

  const uint8_t *text = data + r.size;
  size_t left = size - r.size;
  const uint8_t *pieces[4] = {text, nullptr, nullptr, nullptr};
  size_t lens[4] = {left, 0, 0, 0};
  for (int i = 1; i < 4 && pieces[i - 1] != nullptr; ++i) {
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(pieces[i - 1], 0, lens[i - 1]));
    if (nul == nullptr) break;
    size_t used = (size_t)(nul - pieces[i - 1]);
    pieces[i] = nul + 1;
    lens[i] = lens[i - 1] - used - 1;
    lens[i - 1] = used;
  }
  fuzz_fill(ms->progress_format, pieces[0], lens[0]);
  if (pieces[1]) fuzz_fill(ms->progress_header, pieces[1], lens[1]);
  if (pieces[2]) fuzz_fill(ms->v5_user_id, pieces[2], lens[2]);
  if (pieces[3]) fuzz_fill(ms->computer_id, pieces[3], lens[3]);

  time_t t = (time_t)when;
  struct tm moment;
  const struct tm *now = (when & 1) ? gmtime_r(&t, &moment) : nullptr;
  std::string line = progress_line_text(ms, now);

  const std::string end = fuzz_line_end(ms);
  if (line.size() < end.size() || line.compare(line.size() - end.size(), end.size(), end) != 0)
    fuzz_fail("progress line without its line end");
  size_t tpl_len = strnlen(ms->progress_format, PROGRESS_TEMPLATE_CHARS);
  std::string tpl(ms->progress_format, tpl_len);
  if (tpl.find('%') == std::string::npos && line != tpl + end)
    fuzz_fail("template without codes not copied unchanged");
  if (tpl == "%%" && line != "%" + end) fuzz_fail("%% did not give %");

  int before = ms->header_countdown;
  print_progress_line(ms);
  if (ms->run_mode == RUN_SELFTEST_SIMPLE) {
    if (ms->header_countdown != before) fuzz_fail("run mode 2 counted the header");
  } else {
    int expect = before == 0 ? PROGRESS_HEADER_INTERVAL : before;
    if (ms->print_mode == 0) --expect;
    if (ms->header_countdown != expect) fuzz_fail("header countdown wrong");
  }
  free(ms);
  return 0;
}
