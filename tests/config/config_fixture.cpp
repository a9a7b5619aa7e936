/*
 * Gives tests a temporary directory to write files in and a way to collect what is printed to
 * standard output. The directory is made on first use, and its name stays in one static string
 * that the exit handler reads to remove it. config_capture_begin returns the saved descriptor,
 * which must be handed to config_capture_end to restore the output.
 */
#include "config_fixture.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

static std::string &config_dir_name(void)
{
  static std::string dir;
  return dir;
}

static int config_remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
  return std::remove(path);
}

// Removes the temporary directory at exit, leaving the process in /.
static void config_remove_temp_dir(void)
{
  if (chdir("/") != 0) return;
  // FTW_DEPTH visits the contents before their directory, which can only be removed when empty;
  // FTW_PHYS keeps links from being followed.
  nftw(config_dir_name().c_str(), config_remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

static std::string config_temp_dir(void)
{
  std::string &dir = config_dir_name();
  if (dir.empty()) {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kx_config_XXXXXX";
    char *made = mkdtemp(&tmpl[0]);
    if (made == nullptr) std::abort();
    dir = made;
    std::atexit(config_remove_temp_dir);
  }
  return dir;
}

std::string config_write_file(const std::string &name, const std::string &content)
{
  std::string path = config_temp_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

static std::string config_capture_path(void) { return config_temp_dir() + "/stdout.txt"; }

int config_capture_begin(void)
{
  // Text still buffered belongs to the old output and would otherwise end up in the capture file.
  std::fflush(stdout);
  int saved = dup(1);
  int fd = open(config_capture_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved < 0 || fd < 0) std::abort();
  dup2(fd, 1);
  close(fd);
  return saved;
}

std::string config_capture_end(int saved_fd)
{
  std::fflush(stdout);
  dup2(saved_fd, 1);
  close(saved_fd);
  std::ifstream in(config_capture_path(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void config_enter_temp_dir(void)
{
  if (chdir(config_temp_dir().c_str()) != 0) std::abort();
}
