/*
 * Turns numeric status codes into readable text and prints them as the start of an error line. The
 * printing functions get the text from cl_error_text, which knows korvex's own codes and looks up
 * the OpenCL ones in a constant table. They leave the bracket after the code open, so the caller's
 * suffix has to close it and end the line.
 */
#include "opencl/cl_error_text.h"

#include <cstdarg>

#include "driver/mystuff.h"

namespace {

// Texts of the OpenCL status codes -68 ... 0, indexed by code + 68.  NULL
// marks the codes -20 ... -29, which the standard leaves unused.
const char *const CL_STATUS_TEXT[69] = {
    "Invalid device partition count",  // -68
    "Invalid linker options",          // -67
    "Invalid compiler options",        // -66
    "Invalid image descriptor",        // -65
    "Invalid property",                // -64
    "Invalid global work size",        // -63
    "Invalid miplevel",                // -62
    "Invalid buffer size",             // -61
    "Invalid OpenGL object",           // -60
    "Invalid operation",               // -59
    "Invalid event",                   // -58
    "Invalid event wait list",         // -57
    "Invalid global offset",           // -56
    "Invalid work item size",          // -55
    "Invalid work group size",         // -54
    "Invalid work dimension",          // -53
    "Invalid kernel arguments",        // -52
    "Invalid argument size",           // -51
    "Invalid argument value",          // -50
    "Invalid argument index",          // -49
    "Invalid kernel",                  // -48
    "Invalid kernel definition",       // -47
    "Invalid kernel name",             // -46
    "Invalid program executable",      // -45
    "Invalid program",                 // -44
    "Invalid build options",           // -43
    "Invalid binary",                  // -42
    "Invalid sampler",                 // -41
    "Invalid image size",              // -40
    "Invalid image format descriptor", // -39
    "Invalid memory object",           // -38
    "Invalid host pointer",            // -37
    "Invalid command queue",           // -36
    "Invalid queue properties",        // -35
    "Invalid context",                 // -34
    "Invalid device",                  // -33
    "Invalid platform",                // -32
    "Invalid device type",             // -31
    "Invalid value",                   // -30
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr, // -29 ... -25
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,                                     // -24 ... -20
    "Kernel argument info not available",        // -19
    "Device partition failed",                   // -18
    "Link program failure",                      // -17
    "Linker not available",                      // -16
    "Compile program failure",                   // -15
    "Exec status error for events in wait list", // -14
    "Misaligned sub-buffer offset",              // -13
    "Map failure",                               // -12
    "Build program failure",                     // -11
    "Image format not supported",                // -10
    "Image format mismatch",                     // -9
    "Memory copy overlap",                       // -8
    "Profiling information not available",       // -7
    "Out of host memory",                        // -6
    "Out of resources",                          // -5
    "Memory object allocation failure",          // -4
    "Compiler not available",                    // -3
    "Device not available",                      // -2
    "Device not found",                          // -1
    "Success",                                   // 0
};

// Serves both the codes outside the table and its null entries, so cl_error_text never returns
// null.
const char *const UNKNOWN_CODE_TEXT = "Unkown errorcode";

} // namespace

const char *cl_error_text(int32_t code)
{
  // Korvex's own codes are tested ahead of the range check, so they get their text wherever they
  // lie relative to the table.
  if (code == (int32_t)STATUS_INTERNAL_ERROR) return "Internal korvex error";
  if (code == (int32_t)STATUS_SIGNAL_EXIT) return "Exit due to Ctrl-C or signal";
  // Both ends must be checked before the index is formed. Code -1001, which the OpenCL ICD loader
  // returns when it finds no platform, stops here.
  if (code < -68 || code > 0) return UNKNOWN_CODE_TEXT;
  // Adding 68 maps -68 to index 0 and 0 to index 68; -11 gives index 57, "Build program failure".
  const char *text = CL_STATUS_TEXT[code + 68];
  // A code such as -25 passes the range check but meets a null entry, which must not reach a %s.
  return text ? text : UNKNOWN_CODE_TEXT;
}

// A null lead or suffix prints as nothing. Lead "Error ", code -5 and suffix "): x\n" give the
// line "Error -5 (Out of resources): x".
void print_cl_status_lead(FILE *stream, const char *lead, int32_t code, const char *suffix)
{
  std::fprintf(stream, "%s%d (%s%s", lead ? lead : "", (int)code, cl_error_text(code), suffix ? suffix : "");
}

void print_cl_status(FILE *stream, int32_t code, const char *suffix)
{
  // The suffix is passed on as plain text, so a percent sign in it is printed as it stands.
  print_cl_status_lead(stream, "Error ", code, suffix);
}

// Here the suffix is a format: it must not be null, its arguments must match, and a literal
// percent sign has to be doubled. Code -36 with "): %s(dev#%u)\n", "q" and 1 gives "Error -36
// (Invalid command queue): q(dev#1)".
void print_cl_statusf(FILE *stream, int32_t code, const char *suffix_format, ...)
{
  std::fprintf(stream, "Error %d (%s", (int)code, cl_error_text(code));
  va_list args;
  va_start(args, suffix_format);
  std::vfprintf(stream, suffix_format, args);
  va_end(args);
}
