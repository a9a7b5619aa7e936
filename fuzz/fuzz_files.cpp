/*
 * Gives fuzz targets a scratch directory and whole-file helpers. fuzz_enter_private_dir must run
 * first, because names are resolved against the current directory and fuzz_clear_dir empties
 * whichever one that is. Setup and write errors go through fuzz_fail, so they abort just as a
 * finding does.
 */
#include "fuzz_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <dirent.h>
#include <unistd.h>

void fuzz_fail(const char *what)
{
  fprintf(stderr, "FUZZ FINDING: %s\n", what);
  abort();
}

namespace {

std::string fuzz_dir;

// Removes the scratch directory when the fuzzer ends normally.
void fuzz_remove_private_dir(void)
{
  // Without this return, a failed chdir would let fuzz_clear_dir delete files in some other
  // directory.
  if (fuzz_dir.empty() || chdir(fuzz_dir.c_str()) != 0) return;
  fuzz_clear_dir();
  if (chdir("/") == 0) rmdir(fuzz_dir.c_str());
}

} // namespace

void fuzz_enter_private_dir(const char *target)
{
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvex-" + target +
                        "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  if (mkdtemp(path.data()) == nullptr || chdir(path.data()) != 0) fuzz_fail("no scratch directory");
  fuzz_dir = path.data();
  // abort() skips atexit handlers, so the directory stays behind after a finding.
  atexit(fuzz_remove_private_dir);
  if (freopen("/dev/null", "w", stdout) == nullptr) fuzz_fail("no /dev/null");
}

void fuzz_write_file(const char *name, const uint8_t *data, size_t size)
{
  FILE *f = fopen(name, "wb");
  if (f == nullptr) fuzz_fail("cannot create a scratch file");
  if (size > 0 && fwrite(data, 1, size, f) != size) fuzz_fail("cannot write a scratch file");
  // Buffered bytes may reach the file only here, so a full disk can first show up at fclose.
  if (fclose(f) != 0) fuzz_fail("cannot close a scratch file");
}

std::string fuzz_read_file(const char *name, bool *exists)
{
  std::string text;
  FILE *f = fopen(name, "rb");
  *exists = f != nullptr;
  if (f == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

bool fuzz_file_exists(const char *name) { return access(name, F_OK) == 0; }

void fuzz_clear_dir(void)
{
  DIR *d = opendir(".");
  if (d == nullptr) fuzz_fail("cannot list the scratch directory");
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    unlink(e->d_name);
  }
  closedir(d);
}
