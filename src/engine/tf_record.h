// What a stage keeps on disk so that every result line reaches its file
// exactly once across kills and full disks: the checkpoint (list file and
// record, src/checkpoint) and the appends that it brackets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/mystuff.h"

// Where a stage goes on from, as its checkpoint files tell.
struct tf_record_state {
  int32_t last_finished;          // last class done, -1 for none
  int32_t factors;                // factors found in the classes done
  char state;                     // CHECKPOINT_STAGE_* (never a pending one)
  std::vector<std::string> texts; // the stage's factor texts so far
};

/* tf_record.cpp */
// Adds text to the stage's factor texts unless it is there already.
void tf_record_add_factor(std::vector<std::string> *texts, const std::string &text);
// Writes the checkpoint of the stage: its list file (class cls, factors,
// state, texts) and then its record.  false after an "ERROR:" line naming
// the file.
bool tf_record_checkpoint(const mystuff_t *ms, int32_t cls, int32_t factors, char state,
                          const std::vector<std::string> &texts);
// Only the list file, for a new state of the same class and count.
bool tf_record_list(const mystuff_t *ms, int32_t cls, int32_t factors, char state,
                    const std::vector<std::string> &texts);
// Appends text to the results file file in one piece.  With record set,
// the list file first records, under the file's lock, the state pending
// (CHECKPOINT_STAGE_*_PENDING) with cls, factors and texts as they are once
// the append is made, and where the append goes: a restart then tells from
// the file whether the append was made.  false after an "ERROR:" line
// (the lines not saved are printed).
bool tf_record_append(const mystuff_t *ms, const std::string &file, const std::string &text, bool record,
                      char pending, int32_t cls, int32_t factors, const std::vector<std::string> &texts);
// Loads the stage's checkpoint: the record and its list file; a pending
// append is looked up in its file.  true with *out set when the stage goes
// on from there, false (after a message where one is due) when it starts anew.
bool tf_record_load(const mystuff_t *ms, tf_record_state *out);
