// The kernel catalogue: one row per kernel id 0..38, and the per-GPU-type
// preference lists used to pick the kernel for a stage.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#define NUM_KERNELS 39
#define KERNEL_AUTO 0
#define KERNEL_TEST_K 1
#define KERNEL_UNKNOWN 20
#define KERNEL_CALC_BIT_TO_CLEAR 23
#define KERNEL_CALC_MODULAR_INVERSES 24
#define KERNEL_SEG_SIEVE 25
#define KERNEL_PREFERENCE_LENGTH 20
#define NUM_GPU_TYPES 9

struct kernel_row {
  int32_t id;
  char name[32];
  uint32_t min_bit_level; // smallest stage bit_min accepted
  uint32_t max_bit_level; // largest stage_bit_max accepted
  uint32_t multi_level;   // 1: a stage may span several bit levels
  cl_kernel handle;       // created by the program build, null until then
};

extern kernel_row kernel_table[NUM_KERNELS];
extern const int32_t kernel_preference[NUM_GPU_TYPES][KERNEL_PREFERENCE_LENGTH];
