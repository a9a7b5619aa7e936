// The work loop against stand-ins for tf, the work file and the prime
// table: which stages run, which work-file updates follow each stage, and
// how interrupts, engine errors and work-file errors end the loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "driver/gpu_classify.h"
#include "driver/mystuff.h"
#include "driver/work_loop.h"
#include "engine/tf.h"
#include "sieve/sieve_setup.h"
#include "support/run_korvex.h"
#include "workfile/worktodo.h"

namespace {

// A stage tf was called for.
struct stage_call {
  uint32_t exponent;
  int32_t bit_min;
  // The upper level of this one stage, not of the assignment: for a 60-70 line the first entry
  // holds 64.
  int32_t stage_bit_max;
  bool operator==(const stage_call &o) const
  {
    return exponent == o.exponent && bit_min == o.bit_min && stage_bit_max == o.stage_bit_max;
  }
};

// A work-file update the loop asked for.
struct update_call {
  // A new_bit_min of 0 marks a removal; a value between bit_min and bit_max marks a rewrite of the
  // line.
  uint32_t exponent, bit_min, bit_max, new_bit_min;
  bool operator==(const update_call &o) const
  {
    return exponent == o.exponent && bit_min == o.bit_min && bit_max == o.bit_max &&
           new_bit_min == o.new_bit_min;
  }
};

// An empty id stands for a line without an identifier.
struct fake_line {
  uint32_t exponent, bit_min, bit_max;
  std::string id;
};

// The simulated work file and engine.
std::vector<fake_line> fake_work_file;
// One entry is taken from the front per call; once the queue is empty, calls look in
// fake_work_file.
std::deque<int> fake_get_results;    // forced get_next_assignment results
std::deque<int> fake_update_results; // forced update results (0: really update)
std::deque<int32_t> fake_tf_results; // tf results, 0 once empty
// Compared with the number of tf calls already recorded, which starts at 0, so -1 matches no call.
int fake_tf_quit_at = -1;            // tf call (from 0) that raises quit_requested
std::vector<stage_call> tf_calls;
std::vector<update_call> update_calls;
int get_calls = 0;
// The default lies far above the sieve depths used here, so nothing is capped until a test lowers
// it.
int32_t fake_primes_below = 1 << 30; // count_primes_below caps n at this

// Clears the simulated work file, the queues and the recorded calls between cases. It leaves the
// fixture's ms alone, so a test that loops over cases must set each ms field that differs from
// case to case.
void fake_reset()
{
  fake_work_file.clear();
  fake_get_results.clear();
  fake_update_results.clear();
  fake_tf_results.clear();
  fake_tf_quit_at = -1;
  tf_calls.clear();
  update_calls.clear();
  get_calls = 0;
  fake_primes_below = 1 << 30;
}

} // namespace

int32_t tf(mystuff_t *ms, int32_t cls, uint64_t k, int32_t kernel)
{
  EXPECT_EQ(cls, 0);
  EXPECT_EQ(k, 0u);
  EXPECT_EQ(kernel, 0);
  // Checked before the call is recorded, so the index counts from 0: with fake_tf_quit_at = 1 the
  // second call raises the request. The queued result is still returned, which lets a test combine
  // a request to quit with a stage that finished.
  if ((int)tf_calls.size() == fake_tf_quit_at) ms->quit_requested = 1;
  tf_calls.push_back({ms->exponent, ms->bit_min, ms->stage_bit_max});
  if (fake_tf_results.empty()) return 0;
  int32_t r = fake_tf_results.front();
  fake_tf_results.pop_front();
  return r;
}

// A null pointer skips nothing. Otherwise the lookup below passes over each line for which the
// function returns true, and leaves that line in the file.
bool (*workfile_skip_assignment)(uint32_t exponent, uint32_t bit_min, uint32_t bit_max) = nullptr;

