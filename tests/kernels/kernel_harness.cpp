#include "kernel_harness.h"

#include <gmpxx.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "driver/mystuff.h"
#include "engine/kernel_args.h"
#include "engine/kernel_sets.h"
#include "engine/kernel_table.h"
#include "opencl/cl_build.h"
#include "opencl/cl_kernels.h"
#include "opencl/cl_objects.h"
#include "opencl/cl_state.h"
#include "support/cl_fixture.h"

std::string harness_extra_options;

bool harness_compiler_defines(const char *macro)
{
  static std::map<std::string, bool> known;
  auto it = known.find(macro);
  if (it != known.end()) return it->second;
  const std::string source = std::string("#ifdef ") + macro +
                             "\n#define KX_PROBE 1\n#else\n#define KX_PROBE 0\n#endif\n"
                             "__kernel void kx_probe(__global uint *out) { out[0] = KX_PROBE; }\n";
  bool defined = false;
  cl_program prog = cl_test_program_from_source(source, "");
  cl_test_env &env = cl_test_device();
  cl_int err = 0;
  cl_kernel kernel = prog ? clCreateKernel(prog, "kx_probe", &err) : nullptr;
  cl_mem out = clCreateBuffer(env.context, CL_MEM_READ_WRITE, 4, nullptr, &err);
  if (kernel && out) {
    uint32_t value = 0;
    const size_t one = 1;
    clSetKernelArg(kernel, 0, sizeof(cl_mem), &out);
    if (clEnqueueNDRangeKernel(env.queue, kernel, 1, nullptr, &one, &one, 0, nullptr, nullptr) == CL_SUCCESS &&
        clEnqueueReadBuffer(env.queue, out, CL_TRUE, 0, 4, &value, 0, nullptr, nullptr) == CL_SUCCESS)
      defined = value == 1;
  }
  if (out) clReleaseMemObject(out);
  if (kernel) clReleaseKernel(kernel);
  return known[macro] = defined;
}

