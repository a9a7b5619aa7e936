#include "driver/cmdline.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "workfile/assignment.h"

void print_usage(const char *program_name)
{
  printf("%s (%dbit build)\n", KORVEX_VERSION, 64);
  printf("trial factoring of Mersenne numbers on OpenCL devices\n");
  printf("This program comes with ABSOLUTELY NO WARRANTY. It is free software,\n");
  printf("and you are welcome to redistribute it under the terms of the\n");
  printf("GNU General Public License, version 3 or later.\n\n\n");
  printf("Usage: %s [options]\n", program_name);
  printf("  -h|--help              display this help and exit\n");
  printf("  -v <level>             verbosity: 0 quiet, 1 normal (default), 2 and 3 more\n");
  printf("                         (overrides \"Verbosity\" of the settings file)\n");
  printf("  -d <xy>                specify to use OpenCL platform number x and\n");
  printf("                         device number y in this program\n");
  printf("  -d c                   force using all CPUs\n");
  printf("  -d g                   force using the first GPU\n");
  printf("  -tf <exp> <min> <max>  trial factor M<exp> from 2^<min> to 2^<max> and exit\n");
  printf("                         instead of parsing the worktodo file\n");
  printf("  -i|--inifile <file>    load <file> as inifile (default: korvex.ini)\n");
  printf("  -st                    run builtin selftest (half the testcases) and exit\n");
  printf("  -st2                   run builtin selftest (all testcases) and exit\n");
  printf("\n");
  printf("options for debugging purposes\n");
  printf("  --timertest            run test of timer functions and exit\n");
  printf("  --sleeptest            run test of sleep functions and exit\n");
  printf("  --perftest             run performance test of the sieve and other parts, then exit\n");
  printf("  --CLtest               run test of some OpenCL functions and exit\n");
  printf("                         specify -d before --CLtest to test the specified device\n");
}

// strtol reports where the number ended, and the text is accepted when nothing follows: "12"
// passes, "12x" stops at the x and is refused. *value is written on success alone, so a caller's
// default survives a refusal.
int cmdline_parse_int32(const char *text, int32_t *value)
{
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // make a good number look out of range.
  errno = 0;
  long v = strtol(text, &end, 10);
  // ERANGE covers numbers too big for long; the two comparisons catch those that fit a 64-bit long
  // but not the result, such as 3000000000.
  if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
  *value = (int32_t)v;
  return 1;
}

int cmdline_parse_uint32(const char *text, uint32_t *value)
{
  char *end = nullptr;
  errno = 0;
  unsigned long v = strtoul(text, &end, 10);
  // A minus sign makes strtoul wrap; such values land above UINT32_MAX.
  if (*end != '\0' || errno == ERANGE || v > UINT32_MAX) return 0;
  *value = (uint32_t)v;
  return 1;
}

namespace {

// Callers print their own message first. Values already stored in ms and cl stay as they are;
// returning the action lets the caller leave parse_cmdline in one statement.
int cmdline_fail(cmdline_t *cl)
{
  cl->action = CMDLINE_EXIT;
  cl->exit_code = 1;
  return cl->action;
}

int cmdline_finish(cmdline_t *cl, int action)
{
  cl->action = action;
  cl->exit_code = 0;
  return action;
}

} // namespace

