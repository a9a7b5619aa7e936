// Checkpoints through the real binary: a damaged record falls back to the
// backup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "checkpoint/checkpoint.h"
#include "support/run_korvex.h"

namespace {

// Returns a checkpoint line whose CRC covers the fields only, not the space before its eight
// upper-case hex digits. The line ends in a newline, so the last CRC digit is at size() - 2.
std::string record(const char *fields)
{
  char line[160];
  snprintf(line, sizeof line, "%s %08X\n", fields, checkpoint_crc(fields, strlen(fields)));
  return line;
}

const char *const RESULT = "no factor for M4294967291 from 2^58 to 2^59 [korvex 0.13 cl_mg62_4]";

TEST(checkpoint_e2e, damaged_record_falls_back_to_the_backup)
{
  run_dir dir;
  dir.write("worktodo.txt", "Factor=4294967291,58,59\n");
  // the current record has a wrong CRC; the backup has every class done
  std::string bad = record("4294967291 58 59 4620 korvex 0.13: 100 0");
  bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
  dir.write("M4294967291.ckp", bad);
  dir.write("M4294967291.ckp.bu", record("4294967291 58 59 4620 korvex 0.13: 4619 0"));
  run_result r = run_korvex(dir, {"-d", "11"}, 600);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string bad_line = bad.substr(0, bad.size() - 1);
  EXPECT_EQ(
      count_lines_containing(r.out, "Cannot use checkpoint file \"M4294967291.ckp\": Bad content \"" + bad_line),
      1)
      << r.out;
  EXPECT_TRUE(has_line(r.out, "Renamed \"M4294967291.ckp.bu\" to \"M4294967291.ckp\", trying to load it."))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "Found a valid checkpoint file.")) << r.out;
  EXPECT_TRUE(has_line(r.out, RESULT)) << r.out;
  EXPECT_FALSE(dir.exists("M4294967291.ckp"));
  EXPECT_FALSE(dir.exists("M4294967291.ckp.bu"));
  EXPECT_EQ(dir.read("worktodo.txt"), "");
}

} // namespace
