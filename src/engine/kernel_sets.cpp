#include "engine/kernel_sets.h"

#include "engine/kernel_args.h"
#include "engine/kernel_table.h"
#include "gpusieve/gpu_sieve_pipe.h"
#include "gpusieve/gpu_sieve_setup.h"
#include "gpusieve/gpu_sieve_tables.h"

namespace {

// kernel_set_list appends without a bounds check, and KERNELS_RELEASE takes all 39 rows.
static_assert(NUM_KERNELS <= CL_MAX_KERNELS, "a kernel list holds every row");

// Whether a catalogue row belongs to a set.
bool kernel_set_has(kernel_set set, int32_t row)
{
  const bool test = kernel_family_of(row) == KERNEL_FAMILY_TEST;
  const bool sieve = kernel_family_of(row) == KERNEL_FAMILY_SIEVE;
  switch (set) {
  case KERNELS_HOST_SIEVE:
    return test || kernel_is_host_trial(row);
  case KERNELS_DEVICE_SIEVE:
    return sieve || kernel_is_gs_trial(row);
  case KERNELS_TRIAL:
    return test || kernel_is_host_trial(row) || kernel_is_gs_trial(row);
  case KERNELS_ALL:
    // Leaves out rows 0 and 20 to 22; row 22 repeats the name of row 8, so it would list
    // cl_barrett32_92 twice.
    return kernel_is_defined(row);
  case KERNELS_RELEASE:
    return true;
  }
  return false;
}

// Roles add up: row 26 gets CL_ROLE_DEVICE_SIEVE and CL_ROLE_GS_LIST, row 23 only the first,
// test_k none.
uint32_t kernel_roles(int32_t row)
{
  uint32_t roles = 0;
  if (kernel_is_host_trial(row)) roles |= CL_ROLE_HOST_TRIAL;
  if (kernel_family_of(row) == KERNEL_FAMILY_SIEVE || kernel_is_gs_trial(row)) roles |= CL_ROLE_DEVICE_SIEVE;
  if (kernel_is_gs_trial(row)) roles |= CL_ROLE_GS_LIST;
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
  // The handles go in as ids 24, 23, 25, which is not row order.
  if (gpu_sieve_bind_fixed_args({kernel_table[KERNEL_CALC_MODULAR_INVERSES].handle,
                                 kernel_table[KERNEL_CALC_BIT_TO_CLEAR].handle,
                                 kernel_table[KERNEL_SEG_SIEVE].handle}))
    return 1;
  return gpu_sieve_pipe_open(ms);
}

} // namespace

cl_kernel_list kernel_set_list(kernel_set set)
{
  cl_kernel_list list;
  list.count = 0;
  for (int32_t row = 0; row < NUM_KERNELS; row++) {
    if (!kernel_set_has(set, row)) continue;
    list.refs[list.count++] = {kernel_table[kernel_body_of(row)].name, &kernel_table[row].handle,
                               kernel_roles(row), row};
  }
  return list;
}

cl_run_parts korvex_run_parts(int32_t (*classify)(const char *device_name, const char *vendor_name))
{
  cl_run_parts parts = {};
  parts.host_sieve_kernels = kernel_set_list(KERNELS_HOST_SIEVE);
  parts.device_sieve_kernels = kernel_set_list(KERNELS_DEVICE_SIEVE);
  parts.every_kernel = kernel_set_list(KERNELS_RELEASE);
  parts.classify_names = classify;
  parts.gs_list_bytes = gs_list_bytes;
  parts.device_sieve_setup = device_sieve_setup;
  parts.device_sieve_release = gpu_sieve_release;
  return parts;
}
