#include "gpusieve/gpu_sieve_pipe.h"

#include <cstdio>
#include <cstdlib>

#include "opencl/cl_error_text.h"
#include "opencl/cl_objects.h"
#include "opencl/cl_state.h"
#include "opencl/cl_streams.h"

gpu_sieve_pipe_t gpu_sieve_pipe = {};

void gpu_sieve_replace_event(cl_event *slot, cl_event e)
{
  cl_release_event(*slot, nullptr);
  *slot = e;
}

namespace {

// Releases what the open pipe owns, as far as it was made, and leaves it
// closed.  Returns 1 if a release failed.
int release_pipe(gpu_sieve_pipe_t *pipe)
{
  int failed = 0;
  for (int i = 0; i < GS_PIPE_ARRAYS; ++i) {
    gpu_sieve_replace_event(&pipe->sieved[i], nullptr);
    gpu_sieve_replace_event(&pipe->tested[i], nullptr);
    if (i > 0 && cl_release_mem(&pipe->bits[i], "): clReleaseMemObject (further d_bitarray)\n")) failed = 1;
  }
  gpu_sieve_replace_event(&pipe->inverses_done, nullptr);
  for (int j = 0; j < GS_PIPE_SIEVES; ++j) {
    gpu_sieve_replace_event(&pipe->offsets_done[j], nullptr);
    if (j > 0 && cl_release_mem(&pipe->info[j], "): clReleaseMemObject (further d_sieve_info)\n")) failed = 1;
    if (j > 0 && cl_release_queue(&pipe->sieve[j], "): clReleaseCommandQueue (device sieve)\n")) failed = 1;
  }
  if (cl_release_mem(&pipe->res[1], "): clReleaseMemObject (second d_RES)\n")) failed = 1;
  free(pipe->res_host[1]);
  if (cl_release_queue(&pipe->trial[1], "): clReleaseCommandQueue (second trial queue)\n")) failed = 1;
  if (cl_release_queue(&pipe->queue, "): clReleaseCommandQueue (device sieve)\n")) failed = 1;
  *pipe = {};
  return failed;
}

} // namespace

int gpu_sieve_pipe_open(mystuff_t *ms)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (pipe.queue) return 0;
  pipe = {};
  cl_int status = CL_SUCCESS;
  pipe.bits[0] = ms->d_bitarray;
  for (int i = 1; i < GS_PIPE_ARRAYS; ++i) {
    pipe.bits[i] = cl_host_buffer(cl_state.context, CL_MEM_READ_WRITE, ms->gpu_sieve_size / 8, nullptr, &status);
    if (status != CL_SUCCESS) {
      release_pipe(&pipe);
      print_cl_status(stdout, status, "): clCreateBuffer (further d_bitarray)\n");
      return 1;
    }
  }
  pipe.res[0] = ms->d_RES;
  pipe.res_host[0] = ms->h_RES;
  pipe.res_host[1] = (uint32_t *)calloc(RES_HOST_WORDS, sizeof(uint32_t));
  if (!pipe.res_host[1]) {
    release_pipe(&pipe);
    printf("ERROR: malloc(second h_RES) failed\n");
    return 1;
  }
  pipe.res[1] = cl_host_buffer(cl_state.context, CL_MEM_READ_WRITE, RES_DEVICE_BYTES, pipe.res_host[1], &status);
  if (status != CL_SUCCESS) {
    release_pipe(&pipe);
    print_cl_status(stdout, status, "): clCreateBuffer (second d_RES)\n");
    return 1;
  }
  pipe.trial[0] = cl_state.command_queue;
  pipe.trial[1] = cl_queue_with(cl_state.context, cl_state.device, 0, &status);
  if (status != CL_SUCCESS) {
    release_pipe(&pipe);
    print_cl_status(stdout, status, "): clCreateCommandQueue (second trial queue)\n");
    return 1;
  }
  // The sieve tables: copies of the one gpu_sieve_setup wrote.
  pipe.info[0] = ms->d_sieve_info;
  size_t info_bytes = 0;
  status = clGetMemObjectInfo(ms->d_sieve_info, CL_MEM_SIZE, sizeof info_bytes, &info_bytes, nullptr);
  for (int j = 1; j < GS_PIPE_SIEVES && status == CL_SUCCESS; ++j) {
    pipe.info[j] = cl_host_buffer(cl_state.context, CL_MEM_READ_WRITE, info_bytes, nullptr, &status);
    if (status == CL_SUCCESS)
      status = clEnqueueCopyBuffer(cl_state.command_queue, ms->d_sieve_info, pipe.info[j], 0, 0, info_bytes, 0,
                                   nullptr, nullptr);
  }
  if (status == CL_SUCCESS) status = clFinish(cl_state.command_queue);
  if (status != CL_SUCCESS) {
    release_pipe(&pipe);
    print_cl_status(stdout, status, "): copying d_sieve_info (device sieve)\n");
    return 1;
  }
  // sieve[0] last: release_pipe releases it as pipe.queue, which is set
  // only once all are made, and the others by their index.
  for (int j = GS_PIPE_SIEVES - 1; j >= 0; --j) {
    pipe.sieve[j] = cl_queue_with(cl_state.context, cl_state.device, 0, &status);
    if (status != CL_SUCCESS) {
      release_pipe(&pipe);
      print_cl_status(stdout, status, "): clCreateCommandQueue (device sieve)\n");
      return 1;
    }
  }
  // Set last: a set queue means an open pipe.
  pipe.queue = pipe.sieve[0];
  return 0;
}

