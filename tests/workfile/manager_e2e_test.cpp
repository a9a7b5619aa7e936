// An assignment manager beside a running korvex: a second party that holds
// the lock files as the README describes and, at random moments (seeded,
// a bounded number of times), appends, deletes and edits work-file lines,
// registers identifiers, puts in lines of other programs and drops add
// files.  Nothing it wrote may be lost, every line korvex finishes is
// reported once, and korvex always goes on with the rest of the file.
//
// Every assignment is of M8959981, whose factor q = 2 * 236651484 * p + 1
// (2^51 < q < 2^52, k in class 1224) ends a stage about a quarter through
// with "StopAfterFactor=2", about a second and a half here; each line has
// its own bit range, so its result line names it.
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "support/run_korvex.h"

namespace {

const uint32_t P = 8959981;
const uint64_t K = 236651484;

const char *const SETTINGS = "StopAfterFactor=2\n"
                             "Checkpoints=1\n"
                             "CheckpointDelay=0\n"
                             "GridSize=0\n"
                             "NumStreams=2\n"
                             "JSONResults=0\n";

void sleep_ms(int ms)
{
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

std::string factor_text()
{
  mpz_class q = mpz_class(2) * mpz_class((unsigned long)K) * mpz_class((unsigned long)P) + 1;
  return q.get_str();
}

// The lock protocol of the README: create "<file>.lck" exclusively, wait
// while it exists, delete it when done.
void manager_lock(const std::string &file)
{
  const std::string lock = file + ".lck";
  int fd;
  while ((fd = open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644)) < 0) sleep_ms(2);
  if (write(fd, "assignment manager\n", 19) != 19) {
  }
  close(fd);
}

void manager_unlock(const std::string &file) { unlink((file + ".lck").c_str()); }

struct manager_assignment {
  int b1, b2;
  bool deleted = false;
};

// The manager: its own view of the work file, the assignments and the
// lines of other programs it ever wrote.
struct manager {
  const run_dir &dir;
  std::mt19937 rng;
  std::vector<manager_assignment> assignments;
  std::vector<std::string> foreign; // lines of other programs (kept byte for byte)
  std::map<std::pair<int, int>, bool> used_ranges;
  int actions = 0, deletions = 0, foreign_count = 0;
  std::string log;

  manager(const run_dir &d, unsigned seed) : dir(d), rng(seed) {}

  int pick(int n) { return (int)(rng() % (unsigned)n); }
  // One of n assignment lines, the first (the one korvex works on) half of
  // the time.
  size_t pick_line(size_t n) { return pick(2) == 0 ? 0 : (size_t)pick((int)n); }

  // A bit range no line had before.
  std::pair<int, int> new_range()
  {
    for (;;) {
      std::pair<int, int> r(30 + pick(22), 52 + pick(5));
      if (!used_ranges[r]) {
        used_ranges[r] = true;
        return r;
      }
    }
  }

  std::string add_assignment(bool with_id)
  {
    std::pair<int, int> r = new_range();
    assignments.push_back({r.first, r.second});
    return "Factor=" + std::string(with_id ? "N/A," : "") + std::to_string(P) + "," + std::to_string(r.first) +
           "," + std::to_string(r.second) + "\n";
  }

  std::string add_foreign()
  {
    const int n = ++foreign_count;
    std::string line = n % 2 ? "Pfactor=N/A,1,2," + std::to_string(P) + ",-1," + std::to_string(60 + n) + ",2\n"
                             : "Test=N/A," + std::to_string(P) + "," + std::to_string(n) + " other program\r\n";
    foreign.push_back(line);
    return line;
  }

  manager_assignment *find(int b1, int b2)
  {
    for (manager_assignment &a : assignments)
      if (a.b1 == b1 && a.b2 == b2 && !a.deleted) return &a;
    return nullptr;
  }

  // Whether a work-file line is one of the assignments; *b1, *b2 its range.
  static bool parse(const std::string &line, int *b1, int *b2)
  {
    char id[64];
    unsigned e = 0;
    if (sscanf(line.c_str(), "Factor=%63[^,],%u,%d,%d", id, &e, b1, b2) == 4 && e == P) return true;
    return sscanf(line.c_str(), "Factor=%u,%d,%d", &e, b1, b2) == 3 && e == P;
  }

