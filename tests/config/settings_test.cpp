// read_settings: defaults, limits, warnings and the "Runtime options" block,
// one small settings file per behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config_fixture.h"

namespace {

// Keeps the filled record next to the printed text and the return value, so a test can check the
// field and the message of the same call.
struct settings_run {
  mystuff_t ms;
  std::string out;
  int result;
};

// read_settings on a freshly initialised record for a file holding content
// (nullptr: no file at all); verbosity as the command line would leave it.
settings_run run_settings(const char *content, int32_t verbosity = -1, const char *name = "korvex.ini",
                          int expected_result = 0)
{
  // The working directory has to change first, because remove and read_settings both use the bare
  // name. Removing the old file makes nullptr mean a missing file even after an earlier test wrote
  // one under that name.
  config_enter_temp_dir();
  std::remove(name);
  if (content != nullptr) config_write_file(name, content);
  settings_run r;
  mystuff_init(&r.ms);
  // The file name and verbosity are set after mystuff_init so that initialising the record cannot
  // replace them. A verbosity of -1 stands for "not given on the command line" and lets the key in
  // the file decide.
  std::snprintf(r.ms.ini_file, sizeof(r.ms.ini_file), "%s", name);
  r.ms.verbosity = verbosity;
  r.out = config_capture_stdout([&] { r.result = read_settings(&r.ms); });
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns one.
  EXPECT_EQ(r.result, expected_result) << r.out;
  return r;
}

// A plain substring search, not a whole-line match. Expected texts therefore end in a line feed
// where the end of the value matters: without it, a line showing 1 would also accept 10.
bool has(const std::string &out, const std::string &line) { return out.find(line) != std::string::npos; }

const char *const DEFAULT_HEADER = "Date   Time     Pct    ETA | Exponent    Bits | GHz-d/day    Sieve     Wait";
const char *const DEFAULT_FORMAT = "%d %T  %p %e | %M %l-%u |   %g  %s  %W%%";

// Every warning and block line of a file without any key, in order.
const std::string EMPTY_FILE_OUTPUT =
    "WARNING: Cannot read Verbosity from inifile, set to 1 by default\n"
    "\nRuntime options\n"
    "  Inifile                   korvex.ini\n"
    "  Verbosity                 1\n"
    "WARNING: Cannot read SieveOnGPU from inifile, set to 0 by default\n"
    "  SieveOnGPU                no\n"
    "WARNING: Cannot read SievePrimesMin from inifile, using default value (5000)\n"
    "  SievePrimesMin            5000\n"
    "WARNING: Cannot read SievePrimesMax from inifile, using default value (200000)\n"
    "  SievePrimesMax            200000\n"
    "WARNING: Cannot read SievePrimes from inifile, using default value (25000)\n"
    "  SievePrimes               25000\n"
    "WARNING: Cannot read SievePrimesAdjust from inifile, using default value (0)\n"
    "  SievePrimesAdjust         0\n"
    "WARNING: Cannot read NumStreams from inifile, using default value (3)\n"
    "  NumStreams                3\n"
    "WARNING: Cannot read GridSize from inifile, using default value (3)\n"
    "  GridSize                  3\n"
    "WARNING: Cannot read SieveCPUMask from inifile, set to 0 by default\n"
    "  SieveCPUMask              0\n"
    "WARNING: Cannot read SieveThreads from inifile, using default value (0)\n"
    "  SieveThreads              automatic\n"
    "WARNING: Cannot read WorkFile from inifile, using default (worktodo.txt)\n"
    "  WorkFile                  worktodo.txt\n"
    "WARNING: Cannot read ResultsFile from inifile, using default (results.txt)\n"
    "  ResultsFile               results.txt\n"
    "  JSONResults               yes\n"
    "  JSONResultsFile           results.json.txt\n"
    "WARNING: Cannot read Checkpoints from inifile, enabled by default\n"
    "  Checkpoints               enabled\n"
    "WARNING: Cannot read CheckpointDelay from inifile, set to 300s by default\n"
    "  CheckpointDelay           300s\n"
    "WARNING: Cannot read Stages from inifile, enabled by default\n"
    "  Stages                    enabled\n"
    "WARNING: Cannot read StopAfterFactor from inifile, set to 1 by default\n"
    "  StopAfterFactor           bitlevel\n"
    "WARNING: Cannot read PrintMode from inifile, set to 0 by default\n"
    "  PrintMode                 full\n"
    "  V5UserID                  none\n"
    "  ComputerID                none\n"
    "WARNING, no ProgressHeader specified in inifile, using default\n"
    "WARNING, no ProgressFormat specified in inifile, using default\n"
    "  TimeStampInResults        no\n"
    "WARNING: Cannot read VectorSize from inifile, set to 4 by default\n"
    "  VectorSize                4\n"
    "WARNING: Cannot read GPUType from inifile, using default (AUTO)\n"
    "  GPUType                   AUTO\n"
    "WARNING: Cannot read SmallExp from inifile, set to 0 by default\n"
    "  SmallExp                  no\n";

void expect_defaults(const mystuff_t &ms)
{
  EXPECT_EQ(ms.verbosity, 1);
  EXPECT_EQ(ms.sieve_on_gpu, 0);
  EXPECT_EQ(ms.sieve_primes_min, 5000u);
  EXPECT_EQ(ms.sieve_primes_max, 25000u); // pinned to SievePrimes: adjust is 0
  EXPECT_EQ(ms.sieve_primes, 25000u);
  EXPECT_EQ(ms.sieve_primes_adjust, 0);
  EXPECT_EQ(ms.sieve_size, 1545232u);
  EXPECT_EQ(ms.num_streams, 3u);
  EXPECT_EQ(ms.threads_per_grid_limit, 1048576u);
  EXPECT_EQ(ms.cpu_mask, 0u);
  EXPECT_EQ(ms.sieve_threads, 0u);
  EXPECT_STREQ(ms.work_file, "worktodo.txt");
  EXPECT_STREQ(ms.results_file, "results.txt");
  EXPECT_EQ(ms.json_results, 1);
  EXPECT_STREQ(ms.json_results_file, "results.json.txt");
  EXPECT_EQ(ms.checkpoints, 1u);
  EXPECT_EQ(ms.checkpoint_delay, 300u);
  EXPECT_EQ(ms.stages, 1);
  EXPECT_EQ(ms.stop_after_factor, 1u);
  EXPECT_EQ(ms.print_mode, 0);
  EXPECT_STREQ(ms.v5_user_id, "");
  EXPECT_STREQ(ms.computer_id, "");
  EXPECT_STREQ(ms.progress_header, DEFAULT_HEADER);
  EXPECT_STREQ(ms.progress_format, DEFAULT_FORMAT);
  EXPECT_EQ(ms.time_stamp_in_results, 0);
  EXPECT_EQ(ms.vector_size, 4u);
  EXPECT_EQ(ms.gpu_type, 0);
  EXPECT_EQ(ms.small_exp, 0);
  EXPECT_STREQ(ms.ocl_compile_options, "");
  // Device-sieve start values stay untouched in host-sieve mode.
  EXPECT_EQ(ms.gpu_sieve_primes, 82486u);
  EXPECT_EQ(ms.gpu_sieve_size, 67108864u);
  EXPECT_EQ(ms.gpu_sieve_processing_size, 16384u);
}

// Comparing the complete output fixes the order of the keys and the wording of each warning, so a
// new setting or a changed text has to be entered in EMPTY_FILE_OUTPUT too.
TEST(ReadSettings, EmptyFileGivesEveryDefaultAndWarning)
{
  settings_run r = run_settings("");
  EXPECT_EQ(r.out, EMPTY_FILE_OUTPUT);
  expect_defaults(r.ms);
}

TEST(ReadSettings, MissingFileBehavesLikeEmptyFile)
{
  settings_run r = run_settings(nullptr);
  // One note says that the file is missing; the per-key warnings follow.
  EXPECT_EQ(r.out.rfind("WARNING: Cannot open the settings file \"korvex.ini\", every setting takes its default "
                        "value.\n         A complete ",
                        0),
            0u)
      << r.out;
  // The note ends in a path that depends on the build, so its tail is not compared. Cutting at the
  // first per-key warning leaves text that must equal the output for an empty file.
  const size_t keys = r.out.find("WARNING: Cannot read Verbosity");
  ASSERT_NE(keys, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(keys), EMPTY_FILE_OUTPUT);
  expect_defaults(r.ms);
}

// Binary junk, NUL bytes and 10,000-character lines: no crash, defaults.
TEST(ReadSettings, JunkFileGivesDefaults)
{
  std::string junk;
  // 131 is odd, so the pattern passes through all 256 byte values, NUL and line feed among them,
  // many times within 20000 bytes.
  for (int i = 0; i < 20000; i++) junk += static_cast<char>((i * 131 + 7) & 0xFF);
  junk += "\n" + std::string(10000, 'V') + "\n" + std::string(10000, '=') + "\r\n";
  // The steps of run_settings are repeated here because it takes a C string, which would end at
  // the first NUL of the junk.
  config_enter_temp_dir();
  config_write_file("junk.ini", junk);
  settings_run r;
  mystuff_init(&r.ms);
  std::snprintf(r.ms.ini_file, sizeof(r.ms.ini_file), "%s", "junk.ini");
  r.out = config_capture_stdout([&] { EXPECT_EQ(read_settings(&r.ms), 0); });
  std::string expected = EMPTY_FILE_OUTPUT;
  // 10 is the length of korvex.ini. The name occurs once in the expected text, in the Inifile
  // line, and that is the one place where the two outputs may differ.
  expected.replace(expected.find("korvex.ini"), 10, "junk.ini");
  EXPECT_EQ(r.out, expected);
  expect_defaults(r.ms);
}

// A file with every key at a non-default valid value.
TEST(ReadSettings, EveryKeyRead)
{
  settings_run r = run_settings("Verbosity=2\nSieveOnGPU=0\nSievePrimesMin=300\nSievePrimesMax=900000\n"
                                "SievePrimes=70000\nSievePrimesAdjust=1\nNumStreams=7\nGridSize=1\n"
                                "SieveCPUMask=6\nSieveThreads=5\nWorkFile=w.txt\nResultsFile=r.txt\n"
                                "JSONResults=0\nJSONResultsFile=j.txt\nCheckpoints=0\nCheckpointDelay=60\n"
                                "Stages=0\nStopAfterFactor=2\nPrintMode=1\nV5UserID=alice\nComputerID=box\n"
                                "ProgressHeader=HH\nProgressFormat=%p\nTimeStampInResults=1\n"
                                "VectorSize=8\nGPUType=NVIDIA\nSmallExp=1\nOCLCompileOptions=-DX=1\n");
  const mystuff_t &ms = r.ms;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  EXPECT_EQ(ms.verbosity, 2);
  EXPECT_EQ(ms.sieve_primes_min, 300u);
  EXPECT_EQ(ms.sieve_primes_max, 900000u);
  EXPECT_EQ(ms.sieve_primes, 70000u);
  EXPECT_EQ(ms.sieve_primes_adjust, 1);
  EXPECT_EQ(ms.num_streams, 7u);
  EXPECT_EQ(ms.threads_per_grid_limit, 262144u);
  EXPECT_EQ(ms.cpu_mask, 6u);
  EXPECT_EQ(ms.sieve_threads, 5u);
  EXPECT_STREQ(ms.work_file, "w.txt");
  EXPECT_STREQ(ms.results_file, "r.txt");
  EXPECT_EQ(ms.json_results, 0);
  EXPECT_STREQ(ms.json_results_file, "j.txt");
  EXPECT_EQ(ms.checkpoints, 0u);
  EXPECT_EQ(ms.checkpoint_delay, 60u);
  EXPECT_EQ(ms.stages, 0);
  EXPECT_EQ(ms.stop_after_factor, 2u);
  EXPECT_EQ(ms.print_mode, 1);
  EXPECT_STREQ(ms.v5_user_id, "alice");
  EXPECT_STREQ(ms.computer_id, "box");
  EXPECT_STREQ(ms.progress_header, "HH");
  EXPECT_STREQ(ms.progress_format, "%p");
  EXPECT_EQ(ms.time_stamp_in_results, 1);
  EXPECT_EQ(ms.vector_size, 8u);
  EXPECT_EQ(ms.gpu_type, 6);
  EXPECT_EQ(ms.small_exp, 1);
  EXPECT_STREQ(ms.ocl_compile_options, "-DX=1");
  const char *const lines[] = {
      "  SievePrimesMin            300\n",      "  SievePrimesMax            900000\n",
      "  SievePrimes               70000\n",    "  SievePrimesAdjust         1\n",
      "  NumStreams                7\n",        "  GridSize                  1\n",
      "  SieveCPUMask              6\n",        "  SieveThreads              5\n",
      "  WorkFile                  w.txt\n",    "  ResultsFile               r.txt\n",
      "  JSONResults               no\n",       "  JSONResultsFile           j.txt\n",
      "  Checkpoints               disabled\n", "  CheckpointDelay           60s\n",
      "  Stages                    disabled\n", "  StopAfterFactor           class\n",
      "  PrintMode                 compact\n",  "  V5UserID                  alice\n",
      "  ComputerID                box\n",      "  ProgressHeader            \"HH\"\n",
      "  ProgressFormat            \"%p\"\n",   "  TimeStampInResults        yes\n",
      "  VectorSize                8\n",        "  GPUType                   NVIDIA\n",
      "  SmallExp                  yes\n",      "  Additional compile options -DX=1\n",
  };
  for (const char *line : lines) EXPECT_TRUE(has(r.out, line)) << line << r.out;
}

TEST(ReadSettings, CommandLineVerbositySkipsTheKey)
{
  // The file says 0 and the caller says 2. With the file's value no block would be printed at all,
  // so the expected lines below can come only from the caller's value.
  settings_run r = run_settings("Verbosity=0\n", 2);
  EXPECT_EQ(r.ms.verbosity, 2);
  EXPECT_FALSE(has(r.out, "Verbosity from inifile"));
  EXPECT_TRUE(has(r.out, "  Verbosity                 2\n"));
  // Level 2 shows the progress texts.
  EXPECT_TRUE(has(r.out, std::string("  ProgressHeader            \"") + DEFAULT_HEADER + "\"\n"));
  EXPECT_TRUE(has(r.out, std::string("  ProgressFormat            \"") + DEFAULT_FORMAT + "\"\n"));
}

TEST(ReadSettings, VerbosityZeroPrintsOnlyWarnings)
{
  settings_run r = run_settings("Verbosity=0\nNumStreams=11\n");
  EXPECT_FALSE(has(r.out, "Runtime options"));
  // The two leading blanks matter: the warning about NumStreams=11 is expected, and it has a
  // single blank before the key.
  EXPECT_FALSE(has(r.out, "  NumStreams"));
  EXPECT_TRUE(has(r.out, "WARNING: Read NumStreams=11 from inifile, using max value (10)\n"));
  EXPECT_TRUE(has(r.out, "WARNING: Cannot read SmallExp from inifile, set to 0 by default\n"));
}

// A negative Verbosity would hide every later warning: refused, and the
// warnings after it still show.
TEST(ReadSettings, NegativeVerbosityRefused)
{
  settings_run r = run_settings("Verbosity=-1\nNumStreams=11\n");
  EXPECT_TRUE(has(r.out, "WARNING: Verbosity must be 0 or greater, set to 1 by default\n")) << r.out;
  EXPECT_EQ(r.ms.verbosity, 1);
  EXPECT_TRUE(has(r.out, "WARNING: Read NumStreams=11 from inifile, using max value (10)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Runtime options")) << "verbosity 1 shows the block";

  r = run_settings("Verbosity=0\n");
  EXPECT_FALSE(has(r.out, "Verbosity must be")) << "0 is quiet, not out of range";
  EXPECT_EQ(r.ms.verbosity, 0);
}

// A number key whose value is no plain decimal number in range warns,
// naming the key, the text and the value taken; a number followed by a
// blank and a comment is plain.
TEST(ReadSettings, ValuesThatAreNoPlainNumbersWarn)
{
  const struct {
    const char *line;
    const char *warning; // "" for none
    uint32_t mystuff_t::*field;
    uint32_t value;
  } cases[] = {
      {"NumStreams=3x\n",
       "WARNING: NumStreams=3x in \"korvex.ini\" is not a plain decimal number in range, "
       "taking it as 3\n",
       &mystuff_t::num_streams, 3},
      {"NumStreams=0x5\n",
       "WARNING: NumStreams=0x5 in \"korvex.ini\" is not a plain decimal number in range, "
       "taking it as 0\n",
       &mystuff_t::num_streams, 1},
      {"NumStreams=2.5\n",
       "WARNING: NumStreams=2.5 in \"korvex.ini\" is not a plain decimal number in range, "
       "taking it as 2\n",
       &mystuff_t::num_streams, 2},
      {"NumStreams=1e30\n",
       "WARNING: NumStreams=1e30 in \"korvex.ini\" is not a plain decimal number in "
       "range, taking it as 1\n",
       &mystuff_t::num_streams, 1},
      {"Checkpoints=99999999999\n",
       "WARNING: Checkpoints=99999999999 in \"korvex.ini\" is not a plain decimal "
       "number in range, taking it as 2147483647\n",
       &mystuff_t::checkpoints, 2147483647},
      {"NumStreams=4\r\n", "", &mystuff_t::num_streams, 4},
      {"NumStreams= 5 # five blocks\n", "", &mystuff_t::num_streams, 5},
      {"NumStreams=-2\n", "", &mystuff_t::num_streams, 1},
      {"NumStreams=+6\n", "", &mystuff_t::num_streams, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    settings_run r = run_settings((std::string("Verbosity=1\n") + c.line).c_str());
    if (c.warning[0] != '\0')
      EXPECT_TRUE(has(r.out, c.warning)) << r.out;
    else
      EXPECT_FALSE(has(r.out, "not a plain decimal number")) << r.out;
    EXPECT_EQ(r.ms.*c.field, c.value);
  }

  settings_run r = run_settings("SieveCPUMask=0x5\n");
  EXPECT_TRUE(has(r.out, "WARNING: SieveCPUMask=0x5 in \"korvex.ini\" is not a plain decimal number in range, "
                         "taking it as 0\n"))
      << r.out;
  r = run_settings("SieveCPUMask=-1\n");
  EXPECT_TRUE(has(r.out, "WARNING: SieveCPUMask=-1 in")) << "a negative mask wraps" << r.out;
  r = run_settings("SieveCPUMask=5\n");
  EXPECT_FALSE(has(r.out, "not a plain decimal number")) << r.out;
  EXPECT_EQ(r.ms.cpu_mask, 5u);
}

// One key at a time: the warning printed (empty: none) and the resulting field.
struct key_case {
  // field is a pointer to member, so one table can name a different field of the record in each
  // row. It is nullptr where a row checks the printed line only, as the SieveCPUMask row does.
  const char *content;
  const char *warning;        // expected warning text, "" for none
  const char *line;           // expected block line, "" to skip
  uint32_t mystuff_t::*field; // unsigned field checked, or nullptr
  uint32_t value;
  const char *fault;
};

const key_case KEY_CASES[] = {
    {"SievePrimesMin=1000000\n",
     "WARNING: SievePrimesMin must be between 256 and 999999, using default value (5000)\n",
     "  SievePrimesMin            5000\n", &mystuff_t::sieve_primes_min, 5000,
     "SievePrimesMin 1000000 accepted"},
    {"SievePrimesMin=255\n",
     "WARNING: SievePrimesMin must be between 256 and 999999, using default value (5000)\n", "",
     &mystuff_t::sieve_primes_min, 5000, "lower bound of SievePrimesMin off by one"},
    {"SievePrimesMin=256\n", "", "", &mystuff_t::sieve_primes_min, 256, "SievePrimesMin 256 rejected"},
    {"SievePrimesMax=1000000\nSievePrimesAdjust=1\n", "", "  SievePrimesMax            1000000\n",
     &mystuff_t::sieve_primes_max, 1000000, "SievePrimesMax 1000000 rejected"},
    {"SievePrimesMax=1000001\nSievePrimesAdjust=1\n",
     "WARNING: SievePrimesMax must be between SievePrimesMin(5000) and 1000000, using default value (200000)\n",
     "", &mystuff_t::sieve_primes_max, 200000, "SievePrimesMax above 1000000 accepted"},
    {"SievePrimesMin=9000\nSievePrimesMax=8000\nSievePrimesAdjust=1\n",
     "WARNING: SievePrimesMax must be between SievePrimesMin(9000) and 1000000, using default value (200000)\n",
     "", &mystuff_t::sieve_primes_max, 200000, "SievePrimesMax below SievePrimesMin accepted"},
    {"SievePrimes=-1\nSievePrimesMax=200000\n",
     "WARNING: Read SievePrimes=-1 from inifile, using max value (200000)\n",
     "  SievePrimes               200000\n", &mystuff_t::sieve_primes, 200000,
     "negative SievePrimes compared signed (gives the minimum)"},
    {"SievePrimes=100\n", "WARNING: Read SievePrimes=100 from inifile, using min value (5000)\n", "",
     &mystuff_t::sieve_primes, 5000, "SievePrimes below the minimum accepted"},
    {"SievePrimes=300000\n", "WARNING: Read SievePrimes=300000 from inifile, using max value (200000)\n", "",
     &mystuff_t::sieve_primes, 200000, "SievePrimes above the maximum accepted"},
    {"SievePrimes=60000\nSievePrimesAdjust=0\n", "", "  SievePrimesMax            200000\n",
     &mystuff_t::sieve_primes_max, 60000, "SievePrimesAdjust 0 leaves SievePrimesMax unpinned"},
    {"SievePrimes=60000\nSievePrimesAdjust=1\n", "", "", &mystuff_t::sieve_primes_max, 200000,
     "SievePrimesAdjust 1 pins SievePrimesMax"},
    {"SievePrimesAdjust=2\n", "WARNING: SievePrimesAdjust must be 0 or 1, using default value (0)\n",
     "  SievePrimesAdjust         0\n", &mystuff_t::sieve_primes_max, 25000, "SievePrimesAdjust 2 accepted"},
    {"NumStreams=0\n", "WARNING: Read NumStreams=0 from inifile, using min value (1)\n",
     "  NumStreams                1\n", &mystuff_t::num_streams, 1, "zero streams accepted"},
    {"NumStreams=11\n", "WARNING: Read NumStreams=11 from inifile, using max value (10)\n", "",
     &mystuff_t::num_streams, 10, "more streams than the record holds (overrun)"},
    {"NumStreams=99999999999\n", "WARNING: Read NumStreams=2147483647 from inifile, using max value (10)\n", "",
     &mystuff_t::num_streams, 10, "huge stream count wraps to a small or negative one"},
    {"GridSize=0\n", "", "  GridSize                  0\n", &mystuff_t::threads_per_grid_limit, 131072,
     "GridSize 0 mapped wrongly"},
    {"GridSize=4\n", "", "", &mystuff_t::threads_per_grid_limit, 2097152, "GridSize 4 mapped wrongly"},
    {"GridSize=5\n", "WARNING: Read GridSize=5 from inifile, using max value (4)\n",
     "  GridSize                  4\n", &mystuff_t::threads_per_grid_limit, 2097152,
     "GridSize above 4 shifts too far"},
    {"GridSize=-1\n", "WARNING: Read GridSize=-1 from inifile, using min value (0)\n", "",
     &mystuff_t::threads_per_grid_limit, 131072, "negative GridSize shifts by a negative count"},
    {"Checkpoints=5\nCheckpointDelay=10\n", "", "  CheckpointDelay           ignored as Checkpoints > 1\n",
     &mystuff_t::checkpoint_delay, 300, "CheckpointDelay read although Checkpoints > 1"},
    {"Checkpoints=5\n", "", "  Checkpoints               every 5 classes\n", &mystuff_t::checkpoints, 5,
     "Checkpoints N lost"},
    {"Checkpoints=-2\n", "WARNING: Checkpoints must be 0 (disabled) or greater, enabled by default\n",
     "  Checkpoints               enabled\n", &mystuff_t::checkpoints, 1, "negative Checkpoints accepted"},
    {"CheckpointDelay=3601\n", "WARNING: Maximum value for CheckpointDelay is 3600s\n",
     "  CheckpointDelay           3600s\n", &mystuff_t::checkpoint_delay, 3600, "CheckpointDelay above 3600"},
    {"CheckpointDelay=-1\n", "WARNING: Minimum value for CheckpointDelay is 0s\n",
     "  CheckpointDelay           0s\n", &mystuff_t::checkpoint_delay, 0,
     "negative CheckpointDelay wraps to a huge delay"},
    {"StopAfterFactor=3\n", "WARNING: StopAfterFactor must be 0, 1 or 2, set to 1 by default\n",
     "  StopAfterFactor           bitlevel\n", &mystuff_t::stop_after_factor, 1, "StopAfterFactor 3 accepted"},
    {"StopAfterFactor=0\n", "", "  StopAfterFactor           disabled\n", &mystuff_t::stop_after_factor, 0,
     "StopAfterFactor 0 lost"},
    {"VectorSize=16\n", "", "  VectorSize                16\n", &mystuff_t::vector_size, 16,
     "VectorSize 16 rejected"},
    {"VectorSize=3\n", "", "", &mystuff_t::vector_size, 3, "VectorSize 3 rejected"},
    {"VectorSize=5\n", "WARNING: VectorSize must be one of 1, 2, 3, 4, 8 or 16, set to 4 by default\n",
     "  VectorSize                4\n", &mystuff_t::vector_size, 4, "VectorSize 5 accepted"},
    {"SieveCPUMask=18446744073709551615\n", "", "  SieveCPUMask              -1\n", nullptr, 0,
     "mask not shown as a signed number"},
    {"SieveThreads=0\n", "", "  SieveThreads              automatic\n", &mystuff_t::sieve_threads, 0,
     "SieveThreads 0 not shown as the automatic count"},
    {"SieveThreads=64\n", "", "  SieveThreads              64\n", &mystuff_t::sieve_threads, 64,
     "SieveThreads 64 refused"},
    {"SieveThreads=65\n", "WARNING: Read SieveThreads=65 from inifile, using max value (64)\n",
     "  SieveThreads              64\n", &mystuff_t::sieve_threads, 64,
     "more sieve threads than the sieve starts"},
    {"SieveThreads=-1\n", "WARNING: Read SieveThreads=-1 from inifile, using min value (0)\n",
     "  SieveThreads              automatic\n", &mystuff_t::sieve_threads, 0,
     "negative SieveThreads wraps to a huge count"},
};

TEST(ReadSettings, KeyTable)
{
  for (const key_case &c : KEY_CASES) {
    SCOPED_TRACE(c.fault);
    // The leading Verbosity=1 fixes the level at which the block is printed, so the expected block
    // lines do not depend on the default verbosity.
    settings_run r = run_settings((std::string("Verbosity=1\n") + c.content).c_str());
    if (c.warning[0] != '\0') {
      EXPECT_TRUE(has(r.out, c.warning)) << r.out;
    } else {
      // Only the warnings of keys the file does not hold may appear.
      EXPECT_FALSE(has(r.out, "must be")) << r.out;
      // A missing key is reported as "Cannot read", which this text does not match; it finds the
      // warnings for values moved to a limit.
      EXPECT_FALSE(has(r.out, "WARNING: Read")) << r.out;
      // Covers the Maximum and Minimum warnings of CheckpointDelay by their first letter.
      EXPECT_FALSE(has(r.out, "WARNING: M")) << r.out;
    }
    if (c.line[0] != '\0') {
      EXPECT_TRUE(has(r.out, c.line)) << r.out;
    }
    // Applying a null pointer to member is undefined behaviour, so rows without a field must skip
    // the comparison.
    if (c.field != nullptr) {
      EXPECT_EQ(r.ms.*c.field, c.value);
    }
  }
}

// Flags that accept only 0 or 1 fall back with their warning.
struct flag_case {
  const char *content;
  const char *warning;
  int32_t mystuff_t::*field;
  int32_t value;
};

// A bad flag takes its default and is neither clamped nor read as true: Stages=2 and JSONResults=3
// give 1 since that is their default, SieveOnGPU=2 gives 0. A new flag of this kind needs a row
// with a value whose clamped result differs from the default, where there is one.
const flag_case FLAG_CASES[] = {
    {"SieveOnGPU=2\n", "WARNING: SieveOnGPU must be 0 or 1, set to 0 by default\n", &mystuff_t::sieve_on_gpu, 0},
    {"Stages=2\n", "WARNING: Stages must be 0 or 1, enabled by default\n", &mystuff_t::stages, 1},
    {"PrintMode=-1\n", "WARNING: PrintMode must be 0 or 1, set to 0 by default\n", &mystuff_t::print_mode, 0},
    {"TimeStampInResults=7\n", "WARNING: TimeStampInResults must be 0 or 1, set to 0 by default\n",
     &mystuff_t::time_stamp_in_results, 0},
    {"SmallExp=9\n", "WARNING: SmallExp must be 0 or 1, set to 0 by default\n", &mystuff_t::small_exp, 0},
    {"JSONResults=3\n", "WARNING: JSONResults must be 0 or 1, set to 1 by default\n", &mystuff_t::json_results,
     1},
};

TEST(ReadSettings, FlagTable)
{
  for (const flag_case &c : FLAG_CASES) {
    SCOPED_TRACE(c.content);
    settings_run r = run_settings(c.content);
    // These files hold one key each, so the output is full of warnings about the others; the
    // search looks just for the one that belongs to the row.
    EXPECT_TRUE(has(r.out, c.warning)) << r.out;
    EXPECT_EQ(r.ms.*c.field, c.value);
  }
}

// Missing TimeStampInResults, V5UserID, ComputerID, OCLCompileOptions and
// the JSON keys give no warning; a missing OCLCompileOptions no line.
TEST(ReadSettings, SilentKeys)
{
  settings_run r = run_settings("");
  const char *const silent[] = {"TimeStampInResults from", "V5UserID from", "ComputerID from",
                                "OCLCompileOptions",       "JSON",          "Additional compile options"};
  // Each name is joined to the common start of the missing-key warning. JSON is a prefix and so
  // covers both JSONResults and JSONResultsFile.
  for (const char *s : silent) EXPECT_FALSE(has(r.out, std::string("WARNING: Cannot read ") + s)) << s;
  EXPECT_FALSE(has(r.out, "Additional compile options"));
}

// shown is the name expected in the block, which differs from value when the setting is refused
// and AUTO takes its place.
struct gpu_type_case {
  const char *value;
  int32_t type;
  const char *shown;
  bool warns;
};

// The number is the type code stored in the record. A name has to match completely, in letter case
// and length, and anything else falls back to AUTO with a warning.
const gpu_type_case GPU_TYPE_CASES[] = {
    {"AUTO", 0, "AUTO", false},     {"VLIW4", 1, "VLIW4", false},
    {"VLIW5", 2, "VLIW5", false},   {"GCN", 3, "GCN", false},
    {"CPU", 4, "CPU", false},       {"APU", 5, "APU", false},
    {"NVIDIA", 6, "NVIDIA", false}, {"INTEL", 7, "INTEL", false},
    {"gcn", 0, "AUTO", true},     // compared without regard to case
    {"UNKNOWN", 0, "AUTO", true}, // type 8 must not be selectable
    {"GCN ", 0, "AUTO", true},    // trailing blank ignored
    {"GC", 0, "AUTO", true},      // prefix match
};

TEST(ReadSettings, GpuTypeTable)
{
  for (const gpu_type_case &c : GPU_TYPE_CASES) {
    SCOPED_TRACE(c.value);
    // The CR LF end is deliberate: a carriage return left in the value would make even GCN an
    // unknown name.
    settings_run r = run_settings((std::string("GPUType=") + c.value + "\r\n").c_str());
    EXPECT_EQ(r.ms.gpu_type, c.type);
    EXPECT_TRUE(has(r.out, std::string("  GPUType                   ") + c.shown + "\n")) << r.out;
    // The refused value is quoted as read, so for the row with a trailing blank the blank must
    // appear inside the quotes.
    std::string warning = std::string("WARNING: Unknown setting \"") + c.value +
                          "\" for GPUType, using default (AUTO)\n";
    // Compares in both directions: an unknown name must warn, and a known one must not.
    EXPECT_EQ(has(r.out, warning), c.warns) << r.out;
  }
}

// The device-sieve branch: its own keys and limits, host-sieve keys unread.
struct gpu_sieve_case {
  // primes, size and process are the values expected in the record after limits and conversion to
  // bits, not the numbers written in the file.
  const char *content;
  std::vector<const char *> lines; // warnings and block lines, in order
  uint32_t primes, size, process;
  const char *fault;
};

// The process size is first rounded down to a multiple of 8 and then checked against 8 to 32. So
// 20 becomes 16, while 7 becomes 0 and is then raised to 8, with a warning for each step. Rounding
// goes towards minus infinity: -5 becomes -8, not 0. Conversion to bits comes last: 32 * 1024 =
// 32768 for the process size, 128 * 1048576 = 134217728 for the sieve size.
const std::vector<gpu_sieve_case> GPU_SIEVE_CASES = {
    {"",
     {"WARNING: Cannot read GPUSievePrimes from inifile, using default value (82486)\n",
      "  GPUSievePrimes            82486\n",
      "WARNING: Cannot read GPUSieveSize from inifile, using default value (64)\n",
      "  GPUSieveSize              64Mi bits\n",
      "WARNING: Cannot read GPUSieveProcessSize from inifile, using default value (16)\n",
      "  GPUSieveProcessSize       16Ki bits\n"},
     82486,
     67108864,
     16384,
     "device-sieve defaults"},
    {"GPUSieveProcessSize=20\n",
     {"WARNING: GPUSieveProcessSize must be a multiple of 8\n",
      "         --> changed GPUSieveProcessSize to 16\n", "  GPUSieveProcessSize       16Ki bits\n"},
     82486,
     67108864,
     16384,
     "process size not rounded down to a multiple of 8"},
    {"GPUSieveProcessSize=7\n",
     {"WARNING: GPUSieveProcessSize must be a multiple of 8\n",
      "         --> changed GPUSieveProcessSize to 0\n",
      "WARNING: Read GPUSieveProcessSize=0 from inifile, using min value (8)\n",
      "  GPUSieveProcessSize       8Ki bits\n"},
     82486,
     67108864,
     8192,
     "rounded process size not checked against the minimum"},
    {"GPUSieveProcessSize=-5\n",
     {"         --> changed GPUSieveProcessSize to -8\n",
      "WARNING: Read GPUSieveProcessSize=-8 from inifile, using min value (8)\n"},
     82486,
     67108864,
     8192,
     "negative process size rounded towards zero"},
    {"GPUSieveProcessSize=40\n",
     {"WARNING: Read GPUSieveProcessSize=40 from inifile, using max value (32)\n",
      "  GPUSieveProcessSize       32Ki bits\n"},
     82486,
     67108864,
     32768,
     "process size above 32 accepted"},
    {"GPUSievePrimes=2000000\nGPUSieveSize=200\n",
     {"WARNING: Read GPUSievePrimes=2000000 from inifile, using max value (1075000)\n",
      "WARNING: Read GPUSieveSize=200 from inifile, using max value (128)\n",
      "  GPUSieveSize              128Mi bits\n"},
     1075000,
     134217728,
     16384,
     "device-sieve maxima not applied"},
    {"GPUSievePrimes=53\nGPUSieveSize=3\n",
     {"WARNING: Read GPUSievePrimes=53 from inifile, using min value (54)\n",
      "WARNING: Read GPUSieveSize=3 from inifile, using min value (4)\n",
      "  GPUSieveSize              4Mi bits\n"},
     54,
     4194304,
     16384,
     "device-sieve minima not applied"},
};

TEST(ReadSettings, DeviceSieveTable)
{
  for (const gpu_sieve_case &c : GPU_SIEVE_CASES) {
    SCOPED_TRACE(c.fault);
    settings_run r = run_settings(
        (std::string("Verbosity=1\nSieveOnGPU=1\nNumStreams=5\nGridSize=0\nSievePrimes=9000\nSieveThreads=4\n") +
         c.content)
            .c_str());
    size_t at = 0;
    for (const char *line : c.lines) {
      size_t found = r.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << r.out;
      if (found != std::string::npos) at = found + std::strlen(line);
    }
    EXPECT_EQ(r.ms.sieve_on_gpu, 1);
    EXPECT_EQ(r.ms.gpu_sieve_primes, c.primes);
    EXPECT_EQ(r.ms.gpu_sieve_size, c.size);
    EXPECT_EQ(r.ms.gpu_sieve_processing_size, c.process);
    EXPECT_EQ(r.ms.num_streams, 1u);
    EXPECT_EQ(r.ms.threads_per_grid_limit, 2097152u);
    EXPECT_EQ(r.ms.sieve_primes, 0u);
    EXPECT_EQ(r.ms.sieve_primes_min, 0u);
    EXPECT_EQ(r.ms.sieve_primes_max, 0u);
    EXPECT_EQ(r.ms.sieve_size, 0u);
    EXPECT_FALSE(has(r.out, " SievePrimes")) << r.out;
    EXPECT_FALSE(has(r.out, "NumStreams")) << r.out;
    EXPECT_FALSE(has(r.out, "GridSize")) << r.out;
    EXPECT_FALSE(has(r.out, "SieveCPUMask")) << r.out;
    EXPECT_FALSE(has(r.out, "SieveThreads")) << r.out;
    EXPECT_EQ(r.ms.sieve_threads, 0u);
  }
}

// Text values are cut to their room and never reach the next field.
// A text too long for its field is an error that names the key (a cut
// file name would name another file); the fields are never overrun.
TEST(ReadSettings, LongTextsAreRefusedAndStayWithinTheirFields)
{
  // Each text is longer than its field can hold, so a single run must report nine errors; a reader
  // that stops at the first one fails the loop below.
  std::string content = "WorkFile=" + std::string(60, 'w') + "\nResultsFile=" + std::string(400, 'r') +
                        "\nV5UserID=" + std::string(70, 'u') + "\nComputerID=" + std::string(70, 'c') +
                        "\nProgressHeader=" + std::string(300, 'h') +
                        "\nProgressFormat=" + std::string(10000, 'f') +
                        "\nOCLCompileOptions=" + std::string(200, 'o') +
                        "\nJSONResultsFile=" + std::string(80, 'j') + "\nGPUType=" + std::string(90, 'g') + "\n";
  settings_run r = run_settings(content.c_str(), -1, "korvex.ini", 1);
  const struct {
    const char *key;
    // The longest accepted length, one less than the room because of the terminating NUL: 49 for a
    // room of 50.
    int chars;
  } keys[] = {{"WorkFile", 49},           {"ResultsFile", 49},     {"V5UserID", 49},
              {"ComputerID", 49},         {"ProgressHeader", 249}, {"ProgressFormat", 249},
              {"OCLCompileOptions", 149}, {"JSONResultsFile", 49}, {"GPUType", 49}};
  for (const auto &k : keys)
    EXPECT_TRUE(has(r.out, std::string("ERROR: the value of ") + k.key + " in \"korvex.ini\" is longer than " +
                               std::to_string(k.chars) + " characters\n"))
        << k.key << "\n"
        << r.out;
  // a value that just fits is no error
  EXPECT_EQ(run_settings(("WorkFile=" + std::string(49, 'w') + "\n").c_str()).result, 0);
  // r is still the record of the first, refused run; the run that just fits returned a record of
  // its own. The fields hold the cut texts although read_settings returned 1, so callers have to
  // look at the result before they use them.
  EXPECT_EQ(std::string(r.ms.work_file), std::string(49, 'w'));
  EXPECT_EQ(std::string(r.ms.results_file), std::string(49, 'r'));
  EXPECT_EQ(std::string(r.ms.v5_user_id), std::string(49, 'u'));
  EXPECT_EQ(std::string(r.ms.computer_id), std::string(49, 'c'));
  EXPECT_EQ(std::string(r.ms.progress_header), std::string(249, 'h'));
  EXPECT_EQ(std::string(r.ms.progress_format), std::string(249, 'f'));
  EXPECT_EQ(std::string(r.ms.ocl_compile_options), std::string(149, 'o'));
  EXPECT_EQ(std::string(r.ms.json_results_file), std::string(49, 'j'));
  EXPECT_STREQ(r.ms.ini_file, "korvex.ini"); // the field after work_file
  // From index 249 on, the terminator and whatever follows it must be zero, which an overlong copy
  // would break.
  for (size_t i = 249; i < sizeof(r.ms.progress_header); i++) EXPECT_EQ(r.ms.progress_header[i], '\0');
  // GPUType gets both messages: the error about its length and this one, which quotes the 49
  // characters that were kept. The type then stays AUTO.
  EXPECT_TRUE(has(r.out, "WARNING: Unknown setting \"" + std::string(49, 'g') + "\" for GPUType"));
  EXPECT_EQ(r.ms.gpu_type, 0);
}

// An empty text value counts as missing: the default and its warning.
TEST(ReadSettings, EmptyTextsAreMissing)
{
  // WorkFile ends in CR LF, so the carriage return has to be removed before the value is tested
  // for being empty; otherwise the file name would be a lone CR.
  settings_run r = run_settings("WorkFile=\r\nResultsFile=\nProgressFormat=\nV5UserID=\nGPUType=\n");
  EXPECT_STREQ(r.ms.work_file, "worktodo.txt");
  EXPECT_TRUE(has(r.out, "WARNING: Cannot read WorkFile from inifile, using default (worktodo.txt)\n"));
  EXPECT_STREQ(r.ms.results_file, "results.txt");
  EXPECT_STREQ(r.ms.progress_format, DEFAULT_FORMAT);
  EXPECT_TRUE(has(r.out, "WARNING, no ProgressFormat specified in inifile, using default\n"));
  // An empty user ID is shown as none, the same as a key that is not in the file.
  EXPECT_TRUE(has(r.out, "  V5UserID                  none\n"));
  EXPECT_TRUE(has(r.out, "WARNING: Cannot read GPUType from inifile, using default (AUTO)\n"));
}

// A second call on the same record (the diagnostic modes re-read settings)
// replaces the progress texts completely instead of leaving a tail behind.
TEST(ReadSettings, ProgressTextsClearedBeforeReading)
{
  // The 200 characters of the first read are the tail that a shorter text could leave behind.
  settings_run r = run_settings(("ProgressHeader=" + std::string(200, 'x') + "\n").c_str());
  config_write_file("korvex.ini", "ProgressHeader=short\n");
  // There is no mystuff_init between the two reads, so any clearing must be done by read_settings
  // itself.
  config_capture_stdout([&] { read_settings(&r.ms); });
  EXPECT_STREQ(r.ms.progress_header, "short");
  // EXPECT_STREQ stops at the first NUL and cannot see old characters behind it, so the bytes
  // after the five of "short" are checked one by one. ASSERT ends the test at the first leftover
  // byte instead of reporting each of them.
  for (size_t i = 5; i < sizeof(r.ms.progress_header); i++) ASSERT_EQ(r.ms.progress_header[i], '\0') << i;
}

} // namespace