// Options are compared whole and case-sensitively, in the order of the
// chain below; the first match decides and consumes the option's values.
// Help, errors and the diagnostic modes end the examination at once, so
// options after them are never looked at.
int parse_cmdline(mystuff_t *ms, int argc, char **argv, cmdline_t *cl)
{
  cl->action = CMDLINE_START;
  cl->exit_code = 0;
  cl->device_number = 0;
  cl->tf_exponent = 1;
  cl->tf_bit_min = -1;
  cl->tf_bit_max = -1;
  cl->use_work_file = 1;
  cl->perftest_count = 0;

  for (int i = 1; i < argc; ++i) {
    const char *opt = argv[i];
    if (!strcmp(opt, "-h") || !strcmp(opt, "--help")) {
      print_usage(argv[0]);
      return cmdline_finish(cl, CMDLINE_EXIT);
    } else if (!strcmp(opt, "-v")) {
      if (i + 1 >= argc) {
        printf("ERROR: no verbosity level specified for option \"-v\"\n");
        return cmdline_fail(cl);
      }
      int32_t level;
      if (!cmdline_parse_int32(argv[++i], &level)) {
        printf("ERROR: can't parse verbosity level for option \"-v\"\n");
        return cmdline_fail(cl);
      }
      if (level < 0) {
        printf("WARNING: minumum verbosity level is 0\n");
        level = 0;
      }
      ms->verbosity = level;
    } else if (!strcmp(opt, "-d")) {
      if (i + 1 >= argc) {
        printf("ERROR: no device number specified for option \"-d\"\n");
        return cmdline_fail(cl);
      }
      const char *dev = argv[++i];
      if (dev[0] == 'c') {
        cl->device_number = CMDLINE_DEVICE_CPU;
      } else if (dev[0] == 'g') {
        cl->device_number = CMDLINE_DEVICE_GPU;
      } else if (!cmdline_parse_int32(dev, &cl->device_number)) {
        printf("ERROR: can't parse <device number> for option \"-d\"\n");
        return cmdline_fail(cl);
      }
    } else if (!strcmp(opt, "-tf")) {
      if (i + 3 >= argc) {
        printf("ERROR: missing parameters for option \"-tf\"\n");
        return cmdline_fail(cl);
      }
      if (!cmdline_parse_uint32(argv[i + 1], &cl->tf_exponent)) {
        printf("ERROR: can't parse parameter <exp> for option \"-tf\"\n");
        return cmdline_fail(cl);
      }
      if (!cmdline_parse_int32(argv[i + 2], &cl->tf_bit_min)) {
        printf("ERROR: can't parse parameter <min> for option \"-tf\"\n");
        return cmdline_fail(cl);
      }
      if (!cmdline_parse_int32(argv[i + 3], &cl->tf_bit_max)) {
        printf("ERROR: can't parse parameter <max> for option \"-tf\"\n");
        return cmdline_fail(cl);
      }
      i += 3;
      // check_assignment prints its warnings itself from verbosity 1 on;
      // without an earlier -v (verbosity still -1) the default 1 holds, so
      // a refused assignment always says why, unless -v 0 asked for quiet.
      const int32_t shown = ms->verbosity == -1 ? 1 : ms->verbosity;
      if (!check_assignment(cl->tf_exponent, cl->tf_bit_min, cl->tf_bit_max, shown)) return cmdline_fail(cl);
      cl->use_work_file = 0;
    } else if (!strcmp(opt, "-st")) {
      ms->run_mode = RUN_SELFTEST_PART;
    } else if (!strcmp(opt, "-st2")) {
      ms->run_mode = RUN_SELFTEST_ALL;
    } else if (!strcmp(opt, "-i") || !strcmp(opt, "--inifile")) {
      if (i + 1 >= argc) {
        printf("ERROR: no file name specified for option \"%s\"\n", opt);
        return cmdline_fail(cl);
      }
      strncpy(ms->ini_file, argv[++i], CMDLINE_INI_FILE_CHARS);
      ms->ini_file[CMDLINE_INI_FILE_CHARS] = '\0';
    } else if (!strcmp(opt, "--perftest")) {
      // The count is optional; a following argument that is not a number is
      // ignored like everything else after a diagnostic option.
      if (i + 1 < argc && !cmdline_parse_int32(argv[i + 1], &cl->perftest_count)) cl->perftest_count = 0;
      return cmdline_finish(cl, CMDLINE_PERFTEST);
    } else if (!strcmp(opt, "--timertest")) {
      return cmdline_finish(cl, CMDLINE_TIMERTEST);
    } else if (!strcmp(opt, "--sleeptest")) {
      return cmdline_finish(cl, CMDLINE_SLEEPTEST);
    } else if (!strcmp(opt, "--CLtest")) {
      return cmdline_finish(cl, CMDLINE_CLTEST);
    } else if (!strcmp(opt, "--gpusievetest")) {
      return cmdline_finish(cl, CMDLINE_GPUSIEVETEST);
    } else {
      fprintf(stderr, "ERROR: unknown option '%s'\n", opt);
      return cmdline_fail(cl);
    }
  }
  return cl->action;
}
