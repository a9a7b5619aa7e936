#include "opencl/cl_build.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "opencl/cl_device_open.h"
#include "opencl/host_cpu.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_kernels.h"
#include "opencl/cl_state.h"
#include "opencl/gpu_type.h"

int cl_read_kernel_file(char **source, size_t *length)
{
  *source = nullptr;
  *length = 0;
  FILE *f = fopen(CL_KERNEL_FILE, "rb");
  if (!f) {
    // The file is opened by its bare name: name the directory searched.
    char dir[4096];
    if (!getcwd(dir, sizeof dir)) std::snprintf(dir, sizeof dir, "%s", "(the current directory)");
    fprintf(stderr,
            "\nKernel file \"" CL_KERNEL_FILE "\" not found in %s: korvex reads it from the "
            "directory it is started in.\n",
            dir);
    return 1;
  }
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) != 0) size = 0;
  char *text = (char *)calloc((size_t)size + 1, 1);
  if (!text) {
    fclose(f);
    fprintf(stderr, "\noom\n");
    return 1;
  }
  const size_t got = fread(text, 1, (size_t)size, f);
  fclose(f);
  text[got] = '\0';
  *source = text;
  *length = got;
  return 0;
}

int32_t cl_build_gpu_type(const mystuff_t *ms, cl_classify_fn classify, const char *device_name,
                          const char *vendor_name)
{
  if (ms->gpu_type != GPU_AUTO) return ms->gpu_type;
  const int32_t type = classify(device_name, vendor_name);
  // Mapping unknown to GCN means such a device gets -O3 from cl_compose_build_options, which omits
  // it for GPU_NVIDIA alone.
  return type == GPU_UNKNOWN ? GPU_GCN : type;
}

int cl_gpu_forms_requested(const char *value)
{
  if (!value || value[0] == '\0') return 0;
  // The match is exact, so "GPU" or "gpu " gets the warning and 0.
  if (std::strcmp(value, "gpu") == 0) return 1;
  printf("WARNING: " CL_KERNEL_FORMS_ENV "=%s is not known (only \"gpu\" is), building the "
         "device's own kernel forms.\n",
         value);
  return 0;
}

void cl_compose_build_options(const mystuff_t *ms, int32_t gpu_type, int gpu_forms, char *out, size_t size)
{
  const char *forms = gpu_forms ? CL_GPU_FORM_OPTIONS : "";
  // A user string replaces all the defines, vector size and sieve choice included; the GPU forms
  // are still appended. With 149 characters from the user and the 84 of CL_GPU_FORM_OPTIONS, 233
  // plus the terminator fit in CL_BUILD_OPTIONS_SIZE.
  if (ms->ocl_compile_options[0] != '\0') {
    snprintf(out, size, "%s%s", ms->ocl_compile_options, forms);
    return;
  }
  snprintf(out, size, "-I. -DVECTOR_SIZE=%d%s -DMORE_CLASSES%s%s%s", (int)ms->vector_size,
           gpu_type == GPU_NVIDIA ? "" : " -O3", ms->sieve_on_gpu == 1 ? " -DCL_GPU_SIEVE" : "",
           ms->small_exp == 1 ? " -DSMALL_EXP" : "", forms);
}

int cl_compiler_refuses_o3(const char *platform_vendor)
{
  if (!platform_vendor) return 0;
  return std::strcmp(platform_vendor, "The pocl project") == 0 ||
         std::strcmp(platform_vendor, "Intel(R) Corporation") == 0;
}

// The vendor text of dev's platform, "" when a query fails.
static std::string cl_device_platform_vendor(cl_device_id dev)
{
  cl_platform_id platform = nullptr;
  char vendor[128] = "";
  if (clGetDeviceInfo(dev, CL_DEVICE_PLATFORM, sizeof platform, &platform, nullptr) != CL_SUCCESS) return "";
  if (clGetPlatformInfo(platform, CL_PLATFORM_VENDOR, sizeof vendor - 1, vendor, nullptr) != CL_SUCCESS)
    return "";
  return vendor;
}

int cl_strip_o3(char *options)
{
  int removed = 0;
  char *p = options;
  while ((p = std::strstr(p, "-O3")) != nullptr) {
    // Only a whole blank-separated token counts. "-O3x" or "x-O3" is stepped over, which also
    // keeps the search moving forward.
    const bool starts = p == options || p[-1] == ' ';
    const bool ends = p[3] == '\0' || p[3] == ' ';
    if (!starts || !ends) {
      p += 3;
      continue;
    }
    // Drop the token and one blank next to it.
    char *from = p + 3;
    // Taking the following blank, or the preceding one at the end of the string, keeps the
    // neighbours apart by one: "-I. -O3 -DX" becomes "-I. -DX", and "-I. -O3" becomes "-I.".
    if (*from == ' ')
      from++;
    else if (p > options)
      p--;
    std::memmove(p, from, std::strlen(from) + 1);
    removed++;
  }
  return removed;
}

