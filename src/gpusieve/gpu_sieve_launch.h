// The launches of the device sieve: per exponent CalcModularInverses, per
// chunk of a class CalcBitToClear, SegSieve and the common tail of a "_gs"
// trial kernel start.  All go to cl_state.command_queue, one-dimensional
// with 256 work items per group, without events; the queue's order is what
// makes each one see the results of the one before.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "driver/mystuff.h"

/* gpu_sieve_launch.cpp */

// The exponent last bound as argument 0 of CalcBitToClear (0: none) and the
// row count last bound as argument 2 of SegSieve (-1: none).
extern uint32_t gpu_sieve_bound_exponent;
extern int64_t gpu_sieve_bound_rows;

// Work groups of a SegSieve launch for n bits: ceil(min(gpu_sieve_size, n)
// / GS_SEGMENT_BITS), at least 1.
uint32_t gpu_sieve_segments(const mystuff_t *ms, uint64_t n);

// CalcModularInverses for ms->exponent on gpu_sieve_rows + 1 groups.
int gpu_sieve_prepare_exponent(mystuff_t *ms);

// CalcBitToClear for the chunk whose bit 0 stands for k_min (exponent from
// mystuff), then a flush.
int gpu_sieve_prepare_class(uint64_t k_min);

// SegSieve over the chunk's first min(n, gpu_sieve_size) bits, in whole
// segments.  Any n not below the bits the "_gs" kernel then reads (groups *
// gpu_sieve_processing_size) is correct; k_max - k_min of the chunk always
// is, but sieves up to 4620 times more bits than a short class needs.
int gpu_sieve_run(mystuff_t *ms, uint64_t n);

// The tail of a "_gs" kernel start after k_base (and b_in) are set: while
// set_all_args is raised binds the fixed arguments 0, 2, 3, 4, 5, 7, 8, 9
// and lowers it, then enqueues `groups` work groups and flushes.
int launch_gs_kernel(cl_kernel kernel, uint32_t groups, uint32_t shared_mem_required,
                     uint32_t shiftcount);
