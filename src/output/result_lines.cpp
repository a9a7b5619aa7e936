#include "output/result_lines.h"

#include <cstdio>

#include "common/class_count.h"
#include "output/text_format.h"
#include "workfile/assignment.h"
#include "workfile/worktodo.h"

namespace {

// Factors per class that get a line of their own.
constexpr int FACTOR_LINES_SHOWN = 10;

// "UID: user/computer, " for the results file; factor lines need one of the
// two identifiers, stage result lines both.
std::string result_user_prefix(const mystuff_t *ms, bool need_both)
{
  // With user "alice" and no computer, a factor line starts with "UID: alice/, " while a stage
  // result line gets no prefix.
  std::string user = output_field(ms->v5_user_id);
  std::string computer = output_field(ms->computer_id);
  bool show = need_both ? (!user.empty() && !computer.empty()) : (!user.empty() || !computer.empty());
  if (!show) return "";
  return "UID: " + user + "/" + computer + ", ";
}

// The time-stamp line "[Mon May 20 10:31:20 2013]\n" at the current local time.
std::string result_time_stamp_line(void)
{
  time_t now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) return "[]\n";
  return "[" + result_time_text(&local) + "]\n";
}

// In normal work on a work-file line: takes the identifier the line carries
// now, read under the work file's lock (an assignment manager may have
// registered the line since it was read).  The lock is released before the
// results file is locked: holding both could deadlock with a manager that
// takes the two locks in the other order.
void result_refresh_id(mystuff_t *ms)
{
  // Other runs, and assignments that are not in a work file, keep the identifier they already
  // have.
  if (ms->run_mode != RUN_NORMAL || !ms->assignment_in_work_file) return;
  // Read into a local buffer first, so the record's identifier stays untouched when the look-up
  // does not succeed. The look-up uses bit_max, the end of the whole assignment, not the current
  // stage's stage_bit_max.
  char id[WORKTODO_ID_CHARS] = "";
  if (workfile_current_id(output_field(ms->work_file).c_str(), ms->exponent, (uint32_t)ms->bit_min,
                          (uint32_t)ms->bit_max, id, sizeof id))
    std::snprintf(ms->assignment_id, sizeof ms->assignment_id, "%s", id);
}

} // namespace

std::string result_aid_suffix(const mystuff_t *ms)
{
  // An identifier that fails the validity check adds nothing, so the line ends without an AID
  // part.
  std::string aid = output_field(ms->assignment_id);
  return assignment_id_is_valid(aid.c_str()) ? ", AID: " + aid : "";
}

std::string result_kernel_tag(const mystuff_t *ms)
{
  return output_format("%s_%u", output_field(ms->kernel_name).c_str(), ms->vector_size);
}

std::string result_time_text(const struct tm *t)
{
  static const char *const WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char *weekday = (t->tm_wday >= 0 && t->tm_wday < 7) ? WEEKDAYS[t->tm_wday] : "???";
  const char *month = (t->tm_mon >= 0 && t->tm_mon < 12) ? MONTHS[t->tm_mon] : "???";
  return output_format("%s %s %2d %02d:%02d:%02d %d", weekday, month, t->tm_mday, t->tm_hour, t->tm_min,
                       t->tm_sec, t->tm_year + 1900);
}

// All three conditions are needed: a stage whose factor turns up in the last class has still
// covered its full range and does not count as cut short.
int result_stage_cut_short(const mystuff_t *ms, int factors_found)
{
  return ms->stop_after_factor >= 2 && factors_found > 0 && ms->classes_done < NUM_CANDIDATE_CLASSES;
}

std::string stage_result_text(const mystuff_t *ms, int factors_found)
{
  std::string tag = result_kernel_tag(ms);
  if (factors_found <= 0)
    return output_format("no factor for M%u from 2^%d to 2^%d [%s %s]", ms->exponent, ms->bit_min,
                         ms->stage_bit_max, KORVEX_VERSION, tag.c_str());
  // Limited to normal work, so self-test lines do not carry the "partially tested" note whatever
  // their class count.
  bool partial = ms->run_mode == RUN_NORMAL && ms->classes_done < NUM_CANDIDATE_CLASSES;
  return output_format("found %d factor%s for M%u from 2^%2d to 2^%2d%s [%s %s]", factors_found,
                       factors_found > 1 ? "s" : "", ms->exponent, ms->bit_min, ms->stage_bit_max,
                       partial ? " (partially tested)" : "", KORVEX_VERSION, tag.c_str());
}

void print_factor_console(const mystuff_t *ms, int index, const char *factor)
{
  if (ms->run_mode == RUN_SELFTEST_SIMPLE) return;
  if (index < FACTOR_LINES_SHOWN) {
    if (ms->print_mode == 1 && index == 0) std::printf("\n");
    std::printf("M%u has a factor: %s\n", ms->exponent, factor ? factor : "");
  } else {
    std::printf("M%u: %d additional factors not shown\n", ms->exponent, index - 10);
  }
}

namespace {

// The results-file line of factor number index (see print_factor_console).
std::string factor_file_line(const mystuff_t *ms, int index, const char *factor)
{
  std::string prefix = result_user_prefix(ms, false);
  if (index >= FACTOR_LINES_SHOWN)
    return output_format("%sM%u: %d additional factors not shown\n", prefix.c_str(), ms->exponent, index - 10);
  const char *marker = (ms->stop_after_factor == 2 && ms->classes_done < NUM_CANDIDATE_CLASSES) ? "*" : "";
  return output_format("%sM%u has a factor: %s [TF:%d:%d%s:%s %s]%s\n", prefix.c_str(), ms->exponent,
                       factor ? factor : "", ms->bit_min, ms->stage_bit_max, marker, KORVEX_VERSION,
                       result_kernel_tag(ms).c_str(), result_aid_suffix(ms).c_str());
}

} // namespace

std::string factor_lines_text(mystuff_t *ms, const std::vector<std::string> &factors, int count)
{
  result_refresh_id(ms);
  std::string text;
  if (ms->time_stamp_in_results == 1) text += result_time_stamp_line();
  for (size_t i = 0; i < factors.size() && i < (size_t)FACTOR_LINES_SHOWN; ++i)
    text += factor_file_line(ms, (int)i, factors[i].c_str());
  if (count >= FACTOR_LINES_SHOWN) text += factor_file_line(ms, count, nullptr);
  return text;
}

std::string stage_result_file_text(mystuff_t *ms, int factors_found)
{
  result_refresh_id(ms);
  std::string text;
  if (ms->time_stamp_in_results == 1) text += result_time_stamp_line();
  return text + result_user_prefix(ms, true) + stage_result_text(ms, factors_found) + result_aid_suffix(ms) +
         "\n";
}

void print_stage_console(const mystuff_t *ms, int factors_found)
{
  if (ms->run_mode != RUN_SELFTEST_SIMPLE) std::printf("%s\n", stage_result_text(ms, factors_found).c_str());
}
