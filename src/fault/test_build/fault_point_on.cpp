// The crash points and failing file steps of korvex_faults (test builds only).
#include "fault/fault_point.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// What KORVEX_FAULT asks for, read once.
struct fault_setting {
  bool counting = false;
  std::string point; // crash point to kill at, "" for none
  int nth = 0;       // its hit, or the file step that fails (point "enospc")
};

const fault_setting &fault_wanted(void)
{
  static const fault_setting wanted = [] {
    fault_setting s;
    const char *text = std::getenv("KORVEX_FAULT");
    if (text == nullptr || *text == '\0') return s;
    std::string v(text);
    if (v == "count") {
      s.counting = true;
      return s;
    }
    s.nth = 1;
    size_t colon = v.find(':');
    if (colon != std::string::npos) {
      s.nth = std::atoi(v.c_str() + colon + 1);
      v.resize(colon);
    }
    s.point = v;
    return s;
  }();
  return wanted;
}

} // namespace

void fault_point(const char *name)
{
  const fault_setting &want = fault_wanted();
  if (!want.counting && want.point != name) return;
  static std::map<std::string, int> hits;
  const int hit = ++hits[name];
  if (want.counting) {
    std::fprintf(stderr, "fault point %s %d\n", name, hit);
    return;
  }
  if (hit != want.nth) return;
  std::fflush(nullptr);
  std::fprintf(stderr, "fault point %s reached, killing korvex\n", name);
  kill(getpid(), SIGKILL);
}

bool fault_io_fails(const char *step)
{
  const fault_setting &want = fault_wanted();
  if (!want.counting && want.point != "enospc") return false;
  static int steps = 0;
  const int n = ++steps;
  if (want.counting) {
    std::fprintf(stderr, "fault io %s %d\n", step, n);
    return false;
  }
  if (n != want.nth) return false;
  std::fprintf(stderr, "fault io %s %d fails with ENOSPC\n", step, n);
  errno = ENOSPC;
  return true;
}
