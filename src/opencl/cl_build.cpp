#include "opencl/cl_build.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/gpu_classify.h"
#include "driver/host_cpu.h"
#include "engine/kernel_table.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_state.h"

int cl_read_kernel_file(char **source, size_t *length)
{
  *source = nullptr;
  *length = 0;
  FILE *f = fopen(CL_KERNEL_FILE, "rb");
  if (!f) {
    fprintf(stderr, "\nKernel file \"" CL_KERNEL_FILE "\" not found, it needs to be in the same "
                    "directory as the executable.\n");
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

int32_t cl_build_gpu_type(const mystuff_t *ms, const char *device_name, const char *vendor_name)
{
  if (ms->gpu_type != GPU_AUTO) return ms->gpu_type;
  const int32_t type = gpu_classify_names(device_name, vendor_name);
  return type == GPU_UNKNOWN ? GPU_GCN : type;
}

int cl_gpu_forms_requested(const char *value)
{
  if (!value || value[0] == '\0') return 0;
  if (std::strcmp(value, "gpu") == 0) return 1;
  printf("WARNING: " CL_KERNEL_FORMS_ENV "=%s is not known (only \"gpu\" is), building the "
         "device's own kernel forms.\n",
         value);
  return 0;
}

void cl_compose_build_options(const mystuff_t *ms, int32_t gpu_type, int gpu_forms, char *out,
                              size_t size)
{
  const char *forms = gpu_forms ? CL_GPU_FORM_OPTIONS : "";
  if (ms->ocl_compile_options[0] != '\0') {
    snprintf(out, size, "%s%s", ms->ocl_compile_options, forms);
    return;
  }
  snprintf(out, size, "-I. -DVECTOR_SIZE=%d%s -DMORE_CLASSES%s%s%s", (int)ms->vector_size,
           gpu_type == GPU_NVIDIA ? "" : " -O3", ms->sieve_on_gpu == 1 ? " -DCL_GPU_SIEVE" : "",
           ms->small_exp == 1 ? " -DSMALL_EXP" : "", forms);
}

int cl_strip_o3(char *options)
{
  int removed = 0;
  char *p = options;
  while ((p = std::strstr(p, "-O3")) != nullptr) {
    const bool starts = p == options || p[-1] == ' ';
    const bool ends = p[3] == '\0' || p[3] == ' ';
    if (!starts || !ends) {
      p += 3;
      continue;
    }
    // Drop the token and one blank next to it.
    char *from = p + 3;
    if (*from == ' ') from++;
    else if (p > options) p--;
    std::memmove(p, from, std::strlen(from) + 1);
    removed++;
  }
  return removed;
}

cl_int cl_build_with_fallback(cl_program program, cl_device_id dev, const char *options,
                              int own_options, int32_t verbosity, char *used_options, size_t size)
{
  snprintf(used_options, size, "%s", options);
  cl_int status = clBuildProgram(program, 1, &dev, used_options, nullptr, nullptr);
  // Some OpenCL compilers refuse "-O3": PoCL as invalid options, Intel's
  // as a failed build.  Options korvex composed itself are then tried once
  // more without it; a user's OCLCompileOptions are never altered.
  const bool refused = status == CL_INVALID_BUILD_OPTIONS || status == CL_BUILD_PROGRAM_FAILURE;
  if (refused && own_options && cl_strip_o3(used_options) > 0) {
    if (verbosity >= 2) {
      printf("\nThe OpenCL compiler rejects -O3, compiling kernels again without it (build "
             "options: \"%s\").",
             used_options);
      fflush(stdout);
    }
    status = clBuildProgram(program, 1, &dev, used_options, nullptr, nullptr);
  }
  return status;
}

int cl_print_build_log(cl_program program, cl_device_id dev)
{
  size_t size = 0;
  cl_int status = clGetProgramBuildInfo(program, dev, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): clGetProgramBuildInfo failed.");
    return 1;
  }
  char *log = (char *)calloc(size + 1, 1);
  if (!log) {
    fprintf(stderr, "\noom\n");
    return 1;
  }
  fflush(nullptr);
  status = clGetProgramBuildInfo(program, dev, CL_PROGRAM_BUILD_LOG, size, log, nullptr);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): clGetProgramBuildInfo failed.");
    free(log);
    return 1;
  }
  printf(" \n\tBUILD OUTPUT\n%s\n \tEND OF BUILD OUTPUT\n", log);
  free(log);
  return 0;
}