  void write_work_file(const std::vector<std::string> &lines)
  {
    std::string text;
    for (const std::string &l : lines) text += l;
    if (pick(2) == 0) {
      dir.write("worktodo.txt", text); // in place
    } else {
      dir.write("manager.tmp", text); // or beside it and renamed over it
      rename(dir.file("manager.tmp").c_str(), dir.file("worktodo.txt").c_str());
    }
  }

  // One change.  Every change leaves at least two assignment lines in the
  // work file and adds at most one: one of them is not the one korvex
  // works on, so korvex reads the work file again after this change.
  void act()
  {
    const std::string w = dir.file("worktodo.txt");
    manager_lock(w);
    std::vector<std::string> lines = split_keep(dir.read("worktodo.txt"));
    std::vector<size_t> runnable;
    for (size_t i = 0; i < lines.size(); ++i) {
      int b1, b2;
      if (parse(lines[i], &b1, &b2)) runnable.push_back(i);
    }
    const size_t n = runnable.size();
    const int what = pick(6);
    if (what == 0 && n >= 1) {
      lines.push_back(add_assignment(pick(2) == 0));
      write_work_file(lines);
      log += "append; ";
    } else if (what == 1 && n >= 2) {
      const std::string add = dir.file("worktodo.add");
      manager_lock(add);
      std::string content = dir.read("worktodo.add");
      if (pick(3) == 0) content += add_foreign();
      content += add_assignment(true);
      dir.write("worktodo.add", content);
      manager_unlock(add);
      log += "add file; ";
    } else if (what == 2 && n >= 3) {
      size_t i = runnable[pick_line(n)];
      int b1, b2;
      parse(lines[i], &b1, &b2);
      if (manager_assignment *a = find(b1, b2)) a->deleted = true;
      lines.erase(lines.begin() + (long)i);
      ++deletions;
      write_work_file(lines);
      log += "delete " + std::to_string(b1) + "-" + std::to_string(b2) + "; ";
    } else if (what == 3 && n >= 2) {
      size_t i = runnable[pick_line(n)];
      int b1, b2;
      parse(lines[i], &b1, &b2);
      if (manager_assignment *a = find(b1, b2)) a->deleted = true;
      lines[i] = add_assignment(true);
      ++deletions;
      write_work_file(lines);
      log += "edit " + std::to_string(b1) + "-" + std::to_string(b2) + "; ";
    } else if (what == 4 && n >= 1) {
      size_t i = runnable[(size_t)pick((int)n)];
      size_t at = lines[i].find("N/A,");
      if (at != std::string::npos) lines[i].replace(at, 3, "0123456789ABCDEF0123456789ABCDEF");
      write_work_file(lines);
      log += "register; ";
    } else if (what == 5) {
      lines.insert(lines.begin() + (long)pick((int)lines.size() + 1), add_foreign());
      write_work_file(lines);
      log += "foreign line; ";
    } else {
      manager_unlock(w);
      return;
    }
    ++actions;
    manager_unlock(w);
  }

  static std::vector<std::string> split_keep(const std::string &text)
  {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      end = end == std::string::npos ? text.size() : end + 1;
      lines.push_back(text.substr(start, end - start));
      start = end;
    }
    return lines;
  }
};

