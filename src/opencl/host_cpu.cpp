#include "opencl/host_cpu.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>

bool host_cpu_has_ifma()
{
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27))) return false; // OSXSAVE
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // XMM, YMM, opmask and both halves of the ZMM state enabled
  if ((lo & 0xE6u) != 0xE6u) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const unsigned avx512f = 1u << 16, avx512ifma = 1u << 21;
  return (b & avx512f) && (b & avx512ifma);
}
#else
bool host_cpu_has_ifma() { return false; }
#endif
