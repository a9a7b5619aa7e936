// Shared pieces of the result-line and JSON tests: a scratch working
// directory and the run state of a normal 68-69 bit stage.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "driver/mystuff.h"

// Each test runs in a fresh empty directory, removed afterwards.
class scratch_dir_test : public testing::Test {
protected:
  std::string old_cwd, dir;

  void SetUp() override
  {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd = cwd;
    const char *tmp = std::getenv("TMPDIR");
    std::string tpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx_output_XXXXXX";
    ASSERT_NE(mkdtemp(&tpl[0]), nullptr);
    dir = tpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override
  {
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  static std::string read_file(const std::string &name)
  {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool exists(const std::string &name) { return access(name.c_str(), F_OK) == 0; }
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