// Runs korvex on a work file of `initial` assignments (at least four) and
// a line of another program while the manager makes max_actions changes,
// max_pause_ms apart at most, then checks what must hold.
void run_beside_a_manager(unsigned seed, int initial, int max_actions, int max_pause_ms)
{
  SCOPED_TRACE("seed " + std::to_string(seed));
  run_dir dir;
  dir.write("korvex.ini", SETTINGS);
  manager m(dir, seed);
  std::string work = "// from the manager\n";
  work += m.add_assignment(true);
  work += m.add_foreign();
  work += m.add_assignment(false);
  work += m.add_assignment(true);
  work += m.add_assignment(false);
  for (int i = 4; i < initial; ++i) work += m.add_assignment(i % 2 == 0);
  dir.write("worktodo.txt", work);

  korvex_process p = start_korvex(dir, {"-d", "11"});
  std::atomic<bool> stop(false);
  std::thread t([&] {
    // The changes begin once korvex works on its first stage (its
    // checkpoint is there).
    for (int waited = 0; waited < 6000 && !stop && !dir.exists("M8959981.ckp"); ++waited) sleep_ms(50);
    for (int tries = 0; m.actions < max_actions && tries < 20 * max_actions && !stop; ++tries) {
      sleep_ms(m.pick(max_pause_ms + 1));
      m.act();
    }
  });
  run_result r = wait_korvex(p, 1200);
  stop = true;
  t.join();
  const std::string results = dir.read("results.txt");
  const std::string context = "manager: " + m.log + "\nexit " + std::to_string(r.exit_code) + "\nstdout:\n" +
                              r.out + "\nstderr:\n" + r.err + "\nresults:\n" + results + "\nwork file:\n" +
                              dir.read("worktodo.txt");
  printf("seed %u, manager: %s\n", seed, m.log.c_str());
  ASSERT_FALSE(r.timed_out) << context;
  EXPECT_EQ(r.exit_code, 0) << context;
  EXPECT_GE(m.actions, 1) << context;

  // Every line korvex finished is reported once; every line the manager
  // did not take back is finished.
  int stages = 0;
  for (const manager_assignment &a : m.assignments) {
    const std::string line = "found 1 factor for M" + std::to_string(P) + " from 2^" + std::to_string(a.b1) +
                             " to 2^" + std::to_string(a.b2) + " (partially tested)";
    const int n = count_lines_containing(results, line);
    stages += n;
    if (a.deleted)
      EXPECT_LE(n, 1) << line << "\n" << context;
    else
      EXPECT_EQ(n, 1) << line << "\n" << context;
  }
  EXPECT_EQ(count_lines_containing(results, "M8959981 has a factor: " + factor_text() + " [TF:"), stages)
      << context;
  EXPECT_EQ(count_lines_containing(results, "found 1 factor for M"), stages) << context;
  EXPECT_LE(count_lines_containing(r.out, "is no longer in \"worktodo.txt\""), m.deletions) << context;

  // What is left of the work file: every line of the other programs, byte
  // for byte, and no assignment.
  const std::vector<std::string> left = manager::split_keep(dir.read("worktodo.txt"));
  for (const std::string &f : m.foreign) {
    int copies = 0;
    for (const std::string &l : left) copies += l == f ? 1 : 0;
    EXPECT_EQ(copies, 1) << f << context;
  }
  for (const std::string &l : left) {
    int b1, b2;
    EXPECT_FALSE(manager::parse(l, &b1, &b2)) << l << context;
  }
  for (const char *name :
       {"worktodo.add", "worktodo.add.merging", "__worktodo__.tmp", "worktodo.txt.lck", "worktodo.add.lck",
        "__worktodo__.tmp.lck", "results.txt.lck", "M8959981.ckp", "M8959981.ckp.bu", "M8959981.ckp.factors"})
    EXPECT_FALSE(dir.exists(name)) << name << "\n" << context;
}

TEST(ManagerBesideKorvex, TheFactorEndsTheStageEarly)
{
  mpz_class q(factor_text()), r;
  mpz_class two(2), p((unsigned long)P);
  mpz_powm(r.get_mpz_t(), two.get_mpz_t(), p.get_mpz_t(), q.get_mpz_t());
  EXPECT_EQ(r, 1) << "q divides M(p)";
  EXPECT_EQ(K % 4620, 1224u);
  EXPECT_GT(q, mpz_class(1) << 51);
  EXPECT_LT(q, mpz_class(1) << 52);
}

#ifndef KX_MANAGER_LONG
TEST(ManagerBesideKorvex, EditsDeletesAppendsAndAddFiles) { run_beside_a_manager(1, 4, 8, 1000); }
#else
// More seeds, a longer queue, more changes (label long).
TEST(ManagerBesideKorvex, ManySeeds)
{
  for (unsigned seed = 2; seed <= 7; ++seed) run_beside_a_manager(seed, 14, 30, 1000);
}
#endif

} // namespace
