#include "support/cl_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "opencl/cl_build.h"

cl_test_env &cl_test_device()
{
  static cl_test_env env;
  if (env.context) return env;
  cl_uint n = 0;
  if (clGetPlatformIDs(0, nullptr, &n) != CL_SUCCESS || n == 0) {
    std::fprintf(stderr, "no OpenCL platform\n");
    std::abort();
  }
  std::vector<cl_platform_id> platforms(n);
  clGetPlatformIDs(n, platforms.data(), nullptr);
  env.platform = platforms[0];
  if (clGetDeviceIDs(env.platform, CL_DEVICE_TYPE_ALL, 1, &env.device, nullptr) != CL_SUCCESS) {
    std::fprintf(stderr, "no OpenCL device\n");
    std::abort();
  }
  cl_int err = 0;
  env.context = clCreateContext(nullptr, 1, &env.device, nullptr, nullptr, &err);
  if (err != CL_SUCCESS) std::abort();
  env.queue = clCreateCommandQueue(env.context, env.device, 0, &err);
  if (err != CL_SUCCESS) std::abort();
  return env;
}

cl_program cl_test_program_from_source(const std::string &source, const std::string &options)
{
  static std::map<std::pair<std::string, std::string>, cl_program> cache;
  auto key = std::make_pair(source, options);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  cl_test_env &env = cl_test_device();
  const char *text = source.c_str();
  size_t len = source.size();
  cl_int err = 0;
  cl_program prog = clCreateProgramWithSource(env.context, 1, &text, &len, &err);
  if (err != CL_SUCCESS) return nullptr;
  err = clBuildProgram(prog, 1, &env.device, (options + CL_CLASS_COUNT_OPTION).c_str(), nullptr, nullptr);
  if (err != CL_SUCCESS) {
    size_t log_size = 0;
    clGetProgramBuildInfo(prog, env.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &log_size);
    std::string log(log_size, '\0');
    clGetProgramBuildInfo(prog, env.device, CL_PROGRAM_BUILD_LOG, log_size, &log[0], nullptr);
    std::fprintf(stderr, "kernel build failed (%d) with \"%s\":\n%s\n", err, options.c_str(), log.c_str());
    clReleaseProgram(prog);
    return nullptr;
  }
  cache[key] = prog;
  return prog;
}

cl_program cl_test_program(const std::string &options)
{
  std::ifstream in("korvex_Kernels.cl");
  if (!in) {
    std::fprintf(stderr, "korvex_Kernels.cl not found in the current directory\n");
    return nullptr;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return cl_test_program_from_source(ss.str(), options);
}
