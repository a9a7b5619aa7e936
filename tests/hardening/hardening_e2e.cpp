/*
 * Runs korvex for the end-to-end tests and watches it from outside, through its output files, its
 * /proc entry or a pseudo-terminal. Waiting is done by polling: each round reads the whole output
 * again, looks for a message and checks that the process still lives. Separate helpers stage the
 * surroundings, such as a lock file that exists before the start or a small tmpfs that is full or
 * read-only.
 */
#include "hardening_e2e.h"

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
