/*
 * Moves the whole test process into a fresh temporary directory and back, so that relative names
 * given to the file helpers land there. The working directory is shared by the process, so nested
 * scratch_dir objects must end in reverse order.
 */
#include "support/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <stdexcept>
#include <unistd.h>

scratch_dir::scratch_dir()
{
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd");
  old_cwd = cwd;
  const char *tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/kx_scratch_XXXXXX";
  if (mkdtemp(&tmpl[0]) == nullptr) throw std::runtime_error("mkdtemp");
  path = tmpl;
  if (chdir(path.c_str()) != 0) throw std::runtime_error("chdir");
}

scratch_dir::~scratch_dir()
{
  // Leaves the directory before deleting it; if the old one can't be entered, the tree stays on
  // disk.
  if (chdir(old_cwd.c_str()) != 0) return;
  scratch_remove_tree(path);
}

void scratch_remove_tree(const std::string &path)
{
  DIR *d = opendir(path.c_str());
  if (d != nullptr) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = path + "/" + n;
      struct stat st;
      // lstat doesn't follow symbolic links, so a link to a directory is unlinked and its target
      // is left alone.
      if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Deleting entries needs write and search permission on their directory.
        chmod(p.c_str(), 0700);
        scratch_remove_tree(p);
      } else {
        unlink(p.c_str());
      }
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

std::string scratch_read(const std::string &name)
{
  FILE *f = fopen(name.c_str(), "rb");
  if (f == nullptr) return "";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

void scratch_write(const std::string &name, const std::string &content)
{
  FILE *f = fopen(name.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + name);
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

bool scratch_exists(const std::string &name) { return access(name.c_str(), F_OK) == 0; }
