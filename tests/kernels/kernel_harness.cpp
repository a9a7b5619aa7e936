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

namespace {

const char *const TARGET_MACROS[] = {"__x86_64__",   "__AVX2__",     "__FMA__",      "__AVX512F__",
                                     "__AVX512DQ__", "__AVX512VL__", "__AVX512BW__", "__AVX512IFMA__"};
const uint32_t TARGET_MACRO_COUNT = sizeof(TARGET_MACROS) / sizeof(TARGET_MACROS[0]);

// Bit i set where the device compiler defines TARGET_MACROS[i]: one probe
// program, built and run once per process.
uint32_t target_macro_bits()
{
  static int64_t bits = -1;
  if (bits >= 0) return (uint32_t)bits;
  std::string source = "__kernel void kx_target_probe(__global uint *out)\n{\n  uint m = 0;\n";
  for (uint32_t i = 0; i < TARGET_MACRO_COUNT; ++i)
    source += std::string("#ifdef ") + TARGET_MACROS[i] + "\n  m |= 1u << " + std::to_string(i) + ";\n#endif\n";
  source += "  out[0] = m;\n}\n";
  cl_test_env &env = cl_test_device();
  bits = 0;
  cl_program prog = cl_test_program_from_source(source, "");
  cl_int err = 0;
  cl_kernel kernel = prog ? clCreateKernel(prog, "kx_target_probe", &err) : nullptr;
  cl_mem out = clCreateBuffer(env.context, CL_MEM_READ_WRITE, sizeof(uint32_t), nullptr, &err);
  uint32_t m = 0;
  const size_t one = 1;
  if (kernel && out && clSetKernelArg(kernel, 0, sizeof(cl_mem), &out) == CL_SUCCESS &&
      clEnqueueNDRangeKernel(env.queue, kernel, 1, nullptr, &one, &one, 0, nullptr, nullptr) == CL_SUCCESS &&
      clEnqueueReadBuffer(env.queue, out, CL_TRUE, 0, sizeof(m), &m, 0, nullptr, nullptr) == CL_SUCCESS)
    bits = m;
  if (out) clReleaseMemObject(out);
  if (kernel) clReleaseKernel(kernel);
  return (uint32_t)bits;
}

} // namespace

bool harness_compiler_defines(const char *macro)
{
  for (uint32_t i = 0; i < TARGET_MACRO_COUNT; ++i)
    if (std::strcmp(macro, TARGET_MACROS[i]) == 0) return (target_macro_bits() >> i) & 1;
  return false;
}

std::string harness_target_text()
{
  char name[256] = "";
  clGetDeviceInfo(cl_test_device().device, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
  std::string text = std::string(name) + ":";
  for (uint32_t i = 0; i < TARGET_MACRO_COUNT; ++i)
    if ((target_macro_bits() >> i) & 1) text += std::string(" ") + TARGET_MACROS[i];
  return text;
}

bool harness_ifma() { return harness_no_ifma_reason().empty(); }

std::string harness_no_ifma_reason()
{
  if (!harness_compiler_defines("__x86_64__")) return "the test device is no x86-64 CPU";
  if (!cl_device_takes_ifma(cl_test_device().device) && !harness_compiler_defines("__AVX512IFMA__"))
    return "the test device is no CPU with AVX-512 IFMA";
  if (!harness_compiler_defines("__AVX512F__") || !harness_compiler_defines("__AVX512VL__"))
    return "the device compiler targets no AVX-512 (" + harness_target_text() + ")";
  return "";
}

static bool harness_cpu_device()
{
  cl_device_type type = 0;
  clGetDeviceInfo(cl_test_device().device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
  return (type & CL_DEVICE_TYPE_CPU) != 0;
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
        (cl_device_takes_ifma(cl_test_device().device) ? " -DKX_IFMA=1" : "") + harness_extra_options;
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
      // Each program keeps its own handles here; the table slot is only on loan and is refilled
      // from this copy on every bind.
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
  // One buffer serves all programs: 128 bytes are 32 words, enough for a count and ten factors of
  // three words (31).
  if (!mystuff.d_RES) mystuff.d_RES = (_cl_mem *)harness_buffer(128);
  mystuff.vector_size = vector_size;
  return hk.program;
}

static mpz_class harness_q(uint32_t p, uint64_t k)
{
  // k goes in as two 32-bit halves because unsigned long may have only 32 bits.
  mpz_class q = mpz_class((unsigned long)(k >> 32)) << 32;
  q += (unsigned long)(k & 0xFFFFFFFFu);
  return 2 * q * p + 1;
}

factor_pieces harness_pieces(int32_t id, uint32_t p, uint64_t k)
{
  const mpz_class q = harness_q(p, k);
  const uint32_t w = kernel_piece_bits(id);
  const mpz_class mask = (mpz_class(1) << w) - 1;
  // The high piece is not masked and takes all remaining bits. With w = 4, q = 0x2A7 would give 2,
  // 10 and 7.
  mpz_class lo = q & mask, mid = (q >> w) & mask, hi = q >> (2 * w);
  return {(uint32_t)hi.get_ui(), (uint32_t)mid.get_ui(), (uint32_t)lo.get_ui()};
}

// q = 2kp + 1 divides 2^p - 1 exactly when 2^p mod q is 1. For p = 11, k = 1: q = 23 and 2048 = 89
// * 23 + 1, so true. k = 0 gives q = 1 and remainder 0, so false.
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

// Returns 32 words after a launch and an empty vector when preparing or launching fails. With
// new_class false the result buffer is not cleared and the class not prepared again, so an earlier
// call must have done both.
std::vector<uint32_t> harness_run_host(int32_t id, uint32_t vector_size, uint32_t p, int32_t bit_min,
                                       int32_t stage_bit_max, uint64_t k_base,
                                       const std::vector<uint32_t> &k_tab, int32_t stream, bool new_class)
{
  static std::map<std::pair<size_t, int32_t>, cl_mem> tables;
  // Keyed by stream too, so that tables of equal size on two streams do not overwrite each other.
  cl_mem &table = tables[std::make_pair(k_tab.size(), stream)];
  if (!table) table = harness_buffer(k_tab.size() * 4);
  harness_bind(vector_size);
  harness_stage(p, bit_min, stage_bit_max);
  mystuff.threads_per_grid = (uint32_t)k_tab.size();
  mystuff.d_ktab[stream] = (_cl_mem *)table;
  // The table is written with a blocking call, so the launch has no copy to wait for.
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
  // Set after the class is prepared, so the caller's size is the one in force at the launch.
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
    // The 64-bit constant keeps the product from wrapping: e = 1000000 already gives 4620000000,
    // above 2^32.
    const uint64_t k = k_base + 4620ULL * e;
    if (harness_is_factor(p, k)) out.push_back(harness_pieces(id, p, k));
  }
  return out;
}

std::vector<factor_pieces> harness_reported(const std::vector<uint32_t> &res)
{
  std::vector<factor_pieces> out;
  if (res.size() < 32) return out;
  // Word 0 is the count and entry i fills words 1 + 3i to 3 + 3i, so the tenth ends at word 30. A
  // larger count is cut to ten, and an empty vector from a failed run gives an empty list.
  for (uint32_t i = 0; i < res[0] && i < 10; ++i)
    out.push_back({res[1 + 3 * i], res[2 + 3 * i], res[3 + 3 * i]});
  return out;
}
