// Start-up before the work loop: the instance lock beside the work file,
// lock files and checkpoint files that a killed run left behind.
#include "driver/work_start.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "driver/instance_lock.h"
#include "workfile/file_lock.h"
#include "workfile/worktodo.h"

namespace {

// The exponent of a checkpoint file name "M<p>.ckp" or "M<p>.ckp.factors"; 0 for any other name.
uint32_t work_start_checkpoint_exponent(const char *name)
{
  if (name[0] != 'M' || name[1] < '1' || name[1] > '9') return 0;
  char *end = nullptr;
  errno = 0;
  unsigned long p = strtoul(name + 1, &end, 10);
  if (errno != 0 || p > UINT32_MAX) return 0;
  if (strcmp(end, ".ckp") != 0 && strcmp(end, ".ckp.factors") != 0) return 0;
  return (uint32_t)p;
}

// Removes the checkpoint files of stages whose lines are all written
// (their list file says so) and that no line of the work file still needs:
// a run killed after the work-file rewrite and before their removal left them.
void work_start_remove_finished_checkpoints(const mystuff_t *ms)
{
  std::vector<uint32_t> exponents;
  DIR *dir = opendir(".");
  if (dir == nullptr) return;
  while (const dirent *e = readdir(dir)) {
    uint32_t p = work_start_checkpoint_exponent(e->d_name);
    bool seen = false;
    for (uint32_t q : exponents) seen = seen || q == p;
    if (p != 0 && !seen) exponents.push_back(p);
  }
  closedir(dir);
  for (uint32_t p : exponents) {
    factors_names names;
    checkpoint_factors_names(p, &names);
    FILE *f = fopen(names.current, "r");
    if (f == nullptr) continue;
    unsigned int e = 0;
    int b1 = 0, b2 = 0;
    int fields = fscanf(f, "%u %d %d", &e, &b1, &b2);
    fclose(f);
    if (fields != 3 || e != p || b1 < 1 || b2 <= b1) continue;
    std::vector<char> list(CHECKPOINT_LIST_ROOM);
    int32_t cls = 0, factors = 0;
    char state = 0;
    if (checkpoint_stage_read(p, b1, b2, list.data(), list.size(), &cls, &factors, &state) != 0) continue;
    if (state != CHECKPOINT_STAGE_ALL_WRITTEN) continue;
    if (workfile_holds_stage(ms->work_file, p, (uint32_t)b1, (uint32_t)b2) != 0) continue;
    printf("Removing the checkpoint of M%u from 2^%d to 2^%d: its results are written and \"%s\" records it.\n",
           p, b1, b2, ms->work_file);
    delete_checkpoint(p);
  }
}

} // namespace

int work_start_prepare(const mystuff_t *ms, int use_work_file)
{
  if (use_work_file && instance_lock_take_beside(ms->work_file) != 0) return 1;
  // Lock files of every file korvex shares, whether this run opens it or not.
  workfile_recover_locks(ms->work_file);
  file_lock_recover(ms->results_file);
  file_lock_recover(ms->json_results_file);
  if (use_work_file) work_start_remove_finished_checkpoints(ms);
  return 0;
}
