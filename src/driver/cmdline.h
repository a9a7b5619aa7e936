// The command line: option parsing and the help text.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"

// What the command line asks for (cmdline_t.action).
constexpr int CMDLINE_START = 0;        // normal start-up (work, -tf, -st, -st2)
constexpr int CMDLINE_EXIT = 1;         // end now with cmdline_t.exit_code
constexpr int CMDLINE_PERFTEST = 2;     // --perftest [count]
constexpr int CMDLINE_TIMERTEST = 3;    // --timertest
constexpr int CMDLINE_SLEEPTEST = 4;    // --sleeptest
constexpr int CMDLINE_CLTEST = 5;       // --CLtest
constexpr int CMDLINE_GPUSIEVETEST = 6; // --gpusievetest

// Values of the command line that live only during start-up.
struct cmdline_t {
  int action;            // CMDLINE_*
  int exit_code;         // with CMDLINE_EXIT: 0 after the help text, 1 after an error
  int32_t device_number; // -d: 0, the number, -1 for "c", 10000 for "g"
  uint32_t tf_exponent;  // -tf values (1, -1, -1 when not given)
  int32_t tf_bit_min;
  int32_t tf_bit_max;
  int use_work_file;      // cleared by -tf
  int32_t perftest_count; // --perftest count (0 when none follows)
};

// Device numbers stored for the letter forms of -d.
constexpr int32_t CMDLINE_DEVICE_CPU = -1;
constexpr int32_t CMDLINE_DEVICE_GPU = 10000;

// Longest ini-file name kept from -i / --inifile.
constexpr int CMDLINE_INI_FILE_CHARS = 50;

/* cmdline.cpp */
// Prints the help text with the program's invocation name.
void print_usage(const char *program_name);
// Examines argv[1 .. argc-1] left to right, storing -v, -st/-st2 and -i in
// ms and everything else in cl; stops at the first option that ends the
// command line (help, an error, a diagnostic mode).  Returns cl->action.
int parse_cmdline(mystuff_t *ms, int argc, char **argv, cmdline_t *cl);
// Base-10 conversions that accept only a whole argument in range ("" is 0);
// 1 when accepted.
int cmdline_parse_int32(const char *text, int32_t *value);
int cmdline_parse_uint32(const char *text, uint32_t *value);
