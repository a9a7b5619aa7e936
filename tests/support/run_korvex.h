// End-to-end test helpers: a scratch run directory holding the kernel
// files, and the real korvex binary run in it as a child process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct run_dir {
  std::string path;
  run_dir();  // fresh directory under $TMPDIR with the kernel files copied in
  ~run_dir(); // removes it (unless KORVEX_KEEP_TEST_DIRS is set)
  run_dir(const run_dir &) = delete;
  run_dir &operator=(const run_dir &) = delete;

  std::string file(const std::string &name) const { return path + "/" + name; }
  void write(const std::string &name, const std::string &content) const;
  std::string read(const std::string &name) const; // "" when missing
  bool exists(const std::string &name) const;
  void remove(const std::string &name) const;
};

struct run_result {
  int exit_code = -1; // exit status, or 128 + signal number
  bool timed_out = false;
  std::string out; // standard output
  std::string err; // standard error
};

// A korvex process started in the background (for signal tests).
struct korvex_process {
  pid_t pid = -1;
  std::string out_path, err_path;
};

// The binary the helpers below run: KORVEX_BIN unless a test points it at
// another build of korvex (korvex_faults, KORVEX_FAULTS_BIN).
extern const char *korvex_binary;

// Runs korvex with args in dir, waits at most timeout_s seconds (then kills it).
run_result run_korvex(const run_dir &dir, const std::vector<std::string> &args, int timeout_s = 900);

// In a forked child: changes into dir and runs korvex with args there;
// never returns (exit code 126 or 127 when that fails).
[[noreturn]] void exec_korvex(const run_dir &dir, const std::vector<std::string> &args);

// Starts korvex with args in dir; stdout and stderr go to files.
korvex_process start_korvex(const run_dir &dir, const std::vector<std::string> &args);
// Waits for it (at most timeout_s seconds, then kills it) and collects output.
run_result wait_korvex(korvex_process &p, int timeout_s = 900);
// Reads what the process has written to standard output so far.
std::string korvex_output_so_far(const korvex_process &p);

// Splits text into lines without their line ends.
std::vector<std::string> split_lines(const std::string &text);
// True when some line of text equals line exactly.
bool has_line(const std::string &text, const std::string &line);
// Number of lines of text that contain needle.
int count_lines_containing(const std::string &text, const std::string &needle);
