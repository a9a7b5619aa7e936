// Runs a piece of code with standard output and standard error sent to
// files, and returns what it wrote to each.
#pragma once

#include <functional>
#include <string>

struct captured_output {
  std::string out;
  std::string err;
};

captured_output capture_output(const std::function<void()> &body);
