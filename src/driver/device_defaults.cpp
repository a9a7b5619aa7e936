#include "driver/device_defaults.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "config/settings.h"
#include "driver/gpu_classify.h"
#include "opencl/cl_state.h"

namespace {

// Whether device_defaults changed GPUSievePrimes or VectorSize (said after
// the start-up lines of init_CL, not among them), and the GPU type it took
// the vector size for.
bool sieve_primes_changed = false;
uint32_t sieve_primes_taken = 0;
bool process_size_changed = false;
bool vector_size_changed = false;
int32_t vector_size_type = GPU_AUTO;

// The GPU type the kernels will be chosen for: the settings' one, else the
// classification of the device's names, GCN for an unknown one.
int32_t device_gpu_type(const mystuff_t *ms)
{
  if (ms->gpu_type != GPU_AUTO) return ms->gpu_type;
  const int32_t type = gpu_classify_names(device_info.name, device_info.vendor);
  return type == GPU_UNKNOWN ? GPU_GCN : type;
}

// The compiler names (LLVM's) of the x86-64 CPUs with AVX2 and without
// AVX-512.  "skylake" is the client core; "skylake-avx512" is not one.
const char *const AVX2_ONLY_CPUS[] = {"haswell",    "broadwell", "skylake",   "alderlake", "raptorlake",
                                      "meteorlake", "arrowlake", "lunarlake", "gracemont", "sierraforest",
                                      "grandridge", "znver1",    "znver2",    "znver3",    "bdver4",
                                      "core-avx2",  "x86-64-v3"};

} // namespace

bool cpu_device_targets_avx2_only(const char *name)
{
  for (const char *prefix : {"pthread-", "cpu-"}) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0) continue;
    const char *cpu = name + n;
    if (std::strncmp(cpu, "skylake-avx512", 14) == 0) return false;
    for (const char *avx2 : AVX2_ONLY_CPUS) {
      const size_t m = std::strlen(avx2);
      if (std::strncmp(cpu, avx2, m) == 0 && (cpu[m] == '-' || cpu[m] == '\0')) return true;
    }
  }
  return false;
}

uint32_t cpu_device_gpu_sieve_primes(const char *name)
{
  return cpu_device_targets_avx2_only(name) ? AVX2_DEVICE_GPU_SIEVE_PRIMES : CPU_DEVICE_GPU_SIEVE_PRIMES;
}

uint32_t gpu_default_vector_size(int32_t gpu_type)
{
  switch (gpu_type) {
  case GPU_GCN:
  case GPU_NVIDIA:
  case GPU_INTEL:
  case GPU_UNKNOWN:
    return 1;
  default:
    return 4;
  }
}

void device_defaults(mystuff_t *ms, cl_device_type type)
{
  sieve_primes_changed = false;
  process_size_changed = false;
  vector_size_changed = false;
  if (type & CL_DEVICE_TYPE_CPU) {
    if (ms->sieve_on_gpu != 1) return;
    if (!settings_given("GPUSievePrimes")) {
      sieve_primes_taken = cpu_device_gpu_sieve_primes(device_info.name);
      ms->gpu_sieve_primes = sieve_primes_taken;
      sieve_primes_changed = true;
    }
    if (!settings_given("GPUSieveProcessSize")) {
      ms->gpu_sieve_processing_size = CPU_DEVICE_GPU_SIEVE_PROCESS_KIBIBITS * 1024u;
      process_size_changed = true;
    }
    return;
  }
  if (settings_given("VectorSize")) return;
  vector_size_type = device_gpu_type(ms);
  ms->vector_size = gpu_default_vector_size(vector_size_type);
  vector_size_changed = true;
}

void device_defaults_report(void)
{
  if (sieve_primes_changed)
    printf("GPUSievePrimes not set: using %u on this CPU device (the device sieve is faster there with fewer "
           "primes)\n",
           sieve_primes_taken);
  if (process_size_changed)
    printf("GPUSieveProcessSize not set: using %uKi bits on this CPU device (fewer part batches of survivors)\n",
           CPU_DEVICE_GPU_SIEVE_PROCESS_KIBIBITS);
  if (vector_size_changed) {
    const int32_t row = vector_size_type >= 0 && vector_size_type < GPU_TYPE_COUNT ? vector_size_type
                                                                                   : GPU_UNKNOWN;
    printf("VectorSize not set: using %u for this %s device\n", gpu_default_vector_size(vector_size_type),
           gpu_type_table[row].name);
  }
}
