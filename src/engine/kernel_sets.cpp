#include "engine/kernel_sets.h"

#include "engine/kernel_args.h"
#include "engine/kernel_table.h"
#include "gpusieve/gpu_sieve_setup.h"
#include "gpusieve/gpu_sieve_tables.h"

namespace {

// The row ranges of a set (first and last row, inclusive); a set uses up
// to two ranges, an unused one has first > last.
struct kernel_set_ranges {
  int32_t first[2];
  int32_t last[2];
};

static_assert(NUM_KERNELS <= CL_MAX_KERNELS, "a kernel list holds every row");

const int32_t LAST_HOST_ROW = KERNEL_UNKNOWN - 1;

kernel_set_ranges kernel_set_rows(kernel_set set)
{
  switch (set) {
  case KERNELS_HOST_SIEVE: return {{KERNEL_TEST_K, 1}, {LAST_HOST_ROW, 0}};
  case KERNELS_DEVICE_SIEVE: return {{KERNEL_CALC_BIT_TO_CLEAR, 1}, {NUM_KERNELS - 1, 0}};
  case KERNELS_TRIAL:
    return {{KERNEL_TEST_K, KERNEL_SEG_SIEVE + 1}, {LAST_HOST_ROW, NUM_KERNELS - 1}};
  case KERNELS_ALL:
    return {{KERNEL_TEST_K, KERNEL_CALC_BIT_TO_CLEAR}, {LAST_HOST_ROW, NUM_KERNELS - 1}};
  case KERNELS_RELEASE: return {{0, 1}, {NUM_KERNELS - 1, 0}};
  }
  return {{1, 1}, {0, 0}};
}

uint32_t kernel_roles(int32_t row)
{
  uint32_t roles = 0;
  if (row > KERNEL_TEST_K && row < KERNEL_UNKNOWN) roles |= CL_ROLE_HOST_TRIAL;
  if (row >= KERNEL_CALC_BIT_TO_CLEAR) roles |= CL_ROLE_DEVICE_SIEVE;
  if (row > KERNEL_SEG_SIEVE) roles |= CL_ROLE_GS_LIST;
  return roles;
}

// The list size of the "_gs" kernels from the prime count that the
// device-sieve set-up will adjust.
uint64_t gs_list_bytes(const mystuff_t *ms)
{
  uint32_t rows = 0;
  return kernel_args_shared_mem(gpu_sieve_adjust_primes(ms->gpu_sieve_primes, &rows),
                                ms->gpu_sieve_processing_size);
}

int device_sieve_setup(mystuff_t *ms)
{
  if (gpu_sieve_setup(ms)) return 1;
  return gpu_sieve_bind_fixed_args();
}

} // namespace

cl_kernel_list kernel_set_list(kernel_set set)
{
  cl_kernel_list list;
  list.count = 0;
  const kernel_set_ranges r = kernel_set_rows(set);
  for (int part = 0; part < 2; part++) {
    for (int32_t row = r.first[part]; row <= r.last[part]; row++) {
      list.refs[list.count++] = {kernel_table[row].name, &kernel_table[row].handle,
                                 kernel_roles(row), row};
    }
  }
  return list;
}

cl_run_parts korvex_run_parts(int32_t (*classify)(const char *device_name,
                                                  const char *vendor_name))
{
  cl_run_parts parts;
  parts.host_sieve_kernels = kernel_set_list(KERNELS_HOST_SIEVE);
  parts.device_sieve_kernels = kernel_set_list(KERNELS_DEVICE_SIEVE);
  parts.every_kernel = kernel_set_list(KERNELS_RELEASE);
  parts.classify_names = classify;
  parts.gs_list_bytes = gs_list_bytes;
  parts.device_sieve_setup = device_sieve_setup;
  parts.device_sieve_release = gpu_sieve_release;
  return parts;
}
