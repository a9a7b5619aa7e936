// The crash points of korvex_faults (test builds only).
#include "fault/fault_point.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

void fault_point(const char *name)
{
  static int hits = 0;
  const char *setting = std::getenv("KORVEX_FAULT");
  if (setting == nullptr) return;
  std::string want(setting);
  int nth = 1;
  size_t colon = want.find(':');
  if (colon != std::string::npos) {
    nth = std::atoi(want.c_str() + colon + 1);
    want.resize(colon);
  }
  // The short circuit counts only hits of the wanted name; for "name:3" hits becomes 1, 2, then 3,
  // which is no longer below nth.
  if (want != name || ++hits < nth) return;
  // SIGKILL runs no exit handlers, so buffered output would be lost.
  std::fflush(nullptr);
  std::fprintf(stderr, "fault point %s reached, killing korvex\n", name);
  kill(getpid(), SIGKILL);
}
