// The settings file as a volunteer meets it: the shipped korvex.ini is read
// without a warning and gives the built-in defaults, unknown keys are
// named, and a missing file is said once, with where a complete one is.
// Device 99 does not exist, so every run ends right after the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings_keys.h"
#include "support/run_korvex.h"

namespace {

// Reads the file from the source tree in binary mode, so line ends arrive as stored. If it cannot
// be opened the result is empty, and the first ASSERT in each calling test then fails.
std::string shipped_settings()
{
  std::ifstream in(std::string(KORVEX_SOURCE_DIR) + "/korvex.ini", std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of the "Runtime options" block.
std::vector<std::string> runtime_block(const std::string &out)
{
  std::vector<std::string> block;
  bool in_block = false;
  // read_settings prints its warnings between the lines of the block, so WARNING lines are passed
  // over instead of ending it. The heading itself is not stored. The first line that is neither
  // indented nor a warning, an empty one included, ends the block; without a heading the result is
  // empty.
  for (const std::string &l : split_lines(out)) {
    if (l == "Runtime options") {
      in_block = true;
    } else if (in_block && l.rfind("  ", 0) == 0) {
      block.push_back(l);
    } else if (in_block && l.rfind("WARNING", 0) != 0 && l.rfind("         ", 0) != 0) {
      break;
    }
  }
  return block;
}

// Verbosity comes from the command line at level 2, where the progress header and format are
// printed too, so comparing two blocks also covers those texts.
run_result run_with_settings(const std::string &ini)
{
  run_dir dir;
  dir.write("korvex.ini", ini);
  return run_korvex(dir, {"-v", "2", "-d", "99"}, 120);
}

} // namespace

TEST(SettingsFileE2E, ShippedFileHoldsEveryKeyInReadingOrder)
{
  std::vector<std::string> keys;
  for (const std::string &l : split_lines(shipped_settings())) {
    // The key is the text up to the first =, blanks included, so a blank before = in the shipped
    // file would show up as a mismatch.
    const size_t eq = l.find('=');
    if (l.empty() || l[0] == '#' || eq == std::string::npos) continue;
    keys.push_back(l.substr(0, eq));
  }
  // Must stop the test on a difference, because the loop below indexes keys by the known count.
  ASSERT_EQ((int)keys.size(), settings_known_key_count);
  for (int i = 0; i < settings_known_key_count; i++) EXPECT_EQ(keys[i], settings_known_keys[i]) << i;
}

TEST(SettingsFileE2E, ShippedFileReadsWithoutWarningsAndGivesTheDefaults)
{
  // The file is written for GPUs: the device sieve and VectorSize 1 differ
  // from korvex's defaults; every other value is the default.
  const std::string device_sieve = shipped_settings();
  ASSERT_NE(device_sieve.find("\nSieveOnGPU=1\n"), std::string::npos);
  ASSERT_NE(device_sieve.find("\nVectorSize=1\n"), std::string::npos);
  std::string shipped = device_sieve;
  shipped.replace(shipped.find("\nSieveOnGPU=1\n"), 14, "\nSieveOnGPU=0\n");

  struct shipped_case {
    std::string ini;
    std::string defaults;           // the same setting without the file's help
    std::vector<std::string> shown; // documented values, as printed
  };
  const shipped_case cases[] = {
      {shipped,
       "VectorSize=1\n",
       {"  SieveOnGPU                no", "  SievePrimes               25000", "  NumStreams                3",
        "  GridSize                  3", "  WorkFile                  worktodo.txt",
        "  JSONResultsFile           results.json.txt", "  CheckpointDelay           300s",
        "  StopAfterFactor           bitlevel", "  VectorSize                1",
        "  GPUType                   AUTO"}},
      {device_sieve,
       "SieveOnGPU=1\nVectorSize=1\n",
       {"  SieveOnGPU                yes", "  GPUSievePrimes            82486",
        "  GPUSieveSize              64Mi bits", "  GPUSieveProcessSize       16Ki bits"}},
  };
  for (const shipped_case &c : cases) {
    run_result r = run_with_settings(c.ini);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    std::vector<std::string> block = runtime_block(r.out);
    for (const std::string &line : c.shown)
      EXPECT_NE(std::find(block.begin(), block.end(), line), block.end()) << line << "\n" << r.out;
    // Every value of the file is the one korvex takes when the key is missing.
    run_result bare = run_with_settings(c.defaults);
    EXPECT_EQ(block, runtime_block(bare.out)) << r.out << "\n----\n" << bare.out;
  }
}

TEST(SettingsFileE2E, UnknownKeysAreNamedOnceWithTheNearestKnownKey)
{
  run_result r = run_with_settings("Verbosity=1\n"
                                   "SievePrime=30000\n"
                                   "sieveprimes=30000\n"
                                   "SievePrime=40000\n"
                                   "NumStreams =2\n"
                                   "Frobnicate=1\n"
                                   "# SieveOnGPU=1 in a comment\n"
                                   "[a heading]\n"
                                   "Some prose = with blanks in it\n");
  const char *const expected[] = {
      "WARNING: unknown key \"SievePrime\" in korvex.ini (line 2), did you mean \"SievePrimes\"?",
      "WARNING: unknown key \"sieveprimes\" in korvex.ini (line 3), did you mean \"SievePrimes\"?",
      "WARNING: unknown key \"NumStreams \" in korvex.ini (line 5), did you mean \"NumStreams\"?",
      "WARNING: unknown key \"Frobnicate\" in korvex.ini (line 6), ignored",
  };
  for (const char *line : expected) EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
  // Nine lines, four messages: the count catches a repeated or surplus warning that the search for
  // expected lines would miss.
  EXPECT_EQ(count_lines_containing(r.out, "unknown key"), 4) << r.out;
}

TEST(SettingsFileE2E, MissingFileIsSaidOnceWithWhereAShippedOneIs)
{
  run_dir dir;
  // -v is left out on purpose: a verbosity from the command line skips the Verbosity key, and the
  // per-key warning checked at the end would not appear.
  run_result r = run_korvex(dir, {"-d", "99"}, 120);
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  char build[PATH_MAX];
  // The message is compared with the resolved path, so symbolic links in the configured build
  // directory do not matter.
  ASSERT_NE(realpath(KORVEX_BUILD_DIR, build), nullptr);
  EXPECT_TRUE(has_line(r.out, "WARNING: Cannot open the settings file \"korvex.ini\", every setting takes its "
                              "default value."))
      << r.out;
  EXPECT_TRUE(has_line(r.out, std::string("         A complete one with every setting and its default is ") +
                                  build + "/korvex.ini"))
      << r.out;
  EXPECT_EQ(count_lines_containing(r.out, "Cannot open the settings file"), 1);
  // The fixed per-key warnings stay.
  EXPECT_TRUE(has_line(r.out, "WARNING: Cannot read Verbosity from inifile, set to 1 by default")) << r.out;
}
