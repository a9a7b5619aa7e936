// Helpers of the hardening end-to-end tests: a known factor whose stage is
// short, waiting for a message of a running korvex, and small tmpfs mounts
// (root only) for full and read-only file systems.
#pragma once

#include <string>
#include <vector>

#include "support/run_korvex.h"

// q = 2 * 10763893175 * 18235501 + 1 divides M18235501, 2^58 <= q < 2^59;
// k lies in class 35, so with "StopAfterFactor" 2 the stage ends early.
#define HARDENING_EXPONENT "18235501"
#define HARDENING_FACTOR "392569969513211351"
#define HARDENING_ASSIGNMENT "Factor=" HARDENING_EXPONENT ",58,59\n"
#define HARDENING_FACTOR_LINE "M" HARDENING_EXPONENT " has a factor: " HARDENING_FACTOR
#define HARDENING_STAGE_LINE "found 1 factor for M" HARDENING_EXPONENT " from 2^58 to 2^59"

// Short runs: a checkpoint after every class, the smallest grids.
extern const char *const HARDENING_SETTINGS;

/* hardening_e2e.cpp */
// The whole content of path ("" when missing).
std::string hardening_read(const std::string &path);
// Waits until the process's standard output (or error stream, from_stderr)
// holds needle; false after timeout_s seconds or when the process ended.
bool hardening_wait_for(const korvex_process &p, const std::string &needle, bool from_stderr, int timeout_s);
// Writes the hardening settings, the assignment and an empty lock file
// `lock` (another program's) into dir, starts korvex -d 11 there and waits
// until it says it waits for that lock.  false, with the reason and
// korvex's streams in *why, when it does not within 900 s.
bool hardening_start_behind_lock(run_dir &dir, const std::string &lock, korvex_process *p, std::string *why);
// true while the process runs (not yet reaped).
bool hardening_alive(const korvex_process &p);
// exit code, streams and the files of dir, for failure messages.
std::string hardening_summary(const run_result &r);
void hardening_sleep_ms(int ms);
// Runs korvex in dir with its standard output on a pseudo-terminal (so
// that it is line-buffered and lines reach the test before a class ends);
// once the output holds interrupt_at, sends an interrupt, and a second one
// when the process still runs 5 s later.  Collects the output until the process ends (at most timeout_s
// seconds, then it is killed).  Standard error is discarded.
run_result hardening_run_on_tty(const run_dir &dir, const std::vector<std::string> &args,
                                const std::string &interrupt_at, int timeout_s);

// A tmpfs mounted at path for the lifetime of the object; mounted is false
// (and why says why) when the process may not mount (not root).
struct hardening_tmpfs {
  std::string path;
  bool mounted = false;
  std::string why;
  hardening_tmpfs(const std::string &path, const char *options);
  ~hardening_tmpfs();
  hardening_tmpfs(const hardening_tmpfs &) = delete;
  hardening_tmpfs &operator=(const hardening_tmpfs &) = delete;
  // Remounts it read-only; false on failure.
  bool make_read_only();
  // Fills it with a file until no byte more fits.
  void fill(const std::string &name);
};

// The full-disk workload: one stage through all its classes with a
// checkpoint after every 500th; the factor 63275179984937 of M1268279
// lies in class 1912, the middle of the stage.  results.txt and
// results.json.txt already hold a line each (their last page has room).
void hardening_full_disk_workload(const run_dir &dir);
// Every KORVEX_FAULT "enospc:n" for n = 1 up to the last file step of the
// workload, every step-th of them (and the last) with step > 1: each first
// run must end as fault_sweep says, and its restart as an uninterrupted run.
void hardening_enospc_sweep(int step);
// The workload on a small tmpfs that is filled while the stage runs: the
// checkpoint that follows cannot be written, korvex stops with exit code 6
// before any further result line and names the file; with room again the
// next start ends as an uninterrupted run.  When no tmpfs can be mounted
// the test is skipped, or fails when must_mount is set.
void hardening_disk_filled_during_stage(bool must_mount);
