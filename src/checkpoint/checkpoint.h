// Checkpoint files: the last finished class of a stage and the factors
// found so far, one CRC-protected line per exponent, with a backup.
//
// Record line, e.g.:
//   66362159 68 69 4620 korvex 0.13: 1234 0 E75E61BF
// Files: "M%u.ckp" (current), "M%u.ckp.bu" (previous), "M%u.ckp.write"
// (only while a record is written), "M%u.ckp.factors" (decimal texts of the
// factors found so far in the stage).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/class_count.h" // a record is made for NUM_CLASSES classes of k
// Largest factor count a record may carry: far above what any stage finds,
// far below what would overflow a count that grows by a class's factors.
constexpr int CHECKPOINT_MAX_FACTORS = 1000000;
// Room the readers of a list file give its factor texts: over 30000 texts
// of the widest factors (29 digits and a comma), far more than a stage
// finds even when each of its classes reports ten.
constexpr size_t CHECKPOINT_LIST_ROOM = (size_t)1 << 20;

// Where a stage stands, as its list file records it.
constexpr char CHECKPOINT_STAGE_RUNNING = 'R';      // classes are being run
constexpr char CHECKPOINT_STAGE_ENDED = 'E';        // all classes run, no stage result line written yet
constexpr char CHECKPOINT_STAGE_TEXT_WRITTEN = 'T'; // the results-file line is written
constexpr char CHECKPOINT_STAGE_ALL_WRITTEN = 'J';  // and the JSON line too (or none is wanted)
// States with an append in flight (checkpoint_pending says where): a
// restart looks whether the bytes are there and goes on from the state
// before or after the append.
constexpr char CHECKPOINT_STAGE_FACTORS_PENDING = 'F'; // factor lines of the class go to the results file
constexpr char CHECKPOINT_STAGE_TEXT_PENDING = 'P';    // after 'E': the stage's results-file line
constexpr char CHECKPOINT_STAGE_JSON_PENDING = 'Q';    // after 'T': the stage's JSON line

// An append under way: length bytes with CRC crc (checkpoint_crc) written
// to a results file from byte offset on.
struct checkpoint_pending {
  long long offset;
  long long length;
  uint32_t crc;
};

/* checkpoint.cpp */
// CRC-32 (polynomial 0x04C11DB7, unreflected, start 0, no final XOR) of the
// first len bytes of text; "123456789" gives 0x89A1897F.
uint32_t checkpoint_crc(const char *text, size_t len);
// Writes the record for a stage through "M%u.ckp.write" and rotates the
// files.  0, or 1 after an "ERROR:" line naming the file.
int write_checkpoint(uint32_t exponent, int32_t bit_min, int32_t bit_max, int32_t cur_class, int32_t factors);
// Loads the record of a stage, falling back once to the backup.  1 with the
// out-values set when a usable record was loaded; 0 with -1 and 0 otherwise.
int read_checkpoint(uint32_t exponent, int32_t bit_min, int32_t bit_max, int32_t *cur_class, int32_t *factors);
// Deletes every checkpoint file of the exponent; missing files are no error.
void delete_checkpoint(uint32_t exponent);

/* checkpoint_factors.cpp */
// The names of the factor list of exponent and of its temporary copy.
struct factors_names {
  char current[40]; // "M%u.ckp.factors"
  char write[48];   // "M%u.ckp.factors.write"
};
void checkpoint_factors_names(uint32_t exponent, factors_names *n);
// Stores the decimal texts of the factors found so far in the stage
// (comma-separated) in "M%u.ckp.factors".  Returns 0, 1 after a printed message.
int checkpoint_factors_write(uint32_t exponent, int32_t bit_min, int32_t bit_max, const char *texts);
// The stage form of the list file, written before the checkpoint record it
// belongs to: "p b1 b2 class factors state [list] CRC", e.g.
//   66362159 68 69 4619 1 T [441283192671902033] 1A2B3C4D
// or, in a pending state, "p b1 b2 class factors state offset length crc
// [list] CRC", e.g.
//   66362159 68 69 35 1 F 1024 96 0C1D2E3F [441283192671902033] 1A2B3C4D
// class and factors are those of the record (or, in state 'F', of the
// record the class will get), state one of CHECKPOINT_STAGE_*; pending is
// read in the pending states only.  Returns 0, 1 after an "ERROR:" line.
int checkpoint_stage_write(uint32_t exponent, int32_t bit_min, int32_t bit_max, int32_t cur_class,
                           int32_t factors, char state, const char *texts,
                           const checkpoint_pending *pending = nullptr);
// Reads the list file in either form; the old form (no class, count or
// state) gives class -2, factors -1 and CHECKPOINT_STAGE_RUNNING.  0 with
// the values set (*pending only in a pending state, when pending is not
// null), 1 when the file is missing, damaged, of another stage or does not fit.
int checkpoint_stage_read(uint32_t exponent, int32_t bit_min, int32_t bit_max, char *out, size_t room,
                          int32_t *cur_class, int32_t *factors, char *state,
                          checkpoint_pending *pending = nullptr);
// Whether state is one of the pending states.
bool checkpoint_state_is_pending(char state);
// 1 when file holds, from pending.offset on, pending.length bytes whose CRC
// is pending.crc: the append was made.
int checkpoint_append_present(const char *file, const checkpoint_pending &pending);
// 1 when the len digits of text are a decimal number q below 2^96 that
// divides 2^exponent - 1 (q > 1, no leading zero, nothing but digits).
int checkpoint_factor_divides(uint32_t exponent, const char *text, size_t len);
// Reads them back into out (room bytes).  Returns 0 with the list (possibly
// empty); 1 with out = "" when the file is missing, damaged, made for another
// stage or does not fit.
int checkpoint_factors_read(uint32_t exponent, int32_t bit_min, int32_t bit_max, char *out, size_t room);
