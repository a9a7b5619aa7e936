// The kernel program as korvex builds it: every build-option set it uses
// compiles and defines every kernel of the catalogue with its argument
// count; test_k computes and writes the result buffer as --CLtest runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/kernel_table.h"
#include "kernel_harness.h"
#include "support/cl_fixture.h"

namespace {

const char *OPTION_SETS[] = {
    // what init_CL passes with the host sieve, the device sieve, SmallExp
    " -DMORE_CLASSES",
    " -DMORE_CLASSES -DCL_GPU_SIEVE",
    " -DMORE_CLASSES -DSMALL_EXP",
    // OCLCompileOptions may drop everything but the vector size
    "",
};

TEST(KernelProgram, EveryOptionSetDefinesEveryKernel)
{
  for (uint32_t v : {1u, 2u, 3u, 4u, 8u, 16u}) {
    for (const char *extra : OPTION_SETS) {
      if (v != 4 && extra[0] != '\0') continue; // the option sets at the default size only
      const std::string options = "-I. -DVECTOR_SIZE=" + std::to_string(v) + extra;
      cl_program prog = cl_test_program(options);
      ASSERT_NE(prog, nullptr) << options;
      for (int32_t id = 1; id < NUM_KERNELS; ++id) {
        if (!kernel_is_defined(id)) continue;
        cl_int err = 0;
        cl_kernel k = clCreateKernel(prog, kernel_table[kernel_body_of(id)].name, &err);
        ASSERT_EQ(err, CL_SUCCESS) << kernel_table[id].name << " with " << options;
        cl_uint n = 0;
        clGetKernelInfo(k, CL_KERNEL_NUM_ARGS, sizeof(n), &n, nullptr);
        EXPECT_EQ(n, kernel_table[id].arg_count) << kernel_table[id].name;
        clReleaseKernel(k);
      }
    }
  }
}

// The trial kernels of a family with the same arguments have one body, in
// the program once: the rows that run another row's kernel have no kernel
// of their own name, and every body serves a row of its own family.
TEST(KernelProgram, EveryTrialBodyIsCompiledOnce)
{
  cl_program prog = cl_test_program("-I. -DVECTOR_SIZE=4 -DMORE_CLASSES -DCL_GPU_SIEVE");
  ASSERT_NE(prog, nullptr);
  int shared = 0;
  for (int32_t id = 1; id < NUM_KERNELS; ++id) {
    if (!kernel_is_defined(id)) continue;
    const int32_t body = kernel_body_of(id);
    EXPECT_EQ(kernel_body_of(body), body) << kernel_table[id].name;
    EXPECT_EQ(kernel_table[body].family, kernel_table[id].family) << kernel_table[id].name;
    if (body == id) continue;
    ++shared;
    cl_int err = 0;
    cl_kernel k = clCreateKernel(prog, kernel_table[id].name, &err);
    EXPECT_EQ(err, CL_INVALID_KERNEL_NAME)
        << kernel_table[id].name << " is compiled beside " << kernel_table[body].name;
    if (k) clReleaseKernel(k);
  }
  // 31 trial kernels in six argument layouts
  EXPECT_EQ(shared, 31 - 6);
}

// test_k as --CLtest runs it: hi 10, lo 25, q 25165824, qr 0.9998 / q,
// on 1 .. 10 work items.  10 * 2^64 + 25 = 16777241 (mod 3 * 2^23).
TEST(KernelProgram, TestKWritesTheResultBuffer)
{
  cl_program prog = cl_test_program("-I. -DVECTOR_SIZE=4");
  ASSERT_NE(prog, nullptr);
  cl_test_env &env = cl_test_device();
  cl_int err = 0;
  cl_kernel k = clCreateKernel(prog, "test_k", &err);
  ASSERT_EQ(err, CL_SUCCESS);
  cl_mem res = clCreateBuffer(env.context, CL_MEM_READ_WRITE, 128, nullptr, &err);
  cl_ulong hi = 10, lo = 25, q = 25165824;
  float qr = 0.9998f / 25165824.0f;
  cl_uint status = 0;
  clSetKernelArg(k, 0, sizeof(hi), &hi);
  clSetKernelArg(k, 1, sizeof(lo), &lo);
  clSetKernelArg(k, 2, sizeof(q), &q);
  clSetKernelArg(k, 3, sizeof(qr), &qr);
  clSetKernelArg(k, 4, sizeof(cl_mem), &res);
  clSetKernelArg(k, 5, sizeof(status), &status);
  for (size_t j = 1; j <= 10; ++j) {
    std::vector<uint32_t> words(32, 0);
    clEnqueueWriteBuffer(env.queue, res, CL_TRUE, 0, 128, words.data(), 0, nullptr, nullptr);
    const size_t global[2] = {j, 1};
    ASSERT_EQ(clEnqueueNDRangeKernel(env.queue, k, 2, nullptr, global, nullptr, 0, nullptr, nullptr),
              CL_SUCCESS);
    clEnqueueReadBuffer(env.queue, res, CL_TRUE, 0, 128, words.data(), 0, nullptr, nullptr);
    EXPECT_EQ(words[0], j);
    std::set<uint32_t> items;
    for (size_t i = 0; i < j; ++i) {
      const uint32_t item = words[1 + 3 * i];
      items.insert(item);
      EXPECT_EQ(words[2 + 3 * i], 16777241u + item) << "work item " << item;
      EXPECT_EQ(words[3 + 3 * i], 0u);
    }
    EXPECT_EQ(items.size(), j); // each work item wrote its own entry
    EXPECT_EQ(words[31], 0u);   // nothing beyond the ten entries
  }
  clReleaseMemObject(res);
  clReleaseKernel(k);
}

} // namespace
