// The stream buffers (k tables and result buffer) and the teardown of every
// OpenCL object korvex made.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"

// Host result buffer words (144 bytes), of which the device buffer covers
// the first RES_DEVICE_BYTES.
#define RES_HOST_WORDS 36
#define RES_DEVICE_BYTES 128

/* cl_streams.cpp */
// Allocates h_ktab/d_ktab for ms->num_streams streams of
// threads_per_grid entries and h_RES/d_RES; with the device sieve also its
// tables and fixed kernel arguments (cl_parts.device_sieve_setup).
// Returns 0, or 1 after a message.
int init_CLstreams(mystuff_t *ms);

// Releases kernels, program, stream buffers, device-sieve buffers, queues,
// the device list and the context.  Returns 0, or 1 at the first failure.
int release_CL(void);