cl_int cl_build_with_fallback(cl_program program, cl_device_id dev, const char *options, int own_options,
                              int32_t verbosity, char *used_options, size_t size)
{
  snprintf(used_options, size, "%s", options);
  cl_int status = cl_build_for_device(program, dev, used_options);
  // Some OpenCL compilers refuse "-O3": PoCL as invalid options, Intel's
  // as a failed build.  Options korvex composed itself are then tried once
  // more without it; a user's OCLCompileOptions are never altered.
  const bool refused = status == CL_INVALID_BUILD_OPTIONS || status == CL_BUILD_PROGRAM_FAILURE;
  // The order of these tests matters: cl_strip_o3 edits used_options, so it may run only after a
  // refused build of korvex's own options. When it removes nothing, a retry would just repeat the
  // same build.
  if (refused && own_options && cl_strip_o3(used_options) > 0) {
    if (verbosity >= 2) {
      printf("\nThe OpenCL compiler rejects -O3, compiling kernels again without it (build "
             "options: \"%s\").",
             used_options);
      fflush(stdout);
    }
    // The same program object can be built again because no kernels have been created from it yet;
    // OpenCL refuses a build while kernels are attached.
    status = cl_build_for_device(program, dev, used_options);
  }
  return status;
}

int cl_log_reports_spills(const char *log) { return log && std::strstr(log, "spilled around") ? 1 : 0; }

// 1 when the build log of program for dev reports spills; a log that
// cannot be read counts as none.
static int cl_build_spills(cl_program program, cl_device_id dev)
{
  char *log = nullptr;
  cl_int status = CL_SUCCESS;
  if (cl_read_build_log(program, dev, &log, &status) != 0) return 0;
  const int spills = cl_log_reports_spills(log);
  free(log);
  return spills;
}

void cl_build_without_spills(cl_context context, cl_program *program, cl_device_id dev, int32_t verbosity,
                             char *used_options, size_t size)
{
  if (!cl_build_spills(*program, dev)) return;
  char options[CL_BUILD_OPTIONS_SIZE];
  snprintf(options, sizeof options, "%s%s", used_options, CL_INTEL_LARGE_GRF_OPTION);
  if (verbosity >= 2) {
    printf("\nThe kernels spill registers, compiling them again with 256 registers per thread (build "
           "options: \"%s\").",
           options);
    fflush(stdout);
  }
  cl_program second = nullptr;
  if (cl_program_from_kernel_file(context, &second)) return;
  if (cl_build_for_device(second, dev, options) == CL_SUCCESS && !cl_build_spills(second, dev)) {
    clReleaseProgram(*program);
    *program = second;
    snprintf(used_options, size, "%s", options);
    return;
  }
  // Refused, failed or no better: the first build stands.
  clReleaseProgram(second);
  if (verbosity >= 2) {
    printf("\nNo build without spills, the first one stands.");
    fflush(stdout);
  }
}

