#include "engine/tf_record.h"

#include <cstdio>
#include <cstring>

#include "checkpoint/checkpoint.h"
#include "fault/fault_point.h"
#include "output/json_results.h"
#include "output/results_file.h"
#include "output/text_format.h"

namespace {

std::string tf_record_joined(const std::vector<std::string> &texts)
{
  std::string joined;
  for (const std::string &t : texts) {
    if (!joined.empty()) joined += ',';
    joined += t;
  }
  return joined;
}

// Whether every comma-separated text of the list is a factor of
// M(exponent); appends them to *out.  Warns about the first that is not.
bool tf_record_list_divides(const mystuff_t *ms, const char *texts, const char *name,
                            std::vector<std::string> *out)
{
  for (const char *p = texts; *p;) {
    size_t n = strcspn(p, ",");
    if (!checkpoint_factor_divides(ms->exponent, p, n)) {
      printf("WARNING, ignoring the factor list \"%s\": \"%.*s\" is not a factor of M%u\n", name, (int)n, p,
             ms->exponent);
      out->clear();
      return false;
    }
    tf_record_add_factor(out, std::string(p, n));
    p += n;
    if (*p == ',') ++p;
  }
  return true;
}

// The file an append in state pending went to.
std::string tf_record_pending_file(const mystuff_t *ms, char pending)
{
  if (pending == CHECKPOINT_STAGE_JSON_PENDING) return json_results_file_name(ms);
  return output_field(ms->results_file);
}

// The list file's state once its pending append is looked up: the state
// after the append when it is in its file, else the one before (0 for the
// factor lines of a class: that class is run again).
char tf_record_resolve(const mystuff_t *ms, char state, const checkpoint_pending &pending)
{
  const std::string file = tf_record_pending_file(ms, state);
  const bool made = checkpoint_append_present(file.c_str(), pending) == 1;
  printf("The lines being appended to \"%s\" when korvex stopped %s.\n", file.c_str(),
         made ? "are there" : "are not there: they are written again");
  switch (state) {
  case CHECKPOINT_STAGE_FACTORS_PENDING:
    return made ? CHECKPOINT_STAGE_RUNNING : 0;
  case CHECKPOINT_STAGE_TEXT_PENDING:
    return made ? CHECKPOINT_STAGE_TEXT_WRITTEN : CHECKPOINT_STAGE_ENDED;
  default:
    return made ? CHECKPOINT_STAGE_ALL_WRITTEN : CHECKPOINT_STAGE_TEXT_WRITTEN;
  }
}

} // namespace

void tf_record_add_factor(std::vector<std::string> *texts, const std::string &text)
{
  if (text.empty()) return;
  for (const std::string &t : *texts)
    if (t == text) return;
  texts->push_back(text);
}

bool tf_record_list(const mystuff_t *ms, int32_t cls, int32_t factors, char state,
                    const std::vector<std::string> &texts)
{
  return checkpoint_stage_write(ms->exponent, ms->bit_min, ms->stage_bit_max, cls, factors, state,
                                tf_record_joined(texts).c_str()) == 0;
}

// The list file first, then the record that names the same class and
// count.  A kill between the two leaves a list one record ahead, which a
// restart takes (its classes are done).
bool tf_record_checkpoint(const mystuff_t *ms, int32_t cls, int32_t factors, char state,
                          const std::vector<std::string> &texts)
{
  fault_point("checkpoint_before_list");
  if (!tf_record_list(ms, cls, factors, state, texts)) return false;
  fault_point("checkpoint_between_list_and_record");
  if (write_checkpoint(ms->exponent, ms->bit_min, ms->stage_bit_max, cls, factors) != 0) return false;
  fault_point("checkpoint_after_record");
  return true;
}

bool tf_record_append(const mystuff_t *ms, const std::string &file, const std::string &text, bool record,
                      char pending, int32_t cls, int32_t factors, const std::vector<std::string> &texts)
{
  results_append a = results_begin(file.c_str());
  if (record && a.file != nullptr && !a.failed) {
    const checkpoint_pending where = {a.start_length, (long long)text.size(),
                                      checkpoint_crc(text.data(), text.size())};
    // An append that its checkpoint does not announce is not made (nor one
    // whose start is unknown, which could not be looked up again): the
    // step that needs it is done again at the next start.
    if (a.start_length < 0 || checkpoint_stage_write(ms->exponent, ms->bit_min, ms->stage_bit_max, cls, factors,
                                                     pending, tf_record_joined(texts).c_str(), &where) != 0) {
      if (a.start_length < 0) printf("ERROR: the length of \"%s\" is unknown\n", file.c_str());
      results_end(&a);
      return false;
    }
    fault_point("append_recorded");
  }
  results_write(&a, text, true);
  if (results_end(&a) != 0) return false;
  fault_point("append_done");
  return true;
}

bool tf_record_load(const mystuff_t *ms, tf_record_state *out)
{
  out->last_finished = -1;
  out->factors = 0;
  out->state = CHECKPOINT_STAGE_RUNNING;
  out->texts.clear();
  int32_t rec_class = -1, rec_factors = 0;
  const bool rec = read_checkpoint(ms->exponent, ms->bit_min, ms->stage_bit_max, &rec_class, &rec_factors) == 1;

  factors_names names;
  checkpoint_factors_names(ms->exponent, &names);
  std::vector<char> texts(CHECKPOINT_LIST_ROOM);
  int32_t list_class = -2, list_factors = -1;
  char state = CHECKPOINT_STAGE_RUNNING;
  checkpoint_pending pending = {0, 0, 0};
  std::vector<std::string> list;
  bool listed = checkpoint_stage_read(ms->exponent, ms->bit_min, ms->stage_bit_max, texts.data(), texts.size(),
                                      &list_class, &list_factors, &state, &pending) == 0 &&
                tf_record_list_divides(ms, texts.data(), names.current, &list);

  // The stage form of the list, at the record's class and count or ahead
  // of it (written just before a record that was not made): it tells where
  // the stage stands.  It names at most the factors it counts, and fewer
  // once a class had more than ten (a class reports ten texts and counts
  // the rest).
  if (listed && list_class != -2 && (int32_t)list.size() <= list_factors &&
      (!rec || (list_class == rec_class && list_factors == rec_factors) ||
       (list_class > rec_class && list_factors >= rec_factors))) {
    if (checkpoint_state_is_pending(state)) state = tf_record_resolve(ms, state, pending);
    if (state != 0) {
      out->last_finished = list_class;
      out->factors = list_factors;
      out->state = state;
      out->texts = list;
      return true;
    }
    // the factor lines of class list_class are not there: from the record,
    // whose factors the list names (it is at or ahead of the record)
  } else if (listed && list_class != -2) {
    listed = false; // behind the record, another count at its class, or naming more than it counts
    list.clear();
  }
  if (!rec) return false;
  // Only the list of an earlier build (no class, no count) may be behind
  // the record: it must name every factor the record counts.
  const bool stage_list = listed && list_class != -2;
  if (!stage_list && (int32_t)list.size() < rec_factors) {
    printf("WARNING, the checkpoint counts %d factor%s, but \"%s\" does not name %s: starting the stage anew\n",
           rec_factors, rec_factors == 1 ? "" : "s", names.current, rec_factors == 1 ? "it" : "them all");
    return false;
  }
  out->last_finished = rec_class;
  out->factors = rec_factors;
  out->texts = listed ? list : std::vector<std::string>();
  return true;
}