int get_next_assignment_id(const char *, uint32_t *exponent, uint32_t *bit_min, uint32_t *bit_max, int32_t,
                           char *id, size_t room)
{
  // Counted before any result is chosen, so the last call, which finds no work, is included: one
  // assignment run to its end gives 2.
  ++get_calls;
  // A forced result returns without writing the output parameters, so the queued codes have to be
  // errors, not 0.
  if (!fake_get_results.empty()) {
    int r = fake_get_results.front();
    fake_get_results.pop_front();
    return r;
  }
  const fake_line *first = nullptr;
  for (const fake_line &l : fake_work_file) {
    if (workfile_skip_assignment != nullptr && workfile_skip_assignment(l.exponent, l.bit_min, l.bit_max))
      continue;
    first = &l;
    break;
  }
  // The code that the loop reports as "no valid assignment found".
  if (first == nullptr) return 2;
  const fake_line &l = *first;
  *exponent = l.exponent;
  *bit_min = l.bit_min;
  *bit_max = l.bit_max;
  // An empty id is written too, so the identifier of an earlier assignment cannot survive in the
  // caller's buffer. An id that is too long is cut to room - 1 characters.
  snprintf(id, room, "%s", l.id.c_str());
  return 0;
}

int clear_assignment(const char *, uint32_t exponent, uint32_t bit_min, uint32_t bit_max, uint32_t new_bit_min)
{
  // Recorded before a failure can be forced, so update_calls also holds the updates that failed.
  update_calls.push_back({exponent, bit_min, bit_max, new_bit_min});
  if (!fake_update_results.empty()) {
    int r = fake_update_results.front();
    fake_update_results.pop_front();
    // A queued 0 uses up its entry and goes on to the real update, so a failure can be placed
    // after several successful ones. A nonzero code returns with the line unchanged.
    if (r != 0) return r;
  }
  for (size_t i = 0; i < fake_work_file.size(); ++i) {
    fake_line &l = fake_work_file[i];
    // The current bit_min must match as well, so after a rewrite to 64-70 an update that still
    // names 60-70 finds nothing. With duplicate lines only the first is changed.
    if (l.exponent == exponent && l.bit_min == bit_min && l.bit_max == bit_max) {
      // Both comparisons are strict: a new_bit_min equal to either end, or outside the range,
      // removes the line.
      if (bit_min < new_bit_min && new_bit_min < bit_max)
        l.bit_min = new_bit_min;
      else
        fake_work_file.erase(fake_work_file.begin() + (long)i);
      return 0;
    }
  }
  // The code that the loop reports as "assignment not found".
  return 5;
}

// The exponent is ignored; the result is the smaller of n and fake_primes_below, so a test picks
// the count directly without a prime table.
int32_t count_primes_below(uint32_t, int32_t n) { return n < fake_primes_below ? n : fake_primes_below; }