static bool harness_cpu_device()
{
  cl_device_type type = 0;
  clGetDeviceInfo(cl_test_device().device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
  return (type & CL_DEVICE_TYPE_CPU) != 0;
}

bool harness_ifma()
{
  return cl_device_takes_ifma(cl_test_device().device) && harness_compiler_defines("__AVX512F__");
}

bool harness_avx2_forms()
{
  return harness_cpu_device() && harness_compiler_defines("__x86_64__") &&
         harness_compiler_defines("__AVX2__") && !harness_compiler_defines("__AVX512F__");
}

const char *harness_options(uint32_t vector_size)
{
  static std::map<std::pair<uint32_t, std::string>, std::string> texts;
  std::string &s = texts[std::make_pair(vector_size, harness_extra_options)];
  if (s.empty())
    s = "-I. -DVECTOR_SIZE=" + std::to_string(vector_size) + " -DKORVEX_TEST_ENTRY" +
        (harness_ifma() ? " -DKX_IFMA=1" : "") + harness_extra_options;
  return s.c_str();
}

struct harness_kernels {
  cl_program program = nullptr;
  cl_kernel handle[NUM_KERNELS] = {};
};

static cl_mem harness_buffer(size_t bytes)
{
  cl_int err = 0;
  return cl_host_buffer(cl_test_device().context, CL_MEM_READ_WRITE, bytes, nullptr, &err);
}

cl_program harness_bind(uint32_t vector_size)
{
  static std::map<std::pair<uint32_t, std::string>, harness_kernels> built;
  harness_kernels &hk = built[std::make_pair(vector_size, harness_extra_options)];
  if (!hk.program) {
    hk.program = cl_test_program(harness_options(vector_size));
    if (!hk.program) return nullptr;
    // Created into kernel_table, then kept for this program.
    const cl_kernel_list kernels = kernel_set_list(KERNELS_TRIAL);
    const int failed = cl_create_kernels(hk.program, &kernels, 0, 1);
    for (int32_t i = 0; i < kernels.count; ++i) {
      hk.handle[kernels.refs[i].number] = *kernels.refs[i].handle;
      *kernels.refs[i].handle = nullptr;
    }
    if (failed) return nullptr;
  }
  cl_test_env &env = cl_test_device();
  cl_state.context = env.context;
  cl_state.device = env.device;
  cl_state.command_queue = env.queue;
  cl_state.program = hk.program;
  device_info.max_threads_per_block = 256;
  device_info.work_group_width = 256;
  for (int32_t id = 1; id < NUM_KERNELS; ++id) kernel_table[id].handle = hk.handle[id];
  if (!mystuff.d_RES) mystuff.d_RES = (_cl_mem *)harness_buffer(128);
  mystuff.vector_size = vector_size;
  return hk.program;
}

static mpz_class harness_q(uint32_t p, uint64_t k)
{
  mpz_class q = mpz_class((unsigned long)(k >> 32)) << 32;
  q += (unsigned long)(k & 0xFFFFFFFFu);
  return 2 * q * p + 1;
}

factor_pieces harness_pieces(int32_t id, uint32_t p, uint64_t k)
{
  const mpz_class q = harness_q(p, k);
  const uint32_t w = kernel_piece_bits(id);
  const mpz_class mask = (mpz_class(1) << w) - 1;
  mpz_class lo = q & mask, mid = (q >> w) & mask, hi = q >> (2 * w);
  return {(uint32_t)hi.get_ui(), (uint32_t)mid.get_ui(), (uint32_t)lo.get_ui()};
}

bool harness_is_factor(uint32_t p, uint64_t k)
{
  const mpz_class q = harness_q(p, k);
  mpz_class r;
  mpz_powm_ui(r.get_mpz_t(), mpz_class(2).get_mpz_t(), p, q.get_mpz_t());
  return r == 1;
}

static void harness_clear_res()
{
  uint32_t zero[32] = {};
  clEnqueueWriteBuffer(cl_state.command_queue, (cl_mem)mystuff.d_RES, CL_TRUE, 0, sizeof(zero), zero, 0, nullptr,
                       nullptr);
}

static std::vector<uint32_t> harness_read_res()
{
  std::vector<uint32_t> res(32);
  clFinish(cl_state.command_queue);
  clEnqueueReadBuffer(cl_state.command_queue, (cl_mem)mystuff.d_RES, CL_TRUE, 0, 128, res.data(), 0, nullptr,
                      nullptr);
  return res;
}

static void harness_stage(uint32_t p, int32_t bit_min, int32_t stage_bit_max)
{
  mystuff.exponent = p;
  mystuff.bit_min = bit_min;
  mystuff.bit_max = stage_bit_max;
  mystuff.stage_bit_max = stage_bit_max;
}

std::vector<uint32_t> harness_run_host(int32_t id, uint32_t vector_size, uint32_t p, int32_t bit_min,
                                       int32_t stage_bit_max, uint64_t k_base,
                                       const std::vector<uint32_t> &k_tab, int32_t stream, bool new_class)
{
  static std::map<std::pair<size_t, int32_t>, cl_mem> tables;
  cl_mem &table = tables[std::make_pair(k_tab.size(), stream)];
  if (!table) table = harness_buffer(k_tab.size() * 4);
  harness_bind(vector_size);
  harness_stage(p, bit_min, stage_bit_max);
  mystuff.threads_per_grid = (uint32_t)k_tab.size();
  mystuff.d_ktab[stream] = (_cl_mem *)table;
  mystuff.copy_event[stream] = nullptr;
  clEnqueueWriteBuffer(cl_state.command_queue, table, CL_TRUE, 0, k_tab.size() * 4, k_tab.data(), 0, nullptr,
                       nullptr);
  if (new_class) {
    harness_clear_res();
    if (kernel_args_prepare_class(&mystuff) != 0) return {};
    set_all_args = true;
  }
  if (run_kernel(&mystuff, id, stream, k_base) != 0) return {};
  clWaitForEvents(1, (cl_event *)&mystuff.exec_event[stream]);
  cl_release_event(mystuff.exec_event[stream], nullptr);
  mystuff.exec_event[stream] = nullptr;
  return harness_read_res();
}

std::vector<uint32_t> harness_run_gs(int32_t id, uint32_t vector_size, uint32_t p, int32_t bit_min,
                                     int32_t stage_bit_max, uint64_t k_base, const std::vector<uint32_t> &bits,
                                     uint32_t groups, uint32_t span, uint32_t smem_bytes)
{
  static std::map<size_t, cl_mem> arrays;
  cl_mem &array = arrays[bits.size()];
  if (!array) array = harness_buffer(bits.size() * 4);
  harness_bind(vector_size);
  harness_stage(p, bit_min, stage_bit_max);
  mystuff.d_bitarray = (_cl_mem *)array;
  mystuff.gpu_sieve_processing_size = span;
  clEnqueueWriteBuffer(cl_state.command_queue, array, CL_TRUE, 0, bits.size() * 4, bits.data(), 0, nullptr,
                       nullptr);
  harness_clear_res();
  if (kernel_args_prepare_class(&mystuff) != 0) return {};
  shared_mem_required = smem_bytes;
  set_all_args = true;
  if (run_gs_kernel(&mystuff, id, k_base, groups) != 0) return {};
  return harness_read_res();
}

std::vector<factor_pieces> harness_expected(int32_t id, uint32_t p, uint64_t k_base,
                                            const std::vector<uint32_t> &offsets)
{
  std::vector<factor_pieces> out;
  for (uint32_t e : offsets) {
    const uint64_t k = k_base + 4620ULL * e;
    if (harness_is_factor(p, k)) out.push_back(harness_pieces(id, p, k));
  }
  return out;
}

std::vector<factor_pieces> harness_reported(const std::vector<uint32_t> &res)
{
  std::vector<factor_pieces> out;
  if (res.size() < 32) return out;
  for (uint32_t i = 0; i < res[0] && i < 10; ++i)
    out.push_back({res[1 + 3 * i], res[2 + 3 * i], res[3 + 3 * i]});
  return out;
}
