// Fuzz target: the command line.
//
// The input is split at NUL bytes into the arguments behind the program
// name (at most 64).  Checked:
//  - parse_cmdline returns one of the documented actions and leaves the
//    record's ini_file NUL-terminated within its field;
//  - a start-up with -tf carries an assignment that check_assignment
//    accepts and clears use_work_file;
//  - an end-now action carries exit code 0 or 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/cmdline.h"
#include "driver/mystuff.h"
#include "fuzz_files.h"
#include "workfile/assignment.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_enter_private_dir("cmdline");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<std::string> args = {"korvex"};
  std::string cur;
  for (size_t i = 0; i < size && args.size() < 65; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += (char)data[i];
    }
  }
  if (args.size() < 65) args.push_back(cur);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  mystuff_t *ms = static_cast<mystuff_t *>(malloc(sizeof(mystuff_t)));
  mystuff_init(ms);
  cmdline_t cl;
  memset(&cl, 0x5a, sizeof cl);
  int action = parse_cmdline(ms, (int)args.size(), argv.data(), &cl);
  if (action != cl.action) fuzz_fail("returned action differs from cl.action");
  if (action < CMDLINE_START || action > CMDLINE_GPUSIEVETEST) fuzz_fail("unknown action");
  if (strnlen(ms->ini_file, sizeof ms->ini_file) == sizeof ms->ini_file) fuzz_fail("ini_file not terminated");
  if (action == CMDLINE_EXIT && cl.exit_code != 0 && cl.exit_code != 1) fuzz_fail("exit code not 0 or 1");
  if (action == CMDLINE_START && !cl.use_work_file &&
      !check_assignment(cl.tf_exponent, cl.tf_bit_min, cl.tf_bit_max, 0))
    fuzz_fail("a -tf assignment that the checks reject");
  if (ms->run_mode < RUN_NORMAL || ms->run_mode > RUN_SELFTEST_ALL) fuzz_fail("run mode out of range");
  free(ms);
  return 0;
}
