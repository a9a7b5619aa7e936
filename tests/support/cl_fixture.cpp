/*
 * Gives kernel tests one lazily opened device and one successful build per pair of source and
 * options. cl_test_program reads the kernel file and passes its text to
 * cl_test_program_from_source, which asks cl_test_device for the device only on a cache miss. The
 * cache keeps the returned programs, so callers must not release them.
 */
#include "support/cl_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "opencl/cl_build.h"
#include "opencl/cl_device_open.h"

cl_test_env &cl_test_device()
{
  static cl_test_env env;
  if (env.context) return env;
  const int rc = cl_open_first_device(&env.platform, &env.device, &env.context, &env.queue);
  if (rc == 1) std::fprintf(stderr, "no OpenCL platform\n");
  if (rc == 2) std::fprintf(stderr, "no OpenCL device\n");
  if (rc != 0) std::abort();
  return env;
}

cl_program cl_test_program_from_source(const std::string &source, const std::string &options)
{
  static std::map<std::pair<std::string, std::string>, cl_program> cache;
  auto key = std::make_pair(source, options);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  cl_test_env &env = cl_test_device();
  cl_int err = 0;
  cl_program prog = cl_build_source(env.context, env.device, source.c_str(), source.size(), options.c_str(),
                                    &err);
  // Without a program object there is no log to read; with one, the log is printed before the
  // release. Neither failure is cached, so a repeated call builds again.
  if (!prog) return nullptr;
  if (err != CL_SUCCESS) {
    char *log = nullptr;
    cl_int log_status = CL_SUCCESS;
    cl_read_build_log(prog, env.device, &log, &log_status);
    std::fprintf(stderr, "kernel build failed (%d) with \"%s\":\n%s\n", err, options.c_str(), log ? log : "");
    std::free(log);
    clReleaseProgram(prog);
    return nullptr;
  }
  cache[key] = prog;
  return prog;
}

cl_program cl_test_program(const std::string &options)
{
  char *source = nullptr;
  size_t length = 0;
  if (cl_read_kernel_file(&source, &length)) return nullptr;
  const std::string text(source, length);
  std::free(source);
  return cl_test_program_from_source(text, options);
}
