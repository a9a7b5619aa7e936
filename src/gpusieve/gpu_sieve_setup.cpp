#include "gpusieve/gpu_sieve_setup.h"

#include <CL/cl.h>

#include <cstdio>
#include <cstdlib>

#include "gpusieve/gpu_sieve_launch.h"
#include "gpusieve/gpu_sieve_pipe.h"
#include "gpusieve/gpu_sieve_tables.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_objects.h"
#include "opencl/cl_state.h"

uint32_t gpu_sieve_rows = 0;
int gpu_sieve_setup_done = 0;

namespace {

// A read-write buffer in device memory, filled with a copy of the host
// block: only the kernels use these buffers after the set-up, so on a
// discrete GPU they must not live in host memory behind the bus.  Prints
// the status line naming the buffer and returns nullptr on failure.
cl_mem create_device_buffer(const void *host, size_t bytes, const char *what)
{
  cl_int status = CL_SUCCESS;
  cl_mem mem = cl_copied_buffer(cl_state.context, CL_MEM_READ_WRITE, bytes, host, &status);
  if (status != CL_SUCCESS) {
    print_cl_statusf(stdout, status, "): clCreateBuffer (%s)\n", what);
    return nullptr;
  }
  return mem;
}

int bind_buffer(cl_kernel kernel, cl_uint index, cl_mem *mem, const char *what)
{
  cl_int status = clSetKernelArg(kernel, index, sizeof(cl_mem), mem);
  if (status != CL_SUCCESS) {
    print_cl_statusf(stdout, status, "): Setting kernel argument. (%s)\n", what);
    return 1;
  }
  return 0;
}

int release_buffer(cl_mem mem, const char *what)
{
  if (!mem) return 0;
  char suffix[96];
  snprintf(suffix, sizeof suffix, "): clReleaseMemObject (%s)\n", what);
  return cl_release_mem(&mem, suffix);
}

} // namespace

int gpu_sieve_setup(mystuff_t *ms)
{
  if (gpu_sieve_setup_done) return 0;
  gpu_sieve_setup_done = 1;

  // The bit array starts zero-filled; the host block is needed only for
  // that first copy.
  const size_t bitarray_bytes = ms->gpu_sieve_size / 8;
  uint8_t *zeros = (uint8_t *)calloc(bitarray_bytes, 1);
  if (!zeros) {
    printf("ERROR: malloc(h_bitarray) failed\n");
    return 1;
  }
  ms->d_bitarray = create_device_buffer(zeros, bitarray_bytes, "d_bitarray");
  free(zeros);
  if (!ms->d_bitarray) return 1;

  uint32_t rows = 0;
  ms->gpu_sieve_primes = gpu_sieve_adjust_primes(ms->gpu_sieve_primes, &rows);
  gpu_sieve_rows = rows;

  // Every accepted prime count packs without overlap (checked for all of
  // them), so a "Bad compress" line is a warning only, as before.
  uint32_t *pinfo = nullptr, *rowinfo = nullptr;
  uint32_t pinfo_bytes = 0, rowinfo_bytes = 0;
  gpu_sieve_build_tables(ms->gpu_sieve_primes, &pinfo, &pinfo_bytes, &rowinfo, &rowinfo_bytes);

  ms->d_sieve_info = create_device_buffer(pinfo, pinfo_bytes, "d_sieve_info");
  free(pinfo);
  if (!ms->d_sieve_info) {
    free(rowinfo);
    return 1;
  }
  ms->d_calc_bit_to_clear_info = create_device_buffer(rowinfo, rowinfo_bytes, "d_calc_bit_to_clear_info");
  free(rowinfo);
  if (!ms->d_calc_bit_to_clear_info) return 1;
  return 0;
}

int gpu_sieve_release(mystuff_t *ms)
{
  if (gpu_sieve_pipe_close()) return 1;
  if (release_buffer(ms->d_bitarray, "mystuff->d_bitarray")) return 1;
  ms->d_bitarray = nullptr;
  if (release_buffer(ms->d_calc_bit_to_clear_info, "mystuff->d_calc_bit_to_clear_info")) return 1;
  ms->d_calc_bit_to_clear_info = nullptr;
  if (release_buffer(ms->d_sieve_info, "mystuff->d_sieve_info")) return 1;
  ms->d_sieve_info = nullptr;
  return 0;
}

gpu_sieve_kernel_set gpu_sieve_kernels = {nullptr, nullptr, nullptr};

int gpu_sieve_bind_fixed_args(const gpu_sieve_kernel_set &kernels)
{
  gpu_sieve_kernels = kernels;
  gpu_sieve_args_of_pipe = false;
  mystuff_t *ms = &mystuff;
  if (bind_buffer(kernels.calc_modular_inverses, 1, &ms->d_calc_bit_to_clear_info, "d_calc_bit_to_clear_info"))
    return 1;
  if (bind_buffer(kernels.calc_bit_to_clear, 2, &ms->d_calc_bit_to_clear_info, "d_calc_bit_to_clear_info"))
    return 1;
  if (bind_buffer(kernels.calc_bit_to_clear, 3, &ms->d_sieve_info, "d_sieve_info")) return 1;
  if (bind_buffer(kernels.seg_sieve, 0, &ms->d_bitarray, "d_bitarray")) return 1;
  if (bind_buffer(kernels.seg_sieve, 1, &ms->d_sieve_info, "d_sieve_info")) return 1;
  return 0;
}
