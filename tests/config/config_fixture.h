// Helpers for the settings tests: small settings files in a temporary
// directory and capture of everything printed to stdout.
#pragma once

#include <string>

// Writes content (bytes, NULs allowed) to a fresh file in a per-process
// temporary directory and returns its path.
std::string config_write_file(const std::string &name, const std::string &content);

// Runs fn with fd 1 redirected to a file; returns what it printed.
template <typename F> std::string config_capture_stdout(F fn);

// Implementation details of config_capture_stdout.
int config_capture_begin(void);
std::string config_capture_end(int saved_fd);

template <typename F> std::string config_capture_stdout(F fn)
{
  int saved = config_capture_begin();
  fn();
  return config_capture_end(saved);
}

// Makes the per-process temporary directory the working directory, so that
// settings files can be named by short relative names.
void config_enter_temp_dir(void);
