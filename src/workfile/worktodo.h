// The work file: taking the next assignment, rewriting or removing a
// finished one, and merging add files dropped beside it by other programs.
#pragma once

#include <cstddef>
#include <cstdint>

// Temporary file used while the work file is rewritten (current directory).
#define WORKTODO_TMP_FILE "__worktodo__.tmp"

// Results of get_next_assignment.
constexpr int WORKTODO_OK = 0;
constexpr int WORKTODO_CANT_OPEN = 1;     // work file cannot be opened
constexpr int WORKTODO_NO_ASSIGNMENT = 2; // no valid assignment in it
constexpr int WORKTODO_CANT_READ = 3;     // it exists but cannot be read: a directory, no permission
constexpr int WORKTODO_MERGE_FAILED = 4;  // an add file could not be merged: a write failed

// Results of clear_assignment / modify_assignment.
constexpr int WORKTODO_UPDATE_OK = 0;
constexpr int WORKTODO_UPDATE_CANT_OPEN = 3;     // work file cannot be opened
constexpr int WORKTODO_UPDATE_CANT_OPEN_TMP = 4; // "__worktodo__.tmp" cannot be opened
constexpr int WORKTODO_UPDATE_NOT_FOUND = 5;     // assignment not in the work file
constexpr int WORKTODO_UPDATE_CANT_REPLACE = 6;  // temporary file cannot replace the work file
// The work file could not be read or the temporary file not be written and
// flushed completely; the work file is left unchanged (message printed).
constexpr int WORKTODO_UPDATE_WRITE_FAILED = 7;

// Room for an assignment identifier: 32 hexadecimal digits and the NUL.
constexpr int WORKTODO_ID_CHARS = 33;

// Identifier of the assignment last returned by get_next_assignment: its
// 32 hexadecimal digits, or "" when the line has none ("N/A", "0" or any
// other text count as none) or no assignment was returned.
extern char workfile_assignment_id[WORKTODO_ID_CHARS];
// Set after a failed merge; both add-file operations then do nothing.
extern int add_file_disabled;
// Set when the last merge tried could not write the new work file or put
// it in place (a full disk); it stays set while add_file_disabled is, so
// that get_next_assignment reports a failure even of a merge in the middle
// of a stage.
extern int add_file_write_failed;
// Asked by get_next_assignment about every valid line: a line for which it
// returns true is passed over without a word (the caller has said why).
// nullptr: no line is passed over.
extern bool (*workfile_skip_assignment)(uint32_t exponent, uint32_t bit_min, uint32_t bit_max);

/* worktodo.cpp */
// Merges a waiting add file, then returns the first valid assignment of
// work_file: 0 with the out-values (and workfile_assignment_id) set, 1 when
// the file does not exist ("Can't open workfile" printed), 2 when it holds
// no valid assignment, 3 when it cannot be read, 4 when the merge failed
// (both after an "ERROR: " message naming the file).  A UTF-8 byte-order
// mark in front of the first line is passed over.
int get_next_assignment(const char *work_file, uint32_t *exponent, uint32_t *bit_min, uint32_t *bit_max,
                        int32_t verbosity);
// The same, also copying the identifier into id (room bytes, "" when none).
int get_next_assignment_id(const char *work_file, uint32_t *exponent, uint32_t *bit_min, uint32_t *bit_max,
                           int32_t verbosity, char *id, size_t room);
// Reads work_file under its lock and finds the first well-formed line
// holding this assignment (the line the rewrite below would change,
// whatever identifier an assignment manager has put in it meanwhile).
// Returns 1 when there is one, with its identifier in id (room bytes; ""
// when it is not 32 hexadecimal digits), else 0 with id unchanged.
int workfile_current_id(const char *work_file, uint32_t exponent, uint32_t bit_min, uint32_t bit_max, char *id,
                        size_t room);
// 1 when a well-formed line of work_file still needs the stage of exponent
// from 2^bit_min to 2^bit_max (its range holds the stage's), 0 when none
// does, -1 when the file cannot be read.
int workfile_holds_stage(const char *work_file, uint32_t exponent, uint32_t bit_min, uint32_t bit_max);
// Removes (new_bit_min not between bit_min and bit_max) or rewrites with
// new_bit_min the first line holding exactly this assignment; removing it
// takes the blank and comment lines right above it along, no other line.  Returns 0,
// 3, 4, 5, 6 or 7 (WORKTODO_UPDATE_*).  The new content is flushed to the
// disk and renamed over the work file in one step: the work file is never
// missing or half-written.
int clear_assignment(const char *work_file, uint32_t exponent, uint32_t bit_min, uint32_t bit_max,
                     uint32_t new_bit_min);
int modify_assignment(const char *work_file, uint32_t exponent, uint32_t bit_min, uint32_t bit_max,
                      uint32_t new_bit_min);
// Appends the add file of work_file (".add", else ".add.txt") to it and
// deletes it; a merge cut short by a crash is finished first.  0 when there
// was nothing to add or it was merged, 1 when add_file_disabled is or
// becomes set, or a file cannot be opened.  The byte-order mark of an add file is dropped
// unless the work file is empty (it then becomes the work file's own).
int merge_add_file(const char *work_file);
// Deletes the lock files of the work file, its add files and its temporary
// file that a korvex of this machine which no longer runs left behind.
void workfile_recover_locks(const char *work_file);
// 1 when an add file of work_file exists and add_file_disabled is clear.
int add_file_exists(const char *work_file);
// Writes the name of the add file of work_file with suffix (".add" or
// ".add.txt") into name (room bytes): the work-file name (its first 245
// characters) with everything from the last "." of its file-name part
// replaced (a "." in a directory name is no extension).
void worktodo_add_file_name(const char *work_file, const char *suffix, char *name, size_t room);
