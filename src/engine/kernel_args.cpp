/*
 * Turns an exponent, a stage and a k_base into OpenCL kernel arguments and starts the kernel.
 * kernel_args_prepare_class fills the per-class globals; run_kernel or run_gs_kernel then finds
 * the family's setter in kernel_starters, which packs k_base in that family's limb format.
 * Host-sieve setters end in enqueue_trial_kernel, device-sieve ones in launch_gs_kernel. While
 * set_all_args is raised, a start also binds the values that hold for the whole class, so the
 * globals must be prepared before it.
 */
#include "engine/kernel_args.h"

#include <cstdio>
#include <cstring>

#include "engine/kernel_table.h"
#include "gpusieve/gpu_sieve_launch.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_state.h"

bool set_all_args = false;
uint32_t shiftcount = 0;
uint32_t preinit_bits = 0;
uint32_t shared_mem_required = 0;
// All three encodings are filled for a class, whichever kernel runs; a setter reads just the one
// of its own family.
uint32_t preinit_24bit[PREINIT_WORDS];
uint32_t preinit_32bit[PREINIT_WORDS];
uint32_t preinit_15bit[PREINIT_WORDS];

int kernel_args_shiftcount(uint32_t p, int32_t stage_bit_max, uint32_t *shift, uint32_t *bits)
{
  // Finds the smallest m from 10 to 32 with 2^m >= p. Starting at 10 keeps m - 6 at 4 or more.
  uint32_t m = 10;
  while (m < 32 && (1ULL << m) < p) ++m;
  // p = 100000007 gives m = 27, s = 21 and n = 47; with stage_bit_max 74, one step of the loop
  // below leads to s = 20 and n = 95.
  uint32_t s = m - 6;
  uint32_t n = p >> s;
  // s reaches 0 only for exponents far below any valid assignment; n = p
  // then ends the search.  n is at least 60 also for stages below 2^60: the
  // 15-bit pre-init format starts there, and the kernels take neither value
  // for their arithmetic, so a low stage only needs a valid one.
  const int64_t least = stage_bit_max > 60 ? stage_bit_max : 60;
  // Each step doubles n and adds the next lower bit of p. The test on s keeps the unsigned count
  // from wrapping below 0.
  while ((int64_t)n < least && s > 0) {
    --s;
    n = p >> s;
  }
  // True only if s has reached 0 and p itself is below 60; shift and bits then stay unwritten.
  if (n < 60) {
    fprintf(stderr, "Pre-init (%u) too small\n", n);
    return 1;
  }
  *shift = s;
  *bits = n;
  return 0;
}

// 2^n with limbs of `width` bits counted from bit `offset`: word j holds
// bits offset + width*j ... offset + width*(j+1) - 1.  Words beyond
// `words_used` stay 0 (n is then out of the format's range).
static void kernel_args_power_of_two(uint32_t n, uint32_t offset, uint32_t width, uint32_t words_used,
                                     uint32_t out[PREINIT_WORDS])
{
  // Cleared before the range tests, so an n outside the format yields zero words rather than old
  // contents.
  memset(out, 0, PREINIT_WORDS * sizeof(uint32_t));
  if (n < offset) return;
  const uint32_t j = (n - offset) / width;
  // The shift is the remainder of the division, so it stays below width. For n = 95 the 24-bit
  // format sets bit 23 of word 3, the 32-bit one bit 31 of word 2, and the 15-bit one bit 35 - 30
  // = 5 of word 2.
  if (j < words_used) out[j] = 1u << (n - offset - width * j);
}

void kernel_args_preinit_24bit(uint32_t n, uint32_t out[PREINIT_WORDS])
{
  kernel_args_power_of_two(n, 0, 24, 6, out);
}

void kernel_args_preinit_32bit(uint32_t n, uint32_t out[PREINIT_WORDS])
{
  kernel_args_power_of_two(n, 0, 32, 6, out);
}

// Word 0 starts at bit 60, so eight limbs cover n from 60 to 179.
void kernel_args_preinit_15bit(uint32_t n, uint32_t out[PREINIT_WORDS])
{
  kernel_args_power_of_two(n, 60, 15, 8, out);
}

void kernel_args_k_base_24bit(uint64_t k, uint32_t out[K_BASE_WORDS_24BIT])
{
  out[0] = (uint32_t)(k & 0xFFFFFF);
  out[1] = (uint32_t)((k >> 24) & 0xFFFFFF);
  // Needs no mask: 16 bits of k are left after the shift.
  out[2] = (uint32_t)(k >> 48);
}