void gpu_sieve_pipe_use_results(mystuff_t *ms, int slot)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (!pipe.queue) return;
  ms->d_RES = pipe.res[slot];
  ms->h_RES = pipe.res_host[slot];
  pipe.res_slot = slot;
}

int gpu_sieve_pipe_close(void)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (!pipe.queue) return 0;
  int failed = gpu_sieve_pipe_wait();
  if (release_pipe(&pipe)) failed = 1;
  return failed;
}

int gpu_sieve_pipe_wait(void)
{
  const gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (!pipe.queue) return 0;
  int failed = 0;
  for (int j = 0; j < GS_PIPE_SIEVES; ++j)
    if (clFinish(pipe.sieve[j]) != CL_SUCCESS) failed = 1;
  if (clFinish(pipe.trial[1]) != CL_SUCCESS) failed = 1;
  if (cl_state.command_queue && clFinish(cl_state.command_queue) != CL_SUCCESS) failed = 1;
  return failed;
}

cl_command_queue gpu_sieve_trial_queue(void)
{
  const gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  return pipe.queue ? pipe.trial[pipe.res_slot] : cl_state.command_queue;
}

cl_mem gpu_sieve_pipe_test_begin(mystuff_t *ms, cl_uint *waits, const cl_event **wait_list)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  *waits = 0;
  *wait_list = nullptr;
  if (!pipe.queue) return ms->d_bitarray;
  // After the array's SegSieve and after the last kernel that read it, so
  // that the next SegSieve into it, which waits for this kernel, waits for
  // every reader since its last write (on either trial queue).
  cl_uint n = 0;
  if (pipe.sieved[pipe.current]) pipe.waits[n++] = pipe.sieved[pipe.current];
  if (pipe.tested[pipe.current]) pipe.waits[n++] = pipe.tested[pipe.current];
  *waits = n;
  *wait_list = n ? pipe.waits : nullptr;
  return pipe.bits[pipe.current];
}

void gpu_sieve_pipe_test_end(cl_event done)
{
  gpu_sieve_pipe_t &pipe = gpu_sieve_pipe;
  if (!pipe.queue) return;
  gpu_sieve_replace_event(&pipe.tested[pipe.current], done);
}
