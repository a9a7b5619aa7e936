/*
 * Manages what lets sieving and testing overlap: a second command queue, bit array and result
 * buffer next to the ones already in ms. Opening borrows the ms buffers as slot 0 and creates slot
 * 1; closing frees only slot 1 and the queue. Around a trial launch, gpu_sieve_pipe_test_begin
 * gives the array and the sieve event to wait for, and gpu_sieve_pipe_test_end stores the launch's
 * own event for the next SegSieve into that array.
 */
#include "gpusieve/gpu_sieve_pipe.h"

#include <cstdio>
#include <cstdlib>

#include "opencl/cl_error_text.h"
#include "opencl/cl_objects.h"
#include "opencl/cl_state.h"
#include "opencl/cl_streams.h"

gpu_sieve_pipe_t gpu_sieve_pipe = {};

namespace {

// The slot takes over the caller's reference to e; a queued command that still waits on the old
// event is not affected by its release.
void replace_event(cl_event *slot, cl_event e)
{
  cl_release_event(*slot, nullptr);
  *slot = e;
}

} // namespace

int gpu_sieve_pipe_open(mystuff_t *ms)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (pipe.queue) return 0;
  cl_int status = CL_SUCCESS;
  cl_mem second = cl_host_buffer(cl_state.context, CL_MEM_READ_WRITE, ms->gpu_sieve_size / 8, nullptr, &status);
  if (status != CL_SUCCESS) {
    print_cl_status(stdout, status, "): clCreateBuffer (second d_bitarray)\n");
    return 1;
  }
  uint32_t *res_host = (uint32_t *)calloc(RES_HOST_WORDS, sizeof(uint32_t));
  cl_mem res = nullptr;
  if (res_host) res = cl_host_buffer(cl_state.context, CL_MEM_READ_WRITE, RES_DEVICE_BYTES, res_host, &status);
  if (!res_host || status != CL_SUCCESS) {
    cl_release_mem(&second, "): clReleaseMemObject (second d_bitarray)\n");
    free(res_host);
    if (!res_host)
      printf("ERROR: malloc(second h_RES) failed\n");
    else
      print_cl_status(stdout, status, "): clCreateBuffer (second d_RES)\n");
    return 1;
  }
  cl_command_queue queue = cl_queue_with(cl_state.context, cl_state.device, 0, &status);
  if (status != CL_SUCCESS) {
    cl_release_mem(&second, "): clReleaseMemObject (second d_bitarray)\n");
    cl_release_mem(&res, "): clReleaseMemObject (second d_RES)\n");
    free(res_host);
    print_cl_status(stdout, status, "): clCreateCommandQueue (device sieve)\n");
    return 1;
  }
  // The pipe is untouched until all three resources exist, so a failed open leaves it closed; the
  // reset also drops an offsets key recorded while closed.
  pipe = {};
  pipe.queue = queue;
  pipe.bits[0] = ms->d_bitarray;
  pipe.bits[1] = second;
  pipe.res[0] = ms->d_RES;
  pipe.res_host[0] = ms->h_RES;
  pipe.res[1] = res;
  pipe.res_host[1] = res_host;
  return 0;
}

void gpu_sieve_pipe_use_results(mystuff_t *ms, int slot)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (!pipe.queue) return;
  // Trial kernels get d_RES only when launch_gs_kernel binds the fixed arguments, so the switch
  // has to come before a class's first launch.
  ms->d_RES = pipe.res[slot];
  ms->h_RES = pipe.res_host[slot];
}

int gpu_sieve_pipe_close(void)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (!pipe.queue) return 0;
  int failed = 0;
  // Commands on either queue may still use the arrays, so both have to be idle before the releases
  // below.
  if (clFinish(pipe.queue) != CL_SUCCESS ||
      (cl_state.command_queue && clFinish(cl_state.command_queue) != CL_SUCCESS))
    failed = 1;
  for (int i = 0; i < 2; ++i) {
    replace_event(&pipe.sieved[i], nullptr);
    replace_event(&pipe.tested[i], nullptr);
  }
  if (cl_release_mem(&pipe.bits[1], "): clReleaseMemObject (second d_bitarray)\n")) failed = 1;
  if (cl_release_mem(&pipe.res[1], "): clReleaseMemObject (second d_RES)\n")) failed = 1;
  free(pipe.res_host[1]);
  if (cl_release_queue(&pipe.queue, "): clReleaseCommandQueue (device sieve)\n")) failed = 1;
  pipe = {};
  return failed;
}

cl_command_queue gpu_sieve_queue(void)
{
  return gpu_sieve_pipe.queue ? gpu_sieve_pipe.queue : cl_state.command_queue;
}

cl_mem gpu_sieve_pipe_test_begin(mystuff_t *ms, cl_uint *waits, const cl_event **wait_list)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  *waits = 0;
  *wait_list = nullptr;
  if (!pipe.queue) return ms->d_bitarray;
  if (pipe.sieved[pipe.current]) {
    *waits = 1;
    *wait_list = &pipe.sieved[pipe.current];
  }
  return pipe.bits[pipe.current];
}

void gpu_sieve_pipe_test_end(cl_event done)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (!pipe.queue) return;
  // current must be the same as in gpu_sieve_pipe_test_begin, or the event would guard the wrong
  // array.
  replace_event(&pipe.tested[pipe.current], done);
}
