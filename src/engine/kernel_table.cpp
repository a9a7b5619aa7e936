#include "engine/kernel_table.h"

// Rows are indexed by kernel id; the family column says what each one is
// (see the summary in kernel_args.h).  2..19 test candidates sieved on the host,
// 26..38 are the same arithmetic for candidates sieved on the device
// (26 + i pairs with 5 + i), 23..25 are the device-sieve kernels.  0 means
// "no kernel chosen", 20 ends every preference list, 21 and 22 are never
// built or chosen.  Three rows accept less than their name says:
// cl_barrett15_70 up to 69, cl_barrett15_71 up to 70, cl_mg88 up to 10 (so it
// fits no stage).
//
// Every trial kernel tests any q below 2^94 exactly, and every one runs the
// same cores on a device: the core follows the size of q and the kind of
// device (kernels/kx_core_spans.cl), not the family, whose limb format is
// only that of the arguments (k_base, the pre-init value, the result
// pieces).  On a GPU the squaring loops of all trial kernels compile to the
// same code (bench/README.md, "GPU code counts"), so no family is cheaper
// there and the preference lists only decide which levels and how many per
// stage a kernel takes; the lower columns only steer the choice.  korvex_cl_63 and
// cl_mg62 take stages from the first bit level with the host sieve; with the
// device sieve kernel_fits lets the multi-level cl_barrett32 "_gs" kernels
// take the stages below 2^64 that no other one can.  Every bit level from 1
// to 92 then has a kernel in every preference list with either sieve.
kernel_row kernel_table[NUM_KERNELS] = {
    {0, "auto", KERNEL_FAMILY_NONE, 0, 0, 0, 0, 0, nullptr},
    {1, "test_k", KERNEL_FAMILY_TEST, 6, 0, 0, 0, 0, nullptr},
    {2, "korvex_cl_71", KERNEL_FAMILY_HOST_24, 6, 0, 61, 71, 1, nullptr},
    {3, "korvex_cl_63", KERNEL_FAMILY_HOST_24, 6, 0, 1, 64, 1, nullptr},
    {4, "cl_barrett24_70", KERNEL_FAMILY_HOST_24, 7, 0, 64, 70, 0, nullptr},
    {5, "cl_barrett32_79", KERNEL_FAMILY_HOST_32, 7, 26, 64, 79, 1, nullptr},
    {6, "cl_barrett32_77", KERNEL_FAMILY_HOST_32, 7, 27, 64, 77, 1, nullptr},
    {7, "cl_barrett32_76", KERNEL_FAMILY_HOST_32, 7, 28, 64, 76, 1, nullptr},
    {8, "cl_barrett32_92", KERNEL_FAMILY_HOST_32, 7, 29, 65, 92, 0, nullptr},
    {9, "cl_barrett32_88", KERNEL_FAMILY_HOST_32, 7, 30, 65, 88, 0, nullptr},
    {10, "cl_barrett32_87", KERNEL_FAMILY_HOST_32, 7, 31, 65, 87, 0, nullptr},
    {11, "cl_barrett15_73", KERNEL_FAMILY_HOST_15, 7, 32, 60, 73, 0, nullptr},
    {12, "cl_barrett15_69", KERNEL_FAMILY_HOST_15, 7, 33, 60, 69, 0, nullptr},
    {13, "cl_barrett15_70", KERNEL_FAMILY_HOST_15, 7, 34, 60, 69, 0, nullptr},
    {14, "cl_barrett15_71", KERNEL_FAMILY_HOST_15, 7, 35, 60, 70, 0, nullptr},
    {15, "cl_barrett15_88", KERNEL_FAMILY_HOST_15, 7, 36, 60, 88, 0, nullptr},
    {16, "cl_barrett15_83", KERNEL_FAMILY_HOST_15, 7, 37, 60, 83, 0, nullptr},
    {17, "cl_barrett15_82", KERNEL_FAMILY_HOST_15, 7, 38, 60, 82, 0, nullptr},
    {18, "cl_mg62", KERNEL_FAMILY_HOST_32, 7, 0, 1, 62, 1, nullptr},
    {19, "cl_mg88", KERNEL_FAMILY_HOST_15, 7, 0, 58, 10, 1, nullptr},
    {20, "UNKNOWN kernel", KERNEL_FAMILY_NONE, 0, 0, 0, 0, 0, nullptr},
    {21, "korvex_cl_64", KERNEL_FAMILY_NONE, 0, 0, 0, 64, 0, nullptr},
    {22, "cl_barrett32_92", KERNEL_FAMILY_NONE, 0, 0, 64, 92, 0, nullptr},
    {23, "CalcBitToClear", KERNEL_FAMILY_SIEVE, 4, 0, 0, 0, 0, nullptr},
    {24, "CalcModularInverses", KERNEL_FAMILY_SIEVE, 2, 0, 0, 0, 0, nullptr},
    {25, "SegSieve", KERNEL_FAMILY_SIEVE, 3, 0, 0, 0, 0, nullptr},
    {26, "cl_barrett32_79_gs", KERNEL_FAMILY_GS_32, 10, 0, 64, 79, 1, nullptr},
    {27, "cl_barrett32_77_gs", KERNEL_FAMILY_GS_32, 10, 0, 64, 77, 1, nullptr},
    {28, "cl_barrett32_76_gs", KERNEL_FAMILY_GS_32, 10, 0, 64, 76, 1, nullptr},
    {29, "cl_barrett32_92_gs", KERNEL_FAMILY_GS_32, 10, 0, 65, 92, 0, nullptr},
    {30, "cl_barrett32_88_gs", KERNEL_FAMILY_GS_32, 10, 0, 65, 88, 0, nullptr},
    {31, "cl_barrett32_87_gs", KERNEL_FAMILY_GS_32, 10, 0, 65, 87, 0, nullptr},
    {32, "cl_barrett15_73_gs", KERNEL_FAMILY_GS_15, 10, 0, 60, 73, 0, nullptr},
    {33, "cl_barrett15_69_gs", KERNEL_FAMILY_GS_15, 10, 0, 60, 69, 0, nullptr},
    {34, "cl_barrett15_70_gs", KERNEL_FAMILY_GS_15, 10, 0, 60, 69, 0, nullptr},
    {35, "cl_barrett15_71_gs", KERNEL_FAMILY_GS_15, 10, 0, 60, 70, 0, nullptr},
    {36, "cl_barrett15_88_gs", KERNEL_FAMILY_GS_15, 10, 0, 60, 88, 0, nullptr},
    {37, "cl_barrett15_83_gs", KERNEL_FAMILY_GS_15, 10, 0, 60, 83, 0, nullptr},
    {38, "cl_barrett15_82_gs", KERNEL_FAMILY_GS_15, 10, 0, 60, 82, 0, nullptr},
};

