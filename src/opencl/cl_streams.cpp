#include "opencl/cl_streams.h"

#include <CL/cl.h>

#include <cstdio>
#include <cstdlib>

#include "driver/mystuff.h"
#include "engine/kernel_table.h"
#include "gpusieve/gpu_sieve_pipe.h"
#include "gpusieve/gpu_sieve_setup.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_state.h"

int init_CLstreams(void)
{
  mystuff_t *ms = &mystuff;
  if (!cl_state.context) {
    fprintf(stderr, "invalid context.\n");
    return 1;
  }
  const uint32_t streams = ms->num_streams < MAX_STREAMS ? ms->num_streams : MAX_STREAMS;
  const size_t table_bytes = (size_t)ms->threads_per_grid * sizeof(uint32_t);
  cl_int status;
  for (uint32_t i = 0; i < streams; i++) {
    ms->stream_status[i] = STREAM_IDLE;
    ms->h_ktab[i] = (uint32_t *)calloc(ms->threads_per_grid ? ms->threads_per_grid : 1,
                                       sizeof(uint32_t));
    if (!ms->h_ktab[i]) {
      printf("ERROR: malloc(h_ktab[%d]) failed\n", (int)i);
      return 1;
    }
    ms->d_ktab[i] = clCreateBuffer(cl_state.context, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR,
                                   table_bytes, ms->h_ktab[i], &status);
    if (status != CL_SUCCESS) {
      ms->d_ktab[i] = nullptr;
      print_cl_statusf(stdout, status, "): clCreateBuffer (h_ktab[%d]) \n", (int)i);
      return 1;
    }
  }
  ms->h_RES = (uint32_t *)calloc(RES_HOST_WORDS, sizeof(uint32_t));
  if (!ms->h_RES) {
    printf("ERROR: malloc(h_RES) failed\n");
    return 1;
  }
  ms->d_RES = clCreateBuffer(cl_state.context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR,
                             RES_DEVICE_BYTES, ms->h_RES, &status);
  if (status != CL_SUCCESS) {
    ms->d_RES = nullptr;
    print_cl_status(stdout, status, "): clCreateBuffer (d_RES)\n");
    return 1;
  }
  if (ms->sieve_on_gpu == 1) {
    if (gpu_sieve_setup(ms)) return 1;
    if (gpu_sieve_bind_fixed_args()) return 1;
    if (gpu_sieve_pipe_open(ms)) return 1;
  }
  return 0;
}

int release_CL(void)
{
  mystuff_t *ms = &mystuff;
  cl_int status;
  // Only what was created is released: a row without a handle, a stream
  // that was never allocated or a missing queue is skipped.
  for (int32_t row = 0; row < NUM_KERNELS; row++) {
    if (!kernel_table[row].handle) continue;
    status = clReleaseKernel(kernel_table[row].handle);
    if (status != CL_SUCCESS) {
      fprintf(stderr, "Error %d: clReleaseKernel(%d)\n", (int)status, (int)row);
      return 1;
    }
    // Cleared so that a later init_CL / release_CL pair never releases a
    // kernel twice.
    kernel_table[row].handle = nullptr;
  }
  if (cl_state.program) {
    status = clReleaseProgram(cl_state.program);
    if (status != CL_SUCCESS) {
      print_cl_status_lead(stderr, "Error", status, "): clReleaseProgram\n");
      return 1;
    }
    cl_state.program = nullptr;
  }
  for (uint32_t i = 0; i < MAX_STREAMS; i++) {
    if (ms->d_ktab[i]) {
      status = clReleaseMemObject(ms->d_ktab[i]);
      if (status != CL_SUCCESS) {
        char suffix[64];
        snprintf(suffix, sizeof(suffix), "): clReleaseMemObject (d_ktab%d)\n", (int)i);
        print_cl_status_lead(stderr, "Error", status, suffix);
        return 1;
      }
      ms->d_ktab[i] = nullptr;
    }
    free(ms->h_ktab[i]);
    ms->h_ktab[i] = nullptr;
  }
  if (ms->d_RES) {
    status = clReleaseMemObject(ms->d_RES);
    if (status != CL_SUCCESS) {
      print_cl_status_lead(stderr, "Error", status, "): clReleaseMemObject (d_RES)\n");
      return 1;
    }
    ms->d_RES = nullptr;
  }
  free(ms->h_RES);
  ms->h_RES = nullptr;
  if (ms->sieve_on_gpu == 1 && gpu_sieve_release(ms)) return 1;
  if (cl_state.command_queue) {
    status = clReleaseCommandQueue(cl_state.command_queue);
    if (status != CL_SUCCESS) {
      print_cl_status_lead(stderr, "Error", status, "): clReleaseCommandQueue\n");
      return 1;
    }
    cl_state.command_queue = nullptr;
  }
  if (cl_state.command_queue_prf) {
    status = clReleaseCommandQueue(cl_state.command_queue_prf);
    if (status != CL_SUCCESS) {
      print_cl_status_lead(stderr, "Error", status, "): clReleaseCommandQueuePrf\n");
      return 1;
    }
    cl_state.command_queue_prf = nullptr;
  }
  free(cl_state.devices);
  cl_state.devices = nullptr;
  cl_state.num_devices = 0;
  cl_state.device = nullptr;
  if (cl_state.context) clReleaseContext(cl_state.context);
  cl_state.context = nullptr;
  return 0;
}
