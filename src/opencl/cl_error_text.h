// Texts of OpenCL status codes and of korvex's own engine status codes, and
// the one-line status report every failed OpenCL call prints:
//   Error -5 (Out of resources): Copying h_ktab(clEnqueueWriteBuffer)
// The call site passes only the suffix, which begins with "): ".
#pragma once

#include <cstdint>
#include <cstdio>

/* cl_error_text.cpp */
// Constant text for an OpenCL status code (0, -1 ... -19, -30 ... -68) or
// for STATUS_INTERNAL_ERROR / STATUS_SIGNAL_EXIT; "Unkown errorcode" for any
// other code.  Never NULL, never to be freed.
const char *cl_error_text(int32_t code);

// Prints "Error <code> (<text>" followed by suffix to stream.  The suffix is
// written as it is (it is no format), e.g. "): clGetPlatformsIDs\n".
void print_cl_status(FILE *stream, int32_t code, const char *suffix);

// The same with another first piece in place of "Error ": "Error" (no blank,
// the teardown lines) or "Warning " (a kernel argument that is not fatal).
void print_cl_status_lead(FILE *stream, const char *lead, int32_t code, const char *suffix);

// The same as print_cl_status with a printf-style suffix for the call sites
// whose suffix names a number: "): Querying event %d. (clGetEventInfo)\n".
void print_cl_statusf(FILE *stream, int32_t code, const char *suffix_format, ...)
    __attribute__((format(printf, 3, 4)));
