// Small stand-in kernel programs for the device-layer tests: every kernel
// name of the catalogue with a trivial body, so that the tests do not
// depend on the real kernel program (nor pay for building it).
#pragma once

#include <string>

// test_k stores the global size and its first three arguments in RES
// words 0..3, so that the --CLtest dump shows what ran.
inline std::string fixture_kernel_source(const char *omit = nullptr)
{
  static const char *const HOST_SIEVE[] = {
      "korvex_cl_71",    "korvex_cl_63",    "cl_barrett24_70", "cl_barrett32_79", "cl_barrett32_77",
      "cl_barrett32_76", "cl_barrett32_92", "cl_barrett32_88", "cl_barrett32_87", "cl_barrett15_73",
      "cl_barrett15_69", "cl_barrett15_70", "cl_barrett15_71", "cl_barrett15_88", "cl_barrett15_83",
      "cl_barrett15_82", "cl_mg62",         "cl_mg88"};
  static const char *const DEVICE_SIEVE[] = {"cl_barrett32_79_gs", "cl_barrett32_77_gs", "cl_barrett32_76_gs",
                                             "cl_barrett32_92_gs", "cl_barrett32_88_gs", "cl_barrett32_87_gs",
                                             "cl_barrett15_73_gs", "cl_barrett15_69_gs", "cl_barrett15_70_gs",
                                             "cl_barrett15_71_gs", "cl_barrett15_88_gs", "cl_barrett15_83_gs",
                                             "cl_barrett15_82_gs"};
  std::string s = "__kernel void test_k(ulong hi, ulong lo, ulong q, float qr, __global uint *res,\n"
                  "                     int status)\n"
                  "{\n"
                  "  if (get_global_id(0) == 0) {\n"
                  "    res[0] = (uint)get_global_size(0);\n"
                  "    res[1] = (uint)hi; res[2] = (uint)lo; res[3] = (uint)q;\n"
                  "  }\n"
                  "}\n"
                  "__kernel void CalcModularInverses(uint exponent, __global uint *info) {}\n"
                  "__kernel void CalcBitToClear(uint exponent, ulong k_min, __global uint *info,\n"
                  "                             __global uint *sieve_info) {}\n"
                  "__kernel void SegSieve(__global uint *bits, __global uint *sieve_info, uint rows) {}\n";
  for (const char *name : HOST_SIEVE) {
    if (omit && std::string(omit) == name) continue;
    s += std::string("__kernel void ") + name + "(uint exp, __global uint *k_tab) {}\n";
  }
  for (const char *name : DEVICE_SIEVE) {
    if (omit && std::string(omit) == name) continue;
    s += std::string("__kernel void ") + name + "(uint exp, __global uint *bits) {}\n";
  }
  return s;
}

// A program that does not compile.
inline std::string fixture_broken_source()
{
  return "__kernel void test_k(__global uint *res) { res[0] = undeclared_name; }\n";
}
