// Named crash points and failing file steps for the crash-recovery tests.
// In the korvex binary users get, both do nothing; the test build's
// korvex_faults reads the environment variable KORVEX_FAULT:
//   "name" or "name:n"  kills itself with SIGKILL at the first (n-th) hit
//                       of the crash point name;
//   "enospc:n"          makes the n-th file step of the run (see
//                       fault_io_fails) fail with ENOSPC, once;
//   "count"             prints "fault point <name> <hit>" for every crash
//                       point passed and "fault io <step> <n>" for every
//                       file step, to standard error, and fails nothing.
#pragma once

// A crash point.
void fault_point(const char *name);
// Called right before a file step the checkpoint and results protocols
// depend on ("create", "write", "fsync", "rename", "link"); true, with
// errno set, when the step must be taken as failed.
bool fault_io_fails(const char *step);
