#include "support/fault_sweep.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>

namespace {

// Blanks the time stamps: "[Sat Jan  2 16:36:01 2027]" lines of
// results.txt, the "timestamp" of each JSON line.
std::string fault_without_time_stamps(const std::string &text)
{
  std::string s = std::regex_replace(text, std::regex("\"timestamp\":\"[^\"]*\""), "\"timestamp\":\"\"");
  return std::regex_replace(
      s, std::regex("(^|\n)\\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}\\]"), "$1[]");
}

// Files a finished run must not leave: lock files, temporary files, add
// files, checkpoint files.
bool fault_is_leftover(const std::string &name)
{
  auto ends = [&](const char *tail) {
    const size_t n = std::char_traits<char>::length(tail);
    return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
  };
  return ends(".lck") || ends(".tmp") || ends(".write") || name.find(".ckp") != std::string::npos ||
         name.find("worktodo.add") != std::string::npos;
}

const int FAULT_TIMEOUT_S = 900;
const size_t FAULT_BATCH = 4;

} // namespace

fault_outcome fault_outcome_of(const run_dir &dir)
{
  fault_outcome o;
  o.work = dir.read("worktodo.txt");
  o.results = fault_without_time_stamps(dir.read("results.txt"));
  o.json = fault_without_time_stamps(dir.read("results.json.txt"));
  std::vector<std::string> left;
  if (DIR *d = opendir(dir.path.c_str())) {
    while (dirent *e = readdir(d))
      if (fault_is_leftover(e->d_name)) left.push_back(e->d_name);
    closedir(d);
  }
  std::sort(left.begin(), left.end());
  for (const std::string &n : left) o.leftovers += n + " ";
  return o;
}

bool fault_reference(const std::function<void(const run_dir &)> &prepare, fault_outcome *want,
                     fault_counts *counts)
{
  run_dir plain, counted;
  prepare(plain);
  prepare(counted);
  run_result r = run_korvex(plain, {"-d", "11"}, FAULT_TIMEOUT_S);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  setenv("KORVEX_FAULT", "count", 1);
  run_result c = run_korvex(counted, {"-d", "11"}, FAULT_TIMEOUT_S);
  unsetenv("KORVEX_FAULT");
  EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
  *want = fault_outcome_of(plain);
  const fault_outcome got = fault_outcome_of(counted);
  EXPECT_EQ(got.results, want->results) << "the counting mode changes what korvex does";
  EXPECT_EQ(got.work, want->work);
  EXPECT_EQ(want->leftovers, "");
  std::istringstream lines(c.err);
  std::string line;
  while (std::getline(lines, line)) {
    char name[128];
    int n = 0;
    if (sscanf(line.c_str(), "fault point %127s %d", name, &n) == 2) counts->points.push_back({name, n});
    if (sscanf(line.c_str(), "fault io %127s %d", name, &n) == 2) counts->io_steps = n;
  }
  return r.exit_code == 0 && c.exit_code == 0 && got.results == want->results && !counts->points.empty() &&
         counts->io_steps > 0;
}

void fault_sweep(const std::function<void(const run_dir &)> &prepare, const fault_outcome &want,
                 const std::vector<fault_case> &cases)
{
  for (size_t first = 0; first < cases.size(); first += FAULT_BATCH) {
    const size_t end = std::min(cases.size(), first + FAULT_BATCH);
    std::vector<std::unique_ptr<run_dir>> dirs;
    std::vector<korvex_process> procs;
    for (size_t i = first; i < end; ++i) {
      dirs.emplace_back(new run_dir);
      prepare(*dirs.back());
      setenv("KORVEX_FAULT", cases[i].setting.c_str(), 1);
      procs.push_back(start_korvex(*dirs.back(), {"-d", "11"}));
      unsetenv("KORVEX_FAULT");
    }
    for (size_t j = 0; j < procs.size(); ++j) {
      const std::string &setting = cases[first + j].setting;
      run_result r = wait_korvex(procs[j], FAULT_TIMEOUT_S);
      const bool io = setting.compare(0, 7, "enospc:") == 0;
      if (!io) {
        EXPECT_EQ(r.exit_code, 128 + SIGKILL) << setting << " not reached\n" << r.out << r.err;
      } else if (r.exit_code == 0) {
        // the failed step was made good (or did not matter): the work is done
        const fault_outcome got = fault_outcome_of(*dirs[j]);
        EXPECT_EQ(got.results, want.results) << setting << " ended with exit code 0\n" << r.out;
        EXPECT_EQ(got.json, want.json) << setting;
        EXPECT_EQ(got.work, want.work) << setting << " ended with exit code 0\n" << r.out;
      } else {
        EXPECT_EQ(r.exit_code, 6) << setting << "\n" << r.out << r.err;
        EXPECT_TRUE(r.out.find("ERROR: could not") != std::string::npos ||
                    r.out.find("ERROR: Cannot write to") != std::string::npos ||
                    r.out.find("ERROR: the length of") != std::string::npos)
            << setting << ": no message names the file\n"
            << r.out;
      }
      procs[j] = start_korvex(*dirs[j], {"-d", "11"});
    }
    for (size_t j = 0; j < procs.size(); ++j) {
      const std::string &setting = cases[first + j].setting;
      run_result r = wait_korvex(procs[j], FAULT_TIMEOUT_S);
      EXPECT_EQ(r.exit_code, 0) << setting << "\n" << r.out << r.err;
      const fault_outcome got = fault_outcome_of(*dirs[j]);
      EXPECT_EQ(got.results, want.results) << setting << "\n" << r.out;
      EXPECT_EQ(got.json, want.json) << setting;
      EXPECT_EQ(got.work, want.work) << setting;
      EXPECT_EQ(got.leftovers, "") << setting;
    }
  }
}
