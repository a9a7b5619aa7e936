// Where a stage goes on from (tf_record_load), from checkpoint files laid
// out as fixtures: a class of more than ten factors (ten texts, the rest
// only counted), an append in flight, a list longer than 4 KiB, lists of an
// earlier build and lists that do not fit their record.
//
// A class with more than ten factors needs more than ten divisors of
// 2^p - 1; the fixtures take the composite exponent 360360, whose M(p) has
// many small prime factors (checked with GMP), as the loader only asks that
// each text divides 2^p - 1.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "driver/mystuff.h"
#include "engine/tf_record.h"
#include "support/capture_output.h"
#include "support/scratch_dir.h"

namespace {

const uint32_t P = 360360;
// Prime factors of 2^360360 - 1: each order of 2 divides 360360.
const std::vector<std::string> FACTORS = {"3", "5", "7", "11", "13", "17", "31", "41", "73", "127", "151"};

std::vector<std::string> first(size_t n)
{
  return std::vector<std::string>(FACTORS.begin(), FACTORS.begin() + n);
}

// n distinct divisors of 2^360360 - 1: products of distinct FACTORS (from
// the subsets of five and more, so that the texts are long).
std::vector<std::string> many(size_t n)
{
  std::vector<std::string> texts;
  for (uint32_t subset = 1; subset < (1u << FACTORS.size()) && texts.size() < n; ++subset) {
    if (__builtin_popcount(subset) < 5) continue;
    mpz_class q = 1;
    for (size_t i = 0; i < FACTORS.size(); ++i)
      if (subset & (1u << i)) q *= mpz_class(FACTORS[i]);
    texts.push_back(q.get_str());
  }
  return texts;
}

std::string joined(const std::vector<std::string> &texts)
{
  std::string s;
  for (const std::string &t : texts) s += (s.empty() ? "" : ",") + t;
  return s;
}

// "<text> <CRC>\n" as the checkpoint files carry it.
std::string with_crc(const std::string &text)
{
  char crc[16];
  std::snprintf(crc, sizeof crc, " %08X\n", checkpoint_crc(text.data(), text.size()));
  return text + crc;
}

std::string record(int cls, int factors)
{
  return with_crc("360360 68 69 4620 korvex 0.13: " + std::to_string(cls) + " " + std::to_string(factors));
}

// The stage form of the list; pending: "offset length crc " in a pending state.
std::string stage_list(int cls, int factors, char state, const std::vector<std::string> &texts,
                       const std::string &pending = "")
{
  return with_crc("360360 68 69 " + std::to_string(cls) + " " + std::to_string(factors) + " " + state + " " +
                  pending + "[" + joined(texts) + "]");
}

// The form of earlier builds: texts only.
std::string old_list(const std::vector<std::string> &texts)
{
  return with_crc("360360 68 69 [" + joined(texts) + "]");
}

// The lines of a class that an append in flight was to write.
const std::string EARLIER = "M360360 has a factor: 7 [TF:68:69:korvex 0.13 cl_mg62_4]\n";
const std::string CLASS_LINES = "M360360 has a factor: 151 [TF:68:69:korvex 0.13 cl_mg62_4]\n";

// "offset length crc " of CLASS_LINES appended behind EARLIER.
std::string class_lines_pending(void)
{
  char p[64];
  std::snprintf(p, sizeof p, "%zu %zu %08X ", EARLIER.size(), CLASS_LINES.size(),
                checkpoint_crc(CLASS_LINES.data(), CLASS_LINES.size()));
  return p;
}

mystuff_t stage_state(void)
{
  mystuff_t ms;
  mystuff_init(&ms);
  ms.exponent = P;
  ms.bit_min = 68;
  ms.bit_max = 69;
  ms.stage_bit_max = 69;
  std::strcpy(ms.results_file, "results.txt");
  return ms;
}

struct load_case {
  const char *why;
  std::string record, list, results; // file contents, "" for no file
  bool resumes;
  int32_t last_finished, factors;
  char state;
  std::vector<std::string> texts;
};

TEST(TfRecordLoad, FixtureTable)
{
  const std::vector<std::string> long_list = many(700);
  ASSERT_EQ(long_list.size(), 700u);
  ASSERT_GT(joined(long_list).size(), 4096u);
  for (const std::vector<std::string> *texts : {&FACTORS, &long_list})
    for (const std::string &f : *texts) {
      mpz_class r;
      mpz_class q(f);
      mpz_powm_ui(r.get_mpz_t(), mpz_class(2).get_mpz_t(), P, q.get_mpz_t());
      ASSERT_EQ(r, 1) << f << " does not divide 2^" << P << " - 1";
    }
  const load_case cases[] = {
      {"a class of 12 factors: the list names ten, the record counts 12", record(40, 12),
       stage_list(40, 12, CHECKPOINT_STAGE_RUNNING, first(10)), "", true, 40, 12, CHECKPOINT_STAGE_RUNNING,
       first(10)},
      {"twelve factors and another one: eleven texts", record(50, 13),
       stage_list(50, 13, CHECKPOINT_STAGE_RUNNING, first(11)), "", true, 50, 13, CHECKPOINT_STAGE_RUNNING,
       first(11)},
      {"the stage ended after such a class, its line written", record(4619, 12),
       stage_list(4619, 12, CHECKPOINT_STAGE_TEXT_WRITTEN, first(10)), "", true, 4619, 12,
       CHECKPOINT_STAGE_TEXT_WRITTEN, first(10)},
      {"the factor lines of class 45 reached the results file", record(40, 12),
       stage_list(45, 13, CHECKPOINT_STAGE_FACTORS_PENDING, first(11), class_lines_pending()),
       EARLIER + CLASS_LINES, true, 45, 13, CHECKPOINT_STAGE_RUNNING, first(11)},
      {"they did not: from the record, whose count holds the class of 12", record(40, 12),
       stage_list(45, 13, CHECKPOINT_STAGE_FACTORS_PENDING, first(11), class_lines_pending()), EARLIER, true, 40,
       12, CHECKPOINT_STAGE_RUNNING, first(11)},
      {"a list of 700 factors, longer than 4 KiB", record(3000, 700),
       stage_list(3000, 700, CHECKPOINT_STAGE_RUNNING, long_list), "", true, 3000, 700, CHECKPOINT_STAGE_RUNNING,
       long_list},
      {"a list of an earlier build that names every factor", record(40, 3), old_list(first(3)), "", true, 40, 3,
       CHECKPOINT_STAGE_RUNNING, first(3)},
      {"a list of an earlier build that names fewer than counted",
       record(40, 12),
       old_list(first(10)),
       "",
       false,
       -1,
       0,
       CHECKPOINT_STAGE_RUNNING,
       {}},
      {"a list that names more factors than it counts",
       record(40, 2),
       stage_list(40, 2, CHECKPOINT_STAGE_RUNNING, first(3)),
       "",
       false,
       -1,
       0,
       CHECKPOINT_STAGE_RUNNING,
       {}},
      {"a list behind its record",
       record(40, 12),
       stage_list(30, 1, CHECKPOINT_STAGE_RUNNING, first(1)),
       "",
       false,
       -1,
       0,
       CHECKPOINT_STAGE_RUNNING,
       {}},
      {"a count without a list", record(40, 12), "", "", false, -1, 0, CHECKPOINT_STAGE_RUNNING, {}},
  };
  for (const load_case &c : cases) {
    SCOPED_TRACE(c.why);
    scratch_dir dir;
    if (!c.record.empty()) scratch_write("M360360.ckp", c.record);
    if (!c.list.empty()) scratch_write("M360360.ckp.factors", c.list);
    if (!c.results.empty()) scratch_write("results.txt", c.results);
    const mystuff_t ms = stage_state();
    tf_record_state got;
    bool resumes = false;
    const captured_output out = capture_output([&] { resumes = tf_record_load(&ms, &got); });
    EXPECT_EQ(resumes, c.resumes) << out.out;
    EXPECT_EQ(got.last_finished, c.last_finished) << out.out;
    EXPECT_EQ(got.factors, c.factors) << out.out;
    EXPECT_EQ(got.state, c.state) << out.out;
    EXPECT_EQ(got.texts, c.texts) << out.out;
  }
}

} // namespace