int cl_read_build_log(cl_program program, cl_device_id dev, char **log, cl_int *status)
{
  *log = nullptr;
  size_t size = 0;
  *status = clGetProgramBuildInfo(program, dev, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
  if (*status != CL_SUCCESS) return 1;
  // The zeroed spare byte terminates the log even when the reported size is 0.
  char *text = (char *)calloc(size + 1, 1);
  if (!text) return 2;
  fflush(nullptr);
  *status = clGetProgramBuildInfo(program, dev, CL_PROGRAM_BUILD_LOG, size, text, nullptr);
  if (*status != CL_SUCCESS) {
    free(text);
    return 1;
  }
  *log = text;
  return 0;
}

int cl_print_build_log(cl_program program, cl_device_id dev)
{
  char *log = nullptr;
  cl_int status = CL_SUCCESS;
  const int rc = cl_read_build_log(program, dev, &log, &status);
  // With rc 2 the status is still CL_SUCCESS from the size query, so running out of memory needs a
  // message of its own.
  if (rc == 2) fprintf(stderr, "\noom\n");
  if (rc == 1) print_cl_status(stderr, status, "): clGetProgramBuildInfo failed.");
  if (rc != 0) return 1;
  printf(" \n\tBUILD OUTPUT\n%s\n \tEND OF BUILD OUTPUT\n", log);
  free(log);
  return 0;
}

cl_program cl_program_from_source(cl_context context, const char *text, size_t length, cl_int *status)
{
  return clCreateProgramWithSource(context, 1, &text, &length, status);
}

int cl_program_from_kernel_file(cl_context context, cl_program *program)
{
  *program = nullptr;
  char *source = nullptr;
  size_t length = 0;
  if (cl_read_kernel_file(&source, &length)) return 1;
  cl_int status;
  *program = cl_program_from_source(context, source, length, &status);
  // OpenCL copies the text when the program is created, so the buffer can go before the build.
  free(source);
  if (status == CL_SUCCESS) return 0;
  *program = nullptr;
  print_cl_status(stderr, status, "): clCreateProgramWithSource\n");
  return 2;
}

// Every build gets the class count, after the options shown to the user.
cl_int cl_build_for_device(cl_program program, cl_device_id dev, const char *options)
{
  // The joined string grows as needed, so the class count cannot be cut off by the size of the
  // caller's options buffer.
  const std::string all = std::string(options) + CL_CLASS_COUNT_OPTION;
  // Without a callback the call returns only when the build is done, which makes its status final.
  return clBuildProgram(program, 1, &dev, all.c_str(), nullptr, nullptr);
}

cl_program cl_build_source(cl_context context, cl_device_id dev, const char *text, size_t length,
                           const char *options, cl_int *status)
{
  cl_program program = cl_program_from_source(context, text, length, status);
  if (*status != CL_SUCCESS) return nullptr;
  *status = cl_build_for_device(program, dev, options);
  return program;
}

int cl_build_program(const mystuff_t *ms, const cl_kernel_list *kernels, cl_classify_fn classify)
{
  if (cl_program_from_kernel_file(cl_state.context, &cl_state.program)) return 1;

  // The options follow the device's classified type (no -O3 for NVIDIA
  // also when GPUType leaves the type to the classification).
  char options[CL_BUILD_OPTIONS_SIZE];
  const int gpu_forms = cl_gpu_forms_requested(getenv(CL_KERNEL_FORMS_ENV));
  const int32_t gpu_type = cl_build_gpu_type(ms, classify, device_info.name, device_info.vendor);
  cl_compose_build_options(ms, gpu_type, gpu_forms, options, sizeof(options));
  const bool own_options = ms->ocl_compile_options[0] == '\0';
  if (!gpu_forms && own_options && cl_device_takes_ifma(cl_state.device))
    std::strncat(options, " -DKX_IFMA=1", sizeof(options) - std::strlen(options) - 1);
  // A compiler known to refuse "-O3" is not asked with it first: that
  // attempt would fail at every start.
  if (own_options && cl_compiler_refuses_o3(cl_device_platform_vendor(cl_state.device).c_str()))
    cl_strip_o3(options);
  if (ms->verbosity >= 2)
    printf("Compiling kernels (build options: \"%s\").", options);
  else if (ms->verbosity == 1)
    printf("Compiling kernels.\n");

  char used[CL_BUILD_OPTIONS_SIZE];
  const cl_int status = cl_build_with_fallback(cl_state.program, cl_state.device, options, own_options,
                                               ms->verbosity, used, sizeof(used));
  if (status == CL_SUCCESS && own_options && gpu_type == GPU_INTEL &&
      (cl_device_type_of(cl_state.device) & CL_DEVICE_TYPE_GPU))
    cl_build_without_spills(cl_state.context, &cl_state.program, cl_state.device, ms->verbosity, used,
                            sizeof(used));
  if (status != CL_SUCCESS || ms->verbosity >= 3) {
    if (status == CL_SUCCESS || status == CL_BUILD_PROGRAM_FAILURE || ms->verbosity >= 3) {
      if (cl_print_build_log(cl_state.program, cl_state.device)) return 1;
    }
    print_cl_status(stderr, status, "): clBuildProgram\n");
    if (status != CL_SUCCESS) return 1;
  }

  if (cl_create_kernels(cl_state.program, kernels, ms->verbosity >= 2, 1)) return 1;
  if (ms->verbosity >= 2) printf("\n");
  return 0;
}

bool cl_device_takes_ifma(cl_device_id dev)
{
  // The type is a bit field and is therefore masked, not compared. A failed type query yields 0
  // and counts as no CPU.
  return (cl_device_type_of(dev) & CL_DEVICE_TYPE_CPU) && host_cpu_has_ifma();
}
