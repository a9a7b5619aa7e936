/*
 * Pairs a zeroed host array with an OpenCL buffer for each stream's k table and for the one result
 * buffer, and later tears all of it down. init_CLstreams needs the context in cl_state and runs
 * the optional device-sieve set-up from cl_parts last. When it fails it frees nothing itself; what
 * it made stays in the record. release_CL takes no argument and works on the global mystuff.
 */
#include "opencl/cl_streams.h"

#include <CL/cl.h>

#include <cstdio>
#include <cstdlib>

#include "driver/mystuff.h"
#include "opencl/cl_error_text.h"
#include "opencl/cl_kernels.h"
#include "opencl/cl_objects.h"
#include "opencl/cl_run_parts.h"
#include "opencl/cl_state.h"

int init_CLstreams(mystuff_t *ms)
{
  if (!cl_state.context) {
    fprintf(stderr, "invalid context.\n");
    return 1;
  }
  // Capped because the per-stream arrays are walked up to MAX_STREAMS at the teardown.
  const uint32_t streams = ms->num_streams < MAX_STREAMS ? ms->num_streams : MAX_STREAMS;
  const size_t table_bytes = (size_t)ms->threads_per_grid * sizeof(uint32_t);
  cl_int status;
  for (uint32_t i = 0; i < streams; i++) {
    ms->stream_status[i] = STREAM_IDLE;
    // At least one element is asked for: calloc of zero elements may return null, which the next
    // test would report as a failed allocation.
    ms->h_ktab[i] = (uint32_t *)calloc(ms->threads_per_grid ? ms->threads_per_grid : 1, sizeof(uint32_t));
    if (!ms->h_ktab[i]) {
      printf("ERROR: malloc(h_ktab[%d]) failed\n", (int)i);
      return 1;
    }
    ms->d_ktab[i] = cl_host_buffer(cl_state.context, CL_MEM_READ_ONLY, table_bytes, ms->h_ktab[i], &status);
    if (status != CL_SUCCESS) {
      print_cl_statusf(stdout, status, "): clCreateBuffer (h_ktab[%d]) \n", (int)i);
      return 1;
    }
  }
  ms->h_RES = (uint32_t *)calloc(RES_HOST_WORDS, sizeof(uint32_t));
  if (!ms->h_RES) {
    printf("ERROR: malloc(h_RES) failed\n");
    return 1;
  }
  ms->d_RES = cl_host_buffer(cl_state.context, CL_MEM_READ_WRITE, RES_DEVICE_BYTES, ms->h_RES, &status);
  if (status != CL_SUCCESS) {
    print_cl_status(stdout, status, "): clCreateBuffer (d_RES)\n");
    return 1;
  }
  if (ms->sieve_on_gpu == 1 && cl_parts.device_sieve_setup && cl_parts.device_sieve_setup(ms)) return 1;
  return 0;
}

// Dependents go first and the context last. The first failure returns at once and leaves the later
// objects, the context included, in place. Host pointers are nulled after free, so another call
// does not free them twice.
int release_CL(void)
{
  mystuff_t *ms = &mystuff;
  // Only what was created is released: a row without a handle, a stream
  // that was never allocated or a missing queue is skipped.
  if (cl_release_kernels(&cl_parts.every_kernel)) return 1;
  if (cl_release_program(&cl_state.program, "): clReleaseProgram\n")) return 1;
  for (uint32_t i = 0; i < MAX_STREAMS; i++) {
    char suffix[64];
    snprintf(suffix, sizeof(suffix), "): clReleaseMemObject (d_ktab%d)\n", (int)i);
    if (cl_release_mem(&ms->d_ktab[i], suffix)) return 1;
    free(ms->h_ktab[i]);
    ms->h_ktab[i] = nullptr;
  }
  if (cl_release_mem(&ms->d_RES, "): clReleaseMemObject (d_RES)\n")) return 1;
  free(ms->h_RES);
  ms->h_RES = nullptr;
  if (ms->sieve_on_gpu == 1 && cl_parts.device_sieve_release && cl_parts.device_sieve_release(ms)) return 1;
  if (cl_release_queue(&cl_state.command_queue, "): clReleaseCommandQueue\n")) return 1;
  if (cl_release_queue(&cl_state.command_queue_prf, "): clReleaseCommandQueuePrf\n")) return 1;
  free(cl_state.devices);
  cl_state.devices = nullptr;
  cl_state.num_devices = 0;
  cl_state.device = nullptr;
  if (cl_state.context) clReleaseContext(cl_state.context);
  cl_state.context = nullptr;
  return 0;
}
