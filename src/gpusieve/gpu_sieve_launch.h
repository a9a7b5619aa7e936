// The launches of the device sieve: per exponent CalcModularInverses, per
// chunk of a class CalcBitToClear, SegSieve and the common tail of a "_gs"
// trial kernel start, one-dimensional with 256 work items per group.  With
// the pipe closed all go to cl_state.command_queue without events, and the
// queue's order makes each one see the results of the one before; with it
// open the sieve kernels go to the pipe's queue (gpu_sieve_pipe.h).
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "driver/mystuff.h"

/* gpu_sieve_launch.cpp */

// The exponent last bound as argument 0 of CalcBitToClear (0: none) and the
// row count last bound as argument 2 of SegSieve (-1: none).
extern uint32_t gpu_sieve_bound_exponent;
extern int64_t gpu_sieve_bound_rows;
// True once the open pipe has bound its own tables and arrays to the sieve
// kernels; the closed pipe then binds ms->d_sieve_info and ms->d_bitarray
// again (gpu_sieve_bind_fixed_args clears it).
extern bool gpu_sieve_args_of_pipe;

// Work groups of a SegSieve launch for n bits: ceil(min(gpu_sieve_size, n)
// / GS_SEGMENT_BITS), at least 1.
uint32_t gpu_sieve_segments(const mystuff_t *ms, uint64_t n);

// CalcModularInverses for ms->exponent on gpu_sieve_rows + 1 groups.
int gpu_sieve_prepare_exponent(mystuff_t *ms);

// CalcBitToClear for the chunk whose bit 0 stands for k_min (exponent from
// mystuff), then a flush.
int gpu_sieve_prepare_class(uint64_t k_min);

// With the pipe open, unless an array holds the chunk already:
// CalcBitToClear (unless its offsets are the last computed) and SegSieve
// for the chunk at k_min of n bits into an array the next "_gs" kernel
// does not read, ahead of its class; the class's
// gpu_sieve_prepare_class(k_min) and gpu_sieve_run(n) then take that
// chunk.  Closed pipe: nothing.  Returns 0, or 1 after a message.
int gpu_sieve_sieve_ahead(mystuff_t *ms, uint64_t k_min, uint64_t n);

// SegSieve over the chunk's first min(n, gpu_sieve_size) bits, in whole
// segments.  Any n not below the bits the "_gs" kernel then reads (groups *
// gpu_sieve_processing_size) is correct; k_max - k_min of the chunk always
// is, but sieves up to 4620 times more bits than a short class needs.
int gpu_sieve_run(mystuff_t *ms, uint64_t n);

// The tail of a "_gs" kernel start after k_base (and b_in) are set: with
// bind_fixed (the first start of a class) binds the fixed arguments 0, 2,
// 3, 4, 5, 7, 8, 9, then enqueues `groups` work groups and flushes.
int launch_gs_kernel(cl_kernel kernel, uint32_t groups, uint32_t shared_mem_required, uint32_t shiftcount,
                     bool bind_fixed);
