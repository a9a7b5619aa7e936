// Appending a group of lines to a shared results file under its lock file,
// so that no line is lost silently: when the file cannot be opened, written
// or closed, the lines go to the console after an "ERROR: " message.
#pragma once

#include <cstdio>
#include <string>

struct results_append {
  FILE *file;          // NULL when locked_open failed
  std::string name;    // the file's name
  std::string pending; // lines shown on the console if the append fails
  bool failed;         // a write did not succeed
  long start_length;   // the file's length when opened, -1 when unknown
  int error;           // errno of the first failed step, 0 when unknown
};

/* results_file.cpp */
// Steps of one append:
//   1. results_begin opens name for appending with locked_open (which makes
//      name.lck, waits for another holder's lock and reports lock-file
//      problems itself; a failed open of the file is reported in step 3);
//   2. results_write appends text, unbuffered; echo marks text that must
//      reach the console when the append fails (result lines, not time
//      stamps);
//   3. results_end closes the file with locked_close (removing the lock
//      file); after a failed write it first cuts the file back to its
//      length from step 1, so that no partial line (a cut factor would read
//      as another number) stays in it.  When any step failed, it prints
//      "ERROR: Cannot write to <name> (<reason>), the following is not saved there:\n"
//      and the echo lines to standard output.  Returns 0, or 1 after that.
results_append results_begin(const char *name);
void results_write(results_append *r, const std::string &text, bool echo);
int results_end(results_append *r);