int cl_create_kernels(cl_program program, int32_t first, int32_t last, int dots, int stop_early)
{
  int failed = 0;
  for (int32_t row = first; row <= last; row++) {
    if (dots) {
      printf(".");
      fflush(stdout);
    }
    cl_int status;
    kernel_table[row].handle = clCreateKernel(program, kernel_table[row].name, &status);
    if (status != CL_SUCCESS) {
      kernel_table[row].handle = nullptr;
      print_cl_statusf(stderr, status, "): Creating Kernel %s from program. (clCreateKernel)\n",
                       kernel_table[row].name);
      failed = 1;
      if (stop_early) return 1;
    }
  }
  return failed;
}

int cl_build_program(mystuff_t *ms)
{
  char *source = nullptr;
  size_t length = 0;
  if (cl_read_kernel_file(&source, &length)) return 1;

  cl_int status;
  const char *text = source;
  cl_state.program = clCreateProgramWithSource(cl_state.context, 1, &text, &length, &status);
  if (status != CL_SUCCESS) {
    print_cl_status(stderr, status, "): clCreateProgramWithSource\n");
    free(source);
    return 1;
  }

  // The options follow the device's classified type (no -O3 for NVIDIA
  // also when GPUType leaves the type to the classification).
  char options[CL_BUILD_OPTIONS_SIZE];
  const int gpu_forms = cl_gpu_forms_requested(getenv(CL_KERNEL_FORMS_ENV));
  cl_compose_build_options(ms, cl_build_gpu_type(ms, device_info.name, device_info.vendor),
                           gpu_forms, options, sizeof(options));
  // A CPU device is the host CPU: its kernels may use what the compiler's
  // CPU model lacks.
  cl_device_type type = 0;
  clGetDeviceInfo(cl_state.device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
  if ((type & CL_DEVICE_TYPE_CPU) && !gpu_forms && ms->ocl_compile_options[0] == '\0' && host_cpu_has_ifma())
    std::strncat(options, " -DKX_IFMA=1", sizeof(options) - std::strlen(options) - 1);
  if (ms->verbosity >= 2) printf("Compiling kernels (build options: \"%s\").", options);
  else if (ms->verbosity == 1) printf("Compiling kernels.\n");

  char used[CL_BUILD_OPTIONS_SIZE];
  status = cl_build_with_fallback(cl_state.program, cl_state.device, options,
                                  ms->ocl_compile_options[0] == '\0', ms->verbosity, used,
                                  sizeof(used));
  free(source);
  if (status != CL_SUCCESS || ms->verbosity >= 3) {
    if (status == CL_SUCCESS || status == CL_BUILD_PROGRAM_FAILURE || ms->verbosity >= 3) {
      if (cl_print_build_log(cl_state.program, cl_state.device)) return 1;
    }
    print_cl_status(stderr, status, "): clBuildProgram\n");
    if (status != CL_SUCCESS) return 1;
  }

  const int gpu = ms->sieve_on_gpu == 1;
  if (cl_create_kernels(cl_state.program, gpu ? KERNEL_CALC_BIT_TO_CLEAR : KERNEL_TEST_K,
                        gpu ? NUM_KERNELS - 1 : 19, ms->verbosity >= 2, 1))
    return 1;
  if (ms->verbosity >= 2) printf("\n");
  return 0;
}
