// The kernel catalogue: one row per kernel id 0..38, the per-family
// dispatch (piece width of the results, argument setter), and the
// per-GPU-type preference lists used to pick the kernel for a stage.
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
#define KERNEL_LAST_HOST_TRIAL 19 // the host-sieve trial kernels are 2..19
#define NUM_GPU_TYPES 9

// What a row's kernel is, and so how it is started and in which pieces it
// reports a factor.
enum kernel_family {
  KERNEL_FAMILY_NONE,    // no kernel: "auto", the end mark, rows never built
  KERNEL_FAMILY_TEST,    // test_k (--CLtest)
  KERNEL_FAMILY_SIEVE,   // the device-sieve kernels
  KERNEL_FAMILY_HOST_24, // host sieve, 24-bit limbs
  KERNEL_FAMILY_HOST_32, // host sieve, 32-bit words
  KERNEL_FAMILY_HOST_15, // host sieve, 15-bit limbs (30-bit result pieces)
  KERNEL_FAMILY_GS_32,   // device sieve, 32-bit words
  KERNEL_FAMILY_GS_15,   // device sieve, 15-bit limbs (30-bit result pieces)
};

struct kernel_row {
  int32_t id;
  char name[32];
  kernel_family family;
  uint32_t arg_count;     // arguments the kernel takes
  int32_t gs_partner;     // the "_gs" kernel with the same arithmetic and levels, 0 when none
  uint32_t min_bit_level; // smallest stage bit_min accepted
  uint32_t max_bit_level; // largest stage_bit_max accepted
  uint32_t multi_level;   // 1: a stage may span several bit levels
  cl_kernel handle;       // created by the program build, null until then
};

extern kernel_row kernel_table[NUM_KERNELS];
extern const int32_t kernel_preference[NUM_GPU_TYPES][KERNEL_PREFERENCE_LENGTH];

// Where a trial kernel's candidates come from.
enum kernel_sieve { KERNEL_SIEVE_NONE, KERNEL_SIEVE_HOST, KERNEL_SIEVE_DEVICE };

// Per family: the width in bits of the three pieces (high, middle, low) in
// which its kernels report q (24, 30 or 32; it picks the decimal conversion
// of a factor), and the sieve of its trial kernels (NONE: no trial kernel).
// The argument setter of each family is picked by kernel_args.cpp.
struct kernel_family_row {
  uint32_t piece_bits;
  kernel_sieve sieve;
};

/* kernel_table.cpp */
// Whether id names a row of the table.
bool kernel_id_valid(int32_t id);
// The family of kernel id; KERNEL_FAMILY_NONE for an id outside the table.
kernel_family kernel_family_of(int32_t id);
// A trial kernel started on the host sieve's k tables / on the device sieve's bit array.
bool kernel_is_host_trial(int32_t id);
bool kernel_is_gs_trial(int32_t id);
// Whether the program has a kernel for this row (every row but "auto", the
// end mark and the rows never built).
bool kernel_is_defined(int32_t id);
// The row whose kernel function in the program runs row id: the trial
// kernels of a family that take the same arguments have one body, so the
// program defines it once, under the name of the family's first such row;
// every other row is its own.  The row keeps its own name wherever korvex
// prints it.
int32_t kernel_body_of(int32_t id);
// The dispatch row of kernel id's family.
const kernel_family_row &kernel_family_row_of(int32_t id);
// The family's piece width (32 for every id that is no trial kernel).
uint32_t kernel_piece_bits(int32_t id);