// One row per GPU type (AUTO, VLIW4, VLIW5, GCN, CPU, APU, NVIDIA, INTEL,
// UNKNOWN): all sixteen ids 3..18 in falling order of preference, then four
// entries of 20 (KERNEL_UNKNOWN) that end the walk.  As the arithmetic is
// the same in every trial kernel of a device, an order changes which
// kernel's name a stage runs under and its bit-level limits, not its
// speed.
const int32_t kernel_preference[NUM_GPU_TYPES][KERNEL_PREFERENCE_LENGTH] = {
    {12, 13, 14, 11, 17, 7, 6, 16, 10, 5, 15, 9, 4, 8, 3, 18, 20, 20, 20, 20},
    {12, 13, 14, 11, 17, 16, 15, 6, 7, 18, 10, 9, 5, 3, 4, 8, 20, 20, 20, 20},
    {12, 13, 14, 18, 6, 7, 11, 9, 10, 4, 17, 16, 5, 15, 8, 3, 20, 20, 20, 20},
    {12, 13, 14, 11, 17, 7, 6, 16, 10, 5, 15, 9, 4, 8, 3, 18, 20, 20, 20, 20},
    {18, 6, 7, 9, 5, 10, 12, 13, 8, 14, 4, 11, 17, 16, 3, 15, 20, 20, 20, 20},
    {13, 12, 14, 18, 6, 11, 7, 17, 4, 9, 16, 10, 5, 15, 8, 3, 20, 20, 20, 20},
    {18, 6, 7, 9, 5, 10, 12, 13, 8, 14, 4, 11, 17, 16, 3, 15, 20, 20, 20, 20},
    {18, 6, 7, 9, 5, 10, 12, 13, 8, 14, 4, 11, 17, 16, 3, 15, 20, 20, 20, 20},
    {12, 13, 14, 11, 17, 7, 6, 16, 10, 5, 15, 9, 4, 8, 3, 18, 20, 20, 20, 20},
};

// Indexed by kernel_family.
static const kernel_family_row kernel_family_table[] = {
    {32, KERNEL_SIEVE_NONE},   // KERNEL_FAMILY_NONE
    {32, KERNEL_SIEVE_NONE},   // KERNEL_FAMILY_TEST
    {32, KERNEL_SIEVE_NONE},   // KERNEL_FAMILY_SIEVE
    {24, KERNEL_SIEVE_HOST},   // KERNEL_FAMILY_HOST_24
    {32, KERNEL_SIEVE_HOST},   // KERNEL_FAMILY_HOST_32
    {30, KERNEL_SIEVE_HOST},   // KERNEL_FAMILY_HOST_15
    {32, KERNEL_SIEVE_DEVICE}, // KERNEL_FAMILY_GS_32
    {30, KERNEL_SIEVE_DEVICE}, // KERNEL_FAMILY_GS_15
};
static_assert(sizeof kernel_family_table / sizeof kernel_family_table[0] == KERNEL_FAMILY_GS_15 + 1,
              "one dispatch row per kernel family");

bool kernel_id_valid(int32_t id) { return id >= 0 && id < NUM_KERNELS; }

kernel_family kernel_family_of(int32_t id)
{
  return kernel_id_valid(id) ? kernel_table[id].family : KERNEL_FAMILY_NONE;
}

bool kernel_is_host_trial(int32_t id) { return kernel_family_row_of(id).sieve == KERNEL_SIEVE_HOST; }

bool kernel_is_gs_trial(int32_t id) { return kernel_family_row_of(id).sieve == KERNEL_SIEVE_DEVICE; }

bool kernel_is_defined(int32_t id) { return kernel_family_of(id) != KERNEL_FAMILY_NONE; }

int32_t kernel_body_of(int32_t id)
{
  if (!kernel_is_host_trial(id) && !kernel_is_gs_trial(id)) return id;
  int32_t row = 0;
  while (kernel_table[row].family != kernel_table[id].family ||
         kernel_table[row].arg_count != kernel_table[id].arg_count)
    ++row;
  return row;
}

const kernel_family_row &kernel_family_row_of(int32_t id) { return kernel_family_table[kernel_family_of(id)]; }

uint32_t kernel_piece_bits(int32_t id) { return kernel_family_row_of(id).piece_bits; }
