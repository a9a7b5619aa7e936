#include "output/progress_line.h"

#include <cstdio>
#include <cstring>

#include "common/class_count.h"
#include "output/text_format.h"

namespace {

// Candidates tested per grid: a device-sieve block or a k table.
uint64_t progress_grid_size(const mystuff_t *ms)
{
  return ms->sieve_on_gpu == 1 ? ms->gpu_sieve_processing_size : ms->threads_per_grid;
}

// %e: seconds left, rounded to the nearest second, as "5m07s", "3h12m" or "2d04h".
std::string progress_eta(const mystuff_t *ms)
{
  if (ms->run_mode != RUN_NORMAL) return "  n.a.";
  uint64_t left = ms->classes_done < NUM_CANDIDATE_CLASSES ? NUM_CANDIDATE_CLASSES - ms->classes_done : 0;
  unsigned long long s = (left * ms->class_elapsed + 500) / 1000;
  if (s < 3600) return output_format("%2llum%02llus", s / 60, s % 60);
  if (s < 86400) return output_format("%2lluh%02llum", s / 3600, (s / 60) % 60);
  return output_format("%2llud%02lluh", s / 86400, (s / 3600) % 24);
}

// %t: class duration in seconds, with fewer decimals for longer classes.
std::string progress_class_seconds(const mystuff_t *ms)
{
  double seconds = (double)ms->class_elapsed / 1000.0;
  if (ms->class_elapsed < 100000) return output_format("%6.3f", seconds);
  if (ms->class_elapsed < 1000000) return output_format("%6.2f", seconds);
  if (ms->class_elapsed < 10000000) return output_format("%6.1f", seconds);
  return output_format("%6.0f", seconds);
}

// The text of the code c, or false when c is no code.  date and time are the
// "%b %d" and "%H:%M" texts of the line's moment.
bool progress_code_text(const mystuff_t *ms, char c, const char *date, const char *clock, std::string *out)
{
  const uint64_t candidates = (uint64_t)ms->launch_count * progress_grid_size(ms);
  const double elapsed = ms->class_elapsed ? (double)ms->class_elapsed : 1.0;
  switch (c) {
  case 'C':
    *out = output_format("%4d", (int)ms->current_class);
    return true;
  case 'c':
    *out = output_format("%3d", (int)ms->classes_done);
    return true;
  case 'p':
    *out = output_format("%5.1f", (double)ms->classes_done * 100.0 / NUM_CANDIDATE_CLASSES);
    return true;
  case 'g':
    if (ms->run_mode == RUN_NORMAL)
      *out = output_format("%7.2f", ms->credit * 86400000.0 / (elapsed * NUM_CANDIDATE_CLASSES));
    else
      *out = "   n.a.";
    return true;
  case 't':
    *out = progress_class_seconds(ms);
    return true;
  case 'e':
    *out = progress_eta(ms);
    return true;
  case 'n':
    if (candidates < 1000000000ULL)
      *out = output_format("%6.2fM", (double)candidates * 1e-6);
    else
      *out = output_format("%6.2fG", (double)candidates * 1e-9);
    return true;
  case 'r': {
    double rate = (double)candidates / (elapsed * 1000.0);
    *out = output_format(rate > (double)999.99f ? "%6.1f" : "%6.2f", rate);
    return true;
  }
  case 's':
    *out = output_format("%7d",
                         ms->sieve_on_gpu == 1 ? (int)(ms->gpu_sieve_primes - 1u) : (int)ms->sieve_primes);
    return true;
  case 'w':
    if (ms->launch_count == 0)
      *out = "  n.a.";
    else
      *out = output_format("%6llu", (unsigned long long)(ms->wait_time / ms->launch_count));
    return true;
  case 'W':
    *out = ms->wait_percent >= 0.0f ? output_format("%6.2f", (double)ms->wait_percent) : "  n.a.";
    return true;
  case 'd':
    *out = date;
    return true;
  case 'T':
    *out = clock;
    return true;
  case 'U':
    *out = output_field(ms->v5_user_id);
    return true;
  case 'H':
    *out = output_field(ms->computer_id);
    return true;
  case 'M':
    *out = output_format("%-10u", ms->exponent);
    return true;
  case 'l':
    *out = output_format("%2d", ms->bit_min);
    return true;
  case 'u':
    *out = output_format("%2d", ms->stage_bit_max);
    return true;
  case '%':
    *out = "%";
    return true;
  default:
    return false;
  }
}

// The line end of the run and print mode.
const char *progress_line_end(const mystuff_t *ms)
{
  if (ms->run_mode == RUN_NORMAL) return ms->print_mode == 1 ? "\r" : "\n";
  if (ms->run_mode == RUN_SELFTEST_PART || ms->run_mode == RUN_SELFTEST_ALL)
    return ms->print_mode == 1 ? "" : "\n";
  return "";
}

// strftime into a small buffer; "" when the text does not fit.
void progress_time_text(const struct tm *now, const char *pattern, char *out, size_t size)
{
  if (!now || std::strftime(out, size, pattern, now) == 0) out[0] = '\0';
}

} // namespace

std::string progress_line_text(const mystuff_t *ms, const struct tm *now)
{
  char date[7];  // "%b %d": at most 6 characters
  char clock[6]; // "%H:%M": at most 5 characters
  progress_time_text(now, "%b %d", date, sizeof date);
  progress_time_text(now, "%H:%M", clock, sizeof clock);

  const char *tpl = ms->progress_format;
  const size_t n = strnlen(tpl, PROGRESS_TEMPLATE_CHARS);
  std::string line;
  std::string code;
  for (size_t i = 0; i < n; i++) {
    if (tpl[i] == '%') {
      if (i + 1 < n && progress_code_text(ms, tpl[i + 1], date, clock, &code)) {
        line += code;
        i++;
      } else {
        line += '%'; // no code: the next character is copied as ordinary text
      }
    } else {
      line += tpl[i];
    }
  }
  return line + progress_line_end(ms);
}

void print_progress_line(mystuff_t *ms)
{
  if (ms->run_mode == RUN_SELFTEST_SIMPLE) return;
  if (ms->header_countdown == 0) {
    std::string header = output_field(ms->progress_header);
    std::printf("%s\n", header.c_str());
    ms->header_countdown = PROGRESS_HEADER_INTERVAL;
  }
  if (ms->print_mode == 0) ms->header_countdown--;

  time_t seconds = time(nullptr);
  struct tm local;
  const struct tm *now = localtime_r(&seconds, &local);
  std::string line = progress_line_text(ms, now);
  std::fputs(line.c_str(), stdout);
}