namespace {

// Holds the state for one loop under test. SetUp runs once per test, not once per run, so what a
// run changes in ms is still there for the next run in the same test.
class WorkLoop : public testing::Test {
 protected:
  mystuff_t ms;
  void SetUp() override
  {
    fake_reset();
    // Must come before the assignments below, which then hold whatever defaults it sets.
    mystuff_init(&ms);
    strcpy(ms.work_file, "worktodo.txt");
    // Keeps the output short; the error lines that the tests look for are expected even at this
    // level.
    ms.verbosity = 0;
    ms.stages = 1;
    ms.stop_after_factor = 0;
    ms.sieve_primes = 25000;
    ms.sieve_primes_min = 5000;
    ms.sieve_primes_max = 200000;
  }
  // Runs the loop, returning its exit code; its output lands in out.
  int run(int use_work_file)
  {
    // Each capture has to be closed before the next one starts. out is replaced by every run, so
    // counts taken from it cover the latest run alone.
    testing::internal::CaptureStdout();
    int code = work_loop(&ms, use_work_file);
    out = testing::internal::GetCapturedStdout();
    return code;
  }
  std::string out;
};

// The first stage 60-66 of the k limit has no kernel that spans 2^64, so it
// is cut to 60-64; the levels after it run one at a time.
const std::vector<stage_call> STAGES_60_70 = {{60000011, 60, 64}, {60000011, 64, 65}, {60000011, 65, 66},
                                              {60000011, 66, 67}, {60000011, 67, 68}, {60000011, 68, 69},
                                              {60000011, 69, 70}};

TEST_F(WorkLoop, TfAssignmentRunsAllStagesWithoutTheWorkFile)
{
  // A valid line that must stay unused: if the loop read the file, 66362159 would turn up in
  // tf_calls.
  fake_work_file = {{66362159, 68, 69, ""}};
  work_loop_set_tf_assignment(60000011, 60, 70);
  strcpy(ms.assignment_id, "left over");
  EXPECT_EQ(run(0), 0);
  EXPECT_EQ(tf_calls, STAGES_60_70);
  EXPECT_EQ(get_calls, 0) << "-tf must not read the work file";
  EXPECT_TRUE(update_calls.empty()) << "-tf must not change the work file";
  EXPECT_STREQ(ms.assignment_id, "") << "a -tf assignment has no identifier";
  EXPECT_EQ(ms.assignment_in_work_file, 0) << "its result lines must not look for a work-file line";
}

TEST_F(WorkLoop, WorkFileLineRewrittenAfterEachStageAndRemovedAfterTheLast)
{
  fake_work_file = {{60000011, 60, 70, ""}};
  EXPECT_EQ(run(1), 0);
  EXPECT_EQ(tf_calls, STAGES_60_70);
  // Each update names the bit_min left by the one before it, while bit_max stays at 70. The last
  // passes 0 because no level is left.
  const std::vector<update_call> expected = {
      {60000011, 60, 70, 64}, {60000011, 64, 70, 65}, {60000011, 65, 70, 66}, {60000011, 66, 70, 67},
      {60000011, 67, 70, 68}, {60000011, 68, 70, 69}, {60000011, 69, 70, 0}};
  EXPECT_EQ(update_calls, expected);
  EXPECT_TRUE(fake_work_file.empty());
  // The loop asks again and ends on the empty work file.
  EXPECT_EQ(get_calls, 2);
  EXPECT_TRUE(has_line(out, "ERROR: get_next_assignment(): no valid assignment found in \"worktodo.txt\""));
}

TEST_F(WorkLoop, AssignmentsFollowEachOtherWithTheirIdentifiers)
{
  // For 65-67 the k values run from about 0.307e12 to 1.230e12, a span of 0.922e12, which is under
  // the limit of 1.155e12, so both levels fit in one stage. The third lookup finds the file empty.
  fake_work_file = {{66362159, 68, 69, "0123456789ABCDEF0123456789ABCDEF"}, {60000011, 65, 67, ""}};
  EXPECT_EQ(run(1), 0);
  const std::vector<stage_call> expected = {{66362159, 68, 69}, {60000011, 65, 67}};
  EXPECT_EQ(tf_calls, expected) << "65-67 stays within the first-stage k limit: one stage";
  EXPECT_EQ(get_calls, 3);
  EXPECT_STREQ(ms.assignment_id, "") << "identifier of the second line (none)";
}

TEST_F(WorkLoop, IdentifierCopied)
{
  fake_work_file = {{66362159, 68, 69, "0123456789ABCDEF0123456789ABCDEF"}};
  fake_tf_quit_at = 0; // stop after the first assignment
  EXPECT_EQ(run(1), 0);
  // Still set after the run because no second assignment was fetched to overwrite it.
  EXPECT_STREQ(ms.assignment_id, "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(ms.assignment_in_work_file, 1);
}

TEST_F(WorkLoop, StagesZeroIsOneStage)
{
  // The k limit plays no part in this mode: 64-70 is far above it and still runs as one stage. The
  // cut at 64 comes from the kernels.
  ms.stages = 0;
  fake_work_file = {{60000011, 60, 70, ""}};
  EXPECT_EQ(run(1), 0);
  // One stage as far as a kernel spans it: 60-64, then the rest at once.
  const std::vector<stage_call> expected = {{60000011, 60, 64}, {60000011, 64, 70}};
  EXPECT_EQ(tf_calls, expected);
  const std::vector<update_call> updates = {{60000011, 60, 70, 64}, {60000011, 64, 70, 0}};
  EXPECT_EQ(update_calls, updates);
}

TEST_F(WorkLoop, StopAfterFactor)
{
  const struct {
    uint32_t stop_after_factor;
    size_t stages_run;
    const char *why;
  } cases[] = {
      {0, 7, "0: all stages run after a factor"},
      {1, 2, "1: the line is removed after the stage with the factor"},
      {2, 2, "2: the same at the work-loop level"},
  };
  for (const auto &c : cases) {
    fake_reset();
    ms.stop_after_factor = c.stop_after_factor;
    fake_work_file = {{60000011, 60, 70, ""}};
    // The tf result 1 counts as a factor found. Stages after the second take 0 from the empty
    // queue, so with stop_after_factor 0 the run goes on through all seven.
    fake_tf_results = {0, 1}; // a factor in stage 64-65
    EXPECT_EQ(run(1), 0) << c.why;
    EXPECT_EQ(tf_calls.size(), c.stages_run) << c.why;
    EXPECT_TRUE(fake_work_file.empty()) << c.why;
    if (c.stop_after_factor != 0) {
      ASSERT_EQ(update_calls.size(), 2u) << c.why;
      // Levels 65 to 70 have not been run, yet new_bit_min is 0, so the whole line goes.
      EXPECT_EQ(update_calls[1], (update_call{60000011, 64, 70, 0})) << c.why;
    }
  }
}

TEST_F(WorkLoop, InterruptedStageLeavesTheLineAsItWas)
{
  fake_work_file = {{60000011, 60, 70, ""}};
  fake_tf_results = {0, (int32_t)STATUS_SIGNAL_EXIT};
  ms.quit_requested = 0;
  // The second call both raises the request and returns STATUS_SIGNAL_EXIT, so stage 64-65 counts
  // as unfinished.
  fake_tf_quit_at = 1;
  EXPECT_EQ(run(1), 0);
  EXPECT_EQ(tf_calls.size(), 2u);
  const std::vector<update_call> expected = {{60000011, 60, 70, 64}};
  EXPECT_EQ(update_calls, expected) << "only the finished first stage is recorded";
  EXPECT_EQ(get_calls, 1);
  EXPECT_EQ(ms.bit_min, 64) << "bit_min stays at the interrupted stage";
}

TEST_F(WorkLoop, InterruptDuringTheLastClassOfAStage)
{
  // tf finished its stage although quit was requested during it: the stage
  // is recorded, then the loop stops before the next stage.
  fake_work_file = {{60000011, 60, 70, ""}, {66362159, 68, 69, ""}};
  // With no queued result tf returns 0, so unlike an interrupted stage this one is complete and
  // its update must be made.
  fake_tf_quit_at = 0;
  EXPECT_EQ(run(1), 0);
  EXPECT_EQ(tf_calls.size(), 1u);
  EXPECT_EQ(update_calls.size(), 1u);
  EXPECT_EQ(get_calls, 1);
}

TEST_F(WorkLoop, UnsavedResultEndsWithExitCodeSixAndKeepsTheLine)
{
  fake_work_file = {{60000011, 60, 70, ""}, {66362159, 68, 69, ""}};
  // No quit is requested here; the status alone has to end the loop, before the second line is
  // fetched.
  fake_tf_results = {0, (int32_t)STATUS_RESULTS_FAILED};
  EXPECT_EQ(run(1), 6);
  EXPECT_EQ(tf_calls.size(), 2u);
  const std::vector<update_call> expected = {{60000011, 60, 70, 64}};
  EXPECT_EQ(update_calls, expected) << "the stage whose lines are not saved is not recorded";
}

TEST_F(WorkLoop, InternalErrorEndsWithExitCodeFive)
{
  fake_work_file = {{60000011, 60, 70, ""}};
  fake_tf_results = {(int32_t)STATUS_INTERNAL_ERROR};
  EXPECT_EQ(run(1), 5);
  EXPECT_EQ(tf_calls.size(), 1u);
  EXPECT_TRUE(update_calls.empty()) << "no stage finished";

  // The same error in a later stage and without a work file: the first stage succeeds, the second
  // fails, so tf is called twice.
  fake_reset();
  fake_tf_results = {0, (int32_t)STATUS_INTERNAL_ERROR};
  work_loop_set_tf_assignment(60000011, 60, 70);
  EXPECT_EQ(run(0), 5);
  EXPECT_EQ(tf_calls.size(), 2u);
}

TEST_F(WorkLoop, GetNextAssignmentErrors)
{
  const struct {
    int code;
    const char *line;
  } cases[] = {
      {1, "ERROR: get_next_assignment(): can't open \"worktodo.txt\""},
      {2, "ERROR: get_next_assignment(): no valid assignment found in \"worktodo.txt\""},
      {7, "ERROR: get_next_assignment(): Unknown error (7)"},
  };
  for (const auto &c : cases) {
    fake_reset();
    // Codes 1 and 2 have messages of their own; 7 stands for a code the loop does not know. None
    // of them changes the exit code from 0.
    fake_get_results = {c.code};
    EXPECT_EQ(run(1), 0) << c.code;
    EXPECT_TRUE(has_line(out, c.line)) << out;
    EXPECT_TRUE(tf_calls.empty());
  }
}

TEST_F(WorkLoop, UpdateErrorsAreReportedAndTheAssignmentFinishes)
{
  // A new work file that could not be written stops korvex with exit code
  // 6; a work file or line that is gone ends the loop.
  const struct {
    int code;
    const char *line;
    int exit_code;
  } cases[] = {
      {3, "ERROR: clear_assignment() / modify_assignment(): can't open \"worktodo.txt\"", 0},
      {4, "ERROR: clear_assignment() / modify_assignment(): can't open \"__worktodo__.tmp\"", 6},
      {5, "ERROR: clear_assignment() / modify_assignment(): assignment not found in \"worktodo.txt\"", 0},
      {6, "ERROR: clear_assignment() / modify_assignment(): can't rename workfiles", 6},
      {9, "ERROR: clear_assignment() / modify_assignment(): Unknown error (9)", 6},
  };
  for (const auto &c : cases) {
    fake_reset();
    fake_work_file = {{60000011, 60, 70, ""}, {66362159, 68, 69, ""}};
    fake_update_results = {0, 0, 0, 0, 0, 0, c.code}; // the last update fails
    EXPECT_EQ(run(1), c.exit_code) << c.code;
    EXPECT_TRUE(has_line(out, c.line)) << out;
    EXPECT_EQ(tf_calls.size(), 7u) << c.code;
    EXPECT_EQ(get_calls, 1) << "the loop ends after an assignment whose last update failed";
  }

  // A failed update in the middle ends the loop right after that stage:
  // its checkpoint stays, so the next start writes no line of it again,
  // and a later stage would replace that checkpoint.
  fake_reset();
  fake_work_file = {{60000011, 60, 70, ""}};
  fake_update_results = {6};
  EXPECT_EQ(run(1), 6);
  EXPECT_EQ(tf_calls.size(), 1u);
  EXPECT_EQ(update_calls.size(), 1u);
}

// Stages no kernel spans are cut, with both sieves and both stage modes;
// each cut stage is recorded in the work file on its own.
TEST_F(WorkLoop, StagesCutToWhatOneKernelSpans)
{
  // The sieve, the stage mode and the device type are set in every case, because fake_reset does
  // not restore them.
  const struct {
    int32_t sieve_on_gpu, stages, gpu_type;
    uint32_t exponent, bit_min, bit_max;
    std::vector<stage_call> runs;
    const char *why;
  } cases[] = {
      {0,
       1,
       GPU_CPU,
       4106443513u,
       62,
       66,
       {{4106443513u, 62, 64}, {4106443513u, 64, 65}, {4106443513u, 65, 66}},
       "first stage 62-66 within the k limit crosses 2^64"},
      {0,
       0,
       GPU_GCN,
       4106443513u,
       63,
       65,
       {{4106443513u, 63, 64}, {4106443513u, 64, 65}},
       "Stages=0 across 2^64"},
      {1,
       0,
       GPU_CPU,
       4106443513u,
       62,
       66,
       {{4106443513u, 62, 66}},
       "the multi-level device-sieve kernels span 2^64 whole"},
      {0,
       0,
       GPU_NVIDIA,
       4106443513u,
       70,
       84,
       {{4106443513u, 70, 79},
        {4106443513u, 79, 80},
        {4106443513u, 80, 81},
        {4106443513u, 81, 82},
        {4106443513u, 82, 83},
        {4106443513u, 83, 84}},
       "above 2^79 only single-level kernels are left"},
      {1, 0, GPU_GCN, 60009109u, 30, 58, {{60009109u, 30, 58}}, "device sieve below 2^58 in one stage"},
  };
  for (const auto &c : cases) {
    fake_reset();
    ms.sieve_on_gpu = c.sieve_on_gpu;
    ms.stages = c.stages;
    ms.gpu_type = c.gpu_type;
    fake_work_file = {{c.exponent, c.bit_min, c.bit_max, ""}};
    EXPECT_EQ(run(1), 0) << c.why;
    EXPECT_EQ(tf_calls, c.runs) << c.why;
    ASSERT_EQ(update_calls.size(), c.runs.size()) << c.why;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      // The expected new_bit_min is the upper level of the stage just run, or 0 after the last
      // one. For 62-66 in three stages the updates carry 64, 65 and 0.
      const uint32_t next = i + 1 == c.runs.size() ? 0u : (uint32_t)c.runs[i].stage_bit_max;
      EXPECT_EQ(update_calls[i], (update_call{c.exponent, (uint32_t)c.runs[i].bit_min, c.bit_max, next}))
          << c.why;
    }
    EXPECT_TRUE(fake_work_file.empty()) << c.why;
  }
}

// A line with a level no kernel reaches is reported once and passed over;
// the lines after it run, and it stays in the work file.
TEST_F(WorkLoop, UnrunnableLineSkippedOnceAndKept)
{
  ms.verbosity = 1;
  // The unrunnable line stands first and stays there, so the lookup meets it again when it
  // searches for work after the second line; the warning must still appear once.
  fake_work_file = {{4106443511u, 91, 93, ""}, {66362159, 68, 69, ""}};
  EXPECT_EQ(run(1), 0);
  const std::vector<stage_call> expected = {{66362159, 68, 69}};
  EXPECT_EQ(tf_calls, expected);
  EXPECT_EQ(count_lines_containing(out, "WARNING: no kernel can test M4106443511 from 2^91 to 2^93"), 1) << out;
  ASSERT_EQ(fake_work_file.size(), 1u);
  EXPECT_EQ(fake_work_file[0].exponent, 4106443511u);

  // -tf: the warning, and nothing runs.
  fake_reset();
  // A -tf assignment does not pass through the work-file lookup, so the loop itself has to refuse
  // it, again with exit code 0.
  work_loop_set_tf_assignment(4106443511u, 92, 93);
  EXPECT_EQ(run(0), 0);
  EXPECT_TRUE(tf_calls.empty());
  EXPECT_TRUE(has_line(out, "         Ignoring TF M4106443511 from 2^92 to 2^93!")) << out;
}

TEST_F(WorkLoop, SieveDepthLoweredBelowTheExponent)
{
  ms.sieve_primes = 200000;
  ms.sieve_primes_max = 1000000;
  fake_primes_below = 78497; // odd primes below 1000003
  work_loop_set_tf_assignment(1000003, 60, 61);
  EXPECT_EQ(run(0), 0);
  EXPECT_EQ(ms.sieve_primes, 78497u);
  EXPECT_EQ(ms.sieve_primes_limit, 78497u);
  EXPECT_TRUE(has_line(out, "WARNING: SievePrimes is too big for the current assignment, lowering to 78497"));
  EXPECT_TRUE(has_line(out, "         It is not allowed to sieve primes which are equal or bigger than the "));
  EXPECT_TRUE(has_line(out, "         exponent itself!"));

  // A later, larger exponent raises the limit but never sieve_primes.
  fake_primes_below = 1 << 30;
  // With the cap lifted the count is the full 1000000, which becomes the new limit; sieve_primes
  // stays at 78497 from the run before.
  work_loop_set_tf_assignment(60000011, 66, 67);
  EXPECT_EQ(run(0), 0);
  EXPECT_EQ(ms.sieve_primes, 78497u);
  EXPECT_EQ(ms.sieve_primes_limit, 1000000u);
  EXPECT_EQ(count_lines_containing(out, "WARNING"), 0);
}

TEST_F(WorkLoop, SieveDepthUntouchedWithTheGpuSieve)
{
  ms.sieve_on_gpu = 1;
  ms.sieve_primes = 200000;
  ms.sieve_primes_limit = 123;
  fake_primes_below = 10;
  work_loop_set_tf_assignment(1000003, 60, 61);
  EXPECT_EQ(run(0), 0);
  EXPECT_EQ(ms.sieve_primes, 200000u);
  EXPECT_EQ(ms.sieve_primes_limit, 123u);
  EXPECT_EQ(count_lines_containing(out, "WARNING"), 0);
}

// The expected credit is that of level 60-61 times 2^10 - 1 = 1023, since each of the ten levels
// costs twice the one before it (1 + 2 + ... + 512). That gives about 3.98 GHz-days.
TEST_F(WorkLoop, GotAssignmentLine)
{
  ms.verbosity = 1;
  work_loop_set_tf_assignment(60000011, 60, 70);
  EXPECT_EQ(run(0), 0);
  // Credit of the whole assignment, not of the first stage.
  double ghz = std::ldexp(1.0, 60 - 47) * 0.016968 * 1680 / 60000011.0 * (std::ldexp(1.0, 10) - 1);
  char line[200];
  snprintf(line, sizeof line, "got assignment: exp=60000011 bit_min=60 bit_max=70 (%.2f GHz-days)", ghz);
  EXPECT_TRUE(has_line(out, line)) << out;

  ms.verbosity = 0;
  EXPECT_EQ(run(0), 0);
  EXPECT_EQ(count_lines_containing(out, "got assignment"), 0);
}

// The limit applies to the span of k, not to its upper end. For 60000011 from 2^60, going up to
// 2^67 spans about 1.220e12 k, over the limit of 1.155e12, while 2^66 spans about 0.605e12, so 66
// is returned. From 2^65 up to 2^67 the upper k of 1.230e12 is above the limit, but the span is
// not, so 67 stands.
TEST(WorkLoopFirstStage, UpperBitLevel)
{
  // Expected levels worked out with exact integer k bounds:
  // floor((2^(b-1) - 1) / p), stage limit 1155000000000 k.
  const struct {
    uint32_t exponent;
    int32_t bit_min, bit_max, expected;
    const char *why;
  } cases[] = {
      {60000011, 60, 70, 66, "lowered until the k span fits"},
      {66362159, 68, 69, 69, "one bit level is never split, even above the limit"},
      {60000011, 65, 67, 67, "two levels within the limit stay one stage"},
      {1000003, 1, 64, 61, "small exponent, bit_min 1"},
      {1000003, 40, 84, 61, "upper levels beyond 64 bits use the wide k bound"},
      {332192831, 1, 80, 69, "large exponent"},
      {4294967291u, 80, 90, 81, "largest prime exponent: stops at one level"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(work_loop_first_stage_max(c.exponent, c.bit_min, c.bit_max), c.expected) << c.why;
}

} // namespace
