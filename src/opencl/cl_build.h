// The kernel program: reading "korvex_Kernels.cl", composing the build
// options, building with the build log, creating the kernel objects.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>

#include "driver/mystuff.h"
#include "opencl/cl_kernels.h"

#include "common/class_count.h"

#define CL_KERNEL_FILE "korvex_Kernels.cl"
// The class count of the host, passed to every build of the kernel program
// after the options shown to the user.
#define CL_STRINGIZE_VALUE(x) #x
#define CL_STRINGIZE(x) CL_STRINGIZE_VALUE(x)
#define CL_CLASS_COUNT_OPTION " -DKX_NUM_CLASSES=" CL_STRINGIZE(NUM_CLASSES)
// Room for the composed options; OCLCompileOptions holds up to 149.
#define CL_BUILD_OPTIONS_SIZE 256

/* cl_build.cpp */
// The signature of the device-name classification (cl_run_parts.h).
typedef int32_t (*cl_classify_fn)(const char *device_name, const char *vendor_name);

// The second half of init_CL: program from the kernel file, build for
// cl_state.device with options for the device classify names, the kernel
// objects of kernels.  Returns 0, or 1 after a printed message.
int cl_build_program(const mystuff_t *ms, const cl_kernel_list *kernels, cl_classify_fn classify);

// Reads the kernel file from the current directory into a zero-terminated
// malloc'ed buffer.  Returns 0, or 1 after the "not found" / "oom" message.
int cl_read_kernel_file(char **source, size_t *length);

// The environment variable that selects the kernel forms: "gpu" builds
// the forms every non-CPU device runs also on a CPU device (PoCL), which
// lets the GPU code paths run end to end there.  Unset: the device's own.
#define CL_KERNEL_FORMS_ENV "KORVEX_KERNEL_FORMS"
// The defines that turn off each CPU-only form of the kernel program.
#define CL_GPU_FORM_OPTIONS \
  " -DKX_NO_PAIRS -DKX_NO_SCALAR64 -DKX_NO_FP72 -DGS_ATOMIC_CLEAR -DKX_GS_PARALLEL_LIST"

// The GPU type the build options are composed for: ms->gpu_type when the
// settings name one, else classify of the device's names
// (an unknown device counts as GCN, as the classification takes it).
int32_t cl_build_gpu_type(const mystuff_t *ms, cl_classify_fn classify, const char *device_name,
                          const char *vendor_name);

// 1 when the value of KORVEX_KERNEL_FORMS asks for the GPU forms ("gpu");
// 0 when it is unset or empty, and after a warning for any other value.
int cl_gpu_forms_requested(const char *value);

// Composes the build options from ms for gpu_type into out (size bytes):
// the defines, or a non-empty ocl_compile_options alone; with gpu_forms
// CL_GPU_FORM_OPTIONS follows either.
void cl_compose_build_options(const mystuff_t *ms, int32_t gpu_type, int gpu_forms, char *out, size_t size);

// Builds program for dev.  When the build fails with CL_INVALID_BUILD_OPTIONS
// and own_options (options korvex composed itself) holds "-O3", builds once
// more without it (noted at verbosity 2 or more).  Returns the final status;
// used_options receives the options of the last attempt (size bytes).
cl_int cl_build_with_fallback(cl_program program, cl_device_id dev, const char *options, int own_options,
                              int32_t verbosity, char *used_options, size_t size);

// After a successful build of korvex's own options (used_options, size
// bytes) for an Intel GPU whose log reports spills, builds a second program
// from the kernel file with CL_INTEL_LARGE_GRF_OPTION added (noted at
// verbosity 2 or more).  Where that builds without spills it replaces
// *program and its options used_options; a compiler that refuses the
// option, or still spills with it, leaves the first build standing, which
// is good in every case.
void cl_build_without_spills(cl_context context, cl_program *program, cl_device_id dev, int32_t verbosity,
                             char *used_options, size_t size);

// 1 when the OpenCL compiler of a platform with this vendor text is known
// to refuse "-O3" (PoCL: "The pocl project"; Intel: "Intel(R)
// Corporation"), so that korvex's own options leave it out there and a
// start builds the program once; 0 otherwise (null counts as unknown).
int cl_compiler_refuses_o3(const char *platform_vendor);

// Intel's compiler gives a kernel 128 registers per thread and spills the
// rest; with this option it may take 256 (fewer threads per core, no
// spills).  Korvex asks for it only when a build of its own options
// reports spills.
#define CL_INTEL_LARGE_GRF_OPTION " -cl-intel-256-GRF-per-thread"

// 1 when a build log says a kernel spilled registers (Intel's compiler:
// "warning: kernel <name> compiled SIMD<n> allocated <r> regs and spilled
// around <bytes>"); 0 otherwise (null counts as no log).
int cl_log_reports_spills(const char *log);

// Removes every "-O3" token from options in place; returns the number removed.
int cl_strip_o3(char *options);

// Fetches the build log of program for dev into a zero-terminated
// malloc'ed *log (the caller frees it).  Returns 0; 1 when a query failed
// (its status in *status); 2 when memory ran out.
int cl_read_build_log(cl_program program, cl_device_id dev, char **log, cl_int *status);

// Fetches the build log of program for dev and prints the log block
// " \n\tBUILD OUTPUT\n" ... " \tEND OF BUILD OUTPUT\n" to stdout.
// Returns 0, or 1 after a printed message.
int cl_print_build_log(cl_program program, cl_device_id dev);

// A program of context from the source text (length bytes); the status of
// the creation in *status.
cl_program cl_program_from_source(cl_context context, const char *text, size_t length, cl_int *status);

// A program of context from the kernel file into *program.  Returns 0; 1
// when the file is missing (after its message); 2 when the creation failed
// (after the status line; *program is null).
int cl_program_from_kernel_file(cl_context context, cl_program *program);

// Builds program for dev with options once; returns the status.
cl_int cl_build_for_device(cl_program program, cl_device_id dev, const char *options);

// A program of context from the source text, built for dev with options
// once.  *status is the status of the creation or of the build; the
// program is returned also after a failed build (for its log), null only
// when the creation failed.
cl_program cl_build_source(cl_context context, cl_device_id dev, const char *text, size_t length,
                           const char *options, cl_int *status);

// True for a CPU device on a host CPU with AVX-512 IFMA: its kernels are
// then built with -DKX_IFMA=1, which tells them that the CPU has IFMA where
// the compiler's CPU model lacks it.  Whether the IFMA core is built
// follows the compiler's target (kx_common.cl): one without AVX-512, such
// as PoCL set to haswell, keeps the floating-point core.
bool cl_device_takes_ifma(cl_device_id dev);