void kernel_args_k_base_32bit(uint64_t k, uint32_t out[K_BASE_WORDS_32BIT])
{
  out[0] = (uint32_t)k;
  out[1] = (uint32_t)(k >> 32);
  // k fills two words, but the setters pass all three to the kernel.
  out[2] = 0;
}

void kernel_args_k_base_15bit(uint64_t k, uint32_t out[K_BASE_WORDS_15BIT])
{
  out[0] = (uint32_t)(k & 0x7FFF);
  out[1] = (uint32_t)((k >> 15) & 0x7FFF);
  out[2] = (uint32_t)((k >> 30) & 0x7FFF);
  out[3] = (uint32_t)((k >> 45) & 0x7FFF);
  // Four limbs take 60 bits; this one holds the remaining 4.
  out[4] = (uint32_t)(k >> 60);
}

uint32_t kernel_args_shared_mem(uint32_t gpu_sieve_primes, uint32_t processing_size)
{
  uint32_t percentage;
  // The first match wins and the limits are exclusive: 53 primes give 100, 54 give 50.
  if (gpu_sieve_primes < 54)
    percentage = 100;
  else if (gpu_sieve_primes < 310)
    percentage = 50;
  else if (gpu_sieve_primes < 1846)
    percentage = 38;
  else if (gpu_sieve_primes < 21814)
    percentage = 30;
  else if (gpu_sieve_primes < 67894)
    percentage = 24;
  else
    percentage = 22;
  // Multiplying first keeps the fraction: 82486 primes and a size of 16384 give 2 * 22 * 16384 /
  // 100 = 7208. The product has 32 bits, so at 100 percent processing_size may be at most
  // 21474836.
  return 2 * percentage * processing_size / 100;
}

int kernel_args_prepare_class(const mystuff_t *ms)
{
  // Must run first, since the pre-init words are built from preinit_bits. On failure the globals
  // keep their previous values.
  if (kernel_args_shiftcount(ms->exponent, ms->stage_bit_max, &shiftcount, &preinit_bits) != 0) return 1;
  kernel_args_preinit_24bit(preinit_bits, preinit_24bit);
  kernel_args_preinit_32bit(preinit_bits, preinit_32bit);
  kernel_args_preinit_15bit(preinit_bits, preinit_15bit);
  shared_mem_required = kernel_args_shared_mem(ms->gpu_sieve_primes, ms->gpu_sieve_processing_size);
  return 0;
}

// Sets one kernel argument; on failure prints the status line with `lead`
// ("Error " or "Warning ") and the argument's suffix to standard error.
static int kernel_args_set(cl_kernel kernel, cl_uint index, size_t size, const void *value, const char *lead,
                           const char *suffix)
{
  // clSetKernelArg copies the value during the call, so callers can pass addresses of local
  // variables.
  const cl_int status = clSetKernelArg(kernel, index, size, value);
  if (status == CL_SUCCESS) return 0;
  print_cl_status_lead(stderr, lead, status, suffix);
  return 1;
}

// Arguments 3, 4 and (when has_arg6) 6 of a host-sieve family, set while
// set_all_args is raised.  A failed argument 6 only warns.
static int kernel_args_set_fixed(cl_kernel kernel, const uint32_t *preinit, const char *preinit_name,
                                 bool has_arg6, int32_t arg6, const char *arg6_suffix)
{
  if (kernel_args_set(kernel, 3, sizeof(uint32_t), &shiftcount, "Error ",
                      "): Setting kernel argument. (shiftcount)\n"))
    return 1;
  if (kernel_args_set(kernel, 4, PREINIT_WORDS * sizeof(uint32_t), preinit, "Error ", preinit_name)) return 1;
  if (has_arg6) kernel_args_set(kernel, 6, sizeof(int32_t), &arg6, "Warning ", arg6_suffix);
  return 0;
}

