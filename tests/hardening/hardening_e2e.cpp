#include "hardening_e2e.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <dirent.h>

#include "support/fault_sweep.h"

// The first line of a key wins, so a test overrides a setting by putting its own line before this
// text; the final newline lets further keys be appended.
const char *const HARDENING_SETTINGS = "StopAfterFactor=2\n"
                                       "Checkpoints=1\n"
                                       "CheckpointDelay=0\n"
                                       "GridSize=0\n"
                                       "NumStreams=2\n"
                                       "JSONResults=0\n";

std::string hardening_read(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void hardening_sleep_ms(int ms)
{
  // tv_nsec must stay below one second, hence the split: 5000 ms gives 5 s and 0 ns, 100 ms gives
  // 0 s and 100000000 ns.
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

bool hardening_alive(const korvex_process &p)
{
  if (p.pid <= 0) return false;
  // a finished but unreaped child is a zombie: look at its state
  std::string stat = hardening_read("/proc/" + std::to_string(p.pid) + "/stat");
  // The command name stands in parentheses and may itself hold a ')', so the last one is searched;
  // the state letter follows after one space.
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return false;
  return stat[close_paren + 2] != 'Z';
}

bool hardening_wait_for(const korvex_process &p, const std::string &needle, bool from_stderr, int timeout_s)
{
  for (int waited = 0; waited < timeout_s * 10; ++waited) {
    if (hardening_read(from_stderr ? p.err_path : p.out_path).find(needle) != std::string::npos) return true;
    if (!hardening_alive(p)) break;
    hardening_sleep_ms(100);
  }
  // Reads once more, since the process may have written the needle between the last read and its
  // end.
  return hardening_read(from_stderr ? p.err_path : p.out_path).find(needle) != std::string::npos;
}

std::string hardening_summary(const run_result &r)
{
  return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") + "\nstdout:\n" + r.out +
         "\nstderr:\n" + r.err;
}

bool hardening_start_behind_lock(run_dir &dir, const std::string &lock, korvex_process *p, std::string *why)
{
  dir.write("korvex.ini", HARDENING_SETTINGS);
  dir.write("worktodo.txt", HARDENING_ASSIGNMENT);
  // The lock must exist before korvex starts, or korvex could take it first.
  dir.write(lock, "");
  *p = start_korvex(dir, {"-d", "11"});
  if (hardening_wait_for(*p, lock + " already exists, waiting ...", true, 900)) return true;
  *why = "korvex did not wait for " + lock + "\n" + hardening_summary(wait_korvex(*p, 1));
  return false;
}

hardening_tmpfs::hardening_tmpfs(const std::string &p, const char *options) : path(p)
{
  if (geteuid() != 0) {
    why = "not running as root, no tmpfs can be mounted";
    return;
  }
  mkdir(path.c_str(), 0700);
  if (mount("tmpfs", path.c_str(), "tmpfs", 0, options) != 0) {
    why = std::string("mount -t tmpfs -o ") + options + " failed: " + strerror(errno);
    return;
  }
  mounted = true;
}

hardening_tmpfs::~hardening_tmpfs()
{
  // A lazy unmount succeeds even while a file there is still open. Declared after the run_dir, the
  // mount goes before the directory's own destructor runs.
  if (mounted && umount2(path.c_str(), MNT_DETACH) != 0)
    fprintf(stderr, "umount %s: %s\n", path.c_str(), strerror(errno));
}

bool hardening_tmpfs::make_read_only()
{
  return mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void hardening_tmpfs::fill(const std::string &name)
{
  int fd = open((path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  std::vector<char> block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  // Single bytes use up what is left when a whole block no longer fits.
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
}

run_result hardening_run_on_tty(const run_dir &dir, const std::vector<std::string> &args,
                                const std::string &interrupt_at, int timeout_s)
{
  run_result r;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(126);
    dup2(null, 0);
    dup2(null, 2);
    exec_korvex(dir, args);
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool interrupted = false;
  for (;;) {
    struct pollfd pfd = {master, POLLIN, 0};
    // The 100 ms limit keeps the timeout check below running while korvex prints nothing.
    int ready = poll(&pfd, 1, 100);
    if (ready > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break; // EIO once the child has closed the terminal
      r.out.append(buf, (size_t)n);
    }
    if (!interrupted && !interrupt_at.empty() && r.out.find(interrupt_at) != std::string::npos) {
      interrupted = true;
      kill(pid, SIGINT);
      siginfo_t info;
      for (int i = 0; i < 50; ++i) {
        info.si_pid = 0;
        // WNOWAIT leaves the child to be reaped by waitpid below, and si_pid stays 0 while it
        // still runs.
        if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
        hardening_sleep_ms(100);
      }
      if (info.si_pid != pid) kill(pid, SIGINT);
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > timeout_s) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  if (WIFEXITED(status))
    r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.exit_code = 128 + WTERMSIG(status);
  return r;
}

namespace {

const char *const FULL_DISK_EARLIER_TEXT =
    "no factor for M1000003 from 2^60 to 2^61 [korvex 0.13-Win cl_mg62_4]\n";
const char *const FULL_DISK_EARLIER_JSON =
    "{\"exponent\":1000003,\"worktype\":\"TF\",\"status\":\"NF\",\"bitlo\":60,\"bithi\":61}\n";

// Copies the kernel files of the build into the folder path.
void hardening_copy_kernels(const std::string &path)
{
  DIR *d = opendir(KORVEX_BUILD_DIR);
  if (d == nullptr) return;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".cl") == 0) {
      std::ofstream out(path + "/" + n, std::ios::binary);
      out << hardening_read(std::string(KORVEX_BUILD_DIR) + "/" + n);
    }
  }
  closedir(d);
}

} // namespace

void hardening_full_disk_workload(const run_dir &dir)
{
  dir.write("worktodo.txt", "Factor=1268279,45,46\n");
  dir.write("results.txt", FULL_DISK_EARLIER_TEXT);
  dir.write("results.json.txt", FULL_DISK_EARLIER_JSON);
  dir.write("korvex.ini", "SieveOnGPU=1\nStopAfterFactor=0\nCheckpoints=500\nGridSize=0\nNumStreams=2\n"
                          "TimeStampInResults=1\nProgressHeader=\nProgressFormat=progress %C\n"
                          "V5UserID=alice\nComputerID=box1\n");
}

void hardening_enospc_sweep(int step)
{
  korvex_binary = KORVEX_FAULTS_BIN;
  fault_outcome want;
  fault_counts counts;
  const bool counted = fault_reference(hardening_full_disk_workload, &want, &counts);
  EXPECT_TRUE(counted);
  if (counted) {
    EXPECT_NE(want.results.find("M1268279 has a factor: 63275179984937"), std::string::npos) << want.results;
    std::vector<fault_case> cases;
    for (int n = 1; n <= counts.io_steps; ++n)
      if (n % step == 1 % step || n == counts.io_steps) cases.push_back({"enospc:" + std::to_string(n)});
    fault_sweep(hardening_full_disk_workload, want, cases);
  }
  korvex_binary = KORVEX_BIN;
}

void hardening_disk_filled_during_stage(bool must_mount)
{
  run_dir reference;
  hardening_full_disk_workload(reference);
  run_result r = run_korvex(reference, {"-d", "11"}, 900);
  ASSERT_EQ(r.exit_code, 0) << hardening_summary(r);
  const fault_outcome want = fault_outcome_of(reference);

  run_dir dir;
  hardening_tmpfs disk(dir.path, "size=1m");
  if (!disk.mounted) {
    if (must_mount) FAIL() << "the full-disk case cannot run: " << disk.why;
    GTEST_SKIP() << disk.why;
  }
  hardening_copy_kernels(dir.path);
  hardening_full_disk_workload(dir);
  korvex_process p = start_korvex(dir, {"-d", "11"});
  ASSERT_TRUE(hardening_wait_for(p, "progress", false, 900)) << hardening_summary(wait_korvex(p, 1));
  disk.fill("filler");
  r = wait_korvex(p, 900);
  ASSERT_FALSE(r.timed_out) << hardening_summary(r);
  EXPECT_EQ(r.exit_code, 6) << hardening_summary(r);
  EXPECT_NE(r.out.find("ERROR: could not write checkpoint file \"M1268279.ckp"), std::string::npos)
      << hardening_summary(r);
  EXPECT_NE(r.out.find("(No space left on device)"), std::string::npos) << hardening_summary(r);
  // no stage line: the stage stopped at the checkpoint
  EXPECT_EQ(count_lines_containing(dir.read("results.txt"), "M1268279 from 2^45 to 2^46"), 0)
      << dir.read("results.txt");
  EXPECT_EQ(dir.read("results.json.txt"), FULL_DISK_EARLIER_JSON);
  EXPECT_EQ(dir.read("worktodo.txt"), "Factor=1268279,45,46\n");

  dir.remove("filler");
  r = run_korvex(dir, {"-d", "11"}, 900);
  EXPECT_EQ(r.exit_code, 0) << hardening_summary(r);
  const fault_outcome got = fault_outcome_of(dir);
  EXPECT_EQ(got.results, want.results);
  EXPECT_EQ(got.json, want.json);
  EXPECT_EQ(got.work, want.work);
  EXPECT_EQ(got.leftovers, "");
}
