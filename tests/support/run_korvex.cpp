/*
 * Runs the korvex binary as a child process in a private directory and hands its exit code and
 * output back to the test. start_korvex forks, the child redirects its streams and turns into
 * korvex through exec_korvex, and wait_korvex polls for the end, then reads and deletes the output
 * files. Those files lie beside the run directory, not in it, so they don't mix with the files
 * korvex works on.
 */
#include "support/run_korvex.h"
#include "support/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string slurp(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void copy_file(const std::string &from, const std::string &to)
{
  std::ofstream out(to, std::ios::binary);
  out << slurp(from);
}

// Monotonic, so setting the system clock can't shorten or stretch a timeout.
double now_s()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

} // namespace

run_dir::run_dir()
{
  const char *tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvex-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path = buf.data();
  DIR *d = opendir(KORVEX_BUILD_DIR);
  if (d) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      // The size check keeps the compare position from wrapping below zero: "a.cl" compares from
      // index 1, "." is skipped.
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".cl") == 0)
        copy_file(std::string(KORVEX_BUILD_DIR) + "/" + n, file(n));
    }
    closedir(d);
  }
}

run_dir::~run_dir()
{
  if (!std::getenv("KORVEX_KEEP_TEST_DIRS")) {
    // scratch_remove_tree restores the mode of subdirectories only, so a test that made the top
    // directory read-only needs this.
    chmod(path.c_str(), 0700);
    scratch_remove_tree(path);
    unlink((path + ".stdout").c_str());
    unlink((path + ".stderr").c_str());
  }
}

void run_dir::write(const std::string &name, const std::string &content) const
{
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string run_dir::read(const std::string &name) const { return slurp(file(name)); }

bool run_dir::exists(const std::string &name) const
{
  struct stat st;
  return stat(file(name).c_str(), &st) == 0;
}

void run_dir::remove(const std::string &name) const { unlink(file(name).c_str()); }

const char *korvex_binary = KORVEX_BIN;

void exec_korvex(const run_dir &dir, const std::vector<std::string> &args)
{
  // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
  // otherwise run or be flushed twice.
  if (chdir(dir.path.c_str()) != 0) _exit(126);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(korvex_binary));
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(korvex_binary, argv.data());
  _exit(127);
}

korvex_process start_korvex(const run_dir &dir, const std::vector<std::string> &args)
{
  static int serial = 0;
  korvex_process p;
  // The counter gives each start its own pair of files, so several processes can share one
  // directory: the second start writes to path + ".2.stdout".
  std::string base = dir.path + "." + std::to_string(++serial);
  p.out_path = base + ".stdout";
  p.err_path = base + ".stderr";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Opened before exec_korvex changes directory, because a relative TMPDIR makes these paths
    // relative to the parent's directory.
    int o = open(p.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(p.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int n = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || n < 0) _exit(126);
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    exec_korvex(dir, args);
  }
  p.pid = pid;
  return p;
}

run_result wait_korvex(korvex_process &p, int timeout_s)
{
  run_result r;
  double end = now_s() + timeout_s;
  int status = 0;
  for (;;) {
    // Without WUNTRACED a child stopped by a signal still counts as running, and its stopped time
    // counts towards the timeout.
    pid_t w = waitpid(p.pid, &status, WNOHANG);
    if (w == p.pid) break;
    if (now_s() > end) {
      kill(p.pid, SIGKILL);
      // Reaps the killed child and fills status, so a timeout ends with exit code 128 + 9 = 137.
      waitpid(p.pid, &status, 0);
      r.timed_out = true;
      break;
    }
    struct timespec ts = {0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  if (WIFEXITED(status))
    r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.exit_code = 128 + WTERMSIG(status);
  r.out = slurp(p.out_path);
  r.err = slurp(p.err_path);
  unlink(p.out_path.c_str());
  unlink(p.err_path.c_str());
  p.pid = -1;
  return r;
}

// Sees only what korvex has flushed; after wait_korvex the file is gone and the result is "".
std::string korvex_output_so_far(const korvex_process &p) { return slurp(p.out_path); }

run_result run_korvex(const run_dir &dir, const std::vector<std::string> &args, int timeout_s)
{
  korvex_process p = start_korvex(dir, args);
  return wait_korvex(p, timeout_s);
}

// "a\r\n\nb" gives "a", "" and "b": empty lines count, an unfinished last line is kept, and a
// final line break adds nothing.
std::vector<std::string> split_lines(const std::string &text)
{
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

bool has_line(const std::string &text, const std::string &line)
{
  for (const auto &l : split_lines(text))
    if (l == line) return true;
  return false;
}

// A line counts once however often needle occurs in it.
int count_lines_containing(const std::string &text, const std::string &needle)
{
  int n = 0;
  for (const auto &l : split_lines(text))
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}