// Of the 24-bit family only cl_barrett24_70 takes a seventh argument (bit_min).
int set_args_24bit(mystuff_t *ms, int32_t id, int32_t stream, uint64_t k_base)
{
  cl_kernel kernel = kernel_table[id].handle;
  // The flag is only read here; enqueue_trial_kernel lowers it, so after a failure in this setter
  // the next start binds everything again. bit_min is passed relative to 63: 70 becomes 7.
  if (set_all_args && kernel_args_set_fixed(kernel, preinit_24bit, "): Setting kernel argument. (b_preinit)\n",
                                            kernel_table[id].arg_count > 6, ms->bit_min - 63,
                                            "): Setting kernel argument. (bit_min)\n"))
    return 1;
  uint32_t k[K_BASE_WORDS_24BIT];
  kernel_args_k_base_24bit(k_base, k);
  if (kernel_args_set(kernel, 1, sizeof(k), k, "Error ", "): Setting kernel argument. (k_base)\n")) return 1;
  return enqueue_trial_kernel(ms, kernel, stream);
}

int set_args_32bit(mystuff_t *ms, int32_t id, int32_t stream, uint64_t k_base)
{
  cl_kernel kernel = kernel_table[id].handle;
  // Argument 6 is the stage's upper level relative to 65: 74 is passed as 9, and a level below 65
  // as a negative number.
  if (set_all_args &&
      kernel_args_set_fixed(kernel, preinit_32bit, "): Setting kernel argument. (b_preinit)\n", true,
                            ms->stage_bit_max - 65, "): Setting kernel argument. (bit_max)\n"))
    return 1;
  uint32_t k[K_BASE_WORDS_32BIT];
  kernel_args_k_base_32bit(k_base, k);
  if (kernel_args_set(kernel, 1, sizeof(k), k, "Error ", "): Setting kernel argument. (k_base)\n")) return 1;
  return enqueue_trial_kernel(ms, kernel, stream);
}

int set_args_15bit(mystuff_t *ms, int32_t id, int32_t stream, uint64_t k_base)
{
  cl_kernel kernel = kernel_table[id].handle;
  if (set_all_args && kernel_args_set_fixed(kernel, preinit_15bit, "): Setting kernel argument. (b_in)\n", true,
                                            ms->stage_bit_max - 65, "): Setting kernel argument. (bit_max)\n"))
    return 1;
  uint32_t k[K_BASE_WORDS_15BIT];
  kernel_args_k_base_15bit(k_base, k);
  if (kernel_args_set(kernel, 1, sizeof(k), k, "Error ", "): Setting kernel argument. (k_base)\n")) return 1;
  return enqueue_trial_kernel(ms, kernel, stream);
}

// How a kernel of each family is started, indexed by kernel_family: on the
// host sieve's k tables or on the device sieve's bit array (null: not so).
struct kernel_starter {
  int (*start_host)(mystuff_t *ms, int32_t id, int32_t stream, uint64_t k_base);
  int (*start_gs)(mystuff_t *ms, int32_t id, uint64_t k_base, uint32_t groups);
};
// Rows must follow the numbering of kernel_family; the assertion below checks their number, not
// their order.
static const kernel_starter kernel_starters[] = {
    {nullptr, nullptr},           // KERNEL_FAMILY_NONE
    {nullptr, nullptr},           // KERNEL_FAMILY_TEST
    {nullptr, nullptr},           // KERNEL_FAMILY_SIEVE
    {set_args_24bit, nullptr},    // KERNEL_FAMILY_HOST_24
    {set_args_32bit, nullptr},    // KERNEL_FAMILY_HOST_32
    {set_args_15bit, nullptr},    // KERNEL_FAMILY_HOST_15
    {nullptr, set_args_gs_32bit}, // KERNEL_FAMILY_GS_32
    {nullptr, set_args_gs_15bit}, // KERNEL_FAMILY_GS_15
};
static_assert(sizeof kernel_starters / sizeof kernel_starters[0] == KERNEL_FAMILY_GS_15 + 1,
              "one starter per kernel family");

int run_kernel(mystuff_t *ms, int32_t id, int32_t stream, uint64_t k_base)
{
  const kernel_starter &s = kernel_starters[kernel_family_of(id)];
  // Families without a host starter, device-sieve ones included, fall through to the message
  // instead of a call through null.
  if (s.start_host) return s.start_host(ms, id, stream, k_base);
  fprintf(stderr, "ERROR: Unknown kernel selected (%d)!\n", id);
  return 1;
}

