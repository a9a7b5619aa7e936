// A fresh directory that the test process works in while it exists.
#pragma once

#include <string>

struct scratch_dir {
  std::string path;
  std::string old_cwd;
  scratch_dir();  // creates it under $TMPDIR and changes into it
  ~scratch_dir(); // changes back and removes it with its files
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;
};

// Whole content of a file, "" when it is missing.
std::string scratch_read(const std::string &name);
void scratch_write(const std::string &name, const std::string &content);
bool scratch_exists(const std::string &name);
// Removes a directory with everything below it (write bits restored first).
void scratch_remove_tree(const std::string &path);
