// Texts of OpenCL and engine status codes and the status line built from them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "opencl/cl_error_text.h"

namespace {

struct code_text {
  int32_t code;
  const char *text;
};

// Every listed code with its text, as an independent copy of the table.  A
// row that fails points at a shifted or mistyped entry of the lookup table.
const code_text LISTED[] = {
    {0, "Success"},
    {-1, "Device not found"},
    {-2, "Device not available"},
    {-3, "Compiler not available"},
    {-4, "Memory object allocation failure"},
    {-5, "Out of resources"},
    {-6, "Out of host memory"},
    {-7, "Profiling information not available"},
    {-8, "Memory copy overlap"},
    {-9, "Image format mismatch"},
    {-10, "Image format not supported"},
    {-11, "Build program failure"},
    {-12, "Map failure"},
    {-13, "Misaligned sub-buffer offset"},
    {-14, "Exec status error for events in wait list"},
    {-15, "Compile program failure"},
    {-16, "Linker not available"},
    {-17, "Link program failure"},
    {-18, "Device partition failed"},
    {-19, "Kernel argument info not available"},
    {-30, "Invalid value"},
    {-31, "Invalid device type"},
    {-32, "Invalid platform"},
    {-33, "Invalid device"},
    {-34, "Invalid context"},
    {-35, "Invalid queue properties"},
    {-36, "Invalid command queue"},
    {-37, "Invalid host pointer"},
    {-38, "Invalid memory object"},
    {-39, "Invalid image format descriptor"},
    {-40, "Invalid image size"},
    {-41, "Invalid sampler"},
    {-42, "Invalid binary"},
    {-43, "Invalid build options"},
    {-44, "Invalid program"},
    {-45, "Invalid program executable"},
    {-46, "Invalid kernel name"},
    {-47, "Invalid kernel definition"},
    {-48, "Invalid kernel"},
    {-49, "Invalid argument index"},
    {-50, "Invalid argument value"},
    {-51, "Invalid argument size"},
    {-52, "Invalid kernel arguments"},
    {-53, "Invalid work dimension"},
    {-54, "Invalid work group size"},
    {-55, "Invalid work item size"},
    {-56, "Invalid global offset"},
    {-57, "Invalid event wait list"},
    {-58, "Invalid event"},
    {-59, "Invalid operation"},
    {-60, "Invalid OpenGL object"},
    {-61, "Invalid buffer size"},
    {-62, "Invalid miplevel"},
    {-63, "Invalid global work size"},
    {-64, "Invalid property"},
    {-65, "Invalid image descriptor"},
    {-66, "Invalid compiler options"},
    {-67, "Invalid linker options"},
    {-68, "Invalid device partition count"},
    {1000000001, "Internal korvex error"},
    {1000000002, "Exit due to Ctrl-C or signal"},
};

TEST(ClErrorText, EveryListedCode)
{
  for (const auto &row : LISTED) EXPECT_STREQ(cl_error_text(row.code), row.text) << "code " << row.code;
}

TEST(ClErrorText, UnlistedCodesAreUnknown)
{
  const int32_t unlisted[] = {
      -20,        -25,        -29,     // the gap the standard leaves unused: no NULL text
      -69,        -1000,      INT_MIN, // below the table: no read before its start
      1,          2,          1000,    // positive codes other than the engine's own
      1000000000, 1000000003,          // neighbours of the two engine codes
      INT_MAX,
  };
  for (int32_t code : unlisted) EXPECT_STREQ(cl_error_text(code), "Unkown errorcode") << "code " << code;
}

TEST(ClErrorText, InvalidArgValueDiffersFromArgSize)
{
  // -50 and -51 are different failures; one text for both would mislead.
  EXPECT_STRNE(cl_error_text(-50), cl_error_text(-51));
}

// What a status print writes, read back from a temporary file.
template <typename F> std::string printed(F print)
{
  FILE *f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  print(f);
  std::rewind(f);
  std::string text;
  int c;
  while ((c = std::fgetc(f)) != EOF) text += (char)c;
  std::fclose(f);
  return text;
}

TEST(PrintClStatus, Lines)
{
  EXPECT_EQ(printed([](FILE *f) { print_cl_status(f, -5, "): Copying h_ktab(clEnqueueWriteBuffer)\n"); }),
            "Error -5 (Out of resources): Copying h_ktab(clEnqueueWriteBuffer)\n");
  // teardown lines: "Error" directly followed by the code
  EXPECT_EQ(printed([](FILE *f) {
              print_cl_status_lead(f, "Error", -38, "): clReleaseMemObject (mystuff->d_bitarray)\n");
            }),
            "Error-38 (Invalid memory object): clReleaseMemObject (mystuff->d_bitarray)\n");
  // a kernel argument that is not fatal
  EXPECT_EQ(printed([](FILE *f) {
              print_cl_status_lead(f, "Warning ", -50, "): Setting kernel argument. (bit_max)\n");
            }),
            "Warning -50 (Invalid argument value): Setting kernel argument. (bit_max)\n");
  EXPECT_EQ(printed([](FILE *f) { print_cl_statusf(f, -58, "): Querying event %d. (clGetEventInfo)\n", 3); }),
            "Error -58 (Invalid event): Querying event 3. (clGetEventInfo)\n");
  // engine codes print through the same line
  EXPECT_EQ(printed([](FILE *f) { print_cl_status(f, 1000000001, "): x\n"); }),
            "Error 1000000001 (Internal korvex error): x\n");
}

TEST(PrintClStatus, SuffixIsNoFormat)
{
  // A suffix holding % conversions must be written as it is, never expanded.
  EXPECT_EQ(printed([](FILE *f) { print_cl_status(f, -1, "): 100%s %n %d\n"); }),
            "Error -1 (Device not found): 100%s %n %d\n");
  EXPECT_EQ(printed([](FILE *f) { print_cl_status(f, -1, nullptr); }), "Error -1 (Device not found");
}

} // namespace