int enqueue_trial_kernel(mystuff_t *ms, cl_kernel kernel, int32_t stream)
{
  // Work items in the table, one per vector_size entries; vector_size must not be 0.
  const size_t m = ms->threads_per_grid / ms->vector_size;
  const size_t w = m < device_info.work_group_width ? m : (size_t)device_info.work_group_width;
  // Guards the division by w below; w is 0 when the table holds less than one vector or the device
  // width is 0.
  if (w == 0) {
    fprintf(stderr, "ERROR: no work items for a k table of %u entries\n", ms->threads_per_grid);
    return 1;
  }
  // m / w rounded up, so a partial last row is launched too: m = 1000 and w = 256 give r = 4.
  const size_t r = (m - 1) / w + 1;

  if (set_all_args) {
    if (kernel_args_set(kernel, 0, sizeof(uint32_t), &ms->exponent, "Error ",
                        "): Setting kernel argument. (exp)\n"))
      return 1;
    cl_mem res = (cl_mem)ms->d_RES;
    if (kernel_args_set(kernel, 5, sizeof(cl_mem), &res, "Error ", "): Setting kernel argument. (res)\n"))
      return 1;
    // Lowered once the last fixed argument is bound. The kernel object keeps its arguments, so
    // later starts of the same kernel change just k_base and k_tab; another kernel needs the flag
    // raised again.
    set_all_args = false;
  }
  cl_mem ktab = (cl_mem)ms->d_ktab[stream];
  if (kernel_args_set(kernel, 2, sizeof(cl_mem), &ktab, "Error ", "): Setting kernel argument. (k_tab)\n"))
    return 1;

  const size_t global[2] = {w, r};
  const size_t local[2] = {w, 1};
  cl_event wait = (cl_event)ms->copy_event[stream];
  cl_event done = nullptr;
  // OpenCL requires a null wait list when the count is 0, so both depend on whether the stream has
  // a copy event.
  const cl_int status = clEnqueueNDRangeKernel(cl_state.command_queue, kernel, 2, nullptr, global, local,
                                               wait ? 1 : 0, wait ? &wait : nullptr, &done);
  if (status != CL_SUCCESS) {
    print_cl_statusf(stderr, status, "): Enqueuing kernel(clEnqueueNDRangeKernel), stream %d\n", stream);
    return 1;
  }
  ms->exec_event[stream] = done;
  // Submits the command without waiting for it; otherwise it could stay queued until a later flush
  // or blocking call.
  clFlush(cl_state.command_queue);
  return 0;
}

// b_in (while set_all_args is raised) and k_base of a "_gs" kernel, then
// the common launch tail.
static int set_args_gs(mystuff_t *ms, int32_t id, const uint32_t *preinit, const uint32_t *k, size_t k_size,
                       uint32_t groups)
{
  (void)ms;
  cl_kernel kernel = kernel_table[id].handle;
  // The pre-init value is argument 6 in these kernels, not 4 as in the host-sieve ones.
  if (set_all_args && kernel_args_set(kernel, 6, PREINIT_WORDS * sizeof(uint32_t), preinit, "Error ",
                                      "): Setting kernel argument. (b_in)\n"))
    return 1;
  if (kernel_args_set(kernel, 1, k_size, k, "Error ", "): Setting kernel argument. (k_base)\n")) return 1;
  // Copied before the flag is lowered, because launch_gs_kernel still has to know whether to bind
  // the fixed arguments. The flag stays lowered whatever the launch returns.
  const bool bind_fixed = set_all_args;
  set_all_args = false;
  return launch_gs_kernel(kernel, groups, shared_mem_required, shiftcount, bind_fixed);
}

int set_args_gs_32bit(mystuff_t *ms, int32_t id, uint64_t k_base, uint32_t groups)
{
  uint32_t k[K_BASE_WORDS_32BIT];
  kernel_args_k_base_32bit(k_base, k);
  // The size is taken here, where k is still an array; inside set_args_gs it is a pointer.
  return set_args_gs(ms, id, preinit_32bit, k, sizeof(k), groups);
}

int set_args_gs_15bit(mystuff_t *ms, int32_t id, uint64_t k_base, uint32_t groups)
{
  uint32_t k[K_BASE_WORDS_15BIT];
  kernel_args_k_base_15bit(k_base, k);
  return set_args_gs(ms, id, preinit_15bit, k, sizeof(k), groups);
}

int run_gs_kernel(mystuff_t *ms, int32_t id, uint64_t k_base, uint32_t groups)
{
  const kernel_starter &s = kernel_starters[kernel_family_of(id)];
  // Host-sieve ids have a null start_gs and end in the message, the mirror image of run_kernel.
  if (s.start_gs) return s.start_gs(ms, id, k_base, groups);
  fprintf(stderr, "ERROR: Unknown GPU sieve kernel selected (%d)!\n", id);
  return 1;
}
