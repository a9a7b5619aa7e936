#include "driver/device_defaults.h"

#include <cstdio>

#include "config/settings.h"

namespace {

// Whether device_defaults changed GPUSievePrimes (said after the start-up
// lines of init_CL, not among them).
bool sieve_primes_changed = false;

} // namespace

void device_defaults(mystuff_t *ms, cl_device_type type)
{
  sieve_primes_changed = false;
  if (!(type & CL_DEVICE_TYPE_CPU) || ms->sieve_on_gpu != 1 || settings_given("GPUSievePrimes")) return;
  ms->gpu_sieve_primes = CPU_DEVICE_GPU_SIEVE_PRIMES;
  sieve_primes_changed = true;
}

void device_defaults_report(void)
{
  if (!sieve_primes_changed) return;
  printf("GPUSievePrimes not set: using %u on this CPU device (the device sieve is faster there with fewer "
         "primes)\n",
         CPU_DEVICE_GPU_SIEVE_PRIMES);
}
