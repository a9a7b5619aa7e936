// Shared pieces of the result-line and JSON tests: a scratch working
// directory and the run state of a normal 68-69 bit stage.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "driver/mystuff.h"
#include "support/scratch_dir.h"

// Each test runs in a fresh empty directory, removed afterwards.
class scratch_dir_test : public testing::Test {
 protected:
  std::unique_ptr<scratch_dir> scratch;

  void SetUp() override { scratch.reset(new scratch_dir()); }
  void TearDown() override { scratch.reset(); }

  static std::string read_file(const std::string &name) { return scratch_read(name); }
  static bool exists(const std::string &name) { return scratch_exists(name); }
};

// Run mode 1, a finished 68-69 bit stage of M66362159 with cl_barrett15_69.
inline mystuff_t stage_state(void)
{
  mystuff_t ms;
  std::memset(static_cast<void *>(&ms), 0, sizeof ms);
  ms.run_mode = RUN_NORMAL;
  ms.exponent = 66362159;
  ms.bit_min = 68;
  ms.bit_max = 69;
  ms.stage_bit_max = 69;
  ms.classes_done = 960;
  ms.vector_size = 4;
  std::strcpy(ms.kernel_name, "cl_barrett15_69");
  std::strcpy(ms.results_file, "results.txt");
  return ms;
}
